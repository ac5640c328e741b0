// SNA correlators (file `snacorr`): the correlator family's operations, the
// two translations between request identifiers and SNA correlators, and the
// generator of new correlators. Formats and invariants: db_corr.h.
//
// Replacing a correlator record: the logical-record update keeps the stored
// record's alternate key, which for `snacorr` is the correlator itself. So a
// put over an existing request key deletes the old record and writes the
// new one inside one engine transaction (or the caller's), and the new
// correlator becomes findable; on failure the old record stays. The
// generator rewrites its control record the same way: one transaction
// holds the delete and the write, so the control record is never lost.
//
// Locks: DBR_MEM (taken by db_get/db_put/db_del, the two exports, or the
// segment build that calls init_corr).
#include "mora/db/db_corr.h"

#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_codec.h"
#include "mora/db/db_extfmt.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/db/kvxdb.h"

namespace {

using CorrKey = uint8_t[DB_CORR_KEY_LEN];

constexpr int kStoreTries = 20;

auto* snacorr(CO_CTX ctx) { return db_tcb(ctx)->snacorr; }

DB_SNA_CORR* key_record(void* key) { return *static_cast<DB_SNA_CORR**>(key); }

// The request key (row 0 of the list) and the correlator key behind it (row 1).
uint16_t build_req_key(CO_CTX ctx, const DB_SNA_CORR* rec, uint8_t* key) {
  std::memset(key, 0, DB_CORR_KEY_LEN);
  uint8_t* cursor = key;
  uint32_t space = DB_CORR_KEY_LEN;
  const uint32_t int_len = sizeof *rec;
  return unprs_coo_key(ctx, DB_COO, &extdesc_lists[DB_COO][0], &cursor, reinterpret_cast<const uint8_t*>(rec),
                       &space, &int_len);
}

uint16_t add_corr_key(CO_CTX ctx, const DB_SNA_CORR* rec, uint8_t* key) {
  uint8_t* cursor = key;
  uint32_t space = DB_CORR_KEY_LEN;
  const uint32_t int_len = sizeof *rec;
  return unprs_coi_key(ctx, DB_COO, &extdesc_lists[DB_COO][1], &cursor, reinterpret_cast<const uint8_t*>(rec),
                       &space, &int_len);
}

// Runs `change` inside an engine transaction on `snacorr`, or inside the
// caller's transaction when one is open.
template <class Change>
uint16_t in_corr_transaction(CO_CTX ctx, Change change) {
  if (db_tcb(ctx)->trans_flags[DB_COO]) return change();
  if (uint16_t rc = start_trans(ctx, DB_COO)) return rc;
  uint16_t rc = change();
  if (rc) {
    rollback(ctx, DB_COO);
    return rc;
  }
  return commit(ctx, DB_COO);
}

// The correlator's text form for the trace.
void trace_corr(CO_CTX ctx, const char* function, const char* what, const DB_SNA_CORR* r) {
  co_trc2(ctx, 1, TRC_DB, function, "%s: %.64s.%hu/%hu/%hu.%lu", what, r->sna_origin, r->sna_date.year,
          static_cast<uint16_t>(r->sna_date.month), static_cast<uint16_t>(r->sna_date.day),
          static_cast<unsigned long>(r->sna_seq));
}

void trace_reqid(CO_CTX ctx, const char* function, const char* what, const DB_SNA_CORR* r) {
  co_trc2(ctx, 1, TRC_DB, function, "%s: %.64s.%.16s.%lu.%hu.%.16s", what, r->id.server, r->id.user,
          static_cast<unsigned long>(r->id.seq_no), r->id.recursion_no, r->subreq_id);
}

// A cleared control record: the correlator record of the local target with
// an empty user, sequence, recursion and function.
DB_SNA_CORR control_record(CO_CTX ctx) {
  DB_SNA_CORR ctl{};
  co_get_target(ctx, ctl.id.server, nullptr);
  return ctl;
}

mrx_date corr_date(const DBR_CNTL* cntl) {
  mrx_date d;
  std::memcpy(&d, cntl->corr_date, sizeof d);
  return d;
}

void set_corr_date(DBR_CNTL* cntl, const mrx_date& d) { std::memcpy(cntl->corr_date, &d, sizeof d); }

uint16_t reqid2corr(CO_CTX ctx, DB_SNA_CORR* rec) {
  trace_reqid(ctx, __func__, "request identifier is", rec);
  void* key = rec;
  if (get_coo(ctx, 0, &key, rec, sizeof *rec) == 0) {
    trace_corr(ctx, __func__, "record already exists, SNA correlator is", rec);
    return 0;
  }
  co_trc2(ctx, 1, TRC_DB, __func__, "building SNA correlator");
  uint16_t rc = 0;
  for (int attempt = 1; attempt <= kStoreTries; ++attempt) {
    if ((rc = build_sna_corr(ctx, rec))) {
      co_trc2(ctx, 3, TRC_DB, __func__, "build_sna_corr returned %hx", rc);
      return rc;
    }
    rc = put_coo(ctx, 0, &key, rec, sizeof *rec);
    if (rc == 0 || rc == DBE_REPLACED) {
      co_trc2(ctx, 1, TRC_DB, __func__, "Successfully generated and saved correlation");
      return 0;
    }
    co_trc2(ctx, 3, TRC_DB, __func__, "Possibly duplicate key generated. try #%lu",
            static_cast<unsigned long>(attempt));
    trace_corr(ctx, __func__, "SNA correlator in error is", rec);
  }
  return rc;
}

uint16_t corr2reqid(CO_CTX ctx, DB_SNA_CORR* rec) {
  co_trc2(ctx, 1, TRC_DB, __func__, "SNA correlator is: %.64s.%hu/%hu/%hu.%hu:%hu:%hu.%lu", rec->sna_origin,
          rec->sna_date.year, static_cast<uint16_t>(rec->sna_date.month),
          static_cast<uint16_t>(rec->sna_date.day), static_cast<uint16_t>(rec->sna_time.hour),
          static_cast<uint16_t>(rec->sna_time.minute), static_cast<uint16_t>(rec->sna_time.second),
          static_cast<unsigned long>(rec->sna_seq));
  void* key = rec;
  if (get_coi(ctx, 0, &key, rec, sizeof *rec) == 0) {
    trace_reqid(ctx, __func__, "Record already exists reqid is", rec);
    return 0;
  }
  co_trc2(ctx, 1, TRC_DB, __func__, "building request identifier");
  if (rec->id.user[0] == '\0') {
    co::bytes::field_put_padded(rec->id.user, "remuser", '\0');
    co_trc2(ctx, 1, TRC_DB, __func__, "defaulting user name to %s", "remuser");
  }
  rec->id.recursion_no = 0;
  char subreq[sizeof rec->subreq_id + 1] = {};
  std::snprintf(subreq, sizeof subreq, "Y%4.4dM%2.2dD%2.2d", rec->sna_date.year, rec->sna_date.month,
                rec->sna_date.day);
  std::memcpy(rec->subreq_id, subreq, sizeof rec->subreq_id);
  co_trc2(ctx, 1, TRC_DB, __func__, "subreq_id is %s", subreq);
  // The id is this correlator's alone: one another correlator holds moves
  // on to the next free sequence number, so that two requests never share
  // one tree.
  DB_SNA_CORR held;
  for (uint16_t rc = get_coo(ctx, 0, &key, &held, sizeof held); rc != DBE_NOT_FOUND;
       rc = get_coo(ctx, 0, &key, &held, sizeof held)) {
    if (rc != 0) return rc;
    co_trc2(ctx, 1, TRC_DB, __func__, "request id held by another correlator: sequence %lu taken",
            static_cast<unsigned long>(rec->id.seq_no));
    ++rec->id.seq_no;
  }
  return put_coo(ctx, 0, &key, rec, sizeof *rec);
}

// The bracket of the two exports: attach for writing, translate, release.
uint16_t attached_for_write(CO_CTX ctx, uint16_t (*translate)(CO_CTX, DB_SNA_CORR*), DB_SNA_CORR* record) {
  uint16_t rc = dbr_in(ctx, 1, DB_COO);
  if (!rc) rc = translate(ctx, record);
  uint16_t out = dbr_out(ctx, 1, DB_COO, rc);
  return out ? out : rc;
}

// The generator's step: the control record is read and deleted, the next
// number taken from DBR_CNTL, and the control record written again. The
// caller runs it in one transaction on `snacorr`, so that a failure or a
// crash between the delete and the write never loses the generator's state.
uint16_t next_correlator(CO_CTX ctx, DB_SNA_CORR* record) {
  const char* const fn = "build_sna_corr";
  DB_SNA_CORR ctl = control_record(ctx);
  void* key = &ctl;
  if (get_coo(ctx, 0, &key, &ctl, sizeof ctl) == 0) {
    co_trc2(ctx, 1, TRC_DB, fn, "num_mangled is %lu", static_cast<unsigned long>(ctl.num_mangled));
    uint16_t rc = del_coo(ctx, 0, &key);
    if (rc && rc != DBE_NOT_FOUND) return rc;
  } else {
    ctl = control_record(ctx);
  }

  DBR_CNTL* cntl = db_tcb(ctx)->cntl;
  mrx_date today;
  mrx_time now;
  co_date_time(ctx, &today, &now);
  mrx_date date = corr_date(cntl);
  int16_t diff = co_date_diff(ctx, &today, &date);
  if (diff > 0) {
    co_trc2(ctx, 1, TRC_DB, fn, "new date for correlator");
    cntl->corr_seq = 1;
    ctl.num_mangled = 1;
    set_corr_date(cntl, today);
  } else if (diff < 0) {
    ++ctl.num_mangled;
    co_trc2(ctx, 3, TRC_DB, fn, "machine clock has been 'mangled' %lu times, recovering ...",
            static_cast<unsigned long>(ctl.num_mangled));
    cntl->corr_seq = ctl.num_mangled * DB_CORR_SEQ_STEP;
    set_corr_date(cntl, today);
  }

  record->sna_date = corr_date(cntl);
  record->sna_time = now;
  record->sna_time.zone = 0;
  record->sna_seq = cntl->corr_seq++;
  co_trc2(ctx, 1, TRC_DB, fn, "new correlator sequence %lu", static_cast<unsigned long>(cntl->corr_seq));

  ctl.sna_date = corr_date(cntl);
  ctl.sna_seq = cntl->corr_seq;
  co_get_target(ctx, ctl.sna_origin, nullptr);
  uint16_t rc = put_coo(ctx, 0, &key, &ctl, sizeof ctl);
  co_trc2(ctx, 1, TRC_DB, fn, "put_coo rc = %hx", rc);
  return rc == DBE_REPLACED ? 0 : rc;
}

}  // namespace

uint16_t get_coo(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  CorrKey k;
  uint16_t rc = build_req_key(ctx, key_record(key), k);
  return rc ? rc : get_keyed_alt(ctx, DB_COO, snacorr(ctx), k, DB_CORR_KEY_LEN, buffer, length);
}

uint16_t get_coi(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  CorrKey k = {};
  uint16_t rc = add_corr_key(ctx, key_record(key), k);
  return rc ? rc : get_keyed_alt(ctx, DB_COI, snacorr(ctx), k, DB_CORR_KEY_LEN, buffer, length);
}

uint16_t del_coo(CO_CTX ctx, uint32_t, void* key) {
  CorrKey k;
  uint16_t rc = build_req_key(ctx, key_record(key), k);
  return rc ? rc : del_keyed(ctx, DB_COO, snacorr(ctx), k);
}

uint16_t put_coo(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CorrKey k;
  const DB_SNA_CORR* named = key_record(key);
  uint16_t rc = build_req_key(ctx, named, k);
  if (!rc) rc = add_corr_key(ctx, named, k);
  if (rc) return rc;
  CorrKey probe;
  std::memcpy(probe, k, sizeof probe);
  rc = db_locate(ctx, snacorr(ctx), probe, KEY_EQ);
  if (rc == DBE_NOT_FOUND) return put_keyed(ctx, DB_COO, snacorr(ctx), k, record, length);
  if (rc) return rc;
  rc = in_corr_transaction(ctx, [&]() -> uint16_t {
    if (uint16_t del = del_keyed(ctx, DB_COO, snacorr(ctx), k)) return del;
    return put_keyed(ctx, DB_COO, snacorr(ctx), k, record, length);
  });
  return rc ? rc : DBE_REPLACED;
}

uint16_t db_reqid2corr(CO_CTX ctx, DB_SNA_CORR* record) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(attached_for_write(ctx, reqid2corr, record));
}

uint16_t db_corr2reqid(CO_CTX ctx, DB_SNA_CORR* record) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(attached_for_write(ctx, corr2reqid, record));
}

uint16_t build_sna_corr(CO_CTX ctx, DB_SNA_CORR* record) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(in_corr_transaction(ctx, [&] { return next_correlator(ctx, record); }));
}

uint16_t init_corr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  DBR_CNTL* cntl = db_tcb(ctx)->cntl;
  DB_SNA_CORR ctl = control_record(ctx);
  void* key = &ctl;
  if (get_coo(ctx, 0, &key, &ctl, sizeof ctl) == 0) {
    trace_corr(ctx, __func__, "record found, SNA correlator is", &ctl);
    set_corr_date(cntl, ctl.sna_date);
    cntl->corr_seq = ctl.sna_seq;
  } else {
    co_trc2(ctx, 1, TRC_DB, __func__, "Dumming up correlator info in DBR_CNTL");
    mrx_date today;
    mrx_time now;
    co_date_time(ctx, &today, &now);
    set_corr_date(cntl, today);
    cntl->corr_seq = DB_CORR_SEQ_STEP;
  }
  return co_trc_fn_.ret(0);
}
