// The block cache and block writes: least recently used out, what each
// integrity level writes at once, and the change counter's wrap.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

const KEYDESC kKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};

// A file with at least 12 blocks present (2 * keys, growing as for a
// record of that many keys).
std::string make_file(const rftest::TempDir& dir, int keys = 6) {
  std::string path = dir.file("f");
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), 0);
  EXPECT_EQ(updbeg(&c), 0);
  EXPECT_EQ(bextendrec(&c, keys), 0);
  EXPECT_EQ(updend(&c), 0);
  EXPECT_GE(c.nblocks, 2 * keys);
  EXPECT_EQ(cclose(&c), 0);
  return path;
}

// Changes a block's byte behind the engine's back.
void poke(const std::string& path, int32_t blk, uint8_t v) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &v, 1, block_offset(blk) + 500), 1);
  ::close(fd);
}

int peek(CFILE_PSP* c, int32_t blk) {
  bbufuntag(nb_work);
  return bgetblk(c, &nb_work, blk) == 0 ? nb_work.img[500] : -1;
}

TEST(Cache, TheEleventhBlockEvictsTheLeastRecentlyUsed) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
  for (int32_t blk = 1; blk <= 11; ++blk) ASSERT_EQ(peek(&c, blk), 0);
  poke(path, 1, 0x11);
  poke(path, 11, 0x22);
  EXPECT_EQ(peek(&c, 11), 0);     // still cached: the file is not read
  EXPECT_EQ(peek(&c, 1), 0x11);   // evicted by the eleventh: read again
  EXPECT_EQ(cclose(&c), 0);
}

// A hit moves the block to the front of the order of use: a block fetched
// again within every half cache's worth of other fetches is never pushed
// out, however many blocks pass through.
TEST(Cache, ABlockInUseStaysWhileManyOthersPassThrough) {
  rftest::TempDir dir;
  std::string path = make_file(dir, 40);
  ASSERT_EQ(bsetcache(20), 0);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
  ASSERT_EQ(peek(&c, 1), 0);
  poke(path, 1, 0x44);
  for (int32_t blk = 2; blk < 80; ++blk) {
    ASSERT_EQ(peek(&c, blk), 0);
    if (blk % 9 == 0) {
      ASSERT_EQ(peek(&c, 1), 0) << "pushed out before block " << blk;
    }
  }
  EXPECT_EQ(cclose(&c), 0);
  EXPECT_EQ(bsetcache(10), 0);
}

// The file at `path` opened on a cache of 40 blocks, with block 5 changed
// in the cache and not yet written.
void open_with_a_waiting_change(const std::string& path, CFILE_PSP& c) {
  ASSERT_EQ(bsetcache(40), 0);
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
  ASSERT_EQ(csetfile(&c, 1), 0);
  bbufuntag(nb_work);
  ASSERT_EQ(bgetblk(&c, &nb_work, 5), 0);
  nb_work.img[500] = 0x55;
  ASSERT_EQ(bputblk(&c, &nb_work, 5), 0);
}

// A prefetch brings the blocks that follow into the cache with one read, up
// to the first block the cache holds: a block changed in the cache and not
// yet written is never replaced by its older image on disk.
TEST(Cache, APrefetchStopsAtTheFirstCachedBlockAndKeepsItsChange) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_NO_FATAL_FAILURE(open_with_a_waiting_change(path, c));
  ASSERT_EQ(bprefetch(&c, 1, kPrefetchMax), 4);
  for (int32_t blk = 1; blk <= 6; ++blk) poke(path, blk, 0x33);
  for (int32_t blk = 1; blk <= 4; ++blk) EXPECT_EQ(peek(&c, blk), 0) << "block " << blk << " was read ahead";
  EXPECT_EQ(peek(&c, 5), 0x55) << "the cached change stays";
  EXPECT_EQ(peek(&c, 6), 0x33) << "nothing is read ahead past a cached block";
  EXPECT_EQ(cclose(&c), 0);
  EXPECT_EQ(bsetcache(10), 0);
}

// Blocks read past the cache serve fetches while nothing could have
// changed them; the run ends before a block the cache holds (a change
// waiting there). A write to the file, a store of one of its blocks
// through the cache, or a drop of cached blocks (what another opener's
// change, a failed bracket or a close does) ends the run, and the blocks
// are read from the file again.
TEST(Cache, ASideRunServesFetchesUntilAWriteAStoreOrADrop) {
  struct Case {
    const char* what;
    void (*then)(CFILE_PSP*);
    int seen[4];  // in blocks 1..4 after the file changed behind the run
  } cases[] = {
      {"nothing since", [](CFILE_PSP*) {}, {0, 0, 0, 0}},
      {"a write to the file", [](CFILE_PSP* c) { ASSERT_EQ(bcacheflush(c), 0); }, {0x33, 0x33, 0x33, 0x33}},
      {"a store of one of its blocks",
       [](CFILE_PSP* c) {
         bbufuntag(nb_work);
         ASSERT_EQ(bgetblk(c, &nb_work, 2), 0);
         nb_work.img[500] = 0x66;
         ASSERT_EQ(bputblk(c, &nb_work, 2), 0);
       },
       {0x33, 0x66, 0x33, 0x33}},
      {"a drop of cached blocks", [](CFILE_PSP* c) { bdropcache(c); }, {0x33, 0x33, 0x33, 0x33}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rftest::TempDir dir;
    std::string path = make_file(dir);
    CFILE_PSP c{};
    ASSERT_NO_FATAL_FAILURE(open_with_a_waiting_change(path, c));
    ASSERT_EQ(bsideread(&c, 1, kPrefetchMax), 4) << "the run ends before the cached block";
    for (int32_t blk = 1; blk <= 6; ++blk) poke(path, blk, 0x33);
    k.then(&c);
    for (int32_t blk = 1; blk <= 4; ++blk) EXPECT_EQ(peek(&c, blk), k.seen[blk - 1]) << "block " << blk;
    if (k.seen[0] == 0) {
      EXPECT_EQ(peek(&c, 5), 0x55) << "the cached change stays";
      EXPECT_EQ(peek(&c, 6), 0x33) << "nothing is read past a cached block";
    }
    EXPECT_EQ(cclose(&c), 0);
    EXPECT_EQ(bsetcache(10), 0);
  }
}

TEST(Cache, ABufferThatHoldsTheBlockIsNotRefetched) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
  ASSERT_EQ(bgetblk(&c, &nb_work, 3), 0);
  nb_work.img[500] = 0x33;  // a change not yet stored
  ASSERT_EQ(bgetblk(&c, &nb_work, 3), 0);
  EXPECT_EQ(nb_work.img[500], 0x33);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(Cache, SizeChangesOnlyWhileNoFileUsesIt) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
  ASSERT_EQ(peek(&c, 2), 0);
  EXPECT_EQ(bsetcache(20), -1);
  EXPECT_EQ(bfreecache(), -1);
  EXPECT_EQ(cclose(&c), 0);
  EXPECT_EQ(bsetcache(10), 0);
}

// Write points passed while storing one node at a level.
long writes_of_store(CFILE_PSP* c, int16_t node_level) {
  rf_fault_arm(FaultMode::kill, 1L << 40);
  EXPECT_EQ(bgetblk(c, &nb_work, 4), 0);
  NODEHDR h = nodehdr(nb_work);
  h.level = node_level;
  h.free = kEntryArea;
  setnodehdr(nb_work, h);
  EXPECT_EQ(bputblk(c, &nb_work, 4), 0);
  long n = rf_fault_points();
  rf_fault_disarm();
  return n;
}

TEST(Levels, WhatAStoreWritesAtOnce) {
  struct Case {
    int level;
    int16_t node;
    long writes;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {3, 1, 1}};
  for (const Case& k : cases) {
    rftest::TempDir dir;
    std::string path = make_file(dir);
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);
    ASSERT_EQ(csetfile(&c, k.level), 0);
    EXPECT_EQ(writes_of_store(&c, k.node), k.writes) << "level " << k.level << " node level " << k.node;
    EXPECT_EQ(cclose(&c), 0);
  }
}

TEST(Header, AChangeCounterThatWrapsIsWrittenAsOne) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  auto img = rftest::slurp(path);
  st32(img.data() + kHdrChgCount, 0xFFFFFFFF);
  rftest::spit(path, img);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kKeys), 0);  // exclusive: the open changes nothing
  ASSERT_EQ(csetfile(&c, 4), 0);
  ASSERT_EQ(updbeg(&c), 0);
  ASSERT_EQ(updend(&c), 0);
  EXPECT_EQ(ldu32(rftest::slurp(path).data() + kHdrChgCount), 1u);
  EXPECT_EQ(cclose(&c), 0);
}

}  // namespace
