// The real receiver program beside a router of the test's own process
// (tests/tr_testenv.h): the start's refusals with the counts each leaves.
// The task tables of the test program are here.
#include "mora/co/start/start.h"
#include "mora/co/tests/msg_testenv.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"

// The router's modules that these tests call come with the program-start
// skeleton.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"TCP_RCVE", "kvxtcpr"}, {"", nullptr}};

namespace {

using tr_test::Counts;
using tr_test::kAppc;
using tr_test::kTcp;

class TrRun : public tr_test::TrTest {
 protected:
  std::string log() const { return inst_.log(); }
};

TEST_F(TrRun, StartRefusalsGiveBackWhatTheRouterCounted) {
  const struct Row {
    const char* what;
    std::vector<std::string> args;
    uint16_t conn;  // the router counted it (start mode 1), or TU_NONE16
    std::function<void(MRXNGCTL*)> set;
    const char* message;
  } rows[] = {
      {"no arguments", {}, TU_NONE16, {}, "KVXTC268E"},
      {"an index and a word too many", {"AZ09", "00000", "1"}, TU_NONE16, {}, "KVXTC268E"},
      {"ACCEPT with one socket", {"ACCEPT", "5"}, TU_NONE16, {}, "KVXTC268E"},
      {"another first word", {"AZ10", "00000"}, TU_NONE16, {}, "KVXTC268E"},
      {"an index past the table", {"AZ09", "00800"}, TU_NONE16, {}, "KVXTC072E:"},
      {"an index that is no number", {"UN78", "0x"}, TU_NONE16, {}, "KVXTC072E:"},
      // Steps that once left the router's counts raised: the chain not
      // started, a connection the router does not have or that is not over
      // TCP/IP.
      {"the chain not started", {"AZ09", "00000"}, kTcp, [](MRXNGCTL* c) { c->seg_valid = 0; }, "KVXTC186E"},
      {"an index past the connections", {"AZ09", "00005"}, 5, {}, "KVXTC187E"},
      {"a CPI-C connection", {"AZ09", "00001"}, kAppc, {}, "KVXTC187E"},
      {"no token slot", {"UN78", "00000"}, kTcp,
       [](MRXNGCTL* c) {
         for (TU_TOKEN_SLOT& s : c->slots) s.in_use = 1;
       },
       "KVXTC189E"},
      {"a quiesce under way", {"AZ09", "00000"}, kTcp, [](MRXNGCTL* c) { c->tc_exit_type = 1; }, "KVXTC074W"},
      {"a stop under way", {"AZ09", "00000"}, kTcp, [](MRXNGCTL* c) { c->tc_exit_type = 2; }, "KVXTC074W"},
      {"100 tasks with this one", {"AZ09", "00000"}, kTcp, [](MRXNGCTL* c) { c->total_send_tasks = 99; },
       "KVXTC272W"},
  };
  for (const Row& r : rows) {
    ctl()->seg_valid = 1;
    ctl()->tc_exit_type = 0;
    ctl()->total_send_tasks = 0;
    for (TU_TOKEN_SLOT& s : ctl()->slots) s.in_use = 0;
    if (r.set) r.set(ctl());
    const Counts before = counts(), before_appc = counts(kAppc);
    if (r.conn != TU_NONE16) router_starts(r.conn);
    const size_t seen = tu_test::count_in(log(), r.message);
    EXPECT_EQ(receiver(r.args), TR_RC_START_FAILED) << r.what;
    EXPECT_EQ(tu_test::count_in(log(), r.message), seen + 1) << r.what;
    EXPECT_EQ(counts(), before) << r.what;
    EXPECT_EQ(counts(kAppc), before_appc) << r.what;
    EXPECT_EQ(ctl()->shutdown, 0) << r.what;
  }
}

TEST_F(TrRun, TheShutdownFlagEndsTheStartAtOnce) {
  ctl()->shutdown = 1;
  router_starts(kTcp);
  EXPECT_EQ(receiver({"AZ09", "00000"}), CO_EXIT_FATAL);
  EXPECT_EQ(tu_test::count_in(log(), "KVXTC073W"), 1u);
  ctl()->shutdown = 0;
}

TEST(TrStart, WithoutTheTransmissionChainTheReceiverEndsWithFifty) {
  tu_test::ServerInstall inst;
  EXPECT_EQ(tu_test::run_program(inst.dir(), "kvxtcpr", {"AZ09", "00000"}), TR_RC_START_FAILED);
  EXPECT_EQ(tu_test::count_in(inst.log(), "KVXTC186E"), 1u);
}

}  // namespace
