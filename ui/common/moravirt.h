// Rows sources for lists too long to read at once (the catalog, the message
// log): a VirtualContentsList holds a window of the list in memory, in a
// small pool of buffers holding the server's raw replies, and reads further
// pieces in the background of the GUI process while the user scrolls. A
// concrete list supplies the reading and the items through seven virtual
// operations; the process's VirtualController gives its lists one reading
// step each in turn from idle processing.
//
// Rows are absolute; the empty range is (1000, 999). The known range (rows
// in memory) is contiguous, within the buffers in use and at most max items
// long; entry r - known.min of the item array is row r's item, a pointer
// into its buffer. Markers a concrete list writes into a buffer's range:
// kRowsUnfinished in min or max (the answer is not complete: the same
// buffer is asked again), kRowsReadFromFirst / kRowsReadFromLast as min
// (the server wants the list read again from that end).
//
// The selection is owned here as an ordered array of stored selections:
// each points into a buffer while its row is in memory and holds its own
// copy of the item (CopyItem) while it is not; when a dropped row is read
// again its copy is matched by CompareItems. Order: the copies of rows
// before the known range, the rows in memory ascending, the copies after.
//
// Search states: 1 nothing to read, 2 the buffer around the search index
// (all buffers dropped first), 3 the buffer before the lowest known row,
// 4 the one after the highest, 5 as 2 for a refresh.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/common/mrxcvrows.h"

inline constexpr int32_t kRowsUnfinished = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t kRowsReadFromFirst = static_cast<int32_t>(0x80000004u);
inline constexpr int32_t kRowsReadFromLast = static_cast<int32_t>(0x80000005u);

// A read placed by a held row's name and a signed 16-bit offset from it
// (the catalog's reads): an offset past those 16 bits is reached in hops,
// each to the row the farthest offset names (`hop`: that row's name from
// `name` and `by`, false when there is none), and `offset` is left what
// remains from the last name. A hop that finds no row leaves the farthest
// offset, which reads past the list's end.
template <typename Hop>
void rows_within_offset(std::string& name, int& offset, Hop hop) {
  while (offset > INT16_MAX || offset < INT16_MIN) {
    const int16_t by = offset > 0 ? INT16_MAX : INT16_MIN;
    std::string next;
    if (!hop(name, by, next)) {
      offset = by;
      return;
    }
    name = next;
    offset -= by;
  }
}

class ContentsBuffer {
 public:
  // The data is null when its allocation failed.
  explicit ContentsBuffer(int size);
  ~ContentsBuffer();
  ContentsBuffer(const ContentsBuffer&) = delete;
  ContentsBuffer& operator=(const ContentsBuffer&) = delete;

  void* data;
  mrxcv::Range range{0, -1};
  int32_t inUse = 0;
};

class VirtualSelection {
 public:
  static constexpr int32_t kStoredCopy = 1;
  static constexpr int32_t kInMemory = 2;
  VirtualSelection(void* item, int state, int row);
  // Frees a stored copy (task memory made by CopyItem).
  ~VirtualSelection();
  VirtualSelection(const VirtualSelection&) = delete;
  VirtualSelection& operator=(const VirtualSelection&) = delete;

  int32_t state;
  int32_t row;
  void* item;
};

class VirtualContentsList : public BaseContentsList {
 public:
  // One width per column follows `width`.
  VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize, int numBuffers, int columns,
                      int variableColumn, int width, ...);
  // The widths as an array, for a concrete list's own variadic constructor.
  VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize, int numBuffers, int columns,
                      int variableColumn, const int* widths);
  ~VirtualContentsList();

  void Scrolling() override;
  void SetReference(int reference, mrxcv::Range total) override;
  int GetCount() override;
  void UpdateList() override;
  void* QueryItem(int row, int* selected) override;
  void SelectItem(int row, int select) override;
  void DeSelectItem(void* item) override;
  int GetNoSelected() override;
  void* GetFirstSelected() override;
  void* GetNextSelected(void* after) override;

  // The concrete list's reading and items. `continuation` is 0 for a new
  // reading into a fresh buffer, 1 when an unfinished one is asked again.
  virtual void GetBuffer(int index, void* data, mrxcv::Range* range, mrxcv::Range* total, int continuation);
  virtual void GetNextBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range, mrxcv::Range* total,
                             int continuation);
  virtual void GetPrevBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range, mrxcv::Range* total,
                             int continuation);
  virtual void* GetItem(void* data, int offset);
  // A copy in task memory that outlives its buffer, or null.
  virtual void* CopyItem(void* item);
  // 1 first sorts before second, 2 after, 3 the same item.
  virtual int CompareItems(void* first, void* second);
  virtual void SelectionsRunOut();

  // One background step: 1 when it had work, 0 when it did nothing.
  int ProcessNow(int quick);
  // Reads the list again around `row` (0: the current position; the first
  // and last row markers: that end) in the following steps.
  void Refresh(int row);
  int BuffersLeft();
  int IsInContext(void* item);

  // What the windows and the tests read.
  int32_t SearchState() const { return searchState_; }
  int32_t SearchIndex() const { return searchIndex_; }
  mrxcv::Range KnownRange() const { return known_; }
  mrxcv::Range TotalRange() const { return total_; }
  void SetBackgroundDisabled(int disabled) { backgroundDisabled_ = disabled; }

 protected:
  int NewBuffer(int row);
  int FindBuffer(int row);
  // The data of the buffer in `slot` (a slot FindBuffer gave), or null.
  void* BufferData(int slot) const;
  void ReadItem(int row);
  void AdjustKnownRange(mrxcv::Range range);
  void AddBuffer(ContentsBuffer* buffer, mrxcv::Range* range, mrxcv::Range* total, int force);
  void ClearBuffer(int slot);
  int FindSelection(int row);
  void SelectionStateChange(int selection, int comingIn, int row);
  void BringSelectionsBack(mrxcv::Range old);

 private:
  VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize, int numBuffers, int columns);
  void setWidths(int variableColumn, const int* widths);
  void removeSelection(int index);
  void* knownItem(int row) { return items()[static_cast<size_t>(row - known_.Min())]; }
  int displayable() const;

  std::vector<VirtualSelection*> selections_;
  int32_t maxSelections_;
  int32_t currentSelect_ = 0;
  std::vector<ContentsBuffer*> buffers_;
  int32_t bufferSize_;
  int32_t selectionCursor_ = 0;
  int32_t searchState_ = 2;
  int32_t searchIndex_ = kFirstRow;
  int32_t lastBuffer_ = -1;
  int32_t scrollDelay_ = 0;
  mrxcv::Range total_{1000, 999};
  mrxcv::Range known_{1000, 999};
  int32_t backgroundDisabled_ = 0;
};

class VirtualController {
 public:
  explicit VirtualController(int maxLists);
  void AddVirtual(VirtualContentsList* list);
  void RemoveVirtual(VirtualContentsList* list);
  // Gives one registered list that has work a quick step; the lists take
  // turns.
  void ProcessNow();

 private:
  std::vector<VirtualContentsList*> lists_;
  int32_t current_ = 0;
  int32_t reserved_ = 0;
};
