// The receiver over CPI-C as a program beside a router of the test's own
// process (CONNA over TCP/IP, CONNB over CPI-C): the start's refusals with
// the counts each leaves, and a partner's conversation that the attach
// side started it for, refused while the chain stops. Its road between two
// servers is tests/appc_dist_road_test.cpp.
#include "mora/co/start/start.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"
#include "platform/cpic/cpic_wire.h"
#include "tests/support/sna_peer.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"TC_RCVE", "kvxtr"}, {"", nullptr}};

namespace {

using tr_test::Counts;
using tr_test::kAppc;
using tr_test::kTcp;

class KvxtrRun : public tr_test::TrTest {
 protected:
  // CONNB's symbolic destination is in the side information when the
  // router starts (else it leaves the connection out), and this
  // installation's LU and the partner's are known to the attach side.
  void SetUp() override {
    std::filesystem::create_directories(inst_.dir() / ".platform");
    write_cpic(std::ios::trunc);
    TrTest::SetUp();
    write_cpic(std::ios::app);
  }
  void write_cpic(std::ios::openmode mode) {
    std::ofstream(inst_.dir() / ".platform" / "platform.ini", std::ios::out | mode)
        << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << own_lu_ << "\nNETB.LUB = 127.0.0.1:"
        << partner_.port() << "\n[cpic.side]\nDESTB = NETB.LUB MODEX SNAD008\n[cpic.tp]\nSNAD008 = kvxtr\n";
  }
  int receiver(const std::vector<std::string>& args) { return tu_test::run_program(inst_.dir(), "kvxtr", args); }
  std::string log() const { return inst_.log(); }

  sna_peer::Peer partner_;
  const test_ports::ReservedPort own_lu_reserved_;  // held until the receiving side binds it
  const uint16_t own_lu_ = own_lu_reserved_.port();
};

TEST_F(KvxtrRun, StartRefusalsGiveBackWhatTheRouterCounted) {
  const struct Row {
    const char* what;
    std::vector<std::string> args;
    uint16_t conn;  // the router counted it (start mode 1), or TU_NONE16
    std::function<void(MRXNGCTL*)> set;
    const char* message;
  } rows[] = {
      {"the listener's form", {"ACCEPT", "5", "6"}, TU_NONE16, {}, "KVXTC268E"},
      {"an index and a word too many", {"AZ09", "00001", "1"}, TU_NONE16, {}, "KVXTC268E"},
      {"an index that is no number", {"AZ09", "1x"}, TU_NONE16, {}, "KVXTC072E:"},
      {"a TCP/IP connection", {"AZ09", "00000"}, kTcp, {}, "KVXTC187E"},
      {"the chain not started", {"AZ09", "00001"}, kAppc, [](MRXNGCTL* c) { c->seg_valid = 0; }, "KVXTC186E"},
      {"a stop under way", {"UN78", "00001"}, kAppc, [](MRXNGCTL* c) { c->tc_exit_type = 2; }, "KVXTC074W"},
  };
  for (const Row& r : rows) {
    ctl()->seg_valid = 1;
    ctl()->tc_exit_type = 0;
    if (r.set) r.set(ctl());
    const Counts before = counts(), before_appc = counts(kAppc);
    if (r.conn != TU_NONE16) router_starts(r.conn);
    const size_t seen = tu_test::count_in(log(), r.message);
    EXPECT_EQ(receiver(r.args), TR_RC_START_FAILED) << r.what;
    EXPECT_EQ(tu_test::count_in(log(), r.message), seen + 1) << r.what << log();
    EXPECT_EQ(counts(), before) << r.what;
    EXPECT_EQ(counts(kAppc), before_appc) << r.what;
    EXPECT_EQ(ctl()->shutdown, 0) << r.what;
  }
  ctl()->tc_exit_type = 0;
}

// Started by the attach side while the chain stops, the receiver takes the
// partner's conversation only to end it abnormally, and counts nothing.
TEST_F(KvxtrRun, APartnersConversationWhileTheChainStopsIsEndedAbnormally) {
  tu_test::Role attach("", {}, inst_.dir().string(), "kvxattach");
  ctl()->tc_exit_type = 2;
  const Counts before = counts(kAppc);
  ASSERT_EQ(partner_.allocate(own_lu_, {"NETB.LUB", "MODEX", "SNAD008"}), 0);
  const plat::cpic::Frame end = partner_.next(30000);
  EXPECT_EQ(end.type, plat::cpic::kFrameEnd) << log();
  EXPECT_EQ(plat::cpic::frame_code(end), 17) << "an abnormal end";
  ASSERT_TRUE(tr_test::eventually([&] { return tu_test::count_in(log(), "KVXTC269W") == 1; })) << log();
  EXPECT_EQ(counts(kAppc), before);
  EXPECT_EQ(ctl()->total_rcv_tasks, before.total);
  ctl()->tc_exit_type = 0;
}

}  // namespace
