// The install request dialog's pure parts: the corequisites' default
// install order and the corequisite guard's undo of a selection change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/request_dialogs/mrxgicin.h"
#include "ui/request_dialogs/mrxgicir.h"

namespace {

using Names = std::vector<std::string>;

// default_install_order answers with slot indexes, which become names here so that the table reads
// plainly. For a fix in slot 1, its refresh in slot 3 and the other slots empty, it gives 3, 1.
Names ordered(const Names& names) {
  Names out;
  for (int i : default_install_order(names)) out.push_back(names[i]);
  return out;
}

// In "two products", B.FIX.1 comes first but waits for B.REF.1. A.REF.1 is therefore placed first
// and draws A.FIX.2 up behind it, and only then do B.REF.1 and B.FIX.1 follow.
TEST(InstallOrder, RefreshesLeadTheirFixesAndUpdatesAndGroupsFollowTheirFirstPlacedMember) {
  struct Case {
    const char* name;
    Names in, out;
  };
  const Case cases[] = {
      {"a fix waits for its refresh", {"A.FIX.1", "B.UPD.1", "A.REF.1"}, {"B.UPD.1", "A.REF.1", "A.FIX.1"}},
      {"refresh, fix, update", {"A.REF.1", "A.UPD.1", "A.FIX.1"}, {"A.REF.1", "A.FIX.1", "A.UPD.1"}},
      {"an update is not held back", {"A.UPD.1", "A.REF.1"}, {"A.UPD.1", "A.REF.1"}},
      {"an update takes its product's other updates along", {"A.UPD.2", "A.FIX.1", "A.UPD.1"},
       {"A.UPD.2", "A.UPD.1", "A.FIX.1"}},
      {"a fix with no refresh after it leads its updates", {"A.REF.1", "B.FIX.1", "B.UPD.1", "B.FIX.2"},
       {"A.REF.1", "B.FIX.1", "B.FIX.2", "B.UPD.1"}},
      {"two products", {"B.FIX.1", "A.REF.1", "B.REF.1", "A.FIX.2"}, {"A.REF.1", "A.FIX.2", "B.REF.1", "B.FIX.1"}},
      {"empty slots take no part", {"", "A.FIX.1", "", "A.REF.1", "", "", ""}, {"A.REF.1", "A.FIX.1"}},
      // A name of no group is kept, after the grouped ones in slot order.
      {"names of no group keep their slot order", {"PLAIN.ONE", "A.FIX.1", "PLAIN.TWO", "A.REF.1"},
       {"A.REF.1", "A.FIX.1", "PLAIN.ONE", "PLAIN.TWO"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered(c.in), c.out) << c.name;
}

TEST(CoreqGuard, ANoPutsBackTheOneItemTheChangeAddedOrTook) {
  // Fills the unused saved slots, and as an undo index says that there is nothing to put back.
  constexpr int kEnd = -1;
  struct Case {
    const char* name;
    // The selection before the change, in ascending order. The row with seven saved items has no
    // kEnd, so the end of the array has to end the list too.
    std::array<int, GI_COREQ_SLOTS> saved;
    std::vector<int> now;
    // The item to reverse and the state to give it: true selects an item that was taken, false
    // deselects one that was added. From 0, 2, 4 to 0, 4 the undo is to select 2 again.
    SelectionUndo undo;
  };
  const Case cases[] = {
      {"one added in front", {2, 4, kEnd, kEnd, kEnd, kEnd, kEnd}, {0, 2, 4}, {0, false}},
      {"one added between", {0, 4, kEnd, kEnd, kEnd, kEnd, kEnd}, {0, 2, 4}, {2, false}},
      {"one added behind", {0, 2, kEnd, kEnd, kEnd, kEnd, kEnd}, {0, 2, 4}, {4, false}},
      {"one taken from the middle", {0, 2, 4, kEnd, kEnd, kEnd, kEnd}, {0, 4}, {2, true}},
      {"the last taken", {0, 2, 4, kEnd, kEnd, kEnd, kEnd}, {0, 2}, {4, true}},
      {"an eighth added", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7}, {7, false}},
      {"nothing changed", {0, 2, kEnd, kEnd, kEnd, kEnd, kEnd}, {0, 2}, {kEnd, false}},
  };
  for (const Case& c : cases) {
    const SelectionUndo u = undo_selection(c.saved, c.now);
    EXPECT_EQ(u.index, c.undo.index) << c.name;
    EXPECT_EQ(u.select, c.undo.select) << c.name;
  }
}

}  // namespace
