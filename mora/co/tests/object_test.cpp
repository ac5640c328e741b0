// Object operations: backup and restore keep bytes and attributes, copies and
// deletions never pass through a link, moves report a source left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/object.h"
#include "mora/co/tests/bare_task.h"
#include "platform/test_install.h"

namespace {

class Objects : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return install_.dir() + "/" + name; }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
  }
  struct stat status(const std::string& name) const {
    struct stat st{};
    stat(path(name).c_str(), &st);
    return st;
  }
  CO_CTX ctx() const { return task_.ctx(); }

  plat::TestInstall install_;
  BareTask task_;
};

std::string text(size_t n) {
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < n) s += "word" + std::to_string(rng() % 500) + " ";
  return s.substr(0, n);
}

// The modification time comes back to the nanosecond, not cut to the whole
// seconds of the attribute buffer.
TEST_F(Objects, BackupThenRestoreGivesBackBytesModeOwnerAndTimes) {
  for (size_t size : {size_t(0), size_t(100), size_t(200000)}) {
    SCOPED_TRACE(size);
    std::string content = text(size);
    write("obj", content);
    chmod(path("obj").c_str(), 02741);
    if (getuid() == 0) {
      ASSERT_EQ(chown(path("obj").c_str(), 1, 4242), 0);
    }
    struct timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
    utimensat(AT_FDCWD, path("obj").c_str(), times, 0);
    const struct stat before = status("obj");

    ASSERT_EQ(co_backup_obj(ctx(), path("obj").c_str(), path("bk").c_str(), nullptr), CO_OK);
    if (size > 1000) {
      EXPECT_LT(status("bk").st_size, off_t(size));  // compressed
    }
    if (size == 100) {
      EXPECT_EQ(read("bk"), content);  // stored as it is
    }
    write("obj", "changed since");
    chmod(path("obj").c_str(), 0600);

    ASSERT_EQ(co_restore_obj(ctx(), path("bk").c_str(), path("obj").c_str(), nullptr), CO_OK);
    EXPECT_EQ(read("obj"), content);
    const struct stat after = status("obj");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(co_tcb(ctx())->decompr_len, size);
  }
}

TEST_F(Objects, BackupOfADirectoryReplacesAnOldBackupTree) {
  mkdir(path("dir").c_str(), 0750);
  mkdir(path("bk").c_str(), 0700);
  write("bk/old", "old");
  ASSERT_EQ(co_backup_obj(ctx(), path("dir").c_str(), path("bk").c_str(), nullptr), CO_OK);
  EXPECT_FALSE(exists("bk/old"));
  EXPECT_EQ(status("bk").st_mode & 07777, 0750u);
}

TEST_F(Objects, FailedRestoreOfADamagedBackupLeavesNoObject) {
  write("obj", text(50000));
  ASSERT_EQ(co_backup_obj(ctx(), path("obj").c_str(), path("bk").c_str(), nullptr), CO_OK);
  std::string bk = read("bk");
  write("bk", bk.substr(0, bk.size() / 2));
  unlink(path("obj").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(co_restore_obj(ctx(), path("bk").c_str(), path("obj").c_str(), nullptr), CO_RC_LZW_FILE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVXCO125E"), std::string::npos);
  EXPECT_FALSE(exists("obj"));
}

TEST_F(Objects, MissingSourcesChangeNothing) {
  write("dst", "keep");
  const std::string none = path("none");
  EXPECT_EQ(co_copy_obj(ctx(), none.c_str(), path("dst").c_str(), nullptr), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(co_move_obj(ctx(), none.c_str(), path("dst").c_str(), nullptr), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(co_backup_obj(ctx(), none.c_str(), path("dst").c_str(), nullptr), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(co_restore_obj(ctx(), none.c_str(), path("dst").c_str(), nullptr), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(read("dst"), "keep");
  EXPECT_EQ(co_delete_obj(ctx(), none.c_str(), nullptr), CO_OK);
}

TEST_F(Objects, CheckObjectTypes) {
  write("f", "x");
  mkdir(path("d").c_str(), 0700);
  uint16_t type = 0;
  EXPECT_EQ(co_check_obj(ctx(), path("f").c_str(), &type), CO_RC_FILE_EXISTS);
  EXPECT_EQ(type, CO_OBJ_FILE);
  EXPECT_EQ(co_check_obj(ctx(), path("d").c_str(), &type), CO_RC_FILE_EXISTS);
  EXPECT_EQ(type, CO_OBJ_DIR);
  EXPECT_EQ(co_check_obj(ctx(), path("no/such").c_str(), &type), CO_OK);
  EXPECT_EQ(type, CO_OBJ_FILE);
  // A name with wildcards names one object, not the entries it would match.
  EXPECT_EQ(co_check_obj(ctx(), path("d*").c_str(), &type), CO_OK);
  EXPECT_EQ(type, CO_OBJ_FILE);
}

TEST_F(Objects, CopyReplacesObjectsOfTheOtherType) {
  write("f", "file data");
  mkdir(path("d").c_str(), 0711);
  write("d/inside", "x");
  // A file over a directory of the same name: the tree goes first.
  mkdir(path("target").c_str(), 0700);
  write("target/x", "x");
  ASSERT_EQ(co_copy_obj(ctx(), path("f").c_str(), path("target").c_str(), nullptr), CO_OK);
  EXPECT_EQ(read("target"), "file data");
  // A directory over a file: the file goes, the directory comes with its mode.
  ASSERT_EQ(co_copy_obj(ctx(), path("d").c_str(), path("target").c_str(), nullptr), CO_OK);
  EXPECT_TRUE(S_ISDIR(status("target").st_mode));
  EXPECT_EQ(status("target").st_mode & 07777, 0711u);
  EXPECT_FALSE(exists("target/inside"));  // one directory, not a tree
  // A directory over a directory keeps what is in it.
  write("target/kept", "k");
  ASSERT_EQ(co_copy_obj(ctx(), path("d").c_str(), path("target").c_str(), nullptr), CO_OK);
  EXPECT_EQ(read("target/kept"), "k");
}

TEST_F(Objects, LinksAreCopiedAsLinksAndNeverFollowed) {
  mkdir(path("outside").c_str(), 0700);
  write("outside/secret", "secret");
  mkdir(path("tree").c_str(), 0700);
  ASSERT_EQ(symlink(path("outside/secret").c_str(), path("tree/file-link").c_str()), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("tree/dir-link").c_str()), 0);

  // Copy and backup reproduce the link; they never read what it points to.
  ASSERT_EQ(co_copy_obj(ctx(), path("tree/file-link").c_str(), path("copy").c_str(), nullptr), CO_OK);
  char target[256] = {};
  ASSERT_GT(readlink(path("copy").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path("outside/secret"));
  ASSERT_EQ(co_backup_obj(ctx(), path("tree/dir-link").c_str(), path("bk").c_str(), nullptr), CO_OK);
  struct stat st;
  ASSERT_EQ(lstat(path("bk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Deleting the tree removes the links, not what they point to.
  ASSERT_EQ(co_delete_obj(ctx(), path("tree").c_str(), nullptr), CO_OK);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(read("outside/secret"), "secret");
  ASSERT_EQ(co_delete_obj(ctx(), path("bk").c_str(), nullptr), CO_OK);
  EXPECT_EQ(read("outside/secret"), "secret");
}

TEST_F(Objects, DeleteTreeWithReadOnlyFileAndExceptName) {
  mkdir(path("t").c_str(), 0700);
  mkdir(path("t/sub").c_str(), 0700);
  write("t/sub/ro", "r");
  chmod(path("t/sub/ro").c_str(), 0400);
  write("t/keep", "k");
  write("t/other", "o");
  ASSERT_EQ(co_delete_obj(ctx(), path("t").c_str(), path("t/keep").c_str()), CO_OK);
  EXPECT_EQ(read("t/keep"), "k");
  EXPECT_FALSE(exists("t/sub"));
  EXPECT_FALSE(exists("t/other"));
  ASSERT_EQ(co_delete_obj(ctx(), path("t").c_str(), nullptr), CO_OK);
  EXPECT_FALSE(exists("t"));
}

// A tree whose names hold '*' and '?' (as an install writes them) is taken
// down by those names, and a neighbour the names would match as patterns
// stays.
TEST_F(Objects, DeleteTreeWhoseNamesHoldWildcardCharacters) {
  for (const char* d : {"w", "w/star*dir", "w/star*dir/what?", "w/stardir2"}) mkdir(path(d).c_str(), 0700);
  write("w/star*dir/what?/f*", "x");
  write("w/stardir2/keep", "k");
  ASSERT_EQ(co_delete_obj(ctx(), path("w/star*dir").c_str(), nullptr), CO_OK);
  EXPECT_FALSE(exists("w/star*dir"));
  EXPECT_EQ(read("w/stardir2/keep"), "k");
}

TEST_F(Objects, MoveRenamesAFileAndReportsASourceThatStays) {
  write("a", "moved");
  chmod(path("a").c_str(), 0640);
  ASSERT_EQ(co_move_obj(ctx(), path("a").c_str(), path("b").c_str(), nullptr), CO_OK);
  EXPECT_FALSE(exists("a"));
  EXPECT_EQ(read("b"), "moved");
  // A directory is created at the destination; the source stays.
  mkdir(path("d").c_str(), 0700);
  ASSERT_EQ(co_move_obj(ctx(), path("d").c_str(), path("e").c_str(), nullptr), CO_OK);
  EXPECT_TRUE(exists("d"));
  EXPECT_TRUE(exists("e"));
}

// Makes a directory's entries fixed: neither rename nor removal works in it
// any more (root too, through the immutable flag). False where the file
// system cannot do that.
bool freeze(const std::string& dir, bool on) {
  if (getuid() != 0) return chmod(dir.c_str(), on ? 0500 : 0700) == 0;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

TEST_F(Objects, MoveWhoseSourceCannotBeRemovedReportsIt) {
  mkdir(path("fixed").c_str(), 0700);
  write("fixed/f", "data");
  if (!freeze(path("fixed"), true)) GTEST_SKIP() << "cannot fix a directory's entries here";
  testing::internal::CaptureStderr();
  uint16_t rc = co_move_obj(ctx(), path("fixed/f").c_str(), path("dst").c_str(), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  freeze(path("fixed"), false);
  EXPECT_NE(rc, CO_OK) << log;
  EXPECT_EQ(read("dst"), "data");
  EXPECT_TRUE(exists("fixed/f"));
}

TEST_F(Objects, CopyFileDataModes) {
  write("src", text(150000));
  write("dst", "");
  int32_t s = -1, d = -1;
  ASSERT_EQ(co_open(ctx(), path("src").c_str(), CO_O_RDONLY, &s), CO_OK);
  ASSERT_EQ(co_open(ctx(), path("dst").c_str(), CO_O_WRONLY, &d), CO_OK);
  EXPECT_EQ(co_copy_f_data(ctx(), s, d, 2, 70000), CO_OK);
  EXPECT_EQ(co_copy_f_data(ctx(), s, d, 2, 1000000), CO_OK);  // more than is left
  EXPECT_EQ(co_copy_f_data(ctx(), s, d, 3, 10), CO_OK);       // copies nothing
  co_close(ctx(), s);
  co_close(ctx(), d);
  EXPECT_EQ(read("dst"), read("src"));
}

TEST_F(Objects, AccessModes) {
  write("f", "x");
  EXPECT_EQ(co_access(ctx(), path("f").c_str(), 6), CO_OK);
  EXPECT_EQ(co_access(ctx(), path("none").c_str(), 0), CO_RC_NO_ACCESS);
}

}  // namespace
