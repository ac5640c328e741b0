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

using pln_test::kEveryFunction;
using pln_test::kHead;
using pln_test::Plan;

class PlanWriteTest : public UcTest {
 protected:
  pln_test::Profiles profiles() { return {ctx(), dir()}; }
  void TearDown() override {
    uc_set_spelling_flags(ctx(), 0);
    UcTest::TearDown();
  }
};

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
    pln_test::expect_same(first, again);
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

  // An entry without destinations (as an editor may leave it) gets no
  // DESTINATION line and reads back with the default list.
  plan.entry(0).block.destination[0][0] = '\0';
  const std::string text = profiles().write(plan);
  EXPECT_EQ(text.find("DESTINATION"), std::string::npos) << text;
  Plan again(ctx());
  ASSERT_EQ(profiles().read(text, again), 0);
  EXPECT_STREQ(again.entry(0).block.destination[0], "$(TARGETLIST)");
}

// With a session the key is named by the server's table; a mask that no
// key of the table has is refused rather than left out.
TEST_F(PlanWriteTest, TheDataAccessKeyIsNamedByTheServersTable) {
  ak_table table{};
  std::strcpy(table.entry[3].short_name, "PAYROLL");
  table.entry[3].acc_key = 1u << 3;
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
  const std::string old = kHead + "ENTRY:\nFUNCTION: INV\n";
  // At least the write, the flush, the rename and the directory flush.
  uc_test::kill_at_each_point({[&] { co_test::write_file(path, old); },
                               [&] { return int{uc_write_pln_prof(ctx(), path.c_str(), plan.get(), nullptr, 0, 0, nullptr)}; },
                               [&](bool finished) {
                                 const std::string now = co_test::read_file(path);
                                 EXPECT_TRUE(now == old || now == fresh) << now;
                                 if (finished) { EXPECT_EQ(now, fresh); }
                               }},
                              4);
}


// A profile line holds at most 349 characters with its line end and has no
// continuation,
// but the writer adds the defaults (-Z O, -A LZW) to a SENDF that names
// its files: an entry whose FUNCTION line would then be longer is refused
// before anything is written, so that what the writer writes always reads
// back. One character less is written and read back.
TEST_F(PlanWriteTest, AFunctionLineTheReaderCouldNotHoldIsRefusedBeforeAnythingIsWritten) {
  auto profile = [](size_t a, size_t b) {
    return kHead + "ENTRY:\nID: LONG1\nFUNCTION: SENDF /x -Y0 /" + std::string(a, 'a') + " -Y1 /" +
           std::string(b, 'b') + "\n";
  };
  auto written_line = [](const std::string& text) {
    const size_t at = text.find("    FUNCTION:");
    return at == std::string::npos ? 0 : text.find('\n', at) - at;
  };
  Plan small(ctx());
  ASSERT_EQ(profiles().read(profile(1, 1), small), 0) << logged();
  const size_t base = written_line(profiles().write(small));
  ASSERT_GT(base, 0u);
  // Names that make the written line exactly 348 characters and its end.
  const size_t a = (348 - base + 2) / 2, b = 348 - base + 2 - a;
  Plan fits(ctx());
  ASSERT_EQ(profiles().read(profile(a, b), fits), 0) << logged();
  uint16_t rc = 1;
  const std::string text = profiles().write(fits, &rc);
  ASSERT_EQ(rc, 0) << logged();
  EXPECT_EQ(written_line(text), 348u) << text;
  Plan back(ctx());
  ASSERT_EQ(profiles().read(text, back), 0) << text << logged();
  pln_test::expect_same(fits, back);

  Plan longer(ctx());
  ASSERT_EQ(profiles().read(profile(a, b + 1), longer), 0) << "the line read is short enough" << logged();
  const std::string out = profiles().path("kept.pln");
  co_test::write_file(out, "the profile before\n");
  EXPECT_EQ(uc_write_pln_prof(ctx(), out.c_str(), longer.get(), nullptr, 0, 0, nullptr), UC_PLN_LINE_LONG);
  EXPECT_EQ(co_test::read_file(out), "the profile before\n") << "the old profile stays whole";
  EXPECT_NE(logged().find("KVXUC579E: The plan entry LONG1 cannot be written"), std::string::npos) << logged();
  EXPECT_EQ(uc_write_pln_prof(ctx(), nullptr, longer.get(), nullptr, 0, 0, nullptr), UC_PLN_LINE_LONG)
      << "nothing of it goes to the standard output either";
}

}  // namespace
