// The rules the dynamic-group editor composes, evaluated by the server's
// condition evaluator over a database of four targets: each expression
// selects exactly the targets its rules name, and reads back into the same
// rules.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mora/sf/tests/sf_testenv.h"
#include "ui/target_dialogs/mrxgidtl.h"
#include "ui/framework/mrxcvapp.h"

// The test links the window library without a program's own start and
// idle work.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

using sf_test::kServer;

// The texts of key set 0 that the cases use, as the editor loads them.
RuleTexts target_texts() {
  RuleTexts texts;
  texts.key_types = {"Target Installation Parameter", "Hardware Token", "Discovered Hardware",
                     "Change Management Status"};
  texts.cms[0] = {7715, "Distributed", 11};
  return texts;
}

class DynRuleEval : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_target(kServer, 11);
    // T1, T2 in sales; T3 has the product distributed; T4 in hr with 16 MB
    // configured and a code that is no number.
    for (const char* name : {"T1", "T2", "T3"}) add_target(name, 11);
    add_target("T4", 11, {{"MEM", "16"}});
    put_tokens(DB_PRM, "T1", {{"DEPT", "sales"}});
    put_tokens(DB_PRM, "T2", {{"DEPT", "sales"}});
    put_tokens(DB_PRM, "T4", {{"DEPT", "hr"}, {"CODE", "2a"}});
    put_hw("T2", {{"PWS.memorySizeMb", "32"}});
    add_cf("APP.PROD.REF");
    put_cms("T3", "APP.PROD.REF", 11);
  }
  std::set<std::string> selected(const std::string& expression) {
    sf_tree_node* root = tree(expression.c_str());
    std::set<std::string> names;
    if (root == nullptr) return names;
    for (const char* name : {"T1", "T2", "T3", "T4"}) {
      if (sf_evaluate_tree(ctx(), root, name, 0) == 1) names.insert(name);
    }
    return names;
  }
};

TEST_F(DynRuleEval, EachComposedExpressionSelectsTheTargetsItsRulesName) {
  const RuleTexts texts = target_texts();
  const struct {
    const char* what;
    std::vector<rule_fields> rules;
    std::set<std::string> targets;
  } cases[] = {
      {"sales or distributed",
       {{kCombNone, 0, kKeyParameter, "DEPT", kOpEqual, "sales", 0},
        {kCombOr, 0, kKeyStatusOrOs, "APP.PROD.REF", kOpEqual, "Distributed", 0}},
       {"T1", "T2", "T3"}},
      {"sales and not distributed",
       {{kCombNone, 0, kKeyParameter, "DEPT", kOpEqual, "sales", 0},
        {kCombAndNot, 0, kKeyStatusOrOs, "APP.PROD.REF", kOpEqual, "Distributed", 0}},
       {"T1", "T2"}},
      {"not (not sales or 16 MB configured)",
       {{kCombNot, 1, kKeyParameter, "DEPT", kOpNotEqual, "sales", 0},
        {kCombOr, 0, kKeyHardware, "MEM", 4, "16", 1}},
       // T3 has no DEPT: its comparison is false either way.
       {"T1", "T2", "T3"}},
      {"discovered memory of 16 or more", {{kCombNone, 0, kKeyDiscovered, "PWS.memorySizeMb", 4, "16", 0}}, {"T2"}},
      {"a quoted value that is no number", {{kCombNone, 0, kKeyParameter, "CODE", kOpEqual, "2a", 0}}, {"T4"}},
      {"configured memory below 16", {{kCombNone, 0, kKeyHardware, "MEM", 3, "16", 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuleList list;
    for (const rule_fields& f : c.rules) list.add(get_rule_from_fields(f, texts));
    std::string expression;
    ASSERT_TRUE(list.joined(expression));
    SCOPED_TRACE(expression);
    EXPECT_EQ(selected(expression), c.targets);
    // The stored expression reads back into the same rules and fields.
    const RuleList back(expression, texts);
    ASSERT_EQ(back.size(), c.rules.size());
    rule_fields parsed;
    for (size_t i = 0; i < back.size(); ++i) {
      put_rule_in_fields(back.internal(i), i == 0, texts, parsed);
      EXPECT_EQ(get_rule_from_fields(parsed, texts).internal, list.internal(i)) << i;
    }
  }
}

// A key name goes into the rule text unquoted: one holding an operator or a
// bracket would, as the server evaluates it, ask about another key (here
// DEPT, which selects T1 and T2) although no target has a key of the name
// typed. The editor's check refuses each; a plain name that no target has
// selects none.
TEST_F(DynRuleEval, AKeyNameThatWouldRewriteTheExpressionIsRefused) {
  const RuleTexts texts = target_texts();
  const struct {
    const char* name;
    unsigned parens;  // the rule's own brackets, open and close
  } cases[] = {{"DEPT=\"sales\"|TPM.NOKEY", 0}, {"DEPT!=1&TPM.DEPT", 0}, {"DEPT = sales | TPM.NOKEY", 0},
               {"NOKEY=1)|(TPM.DEPT", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rule_fields f{kCombNone, c.parens, kKeyParameter, c.name, kOpEqual, "sales", c.parens};
    const std::string expression = get_rule_from_fields(f, texts).internal;
    SCOPED_TRACE(expression);
    EXPECT_FALSE(selected(expression).empty()) << "the name as the server reads it";
    const RuleCheck check = check_rule_fields(f, true, false, texts);
    EXPECT_EQ(check.message, kMsgBadKeyName);
    EXPECT_EQ(check.focus, RuleCheck::kName);
  }
  const rule_fields plain{kCombNone, 0, kKeyParameter, "NOKEY", kOpEqual, "sales", 0};
  EXPECT_EQ(check_rule_fields(plain, true, false, texts).message, 0u);
  EXPECT_EQ(selected(get_rule_from_fields(plain, texts).internal), std::set<std::string>{});
}

}  // namespace
