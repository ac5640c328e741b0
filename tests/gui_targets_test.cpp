// The targets window of qlongui against a real server, driven through the
// UI test port with a PNG and a dump of each step: the rows against what
// the command line's LSTG lists, the items a selection enables, agent
// tracing switched per row with the rows after a failure left alone, the
// include filter's choices against LSTG with the same selection and the
// 'LS' block they make, Activate through the targets and catalog menus;
// and the blocks of the window's commands sent by users without the
// rights, which the server refuses itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_help.h"
#include "tests/support/schedule_steps.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/server_session.h"
#include "mora/rb/rbh_conn.h"
#include "tests/support/gui_road.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"
#include "ui/requests/gi_rbact.h"
#include "ui/targets/mrxgitac.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using rb_blocks::Bytes;
namespace bytes = co::bytes;

namespace {

// The server and user names begin with TGW, and the filter test that compares choices with LSTG
// keeps only shown rows with that prefix. A server renamed without it would drop out of the shown
// rows while still being expected.
constexpr const char* kServer = "TGWSRV";
constexpr const char* kAdmin = "TGWADM";
constexpr const char* kAdminPwd = "tgw-pw-1";
constexpr const char* kLow = "TGWLOW";
constexpr const char* kLowPwd = "low-pw-1";
constexpr const char* kTargetsTitle = "Targets";
// 4000 is the id of the row list in the targets window, and again in the status dialog and the
// results list. The click strings further down spell some of these ids out, so changing a constant
// here does not change those clicks.
constexpr int kList = 4000, kStatusDialog = 1072;
constexpr int kInventoryDialog = 1346, kInventoryList = 4381, kInventoryButton = 4380, kTermination = 4246;

// Shared steps for the targets window. Helpers that take a dump read that one snapshot, while
// select(), any_selected() and menu_after_opening() take fresh ones. A test that acts on the GUI
// has to dump again before it judges the outcome.
class GuiTargets : public road_server::GuiRoadServer {
 protected:
  GuiTargets() : GuiRoadServer({kServer, "TGWNET", "TGWALL", kAdmin, kAdminPwd, "TGWNONE", kLow, kLowPwd}) {}

  void add_target(const std::vector<std::string>& words) {
    // The words follow the command name as given: {"TGWSCO", "-S", "TGWSCO", "-Y", "SCO"} runs
    // ADDTG TGWSCO -S TGWSCO -Y SCO. A failed ASSERT in here leaves only this helper; the calling
    // test carries on with the failure recorded.
    std::vector<std::string> all{"ADDTG"};
    all.insert(all.end(), words.begin(), words.end());
    const road::Ran r = qlon(all);
    ASSERT_EQ(r.rc, 0) << r.out << log();
  }
  // The targets window of the full-rights user, up.
  void open() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", kTargetsTitle, error)) << error << log();
  }
  const Json& window(const Json& dump) {
    // The result refers to the caller's dump, or to one static empty value when the window is not
    // shown. A caller that keeps the reference must therefore keep the dump in a variable of its
    // own for as long.
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTargetsTitle);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  // The rows by name: their cells.
  std::map<std::string, std::vector<std::string>> rows(const Json& dump) {
    // The key is the first cell, the name; as the tests read the rows, cell 1 is the type text, 2
    // the system and 3 the description. Rows without cells are skipped, and two rows of one name
    // would collapse into the later one, so this map cannot show duplicates or order.
    std::map<std::string, std::vector<std::string>> out;
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items()) {
      std::vector<std::string> cells;
      for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
      if (!cells.empty()) out[cells[0]] = cells;
    }
    return out;
  }
  int row_of(const Json& dump, const std::string& name) {
    // The index counts every row, also one without cells, because it is used as the list position
    // in a click. A name that is not listed gives -1, which callers must rule out before they
    // click.
    int i = 0;
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items()) {
      if (!r["cells"].items().empty() && r["cells"][0].asString() == name) return i;
      ++i;
    }
    return -1;
  }
  static bool enabled(const Json& items, int id) {
    // Searches the menu depth first and answers with the state of the first item that has the id.
    // A false from a submenu may mean disabled or not found there, so the search goes on with the
    // next item. An id found nowhere ends as false, the same answer as for a disabled item.
    for (const Json& i : items.items()) {
      if (i["id"].asInt() == id) return i["enabled"].asBool();
      if (!i["items"].isNull() && (enabled(i["items"], id))) return true;
    }
    return false;
  }
  bool any_selected() {
    const Json dump = gui_.dump();
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items())
      if (r["selected"].asBool()) return true;
    return false;
  }
  // Selects exactly the named rows: Deselect all, then a click with
  // Control on each.
  void select(const std::vector<std::string>& names) {
    // The menu command is sent only when something is selected. The assertion after it makes sure
    // the clicks start from nothing: a click with Control adds to what is there, so a leftover row
    // would become part of the new selection.
    if (any_selected()) {
      ASSERT_TRUE(gui_.act("menu 1000 6302"));
    }
    ASSERT_FALSE(any_selected());
    for (const std::string& n : names) {
      // The position is looked up in a new dump for each name, so it holds for the list as it
      // stands at that click and not for an earlier reading.
      const int at = row_of(gui_.dump(), n);
      ASSERT_GE(at, 0) << n;
      ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at) + " ctrl")) << n;
    }
  }
  // The menu's states as the Selected menu opened on the way to Dynamic
  // Group (enabled without a UI-only row): the group dialog it opens is
  // cancelled.
  Json menu_after_opening() {
    // EXPECT is used because a gtest ASSERT can't stand in a function that returns a value. The
    // wait for dialog 308 is short: if the dialog does not come, the menu states are still read
    // and the caller's own checks decide. If it does come, it must be gone before the test goes on
    // to other commands.
    EXPECT_TRUE(gui_.act("menu 1000 6234"));
    if (kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 308) != nullptr; }, 3)) {
      EXPECT_TRUE(gui_.act("click 308 2"));
      EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 308) == nullptr; }, 30));
    }
    // The temporary dump lives until the end of this expression, and returning by value copies the
    // menu out of it in time. Returning a reference here would leave it pointing into a destroyed
    // dump.
    return window(gui_.dump())["menu"];
  }
  Json step(const std::string& name) { return gui_.step(artifacts_, name); }
  // The agent-trace line of LSTG -L for a target.
  std::string trace_of(const std::string& name) {
    // Returns the text from the label to the end of its line, without the newline. If the label
    // ends the output without a newline, the count becomes very large and substr cuts it at the
    // end of the text. Without the label the result is empty, so a test that compares two results
    // should first check that its baseline is not.
    const std::string out = qlon({"LSTG", name, "-L"}).out;
    const size_t at = out.find("Request-block API trace");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }
  Json box_up() {
    Json dump;
    // Each poll overwrites the dump, so the caller gets the last one taken, with the box in it or,
    // when the wait ran out, without. That is why callers check the number of boxes before they
    // read box 0.
    kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30);
    return dump;
  }

};

TEST_F(GuiTargets, TheWindowListsWhatLstgListsWithTheTypeAndOsTexts) {
  add_target({"TGWC1", "-S", "TGWC1", "-B", "CLIENT", "-D", "The first client"});
  add_target({"TGWSCO", "-S", "TGWSCO", "-Y", "SCO"});
  add_target({"TGWUI", "-S", "TGWUI", "-B", "UI"});
  add_target({"TGWNT", "-S", "TGWNT", "-Y", "WINDOWS_NT"});
  // The group is created only to be missed: the window opens with a filter that lists targets and
  // leaves groups out, and without a group on the server that check could not fail.
  ASSERT_EQ(qlon({"ADDGP", "TGWG", "-S", "TGWG", "TGWC1"}).rc, 0) << log();
  open();
  const Json dump = step("targets");
  const auto shown = rows(dump);
  // The comparison runs both ways. The five names must be in the window and in the LSTG text, and
  // after that each row the window shows must be found in the same text, so a row the server does
  // not know is caught too.
  const std::string lstg = qlon({"LSTG", "*"}).out;
  for (const char* name : {"TGWC1", "TGWSCO", "TGWUI", "TGWNT", kServer}) {
    EXPECT_EQ(shown.count(name), 1u) << name;
    EXPECT_NE(lstg.find(name), std::string::npos) << name;
  }
  // The window lists targets only (the default filter); every row LSTG knows.
  for (const auto& [name, cells] : shown) EXPECT_NE(lstg.find(name), std::string::npos) << name;
  EXPECT_EQ(shown.count("TGWG"), 0u) << "a group under the default filter";
  // at() throws on a missing key, so this row is required before its cells are read.
  ASSERT_EQ(shown.count("TGWSCO"), 1u);
  EXPECT_EQ(shown.at("TGWSCO")[2], "SCO");
  EXPECT_EQ(shown.at("TGWNT")[2], "WINDOWS_NT");
  EXPECT_EQ(shown.at("TGWC1")[3], "The first client");
  EXPECT_FALSE(shown.at("TGWC1")[1].empty()) << "the type text";
  // Refresh now reads the list again: a target added meanwhile shows.
  add_target({"TGWLATE", "-S", "TGWLATE"});
  // The new target must still be missing here. If the window had picked it up by itself, the wait
  // after the menu command would succeed without Refresh now having done anything.
  EXPECT_EQ(rows(gui_.dump()).count("TGWLATE"), 0u);
  ASSERT_TRUE(gui_.act("menu 1000 6309"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return rows(gui_.dump()).count("TGWLATE") == 1; }, 10));
}

TEST_F(GuiTargets, TheSelectionEnablesDeleteAndTraceAsItsRowsAllow) {
  add_target({"TGWA", "-S", "TGWA"});
  add_target({"TGWB", "-S", "TGWB"});
  open();
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    bool del, on, off;
  };
  // Off is expected disabled in all four cases, so the table has to run before the test traces its
  // first target. The server's own row takes Delete away even when an ordinary target is selected
  // with it, but leaves On available.
  const Case cases[] = {
      {"one untraced target", {"TGWA"}, true, true, false},
      {"two untraced targets", {"TGWA", "TGWB"}, true, true, false},
      {"the server's own row", {kServer}, false, true, false},
      {"a target with the server's own row", {"TGWA", kServer}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.rows);
    const Json menu = menu_after_opening();
    EXPECT_EQ(enabled(menu, 6208), c.del) << "Delete";
    EXPECT_EQ(enabled(menu, 6702), c.on) << "On";
    EXPECT_EQ(enabled(menu, 6703), c.off) << "Off";
  }
  // One target traced: the pair is mixed, and both items are offered.
  select({"TGWA"});
  ASSERT_TRUE(gui_.act("menu 1000 6702"));
  // The box is answered by the id found in the dump, since a box has no fixed id as the dialogs
  // here do. Its text is the window's report that the trace request succeeded.
  const Json dump = box_up();
  ASSERT_EQ(dump["boxes"].size(), 1u);
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Tracing is started for the selected targets.");
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  select({"TGWA"});
  Json menu = menu_after_opening();
  EXPECT_FALSE(enabled(menu, 6702)) << "On for a traced target";
  EXPECT_TRUE(enabled(menu, 6703)) << "Off for a traced target";
  select({"TGWA", "TGWB"});
  menu = menu_after_opening();
  step("mixed-trace");
  EXPECT_TRUE(enabled(menu, 6702));
  EXPECT_TRUE(enabled(menu, 6703));
}

TEST_F(GuiTargets, TraceOnStopsAtTheFirstFailureAndTheListIsReadAgain) {
  for (const char* t : {"TGWT1", "TGWT2", "TGWT3"}) add_target({t, "-S", t});
  // The trace line of a target nobody has touched is the baseline. The test later compares whole
  // lines with it: TGWT1 must differ and TGWT3 must be equal, so it needs no knowledge of the
  // wording. An empty baseline would make the second comparison worthless.
  const std::string untraced = trace_of("TGWT1");
  ASSERT_FALSE(untraced.empty());
  open();
  // All three rows are selected before TGWT2 is deleted on the server. The window still holds the
  // stale row, so switching tracing on succeeds for TGWT1, fails for TGWT2 and should never reach
  // TGWT3. Deleting first and then reading the list would leave no failing row to select.
  select({"TGWT1", "TGWT2", "TGWT3"});
  // The second target goes from the server after the window read it.
  ASSERT_EQ(qlon({"DELTG", "TGWT2", "-F"}).rc, 0) << log();
  ASSERT_TRUE(gui_.act("menu 1000 6702"));
  Json dump = box_up();
  step("trace-failed");
  ASSERT_EQ(dump["boxes"].size(), 1u);
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Targets");
  EXPECT_EQ(dump["boxes"][0]["icon"].asString(), "error");
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_NE(trace_of("TGWT1"), untraced) << "the first target's tracing";
  EXPECT_EQ(trace_of("TGWT3"), untraced) << "the third target was sent";
  // The list was read again: the deleted target is gone from it.
  kvxtest::gui_wait([&] { return rows(gui_.dump()).count("TGWT2") == 0; }, 10);
  const auto shown = rows(step("reread"));
  EXPECT_EQ(shown.count("TGWT2"), 0u);
  EXPECT_EQ(shown.count("TGWT3"), 1u);
}

TEST_F(GuiTargets, StatusShowsTheChosenTargetsOnceAndHoldAndReleaseReachTheServer) {
  start_server_and_agent();
  for (const char* t : {"TGWS1", "TGWS2", "TGWS3"}) add_target({t, "-S", t});
  open();
  // The rows are chosen as TGWS3, then TGWS1, so that a dialog that kept the order of the clicks
  // would differ from the expected TGWS1, TGWS3. TGWS2 exists but is not chosen, which shows that
  // the dialog is limited to the selection.
  select({"TGWS3", "TGWS1"});
  ASSERT_TRUE(gui_.act("menu 1000 6232"));
  Json dialog = kvxtest::wait_frame(gui_, kStatusDialog);
  ASSERT_FALSE(dialog.isNull()) << kvxtest::shown_frames(gui_);
  Json dump = step("status");
  // Unlike rows(), this keeps the rows as a list, with order and duplicates, because the test
  // checks that each chosen target comes once and in the server's order. A dump also contains
  // windows that are not visible, so the flag is tested as well as the id.
  const auto status_rows = [&](const Json& d) {
    std::vector<std::vector<std::string>> out;
    for (const Json& w : d["windows"].items()) {
      if (w["id"].asInt() != kStatusDialog || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(kList)["rows"].items()) {
        std::vector<std::string> cells;
        for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
        out.push_back(cells);
      }
    }
    return out;
  };
  auto shown = status_rows(dump);
  // The server's order, whatever the order of the choice.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0][0], "TGWS1");
  EXPECT_EQ(shown[1][0], "TGWS3");
  EXPECT_EQ(shown[0][2], "");
  // Asks the server through the command line instead of reading the dialog, so a hold that only
  // changed the display would not pass.
  const auto held = [&](const char* t) { return qlon({"STATTG", t}).out.find("HELD") != std::string::npos; };
  // Closes the status dialog, waits until it is gone and opens it again, so that the state text
  // checked next comes from a dialog opened after the server took the change. Without the wait in
  // between, the old dialog could be mistaken for the new one. The window's selection is left as
  // it was, so the same two targets show.
  const auto reopen = [&] {
    EXPECT_TRUE(gui_.act("click 1072 4001"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kStatusDialog) == nullptr; }, 10));
    EXPECT_TRUE(gui_.act("menu 1000 6232"));
    EXPECT_FALSE(kvxtest::wait_frame(gui_, kStatusDialog).isNull());
  };
  // A plain click on row 0 selects TGWS1 alone; 5121 then holds it, and 5122 further down releases
  // it. TGWS3 stays in the list unselected as the control: it must not become held.
  ASSERT_TRUE(gui_.act("click 1072 4000 0"));
  ASSERT_TRUE(gui_.act("click 1072 5121"));
  // The scheduler takes the hold in its own time.
  EXPECT_TRUE(kvxtest::gui_wait([&] { return held("TGWS1"); }, 20)) << qlon({"STATTG", "TGWS1"}).out;
  EXPECT_FALSE(held("TGWS3")) << "an unselected row was held";
  reopen();
  // Cell 2 is the state: empty for a target that is not held, "Held" for one that is. at() is used
  // so that a missing row or cell ends the test with an exception instead of reading past the end
  // of the vector.
  shown = status_rows(step("held"));
  EXPECT_EQ(shown.at(0).at(2), "Held");
  EXPECT_EQ(shown.at(1).at(2), "");
  ASSERT_TRUE(gui_.act("click 1072 4000 0"));
  ASSERT_TRUE(gui_.act("click 1072 5122"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return !held("TGWS1"); }, 20));
  reopen();
  EXPECT_EQ(status_rows(step("released")).at(0).at(2), "");
  ASSERT_TRUE(gui_.act("click 1072 4001"));
}

// The results list (1065) after one request: a request id of this server
// and the one-request summary.
constexpr int kResultsList = 1065;
void expect_one_result(const Json& dump) {
  const Json* results = kvxtest::shown_frame(dump, kResultsList);
  ASSERT_NE(results, nullptr);
  const Json& rows = (*results)["controls"].withId(4000)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  // rfind with position 0 can match only at the start, so this asks whether the cell begins with
  // the server name and a space: "TGWSRV 12" would pass, "TGWSRVX 12" would not.
  EXPECT_EQ(rows[0]["cells"][0].asString().rfind(std::string(kServer) + " ", 0), 0u) << rows[0]["cells"][0].asString();
  EXPECT_EQ((*results)["controls"].withId(4434)["text"].asString(), "Request scheduled successfully");
}

TEST_F(GuiTargets, InventoryRequestsOnlyTheRowsLeftSelectedInItsList) {
  start_server_and_agent();
  add_target({"TGWI1", "-S", "TGWI1"});
  open();
  // Two targets are handed to the dialog so that its own list has a row to leave out. The
  // selection in the window fills the list but does not carry over: both rows start unselected,
  // and the button stays disabled until one is chosen.
  select({"TGWI1", kServer});
  ASSERT_TRUE(gui_.act("menu 1000 6899"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kInventoryDialog).isNull()) << kvxtest::shown_frames(gui_);
  Json dump = step("inventory");
  const Json* dialog = kvxtest::shown_frame(dump, kInventoryDialog);
  ASSERT_NE(dialog, nullptr);
  const Json& list = (*dialog)["controls"].withId(kInventoryList);
  ASSERT_EQ(list["rows"].size(), 2u);
  for (const Json& r : list["rows"].items()) EXPECT_FALSE(r["selected"].asBool()) << "rows start unselected";
  EXPECT_FALSE((*dialog)["controls"].withId(kInventoryButton)["enabled"].asBool());
  EXPECT_EQ((*dialog)["controls"].withId(kTermination)["text"].asString(), kAdmin) << "the logon name";
  // The server's own row alone: its agent is the one running.
  int own = -1, i = 0;
  // The position of the server's row is found by name, because the test makes no assumption about
  // the order in which the dialog lists the two targets.
  for (const Json& r : list["rows"].items()) {
    if (r["cells"][0].asString() == kServer) own = i;
    ++i;
  }
  ASSERT_GE(own, 0);
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " " + std::to_string(kInventoryList) + " " +
                       std::to_string(own)));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " " + std::to_string(kInventoryButton)));
  // Holds the LSRQ text of the last poll. The checks after the dialog steps read this copy: one
  // request in all, and none that names TGWI1.
  std::string out;
  EXPECT_TRUE(kvxtest::gui_wait([&] { return (out = qlon({"LSRQ", "-A"}).out).find(kServer) != std::string::npos; }, 20))
      << out;
  // The inventory ends in the results list: its request and the summary.
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResultsList).isNull()) << kvxtest::shown_frames(gui_);
  expect_one_result(step("submitted"));
  ASSERT_TRUE(gui_.act("click 1065 4001"));
  size_t requests = 0;
  // Counts the headings in the listing, one for each request. Each search starts one character
  // after the last match, otherwise it would find the same heading again and never end.
  for (size_t at = out.find("Request identifier"); at != std::string::npos; at = out.find("Request identifier", at + 1))
    ++requests;
  EXPECT_EQ(requests, 1u) << out;
  EXPECT_EQ(out.find("TGWI1"), std::string::npos) << "the deselected row was inventoried: " << out;
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " 4382"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kInventoryDialog) == nullptr; }, 10));
}

TEST_F(GuiTargets, AnInventoryCallShowsItsOneTargetUnselectedAndTheGuiEndsWithTheDialog) {
  // The executor is started anew with the menu command 6899, which opens the inventory dialog in
  // the other tests, and the target it applies to. The GUI is then started against this executor's
  // process id, so the restart has to come first.
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", std::string("6899:") + kServer}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "TAR", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", ""));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kInventoryDialog).isNull()) << kvxtest::shown_frames(gui_) << log();
  const Json dump = step("inventory-call");
  const Json* dialog = kvxtest::shown_frame(dump, kInventoryDialog);
  ASSERT_NE(dialog, nullptr);
  const Json& rows = (*dialog)["controls"].withId(kInventoryList)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["cells"][0].asString(), kServer);
  EXPECT_FALSE(rows[0]["selected"].asBool());
  EXPECT_EQ((*dialog)["controls"].withId(kTermination)["text"].asString(), kAdmin);
  EXPECT_EQ(kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTargetsTitle), nullptr) << "no targets window";
  // Close ends the process, which may be gone before a sync could answer.
  ASSERT_EQ(gui_.request("click " + std::to_string(kInventoryDialog) + " 4382"), "ok");
  // wait() returning 0 means that the process ended within the limit. Since no targets window was
  // opened, closing the dialog leaves nothing that would keep the GUI running.
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end with the dialog";
}

// ---- Activate through the menus ----------------------------------------------

// The request identifiers that LSRQ -A lists for `target`'s requests.
std::vector<std::string> request_lines(const std::string& lsrq, const std::string& target) {
  // Cuts the listing at each "Request identifier" heading and returns the whole text of the
  // requests that contain `target` anywhere. With three requests of which the first and third name
  // it, the result has two entries. Any text can be looked for: the disconnect test passes a
  // request type instead of a target name.
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = lsrq.find("Request identifier", at)) != std::string::npos) {
    const size_t next = lsrq.find("Request identifier", at + 1);
    const std::string one = lsrq.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (one.find(target) != std::string::npos) out.push_back(one);
    // For the last request `next` is npos; the loop's find then starts at npos, finds nothing and
    // ends the loop.
    at = next;
  }
  return out;
}

TEST_F(GuiTargets, ActivateThroughTheMenuSendsOneRequestThatTheServersOwnAgentRuns) {
  start_server_and_agent();
  open();
  select({kServer});
  // Opening the menu first gives the item's state for this selection. The command is sent only if
  // Activate is enabled, so a failure here means the menu and not the dialog behind it.
  const Json menu = menu_after_opening();
  ASSERT_TRUE(enabled(menu, 6218)) << "Activate";
  ASSERT_TRUE(gui_.act("menu 1000 6218"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1019).isNull()) << kvxtest::shown_frames(gui_);
  const Json dump = step("activate");
  const Json& list = (*kvxtest::shown_frame(dump, 1019))["controls"].withId(4282);
  ASSERT_EQ(list["rows"].size(), 1u);
  EXPECT_EQ(list["rows"][0]["cells"][0].asString(), kServer);
  // In this dialog the chosen target comes already selected, unlike in the inventory dialog, so
  // the test can go straight to OK without a click on the row.
  EXPECT_TRUE(list["rows"][0]["selected"].asBool());
  // A test host is never quiesced: the agent would refuse the activation.
  ASSERT_TRUE(gui_.act("click 1019 4176"));
  ASSERT_TRUE(gui_.act("click 1019 4001"));
  std::vector<std::string> requests;
  std::string out;
  // Polls until the listing has a request for the server and keeps both the split requests and the
  // raw text. The request may take a moment to appear after OK; the count of one is checked on the
  // poll that first found it.
  EXPECT_TRUE(kvxtest::gui_wait(
      [&] { return !(requests = request_lines(out = qlon({"LSRQ", "-A"}).out, kServer)).empty(); }, 20))
      << out << log();
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResultsList).isNull()) << kvxtest::shown_frames(gui_);
  expect_one_result(step("activated"));
  ASSERT_TRUE(gui_.act("click 1065 4001"));
  ASSERT_EQ(requests.size(), 1u) << out;
  EXPECT_NE(requests[0].find("ACTIVATE"), std::string::npos) << requests[0];
  // The server's own agent takes it to its end, past the quiesce check
  // that the dialog's box switched off. (Its activation is set up for the
  // next boot, which a test host does not allow: the request ends there.)
  EXPECT_TRUE(kvxtest::gui_wait(
      [&] {
        // at(0) relies on the request found above still being listed; if it were gone, at() would
        // throw. Success and failure both count as the end, because the test is about the agent
        // taking the request and not about how the activation turns out.
        const std::string now = request_lines(out = qlon({"LSRQ", "-A"}).out, kServer).at(0);
        return now.find("SUCCESS") != std::string::npos || now.find("FAILED") != std::string::npos;
      },
      60))
      << out;
  // The log is read only after the request has reached its end, so the absence of the quiescence
  // message is final and not just a matter of reading too early.
  const std::string run = log();
  EXPECT_NE(run.find("KVXCM100I"), std::string::npos) << "the agent took it\n" << run;
  EXPECT_EQ(run.find("KVXCM107E"), std::string::npos) << "checked for quiescence\n" << run;
  ASSERT_TRUE(gui_.act("click 1019 2"));
}

// ---- Connect and Disconnect ------------------------------------------------------

TEST_F(GuiTargets, ConnectAndDisconnectOfAMobileTargetOpenTheirDialogsWhoseRequestsLsrqLists) {
  // The scheduler knows the targets there when it starts.
  add_target({"AG3", "-S", "AG3", "-B", "MOBILE", "-TP", "ASYNC:5551234"});
  start_server_and_agent();
  open();
  // The three selections separate the conditions: a single target that is not mobile, a mobile
  // target together with another, and the mobile one alone. Only the last may enable Connect and
  // Disconnect.
  select({kServer});
  Json menu = menu_after_opening();
  EXPECT_FALSE(enabled(menu, 6950)) << "Connect for a target that is not mobile";
  select({"AG3", kServer});
  menu = menu_after_opening();
  EXPECT_FALSE(enabled(menu, 6950)) << "Connect for two targets";
  select({"AG3"});
  menu = menu_after_opening();
  ASSERT_TRUE(enabled(menu, 6950)) << "Connect";
  ASSERT_TRUE(enabled(menu, 6951)) << "Disconnect";

  ASSERT_TRUE(gui_.act("menu 1000 6950"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1410).isNull()) << kvxtest::shown_frames(gui_);
  Json dump = step("connect");
  const Json& dialog = *kvxtest::shown_frame(dump, 1410);
  EXPECT_EQ(dialog["title"].asString(), "Mobile Client Connect");
  EXPECT_EQ(dialog["controls"].withId(4246)["text"].asString(), "AG3");
  // The phone number comes from the target's definition: "ASYNC:5551234" was given with -TP, and
  // the dialog shows the part after the colon.
  EXPECT_EQ(dialog["controls"].withId(6103)["text"].asString(), "5551234");
  ASSERT_TRUE(gui_.act("click 1410 4001"));
  std::string out;
  // One Connect makes two requests, one to open the connection window and one to close it. Both
  // must be listed before the test goes on, because the later count after Disconnect builds on the
  // close request made here.
  EXPECT_TRUE(kvxtest::gui_wait(
      [&] {
        out = qlon({"LSRQ", "-L"}).out;
        return out.find("OPEN CONNECTION WINDOW") != std::string::npos &&
               out.find("CLOSE CONNECTION WINDOW") != std::string::npos;
      },
      20))
      << out << log();

  ASSERT_TRUE(gui_.act("menu 1000 6951"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1411).isNull()) << kvxtest::shown_frames(gui_);
  dump = step("disconnect");
  EXPECT_EQ((*kvxtest::shown_frame(dump, 1411))["title"].asString(), "Mobile Client Disconnect");
  ASSERT_TRUE(gui_.act("click 1411 4001"));
  // Two close requests are expected: one came with the Connect above, the second is the
  // Disconnect's own. A count of one would mean that Disconnect sent nothing.
  EXPECT_TRUE(kvxtest::gui_wait(
      [&] { return request_lines(out = qlon({"LSRQ", "-L"}).out, "CLOSE CONNECTION WINDOW").size() == 2; }, 20))
      << out << log();
}

TEST_F(GuiTargets, TheCatalogsActivateSendsTheOwnTargetsRequestForAUserWithThatRight) {
  // The 8 in the third place gives this profile the right to activate. The profile TGWMID at the
  // end of these tests has 1 in the same place, and its user is refused activation.
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "TGWACT", {0, 0, 8, 0, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "TGWACTU", "", "TGWACT", 3, true, {}), 0);
  start_server_and_agent();
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {"CAT"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  // The logon, the catalog and the targets window share the top frame's id, so the title is what
  // tells this wait which of them has come up.
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull());
  // The user id field offers the configured user: emptied first.
  const std::string user_field = std::to_string(kvxtest::kTopFrame) + " " + std::to_string(kvxtest::kLogonUser);
  // End comes first because Backspace deletes what stands before the cursor. Sixteen strokes empty
  // a name of up to sixteen characters; any that remained would be joined to the user id typed
  // next.
  ASSERT_TRUE(gui_.act("key " + user_field + " End"));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(gui_.act("key " + user_field + " Backspace"));
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "TGWACTU", ""));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog").isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("menu 1000 6707")) << kvxtest::shown_frames(gui_);
  // The schedule options come first; OK takes them as they open.
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1381, "Scheduling Information").isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_.act("click 1381 4001"));
  std::vector<std::string> requests;
  std::string out;
  EXPECT_TRUE(kvxtest::gui_wait(
      [&] { return !(requests = request_lines(out = qlon({"LSRQ", "-OU", "TGWACTU", "-A"}).out, kServer)).empty(); }, 20))
      << out << log();
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResultsList).isNull()) << kvxtest::shown_frames(gui_);
  expect_one_result(gui_.step(artifacts_, "catalog-activated"));
  ASSERT_EQ(requests.size(), 1u) << out;
  EXPECT_NE(requests[0].find("TGWACTU"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("ACTIVATE"), std::string::npos) << requests[0];
}

// ---- the include filter -----------------------------------------------------

constexpr int kFilters = 301;
constexpr int kMaskField = 5350, kMaskExclude = 4475, kMaskInclude = 4474, kServerField = 5352, kTargetBox = 5396,
              kAllTypesBox = 5360, kClientBox = 5354, kGroupBox = 5397, kAllModesBox = 5359, kAllOs = 5150,
              kSelectedOs = 5151, kOsList = 4335, kUseKeys = 4500;
// This is the position in the list and not the system's number: choosing row 10 sets bit 12 in the
// block that the window sends, as the test of the 'LS' block shows.
constexpr int kScoRow = 10;  // SCO among the filter's OS choices

// A dynamic group of the server's database, as the group editor stores it:
// mode 0x40 marks it dynamic.
void put_dynamic_group(CO_CTX ctx, const std::string& name, const std::string& rule) {
  // Writes the record straight into the database instead of going through the server. The
  // structure is zeroed first, so every field not set here is stored as zero and not as whatever
  // the heap held.
  auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
  std::memset(g.get(), 0, sizeof *g);
  bytes::field_put(g->name, name);
  auto* raw = reinterpret_cast<uint8_t*>(g.get());
  bytes::store32le(raw + TG_ACC_KEYS_OFF, 0x1);  // a key the fixture's users own
  raw[144] = 0x40 | 0x20;
  raw[TG_MODE_OFF] = 0x40;
  bytes::field_put(reinterpret_cast<char*>(raw + DTG_RULE_OFF), 4096, rule);
  // The key points into the record itself, so the record has to live until db_put returns.
  // DBE_REPLACED counts as success, which lets a group of the same name be written again.
  const char* key = g->name;
  const uint16_t rc = db_put(ctx, DB_DTG, 1, &key, g.get(), sizeof *g);
  ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
}

// Adds the steps of the filter dialog to the targets window's fixture. The window keeps its filter
// from one opening to the next, so a test that tries several choices calls reset() after each
// open_filter() to start from the same state.
class GuiTargetFilter : public GuiTargets {
 protected:
  void SetUp() override {
    GuiTargets::SetUp();
    // A fatal failure in the base SetUp ends only that function. Without this check the key tables
    // would be written for a server environment that was never set up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  }
  const Json& dialog(const Json& dump) {
    const Json* d = kvxtest::shown_frame(dump, kFilters);
    static const Json none;
    return d != nullptr ? *d : none;
  }
  // Takes a new dump on each call, so it sees the effect of the click just before it. reset()
  // depends on this, because one click may change other controls as well.
  bool checked(int control) { return dialog(gui_.dump())["controls"].withId(control)["checked"].asBool(); }
  void click(int control) { ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " " + std::to_string(control))); }
  void open_filter() {
    ASSERT_TRUE(gui_.act("menu 1000 6303"));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kFilters, "Targets Filters").isNull()) << kvxtest::shown_frames(gui_);
  }
  void type(int field, const std::string& text) {
    const std::string at = std::to_string(kFilters) + " " + std::to_string(field);
    ASSERT_TRUE(gui_.act("key " + at + " End"));
    // The mask takes 64 bytes in the block the window sends, and as many strokes clear a full
    // field. For an empty text the field is just left cleared, without a text command that has
    // nothing to type.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(gui_.act("key " + at + " Backspace"));
    if (!text.empty()) {
      ASSERT_TRUE(gui_.act("text " + at + " " + text));
    }
  }
  // Back to every target of every mode, system and key, as a user would
  // click there from whatever the dialog opened with.
  void reset() {
    type(kMaskField, "*");
    // A click on a check box toggles it, so each is clicked only when its state is not the wanted
    // one; clicking regardless would undo a default that was already right. Of the include and
    // exclude pair, the click goes to the button that should end up chosen.
    if (checked(kMaskExclude)) click(kMaskInclude);
    if (checked(kGroupBox)) click(kGroupBox);
    if (!checked(kTargetBox)) click(kTargetBox);
    if (!checked(kAllTypesBox)) click(kAllTypesBox);
    if (!checked(kAllModesBox)) click(kAllModesBox);
    if (!checked(kAllOs)) click(kAllOs);
    if (checked(kUseKeys)) click(kUseKeys);
  }
  // OK, and the rows once the window read them again.
  std::set<std::string> accept_and_list() {
    // A closed dialog is the sign that the choices were accepted; a refused choice would leave it
    // open behind a message box. The rows are then read from a dump taken after the close, with
    // only the names kept.
    EXPECT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 4001"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilters) == nullptr; }, 10))
        << "the dialog stayed open";
    std::set<std::string> out;
    for (const auto& [name, cells] : rows(gui_.dump())) out.insert(name);
    return out;
  }
  // The names of `known` that LSTG lists with these words.
  std::set<std::string> lstg(const std::vector<std::string>& words, const std::vector<std::string>& known) {
    std::vector<std::string> all{"LSTG"};
    all.insert(all.end(), words.begin(), words.end());
    const road::Ran r = qlon(all);
    std::set<std::string> out;
    // A name counts only if no letter or digit follows it, so a shorter name is not found inside a
    // longer one: looking for TGWKA in "TGWKAB TGWKA" passes over the first match and accepts the
    // second. At the very end of the text a space is assumed to follow.
    for (const std::string& n : known)
      for (size_t at = r.out.find(n); at != std::string::npos; at = r.out.find(n, at + 1)) {
        const char after = at + n.size() < r.out.size() ? r.out[at + n.size()] : ' ';
        // isalnum is undefined for negative values, which a plain char above 127 can be; the cast
        // keeps the argument in range.
        if (!std::isalnum(static_cast<unsigned char>(after))) {
          out.insert(n);
          break;
        }
      }
    return out;
  }
  static std::string names(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& n : s) out += n + " ";
    return out;
  }
};

TEST_F(GuiTargetFilter, EachChoiceListsWhatLstgListsForTheSameSelection) {
  add_target({"TGWKA", "-S", "TGWKA", "-B", "CLIENT"});
  add_target({"TGWKB", "-S", "TGWKB", "-B", "CLIENT", "-Y", "SCO"});
  add_target({"TGWUI", "-S", "TGWUI", "-B", "UI"});
  add_target({"TGWNT", "-S", "TGWNT", "-Y", "WINDOWS_NT"});
  ASSERT_EQ(qlon({"ADDGP", "TGWGRP", "-S", "TGWGRP", "TGWKA"}).rc, 0) << log();
  put_dynamic_group(ctx_, "TGWDYN", "OS = 12");
  const std::vector<std::string> targets{"TGWKA", "TGWKB", "TGWUI", "TGWNT", kServer};
  const std::vector<std::string> groups{"TGWGRP", "TGWDYN"};
  open();
  // LSTG must list all five targets before it can serve as the measure. This set is also the base
  // from which the expectations for the excluded mask and for targets with groups are worked out.
  const std::set<std::string> every = lstg({"*"}, targets);
  ASSERT_EQ(every.size(), targets.size()) << names(every);
  const auto minus = [](std::set<std::string> a, const std::set<std::string>& b) {
    for (const std::string& n : b) a.erase(n);
    return a;
  };
  struct Case {
    const char* what;
    std::function<void()> choose;
    std::set<std::string> expect;
  };
  // The expected sets are computed while this vector is built, before any dialog opens, whereas
  // the lambdas in `choose` run later inside the loop. Targets added after this point would be
  // shown by the window but not expected.
  const std::vector<Case> cases{
      {"a name mask", [&] { type(kMaskField, "TGWK*"); }, lstg({"TGWK*"}, targets)},
      {"the mask excluded",
       [&] {
         type(kMaskField, "TGWK*");
         click(kMaskExclude);
       },
       minus(every, lstg({"TGWK*"}, targets))},
      {"clients", [&] { click(kClientBox); }, lstg({"*", "-B", "CLIENT"}, targets)},
      {"SCO only",
       [&] {
         click(kSelectedOs);
         ASSERT_TRUE(gui_.act("select " + std::to_string(kFilters) + " " + std::to_string(kOsList) + " " +
                              std::to_string(kScoRow)));
       },
       lstg({"*", "-Y", "SCO"}, targets)},
      {"clients of the server",
       [&] {
         // The kind comes before the server name, because the server field is disabled while every
         // kind is chosen, as after reset().
         click(kClientBox);
         type(kServerField, kServer);
       },
       lstg({"*", "-B", "CLIENT", "-J", kServer}, targets)},
      {"groups alone",
       [&] {
         // After reset() the target box is checked and the group box is not. Checking groups first
         // and then clearing targets keeps at least one of the two checked throughout.
         click(kGroupBox);
         click(kTargetBox);
       },
       {groups.begin(), groups.end()}},
      {"targets and groups", [&] { click(kGroupBox); },
       [&] {
         std::set<std::string> all = every;
         all.insert(groups.begin(), groups.end());
         return all;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_filter();
    reset();
    c.choose();
    step(std::string("filter-") + c.what);
    std::set<std::string> shown = accept_and_list();
    // Only the rows this test made count (the server may know others).
    std::set<std::string> mine;
    for (const std::string& n : shown)
      if (n.rfind("TGW", 0) == 0) mine.insert(n);
    EXPECT_EQ(mine, c.expect) << "shown " << names(mine) << "; expected " << names(c.expect);
    step(std::string("listed-") + c.what);
  }
}

// The 'LS' blocks the window sent, as the executor recorded them.
std::vector<gui_session::Sent> sent_lists(const fs::path& records) {
  // Each file in the records directory is read whole, split into its exchanges, and only those
  // with the code LS are kept. The result is empty while nothing has been recorded, so callers
  // poll and test for that before they use back().
  std::vector<gui_session::Sent> out;
  for (const auto& f : fs::directory_iterator(records)) {
    std::ifstream in(f.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const gui_session::Sent& s : gui_session::of_code(gui_session::exchanges(text), "LS")) out.push_back(s);
  }
  return out;
}

TEST_F(GuiTargetFilter, TheListIsAskedWithTheFilterTheDialogWrote) {
  const fs::path records = dir() / "records";
  fs::create_directories(records);
  // The executor has to be restarted with recording switched on before the GUI starts, or the
  // window's requests would go through one that keeps no record.
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", records.string()}), 0);
  add_target({"TGWFA", "-S", "TGWFA", "-Y", "SCO"});
  open();
  open_filter();
  type(kMaskField, "TGWF*");
  click(kGroupBox);
  click(5398);  // Manager, and with it focal point
  click(kSelectedOs);
  ASSERT_TRUE(gui_.act("select " + std::to_string(kFilters) + " " + std::to_string(kOsList) + " " +
                       std::to_string(kScoRow)));
  click(kUseKeys);  // "NONE" comes selected
  ASSERT_TRUE(gui_.act("select " + std::to_string(kFilters) + " 4484 2"));  // TAK2, bit 1
  step("chosen");
  accept_and_list();
  std::vector<gui_session::Sent> lists;
  // The window already asked for its list when it opened, with the filter it started with. The
  // wait therefore looks at the last block and goes on until its type is 0xF200, the one for
  // targets and groups, instead of taking the first block that turns up.
  kvxtest::gui_wait(
      [&] {
        lists = sent_lists(records);
        return !lists.empty() && bytes::load16le(lists.back().block.data() + RB_LS_TYPE) == 0xF200;
      },
      10);
  ASSERT_FALSE(lists.empty());
  const std::vector<uint8_t>& b = lists.back().block;
  // The filter lies at RB_LS_SELECT within the block. The size is asserted first, because
  // everything below reads at fixed offsets and would run past the end of a shorter block.
  ASSERT_GE(b.size(), RB_LS_SELECT + sizeof(rb_filter_tg));
  const uint8_t* f = b.data() + RB_LS_SELECT;
  EXPECT_EQ(bytes::load16le(b.data() + RB_LS_TYPE), 0xF200) << "targets and groups";
  EXPECT_EQ(bytes::field_get(reinterpret_cast<const char*>(f), 64), "TGWF*");
  EXPECT_EQ(bytes::load16le(f + 64), 0) << "every kind of target is sent as none";
  // One click sets two bits: 0x0C is 0x04 and 0x08 together, since choosing Manager brings focal
  // point with it.
  EXPECT_EQ(f[66], 0x0C) << "manager and focal point";
  EXPECT_EQ(f[67], 1) << "the systems chosen";
  // 1 << 12 is 0x1000, the single bit for SCO. The two bytes at 70 must be zero, so no further
  // system is set beside it.
  EXPECT_EQ(bytes::load16le(f + 68), 1u << 12) << "SCO";
  EXPECT_EQ(bytes::load16le(f + 70), 0);
  EXPECT_EQ(bytes::load16le(f + 136), 0) << "names that match";
  EXPECT_EQ(f[138], 3) << "keys and NONE";
  // Row 2 of the key list, TAK2, is bit 1, which gives the mask 0x2. "NONE" is not part of this
  // mask; it shows in the byte at 138 instead.
  EXPECT_EQ(bytes::load32le(f + 140), 0x2u) << "TAK2";
  // The window keeps what the dialog wrote: the group bit and every kind.
  open_filter();
  EXPECT_TRUE(checked(kGroupBox));
  EXPECT_TRUE(checked(kAllTypesBox));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 2"));
}

TEST_F(GuiTargetFilter, RefusedChoicesKeepTheDialogOpenWithTheirMessage) {
  add_target({"TGWRC", "-S", "TGWRC", "-B", "CLIENT"});
  open();
  struct Case {
    const char* what;
    std::function<void()> choose;
    const char* text;
    const char* icon;
  };
  // Each case starts from reset(), so its clicks make a single invalid state. The two server cases
  // differ in that TGWRC exists as a client while TGWNOSUCH does not exist at all, and each has
  // its own message. In the last case both boxes are checked after reset(), so one click on each
  // clears them.
  const std::vector<Case> cases{
      {"a star inside the mask", [&] { type(kMaskField, "TG*RC"); }, "Wildcards can be used only in the last position",
       "information"},
      {"an unknown server",
       [&] {
         click(kClientBox);
         type(kServerField, "TGWNOSUCH");
       },
       "Server doesn't exist", "error"},
      {"a target that is no server",
       [&] {
         click(kClientBox);
         type(kServerField, "TGWRC");
       },
       "Unable to access the Server.", "error"},
      {"no kind and no mode",
       [&] {
         click(kAllTypesBox);
         click(kAllModesBox);
       },
       "No filter is selected.", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_filter();
    reset();
    c.choose();
    // OK is clicked directly and not through accept_and_list(), which expects the dialog to close;
    // here it has to stay.
    ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 4001"));
    const Json dump = box_up();
    step(std::string("refused-") + c.what);
    ASSERT_EQ(dump["boxes"].size(), 1u);
    EXPECT_EQ(dump["boxes"][0]["title"].asString(), kTargetsTitle);
    EXPECT_NE(dump["boxes"][0]["text"].asString().find(c.text), std::string::npos)
        << dump["boxes"][0]["text"].asString();
    EXPECT_EQ(dump["boxes"][0]["icon"].asString(), c.icon);
    ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    // Pressing the box away must bring the user back to the dialog. It is then cancelled, so the
    // refused choices never become the window's filter and the next case opens from the last
    // accepted one.
    EXPECT_NE(kvxtest::shown_frame(gui_.dump(), kFilters), nullptr) << "the dialog closed";
    ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 2"));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilters) == nullptr; }, 10));
  }
}

TEST_F(GuiTargetFilter, TheWindowOpensAgainWithItsFilter) {
  add_target({"TGWRA", "-S", "TGWRA", "-B", "CLIENT"});
  add_target({"TGWRB", "-S", "TGWRB", "-B", "UI"});
  ASSERT_EQ(qlon({"ADDGP", "TGWRG", "-S", "TGWRG", "TGWRA"}).rc, 0) << log();
  open();
  open_filter();
  // Cancel changes nothing that the window lists.
  click(kGroupBox);
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 2"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilters) == nullptr; }, 10));
  // The group box was clicked and the dialog cancelled, so the group must still be missing. The
  // same click followed by OK brings it in below, which shows that Cancel made the difference.
  EXPECT_EQ(rows(gui_.dump()).count("TGWRG"), 0u);
  open_filter();
  type(kMaskField, "TGWR*");
  click(kGroupBox);
  const std::set<std::string> before = accept_and_list();
  EXPECT_EQ(before, (std::set<std::string>{"TGWRA", "TGWRB", "TGWRG"}));
  // Closed and started again: the same rows and the same choices.
  ASSERT_TRUE(gui_.act("menu 1000 6405"));
  // Closing the window asks for confirmation first. The answer goes out with request() and not
  // act(), because the process ends on "yes" and may not be there to answer a following sync.
  const Json quit = box_up();
  ASSERT_EQ(quit["boxes"].size(), 1u);
  ASSERT_EQ(gui_.request("press " + std::to_string(quit["boxes"][0]["id"].asInt()) + " yes"), "ok");
  int code = -1;
  ASSERT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end";
  // The ended process is put away before open() starts a second one with the same gui_ object.
  // Nothing is chosen in the second run, so the filter seen there can only have been stored by the
  // first.
  gui_.end();
  open();
  std::set<std::string> after;
  // The set is refilled on each poll, as the rows may not be complete when the window first shows.
  // The comparison after the wait reports the last reading if the two never match.
  kvxtest::gui_wait(
      [&] {
        after.clear();
        for (const auto& [name, cells] : rows(gui_.dump())) after.insert(name);
        return after == before;
      },
      10);
  EXPECT_EQ(after, before);
  open_filter();
  const Json dump = step("reopened-filter");
  const Json& d = dialog(dump);
  EXPECT_EQ(d["controls"].withId(kMaskField)["text"].asString(), "TGWR*");
  EXPECT_TRUE(d["controls"].withId(kGroupBox)["checked"].asBool());
  EXPECT_TRUE(d["controls"].withId(kAllTypesBox)["checked"].asBool());
  // Every kind is chosen, and under that choice the server field is disabled.
  EXPECT_FALSE(d["controls"].withId(kServerField)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFilters) + " 2"));
}

TEST_F(GuiTargetFilter, EnterInAFieldOrChoiceAcceptsButNotInTheSystemPair) {
  add_target({"TGWEA", "-S", "TGWEA"});
  add_target({"TGWEB", "-S", "TGWEB"});
  open();
  open_filter();
  const std::string at = std::to_string(kFilters) + " ";
  // The system pair keeps the dialog open; the mask field accepts as OK does.
  ASSERT_TRUE(gui_.act("key " + at + std::to_string(kAllOs) + " Return"));
  EXPECT_NE(kvxtest::shown_frame(gui_.dump(), kFilters), nullptr) << "Enter on the system pair accepted";
  type(kMaskField, "TGWEA");
  ASSERT_TRUE(gui_.act("key " + at + std::to_string(kMaskField) + " Return"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilters) == nullptr; }, 10))
      << "Enter in the mask field did not accept";
  std::set<std::string> shown;
  // A closed dialog alone could also mean that Enter cancelled. Waiting until the rows are exactly
  // TGWEA shows that the mask typed before was applied; TGWEB exists so that an unfiltered list
  // would look different.
  kvxtest::gui_wait(
      [&] {
        shown.clear();
        for (const auto& [name, cells] : rows(gui_.dump())) shown.insert(name);
        return shown == std::set<std::string>{"TGWEA"};
      },
      10);
  EXPECT_EQ(shown, std::set<std::string>{"TGWEA"});
  // And from a type box.
  open_filter();
  type(kMaskField, "TGWE*");
  ASSERT_TRUE(gui_.act("key " + at + std::to_string(kGroupBox) + " Return"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilters) == nullptr; }, 10))
      << "Enter in the group box did not accept";
}

// "Define..." opens the rule editor over the filter's rule: its OK writes
// the rule the server then selects by, its Cancel leaves the rule alone.
TEST_F(GuiTargetFilter, DefineOpensTheRuleEditorAndTheServerListsWhatItsRuleSelects) {
  constexpr int kUseRules = 4502, kDefine = 4473, kEditor = 310, kName = 4489, kValue = 4491, kAdd = 4104,
                kRules = 4479, kOk = 4001, kCancel = 2;
  for (const char* t : {"TGWDA", "TGWDB", "TGWDC"}) add_target({t, "-S", t});
  // Two of the three targets get the installation parameter DEPT=sales. TGWDC matches the name
  // mask but not the rule, so it would appear in the list if the rule were lost or empty.
  for (const char* t : {"TGWDA", "TGWDB"}) ASSERT_EQ(qlon({"ADDPM", t, "-I", "DEPT=sales"}).rc, 0) << log();
  open();
  // Selects the whole field before typing, so the text replaces what is there. The editor's fields
  // take this in place of the run of Backspaces that type() uses for the filter dialog.
  const auto editor_field = [&](int id, const std::string& text) {
    const std::string at = std::to_string(kEditor) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + at + " ctrl+a"));
    ASSERT_TRUE(gui_.act("text " + at + " " + text));
  };
  const auto open_editor = [&] {
    click(kDefine);
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kEditor).isNull()) << kvxtest::shown_frames(gui_);
  };
  const auto editor_ends = [&](int button) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(kEditor) + " " + std::to_string(button)));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kEditor) == nullptr; }, 10));
  };
  open_filter();
  type(kMaskField, "TGWD*");
  if (!checked(kUseRules)) click(kUseRules);
  open_editor();
  editor_field(kName, "DEPT");
  editor_field(kValue, "sales");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kEditor) + " " + std::to_string(kAdd)));
  step("rule-editor");
  // Its Help shows the editor's own panel (its title's, 3784); the viewer
  // closed again.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kEditor) + " 4008"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 3784; }, 30))
      << "the editor's panel, shown " << gui_.dump()["help"].asInt();
  // The dump is kept in a variable because the loop closes windows while it walks the list, and
  // because a temporary would be gone before the loop body ran. Whatever is visible apart from the
  // three known windows is closed, so the id of the help viewer need not be known.
  const Json helped = gui_.dump();
  for (const Json& w : helped["windows"].items()) {
    const int id = w["id"].asInt();
    if (w["visible"].asBool() && id != kEditor && id != kFilters && id != kvxtest::kTopFrame) {
      EXPECT_TRUE(gui_.act("close " + std::to_string(id)));
    }
  }
  editor_ends(kOk);
  EXPECT_EQ(accept_and_list(), (std::set<std::string>{"TGWDA", "TGWDB"}));

  // Opened again the editor shows the rule; the rules removed and the
  // editor cancelled, the rule stays (an empty one would list TGWDC too).
  open_filter();
  open_editor();
  const Json dump = step("rule-editor-again");
  const Json* editor = kvxtest::shown_frame(dump, kEditor);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ((*editor)["controls"].withId(kRules)["lines"].strings(),
            (std::vector<std::string>{"Target Installation Parameter:DEPT = sales "}));
  // Remove all asks for confirmation before it empties the list. The editor is then cancelled and
  // the filter accepted with OK, so the filter as a whole is sent again and only the editor's
  // change is dropped.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kEditor) + " 4501"));  // Remove all
  const Json asked = box_up();
  ASSERT_EQ(asked["boxes"].size(), 1u);
  ASSERT_EQ(gui_.request("press " + std::to_string(asked["boxes"][0]["id"].asInt()) + " yes"), "ok");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 10));
  editor_ends(kCancel);
  EXPECT_EQ(accept_and_list(), (std::set<std::string>{"TGWDA", "TGWDB"}));
}

// The activate block as the activation dialog fills it, completed and sent
// by the request wrapper for three targets and then one, as the executor
// recorded them; and the server's own check of the rights such blocks need.
class GuiActivateBlocks : public gui_session::GuiAppSession {
 protected:
  GuiActivateBlocks() : GuiAppSession({kServer, "TGWNET", "TGWALL", kAdmin, kAdminPwd, "TGWNONE", kLow, kLowPwd}) {}
};

TEST_F(GuiActivateBlocks, TheBlockCarriesItsTargetsTheFixedValuesAndTheDefaults) {
  for (const char* t : {"TGWA1", "TGWA2", "TGWA3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  // Two runs with different counts show which parts of the block grow with the targets and which
  // stay in place. The date and time are fixed, so the checks below can compare with constants.
  const std::vector<std::vector<const char*>> runs{{"TGWA1", "TGWA2", "TGWA3"}, {"TGWA2"}};
  const mrx_date today{2026, 12, 29};
  const mrx_time now{10, 30, 0, 0};
  freq_req once{};
  once.kind = 1;
  for (const auto& names : runs) {
    const std::vector<uint8_t> filled = activate_block(names, today, now, once);
    auto block = std::make_unique<rb_sched_request>();
    std::memcpy(block->block, filled.data(), filled.size());
    results_entry result{};
    int warned = 0;
    // The wrapper is called once for each name, with its index and a flag that is 1 on the last
    // one. The four calls of both runs leave just two 'SR' blocks in the record: the names are
    // gathered in `block` and sent with the last. The same `block` must therefore be passed for
    // all names of a run.
    for (size_t i = 0; i < names.size(); ++i)
      rbapi_activate_target(const_cast<char*>(names[i]), 0, block.get(), static_cast<unsigned>(i),
                            i + 1 == names.size() ? 1 : 0, nullptr, 0x10, 0, &result, &warned, 0, nullptr, 0);
  }
  const std::vector<gui_session::Sent> sr = gui_session::of_code(gui_session::exchanges(record()), "SR");
  ASSERT_EQ(sr.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t>& b = sr[k].block;
    const size_t n = runs[k].size();
    // One target gives 5322 bytes and each further one adds 64, so three give 5322 + 128 = 5450.
    // The same length must stand in the block itself, at offset 2.
    ASSERT_EQ(b.size(), 5322 + 64 * (n - 1));
    const auto u16 = [&](size_t at) { return bytes::load16le(b.data() + at); };
    const auto u32 = [&](size_t at) { return bytes::load32le(b.data() + at); };
    EXPECT_EQ(u16(2), b.size());
    EXPECT_EQ(u16(446), 4) << "activate";
    EXPECT_EQ(u16(436), 1);
    EXPECT_EQ(u16(442), 1);
    EXPECT_EQ(u32(660), 0xFFFFFFFFu);
    EXPECT_EQ(u32(672), 0xFFFFFFFFu);
    for (size_t at : {1542u, 1630u, 1708u}) EXPECT_EQ(u16(at), 4) << at;
    EXPECT_EQ(u16(1952), 0x10) << "quiesced";
    EXPECT_EQ(u16(1954), 0xFF);
    EXPECT_EQ(u16(4990), 0) << "no options";
    EXPECT_EQ(u16(192), 2026) << "submitted today";
    EXPECT_EQ(u16(200), 2026) << "scheduled now";
    EXPECT_EQ(b[204], 10);
    EXPECT_EQ(b[205], 30);
    EXPECT_EQ(u16(216), 0xFFFF) << "the window never ends";
    EXPECT_EQ(u16(224), 1) << "origin times";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 228)), "GUI");
    EXPECT_EQ(u16(246), 0) << "once";
    EXPECT_EQ(u16(418), 1) << "stop_overlap: not stopped on overlap";
    EXPECT_EQ(u32(408), 1u) << "not held";
    EXPECT_EQ(u16(412), 0) << "priority";
    EXPECT_EQ(u16(260), 0xFFFF) << "never expires";
    EXPECT_EQ(b[264], 0xFF);
    EXPECT_EQ(u16(5248), 10);
    // The section length is 4 bytes plus 64 for each name: 68 for one target, 196 for three. The
    // number of names follows it at 5252.
    EXPECT_EQ(u16(5250), 4 + 64 * n);
    EXPECT_EQ(u16(5252), n);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5256 + 64 * i)), runs[k][i]);
    // The end mark comes directly after the last name and closes the block: with three names it is
    // at 5256 + 192 = 5448, and its two bytes end at 5450, the size checked above.
    EXPECT_EQ(u16(5256 + 64 * n), 0xFFFF);
  }
}

// The schedule dialog's answers in the activation block: the start chosen
// is the schedule time; priority and hold are carried; destination times
// run a window entered by dates alone from 00:00:00 to 23:59:59; a
// recurring request drops the window dates the user entered and says so;
// destination times (origin 0) leave the window dates as given.
TEST_F(GuiActivateBlocks, TheScheduleDialogsAnswersMakeTheBlocksTimesPriorityAndHold) {
  const mrx_date today{2026, 12, 29};
  const mrx_time now{10, 30, 0, 0};
  const sched_time start{2027, 1, 4, 8, 15, 0, 0}, from{2027, 1, 5, 9, 0, 0, 0}, to{2027, 1, 9, 17, 0, 0, 0};
  // Builds an answer in which all three times are set and none is marked special, then lets the
  // case change what it is about. The cases differ only in what their lambda sets.
  const auto with = [&](const std::function<void(ActivateSchedule&)>& set) {
    ActivateSchedule s;
    s.times.exec = start;
    s.times.not_before = from;
    s.times.not_after = to;
    s.times.exec_special = s.times.not_before_special = s.times.not_after_special = false;
    set(s);
    return s;
  };
  struct Case {
    const char* what;
    ActivateSchedule schedule;
    uint16_t kind;  // the recurrence: 1 once, 2 days of week
    sched_time schedule_time, window_start, window_end;
    uint16_t origin, priority;
    // The block holds one more than the dialog's value: hold = 1 is stored as 2, and a case that
    // leaves hold alone gives 1, not held.
    uint32_t held;
    bool notice;
  };
  const Case cases[] = {
      {"the times chosen, priority and hold", with([](ActivateSchedule& s) {
         s.priority = 1;
         s.hold = 1;
         s.times.date_time_checked = 0x3F;
       }),
       1, start, from, to, 1, 1, 2, false},
      {"destination times over dates alone", with([](ActivateSchedule& s) {
         s.times.origin_time = 0;
         s.times.destination_box = 1;
         // 0x04 and 0x10 are the dates of the window's start and end; 0x08 and 0x20, their times,
         // are left out. The 09:00 and 17:00 prepared above must therefore give way to the first
         // and last second of those days.
         s.times.date_time_checked = 0x01 | 0x02 | 0x04 | 0x10;
       }),
       1, start, {2027, 1, 5, 0, 0, 0, 0}, {2027, 1, 9, 23, 59, 59, 0}, 0, 0, 1, false},
      {"a recurring request drops the dates entered", with([](ActivateSchedule& s) {
         // The times stay at 09:00 and 17:00, but the dates are replaced by open ends: zeros for
         // the start, all bits set for the end. The notice flag is how the caller learns that
         // dates the user entered were dropped.
         s.times.recurring = true;
         s.times.date_time_checked = 0x04 | 0x08 | 0x10 | 0x20;
       }),
       2, start, {0, 0, 0, 9, 0, 0, 0}, {0xFFFF, 0xFF, 0xFF, 17, 0, 0, 0}, 1, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freq_req f{};
    f.kind = c.kind;
    bool notice = false;
    const std::vector<uint8_t> b = activate_block({"TGWA1"}, today, now, f, c.schedule, &notice);
    ASSERT_FALSE(b.empty());
    // Copies the bytes into a structure of its own, since a position inside a byte vector need not
    // be aligned for one. The comparison covers year to second and leaves out the structure's last
    // member.
    const auto time_at = [&](size_t at) {
      sched_time t{};
      std::memcpy(&t, b.data() + at, sizeof t);
      return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    const auto tuple_of = [](const sched_time& t) { return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second); };
    EXPECT_EQ(time_at(200), tuple_of(c.schedule_time)) << "schedule time";
    EXPECT_EQ(time_at(208), tuple_of(c.window_start)) << "window start";
    EXPECT_EQ(time_at(216), tuple_of(c.window_end)) << "window end";
    EXPECT_EQ(bytes::load16le(b.data() + 224), c.origin);
    EXPECT_EQ(bytes::load16le(b.data() + 412), c.priority);
    EXPECT_EQ(bytes::load32le(b.data() + 408), c.held);
    EXPECT_EQ(notice, c.notice);
  }
}

TEST_F(GuiActivateBlocks, TwoThousandTargetsGoAsBlocksThatFitEachWithItsOwnResultRow) {
  // The names need not exist: each block is what the dialog sends, and each
  // answer, success or refusal, comes back in its own row.
  std::vector<std::string> names(2000);
  std::vector<const char*> chosen;
  // The vector already has its 2000 elements and never grows here, so the c_str() pointers
  // collected in `chosen` stay valid. Filling `names` with push_back could move the strings and
  // leave earlier pointers dangling.
  for (size_t i = 0; i < names.size(); ++i) {
    names[i] = "TGWM" + std::to_string(i);
    chosen.push_back(names[i].c_str());
  }
  freq_req once{};
  once.kind = 1;
  int warned = 0;
  const std::vector<results_entry> results =
      activate_in_blocks(chosen, mrx_date{2026, 12, 29}, mrx_time{10, 30, 0, 0}, once, {}, 0x10, 0, &warned, nullptr);
  const std::vector<gui_session::Sent> sr = gui_session::of_code(gui_session::exchanges(record()), "SR");
  // A block of 429 names has 5322 + 64 * 428 = 32714 bytes; one more name would make 32778, above
  // the limit of 32767 checked below. Four full blocks take 1716 of the 2000 names, which leaves
  // 284 for the fifth.
  ASSERT_EQ(sr.size(), 5u) << "429 names a block: 4 full blocks and 284 names";
  ASSERT_EQ(results.size(), sr.size());
  size_t named = 0;
  for (size_t k = 0; k < sr.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t>& b = sr[k].block;
    const size_t n = bytes::load16le(b.data() + 5252);
    EXPECT_EQ(n, k < 4 ? 429u : 284u);
    EXPECT_LE(b.size(), 32767u);
    EXPECT_EQ(bytes::load16le(b.data() + 2), b.size());
    // `named` is the number of names in the earlier blocks, so each block must start where the
    // last one stopped: the second begins with TGWM429. Together with the total after the loop
    // this catches a name skipped or sent twice where blocks meet.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5256)), names[named]);
    EXPECT_EQ(bytes::load16le(b.data() + 5256 + 64 * n), 0xFFFF);
    named += n;
    EXPECT_NE(results[k].text[0], '\0') << "row " << k << " holds its request's answer";
  }
  EXPECT_EQ(named, names.size());
}

TEST_F(GuiTargets, TheServerRefusesTheWindowsHoldAndTraceFromTheLowRightsUser) {
  add_target({"TGWL1", "-S", "TGWL1"});
  // The blocks go to the server over a session of their own, without the window, whose disabled
  // menu items would otherwise stand in the way. The refusal tested is thus the server's.
  kvxtest::ServerSession session(ctx_, 0x00F20001);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, kLow, kLowPwd);
  ASSERT_NE(handle, 0u);
  // 'HL' (96 bytes: name at 28, action at 92) and 'TR' (100 bytes: name at
  // 28, agent bits at 92, action at 94), as the window's wrappers build them.
  Bytes hl = rb_blocks::block(RB_API_HOLD_CTL, 96, handle, 0);
  rb_blocks::put_text(hl, 28, 64, "TGWL1");
  bytes::store16le(hl.data() + 92, 1);
  EXPECT_NE(session.send(hl), 0) << "hold";
  Bytes tr = rb_blocks::block(RB_API_TRACE_CTL, 100, handle, 0);
  rb_blocks::put_text(tr, 28, 64, "TGWL1");
  bytes::store16le(tr.data() + 92, 3);
  EXPECT_NE(session.send(tr), 0) << "trace";
  // A refusing return code is not enough: the target must also be neither held nor traced
  // afterwards, as the administrator's command line sees it.
  EXPECT_EQ(qlon({"STATTG", "TGWL1"}).out.find("HELD"), std::string::npos);
  EXPECT_NE(trace_of("TGWL1").find("OFF"), std::string::npos) << trace_of("TGWL1");
}

// The 'SR' of the activation dialog for one target, completed as the
// request wrapper completes it, as request type `type`.
Bytes request_block(uint32_t handle, const char* target, uint16_t type) {
  // The fields that the wrapper would complete are set here by hand, at the offsets that the test
  // of the fixed values checks. If the layout changes, both places have to follow. Only the
  // handle, the target and the type differ from call to call.
  freq_req once{};
  once.kind = 1;
  const std::vector<uint8_t> filled = activate_block({target}, mrx_date{2026, 12, 29}, mrx_time{10, 30, 0, 0}, once);
  Bytes b(filled.begin(), filled.end());
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  rb_blocks::put_text(b, 5256, 64, target);
  // Types 4 and 14 are the activation and the inventory in the test below. The rest of the block
  // is the same for both, so the two requests differ only in this number.
  bytes::store16le(b.data() + 446, type);
  bytes::store16le(b.data() + 436, 1);
  bytes::store16le(b.data() + 442, 1);
  bytes::store16le(b.data() + 1952, 0x10);
  bytes::store16le(b.data() + 1954, 0xFF);
  bytes::store32le(b.data() + 660, 0xFFFFFFFFu);
  bytes::store32le(b.data() + 672, 0xFFFFFFFFu);
  return b;
}

TEST_F(GuiActivateBlocks, TheServerRefusesActivationAndInventoryToAUserWithoutTheirRights) {
  // A user who may install, but neither activate nor inventory.
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "TGWMID", {0, 0, 1, 0, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "TGWMIDU", "mid-pw-1", "TGWMID", 3, true, {}), 0);
  kvxtest::ServerSession session(ctx_, 0x00F20002);
  ASSERT_TRUE(session.ready());
  struct Case {
    const char* user;
    const char* password;
    uint16_t type;
    bool refused;
  };
  // The administrator's case at the end is the counterpart: it sends the same type 4 block and
  // must not be refused for lack of rights. That shows the refusals above come from the user and
  // not from a malformed block.
  const Case cases[] = {
      {kLow, kLowPwd, 4, true},          {kLow, kLowPwd, 14, true},     {"TGWMIDU", "mid-pw-1", 4, true},
      {"TGWMIDU", "mid-pw-1", 14, true}, {kAdmin, kAdminPwd, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " type " + std::to_string(c.type));
    const uint32_t handle = session.logon(kServer, c.user, c.password);
    ASSERT_NE(handle, 0u);
    Bytes sr = request_block(handle, kServer, c.type);
    const uint16_t rc = session.send(sr);
    if (c.refused)
      EXPECT_EQ(rc, RB_RC_NOT_AUTH) << std::hex << rc;
    else
      EXPECT_TRUE(rc == 0 || rc == 0x4500 || rc == 0x4005) << std::hex << rc;
  }
  // The listing, taken after all cases, must name neither of the two users, so a request that was
  // refused and yet stored would be found here.
  const std::string lsrq = qlon({"LSRQ", "-A"}).out;
  EXPECT_EQ(lsrq.find("TGWMIDU"), std::string::npos) << lsrq;
  EXPECT_EQ(lsrq.find(kLow), std::string::npos) << lsrq;
}

}  // namespace

// The inventory's Scheduling... opens the schedule options: a start a year
// on is the request's scheduled time.
// The inventory's Find...: the catalog's procedures are offered, and the
// one chosen goes into the procedure field, which takes no typing.
TEST_F(GuiTargets, AnInventorysFindPutsTheChosenProcedureIntoItsField) {
  constexpr const char* kProc = "GTG.END.PROC";
  start_server_and_agent();
  // One procedure and one entry of another class go into the catalog. The second is there to be
  // left out: the dialog must offer only the first.
  ASSERT_EQ(catalog_fill::put_entry(ctx_, kProc, "procedure", CLASS_PROCEDURE), 0);
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "GTG.APP.REF.1", "change file", 0x10300000), 0);
  open();
  select({kServer});
  ASSERT_TRUE(gui_.act("menu 1000 6899"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kInventoryDialog).isNull()) << kvxtest::shown_frames(gui_);
  const std::string dialog = std::to_string(kInventoryDialog);
  ASSERT_TRUE(gui_.act("click " + dialog + " 4223"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1308).isNull()) << kvxtest::shown_frames(gui_);
  // Takes a new dump at each call, because the list may still be empty when the dialog appears;
  // the wait below repeats it until there are lines.
  const auto offered = [&] { return gui_.dump()["windows"].withId(1308)["controls"].withId(5585)["lines"].strings(); };
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !offered().empty(); }, 30));
  step("find");
  EXPECT_EQ(offered(), std::vector<std::string>{kProc}) << "procedures only";
  ASSERT_TRUE(gui_.act("click 1308 5585 0"));
  ASSERT_TRUE(gui_.act("click 1308 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1308) == nullptr; }, 30));
  // The field is copied out by value, since the dump that step() returns is a temporary and is
  // gone after this line.
  const Json field = step("procedure chosen")["windows"].withId(kInventoryDialog)["controls"].withId(5446);
  EXPECT_EQ(field["text"].asString(), kProc);
  EXPECT_FALSE(field["enabled"].asBool()) << "the field takes no typing";
  EXPECT_TRUE(gui_.act("click " + dialog + " 4382"));
}

TEST_F(GuiTargets, AnInventoryScheduledThroughItsScheduleOptionsGoesAtThatStart) {
  start_server_and_agent();
  open();
  select({kServer});
  ASSERT_TRUE(gui_.act("menu 1000 6899"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kInventoryDialog).isNull()) << kvxtest::shown_frames(gui_);
  // Only the server was chosen, so row 0 is its row. It has to be selected, because the dialog's
  // rows start unselected and its button stays disabled until one is.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " " + std::to_string(kInventoryList) + " 0"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " 4250"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1381, "Scheduling Information").isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_.act("click 1381 5365"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1035).isNull()) << kvxtest::shown_frames(gui_);
  // The helper returns the steps that move the date in dialog 1035 a year on, and date_a_year_on()
  // gives the matching text for the listing below. Leaving 1381 with OK hands the start to the
  // inventory dialog, whose own button then sends the request.
  for (const std::string& act : kvxtest::a_year_on(1035)) ASSERT_TRUE(gui_.act(act)) << act;
  step("inventory scheduled");
  ASSERT_TRUE(gui_.act("click 1381 4001"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kInventoryDialog) + " " + std::to_string(kInventoryButton)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResultsList).isNull()) << kvxtest::shown_frames(gui_);
  expect_one_result(step("inventory submitted"));
  // Request 1 is the one just submitted, as nothing was scheduled on this test's server before it.
  // The long listing is used because it carries the scheduled date and time.
  const std::string listed = qlon({"LSRQ", "1", "-A", "-L"}).out;
  EXPECT_TRUE(road::has(listed, "Scheduled date and time  . . . . : " + kvxtest::date_a_year_on())) << listed;
}
