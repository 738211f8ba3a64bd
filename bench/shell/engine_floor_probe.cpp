// The floor under the window's start-up: a bare web engine window of the app's size whose one-line
// page reports its first frame, two animation frames after its script ran. It prints that moment
// as milliseconds since the epoch ("frame <ms>") and stays up until it is ended, so its memory can
// be read beside the app's. Started by bench/shell/shell_bench.mjs, which times it from spawning.
#include <QApplication>
#include <QLoggingCategory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Also reports when its line was painted, timed as the app's main screen is (element timing):
// "painted <ms>".
constexpr char kPage[] =
    "<!doctype html><p elementtiming=\"floor\">floor</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => "
    "console.log('frame ' + (performance.timeOrigin + performance.now()))));"
    "new PerformanceObserver((list) => { for (const e of list.getEntries()) "
    "console.log('painted ' + (performance.timeOrigin + (e.renderTime || e.loadTime))); })"
    ".observe({ type: 'element', buffered: true });</script>";

class ProbePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    if (!message.startsWith(QStringLiteral("frame ")) &&
        !message.startsWith(QStringLiteral("painted ")))
      return;
    std::printf("%s\n", message.toUtf8().constData());
    std::fflush(stdout);
  }
};

// With ZELMAR_STARTUP_TRACE set, the same steps as the app's start-up trace, so the two can be
// read side by side: "zelmar-startup <step> <ms since the epoch>" on standard error.
void trace(const char* step) {
  static const bool on = std::getenv("ZELMAR_STARTUP_TRACE") != nullptr;
  if (!on) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "zelmar-startup %s %.3f\n", step,
               std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  trace("main");
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QApplication application(argc, argv);
  trace("application object");
  QWebEngineView view;
  ProbePage page(&view);
  trace("engine profile");
  view.setPage(&page);
  view.resize(980, 860);
  view.show();
  QObject::connect(&page, &QWebEnginePage::loadStarted, [] { trace("page request"); });
  trace("page load");
  page.setHtml(QString::fromLatin1(kPage));
  trace("page load returned");
  return application.exec();
}
