// The target check against this installation's own server: the scripted
// block peer sits in the task's request-block hook and passes every block to
// rb_api's local road, so the real server answers from the database, and
// the peer counts what was asked.
#include <cstring>
#include <string>

#include "mora/db/kvxdb.h"
#include "mora/rh/tests/config_testenv.h"
#include "mora/uc/kvxuc.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/uc/uc_plnprof.h"
#include "outside/kvxrb/kvxrb.h"
#include "mora/uc/tests/uc_session.h"
#include "tests/support/rb_peer.h"

namespace {

class PlanServerTest : public rh_test::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    if (IsSkipped()) return;
    put_group(DB_TG, "STATIC1", {"T1"});
    put_group(DB_DTG, "DYNAMIC1", {"T3"});
    ASSERT_EQ(cli_.open(ctx(), "OLGA"), 0);
  }
  void TearDown() override {
    cli_.close(ctx());
    ConfigTest::TearDown();
  }

  uc_test::CliSession cli_;
};

TEST_F(PlanServerTest, ATargetCostsOneQueryAndADynamicGroupThree) {
  rb_peer::ScriptedPeer peer(ctx());
  struct Case {
    const char* name;
    uint16_t rc;
    size_t queries;
  };
  for (const Case& c : {Case{"T1", 0, 1}, Case{"STATIC1", 0, 2}, Case{"DYNAMIC1", 0, 3}, Case{"NOBODY", UC_PLN_ERROR, 3}}) {
    SCOPED_TRACE(c.name);
    const size_t before = peer.count(RB_QUERY_ENTRY);
    EXPECT_EQ(uc_validate_tgt(ctx(), cli_.bytes, c.name), c.rc);
    EXPECT_EQ(peer.count(RB_QUERY_ENTRY) - before, c.queries);
  }
}

// A send to a target the server does not know is still taken, with a
// warning; without a session nothing is asked.
TEST_F(PlanServerTest, AnUnknownSendTargetIsTakenWithAWarning) {
  rb_peer::ScriptedPeer peer(ctx());
  co_test::write_file(dir() / "send.pln", "GLOBAL NAME: PLANS.SEND\nENTRY:\nID: S1\nFUNCTION: SEND DATA.FILE.ONE -W NOBODY\n");
  auto plan = std::make_unique<pln_summary>();
  std::memset(plan.get(), 0, sizeof *plan);
  const std::string file = (dir() / "send.pln").string();
  const size_t from = log_size();
  EXPECT_EQ(uc_read_pln_prof(ctx(), file.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(peer.count(RB_QUERY_ENTRY), 0u);
  uc_clear_pln(ctx(), plan.get());
  std::memset(plan.get(), 0, sizeof *plan);
  peer.answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t{0}; });
  EXPECT_EQ(uc_read_pln_prof(ctx(), file.c_str(), plan.get(), cli_.bytes, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(peer.count(RB_QUERY_ENTRY), 3u);
  EXPECT_TRUE(logged("KVXUC282W", from));
  uc_clear_pln(ctx(), plan.get());
}

}  // namespace
