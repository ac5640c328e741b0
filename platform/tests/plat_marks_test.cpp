// Marks of the installation's processes: counted while their holders run,
// gone with a holder however it ends or when given back, counted only
// inside the range asked, not inherited by a forked child.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/marks.h"
#include "platform/test_install.h"
#include "plat_child.h"

namespace plat {
namespace {

using test::Gate;
using test::fork_child;
using test::wait_child;

uint32_t held(uint64_t from, uint64_t len) {
  uint32_t n = 99;
  EXPECT_EQ(marks_held(from, len, &n), 0);
  return n;
}

// A child that holds the marks `at`, passes the gate and sleeps.
pid_t holder_of(const Gate& ready, std::initializer_list<uint64_t> at) {
  return fork_child([&] {
    for (uint64_t a : at)
      if (mark_hold(a) != 0) return 1;
    ready.pass();
    ::pause();
    return 0;
  });
}

TEST(Marks, AMarkCountsWhileItsHolderRunsAndNotAfterItIsKilled) {
  TestInstall inst;
  constexpr uint64_t kBase = uint64_t{7} << 32;  // far past any file size
  Gate ready_a, ready_b;
  const pid_t a = holder_of(ready_a, {kBase + 10, kBase + 11});
  const pid_t b = holder_of(ready_b, {kBase + 12, kBase + 500});
  ASSERT_TRUE(ready_a.wait());
  ASSERT_TRUE(ready_b.wait());
  const struct {
    uint64_t from, len;
    uint32_t n;
  } cases[] = {
      {kBase, 1000, 4},      {kBase + 11, 2, 2}, {kBase + 13, 487, 0},
      {kBase + 500, 1, 1},   {0, kBase, 0},      {kBase + 10, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(held(c.from, c.len), c.n) << c.from - kBase << " + " << c.len;
  ::kill(a, SIGKILL);
  EXPECT_EQ(wait_child(a), 128 + SIGKILL);
  EXPECT_EQ(held(kBase, 1000), 2u);
  ::kill(b, SIGKILL);
  wait_child(b);
  EXPECT_EQ(held(kBase, 1000), 0u);
}

TEST(Marks, AMarkGivenBackOrHeldTwiceCountsAsTheProcessHoldsIt) {
  TestInstall inst;
  ASSERT_EQ(mark_hold(40), 0);
  ASSERT_EQ(mark_hold(40), 0);
  EXPECT_EQ(held(0, 100), 1u) << "the process's own mark, once";
  ASSERT_EQ(mark_drop(40), 0);
  EXPECT_EQ(held(0, 100), 0u);
}

TEST(Marks, AForkedChildHoldsNoneOfItsParentsMarks) {
  TestInstall inst;
  Gate ready;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t parent = fork_child([&] {
    if (mark_hold(77) != 0) return 1;
    const pid_t child = holder_of(ready, {});  // inherits the holding descriptor
    (void)!::write(fds[1], &child, sizeof child);
    return ready.wait() ? 0 : 2;  // ends; the child sleeps on
  });
  pid_t child = -1;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_EQ(wait_child(parent), 0);
  EXPECT_EQ(held(0, 100), 0u) << "the sleeping child keeps its parent's mark";
  ::kill(child, SIGKILL);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace plat
