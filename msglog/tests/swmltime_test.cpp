// The filter notebook's date and time page in-process, offscreen, under a
// test clock (15 June 2026, 14:30): what a stored value opens as, what the
// user's choices show and what OK stores; then the number fields' reading
// and the fields' key filter.
#include "guiutil/tests/sw_app.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "msglog/swmlpage.h"
#include "msglog/swmltime.h"
#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

// The time that goes with no limit, both as stored and as written by OK. It has to differ from {0,
// 0, 0, 0}, which the page takes as midnight and, next to a date, opens as a date without a time.
constexpr mrx_time kNoTime{0xFF, 0xFF, 0xFF, 0xFF};

class MsgLogSetTime : public sw_test::CanvasTest {
 protected:
  MsgLogSetTime() : CanvasTest("mltime") {}
  void SetUp() override {
    CanvasTest::SetUp();
    std::tm at{};
    // std::tm counts years from 1900 and months from 0, so 126 and 5 stand for June 2026.
    at.tm_year = 2026 - 1900;
    at.tm_mon = 5;
    at.tm_mday = 15;
    at.tm_hour = 14;
    at.tm_min = 30;
    // A negative value leaves it to mktime to find out whether summer time applies, so that the
    // clock shows 14:30 local time in whichever zone the test runs.
    at.tm_isdst = -1;
    ASSERT_EQ(kvx_test::set_clock(install_.dir(), std::mktime(&at)), 0);
  }
  // Looks through all windows of the application and compares the parent too, since an id alone
  // need not be unique among them. ADD_FAILURE does not leave the function, so a reference is
  // still needed after a miss, and the page itself serves as one.
  static corbel::Window& control(SetTime& page, uint16_t id) {
    for (corbel::Window* w : corbel::Application::current().windows())
      if (w->id() == id && w->parent() == &page) return *w;
    ADD_FAILURE() << "no control " << id;
    return page;
  }
  // A user's click: the box toggled or the radio button chosen, then its
  // select event on the page.
  static void click(SetTime& page, uint16_t id) {
    corbel::Window& w = control(page, id);
    if (w.kind() == corbel::WindowKind::checkBox) {
      auto& box = static_cast<corbel::CheckBox&>(w);
      box.select(!box.isSelected());
    } else {
      static_cast<corbel::RadioButton&>(w).select(true);
    }
    // The control's new state is set before the event goes out, so the page's handler finds the
    // box or button as it is after the click.
    corbel::Event e(corbel::EventKind::select, corbel::kMsgCommand, id, 0, &w);
    page.dispatch(e);
  }
  // Reads a spin as the number a user would name. The text spin's position counts from 0, so June,
  // at position 5, comes back as 6; the other spins hold their number directly.
  static int value(SetTime& page, uint16_t id) {
    corbel::Window& w = control(page, id);
    if (w.kind() == corbel::WindowKind::textSpin) return static_cast<corbel::TextSpin&>(w).position() + 1;
    return static_cast<corbel::NumericSpin&>(w).value();
  }
  static bool checked(SetTime& page, uint16_t id) {
    corbel::Window& w = control(page, id);
    if (w.kind() == corbel::WindowKind::checkBox) return static_cast<corbel::CheckBox&>(w).isSelected();
    return static_cast<corbel::RadioButton&>(w).isSelected();
  }
  // "radio boxes enabled shown": the chosen radio button (n no limit, l
  // limit), the time and date boxes (T/t set or clear, D/d), which of hour,
  // minute, day, month and year are enabled ("11000"), and the shown
  // "dd.mm.yyyy hh:mm".
  static std::string state(SetTime& page, int start) {
    // The two kinds of page have different ids for their no limit button but share the one for
    // limit, so the caller has to pass the same start flag that the page was built with. A "?" in
    // the result means that neither button is chosen.
    const uint16_t none = start != 0 ? SetTime::kStartNoLimit : SetTime::kStopNoLimit;
    std::string s = checked(page, none) ? "n" : checked(page, SetTime::kLimit) ? "l" : "?";
    s += checked(page, SetTime::kTimeBox) ? " T" : " t";
    s += checked(page, SetTime::kDateBox) ? "D " : "d ";
    for (uint16_t id : {SetTime::kHour, SetTime::kMinute, SetTime::kDay, SetTime::kMonth, SetTime::kYear})
      s += control(page, id).isEnabled() ? '1' : '0';
    char shown[32];
    std::snprintf(shown, sizeof shown, " %02d.%02d.%04d %02d:%02d", value(page, SetTime::kDay),
                  value(page, SetTime::kMonth), value(page, SetTime::kYear), value(page, SetTime::kHour),
                  value(page, SetTime::kMinute));
    return s + shown;
  }
};

// Compares field by field, the zone included, so that a stored no limit with 0xFF in all four time
// bytes is told apart from one with a stray byte.
bool same(const date_time& a, const date_time& b) {
  return a.date.year == b.date.year && a.date.month == b.date.month && a.date.day == b.date.day &&
         a.time.hour == b.time.hour && a.time.minute == b.time.minute && a.time.second == b.time.second &&
         a.time.zone == b.time.zone;
}

std::string text_of(const date_time& t) {
  char out[64];
  std::snprintf(out, sizeof out, "{%u, %u, %u} {%u, %u, %u, %u}", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second, t.time.zone);
  return out;
}

TEST_F(MsgLogSetTime, WhatAStoredValueOpensAsWhatTheChoicesShowAndWhatOKStores) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  struct Case {
    const char* what;
    date_time stored;
    int start;
    std::vector<uint16_t> clicks;
    std::string opened, after;
    date_time stores;
  };
  // Each row gives the stored value, the clicks in order, the state before and after them, and
  // what OK writes. In the fourth row, limit sets the time box, the next click clears it again and
  // the third sets the date box: "n td 00000" becomes "l tD 00111", the time drops to 00:00, and
  // {2026, 6, 15} is stored with a zero time.
  const Case cases[] = {
      {"a stored start of no limit: all disabled, today and now shown", {{0, 0, 0}, kNoTime}, 1, {},
       "n td 00000 15.06.2026 14:30", "n td 00000 15.06.2026 14:30", {{0, 0, 0}, kNoTime}},
      {"a stored stop of no limit {65535, 0, 0}", {{65535, 0, 0}, kNoTime}, 0, {},
       "n td 00000 15.06.2026 14:30", "n td 00000 15.06.2026 14:30", {{65535, 0, 0}, kNoTime}},
      {"limit chosen sets the time box; the date box clear stores today and the time shown",
       {{0, 0, 0}, kNoTime}, 1, {SetTime::kLimit},
       "n td 00000 15.06.2026 14:30", "l Td 11000 15.06.2026 14:30", {{2026, 6, 15}, {14, 30, 0, 0}}},
      {"date box set, time box clear: the date with 00:00", {{0, 0, 0}, kNoTime}, 0,
       {SetTime::kLimit, SetTime::kTimeBox, SetTime::kDateBox},
       "n td 00000 15.06.2026 14:30", "l tD 00111 15.06.2026 00:00", {{2026, 6, 15}, {0, 0, 0, 0}}},
      {"a stored date of today opens with the date box clear and stores today", {{2026, 6, 15}, {9, 5, 0, 0}}, 1,
       {}, "l Td 11000 15.06.2026 09:05", "l Td 11000 15.06.2026 09:05", {{2026, 6, 15}, {9, 5, 0, 0}}},
      {"a stored 00:00 with a date is a date without time", {{2026, 3, 2}, {0, 0, 0, 0}}, 0, {},
       "l tD 00111 02.03.2026 00:00", "l tD 00111 02.03.2026 00:00", {{2026, 3, 2}, {0, 0, 0, 0}}},
      {"a stored 00:30 keeps its time", {{2025, 12, 31}, {0, 30, 0, 0}}, 1, {},
       "l TD 11111 31.12.2025 00:30", "l TD 11111 31.12.2025 00:30", {{2025, 12, 31}, {0, 30, 0, 0}}},
      {"a date box cleared and set again shows the stored date", {{2026, 3, 2}, {8, 0, 0, 0}}, 1,
       {SetTime::kDateBox, SetTime::kDateBox},
       "l TD 11111 02.03.2026 08:00", "l TD 11111 02.03.2026 08:00", {{2026, 3, 2}, {8, 0, 0, 0}}},
      {"no limit chosen over a limit", {{2026, 3, 2}, {8, 0, 0, 0}}, 0, {SetTime::kStopNoLimit},
       "l TD 11111 02.03.2026 08:00", "n td 00000 15.06.2026 14:30", {{65535, 0, 0}, kNoTime}},
  };
  corbel::Window* parent = canvas_.get();
  for (const Case& c : cases) {
    // The page works on this copy through the pointer it is given. The copy must outlive the page,
    // and the table's row stays unchanged for the comparisons below.
    date_time value = c.stored;
    SetTime page(parent, &value, c.start);
    EXPECT_EQ(state(page, c.start), c.opened) << c.what;
    for (uint16_t id : c.clicks) click(page, id);
    EXPECT_EQ(state(page, c.start), c.after) << c.what;
    EXPECT_TRUE(same(value, c.stored)) << c.what << ": nothing before OK";
    // The call that stands for OK. The check before it proves that opening the page and clicking
    // leave the caller's value alone, so leaving without OK would change nothing.
    page.storeValue();
    EXPECT_TRUE(same(value, c.stores)) << c.what << ": " << text_of(value);
  }
}

TEST_F(MsgLogSetTime, ResetThenOKStoresNoLimitAndTheSpinsTakeAYearPast2020) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  for (const int start : {1, 0}) {
    // A real limit is stored first, so that the no limit found at the end must come from the reset
    // and not from the value the page was opened with.
    date_time stored{{2026, 3, 2}, {10, 0, 0, 0}};
    SetTime page(canvas_.get(), &stored, start);
    EXPECT_EQ(value(page, SetTime::kYear), 2026);
    page.reset();
    EXPECT_EQ(state(page, start), "n td 00000 15.06.2026 14:30");
    page.storeValue();
    // No limit is told by the year alone, at the far end of its 16 bits on either side: 0 for a
    // start, 65535 for a stop. Month and day are 0 in both.
    const date_time none{{static_cast<uint16_t>(start != 0 ? 0 : 65535), 0, 0}, kNoTime};
    EXPECT_TRUE(same(stored, none)) << start << ": " << text_of(stored);
  }
}

TEST(MsgLogFilterFields, NumbersAreTheirLeadingDigitsWithinTheirWidthAndTheKeyFilterSwallowsItsCharacters) {
  struct Number {
    const char* text;
    uint64_t max;
    bool fits;
    uint64_t value;
  };
  // Reading stops at the first character that is not a digit, so "12ab3" is 12 and an empty field
  // is 0. What counts is the value, not the number of digits: "0000000007" fits a 16-bit field as
  // 7, while "65536", one past the maximum, is refused.
  const Number numbers[] = {
      {"", 0xFFFFFFFF, true, 0},           {"42", 0xFFFFFFFF, true, 42},
      {"12ab3", 0xFFFFFFFF, true, 12},     {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF, false, 0}, {"65535", 0xFFFF, true, 65535},
      {"65536", 0xFFFF, false, 0},         {"0000000007", 0xFFFF, true, 7},
  };
  for (const Number& n : numbers) {
    uint64_t value = 0;
    EXPECT_EQ(ml_field_number(n.text, n.max, value), n.fits) << n.text;
    // For a number that does not fit, just the refusal is checked; what the output then holds is
    // left open, and callers should not rely on it.
    if (n.fits) { EXPECT_EQ(value, n.value) << n.text; }
  }
  EXPECT_EQ(ml_filter_text("*"), "");
  EXPECT_EQ(ml_filter_text(""), "");
  EXPECT_EQ(ml_filter_text("MLVTGA"), "MLVTGA");
  // The two filters differ in what they let through: the first refuses blank and tab but takes
  // letters, "*" and ".", the second takes digits alone, so a sign is refused too.
  const SwEntryKeyFilter blanks(SwEntryKeyFilter::kNoBlanks), digits(SwEntryKeyFilter::kDigitsOnly);
  for (const wchar_t ch : {L' ', L'\t'}) EXPECT_FALSE(blanks.admits(ch)) << static_cast<int>(ch);
  for (const wchar_t ch : {L'a', L'*', L'9', L'.'}) EXPECT_TRUE(blanks.admits(ch)) << static_cast<int>(ch);
  for (const wchar_t ch : {L'a', L' ', L'-', L'+'}) EXPECT_FALSE(digits.admits(ch)) << static_cast<int>(ch);
  for (const wchar_t ch : {L'0', L'5', L'9'}) EXPECT_TRUE(digits.admits(ch));
}

}  // namespace
