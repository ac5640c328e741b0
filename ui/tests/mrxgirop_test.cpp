// The open-request dialog of a plan in the test's process: which buttons a
// selection of entries enables, the cells of an entry row, and the check of
// the entries' execution windows against the entries their conditions name
// (special values by their stored fields).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/request_monitor/mrxgirop.h"
#include "ui/request_monitor/mrxgirut.h"
#include "ui/tests/gui_texts.h"

namespace {

namespace bytes = co::bytes;

class OpenPlan : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::use_gui_texts(); }
};

// An entry of `status` with waiting and held domains and targets as given.
req_planentry entry(const char* id, uint16_t status, uint16_t dom_waiting = 0, uint16_t trg_waiting = 0,
                    uint16_t dom_held = 0, uint16_t trg_held = 0) {
  req_planentry e{};
  co::bytes::field_put_padded(e.subreq, id, '\0');
  e.status = status;
  constexpr size_t kTargets = rhdb_funct::target_counts - rhdb_funct::domain_counts;
  bytes::store16le(e.counts + 2 * RHDB_WAITING, dom_waiting);
  bytes::store16le(e.counts + kTargets + 2 * RHDB_WAITING, trg_waiting);
  bytes::store16le(e.counts + 2 * RHDB_HELD, dom_held);
  bytes::store16le(e.counts + kTargets + 2 * RHDB_HELD, trg_held);
  return e;
}

TEST_F(OpenPlan, TheButtonsFollowTheSelectedEntriesAndTheRights) {
  const req_planentry held = entry("H", 129, 0, 0, 1, 0), waiting = entry("W", 33, 1, 0),
                      waiting_targets = entry("WT", 33, 0, 2), scheduled = entry("S", 65),
                      done = entry("D", 513, 1, 0), none = entry("N", 33);
  struct Case {
    const char* what;
    std::vector<const req_planentry*> rows;
    bool rights;
    PlanActionStates want;
  };
  //                                                    one   hold  release delete resched refresh window
  const Case cases[] = {
      {"nothing selected", {}, true, {false, false, false, false, false, true, false}},
      {"one held", {&held}, true, {true, false, true, true, true, true, true}},
      {"one held, no control right", {&held}, false, {true, false, true, false, false, true, true}},
      {"one waiting", {&waiting}, true, {true, true, false, true, true, true, true}},
      {"one waiting without waiting rows", {&none}, true, {true, false, false, true, true, true, true}},
      {"one scheduled", {&scheduled}, true, {true, false, false, true, false, true, true}},
      {"held and successful", {&held, &done}, true, {false, false, false, false, false, true, false}},
      {"two with waiting domains or targets", {&waiting, &waiting_targets}, true,
       {false, true, false, true, false, true, false}},
      {"waiting and successful with waiting", {&waiting, &done}, true, {false, true, false, false, false, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_action_states(c.rows, c.rights), c.want) << c.what;
}

TEST_F(OpenPlan, AnEntryRowShowsItsIdFunctionStatusAndSeverity) {
  load_request_func();
  load_request_stat();
  req_planentry e = entry("0123456789ABCDEF", 129);  // an id of all 16 characters, no terminator
  e.type = 14;
  e.severity = 8;
  std::vector<std::string> cells;
  for (int column = 0; column < 5; ++column) {
    char text[300] = {};
    TextOut out(text);
    plan_entry_cell(out, &e, column);
    cells.push_back(text);
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"0123456789ABCDEF", std::string(get_request_func(14)).substr(0, 12),
                                             get_request_stat(129), "8", ""}));
}

sched_time window_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 12) { return {year, month, day, hour, 0, 0, 0}; }

// A function record whose condition ids are `ids`.
std::vector<uint8_t> record(const std::vector<std::string>& ids) {
  std::vector<uint8_t> r(GI_FUNCT_RECORD_LEN, 0);
  bytes::store16le(r.data() + rhdb_funct::plan_block, static_cast<uint16_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i)
    std::memcpy(r.data() + rhdb_funct::plan_block + 4 + 16 * i, ids[i].data(), ids[i].size());
  return r;
}

TEST_F(OpenPlan, AnEntryConflictsOnlyWithALaterEntryItsConditionNamesThatEndsBeforeItBegins) {
  const sched_time indefinite{0xFFFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}, no_date{0, 0, 0, 0xFF, 0, 0, 0};
  struct Case {
    const char* what;
    sched_time first_before;     // the first entry's not-before
    sched_time named_after;      // the not-after of the entry its condition names
    bool named_later;            // that entry stands after it (else before)
    std::vector<std::string> ids;
    bool conflict;
  };
  const Case cases[] = {
      {"begins after the named entry ends", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E2"}, true},
      {"begins as the named entry ends", window_time(2027, 3, 1), window_time(2027, 3, 1), true, {"E2"}, false},
      {"begins before", window_time(2027, 2, 1), window_time(2027, 3, 1), true, {"E2"}, false},
      {"the named entry stands before it", window_time(2027, 3, 2), window_time(2027, 3, 1), false, {"E2"}, false},
      {"the named entry has no end", window_time(2027, 3, 2), indefinite, true, {"E2"}, false},
      {"a not-before of no date", no_date, window_time(2027, 3, 1), true, {"E2"}, false},
      {"a name no entry has", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E9"}, false},
      {"the second of its names", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E9", "E2"}, true},
      {"no names", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {}, false},
  };
  for (const Case& c : cases) {
    req_planentry first = entry("E1", 33), named = entry("E2", 33), other = entry("E3", 33);
    first.not_before = c.first_before;
    named.not_after = c.named_after;
    other.not_after = window_time(2026, 1, 1);
    const std::vector<const req_planentry*> later = {&first, &other, &named};
    const std::vector<const req_planentry*> before = {&named, &first, &other};
    const std::vector<const req_planentry*>& list = c.named_later ? later : before;
    const size_t i = c.named_later ? 0 : 1;
    EXPECT_EQ(plan_entry_conflicts(list, i, record(c.ids).data()), c.conflict) << c.what;
  }
}

}  // namespace
