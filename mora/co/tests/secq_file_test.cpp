// Secure queue files: the block format, the recovery scan at open, put and
// read back across a process that is gone, and damaged files that must give
// CO_RC_SECQ_CORRUPT rather than a crash or a wrong record.
#include "mora/co/secq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(uint32_t len, uint32_t seed) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

class SecqFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/secq_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/TESTQ";
  }
  void TearDown() override {
    secq_file_close(q_);
    fs::remove_all(dir_);
  }
  uint16_t open(uint16_t blksize = 64, char type = 'F', uint16_t initial = 20) {
    secq_file_close(q_);
    return secq_file_open(path_, "TESTQ", initial, blksize, type, q_);
  }
  // Overwrites one block header in the file, as damage or a crash would.
  void poke(uint32_t block, uint16_t blksize, std::vector<uint8_t> bytes) {
    int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t{block} * blksize),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::string dir_, path_;
  SecqFile q_;
};

TEST_F(SecqFileTest, CreateMakesFreeBlocksAndAnEmptyQueue) {
  ASSERT_EQ(open(64, 'F', 100), CO_OK);
  EXPECT_EQ(fs::file_size(path_), 6400u);
  EXPECT_EQ(q_.ptr.head, 0);
  EXPECT_EQ(q_.ptr.free, 0);
  EXPECT_EQ(q_.ptr.size, 100);
  std::vector<uint8_t> buf(10);
  uint32_t id, len;
  EXPECT_EQ(secq_get_head(q_, buf, id, len), CO_RC_SECQ_EMPTY);
}

TEST_F(SecqFileTest, BadBlockSizeOrTypeIsRefused) {
  for (uint16_t b : {0, 16, 48, 1024}) EXPECT_EQ(open(b), CO_RC_SECQ_BAD_PARAM) << b;
  EXPECT_EQ(open(64, 'Y'), CO_RC_SECQ_BAD_PARAM);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SecqFileTest, BlocksPerRecord) {
  struct { uint16_t blksize; uint32_t len, blocks; } cases[] = {
      {512, 0, 1}, {512, 1, 1}, {512, 1000, 2}, {512, 1001, 3}, {32, 20, 1}, {32, 21, 2}};
  for (auto c : cases) EXPECT_EQ(secq_blocks_for(c.blksize, c.len), c.blocks) << c.len;
  EXPECT_EQ(secq_max_record(32), 5100u);
  EXPECT_EQ(secq_max_record(512), 63500u);
}

// Records of many sizes written by a child that is then killed; the file
// reopened by the parent gives every record back whole, in order, once.
TEST_F(SecqFileTest, RecordsSurviveTheWriterAndReadBackInOrder) {
  const std::vector<uint32_t> lens = {0, 1, 52, 53, 200, 1000, 4000, 7};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SecqFile q;
    if (secq_file_open(path_, "TESTQ", 4, 64, 'F', q) != CO_OK) ::_exit(1);
    for (size_t i = 0; i < lens.size(); ++i) {
      uint32_t id;
      if (secq_put(q, pattern(lens[i], i), {static_cast<uint16_t>(i + 1), 1}, id) != CO_OK) ::_exit(2);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

  ASSERT_EQ(open(64, 'F'), CO_OK);
  for (size_t i = 0; i < lens.size(); ++i) {
    std::vector<uint8_t> buf(4096);
    uint32_t id, len;
    ASSERT_EQ(secq_get_head(q_, buf, id, len), CO_OK) << i;
    ASSERT_EQ(len, lens[i]);
    buf.resize(len);
    EXPECT_EQ(buf, pattern(lens[i], i)) << i;
    SecqHeader h;
    ASSERT_EQ(secq_read_rec(q_, {}, id, h), CO_OK);
    EXPECT_EQ(h.token, i + 1);
    ASSERT_EQ(secq_del_rec(q_, id, h.nblks), CO_OK);
  }
  std::vector<uint8_t> buf(8);
  uint32_t id, len;
  EXPECT_EQ(secq_get_head(q_, buf, id, len), CO_RC_SECQ_EMPTY);
  EXPECT_EQ(q_.ptr.head, 0);
  EXPECT_EQ(q_.ptr.free, 0);
  // An emptied queue is filled again from block 0, and a reopen agrees.
  ASSERT_EQ(secq_put(q_, pattern(5, 9), {1, 2}, id), CO_OK);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(open(64, 'F'), CO_OK);
  EXPECT_EQ(q_.ptr.head, 0);
  EXPECT_EQ(q_.ptr.free, 1);
}

TEST_F(SecqFileTest, ShortBufferGetsTheFirstBytesAndTheFullLength) {
  ASSERT_EQ(open(), CO_OK);
  uint32_t id, len;
  ASSERT_EQ(secq_put(q_, pattern(300, 3), {1, 1}, id), CO_OK);
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(secq_get_head(q_, buf, id, len), CO_RC_SECQ_TRUNCATED);
  EXPECT_EQ(len, 300u);
  auto want = pattern(300, 3);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
}

// The layout [free, record of 2, record of 1, released, free] scans to
// head 1, free 4; a record whose first block never reached the disk (its
// continuation blocks did) is not there.
TEST_F(SecqFileTest, RecoveryScanFindsHeadAndFree) {
  ASSERT_EQ(open(64, 'F', 8), CO_OK);
  uint32_t id;
  ASSERT_EQ(secq_put(q_, pattern(1, 0), {1, 1}, id), CO_OK);    // block 0
  ASSERT_EQ(secq_put(q_, pattern(100, 1), {2, 1}, id), CO_OK);  // blocks 1-2
  ASSERT_EQ(secq_put(q_, pattern(10, 2), {3, 1}, id), CO_OK);   // block 3
  ASSERT_EQ(secq_put(q_, pattern(10, 3), {4, 1}, id), CO_OK);   // block 4
  poke(0, 64, {SECQ_FREE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  poke(4, 64, {SECQ_CONT, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Continuation blocks of a record at 5..6 whose first block was lost.
  poke(6, 64, {SECQ_CONT, 1, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(open(64, 'F'), CO_OK);
  EXPECT_EQ(q_.ptr.head, 1);
  EXPECT_EQ(q_.ptr.free, 4);
  SecqHeader h;
  EXPECT_EQ(secq_read_rec(q_, {}, 2, h), CO_RC_SECQ_NO_RECORD);  // a continuation block
  EXPECT_EQ(secq_read_rec(q_, {}, 99, h), CO_RC_SECQ_EMPTY);     // past the end of the file
}

TEST_F(SecqFileTest, DirectQueuePlacesRecordsBeforeTheHead) {
  ASSERT_EQ(open(64, 'D', 10), CO_OK);
  q_.ptr.head = q_.ptr.free = 5;
  uint32_t id;
  ASSERT_EQ(secq_put(q_, pattern(60, 1), {1, 1}, id), CO_OK);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(q_.ptr.head, 3);
}

TEST_F(SecqFileTest, PutRefusesTooLongRecordsAndAFullQueue) {
  ASSERT_EQ(open(32), CO_OK);
  uint32_t id;
  EXPECT_EQ(secq_put(q_, pattern(5101, 0), {1, 1}, id), CO_RC_SECQ_FULL);
  q_.ptr.head = 0;
  q_.ptr.free = 65534;
  EXPECT_EQ(secq_put(q_, pattern(1, 0), {1, 1}, id), CO_RC_SECQ_FULL);
  EXPECT_EQ(q_.ptr.free, 65534);
}

// A write that fails leaves the pointers as they were: the reserved space
// goes back after a failed put, and a failed release moves nothing.
TEST_F(SecqFileTest, FailedWritesLeaveThePointersUnchanged) {
  ASSERT_EQ(open(), CO_OK);
  uint32_t id;
  ASSERT_EQ(secq_put(q_, pattern(100, 1), {1, 1}, id), CO_OK);
  const SecqPointers before = q_.ptr;
  int rw = q_.fd;
  q_.fd = ::open(path_.c_str(), O_RDONLY);
  uint32_t id2;
  EXPECT_EQ(secq_put(q_, pattern(100, 2), {2, 1}, id2), DBE_IO_ERROR);
  EXPECT_EQ(q_.ptr.head, before.head);
  EXPECT_EQ(q_.ptr.free, before.free);
  EXPECT_EQ(secq_del_rec(q_, id, 2), DBE_IO_ERROR);
  EXPECT_EQ(q_.ptr.head, before.head);
  EXPECT_EQ(q_.ptr.free, before.free);
  ::close(q_.fd);
  q_.fd = rw;
  std::vector<uint8_t> buf(100);
  uint32_t len;
  EXPECT_EQ(secq_get_head(q_, buf, id, len), CO_OK);
  EXPECT_EQ(buf, pattern(100, 1));
}

// Damage that no crash of ours leaves: a clear error at open or read, no
// crash, no record made up.
TEST_F(SecqFileTest, CorruptOrTruncatedFilesGiveAClearError) {
  struct Case {
    const char* what;
    std::function<void(SecqFileTest&)> damage;
    bool at_open;
  };
  const Case cases[] = {
      {"state byte out of range", [](SecqFileTest& t) { t.poke(0, 64, {7}); }, true},
      {"block count 0", [](SecqFileTest& t) { t.poke(0, 64, {SECQ_FIRST, 0}); }, true},
      {"block count against length", [](SecqFileTest& t) { t.poke(0, 64, {SECQ_FIRST, 1}); }, true},
      {"record cut by truncation", [](SecqFileTest& t) { fs::resize_file(t.path_, 64 * 2 + 10); }, true},
      {"foreign continuation block",
       [](SecqFileTest& t) { t.poke(1, 64, {SECQ_CONT, 1, 0x55, 0}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    secq_file_close(q_);
    fs::remove(path_);
    ASSERT_EQ(open(64, 'F', 4), CO_OK);
    uint32_t id, len;
    ASSERT_EQ(secq_put(q_, pattern(150, 1), {1, 1}, id), CO_OK);  // blocks 0-2
    secq_file_close(q_);
    c.damage(*this);
    uint16_t rc = open(64, 'F', 4);
    if (c.at_open) {
      EXPECT_EQ(rc, CO_RC_SECQ_CORRUPT);
      continue;
    }
    ASSERT_EQ(rc, CO_OK);
    std::vector<uint8_t> buf(200);
    EXPECT_EQ(secq_get_head(q_, buf, id, len), CO_RC_SECQ_CORRUPT);
  }
}

}  // namespace
