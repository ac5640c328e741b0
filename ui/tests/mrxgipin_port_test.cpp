// The change-management options of a change file as a user meets them:
// kvxuitest's profile scene (a profile read into a record without a
// server) opening PrepInstallWnd, driven through the UI test port with a
// PNG and a dump of each step: the option boxes and radio buttons from the
// profile's flags and back, the sub-dialogs working on copies that only
// OK hands over, display mode, and the working copy that cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;
using kvxtest::gui_wait;

// The numbers of the two closing buttons come back in the scene's result line: a dialog left by
// kOk is journalled as result=4001, one left by kCancel as result=2.
constexpr int kFrame = 207, kOk = 4001, kCancel = 2, kSoftware = 4091, kHardware = 4092, kRequest = 4469,
              kInstall = 4303, kAccept = 4304, kRemove = 4305, kUninstall = 4306, kActivate = 4307,
              kExportList = 5487, kHistory = 5546, kActivable = 5547, kRemovable = 4048, kInteractive = 5548,
              kReboot = 5144, kAuthorize = 5550, kAll = 5549, kNobody = 5488;
// The hardware dialog has a frame of its own for display mode, 212 in place of 210, while the
// scripts dialog keeps 1034 in both modes. A test has to wait for the frame that fits its mode.
constexpr int kHardwareFrame = 210, kHardwareView = 212, kScriptsFrame = 1034;
constexpr char kNoMemory[] = "There is insufficient memory to read the Change File from disk.";

class OptionsPort : public ProfilePort {
 protected:
  OptionsPort() : ProfilePort(kFrame, "change-management options dialog") {}
  Json open_on(const std::string& file, const std::string& mode = "1") {
    return open({"dialog=options", "profile=" + file, "mode=" + mode});
  }
  // Ends the dialog with `button` and gives back the summary line and the result line. The click
  // comes first because the scene journals the pair once the dialog has ended.
  std::pair<std::string, std::string> ended_by(int button) {
    click(button);
    return ended_pair("profile options ", "profile result=", " checks=");
  }
  bool checked(const Json& dump, int id) { return control(dump, id)["checked"].asBool(); }
  // A sub-dialog `frame` once it stands, with a step of its own.
  Json sub(int frame, const std::string& name) {
    // The wait assigns the dump inside its condition, so the controls handed back come from the
    // very dump in which the frame was first seen visible. A frame that does not come is reported
    // with ADD_FAILURE, since gtest's fatal assertions cannot be used in a function that returns a
    // value.
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["windows"].withId(frame)["visible"].asBool(); }, 10))
      ADD_FAILURE() << name << " never came";
    step(name);
    return dump["windows"].withId(frame);
  }
  // Puts the frame number behind the first word: "text 4251 MEMORY" for frame 210 is sent as "text
  // 210 4251 MEMORY". `what` must hold a blank, as substr throws when find returns npos.
  void act_on(int frame, const std::string& what) {
    ASSERT_TRUE(gui_.act(what.substr(0, what.find(' ')) + " " + std::to_string(frame) + what.substr(what.find(' '))));
  }
  // Waits until the sub-dialog has left the dump, so that the next click meets the options dialog
  // again. A frame that stays is a failure with its number, but the test goes on.
  void sub_gone(int frame) {
    EXPECT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 10)) << frame;
  }
  // The hardware dialog opened, MEMORY >= 64 added in it and its OK.
  void add_memory() {
    // Name, comparison and value go in before 4104 adds the row; 4001 then hands the list back to
    // the options dialog. The tests expect this row as MEMORY|5|64 in the summary and as MEMORY >=
    // 64 in the profile.
    click(kHardware);
    sub(kHardwareFrame, "hardware");
    act_on(kHardwareFrame, "text 4251 MEMORY");
    act_on(kHardwareFrame, "click 4110");
    act_on(kHardwareFrame, "text 4252 64");
    act_on(kHardwareFrame, "click 4104");
    act_on(kHardwareFrame, "click 4001");
    sub_gone(kHardwareFrame);
  }
  // The install scripts opened, the pre-script typed and their OK.
  void type_preinstall(const std::string& text) {
    // The callers open a profile without a PRE-INSTALL line, so the field is empty before the text
    // goes in.
    click(kInstall);
    sub(kScriptsFrame, "install scripts");
    act_on(kScriptsFrame, "text 4309 " + text);
    act_on(kScriptsFrame, "click 4001");
    sub_gone(kScriptsFrame);
  }
};

// Two passes over one file: the first compares the boxes with the profile's lines and ends with
// OK, the second reads the file as that OK wrote it and must journal the same summary.
TEST_F(OptionsPort, TheBoxesShowTheProfilesFlagsAndOkUntouchedKeepsThemAndTheReboot) {
  struct Case {
    const char* lines;
    bool history, activable, removable, interactive, reboot, all;
  };
  // The empty profile gives the defaults: activable and removable are on, the rest off. The second
  // row turns on interactive, reboot and all; the third turns the two defaults off and history on,
  // so every member is seen both true and false.
  const Case cases[] = {
      {"", false, true, true, false, false, false},
      {"AUTHORIZE: ALL\nREBOOT REQUIRED: YES\nINTERACTIVE: YES\n", false, true, true, true, true, true},
      {"ACTIVABLE: NO\nREMOVABLE: NO\nSW HISTORY RESET: YES\n", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string file = profile(c.lines);
    const Json dump = open_on(file);
    step("opened");
    EXPECT_EQ(checked(dump, kHistory), c.history);
    EXPECT_EQ(checked(dump, kActivable), c.activable);
    EXPECT_EQ(checked(dump, kRemovable), c.removable);
    EXPECT_EQ(checked(dump, kInteractive), c.interactive);
    EXPECT_EQ(checked(dump, kReboot), c.reboot);
    EXPECT_EQ(checked(dump, kAll), c.all);
    // The two radio buttons are a pair: Nobody must show exactly when All does not, also for a
    // profile without an AUTHORIZE line.
    EXPECT_EQ(checked(dump, kNobody), !c.all);
    EXPECT_TRUE(control(dump, kSoftware)["focus"].asBool()) << "the focus starts on Software...";
    // The summary of the untouched OK is kept to be compared with the one of the second opening.
    const std::string before = ended_by(kOk).first;
    // The flags the profile gave, written back and read again, stand as they were.
    const Json again = open_on(file);
    // Removable stands for the boxes here; the flags and the reboot value as a whole are compared
    // through the summary below. Cancel ends this pass so that it writes nothing.
    EXPECT_EQ(checked(again, kRemovable), c.removable);
    EXPECT_EQ(ended_by(kCancel).first, before);
  }
}

TEST_F(OptionsPort, EachBoxAndRadioButtonSetsOnlyItsOwnBitAndOkWritesItsKeyword) {
  struct Case {
    int control;
    const char* keyword;
    const char* lines;
    const char* expected;
  };
  // Each row names the control to click, the keyword it stands for, the profile's lines before and
  // the value expected after. A click flips a box, so the lines choose the starting side:
  // ACTIVABLE is tried from its default to NO and from NO back to YES.
  const Case cases[] = {
      {kRemovable, "REMOVABLE", "", "NO"},
      {kActivable, "ACTIVABLE", "", "NO"},
      {kActivable, "ACTIVABLE", "ACTIVABLE: NO\n", "YES"},
      {kHistory, "SW HISTORY RESET", "", "YES"},
      {kInteractive, "INTERACTIVE", "INTERACTIVE: YES\n", "NO"},
      {kReboot, "REBOOT REQUIRED", "REBOOT REQUIRED: YES\n", "NO"},
      {kNobody, "AUTHORIZE", "AUTHORIZE: ALL\n", "NONE"},
      {kAll, "AUTHORIZE", "", "ALL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " from [" + c.lines + "]");
    open_on(profile(c.lines));
    click(c.control);
    step("changed");
    const auto [summary, result] = ended_by(kOk);
    // rfind with position 0 asks whether the line starts with this text; what may follow written=0
    // is left open and shown on failure.
    EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
    EXPECT_EQ(value_of(c.keyword), c.expected) << profile_text();
    // Nobody chosen shows Nobody at the next opening.
    if (c.control == kNobody) {
      // Opens the file that OK has just written, not a new profile, so this checks that NONE is
      // read back as Nobody.
      EXPECT_TRUE(checked(open_on(path().string()), kNobody));
    }
  }
}

// The same edits are made twice on one file, first dropped by the options' Cancel and then kept by
// its OK. Both sub-dialogs end with their own OK in either pass, so the options dialog's button
// alone makes the difference.
TEST_F(OptionsPort, TheSubDialogsChangeOnlyCopiesThatOkHandsOverAndCancelDrops) {
  const std::string file = profile("HARDWARE PREREQUISITE: DISK > 10\n");
  open_on(file);
  add_memory();
  type_preinstall("pre.sh");
  step("edited");
  // After Cancel the record holds the one prerequisite of the profile, DISK > 10 as DISK|1|10, and
  // an empty pre-script, although both sub-dialogs had been accepted.
  EXPECT_EQ(ended_by(kCancel).first, "profile options flags=0 reboot=0 hwp=DISK|1|10; numhwprereqs=1 hwp_count=1 preinstall=[]");
  open_on(file);
  add_memory();
  type_preinstall("pre.sh");
  const auto [summary, result] = ended_by(kOk);
  // The added row stands behind the old one, and both counters go from 1 to 2. Two rows and not
  // three also show that the cancelled pass left nothing in the file.
  EXPECT_EQ(summary,
            "profile options flags=0 reboot=0 hwp=DISK|1|10;MEMORY|5|64; numhwprereqs=2 hwp_count=2 preinstall=[pre.sh]");
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  EXPECT_EQ(value_of("PRE-INSTALL"), "pre.sh");
  EXPECT_NE(profile_text().find("MEMORY >= 64"), std::string::npos) << profile_text();
}

TEST_F(OptionsPort, EachScriptButtonOpensItsOperationsPairAndRequestTheCommands) {
  struct Case {
    int button;
    const char* title;
    bool second;
  };
  const Case cases[] = {{kRequest, "Request Commands", true},   {kInstall, "Install Scripts", true},
                        {kAccept, "Accept Scripts", true},      {kRemove, "Remove Scripts", true},
                        {kUninstall, "Uninstall Scripts", true}, {kActivate, "Activate Scripts", false}};
  // One opening serves all six buttons, so every scripts dialog must be gone before the next
  // button is clicked.
  open_on(profile(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    click(c.button);
    const Json pair = sub(kScriptsFrame, c.title);
    EXPECT_EQ(pair["title"].asString().rfind(c.title, 0), 0u) << pair["title"].asString();
    // 4310 is the field of the second script. It must be hidden for Activate, which has a
    // pre-script alone.
    EXPECT_EQ(pair["controls"].withId(4310)["visible"].asBool(), c.second);
    act_on(kScriptsFrame, "click 2");
    sub_gone(kScriptsFrame);
  }
}

// The remote directories pass through two levels of OK: their own dialog hands the list to the
// options' copy, and the options' OK hands that copy to the record and the file.
TEST_F(OptionsPort, ExportListOpensTheRemoteDirectoriesOverTheCopyThatOnlyTheOptionsOkHandsOver) {
  constexpr int kMountFrame = 1350, kMountViewFrame = 1351;
  const std::string entry = "REMOTE DIRECTORY:\nEXPORTED DIRECTORY: /e1\nMOUNTED FILE SYSTEM: /m1\n";
  // The remote directories last line the scene journals for the options.
  auto mounts = [&] {
    // Stays "none" when no such line comes within 10 seconds, so the comparison fails with a
    // readable value. The comma expression in the loop stores the line and ends the wait in one
    // statement.
    std::string line = "none";
    gui_wait(
        [&] {
          for (const std::string& l : fresh())
            if (l.rfind("profile options-mounts ", 0) == 0) return line = l, true;
          return false;
        },
        10);
    return line;
  };
  // Both passes accept the sub-dialog and differ in the options' button. The profile is written
  // anew in each, so the second starts again from the single entry /e1.
  for (const int button : {kCancel, kOk}) {
    SCOPED_TRACE(button);
    open_on(profile(entry));
    click(kExportList);
    EXPECT_EQ(sub(kMountFrame, "remote directories")["controls"].withId(5489)["rows"].size(), 1u);
    act_on(kMountFrame, "text 5497 /e2");
    act_on(kMountFrame, "text 5541 /m2");
    act_on(kMountFrame, "click 4104");
    act_on(kMountFrame, "click 4001");
    sub_gone(kMountFrame);
    click(button);
    // The list and its two counters must move together: two entries with 2 and 2 after OK, one
    // entry with 1 and 1 after Cancel.
    EXPECT_EQ(mounts(), button == kOk ? "profile options-mounts rdir=/e1|/m1|||;/e2|/m2|||; rdir_count=2 numremotedirs=2"
                                      : "profile options-mounts rdir=/e1|/m1|||; rdir_count=1 numremotedirs=1");
    EXPECT_EQ(profile_text().find("/e2") != std::string::npos, button == kOk);
  }
  // In display mode the dialog shows the entries for display only.
  open_on(profile(entry), "3");
  click(kExportList);
  // Display mode brings up frame 1351 instead of 1350, and its Add button, 4104, must be hidden.
  EXPECT_EQ(sub(kMountViewFrame, "remote directories read-only")["controls"].withId(4104)["visible"].asBool(), false);
  act_on(kMountViewFrame, "click 4001");
  sub_gone(kMountViewFrame);
}

// Display mode divides the controls in two: those that would change a flag are disabled, those
// that open a sub-dialog stay usable so that its contents can be read.
TEST_F(OptionsPort, DisplayModeGreysTheOptionsOpensEveryDialogReadOnlyAndWritesNothing) {
  const std::string file = profile("AUTHORIZE: ALL\nHARDWARE PREREQUISITE: DISK > 10\nPRE-INSTALL: pre.sh\n");
  const std::string before = profile_text();
  const Json dump = open_on(file, "3");
  step("display");
  for (int id : {kHistory, kActivable, kRemovable, kInteractive, kReboot, kAll, kNobody, kAuthorize})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  for (int id : {kSoftware, kHardware, kRequest, kInstall, kAccept, kRemove, kUninstall, kActivate, kExportList})
    EXPECT_TRUE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_FALSE(in_view(dump, kCancel));
  click(kHardware);
  const Json hardware = sub(kHardwareView, "hardware read-only");
  EXPECT_FALSE(hardware["controls"].withId(4251)["visible"].asBool()) << "no name field to type in";
  act_on(kHardwareView, "click 4001");
  sub_gone(kHardwareView);
  click(kInstall);
  const Json scripts = sub(kScriptsFrame, "scripts read-only");
  EXPECT_EQ(scripts["controls"].withId(4309)["text"].asString(), "pre.sh");
  EXPECT_FALSE(scripts["controls"].withId(2)["visible"].asBool());
  act_on(kScriptsFrame, "click 4001");
  sub_gone(kScriptsFrame);
  const auto [summary, result] = ended_by(kOk);
  // No flag but the one of AUTHORIZE: ALL departs from its default in this profile, so 0x20 is
  // that flag; the profiles without the line journal flags=0.
  EXPECT_EQ(summary, "profile options flags=0x20 reboot=0 hwp=DISK|1|10; numhwprereqs=1 hwp_count=1 preinstall=[pre.sh]");
  // written=- stands for no write at all, where an OK in edit mode gives written=0. The unchanged
  // profile text below confirms it.
  EXPECT_EQ(result.rfind("profile result=4001 written=-", 0), 0u) << result;
  EXPECT_EQ(profile_text(), before);
}

TEST_F(OptionsPort, NoMemoryForTheWorkingCopyShowsItsBoxAndNoDialog) {
#ifndef KVX_TEST_FLAVOUR
  // GTEST_SKIP leaves the test body, so in other builds none of the steps below runs.
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  const std::string file = profile("REMOVABLE: NO\n");
  // The fault has to stand in platform.ini before the scene starts. The file is opened for
  // appending, which keeps the settings already in it.
  fs::create_directories(install_.dir() / ".platform");
  std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app)
      << "[memory]\nfail label = changefile\nfail above = 0\n";
  // Uses start() and not open_on(), since here a message box is awaited and the options frame must
  // stay away.
  start({"profile", "dialog=options", "profile=" + file});
  Json dump;
  // Must be fatal: the lines below index the first box of this dump.
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 10));
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), kNoMemory);
  EXPECT_FALSE(dump["windows"].withId(kFrame)["visible"].asBool());
  step("no memory");
  // The box has to be answered before the scene can end and journal its two lines.
  EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  const auto [summary, result] = ended_pair("profile options ", "profile result=", " checks=");
  // flags=0x2 comes from REMOVABLE: NO, so the record still holds what was read from the profile.
  // result=0 is neither OK's 4001 nor Cancel's 2.
  EXPECT_EQ(summary, "profile options flags=0x2 reboot=0 hwp= numhwprereqs=0 hwp_count=0 preinstall=[]");
  EXPECT_EQ(result, "profile result=0 written=-") << "never ended by OK: nothing written";
}

}  // namespace
