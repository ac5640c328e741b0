// The receiver's task mrxtr (module mrxtrtop): how it was started, the
// shared state it attaches to, what it counts, the manager run once, and
// what it gives back. One task over two back ends: mrxtr over TCP/IP (the
// program kvxtcpr, TCP/IP connections) and mrxtr_cpic over CPI-C (the
// program kvxtr, APPC connections); the machines are the same, the
// conversation calls of ng/common follow the back end the start chose.
//
// Start modes: 1 "AZ09" (what the router passes; "UN78" is taken as well)
// and a connection index: the router raised the connection's receive task
// count and the total receive task count before it started the task; 2 a
// partner's conversation: over TCP/IP "ACCEPT", the listening socket and
// the accepted socket (and the partner's address when the listener relays
// its TLS session); over CPI-C no arguments (the attach side started
// the program for the partner's TP). The task counts itself, the total at
// start and the connection once the manager accepted.
//
// Start-up, each stop ending with 50:
//   1. start values, exit routine        6. start mode 1: a router's
//   2. arguments (KVXTC268E, KVXTC072E)      connection of the back end (KVXTC187E)
//   3. MRXNGCTL attached (KVXTC186E),     7. secure queues (KVXTC188E)
//      its three mutexes opened           8. token slot (KVXTC189E)
//   4. buffers (KVXTC185E)                9. data-object service
//   5. the other segments, the chain     10. shutdown flag, TC exit flag
//      started (KVXTC186E)                   (KVXTC269W, KVXTC074W),
//                                            100 tasks (KVXTC272W)
// The mutexes are opened as soon as MRXNGCTL is there, so that every stop
// from step 4 on gives back what the router counted for a start-mode-1
// receiver: the router's counts are never left raised by a receiver that
// did not run, and never lowered below 0.
// A start-mode-2 receiver that stops before the manager ran refuses the
// partner: REJECT reason 1 when the chain is stopping or 100 tasks run, a
// plain close of both sockets otherwise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/msg/tc.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_tcp.h"
#include "ng/kvxtcpr/tr.h"
#ifdef KVX_TEST_FLAVOUR
#include "platform/fault.h"
#include "platform/sysinfo.h"
#endif

namespace {

constexpr const char* kModule = "ng/mrxtrtop";
constexpr uint16_t kMaxTasks = 100;

// What a start has done that its end must undo.
struct Start {
  bool refuse = false;     // start mode 2: the partner is still to be refused
  uint16_t answer = 0;     // 1: refused with REJECT reason 1
  bool slot = false;       // a token slot is reserved
};

void open_mutex(CO_CTX ctx, const char* name, CO_SEM_REC** h) {
  if (co_open_sema4(ctx, name, h, 0, CO_SEM_MUTEX) != 0 || *h == nullptr)
    tu_internal_error(ctx, "mrxtr", kModule, 1);
}

void open_mutexes(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  open_mutex(ctx, "MRXNGFRS", &t->frs_sem);
  open_mutex(ctx, "MRXNGSSS", &t->ctl_sem);
  open_mutex(ctx, "MRXNGRCV", &t->dir_sems[TU_RECEIVE]);
  t->dir_sem = t->dir_sems[TU_RECEIVE];
}

// "%hu|%hu": start mode and connection index.
bool stopped(CO_CTX ctx, uint16_t message) {
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", tu_task(ctx)->start_mode, tu_task(ctx)->conn);
  return false;
}

bool buffers(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  t->conv_buf = static_cast<uint8_t*>(co_malloc(ctx, TU_CONV_BUF, CO_TSKMEM, "MRXTCTXB"));
  t->entry_buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "MRXNGSLB"));
  t->rpt_info = static_cast<uint8_t*>(co_malloc(ctx, TR_SNACR_BUFFER, CO_TSKMEM, "MRXTCSNA"));
  w->mu_buffer = static_cast<uint8_t*>(co_malloc(ctx, TR_MU_BUFFER, CO_TSKMEM, "MRXTRPRS"));
  return t->conv_buf && t->entry_buf && t->rpt_info && w->mu_buffer;
}

bool segments(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  t->tx = static_cast<MRXTCTXS*>(co_shmfind(ctx, "MRXTCTXS"));
  t->mus = static_cast<MRXTCMUS*>(co_shmfind(ctx, "MRXTCMUS"));
  t->cqs = static_cast<MRXTCCQS*>(co_shmfind(ctx, "MRXTCCQS"));
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "control seg = %p", static_cast<void*>(t->ctl));
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "tx list seg = %p", static_cast<void*>(t->tx));
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "mu_id seg   = %p", static_cast<void*>(t->mus));
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "cmuq seg    = %p", static_cast<void*>(t->cqs));
  return t->tx && t->mus && t->cqs;
}

bool queues(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  return co_open_secq(ctx, "KVXTCMUI", &t->muid_q, 100, 128, "DX") == 0 &&
         co_open_secq(ctx, "KVXNGSEQ", &t->sl_q, 100, 512, "DX") == 0 &&
         co_open_secq(ctx, "KVXNGRTQ", &t->rtq_q, 100, 32, "F ") == 0 &&
         co_open_secq(ctx, "KVXTCHLD", &t->hold_q, 100, 64, "DX") == 0;
}

// The router's TC exit flag: false (logged) when the chain is stopping.
bool chain_running(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const int16_t exit_type = t->ctl->tc_exit_type;
  if (exit_type == 0) return true;
  char name[17];
  if (t->conn == TU_NONE16)
    co_log2(ctx, KVXTC269W, nullptr, CO_MSG_LOG, nullptr, "%hd", exit_type);
  else
    co_log2(ctx, KVXTC074W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hd", tu_conn_name(ctx, t->conn, name), t->dir,
            exit_type);
  return false;
}

// The limit of 100 transmission tasks, tested and (start mode 2) counted
// under one hold of MRXNGSSS: false (logged) when it is reached.
bool within_task_limit(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->ctl_sem, "mrxtr");
  const bool full = t->ctl->total_send_tasks + t->ctl->total_rcv_tasks >= kMaxTasks;
  if (!full && t->start_mode == 2) {
    ++t->ctl->total_rcv_tasks;
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Incremented total recv task count, now %hu", t->ctl->total_rcv_tasks);
  }
  tu_sem_give(ctx, t->ctl_sem, "mrxtr");
  if (full) {
    co_trc2(ctx, 4, TRC_TC, "mrxtr", "Too many tasks already active");
    co_log2(ctx, KVXTC272W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
  return !full;
}

// Every check of the start once the mutexes are open: true to run, else
// the message that stopped it was logged.
bool checks(CO_CTX ctx, Start& s) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Getting task workspace extensions");
  if (!buffers(ctx)) return stopped(ctx, KVXTC185E);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Getting access to shared memory");
  if (!segments(ctx) || t->ctl->seg_valid == 0) return stopped(ctx, KVXTC186E);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Checking connection id");
  const uint8_t network = tu_is_tcp(ctx) ? TU_NET_TCP : 1;
  if (t->start_mode == 1 && (t->conn >= t->ctl->conns_in_use || t->ctl->conns[t->conn].network_type != network))
    return stopped(ctx, KVXTC187E);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Opening secure queues");
  if (!queues(ctx)) return stopped(ctx, KVXTC188E);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Getting free-token queue");
  if (tu_get_free_q(ctx) != 0) return stopped(ctx, KVXTC189E);
  s.slot = true;
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Initialising General Server");
  if (gs_initiate_svr(ctx, &t->gs_session) != 0) return false;
  tu_chk_shutdown(ctx);
  s.answer = 1;  // from here on a refusal tells the partner that the chain cannot take it
  return chain_running(ctx) && within_task_limit(ctx);
}

// The arguments: false (logged) when they are not one of the two forms of
// the task's back end.
bool arguments(CO_CTX ctx, int argc, char** argv, Start& s) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Checking command line arguments");
  if (!tu_is_tcp(ctx) && argc == 1) {
    t->start_mode = 2;
    s.refuse = true;
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Started by an incoming conversation");
    return true;
  }
  // A fifth argument: the partner's address, the listener relaying its
  // TLS session (tu_tcp.h).
  if (tu_is_tcp(ctx) && (argc == 4 || argc == 5) && std::strcmp(argv[1], "ACCEPT") == 0) {
    t->start_mode = 2;
    s.refuse = true;
    tu_tcp_start(ctx, tu_tcp_handle(argv[2]), tu_tcp_handle(argv[3]), argc == 5 ? argv[4] : nullptr);
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Started by TCP Listen");
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "listen socket = %d", t->listen_sock);
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "new socket    = %d", t->sock);
    return true;
  }
  if (argc != 3 || (std::strcmp(argv[1], "AZ09") != 0 && std::strcmp(argv[1], "UN78") != 0)) {
    co_log2(ctx, KVXTC268E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return false;
  }
  t->start_mode = 1;
  co_trc2(ctx, 2, TRC_TC, "mrxtr", "Started by Router");
  return tu_conn_index_arg(ctx, argv[2]);
}

#ifdef KVX_TEST_FLAVOUR
// The test build alone may kill the receiver at its Nth write of a file or
// a queue (what it stores, the entry and the MU_ID records that record the
// stored bytes), counted from the start of its conversation ([receiver]
// kill at, platform.ini).
void arm_kill() {
  const std::optional<std::string> at = plat::platform_setting("receiver", "kill at");
  if (!at) return;
  plat::FaultPlan plan;
  plan.mode = plat::FaultMode::kill;
  plan.at = std::strtol(at->c_str(), nullptr, 10);
  plan.layers = plat::kFaultFiles | plat::kFaultQueues;
  plan.ops = plat::kFaultWrite;
  plat::fault_arm(plan);
}
#else
void arm_kill() {}
#endif

// The start values; the TCP/IP back end is chosen here, before anything
// of the conversation is looked at.
void start_values(CO_CTX ctx, bool tcp) {
  tu_task_start_values(ctx, TU_RECEIVE);
  tr_tws(ctx)->cmuq_entry = TU_NONE;
  if (tcp) tu_tcp_start(ctx, -1, -1);
}

uint16_t run(CO_CTX ctx, bool tcp, int argc, char** argv, Start& s) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 1, TRC_TC, "mrxtr", "TC Receive started");
  co_trc2(ctx, 1, TRC_TC, "mrxtr", "Need TWS size %u", static_cast<unsigned>(sizeof(TR_TWS)));
  start_values(ctx, tcp);
  co_reg_exit(ctx, tr_exit);
  if (!arguments(ctx, argc, argv, s)) return TR_RC_START_FAILED;
  t->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (t->ctl == nullptr) return stopped(ctx, KVXTC186E), TR_RC_START_FAILED;
  open_mutexes(ctx);
  if (!checks(ctx, s)) {
    // A start-mode-2 receiver counted itself only when it got past the checks.
    if (t->start_mode == 1) tr_decr_task_count(ctx);
    return TR_RC_START_FAILED;
  }
  if (t->start_mode == 1) {
    char name[17];
    co_log2(ctx, KVXTC080I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            t->ctl->conns[t->conn].rcv_task_count);
  }
  s.refuse = false;
  arm_kill();
  tr_manager(ctx, t->start_mode == 1 ? TR_IN_ALLOCATE : TR_IN_ACCEPT);
  if (tr_tws(ctx)->conv_counted) {
    tu_sem_take(ctx, t->dir_sem, "mrxtr");
    uint16_t& n = t->ctl->conns[t->conn].rcv_conv_count;
    if (n > 0) --n;
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Decremented conversation count, now %hu", n);
    tu_sem_give(ctx, t->dir_sem, "mrxtr");
  }
  tr_decr_task_count(ctx);
  return TR_RC_OK;
}

uint16_t start_task(CO_CTX ctx, bool tcp, int argc, char** argv) {
  Start s;
  const uint16_t result = run(ctx, tcp, argc, argv, s);
  if (s.refuse) {
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Rejecting conversation");
    tu_reject_conv(ctx, s.answer);
  }
  if (s.slot) {
    co_trc2(ctx, 2, TRC_TC, "mrxtr", "Releasing free-token queue");
    tu_rel_free_q(ctx);
  }
  return result;
}

}  // namespace

uint16_t mrxtr(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(start_task(ctx, true, argc, argv));
}

uint16_t mrxtr_cpic(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  if (!tu_cpic_startup(ctx)) return co_trc_fn_.ret(TR_RC_START_FAILED);
  return co_trc_fn_.ret(start_task(ctx, false, argc, argv));
}

void tr_decr_task_count(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if ((t->start_mode == 1 || tr_tws(ctx)->accepted) && t->conn < t->ctl->conns_in_use) {
    tu_sem_take(ctx, t->dir_sem, "tr_decr_task_count");
    co_trc2(ctx, 2, TRC_TC, "tr_decr_task_count", "Decrementing task count");
    uint16_t& n = t->ctl->conns[t->conn].rcv_task_count;
    if (n > 0) --n;
    char name[17];
    co_log2(ctx, KVXTC082I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            n);
    tu_sem_give(ctx, t->dir_sem, "tr_decr_task_count");
  }
  tu_sem_take(ctx, t->ctl_sem, "tr_decr_task_count");
  if (t->ctl->total_rcv_tasks > 0) --t->ctl->total_rcv_tasks;
  co_trc2(ctx, 2, TRC_TC, "tr_decr_task_count", "Decremented total rcv task count, now is %hu",
          t->ctl->total_rcv_tasks);
  tu_sem_give(ctx, t->ctl_sem, "tr_decr_task_count");
  co_trc_fn_.ret(0);
}

void tr_exit(CO_CTX ctx, int reason) {
  if (ctx == nullptr) return;
  co_trc2(ctx, 5, TRC_TC, "tr_exit", "entering tr_exit with tws = %p and reason = %lu", ctx,
          static_cast<unsigned long>(reason));
  tu_task_exit(ctx, reason);
}
