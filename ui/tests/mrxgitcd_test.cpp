// The times of a mobile target's connection window, from the server's
// current time, the start the user chose and the duration.
#include <gtest/gtest.h>

#include <string>

#include "ui/target_dialogs/mrxgitcd.h"

namespace {

std::string shown(const sched_time& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

TEST(ConnectWindowTimes, TheStartIsTodayUnlessHalfAnHourPastAndTheStopCarriesOverMidnights) {
  const struct {
    sched_time now;
    int start_hour, start_minute, hours, minutes;
    const char *start, *stop;
  } cases[] = {
      // Half an hour late still starts today; a minute more is tomorrow's.
      {{2026, 12, 30, 10, 0, 17, 0}, 9, 30, 1, 0, "2026-12-30 09:30:00", "2026-12-30 10:30:00"},
      {{2026, 12, 30, 10, 0, 17, 0}, 9, 29, 1, 0, "2026-12-31 09:29:00", "2026-12-31 10:29:00"},
      // Late in the evening is not "earlier" than ten past midnight.
      {{2026, 12, 30, 0, 10, 0, 0}, 23, 50, 1, 0, "2026-12-30 23:50:00", "2026-12-31 00:50:00"},
      {{2026, 12, 30, 9, 0, 0, 0}, 22, 30, 2, 45, "2026-12-30 22:30:00", "2026-12-31 01:15:00"},
      // Past the end of a year and over two midnights.
      {{2026, 12, 30, 9, 0, 0, 0}, 23, 59, 24, 59, "2026-12-30 23:59:00", "2027-01-01 00:58:00"},
      {{2028, 2, 28, 23, 0, 0, 0}, 23, 59, 24, 0, "2028-02-28 23:59:00", "2028-02-29 23:59:00"},
      // No duration lasts an hour.
      {{2026, 12, 30, 9, 0, 0, 0}, 9, 0, 0, 0, "2026-12-30 09:00:00", "2026-12-30 10:00:00"},
      {{2026, 12, 31, 23, 45, 59, 0}, 8, 0, 0, 30, "2027-01-01 08:00:00", "2027-01-01 08:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.now) + " start " + std::to_string(c.start_hour) + ":" + std::to_string(c.start_minute));
    const ConnectWindowTimes w = connect_window_times(c.now, c.start_hour, c.start_minute, c.hours, c.minutes);
    EXPECT_EQ(shown(w.start), c.start);
    EXPECT_EQ(shown(w.stop), c.stop);
    EXPECT_EQ(w.start.reserved, 0);
    EXPECT_EQ(w.stop.reserved, 0);
  }
}

}  // namespace
