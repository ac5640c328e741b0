// The hold and trace switches of the server against the scripted peer:
// HLDC and RELC ('MC'), HLDTG and RELTG ('HL') with their group and target
// checks, TRON and TROFF ('TR'), RLD ('CF') and DATE ('DT').
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/qlon_queue_env.h"

namespace {

using namespace qlon_test;
using rb_blocks::text;
using rb_blocks::u16;

class QlonHoldTest : public QlonQueueTest {
 protected:
  void SetUp() override {
    QlonQueueTest::SetUp();
    // The return inside the base SetUp leaves only that function, so a skip must be tested again
    // here before the targets and groups are set up.
    if (IsSkipped()) return;
    target({"FAR", "FAR", 0x82, 0, 2, "srv2"});
    target({"ws1", "WS1", 0x02, 0, 1, "srv1"});
    group("G1");
    // The 0x80 bit separates the refused names from the accepted ones: HLDTG on GFAR gives 281,
    // while G1, added without it, goes out as a block.
    group("GFAR", 0x80);
    group("T1", 0x80);  // a remote group that shares a target's name
  }
  uint16_t run_cmd(std::vector<std::string> words) {
    tws_of(cl_task())->show_help = 0;
    // shown() keeps growing over a test, so the mark is taken before the run and output() returns
    // the text of the latest command alone.
    out_mark_ = shown().size();
    return run_bob(std::move(words));
  }
  std::string output() { return shown().substr(out_mark_); }
  size_t out_mark_ = 0;
};

TEST_F(QlonHoldTest, TransmissionHoldAndReleaseWords) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    // Without a type the action is the sum of the three single ones: 16 + 4 + 1 = 21 for HLDC and
    // 32 + 8 + 2 = 42 for RELC. The mode is 2 for a hold and 0 for a release.
    uint16_t action, mode;
  } const cases[] = {
      {{"HLDC"}, 0, 21, 2},          {{"RELC"}, 0, 42, 0},          {{"HLDC", "cmd"}, 0, 16, 2},
      {{"RELC", "CMD"}, 0, 32, 0},   {{"HLDC", "Xfer"}, 0, 4, 2},   {{"RELC", "XFER"}, 0, 8, 0},
      {{"HLDC", "SNADS"}, 0, 1, 2},  {{"RELC", "snads"}, 0, 2, 0},  {{"HLDC", "ALL"}, 438, 0, 0},
  };
  for (const Case& c : cases) {
    // Counting before the run lets the refused case prove that no block left, and makes sure that
    // back() below is this command's block, not an earlier one.
    const size_t mcs = of_code(kMC).size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << c.words.back() << output();
    ASSERT_EQ(of_code(kMC).size(), mcs + (c.rc == 0 ? 1 : 0));
    if (c.rc != 0) {
      EXPECT_NE(output().find("The connection type ALL is not valid"), std::string::npos) << output();
      continue;
    }
    const Bytes b = of_code(kMC).back().sent;
    EXPECT_EQ(u16(b, 2), 32);
    EXPECT_EQ(u16(b, 28), c.action) << c.words.back();
    EXPECT_EQ(u16(b, 30), c.mode) << c.words.back();
  }
  rc_of_[kMC] = 0x4005;
  EXPECT_NE(run_cmd({"HLDC"}), 0) << "the server's refusal is reported";
  rc_of_[kMC] = 0;
}

TEST_F(QlonHoldTest, TargetHoldChecksGroupsBeforeTargets) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    std::string held;  // the name of the 'HL' block ("" none sent)
    // Whether fatal_error is set after the run. It doesn't follow from a nonzero rc: the remote
    // target is refused with 131 and leaves it clear.
    bool fatal;
  } const cases[] = {
      {"no name: the session's target", {"HLDTG"}, 0, "ws1", false},
      {"a local target", {"RELTG", "T1X"}, 0, "T1X", false},
      {"a static group", {"HLDTG", "G1"}, 0, "G1", false},
      {"every target", {"HLDTG", "*"}, 0, "*", false},
      {"a remote static group", {"HLDTG", "GFAR"}, 281, "", true},
      {"a group and a target of one name: the group first", {"HLDTG", "T1"}, 281, "", true},
      {"a remote target", {"RELTG", "FAR"}, 131, "", false},
      {"a fully disconnected client", {"HLDTG", "GONE"}, 578, "", true},
  };
  target({"T1X", "T1X", 0x02, 0, 1, "srv1"});
  for (const Case& c : cases) {
    const size_t hls = of_code(kHL).size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << c.name << output();
    // The FAR case expects a clear flag right after T1 has set it, so this also checks that the
    // flag does not carry over from one command to the next.
    EXPECT_EQ(tws_of(cl_task())->fatal_error != 0, c.fatal) << c.name;
    ASSERT_EQ(of_code(kHL).size(), hls + (c.held.empty() ? 0 : 1)) << c.name;
    if (c.held.empty()) continue;
    const Bytes b = of_code(kHL).back().sent;
    EXPECT_EQ(u16(b, 2), 106);
    EXPECT_EQ(text(b, 28, 64), c.held) << c.name;
    EXPECT_EQ(u16(b, 92), c.words[0] == "HLDTG" ? 1 : 0) << c.name;
  }
  // output() covers only the last run, so the GONE case has to stay at the end of the table.
  EXPECT_NE(output().find("GONE is a fully disconnected"), std::string::npos) << output();
  rc_of_[kHL] = 0x3019;
  EXPECT_EQ(run_cmd({"HLDTG", "T1X"}), 283);
  EXPECT_NE(output().find("T1X is not a push target"), std::string::npos) << output();
  rc_of_[kHL] = 0;
}

TEST_F(QlonHoldTest, ABaseSystemRefusesANameBeforeConnecting) {
  for (const char* word : {"HLDTG", "RELTG", "TRON", "TROFF"}) {
    // Set again on each pass, so a value changed by the previous command cannot decide the next
    // one.
    tws_of(cl_task())->server_type = 1;
    // Exchanges of all codes are counted here, not just one kind of block, so traffic from
    // connecting would fail the test too.
    const size_t before = peer_->exchanges().size();
    EXPECT_EQ(run_cmd({word, "T1"}), 8) << word;
    EXPECT_TRUE(tws_of(cl_task())->show_help != 0) << word;
    EXPECT_EQ(peer_->exchanges().size(), before) << word << ": nothing was sent";
  }
}

TEST_F(QlonHoldTest, AgentTraceBitsAndTheTargetChecks) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    // In bits, -C gives 2 and -U gives 1; both together, or neither, give 3. The action is 0 for
    // TRON and 1 for TROFF.
    uint16_t bits, action;
    std::string name;
  } const cases[] = {
      {{"TRON"}, 0, 3, 0, "ws1"},
      {{"TRON", "T1", "-C"}, 0, 2, 0, "T1"},
      {{"TROFF", "T1", "-U", "BOB"}, 0, 1, 1, "T1"},
      {{"TROFF", "T1", "-C", "-U", "BOB"}, 0, 3, 1, "T1"},
      {{"TRON", "NOSUCH"}, 486, 0, 0, ""},
      {{"TRON", "GONE"}, 578, 0, 0, ""},
      {{"TRON", "*"}, 157, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const size_t trs = of_code(kTR).size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << c.words.size() << output();
    ASSERT_EQ(of_code(kTR).size(), trs + (c.rc == 0 ? 1 : 0));
    if (c.rc != 0) continue;
    const Bytes b = of_code(kTR).back().sent;
    EXPECT_EQ(u16(b, 2), 100);
    EXPECT_EQ(text(b, 28, 64), c.name);
    EXPECT_EQ(u16(b, 92), c.bits) << c.words.size();
    EXPECT_EQ(u16(b, 94), c.action);
  }
  // This reads the text of the last case, TRON with "*", so a case added after it would break the
  // check.
  EXPECT_NE(output().find("KVXCL125E"), std::string::npos) << output();
}

TEST_F(QlonHoldTest, ReloadAndTheServersDate) {
  ASSERT_EQ(run_cmd({"RLD"}), 0) << output();
  ASSERT_EQ(of_code(kCF).size(), 1u);
  // A length of 28 leaves no room for parameters: in the hold and trace blocks these start at
  // offset 28.
  EXPECT_EQ(u16(of_code(kCF).back().sent, 2), 28);
  rc_of_[kCF] = 0x3081;
  EXPECT_EQ(run_cmd({"RLD"}), 146);
  rc_of_[kCF] = 0;
  const std::time_t at = 1797768000;  // 2026-12-20 12:00:00 UTC
  peer_->answer(RB_DATE_TIME, [at](std::span<uint8_t> b) {
    // The reply carries the time as 32-bit little-endian seconds at offset 36.
    bytes::store32le(b.data() + 36, static_cast<uint32_t>(at));
    return uint16_t(0);
  });
  ASSERT_EQ(run_cmd({"DATE"}), 0);
  char expected[64] = {};
  // ctime_r formats in the local time zone and ends the text with a newline, so the expected text
  // is computed at run time instead of being written out for one zone.
  ctime_r(&at, expected);
  EXPECT_NE(output().find(std::string("Date and time at srv1: ") + expected), std::string::npos) << output();
}

}  // namespace

namespace {

using namespace qlon_test;

// Each block as it leaves, byte for byte behind its first eight bytes
// (which the road fills): the fields listed, the session's handle, and
// zeros everywhere else.
class QlonGoldenTest : public QlonQueueTest {
 protected:
  void SetUp() override {
    QlonQueueTest::SetUp();
    if (IsSkipped()) return;
    target({"ws1", "WS1", 0x02, 0, 1, "srv1"});
  }
};

// One expected value at a byte offset. With width 0 the text is copied without a terminator and
// value is ignored.
struct Field {
  size_t at;
  uint32_t value;
  int width;  // 2 or 4 bytes, or 0 for the text of `text`
  std::string text = {};
};

TEST_F(QlonGoldenTest, TheBlocksAsTheyLeave) {
  struct Case {
    std::vector<std::string> words;
    uint16_t code;
    size_t length;
    std::vector<Field> fields;
  } const cases[] = {
      {{"LSQ", "-C", "CONN1", "-T", "XFER"}, kDQ, 29696,
       {{20, 1, 2}, {28, 0, 0, "CONN1"}, {108, 4, 2}, {114, 47, 2}, {116, 620, 2}}},
      {{"PRTYQ", "T1", "-D", "9"}, kMQ, 132, {{20, 1, 2}, {44, 4, 2}, {48, 9, 4}, {64, 0, 0, "T1"}, {128, 7, 2}}},
      {{"HLDQ"}, kMQ, 132, {{20, 1, 2}, {44, 0, 2}, {64, 0, 0, "*"}, {128, 7, 2}}},
      {{"HLDC", "XFER"}, kMC, 32, {{28, 4, 2}, {30, 2, 2}}},
      {{"RELC"}, kMC, 32, {{28, 42, 2}}},
      {{"HLDTG", "T1"}, kHL, 106, {{28, 0, 0, "T1"}, {92, 1, 2}}},
      {{"TROFF", "T1", "-C"}, kTR, 100, {{28, 0, 0, "T1"}, {92, 2, 2}, {94, 1, 2}}},
      {{"LOG", "-SS", "3", "-SE", "70000", "-L", "E"}, kQM, 29696,
       {{28, 0, 0, "ws1"}, {92, 0xFFFFFFFF, 4}, {184, 0xFFFFFFFF, 4}, {200, 0xFFFFFFFF, 4},
        {204, 0xFFFFFFFF, 4}, {208, 0xFFFFFFFF, 4}, {220, 3, 4}, {224, 70000, 4}, {230, 0xFFFF, 2},
        {232, 0, 0, "BOB"}, {248, 0, 0, "srv1"}, {330, 2, 2}, {332, 2, 2}, {334, 2, 2}, {338, 3, 2}}},
  };
  // A single empty page that already carries RB_NO_MORE gives LOG an end to its listing.
  log_pages_ = {{{}, RB_NO_MORE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    const Bytes sent = of_code(c.code).back().sent;
    // The length must match before the loop below indexes both buffers up to c.length.
    ASSERT_EQ(sent.size(), c.length);
    // Starting from zeros means that a stray value in a byte no field lists fails the comparison
    // as well.
    Bytes expected(c.length, 0);
    bytes::store16le(expected.data(), c.code);
    bytes::store16le(expected.data() + 2, static_cast<uint16_t>(c.length));
    bytes::store32le(expected.data() + 8, 41);
    bytes::store32le(expected.data() + 12, 7);
    for (const Field& f : c.fields) {
      // The width matters for large values: 70000 stored in 2 bytes would become 4464, so the -SE
      // field is listed with 4.
      if (f.width == 2) bytes::store16le(expected.data() + f.at, static_cast<uint16_t>(f.value));
      else if (f.width == 4) bytes::store32le(expected.data() + f.at, f.value);
      else std::memcpy(expected.data() + f.at, f.text.data(), f.text.size());
    }
    // Code and length are compared here and the rest from byte 8 on; bytes 4 to 7 are left out of
    // both checks.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), Bytes(expected.begin(), expected.begin() + 4));
    for (size_t i = 8; i < c.length; ++i)
      if (sent[i] != expected[i]) {
        ADD_FAILURE() << "byte " << i << ": " << int(sent[i]) << " instead of " << int(expected[i]);
        // Stops at the first difference, since one misplaced field in a block of 29696 bytes could
        // otherwise bury the useful message.
        break;
      }
  }
}

}  // namespace
