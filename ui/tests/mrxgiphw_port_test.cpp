// The hardware prerequisites of a change file as a user meets them:
// kvxuitest's profile scene (a profile read into a record without a
// server) opening PrepHWPrereqWnd, driven through the UI test port with a
// PNG and a dump of each step: adding with the operator buttons, the
// repeated-name question, leading blanks, the 256-row limit, Enter, and
// what OK, Cancel, display mode and a failed allocation leave in the
// summary and the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;
using kvxtest::gui_wait;

constexpr int kFrame = 210, kViewFrame = 212, kOk = 4001, kCancel = 2, kList = 4253, kName = 4251, kValue = 4252,
              kAdd = 4104, kRemove = 4055, kEnter = 4437, kGreater = 4107, kLess = 4109, kEqual = 4108,
              kNotEqual = 4320, kGreaterEqual = 4110, kLessEqual = 4111;
constexpr int kOperatorButtons[] = {kGreater, kLess, kEqual, kNotEqual, kGreaterEqual, kLessEqual};
constexpr char kDuplicate[] =
    "Hardware prerequisite already exists.\nDo you want to add another\nprerequisite for the same hardware?";
constexpr char kNoArray[] = "The hardware prerequisites list failed to initialize \n\r\ndue to insufficient memory.";

class HardwarePort : public ProfilePort {
 protected:
  HardwarePort() : ProfilePort(kFrame, "hardware prerequisites dialog") {}
  // A GEN profile holding `prereqs` (one "HARDWARE PREREQUISITE:" line each); its path.
  std::string profile(const std::vector<std::string>& prereqs) {
    std::string lines;
    for (const std::string& p : prereqs) lines += "HARDWARE PREREQUISITE: " + p + "\n";
    return ProfilePort::profile(lines);
  }
  Json open_on(const std::string& file, const std::string& mode = "1") {
    return open(mode == "3" ? kViewFrame : kFrame, {"dialog=hardware", "profile=" + file, "mode=" + mode});
  }
  // The memory fault of the test build: the summary's new array (more than
  // one record) or, with `above` 0, every copy fails.
  void fail_arrays(int above) {
    fs::create_directories(install_.dir() / ".platform");
    std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app)
        << "[memory]\nfail label = hwp_array\nfail above = " << above << "\n";
  }
  // Typed with operator button `op` and added: the box that came, "" when none did.
  std::string add(const std::string& name, int op, const std::string& value) {
    type(kName, name);
    click(op);
    type(kValue, value);
    click(kAdd);
    return box_shown(1);
  }
  // The question of a repeated name answered: its text.
  std::string answer(bool yes) {
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 5)) return "no box";
    step("question");
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + (yes ? " yes" : " no")));
    gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 3);
    return text;
  }
  int checked_operator(const Json& dump) {
    int found = 0;
    for (int id : kOperatorButtons)
      if (control(dump, id)["checked"].asBool()) found = found == 0 ? id : -1;
    return found;
  }
  bool shows(int id, const std::string& text) {
    return gui_wait([&] { return control(gui_.dump(), id)["text"].asString() == text; }, 5);
  }
  // The summary as the scene journals it once the dialog ended, and the
  // start of the line of its result, without the general change file's
  // fields that follow.
  std::pair<std::string, std::string> ended_lines() {
    return ended_pair("profile hardware ", "profile result=", " checks=");
  }
  std::pair<std::string, std::string> ended_by(int button) {
    click(button);
    return ended_lines();
  }
};

TEST_F(HardwarePort, PrerequisitesAreAddedWithTheirOperatorsAndOkWritesThemIntoTheProfile) {
  Json dump = open_on(profile({"DISK > 10"}));
  step("opened");
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kRemove)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kEnter)["visible"].asBool()) << "the Enter button is never seen";
  EXPECT_EQ(checked_operator(dump), kGreater);
  EXPECT_EQ(add("MEMORY", kGreaterEqual, "64"), "");
  // A second condition on the same name is a question; Yes adds it.
  type(kName, "MEMORY");
  click(kLessEqual);
  type(kValue, "512");
  click(kAdd);
  EXPECT_EQ(answer(true), kDuplicate);
  EXPECT_TRUE(shows(kName, "")) << "an added row empties both fields";
  // No declines it and empties the fields as well.
  type(kName, "MEMORY");
  type(kValue, "1");
  click(kAdd);
  EXPECT_EQ(answer(false), kDuplicate);
  EXPECT_TRUE(shows(kName, ""));
  EXPECT_TRUE(shows(kValue, ""));
  // Another name in another case raises no question; the operator chosen
  // last stays for the next row.
  type(kName, "memory");
  type(kValue, "32");
  click(kAdd);
  EXPECT_EQ(box_shown(1), "");
  EXPECT_EQ(checked_operator(gui_.dump()), kLessEqual);
  // Leading blanks go, inner and trailing ones stay.
  EXPECT_EQ(add("SWAP", kNotEqual, "  5 x "), "");
  EXPECT_EQ(add("CPU", kEqual, "x86"), "");
  EXPECT_EQ(add("DISPLAY", kLess, "3"), "");
  // The name field takes no blank or "=".
  type(kName, "A B=C");
  EXPECT_EQ(control(gui_.dump(), kName)["text"].asString(), "ABC");
  dump = step("added");
  EXPECT_EQ(control(dump, kList)["rows"].size(), 7u);
  // One selected row fills the fields and its operator's button; two empty the fields.
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 4"));
  EXPECT_TRUE(shows(kValue, "5 x "));
  EXPECT_TRUE(shows(kName, "SWAP"));
  EXPECT_EQ(checked_operator(gui_.dump()), kNotEqual);
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 6 ctrl"));
  EXPECT_TRUE(shows(kName, ""));
  EXPECT_TRUE(control(gui_.dump(), kRemove)["enabled"].asBool());
  click(kRemove);
  step("removed");
  const auto [summary, result] = ended_by(kOk);
  EXPECT_EQ(summary,
            "profile hardware hwp=DISK|1|10;MEMORY|5|64;MEMORY|6|512;memory|6|32;CPU|4|x86; numhwprereqs=5 "
            "hwp_count=5 array=new");
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  const std::string text = profile_text();
  for (const char* line : {"DISK > 10\n", "MEMORY >= 64\n", "MEMORY <= 512\n", "memory <= 32\n", "CPU = x86\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("SWAP"), std::string::npos) << text;
}

TEST_F(HardwarePort, TheListShowsEachOperatorsText) {
  open_on(profile({"A > 1", "B < 2", "C = 3", "D != 4", "E >= 5", "F <= 6"}));
  const Json rows = control(gui_.dump(), kList)["rows"];
  ASSERT_EQ(rows.size(), 6u);
  const char* texts[] = {" >", " <", " =", " !=", " >=", " <="};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(rows[i]["cells"][1].asString(), texts[i]) << i;
  step("operators");
}

TEST_F(HardwarePort, BlanksOnlyKeepAddDisabledAndEnterActsAsOk) {
  open_on(profile({"DISK > 10"}));
  type(kName, "MEMORY");
  type(kValue, "   ");
  EXPECT_FALSE(control(gui_.dump(), kAdd)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("key " + at(kValue) + " Return"));
  const auto [summary, result] = ended_lines();
  EXPECT_EQ(summary, "profile hardware hwp=DISK|1|10; numhwprereqs=1 hwp_count=1 array=new");
  EXPECT_EQ(result.rfind("profile result=", 0), 0u) << result;
}

TEST_F(HardwarePort, CancelAfterAddsAndRemovesLeavesTheSummarysArrayAndCounts) {
  open_on(profile({"DISK > 10", "MEMORY >= 64"}));
  EXPECT_EQ(add("CPU", kEqual, "x86"), "");
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  click(kRemove);
  step("changed");
  EXPECT_EQ(ended_by(kCancel),
            std::make_pair(std::string("profile hardware hwp=DISK|1|10;MEMORY|5|64; numhwprereqs=2 hwp_count=2 array=kept"),
                           std::string("profile result=2 written=-")));
}

TEST_F(HardwarePort, TheListTakes256RowsAndRefusesTheNext) {
  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("HW" + std::to_string(i) + " = " + std::to_string(i));
  Json dump = open_on(profile(many));
  EXPECT_EQ(control(dump, kList)["rows"].size(), 256u);
  EXPECT_EQ(add("MORE", kGreater, "1"), "The list already holds its maximum of 256 entries.");
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kList)["focus"].asBool(); }, 3)) << "focus on the list";
  EXPECT_EQ(control(gui_.dump(), kName)["text"].asString(), "MORE") << "the fields keep their text";
  step("full");
  const auto [summary, result] = ended_by(kOk);
  EXPECT_NE(summary.find(" numhwprereqs=256 hwp_count=256 array=new"), std::string::npos);
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
}

TEST_F(HardwarePort, AFailedNewArrayKeepsTheOldOneAndItsCountsAndTheDialogOpen) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  fail_arrays(188);
  open_on(profile({"DISK > 10", "MEMORY >= 64"}));
  EXPECT_EQ(add("CPU", kEqual, "x86"), "");
  click(kOk);
  EXPECT_EQ(box_shown(), kNoArray);
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool()) << "the dialog stays open";
  EXPECT_EQ(ended_by(kCancel),
            std::make_pair(std::string("profile hardware hwp=DISK|1|10;MEMORY|5|64; numhwprereqs=2 hwp_count=2 array=kept"),
                           std::string("profile result=2 written=-")));
}

TEST_F(HardwarePort, NoMemoryForTheWorkingCopyShowsItsBoxAndNoDialog) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  fail_arrays(0);
  start({"profile", "dialog=hardware", "profile=" + profile({"DISK > 10"})});
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 10));
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), kNoArray);
  EXPECT_FALSE(dump["windows"].withId(kFrame)["visible"].asBool());
  step("no memory");
  EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_EQ(ended_lines().first, "profile hardware hwp=DISK|1|10; numhwprereqs=1 hwp_count=1 array=kept");
}

TEST_F(HardwarePort, DisplayModeShowsTheRowsOnlyAndWritesNothing) {
  const std::string file = profile({"DISK > 10", "MEMORY >= 64"});
  const std::string before = profile_text();
  Json dump = open_on(file, "3");
  step("display");
  EXPECT_EQ(control(dump, kList)["rows"].size(), 2u);
  for (int id : {kName, kValue, kAdd, kRemove, kGreater, kLessEqual, kCancel})
    EXPECT_FALSE(in_view(dump, id)) << id;
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  EXPECT_EQ(ended_by(kOk),
            std::make_pair(std::string("profile hardware hwp=DISK|1|10;MEMORY|5|64; numhwprereqs=2 hwp_count=2 array=kept"),
                           std::string("profile result=4001 written=-")));
  EXPECT_EQ(profile_text(), before);
}

}  // namespace
