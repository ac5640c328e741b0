// The snapshot road's windows through kvxswptest: the snapshot profile
// selection window (its lists and buttons, Open, Save and Save as through
// the file dialogs, boxes 5085 and 5086, Cancel) and the snapshot window
// (its fields and filters, a pasted blank refused before any tool starts,
// and the ends of the second snapshot and the clean-up with test programs
// in the tools' place). The program runs as a copy in a directory of its
// own, with the tools' stand-ins beside it (a program's own directory is
// searched first), in a product directory that drive C maps. A PNG and a
// dump per step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "swprep/tests/swp_gui.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace gui_swp_snapshot_tests {

namespace fs = std::filesystem;
using kvxtest::Json;
using Names = std::vector<std::string>;

constexpr int kProfileWindow = 20200, kSnapshotWindow = 20400, kFileDialog = 1100;
constexpr int kProfileField = 20205, kNameField = 20222, kFiles = 20224, kMonitor = 20234, kExclusions = 20256;
constexpr int kAdd = 20242, kRemove = 20244, kExclude = 20246, kProfileInfo = 20270;
constexpr int kProfileName = 20428, kChangeName = 20446, kLevel = 20450, kVersion = 20454, kSnapshotInfo = 20480;
constexpr int kFileEntry = 1152, kFileList = 1120;

using msg_test::read_file;
using msg_test::write_file;

class GuiSwpSnapshot : public swp_test::SwpGui {
 protected:
  void SetUp() override {
    SwpGui::SetUp();
    const fs::path bin = std::getenv("KVX_BIN");
    program_ = fs::path(install_.dir()) / "prog";
    product_ = fs::path(install_.dir()) / "c";
    fs::create_directories(program_);
    fs::create_directories(product_);
    fs::copy_file(bin / "kvxswptest", program_ / "kvxswptest");
    for (const auto& e : fs::directory_iterator(bin))
      if (e.path().extension() == ".res" || e.path().extension() == ".hlp") fs::copy_file(e.path(), program_ / e.path().filename());
    // The copy's libraries are the build's.
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    oldLibraries_ = libraries != nullptr ? libraries : "";
    setenv("LD_LIBRARY_PATH", (bin.string() + (libraries ? ":" + oldLibraries_ : "")).c_str(), 1);
    oldDir_ = fs::current_path();
    fs::current_path(product_);
    // The snapshot scene's task needs a base configuration.
    write_file(fs::path(install_.dir()) / "qlon.cfg", msg_test::config(""));
    fs::create_directories(fs::path(install_.dir()) / ".platform");
    write_file(fs::path(install_.dir()) / ".platform" / "platform.ini",
               "[drives]\nC = " + product_.string() + "\nQ = " + install_.dir() + "\n");
  }
  void TearDown() override {
    SwpGui::TearDown();
    fs::current_path(oldDir_);
    setenv("LD_LIBRARY_PATH", oldLibraries_.c_str(), 1);
  }
  void run(const std::vector<std::string>& args, int frame) {
    std::filesystem::remove(output());
    std::string error;
    ASSERT_TRUE(gui_.start((program_ / "kvxswptest").string(), args, error, output())) << error << read_file(output());
    wait("window " + std::to_string(frame));
    if (HasFatalFailure()) FAIL() << "the program said:\n" << read_file(output());
  }
  // A stand-in of a tool beside the program: a shell script body.
  void tool(const std::string& name, const std::string& body) {
    write_file(program_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(program_ / name, fs::perms::owner_all);
  }
  const Json& control(const Json& dump, int frame, int id, const std::string& kind = {}) {
    const Json* f = kvxtest::shown_frame(dump, frame);
    static const Json none;
    if (f == nullptr) return none;
    for (const Json& c : (*f)["controls"].items())
      if (c["id"].asInt() == id && (kind.empty() || c["kind"].asString() == kind)) return c;
    return none;
  }
  void fill(int frame, int id, const std::string& value) {
    const std::string at = std::to_string(frame) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + at + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at + " Delete"));
    if (!value.empty()) { ASSERT_TRUE(gui_.act("text " + at + " " + value)); }
  }
  // The box shown now: its text, answered with OK (with no sync after it
  // when the answer `ends` the program).
  std::string box(const std::string& step, bool ends = false) {
    EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 30)) << step;
    const Json told = gui_.step(artifacts_, step);
    if (told["boxes"].size() == 0) return {};
    const std::string press = "press " + std::to_string(told["boxes"][0]["id"].asInt()) + " ok";
    if (ends) EXPECT_EQ(gui_.request(press), "ok");
    else EXPECT_TRUE(gui_.act(press));
    return told["boxes"][0]["text"].asString();
  }
  // The file dialog opened by `open` (a click or a menu item), the name
  // typed into its entry, OK.
  void choose(const std::string& open, const std::string& name, const std::string& step) {
    ASSERT_TRUE(gui_.act(open));
    wait("window " + std::to_string(kFileDialog));
    gui_.step(artifacts_, step);
    fill(kFileDialog, kFileEntry, name);
    ASSERT_TRUE(gui_.act("click " + std::to_string(kFileDialog) + " 1"));
  }
  std::string shownHint(int frame, int area) { return control(gui_.dump(), frame, area)["text"].asString(); }
  // Every line of the program's output that begins with `word`.
  Names lines(const std::string& word) {
    std::ifstream in(output());
    Names out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(word + " ", 0) == 0) out.push_back(line.substr(word.size() + 1));
    return out;
  }
  Names ran() { return lines("result"); }

  fs::path program_;
  fs::path product_;
  fs::path oldDir_;
  std::string oldLibraries_;
};

TEST_F(GuiSwpSnapshot, TheProfileWindowEditsTheExclusionsOpensAndSavesProfilesAndCancelGoesBackToTheDefault) {
  write_file(product_ / "SHTBXIN.DFL", "[filestoexclude]\n*.tmp\n[filestomonitor]\nC:\\A.INI\nC:\\B.INI\nC:\\C.INI\n");
  write_file(product_ / "defshtbx.sbp", "[filestoexclude]\n*.tmp\n*.bak\n[filestomonitor]\nC:\\A.INI\n");
  write_file(product_ / "other.sbp", "[filestoexclude]\n*.old\n[filestomonitor]\n");
  write_file(product_ / "bad.sbp", "[filestoexclude]\n*.old\n");
  fs::create_directories(product_ / "logs");
  for (const char* f : {"one.log", "two.log"}) write_file(product_ / "logs" / f, "log\n");
  ASSERT_NO_FATAL_FAILURE(run({"snapprofile", "info"}, kProfileWindow));
  const Json shown = gui_.step(artifacts_, "shown");
  EXPECT_EQ(control(shown, kProfileWindow, kProfileField, "entry")["text"].asString(), "defshtbx.sbp");
  EXPECT_EQ(control(shown, kProfileWindow, kMonitor)["lines"].strings(), (Names{"C:\\A.INI", "C:\\B.INI", "C:\\C.INI"}));
  EXPECT_EQ(control(shown, kProfileWindow, kExclusions)["lines"].strings(), Names{"*.bak"});
  for (int off : {kAdd, kRemove, kExclude}) EXPECT_FALSE(control(shown, kProfileWindow, off)["enabled"].asBool()) << off;
  EXPECT_TRUE(control(shown, kProfileWindow, kProfileInfo)["visible"].asBool());
  // The hint of the control under the mouse, nothing over the information
  // area itself (where the tour starts: the mouse may stand over a control
  // as the window opens).
  for (const auto& [over, hint] : {std::pair{kProfileInfo, ""},
                                   std::pair{kNameField, "A file name or pattern to exclude; Add puts it into the list "
                                                         "of files excluded."},
                                   std::pair{kProfileInfo, ""},
                                   std::pair{kExclusions, "The files this profile excludes beyond the default "
                                                          "exclusions."}}) {
    ASSERT_TRUE(gui_.act("hover 20200 " + std::to_string(over)));
    EXPECT_TRUE(kvxtest::gui_wait([&, hint = std::string(hint)] { return shownHint(kProfileWindow, kProfileInfo) == hint; }, 5))
        << over << ": " << shownHint(kProfileWindow, kProfileInfo);
  }
  ASSERT_TRUE(gui_.act("click 20200 20264"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == kProfileWindow; }, 10)) << "its panel";
  ASSERT_TRUE(gui_.act("close 30000"));

  // A typed name, twice: listed once; the add button follows the field.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(gui_.act("text 20200 20222 *.log"));
    EXPECT_TRUE(control(gui_.dump(), kProfileWindow, kAdd)["enabled"].asBool());
    ASSERT_TRUE(gui_.act("click 20200 20242"));
  }
  const Json added = gui_.step(artifacts_, "added");
  EXPECT_EQ(control(added, kProfileWindow, kExclusions)["lines"].strings(), (Names{"*.bak", "*.log"}));
  EXPECT_EQ(control(added, kProfileWindow, kNameField)["text"].asString(), "");
  EXPECT_FALSE(control(added, kProfileWindow, kAdd)["enabled"].asBool());

  // Two monitor entries excluded at once.
  ASSERT_TRUE(gui_.act("select 20200 20234 0"));
  ASSERT_TRUE(gui_.act("select 20200 20234 2"));
  EXPECT_TRUE(control(gui_.dump(), kProfileWindow, kExclude)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click 20200 20246"));
  const Json excluded = gui_.step(artifacts_, "excluded");
  EXPECT_EQ(control(excluded, kProfileWindow, kExclusions)["lines"].strings(),
            (Names{"*.bak", "*.log", "C:\\A.INI", "C:\\C.INI"}));
  EXPECT_TRUE(control(excluded, kProfileWindow, kMonitor)["selection"].ints().empty());
  EXPECT_FALSE(control(excluded, kProfileWindow, kExclude)["enabled"].asBool());

  // One removed.
  ASSERT_TRUE(gui_.act("select 20200 20256 0"));
  ASSERT_TRUE(gui_.act("click 20200 20244"));
  const Json removed = gui_.step(artifacts_, "removed");
  EXPECT_EQ(control(removed, kProfileWindow, kExclusions)["lines"].strings(), (Names{"*.log", "C:\\A.INI", "C:\\C.INI"}));
  EXPECT_FALSE(control(removed, kProfileWindow, kRemove)["enabled"].asBool());

  // Files chosen in the files' dialog, by their drive names.
  ASSERT_TRUE(gui_.act("click 20200 20224"));
  wait("window " + std::to_string(kFileDialog));
  fill(kFileDialog, kFileEntry, "logs");
  ASSERT_TRUE(gui_.act("click 1100 1"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return control(gui_.dump(), kFileDialog, kFileList)["lines"].size() == 2; }, 10));
  ASSERT_TRUE(gui_.act("select 1100 1120 0"));
  ASSERT_TRUE(gui_.act("select 1100 1120 1"));
  const Json files = gui_.step(artifacts_, "files-dialog");
  EXPECT_EQ(control(files, kFileDialog, 1)["text"].asString(), "Exclude");
  ASSERT_TRUE(gui_.act("click 1100 1"));
  wait("window " + std::to_string(kProfileWindow));
  EXPECT_EQ(control(gui_.dump(), kProfileWindow, kExclusions)["lines"].strings(),
            (Names{"*.log", "C:\\A.INI", "C:\\C.INI", "C:\\logs\\one.log", "C:\\logs\\two.log"}));

  // Open: a file without both headers is refused, a profile is taken.
  ASSERT_NO_FATAL_FAILURE(choose("menu 20200 20310", "bad.sbp", "open-dialog"));
  EXPECT_EQ(box("not-a-profile"), (product_ / "bad.sbp").string() +
                                      " is not a snapshot profile: it needs a section of files to exclude and one of "
                                      "files to monitor.");
  EXPECT_EQ(control(gui_.dump(), kProfileWindow, kProfileField, "entry")["text"].asString(), "defshtbx.sbp");
  ASSERT_NO_FATAL_FAILURE(choose("menu 20200 20310", "other.sbp", "open-again"));
  wait("window " + std::to_string(kProfileWindow));
  const Json opened = gui_.step(artifacts_, "opened");
  EXPECT_EQ(control(opened, kProfileWindow, kProfileField, "entry")["text"].asString(), (product_ / "other.sbp").string());
  EXPECT_EQ(control(opened, kProfileWindow, kExclusions)["lines"].strings(), Names{"*.old"});

  // Save as: a file that cannot be written, then a new one; then Save
  // writes the opened profile.
  ASSERT_NO_FATAL_FAILURE(choose("menu 20200 20314", "nodir/x.sbp", "save-as-dialog"));
  EXPECT_EQ(box("not-written"), "The snapshot profile " + (product_ / "nodir" / "x.sbp").string() + " could not be written.");
  ASSERT_NO_FATAL_FAILURE(choose("menu 20200 20314", "saved.sbp", "save-as-again"));
  wait("window " + std::to_string(kProfileWindow));
  ASSERT_TRUE(gui_.act("text 20200 20222 *.new"));
  ASSERT_TRUE(gui_.act("click 20200 20242"));
  ASSERT_TRUE(gui_.act("menu 20200 20312"));
  const Json saved = gui_.step(artifacts_, "saved");
  EXPECT_EQ(control(saved, kProfileWindow, kProfileField, "entry")["text"].asString(), (product_ / "saved.sbp").string());
  EXPECT_EQ(read_file(product_ / "saved.sbp"),
            "#C\n[filestoexcludeinWindowsNT]\n*.tmp\n*.old\n[filestomonitorinWindowsNT]\nC:\\A.INI\nC:\\B.INI\nC:\\C.INI\n");
  EXPECT_EQ(read_file(product_ / "other.sbp"), "#C\n[filestoexcludeinWindowsNT]\n*.tmp\n*.old\n*.new\n"
                                               "[filestomonitorinWindowsNT]\nC:\\A.INI\nC:\\B.INI\nC:\\C.INI\n");

  press(kProfileWindow, 2);
  EXPECT_EQ(ended(), "result 2\n");
  EXPECT_EQ(lines("profile"), Names{"defshtbx.sbp"});
  EXPECT_EQ(lines("exclude"), (Names{"*.tmp", "*.bak"}));
  EXPECT_EQ(lines("monitor"), Names{"C:\\A.INI"});
}

TEST_F(GuiSwpSnapshot, TheSnapshotWindowFiltersItsFieldsAndRefusesAPastedBlankBeforeAnyToolStarts) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  write_file(product_ / "shtbx.tmp", "#C\n[filestoexclude]\n[filestomonitor]\n");
  tool("snappost", "touch snappost.ran");
  // The installation's clock: 3 December 1996, 14:15 local time.
  std::tm moment{};
  moment.tm_year = 96;
  moment.tm_mon = 11;
  moment.tm_mday = 3;
  moment.tm_hour = 14;
  moment.tm_min = 15;
  moment.tm_isdst = -1;
  ASSERT_EQ(kvx_test::set_clock(install_.dir(), std::mktime(&moment)), 0);
  ASSERT_NO_FATAL_FAILURE(run({"snapshot", "info"}, kSnapshotWindow));
  const Json shown = gui_.step(artifacts_, "shown");
  EXPECT_EQ(control(shown, kSnapshotWindow, kChangeName)["text"].asString(), "ORVAK.SWPREP.120396.1415");
  EXPECT_EQ(control(shown, kSnapshotWindow, kLevel)["text"].asString(), "100");
  EXPECT_EQ(control(shown, kSnapshotWindow, kVersion)["text"].asString(), "1");
  EXPECT_TRUE(control(shown, kSnapshotWindow, 20460)["checked"].asBool());
  for (int hidden : {20432, 20434}) EXPECT_FALSE(control(shown, kSnapshotWindow, hidden)["visible"].asBool()) << hidden;
  EXPECT_FALSE(control(shown, kSnapshotWindow, 1)["enabled"].asBool());
  EXPECT_TRUE(control(shown, kSnapshotWindow, kSnapshotInfo)["visible"].asBool());
  ASSERT_TRUE(gui_.act("hover 20400 20480"));
  ASSERT_TRUE(gui_.act("hover 20400 20450"));
  const std::string levelHint = "The level of the change file: digits only.";
  EXPECT_TRUE(kvxtest::gui_wait([&] { return shownHint(kSnapshotWindow, kSnapshotInfo) == levelHint; }, 5))
      << shownHint(kSnapshotWindow, kSnapshotInfo);
  ASSERT_TRUE(gui_.act("click 20400 20474"));
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == kSnapshotWindow; }, 10)) << "its panel";
  ASSERT_TRUE(gui_.act("close 30000"));

  // OK follows the profile name.
  ASSERT_TRUE(gui_.act("text 20400 20428 Acme"));
  EXPECT_TRUE(control(gui_.dump(), kSnapshotWindow, 1)["enabled"].asBool());
  fill(kSnapshotWindow, kProfileName, "");
  EXPECT_FALSE(control(gui_.dump(), kSnapshotWindow, 1)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("text 20400 20428 Acme editor"));

  // Digits only for the level; no blanks in the name and version.
  struct Case {
    int field;
    const char* typed;
    const char* kept;
  };
  for (const Case& c : {Case{kLevel, "1a2 3.", "123"}, Case{kChangeName, "ACME PKG.1", "ACMEPKG.1"},
                        Case{kVersion, "2 b", "2b"}}) {
    fill(kSnapshotWindow, c.field, c.typed);
    EXPECT_EQ(control(gui_.dump(), kSnapshotWindow, c.field)["text"].asString(), c.kept) << c.typed;
  }
  gui_.step(artifacts_, "filtered");

  // The scene's clipboard holds a name with a blank: pasted, it is refused.
  fill(kSnapshotWindow, kChangeName, "");
  ASSERT_TRUE(gui_.act("key 20400 20446 ctrl+v"));
  ASSERT_TRUE(gui_.act("click 20400 1"));
  EXPECT_EQ(box("blank-refused"), "The name, level and version cannot hold blanks: the snapshot tools would split them.");
  const Json refused = gui_.step(artifacts_, "refused");
  EXPECT_TRUE(control(refused, kSnapshotWindow, 1)["enabled"].asBool()) << "the window usable again";
  EXPECT_TRUE(control(refused, kSnapshotWindow, kChangeName)["focus"].asBool());
  EXPECT_FALSE(fs::exists(product_ / "snappost.ran")) << "no tool started";
  press(kSnapshotWindow, 2);
  EXPECT_EQ(ended(), "result 2\n");
  EXPECT_EQ(lines("work"), Names{"1"});
  EXPECT_TRUE(lines("listed").empty());
}

TEST_F(GuiSwpSnapshot, TheEndsOfTheSecondSnapshotAndTheCleanUpDecideTheProfileTheWorkingFileAndTheResult) {
  struct Case {
    const char* name;
    const char* snappost;  // null: no such program
    const char* snapupd;
    const char* box;
    int result;
    bool listed;
    const char* work;
  };
  const std::string args = "printf '%s\\n' \"$@\" > \"$(basename \"$0\").args\"";
  const Case cases[] = {
      {"packaged", "exit 0", "exit 0", "The snapshot package is complete.", 1, true, "0"},
      {"snappost-failed", "exit 3", "exit 0", "The snapshot tool SNAPPOST.EXE ended with error 3.", 2, false, "1"},
      {"snappost-missing", nullptr, "exit 0", "The snapshot tool SNAPPOST.EXE could not run to its end (error 2).", 2,
       false, "1"},
      {"clean-up-failed", "exit 0", "exit 1", "The snapshot tool SNAPUPD.EXE ended with error 1.", 2, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(product_ / "shtbx.tmp", "#C\n[filestoexclude]\n[filestomonitor]\n");
    fs::remove_all(fs::path(install_.dir()) / "SWPRO");
    fs::remove(program_ / "snappost");
    if (c.snappost != nullptr) tool("snappost", args + "\n" + c.snappost);
    tool("snapupd", args + "\n" + c.snapupd);
    ASSERT_NO_FATAL_FAILURE(run({"snapshot"}, kSnapshotWindow));
    ASSERT_TRUE(gui_.act(std::string("text 20400 20428 ") + c.name));
    ASSERT_TRUE(gui_.act("click 20400 20460"));  // not catalogued: no server here
    // Emptied, the change file's fields send their defaults.
    for (int field : {kChangeName, kLevel, kVersion}) fill(kSnapshotWindow, field, "");
    ASSERT_TRUE(gui_.act("click 20400 1"));
    EXPECT_EQ(box(c.name, true), c.box);
    EXPECT_EQ(ended(), "result " + std::to_string(c.result) + "\n");
    EXPECT_EQ(lines("work"), Names{c.work});
    // The index keeps the earlier cases' profiles: this case's by its name.
    Names listed;
    for (const std::string& line : lines("listed"))
      if (line.rfind(std::string(c.name) + "|", 0) == 0) listed.push_back(line);
    ASSERT_EQ(listed.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(listed[0], std::string(c.name) + "|" + install_.dir() + "/SWPRO/QLONUPD.0|Full package|A new profile");
      EXPECT_EQ(read_file(product_ / "snapupd.args"), "/MOD:SBSFREM.MOD\n");
    }
    if (c.snappost != nullptr) {
      const std::string given = read_file(product_ / "snappost.args");
      EXPECT_EQ(given.rfind("/INI:shtbx.tmp\n/LEVEL:100\n/VERSION:1\n/NAME:ORVAK.SWPREP\n/PROFILE:Q:\\SWPRO\\QLONUPD.0\n"
                            "/DRIVE:C\n/SHARE:NO\n/HWND:", 0), 0u) << given;
    }
    fs::remove(product_ / "snapupd.args");
    fs::remove(product_ / "snappost.args");
  }

  // A profile name the list holds, in another case, is refused before any
  // tool starts: the index would keep only the new one's file.
  write_file(product_ / "shtbx.tmp", "#C\n[filestoexclude]\n[filestomonitor]\n");
  ASSERT_NO_FATAL_FAILURE(run({"snapshot"}, kSnapshotWindow));
  ASSERT_TRUE(gui_.act("text 20400 20428 PACKAGED"));
  ASSERT_TRUE(gui_.act("click 20400 1"));
  EXPECT_EQ(box("name-taken"), "Type a name that no other profile of the list has.");
  EXPECT_TRUE(control(gui_.dump(), kSnapshotWindow, kProfileName)["focus"].asBool());
  press(kSnapshotWindow, 2);
  EXPECT_EQ(ended(), "result 2\n");
  EXPECT_FALSE(fs::exists(product_ / "snappost.args")) << "no tool started";
  EXPECT_EQ(lines("work"), Names{"1"});
}

}  // namespace gui_swp_snapshot_tests
}  // namespace
