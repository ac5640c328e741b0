// Transactions at the level of the chain: begin and commit free the chain,
// a transaction of a live opener is busy, one of a dead opener is
// interrupted and rolled back, a chain of several nodes is walked and freed.
#include <gtest/gtest.h>

#include <signal.h>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_txn.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

const KEYDESC kKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};

std::string make_file(const rftest::TempDir& dir) {
  std::string path = dir.file("f");
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), 0);
  EXPECT_EQ(cclose(&c), 0);
  return path;
}

int open4(CFILE_PSP* c, const std::string& path) {
  int rc = bopen(c, path.c_str(), 'S', 2, kKeys);
  return rc != 0 ? rc : csetfile(c, 4);
}

int free_blocks(CFILE_PSP* c) {
  EXPECT_EQ(rdbeg(c), 0);
  int n = 0;
  for (int32_t blk = c->freeblk; blk != -1 && n <= c->nblocks; ++n) {
    EXPECT_EQ(bgetblk(c, &nb_work, blk), 0);
    EXPECT_EQ(nodehdr(nb_work).level, kLevelFree);
    blk = nodehdr(nb_work).right;
  }
  EXPECT_EQ(rdend(c), 0);
  return n;
}

void expect_sound(CFILE_PSP* c) {
  std::string why;
  EXPECT_EQ(bcheck(c, &why), 0) << why;
}

// Logs n block entries (undo does nothing for them) in one bracket each of
// `brackets` brackets.
int log_entries(CFILE_PSP* c, int brackets, int n) {
  uint8_t data[5] = {4, 1, 2, 3, 4};
  for (int b = 0; b < brackets; ++b) {
    int rc = updbeg(c);
    for (int i = 0; rc == 0 && i < n; ++i) rc = translog(c, TE_BLOCK, data);
    int rc2 = updend(c);
    if (rc || rc2) return rc ? rc : rc2;
  }
  return 0;
}

TEST(Transaction, BelowLevelFourIsRefusedAndChangesNothing) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 2, kKeys), 0);
  const uint32_t chg = c.chgcount;
  EXPECT_EQ(transbeg(&c, 3, nullptr), TL_LEVEL);
  EXPECT_EQ(c.chgcount, chg);
  EXPECT_EQ(c.tnhead, -1);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(Transaction, BadArguments) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{}, closed{};
  ASSERT_EQ(open4(&c, path), 0);
  EXPECT_EQ(transbeg(&c, 0, nullptr), TL_BADARG);
  EXPECT_EQ(transbeg(&c, 3, &c), TL_BADARG);
  EXPECT_EQ(transbeg(&c, 1, &closed), TL_NOTOPEN);
  EXPECT_EQ(transend(&c, 4), TL_BADARG);
  EXPECT_EQ(transend(&c, 1), TL_NOTFOUND);
  EXPECT_EQ(transroll(&c, nullptr, 0, nullptr), TL_NOTRANS);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(Transaction, CommitFreesEveryNodeOfTheChain) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  ASSERT_EQ(transbeg(&c, 3, nullptr), 0);
  EXPECT_NE(c.tnhead, -1);
  EXPECT_EQ(transstat(&c), TL_TRANSALLOC);  // own chain, no entries yet
  ASSERT_EQ(log_entries(&c, 3, 40), 0);   // 120 entries of 19 bytes: three nodes
  EXPECT_EQ(transend(&c, 1), 0);
  EXPECT_EQ(c.tnhead, -1);
  EXPECT_EQ(transstat(&c), 0);
  EXPECT_EQ(free_blocks(&c), 3);
  expect_sound(&c);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(Transaction, KeepAndEmptyEnds) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  ASSERT_EQ(transbeg(&c, 3, nullptr), 0);
  ASSERT_EQ(transend(&c, 2), 0);  // emptied, left allocated
  EXPECT_EQ(transstat(&c), TL_TRANSALLOC);
  const int32_t node = c.tnhead;
  ASSERT_EQ(transbeg(&c, 3, nullptr), 0);  // takes the allocated node again
  EXPECT_EQ(c.tnhead, node);
  ASSERT_EQ(transend(&c, 3), 0);  // kept as history
  EXPECT_EQ(c.tnhead, -1);
  EXPECT_EQ(c.tnkept, node);
  expect_sound(&c);
  EXPECT_EQ(cclose(&c), 0);
}

// A child begins a transaction, logs into three nodes and then waits; while
// it lives its transaction is busy, once it is dead it is interrupted and
// the next opener rolls it back.
TEST(Transaction, DeadOwnersChainIsInterruptedAndRolledBack) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    CFILE_PSP c{};
    if (open4(&c, path) != 0 || transbeg(&c, 3, nullptr) != 0 || log_entries(&c, 3, 40) != 0) ::_exit(10);
    char go = 1;
    if (::write(ready[1], &go, 1) != 1) ::_exit(11);
    ::pause();
  }
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  EXPECT_EQ(transstat(&c), TL_TRANSBUSY);
  EXPECT_EQ(transbeg(&c, 3, nullptr), TL_TRANSBUSY);
  EXPECT_EQ(transroll(&c, nullptr, 0, nullptr), TL_NOTRANS);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(transstat(&c), TL_TRANSINTR);
  long indexed = 0, undone = 0;
  double last = 0;
  static long* pi;
  static long* pu;
  static double* pl;
  pi = &indexed, pu = &undone, pl = &last;
  auto progress = [](CFILE_PSP*, double f, const uint8_t*) {
    if (f < 0) ++*pi;
    else ++*pu, *pl = f;
    return 0;
  };
  EXPECT_EQ(transroll(&c, progress, 0, nullptr), 0);
  EXPECT_EQ(indexed, undone);
  EXPECT_GT(indexed, 120);  // the block entries and the bracket marks
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_EQ(transstat(&c), 0);
  EXPECT_EQ(free_blocks(&c), 3);
  expect_sound(&c);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(Transaction, UnknownUndoEntryStopsTheRollback) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  ASSERT_EQ(transbeg(&c, 3, nullptr), 0);
  ASSERT_EQ(updbeg(&c), 0);
  ASSERT_EQ(translog(&c, 7, nullptr), 0);
  ASSERT_EQ(updend(&c), 0);
  ASSERT_EQ(log_entries(&c, 1, 1), 0);  // a completed bracket after it
  EXPECT_EQ(transroll(&c, nullptr, 0, nullptr), TL_BADUNDO);
  EXPECT_EQ(cclose(&c), 0);
}

}  // namespace
