// The request window's delete and erase dialogs against a real server,
// driven through the UI test port with a PNG and a dump of each step; the
// executor's recording of the blocks the dialogs send and LSRQ as the
// oracles: every line selected at opening (OK disabled with none), Cancel
// sending nothing, one box for a stopped scheduler however many blocks were
// taken and every refused block listed after the run, an erase of a
// request the server no longer has counting as done, a refused erase
// listed, and a plan's entries shown before its row is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_request.h"
#include "tests/road.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/router_fixture.h"
#include "tests/support/rq_tree.h"
#include "tests/support/server_session.h"
#include "platform/test_install.h"

using kvxtest::Json;

namespace {

constexpr const char* kServer = "RQDSRV";
constexpr const char* kTitle = "Requests";
constexpr int kList = 4000, kDialog = 1042, kLines = 4000, kOk = 4001, kCancel = 2, kHelp = 4008;
constexpr int kSelectAll = 6301, kDelete = 6208, kErase = 6887;
constexpr uint16_t kWaiting = 33, kFailed = 1025, kPlan = 64;
constexpr size_t kSrType = 446, kSrKey = 1952, kSrSubreq = 2040;
constexpr size_t kPsKey = RB_COMMON_LEN;  // the request id of a purge block
const road_server::Names kNames{kServer, "RQDNET", "RQDALL", "RQDADM", "rqd-pw-1", "RQDNONE", "RQDLOW", "low-pw-1"};
const std::string kSchedulerDown =
    "The Scheduler is not started.\n\r\nNo requests will be processed until it is started.";

rq_tree::Tree request(uint32_t seq, uint16_t state) {
  return {kNames.user, kServer, seq, 1, state, 1, {{"", state, {{kServer, kServer, state}}, {}}}, {}};
}

class GuiRequestDelete : public road_server::GuiRoadServer {
 protected:
  // Room for the wide request's targets.
  GuiRequestDelete() : GuiRoadServer(kNames) { more_config_ = "MAX TARGETS: 1000\n"; }

  // The executor records every block and answers the listed ones itself.
  // `time_scale` the GUI's, when given (platform.ini [gui] time scale).
  // `held`: more of the executor's controls (block_controls.h).
  void start(const std::vector<rq_tree::Tree>& trees, std::vector<std::string> refusals,
             const std::string& time_scale = {}, const std::vector<std::string>& held = {}) {
    if (!time_scale.empty()) {
      const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
      msg_test::write_file(ini, msg_test::read_file(ini) + "[gui]\ntime scale = " + time_scale + "\n");
    }
    // The request window has "&Delete..." only for a user without the
    // system-view right (0x1000): every other right.
    char profile[16] = {};
    std::strcpy(profile, kNames.profile);
    const char* key = profile;
    ASSERT_EQ(db_del(ctx_, DB_APR, 1, &key), 0);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, kNames.profile, {3, 3, 15, 3, 3, 2, 0, 1, 1}), 0);
    start_request_handler();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rq_tree::put_trees(ctx_, trees), 0);
    std::filesystem::create_directories(records());
    std::vector<std::string> controls{"--record", records().string()};
    for (const std::string& r : refusals) controls.insert(controls.end(), {"--refuse", r});
    controls.insert(controls.end(), held.begin(), held.end());
    exec_.stop();
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"REQ"}, "", "", kTitle, error)) << error << log();
    ASSERT_TRUE(kvxtest::gui_wait([&] { return window_rows() == trees.size(); }, 30)) << window_rows();
  }
  size_t window_rows() {
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    return w != nullptr ? kvxtest::list_cells(*w, kList).size() : 0;
  }
  // The dialog titled `title` once it is up.
  Json dialog(const std::string& title) { return kvxtest::wait_frame(gui_, kDialog, title); }
  static std::vector<std::string> lines(const Json& frame) {
    std::vector<std::string> out;
    for (const Json& item : frame["controls"].withId(kLines)["lines"].items()) out.push_back(item.asString());
    return out;
  }
  static bool all_selected(const Json& frame) {
    const Json& list = frame["controls"].withId(kLines);
    return list["selection"].size() == list["lines"].size();
  }
  void choose_all_and(int item) {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kSelectAll)));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item)));
  }
  bool press(const Json& frame, int button) {
    return gui_.act("click " + std::to_string(frame["id"].asInt()) + " " + std::to_string(button));
  }
  std::vector<gui_session::Sent> sent(const char* code) {
    return gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), code);
  }
  // The one box up, answered with OK after its text was read.
  std::string answer_box() {
    Json dump;
    if (!kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30)) return "no box";
    EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    return dump["boxes"][0]["text"].asString();
  }
  // The read-only list of the run's outcome over the dialog `title`.
  Json outcome(const std::string& title) {
    Json found;
    kvxtest::gui_wait(
        [&] {
          const Json dump = gui_.dump();
          for (const Json& w : dump["windows"].items())
            if (w["id"].asInt() == kDialog && w["title"].asString() == title &&
                !w["controls"].withId(kLines)["enabled"].asBool())
              return (found = w), true;
          return false;
        },
        30);
    return found;
  }
  bool ok_enabled(const Json& frame) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, frame["id"].asInt(), frame["title"].asString());
    return f != nullptr && (*f)["controls"].withId(kOk)["enabled"].asBool();
  }
  bool dialogs_gone() {
    return kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kDialog) == nullptr; }, 30);
  }

  std::filesystem::path records() const { return dir() / "records"; }
};

std::string id_text(uint32_t seq) { return std::string(kServer) + " " + kNames.user + " " + std::to_string(seq) + " 0"; }

// Three waiting requests: all three listed and selected; Cancel sends
// nothing and reads no list; OK sends one delete block per request in line
// order (the whole request: the list is one row per request), then reads
// the list again; two taken while the scheduler is not started give one
// 3539 box after the run and no other.
TEST_F(GuiRequestDelete, DeleteOfThreeRowsSendsABlockEachAndSaysOnceThatTheSchedulerIsNotStarted) {
  // The first two taken while the scheduler is not started (the executor
  // answers them as the server would), the third goes to the server.
  start({request(1, kWaiting), request(2, kWaiting), request(3, kWaiting)}, {"SR#1:4005", "SR#2:4005"});
  if (HasFatalFailure()) return;
  choose_all_and(kDelete);
  if (HasFatalFailure()) return;
  Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete-dialog");
  EXPECT_EQ(lines(d), (std::vector<std::string>{id_text(1), id_text(2), id_text(3)}));
  EXPECT_TRUE(all_selected(d));
  // A click takes a line out of the selection: none left, OK is disabled.
  for (int line = 0; line < 3; ++line)
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDialog) + " " + std::to_string(kLines) + " " + std::to_string(line)));
  EXPECT_FALSE(ok_enabled(d));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDialog) + " " + std::to_string(kLines) + " 1"));
  EXPECT_TRUE(ok_enabled(d));
  const size_t lists = sent("LS").size();
  ASSERT_TRUE(press(d, kCancel));
  ASSERT_TRUE(dialogs_gone());
  EXPECT_TRUE(sent("SR").empty()) << "Cancel sends nothing";
  EXPECT_TRUE(kvxtest::gui_holds([&] { return sent("LS").size() == lists; }, 1000)) << "and reads no list again";

  choose_all_and(kDelete);
  if (HasFatalFailure()) return;
  d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull());
  ASSERT_TRUE(press(d, kOk));
  EXPECT_EQ(answer_box(), kSchedulerDown);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0; }, 1000)) << "one box only";
  ASSERT_TRUE(dialogs_gone());
  const auto blocks = sent("SR");
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& b = blocks[0].block;
  EXPECT_EQ(co::bytes::load16le(b.data() + kSrType), 15u) << "a delete";
  EXPECT_EQ(co::bytes::load32le(b.data() + kSrKey + 80), 3u) << "the last line last";
  EXPECT_EQ(b[kSrSubreq], 0) << "the whole request";
  EXPECT_TRUE(kvxtest::gui_wait([&] { return sent("LS").size() > lists; }, 30)) << "OK reads the list again";
}

// A stopped scheduler said once does not silence the refused blocks: the
// two refused after it are both listed once the run has ended.
TEST_F(GuiRequestDelete, EveryRefusedDeleteIsListedAfterTheRunBesideTheStoppedSchedulersBox) {
  start({request(1, kWaiting), request(2, kWaiting), request(3, kWaiting)}, {"SR#1:4005", "SR#2:3143", "SR#3:3143"});
  if (HasFatalFailure()) return;
  choose_all_and(kDelete);
  if (HasFatalFailure()) return;
  const Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(press(d, kOk));
  EXPECT_EQ(answer_box(), kSchedulerDown);
  const Json failures = outcome("Delete Request");
  ASSERT_FALSE(failures.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete-failures");
  const std::string refused = ": Validation Error: See the log for more details";
  EXPECT_EQ(lines(failures), (std::vector<std::string>{id_text(2) + refused, id_text(3) + refused}));
  ASSERT_TRUE(press(failures, kOk));
  ASSERT_TRUE(dialogs_gone());
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
}

// A row of a domain-level list deletes the request at that domain only, a
// row of a target-level list at that target only: the block names it as a
// server (11) or a target (10).
TEST_F(GuiRequestDelete, TheListLevelGivesTheDeleteItsScope) {
  constexpr int kIncludeDialog = 1361, kInclude = 6303, kTargetLevel = 5421, kDomainLevel = 5423;
  // A request for each case: a deleted one is no longer deletable.
  start({request(5, kWaiting), request(6, kWaiting)}, {});
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    int level_button;
    uint16_t list_kind;
  };
  size_t n = 0;
  for (const Case& c : {Case{"domains", kDomainLevel, 11}, Case{"targets", kTargetLevel, 10}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kInclude)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kIncludeDialog).isNull());
    ASSERT_TRUE(gui_.act("click " + std::to_string(kIncludeDialog) + " " + std::to_string(c.level_button)));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kIncludeDialog) + " " + std::to_string(kOk)));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kIncludeDialog) == nullptr; }, 30));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return window_rows() == 2; }, 30));
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(n)));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kDelete)));
    const Json d = dialog("Delete Request");
    ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
    EXPECT_EQ(lines(d), std::vector<std::string>{id_text(static_cast<uint32_t>(5 + n)) + " " + kServer});
    ASSERT_TRUE(press(d, kOk));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == n + 1; }, 30));
    const std::vector<uint8_t> b = sent("SR")[n++].block;
    EXPECT_EQ(co::bytes::load16le(b.data() + RB_SR_LIST), c.list_kind);
    ASSERT_EQ(co::bytes::load16le(b.data() + RB_SR_LIST_COUNT), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES)), kServer);
    ASSERT_TRUE(dialogs_gone());
  }
}

// Delete of the open-target dialog: the request at the chosen target, in
// one block that names it (scope 3); OK reads the targets again.
TEST_F(GuiRequestDelete, DeleteInTheOpenTargetDialogSendsOneBlockNamingTheTarget) {
  constexpr int kTargetsDialog = 1370, kTargetList = 5579, kOpen = 6886, kDeleteButton = 4047;
  start({request(4, kWaiting)}, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kTargetsDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const Json dump = gui_.dump();
        const Json* f = kvxtest::shown_frame(dump, kTargetsDialog);
        return f != nullptr && kvxtest::list_cells(*f, kTargetList).size() == 1;
      },
      30));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kTargetsDialog) + " " + std::to_string(kTargetList) + " 0"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kTargetsDialog) + " " + std::to_string(kDeleteButton)));
  const Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(lines(d), std::vector<std::string>{id_text(4) + " " + kServer});
  ASSERT_TRUE(press(d, kOk));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 1; }, 30));
  const std::vector<uint8_t> b = sent("SR")[0].block;
  EXPECT_EQ(co::bytes::load16le(b.data() + kSrType), 15u);
  EXPECT_EQ(co::bytes::load32le(b.data() + kSrKey + 80), 4u);
  ASSERT_EQ(co::bytes::load16le(b.data() + RB_SR_LIST_COUNT), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES)), kServer);
  EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kDialog) == nullptr; }, 30));
  EXPECT_FALSE(kvxtest::shown_frame(gui_.dump(), kTargetsDialog) == nullptr) << "the targets dialog stays";
}

// Two finished requests erased: the first, erased by the command line
// while the dialog is up, the server no longer has (0x2002): that counts as
// done; the refused second is the one line of the failures dialog.
TEST_F(GuiRequestDelete, AnEraseOfARequestAlreadyGoneIsDoneAndARefusedOneIsListed) {
  start({request(1, kFailed), request(2, kFailed)}, {"PS#2:3143"});
  if (HasFatalFailure()) return;
  choose_all_and(kErase);
  if (HasFatalFailure()) return;
  const Json d = dialog("Erase Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(d["controls"].withId(kOk)["text"].asString(), "Erase");
  // Help shows the erase panel in a viewer of its own, closed again.
  ASSERT_TRUE(press(d, kHelp));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 7317; }, 30));
  const auto viewers = [&] {
    std::vector<int> ids;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items())
      if (w["visible"].asBool() && w["id"].asInt() != kvxtest::kTopFrame && w["id"].asInt() != kDialog)
        ids.push_back(w["id"].asInt());
    return ids;
  };
  for (const int id : viewers()) EXPECT_TRUE(gui_.act("close " + std::to_string(id)));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return viewers().empty(); }, 30)) << kvxtest::shown_frames(gui_);
  const road::Ran erased = qlon({"ERASERQ", "1"});
  ASSERT_EQ(erased.rc, 0) << erased.out << log();
  ASSERT_TRUE(press(d, kOk));
  const Json failures = dialog("Failed to purge the following requests");
  ASSERT_FALSE(failures.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "erase-failures");
  EXPECT_EQ(lines(failures), std::vector<std::string>{std::string(kServer) + "." + kNames.user + ".2.0."});
  const auto purges = sent("PS");
  ASSERT_EQ(purges.size(), 1u) << "the refused one never reached the server";
  EXPECT_EQ(co::bytes::load32le(purges[0].block.data() + kPsKey + 80), 1u);
  ASSERT_TRUE(press(failures, kOk));
  ASSERT_TRUE(dialogs_gone());
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "no box per failed erase";
}

// A waiting plan of two entries: Delete... shows its entries first;
// cancelling that warning sends nothing and still ends the dialog; OK
// deletes the whole plan in one block.
TEST_F(GuiRequestDelete, APlanRowShowsItsEntriesFirstAndItsWarningCancelledSendsNothing) {
  rq_tree::Tree plan{kNames.user, kServer, 7, kPlan, kWaiting, 1,
                     {{"ENTRY1", kWaiting, {{kServer, kServer, kWaiting}}, {}},
                      {"ENTRY2", kWaiting, {{kServer, kServer, kWaiting}}, {}}},
                     {}};
  start({plan}, {});
  if (HasFatalFailure()) return;
  const std::string prefix = std::string(kServer) + "." + kNames.user + ".7.0.";
  for (const int button : {kCancel, kOk}) {
    SCOPED_TRACE(button == kOk ? "OK" : "Cancel");
    choose_all_and(kDelete);
    if (HasFatalFailure()) return;
    const Json d = dialog("Delete Request");
    ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(press(d, kOk));
    const Json warning = dialog("The following requests in plan are purged too");
    ASSERT_FALSE(warning.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, "plan-warning");
    EXPECT_EQ(lines(warning), (std::vector<std::string>{prefix + "ENTRY1", prefix + "ENTRY2"}));
    ASSERT_TRUE(press(warning, button));
    ASSERT_TRUE(dialogs_gone());
    EXPECT_EQ(sent("SR").size(), button == kOk ? 1u : 0u);
  }
  const std::vector<uint8_t> b = sent("SR")[0].block;
  EXPECT_EQ(co::bytes::load32le(b.data() + kSrKey + 80), 7u);
  EXPECT_EQ(b[kSrSubreq], 0) << "the whole plan: no entry named";
}

// The blocks the dialogs sent for the administrator, which the server
// took (the delete and the erase end their requests), sent again on a
// session of the user without rights: the server refuses both for the
// right, before it looks for the request.
TEST_F(GuiRequestDelete, TheLowRightsUsersDeleteAndEraseBlocksAsTheDialogsSendThemAreRefused) {
  start({request(1, kWaiting), request(2, kFailed)}, {});
  if (HasFatalFailure()) return;
  for (const auto& [line, item, title] : {std::tuple{0, kDelete, "Delete Request"}, std::tuple{1, kErase, "Erase Request"}}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(line)));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item)));
    const Json d = dialog(title);
    ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(press(d, kOk));
    // Without the scheduler the delete may say so; nothing is refused.
    ASSERT_TRUE(kvxtest::gui_wait(
        [&] { return gui_.dump()["boxes"].size() > 0 || kvxtest::shown_frame(gui_.dump(), kDialog) == nullptr; }, 30));
    if (gui_.dump()["boxes"].size() > 0) {
      EXPECT_EQ(answer_box(), kSchedulerDown);
    }
    ASSERT_TRUE(dialogs_gone()) << kvxtest::shown_frames(gui_);
  }
  const auto deletes = sent("SR"), erases = sent("PS");
  ASSERT_EQ(deletes.size(), 1u);
  ASSERT_EQ(erases.size(), 1u);
  kvxtest::ServerSession session(ctx_, 0x00F70001);
  ASSERT_TRUE(session.ready());
  const uint32_t low = session.logon(kServer, kNames.low_user, kNames.low_password);
  ASSERT_NE(low, 0u) << log();
  for (const gui_session::Sent* s : {&deletes[0], &erases[0]}) {
    SCOPED_TRACE(s->code);
    rb_blocks::Bytes again(s->block.begin(), s->block.end());
    co::bytes::store32le(again.data() + RB_OFF_HANDLE, low);
    EXPECT_EQ(session.send(again), RB_RC_NOT_AUTH) << log();
  }
}

// A delete of more targets than one block names: the open-target dialog's
// 430 targets go as two blocks of 429 and 1, each (n - 1) x 64 + 5,324
// bytes long, in list order.
TEST_F(GuiRequestDelete, MoreTargetsThanOneBlockNamesGoAsSeveralBlocks) {
  constexpr int kTargetsDialog = 1370, kTargetList = 5579, kOpen = 6886, kDeleteButton = 4047;
  const size_t n = RB_SR_MAX_NAMES + 1;
  rq_tree::Tree wide = request(8, kWaiting);
  wide.functions[0].targets.clear();
  const auto name = [](size_t i) {
    char text[8];
    std::snprintf(text, sizeof text, "T%04zu", i);
    return std::string(text);
  };
  // Clients of another server: the local-target maximum does not count them.
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(router_fixture::put_target(ctx_, name(i), "NET2", name(i), true), 0);
    wide.functions[0].targets.push_back({kServer, name(i), kWaiting});
  }
  start({wide}, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const Json dump = gui_.dump();
        const Json* f = kvxtest::shown_frame(dump, kTargetsDialog);
        return f != nullptr && kvxtest::list_cells(*f, kTargetList).size() == n;
      },
      60))
      << kvxtest::shown_frames(gui_);
  const std::string list = std::to_string(kTargetsDialog) + " " + std::to_string(kTargetList);
  ASSERT_TRUE(gui_.act("click " + list + " 0"));
  ASSERT_TRUE(gui_.act("click " + list + " " + std::to_string(n - 1) + " shift"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kTargetsDialog) + " " + std::to_string(kDeleteButton)));
  const Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(lines(d).size(), n);
  EXPECT_TRUE(all_selected(d));
  ASSERT_TRUE(press(d, kOk));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 2; }, 60)) << sent("SR").size();
  const auto blocks = sent("SR");
  const size_t counts[] = {RB_SR_MAX_NAMES, 1};
  size_t first = 0;
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t>& b = blocks[k].block;
    const size_t names = co::bytes::load16le(b.data() + RB_SR_LIST_COUNT);
    ASSERT_EQ(names, counts[k]);
    EXPECT_EQ(co::bytes::load16le(b.data() + RB_OFF_LENGTH), (names - 1) * 64 + 5324);
    EXPECT_EQ(co::bytes::load16le(b.data() + RB_SR_LIST), 10u) << "targets";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES)), name(first));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + RB_SR_NAMES + 64 * (names - 1))), name(first + names - 1));
    first += names;
  }
}

// While a delete run yields between its blocks, the request window's
// refresh falls due again and again, and waits: no list is read between
// the run's first and last block, the rows stay those the dialog listed;
// the list is read once the run has ended. The refresh runs every 0.3 s
// (the GUI's time scale 0.01), and it did before the run. The answer to
// the run's first block is held four periods (the executor's --delay), so
// that the run outlasts several periods however fast the machine is.
TEST_F(GuiRequestDelete, ARefreshThatFallsDueWhileTheRunYieldsWaitsUntilTheRunHasEnded) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  constexpr int kRefreshOn = 6307;
  constexpr auto kPeriod = std::chrono::milliseconds(300);
  std::vector<rq_tree::Tree> trees;
  for (uint32_t seq = 1; seq <= 12; ++seq) trees.push_back(request(seq, kWaiting));
  start(trees, {}, "0.01", {"--delay", "SR#1:" + std::to_string(4 * kPeriod.count())});
  if (HasFatalFailure()) return;
  const auto lists = [&] {
    size_t n = 0;
    for (const gui_session::Sent& s : gui_session::sent_by(records(), gui_.pid())) n += s.code == "LS" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshOn)));
  const size_t before = lists();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return lists() >= before + 2; }, 30)) << "the refresh runs";
  choose_all_and(kDelete);
  if (HasFatalFailure()) return;
  const Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(press(d, kOk));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == trees.size(); }, 60)) << sent("SR").size();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3 * kPeriod) << "the run outlasted several periods";
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0 || kvxtest::shown_frame(gui_.dump(), kDialog) == nullptr; }, 30));
  if (gui_.dump()["boxes"].size() > 0) {
    EXPECT_EQ(answer_box(), kSchedulerDown);
  }
  ASSERT_TRUE(dialogs_gone());
  const std::vector<gui_session::Sent> all = gui_session::sent_by(records(), gui_.pid());
  size_t first = all.size(), last = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].code == "SR") first = std::min(first, i), last = i;
  ASSERT_LT(first, last);
  for (size_t i = first; i <= last; ++i) EXPECT_EQ(all[i].code, "SR") << "block " << i << " inside the run";
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const auto now = gui_session::sent_by(records(), gui_.pid());
    for (size_t i = last + 1; i < now.size(); ++i)
      if (now[i].code == "LS") return true;
    return false;
  }, 30)) << "the list is read after the run";
}

// The window's timed re-read replaces its rows while the dialog is up (the
// dialog is modal, the idle pass goes on): OK still deletes the requests
// the dialog listed, one block each in line order, from its own copies of
// the rows, not from rows the re-read has freed.
TEST_F(GuiRequestDelete, RowsReReadWhileTheDialogIsUpAreDeletedAsTheDialogListedThem) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  constexpr int kRefreshOn = 6307;
  start({request(1, kWaiting), request(2, kWaiting), request(3, kWaiting)}, {}, "0.01");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kRefreshOn)));
  choose_all_and(kDelete);
  if (HasFatalFailure()) return;
  const Json d = dialog("Delete Request");
  ASSERT_FALSE(d.isNull()) << kvxtest::shown_frames(gui_);
  const size_t lists = sent("LS").size();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("LS").size() >= lists + 2; }, 30)) << "the list is re-read";
  ASSERT_TRUE(press(d, kOk));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 3; }, 30)) << sent("SR").size();
  const auto blocks = sent("SR");
  for (uint32_t seq = 1; seq <= blocks.size(); ++seq)
    EXPECT_EQ(co::bytes::load32le(blocks[seq - 1].block.data() + kSrKey + 80), seq) << "block " << seq;
  ASSERT_TRUE(dialogs_gone());
  EXPECT_NE(kvxtest::shown_frame(gui_.dump(), kvxtest::kTopFrame, kTitle), nullptr) << "the window is still up";
}

}  // namespace
