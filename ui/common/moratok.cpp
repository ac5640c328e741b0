// The name/value list dialogs' base (moratok.h).
#include "ui/common/moratok.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kEnter = 4437, kAdd = 4104, kRemove = 4055;
constexpr unsigned kTitleHardware = 3098;
constexpr FieldType kFieldTokenName = 6, kFieldHardwareName = 7;
constexpr int kTokListWidth = 420, kTokListHeight = 200, kFieldWidth = 200;
constexpr unsigned short kTokButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
constexpr uint8_t kYes = 6;

// Strips spaces only, neither tabs nor trailing blanks: "  ab " gives "ab ". A text of nothing but
// spaces gives the empty string, so such a value counts as not filled in.
std::string without_leading_blanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// ---- BaseTokensContents ----

BaseTokensContents::BaseTokensContents(BaseTokensWnd* owner, int maxItems, int horizScroll, int columns,
                                       int variableColumn, int nameWidth, int valueWidth, int thirdWidth)
    : TitledContentsList(maxItems, horizScroll, columns, variableColumn, nameWidth, valueWidth, thirdWidth),
      owner_(owner) {}

// Frees the rows only once array_to_list has run, even if it loaded an empty array. From then on
// the rows that add_item appends belong to the list too. Borrowed records must not be mixed into
// such a list, since the loop frees every row alike.
BaseTokensContents::~BaseTokensContents() {
  if (!ownsRows_) return;
  for (int i = 0; i < GetCount(); ++i) co_free_int(tws, ItemAt(i), label_);
}

void BaseTokensContents::ColListBoxSel(void* row, int) { owner_->list_sel(row); }

uint16_t BaseTokensContents::array_to_list(const void* array, unsigned short count, unsigned short size,
                                           const char* label) {
  UI_TRACE("BaseTokensContents::array_to_list");
  // Set before the first copy, so that the rows loaded before a failed allocation are still freed
  // with the list.
  ownsRows_ = true;
  // The pointer is kept, not the text. The destructor passes it on when it frees the rows, so the
  // string must outlive the list.
  label_ = label;
  for (unsigned short i = 0; i < count; ++i) {
    void* row = co_malloc(tws, size, 1, label);
    if (row == nullptr) return kTokNoMemory;
    std::memcpy(row, static_cast<const uint8_t*>(array) + size * i, size);
    AddItem(row);
  }
  return 0;
}

// `array` must have room for GetCount() records of `size` bytes. Records are written one by one
// and `count` last, so after a failure the array may be partly overwritten while `count` keeps its
// former value.
uint16_t BaseTokensContents::list_to_array(void* array, unsigned short* count, unsigned short size) {
  UI_TRACE("BaseTokensContents::list_to_array");
  const int rows = GetCount();
  for (int i = 0; i < rows; ++i) {
    const void* row = ItemAt(i);
    if (row == nullptr) return kTokNoMemory;
    std::memcpy(static_cast<uint8_t*>(array) + size * i, row, size);
  }
  *count = static_cast<unsigned short>(rows);
  return 0;
}

// Measures the text that QueryItemText renders, not the raw record. An empty list takes the length
// of string 3768 instead. Two characters are added, so a longest text of 12 gives a width of 14.
void BaseTokensContents::refresh_column_width(int column) {
  int width = 0;
  for (int i = 0; i < GetCount(); ++i) {
    char text[81] = {};
    TextOut out(text);
    QueryItemText(out, ItemAt(i), column);
    width = std::max(width, static_cast<int>(std::strlen(text)));
  }
  if (GetCount() == 0) width = static_cast<int>(std::strlen(ResString(ResID(3768), 80).Addr()));
  width += 2;
  if (width != ColWidth(column)) UpdateColumnWidth(column, static_cast<unsigned>(width));
}

// ---- BaseTokensWnd ----

BaseTokensWnd::BaseTokensWnd(Window* parent, unsigned dialog_id, unsigned title_id, unsigned reserved,
                             unsigned short help_entries, HELP_TABLE_ENTRY* help_table, DialogMode mode)
    : MoraDlg(parent, static_cast<unsigned short>(dialog_id), static_cast<unsigned short>(title_id),
              static_cast<unsigned short>(reserved), help_entries, help_table,
              mode == kDisplayMode ? kTokButtons | MoraDlg::kNoCancel : kTokButtons, 0),
      mode_(mode),
      name_(this, 4251, title_id == kTitleHardware ? kFieldHardwareName : kFieldTokenName, nullptr, 1),
      value_(this, 4252),
      list_(this, ResID(4253)),
      listTitle_(this, 4430),
      nameLabel_(this, 4022),
      valueLabel_(this, 4023),
      add_(this, kAdd),
      remove_(this, kRemove) {
  UI_TRACE("BaseTokensWnd constructor");
  // Nothing is typed or selected yet. EditChange enables Add once both fields hold text, and
  // list_sel enables Remove once a row is selected.
  add_.Disable();
  remove_.Disable();
  // Display mode leaves no field to type in, so the focus goes to OK and no Enter button is made.
  if (mode_ == kDisplayMode) {
    name_.Hide();
    for (Control* c : std::initializer_list<Control*>{&value_, &add_, &remove_, &nameLabel_, &valueLabel_}) c->Hide();
    _setFocusControl(_okButton());
  } else {
    add_enter_buttons();
  }
}

BaseTokensWnd::~BaseTokensWnd() { UI_TRACE("BaseTokensWnd destructor"); }

// The first five entries of `cells` give a control's position and then its extent. The sixth gives
// two positions, Remove's in its first pair and Add's in its second, both with an extent of 1 by
// 1.
void BaseTokensWnd::place_common(corbel::MultiCellCanvas* g, const int cells[6][4], unsigned name_text,
                                 unsigned value_text) {
  const PlatformStyle none{};
  list_._setPositionAndStyle(g, cells[0][0], cells[0][1], cells[0][2], cells[0][3], ResID(4253), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{kTokListWidth, kTokListHeight});
  nameLabel_._setPositionAndStyle(g, cells[1][0], cells[1][1], cells[1][2], cells[1][3], name_text, none);
  valueLabel_._setPositionAndStyle(g, cells[2][0], cells[2][1], cells[2][2], cells[2][3], value_text, none);
  name_._setPositionAndStyle(g, cells[3][0], cells[3][1], cells[3][2], cells[3][3], 4251, none);
  name_.GetControl()->_platform()->setMinimumSize(corbel::Size{kFieldWidth, 0});
  value_._setPositionAndStyle(g, cells[4][0], cells[4][1], cells[4][2], cells[4][3], 4252, none);
  value_._platform()->setMinimumSize(corbel::Size{kFieldWidth, 0});
  remove_._setPositionAndStyle(g, cells[5][0], cells[5][1], 1, 1, kRemove, none);
  add_._setPositionAndStyle(g, cells[5][2], cells[5][3], 1, 1, kAdd, none);
}

void BaseTokensWnd::migrate_common(corbel::Canvas* canvas, Point at) {
  list_._migrate(canvas, at);
  for (FixedText* t : {&nameLabel_, &valueLabel_}) t->_migrate(canvas, at);
  name_._migrate(canvas, at);
  value_._migrate(canvas, at);
  for (PushButton* b : {&remove_, &add_}) b->_migrate(canvas, at, 1);
}

void BaseTokensWnd::add_enter_buttons() {
  add_enter_button({name_.GetControl(), &value_});
  list_.GetContainer()->_setEnterButton(_okButton());
}

bool BaseTokensWnd::enter_adds(unsigned id) { return id == kEnter && both_fields_filled(); }

bool BaseTokensWnd::both_fields_filled() {
  return !gi_text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), 80).empty() &&
         !without_leading_blanks(gi_text_of(value_, 80)).empty();
}

void BaseTokensWnd::EditChange(ControlEvt event) {
  UI_TRACE("BaseTokensWnd::EditChange");
  both_fields_filled() ? add_.Enable() : add_.Disable();
  Window::EditChange(event);
}

// `contents_` is null until a derived editor sets it, which counts as no selection. Two or more
// selected rows empty the fields, because they can show only one record; for a single row,
// show_row fills them.
void BaseTokensWnd::list_sel(void*) {
  const int selected = contents_ != nullptr ? contents_->GetNoSelected() : 0;
  selected == 0 ? remove_.Disable() : remove_.Enable();
  if (selected < 2) return;
  static_cast<SingleLineEdit*>(name_.GetControl())->SetText("");
  value_.SetText("");
}

void BaseTokensWnd::show_row(void* row, const Kind& kind) {
  if (contents_ == nullptr || contents_->GetNoSelected() != 1 || row == nullptr) return;
  static_cast<SingleLineEdit*>(name_.GetControl())->SetText(static_cast<const char*>(row));
  value_.SetText(static_cast<const char*>(row) + kind.value_offset);
}

bool BaseTokensWnd::same_entry(const void* row, const void* record) {
  return std::strcmp(static_cast<const char*>(row), static_cast<const char*>(record)) == 0;
}

// Duplicates are looked for before the limit is tested, so a listed name in a full list is
// reported as a duplicate. One Yes ends the search: a name already listed twice is asked about
// once, and the limit still applies afterwards.
uint16_t BaseTokensWnd::query_list_action(void* record, const Kind& kind) {
  for (int i = 0; i < contents_->GetCount(); ++i) {
    if (!same_entry(contents_->ItemAt(i), record)) continue;
    if (!kind.asks_duplicate) {
      MoraErrorBox box(this, kind.box_title, kind.duplicate);
      return kTokRefused;
    }
    if (MoraQuestionBox(this, kind.box_title, kind.duplicate).Reply() != kYes) return kTokRefused;
    break;
  }
  // With max_rows 10, a record is accepted while 9 rows are listed and gives kTokListFull at 10.
  return contents_->GetCount() >= kind.max_rows ? kTokListFull : kTokAppend;
}

// The list stores the pointer it is given, so the record is first copied into task memory. The
// copy belongs to the list only after AddItem; until then every way out has to free it.
uint16_t BaseTokensWnd::add_item(void* record, const Kind& kind) {
  void* row = co_malloc(tws, kind.size, 1, kind.label);
  if (row == nullptr) {
    ErrConstruction(kTokNoMemory, kind.box_title, kind.no_memory);
    return kTokNoMemory;
  }
  std::memcpy(row, record, kind.size);
  const uint16_t action = query_list_action(row, kind);
  if (action != kTokAppend) {
    co_free_int(tws, row, kind.label);
    return action;
  }
  contents_->AddItem(row);
  if (kind.widens_names) contents_->refresh_column_width(0);
  contents_->UpdateList();
  return 0;
}

void BaseTokensWnd::add(const Kind& kind) {
  UI_TRACE("BaseTokensWnd::add");
  // The texts are copied in without a terminator, so the zero fill has to supply it.
  // complete_record runs first, so that the typed name and value win over anything it puts in
  // their place.
  std::vector<char> record(kind.size, 0);
  complete_record(record.data());
  const int count_before = contents_ != nullptr ? contents_->GetCount() : 0;
  const std::string name = gi_text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), kind.name_chars);
  const std::string value = without_leading_blanks(gi_text_of(value_, kind.value_chars));
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), kind.name_chars));
  std::memcpy(record.data() + kind.value_offset, value.data(),
              std::min<size_t>(value.size(), kind.value_chars));
  const uint16_t rc = add_item(record.data(), kind);
  // kTokRefused is 0, the same as success, so only the growth of the list tells an added record
  // from a refused one. With refusal_keeps_fields a refused record leaves the fields as typed;
  // without it they are emptied in both cases.
  const bool added = contents_ != nullptr && contents_->GetCount() > count_before;
  if (rc == 0 && (added || !kind.refusal_keeps_fields)) {
    static_cast<SingleLineEdit*>(name_.GetControl())->SetText("");
    value_.SetText("");
    name_.SetFocus();
  } else if (rc == kTokListFull) {
    MoraErrorBox box(this, kind.box_title, kind.full);
    list_.SetFocus();
  }
}

void BaseTokensWnd::remove_selected(const Kind& kind) {
  UI_TRACE("BaseTokensWnd::remove_selected");
  contents_->DisableUpdates();
  // Asks for the first selected row again on each pass, because the row just handled has left the
  // list. The memory is freed last, as both list calls still take the row's pointer.
  for (void* row = contents_->GetFirstSelected(); row != nullptr; row = contents_->GetFirstSelected()) {
    contents_->DeSelectItem(row);
    contents_->DeleteItem(row);
    co_free_int(tws, row, kind.label);
  }
  if (kind.widens_names) contents_->refresh_column_width(0);
  contents_->EnableUpdates();
  remove_.Disable();
}

bool BaseTokensWnd::store(const Kind& kind, void* array, unsigned short* count) {
  if (const uint16_t rc = contents_->list_to_array(array, count, kind.size); rc != 0) {
    ErrConstruction(rc, kind.box_title, kind.no_list);
    return false;
  }
  return true;
}
