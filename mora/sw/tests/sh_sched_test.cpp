// kvxschd as a real process in a server installation made by kvxdbini: the
// target control table it loads, its stops on signal 2, the reload on
// signal 1 and what survives it, a full table, the schedule list rebuilt
// the same after SIGKILL and after a restart of the whole installation, and
// agent work taken by another process as the request-block server takes it.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/ident.h"
#include "mora/co/vector.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "platform/fault.h"
#include "mora/sw/tests/sh_sched_env.h"
#include "mora/sw/tests/sw_testenv.h"
#include "tests/support/ports.h"
#include "tests/support/program_dir.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace {

using namespace sh_sched;

TEST_F(Sched, LoadsAThousandTargetsAndStopsOnSignal2) {
  make_installation();
  start_task();
  for (int i = 0; i < 1000; ++i) put_target("AGENT" + std::to_string(i));
  put_target("REMOTESRV", DB_SERVER | DB_TARGET_REMOTE);
  put_target("REMOTEAGENT", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, 0, false, "REMOTESRV");
  put_target("FOCAL1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_RTFOCAL);
  put_target("MOBILE1", DB_CLIENT | DB_TARGET_LOCAL | DB_MOBILE, DB_TARGET_PUSH, 0xC1, true);
  msg_test::write_file(dir() / "kvxstsqu", std::string("\x02\x00", 2));
  start_sched();
  EXPECT_EQ(tcf()->max_tgt, 1000u + 4u) << "every target of this server, the server itself, not the remote agent";
  EXPECT_EQ(find("REMOTEAGENT"), nullptr);
  ASSERT_NE(find("REMOTESRV"), nullptr);
  ASSERT_NE(find("SRV1"), nullptr);
  EXPECT_EQ(find("SRV1")->status_flags, SH_TASK_ACTIVE);
  EXPECT_EQ(find("AGENT999")->status_flags, 0u);
  EXPECT_EQ(find("AGENT999")->curr_req, SW_NONE);
  const TGT_CONFIG* mobile = find("MOBILE1");
  ASSERT_NE(mobile, nullptr);
  EXPECT_EQ(mobile->status_flags, SH_REPORTS_UPLOADED | SH_CONN_WIN_OPEN);
  EXPECT_EQ(mobile->open_req.seq_no, 0xFFFFFFFFu) << "the stored window is signalled for recovery";
  EXPECT_EQ(mobile->dstn_window_stop.hour, 18u);
  const DACA_CNTL* dc = sw_daca_cntl(ctx_);
  EXPECT_EQ(dc->max_daca_tasks, 6u);
  EXPECT_EQ(dc->max_sdaca_tasks, 2u);
  EXPECT_EQ(dc->sts_quiesced, 1) << "bit 0x0002 of the quiesce word";
  ASSERT_TRUE(wait_until([&] { return sc()->running == SCHD_RUNNING; }));
  EXPECT_EQ(stop_sched(3), 0) << "a quiesce ends the loop as a shutdown does";
  EXPECT_EQ(count_in_log("KVXSH002I"), 1u);
  EXPECT_EQ(sc()->running, SCHD_STOPPED);
  EXPECT_EQ(under_lock([] {}), SW_RC_NO_AREA) << "the work area went with the scheduler";
}

// The agent sessions a scheduler runs at once (MAX CONNECTIONS 6, MAX
// SERVER CONNS 2) by the files its process may hold open (512 of its own,
// 16 a session; the limits only lowered, as any user may): a soft limit is
// raised to its hard one; a limit that cannot carry every session caps the
// agent sessions, with the reason logged once at the start, rather than
// stopping the scheduler when one session more finds no file to open.
TEST_F(Sched, AgentSessionsAreCappedByTheFilesTheProcessMayHoldOpen) {
  make_installation();
  start_task();
  const struct {
    const char* what;
    rlim_t soft, hard;
    int sessions;
    size_t warned;
  } cases[] = {
      {"room for every session", 512 + 8 * 16, 512 + 8 * 16, 6, 0},
      {"a low soft limit below a high enough hard one", 100, 512 + 8 * 16, 6, 0},
      {"room for five beside its own files", 512 + 5 * 16, 512 + 5 * 16, 3, 1},
      {"room for none", 256, 256, 1, 1},
  };
  for (const auto& c : cases) {
    const size_t before = count_in_log("KVXSH340W");
    const int sessions = msg_test::in_child([&] {
      const rlimit limit{c.soft, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
      return as_scheduler([](CO_CTX ctx) { return int(sw_daca_cntl(ctx)->max_daca_tasks); });
    });
    EXPECT_EQ(sessions, c.sessions) << c.what << log();
    EXPECT_EQ(count_in_log("KVXSH340W") - before, c.warned) << c.what << log();
  }
}

TEST_F(Sched, ReloadKeepsRetryingAndRebuildsWorkPendingAndDropsTheDeconfigured) {
  make_installation();
  ::setenv("kvxitrc", "2", 1);
  start_task();
  for (const char* name : {"RETRY1", "WORK1", "GONE1"}) put_target(name);
  put_target("FOCAL1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_RTFOCAL);
  put_scheduled("WORK1", 2, 7);
  msg_test::write_file(dir() / "kvxstsqu", "\x02");
  start_sched();
  EXPECT_EQ(sw_daca_cntl(ctx_)->sts_quiesced, 0) << "a one-byte quiesce file means no quiesce";
  uint32_t deadline = 0;
  ASSERT_EQ(under_lock([&] {
              TGT_CONFIG* r = find("RETRY1");
              r->status_flags |= SH_RETRYING;
              r->retry_timer = deadline = co_start_timer(ctx_, 500);
              find("GONE1")->status_flags |= SH_RETRYING;
            }),
            0);
  EXPECT_EQ(find("WORK1")->status_flags, SH_WORK_PENDING);
  del_target("GONE1");
  co_set_signal(ctx_, EV_CFG, 1);
  ASSERT_TRUE(wait_until([&] { return find("GONE1") == nullptr; }));
  ASSERT_EQ(under_lock([&] {
              EXPECT_EQ(find("RETRY1")->status_flags, SH_RETRYING);
              EXPECT_EQ(find("RETRY1")->retry_timer, deadline);
              const TGT_CONFIG* w = find("WORK1");
              EXPECT_EQ(w->status_flags, SH_WORK_PENDING) << "set again by the rebuild";
              ASSERT_NE(w->curr_req, SW_NONE);
              EXPECT_EQ(sr_elem(sc(), w->curr_req)->request_no, 7u);
            }),
            0);
  EXPECT_EQ(stop_sched(), 0);
  const std::string trace = msg_test::read_file(dir() / "kvxtrc1") + msg_test::read_file(dir() / "kvxtrc2");
  EXPECT_NE(trace.find("Target GONE1 deconfigured"), std::string::npos);
  EXPECT_NE(trace.find("Focal point record found. Name is FOCAL1"), std::string::npos);
}

TEST_F(Sched, AFullTargetTableEndsTheStart) {
  make_installation("MAX LOCAL TARGETS: 2\nMAX SERVER TARGETS: 1\n");
  start_task();
  for (const char* name : {"T1", "T2", "T3", "T4"}) put_target(name, DB_CLIENT);
  ASSERT_EQ(sched_.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxschd", {}), 0);
  EXPECT_EQ(wait_sched(), CO_EXIT_FATAL);
  EXPECT_EQ(count_in_log("KVXSH279E"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXSH001I"), 0u);
  EXPECT_EQ(count_in_log("KVXSH002I"), 0u);
}

// The scheduler run from a program directory where its connection server is
// a file that is no library.
TEST_F(Sched, AFailedRequestExchangeStartEndsWithAFailureCode) {
  make_installation();
  start_task();
  const test_support::ProgramDir programs("kvxrbas");
  start_sched(programs.program("kvxschd"));
  EXPECT_EQ(wait_sched(), CO_EXIT_FATAL);
  EXPECT_EQ(sc()->running, SCHD_STOPPED) << "the exit routine ran";
  EXPECT_EQ(count_in_log("KVXRX106E: The request-exchange library kvxrbas cannot be loaded (return code 289); the scheduler ends."),
            1u)
      << log();
}

// A scheduler whose TCP/IP PORT another program listens at: its listener
// cannot listen, and the start fails with the reason in words instead of
// running on deaf.
TEST_F(Sched, AListenerThatCannotListenFailsTheStartWithTheReason) {
  // The process's own port, which every configuration here names, taken by
  // a listener of the test's.
  const uint16_t port = msg_test::process_port();
  const int taken = test_ports::listener_at(port);
  ASSERT_GE(taken, 0) << std::strerror(errno);
  make_installation();
  start_task();
  start_sched();
  EXPECT_EQ(wait_sched(), CO_EXIT_FATAL);
  ::close(taken);
  EXPECT_EQ(count_in_log("KVXRX107E: No connection can be taken over protocol T at 127.0.0.1:" + std::to_string(port) +
                         ": Address already in use; the scheduler ends."),
            1u)
      << log();
  EXPECT_EQ(count_in_log("KVXSH002I"), 0u) << "it never ran";
}

// The test process never starts a task here: its forked children do, so that
// once they and the scheduler have ended no process of the installation is
// left and the shared areas are made afresh.
TEST_F(Sched, KilledSchedulerRestartsToTheSameScheduleAndBlocksNobody) {
  make_installation();
  ASSERT_EQ(with_task([&] {
              for (const char* name : {"A", "B", "C"}) put_target(name);
              put_scheduled("A", 1, 40);
              put_scheduled("B", 2, 41);
              put_scheduled("A", 1, 12, 1);
              put_scheduled("C", 9, 13);
              put_scheduled("A", 8, 30);
              return 0;
            }),
            0);
  // Another server process: it keeps the shared areas and its handle of the
  // work area while the scheduler is killed and started again.
  const fs::path opened = dir() / "opened", killed = dir() / "killed", locked = dir() / "locked",
                 release = dir() / "release";
  pid_t holder = msg_test::start_child([&] {
    start_task();
    SW_HANDLE h{};
    if (!wait_until([&] { return sw_open(ctx_, &h) == 0; })) return 1;
    msg_test::hand_over_file(opened, "");
    msg_test::wait_file(killed, 120);
    const bool running_kept = sc()->running != SCHD_STOPPED;  // a killed scheduler runs no exit routine
    const uint16_t rc = sw_lock(ctx_, &h);
    if (rc == 0) sw_unlock(ctx_, &h);
    msg_test::hand_over_file(locked, std::to_string(running_kept) + " " + std::to_string(rc));
    msg_test::wait_file(release, 120);
    sw_close(ctx_, &h);
    end_task();
    return 0;
  });
  start_sched();
  ASSERT_TRUE(msg_test::wait_file(opened, 30));
  const std::string first = child_snapshot();
  ASSERT_FALSE(first.empty());

  kill_sched();
  msg_test::hand_over_file(killed, "");
  ASSERT_TRUE(msg_test::wait_file(locked, 30));
  EXPECT_EQ(msg_test::read_file(locked), "1 3") << "nobody works on the areas of a dead scheduler";
  start_sched();
  EXPECT_EQ(count_in_log("KVXSH262E"), 0u);
  EXPECT_EQ(child_snapshot(), first);

  msg_test::hand_over_file(release, "");
  EXPECT_EQ(msg_test::wait_child(holder), 0);
  kill_sched();
  start_sched();
  EXPECT_EQ(count_in_log("KVXCO015I: Task kvxschd"), 3u);
  EXPECT_EQ(child_snapshot(), first);
  ASSERT_EQ(with_task([&] { return static_cast<int>(co_set_signal(ctx_, EV_SHUT, 4)); }), 0);
  EXPECT_EQ(wait_sched(), 0);
}

TEST_F(Sched, AnotherProcessTakesTheAgentWorkOfTheRebuild) {
  make_installation();
  start_task();
  put_target("AGENT1");
  put_scheduled("AGENT1", 2, 9);
  start_sched();
  const fs::path out = dir() / "taken";
  // As the request-block server serves the agent's 'RR' and 'PR'.
  auto take = [&](uint32_t timeout_ms) {
    return msg_test::in_child([&] {
      msg_test::Task task("rbtest");
      SW_HANDLE h{};
      SW_TRG_ID id{};
      if (sw_open(task.ctx(), &h) != 0) return 80;
      uint16_t rc = sw_activate_daca(task.ctx(), &h, "AGENT1", &id, 0, 0);
      if (rc != 0) return 81;
      if (sw_open_daca_q(task.ctx(), &h, "AGENT1", &id) != 0) return 82;
      CO_QUEUE_REC* q = nullptr;
      if (co_open_secq(task.ctx(), "KVXSHSCH", &q, 128, 512, "D ") != 0) return 83;
      QUEUE_ENTRY e{};
      uint16_t len = sizeof e;
      rc = sw_get_daca(task.ctx(), &h, &id, &e, &len, q, timeout_ms, nullptr);
      msg_test::write_file(out, std::to_string(e.status) + " " + std::to_string(e.request_no));
      if (rc == 0) sw_done_daca(task.ctx(), &h, &id);
      sw_close_daca_q(task.ctx(), &h);
      sw_deact_daca(task.ctx(), &h, &id, 0, 0, 0);
      co_close_secq(task.ctx(), q);
      sw_close(task.ctx(), &h);
      return static_cast<int>(rc);
    });
  };
  if (sc()->running == SCHD_LOADED) {
    EXPECT_EQ(take(1000), SW_RC_LOADING);
  }
  ASSERT_TRUE(wait_until([&] { return sc()->running == SCHD_RUNNING; }));
  EXPECT_EQ(take(10000), 0);
  EXPECT_EQ(msg_test::read_file(out), "9 9");
  ASSERT_EQ(under_lock([&] {
              const TGT_CONFIG* t = find("AGENT1");
              EXPECT_EQ(t->status_flags, 0u) << "the report cleared WORK PENDING, the session ended";
              ASSERT_NE(t->curr_req, SW_NONE);
              EXPECT_TRUE(sr_elem(sc(), t->curr_req)->flags & SR_STARTED);
            }),
            0);
  EXPECT_EQ(stop_sched(), 0);
}

}  // namespace

// The input step of the real scheduler: an inventory for four targets and
// the roads of the others. In its window the request becomes its agent's
// work (WORK PENDING, element SR_FOR_DACA, record in status 2); out of its
// window it waits; a target that is gone and a request that SNA/DS cannot
// carry are failed to the request handler with their sense codes; an
// expired request and one that finds the schedule list full are failed;
// an install for an SNA/DS connection goes to the gateway. Every entry
// leaves the input queue.
class SchedInput : public Sched {};

TEST_F(SchedInput, AnInventoryGoesToItsAgentInItsWindowAndEveryOtherEntryLeavesTheInputQueue) {
  make_installation("MAX REQUESTS: 3\n");
  start_task();
  mrx_date today;
  mrx_time now;
  co_date_time(ctx_, &today, &now);
  put_target("T1");
  put_target(TargetRecord{"T2", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, false, "", (now.hour + 2) % 24,
                          (now.hour + 3) % 24});
  put_target("T3");
  DB_SNADS_CONN conn{};
  co::bytes::field_put(conn.name, "CONN1");
  conn.protocol = 2;
  conn.conn_type = 1;
  ASSERT_EQ(db_put(ctx_, DB_SCN, 1, conn.name, &conn, sizeof conn), 0) << log();
  start_sched();

  put_input(inventory("T1", 1));
  put_input(inventory("T2", 2));
  put_input(inventory("GONE", 3));
  put_input(inventory("T3", 4, 4));
  put_input(inventory("T2", 5));
  put_input(inventory("T2", 6));  // the list holds 3: T1's, and T2's two
  QUEUE_ENTRY over_snads = inventory("R9", 7);
  co::bytes::field_put(over_snads.connection, "CONN1");
  put_input(over_snads);
  QUEUE_ENTRY install = inventory("R9", 8);
  install.type = Q_INSTALL_REQ;
  co::bytes::field_put(install.connection, "CONN1");
  put_input(install);

  ASSERT_TRUE(wait_until([&] { return read_queue("KVXSHIPT").empty(); })) << log();
  ASSERT_TRUE(wait_until([&] {
    bool given = false;
    under_lock([&] {
      const TGT_CONFIG* t1 = find("T1");
      given = (t1->status_flags & SH_WORK_PENDING) && t1->curr_req != SW_NONE &&
              sr_elem(sc(), t1->curr_req)->comp_for == SR_FOR_DACA;
    });
    return given;
  })) << log();
  under_lock([&] {
    EXPECT_EQ(find("T2")->curr_req, SW_NONE) << "out of its window it waits";
    EXPECT_EQ(find("T2")->req_count, 2u);
    EXPECT_EQ(sc()->count, 3u);
  });
  size_t started = 0, waiting = 0;
  for (const auto& r : read_queue("KVXSHSCH")) {
    const QUEUE_ENTRY& e = as_entry(r);
    if (co::bytes::field_get(e.destination, 64) == "T1") started += e.status == 2;
    if (co::bytes::field_get(e.destination, 64) == "T2") waiting += e.status == 1;
  }
  EXPECT_EQ(started, 1u) << "rewritten in status 2 before it went to its agent";
  EXPECT_EQ(waiting, 2u);

  std::map<uint32_t, uint32_t> sense_by_seq;
  for (const auto& r : read_queue("KVXRHIPT")) sense_by_seq[as_entry(r).req_id.seq_no] = sense_of(as_entry(r));
  EXPECT_EQ(sense_by_seq[3], 0x08060001u) << log();
  EXPECT_EQ(sense_by_seq[4], 0x08380009u) << "through the report processing of the input queue" << log();
  EXPECT_EQ(sense_by_seq[6], 0x08380010u) << "through the report processing of the input queue" << log();
  EXPECT_EQ(sense_by_seq[7], 0x10030000u) << log();
  const auto gateway = read_queue("KVXNGAIN");
  ASSERT_EQ(gateway.size(), 1u);
  EXPECT_EQ(as_entry(gateway[0]).req_id.seq_no, 8u);
  for (const char* message : {"KVXSH054W", "KVXSH261E", "KVXSH286E", "KVXSH268I", "KVXSH008I"})
    EXPECT_GE(count_in_log(message), 1u) << message << log();
  EXPECT_EQ(stop_sched(), 0);
}

// A due fetch for a server target, killed at each queue write of its input
// step (the rewrite to status 2, the forced write of its new file id, the
// registration of the use, the move to the schedule) and taken again by a
// restarted scheduler once no process of the installation is left: it ends
// once with its agent, in status 2, holding one file id whose use is
// registered.
TEST_F(SchedInput, AFetchKilledAtEachWriteOfItsIntakeEndsWithItsAgentOnce) {
  make_installation();
  ASSERT_EQ(with_task([&] {
              put_target("REMOTESRV", DB_SERVER | DB_TARGET_REMOTE);
              return 0;
            }),
            0);
  const fs::path result = dir() / "result";
  bool completed = false;
  for (long at = 1; at <= 60 && !completed; ++at) {
    SCOPED_TRACE("killed at queue write " + std::to_string(at));
    const int first = as_scheduler([&](CO_CTX ctx) {
      QUEUE_ENTRY e = inventory("REMOTESRV", static_cast<uint32_t>(at), ST_READY);
      e.type = QE_TYPE_FETCH;
      e.flags = RR_RETRIEVE;
      std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
      std::memcpy(rec.data(), &e, sizeof e);
      co::bytes::store16le(rec.data() + QE_FIXED_LEN, CO_V_END);
      uint16_t recid = 0;
      if (co_put_secq(ctx, sh_tws(ctx)->input_q, rec.data(), QE_EMPTY_LEN, &recid, nullptr) != 0) return 91;
      plat::fault_arm({.mode = plat::FaultMode::kill, .at = at, .layers = plat::kFaultQueues,
                       .ops = plat::kFaultWrite});
      input_step(ctx);
      plat::fault_disarm();
      return 0;
    });
    ASSERT_TRUE(first == 0 || first == 128 + SIGKILL) << first << log();
    completed = first == 0;
    // The restart finishes the entry and tells what it finds.
    ASSERT_EQ(as_scheduler([&](CO_CTX ctx) {
                SH_TWS* tws = sh_tws(ctx);
                input_step(ctx);
                std::string text;
                size_t n = 0;
                for (uint16_t recid = SECQ_START;; ++n) {
                  uint16_t len = SH_MAX_ENTRY;
                  if (co_getnxt_secq(ctx, tws->sched_q, tws->q_entry2, &len, &recid, nullptr) != 0) break;
                  const QUEUE_ENTRY* q = reinterpret_cast<const QUEUE_ENTRY*>(tws->q_entry2);
                  FS_UFID u{};
                  std::memcpy(&u, &q->dc_names.data_ufid, sizeof u);
                  text += std::to_string(q->status) + " " + std::to_string(db_ufid_test_use(ctx, &u)) + ";";
                }
                uint16_t target = 0;
                sh_find_tgt_idx(ctx, "REMOTESRV", &target);
                const TGT_CONFIG* t = sh_tgt(tws->tcf, target);
                text += std::to_string(n) + " " + std::to_string(t->curr_req != SW_NONE) + " " +
                        std::to_string((t->status_flags & SH_WORK_PENDING) != 0);
                uint16_t len = SH_MAX_ENTRY, recid = 0;
                text += co_geth_secq(ctx, tws->input_q, tws->q_entry, &len, &recid, nullptr, 0) == 0 ? " left" : "";
                msg_test::write_file(result, text);
                // The next round starts from an empty schedule.
                co_purge_secq(ctx, tws->sched_q);
                return 0;
              }),
              0)
        << log();
    EXPECT_EQ(msg_test::read_file(result), "2 " + std::to_string(FM_RC_BIT_SET) + ";1 1 1") << log();
  }
  EXPECT_TRUE(completed) << "the step has fewer queue writes than the loop tries";
}

// What an SNA/DS connection carries: refused requests are failed to the
// request handler with X'10030000', reports it cannot carry are dropped,
// a cancel is dropped, everything else goes to the gateway.
TEST_F(SchedInput, AnSnadsConnectionCarriesOnlyWhatItCan) {
  make_installation();
  start_task();
  DB_SNADS_CONN conn{};
  co::bytes::field_put(conn.name, "CONN1");
  conn.protocol = 2;
  conn.conn_type = 1;
  ASSERT_EQ(db_put(ctx_, DB_SCN, 1, conn.name, &conn, sizeof conn), 0) << log();
  co::bytes::field_put(conn.name, "STS1");
  conn.conn_type = 2;
  ASSERT_EQ(db_put(ctx_, DB_SCN, 1, conn.name, &conn, sizeof conn), 0) << log();
  start_sched();
  enum Way { kGateway, kFailed, kDropped };
  struct Case {
    const char* what;
    uint16_t category, type;
    uint32_t flags = 0;
    uint16_t unsolicited = 0;
    uint32_t autoreg_type = 0;
    const char* conn = "CONN1";
    Way way;
    uint32_t sense = 0x10030000;
  } cases[] = {
      {"install", QE_REQUEST, Q_INSTALL_REQ, 0, 0, 0, "CONN1", kGateway},
      {"send and install", QE_REQUEST, Q_SINSTALL_REQ, 0, 0, 0, "CONN1", kGateway},
      {"install of a local file", QE_REQUEST, Q_INSTALL_REQ, RR_UNCAT_SEND, 0, 0, "CONN1", kFailed},
      {"inventory", QE_REQUEST, Q_RET_INV_REQ, 0, 0, 0, "CONN1", kFailed},
      {"open connection window", QE_REQUEST, Q_OPEN_CONN_WIN_REQ, 0, 0, 0, "CONN1", kFailed},
      {"cancel", QE_COMMAND, Q_CANCEL_CMD, 0, 0, 0, "CONN1", kDropped},
      {"install report", QE_REPORT, Q_INSTALL_RPT, 0, 0, 0, "CONN1", kGateway},
      {"inventory report", QE_REPORT, Q_RET_INV_RPT, 0, 0, 0, "CONN1", kDropped},
      {"unsolicited report 2", QE_REPORT, Q_INSTALL_RPT, 0, 2, 0, "CONN1", kDropped},
      {"fetch report of a local file", QE_REPORT, Q_FETCH_RPT, RR_UNCAT_RETRIEVE, 0, 0, "CONN1", kDropped},
      {"store report without its data", QE_REPORT, Q_STORE_RPT, 0, 0, 0, "CONN1", kDropped},
      {"registration report type 1", QE_REPORT, Q_AUTOREG_RPT, 0, 0, 1, "CONN1", kGateway},
      {"registration report type 2", QE_REPORT, Q_AUTOREG_RPT, 0, 0, 2, "CONN1", kDropped},
      {"unknown connection", QE_REQUEST, Q_INSTALL_REQ, 0, 0, 0, "NOSUCH", kFailed, 0x80190004},
      {"server-to-server connection", QE_REQUEST, Q_INSTALL_REQ, 0, 0, 0, "STS1", kFailed, 0x80190004},
  };
  uint32_t seq = 100;
  for (const Case& c : cases) {
    QUEUE_ENTRY e = inventory("R9", ++seq);
    e.category = c.category;
    e.type = c.type;
    e.flags = c.flags;
    e.unsolicited = c.unsolicited;
    co::bytes::field_put(e.connection, c.conn);
    // A registration report carries its message type at byte 5228, in its
    // registration vector (12 bytes of data from 5220).
    std::vector<uint8_t> rec(c.autoreg_type ? QE_EMPTY_LEN + 16 : QE_EMPTY_LEN, 0);
    std::memcpy(rec.data(), &e, sizeof e);
    if (c.autoreg_type) {
      co::bytes::store16le(rec.data() + QE_FIXED_LEN, V_AUTOREG_VECTOR);
      co::bytes::store16le(rec.data() + QE_FIXED_LEN + 2, 12);
      co::bytes::store32le(rec.data() + 5228, c.autoreg_type);
      co::bytes::store16le(rec.data() + QE_FIXED_LEN + 16, CO_V_END);
    } else {
      co::bytes::store16le(rec.data() + QE_FIXED_LEN, CO_V_END);
    }
    put_input(rec);
  }
  ASSERT_TRUE(wait_until([&] { return read_queue("KVXSHIPT").empty(); })) << log();
  std::map<uint32_t, uint32_t> failed;
  for (const auto& r : read_queue("KVXRHIPT")) failed[as_entry(r).req_id.seq_no] = sense_of(as_entry(r));
  std::set<uint32_t> gateway;
  for (const auto& r : read_queue("KVXNGAIN")) gateway.insert(as_entry(r).req_id.seq_no);
  seq = 100;
  for (const Case& c : cases) {
    ++seq;
    EXPECT_EQ(gateway.count(seq), c.way == kGateway ? 1u : 0u) << c.what;
    EXPECT_EQ(failed.count(seq), c.way == kFailed ? 1u : 0u) << c.what;
    if (c.way == kFailed) {
      EXPECT_EQ(failed[seq], c.sense) << c.what;
    }
  }
  for (const char* message : {"KVXSH286E", "KVXSH288W", "KVXSH302W", "KVXSH304W", "KVXSH263E", "KVXSH264E"})
    EXPECT_GE(count_in_log(message), 1u) << message << log();
  EXPECT_EQ(stop_sched(), 0);
}
