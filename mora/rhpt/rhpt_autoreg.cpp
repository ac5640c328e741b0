// Automatic target registration: rq_autoreg_trg, its operation table and
// the record handlers for configurations, parameters and hardware (formats
// and the originator rule in rhpt_autoreg.h).
//
// Three switches of the base configuration turn the operations on:
// "AUTOMATIC TARGET REGISTRATION" (add), "AUTOMATIC TARGET INFO UPDATE"
// (update) and "AUTOMATIC TARGET DELETION" (delete).
//
// Every store is one db_put of a whole record, so a failure leaves the
// record as it was. The data of a report is copied out of the entry into a
// whole zeroed record before anything reads it: a report never makes this
// server read past what it carries, and counts beyond a list's room are
// refused.
//
// Messages carry the request's correlator, which the report step
// registered in the task, as their first insert.
#include "mora/rhpt/rhpt_autoreg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_autoreg.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/sf/kvxsf.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kNameLen = 64;
constexpr size_t kHeadLen = 148;
constexpr size_t kIntLen = 192;
constexpr uint32_t kListCtxLen = 332;
constexpr uint16_t kAmendAll = 15;

template <typename... Inserts>
void ar_log(CO_CTX ctx, uint16_t msg, const char* format, Inserts... inserts) {
  co_log2(ctx, msg, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, format, inserts...);
}
void ar_log(CO_CTX ctx, uint16_t msg) { co_log2(ctx, msg, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, nullptr); }

void log_no_memory(CO_CTX ctx, const char* what, size_t size) {
  co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", what, static_cast<unsigned long>(size));
}

std::string text(const char* field, size_t size = kNameLen) { return std::string(bytes::field_get(field, size)); }

const BN_CFG& cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

template <typename T>
std::unique_ptr<T> zeroed_record() {
  auto p = std::unique_ptr<T>(new (std::nothrow) T);
  if (p) std::memset(p.get(), 0, sizeof(T));
  return p;
}

// The stores' own answers as the table handlers pass them on.
uint16_t map_result(uint16_t rc) {
  if (rc == DBE_REPLACED) return 0;
  if (rc == DBE_MAX_EXCEEDED || rc == DBE_DISK_FULL) return AR_RC_NOT_APPLIED;
  return rc;
}

uint16_t put(CO_CTX ctx, int32_t db_id, const char* name, void* record, uint32_t length) {
  const char* key = name;
  return db_put(ctx, db_id, 1, &key, record, length);
}

// After a store of a new record: the codes worth a warning.
uint16_t after_add_store(CO_CTX ctx, uint16_t rc) {
  if (rc == DBE_REPLACED || rc == DBE_MAX_EXCEEDED || rc == DBE_DISK_FULL) ar_log(ctx, KVXRQ116W, "%hx", rc);
  return rc;
}

// After a store of an update: a replaced record is the update done.
uint16_t after_update_store(CO_CTX ctx, uint16_t rc, const std::string& target) {
  if (rc == DBE_MAX_EXCEEDED || rc == DBE_DISK_FULL) ar_log(ctx, KVXRQ116W, "%hx", rc);
  if (rc != DBE_REPLACED) return rc;
  ar_log(ctx, KVXRQ161I, "%s", target.c_str());
  return 0;
}

std::string ren_rgn(const DB_RR& rr) { return text(rr.ren, 8) + "_" + text(rr.rgn, 8); }

// A target this server holds may be changed by the report only when it is
// remote and managed by the report's originator.
bool managed_by_originator(CO_CTX ctx, const TRG_CNTL& target, const char* originator) {
  char server[kNameLen] = {};
  const std::string name = text(target.target_name);
  if (target.type & DB_TARGET_REMOTE && db_get_srv(ctx, name.c_str(), server) == 0 &&
      text(server) == text(originator))
    return true;
  ar_log(ctx, KVXRQ198W, "%s|%s", name.c_str(), text(originator).c_str());
  return false;
}

// The target of a REN_RGN name: 0 with its first 192 bytes, `missing_rc`
// (after `missing_msg`) when the DSU name is not defined here, or the code
// of the split or the lookup.
uint16_t target_of(CO_CTX ctx, const char* name, TRG_CNTL& target, uint16_t split_msg, uint16_t missing_msg,
                   uint16_t missing_rc) {
  DB_RR rr{};
  if (uint16_t rc = get_rgn_ren(ctx, name, rr.rgn, rr.ren, split_msg); rc != 0) return rc;
  const uint16_t rc = db_trg_from_rr(ctx, reinterpret_cast<const char*>(&rr), &target, kIntLen);
  if (rc == DBE_NOT_FOUND) {
    ar_log(ctx, missing_msg, "%s", text(name).c_str());
    return missing_rc;
  }
  return rc;
}

// ---- configuration ---------------------------------------------------------------------------

// The first free name of a remote target whose name is in use here: REN_RGN,
// then REN_RGN_1, REN_RGN_2 ...; 0 or 6.
uint16_t free_name(CO_CTX ctx, DB_TARGET_CONFIG& r) {
  const std::string base = ren_rgn(r.fixed.rr);
  std::string name = text(r.fixed.target_name);
  for (uint32_t n = 0;; ++n) {
    TRG_CNTL head{};
    const char* key = name.c_str();
    const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &head, kHeadLen);
    if (rc == DBE_NOT_FOUND) break;
    if (rc != 0) return AR_RC_SEVERE;
    name = n == 0 ? base : base + "_" + std::to_string(n);
  }
  bytes::field_put(r.fixed.target_name, name);
  return 0;
}

uint16_t ar_add_cfg(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  auto r = zeroed_record<DB_TARGET_CONFIG>();
  auto server = zeroed_record<DB_TARGET_CONFIG>();
  if (!r || !server) {
    log_no_memory(ctx, "ar_add_cfg", sizeof(DB_TARGET_CONFIG));
    return co_trc_fn_.ret(AR_RC_SEVERE);
  }
  std::memcpy(r.get(), arg->data.data(), std::min(arg->data.size(), sizeof *r));
  TRG_CNTL in_use{};
  uint16_t rc = db_trg_from_rr(ctx, reinterpret_cast<const char*>(&r->fixed.rr), &in_use, kHeadLen);
  if (rc == 0) {
    ar_log(ctx, KVXRQ116W, "%hx", DBE_REPLACED);
    return co_trc_fn_.ret(DBE_REPLACED);
  }
  if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(AR_RC_SEVERE);
  // The managing server is the target whose DSU name is RGN.RGN.
  DB_RR server_rr{};
  std::memcpy(server_rr.rgn, r->fixed.rr.rgn, sizeof server_rr.rgn);
  std::memcpy(server_rr.ren, r->fixed.rr.rgn, sizeof server_rr.ren);
  rc = db_trg_from_rr(ctx, reinterpret_cast<const char*>(&server_rr), server.get(), sizeof *server);
  const std::string target = text(r->fixed.target_name);
  if (rc == DBE_NOT_FOUND) {
    ar_log(ctx, KVXRQ136W, "%s|%s", text(r->server_name).c_str(), target.c_str());
    return co_trc_fn_.ret(AR_RC_NO_SERVER);
  }
  if (rc != 0) return co_trc_fn_.ret(AR_RC_SEVERE);
  std::memcpy(r->server_name, server->fixed.target_name, kNameLen);
  const std::string server_name = text(server->fixed.target_name);
  if (!(server->fixed.type & DB_SERVER)) {
    ar_log(ctx, KVXRQ137W, "%s|%s", server_name.c_str(), target.c_str());
    return co_trc_fn_.ret(AR_RC_NOT_SERVER);
  }
  if (server_name != text(arg->originator)) {
    ar_log(ctx, KVXRQ198W, "%s|%s", target.c_str(), text(arg->originator).c_str());
    return co_trc_fn_.ret(0);
  }
  if (server_name != text(rq_tws(ctx)->local_server)) {
    if (free_name(ctx, *r) != 0) return co_trc_fn_.ret(AR_RC_SEVERE);
    r->fixed.type = static_cast<uint8_t>((r->fixed.type & ~DB_TARGET_LOCAL) | DB_TARGET_REMOTE);
  }
  return co_trc_fn_.ret(after_add_store(ctx, put(ctx, DB_TRG, r->fixed.target_name, r.get(), sizeof *r)));
}

uint16_t ar_upd_cfg(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  auto r = zeroed_record<DB_TARGET_CONFIG>();
  auto stored = zeroed_record<DB_TARGET_CONFIG>();
  if (!r || !stored) {
    log_no_memory(ctx, "ar_upd_cfg", sizeof(DB_TARGET_CONFIG));
    return co_trc_fn_.ret(AR_RC_SEVERE);
  }
  std::memcpy(r.get(), arg->data.data(), std::min(arg->data.size(), sizeof *r));
  if (text(r->server_name) == text(rq_tws(ctx)->local_server)) return co_trc_fn_.ret(0);
  const uint16_t rc = db_trg_from_rr(ctx, reinterpret_cast<const char*>(&r->fixed.rr), stored.get(), sizeof *stored);
  if (rc == DBE_NOT_FOUND) {
    ar_log(ctx, KVXRQ158W, "%s", ren_rgn(r->fixed.rr).c_str());
    return co_trc_fn_.ret(AR_RC_BAD_NAME);
  }
  if (rc != 0) return co_trc_fn_.ret(AR_RC_SEVERE);
  if (!managed_by_originator(ctx, stored->fixed, arg->originator)) return co_trc_fn_.ret(0);
  if (uint16_t rc = get_trg_updates(ctx, stored.get(), r.get()); rc != 0) return co_trc_fn_.ret(rc);
  const std::string target = text(stored->fixed.target_name);
  return co_trc_fn_.ret(
      after_update_store(ctx, put(ctx, DB_TRG, stored->fixed.target_name, stored.get(), sizeof *stored), target));
}

// 48 when a request of the target is still in progress, 0 when none is, or
// the code of the list.
uint16_t requests_in_progress(CO_CTX ctx, const std::string& target) {
  auto state = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kListCtxLen]());
  auto rec = zeroed_record<DB_TARGET_SUBREQ>();
  if (!state || !rec) {
    log_no_memory(ctx, "ar_del_cfg", kListCtxLen);
    return AR_RC_SEVERE;
  }
  DB_TARGET_SUBREQ filter{};
  bytes::field_put(filter.id.user, "*");
  bytes::field_put(filter.id.server, "*");
  filter.id.seq_no = 0xFFFFFFFF;
  filter.id.recursion_no = 0xFFFF;
  bytes::field_put(filter.subreq_id, "*");
  bytes::field_put(filter.dest_server, "*");
  bytes::field_put(filter.target, target);
  if (uint16_t rc = db_init_list(ctx, DB_RQT, &filter, state.get(), kListCtxLen); rc != 0)
    return rc == DBE_END_OF_LIST ? 0 : rc;
  while (db_get_more(ctx, DB_RQT, state.get(), rec.get(), sizeof *rec) == 0) {
    const uint16_t status = bytes::load16le(reinterpret_cast<const uint8_t*>(rec.get()) + rhdb_target::status);
    if (status == 33 || status == 65 || status == 66 || status == 67 || status == 129) {
      ar_log(ctx, KVXRQ160W, "%s", target.c_str());
      return AR_RC_NOT_APPLIED;
    }
  }
  return 0;
}

uint16_t ar_del_cfg(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  char carried[kNameLen] = {};
  std::memcpy(carried, arg->data.data(), std::min(arg->data.size(), sizeof carried));
  TRG_CNTL found{};
  if (uint16_t rc = target_of(ctx, carried, found, KVXRQ158W, KVXRQ158W, AR_RC_BAD_NAME); rc != 0)
    return co_trc_fn_.ret(rc);
  if (!managed_by_originator(ctx, found, arg->originator)) return co_trc_fn_.ret(0);
  const std::string target = text(found.target_name);
  if (uint16_t rc = requests_in_progress(ctx, target); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = sf_amend_target_db(ctx, target.c_str(), nullptr, kAmendAll); rc != 0)
    return co_trc_fn_.ret(rc == SF_RC_NO_MEMORY ? AR_RC_SEVERE : rc);
  if (uint16_t rc = sf_del_trg_req(ctx, target.c_str()); rc != 0 && rc != DBE_END_OF_LIST)
    return co_trc_fn_.ret(rc == SF_RC_NO_MEMORY ? AR_RC_SEVERE : rc);
  const char* key = target.c_str();
  if (uint16_t rc = db_del(ctx, DB_TRG, 1, &key); rc != 0) return co_trc_fn_.ret(rc);
  ar_log(ctx, KVXRQ162I, "%s", target.c_str());
  return co_trc_fn_.ret(co_set_signal(ctx, EV_CFG, 1));
}

// ---- installation parameters -----------------------------------------------------------------

// The incoming list in a whole record under the target's name: 0, or 5
// when it announces more entries than it carries or a list can hold.
template <typename Record, typename Entry>
uint16_t incoming_list(const AR_ARGUMENT* arg, Record& r, uint16_t Record::*count, uint16_t capacity) {
  co::ByteReader in(arg->data.data(), arg->data.size());
  uint16_t n = 0;
  if (!in.skip(kNameLen) || !in.u16(n) || !in.skip(2) || n > capacity || !in.fits(n, sizeof(Entry)))
    return AR_RC_MALFORMED;
  std::memcpy(&r, arg->data.data(), offsetof(Record, reserved) + 2 + n * sizeof(Entry));
  r.*count = n;
  return 0;
}

uint16_t parms_update(CO_CTX ctx, const AR_ARGUMENT* arg, bool add) {
  const char* carried = reinterpret_cast<const char*>(arg->data.data());
  TRG_CNTL found{};
  if (uint16_t rc = target_of(ctx, carried, found, add ? KVXRQ139W : KVXRQ158W, KVXRQ138W, AR_RC_NO_DSU); rc != 0)
    return rc;
  if (!managed_by_originator(ctx, found, arg->originator)) return 0;
  auto incoming = zeroed_record<DB_TARGET_PARMS>();
  auto stored = zeroed_record<DB_TARGET_PARMS>();
  if (!incoming || !stored) {
    log_no_memory(ctx, "ar_upd_parms", sizeof(DB_TARGET_PARMS));
    return AR_RC_SEVERE;
  }
  if (uint16_t rc = incoming_list<DB_TARGET_PARMS, DB_TRG_PARM>(arg, *incoming, &DB_TARGET_PARMS::num_parms,
                                                                 DB_MAX_TRG_PARMS);
      rc != 0)
    return rc;
  std::memcpy(incoming->target_name, found.target_name, kNameLen);
  const std::string target = text(found.target_name);
  const char* key = found.target_name;
  uint16_t rc = db_get(ctx, DB_PRM, 1, &key, stored.get(), sizeof *stored);
  DB_TARGET_PARMS* to_store = stored.get();
  if (rc == 0) {
    if (upd_parms(ctx, stored.get(), incoming.get()) != 0) return AR_RC_NOT_APPLIED;
  } else if (rc == DBE_NOT_FOUND) {
    if (add && remove_del_tksw(ctx, incoming.get()) != 0) return AR_RC_SEVERE;
    to_store = incoming.get();
  } else {
    return rc;
  }
  rc = put(ctx, DB_PRM, found.target_name, to_store, sizeof *to_store);
  return add ? after_add_store(ctx, rc) : after_update_store(ctx, rc, target);
}

uint16_t ar_add_parms(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(parms_update(ctx, arg, true));
}

uint16_t ar_upd_parms(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(parms_update(ctx, arg, false));
}

// ---- hardware --------------------------------------------------------------------------------

uint16_t hw_update(CO_CTX ctx, const AR_ARGUMENT* arg, bool add) {
  const char* carried = reinterpret_cast<const char*>(arg->data.data());
  TRG_CNTL found{};
  if (uint16_t rc = target_of(ctx, carried, found, KVXRQ158W, KVXRQ138W, AR_RC_NO_DSU); rc != 0) return rc;
  if (!managed_by_originator(ctx, found, arg->originator)) return 0;
  auto incoming = zeroed_record<DB_TARGET_HW>();
  auto filtered = zeroed_record<DB_TARGET_HW>();
  auto stored = zeroed_record<DB_TARGET_HW>();
  if (!incoming || !filtered || !stored) {
    log_no_memory(ctx, "ar_upd_hw", sizeof(DB_TARGET_HW));
    return AR_RC_SEVERE;
  }
  if (uint16_t rc =
          incoming_list<DB_TARGET_HW, DB_HW_PARM>(arg, *incoming, &DB_TARGET_HW::num_hw, DB_MAX_HW_PARMS);
      rc != 0)
    return rc;
  std::memcpy(incoming->target_name, found.target_name, kNameLen);
  const std::string target = text(found.target_name);
  const char* key = found.target_name;
  uint16_t rc = db_get(ctx, DB_THW, 1, &key, stored.get(), sizeof *stored);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  sf_filter_hw_keys(ctx, incoming.get(), filtered.get());
  DB_TARGET_HW* to_store = filtered.get();
  if (rc == 0) {
    // A stored list is always an update, whichever operation the report names.
    add = false;
    if (upd_hw(ctx, stored.get(), filtered.get()) != 0) return AR_RC_NOT_APPLIED;
    to_store = stored.get();
  } else if (add) {
    remove_del_tkhw(ctx, filtered.get());
  }
  rc = put(ctx, DB_THW, found.target_name, to_store, sizeof *to_store);
  return add ? after_add_store(ctx, rc) : after_update_store(ctx, rc, target);
}

uint16_t ar_add_hw(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(hw_update(ctx, arg, true));
}

uint16_t ar_upd_hw(CO_CTX ctx, const uint32_t*, const AR_ARGUMENT* arg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(hw_update(ctx, arg, false));
}

// ---- the table -------------------------------------------------------------------------------

struct Operation {
  uint8_t BN_CFG::*switch_on;
  uint16_t switched_off;
  uint16_t required[3];
  AR_HANDLER handlers[3];  // structure types 1, 2, 3 (none: nothing to do)
};

uint16_t run_operation(CO_CTX ctx, const Operation& op, const uint32_t* operation, const AR_ARGUMENT* arg) {
  if (!(cfg(ctx).*op.switch_on)) {
    ar_log(ctx, op.switched_off);
    return 0;
  }
  if (arg->type < S_TARGET_CONFIG || arg->type > S_TARGET_HW || !op.handlers[arg->type - 1]) return 0;
  ar_log(ctx, op.required[arg->type - 1]);
  return map_result(op.handlers[arg->type - 1](ctx, operation, arg));
}

constexpr Operation kAdd = {&BN_CFG::autom_targ_reg, KVXRQ171I, {KVXRQ163I, KVXRQ164I, KVXRQ165I},
                            {ar_add_cfg, ar_add_parms, ar_add_hw}};
constexpr Operation kUpdate = {&BN_CFG::autom_trg_update, KVXRQ172I, {KVXRQ166I, KVXRQ167I, KVXRQ168I},
                               {ar_upd_cfg, ar_upd_parms, ar_upd_hw}};
constexpr Operation kDelete = {&BN_CFG::autom_trg_delete, KVXRQ173I, {KVXRQ169I, 0, 0}, {ar_del_cfg, nullptr, nullptr}};

// The smallest data each structure type must carry (a delete: the name).
size_t least_data(uint32_t operation, uint32_t type) {
  if (operation == RB_AUTOREG_DELETE) return kNameLen;
  if (type == S_TARGET_CONFIG) return sizeof(DB_TARGET_CONFIG);
  return offsetof(DB_TARGET_PARMS, parm);
}

// A report originated here only travels on: it gets the correlator of its
// request, the record of that correlator goes, and it keeps its request id.
uint16_t originated_here(CO_CTX ctx, QUEUE_ENTRY* e) {
  DB_SNA_CORR corr{};
  if (register_sna_corr(ctx, &e->req_id, e->subreq_id, e->originator, &corr.sna_date, &corr.sna_time,
                        &corr.sna_seq) != 0)
    return AR_RC_SEVERE;
  e->submitted.date = corr.sna_date;
  e->submitted.time = corr.sna_time;
  e->sna_seq_no = corr.sna_seq;
  corr.id = e->req_id;
  std::memcpy(corr.subreq_id, e->subreq_id, sizeof corr.subreq_id);
  std::memcpy(corr.sna_origin, e->originator, sizeof corr.sna_origin);
  const void* key = &corr;
  if (uint16_t rc = db_del(ctx, DB_COO, 1, &key); rc != 0 && rc != DBE_NOT_FOUND) return rc;
  e->original_reqid = 1;
  return AR_RC_NOT_APPLIED;
}

}  // namespace

const AR_FUNC autoreg_func_table[] = {
    {RB_AUTOREG_ADD, autoreg_func_add},
    {RB_AUTOREG_UPDATE, autoreg_func_upd},
    {RB_AUTOREG_DELETE, autoreg_func_del},
    {0, nullptr},
};

uint16_t autoreg_func_add(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(run_operation(ctx, kAdd, operation, argument));
}

uint16_t autoreg_func_upd(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(run_operation(ctx, kUpdate, operation, argument));
}

uint16_t autoreg_func_del(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(run_operation(ctx, kDelete, operation, argument));
}

uint16_t rq_autoreg_trg(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  const BN_CFG& c = cfg(ctx);
  if (!c.autom_targ_reg && !c.autom_trg_update && !c.autom_trg_delete) {
    ar_log(ctx, KVXRQ170I);
    return co_trc_fn_.ret(0);
  }
  TRG_CNTL origin{};
  const std::string originator = text(entry->originator);
  const char* key = originator.c_str();
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &origin, kHeadLen);
  if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.ret(AR_RC_SEVERE);
  if (rc == 0 && std::memcmp(&origin.rr, &rq_tws(ctx)->local_rr, sizeof origin.rr) == 0)
    return co_trc_fn_.ret(originated_here(ctx, entry));

  const std::span<const uint8_t> vector = rq_entry_vector(ctx, entry, length, V_AUTOREG_VECTOR);
  co::ByteReader in(vector.data(), vector.size());
  uint32_t operation = 0, count = 0, type = 0, data_len = 0;
  const bool head = in.u32(operation) && in.u32(count) && in.u32(type) && in.u32(data_len);
  const AR_FUNC* f = autoreg_func_table;
  while (head && f->code != 0 && f->code != operation) ++f;
  if (head && f->code == 0) {
    ar_log(ctx, KVXRQ140W, "%hx", static_cast<uint16_t>(operation));
    return co_trc_fn_.ret(AR_RC_BAD_OPERATION);
  }
  std::span<const std::byte> data;
  if (!head || !in.view(data_len, data) || data_len < least_data(operation, type)) {
    ar_log(ctx, KVXRQ199W, "%lu", static_cast<unsigned long>(vector.size()));
    return co_trc_fn_.ret(AR_RC_MALFORMED);
  }
  const AR_ARGUMENT arg{type, {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, entry->originator};
  return co_trc_fn_.ret(map_result(f->handler(ctx, &operation, &arg)));
}
