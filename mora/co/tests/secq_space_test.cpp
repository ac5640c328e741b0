// Space in a direct queue as it grows: a put looks only where released
// space can be (the records before it are not read), finds space that any
// process released inside the queue, first fit, leftovers included, and
// space that a failed put reserved, and searches from the head again after
// the recovery scan.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "mora/co/secq.h"
#include "platform/fault.h"
#include "msg_testenv.h"
#include "secq_testenv.h"

using namespace msg_test;
using namespace secq_test;

namespace {

CO_QUEUE_REC* open_direct(CO_CTX ctx, const char* name) {
  CO_QUEUE_REC* h = nullptr;
  EXPECT_EQ(co_open_secq(ctx, name, &h, 20, 64, "DX"), CO_OK);
  return h;
}

uint16_t put_at(CO_CTX ctx, CO_QUEUE_REC* h, uint32_t len, uint32_t seed) {
  uint16_t id = 0xFFFF;
  EXPECT_EQ(put(ctx, h, pattern(len, seed), &id), CO_OK);
  return id;
}

}  // namespace

TEST(SecqSpace, SpaceReleasedInsideByAnyProcessIsFilledFirstFit) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* d = open_direct(ctx, "DIRECT");
  std::vector<uint16_t> ids;
  for (uint32_t i = 0; i < 40; ++i) ids.push_back(put_at(ctx, d, 60, i));  // 2 blocks each
  ASSERT_EQ(ids.back(), 78);
  // Another process releases two records inside the queue.
  ASSERT_EQ(in_child([&] {
              Task other("secqdel");
              CO_QUEUE_REC* h = nullptr;
              if (co_open_secq(other.ctx(), "DIRECT", &h, 20, 64, "DX") != CO_OK) return 1;
              if (co_delelt_secq(other.ctx(), h, ids[30]) != CO_OK) return 2;
              return co_delelt_secq(other.ctx(), h, ids[12]) == CO_OK ? 0 : 3;
            }),
            0);
  const struct {
    const char* what;
    uint32_t len;
    uint16_t at;
  } puts[] = {
      {"one block at the start of the first space", 10, ids[12]},
      {"two blocks: the rest of that space is too short", 60, ids[30]},
      {"no space of two blocks left inside: at the end", 60, 80},
      {"one block: the rest of the first space", 10, static_cast<uint16_t>(ids[12] + 1)},
      {"nothing left inside", 10, 82},
  };
  for (const auto& p : puts) EXPECT_EQ(put_at(ctx, d, p.len, 100 + p.at), p.at) << p.what;
  // Every record is whole where the puts put it.
  std::vector<uint8_t> buf(100);
  uint16_t len = static_cast<uint16_t>(buf.size());
  togen tg{};
  ASSERT_EQ(co_getelt_secq(ctx, d, buf.data(), &len, ids[13], &tg), CO_OK);
  buf.resize(len);
  EXPECT_EQ(buf, pattern(60, 13));
}

// A damaged header among the records is a probe: a search that reads it
// logs the damage and takes the block for released space.
TEST(SecqSpace, APutIntoADirectQueueWithoutGapsReadsNoneOfItsRecordsUntilTheRecoveryScan) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* d = open_direct(ctx, "DIRECT");
  for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(put_at(ctx, d, 10, i), i);  // one block each
  poke(queue_file(inst.dir(), "DIRECT"), 5, 64, {9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(put_at(ctx, d, 10, 30), 30);
  EXPECT_EQ(put_at(ctx, d, 10, 31), 31);
  EXPECT_EQ(inst.log().find("KVXCO410E"), std::string::npos);
  // Opened again, the queue is scanned whole (the damage is reported), and
  // the next search starts at the head once more.
  ASSERT_EQ(co_close_secq(ctx, d), CO_OK);
  d = open_direct(ctx, "DIRECT");
  EXPECT_NE(inst.log().find("KVXCO410E"), std::string::npos);
  EXPECT_EQ(put_at(ctx, d, 10, 32), 5);
  EXPECT_EQ(put_at(ctx, d, 10, 33), 32);
}

TEST(SecqSpace, SpaceThatAFailedPutReservedInsideTheQueueIsFoundAgain) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* d = open_direct(ctx, "DIRECT");
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(put_at(ctx, d, 10, i), i);
  ASSERT_EQ(co_delelt_secq(ctx, d, 4), CO_OK);
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultQueues,
                   .ops = plat::kFaultWrite, .err = ENOSPC});
  EXPECT_EQ(put(ctx, d, pattern(10, 50)), DBE_DISK_FULL);
  plat::fault_disarm();
  EXPECT_EQ(put_at(ctx, d, 10, 51), 4);
  EXPECT_EQ(put_at(ctx, d, 10, 52), 10);
}
