// The open-request dialog of a plan in the test's process: which buttons a
// selection of entries enables, the cells of an entry row, and the check of
// the entries' execution windows against the entries their conditions name
// (special values by their stored fields), and the refusal of a record
// whose count of condition ids passes its plan block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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

// A function record whose condition ids are `ids`, under a count of
// `count` (by default theirs).
std::vector<uint8_t> record(const std::vector<std::string>& ids, int count = -1) {
  std::vector<uint8_t> r(GI_FUNCT_RECORD_LEN, 0);
  bytes::store16le(r.data() + rhdb_funct::plan_block, static_cast<uint16_t>(count < 0 ? ids.size() : count));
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
    PlanEntryCheck want;
  };
  constexpr PlanEntryCheck kConflict = PlanEntryCheck::conflict, kNone = PlanEntryCheck::consistent;
  const Case cases[] = {
      {"begins after the named entry ends", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E2"}, kConflict},
      {"begins as the named entry ends", window_time(2027, 3, 1), window_time(2027, 3, 1), true, {"E2"}, kNone},
      {"begins before", window_time(2027, 2, 1), window_time(2027, 3, 1), true, {"E2"}, kNone},
      {"the named entry stands before it", window_time(2027, 3, 2), window_time(2027, 3, 1), false, {"E2"}, kNone},
      {"the named entry has no end", window_time(2027, 3, 2), indefinite, true, {"E2"}, kNone},
      {"a not-before of no date", no_date, window_time(2027, 3, 1), true, {"E2"}, kNone},
      {"a name no entry has", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E9"}, kNone},
      {"the second of its names", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {"E9", "E2"}, kConflict},
      {"no names", window_time(2027, 3, 2), window_time(2027, 3, 1), true, {}, kNone},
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
    EXPECT_EQ(plan_entry_check(list, i, record(c.ids)), c.want) << c.what;
  }
}

// The plan block holds 32 ids: a count past them is a lying record, refused
// whole with KVXGI031E, even when an id it does hold names a conflict.
TEST_F(OpenPlan, ACountOfConditionIdsPastThePlanBlockMakesTheRecordUnreadable) {
  req_planentry first = entry("E1", 33), named = entry("E2", 33);
  first.not_before = window_time(2027, 3, 2);
  named.not_after = window_time(2027, 3, 1);
  const std::vector<const req_planentry*> list = {&first, &named};
  const auto cut = [](std::vector<uint8_t> r, size_t len) {
    r.resize(len);
    return r;
  };
  std::vector<std::string> full(31, "E9");
  full.push_back("E2");
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    PlanEntryCheck want;
  };
  const Case cases[] = {
      {"32 ids, the last naming a conflict", record(full), PlanEntryCheck::conflict},
      {"a count of 33", record(full, 33), PlanEntryCheck::unreadable},
      {"a count of 65535 over one id naming a conflict", record({"E2"}, 0xFFFF), PlanEntryCheck::unreadable},
      {"a record that ends inside its plan block", cut(record({"E2"}), rhdb_funct::plan_block + 100),
       PlanEntryCheck::unreadable},
  };
  const std::filesystem::path log_file = ui_test::gui().install.dir() / "kvxlog";
  for (const Case& c : cases) {
    if (std::filesystem::exists(log_file)) std::filesystem::resize_file(log_file, 0);
    EXPECT_EQ(plan_entry_check(list, 0, c.record), c.want) << c.what;
    const bool logged = std::filesystem::exists(log_file) &&
                        co_test::read_file(log_file).find("KVXGI031E") != std::string::npos;
    EXPECT_EQ(logged, c.want == PlanEntryCheck::unreadable) << c.what;
  }
}

}  // namespace
