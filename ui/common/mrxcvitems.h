// The item array under the lists that mirror fixed-size items line by line
// in a list box (the administration GUI's ArrayList, ui/common/moraarr.h,
// and the software-preparation program's, swprep/common/swarrlst.h): task memory
// of the rows library's context (rows_task), grown by 20 items when an add
// finds it full, never past its maximum (0: none). The lists keep their
// list boxes and their own rules for what an item does; this keeps the
// bytes.
//
// Codes: 0 success, 0x7001 no memory, 0x700C beyond the maximum, 0x7017
// the item refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

inline constexpr short ITEMARRAY_NO_MEMORY = 0x7001;
inline constexpr short ITEMARRAY_TOO_BIG = 0x700C;
inline constexpr short ITEMARRAY_REFUSED = 0x7017;

class ItemArray {
 public:
  // `component` is the trace component of the list's lines.
  ItemArray(unsigned itemSize, unsigned short maximum, uint16_t component);
  ~ItemArray();
  ItemArray(const ItemArray&) = delete;
  ItemArray& operator=(const ItemArray&) = delete;

  // A copy of n items under `tag`, room for 20 more (within the maximum);
  // the earlier array is freed. Past the maximum nothing changes; without
  // memory the array is gone.
  short load(const void* items, unsigned short n, const char* tag);
  // The item at `index` moves to `line` above it (a sorting list box put
  // it there); a line of -1 or not above it leaves it.
  void follow(unsigned short index, int line);
  // Room for one more item: grown when full; nothing changes on a refusal.
  short makeRoom();
  // The lists' add: `action` as their query_list_action gave it (0 refuse,
  // 1 replace the item at `position`, 2 add), `show` putting the item into
  // the list box and answering its line there. A replacement of an item
  // not held is refused, nothing shown.
  short add(const void* item, short action, int position, const std::function<int()>& show);
  // The lists' deletion: each line of `selected` (the list box's, in
  // order) offered once to `take`, which removes the line from the list
  // box and answers true, or answers false and leaves it; the items taken
  // go, those behind them move up.
  void removeLines(const std::vector<int>& selected, const std::function<bool(unsigned short line)>& take);
  // Inserted at `line` (-1, or at or past the count: at the end); where it
  // went.
  unsigned short insert(int line, const void* item);
  void replace(unsigned short index, const void* item);
  // Removed, the items behind it moved up, the freed last place zeroed.
  void remove(unsigned short index);
  // Copy non-zero: the items copied into `out` of `outSize` bytes, as many
  // whole items as fit, and the array freed; copy 0: the array itself
  // stored at *(void**)out, the caller then owning it. *outCount is the number of items the caller received.
  // There is no array afterwards either way.
  void handOver(void* out, size_t outSize, unsigned short* outCount, int copy);

  bool held() const { return items_ != nullptr; }
  unsigned short count() const { return count_; }
  unsigned short capacity() const { return capacity_; }
  unsigned short maximum() const { return maximum_; }
  unsigned itemSize() const { return itemSize_; }
  uint8_t* slot(unsigned short i) { return items_ + static_cast<size_t>(i) * itemSize_; }
  const uint8_t* item(unsigned short i) const { return items_ + static_cast<size_t>(i) * itemSize_; }

 private:
  unsigned short capped(unsigned wanted) const;
  void release(const char* tag);
  uint8_t* items_ = nullptr;
  unsigned itemSize_;
  unsigned short count_ = 0;
  unsigned short capacity_ = 0;
  unsigned short maximum_;
  uint16_t component_;
};
