// Brackets between processes: a reader sees another process's change, a
// writer waits for a reader inside its bracket, and a writer that died in
// the middle of its bracket leaves nothing half-written behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <vector>
#include <thread>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_file.h"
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

// Block 2 is a spare zero block: the tests scribble on it.
int scribble(CFILE_PSP* c, uint8_t value) {
  int rc = updbeg(c);
  if (rc != 0) return rc;
  rc = bgetblk(c, &nb_work, 2);
  if (rc == 0) {
    nb_work.img[100] = value;
    rc = bputblk(c, &nb_work, 2);
  }
  int rc2 = updend(c);
  return rc ? rc : rc2;
}

int read_scribble(CFILE_PSP* c) {
  if (rdbeg(c) != 0) return -1000;
  int v = bgetblk(c, &nb_work, 2) == 0 ? nb_work.img[100] : -1001;
  return rdend(c) == 0 ? v : -1002;
}

int child_scribbles(const std::string& path, int level, uint8_t value) {
  CFILE_PSP c{};
  if (bopen(&c, path.c_str(), 'S', 2, kKeys) != 0) return 10;
  if (csetfile(&c, level) != 0) return 11;
  if (scribble(&c, value) != 0) return 12;
  return cclose(&c) == 0 ? 0 : 13;
}

class SharedChange : public ::testing::TestWithParam<int> {};

TEST_P(SharedChange, ReaderSeesAnotherProcesssChange) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP r{};
  ASSERT_EQ(bopen(&r, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&r), 0);  // now cached in this process
  for (uint8_t v : {7, 8}) {
    ASSERT_EQ(rftest::exit_code(rftest::in_child([&] { return child_scribbles(path, GetParam(), v); })), 0);
    EXPECT_EQ(read_scribble(&r), v);
  }
  EXPECT_EQ(cclose(&r), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, SharedChange, ::testing::Values(1, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST(SharedChange, WriterWaitsForTheReaderInsideItsBracket) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP r{};
  ASSERT_EQ(bopen(&r, path.c_str(), 'S', 2, kKeys), 0);
  ASSERT_EQ(rdbeg(&r), 0);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child_scribbles(path, 4, 9));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The writer is held at the update lock: the block is unchanged on disk.
  EXPECT_EQ(rftest::slurp(path).at(block_offset(2) + 100), 0);
  ASSERT_EQ(rdend(&r), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(rftest::exit_code(status), 0);
  EXPECT_EQ(read_scribble(&r), 9);
  EXPECT_EQ(cclose(&r), 0);
}

TEST(SharedChange, TwoReadersReadAtOnce) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP a{}, b{};
  ASSERT_EQ(bopen(&a, path.c_str(), 'S', 2, kKeys), 0);
  ASSERT_EQ(bopen(&b, path.c_str(), 'S', 1, kKeys), 0);
  ASSERT_EQ(rdbeg(&a), 0);
  ASSERT_EQ(rdbeg(&b), 0);  // would wait for ever if read brackets excluded each other
  EXPECT_EQ(a.updlock, 2);
  EXPECT_EQ(b.updlock, 2);
  EXPECT_EQ(rdend(&b), 0);
  EXPECT_EQ(rdend(&a), 0);
  EXPECT_EQ(cclose(&b), 0);
  EXPECT_EQ(cclose(&a), 0);
}

TEST(SharedChange, UpdateInsideAReadBracketEndsHoldingTheReadByte) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 2, kKeys), 0);
  ASSERT_EQ(rdbeg(&c), 0);
  ASSERT_EQ(scribble(&c, 3), 0);
  EXPECT_EQ(c.updlock, 2);
  EXPECT_EQ(c.gate, 'U');
  ASSERT_EQ(rdend(&c), 0);
  EXPECT_EQ(c.updlock, 1);
  EXPECT_EQ(cclose(&c), 0);
}

// A writer killed after it set the write-in-progress mark: while the file
// lacks what the journal committed, a read-only opener is told; the next
// read/write opener writes it from the journal.
TEST(DeadWriter, MarkIsRecoveredByTheNextReadWriteOpener) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  ASSERT_EQ(rftest::exit_code(rftest::in_child([&] { return child_scribbles(path, 4, 5); })), 0);
  // Kill the next writer at every point after its mark is on disk, until
  // a read-only opener is refused: before its commit point the file lacks
  // nothing, and the read-only opener reads it as it was.
  CFILE_PSP ro{};
  for (long point = 1;; ++point) {
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (bopen(&c, path.c_str(), 'S', 2, kKeys) != 0 || csetfile(&c, 4) != 0) return 10;
      rf_fault_arm(FaultMode::kill, point);
      return scribble(&c, 6) == 0 ? 0 : 11;
    });
    ASSERT_TRUE(rftest::killed(status)) << "the bracket finished before a read-only opener was refused";
    auto img = rftest::slurp(path);
    if (img[kOffWriteMark] != kMarkLo || img[kOffWriteMark + 1] != kMarkHi) continue;
    const int rc = bopen(&ro, path.c_str(), 'S', 1, kKeys);
    if (rc == TL_INTERRUPTED) break;
    ASSERT_EQ(rc, 0) << "point " << point;
    EXPECT_EQ(read_scribble(&ro), 5) << "point " << point;
    EXPECT_EQ(cclose(&ro), 0);
  }
  CFILE_PSP rw{};
  ASSERT_EQ(bopen(&rw, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&rw), 6);
  EXPECT_EQ(cclose(&rw), 0);
  ASSERT_EQ(bopen(&ro, path.c_str(), 'S', 1, kKeys), 0);
  EXPECT_EQ(read_scribble(&ro), 6);
  EXPECT_EQ(cclose(&ro), 0);
  auto after = rftest::slurp(path);
  EXPECT_EQ(after[kOffWriteMark], 0);
}

TEST(DeadWriter, AReaderAlreadyOpenRecoversBeforeItReads) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP r{};
  ASSERT_EQ(bopen(&r, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&r), 0);
  // Die right after the mark is flushed: its write and flush are points 1..?;
  // find the first point at which the mark is on disk.
  for (long point = 1;; ++point) {
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (bopen(&c, path.c_str(), 'S', 2, kKeys) != 0 || csetfile(&c, 4) != 0) return 10;
      rf_fault_arm(FaultMode::kill, point);
      return scribble(&c, 6) == 0 ? 0 : 11;
    });
    ASSERT_TRUE(rftest::killed(status));
    auto img = rftest::slurp(path);
    if (img[kOffWriteMark] == kMarkLo && img[block_offset(2) + 100] == 6) break;
  }
  // Its block reached the file only after the commit point: the bracket
  // is durable, and the reader finds it whole.
  EXPECT_EQ(read_scribble(&r), 6);
  EXPECT_EQ(rftest::slurp(path)[kOffWriteMark], 0);
  EXPECT_EQ(cclose(&r), 0);
}

// Kills a level-4 writer of `value` at one write point after another until
// the file on disk shows `reached`.
void kill_writer_until(const std::string& path, uint8_t value, const std::function<bool(const std::vector<uint8_t>&)>& reached) {
  for (long point = 1;; ++point) {
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (bopen(&c, path.c_str(), 'S', 2, kKeys) != 0 || csetfile(&c, 4) != 0) return 10;
      rf_fault_arm(FaultMode::kill, point);
      return scribble(&c, value) == 0 ? 0 : 11;
    });
    ASSERT_TRUE(rftest::killed(status)) << "the bracket finished first";
    if (reached(rftest::slurp(path))) return;
  }
}

void put_mark(const std::string& path, uint8_t lo, uint8_t hi) {
  auto img = rftest::slurp(path);
  img[kOffWriteMark] = lo;
  img[kOffWriteMark + 1] = hi;
  rftest::spit(path, img);
}

// The mark is written but not flushed, so a power cut can lose it while
// blocks of the bracket reached the disk: the journal still tells, and the
// bracket, past its commit point, is written whole.
TEST(DeadWriter, TheJournalDecidesWhenTheMarkNeverReachedTheDisk) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  ASSERT_EQ(rftest::exit_code(rftest::in_child([&] { return child_scribbles(path, 4, 5); })), 0);
  // Its block is written, its header not yet.
  kill_writer_until(path, 6, [](const std::vector<uint8_t>& img) { return img.at(block_offset(2) + 100) == 6; });
  put_mark(path, 0, 0);
  CFILE_PSP ro{};
  EXPECT_EQ(bopen(&ro, path.c_str(), 'S', 1, kKeys), TL_INTERRUPTED);
  CFILE_PSP rw{};
  ASSERT_EQ(bopen(&rw, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&rw), 6);
  EXPECT_EQ(cclose(&rw), 0);
}

// A finished bracket whose mark clearing was lost is kept, and the mark goes.
TEST(DeadWriter, AFinishedBracketWithItsMarkLeftSetIsKept) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  ASSERT_EQ(rftest::exit_code(rftest::in_child([&] { return child_scribbles(path, 4, 5); })), 0);
  put_mark(path, kMarkLo, kMarkHi);
  CFILE_PSP rw{};
  ASSERT_EQ(bopen(&rw, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&rw), 5);
  EXPECT_EQ(cclose(&rw), 0);
  EXPECT_EQ(rftest::slurp(path)[kOffWriteMark], 0);
}

// A reader that reads without its read byte and dies inside its bracket
// leaves its flag behind; writers must not wait for it for ever.
TEST(DeadReader, AReaderKilledInsideItsBracketDoesNotHoldWritersBack) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  int status = rftest::in_child([&] {
    CFILE_PSP c{};
    if (bopen(&c, path.c_str(), 'S', 2, kKeys) != 0 || rdbeg(&c) != 0) return 10;
    ::raise(SIGKILL);
    return 11;
  });
  ASSERT_TRUE(rftest::killed(status));
  ASSERT_EQ(rftest::exit_code(rftest::in_child([&] { return child_scribbles(path, 4, 3); })), 0);
  CFILE_PSP r{};
  ASSERT_EQ(bopen(&r, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(read_scribble(&r), 3);
  EXPECT_EQ(cclose(&r), 0);
}

}  // namespace
