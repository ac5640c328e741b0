// The scheduler administration library against the running scheduler: the
// held bits in its target table and the target's record, the quiesce that
// outlives a restart, and purges carried out by the scheduler's purge step
// (daca_cntl 1 -> 2 -> 3), each purged entry failed by its input queue.
#include "outside/kvxsa/kvxsa.h"

#include "mora/rh/tests/sched_install_env.h"

namespace {

using namespace sched_env;

class Kvxsa : public SchedInstallTest {
 protected:
  static SA_QUEUE_ID queue(uint16_t type, const std::string& name) {
    SA_QUEUE_ID q{};
    q.type = type;
    co::bytes::field_put(q.name, name);
    return q;
  }
  // T1, an agent target whose CM work the scheduler keeps (held), with the
  // requests `seqs` waiting for it and `current` handed to its agent.
  void held_target_with(const std::vector<uint32_t>& seqs, uint32_t current) {
    ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
    set_held_byte("T1", 1);
    for (uint32_t s : seqs) put_scheduled("T1", s, Q_INSTALL_REQ, nullptr, {}, 1);
    put_scheduled("T1", current, Q_INSTALL_REQ);
  }
  uint16_t current_of_t1() {
    uint16_t cur = 0;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      if (TGT_CONFIG* t = sw_find_target(probe_, h, "T1")) cur = t->curr_req;
    });
    return cur;
  }
  void set_held_byte(const std::string& name, uint8_t held) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    r->fixed.log[2] = held;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), DBE_REPLACED);
  }
  uint8_t held_byte(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    return r->fixed.log[2];
  }
  uint8_t held_status(const char* name) {
    uint8_t held = 0xEE;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      if (TGT_CONFIG* t = sw_find_target(probe_, h, name)) held = t->held_status;
    });
    return held;
  }
  DACA_CNTL daca() {
    DACA_CNTL copy{};
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE*) { copy = *sw_daca_cntl(probe_); });
    return copy;
  }
  // Waits for the purge of `handle` to complete: its rc and count.
  std::pair<uint16_t, uint16_t> completed(uint32_t handle) {
    uint16_t status = 0, total = 0, remaining = 0, active = 1;
    EXPECT_TRUE(wait_until([&] {
      return sh_purge_q_stat(ctx_, handle, &status, &total, &remaining, &active) == 0 && active == 0;
    })) << log();
    EXPECT_LE(daca().purge_count, daca().purge_total);
    return {status, daca().purge_count};
  }
  size_t elements_of(uint16_t target_idx_of_t1) {
    size_t n = 0;
    under_sched_lock(probe_, [&](SCHED_CTL* sc, SW_HANDLE*) {
      for (uint16_t e = sc->head; e != SW_NONE && n < sc->dim; e = sr_elem(sc, e)->next)
        if (sr_elem(sc, e)->target_idx == target_idx_of_t1) ++n;
    });
    return n;
  }
  uint16_t t1_index() {
    uint16_t i = SW_NONE;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      SW_TRG_ID id{};
      co::bytes::field_put(id.targetname, "T1");
      if (sw_get_trg(probe_, h, &id)) i = id.tct_index;
    });
    return i;
  }
  size_t purged_in_log() {
    const std::string l = log();
    size_t n = 0;
    for (size_t at = l.find("KVXSH275E"); at != std::string::npos; at = l.find("KVXSH275E", at + 1)) ++n;
    return n;
  }
};

TEST_F(Kvxsa, HoldAndReleaseSetTheRunningSchedulersHeldBitsAndTheTargetsRecord) {
  ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  SA_QUEUE_ID t1 = queue(SA_Q_TARGET, "T1"), gone = queue(SA_Q_TARGET, "NOSUCH");
  EXPECT_EQ(sh_hold_q(ctx_, &t1, 1), SA_RC_NOT_STARTED) << "no scheduler runs";
  start_sched();
  EXPECT_EQ(sh_hold_q(ctx_, &t1, 1), 0);
  EXPECT_EQ(held_status("T1") & (SH_TARGET_HELD | SH_QUEUE_HELD), SH_TARGET_HELD | SH_QUEUE_HELD);
  EXPECT_EQ(held_byte("T1"), 1);
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_display_q(ctx_, &t1, 1, nullptr, 0, nullptr, nullptr, &count, &status), SA_RC_SMALL_LIST);
  EXPECT_EQ(status, SA_TARGET_HELD | SA_QUEUE_HELD);
  EXPECT_EQ(sh_release_q(ctx_, &t1, 1), 0);
  EXPECT_EQ(held_status("T1") & (SH_TARGET_HELD | SH_QUEUE_HELD), 0);
  EXPECT_EQ(held_byte("T1"), 0);
  EXPECT_EQ(sh_hold_q(ctx_, &gone, 1), SA_RC_NO_QUEUE);
}

TEST_F(Kvxsa, AQuiesceOutlivesASchedulerRestart) {
  start_sched();
  ASSERT_EQ(sh_quiesce_sts(ctx_, SA_STS_TRANSFER), 0);
  EXPECT_EQ(daca().sts_quiesced, 1);
  co_set_signal(ctx_, EV_SHUT, 4);
  int code = 0;
  ASSERT_EQ(sched_.wait(20000, code), 0);
  start_sched();
  EXPECT_EQ(daca().sts_quiesced, 1) << "read back from kvxstsqu at the start";
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_get_status(ctx_, &count, &status), 0);
  EXPECT_EQ(status, SA_STS_TRANSFER);
  ASSERT_EQ(sh_activate_sts(ctx_, SA_STS_TRANSFER), 0);
  EXPECT_EQ(daca().sts_quiesced, 0);
}

// A single entry by its request number; then the whole target queue: its
// elements in the schedule list, then its current element, which has not
// started; a queue the scheduler no longer has.
TEST_F(Kvxsa, PurgesGoThroughTheSchedulersPurgeStep) {
  held_target_with({11, 12, 13, 14}, 10);
  start_sched();
  const uint16_t t1 = t1_index();
  ASSERT_TRUE(wait_until([&] { return elements_of(t1) == 4 && current_of_t1() != SW_NONE; })) << log();
  SA_QUEUE_ID q = queue(SA_Q_TARGET, "T1");
  std::vector<uint16_t> ids(8, 0);
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_display_q(ctx_, &q, 0, ids.data(), 16, nullptr, nullptr, &count, &status), 0);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(ids[1], 10) << "the current element first";

  uint32_t handle = 0;
  ASSERT_EQ(sh_purge_q_entry(ctx_, &q, &handle, ids[3], nullptr), 0);
  EXPECT_EQ(completed(handle), (std::pair<uint16_t, uint16_t>{0, 1}));
  EXPECT_EQ(elements_of(t1), 3u);

  uint16_t total = 0;
  ASSERT_EQ(sh_purge_q(ctx_, &q, &handle, &total), 0);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(completed(handle), (std::pair<uint16_t, uint16_t>{0, 4}));
  EXPECT_EQ(elements_of(t1), 0u);
  EXPECT_EQ(current_of_t1(), SW_NONE);
  EXPECT_TRUE(wait_until([&] { return purged_in_log() == 5; })) << log();

  // Asked for a queue that the scheduler no longer has (its target went).
  under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE*) {
    DACA_CNTL* dc = sw_daca_cntl(probe_);
    dc->purge_q_type = SA_Q_TARGET;
    std::memset(dc->purge_name, 0, sizeof dc->purge_name);
    std::memcpy(dc->purge_name, "GONE", 4);
    dc->purge_correl = 77;
    dc->purge_status = 1 | 0x08;
  });
  EXPECT_EQ(completed(77).first, SA_RC_NO_QUEUE);
}

}  // namespace
