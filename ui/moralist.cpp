// Choice tables bound to list controls, and the titled rows source (see
// moralist.h).
#include "ui/moralist.h"

#include <cstdarg>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "ui/mrxcvbas.h"
#include "ui/mrxcvmcl.h"

namespace {

constexpr unsigned kIdsUnknownOs = 3670;  // "UNK"

const choice_item kTargetOs[] = {
    {kIdsUnknownOs, 0, nullptr}, {0, 0, "Vantix"},   {0, 4, "DOS"},       {0, 3, "HP-UX"},   {0, 16, "IRIX"},
    {0, 8, "MAC"},               {0, 17, "KROM"},    {0, 10, "NETWARE"},  {0, 9, "NCR"},     {0, 2, "Orlane"},
    {0, 14, "NORVEX"},           {0, 12, "SCO"},     {0, 13, "SINIX"},    {0, 6, "SUNOS"},   {0, 7, "SOLARIS"},
    {0, 5, "WINDOWS"},           {0, 11, "WINDOWS_NT"}, {0, 18, "WIN95"},
};

}  // namespace

ChoiceListBox::ChoiceListBox(ListBox* list, MoraCombo* combo, const choice_item* table, short count,
                             short textLength)
    : list_(list), combo_(combo), table_(table), count_(count), textLength_(textLength) {
  constexpr const char* kFn = "ChoiceListBox constructor";
  UI_TRACE(kFn);
  for (int i = 0; i < count_; ++i) {
    const choice_item& c = table_[i];
    UI_TRC(3, kFn, "item num %d, ResID = %d, value = %ld", i, static_cast<int>(c.ids), static_cast<long>(c.value));
    const ResString fromTable(ResID(c.ids), static_cast<unsigned>(textLength_ > 0 ? textLength_ : 0));
    const char* text = c.text != nullptr ? c.text : fromTable.Addr();
    if (list_ != nullptr) list_->AddString(text, i);
    if (combo_ != nullptr) combo_->AddString(text, i);
  }
}

unsigned long ChoiceListBox::GetChoice() {
  UI_TRACE("ChoiceListBox::GetChoice");
  int index = -1;
  if (list_ != nullptr) index = list_->GetCurrentIndex();
  if (combo_ != nullptr) index = combo_->GetCurrentIndex();
  if (count_ <= 0) return 0;
  if (index < 0 || index >= count_) index = 0;
  return table_[index].value;
}

void ChoiceListBox::SetChoice(unsigned long value) {
  UI_TRACE("ChoiceListBox::SetChoice");
  int index = 0;
  while (index < count_ && table_[index].value != value) ++index;
  if (index == count_) index = 0;
  if (list_ != nullptr) list_->ChangeCurrentIndex(index);
  if (combo_ != nullptr) combo_->ChangeCurrentIndex(index);
}

void get_target_os_table(const choice_item** table, unsigned short* count) {
  *table = kTargetOs;
  *count = static_cast<unsigned short>(std::size(kTargetOs));
}

TitledContentsList::TitledContentsList(int maxItems, int horizScroll, int columns, int variableColumn, int width,
                                       ...)
    : ContentsList(horizScroll, columns) {
  UI_TRACE("TitledContentsList constructor");
  std::vector<int> widths{width};
  va_list more;
  va_start(more, width);
  for (int c = 1; c < columns; ++c) widths.push_back(va_arg(more, int));
  va_end(more);
  Init(maxItems, variableColumn, widths.data());
}

TitledContentsList::TitledContentsList(int maxItems, int horizScroll, int columns, int variableColumn, char* widths)
    : ContentsList(maxItems, horizScroll, columns, variableColumn, widths) {
  UI_TRACE("TitledContentsList constructor (2)");
}

TitledContentsList::~TitledContentsList() {
  UI_TRACE("TitledContentsList destructor");
  delete titleBar_;
}

void TitledContentsList::SetTitleBar(Window* parent, FixedText* title) {
  constexpr const char* kFn = "TitledContentsList::SetTitleBar";
  UI_TRACE(kFn);
  if (titleBar_ != nullptr) {
    UI_TRC(4, kFn, "Cannot change the title bar");
    return;
  }
  if (OwnerList() == nullptr) {
    UI_TRC(4, kFn, "No list yet!");
    return;
  }
  titleBar_ = new ColumnTitleBar(parent, title, OwnerList()->GetContainer(), columns_);
  titleBar_->SetVariableCol(variableColumn_);
  for (int c = 0; c < columns_; ++c)
    titleBar_->SetColumnWidth(c, static_cast<unsigned>(c == variableColumn_ ? variableWidth_ : ColWidth(c)));
}

void TitledContentsList::SetColumnTitle(int column, unsigned stringId) {
  UI_TRACE("TitledContentsList::SetColumnTitle");
  if (column < 0 || column >= columns_) {
    char what[CO_LOG_TEXT_MAX] = {};
    co_log2(tws, KVXGI018E, what, CO_MSG_LOG, nullptr, nullptr);
    co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, what);
    return;
  }
  if (titleBar_ != nullptr) titleBar_->SetColumnTitle(column, stringId);
}

void TitledContentsList::UpdateColumnWidth(int column, unsigned width) {
  constexpr const char* kFn = "TitledContentsList::UpdateColumnWidth";
  UI_TRACE(kFn);
  UI_TRC(3, kFn, "changing column %hd to width %hd", static_cast<short>(column), static_cast<short>(width));
  SetColWidth(column, static_cast<int>(width), column == variableColumn_);
  if (titleBar_ != nullptr) titleBar_->SetColumnWidth(column, width);
}

void TitledContentsList::SliderMove(int width) {
  constexpr const char* kFn = "TitledContentsList::SliderMove";
  UI_TRACE(kFn);
  UI_TRC(3, kFn, "New col width = %d", width);
  if (titleBar_ != nullptr) titleBar_->SetColumnWidth(variableColumn_, static_cast<unsigned>(width));
}

void TitledContentsList::HorizScroll(int position) {
  constexpr const char* kFn = "TitledContentsList::HorizScroll";
  UI_TRACE(kFn);
  UI_TRC(3, kFn, "position : %d", position);
}
