// The sender's task mrxts: how it was started, the shared state it attaches
// to, what it counts, the manager run once, and what it gives back.
//
// Start modes: 1 "AZ09" and a connection index (the router started it and
// raised the connection's send task count and the total send task count);
// 2 anything else (a partner's conversation for "SNAD007" or "SNAD008",
// or over TCP/IP "ACCEPT" and the listener's two sockets: the task counts
// itself, the total at start and the connection once the manager
// accepted). The sender over TCP/IP (kvxtcps) serves TCP/IP connections,
// the one over CPI-C (kvxts) APPC connections.
//
// Start-up, each stop ending with 50:
//   1. CPI-C started (40570)            6. buffers (40625)
//   2. start values, exit routine       7. the other segments (40576)
//   3. arguments (40518)                8. started flag (40626)
//   4. MRXNGCTL attached (40576)        9. start mode 1: an APPC connection
//   5. the three mutexes opened            of the router (40627)
//                                      10. secure queues (40628)
//                                      11. token slot (40629), file services,
//                                          shutdown flag, exit type (40713,
//                                          40521), 100 tasks (40716)
// The mutexes are opened as soon as MRXNGCTL is there, so that every stop
// from step 5 on gives back what the router counted for a start-mode-1
// sender: a sender that stops leaves no count raised, and the router can
// start the next one for the connection. Counts are never lowered below 0.
// A start-mode-2 sender that stops before the manager ran rejects the
// waiting conversation (accept, then deallocate abend).
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sender.h"
#include "mora/co/msg/tc.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_tcp.h"
#include "ng/kvxts/ts.h"
#ifdef KVX_TEST_FLAVOUR
#include "platform/fault.h"
#include "platform/sysinfo.h"
#endif

namespace {

constexpr const char* kModule = "ng/mrxtstop";
constexpr uint16_t kMaxTasks = 100;

// What a start has done that its end must undo.
struct Start {
  bool reject = true;       // start mode 2: reject the conversation at the end
  bool slot = false;        // a token slot is reserved
};

void open_mutex(CO_CTX ctx, const char* name, CO_SEM_REC** h) {
  if (co_open_sema4(ctx, name, h, 0, CO_SEM_MUTEX) != 0 || *h == nullptr)
    tu_internal_error(ctx, "mrxts", kModule, 1);
}

void open_mutexes(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  open_mutex(ctx, "MRXNGFRS", &t->frs_sem);
  open_mutex(ctx, "MRXNGSSS", &t->ctl_sem);
  open_mutex(ctx, "MRXNGSND", &t->dir_sems[TU_SEND]);
  t->dir_sem = t->dir_sems[TU_SEND];
}

bool buffers(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  t->conv_buf = static_cast<uint8_t*>(co_malloc(ctx, MU_SEGMENT_MAX, CO_TSKMEM, "MRXTCTXB"));
  t->entry_buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "MRXNGSLB"));
  t->rpt_info = static_cast<uint8_t*>(co_malloc(ctx, TS_SNACR_BUFFER, CO_TSKMEM, "MRXTCSNA"));
  w->rcvd_snacr = static_cast<uint8_t*>(co_malloc(ctx, TS_SNACR_BUFFER, CO_TSKMEM, "MRXTCSNA"));
  return t->conv_buf && t->entry_buf && t->rpt_info && w->rcvd_snacr;
}

bool segments(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  t->tx = static_cast<MRXTCTXS*>(co_shmfind(ctx, "MRXTCTXS"));
  t->mus = static_cast<MRXTCMUS*>(co_shmfind(ctx, "MRXTCMUS"));
  t->cqs = static_cast<MRXTCCQS*>(co_shmfind(ctx, "MRXTCCQS"));
  return t->tx && t->mus && t->cqs;
}

bool queues(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  return co_open_secq(ctx, "KVXTCMUI", &t->muid_q, 100, 128, "DX") == 0 &&
         co_open_secq(ctx, "KVXNGSEQ", &t->sl_q, 100, 512, "DX") == 0 &&
         co_open_secq(ctx, "KVXTCHLD", &t->hold_q, 100, 64, "DX") == 0 &&
         co_open_secq(ctx, "KVXNGRTQ", &t->rtq_q, 100, 32, "F ") == 0;
}

void missing_segments(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  co_log2(ctx, KVXTC130E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%hu", t->start_mode, t->conn, t->dir);
  co_trc2(ctx, 3, TRC_TC, "mrxts", "segments %p %p %p %p", static_cast<void*>(t->ctl), static_cast<void*>(t->tx),
          static_cast<void*>(t->mus), static_cast<void*>(t->cqs));
}

// "%hu|%hu": start mode and connection index.
void log_start(CO_CTX ctx, uint16_t message) {
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", tu_task(ctx)->start_mode, tu_task(ctx)->conn);
}

// Every check of the start after the mutexes are open: 0 to run, else the
// message that stopped it was logged.
bool checks(CO_CTX ctx, Start& s) {
  TU_TASK* t = tu_task(ctx);
  if (!buffers(ctx)) return log_start(ctx, KVXTC179E), false;
  if (!segments(ctx)) return missing_segments(ctx), false;
  if (t->ctl->seg_valid == 0) return log_start(ctx, KVXTC180E), false;
  const uint8_t network = tu_is_tcp(ctx) ? TU_NET_TCP : 1;
  if (t->start_mode == 1 && (t->conn >= t->ctl->conns_in_use || t->ctl->conns[t->conn].network_type != network))
    return log_start(ctx, KVXTC181E), false;
  if (!queues(ctx)) return log_start(ctx, KVXTC182E), false;
  if (tu_get_free_q(ctx) != 0) return log_start(ctx, KVXTC183E), false;
  s.slot = true;
  if (gs_initiate_svr(ctx, &t->gs_session) != 0) return false;
  tu_chk_shutdown(ctx);
  if (const int16_t exit_type = t->ctl->tc_exit_type; exit_type != 0) {
    char name[17];
    if (t->conn == TU_NONE16)
      co_log2(ctx, KVXTC269W, nullptr, CO_MSG_LOG, nullptr, "%hd", exit_type);
    else
      co_log2(ctx, KVXTC075W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hd", tu_conn_name(ctx, t->conn, name), t->dir,
              exit_type);
    return false;
  }
  tu_sem_take(ctx, t->ctl_sem, "mrxts");
  const bool full = t->ctl->total_send_tasks + t->ctl->total_rcv_tasks >= kMaxTasks;
  if (!full && t->start_mode == 2) ++t->ctl->total_send_tasks;
  tu_sem_give(ctx, t->ctl_sem, "mrxts");
  if (full) return co_log2(ctx, KVXTC272E, nullptr, CO_MSG_LOG, nullptr, nullptr), false;
  return true;
}

// The counts the router raised for a start-mode-1 sender that stops, or
// what this task counted, given back.
void give_back(CO_CTX ctx, bool counted_total) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  if ((t->start_mode == 1 || w->task_counted) && t->conn < t->ctl->conns_in_use) {
    tu_sem_take(ctx, t->dir_sem, "ts_decr_task_count");
    uint16_t& n = t->ctl->conns[t->conn].send_task_count;
    if (n > 0) --n;
    char name[17];
    co_log2(ctx, KVXTC082I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            n);
    tu_sem_give(ctx, t->dir_sem, "ts_decr_task_count");
  }
  if (!counted_total) return;
  tu_sem_take(ctx, t->ctl_sem, "ts_decr_task_count");
  if (t->ctl->total_send_tasks > 0) --t->ctl->total_send_tasks;
  tu_sem_give(ctx, t->ctl_sem, "ts_decr_task_count");
}

// The arguments: start mode 1 with "AZ09" and an index, else 2; false when
// the index is not one of a connection.
bool arguments(CO_CTX ctx, int argc, char** argv, Start& s) {
  TU_TASK* t = tu_task(ctx);
  t->start_mode = 2;
  // A fifth argument: the partner's address, the listener relaying its
  // TLS session (tu_tcp.h).
  if (tu_is_tcp(ctx) && (argc == 4 || argc == 5) && std::strcmp(argv[1], "ACCEPT") == 0) {
    tu_tcp_start(ctx, tu_tcp_handle(argv[2]), tu_tcp_handle(argv[3]), argc == 5 ? argv[4] : nullptr);
    return true;
  }
  if (argc != 3 || std::strcmp(argv[1], "AZ09") != 0) return true;
  t->start_mode = 1;
  s.reject = false;
  return tu_conn_index_arg(ctx, argv[2]);
}

#ifdef KVX_TEST_FLAVOUR
// The test build alone may kill the sender at its Nth queue write counted
// from the start of its conversation ([sender] kill at, platform.ini); with
// "kill seed" the kill is a power cut, the writes not yet flushed reaching
// their files or not as the seed chooses. With "kill point" the Nth pass of
// that named point is counted instead (ts_server_segment: a segment of the
// Server Object built), so that a kill lands inside an object however fast
// the transfer goes.
void arm_kill() {
  const std::optional<std::string> at = plat::platform_setting("sender", "kill at");
  if (!at) return;
  const std::optional<std::string> seed = plat::platform_setting("sender", "kill seed");
  static std::string point;
  point = plat::platform_setting("sender", "kill point").value_or("");
  plat::FaultPlan plan;
  plan.mode = seed ? plat::FaultMode::powercut : plat::FaultMode::kill;
  if (seed) plan.seed = static_cast<uint32_t>(std::strtoul(seed->c_str(), nullptr, 10));
  plan.at = std::strtol(at->c_str(), nullptr, 10);
  plan.layers = plat::kFaultQueues;
  plan.ops = plat::kFaultWrite;
  if (!point.empty()) plan.point = point.c_str();
  plat::fault_arm(plan);
}
#else
void arm_kill() {}
#endif

void start_values(CO_CTX ctx) {
  TS_TWS* w = ts_tws(ctx);
  tu_task_start_values(ctx, TU_SEND);
  w->conv_ctl_state = 1;
  w->cmuq_entry = TU_NONE;
}

uint16_t run(CO_CTX ctx, int argc, char** argv, Start& s) {
  TU_TASK* t = tu_task(ctx);
  start_values(ctx);
  co_reg_exit(ctx, ts_exit);
  if (!arguments(ctx, argc, argv, s)) return TS_RC_START_FAILED;
  t->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (t->ctl == nullptr) return missing_segments(ctx), TS_RC_START_FAILED;
  open_mutexes(ctx);
  if (!checks(ctx, s)) {
    // A start-mode-2 sender counted itself only when it got past the checks.
    if (t->start_mode == 1) give_back(ctx, true);
    return TS_RC_START_FAILED;
  }
  if (t->start_mode == 1) {
    char name[17];
    co_log2(ctx, KVXTC080I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            t->ctl->conns[t->conn].send_task_count);
  }
  arm_kill();
  ts_manager(ctx, t->start_mode == 1 ? TS_IN_ALLOCATE : TS_IN_ACCEPT);
  s.reject = false;
  TS_TWS* w = ts_tws(ctx);
  if (w->conv_counted) {
    tu_sem_take(ctx, t->dir_sem, "mrxts");
    uint16_t& n = t->ctl->conns[t->conn].send_conv_count;
    if (n > 0) --n;
    tu_sem_give(ctx, t->dir_sem, "mrxts");
  }
  ts_decr_task_count(ctx);
  return TS_RC_OK;
}

uint16_t start_task(CO_CTX ctx, int argc, char** argv) {
  Start s;
  const uint16_t result = run(ctx, argc, argv, s);
  if (s.reject && tu_task(ctx)->conv_active == 0) tu_reject_conv(ctx);
  if (s.slot) tu_rel_free_q(ctx);
  return result;
}

}  // namespace

uint16_t mrxts(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  if (!tu_cpic_startup(ctx)) return co_trc_fn_.ret(TS_RC_START_FAILED);
  return co_trc_fn_.ret(start_task(ctx, argc, argv));
}

uint16_t mrxtcps(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  tu_tcp_start(ctx, -1, -1);
  return co_trc_fn_.ret(start_task(ctx, argc, argv));
}

void ts_decr_task_count(CO_CTX ctx) { give_back(ctx, true); }

void ts_exit(CO_CTX ctx, int reason) { tu_task_exit(ctx, reason); }

void ts_start_exit() {
  // No task exists yet: the conversation's handle lives in this block alone.
  static TU_TASK block{};
  tu_accept_exit(&block);
}
