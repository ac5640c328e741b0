// An inventory from its submission to its completion, every program real:
// a client session on the request-block API's local road submits it ('SR')
// for four agents' targets; the request handler main and kvxrhpt explode
// it and hand each target's entry to the scheduler, which gives each to
// its agent (work pending, element for the agent, record in status 2).
// Each agent, a process of its own, takes its work ('RR') and reports
// ('PR'): the report ends the scheduled element, passes the scheduler's
// input queue and reaches the request handler, whose tree ends the target
// and, with the last one, the request.
//
// One test per process: ctest runs each test in its own process.
#include <algorithm>

#include "mora/rb/rb_api.h"
#include "mora/rh/tests/sched_install_env.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/sr_block.h"

namespace rhpt_test {
namespace {

constexpr const char* kPwd = "user1pw9";
const std::vector<std::string> kAgents = {"AGENT1", "AGENT2", "AGENT3", "AGENT4"};

class AgentRoad : public RhptTest {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx(), "SUBMIT", {3, 3, 3, 3, 3, 3, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx(), "USER1", kPwd, "SUBMIT", 3, true, {}), 0);
    probe_ = co_init_task("swprobe", 0, 1);
  }
  void TearDown() override {
    if (sched_.pid() > 0) {
      co_set_signal(ctx(), EV_SHUT, 4);
      int code = 0;
      if (sched_.wait(20000, code) != 0) sched_.terminate();
    }
    stop_all();
    if (probe_) coi_term_task(probe_, 0);
    RhptTest::TearDown();
  }

  void configure(const std::vector<std::string>& targets) {
    for (const std::string& t : targets) ASSERT_EQ(sched_env::put_agent_target(ctx(), t), 0) << t;
  }
  void start_sched() {
    const size_t started = count_in_log("KVXSH001I");
    ASSERT_EQ(sched_.spawn(rhmn_test::bin() + "/kvxschd", {}), 0);
    ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXSH001I") > started; })) << log();
  }

  // USER1's session on the local road submits a released inventory for
  // `targets`; its sequence number.
  uint32_t submit(const std::vector<std::string>& targets) {
    rb_blocks::On on("SRV1", "USER1", RB_CLIENT_CLI, 2, 0);
    on.server = "SRV1";
    rb_blocks::Bytes start = rb_blocks::on_block(on);
    EXPECT_EQ(rb_api(ctx(), start.data()), 0) << log();
    const uint32_t h = rb_blocks::u32(start, RB_OFF_HANDLE);
    rb_blocks::Bytes pw = rb_blocks::pw_block(ctx(), h, kPwd, RB_NOPW_FLG, co_tcb(ctx())->rbh_scramble_key);
    EXPECT_EQ(rb_api(ctx(), pw.data()), 0) << log();
    rb_blocks::Bytes sr = rb_blocks::sr_block(h, Q_RET_INV_REQ, RB_SR_FULL, targets);
    co::bytes::store32le(sr.data() + RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_flags), RQ_FLAG_RELEASED);
    EXPECT_EQ(rb_api(ctx(), sr.data()), 0) << log();
    return rb_blocks::entry_of(sr).req_id.seq_no;
  }

  void under_lock(const std::function<void(SCHED_CTL*, SW_HANDLE*)>& look) {
    sched_env::under_sched_lock(probe_, look);
  }
  // True when `target`'s work waits for its agent: work pending and its
  // current element given to the agent.
  bool handed_to_agent(const std::string& target) {
    bool given = false;
    under_lock([&](SCHED_CTL* sc, SW_HANDLE* sw) {
      const TGT_CONFIG* t = sw_find_target(probe_, sw, target.c_str());
      given = t && (t->status_flags & SH_WORK_PENDING) && t->curr_req != SW_NONE &&
              sr_elem(sc, t->curr_req)->comp_for == SR_FOR_DACA;
    });
    return given;
  }
  // The statuses of the schedule queue's records by destination.
  std::map<std::string, uint16_t> scheduled_records() {
    std::map<std::string, uint16_t> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(probe_, "KVXSHSCH", &q, 128, 512, "D ") != 0) return out;
    Bytes buf(QE_MAX_LEN);
    for (uint16_t recid = SECQ_START;;) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(probe_, q, buf.data(), &len, &recid, nullptr) != 0) break;
      const auto* e = reinterpret_cast<const QUEUE_ENTRY*>(buf.data());
      out[std::string(co::bytes::field_get(e->destination, 64))] = e->status;
    }
    co_close_secq(probe_, q);
    return out;
  }
  size_t scheduler_input() {
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(probe_, "KVXSHIPT", &q, 128, 512, "F ") != 0) return 0;
    size_t n = 0;
    Bytes buf(QE_MAX_LEN);
    for (uint16_t recid = SECQ_START;; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(probe_, q, buf.data(), &len, &recid, nullptr) != 0) break;
    }
    co_close_secq(probe_, q);
    return n;
  }

  // The agent of `target` takes its work and reports it done.
  static int report_done(const std::string& target) {
    return sched_env::play_agent(target.c_str(), [](QUEUE_ENTRY& r) {
      r.type = Q_RET_INV_RPT;
      sched_env::status_part(r, 0, 0);
    });
  }

  uint16_t root_status(uint32_t seq) {
    Bytes root = rec(DB_RQR, seq);
    return root.empty() ? 0 : load16le(&root[rhdb_root::status]);
  }
  Bytes target_record(uint32_t seq, const std::string& target) {
    return rec(DB_RQT, seq, "", "SRV1", target.c_str());
  }
  static uint32_t sense_of(const Bytes& t) { return co::bytes::load32le(&t[rhdb_target::error_code]); }

  CO_CTX probe_ = nullptr;
  plat::Process sched_;
};

TEST_F(AgentRoad, AnInventoryToFourAgentsEndsCompletedWhenEachHasReported) {
  configure(kAgents);
  start_rhmn();
  start_sched();
  const uint32_t seq = submit(kAgents);
  ASSERT_NE(seq, 0u);

  for (const std::string& t : kAgents)
    ASSERT_TRUE(rhmn_test::wait_until([&] { return handed_to_agent(t); }, 60)) << t << "\n" << log();
  const auto records = scheduled_records();
  for (const std::string& t : kAgents) {
    ASSERT_EQ(records.count(t), 1u) << t;
    EXPECT_EQ(records.at(t), 2) << t << ": rewritten in status 2 before it went to its agent";
  }
  for (const std::string& t : kAgents) EXPECT_EQ(load16le(&target_record(seq, t)[rhdb_target::status]), RQ_SCHEDULED);

  const size_t cm_updates = count_in_log("KVXRS015I");
  for (const std::string& t : kAgents) EXPECT_EQ(report_done(t), 0) << t << "\n" << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return root_status(seq) == RQ_COMPLETED_OK; }, 60))
      << root_status(seq) << "\n" << log();
  // Each report: ended at the scheduler, the target's CM status updated,
  // received by the request handler.
  EXPECT_EQ(count_in_log("KVXSH062I"), 4u) << log();
  EXPECT_EQ(count_in_log("KVXRS015I"), cm_updates + 4) << log();
  EXPECT_EQ(count_in_log("KVXRQ108I"), 4u) << log();
  for (const std::string& t : kAgents) {
    const Bytes r = target_record(seq, t);
    ASSERT_FALSE(r.empty()) << t;
    EXPECT_EQ(load16le(&r[rhdb_target::status]), RQ_COMPLETED_OK) << t;
    EXPECT_FALSE(handed_to_agent(t)) << t;
  }
  EXPECT_TRUE(scheduled_records().empty()) << "every element ended";
  EXPECT_EQ(scheduler_input(), 0u);
  EXPECT_TRUE(logged("KVXRQ147I")) << log();
}

// A target that the scheduler's table does not hold: configured after the
// scheduler loaded its table, it is deconfigured as far as the scheduler
// knows. Its entry fails with X'08060001', which reaches its target record
// in the request handler's tree, while the three others end as above; the
// request ends completed with errors.
TEST_F(AgentRoad, ATargetTheSchedulerDoesNotHoldFailsAndTheRequestEndsWithErrors) {
  const std::vector<std::string> held(kAgents.begin(), kAgents.begin() + 3);
  configure(held);
  start_rhmn();
  start_sched();
  configure({"AGENT4"});
  const uint32_t seq = submit(kAgents);
  ASSERT_NE(seq, 0u);

  for (const std::string& t : held)
    ASSERT_TRUE(rhmn_test::wait_until([&] { return handed_to_agent(t); }, 60)) << t << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    const Bytes r = target_record(seq, "AGENT4");
    return !r.empty() && load16le(&r[rhdb_target::status]) == RQ_COMPLETED_NOK;
  }, 60)) << log();
  EXPECT_EQ(sense_of(target_record(seq, "AGENT4")), 0x08060001u);
  EXPECT_TRUE(logged("KVXSH054W")) << log();
  EXPECT_NE(root_status(seq), RQ_COMPLETED_NOK) << "three targets still work";

  for (const std::string& t : held) EXPECT_EQ(report_done(t), 0) << t << "\n" << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return root_status(seq) == RQ_COMPLETED_NOK; }, 60))
      << root_status(seq) << "\n" << log();
  for (const std::string& t : held)
    EXPECT_EQ(load16le(&target_record(seq, t)[rhdb_target::status]), RQ_COMPLETED_OK) << t;
  EXPECT_TRUE(scheduled_records().empty()) << "every element ended";
  EXPECT_EQ(scheduler_input(), 0u);
  EXPECT_TRUE(logged("KVXRQ148I")) << log();
}

}  // namespace
}  // namespace rhpt_test
