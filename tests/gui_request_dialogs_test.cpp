// The change-management request dialogs in qlongui against a real server,
// driven through the UI test port (a PNG and a dump of each step), with the
// executor's recording of the blocks and the command line as the oracle:
// authorize from the catalog window for two chosen targets ends in the
// results list ("Correlators") and LSCM shows the file authorized on both;
// unauthorize takes it back; a second press is a second request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/server_session.h"
#include "ui/framework/gi_area.h"
#include "ui/requests/gi_rbreq.h"

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GRDSRV";
constexpr const char* kUser = "GRDADM";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr const char* kProcedure = "GRD.END.PROC";
constexpr int kCatalogList = 4000, kDialog = 1022, kResults = 1065;

class GuiRequestDialogs : public road_server::RoadServer {
 protected:
  GuiRequestDialogs() : RoadServer({kServer, "GRDNET", "GRDALL", kUser, "grd-pw-1", "GRDNONE", "GRDLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    for (const char* t : {"AGA1", "AGA2", "AGA3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    // The target filter dialog lists the access keys.
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
    fs::create_directories(dir() / "records");
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  // qlongui's catalog window, once it lists `rows` entries; `controls`
  // for the executor.
  void open_catalog(size_t n = 1, std::vector<std::string> controls = {}) {
    controls.insert(controls.end(), {"--record", (dir() / "records").string()});
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
    ASSERT_TRUE(gui_wait([&] { return rows(kvxtest::kTopFrame, kCatalogList).size() == n; }, 30)) << log();
  }
  // Data files catalogued beside the change file.
  void catalogue(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      const fs::path file = repos() / n;
      msg_test::write_file(file, "data of " + n + "\n");
      ASSERT_EQ(qlon({"CAT", n, file.string()}).rc, 0) << log();
    }
  }
  // The text of the message box shown first, once there is one; it is
  // answered OK after a PNG.
  std::string box(const std::string& step) {
    std::string text;
    gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 30);
    const Json shown = gui_.step(artifacts_, step);
    if (shown["boxes"].size() == 0) return "(no box)";
    text = shown["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui_.act("press " + std::to_string(shown["boxes"][0]["id"].asInt()) + " ok"));
    EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 30));
    return text;
  }
  // Column `column` of every row of list `list` in window `frame`.
  std::vector<std::string> rows(int frame, int list, int column = 0) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][column].asString());
    }
    return out;
  }
  std::string cells(int frame, int list, int column) {
    std::string all;
    for (const std::string& c : rows(frame, list, column)) all += c + "\n";
    return all;
  }
  bool visible(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 30);
  }
  bool gone(int frame) {
    return gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 30);
  }
  // The dialog of catalog command `command` over the change file, `targets`
  // chosen in its list.
  void choose(unsigned command, const std::vector<std::string>& targets, const std::vector<int>& files = {0}) {
    for (size_t i = 0; i < files.size(); ++i)
      ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(files[i]) + (i == 0 ? "" : " ctrl")));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(command)));
    ASSERT_TRUE(visible(kDialog)) << log();
    ASSERT_TRUE(gui_wait([&] { return rows(kDialog, 4381).size() >= targets.size(); }, 30)) << log();
    const std::vector<std::string> listed = rows(kDialog, 4381);
    bool first = true;
    for (const std::string& t : targets) {
      const auto at = std::find(listed.begin(), listed.end(), t);
      ASSERT_NE(at, listed.end()) << t;
      ASSERT_TRUE(gui_.act("click 1022 4381 " + std::to_string(at - listed.begin()) + (first ? "" : " ctrl")));
      first = false;
    }
  }
  // The action button, and the results list that follows: its rows' texts
  // and its summary line.
  std::pair<std::vector<std::string>, std::string> submit(const std::string& step, bool pressed = false) {
    if ((!pressed && !gui_.act("click 1022 4380")) || !visible(kResults)) return {};
    const Json shown = gui_.step(artifacts_, step);
    const Json& controls = shown["windows"].withId(kResults)["controls"];
    std::pair<std::vector<std::string>, std::string> out{rows(kResults, 4000), controls.withId(4434)["text"].asString()};
    for (const Json& column : controls.withId(4000)["columns"].items())
      EXPECT_GT(column["drawn"].asInt(), 0) << step << ": " << column["title"].asString();
    EXPECT_TRUE(has(shown["windows"].withId(kResults)["title"].asString(), "Correlators"));
    EXPECT_TRUE(gui_.act("click 1065 4001"));
    EXPECT_TRUE(gone(kResults));
    return out;
  }
  void queued_with_box(const std::string& step, const char* told);
  void termination_refused(const std::string& step, const char* target, const char* told);
  // A procedure in the server's catalog, for a termination procedure.
  void catalogue_procedure() {
    cat_entry e{};
    ASSERT_EQ(co_dot_to_glob(ctx_, &e.glob, kProcedure), 0);
    e.subtree = co_find_subtree(ctx_, &e.glob);
    e.obj_type = 0x10500000;
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0);
  }
  std::vector<gui_session::Sent> sent(const char* code) {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"))), code);
  }
  // LSCM's status line of the change file on `target`.
  std::string status_on(const char* target) {
    const std::string out = qlon({"LSCM", kCf, "-W", target, "-L"}).out;
    const size_t at = out.find("Status: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  }

  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
};

std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), strnlen(reinterpret_cast<const char*>(b.data() + at), n));
}

TEST_F(GuiRequestDialogs, AuthorizeForTwoChosenTargetsIsOneRequestTheResultsListShowsAndLscmFollows) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog();
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1", "AGA2"});
  if (HasFatalFailure()) return;
  const Json shown = gui_.step(artifacts_, "authorize");
  const Json& dialog = shown["windows"].withId(kDialog);
  EXPECT_TRUE(has(dialog["title"].asString(), "Authorize Files"));
  EXPECT_EQ(dialog["controls"].withId(4249)["lines"].strings(), std::vector<std::string>{kCf});
  EXPECT_EQ(dialog["controls"].withId(4380)["text"].asString(), "&Authorize");
  EXPECT_TRUE(dialog["controls"].withId(4380)["enabled"].asBool());
  // The rows were clicked in the types' view beside the names: the names
  // stay in sight, as the change file does beside the request ids below.
  EXPECT_GT(dialog["controls"].withId(4381)["columns"][0]["drawn"].asInt(), 0);

  const auto [ids, summary] = submit("authorized");
  ASSERT_EQ(ids.size(), 1u) << log();
  EXPECT_EQ(rows(kResults, 4000, 1), std::vector<std::string>{});  // the list is gone with OK
  const std::string id_prefix = std::string(kServer) + " " + kUser + " ";
  EXPECT_EQ(ids[0].rfind(id_prefix, 0), 0u) << ids[0];
  EXPECT_EQ(ids[0].substr(ids[0].size() - 2), " 0") << ids[0];
  EXPECT_EQ(summary, "Request scheduled successfully");
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const std::vector<uint8_t>& b = sr[0].block;
  EXPECT_EQ(b.size(), 5332u + 64);
  EXPECT_EQ(co::bytes::load16le(b.data() + 446), 65);
  EXPECT_EQ(co::bytes::load16le(b.data() + 5252), 2);
  EXPECT_EQ(text_at(b, 5256, 64), "AGA1");
  EXPECT_EQ(text_at(b, 5320, 64), "AGA2");
  for (const char* t : {"AGA1", "AGA2"})
    EXPECT_TRUE(gui_wait([&] { return status_on(t) == "Status: AVAILABLE"; }, 60)) << t << ": " << status_on(t);
  EXPECT_NE(status_on("AGA3"), "Status: AVAILABLE");

  // The dialog stays open: a second press is a second request.
  const auto again = submit("authorized-again");
  ASSERT_EQ(again.first.size(), 1u) << log();
  EXPECT_NE(again.first[0], ids[0]);
  ASSERT_TRUE(gui_.act("click 1022 4382"));
  ASSERT_TRUE(gone(kDialog));

  choose(6215, {"AGA1", "AGA2"});
  if (HasFatalFailure()) return;
  const Json un = gui_.step(artifacts_, "unauthorize");
  EXPECT_TRUE(has(un["windows"].withId(kDialog)["title"].asString(), "Unauthorize Files"));
  EXPECT_EQ(un["windows"].withId(kDialog)["controls"].withId(4380)["text"].asString(), "Unauthorize");
  const auto taken_back = submit("unauthorized");
  ASSERT_EQ(taken_back.first.size(), 1u) << log();
  EXPECT_EQ(co::bytes::load16le(sent("SR").back().block.data() + 446), 66);
  for (const char* t : {"AGA1", "AGA2"})
    EXPECT_TRUE(gui_wait([&] { return status_on(t) != "Status: AVAILABLE"; }, 60)) << t << ": " << status_on(t);
}

// Three change files for five targets: three requests, each naming the
// five, one row each.
TEST_F(GuiRequestDialogs, ThreeFilesForFiveTargetsAreThreeRequestsOfFiveNames) {
  catalogue({"GRD.F1", "GRD.F2"});
  for (const char* t : {"AGA4", "AGA5"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog(3);
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1", "AGA2", "AGA3", "AGA4", "AGA5"}, {0, 1, 2});
  if (HasFatalFailure()) return;
  const auto [ids, summary] = submit("three-files");
  EXPECT_EQ(ids.size(), 3u) << log();
  EXPECT_EQ(summary, "All request scheduled successfully");
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 3u);
  std::vector<std::string> files;
  for (const auto& b : sr) {
    EXPECT_EQ(b.block.size(), 5332u + 256);
    EXPECT_EQ(co::bytes::load16le(b.block.data() + 5252), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(text_at(b.block, 5256 + 64 * i, 64), "AGA" + std::to_string(i + 1));
    files.push_back(text_at(b.block, 1554 + 11, 65));
  }
  EXPECT_EQ(files.size(), 3u);
}

// The block of the authorize dialog, sent again in the session of a user
// limited to its own target: taken as it is when it names the user's own
// target (the workstation's), refused by the server when it names another.
// (The catalog window offers an own-target user no Authorize..., so the
// block comes from a user who may.)
TEST_F(GuiRequestDialogs, TheServerTakesAnOwnTargetUsersBlockForItsOwnTargetAndRefusesItNamingAnother) {
  std::vector<uint8_t> own_only = rb_blocks::kEveryRight;
  own_only[6] = 1;  // R7: the user's own target only
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "GRDOWN", own_only), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "GRDOWNU", "own-pw-1", "GRDOWN", 3, true, {}), 0);
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog();
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(submit("authorized").first.size(), 1u) << log();
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);

  kvxtest::ServerSession session(ctx_, 0x00F60001);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, "GRDOWNU", "own-pw-1");
  ASSERT_NE(handle, 0u) << log();
  for (const auto& [target, refused] : {std::pair{kServer, false}, {"AGA2", true}}) {
    rb_blocks::Bytes again(sr[0].block.begin(), sr[0].block.end());
    co::bytes::store32le(again.data() + RB_OFF_HANDLE, handle);
    rb_blocks::put_text(again, 5256, 64, target);
    EXPECT_EQ(session.send(again) != 0, refused) << target << log();
  }
  EXPECT_NE(status_on("AGA2"), "Status: AVAILABLE");
}

// A request that reaches a server whose scheduler (or request handler
// too) is not running is queued all the same: its box (3539, 7318), then
// the results list with its id.
void GuiRequestDialogs::queued_with_box(const std::string& step, const char* told) {
  open_catalog();
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1022 4380"));
  EXPECT_TRUE(has(box(step), told)) << log();
  const auto [ids, summary] = submit(step + "-results", true);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].rfind(std::string(kServer) + " " + kUser + " ", 0), 0u) << ids[0];
  EXPECT_EQ(summary, "Request scheduled successfully");
}

TEST_F(GuiRequestDialogs, WithTheSchedulerStoppedTheRequestIsQueuedAndTheUserIsTold) {
  start_request_handler();
  if (HasFatalFailure()) return;
  queued_with_box("scheduler-down", "The Scheduler is not started.");
}

TEST_F(GuiRequestDialogs, WithTheRequestHandlerStoppedTheUserIsToldAndSeesTheRequestId) {
  queued_with_box("handler-down", "The Request Handler is not started.");
}

// A termination procedure that the catalog does not hold (7694), or one
// that it holds for a termination target that does not exist (7594): the
// box once, nothing sent, no results list.
void GuiRequestDialogs::termination_refused(const std::string& step, const char* target, const char* told) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  // The procedure is catalogued beside the change file.
  open_catalog(target != nullptr ? 2 : 1);
  if (HasFatalFailure()) return;
  const std::vector<std::string> listed = rows(kvxtest::kTopFrame, kCatalogList);
  const auto file = std::find(listed.begin(), listed.end(), kCf);
  ASSERT_NE(file, listed.end());
  choose(6214, {"AGA1", "AGA2"}, {static_cast<int>(file - listed.begin())});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act(std::string("text 1022 5446 ") + (target != nullptr ? kProcedure : "GRD.NO.PROC")));
  if (target != nullptr) {
    ASSERT_TRUE(gui_.act("key 1022 4246 End"));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(gui_.act("key 1022 4246 Backspace"));
    ASSERT_TRUE(gui_.act(std::string("text 1022 4246 ") + target));
  }
  ASSERT_TRUE(gui_.act("click 1022 4380"));
  EXPECT_TRUE(has(box(step), told)) << log();
  // Told once for the block, not once per target; no results list.
  EXPECT_TRUE(kvxtest::gui_holds(
      [&] {
        const Json d = gui_.dump();
        return d["boxes"].size() == 0 && !d["windows"].withId(kResults)["visible"].asBool();
      },
      1000));
  EXPECT_EQ(sent("SR").size(), 0u);
}

TEST_F(GuiRequestDialogs, ATerminationProcedureThatIsNoneSendsNothing) {
  termination_refused("no-procedure", nullptr, "Termination Procedure doesn't exist");
}

TEST_F(GuiRequestDialogs, ATerminationTargetThatIsNoneSendsNothing) {
  catalogue_procedure();
  termination_refused("no-termination-target", "GRDNOTGT", "Termination Target doesn't exist");
}

// Refused requests: each row the text of its code, the summary their count.
TEST_F(GuiRequestDialogs, RefusedRequestsShowTheirErrorTextsAndHowManyFailed) {
  catalogue({"GRD.F1", "GRD.F2"});
  open_catalog(3, {"--refuse", "SR#1:3102", "--refuse", "SR#2:4002", "--refuse", "SR#3:7777"});
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1"}, {0, 1, 2});
  if (HasFatalFailure()) return;
  const auto [texts, summary] = submit("refused");
  // Each row has the request-error text of its own code; a code without
  // one reads "Error".
  const std::vector<std::string> want{"Error: The Request Handler is full",
                                      "The Scheduler detected an internal error: See the log for more details",
                                      "Error"};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(summary, "3 requests failed");
}

// Select...: the target selection dialog over the request dialog's list.
// Its filter "AG*", two of its targets added, OK: the request dialog lists
// those two, both selected. Opened again it holds them (not offered on the
// right); Cancel after an Add changes nothing.
TEST_F(GuiRequestDialogs, SelectAddsTheFilteredTargetsChosenAndCancelKeepsTheList) {
  constexpr int kSelect = 1306, kFilters = 301;
  open_catalog();
  if (HasFatalFailure()) return;
  choose(6214, {});
  if (HasFatalFailure()) return;
  const auto lines = [&](int list) {
    return gui_.dump()["windows"].withId(kSelect)["controls"].withId(list)["lines"].strings();
  };
  const auto open_select = [&] {
    EXPECT_TRUE(gui_.act("click 1022 5599"));
    EXPECT_TRUE(visible(kSelect));
  };
  open_select();
  EXPECT_TRUE(lines(4003).empty()) << "nothing selected in the request dialog: nothing preloaded";
  ASSERT_TRUE(gui_.act("click 1306 5576"));
  ASSERT_TRUE(visible(kFilters)) << kvxtest::shown_frames(gui_);
  const std::string mask = std::to_string(kFilters) + " 5350";
  ASSERT_TRUE(gui_.act("key " + mask + " End"));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(gui_.act("key " + mask + " Backspace"));
  ASSERT_TRUE(gui_.act("text " + mask + " AG*"));
  ASSERT_TRUE(gui_.act("click 301 4001"));
  ASSERT_TRUE(gone(kFilters));
  ASSERT_TRUE(gui_wait([&] { return lines(4449) == std::vector<std::string>{"AGA1", "AGA2", "AGA3"}; }, 30))
      << testing::PrintToString(lines(4449)) << log();
  ASSERT_TRUE(gui_.act("click 1306 4449 0"));
  ASSERT_TRUE(gui_.act("click 1306 4449 1"));
  ASSERT_TRUE(gui_.act("click 1306 4104"));
  EXPECT_EQ(lines(4003), (std::vector<std::string>{"AGA1", "AGA2"}));
  EXPECT_EQ(lines(4449), std::vector<std::string>{"AGA3"}) << "an added target leaves the right list";
  gui_.step(artifacts_, "select");
  ASSERT_TRUE(gui_.act("click 1306 4001"));
  ASSERT_TRUE(gone(kSelect));
  const Json dialog = gui_.step(artifacts_, "selected")["windows"].withId(kDialog);
  std::vector<std::pair<std::string, bool>> listed;
  for (const Json& r : dialog["controls"].withId(4381)["rows"].items())
    listed.emplace_back(r["cells"][0].asString(), r["selected"].asBool());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{{"AGA1", true}, {"AGA2", true}}));
  EXPECT_TRUE(dialog["controls"].withId(4380)["enabled"].asBool());
  // The rows were clicked in the types' view beside the names: the names
  // stay in sight, as the change file does beside the request ids below.
  EXPECT_GT(dialog["controls"].withId(4381)["columns"][0]["drawn"].asInt(), 0);

  // Again: the two preloaded and not offered; an Add then Cancel keeps them.
  open_select();
  EXPECT_EQ(lines(4003), (std::vector<std::string>{"AGA1", "AGA2"}));
  const std::vector<std::string> offered = lines(4449);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "AGA1"), 0);
  const auto third = std::find(offered.begin(), offered.end(), "AGA3");
  ASSERT_NE(third, offered.end());
  ASSERT_TRUE(gui_.act("click 1306 4449 " + std::to_string(third - offered.begin())));
  ASSERT_TRUE(gui_.act("click 1306 4104"));
  EXPECT_EQ(lines(4003), (std::vector<std::string>{"AGA1", "AGA2", "AGA3"}));
  ASSERT_TRUE(gui_.act("click 1306 2"));
  ASSERT_TRUE(gone(kSelect));
  EXPECT_EQ(rows(kDialog, 4381), (std::vector<std::string>{"AGA1", "AGA2"}));
}

}  // namespace
