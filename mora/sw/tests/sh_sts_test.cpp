// Server-to-server work through the real scheduler and the kvxsts stand-in:
// work for a connection of type STS waits on that connection's queue, the
// stand-in serves it (HIGH before LOW, each by request number), completed
// work leaves the schedule queue and expired work is failed to the request
// handler; a failed queue retries after STS RETRY TIME; a stand-in killed
// outright leaves its queue ACTIVE and its count until the scheduler's
// next start, which puts the waiting work back on its queue.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mora/sw/tests/sh_sched_env.h"
#include "tests/road.h"
#include "platform/test_install.h"

namespace {

using namespace sh_sched;

class SchedSts : public Sched {
 protected:
  void make_sts_installation() {
    make_installation("CONFIGURATION: SERVER_WITH_COMMS\n");
    fs::create_directories(dir() / "db" / "snadscon");
    msg_test::write_file(dir() / "db" / "snadscon" / "CONN1", "TYPE: STS\n");
    msg_test::write_file(dir() / "db" / "snadscon" / "SNA1", "TYPE: SNA\n");
  }
  void script(const std::string& lines) { platform_ini("[kvxsts]\n" + lines); }
  void move_clock(int64_t seconds, const std::string& lines = "") {
    now_ += seconds;
    script(lines);
  }
  // Work of the schedule queue for a connection, waiting for it.
  QUEUE_ENTRY sts_work(const char* conn, uint32_t request_no, uint16_t priority = 0) {
    QUEUE_ENTRY e = scheduled("", 1, request_no, priority);
    co::bytes::field_put(e.connection, conn);
    return e;
  }
  // What the stand-in carried, one line each: "<conn> <request no> <priority>".
  std::vector<std::string> carried() const {
    std::vector<std::string> out;
    std::ifstream in(dir() / "kvxsts.record");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }
  // The state of CONN1's queue and the STS task count, under the lock.
  std::pair<uint16_t, uint16_t> conn1() {
    std::pair<uint16_t, uint16_t> out{0xFFFF, 0xFFFF};
    SW_HANDLE h{};
    if (sw_open(ctx_, &h) != 0) return out;
    if (sw_lock(ctx_, &h) == 0) {
      SW_Q_ID id{};
      if (sw_find_q(ctx_, &h, "CONN1", &id) != nullptr) out = {sw_get_q_ptr(ctx_, &h, &id)->q_state, h.seg->sts_tasks};
      sw_unlock(ctx_, &h);
    }
    sw_close(ctx_, &h);
    return out;
  }
  // The running stand-in the scheduler started, or -1.
  pid_t standin() const { return road::child_of(sched_.pid(), "kvxsts"); }
};

TEST_F(SchedSts, WorkWaitsOnItsQueueAndTheStandInCarriesHighBeforeLowAndFailsWhatExpired) {
  make_sts_installation();
  start_task();
  script("");
  put_scheduled(sts_work("CONN1", 3));
  put_scheduled(sts_work("CONN1", 5, 1));
  put_scheduled(sts_work("CONN1", 2));
  QUEUE_ENTRY late = sts_work("CONN1", 4);
  late.exec_time_wnd.notaft = {{2020, 1, 1}, {0, 0, 0, 1}};
  put_scheduled(late);
  put_scheduled(sts_work("CONN9", 6));
  start_sched();
  ASSERT_TRUE(wait_until([&] { return read_queue("KVXSHSCH").empty() && read_queue("KVXRHIPT").size() == 2; }))
      << log();
  EXPECT_EQ(carried(), (std::vector<std::string>{"CONN1 5 1", "CONN1 2 0", "CONN1 3 0"}));
  EXPECT_EQ(count_in_log("KVXSH263E"), 1u) << "CONN9 is not configured";
  std::vector<uint32_t> senses;
  for (const auto& r : read_queue("KVXRHIPT")) senses.push_back(sense_of(as_entry(r)));
  EXPECT_EQ(senses, (std::vector<uint32_t>{0x80190004, 0x08380009}));
  ASSERT_TRUE(wait_until([&] { return conn1() == std::pair<uint16_t, uint16_t>{SW_QS_EMPTY, 0}; }));
  EXPECT_EQ(sc()->count, 0u);
  EXPECT_EQ(stop_sched(), 0);
}

TEST_F(SchedSts, NewWorkForAConnectionGoesOnItsQueueAndAFailedQueueRetriesAfterItsTime) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_sts_installation();
  start_task();
  script("fail = CONN1\n");
  start_sched();
  put_input(sts_work("CONN1", 0));
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSV010I") == 1; })) << log();
  EXPECT_EQ(count_in_log("KVXSH267I"), 1u);
  EXPECT_EQ(conn1(), (std::pair<uint16_t, uint16_t>{SW_QS_RETRY, 0}));
  EXPECT_EQ(read_queue("KVXSHSCH").size(), 1u);
  // Past the start timer but not the retry time: nothing starts.
  move_clock(31);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(conn1().first, SW_QS_RETRY);
  EXPECT_TRUE(carried().empty());
  move_clock(300);
  ASSERT_TRUE(wait_until([&] { return read_queue("KVXSHSCH").empty(); })) << log();
  EXPECT_EQ(carried().size(), 1u);
  EXPECT_EQ(count_in_log("KVXSV010I"), 1u);
  EXPECT_EQ(stop_sched(), 0);
}

TEST_F(SchedSts, AKilledStandInKeepsItsQueueActiveUntilTheSchedulerRestartsAndServesIt) {
  make_sts_installation();
  ::setenv("kvxitrc", "2", 1);
  start_task();
  script("hang = CONN1\n");
  put_scheduled(sts_work("CONN1", 1));
  start_sched();
  ASSERT_TRUE(wait_until([&] { return conn1() == std::pair<uint16_t, uint16_t>{SW_QS_ACTIVE, 1}; })) << log();
  // A reload keeps the queue the stand-in serves active.
  co_set_signal(ctx_, EV_CFG, 1);
  const auto traced = [&] {
    return msg_test::read_file(dir() / "kvxtrc1").find("Complete deconfiguration of all STS connections") !=
               std::string::npos ||
           msg_test::read_file(dir() / "kvxtrc2").find("Complete deconfiguration of all STS connections") !=
               std::string::npos;
  };
  ASSERT_TRUE(wait_until(traced));
  EXPECT_EQ(conn1(), (std::pair<uint16_t, uint16_t>{SW_QS_ACTIVE, 1}));
  const pid_t pid = standin();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return road::ended(pid); }));
  // Nothing gives the queue back while this scheduler runs.
  move_clock(31, "hang = CONN1\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(conn1(), (std::pair<uint16_t, uint16_t>{SW_QS_ACTIVE, 1}));
  EXPECT_EQ(standin(), -1);
  EXPECT_EQ(stop_sched(), 0);
  script("");
  start_sched();
  ASSERT_TRUE(wait_until([&] { return read_queue("KVXSHSCH").empty(); })) << log();
  EXPECT_EQ(carried(), (std::vector<std::string>{"CONN1 1 0"}));
  ASSERT_TRUE(wait_until([&] { return conn1() == std::pair<uint16_t, uint16_t>{SW_QS_EMPTY, 0}; }));
  EXPECT_EQ(stop_sched(), 0);
}

// A scheduler whose STS program cannot be started (a copy of kvxschd in a
// directory without kvxsts) logs the failed start and still waits out the
// start timer before the next try, as after a start that worked.
TEST_F(SchedSts, AFailedStartOfTheStsTaskRestartsTheStartTimer) {
  make_sts_installation();
  ::setenv("kvxitrc", "4", 1);
  start_task();
  script("");
  put_scheduled(sts_work("CONN1", 1));
  const fs::path bin = std::getenv("KVX_BIN"), alone = dir() / "alone";
  fs::create_directories(alone);
  fs::copy_file(bin / "kvxschd", alone / "kvxschd");
  for (const auto& f : fs::directory_iterator(bin))
    if (f.path().extension() == ".so") fs::create_symlink(f.path(), alone / f.path().filename());
  start_sched((alone / "kvxschd").string());
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH220E") == 1; })) << log();
  // Two more idle passes of the loop, each of which would have tried again.
  const auto idle_passes = [&] {
    size_t n = 0;
    for (const char* file : {"kvxtrc1", "kvxtrc2"}) n += road::count(msg_test::read_file(dir() / file), "Failed to get input");
    return n;
  };
  const size_t passes = idle_passes();
  ASSERT_TRUE(wait_until([&] { return idle_passes() >= passes + 2; }, 30));
  EXPECT_EQ(count_in_log("KVXSH220E"), 1u) << "the next try waits for the timer";
  move_clock(31);
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH220E") == 2; })) << log();
  EXPECT_EQ(read_queue("KVXSHSCH").size(), 1u) << "the work waits for a start that works";
  EXPECT_EQ(stop_sched(), 0);
}

// An installation with communications that never had a connection record
// has no place for them: the scheduler starts with no queue.
TEST_F(SchedSts, AnInstallationWithoutConnectionRecordsStartsWithNoQueue) {
  make_installation("CONFIGURATION: SERVER_WITH_COMMS\n");
  start_task();
  ASSERT_FALSE(fs::exists(dir() / "db" / "snadscon"));
  start_sched();
  ASSERT_TRUE(wait_until([&] { return sc()->running == SCHD_RUNNING; })) << log();
  EXPECT_EQ(conn1().first, 0xFFFF);
  EXPECT_EQ(count_in_log("KVXSH061E"), 0u);
  EXPECT_EQ(stop_sched(), 0);
}

}  // namespace
