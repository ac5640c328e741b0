// The router's start, timers, holds and end (see tc_start.h).
//
// Crash story: every shared segment is rebuilt from the secure queues alone,
// so a task killed at any write leaves the chain consistent with what its
// queues hold: KVXTCMUI gives the registry (a registry record per connection
// and direction that was ever reset, a row per MU_ID record), KVXNGSEQ the
// transmission lists (entries whose MU_ID link state is 2) and KVXTCHLD the
// holds of type 2 and 3. Records of connections that are no longer
// configured are deleted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tc_start.h"
#include "ng/common/tu_int.h"

namespace {

// Rebuilds the shared segments of the transmission chain from the secure queues at a start, then
// runs their timers and marks the chain's end. tc_create_ctl must come first, because the later
// steps work on the task's control segment, queues and semaphores. The MU_ID rows must exist
// before the transmission lists, since each list entry is linked to its row and takes its ready
// state from it. Queue records are read into memory as a whole before they are acted on, so a step
// may delete records while it walks them. Afterwards tc_timed_actions drives the timers, which
// change rows and entries under the semaphore of their direction.
constexpr const char* kModule = "ng/mrxtcrec";
constexpr uint16_t kStatusCreated = 1, kStatusStarted = 6;

// One queue element held in memory: its element id, by which the record can later be deleted or
// referred to, and exactly the bytes that were read.
struct QueueRecord {
  uint16_t elid;
  std::vector<uint8_t> bytes;
};

// Every record of a queue, in queue order.
std::vector<QueueRecord> read_all(CO_CTX ctx, CO_QUEUE_REC* q, uint16_t room) {
  std::vector<QueueRecord> out;
  std::vector<uint8_t> buf(room);
  uint16_t id = SECQ_START;
  for (;;) {
    // The length goes in as the room available and comes back as the record's length, so it is set
    // again on each turn; otherwise one short record would shrink the room for the next. The id
    // works as the cursor in the same way, starting from SECQ_START. Any nonzero code ends the
    // list.
    uint16_t len = room;
    if (co_getnxt_secq(ctx, q, buf.data(), &len, &id, nullptr) != 0) break;
    out.push_back({id, std::vector<uint8_t>(buf.begin(), buf.begin() + len)});
  }
  return out;
}

// A delete that fails is not tolerated: it goes to tu_shutdown, so callers need no return code.
void delete_record(CO_CTX ctx, CO_QUEUE_REC* q, uint16_t elid) {
  tu_chk_shutdown(ctx);
  if (co_delelt_secq(ctx, q, elid) != 0) tu_shutdown(ctx);
}

// The fill covers the whole size asked for, not just the header type, so a pool behind the header
// starts as zeros too. Callers must then set each index field to TU_NONE, because 0 is a valid
// index.
template <class T>
T* create_segment(CO_CTX ctx, uint32_t size, const char* name) {
  auto* p = static_cast<T*>(co_malloc(ctx, size, CO_SHRMEM, name));
  if (p == nullptr) tu_internal_error(ctx, "tc_create", kModule, 500);
  std::memset(static_cast<void*>(p), 0, size);
  return p;
}

// Every registry starts as reset pending with empty lists. Only restore_registry takes that flag
// away, so a connection and direction without a registry record keeps it, and settle_registry
// passes over it.
void init_muid_segment(MRXTCMUS* m, uint16_t rows) {
  for (auto& conn : m->reg)
    for (TU_MUID_REG& g : conn) {
      g = TU_MUID_REG{};
      g.elid = TU_NONE16;
      g.flags = MU_REG_RESET_PENDING;
      g.head = g.tail = g.timer_head = g.timer_tail = TU_NONE;
    }
  TU_MUID_ROW* all = tu_muid_rows(m);
  tu_pool_init(&m->pool, all, rows);
  for (uint16_t i = 0; i < rows; ++i) {
    TU_MUID_ROW& r = all[i];
    r.elid = r.sl_elid = TU_NONE16;
    r.next = r.prev = r.tx_index = r.timer_next = r.timer_prev = r.cmu_index = TU_NONE;
  }
}

// Overwrites the flags as a whole, which also clears the reset-pending flag set by
// init_muid_segment. The stored next_mu_id is a starting point; settle_registry calls
// tu_muid_inc_next once the rows are linked.
void restore_registry(CO_CTX ctx, uint16_t conn, const TU_MUI_REC& rec, uint16_t elid) {
  TU_MUID_REG& g = tu_task(ctx)->mus->reg[conn][rec.dir];
  g.elid = elid;
  std::memcpy(g.resynch, rec.resynch, sizeof g.resynch);
  g.flags = rec.resynch_pending ? MU_REG_RESYNCH_PENDING : 0;
  g.next_mu_id = rec.next_mu_id;
}

// A row from an MU_ID record; a second record of the same MU_ID is deleted.
void restore_row(CO_CTX ctx, uint16_t conn, const TU_MUI_REC& rec, uint16_t elid) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  const int32_t i = tu_pool_take(ctx, &t->mus->pool, all, "tca_rec_mu_id", kModule, 501);
  // Running out of rows is fatal here, unlike a full transmission pool in queue_again, which is
  // logged and survived.
  if (i < 0) tu_internal_error(ctx, "tca_rec_mu_id", kModule, 502);
  TU_MUID_ROW& r = all[i];
  r.elid = elid;
  r.mu_id = rec.mu_id;
  r.state = rec.state;
  r.instance = rec.instance;
  r.sl_elid = rec.sl_elid;
  r.sl_togen = rec.sl_togen;
  r.sense = rec.sense;
  r.send_mark = rec.send_mark;
  r.pending_action = rec.pending_action;
  // The row already linked for this MU_ID stays. The element id is taken out of the rejected row
  // before the row returns to the pool, so no free row refers to the record deleted next.
  if (!tu_muid_link(ctx, conn, rec.dir, i)) {
    r.elid = TU_NONE16;
    tu_pool_give(ctx, &t->mus->pool, all, i, "tca_rec_mu_id");
    delete_record(ctx, t->muid_q, elid);
  }
}

// Tells which restored rows get a timer: states from MU_TRANSFER_PENDING up on either side, and
// suspended MUs on the receiving side only. What happens when the time runs out is decided by the
// state test in tc_muid_timers.
bool needs_timer(uint16_t dir, uint16_t state) {
  return state >= MU_TRANSFER_PENDING || (state == MU_SUSPENDED && dir == TU_RECEIVE);
}

// Pending actions, timers and next_mu_id of one rebuilt registry.
void settle_registry(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_MUID_REG& g = tu_task(ctx)->mus->reg[conn][dir];
  TU_MUID_ROW* all = tu_muid_rows(tu_task(ctx)->mus);
  if (g.flags & MU_REG_RESET_PENDING) return;
  // A purge that a restart interrupted is finished; its row ends PURGED.
  for (int32_t i = g.head; i >= 0; i = all[i].next) {
    if (all[i].pending_action == 2) {
      all[i].state = MU_PURGED;
      all[i].pending_action = 0;
      // State and pending action are both changed before the row is written, so the record cannot
      // show one without the other.
      tu_muid_write(ctx, conn, dir, &all[i]);
    }
    if (needs_timer(dir, all[i].state)) tu_muid_timer(ctx, conn, dir, i);
  }
  // This must precede the deletion loop, which compares against next_mu_id. With next_mu_id 8, a
  // purged row 5 is deleted while a purged row 9 stays.
  tu_muid_inc_next(ctx, conn, dir);
  for (int32_t i = g.head; i >= 0;) {
    // The successor is saved first because tu_muid_del takes the row away.
    const int32_t next = all[i].next;
    if (all[i].state == MU_PURGED && all[i].mu_id < g.next_mu_id) tu_muid_del(ctx, conn, dir, i, all[i].mu_id);
    i = next;
  }
}

// The row of an MU_ID on the sending side of a connection, or -1.
int32_t send_row(CO_CTX ctx, uint16_t conn, int32_t mu_id) {
  // A linear walk of the sending list, ending at TU_NONE when no row matches. tc_create_tx holds
  // the SEND semaphore around it.
  const TU_MUID_ROW* all = tu_muid_rows(tu_task(ctx)->mus);
  int32_t i = tu_task(ctx)->mus->reg[conn][TU_SEND].head;
  while (i >= 0 && all[i].mu_id != mu_id) i = all[i].next;
  return i;
}

// Puts one stored entry back on the transmission list of its connection and priority. Entries that
// are too short, not in link state 2, or of an unknown connection or priority are not listed, but
// their queue record is left in place.
void queue_again(CO_CTX ctx, const QueueRecord& rec) {
  TU_TASK* t = tu_task(ctx);
  const uint8_t* e = rec.bytes.data();
  if (rec.bytes.size() < SL_HDR_LEN || co::bytes::load16le(e + SL_MUID_LINK) != 2) return;
  // The name field may fill all 16 bytes, so the seventeenth byte keeps the copy NUL-ended.
  char name[17] = {};
  std::memcpy(name, e + SL_CONN, 16);
  uint16_t conn = 0;
  const int prty = tu_prty_find(e[SL_PRIORITY]);
  if (tu_find_conn(ctx, name, &conn) == 0 || prty < 0) return;
  const int32_t i = tu_pool_take(ctx, &t->tx->pool, tu_tx_pool(t->tx), "tc_create_tx", kModule, 503);
  if (i < 0) {
    // A full pool costs only this entry its place in the lists; the record stays in the queue and
    // the start goes on.
    co_log2(ctx, KVXTC087E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    return;
  }
  const int32_t mu_id = static_cast<int32_t>(co::bytes::load32le(e + SL_MUID));
  const int32_t row = mu_id > 0 ? send_row(ctx, conn, mu_id) : TU_NONE;
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  // An entry without a row, which includes an MU_ID of 0 or below, can be sent at once. With a
  // row, a suspended MU is to be restarted, and in other states the entry has to wait.
  const uint16_t ready = row < 0 ? TC_TX_READY : all[row].state == MU_SUSPENDED ? TC_TX_RESTART : TC_TX_NOT_READY;
  tu_tx_append(ctx, conn, static_cast<uint16_t>(prty), rec.elid, i, ready);
  // Row and entry point at each other. If a second entry carries the same MU_ID, the row keeps its
  // first entry and the second gets no row link.
  if (row >= 0 && all[row].tx_index < 0) {
    all[row].tx_index = i;
    tu_tx_pool(t->tx)[i].muid_row = row;
  }
}

// The control MU of a timer: length, code, MU_ID.
uint16_t timer_cmu(uint16_t code, int32_t mu_id, uint8_t out[8]) {
  // The length counts itself. For TC_CMU_CQMU and MU_ID 5 the bytes are 00 08 15 40 00 00 00 05.
  co::bytes::store16be(out, 8);
  co::bytes::store16be(out + 2, code);
  co::bytes::store32be(out + 4, static_cast<uint32_t>(mu_id));
  return 8;
}

}  // namespace

uint16_t tc_create_ctl(CO_CTX ctx, const TU_CONN* conns, uint16_t n_conns, const char* own_dsu) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  auto* ctl = static_cast<MRXNGCTL*>(co_malloc(ctx, sizeof(MRXNGCTL), CO_SHRMEM, "MRXNGCTL"));
  if (ctl == nullptr) tu_internal_error(ctx, "tc_create_ctl", kModule, 504);
  // The segment is obtained by name, so it may be one that already exists. Its status has to be
  // looked at before the fill below, which would wipe out the sign of a chain still present.
  if (ctl->status & kStatusCreated) {
    co_log2(ctx, KVXTC142E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    // t->ctl is not set on this path, so a tc_end that finds it still null leaves the status word
    // of the other chain alone.
    co_free_int(ctx, ctl, "tc_create_ctl");
    return co_trc_fn_.quit(1);
  }
  std::memset(static_cast<void*>(ctl), 0, sizeof *ctl);
  ctl->status = kStatusCreated;
  ctl->tc_exit_type = 2;
  ctl->seg_valid = 1;
  // Zero is not the mark for "none" in these fields, so the zero fill is not enough: element ids
  // and slot connections get TU_NONE16.
  ctl->hold.quiesce_elid = TU_NONE16;
  for (TU_HOLD_ENTRY& h : ctl->hold.conn) h.elid = TU_NONE16;
  for (TU_TOKEN_SLOT& s : ctl->slots) s.conn = TU_NONE16;
  // Connections beyond TU_MAX_CONNS are dropped without a message; the loops over connections in
  // the later steps use this count.
  ctl->conns_in_use = n_conns < TU_MAX_CONNS ? n_conns : TU_MAX_CONNS;
  std::memcpy(ctl->conns, conns, sizeof(TU_CONN) * ctl->conns_in_use);
  // Keeps the maximum over connections of network type 2: timeouts of 30, 90 and 60 give 90.
  // Without such a connection it stays 0.
  for (uint16_t i = 0; i < ctl->conns_in_use; ++i)
    if (conns[i].network_type == 2 && conns[i].proto.tcp.timeout > ctl->largest_tcp_timeout)
      ctl->largest_tcp_timeout = conns[i].proto.tcp.timeout;
  std::strncpy(ctl->own_dsu, own_dsu, sizeof ctl->own_dsu);
  t->ctl = ctl;
  t->conn = TU_NONE16;
  tu_open_sems(ctx);
  // A return of 2, here or from the session start below, leaves the segment in t->ctl with the
  // created bit set; tc_end clears it.
  if (co_open_token_q(ctx, "KVXTCRTE") != 0 || tu_open_queues(ctx, "FX") != 0) return co_trc_fn_.quit(2);
  if (gs_initiate_svr(ctx, &t->gs_session) != 0) return co_trc_fn_.quit(2);
  t->entry_buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "tu_entry_buf"));
  if (t->entry_buf == nullptr) tu_internal_error(ctx, "tc_create_ctl", kModule, 505);
  return co_trc_fn_.ret(0);
}

uint16_t tca_rec_mu_id(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  // Twenty rows per connection plus five, shared by both directions: 3 connections give 65 rows.
  const uint16_t rows = static_cast<uint16_t>(20 * t->ctl->conns_in_use + 5);
  t->mus = create_segment<MRXTCMUS>(ctx, tu_muid_seg_size(rows), "MRXTCMUS");
  init_muid_segment(t->mus, rows);
  const std::vector<QueueRecord> records = read_all(ctx, t->muid_q, TU_MUI_REC_LEN);
  // The row pool is MRXNGFRS's, taken inside a direction.
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tca_rec_mu_id");
  tu_sem_take(ctx, t->dir_sems[TU_RECEIVE], "tca_rec_mu_id");
  // Registry records first: a row's place depends on its registry.
  for (int pass = 0; pass < 2; ++pass) {
    for (const QueueRecord& q : records) {
      TU_MUI_REC rec;
      // A record that cannot be decoded is skipped and stays in the queue.
      if (!tu_mui_decode(q.bytes.data(), static_cast<uint16_t>(q.bytes.size()), &rec)) continue;
      char name[17] = {};
      std::memcpy(name, rec.conn, 16);
      uint16_t conn = 0;
      if (tu_find_conn(ctx, name, &conn) == 0) {
        // Deleted in the first pass only. The list in memory still holds the record in the second
        // pass, and a repeated delete that failed would lead to tu_shutdown.
        if (pass == 0) delete_record(ctx, t->muid_q, q.elid);
        continue;
      }
      // An MU_ID of 0 marks the registry record of a connection and direction; any other value
      // belongs to a row.
      if (pass == 0 && rec.mu_id == 0) restore_registry(ctx, conn, rec, q.elid);
      if (pass == 1 && rec.mu_id != 0) restore_row(ctx, conn, rec, q.elid);
    }
  }
  for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn)
    for (uint16_t dir = 0; dir < 2; ++dir) settle_registry(ctx, conn, dir);
  tu_sem_give(ctx, t->dir_sems[TU_RECEIVE], "tca_rec_mu_id");
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tca_rec_mu_id");
  return co_trc_fn_.ret(0);
}

uint16_t tca_alloc_cmuq(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t entries = tu_cmuq_entries(t->ctl->conns_in_use);
  // The segment is at least 65536 bytes, but the pool is laid out for the computed number of
  // entries only.
  const uint32_t size = std::max<uint32_t>(tu_cmuq_seg_size(entries), 65536);
  t->cqs = create_segment<MRXTCCQS>(ctx, size, "MRXTCCQS");
  for (auto& conn : t->cqs->head)
    for (TU_CMUQ_HEAD& h : conn) h = {TU_NONE, TU_NONE, 0, 0};
  TU_CMUQ_ENTRY* all = tu_cmuq_pool(t->cqs);
  tu_pool_init(&t->cqs->pool, all, static_cast<uint16_t>(entries));
  for (uint32_t i = 0; i < entries; ++i) all[i].next = all[i].prev = all[i].row = TU_NONE;
  TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  // The new queues are empty, so no row may refer to an entry. tc_muid_timers queues a control MU
  // only for a row whose index is negative.
  for (uint16_t i = 0; i < t->mus->pool.capacity; ++i) rows[i].cmu_index = TU_NONE;
  return 0;
}

uint16_t tc_create_tx(CO_CTX ctx, uint32_t local_targets) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t capacity = tu_tx_capacity(t->ctl->conns_in_use, local_targets);
  t->tx = create_segment<MRXTCTXS>(ctx, tu_tx_seg_size(capacity), "MRXTCTXS");
  for (TU_TX_CONN& c : t->tx->conn) {
    for (TU_TX_CHAIN& ch : c.chain) ch = {TU_NONE, TU_NONE, 0, 0};
    c.timer_first = c.timer_last = TU_NONE;
  }
  TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  tu_pool_init(&t->tx->pool, all, capacity);
  for (uint16_t i = 0; i < capacity; ++i)
    all[i].next = all[i].prev = all[i].timer_next = all[i].timer_prev = all[i].muid_row = TU_NONE;
  const std::vector<QueueRecord> entries = read_all(ctx, t->sl_q, SL_MAX_LEN);
  // Discards that a restart interrupted are finished first: such an entry
  // is on its way out and is not queued again.
  const auto marked = [](const QueueRecord& e) {
    // The length test comes first, so the discard flag is read only from an entry with a complete
    // header.
    return e.bytes.size() >= SL_HDR_LEN && co::bytes::load16le(e.bytes.data() + SL_DISCARD) == 1;
  };
  for (const QueueRecord& e : entries)
    if (marked(e)) tu_sl_discard(ctx, e.elid, 0);
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tc_create_tx");
  // Entries are appended in queue order, which thereby becomes the order within each list.
  for (const QueueRecord& e : entries)
    if (!marked(e)) queue_again(ctx, e);
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tc_create_tx");
  return co_trc_fn_.ret(0);
}

uint16_t tca_rec_tcheld(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  bool have_quiesce = false;
  for (const QueueRecord& q : read_all(ctx, t->hold_q, TU_HLD_REC_LEN)) {
    TU_HLD_REC rec;
    if (!tu_hld_decode(q.bytes.data(), static_cast<uint16_t>(q.bytes.size()), &rec)) continue;
    // Kind 1 is the quiesce record of the whole chain; the other kinds name a connection and fill
    // its hold entry. If several match, the last one in the queue counts.
    if (rec.kind == 1) {
      t->ctl->hold.quiesce_elid = q.elid;
      t->ctl->hold.quiesce_flag = rec.type;
      have_quiesce = true;
      continue;
    }
    char name[17] = {};
    std::memcpy(name, rec.conn, 16);
    uint16_t conn = 0;
    if (tu_find_conn(ctx, name, &conn) == 0) {
      delete_record(ctx, t->hold_q, q.elid);
      continue;
    }
    t->ctl->hold.conn[conn] = {q.elid, rec.type, 0};
  }
  // After this step quiesce_elid names a real record: when the queue held none, one with type 0 is
  // added, and the quiesce flag keeps the 0 it was created with.
  if (!have_quiesce) {
    uint8_t bytes[TU_HLD_REC_LEN];
    tu_hld_encode(TU_HLD_REC{1, 0, {}, 0}, bytes);
    tu_chk_shutdown(ctx);
    if (co_add_secq(ctx, t->hold_q, bytes, TU_HLD_REC_LEN, &t->ctl->hold.quiesce_elid, nullptr) != 0)
      tu_shutdown(ctx);
  }
  return co_trc_fn_.ret(0);
}

void tc_started(CO_CTX ctx) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  // The bits are added to the created bit, so the status goes from 1 to 7. The holds must be
  // restored before this call: with a quiesce flag set, tc_exit_type stays at the 2 given at
  // creation.
  ctl->status |= kStatusStarted;
  if (ctl->hold.quiesce_flag == 0) ctl->tc_exit_type = 0;
  ctl->ng_exit_type = 0;
}

void tc_end(CO_CTX ctx, int signal) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  if (ctl == nullptr) return;
  // Clearing the created bit is what lets the next tc_create_ctl go past its check for a chain
  // still present.
  ctl->status = 0;
  if (signal != 0 && signal != 2 && signal != 15) ctl->shutdown = 1;
}

void tc_muid_timers(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_TASK* t = tu_task(ctx);
  const TU_CONN& c = t->ctl->conns[conn];
  const uint32_t timeout = dir == TU_SEND ? c.send_muid_timeout : c.rcv_muid_timeout;
  tu_sem_take(ctx, t->dir_sems[dir], "tc_muid_timers");
  TU_MUID_REG& g = t->mus->reg[conn][dir];
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  const uint32_t now = tu_now(ctx);
  // Restarted timers go to the tail: walk only the rows that were there.
  const int32_t last = g.timer_tail;
  for (int32_t i = g.timer_head; i >= 0;) {
    // Saved before the timer is restarted, since the restart moves the row to the tail and changes
    // its link.
    const int32_t next = all[i].timer_next;
    const TU_MUID_ROW& r = all[i];
    const bool waits = dir == TU_SEND ? r.state >= MU_TRANSFER_PENDING && r.state <= MU_CQMU_PENDING
                                      : r.state == MU_SUSPENDED || r.state >= MU_COMPLETED;
    // With a start of 100 and a timeout of 60 a row is due from 160 on. A row that is due but
    // locked keeps its old start, so the next pass tries it again; such rows can stay ahead of
    // others, so the walk does not stop at the first one it skips.
    if (waits && r.timer_start + timeout <= now && tu_muid_chk_lock(ctx, conn, dir, r.mu_id) == 0) {
      // A control MU still queued for the row is not doubled, but the timer is restarted in either
      // case.
      if (r.cmu_index < 0) {
        uint8_t cmu[8];
        const uint16_t len = timer_cmu(dir == TU_SEND ? TC_CMU_CQMU : TC_CMU_CRMU, r.mu_id, cmu);
        tu_cmuq_write(ctx, conn, dir, t->dir_sems[dir], 1, len, cmu, i);
      }
      tu_muid_timer(ctx, conn, dir, i);
    }
    if (i == last) break;
    i = next;
  }
  tu_sem_give(ctx, t->dir_sems[dir], "tc_muid_timers");
}

void tc_xmit_timers(CO_CTX ctx, uint16_t conn) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t timeout = t->ctl->conns[conn].xmit_timeout;
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tc_xmit_timers");
  TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  const uint32_t now = tu_now(ctx);
  // Always takes the head anew, because each handled entry leaves the chain. Stopping at the first
  // entry not yet due relies on the chain being ordered by start time.
  for (int32_t i = t->tx->conn[conn].timer_first; i >= 0 && all[i].timer_start + timeout <= now;
       i = t->tx->conn[conn].timer_first) {
    TU_TX_ENTRY& e = all[i];
    if (e.in_use == 0 || e.conn != conn || e.ready != TC_TX_NOT_READY)
      tu_internal_error(ctx, "tc_xmit_timers", kModule, 506);
    uint16_t ready = TC_TX_READY;
    if (e.muid_row >= 0) {
      // An entry tied to an MU_ID row may run out of time here only while that row is suspended;
      // any other state counts as an internal error.
      if (tu_muid_rows(t->mus)[e.muid_row].state != MU_SUSPENDED) tu_internal_error(ctx, "tc_xmit_timers", kModule, 507);
      ready = TC_TX_RESTART;
    }
    e.ready = ready;
    // The count of ready entries in the priority chain must change together with the entry's own
    // ready state.
    ++t->tx->conn[conn].chain[e.prty_idx].xmit_ready;
    // Without this the same entry would be the head again, now no longer TC_TX_NOT_READY, and end
    // in error 506.
    tu_tx_no_timer(ctx, conn, i);
  }
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tc_xmit_timers");
}

void tc_timed_actions(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t now = tu_now(ctx);
  for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn) {
    TU_CONN& c = t->ctl->conns[conn];
    uint32_t set = 0;
    // Only a timed hold runs out by itself; the time it was set comes back through the second
    // output.
    if (tu_enquire_tx(ctx, conn, &set) == TU_HOLD_TIMED && set + c.xmit_hold_time <= now)
      tu_release_tx(ctx, conn, TU_HOLD_TIMED);
    for (uint16_t dir = 0; dir < 2; ++dir) {
      // A reference into the shared connection entry, so setting it to 0 below ends the hold for
      // every task. Zero means no hold.
      uint32_t& alloc = dir == TU_SEND ? c.send_alloc_hold : c.rcv_alloc_hold;
      tu_sem_take(ctx, t->dir_sems[dir], "tc_timed_actions");
      if (alloc != 0 && alloc + c.alloc_retry_time <= now) alloc = 0;
      const bool resynch = t->mus->reg[conn][dir].flags & MU_REG_RESYNCH_IN_PROGRESS;
      // The semaphore is given back before tc_muid_timers is called, because that method takes the
      // same one itself.
      tu_sem_give(ctx, t->dir_sems[dir], "tc_timed_actions");
      if (!resynch) tc_muid_timers(ctx, conn, dir);
    }
    tc_xmit_timers(ctx, conn);
  }
}

// Hold and release name the same hold type, distinct from the TU_HOLD_TIMED that tc_timed_actions
// releases.
void tca_hold_q(CO_CTX ctx, uint16_t conn) { tu_hold_tx(ctx, conn, TU_HOLD_OPERATOR); }
void tca_release_q(CO_CTX ctx, uint16_t conn) { tu_release_tx(ctx, conn, TU_HOLD_OPERATOR); }
