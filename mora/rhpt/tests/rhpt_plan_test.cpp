// A plan stored on the server by the plan library (uc_write_pln through a
// session of the local road: catalogued, stored, committed) and exploded
// by the real request handler main and kvxrhpt: one function per entry,
// each with the type, flags, window and condition the plan gave, read back
// from the request-handler database in host order.
#include <filesystem>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/rb/rb_api.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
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
