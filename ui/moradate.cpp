// The date and date-and-time dialog bases (moradate.h).
#include "ui/moradate.h"

#include "mora/co/trace.h"
#include "ui/gi_tws.h"
#include "ui/morasdsp.h"

namespace {

constexpr unsigned short kOkCancelHelp = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

}  // namespace

int days_in_month(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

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
  dateBox_.SetText("&Date");
  mrx_date today{};
  gui_now(&today, nullptr);
  date_.SetDate(today.day, today.month, today.year);
}

DateDlg::~DateDlg() { UI_TRACE("DateDlg destructor"); }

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
  timeBox_.SetText("&Time");
  mrx_time now{};
  gui_now(nullptr, &now);
  time_.SetTime(now.hour, now.minute);
}

DateTimeDlg::~DateTimeDlg() { UI_TRACE("DateTimeDlg destructor"); }

void DateTimeDlg::VertScroll(ScrollEvt event) {
  UI_TRACE("DateTimeDlg::VertScroll");
  if (time_.VertScroll(event) == 0) DateDlg::VertScroll(event);
}

void DateTimeDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DateTimeDlg::ButtonClick");
  if (time_.ButtonClick(event) == 0) MoraDlg::ButtonClick(event);
}
