// The two base dialogs of every date or date-and-time prompt: DateDlg owns
// a day, month and year entry with its check box, DateTimeDlg adds an hour
// and minute entry with the AM and PM buttons (the locale's designators)
// and its check box. Their build step is the subclass's. Both open on
// today's date and the current time.
//
// A date the dialogs refuse: message 3392.
inline constexpr unsigned IDS_INVALID_DATE = 3392;

// Control ids: day 4009, month 4010, year 4011 with scroll bars 4012 to
// 4014, the date check box 4262; hour 4015, minute 4016 with scroll bars
// 4017 and 4018, the time check box 4020, AM 4366, PM 4367.
#pragma once
#include <initializer_list>

#include "mora/co/date.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

// The number of days of `month` in `year` (February has 29 in leap years);
// 0 for a month outside 1 to 12.
int days_in_month(int month, int year);
bool date_exists(int day, int month, int year);

class DateDlg : public MoraDlg {
 public:
  DateDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned reserved, unsigned short helpEntries,
          HELP_TABLE_ENTRY* helpTable);
  ~DateDlg() override;

 protected:
  void VertScroll(ScrollEvt event) override;

  SingleLineEdit dayField_;
  SingleLineEdit monthField_;
  SingleLineEdit yearField_;
  CheckBox dateBox_;
  VertScrollBar dayScroll_;
  VertScrollBar monthScroll_;
  VertScrollBar yearScroll_;
  DateControl date_;
};

class DateTimeDlg : public DateDlg {
 public:
  DateTimeDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned reserved, unsigned short helpEntries,
              HELP_TABLE_ENTRY* helpTable);
  ~DateTimeDlg() override;

 protected:
  void VertScroll(ScrollEvt event) override;
  void ButtonClick(ControlEvt event) override;

  SingleLineEdit hourField_;
  SingleLineEdit minuteField_;
  CheckBox timeBox_;
  VertScrollBar hourScroll_;
  VertScrollBar minuteScroll_;
  AM_button am_;
  PM_button pm_;
  TimeControl time_;
};

// The date-only family: a DateWnd fills the caller's mrx_date when the
// date shown exists (no 31 April, no 29 February of a common year);
// DateWithSpecial adds the choice between a special value (the record all
// zero) and the date; DateWithBefore and DateWithAfter are its log-bound
// forms, from 1993. The layout is a row of day, month and year spins under
// the choices.
class DateWnd : public DateDlg {
 public:
  DateWnd(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
          unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable);
  void _build() override;

 protected:
  struct NoBuild {};
  DateWnd(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
          unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, NoBuild);
  void ButtonClick(ControlEvt event) override;
  // The spins on `row` of the canvas, then the dialog sized and made.
  void placeDate(int row, std::initializer_list<Button*> above);

  mrx_date* record_;
  unsigned errorTitle_;
};

class DateWithSpecial : public DateWnd {
 public:
  DateWithSpecial(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, unsigned specialText,
                  unsigned dateText, mrx_date* record, unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable);
  void _build() override;
  void UpdateState();

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void choose(bool special);
  RadioButton special_;
  RadioButton dated_;
};

class DateWithBefore : public DateWithSpecial {
 public:
  DateWithBefore(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
                 unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable);
};

class DateWithAfter : public DateWithSpecial {
 public:
  DateWithAfter(Window* parent, unsigned errorTitle, unsigned titleId, unsigned dialogId, mrx_date* record,
                unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable);
};
