// File-id use tracking of the request-handling processes: every use of a
// stored file that a request holds is released exactly once, however the
// request ends.
//
// A request holds up to two file ids: data_ufid, a file of this server, and
// int_source_ufid, a file kept on the intermediate source server named
// beside it. A file id is held when its file id and its use id are both
// other than X'FFFFFFFF'.
//
// Where a file id lives:
//   queue entry  --rq_upd_subreq_ufid-->  function record (database 18)
//   function record --rq_chk_subreq_ufid--> release list --commit--> released
//   queue entry  --rq_delelt_ufid / rq_xfer_ufid--> released with the entry
// A data_ufid is released here (db_ufid_dec_use); an int_source_ufid by a
// file-id use report to its server (rq_gen_ufid_rpt).
//
// Release list element (528 bytes, task memory, RQ_UFID_ELEM below): the
// list is carried out only when the caller's database transaction commits,
// so a rollback never releases a use the restored record still holds.
//
// Crash story: an entry that holds a file id is never deleted or handed on
// directly. It is first moved to the program's Delete or Xfer queue (the
// transfer is whole or nothing), its uses are released, and only then is it
// deleted or moved on to KVXSHIPT. rq_ufid_init finishes whatever it finds
// in those queues at the next start: the uses are released again, which
// for a use released already answers "use not set" (0xFDF9) or "no such
// entry" (0x204), both accepted silently, so each use goes exactly once;
// and the entry reaches KVXSHIPT once, since its move is one transfer.
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/elist.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_tws.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

// Queues of the program: first in, first out and exclusive.
constexpr uint16_t kQueueBlocks = 127;
constexpr uint16_t kQueueBlockSize = 512;

enum : uint16_t { kKindData = 0, kKindIntSource = 1 };

// The bytes 500 to 999 of a queue record (its second 512-byte block) hold
// both file ids and the start of both names.
constexpr uint16_t kUfidBlock = 1;
constexpr size_t kUfidBlockOff = 500;
constexpr uint16_t kUfidBlockLen = 500;
static_assert(offsetof(QUEUE_ENTRY, dc_names) >= kUfidBlockOff &&
              offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, data_file) <= kUfidBlockOff + kUfidBlockLen);

struct RQ_UFID_ELEM {
  ::req_id req_id;
  char function[16];
  uint16_t original_reqid;
  uint8_t reserved106[2];
  uint32_t sna_seq_no;
  date_time submitted;
  char originator[64];
  uint32_t flags;
  char server[64];
  uint16_t kind;
  uint8_t reserved254[2];
  ufid_triple ufid;
  DC_FILE file;
};
static_assert(sizeof(RQ_UFID_ELEM) == 528);
static_assert(offsetof(RQ_UFID_ELEM, original_reqid) == 104 && offsetof(RQ_UFID_ELEM, sna_seq_no) == 108);
static_assert(offsetof(RQ_UFID_ELEM, submitted) == 112 && offsetof(RQ_UFID_ELEM, originator) == 120);
static_assert(offsetof(RQ_UFID_ELEM, flags) == 184 && offsetof(RQ_UFID_ELEM, server) == 188);
static_assert(offsetof(RQ_UFID_ELEM, kind) == 252 && offsetof(RQ_UFID_ELEM, ufid) == 256);
static_assert(offsetof(RQ_UFID_ELEM, file) == 268);

bool held(const ufid_triple& u) { return u.file_id != QE_NO_UFID && u.with_value != QE_NO_UFID; }

void clear(ufid_triple& u, DC_FILE& name) {
  u.file_id = QE_NO_UFID;
  name.word = 0;
  name.name[0] = '\0';
}

// The fields of a function record that this module reads and writes.
struct Funct {
  uint8_t* r;
  ufid_triple ufid(size_t at) const {
    ufid_triple u;
    std::memcpy(&u, r + at, sizeof u);
    return u;
  }
  void set_ufid(size_t at, const ufid_triple& u) { std::memcpy(r + at, &u, sizeof u); }
  DC_FILE* file(size_t at) { return reinterpret_cast<DC_FILE*>(r + at); }
  uint16_t pending() const { return load16le(r + rhdb_funct::pending_cmd); }
  void set_pending(uint16_t v) { store16le(r + rhdb_funct::pending_cmd, v); }
  uint16_t status() const { return load16le(r + rhdb_funct::status); }
  void clear_at(size_t ufid_at, size_t file_at) {
    ufid_triple u = ufid(ufid_at);
    clear(u, *file(file_at));
    set_ufid(ufid_at, u);
  }
};

DC_LIST release_list(RQ_TWS* tws) {
  return {static_cast<DC_LIST_ELEMENT*>(tws->ufid_first), static_cast<DC_LIST_ELEMENT*>(tws->ufid_last)};
}

void keep_list(RQ_TWS* tws, const DC_LIST& list) {
  tws->ufid_first = list.first;
  tws->ufid_last = list.last;
}

void free_release_list(CO_CTX ctx) {
  RQ_TWS* tws = rq_tws(ctx);
  DC_LIST list = release_list(tws);
  co_free_list(ctx, &list);
  keep_list(tws, list);
}

// Puts one file id of a function record on the release list; a list that
// cannot grow leaves the use unreleasable, so the process ends.
void add_release(CO_CTX ctx, Funct f, uint16_t kind, uint32_t flags, uint32_t point) {
  RQ_UFID_ELEM e{};
  std::memcpy(&e.req_id, f.r, sizeof e.req_id);
  std::memcpy(e.function, f.r + sizeof(::req_id), sizeof e.function);
  e.original_reqid = load16le(f.r + rhdb_funct::original_reqid);
  e.sna_seq_no = co::bytes::load32le(f.r + rhdb_funct::sna_seq_no);
  std::memcpy(&e.submitted, f.r + rhdb_funct::submitted, sizeof e.submitted);
  std::memcpy(e.originator, f.r + rhdb_funct::originator, sizeof e.originator);
  e.flags = flags;
  std::memcpy(e.server, f.r + rhdb_funct::int_source_server, sizeof e.server);
  e.kind = kind;
  const size_t ufid_at = kind == kKindData ? rhdb_funct::data_ufid : rhdb_funct::int_source_ufid;
  const size_t file_at = kind == kKindData ? rhdb_funct::data_file : rhdb_funct::int_source_file;
  e.ufid = f.ufid(ufid_at);
  std::memcpy(&e.file, f.file(file_at), sizeof e.file);
  RQ_TWS* tws = rq_tws(ctx);
  DC_LIST list = release_list(tws);
  if (co_add_element(ctx, &list, list.last, &e, sizeof e, CO_LIST_AFTER) != 0) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "co_add_element",
            static_cast<unsigned long>(sizeof e));
    rq_log_and_abort(ctx, point, 0);
  }
  keep_list(tws, list);
}

}  // namespace

void rq_release_local_ufid(CO_CTX ctx, const ufid_triple* ufid, const ::req_id* id, const char* function,
                           const DC_FILE* file) {
  FS_UFID handle{ufid->file_id, ufid->for_value, ufid->with_value};
  char sub[17] = {};
  std::memcpy(sub, function, 16);
  uint16_t rc = db_ufid_dec_use(ctx, &handle, id, sub);
  if (rc != FM_RC_OK && rc != FM_RC_BAD_HANDLE && rc != FM_RC_BIT_CLEAR)
    co_log2(ctx, KVXRQ131E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.256s", rc, file->name);
}

void rq_upd_subreq_ufid(CO_CTX ctx, void* function_record, const QUEUE_ENTRY* entry, uint16_t new_record) {
  CO_TRACE_FUNCTION(ctx);
  Funct f{static_cast<uint8_t*>(function_record)};
  if (new_record) {
    f.set_pending(RQ_NO_PENDING_CMD);
    f.clear_at(rhdb_funct::data_ufid, rhdb_funct::data_file);
    f.clear_at(rhdb_funct::int_source_ufid, rhdb_funct::int_source_file);
  } else {
    const uint16_t s = f.status();
    if ((s != RQ_WAIT_FOR_SCHED && s != RQ_SCHEDULING && s != RQ_HELD) || f.pending() == RQ_FETCH_PROCESSED) return;
  }
  const DC_NAMES& n = entry->dc_names;
  const bool fetch_ready = f.pending() == RQ_STS_FETCH_READY || f.pending() == RQ_STS_FETCH_SCHED;
  if (n.data_ufid.file_id != QE_NO_UFID) {
    if (fetch_ready) {
      add_release(ctx, f, kKindIntSource, entry->flags & RR_RGN_REN_ORG, 167);
      f.clear_at(rhdb_funct::int_source_ufid, rhdb_funct::int_source_file);
    }
    // A function holds one data file: a second one means the records disagree.
    if (held(f.ufid(rhdb_funct::data_ufid))) rq_log_and_abort(ctx, 154, f.pending());
    f.set_ufid(rhdb_funct::data_ufid, n.data_ufid);
    std::memcpy(f.file(rhdb_funct::data_file), &n.data_file, sizeof(DC_FILE));
    f.set_pending(RQ_FETCH_PROCESSED);
  } else if (n.int_source_ufid.file_id != QE_NO_UFID && !fetch_ready) {
    if (held(f.ufid(rhdb_funct::int_source_ufid))) rq_log_and_abort(ctx, 155, f.pending());
    f.set_ufid(rhdb_funct::int_source_ufid, n.int_source_ufid);
    std::memcpy(f.file(rhdb_funct::int_source_file), &n.int_source_file, sizeof(DC_FILE));
    std::memcpy(f.r + rhdb_funct::int_source_server, entry->int_source, sizeof entry->int_source);
    f.set_pending(RQ_STS_FETCH_READY);
  }
}

void rq_upd_qentry_ufid(CO_CTX ctx, CO_QUEUE_REC* queue, uint16_t recid, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  DC_NAMES& n = entry->dc_names;
  if (n.data_ufid.file_id == QE_NO_UFID && n.int_source_ufid.file_id == QE_NO_UFID) return;
  std::vector<uint8_t> rec(sizeof(DB_SUBREQ));
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, DB_RQF, &entry->req_id, entry->subreq_id, nullptr, nullptr, nullptr, &key);
  void* kp = &key;
  uint16_t rc = db_get(ctx, DB_RQF, 0, &kp, rec.data(), static_cast<uint32_t>(rec.size()));
  if (rc == DBE_NOT_FOUND) return;
  if (rc != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get", 80);
    rq_log_and_abort(ctx, 80, rc);
  }
  bool cleared = false;
  if (n.data_ufid.file_id != QE_NO_UFID &&
      std::memcmp(&n.data_ufid, rec.data() + rhdb_funct::data_ufid, sizeof n.data_ufid) == 0) {
    clear(n.data_ufid, n.data_file);
    cleared = true;
  }
  if (n.int_source_ufid.file_id != QE_NO_UFID &&
      std::memcmp(&n.int_source_ufid, rec.data() + rhdb_funct::int_source_ufid, sizeof n.int_source_ufid) == 0 &&
      std::memcmp(entry->int_source, rec.data() + rhdb_funct::int_source_server, sizeof entry->int_source) == 0) {
    clear(n.int_source_ufid, n.int_source_file);
    cleared = true;
  }
  if (!cleared) return;
  rc = co_updblk_secq(ctx, queue, reinterpret_cast<const uint8_t*>(entry) + kUfidBlockOff, kUfidBlockLen, recid,
                      kUfidBlock);
  if (rc != 0) rq_log_and_abort(ctx, 122, rc);
}

void rq_chk_subreq_ufid(CO_CTX ctx, void* function_record) {
  CO_TRACE_FUNCTION(ctx);
  Funct f{static_cast<uint8_t*>(function_record)};
  const uint16_t s = f.status();
  if (s == RQ_WAIT_FOR_SCHED || s == RQ_SCHEDULING || s == RQ_HELD) return;
  const bool data = held(f.ufid(rhdb_funct::data_ufid));
  const bool int_source = held(f.ufid(rhdb_funct::int_source_ufid));
  if (f.pending() == RQ_NO_PENDING_CMD && !data && !int_source) return;
  if (data) {
    add_release(ctx, f, kKindData, 0, 165);
    f.clear_at(rhdb_funct::data_ufid, rhdb_funct::data_file);
  }
  if (int_source) {
    add_release(ctx, f, kKindIntSource, 0, 166);
    f.clear_at(rhdb_funct::int_source_ufid, rhdb_funct::int_source_file);
  }
  f.set_pending(RQ_NO_PENDING_CMD);
}

void rq_ufid_start_trans(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  free_release_list(ctx);
}

void rq_ufid_rollback(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  free_release_list(ctx);
}

void rq_ufid_commit(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  rq_ufid_carry_out(ctx, rq_ufid_pending(ctx));
  free_release_list(ctx);
}

std::vector<uint8_t> rq_ufid_pending(CO_CTX ctx) {
  std::vector<uint8_t> out;
  for (auto* el = static_cast<DC_LIST_ELEMENT*>(rq_tws(ctx)->ufid_first); el; el = el->next) {
    const auto* p = static_cast<const uint8_t*>(el->data);
    out.insert(out.end(), p, p + sizeof(RQ_UFID_ELEM));
  }
  return out;
}

void rq_ufid_carry_out(CO_CTX ctx, std::span<const uint8_t> releases) {
  for (size_t at = 0; at + sizeof(RQ_UFID_ELEM) <= releases.size(); at += sizeof(RQ_UFID_ELEM)) {
    RQ_UFID_ELEM e;
    std::memcpy(&e, releases.data() + at, sizeof e);
    if (e.kind == kKindIntSource) {
      rq_gen_ufid_rpt(ctx, &e.req_id, e.function, e.original_reqid, e.sna_seq_no, &e.submitted, e.originator,
                      e.flags, e.server, &e.ufid, &e.file, nullptr);
    } else {
      rq_release_local_ufid(ctx, &e.ufid, &e.req_id, e.function, &e.file);
    }
  }
}

void rq_rel_qentry_ufid(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  DC_NAMES& n = entry->dc_names;
  if (held(n.data_ufid)) {
    rq_release_local_ufid(ctx, &n.data_ufid, &entry->req_id, entry->subreq_id, &n.data_file);
    clear(n.data_ufid, n.data_file);
  }
  if (held(n.int_source_ufid)) {
    if (entry->type != Q_UFID_RPT) {
      const void* addresses = co_v_struc_ptr(ctx, entry, QE_MAX_LEN, V_ADDRESS_LIST);
      rq_gen_ufid_rpt(ctx, &entry->req_id, entry->subreq_id, entry->original_reqid, entry->sna_seq_no,
                      &entry->submitted, entry->originator, entry->flags & RR_RGN_REN_ORG, entry->int_source,
                      &n.int_source_ufid, &n.int_source_file, addresses);
    }
    clear(n.int_source_ufid, n.int_source_file);
  }
}

void rq_exec_ufid_rpt(CO_CTX ctx, QUEUE_ENTRY* report) {
  CO_TRACE_FUNCTION(ctx);
  DC_NAMES& n = report->dc_names;
  rq_release_local_ufid(ctx, &n.int_source_ufid, &report->req_id, report->subreq_id, &n.int_source_file);
  clear(n.int_source_ufid, n.int_source_file);
}

uint16_t rq_delelt_ufid(CO_CTX ctx, CO_QUEUE_REC* queue, uint16_t recid, const QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<uint8_t> own;
  uint16_t length = 0;
  if (!entry) {
    own.resize(QE_MAX_LEN);
    length = static_cast<uint16_t>(own.size());
    uint16_t rc = co_getelt_secq(ctx, queue, own.data(), &length, recid, nullptr);
    if (rc != 0) return co_trc_fn_.ret(rc);
  } else {
    rq_q_entry_recsize(ctx, entry, QE_MAX_LEN, &length);
    own.assign(reinterpret_cast<const uint8_t*>(entry), reinterpret_cast<const uint8_t*>(entry) + length);
    own.resize(QE_MAX_LEN);
  }
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(own.data());
  if (!held(e->dc_names.data_ufid) && !held(e->dc_names.int_source_ufid))
    return co_trc_fn_.ret(co_delelt_secq(ctx, queue, recid));
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t del_id = recid;
  uint16_t rc = co_xfer_secq(ctx, queue, tws->del_q, e, length, &del_id, nullptr);
  if (rc != 0) return co_trc_fn_.ret(rc);
  rq_step(RQ_STEP_UFID_MOVED);
  rq_rel_qentry_ufid(ctx, e);
  rq_step(RQ_STEP_UFID_RELEASED);
  return co_trc_fn_.ret(co_delelt_secq(ctx, tws->del_q, del_id));
}

uint16_t rq_xfer_ufid(CO_CTX ctx, CO_QUEUE_REC* source, QUEUE_ENTRY* entry, uint16_t length, uint16_t* recid,
                      togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  DC_NAMES& n = entry->dc_names;
  if (!held(n.data_ufid) && !held(n.int_source_ufid)) {
    clear(n.data_ufid, n.data_file);
    clear(n.int_source_ufid, n.int_source_file);
    return co_trc_fn_.ret(co_xfer_secq(ctx, source, tws->sched_q, entry, length, recid, tg));
  }
  uint16_t rc = co_xfer_secq(ctx, source, tws->xfer_q, entry, length, recid, nullptr);
  if (rc != 0) return co_trc_fn_.ret(rc);
  rq_step(RQ_STEP_UFID_MOVED);
  rq_rel_qentry_ufid(ctx, entry);
  rq_step(RQ_STEP_UFID_RELEASED);
  return co_trc_fn_.ret(co_xfer_secq(ctx, tws->xfer_q, tws->sched_q, entry, length, recid, tg));
}

namespace {

// Finishes every entry an interrupted delete or move left in `queue`: its
// uses are released, then it is deleted (to_sched false) or moved on to
// KVXSHIPT. 0, or the code of the failed delete or move.
uint16_t drain(CO_CTX ctx, CO_QUEUE_REC* queue, bool to_sched) {
  std::vector<uint8_t> buf(QE_MAX_LEN);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  for (;;) {
    uint16_t length = static_cast<uint16_t>(buf.size()), recid = 0;
    uint16_t rc = co_geth_secq(ctx, queue, buf.data(), &length, &recid, nullptr, 0);
    if (rc != 0) {
      if (rc != CO_RC_SECQ_EMPTY) co_trc2(ctx, 2, TRC_RHLIB, "rq_ufid_init", "co_geth_secq returned rc = %hx", rc);
      return 0;
    }
    rq_rel_qentry_ufid(ctx, e);
    rc = to_sched ? co_xfer_secq(ctx, queue, rq_tws(ctx)->sched_q, e, length, &recid, nullptr)
                  : co_delelt_secq(ctx, queue, recid);
    if (rc != 0) {
      co_trc2(ctx, 2, TRC_RHLIB, "rq_ufid_init", "%s returned rc = %hx", to_sched ? "co_xfer_secq" : "co_delelt_secq",
              rc);
      return rc;
    }
  }
}

}  // namespace

uint16_t rq_ufid_init(CO_CTX ctx, const char* delete_queue, const char* xfer_queue) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  for (auto [name, handle] : {std::pair{delete_queue, &tws->del_q}, std::pair{xfer_queue, &tws->xfer_q}}) {
    uint16_t rc = co_open_secq(ctx, name, handle, kQueueBlocks, kQueueBlockSize, "FX");
    if (rc != 0) {
      co_trc2(ctx, 4, TRC_RHLIB, "rq_ufid_init", "co_open_secq %s returned rc = %hx", name, rc);
      return co_trc_fn_.ret(rc);
    }
  }
  if (uint16_t rc = drain(ctx, tws->del_q, false)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(drain(ctx, tws->xfer_q, true));
}

void rq_ufid_forget(CO_CTX ctx) { free_release_list(ctx); }
