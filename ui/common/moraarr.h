// A growable array of fixed-size items held by value and mirrored line by
// line in a multiple-selection list box: item i of the array is line i of
// the list. A window decides through three virtual operations whether and
// where an item goes (`query_list_action`), how it is shown
// (`display_in_list`) and whether it may be deleted (`ok_to_delete`).
//
// Codes: 0 success, 0x7001 no memory, 0x700C beyond the maximum, 0x7017 the
// item refused. Without an array (before `init_array`, after `result`)
// `add_item` and `del_selected` do nothing. The bytes are the rows
// library's item array (mrxcvitems.h), which the software-preparation
// program's list of the same design shares.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/common/mrxcvitems.h"

#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvwnd.h"

inline constexpr short ARRAYLIST_NO_MEMORY = 0x7001;
inline constexpr short ARRAYLIST_TOO_BIG = 0x700C;
inline constexpr short ARRAYLIST_REFUSED = 0x7017;

// In namespace mrxcv: the GUI utility library of the secondary programs
// has a class of the same name, and those programs link the framework too.
namespace mrxcv {

class ArrayList {
 public:
  ArrayList(Window* parent, unsigned title_id, MultiSelListBox* list, unsigned item_size, unsigned short maximum);
  virtual ~ArrayList();
  ArrayList(const ArrayList&) = delete;
  ArrayList& operator=(const ArrayList&) = delete;

  // Loads n items (task memory under `tag`) and shows them in order.
  short init_array(void* items, unsigned short n, const char* tag);
  short add_item(void* item);
  void del_selected();
  // Hands the items over: copied into `out` of `out_size` bytes (copy
  // non-zero; as many whole items as fit, *out_count saying how many) or
  // the array itself stored at *(void**)out, the caller then owning it.
  // The list no longer holds an array either way.
  void result(void* out, size_t out_size, unsigned short* out_count, int copy);

  // 0 refuse, 1 replace the item at *position, 2 add it at *position (-1 or
  // at or past the count: at the end).
  virtual short query_list_action(void* item, int* position);
  // Shows the item (action 2 add, 1 replace); the line it now stands on or -1.
  virtual int display_in_list(void* item, short action, int position);
  virtual int ok_to_delete(void* item, int index);

  unsigned short count() const { return array_.count(); }
  unsigned short capacity() const { return array_.capacity(); }
  const uint8_t* item(unsigned short i) const { return array_.item(i); }

 protected:
  Window* parent_;
  unsigned title_id_;
  MultiSelListBox* list_;

 private:
  ItemArray array_;
};

}  // namespace mrxcv
