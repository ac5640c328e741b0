// The catalog's change-file commands against a real server, through
// gi_changefile: the refusals of an entry by its catalog record, the
// question of an entry whose change file the server lacks and the type
// check after it, a profile with content errors whose collected messages
// stand in for the dialog, and a person's path through the refresh dialog
// (built, catalogued and sent, installed on the server's own agent, its
// details written back as a profile that BLD builds again). The test drives qlongui through the UI
// test port (a PNG and a dump of each step); the catalog entries are
// written straight into the server's database and the message log is the
// oracle of what the GUI logged. The CID window function's answer to its
// caller is looked at in the test's own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mora/cc/cc_format.h"
#include "mora/co/codepage.h"
#include "mora/co/glob.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_user.h"
#include "tests/road.h"
#include "mora/uc/uc_profread.h"
#include "tests/support/gui_artifacts.h"
#include "ui/requests/gi_rbapi.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "ui/changefile_prep/mrxgipcd.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/listwindows/moralst.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GCFSRV";
constexpr const char* kAdmin = "GCFADM";
constexpr const char* kAdminPwd = "gcf-pw-1";
constexpr const char* kTitle = "Catalog";
constexpr int kFileDialog = 1100, kFileName = 1152, kFileOk = 1;
// A change file's listing without its CREATION DATE line, which a build
// sets anew.
std::string undated(const std::string& output) {
  std::istringstream in(output);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!has(line, "CREATION DATE")) out += line + "\n";
  return out;
}

// The refresh dialog (create, display) and its controls.
constexpr int kTypeChoice = 1040, kTypeList = 4000;
constexpr int kRefresh = 1004, kUpdate = 1005, kFix = 1006, kRefreshDetails = 1001, kOk = 4001, kCancel = 2;
constexpr int kComponent = 4232, kLevel = 4043, kOldLevel = 4237, kNewLevel = 4236, kProblem = 4239, kVersion = 4042,
              kLocalName = 4083, kDuration = 5455, kKey = 5522, kBuild = 4069, kCatalog = 4077, kSend = 4079,
              kProfile = 4234, kParameters = 4134;
constexpr int kTokens = 1010, kTokName = 4251, kTokValue = 4252, kTokOs = 5153, kTokAdd = 4104, kTokList = 4253;
constexpr const char* kNotSupported =
    "The Change File type is not supported\n\r\nUnable to perform requested command, ignoring it.";
constexpr const char* kNoChangeFile =
    "There is no Change File corresponding to the Catalog entry.\n\r\nDo you want to continue?";

class GuiCfDialogs : public road_server::RoadServer {
 protected:
  GuiCfDialogs() : RoadServer({kServer, "GCFNET", "GCFALL", kAdmin, kAdminPwd, "GCFNONE", "GCFLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  // An entry written straight into the server's catalog, without a change
  // file behind it, marked already compressed or discovered.
  void catalogue_straight(const std::string& name, uint32_t classification, uint8_t compressed,
                          uint8_t discovered) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, name, "entry", classification), 0) << name;
    ASSERT_EQ(catalog_fill::edit_entry(ctx_, name,
                                       [&](cat_entry& e) {
                                         e.caller91 = compressed;
                                         e.flag2462 = discovered;
                                       }),
              0)
        << name;
  }
  void log_on() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  }
  // The catalog list's rows: each one's first cell and whether it is selected.
  std::vector<std::pair<std::string, bool>> rows() {
    std::vector<std::pair<std::string, bool>> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != kvxtest::kTopFrame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(4000)["rows"].items())
        out.emplace_back(r["cells"][0].asString(), r["selected"].asBool());
    }
    return out;
  }
  // Selects `name` in the list: refreshed until it shows the name, clicked
  // until the row stays selected. A list still being read (an Update
  // redisplays it, and so does a refresh) replaces its rows and loses the
  // click; a refresh asked while one reads would replace them once more, so
  // one is asked at most every two seconds.
  void select(const std::string& name) {
    auto refreshed = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    const auto is_selected = [&] {
      for (const auto& [row, selected] : rows())
        if (row == name) return selected;
      return false;
    };
    ASSERT_TRUE(gui_wait(
        [&] {
          const auto now = rows();
          for (size_t i = 0; i < now.size(); ++i) {
            if (now[i].first != name) continue;
            if (now[i].second) return kvxtest::gui_holds(is_selected, 500);
            gui_.act("click 1000 4000 " + std::to_string(i));
            return false;
          }
          if (std::chrono::steady_clock::now() - refreshed >= std::chrono::seconds(2)) {
            gui_.act("menu 1000 6309");
            refreshed = std::chrono::steady_clock::now();
          }
          return false;
        },
        60))
        << name << " never listed and selected" << log();
  }
  // The next box's text after pressing `answer` on it; "(no box)" when none
  // came.
  std::string answer(const std::string& reply) {
    const Json box = kvxtest::wait_box(gui_, "", 30);
    if (box.isNull()) return "(no box)";
    EXPECT_EQ(box["title"].asString(), kTitle);
    EXPECT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " " + reply), "ok");
    // The next box may already stand: wait for this one to go.
    const int id = box["id"].asInt();
    EXPECT_TRUE(gui_wait(
        [&] {
          const Json dump = gui_.dump();
          for (const Json& b : dump["boxes"].items())
            if (b["id"].asInt() == id) return false;
          return true;
        },
        30));
    return box["text"].asString();
  }
  // The dialog `frame` once shown.
  Json frame(int id) { return kvxtest::wait_frame(gui_, id, "", 30); }
  static const Json& field(const Json& f, int id) { return f["controls"].withId(id); }
  // The file dialog's name typed and its OK pressed.
  void choose_file(const std::string& title, const fs::path& file) {
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kFileDialog, title).isNull()) << title << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(kvxtest::type_over(gui_, kFileDialog, kFileName, file.string()));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kFileDialog) + " " + std::to_string(kFileOk)));
  }
  // OK of the change-file dialog `id`, and its going; the boxes and lists
  // that came on the way fail the test.
  void press_ok(int id) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(id) + " " + std::to_string(kOk)));
    ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, id, "", 0).isNull(); }, 120))
        << kvxtest::shown_frames(gui_) << log();
  }
  // Create New of kind `menu` (6154 to 6156) with the type `type` picked
  // in the type choice, the CID types registered beside Generic.
  void create_new(int menu, const std::string& type = "Generic") {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(menu)));
    const Json choice = frame(kTypeChoice);
    ASSERT_FALSE(choice.isNull()) << kvxtest::shown_frames(gui_);
    const auto types = field(choice, kTypeList)["lines"].strings();
    const auto at = std::find(types.begin(), types.end(), type);
    ASSERT_NE(at, types.end()) << type;
    ASSERT_TRUE(gui_.act("select " + std::to_string(kTypeChoice) + " " + std::to_string(kTypeList) + " " +
                         std::to_string(at - types.begin())));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kTypeChoice) + " " + std::to_string(kOk)));
  }
  // Parameters... of the change-file dialog `owner`: DRIVE for DOS (C:)
  // and for Windows (D:), added and taken with OK.
  void add_drive_tokens(int owner) {
    const auto click = [&](int frame_id, int id) {
      ASSERT_TRUE(gui_.act("click " + std::to_string(frame_id) + " " + std::to_string(id)));
    };
    click(owner, kParameters);
    ASSERT_FALSE(frame(kTokens).isNull()) << kvxtest::shown_frames(gui_) << log();
    for (const auto& [line, value] : {std::pair<int, const char*>{2, "C:"}, {15, "D:"}}) {
      ASSERT_TRUE(kvxtest::type_over(gui_, kTokens, kTokName, "DRIVE"));
      ASSERT_TRUE(gui_.act("select " + std::to_string(kTokens) + " " + std::to_string(kTokOs) + " " +
                           std::to_string(line)));
      ASSERT_TRUE(kvxtest::type_over(gui_, kTokens, kTokValue, value));
      click(kTokens, kTokAdd);
    }
    ASSERT_TRUE(gui_wait([&] { return field(frame(kTokens), kTokList)["rows"].size() == 2; }, 10))
        << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, "parameters");
    press_ok(kTokens);
  }
  bool no_dialog() {
    const Json dump = gui_.dump();
    return dump["boxes"].size() == 0 && kvxtest::wait_frame(gui_, kFileDialog, "", 0).isNull();
  }

  road::Program exec_;
  GuiProcess gui_;
  std::string artifacts_;
};

TEST_F(GuiCfDialogs, AnEntryIsRefusedByItsRecordOrAskedAboutAndCheckedByItsType) {
  struct Case {
    const char* name;
    uint32_t classification;
    uint8_t compressed, discovered;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, then the reply
    bool logs_no_dialog;  // KVXGI015W: the type has no window function
  } cases[] = {
      {"ZIP.REF.1", CF_CLASS_GEN, 1, 0, {{"The Change File selected is compressed.", "ok"}}, false},
      {"FOUND.REF.1", 0x0BAD0BAD, 0, 1, {{"The Change File selected is a discovered Change File.", "ok"}}, false},
      {"GONE.REF.1", CF_CLASS_GEN, 0, 0, {{kNoChangeFile, "no"}}, false},
      {"CID.REF.1", CF_CLASS_DOSCID, 0, 0, {{kNoChangeFile, "yes"}, {kNotSupported, "ok"}}, false},
      {"VANTIX.REF.1", CF_CLASS_VANTIXINSTP, 0, 0, {{kNoChangeFile, "yes"}, {kNotSupported, "ok"}}, true},
  };
  for (const Case& c : cases) catalogue_straight(c.name, c.classification, c.compressed, c.discovered);
  log_on();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.name);
    ASSERT_TRUE(gui_.act("menu 1000 6171"));  // Selected > Open > Details...
    for (const auto& [text, reply] : c.boxes) {
      if (reply != "ok") gui_.step(artifacts_, std::string(c.name) + " asked");
      const std::string shown = answer(reply);
      EXPECT_TRUE(has(shown, text)) << shown;
    }
    EXPECT_TRUE(gui_wait([&] { return no_dialog(); }, 5)) << "nothing more opens";
    EXPECT_EQ(has(log(), "KVXGI015W"), c.logs_no_dialog) << log();
  }
}

TEST_F(GuiCfDialogs, AProfileWithContentErrorsShowsTheCollectedMessagesAndNoDialog) {
  const fs::path profile = dir() / "broken.prof";
  msg_test::write_file(profile, "CHANGE FILE TYPE: GEN\nGLOBAL NAME: APP.REF.1\nREBOOT REQUIRED: MAYBE\n"
                                "NO SUCH KEYWORD: 1\n");
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));  // Change file > Profile > As is...
  choose_file("Select Profile", profile);
  if (HasFatalFailure()) return;
  const Json messages = kvxtest::wait_frame(gui_, 1045, "Errors Reading profile");
  ASSERT_FALSE(messages.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "profile errors");
  const auto lines = messages["controls"].items();
  std::string all;
  for (const Json& control : lines)
    for (const auto& l : control["lines"].strings()) all += l + "\n";
  EXPECT_TRUE(has(all, "MAYBE")) << all;
  ASSERT_TRUE(gui_.act("click 1045 4001"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, 1045, "", 0).isNull() && no_dialog(); }, 10))
      << kvxtest::shown_frames(gui_);
}

TEST_F(GuiCfDialogs, APersonBuildsCataloguesAndInstallsARefreshFromItsProfileAndWritesItBack) {
  constexpr const char* kCf = "APP.REF.1.0";
  const fs::path src = dir() / "src" / "app.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "the application\n");
  const fs::path profile = dir() / "app.prof";
  msg_test::write_file(profile, road::one_file_profile(kCf, "The application", (repos() / "app.cf").string(),
                                                       src.string(), "/opt/app.txt"));
  log_on();
  // Create New > Refresh offers the CID types before Generic; Generic
  // opens the refresh dialog, its name to be typed.
  ASSERT_TRUE(gui_.act("menu 1000 6154"));
  const Json choice = frame(kTypeChoice);
  ASSERT_FALSE(choice.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "type choice");
  EXPECT_EQ(field(choice, kTypeList)["lines"].strings(),
            (std::vector<std::string>{"Windows CID", "DOS CID", "Orlane CID", "Generic"}));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kTypeChoice) + " " + std::to_string(kCancel)));
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, kTypeChoice, "", 0).isNull(); }, 10));
  create_new(6154);
  if (HasFatalFailure()) return;
  Json empty = frame(kRefresh);
  ASSERT_FALSE(empty.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "create new refresh");
  EXPECT_EQ(field(empty, 5147)["text"].asString(), "Generic, Refresh");
  EXPECT_FALSE(field(empty, kBuild)["enabled"].asBool()) << "no name yet";
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kCancel)));
  ASSERT_TRUE(gui_wait([&] { return no_dialog(); }, 10)) << kvxtest::shown_frames(gui_);

  // Profile > As is...: the dialog filled from the profile.
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  const Json filled = frame(kRefresh);
  ASSERT_FALSE(filled.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "refresh from profile");
  EXPECT_EQ(field(filled, kComponent)["text"].asString(), "APP");
  EXPECT_EQ(field(filled, kLevel)["text"].asString(), "1");
  EXPECT_EQ(field(filled, kVersion)["text"].asString(), "0");
  EXPECT_EQ(field(filled, kLocalName)["text"].asString(), (repos() / "app.cf").string());
  for (int box : {kBuild, kCatalog, kSend}) EXPECT_TRUE(field(filled, box)["checked"].asBool()) << box;
  EXPECT_TRUE(field(filled, kOk)["enabled"].asBool());
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  select(kCf);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "catalogued");
  EXPECT_TRUE(fs::is_regular_file(repos() / "app.cf"));
  const road::Ran ls = qlon({"LS", kCf});
  EXPECT_TRUE(has(ls.out, kCf)) << ls.out;
  const road::Ran built = qlon({"LSCF", kCf, "-L"});
  ASSERT_EQ(built.rc, 0) << built.out;
  EXPECT_TRUE(has(undated(built.out), "/opt/app.txt")) << built.out;

  // Its details written back as a profile: BLD of it builds the same
  // change file again.
  ASSERT_TRUE(gui_.act("menu 1000 6171"));
  ASSERT_FALSE(frame(kRefreshDetails).isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "details");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefreshDetails) + " " + std::to_string(kProfile)));
  const fs::path back = dir() / "back.prof";
  choose_file("Create Profile", back);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return fs::is_regular_file(back); }, 30)) << kvxtest::shown_frames(gui_) << log();
  press_ok(kRefreshDetails);
  if (HasFatalFailure()) return;
  const std::string written = msg_test::read_file(back);
  EXPECT_TRUE(has(written, "APP.REF.1.0")) << written;
  // The same profile under a name and file of its own builds the same
  // change file.
  const auto renamed = [](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"APP.REF.1.0", "APP.REF.1.1"},
                                   {"app.cf", "back.cf"}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  msg_test::write_file(back, renamed(written));
  const road::Ran rebuilt = qlon({"BLD", back.string()});
  ASSERT_EQ(rebuilt.rc, 0) << rebuilt.out << "\n" << written << log();
  EXPECT_EQ(undated(qlon({"LSCF", "APP.REF.1.1", "-L"}).out), renamed(undated(built.out))) << written;

  start_server_and_agent();
  if (HasFatalFailure()) return;
  const road::Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  EXPECT_TRUE(road::wait_until([&] { return has(qlon({"LSCM", kCf, "-W", kServer, "-L"}).out, "Status: INSTALLED"); },
                               120))
      << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/app.txt"), "the application\n");
}

TEST_F(GuiCfDialogs, TheNameFieldsTakeTheirTokensFromTheNameAndCheckTheLevelsOnOk) {
  // Profile > Refresh, Update and Fix open the profile's name in that
  // kind's dialog: a level keeps its place whatever the name's own kind.
  struct Case {
    const char* name;
    int menu, dialog;
    std::vector<std::pair<int, std::string>> fields;
  } cases[] = {
      {"APP.UPD.3.4.1.0", 6159, kRefresh, {{kComponent, "APP"}, {kLevel, "4"}, {kVersion, "1.0"}}},
      {"APP.REF.7.2", 6160, kUpdate, {{kOldLevel, "7"}, {kNewLevel, ""}, {kVersion, "2"}}},
      {"APP.FIX.5.P1.9", 6160, kUpdate, {{kOldLevel, "5"}, {kNewLevel, ""}, {kVersion, "9"}}},
      {"A.B.C.D.E.F.FIX.5.P1.V", 6161, kFix,
       {{kComponent, "A.B.C.D.E.F"}, {kLevel, "5"}, {kProblem, "P1"}, {kVersion, "V"}}},
      {"APP.UPD.3.4.1.0", 6161, kFix, {{kLevel, "4"}, {kProblem, ""}, {kVersion, "1.0"}}},
  };
  log_on();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.dialog));
    const fs::path profile = dir() / ("name" + std::to_string(++n) + ".prof");
    msg_test::write_file(profile, std::string("CHANGE FILE TYPE: GEN\nGLOBAL NAME: ") + c.name + "\n");
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(c.menu)));
    choose_file("Select Profile", profile);
    const Json shown = frame(c.dialog);
    ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
    for (const auto& [id, text] : c.fields) EXPECT_EQ(field(shown, id)["text"].asString(), text) << id;
    ASSERT_TRUE(gui_.act("click " + std::to_string(c.dialog) + " " + std::to_string(kCancel)));
    ASSERT_TRUE(gui_wait([&] { return no_dialog(); }, 10)) << kvxtest::shown_frames(gui_);
  }

  // A new update: the name's completeness drives Build, Catalog and
  // Profile...; the level fields take digits only, the version upper case.
  create_new(6155);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kUpdate).isNull()) << kvxtest::shown_frames(gui_);
  const auto typed = [&](int id, const std::string& text) {
    ASSERT_TRUE(kvxtest::type_over(gui_, kUpdate, id, text));
  };
  const auto now = [&](int id) { return field(kvxtest::wait_frame(gui_, kUpdate, "", 5), id); };
  typed(kComponent, "APP");
  typed(kOldLevel, "3");
  EXPECT_FALSE(now(kBuild)["enabled"].asBool()) << "no new level yet";
  typed(kNewLevel, "2x");
  EXPECT_EQ(now(kNewLevel)["text"].asString(), "2") << "letters refused";
  for (int id : {kBuild, kCatalog, kProfile}) EXPECT_TRUE(now(id)["enabled"].asBool()) << id;
  typed(kVersion, "b.1");
  EXPECT_EQ(now(kVersion)["text"].asString(), "B.1");
  typed(kNewLevel, "");
  for (int id : {kBuild, kCatalog, kProfile}) EXPECT_FALSE(now(id)["enabled"].asBool()) << id;
  typed(kNewLevel, "2");
  EXPECT_TRUE(now(kBuild)["enabled"].asBool());
  // Nothing to build yet: no objects and no scripts grey OK while Build is
  // checked; the catalog entry alone may be written.
  EXPECT_FALSE(now(kOk)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kUpdate) + " " + std::to_string(kBuild)));
  EXPECT_TRUE(now(kOk)["enabled"].asBool());
  // 2 is not above 3: refused with the focus on Old level.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kUpdate) + " " + std::to_string(kOk)));
  gui_.step(artifacts_, "levels out of order");
  EXPECT_EQ(answer("ok"), "The new level must be greater than the old level.");
  EXPECT_TRUE(now(kOldLevel)["focus"].asBool()) << kvxtest::shown_frames(gui_);
  // A name over 64 characters: refused with the focus on the component.
  typed(kNewLevel, "4");
  typed(kComponent, std::string(60, 'C'));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kUpdate) + " " + std::to_string(kOk)));
  EXPECT_EQ(answer("ok"), "The Global File Name exceeds 64 characters in length.");
  EXPECT_TRUE(now(kComponent)["focus"].asBool()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(now(kOk).isNull()) << "the dialog stays open";
  ASSERT_TRUE(gui_.act("click " + std::to_string(kUpdate) + " " + std::to_string(kCancel)));
  EXPECT_TRUE(gui_wait([&] { return no_dialog(); }, 10)) << kvxtest::shown_frames(gui_);
}

TEST_F(GuiCfDialogs, AUserWithoutTheOverwriteRightIsToldOnceAndTheStoredFileStays) {
  build("OLD.APP.REF.1", "old");
  if (HasFatalFailure()) return;
  const fs::path stored = repos() / "old";
  const std::string bytes = msg_test::read_file(stored);
  // Every right but authorize (0x40), the right to overwrite.
  give_profile({3, 3, 11, 3, 3, 3, 0, 1, 1});
  const fs::path profile = dir() / "over.prof";
  msg_test::write_file(profile, road::one_file_profile("NEW.APP.REF.1", "Over the old one", stored.string(),
                                                       (dir() / "src" / "old.txt").string(), "/opt/new.txt"));
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
  gui_.step(artifacts_, "no right to overwrite");
  EXPECT_EQ(answer("ok"),
            "A file already exists with that filename!\n\r\nYou do not have authorization to overwrite it.\n\r\n"
            "Change the filename and try again");
  EXPECT_TRUE(kvxtest::wait_box(gui_, "", 3).isNull()) << "no second message";
  EXPECT_FALSE(kvxtest::wait_frame(gui_, kRefresh, "", 0).isNull()) << "the dialog stays open";
  EXPECT_EQ(msg_test::read_file(stored), bytes);
  const road::Ran listed = qlon({"LS", "NEW.*"});
  EXPECT_FALSE(has(listed.out, "NEW.APP.REF.1")) << listed.out;
}

// The server's disk too small for the change file: the request executor
// that stores it sees a disk that the free-space fault point of the test
// build reports nearly full. One message, the dialog stays open, and
// neither the entry nor the file is left behind.
TEST_F(GuiCfDialogs, AServerDiskTooSmallForTheChangeFileIsToldAndLeavesNothingBehind) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  const fs::path src = dir() / "src" / "big.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, std::string(200000, 'x'));
  const fs::path profile = dir() / "big.prof";
  msg_test::write_file(profile, road::one_file_profile("BIG.REF.1", "Too big", (repos() / "big.cf").string(),
                                                       src.string(), "/opt/big.txt"));
  exec_.stop();
  ::setenv("KVX_DISK_FREE_BYTES", "4096", 1);
  const int started = exec_.start(road::bin() + "/kvxtgiexec", {});
  ::unsetenv("KVX_DISK_FREE_BYTES");
  ASSERT_EQ(started, 0);
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
  gui_.step(artifacts_, "disk full");
  EXPECT_EQ(answer("ok"), "Disk full error on server.") << log();
  EXPECT_TRUE(kvxtest::wait_box(gui_, "", 3).isNull()) << "no second message";
  EXPECT_FALSE(kvxtest::wait_frame(gui_, kRefresh, "", 0).isNull()) << "the dialog stays open";
  EXPECT_FALSE(fs::exists(repos() / "big.cf"));
  const road::Ran listed = qlon({"LS", "BIG.*"});
  EXPECT_FALSE(has(listed.out, "BIG.REF.1")) << listed.out;
}

// A mobile client working without its server (logged on to "myself"): the
// change-file dialog offers the 32 keys of its own, has no Build, keeps
// Catalog checked and greyed, and Profile... writes a profile without a
// server that names the key chosen.
TEST_F(GuiCfDialogs, ADisconnectedClientHasItsOwnKeysNoBuildAndWritesAProfileWithoutTheServer) {
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {"CAT"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kvxtest::kLogonTitle).isNull());
  ASSERT_TRUE(gui_.act("key 1000 5500 End"));
  for (size_t i = field(frame(kvxtest::kTopFrame), 5500)["text"].asString().size(); i > 0; --i)
    ASSERT_TRUE(gui_.act("key 1000 5500 Backspace"));
  ASSERT_TRUE(gui_.act("text 1000 5500 myself"));
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, "", "", kTitle, error)) << error << log();
  create_new(6154);
  if (HasFatalFailure()) return;
  const Json shown = frame(kRefresh);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "disconnected");
  std::vector<std::string> keys{"NONE"};
  for (int n = 1; n <= 32; ++n) keys.push_back("DAK" + std::to_string(n % 100));
  EXPECT_EQ(field(shown, kKey)["items"].strings(), keys);
  EXPECT_FALSE(field(shown, kBuild)["visible"].asBool());
  EXPECT_TRUE(field(shown, kCatalog)["checked"].asBool());
  EXPECT_FALSE(field(shown, kCatalog)["enabled"].asBool());
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kComponent, "MOBILE"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLevel, "1"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLocalName, (repos() / "mobile.cf").string()));
  ASSERT_TRUE(gui_.act("select " + std::to_string(kRefresh) + " " + std::to_string(kKey) + " 32"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kProfile)));
  const fs::path written = dir() / "mobile.prof";
  choose_file("Create Profile", written);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return fs::is_regular_file(written); }, 30)) << kvxtest::shown_frames(gui_) << log();
  const std::string text = msg_test::read_file(written);
  EXPECT_TRUE(has(text, "MOBILE.REF.1")) << text;
  EXPECT_TRUE(has(text, "DATA ACCESS KEY:               DAK32\n")) << text;
  // The data-file dialog of a disconnected client lists no key: an entry
  // keeps the key it has (none for a new one).
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kCancel)));
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, kRefresh, "", 0).isNull(); }, 10));
  ASSERT_TRUE(gui_.act("menu 1000 6153"));
  const Json data_file = frame(202);
  ASSERT_FALSE(data_file.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "disconnected data file");
  ASSERT_FALSE(field(data_file, kKey).isNull());
  EXPECT_EQ(field(data_file, kKey)["items"].size(), 0u);
}

TEST_F(GuiCfDialogs, TheKeysAreTheUsersInBitOrderTheDurationIsATimeAndUpdateChangesOnlyTheKey) {
  // The user may use keys 2 and 5 only (bits 1 and 4).
  USER_DEFINITION u{};
  const char* key = kAdmin;
  ASSERT_EQ(db_get(ctx_, DB_USR, 1, &key, &u, sizeof u), 0);
  u.dak = 0x13;
  ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &u, sizeof u), DBE_REPLACED);
  // Key 1 has no name: it is still the user's first key, listed by its
  // empty name, so that the list's entries keep the mask's order.
  ak_table keys{};
  const char* none = "";
  ASSERT_EQ(db_get(ctx_, DB_DAK, 1, &none, &keys, sizeof keys), 0);
  keys.entry[0].short_name[0] = '\0';
  ASSERT_EQ(db_put(ctx_, DB_DAK, 1, &none, &keys, sizeof keys), DBE_REPLACED);
  log_on();
  create_new(6154);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_);
  const auto now = [&](int id) { return field(kvxtest::wait_frame(gui_, kRefresh, "", 5), id); };
  EXPECT_EQ(now(kKey)["items"].strings(), (std::vector<std::string>{"NONE", "", "DAK2", "DAK5"}));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kComponent, "KEYED"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLevel, "1"));
  ASSERT_TRUE(gui_.act("select " + std::to_string(kRefresh) + " " + std::to_string(kKey) + " 3"));
  // The catalog entry alone: Build off.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kBuild)));
  for (const char* refused : {"25:00:00", "10:60:00"}) {
    SCOPED_TRACE(refused);
    ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kDuration, refused));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
    EXPECT_EQ(answer("ok"), "Bad time format: \n\r\nright format is hh:mm:ss");
    EXPECT_TRUE(now(kDuration)["focus"].asBool()) << kvxtest::shown_frames(gui_);
  }
  // 2:30 pm is a time: OK goes through.
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kDuration, "2:30 pm"));
  gui_.step(artifacts_, "key and duration");
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const auto stored = [&] {
    auto e = std::make_unique<cat_entry>();
    dc_glob glob{};
    co_dot_to_glob(ctx_, &glob, "KEYED.REF.1");
    const void* k = &glob;
    EXPECT_EQ(db_get(ctx_, DB_CAT, 1, &k, e.get(), sizeof *e), 0);
    return e;
  };
  const auto made = stored();
  EXPECT_EQ(made->dak_mask, 0x10u) << "key 5";

  // Update... shows the entry, which has no change file behind it, with
  // only its key to change.
  select("KEYED.REF.1");
  ASSERT_TRUE(gui_.act("menu 1000 6861"));
  EXPECT_EQ(answer("yes"), kNoChangeFile);
  const Json update = frame(kRefresh);
  ASSERT_FALSE(update.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "update");
  EXPECT_EQ(field(update, kKey)["text"].asString(), "DAK5");
  for (int id : {kComponent, kProfile}) EXPECT_FALSE(field(update, id)["enabled"].asBool()) << id;
  for (int id : {kBuild, kCatalog, kSend}) EXPECT_FALSE(field(update, id)["visible"].asBool()) << id;
  ASSERT_TRUE(gui_.act("select " + std::to_string(kRefresh) + " " + std::to_string(kKey) + " 1"));
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const auto updated = stored();
  EXPECT_EQ(updated->dak_mask, 0x1u) << "key 1, the one without a name";
  EXPECT_EQ(std::memcmp(updated->local_names, made->local_names, sizeof made->local_names), 0);
  EXPECT_EQ(updated->cf_flags, made->cf_flags);
}

TEST_F(GuiCfDialogs, ABuildOnTheLocalDiskIsImportedUnchangedAndAnotherAsksBeforeItsFileIsOverwritten) {
  const fs::path src = dir() / "src" / "imp.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "imported\n");
  const fs::path profile = dir() / "imp.prof";
  msg_test::write_file(profile, road::one_file_profile("IMP.REF.1", "Imported", (repos() / "imp.cf").string(),
                                                       src.string(), "/opt/imp.txt"));
  log_on();
  // Build alone: the change file on this disk, nothing catalogued.
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kCatalog)));
  EXPECT_FALSE(field(frame(kRefresh), kSend)["enabled"].asBool()) << "nothing to send without Catalog";
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
  const fs::path local = dir() / "local.cf";
  choose_file("Create Local Change File", local);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, kRefresh, "", 0).isNull(); }, 60))
      << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(fs::is_regular_file(local));
  EXPECT_FALSE(fs::exists(repos() / "imp.cf"));
  EXPECT_FALSE(has(qlon({"LS", "IMP.*"}).out, "IMP.REF.1"));

  // Imported as is: Build off, Import usable; OK copies the file to the
  // server unchanged and catalogues it.
  ASSERT_TRUE(gui_.act("menu 1000 6163"));
  choose_file("Select Import Change File", local);
  const Json imported = frame(kRefresh);
  ASSERT_FALSE(imported.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "import");
  EXPECT_FALSE(field(imported, kBuild)["checked"].asBool());
  for (int id : {kCatalog, kSend}) EXPECT_TRUE(field(imported, id)["checked"].asBool()) << id;
  EXPECT_TRUE(field(imported, kSend)["enabled"].asBool());
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  // The file is copied as it is: the catalog fields the copy writes anew
  // from the dialog are the file's own, in the file's byte order.
  const std::string copied = msg_test::read_file(repos() / "imp.cf"), built = msg_test::read_file(local);
  EXPECT_TRUE(copied == built) << "copied unchanged";
  select("IMP.REF.1");
  if (HasFatalFailure()) return;

  // Create another from it: its local file name left as loaded asks before
  // the build overwrites it; No keeps the dialog with the focus there.
  ASSERT_TRUE(gui_.act("menu 1000 6204"));
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kVersion, "2"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
  EXPECT_TRUE(has(answer("no"), "You have not changed the Local File Name.")) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(field(frame(kRefresh), kLocalName)["focus"].asBool()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLocalName, (repos() / "imp2.cf").string()));
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fs::is_regular_file(repos() / "imp2.cf"));
  EXPECT_TRUE(has(qlon({"LS", "IMP.*"}).out, "IMP.REF.1.2"));
}

TEST_F(GuiCfDialogs, OnTheServerAnImportThatIsItsOwnLocalFileIsOnlyCatalogued) {
  const fs::path src = dir() / "src" / "own.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "own\n");
  const fs::path stored = repos() / "own.cf", profile = dir() / "own.prof";
  msg_test::write_file(profile, road::one_file_profile("OWN.REF.1", "Its own file", stored.string(), src.string(),
                                                       "/opt/own.txt"));
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kCatalog)));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)));
  choose_file("Create Local Change File", stored);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, kRefresh, "", 0).isNull(); }, 60))
      << kvxtest::shown_frames(gui_) << log();
  const std::string bytes = msg_test::read_file(stored);
  // The GUI runs on the server and the file already lies where its entry
  // points: Catalog and Import write the entry and send nothing, so the
  // file keeps every byte.
  ASSERT_TRUE(gui_.act("menu 1000 6163"));
  choose_file("Select Import Change File", stored);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  select("OWN.REF.1");
  EXPECT_EQ(msg_test::read_file(stored), bytes);
}

TEST_F(GuiCfDialogs, FilesGivesANewChangeFileTheObjectsThatLetItBeBuilt) {
  constexpr int kObjects = 1008, kFiles = 4071, kObjectName = 4083, kObjectAdd = 4104, kObjectRows = 4071;
  const fs::path src = dir() / "src" / "new.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "new\n");
  log_on();
  create_new(6154);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kComponent, "NEW"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLevel, "1"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLocalName, (repos() / "new.cf").string()));
  EXPECT_FALSE(field(frame(kRefresh), kOk)["enabled"].asBool()) << "nothing to build yet";
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kFiles)));
  ASSERT_FALSE(frame(kObjects).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kObjects, kObjectName, src.string()));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kObjects) + " " + std::to_string(kObjectAdd)));
  ASSERT_TRUE(gui_wait([&] { return field(frame(kObjects), kObjectRows)["rows"].size() == 1; }, 10))
      << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "files");
  press_ok(kObjects);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(field(frame(kRefresh), kOk)["enabled"].asBool()) << "an object to build";
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const road::Ran lscf = qlon({"LSCF", "NEW.REF.1", "-L"});
  EXPECT_TRUE(has(undated(lscf.out), src.string())) << lscf.out << log();
}

// Products... of the profile dialog: a product with a fileset given in the
// product list reaches the built change file and the server's product
// catalog, and its cost becomes the change file's.
TEST_F(GuiCfDialogs, ProductsGivesANewChangeFileItsProductsAndTheirCost) {
  constexpr int kFiles = 4071, kObjects = 1008, kObjectName = 4083, kObjectAdd = 4104, kObjectRows = 4071,
                kProducts = 5458, kProductList = 1341, kTag = 5467, kCostField = 5477, kAdd = 4104, kFilesets = 5481,
                kSets = 1342, kSetTag = 5483, kCost = 5454;
  const fs::path src = dir() / "src" / "prod.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "prod\n");
  log_on();
  create_new(6154);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kComponent, "PROD"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLevel, "1"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLocalName, (repos() / "prod.cf").string()));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kFiles)));
  ASSERT_FALSE(frame(kObjects).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kObjects, kObjectName, src.string()));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kObjects) + " " + std::to_string(kObjectAdd)));
  ASSERT_TRUE(gui_wait([&] { return field(frame(kObjects), kObjectRows)["rows"].size() == 1; }, 10));
  press_ok(kObjects);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kProducts)));
  ASSERT_FALSE(frame(kProductList).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kProductList, kTag, "PRODTOOL"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kProductList, kCostField, "250"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProductList) + " " + std::to_string(kFilesets)));
  ASSERT_FALSE(frame(kSets).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kSets, kSetTag, "toolset"));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kSets) + " " + std::to_string(kAdd)));
  press_ok(kSets);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProductList) + " " + std::to_string(kAdd)));
  ASSERT_TRUE(gui_wait([&] { return field(frame(kProductList), 5465)["rows"].size() == 1; }, 10));
  gui_.step(artifacts_, "products");
  press_ok(kProductList);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(gui_wait([&] { return field(frame(kRefresh), kCost)["text"].asString() == "250"; }, 10))
      << "the products' cost: " << field(frame(kRefresh), kCost)["text"].asString();
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const road::Ran ls = qlon({"LS", "PROD.REF.1", "-L"});
  for (const char* shown : {"PRODTOOL", "toolset"}) EXPECT_TRUE(has(ls.out, shown)) << shown << "\n" << ls.out << log();
}

TEST_F(GuiCfDialogs, SoftwarePrerequisitesShowTheCatalogedChangeFilesPrerequisitesForDisplay) {
  const fs::path src = dir() / "src" / "pre.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "pre\n");
  const fs::path profile = dir() / "pre.prof";
  // The prerequisites stand before the objects, which run to the end.
  std::string text = road::one_file_profile("NEEDS.REF.1", "Needs two", (repos() / "needs.cf").string(),
                                            src.string(), "/opt/pre.txt");
  text.insert(text.find("OBJECT:"), "SOFTWARE PREREQUISITE: APP.A.REF.1\nSOFTWARE PREREQUISITE: B.UPD.1.2\n");
  msg_test::write_file(profile, text);
  const road::Ran bld = qlon({"BLD", profile.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  log_on();
  select("NEEDS.REF.1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6860"));
  const Json shown = frame(211);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "software prerequisites");
  EXPECT_EQ(field(shown, 4103)["lines"].strings(), (std::vector<std::string>{"APP.A.REF.1", "B.UPD.1.2"}));
  EXPECT_FALSE(field(shown, 4103)["enabled"].asBool());
  EXPECT_TRUE(field(shown, kCancel).isNull()) << "OK and Help only";
  press_ok(211);
}

TEST_F(GuiCfDialogs, AChangeFileWithASoftwarePrerequisiteInstallsOnlyAfterItAndRunsItsPreInstallScript) {
  build("APP.A.REF.1", "appa");
  if (HasFatalFailure()) return;
  // The script lies on the agent's drive C: (the sandbox) and leaves its
  // trace beside it.
  const fs::path script = sandbox() / "pre.sh";
  msg_test::write_file(script, "#!/bin/sh\necho ran >\"$(dirname \"$0\")/pre.trace\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path src = dir() / "src" / "needs.txt";
  msg_test::write_file(src, "needs\n");
  std::string text = road::one_file_profile("NEEDS.REF.1", "Needs APP.A", (repos() / "needs.cf").string(),
                                            src.string(), "/opt/needs.txt");
  text.insert(text.find("OBJECT:"), "SOFTWARE PREREQUISITE: APP.A.REF.1\nPRE-INSTALL: /pre.sh\n");
  const fs::path profile = dir() / "needs.prof";
  msg_test::write_file(profile, text);
  const road::Ran bld = qlon({"BLD", profile.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const auto status = [&](const char* cf) { return qlon({"LSCM", cf, "-W", kServer, "-L"}).out; };
  const road::Ran refused = qlon({"INST", "NEEDS.REF.1", "-W", kServer});
  EXPECT_NE(refused.rc, 0) << refused.out << log();
  EXPECT_FALSE(has(status("NEEDS.REF.1"), "Status: INSTALLED"));
  EXPECT_FALSE(fs::exists(sandbox() / "pre.trace"));
  const road::Ran first = qlon({"INST", "APP.A.REF.1", "-W", kServer});
  ASSERT_EQ(first.rc, 0) << first.out << log();
  ASSERT_TRUE(road::wait_until([&] { return has(status("APP.A.REF.1"), "Status: INSTALLED"); }, 120)) << log();
  const road::Ran then = qlon({"INST", "NEEDS.REF.1", "-W", kServer});
  ASSERT_EQ(then.rc, 0) << then.out << log();
  EXPECT_TRUE(road::wait_until([&] { return has(status("NEEDS.REF.1"), "Status: INSTALLED"); }, 120)) << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "pre.trace"), "ran\n");
  const std::string both = qlon({"LSCM", "*", "-W", kServer}).out;
  for (const char* cf : {"APP.A.REF.1", "NEEDS.REF.1"}) EXPECT_TRUE(has(both, cf)) << both;
}

// Options... and Parameters... of the refresh dialog: Removable off and
// Nobody to authorize, a software prerequisite added through Software...,
// two tokens of one name for two systems; Profile... writes them and the
// change file that OK builds, catalogues and sends holds them as LSCF
// lists them.
TEST_F(GuiCfDialogs, OptionsAndParametersReachTheProfileAndTheBuiltChangeFile) {
  constexpr int kOptions = 4133, kOptionsFrame = 207, kRemovable = 4048, kNobody = 5488, kSoftware = 4091,
                kSwFrame = 209, kSwExisting = 4071, kSwAdd = 4104, kSwPrereqs = 4103;
  constexpr const char* kCf = "OPT.REF.1.0";
  build("APP.A.REF.1", "appa");
  if (HasFatalFailure()) return;
  const fs::path src = dir() / "src" / "opt.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "options\n");
  const fs::path profile = dir() / "opt.prof";
  std::string text = road::one_file_profile(kCf, "Options", (repos() / "opt.cf").string(), src.string(), "/opt/opt.txt");
  text.insert(text.find("OBJECT:"), "AUTHORIZE: ALL\n");
  msg_test::write_file(profile, text);
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  ASSERT_FALSE(frame(kRefresh).isNull()) << kvxtest::shown_frames(gui_) << log();
  const auto click = [&](int frame_id, int id) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame_id) + " " + std::to_string(id)));
  };

  click(kRefresh, kOptions);
  const Json options = frame(kOptionsFrame);
  ASSERT_FALSE(options.isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_TRUE(field(options, kRemovable)["checked"].asBool());
  EXPECT_FALSE(field(options, kNobody)["checked"].asBool()) << "AUTHORIZE ALL";
  click(kOptionsFrame, kRemovable);
  click(kOptionsFrame, kNobody);
  gui_.step(artifacts_, "options");
  click(kOptionsFrame, kSoftware);
  ASSERT_FALSE(frame(kSwFrame).isNull()) << kvxtest::shown_frames(gui_) << log();
  // The catalog's change files are offered.
  int at = -1;
  ASSERT_TRUE(gui_wait(
      [&] {
        const std::vector<std::string> existing = field(frame(kSwFrame), kSwExisting)["lines"].strings();
        for (size_t i = 0; i < existing.size(); ++i)
          if (existing[i] == "APP.A.REF.1") at = static_cast<int>(i);
        return at >= 0;
      },
      30))
      << kvxtest::shown_frames(gui_);
  ASSERT_GE(at, 0);
  ASSERT_TRUE(gui_.act("select " + std::to_string(kSwFrame) + " " + std::to_string(kSwExisting) + " " +
                       std::to_string(at)));
  click(kSwFrame, kSwAdd);
  ASSERT_TRUE(gui_wait([&] { return field(frame(kSwFrame), kSwPrereqs)["lines"].size() == 1; }, 10));
  gui_.step(artifacts_, "software from options");
  press_ok(kSwFrame);
  if (HasFatalFailure()) return;
  press_ok(kOptionsFrame);
  if (HasFatalFailure()) return;

  add_drive_tokens(kRefresh);
  if (HasFatalFailure()) return;

  click(kRefresh, kProfile);
  const fs::path back = dir() / "opt-back.prof";
  choose_file("Create Profile", back);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return fs::is_regular_file(back); }, 30)) << kvxtest::shown_frames(gui_) << log();
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const std::string written = msg_test::read_file(back);
  const road::Ran lscf = qlon({"LSCF", kCf, "-L"});
  ASSERT_EQ(lscf.rc, 0) << lscf.out << log();
  for (const std::string& listing : {written, lscf.out}) {
    for (const char* line : {"REMOVABLE", "AUTHORIZE", "SOFTWARE PREREQUISITE", "DRIVE(DOS) = C:",
                             "DRIVE(WINDOWS) = D:"})
      EXPECT_TRUE(has(listing, line)) << line << " in\n" << listing;
    std::istringstream in(listing);
    const std::pair<const char*, const char*> values[] = {
        {"REMOVABLE:", "NO"}, {"AUTHORIZE:", "NONE"}, {"SOFTWARE PREREQUISITE:", "APP.A.REF.1"}};
    for (std::string l; std::getline(in, l);)
      for (const auto& [keyword, value] : values)
        EXPECT_TRUE(l.rfind(keyword, 0) != 0 || has(l, value)) << l;
  }

  // Its details show both dialogs read-only over the change file the
  // server holds: the tokens' systems came back through the file.
  select(kCf);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6171"));
  ASSERT_FALSE(frame(kRefreshDetails).isNull()) << kvxtest::shown_frames(gui_) << log();
  click(kRefreshDetails, kParameters);
  constexpr int kTokensView = 1051;
  const Json tokens = frame(kTokensView);
  ASSERT_FALSE(tokens.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "parameters read-only");
  std::vector<std::string> systems;
  for (const Json& r : field(tokens, kTokList)["rows"].items()) systems.push_back(r["cells"][1].asString());
  EXPECT_EQ(systems, (std::vector<std::string>{"DOS", "WINDOWS"}));
  EXPECT_FALSE(field(tokens, kTokName)["visible"].asBool());
  press_ok(kTokensView);
  if (HasFatalFailure()) return;
  click(kRefreshDetails, kOptions);
  const Json shown = frame(kOptionsFrame);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "options read-only");
  EXPECT_FALSE(field(shown, kRemovable)["checked"].asBool());
  EXPECT_FALSE(field(shown, kRemovable)["enabled"].asBool());
  EXPECT_TRUE(field(shown, kNobody)["checked"].asBool());
  press_ok(kOptionsFrame);
  if (HasFatalFailure()) return;
  press_ok(kRefreshDetails);
}

// Catalog > Data file...: a file the server distributes as it is. Its
// defaults, a name typed in lower case, no file name (the repository's
// path and the name), character data in code page 850; Create another
// under the same name refused with the focus on the name; Update...
// changing only the key; the entry shown for display with binary data.
TEST_F(GuiCfDialogs, ADataFileIsCataloguedUnderItsRepositoryNameAndUpdateChangesOnlyItsKey) {
  constexpr int kDataFile = 202, kDataView = 201, kName = 4222, kDescription = 4075, kFileField = 4083,
                kType = 4224, kBinary = 4225, kCharacter = 4226, kCodePage = 4227, kMore = 5399;
  msg_test::write_file(repos() / "DATA.SET.1", "the data\n");
  // The user holds keys 2 and 5 (bits 1 and 4).
  USER_DEFINITION u{};
  const char* key = kAdmin;
  ASSERT_EQ(db_get(ctx_, DB_USR, 1, &key, &u, sizeof u), 0);
  u.dak = 0x12;
  ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &u, sizeof u), DBE_REPLACED);
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6153"));
  const Json fresh = frame(kDataFile);
  ASSERT_FALSE(fresh.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "data file");
  char own_page[16] = {};
  co_ccs_to_cpage(ctx_, co_get_ccsid(ctx_), own_page);
  EXPECT_TRUE(field(fresh, kCharacter)["checked"].asBool());
  EXPECT_FALSE(field(fresh, kBinary)["checked"].asBool());
  EXPECT_EQ(field(fresh, kCodePage)["text"].asString(), own_page);
  EXPECT_EQ(field(fresh, kType)["text"].asString(), "FlatData");
  EXPECT_EQ(field(fresh, kKey)["items"].strings(), (std::vector<std::string>{"NONE", "DAK2", "DAK5"}));
  EXPECT_EQ(field(fresh, kKey)["text"].asString(), "NONE");
  EXPECT_EQ(field(fresh, kOk)["text"].asString(), "Ca&talog");
  EXPECT_FALSE(field(fresh, kOk)["enabled"].asBool()) << "no name yet";
  // Binary data greys the code page; character data shows this
  // workstation's again.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kBinary)));
  EXPECT_FALSE(field(frame(kDataFile), kCodePage)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kCharacter)));
  EXPECT_TRUE(field(frame(kDataFile), kCodePage)["enabled"].asBool());
  EXPECT_EQ(field(frame(kDataFile), kCodePage)["text"].asString(), own_page);
  ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kName, "data.set.1"));
  EXPECT_EQ(field(frame(kDataFile), kName)["text"].asString(), "DATA.SET.1") << "upper-cased";
  ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kDescription, "The data"));
  // No code page is refused, with the focus on it.
  ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kCodePage, ""));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kOk)));
  EXPECT_EQ(answer("ok"), "The codepage entered is invalid.");
  EXPECT_TRUE(gui_wait([&] { return field(frame(kDataFile), kCodePage)["focus"].asBool(); }, 5));
  const std::vector<std::string> pages = field(frame(kDataFile), kCodePage)["items"].strings();
  const auto page850 = std::find(pages.begin(), pages.end(), "850");
  ASSERT_NE(page850, pages.end());
  ASSERT_TRUE(gui_.act("select " + std::to_string(kDataFile) + " " + std::to_string(kCodePage) + " " +
                       std::to_string(page850 - pages.begin())));
  gui_.step(artifacts_, "data file typed");
  press_ok(kDataFile);
  if (HasFatalFailure()) return;
  const road::Ran listed = qlon({"LS", "DATA.SET.1", "-X"});
  ASSERT_EQ(listed.rc, 0) << listed.out << log();
  EXPECT_TRUE(has(listed.out, "$(REPOSITORY)\\DATA.SET.1")) << listed.out;
  EXPECT_TRUE(has(listed.out, "UTC codepage:                 850")) << listed.out;
  EXPECT_TRUE(has(listed.out, "The data")) << listed.out;

  // Create another under the same name: refused, the focus on the name.
  select("DATA.SET.1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6207"));
  const Json another = frame(kDataFile);
  ASSERT_FALSE(another.isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(field(another, kName)["text"].asString(), "DATA.SET.1");
  EXPECT_EQ(field(another, kCodePage)["text"].asString(), "850");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kOk)));
  EXPECT_EQ(answer("ok"), "A Catalog entry of that name already exists.");
  EXPECT_TRUE(gui_wait([&] { return field(frame(kDataFile), kName)["focus"].asBool(); }, 5));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kCancel)));
  ASSERT_TRUE(gui_wait([&] { return no_dialog() && kvxtest::wait_frame(gui_, kDataFile, "", 0).isNull(); }, 10));

  // Update...: only the key can change.
  ASSERT_TRUE(gui_.act("menu 1000 6861"));
  const Json update = frame(kDataFile);
  ASSERT_FALSE(update.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "data file update");
  for (int id : {kCharacter, kBinary, kMore}) EXPECT_FALSE(field(update, id)["enabled"].asBool()) << id;
  ASSERT_FALSE(field(update, 4088).isNull()) << "the compression button is there";
  EXPECT_FALSE(field(update, 4088)["enabled"].asBool()) << "no compression to change";
  ASSERT_TRUE(gui_.act("select " + std::to_string(kDataFile) + " " + std::to_string(kKey) + " 2"));
  press_ok(kDataFile);
  if (HasFatalFailure()) return;
  const road::Ran updated = qlon({"LS", "DATA.SET.1", "-X"});
  EXPECT_TRUE(has(updated.out, "DAK5")) << updated.out;
  const auto without_key = [](const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (!has(line, "Data access key")) out += line + "\n";
    return out;
  };
  EXPECT_EQ(without_key(updated.out), without_key(listed.out));

  // Its details: read-only. Update redisplays the catalog, which may
  // still be reading its list: the entry is chosen again once listed.
  select("DATA.SET.1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6171"));
  const Json view = frame(kDataView);
  ASSERT_FALSE(view.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "data file details");
  EXPECT_EQ(field(view, kOk)["text"].asString(), "&OK");
  EXPECT_FALSE(field(view, kCharacter)["enabled"].asBool());
  EXPECT_FALSE(field(view, kFileField)["enabled"].asBool() && !field(view, kFileField)["readOnly"].asBool());
  press_ok(kDataView);
}

// What Catalog stores of the data-file dialog's fields, read back from the
// server's catalog record: a file name of 256 characters cut to 255, binary
// data as CCSID 0 (and its details without a code page, OK named OK), and
// SNA compression's prime character the blank for character data only.
TEST_F(GuiCfDialogs, ADataFilesFieldsAreStoredAsTheDialogCutsAndSetsThem) {
  constexpr int kDataFile = 202, kDataView = 201, kName = 4222, kFileField = 4083, kBinary = 4225,
                kCharacter = 4226, kCodePage = 4227, kCodePageLabel = 4228;
  const auto stored = [&](const std::string& name) {
    cat_entry e{};
    co_dot_to_glob(ctx_, &e.glob, name.c_str());
    void* at = &e.glob;
    EXPECT_EQ(db_get(ctx_, DB_CAT, 1, &at, &e, sizeof e), 0) << name;
    return e;
  };
  const auto data_ccsid = [](const cat_entry& e) { return static_cast<unsigned>(e.caller350[2] | e.caller350[3] << 8); };
  // An SNA-compressed entry whose prime character is 'A', holding text.
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "SNA.DATA.1", "sna", 0x20100000), 0);
  ASSERT_EQ(catalog_fill::edit_entry(ctx_, "SNA.DATA.1",
                                     [](cat_entry& e) {
                                       e.subtree = 0xFF;
                                       e.compress[0] = 1;
                                       e.compress[4] = 'A';
                                       e.caller350[2] = e.caller350[3] = 0xFF;
                                     }),
            0);
  // A data file of binary data for its details.
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "BINARY.DATA.1", "binary", 0x20100000), 0);
  ASSERT_EQ(catalog_fill::edit_entry(ctx_, "BINARY.DATA.1", [](cat_entry& e) { e.subtree = 0xFF; }), 0);
  log_on();
  const std::string in_repository = repos().string() + "/";
  const std::string long_name = in_repository + std::string(256 - in_repository.size(), 'a');
  // The file that the name cut to 255 characters names.
  msg_test::write_file(long_name.substr(0, 255), "binary\n");
  ASSERT_EQ(long_name.size(), 256u);
  ASSERT_TRUE(gui_.act("menu 1000 6153"));
  ASSERT_FALSE(frame(kDataFile).isNull()) << kvxtest::shown_frames(gui_) << log();
  ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kName, "BIN.DATA.1"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kFileField, long_name));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(kBinary)));
  press_ok(kDataFile);
  if (HasFatalFailure()) return;
  const cat_entry binary = stored("BIN.DATA.1");
  EXPECT_EQ(std::string(binary.local_names[0]), long_name.substr(0, 255));
  EXPECT_EQ(data_ccsid(binary), 0u);
  EXPECT_EQ(binary.subtree, 0xFF) << "a data file";
  select("BINARY.DATA.1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6171"));
  const Json view = frame(kDataView);
  ASSERT_FALSE(view.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "binary details");
  EXPECT_TRUE(field(view, kBinary)["checked"].asBool());
  for (int id : {kCodePage, kCodePageLabel}) EXPECT_FALSE(field(view, id)["visible"].asBool()) << id;
  EXPECT_EQ(field(view, kOk)["text"].asString(), "&OK");
  press_ok(kDataView);
  if (HasFatalFailure()) return;

  struct Case {
    const char* name;
    int contents;
    uint8_t prime;
  };
  for (const Case& c : {Case{"SNA.DATA.2", kCharacter, ' '}, Case{"SNA.DATA.3", kBinary, 'A'}}) {
    SCOPED_TRACE(c.name);
    select("SNA.DATA.1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_.act("menu 1000 6207"));
    ASSERT_FALSE(frame(kDataFile).isNull()) << kvxtest::shown_frames(gui_) << log();
    ASSERT_TRUE(kvxtest::type_over(gui_, kDataFile, kName, c.name));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDataFile) + " " + std::to_string(c.contents)));
    press_ok(kDataFile);
    if (HasFatalFailure()) return;
    const cat_entry e = stored(c.name);
    EXPECT_EQ(e.compress[0], 1);
    EXPECT_EQ(e.compress[4], c.prime);
  }
}

// A data file guarded by key 3, which the user's definition no longer
// holds when Update... opens (the session logged on with it, so the list
// still shows the entry): the server does not give the entry, the dialog
// says so and does not open, and the entry keeps its key.
TEST_F(GuiCfDialogs, ADataFileTheServerDoesNotGiveOpensNoDialogAndKeepsItsKey) {
  constexpr int kDataFile = 202;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "KEYED.DATA.1", "guarded", 0x20100000), 0);
  ASSERT_EQ(catalog_fill::edit_entry(ctx_, "KEYED.DATA.1",
                                     [](cat_entry& e) {
                                       e.dak_mask = 0x4;
                                       e.subtree = 0xFF;
                                     }),
            0);
  const auto give_keys = [&](uint32_t dak) {
    USER_DEFINITION u{};
    const char* key = kAdmin;
    ASSERT_EQ(db_get(ctx_, DB_USR, 1, &key, &u, sizeof u), 0);
    u.dak = dak;
    ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &u, sizeof u), DBE_REPLACED);
  };
  give_keys(0x16);
  log_on();
  select("KEYED.DATA.1");
  if (HasFatalFailure()) return;
  give_keys(0x12);
  ASSERT_TRUE(gui_.act("menu 1000 6861"));
  gui_.step(artifacts_, "not given");
  EXPECT_EQ(answer("ok"), "Unable to read the Catalog.");
  EXPECT_TRUE(kvxtest::wait_frame(gui_, kDataFile, "", 0).isNull() ||
              !kvxtest::wait_frame(gui_, kDataFile, "", 0)["visible"].asBool())
      << "no dialog";
  cat_entry e{};
  co_dot_to_glob(ctx_, &e.glob, "KEYED.DATA.1");
  void* at = &e.glob;
  ASSERT_EQ(db_get(ctx_, DB_CAT, 1, &at, &e, sizeof e), 0);
  EXPECT_EQ(e.dak_mask, 0x4u);
}

TEST_F(GuiCfDialogs, AProfilesDataAccessKeyIsNamedThroughTheServerBothWays) {
  const fs::path profile = dir() / "keyed.prof";
  msg_test::write_file(profile, "CHANGE FILE TYPE: GEN\nGLOBAL NAME: KEYS.REF.1\nDATA ACCESS KEY: DAK2\n");
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));
  choose_file("Select Profile", profile);
  const Json shown = frame(kRefresh);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(field(shown, kKey)["text"].asString(), "DAK2");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kProfile)));
  const fs::path back = dir() / "keyed-back.prof";
  choose_file("Create Profile", back);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_wait([&] { return fs::is_regular_file(back); }, 30)) << kvxtest::shown_frames(gui_) << log();
  EXPECT_TRUE(has(msg_test::read_file(back), "DAK2")) << msg_test::read_file(back);
}

}  // namespace

// A person's path through a CID change file: Create New > Windows CID,
// Programs...: the install program with its parameters (a backup program
// alone refused first), Parameters...: two tokens for two systems, which
// LSCF lists as the profile writes them; Build, Catalog and Send; INST of it to the
// server's own agent runs the program through the CID driver, which
// records the arguments it was given.
TEST_F(GuiCfDialogs, ACidChangeFileMadeInTheDialogInstallsItsProgramWithItsParameters) {
  constexpr int kPrograms = 4071, kOptions = 4133, kProgramsFrame = 1101, kProgramOptions = 1102, kInstall = 4511,
                kBackup = 4515, kInstallOptions = 4513, kProgramParameters = 4535, kCidOptions = 207, kActivate = 4307,
                kRemovable = 4048;
  constexpr const char* kCf = "CIDAPP.REF.1";
  const fs::path program = sandbox() / "setup.sh";
  const fs::path args = sandbox() / "setup.args";
  msg_test::write_file(program, "#!/bin/sh\necho \"$@\" >\"" + args.string() + "\"\nprintf 0000 >\"$KVX_CID_RC\"\n");
  fs::permissions(program, fs::perms::owner_all);
  log_on();
  create_new(6154, "Windows CID");
  if (HasFatalFailure()) return;
  const Json shown = frame(kRefresh);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(field(shown, 5147)["text"].asString(), "WINCID - Change File (Refresh)");
  EXPECT_EQ(field(shown, kPrograms)["text"].asString(), "Programs...");
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kComponent, "CIDAPP"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLevel, "1"));
  ASSERT_TRUE(kvxtest::type_over(gui_, kRefresh, kLocalName, (repos() / "cidapp.cf").string()));

  // The options of a CID change file have no activation. Without backup,
  // remove and accept programs the change file cannot be removable: the
  // agent would want a backup.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOptions)));
  const Json options = frame(kCidOptions);
  ASSERT_FALSE(options.isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(field(options, kActivate)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kCidOptions) + " " + std::to_string(kRemovable)));
  gui_.step(artifacts_, "cid options");
  press_ok(kCidOptions);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(gui_.act("click " + std::to_string(kRefresh) + " " + std::to_string(kPrograms)));
  ASSERT_FALSE(frame(kProgramsFrame).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kProgramsFrame, kInstall, program.string()));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProgramsFrame) + " " + std::to_string(kInstallOptions)));
  ASSERT_FALSE(frame(kProgramOptions).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::type_over(gui_, kProgramOptions, kProgramParameters, "-q --to /opt/cidapp"));
  gui_.step(artifacts_, "install program options");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProgramOptions) + " " + std::to_string(kOk)));
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, kProgramOptions, "", 0).isNull(); }, 10));
  // A backup program without remove and accept programs is refused.
  ASSERT_TRUE(kvxtest::type_over(gui_, kProgramsFrame, kBackup, "backup.sh"));
  gui_.step(artifacts_, "programs");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProgramsFrame) + " " + std::to_string(kOk)));
  EXPECT_TRUE(has(answer("ok"), "You must specify all or none of the following programs:"));
  ASSERT_FALSE(frame(kProgramsFrame).isNull()) << "the programs dialog stays open";
  ASSERT_TRUE(kvxtest::type_over(gui_, kProgramsFrame, kBackup, ""));
  press_ok(kProgramsFrame);
  if (HasFatalFailure()) return;
  // Parameters...: two tokens of one name for two systems.
  add_drive_tokens(kRefresh);
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "cid refresh");
  press_ok(kRefresh);
  if (HasFatalFailure()) return;
  const road::Ran lscf = qlon({"LSCF", kCf, "-L"});
  ASSERT_EQ(lscf.rc, 0) << lscf.out << log();
  EXPECT_TRUE(has(lscf.out, program.string())) << lscf.out;
  EXPECT_TRUE(has(lscf.out, "-q --to /opt/cidapp")) << lscf.out;
  EXPECT_FALSE(has(lscf.out, "backup.sh")) << lscf.out;
  EXPECT_TRUE(has(lscf.out, "REMOVABLE")) << lscf.out;
  for (const char* token : {"DRIVE(DOS) = C:", "DRIVE(WINDOWS) = D:"}) EXPECT_TRUE(has(lscf.out, token)) << lscf.out;

  start_server_and_agent();
  if (HasFatalFailure()) return;
  // Not removable: the change file has no programs to back up and remove.
  const road::Ran inst = qlon({"INST", kCf, "-W", kServer, "-N"});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  EXPECT_TRUE(road::wait_until([&] { return has(qlon({"LSCM", kCf, "-W", kServer, "-L"}).out, "Status: INSTALLED"); },
                               120))
      << qlon({"LSCM", kCf, "-W", kServer, "-L"}).out << log();
  EXPECT_EQ(msg_test::read_file(args), "-q --to /opt/cidapp\n");
}

// The CID profile dialogs are titled by their type and kind, and name
// their contents button "Programs...".
TEST_F(GuiCfDialogs, ACidProfileDialogIsTitledByItsTypeAndKind) {
  constexpr int kPrograms = 4071;
  struct Case {
    int menu, dialog;
    const char* type;
    const char* title;
  } cases[] = {
      {6155, kUpdate, "Windows CID", "WINCID - Change File (Update)"},
      {6156, kFix, "DOS CID", "DOSCID - Change File (Fix)"},
      {6154, kRefresh, "Orlane CID", "OrlaneCID - Change File (Refresh)"},
  };
  log_on();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    create_new(c.menu, c.type);
    if (HasFatalFailure()) return;
    const Json shown = frame(c.dialog);
    ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
    EXPECT_EQ(field(shown, 5147)["text"].asString(), c.title);
    EXPECT_EQ(field(shown, kPrograms)["text"].asString(), "Programs...");
    ASSERT_TRUE(gui_.act("click " + std::to_string(c.dialog) + " " + std::to_string(kCancel)));
    ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, c.dialog, "", 0).isNull() && no_dialog(); }, 10))
        << kvxtest::shown_frames(gui_);
  }
}

namespace {

// The CID window function in the test's own process, over a CID profile
// read without a server: what it hands back to the catalog window.
class GuiCidWindowFunction : public gui_session::GuiDialogSession {
 protected:
  GuiCidWindowFunction()
      : GuiDialogSession({"GCWSRV", "GCWNET", "GCWALL", "GCWADM", "gcw-pw-1", "GCWNONE", "GCWLOW", "low-pw-1"}) {}
  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    // The key list the dialog offers: the server's tables and the user the
    // GUI's logon keeps.
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
    std::strcpy(tws->shared_area->logon_user, names_.user);
  }
};

// Details read the change file again once they stand, as the server then
// holds it: a record read first (as the catalog window reads it for the
// fields), the server's file replaced, then the details over that record:
// what they write as a profile is the server's new file.
class GuiCfDetailsRead : public gui_session::GuiDialogSession {
 protected:
  GuiCfDetailsRead()
      : GuiDialogSession({"GCRSRV", "GCRNET", "GCRALL", "GCRADM", "gcr-pw-1", "GCRNONE", "GCRLOW", "low-pw-1"}) {}
  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
    std::strcpy(tws->shared_area->logon_user, names_.user);
  }
  // The record `cf` written as a profile: its text.
  std::string profile_of(cf_summary* cf, const std::string& file) {
    const fs::path path = dir() / file;
    EXPECT_EQ(uc_write_prof(tws, path.string().c_str(), cf, nullptr, 0, 100, 0, nullptr), 0);
    return msg_test::read_file(path);
  }
};

TEST_F(GuiCfDetailsRead, DetailsShowTheChangeFileAsTheServerHoldsItWhenTheyStand) {
  constexpr const char* kCf = "APP.REF.1.0";
  const fs::path src = dir() / "src" / "app.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "the application\n");
  for (const auto& [name, file, to] : {std::tuple{kCf, "app.cf", "/opt/app.txt"},
                                       std::tuple{"APP.REF.1.1", "new.cf", "/opt/new.txt"}}) {
    const fs::path profile = dir() / (std::string(file) + ".prof");
    msg_test::write_file(profile, road::one_file_profile(name, "The application", (repos() / file).string(),
                                                         src.string(), to));
    const road::Ran bld = qlon({"BLD", profile.string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
  }
  auto cf = std::make_unique<cf_summary>();
  dc_glob glob{};
  ASSERT_EQ(co_dot_to_glob(tws, &glob, kCf), 0);
  {
    GiHandOffRoad road(tws);
    ASSERT_EQ(uc_read_cf(tws, &glob, tws->session_handle, cf.get(), 1, kCf, nullptr, 0, 100), 0) << log();
  }
  ASSERT_TRUE(has(profile_of(cf.get(), "first.prof"), "/opt/app.txt"));
  fs::copy_file(repos() / "new.cf", repos() / "app.cf", fs::copy_options::overwrite_existing);
  Window parent;
  char name[80] = "APP.REF.1.0";
  kvxtest::run_driven(app(), [&] {
    gi_cf_unix_gen(&parent, name, GI_CF_REFRESH, cf.get(), GI_CF_DETAILS, kDisplayMode, GI_CF_REFRESH, 1);
  }, [&](GuiProcess& gui) {
    const Json shown = kvxtest::wait_frame(gui, kRefreshDetails);
    EXPECT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui);
    gui.step(artifacts_, "details");
    EXPECT_TRUE(shown["controls"].withId(kProfile)["enabled"].asBool()) << "the server has the file";
    EXPECT_TRUE(gui.act("click " + std::to_string(kRefreshDetails) + " " + std::to_string(kOk)));
    kvxtest::end_dialog(gui, kRefreshDetails);
    kvxtest::end_left_open(gui, {kRefreshDetails});
  });
  const std::string after = profile_of(cf.get(), "after.prof");
  EXPECT_TRUE(has(after, "/opt/new.txt")) << after;
  EXPECT_FALSE(has(after, "/opt/app.txt")) << after;
  EXPECT_TRUE(has(after, kCf)) << "the catalog's name stays: " << after;
}

// The catalog window as the type choice calls back to it: the type it
// keeps and the one it is given.
struct TypeKeeper : ChangeFileCaller {
  ListWnd* cf_window() override { return nullptr; }
  uint16_t cf_last_type() override { return kept; }
  void cf_set_last_type(uint16_t type) override { kept = type; }
  void cf_redisplay() override {}
  uint16_t kept = 0;
};

// The type choice opens on the type the catalog window keeps; a kept type
// that is not offered (DOSGEN, never titled; a type whose registration
// vanished) opens on the first entry. OK without a pick takes the one shown
// and keeps it.
TEST_F(GuiCfDetailsRead, TheTypeChoiceOpensOnTheKeptTypeOrOnTheFirstWhenItIsNotOffered) {
  ASSERT_EQ(check_user_exits(nullptr), 0);
  struct Case {
    uint16_t kept;
    std::string shown;
    uint16_t taken;
  };
  for (const Case& c : {Case{GI_CFT_DOSCID, "DOS CID", GI_CFT_DOSCID}, Case{GI_CFT_GEN, "Generic", GI_CFT_GEN},
                        Case{GI_CFT_DOSGEN, "Windows CID", GI_CFT_WINCID}, Case{99, "Windows CID", GI_CFT_WINCID}}) {
    SCOPED_TRACE(c.kept);
    TypeKeeper caller;
    caller.kept = c.kept;
    unsigned short type = 0;
    uint16_t rc = 1;
    kvxtest::run_driven(app(), [&] { rc = gi_get_cftype(&caller, &type); }, [&](GuiProcess& gui) {
      const Json shown = kvxtest::wait_frame(gui, kTypeChoice);
      EXPECT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui);
      const Json& list = shown["controls"].withId(kTypeList);
      const auto lines = list["lines"].strings();
      const int at = list["selection"].size() == 1 ? list["selection"][0].asInt() : -1;
      EXPECT_EQ(at >= 0 && static_cast<size_t>(at) < lines.size() ? lines[static_cast<size_t>(at)] : "(none)", c.shown);
      EXPECT_TRUE(gui.act("click " + std::to_string(kTypeChoice) + " " + std::to_string(kOk)));
      kvxtest::end_dialog(gui, kTypeChoice);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(type, c.taken);
    EXPECT_EQ(caller.kept, c.taken);
  }
}

// A change file imported from the local disk: the generic types other than
// GEN itself (DOSGEN, OrlaneGEN) become GEN, with GEN's classification,
// and must be built again (no import name for the dialog); WINGEN and GEN
// keep their code and the file as it is.
TEST_F(GuiCfDetailsRead, AnImportedGenericChangeFileBecomesGenUnlessItIsWingen) {
  struct PlainList : ListWnd {
    PlainList() : ListWnd(3003, 51, 4, 0, nullptr, 64, nullptr, 1, 0) {}
  };
  const fs::path src = dir() / "src" / "dos.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "the application\n");
  const fs::path profile = dir() / "dos.prof";
  msg_test::write_file(profile, road::one_file_profile("DOSAPP.REF.1.0", "An application", (dir() / "dos.cf").string(), src.string(),
                                                       "/opt/dos.txt"));
  struct Case {
    uint16_t stored, loaded;
    uint32_t classification;
    int keep_name;
  };
  for (const Case& c : {Case{GI_CFT_DOSGEN, GI_CFT_GEN, CF_CLASS_GEN, 0},
                        Case{GI_CFT_ORLANEGEN, GI_CFT_GEN, CF_CLASS_GEN, 0},
                        Case{GI_CFT_WINGEN, GI_CFT_WINGEN, CF_CLASS_WINGEN, 1},
                        Case{GI_CFT_GEN, GI_CFT_GEN, CF_CLASS_GEN, 1}}) {
    SCOPED_TRACE(c.stored);
    auto built = std::make_unique<cf_summary>();
    ASSERT_EQ(uc_read_prof(tws, profile.string().c_str(), built.get(), nullptr, nullptr, 0, 0), 0) << log();
    built->envelope.cftype = c.stored;
    ASSERT_EQ(uc_set_class_cft(tws, c.stored, &built->envelope.classification), 0);
    char file[UC_NAME_MAX] = {};
    const std::string path = (dir() / ("type" + std::to_string(c.stored) + ".cf")).string();
    std::snprintf(file, sizeof file, "%s", path.c_str());
    {
      GiHandOffRoad road(tws);
      ASSERT_EQ(uc_write_local(tws, tws->session_handle, file, built.get(), nullptr, 0, 100), 0) << log();
    }

    auto cf = std::make_unique<cf_summary>();
    unsigned short type = c.stored;  // as the file chooser found it in the file
    char name[UC_NAME_MAX] = {};
    std::snprintf(name, sizeof name, "%s", path.c_str());
    int requested = GI_CF_AS_IS, name_kind = 0, keep_name = -1;
    DialogMode mode = GI_MODE_CREATE;
    uint16_t rc = 1;
    kvxtest::run_driven(app(), [&] {
      PlainList list;
      rc = gi_cf_common(&list, type, name, requested, cf.get(), GI_CF_IMPORT, mode, name_kind, keep_name);
    }, [&](GuiProcess&) {});
    ASSERT_EQ(rc, 0) << log();
    EXPECT_EQ(type, c.loaded);
    EXPECT_EQ(cf->envelope.cftype, c.loaded);
    EXPECT_EQ(cf->envelope.classification, c.classification);
    EXPECT_EQ(keep_name, c.keep_name);
    EXPECT_EQ(mode, GI_MODE_MODIFY);
    EXPECT_EQ(requested, GI_CF_REFRESH) << "the kind of the file's name";
  }
}

// OK of the details reached by a double-click (origin 4) returns 0, so the
// catalog window rebuilds nothing; OK from any other origin returns 1.
TEST_F(GuiCidWindowFunction, ADoubleClicksDetailsReturnNothingChanged) {
  const fs::path profile = dir() / "cid.prof";
  msg_test::write_file(profile, "CHANGE FILE TYPE: WINCID\nGLOBAL NAME: SW.OFFICE.REF.1\n"
                                "INSTALL PROGRAM:\n    PROGRAM NAME: setup.sh\n");
  Window parent;
  for (const auto& [origin, returned] : {std::pair{int{GI_CF_DETAILS}, 0}, std::pair{int{GI_CF_NEW}, 1}}) {
    SCOPED_TRACE("origin " + std::to_string(origin));
    auto cf = std::make_unique<cf_summary>();
    ASSERT_EQ(uc_read_prof(tws, profile.string().c_str(), cf.get(), nullptr, nullptr, 0, 0), 0);
    char name[80] = "SW.OFFICE.REF.1";
    int result = -1;
    kvxtest::run_driven(app(), [&] {
      result = gi_cf_orlane_cid(&parent, name, GI_CF_REFRESH, cf.get(), origin, kDisplayMode, 0, 1);
    }, [&](GuiProcess& gui) {
      const Json shown = kvxtest::wait_frame(gui, kRefreshDetails);
      EXPECT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui);
      EXPECT_EQ(shown["controls"].withId(5147)["text"].asString(), "WINCID - Change File (Refresh)");
      EXPECT_TRUE(gui.act("click " + std::to_string(kRefreshDetails) + " " + std::to_string(kOk)));
      kvxtest::end_dialog(gui, kRefreshDetails);
      kvxtest::end_left_open(gui, {kRefreshDetails});
    });
    EXPECT_EQ(result, returned);
  }
}

}  // namespace
