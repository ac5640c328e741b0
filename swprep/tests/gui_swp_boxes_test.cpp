// The utility library's boxes as the software-preparation program shows
// them, through kvxswptest driven by the kit: each box's title, text,
// buttons and icon from the resources by number, and its answer; and the
// program maps none of the administration GUI's window libraries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

using GuiSwpBoxes = swp_test::SwpGui;

TEST_F(GuiSwpBoxes, EachBoxShowsItsResourceTextsAndButtonsAndGivesItsAnswer) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    const char* text;
    std::vector<std::string> buttons;
    const char* icon;
    const char* press;
    const char* said;
  };
  // The last two rows ask the same question to prove both answers: no ends with result 0, yes with
  // result 1. A lone ok gives 0 for error and info but 1 for insert.
  const Case cases[] = {
      {{"error", "6010", "5074"}, "Software Preparation - Profile", "The condition is not valid.", {"ok"}, "error",
       "ok", "result 0\n"},
      {{"info", "6030", "5079"}, "Software Preparation - Objects", "No more than 16 remote directories can be listed.",
       {"ok"}, "information", "ok", "result 0\n"},
      {{"error", "6021", "9999"}, "Software Preparation - Global Name", "Message 9999", {"ok"}, "error", "ok",
       "result 0\n"},
      {{"insert", "5075"}, "", "Type a name for the section.", {"ok"}, "information", "ok", "result 1\n"},
      {{"insert", "5005", "PROF.X"}, "", "Do you want to delete PROF.X?", {"yes", "no"}, "question", "no",
       "result 0\n"},
      {{"insert", "5005", "PROF.X"}, "", "Do you want to delete PROF.X?", {"yes", "no"}, "question", "yes",
       "result 1\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(launch(c.args));
    ASSERT_NO_FATAL_FAILURE(wait(std::string("text ") + c.text));
    // The counter keeps the artifacts of like-named scenes apart: the three insert rows become
    // 4-insert, 5-insert and 6-insert.
    const Json dump = gui_.step(artifacts_, std::to_string(++n) + "-" + c.args[0]);
    // Exactly one box must be up, as boxes[0] is read next; box then refers into dump, which has
    // to outlive it.
    ASSERT_EQ(dump["boxes"].size(), 1u);
    const Json& box = dump["boxes"][0];
    EXPECT_EQ(box["title"].asString(), c.title);
    EXPECT_EQ(box["text"].asString(), c.text);
    EXPECT_EQ(box["buttons"].strings(), c.buttons);
    EXPECT_EQ(box["icon"].asString(), c.icon);
    ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " " + c.press), "ok");
    EXPECT_EQ(ended(), c.said);
  }
}

TEST_F(GuiSwpBoxes, TheProgramMapsNoneOfTheAdministrationGuisWindowLibraries) {
  ASSERT_NO_FATAL_FAILURE(launch({"error", "6010", "5074"}));
  // The box shows that the program is up before its maps are read, and it is left unanswered so
  // that the process is still there to be read.
  ASSERT_NO_FATAL_FAILURE(wait("text The condition is not valid."));
  std::ifstream maps("/proc/" + std::to_string(gui_.pid()) + "/maps");
  std::string all, line;
  while (std::getline(maps, line)) all += line + "\n";
  // Guards the two checks below: an unreadable maps file would leave the text empty, and find
  // would then give npos for both names and pass them without proving anything.
  ASSERT_NE(all.find("libkvxvuut1.so"), std::string::npos);  // the maps are the program's
  EXPECT_EQ(all.find("libkvxmrxcv.so"), std::string::npos);
  EXPECT_EQ(all.find("libkvxguiwin.so"), std::string::npos);
}

}  // namespace
