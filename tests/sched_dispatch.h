// The fixture of the tests that run the scheduler's dispatch to agents end
// to end: server A (request handler, scheduler and its connection server as
// real processes) and the agent installation C, whose simulated agent plays
// A's targets; A's clock is fixed and the test moves it a scan at a time.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/sw/sw.h"
#include "platform/winini.h"
#include "tests/support/ports.h"
#include "tests/support/short_passes.h"
#include "tests/support/sim_agent.h"
#include "tests/support/test_clock.h"

namespace sched_dispatch {

using namespace rbas_test;
using sim_agent::Answer;
using sim_agent::Step;

class SchedDispatch : public TwoServers {
 protected:
  SchedDispatch() { a_extra_ = "MAX CONNECTIONS: 2\nDACA RETRY TIME: 60\n"; }
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim_agent::make_agent_machine(c_, "TGTC", "SRVA", port_, "tgt-pw1", c_extra_));
    set_clock();
  }
  // A's fixed clock and its scheduler's pass: the short one of the tests
  // (tests/support/short_passes.h) unless the test keeps another.
  void set_clock() {
    ASSERT_EQ(kvx_test::set_clock(a_.dir(), now_), 0);
    const std::string ini = kvx_test::platform_ini(a_.dir()).string();
    ASSERT_EQ(plat::profile_set(ini, "scheduler", "pass ms", std::to_string(pass_ms_)), 0);
  }
  int pass_ms_ = test_passes::kTestPassMs;
  void move_clock(int64_t seconds) {
    now_ += seconds;
    set_clock();
  }
  // The target's port is kept from every other pick until the simulated
  // agent listens there: a port only free at the moment of asking was taken
  // in between by another test's server when many ran at once.
  sim_agent::Target target(const std::string& name, std::vector<sim_agent::Call> calls) {
    sim_agent::Target t{name, target_ports_.emplace_back().port(), std::move(calls), ""};
    put_target(a_, name, CO_PROT_TCP, "127.0.0.1", t.port);
    return t;
  }
  static sim_agent::Call done() {
    sim_agent::Call c{Answer::report};
    c.wait_s = 30;
    return c;
  }
  // Catalog entries of software named `names` on A (no stored file).
  void catalog(const std::vector<std::string>& names) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      for (const std::string& n : names) {
        cat_entry e{};
        require_ok(co_dot_to_glob(ctx, &e.glob, n.c_str()), n);
        e.subtree = co_find_subtree(ctx, &e.glob);
        e.obj_type = CLASS_SOFTWARE;
        const dc_glob* key = &e.glob;
        const uint16_t rc = db_put(ctx, DB_CAT, 0, &key, &e, sizeof e);
        require(rc == 0 || rc == DBE_REPLACED, "catalog " + n);
      }
    }));
  }
  // `how`: further options of kvxtsr submit.
  void submit(const std::string& targets, const std::string& how = "") {
    ASSERT_EQ(tool(a_, "printf '" + std::string(kCliPwd) + "\\n' | " + env(a_) + road::bin() + "/kvxtsr submit --released " +
                           how + " " + kCliUser + " " + targets),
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
  // Every call has ended at the agent and at the scheduler: a connection
  // task gives its place back only after the session's end that the agent
  // sees first, and a scan that came in between would call fewer targets.
  // A call ends with its 'OF', its hang-up, or the first exchange that
  // failed (a lost link ends the session there).
  bool settled(const sim_agent::SimAgent& agent) const {
    const auto steps = agent.steps();
    const auto ends = std::count_if(steps.begin(), steps.end(), [](const Step& s) {
      return s.step == "OF" || s.step == "hang-up" || s.step == "closed" || (s.rc != 0 && s.step != "call");
    });
    const auto calls = std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.step == "call"; });
    return calls == ends && servers::ran_well_in(a_, [](CO_CTX c) {
             const DACA_CNTL* dc = sw_daca_cntl(c);
             require(dc != nullptr && dc->daca_tasks == 0, "no connection task");
           });
  }
  size_t count(const sim_agent::SimAgent& agent, const std::string& step) const {
    const auto steps = agent.steps();
    return static_cast<size_t>(std::count_if(steps.begin(), steps.end(), [&](const Step& s) { return s.step == step; }));
  }
  // A's request tree as kvxtsr prints it (kept in tree_).
  const std::string& tree(uint32_t seq = 1) {
    tool(a_, env(a_) + road::bin() + "/kvxtsr tree SRVA " + kCliUser + " " + std::to_string(seq));
    tree_ = msg_test::read_file(a_.dir() / "tool.out");
    return tree_;
  }
  // Whether A's request tree shows every target completed.
  bool completed(const std::vector<std::string>& targets, uint32_t seq = 1) {
    tree(seq);
    return std::all_of(targets.begin(), targets.end(), [&](const std::string& t) {
      return road::has(tree_, "target " + t + ": status 513 Completed successfully");
    });
  }

  std::string c_extra_;  // further lines of C's qlon.cfg
  Server c_{"TGTC"};
  int64_t now_ = static_cast<int64_t>(::time(nullptr));
  std::deque<test_ports::ReservedPort> target_ports_;  // their places stay as it grows
  std::string tree_;
};

}  // namespace sched_dispatch
