// The intake of distribution and change-control requests: a waiting
// request goes on the schedule (sh_dcc_req_wait); a due one is validated
// against its target once, marked started (status 2, rewritten in place),
// recorded as pending in the CM status and handed to change control or to
// the target's agent (sh_dcc_req_ready, sh_d_request). The ready queue
// brings due requests back here (sh_process_req).
//
// Order of a fetch's new file id (each step survives a kill of the one
// after it): the id is taken (db_ufid_get), the entry holding it is written
// to its queue record with a flush, and only then is the use registered
// (db_ufid_add_use). After a kill between the write and the registration
// the entry comes back holding an id it does not use yet: the use test
// answers "not used" and a fresh id is taken, so no use is registered
// twice; the first id stays without a use and goes with the file registry's
// recovery.
//
// Validation options of a due request to a local target: 0x065FE1E6; a
// forced install without 0x00040040 (CM status, history reset); a verify-
// CM-status request with 0x01000000; a disconnected request to a mobile
// client with 0x00000004 alone.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs.h"
#include "mora/sw/dc_fetch_names.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint32_t kPtRewrite = 13;
constexpr uint32_t kPtUfidGet = 37;
constexpr uint32_t kPtUfidWrite = 38;
constexpr uint32_t kPtUfidAdd = 39;
constexpr uint32_t kPtUfidTest = 110;
constexpr uint32_t kPtValidateLocal = 1001;
constexpr uint32_t kPtReadyRead = 1063;
constexpr uint32_t kPtValidateMobile = 1085;

constexpr uint32_t kOptLocal = 0x065FE1E6;
constexpr uint32_t kOptForcedLess = 0x00040040;
constexpr uint32_t kOptChkcm = 0x01000000;
constexpr uint32_t kOptMobileDisconnected = 0x00000004;
constexpr uint16_t kForcedInstall = 16;
constexpr size_t kInstallOption = 2396;
constexpr size_t kSendInstallOption = 4928;
constexpr uint32_t kFileForms = 0x40;
constexpr uint16_t kNoFetchName = 4;
constexpr uint16_t kUfidUsedHere = 65018;  // -518
constexpr uint16_t kUfidNotUsed = 65017;   // -519
constexpr size_t kLocalName = 424;         // local name of a file form, in the type data

uint16_t entry_word(const QUEUE_ENTRY& e, size_t at) {
  return co::bytes::load16le(reinterpret_cast<const uint8_t*>(&e) + at);
}

bool file_form(const QUEUE_ENTRY& e) { return (e.flags & 0xFF) >= kFileForms; }

std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char text[300] = {};
  co_glob_to_dot(ctx, text, &g);
  return text;
}

// The name a log line shows: the local file of a file form, else the
// dotted global name.
std::string shown_name(CO_CTX ctx, const QUEUE_ENTRY& e, const dc_glob& g) {
  if (file_form(e)) return std::string(co::bytes::field_get(reinterpret_cast<const char*>(e.type_data + kLocalName), 256));
  return dotted(ctx, g);
}

bool deconfigured(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue, uint16_t recid,
                  uint16_t length) {
  if (sh_find_target(ctx, entry->destination)) return false;
  const std::string name(co::bytes::field_get(entry->destination, 64));
  co_trc2(ctx, 1, TRC_SH, "sh_dcc_req", "Target %s Deconfigured", name.c_str());
  co_log2(ctx, KVXSH054W, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  co_log2(ctx, KVXSH093W, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_DECONFIGURED, nullptr, queue);
  return true;
}

// Where a placement on the schedule list is made: for the trace and for
// the stop on a result that only a broken list gives.
struct Placing {
  const char* function;
  const char* full_text;
  int line;
};

// The result of placing the entry on the schedule or with its agent: a
// full list fails the entry.
void placed(CO_CTX ctx, uint16_t rc, const Placing& at, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue,
            uint16_t recid, uint16_t length) {
  if (rc == 0) return;
  if (rc != SR_FULL) sh_coding_error(ctx, at.function, "mora/mrxshreq", at.line);
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 1, TRC_SH, at.function, at.full_text);
  co_log2(ctx, KVXSH055E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", tws->req_type_text, tws->sched_ctl->dim);
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_LIST_FULL, nullptr, queue);
}

// The validation of a due request: true when it passed (the entry may
// have new vectors), false when it was failed.
bool validated(CO_CTX ctx, TGT_CONFIG* t, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue,
               uint16_t recid, uint16_t length) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "Do validation");
  if ((t->type & SH_REMOTE) && !(t->type & SH_MOBILE && entry->disconnected_status != 0)) {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "Target is remote");
    if (entry->type == QE_TYPE_FETCH) return true;
    co_trc2(ctx, 1, TRC_SH, "sh_dcc_req_ready", "Request not valid for remote target");
    co_log2(ctx, KVXSH270E, nullptr, CO_MSG_LOG, nullptr, "%s", tws->req_type_text);
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_NOT_REMOTE, nullptr, queue);
    return false;
  }
  const bool mobile = (t->type & SH_MOBILE) && entry->disconnected_status != 0;
  co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready",
          mobile ? "Target is mobile & request is disconnected" : "Target is local - validate request");
  uint32_t sense = 0;
  dc_glob insert{};
  const auto rc = static_cast<int32_t>(
      vl_validate(ctx, entry, &sense, &insert, sh_validation_options(*t, *entry), 0, 0, nullptr));
  if (rc < 0) sh_log_and_abort(ctx, mobile ? kPtValidateMobile : kPtValidateLocal, static_cast<uint32_t>(rc));
  if (rc > 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_dcc_req_ready", "Validation failed");
    sh_ipt_log_xfer(ctx, entry, tg, recid, sh_entry_len(ctx, entry), sense, &insert, queue);
    return false;
  }
  if (mobile) return true;
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx, 1));
  if (entry->type == QE_TYPE_STORE && !file_form(*entry) &&
      std::strncmp(entry->destination, cfg->name, sizeof entry->destination) == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "uncommit catalog entry");
    if (fs_uncommit(ctx, &entry->dc_names.stored_name.glob) != 0) {
      co_trc2(ctx, 1, TRC_SH, "sh_dcc_req_ready", "uncommit failed");
      sh_ipt_log_xfer(ctx, entry, tg, recid, sh_entry_len(ctx, entry), SH_SENSE_UNEXPECTED, nullptr, queue);
      return false;
    }
  }
  return true;
}

// Rewrites the blocks of the entry's record that hold bytes [from, to),
// each flushed.
uint16_t rewrite_range(CO_CTX ctx, CO_QUEUE_REC* queue, const QUEUE_ENTRY* entry, uint16_t recid, size_t from,
                       size_t to) {
  const size_t payload = queue->file.blksize - SECQ_HDR_LEN;
  const auto* base = reinterpret_cast<const uint8_t*>(entry);
  for (size_t b = from / payload; b * payload < to; ++b) {
    const uint16_t rc = co_updblk_secq(ctx, queue, base + b * payload, static_cast<uint16_t>(payload), recid,
                                       static_cast<uint16_t>(b));
    if (rc != 0) return rc;
  }
  return 0;
}

// A fetch holds a file id of its own, used by it, before it goes out.
void fetch_file_id(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* queue, uint16_t recid) {
  co_trc2(ctx, 2, TRC_SH, "sh_d_request", "Fetch request - allocate ufid if appropriate");
  FS_UFID u{};
  std::memcpy(&u, &entry->dc_names.data_ufid, sizeof u);
  uint16_t used = kUfidNotUsed;
  if (u.element_id != QE_NO_UFID) {
    used = db_ufid_test_use(ctx, &u);
    if (used != kUfidUsedHere && used != kUfidNotUsed && used != FM_RC_BAD_HANDLE)
      sh_log_and_abort(ctx, kPtUfidTest, used);
  }
  if (used == kUfidUsedHere) return;
  co_trc2(ctx, 2, TRC_SH, "sh_d_request", "Get new ufid");
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx, 1));
  char name[256] = {};
  if (uint16_t rc = db_ufid_get(ctx, &u, &entry->req_id, entry->subreq_id, nullptr, cfg->work_area, nullptr, name);
      rc != 0)
    sh_log_and_abort(ctx, kPtUfidGet, rc);
  std::memcpy(&entry->dc_names.data_ufid, &u, sizeof u);
  entry->dc_names.data_file = {};
  entry->dc_names.data_file.word = static_cast<uint16_t>(strnlen(name, sizeof name - 1));
  std::memcpy(entry->dc_names.data_file.name, name, entry->dc_names.data_file.word);
  constexpr size_t from = offsetof(QUEUE_ENTRY, dc_names);
  constexpr size_t to = from + offsetof(DC_NAMES, int_source_file);
  if (uint16_t rc = rewrite_range(ctx, queue, entry, recid, from, to); rc != 0) sh_log_and_abort(ctx, kPtUfidWrite, rc);
  co_trc2(ctx, 2, TRC_SH, "sh_d_request", "Add ufid use");
  const uint16_t rc = db_ufid_add_use(ctx, &u, &entry->req_id, entry->subreq_id);
  if (rc != 0 && rc != kUfidUsedHere) sh_log_and_abort(ctx, kPtUfidAdd, rc);
}

// A local retrieve names its file through the catalog: false when it was
// failed.
bool fetch_names_resolved(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length,
                          CO_QUEUE_REC* queue) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_d_request", "Resolving fetch and store names on  a local RTRV req");
  if (entry->dc_names.fetch_kind == kNoFetchName) {
    // The same entry would stop the scheduler at every start: it is failed.
    co_log2(ctx, KVXSH322E, nullptr, CO_MSG_LOG, nullptr, "%s", tws->req_type_text);
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_NOT_FOUND, nullptr, queue);
    return false;
  }
  const std::string name = dotted(ctx, entry->dc_names.fetch_name).substr(0, 64);
  const uint16_t rc = dc_resolve_fetch(ctx, &entry->dc_names);
  if (rc == 0) return true;
  uint32_t sense = SH_SENSE_NOT_FOUND;
  if (rc == FS_RC_SRV_TGT) {
    co_trc2(ctx, 1, TRC_SH, "sh_d_request", "Fetch name with &SVR/&TGT");
    co_log2(ctx, KVXSH120E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name.c_str(), tws->req_type_text);
    sense = SH_SENSE_SRV_TGT;
  } else {
    co_trc2(ctx, 1, TRC_SH, "sh_d_request", rc == FS_RC_SEVERAL ? "Multiple Match fetch" : "Data_Obj_Not_Found");
    co_log2(ctx, KVXSH091E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%s", rc, name.c_str(), tws->req_type_text);
    if (rc == FS_RC_SEVERAL) sense = SH_SENSE_MULTIPLE;
  }
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, sense, nullptr, queue);
  return false;
}

void log_request(CO_CTX ctx, QUEUE_ENTRY* entry) {
  SH_TWS* tws = sh_tws(ctx);
  const std::string dest(co::bytes::field_get(entry->destination, 64));
  auto log3 = [&](uint32_t msg, const std::string& name) {
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", tws->req_type_text, name.c_str(), dest.c_str());
  };
  switch (entry->type) {
    case Q_DELETE_REQ: log3(KVXSH051I, shown_name(ctx, *entry, entry->dc_names.delete_name)); break;
    case QE_TYPE_STORE: log3(KVXSH048I, shown_name(ctx, *entry, entry->dc_names.stored_name.glob)); break;
    case QE_TYPE_FETCH: log3(KVXSH045I, shown_name(ctx, *entry, entry->dc_names.fetch_name)); break;
    case Q_RET_INV_REQ:
      co_log2(ctx, KVXSH073I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, dest.c_str());
      break;
    case Q_CHKCM_REQ:
      co_log2(ctx, KVXSH250I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, dest.c_str());
      break;
    default: break;
  }
}

}  // namespace

uint32_t sh_validation_options(const TGT_CONFIG& target, const QUEUE_ENTRY& entry) {
  if ((target.type & SH_MOBILE) && entry.disconnected_status != 0) return kOptMobileDisconnected;
  uint32_t options = kOptLocal;
  const bool forced = (entry.type == Q_INSTALL_REQ && entry_word(entry, kInstallOption) == kForcedInstall) ||
                      (entry.type == Q_SINSTALL_REQ && entry_word(entry, kSendInstallOption) == kForcedInstall);
  if (forced) options &= ~kOptForcedLess;
  if (entry.type == Q_CHKCM_REQ) options |= kOptChkcm;
  return options;
}

void sh_dcc_req(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (sw_lock(ctx, &tws->sw) != 0) return;
  if (entry->status == ST_WAIT) {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req", "Transfer request to Schedule");
    sh_dcc_req_wait(ctx, entry, tg, tws->input_q, recid, length);
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req", "Process request now");
    sh_dcc_req_ready(ctx, entry, tg, tws->input_q, recid, length);
  }
  sw_unlock(ctx, &tws->sw);
}

void sh_dcc_req_wait(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue, uint16_t recid,
                     uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (entry->status != ST_WAIT)
    co_trc2(ctx, 1, TRC_SH, "sh_dcc_req_wait", "Unexpected input queue entry status %hu", entry->status);
  if (deconfigured(ctx, entry, tg, queue, recid, length)) return;
  co_log2(ctx, KVXSH008I, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_wait", "Put reqeust on Schedule");
  placed(ctx, sr_add(ctx, entry, queue, length, recid), {"sh_dcc_req_wait", "Failed to transfer request to Schedule", 374},
         entry, tg, queue, recid, length);
}

void sh_dcc_req_ready(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue, uint16_t recid,
                      uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (entry->status == ST_WAIT)
    co_trc2(ctx, 1, TRC_SH, "sh_dcc_req_ready", "Unexpected input queue entry status %hu", entry->status);
  if (deconfigured(ctx, entry, tg, queue, recid, length)) return;
  TGT_CONFIG* t = sh_find_target(ctx, entry->destination);
  const bool cm = vl_is_cm(ctx, entry->type) != 0;
  if (entry->status != ST_START_SCHED) {
    if (!validated(ctx, t, entry, tg, queue, recid, length)) return;
    length = sh_entry_len(ctx, entry);
    entry->status = ST_START_SCHED;
    if (uint16_t rc = co_update_secq(ctx, queue, entry, length, recid); rc != 0) sh_log_and_abort(ctx, kPtRewrite, rc);
  }
  if (!(t->type & SH_REMOTE)) {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "Target is local - update CM status");
    uint16_t result = 0;
    rs_request(ctx, entry, length, tg, RS_AT_DISPATCH, &tws->rs, &result);
  }
  co_log2(ctx, KVXSH058I, nullptr, CO_MSG_LOG, nullptr, "%s", tws->req_type_text);
  if (cm) {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "Process CC request");
    sh_cc_request(ctx, t, entry, recid, length, tg, queue, tws->req_type_text);
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_dcc_req_ready", "Process distribution request");
    sh_d_request(ctx, t, entry, recid, tg, length, queue);
  }
}

void sh_process_req(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry);
  for (;;) {
    uint16_t len = SH_MAX_ENTRY, recid = 0;
    togen tg{};
    const uint16_t rc = co_geth_secq(ctx, tws->ready_q, tws->q_entry, &len, &recid, &tg, 0);
    if (rc == CO_RC_SECQ_EMPTY) {
      co_trc2(ctx, 3, TRC_SH, "sh_process_req", "Ready Queue empty");
      return;
    }
    if (rc != 0) sh_log_and_abort(ctx, kPtReadyRead, rc);
    std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
    co_reg_correl(ctx, &entry->req_id, entry->subreq_id, entry->destination, entry->category, nullptr);
    vl_get_req_str(ctx, entry->type, tws->req_type_text);
    // An entry whose step ends the scheduler would otherwise be taken
    // again at every start.
    if (sh_guard_take(ctx, recid, len, &tg, entry, tws->ready_q)) continue;
    sh_dcc_req_ready(ctx, entry, &tg, tws->ready_q, recid, len);
    sh_guard_done(ctx);
  }
}

void sh_d_request(CO_CTX ctx, TGT_CONFIG* target, QUEUE_ENTRY* entry, uint16_t recid, const togen* tg,
                  uint16_t length, CO_QUEUE_REC* queue) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_d_request", "Distribution request type (%hx) being processed", entry->type);
  if (entry->type == QE_TYPE_FETCH && !(target->type & SH_REMOTE) && !file_form(*entry) &&
      !fetch_names_resolved(ctx, entry, tg, recid, length, queue))
    return;
  if (entry->type == QE_TYPE_FETCH) fetch_file_id(ctx, entry, queue, recid);
  log_request(ctx, entry);
  placed(ctx, sr_add_daca(ctx, entry, queue, length, recid), {"sh_d_request", "Failed to transfer request to DACA", 1273},
         entry, tg, queue, recid, length);
}
