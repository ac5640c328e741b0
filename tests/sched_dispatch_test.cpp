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
#include <functional>
#include <memory>

#include <chrono>
#include <thread>

#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"
#include "tests/sched_dispatch.h"
#include "platform/test_install.h"

namespace {

using namespace rbas_test;
using sched_dispatch::SchedDispatch;
using sim_agent::Answer;
using sim_agent::Step;

TEST_F(SchedDispatch, AnInventoryReachesEveryTargetAtMostMaxConnectionsAScanAndAHangUpIsServedAfterItsRetry) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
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
    // With four targets waiting, one scan starts MAX CONNECTIONS tasks: the
    // first scan waits for both, as the first can end before the second is
    // seen on a loaded machine.
    const size_t expected = scan == 0 ? 2 : 1;
    road::wait_until([&] { return count(agent, "call") >= calls + expected && settled(agent); }, 30);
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
  // A due install of kPrimary with `coreqs` for `target` on A's input queue.
  void install(const std::string& target, const std::vector<std::string>& coreqs, uint32_t seq) {
    put_request(target, Q_INSTALL_REQ, coreqs, seq);
  }
  // A due request of `type` naming kPrimary (and `coreqs`) for `target` on
  // A's input queue.
  // `fill` sets what the request carries beside; `correlator`: the entry's
  // first vector is a correlator, as the request handler's entries have one.
  void put_request(const std::string& target, uint16_t type, const std::vector<std::string>& coreqs, uint32_t seq,
                   const std::function<void(QUEUE_ENTRY*)>& fill = {}, bool correlator = false) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
      auto* q = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
      q->category = QE_REQUEST;
      q->type = type;
      q->status = 2;
      q->local_origin = 1;
      co::bytes::field_put(q->req_id.user, kCliUser);
      co::bytes::field_put(q->req_id.server, "SRVA");
      q->req_id.seq_no = seq;
      co::bytes::field_put(q->subreq_id, "S1");
      co::bytes::field_put(q->destination, target);
      co::bytes::field_put(q->originator, "SRVA");
      co::bytes::field_put(q->user, kCliUser);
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
      if (fill) fill(q);
      if (correlator) {
        constexpr uint16_t kCorrelatorLen = 16;
        rec.insert(rec.begin() + QE_FIXED_LEN, 4 + kCorrelatorLen, 0x11);
        co::bytes::store16le(rec.data() + QE_FIXED_LEN, V_CORRELATOR);
        co::bytes::store16le(rec.data() + QE_FIXED_LEN + 2, kCorrelatorLen);
        q = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
      }
      co::bytes::store16le(rec.data() + rec.size() - 4, CO_V_END);
      CO_QUEUE_REC* in = nullptr;
      require_ok(co_open_secq(ctx, "KVXSHIPT", &in, 128, 512, "F "), "input queue");
      require_ok(co_put_secq(ctx, in, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr), "put");
      co_close_secq(ctx, in);
    }));
  }
  // A CM status record of `cf` on `target` in state `state`.
  void put_state(const std::string& target, const std::string& cf, uint8_t state) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      dc_glob g{};
      require_ok(co_dot_to_glob(ctx, &g, cf.c_str()), cf);
      RsCms rec;
      rs_cms_new(ctx, target.c_str(), &g, state, &rec);
      require(rs_written(rs_cms_write(ctx, &rec)), "CM status of " + cf);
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

// Each change-control request through the real scheduler: the agent gets
// it (the scheduler logs its hand-over), reports it done, and the target's
// CM status of the file moves as that report says.
TEST_F(SchedChangeControl, RemoveAcceptActivateInitiateAndUninstallReachTheAgentAndTheCmStatusFollowsTheirReports) {
  struct Row {
    const char* name;
    uint16_t type;
    uint8_t before;
    int after;
    const char* handed_over;
  };
  const Row rows[] = {
      {"remove of an active removable file", Q_REMOVE_REQ, CM_I_R_ACTIVE, CM_NONE, "KVXSH012I"},
      {"accept of an active removable file", Q_ACCEPT_REQ, CM_I_R_ACTIVE, CM_I_NR_ACTIVE, "KVXSH015I"},
      {"activate of an inactive removable file", Q_ACTIVATE_REQ, CM_I_R_INACTIVE, CM_I_R_ACTIVE, "KVXSH018I"},
      {"initiate, which changes no state", Q_INITIATE_REQ, CM_I_R_ACTIVE, CM_I_R_ACTIVE, "KVXSH021I"},
      {"uninstall of the installed level", Q_UNINSTALL_REQ, CM_I_R_ACTIVE, CM_NONE, "KVXSH024I"},
  };
  catalog({kPrimary});
  std::vector<sim_agent::Call> calls;
  for (size_t i = 0; i < std::size(rows); ++i) calls.push_back(done());
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGT1", calls)});
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  uint32_t seq = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    put_state("TGT1", kPrimary, r.before);
    const size_t reports = count(agent, "PR");
    const size_t handed = road::count(log(a_), r.handed_over);
    put_request("TGT1", r.type, {}, seq++);
    ASSERT_TRUE(road::wait_until([&] { return count(agent, "PR") > reports && settled(agent); }, 60)) << log(a_);
    EXPECT_EQ(road::count(log(a_), r.handed_over), handed + 1) << log(a_);
    EXPECT_TRUE(road::wait_until([&] { return state("TGT1", kPrimary) == r.after; }, 30))
        << "state " << state("TGT1", kPrimary) << "\n"
        << log(a_);
    move_clock(31);  // the next request's call comes at the next scan
  }
}

// A mobile client's connection window through the real scheduler: its open
// with reports reaches the agent, whose open report makes the scheduler send
// the resynchronisation open; with both done the window's two flags stand in
// the target record, and a disconnected request runs long before its
// not-before time, also after a restart of the scheduler; the close (no
// session running) becomes its report, clears both flags and invalidates the
// stored close time, and the next disconnected request waits.
class SchedMobileWindow : public SchedChangeControl {
 protected:
  static constexpr uint8_t kWindowOpen = 0x80, kReportsUploaded = 0x40, kCloseHour = 20;
  // The server's clock at noon today, inside the window.
  SchedMobileWindow() {
    const time_t t = ::time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    local.tm_hour = 12, local.tm_min = 0, local.tm_sec = 0;
    now_ = static_cast<int64_t>(::mktime(&local));
  }
  void make_mobile(const std::string& name) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      auto rec = std::make_unique<DB_TARGET_CONFIG>();
      const char* key = name.c_str();
      require_ok(db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec), "target " + name);
      rec->fixed.type |= 0x10;
      // Its window from midnight to the stored close time, 20:00.
      rec->fixed.windows[1] = {{0, 0, 0, 0}, {kCloseHour, 0, 0, 0}};
      key = rec->fixed.target_name;
      const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
      require(rc == 0 || rc == DBE_REPLACED, "mobile " + name);
    }));
  }
  // Byte 147 and the stored close hour of the target record.
  std::string stored(const std::string& name) {
    const std::filesystem::path out = a_.dir() / "mobstat";
    std::filesystem::remove(out);
    servers::ran_well_in(a_, [&](CO_CTX ctx) {
      TRG_CNTL rec{};
      const char* key = name.c_str();
      if (db_get(ctx, DB_TRG, 1, &key, &rec, sizeof rec) == 0)
        msg_test::write_file(out, std::to_string(rec.mob_status) + " " + std::to_string(rec.windows[1].end.hour));
    });
    return msg_test::read_file(out);
  }
  static std::string flags(uint8_t byte, int hour) { return std::to_string(byte) + " " + std::to_string(hour); }
  // A request of the command-line user, from whose request numbers the
  // scheduler's resynchronisation open takes its own.
  static std::function<void(QUEUE_ENTRY*)> of_user(const std::function<void(QUEUE_ENTRY*)>& more = {}) {
    return [more](QUEUE_ENTRY* q) {
      co::bytes::field_put(q->req_id.user, kCliUser);
      co::bytes::field_put(q->user, kCliUser);
      std::memset(q->type_data, 0, 16);
      if (more) more(q);
    };
  }
  // A disconnected request waiting on the schedule, due years from now.
  static void far_ahead(QUEUE_ENTRY* q) {
    q->status = 1;
    q->disconnected_status = 1;
    q->exec_time_wnd.notbef = {{2031, 2, 3}, {4, 5, 6, 0}};
  }
  // Moves the clock a scan at a time (at most `scans`) until the agent has
  // reported `works` works in all.
  bool reported(const sim_agent::SimAgent& agent, size_t works, int scans = 6) {
    for (int scan = 0; scan < scans; ++scan) {
      if (road::wait_until([&] { return count(agent, "PR") >= works && settled(agent); }, 5)) return true;
      move_clock(31);
    }
    return false;
  }
};

TEST_F(SchedMobileWindow, AnOpenWithReportsAndItsResynchronisationLetDisconnectedRequestsRunUntilTheClose) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  sim_agent::SimAgent agent(c_, "SRVA", {target("TGT1", std::vector<sim_agent::Call>(6, done()))});
  make_mobile("TGT1");
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(agent.start());
  put_request("TGT1", Q_OPEN_CONN_WIN_REQ, {}, 1, of_user([](QUEUE_ENTRY* q) { co::bytes::store16le(q->type_data, 1); }),
              true);
  ASSERT_TRUE(reported(agent, 2)) << "the open and the resynchronisation open\n" << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return stored("TGT1") == flags(kWindowOpen | kReportsUploaded, kCloseHour); }, 10))
      << stored("TGT1") << "\n" << log(a_);

  // The scheduler restarted: the window's flags come back from the record.
  sched_.kill();
  ASSERT_EQ(sched_.start(a_, "kvxschd"), 0);
  put_request("TGT1", Q_RET_INV_REQ, {}, 2, of_user(far_ahead), true);
  ASSERT_TRUE(reported(agent, 3)) << "the disconnected request runs in the open window\n" << log(a_);

  // The close, with no session of the target running, becomes its report
  // without a call.
  put_request("TGT1", Q_CLOSE_CONN_WIN_REQ, {}, 3, of_user(), true);
  EXPECT_TRUE(road::wait_until([&] { return stored("TGT1") == flags(0, 255); }, 30)) << stored("TGT1") << "\n" << log(a_);
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), "close connection window request report was received"); }, 30))
      << log(a_);
  put_request("TGT1", Q_RET_INV_REQ, {}, 4, of_user(far_ahead), true);
  EXPECT_FALSE(reported(agent, 4, 2)) << "with the window shut the next disconnected request waits\n" << log(a_);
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
