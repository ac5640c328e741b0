// The dynamic group's rule editor as a user meets it: kvxuitest's rules
// scene (the editor over a caller's buffer given on its command line)
// driven through the UI test port, a PNG and a dump of each step: the
// empty list and its buttons, the rules added, inserted, replaced and
// removed, the checks' messages, and what OK leaves in the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/scene_port.h"

namespace {

using kvxtest::Json;
using kvxtest::ScenePort;
using kvxtest::gui_wait;
using Lines = std::vector<std::string>;

constexpr int kFrame = 310, kOk = 4001, kCancel = 2;
constexpr int kList = 4479, kComb = 4485, kOpen = 4486, kKeyType = 4488, kName = 4489, kOperator = 4490,
              kValue = 4491, kClose = 4492, kAdd = 4104, kInsert = 4481, kReplace = 5148, kRemove = 4055,
              kRemoveAll = 4501, kNameButton = 4056;
// Operator and combination positions in the full tables.
constexpr int kGreater = 2, kAnd = 0, kOrNot = 3;

class RulesPort : public ScenePort {
 protected:
  RulesPort() : ScenePort("rules", kFrame, "rule editor") {}
  void choose(int id, int index) { ASSERT_TRUE(gui_.act("select " + at(id) + " " + std::to_string(index))); }
  // The rule in the fields: a parameter key, its name, operator and value.
  void fill(const std::string& name, const std::string& value) {
    type(kName, name);
    type(kValue, value);
  }
  Lines lines() { return control(gui_.dump(), kList)["lines"].strings(); }
  bool enabled(int id) { return control(gui_.dump(), id)["enabled"].asBool(); }
  // The box now up: its text, answered with `answer` (ok, yes or no).
  std::string answer_box(const std::string& answer) {
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 10)) return "no box";
    step("box");
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + answer), "ok");
    gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 5);
    return text;
  }
};

TEST_F(RulesPort, AnEmptyListOffersAFirstRuleAndOkHandsBackTheAddedRules) {
  Json dump = open({});
  step("empty");
  EXPECT_TRUE(control(dump, kList)["lines"].strings().empty());
  EXPECT_EQ(control(dump, kComb)["items"].strings(), (Lines{"", "NOT "}));
  for (int id : {kRemove, kRemoveAll, kInsert}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;

  fill("DEPT", "sales");
  click(kAdd);
  // The second rule is offered AND from the full table.
  dump = step("first added");
  EXPECT_EQ(control(dump, kComb)["items"].strings().size(), 6u);
  EXPECT_EQ(control(dump, kComb)["text"].asString(), "AND ");
  fill("B", "x");
  click(kAdd);
  step("second added");
  EXPECT_EQ(lines(), (Lines{"Target Installation Parameter:DEPT = sales ", "AND Target Installation Parameter:B = x "}));
  EXPECT_EQ(end_line(kOk), "rules result=4001 count=2 text=[ TPM.DEPT = \"sales\"  & TPM.B = \"x\"  ]");
}

TEST_F(RulesPort, InsertReplaceAndRemoveKeepTheFirstRuleWithoutAnOperator) {
  open({"text= TPM.A = 1  | !TPM.B = 2  & TPM.C = 3 "});
  step("three rules");
  ASSERT_EQ(lines().size(), 3u);
  EXPECT_TRUE(enabled(kInsert));

  // Insert at line 0: the former first rule gets AND.
  choose(kList, 0);
  choose(kComb, 4);  // blank, a first rule's choice
  fill("N", "0");
  click(kInsert);
  step("inserted first");
  EXPECT_EQ(lines()[0], "Target Installation Parameter:N = 0 ");
  EXPECT_EQ(lines()[1], "AND Target Installation Parameter:A = 1 ");

  // Replace of the last rule appends the new one at the end.
  choose(kList, 3);
  choose(kComb, kAnd);
  fill("L", "9");
  click(kReplace);
  EXPECT_EQ(answer_box("yes"), "This will delete the selected \n\n  rule.  Are you sure?");
  step("last replaced");
  EXPECT_EQ(lines().back(), "AND Target Installation Parameter:L = 9 ");
  EXPECT_EQ(lines().size(), 4u);

  // Removing the first two: the OR NOT rule becomes a NOT first rule (a
  // rule read from the text keeps its text, without the blank behind).
  for (int i = 0; i < 2; ++i) {
    choose(kList, 0);
    click(kRemove);
    EXPECT_EQ(answer_box("yes"), "This will delete the selected \n\n  rule.  Are you sure?");
  }
  step("first two removed");
  EXPECT_EQ(lines()[0], "NOT Target Installation Parameter:B = 2 ");
  // No to Remove all keeps the rules.
  click(kRemoveAll);
  EXPECT_EQ(answer_box("no"), "This will delete all \n\n  rules.  Are you sure?");
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(end_line(kOk), "rules result=4001 count=2 text=[ !TPM.B = 2 & TPM.L = 9  ]");
}

TEST_F(RulesPort, EachRefusedRuleOrOkSaysWhyAndChangesNothing) {
  open({"text= TPM.A = 1 "});
  // ">" with a value that is no number: 7724, and the value is emptied.
  fill("B", "abc");
  choose(kOperator, kGreater);
  EXPECT_EQ(answer_box("ok"), "Only numeric values are allowed \n\n  unless the operator is '=' or '<>'.");
  EXPECT_EQ(control(gui_.dump(), kValue)["text"].asString(), "");
  choose(kOperator, 0);

  const struct {
    int comb;
    std::string value, message;
  } refused[] = {
      {4, "1", "You must have selected a combination  \n\n  operator for all rules except the first."},
      {kAnd, "a\"b", "A value must not contain a double quote: \n\n  it would end the value's quoted text in the rule."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.value);
    choose(kComb, r.comb);
    fill("B", r.value);
    click(kAdd);
    EXPECT_EQ(answer_box("ok"), r.message);
    EXPECT_EQ(lines().size(), 1u);
  }
  // A CM status typed loosely: 7703.
  choose(kKeyType, 3);
  EXPECT_TRUE(enabled(kNameButton));
  choose(kComb, kOrNot);
  fill("APP.PROD.REF", "distributed");
  click(kAdd);
  EXPECT_EQ(answer_box("ok"),
            "The Change Management status \n\n  value is unrecognised.  Please select \n\n  one of the items from "
            "the Values list");
  // A parenthesis in a quoted value unbalances the text: OK refused.
  choose(kKeyType, 0);
  choose(kComb, kAnd);
  fill("C", "a(b");
  click(kAdd);
  step("a(b added");
  click(kOk);
  EXPECT_EQ(answer_box("ok"), "Error: there are unmatched open  \n\n  and close parentheses in the rule.");
  EXPECT_EQ(end_line(kCancel), "rules result=2 count=999 text=[ TPM.A = 1  ]");
}

TEST_F(RulesPort, DisplayModeChangesNothingAndThirtyRulesDisableAddAndInsert) {
  Json dump = open({"text= TPM.A = 1 ", "mode=3"});
  for (int id : {kAdd, kInsert, kReplace, kRemove, kRemoveAll, kComb, kOpen, kKeyType, kName, kOperator, kValue,
                 kClose, kNameButton})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_EQ(end_line(kOk), "rules result=4001 count=999 text=[ TPM.A = 1  ]");

  std::string thirty = " TPM.R = 0 ";
  for (int i = 1; i < 30; ++i) thirty += " & TPM.R = " + std::to_string(i) + " ";
  dump = open({"text=" + thirty});
  step("thirty rules");
  EXPECT_EQ(control(dump, kList)["lines"].strings().size(), 30u);
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kInsert)["enabled"].asBool());
}

}  // namespace
