// Dates and times: day numbers counted from 1 January 1860,
// seconds of the day, the date, time and date-and-time records of requests,
// local time and GMT, the defaults and check of a request's execution window,
// and parsing and formatting in the order of the user's locale.
#pragma once
#include <cstdint>
#include <ctime>

#include "mora/co/co_rc.h"

// A date: year (four digits), month 1 to 12, day of the month.
// Year X'FFFF' (month and day X'FF') means "no date given"; year 0 means
// "no date given" in the not-before date of a request.
struct mrx_date {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};
static_assert(sizeof(mrx_date) == 4);

// A time: hour 0 to 23 (X'FF': no time given), minute, second and the zone
// flag (0 local time, 1 GMT; 0 in a plain time).
struct mrx_time {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t zone;
};
static_assert(sizeof(mrx_time) == 4);

struct date_time {
  mrx_date date;
  mrx_time time;
};
static_assert(sizeof(date_time) == 8);

// A date and time as the C library's calendar fields (tm_isdst -1: not
// known), and back (the time's zone byte 0).
struct tm co_to_tm(const date_time& d);
date_time co_from_tm(const struct tm& t);

inline constexpr uint16_t CO_NO_YEAR = 0xFFFF;
inline constexpr uint8_t CO_NO_HOUR = 0xFF;
inline constexpr int32_t CO_LAST_DAY = 87659;  // 31 December 2099


// Calendar arithmetic: pure functions, the context is not used.
int32_t co_new_date(void* ctx, int32_t year, int32_t month, int32_t day);
int32_t co_year(void* ctx, int32_t day_number);
int32_t co_month(void* ctx, int32_t day_number);
int32_t co_day(void* ctx, int32_t day_number);
int32_t co_weekday(void* ctx, int32_t day_number);
uint8_t co_is_leap_year(void* ctx, int32_t year);
int32_t co_add_to_date(void* ctx, int32_t day_number, uint32_t years, uint32_t months, int32_t days);
int32_t co_new_time(void* ctx, int32_t hour, int32_t minute, int32_t second);
int32_t co_hours(void* ctx, int32_t seconds);
int32_t co_minutes(void* ctx, int32_t seconds);
int32_t co_seconds(void* ctx, int32_t seconds);
int32_t co_add_hours(void* ctx, int32_t seconds, int32_t hours, int32_t* carry);
int32_t co_add_minutes(void* ctx, int32_t seconds, int32_t minutes, int32_t* carry);
int32_t co_add_seconds(void* ctx, int32_t seconds, int32_t count, int32_t* carry);

// Records and the clock.
//
// Every reading of the current moment goes through co_time_now. In the
// test flavour only, the installation's .platform/platform.ini may fix it
// for every process of the installation:
//     [clock]
//     now = <seconds since 1970-01-01 00:00:00 UTC>
// (local time then follows TZ as usual). The release build never reads it.
int64_t co_time_now(void* ctx);
void co_date_time(void* ctx, mrx_date* date, mrx_time* time);

// The server's time zone. A command line on the server's machine serves
// its blocks in its own process, whose zone need not be the server's; the
// request handler therefore records its zone at its start (TZ, or none for
// the system's zone) in the installation's .platform/platform.ini:
//     [server]
//     zone = <its TZ>        (absent: unset)
//     zone from tz = yes|no
// and these conversions take local time in that zone: in a process of
// another zone they switch TZ for the call (such a process runs one task;
// the server's own processes never switch). Before any record, the
// process's own zone.
void co_record_server_zone(void* ctx);
// The server's local date and time of `seconds_since_1970`.
void co_server_local(void* ctx, int64_t seconds_since_1970, struct tm* out);
// Seconds since 1970 of the server's local calendar time `t` (tm_isdst as
// mktime takes it), normalised in place like mktime.
int64_t co_server_mktime(void* ctx, struct tm* t);
void co_sec_to_time(void* ctx, mrx_date* date, mrx_time* time, int32_t seconds_since_1970);
int32_t co_time_to_sec(void* ctx, const mrx_date* date, const mrx_time* time);
int16_t co_date_diff(void* ctx, const mrx_date* a, const mrx_date* b);
int16_t co_time_diff(void* ctx, const mrx_time* a, const mrx_time* b);
// The same comparisons untraced, for loops that compare a value per record.
int16_t co_date_order(const mrx_date& a, const mrx_date& b);
int16_t co_time_order(const mrx_time& a, const mrx_time& b);
void co_loc_gmt(void* ctx, date_time* record, char target);
uint16_t co_check_befaft(void* ctx, const date_time* not_before, const date_time* not_after,
                         uint16_t recursion);
uint16_t co_set_datime_deflt(void* ctx, date_time* not_before, date_time* not_after,
                             const date_time* reference, uint16_t recursion);

// Text.
uint16_t co_parse_date(void* ctx, const char* text, mrx_date* date);
uint16_t co_parse_time(void* ctx, const char* text, mrx_time* time);
uint16_t co_strftime(void* ctx, char* buffer, uint16_t size, const char* format, const struct tm* tm);
void co_upper_string(void* ctx, char* string);
void co_upper_char(void* ctx, char* position);
uint16_t co_check_yesno(void* ctx, const char* reply, uint16_t* answer);
