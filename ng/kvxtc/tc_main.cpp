// The router task mrxto: its passes (their steps before the gateways in
// tc_startup.cpp), the main loop that routes the references of KVXNGRTQ,
// the drain at a reload or a stop and the start protocol of the gateway
// tasks.
//
// States: starting -> running (quiesced while tc_exit_type is not 0 and
// ng_exit_type is 0) -> draining (main loop left; NGA In and NGA Out end,
// and after a reload or a lost task every sender and receiver detaches
// MRXTCCQS) -> reconfiguring (after a lost task with the recovery of a
// start) -> running again, or ended.
//
// Start protocol of a gateway task: MRXNGINX (NGA In) and MRXNGOUX (NGA
// Out) are untimed events the router holds while it configures; each
// gateway waits on its X event (and so holds it while it runs) and sets its
// S event (MRXNGINS, MRXNGOUS) once it has started. When a gateway ends the
// task end gives its X event back, which ends the router's wait at the
// drain. The start wait ends early when the gateway's process has ended:
// one killed before it reported (ended by a signal) is started again, a
// few times; one that ended by itself failed its start. A wait that ran on
// to its limit would hold the router, which routes and checks nothing
// meanwhile.
//
// Locks: MRXNGSSS from the start (and from the end of every drain) until
// the configuration pass is done; then MRXNGSSS before MRXNGSND before
// MRXNGRCV (the task counts, tc_tasks.cpp, keep that order).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/start/start.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"
#include "platform/cpic/cpic.h"
#ifdef KVX_TEST_FLAVOUR
#include "platform/fault.h"
#include "platform/sysinfo.h"
#endif

namespace {

constexpr const char* kModule = "ng/mrxtctop";
constexpr uint32_t kRouterWaitMs = 5000;
constexpr uint32_t kGatewayStartMs = 300000;

struct PassState {
  uint16_t first = 1;
  uint16_t recovery_needed = 0;
  bool reload = false;
  bool recover = false;  // a lost task ended the chain: the next pass recovers as a start does
  bool terminate = false;
  uint16_t rc = 1;
};

#ifdef KVX_TEST_FLAVOUR
// The test build alone may shorten the gateways' start wait and the wait of
// each main-loop pass (an operator's command is read only after that wait,
// five seconds in the product), and kill the router at its Nth queue write,
// counted from its start or from the start of routing ([router] of
// platform.ini); with "kill seed" the kill is a power cut, the writes not
// yet flushed reaching their files or not as the seed chooses.
std::optional<long> test_setting(const char* key) {
  const std::optional<std::string> v = plat::platform_setting("router", key);
  if (!v) return std::nullopt;
  return std::strtol(v->c_str(), nullptr, 10);
}
void arm_kill(const char* stage) {
  const std::optional<std::string> from = plat::platform_setting("router", "kill from");
  const std::optional<long> at = test_setting("kill at");
  if (!at || !from || *from != stage) return;
  const std::optional<long> seed = test_setting("kill seed");
  plat::FaultPlan plan;
  plan.mode = seed ? plat::FaultMode::powercut : plat::FaultMode::kill;
  if (seed) plan.seed = static_cast<uint32_t>(*seed);
  plan.at = *at;
  plan.layers = plat::kFaultQueues;
  plan.ops = plat::kFaultWrite;
  plat::fault_arm(plan);
}
uint32_t gateway_start_ms() { return static_cast<uint32_t>(test_setting("gateway start ms").value_or(kGatewayStartMs)); }
uint32_t pass_wait_ms() {
  return static_cast<uint32_t>(std::clamp<long>(test_setting("pass ms").value_or(kRouterWaitMs), 1, kRouterWaitMs));
}
#else
void arm_kill(const char*) {}
uint32_t gateway_start_ms() { return kGatewayStartMs; }
uint32_t pass_wait_ms() { return kRouterWaitMs; }
#endif

// Steps 10 to 13: false when the task ends.
bool configure(CO_CTX ctx, PassState& s) {
  tu_chk_shutdown(ctx);
  // A configuration that cannot be read again leaves the old one in force
  // (only the control-MU queue is made anew); the first one ends the task.
  if (tca_config_read(ctx, s.first, &s.recovery_needed) == 0) {
    if (s.recover) {
      // No task is attached now: what the lost one left is put right as at
      // a start, its counts and slots first.
      tc_forget_tasks(ctx);
      if (tca_recovery(ctx, 1) != 0) return false;
      s.recover = false;
      s.recovery_needed = 0;
    }
    if (tc_rebuild_pass(ctx, s.first, s.recovery_needed) != 0) return false;
  } else if (s.first != 0 || tca_alloc_cmuq(ctx) != 0) {
    return false;
  }
  tc_routing_on(ctx);
  if (tca_task_init(ctx) == 0) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "tca_task_init failed");
    return false;
  }
  if (s.first != 0) co_log2(ctx, KVXNG001I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  s.first = 0;
  return true;
}

void raise_exit_types(MRXNGCTL* ctl, int16_t type) {
  if (ctl->ng_exit_type < type) ctl->ng_exit_type = type;
  if (ctl->tc_exit_type < type) ctl->tc_exit_type = type;
}

void read_signals(CO_CTX ctx, PassState& s) {
  TU_TASK* t = tu_task(ctx);
  uint16_t value = 0;
  if (co_get_signal(ctx, EV_CFG, &value) != 0 || (value != 0 && value != 1 && value != 5))
    tu_internal_error(ctx, "mrxto", kModule, 9);
  if (value == 5) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "reload configuration signal received");
    co_log2(ctx, KVXTC208W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    raise_exit_types(t->ctl, 1);
    s.reload = true;
  } else if (value == 1) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "activate configuration signal received - re-read RGN/REN");
    co_log2(ctx, KVXTC158W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    tc_sem_take(ctx, t->ctl_sem, 10);
    const uint16_t rc = tca_read_svrname(ctx);
    tc_sem_give(ctx, t->ctl_sem, 11);
    if (rc != 0) {
      co_trc2(ctx, 1, TRC_TC, "mrxto", "failed to re-read server RGN/REN");
      tu_shutdown(ctx);
    }
  }
  if (co_get_signal(ctx, EV_SHUT, &value) != 0 || (value != 0 && value != 3 && value != 4))
    tu_internal_error(ctx, "mrxto", kModule, 12);
  if (value != 0) {
    const int16_t type = value == 3 ? 1 : 2;
    co_trc2(ctx, 1, TRC_TC, "mrxto", "terminate TC signal received");
    co_trc2(ctx, 1, TRC_TC, "mrxto", "the exit type is =%hu", type);
    raise_exit_types(t->ctl, type);
    s.terminate = true;
    co_log2(ctx, KVXTC157W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
}

// One pass of the main loop (step 14).
void main_pass(CO_CTX ctx, PassState& s) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  MRXNGCTL* ctl = t->ctl;
  co_trc2(ctx, 3, TRC_TC, "mrxto", "top of router main loop");
  tu_chk_shutdown(ctx);
  int16_t free_entries = 0;
  if (tu_tx_chk(ctx, &free_entries) != 0) tu_internal_error(ctx, "mrxto", kModule, 13);
  uint8_t ref[12] = {};
  bool have_ref = false;
  uint16_t ref_id = 0;
  if (ctl->tc_exit_type == 0 && w->tx_needed <= free_entries) {
    co_trc2(ctx, 3, TRC_TC, "mrxto", "checking router input queue");
    uint16_t len = sizeof ref;
    const uint16_t rc = co_geth_secq(ctx, t->rtq_q, ref, &len, &ref_id, nullptr, pass_wait_ms());
    if (rc == 0 && len == sizeof ref) {
      have_ref = true;
    } else if (rc != CO_RC_SECQ_EMPTY) {
      tu_internal_error(ctx, "mrxto", kModule, 14);
    }
  } else {
    co_trc2(ctx, 3, TRC_TC, "mrxto", "TC quiesced - not checking router input queue");
    co_delay(ctx, pass_wait_ms());
  }
  read_signals(ctx, s);
  tca_admin_cmd(ctx);
  tu_chk_shutdown(ctx);
  if (ctl->tc_exit_type != 0) return;
  if (ctl->ng_exit_type != 0) tu_internal_error(ctx, "mrxto", kModule, 15);
  if (have_ref) {
    co_trc2(ctx, 3, TRC_TC, "mrxto", "routing distribution");
    togen stamp{};
    std::memcpy(&stamp, ref + 4, sizeof stamp);
    tc_route_dist(ctx, co::bytes::load16le(ref), &stamp, free_entries);
    if (w->tx_needed == 0) {
      co_trc2(ctx, 3, TRC_TC, "mrxto", "distribution routed so delete reference");
      tu_chk_shutdown(ctx);
      if (co_delelt_secq(ctx, t->rtq_q, ref_id) != 0) tu_internal_error(ctx, "mrxto", kModule, 16);
    } else {
      co_delay(ctx, pass_wait_ms());
    }
  }
  tc_timed_actions(ctx);
  if (w->chain_lost != 0) s.reload = s.recover = true;
}

// Steps 15 and 16: true when another pass follows.
bool drain(CO_CTX ctx, PassState& s) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  MRXNGCTL* ctl = t->ctl;
  tu_chk_shutdown(ctx);
  ctl->status &= static_cast<uint16_t>(~TC_ST_ROUTING);
  if (s.terminate) ctl->status &= static_cast<uint16_t>(~(TC_ST_UP | TC_ST_ROUTING | TC_ST_CONFIGURED));
  co_trc2(ctx, 1, TRC_TC, "mrxto", "waiting for NGA In & NGA Out to terminate");
  tc_sem_take(ctx, w->inx_sem, 17);
  tc_sem_take(ctx, w->oux_sem, 18);
  if (t->cqs != nullptr) co_free_int(ctx, t->cqs, "mrxto");
  t->cqs = nullptr;
  if (s.reload) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "waiting for TC Send & TC Receive tasks to terminate");
    tc_tasks_detached(ctx, TC_WAIT_FOREVER);
    s.reload = false;
  }
  ctl->status &= static_cast<uint16_t>(~TC_ST_CONFIGURED);
  tc_sem_take(ctx, t->ctl_sem, 19);
  if (s.terminate) {
    s.rc = 0;
    return false;
  }
  return true;
}

uint16_t run(CO_CTX ctx) {
  PassState s;
  if (tc_router_start(ctx) != 0) return 1;
  for (;;) {
    if (!configure(ctx, s)) return 1;
    arm_kill("routing");
    while (tu_task(ctx)->ctl->ng_exit_type == 0) main_pass(ctx, s);
    if (!drain(ctx, s)) return s.rc;
  }
}

// The gateways the router starts and watches: the task to start, its
// program, its start event and the messages of a start that failed.
struct Gateway {
  const char* task;
  const char* program;
  CO_SEM_REC* TC_TWS::*started;
  uint16_t not_created, not_reported;
};
constexpr Gateway kGateways[] = {{"NGA_IN", "kvxni", &TC_TWS::ins_sem, KVXTC144E, KVXTC203E},
                                 {"NGA_OUT", "kvxno", &TC_TWS::ous_sem, KVXTC143E, KVXTC202E}};

// A gateway killed before it reported its start is started again, this
// many times in all: a kill is not a fault of its start, but a gateway that
// dies at every start is one.
constexpr int kGatewayStarts = 3;
// How often the start wait looks whether the gateway's process still runs.
constexpr int32_t kGatewayLookMs = 250;

bool create_gateway(CO_CTX ctx, const Gateway& g) {
  char az09[] = "AZ09";
  char* args[] = {nullptr, az09, nullptr};
  const uint16_t rc = co_create_task(ctx, g.task, 2, args);
  if (rc != 0) co_log2(ctx, g.not_created, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  return rc == 0;
}

// A gateway that no longer runs started again: false when it could not be.
bool restart_gateway(CO_CTX ctx, const Gateway& g) {
  co_log2(ctx, KVXTC334W, nullptr, CO_MSG_LOG, nullptr, "%s", g.program);
  co_req_sema4(ctx, tc_tws(ctx)->*g.started, 0);
  return create_gateway(ctx, g);
}

// How the start wait of one gateway ended: the wait's result (0 when the
// gateway reported), the result of setting its event again, and whether
// its process ended by a signal before it reported.
struct GatewayWait {
  uint16_t wait, set;
  bool killed;
};

// The start wait of one gateway. A gateway whose process has ended can no
// longer report: the wait ends with it, not at its limit, for meanwhile
// the router routes nothing and checks nothing.
GatewayWait await_gateway(CO_CTX ctx, const Gateway& g) {
  using Clock = std::chrono::steady_clock;
  CO_SEM_REC* started = tc_tws(ctx)->*g.started;
  const auto deadline = Clock::now() + std::chrono::milliseconds(gateway_start_ms());
  GatewayWait r{CO_RC_TIMEOUT, 0, false};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int32_t slice = static_cast<int32_t>(std::clamp<int64_t>(left, 0, kGatewayLookMs));
    r.wait = co_req_sema4(ctx, started, slice);
    if (r.wait != CO_RC_TIMEOUT || slice < kGatewayLookMs || co_stop_pending(ctx)) break;
    CO_SPAWNED_TASK spawned{};
    if (co_spawned_task(g.task, 0, &spawned) && spawned.ended) {
      r.killed = spawned.exit_code > 128;
      break;
    }
  }
  r.set = co_clear_sema4(ctx, started);
  if (r.set != 0) tu_internal_error(ctx, "tca_task_init", kModule, 20);
  return r;
}

// The start wait of one gateway that was created: false when it did not
// report. One killed before it reported is created again.
bool gateway_reported(CO_CTX ctx, const Gateway& g) {
  for (int start = 1;; ++start) {
    const GatewayWait r = await_gateway(ctx, g);
    if (r.wait == 0) return true;
    if (!r.killed || start == kGatewayStarts) {
      co_log2(ctx, g.not_reported, nullptr, CO_MSG_LOG, nullptr, "%hx|%hx", r.set, r.wait);
      return false;
    }
    if (!restart_gateway(ctx, g)) return false;
  }
}

}  // namespace

uint16_t tca_task_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  for (const Gateway& g : kGateways) co_req_sema4(ctx, w->*g.started, 0);
  bool ok = true;
  for (const Gateway& g : kGateways) ok = ok && create_gateway(ctx, g);
  for (const Gateway& g : kGateways) ok = ok && gateway_reported(ctx, g);
  if (!ok) t->ctl->shutdown = 1;
  w->gateways_started = ok ? 1 : 0;
  return co_trc_fn_.ret(ok ? 1 : 0);
}

void tc_check_gateways(CO_CTX ctx) {
  TC_TWS* w = tc_tws(ctx);
  if (w->gateways_started == 0) return;
  for (const Gateway& g : kGateways) {
    if (!co_task_runs(g.program) && restart_gateway(ctx, g)) gateway_reported(ctx, g);
  }
}

uint16_t mrxto(CO_CTX ctx, const CO_TASK_ENTRY* entry, int, char**) {
  TC_TWS* w = tc_tws(ctx);
  w->tcp_only = std::strcmp(entry->name, "kvxtcp") == 0 ? 1 : 0;
  co_trc2(ctx, 1, TRC_TC, "mrxto", "Need TWS size %u", TC_TWS_NEED);
  arm_kill("start");
  if (w->tcp_only == 0) {
    uint8_t data[64] = {};
    if (int32_t rc = WinCPICStartup(kCpicVersion, &data); rc != 0) {
      co_log2(ctx, KVXTC124E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", "WinCPICStartup", tu_cpic_rc(rc), "");
      co_log2(ctx, KVXNG002E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return 1;
    }
  }
  co_reg_exit(ctx, tc_exit);
  const uint16_t rc = run(ctx);
  if (rc != 0) co_log2(ctx, KVXNG002E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return rc;
}
