// The router's start-up recovery: the secure list, the MU_ID records and
// the hold records repaired after an interrupted operation and rebuilt
// into MRXTCMUS and the hold table; then, at every pass, KVXNGRTQ and
// KVXNGOUQ refilled from the secure list.
//
// Crash story (what an interrupted writer leaves and what becomes of it):
//   - an entry with the discard mark: its discard is finished;
//   - a fan-out child whose parent still stands (same stamp, no discard
//     mark): the fan-out had not finished; the child goes and the parent
//     is routed again (its reference is queued again below);
//   - an entry being sent or received on a connection no longer
//     configured: a received one is discarded with its object backed out,
//     a sent one goes back to the router; their MU_ID records go;
//   - an MU_ID record whose disposition was not carried out: carried out
//     now (a send record whose entry is already gone is purged all the
//     same, so that no partner's completion later meets it half done; a
//     report's whose entry still stands had no report made, and waits for
//     the partner's word again);
//   - send MU_IDs in flight wait in CQMU PENDING with sense X'085C0000',
//     receive ones IN TRANSIT become SUSPENDED (entry intact) or
//     TERMINATED.
// Nothing else runs meanwhile (no sender, receiver or gateway): no locks
// but the direction semaphores that the row pool's order asks for.
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtcadm";
constexpr uint32_t kSenseRestart = 0x085C0000;

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

bool same_togen(const togen& a, const togen& b) { return a.token == b.token && a.gen == b.gen; }

togen togen_at(const uint8_t* p) {
  togen t{};
  std::memcpy(&t, p, sizeof t);
  return t;
}

// The element ids of a queue, in queue order.
std::vector<uint16_t> element_ids(CO_CTX ctx, CO_QUEUE_REC* q, uint8_t* buffer, uint16_t room) {
  std::vector<uint16_t> ids;
  uint16_t id = SECQ_START;
  for (uint16_t len = room; co_getnxt_secq(ctx, q, buffer, &len, &id, nullptr) == 0; len = room) ids.push_back(id);
  return ids;
}

// An entry read whole into `buffer`: its length, 0 when it is not there.
uint16_t read_entry(CO_CTX ctx, uint16_t elid, uint8_t* buffer, togen* tg) {
  uint16_t len = SL_MAX_LEN;
  if (co_getelt_secq(ctx, tu_task(ctx)->sl_q, buffer, &len, elid, tg) != 0 || len < SL_HDR_LEN) return 0;
  return len;
}

bool read_mui(CO_CTX ctx, uint16_t elid, TU_MUI_REC* rec) {
  uint8_t bytes[TU_MUI_REC_LEN];
  uint16_t len = sizeof bytes;
  return co_getelt_secq(ctx, tu_task(ctx)->muid_q, bytes, &len, elid, nullptr) == 0 && tu_mui_decode(bytes, len, rec);
}

void rewrite_mui(CO_CTX ctx, uint16_t elid, const TU_MUI_REC& rec) {
  uint8_t bytes[TU_MUI_REC_LEN];
  tu_mui_encode(rec, bytes);
  tu_chk_shutdown(ctx);
  if (co_update_secq(ctx, tu_task(ctx)->muid_q, bytes, TU_MUI_REC_LEN, elid) != 0)
    tu_internal_error(ctx, "tca_rec_mu_id", kModule, 30);
}

void delete_mui(CO_CTX ctx, uint16_t elid, const char* function) {
  tu_chk_shutdown(ctx);
  if (co_delelt_secq(ctx, tu_task(ctx)->muid_q, elid) != 0) tu_internal_error(ctx, function, kModule, 31);
  co_trc2(ctx, 3, TRC_TC, function, "deleted mu_id registry entry");
}

bool configured(CO_CTX ctx, const char* conn16, uint16_t* index) {
  char name[17] = {};
  std::memcpy(name, conn16, 16);
  uint16_t i = 0;
  const bool found = tu_find_conn(ctx, name, &i) != 0;
  if (index != nullptr) *index = i;
  return found;
}

void discard(CO_CTX ctx, uint16_t elid, uint16_t back_out) {
  tu_task(ctx)->loaded_elid = TU_NONE16;
  tu_sl_discard(ctx, elid, back_out);
}

// One entry of the secure-list walk (child_buffer holds it).
void recover_entry(CO_CTX ctx, uint16_t elid, uint16_t len) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  uint8_t* e = w->child_buffer;
  if (load16le(e + SL_FORMAT) != 1) return;  // the gateway's own
  const uint16_t pending = load16le(e + SL_DISCARD);
  if (pending > 1) tu_internal_error(ctx, "tca_rec_seclist", kModule, 20);
  bool unfinished_fan_out = false;
  const uint16_t parent = load16le(e + SL_PARENT_ID);
  if (pending == 0 && parent != TU_NONE16) {
    togen ptg{};
    t->loaded_elid = TU_NONE16;
    if (read_entry(ctx, parent, t->entry_buf, &ptg) != 0)
      unfinished_fan_out = same_togen(ptg, togen_at(e + SL_PARENT_TOGEN)) && load16le(t->entry_buf + SL_DISCARD) != 1;
  }
  if (pending == 1 || unfinished_fan_out) {
    discard(ctx, elid, 0);
    co_trc2(ctx, 3, TRC_TC, "tca_rec_seclist", "secure list entry discarded");
    return;
  }
  const uint16_t role = load16le(e + SL_MUID_LINK);
  const uint16_t mui = load16le(e + SL_MUI_ID);
  if (role == 0 || role == 3) {
    if (mui != TU_NONE16) tu_internal_error(ctx, "tca_rec_seclist", kModule, 21);
    return;
  }
  const int32_t mu_id = static_cast<int32_t>(load32le(e + SL_MUID));
  TU_MUI_REC rec{};
  const bool have_rec = mui != TU_NONE16 && read_mui(ctx, mui, &rec) && rec.mu_id == mu_id;
  if (!configured(ctx, reinterpret_cast<const char*>(e + SL_CONN), nullptr)) {
    co_trc2(ctx, 3, TRC_TC, "tca_rec_seclist", "connection deconfigured");
    if (have_rec && rec.sl_elid == elid) delete_mui(ctx, mui, "tca_rec_seclist");
    char name[17] = {};
    std::memcpy(name, e + SL_CONN, 16);
    if (role == 1) {
      co_log2(ctx, KVXTC150W, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hu", name, static_cast<long>(mu_id), 0);
      discard(ctx, elid, 1);
    } else {
      co_log2(ctx, KVXTC151W, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hu", name, static_cast<long>(mu_id), 0);
      tu_sl_clear_muid(e);
      tu_sl_update(ctx, t->sl_q, e, len, elid);
    }
    return;
  }
  if (role == 2 && mui != TU_NONE16 &&
      !(have_rec && rec.sl_elid == elid && same_togen(rec.sl_togen, w->child_stamp))) {
    store32le(e + SL_MUID, 0);
    store16le(e + SL_MUI_ID, TU_NONE16);
    tu_sl_update(ctx, t->sl_q, e, len, elid);
  }
}

// Step 1 of the MU_ID recovery: entries and their records agree.
void align_entries(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  for (uint16_t elid : element_ids(ctx, t->sl_q, t->entry_buf, SL_MAX_LEN)) {
    togen tg{};
    const uint16_t len = read_entry(ctx, elid, t->entry_buf, &tg);
    uint8_t* e = t->entry_buf;
    const uint16_t role = len != 0 ? load16le(e + SL_MUID_LINK) : 0;
    if (role != 1 && role != 2) continue;
    TU_MUI_REC rec{};
    const uint16_t mui = load16le(e + SL_MUI_ID);
    if (mui == TU_NONE16 || !read_mui(ctx, mui, &rec) || std::memcmp(rec.conn, e + SL_CONN, 16) != 0 ||
        rec.mu_id != static_cast<int32_t>(load32le(e + SL_MUID)))
      continue;
    if (role == 1 && !same_togen(rec.sl_togen, tg)) {
      rec.sl_togen = tg;
      rewrite_mui(ctx, mui, rec);
    } else if (role == 2 && rec.state == MU_PURGED && (rec.sl_togen.token == tg.token || rec.sl_togen.gen == tg.gen)) {
      tu_sl_clear_muid(e);
      tu_sl_update(ctx, t->sl_q, e, len, elid);
    }
  }
}

// Step 2.1: a disposition that was not carried out.
void carry_out_disposition(CO_CTX ctx, uint16_t elid, TU_MUI_REC& rec) {
  TU_TASK* t = tu_task(ctx);
  togen tg{};
  t->loaded_elid = TU_NONE16;
  const uint16_t len = read_entry(ctx, rec.sl_elid, t->entry_buf, &tg);
  uint8_t* e = t->entry_buf;
  const auto matches = [&] {
    return len != 0 && same_togen(tg, rec.sl_togen) && static_cast<int32_t>(load32le(e + SL_MUID)) == rec.mu_id;
  };
  // A received distribution whose entry is gone keeps its record as it is.
  if (len == 0 && rec.dir == TU_RECEIVE) return;
  const uint16_t disp = rec.pending_action;
  if (rec.dir == TU_RECEIVE && disp == 1) {
    if (matches() && load16le(e + SL_MUID_LINK) == 1) {
      tu_sl_clear_muid(e);
      tu_sl_update(ctx, t->sl_q, e, len, rec.sl_elid);
    }
    rec.state = MU_COMPLETED;
    rec.pending_action = 0;
    const uint16_t entry = rec.sl_elid;
    rec.sl_elid = TU_NONE16;
    rewrite_mui(ctx, elid, rec);
    rec.sl_elid = entry;
  } else if ((rec.dir == TU_RECEIVE && (disp == 2 || disp == 3)) || (rec.dir == TU_SEND && disp == 2)) {
    if (matches()) discard(ctx, rec.sl_elid, 0);
    rec.state = rec.dir == TU_SEND ? MU_PURGED : disp == 3 ? MU_TERMINATED : MU_PURGED;
    if (rec.dir == TU_RECEIVE) rec.pending_action = 0;
    rec.sl_elid = TU_NONE16;
    rewrite_mui(ctx, elid, rec);
    return;
  }
  // A report purge (send, disposition 4) whose entry still stands: the
  // sender stopped before its report was made (an unfinished one went
  // above, as a fan-out child whose parent stands). The MU_ID waits for the
  // partner's word again, so that the report is made once, later.
  if (rec.dir == TU_SEND && disp == 4 && matches()) {
    rec.pending_action = 0;
    rewrite_mui(ctx, elid, rec);
    return;
  }
  // A report purge (send, disposition 4): the entry went with its report.
  // An entry already gone, on the send side, is purged all the same.
  if (matches() || (rec.dir == TU_SEND && len == 0) ||
      (rec.dir == TU_SEND && !same_togen(tg, rec.sl_togen))) {
    rec.state = MU_PURGED;
    rec.sl_elid = TU_NONE16;
    rec.pending_action = 0;
    rewrite_mui(ctx, elid, rec);
  }
}

// Step 2.2: a send MU_ID in transit whose entry lost its link.
void relink_in_transit(CO_CTX ctx, uint16_t elid, const TU_MUI_REC& rec) {
  TU_TASK* t = tu_task(ctx);
  if (!configured(ctx, rec.conn, nullptr)) {
    co_trc2(ctx, 3, TRC_TC, "tca_rec_mu_id", "connection deconfigured");
    return;
  }
  togen tg{};
  const uint16_t len = read_entry(ctx, rec.sl_elid, t->entry_buf, &tg);
  uint8_t* e = t->entry_buf;
  if (len == 0 || !same_togen(tg, rec.sl_togen)) return;
  const uint16_t role = load16le(e + SL_MUID_LINK);
  if (load32le(e + SL_MUID) != 0 || load16le(e + SL_MUI_ID) != TU_NONE16 || (role != 0 && role != 2)) return;
  store32le(e + SL_MUID, static_cast<uint32_t>(rec.mu_id));
  store16le(e + SL_MUI_ID, elid);
  store16le(e + SL_MUID_LINK, 2);
  store32le(e + SL_LAST_BYTE, 0);
  store16le(e + SL_LAST_STRUCT, 0);
  tu_sl_update(ctx, t->sl_q, e, len, rec.sl_elid);
}

void repair_records(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  uint8_t scratch[TU_MUI_REC_LEN];
  for (uint16_t elid : element_ids(ctx, t->muid_q, scratch, sizeof scratch)) {
    TU_MUI_REC rec{};
    if (!read_mui(ctx, elid, &rec) || rec.mu_id == 0) continue;
    const uint16_t d = rec.pending_action;
    const bool pending = (rec.dir == TU_RECEIVE && d >= 1 && d <= 3) || (rec.dir == TU_SEND && (d == 2 || d == 4));
    if (pending && rec.sl_elid != TU_NONE16) carry_out_disposition(ctx, elid, rec);
    if (rec.dir == TU_SEND && rec.sl_elid != TU_NONE16 && rec.state == MU_IN_TRANSIT && rec.pending_action == 0)
      relink_in_transit(ctx, elid, rec);
  }
  t->loaded_elid = TU_NONE16;
}

void init_registry(MRXTCMUS* m, uint16_t rows) {
  std::memset(m->locks, 0, sizeof m->locks);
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
    const int32_t free_link = r.free_link;
    r = TU_MUID_ROW{};
    r.free_link = free_link;
    r.elid = r.sl_elid = TU_NONE16;
    r.next = r.prev = r.tx_index = r.timer_next = r.timer_prev = r.cmu_index = TU_NONE;
  }
}

// The state a record of a task that stopped mid-way restarts in.
void settle_state(CO_CTX ctx, uint16_t elid, TU_MUI_REC& rec) {
  if (rec.dir == TU_SEND) {
    const uint16_t s = rec.state;
    if (s == MU_IN_TRANSIT || s == MU_TRANSFER_PENDING || s == MU_RETRY_PENDING) rec.state = MU_CQMU_PENDING;
    if (rec.state == MU_TERMINATION_PENDING || rec.state == MU_CQMU_PENDING) {
      rec.sense = kSenseRestart;
      rewrite_mui(ctx, elid, rec);
    }
  } else if (rec.state == MU_IN_TRANSIT) {
    togen tg{};
    TU_TASK* t = tu_task(ctx);
    const uint16_t len = rec.sl_elid != TU_NONE16 ? read_entry(ctx, rec.sl_elid, t->entry_buf, &tg) : 0;
    const bool intact = len != 0 && same_togen(tg, rec.sl_togen) &&
                        static_cast<int32_t>(load32le(t->entry_buf + SL_MUID)) == rec.mu_id;
    rec.state = intact ? MU_SUSPENDED : MU_TERMINATED;
    rewrite_mui(ctx, elid, rec);
  }
}

void add_row(CO_CTX ctx, uint16_t conn, uint16_t elid, const TU_MUI_REC& rec) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  const int32_t i = tu_pool_take(ctx, &t->mus->pool, all, "tca_rec_mu_id", kModule, 32);
  if (i < 0) tu_internal_error(ctx, "tca_rec_mu_id", kModule, 33);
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
  if (!tu_muid_link(ctx, conn, rec.dir, i)) {  // a second record of one MU_ID
    r.elid = TU_NONE16;
    tu_pool_give(ctx, &t->mus->pool, all, i, "tca_rec_mu_id");
    delete_mui(ctx, elid, "tca_rec_mu_id");
  }
}

void load_records(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  w->n_deconf = 0;
  uint8_t scratch[TU_MUI_REC_LEN];
  for (uint16_t elid : element_ids(ctx, t->muid_q, scratch, sizeof scratch)) {
    TU_MUI_REC rec{};
    if (!read_mui(ctx, elid, &rec)) continue;
    uint16_t conn = 0;
    if (!configured(ctx, rec.conn, &conn)) {
      char name[17] = {};
      std::memcpy(name, rec.conn, 16);
      co_log2(ctx, KVXTC149I, nullptr, CO_MSG_LOG, nullptr, "%s", name);
      if (rec.mu_id != 0) {
        delete_mui(ctx, elid, "tca_rec_mu_id");
      } else if (w->n_deconf < TC_MAX_DECONF) {
        w->deconf_registry[w->n_deconf++] = elid;
      }
      continue;
    }
    if (rec.mu_id == 0) {
      TU_MUID_REG& g = t->mus->reg[conn][rec.dir & 1];
      g.elid = elid;
      g.next_mu_id = rec.next_mu_id;
      std::memcpy(g.resynch, rec.resynch, sizeof g.resynch);
      g.flags = rec.resynch_pending != 0 ? MU_REG_RESYNCH_PENDING : 0;
      continue;
    }
    rec.dir &= 1;
    settle_state(ctx, elid, rec);
    add_row(ctx, conn, elid, rec);
  }
  co_trc2(ctx, 1, TRC_TC, "tca_rec_mu_id", "need to delete %hu deconfigured registry records", w->n_deconf);
  for (uint16_t i = 0; i < w->n_deconf; ++i) delete_mui(ctx, w->deconf_registry[i], "tca_rec_mu_id");
}

bool read_hld(CO_CTX ctx, uint16_t elid, TU_HLD_REC* rec) {
  uint8_t bytes[TU_HLD_REC_LEN];
  uint16_t len = sizeof bytes;
  return co_getelt_secq(ctx, tu_task(ctx)->hold_q, bytes, &len, elid, nullptr) == 0 && tu_hld_decode(bytes, len, rec);
}

void write_hld(CO_CTX ctx, const TU_HLD_REC& rec, uint16_t* elid) {
  uint8_t bytes[TU_HLD_REC_LEN];
  tu_hld_encode(rec, bytes);
  tu_chk_shutdown(ctx);
  if (co_add_secq(ctx, tu_task(ctx)->hold_q, bytes, TU_HLD_REC_LEN, elid, nullptr) != 0) tu_shutdown(ctx);
}

void settle_registries(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn) {
    for (uint16_t dir = 0; dir < 2; ++dir) {
      TU_MUID_REG& g = t->mus->reg[conn][dir];
      for (int32_t i = g.head; i >= 0; i = all[i].next)
        if (all[i].state != MU_PURGED && !(dir == TU_SEND && all[i].state == MU_SUSPENDED))
          tu_muid_timer(ctx, conn, dir, i);
      if (g.flags & MU_REG_RESET_PENDING) continue;
      tu_muid_inc_next(ctx, conn, dir);
      for (int32_t i = g.head; i >= 0 && all[i].mu_id < g.next_mu_id;) {
        const int32_t next = all[i].next;
        if (all[i].state == MU_PURGED) tu_muid_del(ctx, conn, dir, i, all[i].mu_id);
        i = next;
      }
    }
  }
}

}  // namespace

uint16_t tca_rec_seclist(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  uint16_t good = 0;
  for (uint16_t elid : element_ids(ctx, t->sl_q, w->child_buffer, SL_MAX_LEN)) {
    const uint16_t len = read_entry(ctx, elid, w->child_buffer, &w->child_stamp);
    if (len == 0) continue;  // gone with its parent's discard
    co_trc2(ctx, 3, TRC_TC, "tca_rec_seclist", "got a secure list entry to recover");
    w->child_element = elid;
    recover_entry(ctx, elid, len);
    ++good;
  }
  w->child_element = TU_NONE16;
  co_trc2(ctx, 1, TRC_TC, "tca_rec_seclist", "count of good entries on secure list is %hu", good);
  return co_trc_fn_.ret(1);
}

uint16_t tca_rec_mu_id(CO_CTX ctx, uint16_t first) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (first != 0) {
    co_trc2(ctx, 1, TRC_TC, "tca_rec_mu_id", "first time");
    align_entries(ctx);
    repair_records(ctx);
  }
  // Held already when a lost task's chain is recovered as at a start.
  if (t->mus != nullptr) {
    co_trc2(ctx, 1, TRC_TC, "tca_rec_mu_id", "free mu_id segment");
    co_free_int(ctx, t->mus, "tca_rec_mu_id");
    t->mus = nullptr;
  }
  const uint16_t rows = static_cast<uint16_t>(20 * t->ctl->conns_in_use + 5);
  t->mus = static_cast<MRXTCMUS*>(co_malloc(ctx, tu_muid_seg_size(rows), CO_SHRMEM, "MRXTCMUS"));
  if (t->mus == nullptr) {
    co_log2(ctx, KVXTC154E, nullptr, CO_MSG_LOG, nullptr, "%s", "MRXTCMUS");
    return co_trc_fn_.quit(0);
  }
  init_registry(t->mus, rows);
  // The row pool belongs to MRXNGFRS, which is only taken inside a direction.
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tca_rec_mu_id");
  tu_sem_take(ctx, t->dir_sems[TU_RECEIVE], "tca_rec_mu_id");
  load_records(ctx);
  settle_registries(ctx);
  tu_sem_give(ctx, t->dir_sems[TU_RECEIVE], "tca_rec_mu_id");
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tca_rec_mu_id");
  t->loaded_elid = TU_NONE16;
  return co_trc_fn_.ret(1);
}

uint16_t tca_rec_tcheld(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  bool have_quiesce = false;
  uint8_t scratch[TU_HLD_REC_LEN];
  for (uint16_t elid : element_ids(ctx, t->hold_q, scratch, sizeof scratch)) {
    TU_HLD_REC rec;
    if (!read_hld(ctx, elid, &rec)) continue;
    if (rec.kind == 1) {
      t->ctl->hold.quiesce_elid = elid;
      t->ctl->hold.quiesce_flag = rec.type;
      have_quiesce = true;
      continue;
    }
    uint16_t conn = 0;
    if (!configured(ctx, rec.conn, &conn)) {
      tu_chk_shutdown(ctx);
      if (co_delelt_secq(ctx, t->hold_q, elid) != 0) tu_shutdown(ctx);
      continue;
    }
    t->ctl->hold.conn[conn] = {elid, rec.type, 0};
  }
  if (!have_quiesce) write_hld(ctx, TU_HLD_REC{1, 0, {}, 0}, &t->ctl->hold.quiesce_elid);
  return co_trc_fn_.ret(0);
}

uint16_t tca_recovery(CO_CTX ctx, uint16_t first) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  tca_rec_seclist(ctx);
  if (tca_rec_mu_id(ctx, first) == 0) return co_trc_fn_.quit(TC_RC_MUI);
  TU_HOLD_AREA& hold = t->ctl->hold;
  hold.quiesce_flag = 0;
  hold.quiesce_elid = TU_NONE16;
  for (TU_HOLD_ENTRY& h : hold.conn) h = {TU_NONE16, TU_HOLD_NONE, 0};
  tca_rec_tcheld(ctx);
  t->loaded_len = 0;
  t->loaded_elid = TU_NONE16;
  w->child_length = 0;
  w->child_element = TU_NONE16;
  return co_trc_fn_.ret(0);
}

uint16_t tca_rec_queues(CO_CTX ctx, uint16_t first) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  const auto failed = [&](const char* name, uint16_t rc, int point) {
    co_log2(ctx, KVXTC153E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx|%d", name, rc, point);
    return co_trc_fn_.quit(TC_RC_QUEUES);
  };
  uint16_t rc = 0;
  if (first != 0) {
    if ((rc = co_open_secq(ctx, "KVXNGRTQ", &t->rtq_q, 100, 32, "FX")) != 0) return failed("KVXNGRTQ", rc, 4);
    if ((rc = co_open_secq(ctx, "KVXNGOUQ", &w->nga_out_secq, 100, 32, "FX")) != 0) return failed("KVXNGOUQ", rc, 5);
  } else {
    if ((rc = co_close_secq(ctx, w->nga_out_secq)) != 0) return failed("KVXNGOUQ", rc, 6);
    if ((rc = co_open_secq(ctx, "KVXNGOUQ", &w->nga_out_secq, 100, 32, "FX")) != 0) return failed("KVXNGOUQ", rc, 7);
  }
  if ((rc = co_purge_secq(ctx, t->rtq_q)) != 0) return failed("KVXNGRTQ", rc, 8);
  if ((rc = co_purge_secq(ctx, w->nga_out_secq)) != 0) return failed("KVXNGOUQ", rc, 9);
  if ((rc = co_close_secq(ctx, w->nga_out_secq)) != 0) return failed("KVXNGOUQ", rc, 10);
  // Reopened shared, so that the gateway may take its references.
  if ((rc = co_open_secq(ctx, "KVXNGOUQ", &w->nga_out_secq, 100, 32, "F ")) != 0) return failed("KVXNGOUQ", rc, 11);
  uint16_t id = SECQ_START;
  togen tg{};
  uint16_t len = SL_MAX_LEN;
  while ((rc = co_getnxt_secq(ctx, t->sl_q, t->entry_buf, &len, &id, &tg)) == 0) {
    const uint16_t role = len >= SL_HDR_LEN ? load16le(t->entry_buf + SL_MUID_LINK) : 0xFFFF;
    co_trc2(ctx, 3, TRC_TC, "tca_rec_queues", "got a secure list entry for component %hu", role);
    if (role == 0 || role == 3) {
      uint8_t ref[12] = {};
      store16le(ref, id);
      std::memcpy(ref + 4, &tg, sizeof tg);
      tu_chk_shutdown(ctx);
      if (co_add_secq(ctx, role == 0 ? t->rtq_q : w->nga_out_secq, ref, sizeof ref, nullptr, nullptr) != 0)
        tu_internal_error(ctx, "tca_rec_queues", kModule, 40);
    }
    len = SL_MAX_LEN;
  }
  t->loaded_elid = TU_NONE16;
  if (rc != CO_RC_SECQ_EMPTY) return failed("KVXNGSEQ", rc, 12);
  return co_trc_fn_.ret(0);
}
