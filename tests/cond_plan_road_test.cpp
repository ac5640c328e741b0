// A plan of conditioned entries carried out by server A's real programs:
// the request handler with its processing task explodes it, the scheduler
// and its connection server call the targets, and the simulated agent of
// installation C plays them; a process of A plays this server's own
// target. The plan:
//   $00001 an install to the request's targets;
//   $00002 an execute on the request's servers (this one, as its own
//          target, whose agent opens its sessions itself on the server's
//          local road) when half of $00001's targets ended at ERROR or
//          worse;
//   $00003 an execute on the request's targets when $00001 has completed
//          on the target and the target's CPU is 486.
// The agent's outcomes decide what runs: each entry waits on each target
// for what its condition names, then runs there or ends deleted by its
// condition; the termination procedure runs once at the end with its
// parameter string. A's clock is fixed and the test moves it a scan at a
// time (tests/sched_dispatch.h).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "mora/vl/kvxvl.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/plan_store.h"
#include "tests/sched_dispatch.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace rbas_test;
using sched_dispatch::SchedDispatch;
using sim_agent::Answer;
using Bytes = std::vector<uint8_t>;
namespace bytes = co::bytes;

constexpr const char* kPlan = "PLANS.COND";
constexpr const char* kInstall = "APP.ED.REF.1";
constexpr const char* kRun2 = "APP.RUN.REF.2";
constexpr const char* kRun3 = "APP.RUN.REF.3";
constexpr const char* kTermProc = "TERM.PROC.ONE";
constexpr const char* kLibUser = "PLANLIB";  // the plan library's session: no password, as on the server machine
constexpr uint32_t kAtError = 0x08010001;    // A's sense table gives it ERROR

const std::string kProfile = std::string("GLOBAL NAME: ") + kPlan +
                             "\nERROR SEVERITY: 16\n"
                             "ENTRY:\nFUNCTION: INST " + kInstall + "\nDESTINATION: $(TARGETLIST)\n"
                             "ENTRY:\nFUNCTION: EXEC " + kRun2 + "\nDESTINATION: $(SERVERLIST)\n"
                             "CONDITION: EE($00001,50) >= ERROR\n"
                             "ENTRY:\nFUNCTION: EXEC " + kRun3 + "\nDESTINATION: $(TARGETLIST)\n"
                             "CONDITION: CT($00001) AND $(CPU) = 486\n";

class CondPlanRoad : public SchedDispatch {
 protected:
  // Change files are authorised on every target.
  CondPlanRoad() { a_extra_ += "AUTHORIZE: A\n"; }
  void SetUp() override {
    SchedDispatch::SetUp();
    if (HasFatalFailure()) return;
    // A deletion by a condition is no error.
    msg_test::write_file(a_.dir() / "db" / "errtolvl", "0801:0001 ERROR\n081F:0002 NORMAL\n");
    std::filesystem::create_directories(a_.dir() / "repos");
    ASSERT_TRUE(servers::ran_well_in(a_, [](CO_CTX ctx) {
      require_ok(rb_blocks::put_user(ctx, kLibUser, "", "KVXADMN", 3, true, {}), "user");
    }));
  }

  // With A's programs running, through the command line: the install's
  // change file built and catalogued with its stored file, the executed
  // files and the termination procedure catalogued.
  void catalog_files() {
    const std::filesystem::path src = a_.dir() / "src";
    std::filesystem::create_directories(src);
    msg_test::write_file(src / "app.txt", "the application\n");
    const std::filesystem::path prof = a_.dir() / "app.prof";
    msg_test::write_file(prof, road::one_file_profile(kInstall, "The plan's install", (a_.dir() / "repos" / "app.cf").string(),
                                                      (src / "app.txt").string(), "/opt/app/app.txt"));
    const road::Ran bld = qlon(a_, {"BLD", prof.string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log(a_);
    for (const char* name : {kRun2, kRun3, kTermProc}) {
      const std::filesystem::path file = src / name;
      msg_test::write_file(file, std::string("run ") + name + "\n");
      const road::Ran cat = qlon(a_, {"CAT", name, file.string()});
      ASSERT_EQ(cat.rc, 0) << cat.out << log(a_);
    }
    // An execute runs procedures; the one for this server's own target is
    // authorised there (AUTHORIZE covers its clients).
    ASSERT_TRUE(servers::ran_well_in(a_, [](CO_CTX ctx) {
      CM_STATUS cms{};
      bytes::field_put(cms.target, "SRVA");
      require_ok(co_dot_to_glob(ctx, &cms.glob, kRun2), kRun2);
      cms.status = CMS_AUTHORISED;
      CMS_KEY key{cms.target, &cms.glob};
      const uint16_t put = db_put(ctx, DB_CMS, 0, &key, &cms, sizeof cms);
      require(put == 0 || put == DBE_REPLACED, "authorisation");
      for (const char* name : {kRun2, kRun3, kTermProc}) {
        cat_entry e{};
        dc_glob glob{};
        require_ok(co_dot_to_glob(ctx, &glob, name), name);
        const void* key = &glob;
        require_ok(db_get(ctx, DB_CAT, 1, &key, &e, sizeof e), name);
        e.obj_type = CLASS_PROCEDURE;
        key = &e.glob;
        const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
        require(rc == 0 || rc == DBE_REPLACED, name);
      }
    }));
  }

  // A target of the simulated agent with the CPU its hardware record names.
  sim_agent::Target agent_target(const std::string& name, const std::string& cpu, std::vector<sim_agent::Call> calls) {
    sim_agent::Target t = target(name, std::move(calls));
    edit_target(name, [&](CO_CTX, DB_TARGET_CONFIG& r) {
      r.num_hw = 1;
      std::strcpy(r.hw[0].name, "CPU");
      std::strcpy(r.hw[0].value, cpu.c_str());
    });
    return t;
  }
  // A's own target, whose agent opens its sessions on A's local road, played
  // by a process of A beside the simulated agent (its works go with the
  // simulated agent's): its target password, its windows always open.
  void play_own_target() {
    edit_target("SRVA", [&](CO_CTX ctx, DB_TARGET_CONFIG& r) {
      rb_blocks::stored_pwd(ctx, r.fixed.password, sts_records::kTargetPassword);
      for (auto& window : r.fixed.windows) std::memset(&window.end, 0xFF, sizeof window.end);
    });
    const std::string log_path = (c_.dir() / "own.log").string();
    own_pid_ = servers::start_in(a_, [log_path](CO_CTX ctx) {
      sim_agent::play_own(ctx, "SRVA", {"SRVA", 0, {done()}, sts_records::kTargetPassword}, log_path);
    });
  }
  void TearDown() override {
    if (own_pid_ > 0) {
      ::kill(own_pid_, SIGKILL);
      ::waitpid(own_pid_, nullptr, 0);
    }
    SchedDispatch::TearDown();
  }
  void edit_target(const std::string& name, const std::function<void(CO_CTX, DB_TARGET_CONFIG&)>& edit) {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      auto r = std::make_unique<DB_TARGET_CONFIG>();
      const char* key = name.c_str();
      require_ok(db_get(ctx, DB_TRG, 1, &key, r.get(), sizeof *r), "target " + name);
      edit(ctx, *r);
      key = r->fixed.target_name;
      const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r);
      require(rc == 0 || rc == DBE_REPLACED, "target " + name);
    })) << name;
  }

  // The plan library stores the plan on A: catalogued, its file stored.
  void store_plan() {
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      road::store_plan_profile(ctx, "SRVA", kLibUser, a_.dir() / "cond.prof", kProfile);
    })) << log(a_);
  }

  // The plan request of the command-line user for TGT1 and TGT2, released,
  // on A's request-handler input queue; with a termination procedure on
  // TGT1 when asked.
  void submit_plan(uint32_t seq, bool with_term_proc) {
    seq_ = seq;
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      Bytes buf(QE_MAX_LEN, 0);
      bytes::store16le(&buf[QE_FIXED_LEN], CO_V_END);
      auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
      q->category = QE_REQUEST;
      q->type = Q_EXECPLAN_REQ;
      bytes::field_put_padded(q->req_id.user, kCliUser, '\0');
      bytes::field_put_padded(q->req_id.server, "SRVA", '\0');
      q->req_id.seq_no = seq;
      q->sched_date_time = {{2020, 1, 1}, {0, 0, 0, 0}};
      q->status = RQ_NOT_STARTED;
      q->req_flags = RQ_FLAG_RELEASED;
      q->exec_time_wnd.notbef = {{2020, 1, 1}, {0xFF, 0, 0, 0}};
      q->exec_time_wnd.notaft = {{0, 0, 0}, {0xFF, 0, 0, 0}};
      bytes::field_put(q->originator, "SRVA");
      q->dc_names.data_ufid.file_id = QE_NO_UFID;
      q->dc_names.int_source_ufid.file_id = QE_NO_UFID;
      co_init_glob(ctx, &q->dc_names.stored_name.glob);
      require_ok(co_dot_to_glob(ctx, &q->dc_names.stored_name.glob, kPlan), kPlan);
      if (with_term_proc) {
        require_ok(co_dot_to_glob(ctx, &q->term_procedure, kTermProc), kTermProc);
        bytes::field_put(q->term_target, "TGT1");
      }
      const std::vector<std::string> targets = {"TGT1", "TGT2"};
      Bytes list(4 + 64 * targets.size(), 0);
      bytes::store16le(&list[0], static_cast<uint16_t>(targets.size()));
      for (size_t i = 0; i < targets.size(); ++i)
        bytes::field_put(reinterpret_cast<char*>(&list[4 + 64 * i]), 64, targets[i]);
      void* at = co_qadd_vect(ctx, q, static_cast<uint32_t>(buf.size()), V_TARGET_LIST, uint16_t(list.size()));
      require(at != nullptr, "target list");
      std::memcpy(at, list.data(), list.size());
      uint16_t size = 0;
      rq_q_entry_recsize(ctx, q, static_cast<uint32_t>(buf.size()), &size);
      CO_QUEUE_REC* in = nullptr;
      require_ok(co_open_secq(ctx, "KVXRHIPT", &in, 128, 512, "F "), "input queue");
      require_ok(co_put_secq(ctx, in, buf.data(), size, nullptr, nullptr), "put");
      co_close_secq(ctx, in);
    }));
  }

  // What a task of A answers, through a file (each step is a process).
  std::string in_a(const std::function<std::string(CO_CTX)>& body) {
    const std::filesystem::path out = a_.dir() / "answer";
    std::filesystem::remove(out);
    servers::ran_well_in(a_, [&](CO_CTX ctx) { msg_test::write_file(out, body(ctx)); });
    return msg_test::read_file(out);
  }
  // A record of the request's tree on A, empty when it is not there.
  Bytes node(int32_t db_id, const char* function, const char* server = nullptr, const char* target = nullptr) {
    const std::string got = in_a([&](CO_CTX ctx) {
      uint16_t rc = 0;
      const Bytes r = rq_tree::record(ctx, db_id, request_id(), function, server, target, &rc);
      return std::string(r.begin(), r.end());
    });
    return Bytes(got.begin(), got.end());
  }
  ::req_id request_id() const {
    ::req_id id{};
    bytes::field_put_padded(id.user, kCliUser, '\0');
    bytes::field_put_padded(id.server, "SRVA", '\0');
    id.seq_no = seq_;
    return id;
  }
  uint16_t status_of(const char* function, const char* target) {
    const Bytes t = node(DB_RQT, function, "SRVA", target);
    return t.empty() ? 0 : bytes::load16le(&t[rhdb_target::status]);
  }
  uint16_t root_status() {
    const Bytes r = node(DB_RQR, "");
    return r.empty() ? 0 : bytes::load16le(&r[rhdb_root::status]);
  }
  std::string type_text(uint16_t type) {
    return in_a([&](CO_CTX ctx) {
      char text[VL_REQ_STR_LEN + 1] = {};
      vl_get_req_str(ctx, type, text);
      return std::string(text);
    });
  }

  // Moves the clock a scan at a time (at most `scans`) until `done`.
  bool scan_until(const sim_agent::SimAgent& agent, const std::function<bool()>& done, int scans) {
    for (int scan = 0; scan < scans && !done(); ++scan) {
      const size_t calls = count(agent, "call");
      move_clock(31);
      road::wait_until([&] { return count(agent, "call") > calls && settled(agent); }, 15);
    }
    return done();
  }

  // The works a target took: "function type" each, in order.
  static std::vector<std::string> works(const sim_agent::SimAgent& agent, const std::string& target) {
    std::vector<std::string> out;
    for (const Bytes& w : agent.works_of(target)) {
      const auto& e = *reinterpret_cast<const QUEUE_ENTRY*>(w.data());
      out.push_back(std::string(bytes::field_get(e.subreq_id)) + " " + std::to_string(e.type));
    }
    return out;
  }

  static sim_agent::Call failing(uint32_t sense) {
    sim_agent::Call c = done();
    c.answer = Answer::fail;
    c.sense = sense;
    return c;
  }
  static sim_agent::Call hanging_up() {
    sim_agent::Call c = done();
    c.answer = Answer::hang_up;
    return c;
  }

  uint32_t seq_ = 0;
  pid_t own_pid_ = -1;
};

std::string work_line(const char* function, uint16_t type) { return std::string(function) + " " + std::to_string(type); }

// $00001 succeeds on TGT1 and ends at ERROR on TGT2 (50%): $00002 runs on
// this server; $00003 waits on TGT2 while TGT2's install is open (its first
// call hangs up, so the retry comes a minute later), runs on TGT1 (CPU 486)
// and ends deleted by its condition on TGT2 (CPU 586). Then the
// termination procedure runs once on TGT1 with its parameter string, the
// root ends COMPLETED_NOK and the plan's message comes once.
TEST_F(CondPlanRoad, EntriesWaitForTheirConditionsOnEachTargetThenRunOrAreDeletedAndTheProcedureRunsOnce) {
  sim_agent::SimAgent agent(c_, "SRVA",
                            {agent_target("TGT1", "486", {done()}), agent_target("TGT2", "586", {hanging_up(), failing(kAtError)})});
  start_a();
  if (HasFatalFailure()) return;
  catalog_files();
  if (HasFatalFailure()) return;
  store_plan();
  ASSERT_TRUE(agent.start());
  play_own_target();
  submit_plan(1, true);

  // One target is called at once, the other at the next scan: TGT1's
  // install reported, TGT2's cut before its report, whose retry is not due
  // for a minute: what waits for TGT2's install waits.
  ASSERT_TRUE(road::wait_until([&] { return count(agent, "call") >= 1 && settled(agent); }, 60)) << log(a_);
  move_clock(31);
  ASSERT_TRUE(road::wait_until([&] {
    return agent.wait_for({"TGT2", "hang-up", 0}, 0) && status_of("$00001", "TGT1") == RQ_COMPLETED_OK;
  }, 60)) << log(a_);
  EXPECT_EQ(status_of("$00003", "TGT2"), RQ_WAIT_FOR_SCHED) << "TGT2's install has not completed";
  EXPECT_EQ(status_of("$00002", "SRVA"), RQ_WAIT_FOR_SCHED) << "the install has not completed";

  ASSERT_TRUE(scan_until(agent, [&] { return root_status() == RQ_COMPLETED_NOK && status_of("TERMPROC", "TGT1") == RQ_COMPLETED_OK; }, 12))
      << log(a_);
  EXPECT_EQ(works(agent, "TGT1"), (std::vector<std::string>{work_line("$00001", Q_INSTALL_REQ),
                                                            work_line("$00003", Q_INITIATE_REQ),
                                                            work_line("TERMPROC", Q_INITIATE_REQ)}));
  EXPECT_EQ(works(agent, "TGT2"), (std::vector<std::string>{work_line("$00001", Q_INSTALL_REQ),
                                                            work_line("$00001", Q_INSTALL_REQ)}))
      << "the install, and again after the hang-up";
  EXPECT_EQ(works(agent, "SRVA"), (std::vector<std::string>{work_line("$00002", Q_INITIATE_REQ)})) << log(a_);
  const Bytes deleted = node(DB_RQT, "$00003", "SRVA", "TGT2");
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(bytes::load16le(&deleted[rhdb_target::status]), DELETED_BY_COND);
  EXPECT_EQ(bytes::load32le(&deleted[rhdb_target::error_code]), RQ_ERR_DELETED_BY_COND);

  // The procedure's parameter string as the agent got it: origin, user,
  // sequence, recursion, the request type's text, root status and level,
  // then the plan's functions: three, two successful, one failed, none
  // deleted.
  std::string expected;
  for (const std::string& v : {std::string("SRVA"), std::string(kCliUser), std::string("1"), std::string("0"),
                               type_text(Q_EXECPLAN_REQ), std::string("1025"), std::to_string(LEVEL_ERROR),
                               std::string("3"), std::string("2"), std::string("1"), std::string("0")})
    expected += (expected.empty() ? "" : "    ") + v;
  expected.resize(RQ_TERM_PARMS_LEN, ' ');
  const std::vector<Bytes> taken = agent.works_of("TGT1");
  ASSERT_EQ(taken.size(), 3u);
  const auto& term = *reinterpret_cast<const QUEUE_ENTRY*>(taken[2].data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(term.type_data), RQ_TERM_PARMS_LEN), expected);
  EXPECT_EQ(road::count(log(a_), "KVXRQ148I: The " + type_text(Q_EXECPLAN_REQ)), 1u) << log(a_);
  EXPECT_EQ(road::count(log(a_), "KVXRQ147I: The " + type_text(Q_EXECPLAN_REQ)), 0u);
}

// Both installs succeed: $00002's condition is false, so this server's
// target of it ends deleted by its condition and is never called; the plan
// completes successfully.
TEST_F(CondPlanRoad, AnEntryWhoseConditionIsFalseEndsDeletedByItsConditionAndItsTargetIsNotCalled) {
  sim_agent::SimAgent agent(c_, "SRVA", {agent_target("TGT1", "486", {done()}), agent_target("TGT2", "586", {done()})});
  start_a();
  if (HasFatalFailure()) return;
  catalog_files();
  if (HasFatalFailure()) return;
  store_plan();
  ASSERT_TRUE(agent.start());
  play_own_target();
  submit_plan(1, false);
  ASSERT_TRUE(scan_until(agent, [&] { return root_status() == RQ_COMPLETED_OK; }, 10)) << log(a_);
  const Bytes deleted = node(DB_RQT, "$00002", "SRVA", "SRVA");
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(bytes::load16le(&deleted[rhdb_target::status]), DELETED_BY_COND);
  EXPECT_EQ(bytes::load32le(&deleted[rhdb_target::error_code]), RQ_ERR_DELETED_BY_COND);
  EXPECT_TRUE(agent.works_of("SRVA").empty());
  EXPECT_EQ(status_of("$00003", "TGT1"), RQ_COMPLETED_OK);
  EXPECT_EQ(status_of("$00003", "TGT2"), DELETED_BY_COND);
  EXPECT_EQ(works(agent, "TGT2"), (std::vector<std::string>{work_line("$00001", Q_INSTALL_REQ)}));
  EXPECT_EQ(road::count(log(a_), "KVXRQ147I: The " + type_text(Q_EXECPLAN_REQ)), 1u) << log(a_);
}

}  // namespace
