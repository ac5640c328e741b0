// The INI comparison through the test driver on a sandbox machine: each
// row a saved and a live INI file, the modification file it gives, and
// `snapupd` replaying it on the saved state; the rules as a table; the
// files that stop the comparison and leave what was written.
#include "outside/kvxprogman/progman_groups.h"
#include "outside/kvxprogman/tests/progman_run.h"
#include "snapshot/cmp_ini.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/cmp_testenv.h"

namespace {

namespace fs = std::filesystem;
using cmp_test::Compared;
using cmp_test::Row;

// The live files lie in the sandbox's WINDOWS directory. The helpers name them in host form,
// "WINDOWS/WIN.INI", when writing them and in drive form, "C:\WINDOWS\WIN.INI", when comparing
// them.
class IniCompare : public cmp_test::Compare {
 protected:
  // The saved copy is stored under the bare file name and the live one under WINDOWS. All rows of
  // a call share that name, which matters because the rules for keys depend on it.
  void round_trips_of(const std::string& file, const std::vector<Row>& rows) {
    round_trips(
        rows, "WINDOWS/" + file,
        [&](const Row& row) {
          save(file, row.old_text);
          put("WINDOWS/" + file, row.new_text);
        },
        [&](const Row&) { return compare_ini(file); });
  }
  Compared compare_ini(const std::string& file) {
    return compare("ini", "C:\\WORK\\SAVED\\" + file, "C:\\WINDOWS\\" + file);
  }
};

// The rows fix how keys are matched: section names without regard to case, key names with it, so
// Load and load are two keys. The statement uses the live file's section name while the replay
// keeps the saved spelling. A deleted key stays as "a=" with no value, and its section and
// comments remain. For load, each blank-separated program is a token of its own; "a b" is written
// b first, and as the replay appends, the result is "b a". Commas in a value become "$(COMMA)",
// since a bare one would split the statement's fields.
TEST_F(IniCompare, WinIniChangesReplayOnTheSavedCopy) {
  round_trips_of(
      "WIN.INI",
      {
          {"a changed value gives one AddUniqueKeyPrf and no deletion", "[windows]\nspooler=yes\nBeep=yes\n",
           "[windows]\nspooler=no\nBeep=yes\n", "[WIN.INI]\nAddUniqueKeyPrf(windows,spooler)\nno\n"},
          {"keys, tokens and a section of their own, in the sections' order",
           "[windows]\nspooler=yes\nload=A.EXE\n\n[ports]\nLPT1:=\n",
           "[windows]\nspooler=no\nload=A.EXE B.EXE\n\n[ports]\nLPT1:=\nCOM1:=9600,n,8,1\n\n[acme]\nhome=C:\\ACME\n",
           "[WIN.INI]\n"
           "AddUniqueKeyPrf(windows,spooler)\nno\n"
           "AddTokenPrf(windows,load)\nB.EXE\n"
           "AddUniqueKeyPrf(ports,COM1:)\n9600$(COMMA)n$(COMMA)8$(COMMA)1\n"
           "AddUniqueKeyPrf(acme,home)\n$(BOOT)\\ACME\n"},
          {"a changed load line loses and gains tokens", "[windows]\nload=A.EXE B.EXE\n",
           "[windows]\nload=A.EXE C.EXE\n",
           "[WIN.INI]\nDelTokenPrf(windows,load)\nB.EXE\nAddTokenPrf(windows,load)\nC.EXE\n"},
          {"Load and load are two keys: a deletion and an addition", "[windows]\nLoad=A.EXE\n",
           "[windows]\nload=A.EXE\n",
           "[WIN.INI]\nDelTokenPrf(windows,Load)\nA.EXE\nAddTokenPrf(windows,load)\nA.EXE\n"},
          {"a new load key a b gives b, then a; the replay appends each", "[windows]\nspooler=yes\n",
           "[windows]\nspooler=yes\nload=a b\n",
           "[WIN.INI]\nAddTokenPrf(windows,load)\nb\nAddTokenPrf(windows,load)\na\n",
           "[windows]\nspooler=yes\nload=b a\n"},
          {"section names differing in case are one section", "[windows]\nx=1\n", "[Windows]\nx=2\n",
           "[WIN.INI]\nAddUniqueKeyPrf(Windows,x)\n2\n", "[windows]\nx=2\n"},
          {"a section only in the old file: its keys are deleted, the section stays",
           "[windows]\nx=1\n[old]\na=1\n; note\nb=2\n", "[windows]\nx=1\n",
           "[WIN.INI]\nDelUniqueKeyPrf(old,a)\nDelUniqueKeyPrf(old,b)\n",
           "[windows]\nx=1\n[old]\na=\n; note\nb=\n"},
          {"a 0-byte old file gives only additions", "", "[acme]\nhome=C:\\ACME\nlevel=2\n",
           "[WIN.INI]\nAddUniqueKeyPrf(acme,home)\n$(BOOT)\\ACME\nAddUniqueKeyPrf(acme,level)\n2\n", std::nullopt,
           {"(W) No section detected processing the .INI file 'C:\\WORK\\SAVED\\WIN.INI'"}},
          {"an empty section after a section line is a section", "[windows]\n[empty]\n",
           "[windows]\n[empty]\nkey=1\n", "[WIN.INI]\nAddUniqueKeyPrf(empty,key)\n1\n"},
          {"a line moved within its section gives no statement", "[windows]\na=1\nb=2\n", "[windows]\nb=2\na=1\n",
           ""},
          {"comments, other lines and lines before the first section give none",
           "x=1\n[windows]\n; old note\nword\na=1\n", "x=2\n[windows]\n; new note\nother word\na=1\n\n", ""},
      });
}

// Several device lines can stand in [386Enh], so the value is part of what identifies the line. A
// change from old.386 to new.386 therefore needs a deletion and an addition, where a unique key
// would be overwritten by a single AddUniqueKeyPrf. The untouched device line must survive the
// replay.
TEST_F(IniCompare, SystemIniDevicesAreMultipleKeys) {
  round_trips_of(
      "SYSTEM.INI",
      {
          {"a new device line gives AddMultipleKeyPrf", "[386Enh]\ndevice=*vpicd\n",
           "[386Enh]\ndevice=acme.386\ndevice=*vpicd\n", "[SYSTEM.INI]\nAddMultipleKeyPrf(386Enh,device)\nacme.386\n"},
          {"a changed device line gives the old value's deletion and the new one's addition",
           "[boot]\nshell=progman.exe\n[386Enh]\ndevice=old.386\ndevice=*vdd\n",
           "[boot]\nshell=progman.exe\n[386Enh]\ndevice=new.386\ndevice=*vdd\n",
           "[SYSTEM.INI]\nDelMultipleKeyPrf(386Enh,device)\nold.386\nAddMultipleKeyPrf(386Enh,device)\nnew.386\n"},
      });
}

TEST_F(IniCompare, IgnoredKeysAndProgramManagersOwnFileGiveNoStatement) {
  // The rule for this section covers every key name, so neither the changed value nor the added
  // key may give a statement.
  round_trips_of("DOSAPP.INI", {{"every key of DOS Applications", "[DOS Applications]\nC:\\APP.EXE=1\n",
                                 "[DOS Applications]\nC:\\APP.EXE=2\nC:\\NEW.EXE=3\n", ""}});
  round_trips_of("PROGMAN.INI",
                 {{"PROGMAN.INI is the desktop comparison's", "[Settings]\nAutoArrange=0\n",
                   "[Settings]\nAutoArrange=1\n", ""}});
  // The drive table takes a name in another case for the file that exists.
  fs::remove(at("WINDOWS/PROGMAN.INI"));
  // In lower case the name gets past the exception for PROGMAN.INI, so here it is the rules for
  // order and window that suppress the statements.
  round_trips_of("progman.ini", {{"order and window of Settings", "[Settings]\norder=1 2\nwindow=0 0 640 480 1\n",
                                  "[Settings]\norder=2 1\nwindow=8 8 600 400 0\n", ""}});
}

// Only a name in another case than "PROGMAN.INI" reaches its Groups rule.
TEST_F(IniCompare, GroupKeysBecomeTheGroupsStatementsFromItsFileAndProgramManager) {
  // Program Manager has to be running, since the live group is created through its commands. The
  // test cannot go on without it, hence the ASSERT.
  progman_test::Running pm;
  ASSERT_TRUE(pm.ready());
  clear();
  ASSERT_EQ(progman_test::execute("[CreateGroup(Acme)][AddItem(C:\\ACME\\EDIT.EXE,Acme Editor,,,-1,-1,C:\\ACME)]"), 0);
  // The removed group has no items, but its title is still needed: DeleteGroup names "Old Tools",
  // which is read from the group file and not from the key Group1 or the file name.
  progman::Group old_group{"Old Tools", "", 0, {}};
  save("OLD.GRP", progman::group_file_bytes(old_group).value());
  save("progman.ini", "[Groups]\nGroup1=C:\\WINDOWS\\OLD.GRP\n");
  // The added key gives a bare file name while the removed one has a full path, so both forms are
  // covered.
  put("WINDOWS/progman.ini", "[Groups]\nGroup2=ACME.GRP\n");
  // The deletion is expected before the creation. The empty fields and the two -1 of AddItem do
  // not appear in AddGroupItem, which keeps the command, the title and the working directory.
  const Compared c = compare_ini("progman.ini");
  EXPECT_EQ(c.code, 0) << snap_test::joined(c.log);
  EXPECT_EQ(c.mod.value_or(""),
            "[progman.ini]\n"
            "DeleteGroup(Old Tools)\n"
            "CreateGroup(Acme)\n"
            "AddGroupItem(Acme,$(BOOT)\\ACME\\EDIT.EXE,Acme Editor,$(BOOT)\\ACME)\n")
      << "the removed group's file lies beside the saved copy, the added one's beside the live file";
  // A group file that does not exist ends the comparison with 32, and the first message names the
  // file.
  put("WINDOWS/progman.ini", "[Groups]\nGroup2=C:\\WINDOWS\\GONE.GRP\n");
  const Compared gone = compare_ini("progman.ini");
  EXPECT_EQ(gone.code, 32);
  EXPECT_EQ(gone.log.at(0), "(E) The group file 'C:\\WINDOWS\\GONE.GRP' could not be found");
}

// The options change which tokens stand for a path. With /PROD:C:\APPS\ACME, "$(PROD)" replaces
// the parent C:\APPS, so the program becomes "$(PROD)\ACME\ACME.EXE". The package name
// acme.editor.v1 gives "$(EDITORV1)" for the target drive D:. C:\ACME.LOG lies outside C:\APPS and
// falls back to "$(BOOT)".
TEST_F(IniCompare, ThePassStateNamesTheProductDirectoryAndTheTargetDrive) {
  clear();
  save("WIN.INI", "[acme]\n");
  put("WINDOWS/WIN.INI", "[acme]\nexe=C:\\APPS\\ACME\\ACME.EXE\ndata=D:\\DATA\nlog=C:\\ACME.LOG\n");
  const Compared c = compare("ini", "C:\\WORK\\SAVED\\WIN.INI", "C:\\WINDOWS\\WIN.INI",
                             {"/PROD:C:\\APPS\\ACME", "/NAME:acme.editor.v1", "/DRIVE:D:\\"});
  EXPECT_EQ(c.code, 0) << snap_test::joined(c.log);
  EXPECT_EQ(c.mod.value_or(""), "[WIN.INI]\n"
                                "AddUniqueKeyPrf(acme,exe)\n$(PROD)\\ACME\\ACME.EXE\n"
                                "AddUniqueKeyPrf(acme,data)\n$(EDITORV1)\\DATA\n"
                                "AddUniqueKeyPrf(acme,log)\n$(BOOT)\\ACME.LOG\n");
}

// File, section and key must all match: device is 'M' in [386Enh] of SYSTEM.INI but 'U' in [boot],
// and load is 'T' in WIN.INI but 'U' in OTHER.INI. 'U' is the result where no special rule
// applies, and 'D' marks ignored keys. "load " with its blank is not load, which matters because
// the parser keeps that blank.
TEST(IniRules, TheFirstMatchingRuleWinsWithoutRegardToCase) {
  const struct {
    const char *file, *section, *key;
    char letter;
  } rows[] = {
      {"progman.ini", "settings", "ORDER", 'D'},   {"PROGMAN.INI", "Settings", "Window", 'D'},
      {"PROGMAN.INI", "Settings", "AutoArrange", 'U'}, {"PROGMAN.INI", "Groups", "Group7", 'G'},
      {"DOSAPP.INI", "dos applications", "X", 'D'}, {"SYSTEM.INI", "386enh", "DEVICE", 'M'},
      {"SYSTEM.INI", "boot", "device", 'U'},        {"WIN.INI", "windows", "load", 'T'},
      {"WIN.INI", "Windows", "Run", 'T'},           {"WIN.INI", "Windows", "device", 'M'},
      {"WIN.INI", "Windows", "load ", 'U'},         {"OTHER.INI", "Windows", "load", 'U'},
  };
  for (const auto& r : rows)
    EXPECT_EQ(snp_key_rule_letter(snp_key_rule(r.file, r.section, r.key)), r.letter)
        << r.file << " " << r.section << " " << r.key;
  EXPECT_TRUE(snp_key_ignored("DOSAPP.INI", "DOS Applications", "anything"));
}

// The kinds are 0 for a section, 1 for a key and 2 for any other line. A key is split at its first
// '=' and the blanks on both sides are kept, so "load = a b" gives "load " and " a b". A ';'
// before the '=' makes it an other line, one after it belongs to the value, and an empty name is
// no key.
TEST(IniRules, LinesParseAsSectionsKeysOrOtherLines) {
  const struct {
    const char* line;
    int kind;
    const char *name, *value;
  } rows[] = {
      {"[386Enh]", 0, "386Enh", ""},
      {"  [DOS Applications] ; note", 0, "DOS Applications", ""},
      {"load = a b", 1, "load ", " a b"},
      {"key=", 1, "key", ""},
      {"run=x;y=[z]", 1, "run", "x;y=[z]"},
      {"; comment=1", 2, "", ""},
      {"word", 2, "", ""},
      {"", 2, "", ""},
      {"=value", 2, "", ""},
      {"a;b=c", 2, "", ""},
      {"[unclosed", 2, "", ""},
  };
  for (const auto& r : rows) {
    // A fresh object for each row makes sure that the empty name and value expected for other
    // lines are not left over from the row before.
    SnpIniLine parsed;
    EXPECT_EQ(snp_parse_ini_line(r.line, parsed), r.kind) << r.line;
    EXPECT_EQ(parsed.name, r.name) << r.line;
    EXPECT_EQ(parsed.value, r.value) << r.line;
  }
}

TEST_F(IniCompare, FilesThatCannotBeComparedStopItAndLeaveWhatWasWritten) {
  // "[acme]", its newline and "key=" are 11 bytes; with 32,757 letters and the last newline the
  // file has 32,769. The long line is "key=" and 2,245 letters, 2,249 characters. The length 15
  // keeps the NUL and what follows it in the string.
  const struct {
    const char* what;
    std::string text;
    int code;
    std::string message;
  } rows[] = {
      {"a file of 32,769 bytes", "[acme]\nkey=" + std::string(32769 - 12, 'x') + "\n", 31,
       "(E) The file 'C:\\WINDOWS\\ACME.INI' is to big to be processed"},
      {"a NUL byte", std::string("[acme]\nkey=a\0b\n", 15), 255, "(E) Unexpected error detected"},
      {"a line of 2249 characters", "[acme]\nkey=" + std::string(2249 - 4, 'x') + "\n", 29,
       "(E) A line in text file exceeds the maximum length"},
  };
  for (const auto& row : rows) {
    const std::string first = compare_first();
    save("ACME.INI", "[acme]\nkey=1\n");
    put("WINDOWS/ACME.INI", row.text);
    const Compared c = compare_ini("ACME.INI");
    EXPECT_EQ(c.code, row.code) << row.what;
    // Exactly two messages are required, the cause and the closing line; an ASSERT is used because
    // both are indexed next.
    ASSERT_EQ(c.log.size(), 2u) << row.what << "\n" << snap_test::joined(c.log);
    EXPECT_EQ(c.log[0], row.message) << row.what;
    // The row holds the exit code, which stops at 255, so the logged result for the NUL byte has
    // to be put back to 318.
    EXPECT_EQ(c.log[1], "(E) Shotbox failed returning " + std::to_string(row.code == 255 ? 318 : row.code))
        << row.what;
    // The comparison stops before it adds anything, so the file holds just what the earlier
    // comparison wrote.
    EXPECT_EQ(c.mod.value_or(""), first) << row.what;
  }
}

// Under a double-byte code page a ']' or '[' can be a character's second
// byte: it neither ends a section name nor a key.
class IniCompareDoubleByte : public cmp_test::Compare {
 protected:
  // The test calls the parser and the comparison directly, so the fixture prepares the shared
  // state itself: the lead bytes of code page 932, an open log and an empty variable table, which
  // leaves paths and commas in values untouched. The base goes first because the log lies in its
  // work directory.
  void SetUp() override {
    Compare::SetUp();
    ASSERT_EQ(dbcs_init_lead_bytes(snap_test::cp932_lead), 1);
    snp_log_open({(work() / "SHTBX.LOG").string()});
    snp_set_vars({});
  }
  // The steps run in reverse: the log is closed before the base takes the sandbox down, and the
  // lead bytes are set again without the test's table so that later tests do not inherit it.
  void TearDown() override {
    snp_log_close();
    dbcs_init_lead_bytes();
    Compare::TearDown();
  }
};

TEST_F(IniCompareDoubleByte, SecondBytesThatLookLikeBracketsStayInTheirNames) {
  SnpIniLine parsed;
  // 0x81 is a lead byte and 0x5D alone is ']'. A search byte by byte would end the name after
  // 0x81; the correct name has both bytes and ends at the second 0x5D.
  EXPECT_EQ(snp_parse_ini_line("[\x81\x5D]", parsed), 0);
  EXPECT_EQ(parsed.name, "\x81\x5D");
  EXPECT_EQ(snp_parse_ini_line("\x81\x5B=v", parsed), 1);
  EXPECT_EQ(parsed.name, "\x81\x5B");
  EXPECT_EQ(parsed.value, "v");
  clear();
  save("A.INI", "[\x81\x5D]\nk=1\n");
  put("WINDOWS/A.INI", "[\x81\x5D]\nk=2\n");
  // The last argument is the name for the modification file's heading, "[A.INI]". The double-byte
  // section name must reach the statement with both bytes intact.
  EXPECT_EQ(snp_compare_ini("C:\\PKG\\OUT.MOD", "C:\\WORK\\SAVED\\A.INI", "C:\\WINDOWS\\A.INI", "A.INI"), 0);
  EXPECT_EQ(get("PKG/OUT.MOD"), "[A.INI]\nAddUniqueKeyPrf(\x81\x5D,k)\n2\n");
}

}  // namespace
