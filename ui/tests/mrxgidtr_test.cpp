// A dynamic group's rule text without a window: the fields composed into
// both texts and parsed back, stored expressions split into rules, the
// number test, and the rewrite a parse makes of operators in values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/target_dialogs/mrxgidtr.h"
#include "ui/tests/gui_texts.h"

namespace {

class RuleText : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::use_gui_texts(); }
  const RuleTexts& texts(int key_set = 0) {
    static const RuleTexts tar = load_rule_texts(0), cat = load_rule_texts(1);
    return key_set == 0 ? tar : cat;
  }
};

rule_fields fields(unsigned comb, unsigned open, unsigned type, const char* name, unsigned op, const char* value,
                   unsigned close) {
  return rule_fields{comb, open, type, name, op, value, close};
}

std::string shown(const rule_fields& f) {
  return std::to_string(f.comb_op) + "|" + std::to_string(f.open_paren) + "|" + std::to_string(f.key_type) + "|" +
         f.key_name + "|" + std::to_string(f.token_op) + "|" + f.rule_value + "|" + std::to_string(f.close_paren);
}

TEST_F(RuleText, EachRuleComposesBothTextsAndParsesBackToItsFields) {
  const struct {
    rule_fields in;
    int key_set;
    const char *internal, *display;
  } cases[] = {
      {fields(kCombNot, 1, 1, "PWS.memorySizeMb", 4, "16", 0), 0, "!(THW.PWS.memorySizeMb >= 16 ",
       "NOT (Hardware Token:PWS.memorySizeMb >= 16 "},
      {fields(kCombAnd, 0, 3, "APP.PROD.REF", 0, "Distributed", 1), 0, "& CMS.APP.PROD.REF = 11 )",
       "AND Change Management Status:APP.PROD.REF = Distributed )"},
      {fields(kCombOrNot, 0, 0, "DEPT", 1, "sales", 0), 0, "| !TPM.DEPT != \"sales\" ",
       "OR NOT Target Installation Parameter:DEPT <> sales "},
      // A first NOT with "(" on a parameter: operator and quotes rewritten.
      {fields(kCombNot, 1, 0, "DEPT", 1, "sales", 0), 0, "!(TPM.DEPT != \"sales\" ",
       "NOT (Target Installation Parameter:DEPT <> sales "},
      // Every operator; numbers unquoted, the rest quoted.
      {fields(kCombAnd, 0, 1, "A", 0, "-1", 0), 0, "& THW.A = -1 ", "AND Hardware Token:A = -1 "},
      {fields(kCombOr, 0, 1, "A", 2, "1.2.3", 0), 0, "| THW.A > 1.2.3 ", "OR Hardware Token:A > 1.2.3 "},
      {fields(kCombAndNot, 0, 2, "PWS.memorySizeMb", 3, "16", 1), 0, "& !DHW.PWS.memorySizeMb < 16 )",
       "AND NOT Discovered Hardware:PWS.memorySizeMb < 16 )"},
      {fields(kCombAnd, 0, 0, "A", 5, "7", 0), 0, "& TPM.A <= 7 ", "AND Target Installation Parameter:A <= 7 "},
      {fields(kCombAnd, 0, 0, "A", 0, "2a", 0), 0, "& TPM.A = \"2a\" ",
       "AND Target Installation Parameter:A = 2a "},
      {fields(kCombAnd, 0, 0, "A", 0, ".5", 0), 0, "& TPM.A = \".5\" ",
       "AND Target Installation Parameter:A = .5 "},
      {fields(kCombNone, 0, 0, "A", 0, "", 0), 0, "TPM.A =  ", "Target Installation Parameter:A =  "},
      // Another key set: the operating system by name, unquoted.
      {fields(kCombNone, 0, 3, "OPERATING_SYSTEM", 0, "SOLARIS", 0), 1, "OPS.OPERATING_SYSTEM = SOLARIS ",
       "Operating System:OPERATING_SYSTEM = SOLARIS "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.internal);
    const bool first = c.in.comb_op == kCombNone || c.in.comb_op == kCombNot;
    const ::RuleText rule = get_rule_from_fields(c.in, texts(c.key_set));
    EXPECT_EQ(rule.internal, c.internal);
    EXPECT_EQ(rule.display, c.display);
    // Stored in an expression, split out and parsed, the fields come back.
    const std::vector<std::string> rules = put_rules_in_array(join_rules({rule.internal}));
    ASSERT_EQ(rules.size(), 1u);
    rule_fields back;
    put_rule_in_fields(rules[0], first, texts(c.key_set), back);
    EXPECT_EQ(shown(back), shown(c.in));
  }
}

TEST_F(RuleText, AStatusOrSystemNoRowNamesIsLeftOutOfBothTexts) {
  const ::RuleText status = get_rule_from_fields(fields(kCombNone, 0, 3, "A.B", 0, "distributed", 0), texts(0));
  EXPECT_EQ(status.internal, "CMS.A.B =  ");
  EXPECT_EQ(status.display, "Change Management Status:A.B =  ");
  const ::RuleText os = get_rule_from_fields(fields(kCombNone, 0, 3, "OPERATING_SYSTEM", 0, "Linux", 0), texts(1));
  EXPECT_EQ(os.internal, "OPS.OPERATING_SYSTEM =  ");
}

TEST_F(RuleText, ParsingKeepsWhatTheRuleDoesNotSayAndShowsStoredValues) {
  const struct {
    const char* rule;
    bool first;
    const char* fields;  // parsed over fields that were "1|1|2|old|3|old|1"
  } cases[] = {
      // A status number no row has is shown as stored; a known one by name.
      {"& CMS.X = 99 ", false, "0|0|3|X|0|99|0"},
      {"& CMS.X = 128 )", false, "0|0|3|X|0|Not Authorized|1"},
      // A prefix outside the key set keeps the key type; the name is behind
      // the first four characters.
      {"TAK.abc = 1 ", true, "4|0|2|abc|0|1|0"},
      // An operator inside quotes gets blanks like any other.
      {"& TPM.X = \"a=b\" ", false, "0|0|0|X|0|a = b|0"},
      // No operator the table knows: the operator keeps its choice.
      {"& TPM.X ~ 1 ", false, "0|0|0|X|3|~|0"},
      // A combination the bound table lacks gives its first row.
      {"& TPM.X = 1 ", true, "4|0|0|X|0|1|0"},
      {"! !TPM.X = 1 ", false, "0|0|0|X|0|1|0"},
      // An empty rule has no combination and keeps the rest; one cut
      // before its key keeps what follows its parenthesis.
      {"", false, "4|1|2|old|3|old|1"},
      {"| (TP", false, "1|1|2|old|3|old|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    rule_fields f = fields(1, 1, 2, "old", 3, "old", 1);
    put_rule_in_fields(c.rule, c.first, texts(0), f);
    EXPECT_EQ(shown(f), c.fields);
  }
}

TEST_F(RuleText, AParseOfARuleWhoseRewriteOutgrowsItsBudgetKeepsTheFieldsBehind) {
  // 38 operator characters in a quoted value grow the copy past 120.
  const std::string rule = "& TPM.X = \"" + std::string(38, '=') + "\" )";
  rule_fields f = fields(1, 1, 2, "old", 3, "old", 1);
  put_rule_in_fields(rule, false, texts(0), f);
  EXPECT_EQ(shown(f), "0|0|0|X|0|old|1");
}

std::string rule_of(size_t value_chars) { return "& TPM.K = \"" + std::string(value_chars, 'v') + "\""; }

TEST_F(RuleText, SplittingTakesAtMostThirtyRulesAndStopsAtOneOverItsBudget) {
  std::vector<std::string> many(35, "& TPM.K = 1");
  many[0] = "TPM.K = 1";
  EXPECT_EQ(put_rules_in_array(join_rules(many)).size(), 30u);

  // The fourth rule is 120 characters: three rules stand.
  std::vector<std::string> rules = {"TPM.A = 1", "& TPM.B = 2", "| (TPM.C = \"x y\" )", rule_of(108),
                                    "& TPM.E = 5"};
  ASSERT_EQ(rules[3].size(), 120u);
  EXPECT_EQ(put_rules_in_array(join_rules(rules)),
            (std::vector<std::string>{"TPM.A = 1", "& TPM.B = 2", "| (TPM.C = \"x y\" )"}));
  // At 119 characters it is a rule like any other.
  rules[3] = rule_of(107);
  EXPECT_EQ(put_rules_in_array(join_rules(rules)), rules);

  for (const char* blank : {"", " ", "      "}) EXPECT_TRUE(put_rules_in_array(blank).empty()) << '"' << blank << '"';
}

TEST_F(RuleText, SplittingKeepsEachRulesTextUpToItsValueOrItsCloseParenthesis) {
  const struct {
    const char* text;
    std::vector<std::string> rules;
  } cases[] = {
      {" !(THW.PWS.memorySizeMb >= 16  & CMS.APP.PROD.REF = 11 ) ",
       {"!(THW.PWS.memorySizeMb >= 16", "& CMS.APP.PROD.REF = 11 )"}},
      {"TPM.A=1", {}},  // no blank behind the key: the rule comes off the end
      {"  TPM.A = \"a b\"| TPM.B = 2", {"TPM.A = \"a b\"", "| TPM.B = 2"}},
      // An empty last value still makes a rule, as the editor writes it.
      {" TPM.A = 1 & TPM.B =   ", {"TPM.A = 1", "& TPM.B ="}},
      {" TPM.A = \"unclosed", {"TPM.A = \"unclosed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(put_rules_in_array(c.text), c.rules);
  }
}

TEST(RuleNumber, ADashOrDigitThenDigitsAndDotsIsANumber) {
  for (const char* yes : {"", "-", "12", "-3.5", "1.2.3", "0"}) EXPECT_TRUE(is_digit(yes)) << yes;
  for (const char* no : {".5", "12a", "a", "1-2", " 1", "\xc3\xa9"}) EXPECT_FALSE(is_digit(no)) << no;
}

TEST(RuleTables, TheHardwareKeywordsRunInTheOrderOfferedWithDisketteDrivesTwice) {
  EXPECT_STREQ(hw_keywords_table[0].text, "Inventory.dateAcquired");
  EXPECT_EQ(hw_keywords_table[6].number, 90u);
  EXPECT_STREQ(hw_keywords_table[15].text, "DisketteDrives");
  EXPECT_STREQ(hw_keywords_table[122].text, "DisketteDrives");
  EXPECT_EQ(hw_keywords_table[150].number, 151u);
  EXPECT_STREQ(hw_keywords_table[150].text, "OtherDevices");
  EXPECT_EQ(hw_keywords_table[151].number, 0u);
}

}  // namespace
