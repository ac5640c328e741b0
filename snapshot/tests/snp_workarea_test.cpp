// The passes' set-up over a sandbox machine: the product directory along
// PATH, the configuration file's sections, monitored entries and
// exclusions (the machine's own for the post pass), the marker files, the
// default configuration, and the work directories emptied or kept.
#include <cstdlib>

#include "platform/registry.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_workarea.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

namespace fs = std::filesystem;
using snap_test::log_lines;
using snap_test::read_file;

// Fixture with a product directory, QLON, that the set-up can find along PATH. Tests write a
// configuration through setup() and then look at pass_ and the log.
class WorkArea : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // The level file is what marks a directory on PATH as the product directory.
    put("QLON/SYSLEVEL.SVC", "level");
    // Kept for TearDown, because PATH belongs to the whole process and the tests that run later
    // need it. getenv gives null for an unset variable, which must not be assigned to a string.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", ((root_ / "QLON").string() + ":" + saved_path_).c_str(), 1);
    ::unsetenv("USERPROFILE");
    log_ = (work() / "SHTBX.LOG").string();
    // USERPROFILE is cleared before each test, so the profile of the person running the tests does
    // not take part.
    snp_log_open({log_});
  }
  void TearDown() override {
    snp_log_close();
    ::setenv("PATH", saved_path_.c_str(), 1);
    Machine::TearDown();
  }

  SnpPassOptions options(int pass, const std::string& ini = "SHTBX.INI") const {
    SnpPassOptions o;
    o.pass = pass;
    o.ini = ini;
    o.name = "ACME.EDITOR.V1";
    o.level = "200";
    o.version = "3";
    o.profile = "SHTBX.PRO";
    return o;
  }
  // Writes the configuration, starts a fresh log and runs the set-up. It can be called several
  // times in one test: pass_ is filled anew each time, and the log's first line belongs to the
  // latest run.
  int setup(int pass, const std::string& config) {
    put("QLON/SHTBX.INI", config);
    fs::remove(log_);
    snp_log_open({log_});
    return snp_pass_setup(options(pass), pass_);
  }
  std::vector<std::string> logged() const { return log_lines(read_file(log_)); }
  // The exclusion patterns in their order, without their flags.
  std::vector<std::string> patterns() const {
    std::vector<std::string> out;
    for (const SnpExclusion& e : pass_.exclusions) out.push_back(e.pattern);
    return out;
  }

  std::string saved_path_, log_;
  SnpPass pass_;
};

TEST_F(WorkArea, TheProductDirectoryAlongPathNamesTheWorkInstallAndDriveTexts) {
  // A section without entries is enough for the set-up to succeed.
  ASSERT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT]\n"), 0);
  // The host directory found along PATH is reported in the machine's own form, with drive and
  // backslashes. The work and install directories are WRK and INST below it.
  EXPECT_EQ(pass_.product_dir, "C:\\QLON");
  EXPECT_EQ(pass_.work_dir, "C:\\QLON\\WRK");
  EXPECT_EQ(pass_.install_dir, "C:\\QLON\\INST");
  EXPECT_EQ(pass_.config_path, "C:\\QLON\\SHTBX.INI");
  EXPECT_EQ(pass_.target_drive, "C:");
  EXPECT_EQ(pass_.windows_dir, "C:\\WINDOWS");
  EXPECT_EQ(pass_.boot_letter, 'C');
  EXPECT_EQ(pass_.file_tree, "C:\\QLON\\WRK\\FILETREE");
  EXPECT_TRUE(pass_.exclusions.empty()) << "the pre pass builds no exclusions";

  // Either of the two level files will do. With both gone the set-up returns 19 and names them in
  // its message.
  fs::remove(at("QLON/SYSLEVEL.SVC"));
  put("QLON/SYSLEVEL.SAC", "level");
  EXPECT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT]\n"), 0) << "the second level file";
  fs::remove(at("QLON/SYSLEVEL.SAC"));
  EXPECT_EQ(setup(kSnpPrePass, ""), 19);
  EXPECT_EQ(logged().front(), "(E) Error attempting to retrieve the syslevel files: 'SYSLEVEL.SVC', 'SYSLEVEL.SAC'");

  put("QLON/SYSLEVEL.SVC", "level");
  SnpPassOptions unmapped = options(kSnpPrePass);
  unmapped.drive_letter = 'Q';
  // The system's error number is raised by 1000, which keeps it apart from the set-up's own codes
  // such as 19, 21 and 22.
  EXPECT_EQ(snp_pass_setup(unmapped, pass_), 1000 + ENOENT) << "a drive the machine does not have";
}

TEST_F(WorkArea, ConfigurationFilesGiveTheirMonitoredEntriesAndExclusions) {
  // What exists on the machine decides how an entry is read, so WIN.INI and the directory TEMP are
  // made first. C:\TEMP as a monitored entry becomes the directory with * for name and extension,
  // while C:\NODOT, which does not exist, is split into C: and NODOT with an empty extension.
  put("WINDOWS/WIN.INI", "[windows]\n");
  fs::create_directories(at("TEMP"));
  const struct {
    const char* what;
    std::string config;
    int pass, rc;
    std::vector<std::string> monitored;  // text|dir|name|ext, in the section's order
    std::vector<std::string> exclusions;  // the first ones, before the machine's own
  } cases[] = {
      {"entries before any section are ignored",
       "C:\\BEFORE\n[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\n", kSnpPrePass, 0,
       {"C:\\WINDOWS\\*.INI|C:\\WINDOWS|*|INI"}, {}},
      {"blanks and case inside the brackets",
       "[ Files To Monitor In Windows NT ]\n$(windir)\\win.ini\n[Other]\nC:\\IGNORED\n", kSnpPrePass, 0,
       {"C:\\WINDOWS\\WIN.INI|C:\\WINDOWS|WIN|INI"}, {}},
      {"a directory, a name without a dot, a leading star, a comment and the boot drive",
       "[FILESTOMONITORINWINDOWSNT]\n  C:\\TEMP  \nC:\\NODOT\n*\\NTUSER.DAT\nC:\\A.INI   # note\n$(BOOT):\\B.TXT\n",
       kSnpPrePass, 0,
       {"C:\\TEMP|C:\\TEMP|*|*", "C:\\NODOT|C:|NODOT|", "*\\NTUSER.DAT|*|NTUSER|DAT", "C:\\A.INI|C:|A|INI",
        "C:\\B.TXT|C:|B|TXT"},
       {}},
      {"a section line without its bracket", "[FILESTOMONITORINWINDOWSNT\nC:\\X\n", kSnpPrePass, 22, {}, {}},
      {"exclusions: a directory, a missing name, a file, a pattern; monitored files too",
       "[FILESTOEXCLUDEINWINDOWSNT]\nC:\\TEMP\\\nC:\\GONE\n$(WINDIR)\\WIN.INI\nC:\\*.TMP\n"
       "[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\n",
       kSnpPostPass, 0, {"C:\\WINDOWS\\*.INI|C:\\WINDOWS|*|INI"},
       {"C:\\TEMP\\*", "C:\\TEMP\\*.*", "C:\\GONE\\*", "C:\\GONE\\*.*", "C:\\WINDOWS\\WIN.INI", "C:\\*.TMP",
        "C:\\WINDOWS\\*.INI"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setup(c.pass, c.config), c.rc);
    std::vector<std::string> monitored;
    for (const SnpMonitored& m : pass_.monitored) monitored.push_back(m.text + "|" + m.dir + "|" + m.name + "|" + m.ext);
    // After a refused configuration the lists are not compared.
    if (c.rc) continue;
    EXPECT_EQ(monitored, c.monitored);
    const std::vector<std::string> all = patterns();
    // The post pass adds the machine's own exclusions behind these, so the front of the list is
    // compared. The smaller of the two sizes keeps the range inside the list when there are fewer
    // patterns than expected.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + long(std::min(all.size(), c.exclusions.size()))),
              c.exclusions);
  }
  EXPECT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT\n"), 22);
  EXPECT_EQ(logged().front(),
            "(E) Syntax error in the 'C:\\QLON\\SHTBX.INI' .INI file, in the line '[FILESTOMONITORINWINDOWSNT'");
}

// A directory's two patterns reach files at any depth with any number of dots, such as
// lib\libx.so.1. The written pattern C:\X\* does not get that reach and does not even cover A.TXT.
TEST_F(WorkArea, TheDirectorysTwoPatternsAreMarkedAsCoveringWhatLiesBelowIt) {
  ASSERT_EQ(setup(kSnpPostPass, "[FILESTOEXCLUDEINWINDOWSNT]\nC:\\TEMP\nC:\\X\\*\n"), 0);
  // Guards the three elements read below.
  ASSERT_GE(pass_.exclusions.size(), 3u);
  EXPECT_TRUE(pass_.exclusions[0].below_directory);
  EXPECT_TRUE(pass_.exclusions[1].below_directory);
  EXPECT_FALSE(pass_.exclusions[2].below_directory) << "a pattern as written keeps the matcher's meaning";
  EXPECT_TRUE(snp_excluded("c:\\TEMP\\lib\\libx.so.1", pass_.exclusions));
  EXPECT_FALSE(snp_excluded("c:\\X\\A.TXT", pass_.exclusions));
}

TEST_F(WorkArea, ThePostPassLeavesOutTheMachinesOwnChangingFiles) {
  const std::string memory = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  const std::string profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  // The length is given because the text holds NUL characters that would end it early: 21
  // characters and a NUL, 15 and a NUL, and one more NUL to close the list, 39 in all. The numbers
  // after each path are sizes and must not reach the patterns.
  const std::string paging("C:\\PAGEFILE.SYS 20 50\0D:\\SWAP.SYS 8 8\0\0", 39);
  ASSERT_EQ(plat::reg_set_value(plat::kHiveLocalMachine, memory, "PagingFiles", plat::kRegMultiSz,
                                std::vector<uint8_t>(paging.begin(), paging.end())),
            0);
  put("USERS/ME/x", "");
  ::setenv("USERPROFILE", at("USERS/ME").c_str(), 1);
  ::setenv("SNPTEST_USERS", "C:\\USERS", 1);
  // Account 1 holds a variable that must be expanded to C:\USERS\OTHER. Account 2 is the user's
  // own profile in lower case, which must still be recognised as the directory in USERPROFILE.
  for (const auto& [account, image] : {std::pair{"1", "%SNPTEST_USERS%\\OTHER"}, std::pair{"2", "C:\\users\\me"}}) {
    ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, profiles + "\\" + account), 0);
    ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, profiles + "\\" + account, "ProfileImagePath", image), 0);
  }
  ASSERT_EQ(setup(kSnpPostPass, "[FILESTOEXCLUDEINWINDOWSNT]\n"), 0);
  // Paging files come first, then other profiles, then directories and files below the Windows
  // directory, then three fixed patterns. The paging files do not exist on the sandbox machine, so
  // they get a directory's two patterns, as C:\GONE does in the test above.
  EXPECT_EQ(patterns(), (std::vector<std::string>{
                            "C:\\PAGEFILE.SYS\\*", "C:\\PAGEFILE.SYS\\*.*", "D:\\SWAP.SYS\\*", "D:\\SWAP.SYS\\*.*",
                            "C:\\USERS\\OTHER\\*", "C:\\USERS\\OTHER\\*.*",
                            "C:\\WINDOWS\\SYSTEM32\\CONFIG\\*", "C:\\WINDOWS\\SYSTEM32\\CONFIG\\*.*",
                            "C:\\WINDOWS\\SYSTEM32\\CMOS.RAM\\*", "C:\\WINDOWS\\SYSTEM32\\CMOS.RAM\\*.*",
                            "C:\\WINDOWS\\SYSTEM32\\DHCP\\*", "C:\\WINDOWS\\SYSTEM32\\DHCP\\*.*",
                            "C:\\WINDOWS\\SYSTEM32\\WINS\\*", "C:\\WINDOWS\\SYSTEM32\\WINS\\*.*",
                            "C:\\WINDOWS\\REPAIR\\*", "C:\\WINDOWS\\REPAIR\\*.*", "*\\ntuser.dat", "*\\ntuser.dat.log",
                            "*.lnk"}))
      << "the own profile (USERPROFILE) is compared, the other account's is not";
  EXPECT_TRUE(snp_excluded("c:\\USERS\\OTHER\\Desktop\\notes.txt", pass_.exclusions));
  EXPECT_FALSE(snp_excluded("c:\\USERS\\ME\\notes.txt", pass_.exclusions));

  // The key exists but has no ProfileImagePath. That ends the set-up with the registry's error
  // instead of skipping the account.
  ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, profiles + "\\3"), 0);
  EXPECT_EQ(setup(kSnpPostPass, "[FILESTOEXCLUDEINWINDOWSNT]\n"), ENOENT) << "a profile without its path";
  EXPECT_EQ(logged().front(), "(E) Shotbox failed returning " + std::to_string(ENOENT));
}

TEST_F(WorkArea, MissingStartupFilesAreMadeAndTheDefaultConfigurationIsWrittenOnce) {
  put("AUTOEXEC.BAT", "PATH C:\\DOS\n");
  // Both files are named as monitored entries. The missing one is created with a single remark
  // line and no line feed, and the one that exists keeps its content.
  ASSERT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT]\nC:\\CONFIG.SYS\nC:\\AUTOEXEC.BAT\n"), 0);
  EXPECT_EQ(get("CONFIG.SYS"), "REM shotbox");
  EXPECT_EQ(get("AUTOEXEC.BAT"), "PATH C:\\DOS\n") << "an existing one stays";

  fs::remove(at("QLON/SHTBX.INI"));
  // Called directly, because setup() would write a configuration first.
  ASSERT_EQ(snp_pass_setup(options(kSnpPrePass), pass_), 0);
  // The file keeps the variables as written. They are expanded while it is read, so the monitored
  // entry below already has C:\WINDOWS.
  EXPECT_EQ(get("QLON/SHTBX.INI"), "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\n[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\n");
  ASSERT_EQ(pass_.monitored.size(), 1u);
  EXPECT_EQ(pass_.monitored[0].text, "C:\\WINDOWS\\*.INI");

  put("QLON/SHTBX.INI", "[FILESTOMONITORINWINDOWSNT]\nC:\\MINE.TXT\n");
  ASSERT_EQ(snp_pass_setup(options(kSnpPrePass), pass_), 0);
  EXPECT_EQ(get("QLON/SHTBX.INI"), "[FILESTOMONITORINWINDOWSNT]\nC:\\MINE.TXT\n") << "not overwritten";

  put("OTHER.INI", "[FILESTOMONITORINWINDOWSNT]\nC:\\OTHER.TXT\n");
  // A name with a directory is used as it stands and is not looked for in the product directory.
  ASSERT_EQ(snp_pass_setup(options(kSnpPrePass, "C:\\OTHER.INI"), pass_), 0);
  EXPECT_EQ(pass_.config_path, "C:\\OTHER.INI") << "a file named as written";
  // The default text is not supplied for just any missing name: this one gives 21.
  EXPECT_EQ(snp_pass_setup(options(kSnpPrePass, "NOSUCH.INI"), pass_), 21);
}

TEST_F(WorkArea, MonitoredEntriesAreVisitedFromTheLastLineToTheFirst) {
  ASSERT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT]\nC:\\ONE.TXT\nC:\\TWO.TXT\nC:\\THREE.TXT\n"), 0);
  std::vector<std::string> seen;
  // A callback result other than zero comes back to the caller. ONE is the first line and so the
  // last one visited, which is why all three names are seen although it returns 7.
  EXPECT_EQ(snp_monitored_visit(pass_, [&](const SnpMonitored& m) {
              seen.push_back(m.name);
              return m.name == "ONE" ? 7 : 0;
            }),
            7);
  EXPECT_EQ(seen, (std::vector<std::string>{"THREE", "TWO", "ONE"}));
}

TEST_F(WorkArea, ThePrePassEmptiesItsWorkDirectoryAndThePostPassItsInstallDirectory) {
  ASSERT_EQ(setup(kSnpPrePass, "[FILESTOMONITORINWINDOWSNT]\n"), 0);
  // Neither directory is there yet, so this first call has to create both.
  EXPECT_EQ(snp_work_dirs(pass_, kSnpClearWork, kSnpKeepInstall), 0);
  EXPECT_TRUE(fs::is_directory(at("QLON/WRK")));
  EXPECT_TRUE(fs::is_directory(at("QLON/INST")));
  put("QLON/WRK/filesys.1st", "old");
  put("QLON/WRK/SUB/PREREG", "old");
  put("QLON/INST/DELTAREG", "kept");
  put("KEEP/SECRET.TXT", "kept");
  // A link inside the work directory to a directory outside it. Emptying must remove the link and
  // not follow it, or it would delete files that do not belong to the product.
  fs::create_directory_symlink(at("KEEP"), at("QLON/WRK/OUTSIDE"));
  ::chmod(at("QLON/WRK/filesys.1st").c_str(), 0444);
  // Emptying goes into subdirectories and deletes their files, but the directories themselves
  // remain. The install directory is not touched by this combination.
  EXPECT_EQ(snp_work_dirs(pass_, kSnpClearWork, kSnpKeepInstall), 0) << "a second pre pass";
  EXPECT_FALSE(fs::exists(at("QLON/WRK/filesys.1st"))) << "read-only files too";
  EXPECT_FALSE(fs::exists(at("QLON/WRK/SUB/PREREG")));
  EXPECT_TRUE(fs::is_directory(at("QLON/WRK/SUB"))) << "directories stay";
  // symlink_status looks at the link itself; a plain exists() would look at what it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("QLON/WRK/OUTSIDE")))) << "the link itself is deleted";
  EXPECT_EQ(get("KEEP/SECRET.TXT"), "kept") << "nothing it points to";
  EXPECT_EQ(get("QLON/INST/DELTAREG"), "kept");

  put("QLON/WRK/PREKEY", "kept");
  // The opposite combination: the files that the pre pass left in the work directory must survive,
  // while the install directory is emptied.
  EXPECT_EQ(snp_work_dirs(pass_, kSnpKeepWork, kSnpClearInstall), 0) << "the post pass";
  EXPECT_EQ(get("QLON/WRK/PREKEY"), "kept");
  EXPECT_FALSE(fs::exists(at("QLON/INST/DELTAREG")));
}

}  // namespace
