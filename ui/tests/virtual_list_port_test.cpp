// A list too long to read at once as a user meets it: kvxuitest's virtual
// scene of 100,000 rows read 200 at a time in the background, driven
// through the UI test port with a PNG and a dump of each step: the first
// page, End, Page Down, a thumb drag into the middle, letters, an
// unfinished answer asked again; only rows the source has read are ever
// shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ui/tests/list_port.h"

namespace {

using kvxtest::ListPort;
using kvxtest::Json;
using Lines = std::vector<std::string>;

constexpr int kRows = 100000;

class VirtualListPort : public ListPort {
 protected:
  // The row number the control shows first (its top record's second cell).
  int first_shown(const Json& dump) {
    const Json& l = list(dump);
    const size_t top = static_cast<size_t>(l["top"].asInt());
    if (l.isNull() || top >= l["rows"].size()) return -1;
    return std::stoi(l["rows"][top]["cells"][1].asString());
  }
  // Steps until the list shows `row` first (the background reading comes
  // from idle processing), then the PNG of the step.
  Json until_first(int row, const std::string& name) {
    Json dump;
    for (int i = 0; i < 200; ++i) {
      dump = gui_.dump();
      if (first_shown(dump) == row) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return step(name);
  }
  // The row number of the control's cursor record; -1 when it has none.
  int cursor_row(const Json& dump) {
    const Json& l = list(dump);
    if (l["cursor"].isNull() || l["cursor"].asInt() < 0) return -1;
    const size_t at = static_cast<size_t>(l["cursor"].asInt());
    return at < l["rows"].size() ? std::stoi(l["rows"][at]["cells"][1].asString()) : -1;
  }
  // The row numbers of the selected records the control holds.
  std::vector<int> selected_rows(const Json& dump) {
    std::vector<int> out;
    for (const Json& r : list(dump)["rows"].items())
      if (r["selected"].asBool()) out.push_back(std::stoi(r["cells"][1].asString()));
    return out;
  }
  int row_height() {
    const Json dump = gui_.dump();
    return static_cast<int>(list(dump)["steps"][0].asInt());
  }
  Lines reads() {
    Lines out;
    for (const std::string& l : fresh())
      if (l.rfind("read ", 0) == 0) out.push_back(l);
    return out;
  }
  // The reads a jump made: without the idle processing's reads of the
  // pieces next to the known rows (N, P), which may come at any step once
  // the scroll delay has run out, on a loaded machine before the jump too.
  Lines jump_reads() {
    Lines out;
    for (const std::string& l : reads())
      if (l.rfind("read N ", 0) != 0 && l.rfind("read P ", 0) != 0) out.push_back(l);
    return out;
  }
};

TEST_F(VirtualListPort, AHundredThousandRowsScrollWhileOnlyTheirPiecesAreRead) {
  start({"virtual"});
  Json dump = until_first(0, "built");
  const Json& built = list(dump);
  ASSERT_EQ(first_shown(dump), 0) << "top " << built["top"].asInt() << " rows " << built["rows"].size();
  const int h = static_cast<int>(built["steps"][0].asInt());
  EXPECT_EQ(built["range"][1].asInt(), (kRows - 1) * h) << "the bar counts the whole list";
  EXPECT_LE(built["rows"].size(), 1000u) << "never more rows than the source holds";
  EXPECT_EQ(reads().front(), "read F -1 0");

  const int d = static_cast<int>(built["steps"][1].asInt()) / h;
  ASSERT_TRUE(gui_.act(on("key", "End")));
  dump = until_first(kRows - d, "end");
  EXPECT_EQ(first_shown(dump), kRows - d);
  const Lines after_end = jump_reads();
  ASSERT_FALSE(after_end.empty());
  EXPECT_EQ(after_end.front(), "read L -1 0") << "a jump reads from the end";

  ASSERT_TRUE(gui_.act(on("key", "Home")));
  dump = until_first(0, "home");
  ASSERT_EQ(first_shown(dump), 0);
  ASSERT_TRUE(gui_.act(on("key", "PageDown")));
  dump = until_first(d, "page-down");
  EXPECT_EQ(first_shown(dump), d);

  reads();
  ASSERT_TRUE(gui_.act(on("scroll", "thumb " + std::to_string(50000 * h + h / 2))));
  dump = until_first(50000, "thumb");
  EXPECT_EQ(first_shown(dump), 50000);
  const Lines thumb = jump_reads();
  ASSERT_FALSE(thumb.empty());
  EXPECT_EQ(thumb.front(), "read B 50000 0");
}

// A virtual list has no search of its own: a typed letter reaches the
// source, which keeps its default, so neither the view nor the row chosen
// moves and nothing is read for it. The list's idle processing after each
// key may go on reading the pieces next to the known rows (N, P) once its
// scroll delay has run out; a letter that moved the list would read around
// a row or from an end (B, F, L).
TEST_F(VirtualListPort, LettersNeitherMoveTheListNorReadAnything) {
  start({"virtual"});
  until_first(0, "built");
  ASSERT_TRUE(gui_.act(on("scroll", "thumb " + std::to_string(50000 * row_height() + row_height() / 2))));
  const Json middle = until_first(50000, "middle");
  ASSERT_EQ(first_shown(middle), 50000);
  // A row chosen with the mouse: its cursor and selection must stay.
  ASSERT_TRUE(gui_.act(on("click", "3")));
  const Json chosen = step("chosen");
  const int cursor = cursor_row(chosen);
  ASSERT_EQ(cursor, 50003);
  ASSERT_EQ(selected_rows(chosen), std::vector<int>{50003});
  struct Step {
    const char* name;
    std::string key;
    char told;
  } steps[] = {{"e", "e", 'e'}, {"E", "shift+E", 'E'}, {"j", "j", 'j'}, {"digit", "5", '5'}};
  fresh();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(gui_.act(on("key", s.key)));
    const Json dump = step(s.name);
    EXPECT_EQ(first_shown(dump), 50000);
    EXPECT_EQ(cursor_row(dump), cursor);
    EXPECT_EQ(selected_rows(dump), std::vector<int>{50003});
    const Lines lines = fresh();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("char ") + s.told), lines.end());
    for (const std::string& l : lines)
      for (const char* jump : {"read B ", "read F ", "read L "}) EXPECT_NE(l.rfind(jump, 0), 0u) << l;
  }
}

TEST_F(VirtualListPort, AnUnfinishedAnswerIsAskedAgainUntilItIsWhole) {
  start({"virtual", "unfinished=2"});
  const Json dump = until_first(0, "built");
  ASSERT_EQ(first_shown(dump), 0);
  const Lines r = reads();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(Lines(r.begin(), r.begin() + 3), (Lines{"read F -1 0", "read F -1 1", "read F -1 1"}));
}

}  // namespace
