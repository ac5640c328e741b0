// The rule editor's list and checks without a window: what each editing
// step does to the rules and their lines, what OK hands back, and which
// fields each check refuses with which message and focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/target_dialogs/mrxgidtl.h"
#include "ui/tests/gui_texts.h"

namespace {

class RuleEditorList : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_gui_texts();
    tar_ = load_rule_texts(0);
    cat_ = load_rule_texts(1);
  }
  ::RuleText rule(unsigned comb, const char* name, const char* value = "1") {
    return get_rule_from_fields(rule_fields{comb, 0, kKeyParameter, name, kOpEqual, value, 0}, tar_);
  }
  static std::vector<std::string> internals(const RuleList& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); ++i) out.push_back(list.internal(i));
    return out;
  }
  RuleTexts tar_, cat_;
};

TEST_F(RuleEditorList, AnEmptyExpressionListsNothingAndOkHandsBackOneBlank) {
  for (const char* text : {"", " ", "   "}) {
    const RuleList list(text, tar_);
    EXPECT_EQ(list.size(), 0u);
    std::string out = "unchanged";
    ASSERT_TRUE(list.joined(out));
    EXPECT_EQ(out, " ");
  }
}

TEST_F(RuleEditorList, AStoredExpressionKeepsItsRulesAsReadAndComposesTheirLines) {
  const RuleList list(" TPM.DEPT = \"sales\"  | CMS.APP.PROD.REF = 11  ", tar_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.internal(0), "TPM.DEPT = \"sales\"");
  EXPECT_EQ(list.display(0), "Target Installation Parameter:DEPT = sales ");
  EXPECT_EQ(list.display(1), "OR Change Management Status:APP.PROD.REF = Distributed ");
}

TEST_F(RuleEditorList, AddedRulesJoinIntoTheExpressionEachFollowedByOneBlank) {
  RuleList list;
  list.add(rule(kCombNone, "A"));
  list.add(rule(kCombAnd, "B", "x"));
  std::string out;
  ASSERT_TRUE(list.joined(out));
  EXPECT_EQ(out, " TPM.A = 1  & TPM.B = \"x\"  ");
  EXPECT_EQ(RuleList(out, tar_).size(), 2u);
}

TEST_F(RuleEditorList, ANewFirstRuleGivesTheFormerFirstAnAndUnlessAReplaceMovedIt) {
  RuleList list;
  list.add(rule(kCombNone, "A"));
  list.add(rule(kCombOr, "B"));
  list.insert(0, rule(kCombNot, "C"), false);
  EXPECT_EQ(internals(list), (std::vector<std::string>{"!TPM.C = 1 ", "& TPM.A = 1 ", "| TPM.B = 1 "}));
  EXPECT_EQ(list.display(1), "AND Target Installation Parameter:A = 1 ");

  // Replace of the first rule: erased, then inserted without an AND.
  list.erase(0);
  list.insert(0, rule(kCombNone, "D"), true);
  EXPECT_EQ(internals(list), (std::vector<std::string>{"TPM.D = 1 ", "& TPM.A = 1 ", "| TPM.B = 1 "}));
}

TEST_F(RuleEditorList, RemovingTheFirstRuleTakesTheCombinationOfTheNextKeepingItsNot) {
  RuleList list;
  list.add(rule(kCombNone, "A"));
  list.add(rule(kCombOrNot, "B"));
  list.add(rule(kCombAndNot, "C"));
  list.remove(0);
  EXPECT_EQ(list.internal(0), "!TPM.B = 1 ");
  EXPECT_EQ(list.display(0), "NOT Target Installation Parameter:B = 1 ");
  list.remove(0);
  EXPECT_EQ(list.internal(0), "!TPM.C = 1 ");
  EXPECT_EQ(list.display(0), "NOT Target Installation Parameter:C = 1 ");
  list.remove(0);
  EXPECT_EQ(list.size(), 0u);
  list.remove(0);  // nothing left to remove
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(RuleEditorList, ThirtyRulesFillTheListAndAnInsertPastThemDropsTheLast) {
  RuleList list;
  list.add(rule(kCombNone, "R0"));
  for (int i = 1; i < 30; ++i) list.add(rule(kCombAnd, ("R" + std::to_string(i)).c_str()));
  EXPECT_TRUE(list.full());
  list.insert(1, rule(kCombOr, "NEW"), false);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.internal(1), "| TPM.NEW = 1 ");
  EXPECT_EQ(list.internal(29), "& TPM.R28 = 1 ");
}

TEST_F(RuleEditorList, UnbalancedParenthesesAnywhereInTheTextRefuseOk) {
  const struct {
    const char* value;
    unsigned open, close;
    bool accepted;
  } cases[] = {{"1", 1, 1, true}, {"1", 1, 0, false}, {"1", 0, 1, false}, {"a(b", 0, 0, false}, {"(x)", 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RuleList list;
    list.add(get_rule_from_fields(rule_fields{kCombNone, c.open, kKeyParameter, "A", kOpEqual, c.value, c.close},
                                  tar_));
    std::string out = "unchanged";
    EXPECT_EQ(list.joined(out), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(out, "unchanged");
    }
  }
}

TEST_F(RuleEditorList, EachCheckRefusesWithItsMessageAndTheFieldToFocus) {
  const struct {
    const char* what;
    rule_fields f;
    bool first_rule, first_table, key_set_0;
    unsigned message;
    RuleCheck::Focus focus;
  } cases[] = {
      {"first rule with AND", {kCombAnd, 0, 0, "A", 0, "1", 0}, true, false, true, kMsgFirstCombination,
       RuleCheck::kCombination},
      {"first rule with NOT", {kCombNot, 0, 0, "A", 0, "1", 0}, true, false, true, 0, RuleCheck::kNone},
      {"first rule, first-rule table", {kCombNone, 0, 0, "A", 0, "1", 0}, true, true, true, 0, RuleCheck::kNone},
      {"second rule blank", {kCombNone, 0, 0, "A", 0, "1", 0}, false, false, true, kMsgNoCombination,
       RuleCheck::kCombination},
      {"second rule NOT", {kCombNot, 0, 0, "A", 0, "1", 0}, false, false, true, kMsgNoCombination,
       RuleCheck::kCombination},
      // An Add into an empty list: the first-rule table is bound.
      {"add into empty list", {kCombNone, 0, 0, "A", 0, "1", 0}, false, true, true, 0, RuleCheck::kNone},
      {"> abc", {kCombAnd, 0, 0, "A", 2, "abc", 0}, false, false, true, kMsgNotNumeric, RuleCheck::kValue},
      {"<= -3.5", {kCombAnd, 0, 0, "A", 5, "-3.5", 0}, false, false, true, 0, RuleCheck::kNone},
      {"<> abc", {kCombAnd, 0, 0, "A", 1, "abc", 0}, false, false, true, 0, RuleCheck::kNone},
      {"quote in value", {kCombAnd, 0, 0, "A", 0, "a\" | TPM.B = \"b", 0}, false, false, true, kMsgQuoteInValue,
       RuleCheck::kValue},
      {"bar in key name", {kCombAnd, 0, 0, "A|TPM.B", 0, "1", 0}, false, false, true, kMsgBadKeyName,
       RuleCheck::kName},
      {"blank in key name", {kCombAnd, 0, 0, "A B", 0, "1", 0}, false, false, true, kMsgBadKeyName, RuleCheck::kName},
      {"bracket in key name", {kCombAnd, 0, 0, "A)", 0, "1", 0}, false, false, true, kMsgBadKeyName,
       RuleCheck::kName},
      {"comparison in key name", {kCombAnd, 0, 0, "A<=B", 0, "1", 0}, false, false, true, kMsgBadKeyName,
       RuleCheck::kName},
      {"dotted key name", {kCombAnd, 0, 2, "PWS.memorySizeMb", 4, "16", 0}, false, false, true, 0, RuleCheck::kNone},
      {"status typed loosely", {kCombAnd, 0, 3, "A.B", 0, "distributed", 0}, false, false, true, kMsgBadStatus,
       RuleCheck::kValue},
      {"status text", {kCombAnd, 0, 3, "A.B", 0, "Distributed", 0}, false, false, true, 0, RuleCheck::kNone},
      {"os key other name", {kCombAnd, 0, 3, "OS", 0, "SOLARIS", 0}, false, false, false, kMsgNotOsToken,
       RuleCheck::kName},
      {"os key", {kCombAnd, 0, 3, kOsToken, 0, "SOLARIS", 0}, false, false, false, 0, RuleCheck::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RuleCheck check = check_rule_fields(c.f, c.first_rule, c.first_table, c.key_set_0 ? tar_ : cat_);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.focus, c.focus);
  }
}

}  // namespace
