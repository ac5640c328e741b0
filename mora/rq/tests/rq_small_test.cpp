// The small services: due dates, the date text across a summer-time change,
// the request-handler database keys, and the request id of a command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "rq_testenv.h"
#include "tests/support/test_clock.h"

using namespace rq_test;

namespace {

// Feeds hand-built inputs to four calls of the request-queue library and compares what they return
// or fill in with literal expectations, mostly row by row from a table. Each test runs on the
// installation and task that the base fixture sets up, and passes that task's context to the call.
// The date tests set TZ and call tzset first, because the expected results depend on the zone
// rules. Log text counts as a result too: the last two tests read it back after the call.
class RqSmall : public RqTest {};

// struct tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 becomes 2026,
// month 1. The zone is stored, not applied: 1 marks the fields as GMT, 0 as local time.
date_time from_tm(const struct tm& t, uint8_t zone) {
  return {{static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint8_t>(t.tm_mon + 1),
           static_cast<uint8_t>(t.tm_mday)},
          {static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min), static_cast<uint8_t>(t.tm_sec), zone}};
}

TEST_F(RqSmall, CheckDateAgainstLocalAndGmtTime) {
  // Nine hours east of GMT: a GMT time taken for local time is off by nine.
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  time_t now = std::time(nullptr);
  struct tm local {}, gmt {}, gmt_later {};
  localtime_r(&now, &local);
  gmtime_r(&now, &gmt);
  // The same fields serve two rows. At 03:00 GMT, local 12:00, they read 04:00: as GMT an hour
  // ahead and not due, as local time eight hours past and due.
  time_t later = now + 3600;
  gmtime_r(&later, &gmt_later);

  date_time no_date = from_tm(local, 0);
  no_date.date.year = CO_NO_YEAR;
  // Minute and second keep their current values; just the hour is unset.
  date_time unset_hour = from_tm(local, 0);
  unset_hour.time.hour = CO_NO_HOUR;
  struct Case {
    const char* what;
    date_time at;
    uint16_t want;
  } cases[] = {
      {"now, local", from_tm(local, 0), RQ_DUE},
      {"now, GMT", from_tm(gmt, 1), RQ_DUE},
      {"in an hour, GMT", from_tm(gmt_later, 1), RQ_NOT_DUE},
      {"the GMT hour read as local time", from_tm(gmt_later, 0), RQ_DUE},
      {"next year", when(static_cast<uint16_t>(local.tm_year + 1901), 1, 1, 0), RQ_NOT_DUE},
      {"year X'FFFF'", no_date, RQ_NOT_DUE},
      {"today, unset hour", unset_hour, RQ_DUE},
  };
  for (const Case& c : cases) EXPECT_EQ(rq_check_date(ctx(), c.at), c.want) << c.what;
  EXPECT_EQ(tws()->cur_date.year, local.tm_year + 1900) << "the work space keeps the current date";
}

#ifdef KVX_TEST_FLAVOUR
// On the days of a summer-time change a GMT schedule is due at its own GMT
// moment, also in the hour that the change back repeats.
TEST_F(RqSmall, CheckDateOfAGmtScheduleOnTheDaysOfASummerTimeChange) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  struct Case {
    int64_t clock;
    date_time at;
    uint16_t want;
  } cases[] = {
      // 2021-10-31 01:30 GMT, local 02:30 for the second time.
      {1635643800, {{2021, 10, 31}, {1, 15, 0, 1}}, RQ_DUE},
      {1635643800, {{2021, 10, 31}, {1, 45, 0, 1}}, RQ_NOT_DUE},
      {1635643800, {{2021, 10, 31}, {2, 15, 0, 0}}, RQ_DUE},
      {1635643800, {{2021, 10, 31}, {2, 45, 0, 0}}, RQ_NOT_DUE},
      // 2021-03-28 01:30 GMT, local 03:30 summer time.
      {1616895000, {{2021, 3, 28}, {1, 0, 0, 1}}, RQ_DUE},
      {1616895000, {{2021, 3, 28}, {2, 0, 0, 1}}, RQ_NOT_DUE},
      {1616895000, {{2021, 3, 28}, {3, 15, 0, 0}}, RQ_DUE},
  };
  for (const Case& c : cases) {
    // The casts matter: a uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << c.clock << " " << int(c.at.time.hour) << ":" << int(c.at.time.minute)
                                    << " zone " << int(c.at.time.zone));
    // Each row sets its own clock, so rows can be reordered. A failure ends the test, since a
    // result against another clock proves nothing.
    ASSERT_EQ(kvx_test::set_clock(dir(), c.clock), 0);
    EXPECT_EQ(rq_check_date(ctx(), c.at), c.want);
  }
}
#endif

TEST_F(RqSmall, ConvDtimeShowsTheStoredWallClockAcrossSummerTime) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const uint8_t noon[3] = {12, 0, 0};
  // A winter day, a summer day and both change days of 2026. A shift by the zone's offset would
  // turn 12:00:00 into another hour.
  for (mrx_date d : {mrx_date{2026, 1, 15}, mrx_date{2026, 7, 15}, mrx_date{2026, 3, 29}, mrx_date{2026, 10, 25}}) {
    char text[64] = {};
    rq_conv_dtime(ctx(), &d, noon, text, sizeof text);
    EXPECT_NE(std::string(text).find("12:00:00"), std::string::npos) << d.month << "/" << int(d.day) << ": " << text;
    // No day, month or time used here contains "26", so a match comes from the year, written with
    // two or four digits.
    EXPECT_NE(std::string(text).find("26"), std::string::npos) << text;
  }
}

TEST_F(RqSmall, DatabaseKeysForEveryIdWithAbsentNames) {
  ::req_id id = make_id("user1", "server1", 9, 2);
  // Fills the 64-byte server field completely, leaving no room for a terminating NUL.
  const std::string server64(64, 'S');
  struct Case {
    uint16_t db_id;
    const char* function;
    const char* server;
    const char* target;
    const char* rgn_ren;
    // The explicit length 9 in the row for 19 without a region keeps the embedded NULs: "*" at
    // byte 0 and again at byte 8, one for each 8-byte half.
    std::string function_field, at104, at168;  // as they must read, NUL-padded to width
  } cases[] = {
      {17, "FN", "SRV", "TGT", "NETANODEA", "", "", ""},
      {18, "FN", nullptr, nullptr, nullptr, "FN", "", ""},
      {18, nullptr, nullptr, nullptr, nullptr, "*", "", ""},
      {19, "FN", nullptr, nullptr, "NETWORK1NODE0001", "FN", "NETWORK1NODE0001", ""},
      {19, "FN", nullptr, nullptr, nullptr, "FN", std::string("*\0\0\0\0\0\0\0*", 9), ""},
      {20, "FN", "SRV", nullptr, nullptr, "FN", "SRV", ""},
      {20, "FN", server64.c_str(), nullptr, nullptr, "FN", server64, ""},
      {21, "FN", nullptr, nullptr, nullptr, "FN", "*", "*"},
      {21, "FN", "SRV", "TGT", nullptr, "FN", "SRV", "TGT"},
      {30, "FN", "SRV", "TGT", nullptr, "FN", "", ""},
  };
  auto padded = [](std::string s, size_t width) {
    s.resize(width, '\0');
    return s;
  };
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (const Case& c : cases) {
    RHDB_KEY key;
    // A non-zero fill exposes bytes the call leaves unwritten, as the comparisons below cover the
    // padding too.
    std::memset(&key, 0x55, sizeof key);
    rq_set_rhdb_key(ctx(), c.db_id, &id, c.function, c.server, c.target, c.rgn_ren, &key);
    EXPECT_EQ(std::memcmp(&key.req_id, &id, 88), 0) << c.db_id;
    EXPECT_EQ(std::string(key.function, 16), padded(c.function_field, 16)) << c.db_id;
    EXPECT_EQ(std::string(key.server, 64), padded(c.at104, 64)) << c.db_id;
    EXPECT_EQ(std::string(key.target, 64), padded(c.at168, 64)) << c.db_id;
  }
#pragma GCC diagnostic pop
}

TEST_F(RqSmall, AnInvalidDatabaseIdEndsTheProcess) {
  // Run in a child because the call must not return; reaching return 0 would give the wrong exit
  // code.
  EXPECT_EQ(in_child([](CO_CTX c) {
              ::req_id id{};
              RHDB_KEY key;
              rq_set_rhdb_key(c, 22, &id, nullptr, nullptr, nullptr, nullptr, &key);
              return 0;
            }),
            CO_EXIT_FATAL);
  // The log shows the value in hexadecimal: 22 is X'16'.
  EXPECT_NE(log().find("point 317, value 16"), std::string::npos) << log();
}

// The two ids differ in user, server, sequence and recursion number, so a mixture of them matches
// neither.
TEST_F(RqSmall, GetReqidOfACommandAndOfARequest) {
  ::req_id own = make_id("me", "srv1", 1), target = make_id("other", "srv2", 55, 1);
  for (uint16_t type : {Q_CANCEL_CMD, Q_RESCHED_CMD, Q_HOLD_CMD, Q_RELEASE_CMD, Q_RESET_PLAN_CMD}) {
    Entry e(QE_COMMAND, type);
    e.q().req_id = own;
    std::memcpy(e.q().type_data, &target, sizeof target);
    ::req_id got{};
    rq_get_reqid(ctx(), &e.q(), &got);
    EXPECT_EQ(std::memcmp(&got, &target, sizeof got), 0) << type;
  }
  // Checked before the request below, which logs this message once and gets the entry's own id
  // although its type data also holds the target.
  EXPECT_EQ(count_in_log("KVXRQ008E"), 0u);
  Entry e(QE_REQUEST, Q_INSTALL_REQ);
  e.q().req_id = own;
  std::memcpy(e.q().type_data, &target, sizeof target);
  ::req_id got{};
  rq_get_reqid(ctx(), &e.q(), &got);
  EXPECT_EQ(std::memcmp(&got, &own, sizeof got), 0);
  EXPECT_EQ(count_in_log("KVXRQ008E"), 1u);
}

}  // namespace
