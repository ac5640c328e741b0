// The item array of the mirrored lists (see mrxcvitems.h).
#include "ui/common/mrxcvitems.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/memory.h"
#include "ui/framework/mrxcvrng.h"

namespace {

// Keeps fixed-size items as raw bytes in one block of task memory, in the order of the lines of a
// list box. An add secures space through makeRoom, lets the list box place the item, then writes
// it at the line answered. removeLines closes the gaps one line at a time, and handOver copies the
// block out or gives it away. Items are moved bytewise, so they must be plain data.
constexpr unsigned kGrowth = 20;
constexpr const char* kFn = "ArrayList";

}  // namespace

ItemArray::ItemArray(unsigned itemSize, unsigned short maximum, uint16_t component)
    : itemSize_(itemSize), maximum_(maximum), component_(component) {}

ItemArray::~ItemArray() { release("ArrayList::~ArrayList"); }

void ItemArray::release(const char* tag) {
  if (items_ != nullptr) co_free_int(rows_task(), items_, tag);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

// The maximum applies first, then the limit of an unsigned short: 100 wanted with a maximum of 50
// gives 50, and 65540 without a maximum gives 65535.
unsigned short ItemArray::capped(unsigned wanted) const {
  if (maximum_ != 0 && wanted > maximum_) wanted = maximum_;
  return static_cast<unsigned short>(std::min(wanted, 0xFFFFu));
}

short ItemArray::load(const void* items, unsigned short n, const char* tag) {
  CO_CTX ctx = rows_task();
  if (maximum_ != 0 && n > maximum_) {
    co_trc2(ctx, 3, component_, kFn, "list too big, max = %d, num_items = %d", maximum_, n);
    return ITEMARRAY_TOO_BIG;
  }
  // A second load replaces the first array rather than leaking it.
  release(tag);
  // Five items get 25 slots, or 10 when the maximum is 10.
  const unsigned short capacity = capped(n + kGrowth);
  items_ = static_cast<uint8_t*>(co_malloc(ctx, static_cast<size_t>(capacity) * itemSize_, CO_TSKMEM, tag));
  if (items_ == nullptr) {
    co_trc2(ctx, 3, component_, kFn, "out of memory!");
    return ITEMARRAY_NO_MEMORY;
  }
  capacity_ = capacity;
  count_ = n;
  if (n != 0) std::memcpy(items_, items, static_cast<size_t>(n) * itemSize_);
  co_trc2(ctx, 3, component_, kFn, "num items in array= %d", n);
  return 0;
}

void ItemArray::follow(unsigned short index, int line) {
  if (line < 0 || line >= index) return;
  co_trc2(rows_task(), 3, component_, kFn, "index = %d, pos = %d", index, line);
  std::vector<uint8_t> moving(item(index), item(index) + itemSize_);
  std::memmove(slot(static_cast<unsigned short>(line + 1)), slot(static_cast<unsigned short>(line)),
               static_cast<size_t>(index - line) * itemSize_);
  std::memcpy(slot(static_cast<unsigned short>(line)), moving.data(), itemSize_);
}

short ItemArray::makeRoom() {
  if (count_ < capacity_) return 0;
  CO_CTX ctx = rows_task();
  if (maximum_ != 0 && capacity_ >= maximum_) {
    co_trc2(ctx, 3, component_, kFn, "list too big, max = %d, num_items = %d", maximum_, count_);
    return ITEMARRAY_TOO_BIG;
  }
  const unsigned short capacity = capped(count_ + kGrowth);
  // The count cannot go past what an unsigned short holds: a full array
  // at that size has no room to give, as when memory runs out.
  if (capacity <= count_) {
    co_trc2(ctx, 3, component_, kFn, "no room past %d items", count_);
    return ITEMARRAY_NO_MEMORY;
  }
  // The old block is freed only once the new one is filled, so a failed allocation leaves the list
  // intact.
  auto* grown = static_cast<uint8_t*>(co_malloc(ctx, static_cast<size_t>(capacity) * itemSize_, CO_TSKMEM, "item_array"));
  if (grown == nullptr) {
    co_trc2(ctx, 3, component_, kFn, "Could not allocate memory");
    return ITEMARRAY_NO_MEMORY;
  }
  std::memcpy(grown, items_, static_cast<size_t>(count_) * itemSize_);
  co_free_int(ctx, items_, "ArrayList::add_item");
  items_ = grown;
  capacity_ = capacity;
  return 0;
}

short ItemArray::add(const void* item, short action, int position, const std::function<int()>& show) {
  if (action == 0) return ITEMARRAY_REFUSED;
  // A replacement must name a held item; anything else would be written
  // past the array.
  if (action == 1 && (position < 0 || position >= count_)) return ITEMARRAY_REFUSED;
  // Space is secured before show runs, so an item that cannot be stored never appears in the list
  // box.
  if (action != 1)
    if (const short rc = makeRoom()) return rc;
  int line = show();
  if (action != 1) {
    insert(line, item);
    return 0;
  }
  if (line < 0 || line >= count_) line = position;
  replace(static_cast<unsigned short>(line), item);
  return 0;
}

void ItemArray::removeLines(const std::vector<int>& selected, const std::function<bool(unsigned short line)>& take) {
  // The ones taken before a line moved it up.
  int deleted = 0;
  for (const int was : selected) {
    const int line = was - deleted;
    if (line < 0 || line >= count_ || !take(static_cast<unsigned short>(line))) continue;
    remove(static_cast<unsigned short>(line));
    ++deleted;
  }
}

// Does not check the capacity, so makeRoom must have succeeded beforehand, as add ensures.
unsigned short ItemArray::insert(int line, const void* item) {
  unsigned short at = count_;
  if (line >= 0 && line < count_) {
    at = static_cast<unsigned short>(line);
    std::memmove(slot(at + 1), slot(at), static_cast<size_t>(count_ - at) * itemSize_);
  }
  std::memcpy(slot(at), item, itemSize_);
  ++count_;
  co_trc2(rows_task(), 3, component_, kFn, "added item at pos = %d", at);
  return at;
}

void ItemArray::replace(unsigned short index, const void* item) {
  std::memcpy(slot(index), item, itemSize_);
  co_trc2(rows_task(), 3, component_, kFn, "replaced item at pos = %d", index);
}

void ItemArray::remove(unsigned short index) {
  // The index must be below the count; for the last item the move has length 0.
  std::memmove(slot(index), slot(index + 1), static_cast<size_t>(count_ - index - 1) * itemSize_);
  --count_;
  std::memset(slot(count_), 0, itemSize_);
}

void ItemArray::handOver(void* out, size_t outSize, unsigned short* outCount, int copy) {
  CO_CTX ctx = rows_task();
  unsigned short handed = count_;
  if (copy != 0 && items_ != nullptr) {
    // The caller's buffer bounds the copy: what does not fit is not
    // written past it, and the count says what it holds.
    handed = static_cast<unsigned short>(std::min<size_t>(count_, outSize / itemSize_));
    if (handed < count_) co_trc2(ctx, 3, component_, kFn, "buffer holds %d of %d items", handed, count_);
    std::memcpy(out, items_, static_cast<size_t>(handed) * itemSize_);
    co_free_int(ctx, items_, "ArrayList::result");
  } else if (copy == 0) {
    *static_cast<void**>(out) = items_;
  }
  *outCount = handed;
  co_trc2(ctx, 3, component_, kFn, "returning num items = %d", handed);
  // Forgetting the pointer keeps the destructor from freeing a block that the caller now owns or
  // that was freed after the copy.
  items_ = nullptr;
  count_ = capacity_ = 0;
}
