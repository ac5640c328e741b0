// Request ids of entries issued elsewhere: an entry that another server sent
// without a request id of this system carries only its SNA correlator
// (originator, submit date and time, SNA/DS sequence number). build_reqid
// gives it a request id registered against that correlator in the
// correlator databases (28: by correlator, 29: by request id and function),
// so that the same correlator always maps to the same request id, also
// after a restart; get_new_seqno finds a sequence number that no registered
// request id of the same user, server and function uses yet.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_tws.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint16_t kFailed = 5;

void log_db(CO_CTX ctx, uint16_t rc, const char* op, int point) {
  co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, op, point);
}

bool holds_reqid(const QUEUE_ENTRY* e) {
  return e->req_id.user[0] != '\0' && e->req_id.server[0] != '\0' && e->req_id.seq_no != 0;
}

// The correlator record of the entry, its request id still unset.
DB_SNA_CORR correlator_of(const QUEUE_ENTRY* e) {
  DB_SNA_CORR r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.sna_origin, e->originator, sizeof r.sna_origin);
  r.sna_date = e->submitted.date;
  r.sna_time = e->submitted.time;
  r.sna_time.zone = 0;
  r.sna_seq = e->sna_seq_no;
  return r;
}

// The server of a new request id (step 4): 0, or kFailed.
uint16_t server_of(CO_CTX ctx, const QUEUE_ENTRY* e, char* server) {
  if (e->flags & RR_RGN_REN_ORG) {
    // The originator is not registered here: its network's server is
    // registered under RGN.RGN.
    char rr[16];
    uint16_t rc = rq_target_to_rgn_ren(ctx, rr, rr + 8, e->originator);
    DB_TARGET_CONFIG trg;
    if (rc == 0) {
      std::memcpy(rr + 8, rr, 8);
      rc = db_trg_from_rr(ctx, rr, &trg, sizeof trg);
    }
    if (rc != 0) {
      co_trc2(ctx, 2, TRC_RHLIB, "build_reqid", "error looking for server name. rc=%d, org_dsu.rgn=%.8s", rc, rr);
      return kFailed;
    }
    std::memcpy(server, trg.fixed.target_name, 64);
    return 0;
  }
  uint16_t rc = db_get_srv(ctx, e->originator, server);
  if (rc == DBE_NOT_FOUND) {
    std::memcpy(server, e->originator, 64);
    return 0;
  }
  if (rc != 0) {
    log_db(ctx, rc, "db_get_srv", 208);
    return kFailed;
  }
  return 0;
}

// Steps 6 and 7: registers the record's request id against its correlator,
// with a free sequence number when the first one is taken. 0 when the
// record is to go into the entry; 1 when the entry keeps its own; kFailed.
uint16_t register_reqid(CO_CTX ctx, const QUEUE_ENTRY* e, DB_SNA_CORR* r) {
  uint16_t rc = db_corr2reqid(ctx, r);
  if (rc == 0) return 0;
  co_trc2(ctx, 2, TRC_RHLIB, "build_reqid", "DAS returned %hx, trying to register correlation ...", rc);
  const bool report = e->category == QE_REPORT;
  rc = get_new_seqno(ctx, r);
  if (rc == DBE_BAD_TARGET && report) {
    co_trc2(ctx, 2, TRC_RHLIB, "build_reqid", "server name not resolved but server remote");
  } else if (rc != 0) {
    log_db(ctx, rc, "get_new_seqno", 11);
    return kFailed;
  }
  rc = db_corr2reqid(ctx, r);
  if (rc == 0 || (rc == DBE_BAD_TARGET && report)) return 0;
  if (rc == DBE_REPLACED) {
    if (!holds_reqid(e)) return 0;
    co_trc2(ctx, 2, TRC_RHLIB, "build_reqid", "original_reqid was set to FALSE but reqid in qentry!");
    return 1;
  }
  log_db(ctx, rc, "db_corr2reqid", 209);
  return kFailed;
}

// The target name (64 characters) registered here for an RGN.REN.
bool name_of(CO_CTX ctx, const RGN_REN& rr, char* name) {
  DB_TARGET_CONFIG trg;
  if (db_trg_from_rr(ctx, rr.rgn, &trg, sizeof trg) != 0) return false;
  std::memcpy(name, trg.fixed.target_name, 64);
  return true;
}

// An origin server that is not registered here: only a report addressed to
// this server is taken, and only when its address blocks convert.
uint16_t unknown_origin(CO_CTX ctx, const QUEUE_ENTRY* e, const V_ADDRESS_HEAD& head, std::span<uint8_t> list) {
  uint16_t rc = 59;
  const RGN_REN& local = rq_tws(ctx)->local_rr;
  if (e->category == QE_REPORT && std::memcmp(&head.report_to, &local, sizeof local) == 0) {
    TRG_LIST* targets = nullptr;
    rc = sf_addr_list(ctx, &targets, list.data(), static_cast<uint16_t>(list.size()));
    if (targets) co_free_int(ctx, targets, "trg_rr_to_names");
  }
  if (rc == 0) return 0;
  co_log2(ctx, KVXRQ089E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", head.origin.rgn, head.origin.ren);
  return kFailed;
}

}  // namespace

uint16_t trg_rr_to_names(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, entry, &head);
  if (list.empty()) {
    co_log2(ctx, KVXRQ020E, nullptr, CO_MSG_LOG, nullptr, "%s", "V_ADDRESS_LIST");
    return co_trc_fn_.ret(kFailed);
  }
  if (!name_of(ctx, head.origin, entry->req_id.server)) return co_trc_fn_.ret(unknown_origin(ctx, entry, head, list));
  if (name_of(ctx, head.originator, entry->originator)) {
    entry->flags &= ~RR_RGN_REN_ORG;
  } else {
    rq_rgn_ren_to_target(ctx, head.originator.rgn, head.originator.ren, entry->originator);
    entry->flags |= RR_RGN_REN_ORG;
  }
  const bool source_given = head.source.rgn[0] != '\0';
  if (!source_given) {
    std::memset(entry->source, 0, sizeof entry->source);
  } else if (!name_of(ctx, head.source, entry->source)) {
    rq_rgn_ren_to_target(ctx, head.source.rgn, head.source.ren, entry->source);
    entry->flags |= RR_RGN_REN_SRC;
  }
  // An intermediate source that is not registered here is dropped.
  if (head.int_source.rgn[0] == '\0' || !name_of(ctx, head.int_source, entry->int_source))
    std::memset(entry->int_source, 0, sizeof entry->int_source);
  std::memset(entry->connection, 0, sizeof entry->connection);
  return co_trc_fn_.ret(0);
}

uint16_t get_new_seqno(CO_CTX ctx, DB_SNA_CORR* record) {
  CO_TRACE_FUNCTION(ctx);
  DB_SNA_CORR probe = *record;
  void* key = &probe;
  for (;;) {
    ++probe.id.seq_no;
    DB_SNA_CORR found;
    uint16_t rc = db_get(ctx, DB_COO, 0, &key, &found, sizeof found);
    if (rc == DBE_NOT_FOUND) break;
    if (rc != 0) return co_trc_fn_.ret(rc);
  }
  record->id.seq_no = probe.id.seq_no;
  return co_trc_fn_.ret(0);
}

uint16_t build_reqid(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  DB_SNA_CORR r = correlator_of(entry);
  void* key = &r;
  uint16_t rc = db_get(ctx, DB_COI, 0, &key, &r, sizeof r);
  if (rc != 0 && rc != DBE_NOT_FOUND) {
    log_db(ctx, rc, "db_get", 207);
    return co_trc_fn_.ret(kFailed);
  }
  if (rc == DBE_NOT_FOUND) {
    if (server_of(ctx, entry, r.id.server) != 0) return co_trc_fn_.ret(kFailed);
    if (entry->user[0] != '\0') std::memcpy(r.id.user, entry->user, sizeof r.id.user);
    r.id.seq_no = entry->sna_seq_no;
    rc = register_reqid(ctx, entry, &r);
    if (rc == 1) return co_trc_fn_.ret(0);
    if (rc != 0) return co_trc_fn_.ret(kFailed);
  }
  entry->req_id = r.id;
  std::memcpy(entry->subreq_id, r.subreq_id, sizeof entry->subreq_id);
  return co_trc_fn_.ret(0);
}
