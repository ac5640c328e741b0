// The update pass's profile, group, shell and file statements on a sandbox
// machine with Program Manager's stand-in running: one modification file
// of every kind replayed and the files compared byte for byte, the edge
// cases of each statement as table rows, the group files turned into
// statements, and trees that hold symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include "snapshot/snp_log.h"
#include "snapshot/tests/snap_testenv.h"
#include "snapshot/tests/system_machine.h"
#include "snapshot/upd_files.h"
#include "snapshot/upd_group.h"

namespace {

namespace fs = std::filesystem;
using snap_test::Ran;
using snap_test::read_file;

const char* const kMod = "/MOD:C:\\PKG\\SNAPUPD.MOD";

class UpdSystem : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    d_root_ = fs::path(install_->dir()) / "d";
    fs::create_directories(d_root_);
    platform_ini("");
    put("WINDOWS/PROGMAN.INI", "[Settings]\nWindow=0 0 640 480 1\n");
  }
  // Drives C: and D:.
  void platform_ini(const std::string& more) {
    fs::create_directories(fs::path(install_->dir()) / ".platform");
    snap_test::write_file(fs::path(install_->dir()) / ".platform" / "platform.ini",
                          snap_system::platform_ini(root_, d_root_) + more);
  }
  Ran run_mod(const std::string& text) {
    put("PKG/SNAPUPD.MOD", text);
    return snapupd({kMod, "/DRIVE:C:\\PKG"});
  }
  static std::string last(const Ran& r) { return r.log.empty() ? std::string() : r.log.back(); }
  std::string on_d(const std::string& rel) const { return read_file(d_root_ / rel); }
  static std::string tree(const fs::path& dir) { return snap_system::tree(dir); }
  fs::path d_root_;
};

TEST_F(UpdSystem, OneModificationFileChangesProfilesGroupsShortcutsAndTrees) {
  snap_system::lay_machine(root_);
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  const Ran r = run_mod(snap_system::kMod);
  EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
  ASSERT_EQ(r.log.size(), 7u) << snap_test::joined(r.log);
  EXPECT_EQ(r.log.at(0), ">>> Creating shortcut: C:\\WINDOWS\\Start Menu\\Programs\\Acme\\Acme Editor.lnk");
  EXPECT_EQ(r.log.at(1), "(E) Error attempting to open the file 'C:\\OLDTREE'")
      << "a tree's section is no text to load, and that is no failure";
  snap_system::expect_machine(root_, d_root_);
}

TEST_F(UpdSystem, ProfileStatementsKeepToWholeTokensSectionsAndTheirLimits) {
  const std::string long_value(120, 'v');
  const struct {
    const char* what;
    std::string ini, mod;
    int code;
    std::string after, last_line;
  } rows[] = {
      {"AddTokenPrf on a missing key", "[windows]\nother=1\n", "AddTokenPrf(windows,load)\nB\n", 0,
       "[windows]\nother=1\nload=B\n", ""},
      {"DelTokenPrf of B from A BC B takes the word, not the B of BC", "[windows]\nload=A BC B\n",
       "DelTokenPrf(windows,load)\nB\n", 0, "[windows]\nload=A BC\n", ""},
      {"DelTokenPrf of a token only inside a longer word", "[windows]\nload=ABC BCD\n",
       "DelTokenPrf(windows,load)\nBC\n", 0, "[windows]\nload=ABC BCD\n", ""},
      {"DelTokenPrf of the first word", "[windows]\nload=b c\n", "DelTokenPrf(windows,load)\nB\n", 0,
       "[windows]\nload=c\n", ""},
      {"AddTokenPrf of a word the value holds in another case", "[windows]\nload=a.exe B.EXE\n",
       "AddTokenPrf(windows,load)\nb.exe\n", 0, "[windows]\nload=a.exe B.EXE\n", ""},
      {"AddTokenPrf past 128 characters", "[windows]\nload=" + long_value + "\n",
       "AddTokenPrf(windows,load)\nTOKEN.EXE\n", 29, "[windows]\nload=" + long_value + "\n",
       "(E) Shotbox failed returning 29"},
      {"DelTokenPrf of a value of 129 characters", "[windows]\nload=" + std::string(129, 'w') + "\n",
       "DelTokenPrf(windows,load)\nw\n", 29, "[windows]\nload=" + std::string(129, 'w') + "\n",
       "(E) Shotbox failed returning 29"},
      {"DelUniqueKeyPrf keeps the key empty", "[windows]\nspooler=yes\n", "DelUniqueKeyPrf(windows,spooler)\n", 0,
       "[windows]\nspooler=\n", ""},
      {"AddMultipleKeyPrf into a section that is not there", "[boot]\nx=1\n",
       "AddMultipleKeyPrf(386Enh,device)\nA.386\n", 0, "[boot]\nx=1\n[386Enh]\ndevice=A.386\n", ""},
      {"AddMultipleKeyPrf of an entry only in a later section", "[386Enh]\n[other]\ndevice=A.386\n",
       "AddMultipleKeyPrf(386Enh,device)\nA.386\n", 0, "[386Enh]\ndevice=A.386\n[other]\ndevice=A.386\n", ""},
      {"DelMultipleKeyPrf of an entry that is not there", "[386Enh]\ndevice=A.386\n",
       "DelMultipleKeyPrf(386Enh,device)\nB.386\n", 0, "[386Enh]\ndevice=A.386\n", ""},
      {"DelMultipleKeyPrf of the only line", "[386Enh]\n", "DelMultipleKeyPrf(386Enh,device)\nB.386\n", 0,
       "[386Enh]\n", ""},
      {"AddMultipleKeyPrf over a line of 2249 characters", "[x]\n" + std::string(2249, 'l') + "\n",
       "AddMultipleKeyPrf(x,k)\nv\n", 29, "[x]\n" + std::string(2249, 'l') + "\n", "(E) Shotbox failed returning 29"},
  };
  for (const auto& row : rows) {
    put("WINDOWS/TEST.INI", row.ini);
    const Ran r = run_mod("[TEST.INI]\n" + row.mod);
    EXPECT_EQ(r.code, row.code) << row.what << "\n" << snap_test::joined(r.log);
    EXPECT_EQ(get("WINDOWS/TEST.INI"), row.after) << row.what;
    if (!row.last_line.empty()) {
      EXPECT_EQ(last(r), row.last_line) << row.what;
    }
  }

  put("WORK/TEST.INI", "[windows]\nload=" + std::string(130, 'w') + "\n");
  put("WINDOWS/TEST.INI", "[windows]\n");
  const Ran bare = run_mod("[TEST.INI]\nAddUniqueKeyPrf(windows,k)\nv\n");
  EXPECT_EQ(bare.code, 0) << "a bare name is the Windows directory's file, its text too\n" << snap_test::joined(bare.log);
  EXPECT_EQ(get("WINDOWS/TEST.INI"), "[windows]\nk=v\n");
  put("APP/OTHER.TXT", "");
  const Ran elsewhere = run_mod("[C:\\APP\\APP.INI]\nAddUniqueKeyPrf(s,k)\nv\n");
  EXPECT_EQ(elsewhere.code, 0) << snap_test::joined(elsewhere.log);
  EXPECT_EQ(get("APP/APP.INI"), "[s]\nk=v\n") << "a name with its path is that file";
  const Ran no_dir = run_mod("[C:\\NODIR\\X.INI]\nAddUniqueKeyPrf(s,k)\nv\n");
  EXPECT_EQ(no_dir.code, 2);
  EXPECT_EQ(no_dir.log.at(0), "(E) Error writing a profile string to the 'C:\\NODIR\\X.INI' file");
  EXPECT_EQ(last(no_dir), "(E) Shotbox failed returning 53");
}

TEST_F(UpdSystem, GroupAndShellStatementsNeedProgramManagerAndTheirSectionKind) {
  const struct {
    const char* mod;
    int code;
    std::string last_line;
  } rows[] = {
      {"[PROGMAN.INI]\nCreateGroup(G)\n", 23, "(E) Shotbox failed returning 23"},
      {"[PROGMAN.INI]\nAddGroupItem(G,A.EXE,A,C:\\)\n", 23, "(E) Shotbox failed returning 23"},
      {"[PROGMAN.INI]\nDelGroupItem(G,A)\n", 23, "(E) Shotbox failed returning 23"},
      {"[PROGMAN.INI]\nDeleteGroup(G)\n", 23, "(E) Shotbox failed returning 23"},
      {"[Desktop]\nCreateGroup(G)\n", 2, "(E) Shotbox failed returning 54"},
      {"[WIN.INI]\nCreateLink(C:\\A.LNK,C:\\A.EXE,,,,,0,0)\n", 2, "(E) Shotbox failed returning 54"},
      {"[X.TXT]\nRemoveFolder(C:\\X)\n", 2, "(E) Shotbox failed returning 54"},
      {"[Start Menu]\nAddUniqueKeyPrf(s,k)\nv\n", 2, "(E) Shotbox failed returning 54"},
      {"[Desktop]\nDelGroupItem(G,A)\n", 2, "(E) Shotbox failed returning 54"},
  };
  for (const auto& row : rows) {
    const Ran r = run_mod(row.mod);
    EXPECT_EQ(r.code, row.code) << row.mod << snap_test::joined(r.log);
    EXPECT_EQ(last(r), row.last_line) << row.mod;
    if (row.code == 23) {
      EXPECT_EQ(r.log.at(0), "(E) Unexpected error detected") << row.mod;
    }
  }
}

TEST_F(UpdSystem, ANameFromThePackageCannotAddAProgramManagerCommand) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  ASSERT_EQ(progman_test::execute("[CreateGroup(Main)]"), 0);
  const Ran r = run_mod("[PROGMAN.INI]\nCreateGroup(A\"B)\nCreateGroup(X)][DeleteGroup(Main)\n"
                        "AddGroupItem(Y,C:\\A.EXE /X)][DeleteGroup(Main,Item,C:\\)\n");
  EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
  EXPECT_EQ(progman_test::request("PROGMAN"), "Main\r\nA\"B\r\nX)][DeleteGroup(Main\r\nY\r\n")
      << "a name holding a quote goes unchanged; the others stay whole names";
  EXPECT_EQ(progman_test::request("Y"), "\"Y\",C:\\WINDOWS\\Y.GRP,1,1\r\n"
                                        "\"Item\",\"C:\\A.EXE /X)][DeleteGroup(Main\",C:\\,C:\\A.EXE,8,8,0,0,0\r\n");
}

TEST_F(UpdSystem, ShellStatementEdges) {
  put("WINDOWS/Desktop", "a file where a folder belongs");
  put("WINDOWS/Start Menu/Dir.lnk/inside", "x");
  put("WINDOWS/Start Menu/RO/locked.lnk", "x");
  fs::permissions(at("WINDOWS/Start Menu/RO/locked.lnk"), fs::perms::owner_read);
  put("KEEP/SECRET.TXT", "kept");
  fs::create_directory_symlink(at("KEEP"), at("WINDOWS/Start Menu/RO/OUT"));
  fs::create_directory_symlink(at("KEEP"), at("WINDOWS/Start Menu/LINKED"));
  const std::string long_name = "C:\\WINDOWS\\Start Menu\\" + std::string(240, 'n') + ".lnk";
  const struct {
    const char* what;
    std::string mod;
    int code;
    std::vector<std::string> log;
  } rows[] = {
      {"a folder whose parent is a file", "CreateFolder(C:\\WINDOWS\\Desktop\\New,,,0)\n", 2,
       {"(E) Error attempting to create the directory 'C:\\WINDOWS\\Desktop'", "Logging error information...",
        "============================", "File.........: upd_shell.cpp", "Return code..: 75",
        "(E) Shotbox failed returning 75"}},
      {"a folder that exists", "CreateFolder(C:\\WINDOWS\\Start Menu\\RO,,,0)\n", 0, {}},
      {"a shortcut path over 255 characters", "CreateLink(" + long_name + ",A.EXE,,,,,0,0)\n", 23,
       {">>> Creating shortcut: " + long_name, "(E) Unexpected error detected", "Logging error information...",
        "============================", "File.........: upd_shell.cpp", "Return code..: 1036",
        "(E) Shotbox failed returning 23"}},
      {"RemoveLink of a directory", "RemoveLink(C:\\WINDOWS\\Start Menu\\Dir.lnk)\n", 2,
       {"(E) Cannot delete the file 'C:\\WINDOWS\\Start Menu\\Dir.lnk'", "Logging error information...",
        "============================", "File.........: upd_shell.cpp", "Return code..: 1021",
        "(E) Shotbox failed returning 61"}},
      {"RemoveFolder of a folder that is not there", "RemoveFolder(C:\\WINDOWS\\Start Menu\\None)\n", 0, {}},
      {"RemoveFolder with a read-only shortcut and a link out", "RemoveFolder(C:\\WINDOWS\\Start Menu\\RO)\n", 0, {}},
      {"RemoveFolder of a link takes the link", "RemoveFolder(C:\\WINDOWS\\Start Menu\\LINKED)\n", 0, {}},
  };
  for (const auto& row : rows) {
    const Ran r = run_mod("[Start Menu]\n" + row.mod);
    EXPECT_EQ(r.code, row.code) << row.what << "\n" << snap_test::joined(r.log);
    std::vector<std::string> log = r.log;
    for (std::string& l : log)
      if (l.rfind("File.........: ", 0) == 0) l = "File.........: " + fs::path(l.substr(15)).filename().string();
    std::erase_if(log, [](const std::string& l) { return l.rfind("Line.........: ", 0) == 0; });
    EXPECT_EQ(log, row.log) << row.what;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("WINDOWS/Start Menu/RO"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("WINDOWS/Start Menu/LINKED"))));
  EXPECT_EQ(tree(at("KEEP")), "SECRET.TXT: kept\n");
}

TEST_F(UpdSystem, TreeStatementEdges) {
  for (int n = 0; n < 190; ++n) fs::create_directories(at("WIDE/D" + std::to_string(n)));
  put("WIDE/F.TXT", "f");
  put("ONE/SUB/EMPTY/.keep", "");
  fs::remove(at("ONE/SUB/EMPTY/.keep"));
  put("ONE/SUB/A.TXT", "a");
  put("READONLY/R.TXT", "r");
  fs::permissions(at("READONLY/R.TXT"), fs::perms::owner_read);
  const struct {
    const char* what;
    std::string mod;
    int code;
    std::string last_line;
  } rows[] = {
      {"DeleteTree of a directory that is not there", "[C:\\NONE]\nDeleteTree()\n", 0, ""},
      {"DeleteTree over 189 directories", "[C:\\WIDE]\nDeleteTree()\n", 23, "(E) Shotbox failed returning 23"},
      {"DeleteFile of a read-only file", "[C:\\READONLY\\R.TXT]\nDeleteFile()\n", 0, ""},
      {"DeleteFile of a file that is not there", "[C:\\NONE.TXT]\nDeleteFile()\n", 0, ""},
      {"XCopy of a pattern without a match", "[C:\\ONE\\*.DOC]\nXCopy(D:\\OUT\\)\n", 44,
       "(E) Shotbox failed returning 44"},
      {"XCopy of a directory that is not there", "[C:\\NONE\\*.*]\nXCopy(D:\\OUT\\)\n", 44,
       "(E) Shotbox failed returning 44"},
      {"XCopy with an empty subdirectory", "[C:\\ONE\\*.*]\nXCopy(D:\\OUT\\*.BAK)\n", 0, ""},
  };
  for (const auto& row : rows) {
    const Ran r = run_mod(row.mod);
    EXPECT_EQ(r.code, row.code) << row.what << "\n" << snap_test::joined(r.log);
    if (!row.last_line.empty()) {
      EXPECT_EQ(last(r), row.last_line) << row.what;
    } else {
      EXPECT_EQ(r.log, std::vector<std::string>{}) << row.what;
    }
  }
  EXPECT_TRUE(fs::exists(at("WIDE/F.TXT")) == false) << "the files went before the limit was met";
  EXPECT_FALSE(fs::exists(at("READONLY/R.TXT")));
  EXPECT_EQ(tree(d_root_), "OUT/\nOUT/SUB.BAK/\nOUT/SUB/\nOUT/SUB/A.BAK: a\nOUT/SUB/EMPTY.BAK/\n")
      << "a directory takes the destination's extension as a file does";
}

TEST(UpdCopyDestination, EachMatchMapsToItsDestination) {
  const struct {
    const char* source;
    const char* destination;
    const char* match;
    const char* to;
  } rows[] = {
      {"C:\\SRC\\*.*", "D:\\TARGET\\", "C:\\SRC\\SUB\\A.TXT", "D:\\TARGET\\SUB\\A.TXT"},
      {"C:\\SRC\\*.*", "D:\\TARGET", "C:\\SRC\\SUB\\A.TXT", "D:\\SUB\\TARGET.TXT"},
      {"C:\\SRC\\*.*", "\\TARGET\\", "C:\\SRC\\A.TXT", "C:\\TARGET\\A.TXT"},
      {"C:\\SRC\\*.*", "D:\\T\\NEW.*", "C:\\SRC\\A.TXT", "D:\\T\\NEW.TXT"},
      {"C:\\SRC\\*.*", "D:\\T\\*.BAK", "C:\\SRC\\A.TXT", "D:\\T\\A.BAK"},
      {"C:\\SRC\\*.*", "D:\\T\\NAME.", "C:\\SRC\\A.TXT", "D:\\T\\NAME.TXT"},
      {"C:\\SRC\\*.*", "D:", "C:\\SRC\\A.TXT", "D:\\SRC\\A.TXT"},
  };
  for (const auto& r : rows) EXPECT_EQ(upd_copy_destination(r.source, r.destination, r.match), r.to) << r.destination;
}

// The group files that Program Manager's stand-in writes, turned into
// statements.
class GroupFiles : public UpdSystem {
 protected:
  void SetUp() override {
    UpdSystem::SetUp();
    ::chdir(work().c_str());
    snp_log_open({(work() / "groups.log").string()});
  }
  void TearDown() override {
    snp_log_close();
    UpdSystem::TearDown();
  }
  std::vector<std::string> log() const { return snap_test::log_lines(read_file(work() / "groups.log")); }
  std::string mod() const { return fs::exists(work() / "OUT.MOD") ? read_file(work() / "OUT.MOD") : ""; }
};

TEST_F(GroupFiles, ANewGroupGivesCreateGroupAndItsItemsInProgramManagersOrder) {
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  ASSERT_EQ(progman_test::execute("[CreateGroup(Acme)][AddItem(\"C:\\ACME\\EDIT.EXE\",\"Acme Editor\",,,-1,-1,C:\\ACME)]"
                                  "[AddItem(C:\\ACME\\VIEW.EXE,Viewer,,,-1,-1,C:\\ACME\\BIN)]"
                                  "[AddItem(NOTEPAD.EXE README.TXT,Read Me)]"),
            0);
  ASSERT_EQ(progman_test::execute("[CreateGroup(Empty)]"), 0);
  EXPECT_EQ(snp_group_added("C:\\WORK\\OUT.MOD", "C:\\WINDOWS\\ACME.GRP"), 0);
  EXPECT_EQ(snp_group_added("C:\\WORK\\OUT.MOD", "C:\\WINDOWS\\EMPTY.GRP"), 0);
  EXPECT_EQ(snp_group_removed("C:\\WORK\\OUT.MOD", "C:\\WINDOWS\\EMPTY.GRP"), 0);
  EXPECT_EQ(mod(),
            "CreateGroup(Acme)\n"
            "AddGroupItem(Acme,C:\\ACME\\EDIT.EXE,Acme Editor,C:\\ACME)\n"
            "AddGroupItem(Acme,C:\\ACME\\VIEW.EXE,Viewer,C:\\ACME\\BIN)\n"
            "AddGroupItem(Acme,NOTEPAD.EXE README.TXT,Read Me,)\n"
            "CreateGroup(Empty)\n"
            "DeleteGroup(Empty)\n");
  EXPECT_EQ(log(), std::vector<std::string>{});
}

TEST_F(GroupFiles, GroupFilesThatCannotBeTakenAndProgramManagerAbsent) {
  put("WINDOWS/BIG.GRP", std::string(40000, 'g'));
  put("WINDOWS/BAD.GRP", std::string(36, 'x') + "\xff\x7f");
  progman::Group g{"Gone", "", 0, {}};
  put("WINDOWS/GONE.GRP", progman::group_file_bytes(g).value());
  const struct {
    const char* file;
    int code;
    std::string message;
  } rows[] = {
      {"C:\\WINDOWS\\BIG.GRP", 31, "(E) The file 'C:\\WINDOWS\\BIG.GRP' is to big to be processed"},
      {"C:\\WINDOWS\\NONE.GRP", 32, "(E) The group file 'C:\\WINDOWS\\NONE.GRP' could not be found"},
      {"C:\\WINDOWS\\BAD.GRP", 28, "(E) Error detected reading from the file 'C:\\WINDOWS\\BAD.GRP'"},
      {"C:\\WINDOWS\\GONE.GRP", 33, "(E) The Group information 'Gone' could not be addressed"},
  };
  for (const auto& row : rows) {
    fs::remove(work() / "groups.log");
    snp_log_close();
    snp_log_open({(work() / "groups.log").string()});
    EXPECT_EQ(snp_group_added("C:\\WORK\\OUT.MOD", row.file), row.code) << row.file;
    EXPECT_EQ(log().at(0), row.message) << row.file;
  }
  EXPECT_EQ(mod(), "CreateGroup(Gone)\n") << "the statement written before the query stays";
  std::string reply = "kept";
  EXPECT_EQ(snp_query_group("Gone", reply), 33);
  EXPECT_EQ(reply, "");
}

TEST(GroupItemLine, TheFieldsLoseOneQuoteEachSide) {
  const struct {
    const char* line;
    int code;
    const char* name;
    const char* command;
    const char* directory;
  } rows[] = {
      {"\"Acme Editor\",\"C:\\ACME\\EDIT.EXE\",C:\\ACME,C:\\ACME\\EDIT.EXE,8,8,0,0,0", 0, "Acme Editor",
       "C:\\ACME\\EDIT.EXE", "C:\\ACME"},
      {"\"A\",\"B\",\"C\",D,E", 0, "A", "B", "C"},
      {"\"\"Q\"\",\"B\",,,", 0, "\"Q", "B", ""},
      {"\"A\",\"B\",C", 33, "", "", ""},
  };
  for (const auto& r : rows) {
    std::string name, command, directory;
    EXPECT_EQ(snp_parse_group_item(r.line, name, command, directory), r.code) << r.line;
    if (r.code) continue;
    EXPECT_EQ(name, r.name) << r.line;
    EXPECT_EQ(command, r.command) << r.line;
    EXPECT_EQ(directory, r.directory) << r.line;
  }
}

}  // namespace
