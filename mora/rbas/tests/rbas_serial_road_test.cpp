// Server A's connection server on serial lines, with its scheduler running:
// its listen ports answer calls (an "A" task each, kept by the listener),
// its dial-out port calls agents, all through the modem stand-in. The
// client on B and the agent on C speak the same packets on their own
// lines (tests/support/serial_peer.h, sim_agent.h).
#include <gtest/gtest.h>

#include "mora/co/croca.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_line_env.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/serial_peer.h"
#include "tests/support/sim_agent.h"

namespace {

using namespace rbas_test;
using line_env::Modems;
using sim_agent::Step;

constexpr const char* kAgent = "TGTC";

class SerialRoad : public TwoServers {
 protected:
  SerialRoad() {
    a_extra_ = "PORT: L1\nINIT: ATQ0\nPORT: L2\nINIT: ATQ0\nPORT: D1\nINIT: ATQ0\nDIAL: ATDT\n";
  }
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    modems_ = std::make_unique<Modems>(a_.dir() / "modems",
                                       std::vector<std::string>{"L1:100", "L2:102", "D1:101", "C:200", "G:300"});
    ASSERT_EQ(modems_->devices().size(), 5u);
    line_env::map_ports(a_.dir(), modems_->devices({"L1", "L2", "D1"}));
    line_env::map_ports(b_.dir(), modems_->devices({"C"}));
    line_env::map_ports(c_.dir(), modems_->devices({"G"}));
    ASSERT_TRUE(sim_agent::make_agent_machine(c_, kAgent, "SRVA", port_, "tgt-pw1"));
  }

  // Both listen ports answer: their tasks run the dialogue up to auto-answer.
  void start_listening(size_t times = 1) {
    start_a();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(modems_->saw("L1", "< OK") && modems_->saw("L1", "> ATS0=1", times)) << log(a_);
    ASSERT_TRUE(modems_->saw("L2", "> ATS0=1", times)) << log(a_);
  }

  // The "S" task for `name` in a process of A's installation (not waited for).
  pid_t start_call(const std::string& name) {
    return servers::start_in(a_, [name](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>(name.c_str()), nullptr};
      require_ok(mrxrs(task, nullptr, 3, argv), "mrxrs");
      coi_term_task(task, 0);
    });
  }

  // A's port entry `i` is as expected (type, listen word).
  bool port_is(int i, uint16_t type, uint16_t listen) {
    return servers::ran_well_in(a_, [=](CO_CTX ctx) {
      const auto* p = static_cast<const CFG_PORT*>(co_croca(ctx, 23));
      require(p[i].type == type && p[i].listen == listen,
              "port " + std::to_string(i) + ": " + std::to_string(p[i].type) + "/" + std::to_string(p[i].listen));
    });
  }

  bool recorded(bool connected, const std::string& name) {
    return servers::ran_well_in(a_, [connected, name](CO_CTX ctx) {
      TRG_STAT st{};
      require_ok(db_get_trg_stat(ctx, name.c_str(), &st), "status");
      db_put_trg_stat(ctx, name.c_str(), &st);
      if (connected) require(st.active == 1 && st.timer > 500, "connected");
      else require(st.active == 0 && st.timer == 0, "not connected");
    });
  }

  // The line escapes, stops answering and hangs up, in that order, after
  // its `from`-th log line (waited for, at most 20 s).
  bool hung_up(const std::string& line, size_t from = 1) const {
    return road::wait_until([&] {
      const std::vector<std::string> log = modems_->log_of(line);
      if (log.size() < from) return false;
      const auto escape = std::find(log.begin() + from, log.end(), "> +++");
      const auto s0 = std::find(escape, log.end(), "> ATS0=0");
      return s0 != log.end() && std::find(s0, log.end(), "> ATH0") != log.end();
    }, 20);
  }

  Server c_{kAgent};
  std::unique_ptr<Modems> modems_;
};

TEST_F(SerialRoad, AClientDialsInDeletesATargetOverPacketsAndThePortListensAgain) {
  put_target(a_, "VICTIM");
  start_listening();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(port_is(0, 2, 3)) << "L1 is listened on";
  ASSERT_TRUE(servers::ran_well_in(b_, [](CO_CTX ctx) {
    ASYNC_DATA* line = nullptr;
    require_ok(serial_peer::dial(ctx, "C", "100", &line), "dial");
    uint32_t handle = 0;
    require_ok(serial_peer::start_session(ctx, line, RB_CLIENT_CLI, "SRVB", "SRVA", kCliUser, kCliPwd, "tgt-pw1",
                                          &handle),
               "session");
    rb_blocks::Bytes de = rb_blocks::block(RB_DELETE_ENTRY, 264, handle);
    co::bytes::store16le(de.data() + 32, 4);  // a target, by its name
    co::bytes::store16le(de.data() + 34, 1);
    rb_blocks::put_text(de, 36, 64, "VICTIM");
    require_ok(serial_peer::exchange(ctx, line, de), "delete");
    rb_blocks::Bytes of = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle);
    require_ok(serial_peer::exchange(ctx, line, of), "stop");
    af_close(ctx, line);
  })) << log(a_);
  EXPECT_FALSE(has_target(a_, "VICTIM"));
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX138I: A connection was made on the serial port L1.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client SRVB (CLI) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX006I: The CLI session with client SRVB has ended.")) << text;
  const std::vector<std::string> answered = modems_->log_of("L1");
  EXPECT_NE(std::find(answered.begin(), answered.end(), "< RING"), answered.end());
  EXPECT_NE(std::find(answered.begin(), answered.end(), "< CONNECT 9600"), answered.end());
  const auto connect = std::find(answered.begin(), answered.end(), "< CONNECT 9600");
  EXPECT_TRUE(hung_up("L1", static_cast<size_t>(connect - answered.begin()))) << ::testing::PrintToString(answered);
  // The listener starts the port's next task, which brings it to answer.
  EXPECT_TRUE(modems_->saw("L1", "> ATS0=1", 2)) << ::testing::PrintToString(modems_->log_of("L1"));
  EXPECT_TRUE(road::wait_until([&] { return port_is(0, 2, 3); }, 30));
}

TEST_F(SerialRoad, ACallingTaskDialsItsAgentOnAFreeDialOutPortAndGivesItBack) {
  put_target(a_, kAgent, CO_PROT_ASY, "300");
  put_target(a_, "NOBODY", CO_PROT_ASY, "999");
  sim_agent::Target t{kAgent, 0, {sim_agent::Call{}}, ""};
  t.serial_port = "G";
  sim_agent::SimAgent agent(c_, "SRVA", {t});
  start_listening();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(modems_->saw("G", "> ATS0=1"));
  ASSERT_TRUE(port_is(2, 1, 0)) << "D1 is free";
  const pid_t call = start_call(kAgent);
  ASSERT_TRUE(agent.wait_for({kAgent, "call", 0}));
  EXPECT_TRUE(port_is(2, 5, 0)) << "D1 is in use while the call is up";
  EXPECT_TRUE(servers::ended_well(call)) << log(a_);
  const std::vector<Step> met = {{kAgent, "call", 0}, {kAgent, "ON", 0}, {kAgent, "RR", RB_XPORT_FAIL}};
  EXPECT_TRUE(agent.wait_for(met.back()));
  EXPECT_EQ(agent.steps_of(kAgent), met) << log(c_);
  EXPECT_TRUE(port_is(2, 1, 0)) << "D1 is given back";
  EXPECT_TRUE(recorded(true, kAgent)) << log(a_);
  EXPECT_TRUE(hung_up("D1"));
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX138I: A connection was made on the serial port D1.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client TGTC (DACA) has started.")) << text;

  // A number nobody answers: the port comes back and the target counts as
  // not connected.
  EXPECT_TRUE(servers::ended_well(start_call("NOBODY")));
  EXPECT_TRUE(port_is(2, 1, 0));
  EXPECT_TRUE(recorded(false, "NOBODY"));
  EXPECT_TRUE(road::has(log(a_), "KVXRX100W: The connection to target NOBODY could not be made: nothing answers at its address")) << log(a_);
}

TEST_F(SerialRoad, TheStopEndsATaskWaitingForACallAndOneInASessionAndGivesThePortsBack) {
  start_listening();
  if (HasFatalFailure()) return;
  // A client on L1 that opens its session and then sends nothing: the
  // server's task waits for its next block in packets.
  const fs::path started = b_.dir() / "session.started";
  const pid_t client = servers::start_in(b_, [started](CO_CTX ctx) {
    ASYNC_DATA* line = nullptr;
    require_ok(serial_peer::dial(ctx, "C", "100", &line), "dial");
    uint32_t handle = 0;
    require_ok(serial_peer::start_session(ctx, line, RB_CLIENT_CLI, "SRVB", "SRVA", kCliUser, kCliPwd, "tgt-pw1",
                                          &handle),
               "session");
    msg_test::write_file(started, "");
    uint8_t header[RB_COMMON_LEN];
    // Until the line drops: the server's port closes on the stop.
    require(af_receive_data(ctx, line, header, sizeof header, 60) == ASY_RC_LINE, "the line dropped");
    af_close(ctx, line);
  });
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(started); }, 60)) << log(a_);
  shut_down(a_);
  EXPECT_GE(sched_.wait(60), 0) << "the scheduler ended" << log(a_);
  EXPECT_TRUE(servers::ended_well(client)) << "the client saw its line drop" << log(a_);
  // Both ports were closed, the one with the call up at once.
  for (const char* port : {"L1", "L2"}) EXPECT_TRUE(modems_->saw(port, "> closed")) << port;
  const std::vector<std::string> l1 = modems_->log_of("L1");
  EXPECT_EQ(std::find(std::find(l1.begin(), l1.end(), "< CONNECT 9600"), l1.end(), "> +++"), l1.end())
      << "no hang-up dialogue on a stop: " << ::testing::PrintToString(l1);
  EXPECT_FALSE(road::has(log(a_), "KVXRX143E")) << log(a_);
}

}  // namespace
