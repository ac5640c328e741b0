// The entry field's checks in-process: the key-code rule, the whole-text
// check of the types the port test does not reach (the time type against
// the locale's clock), and the segment targets of dotted names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "mora/co/tests/co_testenv.h"
#include "mora/co/tests/test_locales.h"
#include "tests/support/test_clock.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::gui;

// 2026-01-01 10:30:00 UTC, a morning.
constexpr int64_t kMorning = 1767225600 + 10 * 3600 + 30 * 60;

class EntryChecks : public ::testing::Test {
 protected:
  // The clock setting and the locale are shared by the whole process, so both are put back after
  // each test. Removing a settings file that was not created is no error, so tests that leave the
  // clock alone pass through here too.
  void TearDown() override {
    std::filesystem::remove(ini());
    co_testloc::use_locale("C.UTF-8");
  }
  static std::filesystem::path ini() { return gui().install.dir() / ".platform" / "platform.ini"; }
  ui_test::Gui& gui_ = gui();  // the application before any window
  DialogWindow dialog_{nullptr, ResID(7001), 0};
};

TEST_F(EntryChecks, ANonZeroKeyCodeIsJudgedAloneAndSixteenOnlyAnyTextTakes) {
  struct Case {
    FieldType type;
    int keycode;
    uint8_t verdict;
  } cases[] = {
      {kFieldName, 16, Invalid}, {kFieldDigits, 16, Invalid}, {kFieldPassword, 16, Invalid},
      {kFieldAnyText, 16, Valid}, {kFieldDigits, 30, Valid},  // a letter's character, but a key code decides
  };
  // The character is "x" in each row, so only type and key code can change the verdict: a name
  // field refuses it with code 16, and a digits field accepts it with code 30.
  for (const Case& c : cases) {
    MoraEntryField field(&dialog_, ResID(900), c.type, nullptr, 0);
    char ch[] = "x";
    EXPECT_EQ(field.KeyValid(ch, c.keycode), c.verdict) << int(c.type) << " " << c.keycode;
  }
}

TEST_F(EntryChecks, TheTimeTypeTakesDigitsAndTheCharactersOfTheLocalesClockNow) {
  ASSERT_EQ(kvx_test::set_clock(gui().install.dir(), kMorning), 0);
  // The hour is read in local time. In another zone 10:30 UTC could fall after noon, and the AM
  // and PM rows would swap their results.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_TRUE(co_testloc::use_locale("en_US.UTF-8"));
  MoraEntryField field(&dialog_, ResID(900), kFieldTime, nullptr, 0);
  // At 10:30 in the morning the locale's clock supplies the colon, A and M besides the digits.
  // "10:30PM" therefore fails at its P, and "10.30" at the full stop.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"10:30AM", true}, {"10:30PM", false}, {"1030", true}, {"10.30", false}};
  for (const Case& c : cases) {
    char text[16];
    std::strcpy(text, c.text);
    EXPECT_EQ(field.StringValid(text), c.valid) << c.text;
    EXPECT_STREQ(text, c.text);  // nothing of the text changes
  }
}

TEST_F(EntryChecks, TextsAreCheckedWholeUpperCasedInPlaceAndRefusedAtTheirFirstBadCharacter) {
  // Only the character-set type goes by this list: a name field refuses the hyphen although it is
  // listed here, and takes "abc$", whose A, B and $ are not.
  char set[] = "TRWPNDC-";
  struct Case {
    FieldType type;
    const char* text;
    bool valid;
    const char* after;
  } cases[] = {
      {kFieldName, "abc$", true, "ABC$"},  {kFieldName, "a-b", false, "A-b"},  // upper-cased up to the hyphen
      {kFieldDigits, "12a", false, "12a"}, {kFieldDigits, "", true, ""},
      {kFieldGlobalName, "pkg.base", true, "PKG.BASE"}, {kFieldGlobalName, "a b", false, "A b"},
      {kFieldCharSetUpper, "rw", true, "RW"}, {kFieldCharSetUpper, "x", false, "x"},
  };
  for (const Case& c : cases) {
    MoraEntryField field(&dialog_, ResID(900), c.type, set, 0);
    // A writable copy, because StringValid changes the text in place, and does so even when it
    // refuses it.
    char text[16];
    std::strcpy(text, c.text);
    EXPECT_EQ(field.StringValid(text), c.valid) << c.text;
    EXPECT_STREQ(text, c.after);
  }
}

TEST_F(EntryChecks, SegmentKeysGoToTheNextOrCurrentSegmentStartAndPassAtTheEnds) {
  // In "AB.CD.EF" the segments start at 0, 3 and 6 and the text ends at 8. Forward from 4 goes to
  // 6, and from 6, in the last segment, to the end at 8. Backward from 4 goes to its own start at
  // 3, and from 3 to the one before, 0. In "AB..CD" the empty segment at 3 counts, so the next
  // start is 4.
  struct Case {
    const char* text;
    int position;
    bool backward;
    int target;  // -1: the key takes its default effect
  } cases[] = {
      {"AB.CD.EF", 4, false, 6}, {"AB.CD.EF", 4, true, 3}, {"AB.CD.EF", 3, true, 0},
      {"AB.CD.EF", 3, false, 6}, {"AB.CD.EF", 8, false, -1}, {"AB.CD.EF", 0, true, -1},
      {"AB.CD.EF", 6, false, 8}, {"ABC", 1, false, 3},         {"ABC", 1, true, 0},
      {"AB..CD", 3, false, 4},   {"", 0, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(segment_target(c.text, c.position, c.backward), c.target) << c.text << " " << c.position << " " << c.backward;
}

}  // namespace
