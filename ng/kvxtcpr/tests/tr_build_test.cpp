// The receiver's control MUs byte for byte: CRMUs by MU_ID state and
// termination, the RAMU's echo of the RRMU's date-time, REMUs with and
// without an MU_ID; and the units the builders refuse to make.
#include <gtest/gtest.h>

#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"

namespace {

using tu_test::bytes_of;
using tu_test::hex;

// Each test calls a builder directly with the task's context and compares the first length_ bytes
// of buffer_ as hex. A build expected to end the process goes through in_child, so that the test
// itself survives and can check the exit code.
class TrBuild : public ::testing::Test {
 protected:
  CO_CTX ctx() const { return task_.ctx(); }
  std::string built() const { return hex(buffer_, length_); }
  // A builder's run in a child: its exit code and what it logged.
  int in_child(const std::function<void(CO_CTX)>& body) {
    // The body returns nothing, so the 0 after it means that the builder came back. The child
    // makes its own task, and the body has to use the context passed to it, not ctx().
    return msg_test::in_child([&] {
      msg_test::Task t("kvxtcpr", 1, TR_TWS_SIZE);
      body(t.ctx());
      return 0;
    });
  }

  // Members are constructed in the order declared and destroyed in reverse, so the installation
  // exists before task_ and outlives it.
  tu_test::ServerInstall inst_;
  msg_test::Task task_{"kvxtcpr", 1, TR_TWS_SIZE};
  // The rows of a test reuse this buffer without clearing it; only length_ keeps bytes left by a
  // longer unit out of the comparison.
  uint8_t buffer_[TR_CMU_BUFFER] = {};
  uint16_t length_ = 0;
};

TEST_F(TrBuild, CrmusCarryTheStateTheirMuIdHoldsAndTheTerminationFlag) {
  const struct Row {
    const char* what;
    int32_t mu_id;
    int16_t instance;
    uint16_t terminating, state, last_struct;
    uint32_t last_byte;
    // The leading two bytes count the whole unit, themselves included: 2 + 2 + 3 + 6 + 4 = 17,
    // X'0011', for a unit with MU_ID and instance. A suspended position adds 4 bytes for the
    // structure and 10 for the byte count, giving 31, X'001F'. The in-transit row passes a
    // position too, yet expects none in the unit.
    const char* crmu;
  } rows[] = {
      {"no MU_ID", 0, 0, 0, 0, 0, 0, "0007 157A 030100"},
      {"no MU_ID, whatever the state", 0, 5, 0, MU_SUSPENDED, 0x1574, 4096, "0007 157A 030100"},
      {"no MU_ID, terminating", 0, 0, 1, 0, 0, 0, "0007 157A 030110"},
      {"not received", 7, 1, 0, MU_NOT_ASSIGNED, 0, 0, "0011 157A 030100 0603 00000007 0406 0001"},
      {"in transit", 7, 1, 0, MU_IN_TRANSIT, 0x1574, 9, "0011 157A 030101 0603 00000007 0406 0001"},
      {"suspended inside the server object", 7, 2, 0, MU_SUSPENDED, 0x1574, 4096,
       "001F 157A 030102 0603 00000007 0406 0002 0404 1574 0A05 00000000 00001000"},
      {"suspended, the agent object kept whole", 7, 2, 0, MU_SUSPENDED, 0x1573, 0xFFFFFFFF,
       "0015 157A 030102 0603 00000007 0406 0002 0404 1573"},
      {"completed", 0x01020304, 3, 0, MU_COMPLETED, 0, 0, "0011 157A 030103 0603 01020304 0406 0003"},
      {"terminated", 9, 1, 0, MU_TERMINATED, 0, 0, "0011 157A 030105 0603 00000009 0406 0001"},
      {"purged", 9, 1, 0, MU_PURGED, 0, 0, "0011 157A 030180 0603 00000009 0406 0001"},
      {"purged, terminating", 9, 1, 1, MU_PURGED, 0, 0, "0011 157A 030190 0603 00000009 0406 0001"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tr_build_crmu(ctx(), &length_, buffer_, r.mu_id, r.instance, r.terminating, r.state, r.last_struct,
                            r.last_byte),
              0);
    EXPECT_EQ(built(), bytes_of(r.crmu)) << r.what;
  }
}

TEST_F(TrBuild, ACrmuForASendingSideStateIsAnInternalError) {
  for (const uint16_t state : std::vector<uint16_t>{MU_INVALID, MU_TRANSFER_PENDING, MU_CQMU_PENDING, 11}) {
    // The log keeps growing over the loop, so each state is checked against the count taken just
    // before its child runs.
    const size_t seen = tu_test::count_in(inst_.log(), "KVXCO005E");
    EXPECT_EQ(in_child([&](CO_CTX c) {
                uint8_t out[TR_CMU_BUFFER];
                uint16_t n = 0;
                tr_build_crmu(c, &n, out, 7, 1, 0, state, 0, 0);
              }),
              CO_EXIT_FATAL)
        << state;
    EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXCO005E"), seen + 1) << state;
  }
}

TEST_F(TrBuild, ARamuEchoesTheRrmusDateTimeBytes) {
  // All rows pass this same decoded time while their raw bytes differ after the hundredths, so a
  // unit rebuilt from the decoded value could not match all three.
  const TU_DATE_TIME when{1996, 2, 29, 12, 30, 15, 50, {0, 0}};
  const struct Row {
    const char* raw;  // as the RRMU carried them
    const char* ramu;
  } rows[] = {
      {"07CC021D0C1E0F32E9", "0015 1586 0603 0000000C 0B09 07CC021D0C1E0F32E9"},
      {"07CC021D0C1E0F32", "0014 1586 0603 0000000C 0A09 07CC021D0C1E0F32"},
      {"07CC021D0C1E0F3260051E", "0017 1586 0603 0000000C 0D09 07CC021D0C1E0F3260051E"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> raw;
    // Two hex digits make one byte, so the row's text needs an even number of digits and no
    // blanks, unlike the expected units.
    for (size_t i = 0; r.raw[i] != '\0'; i += 2)
      raw.push_back(static_cast<uint8_t>(std::stoul(std::string(r.raw + i, 2), nullptr, 16)));
    EXPECT_EQ(tr_build_ramu(ctx(), &length_, buffer_, 12, &when, raw.data(), static_cast<uint16_t>(raw.size())), 0);
    EXPECT_EQ(built(), bytes_of(r.ramu)) << r.raw;
  }
}

// A basic condition report: sense X'08790002'.
constexpr uint8_t kSnacr[] = {0x00, 0x0A, 0x15, 0x32, 0x06, 0x7D, 0x08, 0x79, 0x00, 0x02};

TEST_F(TrBuild, ARemuPrefixCountsItselfAndTheConditionReportFollows) {
  const struct Row {
    const char* what;
    int32_t mu_id;
    int16_t instance;
    uint16_t retry;
    // Each name fills 8 bytes, padded with NULs that are not sent, whereas a blank counts as part
    // of the name: "NET " goes out as D5C5E340, in EBCDIC.
    const char* dsu;  // 16 bytes: RGN, REN
    // The expected text stops before the report, and its length field does too: 2 + 2 + 3 + 15 =
    // 22, X'0016', in the first row.
    const char* remu;
  } rows[] = {
      {"no MU_ID, short names", 0, 0, 2, "NETA\0\0\0\0SRVAB\0\0\0",
       "0016 1577 030102 0F16 0601 D5C5E3C1 0702 E2D9E5C1C2"},
      {"an MU_ID and names of 8 characters: the longest prefix", 0x0102, 3, 3, "NETWORKASERVER12",
       "0027 1577 030103 0603 00000102 0406 0003 1616 0A01 D5C5E3E6D6D9D2C1 0A02 E2C5D9E5C5D9F1F2"},
      {"trailing blanks stay", 5, 1, 1, "NET \0\0\0\0SRV\0\0\0\0\0",
       "001E 1577 030101 0603 00000005 0406 0001 0D16 0601 D5C5E340 0502 E2D9E5"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tr_build_remu(ctx(), &length_, buffer_, r.mu_id, r.instance, r.retry, r.dsu, kSnacr, sizeof kSnacr,
                            0x08790002),
              0);
    EXPECT_EQ(built(), bytes_of(r.remu) + hex(kSnacr, sizeof kSnacr)) << r.what;
  }
}

TEST_F(TrBuild, ARemuWithoutAConditionReportOrLongerThanAHundredBytesIsAnInternalError) {
  // The longest prefix (39 bytes) leaves 61 bytes for the report.
  std::vector<uint8_t> report(62, 0);
  const struct Row {
    const char* what;
    uint16_t report_length;
    int code;
  } rows[] = {
      {"a report of 61 bytes fits", 61, 0},
      {"a report of 62 bytes does not", 62, CO_EXIT_FATAL},
      {"an empty report", 0, CO_EXIT_FATAL},
  };
  for (const Row& r : rows) {
    const size_t seen = tu_test::count_in(inst_.log(), "KVXCO005E");
    EXPECT_EQ(in_child([&](CO_CTX c) {
                uint8_t out[TR_CMU_BUFFER];
                uint16_t n = 0;
                tr_build_remu(c, &n, out, 7, 1, 2, "NETWORKASERVER12", report.data(), r.report_length, 0);
                // The length returned covers prefix and report, 39 + 61 = 100, unlike the unit's
                // own length field. Exit code 9 sets a wrong length apart from both a good build
                // and a fatal end.
                if (n != 100) std::_Exit(9);
              }),
              r.code)
        << r.what;
    EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXCO005E"), seen + (r.code == 0 ? 0 : 1)) << r.what;
  }
}

}  // namespace
