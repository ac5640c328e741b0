// The admin lock between processes, rq_status, and the crash story of
// mr_add: a process killed inside it at each step, or ending through the
// fatal stop while it holds the lock, leaves the lock abandoned; the next
// taker is told, checks the list and ends when the list is damaged; after
// the restart every entry is in exactly one queue and once in the list.
#include <gtest/gtest.h>
#include <signal.h>

#include "mora/co/sema4.h"
#include "mora/rq/rq_int.h"
#include "rq_testenv.h"

using namespace rq_test;

namespace {

class AdminLock : public RqTest {};

TEST_F(AdminLock, IsNotReentrantAndUnlocksOnce) {
  EXPECT_EQ(rq_lock(ctx()), 0);
  EXPECT_EQ(rq_lock(ctx()), RQ_ALREADY_LOCKED) << "answered at once, without waiting";
  EXPECT_TRUE(co_sema4_held(ctx(), static_cast<CO_SEM_REC*>(co_tcb(ctx())->rq_admin_sem)));
  EXPECT_EQ(rq_unlock(ctx()), 0);
  EXPECT_EQ(rq_unlock(ctx()), RQ_NOT_LOCKED);
  auto* admin = static_cast<RQ_ADMIN*>(co_tcb(ctx())->taskrsvd[0]);
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->held, 0);
}

TEST_F(AdminLock, StatusReadsRunningAndCount) {
  int16_t full = 7;
  uint16_t count = 7;
  list()->running = 0;
  EXPECT_EQ(rq_status(ctx(), &full, &count), RQ_NOT_RUNNING);
  EXPECT_EQ(full, 7);
  list()->running = 1;
  for (uint16_t n : {uint16_t{0}, uint16_t{2499}, uint16_t{2500}}) {
    list()->count = n;
    EXPECT_EQ(rq_status(ctx(), &full, &count), 0);
    EXPECT_EQ(count, n);
    EXPECT_EQ(full, n >= 2500 ? 1 : 0);
  }
}

TEST_F(AdminLock, TheSecondProcessWaitsUntilTheFirstUnlocks) {
  fs::path locked = dir() / "locked", release = dir() / "release", got = dir() / "got";
  pid_t first = start_child([&](CO_CTX c) {
    if (rq_lock(c) != 0) return 10;
    msg_test::hand_over_file(locked, "");
    if (!wait_file(release)) return 11;
    return rq_unlock(c) == 0 ? 0 : 12;
  });
  ASSERT_TRUE(wait_file(locked));
  pid_t second = start_child([&](CO_CTX c) {
    if (rq_lock(c) != 0) return 20;
    msg_test::hand_over_file(got, "");
    return rq_unlock(c) == 0 ? 0 : 21;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(got)) << "the second took the lock while the first held it";
  msg_test::hand_over_file(release, "");
  EXPECT_EQ(wait_child(first), 0);
  EXPECT_EQ(wait_child(second), 0);
  EXPECT_TRUE(fs::exists(got));
  EXPECT_EQ(count_in_log("KVXRQ184W"), 0u) << "a lock given back is not abandoned";
}

// ---- crashes ------------------------------------------------------------------------------

unsigned g_kill_step = 0;
void kill_at(unsigned step) {
  if (step == g_kill_step) ::raise(SIGKILL);
}

constexpr uint32_t kSeq = 4711;

class AdminCrash : public RqTest {
 protected:
  // The other request-handling processes keep the lock open, as a running
  // server's do: a mutex that no process has open is gone with its last one.
  void SetUp() override {
    RqTest::SetUp();
    if (!IsSkipped()) {
      ASSERT_EQ(rq_init(ctx()), 0);
    }
  }
  // The main program's side: the queues open, the list rebuilt.
  static CO_QUEUE_REC* start_main(CO_CTX c) {
    set_text(rq_tws(c)->local_server, 64, "srv1");
    mr_init(c);
    CO_QUEUE_REC* ipt = nullptr;
    co_open_secq(c, "KVXRHIPT", &ipt, 16, 512, "DX");
    return ipt;
  }
  static Entry request(uint32_t seq) {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().req_id = make_id("u", "srv1", seq);
    e.q().sched_date_time = when(2026, 2, 2, 2);
    return e;
  }
  // A child that queues one entry and moves it, killed at `step` of mr_add.
  static int add_and_die(CO_CTX c, unsigned step) {
    CO_QUEUE_REC* ipt = start_main(c);
    if (!ipt) return 30;
    Entry e = request(kSeq);
    uint16_t recid = 0, index = 0;
    togen tg{};
    if (co_put_secq(c, ipt, e.buf.data(), QE_EMPTY_LEN, &recid, &tg) != 0) return 31;
    g_kill_step = step;
    rq_set_step_hook(kill_at);
    mr_add(c, &e.q(), ipt, QE_EMPTY_LEN, &recid, &index);
    return 32;  // not reached
  }
  // Records of a queue holding the test's entry.
  static unsigned held_in(CO_CTX c, CO_QUEUE_REC* q, uint16_t* recid_out = nullptr) {
    unsigned n = 0;
    uint16_t recid = SECQ_START;
    std::vector<uint8_t> buf(QE_MAX_LEN);
    for (;;) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(c, q, buf.data(), &len, &recid, nullptr) != 0) break;
      QUEUE_ENTRY fixed;
      std::memcpy(&fixed, buf.data(), sizeof fixed);
      if (fixed.req_id.seq_no == kSeq) {
        ++n;
        if (recid_out) *recid_out = recid;
      }
    }
    return n;
  }
  // The restart: the list rebuilt, the input queue taken in again; the
  // entry must then be in KVXRHORD only and once in the list.
  int restart_and_verify() {
    return in_child([](CO_CTX c) {
      CO_QUEUE_REC* ipt = start_main(c);
      uint16_t recid = 0, index = 0;
      if (held_in(c, ipt, &recid) == 1) {
        Entry e = request(kSeq);
        if (mr_add(c, &e.q(), ipt, QE_EMPTY_LEN, &recid, &index) != 0) return 40;
      }
      if (held_in(c, ipt) != 0 || held_in(c, rq_tws(c)->ord_q) != 1) return 41;
      ::req_id id = make_id("u", "srv1", kSeq);
      unsigned in_list = 0;
      const ORD_CTL* l = rq_tws(c)->ord_ctl;
      for (uint16_t i : used(l)) in_list += l->elem[i].req_id.seq_no == id.seq_no;
      char why[160];
      if (!rq_check_ord(l, why, sizeof why)) return 42;
      return in_list == 1 ? 0 : 43;
    });
  }
  // The next taker of the lock: 0 when it got it and gave it back.
  int next_taker() {
    return in_child([](CO_CTX c) {
      if (rq_lock(c) != 0) return 50;
      return rq_unlock(c) == 0 ? 0 : 51;
    });
  }
};

TEST_F(AdminCrash, KilledInsideMrAddAtEachStep) {
  for (unsigned step : {1u, 2u}) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    size_t told = count_in_log("KVXRQ184W");
    EXPECT_EQ(in_child([&](CO_CTX c) { return add_and_die(c, step); }), 128 + SIGKILL);
    EXPECT_EQ(next_taker(), 0) << "the list is sound in shape: the taker goes on";
    EXPECT_EQ(count_in_log("KVXRQ184W"), told + 1) << "the taker is told the lock was abandoned";
    EXPECT_EQ(restart_and_verify(), 0);
    // Empty the queues for the next round.
    EXPECT_EQ(in_child([](CO_CTX c) {
                start_main(c);
                co_purge_secq(c, rq_tws(c)->ord_q);
                return 0;
              }),
              0);
  }
}

TEST_F(AdminCrash, AFatalStopWhileHoldingLeavesTheLockAbandonedAndExitsNonZero) {
  start_main(ctx());
  EXPECT_EQ(in_child([](CO_CTX c) -> int {
              rq_lock(c);
              rq_log_and_abort(c, 999, 0x2a);
            }),
            CO_EXIT_FATAL);
  EXPECT_NE(log().find("point 999, value 2a"), std::string::npos) << log();
  EXPECT_EQ(next_taker(), 0);
  EXPECT_EQ(count_in_log("KVXRQ184W"), 1u);
  EXPECT_EQ(next_taker(), 0);
  EXPECT_EQ(count_in_log("KVXRQ184W"), 1u) << "told once";
}

TEST_F(AdminCrash, ADamagedListEndsTheTakerAndTheRestartRebuildsIt) {
  EXPECT_EQ(in_child([](CO_CTX c) {
              start_main(c);
              rq_lock(c);
              ++rq_tws(c)->ord_ctl->count;  // dies in the middle of a change
              ::raise(SIGKILL);
              return 0;
            }),
            128 + SIGKILL);
  EXPECT_EQ(next_taker(), CO_EXIT_FATAL);
  EXPECT_EQ(count_in_log("KVXRQ185E"), 1u);
  EXPECT_NE(log().find("point 84,"), std::string::npos);
  EXPECT_EQ(in_child([](CO_CTX c) {
              start_main(c);
              char why[160];
              return rq_check_ord(rq_tws(c)->ord_ctl, why, sizeof why) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(next_taker(), 0) << "abandoned again by the taker that ended, but the list is rebuilt now";
}

}  // namespace
