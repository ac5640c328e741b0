// The hand-over of a complete distribution to the router, in a receiver's
// task of its own: the element becomes the router's, its MU_ID COMPLETED,
// its reference goes on KVXNGRTQ and the CRMU is queued (the terminating
// form once the receiver announced its end; a full CMU queue leaves the
// hand-over done). A receiver killed at each write of the hand-over leaves
// what the router's start-up recovery completes once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"
#include "platform/fault.h"
#include "tests/support/sl_entry.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using tu_test::hex;

constexpr uint16_t kConn = 0;

// The receiver's task in the child, at the suffix of the DTMU with
// `mu_id`: its MU_ID IN TRANSIT, the element it added (holder 1, linked to
// the MU_ID's record) with the suffix's last structure.
class Receiver {
 public:
  Receiver(CO_CTX ctx, int32_t mu_id) : ctx_(ctx), t_(tu_task(ctx)) {
    EXPECT_EQ(tu_open_chain(ctx, TU_RECEIVE), 0);
    EXPECT_EQ(tu_get_free_q(ctx), 0);
    t_->entry_buf = entry_.data();
    t_->conn = kConn;
    t_->mu_id = mu_id;
    t_->instance = 1;
    EXPECT_EQ(tu_muid_receive(ctx, kConn, TU_RECEIVE, t_->dir_sem, mu_id, 1, &t_->muid_row), 0);
    TU_MUID_ROW row{};
    tu_muid_inspect(ctx, kConn, TU_RECEIVE, t_->dir_sem, mu_id, t_->muid_row, &row);
    const char own[17] = "NETA    SRV1    ";
    Bytes e = sl_test::distribution(240, false, own, sl_test::destinations({"NET2.A"}));
    bytes::store16le(&e[SL_MUID_LINK], 1);
    char name[17] = {};
    std::memcpy(&e[SL_CONN], tu_conn_name(ctx, kConn, name), 16);
    bytes::store32le(&e[SL_MUID], static_cast<uint32_t>(mu_id));
    bytes::store16le(&e[SL_MUI_ID], row.elid);
    bytes::store16le(&e[SL_LAST_STRUCT], TR_ID_SUFFIX);
    bytes::store32le(&e[SL_LAST_BYTE], 0xFFFFFFFF);
    std::copy(e.begin(), e.end(), entry_.begin());
    t_->loaded_len = static_cast<uint16_t>(e.size());
    tu_sl_add(ctx, t_->sl_q, entry_.data(), t_->loaded_len, &t_->loaded_elid, &t_->loaded_togen);
    TU_MUID_ROW image{};
    image.sl_elid = t_->loaded_elid;
    image.sl_togen = t_->loaded_togen;
    tu_muid_update(ctx, kConn, TU_RECEIVE, t_->dir_sem, mu_id, t_->muid_row, MU_UPD_SL, &image);
  }
  TR_TWS* w() const { return tr_tws(ctx_); }

 private:
  CO_CTX ctx_;
  TU_TASK* t_;
  Bytes entry_ = Bytes(SL_MAX_LEN);
};

class TrHandover : public tu_test::TuTest {
 protected:
  void SetUp() override {
    TuTest::SetUp();
    ASSERT_EQ(tu_muid_reset(ctx(), kConn, TU_RECEIVE, rcv(), 1, nullptr), 0);
  }
  // Runs `body` in a receiver's task at the suffix of `mu_id`.
  static int in_receiver(int32_t mu_id, const std::function<int(CO_CTX, Receiver&)>& body) {
    return msg_test::in_task_child("kvxtcpr", TR_TWS_SIZE, [&](CO_CTX c) {
      Receiver r(c, mu_id);
      const int rc = body(c, r);
      return ::testing::Test::HasFailure() ? 99 : rc;
    });
  }
  // The elements of KVXNGSEQ by id.
  std::map<uint16_t, Bytes> elements() const {
    std::map<uint16_t, Bytes> out;
    Bytes buf(SL_MAX_LEN);
    uint16_t id = SECQ_START;
    for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx(), t()->sl_q, buf.data(), &len, &id, nullptr) == 0;
         len = SL_MAX_LEN)
      out[id] = Bytes(buf.begin(), buf.begin() + len);
    return out;
  }
  // The references on KVXNGRTQ, as they stand.
  std::vector<Bytes> references() const {
    std::vector<Bytes> out;
    uint8_t ref[32];
    uint16_t id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      out.emplace_back(ref, ref + len);
    return out;
  }
  TU_MUID_ROW row(int32_t mu_id) const {
    int32_t r = -1;
    tu_muid_find(ctx(), kConn, TU_RECEIVE, rcv(), mu_id, &r);
    TU_MUID_ROW out{};
    if (r >= 0) out = tu_muid_rows(t()->mus)[r];
    return out;
  }
  std::vector<std::string> crmus() {
    std::vector<std::string> out;
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kConn, TU_RECEIVE, rcv(), &len, data, &index) == TU_CMUQ_DONE) {
      out.push_back(hex(data, len));
      tu_cmuq_remove(ctx(), kConn, TU_RECEIVE, rcv(), 0, index);
    }
    return out;
  }
  // The element is the router's: holder 0, no MU_ID and no record, the
  // suffix's last structure kept.
  static void expect_routers(const Bytes& e) {
    EXPECT_EQ(bytes::load16le(&e[SL_MUID_LINK]), 0);
    EXPECT_EQ(bytes::load32le(&e[SL_MUID]), 0u);
    EXPECT_EQ(bytes::load16le(&e[SL_MUI_ID]), TU_NONE16);
    EXPECT_EQ(bytes::load16le(&e[SL_LAST_STRUCT]), TR_ID_SUFFIX);
    EXPECT_EQ(bytes::load32le(&e[SL_LAST_BYTE]), 0xFFFFFFFFu);
  }
  // The MU_ID COMPLETED, naming no element, the mark cleared.
  bool completed(int32_t mu_id) const {
    const TU_MUID_ROW r = row(mu_id);
    return r.state == MU_COMPLETED && r.sl_elid == TU_NONE16 && r.pending_action == 0;
  }
};

TEST_F(TrHandover, ACompleteDistributionBecomesTheRoutersAndItsCrmuIsQueued) {
  const struct Row {
    const char* what;
    int32_t mu_id;
    uint16_t terminating;
    bool queue_full;
    uint16_t result;
    const char* crmu;  // queued, or null
  } rows[] = {
      {"a complete DTMU", 1, 0, false, TR_HANDED_OVER, "0011 157A 030103 0603 00000001 0406 0001"},
      {"after the receiver announced its end", 2, 1, false, TR_HANDED_OVER, "0011 157A 030113 0603 00000002 0406 0001"},
      {"the CMU queue full", 3, 0, true, TR_HANDED_OVER_NO_CRMU, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::map<uint16_t, Bytes> before = elements();
    const int code = in_receiver(row.mu_id, [&](CO_CTX c, Receiver& r) {
      r.w()->terminating = row.terminating;
      const uint8_t filler[10] = {};
      while (row.queue_full &&
             tu_cmuq_write(c, kConn, TU_RECEIVE, r.w()->tu.dir_sem, 0, sizeof filler, filler, -1) == TU_CMUQ_DONE) {
      }
      EXPECT_EQ(tr_enq_sched(c, TR_IN_MU_COMPLETE), row.result);
      return 0;
    });
    ASSERT_EQ(code, 0) << inst_.log();
    EXPECT_TRUE(completed(row.mu_id));
    // One new element, the router's, and its reference last on KVXNGRTQ.
    std::map<uint16_t, Bytes> now = elements();
    ASSERT_EQ(now.size(), before.size() + 1);
    const std::vector<Bytes> refs = references();
    ASSERT_EQ(refs.size(), before.size() + 1) << "one reference for each hand-over";
    const Bytes& ref = refs.back();
    ASSERT_EQ(ref.size(), 12u);
    const uint16_t elid = bytes::load16le(&ref[0]);
    ASSERT_EQ(before.count(elid), 0u);
    ASSERT_EQ(now.count(elid), 1u);
    expect_routers(now.at(elid));
    EXPECT_EQ(bytes::load16le(&ref[2]), 0) << "bytes 2 and 3 zero";
    Bytes buf(SL_MAX_LEN);
    togen tg{};
    uint16_t len = SL_MAX_LEN;
    ASSERT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, &tg), 0);
    EXPECT_EQ(std::memcmp(&ref[4], &tg, sizeof tg), 0) << "the element's stamp";
    if (row.crmu) {
      EXPECT_EQ(crmus(), std::vector<std::string>{tu_test::bytes_of(row.crmu)});
    } else {
      EXPECT_EQ(logged("KVXTC049I: The machine DS_RCV_ENQ_SCHED ended on action 10 in state 6 with input 3"), 1u)
          << inst_.log();
      crmus();
    }
  }
}

// Killed at each queue write of the hand-over, the receiver leaves its
// distribution still its own (killed before the mark reached the record:
// the router's recovery suspends the MU_ID for the partner's restart) or
// marked, rewritten or completed, which the router's start-up recovery
// completes: the element the router's, referenced once, the MU_ID
// COMPLETED. No round leaves two elements or two references.
TEST_F(TrHandover, AReceiverKilledAtEachWriteOfTheHandOverLeavesItToTheRoutersRecoveryOnce) {
  constexpr long kMaxRounds = 40;
  long recovered = 0;  // rounds killed after the mark, completed by the router
  long at = 1;
  for (bool finished = false; !finished; ++at) {
    ASSERT_LE(at, kMaxRounds) << "the hand-over never ran to its end";
    SCOPED_TRACE("killed at write " + std::to_string(at));
    const auto mu_id = static_cast<int32_t>(at);
    const int code = in_receiver(mu_id, [&](CO_CTX c, Receiver&) {
      plat::FaultPlan plan;
      plan.mode = plat::FaultMode::kill;
      plan.at = at;
      plan.layers = plat::kFaultQueues;
      plan.ops = plat::kFaultWrite;
      plat::fault_arm(plan);
      const uint16_t rc = tr_enq_sched(c, TR_IN_MU_COMPLETE);
      plat::fault_disarm();
      return rc == TR_HANDED_OVER ? 0 : 1;
    });
    ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << code << inst_.log();
    finished = code == 0;
    restart_router();
    if (!finished && completed(mu_id)) ++recovered;
    if (!completed(mu_id)) {
      EXPECT_EQ(row(mu_id).state, MU_SUSPENDED);
    }
    long n_completed = 0;
    for (int32_t m = 1; m <= mu_id; ++m) n_completed += completed(m) ? 1 : 0;
    std::set<uint16_t> routers;
    for (const auto& [id, e] : elements())
      if (bytes::load16le(&e[SL_MUID_LINK]) == 0) routers.insert(id), expect_routers(e);
    EXPECT_EQ(static_cast<long>(routers.size()), n_completed) << "one element for each completed MU_ID";
    std::multiset<uint16_t> referenced;
    for (const Bytes& ref : references()) referenced.insert(bytes::load16le(ref.data()));
    EXPECT_EQ(referenced, std::multiset<uint16_t>(routers.begin(), routers.end())) << "each referenced once";
    EXPECT_EQ(check(), "");
  }
  EXPECT_GT(recovered, 0) << "some kill fell after the mark";
}

}  // namespace
