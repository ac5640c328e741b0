// The schedule dialogs (morasch.h).
#include "ui/common/morasch.h"

#include <array>
#include <initializer_list>

#include "mora/co/trace.h"
#include "platform/corbel/control.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// Runs the dialogs in which a user picks either a special value or a specific date and time, and
// writes the answer into the caller's sched_time. The ScheduleWithSpecial constructor lays out the
// controls and derives the selected choice and check boxes from the record; UpdateState then turns
// that selection into enabled controls and displayed values. Clicks arrive in ButtonClick: a
// changed choice or check box leads back to UpdateState, while OK either stores the shown date
// once ValidDate accepts it or calls writeSpecial. The variants differ in texts, help table,
// earliest year, ValidDate and writeSpecial.
constexpr unsigned kSchOk = 4001, kSchCancel = 2;
constexpr unsigned kSpecificId = 4290, kSpecialId = 4291, kPriorityId = 5145, kHoldId = 5369;
constexpr unsigned kDateBoxId = 4262, kTimeBoxId = 4020;
constexpr unsigned kIdsUndefined = 7202, kSchIdsFromBeginning = 3463, kSchIdsAtEnd = 3464, kIdsSpecificTime = 3467;
constexpr unsigned short kSchFirstLogYear = 1993;
constexpr uint8_t kSchNone = 0xFF;

// The date-and-time controls' ids in the order of every help table.
constexpr std::array<uint16_t, 17> kDateTimeIds = {4020, 4015, 4017, 4016, 4018, 4366, 4367, 4262, 4009,
                                                   4012, 4010, 4013, 4011, 4014, 4001, 2,    4008};

// A help table of `front` ids and then the date-and-time ids, each on
// `panel`, OK on 75 and Cancel on 76.
template <size_t N>
std::array<HELP_TABLE_ENTRY, N + 17> help_table(std::array<uint16_t, N> front, uint16_t panel) {
  // The 17 is the size of kDateTimeIds. The dialog constructors pass the matching totals as
  // literals (17 for the default table, 19 with two front ids, 20 with three), so a change to
  // either id list must be carried into them.
  std::array<HELP_TABLE_ENTRY, N + 17> table{};
  size_t i = 0;
  auto put = [&](uint16_t id) {
    table[i++] = {id, static_cast<uint16_t>(id == kSchOk ? 75 : id == kSchCancel ? 76 : panel)};
  };
  for (uint16_t id : front) put(id);
  for (uint16_t id : kDateTimeIds) put(id);
  return table;
}

auto g_default_help = help_table<0>({}, 1200);
auto g_immediate_help = help_table<3>({4291, 5145, 4290}, 580);
auto g_before_help = help_table<2>({4291, 4290}, 582);
auto g_after_help = help_table<2>({4291, 4290}, 581);

// The special value that keeps the record's month and day.
void mark_indefinite(sched_time& r) {
  // Month and day are left alone on purpose. The hour of 0xFF is what makes sched_is_special
  // recognise the record even when a real month and day remain in it.
  r.year = 0xFFFF;
  r.hour = r.minute = r.second = r.reserved = kSchNone;
}

bool has_date(const sched_time& r) { return r.year != 0 && r.month != 0 && r.day != 0; }

// Expects the hour after start() has turned 0xFF into 0: the record 0/0/0 with bytes 4-7 at 0xFF
// passes here only because of that step.
bool special_value(const sched_time& r) {
  return (r.year == 0 || r.year == 0xFFFF) && r.month == 0 && r.day == 0 && r.hour == 0 && r.minute == 0;
}

mrx_date sch_today() {
  mrx_date d{};
  OS_GETDATE(&d);
  return d;
}

// The hold result outranks the priority result, so a caller that passes both gets 1333. start()
// chooses its layout by the same test on the hold result, and the two must stay in step.
unsigned short dialog_id(const int* priorityResult, const int* holdResult) {
  return holdResult != nullptr ? 1333 : priorityResult != nullptr ? 1203 : 1035;
}

// The right and bottom margins of a layout: one default cell each.
void leave_margins(corbel::MultiCellCanvas* g, int column, int row) {
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(column, cell.width).setRowHeight(row, cell.height);
}

}  // namespace

// ---- ScheduleWnd ----

ScheduleWnd::ScheduleWnd(Window* parent, unsigned titleId, unsigned dialogId, unsigned errorTitle, sched_time* record,
                         unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable)
    : DateTimeDlg(parent, dialogId, titleId, 0, helpEntries != 0 ? helpEntries : 17,
                  helpTable != nullptr ? helpTable : g_default_help.data()),
      parent_(parent),
      errorTitle_(errorTitle),
      record_(record) {
  UI_TRACE("ScheduleWnd constructor");
  const sched_time& r = *record_;
  // The record is the caller's and is kept by pointer, so it must outlive the dialog.
  if (r.year != 0 && r.month != 0 && r.day != 0 && r.hour != 0 && r.minute != 0) {
    date_.SetDate(r.day, r.month, r.year);
    time_.SetTime(r.hour, r.minute);
  }
}

// Accepts every date. Variants override it to add a refusal, and ButtonClick calls it only for
// dates that exist in the calendar.
unsigned ScheduleWnd::ValidDate(int, int, int) { return 0; }

void ScheduleWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ScheduleWnd::ButtonClick");
  if (event.GetControlID() != kSchOk) {
    DateTimeDlg::ButtonClick(event);
    return;
  }
  int day = 0, month = 0, year = 0;
  // The calendar check comes first, so ValidDate is never asked about something like 30 February.
  const bool dated = date_.GetDate(&day, &month, &year) != 0 && date_exists(day, month, year);
  const unsigned error = !dated ? IDS_INVALID_DATE : ValidDate(day, month, year);
  // A refused date leaves the record untouched and returns before the base class sees the OK; the
  // focus goes to the day field for correction.
  if (error != 0) {
    MoraErrorBox box(this, errorTitle_, error);
    date_.daySpin->SetFocus();
    return;
  }
  *record_ = sched_time{static_cast<uint16_t>(year),
                        static_cast<uint8_t>(month),
                        static_cast<uint8_t>(day),
                        static_cast<uint8_t>(time_.GetHour()),
                        static_cast<uint8_t>(time_.GetMins()),
                        0,
                        0};
  UI_TRC(3, "ScheduleWnd::ButtonClick", "date = %2d:%2d:%4d", day, month, year);
  UI_TRC(3, "ScheduleWnd::ButtonClick", "time = %2d:%2d", record_->hour, record_->minute);
  // The base class gets the OK last, when the record already holds the new date and time.
  DateTimeDlg::ButtonClick(event);
}

// ---- ScheduleWithSpecial ----

ScheduleWithSpecial::ScheduleWithSpecial(Window* parent, unsigned titleId, unsigned errorTitle, unsigned specialText,
                                         unsigned specificText, sched_time* record, unsigned short helpEntries,
                                         HELP_TABLE_ENTRY* helpTable, int* priorityResult, int* holdResult,
                                         unsigned short mode)
    : ScheduleWnd(parent, titleId, dialog_id(priorityResult, holdResult), errorTitle, record, helpEntries, helpTable),
      special_(this, kSpecialId),
      specific_(this, kSpecificId),
      priorityResult_(priorityResult),
      holdResult_(holdResult),
      mode_(mode) {
  UI_TRACE("ScheduleWithSpecial constructor");
  special_.SetText("&Immediately");
  specific_.SetText("&Deferred");
  // Must come last, because start() reads the result pointers and the mode set above. The virtual
  // _build() it may call resolves to this class's version while the constructor runs.
  start(specialText, specificText);
}

ScheduleWithSpecial::~ScheduleWithSpecial() { UI_TRACE("ScheduleWithSpecial destructor"); }

void ScheduleWithSpecial::start(unsigned specialText, unsigned specificText) {
  // Only _build() creates priority_ and hold_. With the other layout both stay null, which is why
  // later code tests them before use.
  if (holdResult_ != nullptr)
    _build();
  else
    _buildimmed();
  // AM and PM share the canvas: the choices are kept apart by choose().
  for (RadioButton* b : {&special_, &specific_, priority_.get()})
    if (b != nullptr && b->_platform() != nullptr) static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  sched_time& r = *record_;
  // Selecting the special choice here also makes the next block skip the check boxes. The hour and
  // minute are cleared in the caller's own record.
  if (r.hour == kSchNone) {
    r.hour = 0;
    r.minute = 0;
    choose(&special_);
  }
  // Derives the check boxes from the record. In mode 0, a record for tomorrow at 00:00 ticks the
  // date only, and one for today at 08:30 ticks the time only. An all-zero record counts as
  // another day and ticks the date too, but UpdateState clears that once the special choice is
  // selected.
  if (special_.GetState() != 1) {
    const mrx_date now = sch_today();
    const bool otherDay = r.year != now.year || r.month != now.month || r.day != now.day;
    timeBox_.SetChecked((r.hour != 0 || r.minute != 0) && mode_ != 2 ? 1 : 0);
    dateBox_.SetChecked(otherDay && mode_ == 0 ? 1 : 0);
  }
  // The final selection. The caller's priority value is read as input here and counts only when
  // the record is special; a record with a specific date selects the specific choice whatever the
  // priority says.
  if (!special_value(r))
    choose(&specific_);
  else if (priority_ != nullptr && priorityResult_ != nullptr && *priorityResult_ != 0)
    choose(priority_.get());
  else
    choose(&special_);
  if (specialText != 0) special_.SetText(ResString(ResID(specialText), 40));
  if (specificText != 0) specific_.SetText(ResString(ResID(specificText), 40));
  // Needs the selection and check boxes settled first, as it reads both to decide what is enabled
  // and shown.
  UpdateState();
  // The dialog gives it the focus as it opens.
  if (priority_ != nullptr)
    OS_SET_FOCUS(this, priority_.get());
  else
    OS_SET_FOCUS(this, &special_);
}

// Sets every existing button rather than just the chosen one, since the platform's own exclusion
// was switched off in start() and nothing else here would clear the previous choice.
void ScheduleWithSpecial::choose(RadioButton* choice) {
  for (RadioButton* b : {&special_, &specific_, priority_.get()})
    if (b != nullptr) b->SetState(b == choice ? 1 : 0);
}

// Shared by both layouts, which pass in the rows and columns that differ. The hour and day fields
// sit at column 3 in either case, two columns wide.
void ScheduleWithSpecial::placeDateAndTime(corbel::MultiCellCanvas* g, int timeRow, int dateRow, int minuteColumn,
                                           int monthColumn, int yearColumn, int yearSpan) {
  const PlatformStyle none{};
  timeBox_._setPositionAndStyle(g, 2, timeRow, 1, 1, 6607, none);
  time_.hourSpin->_setPositionAndStyle(g, 3, timeRow, 2, 1, 6607, none);
  time_.minuteSpin->_setPositionAndStyle(g, minuteColumn, timeRow, 1, 1, 6607, none);
  dateBox_._setPositionAndStyle(g, 2, dateRow, 1, 1, 6607, none);
  date_.daySpin->_setPositionAndStyle(g, 3, dateRow, 2, 1, 6607, none);
  date_.monthSpin->_setPositionAndStyle(g, monthColumn, dateRow, 3, 1, 6607, none);
  date_.yearSpin->_setPositionAndStyle(g, yearColumn, dateRow, yearSpan, 1, 6607, none);
  time_.hourSpin->SetTextLimit(2);
  time_.minuteSpin->SetTextLimit(2);
  date_.daySpin->SetTextLimit(2);
  date_.monthSpin->SetTextLimit(10);
  date_.yearSpin->SetTextLimit(4);
}

void ScheduleWithSpecial::_build() {
  UI_TRACE("ScheduleWithSpecial::_build");
  // These two must exist before start() goes through the radio buttons, or the priority button
  // would miss the non-exclusive setting and the initial selection.
  hold_ = std::make_unique<CheckBox>(this, kHoldId);
  hold_->SetText("Hold execution");
  priority_ = std::make_unique<RadioButton>(this, kPriorityId);
  priority_->SetText(ResString(ResID(kPriorityId), 40));
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  hold_->_setPositionAndStyle(g, 3, 2, 4, 1, 6607, none);
  priority_->_setPositionAndStyle(g, 3, 3, 4, 1, 6607, none);
  special_._setPositionAndStyle(g, 3, 4, 8, 1, 6607, none);
  specific_._setPositionAndStyle(g, 3, 5, 8, 1, 6607, none);
  placeDateAndTime(g, 7, 9, 7, 7, 11, 2);
  // Row 10 lies directly below the date row 9. Moving the date row means moving this margin as
  // well.
  leave_margins(g, 14, 10);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (Button* b : std::initializer_list<Button*>{priority_.get(), hold_.get(), &special_, &specific_, &timeBox_, &dateBox_})
    b->_migrate(canvas, at, 1);
  for (NumericSpin* n : {time_.hourSpin, time_.minuteSpin, date_.daySpin}) n->_migrate(canvas, at);
  date_.monthSpin->_migrate(canvas, at);
  date_.yearSpin->_migrate(canvas, at);
  _tidyUp();
}

// The layout without a hold result: no priority or hold control is created, and the AM and PM
// buttons take their place on the time row 6.
void ScheduleWithSpecial::_buildimmed() {
  UI_TRACE("ScheduleWithSpecial::_buildimmed");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  special_._setPositionAndStyle(g, 3, 2, 8, 1, 6607, none);
  specific_._setPositionAndStyle(g, 3, 3, 8, 1, 6607, none);
  placeDateAndTime(g, 6, 10, 6, 6, 10, 1);
  am_._setPositionAndStyle(g, 8, 6, 1, 1, 6607, none);
  pm_._setPositionAndStyle(g, 10, 6, 1, 1, 6607, none);
  leave_margins(g, 13, 11);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (Button* b : std::initializer_list<Button*>{&special_, &specific_, &timeBox_}) b->_migrate(canvas, at, 1);
  for (NumericSpin* n : {time_.hourSpin, time_.minuteSpin, date_.daySpin}) n->_migrate(canvas, at);
  date_.monthSpin->_migrate(canvas, at);
  date_.yearSpin->_migrate(canvas, at);
  for (Button* b : std::initializer_list<Button*>{&am_, &pm_, &dateBox_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

void ScheduleWithSpecial::UpdateState() {
  UI_TRACE("ScheduleWithSpecial::UpdateState");
  const mrx_date now = sch_today();
  mrx_time clock{};
  OS_GETTIME(&clock);
  // Mode 2 forces the special choice, so the branch below always handles it and returns.
  if (mode_ == 2) {
    choose(&special_);
    specific_.Disable();
  }
  // With a choice other than the specific one, the fields merely show the present date and time,
  // greyed out. The record is not changed here; writeSpecial does that on OK.
  if (specific_.GetState() != 1) {
    for (CheckBox* b : {&timeBox_, &dateBox_}) {
      b->SetChecked(0);
      b->Disable();
    }
    date_.Disable();
    time_.Disable();
    date_.SetDate(now.day, now.month, now.year);
    time_.SetTime(clock.hour, clock.minute);
    return;
  }
  sched_time& r = *record_;
  bool recordDateShown = false;
  // Mode 1 fixes the date: the record's date is shown if it has one, and recordDateShown stops the
  // last branch from replacing it with today. OK then stores that date together with the time in
  // the fields.
  if (mode_ == 1) {
    timeBox_.Enable();
    if (has_date(r)) {
      date_.SetDate(r.day, r.month, r.year);
      recordDateShown = true;
    }
    dateBox_.Disable();
  } else if (mode_ == 0) {
    timeBox_.Enable();
    dateBox_.Enable();
  }
  // Read only now, after the mode has decided which boxes are enabled.
  const bool timeChecked = timeBox_.isChecked() != 0;
  const bool dateChecked = dateBox_.isChecked() != 0;
  if (timeChecked) {
    time_.Enable();
    if (r.hour == kSchNone) r.hour = r.minute = 0;
    // A record time of 00:00 counts as no time, so the field keeps what it already shows.
    if (r.hour != 0 || r.minute != 0) time_.SetTime(r.hour, r.minute);
    const int hour = time_.GetHour(), minute = time_.GetMins();
    // Ticking the date alone leaves 0:00 in the time field. If the time is ticked afterwards and
    // the record has no time of its own, that 0:00 is replaced by the clock, say 14:35, as a
    // starting value.
    const bool clockOrMidnight = (hour == clock.hour && minute == clock.minute) || (hour == 0 && minute == 0);
    if (dateChecked && clockOrMidnight) time_.SetTime(clock.hour, clock.minute);
  } else {
    time_.Disable();
    // A date without a time means midnight at the start of that day. With neither box ticked the
    // clock is shown, and OK stores today (or the date shown in mode 1) with that time.
    if (dateChecked)
      time_.SetTime(0, 0);
    else
      time_.SetTime(clock.hour, clock.minute);
  }
  if (dateChecked) {
    date_.Enable();
    if (has_date(r)) date_.SetDate(r.day, r.month, r.year);
    if (!timeChecked) time_.SetTime(0, 0);
  } else {
    date_.Disable();
    if (!recordDateShown) date_.SetDate(now.day, now.month, now.year);
  }
}

unsigned short ScheduleWithSpecial::GetDateTimeChecked() {
  UI_TRACE("ScheduleWithSpecial::GetDateTimeChecked");
  const bool timeChecked = timeBox_.isChecked() != 0, dateChecked = dateBox_.isChecked() != 0;
  const unsigned short rc = timeChecked && dateChecked ? 1 : timeChecked ? 2 : dateChecked ? 4 : 0;
  UI_TRC(3, "ScheduleWithSpecial::GetDateTimeChecked", "rc from ScheduleWithSpecial::GetDateTimeChecked: %d", rc);
  return rc;
}

// The year of 0 and the hour of 0xFF both matter on reopening: start() clears the hour and minute,
// special_value then matches, and the special choice is selected again.
void ScheduleWithSpecial::writeSpecial() { *record_ = sched_time{0, 0, 0, kSchNone, kSchNone, kSchNone, kSchNone}; }

unsigned ScheduleWithSpecial::refuseBeforeToday(int day, int month, int year) {
  const mrx_date now = sch_today();
  UI_TRC(3, "ValidDate", "Today = %02d/%02d/%02d", now.day, now.month, now.year);
  UI_TRC(3, "ValidDate", "Date  = %02d/%02d/%02d", day, month, year);
  // Year decides before month and month before day. With today at 15/06/2024, 14/06/2024 is
  // refused while 15/06/2024 and 01/01/2025 pass. The time of day is not compared, so an earlier
  // hour today passes too.
  const bool before = year != now.year ? year < now.year : month != now.month ? month < now.month : day < now.day;
  // The qualified call is essential: a virtual ValidDate here would reach the variant's override,
  // which calls this method again without end.
  if (!before) return ScheduleWnd::ValidDate(day, month, year);
  UI_TRC(3, "ValidDate", "Date is before today");
  return IDS_DATE_BEFORE_TODAY;
}

void ScheduleWithSpecial::ButtonClick(ControlEvt event) {
  UI_TRACE("ScheduleWithSpecial::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id == kSpecificId || id == kSpecialId || (id == kPriorityId && priority_ != nullptr)) {
    choose(id == kSpecificId ? &specific_ : id == kSpecialId ? &special_ : priority_.get());
    // Picking the specific choice ticks the time box for the user, and UpdateState then enables
    // the time field. In mode 2 the box stays clear.
    if (id == kSpecificId && mode_ != 2) timeBox_.SetChecked(1);
    UpdateState();
  } else if (id == kDateBoxId || id == kTimeBoxId) {
    UpdateState();
  } else if (id == kSchOk) {
    if (priority_ != nullptr && priorityResult_ != nullptr) *priorityResult_ = priority_->GetState() == 1 ? 1 : 0;
    if (hold_ != nullptr && holdResult_ != nullptr) *holdResult_ = hold_->isChecked() != 0 ? 1 : 0;
    // The specific choice goes through ScheduleWnd, which checks the date and fills the record.
    if (specific_.GetState() == 1) {
      ScheduleWnd::ButtonClick(event);
      return;
    }
    // The special choice skips ScheduleWnd::ButtonClick and calls MoraDlg directly. Going through
    // ScheduleWnd would validate the greyed date and overwrite the special value with the fields'
    // contents.
    writeSpecial();
    MoraDlg::ButtonClick(event);
  } else {
    ScheduleWnd::ButtonClick(event);
  }
}

// ---- the variants ----

ScheduleWithImmediate::ScheduleWithImmediate(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record,
                                             int* priorityResult, unsigned short mode)
    : ScheduleWithSpecial(parent, titleId, errorTitle, 0, 0, record, 20, g_immediate_help.data(), priorityResult,
                          nullptr, mode) {
  // The year limit alone cannot exclude earlier days of the current year; the ValidDate override
  // covers those.
  date_.SetMinimumYear(sch_today().year);
}

unsigned ScheduleWithImmediate::ValidDate(int day, int month, int year) { return refuseBeforeToday(day, month, year); }

ScheduleWithIndefinite::ScheduleWithIndefinite(Window* parent, unsigned titleId, unsigned errorTitle,
                                               sched_time* record, unsigned short mode)
    : ScheduleWithSpecial(parent, titleId, errorTitle, kIdsUndefined, 0, record, 20, g_immediate_help.data(), nullptr,
                          nullptr, mode) {
  // The specific text id of 0 passed above keeps the label "&Deferred", while the special choice
  // gets its own text.
  date_.SetMinimumYear(sch_today().year);
}

unsigned ScheduleWithIndefinite::ValidDate(int day, int month, int year) { return refuseBeforeToday(day, month, year); }

// Indefinite keeps the month and day the record held.
void ScheduleWithIndefinite::writeSpecial() {
  mark_indefinite(*record_);
}

ScheduleWithBefore::ScheduleWithBefore(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record)
    : ScheduleWithSpecial(parent, titleId, errorTitle, kSchIdsFromBeginning, kIdsSpecificTime, record, 19,
                          g_before_help.data(), nullptr, nullptr, 0) {
  // ValidDate is not overridden in this class, so past dates are accepted, as a log bound
  // requires. The inherited writeSpecial gives year 0, which compare_sched places before any dated
  // record.
  date_.SetMinimumYear(kSchFirstLogYear);
}

ScheduleWithAfter::ScheduleWithAfter(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record)
    : ScheduleWithSpecial(parent, titleId, errorTitle, kSchIdsAtEnd, kIdsSpecificTime, record, 19, g_after_help.data(),
                          nullptr, nullptr, 0) {
  date_.SetMinimumYear(kSchFirstLogYear);
}

void ScheduleWithAfter::writeSpecial() {
  // Year 0xFFFF makes compare_sched place this value after any ordinary date, the opposite end
  // from ScheduleWithBefore.
  mark_indefinite(*record_);
}
