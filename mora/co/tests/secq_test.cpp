// Secure queues in one installation: open and its refusals, the block
// layout on disk, put/get/list/update/transfer/delete/purge and their
// refusals, the batch put and transfer (order, flushes, all or none),
// tokens and generations, the get-head wait (woken by a put in
// another process, ended by the stop), and the queue directory listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/secq.h"
#include "msg_testenv.h"
#include "platform/fault.h"
#include "secq_testenv.h"

using namespace msg_test;
using namespace secq_test;
using namespace std::chrono_literals;

namespace {

CO_QUEUE_REC* open_q(CO_CTX ctx, const char* name, const char* mode = "FX", uint16_t blksize = 64,
                     uint16_t initial = 20) {
  CO_QUEUE_REC* h = nullptr;
  EXPECT_EQ(co_open_secq(ctx, name, &h, initial, blksize, mode), CO_OK) << name;
  return h;
}

SECQ_ENTRY* entry(const char* name) {
  SECQ_ENTRY* t = reinterpret_cast<SECQ_ENTRY*>(reinterpret_cast<char*>(croca) + croca->secq_offset);
  for (uint32_t i = 0; i < croca->max_secqs; ++i)
    if (std::strcmp(t[i].name, name) == 0) return &t[i];
  return nullptr;
}

}  // namespace

TEST(SecqOpen, NewQueueIsFreeBlocksAndOpensAreCheckedAgainstTheTable) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* h = open_q(ctx, "Q1", "F", 64, 100);
  EXPECT_EQ(fs::file_size(queue_file(inst.dir(), "Q1")), 6400u);
  SECQ_ENTRY* e = entry("Q1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ptr.head, 0);
  EXPECT_EQ(e->ptr.free, 0);
  EXPECT_EQ(e->ptr.size, 100);
  EXPECT_EQ(e->open_count, 1);
  CO_QUEUE_REC* again = nullptr;
  EXPECT_EQ(co_open_secq(ctx, "Q1", &again, 100, 64, "F"), CO_RC_SECQ_OPEN_TWICE);
  EXPECT_EQ(in_child([] {
              Task other("secqother");
              CO_QUEUE_REC* x = nullptr;
              if (co_open_secq(other.ctx(), "Q1", &x, 10, 128, "F") != CO_RC_SECQ_BLKSIZE) return 1;
              if (co_open_secq(other.ctx(), "Q1", &x, 10, 64, "D") != CO_RC_SECQ_TYPE) return 2;
              if (co_open_secq(other.ctx(), "Q1", &x, 10, 64, "FX") != CO_OK) return 3;
              if (entry("Q1")->open_count != 2 || entry("Q1")->mode[1] != 'X') return 4;
              // A second transfer handle while the first is open is refused.
              CO_QUEUE_REC* y = nullptr;
              if (co_open_secq(other.ctx(), "Q2", &y, 10, 64, "FX") != CO_OK) return 5;
              return 0;
            }),
            0);
  EXPECT_EQ(e->open_count, 1);  // the child's task end closed its handles
  CO_QUEUE_REC* fx = open_q(ctx, "Q2", "FX");
  EXPECT_EQ(in_child([] {
              Task other("secqother");
              CO_QUEUE_REC* x = nullptr;
              return co_open_secq(other.ctx(), "Q2", &x, 10, 64, "FX") == CO_RC_SECQ_REFUSED ? 0 : 1;
            }),
            0);
  EXPECT_EQ(co_close_secq(ctx, fx), CO_OK);
  EXPECT_EQ(entry("Q2"), nullptr);  // the last close frees the entry
  EXPECT_EQ(co_close_secq(ctx, h), CO_OK);
}

TEST(SecqOpen, InvalidModeBlockSizeOrHandleEndsTheProcessWithItsMessage) {
  Install inst;
  struct Case {
    const char* what;
    int (*run)(CO_CTX);
    const char* msg;
  } cases[] = {
      {"block size 48", [](CO_CTX c) { CO_QUEUE_REC* h; return int(co_open_secq(c, "Q", &h, 1, 48, "F")); }, "KVXCO093E"},
      {"block size 1024", [](CO_CTX c) { CO_QUEUE_REC* h; return int(co_open_secq(c, "Q", &h, 1, 1024, "F")); }, "KVXCO093E"},
      {"mode FY", [](CO_CTX c) { CO_QUEUE_REC* h; return int(co_open_secq(c, "Q", &h, 1, 64, "FY")); }, "KVXCO092E"},
      {"foreign handle", [](CO_CTX c) { CO_QUEUE_REC fake{}; return int(co_close_secq(c, &fake)); }, "KVXCO091E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(inst.dir() / "kvxlog", "");
    int rc = in_child([&] {
      Task t("secqbad");
      c.run(t.ctx());
      return 99;  // not reached
    });
    EXPECT_EQ(rc, CO_EXIT_FATAL);
    EXPECT_NE(inst.log().find(c.msg), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(queue_file(inst.dir(), "Q")));
}

TEST(SecqOpen, NamesOutsideTheQueueDirectoryAreRefused) {
  Install inst;
  Task task;
  for (const char* name : {"../escape", "a/b", "..", ""}) {
    CO_QUEUE_REC* h = nullptr;
    EXPECT_EQ(co_open_secq(task.ctx(), name, &h, 4, 64, "F"), CO_RC_FILE_NOT_FOUND) << name;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_FALSE(fs::exists(inst.dir() / "escape"));
}

TEST(SecqRecords, BlocksPerRecordAndRecordLimit) {
  struct { uint16_t blksize; uint32_t len, blocks; } cases[] = {
      {512, 0, 1}, {512, 1, 1}, {512, 1000, 2}, {512, 1001, 3}, {32, 20, 1}, {32, 21, 2}};
  for (auto c : cases) EXPECT_EQ(secq_blocks_for(c.blksize, c.len), c.blocks) << c.len;
  struct { uint16_t blksize; uint32_t max; } limits[] = {{32, 5100}, {64, 13260}, {128, 29580}, {256, 62220}, {512, 63500}};
  for (auto l : limits) EXPECT_EQ(secq_max_record(l.blksize), l.max) << l.blksize;

  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* h = open_q(ctx, "LIM", "FX", 32);
  uint16_t id;
  EXPECT_EQ(put(ctx, h, pattern(5101, 1), &id), CO_RC_SECQ_FULL);
  EXPECT_TRUE(records(ctx, h).empty());
  ASSERT_EQ(put(ctx, h, pattern(5100, 1), &id), CO_OK);
  auto recs = records(ctx, h);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].data, pattern(5100, 1));
  // The refused put left its token free: the next token is still the second.
  togen tg{};
  ASSERT_EQ(put(ctx, h, pattern(3, 2), &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 2);
}

TEST(SecqRecords, FifoOperationsAndTheirRefusals) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = open_q(ctx, "FIFO", "FX", 64);
  uint16_t ids[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(put(ctx, q, pattern(100, i), &ids[i]), CO_OK);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 4);

  // A short buffer gets the first bytes, the full length, id and togen.
  uint8_t small[10];
  uint16_t len = sizeof small, id = 0;
  togen tg{};
  EXPECT_EQ(co_geth_secq(ctx, q, small, &len, &id, &tg, 0), CO_RC_SECQ_TRUNCATED);
  EXPECT_EQ(len, 100);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(tg.token, 1);
  EXPECT_EQ(0, std::memcmp(small, pattern(100, 0).data(), sizeof small));

  // By id: only the head of a FIFO queue.
  len = sizeof small;
  EXPECT_EQ(co_getelt_secq(ctx, q, small, &len, ids[1], &tg), CO_RC_SECQ_REFUSED);
  EXPECT_EQ(co_delelt_secq(ctx, q, ids[1]), CO_RC_SECQ_REFUSED);

  // Listing: file order, then 257; an id other than the last one given: 264.
  auto recs = records(ctx, q);
  ASSERT_EQ(recs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(recs[i].data, pattern(100, i));
  uint16_t start = SECQ_START;
  len = 0;
  co_getnxt_secq(ctx, q, nullptr, &len, &start, nullptr);
  uint16_t wrong = 4;
  EXPECT_EQ(co_getnxt_secq(ctx, q, nullptr, &len, &wrong, nullptr), CO_RC_SECQ_NO_RECORD);

  // Update in place: the first block's data part, then a later block.
  std::vector<uint8_t> fill(0xFFFC, 0xAB);
  ASSERT_EQ(co_update_secq(ctx, q, fill.data(), 0xFFFC, ids[0]), CO_OK);
  EXPECT_EQ(co_updblk_secq(ctx, q, fill.data(), 10, ids[0], 2), CO_RC_SECQ_NO_BLOCK);
  ASSERT_EQ(co_updblk_secq(ctx, q, fill.data(), 4, ids[0], 1), CO_OK);
  recs = records(ctx, q);
  std::vector<uint8_t> want = pattern(100, 0);
  std::fill(want.begin(), want.begin() + 52, 0xAB);
  std::fill(want.begin() + 52, want.begin() + 56, 0xAB);
  EXPECT_EQ(recs[0].data, want);

  // Delete the head: its blocks become free, the next record is the head.
  ASSERT_EQ(co_delelt_secq(ctx, q, ids[0]), CO_OK);
  len = 0;
  EXPECT_EQ(co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 0), CO_RC_SECQ_TRUNCATED);
  EXPECT_EQ(id, ids[1]);
  EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
  EXPECT_EQ(entry("FIFO")->ptr.head, 0);
  EXPECT_EQ(entry("FIFO")->ptr.free, 0);
  EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
  ASSERT_EQ(put(ctx, q, pattern(1, 9), &id), CO_OK);
  EXPECT_EQ(id, 0);  // an emptied queue fills again from block 0

  // Without the transfer right: no transfer, delete or purge.
  CO_QUEUE_REC* ro = open_q(ctx, "PLAIN", "F ");
  ASSERT_EQ(put(ctx, ro, pattern(5, 1), &id), CO_OK);
  uint16_t from = id;
  EXPECT_EQ(co_xfer_secq(ctx, ro, q, nullptr, 0, &from, nullptr), CO_RC_SECQ_REFUSED);
  EXPECT_EQ(co_delelt_secq(ctx, ro, id), CO_RC_SECQ_REFUSED);
  EXPECT_EQ(co_purge_secq(ctx, ro), CO_RC_SECQ_REFUSED);
  EXPECT_EQ(records(ctx, ro).size(), 1u);
}

// A 65,536-byte buffer (the request handler's entry buffers) offers the
// whole 16-bit length, never 0: the longest record a queue holds comes back
// whole by every read, and its length with it.
TEST(SecqRecords, TheLongestRecordIsReadWholeIntoA64KiBBuffer) {
  EXPECT_EQ(co_secq_room(65536), 0xFFFF);
  EXPECT_EQ(co_secq_room(100), 100);
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  for (const char* mode : {"FX", "DX"}) {
    SCOPED_TRACE(mode);
    CO_QUEUE_REC* q = open_q(ctx, mode[0] == 'F' ? "LONGF" : "LONGD", mode, 512);
    const uint32_t longest = secq_max_record(512);
    ASSERT_GT(longest, 60000u);
    const std::vector<uint8_t> data = pattern(longest, 5);
    uint16_t id = 0;
    ASSERT_EQ(put(ctx, q, data, &id), CO_OK);
    std::vector<uint8_t> buf(65536);
    auto read_back = [&](auto read) {
      std::fill(buf.begin(), buf.end(), 0);
      uint16_t len = co_secq_room(buf.size());
      EXPECT_EQ(read(&len), CO_OK);
      EXPECT_EQ(len, longest);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin())) << "the record is not whole";
    };
    uint16_t got = 0;
    if (mode[0] == 'F') read_back([&](uint16_t* len) { return co_geth_secq(ctx, q, buf.data(), len, &got, nullptr, 0); });
    read_back([&](uint16_t* len) { return co_getelt_secq(ctx, q, buf.data(), len, id, nullptr); });
    read_back([&](uint16_t* len) {
      uint16_t at = SECQ_START;
      return co_getnxt_secq(ctx, q, buf.data(), len, &at, nullptr);
    });
    EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
    co_close_secq(ctx, q);
  }
}

// A record comes with its header in one read when the blocks its reader's
// buffer can fill hold it, and from a second read for the rest: records of
// 1 to 12 blocks side by side, each read with a buffer one byte short, of
// its size and of 64 KiB, give their own bytes; a foreign block beyond the
// first read still makes its record damage.
TEST(SecqRecords, RecordsOfEveryBlockCountAreReadWholeWhateverTheBuffer) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = open_q(ctx, "AHEAD", "DX", 64, 200);
  constexpr uint32_t kPart = 64 - SECQ_HDR_LEN;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> recs;
  for (uint32_t blocks = 1; blocks <= 12; ++blocks)
    for (uint32_t len : {kPart * blocks, kPart * (blocks - 1) + 1}) {
      recs.push_back({0, pattern(len, blocks + len)});
      ASSERT_EQ(put(ctx, q, recs.back().second, &recs.back().first), CO_OK);
    }
  for (const auto& [id, data] : recs) {
    const uint16_t size = static_cast<uint16_t>(data.size());
    for (const uint16_t room : {static_cast<uint16_t>(size - 1), size, uint16_t{0xFFFF}}) {
      SCOPED_TRACE("record " + std::to_string(size) + " bytes, buffer " + std::to_string(room));
      std::vector<uint8_t> buf(0xFFFF, 0);
      uint16_t len = room;
      EXPECT_EQ(co_getelt_secq(ctx, q, buf.data(), &len, id, nullptr),
                room < size ? CO_RC_SECQ_TRUNCATED : CO_OK);
      EXPECT_EQ(len, size);
      const size_t taken = std::min<size_t>(room, size);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + taken, buf.begin())) << "not the record's bytes";
      EXPECT_EQ(buf[taken], 0) << "bytes past the buffer's room";
    }
  }
  const auto& [last, data] = recs.back();  // 12 blocks: its 11th lies beyond the first read
  poke(queue_file(inst.dir(), "AHEAD"), last + 10, 64, {SECQ_CONT, 1, 0x55, 0});
  std::vector<uint8_t> buf(0xFFFF);
  uint16_t len = 0xFFFF;
  EXPECT_EQ(co_getelt_secq(ctx, q, buf.data(), &len, last, nullptr), CO_RC_SECQ_NO_RECORD);
  EXPECT_NE(inst.log().find("KVXCO410E"), std::string::npos);
  EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
  co_close_secq(ctx, q);
}

TEST(SecqRecords, DirectQueuePlacesRecordsBeforeTheHeadAndInReleasedSpace) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* d = open_q(ctx, "DIRECT", "DX", 64);
  uint16_t id[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(put(ctx, d, pattern(60, i), &id[i]), CO_OK);  // 2 blocks each
  EXPECT_EQ(id[3], 6);
  // Released inside the queue: the next record of that size goes there.
  ASSERT_EQ(co_delelt_secq(ctx, d, id[1]), CO_OK);
  uint16_t again;
  ASSERT_EQ(put(ctx, d, pattern(60, 7), &again), CO_OK);
  EXPECT_EQ(again, id[1]);
  // Released at the head: the head moves on, and space before it is used.
  ASSERT_EQ(co_delelt_secq(ctx, d, id[0]), CO_OK);
  EXPECT_EQ(entry("DIRECT")->ptr.head, 2);
  ASSERT_EQ(put(ctx, d, pattern(10, 8), &again), CO_OK);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(entry("DIRECT")->ptr.head, 1);
  // By id in a direct queue; a continuation block or a gap is no record.
  std::vector<uint8_t> buf(100);
  uint16_t len = static_cast<uint16_t>(buf.size());
  togen tg{};
  ASSERT_EQ(co_getelt_secq(ctx, d, buf.data(), &len, id[3], &tg), CO_OK);
  buf.resize(len);
  EXPECT_EQ(buf, pattern(60, 3));
  len = 0;
  EXPECT_EQ(co_getelt_secq(ctx, d, nullptr, &len, id[3] + 1, &tg), CO_RC_SECQ_NO_RECORD);
  EXPECT_EQ(co_getelt_secq(ctx, d, nullptr, &len, 60000, &tg), CO_RC_SECQ_EMPTY);
}

// A header that a handle read before stands for its record only while the
// token table keeps the record's generation: once another process deleted
// the record, or put a shorter one in its place, an operation that reads
// no more than the header acts on what the file holds now.
TEST(SecqRecords, AHeaderReadBeforeGivesWayToWhatAnotherProcessWrote) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  const struct {
    const char* queue;
    bool put_shorter;  // the other process puts a one-block record in its place
    uint16_t rc;       // an update of the old record's second block
  } cases[] = {{"KNOWN1", false, CO_RC_SECQ_NO_RECORD}, {"KNOWN2", true, CO_RC_SECQ_NO_BLOCK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    CO_QUEUE_REC* d = open_q(ctx, c.queue, "DX", 64);
    uint16_t first = 0, middle = 0, last = 0;
    ASSERT_EQ(put(ctx, d, pattern(40, 1), &first), CO_OK);
    ASSERT_EQ(put(ctx, d, pattern(60, 2), &middle), CO_OK);  // 2 blocks
    ASSERT_EQ(put(ctx, d, pattern(40, 3), &last), CO_OK);
    uint16_t len = 0;
    togen tg{};
    ASSERT_EQ(co_getelt_secq(ctx, d, nullptr, &len, middle, &tg), CO_RC_SECQ_TRUNCATED);  // the header alone
    ASSERT_EQ(co_updblk_secq(ctx, d, "x", 1, middle, 1), CO_OK);
    ASSERT_EQ(in_child([&] {
                Task other("secqother");
                CO_QUEUE_REC* h = nullptr;
                if (co_open_secq(other.ctx(), c.queue, &h, 20, 64, "DX") != CO_OK) return 1;
                if (co_delelt_secq(other.ctx(), h, middle) != CO_OK) return 2;
                uint16_t at = 0;
                if (c.put_shorter && (put(other.ctx(), h, pattern(40, 4), &at) != CO_OK || at != middle)) return 3;
                return 0;
              }),
              0);
    EXPECT_EQ(co_updblk_secq(ctx, d, "y", 1, middle, 1), c.rc);
    std::vector<std::vector<uint8_t>> left;
    for (const Rec& r : records(ctx, d)) left.push_back(r.data);
    std::vector<std::vector<uint8_t>> want{pattern(40, 1), pattern(40, 3)};
    if (c.put_shorter) want.insert(want.begin() + 1, pattern(40, 4));
    EXPECT_EQ(left, want);
  }
}

TEST(SecqRecords, FullQueueRefusesAndKeepsItsToken) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = open_q(ctx, "FULL", "FX", 32);
  SECQ_ENTRY* e = entry("FULL");
  uint16_t id;
  e->ptr.free = 65534;  // as after 65534 blocks of records
  e->ptr.head = 65000;
  const uint32_t gen_before = co_tcb(ctx)->toklst[1];
  EXPECT_EQ(put(ctx, q, pattern(1, 0), &id), CO_RC_SECQ_FULL);
  EXPECT_EQ(e->ptr.free, 65534);
  EXPECT_EQ(co_tcb(ctx)->toklst[1], gen_before);
  e->ptr.free = e->ptr.head = 0;
  togen tg{};
  ASSERT_EQ(put(ctx, q, pattern(1, 0), &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 1);  // the refused put took no token
}

// Flushes of the queue files (and the transfer journal) that `op` makes.
template <class Op>
long flushes_of(Op op) {
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultQueues,
                   .ops = plat::kFaultFlush});
  op();
  const long n = plat::fault_points();
  plat::fault_disarm();
  return n;
}

TEST(SecqBatch, ABatchKeepsItsOrderAndTokensWithTheFlushesOfOneOperation) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* a = open_q(ctx, "A", "FX");
  CO_QUEUE_REC* b = open_q(ctx, "B", "FX");
  constexpr uint16_t kN = 40;
  std::vector<std::vector<uint8_t>> data;
  std::vector<SECQ_BATCH_REC> recs(kN);
  for (uint16_t i = 0; i < kN; ++i) data.push_back(pattern(100 + i, i));  // two or three blocks each
  for (uint16_t i = 0; i < kN; ++i) recs[i] = {data[i].data(), uint16_t(data[i].size()), 0, {}};
  // A put of several blocks takes two flushes, and so does the batch.
  EXPECT_EQ(flushes_of([&] { ASSERT_EQ(co_put_secq_batch(ctx, a, recs.data(), kN), CO_OK); }), 2);
  std::set<uint16_t> tokens;
  for (const SECQ_BATCH_REC& r : recs) tokens.insert(r.tg.token);
  EXPECT_EQ(tokens.size(), size_t{kN});
  auto in_a = records(ctx, a);
  ASSERT_EQ(in_a.size(), size_t{kN});
  for (uint16_t i = 0; i < kN; ++i) {
    EXPECT_EQ(in_a[i].data, data[i]) << i;
    EXPECT_EQ(in_a[i].id, recs[i].recid) << i;
    EXPECT_EQ(in_a[i].tg.token, recs[i].tg.token) << i;
  }
  // A transfer: the journal, the new copies (of one block each here), the
  // releases: three flushes, whatever the batch's size. The data may change
  // on the way; the tokens stay, one generation up.
  std::vector<uint8_t> changed = pattern(30, 9);
  std::vector<SECQ_BATCH_REC> moved = recs;
  for (SECQ_BATCH_REC& r : moved) r.data = changed.data(), r.length = uint16_t(changed.size());
  moved[0].data = nullptr;  // no data: a record of zeros
  EXPECT_EQ(flushes_of([&] { ASSERT_EQ(co_xfer_secq_batch(ctx, a, b, moved.data(), kN), CO_OK); }), 3);
  EXPECT_TRUE(records(ctx, a).empty());
  auto in_b = records(ctx, b);
  ASSERT_EQ(in_b.size(), size_t{kN});
  for (uint16_t i = 0; i < kN; ++i) {
    EXPECT_EQ(in_b[i].tg.token, recs[i].tg.token) << i;
    EXPECT_EQ(in_b[i].tg.gen, recs[i].tg.gen + 1) << i;
    EXPECT_EQ(moved[i].tg.gen, recs[i].tg.gen + 1) << i;
    EXPECT_EQ(in_b[i].id, moved[i].recid) << i;
  }
  EXPECT_EQ(in_b[0].data, std::vector<uint8_t>(changed.size(), 0));
  EXPECT_EQ(in_b[1].data, changed);
}

TEST(SecqBatch, ABatchThatCannotBeWholeMovesNothing) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* a = open_q(ctx, "A", "FX");
  CO_QUEUE_REC* b = open_q(ctx, "B", "FX");
  CO_QUEUE_REC* d = open_q(ctx, "D", "DX");
  std::vector<uint8_t> data = pattern(40, 1);
  SECQ_BATCH_REC recs[3] = {};
  for (SECQ_BATCH_REC& r : recs) r = {data.data(), uint16_t(data.size()), 0, {}};
  ASSERT_EQ(co_put_secq_batch(ctx, a, recs, 3), CO_OK);
  auto unchanged = [&] { return records(ctx, a).size() == 3 && records(ctx, b).empty(); };
  // A FIFO queue gives its records from the head, in their order.
  SECQ_BATCH_REC swapped[2] = {recs[1], recs[0]};
  EXPECT_EQ(co_xfer_secq_batch(ctx, a, b, swapped, 2), CO_RC_SECQ_REFUSED);
  SECQ_BATCH_REC second[1] = {recs[1]};
  EXPECT_EQ(co_xfer_secq_batch(ctx, a, b, second, 1), CO_RC_SECQ_REFUSED);
  EXPECT_TRUE(unchanged());
  // No batch into the free token queue (a delete).
  EXPECT_EQ(co_xfer_secq_batch(ctx, a, static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->systokq), recs, 3),
            CO_RC_SECQ_REFUSED);
  EXPECT_TRUE(unchanged());
  // A destination without room for all of them takes none, and the
  // pointers are as they were.
  SECQ_ENTRY* e = entry("B");
  e->ptr.free = e->ptr.head = 65532;  // room for two records of one block
  std::vector<uint8_t> small = pattern(10, 2);
  for (SECQ_BATCH_REC& r : recs) r.data = small.data(), r.length = uint16_t(small.size());
  EXPECT_EQ(co_xfer_secq_batch(ctx, a, b, recs, 3), CO_RC_SECQ_FULL);
  EXPECT_EQ(e->ptr.free, 65532);
  EXPECT_EQ(records(ctx, a).size(), 3u);
  const uint32_t next_token_gen = co_tcb(ctx)->toklst[4];
  SECQ_BATCH_REC more[3] = {};
  for (SECQ_BATCH_REC& r : more) r = {small.data(), uint16_t(small.size()), 0, {}};
  EXPECT_EQ(co_put_secq_batch(ctx, b, more, 3), CO_RC_SECQ_FULL);
  EXPECT_EQ(e->ptr.free, 65532);
  EXPECT_EQ(co_tcb(ctx)->toklst[4], next_token_gen);  // the tokens stay free
  e->ptr.free = e->ptr.head = 0;
  // A direct queue gives any of its records, in any order.
  ASSERT_EQ(co_put_secq_batch(ctx, d, more, 3), CO_OK);
  SECQ_BATCH_REC back[2] = {more[2], more[0]};
  ASSERT_EQ(co_xfer_secq_batch(ctx, d, b, back, 2), CO_OK);
  auto left = records(ctx, d);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].tg.token, more[1].tg.token);
  auto in_b = records(ctx, b);
  ASSERT_EQ(in_b.size(), 2u);
  EXPECT_EQ(in_b[0].tg.token, more[2].tg.token);
  EXPECT_EQ(in_b[1].tg.token, more[0].tg.token);
}

TEST(SecqTokens, TokensMoveWithTheirRecordsAndGenerationsRise) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* a = open_q(ctx, "A", "FX");
  CO_QUEUE_REC* b = open_q(ctx, "B", "FX");
  // The first record of a new system: token 1, generation 1.
  uint16_t id;
  togen tg{};
  ASSERT_EQ(put(ctx, a, pattern(10, 1), &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 1);
  EXPECT_EQ(tg.gen, 1u);
  // A transfer keeps the token, carries the next generation and the
  // caller's data, and the source head moves on.
  std::vector<uint8_t> changed = pattern(20, 5);
  togen moved{};
  ASSERT_EQ(co_xfer_secq(ctx, a, b, changed.data(), 20, &id, &moved), CO_OK);
  EXPECT_EQ(moved.token, 1);
  EXPECT_EQ(moved.gen, 2u);
  EXPECT_TRUE(records(ctx, a).empty());
  auto recs = records(ctx, b);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].data, changed);
  // Delete: token 1 back to the free token queue with generation 3; the
  // next put takes it again with generation 4.
  ASSERT_EQ(co_delelt_secq(ctx, b, recs[0].id), CO_OK);
  ASSERT_EQ(put(ctx, a, pattern(1, 1), &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 1);
  EXPECT_EQ(tg.gen, 4u);
  EXPECT_EQ(co_tcb(ctx)->toklst[1], 4u);
}

TEST(SecqTokens, FreeTokenQueueGrowsBy256AndStopsAt65280) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  const fs::path sys = queue_file(inst.dir(), "systokq");
  EXPECT_EQ(fs::file_size(sys), 512u * 32);
  EXPECT_EQ(co_tcb(ctx)->toklst[0], 512u);
  CO_QUEUE_REC* q = open_q(ctx, "MANY", "FX", 32, 600);
  togen tg{};
  for (int i = 0; i < 513; ++i) ASSERT_EQ(put(ctx, q, {}, nullptr, &tg), CO_OK) << i;
  EXPECT_EQ(tg.token, 513);
  EXPECT_EQ(fs::file_size(sys), 768u * 32);
  EXPECT_EQ(co_tcb(ctx)->toklst[0], 768u);

  // At 65280 tokens with none free: KVXCO351E and 277.
  ASSERT_EQ(co_purge_secq(ctx, q), CO_OK);
  fs::resize_file(sys, 65280ull * 32);
  SECQ_ENTRY* e = entry("systokq");
  e->ptr.head = e->ptr.free = 0;  // none free
  EXPECT_EQ(put(ctx, q, {}, nullptr, &tg), CO_RC_SECQ_FULL);
  EXPECT_NE(inst.log().find("KVXCO351E"), std::string::npos);
}

TEST(SecqTokens, TogenTestsAndTheTaskTokenQueue) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  togen a{7, {0, 0}, 3}, ref{7, {0, 0}, 4}, other{8, {0, 0}, 1};
  EXPECT_EQ(co_chk_togen(ctx, a, ref), CO_RC_SECQ_OBSOLETE);
  EXPECT_EQ(co_chk_togen(ctx, a, other), CO_RC_SECQ_OTHER_TOKEN);
  EXPECT_EQ(co_chk_togen(ctx, a, a), CO_OK);
  togen b = a;
  b.reserved[1] = 1;
  EXPECT_EQ(co_match_togen(ctx, &a, &a), 1);
  EXPECT_EQ(co_match_togen(ctx, &a, &b), 0);

  CO_QUEUE_REC* q = open_q(ctx, "OUT", "FX");
  uint16_t id;
  togen tg{};
  EXPECT_EQ(co_add_secq(ctx, q, "x", 1, &id, &tg), CO_RC_SECQ_NO_TOKENQ);
  ASSERT_EQ(co_open_token_q(ctx, "KVXTSTTQ"), CO_OK);
  EXPECT_EQ(co_open_token_q(ctx, "KVXTSTTQ"), CO_RC_SECQ_IN_USE);
  // With the task's token queue empty an add takes its token straight from
  // the free token queue, as a put does: one flush for a record of one
  // block, the token one generation up.
  EXPECT_EQ(flushes_of([&] { ASSERT_EQ(co_add_secq(ctx, q, "abc", 3, &id, &tg), CO_OK); }), 1);
  EXPECT_EQ(tg.token, 1);
  EXPECT_EQ(tg.gen, 1u);
  ASSERT_EQ(co_add_secq(ctx, q, "de", 2, &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 2);
  auto recs = records(ctx, q);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(std::string(recs[1].data.begin(), recs[1].data.end()), "de");
  EXPECT_EQ(recs[1].id, id);
  EXPECT_EQ(recs[1].tg.gen, tg.gen);
  // A refused add takes no token and leaves none on the task's queue.
  auto* tq = static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->tokenq);
  const std::vector<uint8_t> too_long = pattern(secq_max_record(64) + 1, 5);
  EXPECT_EQ(co_add_secq(ctx, q, too_long.data(), uint16_t(too_long.size()), &id, &tg), CO_RC_SECQ_FULL);
  EXPECT_TRUE(records(ctx, tq).empty());
  // A token that waits on the task's token queue (co_get_token's, or one
  // an earlier add left there) goes with the next add, so none stays
  // behind unused.
  auto* sys = static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->systokq);
  uint16_t tid = 0, len = 0;
  togen left{};
  ASSERT_EQ(co_geth_secq(ctx, sys, nullptr, &len, &tid, nullptr, 0), CO_OK);
  ASSERT_EQ(co_xfer_secq(ctx, sys, tq, nullptr, 0, &tid, &left), CO_OK);
  EXPECT_EQ(left.token, 3) << "the refused add took no token";
  ASSERT_EQ(co_add_secq(ctx, q, "f", 1, &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, left.token);
  EXPECT_EQ(tg.gen, left.gen + 1);
  EXPECT_TRUE(records(ctx, tq).empty());
  ASSERT_EQ(co_add_secq(ctx, q, "g", 1, &id, &tg), CO_OK);
  EXPECT_EQ(tg.token, 4);
  EXPECT_EQ(records(ctx, q).size(), 4u);
  // A task without a slot of its own (co_init_task2) has the free token
  // queue too: its puts take their tokens from it, as every task's do.
  CO_CTX slotless = co_init_task2("secqbare", 0, 0);
  CO_QUEUE_REC* bq = nullptr;
  ASSERT_EQ(co_open_secq(slotless, "BARE", &bq, 4, 64, "FX"), CO_OK);
  togen put_tg{};
  EXPECT_EQ(put(slotless, bq, pattern(3, 1), nullptr, &put_tg), CO_OK);
  EXPECT_NE(put_tg.token, 0) << "a token of the free token queue";
  EXPECT_EQ(records(slotless, bq).size(), 1u);
  EXPECT_EQ(co_close_secq(slotless, bq), CO_OK);
  coi_term_task(slotless, kTermNormal);
  // The token mutex is free again after each add.
  EXPECT_EQ(in_child([] {
              Task other("secqtok");
              CO_QUEUE_REC* h = nullptr;
              if (co_open_secq(other.ctx(), "OUT2", &h, 4, 64, "FX") != CO_OK) return 1;
              if (co_open_token_q(other.ctx(), "KVXTSTT2") != CO_OK) return 2;
              return co_add_secq(other.ctx(), h, "z", 1, nullptr, nullptr) == CO_OK ? 0 : 3;
            }),
            0);
}

TEST(SecqWait, ReaderWakesOnAPutInAnotherProcessAndOnTheStop) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = open_q(ctx, "WAITQ", "FX");
  uint16_t len = 0, id = 0;
  // No wait, a short wait, and a direct queue that never waits.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 0), CO_RC_SECQ_EMPTY);
  EXPECT_EQ(co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 300), CO_RC_SECQ_EMPTY);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  CO_QUEUE_REC* d = open_q(ctx, "WAITD", "DX");
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(co_geth_secq(ctx, d, nullptr, &len, &id, nullptr, 5000), CO_RC_SECQ_EMPTY);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  // A put in another process wakes the waiting reader at once.
  std::thread producer([] {
    std::this_thread::sleep_for(200ms);
    in_child([] {
      Task other("secqput");
      CO_QUEUE_REC* h = nullptr;
      co_open_secq(other.ctx(), "WAITQ", &h, 20, 64, "F");
      uint16_t rid;
      togen tg;
      return static_cast<int>(co_put_secq(other.ctx(), h, "hello", 5, &rid, &tg));
    });
  });
  char buf[16] = {};
  len = sizeof buf;
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(co_geth_secq(ctx, q, buf, &len, &id, nullptr, 30000), CO_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  producer.join();
  EXPECT_EQ(std::string(buf, len), "hello");
  ASSERT_EQ(co_delelt_secq(ctx, q, id), CO_OK);

  // The stop posted by another process ends a long wait with 257.
  std::thread stopper([] {
    std::this_thread::sleep_for(200ms);
    in_child([] {
      Task other("secqstop");
      co_set_signal(other.ctx(), EV_SHUT, 4);
      return 0;
    });
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 60000), CO_RC_SECQ_EMPTY);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  stopper.join();
  // While the stop is pending a wait ends at once.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 60000), CO_RC_SECQ_EMPTY);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(SecqDir, ListingGivesEveryQueueThenAnEmptyName) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  open_q(ctx, "KVXRHIPT", "F");
  CO_DIR* dir = nullptr;
  ASSERT_EQ(co_open_qdir(ctx, &dir), CO_OK);
  std::set<std::string> names;
  char name[70];
  while (co_read_qdir(ctx, &dir, name) == CO_OK) names.insert(name);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(co_read_qdir(ctx, &dir, name), CO_RC_SECQ_EMPTY);
  EXPECT_EQ(co_close_qdir(ctx, &dir), CO_OK);
  EXPECT_EQ(names, (std::set<std::string>{"KVXRHIPT", "systokq"}));
}

TEST(SecqDelete, RemovesOnlyAnEmptyQueueThatNoTaskHasOpen) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = open_q(ctx, "DELQ", "FX", 512);
  EXPECT_EQ(co_delete_secq(ctx, "DELQ"), CO_RC_SECQ_IN_USE);
  uint16_t id;
  ASSERT_EQ(put(ctx, q, pattern(10, 1), &id), CO_OK);
  co_close_secq(ctx, q);
  EXPECT_EQ(co_delete_secq(ctx, "DELQ"), CO_RC_SECQ_NOT_EMPTY);
  q = open_q(ctx, "DELQ", "FX", 512);
  ASSERT_EQ(co_purge_secq(ctx, q), CO_OK);
  co_close_secq(ctx, q);
  EXPECT_EQ(co_delete_secq(ctx, "DELQ"), CO_OK);
  EXPECT_FALSE(fs::exists(queue_file(inst.dir(), "DELQ")));
  // A queue of small blocks with a record away from any 512-byte boundary
  // is not taken for empty.
  CO_QUEUE_REC* s = open_q(ctx, "SMALLQ", "DX", 32);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(put(ctx, s, pattern(5, i), &id), CO_OK);
  ASSERT_EQ(co_delelt_secq(ctx, s, 0), CO_OK);
  ASSERT_EQ(co_delelt_secq(ctx, s, 1), CO_OK);
  co_close_secq(ctx, s);
  EXPECT_EQ(co_delete_secq(ctx, "SMALLQ"), CO_RC_SECQ_NOT_EMPTY);
}
