// The request manager of the change-management process: the request table
// DCRP, the preparation or resumption of the request status record, the
// token list and hardware parameters of the target, the clean-up after a
// system failure, and cp_rb_api, the one road of the session's blocks.
//
// The request in daca_req comes from the server: its length word is checked
// against the block before any field is read (cmps_request_len), and the
// answers of RB_QUERY_ENTRY are copied only as far as the list they fill
// holds. A token or hardware-parameter record whose count passes the list
// (1012 definitions with the default tokens, 128 parameters each half)
// fails the request (status 2, 0838/0024) instead of being cut.
//
// Token list (tokens): 0 target[64]  64 count u16  66 reserved  68 count x
// 62-byte definitions (name[12], value[50]), sorted by name in byte order.
// Hardware-parameter list (hwp_list): 0 discovered count u16  2 user count
// u16  4 128 x 162 discovered  20740 128 x 162 user-defined.
#include <algorithm>
#include <cstring>
#include <string>

#include "agent/cmps_cf.h"
#include "agent/cmps_install.h"
#include "agent/cmps_inventory.h"
#include "agent/cmps_verify.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesTokenFail = cm_senses(0x0838, 0x0024);
constexpr uint32_t kSensesUnknownType = cm_senses(0x0860, 0x0000);
constexpr uint16_t kUnknownType = 255;
constexpr uint16_t kTokenRecord = 5;
constexpr uint16_t kHwRecord = 11;
constexpr uint16_t kTargetRecord = 4;
constexpr size_t kHwRecordLen = 20804;
constexpr size_t kTargetRecordLen = 21724;
constexpr size_t kTargetOs = 145;
constexpr size_t kTargetHwCount = 700;
constexpr size_t kTargetHwEntries = 988;
constexpr size_t kHwCount = 64;
constexpr size_t kHwEntries = 68;
constexpr size_t kQeHeader = 44;
constexpr size_t kQeChunkMax = 29648;
constexpr size_t kUncatName = 1178;
constexpr size_t kStoreNames = 2344;
constexpr size_t kNameLen = 256;
// Room that co_add_def_toks and the request's own tokens take in the list.
constexpr uint16_t kTokensOfTarget = CM_TOKENS_MAX - CO_DEF_TOKS;

void fail_request(RRS* rrs) {
  cm_set_failed(cm_result_of(rrs), kSensesTokenFail);
  rrs->minst = CM_MINST_COMPLETE;
}

// The RB_QUERY_ENTRY block of a record of the agent's own target.
void query_block(CO_CTX ctx, uint8_t* block, uint16_t length, uint16_t record, uint16_t total, uint16_t chunk,
                 uint16_t flag) {
  DACA_TWS* w = daca(ctx);
  cc_rb_init(block, RB_QUERY_ENTRY, length, w->startapi + RB_OFF_HANDLE);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, flag);
  bytes::store16le(block + RB_QE_REC_TYPE, record);
  bytes::store16le(block + RB_QE_REC_SIZE, total);
  bytes::store16le(block + RB_QE_WANTED, chunk);
  bytes::store16le(block + RB_QE_KEY_KIND, 1);
  bytes::store16le(block + RB_QE_KEY_OFF1, 0);
  std::memcpy(block + RB_QE_DATA, w->startapi + RB_ON_TARGET, 64);
}

// The bytes an answer gives: its chunk length, never past what was asked.
uint16_t answered(const uint8_t* block, uint16_t asked) {
  return std::min(bytes::load16le(block + RB_QE_WANTED), asked);
}

uint16_t token_count(const CO_TOKEN_LIST* list) { return list->count; }

// Reads the whole target-parameter record of `count` definitions in chunks.
uint16_t read_token_chunks(CO_CTX ctx, uint16_t count) {
  DACA_TWS* w = daca(ctx);
  uint8_t* block = w->daca_work;
  auto* list = reinterpret_cast<uint8_t*>(w->tokens);
  const size_t total = co_token_list_size(count);
  uint16_t flag = 1;
  for (size_t got = 0; got < total;) {
    const uint16_t chunk = static_cast<uint16_t>(std::min(kQeChunkMax, total - got));
    query_block(ctx, block, DACA_BLOCK_LEN, kTokenRecord, static_cast<uint16_t>(total), chunk, flag);
    const uint16_t rc = cp_rb_api(ctx, block);
    if (rc == CMPS_XPORT_FAIL) return rc;
    const uint16_t n = answered(block, chunk);
    if (rc != 0 || n == 0) {
      const uint16_t code = rc != 0 ? rc : CM_RC_INVALID;
      co_log2(ctx, KVXCM012E, nullptr, CO_MSG_LOG, nullptr, "%hx", code);
      return code;
    }
    std::memcpy(list + got, block + kQeHeader, n);
    got += n;
    flag = 2;
  }
  // The record's own header came again with the first chunk: its count must
  // still be the one the room was measured for.
  w->tokens->count = count;
  return 0;
}

int compare_names(const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) {
  return std::strncmp(a.name, b.name, sizeof a.name);
}

void sort_tokens(CO_TOKEN_LIST* list) {
  CO_TOKEN_DEF* defs = co_token_defs(list);
  std::stable_sort(defs, defs + list->count,
                   [](const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) { return compare_names(a, b) < 0; });
}

// Sets `name` to `value` (cut to a token value); returns 1 when appended.
int set_token(CO_TOKEN_LIST* list, uint16_t* appended, const char* name, std::string_view value) {
  CO_TOKEN_DEF* def = cmps_find_token(list, name);
  if (def == nullptr) {
    def = co_token_defs(list) + list->count + *appended;
    std::memset(def, 0, sizeof *def);
    bytes::field_put(def->name, sizeof def->name, name);
    ++*appended;
  }
  std::memset(def->value, 0, sizeof def->value);
  std::memcpy(def->value, value.data(), std::min<size_t>(value.size(), CO_TOKVALUE_MAX));
  return 1;
}

// Copies a hardware-parameter half: 0, or 4014 when its count passes 128.
uint16_t copy_hw(uint8_t* list, size_t count_at, size_t entries_at, const uint8_t* record, size_t count_off,
                 size_t entries_off) {
  const uint16_t count = bytes::load16le(record + count_off);
  if (count > CM_HWP_MAX) return CM_RC_INVALID;
  bytes::store16le(list + count_at, count);
  std::memcpy(list + entries_at, record + entries_off, size_t{count} * CM_HWP_ENTRY_SIZE);
  return 0;
}

// One record of the target: from the local database for a disconnected
// request, else from the server. 0 (record in `out`), DBE_NOT_FOUND, 0x3005
// or another code (already logged with `msg`).
uint16_t read_target_record(CO_CTX ctx, bool local, uint16_t record, size_t length, uint8_t* out, uint16_t msg) {
  DACA_TWS* w = daca(ctx);
  uint16_t rc;
  if (local) {
    const char* key = co_tcb(ctx)->target;
    rc = db_get(ctx, record, 1, &key, out, static_cast<uint32_t>(length));
  } else {
    uint8_t* block = w->daca_work;
    query_block(ctx, block, static_cast<uint16_t>(kQeHeader + length + 3), record, static_cast<uint16_t>(length),
                static_cast<uint16_t>(length), 0);
    rc = cp_rb_api(ctx, block);
    if (rc == 0) {
      std::memset(out, 0, length);
      std::memcpy(out, block + kQeHeader, answered(block, static_cast<uint16_t>(length)));
    }
  }
  if (rc != 0 && rc != DBE_NOT_FOUND && rc != CMPS_XPORT_FAIL)
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  return rc;
}

// The change file's name for the messages of the request.
std::string request_name(CO_CTX ctx, const DCRP_ROW& row, const uint8_t* rq) {
  const uint32_t flags = bytes::load32le(rq + CMPS_RQ_FLAGS);
  const uint16_t type = row.reqtype;
  if (flags & QE_FLAGS_UNCATALOGED) {
    if (type == INITIATE_REQ || type == DELETE_REQ || type == FETCH_REQ)
      return std::string(bytes::field_get(reinterpret_cast<const char*>(rq + kUncatName), kNameLen));
    if (type == STORE_REQ) {
      const uint16_t fs = co_get_filesys(ctx);
      const char* name = reinterpret_cast<const char*>(rq + kStoreNames + kNameLen * std::min<uint16_t>(fs, 7));
      if (name[0] == '\0') name = reinterpret_cast<const char*>(rq + kStoreNames);
      return std::string(bytes::field_get(name, kNameLen));
    }
    return {};
  }
  if (row.name_offset < 0) return {};
  dc_glob glob;
  std::memcpy(&glob, rq + row.name_offset, sizeof glob);
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, dotted, &glob);
}

void copy_text(char* field, size_t size, const uint8_t* from) {
  std::memset(field, 0, size);
  std::memcpy(field, from, strnlen(reinterpret_cast<const char*>(from), size - 1));
}

// A new request: the status record from the request, saved.
void prepare_new(CO_CTX ctx, const DCRP_ROW& row, const std::string& name) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  co_log2(ctx, row.msg_new, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  std::memcpy(w->daca_work, w->daca_req, DACA_BLOCK_LEN);
  co_call_uexit(ctx, CO_UEXIT_DACA_REQUEST, cmps_request(ctx));
  const uint8_t* rq = cmps_request(ctx);
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r.rid, rq + CMPS_RQ_REQID, sizeof r.rid);
  std::memcpy(r.subreq_id, rq + CMPS_RQ_SUBREQ, sizeof r.subreq_id);
  std::memcpy(r.reqdata, rq + CMPS_RQ_DATA, sizeof r.reqdata);
  row.init_report(ctx, r.reqdata, r.report);
  std::memcpy(r.togen, w->daca_req + CMPS_BLK_TOGEN, sizeof r.togen);
  r.reqtype = row.reqtype;
  copy_text(r.originator, sizeof r.originator, rq + CMPS_RQ_ORIGINATOR);
  std::memcpy(r.req_tail, rq + CMPS_RQ_TAIL, sizeof r.req_tail);
  r.seqno = bytes::load32le(rq + CMPS_RQ_SEQNO);
  r.reqflags = bytes::load32le(rq + CMPS_RQ_FLAGS);
  copy_text(r.destination, sizeof r.destination, rq + CMPS_RQ_DEST);
  r.majst = row.majst;
  r.minst = 0;
  r.cfi = row.reqtype == REMOVE_REQ ? 6 : 0;
  r.rpt_word = bytes::load16le(rq + CMPS_RQ_RPT_WORD);
  cm_save_status(ctx, w->process.rrs_path, &r);
  if (row.reqtype != DELETE_REQ && row.reqtype != STORE_REQ && row.reqtype != FETCH_REQ) {
    int32_t fd = -1;
    if (co_open(ctx, w->process.request_out, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC, &fd) == 0) co_close(ctx, fd);
    co_dflt_mod(ctx, w->process.request_out, 3);
  }
}

void unknown_type(CO_CTX ctx, uint8_t* rq, uint16_t type) {
  co_log2(ctx, KVXCM011E, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
  bytes::store16le(rq + CMPS_RQ_TYPE, kUnknownType);
  bytes::store16le(rq + CMPS_RQ_DATA, kUnknownType);
  bytes::store16le(rq + CMPS_RQ_DATA + 2, 0);
  bytes::store16le(rq + CMPS_RQ_DATA + 4, static_cast<uint16_t>(kSensesUnknownType >> 16));
  bytes::store16le(rq + CMPS_RQ_DATA + 6, static_cast<uint16_t>(kSensesUnknownType));
  cmps_keep(ctx).row = nullptr;
}

void log_outcome(CO_CTX ctx, const DCRP_ROW& row, const std::string& name, uint16_t result) {
  RRS& r = daca(ctx)->rrs;
  if (result == 0) {
    co_log2(ctx, row.msg_ok, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return;
  }
  if (result != CMPS_FAILED) return;
  const CM_RESULT* cm = cm_result_of(&r);
  const bool two_part = row.reqtype == SND_INSTALL_REQ || row.reqtype == SND_INITIATE_REQ;
  if (two_part && cm->status == 0) cm = reinterpret_cast<const CM_RESULT*>(r.report + 16);
  co_log2(ctx, row.msg_fail, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", name.c_str(), cm->sense1,
          cm->sense2);
}

}  // namespace

const DCRP_ROW DCRP[DCRP_ROWS] = {
    {INSTALL_REQ, 17, 1, KVXCM030I, KVXCM034I, KVXCM037E, init_install_rpt, install_rp, 1522},
    {SND_INSTALL_REQ, 27, 9, KVXCM031I, KVXCM035I, KVXCM038E, init_sndinst_rpt, install_rp, 1522},
    {REMOVE_REQ, 18, 2, KVXCM060I, KVXCM063I, KVXCM064E, init_remove_rpt, remove_rp, 1522},
    {ACCEPT_REQ, 19, 3, KVXCM070I, KVXCM073I, KVXCM074E, init_accept_rpt, accept_rp, 1522},
    {UNINSTALL_REQ, 29, 13, KVXCM080I, KVXCM083I, KVXCM084E, init_uninst_rpt, uninstall_rp, 1522},
    {ACTIVATE_REQ, 20, 4, KVXCM100I, KVXCM109I, KVXCM104E, init_activat_rpt, activate_rp, -1},
    {INITIATE_REQ, 21, 5, KVXCM090I, KVXCM093I, KVXCM095E, init_initiat_rpt, initiate_rp, 1522},
    {SND_INITIATE_REQ, 28, 9, KVXCM091I, KVXCM094I, KVXCM096E, init_sndinit_rpt, initiate_rp, 1522},
    {STORE_REQ, 25, 8, KVXCM120I, KVXCM121I, KVXCM122E, cf_init_gen_rpt, cf_store_rp, 1522},
    {FETCH_REQ, 26, 10, KVXCM130I, KVXCM131I, KVXCM132E, cf_init_ftch_rpt, cf_fetch_rp, 1434},
    {DELETE_REQ, 24, 8, KVXCM140I, KVXCM141I, KVXCM142E, cf_init_gen_rpt, cf_delete_rp, 1600},
    {RET_INV_REQ, 30, 14, KVXCM150I, KVXCM152I, KVXCM153E, init_invntry_rpt, retrieve_inv_rp, -1},
    {CHKCM_REQ, 35, 14, KVXCM500I, KVXCM501I, KVXCM502E, init_chkcm_rpt, verify_cm_rp, -1},
};

CO_TOKEN_DEF* cmps_find_token(CO_TOKEN_LIST* list, const char* name) {
  CO_TOKEN_DEF key{};
  bytes::field_put(key.name, sizeof key.name, name);
  CO_TOKEN_DEF* defs = co_token_defs(list);
  CO_TOKEN_DEF* end = defs + list->count;
  CO_TOKEN_DEF* at = std::lower_bound(
      defs, end, key, [](const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) { return compare_names(a, b) < 0; });
  return at != end && compare_names(*at, key) == 0 ? at : nullptr;
}

const DCRP_ROW* cmps_find_row(uint16_t reqtype) {
  for (const DCRP_ROW& row : DCRP)
    if (row.reqtype == reqtype) return &row;
  return nullptr;
}

uint8_t* cmps_request(CO_CTX ctx) { return daca(ctx)->daca_req + CMPS_BLK_REQ; }

uint16_t cmps_request_len(CO_CTX ctx) {
  const uint16_t length = bytes::load16le(daca(ctx)->daca_req + CMPS_BLK_REQLEN);
  return length >= CMPS_RQ_MIN && length <= DACA_BLOCK_LEN - CMPS_BLK_REQ ? length : 0;
}

void cmps_reg_correl(CO_CTX ctx) {
  uint8_t* rq = cmps_request(ctx);
  req_id rid;
  std::memcpy(&rid, rq + CMPS_RQ_REQID, sizeof rid);
  char subreq[17] = {}, dest[65] = {};
  std::memcpy(subreq, rq + CMPS_RQ_SUBREQ, 16);
  std::memcpy(dest, rq + CMPS_RQ_DEST, 64);
  co_reg_correl(ctx, &rid, subreq, dest, bytes::load16le(rq + CMPS_RQ_CATEGORY), nullptr);
}

bool cmps_session_open(CO_CTX ctx) {
  const uint8_t* on = daca(ctx)->startapi;
  if (bytes::load32le(on + RB_OFF_CONN_HANDLE) != 0) return true;
  return cmps_keep(ctx).local_session && bytes::load32le(on + RB_OFF_HANDLE) != 0;
}

uint16_t request_manager(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint8_t* rq = cmps_request(ctx);
  cmps_reg_correl(ctx);
  co_trc2(ctx, 3, TRC_CM, "request_manager", "sequence number %u", bytes::load32le(rq + CMPS_RQ_SEQNO));
  const uint16_t type = bytes::load16le(rq + CMPS_RQ_TYPE);
  const DCRP_ROW* row = cmps_find_row(type);
  if (row == nullptr) {
    unknown_type(ctx, rq, type);
    return CMPS_FAILED;
  }
  cmps_keep(ctx).row = row;
  cmps_make_areas(ctx);
  std::string name = request_name(ctx, *row, rq);
  if (std::memcmp(w->daca_req + CMPS_BLK_TOGEN, w->rrs.togen, sizeof w->rrs.togen) == 0) {
    co_log2(ctx, KVXCM007W, nullptr, CO_MSG_LOG, nullptr, "%s", "");
    cleanup_dirs(ctx);
  } else {
    prepare_new(ctx, *row, name);
  }
  uint16_t result = 0;
  const uint16_t tokens = (w->rrs.reqflags & CMPS_DISCONNECTED) ? mobc_build_tokens(ctx) : build_tokens(ctx);
  if (tokens == CMPS_XPORT_FAIL) return tokens;
  if (tokens != 0) {
    fail_request(&w->rrs);
    result = CMPS_FAILED;
  }
  const uint16_t hwp = build_target_hwp(ctx);
  if (hwp == CMPS_XPORT_FAIL) return hwp;
  if (hwp != 0) {
    fail_request(&w->rrs);
    result = CMPS_FAILED;
  } else {
    result = row->processor(ctx);
  }
  if (result == CMPS_XPORT_FAIL || result == CM_RC_SHUTDOWN) return result;
  if (result == 0 && cm_result_of(&w->rrs)->status != 0) {
    co_trc2(ctx, 3, TRC_CM, "request_manager", "Good rc but report error - must be a restart");
    result = CMPS_FAILED;
  }
  log_outcome(ctx, *row, name, result);
  return result;
}

uint16_t build_tokens(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CO_TOKEN_LIST* list = w->tokens;
  std::memset(list, 0, sizeof *list);
  std::memcpy(list->owner, w->startapi + RB_ON_TARGET, sizeof list->owner);
  uint8_t* block = w->daca_work;
  constexpr uint16_t kHead = sizeof(CO_TOKEN_LIST);
  query_block(ctx, block, 116, kTokenRecord, kHead, kHead, 1);
  const uint16_t rc = cp_rb_api(ctx, block);
  if (rc == CMPS_XPORT_FAIL) return rc;
  if (rc == 0) {
    std::memcpy(list, block + kQeHeader, answered(block, kHead));
  } else if (rc != DBE_NOT_FOUND) {
    co_log2(ctx, KVXCM012E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return rc;
  }
  const uint16_t count = token_count(list);
  if (count > kTokensOfTarget) {
    co_log2(ctx, KVXCM012E, nullptr, CO_MSG_LOG, nullptr, "%hx", CM_RC_INVALID);
    list->count = 0;
    return CM_RC_INVALID;
  }
  if (count != 0) {
    if (uint16_t chunks = read_token_chunks(ctx, count); chunks != 0) return chunks;
  }
  co_add_def_toks(ctx, list, nullptr, nullptr);
  add_def_req_toks(ctx);
  return 0;
}

uint16_t mobc_build_tokens(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CO_TOKEN_LIST* list = w->tokens;
  std::memset(list, 0, sizeof *list);
  const char* key = co_tcb(ctx)->target;
  uint16_t rc = db_get(ctx, kTokenRecord, 1, &key, list, sizeof *list);
  if (rc == DBE_NOT_FOUND) {
    std::memset(list, 0, sizeof *list);
    rc = 0;
  }
  if (rc != 0) return rc;
  const uint16_t count = list->count;
  if (count > kTokensOfTarget) {
    list->count = 0;
    return CM_RC_INVALID;
  }
  if (count != 0) {
    rc = db_get(ctx, kTokenRecord, 1, &key, list, static_cast<uint32_t>(co_token_list_size(count)));
    if (rc != 0) return rc;
    list->count = count;
  }
  co_add_def_toks(ctx, list, nullptr, nullptr);
  add_def_req_toks(ctx);
  return 0;
}

void add_def_req_toks(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CO_TOKEN_LIST* list = w->tokens;
  uint16_t appended = 0;
  const std::string_view originator = bytes::field_get(w->rrs.originator, sizeof w->rrs.originator);
  set_token(list, &appended, "REQ_ORI_TGT", originator);
  if (originator.size() > CO_TOKVALUE_MAX) {
    const std::string kept(originator.substr(0, CO_TOKVALUE_MAX));
    co_log2(ctx, KVXCM621W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", std::string(originator).c_str(), kept.c_str());
  }
  set_token(list, &appended, "REQ_ORI_USR", bytes::field_get(w->rrs.rid.user, sizeof w->rrs.rid.user));
  if (appended != 0) {
    list->count = static_cast<uint16_t>(list->count + appended);
    sort_tokens(list);
  }
}

uint16_t build_target_hwp(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  if (w->hwp_list == nullptr) {
    w->hwp_list = static_cast<uint8_t*>(co_malloc(ctx, CM_HWP_SIZE, CO_TSKMEM, "HWP list"));
    if (w->hwp_list == nullptr) {
      co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CM_HWP_SIZE));
      return CM_RC_NO_MEMORY;
    }
  }
  std::memset(w->hwp_list, 0, CM_HWP_SIZE);
  const bool local = (w->rrs.reqflags & CMPS_DISCONNECTED) != 0;
  auto* record = static_cast<uint8_t*>(co_malloc(ctx, kTargetRecordLen, CO_TSKMEM, "query_trg"));
  if (record == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kTargetRecordLen));
    return CM_RC_NO_MEMORY;
  }
  uint16_t rc = read_target_record(ctx, local, kHwRecord, kHwRecordLen, record, KVXCM625E);
  if (rc == 0) rc = copy_hw(w->hwp_list, 0, 4, record, kHwCount, kHwEntries);
  if (rc == DBE_NOT_FOUND) rc = 0;
  if (rc == 0) {
    rc = read_target_record(ctx, local, kTargetRecord, kTargetRecordLen, record, KVXCM625E);
    if (rc == 0) {
      rc = copy_hw(w->hwp_list, 2, CM_HWP_USER_OFFSET, record, kTargetHwCount, kTargetHwEntries);
      w->target_os = record[kTargetOs];
    }
    if (rc == DBE_NOT_FOUND) rc = 0;
  }
  if (rc == CM_RC_INVALID) co_log2(ctx, KVXCM625E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  co_free_int(ctx, record, "build_target_hwp");
  return rc;
}

void cleanup_dirs(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  del_empty_dirs(ctx, w->service_path, "SS", "activate.ctl");
  del_empty_dirs(ctx, w->backup_path, "BS", "backup.ctl");
  CO_DIR* dir = nullptr;
  if (uint16_t rc = co_opendir(ctx, w->ucf_path, &dir, 0); rc != 0) {
    co_log2(ctx, KVXCM361E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", w->ucf_path, rc);
    return;
  }
  char name[256];
  while (co_readdir(ctx, &dir, name, sizeof name) == 0)
    if (std::strncmp(name, "UC", 2) == 0) del_empty_file(ctx, w->ucf_path, name);
  co_closedir(ctx, &dir);
}

void del_empty_dirs(CO_CTX ctx, const char* directory, const char* prefix, const char* control_file) {
  CO_DIR* dir = nullptr;
  if (uint16_t rc = co_opendir(ctx, directory, &dir, 0); rc != 0) {
    co_log2(ctx, KVXCM362E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", directory, rc);
    return;
  }
  char name[256];
  const size_t prefix_len = std::strlen(prefix);
  while (co_readdir(ctx, &dir, name, sizeof name) == 0) {
    if (std::strncmp(name, prefix, prefix_len) != 0) continue;
    const std::string sub = std::string(directory) + "/" + name;
    if (del_empty_file(ctx, sub.c_str(), control_file) == 1) co_delete_obj(ctx, sub.c_str(), nullptr);
  }
  co_closedir(ctx, &dir);
}

uint16_t del_empty_file(CO_CTX ctx, const char* directory, const char* file) {
  const std::string path = std::string(directory) + "/" + file;
  int32_t fd = -1;
  const uint16_t rc = co_open(ctx, path.c_str(), CO_O_RDONLY | CO_O_QUIET, &fd);
  if (rc == 8449) return 1;
  if (rc != 0) return 0;
  uint8_t one = 0;
  uint16_t length = 1;
  const uint16_t read = co_read(ctx, fd, &one, &length);
  co_close(ctx, fd);
  if (read != 0 || length != 0) return 0;
  return co_remove(ctx, path.c_str(), 0) == 0 ? 1 : 0;
}

uint16_t cp_rb_api(CO_CTX ctx, void* block) {
  uint16_t rc = cc_send_rb(ctx, block);
  DACA_TWS* w = daca(ctx);
  const char* server = reinterpret_cast<const char*>(w->startapi + RB_ON_SERVER);
  const std::string name(bytes::field_get(server, 64));
  switch (rc) {
    case CMPS_XPORT_FAIL: co_log2(ctx, KVXCM600I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str()); break;
    case 0x4201: co_log2(ctx, KVXCM400W, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str()); break;
    case 0x3008:
    case 0x3014: co_log2(ctx, KVXCM006W, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str()); break;
    default: break;
  }
  if (rc == 0x4201 || rc == 0x3008 || rc == 0x3014) rc = CMPS_XPORT_FAIL;
  if (bytes::load32le(static_cast<uint8_t*>(block) + RB_OFF_CONN_HANDLE) == 0) {
    co_trc2(ctx, 3, TRC_CM, "cp_rb_api", "Connection already shutdown; zero the startapi handle");
    std::memset(w->startapi + RB_OFF_CONN_HANDLE, 0, 4);
  }
  return rc;
}
