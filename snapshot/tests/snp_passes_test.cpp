// The two passes as programs over a sandbox machine: what the pre pass
// records, the post pass's package after no change, after an install and
// in share mode, a post pass without its pre pass, and a second pre pass
// emptying the work directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/registry.h"
#include "platform/shell/shell.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

namespace fs = std::filesystem;
using snap_test::read_file;

// A machine with the product directory C:\TOOLS\QLON on PATH and the
// passes copied beside it, so that each test's "SHTBX.LOG" is its own.
class Passes : public snap_test::Machine {
 protected:
  // Machine::SetUp has to run first, since at(), put() and install_ serve everything below it. The
  // environment changes come before any pass starts, because a program takes its environment at
  // its start.
  void SetUp() override {
    Machine::SetUp();
    platform_ini("[folders]\nDESKTOP=C:\\WINDOWS\\Desktop\nSTARTMNU=C:\\WINDOWS\\Start Menu\n");
    put("TOOLS/QLON/SYSLEVEL.SVC", "level");
    // $(PROD) stands for C:\TOOLS here, so the first section covers the work directory that the
    // passes fill themselves, and C:\WORK is where the profile goes. Without these entries the
    // passes' own output could count as part of the install. The order of the second section
    // matters too: entries are saved from the last to the first.
    put("TOOLS/QLON/SHTBX.INI",
        "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\nC:\\WORK\n"
        "[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\nC:\\CONFIG.SYS\nC:\\AUTOEXEC.BAT\n");
    put("WINDOWS/WIN.INI", "[windows]\nload=\nspooler=yes\n");
    put("WINDOWS/SYSTEM.INI", "[boot]\nshell=explorer.exe\n");
    put("CONFIG.SYS", "FILES=40\n");
    put("AUTOEXEC.BAT", "PATH C:\\DOS\n");
    put("WINDOWS/Desktop/Old.lnk", shortcut("Old", "C:\\APP\\OLD.EXE"));
    fs::create_directories(at("WINDOWS/Start Menu/Programs"));
    put("APP/KEEP.TXT", "kept");
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the empty fallback. The text is copied before setenv runs, because that call may
    // invalidate the pointer.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (at("TOOLS/QLON").string() + ":" + saved_path_).c_str(), 1);
    for (const char* v : {"USERPROFILE", "TEMP", "TMP", "SHTBXTRC"}) ::unsetenv(v);
    // copy_file throws when its target exists, so this relies on an install directory that is new
    // for each test.
    bin_ = fs::path(install_->dir()) / "bin";
    fs::create_directories(bin_);
    for (const char* program : {"snappre", "snappost"}) fs::copy_file(bin() + "/" + program, bin_ / program);
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, "SOFTWARE\\Base"), 0);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    Machine::TearDown();
  }

  // Runs a pass with a fresh log: its exit code.
  int pass(const char* program, const std::vector<std::string>& words) {
    // Removing a log that does not exist is no error, so the first pass needs no special case.
    // Because the old log goes, log() tells only of the latest pass and must be read before the
    // next one starts.
    fs::remove(bin_ / "SHTBX.LOG");
    return run_path((bin_ / program).string(), words);
  }
  std::string log() const { return snap_test::joined(snap_test::log_lines(read_file(bin_ / "SHTBX.LOG"))); }
  // fs::exists follows links, so a link whose target is gone would count as absent here. The test
  // that plants a link asks symlink_status instead.
  bool in_work(const std::string& name) const { return fs::exists(at("TOOLS/QLON/WRK/" + name)); }

  // What an install by hand changes: a program's files, WIN.INI, a new INI
  // file, a registry key and a desktop shortcut.
  void install_by_hand() {
    // The three files each have a purpose: a plain program, a name with a comma, which the
    // profile's targets must write as a token, and a ".DAT" file, which must not fall under the
    // exclusions meant for hive files.
    put("EDITOR/EDIT.EXE", "editor");
    put("EDITOR/A,B.TXT", "comma");
    put("EDITOR/WORDS.DAT", "words");
    // Only load= differs from the text laid in SetUp, and spooler=yes stays, so exactly one value
    // of this file has to turn up as a statement.
    put("WINDOWS/WIN.INI", "[windows]\nload=EDIT.EXE\nspooler=yes\n");
    put("WINDOWS/NEW.INI", "[new]\nkey=1\n");
    put("WINDOWS/Desktop/Editor.lnk", shortcut("Editor", "C:\\EDITOR\\EDIT.EXE"));
    const std::string text = "value";
    // A failed ASSERT_EQ leaves only this helper. The calling test goes on and fails later at its
    // own checks.
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, "SOFTWARE\\Acme"), 0);
    ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, "SOFTWARE\\Acme", "Name", plat::kRegSz,
                                  std::vector<uint8_t>(text.begin(), text.end() + 1)),
              0);
  }

  static std::string shortcut(const char* name, const char* target) {
    plat::shell::ShellLink link;
    link.target = target;
    return plat::shell::link_text(link, name);
  }

  // The profile's SOURCE NAME lines, sorted.
  std::vector<std::string> sources() const {
    // The 12 is the length of "SOURCE NAME:", so the search starts behind the label and skips the
    // padding; with eight spaces the value starts at index 20. A line with nothing after its label
    // would make substr throw. Sorting frees the tests from the order in which the objects were
    // written, so expected lists must be in sorted order as well.
    std::vector<std::string> out;
    std::istringstream in(get("WORK/SHTBX.PRO"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SOURCE NAME:", 0) == 0) out.push_back(line.substr(line.find_first_not_of(' ', 12)));
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path bin_;
  std::string saved_path_;
};

// The name, level and version of kPackage give "ACME.EDITOR.V1.REF.200.3". EDITORV1 is on C:
// because no /DRIVE is passed, and STARTMNU and DESKTOP show the folders set in SetUp. The two
// blank lines in a row are the place where a POST-INSTALL line would stand between them.
const std::string kHeadOnly =
    "GLOBAL NAME:      ACME.EDITOR.V1.REF.200.3\n"
    "DESCRIPTION:      ACME.EDITOR.V1\n"
    "CHANGE FILE TYPE: GEN\n"
    "COMPRESSION TYPE: NONE\n"
    "\n"
    "\n"
    "DEFAULT TOKEN:  EDITORV1=C:\n"
    "DEFAULT TOKEN:  STARTMNU=C:\\WINDOWS\\Start Menu\n"
    "DEFAULT TOKEN:  DESKTOP=C:\\WINDOWS\\Desktop\n"
    "DEFAULT TOKEN:  WINSYSDIR=C:\\WINDOWS\\SYSTEM\n"
    "DEFAULT TOKEN:  WINDIR=C:\\WINDOWS\n"
    "DEFAULT TOKEN:  PROD=C:\\TOOLS\n"
    "DEFAULT TOKEN:  BOOT=C:\n"
    "DEFAULT TOKEN:  C=,\n"
    "\n";
const std::vector<std::string> kPackage = {"/NAME:ACME.EDITOR.V1", "/LEVEL:200", "/VERSION:3"};

TEST_F(Passes, ThePrePassRecordsTheMachineAndThePostPassFindsNoChange) {
  // Nothing changes between the two passes, so whatever the post pass reports beyond the head
  // would come from the passes themselves.
  ASSERT_EQ(pass("snappre", {}), 0) << log();
  for (const char* name : {"filesys.1st", "DKTPHOTO.1ST", "WIN.INI", "SYSTEM.INI", "CONFIG.SYS", "AUTOEXEC.BAT",
                           "PREREG", "PREKEY"})
    EXPECT_TRUE(in_work(name)) << name;
  EXPECT_EQ(fs::last_write_time(at("TOOLS/QLON/WRK/WIN.INI")), fs::last_write_time(at("WINDOWS/WIN.INI")))
      << "a saved copy keeps the file's last-write time";
  EXPECT_NE(log().find("(I) Shotbox is saving the following files:\nC:\\AUTOEXEC.BAT\n\nC:\\CONFIG.SYS\n\n"),
            std::string::npos)
      << "the section's last entry first:\n" << log();

  std::vector<std::string> words = kPackage;
  ASSERT_EQ(pass("snappost", words), 0) << log();
  EXPECT_EQ(get("WORK/SHTBX.PRO"), kHeadOnly) << "head lines only: no POST-INSTALL, no object";
  EXPECT_FALSE(fs::exists(at("ACME.EDITOR.V1/DELTAREG")));
  EXPECT_TRUE(fs::is_empty(at("TOOLS/QLON/INST")));
  EXPECT_FALSE(in_work("filesys.dif"));
  // With these records gone, the registry cannot be compared a second time: another post pass
  // needs a new pre pass first.
  EXPECT_FALSE(in_work("PREREG")) << "the registry's records are used up";
  EXPECT_TRUE(in_work("filesys.2nd"));
  EXPECT_NE(log().find("(I) Shotbox ended succesfully"), std::string::npos);
}

TEST_F(Passes, AnInstallBecomesFilesStatementsAndARegistryDifference) {
  ASSERT_EQ(pass("snappre", {}), 0) << log();
  install_by_hand();
  ASSERT_EQ(pass("snappost", kPackage), 0) << log();
  const std::string profile = get("WORK/SHTBX.PRO");
  EXPECT_NE(profile.find("POST-INSTALL:  SNAPUPD.EXE /MOD:$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD /DRIVE:$(EDITORV1)\n"),
            std::string::npos)
      << profile;
  const std::string pkg = at("ACME.EDITOR.V1").string();
  // DELTAREG and SNAPUPD.MOD appear with their place in the package directory, not in INST,
  // because they are moved there before their object sections are written. That is also why INST
  // is empty at the end.
  EXPECT_EQ(sources(), (std::vector<std::string>{pkg + "/DELTAREG", pkg + "/SNAPUPD.MOD", at("EDITOR/A,B.TXT").string(),
                                                 at("EDITOR/EDIT.EXE").string(), at("EDITOR/WORDS.DAT").string(),
                                                 at("WINDOWS/NEW.INI").string()}))
      << "NEW.INI once, as a file; the changed WIN.INI as statements; the shortcut as a statement; a \".DAT\" file "
         "whatever the users' hive files' exclusions";
  const std::string mod = read_file(at("ACME.EDITOR.V1/SNAPUPD.MOD"));
  EXPECT_NE(mod.find("[WIN.INI]\nAddTokenPrf(windows,load)\nEDIT.EXE\n"), std::string::npos) << mod;
  EXPECT_NE(mod.find("[Desktop]\nCreateLink($(DESKTOP)\\Editor.lnk"), std::string::npos) << mod;
  // The line reads name, type, size: type 1 is kRegSz, and the 6 bytes are the five letters of
  // "value" and the terminating zero.
  EXPECT_NE(read_file(at("ACME.EDITOR.V1/DELTAREG")).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\nName=1=6\r\nvalue"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(at("TOOLS/QLON/INST")));
  EXPECT_FALSE(in_work("DKTPHOTO.bak"));
}

TEST_F(Passes, ShareModePairsThePassesOnTheIniFilesAndTheRegistry) {
  // The two passes spell the option's value differently, "yes" here and "YES" below, and both must
  // be understood. Without a file listing or a desktop record there is nothing to compare those
  // with, so only the saved INI files and the registry records can yield differences.
  ASSERT_EQ(pass("snappre", {"/SHARE:yes"}), 0) << log();
  EXPECT_FALSE(in_work("filesys.1st"));
  EXPECT_FALSE(in_work("DKTPHOTO.1ST"));
  for (const char* name : {"WIN.INI", "CONFIG.SYS", "PREREG", "PREKEY"}) EXPECT_TRUE(in_work(name)) << name;
  install_by_hand();
  std::vector<std::string> words = kPackage;
  words.push_back("/SHARE:YES");
  ASSERT_EQ(pass("snappost", words), 0) << log();
  const std::string profile = get("WORK/SHTBX.PRO");
  EXPECT_NE(profile.find("CHANGE FILE TYPE: APPLSHARE\n"), std::string::npos) << profile;
  const std::string pkg = at("ACME.EDITOR.V1").string();
  EXPECT_EQ(sources(), (std::vector<std::string>{pkg + "/DELTAREG", pkg + "/SNAPUPD.MOD", at("WINDOWS/NEW.INI").string()}))
      << "neither the program's files nor the desktop";
  const std::string mod = read_file(at("ACME.EDITOR.V1/SNAPUPD.MOD"));
  EXPECT_NE(mod.find("[WIN.INI]"), std::string::npos);
  EXPECT_EQ(mod.find("Desktop"), std::string::npos) << mod;
  EXPECT_FALSE(in_work("filesys.2nd"));
}

TEST_F(Passes, APostPassWithoutItsPrePassEndsWith24) {
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "share mode" : "normal");
    // The first round may leave a work directory behind, and the second must start without one
    // too; remove_all accepts a missing directory. The profile must be absent in both rounds, so
    // the failure has to come before its head is written.
    fs::remove_all(at("TOOLS/QLON/WRK"));
    std::vector<std::string> words = kPackage;
    if (share) words.push_back("/SHARE:YES");
    EXPECT_EQ(pass("snappost", words), 24);
    EXPECT_NE(log().find("(E) Error attempting to open the file"), std::string::npos) << log();
    EXPECT_NE(log().find("(E) Shotbox failed returning 24"), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(at("WORK/SHTBX.PRO")));
  }
}

TEST_F(Passes, ASecondPrePassEmptiesTheWorkDirectoryFirst) {
  ASSERT_EQ(pass("snappre", {}), 0) << log();
  put("TOOLS/QLON/WRK/STALE.TXT", "old");
  put("TOOLS/QLON/WRK/SUB/DEEP.TXT", "old");
  fs::create_symlink(at("APP/KEEP.TXT"), at("TOOLS/QLON/WRK/LINK"));
  // Two entries match WIN.INI: the one nearer the top is copied last.
  put("OTHER/WIN.INI", "[other]\n");
  // The new list takes effect with the next pass only, so it is written before the second pre pass
  // runs.
  put("TOOLS/QLON/SHTBX.INI", "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\n[FILESTOMONITORINWINDOWSNT]\nC:\\OTHER\\WIN.INI\n"
                              "$(WINDIR)\\WIN.INI\n");
  // Share mode is what gives the check on filesys.1st its meaning: a normal pre pass would write a
  // new listing, and a leftover could not be told from it.
  ASSERT_EQ(pass("snappre", {"/SHARE:YES"}), 0) << log();
  EXPECT_FALSE(in_work("STALE.TXT"));
  EXPECT_FALSE(in_work("SUB/DEEP.TXT"));
  // symlink_status looks at the link itself. Plain exists() would follow it and report a link left
  // behind with a deleted target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("TOOLS/QLON/WRK/LINK"))));
  EXPECT_EQ(get("APP/KEEP.TXT"), "kept") << "a link is deleted, never what it points to";
  EXPECT_FALSE(in_work("filesys.1st")) << "the first run's listing went with the rest";
  // Going upwards, the entry $(WINDIR)\WIN.INI is copied first and C:\OTHER\WIN.INI then replaces
  // it under the same name, so "[other]" remains.
  EXPECT_EQ(get("TOOLS/QLON/WRK/WIN.INI"), "[other]\n");
}

TEST_F(Passes, AnOptionErrorEndsThePassBeforeAnyWork) {
  // The rows are an option that the pre pass does not take, one given twice, and one without its
  // value. Each code must come back as the exit code and also stand in the log.
  const struct {
    const char* program;
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {"snappre", {"/NAME:X"}, 69},
      {"snappost", {"/INI:A", "/INI:B"}, 70},
      {"snappre", {"/DRIVE"}, 71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(pass(c.program, c.words), c.code);
    EXPECT_NE(log().find("(E) Error parsing command line parameters: " + std::to_string(c.code)), std::string::npos);
    // SetUp creates no work directory and no row may do so, which is why the rows can share one
    // machine without a cleanup between them.
    EXPECT_FALSE(fs::exists(at("TOOLS/QLON/WRK")));
  }
}

}  // namespace
