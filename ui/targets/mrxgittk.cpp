// The token and hardware-parameter editors (mrxgittk.h).
#include "ui/targets/mrxgittk.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kTargetsTitle = 3113, kOk = 4001, kEnter = 4437, kAdd = 4104, kRemove = 4055;
constexpr unsigned kTitleHardware = 3098;
constexpr FieldType kFieldTokenName = 6, kFieldHardwareName = 7;
constexpr int kListWidth = 420, kListHeight = 200, kFieldWidth = 200;
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

HELP_TABLE_ENTRY g_token_help[] = {{4251, 540}, {4252, 541}, {4253, 542}, {4104, 543},
                                   {4055, 544}, {4001, 75},  {2, 76},     {4008, 3097}};
HELP_TABLE_ENTRY g_token_view_help[] = {{4251, 540}, {4252, 541}, {4253, 545}, {4104, 543},
                                        {4055, 544}, {4001, 75},  {2, 76},     {4008, 546}};
HELP_TABLE_ENTRY g_hw_help[] = {{4407, 2863}, {4251, 560}, {4252, 561}, {4253, 562}, {4104, 563},
                                {4055, 564},  {4001, 75},  {2, 76},     {4008, 3098}};
HELP_TABLE_ENTRY g_hw_view_help[] = {{4407, 2863}, {4251, 560}, {4252, 561}, {4253, 565}, {4104, 563},
                                     {4055, 564},  {4001, 75},  {2, 76},     {4008, 566}};

constexpr BaseTokensWnd::Kind kTokens{sizeof(dc_parm), 11, 49, DB_MAX_TRG_PARMS, 3282, 3141, 3766, 3763, "tok_array"};
// A full hardware list says so in a message of its own.
constexpr BaseTokensWnd::Kind kHardware{sizeof(hw_parm), 80, 80, DB_MAX_HW_PARMS, 3518, 3765, 3767, 3165, "hwp_array"};

const char* value_of(const void* row, unsigned short size) {
  return static_cast<const char*>(row) + (size == sizeof(dc_parm) ? offsetof(dc_parm, value) : offsetof(hw_parm, value));
}

std::string text_of(TextControl& c, size_t most) {
  std::string text(most + 1, '\0');
  c.GetText(text.data(), static_cast<unsigned>(text.size()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string without_leading_blanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// ---- BaseTokensContents ----

BaseTokensContents::BaseTokensContents(BaseTokensWnd* owner, int maxItems, int horizScroll, int columns,
                                       int variableColumn, int nameWidth, int valueWidth)
    : TitledContentsList(maxItems, horizScroll, columns, variableColumn, nameWidth, valueWidth), owner_(owner) {}

BaseTokensContents::~BaseTokensContents() {
  if (!ownsRows_) return;
  for (int i = 0; i < GetCount(); ++i) co_free_int(tws, ItemAt(i), label_);
}

void BaseTokensContents::ColListBoxSel(void* row, int) { owner_->list_sel(row); }

uint16_t BaseTokensContents::array_to_list(const void* array, unsigned short count, unsigned short size,
                                           const char* label) {
  UI_TRACE("BaseTokensContents::array_to_list");
  ownsRows_ = true;
  label_ = label;
  for (unsigned short i = 0; i < count; ++i) {
    void* row = co_malloc(tws, size, 1, label);
    if (row == nullptr) return kTokNoMemory;
    std::memcpy(row, static_cast<const uint8_t*>(array) + size * i, size);
    AddItem(row);
  }
  return 0;
}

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

void BaseTokensContents::refresh_column_width(int column) {
  int width = 0;
  for (int i = 0; i < GetCount(); ++i) {
    char text[81] = {};
    QueryItemText(text, ItemAt(i), column);
    width = std::max(width, static_cast<int>(std::strlen(text)));
  }
  if (GetCount() == 0) width = static_cast<int>(std::strlen(ResString(ResID(3768), 80).Addr()));
  width += 2;
  if (width != ColWidth(column)) UpdateColumnWidth(column, static_cast<unsigned>(width));
}

void TokensContents::QueryItemText(char* text, void* row, int column) {
  const auto* p = static_cast<const dc_parm*>(row);
  std::strcpy(text, column == 0 ? p->name : column == 1 ? p->value : "???");
}

void HWParmsContents::QueryItemText(char* text, void* row, int column) {
  const auto* p = static_cast<const hw_parm*>(row);
  std::strcpy(text, column == 0 ? p->name : column == 1 ? p->value : "???");
}

// ---- BaseTokensWnd ----

BaseTokensWnd::BaseTokensWnd(Window* parent, unsigned dialog_id, unsigned title_id, unsigned reserved,
                             unsigned short help_entries, HELP_TABLE_ENTRY* help_table, DialogMode mode)
    : MoraDlg(parent, static_cast<unsigned short>(dialog_id), static_cast<unsigned short>(title_id),
              static_cast<unsigned short>(reserved), help_entries, help_table,
              mode == kDisplayMode ? kButtons | MoraDlg::kNoCancel : kButtons, 0),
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
  add_.Disable();
  remove_.Disable();
  if (mode_ == kDisplayMode) {
    name_.Hide();
    for (Control* c : std::initializer_list<Control*>{&value_, &add_, &remove_, &nameLabel_, &valueLabel_}) c->Hide();
    _setFocusControl(_okButton());
  } else {
    add_enter_buttons();
  }
}

BaseTokensWnd::~BaseTokensWnd() { UI_TRACE("BaseTokensWnd destructor"); }

void BaseTokensWnd::place_common(corbel::MultiCellCanvas* g, const int cells[6][4]) {
  const PlatformStyle none{};
  list_._setPositionAndStyle(g, cells[0][0], cells[0][1], cells[0][2], cells[0][3], ResID(4253), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  nameLabel_._setPositionAndStyle(g, cells[1][0], cells[1][1], cells[1][2], cells[1][3], 6368, none);
  valueLabel_._setPositionAndStyle(g, cells[2][0], cells[2][1], cells[2][2], cells[2][3], 6370, none);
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
  return !text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), 80).empty() &&
         !without_leading_blanks(text_of(value_, 80)).empty();
}

void BaseTokensWnd::EditChange(ControlEvt event) {
  UI_TRACE("BaseTokensWnd::EditChange");
  both_fields_filled() ? add_.Enable() : add_.Disable();
  Window::EditChange(event);
}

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
  value_.SetText(value_of(row, kind.size));
}

uint16_t BaseTokensWnd::query_list_action(void* record, const Kind& kind) {
  const char* name = static_cast<const char*>(record);
  for (int i = 0; i < contents_->GetCount(); ++i)
    if (std::strcmp(static_cast<const char*>(contents_->ItemAt(i)), name) == 0) {
      MoraErrorBox box(this, kTargetsTitle, kind.duplicate);
      return kTokRefused;
    }
  return contents_->GetCount() >= kind.max_rows ? kTokListFull : kTokAppend;
}

uint16_t BaseTokensWnd::add_item(void* record, const Kind& kind) {
  void* row = co_malloc(tws, kind.size, 1, kind.label);
  if (row == nullptr) {
    ErrConstruction(kTokNoMemory, kTargetsTitle, kind.no_memory);
    return kTokNoMemory;
  }
  std::memcpy(row, record, kind.size);
  const uint16_t action = query_list_action(row, kind);
  if (action != kTokAppend) {
    co_free_int(tws, row, kind.label);
    return action;
  }
  contents_->AddItem(row);
  if (kind.size == sizeof(hw_parm)) contents_->refresh_column_width(0);
  contents_->UpdateList();
  return 0;
}

void BaseTokensWnd::add(const Kind& kind) {
  UI_TRACE("BaseTokensWnd::add");
  std::vector<char> record(kind.size, 0);
  const std::string name = text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), kind.name_chars);
  const std::string value = without_leading_blanks(text_of(value_, kind.value_chars));
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), kind.name_chars));
  std::memcpy(record.data() + (value_of(record.data(), kind.size) - record.data()), value.data(),
              std::min<size_t>(value.size(), kind.value_chars));
  const uint16_t rc = add_item(record.data(), kind);
  if (rc == 0 || rc == kTokRefused) {
    static_cast<SingleLineEdit*>(name_.GetControl())->SetText("");
    value_.SetText("");
    name_.SetFocus();
  } else if (rc == kTokListFull) {
    MoraErrorBox box(this, kTargetsTitle, kind.full);
    list_.SetFocus();
  }
}

void BaseTokensWnd::remove_selected(const Kind& kind) {
  UI_TRACE("BaseTokensWnd::remove_selected");
  contents_->DisableUpdates();
  for (void* row = contents_->GetFirstSelected(); row != nullptr; row = contents_->GetFirstSelected()) {
    contents_->DeSelectItem(row);
    contents_->DeleteItem(row);
    co_free_int(tws, row, kind.label);
  }
  if (kind.size == sizeof(hw_parm)) contents_->refresh_column_width(0);
  contents_->EnableUpdates();
  remove_.Disable();
}

bool BaseTokensWnd::store(const Kind& kind, void* array, unsigned short* count) {
  if (const uint16_t rc = contents_->list_to_array(array, count, kind.size); rc != 0) {
    ErrConstruction(rc, kTargetsTitle, kind.no_list);
    return false;
  }
  return true;
}

// ---- TargetsTokensWnd ----

TargetsTokensWnd::TargetsTokensWnd(Window* parent, dc_parm* array, unsigned short* count, DialogMode mode,
                                   unsigned title_id, short* changed)
    : BaseTokensWnd(parent, mode == kDisplayMode ? 1046 : 304, title_id, 5001,
                    static_cast<unsigned short>(std::size(g_token_help)),
                    mode == kDisplayMode ? g_token_view_help : g_token_help, mode),
      rows_(this, DB_MAX_TRG_PARMS, 1, 2, -1, 13, 51),
      changed_(changed),
      array_(array),
      count_(count) {
  UI_TRACE("TargetsTokensWnd constructor");
  _build();
  contents_ = &rows_;
  list_.SetContents(&rows_);
  if (const uint16_t rc = rows_.array_to_list(array_, *count_, sizeof(dc_parm), kTokens.label); rc != 0) {
    ErrConstruction(rc, kTargetsTitle, kTokens.no_list);
    return;
  }
  static_cast<SingleLineEdit*>(name_.GetControl())->SetTextLimit(11);
  value_.SetTextLimit(49);
  rows_.EnableUpdates();
  list_.Show(0);
  rows_.SetTitleBar(this, &listTitle_);
  rows_.SetColumnTitle(0, 3760);
  rows_.SetColumnTitle(1, 3762);
}

TargetsTokensWnd::~TargetsTokensWnd() {
  UI_TRACE("TargetsTokensWnd destructor");
  contents_ = nullptr;
}

void TargetsTokensWnd::_build() {
  UI_TRACE("TargetsTokensWnd::_build");
  static const int cells[6][4] = {{2, 2, 2, 6}, {5, 2, 2, 1}, {5, 5, 2, 1}, {5, 3, 2, 1}, {5, 6, 2, 1}, {2, 9, 5, 9}};
  place_common(_clientCanvas, cells);
  corbel::Canvas* canvas = _sizeClient();
  migrate_common(canvas, _getOffset());
  _tidyUp();
  hide_enter_button();
}

void TargetsTokensWnd::list_sel(void* row) {
  show_row(row, kTokens);
  BaseTokensWnd::list_sel(row);
}

void TargetsTokensWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsTokensWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode && (id == kAdd || enter_adds(id))) return add(kTokens);
  if (mode_ != kDisplayMode && id == kRemove) return remove_selected(kTokens);
  if (mode_ != kDisplayMode && (id == kOk || id == kEnter)) {
    if (!store(kTokens, array_, count_)) return;
    *changed_ = 1;
  }
  MoraDlg::ButtonClick(event);
}

// ---- TargetsHWParmsWnd ----

TargetsHWParmsWnd::TargetsHWParmsWnd(Window* parent, hw_parm* array, unsigned short* count, target_hw* discovered,
                                     DialogMode mode)
    : BaseTokensWnd(parent, mode == kDisplayMode ? 1048 : mode == 0 ? 1068 : 1017, kTitleHardware, 5001,
                    static_cast<unsigned short>(std::size(g_hw_help)), mode == kDisplayMode ? g_hw_view_help : g_hw_help,
                    mode),
      additional_(this, 4542),
      rows_(this, DB_MAX_HW_PARMS, 1, 2, -1, 82, 82),
      array_(array),
      count_(count) {
  UI_TRACE("TargetsHWParmsWnd constructor");
  if (mode_ == 0) {
    _buildnew();
  } else {
    if (mode_ == kDisplayMode) add_enter_buttons();
    discoveredLabel_ = std::make_unique<FixedText>(this, 4541);
    discoveredTitle_ = std::make_unique<FixedText>(this, 5154);
    discovered_ = std::make_unique<MultiColumnListBox>(this, ResID(4407));
    _build();
    discoveredRows_ = std::make_unique<HWParmsContents>(this, DB_MAX_HW_PARMS, 1, 2, -1, 82, 82);
  }
  contents_ = &rows_;
  list_.SetContents(&rows_);
  if (const uint16_t rc = rows_.array_to_list(array_, *count_, sizeof(hw_parm), kHardware.label); rc != 0) {
    ErrConstruction(rc, kTargetsTitle, kHardware.no_list);
    return;
  }
  if (discovered_ != nullptr) {
    discovered_->SetContents(discoveredRows_.get());
    const unsigned short found = std::min<unsigned short>(discovered->num_hw, DB_MAX_HW_PARMS);
    for (unsigned short i = 0; i < found; ++i) discoveredRows_->borrow(&discovered->hw[i]);
    discoveredRows_->EnableUpdates();
    discovered_->Show(0);
    discoveredRows_->SetTitleBar(this, discoveredTitle_.get());
    discoveredRows_->SetColumnTitle(0, 3768);
    discoveredRows_->SetColumnTitle(1, 3769);
    discoveredRows_->refresh_column_width(0);
  }
  static_cast<SingleLineEdit*>(name_.GetControl())->SetTextLimit(80);
  value_.SetTextLimit(80);
  rows_.EnableUpdates();
  list_.Show(0);
  rows_.SetTitleBar(this, &listTitle_);
  rows_.SetColumnTitle(0, 3768);
  rows_.SetColumnTitle(1, 3769);
  rows_.refresh_column_width(0);
  _setFocusControl(_okButton());
}

TargetsHWParmsWnd::~TargetsHWParmsWnd() {
  UI_TRACE("TargetsHWParmsWnd destructor");
  discovered_.reset();
  discoveredRows_.reset();
  contents_ = nullptr;
}

void TargetsHWParmsWnd::_build() {
  UI_TRACE("TargetsHWParmsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  discoveredLabel_->_setPositionAndStyle(g, 2, 2, 2, 1, 4541, none);
  discovered_->_setPositionAndStyle(g, 2, 4, 8, 7, ResID(4407), none);
  discovered_->GetContainer()->_layer()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  additional_._setPositionAndStyle(g, 11, 2, 2, 1, 4542, none);
  static const int cells[6][4] = {{11, 4, 8, 7}, {2, 12, 2, 1}, {11, 12, 2, 1}, {2, 13, 2, 1}, {11, 13, 2, 1}, {14, 14, 14, 12}};
  place_common(g, cells);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  discoveredLabel_->_migrate(canvas, at);
  discovered_->_migrate(canvas, at);
  additional_._migrate(canvas, at);
  migrate_common(canvas, at);
  _tidyUp();
  hide_enter_button();
}

void TargetsHWParmsWnd::_buildnew() {
  UI_TRACE("TargetsHWParmsWnd::_buildnew");
  corbel::MultiCellCanvas* g = _clientCanvas;
  additional_._setPositionAndStyle(g, 2, 2, 2, 1, 4542, PlatformStyle{});
  static const int cells[6][4] = {{2, 4, 2, 7}, {5, 5, 2, 1}, {5, 8, 2, 1}, {5, 6, 2, 1}, {5, 9, 2, 1}, {2, 13, 5, 12}};
  place_common(g, cells);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  additional_._migrate(canvas, at);
  migrate_common(canvas, at);
  _tidyUp();
  hide_enter_button();
}

void TargetsHWParmsWnd::list_sel(void* row) {
  show_row(row, kHardware);
  BaseTokensWnd::list_sel(row);
}

void TargetsHWParmsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsHWParmsWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode && (id == kAdd || enter_adds(id))) return add(kHardware);
  if (mode_ != kDisplayMode && id == kRemove) return remove_selected(kHardware);
  if (mode_ != kDisplayMode && (id == kOk || id == kEnter) && !store(kHardware, array_, count_)) return;
  MoraDlg::ButtonClick(event);
}
