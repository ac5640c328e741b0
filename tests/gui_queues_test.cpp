// The transmission queues windows of qlongui against a real server, driven
// through the UI test port with a PNG and a dump of each step and checked
// with the command line's STAT and LSQ: a local queue of waiting installs
// held, released, opened and two of its distributions deleted; the remote
// queues of the real router and the scheduler's server-to-server
// connection (listed, held, released, prioritised, detailed, purged); and
// the 'MQ' blocks of a user without the queue rights, which the server
// refuses itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_rights.h"
#include "mora/rh/tests/rh_tcq_env.h"
#include "tests/road.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/gui_road.h"
#include "tests/support/road_server.h"
#include "tests/support/router_fixture.h"
#include "tests/support/schedule_queue.h"
#include "tests/support/server_session.h"
#include "tests/support/sl_entry.h"
#include "tests/support/test_clock.h"
#include "ui/common/gi_cfg.h"
#include "ui/queues_log/mrxgisys.h"
#include "tests/support/gui_session.h"
#include "platform/test_install.h"

using kvxtest::GuiProcess;
using kvxtest::Json;
using road::Ran;

namespace {

constexpr const char* kServer = "QWSRV";
// One change file per install: a second install of a file being
// installed is refused.
const std::vector<std::string> kFiles{"QWS.EDITOR.REF.1", "QWS.VIEWER.REF.1", "QWS.PAINTER.REF.1"};
constexpr const char* kLocalTitle = "Local Queues";
constexpr uint16_t kLocalRecord = 7502, kRemoteRecord = 7503;  // the windows' settings records
constexpr int kList = 4000, kOpenDialog = 901, kDistributions = 4071, kConfirmDialog = 1201, kConfirmList = 4000;
constexpr int kHold = 6223, kRelease = 6224, kOpen = 6201, kPurge = 6225, kSelectAll = 6301, kDeselectAll = 6302,
              kRefreshOff = 6308, kRefreshNow = 6309;
constexpr int kDelete = 4047, kPriorityButton = 5145, kOk = 4001, kRequestsField = 4447, kReportsField = 4448,
              kStatusField = 5163, kHelpWindow = 32767;

constexpr const char* kLow = "QWSLOW";
constexpr const char* kLowPwd = "low-pw-1";
const road_server::Names kNames{kServer, "QWSNET", "QWSALL", "QWSADM", "qws-pw-1", "QWSNONE", kLow, kLowPwd};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GuiQueues : public road_server::GuiRoadServer {
 protected:
  GuiQueues() : GuiRoadServer(kNames) {}

  // `n` installs waiting on the server's own target: the request handler
  // and the scheduler run, the own agent does not take them.
  void queue_installs(int n) {
    for (int i = 0; i < n; ++i) {
      build(kFiles[i], "file" + std::to_string(i) + ".cf");
      if (HasFatalFailure()) return;
    }
    start_request_handler();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    for (int i = 0; i < n; ++i) {
      const Ran inst = qlon({"INST", kFiles[i], "-W", kServer});
      ASSERT_TRUE(inst.taken()) << inst.out << log();
    }
    ASSERT_TRUE(road::wait_until([&] { return distributions(qlon({"LSQ", kServer}).out) == n; }, 60))
        << qlon({"LSQ", kServer}).out << log();
  }
  static int distributions(const std::string& lsq) {
    int n = 0;
    for (size_t at = lsq.find("Distribution:"); at != std::string::npos; at = lsq.find("Distribution:", at + 1)) ++n;
    return n;
  }
  void open(const char* code, const char* title) {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {code}, "", "", title, error)) << error << log();
  }
  const Json& frame(const Json& dump, int id, const std::string& title = {}) {
    const Json* w = kvxtest::shown_frame(dump, id, title);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  std::vector<std::vector<std::string>> rows(const Json& window, int list) {
    std::vector<std::vector<std::string>> out;
    for (const Json& r : window["controls"].withId(list)["rows"].items()) {
      std::vector<std::string> cells;
      for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
      out.push_back(cells);
    }
    return out;
  }
  std::vector<std::vector<std::string>> queue_rows() {
    return rows(frame(gui_.dump(), kvxtest::kTopFrame, kLocalTitle), kList);
  }
  bool any_selected(const char* title = kLocalTitle) {
    const Json dump = gui_.dump();
    for (const Json& r : frame(dump, kvxtest::kTopFrame, title)["controls"].withId(kList)["rows"].items())
      if (r["selected"].asBool()) return true;
    return false;
  }
  // The one box up, answered with `button` after its text was read.
  std::string answer_box(const std::string& button) {
    Json dump;
    if (!kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30)) return "no box";
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + button));
    return text;
  }
  std::string stat() { return qlon({"STAT", kServer}).out; }
  // The tests' executor again with `controls`, recording into a fresh
  // records_, and the local queues window up.
  void open_recorded(std::vector<std::string> controls, const char* code = "LQU", const char* title = kLocalTitle) {
    exec_.stop();
    records_ = dir() / ("records" + std::to_string(++runs_));
    std::filesystem::create_directories(records_);
    controls.insert(controls.end(), {"--record", records_.string()});
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
    open(code, title);
  }
  // The user's window-settings file (ui/common/gi_cfg.h) with one queues
  // window's record (7502 or 7503) of the filter `name` and `types`: the
  // index with the record at its end, then the record and its spare bytes.
  void write_settings(uint16_t id, const char* name, uint16_t types) {
    queues_wnd_cfg record{};
    record.common = {600, 300, 20, 20};
    std::snprintf(record.filter.qname, sizeof record.filter.qname, "%s", name);
    record.filter.qtypes = types;
    std::string file(GI_CFG_INDEX_LEN, '\0');
    const GI_CFG_ENTRY entries[2] = {{id, 0, GI_CFG_INDEX_LEN},
                                     {GI_CFG_FREE, 0, GI_CFG_INDEX_LEN + sizeof record + GI_CFG_SPARE_LEN}};
    std::memcpy(file.data(), entries, sizeof entries);
    file.append(reinterpret_cast<const char*>(&record), sizeof record);
    file.append(GI_CFG_SPARE_LEN, '\0');
    std::filesystem::create_directories(data() / "uicfg");
    msg_test::write_file(data() / "uicfg" / (std::string(kNames.user) + ".gui"), file);
  }
  // A second local target, whose queue is listed beside the server's own.
  void add_second_target() {
    const Ran add = qlon({"ADDTG", "QWSL1", "-S", "QWSL1"});
    ASSERT_EQ(add.rc, 0) << add.out << log();
  }
  // Open... on the first queue.
  void open_first_queue() {
    ASSERT_TRUE(gui_.act("click 1000 4000 0"));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  }

  std::filesystem::path records_;
  int runs_ = 0;

};

TEST_F(GuiQueues, ALocalQueueOfWaitingInstallsIsHeldReleasedOpenedAndTwoOfItsDistributionsDeleted) {
  queue_installs(3);
  if (HasFatalFailure()) return;
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "local-queues");
  auto r = queue_rows();
  ASSERT_EQ(r.size(), 1u) << stat();
  EXPECT_EQ(r[0][0], kServer);
  EXPECT_EQ(r[0][3], "    3");
  EXPECT_EQ(r[0][4], "Active");
  EXPECT_EQ(r[0][5], "Released");

  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
  gui_.step(artifacts_, "held");
  EXPECT_EQ(queue_rows()[0][4], "Held");
  EXPECT_TRUE(has(stat(), "HELD")) << stat();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRelease)));
  gui_.step(artifacts_, "released");
  EXPECT_EQ(queue_rows()[0][4], "Active");
  EXPECT_FALSE(has(stat(), "HELD")) << stat();

  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  Json dump = gui_.step(artifacts_, "open");
  const Json& open = frame(dump, kOpenDialog);
  ASSERT_EQ(rows(open, kDistributions).size(), 3u);
  std::vector<std::string> files;
  for (const auto& row : rows(open, kDistributions)) {
    EXPECT_EQ(row[0], "Install");
    EXPECT_EQ(row[2], kServer);
    files.push_back(row[1]);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{kFiles[0], kFiles[2], kFiles[1]}));
  EXPECT_EQ(open["controls"].withId(kRequestsField)["text"].asString(), "3");
  EXPECT_EQ(open["controls"].withId(kStatusField)["text"].asString(), "Active");
  EXPECT_FALSE(open["controls"].withId(kDelete)["enabled"].asBool()) << "no row is selected after a read";
  ASSERT_TRUE(gui_.act("click 901 4008"));  // Help: the dialog's own panel
  Json help;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !frame(help = gui_.dump(), kHelpWindow).isNull(); }, 30));
  gui_.step(artifacts_, "open-help");
  EXPECT_EQ(frame(help, kHelpWindow)["controls"].withId(1)["text"].asString(), "Open Local Queue");
  ASSERT_TRUE(gui_.act("close " + std::to_string(kHelpWindow)));

  ASSERT_TRUE(gui_.act("click 901 4071 0"));
  ASSERT_TRUE(gui_.act("click 901 4071 1 ctrl"));
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kDelete)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kConfirmDialog).isNull());
  dump = gui_.step(artifacts_, "confirm");
  const auto confirm = rows(frame(dump, kConfirmDialog), kConfirmList);
  ASSERT_EQ(confirm.size(), 2u);
  ASSERT_TRUE(gui_.act("click 1201 " + std::to_string(kOk)));
  EXPECT_EQ(answer_box("ok"), "Request(s) successfully deleted.");
  // The scheduler takes the deleted entries off in a step of its own.
  ASSERT_TRUE(road::wait_until([&] { return distributions(qlon({"LSQ", kServer}).out) == 1; }, 30))
      << qlon({"LSQ", kServer}).out;
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !queue_rows().empty() && queue_rows()[0][3] == "    1"; }, 30))
      << queue_rows().size();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  dump = gui_.step(artifacts_, "one-left");
  EXPECT_EQ(rows(frame(dump, kOpenDialog), kDistributions).size(), 1u);
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
}

// The items a selection enables, seen as the menu shows them once opened:
// a held and an active queue, a held one alone, a queue without
// distributions (which a double click still opens).
TEST_F(GuiQueues, TheSelectedMenuFollowsTheHeldStateAndTheDistributionsOfTheSelection) {
  add_second_target();
  if (HasFatalFailure()) return;
  queue_installs(1);
  if (HasFatalFailure()) return;
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queue_rows().size() == 2; }, 10)) << queue_rows().size();
  auto row_of = [&](const std::string& name) {
    const auto r = queue_rows();
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i][0] == name) return static_cast<int>(i);
    return -1;
  };
  const int own = row_of(kServer), other = row_of("QWSL1");
  ASSERT_TRUE(own >= 0 && other >= 0);
  EXPECT_EQ(queue_rows()[static_cast<size_t>(other)][3], "    0");
  ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(other)));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
  ASSERT_TRUE(has(qlon({"STAT", "QWSL1"}).out, "HELD")) << qlon({"STAT", "QWSL1"}).out;
  struct Case {
    const char* what;
    std::vector<int> rows;
    bool hold, release, open_purge;
  };
  const Case cases[] = {
      {"a held and an active queue", {own, other}, true, true, false},
      {"a held queue alone, without distributions", {other}, false, true, false},
      {"an active queue of three", {own}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (any_selected()) {
      ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDeselectAll)));
    }
    ASSERT_FALSE(any_selected());
    for (int r : c.rows) ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(r) + " ctrl"));
    // Opening the menus sets the items; Refresh now keeps the selection.
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
    const Json menu = frame(gui_.dump(), kvxtest::kTopFrame, kLocalTitle)["menu"];
    gui_.step(artifacts_, std::string("menu-") + std::to_string(c.rows.size()) + "-" + std::to_string(c.rows[0]));
    EXPECT_EQ((*kvxtest::menu_item(menu, kHold))["enabled"].asBool(), c.hold);
    EXPECT_EQ((*kvxtest::menu_item(menu, kRelease))["enabled"].asBool(), c.release);
    EXPECT_EQ((*kvxtest::menu_item(menu, kOpen))["enabled"].asBool(), c.open_purge);
    EXPECT_EQ((*kvxtest::menu_item(menu, kPurge))["enabled"].asBool(), c.open_purge);
  }
  ASSERT_TRUE(gui_.act("dblclick 1000 4000 " + std::to_string(other)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull()) << "a double click opens a queue of none";
  EXPECT_EQ(rows(frame(gui_.dump(), kOpenDialog), kDistributions).size(), 0u);
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
}

// A read keeps the selection by queue: the rows selected before it stay
// selected where their queue is still listed, a queue that went is gone,
// and one that came is unselected.
TEST_F(GuiQueues, AReadKeepsTheSelectedQueuesDropsTheGoneAndLeavesTheNewUnselected) {
  add_second_target();
  if (HasFatalFailure()) return;
  queue_installs(0);
  if (HasFatalFailure()) return;
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queue_rows().size() == 2; }, 10)) << queue_rows().size();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kSelectAll)));
  const Ran add = qlon({"ADDTG", "QWSL2", "-S", "QWSL2"});
  ASSERT_EQ(add.rc, 0) << add.out;
  const Ran del = qlon({"DELTG", "QWSL1", "-F"});
  ASSERT_EQ(del.rc, 0) << del.out;
  // The scheduler takes both changes in its next pass.
  auto listed = [&] { return qlon({"STAT", "*", "-T", "LOCAL"}).out; };
  ASSERT_TRUE(road::wait_until([&] { return has(listed(), "QWSL2") && !has(listed(), "QWSL1"); }, 60)) << listed();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  const Json dump = gui_.step(artifacts_, "read-again");
  std::map<std::string, bool> selected;
  for (const Json& r : frame(dump, kvxtest::kTopFrame, kLocalTitle)["controls"].withId(kList)["rows"].items())
    selected[r["cells"][0].asString()] = r["selected"].asBool();
  EXPECT_EQ(selected, (std::map<std::string, bool>{{kServer, true}, {"QWSL2", false}})) << stat();
}

// A release of two held queues whose first the executor refuses: the
// second is released all the same and one box says that one or more
// failed (the last request's code, 0, chooses the window's own text).
TEST_F(GuiQueues, AReleaseOfTwoWhoseFirstFailsReleasesTheSecondAndSaysOneOrMoreFailed) {
  add_second_target();
  if (HasFatalFailure()) return;
  queue_installs(0);
  if (HasFatalFailure()) return;
  for (const char* t : {kServer, "QWSL1"}) ASSERT_EQ(qlon({"HLDQ", t}).rc, 0) << t;
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--refuse", "MQ#1:3060"}), 0);
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  ASSERT_EQ(queue_rows().size(), 2u);
  const std::string first = queue_rows()[0][0], second = queue_rows()[1][0];
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kSelectAll)));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRelease)));
  EXPECT_EQ(answer_box("ok"), "Failed to release one or more queues.");
  gui_.step(artifacts_, "release-failed");
  EXPECT_TRUE(has(qlon({"STAT", first}).out, "HELD")) << qlon({"STAT", first}).out;
  EXPECT_FALSE(has(qlon({"STAT", second}).out, "HELD")) << qlon({"STAT", second}).out;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queue_rows().size() == 2 && queue_rows()[1][4] == "Active"; }, 10));
  EXPECT_EQ(queue_rows()[0][4], "Held");
}

// The remote queues window over a filter that names no queue, as its
// settings record 7503 keeps it: 'LQ' finds none (0x3161), its text comes
// once as the first Show's information, and the items that need a queue
// are disabled.
TEST_F(GuiQueues, AFilterThatMatchesNoQueueGivesItsTextOnceAndLeavesTheItemsDisabled) {
  queue_installs(0);
  if (HasFatalFailure()) return;
  write_settings(kRemoteRecord, "NOSUCH", TCQ_SNADS | TCQ_CMD | TCQ_XFER);
  open("RQU", "Remote Queues");
  if (HasFatalFailure()) return;
  EXPECT_EQ(answer_box("ok"), "No queues match the specified filters");
  const Json dump = gui_.step(artifacts_, "no-queues");
  const Json& window = frame(dump, kvxtest::kTopFrame, "Remote Queues");
  EXPECT_EQ(rows(window, kList).size(), 0u);
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshOff)));  // opens the menus
  const Json after = frame(gui_.dump(), kvxtest::kTopFrame, "Remote Queues")["menu"];
  for (int id : {kSelectAll, kHold, kRelease, kOpen, kPurge}) {
    const Json* i = kvxtest::menu_item(after, id);
    ASSERT_NE(i, nullptr) << id;
    EXPECT_FALSE((*i)["enabled"].asBool()) << id;
  }
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "the text comes once";
}

// The columns each kind shows by its filter (the settings record's): the
// local window hides the queue type and the queue and asks for local
// queues whatever types its record holds; the remote one hides the target
// status, and the queue too when only STS file transfer queues are listed.
TEST_F(GuiQueues, TheColumnsFollowTheWindowsKindAndItsFilter) {
  queue_installs(0);
  if (HasFatalFailure()) return;
  struct Case {
    const char* code;
    const char* title;
    uint16_t record, types;
    std::vector<bool> shown;  // the six columns
  };
  const Case cases[] = {
      {"LQU", kLocalTitle, kLocalRecord, TCQ_SNADS | TCQ_CMD | TCQ_XFER, {true, false, false, true, true, true}},
      {"RQU", "Remote Queues", kRemoteRecord, TCQ_SNADS | TCQ_CMD | TCQ_XFER, {true, true, true, true, true, false}},
      {"RQU", "Remote Queues", kRemoteRecord, TCQ_XFER, {true, true, false, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " types " + std::to_string(c.types));
    gui_.end();
    write_settings(c.record, "*", c.types);
    open_recorded({}, c.code, c.title);
    if (HasFatalFailure()) return;
    const Json dump = gui_.step(artifacts_, std::string(c.code) + "-" + std::to_string(c.types));
    if (dump["boxes"].size() == 1) answer_box("ok");
    const Json& window = frame(dump, kvxtest::kTopFrame, c.title);
    std::vector<bool> shown;
    for (const Json& col : window["controls"].withId(kList)["columns"].items()) shown.push_back(col["shown"].asBool());
    EXPECT_EQ(shown, c.shown);
    const auto lq = gui_session::of_code(gui_session::exchanges(msg_test::read_file(
                                             *std::filesystem::directory_iterator(records_))), "LQ");
    ASSERT_FALSE(lq.empty());
    EXPECT_EQ(co::bytes::load16le(lq[0].block.data() + RB_LQ_TYPES),
              std::string(c.code) == "LQU" ? TCQ_LOCAL : c.types) << "the types the 'LQ' asks for";
  }
}

// The blocks of `code` the executor carried, from every area it recorded
// (the order within one area is the order sent).
std::vector<gui_session::Sent> recorded(const std::filesystem::path& records, const char* code) {
  std::vector<gui_session::Sent> all;
  for (const auto& f : std::filesystem::directory_iterator(records))
    for (gui_session::Sent& e : gui_session::of_code(gui_session::exchanges(msg_test::read_file(f.path())), code))
      all.push_back(std::move(e));
  return all;
}
size_t blocks_of(const std::filesystem::path& records, const char* code) { return recorded(records, code).size(); }
size_t dq_blocks(const std::filesystem::path& records) { return blocks_of(records, "DQ"); }

// Priority of one distribution: one 'MQ' of action 4 with the row's
// distribution id, its token and generation and the queue's identity, the
// server takes it, and the list is read again with no row selected.
TEST_F(GuiQueues, PriorityOfOneDistributionSendsItsIdAndTokenAndReadsTheListAgain) {
  queue_installs(2);
  if (HasFatalFailure()) return;
  open_recorded({});
  if (HasFatalFailure()) return;
  open_first_queue();
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  const auto before = gui_session::of_code(gui_session::exchanges(msg_test::read_file(
                                               *std::filesystem::directory_iterator(records_))), "DQ");
  ASSERT_GE(before.size(), 2u);
  const std::vector<uint8_t>& second = before[1].answer;  // the second row's entry
  ASSERT_TRUE(gui_.act("click 901 4071 1"));
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kPriorityButton)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return blocks_of(records_, "MQ") == 1 && dq_blocks(records_) > before.size(); },
                                30));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "the server took it";
  const auto mq = gui_session::of_code(gui_session::exchanges(msg_test::read_file(
                                           *std::filesystem::directory_iterator(records_))), "MQ");
  ASSERT_EQ(mq.size(), 1u);
  const uint8_t* b = mq[0].block.data();
  EXPECT_EQ(co::bytes::load16le(b + RB_MQ_ACTION), MQ_PRIORITY);
  EXPECT_EQ(co::bytes::load32le(b + RB_MQ_DIST), co::bytes::load32le(second.data() + RB_DQ_ENTRIES));
  EXPECT_EQ(std::vector<uint8_t>(b + RB_MQ_TOGEN, b + RB_MQ_TOGEN + 8),
            std::vector<uint8_t>(second.begin() + RB_DQ_ENTRIES + offsetof(DISTN_ENTRY, togen),
                                 second.begin() + RB_DQ_ENTRIES + offsetof(DISTN_ENTRY, togen) + 8));
  EXPECT_EQ(co::bytes::field_get(reinterpret_cast<const char*>(b + RB_MQ_ALIAS), TCQ_ALIAS_LEN), kServer);
  EXPECT_EQ(co::bytes::load16le(b + RB_MQ_TYPE), TCQ_LOCAL);
  EXPECT_EQ(mq[0].answer.size() > RB_OFF_RC ? co::bytes::load16le(mq[0].answer.data() + RB_OFF_RC) : 0xFFFF, 0);
  const Json dump = gui_.step(artifacts_, "prioritised");
  EXPECT_FALSE(frame(dump, kOpenDialog)["controls"].withId(kPriorityButton)["enabled"].asBool())
      << "no row is selected after the read";
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
}

// Two distributions deleted, the first refused as busy by the tests'
// executor (--refuse MQ#1:1008): both are sent, the box says the queue is
// busy, and the second is gone from the server.
TEST_F(GuiQueues, ADeletionWhoseFirstIsRefusedBusyStillSendsTheSecondAndSaysSo) {
  queue_installs(3);
  if (HasFatalFailure()) return;
  open_recorded({"--refuse", "MQ#1:1008"});
  if (HasFatalFailure()) return;
  open_first_queue();
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  const std::filesystem::path& records = records_;
  ASSERT_TRUE(gui_.act("click 901 4071 0"));
  ASSERT_TRUE(gui_.act("click 901 4071 1 ctrl"));
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kDelete)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kConfirmDialog).isNull());
  const size_t dq_before = dq_blocks(records);
  ASSERT_TRUE(gui_.act("click 1201 " + std::to_string(kOk)));
  EXPECT_EQ(answer_box("ok"), "One of the queues is busy.\nPlease try again later.");
  gui_.step(artifacts_, "busy");
  ASSERT_TRUE(road::wait_until([&] { return distributions(qlon({"LSQ", kServer}).out) == 2; }, 30))
      << qlon({"LSQ", kServer}).out;
  EXPECT_EQ(blocks_of(records, "MQ"), 1u) << "the refused one never reached the server";
  EXPECT_GT(dq_blocks(records), dq_before) << "the list is read again";
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
}

// Two distributions deleted, the first refused by the server as in progress
// (0x1007) or for a reason of its own: the second is still sent and goes,
// and the box names the first refusal (3509, else 3382's default text),
// not the later success; the refused one stays on the queue.
TEST_F(GuiQueues, ARefusedDeletionSaysWhyAndTheDistributionStays) {
  struct Case {
    const char* code;
    const char* text;
    int left;  // distributions on the queue afterwards
  };
  queue_installs(3);
  if (HasFatalFailure()) return;
  for (const Case& c : {Case{"1007", "The selected distribution is in progress and cannot be cancelled.", 2},
                        Case{"7777", "Failed to cancel the Distribution.", 1}}) {
    SCOPED_TRACE(c.code);
    gui_.end();
    open_recorded({"--refuse", std::string("MQ#1:") + c.code});
    if (HasFatalFailure()) return;
    open_first_queue();
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
    const auto rows = recorded(records_, "DQ");
    ASSERT_GE(rows.size(), 2u);
    const uint32_t second = co::bytes::load32le(rows[1].answer.data() + RB_DQ_ENTRIES);
    ASSERT_TRUE(gui_.act("click 901 4071 0"));
    ASSERT_TRUE(gui_.act("click 901 4071 1 ctrl"));
    ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kDelete)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kConfirmDialog).isNull());
    ASSERT_TRUE(gui_.act("click 1201 " + std::to_string(kOk)));
    EXPECT_EQ(answer_box("ok"), c.text);
    gui_.step(artifacts_, std::string("refused-") + c.code);
    // The refused block never reaches the server: the one recorded is the
    // second row's, sent after the refusal.
    const auto mq = recorded(records_, "MQ");
    ASSERT_EQ(mq.size(), 1u) << "the second deletion is tried after the refusal";
    EXPECT_EQ(co::bytes::load16le(mq[0].block.data() + RB_MQ_ACTION), MQ_DELETE);
    EXPECT_EQ(co::bytes::load32le(mq[0].block.data() + RB_MQ_DIST), second);
    ASSERT_TRUE(road::wait_until([&] { return distributions(qlon({"LSQ", kServer}).out) == c.left; }, 30))
        << qlon({"LSQ", kServer}).out;
    ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
  }
}

// The automatic refresh by the installation's clock (read at every call,
// so the test moves it): switched on, the list is read again 30 seconds
// after the last read and not before, and not at all while the
// distributions window holds a row of the list; it falls due once that
// window has closed.
TEST_F(GuiQueues, TheRefreshComesThirtySecondsAfterTheLastReadAndWaitsForADialogOnARow) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  int64_t now = 1805114096;
  auto set_clock = [&](int64_t at) { ASSERT_EQ(kvx_test::set_clock(dir(), at), 0); };
  set_clock(now);
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  open_recorded({});
  if (HasFatalFailure()) return;
  const std::filesystem::path& records = records_;
  ASSERT_EQ(queue_rows().size(), 1u);
  auto reads = [&] { return blocks_of(records, "LQ"); };
  size_t n = reads();
  ASSERT_TRUE(gui_.act("menu 1000 6307"));  // Refresh on: read at once
  ASSERT_TRUE(kvxtest::gui_wait([&] { return reads() == n + 1; }, 10));
  set_clock(now + 29);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == n + 1; }, 1500)) << "not within 30 seconds";
  set_clock(now + 30);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return reads() == n + 2; }, 10)) << reads() - n;
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == n + 2; }, 1000)) << "once";

  ASSERT_TRUE(gui_.act("dblclick 1000 4000 0"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  n = reads();
  set_clock(now + 90);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == n; }, 1500)) << "no read under the dialog";
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return reads() == n + 1; }, 10)) << "read once it closed";
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == n + 1; }, 1000));
  ASSERT_TRUE(gui_.act("menu 1000 6308"));  // Refresh off
  set_clock(now + 200);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == n + 1; }, 1500)) << "off: no more reads";
}

// Purge: the question; No still reads the list again, Yes purges the
// queue under its progress window until the server says it is done.
TEST_F(GuiQueues, PurgeAsksAndYesEmptiesTheQueueWhileNoOnlyReadsAgain) {
  queue_installs(2);
  if (HasFatalFailure()) return;
  open_recorded({});
  if (HasFatalFailure()) return;
  const std::filesystem::path& records = records_;
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  const size_t lq_before = blocks_of(records, "LQ");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kPurge)));
  EXPECT_EQ(answer_box("no"), "Are you sure you want to purge the selected queue?");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return blocks_of(records, "LQ") > lq_before; }, 30)) << "No reads again";
  EXPECT_EQ(blocks_of(records, "MQ"), 0u);
  EXPECT_EQ(distributions(qlon({"LSQ", kServer}).out), 2);
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kPurge)));
  EXPECT_EQ(answer_box("yes"), "Are you sure you want to purge the selected queue?");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !queue_rows().empty() && queue_rows()[0][3] == "    0"; }, 60))
      << (queue_rows().empty() ? "" : queue_rows()[0][3]);
  gui_.step(artifacts_, "purged");
  EXPECT_EQ(distributions(qlon({"LSQ", kServer}).out), 0) << qlon({"LSQ", kServer}).out;
  EXPECT_GE(blocks_of(records, "MQ"), 1u);
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "a purge that completes says nothing more";
}

// A listing of distributions whose session is lost on a next-request reads
// the queue again from its first distribution, once: a second loss ends
// the listing with its message, where it would start a pass after every
// loss without end.
TEST_F(GuiQueues, ALostSessionStartsTheListingOnceMoreAndASecondLossEndsIt) {
  queue_installs(3);
  if (HasFatalFailure()) return;
  struct Case {
    std::vector<std::string> drops;
    size_t rows;  // the distributions window's, or 0 when it does not open
    size_t blocks;  // 'DQ' blocks that reached the server
  };
  // The blocks that reached the server: a dropped one never does.
  const std::vector<Case> cases{{{"--drop", "DQ#2"}, 3, 4}, {{"--drop", "DQ#2", "--drop", "DQ#4"}, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drops.size() / 2);
    gui_.end();
    open_recorded(c.drops);
    if (HasFatalFailure()) return;
    const std::filesystem::path& records = records_;
    open_first_queue();
    if (c.rows != 0) {
      ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
      const Json dump = gui_.step(artifacts_, "read-again");
      EXPECT_EQ(rows(frame(dump, kOpenDialog), kDistributions).size(), c.rows);
      EXPECT_EQ(frame(dump, kOpenDialog)["controls"].withId(kRequestsField)["text"].asString(), "3");
      ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
    } else {
      Json dump;
      ASSERT_TRUE(kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30));
      gui_.step(artifacts_, "lost-twice");
      EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Open Local Queue");
      EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Failed to read in the Distributions.");
      ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
      EXPECT_TRUE(kvxtest::gui_holds([&] { return frame(gui_.dump(), kOpenDialog).isNull(); }, 1000))
          << "a failed first read keeps it closed";
    }
    EXPECT_EQ(dq_blocks(records), c.blocks);
  }
}

// A queue of 250 waiting installs, put on the scheduler's own queue before
// it starts: Open says that only the first 200 are shown, lists 200 rows
// in the queue's order and counts 200 requests.
TEST_F(GuiQueues, AQueueOf250DistributionsOpensWithTheFirst200AndSaysSo) {
  std::vector<std::vector<uint8_t>> waiting;
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= 250; ++i) {
    names.push_back("QWS.BULK.F" + std::to_string(i));
    // Status 1, in the schedule list: a target has one request at its agent.
    const schedule_queue::Request r{.user = kNames.user, .server = kServer, .destination = kServer, .seq = i,
                                    .type = Q_INSTALL_REQ, .stored_name = names.back().c_str(), .vectors = {}, .status = 1, .connection = {}};
    waiting.push_back(schedule_queue::record(ctx_, r));
  }
  ASSERT_EQ(schedule_queue::put(waiting), 0);
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_TRUE(road::wait_until([&] { return distributions(qlon({"LSQ", kServer}).out) == 250; }, 60))
      << qlon({"LSQ", kServer}).out << log();
  // The executor records nothing: the test reads none of its 200 reads.
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  ASSERT_EQ(queue_rows().size(), 1u);
  EXPECT_EQ(queue_rows()[0][3], "  250");
  open_first_queue();
  EXPECT_EQ(answer_box("ok"), "There are too many Distributions on the queue:\n\nonly displaying the first 200.");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kOpenDialog).isNull());
  const Json dump = gui_.step(artifacts_, "first-200");
  const Json& open = frame(dump, kOpenDialog);
  const auto shown = rows(open, kDistributions);
  ASSERT_EQ(shown.size(), 200u);
  std::vector<std::string> files;
  for (const auto& row : shown) {
    EXPECT_EQ(row[0], "Install");
    files.push_back(row[1]);
  }
  EXPECT_EQ(files, std::vector<std::string>(names.begin(), names.begin() + 200)) << "the queue's first 200, in order";
  EXPECT_EQ(open["controls"].withId(kRequestsField)["text"].asString(), "200");
  ASSERT_TRUE(gui_.act("click 901 " + std::to_string(kOk)));
}

// A server whose configuration allows more than 1,001 local targets.
class GuiManyQueues : public GuiQueues {
 protected:
  GuiManyQueues() { more_config_ = "MAX TARGETS: 1100\nMAX LOCAL TARGETS: 1100\n"; }
};

// 1,001 local targets beside the server's own, copies of its record
// written before the server starts: the server cuts its list at 1,000
// local queues, and the window, whose rows source holds 800 at first,
// shows each of those 1,000 once, the same queues as STAT lists.
TEST_F(GuiManyQueues, MoreThanAThousandQueuesShowTheThousandTheServerListsEachOnce) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  co::bytes::field_put(rec->fixed.target_name, kServer);
  const char* key = rec->fixed.target_name;
  ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
  for (int i = 1; i <= 1001; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "QWQ%04d", i);
    co::bytes::field_put(rec->fixed.target_name, name);
    std::memset(rec->fixed.rr.ren, 0, sizeof rec->fixed.rr.ren);
    std::memcpy(rec->fixed.rr.ren, name, std::strlen(name));
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, rec.get(), sizeof *rec), 0) << name;
  }
  queue_installs(0);
  if (HasFatalFailure()) return;
  open("LQU", kLocalTitle);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "a-thousand");
  std::set<std::string> shown;
  for (const auto& row : queue_rows()) shown.insert(row[0]);
  EXPECT_EQ(shown.size(), 1000u);
  const Ran listed = qlon({"STAT", "*", "-T", "LOCAL"});
  std::set<std::string> stat_names;
  for (size_t at = listed.out.find(" QWQ"); at != std::string::npos; at = listed.out.find(" QWQ", at + 1))
    stat_names.insert(listed.out.substr(at + 1, 7));
  EXPECT_EQ(shown.size() - (shown.count(kServer) != 0 ? 1 : 0), stat_names.size()) << listed.out.substr(0, 400);
  for (const std::string& n : stat_names) EXPECT_EQ(shown.count(n), 1u) << n;
}

// 'MQ' as the windows' requests build it (mora/rb/rb_queues.h), of a user
// whose profile gives no queue right: no window of that user sends one, so
// the server refuses it itself and the queue stays as it was.
TEST_F(GuiQueues, TheServerRefusesHoldPurgeAndDeleteFromTheLowRightsUser) {
  queue_installs(1);
  if (HasFatalFailure()) return;
  kvxtest::ServerSession session(ctx_, 0x00F30001);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, kLow, kLowPwd);
  ASSERT_NE(handle, 0u);
  for (const uint16_t action : {MQ_HOLD, MQ_PURGE, MQ_DELETE}) {
    SCOPED_TRACE(action);
    rb_blocks::Bytes mq = rb_blocks::block(RB_MANAGE_TCQ, 0x7400, handle, 0);
    co::bytes::store16le(mq.data() + RB_OFF_LIST_FLAGS, 1);
    co::bytes::store16le(mq.data() + RB_MQ_ACTION, action);
    co::bytes::store32le(mq.data() + RB_MQ_DIST, 1);
    rb_blocks::put_text(mq, RB_MQ_ALIAS, TCQ_ALIAS_LEN, kServer);
    co::bytes::store16le(mq.data() + RB_MQ_TYPE, TCQ_LOCAL);
    EXPECT_NE(session.send(mq), 0);
  }
  EXPECT_FALSE(has(stat(), "HELD")) << stat();
  EXPECT_EQ(distributions(qlon({"LSQ", kServer}).out), 1) << qlon({"LSQ", kServer}).out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The remote queues window against the server's real queues: the router
// (kvxtcp with the real gateway kvxni, the test driver as its other
// gateway, no sender, so nothing leaves) with three distributions waiting
// on the SNA/DS connection PEER (and a SEND of the scheduler's), and the
// scheduler's server-to-server connection STS1 to QRSTS, whose task never
// reaches it (the stand-in kvxsts fails the connection), with three
// requests on its command queue, one of them a file transfer, which its
// file-transfer queue lists too.
namespace {

constexpr const char* kRemoteTitle = "Remote Queues";
constexpr int kRemoteDialog = 902;
constexpr const char* kPeer = "PEER";
constexpr const char* kSts = "STS1";
constexpr const char* kStsServer = "QRSTS";
constexpr const char* kSnaServer = "QRSNA";
// STS1's work: a request, a report going back, a file transfer.
constexpr uint16_t kStsTypes[] = {Q_INSTALL_REQ, Q_INSTALL_RPT, QE_TYPE_STORE};

class GuiRemoteQueues : public GuiQueues {
 protected:
  void SetUp() override {
    GuiQueues::SetUp();
    if (HasFatalFailure()) return;
    // Each connection names its remote server, a server target of this
    // server's: the window's filter names targets.
    for (const auto& [name, type, server] : {std::tuple{kPeer, SCN_SNA, kSnaServer}, {kSts, SCN_STS, kStsServer}}) {
      DB_SNADS_CONN c = router_fixture::connection(name, SCN_TCPIP, type);
      co::bytes::field_put_padded(c.server, server, '\0');
      ASSERT_EQ(router_fixture::put_conn(ctx_, c), 0);
    }
    ASSERT_EQ(router_fixture::put_routes(ctx_, RTE_TCPIP, {router_fixture::route("NET2", "*", kPeer),
                                                           router_fixture::route(kSnaServer, "*", kPeer)}),
              0);
    ASSERT_EQ(router_fixture::put_snads(ctx_, {4, 0, 120, 300}), 0);
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[kvxsts]\nfail = " + kSts + "\n");
    std::vector<std::vector<uint8_t>> sts_work;
    for (uint32_t seq : {21u, 22u, 23u}) {
      const schedule_queue::Request r{.user = kNames.user, .server = kServer, .destination = "", .seq = seq,
                                      .type = kStsTypes[seq - 21],
                                      .stored_name = kFiles[seq - 21].c_str(), .vectors = tcq_env::address_vector(2),
                                      .status = 1, .connection = kSts};
      sts_work.push_back(schedule_queue::record(ctx_, r));
    }
    ASSERT_EQ(schedule_queue::put(sts_work), 0);
    start_request_handler();
    if (HasFatalFailure()) return;
    for (const char* server : {kSnaServer, kStsServer}) {
      const Ran add = qlon({"ADDTG", server, "-S", server, "-B", "SERVER"});
      ASSERT_EQ(add.rc, 0) << add.out;
    }
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    // The real internal-to-network gateway kvxni, which takes a SEND of
    // the scheduler's onto the router's queues.
    router_ = std::make_unique<router_fixture::Process>(dir(), false, true);
    ASSERT_TRUE(router_->start(ctx_, "kvxtcp")) << log();
    const std::string own = router_fixture::own_dsu(ctx_);
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 3; ++i)
      entries.push_back(sl_test::distribution(240, false, own.data(), sl_test::destinations({"NET2.T" + std::to_string(i)})));
    ASSERT_EQ(router_fixture::hand_over(ctx_, entries), 0);
    ASSERT_TRUE(router_fixture::all_routed(ctx_)) << log();
    ASSERT_TRUE(road::wait_until([&] { return distributions(lsq(kSts, "CMD")) == 3; }, 60)) << lsq(kSts, "CMD") << log();
  }
  void TearDown() override {
    gui_.end();
    router_.reset();
    GuiQueues::TearDown();
  }
  std::string lsq(const char* connection, const char* type) { return qlon({"LSQ", "-C", connection, "-T", type}).out; }
  std::string stat_of(const char* connection, const char* type) {
    return qlon({"STAT", "-C", connection, "-T", type}).out;
  }
  std::vector<std::vector<std::string>> remote_rows() {
    return rows(frame(gui_.dump(), kvxtest::kTopFrame, kRemoteTitle), kList);
  }
  // The row of the queue of type name `type`, or -1.
  int row_of_type(const std::string& type) {
    const auto r = remote_rows();
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i][1] == type) return static_cast<int>(i);
    return -1;
  }
  // The distributions window of the queue of type name `type`, opened by a
  // double click.
  void open_queue_of_type(const std::string& type) {
    const int row = row_of_type(type);
    ASSERT_GE(row, 0) << type;
    ASSERT_TRUE(gui_.act("dblclick 1000 4000 " + std::to_string(row)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kRemoteDialog).isNull()) << type << ": " << kvxtest::shown_summary(gui_.dump());
  }
  // The request numbers of an LSQ listing, in its order.
  static std::vector<std::string> listed_numbers(const std::string& lsq) {
    std::vector<std::string> out;
    for (size_t at = lsq.find("Distribution:"); at != std::string::npos; at = lsq.find("Distribution:", at + 1)) {
      const size_t from = lsq.find_first_not_of(' ', at + 13);
      out.push_back(lsq.substr(from, lsq.find('\n', from) - from));
    }
    return out;
  }

  std::unique_ptr<router_fixture::Process> router_;
};

TEST_F(GuiRemoteQueues, TheRouterAndTheSchedulerQueuesAreListedWithTheirTypeNames) {
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "remote-queues");
  std::vector<std::vector<std::string>> shown;
  for (auto row : remote_rows()) shown.push_back({row[1], row[2], row[3]});
  std::sort(shown.begin(), shown.end());
  const std::vector<std::vector<std::string>> expected{
      {"SNA/DS", kPeer, "    3"}, {"STS Command", kSts, "    3"}, {"STS file transfer", kSts, "    1"}};
  for (auto row : remote_rows()) EXPECT_EQ(row[0], row[1] == "SNA/DS" ? kSnaServer : kStsServer);
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(has(stat_of(kPeer, "SNADS"), "3 RELEASED")) << stat_of(kPeer, "SNADS");
}

// Hold and Release of a remote queue reach its owner: the router's
// operator hold of PEER, the scheduler's hold of STS1's command queue.
TEST_F(GuiRemoteQueues, HoldAndReleaseOfARemoteQueueReachTheRouterAndTheScheduler) {
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  struct Case {
    const char* type_name;
    const char* connection;
    const char* type;
  };
  for (const Case& c : {Case{"SNA/DS", kPeer, "SNADS"}, Case{"STS Command", kSts, "CMD"}}) {
    SCOPED_TRACE(c.type_name);
    const int row = row_of_type(c.type_name);
    ASSERT_GE(row, 0);
    if (any_selected(kRemoteTitle)) {
      ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDeselectAll)));
    }
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(row)));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
    gui_.step(artifacts_, std::string("held-") + c.type);
    EXPECT_EQ(remote_rows()[static_cast<size_t>(row_of_type(c.type_name))][4], "Held");
    EXPECT_TRUE(has(stat_of(c.connection, c.type), "HELD")) << stat_of(c.connection, c.type);
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRelease)));
    EXPECT_EQ(remote_rows()[static_cast<size_t>(row_of_type(c.type_name))][4], "Active");
    EXPECT_FALSE(has(stat_of(c.connection, c.type), "HELD")) << stat_of(c.connection, c.type);
  }
}

// A filter of STS file transfer queues alone, as record 7503 keeps it:
// the one such queue, named by its remote server, and no Queue column.
TEST_F(GuiRemoteQueues, AFilterOfFileTransferQueuesListsThoseAloneWithoutTheQueueColumn) {
  write_settings(kRemoteRecord, "*", TCQ_XFER);
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  const Json dump = gui_.step(artifacts_, "file-transfer-only");
  const Json& window = frame(dump, kvxtest::kTopFrame, kRemoteTitle);
  const auto shown = rows(window, kList);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0][0], kStsServer);
  EXPECT_EQ(shown[0][1], "STS file transfer");
  EXPECT_FALSE(window["controls"].withId(kList)["columns"][2]["shown"].asBool()) << "no Queue column";
  EXPECT_TRUE(window["controls"].withId(kList)["columns"][1]["shown"].asBool());
}

// Priority: hidden on the router's queue, which takes none; on the STS
// command queue it moves the last distribution to the front, as LSQ shows.
TEST_F(GuiRemoteQueues, PriorityIsHiddenOnSnadsAndMovesADistributionToTheFrontOnSts) {
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  open_queue_of_type("SNA/DS");
  if (HasFatalFailure()) return;
  Json dump = gui_.step(artifacts_, "snads-distributions");
  EXPECT_EQ(rows(frame(dump, kRemoteDialog), kDistributions).size(), 3u);
  EXPECT_FALSE(frame(dump, kRemoteDialog)["controls"].withId(kPriorityButton)["visible"].asBool());
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));

  const std::vector<std::string> before = listed_numbers(lsq(kSts, "CMD"));
  ASSERT_EQ(before.size(), 3u) << lsq(kSts, "CMD");
  open_queue_of_type("STS Command");
  if (HasFatalFailure()) return;
  dump = gui_.step(artifacts_, "sts-distributions");
  const Json& sts = frame(dump, kRemoteDialog);
  const std::vector<std::vector<std::string>> cells = rows(sts, kDistributions);
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{
                       {"Install", kFiles[0], ""}, {"Install rpt", kFiles[1], ""}, {"Send", kFiles[2], ""}}));
  EXPECT_EQ(sts["controls"].withId(kRequestsField)["text"].asString(), "2");
  EXPECT_EQ(sts["controls"].withId(kReportsField)["text"].asString(), "1") << "entries less requests";
  ASSERT_TRUE(gui_.act("click 902 4071 2"));
  dump = gui_.dump();
  ASSERT_TRUE(frame(dump, kRemoteDialog)["controls"].withId(kPriorityButton)["visible"].asBool());
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kPriorityButton)));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "the scheduler took it";
  const std::vector<std::string> after = listed_numbers(lsq(kSts, "CMD"));
  EXPECT_EQ(after, (std::vector<std::string>{before[2], before[0], before[1]})) << lsq(kSts, "CMD");
  gui_.step(artifacts_, "sts-prioritised");
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));
}

// Details of one distribution: a queue of the router lists its entries
// whole, so no further block goes; on the STS command queue the detail
// 'DQ' of that one entry with its server list comes first.
TEST_F(GuiRemoteQueues, DetailsOfAnStsCommandQueueSendsTheDetailDqFirst) {
  open_recorded({}, "RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  struct Case {
    const char* type_name;
    bool detail;
  };
  for (const Case& c : {Case{"SNA/DS", false}, Case{"STS Command", true}}) {
    SCOPED_TRACE(c.type_name);
    open_queue_of_type(c.type_name);
    if (HasFatalFailure()) return;
    const size_t listed = dq_blocks(records_);
    ASSERT_TRUE(gui_.act("click 902 4071 1"));
    ASSERT_TRUE(gui_.act("click 902 4460"));
    if (c.detail) {
      ASSERT_TRUE(kvxtest::gui_wait([&] { return dq_blocks(records_) == listed + 1; }, 30));
      const auto dq = recorded(records_, "DQ");
      const uint8_t* b = dq.back().block.data();
      EXPECT_EQ(co::bytes::load16le(b + RB_DQ_TYPE), TCQ_CMD);
      EXPECT_EQ(co::bytes::load16le(b + RB_DQ_COUNT), 1);
      EXPECT_EQ(co::bytes::load16le(b + RB_DQ_START_OFFSET), 2) << "the second row";
      EXPECT_GT(co::bytes::load16le(b + RB_DQ_ENTRY_LEN), DISTN_ENTRY_LEN) << "room for its server list";
      ASSERT_GT(dq.back().answer.size(), RB_OFF_RC + 2u);
      EXPECT_EQ(co::bytes::load16le(dq.back().answer.data() + RB_OFF_RC), 0);
    } else {
      EXPECT_TRUE(kvxtest::gui_holds([&] { return dq_blocks(records_) == listed; }, 1000));
    }
    const Json dump = gui_.step(artifacts_, std::string("details-") + std::to_string(c.detail));
    EXPECT_EQ(dump["boxes"].size(), 0u);
    // The view of the distribution (the queue dialogs' window), when one
    // shows over the queue's.
    for (const Json& w : dump["windows"].items())
      if (w["visible"].asBool() && w["id"].asInt() != kvxtest::kTopFrame && w["id"].asInt() != kRemoteDialog) {
        ASSERT_TRUE(gui_.act("close " + std::to_string(w["id"].asInt())));
      }
    ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));
  }
}

// Purge of the router's queue: the question; No reads the list again and
// sends nothing, Yes purges the queue under its progress window until the
// router says it is done; the empty queue then opens with no row.
TEST_F(GuiRemoteQueues, PurgeOfTheRoutersQueueAsksAndYesEmptiesItWhileNoOnlyReadsAgain) {
  open_recorded({}, "RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(row_of_type("SNA/DS"))));
  const size_t lq_before = blocks_of(records_, "LQ");
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kPurge)));
  EXPECT_EQ(answer_box("no"), "Are you sure you want to purge the selected queue?");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return blocks_of(records_, "LQ") > lq_before; }, 30)) << "No reads again";
  EXPECT_EQ(blocks_of(records_, "MQ"), 0u);
  EXPECT_EQ(distributions(lsq(kPeer, "SNADS")), 3);
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kPurge)));
  EXPECT_EQ(answer_box("yes"), "Are you sure you want to purge the selected queue?");
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const int row = row_of_type("SNA/DS");
    return row >= 0 && remote_rows()[static_cast<size_t>(row)][3] == "    0";
  }, 60));
  gui_.step(artifacts_, "purged");
  EXPECT_EQ(distributions(lsq(kPeer, "SNADS")), 0) << lsq(kPeer, "SNADS");
  const auto mq = recorded(records_, "MQ");
  ASSERT_FALSE(mq.empty());
  ASSERT_GT(mq.back().answer.size(), RB_MQ_COMPLETE + 2);
  EXPECT_EQ(co::bytes::load16le(mq.back().answer.data() + RB_MQ_COMPLETE), 1) << "followed until complete";
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "a purge that completes says nothing more";
  // The emptied queue opens without a message: the router has nothing to list.
  open_queue_of_type("SNA/DS");
  if (HasFatalFailure()) return;
  const Json dump = gui_.step(artifacts_, "empty-queue");
  EXPECT_EQ(rows(frame(dump, kRemoteDialog), kDistributions).size(), 0u);
  EXPECT_EQ(dump["boxes"].size(), 0u);
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));
}

// 'MQ' of the low-rights user on the remote queues: the server refuses
// each itself, and the queues stay as they were.
TEST_F(GuiRemoteQueues, TheServerRefusesTheLowRightsUsersRequestsOnRemoteQueues) {
  kvxtest::ServerSession session(ctx_, 0x00F30001);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, kLow, kLowPwd);
  ASSERT_NE(handle, 0u);
  struct Case {
    const char* connection;
    uint16_t type, action;
  };
  for (const Case& c : {Case{kPeer, TCQ_SNADS, MQ_HOLD}, Case{kPeer, TCQ_SNADS, MQ_PURGE},
                        Case{kSts, TCQ_CMD, MQ_HOLD}, Case{kSts, TCQ_CMD, MQ_DELETE}}) {
    SCOPED_TRACE(std::string(c.connection) + " action " + std::to_string(c.action));
    rb_blocks::Bytes mq = rb_blocks::block(RB_MANAGE_TCQ, 0x7400, handle, 0);
    co::bytes::store16le(mq.data() + RB_OFF_LIST_FLAGS, 1);
    co::bytes::store16le(mq.data() + RB_MQ_ACTION, c.action);
    co::bytes::store32le(mq.data() + RB_MQ_DIST, 1);
    rb_blocks::put_text(mq, RB_MQ_CONN, TCQ_CONN_LEN, c.connection);
    co::bytes::store16le(mq.data() + RB_MQ_TYPE, c.type);
    EXPECT_NE(session.send(mq), 0);
  }
  EXPECT_FALSE(has(stat_of(kPeer, "SNADS"), "HELD")) << stat_of(kPeer, "SNADS");
  EXPECT_FALSE(has(stat_of(kSts, "CMD"), "HELD")) << stat_of(kSts, "CMD");
  EXPECT_EQ(distributions(lsq(kPeer, "SNADS")), 3);
  EXPECT_EQ(distributions(lsq(kSts, "CMD")), 3);
}

// A SEND to the remote server: the own agent fetches the change file, the
// gateway kvxni hands it to the router, and it waits on PEER's SNA/DS
// queue, where the window shows it beside the three already there.
TEST_F(GuiRemoteQueues, ASendToTheRemoteServerWaitsOnItsSnadsQueueAndTheWindowShowsIt) {
  build(kFiles[0], "sent");
  if (HasFatalFailure()) return;
  ASSERT_EQ(agent_.start(bin() + "/kvxcmps"), 0);
  const Ran send = qlon({"SEND", kFiles[0], kSnaServer});
  ASSERT_TRUE(send.taken()) << send.out << log();
  ASSERT_TRUE(road::wait_until([&] { return distributions(lsq(kPeer, "SNADS")) == 4; }, 120))
      << lsq(kPeer, "SNADS") << log();
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  const int row = row_of_type("SNA/DS");
  ASSERT_GE(row, 0);
  EXPECT_EQ(remote_rows()[static_cast<size_t>(row)][3], "    4");
  open_queue_of_type("SNA/DS");
  if (HasFatalFailure()) return;
  const Json dump = gui_.step(artifacts_, "send-waits");
  const auto shown = rows(frame(dump, kRemoteDialog), kDistributions);
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& r) { return r[0] == "Send" && r[1] == kFiles[0]; }),
            1) << shown.size();
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));
}

// The first distribution of an LSQ listing: its request id and the rows
// of its server list (name, target count right-aligned in five places).
struct ListedDistribution {
  std::string request;
  std::vector<std::vector<std::string>> servers;
};
ListedDistribution first_listed(const std::string& lsq) {
  ListedDistribution out;
  const size_t from = lsq.find("Distribution:");
  const size_t to = lsq.find("Distribution:", from == std::string::npos ? from : from + 1);
  std::istringstream block(lsq.substr(from == std::string::npos ? lsq.size() : from, to - from));
  bool servers = false;
  for (std::string line; std::getline(block, line);) {
    if (line.rfind("Request:", 0) == 0) out.request = line.substr(line.find_first_not_of(' ', 8));
    if (line.rfind("Servers:", 0) == 0) servers = true;
    std::istringstream words(line);
    std::string name, count, unit;
    if (servers && line.rfind("  ", 0) == 0 && (words >> name >> count >> unit) && unit == "targets") {
      char cell[16];
      std::snprintf(cell, sizeof cell, "%5s", count.c_str());  // as the dialog's count column
      out.servers.push_back({name, cell});
    }
  }
  return out;
}

// A request waiting on the STS command queue, its partner down: Details
// opens its view (dialog 904) with the command, the queue's server, the
// request id and the servers its address list names, each with its target
// count, as LSQ lists that distribution.
TEST_F(GuiRemoteQueues, TheDetailsOfARequestWaitingOnAnStsQueueNameItsServersAsLsqDoes) {
  constexpr int kDetails = 904, kDetailsButton = 4460, kCommand = 5103, kTarget = 5104, kRequestId = 5197,
                kServers = 5169;
  const std::string listing = lsq(kSts, "CMD");
  const ListedDistribution listed = first_listed(listing);
  // Both servers of the request's address list, the second with no target
  // of this server's at its address.
  ASSERT_FALSE(listed.request.empty()) << listing;
  ASSERT_EQ(listed.servers.size(), 2u) << listing;
  EXPECT_EQ(listed.servers[1][0], "ADDR(NET9.S0001)") << listing;
  open("RQU", kRemoteTitle);
  if (HasFatalFailure()) return;
  open_queue_of_type("STS Command");
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "sts-waiting");
  ASSERT_TRUE(gui_.act("click 902 4071 0"));
  gui_.step(artifacts_, "sts-request-selected");
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kDetailsButton)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDetails).isNull()) << kvxtest::shown_summary(gui_.dump());
  const Json dump = gui_.step(artifacts_, "sts-request-details");
  const Json& details = frame(dump, kDetails);
  const auto text = [&](int id) { return details["controls"].withId(id)["text"].asString(); };
  EXPECT_EQ(text(kCommand), "Install");
  EXPECT_EQ(text(kTarget), kStsServer);
  EXPECT_EQ(text(kRequestId), listed.request) << listing;
  EXPECT_EQ(rows(details, kServers), listed.servers) << listing;
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDetails) + " " + std::to_string(kOk)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kDetails) == nullptr; }, 30));
  gui_.step(artifacts_, "sts-details-closed");
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));
}
}  // namespace
