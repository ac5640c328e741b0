// The operator table in both directions and the temporary profile names
// over a test installation: gaps, a full set, the SWPRO directory made,
// the files handed out, and two processes asking at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "swprep/common/swpcogui.h"

namespace {

namespace fs = std::filesystem;

// Both directions are checked for each pair, so a row that is right one way and wrong the other
// still fails.
TEST(CoguiOperators, EachCodeGivesItsTextAndEachTextItsCode) {
  struct Case {
    int16_t value;
    const char* text;
  };
  for (const Case& c : {Case{4, "="}, Case{8, "!="}, Case{2, "<"}, Case{1, ">"}, Case{6, "<="}, Case{5, ">="}}) {
    char text[30];
    // Filling the buffer with x leaves no zero byte in it, so the string comparison passes only if
    // the call writes the terminator too.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(cogui_value_to_char(cogui_operator_table, c.value, text), 0) << c.value;
    EXPECT_STREQ(text, c.text);
    int16_t value = -1;
    ASSERT_EQ(cogui_char_to_value(cogui_operator_table, c.text, &value), 0) << c.text;
    EXPECT_EQ(value, c.value);
  }
}

// A lookup that fails returns 1 and must not write, so each output starts with a value that would
// show a change.
TEST(CoguiOperators, ACodeOrTextTheTableLacksIsOneAndLeavesTheOutputAlone) {
  for (int16_t missing : {int16_t{3}, int16_t{0}, int16_t{-1}, int16_t{16}}) {
    char text[30] = "untouched";
    EXPECT_EQ(cogui_value_to_char(cogui_operator_table, missing, text), 1) << missing;
    EXPECT_STREQ(text, "untouched");
  }
  struct Case {
    const char* text;
    uint16_t rc;
    int16_t value;  // when found
  };
  // Blanks and tabs are skipped before the operator but not after it: "  >=" gives 5, while ">= "
  // gives 1.
  for (const Case& c : {Case{"  >=", 0, 5}, Case{"\t<", 0, 2}, Case{" \t !=", 0, 8}, Case{">= ", 1, 0},
                        Case{"=<", 1, 0}, Case{"", 1, 0}, Case{"  ", 1, 0}, Case{"==", 1, 0}, Case{"GE", 1, 0}}) {
    // 77 is none of the codes expected here, so it can remain only when the call writes nothing.
    int16_t value = 77;
    EXPECT_EQ(cogui_char_to_value(cogui_operator_table, c.text, &value), c.rc) << '"' << c.text << '"';
    EXPECT_EQ(value, c.rc == 0 ? c.value : 77) << '"' << c.text << '"';
  }
}

// Each test gets a fixture of its own, hence its own installation, and numbering starts again from
// 0.
class CoguiTempNames : public ::testing::Test {
 protected:
  fs::path swpro() const { return install_.dir() / "SWPRO"; }
  // The directory is made even for an empty list, which keeps the case of an empty SWPRO apart
  // from that of a missing one.
  void present(std::initializer_list<int> numbers) {
    fs::create_directories(swpro());
    for (int n : numbers) std::ofstream(swpro() / ("QLONUPD." + std::to_string(n))) << "profile " << n;
  }
  // The name handed out, or "none" when the call gave 1.
  std::string next() {
    char path[COGUI_PATH_LEN];
    // On failure the buffer is returned behind "none:", so comparing with "none:untouched" checks
    // both the return code and that the path was left alone.
    std::strcpy(path, "untouched");
    if (cogui_temp_file_name(task_.ctx(), COGUI_TEMP_PROFILE, path) != 0) return std::string("none:") + path;
    return path;
  }
  std::string name(int n) const { return (swpro() / ("QLONUPD." + std::to_string(n))).string(); }

  msg_test::Install install_;
  msg_test::Task task_{"swptest"};
};

TEST_F(CoguiTempNames, TheFirstFreeNumberIsGivenAndAGapIsFilledFirst) {
  struct Case {
    std::initializer_list<int> present;
    int want;
  };
  for (const Case& c : {Case{{}, 0}, Case{{0, 1, 2, 3, 4}, 5}, Case{{0, 2}, 1}, Case{{1}, 0}}) {
    // The previous case's files, including the one its call created, would otherwise count as
    // taken.
    fs::remove_all(swpro());
    present(c.present);
    EXPECT_EQ(next(), name(c.want)) << c.want;
  }
}

TEST_F(CoguiTempNames, ANameHandedOutIsAnEmptyFileOfTheOwnerAloneAndNeverGivenAgain) {
  // With a mask of 0 nothing is stripped from the mode, so 0600 has to come from the call itself.
  const mode_t old_mask = ::umask(0);  // the mode holds whatever the process's mask
  const std::string first = next();
  // Nothing has been written to the first name yet, so the empty file alone must reserve number 0.
  const std::string second = next();
  ::umask(old_mask);
  EXPECT_EQ(first, name(0));
  EXPECT_EQ(second, name(1));
  for (const std::string& path : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(st.st_size, 0) << path;
  }
  // A profile written over the name keeps it taken; an empty file as well.
  std::ofstream(first) << "GLOBAL NAME: X\n";
  // Number 0 now has content and number 1 is still empty; both count as taken, which leaves 2.
  EXPECT_EQ(next(), name(2));
}

TEST_F(CoguiTempNames, WithoutTheSwproDirectoryItIsMadeAndTheFirstNameGiven) {
  // If the installation brought the directory along, the test would not show that the call makes
  // it.
  ASSERT_FALSE(fs::exists(swpro()));
  EXPECT_EQ(next(), name(0));
  EXPECT_TRUE(fs::is_directory(swpro()));
}

TEST_F(CoguiTempNames, AllThousandPresentGiveOneAndLeaveTheOutputAlone) {
  fs::create_directories(swpro());
  // The full set is 0 to 999.
  for (int n = 0; n < 1000; ++n) std::ofstream(swpro() / ("QLONUPD." + std::to_string(n)));
  EXPECT_EQ(next(), "none:untouched");
  EXPECT_FALSE(fs::exists(swpro() / "QLONUPD.1000"));
}

TEST_F(CoguiTempNames, ASwproThatCannotBeMadeOrAnotherKindGivesOne) {
  // A regular file of that name keeps the directory from being made.
  std::ofstream(install_.dir() / "SWPRO") << "a file, not a directory";
  EXPECT_EQ(next(), "none:untouched");
  char path[COGUI_PATH_LEN] = "untouched";
  EXPECT_EQ(cogui_temp_file_name(task_.ctx(), 1, path), 1);
  EXPECT_STREQ(path, "untouched");
}

TEST_F(CoguiTempNames, TwoProcessesAskingAtOnceNeverReceiveOneName) {
  // Two children with 200 asks each need 400 names, well below the thousand available, so no ask
  // fails for want of a number.
  constexpr int kAsks = 200;
  const fs::path go = install_.dir() / "go";
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const fs::path out = install_.dir() / ("names." + std::to_string(child));
    // The output path is captured by value because it ends with each turn of the loop; the gate's
    // path outlives both children.
    children.push_back(msg_test::start_task_child("swptest", 0, [&, out](CO_CTX ctx) {
      // Both start asking when the test says go, not one after the other.
      while (!fs::exists(go)) ::usleep(1000);
      std::ofstream names(out);
      for (int i = 0; i < kAsks; ++i) {
        char path[COGUI_PATH_LEN] = {};
        if (cogui_temp_file_name(ctx, COGUI_TEMP_PROFILE, path) != 0) return 1;
        names << path << '\n';
      }
      return 0;
    }));
  }
  // The gate opens only after both children have been started, so that their asks overlap.
  std::ofstream(go).close();
  std::set<std::string> all;
  for (int child = 0; child < 2; ++child) {
    ASSERT_EQ(msg_test::wait_child(children[child]), 0) << child;
    std::ifstream names(install_.dir() / ("names." + std::to_string(child)));
    int count = 0;
    for (std::string line; std::getline(names, line); ++count)
      EXPECT_TRUE(all.insert(line).second) << line << " given twice";
    EXPECT_EQ(count, kAsks) << child;
  }
  EXPECT_EQ(all.size(), 2u * kAsks);
  // The set sorts names as text, where 10 comes before 2, but number 0 is still first.
  EXPECT_EQ(*all.begin(), name(0));
}

}  // namespace
