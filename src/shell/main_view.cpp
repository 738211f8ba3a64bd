#include "shell/main_view.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <memory>

namespace zelmar::shell {

namespace {

// What the context menu keeps: editing of text.
constexpr std::array kEditActions = {
    QWebEnginePage::Undo,      QWebEnginePage::Redo,  QWebEnginePage::Cut,
    QWebEnginePage::Copy,      QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle,
    QWebEnginePage::SelectAll,
};

}  // namespace

QStringList dragged_paths(const QMimeData* data) {
  QStringList paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

MainView::MainView(QWidget* parent) : QWebEngineView(parent) {
  // The web engine puts its own widget inside the view and may replace it; watching the whole
  // application catches every one of them.
  qApp->installEventFilter(this);
}

MainView::~MainView() { qApp->removeEventFilter(this); }

bool MainView::is_own_widget(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  return widget && (widget == this || isAncestorOf(widget));
}

QPoint MainView::physical_position(QObject* receiver, const QPointF& position) const {
  const QPoint local = static_cast<QWidget*>(receiver)->mapTo(this, position.toPoint());
  return (QPointF(local) * devicePixelRatioF()).toPoint();
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::DragLeave:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
      break;
    default:
      return false;
  }
  if (!is_own_widget(watched)) return false;

  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      // Only dragged text goes to the page (into its text fields); anything naming files or
      // addresses stays with the window.
      if (!drag_drop_enabled_ || !drag->mimeData()->hasUrls()) return false;
      drag->acceptProposedAction();
      drag_in_progress_ = true;
      drag_paths_ = dragged_paths(drag->mimeData());
      Q_EMIT drag_entered(drag_paths_, physical_position(watched, drag->position()));
      return true;
    }
    case QEvent::DragMove: {
      if (!drag_in_progress_) return false;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      drag->acceptProposedAction();
      Q_EMIT drag_moved(physical_position(watched, drag->position()));
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // A drop of files ends the drag that offered them even when the toolkit reported the
      // pointer leaving between the last move and the drop; the page must not miss it.
      const bool offers_files = drag_drop_enabled_ && drop->mimeData()->hasUrls();
      if (!drag_in_progress_ && !offers_files) return false;
      drag_in_progress_ = false;
      QStringList paths = dragged_paths(drop->mimeData());
      // The dragged data is fetched again from the source at the drop; on a busy display that
      // can come back empty, while the paths it offered on entering are the same files.
      if (paths.isEmpty()) paths = drag_paths_;
      drag_paths_.clear();
      drop->acceptProposedAction();
      Q_EMIT dropped(paths, physical_position(watched, drop->position()));
      return true;
    }
    case QEvent::DragLeave:
      if (!drag_in_progress_) return false;
      drag_in_progress_ = false;
      Q_EMIT drag_left();
      return true;
    case QEvent::Wheel:
      return !zoom_enabled_ &&
             static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
    case QEvent::NativeGesture: {
      if (zoom_enabled_) return false;
      const auto kind = static_cast<QNativeGestureEvent*>(event)->gestureType();
      return kind == Qt::ZoomNativeGesture || kind == Qt::SmartZoomNativeGesture;
    }
    default:
      return false;
  }
}

void MainView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> standard(createStandardContextMenu());
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  bool separate = false;
  for (QAction* action : standard->actions()) {
    if (action->isSeparator()) {
      separate = !menu->isEmpty();
      continue;
    }
    const bool edit = std::ranges::any_of(
        kEditActions, [&](QWebEnginePage::WebAction kind) { return action == pageAction(kind); });
    if (!edit) continue;
    if (separate) menu->addSeparator();
    separate = false;
    menu->addAction(action);
  }
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

}  // namespace zelmar::shell
