// The hardware prerequisites dialog (see the header).
#include "ui/changefile_prep/mrxgiphw.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kPhwOk = 4001, kPhwEnter = 4437, kPhwAdd = 4104, kPhwRemove = 4055, kCatalogTitle = 3115;
constexpr unsigned kNoArray = 3165;
constexpr unsigned short kMaxRows = 256, kNameChars = 80, kValueChars = 80;
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

struct Operator {
  uint16_t code;
  unsigned radio, text;
};
// Top to bottom as the buttons stand.
constexpr Operator kOperators[] = {{HW_OP_GT, 4107, 3209}, {HW_OP_LT, 4109, 3210}, {HW_OP_EQ, 4108, 3211},
                                   {HW_OP_NE, 4320, 3214}, {HW_OP_GE, 4110, 3212}, {HW_OP_LE, 4111, 3213}};

const Operator& operator_of(uint16_t code) {
  for (const Operator& o : kOperators)
    if (o.code == code) return o;
  return kOperators[0];
}

constexpr BaseTokensWnd::Kind kPrereqs{sizeof(HW_PREREQ), kNameChars, kValueChars, kMaxRows, 3354, 3542, 3767,
                                       kNoArray, "hwp_array", offsetof(HW_PREREQ, value), true, true,
                                       kCatalogTitle};

HELP_TABLE_ENTRY g_help[] = {{4104, 231}, {4055, 232}, {4251, 233}, {4252, 234}, {4107, 235},
                             {4108, 235}, {4109, 235}, {4110, 235}, {4111, 235}, {4320, 235},
                             {4253, 236}, {4001, 75},  {2, 76},     {4008, 3038}};
HELP_TABLE_ENTRY g_view_help[] = {{4253, 236}, {4001, 75}, {4008, 3039}};

}  // namespace

std::string hw_operator_text(uint16_t code) {
  // The resource file trims a text's blanks, so the list's leading blank
  // is put here.
  return " " + std::string(ResString(ResID(operator_of(code).text), 8).Addr());
}

void HWPrereqContents::QueryItemText(TextOut& out, void* row, int column) {
  const auto* p = static_cast<const HW_PREREQ*>(row);
  out.put(column == 0   ? co::bytes::field_get(p->name)
          : column == 1 ? std::string_view(hw_operator_text(p->op))
          : column == 2 ? co::bytes::field_get(p->value)
                        : std::string_view("???"));
}

PrepHWPrereqWnd::PrepHWPrereqWnd(Window* parent, cf_summary* summary, DialogMode mode)
    : BaseTokensWnd(parent, mode == kDisplayMode ? 212 : 210, mode == kDisplayMode ? 3039 : 3038, 0,
                    static_cast<unsigned short>(mode == kDisplayMode ? std::size(g_view_help) : std::size(g_help)),
                    mode == kDisplayMode ? g_view_help : g_help, mode),
      summary_(summary),
      greater_(this, ResID(4107)),
      less_(this, ResID(4109)),
      equal_(this, ResID(4108)),
      not_equal_(this, ResID(4320)),
      greater_equal_(this, ResID(4110)),
      less_equal_(this, ResID(4111)),
      condition_(this, 4426),
      rows_(this, kMaxRows, 1, 3, -1, 82, 4, 82) {
  UI_TRACE("PrepHWPrereqWnd constructor");
  mode_ == kDisplayMode ? _builddisp() : _build();
  contents_ = &rows_;
  list_.SetContents(&rows_);
  const CF_ENVELOPE& envelope = summary_->envelope;
  if (mode_ == kDisplayMode) {
    for (uint16_t i = 0; i < envelope.numhwprereqs; ++i) rows_.borrow(&summary_->hwp[i]);
  } else if (const uint16_t rc = rows_.array_to_list(summary_->hwp, envelope.numhwprereqs, sizeof(HW_PREREQ),
                                                     kPrereqs.label);
             rc != 0) {
    ErrConstruction(rc, kCatalogTitle, kNoArray);
    return;
  } else {
    static_cast<SingleLineEdit*>(name_.GetControl())->SetTextLimit(kNameChars);
    value_.SetTextLimit(kValueChars);
    set_radio(4107);
  }
  rows_.EnableUpdates();
  list_.Show(0);
  rows_.SetTitleBar(this, &listTitle_);
  rows_.SetColumnTitle(0, 3768);
  rows_.SetColumnTitle(1, 3690);
  rows_.SetColumnTitle(2, 3769);
  rows_.refresh_column_width(0);
}

PrepHWPrereqWnd::~PrepHWPrereqWnd() {
  UI_TRACE("PrepHWPrereqWnd destructor");
  contents_ = nullptr;
}

void PrepHWPrereqWnd::_build() {
  UI_TRACE("PrepHWPrereqWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  static const int cells[6][4] = {{2, 2, 2, 13}, {5, 2, 2, 1}, {5, 13, 2, 1}, {5, 3, 2, 1}, {5, 14, 2, 1}, {2, 16, 5, 16}};
  place_common(g, cells, 4056, 4427);
  condition_._setPositionAndStyle(g, 5, 5, 2, 1, ResID(4426), none);
  RadioButton* buttons[] = {&greater_, &less_, &equal_, &not_equal_, &greater_equal_, &less_equal_};
  for (int i = 0; i < 6; ++i)
    buttons[i]->_setPositionAndStyle(g, 5, 6 + i, 2, 1, ResID(kOperators[i].radio), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, 10 * cell.width).setColumnWidth(6, cell.width, true).setColumnWidth(7, cell.width);
  g->setRowHeight(17, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrate_common(canvas, at);
  condition_._migrate(canvas, at);
  for (RadioButton* b : buttons) {
    b->_migrate(canvas, at, 1);
    // set_radio keeps the one checked button.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  _tidyUp();
  hide_enter_button();
}

void PrepHWPrereqWnd::_builddisp() {
  UI_TRACE("PrepHWPrereqWnd::_builddisp");
  corbel::MultiCellCanvas* g = _clientCanvas;
  list_._setPositionAndStyle(g, 2, 2, 20, 20, ResID(4253), PlatformStyle{});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(22, cell.width).setRowHeight(22, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  list_._migrate(canvas, _getOffset());
  condition_.Hide();
  for (RadioButton* b : {&greater_, &less_, &equal_, &not_equal_, &greater_equal_, &less_equal_}) b->Hide();
  _tidyUp();
}

void PrepHWPrereqWnd::set_radio(int control_id) {
  RadioButton* buttons[] = {&greater_, &less_, &equal_, &not_equal_, &greater_equal_, &less_equal_};
  for (int i = 0; i < 6; ++i) {
    const bool on = kOperators[i].radio == static_cast<unsigned>(control_id);
    buttons[i]->SetState(on ? 1 : 0);
    if (on) operator_ = kOperators[i].code;
  }
}

void PrepHWPrereqWnd::complete_record(void* record) { static_cast<HW_PREREQ*>(record)->op = operator_; }

void PrepHWPrereqWnd::list_sel(void* row) {
  if (mode_ == kDisplayMode) return;
  if (row != nullptr && rows_.GetNoSelected() == 1) {
    show_row(row, kPrereqs);
    const uint16_t op = operator_of(static_cast<const HW_PREREQ*>(row)->op).code;
    if (op != operator_) set_radio(static_cast<int>(operator_of(op).radio));
  }
  BaseTokensWnd::list_sel(row);
}

bool PrepHWPrereqWnd::store_rows() {
  const auto rows = static_cast<unsigned short>(rows_.GetCount());
  HW_PREREQ* fresh = nullptr;
  if (rows != 0) {
    fresh = static_cast<HW_PREREQ*>(co_malloc(tws, uint32_t{rows} * sizeof(HW_PREREQ), CO_TSKMEM, kPrereqs.label));
    unsigned short count = 0;
    if (fresh == nullptr || rows_.list_to_array(fresh, &count, sizeof(HW_PREREQ)) != 0) {
      // The summary keeps its array and counts until the new one exists.
      if (fresh != nullptr) co_free_int(tws, fresh, kPrereqs.label);
      MoraErrorBox box(this, kCatalogTitle, kNoArray);
      return false;
    }
  }
  if (summary_->hwp != nullptr) co_free_int(tws, summary_->hwp, kPrereqs.label);
  summary_->hwp = fresh;
  summary_->envelope.numhwprereqs = rows;
  summary_->hwp_count = rows;
  return true;
}

void PrepHWPrereqWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PrepHWPrereqWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode) {
    for (const Operator& o : kOperators)
      if (o.radio == id) return set_radio(static_cast<int>(id));
    if (id == kPhwAdd || enter_adds(id)) return add(kPrereqs);
    if (id == kPhwRemove) return remove_selected(kPrereqs);
    if ((id == kPhwOk || id == kPhwEnter) && !store_rows()) return;
  }
  MoraDlg::ButtonClick(event);
}
