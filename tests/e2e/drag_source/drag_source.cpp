// A desktop window that drags files, for end-to-end tests of dropping files onto the app:
//   drag_source FILE...
// Shows a small window titled "zelmar drag source" at the top-left corner of the screen; a
// mouse press in it starts a real X drag (XDND) of the given files as file URLs, which the
// test then moves and releases over the app's window with xdotool. Prints "ready" once shown,
// "accepted" each time the window under the pointer starts accepting the drag (the test releases
// only then: a release before it is a cancel), and "dropped" or "cancelled" when the drag ends,
// then waits for the next press. The dropped data stays with this program, which the target
// fetches after the drop: the test ends it only once the target has taken the drop.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("zelmar drag source"));
    setFixedSize(120, 120);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
      if (action == Qt::IgnoreAction) return;
      std::puts("accepted");
      std::fflush(stdout);
    });
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    std::puts(done == Qt::IgnoreAction ? "cancelled" : "dropped");
    std::fflush(stdout);
  }

  void showEvent(QShowEvent*) override {
    std::puts("ready");
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource source(urls);
  source.move(0, 0);
  source.show();
  return app.exec();
}
