// The CONFIG.SYS and batch-file scanner: command codes, identifying
// arguments and line searches over small texts.
#include "snapshot/dbcs.h"
#include "snapshot/sca.h"
#include "snapshot/snp_log.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

// Each test gets its own platform.ini, which sets the DOS level the scanner works by, and an open
// log in the sandbox.
class Scanner : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    snp_log_open({(work() / "SHTBX.LOG").string()});
  }
  void TearDown() override {
    snp_log_close();
    Machine::TearDown();
  }
};

TEST_F(Scanner, CommandWordsGiveTheirCodeAndTheRestOfTheLine) {
  const struct {
    const char* text;
    // A code counts within its kind: 0 is BREAK in CONFIG.SYS and APPEND in a batch file. -1 means
    // no command of that kind, with word and rest empty; DEVICE is unknown to a batch file, and
    // kind 2 has no commands at all.
    int kind, code;
    const char *word, *rest;
  } cases[] = {
      {"DEVICEHIGH=C:\\DOS\\EMM386.EXE", kScaConfig, 4, "DEVICEHIGH", "C:\\DOS\\EMM386.EXE"},
      {"  device=himem.sys", kScaConfig, 3, "DEVICE", "himem.sys"},
      {"SWITCHES /F", kScaConfig, 14, "SWITCHES", "/F"},
      {"BREAK", kScaConfig, 0, "BREAK", ""},
      {"DIR/W", kScaBatch, -1, "", ""},
      {"ECHO.", kScaBatch, 23, "ECHO", ""},
      {"XCOPY A B", kScaBatch, 83, "XCOPY", "A B"},
      {"APPEND C:\\A", kScaBatch, 0, "APPEND", "C:\\A"},
      {"LOADHIGH MOUSE", kScaBatch, 46, "LOADHIGH", "MOUSE"},
      {"EMM386 ON", kScaBatch, 26, "EMM386", "ON"},
      {"DEVICE=X", kScaBatch, -1, "", ""},
      {"PATH", 2, -1, "", ""},
  };
  for (const auto& c : cases) {
    std::string word, rest;
    EXPECT_EQ(sca_lookup_command(c.text, c.kind, &word, &rest), c.code) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  // Blanks and the @ go, but LH stays, since it is a command itself.
  EXPECT_EQ(sca_skip_prefix("  @ LH X"), "LH X");
}

TEST_F(Scanner, ArgumentsParsedStrictlyOrNot) {
  std::string name;
  // The number passed in, 35 here, is what the caller wants back on failure. Without strictness
  // the leading = and the options after the name are ignored; with it, the trailing /X below is
  // refused with the caller's 63.
  EXPECT_EQ(sca_parse_file_name("=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF", false, 35, name), 0);
  EXPECT_EQ(name, "HIMEM.SYS");
  EXPECT_EQ(sca_parse_file_name("HIMEM.SYS /X", true, 63, name), 63);
  EXPECT_EQ(sca_parse_file_name("", false, 35, name), 35);
  EXPECT_EQ(sca_parse_set_name(" TEMP=C:\\TMP", false, name), 0);
  EXPECT_EQ(name, "TEMP");
  // A strict name has to stand alone, so even =X after it is refused. The result 39 is fixed here
  // and not chosen by the caller.
  EXPECT_EQ(sca_parse_set_name("TEMP=X", true, name), 39);
  EXPECT_EQ(sca_parse_set_name("=X", false, name), 39);
  const struct {
    const char* text;
    bool strict;
    // The code depends on the DOS level as well as on the text: "con cp prep" is 2 and shortened
    // to CON at level 5, but 4 with its words kept at level 4.
    int rc, code;
    const char* normalised;
    const char* doslevel;
  } modes[] = {
      {"LPT1 CODEPAGE SELECT", false, 0, 21, "LPT1 CODEPAGE SELECT", "5"},
      {"COM1", false, 0, 11, "COM1", "5"},
      {"COM1 96,N,8,1", false, 0, 11, "COM1", "5"},
      {"COM1 96,N,8,1", true, 40, 0, "", "5"},
      {"con cp prep", false, 0, 2, "CON", "5"},
      {"con cp prep", false, 0, 4, "CON cp prep", "4"},
      {"CON CP", false, 0, 3, "CON CP", "5"},
      {"LPT4 CP REFRESH", false, 0, 47, "LPT4 CP REFRESH", "5"},
      {"CON FOO BAR", true, 40, 0, "", "5"},
      {"NUL", false, 40, 0, "", "5"},
  };
  for (const auto& m : modes) {
    // The settings end inside the [system] section, so the line added here belongs to it. The file
    // is rewritten before each call because the level differs between rows.
    platform_ini(std::string("doslevel=") + m.doslevel + "\n");
    int code = 0;
    std::string text;
    EXPECT_EQ(sca_parse_mode(m.text, m.strict, &code, text), m.rc) << m.text;
    if (m.rc) continue;
    EXPECT_EQ(code, m.code) << m.text;
    EXPECT_EQ(text, m.normalised) << m.text;
  }
}

TEST_F(Scanner, LinesAreFoundByCommandAndArgument) {
  const std::string config = "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\nDEVICEHIGH=C:\\DOS\\EMM386.EXE\n";
  // Counted from 0, these lines are found under other spellings too: LOADHIGH finds the @LH line,
  // PATH finds SET PATH=, and CODEPAGE finds CP.
  const std::string batch = "@ECHO OFF\n@LH C:\\MOUSE\\MOUSE.COM\nSET PATH=C:\\X\nSET TEMP=C:\\TMP\nMODE LPT1 CP SELECT\n";
  const std::string path_line = "ECHO\nPATH C:\\Y\n";
  const struct {
    const char *command, *argument;
    const std::string* text;
    // Finding nothing is no error: the result is 0 and the index -1. An argument that cannot be
    // parsed, such as NUL for MODE, gives 41.
    int kind, rc, index;
  } cases[] = {
      {"DEVICE", "D:\\NEW\\HIMEM.SYS", &config, kScaConfig, 0, 1},
      {"DEVICEHIGH", "HIMEM.SYS", &config, kScaConfig, 0, -1},
      {"DEVICE", "EMM386.EXE", &config, kScaConfig, 0, -1},
      {"FILES", "", &config, kScaConfig, 0, 0},
      {"LOADHIGH", "MOUSE.COM", &batch, kScaBatch, 0, 1},
      {"PATH", "", &batch, kScaBatch, 0, 2},
      {"SET", "PATH", &batch, kScaBatch, 0, 2},
      {"SET", "TEMP", &batch, kScaBatch, 0, 3},
      {"SET", "TMP", &batch, kScaBatch, 0, -1},
      {"MODE", "LPT1 CODEPAGE SELECT", &batch, kScaBatch, 0, 4},
      {"MODE", "NUL", &batch, kScaBatch, 41, -1},
      {"ECHO", "", &batch, kScaBatch, 0, 0},
      {"SET", "PATH", &path_line, kScaBatch, 0, 1},
      {"SET", "path", &path_line, kScaBatch, 0, 1},
      {"NOSUCH", "", &batch, kScaBatch, 0, -1},
  };
  for (const auto& c : cases) {
    // 7 is an index no row expects, so a call that leaves it unset fails the check, also when
    // nothing is found.
    int index = 7;
    // The search takes the first and last line, both counted from 0 and inclusive: the three lines
    // of config give 0 and 2.
    const int last = int(std::count(c.text->begin(), c.text->end(), '\n')) - 1;
    EXPECT_EQ(sca_find_line(c.command, c.argument, *c.text, c.kind, 0, last, index), c.rc) << c.command << " " << c.argument;
    EXPECT_EQ(index, c.index) << c.command << " " << c.argument;
  }
  int index = 0;
  EXPECT_EQ(sca_find_line("DEVICE", "X.SYS", "", kScaConfig, 0, 0, index), 0);
  EXPECT_EQ(index, -1) << "an empty file";
  const std::string twice = "DEVICE=C:\\A\\HIMEM.SYS\nDEVICE=HIMEM.SYS\n";
  // Directories do not count in the comparison, so both lines name the same driver. The 52 passed
  // in is returned when a second match turns up.
  EXPECT_EQ(sca_find_unique_line("DEVICE", "HIMEM.SYS", twice, kScaConfig, 1, 52, index), 52);
  EXPECT_EQ(sca_find_unique_line("DEVICE", "HIMEM.SYS", config, kScaConfig, 2, 52, index), 0);
  EXPECT_EQ(index, 1);
  const std::string bad = "DEVICE=\nDEVICE=X.SYS\n";
  // The search stops at the unreadable first line and does not go on to the match in the second.
  EXPECT_EQ(sca_find_line("DEVICE", "X.SYS", bad, kScaConfig, 0, 1, index), 35) << "a line whose driver cannot be read";
}

TEST_F(Scanner, ADriverNameKeepsADoubleByteCharacterWhoseTrailIsABackslash) {
  const std::string so = "\x83\x5C";
  std::string name;
  ASSERT_EQ(dbcs_init_lead_bytes(snap_test::cp932_lead), 1);
  // If the trail byte 0x5C were taken for a path separator, the name would come out as X.SYS.
  EXPECT_EQ(sca_parse_file_name("C:\\DRV\\" + so + "X.SYS", true, 63, name), 0);
  EXPECT_EQ(name, so + "X.SYS");
  int index = -1;
  const std::string config = "DEVICE=C:\\A\\" + so + "X.SYS\nDEVICE=C:\\A\\X.SYS\n";
  EXPECT_EQ(sca_find_unique_line("DEVICE", "X.SYS", config, kScaConfig, 1, 52, index), 0);
  EXPECT_EQ(index, 1) << "the double-byte name is another driver";
  // The table is shared by the whole process, so it is put back here, both for the last check and
  // for the tests that follow.
  dbcs_init_lead_bytes();
  EXPECT_EQ(sca_find_unique_line("DEVICE", "X.SYS", config, kScaConfig, 1, 52, index), 35)
      << "read as single bytes, the byte 0x83 is no character of a file name";
}

TEST_F(Scanner, CommandsOfAnotherDosLevelAreRefused) {
  const struct {
    // Level 4 is too low for codes 4 (DEVICEHIGH) and 45, which gives 42. Level 5 is too high for
    // batch code 67, which gives 43. A kind that does not exist gives 319.
    int code, kind;
    const char* doslevel;
    int rc;
  } cases[] = {
      {4, kScaConfig, "4", 42},  {4, kScaConfig, "5", 0},  {3, kScaConfig, "4", 0},
      {45, kScaBatch, "4", 42},  {45, kScaBatch, "6", 0},  {67, kScaBatch, "5", 43},
      {67, kScaBatch, "4", 0},   {23, kScaBatch, "3", 0},  {0, 2, "5", 319},
  };
  for (const auto& c : cases) {
    platform_ini(std::string("doslevel=") + c.doslevel + "\n");
    EXPECT_EQ(sca_check_dos_level(c.code, c.kind), c.rc) << c.code << " at DOS " << c.doslevel;
  }
  platform_ini("");
  EXPECT_EQ(sca_dos_level(), 5) << "the version word's high byte";
}

}  // namespace
