// The authorization profile windows of qlongui against a real server,
// opened from the catalog window's System menu and driven through the UI
// test port with a PNG and a dump of each step; the command line's LSPRF is
// the oracle of what the server holds. And the logon window's rules against
// the executor's recording: the server it records, its task-list entry, and
// a password check answered without the server.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "platform/corbel/app.h"
#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/users_rights/mrxgiaut.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;

namespace {

constexpr const char* kServer = "PRFSRV";
constexpr const char* kAdmin = "PRFADM";
constexpr const char* kAdminPwd = "prf-pw-1";
constexpr const char* kLow = "PRFLOW";
constexpr const char* kLowPwd = "low-pw-1";
// PRFOPS is not among the users handed to the RoadServer constructor below, so the one test that
// logs on with it has to store the user itself through put_user.
constexpr const char* kOpsUser = "PRFOPS";
constexpr const char* kOpsPwd = "ops-pw-1";
// Window ids come first, then the ids of the controls in them. The action strings repeat the same
// numbers as plain text: "text 801 5532 OPS" addresses kDefName in kDefinition, and "click 1324
// 5531 2" a row of kRows in kList. A changed id has to be changed in both places.
constexpr int kList = 1324, kDefinition = 801, kNames = 1042;
constexpr int kNameField = 5530, kRows = 5531, kNew = 4179, kModify = 5514, kDelete = 4047, kView = 4158;
constexpr int kDefName = 5532, kOk = 4001, kCancel = 2;
// The rights controls of the definition dialog.
constexpr int kRightsControls[] = {4391, 4392, 4390, 4393, 4422, 4394, 4395, 4396, 4397, 4398, 4421,
                                   4420, 4431, 4399, 4400, 4401, 4402, 4403, 4404, 5533, 5536};

// One server, one executor and one GUI process per test. The GUI runs as a process of its own, so
// the helpers learn its state by asking for a dump and parsing it. Each look is a new snapshot,
// and a change is awaited by polling rather than read once.
class GuiProfiles : public road_server::RoadServer {
 protected:
  // A GUI work area for the test process, which joins a run's session.
  GuiProfiles()
      : RoadServer({kServer, "PRFNET", "PRFALL", kAdmin, kAdminPwd, "PRFNONE", kLow, kLowPwd}, TWS_SIZE) {}

  // A failed ASSERT in the base SetUp only returns from that function, so the check for a fatal
  // failure is what stops the steps after it from running without a started server.
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    kvxtest::install_gui_help(data());
    fs::create_directories(records());
    // The built-in profiles, as an installation's first start makes them.
    for (const char* builtin : {"KVXADMN", "KVXBLD", "KVXUSER"}) {
      // A profile that was already stored is answered with DBE_REPLACED, which is as good as 0
      // here. All three built-ins get every right, KVXUSER too, so the tests tell them apart by
      // name and not by what they allow.
      const uint16_t rc = rb_blocks::put_profile(ctx_, builtin, rb_blocks::kEveryRight);
      ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << builtin << " " << rc;
    }
  }
  // The GUI process ends before the executor that carries its blocks, and both end before the
  // server. Clearing tws keeps later code from reaching the work area through the pointer this
  // test used.
  void TearDown() override {
    gui_.end();
    exec_.stop();
    tws = nullptr;
    RoadServer::TearDown();
  }
  // The arguments go to the executor as they are, for instance {"--refuse", "CF#1:3050"}. The
  // ASSERT ends only this helper; the calling test goes on and fails at its next step.
  void start_executor(const std::vector<std::string>& controls = {}) {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
  }
  fs::path records() const { return dir() / "records"; }
  void ok(const road::Ran& r) { ASSERT_EQ(r.rc, 0) << r.out << log(); }

  // The profile list opened from the catalog window of `user` (the
  // fixture's full-rights user when empty).
  void open(GuiProcess& gui, const std::string& user = "", const std::string& password = "") {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui, {"CAT"}, user, password, "Catalog", error)) << error << log();
    // Item 6823 in the menu of frame 1000 opens the profile list. Returning from open() without a
    // failure means window 1324 was seen, so a test can click in it at once.
    ASSERT_TRUE(gui.act("menu 1000 6823"));
    ASSERT_TRUE(gui.await(want("window 1324"), 30, error)) << error << log();
  }
  // EXPECT is used because ASSERT contains a plain return and compiles only in functions returning
  // void. Words that do not parse are reported as a failure and the wish is returned as it stands.
  static kvxtest::GuiWant want(const std::string& words) {
    kvxtest::GuiWant w;
    std::string error;
    EXPECT_TRUE(kvxtest::GuiWant::parse(words, w, error)) << error;
    return w;
  }
  // The frame `id` whose title holds `title`, in a fresh dump.
  static Json frame(GuiProcess& gui, int id, const std::string& title = {}) {
    // shown_frame returns a pointer into the dump, and the dump is a local here, so the frame is
    // copied out before it goes. A frame that is not shown comes back as a null Json, which
    // wait_gone and the isNull checks rely on.
    const Json dump = gui.dump();
    const Json* f = kvxtest::shown_frame(dump, id, title);
    return f != nullptr ? *f : Json();
  }
  // The title matters where one id serves two windows in turn: kNames appears first as "Delete
  // Authorization Profiles" and then as "Failed to delete Profile". With the default empty title
  // the id alone decides.
  static Json control(GuiProcess& gui, int id, int control, const std::string& title = {}) {
    return frame(gui, id, title)["controls"].withId(control);
  }
  static bool enabled(GuiProcess& gui, int id, int c) { return control(gui, id, c)["enabled"].asBool(); }
  // The names the profile list shows, in order.
  static std::vector<std::string> names(GuiProcess& gui) {
    std::vector<std::string> out;
    const Json rows = control(gui, kList, kRows)["rows"];
    for (const Json& r : rows.items())
      if (!r["cells"].items().empty()) out.push_back(r["cells"][0].asString());
    return out;
  }
  // The position in names() is used as the row number of a click, and that holds as long as no row
  // without cells stands above the one sought. A name that is not listed gives -1, which tests use
  // both for "appeared" (>= 0) and for "went away" (< 0).
  static int row_of(GuiProcess& gui, const std::string& name) {
    const std::vector<std::string> all = names(gui);
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == name) return static_cast<int>(i);
    return -1;
  }
  // Clicks the rows named (Control held after the first).
  void select(GuiProcess& gui, const std::vector<std::string>& which) {
    // The first click has no modifier and so replaces whatever was selected before, which lets a
    // test call select() repeatedly without clearing. For {"DLA", "DLB", "DLC"} the first click is
    // plain and the next two carry "ctrl". The row is looked up again before each click.
    for (size_t i = 0; i < which.size(); ++i) {
      const int at = row_of(gui, which[i]);
      ASSERT_GE(at, 0) << which[i];
      ASSERT_TRUE(gui.act("click 1324 5531 " + std::to_string(at) + (i == 0 ? "" : " ctrl"))) << which[i];
    }
  }
  void click(GuiProcess& gui, int id, int c) { ASSERT_TRUE(gui.act("click " + std::to_string(id) + " " + std::to_string(c))); }
  // Waits for the id to vanish whatever the title. After OK in the definition dialog this is also
  // the sign that the save is over, so the LSPRF that follows reads the stored result and not a
  // state in between.
  void wait_gone(GuiProcess& gui, int id) {
    ASSERT_TRUE(gui_wait([&] { return frame(gui, id).isNull(); }, 30)) << kvxtest::shown_frames(gui);
  }
  static std::string answer_box(GuiProcess& gui) { return kvxtest::answer_box(gui); }
  // LSPRF -L of `name`: each line's label and value.
  std::map<std::string, std::string> lsprf(const std::string& name) {
    std::map<std::string, std::string> out;
    // A line such as "Execute . . . : YES" is split at its last " : ", then the label is cut at
    // the first " ." and stripped of trailing blanks, giving "Execute" and "YES". Lines without "
    // : " are skipped. A profile that does not exist leaves the map empty, which the tests take as
    // proof that it is gone.
    std::istringstream in(qlon({"LSPRF", name, "-L"}).out);
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.rfind(" : ");
      if (colon == std::string::npos) continue;
      std::string label = line.substr(0, colon);
      label = label.substr(0, label.find(" ."));
      while (!label.empty() && label.back() == ' ') label.pop_back();
      out[label] = line.substr(colon + 3);
    }
    return out;
  }
  Json step(GuiProcess& gui, const std::string& name) { return gui.step(artifacts_, name); }

  std::string artifacts_;
  road::Program exec_;
  GuiProcess gui_;
};

TEST_F(GuiProfiles, ANewProfileHoldsTheRightsCheckedModifyAddsOneAndViewShowsThemAllDisabled) {
  start_executor();
  open(gui_);
  step(gui_, "profiles");
  EXPECT_EQ(frame(gui_, kList)["title"].asString().find("Authorization Profiles"), 0u);
  for (const char* builtin : {"KVXADMN", "KVXBLD", "KVXUSER"}) EXPECT_GE(row_of(gui_, builtin), 0) << builtin;

  // New: Execute, Send and System Administration View.
  click(gui_, kList, kNew);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "New Authorization Profile").isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_.act("text 801 5532 OPS"));
  // OK needs both a name and at least one right, and at this point only the name is there.
  // Controls 5536 and 4422 are checked as disabled first, so that their enabling after the clicks
  // is shown to come from Execute.
  EXPECT_FALSE(enabled(gui_, kDefinition, kOk)) << "a name and no right";
  EXPECT_FALSE(enabled(gui_, kDefinition, 5536));
  EXPECT_FALSE(enabled(gui_, kDefinition, 4422));
  // These are Execute, Send and the System view right, which LSPRF shows further down as Execute
  // YES, Send YES and System VIEW.
  for (int c : {4392, 4394, 4400}) click(gui_, kDefinition, c);
  step(gui_, "new-ops");
  EXPECT_TRUE(enabled(gui_, kDefinition, kOk));
  EXPECT_TRUE(enabled(gui_, kDefinition, 5536)) << "Execute needs All";
  EXPECT_TRUE(enabled(gui_, kDefinition, 4422)) << "and All targets";
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  // The dialog closes before the list is known to be reloaded, so the new row is polled for
  // instead of being read once.
  ASSERT_TRUE(gui_wait([&] { return row_of(gui_, "OPS") >= 0; }, 30)) << "the list reloads";
  EXPECT_EQ(control(gui_, kList, kNameField)["text"].asString(), "");
  // All targets (4422) became available with Execute but was not clicked, so "Take change files
  // from the server" is expected as NO. The rights nobody touched are listed too, so a click that
  // set more than its own right would show.
  const std::map<std::string, std::string> want = {
      {"Take change files from the server", "NO"}, {"Change management", "NO"}, {"Activate", "NO"},
      {"Execute", "YES"}, {"Authorize", "NO"}, {"Preparation", "NONE"}, {"Send", "YES"},
      {"Retrieve and delete", "NO"}, {"Queues", "NONE"}, {"System", "VIEW"}, {"Configuration", "NONE"},
      {"F right", "NO"}, {"L right", "NO"}};
  std::map<std::string, std::string> shown = lsprf("OPS");
  // Indexing with a label that LSPRF did not print inserts an empty string, so a missing line
  // fails the comparison instead of passing unseen. That insertion is also why the map being read
  // is not const.
  for (const auto& [label, value] : want) EXPECT_EQ(shown[label], value) << label;

  // Modify adds Authorize; the rest stays.
  select(gui_, {"OPS"});
  EXPECT_EQ(control(gui_, kList, kNameField)["text"].asString(), "OPS");
  click(gui_, kList, kModify);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "Modify Authorization Profile").isNull());
  // Execute is already checked when the dialog opens, so it was filled from the stored profile.
  // The single click on 4393 is then the whole change, and LSPRF must show Execute and System as
  // they were.
  EXPECT_TRUE(control(gui_, kDefinition, 4392)["checked"].asBool());
  click(gui_, kDefinition, 4393);
  step(gui_, "modify-ops");
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  shown = lsprf("OPS");
  EXPECT_EQ(shown["Authorize"], "YES");
  EXPECT_EQ(shown["Execute"], "YES");
  EXPECT_EQ(shown["System"], "VIEW");

  // View: every right disabled, no Cancel, OK closes.
  ASSERT_TRUE(gui_wait([&] { return row_of(gui_, "OPS") >= 0; }, 30));
  select(gui_, {"OPS"});
  click(gui_, kList, kView);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "View Authorization Profile").isNull());
  step(gui_, "view-ops");
  for (int c : kRightsControls) EXPECT_FALSE(enabled(gui_, kDefinition, c)) << c;
  EXPECT_FALSE(enabled(gui_, kDefinition, kDefName));
  // Disabled controls must still show the stored state: Authorize, added by the Modify step above,
  // appears checked.
  EXPECT_TRUE(control(gui_, kDefinition, 4393)["checked"].asBool());
  EXPECT_FALSE(control(gui_, kDefinition, kCancel)["visible"].asBool());
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
}

TEST_F(GuiProfiles, SavingABuiltInOrAnExistingNameIsRefusedAndTheDialogStaysOpen) {
  ok(qlon({"ADDPRF", "OPS", "-E", "Y"}));
  // The whole set of labels and values is kept, not one right, so that the comparison at the end
  // catches a refused save that altered anything in the built-in.
  const std::map<std::string, std::string> admin_before = lsprf("KVXADMN");
  start_executor();
  open(gui_);
  struct Case {
    const char* name;
    const char* text;  // the refusal's box
  };
  // A new profile of a built-in name meets the stored built-in.
  const Case cases[] = {{"KVXADMN", "A database entry already exists with that name"},
                        {"OPS", "A database entry already exists with that name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    click(gui_, kList, kNew);
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "New").isNull());
    ASSERT_TRUE(gui_.act(std::string("text 801 5532 ") + c.name));
    // Without a right OK would stay disabled, and the click on it would never lead to the save
    // whose refusal is tested.
    click(gui_, kDefinition, 4392);
    click(gui_, kDefinition, kOk);
    const Json box = kvxtest::wait_box(gui_, c.text);
    EXPECT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    step(gui_, std::string("refused-") + c.name);
    // answer_box returns the text of the box it answers. Comparing it with the box found by
    // wait_box shows that both are the same and that no other box came between.
    EXPECT_EQ(answer_box(gui_), box["text"].asString());
    EXPECT_FALSE(frame(gui_, kDefinition).isNull()) << "the dialog stays open";
    EXPECT_EQ(control(gui_, kDefinition, kDefName)["text"].asString(), c.name);
    // The dialog is left by Cancel and awaited as gone, so the next case finds a new dialog and
    // not the one still holding this name.
    click(gui_, kDefinition, kCancel);
    wait_gone(gui_, kDefinition);
  }
  // OPS was stored with Execute before the window opened, and the refused save of the same name
  // must leave it that way.
  EXPECT_EQ(lsprf("OPS")["Execute"], "YES");
  EXPECT_EQ(lsprf("KVXADMN"), admin_before);
}

TEST_F(GuiProfiles, ASaveTheServerDoesNotActivateSaysSoAndASecondOkSavesAgain) {
  // This refusal hits the activation and not the save. That is why LSPRF below finds OPS with
  // Execute YES while the box reports a failure.
  start_executor({"--refuse", "CF#1:3050"});
  open(gui_);
  click(gui_, kList, kNew);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "New").isNull());
  ASSERT_TRUE(gui_.act("text 801 5532 OPS"));
  click(gui_, kDefinition, 4392);
  click(gui_, kDefinition, kOk);
  ASSERT_FALSE(kvxtest::wait_box(gui_, "saved but has failed to activate").isNull()) << kvxtest::shown_frames(gui_);
  step(gui_, "not-activated");
  EXPECT_NE(answer_box(gui_).find("Any changes made are not active."), std::string::npos);
  EXPECT_FALSE(frame(gui_, kDefinition).isNull()) << "the dialog stays open";
  EXPECT_EQ(lsprf("OPS")["Execute"], "YES") << "the profile is saved";
  // A second OK adds the same profile again, which the server refuses.
  click(gui_, kDefinition, kOk);
  // The text differs from that of the first box: the profile stored by the first OK now stands in
  // the way, so the second attempt ends at the name and not at the activation.
  EXPECT_EQ(answer_box(gui_), "A database entry already exists with that name");
  click(gui_, kDefinition, kCancel);
  wait_gone(gui_, kDefinition);
}

TEST_F(GuiProfiles, DeletingThreeProfilesListsTheOneAUserHoldsAndNotTheOneAlreadyGone) {
  for (const char* p : {"DLA", "DLB", "DLC"}) ok(qlon({"ADDPRF", p, "-E", "Y"}));
  // The user makes the server refuse to delete DLB. Each of the three profiles thereby takes its
  // own path: DLA is deleted, DLB is refused because PRFUSR holds it, and DLC is removed by the
  // command line before OK is pressed.
  ok(qlon({"ADDUSR", "PRFUSR", "DLB", "-I", "usr-pw-1"}));
  start_executor();
  open(gui_);
  // KVXUSER with another: no Delete; KVXADMN alone: View only.
  select(gui_, {"KVXUSER", "DLA"});
  EXPECT_FALSE(enabled(gui_, kList, kDelete));
  EXPECT_TRUE(enabled(gui_, kList, kNew));
  // The plain click drops KVXUSER and DLA from the selection, so the buttons now answer for
  // KVXADMN alone.
  select(gui_, {"KVXADMN"});
  EXPECT_FALSE(enabled(gui_, kList, kModify));
  EXPECT_FALSE(enabled(gui_, kList, kDelete));
  EXPECT_TRUE(enabled(gui_, kList, kView));

  select(gui_, {"DLA", "DLB", "DLC"});
  EXPECT_EQ(control(gui_, kList, kNameField)["text"].asString(), "") << "several rows empty the field";
  EXPECT_FALSE(enabled(gui_, kList, kModify));
  EXPECT_FALSE(enabled(gui_, kList, kView));
  click(gui_, kList, kDelete);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kNames, "Delete Authorization Profiles").isNull());
  const Json confirm = control(gui_, kNames, 4000);
  // The confirmation opens with all its lines selected, hence three lines and a selection of
  // three. Nothing is clicked in it before OK, so the deletion covers all of them.
  EXPECT_EQ(confirm["lines"].strings(), (std::vector<std::string>{"DLA", "DLB", "DLC"}));
  EXPECT_EQ(confirm["selection"].size(), 3u);
  step(gui_, "confirm");
  // One of them goes before the deletion reaches it.
  ok(qlon({"DELPRF", "DLC", "-F"}));
  // The confirmation was filled before DLC went, so it still names DLC and the deletion asks for a
  // profile that no longer exists.
  click(gui_, kNames, kOk);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kNames, "Failed to delete Profile").isNull()) << kvxtest::shown_frames(gui_);
  const Json failed = control(gui_, kNames, 4000, "Failed to delete Profile");
  step(gui_, "failed");
  // Only DLB is reported. DLC was already absent, which is the result the user asked for, so it
  // does not count as a failure.
  EXPECT_EQ(failed["lines"].strings(), std::vector<std::string>{"DLB"});
  EXPECT_EQ(control(gui_, kNames, kOk, "Failed")["text"].asString(), "OK");
  click(gui_, kNames, kOk);
  wait_gone(gui_, kNames);
  EXPECT_FALSE(lsprf("DLB").empty()) << "held by a user";
  EXPECT_TRUE(lsprf("DLA").empty());
  EXPECT_TRUE(lsprf("DLC").empty());
  // The two deleted rows leave the list by a reload after the windows have closed, hence the wait
  // for DLA. DLB is looked up only after that, so it is found in the reloaded list and not in the
  // old one.
  ASSERT_TRUE(gui_wait([&] { return row_of(gui_, "DLA") < 0; }, 30));
  EXPECT_GE(row_of(gui_, "DLB"), 0) << "the refused one stays listed";
}

TEST_F(GuiProfiles, EnterViewsAKnownNameOpensNewForAnUnknownOneAndClosesOnAnEmptyField) {
  ok(qlon({"ADDPRF", "OPS", "-E", "Y"}));
  start_executor();
  open(gui_);
  // What Return does depends on the text in the field: a listed name opens View, an unknown one
  // opens New with that name filled in, and an empty field closes the window. The three parts of
  // the test follow that order.
  ASSERT_TRUE(gui_.act("text 1324 5530 OPS"));
  ASSERT_TRUE(gui_.act("key 1324 5530 Return"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "View Authorization Profile").isNull()) << kvxtest::shown_frames(gui_);
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  EXPECT_EQ(control(gui_, kList, kNameField)["text"].asString(), "");

  ASSERT_TRUE(gui_.act("text 1324 5530 FRESH"));
  ASSERT_TRUE(gui_.act("key 1324 5530 Return"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "New Authorization Profile").isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(control(gui_, kDefinition, kDefName)["text"].asString(), "FRESH");
  step(gui_, "new-fresh");
  click(gui_, kDefinition, kCancel);
  wait_gone(gui_, kDefinition);
  EXPECT_TRUE(lsprf("FRESH").empty()) << "Cancel saves nothing";

  // This Return closes the window only because the field is empty again after FRESH was handed to
  // the New dialog. Had the name stayed there, a dialog would open instead.
  ASSERT_TRUE(gui_.act("key 1324 5530 Return"));
  wait_gone(gui_, kList);
}

TEST_F(GuiProfiles, AUserHoldingOpsSeesNewModifyAndDeleteDisabledAndAnUnknownNameRefused) {
  ok(qlon({"ADDPRF", "OPS", "-E", "Y", "-S", "Y", "-D", "v"}));
  ASSERT_EQ(rb_blocks::put_user(ctx_, kOpsUser, kOpsPwd, "OPS", 3, true, {}), 0);
  // The recording is needed at the end of the test, where sent_by looks for the blocks this run
  // sent.
  start_executor({"--record", records().string()});
  // The logon window starts empty: the test types who logs on. The
  // command line logs on from the environment again after it.
  const std::string cli_user = std::getenv("KVXUSER"), cli_password = std::getenv("KVXPASSWORD");
  ::unsetenv("KVXUSER");
  ::unsetenv("KVXPASSWORD");
  // A failed ASSERT inside open() leaves only open(), so the two variables are restored after it
  // even when the logon does not work.
  open(gui_, kOpsUser, kOpsPwd);
  ::setenv("KVXUSER", cli_user.c_str(), 1);
  ::setenv("KVXPASSWORD", cli_password.c_str(), 1);
  step(gui_, "ops-user");
  EXPECT_FALSE(enabled(gui_, kList, kNew));
  select(gui_, {"OPS"});
  EXPECT_FALSE(enabled(gui_, kList, kModify));
  EXPECT_FALSE(enabled(gui_, kList, kDelete));
  EXPECT_TRUE(enabled(gui_, kList, kView));
  // Modify is disabled, but the dialog a View opens shows the rights
  // disabled as well.
  click(gui_, kList, kView);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "View").isNull());
  for (int c : kRightsControls) EXPECT_FALSE(enabled(gui_, kDefinition, c)) << c;
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  // Enter with a name the server does not know: 7081 / 7082, nothing opens.
  ASSERT_TRUE(gui_.act("text 1324 5530 NOSUCH"));
  ASSERT_TRUE(gui_.act("key 1324 5530 Return"));
  // For a user with full rights the same key on an unknown name opens New. Here New is not
  // allowed, so the name ends in a box, and the check after it makes sure no dialog came up behind
  // that box.
  EXPECT_EQ(answer_box(gui_), "Failed to read the Authorization Profiles list");
  EXPECT_TRUE(frame(gui_, kDefinition).isNull());

  // What the disabled buttons would send, sent on that run's own session:
  // the server refuses the new profile, the change and the deletion.
  const std::string ops_before = qlon({"LSPRF", "OPS", "-L"}).out;
  // From here on the test process works inside the GUI run's session, so the API calls below are
  // made as that run's user. The comparison with kOpsUser proves it; under another user a refusal
  // would say nothing about the rights of OPS.
  ASSERT_TRUE(gui_session::join_run(ctx_, gui_.pid()));
  ASSERT_EQ(rb_blocks::text(rb_blocks::Bytes(tws->start_api_data, tws->start_api_data + GI_START_DATA_LEN),
                            RB_ON_USER, 16),
            kOpsUser);
  struct Save {
    const char* what;
    unsigned short mode;
    const char* name;
  };
  for (const Save& save : {Save{"New", 1, "MINE"}, Save{"Modify", 2, "OPS"}}) {
    SCOPED_TRACE(save.what);
    // The profile starts zeroed, then gets its name and every right. Asking for all rights makes
    // the request as strong as it can be: had the server accepted it, MINE would exist or OPS
    // would have changed, and the LSPRF checks below would show it.
    AUTH_PROFILE profile{};
    co::bytes::field_put(profile.name, save.name);
    std::memcpy(profile.flags, rb_blocks::kEveryRight.data(), rb_blocks::kEveryRight.size());
    EXPECT_EQ(static_cast<uint16_t>(rbapi_save_entry(save.mode, DB_APR, sizeof profile, 1, 0, 0, &profile, nullptr, 0)),
              RB_RC_NOT_AUTH);
  }
  char ops[] = "OPS";
  EXPECT_EQ(static_cast<uint16_t>(rbapi_del_auth(ops, nullptr, 0)), RB_RC_NOT_AUTH);
  const auto sent = gui_session::sent_by(records(), gui_.pid());
  // Finding the AE and DE blocks in the recording shows that the requests left the process.
  // RB_RC_NOT_AUTH is therefore the server's answer and not one given by the API before sending.
  EXPECT_FALSE(gui_session::of_code(sent, "AE").empty()) << "the run's executor carried them";
  EXPECT_FALSE(gui_session::of_code(sent, "DE").empty());
  EXPECT_TRUE(lsprf("MINE").empty());
  EXPECT_EQ(qlon({"LSPRF", "OPS", "-L"}).out, ops_before);
  co_free_int(ctx_, tws->shared_area, "test");
}

// The definition dialog in the test's own process (the test is the GUI
// process and its executor carries the blocks), for what the list's buttons
// never open: Modify of a built-in profile.
class GuiProfileDialog : public gui_session::GuiSession {
 protected:
  GuiProfileDialog() : GuiSession({"PRDSRV", "PRDNET", "PRDALL", "PRDADM", "prd-pw-1", "PRDNONE", kLow, kLowPwd}) {}
  // The order matters: the environment is prepared before the Application is built, the
  // Application and the registry exist before any dialog, and the executor runs before logon()
  // because it carries the logon's blocks.
  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    app_ = std::make_unique<corbel::Application>(argc_, argv_, "qlongui", road::bin());
    // The framework's registry, which every control placed on a dialog joins.
    _thisApp = new App;
    start_executor({});
    logon();
  }
  // Taken down in the reverse order: the session first, then the registry, and the Application
  // last. The global is set to null after the delete so that no later code finds a dangling
  // pointer.
  void TearDown() override {
    GuiSession::TearDown();
    delete _thisApp;
    _thisApp = nullptr;
    app_.reset();
  }
  // Members and not locals of SetUp, so that they live until the fixture ends and outlast the
  // Application built from them. "qlongui" is 7 characters, which with its terminator fills name_
  // exactly, and argv_ ends in a null pointer as main's does.
  int argc_ = 1;
  char name_[8] = "qlongui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<corbel::Application> app_;
};

TEST_F(GuiProfileDialog, ChangingABuiltInProfileIsRefusedAndTheDialogStaysOpen) {
  const uint16_t put = rb_blocks::put_profile(ctx_, "KVXADMN", rb_blocks::kEveryRight);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  const std::string before = qlon({"LSPRF", "KVXADMN", "-L"}).out;
  char name[] = "KVXADMN";
  // The constructor is given Modify directly, which gets past the list window and its disabled
  // button. What is tested is the refusal of the save itself.
  AuthProfileDefWnd dialog(nullptr, name, AuthProfileDefWnd::kModify, 1);
  std::string text;
  bool open_after = false;
  // The callback drives the dialog while it is shown and leaves its findings in text and
  // open_after, which are checked once the dialog is closed. It uses EXPECT throughout: an ASSERT
  // would return early and skip the last request, the Cancel that closes the dialog.
  kvxtest::show_driven(*app_, dialog, kDefinition, [&](GuiProcess& gui) {
    EXPECT_EQ(gui.request("click 801 4392"), "ok");
    EXPECT_EQ(gui.request("click 801 4001"), "ok");
    const Json box = kvxtest::wait_box(gui, "default authorization profile");
    text = box["text"].asString();
    if (!box.isNull()) {
      EXPECT_EQ(gui.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
    }
    // The box has to be gone before the dialog is looked for, so that open_after describes the
    // state after the refusal was acknowledged.
    gui_wait([&] { return gui.dump()["boxes"].size() == 0; }, 30);
    // The dump is a temporary that lives until the end of this statement, so the pointer is only
    // compared with null and not kept.
    open_after = kvxtest::shown_frame(gui.dump(), kDefinition) != nullptr;
    EXPECT_EQ(gui.request("click 801 2"), "ok");
  });
  EXPECT_EQ(text, "An attempt was made to replace one of the default authorization profile");
  EXPECT_TRUE(open_after) << "the dialog stays open";
  EXPECT_EQ(qlon({"LSPRF", "KVXADMN", "-L"}).out, before);
}

// The profiles of a base system's server, whose administrators have no
// remote administration: every profile they save is kept to its users'
// own targets.
class GuiProfilesOfABase : public GuiProfiles {
 protected:
  // Exactly this text must occur in the inherited configuration. If it were missing, find would
  // return npos and replace would throw std::out_of_range, so the fixture cannot run unnoticed
  // with the wrong kind of server.
  std::string config() const override {
    std::string c = GuiProfiles::config();
    const std::string with = "CONFIGURATION: SERVER_WITH_COMMS";
    return c.replace(c.find(with), with.size(), "CONFIGURATION: BASE");
  }
};

TEST_F(GuiProfilesOfABase, AllTargetsIsHiddenInModifyAndEverySavedProfileKeepsToOwnTargets) {
  ok(qlon({"ADDPRF", "OPS", "-E", "Y", "-T", "Y"}));
  ASSERT_EQ(lsprf("OPS")["Take change files from the server"], "YES") << "all targets as stored";
  start_executor();
  open(gui_);
  select(gui_, {"OPS"});
  click(gui_, kList, kModify);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "Modify").isNull());
  step(gui_, "modify-on-a-base");
  EXPECT_FALSE(control(gui_, kDefinition, 4422)["visible"].asBool());
  // Only Send is changed. The hidden All targets box is never touched, yet the stored value goes
  // from YES to NO, so the save itself sets it on such a server.
  click(gui_, kDefinition, 4394);
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  std::map<std::string, std::string> shown = lsprf("OPS");
  EXPECT_EQ(shown["Send"], "YES");
  EXPECT_EQ(shown["Take change files from the server"], "NO");
  // New shows the box, but what it holds is not what is saved.
  click(gui_, kList, kNew);
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDefinition, "New").isNull());
  ASSERT_TRUE(gui_.act("text 801 5532 NEWB"));
  click(gui_, kDefinition, 4392);
  EXPECT_TRUE(control(gui_, kDefinition, 4422)["visible"].asBool());
  click(gui_, kDefinition, 4422);
  EXPECT_TRUE(control(gui_, kDefinition, 4422)["checked"].asBool());
  click(gui_, kDefinition, kOk);
  wait_gone(gui_, kDefinition);
  // The box was visible and checked when OK was pressed, and the stored value is NO all the same.
  // Hiding the box in Modify is therefore not what enforces the rule.
  EXPECT_EQ(lsprf("NEWB")["Take change files from the server"], "NO");
}

// The logon window of a run whose base configuration names a second
// server beside the installation's, and the installation's twice: the
// list shows AAASRV, PRFSRV, PRFSRV.
class GuiLogonRecord : public GuiProfiles {
 protected:
  std::string config() const override {
    // The lines are appended to the inherited text, which has to end in a line break for the first
    // of them to be read as its own entry.
    return GuiProfiles::config() + "SERVER: AAASRV TCP 127.0.0.1\nSERVER: " + kServer + " TCP 127.0.0.1\n";
  }
  // With the two variables gone the logon window is not filled from the environment. It also means
  // a command line call in these tests would have no user to log on with, and none of them makes
  // one.
  void SetUp() override {
    GuiProfiles::SetUp();
    if (HasFatalFailure()) return;
    ::unsetenv("KVXUSER");
    ::unsetenv("KVXPASSWORD");
  }
  // The server name field emptied (it holds the selected entry's name),
  // then `name` typed into it.
  void type_server(const std::string& name) {
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull());
    // The cursor goes to the end first because Backspace deletes to the left. The length is read
    // once, before the first deletion, and one key is sent per character: six for "AAASRV".
    ASSERT_TRUE(gui_.act("key 1000 5500 End"));
    for (size_t i = control(gui_, kvxtest::kTopFrame, 5500)["text"].asString().size(); i > 0; --i)
      ASSERT_TRUE(gui_.act("key 1000 5500 Backspace"));
    ASSERT_TRUE(gui_.act("text 1000 5500 " + name));
  }
};

TEST_F(GuiLogonRecord, ATypedServerNameIsTheServerTheAreaRecordsAndTheWindowIsInTheTaskList) {
  start_executor({"--record", records().string()});
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  const Json logon = kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kvxtest::kLogonTitle);
  ASSERT_FALSE(logon.isNull());
  EXPECT_TRUE(logon["taskList"].asBool());
  // No record 7050 yet: the first entry is selected and named in the field.
  EXPECT_EQ(logon["controls"].withId(5500)["text"].asString(), "AAASRV");
  type_server(kServer);
  step(gui_, "typed-server");
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, kAdmin, kAdminPwd, "Catalog", error)) << error << log();
  gi_shared_area* area = kvxtest::gui_area_of(ctx_, gui_.pid());
  ASSERT_NE(area, nullptr);
  EXPECT_STREQ(area->server, kServer) << "the server the session was opened with";
  const auto on = gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), "ON");
  ASSERT_FALSE(on.empty());
  // The name is read from its place in the recorded ON block up to the first null byte. Together
  // with the area this checks both ends: what the GUI noted and what it sent.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(on[0].block.data() + RB_ON_SERVER)), kServer);
  co_free_int(ctx_, area, "test");
}

// The local server typed in any case: the session starts with the name as
// typed, the area records it, and the window the logon opens works without
// a server (its menu has none of what needs one: Select All, Hold).
TEST_F(GuiLogonRecord, MyselfInAnyCaseOpensTheLocalServersSessionAndTheWindowWorksWithoutAServer) {
  struct Case {
    std::string server;
    bool disconnected;
  };
  // The last case is the counterpart: with a real server the same two menu items must exist, so
  // their absence in the first two cases cannot come from wrong ids.
  const Case cases[] = {{"myself", true}, {"MySelf", true}, {kServer, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    start_executor({"--record", records().string()});
    std::string error;
    ASSERT_TRUE(gui_.start("qlongui", {"LQU"}, error)) << error;
    ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
    type_server(c.server);
    ASSERT_TRUE(kvxtest::gui_logged_on(gui_, kAdmin, kAdminPwd, "Local Queues", error)) << error << log();
    step(gui_, "logged-on-" + c.server);
    // The records directory is shared by all rounds of the loop. Selecting by process id keeps the
    // ON blocks of earlier rounds out of this one.
    const auto on = gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), "ON");
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(on[0].block.data() + RB_ON_SERVER)), c.server);
    gi_shared_area* area = kvxtest::gui_area_of(ctx_, gui_.pid());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::string(area->server), c.server);
    co_free_int(ctx_, area, "test");
    const Json menu = frame(gui_, kvxtest::kTopFrame, "Local Queues")["menu"];
    ASSERT_FALSE(menu.isNull());
    // One comparison serves both directions: for "myself" a missing item is true and must equal
    // true, for PRFSRV it is false and must equal false.
    for (int id : {6301, 6223}) EXPECT_EQ(kvxtest::menu_item(menu, id) == nullptr, c.disconnected) << id;
    gui_.end();
    exec_.stop();
  }
}

TEST_F(GuiLogonRecord, APasswordCheckAnsweredWithoutTheServerShowsItsBoxAndLeavesNoPasswordBehind) {
  start_executor({"--refuse", "PW#1:3146"});
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  type_server(kServer);
  ASSERT_TRUE(kvxtest::gui_logon(gui_, kAdmin, kAdminPwd));
  const Json box = kvxtest::wait_box(gui_, "The Password specified is not correct");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_) << log();
  step(gui_, "refused");
  gi_shared_area* area = kvxtest::gui_area_of(ctx_, gui_.pid());
  ASSERT_NE(area, nullptr);
  // The whole structure is copied with its length, null bytes included, so the search covers every
  // field and not just the first string.
  const std::string bytes(reinterpret_cast<const char*>(area), sizeof *area);
  EXPECT_EQ(bytes.find(kAdminPwd), std::string::npos) << "the password in the area";
  co_free_int(ctx_, area, "test");
  EXPECT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  EXPECT_TRUE(gui_wait([&] { return control(gui_, kvxtest::kTopFrame, 5502, kvxtest::kLogonTitle)["text"].asString().empty(); }, 30))
      << "the password field is cleared";
  // The program is ended before its files are read, so that what it writes while closing is
  // searched as well.
  gui_.end();
  // Nothing the run wrote holds it: logs, traces, dumps, settings.
  for (const fs::path& root : {dir(), fs::path(artifacts_)})
    for (const auto& f : fs::recursive_directory_iterator(root)) {
      // Directories and other special entries are skipped, as are files above 64 MiB (64 << 20 is
      // 67,108,864 bytes), since each file is read into memory whole.
      if (!f.is_regular_file() || f.file_size() > (64u << 20)) continue;
      EXPECT_EQ(msg_test::read_file(f.path()).find(kAdminPwd), std::string::npos) << f.path();
    }
}

TEST_F(GuiLogonRecord, ARefusedLogonShowsTheBoxOfItsCodeAndSendsNoPasswordCheck) {
  // Each case pairs an answer to the logon with the box it must produce and with what becomes of
  // the password field. Where no password was typed, "kept" means that the field still has length
  // 0.
  struct Case {
    const char* what;
    std::vector<std::string> controls;  // of the executor, beside its recording
    std::string server;                 // typed into the server field
    const char* password;
    const char* box;
    bool password_kept;
  };
  const std::string seventy(70, 'S');
  const Case cases[] = {
      {"the reserved remote user", {"--refuse", "ON#1:3169"}, kServer, kAdminPwd,
       "You can not login as rem_user user_ID.", true},
      {"not authorized on the target", {"--refuse", "ON#1:3009"}, kServer, kAdminPwd,
       "The user is not authorized on this Target.", false},
      {"a wrong password", {"--refuse", "ON#1:2018"}, kServer, kAdminPwd, "user entered the wrong password", false},
      {"not authorized", {"--refuse", "ON#1:3010"}, kServer, kAdminPwd, "User not authorized", false},
      {"another code", {"--refuse", "ON#1:3050"}, kServer, kAdminPwd, "Unable to access the Server.", false},
      {"the user password asked and none typed", {}, kServer, "",
       "The User password is required; please fill in the password entry field.", true},
      {"a server name of 70 characters", {}, seventy, kAdminPwd, "Unable to access the Server.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const, so its arguments are copied before the recording is added. The last check
    // looks at the original list, which is empty only when the executor refuses nothing.
    std::vector<std::string> controls = c.controls;
    controls.insert(controls.end(), {"--record", records().string()});
    start_executor(controls);
    std::string error;
    ASSERT_TRUE(gui_.start("qlongui", {}, error)) << error;
    ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
    type_server(c.server);
    ASSERT_TRUE(kvxtest::gui_logon(gui_, kAdmin, c.password));
    const Json box = kvxtest::wait_box(gui_, c.box);
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_) << log();
    EXPECT_EQ(box["title"].asString(), "Select Server");
    step(gui_, std::string("refused-") + c.what);
    EXPECT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
    const auto password = [&] { return control(gui_, kvxtest::kTopFrame, 5502, kvxtest::kLogonTitle)["text"].asString(); };
    // The two outcomes need different checks. A cleared field is waited for, while a kept one must
    // stay unchanged over a period, because a single look could come before a late clearing and
    // pass wrongly.
    if (c.password_kept)
      EXPECT_TRUE(kvxtest::gui_holds([&] { return password().size() == std::strlen(c.password); }, 500));
    else
      EXPECT_TRUE(gui_wait([&] { return password().empty(); }, 30));
    const auto blocks = gui_session::sent_by(records(), gui_.pid());
    EXPECT_TRUE(gui_session::of_code(blocks, "PW").empty());
    // A block the executor answers itself is not in its recording.
    if (c.controls.empty()) {
      const auto on = gui_session::of_code(blocks, "ON");
      ASSERT_EQ(on.size(), 1u);
      // The name in the block is cut to 63 characters: the 70 times "S" arrive as 63, and "PRFSRV"
      // is unchanged by the substr. The case without a password also reaches this point, so its ON
      // block was sent before the box asked for one.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(on[0].block.data() + RB_ON_SERVER)), c.server.substr(0, 63));
    }
    gui_.end();
    exec_.stop();
  }
}

TEST_F(GuiLogonRecord, TheLastServerAndUserComeBackOnlyAfterASuccessAndTheSizeAfterAResize) {
  // The run's user is the environment's, whose settings file the logon
  // window reads its record from and a successful logon writes it to.
  ::setenv("KVXUSER", kAdmin, 1);
  const auto logon_window = [&] { return kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kvxtest::kLogonTitle); };
  // The program is started several times in this test, and each start needs a new executor with
  // its own arguments. That is why exec_.stop() comes before every further call.
  const auto first_process = [&](const std::vector<std::string>& controls) {
    start_executor(controls);
    std::string error;
    ASSERT_TRUE(gui_.start("qlongui", {}, error)) << error;
    ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
    ASSERT_FALSE(logon_window().isNull());
  };
  // A resized window and a refused logon, then Cancel.
  first_process({"--refuse", "ON#1:3050"});
  ASSERT_TRUE(gui_.act("place 1000 60 60 360 460"));
  // The new width is awaited so that the resize has taken effect before the logon goes on. Index 2
  // of the geometry is the width and index 3 the height, as placed with 360 and 460.
  ASSERT_TRUE(gui_wait([&] { return logon_window()["geometry"][2].asInt() == 360; }, 30))
     ;
  type_server(kServer);
  // The user is passed empty because the window already took it from KVXUSER; only the password is
  // typed.
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", kAdminPwd));
  const Json refused = kvxtest::wait_box(gui_, "Unable to access the Server.");
  ASSERT_FALSE(refused.isNull());
  EXPECT_EQ(gui_.request("press " + std::to_string(refused["id"].asInt()) + " ok"), "ok");
  // Cancel is clicked in the logon window only after the box in front of it has closed.
  ASSERT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 30));
  ASSERT_EQ(gui_.request("click 1000 2"), "ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "Cancel ends the program";
  exec_.stop();

  // The size came back; the server and user did not: the first entry, the
  // focus in the user id field (which the environment filled).
  first_process({});
  Json w = logon_window();
  step(gui_, "after-refusal");
  // The size survives a run that ended with a refusal and Cancel, so it is kept independently of
  // the logon's result, unlike the server and the user.
  EXPECT_EQ(w["geometry"][2].asInt(), 360);
  EXPECT_EQ(w["geometry"][3].asInt(), 460);
  EXPECT_EQ(w["controls"].withId(5500)["text"].asString(), "AAASRV");
  EXPECT_TRUE(w["controls"].withId(5501)["focus"].asBool());
  type_server(kServer);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, "", kAdminPwd, "Catalog", error)) << error << log();
  gui_.end();
  exec_.stop();

  // After the success: that server selected, the last of its two entries,
  // and the focus in the password field.
  first_process({});
  w = logon_window();
  step(gui_, "after-success");
  EXPECT_EQ(w["controls"].withId(4000)["lines"].strings(), (std::vector<std::string>{"AAASRV", kServer, kServer}));
  EXPECT_EQ(w["controls"].withId(4000)["selection"].size(), 1u);
  // Positions count from 0: AAASRV is 0 and the two PRFSRV entries are 1 and 2, so 2 is the later
  // of the pair.
  EXPECT_EQ(w["controls"].withId(4000)["selection"][0].asInt(), 2);
  EXPECT_EQ(w["controls"].withId(5500)["text"].asString(), kServer);
  EXPECT_TRUE(w["controls"].withId(5502)["focus"].asBool());
}

}  // namespace
