// The plan profile writer: its layout, a profile with every function and
// option written and read back to the same plan, the data access key with
// and without a session, its refusals, and a write killed at any point.
#include <string>

#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_akey.h"

namespace {

using pln_test::kHead;
using pln_test::Plan;

// Every function and every option of the plan functions.
const std::string kEveryFunction =
    "GLOBAL NAME: PLANS.EVERY.FUNCTION\n"
    "DESCRIPTION: Every function and option\n"
    "DATA ACCESS KEY: payroll\n"
    "ERROR SEVERITY: 8\n"
    "RECURSION TYPE: NO_RECURSION\n"
    "ENTRY:\nID: SEND1\n"
    "FUNCTION: SEND DATA.FILE.ONE -W ws2 -O -S P -R U -DB 05/01/26 -TB 08:00 -DA 05/03/26 -TA 17:30:15 -Z D\n"
    "DESTINATION: ws1 $(SERVERLIST) $(ORIGINATOR)\n"
    "ENTRY:\nID: SENDF1\n"
    "FUNCTION: SENDF /data/File.txt -W ws2 -O -S U -R P -A \"MYZIP -9\" -TX -C 850 -Y0 /t/0 -Y1 /t/1 -Y2 /t/2 "
    "-Y3 /t/3 -Y4 /t/4 -Y5 /t/5 -Y6 /t/6 -Y7 /t/7 -TA 18:00\n"
    "CONDITION: ET(SEND1) <= WARNING\n"
    "ENTRY:\nID: RTRV1\nFUNCTION: RTRV DATA.FILE.ONE ws3 -S P -R P\n"
    "ENTRY:\nID: RTRVF1\nFUNCTION: RTRVF /remote/f ws3 -Y /local/f -A SNA -TX\n"
    "ENTRY:\nID: INST1\n"
    "FUNCTION: INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 -V S -A -F -I -E -DC -HD -DM S -C E -DB 05/02/26\n"
    "CONDITION: CE(SEND1) AND ED(RTRV1, 50) > NORMAL\n"
    "ENTRY:\nID: INST2\nFUNCTION: INST APP.ED.REF.1 -N\n"
    "ENTRY:\nID: UPD1\nFUNCTION: UPDCM -N REBOOTED -F\n"
    "ENTRY:\nID: UPD2\nFUNCTION: UPDCM APP.ED.REF.1 -N IRR -I\n"
    "ENTRY:\nID: REM1\nFUNCTION: REM APP.ED.REF.1 -V S -I -DC\n"
    "ENTRY:\nID: ACC1\nFUNCTION: ACC APP.ED.REF.1 -I -DC -HD\n"
    "ENTRY:\nID: UNI1\nFUNCTION: UNINST APP.ED -V A -I -DC\n"
    "ENTRY:\nID: ACT1\nFUNCTION: ACT -F -DC -HD\n"
    "ENTRY:\nID: AUTH1\nFUNCTION: AUTH APP.ED.REF.1\n"
    "ENTRY:\nID: UNAUTH1\nFUNCTION: UNAUTH APP.ED.REF.1\n"
    "ENTRY:\nID: EXEC1\nFUNCTION: EXEC APP.RUN.REF.1 -A \"-x 1\"\n"
    "ENTRY:\nID: EXECF1\nFUNCTION: EXECF /opt/Run.sh -A go\n"
    "ENTRY:\nID: DEL1\nFUNCTION: DEL DATA.FILE.TWO\n"
    "ENTRY:\nID: DELF1\nFUNCTION: DELF \"/tmp/Old file.log\"\n"
    "ENTRY:\nID: INV1\nFUNCTION: INV -TB 1:00\n"
    "ENTRY:\nID: VER1\nFUNCTION: VERCM APP.ED.REF.* -I\n"
    "CONDITION: ST(UPD2) = 0810:0001\n";

class PlanWriteTest : public UcTest {
 protected:
  pln_test::Profiles profiles() { return {ctx(), dir()}; }
  void TearDown() override {
    uc_set_spelling_flags(ctx(), 0);
    UcTest::TearDown();
  }
};

// Two plans hold the same envelope and the same entries, vectors included.
void expect_same(const Plan& a, const Plan& b) {
  EXPECT_EQ(std::memcmp(a.get(), b.get(), UC_PLN_ENVELOPE_LEN), 0);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(pln_test::id_of(a.entry(i).block));
    EXPECT_EQ(std::memcmp(&a.entry(i).block, &b.entry(i).block, sizeof(pln_block)), 0);
    const uint32_t len = a.entry(i).block.vector_length;
    if (len != 0) { EXPECT_EQ(std::memcmp(a.entry(i).vector, b.entry(i).vector, len), 0); }
  }
}

TEST_F(PlanWriteTest, EveryFunctionAndOptionWritesAndReadsBackToTheSamePlan) {
  Plan first(ctx());
  ASSERT_EQ(profiles().read(kEveryFunction, first), 0) << logged();
  EXPECT_EQ(first->entry_count, 20);
  for (uint16_t flags : {uint16_t{0}, UC_SPELL_BUILTIN}) {
    SCOPED_TRACE(flags);
    uc_set_spelling_flags(ctx(), flags);
    const std::string text = profiles().write(first);
    ASSERT_FALSE(text.empty()) << logged();
    Plan again(ctx());
    ASSERT_EQ(profiles().read(text, again), 0) << text << logged();
    expect_same(first, again);
  }
  EXPECT_NE(logged().find("KVXUC321I"), std::string::npos);
}

TEST_F(PlanWriteTest, ValuesStartInColumn32AndEntryKeywordsAreIndented) {
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(kHead + "ENTRY:\nID: A1\nFUNCTION: INV\nENTRY:\nFUNCTION: ACT\n"
                                    "CONDITION: ET(A1) <= ERROR\n",
                            plan),
            0);
  EXPECT_EQ(profiles().write(plan),
            "GLOBAL NAME:                   PLANS.NIGHTLY\n"
            "ERROR SEVERITY:                12\n"
            "RECURSION TYPE:                NO_RECURSION\n"
            "ENTRY:                         \n"
            "    ID:                        A1\n"
            "    FUNCTION:                  INV -Z O \n"
            "    DESTINATION:               $(TARGETLIST) \n"
            "ENTRY:                         \n"
            "    ID:                        $00001\n"
            "    FUNCTION:                  ACT -Z O \n"
            "    DESTINATION:               $(TARGETLIST) \n"
            "    CONDITION:                 ET(A1) <= ERROR\n");
}

TEST_F(PlanWriteTest, RefusalsAndTheStandardOutput) {
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(kHead + "ENTRY:\nFUNCTION: INV\n", plan), 0);
  ++plan->entry_count;
  uint16_t rc = 0;
  co_test::write_file(profiles().path("out.pln"), "old\n");
  EXPECT_EQ(uc_write_pln_prof(ctx(), profiles().path("out.pln").c_str(), plan.get(), nullptr, 0, 0, nullptr),
            UC_PLN_ERROR);
  EXPECT_NE(logged().find("KVXUC268E"), std::string::npos);
  EXPECT_EQ(co_test::read_file(profiles().path("out.pln")), "old\n");  // the old profile stays
  --plan->entry_count;
  plan->recursion_type = 7;
  profiles().write(plan, &rc);
  EXPECT_EQ(rc, UC_PLN_NO_CONST);
  plan->recursion_type = 0;
  plan.entry(0).block.request_type = 99;
  profiles().write(plan, &rc);
  EXPECT_EQ(rc, UC_PLN_ERROR);
  EXPECT_NE(logged().find("KVXUC344E"), std::string::npos);
  plan.entry(0).block.request_type = Q_RET_INV_REQ;
  EXPECT_EQ(uc_write_pln_prof(ctx(), (dir() + "/no/such/dir.pln").c_str(), plan.get(), nullptr, 0, 0, nullptr),
            UC_ERR_NOT_FOUND);

  const size_t from = logged().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(uc_write_pln_prof(ctx(), nullptr, plan.get(), nullptr, 0, 0, nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("    FUNCTION:                  INV -Z O"), std::string::npos);
  EXPECT_EQ(logged().find("KVXUC321I", from), std::string::npos);
}

// With a session the key is named by the server's table; a mask that no
// key of the table has is refused rather than left out.
TEST_F(PlanWriteTest, TheDataAccessKeyIsNamedByTheServersTable) {
  ak_table table{};
  std::strcpy(table.entry[3].short_name, "PAYROLL");
  table.entry[3].mask = 1u << 3;
  peer().answer(RB_QUERY_ENTRY, [&table](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_QE_DATA, &table, sizeof table);
    return uint16_t{0};
  });
  peer().answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t{0}; });
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(kHead + "DATA ACCESS KEY: payroll\nENTRY:\nFUNCTION: INV\n", plan, kSession), 0)
      << logged();
  EXPECT_EQ(plan->cat.dak_mask, 1u << 3);
  const std::string out = profiles().path("key.pln");
  ASSERT_EQ(uc_write_pln_prof(ctx(), out.c_str(), plan.get(), nullptr, 0, 0, kSession), 0);
  EXPECT_NE(co_test::read_file(out).find("DATA ACCESS KEY:               PAYROLL\n"), std::string::npos);
  plan->cat.dak_mask = 1u << 5;
  EXPECT_EQ(uc_write_pln_prof(ctx(), out.c_str(), plan.get(), nullptr, 0, 0, kSession), UC_ERR_NO_KEY);
  Plan unknown(ctx());
  EXPECT_EQ(profiles().read(kHead + "DATA ACCESS KEY: OTHER\nENTRY:\nFUNCTION: INV\n", unknown, kSession),
            UC_PLN_ERROR);
  EXPECT_NE(logged().find("KVXUC311E"), std::string::npos);
}

// Killed at any write, flush, rename or directory flush, the writer leaves
// the old profile or the new one, whole.
TEST_F(PlanWriteTest, AWriterKilledAtAnyPointLeavesTheOldProfileOrTheNewOne) {
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(kEveryFunction, plan), 0);
  const std::string fresh = profiles().write(plan);
  const std::string path = profiles().path("user.pln");
  const int kills = uc_test::kill_at_each_point(path, kHead + "ENTRY:\nFUNCTION: INV\n", fresh, [&] {
    return uc_write_pln_prof(ctx(), path.c_str(), plan.get(), nullptr, 0, 0, nullptr);
  });
  EXPECT_GE(kills, 4);
}

}  // namespace
