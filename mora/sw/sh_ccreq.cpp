// Change control: a due, validated change-management request for a target
// of this server. Its change files are checked against the catalog (names
// with date or time tokens resolved in the entry itself, so that the agent
// gets the resolved name), their CM status records read, the handler of the
// request type completes its type data, the connection-window requests of
// mobile clients keep the window's state, and the request is handed to the
// target's agent, or failed.
//
// Type data set here ("+n" from 1920): remove +8 active status u16 (32
// AS_YES, 48 AS_NO); uninstall +4 object type u32 of the installed file's
// catalog entry (0 none); open connection window +0 open flags u16 (0x01
// with reports, 0x02 or neither for a resynchronisation; a close made a
// report gets 0).
//
// Connection-window state of a mobile client (its TCT entry, saved in the
// target record's flags byte 147 and close time at 160):
//   any        --open with reports-->  CONN_WIN_OPEN
//   open       --open resync-->        CONN_WIN_OPEN, REPORTS_UPLOADED
//   closed     --open resync-->        request deleted, nothing changes
//   any        --close-->              closed; close time invalidated unless
//                                      the record's bit 0x01 is set
// Bit 0x01 of the flags byte exempts a target from the request-id check.
//
// Locks: runs under the work-area lock its caller holds; the database
// serialises the target and CM status records itself.
#include <cstring>
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/sw/sh_ccreq.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;

enum : uint32_t {
  kPtCmsRead = 27,
  kPtBadType = 32,
  kPtNoMemory = 117,
  kPtRemote = 1041,
  kPtTrgRead = 1086,
  kPtTrgWrite = 1087,
  kPtDelete = 1088,
  kPtMoveAside = 1100,
};

constexpr uint16_t kAsYes = 32, kAsNo = 48;
constexpr size_t kSendCoreqs = 2532;  // a send install's corequisite list, in the type data
constexpr size_t kMaxFiles = 7;
constexpr uint8_t kStateMask = 0x0F, kInError = 0x20, kDiscovered = 10, kRefFile = 2;
constexpr uint8_t kExempt = 0x01, kOwnBits = 0x03, kFlagBits = 0xC0;
constexpr uint16_t kOpenWithReports = 0x01, kOpenResync = 0x02;
constexpr uint32_t kSenseMovedAside = 0x081F0000;
constexpr char kCatListLabel[] = "SHCATLIST";

const char* text_of(CO_CTX ctx) { return sh_tws(ctx)->req_type_text; }

CM_STATUS* slot(CO_CTX ctx, size_t i) { return reinterpret_cast<CM_STATUS*>(sh_tws(ctx)->cms_recs[i]); }

void log_text(CO_CTX ctx, uint16_t msg, const char* text) { co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", text); }

// The catalog list of the file filters, one slot per catalog entry the
// server may hold: its size needs 32 bits.
class CatList {
 public:
  explicit CatList(CO_CTX ctx) : ctx_(ctx) {
    SH_TWS* tws = sh_tws(ctx);
    const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
    tws->cat_list_size = db->num_cats_allowed * static_cast<uint32_t>(sizeof(CAT_CNTL));
    tws->cat_list = co_malloc(ctx, tws->cat_list_size ? tws->cat_list_size : 4, CO_TSKMEM, kCatListLabel);
    if (tws->cat_list == nullptr) sh_log_and_abort(ctx, kPtNoMemory, tws->cat_list_size);
  }
  ~CatList() {
    SH_TWS* tws = sh_tws(ctx_);
    co_free_int(ctx_, tws->cat_list, kCatListLabel);
    tws->cat_list = nullptr;
  }
  CatList(const CatList&) = delete;
  CatList& operator=(const CatList&) = delete;

 private:
  CO_CTX ctx_;
};

// Global name i of the request's files: the primary, then the corequisites
// of an install; null past the list.
dc_glob* file_at(QUEUE_ENTRY* e, size_t i) {
  if (i == 0) return &e->dc_names.stored_name.glob;
  if (e->type != Q_INSTALL_REQ && e->type != Q_SINSTALL_REQ) return nullptr;
  const size_t base = e->type == Q_SINSTALL_REQ ? kSendCoreqs : 0;
  return reinterpret_cast<dc_glob*>(e->type_data + base + (i - 1) * sizeof(dc_glob));
}

bool checks_files(uint16_t type) {
  return type == Q_INSTALL_REQ || type == Q_SINSTALL_REQ || type == Q_REMOVE_REQ || type == Q_ACCEPT_REQ ||
         type == Q_UNINSTALL_REQ;
}

// The change-file check: the catalog, then the CM status records. Fills
// the slots (null for a file without record) and the subtree indexes; the
// sense code of the first file that fails, with its name in *failed.
uint32_t check_files(CO_CTX ctx, QUEUE_ENTRY* e, const CM_STATUS* recs[kMaxFiles + 1], uint8_t subtrees[kMaxFiles],
                     dc_glob* failed) {
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Getting CM status for coreqs");
  const bool uninstall = e->type == Q_UNINSTALL_REQ;
  const std::string target(co::bytes::field_get(e->destination));
  for (size_t i = 0; i < kMaxFiles; ++i) {
    dc_glob* name = file_at(e, i);
    if (name == nullptr) {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "No coreqs for this request type - break");
      break;
    }
    if (name->offset[0] == DC_GLOB_NONE) {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Coreq is null - end of coreq list reached");
      break;
    }
    const uint32_t sense = fs_resolve_cm(ctx, name, uninstall ? 1 : 0);
    if (sense != 0 && !uninstall) {
      co_trc2(ctx, 1, TRC_SH, "sh_cc_request", "Bad fs_resolve_cm");
      sh_log_filename(ctx, KVXSH123E, sense, name, failed, text_of(ctx));
      return sense;
    }
    CM_STATUS* rec = slot(ctx, i);
    CMS_KEY key{target.c_str(), name};
    const uint16_t rc = db_get(ctx, DB_CMS, 2, &key, rec, sizeof *rec);
    if (rc != 0 && rc != DBE_NOT_FOUND) sh_log_and_abort(ctx, kPtCmsRead, rc);
    recs[i] = rc == 0 ? rec : nullptr;
    subtrees[i] = co_find_subtree(ctx, name);
    if (rc == DBE_NOT_FOUND && uninstall) {
      std::memset(rec, 0, sizeof *rec);
      rec->glob = *name;
      recs[i] = rec;
    }
  }
  return 0;
}

// ---- connection windows -------------------------------------------------------------

bool unset(const req_id& id) {
  const auto* p = reinterpret_cast<const uint8_t*>(&id);
  for (size_t i = 0; i < sizeof id; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

struct TargetRecord {
  std::unique_ptr<DB_TARGET_CONFIG> rec = std::make_unique<DB_TARGET_CONFIG>();
  void read(CO_CTX ctx, const char* name) {
    std::memset(rec.get(), 0, sizeof *rec);
    const char* key = name;
    if (uint16_t rc = db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec); rc != 0)
      sh_log_and_abort(ctx, kPtTrgRead, rc);
  }
  // The table's window flags into the record, the close time invalidated
  // when asked.
  void save(CO_CTX ctx, const TGT_CONFIG& t, bool invalidate) {
    uint8_t& flags = rec->fixed.mob_status;
    flags = static_cast<uint8_t>((flags & kOwnBits) | (t.status_flags & kFlagBits));
    co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Securing flags %x", flags);
    if (invalidate) {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Invalidate connection window");
      std::memset(&rec->fixed.windows[1].end, 0xFF, sizeof rec->fixed.windows[1].end);
    }
    const char* key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    if (rc != 0 && rc != DBE_REPLACED) sh_log_and_abort(ctx, kPtTrgWrite, rc);
  }
};

enum class Window { to_agent, deleted, moved_aside };

// The target's current element when it is this request, freed.
void free_current(CO_CTX ctx, TGT_CONFIG* t, const QUEUE_ENTRY* e) {
  if (t->curr_req == SW_NONE) return;
  const SR_LISTELT& el = *sr_elem(sh_tws(ctx)->sched_ctl, t->curr_req);
  SR_REQID id{};
  sr_int_reqid(ctx, &e->req_id, &id);
  if (sr_compare_reqid(ctx, &el.req_id, el.subreq_id, &id, e->subreq_id) == 0) return;
  sr_del_entry(ctx, t->curr_req, SW_NONE);
}

Window conn_window(CO_CTX ctx, TGT_CONFIG* t, QUEUE_ENTRY* e, const togen* tg) {
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Open/close conn win req");
  const bool open = e->type == Q_OPEN_CONN_WIN_REQ;
  TargetRecord record;
  record.read(ctx, t->targetname);
  const bool exempt = record.rec->fixed.mob_status & kExempt;
  const req_id& known = open ? t->open_req : t->close_req;
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Check in the open request the match in request ids..");
  const bool aside = !exempt && !unset(known) && std::memcmp(&known, &e->req_id, sizeof known) != 0;
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Transfer request? %s", aside ? "Yes" : "No");
  if (aside) {
    sh_bad_report(ctx, e, nullptr, tg, kSenseMovedAside, 0);
    return Window::moved_aside;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Process request");
  if (open) {
    co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Open of type %d", load16le(e->type_data));
    t->open_req = {};
    // The resynchronisation open that the report processing makes keeps
    // the first open's "with reports" bit beside its own.
    const uint16_t flags = load16le(e->type_data);
    if ((flags & kOpenWithReports) && !(flags & kOpenResync)) {
      t->status_flags |= SH_CONN_WIN_OPEN;
    } else if (t->status_flags & SH_CONN_WIN_OPEN) {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "set reports_uploaded");
      t->status_flags |= SH_REPORTS_UPLOADED;
    } else {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "conn win already closed - just delete");
      return Window::deleted;
    }
    co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Secure conn_win_open/reports_uploaded to disc");
    record.save(ctx, *t, false);
    return Window::to_agent;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Close");
  t->close_req = {};
  t->status_flags &= static_cast<uint16_t>(~(SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED));
  record.save(ctx, *t, !exempt);
  if (t->status_flags & SH_TASK_ACTIVE) return Window::to_agent;
  co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "No active DACA task - change into report");
  sh_bad_report(ctx, e, nullptr, tg, 0, 0);
  store16le(e->type_data, 0);
  return Window::moved_aside;
}

void window_end(CO_CTX ctx, TGT_CONFIG* t, QUEUE_ENTRY* e, Window w, uint16_t recid, CO_QUEUE_REC* queue) {
  SH_TWS* tws = sh_tws(ctx);
  if (w == Window::deleted) {
    co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Delete request");
    if (uint16_t rc = co_delelt_secq(ctx, queue, recid); rc != 0) sh_log_and_abort(ctx, kPtDelete, rc);
  } else {
    co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Transfer request");
    e->status = ST_WAIT;
    const uint16_t len = sh_entry_len(ctx, e);
    uint16_t id = recid;
    if (uint16_t rc = co_xfer_secq(ctx, queue, tws->input_q, e, len, &id, nullptr); rc != 0)
      sh_log_and_abort(ctx, kPtMoveAside, rc);
  }
  free_current(ctx, t, e);
}

}  // namespace

void sh_log_filename(CO_CTX ctx, uint16_t msg, uint32_t sense, const dc_glob* name, dc_glob* name_out,
                     const char* text) {
  char dotted[DC_GLOB_TEXT_LEN + 16] = {};
  co_glob_to_dot(ctx, dotted, name);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%4.4hx|%4.4hx|%s|%s", static_cast<uint16_t>(sense >> 16),
          static_cast<uint16_t>(sense), dotted, text);
  if (name_out != nullptr) *name_out = *name;
}

void sh_inst_req(CO_CTX ctx, QUEUE_ENTRY*, const char* text) { log_text(ctx, KVXSH009I, text); }

void sh_init_req(CO_CTX ctx, QUEUE_ENTRY*, const char* text) { log_text(ctx, KVXSH021I, text); }

void sh_accrem_req(CO_CTX ctx, const CM_STATUS* primary, QUEUE_ENTRY* e, const char* text) {
  if (e->type == Q_REMOVE_REQ) {
    const uint8_t state = primary != nullptr ? primary->status & kStateMask : 0;
    const bool no = primary != nullptr && state >= 4 && state <= 7;
    if (no) co_trc2(ctx, 3, TRC_SH, "sh_accrem_req", "Setting active status to AS_NO for remove");
    store16le(e->type_data + 8, no ? kAsNo : kAsYes);
  }
  log_text(ctx, e->type == Q_REMOVE_REQ ? KVXSH012I : KVXSH015I, text);
}

bool sh_uninst_candidate(const CM_STATUS& rec, const dc_glob& primary, bool by_tokens) {
  const uint8_t state = rec.status & kStateMask;
  if (state == kDiscovered) return false;
  if (by_tokens) {
    if (rec.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] != kRefFile) return false;
    for (size_t t = 0; t < co_glob_count(primary); ++t)
      if (rec.glob.offset[t] != primary.offset[t] || co_glob_token(rec.glob, t) != co_glob_token(primary, t))
        return false;
  }
  if (rec.status & kInError) return true;
  return state != 0 && state != 1 && state != 7 && state != 11 && state != 12;
}

void sh_uninst_req(CO_CTX ctx, const CM_STATUS* const* recs, QUEUE_ENTRY* e, uint8_t* subtrees, VL_FILTER* filter,
                   const char* text) {
  CO_TRACE_FUNCTION(ctx);
  store32le(e->type_data + 4, 0);
  const dc_glob& primary = e->dc_names.stored_name.glob;
  const bool by_tokens = subtrees[0] != DC_GLOB_NONE;
  if (!by_tokens) subtrees[0] = static_cast<uint8_t>(co_glob_count(primary));
  vl_filter_reset(ctx, filter);
  vl_filter_add(ctx, filter, 0, recs, subtrees[0]);
  int16_t kind = 0, index = 0;
  uint32_t sys = 0;
  const std::string target(co::bytes::field_get(e->destination));
  if (vl_get_file_list(ctx, filter, &kind, &index, &sys)) {
    CM_STATUS rec;
    while (vl_next_for_fltr(ctx, filter, target.c_str(), recs, &rec, subtrees[0], 1, &sys)) {
      if (!sh_uninst_candidate(rec, primary, by_tokens)) {
        co_trc2(ctx, 3, TRC_SH, "sh_uninst_req", "File is not installed");
        continue;
      }
      co_trc2(ctx, 3, TRC_SH, "sh_uninst_req", "File ok");
      cat_entry cat{};
      if (fs_match_name(ctx, &rec.glob, &cat) != 0) continue;
      store32le(e->type_data + 4, cat.obj_type);
      break;
    }
  }
  log_text(ctx, KVXSH024I, text);
}

void sh_cc_request(CO_CTX ctx, TGT_CONFIG* target, QUEUE_ENTRY* entry, uint16_t recid, uint16_t length,
                   const togen* tg, CO_QUEUE_REC* queue, const char* text) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_cc_request", "Process CM requests");
  SH_TWS* tws = sh_tws(ctx);
  tws->cat_list = nullptr;
  if (target->type & SH_REMOTE) sh_log_and_abort(ctx, kPtRemote, target->type);
  uint32_t sense = 0;
  dc_glob failed{};
  Window window = Window::to_agent;
  {
    CatList list(ctx);
    const CM_STATUS* recs[kMaxFiles + 1] = {};
    uint8_t subtrees[kMaxFiles] = {};
    if (checks_files(entry->type)) sense = check_files(ctx, entry, recs, subtrees, &failed);
    if (sense == 0) {
      co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Now call appropriate request handler for this request type");
      switch (entry->type) {
        case Q_INSTALL_REQ:
        case Q_SINSTALL_REQ: sh_inst_req(ctx, entry, text); break;
        case Q_REMOVE_REQ:
        case Q_ACCEPT_REQ: sh_accrem_req(ctx, recs[0], entry, text); break;
        case Q_UNINSTALL_REQ: {
          VL_FILTER filter{};
          filter.list = tws->cat_list;
          filter.capacity = tws->cat_list_size;
          sh_uninst_req(ctx, recs, entry, subtrees, &filter, text);
          break;
        }
        case Q_ACTIVATE_REQ:
          co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Activate");
          log_text(ctx, KVXSH018I, text);
          break;
        case Q_INITIATE_REQ:
        case Q_SINITIATE_REQ:
          co_trc2(ctx, 3, TRC_SH, "sh_cc_request", "Call (send) initiate request");
          sh_init_req(ctx, entry, text);
          break;
        case Q_OPEN_CONN_WIN_REQ:
        case Q_CLOSE_CONN_WIN_REQ: window = conn_window(ctx, target, entry, tg); break;
        default: sh_log_and_abort(ctx, kPtBadType, entry->type);
      }
    }
  }
  if (sense != 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_cc_request", "Bad sense code generated %lx - bad report called",
            static_cast<unsigned long>(sense));
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, sense, &failed, queue);
    return;
  }
  if (window != Window::to_agent) return window_end(ctx, target, entry, window, recid, queue);
  const uint16_t rc = sr_add_daca(ctx, entry, queue, length, recid);
  if (rc == 0) return;
  if (rc != SR_FULL) sh_coding_error(ctx, "sh_cc_request", "mora/mrxshcm", __LINE__);
  co_log2(ctx, KVXSH055E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", text, tws->sched_ctl->dim);
  co_trc2(ctx, 1, TRC_SH, "sh_cc_request", "Failed to transfer request to DACA");
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_LIST_FULL, nullptr, queue);
}
