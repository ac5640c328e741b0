// The scheduler administration library over the scheduler's shared areas
// (see kvxsa.h for what is kept where). Every entry point but
// sh_corr_q_entry opens its own handle and takes the work-area lock for the
// whole call; sh_corr_q_entry runs inside the scheduler's purge step, which
// holds it.
#include "outside/kvxsa/kvxsa.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/exec.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/trace.h"
#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "platform/file_replace.h"

namespace {

constexpr uint8_t kDbHeld = 1;  // the configuration record's held byte
constexpr uint16_t kPurgeRequested = 1;
constexpr uint16_t kPurgeState = 0x07;
constexpr uint16_t kPurgeComplete = 3;
constexpr uint16_t kPurgeWhole = 0x08;
constexpr uint16_t kPurgeSts = 0x10;
constexpr uint32_t kEntryPurgeWaitMs = 10000, kEntryPurgePollMs = 100;

// The work-area lock for one call; ok() false when no scheduler runs.
class Locked {
 public:
  explicit Locked(CO_CTX ctx) : ctx_(ctx) {
    if (sw_open(ctx, &h_) != 0) return;
    opened_ = true;
    locked_ = sw_lock(ctx, &h_) == 0;
  }
  ~Locked() {
    if (locked_) sw_unlock(ctx_, &h_);
    if (opened_) sw_close(ctx_, &h_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool ok() const { return locked_; }
  SW_HANDLE* h() { return &h_; }

 private:
  CO_CTX ctx_;
  SW_HANDLE h_{};
  bool opened_ = false, locked_ = false;
};

std::string name_of(const SA_QUEUE_ID& q) { return std::string(co::bytes::field_get(q.name, sizeof q.name)); }

const SA_QUEUE_ID& id_of(const void* queue) { return *static_cast<const SA_QUEUE_ID*>(queue); }

// A queue resolved under the lock: a connection queue or a target.
struct Queue {
  SW_Q_ID sts{};
  SW_QUEUE* q = nullptr;
  bool transfers = false;  // the file-transfer queue of an STS connection
  SW_TRG_ID trg{};
  TGT_CONFIG* t = nullptr;
  bool found() const { return q || t; }
};

// The STS connection whose remote server is `server`, or empty.
std::string sts_connection_of(CO_CTX ctx, const std::string& server) {
  std::vector<char> keys(16 * 801);
  uint16_t count = 0, index = 0;
  if (db_start_list(ctx, DB_SCN, nullptr, keys.data(), static_cast<uint32_t>(keys.size()), &count, &index) != 0 &&
      count == 0)
    return "";
  for (uint16_t n = 0; n < count; ++n) {
    DB_SNADS_CONN rec{};
    if (db_get_next(ctx, DB_SCN, keys.data(), count, &index, &rec, sizeof rec) != 0) continue;
    if (rec.conn_type == SCN_STS && co::bytes::field_get(rec.server) == server)
      return std::string(co::bytes::field_get(rec.name));
  }
  return "";
}

Queue resolve(CO_CTX ctx, SW_HANDLE* h, const SA_QUEUE_ID& id) {
  Queue r;
  const std::string name = name_of(id);
  if (name.empty()) return r;
  if (id.type == SA_Q_STS) {
    if (sw_find_q(ctx, h, name.c_str(), &r.sts)) r.q = sw_get_q_ptr(ctx, h, &r.sts);
  } else if (id.type == SA_Q_SERVER) {
    const std::string conn = sts_connection_of(ctx, name);
    if (!conn.empty() && sw_find_q(ctx, h, conn.c_str(), &r.sts)) r.q = sw_get_q_ptr(ctx, h, &r.sts);
    r.transfers = r.q != nullptr;
  } else if (id.type == SA_Q_TARGET) {
    co::bytes::field_put(r.trg.targetname, name);
    r.trg.tct_index = 0;
    r.t = sw_get_trg(ctx, h, &r.trg);
  }
  return r;
}

bool is_transfer(CO_CTX ctx, uint16_t elem) {
  const uint16_t type = sr_elem(sw_sched_ctl(ctx), elem)->req_type;
  return type == QE_TYPE_STORE || type == QE_TYPE_FETCH;
}

// An element with its previous element in the schedule list.
struct Member {
  uint16_t elem, prev;
};

// The elements of a queue: a connection queue's chains MAX, HIGH, LOW; a
// target's current element, then its elements in schedule-list order.
std::vector<Member> members(CO_CTX ctx, SW_HANDLE* h, const Queue& r) {
  std::vector<Member> out;
  if (r.q) {
    for (uint16_t p : {SW_PR_MAX, SW_PR_HIGH, SW_PR_LOW}) {
      SW_CHN_ROOT* chain = &r.q->pri_chain[p];
      for (uint16_t e = sw_get_head(ctx, h, chain); e != SW_NONE; e = sw_get_next(ctx, h, chain, e))
        if (!r.transfers || is_transfer(ctx, e)) out.push_back({e, SW_NONE});
    }
    return out;
  }
  SCHED_CTL* sc = sw_sched_ctl(ctx);
  if (!r.t || !sc) return out;
  if (r.t->curr_req != SW_NONE) out.push_back({r.t->curr_req, SW_NONE});
  uint16_t prev = SW_NONE;
  for (uint16_t e = sc->head, n = 0; e != SW_NONE && e < sc->dim && n < sc->dim; prev = e, e = sr_elem(sc, e)->next, ++n)
    if (sr_elem(sc, e)->target_idx == r.trg.tct_index && e != r.t->curr_req) out.push_back({e, prev});
  return out;
}

uint16_t id16(CO_CTX ctx, uint16_t elem) {
  return static_cast<uint16_t>(sr_elem(sw_sched_ctl(ctx), elem)->request_no & 0xFFFF);
}

uint16_t status_of(const Queue& r) {
  if (r.q) return (r.q->q_flags & SW_QF_HELD) ? SA_QUEUE_HELD : 0;
  return static_cast<uint16_t>(((r.t->held_status & SH_TARGET_HELD) ? SA_TARGET_HELD : 0) |
                               ((r.t->held_status & SH_QUEUE_HELD) ? SA_QUEUE_HELD : 0));
}

// The held byte of a target's configuration record: 0 or the database's code.
uint16_t write_held_byte(CO_CTX ctx, const char* target, bool held) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = target;
  uint16_t rc = db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
  if (rc != 0) return rc;
  rec->fixed.log[2] = held ? kDbHeld : 0;
  rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
  return rc == DBE_REPLACED ? 0 : rc;
}

uint16_t hold(CO_CTX ctx, void* queue, bool on) {
  CO_TRACE_FUNCTION(ctx);
  Locked l(ctx);
  if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  const SA_QUEUE_ID& id = id_of(queue);
  Queue r = resolve(ctx, l.h(), id);
  if (!r.found()) return co_trc_fn_.ret(SA_RC_NO_QUEUE);
  if (r.q) {
    sw_hold_q(ctx, l.h(), &r.sts, on ? 1 : 0);
    return co_trc_fn_.ret(0);
  }
  // Held: neither its change-management work nor any other is handed out.
  constexpr uint8_t kBoth = SH_TARGET_HELD | SH_QUEUE_HELD;
  if (on) r.t->held_status |= kBoth;
  else r.t->held_status &= static_cast<uint8_t>(~kBoth);
  co_trc2(ctx, 2, TRC_SA, "sh_hold_q", "target %.64s held_status %02x", r.t->targetname, r.t->held_status);
  return co_trc_fn_.ret(write_held_byte(ctx, r.trg.targetname, on));
}

// The quiesce word of the file "kvxstsqu": the components that stay
// quiesced when the scheduler starts again.
std::string quiesce_path(CO_CTX ctx) {
  char dir[256] = {}, path[256] = {};
  co_get_qlon_path(ctx, dir, nullptr);
  co_build_objname(ctx, dir, "kvxstsqu", path, sizeof path);
  return path;
}

// The word, 0 when the file is missing or short.
uint16_t read_quiesce(CO_CTX ctx) {
  co::FileHandle f(ctx);
  if (co_open(ctx, quiesce_path(ctx).c_str(), CO_O_RDONLY | CO_O_QUIET, f.out()) != 0) return 0;
  uint8_t bytes[2] = {};
  uint16_t len = sizeof bytes;
  if (co_read(ctx, f.get(), bytes, &len) != 0 || len != sizeof bytes) return 0;
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint16_t quiesce(CO_CTX ctx, uint16_t which, bool on) {
  CO_TRACE_FUNCTION(ctx);
  Locked l(ctx);
  if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  DACA_CNTL* dc = sw_daca_cntl(ctx);
  if (!dc) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  const uint16_t mask = which & (SA_STS_COMMANDS | SA_STS_TRANSFER);
  uint16_t word = read_quiesce(ctx);
  word = on ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
  const char bytes[2] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
  if (plat::replace_file(quiesce_path(ctx), std::string_view(bytes, 2)) != 0)
    return co_trc_fn_.ret(SA_RC_BUSY);
  const bool transfer = (word & SA_STS_TRANSFER) != 0;
  dc->sts_quiesced = transfer ? 1 : 0;
  sw_quiesce(ctx, l.h(), transfer ? 1 : 0);
  return co_trc_fn_.ret(0);
}

// A purge asked of the scheduler's purge step; SA_RC_BUSY while another has
// not completed.
uint16_t ask_purge(CO_CTX ctx, const SA_QUEUE_ID& id, bool whole, uint32_t entry_id, uint32_t* handle,
                   uint16_t* total) {
  Locked l(ctx);
  if (!l.ok()) return SA_RC_NOT_STARTED;
  DACA_CNTL* dc = sw_daca_cntl(ctx);
  if (!dc) return SA_RC_NOT_STARTED;
  const uint16_t state = static_cast<uint16_t>(dc->purge_status) & kPurgeState;
  if (state == 1 || state == 2) return SA_RC_BUSY;
  Queue r = resolve(ctx, l.h(), id);
  if (!r.found()) return SA_RC_NO_QUEUE;
  const auto n = static_cast<uint16_t>(members(ctx, l.h(), r).size());
  dc->purge_count = 0;
  dc->purge_total = whole ? n : 1;
  dc->purge_rc = 0;
  dc->purge_id = entry_id;
  dc->purge_q_type = id.type;
  std::memcpy(dc->purge_name, id.name, sizeof dc->purge_name);
  dc->purge_correl = static_cast<uint16_t>(dc->purge_correl + 1);
  dc->purge_status = static_cast<int16_t>(kPurgeRequested | (whole ? kPurgeWhole : 0) | (r.q ? kPurgeSts : 0));
  *handle = dc->purge_correl;
  if (total) *total = dc->purge_total;
  return 0;
}

// The distribution entry (DISTN_ENTRY, mora/rb/rb_queues.h) that the queue
// displays show for a schedule record (a queue entry): its fields taken
// from the entry by name, never the entry's own bytes, whose layout is
// another: the element's identifier as dist_id, the request id, status 0
// not started or 1 in progress, the queue entry type, the object (its
// global name, gfn_used 1, else its local file), the target as the
// destination alias, the object's dotted name (else the file) as the
// origin alias, the local file as the source alias, the schedule date and
// the entry flags; then its address list (an empty one
// when it has none) in place of a server list, and the end marker.
void fill_distn_fixed(CO_CTX ctx, const QUEUE_ENTRY& e, uint16_t id, bool started, uint8_t* out) {
  namespace bytes = co::bytes;
  std::memset(out, 0, SA_DISTN_FIXED);
  bytes::store32le(out + offsetof(DISTN_ENTRY, dist_id), id);
  std::memcpy(out + offsetof(DISTN_ENTRY, req_id), &e.req_id, sizeof e.req_id);
  bytes::store16le(out + offsetof(DISTN_ENTRY, dist_status), started ? 1 : 0);
  bytes::store16le(out + offsetof(DISTN_ENTRY, type), e.type);
  const auto put = [&](size_t at, size_t width, std::string_view text) {
    bytes::field_put(reinterpret_cast<char*>(out + at), width, text);
  };
  const std::string_view file = bytes::field_get(e.dc_names.data_file.name, sizeof e.dc_names.data_file.name);
  put(offsetof(DISTN_ENTRY, dst_alias), sizeof(DISTN_ENTRY::dst_alias),
      bytes::field_get(e.destination, sizeof e.destination));
  const dc_glob& stored = e.dc_names.stored_name.glob;
  char dotted[sizeof(DISTN_ENTRY::origin_alias)] = {};
  const bool named = stored.text[0] != '\0' && co_glob_to_dot(ctx, dotted, &stored) != nullptr && dotted[0] != '\0';
  put(offsetof(DISTN_ENTRY, origin_alias), sizeof(DISTN_ENTRY::origin_alias), named ? std::string_view(dotted) : file);
  // The object as the entry's readers take it: a global name, else the file.
  if (named) {
    bytes::store16le(out + offsetof(DISTN_ENTRY, gfn_used), 1);
    std::memcpy(out + offsetof(DISTN_ENTRY, object), &stored, sizeof stored);
  } else {
    put(offsetof(DISTN_ENTRY, object), sizeof(DISTN_ENTRY::object), file);
  }
  put(offsetof(DISTN_ENTRY, src_alias), sizeof(DISTN_ENTRY::src_alias), file);
  std::memcpy(out + offsetof(DISTN_ENTRY, date), &e.sched_date_time.date, sizeof(DISTN_ENTRY::date));
  bytes::store32le(out + offsetof(DISTN_ENTRY, flags), e.flags);
}

uint16_t fill_distn_entry(CO_CTX ctx, uint8_t* record, uint16_t length, uint16_t id, bool started, void* entry,
                     uint16_t* entry_size) {
  const V_ADDRESS_HEAD empty{};
  const void* list = co_v_struc_ptr(ctx, record, length, V_ADDRESS_LIST);
  const uint16_t list_len = list ? co::bytes::load16le(static_cast<const uint8_t*>(list) - 2)
                                 : static_cast<uint16_t>(sizeof empty);
  const size_t need = SA_DISTN_FIXED + 4 + size_t{list_len} + 4;
  if (length < sizeof(QUEUE_ENTRY) || need > *entry_size) return SA_RC_SMALL_LIST;
  auto* out = static_cast<uint8_t*>(entry);
  fill_distn_fixed(ctx, *reinterpret_cast<const QUEUE_ENTRY*>(record), id, started, out);
  co::bytes::store16le(out + SA_DISTN_FIXED, V_ADDRESS_LIST);
  co::bytes::store16le(out + SA_DISTN_FIXED + 2, list_len);
  std::memcpy(out + SA_DISTN_FIXED + 4, list ? list : &empty, list_len);
  co::bytes::store16le(out + SA_DISTN_FIXED + 4 + list_len, V_LAST_VECTOR);
  co::bytes::store16le(out + SA_DISTN_FIXED + 6 + list_len, 0);
  *entry_size = static_cast<uint16_t>(need);
  return 0;
}

}  // namespace

uint16_t sh_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  Locked l(ctx);
  if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  const SH_TCF* tcf = sw_tcf(ctx);
  *count = static_cast<uint16_t>(l.h()->seg->num_queues + (tcf ? tcf->max_tgt : 0));
  *status = read_quiesce(ctx) & (SA_STS_COMMANDS | SA_STS_TRANSFER);
  return co_trc_fn_.ret(0);
}

uint16_t sh_display_q(CO_CTX ctx, const void* queue, uint16_t mode, uint16_t* list, uint16_t list_size, void* entry,
                      uint16_t* entry_size, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<Member> found;
  uint16_t recptr = SW_NONE, id = 0;
  bool started = false;
  size_t after = 0;  // the position behind the entry read
  {
    Locked l(ctx);
    if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
    Queue r = resolve(ctx, l.h(), id_of(queue));
    if (!r.found()) return co_trc_fn_.ret(SA_RC_NO_QUEUE);
    found = members(ctx, l.h(), r);
    *count = static_cast<uint16_t>(found.size());
    *status = status_of(r);
    if (mode == 1) return co_trc_fn_.ret(SA_RC_SMALL_LIST);
    if (list[0] == 0) {
      if ((found.size() + 1) * sizeof(uint16_t) > list_size) return co_trc_fn_.ret(SA_RC_SMALL_LIST);
      for (size_t i = 0; i < found.size(); ++i) list[i + 1] = id16(ctx, found[i].elem);
      list[0] = 1;
      return co_trc_fn_.ret(0);
    }
    // The queue changes while it is displayed: an identifier whose entry
    // has left it since the list was filled is passed over.
    for (after = list[0]; recptr == SW_NONE && (after + 1) * sizeof(uint16_t) <= list_size; ++after)
      for (const Member& m : found)
        if (id16(ctx, m.elem) == list[after]) {
          const auto* elem = sr_elem(sw_sched_ctl(ctx), m.elem);
          recptr = elem->recptr;
          id = list[after];
          started = (elem->flags & SR_STARTED) != 0;
        }
  }
  if (recptr == SW_NONE) return co_trc_fn_.ret(SA_RC_NO_MORE);
  std::vector<uint8_t> record(QE_MAX_LEN);
  uint16_t length = static_cast<uint16_t>(record.size());
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "KVXSHSCH", &q, 128, 512, "D ") != 0) return co_trc_fn_.ret(SA_RC_NO_MORE);
  uint16_t rc = co_getelt_secq(ctx, q, record.data(), &length, recptr, nullptr);
  co_close_secq(ctx, q);
  if (rc != 0) return co_trc_fn_.ret(SA_RC_NO_MORE);
  rc = fill_distn_entry(ctx, record.data(), length, id, started, entry, entry_size);
  // An entry that did not fit stays the next one.
  if (rc == 0) list[0] = static_cast<uint16_t>(after);
  return co_trc_fn_.ret(rc);
}

uint16_t sh_hold_q(CO_CTX ctx, void* queue, uint16_t) { return hold(ctx, queue, true); }
uint16_t sh_release_q(CO_CTX ctx, void* queue, uint16_t) { return hold(ctx, queue, false); }

uint16_t sh_purge_q(CO_CTX ctx, const void* queue, uint32_t* handle, uint16_t* total) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(ask_purge(ctx, id_of(queue), true, 0, handle, total));
}

uint16_t sh_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active) {
  CO_TRACE_FUNCTION(ctx);
  Locked l(ctx);
  if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  const DACA_CNTL* dc = sw_daca_cntl(ctx);
  if (!dc || dc->purge_correl != handle) return co_trc_fn_.ret(SA_RC_NO_QUEUE);
  *status = dc->purge_rc;
  *total = dc->purge_total;
  *remaining = static_cast<uint16_t>(dc->purge_total > dc->purge_count ? dc->purge_total - dc->purge_count : 0);
  *active = (static_cast<uint16_t>(dc->purge_status) & kPurgeState) == kPurgeComplete ? 0 : 1;
  return co_trc_fn_.ret(0);
}

uint16_t sh_purge_q_entry(CO_CTX ctx, const void* queue, uint32_t* handle, uint16_t id, togen*) {
  CO_TRACE_FUNCTION(ctx);
  // The scheduler carries out one purge at a time within a step of its
  // loop: a delete that comes while the one before it is still carried out
  // (a user deleting several distributions in a row) waits for it a while
  // rather than failing as if the queue were busy with a purge of its own.
  uint16_t rc = ask_purge(ctx, id_of(queue), false, id, handle, nullptr);
  for (uint32_t waited_ms = 0; rc == SA_RC_BUSY && waited_ms < kEntryPurgeWaitMs; waited_ms += kEntryPurgePollMs) {
    co_delay(ctx, kEntryPurgePollMs);
    rc = ask_purge(ctx, id_of(queue), false, id, handle, nullptr);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t sh_prty_q_entry(CO_CTX ctx, const void* queue, uint16_t id, togen*) {
  CO_TRACE_FUNCTION(ctx);
  Locked l(ctx);
  if (!l.ok()) return co_trc_fn_.ret(SA_RC_NOT_STARTED);
  Queue r = resolve(ctx, l.h(), id_of(queue));
  if (!r.found()) return co_trc_fn_.ret(SA_RC_NO_QUEUE);
  for (const Member& m : members(ctx, l.h(), r)) {
    if (id16(ctx, m.elem) != id) continue;
    SR_LISTELT* e = sr_elem(sw_sched_ctl(ctx), m.elem);
    // A connection queue serves MAX first; an agent's work is taken in
    // schedule-list order, which only the scheduler rebuilds.
    if (r.q && !(e->flags & SR_STARTED)) {
      sw_unlnk_q_entry(ctx, l.h(), m.elem);
      e->priority = SW_PR_MAX;
      sw_add_to_q(ctx, l.h(), m.elem, &r.sts);
    } else {
      e->priority = SW_PR_MAX;
    }
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(SA_RC_NO_MORE);
}

uint16_t sh_quiesce_sts(CO_CTX ctx, uint16_t which) { return quiesce(ctx, which, true); }
uint16_t sh_activate_sts(CO_CTX ctx, uint16_t which) { return quiesce(ctx, which, false); }

uint16_t sh_corr_q_entry(CO_CTX ctx, SW_HANDLE* h, const void* queue, uint32_t id, const uint8_t*, uint16_t* elem,
                         uint16_t* prev) {
  CO_TRACE_FUNCTION(ctx);
  *elem = *prev = SW_NONE;
  Queue r = resolve(ctx, h, id_of(queue));
  if (!r.found()) return co_trc_fn_.ret(SA_RC_NO_QUEUE);
  for (const Member& m : members(ctx, h, r)) {
    if (sr_elem(sw_sched_ctl(ctx), m.elem)->request_no != id && id16(ctx, m.elem) != id) continue;
    *elem = m.elem;
    *prev = m.prev;
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(SA_RC_NO_MORE);
}
