// Items held by value and mirrored in a list box (see moraarr.h).
#include "ui/common/moraarr.h"

#include <cstring>
#include <vector>

#include "ui/framework/gi_os.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ArrayList;
using mrxcv::MoraErrorBox;

namespace {

// Keeps an array of fixed-size items and the lines of a list box in step, so that an item's index
// is also its line. Loading, adding and deleting each change both sides, the list through
// display_in_list or DelString and the array through array_. query_list_action, display_in_list
// and ok_to_delete supply the default decisions on duplicates, shown text and deletion.
constexpr unsigned kIdsNameExists = 3517;  // "A user using that name already exists."
constexpr const char* kFn = "ArrayList";

}  // namespace

ArrayList::ArrayList(Window* parent, unsigned title_id, MultiSelListBox* list, unsigned item_size,
                     unsigned short maximum)
    : parent_(parent), title_id_(title_id), list_(list), array_(item_size, maximum, 0) {}

ArrayList::~ArrayList() = default;

short ArrayList::init_array(void* items, unsigned short n, const char* tag) {
  UI_TRACE("ArrayList::init_array");
  // A failed load returns before any line is added to the list.
  if (const short rc = array_.load(items, n, tag)) return rc;
  for (unsigned short index = 0; index < n; ++index)
    // A sorted list puts it higher up: the array follows the list.
    array_.follow(index, display_in_list(array_.slot(index), 2, index));
  return 0;
}

short ArrayList::add_item(void* item) {
  UI_TRACE("ArrayList::add_item");
  if (!array_.held()) return 0;
  int position = -1;
  const short action = query_list_action(item, &position);
  // The display step goes in as a callback, and the line it returns tells where the list really
  // put the item.
  return array_.add(item, action, position, [&] { return display_in_list(item, action, position); });
}

void ArrayList::del_selected() {
  UI_TRACE("ArrayList::del_selected");
  if (!array_.held()) return;
  OS_DISABLEDESKTOPUPDATES();
  // Each selected line is offered once, in order.
  std::vector<int> selected;
  // Collected before anything is deleted, because DelString changes the selection being walked.
  for (int line = list_->GetFirstSelected(); line != -1; line = list_->GetNextSelected()) selected.push_back(line);
  array_.removeLines(selected, [&](unsigned short line) {
    // A refusal returns false before the list is touched, so line and item both stay.
    if (ok_to_delete(array_.slot(line), line) == 0) return false;
    list_->DelString(line);
    return true;
  });
  OS_ENABLEDESKTOPUPDATES();
}

void ArrayList::result(void* out, size_t out_size, unsigned short* out_count, int copy) {
  UI_TRACE("ArrayList::result");
  array_.handOver(out, out_size, out_count, copy);
}

short ArrayList::query_list_action(void* item, int* position) {
  *position = -1;
  if (!array_.held()) return 0;
  const auto* wanted = static_cast<const char*>(item);
  const size_t wanted_len = strnlen(wanted, array_.itemSize());
  for (unsigned short i = 0; i < count(); ++i) {
    const auto* held = reinterpret_cast<const char*>(array_.item(i));
    // The lengths are compared first, so "AB" does not match "ABC". The match is exact to the
    // byte, case included.
    if (strnlen(held, array_.itemSize()) == wanted_len && std::memcmp(held, wanted, wanted_len) == 0) {
      MoraErrorBox(parent_, title_id_, kIdsNameExists);
      return 0;
    }
  }
  return 2;
}

int ArrayList::display_in_list(void* item, short action, int position) {
  co_trc2(tws, 3, 0, kFn, "using default display_in_list!");
  // Action 1 replaces: the old line goes before the new text is added at the same position. Action
  // 2 only adds.
  if (action == 1) list_->DelString(position);
  // The item's text, bounded by its size.
  const auto* text = static_cast<const char*>(item);
  const std::string shown(text, strnlen(text, array_.itemSize()));
  return list_->AddString(shown.c_str(), position);
}

// The default agrees to every deletion; 0 would keep the line.
int ArrayList::ok_to_delete(void*, int) { return 1; }
