// SVR and OPEN: the server chosen and its type kept in the command-line
// record, against the installation's own server (through the driver, a
// process of its own) and against a server played by the scripted block
// peer; the type rule over the three authority bits.
#include "cli/tests/qlon_peer_env.h"

namespace {

using namespace qlon_test;

// Calls the rule as a plain function, so no installation is needed. The name MYSELF gives 7
// whatever the flags are, but only in capitals: "myself" is judged by its bits.
TEST(QlonServerTypeRule, TheThreeBitsAndMyself) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t type;
  };
  // 0x40000 outweighs the other two bits, so 0x150000 gives 2. Without it, 0x10000 gives 1,
  // 0x100000 gives 4, both together (0x110000) give 5 and neither gives 3. Other bits do not
  // count: 0x2 still gives 3.
  const Case cases[] = {
      {"S", 0, 3},          {"S", 0x10000, 1},   {"S", 0x100000, 4},  {"S", 0x110000, 5},
      {"S", 0x40000, 2},    {"S", 0x50000, 2},   {"S", 0x140000, 2},  {"S", 0x150000, 2},
      {"S", 0x2, 3},        {"MYSELF", 0x10000, 7}, {"myself", 0x10000, 1},
  };
  // A failing row prints its flags in decimal, 0x10000 as 65536.
  for (const Case& c : cases) EXPECT_EQ(clim_server_type(c.name, c.flags), c.type) << c.name << " " << c.flags;
}

class QlonSvrTest : public QlonTest {
 protected:
  // Read from disk at each call, because the program that writes the record is another process.
  // The server name starts at byte 0 and the type is byte 64.
  std::string record(const std::string& user) { return msg_test::read_file(record_path(user)); }
};

// The record starts out with another server and another type, so finding ws1 and 2 afterwards
// proves that both were replaced.
TEST_F(QlonSvrTest, WithoutANameTheFirstServerEntryIsChosenAndThePasswordChecked) {
  write_record("ALICE", "elsewhere", 3);
  RunResult r = run({{"SVR"}, alice(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  const size_t checking = r.output.find("Checking the passwords for the server ws1");
  const size_t connected = r.output.find("Connected to the server ws1");
  ASSERT_NE(checking, std::string::npos) << r.output;
  ASSERT_NE(connected, std::string::npos) << r.output;
  EXPECT_LT(checking, connected);
  const std::string rec = record("ALICE");
  // The length 4 takes the closing zero byte into the comparison; without it a longer name that
  // begins with ws1 would pass too.
  EXPECT_EQ(rec.substr(0, 4), std::string("ws1\0", 4));
  EXPECT_EQ(rec[64], 2) << "a server without communications";
  for (const std::string& text : {r.output, r.out, r.err, log()})
    EXPECT_EQ(text.find(rh_test::kPwdAlice), std::string::npos) << "no password anywhere";
}

// The password is given on the command line here and not through alice(), so this also covers that
// way of passing it.
TEST_F(QlonSvrTest, MyselfInAnyCaseChoosesTheLocalServer) {
  RunResult r = run({{"SVR", "mySelf", "-U", "ALICE", "-P", rh_test::kPwdAlice}, {}, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_NE(r.output.find("The local server (MYSELF) is selected."), std::string::npos) << r.output;
  const std::string rec = record("ALICE");
  // Kept in capitals although typed as "mySelf", the spelling for which clim_server_type gives 7.
  EXPECT_EQ(rec.substr(0, 7), std::string("MYSELF\0", 7));
  EXPECT_EQ(rec[64], 7);
  for (const std::string& text : {r.output, r.out, r.err, log()})
    EXPECT_EQ(text.find(rh_test::kPwdAlice), std::string::npos) << "no password anywhere";
}

// Three choices in one session: ws1, MYSELF, ws1 again. The second "Connected" is searched for
// behind the first, so it proves that going back to ws1 opened a new session.
TEST_F(QlonSvrTest, InTheInteractiveSessionTheKeptSessionMakesWayForTheChosenServer) {
  RunResult r = run({{}, alice(), "svr\nsvr myself\nsvr\nquit\n", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_EQ(r.output.find("The local server (MYSELF) is selected.") != std::string::npos, true) << r.output;
  const size_t first = r.output.find("Connected to the server ws1");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Connected to the server ws1", first + 1), std::string::npos) << r.output;
  const std::string rec = record("ALICE");
  EXPECT_EQ(rec.substr(0, 4), std::string("ws1\0", 4)) << "the last choice holds";
}

TEST_F(QlonSvrTest, AFullyDisconnectedClientHasNoServerToChooseEvenForAMalformedLine) {
  config().mobile_mode = CO_MOBILE_FULLY_DISC;
  // A valid line, an option that is refused and a name of 80 characters all end alike, which shows
  // that the mode is checked before the words are.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"SVR"}, {"SVR", "ws1", "-Q"}, {"SVR", std::string(80, 'x')}}) {
    RunResult r = run({words, alice(), "", ""});
    // An exit status carries the low eight bits only: 579 arrives as 67.
    EXPECT_EQ(r.exit_code, 579 & 0xFF);
    EXPECT_NE(r.output.find("has no server to choose"), std::string::npos) << r.output;
  }
  config().mobile_mode = 0;
}

// Adds nothing to the peer fixture but a suite name of its own.
class QlonSvrPeerTest : public QlonPeerTest {};

TEST_F(QlonSvrPeerTest, AServerOutsideTheServerEntriesIsRefusedAndTheRecordKept) {
  // The peer accepts the logon with return code 0 but names itself "elsewhere" and not srv1. The
  // refusal therefore has to come from the client, which by then holds an open session.
  peer_->answer(RB_START_API, [](std::span<uint8_t> b) {
    bytes::store32le(b.data() + RB_OFF_HANDLE, 43);
    bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_SERVER, 64, "elsewhere");
    bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_USER_PWD, 16, RB_NOPW_FLG);
    bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_TARGET_PWD, 16, RB_NOPW_FLG);
    return uint16_t(0);
  });
  // Compared byte for byte, so neither the name nor the type may change when the choice is
  // refused.
  const std::string before = msg_test::read_file(record_path("BOB"));
  EXPECT_EQ(run_bob({"SVR", "srv1"}), 65535);
  EXPECT_EQ(msg_test::read_file(record_path("BOB")), before);
  EXPECT_EQ(of_code(RB_STOP_API).size(), 1u) << "the refused server's session is closed";
  EXPECT_EQ(shown().find("Connected"), std::string::npos) << shown();
}

// Checks both ends of the choice: the record that is kept, and the logon block that the peer
// received.
TEST_F(QlonSvrPeerTest, AChosenServerKeepsItsNameAsTypedAndTheTypeOfItsFlags) {
  write_record("BOB", "ws1", 2);
  EXPECT_EQ(run_bob({"SVR", "srv1"}), 0) << shown();
  const std::string rec = msg_test::read_file(record_path("BOB"));
  EXPECT_EQ(rec.substr(0, 5), std::string("srv1\0", 5));
  EXPECT_EQ(rec[64], 2) << "flags 0x40000";
  EXPECT_NE(shown().find("Connected to the server srv1"), std::string::npos) << shown();
  const auto on = of_code(RB_START_API);
  // Stops the test here if no block came, as on[0] is read next.
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(rb_blocks::text(on[0].sent, RB_ON_SERVER, 64), "srv1");
  EXPECT_EQ(rb_blocks::text(on[0].sent, RB_ON_USER, 16), "BOB");
  EXPECT_EQ(rb_blocks::u16(on[0].sent, RB_ON_CLIENT_KIND), 3);
  // Outside an interactive session the command closes the session it opened.
  EXPECT_EQ(of_code(RB_STOP_API).size(), 1u);
}

}  // namespace
