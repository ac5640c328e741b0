// The catalog window as its user meets it: kvxuitest's listwnd scene with
// window=CAT driven through the UI test port, a PNG and a dump of each
// step: its menu fitted once to sessions that list nothing, and the refused
// network-management call. Then the rules behind the window without one:
// the menu fitted to the session (rights, the plan right, a disconnected
// mobile client, the asynchronous line), the items' states by selection
// and the rights of each network-management call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/catalog/mrxgicat.h"
#include "ui/catalog/mrxgicic.h"
#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/rb/rb_request.h"
#include "ui/tests/ui_gui.h"
#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

// Every id the menu holds (pop-ups and items; separators are 0).
void collect(const Json& menu, std::set<int>& out) {
  // The id is stored before going down a level, so pop-ups are in the set as well as their items.
  // All separators fall together into a single 0.
  for (const Json& item : menu.items()) {
    out.insert(static_cast<int>(item["id"].asInt()));
    if (!item["items"].isNull()) collect(item["items"], out);
  }
}

// The ids of one pop-up's items in order (0 a separator); empty when the
// menu lacks the pop-up.
std::vector<int> popup(const Json& menu, int id) {
  for (const Json& item : menu.items()) {
    if (item["items"].isNull()) continue;
    if (item["id"].asInt() == id) {
      std::vector<int> out;
      for (const Json& i : item["items"].items()) out.push_back(static_cast<int>(i["id"].asInt()));
      return out;
    }
    // An empty result from a nested pop-up means "not found there", so the search goes on with the
    // next item. A pop-up that exists but holds no items therefore looks the same to the caller as
    // one that is missing.
    if (std::vector<int> inner = popup(item["items"], id); !inner.empty()) return inner;
  }
  return {};
}

class CatalogWindowPort : public HelpPort {
 protected:
  void open(std::vector<std::string> args) {
    // The running GUI is ended before its journal is removed, and seen_ goes back to 0 with it.
    // Otherwise a "shown" line left by the previous case would satisfy the wait of the next one
    // before its window is up.
    gui_.end();
    std::filesystem::remove(journal_);
    seen_ = 0;
    // The scene name and its window must come first; the caller's own arguments follow them.
    args.insert(args.begin(), {"listwnd", "window=CAT"});
    start(args);
  }
  bool shown() { return journaled_prefix("shown "); }
  bool journaled_prefix(const std::string& prefix) {
    // Polls 500 times at 20 ms, so it gives up after about ten seconds. The whole journal is read
    // again each time, and a line counts only if the prefix is at its very start.
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : journal())
        if (l.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  Json box_up() {
    // Waits for exactly one box, for at least five seconds (250 times 20 ms). When none comes the
    // test is marked as failed but not stopped, and the caller gets the latest dump.
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["boxes"].size() == 1) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no box";
    return gui_.dump();
  }
};

// Sessions whose rights list nothing: the window sends no block, so the
// scene needs no server. The menus of the other sessions are the rules'
// table below and the real server's test.
TEST_F(CatalogWindowPort, TheMenuKeepsOnlyWhatTheSessionMayUse) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> present;
    std::vector<int> absent;
    std::vector<int> system;  // the System pop-up's items in order
  };
  // In the first case the System pop-up keeps its separator, the 0, because items remain below it.
  // With rights=1 those three items go, and the separator must go with them.
  const std::vector<Case> cases{
      {"no-rights",
       {"rights=0"},
       {6168, 6170, 6176, 6177, 6860, 6723, 6801, 6822, 6715, 6178, 6179, 6151, 6906, 6400, 6500},
       {6150, 6724, 6209, 6213, 6216, 6217, 6221, 6214, 6152, 6169, 6861, 6905, 6173, 6712, 6862, 6808, 6892, 6707},
       {6801, 6822, 0, 6715, 6178, 6179}},
      {"config-view",
       {"rights=1"},
       {6723, 6801, 6822, 6906, 6400, 6500},
       {6150, 6168, 6151, 6170, 6176, 6177, 6860, 6715, 6178, 6179},
       {6801, 6822}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.args);
    ASSERT_TRUE(shown());
    const Json dump = step("menu-" + c.name);
    const Json& menu = top(dump)["menu"];
    std::set<int> ids;
    collect(menu, ids);
    for (int id : c.present) EXPECT_TRUE(ids.count(id)) << id << " missing";
    for (int id : c.absent) EXPECT_FALSE(ids.count(id)) << id << " still there";
    // The id sets above show only membership. This comparison also fixes the order of the items
    // and the place of the separator.
    EXPECT_EQ(popup(menu, 6723), c.system);
  }
}

// The System pop-up's Connect... and Disconnect... of a mobile own target
// open the dialogs through the controller, for the own target's name.
TEST_F(CatalogWindowPort, AMobileOwnTargetIsConnectedAndDisconnectedFromTheSystemMenu) {
  open({"rights=0", "own=AGOWN", "own_type=12"});
  ASSERT_TRUE(shown());
  const Json dump = step("menu-mobile");
  const std::vector<int> system = popup(top(dump)["menu"], 6723);
  // The two must be the last items of the pop-up, 6950 before 6951. The commands below use the
  // same ids, and the journal tells them apart by "open" and "close".
  EXPECT_EQ(std::vector<int>(system.end() - 2, system.end()), (std::vector<int>{6950, 6951}));
  ASSERT_TRUE(gui_.act("menu 1000 6950"));
  EXPECT_TRUE(journaled("show_connect_window AGOWN open"));
  ASSERT_TRUE(gui_.act("menu 1000 6951"));
  EXPECT_TRUE(journaled("show_connect_window AGOWN close"));
}

TEST_F(CatalogWindowPort, ANetworkManagementCallWithoutItsRightIsRefusedAndEndsTheGui) {
  // Command 6209 needs right 0x10, as the table of EachCommandNeedsItsRight shows, and rights=1
  // does not contain it.
  open({"band=1", "nm=6209", "rights=1"});
  const Json dump = box_up();
  step("install-refused");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "You are not authorized to perform this command.");
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Catalog");
  // The box's id is taken from the dump, as it is not known beforehand. The GUI quits in answer to
  // this press, so the journal line is looked for only afterwards.
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_TRUE(journaled("quit"));
}

// ---- the rules behind the window, without a window ---------------------------------

bool has(const std::vector<unsigned>& ids, unsigned id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

TEST(CatalogMenuPruning, TheSessionDecidesWhatGoes) {
  // The bits 0x40000 and 0x80000 are left out on purpose of the rows below: they restrict a
  // session instead of granting something, and have rows of their own.
  constexpr uint32_t kAll = 0x4033FF;  // every user right of the menu
  struct Case {
    std::string name;
    CatalogSession session;
    std::vector<unsigned> kept;
    std::vector<unsigned> removed;
  };
  // A session holds the rights, the plan right, disconnected, the asynchronous line and a mobile
  // own target. More rights can also remove items: 6176 to 6179 and 6715 are there with rights=0
  // in the window test but go in the first row. Being disconnected likewise keeps 6707, which the
  // first row loses with the same rights.
  const std::vector<Case> cases{
      {"all", {kAll, true, false, false},
       {6150, 6153, 6722, 6152, 6720, 6721, 6167, 6168, 6170, 6169, 6173, 6861, 6860, 6750, 6209, 6892, 6213, 6751,
        6862, 6216, 6217, 6221, 6752, 6214, 6215, 6905, 6151, 6306, 6723, 6801, 6808, 6822, 6724, 6895, 6898},
       {6176, 6177, 6178, 6179, 6715, 6712, 6707, 6753, 6950, 6951}},
      {"disconnected", {kAll, true, true, false},
       {6150, 6153, 6722, 6720, 6163, 6168, 6170, 6173, 6209, 6862, 6723, 6707},
       {6724, 6216, 6217, 6221, 6213, 6214, 6215, 6752, 6808, 6892, 6152, 6169, 6861, 6905, 6860, 6306, 6801, 6822,
        6167, 6721, 6164, 6165, 6166, 6753}},
      {"asynchronous line", {kAll, true, false, true}, {6151, 6724, 6801}, {6306}},
      {"install without preparation", {0x11, false, false, false}, {6170, 6860, 6209}, {6750, 6751, 6176, 6213}},
      {"activate only", {0x80, false, false, false}, {6707, 6723, 6753, 6801}, {6712, 6715}},
      {"status viewer", {0x1000, false, false, false}, {6712}, {6707}},
      {"own target", {0xFF | 0x80000, false, false, false}, {6209}, {6214, 6215, 6752}},
      {"server without communications", {0x3FF | 0x40000, false, false, false}, {6217}, {6167}},
      // Connect and Disconnect of the GUI's own target, a mobile one; they
      // keep the System pop-up's lower part and its separator.
      {"mobile own target", {0x80, false, false, false, true}, {6950, 6951, 6753, 6707}, {6712, 6715}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned> removed = catalog_menu_removals(c.session);
    for (unsigned id : c.kept) EXPECT_FALSE(has(removed, id)) << id << " removed";
    for (unsigned id : c.removed) EXPECT_TRUE(has(removed, id)) << id << " kept";
    // A set drops repeated ids, so the two sizes are equal only if each id is listed for removal
    // once.
    EXPECT_EQ(std::set<unsigned>(removed.begin(), removed.end()).size(), removed.size()) << "an id twice";
  }
}

short_cat_entry entry(uint32_t type, uint8_t marker) {
  // Only the type and the marker are filled in. In the cases below 0xFF marks a data file and 0 a
  // change file of the same type.
  short_cat_entry e{};
  e.obj_type = type;
  e.subtree = marker;
  return e;
}

TEST(CatalogMenuState, SelectionsEnableTheirItems) {
  const short_cat_entry software = entry(0x1030E301, 0), data = entry(0x20100000, 0xFF),
                        plan = entry(GI_CAT_PLAN, 0), plan_data = entry(GI_CAT_PLAN, 0xFF), procedure_data = entry(0x10500000, 0xFF),
                        procedure_cf = entry(0x10500000, 0);
  struct Case {
    std::string name;
    std::vector<short_cat_entry> selected;
    uint32_t rights;
    int rows;
    std::vector<unsigned> on;
    std::vector<unsigned> off;
  };
  // Two plans as data files enable 6892 and two procedures as data files 6213; a single change
  // file among the procedures turns 6213 off again. 6302 needs a selection. 6301 is off when all
  // rows are selected (2 of 2), and also at 1001 rows with none selected, though it is on at 10
  // rows.
  const std::vector<Case> cases{
      {"change file and data file", {software, data}, 0xFF, 10,
       {6173, 6216, 6217, 6221, 6214, 6215, 6302, 6301},
       {6209, 6210, 6211, 6212, 6862, 6905, 6170, 6171, 6176, 6207, 6169, 6213, 6892}},
      {"one plan without the build right", {plan}, 0x10, 10, {6169, 6861, 6170, 6207, 6302},
       {6172, 6204, 6205, 6206}},
      {"plans kept as data files", {plan_data, plan_data}, 0xFF, 10, {6892}, {6213, 6209}},
      {"procedures that are data files", {procedure_data, procedure_data}, 0xFF, 10, {6213}, {6892, 6209}},
      {"a procedure change file among them", {procedure_data, procedure_cf}, 0xFF, 10, {}, {6213}},
      {"one change file, build right", {software}, 0x08, 10,
       {6169, 6172, 6177, 6860, 6861, 6204, 6205, 6206, 6209, 6862, 6905}, {6213, 6892}},
      {"1001 rows, nothing selected", {}, 0xFF, 1001, {}, {6301, 6302, 6173}},
      {"every row selected", {software, software}, 0xFF, 2, {6302}, {6301}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogMenuState state;
    state.selected = c.selected;
    state.rights = c.rights;
    state.rows = c.rows;
    std::map<unsigned, int> got;
    for (const auto& [id, on] : catalog_menu_enables(state)) got[id] = on;
    // at() throws for an id the function did not return. With operator[] a missing id would read
    // as 0 and pass as a disabled item in the second loop.
    for (unsigned id : c.on) EXPECT_EQ(got.at(id), 1) << id;
    for (unsigned id : c.off) EXPECT_EQ(got.at(id), 0) << id;
  }
}

TEST(CatalogMenuState, RefreshLanAndEngineItemsFollowTheirState) {
  for (int flag = 0; flag < 2; ++flag) {
    CatalogMenuState state;
    state.auto_refresh = flag;
    state.lan_validation = flag;
    state.os_administrator = flag != 0;
    std::map<unsigned, int> got;
    for (const auto& [id, on] : catalog_menu_enables(state)) got[id] = on;
    // 6307 and 6308 are opposites, as are 6809 and 6810, so exactly one of each pair is enabled.
    // 6907 and 6908 are no such pair: both follow the administrator flag together.
    EXPECT_EQ(got.at(6307), 1 - flag);
    EXPECT_EQ(got.at(6308), flag);
    EXPECT_EQ(got.at(6809), 1 - flag);
    EXPECT_EQ(got.at(6810), flag);
    EXPECT_EQ(got.at(6907), flag);
    EXPECT_EQ(got.at(6908), flag);
  }
}

TEST(CatalogCall, EachCommandNeedsItsRight) {
  struct Case {
    uint32_t command;
    uint32_t refused_with;
    uint32_t allowed_with;
  };
  // Some refusals hold the needed right plus a bit that takes it away: 0x40 is enough for 6214,
  // but 0x80040 is refused. For 6215 the bit 0x10000 refuses and 0x100000 lifts that again, so
  // 0x10040 fails and 0x110040 passes.
  const std::vector<Case> cases{
      {6209, 0x01, 0x10},    {6212, 0x20, 0x10},        {6213, 0x10, 0x20},   {6214, 0x80040, 0x40},
      {6215, 0x10040, 0x110040}, {6216, 0x200, 0x100},  {6217, 0x40200, 0x200}, {6221, 0x100, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(catalog_call_refused(c.command, c.refused_with), 1);
    EXPECT_EQ(catalog_call_refused(c.command, c.allowed_with), 0);
  }
  // Verify and the Catalog pop-up's Retrieve are not checked here.
  for (uint32_t command : {6862u, 6167u}) EXPECT_EQ(catalog_call_refused(command, 0), 0);
}

// ---- the include filter's choices -------------------------------------------------

TEST(CatalogInclude, AStoredClassCodeOpensAsItsTwoChoicesAndTheChoicesStoreIt) {
  struct Case {
    uint32_t stored;
    uint32_t object, cf_type;  // the choices it opens with
    uint32_t stores;           // what OK stores for those choices
  };
  const std::vector<Case> cases{
      {192, 192, GI_CF_TYPE_NONE, 192},
      {0x10300000, 0x10300000, GI_CF_TYPE_NONE, 0x10300000},        // software, no change-file type
      {0x10301000, 0x10300000, 0x10301000, 0x10301000},             // POSIX
      {0x2020E401, 0x10300000, 0x2020E401, 0x2020E401},             // Tarnel, though its code says RelData
      {0x10500000, 0x10500000, GI_CF_TYPE_NONE, 0x10500000},        // procedure
      {GI_CAT_PLAN, GI_CAT_PLAN, GI_CF_TYPE_NONE, GI_CAT_PLAN},
      {0x12345678, 0, GI_CF_TYPE_NONE, 0},                           // in neither table: left as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // These starting values matter for a code that is in neither table: 0x12345678 must leave both
    // untouched, so the row expects 0 and GI_CF_TYPE_NONE, and OK then stores 0.
    uint32_t object = 0, cf_type = GI_CF_TYPE_NONE;
    include_find_types(c.stored, &object, &cf_type);
    EXPECT_EQ(object, c.object);
    EXPECT_EQ(cf_type, c.cf_type);
    EXPECT_EQ(include_type(object, cf_type), c.stores);
  }
  // A change-file type counts only under "Software".
  EXPECT_EQ(include_type(0x10500000, 0x10301000), 0x10500000u);
}

// ---- Activate's schedule request -----------------------------------------------------

sched_time at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  // The seventh value, after the seconds, is set to 0 because the tests compare the raw eight
  // bytes of a time, and this byte is one of them.
  return {y, mo, d, h, mi, s, 0};
}
std::vector<uint8_t> bytes_of(const sched_time& t) {
  const auto* b = reinterpret_cast<const uint8_t*>(&t);
  return {b, b + sizeof t};
}
std::vector<uint8_t> field(const std::vector<uint8_t>& block, size_t offset) {
  return {block.begin() + static_cast<long>(offset), block.begin() + static_cast<long>(offset + 8)};
}

TEST(CatalogActivate, TheBlockCarriesTheScheduleAndTheWindowByTheDateRules) {
  ui_test::gui();
  const sched_time now = at(2027, 1, 5, 8, 30);
  const sched_time d1 = at(2027, 3, 10, 12);
  // An open start is a zero date with 0xFF in the time fields; an open end has 0xFF in its date as
  // well. The last byte is 0 in both.
  const sched_time no_start = at(0, 0, 0, 0xFF, 0xFF, 0xFF), no_end = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  struct Case {
    std::string name;
    ActivateChoice choice;
    sched_time schedule, start, end;
    bool now_flag;
  };
  // In the entered mask 0x04 and 0x10 stand for the start and end dates, 0x08 and 0x20 for their
  // times. So 0x14 means both dates without times, and 0x3C means all four.
  auto choice = [](sched_time schedule, sched_time start, sched_time end, uint16_t entered, bool destination) {
    ActivateChoice c;
    c.schedule = schedule;
    c.start = start;
    c.end = end;
    c.entered = entered;
    c.destination_time = destination;
    c.target_time = 0;
    return c;
  };
  // With destination time, a time not entered widens the window to whole days: 09:15 becomes 00:00
  // and 10:00 becomes 23:59:59. A start of 03-01 06:00 before the schedule of 03-10 moves to the
  // day after it, 03-11 06:00. An early end moves to the day after the start, 03-16 07:00, even
  // though 07:00 on 03-15 would already follow 06:00. Dates the user entered stay, even when they
  // are out of order.
  const std::vector<Case> cases{
      {"every date unset", choice({}, {}, {}, 0, false), now, no_start, no_end, true},
      {"destination time, times not entered", choice(d1, at(2027, 3, 11, 9, 15), at(2027, 3, 12, 10), 0x14, true), d1,
       at(2027, 3, 11), at(2027, 3, 12, 23, 59, 59), false},
      {"destination time, times entered", choice(d1, at(2027, 3, 11, 9, 15), at(2027, 3, 12, 10), 0x3C, true), d1,
       at(2027, 3, 11, 9, 15), at(2027, 3, 12, 10), false},
      {"a start before the schedule, its date not entered", choice(d1, at(2027, 3, 1, 6), {}, 0x08, false), d1,
       at(2027, 3, 11, 6), no_end, false},
      {"a start before the schedule, its date entered", choice(d1, at(2027, 3, 1, 6), {}, 0x0C, false), d1,
       at(2027, 3, 1, 6), no_end, false},
      {"an end before the start, its date not entered", choice(d1, at(2027, 3, 15, 6), at(2027, 3, 12, 7), 0x0C, false),
       d1, at(2027, 3, 15, 6), at(2027, 3, 16, 7), false},
      {"an end before the start, its date entered", choice(d1, at(2027, 3, 15, 6), at(2027, 3, 12, 7), 0x1C, false),
       d1, at(2027, 3, 15, 6), at(2027, 3, 12, 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xEE fill makes a field that was never written differ from its expected value, which a
    // zeroed buffer could hide.
    std::vector<uint8_t> b(GI_ACTIVATE_LEN, 0xEE);
    ASSERT_EQ(catalog_activate_block(b.data(), c.choice, now), 0);
    EXPECT_EQ(field(b, 200), bytes_of(c.schedule));
    EXPECT_EQ(field(b, 208), bytes_of(c.start));
    EXPECT_EQ(field(b, 216), bytes_of(c.end));
    // Only bit 0x04 of this word is compared. It is set when the schedule was left unset and the
    // current time was used instead.
    EXPECT_EQ(co::bytes::load32le(b.data() + 448) & 0x04, c.now_flag ? 0x04u : 0u);
  }
}

TEST(CatalogActivate, TheFixedFieldsPriorityAndHold) {
  ui_test::gui();
  ActivateChoice c;
  c.target_time = 0;
  c.priority = 3;
  c.hold = true;
  std::vector<uint8_t> b(GI_ACTIVATE_LEN, 0xEE);
  ASSERT_EQ(catalog_activate_block(b.data(), c, at(2027, 1, 5)), 0);
  const auto u16 = [&](size_t o) { return co::bytes::load16le(b.data() + o); };
  EXPECT_EQ(u16(0), RB_SCHED_REQUEST);
  // The value has 'S' in its high byte, and the low byte is stored first, so the block starts with
  // 'R'.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 2), "RS") << "stored with its first letter high";
  EXPECT_EQ(u16(2), 5322);
  EXPECT_EQ(b[27], 0);
  for (size_t o : {1542u, 1630u, 1708u}) EXPECT_EQ(u16(o), 4) << o;
  EXPECT_EQ(u16(5248), 10);
  EXPECT_EQ(u16(5250), 68);
  EXPECT_EQ(u16(5252), 1);
  EXPECT_EQ(u16(5320), 0xFFFF);
  EXPECT_EQ(u16(224), 0);
  EXPECT_EQ(u16(246), 0);
  EXPECT_EQ(u16(412), 3);
  EXPECT_EQ(co::bytes::load32le(b.data() + 408), 2u);
  c.hold = false;
  // The same buffer is used again without a new fill, so the word must be overwritten: it goes
  // from 2 to 1, where merely adding a bit would give 3.
  ASSERT_EQ(catalog_activate_block(b.data(), c, at(2027, 1, 5)), 0);
  EXPECT_EQ(co::bytes::load32le(b.data() + 408), 1u);
  // The target's slot is left to the wrapper.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 5256, b.begin() + 5320), std::vector<uint8_t>(64, 0));
}

TEST(CatalogActivate, TheAnswersLeftOpenGetTheirBoxes) {
  using Notice = std::pair<unsigned, unsigned>;
  EXPECT_EQ(catalog_activate_notice(0, 1), (Notice{3115, 7318})) << "queued while the request handler is stopped";
  EXPECT_EQ(catalog_activate_notice(0x4005, 0), (Notice{3113, 3539})) << "the scheduler is not available";
  EXPECT_EQ(catalog_activate_notice(0, 0), (Notice{0, 0}));
  // A code such as 0x3002 gets no box from this function, just like plain success; the result row
  // is what differs, as the end of this test shows.
  EXPECT_EQ(catalog_activate_notice(0x3002, 0), (Notice{0, 0}));
  // 0x4005 made a request: the row shows its id, as for 0.
  ui_test::gui();
  std::vector<uint8_t> b(GI_ACTIVATE_LEN, 0);
  const char server[] = "SRVX";
  // The offset adds up the queue entry in the block, the request id in the entry and the server
  // name in the id. sizeof includes the terminator, so the name ends where it should.
  std::memcpy(b.data() + RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, server), server, sizeof server);
  for (uint16_t rc : {uint16_t{0}, uint16_t{0x4005}}) {
    results_entry row{};
    // The fill shows that the reserved bytes are cleared by the call and were not zero by chance.
    std::memset(row.reserved, 'x', sizeof row.reserved);
    catalog_activate_result(&row, b.data(), rc);
    EXPECT_NE(std::string(row.text).find("SRVX"), std::string::npos) << rc << " " << row.text;
    EXPECT_EQ(std::string(row.reserved, sizeof row.reserved), std::string(sizeof row.reserved, '\0'));
  }
  results_entry refused{};
  // The block still holds the server name, so its absence from the text shows that the return code
  // decides whether the id is displayed, not the contents of the block.
  catalog_activate_result(&refused, b.data(), 0x3002);
  EXPECT_EQ(std::string(refused.text).find("SRVX"), std::string::npos) << refused.text;
}

}  // namespace
