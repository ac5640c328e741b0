// 'LQ' through real sessions, over kvxtcl on the running router and the
// running scheduler: a connection pattern over an SNA/DS and an STS connection
// paged one queue at a time, the status word alone, the refusals and
// their message, local queues of a target pattern, a block that holds
// fewer entries than it asks for, and a list cut at its capacity.
#include "mora/co/msg/rb.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/rh/tests/rh_tcq_env.h"

namespace {

using namespace tcq_env;

class TcqList : public TcqTest {};

TEST_F(TcqList, APatternOverBothConnectionsPagesEachQueueOnceSortedByName) {
  snads_dists(2);
  start_sched();
  Bytes b = lq("*", 1, 7, 0, 1);
  std::vector<std::string> seen;
  uint16_t rc = call(b);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COMM_STATUS), 0x111);
  for (int i = 0; i < 5 && rc == 0; ++i) {
    EXPECT_EQ(rb_blocks::u16(b, RB_LQ_QUEUES), 3);
    for (auto& q : queues_of(b)) seen.push_back(q);
    rc = next(b);
  }
  for (auto& q : queues_of(b)) seen.push_back(q);
  EXPECT_EQ(rc, RB_NO_MORE);
  EXPECT_EQ(seen, (std::vector<std::string>{"SRVA/STS1/2", "SRVA/STS1/4", "SRVB/SNA1/1"}));
  EXPECT_EQ(rb_blocks::u32(b, RB_OFF_ANCHOR), 0u) << "the list is released";
  // The SNA/DS queue's distributions come from kvxtcl.
  Bytes all = lq("SNA1", 1, 1, 0, 10);
  EXPECT_EQ(call(all), RB_NO_MORE);
  ASSERT_EQ(rb_blocks::u16(all, RB_LQ_COUNT), 1);
  EXPECT_EQ(rb_blocks::u32(all, RB_LQ_ENTRIES + TCQ_DISTS), 2u);
  EXPECT_EQ(rb_blocks::u16(all, RB_OFF_SEND_LENGTH), RB_LQ_ENTRIES + 2 * TCQ_ENTRY_SIZE);
  // A continuation after the end names no list.
  EXPECT_EQ(next(b), RB_RC_BAD_ANCHOR);
}

TEST_F(TcqList, RefusalsAndTheStatusWordAlone) {
  start_sched();
  struct Case {
    const char* what;
    std::string name;
    uint16_t types, states, rc;
    const char* insert;  // of KVXRB156W, null when not logged
  } cases[] = {
      {"status word only", "*", 7, 255, RB_NO_MORE, nullptr},
      {"empty name", "", 7, 0, RB_RC_NO_QUEUES, "\"REMOTE\""},
      {"no such connection", "NOSUCH", 7, 0, RB_RC_NO_QUEUES, "\"REMOTE\""},
      {"only held queues", "*", 7, 2, RB_RC_NO_QUEUES, "\"REMOTE\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    Bytes b = lq(c.name, 1, c.types, c.states, 10);
    EXPECT_EQ(call(b), c.rc);
    EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COMM_STATUS), 0x111);
    EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COUNT), 0);
    EXPECT_EQ(rb_blocks::u16(b, RB_LQ_QUEUES), 0);
    EXPECT_EQ(rb_blocks::u32(b, RB_OFF_ANCHOR), 0u);
    if (c.insert) {
      EXPECT_TRUE(logged(std::string("KVXRB156W: The transmission queue list of queue types ") + c.insert, from))
          << log().substr(from);
    } else {
      EXPECT_FALSE(logged("KVXRB156W", from));
    }
  }
  // SNA/DS only while transmission control is not started: no type left.
  router_.reset();
  const size_t from = log_size();
  Bytes b = lq("*", 1, 1, 0, 10);
  EXPECT_EQ(call(b), RB_RC_NO_QTYPE);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COMM_STATUS), 3);
  EXPECT_TRUE(logged("queue types \"\" ended with return code 3144", from)) << log().substr(from);
}

TEST_F(TcqList, TheStatusWordWithTheSchedulerDown) {
  const size_t from = log_size();
  Bytes b = lq("*", 1, 7, 255, 10);
  EXPECT_EQ(call(b), 0x4005);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COMM_STATUS), 0x331);
  EXPECT_TRUE(logged("KVXRB156W", from));
}

TEST_F(TcqList, AServerWithoutCommunicationsListsOnlyLocalQueues) {
  croca->bn_cfg.configuration = 2;  // sessions started from now on carry the mark
  start_sched();
  Bytes remote = lq("*", 1, 7, 0, 10);
  EXPECT_EQ(call(remote), RB_RC_NO_COMMS);
  ASSERT_EQ(sched_env::put_agent_target(ctx_, "T1"), 0);
  Bytes local = lq("T1", 0, 8, 0, 10);
  EXPECT_NE(call(local), RB_RC_NO_COMMS);
}

TEST_F(TcqList, ATargetPatternOfLocalQueuesGoesThroughTheEntryList) {
  for (const char* t : {"LOC2", "LOC1", "OTHER"}) ASSERT_EQ(sched_env::put_agent_target(ctx_, t), 0);
  start_sched();
  Bytes b = lq("LOC*", 0, 8, 0, 10);
  EXPECT_EQ(call(b), RB_NO_MORE);
  EXPECT_EQ(queues_of(b), (std::vector<std::string>{"LOC1//8", "LOC2//8"}));
}

TEST_F(TcqList, ARemoteServerNameResolvesItsConnections) {
  start_sched();
  Bytes b = lq("SRVA", 0, 7, 0, 10);
  EXPECT_EQ(call(b), RB_NO_MORE);
  EXPECT_EQ(queues_of(b), (std::vector<std::string>{"SRVA/STS1/2", "SRVA/STS1/4"}));
}

// A count larger than the block holds is cut to the block.
TEST_F(TcqList, TheCountIsCutToWhatTheBlockHolds) {
  start_sched();
  Bytes b = lq("*", 1, 7, 0, 300, RB_LQ_ENTRIES + 2 * TCQ_ENTRY_SIZE + 10);
  const Bytes tail(b.end() - 10, b.end());
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COUNT), 2);
  EXPECT_EQ(Bytes(b.end() - 10, b.end()), tail);
  EXPECT_LE(rb_blocks::u16(b, RB_OFF_SEND_LENGTH), b.size());
  EXPECT_EQ(next(b), RB_NO_MORE);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COUNT), 1);
}

// A server pattern's queues: one STS connection read gives a list of two,
// full after SRVA while SRVC still follows, so the list is cut. A cut list
// that fits into the first answer says so (RB_MAX_DISP_SIZE); one that
// needs further answers ends with RB_NO_MORE.
TEST_F(TcqList, AListCutAtItsCapacityReportsTheCutWhenItFitsOneAnswer) {
  std::filesystem::remove(dir() / "db" / "snadscon" / "SNA1");
  for (const char* server : {"SRVA", "SRVC"})
    ASSERT_EQ(db_req_test::add_target(ctx_, server, "NET2", server, true), 0);
  start_sched();
  Bytes one = lq("SRV*", 0, 6, 0, 10);
  EXPECT_EQ(call(one), RB_MAX_DISP_SIZE) << log();
  EXPECT_EQ(queues_of(one), (std::vector<std::string>{"SRVA/STS1/2", "SRVA/STS1/4"}));
  EXPECT_EQ(rb_blocks::u16(one, RB_LQ_QUEUES), 2);
  EXPECT_EQ(rb_blocks::u32(one, RB_OFF_ANCHOR), 0u) << "the list is released";

  Bytes paged = lq("SRV*", 0, 6, 0, 1);
  EXPECT_EQ(call(paged), 0);
  EXPECT_EQ(queues_of(paged), (std::vector<std::string>{"SRVA/STS1/2"}));
  EXPECT_EQ(next(paged), RB_NO_MORE);
  EXPECT_EQ(queues_of(paged), (std::vector<std::string>{"SRVA/STS1/4"}));
}

}  // namespace
