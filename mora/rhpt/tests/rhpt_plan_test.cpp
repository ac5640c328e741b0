// A plan stored on the server by the plan library (uc_write_pln through a
// session of the local road: catalogued, stored, committed) and exploded
// by the real request handler main and kvxrhpt: one function per entry,
// each with the type, flags, window and condition the plan gave, read back
// from the request-handler database in host order. Then a plan of
// conditioned entries carried out to its end, the test playing the
// scheduler and the agents (as kvxtsr report does): each entry waits for
// what its condition names, runs or is deleted by its condition, and the
// termination procedure runs once at the end.
#include <filesystem>
#include <set>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/rb/rb_api.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/vl/kvxvl.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_blocks.h"

namespace rhpt_test {
namespace {

constexpr const char* kPwd = "user1pw9";
constexpr const char* kPlanName = "PLANS.NIGHTLY";

const std::string kProfile = std::string("GLOBAL NAME: ") + kPlanName +
                             "\nERROR SEVERITY: 8\n"
                             "ENTRY:\nID: INST1\nFUNCTION: INST APP.ED.REF.1 -DM S -C E -DB 05/02/26 -TB 09:30 "
                             "-DA 05/09/26\nDESTINATION: t1\n"
                             "ENTRY:\nID: SEND1\nFUNCTION: SEND DATA.FILE.ONE -O\nDESTINATION: t1 t2\n"
                             "CONDITION: ET(INST1) <= WARNING\n"
                             "ENTRY:\nID: DEL1\nFUNCTION: DEL DATA.FILE.TWO -DB 05/01/26\nDESTINATION: t2\n"
                             "CONDITION: ED(SEND1, 50) > NORMAL\n";

class RhptPlan : public Rhpt {
 protected:
  void SetUp() override {
    Rhpt::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx(), "PLANNER", {3, 3, 3, 3, 3, 3, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx(), "USER1", kPwd, "PLANNER", 3, true, {}), 0);
    fs::create_directories(fs::path(static_cast<const BN_CFG*>(co_croca(ctx(), 1))->file_path) / "repos");
  }
  // Stores the plan of this profile text through the plan library.
  void store_plan(const std::string& text) {
    uint8_t session[8] = {};
    ASSERT_TRUE(open_session(session)) << log();
    auto plan = std::make_unique<pln_summary>();
    std::memset(plan.get(), 0, sizeof *plan);
    const fs::path profile = dir() / "plan.prof";
    msg_test::write_file(profile, text);
    ASSERT_EQ(uc_read_pln_prof(ctx(), profile.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0) << log();
    ASSERT_EQ(uc_write_pln(ctx(), 1, session, plan.get(), 0, nullptr, 0, 100, nullptr, nullptr), 0) << log();
    uc_clear_pln(ctx(), plan.get());
  }
  // A proved session of USER1 on the local road, as the blocks carry it.
  bool open_session(uint8_t (&session)[8]) {
    rb_blocks::On on("SRV1", "USER1", RB_CLIENT_CLI, 2, 0);
    on.server = "SRV1";
    rb_blocks::Bytes b = rb_blocks::on_block(on);
    if (rb_api(ctx(), b.data()) != 0) return false;
    std::memcpy(session, b.data() + RB_OFF_HANDLE, sizeof session);
    rb_blocks::Bytes pw = rb_blocks::pw_block(ctx(), rb_blocks::u32(b, RB_OFF_HANDLE), kPwd, RB_NOPW_FLG,
                                              co_tcb(ctx())->rbh_scramble_key);
    return rb_api(ctx(), pw.data()) == 0;
  }
};

TEST_F(RhptPlan, AStoredPlanIsExplodedIntoAFunctionPerEntryAsThePlanGaveIt) {
  start_rhmn();
  uint8_t session[8] = {};
  ASSERT_TRUE(open_session(session)) << log();
  auto plan = std::make_unique<pln_summary>();
  std::memset(plan.get(), 0, sizeof *plan);
  const fs::path profile = dir() / "nightly.prof";
  msg_test::write_file(profile, kProfile);
  ASSERT_EQ(uc_read_pln_prof(ctx(), profile.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0) << log();
  ASSERT_EQ(uc_write_pln(ctx(), 1, session, plan.get(), 0, nullptr, 0, 100, nullptr, nullptr), 0) << log();

  Entry e = request(7, {}, Q_EXECPLAN_REQ);
  co_dot_to_glob(ctx(), &e.q().dc_names.stored_name.glob, kPlanName);
  e.q().req_flags = RQ_FLAG_HELD;
  put(e);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return list_names(DB_RQF, 7).size() == 3; }, 60)) << log();
  EXPECT_EQ(list_names(DB_RQF, 7), (std::vector<std::string>{"DEL1 129", "INST1 129", "SEND1 129"}));
  Bytes root = rec(DB_RQR, 7);
  EXPECT_EQ(load16le(&root[rhdb_root::plan_severity]), 8);

  DC_LIST_ELEMENT* element = plan->list_block.first;
  for (const char* id : {"INST1", "SEND1", "DEL1"}) {
    SCOPED_TRACE(id);
    const pln_block& b = uc_entry_of(element).block;
    element = element->next;
    Bytes f = rec(DB_RQF, 7, id);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(load16le(&f[rhdb_funct::type]), b.request_type);
    EXPECT_EQ(co::bytes::load32le(&f[rhdb_funct::request_flags]), b.request_flags);
    // The window as the plan gave it (the explosion fills in what the
    // plan left open): dates and times, years in host order.
    const date_time* window = reinterpret_cast<const date_time*>(&f[rhdb_funct::exec_window]);
    const exec_window& w = b.exec_time_wnd;
    EXPECT_EQ(std::memcmp(&window[0].date, &w.notbef.date, 4), 0);
    if (w.notbef.time.hour != 0xFF) { EXPECT_EQ(std::memcmp(&window[0].time, &w.notbef.time, 4), 0); }
    if (w.notaft.date.year != 0) { EXPECT_EQ(std::memcmp(&window[1].date, &w.notaft.date, 4), 0); }
    EXPECT_STREQ(reinterpret_cast<const char*>(&f[rhdb_funct::cond_text]), b.condition);
    // The conditioned entries, their count in host order.
    EXPECT_EQ(load16le(&f[rhdb_funct::plan_block]), b.cond_req.number);
  }
  uc_clear_pln(ctx(), plan.get());
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

constexpr const char* kCondPlan = "PLANS.COND";
const std::string kCondProfile = std::string("GLOBAL NAME: ") + kCondPlan +
                                 "\nERROR SEVERITY: 16\n"
                                 "ENTRY:\nID: INST1\nFUNCTION: INST APP.ED.REF.1\nDESTINATION: $(TARGETLIST)\n"
                                 "ENTRY:\nID: EXEC2\nFUNCTION: EXEC APP.RUN.REF.2\nDESTINATION: $(SERVERLIST)\n"
                                 "CONDITION: EE(INST1,50) >= ERROR\n"
                                 "ENTRY:\nID: EXEC3\nFUNCTION: EXEC APP.RUN.REF.3\nDESTINATION: $(TARGETLIST)\n"
                                 "CONDITION: CT(INST1) AND $(CPU) = 486\n";
constexpr uint32_t kError = 0x08010001;

// The test plays the scheduler and every agent: a work entry on KVXSHIPT
// is answered with its report when the test says so. A target whose
// condition is false gets its failure report in the tree at once.
class RhptCondPlan : public RhptPlan {
 protected:
  void SetUp() override {
    RhptPlan::SetUp();
    if (IsSkipped()) return;
    auto t2 = trg_test::target("t2", "T2", DB_TARGET_LOCAL, DB_TARGET_PUSH, "NET1", "SRV1");
    std::strcpy(t2->hw[0].value, "586");
    ASSERT_EQ(trg_test::put(ctx(), *t2), DBE_REPLACED);
    for (const char* name : {"APP.ED.REF.1", "APP.RUN.REF.2", "APP.RUN.REF.3", "TERM.PROC.ONE"})
      catalogue(name, dir() / name);
    start_rhmn();
    store_plan(kCondProfile);
  }

  struct Work {
    std::string function, target;
    uint16_t category = 0;
    uint32_t sense = 0;
    Bytes bytes;
  };
  // Every entry of KVXSHIPT, in order.
  std::vector<Work> works() {
    std::vector<Work> out;
    for (Bytes& rec : shipped()) {
      const auto& e = *reinterpret_cast<const QUEUE_ENTRY*>(rec.data());
      const uint32_t sense = uint32_t{load16le(&e.type_data[4])} << 16 | load16le(&e.type_data[6]);
      out.push_back({std::string(co::bytes::field_get(e.subreq_id)), std::string(co::bytes::field_get(e.destination)),
                     e.category, sense, std::move(rec)});
    }
    return out;
  }
  // The work of a function for a target of request `seq_`, once it is there.
  Work work(const std::string& function, const std::string& target) {
    Work found;
    EXPECT_TRUE(rhmn_test::wait_until([&] {
      for (Work& w : works())
        if (w.category == QE_REQUEST && w.function == function && w.target == target && seq_of(w) == seq_)
          return found = w, true;
      return false;
    }, 60))
        << function << " for " << target << "\n" << log();
    return found;
  }
  uint32_t seq_of(const Work& w) const { return reinterpret_cast<const QUEUE_ENTRY*>(w.bytes.data())->req_id.seq_no; }
  size_t works_of(const std::string& function) {
    size_t n = 0;
    for (const Work& w : works()) n += w.category == QE_REQUEST && w.function == function && seq_of(w) == seq_;
    return n;
  }
  // The agent's report of a work: success, or the failure's sense code.
  void report(const Work& w, uint32_t sense = 0) {
    Entry r;
    std::memcpy(r.buf.data(), w.bytes.data(), w.bytes.size());
    ASSERT_EQ(rq_report(ctx(), &r.q()), 1);
    store16le(&r.q().type_data[0], sense ? 2 : 0);
    store16le(&r.q().type_data[4], static_cast<uint16_t>(sense >> 16));
    store16le(&r.q().type_data[6], static_cast<uint16_t>(sense & 0xFFFF));
    r.q().status = RQ_NOT_STARTED;
    put(r);
  }
  uint16_t status_of(const char* function, const char* server, const char* target) {
    const Bytes t = rec(DB_RQT, seq_, function, server, target);
    return t.empty() ? 0 : load16le(&t[rhdb_target::status]);
  }
  bool ends_in(const char* function, const char* server, const char* target, uint16_t status) {
    return rhmn_test::wait_until([&] { return status_of(function, server, target) == status; }, 60);
  }
  void submit(uint32_t seq, bool with_term_proc) {
    seq_ = seq;
    Entry e = request(seq, {"t1", "t2"}, Q_EXECPLAN_REQ);
    co_dot_to_glob(ctx(), &e.q().dc_names.stored_name.glob, kCondPlan);
    if (with_term_proc) {
      co_dot_to_glob(ctx(), &e.q().term_procedure, "TERM.PROC.ONE");
      set_text(e.q().term_target, "t1");
    }
    put(e);
  }
  std::string type_text(uint16_t type) {
    char text[VL_REQ_STR_LEN + 1] = {};
    vl_get_req_str(ctx(), type, text);
    return text;
  }

  uint32_t seq_ = 0;
};

// INST1 ends at ERROR on one of two targets (50%): EXEC2 runs on this
// server; EXEC3 waits on each target for INST1 there, runs on t1 and is
// deleted on t2 (CPU 586). At the end the termination procedure runs once
// on t1 with its parameter string, and the plan's message comes once.
TEST_F(RhptCondPlan, EntriesWaitForTheirConditionsThenRunOrAreDeletedAndTheProcedureRunsOnce) {
  submit(1, true);
  const Work inst_t1 = work("INST1", "t1"), inst_t2 = work("INST1", "t2");
  EXPECT_EQ(works_of("EXEC2") + works_of("EXEC3"), 0u) << "nothing completed yet";
  report(inst_t1);
  const Work exec3_t1 = work("EXEC3", "t1");
  EXPECT_EQ(status_of("EXEC3", "SRV1", "t2"), RQ_WAIT_FOR_SCHED) << "INST1 has not completed on t2";
  EXPECT_EQ(works_of("EXEC2"), 0u) << "INST1 has not completed";
  report(inst_t2, kError);
  const Work exec2 = work("EXEC2", "SRV1");
  EXPECT_TRUE(ends_in("EXEC3", "SRV1", "t2", DELETED_BY_COND)) << log();
  report(exec3_t1);
  report(exec2);

  const Work term = work("TERMPROC", "t1");
  const Bytes root = rec(DB_RQR, 1);
  auto counter = [&](size_t i) { return std::to_string(count(root, rhdb_root::counts, i)); };
  const unsigned failed = count(root, rhdb_root::counts, RHDB_FAILED_W) + count(root, rhdb_root::counts, RHDB_FAILED_E) +
                          count(root, rhdb_root::counts, RHDB_FAILED_S) + count(root, rhdb_root::counts, RHDB_FAILED_C);
  std::string expected;
  for (const std::string& v : {std::string("SRV1"), std::string("USER1"), std::string("1"), std::string("0"),
                               type_text(Q_EXECPLAN_REQ), std::string("1025"),
                               std::to_string(load16le(&root[rhdb_root::error_level])), std::string("3"),
                               counter(RHDB_COMPL_SUCC), std::to_string(failed), counter(RHDB_DELETED)})
    expected += (expected.empty() ? "" : "    ") + v;
  expected.resize(RQ_TERM_PARMS_LEN, ' ');
  const auto& entry = *reinterpret_cast<const QUEUE_ENTRY*>(term.bytes.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.type_data), RQ_TERM_PARMS_LEN), expected);
  EXPECT_EQ(entry.type, Q_INITIATE_REQ);
  report(term);
  ASSERT_TRUE(ends_in("TERMPROC", "SRV1", "t1", RQ_COMPLETED_OK)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    const Bytes r = rec(DB_RQR, 1);
    return load16le(&r[rhdb_root::status]) == RQ_COMPLETED_NOK && elements_of(1) == 0;
  }, 60))
      << log();
  EXPECT_EQ(works_of("TERMPROC"), 1u);
  EXPECT_EQ(status_of("EXEC2", "SRV1", "SRV1"), RQ_COMPLETED_OK);
  EXPECT_EQ(status_of("EXEC3", "SRV1", "t1"), RQ_COMPLETED_OK);
  EXPECT_EQ(count_in_log("KVXRQ148I: The " + type_text(Q_EXECPLAN_REQ)), 1u) << log();
}

// Both installs succeed: EXEC2's condition is false, so this server's
// target of it ends deleted by its condition.
TEST_F(RhptCondPlan, AnEntryWhoseConditionIsFalseEndsDeletedByItsCondition) {
  submit(2, false);
  report(work("INST1", "t1"));
  report(work("INST1", "t2"));
  report(work("EXEC3", "t1"));
  EXPECT_TRUE(ends_in("EXEC2", "SRV1", "SRV1", DELETED_BY_COND)) << log();
  EXPECT_TRUE(ends_in("EXEC3", "SRV1", "t2", DELETED_BY_COND)) << log();
  EXPECT_EQ(works_of("EXEC2"), 0u);
}

}  // namespace
}  // namespace rhpt_test
