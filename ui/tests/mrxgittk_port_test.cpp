// The token and hardware-parameter editors as a user meets them:
// kvxuitest's tokens scene (an editor over an array given on its command
// line) driven through the UI test port, a PNG and a dump of each step:
// adding with its refusals (duplicates by exact name, blanks, the limits of
// 1,000 tokens and 128 hardware parameters), selecting and removing, and
// what OK, Cancel and display mode leave in the caller's array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/scene_port.h"

namespace {

using kvxtest::ScenePort;
using kvxtest::Json;

constexpr int kOk = 4001, kCancel = 2, kName = 4251, kValue = 4252, kList = 4253, kAdd = 4104, kRemove = 4055,
              kDiscovered = 4407;

class EditorPort : public ScenePort {
 protected:
  EditorPort() : ScenePort("tokens", 0, "editor") {}
  // Typed and added: the text of the box it brought, "" when none came.
  std::string add(const std::string& name, const std::string& value) {
    type(kName, name);
    type(kValue, value);
    click(kAdd);
    Json dump = gui_.dump();
    for (int i = 0; i < 10 && dump["boxes"].size() == 0; ++i) dump = gui_.dump();
    if (dump["boxes"].size() == 0) return "";
    step("refused");
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    return text;
  }
  // Waits (bounded) for control `id` to show `text`.
  bool shows(int id, const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      if (control(gui_.dump(), id)["text"].asString() == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(EditorPort, TokensAreAddedOnceByExactNameWithoutLeadingBlanksAndOkHandsThemBack) {
  Json dump = open(304, {"count=1"});
  step("opened");
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kRemove)["enabled"].asBool());
  // A value of blanks alone leaves Add greyed.
  type(kName, "LANG");
  type(kValue, "   ");
  EXPECT_FALSE(control(gui_.dump(), kAdd)["enabled"].asBool());
  EXPECT_EQ(add("LANG", "  EN "), "");
  EXPECT_EQ(add("P0", "other"), "A token of that name already exists.");
  EXPECT_TRUE(shows(kName, "")) << "both fields emptied";
  EXPECT_TRUE(shows(kValue, ""));
  EXPECT_EQ(add("p0", "lower"), "");  // another name: case counts
  // A blank or "=" typed into a name has no effect.
  type(kName, "A B=C");
  EXPECT_EQ(control(gui_.dump(), kName)["text"].asString(), "ABC");
  step("added");
  EXPECT_EQ(end_line(kOk), "tokens result=4001 count=3 changed=1 rows=P0=v0;LANG=EN ;p0=lower;");
}

TEST_F(EditorPort, EnterAddsWhileBothFieldsHoldTextAndEndsLikeOkOtherwise) {
  constexpr int kEnter = 4437;
  for (const char* editor : {"tokens", "hardware"}) {
    SCOPED_TRACE(editor);
    const bool hardware = std::string(editor) == "hardware";
    const int frame = hardware ? 1017 : 304;
    const Json dump = open(frame, {"count=1", std::string("editor=") + editor});
    EXPECT_FALSE(control(dump, kEnter)["visible"].asBool()) << "the Enter button is never seen";
    // Enter in the value field, then in the name field: each adds its row.
    type(kName, "LANG");
    type(kValue, "EN");
    ASSERT_TRUE(gui_.act("key " + at(kValue) + " Return"));
    EXPECT_TRUE(shows(kName, "")) << "added: the fields emptied";
    type(kName, "SITE");
    type(kValue, "north");
    ASSERT_TRUE(gui_.act("key " + at(kName) + " Return"));
    EXPECT_TRUE(shows(kValue, ""));
    step(std::string(editor) + " added");
    // A name without a value: Enter is OK, the list handed back.
    type(kName, "HALF");
    const std::string line = hardware ? "tokens result=4437 count=3 changed=- rows=H0=w0;LANG=EN;SITE=north;"
                                      : "tokens result=4437 count=3 changed=1 rows=P0=v0;LANG=EN;SITE=north;";
    EXPECT_EQ(end_by_key(kName), line);
  }
  // Enter in the list is OK.
  open(304, {"count=2"});
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  EXPECT_EQ(end_by_key(kList), "tokens result=4001 count=2 changed=1 rows=P0=v0;P1=v1;");
}

TEST_F(EditorPort, TheThousandthTokenIsTakenAndTheNextRefused) {
  open(304, {"count=999"});
  EXPECT_EQ(add("LAST", "one"), "");
  EXPECT_EQ(add("MORE", "two"),
            "Too many tokens defined (maximum 1000). \n\r\nExisting tokens must be deleted before adding more.");
  const std::string line = end_line(kOk);
  EXPECT_NE(line.find("count=1000 changed=1 "), std::string::npos) << line;
  EXPECT_NE(line.find("LAST=one;"), std::string::npos) << line;
  EXPECT_EQ(line.find("MORE"), std::string::npos) << line;
}

TEST_F(EditorPort, ASelectedRowShowsInTheFieldsAndRemoveDeletesTheSelection) {
  open(304, {"count=3"});
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  Json dump = step("one selected");
  EXPECT_EQ(control(dump, kName)["text"].asString(), "P1");
  EXPECT_EQ(control(dump, kValue)["text"].asString(), "v1");
  EXPECT_TRUE(control(dump, kRemove)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 2 ctrl"));
  dump = step("two selected");
  EXPECT_EQ(control(dump, kName)["text"].asString(), "");
  click(kRemove);
  EXPECT_FALSE(control(gui_.dump(), kRemove)["enabled"].asBool());
  EXPECT_EQ(end_line(kOk), "tokens result=4001 count=1 changed=1 rows=P0=v0;");
  // An emptied list gives a count of 0.
  open(304, {"count=1"});
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  click(kRemove);
  EXPECT_EQ(end_line(kOk), "tokens result=4001 count=0 changed=1 rows=");
}

TEST_F(EditorPort, CancelAndDisplayModeLeaveTheArrayAndTheFlag) {
  open(304, {"count=2"});
  EXPECT_EQ(add("NEW", "x"), "");
  EXPECT_EQ(end_line(kCancel), "tokens result=2 count=2 changed=0 rows=P0=v0;P1=v1;");
  const Json dump = open(1046, {"count=2", "mode=3"});
  step("display");
  EXPECT_FALSE(has_control(dump, kCancel));
  for (int id : {kName, kValue, kAdd, kRemove}) EXPECT_FALSE(control(dump, id)["visible"].asBool()) << id;
  EXPECT_EQ(end_line(kOk), "tokens result=4001 count=2 changed=0 rows=P0=v0;P1=v1;");
}

TEST_F(EditorPort, TheHardwareEditorShowsTheDiscoveredAndTakes128) {
  Json dump = open(1017, {"editor=hardware", "count=127", "discovered=2"});
  step("hardware");
  EXPECT_EQ(static_cast<int>(control(dump, kDiscovered)["rows"].size()), 2);
  // "!", "<" and ">" are dropped from a name as blanks and "=" are.
  type(kName, "CPU!<>= X");
  EXPECT_EQ(control(gui_.dump(), kName)["text"].asString(), "CPUX");
  EXPECT_EQ(add("CPU", "x86"), "");
  EXPECT_EQ(add("RAM", "4G"), "Too many hardware parameters defined (maximum 128). \n\r\nExisting hardware parameters "
                              "must be deleted before adding more.");
  EXPECT_EQ(add("H5", "dup"), "A hardware parameters using that name already exists.");
  const std::string line = end_line(kOk);
  EXPECT_NE(line.find("count=128 "), std::string::npos) << line;
  EXPECT_NE(line.find("CPU=x86;"), std::string::npos) << line;
  // A new target has no discovered hardware.
  dump = open(1068, {"editor=hardware", "mode=0"});
  EXPECT_FALSE(has_control(dump, kDiscovered));
  EXPECT_EQ(add("CPU", "arm"), "");
  EXPECT_EQ(end_line(kOk), "tokens result=4001 count=1 changed=- rows=CPU=arm;");
}

}  // namespace
