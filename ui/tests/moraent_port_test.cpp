// The validated entry field as a user meets it: kvxuitest's dialog of entry
// fields (frame 7982) driven through the UI test port, a PNG and a dump of
// each step: what each field type accepts, refuses with a beep or turns to
// capitals, the segment keys of the global-name fields, display mode, and
// the password buffers a dialog's OK fills.
#include <gtest/gtest.h>

#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

constexpr int kEntries = 7982;

class EntryFields : public Framework {
 protected:
  Json open() {
    start({"entry"});
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["windows"].withId(kEntries)["visible"].asBool()) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the dialog never came";
    return gui_.dump();
  }
  static const Json& field(const Json& dump, int id) { return dump["windows"].withId(kEntries)["controls"].withId(id); }
  static int id_of(int type) { return 801 + type; }
  void type(int id, const std::string& text) {
    ASSERT_TRUE(gui_.act("text " + std::to_string(kEntries) + " " + std::to_string(id) + " " + text));
  }
  void key(int id, const std::string& name) {
    ASSERT_TRUE(gui_.act("key " + std::to_string(kEntries) + " " + std::to_string(id) + " " + name));
  }
  std::string text(int id) { return field(gui_.dump(), id)["text"].asString(); }
  void check() { ASSERT_TRUE(gui_.act("click " + std::to_string(kEntries) + " 5003")); }
};

TEST_F(EntryFields, EachTypeTakesItsCharactersRefusesTheRestWithABeepAndCapitalisesWhereItSays) {
  open();
  struct Case {
    int type;
    std::string typed, shown;
    int refused;
  } cases[] = {
      {0, "abc$-x", "ABC$X", 1},     {1, "12a3", "123", 1},         {2, "pkg.base x", "PKG.BASEX", 1},
      {3, "a*?b", "A*?B", 0},        {4, "a b=c", "a b=c", 0},      {5, "a b", "ab", 1},
      {6, "a=b c", "abc", 2},        {7, "a!<>=b", "ab", 4},        {8, "a/b*c?d", "abcd", 3},
      {9, "ab_#.", "AB_#", 1},       {10, "a*b c", "abc", 2},       {11, "AbC-x", "AC-", 2},
      {12, "rwx", "RW", 1},          {15, "12:3a", "12:3", 1},      {16, "ab c", "AB C", 0},
      {17, "ab$_", "ab$", 1},        {18, "ab1_", "ab1", 1},        {19, "a:1.", "a:1", 1},
      {20, "a b!", "a b!", 0},
  };
  int beeps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    type(id_of(c.type), c.typed);
    EXPECT_EQ(text(id_of(c.type)), c.shown);
    beeps += c.refused;
  }
  step("typed");
  check();
  for (const Case& c : cases) EXPECT_TRUE(journaled("valid " + std::to_string(id_of(c.type)) + "=1 text=" + c.shown));
  EXPECT_TRUE(journaled("beeps=" + std::to_string(beeps)));
}

TEST_F(EntryFields, TheSegmentKeysMoveBetweenDotSeparatedPartsAndLeaveTheFieldAtItsEnds) {
  open();
  const int id = id_of(3);
  type(id, "ab.cd.ef");
  // Each step: the key, then a letter typed where the cursor went.
  struct Step {
    std::string key, typed, shown;
    bool focused;
  } steps[] = {
      {"Home", "", "AB.CD.EF", true},
      {"Tab", "x", "AB.XCD.EF", true},         // from the first segment to the second
      {"Tab", "y", "AB.XCD.YEF", true},        // from inside the second to the third
      {"shift+Tab", "z", "AB.XCD.ZYEF", true}, // inside the third: back to its start
      {"End", "", "AB.XCD.ZYEF", true},
      {"Tab", "", "AB.XCD.ZYEF", false},       // at the end: the key leaves the field
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key + " " + s.typed);
    key(id, s.key);
    if (!s.typed.empty()) type(id, s.typed);
    const Json dump = step("segment");
    EXPECT_EQ(field(dump, id)["text"].asString(), s.shown);
    EXPECT_EQ(field(dump, id)["focus"].asBool(), s.focused);
  }
  // Backward from the start of the text also leaves the field.
  key(id, "Home");
  key(id, "shift+Tab");
  EXPECT_FALSE(field(gui_.dump(), id)["focus"].asBool());
}

TEST_F(EntryFields, AFieldInDisplayModeTakesNoTypingAndNeverMovesBetweenSegments) {
  open();
  type(822, "zz");
  EXPECT_EQ(text(822), "AB.CD");
  key(822, "Home");
  key(822, "Tab");
  const Json dump = step("display");
  EXPECT_FALSE(field(dump, 822)["focus"].asBool());
  EXPECT_TRUE(field(dump, 822)["readOnly"].asBool());
}

TEST_F(EntryFields, PasswordsFillTheirBuffersOnceEachAndAreMaskedForTheCaller) {
  open();
  type(id_of(14), "abc123");
  type(id_of(13), "secret");
  check();
  EXPECT_TRUE(journaled("valid 815=1 text=******"));
  EXPECT_TRUE(journaled("valid 814=1 text=******"));
  EXPECT_TRUE(journaled("passwd=abc123 verify=secret"));
  // A second OK (the dialog kept open after a refusal) keeps one copy.
  fresh();
  check();
  EXPECT_TRUE(journaled("passwd=abc123 verify=secret"));
  // Twenty characters do not fit the buffer: refused, nothing kept.
  fresh();
  type(id_of(14), "45678901234567");
  check();
  EXPECT_TRUE(journaled("valid 815=0 text=abc12345678901234567"));
  EXPECT_TRUE(journaled("passwd= verify=secret"));
}

}  // namespace
