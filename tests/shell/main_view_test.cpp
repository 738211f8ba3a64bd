#include "shell/main_view.hpp"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QWheelEvent>

#include "qt_application.hpp"

namespace zelmar::shell {
namespace {

// Stands for the web engine's own widget inside the view: it records what reaches it.
class InnerWidget : public QWidget {
 public:
  using QWidget::QWidget;
  int wheels = 0;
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
    inner_ = new InnerWidget(view_.get());
    inner_->setGeometry(0, 0, 400, 300);
    inner_->setAcceptDrops(true);
    files_.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ann/talk.mp3")),
                    QUrl(QStringLiteral("https://example.com/page")),
                    QUrl::fromLocalFile(QStringLiteral("/home/ann/notes and more.wav"))});
  }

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

TEST_F(MainViewTest, TheWheelWithCtrlNeverZoomsWhilePlainScrollingPasses) {
  auto wheel = [&](Qt::KeyboardModifiers modifiers) {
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
