// The modification file: what each writer appends, and what the reader
// makes of statement lines, good and bad, with the message each bad one
// gives.
#include "snapshot/mod_file.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

using snap_test::log_lines;
using snap_test::read_file;

// Gives each test a sandbox drive, an open log and a fixed set of variables. The writers turn
// paths into these variables and the reader turns them back, so the expected texts below depend on
// the values set here.
class ModFile : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    snp_log_open({(work() / "SHTBX.LOG").string()});
    // The values overlap: C:\WINDOWS\SYSTEM also begins with the values of $(WINDIR) and $(BOOT),
    // yet the writers must give $(WINSYSDIR), the longest match. The comma has two names; the
    // writers give $(COMMA), and the reader is tried with both.
    snp_set_vars({{"$(WINSYSDIR)", "C:\\WINDOWS\\SYSTEM"}, {"$(WINDIR)", "C:\\WINDOWS"}, {"$(BOOT)", "C:"},
                  {"$(C)", ","}, {"$(COMMA)", ","}});
  }
  void TearDown() override {
    // The log file lies in the sandbox, so it is closed before the machine is taken down.
    snp_log_close();
    Machine::TearDown();
  }
  std::vector<std::string> logged() const { return log_lines(read_file(work() / "SHTBX.LOG")); }

  // The statement of a file of `text`: its result and what it read.
  int read_one(const std::string& text, ModStatement& st) {
    // The same R.MOD is written anew for each call, so a case sees its own text and nothing of the
    // case before.
    put("R.MOD", text);
    ModReader reader;
    EXPECT_TRUE(reader.open(at("R.MOD").string()));
    bool end = false;
    return reader.read(st, end);
  }
};

TEST_F(ModFile, EveryWriterAppendsItsStatementWithPathsAsVariables) {
  const std::string mod = "C:\\OUT.MOD";
  // These strings are not const because their writers substitute the variables in the caller's own
  // text; the checks after the file comparison read them again.
  std::string section = "C:\\WINDOWS\\MY.INI";
  std::string token = "C:\\WINDOWS\\SYSTEM";
  std::string line = "C:\\WINDOWS\\A,B";
  std::string command = "C:\\WINDOWS\\APP.EXE /A,B";
  std::string dir = "C:\\WINDOWS";
  int once = 0;
  ASSERT_EQ(mod_write_section(section, mod), 0);
  ASSERT_EQ(mod_write_system_section(mod, 1, &once), 0);
  ASSERT_EQ(mod_write_insert_command(mod, "DEVICE", "HIMEM.SYS", 2, "DEVICE=C:\\WINDOWS\\HIMEM.SYS"), 0);
  ASSERT_EQ(mod_write_delete_command(mod, "SET", "TEMP"), 0);
  ASSERT_EQ(mod_write_insert_token(mod, "PATH", "", 3, token), 0);
  ASSERT_EQ(mod_write_delete_token(mod, "PATH", "", token), 0);
  ASSERT_EQ(mod_write_add_line(mod, "REM C:\\WINDOWS", 5), 0);
  ASSERT_EQ(mod_write_delete_line(mod, line), 0);
  ASSERT_EQ(mod_write_add_unique_key(mod, "windows", "load", "C:\\WINDOWS\\X.EXE"), 0);
  ASSERT_EQ(mod_write_add_multiple_key(mod, "fonts", "f", "v"), 0);
  ASSERT_EQ(mod_write_del_multiple_key(mod, "fonts", "f", "v"), 0);
  ASSERT_EQ(mod_write_add_token_prf(mod, "windows", "run", "A"), 0);
  ASSERT_EQ(mod_write_del_token_prf(mod, "windows", "run", "B"), 0);
  ASSERT_EQ(mod_write_del_unique_key(mod, "windows", "old"), 0);
  ASSERT_EQ(mod_write_create_group(mod, "Tools"), 0);
  ASSERT_EQ(mod_write_delete_group(mod, "Old"), 0);
  // A comma separates the fields of this statement, so the one inside the command has to be
  // written as $(COMMA); otherwise the reader would see one field too many.
  ASSERT_EQ(mod_write_add_group_item(mod, "Tools", command, "App", dir), 0);
  ASSERT_EQ(mod_write_del_group_item(mod, "Tools", "App"), 0);
  EXPECT_EQ(once, 1);
  // The file is compared whole, so the order of the calls above matters and each writer has to
  // append. The backslash between the question marks keeps the compiler from taking them and the
  // parenthesis as a trigraph.
  EXPECT_EQ(get("OUT.MOD"),
            "[$(WINDIR)\\MY.INI]\n"
            "[AUTOEXEC.BAT]\n"
            "InsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=$(WINDIR)\\HIMEM.SYS\n"
            "DeleteCommand(SET,TEMP)\n"
            "InsertToken(PATH,,RIGHT)\n$(WINSYSDIR)\n"
            "DeleteToken(PATH,)\n$(WINSYSDIR)\n"
            "AddLine(?\?)\nREM $(WINDIR)\n"
            "DeleteLine()\n$(WINDIR)\\A$(COMMA)B\n"
            "AddUniqueKeyPrf(windows,load)\n$(WINDIR)\\X.EXE\n"
            "AddMultipleKeyPrf(fonts,f)\nv\n"
            "DelMultipleKeyPrf(fonts,f)\nv\n"
            "AddTokenPrf(windows,run)\nA\n"
            "DelTokenPrf(windows,run)\nB\n"
            "DelUniqueKeyPrf(windows,old)\n"
            "CreateGroup(Tools)\n"
            "DeleteGroup(Old)\n"
            "AddGroupItem(Tools,$(WINDIR)\\APP.EXE /A$(COMMA)B,App,$(WINDIR))\n"
            "DelGroupItem(Tools,App)\n");
  EXPECT_EQ(section, "$(WINDIR)\\MY.INI") << "the caller sees its own text substituted";
  EXPECT_EQ(token, "$(WINSYSDIR)");
  EXPECT_EQ(command, "$(WINDIR)\\APP.EXE /A$(COMMA)B");
  char word[7] = "keep";
  for (uint16_t code : {1, 2, 3, 4, 5}) EXPECT_NE(std::string(mod_position_word(code)), "");
  EXPECT_STREQ(mod_position_word(6), "");
  EXPECT_STREQ(word, "keep");
  EXPECT_EQ(mod_write_section(section, "Q:\\NO.MOD"), 24) << "a drive the table does not map";
  // With D: standing for /dev, D:\FULL is the device /dev/full, which can be opened but fails each
  // write with ENOSPC. That error is 28, hence the 1028 in the log, while the writer itself
  // returns 34.
  platform_ini("[drives]\nD=/dev\n");
  EXPECT_EQ(mod_write_create_group("D:\\FULL", "G"), 34) << "a write that fails on a full disk";
  const std::vector<std::string> lines = logged();
  // Guards the index below: with fewer than six lines, the unsigned subtraction would wrap around.
  // The failure's entry is six lines long, from the message to the return code.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[lines.size() - 6], "(E) An error occurred updating the .MOD file 'D:\\FULL'");
  EXPECT_EQ(lines.back(), "Return code..: 1028") << "the system's error plus 1000";
}

TEST_F(ModFile, TheReaderSplitsFieldsAndThenExpandsEach) {
  // One row is a whole file and what a single read makes of it. Fields are split first and
  // expanded afterwards, so $(C)N becomes the field ",N" and not two fields.
  const struct {
    const char* what;
    std::string text;
    // The type is set on failure too, as soon as the keyword is known: a bad AddLine gives 54 with
    // kModAddLine. A first line that is too long or has no newline gives 29 with kModUnknown.
    int rc, type;
    // InsertCommand splits at its first and last comma, so SET,PATH,X,BOTTOM gives the middle
    // field "PATH,X". CreateLink is filled up to eight fields and CreateFolder to four, with empty
    // ones for those left out.
    std::vector<std::string> fields;
    // An inserted or added line keeps its newline. A token loses the newline and the semicolons
    // around it, so ";C:\X;" becomes "C:\X", and the line of a DeleteLine loses its newline.
    std::string data;
    uint16_t position;
  } cases[] = {
      {"four fields of an InsertCommand", "InsertCommand(SET,PATH,X,BOTTOM)\nSET PATH=X\n", 0, kModInsertCommand,
       {"SET", "PATH,X", "BOTTOM"}, "SET PATH=X\n", 2},
      {"a keyword in lower case, ?? read as TOP", "insertcommand(DEVICE,,?\?)\nDEVICE=A.SYS\n", 0, kModInsertCommand,
       {"DEVICE", "", "??"}, "DEVICE=A.SYS\n", 1},
      {"?? of a token is LEFT", "InsertToken(PATH,,?\?)\n;C:\\X;\n", 0, kModInsertToken, {"PATH", "", "??"}, "C:\\X", 4},
      {"a variable in a field", "DeleteCommand(DEVICE,$(WINDIR)\\A.SYS)\n", 0, kModDeleteCommand,
       {"DEVICE", "C:\\WINDOWS\\A.SYS"}, "", 0},
      {"a comma of a field stays in its field", "AddGroupItem(G,$(WINDIR)\\A.EXE /X$(COMMA)Y,$(C)N,W)\n", 0,
       kModAddGroupItem, {"G", "C:\\WINDOWS\\A.EXE /X,Y", ",N", "W"}, "", 0},
      {"a section", "[$(WINDIR)\\WIN.INI]\n", 0, kModSection, {"C:\\WINDOWS\\WIN.INI"}, "", 0},
      {"a blank data line is data", "AddLine(TOP)\n   \n", 0, kModAddLine, {"TOP"}, "   \n", 1},
      {"a DeleteLine's rest is not looked at", "DeleteLine() whatever\nREM X\n", 0, kModDeleteLine, {}, "REM X", 0},
      {"DelGroupItem ignores what follows", "DelGroupItem(G,N) tail\n", 0, kModDelGroupItem, {"G", "N"}, "", 0},
      {"CreateLink fields trimmed, missing ones empty", "CreateLink( L , T ,D)\n", 0, kModCreateLink,
       {"L", "T", "D", "", "", "", "", ""}, "", 0},
      {"a ) inside a field is text, the last field ends at the next",
       "CreateLink(C:\\E.LNK,C:\\E.EXE,Editor (beta),C:\\,-x (y),,3,0) tail)\n", 0, kModCreateLink,
       {"C:\\E.LNK", "C:\\E.EXE", "Editor (beta)", "C:\\", "-x (y)", "", "3", "0"}, "", 0},
      {"a ) in the last field given", "CreateFolder(C:\\A,Old (2)\n", 0, kModCreateFolder,
       {"C:\\A", "Old (2", "", ""}, "", 0},
      {"variables in the fields of a CreateFolder and a DelGroupItem",
       "CreateFolder($(WINDIR)\\Start Menu\\A,A,$(WINDIR)\\A.ICO,0) tail\n", 0, kModCreateFolder,
       {"C:\\WINDOWS\\Start Menu\\A", "A", "C:\\WINDOWS\\A.ICO", "0"}, "", 0},
      {"a variable in the last field of a DelGroupItem", "DelGroupItem(G,$(WINDIR)) tail\n", 0, kModDelGroupItem,
       {"G", "C:\\WINDOWS"}, "", 0},
      {"RemoveLink without its parenthesis", "RemoveLink( C:\\X.LNK \n", 0, kModRemoveLink, {"C:\\X.LNK"}, "", 0},
      {"a line that begins with a blank", " AddLine(TOP)\nx\n", 0, kModUnknown, {}, "", 0},
      {"a section with a blank after ]", "[X.TXT] \n", 54, kModSection, {}, "", 0},
      {"an InsertCommand with one comma", "InsertCommand(DEVICE,TOP)\nDEVICE=X\n", 54, kModInsertCommand, {}, "", 0},
      {"an empty COMMAND", "DeleteCommand(,X)\n", 54, kModDeleteCommand, {}, "", 0},
      {"text after the )", "AddLine(TOP) \nx\n", 54, kModAddLine, {}, "", 0},
      {"an empty profile KEY", "AddUniqueKeyPrf(S,)\nv\n", 54, kModAddUniqueKeyPrf, {}, "", 0},
      {"a position word of another statement", "AddLine(LEFT)\nx\n", 64, kModAddLine, {}, "", 0},
      {"a token of two paths", "InsertToken(PATH,,RIGHT)\nC:\\A;C:\\B\n", 66, kModInsertToken, {}, "", 0},
      {"a token with a comma", "InsertToken(PATH,,RIGHT)\nC:\\A,B\n", 66, kModInsertToken, {}, "", 0},
      {"the data line missing", "AddLine(TOP)\n", 65, kModAddLine, {}, "", 0},
      {"a last line without newline", "AddLine(TOP)", 29, kModUnknown, {}, "", 0},
      {"a line of 512 characters", "AddLine(TOP)" + std::string(499, ' ') + "\n", 29, kModUnknown, {}, "", 0},
      {"a text data line over 129 after expansion", "AddLine(TOP)\n" + std::string(120, 'x') + "$(WINDIR)\n", 29,
       kModAddLine, {}, "", 0},
  };
  for (const auto& c : cases) {
    ModStatement st;
    EXPECT_EQ(read_one(c.text, st), c.rc) << c.what;
    EXPECT_EQ(st.type, c.type) << c.what;
    // After an error the type is the one member checked; the rows leave the others blank.
    if (c.rc != 0) continue;
    EXPECT_EQ(st.fields, c.fields) << c.what;
    EXPECT_EQ(st.data, c.data) << c.what;
    EXPECT_EQ(st.position, c.position) << c.what;
  }
  // The cases share one log, so the messages are looked for once, after the loop, in the text of
  // the whole run. There is one for each of the results 54, 64, 66, 65 and 29.
  const std::string all = snap_test::joined(logged());
  for (const char* m : {"(E) Syntax error in the .MOD file. The statement '[X.TXT] ' is not valid",
                        "(E) Syntax error in the .MOD file. Invalid value in the position field 'LEFT'",
                        "(E) Syntax error in the .MOD file. Invalid token 'C:\\A;C:\\B'",
                        "(E) Unexpected End Of File parsing the .MOD file",
                        "(E) A line in text file exceeds the maximum length"})
    EXPECT_NE(all.find(m), std::string::npos) << m << "\n" << all;
}

TEST_F(ModFile, BlankLinesAreSkippedBetweenStatementsAndTheEndIsReported) {
  // Lines of blanks stand before, between and after the statements and must be passed over here,
  // whereas after an AddLine such a line is its data.
  put("B.MOD", "   \n\n[A.TXT]\n \nDeleteFile()\n\t\n");
  ModReader reader;
  ASSERT_TRUE(reader.open(at("B.MOD").string()));
  ModStatement st;
  bool end = false;
  EXPECT_FALSE(reader.any());
  ASSERT_EQ(reader.read(st, end), 0);
  EXPECT_EQ(st.type, kModSection);
  ASSERT_EQ(reader.read(st, end), 0);
  EXPECT_EQ(st.type, kModDeleteFile);
  // An unknown line is no error for the reader: the result is 0, and a caller has to look at the
  // type.
  ASSERT_EQ(reader.read(st, end), 0);
  EXPECT_EQ(st.type, kModUnknown) << "a line with a tab is not blank";
  // The end of the file also gives 0, so the flag alone tells it from a statement that was read.
  ASSERT_EQ(reader.read(st, end), 0);
  EXPECT_TRUE(end);
  EXPECT_TRUE(reader.any());
}

}  // namespace
