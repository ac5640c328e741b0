// What the date, time and reply operations take from the user locale (date
// order and separator, 12- or 24-hour clock and time separator) and from
// the message catalog. Private to the modules of this folder.
#pragma once
#include <cstdint>
#include <string>

namespace co_internal {

struct DateLocale {
  uint32_t date_order;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char date_sep;        // first character of the date separator
  uint8_t time_format;  // 0 12-hour clock, 1 24-hour clock
  char time_sep;        // the time separator
};

DateLocale date_locale(void* ctx);

// The catalog text of a message, or the fallback.
std::string catalog_text(void* ctx, uint16_t msg, const char* fallback);

}  // namespace co_internal
