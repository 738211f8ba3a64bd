#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace zelmar::testing {

// The toolkit application of this test process, made on first use: off-screen, with the page's
// scheme registered and the web engine ready for widgets.
void ensure_qt_application();

// Runs the event loop until `done` holds or the time is up; whether it holds.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Base of fixtures that hold widgets: the application exists before their members.
class QtApplicationTest : public ::testing::Test {
 protected:
  QtApplicationTest() { ensure_qt_application(); }
};

// Environment for a process that runs the web engine under test: off-screen and, for root, with
// the web engine's sandbox off.
void use_offscreen_web_engine();

}  // namespace zelmar::testing
