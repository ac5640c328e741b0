// The schedule dialogs: each fills the caller's sched_time (morasdsp.h)
// with a specific date and time or with its special value, and the caller
// reads it back after an OK end.
//
//   ScheduleWnd           a DateTimeDlg that checks the date (no 30
//                         February, no 29 February of a common year; then
//                         the variant's ValidDate) and stores date and time
//   ScheduleWithSpecial   the choice between a special value ("&Immediately"
//                         unless named otherwise) and a specific date
//                         ("&Deferred"), whose time and date check boxes say
//                         what was set; with a hold result it also offers
//                         "Priority" and "Hold execution"
//   ScheduleWithImmediate, ScheduleWithIndefinite   refuse a date before
//                         today; special value year 0 / year 0xFFFF
//   ScheduleWithBefore, ScheduleWithAfter   for log bounds, from 1993;
//                         special value year 0 / year 0xFFFF
//
// Special values written: year 0, month 0, day 0, bytes 4-7 0xFF; or year
// 0xFFFF, month and day as the record held, bytes 4-7 0xFF. A record whose
// hour is 0xFF has no time: hour and minute become 0 at once (also after a
// Cancel). Mode 0 offers both check boxes, mode 1 the time only, mode 2
// the special choice only. Exactly one of the special, specific and
// priority choices is selected at any time.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moradate.h"
#include "ui/common/morasdsp.h"

inline constexpr unsigned IDS_DATE_BEFORE_TODAY = 3432;

class ScheduleWnd : public DateTimeDlg {
 public:
  ScheduleWnd(Window* parent, unsigned titleId, unsigned dialogId, unsigned errorTitle, sched_time* record,
              unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable);
  // 0 when the date is acceptable, else the string id of the refusal.
  virtual unsigned ValidDate(int day, int month, int year);

 protected:
  void ButtonClick(ControlEvt event) override;

  Window* parent_;
  unsigned errorTitle_;
  sched_time* record_;
};

class ScheduleWithSpecial : public ScheduleWnd {
 public:
  ScheduleWithSpecial(Window* parent, unsigned titleId, unsigned errorTitle, unsigned specialText,
                      unsigned specificText, sched_time* record, unsigned short helpEntries,
                      HELP_TABLE_ENTRY* helpTable, int* priorityResult, int* holdResult, unsigned short mode);
  ~ScheduleWithSpecial() override;
  void _build() override;
  void _buildimmed();
  void UpdateState();
  // 1 time and date checked, 2 time only, 4 date only, 0 neither.
  unsigned short GetDateTimeChecked();

 protected:
  void ButtonClick(ControlEvt event) override;
  // The record of the special choice.
  virtual void writeSpecial();
  // The variant's refusal of a date before today.
  unsigned refuseBeforeToday(int day, int month, int year);
  void start(unsigned specialText, unsigned specificText);

 private:
  void choose(RadioButton* choice);
  void placeDateAndTime(corbel::MultiCellCanvas* g, int timeRow, int dateRow, int minuteColumn, int monthColumn,
                        int yearColumn, int yearSpan);

  RadioButton special_;
  RadioButton specific_;
  std::unique_ptr<RadioButton> priority_;
  int* priorityResult_;
  std::unique_ptr<CheckBox> hold_;
  int* holdResult_;
  unsigned short mode_;
};

class ScheduleWithImmediate : public ScheduleWithSpecial {
 public:
  ScheduleWithImmediate(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record,
                        int* priorityResult, unsigned short mode);
  unsigned ValidDate(int day, int month, int year) override;
};

class ScheduleWithIndefinite : public ScheduleWithSpecial {
 public:
  ScheduleWithIndefinite(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record,
                         unsigned short mode);
  unsigned ValidDate(int day, int month, int year) override;

 protected:
  void writeSpecial() override;
};

class ScheduleWithBefore : public ScheduleWithSpecial {
 public:
  ScheduleWithBefore(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record);
};

class ScheduleWithAfter : public ScheduleWithSpecial {
 public:
  ScheduleWithAfter(Window* parent, unsigned titleId, unsigned errorTitle, sched_time* record);

 protected:
  void writeSpecial() override;
};
