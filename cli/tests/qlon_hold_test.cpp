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
    if (IsSkipped()) return;
    target({"FAR", "FAR", 0x82, 0, 2, "srv2"});
    target({"ws1", "WS1", 0x02, 0, 1, "srv1"});
    group("G1");
    group("GFAR", 0x80);
    group("T1", 0x80);  // a remote group that shares a target's name
  }
  uint16_t run_cmd(std::vector<std::string> words) {
    tws_of(cl_task())->show_help = 0;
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
    uint16_t action, mode;
  } const cases[] = {
      {{"HLDC"}, 0, 21, 2},          {{"RELC"}, 0, 42, 0},          {{"HLDC", "cmd"}, 0, 16, 2},
      {{"RELC", "CMD"}, 0, 32, 0},   {{"HLDC", "Xfer"}, 0, 4, 2},   {{"RELC", "XFER"}, 0, 8, 0},
      {{"HLDC", "SNADS"}, 0, 1, 2},  {{"RELC", "snads"}, 0, 2, 0},  {{"HLDC", "ALL"}, 438, 0, 0},
  };
  for (const Case& c : cases) {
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
    EXPECT_EQ(tws_of(cl_task())->fatal_error != 0, c.fatal) << c.name;
    ASSERT_EQ(of_code(kHL).size(), hls + (c.held.empty() ? 0 : 1)) << c.name;
    if (c.held.empty()) continue;
    const Bytes b = of_code(kHL).back().sent;
    EXPECT_EQ(u16(b, 2), 106);
    EXPECT_EQ(text(b, 28, 64), c.held) << c.name;
    EXPECT_EQ(u16(b, 92), c.words[0] == "HLDTG" ? 1 : 0) << c.name;
  }
  EXPECT_NE(output().find("GONE is a fully disconnected"), std::string::npos) << output();
  rc_of_[kHL] = 0x3019;
  EXPECT_EQ(run_cmd({"HLDTG", "T1X"}), 283);
  EXPECT_NE(output().find("T1X is not a push target"), std::string::npos) << output();
  rc_of_[kHL] = 0;
}

TEST_F(QlonHoldTest, ABaseSystemRefusesANameBeforeConnecting) {
  for (const char* word : {"HLDTG", "RELTG", "TRON", "TROFF"}) {
    tws_of(cl_task())->server_type = 1;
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
  EXPECT_NE(output().find("KVXCL125E"), std::string::npos) << output();
}

TEST_F(QlonHoldTest, ReloadAndTheServersDate) {
  ASSERT_EQ(run_cmd({"RLD"}), 0) << output();
  ASSERT_EQ(of_code(kCF).size(), 1u);
  EXPECT_EQ(u16(of_code(kCF).back().sent, 2), 28);
  rc_of_[kCF] = 0x3081;
  EXPECT_EQ(run_cmd({"RLD"}), 146);
  rc_of_[kCF] = 0;
  const std::time_t at = 1797768000;  // 2026-12-20 12:00:00 UTC
  peer_->answer(RB_DATE_TIME, [at](std::span<uint8_t> b) {
    bytes::store32le(b.data() + 36, static_cast<uint32_t>(at));
    return uint16_t(0);
  });
  ASSERT_EQ(run_cmd({"DATE"}), 0);
  char expected[64] = {};
  ctime_r(&at, expected);
  EXPECT_NE(output().find(std::string("Date and time at srv1: ") + expected), std::string::npos) << output();
}

}  // namespace
