// The schedule-request block of the request dialogs without a server: an
// authorize block for two targets checked byte by byte against a table
// written from the block's layout (every byte the table does not name is
// zero), authorize and unauthorize differing in their request type alone,
// the execution window's rules as a table, and the schedule part's
// recurrence, expiration and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/tests/ui_gui.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

// Unset time parts default to midnight, and the seventh member is zero, so expected times are
// complete down to their last byte.
sched_time at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  return {y, mo, d, h, mi, s, 0};
}
// Compares times as raw memory, so all members count. On a little-endian machine at(2027, 3, 1, 8)
// gives EB 07 03 01 08 00 00 00, because 2027 is 0x07EB.
Bytes of_time(const sched_time& t) {
  const auto* p = reinterpret_cast<const uint8_t*>(&t);
  return {p, p + sizeof t};
}
// Low byte first whatever the host's order: 5396 is 0x1514 and becomes 14 15.
Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes u32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// A fixed-width name field, zero-filled behind the text: "AG1" at width 64 is three letters and 61
// zeros. The text may be at most width bytes long, since the copy goes by its own length.
Bytes text(const char* s, size_t width) {
  Bytes b(width, 0);
  std::memcpy(b.data(), s, std::strlen(s));
  return b;
}
// A null name gives the glob that co_init_glob leaves, which is what the table expects in the
// block's empty glob fields. Both branches go through tws, so ui_test::gui() has to run first.
Bytes glob_of(const char* dotted) {
  dc_glob g{};
  if (dotted == nullptr)
    co_init_glob(tws, &g);
  else
    co_dot_to_glob(tws, &g, dotted);
  const auto* p = reinterpret_cast<const uint8_t*>(&g);
  return {p, p + sizeof g};
}

// An authorize dialog's choice: a week schedule with every date and time
// the user set, high priority, held, a termination procedure; origin time
// off so that no default is filled in.
GiSrRequest weekly_choice() {
  GiSrRequest r;
  r.schedule.exec = at(2027, 3, 10, 12);
  r.schedule.not_before = at(2027, 3, 11, 6);
  r.schedule.not_after = at(2027, 3, 12, 18);
  // With the special marks off, the three times above are used as given instead of the "no limit"
  // values.
  r.schedule.exec_special = r.schedule.not_before_special = r.schedule.not_after_special = false;
  // All six bits are set, including 0x04 and 0x10 for the two window dates. Together with
  // recurring this is what makes the notice come back true.
  r.schedule.date_time_checked = 0x3F;
  r.schedule.origin_time = 0;
  r.schedule.recurring = true;
  r.recurrence.kind = 2;
  r.recurrence.week_days = 0x41;
  r.recurrence.setting22 = 0;  // overlap choice 0: stop on overlap
  r.recurrence.setting24 = 8;  // maximum severity
  r.priority = 1;
  // The block does not carry this value as it stands: held is stored as 2 at offset 408, not held
  // as 1.
  r.hold = 1;
  r.term_procedure = "PKG.PROC.1";
  r.term_target = "SRV1";
  return r;
}

// The block of one change file as a request dialog builds it.
Bytes dialog_block(const std::vector<const char*>& targets, const GiSrRequest& r, uint16_t type, bool* notice) {
  // The 0xEE fill makes a byte that the builder fails to clear visible. With a zeroed buffer the
  // "zero elsewhere" check would pass without proving anything.
  Bytes b(gi_sr_dialog_len(targets.size()), 0xEE);
  gi_sr::begin_dialog_block(b.data(), targets.size());
  for (size_t i = 0; i < targets.size(); ++i) gi_sr::put_name(b.data(), i, targets[i]);
  // The first time ends up in current_time at 192. The second, five seconds later, is the
  // execution time only for an "immediate" request, so a mix-up of the two shows. This is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(gi_sr_put_request(b.data(), r, "PKG.A.REF.1", at(2027, 3, 1, 8), at(2027, 3, 1, 8, 0, 5), notice), 0);
  bytes::store16le(b.data() + RB_SR_TYPE, type);
  return b;
}

// One expected run of bytes in the block; the label names it when a comparison fails.
struct Field {
  size_t offset;
  Bytes value;
  const char* what;
};

TEST(RequestBlock, AnAuthorizeBlockIsTheLayoutFieldByFieldAndZeroElsewhere) {
  ui_test::gui();
  const uint8_t handle[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight different bytes, so that a shifted or reversed copy of the handle cannot pass.
  std::memcpy(tws->session_handle, handle, sizeof handle);
  bool notice = false;
  const Bytes b = dialog_block({"AG1", "AG2"}, weekly_choice(), 65, &notice);
  EXPECT_TRUE(notice) << "the user's dates of a recurring request are replaced";
  // The lengths hang together: the vector length at 5250 counts from 5252, four bytes of count and
  // gap plus 64 for each target. For two targets that is 132, and 5252 + 132 = 5384 is where the
  // end marker stands. The window keeps only its times of day, so 11 March 06:00 becomes 0/0/0
  // 06:00.
  const std::vector<Field> table{
      {0, {'R', 'S'}, "function code 0x5352"},
      {2, u16(5332 + 64), "length 5332 + 64 (n - 1)"},
      {8, Bytes(handle, handle + 8), "session handle"},
      {192, of_time(at(2027, 3, 1, 8)), "current_time"},
      {200, of_time(at(2027, 3, 10, 12)), "exec_time"},
      {208, of_time(at(0, 0, 0, 6)), "not_before: recurring, date 0/0/0"},
      {216, of_time({0xFFFF, 0xFF, 0xFF, 18, 0, 0, 0}), "not_after: recurring, date FFFF/FF/FF"},
      {228, text("GUI", 16), "originator"},
      {244, {0x41}, "recursion_week_days"},
      {246, u16(3), "recursion_type: week schedule"},
      {260, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "expiration: never"},
      {268, glob_of("PKG.PROC.1"), "term_procedure"},
      {344, text("SRV1", 64), "term_target"},
      {408, u32(2), "hold_exec"},
      {412, u16(1), "priority"},
      {416, u16(8), "max_severity"},
      {418, u16(1), "stop_overlap"},
      {436, u16(1), "436"},
      {442, u16(1), "442"},
      {446, u16(65), "request_type: authorize"},
      {448, u32(4), "sched_flags: an execution time"},
      {660, u32(0xFFFFFFFF), "660"},
      {672, u32(0xFFFFFFFF), "672"},
      {1466, glob_of(nullptr), "dist_glob: empty"},
      {1542, u16(4), "dist_glob_kind"},
      {1554, glob_of("PKG.A.REF.1"), "cf_glob"},
      {1630, u16(2), "cf_glob_kind"},
      {1632, glob_of(nullptr), "1632: empty"},
      {1708, u16(4), "1708"},
      {1720, glob_of(nullptr), "1720: empty"},
      {5248, u16(10), "target-list vector"},
      {5250, u16(64 * 2 + 4), "vector length"},
      {5252, u16(2), "target count"},
      {5256, text("AG1", 64), "first target"},
      {5320, text("AG2", 64), "second target"},
      {5384, u16(0xFFFF), "end marker"},
  };
  ASSERT_EQ(b.size(), 5396u);
  // Marks each byte that some row covers; what stays unmarked has to be zero in the second pass.
  std::vector<bool> named(b.size(), false);
  for (const Field& f : table) {
    SCOPED_TRACE(f.what);
    // Stops before iterators are formed beyond the end of the block.
    ASSERT_LE(f.offset + f.value.size(), b.size());
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(f.offset), b.begin() + static_cast<long>(f.offset + f.value.size())),
              f.value)
        << "at " << f.offset;
    for (size_t i = 0; i < f.value.size(); ++i) named[f.offset + i] = true;
  }
  for (size_t i = 0; i < b.size(); ++i)
    if (!named[i]) {
      EXPECT_EQ(b[i], 0) << "byte " << i << " is named by no field";
    }
}

// The types 65 and 66 differ in their low byte alone, so the difference is the single offset 446
// and not 447 as well.
TEST(RequestBlock, AuthorizeAndUnauthorizeDifferInTheRequestTypeAlone) {
  ui_test::gui();
  bool notice = false;
  const Bytes authorize = dialog_block({"AG1", "AG2", "AG3"}, weekly_choice(), 65, &notice);
  const Bytes unauthorize = dialog_block({"AG1", "AG2", "AG3"}, weekly_choice(), 66, &notice);
  // The loop indexes both blocks with one counter, so unequal lengths must end the test here.
  ASSERT_EQ(authorize.size(), unauthorize.size());
  std::vector<size_t> differ;
  for (size_t i = 0; i < authorize.size(); ++i)
    if (authorize[i] != unauthorize[i]) differ.push_back(i);
  EXPECT_EQ(differ, std::vector<size_t>{446});
}

// An empty target list still reserves one name slot: the length is 64 + 4 = 68, the count is 1 and
// the end marker stands at 5252 + 68 = 5320.
TEST(RequestBlock, NoTargetsGivesOneSlotAndTheLongestBlockFitsTheHandOffWithItsDriverVector) {
  ui_test::gui();
  Bytes b(gi_sr_dialog_len(0), 0xEE);
  gi_sr::begin_dialog_block(b.data(), 0);
  EXPECT_EQ(b.size(), 5332u);
  EXPECT_EQ(bytes::load16le(b.data() + 5250), 68);
  EXPECT_EQ(bytes::load16le(b.data() + 5252), 1);
  EXPECT_EQ(bytes::load16le(b.data() + 5320), 0xFFFF);
  EXPECT_EQ(gi_sr_blocks(GI_SR_MAX_NAMES), 1u);
  EXPECT_EQ(gi_sr_blocks(GI_SR_MAX_NAMES + 1), 2u);
  EXPECT_EQ(gi_sr_blocks(800), 2u);
  // One name above the limit no longer fits together with the driver vector, so GI_SR_MAX_NAMES
  // cannot be raised without exceeding the block length.
  EXPECT_GT(gi_sr_dialog_len(GI_SR_MAX_NAMES + 1) + GI_SR_DRIVER_VECTOR_LEN, RB_MAX_BLOCK_LEN);
}

// process_target's rules for the execution window, over the rule function.
TEST(RequestBlock, TheExecutionWindowFollowsTheScheduleRules) {
  ui_test::gui();
  // The last day of January, so that "the day after" has to carry into the next month: the
  // expected not-before is 1 February at 09:15, its own time of day.
  const sched_time exec = at(2027, 1, 31, 12);
  const sched_time nb = at(2027, 1, 20, 9, 15), na = at(2027, 1, 10, 17, 30);
  // The values for an open window. The start has a zero date with an FF time and the end is FF
  // throughout, unlike a recurring not-after, which has an FF date but a real time.
  const sched_time no_start = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, no_end = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    bool nb_special, na_special, recurring;
    // In checked, 0x04 and 0x10 stand for the not-before and not-after dates, 0x08 and 0x20 for
    // their times: 0x14 is both dates alone, 0x3C dates and times.
    uint16_t dest, checked;
    // The outcomes of the comparisons are inputs and are not worked out from the dates. That is
    // why some rows leave them false although 20 January lies after 10 January.
    bool exec_after_nb, nb_after_na;
    sched_time want_nb, want_na;
    bool notice;
  };
  // A moved limit takes the other side's next day and keeps its own time: not-after 10 January
  // 17:30 becomes 21 January 17:30 behind a not-before of 20 January. With destination time and no
  // times set, the window widens to whole days, 00:00:00 to 23:59:59.
  const std::vector<Case> cases{
      {"both special", true, true, false, 0, 0, false, false, no_start, no_end, false},
      {"recurring, no date set by the user", false, false, true, 0, 0x0A, true, true, at(0, 0, 0, 9, 15),
       {0xFFFF, 0xFF, 0xFF, 17, 30, 0, 0}, false},
      {"recurring, not-before date set", false, false, true, 0, 0x04, false, false, at(0, 0, 0, 9, 15),
       {0xFFFF, 0xFF, 0xFF, 17, 30, 0, 0}, true},
      {"recurring, not-after date set", false, false, true, 0, 0x10, false, false, at(0, 0, 0, 9, 15),
       {0xFFFF, 0xFF, 0xFF, 17, 30, 0, 0}, true},
      {"once, destination time, no times set", false, false, false, 1, 0x14, false, false, at(2027, 1, 20),
       at(2027, 1, 10, 23, 59, 59), false},
      {"once, destination time, times set", false, false, false, 1, 0x3C, false, false, nb, na, false},
      {"once, execution after not-before, its date not set: the day after", false, true, false, 0, 0, true, false,
       at(2027, 2, 1, 9, 15), no_end, false},
      {"once, execution after not-before, its date set", false, true, false, 0, 0x04, true, false, nb, no_end, false},
      {"once, destination time: no moving to the next day", false, true, false, 1, 0x08, true, false, nb, no_end,
       false},
      {"once, not-before after not-after, its date not set", false, false, false, 0, 0x04, false, true, nb,
       at(2027, 1, 21, 17, 30), false},
      {"once, not-before after not-after, its date set", false, false, false, 0, 0x14, false, true, nb, na, false},
      {"not-before special, not-after before now", true, false, false, 0, 0, false, true, no_start, na, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GiSrSchedule s;
    s.exec = exec;
    s.exec_special = false;
    s.not_before = nb;
    s.not_after = na;
    s.not_before_special = c.nb_special;
    s.not_after_special = c.na_special;
    s.recurring = c.recurring;
    s.destination_box = c.dest;
    s.date_time_checked = c.checked;
    s.exec_after_not_before = c.exec_after_nb;
    s.not_before_after_not_after = c.nb_after_na;
    const GiSrWindow w = gi_sr_window(s, exec);
    EXPECT_EQ(of_time(w.not_before), of_time(c.want_nb));
    EXPECT_EQ(of_time(w.not_after), of_time(c.want_na));
    EXPECT_EQ(w.recursive_notice, c.notice);
  }
}

TEST(RequestBlock, TheRecurrenceHoldAndExecutionTimeOfTheSchedulePart) {
  ui_test::gui();
  struct Case {
    const char* name;
    uint16_t kind;
    // The offset of the field that this kind fills, or that must stay zero for a kind without
    // recurrence.
    size_t at;
    Bytes value;
    uint16_t type;
  };
  // Week days, month days and interval are all filled at once, so the kind alone has to choose
  // which one reaches the block. "once" therefore expects a zero at 244 despite the 0x7F here.
  freq_req base{};
  base.week_days = 0x7F;
  base.month_days = 0x80000001;
  const uint8_t interval[6] = {0, 0, 7, 1, 30, 0};
  std::memcpy(base.interval, interval, sizeof interval);
  // The dialog's kind and the block's type are numbered differently: kinds 1 to 6 become types 0,
  // 3, 4, 0, 1 and 2.
  const std::vector<Case> cases{
      {"once", 1, 244, {0}, 0},
      {"week schedule", 2, 244, {0x7F}, 3},
      {"month schedule", 3, 256, u32(0x80000001), 4},
      {"date interval", 5, 248, Bytes(interval, interval + 6), 1},
      {"time interval", 6, 248, Bytes(interval, interval + 6), 2},
      {"no recurrence (4)", 4, 248, Bytes(6, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GiSrRequest r;
    r.recurrence = base;
    r.recurrence.kind = c.kind;
    r.recurrence.setting22 = 1;
    r.recurrence.expiry = at(2028, 6, 30, 23, 59);
    r.schedule.origin_time = 0;
    Bytes b(gi_sr_dialog_len(1), 0);
    gi_sr::begin_dialog_block(b.data(), 1);
    // Starts as true, so the check below proves that the call itself clears it.
    bool notice = true;
    ASSERT_EQ(gi_sr_put_request(b.data(), r, nullptr, at(2027, 3, 1, 8), at(2027, 3, 1, 8, 0, 5), &notice), 0);
    EXPECT_FALSE(notice);
    EXPECT_EQ(bytes::load16le(b.data() + 246), c.type);
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(c.at), b.begin() + static_cast<long>(c.at + c.value.size())),
              c.value);
    // The stored flag is the reverse of the choice: 0 is stored as 1, and 1 as 0.
    EXPECT_EQ(bytes::load16le(b.data() + 418), 0) << "overlap choice 1 goes on";
    EXPECT_EQ(Bytes(b.begin() + 260, b.begin() + 268), of_time(at(2028, 6, 30, 23, 59)));
    // "Immediately": the server's time read again, and no flag.
    EXPECT_EQ(Bytes(b.begin() + 200, b.begin() + 208), of_time(at(2027, 3, 1, 8, 0, 5)));
    EXPECT_EQ(bytes::load32le(b.data() + 448), 0u);
    EXPECT_EQ(bytes::load32le(b.data() + 408), 1u) << "not held";
    EXPECT_EQ(bytes::load16le(b.data() + 224), 0);
    // The 140 bytes from 268 to 408 cover the procedure and the target name at 344 behind it.
    EXPECT_EQ(Bytes(b.begin() + 268, b.begin() + 408), Bytes(140, 0)) << "no termination procedure";
  }
}

}  // namespace
