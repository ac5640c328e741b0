// The plan record: its initial state, default ids, the condition ids that
// tie entries together (and their limits), the removal of an entry with its
// dependents, the plan's earliest start, the CM status words and the
// server's target check.
#include <cstring>
#include <string>

#include "mora/co/cond.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_testenv.h"

namespace {

using pln_test::id_of;
using pln_test::Plan;

class PlanRecordTest : public UcTest {
 protected:
  // Checks that `conditioned` may name `name`, as the profile reader does.
  uint16_t register_cond(Plan& plan, const pln_block& conditioned, const char* name, const char* last = nullptr,
                         uint16_t kind = CO_COND_TS) {
    cond_parms parms{};
    parms.block = conditioned;
    parms.last_id = last;
    parms.list_block = plan->list_block;
    return add_cond_id(ctx(), &parms, kind, name);
  }
  static std::string ids(const pln_block& b) {
    std::string out;
    for (uint16_t i = 0; i < b.cond_req.number; ++i) out += std::string(b.cond_req.id_names[i]) + " ";
    return out;
  }
};

TEST_F(PlanRecordTest, ANewPlanHasNoEntriesNoKeyAndNoStart) {
  Plan plan(ctx());
  ASSERT_EQ(uc_init_pln(ctx(), plan.get()), 0);
  EXPECT_STREQ(plan->signature, "Quillon PLAN");
  EXPECT_EQ(plan->major_version, 1u);
  EXPECT_EQ(plan->minor_version, 2u);
  EXPECT_EQ(plan->entry_count, 0);
  EXPECT_EQ(plan->term_errlevel, 0);
  EXPECT_EQ(plan->cat.dak_mask, 0u);
  EXPECT_EQ(plan->notbef.date.year, 0);
  EXPECT_EQ(plan->notbef.time.hour, 0xFF);
  EXPECT_EQ(plan->list_block.first, nullptr);
  EXPECT_EQ(plan->cat.caller2460[0], 2);
  EXPECT_NE(uc_pln_ccsid(*plan.get()), 0);
}

TEST_F(PlanRecordTest, DefaultIdsAreADollarAndFiveDigits) {
  for (auto [number, id] : {std::pair{7, "$00007"}, std::pair{12345, "$12345"}, std::pair{0, "$00000"}}) {
    char field[16] = {};
    ASSERT_EQ(set_default_id(ctx(), number, field), 0);
    EXPECT_EQ(std::string(field, 16), std::string(id) + std::string(16 - std::strlen(id), '\0'));
  }
}

TEST_F(PlanRecordTest, ConditionIdsRegisterInOrderAndTwiceWhenNamedTwice) {
  Plan plan(ctx());
  plan.add("A");
  pln_block later{};
  std::strcpy(later.id, "B");
  EXPECT_EQ(register_cond(plan, later, "A"), 0);
  EXPECT_EQ(register_cond(plan, later, "A"), 0);
  EXPECT_EQ(ids(plan.entry(0).block), "B B ");
  // Parameter terms name no entry.
  EXPECT_EQ(register_cond(plan, later, "NOSUCH", nullptr, CO_COND_PARM), 0);
  EXPECT_EQ(register_cond(plan, later, "NOSUCH"), UC_PLN_LIST);
  EXPECT_NE(logged().find("KVXUC274E"), std::string::npos);
}

// The 33rd registration is refused and leaves the 32 names as they were.
TEST_F(PlanRecordTest, TheThirtyThirdConditionedEntryIsRefusedAndChangesNothing) {
  Plan plan(ctx());
  plan.add("A");
  pln_block later{};
  for (int i = 0; i < 32; ++i) {
    std::snprintf(later.id, sizeof later.id, "E%d", i);
    ASSERT_EQ(register_cond(plan, later, "A"), 0);
  }
  const pln_cond_req before = plan.entry(0).block.cond_req;
  std::strcpy(later.id, "E32");
  EXPECT_EQ(register_cond(plan, later, "A"), UC_PLN_ERROR);
  EXPECT_NE(logged().find("KVXUC275E"), std::string::npos);
  EXPECT_EQ(plan.entry(0).block.cond_req.number, 32);
  EXPECT_EQ(std::memcmp(&before, &plan.entry(0).block.cond_req, sizeof before), 0);
}

// A check limited by last_id (the editor re-checking entry X) keeps the
// other ids of the entry it names and holds X once.
TEST_F(PlanRecordTest, ARecheckKeepsTheOtherIdsAndRegistersOnce) {
  Plan plan(ctx());
  pln_block& a = plan.add("A");
  std::strcpy(a.cond_req.id_names[0], "X");
  std::strcpy(a.cond_req.id_names[1], "Y");
  a.cond_req.number = 2;
  plan.add("X");
  plan.add("Y");
  pln_block x{};
  std::strcpy(x.id, "X");
  EXPECT_EQ(register_cond(plan, x, "A", "A"), 0);
  EXPECT_EQ(ids(plan.entry(0).block), "Y X ");
  // An entry behind last_id cannot be named.
  EXPECT_EQ(register_cond(plan, x, "Y", "A"), UC_PLN_LIST);
}

TEST_F(PlanRecordTest, TheWindowsOfAConditionMustLetTheNamedEntryStartFirst) {
  struct Case {
    uint16_t time_zone;
    mrx_date start_date;
    uint8_t start_hour;
    mrx_date end_date;
    uint8_t end_hour;
    uint16_t rc;
  };
  const mrx_date may1{2026, 5, 1}, may2{2026, 5, 2}, none{0, 0, 0};
  const Case cases[] = {
      {1, may1, 8, may2, 8, 0},              // starts a day before the other ends
      {1, may2, 8, may1, 8, UC_PLN_ERRORS},  // starts a day after
      {1, may1, 17, may1, 8, UC_PLN_ERRORS}, // same day, later hour
      {1, may1, 8, may1, 8, UC_PLN_ERRORS},  // same day, same time
      {1, may1, 7, may1, 8, 0},
      {0, may2, 8, may1, 8, 0},              // local time at the destinations: not checked
      {1, none, 8, may1, 8, 0},              // a date missing: not checked
      {1, may2, 0xFF, may1, 8, 0},           // a time missing: not checked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_date.day << " " << int{c.start_hour} << " / " << c.end_date.day << " "
                                    << int{c.end_hour} << " zone " << c.time_zone);
    Plan plan(ctx());
    pln_block& a = plan.add("A");
    a.exec_time_wnd.notbef = {c.start_date, {c.start_hour, 0, 0, 0}};
    pln_block b{};
    std::strcpy(b.id, "B");
    b.time_zone = c.time_zone;
    b.exec_time_wnd.notaft = {c.end_date, {c.end_hour, 0, 0, 0}};
    EXPECT_EQ(register_cond(plan, b, "A"), c.rc);
  }
}

TEST_F(PlanRecordTest, DeletingAnEntryTakesItsDependentsAndTheirIds) {
  Plan plan(ctx());
  pln_block& z = plan.add("Z");
  plan.add("A");
  pln_block b{}, c{}, d{};
  std::strcpy(b.id, "B");
  std::strcpy(c.id, "C");
  std::strcpy(d.id, "D");
  plan.add("B");
  ASSERT_EQ(register_cond(plan, b, "A"), 0);
  ASSERT_EQ(register_cond(plan, b, "Z"), 0);
  plan.add("C");
  ASSERT_EQ(register_cond(plan, c, "A"), 0);
  plan.add("D");
  ASSERT_EQ(register_cond(plan, d, "Z"), 0);
  EXPECT_EQ(ids(z), "B D ");

  ASSERT_EQ(delete_cond_id(ctx(), "A", &plan->list_block), 0);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(id_of(plan.entry(0).block), "Z");
  EXPECT_EQ(id_of(plan.entry(1).block), "D");
  EXPECT_EQ(ids(plan.entry(0).block), "D ");
  char missing[16] = "A";
  EXPECT_EQ(delete_cond_id(ctx(), missing, &plan->list_block), UC_PLN_LIST);
}

TEST_F(PlanRecordTest, ThePlansStartIsTheEarliestNotBeforeOfItsEntries) {
  Plan plan(ctx());
  uc_init_pln(ctx(), plan.get());
  pln_block none{};
  none.exec_time_wnd.notbef.time = {0xFF, 0xFF, 0xFF, 0};
  min_not_bef(ctx(), plan.get(), &none);
  EXPECT_EQ(plan->notbef.date.year, 0);
  EXPECT_EQ(plan->notbef.time.hour, 0xFF);

  pln_block later{}, earlier{}, same_day_earlier{};
  later.exec_time_wnd.notbef = {{2026, 5, 3}, {9, 0, 0, 0}};
  earlier.exec_time_wnd.notbef = {{2026, 5, 1}, {12, 0, 0, 0}};
  same_day_earlier.exec_time_wnd.notbef = {{2026, 5, 1}, {6, 30, 0, 0}};
  for (const pln_block* b : {&none, &later, &none, &earlier, &later, &same_day_earlier}) min_not_bef(ctx(), plan.get(), b);
  EXPECT_EQ(plan->notbef.date.day, 1);
  EXPECT_EQ(plan->notbef.time.hour, 6);
  EXPECT_EQ(plan->notbef.time.minute, 30);
}

TEST_F(PlanRecordTest, CmStatusesHaveTheirWords) {
  struct Case {
    uint8_t status;
    const char* word;
  };
  for (const Case& c : {Case{9, "INRR"}, Case{0, "AVAILABLE"}, Case{0x20, "INERROR"}, Case{7, "UI"}, Case{1, nullptr}}) {
    const char* word = nullptr;
    const uint16_t rc = uc_conv2cmst_ext(ctx(), &word, c.status);
    if (c.word == nullptr) {
      EXPECT_EQ(rc, UC_PLN_ERROR);
      EXPECT_NE(logged().find("KVXUC557E"), std::string::npos);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(word, c.word);
    }
  }
}

// The server is asked for a target, then a static group, then a dynamic
// group, each in a fresh 239-byte block; the first that exists ends it.
TEST_F(PlanRecordTest, TheTargetCheckAsksForEachKindInTurn) {
  int32_t exists = DB_DTG;
  peer().answer(RB_QUERY_ENTRY, [&exists](std::span<uint8_t> b) {
    return co::bytes::load16le(b.data() + RB_QE_REC_TYPE) == exists ? uint16_t{0} : uint16_t{0x2002};
  });
  struct Case {
    int32_t exists;
    uint16_t rc;
    size_t queries;
  };
  for (const Case& c : {Case{DB_TRG, 0, 1}, Case{DB_TG, 0, 2}, Case{DB_DTG, 0, 3}, Case{0, UC_PLN_ERROR, 3}}) {
    exists = c.exists;
    const size_t before = peer().count(RB_QUERY_ENTRY);
    EXPECT_EQ(uc_validate_tgt(ctx(), kSession, "ws2"), c.rc);
    EXPECT_EQ(peer().count(RB_QUERY_ENTRY) - before, c.queries);
  }
  const rb_peer::Exchange last = peer().exchanges().back();
  ASSERT_EQ(last.sent.size(), 239u);
  EXPECT_EQ(co::bytes::load16le(last.sent.data() + 2), 239);
  EXPECT_EQ(std::memcmp(last.sent.data() + 8, kSession, 8), 0);
  EXPECT_EQ(co::bytes::load16le(last.sent.data() + 32), DB_DTG);
  EXPECT_EQ(co::bytes::load16le(last.sent.data() + 34), 152);
  EXPECT_EQ(co::bytes::load16le(last.sent.data() + 38), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(last.sent.data() + 44), "ws2");
  // Any other answer is the result.
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t{0x3005}; });
  EXPECT_EQ(uc_validate_tgt(ctx(), kSession, "ws2"), 0x3005);
}

}  // namespace
