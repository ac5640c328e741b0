// The post pass's profile: the options to its head and names (golden
// text), the POST-INSTALL line only with a modification file or registry
// difference, object sections with the host source and the target in path
// variables, the objects of the difference list, and the package directory
// filled from the install directory, which is left empty.
#include <algorithm>
#include <cstdlib>

#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_profile.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

namespace fs = std::filesystem;
using snap_test::read_file;

// Unlike the tests that start the programs, these call the profile's functions inside the test
// process, so the log is opened and closed by the fixture. The machine has two drives, which lets
// the package's drive differ from the system's.
class PassProfile : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    d_ = fs::path(install_->dir()) / "d";
    fs::create_directories(d_);
    // D: gets a host directory of its own, so a package written to the wrong drive is noticed.
    // There is no [folders] section, and for that reason kTokens has no DESKTOP or STARTMNU line.
    snap_test::write_file(fs::path(install_->dir()) / ".platform" / "platform.ini",
                          "[drives]\nC=" + root_.string() + "\nD=" + d_.string() +
                              "\n[system]\nwindir=C:\\WINNT\nsysdir=C:\\WINNT\\SYSTEM32\n");
    put("TOOLS/QLON/SYSLEVEL.SVC", "level");
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (at("TOOLS/QLON").string() + ":" + saved_path_).c_str(), 1);
    for (const char* v : {"USERPROFILE", "TEMP", "TMP"}) ::unsetenv(v);
    snp_log_open({(work() / "SHTBX.LOG").string()});
  }
  void TearDown() override {
    snp_log_close();
    ::setenv("PATH", saved_path_.c_str(), 1);
    Machine::TearDown();
  }

  // The pass of the post pass's command line, its profile in the work
  // directory.
  SnpPass pass_of(const std::vector<std::string>& words) {
    // The words go through the option table into SnpPassOptions and from there into the SnpPass
    // that the profile functions take. The checks are EXPECT_EQ because ASSERT_EQ can only be used
    // in a function returning void.
    std::vector<SnpOption> table = snp_post_options();
    EXPECT_EQ(snp_start_options(words, table, 'C'), 0);
    SnpPassOptions o;
    o.pass = kSnpPostPass;
    // Only the letter is kept: "D:" gives 'D'. The value must not be empty; without the option,
    // the 'C' passed above supplies the drive.
    o.drive_letter = snp_option(table, "/DRIVE").value[0];
    o.share = snp_option(table, "/SHARE").value == "YES";
    o.name = snp_option(table, "/NAME").value;
    o.level = snp_option(table, "/LEVEL").value;
    o.version = snp_option(table, "/VERSION").value;
    o.ini = snp_option(table, "/INI").value;
    o.profile = "C:\\WORK\\" + snp_option(table, "/PROFILE").value;
    SnpPass pass;
    EXPECT_EQ(snp_pass_setup(o, pass), 0);
    // This empties the install directory but keeps the work directory. A test must therefore put
    // its files into INST after calling pass_of, or they are lost.
    EXPECT_EQ(snp_work_dirs(pass, kSnpKeepWork, kSnpClearInstall), 0);
    return pass;
  }
  static std::string section(const std::string& source, const std::string& target, const char* type) {
    return "\nOBJECT:\nSOURCE NAME:        " + source + "\nTARGET NAME:        " + target +
           "\nTYPE:               " + type + "\nACTION:             COPY\n";
  }

  fs::path d_;
  std::string saved_path_;
};

// The head is split from kTokens because the POST-INSTALL line, when there is one, goes exactly
// between the two.
const std::string kHead =
    "GLOBAL NAME:      ACME.EDITOR.V1.REF.200.3\n"
    "DESCRIPTION:      ACME.EDITOR.V1\n"
    "CHANGE FILE TYPE: GEN\n"
    "COMPRESSION TYPE: NONE\n"
    "\n";
const std::string kTokens =
    "\n"
    "DEFAULT TOKEN:  EDITORV1=D:\n"
    "DEFAULT TOKEN:  WINSYSDIR=C:\\WINNT\\SYSTEM32\n"
    "DEFAULT TOKEN:  WINDIR=C:\\WINNT\n"
    "DEFAULT TOKEN:  PROD=C:\\TOOLS\n"
    "DEFAULT TOKEN:  BOOT=C:\n"
    "DEFAULT TOKEN:  C=,\n"
    "\n";

TEST_F(PassProfile, TheOptionsGiveTheHeadTheTokenAndThePackageDirectory) {
  // The name is given in lower case on purpose: the package directory and the head must both show
  // it in upper case.
  const SnpPass pass = pass_of({"/NAME:acme.editor.v1", "/LEVEL:200", "/VERSION:3", "/DRIVE:D:"});
  EXPECT_EQ(snp_package_dir(pass), "D:\\ACME.EDITOR.V1");
  ASSERT_EQ(snp_profile_head(pass), 0);
  EXPECT_EQ(get("WORK/SHTBX.PRO"), kHead + kTokens) << "no POST-INSTALL without a modification file or difference";

  put("TOOLS/QLON/INST/SNAPUPD.MOD", "");
  // Each call writes the profile anew and does not append, so the whole file can be compared after
  // every step.
  ASSERT_EQ(snp_profile_head(pass), 0);
  EXPECT_EQ(get("WORK/SHTBX.PRO"), kHead + kTokens) << "an empty modification file neither";
  // SNAPUPD.MOD is still empty at this point, so the registry difference alone brings in the line,
  // which names the modification file all the same.
  put("TOOLS/QLON/INST/DELTAREG", "REGEDIT\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n\r\n");
  ASSERT_EQ(snp_profile_head(pass), 0);
  EXPECT_EQ(get("WORK/SHTBX.PRO"),
            kHead + "POST-INSTALL:  SNAPUPD.EXE /MOD:$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD /DRIVE:$(EDITORV1)\n" + kTokens);

  const SnpPass defaults = pass_of({"/SHARE:yes", "/PROFILE:MINE.PRO"});
  EXPECT_EQ(snp_package_dir(defaults), "C:\\SHTBX");
  ASSERT_EQ(snp_profile_head(defaults), 0);
  const std::string text = get("WORK/MINE.PRO");
  // The text up to the first blank line is the four head lines without their last line end. They
  // show the defaults: name SHTBX, level 100, version 1.
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "GLOBAL NAME:      SHTBX.REF.100.1\nDESCRIPTION:      SHTBX\nCHANGE FILE TYPE: APPLSHARE\nCOMPRESSION TYPE: NONE");
  EXPECT_NE(text.find("DEFAULT TOKEN:  SHTBX=C:\n"), std::string::npos);

  // Q: is not among the configured drives, so the profile cannot be opened there, and both
  // functions must report it with the same code.
  SnpPass nowhere = pass;
  nowhere.profile = "Q:\\SHTBX.PRO";
  EXPECT_EQ(snp_profile_head(nowhere), 18);
  EXPECT_EQ(snp_profile_object(nowhere, "C:\\X"), 18);
}

TEST_F(PassProfile, ObjectsNameTheirHostSourceAndTheirTargetInPathVariables) {
  const SnpPass pass = pass_of({"/NAME:ACME.EDITOR.V1", "/LEVEL:200", "/VERSION:3", "/DRIVE:D:"});
  ASSERT_EQ(snp_profile_head(pass), 0);
  // X.DLL lies below C:, WINDIR and WINSYSDIR alike, and the longest match has to win. The match
  // ignores case, yet the rest of the path keeps its own, as win.ini shows. A comma becomes $(C).
  // The type depends on the file's name, not its directory: DELTAREG in C:\OTHER is
  // FILE_WITH_TOKENS too. No file is created for these rows, so the sections come from the paths
  // alone.
  const struct {
    const char* full;
    std::string source, target;
    const char* type;
  } cases[] = {
      {"C:\\WINNT\\SYSTEM32\\X.DLL", (root_ / "WINNT/SYSTEM32/X.DLL").string(), "$(WINSYSDIR)\\X.DLL", "FILE"},
      {"D:\\EDIT\\A,B.TXT", (d_ / "EDIT/A,B.TXT").string(), "$(EDITORV1)\\EDIT\\A$(C)B.TXT", "FILE"},
      {"c:\\winnt\\win.ini", (root_ / "winnt/win.ini").string(), "$(WINDIR)\\win.ini", "FILE"},
      {"C:\\TOOLS\\QLON\\INST\\SNAPUPD.MOD", at("TOOLS/QLON/INST/SNAPUPD.MOD").string(),
       "$(PROD)\\QLON\\INST\\SNAPUPD.MOD", "FILE_WITH_TOKENS"},
      {"C:\\OTHER\\DELTAREG", (root_ / "OTHER/DELTAREG").string(), "$(BOOT)\\OTHER\\DELTAREG", "FILE_WITH_TOKENS"},
  };
  std::string expected = kHead + kTokens;
  for (const auto& c : cases) {
    ASSERT_EQ(snp_profile_object(pass, c.full), 0) << c.full;
    expected += section(c.source, c.target, c.type);
  }
  EXPECT_EQ(get("WORK/SHTBX.PRO"), expected);
}

TEST_F(PassProfile, TheDifferenceListAndTheInstallDirectoryBecomeObjects) {
  const SnpPass pass = pass_of({"/NAME:ACME.EDITOR.V1", "/LEVEL:200", "/VERSION:3", "/DRIVE:D:"});
  ASSERT_EQ(snp_profile_head(pass), 0);
  EXPECT_EQ(snp_profile_difference_objects(pass), 36) << "no difference list";
  std::string deep = "DEEP", deep_host = "DEEP";
  // Each round adds six characters, so with "DEEP" the directory part is 1,204 long. The second
  // string is the same path with the host's separators.
  for (int i = 0; i < 200; ++i) deep += "\\LEVEL", deep_host += "/LEVEL";
  put("TOOLS/QLON/WRK/filesys.dif", "c:\\EDITOR\\EDIT.EXE\nc:\\EDITOR\\A,B.TXT\nc:\\" + deep + "\\F.TXT\n");
  ASSERT_EQ(snp_profile_difference_objects(pass), 0);
  // The list is used up by the call that read it; calling again would give the 36 seen above.
  EXPECT_FALSE(fs::exists(at("TOOLS/QLON/WRK/filesys.dif")));
  EXPECT_EQ(get("WORK/SHTBX.PRO"),
            kHead + kTokens + section(at("EDITOR/EDIT.EXE").string(), "$(BOOT)\\EDITOR\\EDIT.EXE", "FILE") +
                section(at("EDITOR/A,B.TXT").string(), "$(BOOT)\\EDITOR\\A$(C)B.TXT", "FILE") +
                section(at(deep_host + "/F.TXT").string(), "$(BOOT)\\" + deep + "\\F.TXT", "FILE"))
      << "a path of 1,200 characters is one object";

  // The head is rewritten to drop the objects added so far, and this happens while INST is still
  // empty. Were the files below put first, a POST-INSTALL line would appear and the offset used to
  // cut off the head would no longer fit.
  ASSERT_EQ(snp_profile_head(pass), 0);
  put("TOOLS/QLON/INST/SNAPUPD.MOD", "[WIN.INI]\n");
  put("TOOLS/QLON/INST/DELTAREG", "REGEDIT\r\n");
  put("TOOLS/QLON/INST/EMPTY", "");
  ASSERT_EQ(snp_profile_package_objects(pass), 0);
  EXPECT_TRUE(fs::is_empty(at("TOOLS/QLON/INST"))) << "the install directory is emptied";
  EXPECT_EQ(read_file(d_ / "ACME.EDITOR.V1/SNAPUPD.MOD"), "[WIN.INI]\n");
  EXPECT_EQ(read_file(d_ / "ACME.EDITOR.V1/DELTAREG"), "REGEDIT\r\n");
  EXPECT_FALSE(fs::exists(d_ / "ACME.EDITOR.V1/EMPTY")) << "an empty file is not packaged";
  std::string objects = get("WORK/SHTBX.PRO").substr((kHead + kTokens).size());
  const std::string mod = section((d_ / "ACME.EDITOR.V1/SNAPUPD.MOD").string(),
                                  "$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD", "FILE_WITH_TOKENS");
  const std::string delta = section((d_ / "ACME.EDITOR.V1/DELTAREG").string(), "$(EDITORV1)\\ACME.EDITOR.V1\\DELTAREG",
                                    "FILE_WITH_TOKENS");
  // A directory's entries come in no fixed order, so either sequence of the two sections is
  // accepted.
  EXPECT_TRUE(objects == mod + delta || objects == delta + mod) << objects;
}

}  // namespace
