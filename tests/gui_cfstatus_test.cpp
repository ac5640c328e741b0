// The change-file status history and delete from catalog against a real server: after an install
// through the command line on the server's own agent the history of the
// change file shows the target "Ok, Installed, Removable, Active" (shown
// through the UI test port, a PNG per step), its details name the request,
// the user, the location and the time, and deleting the history removes
// the record from what LSCM shows; a target's and a group's histories, the
// reselection after a refresh, the selections handed to request dialogs
// and the status texts as a table. The server refuses a history list and a
// history deletion that the session's rights do not allow, whatever the
// GUI shows. Delete from catalog of five entries of which two fail lists
// the two with their reasons, and LS no longer lists the others. Unbuild
// brings removed sources back and stops at a change file that is gone.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/service.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/uc_plan.h"
#include "mora/co/qentry.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_gfn.h"
#include "mora/rb/rb_lists.h"
#include "platform/corbel/app.h"
#include "platform/services.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/null_controller.h"
#include "tests/support/schedule_steps.h"
#include "tests/support/ui_driver.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/catalog/mrxgipdl.h"
#include "ui/catalog/mrxgieng.h"
#include "ui/catalog/mrxgigpl.h"
#include "ui/catalog/mrxgiubd.h"
#include "ui/request_dialogs/mrxgicio.h"

namespace bytes = co::bytes;
using road::has;
using road::Ran;

namespace {

constexpr const char* kServer = "GCSSRV";
constexpr const char* kAdmin = "GCSADM";
constexpr const char* kCf = "GCS.EDITOR.REF.1";
constexpr const char* kCf2 = "GCS.VIEWER.REF.1";
constexpr const char* kOwnUser = "GCSOWN";
constexpr const char* kOwnPwd = "own-pw1";
constexpr unsigned kFileHistory = 3046, kTargetHistory = 3239, kGroupHistory = 3665;

// The plan generation dialog with its controls and handlers open to the test.
class GenPlan : public GeneratePlanWnd {
 public:
  using GeneratePlanWnd::GeneratePlanWnd;
  void choose(int index) {
    functions_.ChangeCurrentIndex(index);
    ListBoxSel(ControlEvt(ResID(6028)));
  }
  void press(unsigned id) { ButtonClick(ControlEvt(ResID(id))); }
  CheckBox& send_files() { return sendFiles_; }
  install_req& install_options() { return installOptions_; }
  uint16_t* install_driver() { return installDriver_; }
};

// The request records of a plan's entries, in order.
std::vector<pln_block> blocks_of(const pln_summary& plan) {
  std::vector<pln_block> out;
  for (DC_LIST_ELEMENT* e = plan.list_block.first; e != nullptr; e = e->next) out.push_back(uc_entry_of(e).block);
  return out;
}

std::string hex_at(const pln_block& b, size_t offset, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(&b) + offset;
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    out += two;
  }
  return out;
}

// The window with its button handling open to the test.
class History : public ChangefileStatusWnd {
 public:
  using ChangefileStatusWnd::ButtonClick;
  using ChangefileStatusWnd::ChangefileStatusWnd;
  void press(unsigned id) { ButtonClick(ControlEvt(ResID(id))); }
};

class Confirm : public CFStatusConfirmDel {
 public:
  using CFStatusConfirmDel::CFStatusConfirmDel;
  void press(unsigned id) { ButtonClick(ControlEvt(ResID(id))); }
};

std::string cell(ChangefileStatusWnd& w, int row, int column) {
  char text[1024] = {};
  TextOut out(text);
  w.QueryItemText(out, w.ItemAt(row), column);
  return text;
}

std::string field_text(ModeSingleLineEdit& f) {
  char text[1024] = {};
  f.GetText(text, sizeof text);
  return text;
}

class GuiCfStatus : public gui_session::GuiSession {
 protected:
  GuiCfStatus() : GuiSession({kServer, "GCSNET", "GCSALL", kAdmin, "gcs-pw1", "GCSNONE", "GCSLOW", "low-pw1"}) {}

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    app_ = std::make_unique<corbel::Application>(argc_, argv_, "qlongui", road::bin());
    // The framework's registry, which every control placed on a dialog joins.
    _thisApp = new App;
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    // The libraries' blocks go the GUI's road, as in the GUI's processes.
    co_tcb(ctx_)->rbapi_callback = reinterpret_cast<void*>(&gi_rbapi_callback);
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    start_executor({});
    logon();
  }
  void TearDown() override {
    GuiSession::TearDown();
    delete _thisApp;
    _thisApp = nullptr;
    app_.reset();
  }

  dc_glob glob_of(const char* name) const {
    dc_glob g{};
    co_dot_to_glob(ctx_, &g, name);
    return g;
  }
  // A status record as a report would leave it.
  void put_status(const char* target, const char* cf, uint8_t status) {
    CM_STATUS cms{};
    bytes::field_put(cms.target, target);
    cms.glob = glob_of(cf);
    cms.status = status;
    cms.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
    CMS_KEY key{cms.target, &cms.glob};
    const uint16_t put = db_put(ctx_, DB_CMS, 0, &key, &cms, sizeof cms);
    ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  }
  bool has_status(const char* target, const char* cf) {
    CM_STATUS cms{};
    const dc_glob g = glob_of(cf);
    CMS_KEY key{target, &g};
    return db_get(ctx_, DB_CMS, 0, &key, &cms, sizeof cms) == 0 && cms.status != CMS_NO_STATUS;
  }
  // Another session of the executor, of `user`.
  void logon_as(const char* user, const char* password) {
    rbapi_stop_api();
    logon_info logon{};
    std::strcpy(logon.server, names_.server);
    std::strcpy(logon.user, user);
    ASSERT_EQ(rbapi_start_api(&logon), 0) << log();
    rb_blocks::Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, session(), 0);
    rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, password);
    rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, RB_NOPW_FLG);
    ASSERT_EQ(gui_rbapi(pw.data(), nullptr, 0), 0) << log();
  }
  void show_driven(MoraDlg& dialog, int frame, const kvxtest::DriverSteps& steps) {
    kvxtest::show_driven(*app_, dialog, frame, steps);
  }
  void run_driven(const std::function<void()>& modal, const kvxtest::DriverSteps& steps) {
    kvxtest::run_driven(*app_, modal, steps);
  }
  // The first message box shown, waited for (bounded).
  static kvxtest::Json first_box(kvxtest::GuiProcess& gui) { return kvxtest::wait_box(gui); }
  static std::vector<std::string> row_cells(const kvxtest::Json& dump, unsigned frame, int row) {
    const kvxtest::Json& list = dump["windows"].withId(frame)["controls"].withId(4061);
    return list["rows"][static_cast<size_t>(row)]["cells"].strings();
  }

  // A change file catalogued on the server with the prerequisites it names.
  void prereq_file(const std::string& name, const std::vector<std::string>& needs) {
    cat_entry e{};
    ASSERT_EQ(co_dot_to_glob(ctx_, &e.glob, name.c_str()), 0);
    e.subtree = co_find_subtree(ctx_, &e.glob);
    e.obj_type = 0x1030E801;
    bytes::field_put(e.local_names[0], (repos() / name).string());
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0);
    cf::write(repos() / name, cf::with_prereqs(name, needs));
  }
  // The three change files: A needs B and C, B needs C.
  void prereq_chain() {
    prereq_file("GCS.APP.A.REF.1", {"GCS.APP.B.REF.1", "GCS.APP.C.REF.1"});
    prereq_file("GCS.APP.B.REF.1", {"GCS.APP.C.REF.1"});
    prereq_file("GCS.APP.C.REF.1", {});
  }
  // Generate on `dialog`, its boxes answered: their texts.
  std::vector<std::string> generate_on(GenPlan& dialog) { return boxes_of([&] { dialog.press(4001); }); }

  // The service "Quillon" with the real service program, which starts the
  // lists of `lists` ("key = command lines" lines of [kvxsagnt]).
  void register_service(const std::string& lists) {
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[kvxsagnt]\n" + lists);
    const int made = plat::service_create({"Quillon", bin() + "/kvxsagnt X", plat::StartType::demand});
    // The installation's set-up registers the service: it starts on demand here.
    if (made == EEXIST)
      ASSERT_EQ(plat::service_change_config("Quillon", plat::StartType::demand, bin() + "/kvxsagnt X"), 0);
    else
      ASSERT_EQ(made, 0);
  }
  static plat::ServiceState service_state() {
    plat::ServiceState s = plat::ServiceState::stopped;
    plat::service_query_status("Quillon", s);
    return s;
  }
  // The server's routing table names its network protocol; none: no table.
  void routing_table(const char* protocol) {
    const std::filesystem::path table = data() / "db" / "routetab";
    std::filesystem::remove(table);
    if (protocol == nullptr) return;
    std::filesystem::create_directories(table.parent_path());
    msg_test::write_file(table, std::string("NETWORK PROTOCOL: ") + protocol + "\n");
  }
  // The boxes `run` shows, each titled "Catalog", in order, each answered
  // OK as it comes.
  std::vector<std::string> boxes_of(const std::function<void()>& run) {
    return kvxtest::boxes_of(*app_, run, "Catalog");
  }

  int argc_ = 1;
  char name_[8] = "qlongui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<corbel::Application> app_;
  std::string artifacts_;
};

TEST_F(GuiCfStatus, TheHistoryOfAnInstalledChangeFileShowsItsStatusDetailsAndGoesWithDeleteHistory) {
  build(kCf, "editor.cf");
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  Ran lscm;
  ASSERT_TRUE(road::wait_until(
      [&] {
        lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
        return has(lscm.out, "Status: INSTALLED");
      },
      120))
      << lscm.out << log();

  const dc_glob glob = glob_of(kCf);
  History w(nullptr, &glob, nullptr, STATUS_OF_FILE, kFileHistory, 0);
  ASSERT_EQ(w._constructionError(), 0);
  ASSERT_EQ(w.GetCount(), 1);
  EXPECT_EQ(cell(w, 0, 0), kServer);
  EXPECT_EQ(std::vector<std::string>({cell(w, 0, 1), cell(w, 0, 2), cell(w, 0, 3), cell(w, 0, 4)}),
            std::vector<std::string>({"Ok", "Installed", "Removable", "Active"}));

  // On the screen: the row, then selected, then its details.
  show_driven(w, 107, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json shown = gui.step(artifacts_, "history");
    EXPECT_EQ(row_cells(shown, 107, 0), std::vector<std::string>({kServer, "Ok", "Installed", "Removable", "Active"}));
    EXPECT_FALSE(shown["windows"].withId(107)["controls"].withId(4460)["enabled"].asBool());
    std::string answer;
    EXPECT_TRUE(gui.act("click 107 4061 0", &answer)) << answer;
    const kvxtest::Json selected = gui.step(artifacts_, "selected");
    EXPECT_TRUE(selected["windows"].withId(107)["controls"].withId(4460)["enabled"].asBool());
    EXPECT_TRUE(selected["windows"].withId(107)["controls"].withId(4047)["enabled"].asBool());
    gui.request("click 107 4460");
    EXPECT_FALSE(kvxtest::wait_frame(gui, 1202).isNull()) << kvxtest::shown_frames(gui);
    const kvxtest::Json details = gui.step(artifacts_, "details");
    EXPECT_EQ(details["windows"].withId(1202)["controls"].withId(4005)["text"].asString(),
              "Ok, Installed, Removable, Active");
    EXPECT_TRUE(gui.act("click 1202 4001"));
    // The window ends: no loop is left to answer a sync.
    EXPECT_EQ(gui.request("click 107 4382"), "ok");
  });

  // The details in full: request, user, location and time.
  w.SelectItem(0, 1);
  {
    CFStatusDetails details(&w, static_cast<cm_status_info*>(w.ItemAt(0)));
    ASSERT_EQ(details._constructionError(), 0);
    EXPECT_EQ(field_text(details.Field(0)), kServer);
    EXPECT_EQ(field_text(details.Field(1)), kCf);
    EXPECT_EQ(field_text(details.Field(2)), "Ok, Installed, Removable, Active");
    EXPECT_EQ(field_text(details.Field(3)), "Install Successful");
    // The user and the server it worked on, as LSCM shows them.
    EXPECT_EQ(field_text(details.Field(4)), std::string(kAdmin) + " " + kServer);
    EXPECT_FALSE(field_text(details.Field(5)).empty());
  }

  // The selections a request dialog takes.
  GI_CATALOG_ENTRY* files = nullptr;
  short n_files = 0;
  ASSERT_EQ(w.get_sel_files(&w, &files, &n_files), 0);
  ASSERT_EQ(n_files, 1);
  EXPECT_STREQ(files[0].name, kCf);
  EXPECT_TRUE(gi_is_change_file(files[0].entry));
  co_free_int(tws, files, "sel_files");
  TargetSequence targets(10, 10);
  short n_targets = 0;
  ASSERT_EQ(w.get_sel_targets(&w, &targets, &n_targets), 0);
  ASSERT_EQ(n_targets, 1);
  EXPECT_STREQ(targets.at(0)->name, kServer);
  targets.freeAll();

  // Delete history: the record goes from the window and from the server.
  {
    Confirm confirm(&w, &w, w.DeleteButton(), 0);
    ASSERT_EQ(confirm._constructionError(), 0);
    ASSERT_EQ(confirm.Lines().GetCount(), 1);
    confirm.press(4001);
  }
  EXPECT_EQ(w.GetCount(), 0);
  lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
  EXPECT_FALSE(has(lscm.out, "Status: INSTALLED")) << lscm.out;
  EXPECT_FALSE(has_status(kServer, kCf));
}

TEST_F(GuiCfStatus, TargetAndGroupHistoriesReselectWhatStillExistsAfterARefresh) {
  build(kCf, "editor.cf");
  build(kCf2, "viewer.cf");
  if (HasFatalFailure()) return;
  for (const char* t : {"GCST1", "GCST2"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(qlon({"ADDGP", "GCSGRP", "GCST1", "GCST2", "-S", "GCSGRP"}).rc, 0) << log();
  put_status("GCST1", kCf, CMS_AUTHORISED | 2);
  put_status("GCST1", kCf2, CMS_AUTHORISED | 4);
  put_status("GCST2", kCf, CMS_AUTHORISED | CMS_FAILED | 7);

  // A target's history: one row per change file.
  History target(nullptr, nullptr, "GCST1", STATUS_OF_TARGET, kTargetHistory, 0);
  ASSERT_EQ(target._constructionError(), 0);
  ASSERT_EQ(target.GetCount(), 2);
  std::vector<std::string> names = {cell(target, 0, 0), cell(target, 1, 0)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({kCf, kCf2}));
  // The viewer stays selected over a refresh; the editor, deleted meanwhile,
  // is gone.
  target.SelectItem(0, 1);
  target.SelectItem(1, 1);
  const dc_glob editor = glob_of(kCf);
  CMS_KEY key{"GCST1", &editor};
  ASSERT_EQ(db_del(ctx_, DB_CMS, 0, &key), 0);
  target.press(5118);
  ASSERT_EQ(target.GetCount(), 1);
  EXPECT_EQ(cell(target, 0, 0), kCf2);
  EXPECT_EQ(target.GetNoSelected(), 1);
  EXPECT_EQ(cell(target, 0, 2), "Installed");
  EXPECT_EQ(cell(target, 0, 4), "Inactive");

  // A group's history: target and change file per row; the pairs of the
  // selection read each distinct change file and target once.
  History group(nullptr, nullptr, "GCSGRP", STATUS_OF_GROUP, kGroupHistory, 0);
  ASSERT_EQ(group._constructionError(), 0);
  ASSERT_EQ(group.GetCount(), 2);
  for (int r = 0; r < group.GetCount(); ++r) {
    group.SelectItem(r, 1);
    const std::string t = cell(group, r, 0);
    EXPECT_EQ(cell(group, r, 1), t == "GCST1" ? kCf2 : kCf);
    EXPECT_EQ(cell(group, r, 2), t == "GCST1" ? "Ok" : "Error");
  }
  GI_TARGET_FILE_PAIR* pairs = nullptr;
  short n_pairs = 0;
  ASSERT_EQ(group.get_sel_pairs(&group, 0, &pairs, &n_pairs), 0);
  ASSERT_EQ(n_pairs, 2);
  for (int i = 0; i < n_pairs; ++i) {
    EXPECT_STREQ(pairs[i].file.name, std::strcmp(pairs[i].target.name, "GCST1") == 0 ? kCf2 : kCf);
    EXPECT_TRUE(gi_is_change_file(pairs[i].file.entry));
  }
  co_free_int(tws, pairs, "t-f pairs");
  // With the component flag the names are cut before their REF token.
  ASSERT_EQ(group.get_sel_pairs(&group, 1, &pairs, &n_pairs), 0);
  ASSERT_EQ(n_pairs, 2);
  for (int i = 0; i < n_pairs; ++i)
    EXPECT_STREQ(pairs[i].file.name, std::strcmp(pairs[i].target.name, "GCST1") == 0 ? "GCS.VIEWER" : "GCS.EDITOR");
  co_free_int(tws, pairs, "t-f pairs");

  // No selection: no array.
  for (int r = 0; r < group.GetCount(); ++r) group.SelectItem(r, 0);
  ASSERT_EQ(group.get_sel_pairs(&group, 0, &pairs, &n_pairs), 0);
  EXPECT_EQ(pairs, nullptr);
  EXPECT_EQ(n_pairs, 0);

  // A long target name is cut to 25 characters in a group's first column.
  cm_status_info row{};
  std::strcpy(row.status.target, "GCSNET.A_TARGET_NAME_OF_THIRTY_CHARS");
  char text[1024];
  TextOut out(text);
  group.QueryItemText(out, &row, 0);
  EXPECT_EQ(std::string(text), std::string("GCSNET.A_TARGET_NAME_OF_THIRTY_CHARS").substr(0, 25));
}

TEST_F(GuiCfStatus, StatusTextsByStateAndFlags) {
  struct Case {
    uint8_t status;
    std::vector<std::string> columns;  // main, install, removability, active
  };
  const Case cases[] = {
      {0x80 | 1, {"Ok", "In Progress", "", ""}},
      {0x80 | 2, {"Ok", "Installed", "Removable", "Active"}},
      {0x80 | 3, {"Ok", "Installed", "Not removable", "Active"}},
      {0x80 | 5, {"Ok", "Installed", "Not removable", "Inactive"}},
      {0x80 | 6, {"Ok", "", "Removed", "Inactive"}},
      {0x80 | 7, {"Ok", "Uninstalled", "", "Inactive"}},
      {0x80 | 8, {"Ok", "Installed", "Removable", "Reboot required"}},
      {0x80 | 10, {"Ok", "Discovered", "Not removable", "Active"}},
      {0x80 | 11, {"Ok", "Distributed", "", ""}},
      {0x80 | 12, {"Ok", "Dist Pending", "", ""}},
      {0x80 | 0x20 | 2, {"Error", "Installed", "Removable", "Active"}},
      {0x80 | 0x40 | 2, {"Ok", "Back level", "", ""}},
      {0x80, {"Ok", "Available", "", ""}},
      {0x80 | 14, {"Ok", "Available", "", ""}},
      {0, {"Not Authorized", "", "", ""}},
      {4, {"Not Authorized", "Not Authorized Installed", "Not Authorized Removable", "Not Authorized Inactive"}},
      {7, {"Not Authorized", "Uninstalled", "", "Inactive"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (int column = 1; column <= 4; ++column) {
      char text[256];
      TextOut out(text);
      cm_status_column_text(c.status, column, out);
      got.emplace_back(text);
    }
    EXPECT_EQ(got, c.columns) << "status 0x" << std::hex << int{c.status};
  }
}

TEST_F(GuiCfStatus, TheServerRefusesHistoriesAndDeletionsTheSessionMayNotHave) {
  ASSERT_EQ(qlon({"ADDTG", "GCST1", "-S", "GCST1"}).rc, 0) << log();
  build(kCf, "editor.cf");
  if (HasFatalFailure()) return;
  put_status("GCST1", kCf, CMS_AUTHORISED | 2);
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "GCSOWNP", {3, 0, 0, 0, 0, 0, 1, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, kOwnUser, kOwnPwd, "GCSOWNP", 3, true, {}), 0);

  auto list_of = [&](const char* target) {
    rb_filter filter{};
    std::memcpy(filter.area + (RB_LE_CMS_TARGET - RB_LS_SELECT), target, std::strlen(target));
    bytes::store16le(filter.area + (RB_LE_CMS_VIEW - RB_LS_SELECT), 192);
    void* rows = nullptr;
    unsigned short n = 0;
    const short rc = rbapi_list_entry(&rows, &n, &filter, 10, 144, sizeof(cm_status_info), nullptr, "cm_status",
                                      nullptr, 3113);
    if (rows != nullptr) co_free_int(tws, rows, "cm_status");
    return rc;
  };
  cm_status_int key{};
  std::strcpy(key.target, "GCST1");
  key.glob = glob_of(kCf);

  // The user of no rights, and one of its own target only: neither may
  // list or delete another target's history.
  for (auto [user, password] : {std::pair{names_.low_user, names_.low_password}, std::pair{kOwnUser, kOwnPwd}}) {
    logon_as(user, password);
    if (HasFatalFailure()) return;
    EXPECT_NE(list_of("GCST1"), 0) << user;
    EXPECT_NE(rbapi_del_cm_status(&key, nullptr, 3113), 0) << user;
    EXPECT_TRUE(has_status("GCST1", kCf)) << user;
  }
  // The administrator may.
  logon_as(kAdmin, "gcs-pw1");
  if (HasFatalFailure()) return;
  EXPECT_EQ(list_of("GCST1"), 0);
  EXPECT_EQ(rbapi_del_cm_status(&key, nullptr, 3113), 0);
  EXPECT_FALSE(has_status("GCST1", kCf));
}

// The entries a catalog window would hand over, read from the server.
GI_CATALOG_ENTRY* selection(const std::vector<std::string>& names, short* count) {
  auto* files = static_cast<GI_CATALOG_ENTRY*>(
      co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * names.size(), CO_TSKMEM, "FilesDlg"));
  for (size_t i = 0; i < names.size(); ++i) {
    std::memset(&files[i], 0, sizeof files[i]);
    std::strcpy(files[i].name, names[i].c_str());
    dc_glob g{};
    co_dot_to_glob(tws, &g, names[i].c_str());
    EXPECT_EQ(rbapi_read_short_cat(&g, &files[i].entry, nullptr, 3115), 0) << names[i];
  }
  *count = static_cast<short>(names.size());
  return files;
}

TEST_F(GuiCfStatus, DeleteFromCatalogOfFiveListsTheTwoThatFailedAndUncataloguesTheRest) {
  const std::vector<std::string> names = {"GCS.ONE.REF.1", "GCS.TWO.REF.1", "GCS.THREE.REF.1", "GCS.FOUR.REF.1",
                                          "GCS.FIVE.REF.1"};
  for (size_t i = 0; i < names.size(); ++i) build(names[i], "f" + std::to_string(i) + ".cf");
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", "GCST1", "-S", "GCST1"}).rc, 0) << log();
  // The second has lost its stored file; the fourth stands installed on a
  // target, which keeps it in the catalog.
  std::filesystem::remove(repos() / "f1.cf");
  put_status("GCST1", names[3].c_str(), CMS_AUTHORISED | 2);

  UncatDlgWnd dialog(nullptr);
  short count = 0;
  GI_CATALOG_ENTRY* files = selection(names, &count);
  dialog.SetFiles(files, &count);
  ASSERT_EQ(dialog.FileList().GetNoSelected(), 5);
  show_driven(dialog, 1021, [&](kvxtest::GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1021 4125"));
    gui.step(artifacts_, "chosen");
    EXPECT_EQ(gui.request("click 1021 4380"), "ok");
    EXPECT_FALSE(kvxtest::wait_frame(gui, 1045).isNull()) << kvxtest::shown_frames(gui);
    const kvxtest::Json failed = gui.step(artifacts_, "failures");
    const kvxtest::Json& rows = failed["windows"].withId(1045)["controls"].withId(4000)["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["cells"].strings(), std::vector<std::string>({"File Not Found", names[1]}));
    EXPECT_EQ(rows[1]["cells"].strings(), std::vector<std::string>({"Error", names[3]}));
    EXPECT_EQ(gui.request("click 1045 4001"), "ok");
  });
  EXPECT_EQ(dialog.GetResult(), 4001);

  // Every request carried the delete flag.
  const auto dc = gui_session::of_code(gui_session::exchanges(record()), "DC");
  ASSERT_EQ(dc.size(), 5u);
  for (const auto& s : dc) EXPECT_EQ(bytes::load16le(s.block.data() + 104), 1);
  const Ran ls = qlon({"LS", "GCS.*"});
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(has(ls.out, names[i]), i == 3) << names[i] << "\n" << ls.out;
  for (const char* stored : {"f0.cf", "f2.cf", "f4.cf"}) EXPECT_FALSE(std::filesystem::exists(repos() / stored));
  EXPECT_TRUE(std::filesystem::exists(repos() / "f3.cf"));
}

TEST_F(GuiCfStatus, DeleteFromCatalogClosedFirstSendsNothing) {
  build(kCf, "editor.cf");
  if (HasFatalFailure()) return;
  UncatDlgWnd dialog(nullptr);
  short count = 0;
  dialog.SetFiles(selection({kCf}, &count), &count);
  show_driven(dialog, 1021, [&](kvxtest::GuiProcess& gui) { EXPECT_EQ(gui.request("click 1021 4382"), "ok"); });
  EXPECT_EQ(dialog.GetResult(), 4382);
  EXPECT_TRUE(gui_session::of_code(gui_session::exchanges(record()), "DC").empty());
  EXPECT_TRUE(has(qlon({"LS", "GCS.*"}).out, kCf));
}

std::set<std::string> files_in(const std::filesystem::path& d) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(d)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(GuiCfStatus, UnbuildBringsTheSourcesBackAndStopsAtAChangeFileNoLongerCatalogued) {
  const std::vector<std::string> names = {"GCS.UB1.REF.1", "GCS.UB2.REF.1", "GCS.UB3.REF.1"};
  for (size_t i = 0; i < names.size(); ++i) build(names[i], "u" + std::to_string(i) + ".cf");
  if (HasFatalFailure()) return;
  short count = 0;
  GI_CATALOG_ENTRY* files = selection(names, &count);
  dc_glob second = glob_of(names[1].c_str());
  ASSERT_EQ(rbapi_uncat(&second, 0, nullptr, 3115), 0);
  for (int i = 0; i < 3; ++i) std::filesystem::remove(dir() / "src" / ("u" + std::to_string(i) + ".cf.txt"));
  const std::set<std::string> work_before = files_in(dir() / "work");

  UnbuildWnd dialog(nullptr);
  dialog.SetFiles(files, &count);
  show_driven(dialog, 1401, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json shown = gui.step(artifacts_, "unbuild");
    // Only the user "Administrator" is offered the extended file system.
    EXPECT_FALSE(shown["windows"].withId(1401)["controls"].withId(6034)["visible"].asBool());
    EXPECT_TRUE(gui.act("click 1401 6033"));
    EXPECT_EQ(gui.request("click 1401 4380"), "ok");
    ASSERT_FALSE(kvxtest::wait_box(gui).isNull()) << kvxtest::shown_frames(gui);
    const kvxtest::Json boxes = gui.dump()["boxes"];
    ASSERT_EQ(boxes.size(), 1u);
    gui.step(artifacts_, "failed");
    EXPECT_EQ(boxes[0]["title"].asString().rfind("Unbuild Change Files", 0), 0u) << boxes[0]["title"].asString();
    EXPECT_EQ(boxes[0]["text"].asString(), "Failed to unbuild; the Change File was not found");
    EXPECT_EQ(gui.request("press " + std::to_string(boxes[0]["id"].asInt()) + " ok"), "ok");
  });
  EXPECT_EQ(dialog.GetResult(), 4382);
  EXPECT_EQ(msg_test::read_file(dir() / "src" / "u0.cf.txt"), "u0.cf\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "src" / "u1.cf.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "src" / "u2.cf.txt"));
  EXPECT_EQ(files_in(dir() / "work"), work_before);
}

TEST_F(GuiCfStatus, UnbuildOverASourceThatChangedNeedsForceToOverride) {
  build(kCf, "editor.cf");
  if (HasFatalFailure()) return;
  const std::filesystem::path source = dir() / "src" / "editor.cf.txt";
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "checked first");
    msg_test::write_file(source, "changed since\n");
    short count = 0;
    UnbuildWnd dialog(nullptr);
    dialog.SetFiles(selection({kCf}, &count), &count);
    show_driven(dialog, 1401, [&](kvxtest::GuiProcess& gui) {
      if (force) {
        EXPECT_TRUE(gui.act("click 1401 6033"));
      }
      EXPECT_EQ(gui.request("click 1401 4380"), "ok");
      if (force) return;
      ASSERT_FALSE(kvxtest::wait_box(gui).isNull()) << kvxtest::shown_frames(gui);
      const kvxtest::Json boxes = gui.dump()["boxes"];
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0]["text"].asString(), "Failed to unbuild; see the log file for more details");
      EXPECT_EQ(gui.request("press " + std::to_string(boxes[0]["id"].asInt()) + " ok"), "ok");
    });
    EXPECT_EQ(msg_test::read_file(source), force ? "editor.cf\n" : "changed since\n");
  }
}

TEST_F(GuiCfStatus, ServerTracingOfTheOwnTargetOnAndOffSaysSo) {
  struct Case {
    unsigned short off;
    unsigned message;
    const char* text;
  };
  for (const Case& c : {Case{0, 3497, "Tracing is enabled for the server."},
                        Case{1, 3498, "Tracing is disabled for the server."}}) {
    run_driven([&] { UpdateTrace(nullptr, nullptr, c.off, c.message); }, [&](kvxtest::GuiProcess& gui) {
      const kvxtest::Json box = first_box(gui);
      EXPECT_EQ(box["text"].asString(), c.text);
      EXPECT_EQ(box["title"].asString().rfind("Targets", 0), 0u) << box["title"].asString();
      EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
    });
  }
}

TEST_F(GuiCfStatus, StopEngineSaysStoppedOnlyOnceTheProgramsAreGoneAndRefusesAUserWithoutTheRight) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  auto running = [] { return co_task_runs("kvxschd") && co_task_runs("kvxcmps") && co_task_runs("kvxrhmn"); };
  ASSERT_TRUE(road::wait_until(running, 30));

  // Without the right to modify the system nothing is stopped.
  logon_as(names_.low_user, names_.low_password);
  if (HasFatalFailure()) return;
  run_driven([&] { StopEngine(nullptr); }, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json box = first_box(gui);
    EXPECT_EQ(box["text"].asString(), "You are not authorized to perform \n\nSystem Administration Modification");
    EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  });
  EXPECT_TRUE(running());

  logon_as(kAdmin, "gcs-pw1");
  if (HasFatalFailure()) return;
  run_driven([&] { StopEngine(nullptr); }, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json box = first_box(gui);
    EXPECT_EQ(box["text"].asString(), "The system has been stopped successfully");
    // The box comes once nothing of the system runs any more.
    uint16_t left = 0;
    EXPECT_EQ(co_check_stopped(ctx_, &left), 0) << left;
    EXPECT_FALSE(co_task_runs("kvxschd") || co_task_runs("kvxcmps"));
    EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  });
}

TEST_F(GuiCfStatus, ButtonsFollowTheRightsAndARecordWithoutARequestHasNoIssuerOrTime) {
  ASSERT_EQ(qlon({"ADDTG", "GCST1", "-S", "GCST1"}).rc, 0) << log();
  build(kCf, "editor.cf");
  if (HasFatalFailure()) return;
  put_status("GCST1", kCf, CMS_AUTHORISED | 2);
  const dc_glob glob = glob_of(kCf);

  // Every right: Delete history and the four request buttons.
  {
    History w(nullptr, &glob, nullptr, STATUS_OF_FILE, kFileHistory, 0);
    ASSERT_EQ(w._constructionError(), 0);
    ASSERT_NE(w.DeleteButton(), nullptr);
    EXPECT_EQ(w._closeButton() != nullptr, true);
    int row = 0;
    while (row < w.GetCount() && cell(w, row, 0) != "GCST1") ++row;
    ASSERT_LT(row, w.GetCount());
    // Written by a report alone: no request, no user, no time.
    CFStatusDetails details(&w, static_cast<cm_status_info*>(w.ItemAt(row)));
    ASSERT_EQ(details._constructionError(), 0);
    EXPECT_EQ(field_text(details.Field(2)), "Ok, Installed, Removable, Active");
    EXPECT_EQ(field_text(details.Field(4)), "");
    EXPECT_EQ(field_text(details.Field(5)), "");
  }
  // A user who may only look: OK instead of Close, no Delete history, no
  // request buttons.
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "GCSVIEWP", {1, 1, 0, 0, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "GCSVIEW", "view-pw1", "GCSVIEWP", 3, true, {}), 0);
  logon_as("GCSVIEW", "view-pw1");
  if (HasFatalFailure()) return;
  History w(nullptr, &glob, nullptr, STATUS_OF_FILE, kFileHistory, 0);
  ASSERT_EQ(w._constructionError(), 0);
  EXPECT_EQ(w.DeleteButton(), nullptr);
  EXPECT_NE(w._okButton(), nullptr);
  EXPECT_EQ(w._closeButton(), nullptr);
  show_driven(w, 106, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json shown = gui.step(artifacts_, "view-only");
    const kvxtest::Json& controls = shown["windows"].withId(106)["controls"];
    for (int button : {5114, 5115, 5116, 5117}) EXPECT_FALSE(controls.withId(button)["visible"].asBool()) << button;
    EXPECT_EQ(gui.request("click 106 4001"), "ok");
  });
}

TEST_F(GuiCfStatus, ASelectedRowWhoseCatalogEntryCannotBeReadIsLeftOutAfterABox) {
  build(kCf, "editor.cf");
  build(kCf2, "viewer.cf");
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", "GCST1", "-S", "GCST1"}).rc, 0) << log();
  put_status("GCST1", kCf, CMS_AUTHORISED | 2);
  put_status("GCST1", kCf2, CMS_AUTHORISED | 2);
  History target(nullptr, nullptr, "GCST1", STATUS_OF_TARGET, kTargetHistory, 0);
  ASSERT_EQ(target._constructionError(), 0);
  ASSERT_EQ(target.GetCount(), 2);
  target.SelectItem(0, 1);
  target.SelectItem(1, 1);
  // The first row now names a change file the catalog does not hold.
  auto* gone = static_cast<cm_status_info*>(target.ItemAt(0));
  gone->status.glob = glob_of("GCS.GONE.REF.1");
  const std::string kept = cell(target, 1, 0);

  GI_CATALOG_ENTRY* files = nullptr;
  short n = 0;
  run_driven([&] { EXPECT_EQ(target.get_sel_files(&target, &files, &n), 0); }, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json box = first_box(gui);
    EXPECT_EQ(box["text"].asString(), "Unable to read the Catalog.");
    EXPECT_EQ(box["title"].asString().rfind("Targets", 0), 0u) << box["title"].asString();
    EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  });
  ASSERT_EQ(n, 1);
  EXPECT_EQ(files[0].name, kept);
  co_free_int(tws, files, "sel_files");
}

TEST(GuiStartConfiguration, ByServerTypeAndNetworkType) {
  struct Case {
    uint8_t server_type, network;
    bool listed;
    const char* configuration;
  } const cases[] = {
      {0, 0, true, "CLIENT"},  {0, 3, false, ""},           {1, 1, true, "BASESNA"},   {1, 3, true, "BASESNATCP"},
      {1, 2, true, "BASETCPIP"}, {5, 0, true, "BASETCPIP"}, {2, 1, true, "NOCOMM"},    {3, 1, true, "COMMSNA"},
      {3, 3, true, "COMMSNATCP"}, {4, 2, true, "COMMTCPIP"}, {3, 7, true, "COMMTCPIP"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(start_configuration(c.server_type, c.network, c.listed), c.configuration)
        << int(c.server_type) << "/" << int(c.network);
  // Only a client and a server without communications start without asking the server.
  for (uint8_t type = 0; type <= 5; ++type)
    EXPECT_EQ(start_reads_network_type(type), type != 0 && type != 2) << int(type);
  for (const char* sna : {"BASESNA", "BASESNATCP", "COMMSNA", "COMMSNATCP"}) EXPECT_TRUE(start_needs_cpic(sna));
  for (const char* tcp : {"CLIENT", "NOCOMM", "BASETCPIP", "COMMTCPIP"}) EXPECT_FALSE(start_needs_cpic(tcp));
}

TEST_F(GuiCfStatus, StartEngineStartsTheNetworkTypesConfigurationThroughTheServiceAndStopEngineEndsIt) {
  // The normal list is left out: only the configuration's list can start anything.
  register_service("COMMTCPIP = " + bin() + "/kvxschd; " + bin() + "/kvxcmps\n");
  if (HasFatalFailure()) return;
  routing_table("TCP/IP");
  struct StopService {
    ~StopService() {
      plat::service_control_stop("Quillon");
      road::wait_until([] { return service_state() == plat::ServiceState::stopped; }, 20);
    }
  } stop_service;
  auto running = [] { return co_task_runs("kvxschd") && co_task_runs("kvxcmps"); };
  ASSERT_FALSE(running());

  run_driven([&] { StartEngine(nullptr); }, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json box = first_box(gui);
    EXPECT_EQ(box["text"].asString(), "The system has been started successfully");
    EXPECT_TRUE(running()) << "the box comes once every program holds its slot";
    EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  });
  EXPECT_EQ(service_state(), plat::ServiceState::running);
  EXPECT_TRUE(has(log(), "KVXGIJ01I")) << log();
  const Ran stat = qlon({"STAT"});
  EXPECT_EQ(stat.rc, 0) << stat.out;

  // The tests' executor would log the stop signal at each look it takes
  // and soon rotate the log away: the stop needs no server.
  end_executor();
  run_driven([&] { StopEngine(nullptr); }, [&](kvxtest::GuiProcess& gui) {
    const kvxtest::Json box = first_box(gui);
    EXPECT_EQ(box["text"].asString(), "The system has been stopped successfully");
    uint16_t left = 0;
    EXPECT_EQ(co_check_stopped(ctx_, &left), 0) << left;
    EXPECT_FALSE(co_task_runs("kvxschd") || co_task_runs("kvxcmps")) << "the task table is empty of them";
    EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  });
  EXPECT_TRUE(has(log(), "KVXGIJ02I")) << log();
}

TEST_F(GuiCfStatus, StartEngineRefusesWithItsReasonAndStartsOrStopsNothing) {
  start_request_handler();
  if (HasFatalFailure()) return;
  register_service("COMMTCPIP = " + bin() + "/kvxcmps\nCOMMSNA = " + bin() + "/kvxcmps\n");
  if (HasFatalFailure()) return;
  const std::string no_cpic = "Unable to start the system as Cordane 6000 \nis not installed at level 1.2 or higher";
  struct Case {
    const char* protocol;  // of the routing table; null: none
    bool enabled;          // the service may be started
    const char* text;      // of the one box; null: the server's reason, not a success
  } const cases[] = {
      {nullptr, true, nullptr},
      {"APPC", true, no_cpic.c_str()},
      {"TCP/IP", false, "Failed to start the system"},
  };
  for (const Case& c : cases) {
    routing_table(c.protocol);
    if (!c.enabled) {
      plat::ServiceConfig config;
      ASSERT_EQ(plat::service_query_config("Quillon", config), 0);
      ASSERT_EQ(plat::service_change_config("Quillon", plat::StartType::disabled, config.command_line), 0);
    }
    const std::vector<std::string> boxes = boxes_of([] { StartEngine(nullptr); });
    ASSERT_EQ(boxes.size(), 1u) << (c.protocol ? c.protocol : "no table");
    if (c.text != nullptr) EXPECT_EQ(boxes[0], c.text);
    else EXPECT_TRUE(!boxes[0].empty() && boxes[0] != "The system has been started successfully") << boxes[0];
    EXPECT_EQ(service_state(), plat::ServiceState::stopped) << "nothing was started";
    EXPECT_FALSE(co_task_runs("kvxcmps"));
    EXPECT_TRUE(co_task_runs("kvxrhmn")) << "nothing this start did not start is stopped";
  }
  EXPECT_FALSE(has(log(), "KVXGIJ01I"));

  // A scheduler and an STS task that have not yet ended after a stop: one
  // box each, the scheduler first, and nothing is run.
  routing_table("TCP/IP");
  CO_CTX sched = co_init_task("kvxschd", 0, 1), sts = co_init_task("kvxsts", 0, 1);
  ASSERT_TRUE(sched != nullptr && sts != nullptr);
  ASSERT_EQ(co_set_signal(ctx_, EV_SHUT, 3), 0);
  const std::vector<std::string> boxes = boxes_of([] { StartEngine(nullptr); });
  EXPECT_EQ(boxes, (std::vector<std::string>{"Unable to start the system as the scheduler \nis shutting down",
                                             "Unable to start the system as an STS task is \nstill shutting down"}));
  EXPECT_EQ(service_state(), plat::ServiceState::stopped);
  coi_term_task(sts, 0);
  coi_term_task(sched, 0);
}

// The system is started only by the machine's administrator: as any other
// operating-system user the one box says so, and nothing starts. The tests'
// root becomes nobody for the call in this thread alone (the raw call, not
// the library's, which would change every thread), so the thread that
// answers the box keeps its access to the port.
TEST_F(GuiCfStatus, StartEngineRefusesAnOperatingSystemUserOtherThanTheAdministrator) {
  register_service("COMMTCPIP = " + bin() + "/kvxcmps\n");
  if (HasFatalFailure()) return;
  routing_table("TCP/IP");
  const bool root = geteuid() == 0;
  constexpr long kNobody = 65534, kKeep = -1;
  const std::vector<std::string> boxes = boxes_of([&] {
    if (root) {
      ASSERT_EQ(syscall(SYS_setresuid, kKeep, kNobody, kKeep), 0);
    }
    StartEngine(nullptr);
    if (root) {
      ASSERT_EQ(syscall(SYS_setresuid, kKeep, 0L, kKeep), 0);
    }
  });
  if (root) {
    ASSERT_EQ(geteuid(), 0u) << "the test's root back";
  }
  EXPECT_EQ(boxes, std::vector<std::string>{"The command issued must be runned by a root user"});
  EXPECT_EQ(service_state(), plat::ServiceState::stopped);
  EXPECT_FALSE(co_task_runs("kvxcmps"));
}

// A server that offers plans, for a plan that the command line lists.
class GuiGenPlan : public GuiCfStatus {
 protected:
  GuiGenPlan() { more_config_ = "PLAN FEATURE: Y\n"; }
  // What the catalog window does with a generated plan: catalogued and stored.
  void catalogue(pln_summary& plan) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, dotted, &plan.cat.glob);
    auto* key = reinterpret_cast<cat_entry_key*>(&plan.cat);
    ASSERT_EQ(uc_build_gfn(ctx_, dotted, UC_PLN_CLASS, key, UC_GFN_DATA, nullptr), 0);
    ASSERT_EQ(uc_write_pln(ctx_, UC_ADD_ENTRY, tws->session_handle, &plan, 0, nullptr, 0, 0, nullptr, nullptr), 0)
        << log();
  }
  // What a driven Generate Plan made: its end code, the driver words it
  // kept, the generated plan's entries and LSPLN of it once catalogued.
  struct Generated {
    int result = 0;
    uint16_t driver[2] = {};
    std::vector<pln_block> entries;
    Ran lspln;
  };
  // Generate Plan over GCS.APP.A.REF.1's prerequisite chain with Install
  // chosen, shown while `steps` drive it; then Generate.
  void generate_driven(const std::function<void(kvxtest::GuiProcess&)>& steps, Generated& out) {
    prereq_chain();
    if (HasFatalFailure()) return;
    const dc_glob a = glob_of("GCS.APP.A.REF.1");
    pln_summary tmpl{}, plan{};
    uc_init_pln(ctx_, &tmpl);
    {
      GenPlan dialog(nullptr, &a, &tmpl, &plan);
      ASSERT_EQ(dialog._constructionError(), 0);
      dialog.choose(0);
      show_driven(dialog, 1332, [&](kvxtest::GuiProcess& gui) {
        steps(gui);
        EXPECT_EQ(gui.request("click 1332 4001"), "ok");
        EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1332) == nullptr; }, 20));
      });
      out.result = dialog.GetResult();
      std::copy_n(dialog.install_driver(), 2, out.driver);
    }
    out.entries = blocks_of(plan);
    char name[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, name, &plan.cat.glob);
    catalogue(plan);
    if (!HasFatalFailure()) out.lspln = qlon({"LSPLN", name});
    uc_clear_pln(ctx_, &plan);
    uc_clear_pln(ctx_, &tmpl);
  }
};

TEST_F(GuiGenPlan, OverTwoPrerequisitesPutsThemFirstChainsTheConditionsAndLsplnListsIt) {
  prereq_chain();
  if (HasFatalFailure()) return;
  const dc_glob a = glob_of("GCS.APP.A.REF.1");
  pln_summary tmpl{}, plan{};
  uc_init_pln(ctx_, &tmpl);
  {
    GenPlan dialog(nullptr, &a, &tmpl, &plan);
    ASSERT_EQ(dialog._constructionError(), 0);
    dialog.choose(0);
    EXPECT_TRUE(generate_on(dialog).empty()) << "two prerequisites: no box";
    EXPECT_EQ(dialog.GetResult(), 4001);
  }
  EXPECT_EQ(tmpl.entry_count, 1);
  const std::vector<pln_block> entries = blocks_of(plan);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(plan.entry_count, 3);
  const char* order[] = {"GCS.APP.C.REF.1", "GCS.APP.B.REF.1", "GCS.APP.A.REF.1"};
  for (size_t i = 0; i < entries.size(); ++i) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, dotted, &entries[i].cf_glob);
    EXPECT_STREQ(dotted, order[i]) << "the deepest prerequisite first";
    EXPECT_EQ(entries[i].request_type, Q_INSTALL_REQ);
    EXPECT_EQ(entries[i].time_zone, 1) << "origin times unless the schedule says otherwise";
  }
  EXPECT_STREQ(entries[0].condition, "");
  EXPECT_NE(std::string(entries[1].condition).find("($00001)"), std::string::npos) << entries[1].condition;
  EXPECT_NE(std::string(entries[2].condition).find("($00002)"), std::string::npos) << entries[2].condition;
  char name[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx_, name, &plan.cat.glob);
  EXPECT_EQ(std::string(name).rfind("GENERATED.PLAN.", 0), 0u) << "the server's own name: " << name;

  catalogue(plan);
  if (HasFatalFailure()) return;
  const Ran lspln = qlon({"LSPLN", name});
  EXPECT_EQ(lspln.rc, 0) << lspln.out;
  EXPECT_TRUE(has(lspln.out, "GCS.APP.C.REF.1") && has(lspln.out, "GCS.APP.A.REF.1")) << lspln.out;
  uc_clear_pln(ctx_, &plan);
  uc_clear_pln(ctx_, &tmpl);
}

// The server's refusal of the plan name stops the generation with the
// refusal's own message, the dialog open and no plan made; the next Generate
// gets a name and the plan. The refused block never reaches the server.
TEST_F(GuiGenPlan, ARefusedPlanNameStopsGenerateWithItsMessageAndTheNextGenerateMakesThePlan) {
  prereq_chain();
  if (HasFatalFailure()) return;
  const dc_glob a = glob_of("GCS.APP.A.REF.1");
  struct Case {
    const char* rc;  // the server's answer to the first 'GG'
    std::string box;
  } const cases[] = {
      {"5013", "The Global File Name exceeds 64 characters in length."},
      {"3002", "Some errors occurred during plan generation.  \n\r\nSee the log for more details"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    end_executor();
    start_executor({"--refuse", std::string("GG#1:") + c.rc});
    logon();
    pln_summary tmpl{}, plan{};
    uc_init_pln(ctx_, &tmpl);
    GenPlan dialog(nullptr, &a, &tmpl, &plan);
    ASSERT_EQ(dialog._constructionError(), 0);
    const std::string catalogued = qlon({"LS", "GENERATED.*"}).out;
    show_driven(dialog, 1332, [&](kvxtest::GuiProcess& gui) {
      EXPECT_EQ(gui.request("click 1332 4001"), "ok");
      // Without the box the dialog has ended: nothing left to drive.
      const kvxtest::Json box = first_box(gui);
      ASSERT_EQ(box["text"].asString(), c.box);
      EXPECT_EQ(box["title"].asString(), "Catalog");
      EXPECT_EQ(box["icon"].asString(), "error");
      gui.step(artifacts_, std::string("refused-") + c.rc);
      EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
      EXPECT_TRUE(kvxtest::gui_wait([&] { return gui.dump()["boxes"].size() == 0; }, 10)) << "one box only";
      ASSERT_TRUE(gui.dump()["windows"].withId(1332)["visible"].asBool()) << "the dialog stays open";
      EXPECT_TRUE(blocks_of(plan).empty()) << "no plan from the refused name";
      EXPECT_TRUE(blocks_of(tmpl).empty());
      EXPECT_EQ(qlon({"LS", "GENERATED.*"}).out, catalogued) << "nothing catalogued";
      EXPECT_EQ(gui.request("click 1332 4001"), "ok");
      EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1332) == nullptr; }, 20));
      EXPECT_EQ(gui.dump()["boxes"].size(), 0u);
    });
    EXPECT_EQ(dialog.GetResult(), 4001);
    EXPECT_EQ(blocks_of(tmpl).size(), 1u);
    EXPECT_EQ(blocks_of(plan).size(), 3u);
    char name[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, name, &plan.cat.glob);
    EXPECT_EQ(std::string(name).rfind("GENERATED.PLAN.", 0), 0u) << name;
    EXPECT_EQ(gui_session::of_code(gui_session::exchanges(record()), "GG").size(), 1u) << "the refused one was not sent";
    // Catalogued as the catalog window does on OK: the one plan under its name.
    catalogue(plan);
    const Ran lspln = qlon({"LSPLN", name});
    EXPECT_EQ(lspln.rc, 0) << lspln.out;
    EXPECT_TRUE(has(lspln.out, "GCS.APP.C.REF.1")) << lspln.out;
    const Ran ls = qlon({"LS", "GENERATED.*"});
    EXPECT_TRUE(has(ls.out, name)) << ls.out;
    uc_clear_pln(ctx_, &plan);
    uc_clear_pln(ctx_, &tmpl);
  }
}

TEST_F(GuiCfStatus, GeneratePlanTemplatesByFunctionAsGoldenBytes) {
  prereq_file("GCS.SOLO.REF.1", {});
  if (HasFatalFailure()) return;
  const dc_glob solo = glob_of("GCS.SOLO.REF.1");
  // (offset, bytes) of the request record: names, kinds, window, flags,
  // function code and options.
  using Field = std::pair<size_t, std::string>;
  const Field unset_window[] = {{1176, "00000000FF000000"}, {1184, "00000000FF000000"}};
  struct Case {
    int function;         // list index
    bool send;            // "Files should be sent"
    size_t entry;         // of the template
    std::vector<Field> fields;
  } const cases[] = {
      // Install: the change-file slot, the install defaults.
      {0, false, 0, {{16, "FFFFFFFF"}, {28, "FFFFFFFF"}, {898, "0400"}, {986, "0200"}, {1064, "0400"},
                     {1204, "00000000"}, {1208, "0100"}, {1210, "0000"},
                     {1212 + 456, "20002000100010003000200020001000"}, {1212 + 476, "3000FF00"}, {6092, "00000000"}}},
      // With the send: the send first, its slot and flags.
      {0, true, 0, {{898, "0100"}, {986, "0400"}, {1204, "01000000"}, {1208, "0A00"}}},
      {0, true, 1, {{986, "0200"}, {1208, "0100"}}},
      {1, false, 0, {{986, "0200"}, {1208, "0200"}, {1212, "20002000"}}},
      {2, false, 0, {{986, "0200"}, {1208, "0300"}}},
      {3, false, 0, {{986, "0400"}, {1064, "0200"}, {1208, "0800"}}},
      // Send: its options' defaults, the first word 1 and an existing file kept.
      {4, false, 0, {{898, "0100"}, {1204, "01000000"}, {1208, "0A00"}, {1212, "010002000000000000"}}},
      {5, false, 0, {{986, "0200"}, {1208, "4100"}}},
      {6, false, 0, {{986, "0200"}, {1208, "4200"}}},
  };
  for (const Case& c : cases) {
    pln_summary tmpl{}, plan{};
    uc_init_pln(ctx_, &tmpl);
    {
      GenPlan dialog(nullptr, &solo, &tmpl, &plan);
      dialog.choose(c.function);
      if (c.send) dialog.send_files().SetChecked(1);
      const std::vector<std::string> boxes = generate_on(dialog);
      EXPECT_EQ(boxes, std::vector<std::string>{"The change file hasn't prerequisites"}) << c.function;
    }
    const std::vector<pln_block> entries = blocks_of(tmpl);
    ASSERT_EQ(entries.size(), c.send ? 2u : 1u) << c.function;
    EXPECT_EQ(tmpl.entry_count, entries.size());
    EXPECT_FALSE(blocks_of(plan).empty()) << "a change file alone still gives a plan";
    const pln_block& b = entries[c.entry];
    for (const Field& f : c.fields)
      EXPECT_EQ(hex_at(b, f.first, f.second.size() / 2), f.second) << c.function << "@" << f.first;
    for (const Field& f : unset_window) EXPECT_EQ(hex_at(b, f.first, f.second.size() / 2), f.second) << c.function;
    uc_clear_pln(ctx_, &plan);
    uc_clear_pln(ctx_, &tmpl);
  }
}

TEST_F(GuiCfStatus, GeneratePlanKeepsOrResetsDefaultsByChoiceAddsTheDriverVectorAndBuildsEachPlanFromAFreshTemplate) {
  prereq_chain();
  if (HasFatalFailure()) return;
  const dc_glob a = glob_of("GCS.APP.A.REF.1");
  pln_summary tmpl{}, plan{};
  uc_init_pln(ctx_, &tmpl);
  GenPlan dialog(nullptr, &a, &tmpl, &plan);
  // Install options set, then Install chosen again: they stay; away and back: the defaults.
  dialog.install_options().force = 0x10;
  dialog.choose(0);
  EXPECT_EQ(dialog.install_options().force, 0x10);
  dialog.choose(1);
  dialog.choose(0);
  EXPECT_EQ(dialog.install_options().force, GP_INSTALL_FORCE);
  // Only Install and Authorize may send the files first.
  dialog.send_files().SetChecked(1);
  dialog.choose(2);
  EXPECT_EQ(dialog.send_files().isChecked(), 0);
  dialog.choose(0);

  // An install-driver word gives the entry its vector.
  dialog.install_driver()[0] = 7;
  dialog.install_driver()[1] = 9;
  pln_entry_info entry{};
  dialog.validate_options(&entry, GP_INSTALL);
  ASSERT_NE(entry.vector, nullptr);
  EXPECT_EQ(entry.block.vector_length, 12u);
  const auto* v = static_cast<const uint8_t*>(entry.vector);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 12), (std::vector<uint8_t>{0x13, 0, 4, 0, 7, 0, 9, 0, 0xFF, 0xFF, 0, 0}));
  co_free_int(ctx_, entry.vector, "UC_PLN_VECTOR");
  dialog.install_driver()[1] = 0;

  // A Generate, then another on the same dialog: the second builds from a
  // fresh template, not behind the first one's entries.
  EXPECT_TRUE(generate_on(dialog).empty());
  EXPECT_EQ(blocks_of(tmpl).size(), 1u);
  EXPECT_TRUE(generate_on(dialog).empty());
  EXPECT_EQ(dialog.GetResult(), 4001);
  EXPECT_EQ(blocks_of(tmpl).size(), 1u);
  EXPECT_EQ(blocks_of(plan).size(), 3u);
  uc_clear_pln(ctx_, &plan);
  uc_clear_pln(ctx_, &tmpl);
}

// Generate Plan's Options... of an install opens the install options in
// their plan-entry variant (1310: no corequisite box): the boxes changed
// there are the words of every generated entry, the driver's condition and
// mode its vector 19, and LSPLN lists the plan.
TEST_F(GuiGenPlan, TheInstallOptionsChosenAreTheWordsOfEveryGeneratedEntry) {
  struct Options : kvxtest::NullController {
    int edit_plan_install_options(Window* owner, install_req* install, uint16_t driver[2], uint16_t* ignore,
                                  uint16_t* flags, uint32_t function, DialogMode mode) override {
      return plan_entry_install_options(owner, install, driver, ignore, flags, function, mode);
    }
  } controller;
  list_window_controller_set(&controller);
  Generated made;
  generate_driven([&](kvxtest::GuiProcess& gui) {
    EXPECT_EQ(gui.request("click 1332 4133"), "ok");
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1310).isNull()) << kvxtest::shown_frames(gui);
    const kvxtest::Json dump = gui.step(artifacts_, "plan entry install options");
    EXPECT_TRUE((*kvxtest::shown_frame(dump, 1310))["controls"].withId(4053).isNull()) << "no corequisite box";
    // Activation, automatic acceptance, ignore status, force; do not
    // install uplevel, stop the installation.
    for (int box : {4044, 4049, 4445, 4176, 6118, 6121}) EXPECT_TRUE(gui.act("click 1310 " + std::to_string(box)));
    EXPECT_TRUE(gui.act("click 1310 4001"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1310) == nullptr; }, 20));
  }, made);
  list_window_controller_set(nullptr);
  if (HasFatalFailure()) return;
  EXPECT_EQ(made.result, 4001);
  EXPECT_EQ(made.driver[0], 32);
  EXPECT_EQ(made.driver[1], 16);
  ASSERT_EQ(made.entries.size(), 3u);
  for (const pln_block& e : made.entries) {
    EXPECT_EQ(e.request_type, Q_INSTALL_REQ);
    EXPECT_EQ(e.opt.inst.area, 48) << "requiring activation";
    EXPECT_EQ(e.opt.inst.removable, 16) << "removable, as by default";
    EXPECT_EQ(e.opt.inst.auto_accept, 16);
    EXPECT_EQ(e.opt.inst.force, 16);
    EXPECT_EQ(e.opt.inst.extend_jfs, 255);
    EXPECT_EQ(e.ignore, 1);
    EXPECT_EQ(e.vector_length, 12) << "vector 19 behind the entry";
  }
  EXPECT_EQ(made.lspln.rc, 0) << made.lspln.out;
  // Automatic acceptance, force, ignore status, the driver's stop and
  // uplevel condition, in each entry's function.
  for (const char* cf : {"GCS.APP.C.REF.1", "GCS.APP.B.REF.1", "GCS.APP.A.REF.1"})
    EXPECT_TRUE(has(made.lspln.out, std::string("INST ") + cf + " -Z O -V S -A -F -I -DM S -C U")) << made.lspln.out;
}

// Generate Plan's Scheduling... opens the schedule options in their
// plan-entry layout: the destination time and a not-after a year on go
// into every generated entry, and LSPLN lists them in its words.
TEST_F(GuiGenPlan, TheScheduleOptionsGiveEveryGeneratedEntryItsWindowAndTargetTime) {
  Generated made;
  generate_driven([&](kvxtest::GuiProcess& gui) {
    EXPECT_EQ(gui.request("click 1332 4250"), "ok");
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1384, "Scheduling Information").isNull()) << kvxtest::shown_frames(gui);
    const kvxtest::Json dump = gui.step(artifacts_, "plan entry schedule");
    EXPECT_TRUE((*kvxtest::shown_frame(dump, 1384))["controls"].withId(4248).isNull()) << "no start in this layout";
    for (const char* act : {"click 1384 5302", "click 1384 5367"}) EXPECT_TRUE(gui.act(act)) << act;
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1035).isNull()) << kvxtest::shown_frames(gui);
    for (const std::string& act : kvxtest::a_year_on(1035)) EXPECT_TRUE(gui.act(act)) << act;
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1035) == nullptr; }, 20));
    EXPECT_TRUE(gui.act("click 1384 4001"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1384) == nullptr; }, 20));
  }, made);
  if (HasFatalFailure()) return;
  EXPECT_EQ(made.result, 4001);
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  ASSERT_EQ(made.entries.size(), 3u);
  for (const pln_block& e : made.entries) {
    EXPECT_EQ(e.time_zone, 0) << "destination times";
    EXPECT_EQ(e.exec_time_wnd.notaft.date.year, local.tm_year + 1900 + 1);
  }
  EXPECT_EQ(made.lspln.rc, 0) << made.lspln.out;
  // LSPLN writes each entry's not-after and its destination time back as
  // the command's words.
  for (const pln_block& e : made.entries) {
    const date_time& t = e.exec_time_wnd.notaft;
    char words[48];
    std::snprintf(words, sizeof words, "-DA %02d/%02d/%02d -TA %02d:%02d:%02d -Z D", t.date.month, t.date.day,
                  t.date.year % 100, t.time.hour, t.time.minute, t.time.second);
    EXPECT_NE(made.lspln.out.find(words), std::string::npos) << words << "\n" << made.lspln.out;
  }
}

// Compression... of a plan whose files are sent: SNA and "already
// compressed" chosen land in every generated send entry.
TEST_F(GuiGenPlan, TheCompressionChosenLandsInTheGeneratedSendEntries) {
  prereq_chain();
  if (HasFatalFailure()) return;
  const dc_glob a = glob_of("GCS.APP.A.REF.1");
  pln_summary tmpl{}, plan{};
  uc_init_pln(ctx_, &tmpl);
  GenPlan dialog(nullptr, &a, &tmpl, &plan);
  ASSERT_EQ(dialog._constructionError(), 0);
  dialog.choose(0);
  show_driven(dialog, 1332, [&](kvxtest::GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1332 6030"));
    EXPECT_TRUE(gui.act("click 1332 4088"));
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1012, "Compression Algorithm").isNull()) << kvxtest::shown_frames(gui);
    gui.step(artifacts_, "compression");
    for (const char* act : {"click 1012 4254", "click 1012 4257", "click 1012 4001"}) EXPECT_TRUE(gui.act(act)) << act;
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1012) == nullptr; }, 20));
    EXPECT_EQ(gui.request("click 1332 4001"), "ok");
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1332) == nullptr; }, 20));
  });
  EXPECT_EQ(dialog.GetResult(), 4001);
  size_t sends = 0;
  for (const pln_block& e : blocks_of(plan)) {
    if (e.request_type != QE_TYPE_FETCH) continue;
    ++sends;
    EXPECT_EQ(e.opt.fetch.compress.kind, DC_COMP_SCB);
    EXPECT_EQ(std::memcmp(&e.opt.fetch.compress, &e.opt.fetch.compress2, sizeof e.opt.fetch.compress), 0);
    EXPECT_EQ(e.opt.fetch.src_compressed, 1);
  }
  EXPECT_GT(sends, 0u);
  char name[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx_, name, &plan.cat.glob);
  catalogue(plan);
  if (HasFatalFailure()) return;
  const Ran lspln = qlon({"LSPLN", name});
  EXPECT_EQ(lspln.rc, 0) << lspln.out;
  EXPECT_TRUE(has(lspln.out, "SEND")) << lspln.out;
  uc_clear_pln(ctx_, &plan);
  uc_clear_pln(ctx_, &tmpl);
}

}  // namespace
