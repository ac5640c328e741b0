// The receiver's condition reports byte for byte, the messages their
// wrappers log, and the misuses the builder refuses before writing.
#include <gtest/gtest.h>

#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"

namespace {

using tu_test::bytes_of;
using tu_test::hex;

// Builder and wrapper calls run in one receiver task whose report pointer leads to report_, so
// each call leaves its bytes there and its length and sense in the task's work area, where
// report() and sense() read them back. Builds that must succeed share that task. Refused ones each
// run in a child process, since the error ends the process, and the test then reads the exit code
// and the log.
class TrSnacr : public ::testing::Test {
 protected:
  // The report pointer must be set before a build. The kind and the MU_ID are what the wrappers
  // put into their messages.
  TrSnacr() {
    tr_tws(ctx())->tu.rpt_info = report_;
    tr_tws(ctx())->mu_kind = TR_MU_DTMU;
    tr_tws(ctx())->tu.mu_id = 77;
  }
  CO_CTX ctx() const { return task_.ctx(); }
  std::string report() const { return hex(report_, static_cast<size_t>(tr_tws(ctx())->tu.rpt_info_len)); }
  uint32_t sense() const { return tr_tws(ctx())->tu.sense; }

  tu_test::ServerInstall inst_;
  // Declared after inst_, so the task is created after the installation and destroyed before it.
  msg_test::Task task_{"kvxtcpr", 1, TR_TWS_SIZE};
  uint8_t report_[TR_SNACR_BUFFER] = {};
};

TEST_F(TrSnacr, ReportsAreTheSenseAndTheirPiecesInCallOrder) {
  const uint8_t triplet[3] = {0x01, 0xC0, 0x07};
  const uint8_t name[4] = {0x24, 0xF0, 0xF0, 0xF0};
  const uint8_t position[8] = {0, 0, 0, 0, 0, 0, 0x03, 0xE9};
  const uint8_t last[2] = {0x15, 0x74};
  const struct Row {
    const char* what;
    std::function<void(CO_CTX)> build;
    uint32_t sense;
    // The first two bytes count the whole report, and a piece's length byte counts itself and the
    // key 03. The service triplet gives 05 03 01C007, so 10 + 5 = 15 = 000F; pieces of 8 and 2
    // bytes give 10 + 10 + 4 = 24 = 0018.
    const char* bytes;
  } rows[] = {
      {"basic", [](CO_CTX c) { tr_build_snacr(c, 0x100C0001, nullptr, 0, nullptr, 0, nullptr, 0); }, 0x100C0001,
       "000A 1532 067D 100C0001"},
      {"length report of 4096", [](CO_CTX c) { tr_snacr_lr(c, 4097, 0x1571, 4096); }, TR_SENSE_RANGE,
       "000E 1532 067D 100B0006 0403 1000"},
      {"length report without maximum", [](CO_CTX c) { tr_snacr_lr(c, 4, 0x1573, 0); }, TR_SENSE_RANGE,
       "000A 1532 067D 100B0006"},
      {"service parameter", [&](CO_CTX c) { tr_snacr_svcpm(c, TR_SENSE_SVC_VALUE, triplet); }, TR_SENSE_SVC_VALUE,
       "000F 1532 067D 10030017 0503 01C007"},
      {"short first segment", [](CO_CTX c) { tr_snacr_le(c, 3, 3); }, TR_SENSE_LENGTH, "000A 1532 067D 100B0007"},
      {"repeated", [](CO_CTX c) { tr_snacr_mr(c, 0x1574); }, TR_SENSE_REPEATED, "000A 1532 067D 100B0003"},
      {"absent", [](CO_CTX c) { tr_snacr_sa(c, 0x1572, 0x1580); }, TR_SENSE_ABSENT, "000A 1532 067D 100B0001"},
      {"segmented", [](CO_CTX c) { tr_snacr_sg(c, 0x1570); }, TR_SENSE_SEGMENTED, "000A 1532 067D 100B0010"},
      {"bad order", [](CO_CTX c) { tr_snacr_bc(c, 0x1570, 0x1573); }, TR_SENSE_BAD_ORDER, "000A 1532 067D 100B0014"},
      {"one piece of 4", [&](CO_CTX c) { tr_build_snacr(c, 0x085B0001, name, 4, nullptr, 0, nullptr, 0); },
       0x085B0001, "0010 1532 067D 085B0001 0603 24F0F0F0"},
      {"three pieces, the empty middle one left out",
       [&](CO_CTX c) { tr_build_snacr(c, 0x10190001, position, 8, nullptr, 0, last, 2); }, 0x10190001,
       "0018 1532 067D 10190001 0A03 00000000000003E9 0403 1574"},
  };
  for (const Row& r : rows) {
    // Clears what a longer earlier row left, which would otherwise stand behind a shorter report
    // and fail the check for 0xEE.
    std::fill(std::begin(report_), std::end(report_), 0xEE);
    r.build(ctx());
    EXPECT_EQ(report(), bytes_of(r.bytes)) << r.what;
    EXPECT_EQ(sense(), r.sense) << r.what;
    EXPECT_EQ(report_[tr_tws(ctx())->tu.rpt_info_len], 0xEE) << r.what << ": nothing behind the report";
  }
}

TEST_F(TrSnacr, WrappersLogTheConnectionTheKindAndTheMuId) {
  tr_snacr_lr(ctx(), 4097, 0x1571, 4096);
  tr_snacr_sa(ctx(), 0x1572, 0x1580);
  const std::string log = inst_.log();
  EXPECT_NE(log.find("KVXTC006E: The structure 1571 has 4097 bytes, outside its limit 4096, in a DTMU"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(MU_ID 77)"), std::string::npos) << log;
  // The message names the second argument first: 1580 is the structure that came, 1572 the one
  // still absent.
  EXPECT_NE(log.find("KVXTC003E: The structure 1580 came before the structure 1572 in a DTMU"), std::string::npos)
      << log;
}

TEST_F(TrSnacr, MisuseIsAnInternalErrorBeforeAByteIsWritten) {
  // With its length and key bytes a piece of 253 makes 255, the most one byte can count; 254 would
  // need 256. Static, so the lambdas can use it without a capture.
  static uint8_t big[253];
  const struct Row {
    const char* what;
    std::function<void(CO_CTX)> build;
  } rows[] = {
      {"a length without data", [](CO_CTX c) { tr_build_snacr(c, 1, nullptr, 3, nullptr, 0, nullptr, 0); }},
      {"a piece of 254 bytes", [](CO_CTX c) { tr_build_snacr(c, 1, big, 254, nullptr, 0, nullptr, 0); }},
  };
  for (const Row& r : rows) {
    const int code = msg_test::in_child([&] {
      msg_test::Task t("kvxtcpr", 1, TR_TWS_SIZE);
      uint8_t buffer[TR_SNACR_BUFFER];
      std::fill(std::begin(buffer), std::end(buffer), 0xEE);
      // The child's new task has its own work area, which the fixture's constructor did not fill.
      tr_tws(t.ctx())->tu.rpt_info = buffer;
      r.build(t.ctx());
      return 9;  // not reached
    });
    EXPECT_EQ(code, CO_EXIT_FATAL) << r.what;
  }
  // One message from each child, counted before the valid build below.
  EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXCO005E"), 2u);
  // Three pieces of the most a length byte holds fit the buffer.
  EXPECT_EQ(tr_build_snacr(ctx(), 1, big, 253, big, 253, big, 253), 0);
  EXPECT_EQ(tr_tws(ctx())->tu.rpt_info_len, 10 + 3 * 255);
}

}  // namespace
