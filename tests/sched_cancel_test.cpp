// A cancel carried end to end: the command line's DELRQ reaches A's request
// handler, whose processing task hands the scheduler one cancel entry per
// target under way; the scheduler fails the work that waits for its call
// with X'081F0000' (KVXSH034W), whose reports end those targets deleted by
// the user, and leaves the work an agent has taken (KVXSH272W), which the
// agent then reports as it would have. The simulated agent of installation
// C plays all ten targets; the three that are called first take their work
// and hang up, so that it stays started until their retry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/sched_dispatch.h"

namespace {

using namespace rbas_test;
using sched_dispatch::SchedDispatch;
using sim_agent::Answer;
using sim_agent::Step;

class SchedCancel : public SchedDispatch {
 protected:
  // DELRQ of request `seq` as its submitter, without the question.
  road::Ran cancel(uint32_t seq) { return qlon(a_, {"DELRQ", std::to_string(seq), "-F"}); }
  size_t in_tree(const std::string& what) { return road::count(tree(), what); }
  // The root's line of the tree.
  std::string root() {
    const std::string& t = tree();
    return t.substr(0, t.find('\n'));
  }
};

TEST_F(SchedCancel, TheWaitingTargetsEndDeletedByTheUserAndTheStartedOnesCompleteWithTheRequest) {
  // Called in name order, MAX CONNECTIONS a scan after the first: TGT01
  // at once, TGT02 and TGT03 at the first scan take their work and report
  // it; TGT04 and TGT05 at the second take it and hang up, every time, so
  // that it stays started; the other five wait for their call.
  sim_agent::Call hang_up = done();
  hang_up.answer = Answer::hang_up;
  std::vector<std::string> names, delivered, started, waiting;
  std::vector<sim_agent::Target> targets;
  std::string words;
  for (int i = 1; i <= 10; ++i) {
    names.push_back(std::string(i < 10 ? "TGT0" : "TGT") + std::to_string(i));
    (i <= 3 ? delivered : i <= 5 ? started : waiting).push_back(names.back());
    targets.push_back(target(names.back(), {i <= 3 ? done() : hang_up}));
    words += names.back() + " ";
  }
  auto agent = std::make_unique<sim_agent::SimAgent>(c_, "SRVA", targets);
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent->start());
  submit(words);
  ASSERT_TRUE(road::wait_until([&] { return road::count(log(a_), "KVXSH073I") == 10; }, 60)) << log(a_);
  ASSERT_TRUE(road::wait_until([&] { return count(*agent, "OF") == 1 && settled(*agent); }, 60)) << log(a_);
  move_clock(31);
  ASSERT_TRUE(road::wait_until([&] { return count(*agent, "OF") == 3 && settled(*agent); }, 60)) << log(a_);
  move_clock(31);
  ASSERT_TRUE(road::wait_until([&] { return count(*agent, "hang-up") == 2 && settled(*agent); }, 60)) << log(a_);
  // The reports of the delivered ones reach A's tree on their own time.
  ASSERT_TRUE(road::wait_until([&] { return completed(delivered); }, 60)) << tree_;
  for (const std::string& n : started)
    ASSERT_EQ(agent->steps_of(n), (std::vector<Step>{{n, "call", 0}, {n, "ON", 0}, {n, "RR", 0}, {n, "hang-up", 0}}))
        << n;
  for (const std::string& n : waiting) ASSERT_TRUE(agent->steps_of(n).empty()) << n;

  const road::Ran ran = cancel(1);
  ASSERT_EQ(ran.rc, 0) << ran.out;
  ASSERT_TRUE(road::wait_until([&] { return in_tree(": status 259 ") == waiting.size(); }, 60)) << tree_ << log(a_);
  for (const std::string& n : waiting) EXPECT_TRUE(road::has(tree_, "target " + n + ": status 259 ")) << n << tree_;
  ASSERT_TRUE(road::wait_until([&] { return road::count(log(a_), "KVXSH272W") == started.size(); }, 30)) << log(a_);
  EXPECT_EQ(road::count(log(a_), "KVXSH034W"), waiting.size()) << log(a_);
  EXPECT_FALSE(road::has(root(), ", status 1025 ")) << tree_;

  // The started ones are served at their next call, their reports complete
  // them, and with them the request, without errors: the installation's
  // sense table counts X'081F0000' (deleted by the user) as normal.
  agent->stop();
  for (sim_agent::Target& t : targets) t.calls = {done()};
  agent = std::make_unique<sim_agent::SimAgent>(c_, "SRVA", targets);
  ASSERT_TRUE(agent->start());
  for (int scan = 0; scan < 4 && !completed(started); ++scan) {
    move_clock(31);
    road::wait_until([&] { return completed(started) && settled(*agent); }, 15);
  }
  EXPECT_TRUE(completed(started)) << tree_ << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return road::has(root(), ", status 513 "); }, 30)) << tree_;
  EXPECT_FALSE(road::has(log(a_), "KVXRQ022E")) << log(a_);
  for (const std::string& n : started)
    EXPECT_EQ(agent->steps_of(n), (std::vector<Step>{{n, "call", 0}, {n, "ON", 0}, {n, "RR", 0}, {n, "PR", 0}, {n, "OF", 0}}))
        << n;
  for (const std::string& n : waiting) EXPECT_TRUE(agent->steps_of(n).empty()) << n;
  EXPECT_EQ(road::count(log(a_), "KVXSH034W"), waiting.size()) << log(a_);
}

}  // namespace
