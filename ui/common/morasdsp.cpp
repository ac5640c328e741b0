// Schedule and date display (morasdsp.h).
#include "ui/common/morasdsp.h"

#include <cstring>
#include <ctime>

#include "mora/co/trace.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"

using mrxcv::ResString;

namespace {

// Turns schedule and date records into text, orders them, and shows them in read-only controls.
// Conversion fills a std::tm, normalises it through the C library and formats it with either the
// caller's format or one from the process's settings. The two display classes keep their own copy
// of the record and show a fixed string instead of a date when it is special. sched_is_special
// decides that for schedules, and for the comparison operator as well.
constexpr unsigned kShownChars = 40;

mrx_date today() {
  mrx_date d{};
  OS_GETDATE(&d);
  return d;
}

// Normalised through the C library; when daylight saving time is in force
// for the moment, the fields are filled again under it so that the clock
// time given is the one shown.
std::tm normalised(const std::tm& fields) {
  // Example: 1 July 10:00 is first read as standard time, which localtime_r reports as 11:00 under
  // daylight saving. The second pass starts again from the original fields with the flag set and
  // yields 10:00.
  std::tm tm = fields;
  std::time_t when = std::mktime(&tm);
  localtime_r(&when, &tm);
  if (tm.tm_isdst > 0) {
    const int dst = tm.tm_isdst;
    tm = fields;
    tm.tm_isdst = dst;
    when = std::mktime(&tm);
    localtime_r(&when, &tm);
  }
  return tm;
}

std::tm sched_fields(const sched_time& time) {
  const mrx_date now = today();
  std::tm tm{};
  tm.tm_sec = time.second;
  tm.tm_min = time.minute;
  tm.tm_hour = time.hour;
  // Each zero field is replaced on its own: year 0, month 5, day 0 becomes today's day number in
  // May of this year.
  tm.tm_mday = time.day > 0 ? time.day : now.day;
  tm.tm_mon = (time.month > 0 ? time.month : now.month) - 1;
  tm.tm_year = (time.year != 0 && time.year != 0xFFFF ? time.year : now.year) - 1900;
  // Standard time is the starting point normalised() relies on; it works out daylight saving
  // itself.
  tm.tm_isdst = 0;
  return tm;
}

void format_into(char* buffer, const char* format, const std::tm& tm) {
  // Leaves a valid empty string should the formatter write nothing. The size passed next is 51
  // bytes, so every caller's buffer must be at least that long.
  buffer[0] = '\0';
  co_strftime(tws, buffer, SCHED_TEXT_LEN + 1, format, &tm);
}

void show_string(FixedText& text, unsigned id) { text.SetText(ResString(ResID(id), kShownChars)); }

// The calendar time of the six fields as they stand.
std::time_t calendar_time(const sched_time& time) {
  std::tm tm{};
  tm.tm_sec = time.second;
  tm.tm_min = time.minute;
  tm.tm_hour = time.hour;
  tm.tm_mday = time.day;
  tm.tm_mon = time.month - 1;
  tm.tm_year = time.year - 1900;
  // A negative flag lets mktime decide about daylight saving. Zero fields are not replaced by
  // today's here, so operator> passes only times that are not special.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

int sched_is_special(const sched_time& t) {
  // Month and day do not matter in this test. Year 0 at 08:30 is not special and is displayed with
  // this year filled in.
  if (t.year == 0 && t.hour == 0 && t.minute == 0) return 1;
  if (t.year == 0xFFFF && ((t.month == 0xFF && t.day == 0xFF) || (t.month == 0 && t.day == 0))) return 1;
  return t.hour == 0xFF ? 1 : 0;
}

void convert_sched(const sched_time* time, char* buffer, const char* format) {
  UI_TRACE("convert_sched");
  format_into(buffer, format != nullptr ? format : tws->datetime_format, normalised(sched_fields(*time)));
}

int compare_sched(const sched_time* a, const sched_time* b) {
  const unsigned left[] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
  const unsigned right[] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
  // The first differing field decides, on raw values: hour 0xFF sorts after 23, and year 0xFFFF
  // after any real year.
  for (int i = 0; i < 6; ++i)
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  return 0;
}

void convert_date(const mrx_date* date, char* buffer) {
  UI_TRACE("convert_date");
  std::tm tm{};
  // Unlike the schedule conversion, zeros are not replaced by today: day 0 of March 2024
  // normalises to 29 February 2024.
  tm.tm_mday = date->day;
  tm.tm_mon = date->month - 1;
  tm.tm_year = date->year - 1900;
  format_into(buffer, tws->date_format, normalised(tm));
}

// ---- ScheduleDisplay ----

ScheduleDisplay::ScheduleDisplay(DialogWindow* dialog, ResID control, unsigned specialText)
    : FixedText(dialog, control), specialText_(specialText) {
  UI_TRACE("ScheduleDisplay constructor");
  // Matches time_, whose zero initial value is itself special, so text and record agree before the
  // first SetSchedule.
  show_string(*this, specialText_);
}

ScheduleDisplay::ScheduleDisplay(Window* parent, unsigned control, Point position, Dimension size,
                                 unsigned specialText)
    : FixedText(parent, ResID(control), position, size, const_cast<char*>("")), specialText_(specialText) {
  UI_TRACE("ScheduleDisplay positional constructor");
  show_string(*this, specialText_);
}

void ScheduleDisplay::SetSchedule(const sched_time* time, unsigned short part, int priority) {
  UI_TRACE("ScheduleDisplay::SetSchedule");
  // The copy must precede isSpecial(), which examines time_ and not the argument.
  time_ = *time;
  priority_ = priority;
  if (isSpecial() != 0) {
    // Priority changes the text of a special time only; an ordinary time is shown as it is.
    show_string(*this, priority_ != 0 ? IDS_HIGH_PRIORITY : specialText_);
    return;
  }
  char text[SCHED_TEXT_LEN + 1];
  // The time of day in the locale's own layout: the date-and-time format
  // does not put it at a fixed place in every date order.
  convert_sched(&time_, text, part == 1 ? "%X" : nullptr);
  SetText(text);
}

int ScheduleDisplay::isSpecial() const {
  const int special = sched_is_special(time_);
  UI_TRC(3, "ScheduleDisplay::isSpecial", "special : %d", special);
  return special;
}

int ScheduleDisplay::operator>(const ScheduleDisplay& other) const {
  const bool mine = isSpecial() != 0;
  const bool theirs = other.isSpecial() != 0;
  // Two special times are equal, so neither is greater. If just one is special, the other is
  // compared with the current moment: a special time is greater than yesterday's and less than
  // tomorrow's.
  if (mine && theirs) return 0;
  if (!mine && !theirs) return compare_sched(&time_, &other.time_) > 0 ? 1 : 0;
  const std::time_t now = std::time(nullptr);
  if (mine) return now > calendar_time(other.time_) ? 1 : 0;
  return calendar_time(time_) > now ? 1 : 0;
}

sched_time* ScheduleDisplay::GetSchedule(int* priority) {
  if (priority != nullptr) *priority = priority_;
  // Points into this object, so it is valid only as long as the display, and changes made through
  // it do not refresh the text.
  return &time_;
}

// ---- DateDisplay ----

DateDisplay::DateDisplay(DialogWindow* dialog, ResID control, unsigned specialText)
    : FixedText(dialog, control), specialText_(specialText) {
  UI_TRACE("DateDisplay constructor");
  show_string(*this, specialText_);
}

DateDisplay::DateDisplay(Window* parent, unsigned control, Point position, Dimension size, unsigned specialText)
    : FixedText(parent, ResID(control), position, size, const_cast<char*>("")), specialText_(specialText) {
  UI_TRACE("DateDisplay positional constructor");
  show_string(*this, specialText_);
}

void DateDisplay::SetDate(const mrx_date* date) {
  UI_TRACE("DateDisplay::SetDate");
  date_ = *date;
  // Only an all-zero date is special; a partly filled one goes on to convert_date.
  if (isSpecial() != 0) {
    show_string(*this, specialText_);
    return;
  }
  char text[SCHED_TEXT_LEN + 1];
  convert_date(&date_, text);
  SetText(text);
}

int DateDisplay::isSpecial() const { return date_.year == 0 && date_.month == 0 && date_.day == 0 ? 1 : 0; }
