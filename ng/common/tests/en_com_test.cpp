// The gateways' common services in a server installation: sequence numbers
// of the time file per GMT day, the local offsets from GMT in several
// zones, the shift of a date-time across days, months and years, Agent
// Object files, and this server's own names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/sema4.h"
#include "mora/fs/tests/fs_testenv.h"
#include "ng/common/en_com.h"
#include "tests/support/test_clock.h"

namespace {

namespace fs = std::filesystem;

// Runs the common services against a server installation set up by the base fixture, with a test
// clock in place of real time. SetUp opens the mutex that en_com_stamp needs, and the tests reach
// the time file directly to check or damage its bytes. Tests that depend on the zone set TZ and
// call tzset before they move the clock, since the offsets come from both.
class EnCom : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // A skip in the base SetUp only returns from that method, so it has to be checked here before
    // going on.
    if (IsSkipped()) return;
    fs::create_directories(dir() / ".platform");
    ASSERT_EQ(co_open_sema4(ctx(), "MRXNGTIM", &mutex_, 0, CO_SEM_MUTEX), 0);
  }
  // The test clock of the installation at `seconds` since 1970 (UTC).
  void clock(int64_t seconds) { ASSERT_EQ(kvx_test::set_clock(dir(), seconds), 0); }
  uint32_t stamp(EN_TIME_REC* rec = nullptr) {
    uint8_t out[EN_TIME_REC_LEN] = {};
    uint32_t seq = 0;
    EXPECT_EQ(en_com_stamp(ctx(), mutex_, out, &seq), 1);
    // The buffer has the 20 bytes that callers must reserve, while the record itself takes only
    // the first 18.
    if (rec) std::memcpy(rec, out, sizeof *rec);
    return seq;
  }
  fs::path time_file() const { return fs::path(croca->bn_cfg.work_area) / EN_TIME_FILE; }
  CO_SEM_REC* mutex_ = nullptr;
};

// Midnight of 2026-03-01 and 2026-03-02, GMT.
constexpr int64_t kDay1 = 1772323200, kDay2 = kDay1 + 86400;

TEST_F(EnCom, SequenceNumbersCountPerGmtDayAndSurviveInTheFile) {
  setenv("TZ", "UTC0", 1);
  tzset();
  clock(kDay1 + 3600);
  EN_TIME_REC rec{};
  EXPECT_EQ(stamp(&rec), 1u) << "a new file";
  EXPECT_EQ(rec.year, 2026);
  EXPECT_EQ(rec.month, 3);
  EXPECT_EQ(rec.day, 1);
  EXPECT_EQ(rec.hour, 1);
  // 23:59:59, the last second of the same GMT day.
  clock(kDay1 + 86399);
  EXPECT_EQ(stamp(), 2u) << "the same GMT day";
  const std::string file = msg_test::read_file(time_file());
  ASSERT_EQ(file.size(), EN_TIME_FILE_LEN);
  // The sequence number lies behind the 20-byte record; the hour is its fourth word, at offset 6.
  EXPECT_EQ(co::bytes::load32le(file.data() + 20), 2u);
  EXPECT_EQ(co::bytes::load16le(file.data() + 6), 23) << "the hour of the last record";
  clock(kDay2 + 30);
  EXPECT_EQ(stamp(), 1u) << "the first stamp after GMT midnight";
  EXPECT_EQ(stamp(), 2u);

  // A short file starts over; a number past 2^31 - 1 wraps to 1.
  msg_test::write_file(time_file(), file.substr(0, 10));
  // The clock has not moved since the last stamp, so the restart at 1 comes from the 10-byte file
  // and not from a new day. The same holds for the wrap below.
  EXPECT_EQ(stamp(), 1u);
  std::string full = msg_test::read_file(time_file());
  co::bytes::store32le(full.data() + 20, 0x7FFFFFFF);
  msg_test::write_file(time_file(), full);
  EXPECT_EQ(stamp(), 1u);
}

TEST_F(EnCom, LocalOffsetsFromGmtKeepOneSignAcrossTheDateLine) {
  // In TZ strings a positive offset lies west of GMT, so "XXX3:30" is 3:30 behind and gives -3 and
  // -30. At 18:30 GMT the zone 5:45 ahead shows 00:15 of the next day: the plain minute difference
  // is -15, and the expected result is 5 hours 45.
  struct Case {
    const char* tz;
    int64_t at;
    int16_t hours, minutes;
  } cases[] = {
      {"UTC0", kDay1 + 3600, 0, 0},
      // 23:30 GMT is 00:30 of the next day one hour east.
      {"XXX-1", kDay1 - 1800, 1, 0},
      {"XXX3:30", kDay1 + 3600, -3, -30},
      {"XXX3:30", kDay1 + 1800, -3, -30},  // local time on the day before
      {"XXX-5:45", kDay1 + 20 * 3600, 5, 45},
      {"XXX-5:45", kDay1 + 18 * 3600 + 30 * 60, 5, 45},  // 00:15 local, minutes below GMT's
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    clock(c.at);
    EN_TIME_REC rec{};
    en_com_time_gmt(ctx(), &rec);
    EXPECT_EQ(rec.hour_offset, c.hours) << c.tz << " " << c.at;
    EXPECT_EQ(rec.minute_offset, c.minutes) << c.tz << " " << c.at;
    EXPECT_EQ(rec.zero, 0);
  }
  setenv("TZ", "XXX-2", 1);
  tzset();
  clock(kDay1 + 23 * 3600);
  // Flag 1 marks the record as GMT. Two hours east, 23:00 on the 1st becomes 01:00 on the 2nd, and
  // the flag turns to 0.
  date_time gmt{{2026, 3, 1}, {23, 0, 0, 1}};
  en_com_loc_time(ctx(), &gmt);
  EXPECT_EQ(gmt.date.day, 2);
  EXPECT_EQ(gmt.time.hour, 1);
  EXPECT_EQ(gmt.time.zone, 0);
  // With the flag at 0 a second call must change nothing; another shift would give 03:00.
  en_com_loc_time(ctx(), &gmt);
  EXPECT_EQ(gmt.time.hour, 1) << "a local record is left alone";
}

TEST_F(EnCom, ShiftsCarryIntoDaysMonthsAndYears) {
  // The 1900 case expects 29 February because the rule looks only at divisibility by 4, unlike the
  // Gregorian calendar. Minutes carry into hours and on into the date: 22:40 on 30 April plus 1:30
  // is 00:10 on 1 May.
  struct Case {
    date_time in;
    int16_t hours, minutes;
    date_time out;
  } cases[] = {
      {{{2000, 3, 1}, {0, 10, 0, 0}}, -1, 0, {{2000, 2, 29}, {23, 10, 0, 0}}},
      {{{1900, 3, 1}, {0, 10, 0, 0}}, -1, 0, {{1900, 2, 29}, {23, 10, 0, 0}}},
      {{{2001, 3, 1}, {0, 10, 0, 0}}, -1, 0, {{2001, 2, 28}, {23, 10, 0, 0}}},
      {{{2026, 12, 31}, {23, 50, 0, 0}}, 0, 20, {{2027, 1, 1}, {0, 10, 0, 0}}},
      {{{2026, 1, 1}, {0, 10, 0, 0}}, 0, -20, {{2025, 12, 31}, {23, 50, 0, 0}}},
      {{{2026, 4, 30}, {22, 40, 0, 0}}, 1, 30, {{2026, 5, 1}, {0, 10, 0, 0}}},
      {{{2026, 6, 15}, {12, 0, 0, 0}}, -3, -30, {{2026, 6, 15}, {8, 30, 0, 0}}},
  };
  for (const Case& c : cases) {
    date_time d = c.in;
    en_com_adj_time(ctx(), &d, c.hours, c.minutes);
    // Compares the whole record, so the seconds and the zone flag must come through unchanged as
    // well.
    EXPECT_EQ(std::memcmp(&d, &c.out, sizeof d), 0)
        << c.in.date.year << "-" << int(c.in.date.month) << "-" << int(c.in.date.day) << " -> " << d.date.year << "-"
        << int(d.date.month) << "-" << int(d.date.day) << " " << int(d.time.hour) << ":" << int(d.time.minute);
  }
}

TEST_F(EnCom, AgentObjectFilesAndOwnNames) {
  const fs::path file = dir() / "a.ago";
  // The data starts with a NUL byte, so lengths are given by sizeof, which also counts the closing
  // NUL.
  const char data[] = "\x00\x10\x15\x30 agent bytes";
  EXPECT_EQ(en_com_ao_write(ctx(), file.c_str(), data, sizeof data), 1);
  EXPECT_EQ(msg_test::read_file(file), std::string(data, sizeof data));
  EXPECT_EQ(en_com_ao_write(ctx(), file.c_str(), data, 4), 1) << "an existing file is truncated";
  EXPECT_EQ(msg_test::read_file(file).size(), 4u);
  // The directory does not exist, so the file cannot be created.
  EXPECT_EQ(en_com_ao_write(ctx(), (dir() / "none" / "b.ago").c_str(), data, 4), 0);
  EXPECT_TRUE(logged("KVXEN035E"));

  // Filled beforehand, so the empty strings show that a failed lookup clears both outputs.
  char net[9] = "x", tgt[9] = "x";
  EXPECT_NE(en_get_svrname(ctx(), net, tgt), 0) << "no own target record yet";
  EXPECT_STREQ(net, "");
  EXPECT_STREQ(tgt, "");
  own_target("NETA", "SRV1");
  EXPECT_EQ(en_get_svrname(ctx(), net, tgt), 0);
  EXPECT_STREQ(net, "NETA");
  EXPECT_STREQ(tgt, "SRV1");
}

}  // namespace
