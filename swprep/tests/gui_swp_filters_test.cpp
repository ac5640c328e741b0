// The entry-field filter in fields of kvxswptest driven by the kit: typed
// characters that a kind refuses never reach the field and beep once
// each, editing keys always reach it, and a paste is not judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

constexpr int kFilterFrame = 15100;
constexpr int kCount = 1;
constexpr int kBeeps = 99;

class GuiSwpFilters : public swp_test::SwpGui {
 protected:
  static int field(int kind) { return 100 + kind; }
  void act(const std::string& request) { ASSERT_EQ(gui_.request(request), "ok") << request; }
  void type(int kind, const std::string& text) {
    act("text " + std::to_string(kFilterFrame) + " " + std::to_string(field(kind)) + " " + text);
  }
  void key(int kind, const std::string& name) {
    act("key " + std::to_string(kFilterFrame) + " " + std::to_string(field(kind)) + " " + name);
  }
  const Json& control(const Json& dump, int id) { return (*kvxtest::shown_frame(dump, kFilterFrame))["controls"].withId(id); }
  // The beeps so far, as the window shows them once asked.
  std::string beeps(const std::string& step) {
    act("click " + std::to_string(kFilterFrame) + " " + std::to_string(kCount));
    return control(gui_.step(artifacts_, step), kBeeps)["text"].asString();
  }
};

TEST_F(GuiSwpFilters, RefusedCharactersBeepOnceEachAndNeverReachTheField) {
  ASSERT_NO_FATAL_FAILURE(start({"filters"}, kFilterFrame));
  struct Typed {
    int kind;
    std::string typed;
    std::string kept;
    int refused;
  };
  const std::vector<Typed> cases = {
      {2, "1-2 3.4", "1234", 3},   {11, "RrA", "RA", 1},      {12, "sS-t", "sS-t", 0},
      {5, "a=b", "ab", 1},         {6, "a b$c", "abc", 2},    {0, "a=b c", "a=b c", 0},
  };
  int beeped = 0;
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.kind);
    type(c.kind, c.typed);
    beeped += c.refused;
  }
  const std::string counted = beeps("typed");
  const Json dump = gui_.step(artifacts_, "fields");
  for (const Typed& c : cases) EXPECT_EQ(control(dump, field(c.kind))["text"].asString(), c.kept) << c.kind;
  EXPECT_EQ(counted, "beeps " + std::to_string(beeped));
  ASSERT_EQ(gui_.request("close " + std::to_string(kFilterFrame)), "ok");
  EXPECT_EQ(ended(), "result 0\n");
}

TEST_F(GuiSwpFilters, EditingKeysAlwaysReachTheFieldAndAPasteIsNotJudged) {
  ASSERT_NO_FATAL_FAILURE(start({"filters"}, kFilterFrame));
  type(2, "123");
  // Left twice and Backspace take the 1, Delete the 2, Home, End and
  // Backspace the 3.
  for (const char* name : {"Left", "Left", "Backspace", "Delete", "Home", "End", "Backspace"}) key(2, name);
  key(13, "ctrl+v");
  const Json dump = gui_.step(artifacts_, "edited");
  EXPECT_EQ(control(dump, field(2))["text"].asString(), "");
  EXPECT_EQ(control(dump, field(13))["text"].asString(), "a=b c$") << "the clipboard's text, unjudged";
  EXPECT_EQ(beeps("counted"), "beeps 0");
  ASSERT_EQ(gui_.request("close " + std::to_string(kFilterFrame)), "ok");
  EXPECT_EQ(ended(), "result 0\n");
}

}  // namespace
