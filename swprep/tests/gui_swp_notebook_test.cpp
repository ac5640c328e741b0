// The configuration notebook as a packager meets it, on the kit's server
// installation: kvxswptest's notebook scene logged on through the logon
// window, over a profile written as the program's writer writes it; the
// General and Information pages driven through the port, a condition
// the conditions page refuses at Close, the frame's close and the page
// button bar; the profile file, `qlon BLD` and `qlon
// LS` as the oracles of what the save wrote. A PNG and a dump per step.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_record.h"
#include "swprep/tests/swp_snapshot.h"
#include "swprep/pages/swcondpg.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"
#include "platform/test_install.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace gui_swp_notebook_tests {

using kvxtest::Json;

constexpr const char* kUser = "NBKADM";
constexpr const char* kPassword = "nbk-pw-1";
constexpr const char* kLowUser = "NBKLOW";
constexpr const char* kLowPassword = "low-pw-1";
constexpr int kFrame = 15200;
constexpr int kBook = 32776;
constexpr int kSelector = 15202;
constexpr int kComponent = 15209, kLevel = 15211, kFixId = 15213, kVersion = 15215;
constexpr int kOldLevel = 15381, kNewLevel = 15383;
constexpr int kLocalName = 15218, kCost = 15220, kTime = 15222;
constexpr int kKeys = 15441;
constexpr int kInfoArea = 15378;
constexpr int kObjectsTab = 1;
constexpr int kSource = 15230, kAction = 15232, kAddFiles = 15233, kAdd = 15234, kObjects = 15236;
constexpr int kAttributes = 15237, kRemove = 15238;
constexpr int kFileDialog = 1100, kFileEntry = 1152, kFileList = 1120;

class GuiSwpNotebook : public road_server::RoadServer {
 protected:
  GuiSwpNotebook()
      : RoadServer({"NBKSRV", "NBKNET", "NBKALL", kUser, kPassword, "NBKNONE", kLowUser, kLowPassword}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    output_ = (dir() / "notebook.out").string();
    profile_ = (dir() / "pkg.prf").string();
  }
  void TearDown() override {
    gui_.end();
    RoadServer::TearDown();
  }

  // The profile of one file object named `name`, as the program writes it.
  void write_profile(const std::string& name) { write_profile(name, [](cf_summary&) {}); }
  // The same, `change` given the record before it is written.
  template <class Change>
  void write_profile(const std::string& name, Change change) {
    const std::filesystem::path src = dir() / "src";
    std::filesystem::create_directories(src);
    msg_test::write_file(src / "pkg.txt", "pkg\n");
    const std::filesystem::path text = dir() / "pkg.txt";
    msg_test::write_file(text, road::one_file_profile(name, "A package", (repos() / "pkg").string(),
                                                      (src / "pkg.txt").string(), "/opt/pkg.txt"));
    cf_summary cf{};
    ASSERT_EQ(uc_read_prof(ctx_, text.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    change(cf);
    ASSERT_EQ(uc_write_prof(ctx_, profile_.c_str(), &cf, nullptr, 0, 0, 0, nullptr), 0);
    uc_clear_cf(ctx_, &cf);
  }
  // The scene started and logged on, the notebook shown.
  void open(const std::vector<std::string>& args, const char* user = kUser, const char* password = kPassword) {
    ASSERT_NO_FATAL_FAILURE(start("notebook", args, user, password));
    wait("window " + std::to_string(kFrame));
  }
  // The scene started and logged on.
  void start(const char* scene, const std::vector<std::string>& args, const char* user = kUser,
             const char* password = kPassword) {
    std::filesystem::remove(output_);  // what an earlier run printed gone
    std::vector<std::string> all = {scene, profile_};
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(gui_.start("kvxswptest", all, error, output_)) << error;
    wait("window " + std::to_string(kvxtest::kSwLogonWindow));
    ASSERT_TRUE(kvxtest::gui_secondary_logon(gui_, user, password, "", error)) << error;
  }
  void wait(const std::string& words) {
    kvxtest::GuiWant want;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse(words, want, error)) << error;
    ASSERT_TRUE(gui_.await(want, 30, error)) << error;
  }
  void act(const std::string& request) { ASSERT_TRUE(gui_.act(request)) << request; }
  // A request that ends the program: answered, or the program gone first.
  void last(const std::string& request) {
    const std::string answer = gui_.request(request);
    EXPECT_TRUE(answer == "ok" || answer.empty()) << request << ": " << answer;
  }
  // A field's text replaced as the user replaces it.
  void fill(int control, const std::string& text) {
    const std::string at = std::to_string(kFrame) + " " + std::to_string(control);
    act("key " + at + " ctrl+a");
    act("key " + at + " Delete");
    if (!text.empty()) act("text " + at + " " + text);
  }
  // A file typed on the Objects page and added.
  void add_object(const std::string& path) {
    act("tab 15200 32776 " + std::to_string(kObjectsTab));
    fill(kSource, path);
    act("click 15200 " + std::to_string(kAdd));
  }
  // The program's own lines, once it has ended.
  std::vector<std::string> ended() {
    int code = -1;
    EXPECT_EQ(gui_.wait(30000, code), 0);
    EXPECT_EQ(code, 0) << msg_test::read_file(output_);
    std::ifstream in(output_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      for (const char* word : {"read ", "notebook ", "result ", "name ", "written ", "qe ", "code ", "saved ", "cc ", "file "})
        if (line.rfind(word, 0) == 0) lines.push_back(line);
    return lines;
  }
  // The program's line that begins with `word`, once it has ended ("" when none).
  std::string said(const std::string& word) const {
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(word, 0) == 0) return line;
    return {};
  }
  std::vector<std::string> profile_lines() const {
    std::ifstream in(profile_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static const Json& frame(const Json& dump) { return *kvxtest::shown_frame(dump, kFrame); }
  static const Json& control(const Json& dump, int id) { return frame(dump)["controls"].withId(id); }
  static std::string text(const Json& dump, int id) { return control(dump, id)["text"].asString(); }
  // The texts of the boxes shown, each answered with OK.
  std::vector<std::string> boxes_answered() {
    std::vector<std::string> texts;
    for (int guard = 0; guard < 5; ++guard) {
      const Json dump = gui_.dump();
      if (dump["boxes"].size() == 0) break;
      const Json& box = dump["boxes"][0];
      texts.push_back(box["text"].asString());
      const int64_t id = box["id"].asInt();
      act("press " + std::to_string(id) + " ok");
      // The next box of a refusal may stand in its place at once.
      kvxtest::gui_wait([&] { return gui_.dump()["boxes"].withId(id).isNull(); }, 10);
    }
    return texts;
  }

  std::string artifacts_;
  std::string output_;
  std::string profile_;
  kvxtest::GuiProcess gui_;
};

TEST_F(GuiSwpNotebook, TheFullNotebookSavesAnUpdateNameWhichTheServerCataloguesAndChangesNothingElse) {
  ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.PKG.REF.1"));
  const std::vector<std::string> before = profile_lines();
  ASSERT_NO_FATAL_FAILURE(open({"full"}));
  const Json general = gui_.step(artifacts_, "general");
  const Json& book = control(general, kBook);
  EXPECT_EQ(book["kind"].asString(), "notebook");
  // General, Information, Objects, Conditions, the five script pages,
  // Variables, Remote directories, Software, Hardware, Commands, Options,
  // compression.
  ASSERT_EQ(book["pages"].size(), 16u);
  const int64_t windows[] = {7010, 7021, 7031, 18221, 7041, 7071, 7051, 7061, 7081, 7091, 18211,
                             7101, 7111, 7121, 7131, 5906};
  for (size_t i = 0; i < std::size(windows); ++i) EXPECT_EQ(book["pages"][i]["window"].asInt(), windows[i]) << i;
  EXPECT_EQ(book["pages"][3]["tab"].asString(), "Conditions");
  EXPECT_EQ(book["pages"][4]["tab"].asString(), "Programs");
  for (size_t i = 5; i < 9; ++i) EXPECT_FALSE(book["pages"][i]["major"].asBool()) << i;  // under the Programs tab
  EXPECT_EQ(book["pages"][0]["window"].asInt(), 7010);
  EXPECT_EQ(book["pages"][0]["tab"].asString(), "General");
  EXPECT_EQ(book["pages"][0]["status"].asString(), "The package's global name: its form and its parts.");
  EXPECT_EQ(book["pages"][1]["window"].asInt(), 7021);
  EXPECT_FALSE(book["pages"][1]["major"].asBool());  // under the General tab
  EXPECT_EQ(book["pages"][1]["tab"].asString(), "General");
  EXPECT_EQ(book["pages"][2]["window"].asInt(), 7031);
  EXPECT_EQ(book["pages"][2]["tab"].asString(), "Objects");
  EXPECT_EQ(book["page"].asInt(), 0);
  EXPECT_EQ(frame(general)["title"].asString(), "Software Preparation - Profile - pkg");
  EXPECT_EQ(frame(general)["icon"].asInt(), 1002);
  EXPECT_EQ(control(general, kSelector)["selection"].ints(), std::vector<int64_t>{0});
  EXPECT_EQ(text(general, kComponent), "SW.PKG");
  EXPECT_EQ(text(general, kLevel), "1");
  // The button bar: help takes no focus on a click, undo starts the tab group.
  EXPECT_FALSE(control(general, 15206)["focusOnClick"].asBool());
  EXPECT_TRUE(control(general, 15204)["group"].asBool());
  // Centred, the client at the notebook's least size.
  const std::vector<int64_t> g = frame(general)["geometry"].ints();
  EXPECT_LE(std::abs(2 * g[0] + g[2] - general["screen"].ints()[0]), 2);
  EXPECT_EQ(frame(general)["client"].ints(), book["minSize"].ints());
  // The information area stands below the client.
  EXPECT_GT(g[3], frame(general)["client"].ints()[1]);

  // The Information page: the server's 32 keys after the no-key item.
  act("turn 15200 32776 forward");
  const Json info = gui_.step(artifacts_, "information");
  EXPECT_EQ(control(info, kBook)["page"].asInt(), 1);
  const std::vector<std::string> keys = control(info, kKeys)["lines"].strings();
  ASSERT_EQ(keys.size(), 33u);
  EXPECT_EQ(keys[0], "(no data access key)");
  EXPECT_EQ(keys[1], "DAK1      This is DAK1");
  EXPECT_EQ(control(info, kKeys)["selection"].ints(), std::vector<int64_t>{0});
  fill(kLocalName, "kept");
  // The cost takes digits only; the installation time digits and the
  // separators of the locale's date and time.
  act("text 15200 15220 1a2");
  act("text 15200 15222 10:30:00");
  const Json typed = gui_.dump();
  EXPECT_EQ(text(typed, kCost), "12");
  EXPECT_EQ(text(typed, kTime), "10:30:00");

  // Update 9 to 10 (numbers, not texts); undo on the General page brings
  // the record's refresh name back and leaves the Information page alone.
  act("tab 15200 32776 0");
  act("select 15200 15202 1");
  fill(kOldLevel, "9");
  fill(kNewLevel, "10");
  gui_.step(artifacts_, "update-typed");
  act("click 15200 0/15204");
  const Json undone = gui_.step(artifacts_, "undone");
  EXPECT_EQ(control(undone, kSelector)["selection"].ints(), std::vector<int64_t>{0});
  EXPECT_EQ(text(undone, kLevel), "1");
  EXPECT_EQ(text(undone, kLocalName), "kept");
  act("select 15200 15202 1");
  fill(kOldLevel, "9");
  fill(kNewLevel, "10");
  gui_.step(artifacts_, "update-again");
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15380", "name 0", "written 0"}));

  // Only the GLOBAL NAME line changed.
  const std::vector<std::string> after = profile_lines();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("GLOBAL NAME", 0) == 0) EXPECT_NE(after[i].find("SW.PKG.UPD.9.10"), std::string::npos);
    else EXPECT_EQ(after[i], before[i]);
  }
  const road::Ran bld = qlon({"BLD", profile_});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const road::Ran ls = qlon({"LS", "SW.PKG.*"});
  EXPECT_NE(ls.out.find("SW.PKG.UPD.9.10"), std::string::npos) << ls.out;
}

TEST_F(GuiSwpNotebook, TheReducedNotebookHasTheGeneralAndObjectsPagesAndCancelWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.SIMPLE.REF.1"));
  const std::vector<std::string> before = profile_lines();
  // A later notebook of another window id keeps the first one's 15200;
  // without its information area the client stays the notebook's least.
  ASSERT_NO_FATAL_FAILURE(open({"reduced", "noinfo", "15300"}));
  const Json shown = gui_.step(artifacts_, "reduced");
  const Json& book = control(shown, kBook);
  ASSERT_EQ(book["pages"].size(), 2u);
  EXPECT_EQ(book["pages"][1]["window"].asInt(), 7031);
  EXPECT_EQ(book["pages"][0]["status"].asString(), "The simple package's global name: its form and its parts.");
  EXPECT_EQ(frame(shown)["title"].asString(), "Software Preparation - Simple Profile - pkg");
  EXPECT_EQ(frame(shown)["icon"].asInt(), 1001);
  EXPECT_TRUE(frame(shown)["controls"].withId(kInfoArea).isNull());
  EXPECT_EQ(frame(shown)["client"].ints(), book["minSize"].ints());
  // The frame lowered by the area it no longer holds.
  EXPECT_EQ(frame(shown)["geometry"].ints()[3], frame(shown)["client"].ints()[1]);
  fill(kComponent, "CHANGED");
  last("click 15200 15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15205"}));
  // Set up, the notebook told its observers it was ready.
  EXPECT_EQ(said("notified "), "notified SWPConfigurationNotebook::readyId");
  EXPECT_EQ(profile_lines(), before);
}

// The information area over the Objects page: its inactive text over
// itself; over a control without a help line the reduced notebook's
// missing text (the full one keeps the inactive text); over the Add
// button, disabled until a source is typed, the disabled text.
TEST_F(GuiSwpNotebook, TheInformationAreaTellsAControlWithoutAHelpLineAndADisabledOne) {
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.INFO.REF.1"));
  const std::string inactive = "Edit the package, then close the notebook to save it.";
  const std::string disabled = "This choice is not available now.";
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full");
    ASSERT_NO_FATAL_FAILURE(open({reduced ? "reduced" : "full"}));
    act("tab 15200 32776 " + std::to_string(kObjectsTab));
    const std::pair<int, std::string> lines[] = {
        {kInfoArea, inactive},
        {kSource, reduced ? "No help is available for this item." : inactive},
        {kInfoArea, inactive},
        {kAdd, disabled}};
    for (const auto& [over, line] : lines) {
      SCOPED_TRACE(over);
      act("hover 15200 " + std::to_string(over));
      const Json dump = gui_.step(artifacts_, std::string(reduced ? "reduced" : "full") + "-over-" +
                                                  std::to_string(over));
      EXPECT_EQ(text(dump, kInfoArea), line);
    }
    last("click 15200 15205");
    ended();
  }
}

TEST_F(GuiSwpNotebook, ThePanelsChecksRefuseInTheirOrderAndTheNotebookStaysOpen) {
  // A fresh server holds no key tables: the no-key item alone.
  ASSERT_NO_FATAL_FAILURE(open({"new"}));
  const Json fresh = gui_.step(artifacts_, "new-profile");
  EXPECT_EQ(control(fresh, kKeys)["lines"].strings(), std::vector<std::string>{"(no data access key)"});
  EXPECT_EQ(text(fresh, kComponent).rfind("ORVAK.SWPREP.", 0), 0u);
  EXPECT_EQ(text(fresh, kLevel), "100");
  EXPECT_EQ(text(fresh, kVersion), "1");

  // Refresh, update and back: each field keeps what was typed (the
  // package holds a file, so that the name's checks are the ones met).
  add_object((dir() / "qlon.cfg").string());
  act("tab 15200 32776 0");
  fill(kComponent, "TYPED");
  fill(kLevel, "7");
  fill(kVersion, "V1");
  act("select 15200 15202 1");
  const Json update = gui_.step(artifacts_, "update-panel");
  EXPECT_EQ(text(update, kComponent), "TYPED");
  EXPECT_EQ(text(update, kNewLevel), "101");
  EXPECT_EQ(text(update, kOldLevel), "100");
  EXPECT_TRUE(control(update, kLevel).isNull() || !control(update, kLevel)["visible"].asBool());
  act("select 15200 15202 0");
  const Json back = gui_.step(artifacts_, "refresh-again");
  EXPECT_EQ(text(back, kComponent), "TYPED");
  EXPECT_EQ(text(back, kLevel), "7");
  EXPECT_EQ(text(back, kVersion), "V1");

  struct Case {
    const char* name;
    int form;
    const char *component, *first, *second;  // refresh: level; update: old, new
    std::vector<std::string> boxes;
    int focus;
  };
  const std::string sixty(60, 'C');
  const Case cases[] = {
      {"empty-level-and-component", 0, "", "", nullptr,
       {"Type the level of the global name.", "Type the component of the global name."}, kComponent},
      {"empty-new-level", 1, "PKG", "5", "", {"Type the new level of the update."}, kNewLevel},
      {"equal-levels", 1, "PKG", "5", "5", {"The old level must be lower than the new level."}, kOldLevel},
      {"sixty-character-component", 0, sixty.c_str(), "1", nullptr, {"The global name is longer than 64 characters."},
       kComponent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    act("select 15200 15202 " + std::to_string(c.form));
    fill(kComponent, c.component);
    fill(c.form == 0 ? kLevel : kOldLevel, c.first);
    if (c.second != nullptr) fill(kNewLevel, c.second);
    act("close 15200");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
    gui_.step(artifacts_, c.name);
    EXPECT_EQ(boxes_answered(), c.boxes);
    const Json open = gui_.dump();
    ASSERT_NE(kvxtest::shown_frame(open, kFrame), nullptr);
    EXPECT_TRUE(control(open, c.focus)["focus"].asBool());
    EXPECT_EQ(control(open, kBook)["page"].asInt(), 0);
  }
  // ABC, level 2, no version: ABC.REF.2.
  act("select 15200 15202 0");
  fill(kComponent, "ABC");
  fill(kLevel, "2");
  fill(kVersion, "");
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"notebook 15200", "result 15380", "name 0", "written 0"}));
  bool named = false;
  for (const std::string& line : profile_lines())
    named = named || (line.rfind("GLOBAL NAME", 0) == 0 && line.substr(line.size() - 10) == " ABC.REF.2");
  EXPECT_TRUE(named);
}

TEST_F(GuiSwpNotebook, ANewProfileSavedUnchangedGetsTheDefaultNameOfTheFormSelected) {
  ASSERT_NO_FATAL_FAILURE(open({"new"}));
  add_object((dir() / "qlon.cfg").string());
  act("tab 15200 32776 0");
  act("select 15200 15202 1");
  gui_.step(artifacts_, "update-defaults");
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"notebook 15200", "result 15380", "name 0", "written 0"}));
  std::string name;
  for (const std::string& line : profile_lines())
    if (line.rfind("GLOBAL NAME", 0) == 0) name = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  EXPECT_EQ(name.rfind("ORVAK.SWPREP.", 0), 0u) << name;
  ASSERT_GE(name.size(), 14u);
  EXPECT_EQ(name.substr(name.size() - 14), ".UPD.100.101.1") << name;
}

TEST_F(GuiSwpNotebook, ThreeTransportFailuresOfTheKeyTableLeaveTheNoKeyItemAloneAndTheNotebookOpens) {
  // Key tables the server holds, none of which reaches the notebook.
  ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.KEYS.REF.1"));
  ASSERT_NO_FATAL_FAILURE(open({"full", "failqe"}));
  act("turn 15200 32776 forward");
  const Json info = gui_.step(artifacts_, "no-keys");
  EXPECT_EQ(control(info, kKeys)["lines"].strings(), std::vector<std::string>{"(no data access key)"});
  EXPECT_EQ(control(info, kKeys)["selection"].ints(), std::vector<int64_t>{0});
  last("click 15200 1/15205");
  // Three reads, each followed by a restart of the session.
  EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15205", "qe 3 on 3"}));
}

TEST_F(GuiSwpNotebook, TheInstallationTimeTakesTheSeparatorsOfEachLocaleAndEachRefusalBeeps) {
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.TIME.REF.1"));
  struct Case {
    const char* locale;
    const char* typed;
    const char* kept;
  };
  for (const Case& c : {Case{"en_US.UTF-8", "10/30.1", "10/301"}, Case{"de_DE.UTF-8", "10.30/1", "10.301"}}) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(kvxtest::gui_locale(c.locale));
    ASSERT_NO_FATAL_FAILURE(open({"full"}));
    act("turn 15200 32776 forward");
    act(std::string("text 15200 15222 ") + c.typed);
    // The cost refuses a letter as the time refuses another separator.
    act("text 15200 15220 1a2");
    const Json typed = gui_.step(artifacts_, std::string("time-") + c.locale);
    EXPECT_EQ(text(typed, kTime), c.kept);
    EXPECT_EQ(text(typed, kCost), "12");
    last("click 15200 1/15205");
    EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15205"}));
    // One beep for each character refused.
    EXPECT_EQ(said("beeps "), "beeps 2");
  }
}

TEST_F(GuiSwpNotebook, HelpShowsThePanelOfThePageOnTopThroughTheOwnersHelpWindow) {
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.HELP.REF.1"));
  ASSERT_NO_FATAL_FAILURE(open({"full", "owner"}));
  act("click 15200 0/15206");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 7010; }, 10)) << gui_.dump()["help"].asInt();
  gui_.step(artifacts_, "general-help");
  act("close 30000");
  act("turn 15200 32776 forward");
  act("key 15200 15218 F1");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 7021; }, 10)) << gui_.dump()["help"].asInt();
  gui_.step(artifacts_, "information-help");
  act("close 30000");
  last("click 15200 1/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15205"}));
}

TEST_F(GuiSwpNotebook, ANameTheServerRefusesForAUserWithoutRightsIsToldAndTheNotebookStaysOpen) {
  // A new profile: the default name passes the panel's checks and goes to
  // the server's 'CC', which a user without rights is refused.
  ASSERT_NO_FATAL_FAILURE(open({"new"}, kLowUser, kLowPassword));
  add_object((dir() / "qlon.cfg").string());
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "refused");
  EXPECT_EQ(boxes_answered().size(), 1u);
  ASSERT_NE(kvxtest::shown_frame(gui_.dump(), kFrame), nullptr);
  last("click 15200 0/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"notebook 15200", "result 15205"}));
}

// The profile editor as the profile list and the new-profile dialog call
// it: kvxswptest's edit scene.
class GuiSwpEditor : public GuiSwpNotebook {
 protected:
  // A profile of cost 1234, time 2:05:09, local name LOCAL and no key.
  void write_full_profile() {
    ASSERT_NO_FATAL_FAILURE(write_profile("SW.EDIT.REF.1", [](cf_summary& cf) {
      cf.envelope.cost = 1234;
      cf.envelope.inst_duration[0] = 2;
      cf.envelope.inst_duration[1] = 5;
      cf.envelope.inst_duration[2] = 9;
      std::strcpy(cf.envelope.local_name, "LOCAL");
      cf.envelope.dak = 0;
    }));
  }
  cf_summary read_back() {
    cf_summary cf{};
    EXPECT_EQ(uc_read_prof(ctx_, profile_.c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    return cf;
  }
  // The one box shown, answered with OK, which ends the scene: its text.
  std::string last_box() {
    const Json dump = gui_.dump();
    EXPECT_EQ(dump["boxes"].size(), 1u);
    if (dump["boxes"].size() == 0) return {};
    const std::string text = dump["boxes"][0]["text"].asString();
    last("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok");
    return text;
  }
  std::vector<uint8_t> bytes() const {
    std::ifstream in(profile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(GuiSwpEditor, AnExistingProfileShowsItsRecordAndCloseSavesWhatChangedKeepingTheRest) {
  ASSERT_NO_FATAL_FAILURE(write_full_profile());
  const std::vector<std::string> before = profile_lines();
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  EXPECT_EQ(text(gui_.dump(), kComponent), "SW.EDIT");
  act("turn 15200 32776 forward");
  const Json info = gui_.step(artifacts_, "record-shown");
  EXPECT_EQ(text(info, kLocalName), "LOCAL");
  EXPECT_EQ(text(info, kCost), "1234");
  EXPECT_EQ(text(info, kTime), "02:05:09");
  EXPECT_EQ(control(info, kKeys)["selection"].ints(), std::vector<int64_t>{0});
  // Undo on the Information page brings the record's values back.
  fill(kCost, "99");
  fill(kTime, "07:00:00");
  act("click 15200 1/15204");
  const Json undone = gui_.step(artifacts_, "info-undone");
  EXPECT_EQ(text(undone, kCost), "1234");
  EXPECT_EQ(text(undone, kTime), "02:05:09");
  fill(kTime, "01:30:00");
  fill(kCost, "4294967295");
  gui_.step(artifacts_, "changed");
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 1", "written 0"}));
  cf_summary cf = read_back();
  EXPECT_EQ(cf.envelope.inst_duration[0], 1);
  EXPECT_EQ(cf.envelope.inst_duration[1], 30);
  EXPECT_EQ(cf.envelope.inst_duration[2], 0);
  EXPECT_EQ(cf.envelope.cost, 4294967295u);
  EXPECT_STREQ(cf.envelope.local_name, "LOCAL");
  EXPECT_EQ(cf.envelope.cftype, 11);
  uc_clear_cf(ctx_, &cf);
  // Only the lines the pages own changed.
  const std::vector<std::string> after = profile_lines();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (after[i] == before[i]) continue;
    bool owned = false;
    for (const char* keyword : {"COST", "INSTALLATION DURATION", "CREATION DATE", "DESCRIPTION"})
      owned = owned || after[i].rfind(keyword, 0) == 0;
    EXPECT_TRUE(owned) << before[i] << " -> " << after[i];
  }
}

TEST_F(GuiSwpEditor, ATimeOrCostTheRecordCannotHoldIsRefusedAtCloseOnTheInformationPage) {
  ASSERT_NO_FATAL_FAILURE(write_full_profile());
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  const std::string badTime = "Type the installation time as hh:mm:ss, hours 0 to 255, minutes and seconds 0 to 59.";
  const std::string badCost = "Type the cost as a whole number from 0 to 4294967295.";
  struct Case {
    const char *name, *time, *cost;
    const std::string& box;
    int focus;
  };
  const Case cases[] = {
      {"short-time", "10:30", "1", badTime, kTime},
      {"hours-over-255", "256:00:00", "1", badTime, kTime},
      {"minutes-over-59", "01:60:00", "1", badTime, kTime},
      {"cost-over-32-bits", "01:00:00", "4294967296", badCost, kCost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    act("turn 15200 32776 forward");
    fill(kTime, c.time);
    fill(kCost, c.cost);
    act("tab 15200 32776 0");  // Close from the General page
    act("close 15200");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
    gui_.step(artifacts_, c.name);
    EXPECT_EQ(boxes_answered(), std::vector<std::string>{c.box});
    const Json open = gui_.dump();
    ASSERT_NE(kvxtest::shown_frame(open, kFrame), nullptr);
    EXPECT_EQ(control(open, kBook)["page"].asInt(), 1);
    EXPECT_TRUE(control(open, c.focus)["focus"].asBool());
  }
  const std::vector<uint8_t> before = bytes();
  last("click 15200 1/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 0"}));
  EXPECT_EQ(bytes(), before);  // Cancel writes nothing
}

// A condition the parser refuses stops Close with 5074 on the conditions
// page, the notebook open; the line that closes its bracket mends it and
// Close saves the lines joined.
TEST_F(GuiSwpEditor, AConditionThatDoesNotParseKeepsTheNotebookOpenOnTheConditionsPage) {
  ASSERT_NO_FATAL_FAILURE(write_full_profile());
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  act("tab 15200 32776 2");
  wait("control 15200 5812");
  // A box's item chosen with the keys, as a user steps through its list.
  const auto pick = [&](int box, int item) {
    act("key 15200 " + std::to_string(box) + " Home");
    for (int i = 0; i < item; ++i) act("key 15200 " + std::to_string(box) + " Down");
  };
  // "(" also chooses ")"; cleared again, the bracket stays open.
  pick(5818, 1);
  kvxtest::gui_wait([&] { return text(gui_.dump(), 5819) == ")"; }, 10);
  EXPECT_EQ(text(gui_.dump(), 5819), ")");
  pick(5819, 0);
  pick(5807, 1);  // THW., which offers no keyword yet
  act("text 15200 5808 MEMORY");
  pick(5809, 1);  // >
  act("text 15200 5810 64");
  act("click 15200 5813");
  kvxtest::gui_wait([&] { return control(gui_.dump(), 5812)["lines"].size() == 1; }, 10);
  EXPECT_EQ(control(gui_.step(artifacts_, "open-bracket"), 5812)["lines"].strings(),
            std::vector<std::string>{"( THW.MEMORY > 64 "});
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "refused");
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{"The condition is not valid."});
  const Json open = gui_.dump();
  ASSERT_NE(kvxtest::shown_frame(open, kFrame), nullptr);
  EXPECT_EQ(control(open, kBook)["page"].asInt(), 3);
  // A line of the close bracket alone after it.
  pick(5807, 0);
  pick(5818, 0);
  pick(5819, 1);
  act("click 15200 5813");
  kvxtest::gui_wait([&] { return control(gui_.dump(), 5812)["lines"].size() == 2; }, 10);
  EXPECT_EQ(control(gui_.step(artifacts_, "mended"), 5812)["lines"].strings(),
            (std::vector<std::string>{"( THW.MEMORY > 64 ", ")"}));
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 1", "written 0"}));
  cf_summary cf = read_back();
  ASSERT_NE(cf.cond, nullptr);
  // The profile keeps the two lines; split from the text they read as one
  // bracketed term.
  EXPECT_EQ(cf.envelope.cond_lines_num, 2);
  EXPECT_EQ(swp_condition_lines(std::string(cf.cond, cf.envelope.cond_length)),
            std::vector<std::string>{"( THW.MEMORY > 64 )"});
  uc_clear_cf(ctx_, &cf);
}

TEST_F(GuiSwpEditor, ReadingRetriesTransportFailuresAndReportsOnlyTheThird) {
  ASSERT_NO_FATAL_FAILURE(write_full_profile());
  // One failure, then the server: the notebook opens and nothing is told.
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open", "failcc", "1"}));
  wait("window " + std::to_string(kFrame));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  gui_.step(artifacts_, "opened-after-one-failure");
  last("click 15200 0/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 0", "cc 2 on 1"}));

  // Three in a row: the third's message, no notebook.
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open", "failcc", "3"}));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 30));
  const Json told = gui_.step(artifacts_, "third-failure");
  EXPECT_EQ(kvxtest::shown_frame(told, kFrame), nullptr);
  EXPECT_NE(last_box().find("NBKSRV"), std::string::npos);  // the connection to the server was lost
  EXPECT_EQ(ended(), (std::vector<std::string>{"code " + std::to_string(RB_XPORT_FAIL), "saved 0", "cc 3 on 3"}));
}

TEST_F(GuiSwpEditor, AMissingProfileIsToldAndOpensNoNotebook) {
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 30));
  const Json told = gui_.step(artifacts_, "missing");
  EXPECT_EQ(kvxtest::shown_frame(told, kFrame), nullptr);
  EXPECT_EQ(last_box(), "KVXCL215E: The profile does not exist.");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 24854", "saved 0"}));
}

TEST_F(GuiSwpEditor, ANewProfileIsWrittenToANewTemporaryFileEachTime) {
  std::vector<std::string> files;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(start("edit", {"new"}));
    wait("window " + std::to_string(kFrame));
    add_object((dir() / "qlon.cfg").string());
    act("tab 15200 32776 0");
    fill(kComponent, "NEW.PKG");
    fill(kLevel, std::to_string(run + 1));
    gui_.step(artifacts_, "new-" + std::to_string(run));
    last("close 15200");
    const std::vector<std::string> lines = ended();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "code 0");
    EXPECT_EQ(lines[1], "saved 1");
    ASSERT_EQ(lines[2].rfind("file ", 0), 0u);
    EXPECT_EQ(lines[3], "written 0");
    files.push_back(lines[2].substr(5));
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(std::filesystem::path(files[i]).parent_path().filename(), "SWPRO");
    cf_summary cf{};
    ASSERT_EQ(uc_read_prof(ctx_, files[i].c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    EXPECT_STREQ(cf.envelope.description, "pkg");  // the profile's name
    EXPECT_EQ(cf.envelope.cftype, 11);
    uc_clear_cf(ctx_, &cf);
  }
}

TEST_F(GuiSwpEditor, TheDataAccessKeySelectsItsTableItemAndTheItemChosenIsSavedByName) {
  ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.DAK.REF.1", [](cf_summary& cf) {
    cf.envelope.dak = 1u << 2;
    std::strcpy(cf.envelope.dak_name, "DAK3");
  }));
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  act("turn 15200 32776 forward");
  const Json info = gui_.step(artifacts_, "key-of-the-record");
  EXPECT_EQ(control(info, kKeys)["selection"].ints(), std::vector<int64_t>{3});
  act("select 15200 15441 5");
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 1", "written 0"}));
  bool saved = false;
  for (const std::string& line : profile_lines())
    saved = saved || (line.rfind("DATA ACCESS KEY", 0) == 0 && line.substr(line.size() - 5) == " DAK5");
  EXPECT_TRUE(saved) << msg_test::read_file(profile_);
}


// A profile the snapshot tools' post pass writes after an install by hand
// on the sandbox machine (drive C:): opened in the full notebook and closed,
// it is saved back with only the lines the pages own changed.
TEST_F(GuiSwpEditor, AProfileOfThePostPassOpensAndSavesBackAlike) {
  const std::filesystem::path written = swp_snapshot::post_pass(
      dir(), sandbox(), [&](const std::string& command) { return run_tool(command); }, "/NAME:ACME.EDITOR.V1 /LEVEL:200 /VERSION:3");
  ASSERT_FALSE(written.empty());
  std::filesystem::copy_file(written, profile_, std::filesystem::copy_options::overwrite_existing);
  ASSERT_NE(msg_test::read_file(profile_).find("OBJECT:"), std::string::npos) << msg_test::read_file(profile_);

  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  act("tab 15200 32776 " + std::to_string(kObjectsTab));
  const Json objects = gui_.step(artifacts_, "post-pass-objects");
  EXPECT_GT(control(objects, kObjects)["rows"].size(), 0u);
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 1", "written 0"}));
  // The library's own spelling of the profile, read and written alone, is
  // what the notebook's save gives, but for the lines the pages own.
  cf_summary cf = read_back();
  const std::string alone = (dir() / "alone.prf").string();
  std::filesystem::copy_file(written, dir() / "post.prf");
  cf_summary original{};
  ASSERT_EQ(uc_read_prof(ctx_, (dir() / "post.prf").c_str(), &original, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(uc_write_prof(ctx_, alone.c_str(), &original, nullptr, 0, 0, 0, nullptr), 0);
  uc_clear_cf(ctx_, &original);
  uc_clear_cf(ctx_, &cf);
  std::ifstream in(alone);
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  const std::vector<std::string> after = profile_lines();
  ASSERT_EQ(after.size(), expected.size()) << msg_test::read_file(profile_);
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == expected[i]) continue;
    bool owned = false;
    for (const char* keyword : {"CREATION DATE", "DESCRIPTION", "CHANGE FILE TYPE"}) owned = owned || after[i].rfind(keyword, 0) == 0;
    // The compression page stores a program's name with the blank that
    // parts it from its parameters; the writer keeps it.
    owned = owned || (after[i].rfind("COMPRESSION TYPE", 0) == 0 && after[i] == expected[i] + " ");
    EXPECT_TRUE(owned) << expected[i] << " -> " << after[i];
  }
}

// The Objects page as the packager meets it: kvxswptest's edit scene of a
// new profile in the reduced notebook, objects typed and chosen in the file
// dialog, `qlon BLD`, `LS`, `INST` and `LSCM` as the oracles of what the
// save wrote.
class GuiSwpObjects : public GuiSwpEditor {
 protected:
  // The rows of the objects container: the cells of each.
  static std::vector<std::vector<std::string>> rows(const Json& dump) {
    std::vector<std::vector<std::string>> out;
    for (const Json& row : control(dump, kObjects)["rows"].items()) out.push_back(row["cells"].strings());
    return out;
  }
  static bool enabled(const Json& dump, int id) { return control(dump, id)["enabled"].asBool(); }
  // The file dialog opened from Add files... on the folder typed.
  void open_file_dialog(const std::filesystem::path& folder) {
    act("click 15200 " + std::to_string(kAddFiles));
    wait("window " + std::to_string(kFileDialog));
    act("text 1100 1152 " + folder.string());
    act("click 1100 1");
    ASSERT_TRUE(kvxtest::gui_wait([&] {
      const Json dump = gui_.dump();
      const Json* d = kvxtest::shown_frame(dump, kFileDialog);
      return d != nullptr && (*d)["controls"].withId(kFileList)["lines"].size() > 0;
    }, 10));
  }
  // The profile's text with the blanks of its columns squeezed to one.
  std::string squeezed(const std::string& file) const {
    std::string out;
    for (const char c : msg_test::read_file(file))
      if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
  }
  std::string written_file(const std::vector<std::string>& lines) {
    EXPECT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
      if (line.rfind("file ", 0) == 0) return line.substr(5);
    return {};
  }
};

TEST_F(GuiSwpObjects, ANewPackageOfTwoChosenFilesIsBuiltCataloguedAndInstalledOnTheServersAgent) {
  const std::filesystem::path src = dir() / "road-src";
  std::filesystem::create_directories(src / "chosen");
  const std::string typed = (src / "typed.txt").string();
  const std::string first = (src / "chosen" / "first.txt").string();
  const std::string second = (src / "chosen" / "second.bin").string();
  msg_test::write_file(typed, "typed, then removed\n");
  msg_test::write_file(first, "the first file\n");
  msg_test::write_file(second, std::string("\x00\x01 binary \xff", 12));
  ASSERT_NO_FATAL_FAILURE(start("edit", {"new", "reduced"}));
  wait("window " + std::to_string(kFrame));
  act("select 15200 15202 1");
  fill(kComponent, "SW.ROAD");
  fill(kOldLevel, "9");
  fill(kNewLevel, "10");
  gui_.step(artifacts_, "name");
  // Nothing in it yet: the reduced notebook has no programs either.
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{"The package is empty: add an object, or a program in the full "
                                                       "notebook, before the profile is saved."});
  EXPECT_EQ(control(gui_.dump(), kBook)["page"].asInt(), 1);

  add_object(typed);
  ASSERT_NO_FATAL_FAILURE(open_file_dialog(src / "chosen"));
  act("select 1100 1120 0");
  act("select 1100 1120 1");
  gui_.step(artifacts_, "file-dialog");
  act("click 1100 1");
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const Json dump = gui_.dump();
    return kvxtest::shown_frame(dump, kFileDialog) == nullptr;
  }, 10));
  const Json added = gui_.step(artifacts_, "three-added");
  const auto shown = rows(added);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0][1], typed);
  EXPECT_EQ(shown[1][1], first);
  EXPECT_EQ(shown[2][1], second);
  EXPECT_EQ(shown[1][0], "Copy a file");
  EXPECT_EQ(shown[2][4], "12");
  EXPECT_EQ(text(added, kSource), first);  // the first chosen name
  EXPECT_FALSE(enabled(added, kAttributes));  // three selected
  EXPECT_TRUE(enabled(added, kRemove));
  // A file listed already is skipped, whatever its section.
  ASSERT_NO_FATAL_FAILURE(open_file_dialog(src / "chosen"));
  act("select 1100 1120 0");
  act("click 1100 1");
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const Json dump = gui_.dump();
    return kvxtest::shown_frame(dump, kFileDialog) == nullptr;
  }, 10));
  const Json again = gui_.dump();
  EXPECT_EQ(rows(again).size(), 3u);
  EXPECT_EQ(again["boxes"].size(), 0u);
  // Only the typed one stays selected, and goes.
  act("click 15200 15236 1");
  act("click 15200 15236 2");
  EXPECT_TRUE(enabled(gui_.dump(), kAttributes));
  act("click 15200 " + std::to_string(kRemove));
  const Json removed = gui_.step(artifacts_, "typed-removed");
  ASSERT_EQ(rows(removed).size(), 2u);
  EXPECT_FALSE(enabled(removed, kAttributes));
  EXPECT_FALSE(enabled(removed, kRemove));
  last("close 15200");
  const std::string file = written_file(ended());
  ASSERT_FALSE(file.empty());
  // Exactly the new name and the two objects: the reduced notebook has no
  // package boxes, so the new record's NO stays; name kind 1 and no
  // owner or attribute lines for the plain local copies.
  const auto object = [](const std::string& path) {
    return "OBJECT: \n SOURCE NAME: " + path + "\n TARGET NAME: " + path +
           "\n TYPE: FILE\n ACTION: COPY\n INCLUDE SUBDIRS: NO\n";
  };
  EXPECT_EQ(squeezed(file),
            "GLOBAL NAME: SW.ROAD.UPD.9.10.1\nDESCRIPTION: pkg\nCHANGE FILE TYPE: GEN\nCOMPRESSION TYPE: LZW\n"
            "REBOOT REQUIRED: NO\nREMOVABLE: YES\nACTIVABLE: YES\nINTERACTIVE: NO\nAUTHORIZE: NONE\n"
            "SW HISTORY RESET: NO\nINSTALLATION DURATION: 00:00:00\nCOST: 0\nPACK FILES: NO\nSECURE PACKAGE: NO\n" +
                object(first) + object(second));
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, file.c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(cf.envelope.cftype, 11);
  EXPECT_EQ(cf.envelope.majorvers, 4u);
  uc_clear_cf(ctx_, &cf);

  const road::Ran bld = qlon({"BLD", file});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const road::Ran ls = qlon({"LS", "SW.ROAD.*"});
  EXPECT_NE(ls.out.find("SW.ROAD.UPD.9.10.1"), std::string::npos) << ls.out;
  // The update builds on level 9, installed first for good (an update is
  // refused over a removable one).
  ASSERT_NO_FATAL_FAILURE(build("SW.ROAD.REF.9.1", "road9"));
  start_server_and_agent();
  if (HasFatalFailure()) return;
  for (const std::vector<std::string>& install : {std::vector<std::string>{"SW.ROAD.REF.9.1", "-N"},
                                                  std::vector<std::string>{"SW.ROAD.UPD.9.10.1"}}) {
    const std::string& name = install[0];
    SCOPED_TRACE(name);
    std::vector<std::string> words = {"INST", name, "-W", "NBKSRV"};
    words.insert(words.end(), install.begin() + 1, install.end());
    const road::Ran inst = qlon(words);
    ASSERT_EQ(inst.rc, 0) << inst.out << log();
    EXPECT_TRUE(road::wait_until(
        [&] { return road::has(qlon({"LSCM", name, "-W", "NBKSRV", "-L"}).out, "Status: INSTALLED"); }, 120))
        << log();
  }
  for (const std::string& path : {first, second})
    EXPECT_EQ(msg_test::read_file(sandbox() / std::filesystem::path(path).relative_path()), msg_test::read_file(path))
        << path;
}

TEST_F(GuiSwpObjects, NamesThatAreNoFileAnEmptyPackageAndARemoteCopyOntoItselfAreRefused) {
  const std::filesystem::path src = dir() / "refused";
  std::filesystem::create_directories(src / "folder");
  msg_test::write_file(src / "one.txt", "one\n");
  ASSERT_NO_FATAL_FAILURE(start("edit", {"new"}));
  wait("window " + std::to_string(kFrame));
  const std::string notAFile =
      "The name is not a file that can be read. Give the name of an existing file; a directory or a pattern with * or "
      "? is not added.";
  // An empty package: the Objects page comes on top.
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "empty-package");
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{"The package is empty: add an object, or a program in the full "
                                                       "notebook, before the profile is saved."});
  EXPECT_EQ(control(gui_.dump(), kBook)["page"].asInt(), 2);
  for (const std::string& name : {(src / "folder").string(), (src / "*.txt").string(), (src / "missing").string()}) {
    SCOPED_TRACE(name);
    add_object(name);
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
    EXPECT_EQ(boxes_answered(), std::vector<std::string>{notAFile});
    EXPECT_EQ(rows(gui_.dump()).size(), 0u);
  }
  // The dialog's OK with nothing chosen answers its folder.
  ASSERT_NO_FATAL_FAILURE(open_file_dialog(src));
  act("click 1100 1");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "folder-answer");
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{notAFile});
  EXPECT_EQ(rows(gui_.dump()).size(), 0u);
  // The other action (the full notebook's last) before any copy or
  // delete: no type or action for the profile, so Close refuses it and
  // the notebook stays, the object there to remove.
  act("select 15200 15232 5");
  add_object((src / "one.txt").string());
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "no-action");
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{"The selected objects have no copy or delete action for the "
                                                       "profile to hold. Remove them and add them again with another "
                                                       "action."});
  const Json noAction = gui_.dump();
  ASSERT_EQ(rows(noAction).size(), 1u);
  EXPECT_TRUE(control(noAction, kObjects)["rows"][0]["selected"].asBool());
  EXPECT_EQ(control(noAction, kBook)["page"].asInt(), 2);
  act("click 15200 " + std::to_string(kRemove));
  EXPECT_EQ(rows(gui_.dump()).size(), 0u);
  // A remote copy (the full notebook's second action) whose source at
  // install is its target; a plain copy beside it.
  act("select 15200 15232 1");
  add_object((src / "one.txt").string());
  act("select 15200 15232 0");
  add_object((dir() / "qlon.cfg").string());
  act("click 15200 15236 0");  // none selected before Close
  act("click 15200 15236 1");
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
  gui_.step(artifacts_, "remote-onto-itself");
  EXPECT_EQ(boxes_answered(), std::vector<std::string>{"A remote file is copied onto itself: its source at install is its "
                                                       "target. Change the target or the source at install of the "
                                                       "selected objects."});
  const Json marked = gui_.dump();
  EXPECT_TRUE(control(marked, kObjects)["rows"][0]["selected"].asBool());
  EXPECT_FALSE(control(marked, kObjects)["rows"][1]["selected"].asBool());
  EXPECT_EQ(control(marked, kBook)["page"].asInt(), 2);
  EXPECT_EQ(rows(marked)[0][0], "Copy a remote file");
  last("click 15200 2/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 0"}));
}

// The disk-space window from the full notebook's Objects page: a check of
// the objects' directory measured and raised, OK, then the notebook's
// Close writes it, `qlon BLD` builds it, `LSCF` lists it, and the server's
// agent, its free space lowered below the check, refuses the install with
// the driver's message and places nothing.
TEST_F(GuiSwpEditor, ADiskCheckAddedInTheWindowIsBuiltAndStopsAnInstallThatHasNotTheSpace) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  constexpr int kSpace = 15500, kDirectory = 15505, kSize = 15508;
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.DISK.REF.1"));
  ASSERT_NO_FATAL_FAILURE(start("edit", {"open"}));
  wait("window " + std::to_string(kFrame));
  act("tab 15200 32776 " + std::to_string(kObjectsTab));
  act("click 15200 2/15384");  // the Commands page's label has the button's id too
  wait("window " + std::to_string(kSpace));
  const auto field = [&](int id, const std::string& value) {
    const std::string at = std::to_string(kSpace) + " " + std::to_string(id);
    act("key " + at + " ctrl+a");
    act("key " + at + " Delete");
    act("text " + at + " " + value);
  };
  field(kDirectory, "/opt");
  act("click 15500 15510");
  const Json measured = gui_.step(artifacts_, "disk-measured");
  EXPECT_EQ((*kvxtest::shown_frame(measured, kSpace))["controls"].withId(kSize)["text"].asString(), "1");
  field(kSize, "2048");
  act("click 15500 15509");
  const Json added = gui_.step(artifacts_, "disk-check-added");
  EXPECT_EQ((*kvxtest::shown_frame(added, kSpace))["controls"].withId(15503)["lines"].strings(),
            std::vector<std::string>{"2048   KB     /opt"});
  act("click 15500 15512");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kSpace) == nullptr; }, 10));
  last("close 15200");
  EXPECT_EQ(ended(), (std::vector<std::string>{"code 0", "saved 1", "written 0"}));
  const auto has_check = [](const std::string& text) {
    return text.find("DISK SPACE CHECK:              /opt 2048\n") != std::string::npos;
  };
  EXPECT_TRUE(has_check(msg_test::read_file(profile_))) << msg_test::read_file(profile_);

  const road::Ran bld = qlon({"BLD", profile_});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const road::Ran lscf = qlon({"LSCF", "SW.DISK.REF.1"});
  EXPECT_TRUE(has_check(lscf.out)) << lscf.out;
  // 1 MiB free where the check asks 2 MiB.
  ::setenv("KVX_DISK_FREE_BYTES", "1048576", 1);
  start_server_and_agent();
  ::unsetenv("KVX_DISK_FREE_BYTES");
  if (HasFatalFailure()) return;
  const road::Ran inst = qlon({"INST", "SW.DISK.REF.1", "-W", "NBKSRV"});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  EXPECT_TRUE(road::wait_until([&] { return road::has(log(), "KVXCM045E"); }, 120)) << log();
  EXPECT_TRUE(road::has(log(), "needs 2097152 bytes of disk space; 1048576 bytes are free")) << log();
  EXPECT_FALSE(std::filesystem::exists(sandbox() / "opt" / "pkg.txt"));
  EXPECT_FALSE(road::has(qlon({"LSCM", "SW.DISK.REF.1", "-W", "NBKSRV", "-L"}).out, "Status: INSTALLED"));
}

// The disk-space window's Help (and F1 in it) shows its panel through the
// help window of the notebook's owner.
TEST_F(GuiSwpNotebook, TheDiskSpaceWindowsHelpShowsItsPanelThroughTheNotebooksOwner) {
  ASSERT_NO_FATAL_FAILURE(write_profile("SW.HELP.REF.1"));
  ASSERT_NO_FATAL_FAILURE(open({"full", "owner"}));
  act("tab 15200 32776 " + std::to_string(kObjectsTab));
  act("click 15200 2/15384");
  wait("window 15500");
  for (const char* ask : {"click 15500 15514", "key 15500 15505 F1"}) {
    SCOPED_TRACE(ask);
    act(ask);
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 15500; }, 10))
        << gui_.dump()["help"].asInt();
    gui_.step(artifacts_, "disk-space-help");
    act("close 30000");
  }
  act("click 15500 15513");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15500) == nullptr; }, 10));
  last("click 15200 2/15205");
  EXPECT_EQ(ended(), (std::vector<std::string>{"read 0", "notebook 15200", "result 15205"}));
}

}  // namespace gui_swp_notebook_tests
}  // namespace
