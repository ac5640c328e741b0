// The durable replace: the file is replaced whole; a failure at any step
// before the rename leaves the old file, no temporary file and no second
// name, and says which step failed; a failed directory flush is reported
// although the new file is in place; the old file can be kept under a
// second name, which must not exist yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/fault.h"
#include "platform/file_replace.h"
#include "platform/test_install.h"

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

}  // namespace
}  // namespace plat
