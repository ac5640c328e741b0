// The schedule, window and recurrence of a request against a live server
// whose clock the test sets (Wednesday 7 January 1998, 12:00 UTC), each
// case checked in the bytes of the 'SR' block it filled. Dates are typed
// month/day/year (en_US).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/qlon_schedule.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/tests/test_locales.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using namespace qlon_test;

constexpr int64_t kNow = 884174400;  // 1998-01-07 12:00:00 UTC

// The scheduling options of the request commands (D before DA and DB, so
// that "-DA" is DA).
const option_table kOptions[] = {
    {"D", 20, 45, 0, 0},  {"DA", 20, 45, 0, 0}, {"DB", 20, 45, 0, 0}, {"T", 20, 45, 0, 0},  {"TA", 20, 45, 0, 0},
    {"TB", 20, 45, 0, 0}, {"RD", 79, 45, 0, 0}, {"RT", 20, 45, 0, 0}, {"RM", 99, 45, 0, 0}, {"RW", 30, 45, 0, 0},
    {"RS", 2, 45, 0, 0},  {"RO", 0, 0, 0, 0},   {"ED", 20, 45, 0, 0}, {"ET", 20, 45, 0, 0}, {"H", 0, 0, 0, 0},
    {"L", 15, 45, 0, 0},  {"M", UC_ANY_LENGTH, 45, 0, 0}, {"Q", 0, 0, 0, 0}, {"Z", 1, 45, 0, 0}, {"", 0, 0, 0, 0},
};
const parm_table kParms[] = {{UC_PARM_END, 0, 0, 0}};

std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}
// A date and a time as the block holds them.
std::string dt(int y, int mo, int d, int h = -1, int mi = 0, int s = 0) {
  const uint8_t bytes[8] = {static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(mo),
                            static_cast<uint8_t>(d), static_cast<uint8_t>(h < 0 ? 0xFF : h),
                            static_cast<uint8_t>(h < 0 ? 0xFF : mi), static_cast<uint8_t>(h < 0 ? 0xFF : s),
                            static_cast<uint8_t>(h < 0 ? 0xFF : 0)};
  return hex(bytes, 8);
}
const std::string kNoBefore = "00000000FFFFFFFF", kNeverEnd = "FFFFFFFFFFFFFFFF";

struct Field {
  size_t at;
  std::string bytes;  // hexadecimal
};

class QlonScheduleTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (!co_testloc::use_locale("en_US.UTF-8")) GTEST_SKIP() << "no en_US locale";
    ASSERT_TRUE(msg_test::hand_over_file(kvx_test::platform_ini(dir()), "[arp]\n127.0.0.1 = 02-00-5e-10-00-01\n"));
    ASSERT_EQ(kvx_test::set_clock(dir(), kNow), 0);
    add_user("RES", "", "ADMIN", 3, true, {});
    catalog("PROC.ONE", 0x10500000);
    ASSERT_EQ(open_session("RES"), 0);
  }
  // Runs apply_date_rec over the words into a zeroed block.
  uint16_t schedule(std::vector<std::string> words) {
    words.insert(words.begin(), {"qlon", "INST"});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    words_ = std::move(words);
    parsed_args args{};
    args.next_arg = 2;
    CO_CTX c = cl_task();
    EXPECT_EQ(parse_arguments(c, &args, static_cast<int>(argv.size() - 1), argv.data(), kParms, kOptions), 0);
    block_.assign(RB_SR_MIN_LEN, 0);
    tws_of(c)->show_help = 0;
    return apply_date_rec(c, &args, block_.data());
  }
  std::string at(size_t offset, size_t n) const { return hex(block_.data() + offset, n); }
  // The day word of a weekday number of the base library (7 is "0").
  static std::string day_word(int weekday) { return std::to_string(weekday % 7); }
  int weekday(int y, int m, int d) { return co_weekday(cl_task(), co_new_date(cl_task(), y, m, d)); }

  std::vector<uint8_t> block_;
  std::vector<std::string> words_;
};

struct Case {
  const char* name;
  std::vector<std::string> words;
  uint16_t rc;
  std::vector<Field> fields;
};

TEST_F(QlonScheduleTest, ScheduleWindowAndDefaults) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  const std::string now = dt(1998, 1, 7, 12, 0, 0);
  const std::vector<Case> cases = {
      {"no option",
       {},
       0,
       {{RB_SR_SUBMITTED, now}, {RB_SR_SCHEDULE, now}, {RB_SR_NOT_BEFORE, kNoBefore}, {RB_SR_NOT_AFTER, kNeverEnd},
        {RB_SR_HELD, "01000000"}, {RB_SR_APPL_ID, "434C4900"}, {RB_SR_LOCAL_TIME, "0100"}, {RB_SR_PRIORITY, "0000"},
        {RB_SR_FLAGS, "00000000"}, {RB_SR_REC_KIND, "0000"}, {RB_SR_DATE_INTERVAL, "FFFFFFFFFFFF"},
        {RB_SR_WEEKLY, "FF"}, {RB_SR_MONTHLY, "FFFFFFFF"}, {RB_SR_REC_SEVERITY, "FFFF"}, {RB_SR_REC_CONTINUE, "FFFF"},
        {RB_SR_EXPIRY, "0000000000000000"}}},
      {"-D alone: the start of that day", {"-D", "1/10/98"}, 0, {{RB_SR_SCHEDULE, dt(1998, 1, 10, 0, 0, 0)}}},
      {"-T alone: that time today", {"-T", "2:30pm"}, 0, {{RB_SR_SCHEDULE, dt(1998, 1, 7, 14, 30, 0)}}},
      {"-T to the minute", {"-T", "14:30:45"}, 0, {{RB_SR_SCHEDULE, dt(1998, 1, 7, 14, 30, 0)}}},
      {"-H sets the priority", {"-H"}, 0, {{RB_SR_PRIORITY, "0100"}}},
      {"-H with -T", {"-H", "-T", "13:00"}, 290, {}},
      {"-H with -DA", {"-H", "-DA", "1/20/98"}, 290, {}},
      {"-Q, -L", {"-Q", "-L", "MYAPP"}, 0, {{RB_SR_HELD, "02000000"}, {RB_SR_APPL_ID, "4D5941505000"}}},
      {"-DA alone closes at 23:59", {"-DA", "1/20/98"}, 0,
       {{RB_SR_NOT_BEFORE, kNoBefore}, {RB_SR_NOT_AFTER, dt(1998, 1, 20, 23, 59, 0)}, {RB_SR_FLAGS, "00000000"}}},
      {"-DB alone opens at 00:00", {"-DB", "1/8/98"}, 0,
       {{RB_SR_NOT_BEFORE, dt(1998, 1, 8, 0, 0, 0)}, {RB_SR_NOT_AFTER, kNeverEnd}, {RB_SR_FLAGS, "04000000"}}},
      {"-DB on the schedule's day before its time", {"-DB", "1/7/98"}, 320, {}},
      {"-DB after -DA", {"-DB", "1/10/98", "-DA", "1/9/98"}, 323, {}},
      {"-DA before the schedule", {"-DA", "1/6/98"}, 526, {}},
      {"-TB alone takes the schedule's day", {"-TB", "13:00"}, 0, {{RB_SR_NOT_BEFORE, dt(1998, 1, 7, 13, 0, 0)}}},
      {"destination: -TA before -TB rolls to the next day",
       {"-Z", "D", "-DB", "1/10/98", "-TB", "22:00", "-TA", "6:00"}, 0,
       {{RB_SR_LOCAL_TIME, "0000"}, {RB_SR_NOT_BEFORE, dt(1998, 1, 10, 22, 0, 0)},
        {RB_SR_NOT_AFTER, dt(1998, 1, 11, 6, 0, 0)}}},
      {"destination: -TA after -TB stays on the day", {"-Z", "d", "-DB", "1/10/98", "-TB", "22:00", "-TA", "23:00"},
       0, {{RB_SR_NOT_AFTER, dt(1998, 1, 10, 23, 0, 0)}}},
      {"destination: equal times", {"-Z", "D", "-DB", "1/10/98", "-TB", "22:00", "-TA", "22:00"}, 322, {}},
      {"destination: same day, -TA not later", {"-Z", "D", "-DB", "1/10/98", "-TB", "22:00", "-DA", "1/10/98", "-TA",
                                                 "21:00"}, 323, {}},
      {"destination: -DA one day before the schedule", {"-Z", "D", "-DA", "1/6/98"}, 0,
       {{RB_SR_NOT_AFTER, dt(1998, 1, 6, 23, 59, 0)}}},
      {"destination: -DA two days before the schedule", {"-Z", "D", "-DA", "1/5/98"}, 526, {}},
      {"-Z bad", {"-Z", "X"}, 295, {}},
      {"-DB with -RW", {"-DB", "1/8/98", "-RW", "1"}, 318, {}},
      {"-TB with -RW", {"-TB", "13:00", "-RW", "1"}, 0, {{RB_SR_REC_KIND, "0300"}}},
      {"-TB with -RT", {"-TB", "13:00", "-RT", "1:00"}, 319, {}},
      {"a bad date", {"-D", "13/1/98"}, 17, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(schedule(k.words), k.rc);
    for (const Field& f : k.fields) EXPECT_EQ(at(f.at, f.bytes.size() / 2), f.bytes) << "at " << f.at;
    if (k.rc == 290) {
      EXPECT_EQ(tws_of(cl_task())->show_help, 0) << "no command help after 290";
    }
  }
}

TEST_F(QlonScheduleTest, RecurrenceExpiryAndProcedure) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // The weekday of the expiry (Saturday 10 January) and of the day after,
  // in the base library's numbering.
  const int x = weekday(1998, 1, 10);
  const std::string inside = day_word(x), outside = day_word(x % 7 + 1);
  const std::vector<Case> cases = {
      {"-RD: defaults of a recurring request", {"-RD", "1,2,3"}, 0,
       {{RB_SR_REC_KIND, "0100"}, {RB_SR_DATE_INTERVAL, "010203FFFFFF"}, {RB_SR_REC_SEVERITY, "0C00"},
        {RB_SR_REC_CONTINUE, "0100"}, {RB_SR_EXPIRY, "FFFF0000"}}},
      {"-RD with a day count over 255", {"-RD", "0,0,300"}, 377, {}},
      {"-RT under a minute", {"-RT", "0:00:30"}, 467, {}},
      {"-RT one minute, seconds kept", {"-RT", "0:01:30"}, 0, {{RB_SR_REC_KIND, "0200"}, {RB_SR_TIME_INTERVAL, "00011E"}}},
      {"-RW", {"-RW", "1,3"}, 0, {{RB_SR_REC_KIND, "0300"}, {RB_SR_WEEKLY, "A0"}}},
      {"-RM", {"-RM", "1,31"}, 0, {{RB_SR_REC_KIND, "0400"}, {RB_SR_MONTHLY, "02000080"}}},
      {"two kinds", {"-RD", "1", "-RT", "1:00"}, 300, {}},
      {"-RW with -RM", {"-RW", "1", "-RM", "2"}, 300, {}},
      {"-RS and -RO", {"-RD", "1", "-RS", "4", "-RO"}, 0, {{RB_SR_REC_SEVERITY, "0400"}, {RB_SR_REC_CONTINUE, "0000"}}},
      {"-RS bad", {"-RD", "1", "-RS", "3"}, 298, {}},
      {"-ED before the schedule", {"-RD", "1", "-ED", "1/6/98"}, 301, {}},
      {"-ED on the schedule's day, no -ET", {"-RD", "1", "-ED", "1/7/98"}, 0,
       {{RB_SR_EXPIRY, dt(1998, 1, 7, 23, 59, 0)}}},
      {"-ET equal to the schedule time", {"-RD", "1", "-ED", "1/7/98", "-ET", "12:00"}, 301, {}},
      {"-ET later", {"-RD", "1", "-ED", "1/7/98", "-ET", "12:01"}, 0, {{RB_SR_EXPIRY, dt(1998, 1, 7, 12, 1, 0)}}},
      {"-ET without -ED", {"-RD", "1", "-ET", "13:00"}, 307, {}},
      {"-RS without recurrence", {"-RS", "4"}, 398, {}},
      {"-ED without recurrence", {"-ED", "1/9/98"}, 398, {}},
      {"-RO without recurrence", {"-RO"}, 398, {}},
      {"week walk: the expiry's day is scheduled", {"-RW", inside, "-ED", "1/10/98"}, 0, {}},
      {"week walk: no day before the expiry", {"-RW", outside, "-ED", "1/10/98"}, 444, {}},
      {"week walk: expiry on the schedule's day walks the week", {"-RW", outside, "-ED", "1/7/98"}, 0, {}},
      {"week walk: six days or more are not checked", {"-RW", outside, "-ED", "1/13/98"}, 0, {}},
      {"month walk: 28th to 31st, only the 31st", {"-D", "1/28/98", "-RM", "31", "-ED", "1/31/98"}, 0, {}},
      {"month walk: no day", {"-D", "1/28/98", "-RM", "27", "-ED", "1/31/98"}, 444, {}},
      {"month walk: 31 days or more are not checked", {"-D", "1/28/98", "-RM", "27", "-ED", "2/28/98"}, 0, {}},
      {"-M without recurrence", {"-M", "T1:proc.one"}, 0,
       {{RB_SR_PROC_TARGET, "5431" + std::string(124, '0')}, {RB_SR_REC_KIND, "0000"}}},
      {"-M with an unknown target", {"-M", "NOPE:PROC.ONE"}, 410, {}},
      {"-M with an uncatalogued procedure: no match", {"-M", "T1:PROC.TWO"}, 114, {}},
      {"-M without a colon", {"-M", "T1"}, 409, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t from = shown().size();
    EXPECT_EQ(schedule(k.words), k.rc) << shown().substr(from);
    for (const Field& f : k.fields) EXPECT_EQ(at(f.at, f.bytes.size() / 2), f.bytes) << "at " << f.at;
    if (k.rc == 410) {
      EXPECT_NE(shown().find("NOPE", from), std::string::npos);
    }
  }
  // The procedure's name is the catalog's.
  ASSERT_EQ(schedule({"-M", "T1:proc.one", "-RW", "1"}), 0);
  dc_glob proc;
  std::memcpy(&proc, block_.data() + RB_SR_PROC_NAME, sizeof proc);
  char dotted[65];
  EXPECT_STREQ(co_glob_to_dot(cl_task(), dotted, &proc), "PROC.ONE");
}

}  // namespace
