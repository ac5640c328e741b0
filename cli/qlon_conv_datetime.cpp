// The converters of dates, times, time windows and recurrence schedules.
// Dates and times are read in the user's locale (order, separators, 12- or
// 24-hour clock) by the base library; the command line then windows the
// year: the dates it accepts lie in the years 1993 to 2036.
//
// Schedule masks: week day "1" is bit 0x80 .. "6" 0x04 and "0" 0x02; month
// day d is bit 32 - d. Bit 0 of either mask is never set.
//
// Lists of week or month days are split in the caller's text; an empty item
// (two commas in a row, or a comma and blanks only) is refused like a
// leading or trailing comma, rather than ending the list quietly with the
// days before it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_schedule.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kRcDate = 17, kRcTime = 29, kRcWindowDate = 418, kRcWindowTime = 419;
constexpr uint16_t kRcWeek = 296, kRcMonth = 297, kRcRecCount = 376, kRcRecValue = 377;
constexpr int kLastYear = 2036;
constexpr size_t kRecdateCopyMax = 79;

constexpr ConvKeywordEntry kWeekDays[] = {
    {"0", 0x02}, {"1", 0x80}, {"2", 0x40}, {"3", 0x20}, {"4", 0x10}, {"5", 0x08}, {"6", 0x04}, {nullptr, 0},
};

// "1" .. "31", day d standing for bit 32 - d.
struct MonthDays {
  char words[31][3];
  ConvKeywordEntry rows[32];
  MonthDays() {
    for (int d = 1; d <= 31; ++d) {
      char* w = words[d - 1];
      if (d >= 10) *w++ = static_cast<char>('0' + d / 10);
      *w++ = static_cast<char>('0' + d % 10);
      *w = '\0';
      rows[d - 1] = {words[d - 1], 1u << (32 - d)};
    }
    rows[31] = {nullptr, 0};
  }
};
const MonthDays kMonthDays;

bool no_date(const mrx_date& d) { return d.year == 0; }

struct ScheduleList {
  const char* fn;
  const ConvKeywordEntry* table;
  uint16_t rc;
  const char* kind;  // "week" or "month", for the trace
};

// Splits `text` at commas (in place) and ORs each item's bit into `mask`.
uint16_t schedule_list(CO_CTX ctx, const ScheduleList& s, char* text, uint32_t* mask) {
  *mask = 0;
  if (text == nullptr || *text == '\0') return CLIM_ERROR(ctx, s.rc);
  const char* last = co_prev_char(ctx, text, text + std::strlen(text));
  if (*text == ',' || (last != nullptr && *last == ',')) {
    CL_TRC(ctx, 4, s.fn, "Bad recursion %s schedule value %s", s.kind, text);
    return CLIM_ERROR(ctx, s.rc);
  }
  bool seen[32] = {};
  for (char* item = text; item != nullptr;) {
    char* comma = std::strchr(item, ',');
    if (comma != nullptr) *comma = '\0';
    int16_t index = -1;
    if (search_table(ctx, item, s.table, sizeof(ConvKeywordEntry), &index) != 0) {
      CL_TRC(ctx, 4, s.fn, "Invalid recursion %s schedule value - %s", s.kind, item);
      return CLIM_ERROR(ctx, s.rc);
    }
    if (seen[index]) {
      CL_TRC(ctx, 4, s.fn, "The recursion %s schedule value %s already matched", s.kind, item);
      return CLIM_ERROR(ctx, s.rc);
    }
    seen[index] = true;
    *mask |= s.table[index].value;
    if (comma == nullptr) break;
    item = comma + 1;
    while (*item == ' ' || *item == '\t') item = co_next_char(ctx, item);
  }
  return 0;
}

// One item of a recurrence interval: digits only.
bool all_digits(CO_CTX ctx, const char* item) {
  for (const char* p = item; *p != '\0'; p = co_next_char(ctx, p))
    if (co_mblen(ctx, p) != 1 || !std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

uint16_t conv2int_date(CO_CTX ctx, const char* text, mrx_date* date) {
  const char* fn = "conv2int_date";
  if (text == nullptr) {
    // Today is the server's day: its zone may be another than this one's.
    ServerClock clock{};
    if (uint16_t rc = clim_server_clock(ctx, &clock); rc != 0) return rc;
    *date = clock.local.date;
    return 0;
  }
  mrx_date parsed{};
  if (co_parse_date(ctx, text, &parsed) != 0) return CLIM_ERROR(ctx, kRcDate, "%s", text);
  // Two-digit years of the past century that the parser took for 1979 to
  // 1992 stand for 2079 to 2092.
  const int since_1900 = parsed.year - 1900;
  const int year = since_1900 <= 92 ? 2000 + since_1900 : parsed.year;
  if (year > kLastYear) {
    CL_TRC(ctx, 4, fn, "cannot specify a year greater than 2036");
    return CLIM_ERROR(ctx, kRcDate, "%s", text);
  }
  *date = {static_cast<uint16_t>(year), parsed.month, parsed.day};
  return 0;
}

uint16_t conv2int_time(CO_CTX ctx, const char* text, uint16_t end, mrx_time* time) {
  if (text == nullptr) {
    *time = end != 0 ? mrx_time{23, 59, 59, 0} : mrx_time{0, 0, 0, 0};
    return 0;
  }
  if (co_parse_time(ctx, text, time) != 0) return CLIM_ERROR(ctx, kRcTime, "%s", text);
  return 0;
}

uint16_t conv2int_time_window(CO_CTX ctx, const char* date_after, const char* time_after, const char* date_before,
                              const char* time_before, time_window* window) {
  constexpr mrx_date kNoDate{0, 0, 0};
  constexpr mrx_time kNoTime{0xFF, 0xFF, 0xFF, 0xFF};
  window->date_after = kNoDate;
  window->time_after = kNoTime;
  window->date_before = kNoDate;
  window->time_before = kNoTime;
  if (date_after != nullptr)
    if (uint16_t rc = conv2int_date(ctx, date_after, &window->date_after); rc != 0) return rc;
  if (time_after != nullptr)
    if (uint16_t rc = conv2int_time(ctx, time_after, 0, &window->time_after); rc != 0) return rc;
  if (date_before != nullptr)
    if (uint16_t rc = conv2int_date(ctx, date_before, &window->date_before); rc != 0) return rc;
  if (time_before != nullptr)
    if (uint16_t rc = conv2int_time(ctx, time_before, 1, &window->time_before); rc != 0) return rc;
  const bool both_dates = !no_date(window->date_after) && !no_date(window->date_before);
  int16_t date_order = 0;
  if (both_dates) {
    date_order = co_date_diff(ctx, &window->date_before, &window->date_after);
    if (date_order < 0) return CLIM_ERROR(ctx, kRcWindowDate, "%s|%s", date_after, date_before);
  }
  const bool both_times = time_after != nullptr && time_before != nullptr;
  if (both_times && date_order == 0 && co_time_diff(ctx, &window->time_before, &window->time_after) < 0)
    return CLIM_ERROR(ctx, kRcWindowTime, "%s|%s", time_after, time_before);
  return 0;
}

uint16_t conv2int_recweek(CO_CTX ctx, char* text, uint8_t* mask) {
  uint32_t bits = 0;
  const uint16_t rc = schedule_list(ctx, {"conv2int_recweek", kWeekDays, kRcWeek, "week"}, text, &bits);
  *mask = static_cast<uint8_t>(bits);
  return rc;
}

uint16_t conv2int_recmonth(CO_CTX ctx, char* text, uint32_t* mask) {
  return schedule_list(ctx, {"conv2int_recmonth", kMonthDays.rows, kRcMonth, "month"}, text, mask);
}

uint16_t conv2int_recdate(CO_CTX ctx, const char* text, recursion_date* interval) {
  const char* fn = "conv2int_recdate";
  if (text == nullptr || std::strlen(text) > kRecdateCopyMax) return CLIM_ERROR(ctx, kRcRecCount, "%s", text ? text : "");
  std::string copy(text);
  char* items[3] = {};
  int n_items = 0;
  for (char* item = copy.data(); item != nullptr; ++n_items) {
    if (n_items == 3) {
      CL_TRC(ctx, 4, fn, "Only three values allowed: failed converting string");
      return CLIM_ERROR(ctx, kRcRecCount, "%s", text);
    }
    char* comma = std::strchr(item, ',');
    if (comma != nullptr) *comma = '\0';
    if (!all_digits(ctx, item)) {
      CL_TRC(ctx, 4, fn, "Only numbers can be supplied on recursion date parameter");
      return CLIM_ERROR(ctx, kRcRecValue, "%s", text);
    }
    items[n_items] = item;
    item = comma != nullptr ? comma + 1 : nullptr;
  }
  constexpr unsigned kMax[3] = {100, 100, 365};
  constexpr const char* kWhat[3] = {"year", "month", "day"};
  uint8_t* fields[3] = {&interval->years, &interval->months, &interval->days};
  for (int i = 0; i < n_items; ++i) {
    if (*items[i] == '\0') {
      CL_TRC(ctx, 4, fn, "Failed converting number");
      return CLIM_ERROR(ctx, kRcRecCount, "%s", text);
    }
    // Digits only: a number too large for any field saturates and is refused
    // below. A day count above 255 has no room in its byte: refused, never cut.
    const unsigned long value = std::strtoul(items[i], nullptr, 10);
    if (value > kMax[i] || value > 0xFF) {
      CL_TRC(ctx, 4, fn, "Invalid %s recursion value", kWhat[i]);
      return CLIM_ERROR(ctx, kRcRecValue, "%s", text);
    }
    *fields[i] = static_cast<uint8_t>(value);
  }
  return 0;
}
