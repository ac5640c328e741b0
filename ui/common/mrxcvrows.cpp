// Rows sources and column text (mrxcvrows.h).
#include "ui/common/mrxcvrows.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

#include "mora/co/mbs.h"

using mrxcv::Range;

namespace {

// The three texts of the defaults that only a derived class can answer.
void base_called(const char* name) { ROWS_TRC(3, name, "Base virtual function called"); }
void base_called_b(const char* name) { ROWS_TRC(4, name, "Base virtual function called!"); }
void base_called_c(const char* name) { ROWS_TRC(4, name, "base virtual function called!"); }

// Screen columns of the character at `p`: 2 for a double-width one, 0 for
// a combining one; a character the run time cannot measure takes one.
int char_width(const char* p) {
  co_wchar wc = 0;
  co_mbtowc(rows_task(), &wc, p);
  const int w = ::wcwidth(wc);
  return w < 0 ? 1 : w;
}

}  // namespace

// ---- BaseContentsList ----

BaseContentsList::BaseContentsList(int columns, int horizScroll) : columns_(columns), horizScroll_(horizScroll) {
  ROWS_TRACE("BaseContentsList constructor");
  ROWS_TRC(3, "BaseContentsList constructor", "columns = %d, max_items = %d", columns, maxItems_);
  if (columns_ < 0) columns_ = 0;
  colWidths_.assign(static_cast<size_t>(columns_), 0);
}

BaseContentsList::~BaseContentsList() { ROWS_TRACE("BaseContentsList destructor"); }

void BaseContentsList::SetMaxItems(int n) {
  ROWS_TRACE("BaseContentsList::SetMaxItems");
  if (itemsMade_) {
    ROWS_TRC(4, "BaseContentsList::SetMaxItems", "Trying to set maximum items again!");
    return;
  }
  maxItems_ = n < 0 ? 0 : n;
  ROWS_TRC(3, "BaseContentsList::SetMaxItems", "Max items = %d", maxItems_);
  if (maxItems_ != 0) {
    items_.assign(static_cast<size_t>(maxItems_), nullptr);
    itemsMade_ = true;
  }
}

void BaseContentsList::dropItems() {
  items_.clear();
  itemsMade_ = false;
  maxItems_ = 0;
}

void* BaseContentsList::ItemAt(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < items_.size() ? items_[static_cast<size_t>(index)] : nullptr;
}

void BaseContentsList::HorizScroll(int) {
  ROWS_TRACE("BaseContentsList::HorizScroll");
  base_called("BaseContentsList::HorizScroll");
}

void BaseContentsList::SetOwnerList(ContentsOwner* box) {
  ROWS_TRACE("BaseContentsList::SetOwnerList");
  ownerList_ = box;
}

void BaseContentsList::Scrolling() { ROWS_TRACE("BaseContentsList::Scrolling"); }

void BaseContentsList::SetReference(int reference, Range) {
  ROWS_TRACE("BaseContentsList::SetReference");
  base_called("BaseContentsList::SetReference");
  reference_ = reference;
  referenceCopy_ = reference;
}

void BaseContentsList::SliderStart() { ROWS_TRACE("BaseContentsList::SliderStart"); }

void BaseContentsList::SliderMove(int) {
  ROWS_TRACE("BaseContentsList::SliderMove");
  base_called("BaseContentsList::SliderMove");
}

void BaseContentsList::SliderEnd() { ROWS_TRACE("BaseContentsList::SliderEnd"); }

int BaseContentsList::GetCount() {
  ROWS_TRACE("BaseContentsList::GetCount");
  base_called_b("BaseContentsList::GetCount");
  return ui_trc_.ret_int(0);
}

void BaseContentsList::UpdateList() {
  ROWS_TRACE("BaseContentsList::UpdateList");
  base_called_b("BaseContentsList::UpdateList");
}

void* BaseContentsList::QueryItem(int, int*) {
  ROWS_TRACE("BaseContentsList::QueryItem");
  base_called_b("BaseContentsList::QueryItem");
  return ui_trc_.ret_ptr<void>(nullptr);
}

void BaseContentsList::QueryItemText(TextOut&, void*, int) {
  ROWS_TRACE("BaseContentsList::QueryItemText");
  base_called_b("BaseContentsList::QueryItemText");
}

int BaseContentsList::QueryIconID(void*) {
  ROWS_TRACE("BaseContentsList::QueryIconID");
  base_called_b("BaseContentsList::QueryIconID");
  return ui_trc_.ret_int(0);
}

void BaseContentsList::SelectItem(int, int) {
  ROWS_TRACE("BaseContentsList::SelectItem");
  base_called("BaseContentsList::SelectItem");
}

void BaseContentsList::DeSelectItem(void*) {
  ROWS_TRACE("BaseContentsList::DeSelectItem");
  base_called("BaseContentsList::DeSelectItem");
}

int BaseContentsList::CharacterPress(char) {
  ROWS_TRACE("BaseContentsList::CharacterPress");
  base_called("BaseContentsList::CharacterPress");
  return ui_trc_.ret_int(0);
}

int BaseContentsList::GetNoSelected() {
  ROWS_TRACE("BaseContentsList::GetNoSelected");
  base_called_c("BaseContentsList::GetNoSelected");
  return ui_trc_.ret_int(0);
}

void* BaseContentsList::GetFirstSelected() {
  ROWS_TRACE("BaseContentsList::GetFirstSelected");
  base_called_c("BaseContentsList::GetFirstSelected");
  return ui_trc_.ret_ptr<void>(nullptr);
}

void* BaseContentsList::GetNextSelected(void*) {
  ROWS_TRACE("BaseContentsList::GetNextSelected");
  base_called_c("BaseContentsList::GetNextSelected");
  return ui_trc_.ret_ptr<void>(nullptr);
}

void BaseContentsList::ColListBoxSel(void*, int) {
  ROWS_TRACE("BaseContentsList::ColListBoxSel");
  base_called("BaseContentsList::ColListBoxSel");
}

void BaseContentsList::ColListBoxClk(void*) {
  ROWS_TRACE("BaseContentsList::ColListBoxClk");
  base_called("BaseContentsList::ColListBoxClk");
}

void BaseContentsList::ColListBoxClk2(void*, int) {
  ROWS_TRACE("BaseContentsList::ColListBoxClk2");
  base_called("BaseContentsList::ColListBoxClk2");
}

void BaseContentsList::SetColWidth(int column, int width, int variable) {
  constexpr const char* kName = "BaseContentsList::SetColWidths";
  ROWS_TRACE(kName);
  ROWS_TRC(3, kName, "col %d, width %d, variable %d", column, width, variable);
  if (column < 0 || column >= columns_) {
    ROWS_TRC(4, kName, "Bad column : %d (column = %d)", column, columns_);
    return;
  }
  colWidths_[static_cast<size_t>(column)] = width;
  if (variable != 0) {
    if (horizScroll_ == 0)
      variableColumn_ = column;
    else
      ROWS_TRC(4, kName, "Cannot have variable columns and be horizontally scrollable");
  }
  maxTextLength_ = 13;
  for (int32_t w : colWidths_) maxTextLength_ += w;
  ROWS_TRC(3, kName, "Column %d width = %d", column, width);
  ROWS_TRC(3, kName, "Col variable = %d", variableColumn_);
  ROWS_TRC(3, kName, "max characters = %d", maxTextLength_);
}

int BaseContentsList::ColWidth(int column) {
  ROWS_TRACE("BaseContentsList::ColWidth");
  if (column < 0 || column >= columns_) {
    ROWS_TRC(4, "BaseContentsList::ColWidth", "Bad column : %d (column = %d)", column, columns_);
    return ui_trc_.ret_int(0);
  }
  return ui_trc_.ret_int(colWidths_[static_cast<size_t>(column)]);
}

std::vector<int> column_widths(int columns, int width, va_list more) {
  std::vector<int> widths{width};
  for (int c = 1; c < columns; ++c) widths.push_back(va_arg(more, int));
  return widths;
}

// ---- ContentsList ----

ContentsList::ContentsList(int maxItems, int horizScroll, int columns, int variableColumn, int width, ...)
    : BaseContentsList(columns, horizScroll) {
  ROWS_TRACE("ContentsList constructor");
  va_list more;
  va_start(more, width);
  const std::vector<int> widths = column_widths(columns, width, more);
  va_end(more);
  Init(maxItems, variableColumn, widths.data());
}

// A variadic derived class gathers its widths into an array of int and
// hands its address here.
ContentsList::ContentsList(int maxItems, int horizScroll, int columns, int variableColumn, char* widths)
    : BaseContentsList(columns, horizScroll) {
  ROWS_TRACE("ContentsList constructor (2)");
  Init(maxItems, variableColumn, reinterpret_cast<const int*>(widths));
}

ContentsList::~ContentsList() {
  ROWS_TRACE("ContentsList destructor");
  if (ownerList_ != nullptr) ownerList_->SetContents(nullptr);
}

void ContentsList::Init(int maxItems, int variableColumn, const int* widths) {
  ROWS_TRACE("ContentsList::Init");
  updatesEnabled_ = 1;
  count_ = 0;
  selections_.clear();
  if (maxItems != 0) SetMaxItems(maxItems);
  for (int c = 0; c < columns_ && widths != nullptr; ++c) {
    ROWS_TRC(3, "ContentsList::Init", "col %d, width = %d", c, widths[c]);
    SetColWidth(c, widths[c], c == variableColumn ? 1 : 0);
  }
}

void ContentsList::SetMaxItems(int n) {
  ROWS_TRACE("ContentsList::SetMaxItems");
  const bool takes = !itemsMade();
  BaseContentsList::SetMaxItems(n);
  ROWS_TRC(3, "ContentsList::SetMaxItems", "max_items = %d", maxItems_);
  if (takes && maxItems_ != 0) {
    ROWS_TRC(3, "ContentsList::SetMaxItems", "allocating memory for selections");
    selections_.assign(static_cast<size_t>(maxItems_), 0);
  }
}

void ContentsList::RebuildItemList(int n) {
  ROWS_TRACE("ContentsList::RebuildItemList");
  ROWS_TRC(3, "ContentsList::RebuildItemList", "max_items = %d", maxItems_);
  ROWS_TRC(3, "ContentsList::RebuildItemList", "parm_max_items = %d", n);
  if (n == maxItems_) return;
  dropItems();
  selections_.clear();
  count_ = 0;
  SetMaxItems(n);
}

int ContentsList::GetIndexFirstSelected() {
  ROWS_TRACE("ContentsList::GetIndexFirstSelected");
  ROWS_TRC(3, "ContentsList::GetIndexFirstSelected", "max_items : %d", maxItems_);
  for (int32_t r = 0; r < count_; ++r)
    if (selections_[static_cast<size_t>(r)] != 0) return ui_trc_.ret_int(r);
  return ui_trc_.ret_int(-1);
}

void ContentsList::DisableUpdates() {
  ROWS_TRACE("ContentsList::DisbaleUpdates");
  updatesEnabled_ = 0;
}

void ContentsList::EnableUpdates() {
  ROWS_TRACE("ContentsList::EnableUpdates");
  updatesEnabled_ = 1;
  UpdateList();
}

int ContentsList::AddItem(void* item) {
  ROWS_TRACE("ContentsList::AddItem");
  if (count_ >= maxItems_) return ui_trc_.ret_int(-1);
  ROWS_TRC(3, "ContentsList::AddItem", "Storing item %d", count_);
  items()[static_cast<size_t>(count_)] = item;
  selections_[static_cast<size_t>(count_)] = 0;
  const int row = count_++;
  if (updatesEnabled_ != 0) UpdateList();
  ROWS_TRC(3, "ContentsList::AddItem", "Returning %d", row);
  return ui_trc_.ret_int(row);
}

void ContentsList::DeleteItem(int row) {
  ROWS_TRACE("ContentsList::DeleteItem");
  if (row < 0 || row >= count_) {
    ROWS_TRC(3, "ContentsList::DeleteItem", "item not in list : %d, count = %d", row, count_);
    return;
  }
  --count_;
  for (int32_t r = row; r < count_; ++r) {
    items()[static_cast<size_t>(r)] = items()[static_cast<size_t>(r) + 1];
    selections_[static_cast<size_t>(r)] = selections_[static_cast<size_t>(r) + 1];
  }
  items()[static_cast<size_t>(count_)] = nullptr;
  selections_[static_cast<size_t>(count_)] = 0;
  if (updatesEnabled_ != 0) UpdateList();
}

void ContentsList::DeleteItem(void* item) {
  ROWS_TRACE("ContentsList::DeleteItem");
  for (int32_t r = 0; r < count_; ++r)
    if (items()[static_cast<size_t>(r)] == item) return DeleteItem(r);
  ROWS_TRC(4, "ContentsList::DeleteItem", "Could not find item %p", item);
}

void ContentsList::Clear() {
  ROWS_TRACE("ContentsList::Clear");
  for (int32_t r = 0; r < count_; ++r) selections_[static_cast<size_t>(r)] = 0;
  count_ = 0;
  if (updatesEnabled_ != 0) UpdateList();
}

void ContentsList::UpdateList() {
  ROWS_TRACE("ContentsList::UpdateList");
  if (ownerList_ == nullptr) return;
  ROWS_TRC(3, "ContentsList::UpdateList", "About to update list, count = %d", count_);
  ownerList_->UpdateContents(Range(0, count_ - 1), Range(0, count_ - 1), 1);
  ownerList_->UpdateVertScroll();
}

void ContentsList::SetOwnerList(ContentsOwner* box) {
  ROWS_TRACE("ContentsList::SetOwnerList");
  ownerList_ = box;
  if (updatesEnabled_ != 0) UpdateList();
}

void* ContentsList::QueryItem(int row, int* selected) {
  ROWS_TRACE("ContentsList::QueryItem");
  if (row < 0 || row >= count_) {
    ROWS_TRC(4, "ContentsList::QueryItem", "item not in list : %d, count = %d", row, count_);
    return ui_trc_.ret_ptr<void>(nullptr);
  }
  if (selected != nullptr) {
    *selected = selections_[static_cast<size_t>(row)];
    ROWS_TRC(2, "ContentsList::QueryItem", "selected = %s", *selected != 0 ? "TRUE" : "FALSE");
  }
  void* item = items()[static_cast<size_t>(row)];
  ROWS_TRC(2, "ContentsList::QueryItem", "Returning %p", item);
  return ui_trc_.ret_ptr(item);
}

int ContentsList::GetCount() {
  ROWS_TRACE("ContentsList::GetCount");
  return ui_trc_.ret_int(count_);
}

int ContentsList::GetNoSelected() {
  ROWS_TRACE("ContentsList::GetNoSelected");
  int n = 0;
  for (int32_t r = 0; r < count_; ++r) n += selections_[static_cast<size_t>(r)] != 0 ? 1 : 0;
  ROWS_TRC(3, "ContentsList::GetNoSelected", "returning : %d", n);
  return ui_trc_.ret_int(n);
}

void* ContentsList::GetFirstSelected() {
  ROWS_TRACE("ContentsList::GetFirstSelected");
  ROWS_TRC(3, "ContentsList::GetFirstSelected", "max_items : %d", maxItems_);
  position_ = 0;
  while (position_ < count_ && selections_[static_cast<size_t>(position_)] == 0) ++position_;
  ROWS_TRC(3, "ContentsList::GetFirstSelected", "Index = %d", position_);
  void* item = position_ < count_ ? QueryItem(position_, nullptr) : nullptr;
  ROWS_TRC(3, "ContentsList::GetFirstSelected", "returning : %p", item);
  return ui_trc_.ret_ptr(item);
}

void* ContentsList::GetNextSelected(void* after) {
  ROWS_TRACE("ContentsList::GetNextSelected");
  if (after != nullptr) {
    position_ = 0;
    while (position_ < count_ && QueryItem(position_, nullptr) != after) ++position_;
  }
  do ++position_;
  while (position_ < count_ && selections_[static_cast<size_t>(position_)] == 0);
  ROWS_TRC(3, "ContentsList::GetNextSelected", "Index = %d", position_);
  void* item = position_ < count_ ? QueryItem(position_, nullptr) : nullptr;
  ROWS_TRC(3, "ContentsList::GetNextSelected", "returning : %p", item);
  return ui_trc_.ret_ptr(item);
}

void ContentsList::SelectItem(int row, int select) {
  ROWS_TRACE("ContentsList::SelectItem");
  ROWS_TRC(3, "ContentsList::SelectItem", "item %d select = %d", row, select);
  // The list box passes rows of the list only; another row changes nothing.
  if (row < 0 || row >= count_) return;
  selections_[static_cast<size_t>(row)] = select;
  const int first = GetIndexFirstSelected();
  ROWS_TRC(3, "ContentsList::SelectItem", "Index of first selected = %d", first);
  if (ownerList_ != nullptr) ownerList_->SetFirstSelected(first >= 0 ? first : 0);
}

void ContentsList::DeSelectItem(void* item) {
  ROWS_TRACE("ContentsList::DeSelectItem");
  for (int32_t r = 0; r < count_; ++r) {
    if (selections_[static_cast<size_t>(r)] == 0 || items()[static_cast<size_t>(r)] != item) continue;
    ROWS_TRC(3, "ContentsList::DeSelectItem", "Found item at %d", r);
    selections_[static_cast<size_t>(r)] = 0;
    if (ownerList_ != nullptr && ownerList_->MultipleSelection() != 0) ownerList_->UpdateSelected(r, 0);
  }
}

int ContentsList::CharacterPress(char key) {
  constexpr const char* kName = "ContentsList::CharacterPress";
  ROWS_TRACE(kName);
  const auto letter = static_cast<unsigned char>(key);
  if (std::isalpha(letter) == 0 || ownerList_ == nullptr) return ui_trc_.ret_int(0);
  const int wanted = std::toupper(letter);
  ROWS_TRC(3, kName, "Key : %c", wanted);
  const bool multiple = ownerList_->MultipleSelection() != 0;
  int current = 0;
  void* item = nullptr;
  if (multiple) {
    current = ownerList_->CurrentTop();
    item = ItemAt(current);
  } else {
    item = GetFirstSelected();
    current = item != nullptr ? position_ : 0;
    if (item == nullptr) item = ItemAt(0);
  }
  ROWS_TRC(3, kName, "current_index = %d", current);
  if (item == nullptr || count_ == 0) {
    ROWS_TRC(3, kName, "No items");
    return ui_trc_.ret_int(0);
  }
  std::string text(static_cast<size_t>(maxTextLength_ > 0 ? maxTextLength_ : 1), '\0');
  auto first_letter = [&](void* of) {
    TextOut out(text.data(), text.size());
    QueryItemText(out, of, 0);
    return std::toupper(static_cast<unsigned char>(text[0]));
  };
  const int currentLetter = first_letter(item);
  ROWS_TRC(3, kName, "current item : '%s'", text.c_str());
  int row = currentLetter == wanted ? current + 1 : 0;
  for (int tries = 0; tries < count_; ++tries, ++row) {
    if (row >= count_) row = 0;
    void* candidate = QueryItem(row, nullptr);
    if (candidate == nullptr) {
      ROWS_TRC(4, kName, "bad return from QueryItem");
      break;
    }
    if (first_letter(candidate) != wanted) continue;
    ROWS_TRC(3, kName, "found item : %d : '%s'", row, text.c_str());
    if (multiple) {
      ownerList_->MoveTo(row);
    } else {
      ownerList_->UpdateSelected(row, 1);
      const Range visible = ownerList_->VisibleRange();
      if (row < visible.Min() || row > visible.Max()) ownerList_->MoveTo(row);
    }
    break;
  }
  return ui_trc_.ret_int(0);
}

// ---- build_column_text ----

void take_first_required(BaseContentsList& source, Range previous, Range known, const char* fn) {
  if (previous.Max() >= previous.Min()) return;
  ROWS_TRC(3, fn, "No previous items");
  if (source.Reference() == kFirstRow) {
    source.SetRequiredRow(known.Min());
    ROWS_TRC(3, fn, "required = first");
  } else if (source.Reference() == kLastRow) {
    source.SetRequiredRow(known.Max());
    ROWS_TRC(3, fn, "required = last");
  }
}

bool rebuild_needed(int32_t required, Range display, Range known, int displayable, const char* fn) {
  const int32_t lastPageStart = display.Max() - displayable + 1;
  if (required < display.Min() && known.Min() != display.Min()) {
    ROWS_TRC(3, fn, "Item required is before display and we have earlier items");
    return true;
  }
  if (required > lastPageStart &&
      (known.Max() != display.Max() || (display.Min() > lastPageStart && known.Min() != display.Min()))) {
    ROWS_TRC(3, fn, "not enough items after required item");
    return true;
  }
  return false;
}

void move_source_to(BaseContentsList& source, int32_t item, Range total, const char* fn) {
  source.SetRequiredRow(item);
  ROWS_TRC(3, fn, "required item %d", item);
  const int32_t reference = item == total.Min() ? kFirstRow : item == total.Max() ? kLastRow : item;
  source.SetReference(reference, total);
}

void select_in_source(BaseContentsList& source, int32_t item, int selected, int multiple, int32_t& lastSelected,
                      Range known, const char* fn) {
  if (multiple == 0 && lastSelected != -1) {
    ROWS_TRC(3, fn, "deselecting %d", lastSelected);
    source.SelectItem(lastSelected, 0);
  }
  lastSelected = item;
  source.SelectItem(item, selected);
  ROWS_TRC(3, fn, "known range = %d->%d", known.Min(), known.Max());
  ROWS_TRC(3, fn, "item index = %d", item - known.Min());
  // An item without a held row is only marked in the source.
  if (item >= known.Min() && item <= known.Max()) source.ColListBoxSel(source.ItemAt(item - known.Min()), selected);
}

void open_in_source(BaseContentsList& source, int32_t item, Range known) {
  if (item >= known.Min() && item <= known.Max()) source.ColListBoxClk(source.ItemAt(item - known.Min()));
}

void build_column_text(char* text, char* next, int width) {
  ROWS_TRACE("build_column_text");
  // Display columns, not characters: a double-width character takes two.
  int shown = 0;
  char* end = text;
  while (*end != '\0') {
    const int w = char_width(end);
    if (shown + w > width) {
      *end = '\0';
      break;
    }
    shown += w;
    end = co_next_char(rows_task(), end);
  }
  while (shown < width) {
    *end++ = ' ';
    ++shown;
  }
  *end = '\0';
  if (next != nullptr) std::strcat(text, next);
}
