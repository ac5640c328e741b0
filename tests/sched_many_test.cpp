// The dispatch to 2,000 targets under kills: server A's request handler
// and scheduler as real processes, one simulated agent process playing
// 1,998 targets (each at a loopback port of its own, taking its work with
// 'RR' and reporting it with 'PR'), MAX CONNECTIONS 200 and MAX LOCAL
// TARGETS 2,000 (A's own target and the fixture's SRVB are the other
// two). Inventories for all of them are released at once; A's fixed clock
// moves a scan at a time, and while the scans' sessions run the scheduler
// or the request handler is killed at a random moment and started again.
// At the end every target's work is completed in its request's tree and
// was taken as done from its agent once: a report the server acknowledged
// twice is a work done twice, a target whose request never completed was
// skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_scale.h"
#include "tests/sched_dispatch.h"
#include "tests/support/kill_loop.h"

namespace {

using namespace rbas_test;
using sched_dispatch::SchedDispatch;
using sim_agent::Step;

constexpr unsigned kTargets = 1998;  // beside A's own and SRVB: MAX LOCAL TARGETS
constexpr unsigned kPerRequest = 500;  // the most whose list fits one entry with room to spare

// What one target met over the loop: the reports its agent made, those
// the server acknowledged, and the requests whose tree shows it completed.
struct TargetOutcome {
  std::string name;
  size_t reported = 0, acknowledged = 0, completed = 0;
};

// The promises the outcome of a target named in `requests` requests
// breaks, one line each. A report whose acknowledgement a kill cut off may still have
// been kept (the work is then done once, unacknowledged), and a work the
// server gives again after a report it never acknowledged is the agent's
// to recognise: neither breaks a promise.
std::vector<std::string> broken_promises(const TargetOutcome& t, size_t requests) {
  std::vector<std::string> broken;
  if (t.acknowledged > requests)
    broken.push_back(t.name + ": done " + std::to_string(t.acknowledged) + " times for " + std::to_string(requests) +
                     " requests");
  if (t.completed < requests)
    broken.push_back(t.name + ": completed in " + std::to_string(t.completed) + " of " + std::to_string(requests) +
                     " requests");
  if (t.completed > t.reported)
    broken.push_back(t.name + ": completed in " + std::to_string(t.completed) + " requests on " +
                     std::to_string(t.reported) + " reports");
  return broken;
}

class SchedMany : public SchedDispatch {
 protected:
  SchedMany() {
    a_extra_ = "MAX CONNECTIONS: 200\nMAX LOCAL TARGETS: 2000\nMAX TARGETS: 2016\nMAX REQUESTS: 20000\n"
               "DACA RETRY TIME: 60\nLOG FILE SIZE: 100000000\n";
    // The agent's installation has a task slot for every session at once.
    c_extra_ = "MAX CONNECTIONS: 200\nMAX LOCAL TARGETS: 2000\n";
    // The product's pass: with 2,000 targets the short one costs the
    // scheduler more than the waits it saves.
    pass_ms_ = 5000;
  }

  // The targets whose status in the trees of requests 1 to `requests`
  // reads completed, each with the number of requests it is completed in.
  std::map<std::string, size_t> completed_in(size_t requests) {
    std::map<std::string, size_t> done;
    const std::string mark = ": status 513 Completed successfully";
    for (size_t seq = 1; seq <= requests; ++seq) {
      std::istringstream lines(tree(static_cast<uint32_t>(seq)));
      for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("target "), end = line.find(mark);
        if (at != std::string::npos && end != std::string::npos && end > at + 7)
          ++done[line.substr(at + 7, end - at - 7)];
      }
    }
    return done;
  }
};

TEST_F(SchedMany, EveryTargetOf2000IsDoneOnceWhileTheSchedulerAndTheRequestHandlerAreKilled) {
  std::vector<sim_agent::Target> played;
  std::vector<std::string> lists((kTargets + kPerRequest - 1) / kPerRequest);
  for (unsigned n = 0; n < kTargets; ++n) {
    played.push_back({"T" + std::to_string(n), target_ports_.emplace_back().port(), {done()}, ""});
    lists[n / kPerRequest] += " " + played.back().name;
  }
  put_targets(a_, played);
  if (HasFatalFailure()) return;
  sim_agent::SimAgent agent(c_, "SRVA", played);
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());

  // A wave: an inventory for every target, in requests of at most
  // kPerRequest targets; the next wave once every target completed this
  // one. KVX_LONG_TESTS runs more waves, with more kills.
  kill_loop::KillLoop loop;
  using Clock = std::chrono::steady_clock;
  const int waves = plat::test_rounds(1), most_kills = 8 * waves;
  // The kills end at the budget; the scans go on until the wave is done,
  // at most kMostScans of them (the 1,998 targets need ten at 200 a scan).
  constexpr int kMostScans = 40;
  const auto end = Clock::now() + plat::test_budget(std::chrono::seconds(240));
  int kills = 0;
  size_t requests = 0;
  std::map<std::string, size_t> done;
  const auto wave_done = [&](size_t wave) {
    done = completed_in(requests);
    return std::all_of(played.begin(), played.end(), [&](const sim_agent::Target& t) { return done[t.name] >= wave; });
  };
  for (int wave = 1; wave <= waves; ++wave) {
    for (const std::string& list : lists) {
      submit(list);
      ++requests;
      if (HasFatalFailure()) return;
    }
    for (int scan = 0; scan < kMostScans && !wave_done(wave); ++scan) {
      const size_t calls = count(agent, "call");
      move_clock(31);
      // Killed while the scan's sessions run: a random moment of the first
      // seconds after the clock moved, every other scan on average.
      if (kills < most_kills && Clock::now() < end && loop.pick(0, 1) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(loop.pick(200, 4000)));
        const bool scheduler = loop.pick(0, 1) == 0;
        Program& killed = scheduler ? sched_ : rhmn_;
        killed.kill();
        ASSERT_EQ(killed.start(a_, scheduler ? "kvxschd" : "kvxrhmn"), 0);
        loop.killed(scheduler ? "kvxschd" : "kvxrhmn");
        ++kills;
      }
      road::wait_until([&] { return count(agent, "call") > calls && settled(agent); }, 30);
    }
  }
  loop.report();

  std::map<std::string, TargetOutcome> outcomes;
  for (const sim_agent::Target& t : played) outcomes[t.name] = {t.name, 0, 0, done[t.name]};
  for (const Step& s : agent.steps()) {
    if (s.step != "PR" || !outcomes.count(s.target)) continue;
    ++outcomes[s.target].reported;
    if (s.rc == 0) ++outcomes[s.target].acknowledged;
  }
  std::string broken;
  size_t n_broken = 0;
  for (const auto& [name, outcome] : outcomes)
    for (const std::string& b : broken_promises(outcome, static_cast<size_t>(waves)))
      if (++n_broken <= 20) broken += b + "\n";
  EXPECT_TRUE(broken.empty()) << n_broken << " broken:\n" << broken;
  const std::string l = log(a_);
  EXPECT_EQ(road::count(l, "KVXDB116E"), 0u) << "every session had the database";
  EXPECT_TRUE(sched_.running()) << "the scheduler ended on its own";
  EXPECT_TRUE(rhmn_.running()) << "the request handler ended on its own";
}

// The loop's oracle on outcomes made up to break each promise once, beside
// a target done right once and one whose acknowledgement a kill cut off.
TEST(DispatchLoopOracle, EachBrokenPromiseIsNamedAndATargetDoneOnceBreaksNone) {
  const struct {
    const char* what;
    TargetOutcome outcome;
    std::vector<std::string> broken;
  } cases[] = {
      {"done once", {"T7", 1, 1, 1}, {}},
      {"its acknowledgement cut off, kept", {"T7", 1, 0, 1}, {}},
      {"given again after an unacknowledged report", {"T7", 2, 1, 1}, {}},
      {"a work done twice", {"T7", 2, 2, 1}, {"T7: done 2 times for 1 requests"}},
      {"a target skipped", {"T7", 0, 0, 0}, {"T7: completed in 0 of 1 requests"}},
      {"reported, never completed", {"T7", 1, 1, 0}, {"T7: completed in 0 of 1 requests"}},
      {"completed with no report of its agent", {"T7", 0, 0, 1}, {"T7: completed in 1 requests on 0 reports"}},
  };
  for (const auto& c : cases) EXPECT_EQ(broken_promises(c.outcome, 1), c.broken) << c.what;
}

}  // namespace
