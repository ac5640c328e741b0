// Text images, status lists and the pairing passes, as tables of small
// texts with the marks each line ends with.
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

using snap_test::log_lines;
using snap_test::read_file;

// Fixture with a sandbox machine and an open log in its work directory, for the messages that
// loading a text may write.
class Text : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    snp_log_open({(work() / "SHTBX.LOG").string()});
  }
  void TearDown() override {
    snp_log_close();
    Machine::TearDown();
  }
  std::vector<std::string> logged() const { return log_lines(read_file(work() / "SHTBX.LOG")); }
};

// Joins the marks of a status list into one string, the closing E entry included, so that a whole
// list can be compared at once.
std::string marks(const SnpStatusList& list) {
  std::string s;
  for (const SnpStatus& e : list) s += e.mark;
  return s;
}

// A loaded image has no carriage returns and ends each line with a line feed, adding the last one
// if it is missing. The last index counts from 0: "a\nbcd\n\n" has three lines, so it is 2, and
// the longest line has 3 characters. The largest image is 32768 bytes, line feeds included.
TEST_F(Text, LoadingGivesTheImageItsLastIndexAndLongestLine) {
  const struct {
    const char* what;
    std::optional<std::string> content;  // none: no such file
    int rc;
    std::string image;
    uint16_t last, longest;
  } cases[] = {
      {"a missing file", std::nullopt, 0, "", 0, 0},
      {"an empty file", "", 0, "", 0, 0},
      {"one line without line feed", "abc", 0, "abc\n", 0, 3},
      {"carriage returns dropped", "a\r\nbcd\r\n\r\n", 0, "a\nbcd\n\n", 2, 3},
      {"a NUL byte", std::string("a\0b\n", 4), 318, "", 0, 0},
      {"exactly the largest", std::string(32767, 'x') + "\n", 0, std::string(32767, 'x') + "\n", 0, 32767},
      {"one byte too many", std::string(32769, 'x'), 31, "", 0, 0},
  };
  for (const auto& c : cases) {
    // Without this the case for a missing file could find the text of another case.
    std::filesystem::remove(at("T.TXT"));
    if (c.content) put("T.TXT", *c.content);
    // Filled with values no case expects, to show that the outputs are reset even when loading
    // fails.
    uint16_t last = 9, longest = 9;
    std::string image = "old";
    // The path is in lower case and still finds T.TXT, while the message checked below repeats it
    // as it was passed.
    EXPECT_EQ(snp_load_text("C:\\t.txt", last, longest, image), c.rc) << c.what;
    EXPECT_EQ(image, c.image) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
    EXPECT_EQ(longest, c.longest) << c.what;
  }
  const std::vector<std::string> lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(E) The file 'C:\\t.txt' is to big to be processed"), lines.end());
  uint16_t last = 0, longest = 0;
  std::string image;
  // A missing file on a mapped drive counts as an empty text and returns 0; a drive that is not
  // mapped is an error.
  EXPECT_EQ(snp_load_text("Q:\\T.TXT", last, longest, image), 44) << "a drive the table does not map";
}

TEST_F(Text, LinesAndMarksAreReadByIndex) {
  std::string line;
  EXPECT_EQ(snp_get_line(line, 1, "a\nbc\n"), 0);
  EXPECT_EQ(line, "bc");
  // Lines count from 0, so index 2 lies past the two lines of this text.
  EXPECT_EQ(snp_get_line(line, 2, "a\nbc\n"), 319);
  EXPECT_TRUE(snp_text_empty(""));
  SnpStatusList list;
  // Three entries are made with the mark B, and one more with E closes the list.
  snp_mark_list(list, 3, 'B');
  EXPECT_EQ(marks(list), "BBBE");
  list[1].mark = 'A';
  size_t cursor = 0;
  EXPECT_EQ(snp_scan_mark(list, cursor, 'A'), 1);
  // Starting at entry 2, behind the A at entry 1, the scan passes one B and stops at E, leaving
  // the cursor there.
  cursor = 2;
  EXPECT_EQ(snp_scan_mark(list, cursor, 'A'), kSnpNone) << "E ends the scan";
  EXPECT_EQ(cursor, 3u);
}

// Compares what stands before the equals sign. In a line without one find() gives npos and the
// whole line is compared.
bool same_key(const std::string& n, const std::string& o) { return n.substr(0, n.find('=')) == o.substr(0, o.find('=')); }

// Marks in the first case: a and c are the same on both sides (I), b has a new value (R in the old
// text, M in the new), and d is added (A). D stands for a deleted line. U marks statements that
// were paired although their order changed. Each list ends with E.
TEST_F(Text, ThePairingPassMarksKeptChangedDeletedAndAddedLines) {
  const struct {
    const char* what;
    std::optional<std::string> old_text, new_text;
    SnpPairing variant;
    std::string old_marks, new_marks;
  } cases[] = {
      {"a changed and an added key", "a=1\nb=2\nc=3\n", "a=1\nb=5\nd=4\nc=3\n", SnpPairing::key, "IRIE", "IMAIE"},
      {"a deleted key", "a=1\nx=9\nc=3\n", "a=1\nc=3\n", SnpPairing::key, "IDIE", "IIE"},
      {"statements paired in the look-ahead", "DEVICE=A.SYS\nFILES=20\n", "FILES=30\nDEVICE=B.SYS\n",
       SnpPairing::statement, "UUE", "UUE"},
      {"a missing old file", std::nullopt, "a=1\nb=2\n", SnpPairing::key, "E", "AAE"},
      {"an emptied file", "a=1\n", "", SnpPairing::key, "DE", "E"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(at("OLD.TXT"));
    std::filesystem::remove(at("NEW.TXT"));
    if (c.old_text) put("OLD.TXT", *c.old_text);
    if (c.new_text) put("NEW.TXT", *c.new_text);
    SnpTextPair pair;
    pair.old_path = "C:\\OLD.TXT";
    pair.new_path = "C:\\NEW.TXT";
    ASSERT_EQ(snp_setup_text_pair(pair), 0) << c.what;
    // Both variants get the same comparison, so the differences in the marks come from the pairing
    // variant.
    const SnpSameItem same = c.variant == SnpPairing::key ? SnpSameItem(same_key)
                                                           : SnpSameItem([](const std::string& n, const std::string& o) {
                                                               return n.substr(0, n.find('=')) == o.substr(0, o.find('='));
                                                             });
    ASSERT_EQ(snp_pair_ranges(pair, 0, 0, same, c.variant), 0) << c.what;
    EXPECT_EQ(marks(pair.old_status), c.old_marks) << c.what;
    EXPECT_EQ(marks(pair.new_status), c.new_marks) << c.what;
    if (std::string(c.what) == "a changed and an added key") {
      EXPECT_EQ(pair.new_status[1].aux, 1) << "its partner";
    }
  }
}

// Added tokens are listed in the order in which they must be inserted. For "A,B" to "X,Y,A,B", Y
// goes to the left first and gives Y,A,B, then X gives X,Y,A,B; the other order would swap them.
// Tokens are matched without regard to case, and each old token pairs once, so the second A of
// "A,A" is deleted.
TEST_F(Text, TokenPairingWritesAddedTokensInTheOrderThatRebuildsTheList) {
  const struct {
    const char *old_value, *new_value;
    std::vector<std::string> deleted;
    std::vector<std::pair<std::string, uint16_t>> added;
  } cases[] = {
      {"A,B,C", "X,A,B,Y,C,Z", {}, {{"X", kSnpPosLeft}, {"Y", kSnpPosNone}, {"Z", kSnpPosRight}}},
      {"A,B", "X,Y,A,B", {}, {{"Y", kSnpPosLeft}, {"X", kSnpPosLeft}}},
      {"A,A", "A", {"A"}, {}},
      {"a b", "B C", {"a"}, {{"C", kSnpPosRight}}},
      {"", "N", {}, {{"N", kSnpPosLeft}}},
  };
  for (const auto& c : cases) {
    SnpTokenChanges changes;
    ASSERT_EQ(snp_match_tokens(c.old_value, c.new_value, ", ", changes), 0);
    EXPECT_EQ(changes.deleted, c.deleted) << c.old_value << " -> " << c.new_value;
    EXPECT_EQ(changes.added, c.added) << c.old_value << " -> " << c.new_value;
  }
  // Empty tokens are not counted: the doubled and the closing semicolon add nothing.
  EXPECT_EQ(snp_count_tokens("C:\\DOS;;C:\\WIN;", ";"), 2u);
  EXPECT_EQ(snp_nth_token("C:\\DOS;C:\\WIN", ";", 1), "C:\\WIN");
  // Tokens are numbered from 0, and a number past the last one gives no value instead of an empty
  // string.
  EXPECT_EQ(snp_nth_token("C:\\DOS", ";", 1), std::nullopt);
}

}  // namespace
