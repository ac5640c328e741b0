// The scheduler's own dispatch to agents, end to end: server A's request
// handler explodes an inventory for several targets, A's scheduler starts a
// connection-server task per target (at most MAX CONNECTIONS in one scan,
// the next scan 30 seconds later by A's fixed clock, which the test
// moves), and the simulated agent of installation C plays every target:
// it takes its work with 'RR' and reports it with 'PR'. A target that hangs
// up is RETRYING for DACA RETRY TIME and then served; a scheduler killed
// while a session runs calls the target again after its restart. A send
// is fetched on the server by its own agent (kvxcmps) and then stored by
// each simulated target, whose store reports complete it. Change control:
// an install reaches its agent only with every file catalogued, and the CM
// status follows the agent's reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <chrono>
#include <thread>

#include "mora/co/qentry.h"
#include "mora/db/db_catalog.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"
#include "tests/sched_dispatch.h"

namespace {

using namespace rbas_test;
using sched_dispatch::SchedDispatch;
using sim_agent::Answer;
using sim_agent::Step;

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

// Change control through the real scheduler: due install requests put on
// A's input queue (marked started, so that they are not validated again)
// have every file checked before the agent gets them; the simulated agent
// accepts, installs into a pending reboot and reports the reboot, and the
// CM status follows each report to active.
class SchedChangeControl : public SchedDispatch {
 protected:
  static constexpr const char* kPrimary = "APP.PKG.REF.2.0";
  static constexpr const char* kMissing = "APP.DATED.Y1990M01D01";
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
  // A due install of kPrimary with `coreqs` for `target` on A's input queue.
  void install(const std::string& target, const std::vector<std::string>& coreqs, uint32_t seq) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
      auto* q = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
      q->category = QE_REQUEST;
      q->type = Q_INSTALL_REQ;
      q->status = 2;
      q->local_origin = 1;
      co::bytes::field_put(q->req_id.user, "RQUSER");
      co::bytes::field_put(q->req_id.server, "SRVA");
      q->req_id.seq_no = seq;
      co::bytes::field_put(q->subreq_id, "S1");
      co::bytes::field_put(q->destination, target);
      co::bytes::field_put(q->originator, "SRVA");
      co::bytes::field_put(q->user, "RQUSER");
      q->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
      q->exec_time_wnd.notaft = {{0xFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
      q->dc_names.fetch_kind = q->dc_names.delete_kind = DC_NAME_NONE;
      q->dc_names.stored_kind = 2;
      q->dc_names.data_ufid.file_id = QE_NO_UFID;
      q->ng_values[0] = QE_NO_UFID;
      require_ok(co_dot_to_glob(ctx, &q->dc_names.stored_name.glob, kPrimary), kPrimary);
      std::memset(q->type_data, 0xFF, 6 * sizeof(dc_glob));
      for (size_t i = 0; i < coreqs.size(); ++i)
        require_ok(co_dot_to_glob(ctx, reinterpret_cast<dc_glob*>(q->type_data + i * sizeof(dc_glob)),
                                  coreqs[i].c_str()),
                   coreqs[i]);
      co::bytes::store16le(rec.data() + QE_FIXED_LEN, CO_V_END);
      CO_QUEUE_REC* in = nullptr;
      require_ok(co_open_secq(ctx, "KVXSHIPT", &in, 128, 512, "F "), "input queue");
      require_ok(co_put_secq(ctx, in, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr), "put");
      co_close_secq(ctx, in);
    }));
  }
  // The CM state of `cf` on `target` in A's database, -1 without record
  // (read by a process of A's, which writes it into a file).
  int state(const std::string& target, const std::string& cf) {
    const std::filesystem::path out = a_.dir() / "cmstate";
    std::filesystem::remove(out);
    servers::ran_well_in(a_, [&](CO_CTX ctx) {
      dc_glob g{};
      co_dot_to_glob(ctx, &g, cf.c_str());
      RsCms rec;
      msg_test::write_file(out, std::to_string(rs_cms_read(ctx, target.c_str(), &g, &rec) == 0 ? rec.state() : -1));
    });
    const std::string got = msg_test::read_file(out);
    return got.empty() ? -2 : std::stoi(got);
  }
};

TEST_F(SchedChangeControl, AnInstallReachesItsAgentOnlyWithEveryFileCataloguedAndItsCmStatusFollowsTheReports) {
  const std::vector<std::string> coreqs = {"LIB1.PKG.REF.1.0", "LIB2.PKG.REF.1.0", "LIB3.PKG.REF.1.0"};
  catalog({kPrimary, coreqs[0], coreqs[1], coreqs[2]});
  sim_agent::Call installed{Answer::report};
  installed.wait_s = 30;
  installed.accept_first = true;
  installed.effective = 40;  // the install waits for a reboot
  installed.reboot = true;
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGT1", {installed}), target("TGT2", {installed}),
                                         target("TGT3", {installed})});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  // Two targets whose install names a corequisite the catalog does not
  // hold: each fails alone, neither is called.
  install("TGT2", {coreqs[0], kMissing}, 2);
  install("TGT3", {kMissing}, 3);
  install("TGT1", coreqs, 1);
  ASSERT_TRUE(agent.wait_for({"TGT1", "reboot", 0})) << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return state("TGT1", kPrimary) == CM_I_R_ACTIVE; }, 60)) << log(a_);
  for (const std::string& cf : coreqs) EXPECT_EQ(state("TGT1", cf), CM_I_R_ACTIVE) << cf;
  const std::string l = log(a_);
  EXPECT_EQ(road::count(l, "KVXSH123E"), 2u) << l;
  EXPECT_EQ(road::count(l, "KVXSH009I"), 1u);
  EXPECT_EQ(road::count(l, "KVXSH291I"), 1u) << "the acceptance report";
  EXPECT_EQ(road::count(l, "KVXSH204I"), 1u) << "the reboot report";
  move_clock(31);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(agent.steps_of("TGT2").empty());
  EXPECT_TRUE(agent.steps_of("TGT3").empty());
  EXPECT_EQ(state("TGT2", kPrimary), CM_NONE) << "its failure report leaves no install in progress";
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
