// The tools' common start: the option reader, the package token, the path
// variables of a machine and their substitution, and the log with its error
// blocks and dumps.
#include <sys/stat.h>

#include <cstdlib>

#include "platform/file_attr.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

using snap_test::log_lines;
using snap_test::read_file;

// Fixture for the tests below. Each one gets a sandbox machine and a log file in its work
// directory; logged() reads that file back from disk and gives the lines without their time
// stamps, so the expected texts can be written out in full.
class Start : public snap_test::Machine {
 protected:
  void SetUp() override {
    // The base class goes first, since work() is used on the next line.
    Machine::SetUp();
    log_ = (work() / "SHTBX.LOG").string();
    ::unsetenv("SHTBXTRC");
    // SHTBXTRC is cleared before the log is opened, so a setting in the developer's own
    // environment cannot suppress the error blocks and dumps that several tests expect.
    snp_log_open({log_});
  }
  void TearDown() override {
    // Closed before the base class takes down the machine whose work directory holds the log file.
    snp_log_close();
    Machine::TearDown();
  }
  std::vector<std::string> logged() { return log_lines(read_file(log_)); }
  std::string log_;
};

// Words are parsed one after the other into one table. Names and values are upper-cased and only
// the first colon separates them, so "/ini:a:b" gives "A:B". A repeated option returns 70 and the
// first value stays: "/INI:A" followed by "/INI:B" leaves A.
TEST_F(Start, OptionWordsGiveTheirValueOrTheirMessage) {
  const struct {
    std::vector<std::string> words;
    int rc;  // of the last word
    std::string value;  // of /INI afterwards
    // The first line of the log, or empty when the case must log nothing.
    std::string message;
  } cases[] = {
      {{"/ini:my.ini"}, 0, "MY.INI", ""},
      {{"/INI:A", "/INI:B"}, 70, "A", "(E) Command line error. The option '/INI' has already been defined"},
      {{"/INI"}, 71, "", "(E) Command line error. The option '/INI' has no value"},
      {{"/INI:"}, 71, "", "(E) Command line error. The option '/INI' has no value"},
      {{"/FOO:X"}, 69, "", "(W) Command line option '/FOO' is not allowed"},
      {{"/ini:a:b"}, 0, "A:B", ""},
  };
  for (const auto& c : cases) {
    std::vector<SnpOption> table = snp_pre_options();
    // Removing and reopening the log for each case makes lines.front() this case's message and not
    // one left by the case before.
    std::filesystem::remove(log_);
    snp_log_open({log_});
    int rc = 0;
    // Each word overwrites rc, so the code of the last word is the one compared.
    for (const std::string& w : c.words) rc = snp_parse_options(w, table);
    EXPECT_EQ(rc, c.rc) << c.words[0];
    EXPECT_EQ(snp_option(table, "/INI").value, c.value) << c.words[0];
    const std::vector<std::string> lines = logged();
    EXPECT_EQ(lines.empty() ? std::string() : lines.front(), c.message) << c.words[0];
  }
  // Leading and repeated blanks separate words without making empty ones. Of the nine words the
  // first seven are kept; /H:8 and /I are dropped.
  EXPECT_EQ(snp_split_command_line("  /A:1 /B:2  /C /D /E /F /G /H:8 /I"),
            (std::vector<std::string>{"/A:1", "/B:2", "/C", "/D", "/E", "/F", "/G"}))
      << "the eighth word and later ones are ignored";
  const std::vector<SnpOption> post = snp_post_options();
  // An assertion that ends the test, because post[3] and post[7] are read next. The order of the
  // table is part of what is checked.
  ASSERT_EQ(post.size(), 8u);
  EXPECT_EQ(post[3].name, "/NAME");
  EXPECT_EQ(post[7].name, "/VERSION");
}

// Defaults are filled in after the words have been parsed without error. A given value is
// upper-cased and marked as given, and an option that was not given takes its default; the drive
// letter 'D' becomes "D:\". /HWND ends up with an empty value.
TEST_F(Start, ThePassesStartWithDefaultsOrStopAtTheFirstError) {
  std::vector<SnpOption> post = snp_post_options();
  ASSERT_EQ(snp_start_options({"/name:acme.ed", "/share:yes"}, post, 'D'), 0);
  const std::pair<const char*, std::string> expected[] = {{"/INI", "SHTBX.INI"}, {"/SHARE", "YES"}, {"/DRIVE", "D:\\"},
                                                          {"/NAME", "ACME.ED"},  {"/HWND", ""},      {"/PROFILE", "SHTBX.PRO"},
                                                          {"/LEVEL", "100"},     {"/VERSION", "1"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(snp_option(post, name).value, value) << name;
  EXPECT_EQ(snp_option(post, "/SHARE").state, kSnpOptionGiven);
  EXPECT_EQ(snp_option(post, "/INI").state, kSnpOptionDefault);
  std::vector<SnpOption> pre = snp_pre_options();
  // Parsing ends at /NAME:X with 69. Had it gone on, the second /INI would have given 70 instead.
  EXPECT_EQ(snp_start_options({"/INI:A", "/NAME:X", "/INI:B"}, pre, 'C'), 69) << "/NAME is no option of the pre pass";
  EXPECT_EQ(snp_option(pre, "/SHARE").state, kSnpOptionNotGiven) << "no defaults after an error";
  // The closing line of the log repeats the code that stopped the pass.
  EXPECT_EQ(logged().back(), "(E) Error parsing command line parameters: 69");
}

// The last two dot-separated parts are joined without the dot and upper-cased. In the last case
// VERYLONGNAME and V123 make 16 characters, of which the first 11 remain. A name of one part is
// used as it is.
TEST_F(Start, ThePackageTokenComesFromTheLastTwoPartsOfTheName) {
  EXPECT_EQ(snp_package_token("acme.editor.v1"), "EDITORV1");
  EXPECT_EQ(snp_package_token("EDITOR"), "EDITOR");
  EXPECT_EQ(snp_package_token("EDITOR.V2"), "EDITORV2");
  EXPECT_EQ(snp_package_token("A.VERYLONGNAME.V123"), "VERYLONGNAM") << "cut to 11";
}

// The expected list fixes both the values and their order. TEMP is unset and TMP names a path on
// no mapped drive, so neither of them leaves an entry in the list.
TEST_F(Start, PathVariablesFollowTheMachineAndLeaveOutWhatIsMissing) {
  platform_ini("[folders]\nDESKTOP=C:\\WINDOWS\\DESKTOP\n");
  ::setenv("USERPROFILE", at("PROFILES/ME").c_str(), 1);
  ::unsetenv("TEMP");
  ::setenv("TMP", "/nowhere-on-a-drive", 1);
  // $(PROD) is the parent of the first setting, so C:\SHOTBOX\BIN gives C:\SHOTBOX. The second
  // setting names a variable of its own, $(EDITOR), whose value is the third setting, D:.
  snp_build_vars({"C:\\SHOTBOX\\BIN", "EDITOR", "D:"});
  std::vector<std::string> names;
  for (const SnpVar& v : snp_vars()) names.push_back(v.name + "=" + v.value);
  EXPECT_EQ(names, (std::vector<std::string>{"$(DESKTOP)=C:\\WINDOWS\\DESKTOP", "$(USERPROFILE)=C:\\PROFILES\\ME",
                                             "$(WINSYSDIR)=C:\\WINDOWS\\SYSTEM", "$(WINDIR)=C:\\WINDOWS",
                                             "$(PROD)=C:\\SHOTBOX", "$(EDITOR)=D:", "$(BOOT)=C:", "$(C)=,",
                                             "$(COMMA)=,"}));
  ::unsetenv("USERPROFILE");
  ::unsetenv("TMP");
  // Building again replaces the earlier list. With USERPROFILE gone, the entry after $(DESKTOP)
  // moves up by one place.
  snp_build_vars({});
  EXPECT_EQ(snp_vars().front().name, "$(DESKTOP)");
  EXPECT_EQ(snp_vars()[1].name, "$(WINSYSDIR)") << "USERPROFILE left out, the others keep their order";
}

// The order of this table matters for the way back from text to variables. $(WINSYSDIR) stands
// before $(WINDIR), whose value is a prefix of its own, and $(EDITOR) stands before $(BOOT), which
// has the same value. $(EMPTY) has no text to find and must not turn up in a result.
TEST_F(Start, SubstitutionBothWays) {
  snp_set_vars({{"$(WINSYSDIR)", "C:\\WINDOWS\\SYSTEM"}, {"$(WINDIR)", "C:\\WINDOWS"}, {"$(EDITOR)", "C:"},
                {"$(BOOT)", "C:"}, {"$(C)", ","}, {"$(COMMA)", ","}, {"$(EMPTY)", ""}});
  // A name that is not in the table stays in the text as written.
  EXPECT_EQ(snp_expand_vars("$(WINDIR)\\$(NOSUCH)\\X"), "C:\\WINDOWS\\$(NOSUCH)\\X");
  // Names are found whatever their case, and a "$(" without its closing bracket is kept.
  EXPECT_EQ(snp_expand_vars("$(windir)$(C)$(COMMA)$("), "C:\\WINDOWS,,$(");
  EXPECT_EQ(snp_unexpand_vars("C:\\A,B"), "$(EDITOR)\\A$(C)B") << "the package token before BOOT";
  EXPECT_EQ(snp_unexpand_vars("c:\\windows\\system\\x.dll"), "$(WINSYSDIR)\\x.dll");
  // With the flag set a comma becomes $(COMMA) instead of $(C). Both expand to a comma again, as
  // the round trip below shows.
  EXPECT_EQ(snp_unexpand_vars("A,B", true), "A$(COMMA)B");
  EXPECT_EQ(snp_expand_vars(snp_unexpand_vars("C:\\WINDOWS\\A,B", true)), "C:\\WINDOWS\\A,B");
}

TEST_F(Start, JoinedAndReplacedPaths) {
  // The colon of the second path's drive is dropped, so D:\APP becomes the directory D\APP below
  // the first path.
  EXPECT_EQ(snp_join_path("C:\\WRK", "D:\\APP"), "C:\\WRK\\D\\APP");
  // A separator at the end of the first path and another at the start of the second give a single
  // one.
  EXPECT_EQ(snp_join_path("C:\\WRK\\", "\\APP\\X"), "C:\\WRK\\APP\\X");
  // The limit counts the whole result: "C:\WRK\" takes 7 of the 10 characters, which leaves room
  // for ABC.
  EXPECT_EQ(snp_join_path("C:\\WRK", "ABCDEFGH", 10), "C:\\WRK\\ABC");
  EXPECT_EQ(snp_replace_dir("D:\\NEW", "C:\\OLD\\F.LNK"), "D:\\NEW\\F.LNK");
  // An empty new directory leaves the path alone, and so does a path without a directory in the
  // next check.
  EXPECT_EQ(snp_replace_dir("", "C:\\OLD\\F.LNK"), "C:\\OLD\\F.LNK");
  EXPECT_EQ(snp_replace_dir("D:\\NEW", "F.LNK"), "F.LNK");
  // The six calls above leave two dump blocks in the log, so most of them write no dump at all.
  const std::vector<std::string> lines = logged();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Internal data dump..."), 2) << "both texts dumped";
}

// Checks the exact layout of the log. An error code other than zero adds a block with file, line
// and code below the message; a dump has a similar head followed by rows of 16 bytes.
TEST_F(Start, TheLogWritesMessagesErrorBlocksAndDumps) {
  snp_log("upd_main.cpp", 116, 24, 24, {"C:\\X"});
  // Twenty bytes fill one row and leave four for a second, which is padded with blanks to the same
  // width. The zero byte, 0x01, 0x7f, 0xff and the line feed stand as dots in the text column.
  const unsigned char bytes[20] = {'S', 'N', 'A', 'P', 0, 1, 0x7f, 0xff, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                   '1', '2', '3', '\n'};
  snp_dump("snp_dump.cpp", 7, bytes, sizeof bytes);
  // Code 0 with message number 6: the text is written and no error block follows it.
  SNP_LOG(0, 6, "318");
  EXPECT_EQ(snap_test::joined(logged()),
            "(E) Error attempting to open the file 'C:\\X'\n"
            "Logging error information...\n"
            "============================\n"
            "File.........: upd_main.cpp\n"
            "Line.........: 116\n"
            "Return code..: 24\n"
            "Internal data dump...\n"
            "=====================\n"
            "File.........: snp_dump.cpp\n"
            "Line.........: 7\n"
            "Buffer size..: 20\n"
            "Buffer data..:\n"
            "00000000\t534e4150  00017fff  61626364  65666768\t'SNAP....abcdefgh'\n"
            "00000010\t3132330a                              \t'123.            '\n"
            "(E) Shotbox failed returning 318\n");
  // A full row without its offset: 4 groups of 8 digits and 3 gaps of 2 blanks make 38, the tab 1,
  // and 16 characters in quotes 18, together 57.
  EXPECT_EQ(snp_dump_line(bytes, 16).size(), 57u);
  // Read from the raw file, because logged() drops the stamp. The time differs from run to run, so
  // the check looks at the fixed separators alone.
  const std::string time = read_file(log_).substr(0, 18);
  EXPECT_TRUE(time[0] == '[' && time[4] == ' ' && time[7] == ' ' && time[10] == ':' && time[16] == ']') << time;
}

// The same kind of call that wrote an error block and a dump in the test before now leaves one
// message line.
TEST_F(Start, WithTheTraceOffOnlyMessageLinesAreWritten) {
  ::setenv("SHTBXTRC", "off", 1);
  // The paths are candidates tried in order. The first lies in a directory that does not exist, so
  // the log goes to the second.
  snp_log_open({"/nonexistent-dir/SHTBX.LOG", log_});
  SNP_LOG(24, 24, "C:\\X");
  SNP_DUMP("abc", 3);
  ::unsetenv("SHTBXTRC");
  EXPECT_EQ(logged(), (std::vector<std::string>{"(E) Error attempting to open the file 'C:\\X'"}));
  // None of the candidates can be opened now. The count stays at 1, which also shows that the text
  // did not go to the file opened before.
  snp_log_open({"/nonexistent-dir/SHTBX.LOG"});
  SNP_LOG(24, 24, "silent");
  EXPECT_EQ(logged().size(), 1u) << "a log that cannot be opened stays silent";
}

TEST_F(Start, TheWalkVisitsMatchingFilesAndTheTreeInItsOrder) {
  put("TREE/A.INI", "");
  put("TREE/B.TXT", "");
  put("TREE/SUB/C.INI", "");
  put("TREE/SUB/DEEP/D.INI", "");
  std::filesystem::create_directories(at("TREE/EMPTY"));
  std::vector<std::string> seen;
  // Makes a callback that records its label and the path and returns 0, so that the walk goes on.
  // The label is captured by value because the parameter is gone by the time the callback runs.
  const auto note = [&](const char* what) {
    return [&seen, what](const std::string& path) {
      seen.push_back(std::string(what) + " " + path);
      return 0;
    };
  };
  // The callbacks are, in order, for entering a directory, for a file and for leaving a directory.
  // A null one is skipped.
  EXPECT_EQ(snp_walk_dir("C:\\TREE", "*", "*", kSnpWalkAll, note("enter"), nullptr, note("leave")), 0);
  // Sorted because the file system promises no order for the entries of a directory. The check
  // therefore covers which directories are visited, not when.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"enter C:\\TREE", "enter C:\\TREE\\EMPTY", "enter C:\\TREE\\SUB",
                                            "enter C:\\TREE\\SUB\\DEEP", "leave C:\\TREE", "leave C:\\TREE\\EMPTY",
                                            "leave C:\\TREE\\SUB", "leave C:\\TREE\\SUB\\DEEP"}));
  seen.clear();
  // SUB has no INI extension, so the walk does not go into it and C.INI and D.INI are not seen.
  EXPECT_EQ(snp_walk_dir("C:\\TREE", "*", "INI", kSnpWalkFiles, nullptr, note("file"), nullptr), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"file C:\\TREE\\A.INI"})) << "subdirectories must match the pattern too";
  // A result other than zero from the enter callback comes back unchanged.
  EXPECT_EQ(snp_walk_dir("C:\\TREE", "*", "*", kSnpWalkAll, [](const std::string&) { return 7; }, nullptr, nullptr), 7);
  // When files match, the leave callback's result is raised by 1000, so 3 becomes 1003. The next
  // check has no match and gets the plain 3.
  EXPECT_EQ(snp_walk_dir("C:\\TREE", "*", "*", kSnpWalkFiles, nullptr, nullptr, [](const std::string&) { return 3; }),
            1003);
  EXPECT_EQ(snp_walk_dir("C:\\TREE", "NONE", "X", kSnpWalkFiles, nullptr, nullptr, [](const std::string&) { return 3; }),
            3) << "no match: the leave callback's result as it is";
  SnpDirScan scan;
  ASSERT_EQ(snp_dir_open("C:\\TREE\\SUB\\DEEP", scan), 0);
  std::vector<std::string> names;
  std::string name;
  // The scan gives 0 for each name and 800 when there are no more. The last argument, 3, limits
  // the length of a name, so D.INI arrives as D.I.
  int rc = 0;
  while ((rc = snp_dir_next(scan, name, 3)) == 0) names.push_back(name);
  snp_dir_close(scan);
  EXPECT_EQ(rc, 800);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "D.I"})) << "names cut to the length";
  // The logged message names the search pattern, with \*.* added to the directory, and not the
  // directory as it was passed.
  EXPECT_EQ(snp_dir_open("C:\\NOSUCH", scan), 44);
  const std::vector<std::string> lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(E) The file 'C:\\NOSUCH\\*.*' could not be found"), lines.end());
}

TEST_F(Start, CopiesReplaceTheDestinationWholeOrLeaveItWhenAsked) {
  put("SRC.TXT", "new");
  put("DST.TXT", "old");
  // With the last argument 0 an existing destination is kept and the call still returns 0; with 1
  // it is replaced.
  EXPECT_EQ(snp_copy_file("C:\\SRC.TXT", "C:\\DST.TXT", 0), 0);
  EXPECT_EQ(get("DST.TXT"), "old");
  EXPECT_EQ(snp_copy_file("C:\\SRC.TXT", "C:\\DST.TXT", 1), 0);
  EXPECT_EQ(get("DST.TXT"), "new");
  EXPECT_EQ(snp_copy_file("C:\\NONE.TXT", "C:\\DST.TXT", 0), 0) << "a failed copy without overwrite is no error";
  // Drive Q: is not mapped. This message is the first line of the log, so the earlier calls, the
  // failed copy of NONE.TXT included, wrote nothing.
  EXPECT_EQ(snp_copy_file("C:\\SRC.TXT", "Q:\\DST.TXT", 1), 26);
  EXPECT_EQ(logged().front(), "(E) Error detected writing to the file 'Q:\\DST.TXT'");
}

// The copy carries its source's attribute bits, but a copy of a system file
// is left with the archive bit alone.
TEST_F(Start, ACopyOfASystemFileKeepsTheArchiveAttributeAlone) {
  using namespace plat;
  const struct {
    uint16_t source, copy;
  } cases[] = {{0, 0},
               {kAttrHidden, kAttrHidden},
               {kAttrHidden | kAttrArchive, kAttrHidden | kAttrArchive},
               {kAttrSystem, kAttrArchive},
               {kAttrSystem | kAttrHidden, kAttrArchive}};
  put("SRC.TXT", "bytes");
  // Each case copies over the DST.TXT of the case before, so the old file's bits must go as well:
  // after the copy that was hidden and archive, the system file's copy must show archive alone.
  for (const auto& c : cases) {
    ASSERT_EQ(store_attribute_bits(at("SRC.TXT").c_str(), c.source), 0);
    ASSERT_EQ(snp_copy_file("C:\\SRC.TXT", "C:\\DST.TXT", 1), 0);
    struct stat st;
    ASSERT_EQ(stat(at("DST.TXT").c_str(), &st), 0);
    EXPECT_EQ(stored_attribute_bits(at("DST.TXT").c_str(), st), c.copy) << "source bits " << c.source;
    EXPECT_EQ(get("DST.TXT"), "bytes");
  }
}

// A folder of the first platform answers a display name in one of three
// forms; each becomes the same path, cut to the path's 260 characters.
class AnsweringFolder : public plat::shell::ShellFolder {
 public:
  AnsweringFolder(int result, plat::shell::DisplayName name) : ShellFolder("C:\\"), result_(result), name_(name) {}
  // Ignores the item and the flags. The name is filled in even when the result is an error, so a
  // caller that used it without looking at the result would be caught.
  int display_name_of(std::string_view, uint32_t, plat::shell::DisplayName& out) const override {
    out = name_;
    return result_;
  }

 private:
  int result_;
  plat::shell::DisplayName name_;
};

TEST_F(Start, DisplayNamesComeInEachFormTheShellAnswersOrFailWithTheResult) {
  using plat::shell::DisplayName;
  // Longer than a path may be; 259 of the 300 characters are expected to remain.
  const std::string long_name(300, 'N');
  // A wide name is converted to the code page: U+00C9 becomes the byte C9, and a character without
  // a counterpart becomes a question mark. An offset points into the item itself, here past 4
  // leading bytes. That item is written as two literals because the E and d of "Editor" would
  // otherwise be read as further hex digits of \x04.
  const struct {
    const char* what;
    int result;
    DisplayName answer;
    std::string item, path;
  } cases[] = {
      {"wide", 0, {DisplayName::kWide, u"C:\\PROGRAMS\\EDIT\u00c9", 0, ""}, "X", "C:\\PROGRAMS\\EDIT\xc9"},
      {"wide beyond the code page", 0, {DisplayName::kWide, u"A\u4e2dB", 0, ""}, "X", "A?B"},
      {"offset", 0, {DisplayName::kOffset, u"", 4, ""}, "\x01\x02\x03\x04" "Editor", "Editor"},
      {"inline", 0, {DisplayName::kText, u"", 0, "Accessories"}, "X", "Accessories"},
      {"inline, cut", 0, {DisplayName::kText, u"", 0, long_name}, "X", long_name.substr(0, 259)},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so a call that returned 0 without writing the path would fail the check.
    std::string path = "old";
    EXPECT_EQ(snp_display_name(AnsweringFolder(c.result, c.answer), c.item, 0, path), 0) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
  }
  EXPECT_TRUE(logged().empty());

  // Both failures return 23 to the caller, and the cause appears in the log's error block: the
  // folder's own result, 0x16, in decimal as 22, or the number of the unknown form, 7.
  const struct {
    const char* what;
    int result;
    DisplayName answer;
    const char* logged_rc;
  } failures[] = {
      {"the folder refuses", 0x16, {DisplayName::kText, u"", 0, "Name"}, "Return code..: 22"},
      {"another form", 0, {7, u"", 0, "Name"}, "Return code..: 7"},
  };
  for (const auto& f : failures) {
    // Closed, removed and opened again, so that each failure is checked against its own lines.
    snp_log_close();
    std::remove(log_.c_str());
    snp_log_open({log_});
    std::string path = "old";
    EXPECT_EQ(snp_display_name(AnsweringFolder(f.result, f.answer), "X", 0, path), 23) << f.what;
    const std::vector<std::string> lines = logged();
    // Ends the test on an empty log, since front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << f.what;
    EXPECT_EQ(lines.front(), "(E) Unexpected error detected") << f.what;
    EXPECT_NE(std::find(lines.begin(), lines.end(), f.logged_rc), lines.end()) << f.what;
  }
}

// The machine's own folders: the full name, the name in the folder and the
// name the user sees, and an item the folder does not hold.
TEST_F(Start, TheMachinesFoldersNameTheirItemsInThreeWays) {
  put("DESK/Editor.lnk", "[Desktop Entry]\nType=Application\nExec=edit\n");
  // Writing a file below it is what makes Tools a directory.
  put("DESK/Tools/x", "");
  const plat::shell::ShellFolder desk("C:\\DESK");
  // The normal name drops the .lnk extension, the name in the folder keeps it, and the name for
  // parsing is the full path.
  const struct {
    const char* item;
    uint32_t flags;
    std::string path;
  } cases[] = {
      {"Editor.lnk", plat::shell::kNameNormal, "Editor"},
      {"Editor.lnk", plat::shell::kNameInFolder, "Editor.lnk"},
      {"Editor.lnk", plat::shell::kNameForParsing, "C:\\DESK\\Editor.lnk"},
      {"Tools", plat::shell::kNameNormal, "Tools"},
      {"Tools", plat::shell::kNameForParsing, "C:\\DESK\\Tools"},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(snp_display_name(desk, c.item, c.flags, path), 0) << c.item << " " << c.flags;
    EXPECT_EQ(path, c.path) << c.item << " " << c.flags;
  }
  std::string path;
  EXPECT_EQ(snp_display_name(desk, "Gone.lnk", plat::shell::kNameNormal, path), 23);
  // The file Tools\x exists, but an item must be held directly by the folder, so a path through a
  // subdirectory is refused like a missing item.
  EXPECT_EQ(snp_display_name(desk, "Tools\\x", plat::shell::kNameNormal, path), 23);
  const std::vector<std::string> lines = logged();
  // One message for each of the two failures, and none from the cases that succeeded.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "(E) Unexpected error detected"), 2);
}

TEST(Messages, TheTableHoldsEveryNumberWithItsText) {
  EXPECT_STREQ(snp_message_text(0), "(I) Shotbox is scanning directory '%s' ...");
  // A number without a text gives an empty string and not a null pointer, both inside the table's
  // range and for 91.
  EXPECT_STREQ(snp_message_text(1), "");
  EXPECT_STREQ(snp_message_text(59), "(E) Syntax error in the .MOD file. The sub-command '%s' does not match a valid command");
  EXPECT_STREQ(snp_message_text(90), "SHARE input value %s");
  EXPECT_STREQ(snp_message_text(91), "");
  // The arguments take the places of the %s marks from left to right.
  EXPECT_EQ(snp_format(83, {"A", "B"}), "(E) Error attempting to copy the file A to B");
  EXPECT_EQ(snp_format(16, {"70"}), "(E) Error parsing command line parameters: 70");
}

}  // namespace
