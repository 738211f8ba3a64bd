/*
 * Sends synthetic drag, drop and wheel events at a `MainView` holding a child widget and checks,
 * by signal spies and the child's counters, what the view takes for itself. Some tests send events
 * straight to the child; the table of drops sends them to the native window, so Qt's own routing
 * takes part. Dragged local files should come out as signals with paths and device-pixel
 * positions, while text and plain scrolling go on to the child. Outcomes depend on the order of
 * events, since a drop may fall back on paths offered when the drag entered.
 */
#include "shell/main_view.hpp"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>
#include <optional>
#include <vector>

#include "qt_application.hpp"

namespace zelmar::shell {
namespace {

// Stands for the web engine's own widget inside the view: it records what reaches it.
class InnerWidget : public QWidget {
 public:
  using QWidget::QWidget;
  int wheels = 0;
  // Counts entering drags that got past the view; moves and drops are not counted here.
  int drags = 0;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    ++drags;
    event->acceptProposedAction();
  }
  void wheelEvent(QWheelEvent* event) override {
    ++wheels;
    event->accept();
  }
};

class MainViewTest : public testing::QtApplicationTest {
 protected:
  MainViewTest() {
    view_ = std::make_unique<MainView>();
    // Owned by the view as its parent, so `inner_` stays valid for as long as `view_` does.
    inner_ = new InnerWidget(view_.get());
    inner_->setGeometry(0, 0, 400, 300);
    // Qt hands a window's drag to a child only if the child accepts drops.
    inner_->setAcceptDrops(true);
    // Three URLs, two of them local files: expected path lists leave the web page out. The blanks
    // in the last name show whether a path comes back decoded.
    files_.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ann/talk.mp3")),
                    QUrl(QStringLiteral("https://example.com/page")),
                    QUrl::fromLocalFile(QStringLiteral("/home/ann/notes and more.wav"))});
  }

  // Signals carry device pixels while events carry logical ones: at a ratio of 2, (10, 20) becomes
  // (20, 40).
  QPoint physical(QPoint logical) const {
    return (QPointF(logical) * view_->devicePixelRatioF()).toPoint();
  }

  std::unique_ptr<MainView> view_;
  InnerWidget* inner_;
  QMimeData files_;
};

TEST_F(MainViewTest, DraggedFilesArriveAsPathsAndPositionsNeverAsContent) {
  QSignalSpy entered(view_.get(), &MainView::drag_entered);
  QSignalSpy moved(view_.get(), &MainView::drag_moved);
  QSignalSpy dropped(view_.get(), &MainView::dropped);
  const QStringList paths{"/home/ann/talk.mp3", "/home/ann/notes and more.wav"};

  QDragEnterEvent enter(QPoint(10, 20), Qt::CopyAction, &files_, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(inner_, &enter);
  // Accepted although the child's handler did not run, so the acceptance came from the view.
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(inner_->drags, 0);
  QDragMoveEvent move(QPoint(30, 40), Qt::CopyAction, &files_, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(inner_, &move);
  QDropEvent drop(QPointF(50, 60), Qt::CopyAction, &files_, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(inner_, &drop);

  ASSERT_EQ(entered.size(), 1);
  EXPECT_EQ(entered.at(0).at(0).toStringList(), paths);
  EXPECT_EQ(entered.at(0).at(1).toPoint(), physical({10, 20}));
  ASSERT_EQ(moved.size(), 1);
  EXPECT_EQ(moved.at(0).at(0).toPoint(), physical({30, 40}));
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped.at(0).at(0).toStringList(), paths);
  EXPECT_EQ(dropped.at(0).at(1).toPoint(), physical({50, 60}));
}

TEST_F(MainViewTest, ADragThatLeavesIsReportedOnce) {
  QSignalSpy left(view_.get(), &MainView::drag_left);
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &files_, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(inner_, &enter);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(inner_, &leave);
  // No drag is open any more, so this second leave must not be signalled.
  QDragLeaveEvent again;
  QCoreApplication::sendEvent(inner_, &again);
  EXPECT_EQ(left.size(), 1);
}

TEST_F(MainViewTest, DraggedTextIsLeftToThePage) {
  QSignalSpy entered(view_.get(), &MainView::drag_entered);
  QMimeData text;
  text.setText(QStringLiteral("a line for the transcript"));
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(inner_, &enter);
  EXPECT_EQ(entered.size(), 0);
  EXPECT_EQ(inner_->drags, 1);
}

// What reaches the view in one drag: the toolkit may report a leave between the last move and
// the drop, and the data fetched from the source at the drop may come back empty (the source
// has let its data go, or did not answer in time on a busy display).
enum class Step { EnterFiles, EnterText, Move, Leave, DropFiles, DropEmpty, DropWebLink, DropText };

// One row of the drop table. `name` doubles as the test's suffix, so it has to be unique and free
// of blanks and punctuation.
struct DropCase {
  const char* name;
  std::vector<Step> steps;
  // The paths the page is given, once; none when the drop is not the window's.
  std::optional<QStringList> dropped;
  // Whether the drop went on to the web engine's own widget instead.
  bool reaches_page;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// `MainViewTest` already derives from `Test`, so the parameter comes from `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class MainViewDrops : public MainViewTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(MainViewDrops, EveryDropOfTheDraggedFilesIsPassedOnOnce) {
  const DropCase& c = GetParam();
  // The events go to the view's window, as the platform delivers them; the window hands them on
  // to the widget that takes the drag.
  view_->resize(400, 300);
  // Forces the native window into being; the view is never shown here, and `windowHandle` would
  // otherwise be null.
  view_->winId();
  QWindow* window = view_->windowHandle();
  ASSERT_NE(window, nullptr);
  QSignalSpy dropped(view_.get(), &MainView::dropped);
  QMimeData empty;
  QMimeData web_link;
  web_link.setUrls({QUrl(QStringLiteral("https://example.com/talk.mp3"))});
  QMimeData text;
  text.setText(QStringLiteral("a line for the transcript"));
  bool drop_accepted = false;
  int page_drops = 0;

  // The web engine's widget counts the drops that reach it.
  struct DropCounter : QObject {
    int* drops;
    explicit DropCounter(int* d) : drops(d) {}
    // Returns false so the drop goes on to the widget. Qt runs the filter installed last first, so
    // a count of zero means the drop was not delivered to the child at all, not that another
    // filter on it stopped the drop.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Drop) ++*drops;
      return false;
    }
  } counter(&page_drops);
  inner_->installEventFilter(&counter);

  auto drop_with = [&](const QMimeData* data) {
    QDropEvent drop(QPointF(50, 60), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Starts out refused, so an accepted state afterwards must have been set by a receiver.
    drop.ignore();
    QCoreApplication::sendEvent(window, &drop);
    drop_accepted = drop.isAccepted();
  };
  for (Step step : c.steps) {
    switch (step) {
      case Step::EnterFiles:
      case Step::EnterText: {
        QDragEnterEvent enter(QPoint(10, 20), Qt::CopyAction,
                              step == Step::EnterFiles ? &files_ : &text, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        break;
      }
      // Carries the files whatever the drag began with; the table uses moves in file drags alone,
      // and a move in a text drag would need its own data here.
      case Step::Move: {
        QDragMoveEvent move(QPoint(30, 40), Qt::CopyAction, &files_, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        break;
      }
      case Step::Leave: {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        break;
      }
      case Step::DropFiles:
        drop_with(&files_);
        break;
      case Step::DropEmpty:
        drop_with(&empty);
        break;
      case Step::DropWebLink:
        drop_with(&web_link);
        break;
      case Step::DropText:
        drop_with(&text);
        break;
    }
  }
  inner_->removeEventFilter(&counter);

  if (c.dropped) {
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(), *c.dropped);
    EXPECT_EQ(dropped.at(0).at(1).toPoint(), physical({50, 60}));
    // The source hears that the drop was taken, so it does not report a cancelled drag.
    EXPECT_TRUE(drop_accepted);
  } else {
    EXPECT_EQ(dropped.size(), 0);
  }
  // An exact count, so a drop signalled by the view must not also reach the child.
  EXPECT_EQ(page_drops, c.reaches_page ? 1 : 0);
}

// The local files of `files_` in their order; change the two together.
const QStringList kFiles{"/home/ann/talk.mp3", "/home/ann/notes and more.wav"};

// The paths offered on entering survive a leave: after EnterFiles, Leave, DropEmpty both files are
// still reported. A new drag replaces them: with EnterText before the same empty drop, nothing is
// signalled and the drop goes to the child. A drop of a bare web link during a file drag also
// falls back on the offered paths.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MainViewDrops,
    ::testing::Values(
        DropCase{"PlainDrop", {Step::EnterFiles, Step::Move, Step::DropFiles}, kFiles, false},
        DropCase{"DropAfterALeave",
                 {Step::EnterFiles, Step::Move, Step::Leave, Step::DropFiles},
                 kFiles,
                 false},
        DropCase{"DropWithNoDataTakesThePathsOfferedOnEntering",
                 {Step::EnterFiles, Step::Move, Step::DropEmpty},
                 kFiles,
                 false},
        DropCase{"DropWithNoLocalFileTakesThePathsOfferedOnEntering",
                 {Step::EnterFiles, Step::DropWebLink},
                 kFiles,
                 false},
        DropCase{"DropAfterALeaveWithNoDataTakesThePathsOfferedOnEntering",
                 {Step::EnterFiles, Step::Leave, Step::DropEmpty},
                 kFiles,
                 false},
        DropCase{"TextDropAfterAFileDragLeftStaysWithThePage",
                 {Step::EnterFiles, Step::Leave, Step::EnterText, Step::DropText},
                 std::nullopt,
                 true},
        DropCase{"EmptyDropOfATextDragNeverBringsBackTheFilesOfAnEarlierDrag",
                 {Step::EnterFiles, Step::Leave, Step::EnterText, Step::DropEmpty},
                 std::nullopt,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainViewTest, TheWheelWithCtrlNeverZoomsWhilePlainScrollingPasses) {
  auto wheel = [&](Qt::KeyboardModifiers modifiers) {
    // One notch of the wheel, the same in both calls but for the modifier, so Ctrl alone makes the
    // difference.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(inner_, &event);
  };
  wheel(Qt::ControlModifier);
  EXPECT_EQ(inner_->wheels, 0);
  wheel(Qt::NoModifier);
  EXPECT_EQ(inner_->wheels, 1);
}

}  // namespace
}  // namespace zelmar::shell
