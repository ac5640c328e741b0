// The scheduler's queue entry of one function for one destination, built
// from the request tree: the common request part (bld_queue_com, with the
// function's saved vectors, add_qvector), the roads of fetches and stores
// by the function's pending command, the catalog checks of change-
// management requests and the address list (rq_fill_dest). Also the
// rewrite of a resolved global name through the function's records
// (rq_chg_gname) and the entry of a recurring request's next instance
// (rq_build_entry).
//
// Entry fields set by bld_queue_com (offsets of the stored entry):
//   0 words 0,4,0; 8,20,32,44 first word of each file-id triple -1
//   56 request id, 144 function      from the function record
//   160..387 schedule block           the root's; submit time (160) and the
//                                     window (176) the function's
//   388 SNA sequence, 1788, 4954, 4958, 4952 hop count, 1790 source,
//   1854 int_source, 1920 type data, 628 file block   the function's
//   396 date and time                 now
//   404 status 1, 412 category 2, 410 locally submitted, 4936 user
//
// Invariants:
//   1. An entry never grows past QE_MAX_LEN bytes nor its address list past
//      32764 bytes of data (rq_add_to_block, rq_fill_dest).
//   2. A fetch (pending 1) holds neither file id; an STS fetch (pending 5)
//      an intermediate-source file id only; a store (pending 7) a data file
//      id only. An entry that breaks this fails for its destination (47,
//      sense X'08380024'): the same tree would otherwise stop the task at
//      every start.
#include <cstring>
#include <cwchar>

#include "mora/co/codepage.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/fs/kvxfs.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sw/dc_fetch_names.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

constexpr uint32_t kSenseNotFound = 0x089A0001;
constexpr uint32_t kSenseNoOwnSense = 0x08380024;
constexpr uint32_t kSenseCompressed = 0x08380008;
constexpr uint16_t kMaxAddressData = 32764;
constexpr size_t kFnFetchName = rhdb_funct::subreq + offsetof(DC_NAMES, fetch_name);            // 910
constexpr size_t kFnGlobalName = rhdb_funct::subreq + offsetof(DC_NAMES, stored_name) + 10;    // 998
constexpr size_t kFnFanoutWindow = rhdb_funct::first_subreq + rhdb_subreq::exec_window;        // 6560
constexpr size_t kFnFetchTypeData = 1316;
constexpr size_t kFetchTypeDataLen = 2532;
constexpr size_t kCompressLen = 48;
constexpr uint16_t kCoreqs = 6;
constexpr uint8_t kCatStoredCompressed = 1;  // compression state byte of a catalog entry

const char* text_at(const uint8_t* record, size_t at) { return reinterpret_cast<const char*>(record + at); }

void set_no_file(QUEUE_ENTRY* e) {
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  e->dc_names.data_file = {};
  e->dc_names.int_source_file = {};
}

bool has_ufid(const ufid_triple& u) { return u.file_id != QE_NO_UFID; }

std::string dotted(CO_CTX ctx, const dc_glob* glob) {
  char text[300] = {};
  co_glob_to_dot(ctx, text, glob);
  return text;
}

// Fails the function for this destination: the reason is in the sense code
// and the log.
uint16_t fail_dest(RQ_FAIL_INFO* fail, uint32_t sense) {
  if (fail) fail->error = sense;
  return RQ_RC_COND_FAILED;
}

// A fetch or store whose file ids break the rule of its road.
uint16_t broken_file_rule(CO_CTX ctx, RQ_FAIL_INFO* fail, int point) {
  co_trc2(ctx, 1, TRC_RHPT, "rq_bld_queue", "file ids of the entry break its road (point %d)", point);
  co_log2(ctx, KVXRQ204E, nullptr, CO_MSG_LOG, nullptr, "%d", point);
  return fail_dest(fail, kSenseNoOwnSense);
}

// The configuration record of a target: 0, or the database's code.
uint16_t target_config(CO_CTX ctx, const char* name, TRG_CNTL* out) {
  char key_name[65] = {};
  std::memcpy(key_name, name, strnlen(name, 64));
  const char* key = key_name;
  return db_get(ctx, DB_TRG, 1, &key, out, sizeof *out);
}

// Backslashes of a local name become slashes, character by character of
// the locale's encoding.
void to_slashes(char* name, size_t size) {
  if (name[0] == '\0') return;
  wchar_t wide[257] = {};
  std::mbstate_t in{};
  const char* src = name;
  const size_t n = std::mbsrtowcs(wide, &src, 256, &in);
  if (n == static_cast<size_t>(-1)) return;
  for (size_t i = 0; i < n; ++i)
    if (wide[i] == L'\\') wide[i] = L'/';
  char back[257] = {};
  const wchar_t* w = wide;
  std::mbstate_t out{};
  if (std::wcsrtombs(back, &w, 256, &out) == static_cast<size_t>(-1)) return;
  std::memset(name, 0, size);
  std::memcpy(name, back, std::min(size - 1, std::strlen(back)));
}

// A local fetch of a file transfer: the file to fetch must be catalogued
// and its fetch name must resolve.
uint16_t local_fetch_names(CO_CTX ctx, QUEUE_ENTRY* e, uint8_t* root, uint8_t* fn, RQ_FAIL_INFO* fail) {
  auto* catalog = reinterpret_cast<cat_entry*>(e->type_data + 60);
  const uint32_t kept = co::bytes::load32le(e->type_data + 140);
  dc_glob wanted;
  std::memcpy(&wanted, fn + kFnFetchName, sizeof wanted);
  cat_entry found{};
  const uint16_t match = fs_match_name(ctx, &wanted, &found);
  static_assert(60 + sizeof(cat_entry) <= QE_TYPE_DATA_LEN);
  std::memcpy(catalog, &found, sizeof found);
  co::bytes::store32le(e->type_data + 140, kept);
  const std::string name = dotted(ctx, &wanted);
  if (match != 0) {
    co_log2(ctx, KVXRQ093E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return fail_dest(fail, kSenseNotFound);
  }
  std::memcpy(e->type_data + 8, e->type_data + 2472, kCompressLen);
  auto* names = reinterpret_cast<DC_NAMES*>(fn + rhdb_funct::subreq);
  const uint16_t rc = dc_resolve_fetch(ctx, names);
  if (rc == FS_RC_SRV_TGT) {
    co_log2(ctx, KVXRQ114E, nullptr, CO_MSG_LOG, nullptr, "%s|", name.c_str());
    return fail_dest(fail, kSenseNotFound);
  }
  if (rc != 0) {
    co_log2(ctx, KVXRQ115E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|", rc, name.c_str());
    return fail_dest(fail, kSenseNotFound);
  }
  std::memcpy(&e->dc_names, names, sizeof e->dc_names);
  set_no_file(e);
  to_slashes(reinterpret_cast<char*>(e->type_data + 424), 256);
  dc_glob resolved;
  std::memcpy(&resolved, fn + kFnGlobalName, sizeof resolved);
  const std::string text = dotted(ctx, &resolved);
  co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "Resolved global name is %s", text.c_str());
  return rq_chg_gname(ctx, text.c_str(), root, fn);
}

uint16_t append_fanout_list(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* fanout) {
  const uint16_t len = load16le(fanout + rhdb_fanout_at::fan_blk_len);
  if (len < sizeof(V_ADDRESS_HEAD) || len > kMaxAddressData || len > rhdb_fanout_at::max_fan_blk) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_bld_queue", "fanout address list of %hu bytes is not valid", len);
    return RQ_RC_FAILED;
  }
  void* at = co_qadd_vect(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST, len);
  if (!at) return RQ_RC_FAILED;
  std::memcpy(at, fanout + rhdb_fanout_at::addr_head, len);
  return 0;
}

// The server of a target name (db_get_srv): 0 or 6.
uint16_t server_of(CO_CTX ctx, const char* name, char* server) {
  char key[65] = {};
  std::memcpy(key, name, strnlen(name, 64));
  const uint16_t rc = db_get_srv(ctx, key, server);
  if (rc != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get_srv", 72);
    return RQ_RC_FAILED;
  }
  return 0;
}

// pending 1: the file is first fetched from its source.
uint16_t source_fetch(CO_CTX ctx, QUEUE_ENTRY* e, uint8_t* root, uint8_t* fn, const uint8_t* fanout,
                      uint16_t dest, RQ_FAIL_INFO* fail) {
  if (has_ufid(e->dc_names.data_ufid)) return broken_file_rule(ctx, fail, 152);
  if (has_ufid(e->dc_names.int_source_ufid)) return broken_file_rule(ctx, fail, 153);
  const bool report = e->type == Q_FETCH_RPT;
  if (report) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "build fetch report (pending_cmd = RQ_NO_PENDING_CMD)");
    e->category = QE_REPORT;
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "build source fetch request");
    e->type = QE_TYPE_FETCH;
  }
  if (dest == RQ_DEST_INTERMEDIATE) return append_fanout_list(ctx, e, fanout);
  if (report) return broken_file_rule(ctx, fail, 160);
  TRG_CNTL cfg{};
  const uint16_t got = target_config(ctx, e->source, &cfg);
  if (got != 0 && got != DBE_NOT_FOUND) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", got, "db_get", 71);
    return RQ_RC_FAILED;
  }
  const bool local_source = got == 0 && !(cfg.type & DB_TARGET_REMOTE);
  if (local_source) std::memcpy(e->destination, e->source, sizeof e->destination);
  char server[65] = {};
  if (server_of(ctx, e->source, server) != 0) return RQ_RC_FAILED;
  if (uint16_t rc = rq_fill_dest(ctx, e, e->source, server, e->originator, nullptr); rc != 0) return rc;
  if (local_source && (e->flags & (RR_SEND | RR_RETRIEVE))) return local_fetch_names(ctx, e, root, fn, fail);
  return 0;
}

// pending 5: the fetch from the intermediate source server, whose window is
// always open.
uint16_t sts_fetch(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* fn, RQ_FAIL_INFO* fail) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "build STS fetch request");
  if (has_ufid(e->dc_names.data_ufid)) return broken_file_rule(ctx, fail, 117);
  if (!has_ufid(e->dc_names.int_source_ufid)) return broken_file_rule(ctx, fail, 118);
  if (e->int_source[0] == '\0') return broken_file_rule(ctx, fail, 123);
  if (e->type == Q_FETCH_RPT) std::memcpy(e->type_data, fn + kFnFetchTypeData, kFetchTypeDataLen);
  e->type = QE_TYPE_FETCH;
  e->flags |= RQ_STS_FLAG;
  std::memcpy(e->destination, e->int_source, sizeof e->destination);
  e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  e->exec_time_wnd.notaft = {{0xFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  return rq_fill_dest(ctx, e, e->int_source, e->int_source, e->originator, nullptr);
}

// pending 7: the fetched file is stored at the destination.
uint16_t store(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* target, const uint8_t* fanout, uint16_t dest,
               RQ_FAIL_INFO* fail) {
  if (!has_ufid(e->dc_names.data_ufid)) return broken_file_rule(ctx, fail, 150);
  if (has_ufid(e->dc_names.int_source_ufid)) return broken_file_rule(ctx, fail, 151);
  const bool report = e->type == Q_FETCH_RPT;
  if (report) e->category = QE_REPORT;
  else e->type = QE_TYPE_STORE;
  RQ_TWS* tws = rq_tws(ctx);
  if (dest == RQ_DEST_INTERMEDIATE) {
    if (uint16_t rc = append_fanout_list(ctx, e, fanout); rc != 0) return rc;
    std::memcpy(e->int_source, tws->local_server, sizeof e->int_source);
    auto* list = static_cast<uint8_t*>(co_v_struc_ptr(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST));
    if (list) std::memcpy(list + offsetof(V_ADDRESS_HEAD, int_source), &tws->local_rr, sizeof(RGN_REN));
    return 0;
  }
  if (report) return broken_file_rule(ctx, fail, 161);
  const char* name = text_at(target, rhdb_target::target);
  if (dest == RQ_DEST_LOCAL) std::memcpy(e->destination, name, sizeof e->destination);
  if (dest == RQ_DEST_REMOTE && load16le(e->type_data + 412) == 0xFFFF)
    store16le(e->type_data + 412, co_get_ccsid(ctx));
  std::memcpy(e->int_source, tws->local_server, sizeof e->int_source);
  return rq_fill_dest(ctx, e, name, text_at(target, rhdb_target::server), e->originator, nullptr);
}

// One catalogued name of an install: catalogued, and not stored compressed.
uint16_t check_catalogued(CO_CTX ctx, const dc_glob* name, uint16_t type, cat_entry* found, RQ_FAIL_INFO* fail) {
  const std::string text = dotted(ctx, name);
  if (fs_match_name(ctx, name, found) != 0) {
    co_log2(ctx, KVXRQ093E, nullptr, CO_MSG_LOG, nullptr, "%s", text.c_str());
    return fail_dest(fail, kSenseNotFound);
  }
  if (type == Q_INSTALL_REQ && found->caller91 == kCatStoredCompressed) {
    co_log2(ctx, KVXRQ133E, nullptr, CO_MSG_LOG, nullptr, "%s", text.c_str());
    return fail_dest(fail, kSenseCompressed);
  }
  return 0;
}

// Change-management requests name a catalogued object; an install's
// corequisites too, up to the first empty one.
uint16_t catalog_check(CO_CTX ctx, QUEUE_ENTRY* e, uint8_t* fn, RQ_FAIL_INFO* fail) {
  dc_glob name;
  std::memcpy(&name, fn + kFnGlobalName, sizeof name);
  cat_entry found{};
  if (uint16_t rc = check_catalogued(ctx, &name, e->type, &found, fail); rc != 0) return rc;
  switch (e->type) {
    case Q_INSTALL_REQ: co::bytes::store32le(e->type_data + 472, found.obj_type); break;
    case Q_REMOVE_REQ: co::bytes::store32le(e->type_data + 4, found.obj_type); break;
    case Q_ACCEPT_REQ:
    case Q_UPDCM_REQ: co::bytes::store32le(e->type_data + 0, found.obj_type); break;
    default: co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "INVALID req.type %hx", e->type);
  }
  if (e->type != Q_INSTALL_REQ) return 0;
  uint8_t* coreqs = fn + rhdb_funct::subreq + rhdb_subreq::type_data;
  for (uint16_t i = 0; i < kCoreqs; ++i) {
    auto* coreq = reinterpret_cast<dc_glob*>(coreqs + i * sizeof(dc_glob));
    // The list ends at a name marked empty; a cleared one ends it too.
    if (coreq->offset[1] == DC_GLOB_NONE || coreq->text[0] == '\0') {
      co_trc2(ctx, 3, TRC_RHPT, "rq_bld_queue", "End of coreqs");
      for (uint16_t j = i; j < kCoreqs; ++j) co_init_glob(ctx, reinterpret_cast<dc_glob*>(coreqs + j * sizeof(dc_glob)));
      break;
    }
    cat_entry coreq_found{};
    if (uint16_t rc = check_catalogued(ctx, coreq, e->type, &coreq_found, fail); rc != 0) return rc;
  }
  return 0;
}

void set_compression(QUEUE_ENTRY* e) {
  const bool file_form = e->flags & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE);
  if (e->type == QE_TYPE_FETCH && file_form) {
    e->type_data[151] = 2;
  } else if (e->type == QE_TYPE_STORE && file_form) {
    const uint16_t src = load16le(e->type_data + 4), tgt = load16le(e->type_data + 6);
    if (src == 2 && tgt == 1) e->type_data[151] = 1;
    else if (src == 1 && tgt == 2) e->type_data[151] = 0;
  } else {
    return;
  }
  std::memcpy(e->type_data + 2472, e->type_data + 8, kCompressLen);
}

bool catalog_checked(const QUEUE_ENTRY* e) {
  switch (e->type) {
    case Q_INSTALL_REQ:
    case Q_REMOVE_REQ:
    case Q_ACCEPT_REQ:
    case Q_AUTHORIZE_REQ:
    case Q_UNAUTHORIZE_REQ:
    case Q_UPDCM_REQ: return e->type_data[6] != 1 && e->type_data[6] != 2;
    default: return false;
  }
}

bool fetch_or_store(uint16_t type) {
  return type == QE_TYPE_FETCH || type == QE_TYPE_STORE || type == Q_FETCH_RPT;
}

// The data file of the element's request, when the function holds none:
// the element's entry keeps the file of a request this server explodes,
// and each entry handed on registers a use of its own.
void take_request_file(CO_CTX ctx, QUEUE_ENTRY* e) {
  const auto* request = reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry);
  // A command (a reset carries the request's id) holds no file of it.
  if (request->category != QE_REQUEST) return;
  if (has_ufid(e->dc_names.data_ufid) || !has_ufid(request->dc_names.data_ufid)) return;
  if (std::memcmp(&request->req_id, &e->req_id, sizeof e->req_id) != 0) return;
  e->dc_names.data_ufid = {request->dc_names.data_ufid.file_id, request->dc_names.data_ufid.for_value, QE_NO_UFID};
  e->dc_names.data_file = request->dc_names.data_file;
}

}  // namespace

void add_qvector(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* fn) {
  CO_TRACE_FUNCTION(ctx);
  auto* base = reinterpret_cast<uint8_t*>(e);
  store16le(base + QE_FIXED_LEN, CO_V_END);
  store16le(base + QE_FIXED_LEN + 2, 0);
  ::req_id id;
  std::memcpy(&id, fn, sizeof id);
  rq_rhdb::Record saved = keyed(ctx, DB_RQV, id, text_at(fn, 88));
  if (rq_rhdb::get(ctx, DB_RQV, saved) != 0) return;
  const uint32_t len = co::bytes::load32le(&saved[rhdb_qvector_at::length]);
  if (len < 4 || len > saved.size() - rhdb_qvector_at::vectors || len > QE_MAX_LEN - QE_FIXED_LEN) {
    co_trc2(ctx, 1, TRC_RHPT, "add_qvector", "saved vectors of %lu bytes ignored", static_cast<unsigned long>(len));
    return;
  }
  std::memcpy(base + QE_FIXED_LEN, &saved[rhdb_qvector_at::vectors], len);
  if (!co_qend_ptr(ctx, e, QE_FIXED_LEN + len)) {
    store16le(base + QE_FIXED_LEN, CO_V_END);
    store16le(base + QE_FIXED_LEN + 2, 0);
  }
}

void bld_queue_com(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* fn, const uint8_t* root) {
  CO_TRACE_FUNCTION(ctx);
  auto* base = reinterpret_cast<uint8_t*>(e);
  std::memset(e, 0, QE_EMPTY_LEN);
  store16le(base + 2, 4);
  for (size_t at : {8, 20, 32, 44}) co::bytes::store32le(base + at, QE_NO_UFID);
  e->category = QE_REQUEST;
  e->status = 1;
  std::memcpy(&e->req_id, fn, sizeof e->req_id);
  std::memcpy(e->subreq_id, fn + 88, sizeof e->subreq_id);
  std::memcpy(base + rhdb_sched::qe_offset, root + rhdb_root::sched_block, rhdb_sched::len);
  co_trc2(ctx, 3, TRC_RHPT, "bld_queue_com", "priority on RQ is %hx", e->priority);
  std::memcpy(e->source, fn + rhdb_funct::source, sizeof e->source);
  std::memcpy(e->int_source, fn + rhdb_funct::int_source_server, sizeof e->int_source);
  e->sna_seq_no = co::bytes::load32le(fn + rhdb_funct::sna_seq_no);
  e->type = load16le(fn + rhdb_funct::type);
  e->flags = co::bytes::load32le(fn + rhdb_funct::request_flags);
  std::memcpy(&e->dc_names, fn + rhdb_funct::subreq, sizeof e->dc_names);
  std::memcpy(e->type_data, fn + rhdb_funct::subreq + rhdb_subreq::type_data, sizeof e->type_data);
  e->history_reset = load16le(fn + rhdb_funct::history_reset);
  e->hop_count = load16le(fn + rhdb_funct::hop_count);
  e->disconnected_status = load16le(fn + rhdb_funct::disc_status);
  std::memcpy(&e->submitted, fn + rhdb_funct::submitted, sizeof e->submitted);
  e->original_reqid = load16le(fn + rhdb_funct::original_reqid);
  std::memcpy(e->originator, root + rhdb_root::originator, sizeof e->originator);
  std::memcpy(&e->exec_time_wnd, fn + rhdb_funct::exec_window, sizeof e->exec_time_wnd);
  e->exec_wnd_word = load16le(fn + rhdb_funct::exec_window + 16);
  if (e->exec_wnd_word == 1) {
    co_loc_gmt(ctx, &e->exec_time_wnd.notbef, 'G');
    co_loc_gmt(ctx, &e->exec_time_wnd.notaft, 'G');
  }
  set_no_file(e);
  const bool local = local_request(ctx, e->req_id);
  e->local_origin = local ? 1 : 0;
  co_trc2(ctx, 3, TRC_RHPT, "bld_queue_com", local ? "locally submitted request" : "remotely submitted request");
  co_date_time(ctx, &e->status_date_time.date, &e->status_date_time.time);
  std::memcpy(e->user, &e->req_id, sizeof e->user);
  add_qvector(ctx, e, fn);
}

uint16_t rq_bld_queue(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* root_in, const uint8_t* fn_in,
                      const uint8_t* target, const uint8_t* fanout, uint16_t dest, RQ_FAIL_INFO* fail) {
  CO_TRACE_FUNCTION(ctx);
  // The resolution of a local fetch rewrites the function's names, and the
  // corequisite check clears unused names: both go to the tree through
  // rq_chg_gname, so the caller's records are changed in place.
  auto* root = const_cast<uint8_t*>(root_in);
  auto* fn = const_cast<uint8_t*>(fn_in);
  if (fail) {
    fail->error = kSenseNotFound;
    // The failure belongs to this destination only.
    if (target && dest != RQ_DEST_INTERMEDIATE) {
      std::memcpy(fail->server, target + rhdb_target::server, sizeof fail->server);
      std::memcpy(fail->target, target + rhdb_target::target, sizeof fail->target);
    }
  }
  bld_queue_com(ctx, e, fn, root);
  const bool local = e->local_origin == 1;
  if (!local && !(e->flags & RQ_STS_FLAG) && (e->flags & (RR_RETRIEVE | RR_UNCAT_RETRIEVE)) && target) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_queue", "source fetch request for remotely originated retrieve");
    std::memcpy(e->source, target + rhdb_target::target, sizeof e->source);
  }
  if (dest == RQ_DEST_LOCAL && local && e->exec_wnd_word != 1) {
    date_time now{};
    co_date_time(ctx, &now.date, &now.time);
    co_set_datime_deflt(ctx, &e->exec_time_wnd.notbef, &e->exec_time_wnd.notaft, &now, e->req_id.recursion_no);
  }
  std::memcpy(&e->dc_names.data_ufid, fn + rhdb_funct::data_ufid, sizeof(ufid_triple));
  std::memcpy(&e->dc_names.int_source_ufid, fn + rhdb_funct::int_source_ufid, sizeof(ufid_triple));
  e->dc_names.data_ufid.with_value = QE_NO_UFID;
  e->dc_names.int_source_ufid.with_value = QE_NO_UFID;
  std::memcpy(&e->dc_names.data_file, fn + rhdb_funct::data_file, sizeof(DC_FILE));
  std::memcpy(&e->dc_names.int_source_file, fn + rhdb_funct::int_source_file, sizeof(DC_FILE));
  const uint16_t fn_type = e->type;
  uint16_t rc = 0;
  if (fetch_or_store(fn_type)) {
    switch (const uint16_t pending = load16le(fn + rhdb_funct::pending_cmd)) {
      case RQ_NO_PENDING_CMD: rc = source_fetch(ctx, e, root, fn, fanout, dest, fail); break;
      case RQ_STS_FETCH_READY: rc = sts_fetch(ctx, e, fn, fail); break;
      case RQ_FETCH_PROCESSED: rc = store(ctx, e, target, fanout, dest, fail); break;
      default:
        co_trc2(ctx, 1, TRC_RHPT, "rq_bld_queue", "invalid pending_cmd %hu", pending);
        return co_trc_fn_.ret(RQ_RC_INVALID);
    }
  } else if (dest == RQ_DEST_INTERMEDIATE) {
    rc = append_fanout_list(ctx, e, fanout);
  } else {
    take_request_file(ctx, e);
    const char* name = text_at(target, rhdb_target::target);
    if (dest == RQ_DEST_LOCAL) std::memcpy(e->destination, name, sizeof e->destination);
    rc = rq_fill_dest(ctx, e, name, text_at(target, rhdb_target::server), e->originator, nullptr);
  }
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (dest == RQ_DEST_INTERMEDIATE) {
    if (e->exec_wnd_word != 1) std::memcpy(&e->exec_time_wnd, fn + kFnFanoutWindow, sizeof e->exec_time_wnd);
  } else {
    set_compression(e);
    if (catalog_checked(e) && (rc = catalog_check(ctx, e, fn, fail)) != 0) return co_trc_fn_.ret(rc);
  }
  if (dest != RQ_DEST_LOCAL && fn_type != Q_FETCH_RPT) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_bld_queue", "reset originator, source and int_source");
    std::memset(e->originator, 0, sizeof e->originator);
    std::memset(e->source, 0, sizeof e->source);
    std::memset(e->int_source, 0, sizeof e->int_source);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_chg_gname(CO_CTX ctx, const char* new_name, uint8_t* root, uint8_t* fn) {
  CO_TRACE_FUNCTION(ctx);
  ::req_id id;
  std::memcpy(&id, fn, sizeof id);
  const char* function = text_at(fn, 88);
  auto set_name = [&](rq_rhdb::Record& r, size_t at) {
    std::memset(&r[at], 0, 256);
    std::memcpy(&r[at], new_name, strnlen(new_name, 255));
  };
  auto put = [&](int32_t db_id, rq_rhdb::Record& r, int point) -> uint16_t {
    const uint16_t rc = rq_rhdb::put(ctx, db_id, r);
    return rc == DBE_REPLACED ? 0 : rq_rhdb::failed(ctx, rc, "db_put", point);
  };
  // Each level is read whole before it is written: a list stays on the
  // records it walks.
  auto list = [&](int32_t db_id, rq_rhdb::Record key, std::vector<rq_rhdb::Record>& out, int start_pt,
                  int list_pt) -> uint16_t {
    uint8_t pos[332] = {};
    uint16_t rc = db_init_list(ctx, db_id, key.data(), pos, sizeof pos);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc != 0) return rq_rhdb::failed(ctx, rc, "db_init_list", start_pt);
    rq_rhdb::Record r(rq_rhdb::record_size(db_id), 0);
    while ((rc = db_get_more(ctx, db_id, pos, r.data(), static_cast<uint32_t>(r.size()))) == 0) out.push_back(r);
    return rc == DBE_END_OF_LIST ? 0 : rq_rhdb::failed(ctx, rc, "db_get_more", list_pt);
  };
  std::vector<rq_rhdb::Record> domains;
  if (uint16_t rc = list(DB_RQD, keyed(ctx, DB_RQD, id, function), domains, 229, 228); rc != 0)
    return co_trc_fn_.ret(rc);
  for (rq_rhdb::Record& d : domains) {
    const char* server = text_at(d.data(), rhdb_domain::server);
    co_trc2(ctx, 3, TRC_RHPT, "rq_chg_gname", "processing server %s", server);
    std::vector<rq_rhdb::Record> targets;
    if (uint16_t rc = list(DB_RQT, keyed(ctx, DB_RQT, id, function, server), targets, 226, 225); rc != 0)
      return co_trc_fn_.ret(rc);
    for (rq_rhdb::Record& t : targets) {
      co_trc2(ctx, 3, TRC_RHPT, "rq_chg_gname", "processing target %s", text_at(t.data(), rhdb_target::target));
      set_name(t, rhdb_target::object_name);
      if (uint16_t rc = put(DB_RQT, t, 224); rc != 0) return co_trc_fn_.ret(rc);
    }
    set_name(d, rhdb_domain::object_name);
    if (uint16_t rc = put(DB_RQD, d, 227); rc != 0) return co_trc_fn_.ret(rc);
  }
  co_trc2(ctx, 3, TRC_RHPT, "rq_chg_gname", "subrequest pending_cmd is %hu", load16le(fn + rhdb_funct::pending_cmd));
  rq_rhdb::Record f(fn, fn + sizeof(DB_SUBREQ));
  if (uint16_t rc = put(DB_RQF, f, 230); rc != 0) return co_trc_fn_.ret(rc);
  if (function[0] == '\0') {
    rq_rhdb::Record r(root, root + sizeof(DB_REQ));
    set_name(r, rhdb_root::object_name);
    if (uint16_t rc = put(DB_RQR, r, 231); rc != 0) return co_trc_fn_.ret(rc);
    std::memcpy(root, r.data(), r.size());
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_build_entry(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  const auto* command = reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry);
  ::req_id id;
  std::memcpy(&id, command->type_data, sizeof id);
  rq_rhdb::Record root = keyed(ctx, DB_RQR, id);
  const uint16_t got = rq_rhdb::get(ctx, DB_RQR, root);
  if (got == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_build_entry", "Root entry not found");
    co_log2(ctx, KVXRQ053E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  if (got != 0) return co_trc_fn_.ret(rq_rhdb::failed(ctx, got, "db_get", 76));
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  std::memset(e, 0, QE_EMPTY_LEN);
  store16le(reinterpret_cast<uint8_t*>(e) + QE_FIXED_LEN, CO_V_END);
  std::memcpy(&e->req_id, root.data(), sizeof e->req_id);
  const uint8_t* sched = &root[rhdb_root::sched_block];
  const uint16_t rec_type = load16le(sched + rhdb_sched::recur_type);
  co_trc2(ctx, 3, TRC_RHPT, "rq_build_entry", "The type of recursion is %d", rec_type);
  switch (rec_type) {
    case 1: std::memcpy(e->rec_date_interval, sched + 56, 3); break;
    case 2: std::memcpy(e->rec_time_interval, sched + 59, 3); break;
    case 3: e->rec_week_schedule = sched[52]; break;
    case 4: e->rec_month_schedule = co::bytes::load32le(sched + 64); break;
    default: co_trc2(ctx, 1, TRC_RHPT, "rq_build_entry", "Invalid rec_type"); return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  e->rec_type = rec_type;
  std::memcpy(&e->rec_expir_date_time, sched + rhdb_sched::recur_end, sizeof e->rec_expir_date_time);
  e->recgen_max_severity = load16le(sched + rhdb_sched::recgen_max_severity);
  e->recgen_continue = load16le(sched + 226);
  co_date_time(ctx, &e->sched_date_time.date, &e->sched_date_time.time);
  e->status = 17;
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  return co_trc_fn_.ret(0);
}
