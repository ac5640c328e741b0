// The remove, uninstall, accept and verify request dialogs in qlongui
// against a real server and its own agent, driven through the UI test port
// (a PNG and a dump of each step), with the executor's recording of the
// blocks and the command line as the oracles; and their option boxes over
// both layouts in the test's own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "tests/road.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/server_session.h"
#include "tests/support/ui_driver.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/request_dialogs/mrxgicac.h"
#include "ui/request_dialogs/mrxgiceo.h"
#include "ui/request_dialogs/mrxgicre.h"
#include "ui/request_dialogs/mrxgicui.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GRASRV";
constexpr const char* kUser = "GRAADM";
constexpr const char* kLowUser = "GRALOW";
constexpr const char* kLowPassword = "low-pw-1";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr const char* kAppRef = "PKG.APP.REF.1";
constexpr const char* kAppUpd = "PKG.APP.UPD.1.2";
constexpr int kCatalogList = 4000, kResults = 1065;
constexpr int kRemove = 1029, kUninstall = 1030, kAccept = 1038, kVerify = 1344;

std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, n));
}

class GuiRemoveAccept : public road_server::RoadServer {
 protected:
  GuiRemoveAccept()
      : RoadServer({kServer, "GRANET", "GRAALL", kUser, "gra-pw-1", "GRANONE", kLowUser, kLowPassword}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    fs::create_directories(dir() / "records");
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  void open_catalog(size_t n) {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", (dir() / "records").string()}), 0);
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
    ASSERT_TRUE(gui_wait([&] { return rows(kvxtest::kTopFrame, kCatalogList).size() == n; }, 30)) << log();
  }
  std::vector<std::string> rows(int frame, int list, int column = 0) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    if (const Json* w = kvxtest::shown_frame(dump, frame))
      for (const Json& r : (*w)["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][column].asString());
    return out;
  }
  bool shown(int frame, bool visible = true) {
    return gui_wait([&] { return (kvxtest::shown_frame(gui_.dump(), frame) != nullptr) == visible; }, 30);
  }
  // The rows of `names` in list `list` of `frame` chosen, the first alone.
  void pick(int frame, int list, const std::vector<std::string>& names) {
    const std::vector<std::string> listed = rows(frame, list);
    bool first = true;
    for (const std::string& name : names) {
      const auto at = std::find(listed.begin(), listed.end(), name);
      ASSERT_NE(at, listed.end()) << name;
      ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(list) + " " +
                           std::to_string(at - listed.begin()) + (first ? "" : " ctrl")));
      first = false;
    }
  }
  // The catalog's `files` chosen, the menu item `command`, its dialog
  // `frame` shown and the server's own target chosen: the dialog's dump.
  Json open_dialog(const std::vector<std::string>& files, unsigned command, int frame, const std::string& step) {
    pick(kvxtest::kTopFrame, kCatalogList, files);
    EXPECT_TRUE(gui_.act("menu 1000 " + std::to_string(command)));
    if (!shown(frame)) return Json();
    EXPECT_TRUE(gui_wait([&] { return !rows(frame, 4381).empty(); }, 30)) << log();
    pick(frame, 4381, {kServer});
    return gui_.step(artifacts_, step);
  }
  // The file action button, and the results list that follows: its rows.
  std::vector<std::string> submit(int frame, const std::string& step) {
    if (!gui_.act("click " + std::to_string(frame) + " 4380") || !shown(kResults)) return {};
    gui_.step(artifacts_, step);
    std::vector<std::string> out = rows(kResults, 4000);
    EXPECT_TRUE(gui_.act("click 1065 4001"));
    EXPECT_TRUE(shown(kResults, false));
    EXPECT_TRUE(gui_.act("click " + std::to_string(frame) + " 4382"));
    EXPECT_TRUE(shown(frame, false));
    return out;
  }
  std::vector<gui_session::Sent> sent() {
    return gui_session::of_code(gui_session::sent_by(dir() / "records", gui_.pid()), "SR");
  }
  std::string lscm(const char* cf) { return qlon({"LSCM", cf, "-W", kServer, "-L"}).out; }
  bool lscm_has(const char* cf, const std::string& text) {
    return gui_wait([&] { return has(lscm(cf), text); }, 120);
  }
  void install(const char* cf) {
    const road::Ran inst = qlon({"INST", cf, "-W", kServer});
    ASSERT_EQ(inst.rc, 0) << inst.out << log();
    ASSERT_TRUE(lscm_has(cf, "Status: INSTALLED REMOVABLY")) << lscm(cf) << log();
  }
  // Help of dialog `frame`: the title of the panel shown, the help closed.
  std::string help_title(int frame) {
    constexpr int kHelpWindow = 32767;
    if (!gui_.act("click " + std::to_string(frame) + " 4008")) return "";
    Json help;
    if (!gui_wait([&] { return kvxtest::shown_frame(help = gui_.dump(), kHelpWindow) != nullptr; }, 30)) return "";
    gui_.step(artifacts_, "help-" + std::to_string(frame));
    const std::string title = (*kvxtest::shown_frame(help, kHelpWindow))["controls"].withId(1)["text"].asString();
    EXPECT_TRUE(gui_.act("close " + std::to_string(kHelpWindow)));
    return title;
  }
  uint32_t classification(const char* name) {
    cat_entry e{};
    EXPECT_EQ(co_dot_to_glob(ctx_, &e.glob, name), 0);
    void* key = &e.glob;
    EXPECT_EQ(db_get(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0);
    return e.obj_type;
  }

  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
};

// The person's path from the catalog: a removable install taken back by
// Remove (the agent's file gone), installed again and made permanent by
// Accept, then checked by Verify CM Status; LSCM follows each step.
TEST_F(GuiRemoveAccept, RemoveAcceptAndVerifyFromTheCatalogReachTheOwnAgentAndLscmFollows) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  install(kCf);
  if (HasFatalFailure()) return;
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/pkga.txt"), "pkga\n");
  open_catalog(1);
  if (HasFatalFailure()) return;

  Json dump = open_dialog({kCf}, 6210, kRemove, "remove");
  const Json* dialog = kvxtest::shown_frame(dump, kRemove);
  ASSERT_NE(dialog, nullptr) << log();
  EXPECT_TRUE(has((*dialog)["title"].asString(), "Remove Change Files"));
  EXPECT_EQ((*dialog)["controls"].withId(4249)["lines"].strings(), std::vector<std::string>{kCf});
  EXPECT_EQ((*dialog)["controls"].withId(4380)["text"].asString(), "&Remove");
  const std::pair<unsigned, const char*> texts[] = {{4025, "Schedule"},
                                                    {4026, "Execution"},
                                                    {4030, "   Targets "},
                                                    {6104, "Perform &disconnected at Mobile Client"},
                                                    {6105, "&Hold at server until execution time"}};
  for (const auto& [id, text] : texts) EXPECT_EQ((*dialog)["controls"].withId(id)["text"].asString(), text) << id;
  EXPECT_EQ(help_title(kRemove), "Remove Change Files");
  std::vector<std::string> ids = submit(kRemove, "removed");
  ASSERT_EQ(ids.size(), 1u) << log();
  EXPECT_EQ(ids[0].rfind(std::string(kServer) + " " + kUser + " ", 0), 0u) << ids[0];
  EXPECT_TRUE(lscm_has(kCf, "Last request: Remove Successful")) << lscm(kCf) << log();
  EXPECT_FALSE(fs::exists(sandbox() / "opt/pkga.txt")) << "the remove restores the agent's drive";

  install(kCf);
  if (HasFatalFailure()) return;
  dump = open_dialog({kCf}, 6211, kAccept, "accept");
  ASSERT_NE(kvxtest::shown_frame(dump, kAccept), nullptr) << log();
  EXPECT_EQ((*kvxtest::shown_frame(dump, kAccept))["controls"].withId(4380)["text"].asString(), "&Accept");
  ASSERT_EQ(submit(kAccept, "accepted").size(), 1u) << log();
  EXPECT_TRUE(lscm_has(kCf, "Last request: Accept Successful")) << lscm(kCf) << log();
  EXPECT_FALSE(has(lscm(kCf), "REMOVABLY")) << lscm(kCf);

  dump = open_dialog({kCf}, 6862, kVerify, "verify");
  ASSERT_NE(kvxtest::shown_frame(dump, kVerify), nullptr) << log();
  EXPECT_TRUE(has((*kvxtest::shown_frame(dump, kVerify))["title"].asString(), "Verify CM status"));
  ids = submit(kVerify, "verified");
  ASSERT_EQ(ids.size(), 1u) << log();
  const std::string number = ids[0].substr(std::strlen(kServer) + std::strlen(kUser) + 2);
  const std::string request = number.substr(0, number.find(' '));
  EXPECT_TRUE(gui_wait([&] { return has(qlon({"LSRQ", request, "-A", "-L"}).out, "SUCCESSFUL"); }, 120))
      << qlon({"LSRQ", request, "-A", "-L"}).out << log();
  EXPECT_TRUE(has(lscm(kCf), "Status: INSTALLED, ACTIVE")) << lscm(kCf);
}

// The person's path from the change file's status history: Remove... over
// the history's row (its target chosen, no Select...), the remove done by
// the agent while the dialog is open, and the history read again by its
// window once the dialog closes; then, installed again, Accept... there.
TEST_F(GuiRemoveAccept, RemoveAndAcceptFromTheStatusHistoryAndTheHistoryIsReadAgain) {
  constexpr int kHistory = 107;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  install(kCf);
  if (HasFatalFailure()) return;
  open_catalog(1);
  if (HasFatalFailure()) return;
  pick(kvxtest::kTopFrame, kCatalogList, {kCf});
  ASSERT_TRUE(gui_.act("menu 1000 6172"));
  ASSERT_TRUE(shown(kHistory)) << log();
  ASSERT_TRUE(gui_wait([&] { return rows(kHistory, 4061) == std::vector<std::string>{kServer}; }, 30)) << log();
  const auto status = [&] { return rows(kHistory, 4061, 2); };
  const std::vector<std::string> installed = status();
  ASSERT_TRUE(gui_.act("click 107 4061 0"));

  ASSERT_TRUE(gui_.act("click 107 5115"));
  ASSERT_TRUE(shown(kRemove)) << log();
  Json dump = gui_.step(artifacts_, "history-remove");
  const Json& controls = (*kvxtest::shown_frame(dump, kRemove))["controls"];
  EXPECT_EQ(controls.withId(4249)["lines"].strings(), std::vector<std::string>{kCf});
  EXPECT_FALSE(controls.withId(5599)["visible"].asBool()) << "Select... is hidden over a history's targets";
  ASSERT_TRUE(gui_.act("click 1029 4380"));
  ASSERT_TRUE(shown(kResults)) << log();
  EXPECT_EQ(rows(kResults, 4000).size(), 1u);
  ASSERT_TRUE(gui_.act("click 1065 4001"));
  EXPECT_TRUE(lscm_has(kCf, "Last request: Remove Successful")) << lscm(kCf) << log();
  EXPECT_FALSE(fs::exists(sandbox() / "opt/pkga.txt"));
  ASSERT_TRUE(gui_.act("click 1029 4382"));
  ASSERT_TRUE(shown(kRemove, false));
  EXPECT_TRUE(gui_wait([&] { return status() != installed && !status().empty(); }, 30))
      << "the history shows " << testing::PrintToString(status()) << " as before the remove";
  gui_.step(artifacts_, "history-removed");

  install(kCf);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 107 5118"));  // Refresh: the new install
  ASSERT_TRUE(gui_wait([&] { return status() == installed; }, 30)) << testing::PrintToString(status());
  ASSERT_TRUE(gui_.act("click 107 4061 0"));
  ASSERT_TRUE(gui_.act("click 107 5116"));
  ASSERT_TRUE(shown(kAccept)) << log();
  ASSERT_EQ(submit(kAccept, "history-accepted").size(), 1u) << log();
  EXPECT_TRUE(lscm_has(kCf, "Last request: Accept Successful")) << lscm(kCf) << log();
}

// A network-management call of the remove command: the catalog's action
// button opens the remove dialog over the chosen change file.
TEST_F(GuiRemoveAccept, ARemoveCallsActionButtonOpensTheRemoveDialog) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6210"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, "", "", "Catalog", error)) << error << log();
  ASSERT_TRUE(gui_wait([&] { return rows(kvxtest::kTopFrame, kCatalogList).size() == 1; }, 30)) << log();
  pick(kvxtest::kTopFrame, kCatalogList, {kCf});
  ASSERT_TRUE(gui_.act("click 1000 4001"));
  ASSERT_TRUE(shown(kRemove)) << log();
  gui_.step(artifacts_, "remove-call");
  const Json dump = gui_.dump();
  EXPECT_EQ((*kvxtest::shown_frame(dump, kRemove))["controls"].withId(4249)["lines"].strings(),
            std::vector<std::string>{kCf});
}

// The uninstall dialog over a refresh and an update of one component lists
// the component once and sends one request naming it; the agent carries
// it out.
TEST_F(GuiRemoveAccept, AnUninstallOfTwoFilesOfOneComponentIsOneRequestTheAgentCarriesOut) {
  build(kAppRef, "app");
  build(kAppUpd, "appupd");
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  install(kAppRef);
  if (HasFatalFailure()) return;
  open_catalog(3);
  if (HasFatalFailure()) return;
  const Json dump = open_dialog({kAppRef, kAppUpd}, 6212, kUninstall, "uninstall");
  const Json* dialog = kvxtest::shown_frame(dump, kUninstall);
  ASSERT_NE(dialog, nullptr) << log();
  EXPECT_EQ((*dialog)["controls"].withId(4249)["lines"].strings(), std::vector<std::string>{"PKG.APP"});
  ASSERT_EQ(submit(kUninstall, "uninstalled").size(), 1u) << log();
  const auto sr = sent();
  ASSERT_EQ(sr.size(), 1u);
  dc_glob glob{};
  std::memcpy(&glob, sr[0].block.data() + RB_SR_SLOTS[1], sizeof glob);
  char dotted[80] = {};
  co_glob_to_dot(ctx_, dotted, &glob);
  EXPECT_STREQ(dotted, "PKG.APP");
  EXPECT_TRUE(lscm_has(kAppRef, "Last request: Uninstall Successful")) << lscm(kAppRef) << log();
  EXPECT_FALSE(fs::exists(sandbox() / "opt/app.txt"));
}

// Each dialog's block, never edited, against its layout: the request type
// and the request-type part at 1952, the bases' words ignore_status (28)
// and disconnected_mode (4990). The verify block is the accept block but
// for its type and the accept's classification. The remove and accept
// blocks, sent again as they are in the session of a user without rights,
// are refused by the server.
TEST_F(GuiRemoveAccept, EachDialogsBlockCarriesItsDefaultsAndALowRightsUsersRemoveAndAcceptAreRefused) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog(1);
  if (HasFatalFailure()) return;
  struct Case {
    unsigned command;
    int frame;
    uint16_t type;
  };
  const Case cases[] = {{6210, kRemove, 2}, {6212, kUninstall, 13}, {6211, kAccept, 3}, {6862, kVerify, 71}};
  for (const Case& c : cases) {
    open_dialog({kCf}, c.command, c.frame, "block-" + std::to_string(c.type));
    ASSERT_EQ(submit(c.frame, "block-" + std::to_string(c.type) + "-sent").size(), 1u) << c.type << log();
  }
  const auto sr = sent();
  ASSERT_EQ(sr.size(), 4u);
  const uint32_t cls = classification(kCf);
  struct Word {
    size_t block, at, width;
    uint32_t value;
    const char* what;
  };
  const Word words[] = {
      {0, 446, 2, 2, "remove: request type"},      {0, 1952, 2, 32, "remove: post_test"},
      {0, 1954, 2, 32, "remove: alter_active"},    {0, 1956, 4, cls, "remove: classification"},
      {0, 1960, 4, 0, "remove: reserved"},         {0, 28, 2, 0, "remove: ignore_status"},
      {0, 4990, 2, 0, "remove: disconnected_mode"}, {1, 446, 2, 13, "uninstall: request type"},
      {1, 1952, 2, 32, "uninstall: alter_active"}, {1, 1954, 2, 16, "uninstall: force"},
      {1, 1956, 4, 0, "uninstall: reserved"},      {1, 28, 2, 0, "uninstall: ignore_status"},
      {1, 4990, 2, 0, "uninstall: disconnected_mode"}, {2, 446, 2, 3, "accept: request type"},
      {2, 1952, 4, cls, "accept: classification"}, {2, 1956, 4, 0, "accept: nothing after it"},
      {2, 4990, 2, 0, "accept: disconnected_mode"}, {3, 446, 2, 71, "verify: request type"},
      {3, 1952, 4, 0, "verify: no request-type part"},
  };
  for (const Word& w : words) {
    const uint8_t* p = sr[w.block].block.data() + w.at;
    EXPECT_EQ(w.width == 2 ? co::bytes::load16le(p) : co::bytes::load32le(p), w.value) << w.what;
  }
  // Verify against accept: the same bytes but the request type, the
  // classification and the times each block took at its sending (its
  // submission, start and window).
  const std::vector<uint8_t>& accept = sr[2].block;
  const std::vector<uint8_t>& verify = sr[3].block;
  ASSERT_EQ(accept.size(), verify.size());
  for (size_t i = 0; i < accept.size(); ++i) {
    const bool own = (i >= 446 && i < 448) || (i >= 1952 && i < 1956) || (i >= RB_SR_SUBMITTED && i < RB_SR_NOT_BEFORE + sizeof(exec_window));
    if (!own) {
      EXPECT_EQ(accept[i], verify[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(text_at(verify, 5256, 64), kServer);

  kvxtest::ServerSession session(ctx_, 0x00F60001);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, kLowUser, kLowPassword);
  ASSERT_NE(handle, 0u) << log();
  for (const size_t k : {0, 2}) {
    rb_blocks::Bytes again(sr[k].block.begin(), sr[k].block.end());
    co::bytes::store32le(again.data() + RB_OFF_HANDLE, handle);
    EXPECT_NE(session.send(again), 0) << "request type " << co::bytes::load16le(again.data() + 446) << log();
  }
}

// ---- the option boxes over both layouts, in the test's own process ----

// The catalog window's target filter as it starts, for the dialogs' lists.
class CatalogFilter : public Window, public CatalogChoice {
 public:
  CatalogFilter() { std::snprintf(filter_.name, sizeof filter_.name, "%s", list_default_filter()); }
  unsigned short get_selections(GI_CATALOG_ENTRY**, short* count) override {
    *count = 0;
    return 0;
  }
  rb_filter_tg* target_filter() override { return &filter_; }

 private:
  rb_filter_tg filter_{};
};

class GuiRemoveAcceptBoxes : public gui_session::GuiAppSession {
 protected:
  GuiRemoveAcceptBoxes()
      : GuiAppSession({kServer, "GRANET", "GRAALL", kUser, "gra-pw-1", "GRANONE", kLowUser, kLowPassword}) {}

  void SetUp() override {
    kvxtest::gui_environment();
    GuiAppSession::SetUp();
    if (HasFatalFailure()) return;
    _thisApp = new App;
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    co_tcb(ctx_)->rbapi_callback = reinterpret_cast<void*>(&gi_rbapi_callback);
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    start_server_and_agent();
    tws->own_window = &catalog_;
  }
  void TearDown() override {
    if (tws != nullptr) {
      tws->own_window = nullptr;
      tws->connection_state = 0;
    }
    delete _thisApp;
    _thisApp = nullptr;
    GuiAppSession::TearDown();
  }
  GI_CATALOG_ENTRY* catalog_selection() {
    auto* file = static_cast<GI_CATALOG_ENTRY*>(co_malloc(tws, sizeof(GI_CATALOG_ENTRY), CO_TSKMEM, "catalog_sel"));
    *file = GI_CATALOG_ENTRY{};
    std::snprintf(file->name, sizeof file->name, "%s", kCf);
    EXPECT_EQ(co_dot_to_glob(ctx_, &file->entry.glob, kCf), 0);
    file->entry.obj_type = 0x10000;
    return file;
  }
  std::vector<gui_session::Sent> sent() { return gui_session::of_code(gui_session::exchanges(record()), "SR"); }

  CatalogFilter catalog_;
  std::string artifacts_;
};

// Each row: the dialog, whether the user may act on its own target only
// (the layout without targets), a disconnected mobile client, the boxes
// clicked in order; what then shows and what the block carries.
struct BoxCase {
  const char* name;
  unsigned command;
  bool own_target_only, disconnected;
  std::vector<int> clicks;
  bool boxes_shown;
  bool disconnected_enabled, hold_enabled, hold_checked;
  uint16_t mode;
  uint16_t ignore_status;
  uint16_t alter_active;  // at 1954 (remove) or 1952 (uninstall); 0 for the others
};

const BoxCase kBoxCases[] = {
    {"remove-untouched", 6210, false, false, {}, true, true, false, false, 0, 0, 32},
    {"remove-disconnected", 6210, false, false, {6104}, true, true, true, false, 1, 0, 32},
    {"remove-hold", 6210, false, false, {6104, 6105}, true, true, true, true, 3, 0, 32},
    {"remove-hold-cleared", 6210, false, false, {6104, 6105, 6104}, true, true, false, false, 0, 0, 32},
    {"remove-activation-ignore", 6210, false, false, {4044, 4445}, true, true, false, false, 0, 1, 48},
    {"remove-mobile-client", 6210, false, true, {}, true, false, false, false, 0, 0, 32},
    {"remove-no-targets", 6210, true, false, {}, false, false, false, false, 0, 0, 32},
    {"uninstall-no-targets-hold", 6212, true, false, {6104, 6105, 4044}, true, true, true, true, 3, 0, 48},
    {"accept-hold", 6211, false, false, {6104, 6105}, true, true, true, true, 3, 0, 0},
    {"accept-no-targets", 6211, true, false, {6104}, true, true, true, false, 1, 0, 0},
    {"accept-mobile-client", 6211, false, true, {}, true, false, false, false, 0, 0, 0},
};

std::unique_ptr<CMOptionsDlg> dialog_of(unsigned command) {
  if (command == 6210) return std::make_unique<CMRemoveWnd>(nullptr, CMDLG_FROM_CAT);
  if (command == 6212) return std::make_unique<CMUninstallWnd>(nullptr, CMDLG_FROM_CAT);
  return std::make_unique<CMAcceptWnd>(nullptr, CMDLG_FROM_CAT);
}

TEST_F(GuiRemoveAcceptBoxes, HoldFollowsDisconnectedInBothLayoutsAndTheBlockCarriesWhatTheBoxesSay) {
  // The session's rights: every right the fixture's profile gives.
  const uint32_t every = gi_rights();
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    gi_set_rights(c.own_target_only ? every | RB_AUTH_OWN_TARGET : every);
    tws->connection_state = c.disconnected ? 7 : 0;
    std::unique_ptr<CMOptionsDlg> dialog = dialog_of(c.command);
    short one = 1;
    dialog->SetFiles(catalog_selection(), &one);
    dialog->SetCatTargets();
    ASSERT_EQ(dialog->_constructionError(), 0);
    const int frame = dialog->_dialogId();
    EXPECT_EQ(frame == 1053 || frame == 1055 || frame == 1054, c.own_target_only) << frame;
    const size_t before = sent().size();
    kvxtest::show_driven(app(), *dialog, frame, [&](GuiProcess& gui) {
      const std::string f = std::to_string(frame);
      // A disconnected mobile client sends to its own target: no list.
      if (!c.own_target_only && !c.disconnected) {
        EXPECT_TRUE(gui_wait([&] {
          return (*kvxtest::shown_frame(gui.dump(), frame))["controls"].withId(4381)["rows"].size() > 0;
        }, 30)) << log();
        EXPECT_TRUE(gui.act("click " + f + " 4381 0"));
      }
      for (const int id : c.clicks) EXPECT_TRUE(gui.act("click " + f + " " + std::to_string(id)));
      const Json dump = gui.step(artifacts_, c.name);
      const Json& controls = (*kvxtest::shown_frame(dump, frame))["controls"];
      for (const int id : {4445, 6104, 6105})
        EXPECT_EQ(!controls.withId(id).isNull() && controls.withId(id)["visible"].asBool(), c.boxes_shown) << id;
      if (c.boxes_shown) {
        EXPECT_EQ(controls.withId(6104)["enabled"].asBool(), c.disconnected_enabled);
        EXPECT_EQ(controls.withId(6105)["enabled"].asBool(), c.hold_enabled);
        EXPECT_EQ(controls.withId(6105)["checked"].asBool(), c.hold_checked);
      }
      EXPECT_TRUE(gui.act("click " + f + " 4380"));
      if (!kvxtest::wait_frame(gui, kResults).isNull()) {
        EXPECT_TRUE(gui.act("click 1065 4001"));
      }
      kvxtest::end_left_open(gui, {});
      EXPECT_EQ(gui.request("click " + f + " 4382"), "ok");
    });
    const auto sr = sent();
    ASSERT_EQ(sr.size(), before + 1) << log();
    const std::vector<uint8_t>& b = sr.back().block;
    EXPECT_EQ(co::bytes::load16le(b.data() + 4990), c.mode);
    EXPECT_EQ(co::bytes::load16le(b.data() + 28), c.ignore_status);
    if (c.command == 6210) {
      EXPECT_EQ(co::bytes::load16le(b.data() + 1954), c.alter_active);
    }
    if (c.command == 6212) {
      EXPECT_EQ(co::bytes::load16le(b.data() + 1952), c.alter_active);
    }
  }
}

// A group's status history hands the remove dialog its pairs: no list of
// pairs shows, and the pairs chosen there are what is sent, one block per
// change file naming exactly its targets.
class GuiHistoryPairs : public GuiRemoveAcceptBoxes {
 protected:
  void authorize(const char* cf, const std::vector<std::string>& targets) {
    std::vector<std::string> words{"AUTH", cf};
    for (const std::string& t : targets) words.insert(words.end(), {"-W", t});
    const road::Ran auth = qlon(words);
    ASSERT_EQ(auth.rc, 0) << auth.out << log();
    for (const std::string& t : targets)
      ASSERT_TRUE(gui_wait([&] { return has(qlon({"LSCM", cf, "-W", t, "-L"}).out, "Status: AVAILABLE"); }, 60))
          << cf << " on " << t << log();
  }
};

class GroupHistory : public ChangefileStatusWnd {
 public:
  using ChangefileStatusWnd::ChangefileStatusWnd;
  // The rows whose target is one of `targets`, selected; the others not.
  void choose(const std::set<std::string>& targets) {
    for (int r = 0; r < GetCount(); ++r) {
      char text[1024] = {};
      TextOut out(text);
      QueryItemText(out, ItemAt(r), 0);
      SelectItem(r, targets.count(text) != 0 ? 1 : 0);
    }
  }
};

TEST_F(GuiHistoryPairs, FromAGroupsHistoryExactlyThePairsChosenGoOneBlockPerChangeFile) {
  constexpr const char* kViewer = "PKG.V.REF.1";
  build(kViewer, "viewer");
  if (HasFatalFailure()) return;
  for (const char* t : {"GRAT1", "GRAT2", "GRAT3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(qlon({"ADDGP", "GRAGRP", "GRAT1", "GRAT2", "GRAT3", "-S", "GRAGRP"}).rc, 0) << log();
  authorize(kCf, {"GRAT1", "GRAT2", "GRAT3"});
  authorize(kViewer, {"GRAT2", "GRAT3"});
  if (HasFatalFailure()) return;
  GroupHistory group(nullptr, nullptr, "GRAGRP", STATUS_OF_GROUP, 3665, 0);
  ASSERT_EQ(group._constructionError(), 0);
  ASSERT_EQ(group.GetCount(), 5);
  // Of five pairs: PKG.A on T1 and T3, the viewer on T3.
  group.choose({"GRAT1", "GRAT3"});
  const size_t before = sent().size();
  kvxtest::run_driven(app(), [&] { EXPECT_TRUE(show_history_request_dialog(nullptr, &group, STATUS_OF_GROUP, nullptr,
                                                                           "GRAGRP", 5115)); },
                      [&](GuiProcess& gui) {
                        const Json dialog = kvxtest::wait_frame(gui, 1053);
                        ASSERT_FALSE(dialog.isNull());
                        const Json dump = gui.step(artifacts_, "pairs-remove");
                        const Json& c = (*kvxtest::shown_frame(dump, 1053))["controls"];
                        // The file list and the pair list share the id: neither shows.
                        for (const Json& control : c.items())
                          if (control["id"].asInt() == 4249) {
                            EXPECT_FALSE(control["visible"].asBool()) << "no list of pairs";
                          }
                        EXPECT_TRUE(c.withId(4380)["enabled"].asBool());
                        EXPECT_TRUE(gui.act("click 1053 4380"));
                        if (!kvxtest::wait_frame(gui, kResults).isNull()) {
                          EXPECT_TRUE(gui.act("click 1065 4001"));
                        }
                        kvxtest::end_left_open(gui, {});
                        EXPECT_EQ(gui.request("click 1053 4382"), "ok");
                      });
  const auto sr = sent();
  ASSERT_EQ(sr.size(), before + 2) << log();
  std::map<std::string, std::vector<std::string>> requests;
  for (size_t k = before; k < sr.size(); ++k) {
    const std::vector<uint8_t>& b = sr[k].block;
    EXPECT_EQ(co::bytes::load16le(b.data() + 446), 2);
    dc_glob glob{};
    std::memcpy(&glob, b.data() + RB_SR_SLOTS[1], sizeof glob);
    char dotted[80] = {};
    co_glob_to_dot(ctx_, dotted, &glob);
    std::vector<std::string>& targets = requests[dotted];
    for (uint16_t i = 0; i < co::bytes::load16le(b.data() + 5252); ++i) targets.push_back(text_at(b, 5256 + 64 * i, 64));
    std::sort(targets.begin(), targets.end());
  }
  EXPECT_EQ(requests, (std::map<std::string, std::vector<std::string>>{{kCf, {"GRAT1", "GRAT3"}},
                                                                      {kViewer, {"GRAT3"}}}));
}

// ---- execute: the parameters per change file ----

constexpr const char* kRunOne = "RUN.ONE.REF.1";
constexpr const char* kRunTwo = "RUN.TWO.REF.1";
constexpr int kExecute = 1041, kOptions = 1031;

class GuiExecuteRequest : public GuiRemoveAccept {
 protected:
  void SetUp() override {
    GuiRemoveAccept::SetUp();
    if (HasFatalFailure()) return;
    // Two procedures, each a script that writes its arguments down.
    for (const char* name : {kRunOne, kRunTwo}) {
      const fs::path script = repos() / name;
      msg_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#:$*\" >'" + args_of(name).string() + "'\n");
      const road::Ran cat = qlon({"CAT", name, script.string(), "-O", "PROC"});
      ASSERT_EQ(cat.rc, 0) << cat.out << log();
    }
  }
  // The server, its agent and the procedures authorized for its target.
  void start() {
    start_server_and_agent();
    if (HasFatalFailure()) return;
    for (const char* name : {kRunOne, kRunTwo}) {
      const road::Ran auth = qlon({"AUTH", name, "-W", kServer});
      ASSERT_EQ(auth.rc, 0) << auth.out << log();
    }
    open_catalog(3);
  }
  fs::path args_of(const char* name) { return dir() / (std::string("args-") + name + ".txt"); }
  // What the script of `name` was given, once it ran.
  std::string ran_with(const char* name) {
    EXPECT_TRUE(gui_wait([&] { return fs::exists(args_of(name)); }, 120)) << name << log();
    return msg_test::read_file(args_of(name));
  }
  Json options_dump(const std::string& step) { return gui_.step(artifacts_, step); }
  std::string field() {
    const Json dump = gui_.dump();
    const Json* o = kvxtest::shown_frame(dump, kOptions);
    return o != nullptr ? (*o)["controls"].withId(4065)["text"].asString() : "";
  }
};

// Options... over both procedures: "-x 1" given to the first (Accept, then
// the other row chosen, then OK); the first runs with "-x 1", the other
// with nothing. A second run with one character more typed than the field
// takes: it keeps 253, and those reach the block and the script whole.
TEST_F(GuiExecuteRequest, EachProcedureRunsWithTheParametersItsRowWasGivenUpTo253Characters) {
  start();
  if (HasFatalFailure()) return;
  const Json opened = open_dialog({kRunOne, kRunTwo}, 6213, kExecute, "execute");
  if (HasFatalFailure()) return;
  // The labels and the action button that the resources hold texts for
  // show those texts, blanks and all.
  const Json* execute = kvxtest::shown_frame(opened, kExecute);
  ASSERT_NE(execute, nullptr) << log();
  const std::pair<unsigned, const char*> texts[] = {{4022, "Files"},       {4023, "Targets "},
                                                    {4025, "Schedule"},    {4026, "Execution"},
                                                    {4030, "   Targets "}, {4380, "&Execute"}};
  for (const auto& [id, text] : texts) EXPECT_EQ((*execute)["controls"].withId(id)["text"].asString(), text) << id;
  ASSERT_TRUE(gui_.act("click 1041 4133"));
  ASSERT_TRUE(shown(kOptions)) << log();
  EXPECT_EQ(rows(kOptions, 4249), (std::vector<std::string>{kRunOne, kRunTwo}));
  EXPECT_EQ(help_title(kOptions), "Parameters");
  ASSERT_TRUE(gui_.act("text 1031 4065 -x 1"));
  ASSERT_TRUE(gui_.act("click 1031 4057"));
  ASSERT_TRUE(gui_.act("click 1031 4249 1"));
  const Json dump = options_dump("options");
  EXPECT_EQ(rows(kOptions, 4249, 1), (std::vector<std::string>{"-x 1", ""}));
  ASSERT_TRUE(gui_.act("click 1031 4001"));
  ASSERT_TRUE(shown(kOptions, false));
  ASSERT_TRUE(gui_.act("click 1041 4380"));
  ASSERT_TRUE(shown(kResults)) << log();
  gui_.step(artifacts_, "executed");
  EXPECT_EQ(rows(kResults, 4000).size(), 2u);
  ASSERT_TRUE(gui_.act("click 1065 4001"));
  EXPECT_EQ(ran_with(kRunOne), "2:-x 1\n");
  EXPECT_EQ(ran_with(kRunTwo), "0:\n");
  auto sr = sent();
  ASSERT_EQ(sr.size(), 2u);
  for (const auto& s : sr) {
    EXPECT_EQ(co::bytes::load16le(s.block.data() + 446), 5);
    EXPECT_EQ(co::bytes::load16le(s.block.data() + 2206), 1);
    EXPECT_EQ(co::bytes::load32le(s.block.data() + 2212), classification(kRunOne));
  }
  EXPECT_EQ(text_at(sr[0].block, 1952, 254), "-x 1");
  EXPECT_EQ(text_at(sr[1].block, 1952, 254), "");

  // The first file alone this time (the second's row clicked off): its
  // 254 characters are cut to 253.
  fs::remove(args_of(kRunOne));
  ASSERT_TRUE(gui_.act("click 1041 4249 1"));
  ASSERT_TRUE(gui_.act("click 1041 4133"));
  ASSERT_TRUE(shown(kOptions)) << log();
  EXPECT_EQ(rows(kOptions, 4249), std::vector<std::string>{kRunOne});
  EXPECT_EQ(field(), "-x 1") << "the parameters given stay with the dialog";
  // Typed on behind the kept "-x 1": the field stops at 253 characters.
  const std::string whole = "-x 1" + std::string(249, 'p');
  ASSERT_TRUE(gui_.act("text 1031 4065 " + std::string(250, 'p')));
  EXPECT_EQ(field(), whole);
  ASSERT_TRUE(gui_.act("click 1031 4001"));
  ASSERT_TRUE(shown(kOptions, false));
  ASSERT_EQ(submit(kExecute, "executed-long").size(), 1u) << log();
  sr = sent();
  ASSERT_EQ(sr.size(), 3u);
  EXPECT_EQ(text_at(sr[2].block, 1952, 254), whole);
  EXPECT_EQ(ran_with(kRunOne), "2:" + whole + "\n");
}

// No memory for the parameter records of an execute (the test build's
// memory fault on them): the error box "Execute parameters" says so, the
// dialog is never shown, nothing is sent, and the catalog goes on.
TEST_F(GuiExecuteRequest, NoMemoryForTheParametersShowsItsErrorBoxAndNoDialog) {
  KVX_NEEDS_TEST_BUILD("memory fault ([memory] fail label)");
  {
    std::ofstream ini(dir() / ".platform" / "platform.ini", std::ios::app);
    ini << "[memory]\nfail label = exe_parms\nfail above = 0\n";
  }
  start();
  if (HasFatalFailure()) return;
  pick(kvxtest::kTopFrame, kCatalogList, {kRunOne, kRunTwo});
  ASSERT_TRUE(gui_.act("menu 1000 6213"));
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return !(dump = gui_.dump())["boxes"].items().empty(); }, 30)) << log();
  gui_.step(artifacts_, "no-memory");
  const Json& box = dump["boxes"][0];
  EXPECT_EQ(box["title"].asString(), "Execute parameters");
  EXPECT_EQ(box["text"].asString(), "Unable to allocate memory for Execute parameters");
  EXPECT_EQ(box["icon"].asString(), "error");
  ASSERT_TRUE(gui_.act("press " + std::to_string(box["id"].asInt()) + " ok"));
  ASSERT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].items().empty(); }, 30));
  dump = gui_.step(artifacts_, "after");
  EXPECT_EQ(kvxtest::shown_frame(dump, kExecute), nullptr) << "the dialog is never seen";
  EXPECT_NE(kvxtest::shown_frame(dump, kvxtest::kTopFrame), nullptr) << "the catalog goes on";
  EXPECT_TRUE(sent().empty());
}

// Options... follows the file list: greyed once no file is selected.
TEST_F(GuiExecuteRequest, OptionsIsGreyedWhileNoFileIsSelected) {
  start();
  if (HasFatalFailure()) return;
  open_dialog({kRunOne}, 6213, kExecute, "execute");
  if (HasFatalFailure()) return;
  const auto enabled = [&] {
    return (*kvxtest::shown_frame(gui_.dump(), kExecute))["controls"].withId(4133)["enabled"].asBool();
  };
  EXPECT_TRUE(enabled());
  ASSERT_TRUE(gui_.act("click 1041 4249 0 ctrl"));
  gui_.step(artifacts_, "no-file");
  EXPECT_FALSE(enabled());
  ASSERT_TRUE(gui_.act("click 1041 4249 0"));
  EXPECT_TRUE(enabled());
}

// The options dialog in the test's own process over records as a caller
// hands them: its working copy, and what OK and Cancel leave.
class ExecuteOptions : public gui_session::GuiSession {
 protected:
  ExecuteOptions() : GuiSession({"GEOSRV", "GEONET", "GEOALL", "GEOADM", "geo-pw-1", "GEONONE", "GEOLOW", "geo-lo-1"}) {}
  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    gui_app_.start();
    artifacts_ = kvxtest::current_gui_artifacts();
  }
  void TearDown() override {
    GuiSession::TearDown();
    gui_app_.stop();
  }
  // Records A, B (marked) and C (not marked, parameters "keep").
  static std::vector<exe_parms> records(bool marked = true) {
    std::vector<exe_parms> r(3);
    for (size_t i = 0; i < r.size(); ++i) {
      r[i] = exe_parms{};
      std::snprintf(r[i].global_name, sizeof r[i].global_name, "RUN.%c.REF.1", static_cast<char>('A' + i));
      r[i].selected = marked && i < 2 ? 1 : 0;
    }
    std::snprintf(r[2].parms, sizeof r[2].parms, "keep");
    return r;
  }
  static bool enabled(GuiProcess& gui, int id) {
    return (*kvxtest::shown_frame(gui.dump(), kOptions))["controls"].withId(id)["enabled"].asBool();
  }

  kvxtest::OwnGuiApp gui_app_;
  std::string artifacts_;
};

TEST_F(ExecuteOptions, AnEditKeptByAChangeOfRowIsDroppedByCancelAndOkKeepsTheUnmarked) {
  std::vector<exe_parms> caller = records();
  {
    ExecuteOptionsWnd dialog(nullptr, 3, caller.data());
    kvxtest::show_driven(gui_app_.app(), dialog, kOptions, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1031 4065 -a"));
      EXPECT_TRUE(enabled(gui, 4057) && enabled(gui, 4435));
      EXPECT_TRUE(gui.act("click 1031 4249 1"));
      gui.step(artifacts_, "row-b");
      EXPECT_EQ(std::string(dialog.WorkingCopy()[0].parms), "-a") << "the edit of the row left stays";
      EXPECT_EQ(gui.request("click 1031 2"), "ok");
    });
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_STREQ(caller[i].parms, records()[i].parms) << "Cancel changed record " << i;

  {
    ExecuteOptionsWnd dialog(nullptr, 3, caller.data());
    kvxtest::show_driven(gui_app_.app(), dialog, kOptions, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("text 1031 4065 -a"));
      EXPECT_TRUE(gui.act("click 1031 4249 1"));
      EXPECT_TRUE(gui.act("text 1031 4065 -b"));
      EXPECT_TRUE(gui.act("click 1031 4435"));  // Undo: B's text back
      EXPECT_TRUE(gui.act("text 1031 4065 -c"));
      EXPECT_EQ(gui.request("click 1031 4001"), "ok");
    });
  }
  EXPECT_STREQ(caller[0].parms, "-a");
  EXPECT_STREQ(caller[1].parms, "-c") << "OK takes the current row's field";
  EXPECT_STREQ(caller[2].parms, "keep") << "an unmarked record stays as it was";
}

TEST_F(ExecuteOptions, WithNoRowMarkedTheFieldEnablesNothingAndOkWritesTheRecordsBackUnchanged) {
  std::vector<exe_parms> caller = records(false);
  ExecuteOptionsWnd dialog(nullptr, 3, caller.data());
  kvxtest::show_driven(gui_app_.app(), dialog, kOptions, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("text 1031 4065 -z"));
    gui.step(artifacts_, "no-row");
    EXPECT_FALSE(enabled(gui, 4057));
    EXPECT_FALSE(enabled(gui, 4435));
    EXPECT_EQ(gui.request("click 1031 4001"), "ok");
  });
  EXPECT_EQ(dialog.Current(), nullptr);
  const std::vector<exe_parms> before = records(false);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(caller[i].parms, before[i].parms) << i;
    EXPECT_EQ(caller[i].selected, 0u) << i;
  }
}

}  // namespace
