// The floor under the window's start-up: a bare web engine window of the app's size whose one-line
// page reports its first frame, two animation frames after its script ran. It prints that moment
// as milliseconds since the epoch ("frame <ms>") and stays up until it is ended, so its memory can
// be read beside the app's. Started by bench/shell/shell_bench.mjs, which times it from spawning.
#include <QApplication>
#include <QLoggingCategory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>

namespace {

constexpr char kPage[] =
    "<!doctype html><p>floor</p><script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "console.log('frame ' + (performance.timeOrigin + performance.now()))));</script>";

class ProbePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    if (!message.startsWith(QStringLiteral("frame "))) return;
    std::printf("%s\n", message.toUtf8().constData());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QApplication application(argc, argv);
  QWebEngineView view;
  ProbePage page(&view);
  view.setPage(&page);
  view.resize(980, 860);
  view.show();
  page.setHtml(QString::fromLatin1(kPage));
  return application.exec();
}
