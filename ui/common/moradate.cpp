// The date and date-and-time dialog bases (moradate.h).
#include "ui/common/moradate.h"

#include "mora/co/trace.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/morasdsp.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// Runs date and time prompts as a chain of dialog classes, each adding to the one before. The
// bases own the entry fields and pass scroll and button events to a date or time helper first,
// then up to the parent class. The date-only dialogs build their layout in the constructor, start
// from the caller's record and write it back on OK, once the date is known to exist. An all-zero
// record stands for the special choice, both on the way in and on the way out.
constexpr unsigned short kOkCancelHelp = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
// The date and time boxes carry the ids of their texts.
constexpr unsigned kDateBoxText = 4262, kTimeBoxText = 4020;

}  // namespace

// Century years are leap years only when 400 divides them: February has 29 days in 2000 and 28 in
// 1900. The month is checked before it indexes the table.
int days_in_month(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A bad month needs no test of its own: month 13 has 0 days, so no day from 1 up can pass.
bool date_exists(int day, int month, int year) { return day >= 1 && day <= days_in_month(month, year); }

// date_ receives pointers to the fields and scroll bars, so it is declared after them in the
// class; members are built in declaration order and destroyed in reverse.
DateDlg::DateDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned reserved, unsigned short helpEntries,
                 HELP_TABLE_ENTRY* helpTable)
    : MoraDlg(parent, static_cast<unsigned short>(dialogId), static_cast<unsigned short>(titleId),
              static_cast<unsigned short>(reserved), helpEntries, helpTable, kOkCancelHelp, 0),
      dayField_(this, 4009),
      monthField_(this, 4010),
      yearField_(this, 4011),
      dateBox_(this, 4262),
      dayScroll_(this, 4012),
      monthScroll_(this, 4013),
      yearScroll_(this, 4014),
      date_(&dayField_, &dayScroll_, &monthField_, &monthScroll_, &yearField_, &yearScroll_) {
  UI_TRACE("DateDlg constructor");
  dateBox_.SetText(ResString(ResID(kDateBoxText), 40));
  mrx_date today{};
  OS_GETDATE(&today);
  date_.SetDate(today.day, today.month, today.year);
}

DateDlg::~DateDlg() { UI_TRACE("DateDlg destructor"); }

// A result of 0 means the scroll bar is not one of the date's, and the event goes on to the
// window.
void DateDlg::VertScroll(ScrollEvt event) {
  UI_TRACE("DateDlg::VertScroll");
  if (date_.VertScroll(event) == 0) Window::VertScroll(event);
}

DateTimeDlg::DateTimeDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned reserved,
                         unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable)
    : DateDlg(parent, dialogId, titleId, reserved, helpEntries, helpTable),
      hourField_(this, 4015),
      minuteField_(this, 4016),
      timeBox_(this, 4020),
      hourScroll_(this, 4017),
      minuteScroll_(this, 4018),
      am_(this, 4366),
      pm_(this, 4367),
      time_(&hourField_, &hourScroll_, &minuteField_, &minuteScroll_, &am_, &pm_) {
  UI_TRACE("DateTimeDlg constructor");
  timeBox_.SetText(ResString(ResID(kTimeBoxText), 40));
  mrx_time now{};
  OS_GETTIME(&now);
  time_.SetTime(now.hour, now.minute);
}

DateTimeDlg::~DateTimeDlg() { UI_TRACE("DateTimeDlg destructor"); }

// Time is asked first, then the date through DateDlg, then the window, so one event is used by one
// helper at most.
void DateTimeDlg::VertScroll(ScrollEvt event) {
  UI_TRACE("DateTimeDlg::VertScroll");
  if (time_.VertScroll(event) == 0) DateDlg::VertScroll(event);
}

// The time helper gets first look at a click because it holds the AM and PM buttons; OK, Cancel
// and the rest fall through to MoraDlg.
void DateTimeDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DateTimeDlg::ButtonClick");
  if (time_.ButtonClick(event) == 0) MoraDlg::ButtonClick(event);
}

// ---- the date-only family ----

namespace {

constexpr unsigned kOk = 4001, kSpecialChoice = 4291, kDateChoice = 4290;
constexpr unsigned kIdsFromBeginning = 3465, kIdsAtEnd = 3466, kIdsSpecificDate = 3468;
constexpr unsigned short kFirstLogYear = 1993;

}  // namespace

// Sets up everything but the layout, for subclasses with controls of their own to place. The
// record is read at once and written on OK, so it must not be null and must outlive the dialog. If
// day, month or year is 0, the entry keeps today's date from DateDlg.
DateWnd::DateWnd(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
                 unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, NoBuild)
    : DateDlg(parent, dialogId, titleId, 0, helpEntries, helpTable), record_(record), errorTitle_(errorTitle) {
  UI_TRACE("DateWnd constructor");
  if (record_->day != 0 && record_->month != 0 && record_->year != 0)
    date_.SetDate(record_->day, record_->month, record_->year);
}

DateWnd::DateWnd(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
                 unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable)
    : DateWnd(parent, errorTitle, titleId, dialogId, record, helpEntries, helpTable, NoBuild{}) {
  // A virtual call from a constructor reaches this class's own _build, not a subclass's. That is
  // why DateWithSpecial uses the NoBuild form and calls _build itself, once its radio buttons
  // exist.
  _build();
}

void DateWnd::_build() {
  UI_TRACE("DateWnd::_build");
  placeDate(1, {});
}

// Lays out four columns: buttons span all of them from row 1 down, while the day takes column 1,
// the month 2 and 3, the year 4. The caller picks a `row` below the buttons, such as row 3 for two
// of them.
void DateWnd::placeDate(int row, std::initializer_list<Button*> above) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  int r = 1;
  for (Button* b : above) b->_setPositionAndStyle(g, 1, r++, 4, 1, 6607, none);
  date_.daySpin->_setPositionAndStyle(g, 1, row, 1, 1, 6607, none);
  date_.monthSpin->_setPositionAndStyle(g, 2, row, 2, 1, 6607, none);
  date_.yearSpin->_setPositionAndStyle(g, 4, row, 1, 1, 6607, none);
  // Sizing comes after every control is placed, and it yields the real canvas to which each
  // control then moves.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (Button* b : above) b->_migrate(canvas, at, 1);
  date_.daySpin->_migrate(canvas, at);
  date_.monthSpin->_migrate(canvas, at);
  date_.yearSpin->_migrate(canvas, at);
  _tidyUp();
}

// Only OK is checked here; other buttons go straight to the base. The record changes only after
// the date passes, so Cancel or a refused date leaves the caller's value as it was.
void DateWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("DateWnd::ButtonClick");
  if (event.GetControlID() != kOk) {
    MoraDlg::ButtonClick(event);
    return;
  }
  int day = 0, month = 0, year = 0;
  date_.GetDate(&day, &month, &year);
  // 31 April fails here because April has 30 days. Returning without the base call means the OK is
  // not carried out, and the user is put back on the day.
  if (!date_exists(day, month, year)) {
    MoraErrorBox box(this, errorTitle_, IDS_INVALID_DATE);
    date_.daySpin->SetFocus();
    return;
  }
  *record_ = mrx_date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  UI_TRC(3, "DateWnd::ButtonClick", "date = %2d:%2d:%4d", day, month, year);
  MoraDlg::ButtonClick(event);
}

DateWithSpecial::DateWithSpecial(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId,
                                 unsigned specialText, unsigned dateText, mrx_date* record, unsigned short helpEntries,
                                 HELP_TABLE_ENTRY* helpTable)
    : DateWnd(parent, errorTitle, titleId, dialogId, record, helpEntries, helpTable, NoBuild{}),
      special_(this, kSpecialChoice),
      dated_(this, kDateChoice) {
  UI_TRACE("DateWithSpecial constructor");
  // A text id of 0 leaves the button's text untouched.
  if (specialText != 0) special_.SetText(ResString(ResID(specialText), 40));
  if (dateText != 0) dated_.SetText(ResString(ResID(dateText), 40));
  _build();
  // Only a record with all three parts zero selects the special choice. One with just a year set
  // selects the date, which then shows today.
  choose(record_->year == 0 && record_->month == 0 && record_->day == 0);
  UpdateState();
  special_.SetFocus();
}

void DateWithSpecial::_build() {
  UI_TRACE("DateWithSpecial::_build");
  placeDate(3, {&special_, &dated_});
}

// Sets both buttons explicitly, so exactly one is on even at the first call, before any click.
void DateWithSpecial::choose(bool special) {
  special_.SetState(special ? 1 : 0);
  dated_.SetState(special ? 0 : 1);
}

// The date can be edited only while its own choice is on; call this after each change of the
// choice.
void DateWithSpecial::UpdateState() {
  UI_TRACE("DateWithSpecial::UpdateState");
  if (special_.GetState() == 1)
    date_.Disable();
  else
    date_.Enable();
}

void DateWithSpecial::ButtonClick(ControlEvt event) {
  UI_TRACE("DateWithSpecial::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id == kSpecialChoice || id == kDateChoice) {
    choose(id == kSpecialChoice);
    UpdateState();
  } else if (id == kOk && special_.GetState() == 1) {
    *record_ = mrx_date{};
    // Skips DateWnd::ButtonClick, which would check the disabled date and overwrite the zero
    // record with it.
    MoraDlg::ButtonClick(event);
  } else {
    DateWnd::ButtonClick(event);
  }
}

// Differs from DateWithAfter only in the text of the special choice; the caller has to know which
// end of the log a zero record means.
DateWithBefore::DateWithBefore(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId,
                               mrx_date* record, unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable)
    : DateWithSpecial(parent, errorTitle, titleId, dialogId, kIdsFromBeginning, kIdsSpecificDate, record, helpEntries,
                      helpTable) {
  date_.SetMinimumYear(kFirstLogYear);
}

DateWithAfter::DateWithAfter(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId,
                             mrx_date* record, unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable)
    : DateWithSpecial(parent, errorTitle, titleId, dialogId, kIdsAtEnd, kIdsSpecificDate, record, helpEntries,
                      helpTable) {
  date_.SetMinimumYear(kFirstLogYear);
}
