// Agent-session tasks started by the real scheduler: the real connection
// server's task calls each target with work, at most MAX CONNECTIONS in a
// scan, the next scan 30 seconds later; a target that does not answer is
// RETRYING for DACA RETRY TIME and then called again; a dial target waits
// DIAL RETRY PERIOD once it failed MAX DIAL RETRIES times; a held queue and
// the server's own entry start nothing; work whose window shut before
// delivery is failed as expired without a start. The clock is the
// installation's fixed clock, which the test moves.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "mora/co/cfg.h"
#include "mora/sw/tests/sh_sched_env.h"
#include "platform/test_install.h"
#include "tests/support/ports.h"

namespace {

using namespace sh_sched;

class SchedAgents : public Sched {
 protected:
  void put_silent_target(const std::string& name, uint8_t held = 0) {
    TargetRecord r{name, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, false, ""};
    r.protocol = CO_PROT_TCP;
    r.address = "127.0.0.1";
    r.port = port_;
    r.held = held;
    put_target(r);
  }
  void move_clock(int64_t seconds) {
    now_ += seconds;
    platform_ini();
  }
  // The target's flags and retry deadline, under the lock.
  std::pair<uint16_t, uint32_t> state(const std::string& name) {
    std::pair<uint16_t, uint32_t> out{0xFFFF, 0};
    under_lock([&] {
      if (const TGT_CONFIG* t = find(name)) out = {t->status_flags, t->retry_timer};
    });
    return out;
  }
  bool retrying(const std::string& name) { return (state(name).first & SH_RETRYING) != 0; }
  bool traced(const std::string& text) const {
    for (const char* file : {"kvxtrc1", "kvxtrc2"})
      if (msg_test::read_file(dir() / file).find(text) != std::string::npos) return true;
    return false;
  }

  // The target's connection-window byte as its record holds it.
  uint8_t stored_window_byte(const std::string& name) {
    DB_TARGET_CONFIG rec{};
    const char* key = name.c_str();
    return db_get(ctx_, DB_TRG, 1, &key, &rec, sizeof rec) == 0 ? rec.fixed.mob_status : 0xFF;
  }
  // Sets the fixed clock to today's `hour`:00:00 local time.
  void clock_at_hour(int hour) {
    const time_t t = static_cast<time_t>(now_);
    tm local{};
    localtime_r(&t, &local);
    now_ += (hour - local.tm_hour) * 3600 - local.tm_min * 60 - local.tm_sec;
    platform_ini();
  }

  // The port of the targets that do not answer: held, never listening, so
  // that a call there is refused at once. A port the kernel only found free
  // was taken meanwhile by another test's server when many ran at once (or
  // by the call's own end): the call was answered and waited out its
  // session while the test waited for its failure.
  const test_ports::ReservedPort held_;
  const uint16_t port_ = held_.port();
};

TEST_F(SchedAgents, StartsAreLimitedAndPacedAndATargetThatDoesNotAnswerIsCalledAgainAfterItsRetryTime) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_installation("MAX CONNECTIONS: 2\nDACA RETRY TIME: 600\n");
  ::setenv("kvxitrc", "3", 1);
  start_task();
  platform_ini();
  for (const char* name : {"T1", "T2", "T3"}) put_silent_target(name);
  put_silent_target("HELD1", SH_QUEUE_HELD);
  put_silent_target("LATE1");
  const char* const with_work[] = {"T1", "T2", "T3", "HELD1"};
  for (uint32_t n = 0; n < 4; ++n) put_scheduled(with_work[n], 2, n + 1);
  QUEUE_ENTRY late = scheduled("LATE1", 2, 5);
  late.exec_time_wnd.notaft = {{2020, 1, 1}, {0, 0, 0, 0}};
  put_scheduled(late);
  start_sched();
  const int64_t start = now_;
  // The first scan starts two tasks; both calls fail.
  ASSERT_TRUE(wait_until([&] { return retrying("T1") + retrying("T2") + retrying("T3") == 2; })) << log();
  ASSERT_TRUE(wait_until([&] { return traced("Timer still running"); }));
  EXPECT_EQ(retrying("T1") + retrying("T2") + retrying("T3"), 2) << "the next start waits for the timer";
  const std::string waiting = !retrying("T1") ? "T1" : !retrying("T2") ? "T2" : "T3";
  EXPECT_EQ(state(waiting).first, SH_WORK_PENDING);
  // Work whose window shut is failed without a call.
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH261E") == 1; })) << log();
  EXPECT_EQ(state("LATE1").first, 0u);

  move_clock(31);
  ASSERT_TRUE(wait_until([&] { return retrying(waiting); })) << log();
  for (const char* name : {"T1", "T2", "T3"}) {
    const uint32_t expected = static_cast<uint32_t>((name == waiting ? start + 31 : start) + 600);
    EXPECT_EQ(state(name).second, expected) << name;
  }
  // Past the first two deadlines (but not the third): those two are called again.
  move_clock(600);
  const uint32_t again = static_cast<uint32_t>(now_ + 600);
  for (const char* name : {"T1", "T2", "T3"}) {
    if (name == waiting) continue;
    EXPECT_TRUE(wait_until([&] { return state(name).second == again; })) << name;
  }
  EXPECT_EQ(state(waiting).second, static_cast<uint32_t>(start + 31 + 600));
  EXPECT_EQ(state("HELD1").first, SH_WORK_PENDING) << "a held queue starts nothing";
  EXPECT_EQ(state("SRV1").first, SH_TASK_ACTIVE) << "the server's own entry is never started";
  EXPECT_EQ(stop_sched(), 0);
}

TEST_F(SchedAgents, ADialTargetWaitsDialRetryPeriodOnceItFailedMaxDialRetriesTimes) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_installation("DACA RETRY TIME: 600\nMAX DIAL RETRIES: 2\nDIAL RETRY PERIOD: 5000\n",
                    "PORT: COM1\nINIT: ATZ\nPORT: COM2\nDIAL: 5551234\nINIT: ATZ2\n");
  start_task();
  platform_ini();
  TargetRecord dial{"DIAL1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, false, ""};
  dial.protocol = CO_PROT_ASY;
  dial.address = "5550000";
  put_target(dial);
  put_scheduled("DIAL1", 2, 1);
  start_sched();
  EXPECT_EQ(sw_daca_cntl(ctx_)->max_async_tasks, 1u);
  ASSERT_TRUE(wait_until([&] { return state("DIAL1").second == now_ + 600; })) << log();
  EXPECT_TRUE(retrying("DIAL1"));
  move_clock(601);
  ASSERT_TRUE(wait_until([&] { return state("DIAL1").second == now_ + 5000; })) << log();
  EXPECT_EQ(stop_sched(), 0);
}

// With one dial port, a scan that meets two dial targets (protocol 7) and a
// TCP/IP target starts the TCP/IP one and one dial target: the dial start
// counts as asynchronous, the second waits.
TEST_F(SchedAgents, OneDialPortStartsOneDialTargetBesideATcpTargetInAScan) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_installation("DACA RETRY TIME: 600\nMAX CONNECTIONS: 3\n", "PORT: COM1\nINIT: ATZ\nPORT: COM2\nDIAL: 5551234\nINIT: ATZ2\n");
  start_task();
  platform_ini();
  for (const char* name : {"DIAL1", "DIAL2"}) {
    TargetRecord dial{name, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, false, ""};
    dial.protocol = CO_PROT_ASY;
    dial.address = "5550000";
    put_target(dial);
  }
  put_silent_target("TCP1");
  uint32_t seq = 0;
  for (const char* name : {"DIAL1", "DIAL2", "TCP1"}) put_scheduled(name, 2, ++seq);
  start_sched();
  ASSERT_EQ(sw_daca_cntl(ctx_)->max_async_tasks, 1u);
  ASSERT_TRUE(wait_until([&] { return retrying("TCP1") && (retrying("DIAL1") || retrying("DIAL2")); })) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(retrying("DIAL1") + retrying("DIAL2"), 1) << "one asynchronous start in the scan";
  const std::string waiting = retrying("DIAL1") ? "DIAL2" : "DIAL1";
  EXPECT_EQ(state(waiting).first, SH_WORK_PENDING);
  move_clock(31);
  EXPECT_TRUE(wait_until([&] { return retrying(waiting); })) << log();
  EXPECT_EQ(stop_sched(), 0);
}

// A mobile client's retry that would fire after its connection window has
// shut gives the request back to the schedule and closes the window, in
// the table and in the target's record.
TEST_F(SchedAgents, AMobileClientsRetryOutsideItsWindowSendsTheRequestBackAndClosesTheWindow) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_installation("DACA RETRY TIME: 3600\n");
  start_task();
  clock_at_hour(18);  // the window shuts at 18:30, the retry would fire at 19:00
  TargetRecord mob{"MOB1", DB_CLIENT | DB_TARGET_LOCAL | DB_MOBILE, DB_TARGET_PUSH, 0xC1, true, ""};
  mob.protocol = CO_PROT_TCP;
  mob.address = "127.0.0.1";
  mob.port = port_;
  put_target(mob);
  put_scheduled("MOB1", 2, 1);
  start_sched();
  EXPECT_EQ(state("MOB1").first & (SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED), SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED);
  ASSERT_TRUE(wait_until([&] { return retrying("MOB1"); })) << log();
  EXPECT_EQ(stored_window_byte("MOB1"), 0xC1);
  move_clock(31);
  ASSERT_TRUE(wait_until([&] { return stored_window_byte("MOB1") == 0x01; })) << log();
  const auto [flags, retry] = state("MOB1");
  EXPECT_EQ(flags & (SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED | SH_RETRYING), 0u);
  const std::vector<std::vector<uint8_t>> scheduled_now = read_queue("KVXSHSCH");
  ASSERT_EQ(scheduled_now.size(), 1u);
  EXPECT_EQ(as_entry(scheduled_now[0]).status, 1) << "waiting again";
  EXPECT_EQ(stop_sched(), 0);
}

}  // namespace
