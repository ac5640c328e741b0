// The durable replace: the file is replaced whole; a failure at any step
// before the rename leaves the old file, no temporary file and no second
// name, and says which step failed; a failed directory flush is reported
// although the new file is in place; the old file can be kept under a
// second name, which must not exist yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/file_replace.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
 protected:
  ~FileReplaceTest() override { fault_disarm(); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static void put(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string get(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.insert(e.path().filename().string());
    return n;
  }
  TestInstall install_;
  std::string dir_ = install_.dir() + "/area";
  bool made_ = fs::create_directory(dir_);
};

TEST_F(FileReplaceTest, ReplacesOrCreatesTheFileWholeAndLeavesNoTemporaryFile) {
  put(path("settings"), "old text that is longer than the new one");
  EXPECT_EQ(replace_file(path("settings"), "new"), 0);
  EXPECT_EQ(get(path("settings")), "new");
  EXPECT_EQ(replace_file(path("fresh"), "", 0640), 0);
  EXPECT_EQ(fs::file_size(path("fresh")), 0u);
  EXPECT_EQ(fs::status(path("fresh")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), (std::set<std::string>{"settings", "fresh"}));
  EXPECT_EQ(replace_file(path("none/settings"), "x"), ENOENT) << "a directory that is not there";
}

TEST_F(FileReplaceTest, FailureBeforeTheRenameKeepsTheOldFileAndRemovesTheRest) {
  struct Case {
    const char* what;
    bool keep_old;
    unsigned op;
    long at;
    const char* step;
  };
  const Case cases[] = {
      {"write", false, kFaultWrite, 1, ""},
      {"flush", false, kFaultFlush, 1, "flush"},
      {"rename", false, kFaultRename, 1, "rename"},
      {"second name of the old file", true, kFaultRename, 1, "keep old"},
      {"rename after the second name", true, kFaultRename, 2, "rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(path("table"), "old");
    fault_arm({.mode = FaultMode::fail, .at = c.at, .layers = kFaultFiles, .ops = c.op, .err = ENOSPC});
    int err = 0;
    {
      FileReplace r(path("table"));
      if (c.keep_old) r.keep_old_as(path("table.bak"));
      ASSERT_EQ(r.create(), 0);
      err = r.write("new");
      if (err == 0) err = r.commit();
      EXPECT_STREQ(r.failed_step(), c.step);
      EXPECT_FALSE(r.committed());
    }
    fault_disarm();
    EXPECT_EQ(err, ENOSPC);
    EXPECT_EQ(get(path("table")), "old");
    EXPECT_EQ(names(), std::set<std::string>{"table"});
  }
}

TEST_F(FileReplaceTest, FailedDirectoryFlushIsReportedWithTheNewFileInPlace) {
  put(path("table"), "old");
  FileReplace r(path("table"));
  ASSERT_EQ(r.create(), 0);
  ASSERT_EQ(r.write("new"), 0);
  fault_arm({.mode = FaultMode::fail, .at = 1, .layers = kFaultFiles, .ops = kFaultDirFlush});
  EXPECT_EQ(r.commit(), EIO);
  EXPECT_STREQ(r.failed_step(), "directory flush");
  EXPECT_TRUE(r.committed());
  EXPECT_EQ(get(path("table")), "new");
  EXPECT_EQ(names(), std::set<std::string>{"table"});
}

// A caller that flushes a whole tree at its own checkpoint gets the file in
// place with neither a flush nor a directory flush of the replace's own;
// the rename is still the step that makes the new file the file's.
TEST_F(FileReplaceTest, LeftToTheCallerTheFlushesDoNotHappenButTheRenameStillDecides) {
  struct Case {
    const char* what;
    unsigned op;
    int err;
    const char* content;
  };
  for (const Case& c : {Case{"a flush or directory flush would fail", kFaultFlush | kFaultDirFlush, 0, "new"},
                        Case{"the rename fails", kFaultRename, ENOSPC, "old"}}) {
    SCOPED_TRACE(c.what);
    put(path("table"), "old");
    fault_arm({.mode = FaultMode::fail, .at = 1, .layers = kFaultFiles, .ops = c.op, .err = ENOSPC});
    {
      FileReplace r(path("table"));
      r.leave_flush_to_caller();
      ASSERT_EQ(r.create(), 0);
      ASSERT_EQ(r.write("new"), 0);
      EXPECT_EQ(r.commit(), c.err);
      EXPECT_EQ(r.committed(), c.err == 0);
    }
    fault_disarm();
    EXPECT_EQ(get(path("table")), c.content);
    EXPECT_EQ(names(), std::set<std::string>{"table"});
  }
}

// The compaction's form: the caller names the temporary file and writes it
// by its own means; the old file stays as a second name.
TEST_F(FileReplaceTest, CallersTemporaryFileReplacesTheFileAndTheOldOneIsKept) {
  put(path("table"), "old");
  put(path("table.new"), "compacted");
  {
    FileReplace r(path("table"), path("table.new"));
    r.keep_old_as(path("table.bak"));
    EXPECT_EQ(r.commit(), 0);
  }
  EXPECT_EQ(get(path("table")), "compacted");
  EXPECT_EQ(get(path("table.bak")), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"table", "table.bak"}));

  put(path("table.new"), "again");
  FileReplace r(path("table"), path("table.new"));
  r.keep_old_as(path("table.bak"));
  EXPECT_EQ(r.commit(), EEXIST) << "a second name that is taken is not overwritten";
  EXPECT_STREQ(r.failed_step(), "keep old");
  EXPECT_EQ(get(path("table")), "compacted");
  EXPECT_EQ(get(path("table.bak")), "old");
}

// A temporary file that a crash left under the name (or that someone put
// there) passes nothing to the new file: not its mode, not its content, and
// a link in its place leads nowhere.
TEST_F(FileReplaceTest, WhatIsLeftUnderTheTemporaryNameGivesTheNewFileNothing) {
  struct Case {
    const char* what;
    void (*leave)(const std::string& temp, const std::string& other);
  };
  const Case cases[] = {
      {"a stale file open to everyone",
       [](const std::string& temp, const std::string&) {
         put(temp, "stale content that is longer than the new one");
         fs::permissions(temp, fs::perms::all);
       }},
      {"a symbolic link to another file",
       [](const std::string& temp, const std::string& other) { fs::create_symlink(other, temp); }},
      {"a second name of another file",
       [](const std::string& temp, const std::string& other) { fs::create_hard_link(other, temp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string other = path("other"), temp = path("settings.tmp");
    put(other, "someone else's");
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    c.leave(temp, other);
    FileReplace r(path("settings"), temp);
    ASSERT_EQ(r.create(0600), 0);
    ASSERT_EQ(r.write("new"), 0);
    ASSERT_EQ(r.commit(), 0);
    EXPECT_EQ(get(path("settings")), "new");
    EXPECT_EQ(fs::symlink_status(path("settings")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(get(other), "someone else's");
    EXPECT_EQ(fs::status(other).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(names(), (std::set<std::string>{"settings", "other"}));
    fs::remove(path("settings"));
    fs::remove(other);
  }
}

// Files replaced together: three old files and one new one, in two
// directories. What each name holds afterwards: "old", "new" or nothing.
class FilesReplaceTest : public FileReplaceTest {
 protected:
  void SetUp() override {
    fs::create_directory(path("sub"));
    for (const char* name : {"a", "b", "sub/c"}) put(path(name), "old");
    fs::remove(path("d"));
  }
  int replace() const {
    return replace_files({{path("a"), "new"}, {path("b"), "new"}, {path("sub/c"), "new"}, {path("d"), "new"}});
  }
  std::vector<std::string> held() const {
    std::vector<std::string> held;
    for (const char* name : {"a", "b", "sub/c", "d"}) held.push_back(fs::exists(path(name)) ? get(path(name)) : "");
    return held;
  }
  // The fault points of a replace that nothing strikes.
  static long points_of(unsigned ops, const std::function<int()>& call) {
    fault_arm({.mode = FaultMode::fail, .at = 1000, .layers = kFaultFiles, .ops = ops});
    EXPECT_EQ(call(), 0);
    const long n = fault_points();
    fault_disarm();
    return n;
  }
};

TEST_F(FilesReplaceTest, EachDirectoryIsFlushedOnceAfterTheLastRenameIntoIt) {
  EXPECT_EQ(points_of(kFaultDirFlush, [&] { return replace(); }), 2) << "two directories";
  EXPECT_EQ(held(), std::vector<std::string>(4, "new"));
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "sub", "d"}));
  EXPECT_EQ(points_of(kFaultFlush, [&] { return replace(); }), 4) << "each file's own flush stays";
}

// A failed step loses the file it belongs to and no other: the failing
// file keeps its old content (or stays absent), the others are new, no
// temporary file is left, and the call answers the step's errno; a failed
// directory flush leaves every new file in place.
TEST_F(FilesReplaceTest, AFailureAtAnyStepKeepsThatFileOldAndTheOthersNew) {
  const long points = points_of(kFaultAllOps, [&] { return replace(); });
  ASSERT_GT(points, 12);
  for (long at = 1; at <= points; ++at) {
    SCOPED_TRACE("failing point " + std::to_string(at));
    SetUp();
    fault_arm({.mode = FaultMode::fail, .at = at, .layers = kFaultFiles, .ops = kFaultAllOps, .err = ENOSPC});
    EXPECT_EQ(replace(), ENOSPC);
    fault_disarm();
    const auto now = held();
    const long kept = std::count_if(now.begin(), now.end(), [](const std::string& c) { return c != "new"; });
    EXPECT_EQ(kept, at > points - 2 ? 0 : 1) << "the two directory flushes come after every rename";
    std::set<std::string> left = names();
    for (const auto& e : fs::directory_iterator(path("sub"))) left.insert("sub/" + e.path().filename().string());
    std::set<std::string> files{"a", "b", "sub", "sub/c"};
    if (now[3] == "new") files.insert("d");
    EXPECT_EQ(left, files) << "no temporary file is left";
  }
}

// A process killed at any step leaves each name with its old file or its
// new one, never a part of one.
TEST_F(FilesReplaceTest, AKillAtAnyStepLeavesEachFileOldOrNew) {
  const long points = points_of(kFaultAllOps, [&] { return replace(); });
  for (long at = 1; at <= points; ++at) {
    SCOPED_TRACE("kill at point " + std::to_string(at));
    SetUp();
    const pid_t child = test::fork_child([&] {
      fault_arm({.mode = FaultMode::kill, .at = at, .layers = kFaultFiles, .ops = kFaultAllOps});
      return replace();
    });
    EXPECT_EQ(test::wait_child(child), 128 + SIGKILL);
    const std::vector<std::string> now = held();
    for (size_t i = 0; i < now.size(); ++i)
      EXPECT_TRUE(now[i] == "new" || now[i] == (i == 3 ? "" : "old")) << "file " << i << ": " << now[i];
  }
}

}  // namespace
}  // namespace plat
