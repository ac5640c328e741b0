// Rows sources: the abstract BaseContentsList that every list box asks for
// its columns, rows, texts and selection; ContentsList, the rows source
// over an array of item pointers held wholly in memory; and
// build_column_text, which lays out a row line column by column by display
// width.
//
// A row is an absolute index (0 for a ContentsList's first item); an item
// is the window's opaque pointer, never freed here. The rows source owns
// the selection: the list box's emphasis only mirrors it.
//
// Reference markers shared with the list box: kFirstRow, kLastRow and
// kKeepRequired (keep the current required row).
//
// The rows source calls its list box back through ContentsOwner, which the
// administration GUI's list box and the GUI utility library's both
// implement; the source lies in the rows library `kvxgirows` with the row
// range (mrxcvrng.h).
//
// ContentsList invariants:
//   1. 0 <= count <= max items; items and selections have max items slots,
//      made by the first SetMaxItems (or RebuildItemList) and never grown.
//   2. While updates are disabled no change reaches the owner list;
//      EnableUpdates sends one update.
//   3. The destructor detaches the owner list, so a rows source may go
//      before its list box.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "ui/framework/mrxcvrng.h"
#include "ui/framework/mrxcvtxt.h"

inline constexpr int32_t kFirstRow = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kLastRow = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t kKeepRequired = static_cast<int32_t>(0x80000002u);

class BaseContentsList;

// What a rows source asks of the list box that shows it: the ranges it
// reads, the rows that fit, the selection mode, the required row's moves
// and the mirrored selection. Rows are absolute, as everywhere here.
class ContentsOwner {
 public:
  // Attaches a rows source, or detaches it (null) when the source goes.
  virtual void SetContents(BaseContentsList* list) = 0;
  // The source's total or known range changed; force rebuilds the rows.
  virtual void UpdateContents(mrxcv::Range total, mrxcv::Range known, int force) = 0;
  virtual void UpdateVertScroll() = 0;
  virtual void MoveTo(int row) = 0;
  virtual int CurrentTop() = 0;
  virtual mrxcv::Range VisibleRange() = 0;
  // Sets or clears a row's emphasis and tells the source.
  virtual void UpdateSelected(int row, int select) = 0;
  virtual void SetFirstSelected(int index) = 0;
  virtual int MultipleSelection() const = 0;
  virtual int Displayable() const = 0;
  // The source dropped all its rows: the next update builds them again.
  virtual void ResetDisplayRange() = 0;
  // 1 while a refresh is pending: the user's clicks and selections wait.
  virtual void SetBusy(int busy) = 0;

 protected:
  ~ContentsOwner() = default;
};

class BaseContentsList {
 public:
  BaseContentsList(int columns, int horizScroll);
  // Not virtual: a rows source is deleted through its own class.
  ~BaseContentsList();
  BaseContentsList(const BaseContentsList&) = delete;
  BaseContentsList& operator=(const BaseContentsList&) = delete;

  // The 22 operations, in slot order.
  virtual void SetMaxItems(int n);
  virtual void HorizScroll(int position);
  virtual void SetOwnerList(ContentsOwner* box);
  virtual void Scrolling();
  virtual void SetReference(int reference, mrxcv::Range total);
  virtual void SliderStart();
  virtual void SliderMove(int position);
  virtual void SliderEnd();
  virtual int GetCount();
  virtual void UpdateList();
  virtual void* QueryItem(int row, int* selected);
  // A cell's text, written through `out` over the list box's buffer (of
  // MaxTextLength() bytes as a rule): a longer text is cut there.
  virtual void QueryItemText(TextOut& out, void* item, int column);
  // The resource id of the item's icon in the icon column; 0, no icon.
  virtual int QueryIconID(void* item);
  virtual void SelectItem(int row, int select);
  virtual void DeSelectItem(void* item);
  virtual int CharacterPress(char key);
  virtual int GetNoSelected();
  virtual void* GetFirstSelected();
  virtual void* GetNextSelected(void* after);
  virtual void ColListBoxSel(void* item, int select);
  virtual void ColListBoxClk(void* item);
  virtual void ColListBoxClk2(void* item, int value);

  void SetColWidth(int column, int width, int variable);
  int ColWidth(int column);

  // What the list box reads and writes.
  int32_t Columns() const { return columns_; }
  int32_t VariableColumn() const { return variableColumn_; }
  int32_t MaxTextLength() const { return maxTextLength_; }
  int32_t MaxItems() const { return maxItems_; }
  int32_t Reference() const { return reference_; }
  int32_t ReferenceCopy() const { return referenceCopy_; }
  int32_t RequiredRow() const { return requiredRow_; }
  void SetRequiredRow(int32_t row) { requiredRow_ = row; }
  ContentsOwner* OwnerList() const { return ownerList_; }
  // Slot `index` of the item array, null outside it.
  void* ItemAt(int32_t index) const;

 protected:
  // Drops the item array, so that SetMaxItems makes it again.
  void dropItems();
  bool itemsMade() const { return itemsMade_; }
  std::vector<void*>& items() { return items_; }

  int32_t columns_;
  std::vector<int32_t> colWidths_;
  int32_t variableColumn_ = -1;
  int32_t horizScroll_;
  int32_t maxTextLength_ = 0;
  ContentsOwner* ownerList_ = nullptr;
  int32_t maxItems_ = 0;
  int32_t reference_ = kFirstRow;
  int32_t referenceCopy_ = 0;
  int32_t requiredRow_ = 0;

 private:
  std::vector<void*> items_;
  bool itemsMade_ = false;
};

class ContentsList : public BaseContentsList {
 public:
  // One width per column follows the first.
  ContentsList(int maxItems, int horizScroll, int columns, int variableColumn, int width, ...);
  // The widths as the argument list of a variadic caller.
  ContentsList(int maxItems, int horizScroll, int columns, int variableColumn, char* widths);
  ~ContentsList();

  void Init(int maxItems, int variableColumn, const int* widths);
  void RebuildItemList(int n);
  int GetIndexFirstSelected();
  void DisableUpdates();
  void EnableUpdates();
  int AddItem(void* item);
  void DeleteItem(int row);
  void DeleteItem(void* item);
  void Clear();

  void SetMaxItems(int n) override;
  void SetOwnerList(ContentsOwner* box) override;
  int GetCount() override;
  void UpdateList() override;
  void* QueryItem(int row, int* selected) override;
  void SelectItem(int row, int select) override;
  void DeSelectItem(void* item) override;
  int CharacterPress(char key) override;
  int GetNoSelected() override;
  void* GetFirstSelected() override;
  void* GetNextSelected(void* after) override;

 protected:
  // For a derived class's own variadic constructor, which gathers its
  // widths and calls Init.
  ContentsList(int horizScroll, int columns) : BaseContentsList(columns, horizScroll) {}

 private:
  int32_t updatesEnabled_ = 1;
  int32_t count_ = 0;
  std::vector<int32_t> selections_;
  int32_t position_ = 0;
};

// What both list boxes decide alike when a rows source gives new ranges
// (traced under the list box's operation `fn`):
//   take_first_required  a source that held no rows before (`previous`
//                        empty) and is referenced at an end requires that
//                        end of its known rows;
//   rebuild_needed       the rows held (`display`) cannot show the required
//                        row, or a full page after it, while the source
//                        holds other rows on that side: they are built
//                        again from the known rows.
void take_first_required(BaseContentsList& source, mrxcv::Range previous, mrxcv::Range known, const char* fn);
bool rebuild_needed(int32_t required, mrxcv::Range display, mrxcv::Range known, int displayable, const char* fn);
// And what they tell the source (the list box's clamping and rows aside):
//   move_source_to    the required row, and the reference (the first or
//                     last row marker at an end of `total`);
//   select_in_source  the user's selection of `item`; single selection
//                     (`multiple` 0) deselects `lastSelected` (-1: none)
//                     first; the held item of a known row is told too;
//                     `lastSelected` becomes `item`;
//   open_in_source    a double click on `item`: the held item's open,
//                     nothing outside the known range.
void move_source_to(BaseContentsList& source, int32_t item, mrxcv::Range total, const char* fn);
void select_in_source(BaseContentsList& source, int32_t item, int selected, int multiple, int32_t& lastSelected,
                      mrxcv::Range known, const char* fn);
void open_in_source(BaseContentsList& source, int32_t item, mrxcv::Range known);

// The column widths of a variadic rows-source constructor: `width` and the
// `columns - 1` ints that follow it in `more`.
std::vector<int> column_widths(int columns, int width, va_list more);

// Makes the display width of the line in `text` exactly `width` (cut at a
// character boundary, a double-width character that does not fit dropped
// whole, or padded with blanks) and then appends `next` when it is not
// null. `text` must hold the result.
void build_column_text(char* text, char* next, int width);
