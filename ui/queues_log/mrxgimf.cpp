// The message log's format dialog (mrxgimf.h).
#include "ui/queues_log/mrxgimf.h"

#include <iterator>

#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/queues_log/mrxgimlg.h"

namespace {

constexpr unsigned short kDialogId = 1013, kNoSourceDialogId = 1064;
constexpr unsigned kDate = 4262, kTime = 4020, kSource = 4263, kId = 4264, kCorrelator = 4405, kMfOk = 4001;

HELP_TABLE_ENTRY kMfHelp[] = {{4405, 600},  {4262, 6013}, {4020, 6014}, {4263, 6015},
                              {4264, 6016}, {4001, 6017}, {2, 6018},    {4008, 3075}};
static_assert(std::size(kMfHelp) == 8);

}  // namespace

// The dialog keeps bare pointers to the window's flags, list and filter block and owns none of
// them, so all three must outlive it.
MLFormatWnd::MLFormatWnd(Window* owner, MLFormat* format, MessageLogList* list, const uint8_t* filters)
    : MoraDlg(owner, ml_source_hidden(gi_rights()) ? kNoSourceDialogId : kDialogId, kTitle, 0,
              static_cast<unsigned short>(std::size(kMfHelp)), kMfHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      date_(this, ResID(kDate)),
      time_(this, ResID(kTime)),
      source_(this, ResID(kSource)),
      id_(this, ResID(kId)),
      correlator_(this, ResID(kCorrelator)),
      format_(format),
      list_(list),
      filters_(filters) {
  UI_TRACE("MLFormatWnd constructor");
  _build();
  date_.SetChecked(format_->date != 0 ? 1 : 0);
  time_.SetChecked(format_->time != 0 ? 1 : 0);
  source_.SetChecked(format_->source != 0 ? 1 : 0);
  id_.SetChecked(format_->id != 0 ? 1 : 0);
  correlator_.SetChecked(format_->correlator != 0 ? 1 : 0);
  // The box is built and placed even when hidden, so _build needs no second layout: Source keeps
  // row 4 of the grid, between Time in row 3 and ID in row 5.
  if (ml_source_hidden(gi_rights())) source_.Hide();
  _setFocusControl(&date_);
}

MLFormatWnd::~MLFormatWnd() { UI_TRACE("MLFormatWnd destructor"); }

void MLFormatWnd::_build() {
  UI_TRACE("MLFormatWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const std::pair<CheckBox*, unsigned> boxes[] = {
      {&date_, kDate}, {&time_, kTime}, {&source_, kSource}, {&id_, kId}, {&correlator_, kCorrelator}};
  int row = 2;
  for (const auto& [box, id] : boxes) box->_setPositionAndStyle(g, 2, row++, 1, 1, ResID(id), none);
  // All boxes are in the grid before _sizeClient runs; the canvas it returns and the offset read
  // after it are what the second loop needs, so the two loops cannot be joined.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& [box, id] : boxes) box->_migrate(canvas, at, 1);
  _tidyUp();
}

void MLFormatWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("MLFormatWnd::ButtonClick");
  // The flags are stored first because change_filters is handed them, with the filter block as it
  // was, and UpdateList follows it. A different button skips this block, so Cancel leaves the
  // window's flags unchanged.
  if (static_cast<unsigned>(event.GetControlID()) == kMfOk) {
    format_->date = date_.isChecked();
    format_->time = time_.isChecked();
    format_->source = (gi_rights() & RB_AUTH_OWN_TARGET) != 0 ? 0 : source_.isChecked();
    format_->id = id_.isChecked();
    format_->correlator = correlator_.isChecked();
    list_->change_filters(filters_, *format_);
    list_->UpdateList();
  }
  MoraDlg::ButtonClick(event);
}
