// What the modules of the transmission common services share among
// themselves, with the router (ng/kvxtc), which builds the segments they
// work on, and with the sender (ng/kvxts), the programs of the chain.
#pragma once
#include <cstdint>

#include "ng/common/tu.h"

namespace co {
class ByteWriter;
}

// Opens the four semaphores into the task block (a failure stops).
void tu_open_sems(CO_CTX ctx);
// Makes the task block's entry buffer hold secure-list entry `elid`: a
// buffer that holds another entry is an internal error stop.
void tu_load_entry(CO_CTX ctx, uint16_t elid, const char* function);
// Whether a secure-list entry is a distribution whose originator asked for
// exception reports (bit X'80' of its first distribution-flag byte, the
// flags present).
bool tu_exception_reports(const uint8_t* entry);
// Logs `msg` (no inserts of its own) as an entry of the request the
// secure-list entry belongs to. The entry keeps the request id alone (no
// subrequest id, correlator destination or flag), so the correlator shows
// their placeholders.
void tu_log_for_request(CO_CTX ctx, const uint8_t* entry, uint16_t msg);
// The connection's name as the messages show it (at most 16 characters).
const char* tu_conn_name(CO_CTX ctx, uint16_t conn, char out[17]);
// The task's connection's allocation hold of the task's direction becomes
// now (under the direction semaphore).
void tu_set_alloc_hold(CO_CTX ctx);
// A secure-list entry made one the router hands out again: no transfer
// role, no MU_ID, no MU_ID record.
void tu_sl_clear_muid(uint8_t* entry);
// A verb's failure: 40649 with errno for the product-specific error, else
// 40570 with the code's name.
void tu_log_verb(CO_CTX ctx, const char* verb, int32_t rc, const char* conn_name);
// The TCP/IP back end of the conversation calls (tu_tcp.cpp), which the
// calls of tu.h hand over to for a task whose conv_network is 2.
inline bool tu_is_tcp(CO_CTX ctx) { return tu_task(ctx)->conv_network == 2; }
uint16_t tu_tcp_allocate_conv(CO_CTX ctx);
uint16_t tu_tcp_accept_conv(CO_CTX ctx);
void tu_tcp_reject_conv(CO_CTX ctx, uint16_t answer);
uint16_t tu_tcp_dealloc_conv(CO_CTX ctx, uint16_t kind);
// Closes what the task still holds (its exit routines).
void tu_tcp_close_exit(CO_CTX ctx);
uint16_t tu_tcp_rcv_buf_mgr(CO_CTX ctx);
uint16_t tu_tcp_send_conv_mgr(CO_CTX ctx);
uint16_t tu_tcp_send_error(CO_CTX ctx);
// A task that raises its connection's task count itself (one that the
// listener or a partner started) marks its process first (tu_counted.cpp),
// under the direction semaphore: the router, which did not start it, then
// counts it among the live tasks of that connection and direction.
void tu_mark_counted(CO_CTX ctx);
// The live tasks that counted themselves on the connection and direction;
// 0xFFFF when that cannot be told (nothing is taken from them then).
uint16_t tu_counted_alive(uint16_t conn, uint16_t dir);
// The router marks its process for as long as it runs (tu_counted.cpp);
// whether a router of the installation holds its mark (this process's own
// included).
void tu_mark_router(CO_CTX ctx);
bool tu_router_alive();
// Seconds since 1970 by the system's clock.
uint32_t tu_now(CO_CTX ctx);
// The free chains of the three pools (MU_ID rows, control-MU entries,
// transmission-list entries): one algorithm, taken and given under MRXNGFRS.

template <class Entry>
int32_t tu_pool_take(CO_CTX ctx, TU_POOL* pool, Entry* entries, const char* function, const char* module,
                     int position) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->frs_sem, function);
  if (pool->in_use >= pool->capacity) {
    tu_sem_give(ctx, t->frs_sem, function);
    return TU_NONE;
  }
  const int32_t i = pool->free_head;
  if (i < 0 || i >= pool->capacity || entries[i].in_use != 0) tu_internal_error(ctx, function, module, position);
  ++pool->in_use;
  pool->free_head = entries[i].free_link;
  if (pool->free_tail == i) pool->free_tail = TU_NONE;
  entries[i].in_use = 1;
  entries[i].free_link = TU_NONE;
  tu_sem_give(ctx, t->frs_sem, function);
  return i;
}

template <class Entry>
void tu_pool_give(CO_CTX ctx, TU_POOL* pool, Entry* entries, int32_t index, const char* function) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->frs_sem, function);
  --pool->in_use;
  entries[index].in_use = 0;
  entries[index].free_link = TU_NONE;
  if (pool->free_tail >= 0) {
    entries[pool->free_tail].free_link = index;
  } else {
    pool->free_head = index;
  }
  pool->free_tail = index;
  tu_sem_give(ctx, t->frs_sem, function);
}

template <class Entry>
void tu_pool_init(TU_POOL* pool, Entry* entries, uint16_t capacity) {
  pool->capacity = capacity;
  pool->in_use = 0;
  pool->free_head = capacity > 0 ? 0 : TU_NONE;
  pool->free_tail = capacity > 0 ? capacity - 1 : TU_NONE;
  for (uint16_t i = 0; i < capacity; ++i) {
    entries[i].in_use = 0;
    entries[i].free_link = i + 1 < capacity ? i + 1 : TU_NONE;
  }
}

// The registry's own steps (tu_muid.cpp), for the router's rebuild too; the
// direction semaphore held.
void tu_muid_write(CO_CTX ctx, uint16_t conn, uint16_t dir, TU_MUID_ROW* r, bool later = false);
void tu_muid_wr_reg(CO_CTX ctx, uint16_t conn, uint16_t dir);
// tu_muid_update, and ts_mu_id_reg for a state event (409..413), with the
// record's rewrite left to the queue handle's next commit of KVXTCMUI
// (co_update_secq_later): only for a state whose loss to a power cut leaves
// the record as the router's start treats it alike (the sender's TRANSFER
// PENDING over IN TRANSIT, ts_send.cpp).
uint16_t tu_muid_update_later(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                              uint16_t mask, const TU_MUID_ROW* image);
uint16_t ts_mu_id_reg_later(CO_CTX ctx, uint16_t event);
int32_t tu_muid_add(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id, uint16_t state, int16_t instance,
                    int32_t tx_index, uint16_t sl_elid, const togen* tg);
void tu_muid_del(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row, int32_t mu_id);
void tu_muid_inc_next(CO_CTX ctx, uint16_t conn, uint16_t dir);
// Puts a row, filled but not chained, into its chain in MU_ID order: false
// when the chain already has that MU_ID.
bool tu_muid_link(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row);
// Fills pool entry i (taken) and appends it to its chain with that ready
// state; the chain semaphore held.
void tu_tx_append(CO_CTX ctx, uint16_t conn, uint16_t prty, uint16_t sl_elid, int32_t i, uint16_t ready);
// A pair of names (RGN and REN, or DGN and DEN; each at most 8 characters
// up to its first NUL) as the sub-structure `id` {length, id, (length, 1,
// first), (length, 2, second)}, each name converted to the network's code
// page, with a trace before each conversion: false when one could not be.
bool tu_put_name_pair(CO_CTX ctx, const char* function, co::ByteWriter& out, uint8_t id, const uint8_t* first,
                      const uint8_t* second, const char* trace_first, const char* trace_second);

// ---- the start and end of a sender's or receiver's task (tu_task.cpp)
// The task block's start values: no connection matched yet, direction
// `dir`, no secure-list entry held, no token slot, MU_ID row or list entry,
// the idle detector's first state, no pending receive event.
void tu_task_start_values(CO_CTX ctx, uint16_t dir);
// The router's connection index argument: true with the task's connection
// set; false (KVXTC072E, with the task's start mode) when it is not a
// number below 800.
bool tu_conn_index_arg(CO_CTX ctx, const char* text);
// What the exit routine of a sender or receiver does when a signal ended
// the task (`reason` not 0): the chain's shutdown flag set, and KVXTC084E
// unless the signal asked for the end (2 or 15).
void tu_task_exit(CO_CTX ctx, int reason);

