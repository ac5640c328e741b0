// Execution windows: the conversion of a new element's window (GMT ends
// across a change of daylight saving time, the extra day of work for another
// server, default values) and the answer for the current second at both
// inclusive ends. The time zone is pinned to one with daylight saving time.
#include <cstdlib>
#include <ctime>

#include "mora/sw/tests/sw_testenv.h"

namespace {

date_time at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint8_t zone) {
  return {{y, mo, d}, {h, mi, s, zone}};
}

bool same(const date_time& a, const date_time& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string text(const date_time& d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u-%u-%u %u:%u:%u z%u", d.date.year, d.date.month, d.date.day, d.time.hour,
                d.time.minute, d.time.second, d.time.zone);
  return buf;
}

class SwWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Central European time: daylight saving time from 01:00 GMT on the last
    // Sunday of March (29 March 2026) to 01:00 GMT on the last Sunday of October.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  CO_CTX ctx() const { return task_.ctx(); }

  // The current local second moved by `delta` seconds.
  date_time now_plus(int delta) {
    mrx_date d{};
    mrx_time t{};
    co_date_time(ctx(), &d, &t);
    date_time out{};
    co_sec_to_time(ctx(), &out.date, &out.time, co_time_to_sec(ctx(), &d, &t) + delta);
    out.time.zone = 0;
    return out;
  }

  msg_test::Install inst_{sw_test::kConfig};
  msg_test::Task task_{"swwin"};
};

TEST_F(SwWindow, ConversionOfANewElementsWindow) {
  const date_time none = at(0, 0, 0, 0xFF, 0, 0, 0), open_end = at(0xFFFF, 0xFF, 0xFF, 0xFF, 0, 0, 0);
  const struct {
    const char* name;
    date_time before, after;
    int16_t local;
    date_time want_before, want_after;
  } cases[] = {
      {"GMT end before the change: winter time", none, at(2026, 3, 29, 0, 30, 0, 1), 1, none,
       at(2026, 3, 29, 1, 30, 0, 0)},
      {"GMT end after the change: summer time", none, at(2026, 3, 29, 1, 30, 0, 1), 1, none,
       at(2026, 3, 29, 3, 30, 0, 0)},
      {"GMT end is converted and gets no day for another server", none, at(2026, 10, 25, 0, 59, 59, 1), 0, none,
       at(2026, 10, 25, 2, 59, 59, 0)},
      {"GMT start is converted", at(2026, 7, 1, 22, 0, 0, 1), open_end, 1, at(2026, 7, 2, 0, 0, 0, 0), open_end},
      {"local end of a local target stays", none, at(2026, 12, 31, 23, 0, 0, 0), 1, none,
       at(2026, 12, 31, 23, 0, 0, 0)},
      {"local end of work for another server gets a day", none, at(2026, 12, 31, 23, 0, 0, 0), 0, none,
       at(2027, 1, 1, 23, 0, 0, 0)},
      {"leap day", none, at(2028, 2, 28, 8, 0, 0, 0), 0, none, at(2028, 2, 29, 8, 0, 0, 0)},
      {"defaults are left alone", none, open_end, 0, none, open_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SW_EXEC_WND w{c.before, c.after, 0, {}};
    sw_conv_exec_wnd(ctx(), &w, c.local);
    EXPECT_TRUE(same(w.not_before, c.want_before)) << text(w.not_before);
    EXPECT_TRUE(same(w.not_after, c.want_after)) << text(w.not_after);
  }
}

TEST_F(SwWindow, BothEndsAreInclusiveToTheSecond) {
  const date_time none = at(0, 0, 0, 0xFF, 0, 0, 0), open_end = at(0xFFFF, 0xFF, 0xFF, 0xFF, 0, 0, 0);
  const struct {
    const char* name;
    int before, after;  // seconds from now; 999 = default value
    uint16_t want;
  } cases[] = {
      {"end is this second", -60, 0, SW_IN_WINDOW},    {"end was a second ago", -60, -1, SW_WINDOW_SHUT},
      {"start is this second", 0, 60, SW_IN_WINDOW},   {"start is in a second", 1, 60, SW_NOT_YET_OPEN},
      {"end was yesterday", -90000, -86400, SW_WINDOW_SHUT}, {"start is tomorrow", 86400, 90000, SW_NOT_YET_OPEN},
      {"immediate and open", 999, 999, SW_IN_WINDOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer belongs to the second the window was built in: try again
    // when the clock moved on in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const date_time start_of_try = now_plus(0);
      SW_EXEC_WND w{c.before == 999 ? none : now_plus(c.before), c.after == 999 ? open_end : now_plus(c.after), 0, {}};
      uint16_t got = sw_in_exec_wnd(ctx(), &w);
      if (!same(start_of_try, now_plus(0))) continue;
      EXPECT_EQ(got, c.want);
      break;
    }
  }
}

// An end with a date and no time (a recurring instance's window, which
// ends on its own day) is open until that day is over.
TEST_F(SwWindow, AnEndWithADateAndNoTimeLastsItsWholeDay) {
  const date_time none = at(0, 0, 0, 0xFF, 0, 0, 0);
  const struct {
    const char* name;
    int day;  // days from today
    uint16_t want;
  } cases[] = {{"today", 0, SW_IN_WINDOW}, {"tomorrow", 1, SW_IN_WINDOW}, {"yesterday", -1, SW_WINDOW_SHUT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    date_time end = now_plus(c.day * 86400);
    end.time = {0xFF, 0xFF, 0xFF, 0};
    SW_EXEC_WND w{none, end, 0, {}};
    EXPECT_EQ(sw_in_exec_wnd(ctx(), &w), c.want);
  }
}

}  // namespace
