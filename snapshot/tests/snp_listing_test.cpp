// The file-system snapshot: a listing's lines as golden text (lstat
// entries, the attribute word, 100-ns times and sizes in two halves, a name
// with a line end left out), the merge of two listings of a real tree
// changed between them, the merge's ordering and paths as a table, and the
// matcher with the exclusions.
#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "platform/file_attr.h"
#include "snapshot/snp_listing.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_workarea.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

namespace fs = std::filesystem;
using snap_test::log_lines;
using snap_test::read_file;

// 2000-01-01 00:00:00 UTC as 100-ns intervals since 1601: 125911584000000000,
// low half 627916800, high half 29316075.
constexpr time_t kY2k = 946684800;
// The time record utimensat takes.
using Stamp = decltype(std::declval<struct stat>().st_mtim);

class Listing : public snap_test::LoggedMachine {
 protected:
  // Sets the time of a link itself and not of its target. A directory has to be stamped after the
  // entries in it are made, since creating an entry changes the directory's own time.
  void stamp(const std::string& rel, long nsec = 0) const {
    const Stamp times[2] = {{kY2k, nsec}, {kY2k, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  // Takes the log away: after reading, the file is removed and opened afresh, so each call returns
  // just the lines written since the last one. Tests also call it without using the result, to
  // drop lines they do not want to compare.
  std::vector<std::string> logged() {
    std::vector<std::string> lines = log_lines(read_file(log_));
    fs::remove(log_);
    snp_log_open({log_});
    return lines;
  }
  // Line ends are stripped, and an empty file gives an empty list.
  std::vector<std::string> lines_of(const std::string& rel) const {
    std::vector<std::string> out;
    std::istringstream in(get(rel));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(Listing, EachEntryIsALineOfItsDepthSignatureAndNameInByteOrder) {
  put("TREE/B.TXT", "abc");
  put("TREE/a.txt", "");
  ::chmod(at("TREE/a.txt").c_str(), 0444);
  // placeholder
  put("TREE/SUB/X", "x");
  ASSERT_EQ(plat::store_attribute_bits(at("TREE/SUB/X").c_str(), plat::kAttrHidden), 0);
  fs::create_symlink("SUB", at("TREE/LINK"));
  put("TREE/BAD\nNAME", "left out");
  stamp("TREE/B.TXT");
  stamp("TREE/a.txt");
  stamp("TREE/SUB/X", 1234567);
  stamp("TREE/LINK");
  stamp("TREE/SUB");
  ASSERT_EQ(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.1st", false), 0);
  const std::vector<std::string> lines = lines_of("WORK/filesys.1st");
  ASSERT_EQ(lines.size(), 6u) << get("WORK/filesys.1st");
  EXPECT_EQ(lines[0], "0 00000 c:\\tree");
  EXPECT_EQ(lines[1], "1 1286279168002931607530 B.TXT");
  EXPECT_EQ(lines[2], "1 1286279168002931607530 LINK") << "the link itself (3 bytes: its target), not followed";
  EXPECT_EQ(lines[3].substr(0, 21), "1 1662791680029316075") << lines[3];  // a directory's size is the file system's
  EXPECT_EQ(lines[3].substr(lines[3].size() - 4), " SUB");
  EXPECT_EQ(lines[4], "2 26279291452931607510 X") << "hidden; 1,234,567 ns are 12,345 intervals";
  EXPECT_EQ(lines[5], "1 16279168002931607500 a.txt") << "read-only; lower case after upper case";
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "(E) Unexpected error detected");
  EXPECT_EQ(log[1], "C:\\TREE\\BAD\\nNAME") << "the name that would split its line";

  ASSERT_EQ(snp_listing_write("C:\\TREE\\SUB", "C:\\WORK\\filesys.1st", true), 0);
  EXPECT_EQ(lines_of("WORK/filesys.1st").size(), 8u) << "a second root appended";
  EXPECT_EQ(lines_of("WORK/filesys.1st")[6], "0 00000 c:\\tree\\sub");
  EXPECT_EQ(snp_listing_write("C:\\TREE", "Q:\\filesys.1st", false), 24);
  EXPECT_EQ(logged().front(), "(E) Error attempting to open the file 'Q:\\filesys.1st'");
}

TEST_F(Listing, TheMergeOfATreeBeforeAndAfterListsWhatWasAddedOrChanged) {
  put("TREE/KEEP.TXT", "keep");
  put("TREE/CHANGE.TXT", "one");
  put("TREE/GONE.TXT", "gone");
  put("TREE/SKIP/old.txt", "old");
  ASSERT_EQ(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.1st", false), 0);
  put("TREE/CHANGE.TXT", "one and more");
  fs::remove(at("TREE/GONE.TXT"));
  for (const char* f : {"TREE/NEW/1.TXT", "TREE/NEW/2.TXT", "TREE/NEW/3.TXT", "TREE/SKIP/lib/libx.so.1",
                        "TREE/SKIP/new.txt", "TREE/Z.LNK", "TREE/A,B.TXT"})
    put(f, "new");
  ASSERT_EQ(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.2nd", false), 0);
  logged();
  const std::vector<SnpExclusion> exclusions = {{"C:\\TREE\\SKIP\\*", true}, {"C:\\TREE\\SKIP\\*.*", true}, {"*.lnk", false}};
  ASSERT_EQ(snp_listing_compare("C:\\WORK\\filesys.1st", "C:\\WORK\\filesys.2nd", "C:\\WORK\\filesys.dif", exclusions), 0);
  EXPECT_EQ(get("WORK/filesys.dif"),
            "c:\\tree\\A,B.TXT\nc:\\tree\\CHANGE.TXT\nc:\\tree\\NEW\\1.TXT\nc:\\tree\\NEW\\2.TXT\nc:\\tree\\NEW\\3.TXT\n");
  EXPECT_EQ(logged(), (std::vector<std::string>{"add\tc:\\tree\\A,B.TXT", "modify\tc:\\tree\\CHANGE.TXT",
                                                "remove\tc:\\tree\\GONE.TXT", "add\tc:\\tree\\NEW",
                                                "add\tc:\\tree\\NEW\\1.TXT", "add\tc:\\tree\\NEW\\2.TXT",
                                                "add\tc:\\tree\\NEW\\3.TXT", "modify\tc:\\tree\\SKIP"}))
      << "below the excluded directory nothing is logged or listed, libx.so.1 neither";

  ASSERT_EQ(snp_listing_compare("C:\\WORK\\filesys.2nd", "C:\\WORK\\filesys.2nd", "C:\\WORK\\filesys.dif", {}), 0);
  EXPECT_EQ(get("WORK/filesys.dif"), "") << "identical listings";
  EXPECT_TRUE(logged().empty());

  ASSERT_EQ(snp_difference_add("C:\\WORK\\filesys.dif", "C:\\TREE\\KEEP.TXT"), 0);
  ASSERT_EQ(snp_difference_add("C:\\WORK\\filesys.dif", "C:\\TREE\\NEW"), 0);
  EXPECT_EQ(get("WORK/filesys.dif"), "C:\\TREE\\KEEP.TXT\n") << "a directory is logged only";
  EXPECT_EQ(logged(), (std::vector<std::string>{"add\tC:\\TREE\\KEEP.TXT", "add\tC:\\TREE\\NEW"}));
}

TEST_F(Listing, TheMergeFollowsDepthsAndNamesOfBothSides) {
  const std::string root = "0 00000 c:\n";
  const struct {
    const char* what;
    std::string first, second;
    std::vector<std::string> log;
  } cases[] = {
      {"identical", "1 1 A\n2 1 b\n1 1 C\n", "1 1 A\n2 1 b\n1 1 C\n", {}},
      {"modified once", "1 1 A\n1 1 B\n", "1 1 A\n1 2 B\n", {"modify\tc:\\B"}},
      {"the first listing ends first", "1 1 A\n", "1 1 A\n1 1 B\n2 1 in\n", {"add\tc:\\B", "add\tc:\\B\\in"}},
      {"the second listing ends first", "1 1 A\n1 1 B\n1 1 C\n", "1 1 A\n", {"remove\tc:\\B", "remove\tc:\\C"}},
      {"case: upper before lower", "1 1 a\n", "1 1 B\n1 1 a\n1 1 b\n", {"add\tc:\\B", "add\tc:\\b"}},
      {"a removed and an added entry one level down", "1 1 D\n2 1 x\n2 1 y\n1 1 E\n",
       "1 1 D\n2 1 y\n1 1 E\n2 1 z\n", {"remove\tc:\\D\\x", "add\tc:\\E\\z"}},
      {"a removed tree, then the same sibling", "1 1 A\n2 1 in\n3 1 deep\n1 1 B\n2 1 kept\n",
       "1 1 B\n2 1 kept\n", {"remove\tc:\\A", "remove\tc:\\A\\in", "remove\tc:\\A\\in\\deep"}},
      {"blanks in names", "1 1 My Documents\n2 1 a b\n", "1 1 My Documents\n2 9 a b\n", {"modify\tc:\\My Documents\\a b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("WORK/one", root + c.first);
    put("WORK/two", root + c.second);
    ASSERT_EQ(snp_listing_compare("C:\\WORK\\one", "C:\\WORK\\two", "C:\\WORK\\dif", {}), 0);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(get("WORK/dif"), "") << "none of these files exists";
  }
  put("WORK/two", root + "1 1 A\nnot a listing line\n");
  EXPECT_EQ(snp_listing_compare("C:\\WORK\\one", "C:\\WORK\\two", "C:\\WORK\\dif", {}), 28);
  const std::vector<std::string> log = logged();
  EXPECT_EQ(log[1], "(E) Error detected reading from the file 'C:\\WORK\\two'") << "after the entry before it";
  EXPECT_EQ(snp_listing_compare("C:\\WORK\\none", "C:\\WORK\\two", "C:\\WORK\\dif", {}), 24);
  EXPECT_EQ(logged().front(), "(E) Error attempting to open the file 'C:\\WORK\\none'");
}

TEST_F(Listing, APassListsItsDriveAndAWindowsDirectoryOnAnotherDrive) {
  const fs::path d = fs::path(install_->dir()) / "d";
  snap_test::write_file(fs::path(install_->dir()) / ".platform" / "platform.ini",
                        "[drives]\nC=" + root_.string() + "\nD=" + d.string() + "\n[system]\nwindir=C:\\WINDOWS\n");
  put("WINDOWS/WIN.INI", "[windows]\n");
  fs::create_directories(d / "APP");
  SnpPass pass;
  pass.target_drive = "D:";
  pass.windows_dir = "C:\\WINDOWS";
  pass.work_dir = "C:\\WORK";
  pass.exclusions = {{"*.lnk", false}};
  ASSERT_EQ(snp_listing_of_pass(pass, "filesys.1st"), 0);
  snap_test::write_file(d / "APP/EDIT.EXE", "new");
  snap_test::write_file(d / "APP/Go.lnk", "shortcut");
  put("WINDOWS/NEW.DLL", "new");
  ASSERT_EQ(snp_listing_of_pass(pass, "filesys.2nd"), 0);
  const std::vector<std::string> second = lines_of("WORK/filesys.2nd");
  EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const std::string& l) { return l[0] == '0'; }), 2)
      << "two roots";
  EXPECT_NE(std::find(second.begin(), second.end(), "0 00000 c:\\windows"), second.end());
  logged();
  ASSERT_EQ(snp_difference_of_pass(pass), 0);
  EXPECT_EQ(get("WORK/filesys.dif"), "d:\\APP\\EDIT.EXE\nc:\\windows\\NEW.DLL\n") << "the shortcut left out";
  EXPECT_EQ(logged(), (std::vector<std::string>{"modify\td:\\APP", "add\td:\\APP\\EDIT.EXE", "add\tc:\\windows\\NEW.DLL"}));

  pass.target_drive = "C:";
  ASSERT_EQ(snp_listing_of_pass(pass, "filesys.1st"), 0);
  EXPECT_EQ(logged(), (std::vector<std::string>{"(I) Shotbox is scanning directory 'C:' ..."}))
      << "the Windows directory on the target drive: one root";
}

TEST(Matcher, PathsAgainstPatterns) {
  const struct {
    const char* path;
    const char* pattern;
    bool match;
  } cases[] = {
      {"C:\\X\\A", "C:\\X\\*", true},           // no dot in the rest
      {"C:\\X\\SUB\\A", "C:\\X\\*", true},
      {"C:\\X\\A.TXT", "C:\\X\\*", false},
      {"C:\\X\\A.TXT", "C:\\X\\*.*", true},     // a dot in the rest
      {"C:\\X\\LIBX.SO.1", "C:\\X\\*.*", false},  // two dots: the matcher alone misses it
      {"c:\\desk\\Word.lnk", "*.LNK", true},
      {"c:\\desk.d\\Word.lnk", "*.LNK", false},  // its first dot does not begin ".LNK"
      {"C:\\USERS\\BOB\\NTUSER.DAT", "*\\ntuser.dat", true},
      {"C:\\USERS\\BOB\\NTUSER.DAT.LOG", "*\\ntuser.dat", false},
      {"C:\\ABC", "C:\\A?C", true},
      {"C:\\A?C", "C:\\ABC", true},             // either side may hold the wildcard
      {"C:\\ABD", "C:\\A?C", false},
      {"anything.at.all", "*", true},
      {"*.*", "C:\\X", true},
      {"c:\\windows\\win.ini", "C:\\WINDOWS\\WIN.INI", true},
      {"C:\\WINDOWS\\WIN.INI", "C:\\WINDOWS\\WIN.IN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(snp_match(c.path, c.pattern), c.match) << c.path << " ~ " << c.pattern;
}

TEST(Matcher, ADirectorysPatternsCoverEveryPathBelowIt) {
  const std::vector<SnpExclusion> exclusions = {{"C:\\X\\*", true}, {"C:\\X\\*.*", true}, {"*.TMP", false}};
  EXPECT_TRUE(snp_excluded("c:\\x\\LIBX.SO.1", exclusions));
  EXPECT_TRUE(snp_excluded("C:\\X\\SUB\\archive.tar.gz", exclusions));
  EXPECT_TRUE(snp_excluded("C:\\X\\A", exclusions));
  EXPECT_FALSE(snp_excluded("C:\\X", exclusions)) << "the directory itself";
  EXPECT_FALSE(snp_excluded("C:\\XY\\A.B.C", exclusions));
  EXPECT_TRUE(snp_excluded("C:\\OTHER\\SCRATCH.TMP", exclusions));
  EXPECT_FALSE(snp_excluded("C:\\OTHER\\A.B.C", exclusions));
}

TEST(Matcher, AHiveFilesPatternCoversThatNameInAnyDirectoryAndNoOtherFile) {
  const std::vector<SnpExclusion> exclusions = {{"*\\ntuser.dat", false}, {"*\\ntuser.dat.log", false}};
  const struct {
    const char* path;
    bool excluded;
  } cases[] = {
      {"C:\\USERS\\BOB\\NTUSER.DAT", true},
      {"C:\\ntuser.dat", true},
      {"C:\\USERS\\BOB\\NTUSER.DAT.LOG", true},
      {"C:\\EDITOR\\WORDS.DAT", false},  // the matcher alone takes any ".DAT" file
      {"C:\\EDITOR\\WORDS.DAT.LOG", false},
      {"C:\\USERS\\BOB\\XNTUSER.DAT", false},
      {"C:\\NTUSER.DAT\\INSIDE.TXT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(snp_excluded(c.path, exclusions), c.excluded) << c.path;
}

}  // namespace
