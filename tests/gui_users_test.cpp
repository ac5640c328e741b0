// The user administration windows of qlongui against a real server, opened
// from the catalog window's System menu and driven through the UI test
// port with a PNG and a dump of each step: the access key tables, the user
// definition with its keys and login targets, the user list. The command
// line (LSAK, LSUSR) and logons are the oracle of what the server holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "tests/road.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"

namespace fs = std::filesystem;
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
    if (frame_id != 0) ASSERT_FALSE(kvxtest::wait_frame(gui_, frame_id, "").isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  Json frame(int id) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, id, "");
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

// The Part's edge cases on the target key table: each step's fields, its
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

}  // namespace
