// Pop-up menus: a menu the program builds when a window asks for one, shown
// at a point of that window until an item is chosen or the user clicks
// elsewhere. Its items are a menu resource's kind (resources.h: items,
// separators, cascades); a chosen item is a command (273) to the owner's
// frame, as a menu bar's item is. One pop-up is open at a time: a new one
// closes the one before.
//
// A container asks for one on the right button (or the menu key): a raw
// event kMsgContextMenu with the position of the record under the mouse in
// wparam (kNoRecord over its background) and the point, in the
// container's coordinates from its top-left corner, in lparam (x | y << 16).
//
// The UI test port dumps the open pop-up ("popup") and chooses its items
// ("popup <item>"); "context <frame> <control> [<row>]" asks for one over
// a container's row or, without a row, over its background.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/corbel/resources.h"
#include "platform/corbel/window.h"

namespace corbel {

inline constexpr uint32_t kMsgContextMenu = 0x7B;
inline constexpr uint32_t kNoRecord = 0xFFFFFFFF;

class PopupMenu;
// The pop-up open now, for the port; null when none is.
PopupMenu* popup_open();

class PopupMenu {
 public:
  PopupMenu(uint16_t id, Window* owner, const std::vector<MenuItem>& items);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  uint16_t id() const { return id_; }
  Window* owner() const { return owner_; }
  // False when the menu has no such item.
  bool enableItem(uint16_t id, bool on = true);
  bool checkItem(uint16_t id, bool on = true);
  // Shown at `at`, in the owner's coordinates from its top-left corner;
  // returns at once.
  void show(const Point& at);

 private:
  friend PopupMenu* popup_open();
  struct Native;
  uint16_t id_;
  Window* owner_;
  std::unique_ptr<Native> native_;
};

}  // namespace corbel
