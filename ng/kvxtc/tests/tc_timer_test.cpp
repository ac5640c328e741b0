// The router's periodic checks in the router's own process: the control
// MUs of expired MU_ID rows, transmission entries made ready again, holds
// that run out, and the start of senders and receivers under their limits.
// The senders and receivers are the test driver linked as kvxts, kvxtr,
// kvxtcps and kvxtcpr in the test's program directory; the installation's
// test clock moves instead of the test sleeping.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/file.h"
#include "mora/co/start/start.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/so_samples.h"
#include "ng/kvxtc/tests/tc_testenv.h"
#include "platform/liveness.h"
#include "platform/process.h"
#include "tests/support/sl_entry.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {
    {"TC_SEND", "kvxts"}, {"TC_RCVE", "kvxtr"}, {"TCP_SEND", "kvxtcps"}, {"TCP_RCVE", "kvxtcpr"}, {"", nullptr}};

namespace {

using tc_test::connection;
namespace fs = std::filesystem;

std::string hex(const uint8_t* b, uint16_t n) {
  static const char* const d = "0123456789ABCDEF";
  std::string out;
  for (uint16_t i = 0; i < n; ++i) out += std::string{d[b[i] >> 4], d[b[i] & 15]};
  return out;
}

constexpr uint16_t kConns = 6;
constexpr const char* kStandins[] = {"kvxts", "kvxtr", "kvxtcps", "kvxtcpr"};

class TcTimers : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    // The router's timers run on the installation's fixed clock.
    KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
    RouterTest::SetUp();
    if (IsSkipped()) return;
    for (uint16_t i = 0; i < kConns; ++i) put_conn(connection("CONN" + std::to_string(i)));
    set_snads({4, 0, 100, 300});
    set_clock();
    make_programs();
    const fs::path bin = std::getenv("KVX_BIN");
    for (const char* p : kStandins) fs::create_hard_link(bin / "kvxttx", programs() / p);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (programs().string() + ":" + (path ? path : "")).c_str(), 1);
    start_in_process();
  }
  void TearDown() override {
    if (task_) stop_tasks();
    RouterTest::TearDown();
  }

  void set_clock() { ASSERT_EQ(kvx_test::set_clock(dir(), now_), 0); }
  // One run of the checks, the clock moved past their interval first.
  void check_after(uint32_t seconds = 31) {
    now_ += seconds;
    set_clock();
    tc_timed_actions(ctx());
  }

 public:
  // For the rows of the tables, which set the router's state through them.
  using RouterTest::ctx;
  TU_CONN& conn(uint16_t i) const { return ctl()->conns[i]; }
  // `n` entries ready to transmit on the connection.
  void ready_entries(uint16_t c, int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(tu_tx_add(ctx(), c, t()->dir_sems[TU_SEND], 240, 0), 0);
  }
  std::vector<std::string> task_args() const {
    std::vector<std::string> out;
    std::ifstream in(dir() / "tasks.args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits until `n` stand-ins that the router started hold their
  // conversation (each tells so in its line of arguments).
  bool tasks_ready(size_t n) {
    return until([&] { return task_args().size() == n; });
  }
  // Ends every stand-in normally and forgets the counts the test set.
  // A lost task ends the chain's tasks as a stop does, the router itself
  // staying for the recovery; the next check finds the connection as it was.
  void expect_chain_ended_for_recovery() {
    EXPECT_EQ(ctl()->shutdown, 0);
    EXPECT_EQ(ctl()->tc_exit_type, 2);
    EXPECT_EQ(ctl()->ng_exit_type, 2);
    EXPECT_EQ(w()->chain_lost, 1);
    ctl()->tc_exit_type = ctl()->ng_exit_type = 0;
    w()->chain_lost = 0;
  }
  void stop_tasks() {
    std::ofstream(dir() / "tasks.stop") << "";
    for (uint16_t i = 0; i < w()->n_started; ++i) {
      const int32_t pid = w()->started[i].pid;
      if (pid != getpid()) {
        EXPECT_TRUE(until([&] { return !plat::process_alive(pid); }));
      }
    }
    fs::remove(dir() / "tasks.stop");
    fs::remove(dir() / "tasks.args");
    w()->n_started = 0;
    for (uint16_t i = 0; i < kConns; ++i) {
      TU_CONN& c = conn(i);
      c.send_task_count = c.send_conv_count = c.rcv_task_count = c.rcv_conv_count = 0;
      c.send_alloc_hold = c.rcv_alloc_hold = 0;
    }
    ctl()->total_send_tasks = ctl()->total_rcv_tasks = 0;
  }
  // Tasks that count as running without a process of their own: records
  // naming this very process, which runs.
  void running(uint16_t c, uint16_t dir, uint16_t tasks, uint16_t convs) {
    (dir == TU_SEND ? conn(c).send_task_count : conn(c).rcv_task_count) = tasks;
    (dir == TU_SEND ? conn(c).send_conv_count : conn(c).rcv_conv_count) = convs;
    for (uint16_t i = 0; i < tasks; ++i) w()->started[w()->n_started++] = {getpid(), c, dir, 0, 1};
    (dir == TU_SEND ? ctl()->total_send_tasks : ctl()->total_rcv_tasks) += tasks;
  }
  // A row of the connection's MU_ID registry in `state`, its timer started now.
  int32_t row_in(uint16_t c, uint16_t dir, uint16_t state, int32_t mu_id) {
    int32_t row = -1;
    if (t()->mus->reg[c][dir].flags & MU_REG_RESET_PENDING) {
      const uint8_t resynch[20] = {};
      EXPECT_EQ(tu_muid_reset(ctx(), c, dir, t()->dir_sems[dir], 1, resynch), 0);
    }
    EXPECT_EQ(tu_muid_receive(ctx(), c, dir, t()->dir_sems[dir], mu_id, 1, &row), 0);
    tu_muid_rows(t()->mus)[row].state = state;
    tu_muid_no_timer(ctx(), c, dir, row);
    tu_muid_timer(ctx(), c, dir, row);
    return row;
  }
  // A request of `stream_bytes` bytes stored as a server object the way a
  // receiver stores it, and a distribution whose last structure is that
  // object: its secure-list element. The object's file name in `file`.
  uint16_t stored_distribution(uint32_t stream_bytes, std::string* file) {
    using namespace so_test;
    const Bytes head = gds(SO_ID_REQUEST, {0x04, 0x01, 0x21, 0x10});
    const auto allocation = [](size_t data_bytes) {
      Bytes size(8, 0);
      co::bytes::store32be(size.data() + 4, static_cast<uint32_t>(data_bytes));
      return gds(SO_ID_ALLOCATION, sf(0x08, size));
    };
    const size_t fixed = head.size() + allocation(0).size() + SO_GDS_HEADER + tail().size();
    const Bytes data(stream_bytes - fixed, 0x5A);
    const Bytes stream = cat({head, allocation(data.size()), gds(SO_ID_CONTENT, data), tail()});
    EXPECT_EQ(stream.size(), stream_bytes);
    FS_UFID server{}, content{};
    EXPECT_EQ(db_ufid_get(ctx(), &server, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(db_ufid_get(ctx(), &content, nullptr, nullptr, "DO", nullptr, nullptr, nullptr), 0);
    const uint8_t ref[8] = {};
    GSI_TWS* gs = t()->gs_session;
    EXPECT_EQ(gs_init_write(ctx(), gs, 1, &server, &content, ref), GS_RC_OK);
    EXPECT_EQ(gs_write(ctx(), gs, stream.data(), static_cast<uint16_t>(stream.size()), &server, &content), GS_RC_OK);
    EXPECT_EQ(gs_term_write(ctx(), gs, 1, &server, &content), GS_RC_OK);
    char name[FM_NAME_MAX + 1] = "";
    EXPECT_EQ(db_ufid_getname(ctx(), &server, nullptr, nullptr, name), 0);
    *file = name;
    std::vector<uint8_t> e = sl_test::gateway_entry(240, 1);
    std::memcpy(&e[SL_SERVER_OBJ], &server, sizeof server);
    co::bytes::store16le(&e[SL_LAST_STRUCT], SL_LLID_SERVER);
    co::bytes::store32le(&e[SL_LAST_BYTE], 0);  // what the partner reported: recounted from the object
    uint16_t id = 0;
    togen tg{};
    EXPECT_EQ(tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg), 0);
    return id;
  }
  std::vector<std::string> control_mus(uint16_t c, uint16_t dir) {
    std::vector<std::string> out;
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t idx = -1;
    while (tu_cmuq_read(ctx(), c, dir, t()->dir_sems[dir], &len, data, &idx) == TU_CMUQ_DONE) out.push_back(hex(data, len));
    return out;
  }

  uint32_t now_ = 1'800'000'000;
};

TEST_F(TcTimers, ControlMusHaveTheirLengthsAndFlags) {
  tc_build_cqmu(ctx(), 7, 2);
  EXPECT_EQ(hex(w()->cmu_buffer, w()->cmu_length), "000E157906030000000704060002");
  const struct {
    uint16_t state, last_struct;
    uint32_t last_byte;
    const char* bytes;
  } crmus[] = {
      {MU_SUSPENDED, SL_LLID_SERVER, 4095, "001F157A03010206030000000704060002 04041574 0A05 00000000 00000FFF"},
      {MU_SUSPENDED, SL_LLID_DEST, 0xFFFFFFFF, "0015157A0301020603000000070406000204041572"},
      {MU_COMPLETED, 0, 0, "0011157A03010306030000000704060002"},
      {MU_TERMINATED, 0, 0, "0011157A03010506030000000704060002"},
  };
  for (const auto& c : crmus) {
    std::string want = c.bytes;
    std::erase(want, ' ');
    tc_build_crmu(ctx(), 7, 2, c.state, c.last_struct, c.last_byte);
    EXPECT_EQ(hex(w()->cmu_buffer, w()->cmu_length), want) << c.state;
  }
}

TEST_F(TcTimers, ChecksRunThirtySecondsApartAndATimedHoldEndsAfterItsTime) {
  tu_hold_tx(ctx(), 0, TU_HOLD_TIMED);  // set at now: hold time 100
  check_after(100);
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_TIMED);
  EXPECT_EQ(logged("KVXTC115I"), 0u);
  // One second later the hold has run out, but the checks ran just now.
  now_ += 1;
  set_clock();
  tc_timed_actions(ctx());
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_TIMED);
  now_ += 29;
  set_clock();
  tc_timed_actions(ctx());
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_TIMED);
  check_after(1);
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_NONE);
  EXPECT_EQ(logged("KVXTC115I"), 1u);
}

TEST_F(TcTimers, ExpiredRowsGetOneControlMuEachByState) {
  int32_t mu_id = 20;
  for (uint16_t s : {MU_TRANSFER_PENDING, MU_TERMINATION_PENDING, MU_RETRY_PENDING, MU_CQMU_PENDING})
    row_in(1, TU_SEND, s, mu_id++);
  row_in(1, TU_RECEIVE, MU_COMPLETED, 40);
  row_in(1, TU_RECEIVE, MU_TERMINATED, 41);
  const int32_t locked = row_in(1, TU_RECEIVE, MU_COMPLETED, 42);
  ASSERT_EQ(tu_muid_lock(ctx(), 1, TU_RECEIVE, t()->dir_sems[TU_RECEIVE], 42, 0), 0);
  const uint32_t locked_start = tu_muid_rows(t()->mus)[locked].timer_start;
  // Suspended receptions: one whose server object holds 4,095 bytes, one
  // whose object cannot be read (another holds it exclusively), which
  // cannot be continued.
  std::string readable, unreadable;
  tu_muid_rows(t()->mus)[row_in(1, TU_RECEIVE, MU_SUSPENDED, 43)].sl_elid = stored_distribution(4095, &readable);
  tu_muid_rows(t()->mus)[row_in(1, TU_RECEIVE, MU_SUSPENDED, 44)].sl_elid = stored_distribution(4095, &unreadable);
  int32_t held = -1;
  ASSERT_EQ(co_open(ctx(), unreadable.c_str(), CO_O_RDONLY | CO_O_DENYRW, &held), 0);
  check_after(30);  // 30 s: not yet past the 60 s time-out of the rows
  EXPECT_TRUE(control_mus(1, TU_SEND).empty());
  check_after(31);
  const std::vector<std::string> sent = control_mus(1, TU_SEND);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent, (std::vector<std::string>{"000E157906030000001404060001", "000E157906030000001504060001",
                                             "000E157906030000001604060001", "000E157906030000001704060001"}));
  EXPECT_EQ(control_mus(1, TU_RECEIVE),
            (std::vector<std::string>{"0011157A03010306030000002804060001", "0011157A03010506030000002904060001",
                                      "001F157A03010206030000002B04060001040415740A050000000000000FFF",
                                      "0011157A03010506030000002C04060001"}));
  co_close(ctx(), held);
  EXPECT_EQ(logged("KVXTC101E"), 1u) << log();
  // The locked row: nothing queued, its timer left as it was.
  EXPECT_EQ(tu_muid_rows(t()->mus)[locked].timer_start, locked_start);
  // The sender started for them; the receiver waits while that sender has
  // no conversation yet.
  EXPECT_EQ(conn(1).send_task_count, 1);
  EXPECT_EQ(conn(1).rcv_task_count, 0);
  EXPECT_TRUE(tasks_ready(1));
  // Queued ones are not queued again, though their timers start again.
  check_after(61);
  EXPECT_TRUE(control_mus(1, TU_SEND).empty());
}

TEST_F(TcTimers, AResynchronisationSkipsTheSendTimersAndAHoldAllTimersButNotItsAllocationHolds) {
  t()->mus->reg[2][TU_SEND].flags |= MU_REG_RESYNCH_IN_PROGRESS;
  row_in(2, TU_SEND, MU_CQMU_PENDING, 30);
  row_in(2, TU_RECEIVE, MU_COMPLETED, 31);
  tu_hold_tx(ctx(), 3, TU_HOLD_OPERATOR);
  row_in(3, TU_SEND, MU_CQMU_PENDING, 32);
  row_in(3, TU_RECEIVE, MU_COMPLETED, 33);
  conn(3).send_alloc_hold = conn(3).rcv_alloc_hold = now_;
  check_after(301);
  EXPECT_TRUE(control_mus(2, TU_SEND).empty());
  EXPECT_EQ(control_mus(2, TU_RECEIVE), std::vector<std::string>{"0011157A0301030603000000" "1F04060001"});
  EXPECT_TRUE(control_mus(3, TU_SEND).empty());
  EXPECT_TRUE(control_mus(3, TU_RECEIVE).empty());
  EXPECT_EQ(conn(3).send_alloc_hold, 0u);
  EXPECT_EQ(conn(3).rcv_alloc_hold, 0u);
  EXPECT_EQ(conn(3).send_task_count + conn(3).rcv_task_count, 0);
}

TEST_F(TcTimers, ExpiredTransmissionEntriesBecomeReadyOrReadyToRestart) {
  ready_entries(2, 2);
  TU_TX_ENTRY* pool = tu_tx_pool(t()->tx);
  const int32_t plain = t()->tx->conn[2].chain[tu_prty_idx(ctx(), 240)].first;
  const int32_t suspended = pool[plain].next;
  for (int32_t i : {plain, suspended}) {
    pool[i].ready = TC_TX_NOT_READY;
    --t()->tx->conn[2].chain[pool[i].prty_idx].xmit_ready;
    tu_tx_timer(ctx(), 2, i);
  }
  const int32_t row = row_in(2, TU_SEND, MU_SUSPENDED, 77);
  tu_muid_no_timer(ctx(), 2, TU_SEND, row);
  pool[suspended].muid_row = row;
  tu_muid_rows(t()->mus)[row].tx_index = suspended;
  check_after(61);
  EXPECT_EQ(pool[plain].ready, TC_TX_READY);
  EXPECT_EQ(pool[suspended].ready, TC_TX_RESTART);
  EXPECT_EQ(t()->tx->conn[2].timer_first, TU_NONE);
  uint16_t entries = 0;
  EXPECT_EQ(tc_xmit_ready(ctx(), 2, &entries), 1);  // restart wins over a new transmission
  EXPECT_EQ(entries, 2);
  pool[suspended].ready = TC_TX_NOT_READY;
  EXPECT_EQ(tc_xmit_ready(ctx(), 2, &entries), 2);
}

TEST_F(TcTimers, SendersStartOnlyWithinTheirLimits) {
  struct Row {
    const char* what;
    uint16_t conn;
    std::function<void(TcTimers&)> setup;
    const char* started;  // the started task's arguments, null for none
  };
  const Row rows[] = {
      {"TCP/IP, nothing running", 3, [](TcTimers&) {}, "kvxtcps AZ09 00003"},
      {"TCP/IP, one sender running", 3, [](TcTimers& f) { f.running(3, TU_SEND, 1, 1); }, nullptr},
      {"SNA, seven senders", 0, [](TcTimers& f) { f.conn(0).network_type = 1, f.running(0, TU_SEND, 7, 7); },
       "kvxts AZ09 00000"},
      {"SNA, eight senders", 0, [](TcTimers& f) { f.conn(0).network_type = 1, f.running(0, TU_SEND, 8, 8); }, nullptr},
      {"79 tasks in all", 3, [](TcTimers& f) { f.running(4, TU_RECEIVE, 79, 79); }, "kvxtcps AZ09 00003"},
      {"80 tasks in all", 3, [](TcTimers& f) { f.running(4, TU_RECEIVE, 80, 80); }, nullptr},
      {"operator hold", 3, [](TcTimers& f) { tu_hold_tx(f.ctx(), 3, TU_HOLD_OPERATOR); }, nullptr},
      {"sender hold", 3, [](TcTimers& f) { tu_hold_tx(f.ctx(), 3, TU_HOLD_SENDER); }, nullptr},
      {"timed hold, new work only", 3, [](TcTimers& f) { tu_hold_tx(f.ctx(), 3, TU_HOLD_TIMED); }, nullptr},
      {"receiver without its conversation", 3, [](TcTimers& f) { f.running(3, TU_RECEIVE, 1, 0); }, nullptr},
      {"SNA sender without its conversation", 0,
       [](TcTimers& f) { f.conn(0).network_type = 1, f.running(0, TU_SEND, 1, 0); }, nullptr},
      {"allocation hold 10 s old", 3, [](TcTimers& f) { f.conn(3).send_alloc_hold = f.now_ + 31 - 10; }, nullptr},
      {"allocation hold 300 s old", 3, [](TcTimers& f) { f.conn(3).send_alloc_hold = f.now_ + 31 - 300; },
       "kvxtcps AZ09 00003"},
  };
  ready_entries(0, 10);
  ready_entries(3, 10);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint16_t other = r.conn == 0 ? 3 : 0;
    ctl()->hold.conn[other].type = TU_HOLD_SENDER;  // its work waits: one connection at a time
    r.setup(*this);
    const uint16_t before = conn(r.conn).send_task_count;
    check_after();
    EXPECT_EQ(conn(r.conn).send_task_count, before + (r.started ? 1 : 0));
    if (r.started) {
      EXPECT_TRUE(tasks_ready(1));
      EXPECT_EQ(task_args(), std::vector<std::string>{r.started});
    }
    EXPECT_EQ(ctl()->shutdown, 0);
    stop_tasks();
    tu_release_tx(ctx(), r.conn, TU_HOLD_OPERATOR);
    ctl()->hold.conn[other].type = TU_HOLD_NONE;
    conn(0).network_type = 2;
  }
  EXPECT_EQ(logged("KVXTC141E"), 0u);
}

TEST_F(TcTimers, AReceiverStartsToSendItsControlMuWhenNoneRuns) {
  row_in(5, TU_RECEIVE, MU_COMPLETED, 9);
  check_after(61);
  EXPECT_EQ(conn(5).rcv_task_count, 1);
  EXPECT_TRUE(tasks_ready(1));
  EXPECT_EQ(task_args(), std::vector<std::string>{"kvxtcpr AZ09 00005"});
  check_after(61);  // the control MU is offered again; the receiver runs already
  EXPECT_EQ(conn(5).rcv_task_count, 1);
}

TEST_F(TcTimers, AFailedStartHoldsThatDirectionUntilTheRetryTime) {
  fs::remove(programs() / "kvxtcps");
  ready_entries(1, 3);
  ready_entries(2, 1);
  conn(2).network_type = 1;
  check_after();
  EXPECT_EQ(logged("KVXTC141E"), 1u);
  EXPECT_EQ(conn(1).send_alloc_hold, now_);
  EXPECT_EQ(conn(1).send_task_count, 0);
  EXPECT_EQ(conn(2).send_task_count, 1);  // the other connection's sender (kvxts) started
  EXPECT_TRUE(tasks_ready(1));
  fs::create_hard_link(fs::path(std::getenv("KVX_BIN")) / "kvxttx", programs() / "kvxtcps");
  check_after(269);  // 269 s after the failure: no new try
  EXPECT_EQ(conn(1).send_task_count, 0);
  check_after(31);
  EXPECT_EQ(conn(1).send_alloc_hold, 0u);
  EXPECT_EQ(conn(1).send_task_count, 1);
  EXPECT_TRUE(tasks_ready(2));
  EXPECT_EQ(logged("KVXTC141E"), 1u);
}

TEST_F(TcTimers, ASenderKilledWithoutItsExitRoutineEndsTheChainForRecovery) {
  ready_entries(4, 3);
  check_after();
  ASSERT_TRUE(tasks_ready(1));
  ASSERT_EQ(w()->n_started, 1);
  // A sender that ends normally gives its counts back: nothing to mend.
  std::ofstream(dir() / "tasks.stop") << "";
  ASSERT_TRUE(until([&] { return conn(4).send_task_count == 0; }));
  fs::remove(dir() / "tasks.stop");
  fs::remove(dir() / "tasks.args");
  check_after();  // and the next check starts another
  EXPECT_EQ(ctl()->shutdown, 0);
  ASSERT_TRUE(tasks_ready(1));
  const int32_t pid = w()->started[w()->n_started - 1].pid;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(until([&] { return !plat::process_alive(pid); }));
  EXPECT_EQ(conn(4).send_task_count, 1);
  check_after(61);
  expect_chain_ended_for_recovery();
  EXPECT_EQ(logged("KVXTC138E"), 1u);
  EXPECT_NE(log().find("TCP_SEND task of connection CONN4"), std::string::npos) << log();
}

// A receiver that the listener started, and a sender that a partner
// started, raise their counts themselves: the router knows no process of
// theirs, yet must neither take them for lost while they run nor miss one
// killed.
TEST_F(TcTimers, ATaskThatCountedItselfIsLostOnlyOnceKilled) {
  const struct {
    const char* program;
    uint16_t dir, conn;
  } tasks[] = {{"kvxtcpr", TU_RECEIVE, 3}, {"kvxtcps", TU_SEND, 2}};
  for (const auto& k : tasks) {
    SCOPED_TRACE(k.program);
    const auto count = [&] { return k.dir == TU_SEND ? conn(k.conn).send_task_count : conn(k.conn).rcv_task_count; };
    const size_t lost = logged("KVXTC138E");
    plat::Process task;
    ASSERT_EQ(task.spawn((programs() / k.program).string(), {"ACCEPT", std::to_string(k.conn)}), 0);
    ASSERT_TRUE(tasks_ready(1));
    ASSERT_EQ(count(), 1);
    for (int i = 0; i < 3; ++i) check_after(61);  // well past the wait for a task to announce itself
    EXPECT_EQ(ctl()->shutdown, 0);
    EXPECT_EQ(logged("KVXTC138E"), lost);
    ASSERT_EQ(::kill(task.pid(), SIGKILL), 0);
    int code = 0;
    ASSERT_EQ(task.wait(20000, code), 0);
    EXPECT_EQ(count(), 1) << "killed without its exit routine";
    check_after();
    expect_chain_ended_for_recovery();
    EXPECT_EQ(logged("KVXTC138E"), lost + 1);
    const std::string name = std::string(k.dir == TU_SEND ? "TCP_SEND" : "TCP_RCVE") + " task of connection CONN" +
                             std::to_string(k.conn);
    EXPECT_NE(log().find(name), std::string::npos) << log();
    stop_tasks();
  }
}

}  // namespace
