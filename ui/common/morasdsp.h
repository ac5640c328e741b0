// Schedule and date display: the GUI's schedule record sched_time and the
// date record mrx_date turned into text with the process's formats, their
// order, and the two read-only texts that show them in dialogs.
//
// sched_time (8 bytes):
//   offset size field
//   0      2    year, unsigned (0 or 0xFFFF in the special values)
//   2      1    month 1-12
//   3      1    day 1-31
//   4      1    hour 0-23 (0xFF in the special values)
//   5      1    minute
//   6      1    second
//   7      1    reserved
// A time is special (immediately, not set, indefinite) when year, hour and
// minute are 0; or year 0xFFFF with month and day both 0xFF or both 0; or
// hour 0xFF. A date is special when it is all zero.
#pragma once
#include <cstdint>

#include "mora/co/date.h"
#include "ui/framework/mrxcvctl.h"

// A date and time as the schedule dialogs keep it (the table above).
struct sched_time {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t reserved;
};
static_assert(sizeof(sched_time) == 8);

inline constexpr unsigned SCHED_TEXT_LEN = 50;
inline constexpr unsigned IDS_HIGH_PRIORITY = 3753;  // "High Priority"

int sched_is_special(const sched_time& time);
// The time in `format` (the process's date-and-time format when null) into
// `buffer` of at least SCHED_TEXT_LEN + 1 bytes. A year, month or day of 0
// (or a year of 0xFFFF) stands for today's.
void convert_sched(const sched_time* time, char* buffer, const char* format);
// -1, 0 or 1 by year, month, day, hour, minute and second; the reserved
// byte does not count.
int compare_sched(const sched_time* a, const sched_time* b);
// The date in the process's date format.
void convert_date(const mrx_date* date, char* buffer);

class ScheduleDisplay : public FixedText {
 public:
  ScheduleDisplay(DialogWindow* dialog, ResID control, unsigned specialText);
  ScheduleDisplay(Window* parent, unsigned control, Point position, Dimension size, unsigned specialText);
  // Part 1 shows the time of day alone, in the locale's time layout.
  void SetSchedule(const sched_time* time, unsigned short part, int priority);
  int isSpecial() const;
  // A special time counts as now.
  int operator>(const ScheduleDisplay& other) const;
  sched_time* GetSchedule(int* priority);

 private:
  uint32_t specialText_;
  sched_time time_{};
  int priority_ = 0;
};

class DateDisplay : public FixedText {
 public:
  DateDisplay(DialogWindow* dialog, ResID control, unsigned specialText);
  DateDisplay(Window* parent, unsigned control, Point position, Dimension size, unsigned specialText);
  void SetDate(const mrx_date* date);
  int isSpecial() const;

 private:
  uint32_t specialText_;
  mrx_date date_{};
};
