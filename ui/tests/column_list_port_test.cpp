// The multi-column list as a user meets it: kvxuitest's list scene of
// 2,000 rows driven through the UI test port, a PNG and a dump of each
// step: End, Page Up, Page Down, Home, lines and a thumb drag (also past
// 65,535 pixels, beyond what the scroll message carries); letters
// that jump and wrap and a digit that does nothing; extended selection
// with Shift and Ctrl and the rows source told of each; an open; the split
// bar at a third of 600 pixels, widths in characters, width 0 hiding a
// column but not the split-bar column, headings hidden and shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ui/tests/list_port.h"

namespace {

using kvxtest::ListPort;
using kvxtest::Json;
using Lines = std::vector<std::string>;

constexpr int kRows = 2000;

class ColumnListPort : public ListPort {
 protected:
  // Acts and returns the list's dump after, with a PNG of the step.
  Json act(const std::string& what, const std::string& name) {
    EXPECT_TRUE(gui_.act(what)) << what;
    return step(name);
  }
  static int top(const Json& l) { return static_cast<int>(l["top"].asInt()); }
  static int position(const Json& l) { return static_cast<int>(l["position"].asInt()); }
  static std::set<int> selected(const Json& l) {
    std::set<int> rows;
    const auto& all = l["rows"].items();
    for (size_t r = 0; r < all.size(); ++r)
      if (all[r]["selected"].asBool()) rows.insert(static_cast<int>(r));
    return rows;
  }
  // The journal's lines of the rows source and the typed characters.
  Lines told() {
    Lines out;
    for (const std::string& l : fresh())
      if (l.rfind("select ", 0) == 0 || l.rfind("open ", 0) == 0 || l.rfind("char ", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(ColumnListPort, TwoThousandRowsAreScrolledByKeysLinesAndTheThumbAsAUserWould) {
  start({"list"});
  Json dump = step("built");
  const Json& built = list(dump);
  ASSERT_FALSE(built.isNull());
  ASSERT_EQ(built["rows"].size(), static_cast<size_t>(kRows));
  EXPECT_EQ(built["rows"][1999]["cells"][0].asString(), "Juliet 1999");
  const int h = static_cast<int>(built["steps"][0].asInt());
  const int d = static_cast<int>(built["steps"][1].asInt()) / h;
  ASSERT_GT(d, 5);
  // The bar counts the whole list in pixels of rows.
  EXPECT_EQ(built["range"][1].asInt(), (kRows - 1) * h);
  EXPECT_EQ(top(built), 0);

  struct Step {
    const char* name;
    std::string input;
    int top;     // the first row shown after
    int cursor;  // the control's cursor after; -2: as before
  };
  // The thumb stops where its page meets the last row's first pixel; the
  // row under it is where a page moves from.
  const int barMax = (kRows - 1 - d) * h + 1;
  const std::vector<Step> steps{
      // Home and End move the list and then the control's own cursor.
      {"end", on("key", "End"), kRows - d, kRows - 1},
      // The pages the list takes leave the cursor where it was.
      {"page-up", on("key", "PageUp"), barMax / h - d, kRows - 1},
      {"page-down", on("key", "PageDown"), barMax / h, kRows - 1},
      {"home", on("key", "Home"), 0, 0},
      {"line-down", on("scroll", "linedown"), 1, 0},
      {"line-down-again", on("scroll", "linedown"), 2, 0},
      {"line-up", on("scroll", "lineup"), 1, 0},
      {"thumb", on("scroll", "thumb " + std::to_string(1234 * h + h / 2)), 1234, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    dump = act(s.input, s.name);
    const Json& l = list(dump);
    EXPECT_EQ(top(l), s.top);
    EXPECT_EQ(position(l), std::min(s.top * h, barMax));
    EXPECT_EQ(l["cursor"].asInt(), s.cursor);
    EXPECT_EQ(l["rows"].size(), static_cast<size_t>(kRows));
  }
}

TEST_F(ColumnListPort, AThumbDraggedPast65535PixelsShowsTheRowUnderIt) {
  // 5,000 rows of 18 pixels: the scroll message's 16 bits end near row 3,640.
  start({"list", "rows=5000"});
  const Json built = list(step("built"));
  const int h = static_cast<int>(built["steps"][0].asInt());
  ASSERT_GT(4000 * h, 65535);
  for (int row : {4000, 3700, 120}) {
    SCOPED_TRACE(row);
    const Json dump = act(on("scroll", "thumb " + std::to_string(row * h)), "thumb-" + std::to_string(row));
    EXPECT_EQ(top(list(dump)), row);
    EXPECT_EQ(list(dump)["rows"][row]["cells"][1].asString(), std::to_string(row));
  }
}

TEST_F(ColumnListPort, LettersJumpToTheNextRowOfThatLetterAndWrapADigitDoesNothing) {
  start({"list", "single=1"});
  Json dump = step("built");
  ASSERT_EQ(list(dump)["selectMode"].asString(), "single");
  struct Step {
    const char* name;
    std::string input;
    int selected;
  };
  const std::vector<Step> steps{
      {"c", on("key", "c"), 2},          {"c-again", on("key", "c"), 12},   {"C", on("key", "shift+C"), 22},
      {"j", on("key", "j"), 9},          {"digit", on("key", "5"), 9},      {"click-1989", on("click", "1989"), 1989},
      {"j-last", on("key", "j"), 1999},  {"j-wraps", on("key", "j"), 9},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    dump = act(s.input, s.name);
    EXPECT_EQ(selected(list(dump)), std::set<int>{s.selected});
  }
  const Lines lines = told();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "char 5"), lines.end());
  // The source hears each new row and the old one's end.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "select row=1999 on=1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "select row=9 on=0"), lines.end());
}

TEST_F(ColumnListPort, ShiftAndCtrlExtendTheSelectionAndTheRowsSourceHearsEachRow) {
  start({"list"});
  step("built");
  fresh();
  struct Step {
    const char* name;
    std::string input;
    std::set<int> selected;
  };
  const std::vector<Step> steps{
      {"click-3", on("click", "3"), {3}},
      {"shift-6", on("click", "6 shift"), {3, 4, 5, 6}},
      {"ctrl-10", on("click", "10 ctrl"), {3, 4, 5, 6, 10}},
      {"ctrl-4-off", on("click", "4 ctrl"), {3, 5, 6, 10}},
      {"click-8", on("click", "8"), {8}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const Json dump = act(s.input, s.name);
    EXPECT_EQ(selected(list(dump)), s.selected);
  }
  const Lines lines = told();
  for (const char* line : {"select row=3 on=1", "select row=5 on=1", "select row=10 on=1", "select row=4 on=0",
                           "select row=10 on=0", "select row=8 on=1"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  act(on("dblclick", "8"), "open-8");
  EXPECT_TRUE(journaled("open row=8"));
}

TEST_F(ColumnListPort, WidthsSplitBarAndHeadingsAreWhatTheRowsSourceAndTitlesAsk) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool headings;
    std::vector<bool> shown;
    int width0;
  };
  const std::vector<Case> cases{
      {"titled", {"list"}, true, {true, true, true}, 84},
      {"untitled-width-zero", {"list", "titles=0", "widths=4,0,0"}, false, {true, true, false}, 42},
      {"no-split-bar", {"list", "var=-1", "widths=10,0,8"}, true, {true, false, true}, 84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.args);
    const Json dump = step(c.name);
    const Json& l = list(dump);
    EXPECT_EQ(l["headings"].asBool(), c.headings);
    ASSERT_EQ(l["columns"].size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(l["columns"][k]["shown"].asBool(), c.shown[k]) << "column " << k;
    // Characters of 7 pixels, two more than asked.
    EXPECT_EQ(l["columns"][0]["width"].asInt(), c.width0);
    if (std::string(c.name) == "no-split-bar") {
      EXPECT_TRUE(l["splitBar"].isNull());
    } else {
      ASSERT_FALSE(l["splitBar"].isNull());
      EXPECT_EQ(l["splitBar"][0].asInt(), 1);
      EXPECT_EQ(l["splitBar"][1].asInt(), 200);
    }
    if (c.headings) {
      EXPECT_EQ(l["columns"][1]["title"].asString(), "Number");
    }
    gui_.end();
    seen_ = 0;
  }
}

}  // namespace
