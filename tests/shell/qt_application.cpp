#include "qt_application.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "shell/page_origin.hpp"

namespace zelmar::testing {

void use_offscreen_web_engine() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

void ensure_qt_application() {
  if (QCoreApplication::instance()) return;
  use_offscreen_web_engine();
  shell::register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int argc = 1;
  static char name[] = "zelmar_shell_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

}  // namespace zelmar::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests start the whole application; they need a process of their own, not a fork of
  // one that may already run the toolkit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
