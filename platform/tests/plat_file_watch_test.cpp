// A file read once counts as changed after any write, rename over it,
// removal or coming into being, also a rewrite of the same size right after
// the read; a file left alone does not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_watch.h"
#include "platform/test_install.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Past the moment within which a file is not trusted.
void age() { std::this_thread::sleep_for(std::chrono::nanoseconds(FileWatch::kRecentNs) * 3 / 2); }

class FileWatchTest : public ::testing::Test {
 protected:
  TestInstall install_;
  const std::string file_ = install_.dir() + "/watched.ini";
};

TEST_F(FileWatchTest, EachKindOfChangeToAnOldFileIsSeen) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"rewritten in place, same size", [](const std::string& p) { put(p, "windows = NT\n"); }},
      {"replaced by rename", [](const std::string& p) {
         put(p + ".new", "windows = 95\n");
         fs::rename(p + ".new", p);
       }},
      {"mode changed", [](const std::string& p) { ::chmod(p.c_str(), 0600); }},
      {"removed", [](const std::string& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    put(file_, "windows = 95\n");
    age();
    FileWatch watch;
    EXPECT_TRUE(watch.changed(file_)) << c.what << ": never marked";
    watch.mark(file_);
    EXPECT_FALSE(watch.changed(file_)) << c.what << ": untouched";
    c.change(file_);
    EXPECT_TRUE(watch.changed(file_)) << c.what;
  }
}

TEST_F(FileWatchTest, AFileWrittenJustBeforeItsReadIsNotTrustedUntilItIsOld) {
  put(file_, "windows = 95\n");
  FileWatch watch;
  watch.mark(file_);
  EXPECT_TRUE(watch.changed(file_)) << "a same-size rewrite in this tick would leave its stamp alone";
  age();
  EXPECT_TRUE(watch.changed(file_)) << "trust comes only with a read of the old file";
  watch.mark(file_);
  EXPECT_FALSE(watch.changed(file_));
}

TEST_F(FileWatchTest, AMissingFileChangesWhenItComesIntoBeingAndAnotherPathIsAChange) {
  FileWatch watch;
  watch.mark(file_);
  EXPECT_FALSE(watch.changed(file_)) << "still missing";
  EXPECT_TRUE(watch.changed(file_ + ".other"));
  put(file_, "");
  EXPECT_TRUE(watch.changed(file_));
}

}  // namespace
}  // namespace plat
