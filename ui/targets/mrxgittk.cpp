// The token and hardware-parameter editors (mrxgittk.h).
#include "mora/co/bytes.h"
#include "ui/targets/mrxgittk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "platform/corbel/control.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kTtkTargetsTitle = 3113, kTtkOk = 4001, kEnter = 4437, kTtkAdd = 4104, kTtkRemove = 4055;
constexpr unsigned kTitleHardware = 3098;
constexpr int kTtkListWidth = 420, kTtkListHeight = 200;

HELP_TABLE_ENTRY g_token_help[] = {{4251, 540}, {4252, 541}, {4253, 542}, {4104, 543},
                                   {4055, 544}, {4001, 75},  {2, 76},     {4008, 3097}};
HELP_TABLE_ENTRY g_token_view_help[] = {{4251, 540}, {4252, 541}, {4253, 545}, {4104, 543},
                                        {4055, 544}, {4001, 75},  {2, 76},     {4008, 546}};
HELP_TABLE_ENTRY g_hw_help[] = {{4407, 2863}, {4251, 560}, {4252, 561}, {4253, 562}, {4104, 563},
                                {4055, 564},  {4001, 75},  {2, 76},     {4008, 3098}};
HELP_TABLE_ENTRY g_hw_view_help[] = {{4407, 2863}, {4251, 560}, {4252, 561}, {4253, 565}, {4104, 563},
                                     {4055, 564},  {4001, 75},  {2, 76},     {4008, 566}};

constexpr BaseTokensWnd::Kind kTokens{sizeof(dc_parm), 11, 49, DB_MAX_TRG_PARMS, 3282, 3141, 3766, 3763, "tok_array",
                                     offsetof(dc_parm, value)};
// A full hardware list says so in a message of its own.
constexpr BaseTokensWnd::Kind kHardware{sizeof(hw_parm), 80, 80, DB_MAX_HW_PARMS, 3518, 3765, 3767, 3165, "hwp_array",
                                       offsetof(hw_parm, value), true};

}  // namespace

void TokensContents::QueryItemText(TextOut& out, void* row, int column) {
  const auto* p = static_cast<const dc_parm*>(row);
  out.put(column == 0 ? co::bytes::field_get(p->name) : column == 1 ? co::bytes::field_get(p->value) : "???");
}

void HWParmsContents::QueryItemText(TextOut& out, void* row, int column) {
  const auto* p = static_cast<const hw_parm*>(row);
  out.put(column == 0 ? co::bytes::field_get(p->name) : column == 1 ? co::bytes::field_get(p->value) : "???");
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
    ErrConstruction(rc, kTtkTargetsTitle, kTokens.no_list);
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
  if (mode_ != kDisplayMode && (id == kTtkAdd || enter_adds(id))) return add(kTokens);
  if (mode_ != kDisplayMode && id == kTtkRemove) return remove_selected(kTokens);
  if (mode_ != kDisplayMode && (id == kTtkOk || id == kEnter)) {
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
    ErrConstruction(rc, kTtkTargetsTitle, kHardware.no_list);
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
  discovered_->GetContainer()->_layer()->setMinimumSize(corbel::Size{kTtkListWidth, kTtkListHeight});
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
  if (mode_ != kDisplayMode && (id == kTtkAdd || enter_adds(id))) return add(kHardware);
  if (mode_ != kDisplayMode && id == kTtkRemove) return remove_selected(kHardware);
  if (mode_ != kDisplayMode && (id == kTtkOk || id == kEnter) && !store(kHardware, array_, count_)) return;
  MoraDlg::ButtonClick(event);
}
