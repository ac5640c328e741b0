// Named shared memory: creation is reported, memory starts zeroed, two
// processes see the same bytes, exactly one of several racing openers
// creates, and a mapping goes with its last holder, even a killed one.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/shm.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

using test::fork_child;
using test::Gate;
using test::wait_child;

class SharedMemoryTest : public ::testing::Test {
 protected:
  TestInstall install_;
};

bool all_zero(const SharedMemory& m) {
  auto* p = static_cast<const unsigned char*>(m.data());
  for (size_t i = 0; i < m.size(); ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST_F(SharedMemoryTest, CreatorIsToldAndOpenersShareTheBytes) {
  SharedMemory a, b;
  bool created = false;
  ASSERT_EQ(a.open("QLonm:croca", 10000, created), 0);
  EXPECT_TRUE(created);
  EXPECT_GE(a.size(), 10000u);
  EXPECT_TRUE(all_zero(a));
  ASSERT_EQ(b.open("QLonm:croca", 100, created), 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(b.size(), a.size()) << "an existing mapping keeps its size";
  std::memcpy(a.data(), "hello", 6);
  EXPECT_STREQ(static_cast<const char*>(b.data()), "hello");
}

TEST_F(SharedMemoryTest, GoneWithItsLastHolder) {
  bool created = false;
  {
    SharedMemory a, b;
    ASSERT_EQ(a.open("seg", 4096, created), 0);
    ASSERT_EQ(b.open_existing("seg"), 0);
    std::memset(a.data(), 0x5a, 4096);
    a.close();
    EXPECT_EQ(static_cast<unsigned char*>(b.data())[100], 0x5a) << "one holder keeps it";
  }
  SharedMemory again;
  EXPECT_EQ(again.open_existing("seg"), ENOENT);
  ASSERT_EQ(again.open("seg", 4096, created), 0);
  EXPECT_TRUE(created);
  EXPECT_TRUE(all_zero(again));
}

TEST_F(SharedMemoryTest, BadOpensFail) {
  SharedMemory a, b;
  bool created = false;
  ASSERT_EQ(a.open("small", 100, created), 0);
  EXPECT_EQ(b.open("small", 1u << 20, created), EINVAL) << "larger than the existing mapping";
  EXPECT_EQ(b.open("", 100, created), EINVAL);
  EXPECT_EQ(b.open(std::string(300, 'x'), 100, created), ENAMETOOLONG);
  EXPECT_EQ(b.open("zero", 0, created), EINVAL);
  EXPECT_FALSE(b.is_open());
}

TEST_F(SharedMemoryTest, NamesAreTakenAsTheyAre) {
  SharedMemory a, b, c;
  bool created = false;
  ASSERT_EQ(a.open("QLonm:a b/c", 64, created), 0);
  ASSERT_EQ(b.open("QLonm:a b%2Fc", 64, created), 0);
  EXPECT_TRUE(created) << "an escaped-looking name is another name";
  ASSERT_EQ(c.open("QLonm:A B/C", 64, created), 0);
  EXPECT_TRUE(created) << "names are case-sensitive";
}

TEST_F(SharedMemoryTest, TwoProcessesShareAMapping) {
  SharedMemory mine;
  bool created = false;
  ASSERT_EQ(mine.open("shared", 4096, created), 0);
  auto* words = static_cast<std::atomic<int>*>(mine.data());
  words[0] = 1;
  pid_t child = fork_child([] {
    SharedMemory theirs;
    bool created = true;
    if (theirs.open("shared", 4096, created) != 0 || created) return 1;
    auto* words = static_cast<std::atomic<int>*>(theirs.data());
    if (words[0] != 1) return 2;
    words[1] = 42;
    return 0;
  });
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(words[1], 42);
}

TEST_F(SharedMemoryTest, ExactlyOneOfRacingOpenersCreates) {
  constexpr int kChildren = 8;
  Gate go, all_open[kChildren], release;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(fork_child([&go, &opened = all_open[i], &release] {
      if (!go.wait()) return 3;
      SharedMemory m;
      bool created = false;
      if (m.open("race", 8192, created) != 0) return 2;
      opened.pass();
      release.wait();  // hold it until all have opened
      return created ? 1 : 0;
    }));
  }
  for (int i = 0; i < kChildren; ++i) go.pass();
  for (auto& opened : all_open) EXPECT_TRUE(opened.wait());
  for (int i = 0; i < kChildren; ++i) release.pass();
  int creators = 0;
  for (pid_t pid : children) {
    int code = wait_child(pid);
    ASSERT_TRUE(code == 0 || code == 1) << code;
    creators += code;
  }
  EXPECT_EQ(creators, 1);
}

TEST_F(SharedMemoryTest, KilledLastHolderLeavesItGone) {
  Gate opened;
  pid_t child = fork_child([&] {
    SharedMemory m;
    bool created = false;
    if (m.open("victim", 4096, created) != 0) return 1;
    std::memset(m.data(), 0x77, 4096);
    opened.pass();
    pause();
    return 0;
  });
  ASSERT_TRUE(opened.wait());
  kill(child, SIGKILL);
  EXPECT_EQ(wait_child(child), 128 + SIGKILL);
  SharedMemory m;
  bool created = false;
  ASSERT_EQ(m.open("victim", 4096, created), 0);
  EXPECT_TRUE(created);
  EXPECT_TRUE(all_zero(m));
}

TEST_F(SharedMemoryTest, ForkedChildKeepsItsInheritedMapping) {
  SharedMemory m;
  bool created = false;
  ASSERT_EQ(m.open("inherited", 4096, created), 0);
  Gate parent_closed, child_checked;
  pid_t child = fork_child([&] {
    if (!parent_closed.wait()) return 1;
    // The parent closed its handle: the mapping lives on in the child.
    SharedMemory again;
    bool created = true;
    if (again.open("inherited", 4096, created) != 0) return 2;
    static_cast<char*>(again.data())[0] = 'c';
    bool same = static_cast<char*>(m.data())[0] == 'c';
    return created ? 3 : same ? 0 : 4;
  });
  m.close();
  parent_closed.pass();
  EXPECT_EQ(wait_child(child), 0);
}

}  // namespace
}  // namespace plat
