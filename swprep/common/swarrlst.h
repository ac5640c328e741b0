// The item array list of the software-preparation program: fixed-size
// items held by value (the rows library's ItemArray) and mirrored line by
// line in a list box that the derived list attaches after construction;
// item i of the array is line i of the list. A derived list decides
// through three virtual operations whether and where an item goes
// (`query_list_action`), how it is shown (`display_in_list`) and whether a
// selected one may be deleted (`ok_to_delete`). The configuration
// notebook's software prerequisites (96-byte items) and the disk-space
// list derive from it.
//
// Codes: 0 success, 0x7001 no memory, 0x700C beyond the maximum, 0x7017 the
// item refused. Without an array (before `init_array`, after `result`)
// `add_item` and `del_selected` do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/corbel/control.h"
#include "ui/common/mrxcvitems.h"

inline constexpr uint16_t SWP_ARRAYLIST_REFUSED = 0x7017;

class ArrayList {
 public:
  // `owner` owns the boxes a derived list shows; maximum 0: no limit.
  ArrayList(corbel::Window* owner, unsigned itemSize, unsigned short maximum);
  virtual ~ArrayList() = default;
  ArrayList(const ArrayList&) = delete;
  ArrayList& operator=(const ArrayList&) = delete;

  void setListBox(corbel::ListBox* list) { listBox_ = list; }
  corbel::ListBox* listBox() const { return listBox_; }

  // A copy of n items (task memory under `name`), each shown in turn; the
  // earlier array is freed.
  uint16_t init_array(const void* items, unsigned short n, const char* name);
  uint16_t add_item(const void* item);
  // Deletes the items whose lines are selected, each selected line offered
  // once in order; one that `ok_to_delete` refuses stays, selected.
  void del_selected();
  // Copy non-zero: the items copied into `out` of `outSize` bytes, as many
  // whole items as fit (*outCount says how many); copy 0: the array itself
  // stored at *(void**)out, the caller then owning it. The list box keeps
  // its lines; the list holds no array afterwards.
  void result(void* out, size_t outSize, unsigned short* outCount, int copy);

  // 0 ignore, 1 replace the item at *position, 2 add it at *position (-1:
  // at the end). The base: 0 for an item whose text (from its first byte)
  // equals a held one's, or with no array; else 2 at the end.
  virtual uint16_t query_list_action(const void* item, int* position);
  // Shows the item (action 2 add, 1 replace the line at `position`); the
  // line it now stands on. The base shows its text.
  virtual int display_in_list(const void* item, uint16_t action, int position);
  virtual bool ok_to_delete(const void* item, int index);

  unsigned short count() const { return array_.count(); }
  unsigned short capacity() const { return array_.capacity(); }
  const uint8_t* item(unsigned short i) const { return array_.item(i); }

 protected:
  corbel::Window* owner() const { return owner_; }

 private:
  corbel::Window* owner_;
  corbel::ListBox* listBox_ = nullptr;
  ItemArray array_;
};
