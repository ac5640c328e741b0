// The toolkit keyword table over a test installation: the built-in table,
// the settings file read, written and read back, and a write that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/fault.h"
#include "swprep/pages/swtoolkw.h"

namespace {

namespace fs = std::filesystem;

// What a table offers, one line per keyword: "<prefix>|<keyword>=<joined values>".
std::vector<std::string> offered(const ToolkitKeywordTable& table) {
  std::vector<std::string> lines;
  // Entries in table order, then keywords in theirs, so comparing the lines checks both orders. A
  // prefix without keywords yields no line.
  for (const PrefixEntry& entry : table.entries)
    for (const KeywordEntry& keyword : entry.keywords)
      lines.push_back(entry.prefix + "|" + keyword.keyword + "=" + cogui_join_values(keyword.values));
  return lines;
}

// The one line that a table without a file offers; it stands in sorted order, as joined values do.
const std::string kBuiltIn =
    "OPS.|OPERATING_SYSTEM=DOS,HP_UX,MAC,NCR,NETWARE,ORLANE,SCO,SINIX,SOLARIS,SUNOS,VANTIX,WIN95,WINDOWS,WINDOWS_NT";

TEST(CoguiValues, TextsSplitIntoSetsAndJoinBack) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
    const char* joined;
  };
  // Values form a sorted set, so order and repeats are lost: "B,A" and "A,A,B" both join to "A,B".
  // A trailing comma adds nothing, but the gap in "A,,B" is an empty value that sorts first and
  // gives ",A,B". Blanks around a value are cut.
  for (const Case& c : {Case{"", {}, ""}, Case{"A", {"A"}, "A"}, Case{"B,A", {"A", "B"}, "A,B"},
                        Case{"A,A,B", {"A", "B"}, "A,B"}, Case{"A,", {"A"}, "A"}, Case{"A,,B", {"", "A", "B"}, ",A,B"},
                        Case{" A , B", {"A", "B"}, "A,B"}}) {
    const CoguiValueSet values = cogui_split_values(c.text);
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()), c.values) << '"' << c.text << '"';
    EXPECT_EQ(cogui_join_values(values), c.joined) << '"' << c.text << '"';
    // The text itself may change, but splitting the joined form must give the same set again; the
    // leading comma of ",A,B" keeps its empty value.
    EXPECT_EQ(cogui_split_values(cogui_join_values(values)), values) << '"' << c.text << '"';
  }
}

TEST(CoguiKeywordEntries, AKeywordIsAddedOnceAndKeepsItsValues) {
  PrefixEntry entry{6201, "THW.", {}};
  entry.add({"CPU", {"386"}});
  // The second add returns the entry already there and drops the new value 486, as the check of
  // the values below confirms.
  EXPECT_EQ(&entry.add({"CPU", {"486"}}), &entry.keywords[0]);
  // Keywords are compared with case, so this makes a second entry beside CPU.
  entry.add({"cpu", {}});
  EXPECT_EQ(entry.keywords[0].values, CoguiValueSet{"386"});
  ASSERT_EQ(entry.keywords.size(), 2u);
  EXPECT_EQ(entry.find("cpu"), &entry.keywords[1]);
  EXPECT_EQ(entry.find("RAM"), nullptr);
}

class CoguiToolkitFile : public ::testing::Test {
 protected:
  // Also disarms when a test stops before its own call, so that an armed failure does not reach
  // the next test.
  void TearDown() override { plat::fault_disarm(); }
  fs::path file() const { return install_.dir() / COGUI_TOOLKIT_FILE; }
  // Binary, so that bytes() can compare exactly; the temporary stream closes at the end of the
  // statement, before the file is read.
  void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  msg_test::Install install_;
  msg_test::Task task_{"swptest"};
};

TEST_F(CoguiToolkitFile, OneNameInTheFilePathDirectory) {
  EXPECT_EQ(fs::path(cogui_toolkit_keywords_path(task_.ctx())), file());
}

TEST_F(CoguiToolkitFile, WithoutAFileOnlyTheSystemsAreOffered) {
  ASSERT_FALSE(fs::exists(file()));
  const ToolkitKeywordTable table = cogui_load_toolkit_keywords(task_.ctx());
  EXPECT_EQ(offered(table), std::vector<std::string>{kBuiltIn});
  // The order of the entries is fixed, and the other tests index by it: 0 has the empty prefix, 1
  // is THW., 2 TPM., 3 DHW. and 4 OPS.
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {6205, ""}, {6201, "THW."}, {6202, "TPM."}, {6203, "DHW."}, {6204, "OPS."}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table.entries[i].textId, want[i].first);
    EXPECT_EQ(table.entries[i].prefix, want[i].second);
  }
  // Loading does not create the missing file.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CoguiToolkitFile, TheFileAddsItsKeywordsAndTheBuiltInSystemsWin) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> offered;
  };
  // BEOS is ignored because the built-in systems replace the file's value, yet LEVEL from the same
  // section is added after them. Sections follow the table's order and keys the file's, so Z stays
  // before A. RAM comes out as "16,8" because values sort as text, not as numbers.
  const std::vector<Case> cases = {
      {"two values", "[THW.]\nCPU=386,486\n", {"THW.|CPU=386,486", kBuiltIn}},
      {"no values", "[DHW.]\nCDROM=\n", {"DHW.|CDROM=", kBuiltIn}},
      {"systems ignored", "[OPS.]\nOPERATING_SYSTEM=BEOS\nLEVEL=1,2\n", {kBuiltIn, "OPS.|LEVEL=1,2"}},
      {"entry order, then file order", "[OPS.]\nB=1\n[TPM.]\nZ=9\nA=1\n[THW.]\nX=\n",
       {"THW.|X=", "TPM.|Z=9", "TPM.|A=1", kBuiltIn, "OPS.|B=1"}},
      {"first of a twice-named key", "[THW.]\nCPU=386\nCPU=486\n", {"THW.|CPU=386", kBuiltIn}},
      {"other sections and comments", "; note\n[OTHER]\nK=V\n[THW.]\n;K=V\nRAM = 8 , 16 \n",
       {"THW.|RAM=16,8", kBuiltIn}},
      {"no section at all", "K=V\n", {kBuiltIn}},
      {"empty", "", {kBuiltIn}},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(offered(cogui_load_toolkit_keywords(task_.ctx())), c.offered) << c.name;
    // The read never deletes nor changes the file.
    EXPECT_EQ(bytes(), c.text) << c.name;
  }
}

TEST_F(CoguiToolkitFile, AFileThatCannotBeReadLeavesTheBuiltInTableAndTheFile) {
  // A directory in the file's place makes the read fail whatever rights the user has.
  fs::create_directory(file());
  EXPECT_EQ(offered(cogui_load_toolkit_keywords(task_.ctx())), std::vector<std::string>{kBuiltIn});
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(CoguiToolkitFile, ASavedTableReadsBackAndKeepsTheFilesOtherLines) {
  write("; kept\n[OTHER]\nK=V\n[THW.]\nCPU=286\nOLD=1\n");
  ToolkitKeywordTable table = cogui_load_toolkit_keywords(task_.ctx());
  // Entry 0 has no prefix to name a section; its keyword is not written, and the entry reads back
  // empty.
  table.entries[0].add({"TYPED", {"NEVER"}});
  // CPU exists because the file written above was loaded; find() would return null for an unknown
  // keyword.
  table.entries[1].find("CPU")->values.insert("486");
  table.entries[1].add({"RAM", {"16", "8"}});
  table.entries[3].add({"CDROM", {}});
  // Goes into the file but does not survive the next load, where the built-in systems win.
  table.entries[4].find("OPERATING_SYSTEM")->values.insert("BEOS");
  ASSERT_EQ(cogui_save_toolkit_keywords(task_.ctx(), table), 0);

  const std::string kSystems = "DOS,HP_UX,MAC,NCR,NETWARE,ORLANE,SCO,SINIX,SOLARIS,SUNOS,VANTIX,WIN95,WINDOWS,WINDOWS_NT";
  // CPU is changed in its old place, RAM is appended to the existing section, and the missing DHW.
  // and OPS. sections are added at the end, each after a blank line. TPM. has no keywords and gets
  // no section.
  const std::string kept = "; kept\n[OTHER]\nK=V\n[THW.]\nCPU=286,486\nOLD=1\nRAM=16,8\n\n[DHW.]\nCDROM=\n\n[OPS.]\n";
  EXPECT_EQ(bytes(), kept + "OPERATING_SYSTEM=BEOS," + kSystems + "\n");
  const ToolkitKeywordTable back = cogui_load_toolkit_keywords(task_.ctx());
  EXPECT_EQ(offered(back), (std::vector<std::string>{"THW.|CPU=286,486", "THW.|OLD=1", "THW.|RAM=16,8",
                                                      "DHW.|CDROM=", kBuiltIn}));
  EXPECT_TRUE(back.entries[0].keywords.empty());

  // The built-in systems win over the file: the next save of what was read
  // writes them alone and changes no other byte.
  ASSERT_EQ(cogui_save_toolkit_keywords(task_.ctx(), back), 0);
  EXPECT_EQ(bytes(), kept + "OPERATING_SYSTEM=" + kSystems + "\n");
}

TEST_F(CoguiToolkitFile, AFailedWriteLeavesTheOldFile) {
  const std::string old = "[THW.]\nCPU=286\n";
  write(old);
  ToolkitKeywordTable table = cogui_load_toolkit_keywords(task_.ctx());
  table.entries[1].find("CPU")->values.insert("486");
  // Makes the first file rename fail. The save must report that, and the old contents must still
  // be under the file's name.
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = plat::kFaultRename});
  EXPECT_NE(cogui_save_toolkit_keywords(task_.ctx(), table), 0);
  plat::fault_disarm();
  EXPECT_EQ(bytes(), old);
}

TEST_F(CoguiToolkitFile, AKeywordThatCannotBeAKeyIsRefusedAndTheOthersWritten) {
  ToolkitKeywordTable table = cogui_default_toolkit_keywords();
  // In a key=value line the first "=" ends the key, so this name could not be read back as
  // written.
  table.entries[1].add({"A=B", {"1"}});
  table.entries[1].add({"CPU", {"486"}});
  // An error here does not mean that nothing was saved: CPU, added after the refused keyword, is
  // in the file and loads again below.
  EXPECT_EQ(cogui_save_toolkit_keywords(task_.ctx(), table), EINVAL);
  EXPECT_EQ(offered(cogui_load_toolkit_keywords(task_.ctx())), (std::vector<std::string>{"THW.|CPU=486", kBuiltIn}));
}

}  // namespace
