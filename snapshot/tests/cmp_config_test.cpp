// The CONFIG.SYS and AUTOEXEC.BAT comparison through the test driver on a
// sandbox machine: each row a saved and a live file, the modification file
// it gives with the messages it logs, and `snapupd` replaying it on the
// saved state; the files and statements that stop the comparison.
#include "snapshot/cmp_config.h"
#include "snapshot/sca.h"
#include "snapshot/tests/cmp_testenv.h"

namespace {

using cmp_test::Compared;
using cmp_test::Row;

const char* const kAmbiguous = "(E) An ambiguous add command has been detected";
const char* const kNoPosition = "(E) Cannot determine the right position of the add token statement";

class SystemFileCompare : public cmp_test::Compare {
 protected:
  // Each row supplies both sides of one comparison: its old text becomes the saved copy and its
  // new text the live file in the root of C:. The first callback sets up the files, the second
  // compares them, and both use the same file name.
  void round_trips_of(const std::string& kind, const std::string& file, const std::vector<Row>& rows) {
    round_trips(
        rows, file,
        [&](const Row& row) {
          save(file, row.old_text);
          put(file, row.new_text);
        },
        [&](const Row&) { return compare_system(kind, file); });
  }
  // The saved side is passed as a directory and the live side as a full file name, unlike the INI
  // comparison, which takes two file names.
  Compared compare_system(const std::string& kind, const std::string& file) {
    return compare(kind, "C:\\WORK\\SAVED", "C:\\" + file);
  }
};

TEST_F(SystemFileCompare, ConfigSysStatementsReplayOnTheSavedCopy) {
  round_trips_of(
      "config", "CONFIG.SYS",
      {
          {"a driver now in another directory is the same statement, changed in place",
           "FILES=30\nDEVICE=C:\\OLD\\ACME.SYS\nBUFFERS=20\n", "FILES=30\nDEVICE=C:\\NEW\\ACME.SYS\nBUFFERS=20\n",
           "[CONFIG.SYS]\nInsertCommand(DEVICE,ACME.SYS,?\?)\nDEVICE=$(BOOT)\\NEW\\ACME.SYS\n"},
          {"two lines swapped: the DEVICE line stays, FILES is deleted and inserted at the top",
           "DEVICE=C:\\DOS\\HIMEM.SYS\nFILES=30\n", "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n",
           "[CONFIG.SYS]\nDeleteCommand(FILES,)\nInsertCommand(FILES,,TOP)\nFILES=30\n"},
          {"two lines added at the top are written last first", "FILES=30\n",
           "DEVICE=C:\\A\\A.SYS\nDEVICE=C:\\B\\B.SYS\nFILES=30\n",
           "[CONFIG.SYS]\nInsertCommand(DEVICE,B.SYS,TOP)\nDEVICE=$(BOOT)\\B\\B.SYS\n"
           "InsertCommand(DEVICE,A.SYS,TOP)\nDEVICE=$(BOOT)\\A\\A.SYS\n"},
          {"a deleted statement and a deleted line", "FILES=30\nDEVICE=C:\\DOS\\OLD.SYS\nREM acme\n", "FILES=30\n",
           "[CONFIG.SYS]\nDeleteCommand(DEVICE,OLD.SYS)\nDeleteLine()\nREM acme\n"},
          {"a line added between others has no position; the replay puts it at the top", "FILES=30\nBUFFERS=20\n",
           "FILES=30\nDEVICE=C:\\ACME\\ACME.SYS\nBUFFERS=20\n",
           "[CONFIG.SYS]\nInsertCommand(DEVICE,ACME.SYS,?\?)\nDEVICE=$(BOOT)\\ACME\\ACME.SYS\n",
           "DEVICE=C:\\ACME\\ACME.SYS\nFILES=30\nBUFFERS=20\n", {kAmbiguous}},
          {"an unchanged file", "FILES=30\nREM x\n", "FILES=30\nREM x\n", ""},
      });
}

// PATH, APPEND and SET are compared by the tokens of their lists, so a longer list gives a token
// statement and not a new line. MODE is matched by its device: COM1:2400 and COM1:9600 are one
// statement with a changed value. Token statements carry the value alone, so the replay has to
// rebuild a missing SET line itself, and it does so at the top; that is why that row expects a
// text different from the live file.
TEST_F(SystemFileCompare, AutoexecBatStatementsAndListsReplayOnTheSavedCopy) {
  round_trips_of(
      "autoexec", "AUTOEXEC.BAT",
      {
          {"PATH grown by one directory: one InsertToken RIGHT", "@ECHO OFF\nPATH C:\\DOS\n",
           "@ECHO OFF\nPATH C:\\DOS;C:\\APP\n", "[AUTOEXEC.BAT]\nInsertToken(PATH,,RIGHT)\n$(BOOT)\\APP\n"},
          {"APPEND's list after its '=' grown at its end", "APPEND=C:\\A\n", "APPEND=C:\\A;C:\\B\n",
           "[AUTOEXEC.BAT]\nInsertToken(APPEND,,RIGHT)\n$(BOOT)\\B\n"},
          {"a line added at the bottom and PATH's first directory gone", "PATH C:\\OLD;C:\\DOS\n",
           "PATH C:\\DOS\nC:\\ACME\\START.EXE\n",
           "[AUTOEXEC.BAT]\nAddLine(BOTTOM)\n$(BOOT)\\ACME\\START.EXE\nDeleteToken(PATH,)\n$(BOOT)\\OLD\n"},
          {"a MODE statement for the same device, changed", "MODE COM1:2400\nPATH C:\\DOS\n",
           "MODE COM1:9600\nPATH C:\\DOS\n", "[AUTOEXEC.BAT]\nInsertCommand(MODE,COM1,?\?)\nMODE COM1:9600\n"},
          {"SET TEMP added in the middle: a LEFT token, neither 36 nor 38; the replay adds it at the top",
           "@ECHO OFF\nPATH C:\\DOS\n", "@ECHO OFF\nSET TEMP=C:\\TEMP\nPATH C:\\DOS\n",
           "[AUTOEXEC.BAT]\nInsertToken(SET,TEMP,LEFT)\n$(BOOT)\\TEMP\n",
           "SET TEMP=C:\\TEMP\n@ECHO OFF\nPATH C:\\DOS\n"},
          {"a directory added inside PATH has no position; the replay puts it first", "PATH C:\\A;C:\\B\n",
           "PATH C:\\A;C:\\X;C:\\B\n", "[AUTOEXEC.BAT]\nInsertToken(PATH,,?\?)\n$(BOOT)\\X\n",
           "PATH C:\\X;C:\\A;C:\\B\n", {kNoPosition}},
          {"a deleted SET loses its tokens; the replay keeps the empty variable", "SET TEMP=C:\\TEMP\nPATH C:\\DOS\n",
           "PATH C:\\DOS\n", "[AUTOEXEC.BAT]\nDeleteToken(SET,TEMP)\n$(BOOT)\\TEMP\n", "SET TEMP=\nPATH C:\\DOS\n"},
          {"ECHO in another case: AddLine of the new line, which the replay finds already there",
           "@echo off\nPATH C:\\DOS\n", "@ECHO OFF\nPATH C:\\DOS\n", "[AUTOEXEC.BAT]\nAddLine(?\?)\n@ECHO OFF\n",
           "@echo off\nPATH C:\\DOS\n"},
      });
}

// A missing saved copy is no error: the result is 0, and neither a modification file nor a log
// line appears, although the live file exists.
TEST_F(SystemFileCompare, WithoutASavedCopyNothingIsCompared) {
  clear();
  put("AUTOEXEC.BAT", "PATH C:\\DOS\n");
  const Compared c = compare_system("autoexec", "AUTOEXEC.BAT");
  EXPECT_EQ(c.code, 0);
  EXPECT_FALSE(c.mod.has_value());
  EXPECT_EQ(c.log, std::vector<std::string>{});
}

TEST_F(SystemFileCompare, FilesAndStatementsThatStopTheComparisonLeaveWhatWasWritten) {
  // The sizes are exact. "REM ", 32,764 letters and a newline make 32,769 bytes, one more than
  // 32,768; "REM " and 2,245 letters make a line of 2,249 characters. The text with a NUL needs
  // its explicit length of 13, because a string built from the literal alone would end at the NUL.
  const struct {
    const char* what;
    std::string kind, file, old_text, new_text;
    int result;
    std::vector<std::string> log;
    std::string written;  // by this comparison before it stopped
  } rows[] = {
      {"two FILES lines, one of them added", "config", "CONFIG.SYS", "FILES=30\nDEVICE=C:\\X.SYS\n",
       "FILES=30\nFILES=40\n", 37, {"(E) A duplicated line has been detected processing a system file"},
       "[CONFIG.SYS]\nDeleteCommand(DEVICE,X.SYS)\n"},
      {"DEVICEHIGH whose parameters begin with a switch", "config", "CONFIG.SYS", "FILES=30\n",
       "FILES=30\nDEVICEHIGH /L:1 C:\\DOS\\ANSI.SYS\n", 35, {}, ""},
      {"LOADHIGH whose parameters begin with a switch", "autoexec", "AUTOEXEC.BAT", "PATH C:\\DOS\n",
       "LOADHIGH /L:1 C:\\MOUSE\\MOUSE.COM\nPATH C:\\DOS\n", 35, {}, ""},
      {"a SET without a variable compared with a SET", "autoexec", "AUTOEXEC.BAT", "SET A=1\n", "SET =2\n", 39,
       {"(E) Parameter invalid in the SET statement"}, ""},
      {"a file of 32,769 bytes", "autoexec", "AUTOEXEC.BAT", "PATH C:\\DOS\n",
       "REM " + std::string(32769 - 5, 'x') + "\n", 31,
       {"(E) The file 'C:\\AUTOEXEC.BAT' is to big to be processed"}, ""},
      {"a NUL byte", "autoexec", "AUTOEXEC.BAT", "PATH C:\\DOS\n", std::string("PATH C:\\DOS\0\n", 13), 318,
       {"(E) Unexpected error detected"}, ""},
      {"a line of 2249 characters", "config", "CONFIG.SYS", "FILES=30\n", "REM " + std::string(2249 - 4, 'x') + "\n",
       29, {"(E) A line in text file exceeds the maximum length"}, ""},
  };
  for (const auto& row : rows) {
    // The modification file already has content before the failing comparison. Comparing it with
    // this text plus the row's own part shows that a stop neither removes earlier statements nor
    // adds others.
    const std::string first = compare_first();
    save(row.file, row.old_text);
    put(row.file, row.new_text);
    const Compared c = compare_system(row.kind, row.file);
    // The driver's exit code is held to 255, while its log line gives the full number: 318 arrives
    // as 255 but is logged as 318.
    EXPECT_EQ(c.code, row.result > 255 ? 255 : row.result) << row.what;
    std::vector<std::string> log = row.log;
    log.push_back("(E) Shotbox failed returning " + std::to_string(row.result));
    EXPECT_EQ(c.log, log) << row.what;
    EXPECT_EQ(c.mod.value_or(""), first + row.written) << row.what;
  }
}

// Lines such as REM, MENUITEM, ECHO and CALL give kind -1 with empty keyword and parameters. For a
// statement, leading blanks and '@' are dropped and the keyword is put in capitals, so "
// files=30" gives "FILES" and "30".
TEST(SystemStatement, ALinesKindIsItsCommandWhereThatCountsAsAStatement) {
  const struct {
    int file_kind;
    const char* line;
    int kind;
    const char *keyword, *parameters;
  } rows[] = {
      {kSnpConfigSys, "DEVICEHIGH=C:\\DOS\\EMM386.EXE", sca::kDeviceHigh, "DEVICEHIGH", "C:\\DOS\\EMM386.EXE"},
      {kSnpConfigSys, "  files=30", 8, "FILES", "30"},
      {kSnpConfigSys, "REM DEVICE=X.SYS", -1, "", ""},
      {kSnpConfigSys, "MENUITEM=A", -1, "", ""},
      {kSnpAutoexecBat, "@LH C:\\MOUSE\\MOUSE.COM", sca::kLh, "LH", "C:\\MOUSE\\MOUSE.COM"},
      {kSnpAutoexecBat, "SET TEMP=C:\\TEMP", sca::kSet, "SET", "TEMP=C:\\TEMP"},
      {kSnpAutoexecBat, "ECHO OFF", -1, "", ""},
      {kSnpAutoexecBat, "CALL X.BAT", -1, "", ""},
      {kSnpAutoexecBat, "KEYB GR", 43, "KEYB", "GR"},
  };
  for (const auto& r : rows) {
    std::string line;
    SnpStatement st;
    // The text gets a newline that the fetched line must not contain. The line itself comes back
    // as written, with its blanks, '@' and case; only the keyword is normalized.
    EXPECT_EQ(snp_fetch_statement(line, 0, std::string(r.line) + "\n", st, r.file_kind), 0) << r.line;
    EXPECT_EQ(line, r.line);
    EXPECT_EQ(st.kind, r.kind) << r.line;
    EXPECT_EQ(st.keyword, r.keyword) << r.line;
    EXPECT_EQ(st.parameters, r.parameters) << r.line;
  }
}

}  // namespace
