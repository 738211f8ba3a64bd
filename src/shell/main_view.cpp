#include "shell/main_view.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <array>
#include <memory>

#include "util/diagnostic.hpp"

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
  // The toolkit's window hands a drop only to the widget that took the drag's latest enter. When
  // it reported the pointer leaving between the last move and the drop, no widget has the drag
  // any more and the window throws the drop away (Qt 6.4 warns "No drag target set"); the
  // widgets never see it. A drop of the files this drag offered is taken here instead.
  if (event->type() == QEvent::Drop && !drag_in_progress_ && watched == windowHandle()) {
    auto* drop = static_cast<QDropEvent*>(event);
    return take_drop(drop, (drop->position() * devicePixelRatioF()).toPoint());
  }
  if (!is_own_widget(watched)) return false;

  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      // Whatever this drag brings, the files of an earlier one are no longer on offer.
      drag_paths_.clear();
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
      return take_drop(drop, physical_position(watched, drop->position()));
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

bool MainView::take_drop(QDropEvent* drop, QPoint position) {
  QStringList paths = dragged_paths(drop->mimeData());
  const bool after_leave = !drag_in_progress_;
  // The data is fetched from the source once more at the drop. A source that has let its data
  // go, or a busy display that does not answer in time, gives none: the paths offered on
  // entering are the same files. Without any data after a leave the files of this drag still
  // count: an enter of any other drag would have cleared them.
  const bool from_entering = paths.isEmpty();
  const bool offers_files = drag_drop_enabled_ && drop->mimeData()->hasUrls();
  const bool no_data = drop->mimeData()->formats().isEmpty();
  if (after_leave && !offers_files && !(no_data && !drag_paths_.isEmpty())) return false;
  drag_in_progress_ = false;
  if (from_entering) paths = drag_paths_;
  drag_paths_.clear();
  drop->acceptProposedAction();
  // One line per drop handed to the page, so that a drop the page then misses can be told from
  // one the window never received.
  util::diagnostic_line(fmt::format("[zelmar-zevuruvov] drop of {} file(s) passed on{}{}",
                                    paths.size(), after_leave ? ", after a leave" : "",
                                    from_entering ? ", with the paths offered on entering" : ""));
  Q_EMIT dropped(paths, position);
  return true;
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
