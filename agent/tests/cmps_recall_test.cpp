// The order in which an install calls its change files: the next index by
// the recall actions that the drivers left, walking either way from `cfi`,
// and the actions left after a reboot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/cmps_install.h"

namespace {

// Slot actions written as letters: A call again, B boot recall, O boot
// only, C after corequisites, N none, W boot now and recall.
uint16_t action_of(char letter) {
  switch (letter) {
    case 'A': return DRA_CALL_AGAIN;
    case 'B': return DRA_BOOT_RECALL;
    case 'O': return DRA_BOOT_ONLY;
    case 'C': return DRA_AFTER_COREQS;
    case 'W': return DRA_BOOT_NOW_RECALL;
    default: return DRA_NONE;
  }
}

RRS record(const std::string& actions, int16_t cfi) {
  RRS r;
  std::memset(&r, 0, sizeof r);
  for (size_t i = 0; i < actions.size(); ++i) r.slot[i].dsact = action_of(actions[i]);
  r.cfi = cfi;
  return r;
}

TEST(RecallOrder, NextIndexByRankDirectionAndStart) {
  struct Case {
    const char* what;
    const char* actions;
    int16_t cfi;
    uint16_t direction;
    int16_t next;
  };
  const Case cases[] = {
      {"one change file done", "N", 0, 1, -1},
      {"all done", "NNN", 1, 1, -1},
      {"one change file called again", "A", 0, 1, 0},
      {"corequisites next, forwards from the main one", "NNN", 0, 1, -1},
      {"call-again before after-coreqs", "CAA", 0, 1, 1},
      {"after the call-again slots, the after-coreqs one", "CNN", 2, 1, 0},
      {"equal ranks: the first after cfi forwards", "AAA", 1, 1, 2},
      {"equal ranks: the first after cfi backwards", "AAA", 1, 2, 0},
      {"equal ranks wrap to cfi itself last", "ANN", 0, 1, 0},
      {"boot now wins over everything", "AAWC", 0, 1, 2},
      {"boot recall over boot only", "OBN", 0, 1, 1},
      {"after-coreqs over boot recall", "BC", 1, 1, 1},
      {"cfi past the count is clamped to the last index", "ANA", 6, 1, 0},
      {"backwards from the clamped last index", "ANA", 6, 2, 0},
      {"remove walks backwards from the last slot", "AAAAAAA", 6, 0, 5},
  };
  for (const Case& c : cases) {
    const RRS r = record(c.actions, c.cfi);
    EXPECT_EQ(get_next_cfindex(nullptr, &r, c.direction, static_cast<uint16_t>(std::strlen(c.actions))), c.next)
        << c.what;
  }
}

TEST(RecallOrder, SlotsBeyondTheCountAreNotLookedAt) {
  const RRS r = record("NNA", 0);
  EXPECT_EQ(get_next_cfindex(nullptr, &r, 1, 2), -1);
  EXPECT_EQ(get_next_cfindex(nullptr, &r, 1, 0), -1);
}

TEST(RecallOrder, AfterARebootBootActionsBecomeWhatIsLeft) {
  RRS r = record("ABOCNWB", 0);
  init_recall_acts(nullptr, &r, 6);
  const uint16_t expected[] = {DRA_CALL_AGAIN,  DRA_AFTER_COREQS, DRA_NONE,       DRA_AFTER_COREQS,
                               DRA_NONE,        DRA_CALL_AGAIN,   DRA_BOOT_RECALL};
  for (int i = 0; i < CM_SLOTS; ++i) EXPECT_EQ(r.slot[i].dsact, expected[i]) << "slot " << i;
}

}  // namespace
