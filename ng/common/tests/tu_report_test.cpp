// Error actions, the time stamp and reports to the originator, over the
// router's own task block and queues.
#include <cstdlib>
#include <ctime>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_int.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace tu_test {
namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;

// Fixture that builds stored distributions, fetches the report made from one and fixes the clock.
// It keeps the last distribution's bytes and togen, because the entry itself is deleted when its
// report is made.
class TuReportTest : public TuTest {
 protected:
  // A distribution as the gateway stores it, with these destinations
  // (RGN, REN, DGN, DEN each up to 8 characters).
  // `report_to_dsu` and `report_to_user`: the first byte of each (0 none).
  uint16_t add_distribution(const std::vector<std::array<const char*, 4>>& dests, uint8_t report_to_dsu = 0,
                            uint8_t report_to_user = 0) {
    // Each destination takes 32 bytes after the header: four names of 8 bytes, in the order of the
    // array.
    std::vector<uint8_t> e(SL_HDR_LEN + 32 * dests.size(), 0);
    // The pattern repeats after 256 bytes, so a field copied from a slightly wrong offset shows up
    // in the comparisons.
    for (size_t i = 0; i < SL_HDR_LEN; ++i) e[i] = static_cast<uint8_t>(i * 7 + 3);  // every byte its own
    store16le(&e[SL_KIND], SL_KIND_DIST);
    for (uint16_t off : {SL_FURTHER_OBJ, SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ}) store32le(&e[off], 0xFFFFFFFF);
    store16le(&e[SL_PRESENCE], 7);
    // The report-to fields, 16 bytes each at 360 and 376, must be empty unless a test names them;
    // the pattern would count as a name.
    std::memset(&e[360], 0, 32);
    e[360] = report_to_dsu;
    e[376] = report_to_user;
    store16le(&e[SL_NDESTS], static_cast<uint16_t>(dests.size()));
    // strncpy fills a short name with zeros and leaves a name of 8 characters without a
    // terminator, which is how it lies in the entry.
    for (size_t d = 0; d < dests.size(); ++d)
      for (size_t n = 0; n < 4; ++n) std::strncpy(reinterpret_cast<char*>(&e[SL_HDR_LEN + 32 * d + 8 * n]), dests[d][n], 8);
    uint16_t id = 0;
    togen tg{};
    tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
    dist_ = e;
    dist_togen_ = tg;
    return id;
  }
  // The report the router's queue names: its entry.
  std::vector<uint8_t> routed_report() {
    // The reference is 12 bytes: the entry's id in the first two, its togen in the last eight.
    uint8_t ref[12];
    uint16_t len = sizeof ref, rid = 0;
    if (co_geth_secq(ctx(), t()->rtq_q, ref, &len, &rid, nullptr, 0) != 0 || len != 12) return {};
    // Taken off the queue at once, so that the next call in a loop of cases gets the next report
    // and not this one again.
    co_delelt_secq(ctx(), t()->rtq_q, rid);
    std::vector<uint8_t> out(SL_MAX_LEN);
    uint16_t n = SL_MAX_LEN;
    togen tg{};
    if (co_getelt_secq(ctx(), t()->sl_q, out.data(), &n, load16le(ref), &tg) != 0) return {};
    // The togen in the reference must be that of the entry found under the id, or the reference
    // names some other entry.
    EXPECT_EQ(std::memcmp(ref + 4, &tg, sizeof tg), 0);
    out.resize(n);
    return out;
  }
  // The ASSERT here ends this helper alone, not the test that called it; the failure is still
  // recorded.
  void pin_clock(const char* tz, int64_t now) {
    ASSERT_EQ(kvx_test::set_clock(inst_.dir(), now), 0);
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::vector<uint8_t> dist_;
  togen dist_togen_{};
};

TEST_F(TuReportTest, TimestampIsUtcWithTheLocalOffset) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // A POSIX TZ string counts hours west of UTC as positive, so EST5 gives an offset of -5 and
  // IST-5:30 gives 5 and 30.
  struct Case {
    const char* tz;
    int64_t now;
    uint16_t year, month, day, hour, minute;
    int16_t off_hours, off_minutes;
  } cases[] = {
      {"EST5", 1767241800, 2026, 1, 1, 4, 30, -5, 0},       // 23:30 on 31 December, five hours behind
      {"IST-5:30", 1767213000, 2025, 12, 31, 20, 30, 5, 30},  // 02:00 on 1 January, 5:30 ahead
  };
  // In both cases local time and UTC lie in different years, so a mix of the two shows up in year,
  // month and day as well as in the hour.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    pin_clock(c.tz, c.now);
    TU_DATE_TIME d{};
    EXPECT_EQ(tu_set_timestamp(ctx(), &d), 0);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.minute, c.minute);
    EXPECT_EQ(d.hundredths, 0);
    EXPECT_EQ(d.offset[0], c.off_hours);
    EXPECT_EQ(d.offset[1], c.off_minutes);
  }
  ::unsetenv("TZ");
  ::tzset();
}

// The golden report of a distribution with two destinations, one with a
// user and one without, and no report-to: addressed to its origin.
TEST_F(TuReportTest, AGivenUpDistributionBecomesItsReportByteForByte) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  pin_clock("UTC", 1767241800);
  // The second destination has no user names, so the report should name just its server.
  const uint16_t elid = add_distribution({{"NETB", "SRVB", "NETB", "USR1"}, {"NETC", "SRVC", "", ""}});
  uint8_t info[TU_RPT_INFO_LEN];
  tu_rpt_info(0x08A60001, info);
  tu_gen_report(ctx(), elid, 0x08A60001, sizeof info, info, nullptr);

  const std::vector<uint8_t> report = routed_report();
  ASSERT_FALSE(report.empty());
  // The expected report starts as the distribution's header, and the lines below list each field
  // that changes. Header bytes not listed must be carried over as they were.
  std::vector<uint8_t> want(dist_.begin(), dist_.begin() + SL_HDR_LEN);
  store16le(&want[2], 0);
  store32le(&want[8], 0xFFFFFFFF);
  store16le(&want[56], 1);
  // The report points back to its distribution by id and togen, taken from the saved copies.
  store16le(&want[58], elid);
  std::memcpy(&want[60], &dist_togen_, 8);
  store16le(&want[68], 0);
  std::memset(&want[72], 0, 16);
  store32le(&want[88], 0);
  store16le(&want[92], 0xFFFF);
  for (int off : {100, 112, 124}) store32le(&want[off], 0xFFFFFFFF);
  store16le(&want[136], 2);
  // Single bytes gathered from 783 to 785 of the distribution, with a 0 in the third place.
  want[144] = dist_[783], want[145] = dist_[784], want[146] = 0, want[147] = dist_[785];
  // No report-to is named, so the 32 bytes at 148 take its place at 360.
  std::memcpy(&want[360], &dist_[148], 16);  // the origin DSU and user
  std::memcpy(&want[376], &dist_[164], 16);
  std::memcpy(&want[392], &dist_[180], 12);
  // The two low bits are cleared, 4 is kept and 8 is added: 7 becomes 12.
  store16le(&want[138], (7 & ~3) | 8);
  std::memcpy(&want[884], "NETA    SRV1    ", 16);
  // Nine 16-bit fields: date, time, hundredths and the two offset parts, which are 0 because the
  // zone is UTC. They fill 900 to 917.
  const uint16_t when[9] = {2026, 1, 1, 4, 30, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) store16le(&want[900 + 2 * i], when[i]);
  std::memset(&want[920], 0, 16);
  // NETB, SRVB, USR1, NETC, SRVC in CCSID 61712.
  const std::vector<uint8_t> var = {
      0x00, 0x38, 0x15, 0x32, 0x06, 0x7D, 0x08, 0xA6, 0x00, 0x01, 0x02, 0x08,
      0x0E, 0x09, 0x06, 0x01, 0xD5, 0xC5, 0xE3, 0xC2, 0x06, 0x02, 0xE2, 0xD9, 0xE5, 0xC2,
      0x0E, 0x0A, 0x06, 0x01, 0xD5, 0xC5, 0xE3, 0xC2, 0x06, 0x02, 0xE4, 0xE2, 0xD9, 0xF1,
      0x0E, 0x09, 0x06, 0x01, 0xD5, 0xC5, 0xE3, 0xC3, 0x06, 0x02, 0xE2, 0xD9, 0xE5, 0xC3,
      0x02, 0x0B};
  // 12 bytes, three elements of 14 and a closing 2 make 56. The part begins with the same number,
  // 0x00 0x38, high byte first, while this header field is little-endian.
  store16le(&want[936], static_cast<uint16_t>(var.size()));
  want.insert(want.end(), var.begin(), var.end());
  // Sizes must match before the loop, which indexes both vectors by the size of want.
  ASSERT_EQ(report.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(report[i], want[i]) << "offset " << i;

  // The distribution's entry is gone.
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t n = SL_MAX_LEN;
  // Making the report also discards the distribution, so its id no longer reads.
  EXPECT_NE(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &n, elid, nullptr), 0);
}

TEST_F(TuReportTest, TheOriginIsCopiedOnlyWhenNoReportToIsNamed) {
  pin_clock("UTC", 1767241800);
  struct Case {
    uint8_t dsu, user;
    bool to_origin;
  } cases[] = {{0, 0, true}, {0, 'U', false}, {'D', 0, false}, {'D', 'U', false}};
  // One byte of either field is enough to count as named. With just a user given, the report-to
  // stays as it is, and its empty first half is not filled from the origin.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dsu) << " " << int(c.user));
    const uint16_t elid = add_distribution({}, c.dsu, c.user);
    uint8_t info[TU_RPT_INFO_LEN];
    tu_rpt_info(0x08A60001, info);
    tu_gen_report(ctx(), elid, 0x08A60001, sizeof info, info, nullptr);
    const std::vector<uint8_t> report = routed_report();
    ASSERT_GE(report.size(), SL_HDR_LEN);
    const std::vector<uint8_t> got(report.begin() + 360, report.begin() + 392);
    std::vector<uint8_t> want(dist_.begin() + 360, dist_.begin() + 392);
    // Bytes 148 to 179 of the distribution are expected in place of its 360 to 391.
    if (c.to_origin) want.assign(dist_.begin() + 148, dist_.begin() + 180);
    EXPECT_EQ(got, want);
  }
}

TEST_F(TuReportTest, PartnerInformationIsReadWithinItsBounds) {
  pin_clock("UTC", 1767241800);
  struct Case {
    const char* what;
    std::vector<uint8_t> info;
    std::vector<uint8_t> var;  // the variable part expected (no destinations)
  } cases[] = {
      {"X'01' sub-structures stay before the list, the rest after it",
       {0, 0, 0x15, 0x32, 6, 0x7D, 1, 2, 3, 4, 3, 0x01, 0xAA, 4, 0x05, 0xBB, 0xCC},
       {0, 0x15, 0x15, 0x32, 6, 0x7D, 1, 2, 3, 4, 3, 0x01, 0xAA, 2, 8, 2, 0x0B, 4, 0x05, 0xBB, 0xCC}},
      {"shorter than ten bytes", {0, 6, 0x15, 0x32, 2, 1},
       {0, 0x0E, 0x15, 0x32, 6, 0x7D, 0x08, 0x38, 0x00, 0x24, 2, 8, 2, 0x0B}},
      {"a sub-length below 2", {0, 0, 0x15, 0x32, 6, 0x7D, 1, 2, 3, 4, 1, 0x01},
       {0, 0x0E, 0x15, 0x32, 6, 0x7D, 0x08, 0x38, 0x00, 0x24, 2, 8, 2, 0x0B}},
      {"a sub-structure past its end", {0, 0, 0x15, 0x32, 6, 0x7D, 1, 2, 3, 4, 9, 0x01, 0},
       {0, 0x0E, 0x15, 0x32, 6, 0x7D, 0x08, 0x38, 0x00, 0x24, 2, 8, 2, 0x0B}},
  };
  // Usable information keeps its own code, 1 2 3 4, and gets a new length: 10 + 3 + 4 + 4 = 21, or
  // 0x15. Information that is malformed anywhere is dropped whole, even if its first ten bytes are
  // good, and the code passed in is used instead, 08 38 00 24, with length 10 + 4 = 14.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t elid = add_distribution({});
    tu_gen_report(ctx(), elid, 0x08380024, static_cast<uint16_t>(c.info.size()), c.info.data(), nullptr);
    const std::vector<uint8_t> report = routed_report();
    ASSERT_GE(report.size(), SL_HDR_LEN);
    // The distribution has no destinations, so the list is the bare pair 2 8 and 2 0x0B.
    EXPECT_EQ(std::vector<uint8_t>(report.begin() + SL_HDR_LEN, report.end()), c.var);
  }
}

TEST_F(TuReportTest, AReportThatWouldOutgrowItsEntryLeavesItsDestinationsOut) {
  pin_clock("UTC", 1767241800);
  // Names of full length need the most room: laid out as in the golden report, an element with two
  // of them takes 2 + 10 + 10 = 22 bytes.
  std::vector<std::array<const char*, 4>> many(1000, {"NETWORK8", "SERVER88", "NETWORK8", "USERNAME"});
  const uint16_t elid = add_distribution(many);
  const char dsu[17] = "NETX    SRVX    ";
  uint8_t info[TU_RPT_INFO_LEN];
  tu_rpt_info(0x08790001, info);
  tu_gen_report(ctx(), elid, 0x08790001, sizeof info, info, dsu);
  const std::vector<uint8_t> report = routed_report();
  // What remains is the 10 bytes with the code and the empty list of 4. The destinations are left
  // out together, not cut off at the point where the room ends.
  ASSERT_EQ(report.size(), SL_HDR_LEN + 14u);
  // The name passed as the last argument lands at 920, where the golden report, called with
  // nullptr, has zeros. Its terminator is not part of the field.
  EXPECT_EQ(std::memcmp(&report[920], dsu, 16), 0);
  EXPECT_EQ(std::vector<uint8_t>(report.end() - 4, report.end()), (std::vector<uint8_t>{2, 8, 2, 0x0B}));
}

// Error actions on the receiving side (no MU_ID row or list entry needed)
// and on the sending side with a row and a list entry of their own.
TEST_F(TuReportTest, ErrorActionsByOriginAndSide) {
  t()->conn = 0;
  t()->ctl->conns[0].retry_limit = 2;
  // Each case has two answers: one with no entry loaded and one with a distribution loaded. Where
  // they differ, 37 turns into 36 without an entry. For TU_CRMU_SP_RCVD with 0x1572 the last byte
  // decides too: 0xFFFFFFFF gives 37, 5 gives 36.
  struct Case {
    uint16_t origin;
    uint32_t sense;
    uint8_t retry_action;
    uint16_t last_struct;
    uint32_t last_byte;
    uint16_t receiving_without_entry, receiving_with_distribution;
  } cases[] = {
      {TU_SEMU_SENDING, 0x08120011, 0, 0, 0, 36, 37},
      {TU_REMU_SENDING, 0x085D0002, 0, 0, 0, 36, 36},
      {TU_REMU_RECEIVED, 0x085A0000, 2, 0, 0, 36, 37},  // map_code(Send TP, remotely)
      {TU_REMU_RECEIVED, 0x085A0000, 3, 0, 0, 36, 37},
      {TU_REMU_RECEIVED, 0x08120011, 1, 0, 0, 35, 35},
      {TU_REMU_RECEIVED, 0x08120011, 4, 0, 0, 35, 35},
      {TU_CRMU_TM_RCVD, 0, 0, 0, 0, 36, 36},
      {TU_CRMU_SP_RCVD, 0, 0, 0x1572, 0xFFFFFFFF, 36, 37},
      {TU_CRMU_SP_RCVD, 0, 0, 0x1572, 5, 36, 36},
      {TU_CRMU_SP_RCVD, 0, 0, 0x1574, 5, 36, 37},
      {TU_CRMU_SP_RCVD, 0, 0, 0x1580, 0, 36, 37},
      {TU_SEMU_RECEIVED, 0x085C0001, 0, 0, 0, 36, 37},
      {TU_PROG_ERROR, 0, 0, 0, 0, 36, 37},
  };
  t()->dir = TU_RECEIVE;
  const uint16_t elid = add_distribution({});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << " " << std::hex << c.sense << " " << c.last_struct);
    // tu_error_action takes just the origin as an argument; the sense code, retry action and last
    // position come from the task block, so each case sets them afresh.
    t()->sense = c.sense;
    t()->rmu_retry_action = c.retry_action;
    t()->crmu_last_struct = c.last_struct;
    t()->crmu_last_byte = c.last_byte;
    // The case before left the distribution loaded. Without this the first call would see it and
    // give the second answer.
    t()->loaded_elid = TU_NONE16;
    t()->loaded_len = 0;
    EXPECT_EQ(tu_error_action(ctx(), c.origin), c.receiving_without_entry);
    tu_load_entry(ctx(), elid, "test");
    EXPECT_EQ(tu_error_action(ctx(), c.origin), c.receiving_with_distribution);
  }
}

TEST_F(TuReportTest, SendingSideTurnsRetriesIntoRestartsAndExhaustion) {
  t()->conn = 0;
  t()->dir = TU_SEND;
  t()->ctl->conns[0].retry_limit = 2;
  const uint16_t elid = add_distribution({});
  ASSERT_EQ(tu_tx_add(ctx(), 0, snd(), 0xD0, elid), 0);
  // 0xD0 is 208, which maps to chain 1. The new entry is alone there, so first is its index.
  t()->tx_index = t()->tx->conn[0].chain[tu_prty_idx(ctx(), 0xD0)].first;
  ASSERT_GE(t()->tx_index, 0);
  tu_load_entry(ctx(), elid, "test");
  tu_muid_reset(ctx(), 0, TU_SEND, snd(), 0, nullptr);
  // mu_id and muid_row are written straight into the task block, where tu_error_action looks for
  // them.
  ASSERT_EQ(tu_muid_assign(ctx(), 0, TU_SEND, snd(), t()->tx_index, elid, &t()->loaded_togen, &t()->mu_id,
                           &t()->muid_row), 0);
  // Assignment left the MU_ID locked.
  tu_muid_unlock(ctx(), 0, TU_SEND, snd(), t()->mu_id);
  struct Case {
    int16_t instance;
    uint16_t send_count;
    uint16_t kind;
    uint16_t want;
  } cases[] = {
      {1, 0, SL_KIND_DIST, 37},
      {2, 0, SL_KIND_DIST, 36},    // the MU instance reached the retry limit
      {2, 2, SL_KIND_DIST, 38},    // and so did the list entry's retries
      {1, 1, SL_KIND_REPORT, 36},  // a report is never continued
      {1, 2, SL_KIND_REPORT, 38},
  };
  t()->sense = 0x08120011;  // 37 for the Send TP, locally
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.instance << " " << c.send_count << " " << c.kind);
    TU_MUID_ROW image{};
    image.instance = c.instance;
    tu_muid_update(ctx(), 0, TU_SEND, snd(), t()->mu_id, t()->muid_row, MU_UPD_INSTANCE, &image);
    tu_tx_pool(t()->tx)[t()->tx_index].send_count = c.send_count;
    // Changes the kind in the loaded copy alone; the entry on the queue remains a distribution.
    store16le(t()->entry_buf + SL_KIND, c.kind);
    EXPECT_EQ(tu_error_action(ctx(), TU_SEMU_SENDING), c.want);
  }
}

TEST_F(TuReportTest, SenseCodesByColumnWithTheirWarnings) {
  struct Case {
    uint32_t sense;
    uint16_t want[4];  // (side, where): (0,1) (1,1) (0,2) (1,2)
    // These count warnings over the four lookups of a case, so 2 means that two of the columns
    // warn. An unknown code warns in each of them, hence 4.
    size_t unexpected, unknown;
  } cases[] = {
      {0x085A0000, {35, 35, 37, 35}, 1, 0},
      {0x085B0002, {35, 35, 35, 35}, 2, 0},  // the range's upper end
      {0x085C0000, {36, 37, 37, 37}, 0, 0},
      {0x085D0004, {35, 35, 35, 35}, 2, 0},
      {0x085E0002, {35, 35, 36, 35}, 2, 0},
      {0x08A60001, {35, 35, 36, 35}, 0, 0},
      {0x10086047, {37, 37, 37, 37}, 0, 0},
      {0x100B0014, {37, 35, 35, 35}, 0, 0},
      {0x100C0001, {37, 35, 37, 35}, 1, 0},
      {0x10190003, {35, 36, 36, 35}, 2, 0},
      {0x801C0001, {35, 35, 35, 35}, 1, 0},
      {0x100B0015, {35, 35, 35, 35}, 0, 4},  // just past a range
      {0xFFFFFFFF, {35, 35, 35, 35}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.sense);
    // The log keeps growing over the cases, so the counts before each one are taken off.
    const size_t w129 = logged("KVXTC129W"), w128 = logged("KVXTC128W");
    // The order is that of want: side 0 then side 1 for the first place, then the same for the
    // second.
    const uint16_t got[4] = {map_code(ctx(), 0, 1, c.sense), map_code(ctx(), 1, 1, c.sense),
                             map_code(ctx(), 0, 2, c.sense), map_code(ctx(), 1, 2, c.sense)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.want[i]) << "column " << i;
    EXPECT_EQ(logged("KVXTC129W") - w129, c.unexpected);
    EXPECT_EQ(logged("KVXTC128W") - w128, c.unknown);
  }
}

}  // namespace
}  // namespace tu_test
