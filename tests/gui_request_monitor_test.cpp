// The request window of qlongui against a real server, driven through the
// UI test port with a PNG and a dump of each step and checked with the
// command line's LSRQ: an install to the server's own agent followed from
// Scheduled to Successful by the timed re-read; a request for later held and
// released; a refused hold shown with its text in the results list, and a
// scheduler that is not started said once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/road.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/program_dir.h"
#include "tests/support/road_server.h"
#include "tests/support/rq_tree.h"
#include "ui/common/gi_cfg.h"
#include "ui/common/morasdsp.h"
#include "mora/rb/rb_request.h"
#include "ui/requests/gi_rbreq.h"

using kvxtest::Json;
using road::Ran;

namespace {

constexpr const char* kServer = "RQMSRV";
constexpr const char* kFile = "APP.REF.1";
constexpr const char* kLater = "APP.LATER.REF.1";
constexpr const char* kTitle = "Requests";
constexpr int kList = 4000, kResults = 1065, kResultsList = 4000;
constexpr int kHold = 6888, kRelease = 6889, kRefreshOn = 6307, kRefreshOff = 6308, kRefreshNow = 6309,
              kSelectAll = 6301, kDeselectAll = 6302;
const road_server::Names kNames{kServer, "RQMNET", "RQMALL", "RQMADM", "rqm-pw-1", "RQMNONE", "RQMLOW", "low-pw-1"};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value LSRQ shows after `label` for each request, in its order.
std::vector<std::string> lsrq_values(const std::string& out, const std::string& label) {
  std::vector<std::string> values;
  for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1))
    values.push_back(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
  return values;
}
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
constexpr const char* kStatusLabel = "Status . . . . . . . . . . . . . : ";

// The request identifiers LSRQ shows, as "server user number recursion".
std::set<std::string> lsrq_ids(const std::string& out) {
  const std::vector<std::string> ids = lsrq_values(out, "Request identifier . . . . . . . : ");
  return {ids.begin(), ids.end()};
}

class GuiRequestMonitor : public road_server::GuiRoadServer {
 protected:
  GuiRequestMonitor() : GuiRoadServer(kNames) {}

  void set_time_scale(const char* scale) {
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[gui]\ntime scale = " + scale + "\n");
  }
  void open() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"REQ"}, "", "", kTitle, error)) << error << log();
  }
  const Json& window(const Json& dump) {
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  std::vector<std::vector<std::string>> rows() {
    const Json dump = gui_.dump();
    return kvxtest::list_cells(window(dump), kList);
  }
  std::set<std::string> shown_ids() {
    std::set<std::string> ids;
    for (const auto& r : rows()) ids.insert(r[0]);
    return ids;
  }
  std::vector<bool> selected() {
    std::vector<bool> out;
    const Json dump = gui_.dump();
    for (const Json& row : window(dump)["controls"].withId(kList)["rows"].items()) out.push_back(row["selected"].asBool());
    return out;
  }
  // The item as the menu showed it when last opened.
  bool enabled(int item) {
    const Json dump = gui_.dump();
    const Json* i = kvxtest::menu_item(window(dump)["menu"], item);
    return i != nullptr && (*i)["enabled"].asBool();
  }
  // The one box up, answered with `button` after its text was read.
  std::string answer_box(const std::string& button) {
    Json dump;
    if (!kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30)) return "no box";
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + button));
    return text;
  }
  Ran lsrq() { return qlon({"LSRQ"}); }
  // A request of `file` to the server's own target, once LSRQ lists it.
  void install(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> words{"INST", file, "-W", kServer};
    words.insert(words.end(), more.begin(), more.end());
    const Ran inst = qlon(words);
    ASSERT_TRUE(inst.taken()) << inst.out << log();
  }
  // The road's request handler and scheduler with one request for a later
  // day to the server's own target, once LSRQ lists it.
  void later_request() {
    build(kLater, "later");
    if (HasFatalFailure()) return;
    start_request_handler();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    install(kLater, {"-D", "12/31/30", "-T", "09:30"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(road::wait_until([&] { return lsrq_values(lsrq().out, kStatusLabel).size() == 1; }, 30));
  }
  void restart_executor(const std::vector<std::string>& controls) {
    exec_.stop();
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
  }
};

TEST_F(GuiRequestMonitor, AnInstallToTheOwnAgentShowsScheduledAndTheTimedReReadShowsItSuccessful) {
  set_time_scale("0.1");  // the 30 seconds of the timed re-read are 3
  build(kFile, "app");
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  install(kFile);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return lsrq_ids(lsrq().out).size() == 1; }, 30)) << lsrq().out;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30)) << rows().size();
  gui_.step(artifacts_, "waiting");
  auto r = rows();
  EXPECT_EQ(shown_ids(), lsrq_ids(lsrq().out));
  EXPECT_EQ(r[0][1], kFile);
  EXPECT_EQ(r[0][2], "Install");
  // Taken by the scheduler, waiting for the agent.
  EXPECT_EQ(r[0][3], "Scheduled");
  EXPECT_EQ(lsrq_values(lsrq().out, kStatusLabel), std::vector<std::string>{upper(r[0][3])});
  EXPECT_EQ(r[0][4], "0");
  // Opening the menu (for Refresh now) sets its items.
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_TRUE(enabled(kRefreshOn));
  EXPECT_FALSE(enabled(kRefreshOff));
  EXPECT_TRUE(enabled(kSelectAll));
  EXPECT_FALSE(enabled(kDeselectAll));

  // The agent takes the request; only the timed re-read shows it done.
  ASSERT_EQ(agent_.start(bin() + "/kvxcmps"), 0);
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq().out, kStatusLabel + std::string("SUCCESSFUL")); }, 60)) << lsrq().out << log();
  EXPECT_EQ(rows()[0][3], "Scheduled") << "no re-read while the refresh is off";
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshOn)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !rows().empty() && rows()[0][3] == "Successful"; }, 30))
      << rows()[0][3];
  gui_.step(artifacts_, "successful");
  EXPECT_EQ(lsrq_values(lsrq().out, kStatusLabel), std::vector<std::string>{"SUCCESSFUL"});
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_FALSE(enabled(kRefreshOn));
  EXPECT_TRUE(enabled(kRefreshOff));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshOff)));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_TRUE(enabled(kRefreshOn));
  EXPECT_FALSE(enabled(kRefreshOff));
}

// A request for a later day: Hold, and LSRQ shows it held; Release, and it
// waits for its day again. Both rows of the window then refused by the
// executor: the results list shows each with its text.
// At the window's first size the Status column lies past the right pane's
// edge: the pane's sideways bar brings it whole into view, and the row
// there shows the status LSRQ gives.
TEST_F(GuiRequestMonitor, TheStatusColumnIsBroughtIntoViewWithThePanesSidewaysBar) {
  later_request();
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30)) << rows().size();
  const auto status = [&] {
    const Json dump = gui_.dump();
    return window(dump)["controls"].withId(kList)["columns"][3];
  };
  const auto whole = [&] {
    const Json c = status();
    return c["drawn"].asInt() == c["width"].asInt();
  };
  gui_.step(artifacts_, "first-size");
  const Json first = status();
  EXPECT_EQ(first["title"].asString(), "Status");
  EXPECT_LT(first["drawn"].asInt(), first["width"].asInt()) << "the column was in view from the start";
  bool reached = whole();
  for (int i = 0; i < 10 && !reached; ++i) {
    ASSERT_TRUE(gui_.act("scroll " + std::to_string(kvxtest::kTopFrame) + " 4000 across pagedown"))
        << "the right pane has no sideways bar to move";
    reached = kvxtest::gui_wait(whole, 2);
  }
  gui_.step(artifacts_, "status-in-view");
  EXPECT_TRUE(reached) << "drawn " << status()["drawn"].asInt() << " of " << status()["width"].asInt();
  EXPECT_EQ(lsrq_values(lsrq().out, kStatusLabel), std::vector<std::string>{upper(rows()[0][3])});
}

TEST_F(GuiRequestMonitor, ARequestForLaterIsHeldAndReleasedAndARefusedHoldIsShownWithItsText) {
  later_request();
  if (HasFatalFailure()) return;
  const std::string before = lsrq_values(lsrq().out, kStatusLabel)[0];
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30));
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_EQ(selected(), std::vector<bool>{true}) << "an unchanged row stays selected";
  EXPECT_TRUE(enabled(kHold));
  EXPECT_FALSE(enabled(kRelease));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(lsrq().out, kStatusLabel)[0] == "HELD"; }, 30))
      << lsrq().out << log();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  gui_.step(artifacts_, "held");
  EXPECT_EQ(rows()[0][3], "Held");
  EXPECT_EQ(selected(), std::vector<bool>{false}) << "a row whose state changed is not selected again";
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kResults) == nullptr) << "a hold that worked shows no results";
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_TRUE(enabled(kRelease));
  EXPECT_FALSE(enabled(kHold));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRelease)));
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(lsrq().out, kStatusLabel)[0] == before; }, 30))
      << lsrq().out << log();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_EQ(upper(rows()[0][3]), before);

  // The executor refuses the next hold as the request handler would.
  gui_.end();
  restart_executor({"--refuse", "SR#1:3143"});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30));
  const std::string id = rows()[0][0];
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResults).isNull());
  const Json dump = gui_.step(artifacts_, "refused-hold");
  const auto results = kvxtest::list_cells(*kvxtest::shown_frame(dump, kResults), kResultsList);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0][0], "Validation Error: See the log for more details");
  EXPECT_EQ(results[0][1], id);
  ASSERT_TRUE(gui_.act("click " + std::to_string(kResults) + " 4001"));
  EXPECT_EQ(lsrq_values(lsrq().out, kStatusLabel)[0], before) << "the refused hold changed nothing";
}

// Both holds answered that the scheduler is not started (the request
// handler's answer to a person's request it took while the scheduler does
// not run, played by the executor): one box for the two rows, no results.
TEST_F(GuiRequestMonitor, AHoldOfTwoRowsAnsweredThatTheSchedulerIsNotStartedSaysSoOnce) {
  build(kFile, "app");
  build(kLater, "later");
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  install(kFile, {"-D", "12/31/30", "-T", "09:30"});
  install(kLater, {"-D", "12/31/30", "-T", "09:30"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(lsrq().out, kStatusLabel).size() == 2; }, 30));
  restart_executor({"--refuse", "SR#1:4005", "--refuse", "SR#2:4005"});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 2; }, 30));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kSelectAll)));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kHold)));
  EXPECT_EQ(answer_box("ok"), "The Scheduler is not started.\n\r\nNo requests will be processed until it is started.");
  EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0; }, 1000)) << "one box only";
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kResults) == nullptr);
}

// ---------------------------------------------------------------------------
// The request filter: what the include dialog's OK stores, as the next
// window of the user reads it from the window-settings file.

constexpr int kInclude = 6303, kFilterDialog = 1361, kOk = 4001, kCancel = 2;
constexpr int kServerField = 4125, kUserField = 5410, kSeqField = 5409, kObjectField = 5568, kFunctionCombo = 5411,
              kAddressedField = 5420, kNotStartedButton = 6006, kFailedStatus = 5513, kWarningSeverity = 4314,
              kTargetLevel = 5421, kDomainLevel = 5423, kFromButton = 5422, kSeverityAll = 5549;
constexpr uint16_t kRecordId = 7150;

struct StoredFilter {
  uint16_t level = 0;
  rb_filter_req filter{};
};

class GuiRequestFilter : public GuiRequestMonitor {
 protected:
  std::filesystem::path settings() const { return data() / "uicfg" / (std::string(kNames.user) + ".gui"); }
  // Record 7150 of the user's settings file; false when it has none.
  bool stored(StoredFilter& out) const {
    const std::string file = msg_test::read_file(settings());
    if (file.size() < GI_CFG_INDEX_LEN) return false;
    for (uint32_t at = 0; at < GI_CFG_INDEX_LEN; at += sizeof(GI_CFG_ENTRY)) {
      GI_CFG_ENTRY e;
      std::memcpy(&e, file.data() + at, sizeof e);
      if (e.id == GI_CFG_FREE) return false;
      if (e.id != kRecordId || e.offset + 552 > file.size()) continue;
      std::memcpy(&out.level, file.data() + e.offset + 16, sizeof out.level);
      std::memcpy(&out.filter, file.data() + e.offset + 20, sizeof out.filter);
      return true;
    }
    return false;
  }
  // The only window closed, its process asked to end: the settings written.
  void close_window() {
    ASSERT_EQ(gui_.request("close 1000"), "ok");
    const Json quit = kvxtest::wait_box(gui_, "Are you sure you want to quit?");
    ASSERT_FALSE(quit.isNull());
    ASSERT_EQ(gui_.request("press " + std::to_string(quit["id"].asInt()) + " yes"), "ok");
    int code = -1;
    ASSERT_EQ(gui_.wait(30000, code), 0) << "closing the window ends its process";
    gui_.end();
  }
  void open_include() {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kInclude)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kFilterDialog).isNull());
  }
  bool type(int control, const std::string& text) { return kvxtest::type_over(gui_, kFilterDialog, control, text); }
  bool click(int control) { return gui_.act("click " + std::to_string(kFilterDialog) + " " + std::to_string(control)); }
  // Request trees written into the request handler's database in one
  // transaction, as the processing task leaves them.
  void put_trees(const std::vector<rq_tree::Tree>& trees) {
    ASSERT_EQ(rq_tree::put_trees(ctx_, trees), 0);
  }
  // The user's settings file with only record 7150 holding `filter`.
  void write_settings(uint16_t level, const rb_filter_req& filter) {
    std::string record(552, '\0');
    const int32_t common[4] = {600, 400, 20, 20};
    std::memcpy(record.data(), common, sizeof common);
    std::memcpy(record.data() + 16, &level, sizeof level);
    std::memcpy(record.data() + 20, &filter, sizeof filter);
    std::string file(GI_CFG_INDEX_LEN, '\0');
    const GI_CFG_ENTRY entries[2] = {{kRecordId, 0, GI_CFG_INDEX_LEN},
                                     {GI_CFG_FREE, 0, GI_CFG_INDEX_LEN + 552 + GI_CFG_SPARE_LEN}};
    std::memcpy(file.data(), entries, sizeof entries);
    file += record + std::string(GI_CFG_SPARE_LEN, '\0');
    msg_test::write_file(settings(), file);
  }
};

std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

TEST_F(GuiRequestFilter, OkStoresWhatTheDialogReadsAndANewWindowStartsFromIt) {
  struct Case {
    const char* what;
    std::function<bool()> edit;
    std::function<void(const StoredFilter&)> check;
  };
  const auto unchanged_masks = [](const StoredFilter& s) {
    EXPECT_EQ(text_of(s.filter.user, 16), "*");
    EXPECT_EQ(text_of(s.filter.server_id, 64), "*");
    EXPECT_EQ(s.filter.seq_no, 0u);
    EXPECT_EQ(text_of(s.filter.object, 256), "*");
  };
  const Case cases[] = {
      {"every mask shown as \"*\" is stored so, the addressed names too", [] { return true; },
       [&](const StoredFilter& s) {
         unchanged_masks(s);
         EXPECT_EQ(s.level, 0);
         EXPECT_EQ(text_of(s.filter.server, 64), "*");
         EXPECT_EQ(text_of(s.filter.target, 64), "*");
         EXPECT_EQ(s.filter.recursion_no, '*') << "carried through unread";
         EXPECT_EQ(s.filter.status, 0);
         EXPECT_EQ(s.filter.type, 0);
       }},
      {"\"*x\" in the server field is \"*\"", [this] { return type(kServerField, "*x"); },
       [](const StoredFilter& s) { EXPECT_EQ(text_of(s.filter.server_id, 64), "*"); }},
      {"a server name as typed", [this] { return type(kServerField, "RQM*"); },
       [](const StoredFilter& s) { EXPECT_EQ(text_of(s.filter.server_id, 64), "RQM*"); }},
      {"sequence \"12a\" is 12", [this] { return type(kSeqField, "12a"); },
       [](const StoredFilter& s) { EXPECT_EQ(s.filter.seq_no, 12u); }},
      {"sequence \"a1\" is any", [this] { return type(kSeqField, "a1"); },
       [](const StoredFilter& s) { EXPECT_EQ(s.filter.seq_no, 0u); }},
      {"sequence \"*3\" is any", [this] { return type(kSeqField, "*3"); },
       [](const StoredFilter& s) { EXPECT_EQ(s.filter.seq_no, 0u); }},
      {"Not started", [this] { return click(kNotStartedButton); },
       [](const StoredFilter& s) {
         EXPECT_EQ(s.filter.status, 17);
         EXPECT_EQ(s.level, 0);
       }},
      {"Failed with Warning", [this] { return click(kFailedStatus) && click(kWarningSeverity); },
       [](const StoredFilter& s) {
         EXPECT_EQ(s.filter.status, 1024);
         EXPECT_EQ(s.filter.severity, 4);
       }},
      {"level Target with an empty name is every target",
       [this] { return click(kTargetLevel) && type(kAddressedField, ""); },
       [](const StoredFilter& s) {
         EXPECT_EQ(s.level, 2);
         EXPECT_EQ(text_of(s.filter.target, 64), "*");
       }},
      {"level Domain with a name", [this] { return click(kDomainLevel) && type(kAddressedField, "RQ*"); },
       [](const StoredFilter& s) {
         EXPECT_EQ(s.level, 1);
         EXPECT_EQ(text_of(s.filter.server, 64), "RQ*");
       }},
      {"the function Send is the filter's 128",
       [this] {
         return gui_.act("select " + std::to_string(kFilterDialog) + " " + std::to_string(kFunctionCombo) + " 8");
       },
       [](const StoredFilter& s) { EXPECT_EQ(s.filter.type, 128); }},
      {"a global-name mask as typed", [this] { return type(kObjectField, "APP.*"); },
       [](const StoredFilter& s) { EXPECT_EQ(text_of(s.filter.object, 256), "APP.*"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(settings());
    open();
    if (HasFatalFailure()) return;
    open_include();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c.edit());
    ASSERT_TRUE(click(kOk));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilterDialog) == nullptr; }, 30));
    close_window();
    if (HasFatalFailure()) return;
    StoredFilter s;
    ASSERT_TRUE(stored(s));
    c.check(s);
  }
}

// A From after the To (an unset To counts as now) keeps the dialog open
// with 7203; Cancel then leaves the filter and level as they were, and a
// user without a record starts from the defaults.
TEST_F(GuiRequestFilter, AFromAfterTheToIsRefusedAndChangesNothing) {
  open();
  if (HasFatalFailure()) return;
  close_window();
  if (HasFatalFailure()) return;
  StoredFilter defaults;
  ASSERT_TRUE(stored(defaults)) << "a user without a record gets the defaults";
  EXPECT_EQ(defaults.level, 0);
  EXPECT_EQ(text_of(defaults.filter.user, 16), "*");
  EXPECT_EQ(text_of(defaults.filter.target, 64), "*");
  EXPECT_EQ(text_of(defaults.filter.server, 64), "");
  const std::vector<uint8_t> unset{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(defaults.filter.window, defaults.filter.window + 8), unset);
  EXPECT_EQ(std::vector<uint8_t>(defaults.filter.window + 8, defaults.filter.window + 16), unset);

  rb_filter_req future = defaults.filter;
  const sched_time from{2030, 1, 1, 9, 30, 0, 0};
  std::memcpy(future.window, &from, sizeof from);
  write_settings(2, future);
  open();
  if (HasFatalFailure()) return;
  open_include();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click(kSeverityAll));
  ASSERT_TRUE(type(kServerField, "CHANGED"));
  ASSERT_TRUE(click(kOk));
  EXPECT_EQ(answer_box("ok"), "The scheduling dates are not temporary sequential. \n\r\nPlease check them.");
  ASSERT_FALSE(kvxtest::shown_frame(gui_.dump(), kFilterDialog) == nullptr) << "the dialog stays open";
  gui_.step(artifacts_, "out-of-order");
  ASSERT_TRUE(click(kCancel));
  close_window();
  if (HasFatalFailure()) return;
  StoredFilter after;
  ASSERT_TRUE(stored(after));
  EXPECT_EQ(after.level, 2);
  EXPECT_EQ(std::memcmp(&after.filter, &future, sizeof future), 0) << text_of(after.filter.server_id, 64);
}

// ---------------------------------------------------------------------------
// The list as update_req_list builds it over request trees written
// straight into the request handler's database.

constexpr const char* kGateway = "RQMOTHER";  // a server whose plans come through the gateway

TEST_F(GuiRequestFilter, AGatewayPlanIsOneRowPerEntryAndOnlyUnchangedRowsStaySelected) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", kGateway, "-S", kGateway}).rc, 0) << log();
  const rq_tree::Tree local{kNames.user, kServer, 5, 1, 33, 1, {{"", 33, {{kServer, kServer, 33}}, {}}}, {}};
  const rq_tree::Tree gateway{kNames.user, kGateway, 7, 64, 65, 0,
                              {{"E1", 33, {{kServer, kServer, 33}}, {}},
                               {"E2", 129, {{kServer, kServer, 129}}, {}},
                               {"E3", 513, {{kServer, kServer, 513}}, {}}},
                              {}};
  put_trees({local, gateway});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 4; }, 30)) << rows().size();
  gui_.step(artifacts_, "gateway-plan");
  const std::string plan_id = std::string(kGateway) + " " + kNames.user + " 7 0";
  const std::string local_id = std::string(kServer) + " " + kNames.user + " 5 0";
  struct Row {
    std::string id, function, status;
  };
  const std::vector<Row> want{{local_id, "Install", "Waiting"},
                              {plan_id + " E1", "Install", "Waiting"},
                              {plan_id + " E2", "Install", "Held"},
                              {plan_id + " E3", "Install", "Successful"}};
  auto r = rows();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i][0], want[i].id);
    EXPECT_EQ(r[i][2], want[i].function);
    EXPECT_EQ(r[i][3], want[i].status);
  }

  // Unchanged rows stay selected over a re-read (a changed one does not:
  // the hold test).
  ASSERT_TRUE(gui_.act("click 1000 4000 1"));
  ASSERT_TRUE(gui_.act("click 1000 4000 3 ctrl"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  EXPECT_EQ(selected(), (std::vector<bool>{false, true, false, true}));
}

// Column 5 is hidden at the request level and titled by the level else.
TEST_F(GuiRequestFilter, TheLastColumnFollowsTheListLevel) {
  start_request_handler();
  if (HasFatalFailure()) return;
  put_trees({{kNames.user, kServer, 5, 1, 33, 1, {{"", 33, {{kServer, kServer, 33}}, {}}}, {}}});
  if (HasFatalFailure()) return;
  StoredFilter base;
  open();
  if (HasFatalFailure()) return;
  close_window();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(stored(base));
  // As the include dialog's OK leaves the addressed names.
  std::strcpy(base.filter.server, "*");
  struct Case {
    uint16_t level;
    bool shown;
    const char* title;
    const char* cell;
  };
  for (const Case& c : {Case{0, false, "Target", ""}, Case{1, true, "Domain", kServer}, Case{2, true, "Target", kServer}}) {
    SCOPED_TRACE(c.level);
    write_settings(c.level, base.filter);
    open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30)) << rows().size();
    const Json dump = gui_.step(artifacts_, "level-" + std::to_string(c.level));
    const Json& column = window(dump)["controls"].withId(kList)["columns"][5];
    EXPECT_EQ(column["shown"].asBool(), c.shown);
    EXPECT_EQ(column["title"].asString(), c.title);
    EXPECT_EQ(rows()[0][5], c.shown ? c.cell : "");
    close_window();
    if (HasFatalFailure()) return;
  }
}

// More rows than the list holds: the wrapper's stop after 15,001 is told,
// and the first 15,000 are shown.
TEST_F(GuiRequestFilter, MoreThanFifteenThousandRequestsShowTheFirstFifteenThousandAndSaySo) {
  start_request_handler();
  if (HasFatalFailure()) return;
  // Plans submitted here: their rows need no second read.
  constexpr uint32_t kMany = 15001;
  for (uint32_t seq = 1; seq <= kMany;) {
    std::vector<rq_tree::Tree> trees;
    for (const uint32_t end = std::min(kMany, seq + 999); seq <= end; ++seq)
      trees.push_back({kNames.user, kServer, seq, 64, 33, 1, {}, {}});
    put_trees(trees);
    if (HasFatalFailure()) return;
  }
  open();
  if (HasFatalFailure()) return;
  EXPECT_EQ(answer_box("ok"), "Too much entries retrieved. Filter again");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 15000; }, 60)) << rows().size();
  EXPECT_EQ(rows().back()[0], std::string(kServer) + " " + kNames.user + " 15000 0");
}

// ---------------------------------------------------------------------------
// The items of "&Selected" by the selection, as the menu shows them once
// opened.

constexpr int kSubInfo = 6891, kOpen = 6886, kDelete = 6208, kReschedule = 6890, kRestart = 6882,
              kFromWarning = 6900, kFromError = 6901, kFromSevere = 6902, kOnlyUnrecoverable = 6903,
              kStopRecursion = 6893, kErase = 6887;

// A request of one target written with its state, severity and recursion.
rq_tree::Tree request(const char* server, uint32_t seq, uint16_t state, uint16_t severity, uint16_t recursion) {
  rq_tree::Tree t{kNames.user, server, seq, 1, state, 1, {{"", state, {{kServer, kServer, state}}, {}}}, {}};
  t.edit = [=](int32_t db_id, rq_tree::Bytes& r) {
    co::bytes::store16le(r.data() + 84, recursion);
    const size_t severity_at = db_id == DB_RQR   ? rhdb_root::error_level
                               : db_id == DB_RQF ? rhdb_funct::error_level
                               : db_id == DB_RQD ? rhdb_domain::error_level
                                                 : rhdb_target::error_level;
    co::bytes::store16le(r.data() + severity_at, severity);
  };
  return t;
}

TEST_F(GuiRequestFilter, TheSelectedItemsFollowTheStatesServersRecursionsAndSeveritiesOfTheSelection) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", kGateway, "-S", kGateway}).rc, 0) << log();
  // Rows 0 to 4: this server's by number, then the other server's.
  put_trees({request(kServer, 1, 33, 0, 0), request(kServer, 2, 129, 8, 2), request(kServer, 3, 65, 8, 0),
             request(kGateway, 4, 33, 0, 0), request(kServer, 5, 1025, 12, 0)});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 5; }, 30)) << rows().size();
  constexpr int kItems[] = {kSubInfo,   kOpen,       kDelete,      kHold,       kRelease,           kReschedule,
                            kRestart,   kFromWarning, kFromError, kFromSevere, kOnlyUnrecoverable, kStopRecursion,
                            kErase,     kSelectAll,  kDeselectAll};
  struct Case {
    const char* what;
    std::vector<int> rows;
    std::set<int> enabled;
  };
  // The fixture user's rights hold bit 12, which takes "&Delete..." away,
  // and bit 21, which "&Erase..." needs.
  {
    const Json dump = gui_.dump();
    EXPECT_TRUE(kvxtest::menu_item(window(dump)["menu"], kDelete) == nullptr);
    EXPECT_TRUE(kvxtest::menu_item(window(dump)["menu"], kErase) != nullptr);
  }
  const Case cases[] = {
      {"nothing", {}, {kSelectAll}},
      {"waiting, recursion 0, severity 0", {0}, {kSubInfo, kOpen, kHold, kReschedule, kSelectAll, kDeselectAll}},
      {"held, recursion 2, severity 8",
       {1},
       {kSubInfo, kOpen, kRelease, kReschedule, kFromWarning, kFromError, kStopRecursion, kSelectAll, kDeselectAll}},
      {"scheduled, severity 8",
       {2},
       {kSubInfo, kOpen, kRestart, kFromWarning, kFromError, kSelectAll, kDeselectAll}},
      {"waiting here and waiting at another server", {0, 4}, {kSelectAll, kDeselectAll}},
      {"failed, severity 12",
       {3},
       {kSubInfo, kOpen, kRestart, kFromWarning, kFromError, kFromSevere, kErase, kSelectAll, kDeselectAll}},
      {"every row", {0, 1, 2, 3, 4}, {kDeselectAll}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A disabled item leaves its menu open: Deselect all only when it is not.
    const std::vector<bool> before = selected();
    if (std::find(before.begin(), before.end(), true) != before.end()) {
      ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDeselectAll)));
    }
    for (int r : c.rows) ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(r) + " ctrl"));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
    std::string wrong;
    for (int item : kItems)
      if (enabled(item) != (c.enabled.count(item) == 1))
        wrong += " " + std::to_string(item) + (enabled(item) ? "+" : "-");
    std::string shown;
    for (const auto& r : rows()) shown += "\n" + r[0] + " | " + r[3] + " | " + r[4];
    EXPECT_EQ(wrong, "") << "items enabled (+) or disabled (-) against the table" << shown;
  }
}

// With the filter's status 17 (not started) the rows are the requests
// waiting in the request handler's queue, as LSRQ -Q lists them.
TEST_F(GuiRequestFilter, NotStartedListsTheRequestsWaitingInTheRequestHandlersQueue) {
  build(kFile, "app");
  if (HasFatalFailure()) return;
  // The request handler is stopped: the installs wait in its queue.
  for (int i = 0; i < 2; ++i) {
    const Ran inst = qlon({"INST", kFile, "-W", kServer, "-D", "12/31/30", "-T", "09:30"});
    ASSERT_TRUE(inst.rc == 0 || inst.rc == 77) << inst.out << log();
  }
  const std::set<std::string> queued = lsrq_ids(qlon({"LSRQ", "-Q"}).out);
  ASSERT_EQ(queued.size(), 2u) << qlon({"LSRQ", "-Q"}).out;
  open();
  if (HasFatalFailure()) return;
  close_window();
  if (HasFatalFailure()) return;
  StoredFilter s;
  ASSERT_TRUE(stored(s));
  s.filter.status = 17;
  write_settings(0, s.filter);
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 2; }, 30)) << rows().size();
  gui_.step(artifacts_, "not-started");
  EXPECT_EQ(shown_ids(), queued);
  for (const auto& r : rows()) EXPECT_EQ(r[2], "Install");
}

// A user who may neither list others' requests (0x402002) nor do more
// with requests than the install right allows, the least that opens the
// window, starts with the window's defaults, "*" for user and origin: the
// list holds its own request, as LSRQ lists it for that user, and not the
// other user's.
TEST_F(GuiRequestFilter, AUserWhoMayNotSeeOthersRequestsListsItsOwnAsLsrqDoes) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const uint16_t put = rb_blocks::put_profile(ctx_, kNames.low_profile, {0, 0, 1, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  auto waiting = [](const char* user, uint32_t seq) {
    return rq_tree::Tree{user, kServer, seq, 1, 33, 1, {{"", 33, {{kServer, kServer, 33}}, {}}}, {}};
  };
  put_trees({waiting(kNames.low_user, 5), waiting(kNames.user, 6)});
  if (HasFatalFailure()) return;
  // From here on the command line and the window's logon are that user's.
  ::setenv("KVXUSER", kNames.low_user, 1);
  ::setenv("KVXPASSWORD", kNames.low_password, 1);
  const Ran own = lsrq();
  const std::set<std::string> own_ids = lsrq_ids(own.out);
  ASSERT_EQ(own_ids, (std::set<std::string>{std::string(kServer) + " " + kNames.low_user + " 5 0"})) << own.out;
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30)) << rows().size() << log();
  gui_.step(artifacts_, "own-requests");
  EXPECT_EQ(shown_ids(), own_ids);
  EXPECT_EQ(rows()[0][3], "Waiting");
}

// Enter on a radio button or in the function combo box acts as OK: each
// press ends the dialog with what was chosen, which the next window of
// the user starts from.
TEST_F(GuiRequestFilter, EnterOnARadioButtonOrTheComboBoxIsOk) {
  constexpr int kFunctionAll = 0;
  open();
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    int chosen;  // clicked first, then Enter on it
  };
  const Case cases[] = {{"a status", kFailedStatus}, {"a severity", kWarningSeverity}, {"a list level", kTargetLevel},
                        {"the function combo box", kFunctionCombo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_include();
    if (HasFatalFailure()) return;
    if (c.chosen == kFunctionCombo) {
      ASSERT_TRUE(gui_.act("select " + std::to_string(kFilterDialog) + " " + std::to_string(c.chosen) + " " +
                           std::to_string(kFunctionAll)));
    } else {
      ASSERT_TRUE(click(c.chosen));
    }
    ASSERT_TRUE(gui_.act("key " + std::to_string(kFilterDialog) + " " + std::to_string(c.chosen) + " Return"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kFilterDialog) == nullptr; }, 10))
        << "Enter ends the dialog";
  }
  close_window();
  if (HasFatalFailure()) return;
  StoredFilter after;
  ASSERT_TRUE(stored(after));
  EXPECT_EQ(after.filter.status, 1024);
  EXPECT_EQ(after.filter.severity, 4);
  EXPECT_EQ(after.level, 2);
}

// The scripted driver fails the install with severity 8; at list level
// Target the row's "from &Error" restarts the request at that target, the
// driver, told to succeed now, installs, and LSRQ and the window show the
// request Successful.
TEST_F(GuiRequestFilter, ARestartFromErrorOfAFailedTargetRunsTheRequestAgainToSuccess) {
  constexpr int kFromErrorItem = 6901;
  build(kFile, "app");
  if (HasFatalFailure()) return;
  test_support::ProgramDir programs;
  programs.replace("kvxcmi", "kvxtdrv");
  const std::filesystem::path script = dir() / "work" / "kvxtdrv.script";
  msg_test::write_file(script, "result 2 0838 0099\nslot 999 4\n");
  // The request handler's sense-code table makes that failure an error (8).
  const std::filesystem::path table = data() / "db" / "errtolvl";
  msg_test::write_file(table, msg_test::read_file(table) + "0838:0099 ERROR\n");
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_EQ(agent_.start(programs.program("kvxcmps")), 0);
  install(kFile);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq().out, kStatusLabel + std::string("FAILED")); }, 120))
      << lsrq().out << log();
  // The window at list level Target.
  open();
  if (HasFatalFailure()) return;
  close_window();
  if (HasFatalFailure()) return;
  StoredFilter s;
  ASSERT_TRUE(stored(s));
  std::strcpy(s.filter.server, "*");  // as the include dialog's OK leaves it
  write_settings(2, s.filter);
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30)) << rows().size();
  EXPECT_EQ(rows()[0][3], "Failed");
  EXPECT_EQ(rows()[0][4], "8");
  EXPECT_EQ(rows()[0][5], kServer);
  gui_.step(artifacts_, "target-failed");
  // The row's details: the outcome's sense code and the catalog message
  // the agent reported, as LSRQ -W shows them.
  constexpr int kDetailsDialog = 1372, kSense = 4315, kMessages = 5404;
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDetailsDialog).isNull()) << kvxtest::shown_frames(gui_);
  {
    const Json dump = gui_.step(artifacts_, "target-failed-details");
    const Json& details = (*kvxtest::shown_frame(dump, kDetailsDialog))["controls"];
    const std::string listed = qlon({"LSRQ", "-W", kServer}).out;
    EXPECT_EQ(details.withId(kSense)["text"].asString(), "0838:0099");
    EXPECT_TRUE(has(listed, "SNA sense  . . . . . . . . . . . : 0838:0099")) << listed;
    const std::vector<std::string> message = lsrq_values(listed, "Report message . . . . . . . . . : ");
    ASSERT_EQ(message.size(), 1u) << listed;
    ASSERT_EQ(details.withId(kMessages)["lines"].size(), 1u);
    EXPECT_EQ(details.withId(kMessages)["lines"][0].asString(), message[0]);
  }
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDetailsDialog) + " 4001"));
  msg_test::write_file(script, "slot 998 4\n");
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  ASSERT_TRUE(enabled(kFromErrorItem));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kFromErrorItem)));
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kResults) == nullptr) << "the restart was taken";
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq().out, kStatusLabel + std::string("SUCCESSFUL")); }, 120))
      << lsrq().out << log();
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshNow)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !rows().empty() && rows()[0][3] == "Successful"; }, 30));
  gui_.step(artifacts_, "target-restarted");
  EXPECT_EQ(rows()[0][4], "0");
}

// ---------------------------------------------------------------------------
// The drill-down dialogs: "&Open..." of a request row opens its domains, a
// domain its targets, a target its details.

constexpr int kDomainsDialog = 1369, kTargetsDialog = 1370, kDetailsDialog = 1372, kStatisticsDialog = 1371,
              kRestartDialog = 1329;
constexpr int kDialogList = 5579, kDetailsButton = 4003, kHoldButton = 5121, kReleaseButton = 5122,
              kRestartButton = 5400, kRefreshButton = 4230, kStatisticsButton = 5401, kLevelCombo = 5395;

class GuiRequestDrillDown : public GuiRequestFilter {
 protected:
  const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  std::string text(int frame, int id) { return control(gui_.dump(), frame, id)["text"].asString(); }
  bool button_on(int frame, int id) { return control(gui_.dump(), frame, id)["enabled"].asBool(); }
  bool button_shown(int frame, int id) { return control(gui_.dump(), frame, id)["visible"].asBool(); }
  std::vector<std::vector<std::string>> dialog_rows(int frame) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? kvxtest::list_cells(*f, kDialogList) : std::vector<std::vector<std::string>>{};
  }
  // A waiting install of one target at this server and one at another,
  // written as the processing task leaves it: two domains.
  void two_domain_request() {
    ASSERT_EQ(qlon({"ADDTG", kGateway, "-S", kGateway}).rc, 0) << log();
    rq_tree::Tree t{kNames.user, kServer, 4, 1, 33, 1, {{"", 33, {{kServer, kServer, 33}, {kGateway, kGateway, 33}}, {}}}, {}};
    t.edit = [](int32_t db_id, rq_tree::Bytes& r) {
      if (db_id == DB_RQF) co::bytes::store16le(r.data() + rhdb_funct::domain_counts, 2);
      if (db_id == DB_RQD) {
        co::bytes::store16le(r.data() + rhdb_domain::target_counts, 1);       // total
        co::bytes::store16le(r.data() + rhdb_domain::target_counts + 18, 1);  // waiting
        co::bytes::store16le(r.data() + rhdb_domain::type, 1);
      }
    };
    put_trees({t});
  }
  // The dialog's row whose first cells are `names`, or -1.
  int row_of(int frame, const std::string& name, size_t column = 0) {
    const auto rows = dialog_rows(frame);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].size() > column && rows[i][column] == name) return static_cast<int>(i);
    return -1;
  }
  bool press(int frame, int id) { return gui_.act("click " + std::to_string(frame) + " " + std::to_string(id)); }
  bool pick(int frame, int row, bool more = false) {
    return gui_.act("click " + std::to_string(frame) + " " + std::to_string(kDialogList) + " " + std::to_string(row) +
                    (more ? " ctrl" : ""));
  }
  // Row 0 of the window opened: the dialog `frame` is up.
  void open_row(int frame) {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return !rows().empty(); }, 30));
    ASSERT_TRUE(gui_.act("click 1000 4000 0"));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, frame).isNull()) << kvxtest::shown_frames(gui_);
  }
  // The line of LSRQ's listing `out` after `label` in the block of `name`.
  static std::string block_value(const std::string& out, const std::string& name, const std::string& label) {
    const size_t at = out.find(": " + name + "\n");
    if (at == std::string::npos) return "no " + name;
    const size_t l = out.find(label, at);
    if (l == std::string::npos) return "no " + label;
    return out.substr(l + label.size(), out.find('\n', l) - l - label.size());
  }
};

// A request for a later day to the server's own target: Open... of its
// row (one domain) shows its target as LSRQ -W lists it; Hold and Release
// of the target (scope 3) show in LSRQ; the details name the domain, the
// target and "Not Available" for the completion.
TEST_F(GuiRequestDrillDown, ARequestsTargetIsHeldAndReleasedAtScopeThreeAndItsDetailsAreWhatLsrqLists) {
  later_request();
  if (HasFatalFailure()) return;
  const auto targets = [&] { return qlon({"LSRQ", "-W", "*"}).out; };
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(targets(), kStatusLabel).size() == 1; }, 30)) << targets();
  open();
  if (HasFatalFailure()) return;
  open_row(kTargetsDialog);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return dialog_rows(kTargetsDialog).size() == 1; }, 30));
  gui_.step(artifacts_, "targets");
  const auto t = dialog_rows(kTargetsDialog)[0];
  EXPECT_EQ(t[0], kServer);
  EXPECT_EQ(t[1], kServer);
  EXPECT_EQ(t[2], "Install");
  EXPECT_EQ(upper(t[3]), lsrq_values(targets(), kStatusLabel)[0]) << targets();
  EXPECT_TRUE(button_shown(kTargetsDialog, kRestartButton));
  EXPECT_FALSE(button_on(kTargetsDialog, kHoldButton)) << "nothing selected";
  ASSERT_TRUE(pick(kTargetsDialog, 0));
  ASSERT_TRUE(button_on(kTargetsDialog, kHoldButton));
  ASSERT_TRUE(press(kTargetsDialog, kHoldButton));
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(targets(), kStatusLabel)[0] == "HELD"; }, 30))
      << targets() << log();
  ASSERT_TRUE(press(kTargetsDialog, kRefreshButton));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !dialog_rows(kTargetsDialog).empty() && dialog_rows(kTargetsDialog)[0][3] == "Held"; }, 30));
  gui_.step(artifacts_, "target-held");
  ASSERT_TRUE(pick(kTargetsDialog, 0));
  ASSERT_TRUE(press(kTargetsDialog, kReleaseButton));
  ASSERT_TRUE(road::wait_until([&] { return lsrq_values(targets(), kStatusLabel)[0] != "HELD"; }, 30)) << targets();

  ASSERT_TRUE(pick(kTargetsDialog, 0));
  ASSERT_TRUE(press(kTargetsDialog, kDetailsButton));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDetailsDialog).isNull());
  gui_.step(artifacts_, "target-details");
  EXPECT_EQ(text(kDetailsDialog, 4125), kServer);
  EXPECT_EQ(text(kDetailsDialog, 4062), kServer);
  EXPECT_EQ(text(kDetailsDialog, 5411), "Install");
  EXPECT_EQ(text(kDetailsDialog, 4248), "Not Available");
  EXPECT_EQ(text(kDetailsDialog, 4315), "0000:0000");
  EXPECT_EQ(text(kDetailsDialog, 4222), kLater);
  for (int frame : {kDetailsDialog, kTargetsDialog}) {
    ASSERT_TRUE(press(frame, kOk));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), frame) == nullptr; }, 10)) << frame;
  }
}

// A waiting request of two domains: Open... of its row shows both, with
// Restart visible and only Refresh usable before a choice; Hold and then
// Release of one domain (scope 2) reach the request handler, which LSRQ
// -DS shows; Statistics... shows that domain's counts.
TEST_F(GuiRequestDrillDown, ARequestOfTwoDomainsOpensOnThemAndAHoldAndReleaseOfOneAreWhatLsrqShows) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  two_domain_request();
  if (HasFatalFailure()) return;
  const auto domains = [&] { return qlon({"LSRQ", "-DS", "*"}).out; };
  open();
  if (HasFatalFailure()) return;
  open_row(kDomainsDialog);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return dialog_rows(kDomainsDialog).size() == 2; }, 30));
  gui_.step(artifacts_, "domains");
  const std::string listed = domains();
  for (const auto& r : dialog_rows(kDomainsDialog)) {
    EXPECT_EQ(upper(r[2]), block_value(listed, r[0], kStatusLabel)) << r[0] << "\n" << listed;
    EXPECT_EQ(r[1], "Install");
  }
  EXPECT_TRUE(button_shown(kDomainsDialog, kRestartButton)) << "a request's own domains may be restarted";
  for (int b : {kHoldButton, kReleaseButton, kRestartButton, kDetailsButton, kStatisticsButton})
    EXPECT_FALSE(button_on(kDomainsDialog, b)) << b;
  EXPECT_TRUE(button_on(kDomainsDialog, kRefreshButton));
  const int own = row_of(kDomainsDialog, kServer);
  ASSERT_GE(own, 0);
  ASSERT_TRUE(pick(kDomainsDialog, own));
  ASSERT_TRUE(press(kDomainsDialog, kStatisticsButton));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kStatisticsDialog).isNull());
  gui_.step(artifacts_, "domain-statistics");
  EXPECT_EQ(text(kStatisticsDialog, 5403), "1");
  EXPECT_EQ(text(kStatisticsDialog, 5402), "1");
  EXPECT_EQ(text(kStatisticsDialog, 5405), "0");
  ASSERT_TRUE(press(kStatisticsDialog, kOk));
  ASSERT_TRUE(button_on(kDomainsDialog, kHoldButton));
  ASSERT_TRUE(press(kDomainsDialog, kHoldButton));
  ASSERT_TRUE(road::wait_until([&] { return block_value(domains(), kServer, kStatusLabel) == "HELD"; }, 30))
      << domains() << log();
  EXPECT_NE(block_value(domains(), kGateway, kStatusLabel), "HELD") << "only the chosen domain";
  // The hold's own re-read may come before the request handler took it.
  ASSERT_TRUE(press(kDomainsDialog, kRefreshButton));
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const int r = row_of(kDomainsDialog, kServer);
    return r >= 0 && dialog_rows(kDomainsDialog)[r][2] == "Held";
  }, 30));
  gui_.step(artifacts_, "domain-held");
  ASSERT_TRUE(pick(kDomainsDialog, row_of(kDomainsDialog, kServer)));
  ASSERT_TRUE(button_on(kDomainsDialog, kReleaseButton)) << "the held domain counts a held target";
  ASSERT_TRUE(press(kDomainsDialog, kReleaseButton));
  ASSERT_TRUE(road::wait_until([&] { return block_value(domains(), kServer, kStatusLabel) != "HELD"; }, 30))
      << domains() << log();
  ASSERT_TRUE(press(kDomainsDialog, kOk));
}

// Domains of one request written with a severity: the restart dialog's OK
// sends one block with the chosen level and every selected domain in list
// order, twenty of them too; OK twice sends two; a refused restart is
// shown with its text and a scheduler that is not started with 3539.
rq_tree::Tree failed_domains(uint32_t seq, int n) {
  rq_tree::Tree t{kNames.user, kServer, seq, 1, 1025, 1, {{"", 1025, {}, {}}}, {}};
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DOM%02d", i);
    t.functions[0].targets.push_back({name, name, 1025});
  }
  t.edit = [n](int32_t db_id, rq_tree::Bytes& r) {
    if (db_id == DB_RQF) co::bytes::store16le(r.data() + rhdb_funct::domain_counts, static_cast<uint16_t>(n));
    if (db_id == DB_RQR) co::bytes::store16le(r.data() + rhdb_root::error_level, 8);
    if (db_id == DB_RQD) co::bytes::store16le(r.data() + rhdb_domain::error_level, 8);
  };
  return t;
}

TEST_F(GuiRequestDrillDown, TheRestartDialogSendsTheChosenLevelForEverySelectedDomainInListOrder) {
  start_request_handler();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DOM%02d", i);
    ASSERT_EQ(qlon({"ADDTG", name, "-S", name}).rc, 0) << log();
  }
  put_trees({failed_domains(3, 20)});
  if (HasFatalFailure()) return;
  const std::filesystem::path records = dir() / "records";
  std::filesystem::create_directories(records);
  restart_executor({"--record", records.string(), "--refuse", "SR#5:3143", "--refuse", "SR#6:4005"});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  open_row(kDomainsDialog);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return dialog_rows(kDomainsDialog).size() == 20; }, 30));
  std::vector<std::string> order;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pick(kDomainsDialog, i, true));
    order.push_back(dialog_rows(kDomainsDialog)[i][0]);
  }
  ASSERT_TRUE(button_on(kDomainsDialog, kRestartButton));
  ASSERT_TRUE(press(kDomainsDialog, kRestartButton));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kRestartDialog).isNull());
  gui_.step(artifacts_, "restart");
  EXPECT_EQ(text(kRestartDialog, kLevelCombo), "ERROR");
  const auto restart_blocks = [&] { return gui_session::of_code(gui_session::sent_by(records, gui_.pid()), "SR"); };
  struct Case {
    const char* what;
    int row;  // -1: the combo left as it opened
    uint16_t code;
  };
  const Case cases[] = {{"untouched: ERROR", -1, 8}, {"UNRECOVERABLE", 3, 16}, {"WARNING", 0, 4}, {"WARNING again", -1, 4}};
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.row >= 0) {
      ASSERT_TRUE(gui_.act("select " + std::to_string(kRestartDialog) + " " + std::to_string(kLevelCombo) + " " +
                           std::to_string(c.row)));
    }
    ASSERT_TRUE(press(kRestartDialog, kOk));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return restart_blocks().size() == sent + 1; }, 30));
    const std::vector<uint8_t> b = restart_blocks()[sent++].block;
    EXPECT_EQ(co::bytes::load16le(b.data() + 2040), c.code);
    ASSERT_EQ(co::bytes::load16le(b.data() + RB_SR_LIST_COUNT), 20u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 20; ++i)
      names.emplace_back(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES + 64 * i),
                         strnlen(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES + 64 * i), 64));
    EXPECT_EQ(names, order);
    EXPECT_EQ(co::bytes::load32le(b.data() + 1952 + 80), 3u) << "the request's sequence number";
    EXPECT_FALSE(kvxtest::shown_frame(gui_.dump(), kRestartDialog) == nullptr) << "the dialog stays open";
    EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  }
  // The fifth restart refused, the sixth taken with the scheduler down.
  ASSERT_TRUE(press(kRestartDialog, kOk));
  EXPECT_EQ(answer_box("ok"), "Validation Error: See the log for more details");
  ASSERT_TRUE(press(kRestartDialog, kOk));
  EXPECT_EQ(answer_box("ok"), "The Scheduler is not started.\n\r\nNo requests will be processed until it is started.");
  ASSERT_TRUE(press(kRestartDialog, kCancel));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kRestartDialog) == nullptr; }, 10));
}

// The domains' first listing refused by the executor: the list opens
// empty with only Refresh usable, and Refresh lists both domains.
TEST_F(GuiRequestDrillDown, AFailedListingOfTheDomainsLeavesTheListEmptyAndRefreshListsThemAgain) {
  start_request_handler();
  if (HasFatalFailure()) return;
  two_domain_request();
  if (HasFatalFailure()) return;
  // 'LS' 1 is the window's list, 2 the dialog's first.
  restart_executor({"--refuse", "LS#2:3004"});
  if (HasFatalFailure()) return;
  open();
  if (HasFatalFailure()) return;
  open_row(kDomainsDialog);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(kvxtest::gui_holds([&] { return dialog_rows(kDomainsDialog).empty(); }, 1000));
  gui_.step(artifacts_, "domains-unread");
  for (int b : {kHoldButton, kReleaseButton, kRestartButton, kDetailsButton, kStatisticsButton})
    EXPECT_FALSE(button_on(kDomainsDialog, b)) << b;
  ASSERT_TRUE(press(kDomainsDialog, kRefreshButton));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return dialog_rows(kDomainsDialog).size() == 2; }, 30));
  gui_.step(artifacts_, "domains-refreshed");
  ASSERT_TRUE(press(kDomainsDialog, kOk));
}

// A recurring inventory whose recursion the window stops: the server then
// keeps it with its recursion ending now (LSRQ -A).
TEST_F(GuiRequestMonitor, StopRecursionOfARecurringInventoryEndsItsRecursionNow) {
  start_request_handler();
  if (HasFatalFailure()) return;
  const size_t before = scheduler_starts();
  ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
  ASSERT_NO_FATAL_FAILURE(await_scheduler(before));
  const Ran inv = qlon({"INV", "-W", kServer, "-D", "12/31/30", "-T", "09:30", "-RW", "1", "-ED", "12/31/35"});
  ASSERT_EQ(inv.rc, 0) << inv.out << log();
  const std::string ends = "Recursion ends . . . . . . . . . : ";
  ASSERT_TRUE(road::wait_until([&] { return has(qlon({"LSRQ", "1", "-A", "-L"}).out, ends + "12/31/35"); }, 30))
      << qlon({"LSRQ", "1", "-A", "-L"}).out << log();
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows().size() == 1; }, 30));
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 6893"));
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &today);
  std::string out;
  EXPECT_TRUE(road::wait_until([&] { return has(out = qlon({"LSRQ", "1", "-A", "-L"}).out, ends + date); }, 30))
      << out << log();
  gui_.step(artifacts_, "recursion stopped");
  EXPECT_TRUE(kvxtest::shown_frame(gui_.dump(), kResults) == nullptr) << "a stop that worked shows no results";
}

}  // namespace
