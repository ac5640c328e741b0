// The connection task's entry mrxrs, its start modes, the hand-back of a
// listening slot (clear_sem) and the exit routine (see rbas.h for the slot
// states and their locks).
//
// A task that ends before its session (its protocol module not loadable)
// still hands its slot back, as the session's end does: otherwise the slot
// would count as listening for ever and the listener would start no task
// in its place.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/sema4.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rbas/rbas.h"

namespace {

namespace bytes = co::bytes;

constexpr int kSlots = 3;
constexpr uint8_t kSlotReady = 2, kSlotListening = 3, kSlotTaken = 1;
constexpr uint16_t kPortListening = 3, kPortIdle = 1;

uint8_t* slot_bytes(CO_CTX ctx) { return static_cast<uint8_t*>(co_croca(ctx, 12)); }

// Runs `change` under the mutex "RBL Cntl", opened and closed around it.
template <typename F>
void under_cntl(CO_CTX ctx, F change) {
  CO_SEM_REC* mutex = nullptr;
  if (co_open_sema4(ctx, "RBL Cntl", &mutex, 0, CO_SEM_MUTEX) != 0) return;
  if (co_req_sema4(ctx, mutex, CO_SEM_WAIT_FOREVER) == 0) {
    change();
    co_clear_sema4(ctx, mutex);
  }
  co_close_sema4(ctx, mutex);
}

// The first slot byte of entry `index` that holds `from` becomes `to`.
void move_slot(CO_CTX ctx, int index, uint8_t from, uint8_t to) {
  under_cntl(ctx, [&] {
    uint8_t* b = slot_bytes(ctx);
    for (int s = 0; s < kSlots; ++s)
      if (b[s * 4 + index] == from) {
        b[s * 4 + index] = to;
        return;
      }
  });
}

// The listen state of the serial port `name` (entries up to the first of
// status 0).
void set_port_state(CO_CTX ctx, const char* name, uint16_t state) {
  under_cntl(ctx, [&] {
    auto* ports = static_cast<CFG_PORT*>(co_croca(ctx, 23));
    for (int i = 0; i < kCfgPorts && ports[i].type != 0; ++i)
      if (name != nullptr && bytes::field_get(ports[i].name, sizeof ports[i].name) == name) {
        ports[i].listen = state;
        return;
      }
  });
}

uint16_t protocol_of_letter(char letter) {
  switch (letter) {
    case 'T': return CO_PROT_TCP;
    case 'N': return CO_PROT_NBI;
    case 'I': return CO_PROT_IPX;
    case 'A': return CO_PROT_ASY;
    default: return CO_PROT_SNA;
  }
}

void open_event(CO_CTX ctx, const char* base, uint16_t protocol, CO_SEM_REC** event) {
  char name[40];
  std::snprintf(name, sizeof name, "%s#%d", base, protocol);
  if (co_open_sema4(ctx, name, event, 1, CO_SEM_EVENT) != 0) *event = nullptr;
}

uint16_t load_module(CO_CTX ctx, const char* module) {
  const uint16_t rc = co_load_module(ctx, module, nullptr, nullptr);
  if (rc != 0) co_trc2(ctx, 1, TRC_RX, "mrxrs", "Loading %s failed (rc = %hu)", module, rc);
  return rc;
}

// "S": the target's record (an empty one when it has none), its address
// defaulted when it names none (a target that ADDTG made without -TP: its
// network id is set all the same), then the call. Only TCP/IP and APPC have
// a default address; a target of no protocol ends without a call.
uint16_t start_call(CO_CTX ctx, const char* target) {
  auto rec = std::unique_ptr<DB_TARGET_CONFIG>(new (std::nothrow) DB_TARGET_CONFIG());
  if (!rec) return RBAS_RC_NO_MEMORY;
  const char* key = target;
  db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
  uint16_t rc = 0;
  CFG_PROTOCOL& address = rec->network_config;
  if (co_prot_no_address(address) && (address.protocol == CO_PROT_TCPIP || address.protocol == CO_PROT_APPC))
    co_default_prot(ctx, &address, rec.get());
  const uint16_t protocol = address.protocol;
  if (protocol == CO_PROT_TCP || protocol == CO_PROT_NBI || protocol == CO_PROT_IPX) {
    if ((rc = load_module(ctx, "kvxrbtcp")) != 0) return rc;
    call_client(ctx, target, protocol, rec.get());
  } else if (protocol == CO_PROT_ASY) {
    call_client(ctx, target, protocol, rec.get());
  } else {
    co_trc2(ctx, 1, TRC_RX, "mrxrs", "Target %s has protocol type %hu: not called", target, protocol);
  }
  return rc;
}

}  // namespace

int rbas_protocol_index(CO_CTX ctx, uint16_t protocol) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  for (int e = 0; cfg != nullptr && e < kCfgProtocols; ++e)
    if (cfg->protocol[e].protocol == protocol) return e;
  return -1;
}

uint16_t mrxrs(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  if (tcb->tws_size < RBAS_TWS_MIN) {
    co_log2(ctx, KVXRX024I, nullptr, CO_MSG_LOG, nullptr, "%d|%d", static_cast<int>(RBAS_TWS_MIN),
            static_cast<int>(tcb->tws_size));
    return co_trc_fn_.ret(RBAS_RC_FAILED);
  }
  RBAS_TWS* tws = rbas_tws(ctx);
  tws->target_reserved = 0;
  tws->chkp_handle = -1;
  co_reg_exit(ctx, rbas_exit_proc);
  co_db_free_mem(ctx);
  const char letter = argc > 1 && argv[1] != nullptr ? argv[1][0] : '\0';
  const char* arg2 = argc > 2 ? argv[2] : nullptr;
  const uint16_t protocol = protocol_of_letter(letter);

  if (letter == 'T' || letter == 'N' || letter == 'I') {
    const int index = rbas_protocol_index(ctx, protocol);
    if (index < 0) {
      co_trc2(ctx, 1, TRC_RX, "mrxrs", "No PROTOCOL entry of type %hu", protocol);
      return co_trc_fn_.ret(RBAS_RC_FAILED);
    }
    move_slot(ctx, index, kSlotReady, kSlotListening);
    if (uint16_t rc = load_module(ctx, "kvxrbtcp"); rc != 0) {
      uint16_t done = 0;
      clear_sem(ctx, &done, protocol, nullptr);
      return co_trc_fn_.ret(rc);
    }
    accept_client(ctx, argc, argv);
    return co_trc_fn_.ret(0);
  }
  if (letter == 'A') {
    set_port_state(ctx, arg2, kPortListening);
    accept_client(ctx, argc, argv);
    return co_trc_fn_.ret(0);
  }
  if (letter == 'S') return co_trc_fn_.ret(start_call(ctx, arg2 != nullptr ? arg2 : ""));
  if (uint16_t rc = load_module(ctx, "kvxrbcpi"); rc != 0) return co_trc_fn_.ret(rc);
  accept_client(ctx, argc, argv);
  return co_trc_fn_.ret(0);
}

void clear_sem(CO_CTX ctx, uint16_t* done, uint16_t protocol, const char* port_name, int32_t synchro_wait_ms) {
  if (*done == 1) return;
  if (protocol == CO_PROT_ASY) {
    set_port_state(ctx, port_name, kPortIdle);
  } else if (const int index = rbas_protocol_index(ctx, protocol); index >= 0) {
    move_slot(ctx, index, kSlotListening, kSlotTaken);
  }
  // The synchro event stays open to the task's end (its end closes it).
  CO_SEM_REC* synchro = nullptr;
  open_event(ctx, "RBL Synchro", protocol, &synchro);
  if (synchro != nullptr) co_req_sema4(ctx, synchro, synchro_wait_ms);
  CO_SEM_REC* next = nullptr;
  open_event(ctx, "RBL New Task", protocol, &next);
  if (next != nullptr) {
    co_clear_sema4(ctx, next);
    co_close_sema4(ctx, next);
  }
  *done = 1;
}

void rbas_exit_proc(CO_CTX ctx, int reason) {
  RBAS_TWS* tws = rbas_tws(ctx);
  if (reason == 0 || tws->target_reserved != 1 || sw_open(ctx, &tws->sw_handle) != 0) return;
  sw_bad_daca_exit(ctx, &tws->sw_handle, &tws->target_id);
  sw_close(ctx, &tws->sw_handle);
}
