// A calling task ("S") of server A reaches its targets, played by the
// simulated agent (tests/support/sim_agent.h) in installation C: it takes
// each call on the target's own port and opens the session through kvxrb's
// remote road on the connection the call came on, as the change-management
// process of a machine does. The scheduler of A runs; each task itself
// runs in a process of A's installation, so that its end can be waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/rh/rh_request.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/sim_agent.h"
#include "tests/support/tls_identity.h"

namespace {

using namespace rbas_test;
using sim_agent::Answer;
using sim_agent::Step;

constexpr const char* kTarget = "TGTC";

sim_agent::Call answer(Answer a) {
  sim_agent::Call c;
  c.answer = a;
  return c;
}
sim_agent::Call other_name(const std::string& name) {
  sim_agent::Call c = answer(Answer::other_name);
  c.name = name;
  return c;
}

class CallingTask : public TwoServers {
 protected:
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    // C: an agent machine whose server is A.
    ASSERT_TRUE(sim_agent::make_agent_machine(c_, kTarget, "SRVA", port_, "tgt-pw1"));
  }

  // A port of the test's own, kept from every other pick until the
  // simulated agent listens there (or for good: nobody listens there): a
  // port only free when it was picked was taken in between by another
  // test's server when many ran at once.
  uint16_t held_port() { return ports_.emplace_back().port(); }

  // A target of A at a port of its own, played by the simulated agent.
  sim_agent::Target target(const std::string& name, std::vector<sim_agent::Call> calls = {{}}) {
    sim_agent::Target t{name, held_port(), std::move(calls), ""};
    put_target(a_, name, CO_PROT_TCP, "127.0.0.1", t.port);
    return t;
  }

  // Starts the "S" task for `name` in a process of A's installation.
  pid_t start_call(const std::string& name) {
    return servers::start_in(a_, [name](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>(name.c_str()), nullptr};
      require_ok(mrxrs(task, nullptr, 3, argv), "mrxrs");
      coi_term_task(task, 0);
    });
  }
  // The same, waited for: whether it went through.
  bool call_target(const std::string& name = kTarget) { return servers::ended_well(start_call(name)); }

  // Whether A records the target as connected (reachable for most of 600
  // seconds) or as not connected (0 seconds).
  bool recorded(bool connected, const std::string& name = kTarget) {
    return servers::ran_well_in(a_, [connected, name](CO_CTX ctx) {
      TRG_STAT st{};
      require_ok(db_get_trg_stat(ctx, name.c_str(), &st), "status");
      db_put_trg_stat(ctx, name.c_str(), &st);  // the read holds the table until the write
      if (connected) require(st.active == 1 && st.timer > 500, "connected");
      else require(st.active == 0 && st.timer == 0, "not connected");
    });
  }

  Server c_{"TGTC"};
  std::deque<test_ports::ReservedPort> ports_;  // their places stay as it grows
};

TEST_F(CallingTask, AnAgentWithoutWorkGetsOneIssueAcceptAndItsTargetCountsAsConnected) {
  sim_agent::SimAgent agent(c_, "SRVA", {target(kTarget)});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(call_target()) << log(a_);
  // The 'IA' that answers the 'RR' ends the session: the road sees the link
  // given up.
  const std::vector<Step> met = {{kTarget, "call", 0}, {kTarget, "ON", 0}, {kTarget, "RR", RB_XPORT_FAIL}};
  EXPECT_TRUE(agent.wait_for(met.back()));
  EXPECT_EQ(agent.steps_of(kTarget), met) << log(c_);
  EXPECT_TRUE(recorded(true)) << log(a_);
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client TGTC (DACA) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX006I: The DACA session with client TGTC has ended.")) << text;
  EXPECT_TRUE(road::warnings_and_errors(text).empty()) << text;
}

TEST_F(CallingTask, AnAgentNamingAnotherTargetGetsNoAnswerAndTheTargetCountsAsNotConnected) {
  put_target(a_, "TGTX");
  sim_agent::SimAgent agent(c_, "SRVA", {target(kTarget, {other_name("TGTX")})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(call_target()) << log(a_);
  ASSERT_TRUE(agent.wait_for({kTarget, "ON", RB_XPORT_FAIL})) << "the 'ON' was never answered\n" << log(c_);
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client TGTX (DACA) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRB008E: Target TGTX is not defined to this server.")) << text;
  EXPECT_TRUE(recorded(false)) << text;
}

// A server that A calls answers as that server's agent. Under TLS its 'ON'
// is taken only with that server's own certificate, trusted at A for a
// server: one that A trusts for an agent machine, or another server's,
// proves only that its holder belongs, and the 'ON' is refused.
TEST_F(CallingTask, ACalledServersAgentIsTakenOnlyWithThatServersCertificateTrustedForAServer) {
  struct Case {
    const char* what;
    const char* server;  // the server target that A calls
    const char* name;    // the common name of the certificate its agent shows
    const char* label;   // its label in A's trusted.pem
    uint16_t rc;         // of the 'ON'
  };
  const Case cases[] = {
      {"an agent machine's certificate of the server's name", "SRVC", "SRVC", "role: agent machine", RB_RC_NOT_AUTH},
      {"another server's certificate", "SRVE", "SRVD", "role: server", RB_RC_NOT_AUTH},
      {"the server's own, trusted for a server", "SRVF", "SRVF", "role: server", 0},
  };
  // The scheduler knows the targets it starts with.
  std::vector<sim_agent::Target> servers;
  for (const Case& c : cases) {
    servers.push_back({c.server, held_port(), {{}}, ""});
    put_target(a_, c.server, CO_PROT_TCP, "127.0.0.1", servers.back().port, DB_SERVER | DB_TARGET_LOCAL);
  }
  start_a();
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    tls_identity::make_own(c_.dir(), c.name, a_.dir());
    if (HasFatalFailure()) return;
    tls_identity::trust_only(a_.dir(), tls_identity::entry(c_.dir(), c.label));
    const size_t from = log(a_).size();
    sim_agent::SimAgent agent(c_, "SRVA", {servers[i]});
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(call_target(c.server)) << log(a_);
    EXPECT_TRUE(agent.wait_for({c.server, "ON", c.rc})) << log(c_) << log(a_).substr(from);
    EXPECT_EQ(road::has(log(a_).substr(from), std::string("KVXCO453E: The peer ") + c.server +
                                                  " is refused as a server named " + c.server),
              c.rc != 0)
        << log(a_).substr(from);
  }
}

// A called target whose agent never opens its session is given up after
// the logon seconds, and the log says so with the target's name.
TEST_F(CallingTask, ACallThatOpensNoSessionIsEndedWithItsReason) {
  fs::create_directories(a_.dir() / ".platform");
  msg_test::write_file(a_.dir() / ".platform/platform.ini", "[connections]\nlogon seconds = 1\n");
  sim_agent::SimAgent agent(c_, "SRVA", {target(kTarget, {answer(Answer::no_answer)})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  call_target();
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX162W: The target TGTC opened no session within 1 seconds of its call")) << text;
  EXPECT_TRUE(recorded(false)) << text;
}

// A target as ADDTG makes it without -TP: TCP/IP with no host name, its
// network id set all the same. It is called at its own name as the host
// name (here "LOCALHOST", which the host's resolver knows), not left with
// no address and never called.
TEST_F(CallingTask, ATargetWithoutAnAddressIsCalledAtItsNameAsItsHostName) {
  const std::string name = "LOCALHOST";
  sim_agent::Target t{name, held_port(), {{}}, ""};
  put_target(a_, name, CO_PROT_TCP, "", t.port);
  sim_agent::SimAgent agent(c_, "SRVA", {t});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(call_target(name)) << log(a_);
  EXPECT_TRUE(agent.wait_for({name, "ON", 0})) << log(a_);
  EXPECT_FALSE(road::has(log(a_), "KVXRX100W")) << log(a_);
}

// One process plays every target as its script says: two take work and
// report it (done, and failed with its sense), one hangs up holding its
// work, one names another target. A's request handler gives the work: an
// inventory for three of them, submitted and released on A.
TEST_F(CallingTask, TheSimulatedAgentPlaysEachTargetAsItsScriptSays) {
  sim_agent::Call done = answer(Answer::report);
  done.wait_s = 30;
  done.report_type = Q_RET_INV_RPT;
  sim_agent::Call failed = done;
  failed.answer = Answer::fail;
  failed.sense = 0x08010001;
  sim_agent::Call hang_up = done;
  hang_up.answer = Answer::hang_up;
  put_target(a_, "TGTX");
  // A later call meets the same script with a short wait: the work is
  // gone with the first, and its 'RR' would only wait out its time.
  const auto then_short = [](sim_agent::Call first) {
    sim_agent::Call later = first;
    later.wait_s = 1;
    return std::vector<sim_agent::Call>{first, later};
  };
  sim_agent::SimAgent agent(c_, "SRVA",
                            {target("TGTC", then_short(done)), target("TGTD", then_short(failed)),
                             target("TGTE", then_short(hang_up)), target("TGTF", {other_name("TGTX")})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  ASSERT_EQ(tool(a_, "printf '" + std::string(kCliPwd) + "\\n' | " + env(a_) + road::bin() + "/kvxtsr submit --released " + kCliUser +
                     " TGTC TGTD TGTE"), 0)
      << msg_test::read_file(a_.dir() / "tool.out");
  for (const char* name : {"TGTC", "TGTD", "TGTE", "TGTF"}) EXPECT_TRUE(call_target(name)) << name << log(a_);

  struct Case {
    const char* target;
    std::vector<Step> met;
  };
  const Case cases[] = {
      {"TGTC", {{"TGTC", "call", 0}, {"TGTC", "ON", 0}, {"TGTC", "RR", 0}, {"TGTC", "PR", 0}, {"TGTC", "OF", 0}}},
      {"TGTD", {{"TGTD", "call", 0}, {"TGTD", "ON", 0}, {"TGTD", "RR", 0}, {"TGTD", "PR", 0}, {"TGTD", "OF", 0}}},
      {"TGTE", {{"TGTE", "call", 0}, {"TGTE", "ON", 0}, {"TGTE", "RR", 0}, {"TGTE", "hang-up", 0}}},
      {"TGTF", {{"TGTF", "call", 0}, {"TGTF", "ON", RB_XPORT_FAIL}}},
  };
  // The scheduler calls a target with work of its own accord too: the
  // script speaks of each target's first call.
  for (const Case& c : cases) {
    EXPECT_TRUE(agent.wait_for(c.met.back())) << c.target << "\n" << log(c_);
    std::vector<Step> first = agent.steps_of(c.target);
    first.resize(std::min(first.size(), c.met.size()));
    EXPECT_EQ(first, c.met) << c.target;
  }
  EXPECT_TRUE(recorded(true, "TGTC") && recorded(true, "TGTD")) << log(a_);
  EXPECT_TRUE(recorded(false, "TGTF")) << log(a_);
  // The reports reach A's request handler: done, failed; the work that the
  // hang-up took stays scheduled.
  const char* const ends[] = {"target TGTC: status 513 Completed successfully",
                              "target TGTD: status 1025 Completed with errors", "target TGTE: status 66 Scheduled"};
  std::string tree;
  EXPECT_TRUE(road::wait_until([&] {
    tool(a_, env(a_) + road::bin() + "/kvxtsr tree SRVA " + kCliUser + " 1");
    tree = msg_test::read_file(a_.dir() / "tool.out");
    return std::all_of(std::begin(ends), std::end(ends), [&](const char* end) { return road::has(tree, end); });
  }, 30)) << tree;
  EXPECT_TRUE(road::has(log(a_), "KVXRQ080I: The inventory request report was received with error code 0801:0001."));
}

// Many targets called at once, all played by one agent process: each
// session opens on its own call side by side with the others, so that
// none waits behind the rest past the logon seconds of the calling task
// (short here, as a burst of 2,000 calls makes the wait of the last ones).
class ManyCalls : public CallingTask {
 protected:
  ManyCalls() { a_extra_ = "MAX CONNECTIONS: 100\n"; }
};

TEST_F(ManyCalls, ManyTargetsCalledAtOnceAllOpenTheirSessionsInTime) {
  constexpr int kTargets = 60;
  fs::create_directories(a_.dir() / ".platform");
  msg_test::write_file(a_.dir() / ".platform/platform.ini", "[connections]\nlogon seconds = 1\n");
  std::vector<sim_agent::Target> targets;
  for (int i = 0; i < kTargets; ++i) targets.push_back(target("TGT" + std::to_string(100 + i)));
  sim_agent::SimAgent agent(c_, "SRVA", targets);
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  std::vector<pid_t> calls;
  for (const sim_agent::Target& t : targets) calls.push_back(start_call(t.name));
  for (pid_t pid : calls) EXPECT_TRUE(servers::ended_well(pid)) << log(a_);
  for (const sim_agent::Target& t : targets) {
    EXPECT_TRUE(agent.wait_for({t.name, "ON", 0}, 10)) << t.name << "\n" << log(c_);
    for (const Step& step : agent.steps_of(t.name))
      EXPECT_FALSE(step.step == "ON" && step.rc != 0) << t.name << " 'ON' " << step.rc;
  }
}

// The stop of A's installation (signal 2) while its connection server has
// sessions in every state: an agent's 'RR' waiting for work (busy), a call
// whose agent never opens its session (calling), and a command line's
// session between two blocks (idle). Every task ends, each calling task
// having given its target back, and the scheduler ends.
TEST_F(CallingTask, TheStopEndsIdleBusyAndCallingSessionsAndReleasesTheirTargets) {
  sim_agent::Call busy = answer(Answer::report);
  busy.wait_s = 600;
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGTB", {busy}), target("TGTN", {answer(Answer::no_answer)})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  std::vector<pid_t> tasks;
  for (const std::string name : {"TGTB", "TGTN"})
    tasks.push_back(servers::start_in(a_, [name](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>(name.c_str()), nullptr};
      require_ok(mrxrs(task, nullptr, 3, argv), "mrxrs");
      // Given back, unless the scheduler whose work area held it has ended
      // first (the stop reaches both at once): then nothing holds it.
      SW_HANDLE sw{};
      const bool area_gone = rbas_tws(task)->target_reserved == 1 && sw_open(task, &sw) != 0;
      require(rbas_tws(task)->target_reserved == 0 || area_gone, name + " given back");
      coi_term_task(task, 0);
    }));
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t idle = servers::start_in(b_, [&](CO_CTX ctx) {
    rb_blocks::On on("SRVB", kCliUser, RB_CLIENT_CLI, 2, 0);
    on.server = "SRVA";
    rb_blocks::Bytes b = rb_blocks::on_block(on);
    require_ok(rb_api(ctx, b.data()), "'ON'");
    char c;
    require(::read(go[0], &c, 1) == 1, "the stop");
    rb_blocks::Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, rb_blocks::u32(b, RB_OFF_HANDLE), 0);
    require(rb_api(ctx, dt.data()) == RB_XPORT_FAIL, "the session ended by the stop");
  });
  ASSERT_TRUE(road::wait_until([&] {
    const std::string text = log(a_);
    return road::has(text, "client TGTB (DACA) has started") && road::has(text, "client SRVB (CLI) has started");
  }, 60)) << log(a_);
  ASSERT_TRUE(agent.wait_for({"TGTN", "call", 0}));

  shut_down(a_);
  EXPECT_EQ(sched_.wait(60), 0) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXSH002I")) << log(a_);
  for (pid_t task : tasks) EXPECT_TRUE(servers::ended_well(task)) << log(a_);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_TRUE(servers::ended_well(idle)) << log(a_);
  EXPECT_TRUE(agent.wait_for({"TGTN", "closed", 0})) << "the unanswered call is hung up";
  const std::vector<Step> busy_met = agent.steps_of("TGTB");
  ASSERT_EQ(busy_met.size(), 3u);
  EXPECT_NE(busy_met[2].rc, 0) << "the waiting 'RR' ends without work";
  ::close(go[0]);
  ::close(go[1]);
}

}  // namespace

namespace {

using namespace rbas_test;

// The reservation of a target in the scheduler's work area, by the tasks of
// a process of A's installation while A's scheduler runs.
class Reservation : public CallingTask {
 protected:
  void SetUp() override {
    CallingTask::SetUp();
    if (!HasFatalFailure()) put_target(a_, kTarget, CO_PROT_TCP, "127.0.0.1", held_port());
  }
};

TEST_F(Reservation, CodesByTheSchedulersAnswer) {
  start_a();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX) {
    CO_CTX first = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    CO_CTX second = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    struct Case {
      const char* name;
      CO_CTX task;
      const char* target;
      uint16_t rc;
    };
    const Case cases[] = {
        {"a target the scheduler does not know", first, "NOSUCH", RBAS_RC_NO_TARGET},
        {"a known target", first, kTarget, 0},
        {"the same task again: held already", first, kTarget, 0},
        {"another task while it is held", second, kTarget, RBAS_RC_IN_USE},
    };
    for (const Case& c : cases) {
      const uint16_t rc = reserve_target(c.task, c.target, CO_PROT_TCP, 1);
      require(rc == c.rc, std::string(c.name) + ": " + std::to_string(rc));
    }
    // Given back, the target can be reserved by the other task.
    unreserve_target(first, 0, CO_PROT_TCP, 1);
    require_ok(reserve_target(second, kTarget, CO_PROT_TCP, 1), "after the release");
    unreserve_target(second, 0, CO_PROT_TCP, 1);
    coi_term_task(second, 0);
    coi_term_task(first, 0);
  })) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX102W: Target TGTC is already in use")) << log(a_);
}

TEST_F(Reservation, WithoutASchedulerTheWorkAreaIsNotUsable) {
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX) {
    CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    require(reserve_target(task, kTarget, CO_PROT_TCP, 1) == RBAS_RC_SW_AREA, "0x3140");
    coi_term_task(task, 0);
  })) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX101E")) << log(a_);
}

}  // namespace
