// Items held by value and mirrored in a list box (see moraarr.h).
#include "ui/common/moraarr.h"

#include <cstring>
#include <vector>

#include "mora/co/memory.h"
#include "ui/framework/gi_os.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ArrayList;
using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kGrowth = 20;
constexpr unsigned kIdsNameExists = 3517;  // "A user using that name already exists."
constexpr const char* kFn = "ArrayList";

}  // namespace

ArrayList::ArrayList(Window* parent, unsigned title_id, MultiSelListBox* list, unsigned item_size,
                     unsigned short maximum)
    : parent_(parent), item_size_(item_size), maximum_(maximum), title_id_(title_id), list_(list) {}

ArrayList::~ArrayList() { free_array("ArrayList::~ArrayList"); }

void ArrayList::free_array(const char* tag) {
  if (items_ != nullptr) co_free_int(tws, items_, tag);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

unsigned short ArrayList::capped(unsigned wanted) const {
  if (maximum_ != 0 && wanted > maximum_) wanted = maximum_;
  return static_cast<unsigned short>(std::min(wanted, 0xFFFFu));
}

short ArrayList::init_array(void* items, unsigned short n, const char* tag) {
  UI_TRACE("ArrayList::init_array");
  if (maximum_ != 0 && n > maximum_) {
    co_trc2(tws, 3, 0, kFn, "list too big, max = %d, num_items = %d", maximum_, n);
    return ARRAYLIST_TOO_BIG;
  }
  // A second load replaces the first array rather than leaking it.
  free_array(tag);
  const unsigned short capacity = capped(n + kGrowth);
  items_ = static_cast<uint8_t*>(co_malloc(tws, capacity * item_size_, CO_TSKMEM, tag));
  if (items_ == nullptr) {
    co_trc2(tws, 3, 0, kFn, "out of memory!");
    return ARRAYLIST_NO_MEMORY;
  }
  capacity_ = capacity;
  count_ = n;
  if (n != 0) std::memcpy(items_, items, static_cast<size_t>(n) * item_size_);
  co_trc2(tws, 3, 0, kFn, "copy of array at  = %p", static_cast<void*>(items_));
  co_trc2(tws, 3, 0, kFn, "num items in array= %d", n);
  std::vector<uint8_t> moving(item_size_);
  for (unsigned short index = 0; index < n; ++index) {
    const int line = display_in_list(slot(index), 2, index);
    if (line == -1 || line >= index) continue;
    // A sorted list put it higher up: the array follows the list.
    co_trc2(tws, 3, 0, kFn, "item added to list at different place to its index");
    co_trc2(tws, 3, 0, kFn, "index = %d, pos = %d", index, line);
    std::memcpy(moving.data(), slot(index), item_size_);
    std::memmove(slot(line + 1), slot(line), static_cast<size_t>(index - line) * item_size_);
    std::memcpy(slot(line), moving.data(), item_size_);
  }
  return 0;
}

short ArrayList::grow() {
  if (maximum_ != 0 && capacity_ >= maximum_) {
    co_trc2(tws, 3, 0, kFn, "list too big, max = %d, num_items = %d", maximum_, count_);
    return ARRAYLIST_TOO_BIG;
  }
  co_trc2(tws, 3, 0, kFn, "growing array");
  const unsigned short capacity = capped(count_ + kGrowth);
  if (capacity < count_ + kGrowth) co_trc2(tws, 3, 0, kFn, "growing array to its maximum extent");
  auto* grown = static_cast<uint8_t*>(co_malloc(tws, capacity * item_size_, CO_TSKMEM, "item_array"));
  if (grown == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Could not allocate memory");
    return ARRAYLIST_NO_MEMORY;
  }
  std::memcpy(grown, items_, static_cast<size_t>(count_) * item_size_);
  co_free_int(tws, items_, "ArrayList::add_item");
  items_ = grown;
  capacity_ = capacity;
  return 0;
}

short ArrayList::add_item(void* item) {
  UI_TRACE("ArrayList::add_item");
  if (items_ == nullptr) return 0;
  int position = -1;
  const short action = query_list_action(item, &position);
  if (action == 0) return ARRAYLIST_REFUSED;
  // A replacement must name an item of the array; anything else would be
  // written past it.
  if (action == 1 && (position < 0 || position >= count_)) return ARRAYLIST_REFUSED;
  if (action != 1 && count_ == capacity_)
    if (const short rc = grow()) return rc;
  int line = display_in_list(item, action, position);
  if (action == 1) {
    if (line < 0 || line >= count_) line = position;
    std::memcpy(slot(static_cast<unsigned short>(line)), item, item_size_);
    co_trc2(tws, 3, 0, kFn, "replaced item at pos = %d", line);
    return 0;
  }
  if (line == -1 || line >= count_) {
    line = count_;
    co_trc2(tws, 3, 0, kFn, "add to end = %d", line);
  } else {
    std::memmove(slot(static_cast<unsigned short>(line + 1)), slot(static_cast<unsigned short>(line)),
                 static_cast<size_t>(count_ - line) * item_size_);
    co_trc2(tws, 3, 0, kFn, "add to middle, next_free = %d", count_ + 1);
  }
  std::memcpy(slot(static_cast<unsigned short>(line)), item, item_size_);
  ++count_;
  co_trc2(tws, 3, 0, kFn, "added item at pos = %d", line);
  return 0;
}

void ArrayList::del_selected() {
  UI_TRACE("ArrayList::del_selected");
  if (items_ == nullptr) return;
  OS_DISABLEDESKTOPUPDATES();
  // Each selected line is offered once, in order; the ones taken before it
  // moved it up.
  std::vector<int> selected;
  for (int line = list_->GetFirstSelected(); line != -1; line = list_->GetNextSelected()) selected.push_back(line);
  int deleted = 0;
  for (const int was : selected) {
    const int line = was - deleted;
    if (line < 0 || line >= count_ || ok_to_delete(slot(static_cast<unsigned short>(line)), line) == 0) continue;
    list_->DelString(line);
    std::memmove(slot(static_cast<unsigned short>(line)), slot(static_cast<unsigned short>(line + 1)),
                 static_cast<size_t>(count_ - line - 1) * item_size_);
    --count_;
    std::memset(slot(count_), 0, item_size_);
    ++deleted;
  }
  OS_ENABLEDESKTOPUPDATES();
}

void ArrayList::result(void* out, unsigned short* out_count, int copy) {
  UI_TRACE("ArrayList::result");
  if (copy != 0 && items_ != nullptr) {
    co_trc2(tws, 3, 0, kFn, "Copying array from %p to %p", static_cast<void*>(items_), out);
    std::memcpy(out, items_, static_cast<size_t>(count_) * item_size_);
    co_free_int(tws, items_, "ArrayList::result");
  } else if (copy == 0) {
    co_trc2(tws, 3, 0, kFn, "returning array at = %p", static_cast<void*>(items_));
    *static_cast<void**>(out) = items_;
  }
  *out_count = count_;
  co_trc2(tws, 3, 0, kFn, "returning num items = %d", count_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

short ArrayList::query_list_action(void* item, int* position) {
  *position = -1;
  if (items_ == nullptr) return 0;
  const auto* wanted = static_cast<const char*>(item);
  const size_t wanted_len = strnlen(wanted, item_size_);
  for (unsigned short i = 0; i < count_; ++i) {
    const auto* held = reinterpret_cast<const char*>(slot(i));
    if (strnlen(held, item_size_) == wanted_len && std::memcmp(held, wanted, wanted_len) == 0) {
      MoraErrorBox(parent_, title_id_, kIdsNameExists);
      return 0;
    }
  }
  return 2;
}

int ArrayList::display_in_list(void* item, short action, int position) {
  co_trc2(tws, 3, 0, kFn, "using default display_in_list!");
  if (action == 1) list_->DelString(position);
  // The item's text, bounded by its size.
  const auto* text = static_cast<const char*>(item);
  const std::string shown(text, strnlen(text, item_size_));
  return list_->AddString(shown.c_str(), position);
}

int ArrayList::ok_to_delete(void*, int) { return 1; }
