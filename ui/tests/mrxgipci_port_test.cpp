// A CID change file's programs as a user meets them: kvxuitest's profile
// scene (a CID profile read into a record without a server) opening
// CIDMicroObjectWnd and its options dialogs, or the options without
// activation (CIDPrepInstallWnd), driven through the UI test port with a
// PNG and a dump of each step; the record's journal and the profile
// written back after OK are the oracle. The maintenance systems' record
// operations are checked without a window too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mora/cc/cc_cid.h"
#include "ui/changefile_prep/mrxgipci.h"
#include "tests/support/ui_driver.h"
#include "ui/tests/scene_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ScenePort;
using kvxtest::gui_wait;

constexpr int kFrame = 1101, kView = 1104, kOptionsFrame = 1102, kOptionsView = 1105, kOk = 4001, kCancel = 2;
constexpr int kInstall = 4511, kBackup = 4515, kRemove = 4516, kAccept = 4517, kUninstall = 4529, kMaint = 4524,
              kInstallOptions = 4513, kBackupOptions = 4520, kUninstallOptions = 4530, kMaintOptions = 4525,
              kAdd = 4527, kDelete = 4526;
constexpr int kName = 4538, kParameters = 4535, kWorkDir = 4536, kResponse = 4537, kResponseLabel = 4534,
              kFind = 4539;
constexpr char kNoInstall[] = "The Installation program name has not been entered.";
constexpr char kPartialTrio[] =
    "You must specify all or none of the following programs:\n\r\n  Backup program\n\r\n  Remove program\n\r\n"
    "  Accept program.";

std::string install_block(const std::string& name, const std::string& extra = "") {
  return "INSTALL PROGRAM:\n    PROGRAM NAME: " + name + "\n" + extra;
}

// A maintenance section of `names`, the i-th with parameters P<i>.
std::string maintenance(const std::vector<std::string>& names) {
  std::string out = "MAINTENANCE SYSTEM:\n";
  for (size_t i = 0; i < names.size(); ++i)
    out += "    INSTALL PROGRAM:\n        PROGRAM NAME: " + names[i] + "\n        PARAMETERS: P" +
           std::to_string(i + 1) + "\n";
  return out;
}

class ProgramsPort : public ScenePort {
 protected:
  ProgramsPort() : ScenePort("profile", kFrame, "CID programs dialog") {}
  fs::path path() const { return install_.dir() / "cid.prof"; }
  std::string profile(const std::string& programs) {
    std::ofstream(path()) << "CHANGE FILE TYPE: WINCID\nGLOBAL NAME: SW.OFFICE.REF.1\nPRE-INSTALL: prep.cmd\n"
                          << programs;
    return path().string();
  }
  std::string profile_text() {
    std::ifstream in(path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Json open_on(const std::string& programs, const std::string& mode = "1") {
    return open(kFrame, {"dialog=programs", "profile=" + profile(programs), "mode=" + mode});
  }
  Json now() { return gui_.dump(); }
  bool enabled(int id) { return control(now(), id)["enabled"].asBool(); }
  // The record's journal and the scene's result line once `button` ended
  // the dialog.
  std::pair<std::string, std::string> ended_by(int button) {
    click(button);
    return ended_pair("profile programs ", "profile result=", " checks=");
  }
  // The options dialog that `button` opened, once it stands.
  Json options(int button, int frame = kOptionsFrame) {
    click(button);
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["windows"].withId(frame)["visible"].asBool(); }, 10))
      ADD_FAILURE() << "no options dialog for " << button;
    step("options " + std::to_string(button));
    return dump["windows"].withId(frame);
  }
  void on_options(const std::string& verb, int id, const std::string& rest = "", int frame = kOptionsFrame) {
    ASSERT_TRUE(gui_.act(verb + " " + std::to_string(frame) + " " + std::to_string(id) + (rest.empty() ? "" : " " + rest)));
  }
  void options_gone(int frame = kOptionsFrame) {
    EXPECT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 10));
  }
};

const Json& field_of(const Json& window, int id) { return window["controls"].withId(id); }

TEST_F(ProgramsPort, EightSystemsOfferNeitherAddNorDeleteUntilOneIsPickedAndDeletingMovesTheRestDown) {
  const std::vector<std::string> eight{"fix1.sh", "fix2.sh", "fix3.sh", "fix4.sh",
                                       "fix5.sh", "fix6.sh", "fix7.sh", "fix8.sh"};
  const Json opened = open_on(install_block("setup.sh") + maintenance(eight));
  step("eight systems");
  EXPECT_EQ(control(opened, kMaint)["items"].strings(), eight);
  EXPECT_FALSE(control(opened, kAdd)["enabled"].asBool()) << "eight is all the record holds";
  EXPECT_FALSE(control(opened, kDelete)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("select " + at(kMaint) + " 2"));
  EXPECT_TRUE(gui_wait([&] { return enabled(kDelete); }, 5)) << "a pick offers Delete";
  EXPECT_FALSE(enabled(kAdd));
  click(kDelete);
  EXPECT_TRUE(gui_wait([&] { return enabled(kAdd); }, 5)) << "seven leave room for one more";
  step("one deleted");
  type(kMaint, "fixnew.sh");
  click(kAdd);
  EXPECT_TRUE(gui_wait([&] { return !enabled(kAdd); }, 5)) << "eight again";
  const auto [record, result] = ended_by(kOk);
  EXPECT_NE(record.find("maint=8:fix1.sh|P1||;fix2.sh|P2||;fix4.sh|P4||;fix5.sh|P5||;fix6.sh|P6||;fix7.sh|P7||;"
                        "fix8.sh|P8||;fixnew.sh|||;"),
            std::string::npos)
      << record;
  EXPECT_EQ(result, "profile result=4001 written=0");
  const std::string text = profile_text();
  EXPECT_EQ(text.find("fix3.sh"), std::string::npos) << text;
  EXPECT_NE(text.find("fixnew.sh"), std::string::npos) << text;
}

// The systems are listed without one chosen: the combo shows no text and
// Options... waits; a pick of the first system (in the editable and the
// display mode) shows it and offers its options.
TEST_F(ProgramsPort, TheSystemsAreListedWithoutAChoiceAndAPickOfTheFirstOffersItsOptions) {
  const std::string programs = install_block("setup.sh") + maintenance({"fix1.sh", "fix2.sh"});
  for (const bool display : {false, true}) {
    SCOPED_TRACE(display ? "display" : "editable");
    const int frame = display ? kView : kFrame;
    const Json opened = open(frame, {"dialog=programs", "profile=" + profile(programs), display ? "mode=3" : "mode=1"});
    step(display ? "display opened" : "editable opened");
    const Json& combo = control(opened, kMaint);
    EXPECT_EQ(combo["items"].strings(), (std::vector<std::string>{"fix1.sh", "fix2.sh"}));
    EXPECT_EQ(combo["text"].asString(), "");
    EXPECT_EQ(combo["selection"].size(), 0u);
    EXPECT_FALSE(control(opened, kMaintOptions)["enabled"].asBool()) << "nothing picked yet";
    ASSERT_TRUE(gui_.act("select " + at(kMaint) + " 0"));
    EXPECT_TRUE(gui_wait([&] { return enabled(kMaintOptions); }, 5)) << "the pick of the first system";
    EXPECT_EQ(control(now(), kMaint)["text"].asString(), "fix1.sh");
    EXPECT_EQ(enabled(kDelete), !display);
    const Json shown = options(kMaintOptions, display ? kOptionsView : kOptionsFrame);
    EXPECT_EQ(field_of(shown, kParameters)["text"].asString(), "P1");
    on_options("click", display ? kOk : kCancel, "", display ? kOptionsView : kOptionsFrame);
    options_gone(display ? kOptionsView : kOptionsFrame);
    if (display) {
      click(kOk);
      ended_pair("profile programs ", "profile result=", " checks=");
    } else {
      ended_by(kCancel);
    }
  }
}

TEST_F(ProgramsPort, TypedNamesDriveTheButtonsAndANameAddedTwiceIsTwoEntriesThatTakeTheSameOptions) {
  const Json opened = open_on(install_block("setup.sh"));
  EXPECT_TRUE(control(opened, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(opened, kDelete)["enabled"].asBool());
  EXPECT_FALSE(control(opened, kMaintOptions)["enabled"].asBool()) << "no systems yet";
  type(kMaint, "csd.sh");
  click(kAdd);
  EXPECT_TRUE(gui_wait([&] { return enabled(kMaintOptions); }, 5));
  type(kMaint, "other.sh");
  EXPECT_TRUE(gui_wait([&] { return !enabled(kMaintOptions); }, 5)) << "a name not in the list has no options";
  EXPECT_FALSE(enabled(kDelete));
  EXPECT_TRUE(enabled(kAdd));
  type(kMaint, "csd.sh");
  EXPECT_TRUE(gui_wait([&] { return enabled(kMaintOptions); }, 5));
  click(kAdd);
  EXPECT_TRUE(gui_wait([&] { return control(now(), kMaint)["items"].size() == 2; }, 5));
  const Json shown = options(kMaintOptions);
  EXPECT_EQ(field_of(shown, kName)["text"].asString(), "csd.sh");
  EXPECT_TRUE(field_of(shown, kResponse)["visible"].asBool()) << "a maintenance system has a response file";
  on_options("text", kParameters, "-q");
  on_options("text", kResponse, "csd.rsp");
  on_options("click", kOk);
  options_gone();
  const auto [record, result] = ended_by(kOk);
  EXPECT_NE(record.find("maint=2:csd.sh|-q||csd.rsp;csd.sh|-q||csd.rsp;"), std::string::npos) << record;
  EXPECT_EQ(result, "profile result=4001 written=0");
}

TEST_F(ProgramsPort, OkWantsTheInstallProgramFirstThenTheBackupRemoveAndAcceptTogether) {
  struct Case {
    const char *install, *backup, *remove, *accept;
    const char* refused;  // null: accepted
    int focus;
  } cases[] = {
      {"", "b.sh", "", "", kNoInstall, kInstall},
      {"setup.sh", "", "r.sh", "", kPartialTrio, kBackup},
      {"setup.sh", "b.sh", "", "a.sh", kPartialTrio, kRemove},
      {"setup.sh", "b.sh", "r.sh", "", kPartialTrio, kAccept},
      {"setup.sh", "", "", "", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.install) + "/" + c.backup + "/" + c.remove + "/" + c.accept);
    open_on(install_block("old.sh") + "UNINSTALL PROGRAM:\n    PROGRAM NAME: un.sh\n");
    const std::pair<int, const char*> fields[] = {
        {kInstall, c.install}, {kBackup, c.backup}, {kRemove, c.remove}, {kAccept, c.accept}};
    for (const auto& [id, text] : fields) type(id, text);
    if (c.refused == nullptr) {
      const auto [record, result] = ended_by(kOk);
      EXPECT_NE(record.find("install=setup.sh|||"), std::string::npos) << record;
      EXPECT_NE(record.find("uninstall=un.sh||"), std::string::npos) << record;
      EXPECT_EQ(result, "profile result=4001 written=0");
      continue;
    }
    EXPECT_EQ(refusal(), c.refused);
    EXPECT_TRUE(gui_wait([&] { return control(now(), c.focus)["focus"].asBool(); }, 5)) << c.focus;
    if (std::string(c.refused) == kNoInstall) {
      // With the install program given, the three are checked next.
      type(kInstall, "setup.sh");
      EXPECT_EQ(refusal(), kPartialTrio);
    }
    EXPECT_EQ(ended_by(kCancel).second, "profile result=2 written=-");
  }
}

TEST_F(ProgramsPort, AClearedNameKeepsItsOptionsAndOnlyInstallAndMaintenanceHaveAResponseFile) {
  open_on(install_block("setup.sh", "    PARAMETERS: -a\n    WORKING DIRECTORY: /tmp/w\n    RESPONSE FILE: r.rsp\n") +
          "UNINSTALL PROGRAM:\n    PROGRAM NAME: un.sh\n    PARAMETERS: -u\n");
  const Json install = options(kInstallOptions);
  EXPECT_EQ(field_of(install, kParameters)["text"].asString(), "-a");
  EXPECT_EQ(field_of(install, kWorkDir)["text"].asString(), "/tmp/w");
  EXPECT_EQ(field_of(install, kResponse)["text"].asString(), "r.rsp");
  EXPECT_TRUE(field_of(install, kFind)["visible"].asBool());
  on_options("click", kCancel);
  options_gone();
  const Json uninstall = options(kUninstallOptions);
  EXPECT_EQ(field_of(uninstall, kName)["text"].asString(), "un.sh");
  EXPECT_EQ(field_of(uninstall, kParameters)["text"].asString(), "-u");
  for (int id : {kResponseLabel, kResponse, kFind}) EXPECT_FALSE(field_of(uninstall, id)["visible"].asBool()) << id;
  on_options("text", kWorkDir, "/opt");
  on_options("click", kOk);
  options_gone();
  type(kUninstall, "");
  EXPECT_TRUE(gui_wait([&] { return !enabled(kUninstallOptions); }, 5));
  const auto [record, result] = ended_by(kOk);
  EXPECT_NE(record.find("install=setup.sh|-a|/tmp/w|r.rsp"), std::string::npos) << record;
  EXPECT_NE(record.find("uninstall=|-u|/opt"), std::string::npos) << "the options stay with the cleared name: " << record;
}

TEST_F(ProgramsPort, CancelAfterAnOptionsOkLeavesTheRecordAndDisplayModeChangesNothing) {
  const std::string programs = install_block("setup.sh", "    PARAMETERS: -a\n") + maintenance({"fix1.sh"});
  open_on(programs);
  options(kInstallOptions);
  on_options("text", kParameters, " -b");
  on_options("click", kOk);
  options_gone();
  const auto [kept, cancelled] = ended_by(kCancel);
  EXPECT_NE(kept.find("install=setup.sh|-a||"), std::string::npos) << kept;
  EXPECT_EQ(cancelled, "profile result=2 written=-");

  const Json view = open(kView, {"dialog=programs", "profile=" + profile(programs), "mode=3"});
  step("display");
  for (int id : {kAdd, kDelete}) EXPECT_FALSE(control(view, id)["enabled"].asBool()) << id;
  EXPECT_TRUE(control(view, kInstall)["readOnly"].asBool());
  EXPECT_FALSE(in_view(view, kCancel)) << "no Cancel";
  ASSERT_TRUE(gui_.act("select " + at(kMaint) + " 0"));
  EXPECT_TRUE(gui_wait([&] { return enabled(kMaintOptions); }, 5)) << "the shown system has its options";
  EXPECT_FALSE(enabled(kDelete));
  const Json shown = options(kMaintOptions, kOptionsView);
  EXPECT_EQ(field_of(shown, kParameters)["text"].asString(), "P1");
  EXPECT_TRUE(field_of(shown, kParameters)["readOnly"].asBool());
  EXPECT_TRUE(field_of(shown, kResponse)["visible"].asBool());
  EXPECT_FALSE(field_of(shown, kFind)["visible"].asBool()) << "no Find in display mode";
  on_options("click", kOk, "", kOptionsView);
  options_gone(kOptionsView);
  click(kOk);
  const auto [record, result] = ended_pair("profile programs ", "profile result=", " checks=");
  EXPECT_NE(record.find("install=setup.sh|-a||"), std::string::npos) << record;
  EXPECT_EQ(result, "profile result=4001 written=-");
}

TEST_F(ProgramsPort, FindPutsTheResponseFileInItsFieldAndOnlyTheOptionsOkStoresIt) {
  constexpr int kFileDialog = 1100, kFileName = 1152, kFileOk = 1;
  const fs::path response = install_.dir() / "fix2.rsp";
  std::ofstream(response) << "ANSWER=$(TARGET)\n";
  open_on(install_block("setup.sh") + maintenance({"fix1.sh", "fix2.sh"}));
  const auto find = [&] {
    on_options("click", kFind);
    Json dump;
    ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["windows"].withId(kFileDialog)["visible"].asBool(); }, 10));
    ASSERT_TRUE(kvxtest::type_over(gui_, kFileDialog, kFileName, response.string()));
    ASSERT_TRUE(gui_.act("click " + std::to_string(kFileDialog) + " " + std::to_string(kFileOk)));
    ASSERT_TRUE(gui_wait([&] { return field_of(gui_.dump()["windows"].withId(kOptionsFrame), kResponse)["text"]
                                          .asString() == response.string(); }, 10));
  };
  ASSERT_TRUE(gui_.act("select " + at(kMaint) + " 1"));
  ASSERT_TRUE(gui_wait([&] { return enabled(kMaintOptions); }, 5));
  options(kMaintOptions);
  find();
  if (HasFatalFailure()) return;
  step("found");
  on_options("click", kCancel);
  options_gone();
  options(kMaintOptions);
  find();
  if (HasFatalFailure()) return;
  on_options("click", kOk);
  options_gone();
  const auto [record, result] = ended_by(kOk);
  EXPECT_NE(record.find("maint=2:fix1.sh|P1||;fix2.sh|P2||" + response.string() + ";"), std::string::npos) << record;
  EXPECT_EQ(result, "profile result=4001 written=0");
}

TEST_F(ProgramsPort, NoMemoryForTheWorkingCopyShowsItsBoxAndNoDialog) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  const std::string file = profile(install_block("setup.sh"));
  fs::create_directories(install_.dir() / ".platform");
  std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app)
      << "[memory]\nfail label = cid_profile\nfail above = 0\n";
  start({"profile", "dialog=programs", "profile=" + file});
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 10));
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "There is insufficient memory to read the Change File from disk.");
  EXPECT_FALSE(dump["windows"].withId(kFrame)["visible"].asBool());
  step("no memory");
  EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  const auto [record, result] = ended_pair("profile programs ", "profile result=", " checks=");
  EXPECT_NE(record.find("install=setup.sh|||"), std::string::npos) << record;
  EXPECT_EQ(result, "profile result=0 written=-") << "never ended by OK: nothing written";
}

class CidOptionsPort : public ProgramsPort {};

TEST_F(CidOptionsPort, ActivateStaysDisabledInEveryModeWhileTheScriptsAreTheCidOnes) {
  constexpr int kOptions = 207, kActivate = 4307, kInstallScripts = 4303, kScripts = 1034;
  for (const char* mode : {"1", "3"}) {
    SCOPED_TRACE(mode);
    const Json dump = open(kOptions, {"dialog=cidoptions", "profile=" + profile(install_block("setup.sh")),
                                      "mode=" + std::string(mode)});
    step("cid options");
    const Json& window = dump["windows"].withId(kOptions);
    EXPECT_FALSE(field_of(window, kActivate)["enabled"].asBool());
    EXPECT_TRUE(field_of(window, kInstallScripts)["enabled"].asBool());
    const Json scripts = options(kInstallScripts, kScripts);
    EXPECT_EQ(field_of(scripts, 4309)["text"].asString(), "prep.cmd") << "the CID header's pre-install";
    on_options("click", kOk, "", kScripts);
    options_gone(kScripts);
    EXPECT_FALSE(field_of(gui_.dump()["windows"].withId(kOptions), kActivate)["enabled"].asBool());
    ASSERT_TRUE(gui_.act("click " + std::to_string(kOptions) + " " + std::to_string(kOk)));
    EXPECT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(kOptions)["visible"].asBool(); }, 10));
  }
}

// The record operations behind Add and Delete.
TEST(CidMaintenanceRecord, AddRefusesAtEightAndDeleteMovesTheLaterEntriesDownAndClearsTheFreedSlot) {
  CID_PROFILE p{};
  EXPECT_FALSE(cid_add_maint(p, "")) << "an empty name";
  for (int i = 1; i <= CID_MAINT_MAX; ++i) ASSERT_TRUE(cid_add_maint(p, "fix" + std::to_string(i)));
  std::strcpy(p.maint[7].parameters, "eighth");
  const CID_PROFILE full = p;
  EXPECT_FALSE(cid_add_maint(p, "ninth")) << "a ninth entry would be written past the array";
  EXPECT_EQ(std::memcmp(&p, &full, sizeof p), 0);
  EXPECT_FALSE(cid_delete_maint(p, -1));
  EXPECT_FALSE(cid_delete_maint(p, 8));
  ASSERT_TRUE(cid_delete_maint(p, 2));
  EXPECT_EQ(p.maint_count, 7);
  EXPECT_STREQ(p.maint[2].program, "fix4");
  EXPECT_STREQ(p.maint[6].program, "fix8");
  EXPECT_STREQ(p.maint[6].parameters, "eighth");
  EXPECT_EQ(p.maint[7].program[0], '\0');
  EXPECT_EQ(p.maint[7].parameters[0], '\0');
  ASSERT_TRUE(cid_add_maint(p, "new"));
  EXPECT_STREQ(p.maint[7].program, "new");
  EXPECT_EQ(p.maint[7].parameters[0], '\0') << "a new entry starts empty";
}

}  // namespace
