// Installation scoping: a private run directory per installation; two
// installations with the same object names never meet; a directory in the
// way that is not ours, or is another installation's, is passed over.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <new>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/install.h"
#include "platform/shm.h"
#include "platform/sync.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using test::fork_child;
using test::Gate;
using test::wait_child;

// A file that cannot be opened reads as empty, so a missing record fails the comparison with the
// installation's path.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstallTest, RunDirIsPrivateAndRecordsTheInstallation) {
  TestInstall install;
  EXPECT_EQ(install_dir(), install.dir());
  const std::string& dir = run_dir();
  ASSERT_FALSE(dir.empty());
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-id and sticky bits too: the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(read_file(dir + "/path"), install.dir());

  SharedMemory m;
  bool created = false;
  // Opened before the loop, so that whatever the open adds to the directory is checked along with
  // the path record.
  ASSERT_EQ(m.open("QLonm:croca", 100, created), 0);
  for (auto& entry : fs::directory_iterator(dir)) {
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " is open to others";
  }
}

TEST(InstallTest, NoInstallationNoObjects) {
  TestInstall install;
  unsetenv("kvxcfg");
  install_reset();
  EXPECT_TRUE(install_dir().empty());
  EXPECT_TRUE(run_dir().empty());
  SharedMemory m;
  bool created = false;
  EXPECT_EQ(m.open("x", 100, created), ENXIO);
  setenv("kvxcfg", (install.dir() + "/missing").c_str(), 1);
  install_reset();
  EXPECT_TRUE(install_dir().empty()) << "kvxcfg names no directory";
  // kvxcfg names an existing installation again before install goes out of scope.
  setenv("kvxcfg", install.dir().c_str(), 1);
  install_reset();
}

TEST(InstallTest, TwoInstallationsWithTheSameNamesDoNotInterfere) {
  // Built before the parent's: the parent never sets kvxcfg here and works in the installation
  // built last, while the child switches to this one by its path.
  TestInstall second;  // the child's
  const std::string second_dir = second.dir();
  TestInstall first;   // the parent's
  // holding passes once the child has its memory and its mutex; done keeps the child alive, with
  // the mutex locked, until the parent has looked. Without done the child could end first and the
  // parent's lock would prove nothing.
  Gate holding, done;
  pid_t child = fork_child([&] {
    setenv("kvxcfg", second_dir.c_str(), 1);
    install_reset();
    SharedMemory m;
    NamedMutex mutex;
    bool created = false;
    if (m.open("QLonm:croca", 4096, created) != 0 || !created) return 1;
    if (mutex.open("QLons:CROCA", created) != 0 || !created) return 2;
    if (mutex.lock() != Wait::ok) return 3;
    // A mark for the parent to miss: if the memory were shared, its first byte would read 'B' and
    // not 0.
    static_cast<char*>(m.data())[0] = 'B';
    holding.pass();
    return done.wait() ? 0 : 4;
  });
  ASSERT_TRUE(holding.wait());
  SharedMemory m;
  NamedMutex mutex;
  bool created = false;
  ASSERT_EQ(m.open("QLonm:croca", 4096, created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(static_cast<char*>(m.data())[0], 0);
  ASSERT_EQ(mutex.open("QLons:CROCA", created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(mutex.lock(0), Wait::ok) << "the other installation's holder is not ours";
  EXPECT_NE(run_dir(), "");
  done.pass();
  EXPECT_EQ(wait_child(child), 0);
}

TEST(InstallTest, TestInstallsGoAtExitButNeverInAForkedChild) {
  TestInstall install;
  const std::string dir = install.dir(), run = run_dir();
  ASSERT_TRUE(fs::exists(run));
  // A child that ends through exit() leaves its parent's installation alone...
  pid_t child = fork_child([]() -> int { exit(0); });
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(run));
  // ...and removes its own even though no destructor ran.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  child = fork_child([&]() -> int {
    // Placement new into raw storage: exit() would destroy an ordinary static object, but not this
    // one.
    alignas(TestInstall) static unsigned char storage[sizeof(TestInstall)];
    auto* own = new (storage) TestInstall;  // never destroyed
    std::string names = own->dir() + "\n" + run_dir() + "\n";
    (void)!write(fds[1], names.data(), names.size());
    exit(0);
  });
  EXPECT_EQ(wait_child(child), 0);
  // With the parent's write end closed, a child that wrote nothing gives a read of 0 instead of a
  // read that blocks.
  close(fds[1]);
  char buf[2 * PATH_MAX];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  std::string names(buf, static_cast<size_t>(n));
  std::string child_dir = names.substr(0, names.find('\n'));
  // Drops the newline at the end as well: for "/a\n/b\n" the first newline is at 2 and the size is
  // 6, so 2 characters from 3 give "/b".
  std::string child_run = names.substr(names.find('\n') + 1, names.size() - names.find('\n') - 2);
  // An empty name would pass the check below, since no such file exists.
  EXPECT_FALSE(child_dir.empty());
  EXPECT_FALSE(fs::exists(child_dir));
  EXPECT_FALSE(fs::exists(child_run));
}

TEST(InstallTest, DirectoriesInTheWayArePassedOver) {
  TestInstall install;
  // A copy, because run_dir() gives another name after the resets below.
  const std::string taken = run_dir();
  ASSERT_FALSE(taken.empty());
  // Another installation's directory under our name (a hash collision).
  fs::remove_all(taken);
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  std::ofstream(taken + "/path") << "/some/other/installation";
  install_reset();
  EXPECT_EQ(run_dir(), taken + "-1");
  // A directory that others may enter is not trusted.
  fs::remove_all(run_dir());
  ASSERT_EQ(mkdir((taken + "-1").c_str(), 0755), 0);
  // The umask can take bits from mkdir's mode; chmod makes it 0755 whatever the umask.
  chmod((taken + "-1").c_str(), 0755);
  install_reset();
  // The first name still holds the other installation's record, so both are passed over.
  EXPECT_EQ(run_dir(), taken + "-2");
  fs::remove_all(taken);
  fs::remove_all(taken + "-1");
}

}  // namespace
}  // namespace plat
