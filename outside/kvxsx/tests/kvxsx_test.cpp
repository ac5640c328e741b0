// The remote-directory exits on a test installation: their codes, the
// export list they keep, and exports made at the same time by several
// threads, none of which may lose another's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "outside/kvxsx/kvxsx.h"
#include "platform/settings_file.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;

class Exits : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(SX_FAIL_ENV); }

  // A directory of the installation (made unless `make` is false).
  std::string dir(const std::string& name, bool make = true) {
    const fs::path p = fs::path(inst_.dir()) / name;
    if (make) fs::create_directories(p);
    return p.string();
  }
  static RDIR record(const std::string& path, const std::string& options = "") {
    RDIR r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.exported_dir, path.c_str(), sizeof r.exported_dir - 1);
    std::strncpy(r.export_options, options.c_str(), sizeof r.export_options - 1);
    return r;
  }
  static uint16_t export_to(const std::string& path, const char* target) {
    RDIR r = record(path);
    uint32_t work = 0;
    return sx_export_dir(&r, target, &work, 1);
  }
  static uint16_t unexport_from(const std::string& path, const char* target) {
    RDIR r = record(path);
    uint32_t work = 0;
    return sx_unexport_dir(&r, target, &work, 1);
  }
  static std::string list() {
    std::string text;
    EXPECT_EQ(plat::read_settings(plat::platform_path("exports"), text), 0);
    return text;
  }

  plat::TestInstall inst_;
};

TEST_F(Exits, ExportAnswersByStateOfTheDirectoryAndTheList) {
  const std::string tools = dir("tools"), missing = dir("gone", false);
  struct Step {
    const char* what;
    uint16_t (*call)(const std::string&, const char*);
    std::string path;
    const char* target;
    uint16_t rc;
  } steps[] = {
      {"first export", export_to, tools, "ag1", SX_RC_OK},
      {"same target again", export_to, tools, "ag1", SX_RC_ALREADY},
      {"another target", export_to, tools, "ag2", SX_RC_OK},
      {"missing directory", export_to, missing, "ag1", SX_RC_MISSING},
      {"empty name", export_to, "", "ag1", SX_RC_MISSING},
      {"unexport of one of the two exports", unexport_from, tools, "ag1", SX_RC_OK},
      {"unexport of the last", unexport_from, tools, "ag1", SX_RC_OK},
      {"unexport of what is not exported", unexport_from, tools, "ag1", SX_RC_OK},
      {"export after the unexport", export_to, tools, "ag1", SX_RC_OK},
  };
  for (const Step& s : steps) EXPECT_EQ(s.call(s.path, s.target), s.rc) << s.what;
  EXPECT_EQ(list(), "ag2\t" + tools + "\t\nag1\t" + tools + "\t\n");
}

// Two requests that export one directory: the first one's unexport leaves
// it exported for the second, whose unexport takes it away.
TEST_F(Exits, ADirectoryExportedTwiceStaysUntilTheLastUnexport) {
  const std::string tools = dir("tools");
  ASSERT_EQ(export_to(tools, "ag1"), SX_RC_OK);
  ASSERT_EQ(export_to(tools, "ag1"), SX_RC_ALREADY);
  ASSERT_EQ(export_to(tools, "ag1"), SX_RC_ALREADY);
  EXPECT_EQ(list(), "ag1\t" + tools + "\t\t3\n");
  EXPECT_EQ(unexport_from(tools, "ag1"), SX_RC_OK);
  EXPECT_EQ(list(), "ag1\t" + tools + "\t\t2\n");
  EXPECT_EQ(unexport_from(tools, "ag1"), SX_RC_OK);
  EXPECT_EQ(list(), "ag1\t" + tools + "\t\n");
  EXPECT_EQ(unexport_from(tools, "ag1"), SX_RC_OK);
  EXPECT_EQ(list(), "");
}

TEST_F(Exits, NamesCannotBreakTheListsLines) {
  const std::string odd = dir("a\tb\nc\\d");
  RDIR r = record(odd, "rw\nag9\t/etc\t");
  uint32_t work = 0;
  ASSERT_EQ(sx_export_dir(&r, "ag1", &work, 3), SX_RC_OK);
  const std::string text = list();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // A forged line inside the options exports nothing to ag9.
  RDIR etc = record("/etc");
  EXPECT_EQ(sx_unexport_dir(&etc, "ag9", &work, 3), SX_RC_OK);
  EXPECT_EQ(list(), text);
  EXPECT_EQ(sx_export_dir(&r, "ag1", &work, 3), SX_RC_ALREADY);
  const std::string counted = list();
  EXPECT_EQ(std::count(counted.begin(), counted.end(), '\n'), 1) << "counted on its own line: " << counted;
  EXPECT_EQ(sx_unexport_dir(&r, "ag1", &work, 3), SX_RC_OK);
  EXPECT_EQ(list(), text);
  EXPECT_EQ(sx_unexport_dir(&r, "ag1", &work, 3), SX_RC_OK);
  EXPECT_EQ(list(), "");
}

#ifdef KVX_TEST_FLAVOUR
TEST_F(Exits, AFailureATestAsksForChangesNothing) {
  const std::string tools = dir("tools");
  setenv(SX_FAIL_ENV, ("export:" + tools).c_str(), 1);
  EXPECT_EQ(export_to(tools, "ag1"), SX_RC_FAILED);
  EXPECT_EQ(list(), "");
  unsetenv(SX_FAIL_ENV);
  ASSERT_EQ(export_to(tools, "ag1"), SX_RC_OK);
  setenv(SX_FAIL_ENV, ("unexport:" + tools).c_str(), 1);
  EXPECT_EQ(unexport_from(tools, "ag1"), SX_RC_FAILED);
  EXPECT_EQ(list(), "ag1\t" + tools + "\t\n");
}
#endif

TEST_F(Exits, ExportsAtTheSameTimeKeepEveryLine) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::string> dirs;
  for (int t = 0; t < kThreads; ++t) dirs.push_back(dir("d" + std::to_string(t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(export_to(dirs[t], ("t" + std::to_string(i)).c_str()), SX_RC_OK);
    });
  for (auto& th : threads) th.join();
  const std::string text = list();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kEach);
}

}  // namespace
