// The item deletion window through kvxswptest driven by the kit: every
// item listed and selected, deletion with and without the confirmation,
// a refused item kept, the Delete button following the selection, at most
// ten rows shown, its help panel, and the two ways out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

// The help test spells 20010 and 20015 out in its requests, so these two numbers have to be
// changed there as well.
constexpr int kFrame = 20010;
constexpr int kList = 20015;
constexpr int kConfirm = 20016;
constexpr int kDelete = 1;
constexpr int kCancel = 2;

class GuiSwpDelete : public swp_test::SwpGui {
 protected:
  // Hides the base class's start, hence the qualified call. The scene's words are delete, the text
  // shown in field 20013, then one word per item.
  void start(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"delete", "Profiles of PKG.A"};
    args.insert(args.end(), names.begin(), names.end());
    SwpGui::start(args, kFrame);
  }
  static const Json& control(const Json& dump, int id) {
    return (*kvxtest::shown_frame(dump, kFrame))["controls"].withId(id);
  }
  void act(const std::string& line) {
    std::string answer;
    ASSERT_TRUE(gui_.act(line, &answer)) << line << ": " << answer;
  }
  // Answers the confirmation of `name` with `button`.
  void answer(const std::string& name, const std::string& button) {
    // Waiting for the name in the question ties the answer to that item, so the calls have to
    // follow the order in which the items are asked about.
    wait("text Do you want to delete " + name + "?");
    const Json dump = gui_.step(artifacts_, "ask-" + name);
    ASSERT_EQ(dump["boxes"].size(), 1u);
    EXPECT_EQ(dump["boxes"][0]["buttons"].strings(), (std::vector<std::string>{"yes", "no"}));
    ASSERT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + button), "ok");
  }
};

TEST_F(GuiSwpDelete, ThreeNamesAreThreeSelectedRowsAndWithoutConfirmationAllAreDeletedInOrder) {
  ASSERT_NO_FATAL_FAILURE(start({"PROF.A", "PROF.B", "PROF.C"}));
  const Json dump = gui_.step(artifacts_, "three");
  EXPECT_EQ(control(dump, kList)["lines"].strings(), (std::vector<std::string>{"PROF.A", "PROF.B", "PROF.C"}));
  EXPECT_EQ(control(dump, kList)["selection"].ints(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(control(dump, kList)["selectMode"].asString(), "multiple");
  EXPECT_EQ(control(dump, kList)["rowsShown"].asInt(), 3);
  EXPECT_TRUE(control(dump, kConfirm)["checked"].asBool());
  EXPECT_EQ(control(dump, 20011)["text"].asString(), "Items to delete");
  EXPECT_EQ(control(dump, 20013)["text"].asString(), "Profiles of PKG.A");
  EXPECT_TRUE(control(dump, 20013)["readOnly"].asBool());
  EXPECT_EQ(control(dump, 20013)["limit"].asInt(), 22);
  EXPECT_TRUE(control(dump, kDelete)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kDelete)["default"].asBool());
  const Json& frame = *kvxtest::shown_frame(dump, kFrame);
  EXPECT_EQ(frame["title"].asString(), "Delete");
  EXPECT_FALSE(frame["sizable"].asBool());
  EXPECT_FALSE(frame["maxBox"].asBool());
  // The confirmation starts ticked; this click unticks it, so the press below deletes with no
  // question in between.
  act("click " + std::to_string(kFrame) + " " + std::to_string(kConfirm));
  press(kFrame, kDelete);
  // The whole output is compared, so a deletion too many, or one out of order, fails as well.
  EXPECT_EQ(ended(), "delete PROF.A\ndelete PROF.B\ndelete PROF.C\nresult 1\n");
}

TEST_F(GuiSwpDelete, ARefusedItemStaysListedAndDeselectedTheOthersGoAndTheWindowStaysWithDeleteDisabled) {
  ASSERT_NO_FATAL_FAILURE(start({"PROF.A", "PROF.B", "PROF.C"}));
  press(kFrame, kDelete);
  ASSERT_NO_FATAL_FAILURE(answer("PROF.A", "yes"));
  ASSERT_NO_FATAL_FAILURE(answer("PROF.B", "no"));
  ASSERT_NO_FATAL_FAILURE(answer("PROF.C", "yes"));
  // The press on the last box does not show that the list is up to date, so the list is polled
  // until one line is left.
  ASSERT_TRUE(kvxtest::gui_wait([&] { return control(gui_.dump(), kList)["lines"].size() == 1; }, 30));
  const Json dump = gui_.step(artifacts_, "refused-kept");
  EXPECT_EQ(control(dump, kList)["lines"].strings(), (std::vector<std::string>{"PROF.B"}));
  EXPECT_TRUE(control(dump, kList)["selection"].ints().empty());
  // Nothing is selected once the refused row is deselected, and without a selection Delete is
  // disabled.
  EXPECT_FALSE(control(dump, kDelete)["enabled"].asBool());
  EXPECT_TRUE(dump["boxes"].items().empty());
  press(kFrame, kCancel);
  // Cancel gives result 2 even though two items have gone: the delete lines tell what was done,
  // the result how the window was left.
  EXPECT_EQ(ended(), "delete PROF.A\ndelete PROF.C\nresult 2\n");
}

TEST_F(GuiSwpDelete, DeleteFollowsTheSelectionAndTheSystemCloseDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(start({"PROF.A", "PROF.B", "PROF.C"}));
  const std::string list = "select " + std::to_string(kFrame) + " " + std::to_string(kList) + " ";
  // The rows start selected and select toggles a row in this multiple-selection list, so one pass
  // leaves none; selecting row 1 again below brings it back alone.
  for (const char* row : {"0", "1", "2"}) act(list + row);
  Json dump = gui_.step(artifacts_, "none-selected");
  EXPECT_TRUE(control(dump, kList)["selection"].ints().empty());
  EXPECT_FALSE(control(dump, kDelete)["enabled"].asBool());
  act(list + "1");
  dump = gui_.step(artifacts_, "one-selected");
  EXPECT_EQ(control(dump, kList)["selection"].ints(), (std::vector<int64_t>{1}));
  EXPECT_TRUE(control(dump, kDelete)["enabled"].asBool());
  ASSERT_EQ(gui_.request("close " + std::to_string(kFrame)), "ok");
  // The system close gives the same result as Cancel, and no delete line although row 1 was
  // selected.
  EXPECT_EQ(ended(), "result 2\n");
}

TEST_F(GuiSwpDelete, HelpAndF1ShowTheWindowsPanel) {
  ASSERT_NO_FATAL_FAILURE(start({"PROF.A"}));
  for (const std::string ask : {"click 20010 20020", "key 20010 20015 F1"}) {
    SCOPED_TRACE(ask);
    act(ask);
    // Names the step by the request's first word, click or key.
    const Json helped = gui_.step(artifacts_, ask.substr(0, ask.find(' ')));
    EXPECT_EQ(helped["help"].asInt(), 20020);
    EXPECT_EQ(helped["windows"].withId(30000)["controls"].withId(1)["text"].asString(), "Deleting items");
    // Closed so that the second request has to bring the panel up itself instead of finding it
    // still open.
    act("close 30000");
  }
  press(kFrame, kCancel);
  EXPECT_EQ(ended(), "result 2\n");
}

TEST_F(GuiSwpDelete, ElevenItemsShowTenRows) {
  std::vector<std::string> names;
  // Eleven is one more than the window shows at once: all are listed and selected, yet one stays
  // out of sight.
  for (int i = 1; i <= 11; ++i) names.push_back("PROF." + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(start(names));
  const Json dump = gui_.step(artifacts_, "eleven");
  EXPECT_EQ(control(dump, kList)["lines"].size(), 11u);
  EXPECT_EQ(control(dump, kList)["selection"].size(), 11u);
  EXPECT_EQ(control(dump, kList)["rowsShown"].asInt(), 10);
}

}  // namespace
