// The user administration windows of qlongui against a real server, opened
// from the catalog window's System menu and driven through the UI test
// port with a PNG and a dump of each step: the access key tables, the user
// definition with its keys and login targets, the user list. The command
// line (LSAK, LSUSR) and logons are the oracle of what the server holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "ui/requests/gi_rbwrap.h"
#include "tests/road.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/null_controller.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_area.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/users_rights/mrxgisec.h"

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using kvxtest::GuiWant;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;

namespace {

constexpr const char* kServer = "USRSRV";
constexpr const char* kAdmin = "USRADM";
constexpr const char* kAdminPwd = "usr-pw-1";
constexpr int kKeys = 1320, kKeyList = 5508, kKeyName = 5511, kKeyDescr = 5512, kUpdate = 4040, kOk = 4001,
              kCancel = 2;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command line as `user` of the installation in `dir`: its logon at
// the server's own target. The fixture user's environment comes back after.
road::Ran qlon_as(const fs::path& dir, const std::string& user, const std::string& password,
                  const std::vector<std::string>& words) {
  const std::string cli_user = std::getenv("KVXUSER"), cli_password = std::getenv("KVXPASSWORD");
  ::setenv("KVXUSER", user.c_str(), 1);
  ::setenv("KVXPASSWORD", password.c_str(), 1);
  road::Ran r = road::qlon(dir, words);
  ::setenv("KVXUSER", cli_user.c_str(), 1);
  ::setenv("KVXPASSWORD", cli_password.c_str(), 1);
  return r;
}

class GuiUsers : public road_server::GuiRoadServer {
 protected:
  GuiUsers()
      : GuiRoadServer({kServer, "USRNET", "USRALL", kAdmin, kAdminPwd, "USRNONE", "USRLOW", "low-pw-1"}, TWS_SIZE) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(records());
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  }
  // The kit's executor again, recording, with `controls`.
  void start_executor(const std::vector<std::string>& controls = {}) {
    exec_.stop();
    std::vector<std::string> args = controls;
    args.insert(args.end(), {"--record", records().string()});
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", args), 0);
  }
  fs::path records() const { return dir() / "records"; }
  std::vector<gui_session::Sent> sent(const char* code) {
    return gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), code);
  }

  // The catalog window of `user` (the fixture's full-rights user when
  // empty) and its menu item `item`, which opens frame `frame_id` (0: a
  // box comes first).
  void open(int item, int frame_id, const std::string& user = "", const std::string& password = "") {
    std::string error;
    // Another user's logon window starts empty: the test types who logs
    // on. The command line logs on from the environment again after it.
    const std::string cli_user = std::getenv("KVXUSER"), cli_password = std::getenv("KVXPASSWORD");
    if (!user.empty()) {
      ::unsetenv("KVXUSER");
      ::unsetenv("KVXPASSWORD");
    }
    const bool on = kvxtest::gui_start_logged_on(gui_, {"CAT"}, user, password, "Catalog", error);
    ::setenv("KVXUSER", cli_user.c_str(), 1);
    ::setenv("KVXPASSWORD", cli_password.c_str(), 1);
    ASSERT_TRUE(on) << error << log();
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item)));
    if (frame_id != 0) {
      ASSERT_FALSE(kvxtest::wait_frame(gui_, frame_id, "").isNull()) << kvxtest::shown_frames(gui_) << log();
    }
  }
  Json frame(int id, const std::string& title = "") {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, id, title);
    return f != nullptr ? *f : Json();
  }
  Json control(int id, int c) { return frame(id)["controls"].withId(c); }
  bool enabled(int id, int c) { return control(id, c)["enabled"].asBool(); }
  bool visible(int id, int c) { return control(id, c)["visible"].asBool(); }
  std::string text(int id, int c) { return control(id, c)["text"].asString(); }
  // The cells of each row of list `c`.
  std::vector<std::vector<std::string>> rows(int id, int c) {
    std::vector<std::vector<std::string>> out;
    const Json list = control(id, c);
    for (const Json& r : list["rows"].items()) {
      std::vector<std::string> cells;
      for (const Json& cell : r["cells"].items()) cells.push_back(cell.asString());
      out.push_back(cells);
    }
    return out;
  }
  void act(const std::string& words) { ASSERT_TRUE(gui_.act(words)) << words; }
  void click(int id, int c, const std::string& more = "") {
    act("click " + std::to_string(id) + " " + std::to_string(c) + (more.empty() ? "" : " " + more));
  }
  // The field's text replaced by `typed`, typed key by key.
  void retype(int id, int c, const std::string& typed) {
    const std::string at = std::to_string(id) + " " + std::to_string(c);
    act("key " + at + " ctrl+a");
    act("key " + at + " Backspace");
    if (!typed.empty()) act("text " + at + " " + typed);
  }
  void wait_gone(int id) {
    ASSERT_TRUE(gui_wait([&] { return frame(id).isNull(); }, 30)) << kvxtest::shown_frames(gui_);
  }
  std::string answer_box() { return kvxtest::answer_box(gui_); }
  Json step(const std::string& name) { return gui_.step(artifacts_, name); }
  std::string lsak_dak() { return qlon({"LSAK", "-KD", "-L"}).out; }
  void TearDown() override {
    GuiRoadServer::TearDown();
    tws = nullptr;
  }
  USER_DEFINITION stored_user(const std::string& name) {
    USER_DEFINITION u{};
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_USR, 1, &key, &u, sizeof u), 0) << name;
    return u;
  }
};

// ---- the access key tables ----

TEST_F(GuiUsers, DataAccessKeyOneNamedFinIsWhatLsakShowsAfterOk) {
  start_executor();
  open(6820, kKeys);
  step("data-keys");
  EXPECT_TRUE(has(frame(kKeys)["title"].asString(), "Define Data Access Key"));
  EXPECT_EQ(text(kKeys, 5509), "DAK list");
  const auto listed = rows(kKeys, kKeyList);
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed[0], (std::vector<std::string>{"1", "DAK1", "This is DAK1"}));
  EXPECT_EQ(listed[31], (std::vector<std::string>{"32", "DAK32", "This is DAK32"}));
  EXPECT_FALSE(enabled(kKeys, kUpdate)) << "nothing typed";

  click(kKeys, kKeyList, "0");
  EXPECT_EQ(text(kKeys, kKeyName), "DAK1") << "the selection fills both fields";
  EXPECT_EQ(text(kKeys, kKeyDescr), "This is DAK1");
  retype(kKeys, kKeyName, "fin");
  retype(kKeys, kKeyDescr, "Finance");
  step("fin-typed");
  EXPECT_EQ(text(kKeys, kKeyName), "FIN") << "lower case entered in capitals";
  ASSERT_TRUE(enabled(kKeys, kUpdate));
  click(kKeys, kUpdate);
  ASSERT_TRUE(gui_wait([&] { return rows(kKeys, kKeyList)[0][1] == "FIN"; }, 30));
  EXPECT_EQ(rows(kKeys, kKeyList)[0], (std::vector<std::string>{"1", "FIN", "Finance"}));
  EXPECT_EQ(text(kKeys, kKeyName), "") << "both fields emptied";
  EXPECT_FALSE(has(lsak_dak(), "FIN")) << "nothing reaches the server before OK";
  step("fin-updated");
  click(kKeys, kOk);
  wait_gone(kKeys);
  const std::string after = lsak_dak();
  EXPECT_TRUE(has(after, "FIN")) << after;
  EXPECT_TRUE(has(after, "Finance")) << after;
  EXPECT_TRUE(has(after, "DAK2")) << "the other keys stay: " << after;
}

// The target key table's edge cases: each step's fields, its
// box and the table it leaves. The administrator owns target keys 1 and 3.
TEST_F(GuiUsers, TheKeyTablesUpdateRulesRefuseDuplicatesUnknownNamesBlankDescriptionsAndANinthCharacter) {
  start_executor();
  open(6821, kKeys);
  EXPECT_TRUE(has(frame(kKeys)["title"].asString(), "Define Target Access Key"));
  EXPECT_EQ(text(kKeys, 5510), "TAK Name");

  // A ninth character is refused.
  retype(kKeys, kKeyName, "abcdefghi");
  EXPECT_EQ(text(kKeys, kKeyName), "ABCDEFGH");
  // Blanks only keep Update disabled; a character enables it.
  retype(kKeys, kKeyDescr, "   ");
  EXPECT_FALSE(enabled(kKeys, kUpdate));
  act("text 1320 5512 x");
  EXPECT_TRUE(enabled(kKeys, kUpdate));

  // Without a selection, a name no key has: 7093, the table unchanged.
  click(kKeys, kUpdate);
  EXPECT_EQ(answer_box(), "An Access Key with that DAK name does not exists");
  // Without a selection, an existing name takes the new description.
  retype(kKeys, kKeyName, "TAK3");
  retype(kKeys, kKeyDescr, "Third");
  click(kKeys, kUpdate);
  ASSERT_TRUE(gui_wait([&] { return rows(kKeys, kKeyList)[2][2] == "Third"; }, 30));
  EXPECT_FALSE(enabled(kKeys, kUpdate)) << "the fields are empty again";
  // The selected key given another key's name: 7072, nothing changes.
  click(kKeys, kKeyList, "0");
  retype(kKeys, kKeyName, "TAK3");
  click(kKeys, kUpdate);
  EXPECT_EQ(answer_box(), "An AccessKey with that short name already exists.");
  EXPECT_EQ(rows(kKeys, kKeyList)[0], (std::vector<std::string>{"1", "TAK1", "This is TAK1"}));
  // Its own name with a new description is taken (the key stays selected).
  retype(kKeys, kKeyName, "TAK1");
  retype(kKeys, kKeyDescr, "First");
  act("key 1320 5512 Return");
  ASSERT_TRUE(gui_wait([&] { return rows(kKeys, kKeyList)[0][2] == "First"; }, 30)) << "Enter with both filled updates";
  step("tak-updated");
  ASSERT_FALSE(frame(kKeys).isNull()) << "and keeps the dialog";

  // Enter with an empty description saves the table and closes.
  retype(kKeys, kKeyName, "TAK1");
  act("key 1320 5511 Return");
  wait_gone(kKeys);
  const std::string after = qlon({"LSAK", "-KT", "-L"}).out;
  for (const char* shown : {"Third", "First", "TAK4"}) EXPECT_TRUE(has(after, shown)) << shown << ": " << after;
  ASSERT_EQ(sent("AE").size(), 1u);
}

// Cancel drops the changes; a key the administrator does not own is
// refused by the server (7076) and the table stays as it was.
TEST_F(GuiUsers, CancelSendsNothingAndTheServerRefusesAKeyTheAdministratorDoesNotOwn) {
  start_executor();
  open(6820, kKeys);
  click(kKeys, kKeyList, "0");
  retype(kKeys, kKeyName, "GONE");
  click(kKeys, kUpdate);
  ASSERT_TRUE(gui_wait([&] { return rows(kKeys, kKeyList)[0][1] == "GONE"; }, 30));
  click(kKeys, kCancel);
  wait_gone(kKeys);
  EXPECT_FALSE(has(lsak_dak(), "GONE"));
  EXPECT_TRUE(sent("AE").empty());

  // Data key 3 (bit 2) is not the administrator's (he holds 0x3).
  act("menu 1000 6820");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kKeys, "").isNull());
  click(kKeys, kKeyList, "2");
  retype(kKeys, kKeyName, "MINE");
  click(kKeys, kUpdate);
  click(kKeys, kOk);
  EXPECT_EQ(answer_box(), "Failed to save the Access Key Table.");
  wait_gone(kKeys);
  ASSERT_EQ(sent("AE").size(), 1u);
  EXPECT_FALSE(has(lsak_dak(), "MINE"));
}

// Without System Administration Modify: no Update, no typing, and OK sends
// nothing.
TEST_F(GuiUsers, AUserWithoutTheRightSeesTheTableAndOkSendsNothing) {
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "USRVIEW", {0, 0, 0, 0, 0, 1, 0, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "USRVIEWR", "view-pw1", "USRVIEW", 3, true, {}), 0);
  start_executor();
  open(6820, kKeys, "USRVIEWR", "view-pw1");
  step("keys-without-the-right");
  EXPECT_FALSE(visible(kKeys, kUpdate));
  EXPECT_FALSE(enabled(kKeys, kKeyName));
  EXPECT_FALSE(enabled(kKeys, kKeyDescr));
  EXPECT_EQ(rows(kKeys, kKeyList)[0][1], "DAK1") << "the table is shown";
  click(kKeys, kOk);
  wait_gone(kKeys);
  EXPECT_TRUE(sent("AE").empty());
}

// A table that could not be read is shown as 32 unnamed keys (33 each) and
// never written back: its zeros would wipe the server's names.
TEST_F(GuiUsers, AKeyTableThatCouldNotBeReadIsNeverWrittenBack) {
  start_executor({"--refuse", "QE#1:3010"});
  open(6820, 0);
  EXPECT_EQ(answer_box(), "Failed to load the Access Key Table.");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kKeys, "").isNull());
  const auto listed = rows(kKeys, kKeyList);
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed[0], (std::vector<std::string>{"33", "", ""}));
  step("unread-table");
  click(kKeys, kKeyList, "0");
  retype(kKeys, kKeyName, "FIN");
  retype(kKeys, kKeyDescr, "Finance");
  click(kKeys, kUpdate);
  click(kKeys, kOk);
  wait_gone(kKeys);
  EXPECT_TRUE(sent("AE").empty());
  const std::string after = lsak_dak();
  EXPECT_TRUE(has(after, "DAK1")) << after;
  EXPECT_FALSE(has(after, "FIN")) << after;
}

// ---- the user list ----

constexpr int kUserList = 1321, kUserRows = 5513, kFilter = 1325, kNames = 1042;

class GuiUserList : public GuiUsers {
 protected:
  void SetUp() override {
    GuiUsers::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "OPS", {0, 0, 2, 0, 0, 1, 0, 0, 0}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", "jdoe-pw1", "OPS", 3, false, {kServer}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, "BSMITH", "bsmi-pw1", "USRALL", 3, true, {}), 0);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : rows(kUserList, kUserRows))
      if (!r.empty()) out.push_back(r[0]);
    return out;
  }
  // Clicks the rows of `which` (Control held after the first).
  void select(const std::vector<std::string>& which) {
    for (size_t i = 0; i < which.size(); ++i) {
      const std::vector<std::string> all = ids();
      const auto at = std::find(all.begin(), all.end(), which[i]);
      ASSERT_NE(at, all.end()) << which[i];
      click(kUserList, kUserRows, std::to_string(at - all.begin()) + (i == 0 ? "" : " ctrl"));
    }
  }
};

// Filter OPS at the server's own target lists JDOE; a target of another
// server gives 7653 and one the server does not know 7652, the dialog
// staying open.
TEST_F(GuiUserList, TheFilterOfOpsAndTheOwnTargetListsJdoeAndRefusesOtherServersAndUnknownTargets) {
  ASSERT_EQ(qlon({"ADDTG", "USRFOC", "-S", "USRFOC", "-M", "FOCAL"}).rc, 0) << log();
  start_executor();
  open(6822, kUserList);
  step("users");
  const std::vector<std::string> listed = ids();
  for (const char* id : {"JDOE", "BSMITH", kAdmin}) EXPECT_NE(std::count(listed.begin(), listed.end(), id), 0) << id;
  click(kUserList, 5537);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kFilter, "").isNull());
  const Json profiles = control(kFilter, 5539);
  std::vector<std::string> items;
  for (const Json& i : profiles["items"].items()) items.push_back(i.asString());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], "All");
  const auto ops = std::find(items.begin(), items.end(), "OPS");
  ASSERT_NE(ops, items.end());
  act("select 1325 5539 " + std::to_string(ops - items.begin()));
  struct Case {
    const char *target, *box;
  };
  for (const Case& c : {Case{"USRFOC", "The target to be filtered is not local"},
                        Case{"NOSUCH", "The target to be filtered does not exist"}}) {
    retype(kFilter, 5600, c.target);
    click(kFilter, kOk);
    EXPECT_EQ(answer_box(), c.box) << c.target;
    EXPECT_FALSE(frame(kFilter).isNull()) << "the dialog stays";
  }
  retype(kFilter, 5600, kServer);
  step("user-filter");
  click(kFilter, kOk);
  wait_gone(kFilter);
  ASSERT_TRUE(gui_wait([&] { return ids() == std::vector<std::string>{"JDOE"}; }, 30));
  click(kUserList, kOk);
  wait_gone(kUserList);
}

// Deleting three users of which the server refuses one: the failure list
// names it, and one already gone (8194) is not reported.
TEST_F(GuiUserList, DeletingThreeUsersListsTheRefusedOneAloneAndAdministratorAloneCannotBeDeleted) {
  const uint16_t put = rb_blocks::put_user(ctx_, "Administrator", "admin-p1", "USRALL", 3, true, {});
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  start_executor();
  open(6822, kUserList);
  select({"Administrator"});
  EXPECT_FALSE(enabled(kUserList, 4047)) << "Administrator alone";
  select({"JDOE", "Administrator", "BSMITH"});
  EXPECT_TRUE(enabled(kUserList, 4047));
  ASSERT_EQ(qlon({"DELUSR", "BSMITH"}).rc, 0) << log();
  click(kUserList, 4047);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kNames, "Delete Users").isNull());
  click(kNames, kOk);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kNames, "Failed to delete users").isNull());
  step("delete-failures");
  const Json failed = frame(kNames, "Failed to delete users")["controls"].withId(4000);
  ASSERT_EQ(failed["lines"].size(), 1u);
  EXPECT_EQ(failed["lines"][0].asString(), "Administrator");
  click(kNames, kOk);
  ASSERT_TRUE(gui_wait([&] {
    const std::vector<std::string> left = ids();
    return std::count(left.begin(), left.end(), "JDOE") == 0 && std::count(left.begin(), left.end(), "Administrator") == 1;
  }, 30));
}

// Modify and Reset password act on the selected row, whatever the id field
// holds; Reset asks first, naming the user, and No sends nothing.
TEST_F(GuiUserList, ModifyAndResetPasswordActOnTheSelectedRowAndResetAsksFirst) {
  start_executor();
  open(6822, kUserList);
  select({"JDOE"});
  EXPECT_EQ(text(kUserList, 5501), "JDOE");
  retype(kUserList, 5501, "BSMITH");
  click(kUserList, 5514);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1322, "Modify User").isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(text(1322, 5501), "JDOE") << "the row's user, not the field's";
  click(1322, kCancel);
  wait_gone(1322);

  select({"JDOE"});
  retype(kUserList, 5501, "BSMITH");
  const USER_DEFINITION before = stored_user("BSMITH");
  click(kUserList, 5603);
  const Json ask = kvxtest::wait_box(gui_);
  EXPECT_TRUE(has(ask["text"].asString(), "JDOE")) << ask["text"].asString();
  EXPECT_EQ(gui_.request("press " + std::to_string(ask["id"].asInt()) + " no"), "ok");
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 30));
  EXPECT_TRUE(sent("AE").empty()) << "No sends nothing";
  select({"JDOE"});
  click(kUserList, 5603);
  const Json again = kvxtest::wait_box(gui_);
  EXPECT_EQ(gui_.request("press " + std::to_string(again["id"].asInt()) + " yes"), "ok");
  ASSERT_TRUE(gui_wait([&] { return sent("AE").size() == 1; }, 30));
  EXPECT_EQ(stored_user("JDOE").password[0], 0) << "JDOE has no password now";
  const USER_DEFINITION after = stored_user("BSMITH");
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "the field's user is untouched";
}

// Enter in the id field: a known user is viewed, an unknown one opens New
// with that id, an empty field closes the window.
TEST_F(GuiUserList, EnterViewsAKnownUserOpensNewForAnUnknownOneAndClosesOnAnEmptyField) {
  start_executor();
  open(6822, kUserList);
  struct Case {
    const char* id;
    int frame;
    const char* title;
  };
  for (const Case& c : {Case{"JDOE", 1377, "View User"}, Case{"NEWBIE", 1322, "New User"}}) {
    retype(kUserList, 5501, c.id);
    act("key 1321 5501 Return");
    ASSERT_FALSE(kvxtest::wait_frame(gui_, c.frame, c.title).isNull()) << c.id << kvxtest::shown_frames(gui_);
    EXPECT_EQ(text(c.frame, 5501), c.id);
    click(c.frame, c.frame == 1377 ? kOk : kCancel);
    wait_gone(c.frame);
    EXPECT_EQ(text(kUserList, 5501), "") << "the field is emptied";
  }
  act("key 1321 5501 Return");
  wait_gone(kUserList);
}

// A user without System Administration Modify: only View on others' rows,
// Modify and Reset password on his own, and his Modify changes only the
// password. The 'AE's the window would not send, sent from his run's own
// session, are refused by the server: another user, a key table, a key he
// does not hold.
TEST_F(GuiUserList, AUserWithoutTheRightChangesOnlyHisOwnPasswordAndTheServerRefusesTheRest) {
  start_executor();
  open(6822, kUserList, "JDOE", "jdoe-pw1");
  EXPECT_FALSE(enabled(kUserList, 4179)) << "New";
  select({"BSMITH"});
  for (int b : {5514, 4047, 5603}) EXPECT_FALSE(enabled(kUserList, b)) << b;
  EXPECT_TRUE(enabled(kUserList, 4158));
  select({"JDOE"});
  for (int b : {5514, 5603, 4158}) EXPECT_TRUE(enabled(kUserList, b)) << b;
  EXPECT_FALSE(enabled(kUserList, 4047));
  click(kUserList, 5514);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1322, "Modify User").isNull()) << kvxtest::shown_frames(gui_);
  step("own-modify");
  for (int c : {5501, 5516, 5522, 5523, 5524, 5525, 5517, 5519, 5520, 5537, 5521}) EXPECT_FALSE(enabled(1322, c)) << c;
  for (int c : {5502, 5515}) {
    EXPECT_TRUE(enabled(1322, c)) << c;
    act("text 1322 " + std::to_string(c) + " jdoe-pw2");
  }
  click(1322, kOk);
  wait_gone(1322);
  const USER_DEFINITION before = stored_user("BSMITH");

  ASSERT_TRUE(gui_session::join_run(ctx_, gui_.pid()));
  USER_DEFINITION other = before;
  bytes::field_put(other.descr, "changed by JDOE");
  EXPECT_EQ(static_cast<uint16_t>(rbapi_save_entry(2, DB_USR, sizeof other, 1, 0, 0, &other, nullptr, 0)), RB_RC_NOT_AUTH);
  ak_table keys{};
  const char* none = "";
  ASSERT_EQ(db_get(ctx_, DB_DAK, 1, &none, &keys, sizeof keys), 0);
  bytes::field_put(keys.entry[0].short_name, "MINE");
  EXPECT_EQ(static_cast<uint16_t>(rbapi_save_entry(3, DB_DAK, sizeof keys, 0, 0, 0, &keys, nullptr, 0)), RB_RC_NOT_AUTH);
  USER_DEFINITION own = stored_user("JDOE");
  own.dak |= 0x10;
  EXPECT_EQ(static_cast<uint16_t>(rbapi_save_entry(2, DB_USR, sizeof own, 1, 0, 0, &own, nullptr, 0)), RB_RC_NOT_AUTH);
  EXPECT_FALSE(gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), "AE").empty());
  const USER_DEFINITION after = stored_user("BSMITH");
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_EQ(stored_user("JDOE").dak, 0x3u) << "no key he does not hold";
  EXPECT_FALSE(has(lsak_dak(), "MINE"));
  co_free_int(ctx_, tws->shared_area, "test");
  EXPECT_EQ(qlon_as(dir(), "JDOE", "jdoe-pw2", {"LSUSR", "JDOE"}).rc, 0) << "his new password logs on";
}

// ---- the user definition and its keys ----

constexpr int kDefine = 1322, kView = 1377, kAkeys = 1323;
constexpr const char* kJdoePwd = "jdoe-pw1";

// The target selection stands in for the selection dialog (tested with it):
// it adds the targets named, as read from the server, and notes its call.
class PickTargets : public kvxtest::NullController {
 public:
  std::vector<std::string> names;
  unsigned short max = 0;
  int server_only = -1;
  int select_targets(Window* owner, TargetSequence* out, unsigned short* count, unsigned short max_targets,
                     ContentsList* rows, unsigned, DialogMode, unsigned, char, int only_server, int) override {
    max = max_targets;
    server_only = only_server;
    for (const std::string& name : names) {
      auto* info = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "pick"));
      std::memset(info, 0, sizeof *info);
      std::snprintf(info->name, sizeof info->name, "%s", name.c_str());
      EXPECT_EQ(rbapi_get_single_target(info, owner, 0), 0) << name;
      out->insert(info);
      rows->AddItem(info);
    }
    *count = static_cast<unsigned short>(out->count_item());
    return 4001;
  }
};

// The test is the GUI process on the fixture user's session (every right,
// data keys 1 and 2, target keys 1 and 3); its executor records the blocks.
class GuiUserDefine : public gui_session::GuiSession {
 protected:
  GuiUserDefine() : GuiSession({kServer, "USRNET", "USRALL", kAdmin, kAdminPwd, "USRNONE", "USRLOW", "low-pw-1"}) {}
  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    app_.start();
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
    name_key(DB_DAK, 0, "FIN");
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "OPS", {0, 0, 2, 0, 0, 1, 0, 0, 0}), 0);
    std::strcpy(tws->shared_area->logon_user, kAdmin);
    list_window_controller_set(&targets_);
    start_executor(controls());
    logon();
  }
  void TearDown() override {
    list_window_controller_set(nullptr);
    GuiSession::TearDown();
    app_.stop();
  }
  virtual std::vector<std::string> controls() const { return {}; }
  void name_key(int32_t table_id, int entry, const std::string& name) {
    ak_table t{};
    const char* key = "";
    ASSERT_EQ(db_get(ctx_, table_id, 1, &key, &t, sizeof t), 0);
    bytes::field_put(t.entry[entry].short_name, name);
    const uint16_t rc = db_put(ctx_, table_id, 1, &key, &t, sizeof t);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  USER_DEFINITION stored(const std::string& name) {
    USER_DEFINITION u{};
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_USR, 1, &key, &u, sizeof u), 0) << name;
    return u;
  }
  road::Ran qlon_as(const std::string& user, const std::string& password, const std::vector<std::string>& words) {
    return ::qlon_as(dir(), user, password, words);
  }
  // The definition dialog of `id` opened by `button`, driven by `steps`.
  // The boxes its construction shows are answered and must be `boxes`.
  void define(const char* id, unsigned button, const kvxtest::DriverSteps& steps,
              const std::vector<std::string>& boxes = {}) {
    const DialogMode mode = button == UserDefineWnd::kNew ? 0 : button == UserDefineWnd::kModify ? 1 : kDisplayMode;
    const int frame = mode == kDisplayMode ? kView : kDefine;
    std::vector<std::string> shown;
    kvxtest::run_driven(app_.app(), [&] {
      char name[17] = {};
      std::snprintf(name, sizeof name, "%s", id);
      UserDefineWnd dialog(nullptr, name, static_cast<int>(button), mode);
      EXPECT_EQ(dialog._constructionError(), 0);
      dialog.Show(0);
    }, [&](GuiProcess& gui) {
      for (size_t i = 0; i < boxes.size(); ++i) shown.push_back(kvxtest::answer_box(gui));
      GuiWant up;
      up.frame = frame;
      std::string error;
      if (!gui.await(up, 30, error)) ADD_FAILURE() << error;
      steps(gui);
      kvxtest::end_left_open(gui, {kAkeys, kDefine, kView});
    });
    EXPECT_EQ(shown, boxes);
  }
  static void act(GuiProcess& gui, const std::string& words) { EXPECT_TRUE(gui.act(words)) << words; }
  static Json control(GuiProcess& gui, int frame, int id) {
    const Json dump = gui.dump();
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : Json();
  }
  static std::vector<std::string> lines(GuiProcess& gui, int frame, int id) {
    std::vector<std::string> out;
    const Json c = control(gui, frame, id);
    for (const Json& r : c["rows"].items())
      if (!r["cells"].items().empty()) out.push_back(r["cells"][1].asString());
    for (const Json& l : c["items"].items()) out.push_back(l.asString());
    return out;
  }
  // The profile combo's entry `name` chosen.
  static void choose_profile(GuiProcess& gui, const std::string& name) {
    const std::vector<std::string> items = lines(gui, kDefine, UserDefineWnd::kProfile);
    const auto at = std::find(items.begin(), items.end(), name);
    ASSERT_NE(at, items.end()) << name;
    act(gui, "select 1322 5516 " + std::to_string(at - items.begin()));
  }
  static void typed(GuiProcess& gui, const std::string& password, const std::string& verify) {
    for (const auto& [id, text] : {std::pair{5502, password}, std::pair{5515, verify}}) {
      act(gui, "key 1322 " + std::to_string(id) + " ctrl+a");
      act(gui, "key 1322 " + std::to_string(id) + " Backspace");
      if (!text.empty()) act(gui, "text 1322 " + std::to_string(id) + " " + text);
    }
  }

  kvxtest::OwnGuiApp app_;
  PickTargets targets_;
};

// New user JDOE: password twice, profile OPS, data key FIN, Only the
// server's own target: JDOE logs on there with the command line; with Only
// another target the same logon is refused.
TEST_F(GuiUserDefine, ANewUserLogsOnAtTheOwnTargetOnlyAndIsRefusedWhenLimitedToAnother) {
  ASSERT_EQ(qlon({"ADDTG", "USROTHER", "-S", "USROTHER"}).rc, 0) << log();
  targets_.names = {kServer};
  const std::string artifacts = kvxtest::gui_artifacts("ANewUserLogsOn");
  define("", UserDefineWnd::kNew, [&](GuiProcess& gui) {
    EXPECT_TRUE(control(gui, kDefine, UserDefineWnd::kUserId)["focus"].asBool()) << "an empty id has the focus";
    EXPECT_TRUE(control(gui, kDefine, UserDefineWnd::kOnly)["checked"].asBool());
    act(gui, "text 1322 5501 JDOE");
    typed(gui, kJdoePwd, kJdoePwd);
    choose_profile(gui, "OPS");
    act(gui, "click 1322 5524");
    GuiWant keys;
    keys.frame = kAkeys;
    std::string error;
    ASSERT_TRUE(gui.await(keys, 30, error)) << error;
    EXPECT_EQ(lines(gui, kAkeys, UserAkeyWnd::kAvailableId), (std::vector<std::string>{"FIN", "DAK2"}));
    act(gui, "click 1323 5529 0");
    act(gui, "click 1323 4104");
    EXPECT_EQ(lines(gui, kAkeys, UserAkeyWnd::kSelectedId), std::vector<std::string>{"FIN"});
    act(gui, "click 1323 4001");
    ASSERT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kAkeys) == nullptr; }, 30));
    EXPECT_EQ(lines(gui, kDefine, UserDefineWnd::kDakCombo), std::vector<std::string>{"FIN"});
    act(gui, "click 1322 5521");
    EXPECT_EQ(control(gui, kDefine, UserDefineWnd::kTargets)["rows"].size(), 1u);
    gui.step(artifacts, "new-jdoe");
    act(gui, "click 1322 4001");
    kvxtest::end_dialog(gui, kDefine);
  });
  for (const auto& file : fs::recursive_directory_iterator(artifacts)) {
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(msg_test::read_file(file.path()).find(kJdoePwd), std::string::npos) << "a dump shows it: " << file.path();
  }
  EXPECT_EQ(targets_.max, 16) << "at most 16 login targets";
  EXPECT_EQ(targets_.server_only, 1) << "of this server";
  const USER_DEFINITION u = stored("JDOE");
  EXPECT_STREQ(u.profile, "OPS");
  EXPECT_EQ(u.dak, 0x1u);
  EXPECT_EQ(u.all_trg, 0);
  ASSERT_EQ(u.num_trgs, 1);
  EXPECT_STREQ(u.trgs[0], kServer);
  const road::Ran on = qlon_as("JDOE", kJdoePwd, {"LSUSR", "JDOE"});
  EXPECT_EQ(on.rc, 0) << on.out;

  targets_.names = {"USROTHER"};
  define("JDOE", UserDefineWnd::kModify, [&](GuiProcess& gui) {
    EXPECT_FALSE(control(gui, kDefine, UserDefineWnd::kUserId)["enabled"].asBool()) << "the id is read-only in Modify";
    act(gui, "click 1322 5519");
    EXPECT_EQ(control(gui, kDefine, UserDefineWnd::kTargets)["rows"].size(), 0u) << "All empties the list";
    act(gui, "click 1322 5520");
    act(gui, "click 1322 5521");
    act(gui, "click 1322 4001");
    kvxtest::end_dialog(gui, kDefine);
  });
  EXPECT_STREQ(stored("JDOE").trgs[0], "USROTHER");
  const road::Ran refused = qlon_as("JDOE", kJdoePwd, {"LSUSR", "JDOE"});
  EXPECT_NE(refused.rc, 0) << refused.out;
  EXPECT_TRUE(has(refused.out, "KVXRB009E: User JDOE may not log on from target " + std::string(kServer)))
      << "the login-target refusal (12297): " << refused.out;
}

// The password checks as a table over one Modify, then both fields empty:
// the stored password still logs on.
TEST_F(GuiUserDefine, ThePasswordChecksRefuseAndEmptyAsTheirCaseSaysAndEmptyFieldsKeepThePassword) {
  ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {}), 0);
  struct Case {
    const char *password, *verify, *box;
    bool emptied;
  };
  const Case cases[] = {{"abcde", "abcde", "Password length has to be minimum 6", true},
                        {"abcdef", "", "Password and verify password must be filled", false},
                        {"", "abcdef", "Password does not match Verify Password", true},
                        {"abcdef", "abcdeg", "Password does not match Verify Password", true}};
  define("JDOE", UserDefineWnd::kModify, [&](GuiProcess& gui) {
    EXPECT_TRUE(control(gui, kDefine, UserDefineWnd::kPassword)["focus"].asBool());
    for (const Case& c : cases) {
      typed(gui, c.password, c.verify);
      act(gui, "click 1322 4001");
      EXPECT_EQ(kvxtest::answer_box(gui), c.box) << c.password << "/" << c.verify;
      const bool empty = control(gui, kDefine, UserDefineWnd::kPassword)["text"].asString().empty() &&
                         control(gui, kDefine, UserDefineWnd::kVerify)["text"].asString().empty();
      EXPECT_EQ(empty, c.emptied) << c.password << "/" << c.verify;
    }
    act(gui, "text 1322 5502 abcdefghi");
    EXPECT_EQ(control(gui, kDefine, UserDefineWnd::kPassword)["text"].asString().size(), 8u) << "a ninth is refused";
    typed(gui, "", "");
    act(gui, "click 1322 4001");
    kvxtest::end_dialog(gui, kDefine);
  });
  EXPECT_EQ(qlon_as("JDOE", kJdoePwd, {"LSUSR", "JDOE"}).rc, 0) << "the old password still logs on";
  EXPECT_EQ(gui_session::of_code(gui_session::exchanges(record()), "AE").size(), 1u) << "only the last OK sent";
}

// The key rule as a table: an administrator owning data keys 1 and 2 edits
// a user holding 2 and 5; the selection starts with key 2 and key 5 stays.
TEST_F(GuiUserDefine, TheKeySelectionStartsWithTheOwnedKeysAndKeysTheAdministratorLacksStay) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    uint32_t want;
  };
  const Case cases[] = {
      {"Cancel", {"click 1323 5529 0", "click 1323 4104", "click 1323 2"}, 0x12},
      {"Remove all", {"click 1323 5601", "click 1323 4055", "click 1323 4001"}, 0x10},
      {"Add all", {"click 1323 5602", "click 1323 4104", "click 1323 4001"}, 0x13},
  };
  for (const Case& c : cases) {
    const uint16_t put = rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {});
    ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
    USER_DEFINITION u = stored("JDOE");
    u.dak = 0x12;
    const char* key = "JDOE";
    ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &u, sizeof u), DBE_REPLACED);
    define("JDOE", UserDefineWnd::kModify, [&](GuiProcess& gui) {
      EXPECT_EQ(lines(gui, kDefine, UserDefineWnd::kDakCombo), (std::vector<std::string>{"DAK2", "DAK5"}));
      act(gui, "click 1322 5524");
      GuiWant keys;
      keys.frame = kAkeys;
      std::string error;
      ASSERT_TRUE(gui.await(keys, 30, error)) << error;
      EXPECT_EQ(lines(gui, kAkeys, UserAkeyWnd::kSelectedId), std::vector<std::string>{"DAK2"}) << c.what;
      EXPECT_EQ(lines(gui, kAkeys, UserAkeyWnd::kAvailableId), std::vector<std::string>{"FIN"}) << c.what;
      EXPECT_FALSE(control(gui, kAkeys, UserAkeyWnd::kAdd)["enabled"].asBool()) << "nothing chosen to add";
      for (const std::string& step : c.steps) act(gui, step);
      ASSERT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kAkeys) == nullptr; }, 30)) << c.what;
      act(gui, "click 1322 4001");
      kvxtest::end_dialog(gui, kDefine);
    });
    EXPECT_EQ(stored("JDOE").dak, c.want) << c.what;
  }
}

// Every stored login target stays in the list and in the saved record,
// one the server does not answer for listed by its name.
class GuiUserDefineTargets : public GuiUserDefine {
 protected:
  // 'QE' 1 the administrator, 2 the user, 3 and 4 the key tables, 5 to 7
  // the login targets.
  std::vector<std::string> controls() const override { return {"--refuse", "QE#6:3010"}; }
};

TEST_F(GuiUserDefineTargets, AnUnreadableLoginTargetIsListedByNameAndKeptWhenTheUserIsSaved) {
  for (const char* t : {"USRT1", "USRT2"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {kServer, "USRT1", "USRT2"}), 0);
  define("JDOE", UserDefineWnd::kModify, [&](GuiProcess& gui) {
    const Json list = control(gui, kDefine, UserDefineWnd::kTargets);
    ASSERT_EQ(list["rows"].size(), 3u);
    EXPECT_EQ(list["rows"][1]["cells"][0].asString(), "USRT1");
    act(gui, "click 1322 4001");
    kvxtest::end_dialog(gui, kDefine);
  }, {"Failed to read in the target configuration."});
  const USER_DEFINITION u = stored("JDOE");
  ASSERT_EQ(u.num_trgs, 3) << "the unreadable target is kept";
  EXPECT_STREQ(u.trgs[1], "USRT1");
  EXPECT_STREQ(u.trgs[2], "USRT2");
}

// View of a user without keys shows NONE disabled; "Administrator" lets
// only its password change, and only Administrator itself may change it:
// the server refuses another administrator's save.
TEST_F(GuiUserDefine, ViewShowsNoneForNoKeysAndAdministratorChangesOnlyItsPassword) {
  ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {}), 0);
  USER_DEFINITION none = stored("JDOE");
  none.dak = 0;
  const char* key = "JDOE";
  ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &none, sizeof none), DBE_REPLACED);
  define("JDOE", UserDefineWnd::kView, [&](GuiProcess& gui) {
    EXPECT_EQ(lines(gui, kView, UserDefineWnd::kDakCombo), std::vector<std::string>{"NONE"});
    EXPECT_FALSE(control(gui, kView, UserDefineWnd::kDakCombo)["enabled"].asBool());
    EXPECT_TRUE(control(gui, kView, UserDefineWnd::kPassword).isNull()) << "no password in display mode";
    act(gui, "click 1377 4001");
    kvxtest::end_dialog(gui, kView);
  });

  const uint16_t put = rb_blocks::put_user(ctx_, "Administrator", "admin-p1", "USRALL", 3, true, {});
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  const USER_DEFINITION before = stored("Administrator");
  define("Administrator", UserDefineWnd::kModify, [&](GuiProcess& gui) {
    for (unsigned id : {UserDefineWnd::kUserId, UserDefineWnd::kProfile, UserDefineWnd::kDescr, UserDefineWnd::kAll,
                        UserDefineWnd::kSelect, UserDefineWnd::kDefineDak, UserDefineWnd::kDefineTak})
      EXPECT_FALSE(control(gui, kDefine, static_cast<int>(id))["enabled"].asBool()) << id;
    EXPECT_TRUE(control(gui, kDefine, UserDefineWnd::kPassword)["enabled"].asBool());
    typed(gui, "admin-p2", "admin-p2");
    act(gui, "click 1322 4001");
    EXPECT_EQ(kvxtest::answer_box(gui), "Failed to save the user information");
    act(gui, "click 1322 2");
    kvxtest::end_dialog(gui, kDefine);
  });
  const USER_DEFINITION after = stored("Administrator");
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "its record is unchanged";
}

// A user that cannot be read is a construction failure: the dialog never
// shows, so its OK can never send a record of zeros.
class GuiUserDefineUnread : public GuiUserDefine {
 protected:
  // The administrator's read is 'QE' 1, the user's the second.
  std::vector<std::string> controls() const override { return {"--refuse", "QE#2:3010"}; }
};

TEST_F(GuiUserDefineUnread, AUserThatCannotBeReadDoesNotOpenTheDialog) {
  ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {}), 0);
  int failed = 0;
  kvxtest::run_driven(app_.app(), [&] {
    char name[] = "JDOE";
    UserDefineWnd dialog(nullptr, name, UserDefineWnd::kModify, 1);
    failed = dialog._constructionError();
    dialog.Show(0);
  }, [&](GuiProcess& gui) { EXPECT_EQ(kvxtest::answer_box(gui), "Failed to read the user list."); });
  EXPECT_NE(failed, 0);
  EXPECT_TRUE(gui_session::of_code(gui_session::exchanges(record()), "AE").empty());
}

// A user's 'AE' answered without reaching the server leaves its typed
// password nowhere: not in the area, a trace, a log or a settings record.
class GuiUserDefineLost : public GuiUserDefine {
 protected:
  std::vector<std::string> controls() const override { return {"--refuse", "AE#1:3146"}; }
};

TEST_F(GuiUserDefineLost, ATypedPasswordIsInNoAreaByteTraceLogOrFileAfterAnUnansweredSave) {
  constexpr const char* kSecret = "zq-sec-7";
  ASSERT_EQ(rb_blocks::put_user(ctx_, "JDOE", kJdoePwd, "OPS", 3, true, {}), 0);
  define("JDOE", UserDefineWnd::kModify, [&](GuiProcess& gui) {
    typed(gui, kSecret, kSecret);
    act(gui, "click 1322 4001");
    EXPECT_EQ(kvxtest::answer_box(gui), "Failed to save the user information");
    act(gui, "click 1322 2");
    kvxtest::end_dialog(gui, kDefine);
  });
  const std::string area(reinterpret_cast<const char*>(tws->shared_area), GI_AREA_SIZE);
  EXPECT_EQ(area.find(kSecret), std::string::npos);
  EXPECT_EQ(std::string(real_passwd), "");
  EXPECT_EQ(std::string(real_verify_passwd), "");
  for (const auto& file : fs::recursive_directory_iterator(dir())) {
    if (!file.is_regular_file() || file.path().parent_path() == records()) continue;
    EXPECT_EQ(msg_test::read_file(file.path()).find(kSecret), std::string::npos) << file.path();
  }
  EXPECT_EQ(qlon_as("JDOE", kJdoePwd, {"LSUSR", "JDOE"}).rc, 0) << "the stored password is unchanged";
}

}  // namespace
