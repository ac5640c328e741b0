// The display converters of dates, times, execution-window ends, recurrence
// intervals and weekly and monthly schedules (see qlon_disp.h for the
// contract). Dates and times take the locale's form through co_strftime.
//
// A stored date and time is a local clock time: conv2ext_datime shows it as
// stored, also in summer, by normalising a second time with daylight saving
// on when the first pass says it is in effect.
#include <cstring>
#include <ctime>
#include <string>

#include "cli/qlon_disp.h"
#include "cli/qlon_disp_writer.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"

namespace {

// Two year values stand for the absence of a date. Most code treats them alike, but
// conv2ext_datime gives each its own word.
constexpr uint16_t kNoYear = 0, kNeverYear = 0xFFFF;
constexpr uint8_t kNoHour = 0xFF;

// The year alone decides; month and day are not looked at.
bool disp_dates_no_date(const mrx_date& d) { return d.year == kNoYear || d.year == kNeverYear; }

// Formats a calendar record with the locale's forms.
std::string formatted(CO_CTX ctx, const char* format, const std::tm& tm) {
  char buffer[256] = "";
  const uint16_t n = co_strftime(ctx, buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// Local time of `tm` after the library's normalisation.
std::tm normalised(std::tm tm) {
  // mktime rewrites the record it is given, which is why tm is a copy: conv2ext_datime needs its
  // own fields unchanged for a second pass.
  const std::time_t t = std::mktime(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// A catalog word moved back over its lead: it starts at disp_pos.
char* word_here(CO_CTX ctx, uint16_t msg_number) {
  // Unlike disp::word, this leaves no lead in the area, so the word can follow directly on text
  // already written.
  return disp::put(ctx, disp::word_of(disp::catalog_line(ctx, msg_number)));
}

}  // namespace

void conv2ext_date(CO_CTX ctx, const mrx_date* date, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_date", "Date is %u-%u-%u", date->year, date->month, date->day);
  std::tm tm{};
  // The C library counts years from 1900 and months from 0: 2024-3-5 becomes 124, 2 and 5.
  tm.tm_year = date->year - 1900;
  tm.tm_mon = date->month - 1;
  tm.tm_mday = date->day;
  // Lets the library find out whether daylight saving applies. Normalising also fills in the
  // weekday, which a locale's date form may show.
  tm.tm_isdst = -1;
  disp::text(ctx, formatted(ctx, "%x", normalised(tm)), text, disp_mode);
}

void conv2ext_time(CO_CTX ctx, const mrx_time* time, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_time", "Time is %u:%u:%u", time->hour, time->minute, time->second);
  std::tm tm{};
  tm.tm_hour = time->hour;
  tm.tm_min = time->minute;
  tm.tm_sec = time->second;
  // Not normalised: there is no date here, and a daylight saving shift would change the hour.
  disp::text(ctx, formatted(ctx, "%X", tm), text, disp_mode);
}

void conv2ext_datime(CO_CTX ctx, const date_time* value, char** text, uint16_t disp_mode) {
  const mrx_date& d = value->date;
  const mrx_time& t = value->time;
  disp::trace_value(ctx, "conv2ext_datime", "Date and time are %u-%u-%u %u:%u:%u", d.year, d.month, d.day, t.hour,
                    t.minute, t.second);
  if (d.year == kNoYear) return disp::finish(ctx, word_here(ctx, KVXCLA34I), text, disp_mode);
  if (d.year == kNeverYear) return disp::finish(ctx, word_here(ctx, KVXCLA33I), text, disp_mode);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = 0;
  // With summer time one hour ahead, a stored July 12:00 is first read as standard time and comes
  // out as 13:00 with tm_isdst set. The second pass, told that daylight saving is on, gives 12:00
  // again.
  std::tm local = normalised(tm);
  if (local.tm_isdst > 0) {
    tm.tm_isdst = 1;
    local = normalised(tm);
  }
  disp::text(ctx, formatted(ctx, "%x %X", local), text, disp_mode);
}

void conv2ext_cmtime(CO_CTX ctx, int32_t seconds_since_1970, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_cmtime", "Seconds are %ld", static_cast<long>(seconds_since_1970));
  // Zero and negative counts mean no time here and give an empty text.
  if (seconds_since_1970 <= 0) return disp::text(ctx, "", text, disp_mode);
  date_time value{};
  co_sec_to_time(ctx, &value.date, &value.time, seconds_since_1970);
  conv2ext_datime(ctx, &value, text, disp_mode);
}

void conv2ext_time_window(CO_CTX ctx, const date_time* end, char** text, uint16_t undefined_msg, uint16_t disp_mode) {
  // Only when both parts are missing does the caller's own message replace the whole text.
  if (disp_dates_no_date(end->date) && end->time.hour == kNoHour)
    return disp::word(ctx, undefined_msg, text, disp_mode);
  // Remembers where the text starts without moving disp_pos. The pieces below use mode 2, which
  // leaves disp_pos on the NUL, so each one continues the last; the closing finish then applies
  // the caller's mode to the whole.
  char* start = disp::put(ctx, "");
  char* ignored = nullptr;
  if (disp_dates_no_date(end->date))
    disp::finish(ctx, word_here(ctx, KVXCLD75I), &ignored, 2);
  else
    conv2ext_date(ctx, &end->date, &ignored, 2);
  disp::append(ctx, " - ");
  if (end->time.hour == kNoHour)
    disp::finish(ctx, word_here(ctx, KVXCLD75I), &ignored, 2);
  else
    conv2ext_time(ctx, &end->time, &ignored, 2);
  disp::finish(ctx, start, text, disp_mode);
}

void conv2ext_date_interv(CO_CTX ctx, recursion_interval interval, char** text, uint16_t disp_mode) {
  // Pads to two digits, so 1, 2 and 10 give 01:02:10; conv2ext_time_interv does not pad and gives
  // 1:2:10.
  disp::textf(ctx, text, disp_mode, "%2.2u:%2.2u:%2.2u", interval.years, interval.months, interval.days);
}

void conv2ext_time_interv(CO_CTX ctx, recursion_interval interval, char** text, uint16_t disp_mode) {
  disp::textf(ctx, text, disp_mode, "%u:%u:%u", interval.hours, interval.minutes, interval.seconds);
}

void conv2ext_week_sched(CO_CTX ctx, uint8_t mask, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_week_sched", "Weekly mask is %#x", mask);
  static constexpr uint16_t kDays[] = {KVXCL958I, KVXCL959I, KVXCL960I, KVXCL961I, KVXCL962I, KVXCL963I, KVXCL964I};
  char* start = disp::put(ctx, "");
  bool any = false;
  for (int day = 1; day <= 7; ++day) {
    // The highest bit is the first day and 0x02 the seventh; 0x01 is not looked at. A mask of 0xA0
    // gives KVXCL958I and KVXCL960I with a comma between, and 0 gives an empty text.
    if ((mask & (0x80u >> (day - 1))) == 0) continue;
    if (any) disp::append(ctx, ", ");
    char* ignored = nullptr;
    disp::finish(ctx, word_here(ctx, kDays[day - 1]), &ignored, 2);
    any = true;
  }
  disp::finish(ctx, start, text, disp_mode);
}

void conv2ext_month_sched(CO_CTX ctx, uint32_t mask, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_month_sched", "Monthly mask is %#lx", static_cast<unsigned long>(mask));
  char* start = disp::put(ctx, "");
  bool any = false;
  for (uint16_t day = 1; day <= 31; ++day) {
    // Day 1 is the highest bit and day 31 is 0x00000002, so the lowest bit is unused: 0xC0000000
    // gives 1,2.
    if ((mask & (0x80000000u >> (day - 1))) == 0) continue;
    if (any) disp::append(ctx, ",");
    char* ignored = nullptr;
    // Mode 2 keeps disp_pos at the end of the number, where the next comma is appended.
    conv2ext_ushort(ctx, day, &ignored, 2);
    any = true;
  }
  disp::finish(ctx, start, text, disp_mode);
}
