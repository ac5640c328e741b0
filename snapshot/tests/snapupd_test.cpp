// The update pass as a real process on a sandbox machine: a modification
// file and a registry difference replayed, each rule of the run as a table
// row with its exit code and log line, the text statements on small
// files, and kills at every write, flush and rename of a save and a backup.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/registry.h"
#include "platform/test_scale.h"
#include "snapshot/upd_main.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

using snap_test::Ran;
using snap_test::read_file;
using snap_test::write_file;

// PKG lies below the directory that stands for drive C:, so mod() writes the file this option
// names. The option is kept apart from run() because the kill test hands it straight to upd_main.
const char* const kMod = "/MOD:C:\\PKG\\SNAPUPD.MOD";
const char* const kEnvKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The sizes and words of these three texts matter to the tests: HIMEM.SYS on the second line shows
// a replacement in place, and FILES=30 differs from the value on drive D: in the boot test.
const std::string kConfig = "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n";
const std::string kAutoexec = "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS\n";
// The line to delete stands in the middle, so a deletion that took a neighbour with it or left an
// empty line would show.
const std::string kNotes = "first\nold line\nlast\n";

class Snapupd : public snap_test::Machine {
 protected:
  // The base set-up has to come first, because the put calls write into the machine it prepares. A
  // test may overwrite these files, and the kill test puts three of them back before each round.
  void SetUp() override {
    Machine::SetUp();
    put("CONFIG.SYS", kConfig);
    put("AUTOEXEC.BAT", kAutoexec);
    put("WINDOWS/WIN.INI", "[windows]\nload=\n");
    put("WINDOWS/SYSTEM.INI", "[boot]\nshell=progman.exe\n");
    put("WINDOWS/NOTES.TXT", kNotes);
  }
  void mod(const std::string& text) { put("PKG/SNAPUPD.MOD", text); }
  // Extra words follow the two fixed options, so a test can add options but not take these away.
  // Each env entry is a NAME=value string, as in SHTBXTRC=oFf.
  Ran run(const std::vector<std::string>& more = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> words{kMod, "/DRIVE:C:\\PKG"};
    words.insert(words.end(), more.begin(), more.end());
    return snapupd(words, env);
  }
  // An empty log gives an empty string, since back() on an empty vector is undefined; a comparison
  // with an expected line then fails in the ordinary way.
  static std::string last(const Ran& r) { return r.log.empty() ? std::string() : r.log.back(); }
};

std::string value_bytes(std::string_view hive, const std::string& key, const std::string& name, uint32_t* type) {
  plat::RegValue v;
  if (plat::reg_query_value(hive, key, name, v) != 0) return "<none>";
  *type = v.type;
  return std::string(v.data.begin(), v.data.end());
}

TEST_F(Snapupd, TheSandboxMachineTakesTheModificationFileAndTheRegistryDifference) {
  // $(WINDIR) appears once in a statement's text and once in a section name, and must become
  // C:\WINDOWS in both. HIMEM.SYS already has a line, so BOTTOM does not move it: the old line is
  // replaced where it stands.
  mod("[CONFIG.SYS]\n"
      "InsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=$(WINDIR)\\HIMEM.SYS\n"
      "[AUTOEXEC.BAT]\n"
      "InsertToken(PATH,,RIGHT)\nC:\\TOOLS\n"
      "[$(WINDIR)\\NOTES.TXT]\n"
      "AddLine(BOTTOM)\nadded line\n"
      "DeleteLine()\nold line\n");
  // Each value is name=type=size with its data on the next line. The size of a string counts its
  // closing NUL: editor is 6 characters, so 7. In the multi-string, 0x0001 announces one character
  // and 0x0002 two, which gives a, NUL, bc, NUL, NUL: 6 bytes. Empty has size 0 and no data line,
  // so the value After behind it proves that the reader did not swallow a line. The @ name is the
  // key's default value.
  put("PKG/DELTAREG",
      "REGEDIT\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Editor]\r\n"
      "Name=1=7\r\neditor\r\n"
      "Expand=2=9\r\n%WINDIR%\r\n"
      "Bin=3=2\r\n01ab\r\n"
      "Count=4=4\r\n0x0000002a\r\n"
      "Big=5=4\r\n0x04030201\r\n"
      "Multi=7=6\r\n0x0001a0x0002bc\r\n"
      "@=1=4\r\ndef\r\n"
      "Empty=1=0\r\n"
      "After=1=2\r\nx\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
      "User=4=4\r\n0x00000001\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\" + std::string(kEnvKey) + "]\r\n"
      "path=1=8\r\n;C:\\NEW\r\n"
      "\r\n");
  // The old value has to exist before the run, otherwise the import would have nothing to join to.
  // It is stored as Path, imported as path and read back as PATH, so the check also needs names
  // that match in any case.
  ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, kEnvKey), 0);
  ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, kEnvKey, "Path", "C:\\WINDOWS"), 0);

  // Neither word begins with a slash. Each costs a warning and nothing more: the run still ends
  // with 0 and does all its edits.
  const Ran r = run({"YES", "NUL"});
  EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
  EXPECT_EQ(get("CONFIG.SYS"), "FILES=30\nDEVICE=C:\\WINDOWS\\HIMEM.SYS\n");
  EXPECT_EQ(get("AUTOEXEC.BAT"), "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS;C:\\TOOLS\n");
  EXPECT_EQ(get("WINDOWS/NOTES.TXT"), "first\nlast\nadded line\n");
  // The backups must hold the text from before the run, so they are compared with the fixture
  // constants and not with the edited files.
  EXPECT_EQ(get("CONFIG.QBK"), kConfig);
  EXPECT_EQ(get("AUTOEXEC.QBK"), kAutoexec);
  EXPECT_FALSE(std::filesystem::exists(at("WINDOWS/NOTES.QBK"))) << "a text file gets no backup";
  EXPECT_EQ(get("WINDOWS/WIN.INI"), "[windows]\nload=\n");
  // The whole log is compared, so a successful run may add no line of its own besides the two
  // warnings.
  EXPECT_EQ(r.log, (std::vector<std::string>{"(W) Command line option 'YES' is not allowed",
                                             "(W) Command line option 'NUL' is not allowed"}));

  const std::string key = "SOFTWARE\\Acme\\Editor";
  // Strings with a NUL inside are built with an explicit length, since a plain literal would end
  // at the first NUL. Both number types are written lowest byte first: 0x0000002a gives 2a 00 00
  // 00, and 0x04030201 gives 01 02 03 04 although its type is 5.
  const struct {
    std::string name;
    uint32_t type;
    std::string bytes;
  } values[] = {
      {"Name", 1, std::string("editor\0", 7)},   {"Expand", 2, std::string("%WINDIR%\0", 9)},
      {"Bin", 3, "\x01\xab"},                     {"Count", 4, std::string("\x2a\0\0\0", 4)},
      {"Big", 5, "\x01\x02\x03\x04"},             {"Multi", 7, std::string("a\0bc\0\0", 6)},
      {"", 1, std::string("def\0", 4)},           {"Empty", 1, ""},
      {"After", 1, std::string("x\0", 2)},
  };
  for (const auto& v : values) {
    // Set anew for each value, so a missing one is reported with type 0 and not with the type of
    // the row before.
    uint32_t type = 0;
    EXPECT_EQ(value_bytes(plat::kHiveLocalMachine, key, v.name, &type), v.bytes) << v.name;
    EXPECT_EQ(type, v.type) << v.name;
  }
  uint32_t type = 0;
  EXPECT_EQ(value_bytes(plat::kHiveCurrentUser, "Software\\Acme", "User", &type), std::string("\1\0\0\0", 4));
  std::string path;
  EXPECT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, kEnvKey, "PATH", path), 0);
  EXPECT_EQ(path, "C:\\WINDOWS;C:\\NEW") << "PATH is joined, not replaced";
}

TEST_F(Snapupd, APathWithoutAnOldValueDropsItsSeparatorAndAnUnknownRootIsPassedOver) {
  mod("[X.TXT]\nAddLine(TOP)\nx\n");
  // Three keys, each with its own outcome: an unknown root, a key whose second value has
  // unreadable data, and a good key behind them. The last one shows that neither trouble stops the
  // import.
  put("PKG/DELTAREG", "REGEDIT\n[HKEY_NOWHERE\\X]\nLost=4=4\n0x00000001\n\n"
                      "[HKEY_CURRENT_USER\\Environment]\nPath=1=8\n;C:\\NEW\nBad=4=4\nnot hex\nAfter=1=2\ny\n\n"
                      "[HKEY_USERS\\.DEFAULT]\nKept=1=2\nz\n\n");
  // Both errors are only logged; the exit code stays 0.
  const Ran r = run();
  EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
  // The message quotes the key line with its brackets. It comes first in the log because the
  // unknown root is the first key of the file.
  EXPECT_EQ(r.log.front(), "(E) Error opening the registry for the sub-key '[HKEY_NOWHERE\\X]'");
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "(E) Error detected reading from the file 'DELTAREG'"), r.log.end());
  plat::RegValue v;
  // After stands behind Bad in the same key. Once the data of a value is unreadable, the rest of
  // that key is skipped up to the next key line.
  EXPECT_NE(plat::reg_query_value(plat::kHiveCurrentUser, "Environment", "AFTER", v), 0)
      << "a value that cannot be read ends its key";
  EXPECT_EQ(plat::reg_query_value(plat::kHiveUsers, ".DEFAULT", "Kept", v), 0) << "the import goes on";
  std::string path;
  EXPECT_EQ(plat::reg_query_string(plat::kHiveCurrentUser, "Environment", "PATH", path), 0);
  // The data was ;C:\NEW. The leading semicolon is there to join it to an old value, and without
  // one it would leave an empty first entry in the path.
  EXPECT_EQ(path, "C:\\NEW");
}

// Each rule of the run: the modification file, the exit code, the log's
// last line, and whether DELTAREG was imported.
TEST_F(Snapupd, TheRunsRulesEndItWithTheirNumber) {
  // Two numbers appear in a failing row: the exit code and the number in the log. They agree for
  // 47, 49, 50, 44, 29 and 23, but 54 leaves the process as 2. In this table DELTAREG is imported
  // exactly in the rows that end with 0, so a failing modification file keeps the registry as it
  // was.
  const struct {
    const char* what;
    // No value and an empty string are different cases: a missing file is logged and the run goes
    // on to the import with code 0, while an existing empty file ends it with 47.
    std::optional<std::string> mod;  // none: no modification file
    std::vector<std::string> more;
    int code;
    std::string last_line;
    bool imported;
  } cases[] = {
      {"no modification file", std::nullopt, {}, 0, "(E) Error accessing the modification file 'C:\\PKG\\SNAPUPD.MOD'",
       true},
      {"an empty file", "", {}, 47, "(E) Shotbox failed returning 47", false},
      {"blank lines only", "  \n\n   \n", {}, 47, "(E) Shotbox failed returning 47", false},
      {"a section line last", "[X.TXT]\nAddLine(TOP)\nx\n[CONFIG.SYS]\n", {}, 49, "(E) Shotbox failed returning 49", false},
      {"two section lines", "[X.TXT]\n[Y.TXT]\nAddLine(TOP)\nx\n", {}, 49, "(E) Shotbox failed returning 49", false},
      {"a CONFIG.SYS named with its drive is a text file", "[C:\\CONFIG.SYS]\nInsertCommand(FILES,,TOP)\nFILES=40\n",
       {}, 2, "(E) Shotbox failed returning 54", false},
      {"a group statement outside PROGMAN.INI", "[X.INI]\nCreateGroup(G)\n", {}, 2, "(E) Shotbox failed returning 54", false},
      {"a group statement of PROGMAN.INI without Program Manager", "[PROGMAN.INI]\nCreateGroup(G)\n", {}, 23,
       "(E) Shotbox failed returning 23", false},
      {"CopyFile after a section line", "[X.TXT]\nCopyFile(A,B)\n", {}, 2, "(E) Shotbox failed returning 54", false},
      {"CopyFile elsewhere", "[X.TXT]\nAddLine(TOP)\nx\nCopyFile(A,B)\n", {}, 50, "(E) Shotbox failed returning 50", false},
      {"DeleteFile not after a section line", "[X.TXT]\nAddLine(TOP)\nx\nDeleteFile()\n", {}, 50,
       "(E) Shotbox failed returning 50", false},
      {"a statement before any section", "AddLine(TOP)\nx\n", {}, 50, "(E) Shotbox failed returning 50", false},
      {"an unrecognised line", "[X.TXT]\nFrobnicate(1)\n", {}, 2, "(E) Shotbox failed returning 54", false},
      {"an InsertCommand in a text section", "[X.TXT]\nInsertCommand(FILES,,TOP)\nFILES=1\n", {}, 2,
       "(E) Shotbox failed returning 54", false},
      {"a statement of a file too long to edit", "[LONG.TXT]\nAddLine(TOP)\nx\n", {}, 29,
       "(E) Shotbox failed returning 29", false},
      {"an unknown option", "[X.TXT]\nAddLine(TOP)\nx\n", {"/FOO:1"}, 0, "(W) Command line option '/FOO' is not allowed", true},
      {"an option twice", "[X.TXT]\nAddLine(TOP)\nx\n", {"/BOOT:C", "/BOOT:D"}, 0,
       "(E) Command line error. The option '/BOOT' has already been defined", true},
      {"a section on a drive the table does not map", "[Q:\\X.TXT]\nAddLine(TOP)\nx\n", {}, 44,
       "(E) Shotbox failed returning 44", false},
      {"a section above its drive's root", "[C:\\..\\..\\ESCAPE.TXT]\nAddLine(TOP)\nx\n", {}, 44,
       "(E) Shotbox failed returning 44", false},
  };
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (const auto& c : cases) {
    // Without this, a row that wants no modification file would run with the one the row before it
    // left.
    std::filesystem::remove(at("PKG/SNAPUPD.MOD"));
    if (c.mod) mod(*c.mod);
    // A single line of 129 characters, too long for a statement to edit. It is put in WORK because
    // a relative section name such as LONG.TXT is looked up there.
    put("WORK/LONG.TXT", std::string(129, 'x') + "\n");
    // Seen is a marker: it is in the registry after the run only if the import took place.
    put("PKG/DELTAREG", "REGEDIT\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mark]\nSeen=4=4\n0x00000001\n\n");
    plat::RegValue before;
    const bool had = plat::reg_query_value(plat::kHiveLocalMachine, "SOFTWARE\\Mark", "Seen", before) == 0;
    // A mark left from an earlier row would make the import check below pass or fail for the wrong
    // reason, so the test stops here and does not go on with the table.
    ASSERT_FALSE(had) << c.what;
    const Ran r = run(c.more);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << snap_test::joined(r.log);
    // A failing run names its number in the very last line. A run that ends with 0 may log its
    // warning or error earlier, so there the line is looked for anywhere.
    if (c.code != 0) {
      EXPECT_EQ(last(r), c.last_line) << c.what << "\n" << snap_test::joined(r.log);
    } else {
      EXPECT_NE(std::find(r.log.begin(), r.log.end(), c.last_line), r.log.end()) << c.what << "\n"
                                                                               << snap_test::joined(r.log);
    }
    plat::RegValue seen;
    EXPECT_EQ(plat::reg_query_value(plat::kHiveLocalMachine, "SOFTWARE\\Mark", "Seen", seen) == 0, c.imported) << c.what;
    // Wipes the stored registry so that the next row begins without the mark. It must stay behind
    // the check of Seen.
    std::filesystem::remove_all(std::filesystem::path(install_->dir()) / ".platform" / "registry");
  }
#pragma GCC diagnostic pop
  EXPECT_FALSE(std::filesystem::exists(at("../ESCAPE.TXT")));
}

TEST_F(Snapupd, BootMovesTheSystemFilesAndTheirBackups) {
  const std::string d = (std::filesystem::path(install_->dir()) / "d").string();
  std::filesystem::create_directories(d);
  platform_ini("");
  // Maps a second drive. The file is written whole, so drive C: and the Windows directory have to
  // be named again beside the new D: line.
  write_file(std::filesystem::path(install_->dir()) / ".platform" / "platform.ini",
             "[drives]\nC=" + root_.string() + "\nD=" + d + "\n[system]\nwindir=C:\\WINDOWS\n");
  // The value differs from the FILES=30 on drive C:, so the contents alone tell which CONFIG.SYS
  // was edited and backed up.
  write_file(std::filesystem::path(d) / "CONFIG.SYS", "FILES=10\n");
  mod("[CONFIG.SYS]\nInsertCommand(FILES,,TOP)\nFILES=40\n");
  // The drive letter is given in lower case and without a colon, and must still select D:.
  const Ran r = run({"/BOOT:d"});
  EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
  EXPECT_EQ(read_file(std::filesystem::path(d) / "CONFIG.SYS"), "FILES=40\n");
  EXPECT_EQ(read_file(std::filesystem::path(d) / "CONFIG.QBK"), "FILES=10\n");
  EXPECT_EQ(get("CONFIG.SYS"), kConfig) << "drive C: untouched";
}

TEST_F(Snapupd, ASectionBeforeTheFailureStaysAppliedAndTheFailingOneIsDropped) {
  // The second section begins with a statement that works and fails on the next, since InsertToken
  // is not allowed in a text file. Its AddLine must then leave no trace: a section reaches the
  // disk as a whole or not at all, while X.TXT, completed before it, is kept.
  mod("[X.TXT]\nAddLine(TOP)\nkept\n[Y.TXT]\nAddLine(TOP)\ndropped\nInsertToken(PATH,,RIGHT)\nC:\\X\n");
  const Ran r = run();
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(get("WORK/X.TXT"), "kept\n") << "a relative name lies in the current directory";
  EXPECT_FALSE(std::filesystem::exists(at("WORK/Y.TXT")));
}

TEST_F(Snapupd, WithTheTraceOffTheLogHoldsMessageLinesOnly) {
  mod("[X.TXT]\nAddLine(TOP)\nx\nBogus\n");
  const Ran on = run();
  EXPECT_NE(std::find(on.log.begin(), on.log.end(), "Logging error information..."), on.log.end());
  // The switch is read in any mix of case. The log is compared whole, so the trace line that the
  // first run wrote must be gone and only the two error messages remain.
  const Ran off = run({}, {"SHTBXTRC=oFf"});
  EXPECT_EQ(off.log, (std::vector<std::string>{"(E) Syntax error in the .MOD file. The statement 'Bogus' is not valid",
                                               "(E) Shotbox failed returning 54"}));
}

// The six text statements on small files: the section, the statement, the
// file before; the result and the file after.
// GCC 12 reports a std::string copy that an operator+ or a resize inlines
// here as out of bounds (-Warray-bounds, -Wstringop-overflow and
// -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
TEST_F(Snapupd, TextStatementsEditTheirLines) {
  // 327 lines of 100 characters make 32700. The added line brings another 100, so the text would
  // reach 32800, past the limit of 32768, and the file must stay as it is.
  std::string kBig;
  for (int i = 0; i < 327; ++i) kBig += std::string(99, 'x') + "\n";
  const struct {
    const char* what;
    const char* section;
    // An empty text means that the file does not exist before the run.
    std::string before, statement;
    // The number the statement itself returns, not the exit code. Example for 29: PATH and its
    // blank with 118 letters are 123 characters, and the semicolon with C:\TOOLS adds 9, which
    // makes 132, more than the 127 a line may have.
    int result;
    // What is left of separators differs by position: deleting the last token keeps the semicolon
    // before it, while deleting the first or a middle token takes one semicolon along. The word
    // <deleted> stands for a file that must be gone, as after removing its only line.
    std::string after;
    const char* doslevel;
  } cases[] = {
      {"a driver replaced in place", "CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\nFILES=30\n",
       "InsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=C:\\NEW\\HIMEM.SYS\n", 0, "DEVICE=C:\\NEW\\HIMEM.SYS\nFILES=30\n", "5"},
      {"another driver's line", "CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\n",
       "InsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=C:\\NEW\\EMM386.EXE\n", 59, "DEVICE=C:\\DOS\\HIMEM.SYS\n", "5"},
      {"a command that is not the line's", "AUTOEXEC.BAT", "PATH C:\\DOS\n",
       "InsertCommand(SET,PATH,BOTTOM)\nPATH C:\\X\n", 60, "PATH C:\\DOS\n", "5"},
      {"a new line at the bottom", "CONFIG.SYS", "FILES=30\n", "InsertCommand(BUFFERS,,BOTTOM)\nBUFFERS=20\n", 0,
       "FILES=30\nBUFFERS=20\n", "5"},
      {"an unknown DOS command", "CONFIG.SYS", "FILES=30\n", "InsertCommand(FROB,,TOP)\nFROB=1\n", 57, "FILES=30\n", "5"},
      {"LH on DOS 4", "AUTOEXEC.BAT", "", "InsertCommand(LH,MOUSE.COM,TOP)\nLH C:\\MOUSE.COM\n", 42, "", "4"},
      {"LH found through its at-sign", "AUTOEXEC.BAT", "@LH C:\\MOUSE\\MOUSE.COM\nPATH C:\\DOS\n",
       "InsertCommand(LOADHIGH,MOUSE.COM,BOTTOM)\nLOADHIGH D:\\MOUSE.COM\n", 0, "LOADHIGH D:\\MOUSE.COM\nPATH C:\\DOS\n", "6"},
      {"a driver deleted", "CONFIG.SYS", "FILES=30\nDEVICE=C:\\A\\X.SYS\n", "DeleteCommand(DEVICE,X.SYS)\n", 0, "FILES=30\n", "5"},
      {"two SET TEMP lines", "AUTOEXEC.BAT", "SET TEMP=A\nSET TEMP=B\n", "DeleteCommand(SET,TEMP)\n", 52,
       "SET TEMP=A\nSET TEMP=B\n", "5"},
      {"a token to the right", "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\WINDOWS\n", "InsertToken(PATH,,RIGHT)\nC:\\TOOLS\n", 0,
       "PATH C:\\DOS;C:\\WINDOWS;C:\\TOOLS\n", "5"},
      {"a token to the left", "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\WINDOWS\n", "InsertToken(PATH,,LEFT)\nC:\\TOOLS\n", 0,
       "PATH C:\\TOOLS;C:\\DOS;C:\\WINDOWS\n", "5"},
      {"a token before a switch", "AUTOEXEC.BAT", "APPEND C:\\A /X\n", "InsertToken(APPEND,,RIGHT)\nC:\\B\n", 0,
       "APPEND C:\\A;C:\\B /X\n", "5"},
      {"a SET line made for its token", "AUTOEXEC.BAT", "PATH C:\\DOS\n", "InsertToken(SET,TEMP,RIGHT)\nC:\\TMP\n", 0,
       "SET TEMP=C:\\TMP\nPATH C:\\DOS\n", "5"},
      {"a token already there in another case", "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\WINDOWS\n",
       "InsertToken(PATH,,RIGHT)\nc:\\windows\n", 0, "PATH C:\\DOS;C:\\WINDOWS\n", "5"},
      {"a token of a SET PATH line", "AUTOEXEC.BAT", "SET PATH=C:\\DOS\n", "InsertToken(PATH,,RIGHT)\nC:\\X\n", 0,
       "SET PATH=C:\\DOS;C:\\X\n", "5"},
      {"a token in CONFIG.SYS", "CONFIG.SYS", "FILES=30\n", "InsertToken(FILES,,RIGHT)\nX\n", 58, "FILES=30\n", "5"},
      {"a token of ECHO", "AUTOEXEC.BAT", "ECHO X\n", "InsertToken(ECHO,,RIGHT)\nX\n", 58, "ECHO X\n", "5"},
      {"a line over 127 with the token", "AUTOEXEC.BAT", "PATH " + std::string(118, 'A') + "\n",
       "InsertToken(PATH,,RIGHT)\nC:\\TOOLS\n", 29, "PATH " + std::string(118, 'A') + "\n", "5"},
      {"the last token deleted", "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\WINDOWS\n", "DeleteToken(PATH,)\nC:\\WINDOWS\n", 0,
       "PATH C:\\DOS;\n", "5"},
      {"the first token deleted", "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\WINDOWS\n", "DeleteToken(PATH,)\nc:\\dos\n", 0,
       "PATH C:\\WINDOWS\n", "5"},
      {"a middle token deleted", "AUTOEXEC.BAT", "PATH A;B;C\n", "DeleteToken(PATH,)\nB\n", 0, "PATH A;C\n", "5"},
      {"the only token deleted", "AUTOEXEC.BAT", "PATH A\n", "DeleteToken(PATH,)\nA\n", 0, "PATH \n", "5"},
      {"a line already there", "X.BAT", "ECHO HI\n", "AddLine(BOTTOM)\necho hi\n", 0, "ECHO HI\n", "5"},
      {"a line into an empty file", "NEW.TXT", "", "AddLine(BOTTOM)\nonly\n", 0, "only\n", "5"},
      {"a line at the top", "T.TXT", "b\n", "AddLine(?\?)\na\n", 0, "a\nb\n", "5"},
      {"the only line deleted", "T.TXT", "only\n", "DeleteLine()\nONLY\n", 0, "<deleted>", "5"},
      {"a line that is not there", "T.TXT", "a\n", "DeleteLine()\nz\n", 0, "a\n", "5"},
      {"a text that would grow past 32768 characters", "BIG.TXT", kBig, "AddLine(TOP)\n" + std::string(99, 'y') + "\n",
       321, kBig, "5"},
  };
  for (const auto& c : cases) {
    // The same name is removed in both places, since a row's file lies either in WORK or in the
    // root of drive C:. Otherwise the CONFIG.SYS of SetUp or the file of an earlier row would
    // survive into a row that starts without one.
    std::filesystem::remove(at(std::string("WORK/") + c.section));
    std::filesystem::remove(at(c.section));
    // These two names stand for the system files in the root of the boot drive; any other bare
    // name is relative to the current directory, WORK.
    const bool system = std::string(c.section) == "CONFIG.SYS" || std::string(c.section) == "AUTOEXEC.BAT";
    const std::string file = system ? c.section : std::string("WORK/") + c.section;
    if (!c.before.empty()) put(file, c.before);
    // Written for every row, because the level decides whether LH is known: the row with level 4
    // ends with 42, the one with level 6 finds and replaces its line.
    platform_ini(std::string("doslevel=") + c.doslevel + "\n");
    mod("[" + std::string(c.section) + "]\n" + c.statement);
    const Ran r = run();
    // The table holds the inner number, so it goes through the same mapping as the program's
    // result: 42 stays 42, while 57, 58 and 59 all become 2.
    EXPECT_EQ(r.code, upd_exit_code(c.result)) << c.what << "\n" << snap_test::joined(r.log);
    if (c.result) {
      // The log gives the number before the mapping, so this check tells apart the failures that
      // share exit code 2.
      EXPECT_EQ(last(r), "(E) Shotbox failed returning " + std::to_string(c.result)) << c.what;
    }
    const std::string after = std::filesystem::exists(at(file)) ? get(file) : "<deleted>";
    // With nothing before and nothing after, the file must not have been created at all; an empty
    // file would fail here.
    EXPECT_EQ(after, c.after.empty() && c.before.empty() ? "<deleted>" : c.after) << c.what;
  }
}
#pragma GCC diagnostic pop

// A process hands on only the low 8 bits of its exit code, so a large number could turn into
// another one, even 0: 1002 would arrive as 234. The values here pin the border: 50 is passed on
// unchanged and 51 already becomes 2.
TEST(SnapupdExit, AFailureNeverLeavesAsACodeTheAgentTakesForSuccess) {
  EXPECT_EQ(upd_exit_code(0), 0);
  EXPECT_EQ(upd_exit_code(47), 47);
  EXPECT_EQ(upd_exit_code(50), 50);
  EXPECT_EQ(upd_exit_code(51), 2);
  EXPECT_EQ(upd_exit_code(59), 2);
  EXPECT_EQ(upd_exit_code(318), 2);
  EXPECT_EQ(upd_exit_code(1002), 2);
}

// A kill at each write, flush and rename of the saves and backups: every
// target file is its old or its new content, its backup whole.
TEST_F(Snapupd, AKillAtAnyPointOfASaveOrBackupLeavesWholeFiles) {
  // The sections cover both kinds of save: the two system files are backed up first, the text file
  // is saved without a backup.
  mod("[CONFIG.SYS]\nInsertCommand(DEVICE,HIMEM.SYS,BOTTOM)\nDEVICE=C:\\NEW\\HIMEM.SYS\n"
      "[AUTOEXEC.BAT]\nInsertToken(PATH,,RIGHT)\nC:\\TOOLS\n"
      "[C:\\WINDOWS\\NOTES.TXT]\nDeleteLine()\nold line\n");
  const std::string new_config = "FILES=30\nDEVICE=C:\\NEW\\HIMEM.SYS\n";
  const std::string new_autoexec = "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS;C:\\TOOLS\n";
  const std::string new_notes = "first\nlast\n";
  // The limit is checked between rounds only, so a round that has begun is always finished and
  // checked.
  const auto deadline = std::chrono::steady_clock::now() + plat::test_budget(std::chrono::seconds(60));
  // Stays 0 when the rounds or the time run out before a run gets through. The last check then
  // fails, so a loop that was cut short cannot pass for a full one.
  long finished_at = 0;
  for (long point = 1; point <= plat::test_rounds(60) && std::chrono::steady_clock::now() < deadline; ++point) {
    // A round may have ended with some files changed and others not. All three go back to the old
    // text, so that each round meets the same sequence of writes, flushes and renames and point n
    // means the same step.
    put("CONFIG.SYS", kConfig);
    put("AUTOEXEC.BAT", kAutoexec);
    put("WINDOWS/NOTES.TXT", kNotes);
    // The old backups have to go, or one from an earlier round would hide that this round was
    // killed before or while making its own.
    std::filesystem::remove(at("CONFIG.QBK"));
    std::filesystem::remove(at("AUTOEXEC.QBK"));
    // The kill must hit a process of its own: it takes the child, and the parent remains to look
    // at the files.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child calls upd_main directly and sets its own current directory. A failure here exits
      // with 126, which the parent reports, since a run that exits must do so with 0.
      if (::chdir(work().c_str()) != 0) _exit(126);
      // Armed in the child only, after the fork, so the parent's own file work in put and get
      // neither counts as a point nor gets killed.
      plat::fault_arm({.mode = plat::FaultMode::kill, .at = point, .layers = plat::kFaultFiles,
                       .ops = plat::kFaultWrite | plat::kFaultFlush | plat::kFaultRename});
      // _exit leaves without the exit handlers and without flushing stdio buffers copied from the
      // parent, so the child cannot print test output a second time.
      _exit(upd_exit_code(upd_main({kMod})));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    SCOPED_TRACE("kill at point " + std::to_string(point));
    const std::string config = get("CONFIG.SYS"), autoexec = get("AUTOEXEC.BAT"), notes = get("WINDOWS/NOTES.TXT");
    // Only the complete old or the complete new text is accepted. An empty, shortened or mixed
    // file fails.
    EXPECT_TRUE(config == kConfig || config == new_config) << config;
    EXPECT_TRUE(autoexec == kAutoexec || autoexec == new_autoexec) << autoexec;
    EXPECT_TRUE(notes == kNotes || notes == new_notes) << notes;
    // The kill may have come before the backup was in place, so it may be missing. Once it carries
    // its final name, though, it must hold the whole old text.
    if (std::filesystem::exists(at("CONFIG.QBK"))) {
      EXPECT_EQ(get("CONFIG.QBK"), kConfig);
    }
    if (std::filesystem::exists(at("AUTOEXEC.QBK"))) {
      EXPECT_EQ(get("AUTOEXEC.QBK"), kAutoexec);
    }
    // This checks the order of the steps: the backup has to be complete before the new CONFIG.SYS
    // takes the old one's place, or a kill between the two would lose the old text.
    if (config == new_config) {
      EXPECT_EQ(get("CONFIG.QBK"), kConfig) << "a changed file has its backup";
    }
    // The child exited by itself, so the armed point lies behind its last step. Now old contents
    // are no longer acceptable: all three files must be new.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(config, new_config);
      EXPECT_EQ(autoexec, new_autoexec);
      EXPECT_EQ(notes, new_notes);
      finished_at = point;
      break;
    }
    // Reached only when the child did not exit by itself. Any signal other than the planned kill,
    // a crash for instance, fails here.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  // Three points (write, flush, rename) for each of two backups and three
  // saves: the run ends untouched by the sixteenth.
  EXPECT_EQ(finished_at, 16) << "the run ends once the points are past";
}

}  // namespace
