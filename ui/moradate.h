// The two base dialogs of every date or date-and-time prompt: DateDlg owns
// a day, month and year entry with its check box, DateTimeDlg adds an hour
// and minute entry with the AM and PM buttons (the locale's designators)
// and its check box. Their build step is the subclass's. Both open on
// today's date and the current time.
//
// Control ids: day 4009, month 4010, year 4011 with scroll bars 4012 to
// 4014, the date check box 4262; hour 4015, minute 4016 with scroll bars
// 4017 and 4018, the time check box 4020, AM 4366, PM 4367.
#pragma once
#include "ui/moradlg.h"
#include "ui/mrxcvctl.h"

// The number of days of `month` in `year` (February has 29 in leap years);
// 0 for a month outside 1 to 12.
int days_in_month(int month, int year);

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
