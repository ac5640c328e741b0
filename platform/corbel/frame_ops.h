// What a frame offers beyond window.h: its minimised, maximised and
// normal states, bringing it to the top, leaving the task list, the frame
// size that holds a client of a given size, its own busy pointer, its
// icon, title objects, accelerator keys, and menu items turned into
// dividers.
//
// Each of these is kept on the frame's widget, so the UI test port dumps it
// with the frame ("state", "maxBox", "taskList", "pointer", "icon", "titleObjects").
// An accelerator raises a command (273) whose notify code is 1 and whose
// source is CommandSource::accelerator, as a push button's or a menu item's
// command would, but told apart by its source.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/corbel/window.h"

namespace corbel {

enum class FrameState : uint8_t { normal, minimized, maximized };

FrameState frame_state(const Frame& frame);
// Minimises, maximises, or (normal) restores and shows the frame.
void frame_set_state(Frame& frame, FrameState state);
// The rectangle the frame takes again when restored: its own while it is
// normal.
Rect frame_restore_rect(const Frame& frame);
void frame_to_top(Frame& frame);
// Whether the frame's title bar has its maximise box (every frame keeps
// the decorations it was made with).
bool frame_has_max_box(const Frame& frame);
// Takes the frame off the list of application windows (the task list).
void frame_leave_task_list(Frame& frame);
// Puts it back on that list.
void frame_join_task_list(Frame& frame);
bool frame_in_task_list(const Frame& frame);

// Makes `owner` the owner of `frame`: the frame stays in front of it, goes
// with it, and a modal show of the owner leaves the frame open to input.
void frame_set_owner(Frame& frame, Frame& owner);
// The frame's owner, or null.
Frame* frame_owner(const Frame& frame);
// The size of the frame whose client area is `client` large, with the
// menu bar the frame has now.
Size frame_size_for_client(const Frame& frame, Size client);
// Sizes the frame's client to `client` and the frame around it; the
// frame's lower-left corner stays where it is.
void frame_fit_client(Frame& frame, Size client);
Size frame_client_size(const Frame& frame);
// The height of the sizing border the window system draws below the
// frame's rectangle; 0 where it draws none (offscreen, or not shown yet).
int frame_border_height(const Frame& frame);

// The busy (wait) pointer over this frame, or its default pointer.
void frame_set_busy(Frame& frame, bool busy);
bool frame_busy(const Frame& frame);

// The frame's icon from the program's icon resources; false when the
// resources have no such icon (the icon stays as it was).
bool frame_set_icon(Frame& frame, uint16_t icon);
uint16_t frame_icon(const Frame& frame);

// A title object: while it lives the frame's title bar shows its text; the
// newest object of a frame decides the title.
class Title {
 public:
  Title(Frame& frame, std::string_view text);
  ~Title();
  Title(const Title&) = delete;
  Title& operator=(const Title&) = delete;
  static int count(const Frame& frame);
  // The text of this object; the title bar shows it.
  void setText(std::string_view text);

 private:
  Frame* frame_;
};

// The frame's system menu. Its Size item disabled, the frame is one the
// user does not resize (the window system is told so; the program still
// sizes it).
class SystemMenu {
 public:
  explicit SystemMenu(Frame& frame);
  SystemMenu(const SystemMenu&) = delete;
  SystemMenu& operator=(const SystemMenu&) = delete;
  void enableSize(bool on);

 private:
  Frame* frame_;
};
bool frame_user_sizable(const Frame& frame);
// A dialog border: the title bar with the system menu and its close, no
// minimise or maximise box, and a size the user does not change.
void frame_set_dialog_border(Frame& frame);

// The lower-left corner the layer proposes for the next new top-level
// window, whatever its size: each call steps 24 pixels right and down from
// (32, half the screen's height), in a cycle of ten. A window too tall for
// it is the caller's to bring back onto the screen.
Point frame_cascade_origin();

// A window held below the frame's client area, `height` high across the
// frame's width (the button row of a dialog while it is laid out); removed,
// it stays a hidden child of the frame. Each re-lays the frame out at once;
// after the frame changed its size, frame_apply_layout places the
// extension again.
void frame_add_extension(Frame& frame, Window& window, int height);
void frame_remove_extension(Frame& frame, Window& window);
// Lays out now whatever is pending in the frame and its canvases.
void frame_apply_layout(Frame& frame);

// `keys` in the toolkit's portable form ("Ctrl+K", "F5"); false when it
// does not parse.
bool frame_add_accelerator(Frame& frame, std::string_view keys, uint16_t command);

// The menu item with command id `id` becomes a divider line; false when the
// frame's menu has none.
bool menu_make_separator(Frame& frame, uint16_t id);

}  // namespace corbel
