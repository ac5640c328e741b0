// Choice tables bound to list controls, and the titled rows source (see
// moralist.h).
#include "ui/common/moralist.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/mrxcvmcl.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kIdsUnknownOs = 3670;  // "UNK"

const choice_item kTargetOs[] = {
    {kIdsUnknownOs, 0, nullptr}, {0, 0, "Vantix"},   {0, 4, "DOS"},       {0, 3, "HP-UX"},   {0, 16, "IRIX"},
    {0, 8, "MAC"},               {0, 17, "KROM"},    {0, 10, "NETWARE"},  {0, 9, "NCR"},     {0, 2, "Orlane"},
    {0, 14, "NORVEX"},           {0, 12, "SCO"},     {0, 13, "SINIX"},    {0, 6, "SUNOS"},   {0, 7, "SOLARIS"},
    {0, 5, "WINDOWS"},           {0, 11, "WINDOWS_NT"}, {0, 18, "WIN95"},
};


// The start-up's type texts, by their place in the work area.
enum TypeText : uint8_t {
  kThisPull, kThisPush, kThisManager, kThisFocal, kServerPull, kServerPush, kServerManager, kServerFocal,
  kClientPull, kClientPush, kUi, kSinglePull, kSinglePush, kSingleManager, kSingleFocal, kMobilePull,
  kMobilePush, kGroupPull, kGroupPush, kGroupManager, kNone
};
constexpr uint16_t kPush = 0x02, kPull = 0x01, kManager = 0x04, kFocal = 0x08, kDynamic = 0x40, kGroup = 0x40;

// A kind's texts by mode bit, in the order in which a later bit overrides.
struct ModeTexts {
  TypeText push, pull, manager, focal;
};

TypeText by_mode(const ModeTexts& t, uint16_t mode) {
  TypeText chosen = kNone;
  for (const auto& [bit, text] : {std::pair{kPush, t.push}, std::pair{kPull, t.pull}, std::pair{kManager, t.manager},
                                  std::pair{kFocal, t.focal}})
    if ((mode & bit) != 0 && text != kNone) chosen = text;
  return chosen;
}

bool is_own_server(const char* name) {
  const std::string_view own = co::bytes::field_get(reinterpret_cast<const char*>(tws->start_api_data) + RB_ON_SERVER, 64);
  return own == co::bytes::field_get(name, 64);
}

TypeText target_text(const TRG_GRP_INFO& row) {
  switch (row.type & 0x1F) {
    case 8:
      return is_own_server(row.name) ? by_mode({kThisPush, kThisPull, kThisManager, kThisFocal}, row.mode)
                                     : by_mode({kServerPush, kServerPull, kServerManager, kServerFocal}, row.mode);
    case 2: return by_mode({kClientPush, kClientPull, kNone, kNone}, row.mode);
    case 18: return by_mode({kMobilePush, kMobilePull, kNone, kNone}, row.mode);
    case 1: return kUi;
    case 4: return by_mode({kSinglePush, kSinglePull, kSingleManager, kSingleFocal}, row.mode);
    default: return kNone;
  }
}

}  // namespace

char* target_type_string(TRG_GRP_INFO* row) {
  constexpr const char* kFn = "target_type_string";
  static char composed[4 * TWS_TYPE_LEN + 8];
  char* result = nullptr;
  if ((row->type & kGroup) != 0) {
    if ((row->mode & kDynamic) != 0) {
      result = tws->group_types[1];
    } else {
      std::string text = std::string(co::bytes::field_get(tws->group_types[0], TWS_TYPE_LEN)) + "  (";
      for (const auto& [bit, which] : {std::pair{kPush, kGroupPush}, std::pair{kPull, kGroupPull},
                                       std::pair{kManager, kGroupManager}})
        if ((row->mode & bit) != 0) text += std::string(co::bytes::field_get(tws->target_types[which], TWS_TYPE_LEN));
      text += ")";
      std::snprintf(composed, sizeof composed, "%s", text.c_str());
      result = composed;
    }
  } else if (const TypeText t = target_text(*row); t != kNone) {
    result = tws->target_types[t];
  }
  if (result != nullptr && result == composed) {
    // "manager )" ends in ")" right after its word.
    if (char* close = std::strrchr(composed, ')'); close != nullptr && close > composed && close[-1] == ' ')
      std::memmove(close - 1, close, std::strlen(close) + 1);
  }
  UI_TRC(3, kFn, "return data = %s", result != nullptr ? result : "(null)");
  return result;
}

bool target_row_cell(TextOut& out, TRG_GRP_INFO* row, int column) {
  out.clear();
  if (column == 0) out.put(co::bytes::field_get(row->name));
  if (column == 1)
    if (const char* type = target_type_string(row)) out.put(type);
  if (column == 2) out.put(co::bytes::field_get(row->description));
  return column >= 0 && column <= 2;
}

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
  va_list more;
  va_start(more, width);
  const std::vector<int> widths = column_widths(columns, width, more);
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
  // Its title bar stands over this framework's list box only.
  auto* box = dynamic_cast<BaseColumnListBox*>(OwnerList());
  if (box == nullptr) {
    UI_TRC(4, kFn, "No list yet!");
    return;
  }
  titleBar_ = new ColumnTitleBar(parent, title, box->GetContainer(), columns_);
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
