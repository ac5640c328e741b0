// The router's segments: MRXNGCTL at its start, and at every pass the
// control-MU queue MRXTCCQS (empty), the transmission list MRXTCTXS rebuilt
// from the secure list and the router table MRXTCRTT read from the routing
// table (layouts: ng/common/tu.h and mora/db/db_route.h).
//
// The transmission list holds every entry being sent (MU_ID link state 2)
// in queue order on its connection's priority chain: ready 1 without an
// MU_ID, 2 when its MU_ID is SUSPENDED, else 0; every row of the registry
// that names an entry must be named back (checked, an internal error stop
// otherwise).
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

// Lays out the memory the router works in, sized from the connections in use. A start first calls
// tc_create_control, which leaves the control segment in the task area; tca_data_init then runs at
// every pass and needs that segment. A pass builds the empty control-MU queue, then the
// transmission list, then the router table, and stops at the first step that fails. Links are pool
// indexes, not pointers. Failed allocations and reads come back as return codes, while data that
// contradicts itself stops the task through tu_internal_error.
constexpr const char* kModule = "ng/mrxtcadm";

using co::bytes::load16le;
using co::bytes::load32le;

// A null area counts as no local targets, so the list can still be sized.
uint32_t local_targets(CO_CTX ctx) {
  const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  return db != nullptr ? db->num_ltrg_actual : 0;
}

// Index 0 is a real pool entry, so cleared memory would read as links to it: every link has to be
// set to TU_NONE before the first append.
void init_tx(MRXTCTXS* tx, uint16_t capacity) {
  for (TU_TX_CONN& c : tx->conn) {
    for (TU_TX_CHAIN& ch : c.chain) ch = {TU_NONE, TU_NONE, 0, 0};
    c.timer_first = c.timer_last = TU_NONE;
  }
  TU_TX_ENTRY* all = tu_tx_pool(tx);
  tu_pool_init(&tx->pool, all, capacity);
  for (uint16_t i = 0; i < capacity; ++i)
    all[i].next = all[i].prev = all[i].timer_next = all[i].timer_prev = all[i].muid_row = TU_NONE;
}

// One entry being sent onto its connection's chain.
void queue_sent_entry(CO_CTX ctx, uint16_t elid, const uint8_t* e) {
  TU_TASK* t = tu_task(ctx);
  // The name field is 16 bytes and may fill them all; the 17th byte keeps the copy terminated.
  char name[17] = {};
  std::memcpy(name, e + SL_CONN, 16);
  uint16_t conn = 0;
  if (tu_find_conn(ctx, name, &conn) == 0) tu_internal_error(ctx, "tca_data_init", kModule, 10);
  const uint16_t prty = tu_prty_idx(ctx, e[SL_PRIORITY]);
  const int32_t mu_id = static_cast<int32_t>(load32le(e + SL_MUID));
  uint16_t ready = TC_TX_READY;
  int32_t row = TU_NONE;
  // An entry with an MU_ID must have a send row in the registry. With MU_ID 7 and its row
  // SUSPENDED the entry becomes TC_TX_RESTART; with the row in another state it is
  // TC_TX_NOT_READY. MU_ID 0 skips the lookup and stays TC_TX_READY.
  if (mu_id != 0) {
    tu_muid_find(ctx, conn, TU_SEND, t->dir_sems[TU_SEND], mu_id, &row);
    if (row < 0) tu_internal_error(ctx, "tca_data_init", kModule, 13);
    ready = tu_muid_rows(t->mus)[row].state == MU_SUSPENDED ? TC_TX_RESTART : TC_TX_NOT_READY;
  }
  // Held from taking the pool entry until both links are set, so that no other holder of the
  // semaphore meets an entry and a row that disagree.
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tca_data_init");
  const int32_t i = tu_pool_take(ctx, &t->tx->pool, tu_tx_pool(t->tx), "tca_data_init", kModule, 11);
  if (i < 0) tu_internal_error(ctx, "tca_data_init", kModule, 12);
  tu_tx_append(ctx, conn, prty, elid, i, ready);
  if (row >= 0) {
    tu_muid_rows(t->mus)[row].tx_index = i;
    tu_tx_pool(t->tx)[i].muid_row = row;
  }
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tca_data_init");
}

uint16_t build_tx(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t capacity = tu_tx_capacity(t->ctl->conns_in_use, local_targets(ctx));
  co_trc2(ctx, 1, TRC_TC, "tca_data_init", "allocate TX list segment %ld", static_cast<long>(tu_tx_seg_size(capacity)));
  t->tx = static_cast<MRXTCTXS*>(co_malloc(ctx, tu_tx_seg_size(capacity), CO_SHRMEM, "MRXTCTXS"));
  if (t->tx == nullptr) {
    co_log2(ctx, KVXTC154E, nullptr, CO_MSG_LOG, nullptr, "%s", "MRXTCTXS");
    return TC_RC_SEGMENT;
  }
  init_tx(t->tx, capacity);
  co_trc2(ctx, 1, TRC_TC, "tca_data_init", "read from secure list");
  uint16_t id = SECQ_START;
  // The length is both input and output: it is set back to the full buffer size before each read,
  // or a short element would limit the next one.
  for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx, t->sl_q, t->entry_buf, &len, &id, &t->loaded_togen) == 0;
       len = SL_MAX_LEN) {
    // The length test comes first: in an element shorter than the header, the link state would be
    // left over from an earlier read.
    if (len >= SL_HDR_LEN && load16le(t->entry_buf + SL_MUID_LINK) == 2) queue_sent_entry(ctx, id, t->entry_buf);
  }
  const TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  const TU_TX_ENTRY* entries = tu_tx_pool(t->tx);
  // The scan sets tx_index only in rows it matched, so an old index in another row shows up here.
  // If row 3 names entry 5, entry 5 must be in use and its muid_row must be 3.
  for (uint16_t i = 0; i < t->mus->pool.capacity; ++i) {
    const int32_t tx = rows[i].tx_index;
    if (rows[i].in_use != 0 && tx >= 0 && (entries[tx].in_use == 0 || entries[tx].muid_row != i))
      tu_internal_error(ctx, "tca_data_init", kModule, 14);
  }
  return 0;
}

uint16_t build_router_table(CO_CTX ctx) {
  TC_TWS* w = tc_tws(ctx);
  co_trc2(ctx, 1, TRC_TC, "tca_data_init", "allocate router table %ld", static_cast<long>(sizeof(DB_ROUTE_TABLE)));
  w->router_table = static_cast<DB_ROUTE_TABLE*>(co_malloc(ctx, sizeof(DB_ROUTE_TABLE), CO_TSKMEM, "MRXTCRTT"));
  if (w->router_table == nullptr) {
    co_log2(ctx, KVXTC154E, nullptr, CO_MSG_LOG, nullptr, "%s", "MRXTCRTT");
    return TC_RC_SEGMENT;
  }
  co_trc2(ctx, 1, TRC_TC, "tca_data_init", "read router table");
  // On failure the buffer stays in the work area; a later pass with first 0 frees it.
  if (uint16_t rc = db_get(ctx, DB_RTE, 0, nullptr, w->router_table, sizeof(DB_ROUTE_TABLE)); rc != 0) {
    co_trc2(ctx, 4, TRC_TC, "tca_data_init", "router read fail %hu", rc);
    co_log2(ctx, KVXTC155E, nullptr, CO_MSG_LOG, nullptr, "%hu", static_cast<uint16_t>(DB_RTE));
    return TC_RC_ROUTES;
  }
  co_trc2(ctx, 1, TRC_TC, "tca_data_init", "number of records %hu", w->router_table->num_routes);
  // The count comes from the data read and bounds the loop below, so it is checked before the
  // first route is touched; exactly kMaxRoutes is allowed.
  if (w->router_table->num_routes > kMaxRoutes) tu_internal_error(ctx, "tca_data_init", kModule, 15);
  for (uint16_t i = 0; i < w->router_table->num_routes; ++i) {
    DB_ROUTE& r = w->router_table->route[i];
    char name[17] = {};
    std::memcpy(name, r.connection, 16);
    uint16_t conn = TU_NONE16;
    // A route to an unknown connection is no error: it stays in the table, marked TU_NONE16.
    if (tu_find_conn(ctx, name, &conn) == 0) {
      co_trc2(ctx, 3, TRC_TC, "tca_data_init", "connection %s is not a SNA/DS connection", name);
      conn = TU_NONE16;
    }
    // The spare word of a route carries its connection's index here.
    co::bytes::store16le(r.spare, conn);
  }
  return 0;
}

}  // namespace

uint16_t tca_alloc_cmuq(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  // The old queue entries are gone. An index kept here would make the timer check take a control
  // MU as still queued and build none for the row.
  for (uint16_t i = 0; i < t->mus->pool.capacity; ++i) rows[i].cmu_index = TU_NONE;
  const uint32_t entries = tu_cmuq_entries(t->ctl->conns_in_use);
  // The segment is at least 65536 bytes: a computed 20000 becomes 65536, while 90000 stays. The
  // pool still gets only the computed number of entries.
  const uint32_t size = std::max<uint32_t>(tu_cmuq_seg_size(entries), 65536);
  co_trc2(ctx, 1, TRC_TC, "tca_alloc_cmuq", "allocate CMU segment %ld", static_cast<long>(size));
  t->cqs = static_cast<MRXTCCQS*>(co_malloc(ctx, size, CO_SHRMEM, "MRXTCCQS"));
  if (t->cqs == nullptr) {
    co_log2(ctx, KVXTC154E, nullptr, CO_MSG_LOG, nullptr, "%s", "MRXTCCQS");
    return co_trc_fn_.quit(TC_RC_SEGMENT);
  }
  // Empty at every pass: nothing of the previous one is left in it.
  std::memset(static_cast<void*>(t->cqs), 0, size);
  for (auto& conn : t->cqs->head)
    for (TU_CMUQ_HEAD& h : conn) h = {TU_NONE, TU_NONE, 0, 0};
  TU_CMUQ_ENTRY* all = tu_cmuq_pool(t->cqs);
  tu_pool_init(&t->cqs->pool, all, static_cast<uint16_t>(entries));
  for (uint32_t i = 0; i < entries; ++i) all[i].next = all[i].prev = all[i].row = TU_NONE;
  return co_trc_fn_.ret(0);
}

uint16_t tc_create_control(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  // Allocated without clearing, because the status word of an earlier router must survive for the
  // test below.
  auto* ctl = static_cast<MRXNGCTL*>(co_malloc(ctx, sizeof(MRXNGCTL), CO_SHRMEM_NOCLEAR, "MRXNGCTL"));
  if (ctl == nullptr) {
    co_log2(ctx, KVXTC140E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
    return co_trc_fn_.quit(2);
  }
  // The router-up bit of a router that died stays in a segment that one of
  // its tasks still held: only a router that runs keeps this one out.
  if ((ctl->status & TC_ST_UP) && tu_router_alive()) {
    co_log2(ctx, KVXTC142E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    co_free_int(ctx, ctl, "tc_create_control");
    return co_trc_fn_.quit(1);
  }
  // The mark comes before TC_ST_UP is written, since a status that says up without a living router
  // is taken for a router that died.
  tu_mark_router(ctx);
  std::memset(static_cast<void*>(ctl), 0, sizeof *ctl);
  ctl->hold.quiesce_elid = TU_NONE16;
  for (TU_HOLD_ENTRY& h : ctl->hold.conn) h.elid = TU_NONE16;
  for (TU_TOKEN_SLOT& s : ctl->slots) s.conn = TU_NONE16;
  ctl->status = TC_ST_UP;
  // Exit type 2 stands while the router configures itself; tc_routing_on resets it unless a
  // quiesce is set.
  ctl->tc_exit_type = 2;
  ctl->ng_exit_type = 0;
  ctl->seg_valid = 1;
  // Set only on success: tc_exit clears the status word through this pointer, and a start that was
  // refused must not clear that of the running router.
  t->ctl = ctl;
  t->conn = TU_NONE16;
  return co_trc_fn_.ret(0);
}

uint16_t tca_data_init(CO_CTX ctx, uint16_t first) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  if (first == 0) {
    co_trc2(ctx, 1, TRC_TC, "tca_data_init", "not first time - free memory");
    if (w->router_table != nullptr) co_free_int(ctx, w->router_table, "tca_data_init");
    if (t->tx != nullptr) co_free_int(ctx, t->tx, "tca_data_init");
    // Cleared at once, so that a pass failing before the rebuild leaves nothing for the next one
    // to free twice.
    w->router_table = nullptr;
    t->tx = nullptr;
  }
  if (uint16_t rc = tca_read_svrname(ctx)) return co_trc_fn_.quit(rc);
  if (uint16_t rc = tca_alloc_cmuq(ctx)) return co_trc_fn_.quit(rc);
  t->loaded_elid = TU_NONE16;
  uint16_t rc = build_tx(ctx);
  if (rc == 0) rc = build_router_table(ctx);
  // The scan reused entry_buf, so no element counts as loaded any more. These resets also run when
  // a build step failed.
  t->loaded_len = 0;
  t->loaded_elid = TU_NONE16;
  w->child_length = 0;
  w->child_element = TU_NONE16;
  return rc == 0 ? co_trc_fn_.ret(0) : co_trc_fn_.quit(rc);
}
