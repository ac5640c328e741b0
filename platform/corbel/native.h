// The toolkit's side of the layer. Included only by the layer's own
// sources: nothing outside platform/corbel sees a toolkit type.
//
// Each Window owns one widget (held by a guarded pointer, since the toolkit
// deletes a widget's children with it) and may have helper widgets (a
// combo's line edit, a list's viewport) whose events count as the window's.
// The bridge (event.cpp) is the one event filter of the process: it maps a
// widget to its Window through the application's table, turns the toolkit's
// event into an Event and routes it.
#pragma once
#include <QAction>
#include <QEvent>
#include <QModelIndex>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/corbel/event.h"
#include "platform/corbel/resources.h"
#include "platform/corbel/window.h"

class QMessageBox;
class QScrollBar;
class QAbstractItemView;

namespace corbel {

struct Native {
  QPointer<QWidget> widget;
  // Where a canvas puts its children (the widget itself but for a frame,
  // whose children go into its client area).
  QPointer<QWidget> content;
  // The rectangle the program gave, in layer coordinates; a plain canvas
  // re-flips it whenever it changes height.
  std::optional<Rect> placed;
};

// The toolkit event that carries a posted user message.
class PostedMessage : public QEvent {
 public:
  static QEvent::Type type();
  PostedMessage(uint32_t msg, uint32_t wparam, uint32_t lparam)
      : QEvent(type()), msg(msg), wparam(wparam), lparam(lparam) {}
  uint32_t msg, wparam, lparam;
};

// A text of the layer (UTF-8) as the toolkit's.
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Application-side tables the bridge and the port use.
Window* window_of(const QObject* object);
void bind_widget(QObject* object, Window* window);
// Forgets every widget of `window` (its helpers too, also those the toolkit
// has deleted already).
void unbind_window(const Window* window);
bool is_alive(const Window* window);

// Routes an event from `start`: its handlers, then (when `climb`) its
// parents' up to the frame. True when a handler took it.
bool route(Event& event, Window* start, bool climb);

// Makes an event of `kind` raised by `source` with the current keyboard
// modifiers and routes it; the answer of route().
bool raise(EventKind kind, uint32_t msg, uint32_t wparam, uint32_t lparam, Window* source, bool climb,
           CommandSource commandSource = CommandSource::none);

// The handle a notification names its source by: the control's id with its
// frame's in the high half, unique within a process's dump.
uint32_t handle_of(Window* w);

// The scroll code of a scroll bar's action (the toolkit's slider action);
// false for an action that has none.
bool scroll_code(int sliderAction, uint16_t& code);

// A scroll (277) of `code` to `position` from `source`, the position whole
// beside the message's 16 bits; climbs as control notifications do unless
// told not to.
bool raise_scroll(Window* source, uint32_t handle, uint16_t code, int32_t position, bool climb = true);

// A menu's items made from a menu resource's: each chosen item a command
// to `frame`, each cascade's showing a menu-showing event.
void fill_menu(QWidget* menu, const std::vector<MenuItem>& items, Frame* frame);
// The item (or cascade) of that command id in the menu or below; null when
// there is none.
QAction* find_action(const QWidget* menu, uint16_t id);

// Help asked with F1 (Shift+F1: for the keys) at `w` (event.h); true when
// a handler or the frame's help table answered it.
bool ask_help(Window* w, bool keys);
// The help panel shown last (0: none yet), for the port.
int& help_panel_shown();

// Installs the bridge on a widget that belongs to `window`.
void watch(QWidget* widget, Window* window);

// The flip between layer and toolkit rows for a child of height `height` in a
// parent of height `parentHeight`.
inline int flip_y(int y, int height, int parentHeight) { return parentHeight - y - height; }

// Gives `window` its widget: watched by the bridge, shown inside its
// parent (a frame stays hidden until shown), placed or laid out.
void adopt(Window* window, QWidget* widget);

// A frame was hidden: ends its modal show, if any.
void frame_hidden(Window* frame);

// The parent widget children of `parent` go into.
QWidget* content_of(Window* parent);

// Places `window`'s widget where its layer rectangle says, in its parent.
void place(Window* window);

// Frames close through the layer without the system close's notifications
// while this is set (dismiss, the application's end).
struct QuietClose {
  static bool active;
};

// The message boxes on the screen, newest last, for the port.
struct BoxRecord {
  int id;
  QMessageBox* box;
  std::string title;
  std::string text;
  int buttons;  // BoxButtons
  int icon;     // BoxIcon
  int modality; // Modality
  uint16_t owner;
};
std::vector<BoxRecord>& open_boxes();

// A container's left view (the one that takes keys and clicks) and its
// vertical scroll bar, for the port.
class Container;
QAbstractItemView* container_view(const Container& c);
// The index of a record's row in the view shown (its column: the icon
// view's text column in the icon view).
QModelIndex container_row_index(const Container& c, int row);
QScrollBar* container_bar(const Container& c);
// The bar that moves a container's columns sideways: the right view's with
// a split bar, else the one view's.
QScrollBar* container_across_bar(const Container& c);

}  // namespace corbel
