// The GUI's row containers (see moraseq.h).
#include "ui/common/moraseq.h"

#include <algorithm>

#include "mora/co/memory.h"
#include "ui/framework/mrxcvbas.h"

// Keeps an ordered array of untyped pointers that grows by delta_ when full, with a sorted variant
// that finds places by binary search on a key. Insertions go through atInsert and removals by
// position through atRemove, which keep the used slots contiguous from 0 to count_ - 1. Items are
// released by the free methods, and by the destructor only when owns_ is set.
Sequence::Sequence(unsigned initial_limit, unsigned delta) : delta_(delta) {
  // Through the virtual slot, as the class's own constructor does; a
  // derived override is not yet in place here.
  setLimit(initial_limit);
}

Sequence::~Sequence() {
  if (owns_ != 0) freeAll();
}

void* Sequence::at(unsigned i) const { return i < count_ ? items_[i] : nullptr; }

bool Sequence::atInsert(unsigned i, void* p) {
  if (i > count_) return false;
  if (count_ == limit_) setLimit(count_ + delta_);
  // Still full means the limit could not grow, because delta_ is 0 or SEQ_MAX_LIMIT is reached;
  // the item is then refused.
  if (count_ == limit_) return false;
  // Shifts from the back so overlapping slots are not overwritten: inserting at 1 in a, b, c moves
  // c, then b.
  std::move_backward(&items_[i], &items_[count_], &items_[count_ + 1]);
  items_[i] = p;
  ++count_;
  return true;
}

void Sequence::atRemove(unsigned i) {
  if (i >= count_) return;
  std::move(&items_[i + 1], &items_[count_], &items_[i]);
  --count_;
}

void Sequence::atFree(unsigned i) {
  if (i >= count_) return;
  void* p = items_[i];
  atRemove(i);
  freeItem(p);
}

void Sequence::atPut(unsigned i, void* p) {
  if (i < count_) items_[i] = p;
}

void Sequence::atSwap(unsigned i, unsigned j) {
  if (i < count_ && j < count_) std::swap(items_[i], items_[j]);
}

// An item that is not found relies on atRemove ignoring an index past the end.
void Sequence::remove(void* p) { atRemove(indexOf(p)); }

void Sequence::free(void* p) {
  // Removal comes first because a sorted sequence reads the item's key to find it.
  remove(p);
  freeItem(p);
}

void Sequence::removeAll() { count_ = 0; }

void Sequence::freeAll() {
  for (unsigned i = 0; i < count_; ++i) freeItem(items_[i]);
  count_ = 0;
}

void Sequence::pack() {
  if (count_ == 0) return;
  void** end = std::remove(&items_[0], &items_[count_], nullptr);
  count_ = static_cast<unsigned>(end - &items_[0]);
}

unsigned Sequence::indexOf(void* p) {
  for (unsigned i = 0; i < count_; ++i)
    if (items_[i] == p) return i;
  return SEQ_NOT_FOUND;
}

unsigned Sequence::insert(void* p) {
  const unsigned at_end = count_;
  return atInsert(at_end, p) ? at_end : SEQ_NOT_FOUND;
}

void Sequence::setLimit(unsigned n) {
  // Never drops below count_: a request for 3 with 5 items held gives 5.
  n = std::min(std::max(n, count_), SEQ_MAX_LIMIT);
  if (n == limit_) return;
  std::unique_ptr<void*[]> grown = n == 0 ? nullptr : std::make_unique<void*[]>(n);
  if (count_ != 0) std::copy(&items_[0], &items_[count_], &grown[0]);
  items_ = std::move(grown);
  limit_ = n;
}

void Sequence::freeItem(void* p) {
  if (p != nullptr) co_free_int(tws, p, "Sequence::freeItem");
}

int SortedSequence::search(void* key, unsigned& index) {
  // Signed bounds: high starts at -1 for an empty sequence.
  long low = 0, high = static_cast<long>(count_) - 1;
  int found = 0;
  while (low <= high) {
    const long middle = (low + high) / 2;
    const int c = compare(keyOf(items_[middle]), key);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = 1;
        // Without duplicates the match ends the loop with low on it. With duplicates the search
        // continues left: key 4 in 2, 4, 4, 7 gives index 1. If nothing matches, low is the
        // insertion point.
        if (duplicates_ == 0) low = middle;
      }
    }
  }
  index = static_cast<unsigned>(low);
  return found;
}

unsigned SortedSequence::indexOf(void* p) {
  unsigned index = 0;
  if (search(keyOf(p), index) == 0) return SEQ_NOT_FOUND;
  // The key alone decides here; the pointer comparison is needed only where several items share a
  // key.
  if (duplicates_ == 0) return index;
  for (; index < count_; ++index)
    if (items_[index] == p) return index;
  return SEQ_NOT_FOUND;
}

unsigned SortedSequence::insert(void* p) {
  unsigned index = 0;
  // When duplicates are not allowed and the key exists, p is not stored and the index of the
  // existing item is returned.
  if (search(keyOf(p), index) == 0 || duplicates_ != 0) return atInsert(index, p) ? index : SEQ_NOT_FOUND;
  return index;
}
