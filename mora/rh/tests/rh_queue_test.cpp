// The request handler's queues of a session: which queues each kind of
// session opens, the record put on KVXRHIPT, the answers of a full or
// stopped request handler, the categories of entry types and the
// correlator sequence.
//
// One test per process (the database fixture): ctest runs each alone.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_request_env.h"

namespace {

using namespace rh_test;

class QueueTest : public RhTest {
 protected:
  // A local entry of `type` for target T1, `length` bytes with its vectors'
  // end marker not counted.
  std::vector<std::byte> entry(uint16_t type) {
    std::vector<std::byte> b(QE_EMPTY_LEN);
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(b.data());
    bytes::field_put(e->req_id.server, "ws1");
    rh::fill_local_entry(ctx(), e, type);
    e->req_id.seq_no = 7;
    b.resize(QE_FIXED_LEN);
    return b;
  }
};

TEST_F(QueueTest, SessionsOpenTheirQueuesOnceAndAgentsNoOrderedQueue) {
  add_user("Administrator", "", "ADMIN", 3, true, {});
  struct Case {
    uint16_t kind;
    bool ordered;
  } cases[] = {{RB_CLIENT_AGENT, false}, {RB_CLIENT_CLI, true}, {RB_CLIENT_UI, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CO_CTX t = new_task();
    const On who = c.kind == RB_CLIENT_AGENT ? On("T1", "", c.kind) : On("ws1", "ALICE", c.kind, 2, 0);
    ASSERT_NE(open(who, t), 0u);
    ASSERT_EQ(rh_init(t), 0);
    const RBH_CONN* conn = rbh_conn(t);
    EXPECT_EQ(conn->rh_open, 1);
    EXPECT_NE(conn->rh_input, 0u);
    EXPECT_EQ(conn->rh_ordered != 0, c.ordered);
    const uint32_t input = conn->rh_input;
    EXPECT_EQ(rh_init(t), 0);
    EXPECT_EQ(rbh_conn(t)->rh_input, input) << "opened once";
    // The scheduler's queues: the correlator file for a UI session only.
    ASSERT_EQ(sched_init(t), 0);
    EXPECT_EQ(rbh_conn(t)->corr_file != -1, c.kind == RB_CLIENT_UI);
    rbh_free_queue(t);
    EXPECT_EQ(rbh_conn(t)->rh_open, 0);
    EXPECT_EQ(rbh_conn(t)->sched_open, 0);
    EXPECT_EQ(rbh_conn(t)->corr_file, -1);
    coi_term_task(t, 0);
  }
}

TEST_F(QueueTest, InputRecordsAndTheAnswersOfAFullOrStoppedRequestHandler) {
  ASSERT_NE(open(On("ws1", "ALICE", RB_CLIENT_CLI, 2, 0)), 0u);
  ASSERT_EQ(rh_init(ctx()), 0);
  struct Case {
    const char* what;
    bool running;
    uint16_t count;
    uint16_t type;
    uint16_t rc;
    bool queued;
  } cases[] = {
      {"stopped: queued all the same", false, 0, Q_INSTALL_REQ, RQ_NOT_RUNNING, true},
      {"running", true, 3, Q_INSTALL_REQ, 0, true},
      {"full", true, RQ_ORD_MAX, Q_INSTALL_REQ, RB_RC_RH_FULL, false},
      {"full, but a cancel passes", true, RQ_ORD_MAX, Q_CANCEL_CMD, 0, true},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rh_state(ctx(), c.running, c.count);
    const size_t from = log_size();
    std::vector<std::byte> e = entry(c.type);
    EXPECT_EQ(rh_sched_req(ctx(), reinterpret_cast<QUEUE_ENTRY*>(e.data()), static_cast<uint32_t>(e.size())), c.rc);
    const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
    ASSERT_EQ(recs.size(), records + (c.queued ? 1 : 0));
    EXPECT_EQ(logged("KVXRB110E", from), !c.queued);
    EXPECT_EQ(logged("KVXRB111I", from), c.queued);
    if (!c.queued) continue;
    ++records;
    const Bytes& rec = recs.back();
    ASSERT_EQ(rec.size(), e.size() + 4) << "the entry and one more end marker";
    EXPECT_EQ(std::memcmp(rec.data(), e.data(), e.size()), 0);
    EXPECT_EQ(u32(rec, e.size()), 0x0000FFFFu);
    EXPECT_TRUE(logged("ws1 ALICE 7 0", from)) << "the request id in the log line";
  }
}

TEST_F(QueueTest, CategoriesByTypeAndTheCorrelatorSequence) {
  struct Case {
    uint16_t type, category;
  } cases[] = {{1, 2},  {5, 2},  {8, 2},  {14, 2}, {64, 2}, {66, 2}, {71, 2}, {73, 2}, {75, 2}, {15, 1}, {67, 1},
               {70, 1}, {17, 3}, {40, 3}, {255, 3}, {72, 9}, {254, 9}, {6, 9}, {16, 9}, {41, 9}};
  for (const Case& c : cases) {
    uint16_t category = 9;
    EXPECT_EQ(set_category(ctx(), c.type, &category), 0);
    EXPECT_EQ(category, c.category) << "type " << c.type;
  }

  ASSERT_NE(open(On("ws1", "ALICE", RB_CLIENT_UI, 2, 0)), 0u);
  ASSERT_EQ(sched_init(ctx()), 0);
  RBH_CNTL* area = static_cast<RBH_CNTL*>(co_croca(ctx(), 4));
  area->corr_seq = 41;
  area->corr_year = 1999;  // another day: the sequence starts again
  ASSERT_EQ(build_corr(ctx()), 0);
  ASSERT_EQ(build_corr(ctx()), 0);
  EXPECT_EQ(area->corr_seq, 2u);
  mrx_date today{};
  co_date_time(ctx(), &today, nullptr);
  const std::string file = msg_test::read_file(dir() / "correlat");
  ASSERT_EQ(file.size(), 8u);
  EXPECT_EQ(bytes::load32le(reinterpret_cast<const uint8_t*>(file.data())), 2u);
  EXPECT_EQ(bytes::load16le(reinterpret_cast<const uint8_t*>(file.data()) + 6), today.year);
  // A new session of the same installation reads the sequence back.
  area->corr_seq = 0;
  rbh_free_queue(ctx());
  ASSERT_EQ(sched_init(ctx()), 0);
  EXPECT_EQ(area->corr_seq, 2u);
}

}  // namespace
