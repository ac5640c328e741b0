// The recurrence detail dialogs (mrxgisdt.h).
#include "ui/request_monitor/mrxgisdt.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/corbel/control.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_monitor/mrxgirut.h"

namespace {

// Shows a request's weekly, monthly or interval recurrence without letting the user change it.
// Each derived constructor builds its controls, copies the record into them and disables those
// that show the recurrence. The base class contributes the expiration row in three steps: placed
// during layout, migrated once the client canvas exists, and filled from the record at the end.
// The cell coordinates given to the base must fit the grid that the derived _build lays out, since
// both share one canvas.
constexpr unsigned kSdtUndefined = 7202, kExpiryText = 6227, kDaysHeading = 6228, kExpiryDisplay = 5442;
constexpr unsigned short kTitleWeek = 7186, kTitleMonth = 7187, kTitleInterval = 7188;
constexpr uint16_t kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonHelp;

HELP_TABLE_ENTRY kWeekHelp[] = {{5430, 5452}, {5431, 5453}, {5432, 5454}, {5433, 5455}, {5434, 5456},
                                {5435, 5457}, {5436, 5458}, {4008, 7182}, {4001, 75}};
HELP_TABLE_ENTRY kMonthHelp[] = {{5429, 5475}, {4008, 7182}, {4001, 75}};
HELP_TABLE_ENTRY kIntervalHelp[] = {{5438, 5460}, {5439, 5461}, {5440, 5462}, {5441, 5463}, {4008, 7182}, {4001, 75}};

// Takes the length from the array's type, so a help table and the count passed with it cannot
// drift apart.
template <size_t N>
unsigned short count(const HELP_TABLE_ENTRY (&)[N]) {
  return static_cast<unsigned short>(N);
}

}  // namespace

// Does not call _build: during base construction a virtual call would not reach the derived
// version, and the derived controls do not exist yet. Each derived constructor makes the call
// itself.
SubInfoDetailsDlg::SubInfoDetailsDlg(Window* parent, unsigned short dialog_id, unsigned short title_id,
                                     unsigned short n_help, HELP_TABLE_ENTRY* help, const ExpiryCells& cells)
    : MoraDlg(parent, dialog_id, title_id, 0, n_help, help, kButtons, 0),
      parent_(parent),
      cells_(cells),
      expiryLabel_(this, ResID(cells.label)),
      expiry_(this, ResID(kExpiryDisplay), kSdtUndefined) {}

SubInfoDetailsDlg::~SubInfoDetailsDlg() = default;

void SubInfoDetailsDlg::place_expiration(corbel::MultiCellCanvas* g) {
  const PlatformStyle none{};
  expiryLabel_._setPositionAndStyle(g, cells_.label_column, cells_.label_row, 2, 1, ResID(kExpiryText), none);
  // The display is placed with the same "undefined" string that its constructor receives, and
  // keeps it until show_expiration sets the schedule.
  expiry_._setPositionAndStyle(g, cells_.column, cells_.row, cells_.columns, 1, ResID(kSdtUndefined), none);
}

void SubInfoDetailsDlg::migrate_expiration(corbel::Canvas* canvas, Point at) {
  expiryLabel_._migrate(canvas, at);
  expiry_._migrate(canvas, at);
}

void SubInfoDetailsDlg::show_expiration(const req_sub_info& info) { expiry_.SetSchedule(&info.expiry, 0, 0); }

// The last argument is unnamed because the mode has no effect. The expiration label sits at column
// 2, row 4, and the display at column 5 of that row, spanning 5 columns up to column 9.
SubInfoWeekDetailsDlg::SubInfoWeekDetailsDlg(Window* parent, req_sub_info* info, DialogMode)
    : SubInfoDetailsDlg(parent, kDialogId, kTitleWeek, count(kWeekHelp), kWeekHelp, {4022, 2, 4, 5, 4, 5}) {
  UI_TRACE("SubInfoWeekDetailsDlg constructor");
  // The boxes must exist before _build, which dereferences every pointer. Their ids run from 5430
  // to 5436 in array order, matching the help table.
  for (size_t i = 0; i < days_.size(); ++i)
    days_[i] = std::make_unique<CheckBox>(this, ResID(kMonday + static_cast<unsigned>(i)));
  _build();
  // The weekly flag governs the day bytes: when it is zero every box is cleared, whatever days[]
  // holds.
  for (size_t i = 0; i < days_.size(); ++i) days_[i]->SetChecked(info->weekly != 0 && info->days[i] != 0 ? 1 : 0);
  show_expiration(*info);
  for (auto& d : days_) d->Disable();
}

SubInfoWeekDetailsDlg::~SubInfoWeekDetailsDlg() { UI_TRACE("SubInfoWeekDetailsDlg destructor"); }

// Box i goes to column 2 + i, so the seven boxes take columns 2 to 8 of row 2. The texts come from
// the string ids that equal the control ids.
void SubInfoWeekDetailsDlg::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < days_.size(); ++i)
    days_[i]->_setPositionAndStyle(g, 2 + static_cast<int>(i), 2, 1, 1, ResID(kMonday + static_cast<unsigned>(i)),
                                   none);
  place_expiration(g);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width);
  g->setRowHeight(5, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& d : days_) d->_migrate(canvas, at, 1);
  migrate_expiration(canvas, at);
  _tidyUp();
}

// The expiration label is at column 2, row 5, and the display one row below it at column 3.
SubInfoMontDetailsDlg::SubInfoMontDetailsDlg(Window* parent, req_sub_info* info, DialogMode)
    : SubInfoDetailsDlg(parent, kDialogId, kTitleMonth, count(kMonthHelp), kMonthHelp, {4024, 2, 5, 3, 6, 1}),
      heading_(this, ResID(4022)),
      days_(this, ResID(kDayList)) {
  UI_TRACE("SubInfoMontDetailsDlg constructor");
  _build();
  if (info->monthly != 0) {
    char text[12];
    for (int d = 1; d <= 31; ++d) {
      // Day 1 is the highest bit and day 31 is 0x2; the lowest bit is not read. A mask of
      // 0xC0000000 lists days 1 and 2. The constants are unsigned, so testing the top bit involves
      // no signed shift.
      if ((info->month_mask & (0x80000000u >> (d - 1))) == 0) continue;
      std::snprintf(text, sizeof text, "%d", d);
      days_.AddString(text, -1);
    }
  }
  show_expiration(*info);
  days_.Show();
  days_.Disable();
}

SubInfoMontDetailsDlg::~SubInfoMontDetailsDlg() { UI_TRACE("SubInfoMontDetailsDlg destructor"); }

void SubInfoMontDetailsDlg::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  heading_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(kDaysHeading), none);
  days_._setPositionAndStyle(g, 2, 3, 2, 1, ResID(kDayList), none);
  place_expiration(g);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width);
  // The list spans columns 2 and 3, and this width is what gives it room. The expiration display
  // also lies in column 3.
  g->setColumnWidth(3, 15 * cell.width, true);
  g->setRowHeight(6, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  heading_._migrate(canvas, at);
  days_._migrate(canvas, at);
  migrate_expiration(canvas, at);
  _tidyUp();
}

// The expiration label is at column 2, row 5; the display starts at column 3, row 6, and spans 3
// columns, up to the column of the interval texts.
SubInfoIntDetailsDlg::SubInfoIntDetailsDlg(Window* parent, req_sub_info* info, DialogMode)
    : SubInfoDetailsDlg(parent, kDialogId, kTitleInterval, count(kIntervalHelp), kIntervalHelp,
                        {4024, 2, 5, 3, 6, 3}),
      date_(this, ResID(kDate)),
      time_(this, ResID(kTime)),
      dateText_(this, ResID(kDateText)),
      timeText_(this, ResID(kTimeText)) {
  UI_TRACE("SubInfoIntDetailsDlg constructor");
  _build();
  time_interval interval;
  // The copy below reinterprets the record's raw interval bytes, so the build stops if the two
  // sizes ever differ.
  static_assert(sizeof interval == sizeof info->intervals);
  std::memcpy(&interval, info->intervals, sizeof interval);
  // 16 bytes is the least format_interval accepts; the same buffer serves both texts in turn.
  char text[16];
  // The date and time flags are independent: both rows may be marked, or neither. A row whose flag
  // is zero keeps the empty text from _build, even if the interval bytes are not zero.
  date_.SetState(info->interval_date != 0 ? 1 : 0);
  if (info->interval_date != 0) {
    format_interval(&interval, text, 1);
    dateText_.SetText(text);
  }
  time_.SetState(info->interval_time != 0 ? 1 : 0);
  if (info->interval_time != 0) {
    format_interval(&interval, text, 0);
    timeText_.SetText(text);
  }
  show_expiration(*info);
  date_.Disable();
  time_.Disable();
}

SubInfoIntDetailsDlg::~SubInfoIntDetailsDlg() { UI_TRACE("SubInfoIntDetailsDlg destructor"); }

void SubInfoIntDetailsDlg::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  date_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(kDate), none);
  dateText_._setPositionAndStyle(g, 5, 2, 1, 1, ResID(0), none);
  time_._setPositionAndStyle(g, 2, 3, 2, 1, ResID(kTime), none);
  timeText_._setPositionAndStyle(g, 5, 3, 1, 1, ResID(0), none);
  place_expiration(g);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(6, cell.width);
  g->setColumnWidth(3, cell.width, true);
  g->setRowHeight(6, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (RadioButton* b : {&date_, &time_}) {
    b->_migrate(canvas, at, 1);
    // Each shows its own flag; neither is chosen by a click.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  dateText_._migrate(canvas, at);
  timeText_._migrate(canvas, at);
  migrate_expiration(canvas, at);
  _tidyUp();
  // Cleared here, before the constructor writes the interval. Doing it after the fill would wipe
  // the values.
  dateText_.SetText("");
  timeText_.SetText("");
}
