// Conditions of plan entries evaluated against records written straight
// into the request-handler database: the status classes of every term, the
// share table of percentage terms, parameters of the target, the operators
// without precedence, and the checker and the evaluation refusing the same
// texts.
#include <array>

#include "mora/co/cond.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rq_rhdb_io.h"

namespace rhpt_test {
namespace {

// count, completed, then the targets at NORMAL, WARNING, ERROR, SEVERE, UNRECOVERABLE.
using Counts = std::array<uint16_t, 7>;

// What one evaluation gives back, compared as a whole. The verdict is 1 for TRUE and 0 for FALSE;
// the scope carries a value just with rc 27, when the condition cannot be decided yet.
struct Outcome {
  uint16_t rc, verdict, scope;
  bool operator==(const Outcome&) const = default;
};
// Lets a failed expectation print the three values by name. It must stay in the namespace of
// Outcome to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{rc " << o.rc << ", verdict " << o.verdict << ", scope " << o.scope << "}";
}

// The helpers build records directly, without running a request, so a test can set status, level
// and counts in combinations of its own choice. All of them use the same request id, which is how
// eval finds what they wrote.
class RhptEvalCond : public RhptTest {
 protected:
  static ::req_id id() { return rhmn_test::make_id("USER1", "SRV1", 1); }

  // Writes seven consecutive 16-bit values from `at`. For {10, 9, 4, 0, 3, 2, 0} the 10 targets
  // land at +0, the 9 completed at +2 and the 3 at ERROR at +8.
  static void put_counts(Bytes& r, size_t at, const Counts& c) {
    for (size_t i = 0; i < c.size(); ++i) store16le(&r[at + 2 * i], c[i]);
  }
  void write(int32_t db, Bytes& r) {
    // DBE_REPLACED is as good as 0 because the table tests write the same key again for each case.
    // A failed assertion returns from this helper alone; the calling test goes on.
    const uint16_t rc = rq_rhdb::put(ctx(), db, r);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  void function(const char* name, uint16_t status, uint16_t level = 0, const Counts& c = {}) {
    Bytes r = rq_tree::keyed(ctx(), DB_RQF, id(), name, nullptr, nullptr);
    store16le(&r[rhdb_funct::status], status);
    store16le(&r[rhdb_funct::error_level], level);
    store16le(&r[rhdb_funct::pending_cmd], RQ_NO_PENDING_CMD);
    put_counts(r, rhdb_funct::target_counts, c);
    write(DB_RQF, r);
  }
  void domain(const char* name, uint16_t status, uint16_t level = 0, const Counts& c = {}) {
    // Keyed by entry name and server, with no target; function() leaves the server out too, and
    // target() fills in all three.
    Bytes r = rq_tree::keyed(ctx(), DB_RQD, id(), name, "SRV1", nullptr);
    store16le(&r[rhdb_domain::status], status);
    store16le(&r[rhdb_domain::error_level], level);
    put_counts(r, rhdb_domain::target_counts, c);
    write(DB_RQD, r);
  }
  // The default `who` is the same t1 that eval uses, so target terms find this record unless a
  // test names another target.
  void target(const char* name, uint16_t status, uint16_t level = 0, uint32_t sense = 0,
              uint16_t pending = RQ_NO_PENDING_CMD, const char* who = "t1") {
    Bytes r = rq_tree::keyed(ctx(), DB_RQT, id(), name, "SRV1", who);
    store16le(&r[rhdb_target::status], status);
    store16le(&r[rhdb_target::error_level], level);
    store32le(&r[rhdb_target::error_code], sense);
    store16le(&r[rhdb_target::pending_cmd], pending);
    write(DB_RQT, r);
  }
  // All three levels of a function in one status.
  void all_levels(const char* name, uint16_t status, uint16_t level = 0) {
    // One target, completed, with no count at any level.
    function(name, status, level, {1, 1, 0, 0, 0, 0, 0});
    domain(name, status, level, {1, 1, 0, 0, 0, 0, 0});
    target(name, status, level);
  }

  Outcome eval(const std::string& condition, const char* who = "t1") {
    // The entry whose condition is examined is $00009, given as a built record that is not written
    // to the database. The conditions refer to other entries.
    Bytes examined = rq_tree::keyed(ctx(), DB_RQF, id(), "$00009", nullptr, nullptr);
    // Verdict and scope start at 7, which no test expects, so a result that the evaluation forgets
    // to set does not pass as FALSE.
    RQ_COND_BLOCK b{examined.data(), condition.c_str(), who, 7, 7};
    const uint16_t rc = rq_eval_cond(ctx(), &b);
    // The scope is compared for rc 27 and replaced by 0 otherwise, so a 0 in an expected outcome
    // says nothing about what the block held. The verdict is compared in every case, also for rc
    // 28.
    return {rc, b.verdict, rc == 27 ? b.scope : uint16_t{0}};
  }
};

TEST_F(RhptEvalCond, EmptyAndBlankConditionsAreTrue) {
  for (const char* text : {"", " ", "   \t  "}) EXPECT_EQ(eval(text), (Outcome{0, 1, 0})) << "'" << text << "'";
}

// Each keyword over completed, deleted, undecided and missing records.
TEST_F(RhptEvalCond, EveryTermFollowsTheStatusOfItsRecord) {
  // `kind` is the number expected as scope when this term is the one that cannot be decided.
  struct Term {
    const char* text;
    uint16_t kind;
  } terms[] = {
      {"EE($00001) >= NORMAL", 1}, {"CE($00001)", 2}, {"ED($00001) >= NORMAL", 3}, {"CD($00001)", 4},
      {"ET($00001) >= NORMAL", 5}, {"ST($00001) = 0000:0000", 6}, {"CT($00001)", 7},
  };
  struct Status {
    uint16_t status;
    uint16_t rc, verdict;  // scope: the term's kind when undecided
  } statuses[] = {
      {RQ_COMPLETED_OK, 0, 1}, {RQ_COMPLETED_NOK, 0, 1}, {DELETED_BY_SYSTEM, 0, 1},
      {RQ_DELETED, 0, 0},      {DELETED_BY_USER, 0, 0},  {DELETED_BY_COND, 0, 0},
      {RQ_NOT_STARTED, 27, 0}, {18, 27, 0},             {RQ_WAIT_FOR_SCHED, 27, 0},
      {RQ_SCHEDULING, 27, 0},  {RQ_SCHEDULED, 27, 0},   {RQ_HELD, 27, 0},
  };
  // Must run before the loop below writes $00001: a term about a record that does not exist is
  // TRUE.
  for (const Term& t : terms) EXPECT_EQ(eval(t.text), (Outcome{0, 1, 0})) << "no record: " << t.text;
  for (const Status& s : statuses) {
    // Level and sense code stay 0, so the comparisons with NORMAL and 0000:0000 hold by themselves
    // and the status alone decides the outcome.
    all_levels("$00001", s.status);
    for (const Term& t : terms)
      EXPECT_EQ(eval(t.text), (Outcome{s.rc, s.verdict, s.rc == 27 ? t.kind : uint16_t{0}}))
          << t.text << " over status " << s.status;
  }
}

TEST_F(RhptEvalCond, CompletionOfAnEntryWaitsUntilItEnds) {
  function("$00001", RQ_SCHEDULING);
  EXPECT_EQ(eval("CE($00001)"), (Outcome{27, 0, 2}));
  // Ending with errors is still completion: the same term turns from undecided to TRUE, whatever
  // the level.
  function("$00001", RQ_COMPLETED_NOK, 8);
  EXPECT_EQ(eval("CE($00001)"), (Outcome{0, 1, 0}));
}

// The share table: 10 targets, shares of 10 per target.
TEST_F(RhptEvalCond, PercentageTermsSumTheSharesTheOperandSelects) {
  // A target's share is 100 divided by the number of targets, truncated: 3 targets give 33 each,
  // so two reach 66 but not 67. An operand that selects no level, such as < NORMAL, is FALSE even
  // at a required share of 0.
  struct Case {
    Counts counts;
    const char* text;
    uint16_t verdict;
  } cases[] = {
      {{10, 9, 4, 0, 3, 2, 0}, "EE($00001,50) >= ERROR", 1},  // 30 + 20
      {{10, 4, 1, 0, 2, 1, 0}, "EE($00001,50) >= ERROR", 0},  // 40 completed < 50
      {{10, 9, 4, 0, 3, 2, 0}, "EE($00001,60) >= ERROR", 0},
      {{10, 10, 0, 0, 0, 0, 10}, "EE($00001,50) < NORMAL", 0},
      {{10, 10, 10, 0, 0, 0, 0}, "EE($00001,50) > UNRECOVERABLE", 0},
      {{10, 10, 10, 0, 0, 0, 0}, "EE($00001,0) < NORMAL", 0},
      {{10, 10, 2, 3, 5, 0, 0}, "EE($00001,50) = ERROR", 1},
      {{10, 10, 2, 3, 4, 1, 0}, "EE($00001,50) = ERROR", 0},
      {{10, 10, 0, 0, 0, 0, 5}, "EE($00001,50) = UNRECOV", 1},
      {{10, 10, 5, 0, 5, 0, 0}, "EE($00001,50) <> ERROR", 1},
      {{10, 10, 4, 0, 6, 0, 0}, "EE($00001,50) <> ERROR", 0},
      {{10, 10, 2, 3, 5, 0, 0}, "EE($00001,50) <= WARNING", 1},
      {{10, 10, 2, 2, 6, 0, 0}, "EE($00001,50) <= WARNING", 0},
      {{10, 10, 2, 3, 5, 0, 0}, "EE($00001,50) < ERROR", 1},
      {{10, 10, 2, 2, 6, 0, 0}, "EE($00001,50) < ERROR", 0},
      {{10, 10, 5, 0, 0, 3, 2}, "EE($00001,50) > ERROR", 1},
      {{10, 10, 5, 0, 1, 2, 2}, "EE($00001,50) > ERROR", 0},
      {{3, 3, 1, 0, 1, 1, 0}, "EE($00001,66) >= ERROR", 1},  // 33 + 33, truncated
      {{3, 3, 1, 0, 1, 1, 0}, "EE($00001,67) >= ERROR", 0},
      {{0, 0, 0, 0, 0, 0, 0}, "EE($00001,50) >= NORMAL", 0},  // no targets: no share
  };
  for (const Case& c : cases) {
    // The highest level is 12 in all cases, so >= ERROR would hold if it were compared; the cases
    // expecting 0 prove that the counts decide.
    function("$00001", RQ_COMPLETED_NOK, 12, c.counts);
    domain("$00001", RQ_COMPLETED_NOK, 12, c.counts);
    EXPECT_EQ(eval(c.text), (Outcome{0, c.verdict, 0})) << c.text;
    std::string on_domain = c.text;
    // Turns EE into ED, so the same text and counts are checked against the domain record as well.
    on_domain[1] = 'D';
    EXPECT_EQ(eval(on_domain), (Outcome{0, c.verdict, 0})) << on_domain;
  }
}

// At the full share (given or not) the highest level reached is compared.
TEST_F(RhptEvalCond, LevelTermsWithoutAShareCompareTheHighestLevel) {
  // One target of ten is at ERROR, a share of 10, yet >= ERROR must be TRUE: the stored level 8 is
  // compared and the counts are ignored.
  function("$00001", RQ_COMPLETED_NOK, 8, {10, 1, 0, 0, 1, 0, 0});
  // The target gets level 4 while the function has 8, so a term reading the wrong record gives a
  // different verdict.
  target("$00001", RQ_COMPLETED_NOK, 4);
  struct Case {
    const char* text;
    uint16_t verdict;
  } cases[] = {
      {"EE($00001) >= ERROR", 1},        {"EE($00001,100) >= error", 1}, {"EE($00001) > ERROR", 0},
      {"EE($00001) = SEVERE", 0},        {"ET($00001) = WARNING", 1},    {"ET($00001) < ERROR", 1},
      {"ET($00001) = NORMAL", 0},        {"ET($00001) >= Severe", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), (Outcome{0, c.verdict, 0})) << c.text;
}

TEST_F(RhptEvalCond, SenseCodeTermsCompareTheTargetsCodeAndPendingDeletesAreFalse) {
  // The text form splits the code into its upper and lower 16 bits: 0x08060003 is written
  // 0806:0003.
  target("$00001", RQ_COMPLETED_NOK, 8, 0x08060003);
  EXPECT_EQ(eval("ST($00001) = 0806:0003"), (Outcome{0, 1, 0}));
  EXPECT_EQ(eval("ST($00001) <> 0806:0003"), (Outcome{0, 0, 0}));
  EXPECT_EQ(eval("ST($00001) > 0806:0002"), (Outcome{0, 1, 0}));
  EXPECT_EQ(eval("ST($00001) = 0806:0004"), (Outcome{0, 0, 0}));
  // Just the pending command changes. All three terms below would be TRUE for this status, level
  // and code without it.
  target("$00001", RQ_COMPLETED_NOK, 8, 0x08060003, RQ_DELETE_PENDING);
  for (const char* text : {"ST($00001) = 0806:0003", "CT($00001)", "ET($00001) = ERROR"})
    EXPECT_EQ(eval(text), (Outcome{0, 0, 0})) << text;
}

// The target's configuration first, then its hardware record; a parameter
// neither has is FALSE and what follows is still evaluated.
TEST_F(RhptEvalCond, ParametersComeFromTheConfigurationThenTheHardware) {
  auto cfg = trg_test::target("t3", "T3", DB_TARGET_LOCAL, DB_TARGET_PUSH, "NET1", "SRV1");
  // With no parameters in the configuration, anything found for t3 has to come from the hardware
  // record.
  cfg->num_hw = 0;
  ASSERT_EQ(trg_test::put(ctx(), *cfg), 0);
  auto hw = std::make_unique<DB_TARGET_HW>();
  co::bytes::field_put(hw->target_name, "t3");
  // Two slots are filled and the count says so; DISK is in neither.
  hw->num_hw = 2;
  co::bytes::field_put(hw->hw[0].name, "MEM");
  co::bytes::field_put(hw->hw[0].value, "16");
  co::bytes::field_put(hw->hw[1].name, "CPU");
  co::bytes::field_put(hw->hw[1].value, "586");
  const char* key = "t3";
  ASSERT_EQ(db_put(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw), 0);
  // Makes CE($00001) TRUE, so the OR and AND cases show that the term after a missing parameter is
  // still reached.
  function("$00001", RQ_COMPLETED_OK);

  // Compares t1, whose CPU is 486, with t3, whose hardware record says 586. Blanks inside the
  // parentheses are accepted, but the name is case sensitive: cpu is not found. A target that does
  // not exist also gives FALSE with rc 0, not an error.
  struct Case {
    const char* text;
    const char* target;
    Outcome out;
  } cases[] = {
      {"$(CPU) = 486", "t1", {0, 1, 0}},
      {"$( CPU ) <> 486", "t1", {0, 0, 0}},
      {"$(CPU) = 486", "t3", {0, 0, 0}},
      {"$(CPU) > 486", "t3", {0, 1, 0}},
      {"$(MEM) = 16", "t3", {0, 1, 0}},
      {"$(cpu) = 486", "t1", {0, 0, 0}},
      {"$(DISK) = 486", "t1", {0, 0, 0}},
      {"$(CPU) = 486", "nosuch", {0, 0, 0}},
      {"$(DISK) = 486 OR CE($00001)", "t1", {0, 1, 0}},
      {"$(DISK) = 486 AND CE($00001)", "t1", {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, c.target), c.out) << c.text << " on " << c.target;
}

// A TRUE, B and C FALSE (and the other way round): the rest after an
// operator is evaluated as a whole first.
TEST_F(RhptEvalCond, OperatorsHaveNoPrecedenceAndAnyCase) {
  function("$T", RQ_COMPLETED_OK);
  function("$F", RQ_DELETED);
  // Still running, so a term on $W is undecided and gives rc 27 with scope 2.
  function("$W", RQ_SCHEDULING);
  // Grouping from the right shows in the second case: F AND (F OR T) is FALSE, where the usual
  // precedence would give TRUE. An operator needs a blank before it, even after a closing
  // parenthesis. An undecided term wins over a TRUE one beside it in an OR.
  struct Case {
    const char* text;
    Outcome out;
  } cases[] = {
      {"CE($T) OR CE($F) AND CE($F)", {0, 1, 0}},    // T OR (F AND F)
      {"CE($F) AND CE($F) OR CE($T)", {0, 0, 0}},    // F AND (F OR T)
      {"(CE($F) AND CE($F)) OR CE($T)", {0, 1, 0}},
      {"(CE($T))", {0, 1, 0}},
      {"( CE($T) OR CE($F) ) AND ( CE($F) OR CE($T) )", {0, 1, 0}},
      {"CE($T)AND CE($T)", {28, 0, 0}},
      {"(CE($T))AND CE($T)", {28, 0, 0}},
      {"CE($F) AND CE($W)", {27, 0, 2}},  // FALSE does not end the evaluation
      {"CE($W) OR CE($T)", {27, 0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.out) << c.text;
  // All eight spellings. The operands are TRUE and FALSE, so an AND taken for an OR would give 1.
  for (const char* op : {"AND", "ANd", "AnD", "And", "aND", "aNd", "anD", "and"})
    EXPECT_EQ(eval(std::string("CE($T) ") + op + " CE($F)"), (Outcome{0, 0, 0})) << op;
  // The same idea the other way round: an OR taken for an AND would give 0.
  for (const char* op : {"OR", "Or", "oR", "or"})
    EXPECT_EQ(eval(std::string("CE($F) ") + op + " CE($T)"), (Outcome{0, 1, 0})) << op;
}

// Whatever the checker refuses is a bad expression here, and whatever it
// takes is evaluated.
TEST_F(RhptEvalCond, TheCheckerAndTheEvaluationRefuseTheSameTexts) {
  all_levels("$00001", RQ_COMPLETED_OK);
  // The list does not say which texts are valid; it mixes both sorts and tries edges such as a
  // name of 16 characters against one of 17, counting the $.
  const char* texts[] = {
      "CE($00001)",           "EE($00001, 50) >= ERROR", "EE($00001,010) >= ERROR",
      "CE($00001,50)",        "ET($00001,30) = NORMAL",  "EE($00001,101) >= ERROR",
      "EE($00001,x) >= ERROR", "CE($00001) AND",          "CE($00001) )",
      "(CE($00001)",          "CE($00001) XOR CE($00001)", "EE($00001) >= BAD",
      "ST($00001) = 0806:003", "ST($00001) = 0806:00030", "$(CPU) =",
      "$(CPU) 486",           "XX($00001)",              "CE($1234567890123456)",
      "CE($123456789012345)", "()",                      "CE()",
      "CE($00001) OR ((CE($00001)))", "$(CPU) = 486 AND CT($00001)", "ce($00001)",
  };
  for (const char* text : texts) {
    uint32_t at = 0;
    const bool checked = co_chk_cond(ctx(), text, &at, nullptr, nullptr) == 0;
    // Compares two yes/no answers, so it fails in both directions: a text refused by the checker
    // but evaluated, and one accepted by the checker but answered with 28.
    EXPECT_EQ(eval(text).rc == 28, !checked) << text;
  }
}

}  // namespace
}  // namespace rhpt_test
