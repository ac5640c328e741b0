// The request window's open-request dialog of a plan against a real server,
// driven through the UI test port with a PNG and a dump of each step; a
// plan stored with ADDPLN and run with EXECPLN as the fixture, LSRQ and the
// executor's recording of the blocks the dialog sends as the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_request.h"
#include "mora/rq/rq_rhdb.h"
#include "tests/road.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/rq_tree.h"

using kvxtest::Json;

namespace {

constexpr const char* kServer = "RQPSRV";
constexpr const char* kTitle = "Requests";
constexpr const char* kPlan = "PLANS.THREE";
constexpr int kList = 4000, kOpen = 6886;
constexpr int kPlanDialog = 1368, kEntries = 5579, kDomains = 5423, kTargets = 4003, kHold = 5121, kRelease = 5122,
              kDeleteButton = 4047, kReschedule = 5449, kRefresh = 4230, kStatistics = 5401, kDetails = 6050,
              kNotBefore = 5363, kNotAfter = 5364, kName = 5568, kStatus = 4005;
constexpr int kDetailsDialog = 1367, kRescheduleDialog = 1366, kDeleteDialog = 1042, kOk = 4001, kCancel = 2;
constexpr uint16_t kHoldType = 68, kReleaseType = 69, kDeleteType = 15, kRescheduleType = 67;
constexpr size_t kSrType = 446, kSrSubreq = 2040;
const road_server::Names kNames{kServer, "RQPNET", "RQPALL", "RQPADM", "rqp-pw-1", "RQPNONE", "RQPLOW", "low-pw-1"};

// Three inventories, the second and third waiting for the one before.
const std::string kProfile = std::string("GLOBAL NAME: ") + kPlan +
                             "\nDESCRIPTION: Three inventories\n"
                             "ENTRY:\nID: E1\nFUNCTION: INV\n"
                             "ENTRY:\nID: E2\nFUNCTION: INV\nCONDITION: ET(E1) <= WARNING\n"
                             "ENTRY:\nID: E3\nFUNCTION: INV\nCONDITION: ET(E2) <= WARNING\n";

// Tomorrow as the command line takes a date.
std::string tomorrow() {
  const std::time_t t = std::time(nullptr) + 24 * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &tm);
  return text;
}

class GuiRequestPlan : public road_server::GuiRoadServer {
 protected:
  GuiRequestPlan() : GuiRoadServer(kNames) { more_config_ = "PLAN FEATURE: Y\n"; }

  // The plan stored and run to the server's own target with a start
  // tomorrow; the GUI on the request window with the plan's row.
  void start() {
    start_server_and_agent();
    if (HasFatalFailure()) return;
    const std::filesystem::path prof = dir() / "three.pln";
    msg_test::write_file(prof, kProfile);
    const road::Ran add = qlon({"ADDPLN", prof.string()});
    ASSERT_EQ(add.rc, 0) << add.out << log();
    const road::Ran exec = qlon({"EXECPLN", kPlan, "-W", kServer, "-D", tomorrow(), "-T", "09:30"});
    ASSERT_EQ(exec.rc, 0) << exec.out << log();
    ASSERT_TRUE(road::wait_until([&] { return road::has(lsrq().out, kPlan); }, 10)) << lsrq().out;
    start_gui();
  }
  // A plan request written straight into the database as `plan`.
  // `refusals` the executor's answers of its own (--refuse).
  void start(const rq_tree::Tree& plan, bool record = true, const std::vector<std::string>& refusals = {}) {
    start_request_handler();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rq_tree::put_trees(ctx_, {plan}), 0);
    start_gui(record, refusals);
  }
  // The executor recording every block (unless `record` is false: the
  // recording is written whole after each block, too slow for a long
  // list), the GUI on the request window with the plan's row.
  void start_gui(bool record = true, const std::vector<std::string>& refusals = {}) {
    std::filesystem::create_directories(records());
    exec_.stop();
    std::vector<std::string> controls;
    if (record) controls = {"--record", records().string()};
    for (const std::string& r : refusals) controls.insert(controls.end(), {"--refuse", r});
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"REQ"}, "", "", kTitle, error)) << error << log();
    ASSERT_TRUE(kvxtest::gui_wait([&] { return window_rows() == 1; }, 30)) << window_rows();
  }
  road::Ran lsrq() { return qlon({"LSRQ", "*", "-A"}); }
  // The state LSRQ lists for the plan's entry `id` ("" when it lists none).
  std::string entry_state(const std::string& id) {
    std::istringstream lines(lsrq().out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first, state;
      if (words >> first >> state && first == id) return state;
    }
    return "";
  }
  size_t window_rows() {
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    return w != nullptr ? kvxtest::list_cells(*w, kList).size() : 0;
  }
  // The open-plan dialog of the window's one row.
  Json open_plan() {
    EXPECT_TRUE(gui_.act("click 1000 4000 0"));
    EXPECT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
    return kvxtest::wait_frame(gui_, kPlanDialog);
  }
  Json plan_frame() {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, kPlanDialog);
    return f != nullptr ? *f : Json();
  }
  std::vector<std::vector<std::string>> entries() {
    const Json f = plan_frame();
    return f.isNull() ? std::vector<std::vector<std::string>>{} : kvxtest::list_cells(f, kEntries);
  }
  Json control(int frame, int id) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : Json();
  }
  std::string text(int frame, int id) { return control(frame, id)["text"].asString(); }
  bool enabled(int id) { return control(kPlanDialog, id)["enabled"].asBool(); }
  bool visible(int id) { return control(kPlanDialog, id)["visible"].asBool(); }
  // The buttons of the dialog that are enabled, in the table's order.
  std::vector<int> enabled_buttons() {
    std::vector<int> on;
    for (int b : {kDomains, kTargets, kHold, kRelease, kDeleteButton, kReschedule, kRefresh, kStatistics, kDetails})
      if (enabled(b)) on.push_back(b);
    return on;
  }
  bool gone(int frame) {
    return kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), frame) == nullptr; }, 30);
  }
  bool click(int frame, int control) { return gui_.act("click " + std::to_string(frame) + " " + std::to_string(control)); }
  // A click on entry `row`; `how` "shift" or "ctrl" to widen the selection.
  bool select(int row, const std::string& how = "") {
    return gui_.act("click " + std::to_string(kPlanDialog) + " " + std::to_string(kEntries) + " " + std::to_string(row) +
                    (how.empty() ? "" : " " + how));
  }
  std::vector<gui_session::Sent> sent(const char* code) {
    return gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), code);
  }
  std::filesystem::path records() const { return dir() / "records"; }
};

// The entry a block names, and what it does.
std::string block_entry(const gui_session::Sent& s) {
  return std::string(reinterpret_cast<const char*>(s.block.data() + kSrSubreq), strnlen(reinterpret_cast<const char*>(s.block.data() + kSrSubreq), 16));
}
uint16_t block_type(const gui_session::Sent& s) { return co::bytes::load16le(s.block.data() + kSrType); }

// A person's path through a plan of three inventories run with a start
// tomorrow: Open... of the plan row lists the three entries under the
// plan's name and state; Hold and Release of one entry each send one block
// naming it, which LSRQ shows; Details... shows the entry's function,
// condition and window; Cancel of the reschedule dialog ends the
// reschedule; Delete of one entry takes only that one off the server.
TEST_F(GuiRequestPlan, APlansEntriesAreEachHeldReleasedShownAndDeletedOnTheirOwn) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 3; }, 30)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "plan-entries");
  const auto rows = entries();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][0], "E" + std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], "Inventory");
    EXPECT_EQ(rows[i][2], "Waiting");
  }
  EXPECT_EQ(text(kPlanDialog, kName), kPlan);
  EXPECT_EQ(text(kPlanDialog, kStatus), "Waiting");
  EXPECT_EQ(enabled_buttons(), std::vector<int>{kRefresh}) << "nothing selected";
  EXPECT_FALSE(visible(kNotBefore));
  EXPECT_FALSE(visible(kNotAfter));

  // Hold of E2: one block naming it; LSRQ lists it held, the reload too.
  ASSERT_TRUE(select(1));
  EXPECT_TRUE(visible(kNotBefore));
  // The entries take their window from the plan: the special values.
  EXPECT_EQ(text(kPlanDialog, kNotBefore), "When received by target");
  EXPECT_EQ(text(kPlanDialog, kNotAfter), "Undefined");
  EXPECT_EQ(enabled_buttons(), (std::vector<int>{kDomains, kTargets, kHold, kDeleteButton, kReschedule, kRefresh,
                                                 kStatistics, kDetails}));
  ASSERT_TRUE(click(kPlanDialog, kHold));
  ASSERT_TRUE(road::wait_until([&] { return entry_state("E2") == "HELD"; }, 30)) << lsrq().out << log();
  // The dialog reads its list again once the hold is answered (one read,
  // shown by the three-entry test); the scheduler may set the state a
  // moment after its answer, so on a loaded machine the entry shows Held
  // at that read or at the next Refresh.
  const auto held_shown = [&] { return entries().size() == 3 && entries()[1][2] == "Held"; };
  if (!kvxtest::gui_wait(held_shown, 10)) {
    ASSERT_TRUE(click(kPlanDialog, kRefresh));
  }
  ASSERT_TRUE(kvxtest::gui_wait(held_shown, 30));
  EXPECT_EQ(entry_state("E1"), "WAITING");
  ASSERT_TRUE(select(1));
  ASSERT_TRUE(enabled(kRelease));
  ASSERT_TRUE(click(kPlanDialog, kRelease));
  ASSERT_TRUE(road::wait_until([&] { return entry_state("E2") == "WAITING"; }, 30)) << lsrq().out << log();
  const auto acts = sent("SR");
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(block_type(acts[0]), kHoldType);
  EXPECT_EQ(block_type(acts[1]), kReleaseType);
  for (const auto& a : acts) EXPECT_EQ(block_entry(a), "E2");

  // Details... of E2.
  ASSERT_TRUE(select(1));
  ASSERT_TRUE(click(kPlanDialog, kDetails));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDetailsDialog).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "entry-details");
  EXPECT_EQ(text(kDetailsDialog, 5448), std::string(kServer) + " " + kNames.user + " 1 0 E2");
  EXPECT_EQ(text(kDetailsDialog, 5592), "Inventory");
  EXPECT_EQ(text(kDetailsDialog, 4426), "ET(E1) <= WARNING");
  EXPECT_EQ(text(kDetailsDialog, kStatus), "Waiting");
  EXPECT_FALSE(text(kDetailsDialog, kNotBefore).empty());
  ASSERT_TRUE(click(kDetailsDialog, kOk));
  ASSERT_TRUE(gone(kDetailsDialog));

  // Reschedule... of E1, cancelled: the dialog does not come again and
  // nothing is sent.
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(click(kPlanDialog, kReschedule));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kRescheduleDialog).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "entry-reschedule");
  ASSERT_TRUE(click(kRescheduleDialog, kCancel));
  ASSERT_TRUE(gone(kRescheduleDialog));
  EXPECT_TRUE(kvxtest::gui_holds([&] { return kvxtest::shown_frame(gui_.dump(), kRescheduleDialog) == nullptr; }, 1000))
      << "Cancel ends the reschedule";
  EXPECT_EQ(sent("SR").size(), 2u);

  // Delete of E3: its one line, one block naming it; the others stay.
  ASSERT_TRUE(select(2));
  ASSERT_TRUE(click(kPlanDialog, kDeleteButton));
  const Json d = kvxtest::wait_frame(gui_, kDeleteDialog);
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "entry-delete");
  std::vector<std::string> lines;
  for (const Json& item : d["controls"].withId(4000)["lines"].items()) lines.push_back(item.asString());
  EXPECT_EQ(lines, std::vector<std::string>{"E3"});
  ASSERT_TRUE(click(kDeleteDialog, kOk));
  ASSERT_TRUE(gone(kDeleteDialog));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 3; }, 30));
  EXPECT_EQ(block_type(sent("SR")[2]), kDeleteType);
  EXPECT_EQ(block_entry(sent("SR")[2]), "E3");
  ASSERT_TRUE(road::wait_until([&] { return entry_state("E3") != "WAITING"; }, 30)) << lsrq().out << log();
  EXPECT_EQ(entry_state("E1"), "WAITING") << lsrq().out;
  EXPECT_EQ(entry_state("E2"), "WAITING") << lsrq().out;
  ASSERT_TRUE(click(kPlanDialog, kOk));
  ASSERT_TRUE(gone(kPlanDialog));
}

// All three entries chosen: every per-entry button but Hold and Delete
// greyed, the window hidden; Hold sends three blocks, one per entry in
// list order, and the list is read once after them. The server's request
// handler applies each hold in its own time, so the reload right after the
// blocks may still show an entry waiting; a Refresh once the server shows
// all three held shows them held.
TEST_F(GuiRequestPlan, HoldOfThreeEntriesSendsABlockForEachAndReloadsOnce) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 3; }, 30));
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(select(2, "shift"));
  EXPECT_EQ(enabled_buttons(), (std::vector<int>{kHold, kDeleteButton, kRefresh}));
  EXPECT_FALSE(visible(kNotBefore));
  const size_t before = gui_session::sent_by(records(), gui_.pid()).size();
  ASSERT_TRUE(click(kPlanDialog, kHold));
  // The reload has begun once a block follows the three holds; the GUI
  // answers a dump only after the click's handler, so the reload is whole.
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_session::sent_by(records(), gui_.pid()).size() >= before + 4; }, 30));
  ASSERT_EQ(entries().size(), 3u);
  const auto all = gui_session::sent_by(records(), gui_.pid());
  std::vector<std::string> after;
  for (size_t i = before; i < all.size(); ++i)
    after.push_back(all[i].code == "SR" ? all[i].code + " " + block_entry(all[i]) : all[i].code);
  ASSERT_TRUE(road::wait_until([&] { return entry_state("E3") == "HELD"; }, 30)) << lsrq().out << log();
  for (const char* id : {"E1", "E2", "E3"}) EXPECT_EQ(entry_state(id), "HELD") << id << lsrq().out;
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"SR E1", "SR E2", "SR E3"}));
  const std::vector<std::string> reload(after.begin() + 3, after.end());
  // One load's blocks are what Refresh's load sends.
  const size_t sent_before_refresh = gui_session::sent_by(records(), gui_.pid()).size();
  ASSERT_TRUE(click(kPlanDialog, kRefresh));
  std::vector<std::string> refresh;
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const auto now = gui_session::sent_by(records(), gui_.pid());
        refresh.clear();
        for (size_t i = sent_before_refresh; i < now.size(); ++i)
          if (now[i].code == "LS") refresh.push_back(now[i].code);
        return refresh.size() >= reload.size();
      },
      30));
  EXPECT_FALSE(reload.empty());
  EXPECT_EQ(reload, refresh) << "the hold's reload is one load";
  EXPECT_TRUE(kvxtest::gui_wait([&] {
    const auto rows = entries();
    return rows.size() == 3 && rows[0][2] == "Held" && rows[1][2] == "Held" && rows[2][2] == "Held";
  }, 30)) << "the held entries after the refresh";
}

// A plan of `n` waiting entries P0001 on, written with the database
// library; `status` of the first.
rq_tree::Tree plan_of(size_t n, uint16_t status = 33) {
  rq_tree::Tree t{kNames.user, kServer, 1, 64, 33, 1, {}, {}};
  for (size_t i = 0; i < n; ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "P%04zu", i + 1);
    const uint16_t s = i == 0 ? status : 33;
    t.functions.push_back({id, s, {{kServer, kServer, s}}, {}});
  }
  return t;
}

// A plan without entries: the list empty, only Refresh usable, no window.
TEST_F(GuiRequestPlan, APlanWithoutEntriesOffersOnlyRefresh) {
  start(plan_of(0));
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(enabled_buttons(), std::vector<int>{kRefresh});
  EXPECT_FALSE(visible(kNotBefore));
  EXPECT_FALSE(visible(kNotAfter));
  ASSERT_TRUE(click(kPlanDialog, kRefresh));
  EXPECT_EQ(enabled_buttons(), std::vector<int>{kRefresh});
}

// 1,025 entries: the first 1,024 shown in load order.
TEST_F(GuiRequestPlan, APlanOfMoreEntriesThanTheListHoldsShowsTheFirst1024) {
  start(plan_of(1025), false);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 1024; }, 60)) << entries().size();
  const auto rows = entries();
  EXPECT_EQ(rows.front()[0], "P0001");
  EXPECT_EQ(rows.back()[0], "P1024");
}

// Reschedule... of an entry listed waiting that the server has scheduled
// since: its state refuses the reschedule with 7319 (no reschedule
// dialog), and the list is read again, showing the entry scheduled.
TEST_F(GuiRequestPlan, RescheduleOfAScheduledEntryIsRefusedAndTheListReadAgain) {
  constexpr uint16_t kScheduled = 65;
  start(plan_of(2));
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 2; }, 30));
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(enabled(kReschedule));
  ASSERT_EQ(rq_tree::put_trees(ctx_, {plan_of(2, kScheduled)}), 0);
  ASSERT_TRUE(click(kPlanDialog, kReschedule));
  EXPECT_EQ(kvxtest::answer_box(gui_), "The status of the selected request does not \n\r\nallow the rescheduling action.");
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kRescheduleDialog) == nullptr);
  EXPECT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 2 && entries()[0][2] == "Scheduled"; }, 30))
      << (entries().empty() ? "no rows" : entries()[0][2]);
}

// A window's end or start as the records store it.
void put_time(rq_tree::Bytes& record, size_t at, uint16_t year, uint8_t month, uint8_t day) {
  co::bytes::store16le(record.data() + at, year);
  const uint8_t rest[] = {month, day, 12, 0, 0, 0};
  std::memcpy(record.data() + at + 2, rest, sizeof rest);
}

// P0001 waits for nothing and P0002 for P0001 (P0001's record names it),
// but P0001 may start only after P0002 must have ended.
rq_tree::Tree conflicting_plan() {
  rq_tree::Tree plan = plan_of(2);
  plan.functions[0].conditioned = {"P0002"};
  plan.edit = [](int32_t db_id, rq_tree::Bytes& r) {
    if (db_id != DB_RQF) return;
    const bool first = std::memcmp(r.data() + 88, "P0001", 5) == 0;
    const size_t window = rhdb_funct::exec_window;
    put_time(r, window, 2027, 3, first ? 2 : 1);
    put_time(r, window + 8, 2027, 3, first ? 20 : 1);
  };
  return plan;
}

// After a reschedule of P0001 of that plan the check says so and the
// reschedule dialog comes again; its Cancel ends the reschedule.
TEST_F(GuiRequestPlan, AnEntryStartingAfterALaterEntryItWaitsForEndsBringsTheRescheduleBackUntilCancel) {
  start(conflicting_plan());
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 2; }, 30));
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(click(kPlanDialog, kReschedule));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kRescheduleDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(click(kRescheduleDialog, kOk));
  EXPECT_EQ(kvxtest::answer_box(gui_), "The Execution window is wrong.") << log();
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kRescheduleDialog).isNull()) << "the reschedule again";
  gui_.step(artifacts_, "reschedule-again");
  ASSERT_TRUE(click(kRescheduleDialog, kCancel));
  ASSERT_TRUE(gone(kRescheduleDialog));
  EXPECT_TRUE(kvxtest::gui_holds([&] { return kvxtest::shown_frame(gui_.dump(), kRescheduleDialog) == nullptr; }, 1000))
      << "Cancel ends the reschedule";
  const auto blocks = sent("SR");
  ASSERT_EQ(blocks.size(), 1u) << "the one reschedule";
  EXPECT_EQ(block_type(blocks[0]), kRescheduleType);
  EXPECT_EQ(block_entry(blocks[0]), "P0001");
}

// The check's read of an entry's record refused (the executor answers the
// third record read, the first after the reschedule): 3291, and the
// reschedule ends without its dialog coming again.
TEST_F(GuiRequestPlan, AnEntryRecordTheCheckCannotReadEndsTheReschedule) {
  start(conflicting_plan(), true, {"QE#3:2002"});
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 2; }, 30));
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(click(kPlanDialog, kReschedule));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kRescheduleDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(click(kRescheduleDialog, kOk));
  std::vector<std::string> boxes;
  while (boxes.size() < 3 && !kvxtest::wait_box(gui_, "", 5).isNull()) boxes.push_back(kvxtest::answer_box(gui_));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Failed to read in the Distributions.");
  for (const std::string& b : boxes) EXPECT_NE(b, "The Execution window is wrong.");
  EXPECT_TRUE(kvxtest::gui_holds([&] { return kvxtest::shown_frame(gui_.dump(), kRescheduleDialog) == nullptr; }, 1000))
      << "the reschedule has ended";
}

// The global-name mask of each 'LS' of function records (database 18)
// the GUI sent, in order.
std::vector<std::string> entry_list_masks(const std::vector<gui_session::Sent>& sent) {
  constexpr size_t kMask = RB_LS_SELECT + 258;
  std::vector<std::string> masks;
  for (const gui_session::Sent& s : sent)
    if (s.code == "LS" && co::bytes::load16le(s.block.data() + RB_LS_TYPE) == 18)
      masks.emplace_back(reinterpret_cast<const char*>(s.block.data() + kMask),
                         strnlen(reinterpret_cast<const char*>(s.block.data() + kMask), 256));
  return masks;
}

// A plan submitted here opened under a filter whose global-name mask is a
// pattern: the first load lists every entry ("*"), Refresh uses the
// pattern, and the filter keeps it (the window's own list after the
// dialog selects by it).
TEST_F(GuiRequestPlan, APlansFirstLoadIgnoresTheFiltersNamePatternAndLaterLoadsUseIt) {
  constexpr int kInclude = 6303, kRefreshNow = 6309, kFilterDialog = 1361, kObjectField = 5568;
  const std::string pattern = "PLANS.*";
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kInclude)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kFilterDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kFilterDialog, kObjectField, pattern));
  ASSERT_TRUE(click(kFilterDialog, kOk));
  ASSERT_TRUE(gone(kFilterDialog));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return window_rows() == 1; }, 30)) << "the plan matches the pattern";
  const size_t before = gui_session::sent_by(records(), gui_.pid()).size();
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 3; }, 30)) << "every entry";
  ASSERT_TRUE(click(kPlanDialog, kRefresh));
  std::vector<std::string> masks;
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const auto all = gui_session::sent_by(records(), gui_.pid());
        masks = entry_list_masks({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()});
        return !masks.empty() && masks.back() == pattern;
      },
      30))
      << ::testing::PrintToString(masks);
  EXPECT_EQ(masks.front(), "*");
  ASSERT_TRUE(click(kPlanDialog, kOk));
  ASSERT_TRUE(gone(kPlanDialog));
  const size_t after = gui_session::sent_by(records(), gui_.pid()).size();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const auto all = gui_session::sent_by(records(), gui_.pid());
        for (size_t k = after; k < all.size(); ++k)
          if (all[k].code == "LS") return true;
        return false;
      },
      30));
  const auto all = gui_session::sent_by(records(), gui_.pid());
  for (size_t k = after; k < all.size(); ++k)
    if (all[k].code == "LS") {
      const auto* mask = reinterpret_cast<const char*>(all[k].block.data() + RB_LS_SELECT + 258);
      EXPECT_EQ(std::string(mask, strnlen(mask, 256)), pattern) << "the filter keeps its pattern";
      break;
    }
}

// The delete dialog of one entry names that entry only while it runs:
// cancelled, the next load still reads every entry ("*").
TEST_F(GuiRequestPlan, TheDeleteDialogOfAnEntryLeavesTheEntryNameAsItWas) {
  constexpr size_t kSubreqMask = RB_LS_SELECT + 88;
  start(plan_of(3));
  if (HasFatalFailure()) return;
  ASSERT_FALSE(open_plan().isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 3; }, 30));
  ASSERT_TRUE(select(2));
  ASSERT_TRUE(click(kPlanDialog, kDeleteButton));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDeleteDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(click(kDeleteDialog, kCancel));
  ASSERT_TRUE(gone(kDeleteDialog));
  EXPECT_TRUE(sent("SR").empty());
  const size_t before = gui_session::sent_by(records(), gui_.pid()).size();
  ASSERT_TRUE(click(kPlanDialog, kRefresh));
  gui_session::Sent list;
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const auto all = gui_session::sent_by(records(), gui_.pid());
        for (size_t k = before; k < all.size(); ++k)
          if (all[k].code == "LS") return (list = all[k]), true;
        return false;
      },
      30));
  const auto* subreq = reinterpret_cast<const char*>(list.block.data() + kSubreqMask);
  EXPECT_EQ(std::string(subreq, strnlen(subreq, 16)), "*");
  EXPECT_TRUE(kvxtest::gui_wait([&] { return entries().size() == 3; }, 30)) << entries().size();
}

}  // namespace
