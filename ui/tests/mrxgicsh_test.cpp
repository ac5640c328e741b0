// The request dialogs' bases without a window: components_only over
// change-file names, and the results list's summary and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/tests/ui_gui.h"

namespace {

// A catalog entry named `name` whose subtree token is `token` (0xFF none).
GI_CATALOG_ENTRY entry(const char* name, uint8_t token) {
  GI_CATALOG_ENTRY e{};
  std::snprintf(e.name, sizeof e.name, "%s", name);
  co_dot_to_glob(tws, &e.entry.glob, name);
  e.entry.subtree = token;
  return e;
}

TEST(ComponentsOnly, KeepsEachComponentOnceAndLeavesNamesWithoutASubtreeTokenAlone) {
  ui_test::gui();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint8_t>> files;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"two levels of one component", {{"APP.ED.REF.1", 2}, {"APP.ED.UPD.2", 2}}, {"APP.ED"}},
      {"two components", {{"APP.ED.REF.1", 2}, {"APP.VI.REF.1", 2}}, {"APP.ED", "APP.VI"}},
      {"no subtree token: both kept even when equal", {{"APP.ED", 0xFF}, {"APP.ED", 0xFF}}, {"APP.ED", "APP.ED"}},
      {"a name without a token is not compared", {{"APP.ED", 0xFF}, {"APP.ED.REF.1", 2}}, {"APP.ED", "APP.ED"}},
      {"the token at another place", {{"A.REF.1", 1}, {"A.B.REF.1", 2}, {"A.FIX.3", 1}}, {"A", "A.B"}},
      {"a token past the name's tokens keeps it whole", {{"APP.ED.REF.1", 9}}, {"APP.ED.REF.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GI_CATALOG_ENTRY> files;
    for (const auto& [name, token] : c.files) files.push_back(entry(name, token));
    const short n = components_only(files.data(), static_cast<short>(files.size()));
    std::vector<std::string> kept;
    for (short i = 0; i < n; ++i) kept.emplace_back(files[static_cast<size_t>(i)].name);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(ResultsList, TheSummaryFollowsTheErrorsAndTheRows) {
  const ResultsMessages m{3405, 3408, 3409, 3410};
  struct Case {
    unsigned errors, rows, message;
  };
  // A change file whose request was not sent has no row but may count.
  for (const Case& c : std::vector<Case>{{0, 1, 3405}, {0, 3, 3408}, {1, 1, 3409}, {1, 3, 3409}, {3, 3, 3410},
                                         {2, 1, 3410}, {1, 0, 3409}}) {
    SCOPED_TRACE(std::to_string(c.errors) + " of " + std::to_string(c.rows));
    EXPECT_EQ(results_summary(m, c.errors, c.rows), c.message);
  }
}

TEST(ResultsList, TheRowsShowTheTextAndTheFileAndTheThreeColumnFormsTargetStaysEmpty) {
  ui_test::gui();
  results_entry row{};
  std::strcpy(row.reserved, "PKG.A.REF.1");
  std::strcpy(row.text, "SRV ADM 4 0");
  // A typed name of 255 characters and an error text filling its field:
  // each cell is cut to the buffer the list box gives it.
  results_entry longest{};
  std::memset(longest.reserved, 'N', sizeof longest.reserved - 1);
  std::memset(longest.text, 'T', sizeof longest.text);
  for (int two : {1, 0}) {
    SCOPED_TRACE(two != 0 ? "two columns" : "three columns");
    CMResultsEntries rows(1, two);
    EXPECT_EQ(rows.Columns(), two != 0 ? 2 : 3);
    // The list box's own cell: MaxTextLength() characters on the heap,
    // so that the sanitizers see a write past it.
    const auto size = static_cast<size_t>(rows.MaxTextLength());
    ASSERT_GT(size, 1U);
    const auto cell = std::make_unique<char[]>(size);
    char* text = cell.get();
    TextOut out(text, size);
    rows.QueryItemText(out, &row, 0);
    EXPECT_STREQ(text, "SRV ADM 4 0");
    rows.QueryItemText(out, &row, 1);
    EXPECT_STREQ(text, "PKG.A.REF.1");
    rows.QueryItemText(out, &row, 2);
    EXPECT_STREQ(text, "");
    rows.QueryItemText(out, &row, 7);
    EXPECT_STREQ(text, "");
    rows.QueryItemText(out, &longest, 1);
    EXPECT_EQ(std::string(text), std::string(std::min<size_t>(size - 1, 255), 'N'));
    rows.QueryItemText(out, &longest, 0);
    EXPECT_EQ(std::string(text), std::string(std::min<size_t>(size - 1, sizeof longest.text), 'T'));
  }
}

}  // namespace
