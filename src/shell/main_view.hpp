#pragma once

#include <QPoint>
#include <QStringList>
#include <QWebEngineView>

class QDropEvent;
class QMimeData;

namespace zelmar::shell {

// The window's drag-and-drop events as the page listens to them. Enter carries the dragged
// paths and the position, over the position, drop the paths and the position, leave nothing.
inline constexpr char kDragEnterEvent[] = "zelmar://drag-enter";
inline constexpr char kDragOverEvent[] = "zelmar://drag-over";
inline constexpr char kDragDropEvent[] = "zelmar://drag-drop";
inline constexpr char kDragLeaveEvent[] = "zelmar://drag-leave";

// The web view that is the window "main". It takes over the window's drag-and-drop: dragged
// files are reported by path through the signals below and never reach the page as content or
// make it navigate. Page zoom by the wheel or a pinch gesture is off, and the context menu offers
// editing only.
class MainView final : public QWebEngineView {
  Q_OBJECT

 public:
  explicit MainView(QWidget* parent = nullptr);
  ~MainView() override;

  // Off: drags pass to the page as the web engine handles them.
  void set_drag_drop_enabled(bool enabled) { drag_drop_enabled_ = enabled; }
  // Off: neither the wheel with Ctrl nor a pinch gesture zooms the page.
  void set_zoom_enabled(bool enabled) { zoom_enabled_ = enabled; }

 Q_SIGNALS:
  // Positions in physical pixels from the top left of the view.
  void drag_entered(const QStringList& paths, const QPoint& position);
  void drag_moved(const QPoint& position);
  void dropped(const QStringList& paths, const QPoint& position);
  void drag_left();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool is_own_widget(QObject* object) const;
  // Passes a drop of the dragged files on; false when the drop is not the window's.
  bool take_drop(QDropEvent* drop, QPoint position);
  QPoint physical_position(QObject* receiver, const QPointF& position) const;
  bool drag_drop_enabled_ = true;
  bool zoom_enabled_ = false;
  bool drag_in_progress_ = false;
  // The files the current drag offered when it entered the view.
  QStringList drag_paths_;
};

// The local file paths among the dragged data.
QStringList dragged_paths(const QMimeData* data);

}  // namespace zelmar::shell
