// Dates and times: day numbers from a table of cumulative year lengths,
// seconds of the day with floor-division carries, the record conversions
// through the C library's clock and time zone, and the locale-ordered text
// forms. No state is kept between calls.
#include "mora/co/date.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <cwctype>

#include "mora/co/inout.h"
#include "mora/co/codepage.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/text.h"
#include <cstdlib>
#include <optional>

#include "platform/settings_file.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"
#ifdef KVX_TEST_FLAVOUR
#include <charconv>
#endif

using co_internal::Inout;
using co_internal::kCompCO;

namespace {

// Entry i: the number of days in the years 1860 to 1859 + i.
struct YearTable {
  int32_t cum[241];
  constexpr YearTable() : cum{} {
    cum[0] = 0;
    for (int i = 1; i <= 240; ++i) {
      int y = 1859 + i;
      bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      cum[i] = cum[i - 1] + (leap ? 366 : 365);
    }
  }
};
constexpr YearTable kYears;
static_assert(kYears.cum[1] == 366 && kYears.cum[240] == CO_LAST_DAY);

constexpr int32_t kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
// k(1..12) of the weekday formula; index 0 serves the month 0 of day 0.
constexpr int32_t kWeekK[13] = {0, 1, 4, 4, 0, 2, 5, 0, 3, 6, 1, 4, 6};

bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t month_length(int32_t y, int32_t m) {
  if (m == 2) return leap(y) ? 29 : 28;
  if (m == 4 || m == 6 || m == 9 || m == 11) return 30;
  return 31;
}

bool in_range(int32_t dn) { return dn >= 0 && dn <= kYears.cum[240]; }

// Year, month and day of a day number in 0..87659 (day 0: 1859, 0, 0).
void decompose(int32_t dn, int32_t& y, int32_t& m, int32_t& d) {
  int i = 0;
  while (kYears.cum[i] < dn) ++i;
  y = 1859 + i;
  int32_t r = dn - (i > 0 ? kYears.cum[i - 1] : 0);
  const int32_t* before = kDaysBefore[leap(y) ? 1 : 0];
  m = 12;
  for (int k = 1; k <= 12; ++k) {
    if (before[k - 1] >= r) {
      m = k - 1;
      break;
    }
  }
  d = r - (m >= 1 ? before[m - 1] : 0);
}

// Floor division of the seconds sum into a day carry and seconds of the day.
int32_t split_seconds(int64_t s, int32_t* carry) {
  int64_t c = s / 86400;
  if (s % 86400 < 0) --c;
  *carry = static_cast<int32_t>(c);
  return static_cast<int32_t>(s - c * 86400);
}

void from_tm(const struct tm& t, mrx_date* date, mrx_time* time) {
  if (date) {
    date->year = static_cast<uint16_t>(t.tm_year + 1900);
    date->month = static_cast<uint8_t>(t.tm_mon + 1);
    date->day = static_cast<uint8_t>(t.tm_mday);
  }
  if (time) {
    time->hour = static_cast<uint8_t>(t.tm_hour);
    time->minute = static_cast<uint8_t>(t.tm_min);
    time->second = static_cast<uint8_t>(t.tm_sec);
    time->zone = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- calendar

int32_t co_new_date(void*, int32_t year, int32_t month, int32_t day) {
  if (year < 1860 || year > 2099 || month < 1 || month > 12) return -1;
  if (day < 1 || day > month_length(year, month)) return -1;
  return kYears.cum[year - 1860] + kDaysBefore[leap(year) ? 1 : 0][month - 1] + day;
}

int32_t co_year(void*, int32_t dn) {
  if (!in_range(dn)) return -1;
  int32_t y, m, d;
  decompose(dn, y, m, d);
  return y;
}

int32_t co_month(void*, int32_t dn) {
  if (!in_range(dn)) return -1;
  int32_t y, m, d;
  decompose(dn, y, m, d);
  return m;
}

int32_t co_day(void*, int32_t dn) {
  if (!in_range(dn)) return -1;
  int32_t y, m, d;
  decompose(dn, y, m, d);
  return d;
}

int32_t co_weekday(void*, int32_t dn) {
  if (!in_range(dn)) return -1;
  int32_t y, m, d;
  decompose(dn, y, m, d);
  int32_t yp = (m == 1 || m == 2) ? y - 1 : y;
  return (d + yp / 4 - yp / 100 + kWeekK[m] + yp / 400 + y - 3) % 7 + 1;
}

uint8_t co_is_leap_year(void*, int32_t year) { return leap(year) ? 1 : 0; }

int32_t co_add_to_date(void* ctx, int32_t dn, uint32_t years, uint32_t months, int32_t days) {
  if (!in_range(dn)) return -1;
  dn += days;
  for (uint32_t i = 0; i < months; ++i) dn += month_length(co_year(ctx, dn), co_month(ctx, dn));
  for (uint32_t i = 0; i < years; ++i) dn += leap(co_year(ctx, dn)) ? 366 : 365;
  return dn;
}

int32_t co_new_time(void*, int32_t hour, int32_t minute, int32_t second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;
  return hour * 3600 + minute * 60 + second;
}

int32_t co_hours(void*, int32_t s) { return s < 0 || s > 86399 ? -1 : s / 3600; }
int32_t co_minutes(void*, int32_t s) { return s < 0 || s > 86399 ? -1 : s % 3600 / 60; }
int32_t co_seconds(void*, int32_t s) { return s < 0 || s > 86399 ? -1 : s % 60; }

int32_t co_add_hours(void*, int32_t seconds, int32_t hours, int32_t* carry) {
  if (seconds >= 86400) return 0;
  return split_seconds(int64_t{seconds} + int64_t{hours} * 3600, carry);
}

int32_t co_add_minutes(void*, int32_t seconds, int32_t minutes, int32_t* carry) {
  if (seconds < 0 || seconds > 86399) return 0;
  return split_seconds(int64_t{seconds} + int64_t{minutes} * 60, carry);
}

int32_t co_add_seconds(void*, int32_t seconds, int32_t count, int32_t* carry) {
  if (seconds < 0 || seconds > 86399) return 0;
  return split_seconds(int64_t{seconds} + int64_t{count}, carry);
}

// ---------------------------------------------------------------- records

struct tm co_to_tm(const date_time& d) {
  struct tm t {};
  t.tm_year = d.date.year - 1900;
  t.tm_mon = d.date.month - 1;
  t.tm_mday = d.date.day;
  t.tm_hour = d.time.hour;
  t.tm_min = d.time.minute;
  t.tm_sec = d.time.second;
  t.tm_isdst = -1;
  return t;
}

date_time co_from_tm(const struct tm& t) {
  date_time d{};
  from_tm(t, &d.date, &d.time);
  return d;
}

int64_t co_time_now(void*) {
#ifdef KVX_TEST_FLAVOUR
  // Read at every call: a test moves the clock between two calls of a
  // running process by rewriting the file. A value that is not a whole
  // number leaves the system clock in charge.
  if (const std::optional<std::string> fixed = plat::platform_setting("clock", "now")) {
    int64_t seconds = 0;
    const char* end = fixed->data() + fixed->size();
    const auto [at, ec] = std::from_chars(fixed->data(), end, seconds);
    if (ec == std::errc() && at == end && !fixed->empty()) return seconds;
  }
#endif
  return static_cast<int64_t>(::time(nullptr));
}

void co_date_time(void* ctx, mrx_date* date, mrx_time* time) {
  Inout io(ctx, "co_date_time");
  time_t now = static_cast<time_t>(co_time_now(ctx));
  struct tm t {};
  localtime_r(&now, &t);
  from_tm(t, date, time);
}

namespace {

constexpr const char* kZoneSection = "server";

// The zone the server recorded: empty optional when none was recorded;
// an empty string inside it for the system's zone.
std::optional<std::string> recorded_zone() {
  const std::optional<std::string> from_tz = plat::platform_setting(kZoneSection, "zone from tz");
  if (!from_tz) return std::nullopt;
  if (*from_tz != "yes") return std::string();
  return plat::platform_setting(kZoneSection, "zone").value_or(std::string());
}

// The process in the server's zone for its lifetime, and back after.
class InServerZone {
 public:
  InServerZone() {
    const std::optional<std::string> server = recorded_zone();
    if (!server) return;
    const char* own = std::getenv("TZ");
    if (own != nullptr) saved_ = own;
    had_tz_ = own != nullptr;
    const bool same = server->empty() ? !had_tz_ : (had_tz_ && *saved_ == *server);
    if (same) return;
    switched_ = true;
    if (server->empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", server->c_str(), 1);
    ::tzset();
  }
  ~InServerZone() {
    if (!switched_) return;
    if (had_tz_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  InServerZone(const InServerZone&) = delete;
  InServerZone& operator=(const InServerZone&) = delete;

 private:
  std::optional<std::string> saved_;
  bool had_tz_ = false;
  bool switched_ = false;
};

}  // namespace

void co_record_server_zone(void* ctx) {
  Inout io(ctx, "co_record_server_zone");
  const std::string path = plat::platform_path("platform.ini");
  if (path.empty()) return;
  const char* tz = std::getenv("TZ");
  // The zone first: a reader that sees the flag sees the zone beside it.
  if (tz != nullptr) plat::profile_set(path, kZoneSection, "zone", tz);
  plat::profile_set(path, kZoneSection, "zone from tz", tz != nullptr ? "yes" : "no");
}

void co_server_local(void* ctx, int64_t seconds, struct tm* out) {
  Inout io(ctx, "co_server_local");
  InServerZone zone;
  const time_t when = static_cast<time_t>(seconds);
  *out = {};
  localtime_r(&when, out);
}

int64_t co_server_mktime(void* ctx, struct tm* t) {
  Inout io(ctx, "co_server_mktime");
  InServerZone zone;
  return static_cast<int64_t>(std::mktime(t));
}

void co_sec_to_time(void* ctx, mrx_date* date, mrx_time* time, int32_t seconds) {
  Inout io(ctx, "co_sec_to_time");
  time_t when = seconds;
  struct tm t {};
  if (!localtime_r(&when, &t)) {
    // Left to the implementer: a moment the C library cannot convert gives
    // the special values "no date" and "no time".
    if (date) *date = mrx_date{CO_NO_YEAR, 0xFF, 0xFF};
    if (time) *time = mrx_time{CO_NO_HOUR, 0, 0, 0};
    return;
  }
  from_tm(t, date, time);
}

int32_t co_time_to_sec(void* ctx, const mrx_date* date, const mrx_time* time) {
  Inout io(ctx, "co_time_to_sec");
  struct tm t {};
  t.tm_year = date->year - 1900;
  t.tm_mon = date->month - 1;
  t.tm_mday = date->day;
  t.tm_hour = time->hour;
  t.tm_min = time->minute;
  t.tm_sec = time->second;
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  if (r == static_cast<time_t>(-1) || r > INT32_MAX || r < INT32_MIN) return io.ret(-1);
  return static_cast<int32_t>(r);
}

int16_t co_date_order(const mrx_date& a, const mrx_date& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

int16_t co_time_order(const mrx_time& a, const mrx_time& b) {
  const bool a_none = a.hour == CO_NO_HOUR, b_none = b.hour == CO_NO_HOUR;
  if (a_none && !b_none) return -1;
  if (!a_none && b_none) return 1;
  if (a.hour != b.hour) return static_cast<int16_t>(a.hour - b.hour);
  if (a.minute != b.minute) return static_cast<int16_t>(a.minute - b.minute);
  return static_cast<int16_t>(a.second - b.second);
}

int16_t co_date_diff(void* ctx, const mrx_date* a, const mrx_date* b) {
  Inout io(ctx, "co_date_diff");
  return io.ret(co_date_order(*a, *b));
}

int16_t co_time_diff(void* ctx, const mrx_time* a, const mrx_time* b) {
  Inout io(ctx, "co_time_diff");
  return io.ret(co_time_order(*a, *b));
}

void co_loc_gmt(void* ctx, date_time* rec, char target) {
  Inout io(ctx, "co_loc_gmt");
  if (rec->time.hour == CO_NO_HOUR || rec->date.year == CO_NO_YEAR) {
    co_trc2(ctx, 2, kCompCO, "co_loc_gmt", "date_time default values: no conversion");
    return;
  }
  if ((rec->time.zone == 0 && target == 'L') || (rec->time.zone == 1 && target == 'G')) {
    co_trc2(ctx, 2, kCompCO, "co_loc_gmt", "date_time already in requested format");
    return;
  }
  // The offset in force at the record's own moment, so that a date on the
  // other side of a daylight-saving change converts with its own offset.
  struct tm t {};
  t.tm_year = rec->date.year - 1900;
  t.tm_mon = rec->date.month - 1;
  t.tm_mday = rec->date.day;
  t.tm_hour = rec->time.hour;
  t.tm_min = rec->time.minute;
  t.tm_sec = rec->time.second;
  int32_t delta = 0;
  if (target == 'G') {
    t.tm_isdst = -1;
    mktime(&t);
    delta = static_cast<int32_t>(-t.tm_gmtoff);
  } else {
    const time_t at = timegm(&t);
    struct tm lt {};
    localtime_r(&at, &lt);
    delta = static_cast<int32_t>(lt.tm_gmtoff);
  }
  // The whole offset, minutes too: half-hour zones (and half-hour summer
  // time changes) would otherwise move every converted time by 30 minutes.
  int32_t carry = 0;
  const int32_t secs = split_seconds(int64_t{delta} + int64_t{rec->time.hour} * 3600 +
                                         int64_t{rec->time.minute} * 60 + rec->time.second,
                                     &carry);
  if (carry != 0) {
    int32_t dn = co_new_date(ctx, rec->date.year, rec->date.month, rec->date.day);
    dn = co_add_to_date(ctx, dn, 0, 0, carry);
    rec->date.year = static_cast<uint16_t>(co_year(ctx, dn));
    rec->date.month = static_cast<uint8_t>(co_month(ctx, dn));
    rec->date.day = static_cast<uint8_t>(co_day(ctx, dn));
  }
  rec->time.hour = static_cast<uint8_t>(co_hours(ctx, secs));
  rec->time.minute = static_cast<uint8_t>(co_minutes(ctx, secs));
  rec->time.second = static_cast<uint8_t>(co_seconds(ctx, secs));
  rec->time.zone = target == 'G' ? 1 : 0;
}

uint16_t co_check_befaft(void* ctx, const date_time* nb, const date_time* na, uint16_t recursion) {
  Inout io(ctx, "co_check_befaft");
  co_trc2(ctx, 2, kCompCO, "co_check_befaft",
          "Verifying consistency between before date&time and after date&time");
  int16_t dd = co_date_diff(ctx, &na->date, &nb->date);
  if (dd < 0) {
    co_trc2(ctx, 5, kCompCO, "co_check_befaft", "After date less than before date");
    return io.ret<uint16_t>(1);
  }
  if (recursion == 1) {
    co_trc2(ctx, 2, kCompCO, "co_check_befaft", "Time not after and recursion specified");
    return io.ret<uint16_t>(0);
  }
  if (dd == 0 && co_time_diff(ctx, &na->time, &nb->time) < 0) {
    co_trc2(ctx, 5, kCompCO, "co_check_befaft", "After date & time less than before date & time");
    return io.ret<uint16_t>(1);
  }
  return io.ret<uint16_t>(0);
}

namespace {

uint16_t co_date_default(void* ctx, date_time* target, const date_time* ref, uint16_t recursion) {
  Inout io(ctx, "co_date_default");
  if (recursion == 1) {
    co_trc2(ctx, 2, kCompCO, "co_date_default", "time and recursion specified");
    return io.ret<uint16_t>(0);
  }
  target->date = ref->date;
  if (co_time_diff(ctx, &target->time, &ref->time) < 0) {
    co_trc2(ctx, 5, kCompCO, "co_date_default",
            "Default value for after date is the day after of before date");
    int32_t dn = co_new_date(ctx, target->date.year, target->date.month, target->date.day);
    dn = co_add_to_date(ctx, dn, 0, 0, 1);
    target->date.year = static_cast<uint16_t>(co_year(ctx, dn));
    target->date.month = static_cast<uint8_t>(co_month(ctx, dn));
    target->date.day = static_cast<uint8_t>(co_day(ctx, dn));
  } else {
    co_trc2(ctx, 5, kCompCO, "co_date_default", "Default for after date equal to before date");
  }
  return io.ret<uint16_t>(0);
}

}  // namespace

uint16_t co_set_datime_deflt(void* ctx, date_time* nb, date_time* na, const date_time* ref,
                             uint16_t recursion) {
  Inout io(ctx, "co_set_datime_deflt");
  uint16_t rc = 0;
  auto step = [&](date_time* t, const date_time* r) {
    uint16_t c = co_date_default(ctx, t, r, recursion);
    if (rc == 0) rc = c;
  };
  if (nb->date.year != 0) {
    if (na->date.year == CO_NO_YEAR && na->time.hour != CO_NO_HOUR) step(na, nb);
  } else {
    bool nb_time = nb->time.hour != CO_NO_HOUR;
    if (nb_time) step(nb, ref);
    if (na->date.year == CO_NO_YEAR && na->time.hour != CO_NO_HOUR) step(na, nb_time ? nb : ref);
  }
  return io.ret(rc);
}

// ---------------------------------------------------------------- text

uint16_t co_parse_date(void* ctx, const char* text, mrx_date* out) {
  Inout io(ctx, "co_parse_date");
  const char* fn = "co_parse_date";
  country_info loc;
  get_cinfo(ctx, &loc);
  // The year may have four digits wherever the locale puts it.
  char fmt[16] = "%2d %2d %4d";
  if (loc.date_format == 2) std::memcpy(fmt, "%4d %2d %2d", sizeof "%4d %2d %2d");
  fmt[3] = loc.date_separator[0];
  fmt[7] = loc.date_separator[0];
  co_trc2(ctx, 1, kCompCO, fn, "Date format string is '%s'", fmt);
  int a = 0, b = 0, c = 0;
  int n = text ? std::sscanf(text, fmt, &a, &b, &c) : 0;
  int year, month, day;
  switch (loc.date_format) {
    case 0: month = a, day = b, year = c; break;
    case 1: day = a, month = b, year = c; break;
    case 2: year = a, month = b, day = c; break;
    default:
      co_trc2(ctx, 4, kCompCO, fn, "Unrecognised date format from DOS");
      return io.ret(CO_RC_BAD_DATE);
  }
  if (n != 3) {
    co_trc2(ctx, 4, kCompCO, fn, "Failed to convert date string");
    return io.ret(CO_RC_BAD_DATE);
  }
  if (month < 1 || month > 12) {
    co_trc2(ctx, 4, kCompCO, fn, "Month %d is invalid", month);
    return io.ret(CO_RC_BAD_DATE);
  }
  static constexpr int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    if (day < 1 || day > (leap(year) ? 29 : 28)) {
      co_trc2(ctx, 4, kCompCO, fn, "Day %d bad for February", day);
      return io.ret(CO_RC_BAD_DATE);
    }
  } else if (day < 1 || day > kLen[month - 1]) {
    co_trc2(ctx, 4, kCompCO, fn, "Day %d bad for month %d", day, month);
    return io.ret(CO_RC_BAD_DATE);
  }
  if (year >= 0 && year <= 78)
    year += 2000;
  else if (year >= 79 && year <= 99)
    year += 1900;
  else if (!(year >= 1980 && year <= 2079)) {
    co_trc2(ctx, 4, kCompCO, fn, "Bad year %d specified", year);
    return io.ret(CO_RC_BAD_DATE);
  }
  *out = mrx_date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  co_trc2(ctx, 1, kCompCO, fn, "Date is year=%u, month=%u, day=%u", unsigned(out->year),
          unsigned(out->month), unsigned(out->day));
  return io.ret<uint16_t>(0);
}

uint16_t co_parse_time(void* ctx, const char* text, mrx_time* out) {
  Inout io(ctx, "co_parse_time");
  const char* fn = "co_parse_time";
  country_info loc;
  get_cinfo(ctx, &loc);
  bool twelve = loc.time_format == 0;
  auto is_sep = [&](char ch) { return ch != 0 && (ch == loc.time_separator[0] || ch == ':' || ch == '.'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const char* p = text ? text : "";
  bool ok = true;
  unsigned hour = 0, minute = 0, second = 0;
  // Reads one or two digits.
  auto number = [&](unsigned& v) {
    if (!digit(*p)) return false;
    v = static_cast<unsigned>(*p++ - '0');
    if (digit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return true;
  };
  while (*p == ' ' || *p == '\t') ++p;
  if (!number(hour)) ok = false;
  if (ok && hour > 12) twelve = false;
  if (ok && is_sep(*p)) {
    ++p;
    if (!number(minute)) ok = false;
    if (ok && is_sep(*p)) {
      ++p;
      if (!number(second)) ok = false;
    }
  }
  // The 12-hour clock's "am" or "pm", written close to the time or after
  // blanks; anything else stays and fails the time below.
  if (ok && twelve) {
    const char* suffix = p;
    while (*suffix == ' ' || *suffix == '\t') ++suffix;
    auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
    const char s0 = lower(suffix[0]);
    const char s1 = s0 != 0 ? lower(suffix[1]) : 0;
    if ((s0 == 'a' || s0 == 'p') && s1 == 'm') {
      if (s0 == 'a' && hour == 12) hour = 0;
      if (s0 == 'p' && hour != 12) hour += 12;
      p = suffix + 2;
    }
  }
  if (ok) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (*p != 0) ok = false;
  }
  bool fits = hour <= 23 && minute <= 59 && second <= 59;
  *out = mrx_time{0, 0, 0, 0};
  if (fits) {
    out->hour = static_cast<uint8_t>(hour);
    out->minute = static_cast<uint8_t>(minute);
    out->second = static_cast<uint8_t>(second);
  }
  co_trc2(ctx, 1, kCompCO, fn, "Time is hour=%u, minute=%u, second=%u", unsigned(out->hour),
          unsigned(out->minute), unsigned(out->second));
  return io.ret<uint16_t>(ok && fits ? 0 : CO_RC_BAD_TIME);
}

uint16_t co_strftime(void* ctx, char* buffer, uint16_t size, const char* format, const struct tm* tm) {
  Inout io(ctx, "co_strftime");
  country_info loc;
  get_cinfo(ctx, &loc);
  std::string work;
  for (const char* p = format; *p; ++p) {
    if (*p == 'X')
      work += loc.time_format == 0 ? "I:%M:%S%p" : "H:%M:%S";
    else if (*p == 'x')
      work += loc.date_format == 0 ? "m/%d/%y" : loc.date_format == 1 ? "d/%m/%y" : "y/%m/%d";
    else
      work += *p;
  }
  co_trc2(ctx, 1, kCompCO, "co_strftime", "Old strftime format is: %s", format);
  co_trc2(ctx, 1, kCompCO, "co_strftime", "New strftime format is: %s", work.c_str());
  if (size == 0) return io.ret<uint16_t>(0);
  size_t n = std::strftime(buffer, size, work.c_str(), tm);
  return io.ret(static_cast<uint16_t>(n));
}

namespace {

// The most characters (with the terminator) that the wide conversion of
// co_upper_string takes: a longer string keeps its tail as it is.
constexpr size_t kUpperMax = 32767;

// Upper-cases in place a string whose characters are all single bytes of
// ASCII that the locale maps into ASCII, as the wide conversion would; false,
// nothing changed, for any other (a byte of a multi-byte character, or a
// letter whose upper case lies beyond ASCII, as the Turkish i's does).
// Most strings are names and keywords: they need no conversion at all.
bool upper_ascii(char* s) {
  for (const char* p = s; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 || std::towupper(c) >= 0x80) return false;
  }
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(std::towupper(static_cast<unsigned char>(*p)));
  return true;
}

}  // namespace

void co_upper_string(void* ctx, char* s) {
  Inout io(ctx, "co_upper_string");
  const char* fn = "co_upper_string";
  // Only the length: callers hand it words that may hold a password (an
  // option tag such as "-Psecret" starts with two of its characters).
  co_trc2(ctx, 1, kCompCO, fn, "String of %zu bytes passed in", std::strlen(s));
  size_t len = std::strlen(s);
  if (len + 1 <= kUpperMax && upper_ascii(s)) {
    co_trc2(ctx, 1, kCompCO, fn, "String passed out");
    return;
  }
  auto bytes = static_cast<uint32_t>((len + 1) * sizeof(co_wchar));
  auto* w = static_cast<co_wchar*>(co_malloc(ctx, bytes, CO_TSKMEM, "CO_WC_TO_UPP"));
  if (!w) {
    co_trc2(ctx, 4, kCompCO, fn, "malloc of wide character string buffer failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", bytes);
    return;
  }
  uint16_t count = static_cast<uint16_t>(len + 1 > kUpperMax ? kUpperMax : len + 1);
  co_mbstowcs(ctx, w, s, count);
  // A character whose upper case takes more bytes is kept: the string is
  // upper-cased in its own bytes (the Turkish i's upper case takes two).
  for (co_wchar* q = w; *q; ++q) {
    const auto u = static_cast<co_wchar>(std::towupper(static_cast<wint_t>(*q)));
    if (co_wcwidth(ctx, u) <= co_wcwidth(ctx, *q)) *q = u;
  }
  co_wcstombs(ctx, s, w, count);
  co_free_int(ctx, w, fn);
  co_trc2(ctx, 1, kCompCO, fn, "String passed out");
}

void co_upper_char(void* ctx, char* pos) {
  Inout io(ctx, "co_upper_char");
  const char* fn = "co_upper_char";
  co_trc2(ctx, 1, kCompCO, fn, "1st byte passed in is %0#4X", unsigned(static_cast<unsigned char>(*pos)));
  if (co_mblen(ctx, pos) == 1) {
    *pos = static_cast<char>(std::toupper(static_cast<unsigned char>(*pos)));
  } else {
    co_wchar w = 0;
    co_mbtowc(ctx, &w, pos);
    co_wchar u = static_cast<co_wchar>(std::towupper(static_cast<wint_t>(w)));
    // The upper-case form is written back only when it is as long as the
    // character it replaces, so that the string keeps its length.
    uint16_t n = co_wcwidth(ctx, u);
    if (n == co_mblen(ctx, pos)) co_wctomb(ctx, pos, u);
  }
  co_trc2(ctx, 1, kCompCO, fn, "1st byte passed out is %0#4X", unsigned(static_cast<unsigned char>(*pos)));
}

namespace {

// The reply word of a catalog text "...NAME: Word": what follows the first
// ':' and the white space behind it, at most 10 bytes; the default text when
// the catalog text has no ':'.
std::string reply_word(const char* text, const char* deflt) {
  const char* colon = text ? std::strchr(text, ':') : nullptr;
  if (!colon) colon = std::strchr(deflt, ':');
  const char* p = colon + 1;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  std::string w(p, strnlen(p, 10));
  while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.pop_back();
  return w;
}

bool prefix_match(const std::string& word, const char* reply, size_t n) {
  if (n > word.size()) return false;
  return strncasecmp(word.c_str(), reply, n) == 0;
}

}  // namespace

uint16_t co_check_yesno(void* ctx, const char* reply, uint16_t* answer) {
  Inout io(ctx, "co_check_yesno");
  const char* fn = "co_check_yesno";
  static const char kYes[] = "     -x KVXCO200I: Yes";
  static const char kNo[] = "     -x KVXCO201I: No";
  std::string yes = reply_word(co_catgets(ctx, KVXCO200I, kYes), kYes);
  std::string no = reply_word(co_catgets(ctx, KVXCO201I, kNo), kNo);
  co_trc2(ctx, 1, kCompCO, fn, "Yes response is %s", yes.c_str());
  co_trc2(ctx, 1, kCompCO, fn, "No response is %s", no.c_str());
  size_t n = std::strlen(reply);
  if (n > 0 && reply[n - 1] == '\n') --n;
  bool y = prefix_match(yes, reply, n), o = prefix_match(no, reply, n);
  if (y && !o) {
    *answer = 1;
    co_trc2(ctx, 1, kCompCO, fn, "YES");
  } else if (o && !y) {
    *answer = 0;
    co_trc2(ctx, 1, kCompCO, fn, "NO");
  } else {
    *answer = 2;
    co_trc2(ctx, 1, kCompCO, fn, "Unrecognised response");
  }
  return io.ret<uint16_t>(0);
}
