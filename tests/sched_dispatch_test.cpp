// The scheduler's own dispatch to agents, end to end: server A's request
// handler explodes an inventory for several targets, A's scheduler starts a
// connection-server task per target (at most MAX CONNECTIONS in one scan,
// the next scan 30 seconds later by A's fixed clock, which the test
// moves), and the simulated agent of installation C plays every target:
// it takes its work with 'RR' and reports it with 'PR'. A target that hangs
// up is RETRYING for DACA RETRY TIME and then served; a scheduler killed
// while a session runs calls the target again after its restart. A send
// is fetched on the server by its own agent (kvxcmps) and then stored by
// each simulated target, whose store reports complete it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "mora/co/qentry.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/sim_agent.h"

namespace {

using namespace rbas_test;
using sim_agent::Answer;
using sim_agent::Step;

class SchedDispatch : public TwoServers {
 protected:
  SchedDispatch() { a_extra_ = "MAX CONNECTIONS: 2\nDACA RETRY TIME: 60\n"; }
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    msg_test::write_file(c_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + c_.dir().string() + "/\nWORKSTATION NAME: TGTC\nTCP/IP PORT: " +
                                          std::to_string(port_) +
                                          "\nCONFIGURATION: CLIENT\nSERVER: SRVA TCP 127.0.0.1\n"));
    ASSERT_EQ(tool(c_, "printf 'tgt-pw1\\n' | " + env(c_) + road::bin() + "/kvxtgtpw"), 0);
    set_clock();
  }
  void set_clock() {
    std::filesystem::create_directories(a_.dir() / ".platform");
    msg_test::write_file(a_.dir() / ".platform" / "platform.ini", "[clock]\nnow = " + std::to_string(now_) + "\n");
  }
  void move_clock(int64_t seconds) {
    now_ += seconds;
    set_clock();
  }
  sim_agent::Target target(const std::string& name, std::vector<sim_agent::Call> calls) {
    sim_agent::Target t{name, free_port(), std::move(calls), ""};
    put_target(a_, name, CO_PROT_TCP, "127.0.0.1", t.port);
    return t;
  }
  static sim_agent::Call done() {
    sim_agent::Call c{Answer::report};
    c.wait_s = 30;
    return c;
  }
  // `how`: further options of kvxtsr submit.
  void submit(const std::string& targets, const std::string& how = "") {
    ASSERT_EQ(tool(a_, "printf 'rq-pw1\\n' | " + env(a_) + road::bin() + "/kvxtsr submit --released --make-user " + how +
                           " RQUSER " + targets),
              0)
        << msg_test::read_file(a_.dir() / "tool.out");
  }
  // Moves the clock a scan at a time (at most `scans`) until every target
  // of request `seq` is completed.
  bool scan_until_completed(const sim_agent::SimAgent& agent, const std::vector<std::string>& names, int scans,
                            uint32_t seq = 1) {
    for (int scan = 0; scan < scans && !completed(names, seq); ++scan) {
      const size_t calls = count(agent, "call");
      move_clock(31);
      road::wait_until([&] { return count(agent, "call") > calls && settled(agent); }, 15);
    }
    return completed(names, seq);
  }
  bool settled(const sim_agent::SimAgent& agent) const {
    return count(agent, "call") == count(agent, "OF") + count(agent, "hang-up");
  }
  size_t count(const sim_agent::SimAgent& agent, const std::string& step) const {
    const auto steps = agent.steps();
    return static_cast<size_t>(std::count_if(steps.begin(), steps.end(), [&](const Step& s) { return s.step == step; }));
  }
  // Whether A's request tree shows every target completed.
  bool completed(const std::vector<std::string>& targets, uint32_t seq = 1) {
    tool(a_, env(a_) + road::bin() + "/kvxtsr tree SRVA RQUSER " + std::to_string(seq));
    tree_ = msg_test::read_file(a_.dir() / "tool.out");
    return std::all_of(targets.begin(), targets.end(), [&](const std::string& t) {
      return road::has(tree_, "target " + t + ": status 513 Completed successfully");
    });
  }

  Server c_{"TGTC"};
  int64_t now_ = static_cast<int64_t>(::time(nullptr));
  std::string tree_;
};

TEST_F(SchedDispatch, AnInventoryReachesEveryTargetAtMostMaxConnectionsAScanAndAHangUpIsServedAfterItsRetry) {
  sim_agent::Call hang_up = done();
  hang_up.answer = Answer::hang_up;
  const std::vector<std::string> names = {"TGT1", "TGT2", "TGT3", "TGT4", "TGT5"};
  std::vector<sim_agent::Target> targets;
  for (const std::string& n : names) targets.push_back(target(n, {n == "TGT3" ? hang_up : done(), done()}));
  sim_agent::SimAgent agent(c_, "SRVA", targets);
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  submit("TGT1 TGT2 TGT3 TGT4 TGT5");
  // The schedule hands one target its work a pass; the first of them is
  // called at once, the others wait for the start timer.
  ASSERT_TRUE(road::wait_until([&] { return road::count(log(a_), "KVXSH073I") == 5; }, 60)) << log(a_);
  ASSERT_TRUE(agent.wait_for({"TGT1", "OF", 0})) << log(a_);
  EXPECT_EQ(count(agent, "call"), 1u);
  for (int scan = 0; scan < 8 && !completed(names); ++scan) {
    const size_t calls = count(agent, "call");
    move_clock(31);
    road::wait_until([&] { return count(agent, "call") > calls && settled(agent); }, 15);
    // With four targets waiting, one scan starts MAX CONNECTIONS tasks.
    if (scan == 0) {
      EXPECT_EQ(count(agent, "call") - calls, 2u);
    }
    EXPECT_LE(count(agent, "call") - calls, 2u);
  }
  EXPECT_TRUE(completed(names)) << tree_ << log(a_);
  for (const std::string& n : names) {
    const std::vector<Step> served = {{n, "call", 0}, {n, "ON", 0}, {n, "RR", 0}, {n, "PR", 0}, {n, "OF", 0}};
    std::vector<Step> met = agent.steps_of(n);
    if (n == "TGT3") {
      const std::vector<Step> first = {{n, "call", 0}, {n, "ON", 0}, {n, "RR", 0}, {n, "hang-up", 0}};
      ASSERT_GE(met.size(), first.size());
      EXPECT_EQ(std::vector<Step>(met.begin(), met.begin() + 4), first);
      met.erase(met.begin(), met.begin() + 4);
    }
    EXPECT_EQ(met, served) << n;
  }
}

TEST_F(SchedDispatch, ASchedulerKilledWhileASessionRunsCallsTheTargetAgainAfterItsRestart) {
  const std::vector<std::string> names = {"TGT1"};
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGT1", {{Answer::no_answer}, done()})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  submit("TGT1");
  ASSERT_TRUE(agent.wait_for({"TGT1", "call", 0})) << log(a_);
  sched_.kill();
  ASSERT_EQ(sched_.start(a_, "kvxschd"), 0);
  ASSERT_TRUE(agent.wait_for({"TGT1", "OF", 0})) << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return completed(names); }, 60)) << tree_;
}

TEST_F(SchedDispatch, ASendIsFetchedByTheServersOwnAgentAndStoredByEveryTargetWhoseReportsCompleteIt) {
  const std::vector<std::string> names = {"TGT1", "TGT2"};
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGT1", {done()}), target("TGT2", {done()})});
  const std::filesystem::path object = a_.dir() / "send.dat";
  msg_test::write_file(object, "the object that every target stores\n");
  start_a();
  if (HasFatalFailure()) return;
  Program own;
  ASSERT_EQ(own.start(a_, "kvxcmps"), 0);
  ASSERT_TRUE(agent.start());
  const road::Ran cat = qlon(a_, {"CAT", "SEND.TEST.OBJECT", object.string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << log(a_);
  submit("TGT1 TGT2", "--send SEND.TEST.OBJECT");
  EXPECT_TRUE(scan_until_completed(agent, names, 8)) << tree_ << log(a_);
  // Each target took one work, the store of the object, and reported it.
  for (const std::string& n : names) {
    EXPECT_EQ(agent.steps_of(n), (std::vector<Step>{{n, "call", 0}, {n, "ON", 0}, {n, "RR", 0}, {n, "PR", 0}, {n, "OF", 0}}))
        << n;
    EXPECT_TRUE(road::has(log(a_), "to store SEND.TEST.OBJECT at " + n)) << log(a_);
  }
}

}  // namespace
