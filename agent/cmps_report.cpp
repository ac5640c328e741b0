// Reports of the change-management process: the initial form of every
// report record, send_report (the request block turned into the report
// block, then delivered, or queued on the report queue for a disconnected
// request), and the return of the target's token definitions after an
// install.
//
// Report block ('PR') made in daca_req from the request block as received:
//   0 'PR'  2 request length + 28  8 session handle  28 the request record
//   28+392 distribution id  28+396 date  28+400 time  28+408 unsolicited
//   28+412 category 3  28+414 report type  28+1920 the RRS report (3016)
// RB_ADD_ENTRY blocks of the token list (in daca_work):
//   20 chunk flags (1 first, 2 later, 4 added on the last)  28 3
//   30 total length  32 record type 5  34 chunk length  36 1  38 0
//   42 the chunk (at most 29652 bytes)
//
// Order on the report queue: the token definitions of an install are queued
// before its report, so that the server has them when the report arrives.
// A request stays in progress (its togen in the RRS) until its report was
// delivered or queued; only then is the togen cleared and the RRS saved.
#include <algorithm>
#include <cstring>
#include <string>

#include "agent/cmps.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/co_rc.h"
#include "mora/co/codepage.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kNothingAttempted = 3;
constexpr uint16_t kCategoryReport = 3;
constexpr uint16_t kUnsolicited = 3;
constexpr size_t kReportCopy = 3016;
constexpr size_t kAeChunkMax = 29652;
constexpr size_t kAeData = 42;
constexpr uint16_t kTokenRecord = 5;

const char* const kDefaultTokens[] = {"SERVER",   "TARGET",      "CMWORK",      "CMSVCE",
                                      "CMBKUP",   "REPOSITORY",  "FILEPATH",    "CFGPATH",
                                      "REQ_ORI_TGT", "REQ_ORI_USR", "GLOBALNAME", "CATDESCR"};

uint16_t w16(const uint8_t* p, size_t at) { return bytes::load16le(p + at); }
void put16(uint8_t* p, size_t at, uint16_t v) { bytes::store16le(p + at, v); }
void put32(uint8_t* p, size_t at, uint32_t v) { bytes::store32le(p + at, v); }

void empty_glob(CO_CTX ctx, uint8_t* at) {
  dc_glob glob;
  co_init_glob(ctx, &glob);
  std::memcpy(at, &glob, sizeof glob);
}
void empty_globs(CO_CTX ctx, uint8_t* at, int n) {
  for (int i = 0; i < n; ++i) empty_glob(ctx, at + i * sizeof(dc_glob));
}

// Every report starts as "nothing attempted".
void start_report(uint8_t* report, size_t length) {
  std::memset(report, 0, length);
  put16(report, 0, kNothingAttempted);
}

bool removable_or_auto(uint16_t word) { return word == 16 || word == 32; }

bool is_install(uint16_t reqtype) { return reqtype == INSTALL_REQ || reqtype == SND_INSTALL_REQ; }

void delete_token_files(CO_CTX ctx) {
  const DACA_TWS* w = daca(ctx);
  for (const char* name : {"tokendef.bak", "tokendef.lst", "hwp.bak", "hwp.lst"}) {
    const std::string path = std::string(w->work_path) + "/" + name;
    co_remove(ctx, path.c_str(), 0);
  }
}

}  // namespace

// The RRS still holds the request when the put fails, so the block is
// rebuilt after the restart.
void cmps_queue_block(CO_CTX ctx, const uint8_t* block, uint16_t length) {
  CO_QUEUE_REC* crq = cmps_keep(ctx).crq;
  const uint16_t rc = crq == nullptr ? CO_RC_SECQ_NO_RECORD : co_put_secq(ctx, crq, block, length, nullptr, nullptr);
  if (rc == 0) return;
  co_log2(ctx, KVXCM646E, nullptr, CO_MSG_LOG, nullptr, "%x", unsigned(rc));
  cmps_fatal(ctx);
}

bool cmps_fully_disconnected(CO_CTX ctx) {
  return static_cast<const BN_CFG*>(co_croca(ctx, 1))->mobile_mode == CO_MOBILE_FULLY_DISC;
}

// ---- Report initialisers -------------------------------------------------------

void init_install_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  start_report(report, 572);
  std::memcpy(report + 8, rq, 456);
  put16(report, 464, w16(rq, 468) == 48 ? 32 : 16);
  put16(report, 466, w16(rq, 456) == 48 ? 255 : 48);
  put16(report, 468, w16(rq, 458) == 48 ? 255 : 48);
  put16(report, 470, removable_or_auto(w16(rq, 462)) ? 48 : 255);
  put16(report, 472, 48);
  put16(report, 474, removable_or_auto(w16(rq, 464)) ? 48 : 255);
  put16(report, 476, 48);
  put16(report, 478, 48);
  put16(report, 480, w16(rq, 470));
  put16(report, 482, 48);
  put32(report, 488, bytes::load32le(rq + 472));
  empty_glob(ctx, report + 496);
}

void init_remove_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  start_report(report, 552);
  empty_globs(ctx, report + 8, 6);
  put16(report, 464, 48);
  put32(report, 468, bytes::load32le(rq + 4));
  empty_glob(ctx, report + 476);
}

void init_accept_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  start_report(report, 548);
  empty_globs(ctx, report + 8, 6);
  put32(report, 464, bytes::load32le(rq));
  empty_glob(ctx, report + 472);
}

void init_uninst_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  start_report(report, 96);
  put16(report, 8, 48);
  empty_glob(ctx, report + 16);
  put32(report, 92, bytes::load32le(rq + 4));
}

void init_activat_rpt(CO_CTX ctx, const uint8_t*, uint8_t* report) {
  start_report(report, 88);
  empty_glob(ctx, report + 12);
}

void init_initiat_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  start_report(report, 96);
  put16(report, 8, 3);
  put16(report, 10, w16(rq, 254));
  put32(report, 12, bytes::load32le(rq + 260));
  empty_glob(ctx, report + 20);
}

void init_invntry_rpt(CO_CTX, const uint8_t*, uint8_t* report) { start_report(report, 8); }

void cf_init_gen_rpt(CO_CTX, const uint8_t*, uint8_t* report) {
  start_report(report, 16);
  put16(report, 8, 2);
  put16(report, 10, 2);
  put16(report, 12, 1);
}

void cf_init_ftch_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  cf_init_gen_rpt(ctx, rq, report);
  std::memcpy(report + 16, rq, 2532);
  const uint16_t code_page = w16(rq, 412);
  put16(report, 74, code_page == 0xFFFF ? co_get_ccsid(ctx) : code_page);
}

void init_sndinst_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  cf_init_gen_rpt(ctx, rq, report);
  init_install_rpt(ctx, rq + 2532, report + 16);
}

void init_sndinit_rpt(CO_CTX ctx, const uint8_t* rq, uint8_t* report) {
  cf_init_gen_rpt(ctx, rq, report);
  init_initiat_rpt(ctx, rq + 2532, report + 16);
}

void init_chkcm_rpt(CO_CTX, const uint8_t*, uint8_t* report) { start_report(report, 8); }

// ---- Unsolicited install reports -----------------------------------------------------
//
// Block 'PR' (5248): 28 the report record, cc_init_unsol_rpt's values, then
// from the request record: 56 request id[88]  144 subrequest[16]
// 160 four bytes (inventory, current format)  388 sequence number
// 420, 484, 548 originator, its traced name, destination  4936 text[18]
// 4954 word (inventory); 408 the unsolicited indicator (1 inventory,
// 2 verification); 1920 the install report, its change file empty.

void cmps_init_unsol_rpt(CO_CTX ctx, uint8_t* block, uint16_t kind) {
  const uint8_t* rq = cmps_request(ctx);
  std::memset(block, 0, CMPS_UNSOL_LEN);
  cc_rb_init(block, rb_code('P', 'R'), CMPS_UNSOL_LEN, daca(ctx)->startapi + RB_OFF_HANDLE);
  uint8_t* rec = block + CMPS_RPT_REQ;
  cc_init_unsol_rpt(ctx, rec);
  std::memcpy(rec + 56, rq + 56, 88);
  std::memcpy(rec + 144, rq + 144, 16);
  if (kind == CMPS_UNSOL_INVENTORY) std::memcpy(rec + 160, rq + 160, 4);
  std::memcpy(rec + 388, rq + 388, 4);
  put16(rec, 404, 1);
  put16(rec, 408, kind == CMPS_UNSOL_VERIFY ? 2 : 1);
  put16(rec, 410, 1);
  put16(rec, 412, 3);
  put16(rec, 414, 17);
  for (size_t at : {420u, 484u, 548u}) std::memcpy(rec + at, rq + at, 64);
  put32(rec, 628, 0xFFFFFFFF);
  put32(rec, 640, 0xFFFFFFFF);
  empty_glob(ctx, rec + 1434);
  empty_glob(ctx, rec + 1600);
  put16(rec, 1510, 4);
  put16(rec, 1676, 4);
  put16(rec, 1598, 2);
  bytes::field_put(reinterpret_cast<char*>(rec + 4936), 18,
                   bytes::field_get(reinterpret_cast<const char*>(rq + 4936), 18));
  if (kind != CMPS_UNSOL_VERIFY) std::memcpy(rec + 4954, rq + 4954, 2);
  put16(rec, 5216, 0xFFFF);
  put16(rec, 5218, 0);
  uint8_t* inst = rec + 1920;
  std::memset(inst, 0, 8);
  for (int i = 0; i < 6; ++i) empty_glob(ctx, inst + 8 + i * sizeof(dc_glob));
  const struct {
    size_t at;
    uint16_t v;
  } words[] = {{464, 24}, {466, 255}, {468, 255}, {470, 255}, {472, 48},
               {474, 255}, {476, 32}, {478, 32}, {480, 16}, {482, 48}};
  for (const auto& w : words) put16(inst, w.at, w.v);
  put32(inst, 488, CMPS_DEFAULT_CF_TYPE);
  empty_glob(ctx, inst + 496);
}

// ---- Delivery --------------------------------------------------------------------

uint16_t send_report(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  const DCRP_ROW* row = cmps_keep(ctx).row;
  // Without a current row the request was not taken (its type is unknown):
  // the block carries its own answer and the RRS is another request's.
  const bool own_rrs = row != nullptr;
  if (own_rrs && is_install(r.reqtype) && cm_result_of(&r)->status == 0) put_token_defs(ctx);
  const uint16_t req_len = cmps_request_len(ctx);
  if (req_len == 0) return CMPS_BAD_BLOCK;
  uint8_t* block = w->daca_req;
  const bool cli = (w16(block + CMPS_BLK_REQ, CMPS_RQ_DISC_MODE) & CMPS_CLI_GENERATED) != 0;
  const uint32_t flags = own_rrs ? r.reqflags : bytes::load32le(block + CMPS_BLK_REQ + CMPS_RQ_FLAGS);
  std::memmove(block + CMPS_RPT_REQ, block + CMPS_BLK_REQ, req_len);
  const uint16_t length = static_cast<uint16_t>(req_len + CMPS_RPT_REQ);
  put16(block, RB_OFF_CODE, rb_code('P', 'R'));
  put16(block, RB_OFF_LENGTH, length);
  uint8_t* rec = block + CMPS_RPT_REQ;
  if (own_rrs) std::memcpy(rec + CMPS_RQ_DATA, r.report, kReportCopy);
  mrx_date date;
  mrx_time time;
  co_date_time(ctx, &date, &time);
  std::memcpy(rec + CMPS_RQ_DATE, &date, sizeof date);
  std::memcpy(rec + CMPS_RQ_TIME, &time, sizeof time);
  put16(rec, CMPS_RQ_UNSOL, cli ? kUnsolicited : 0);
  put16(rec, CMPS_RQ_CATEGORY, kCategoryReport);
  if (row != nullptr) put16(rec, CMPS_RQ_TYPE, row->rpttype);
  co_call_uexit(ctx, CO_UEXIT_DACA_REPORT, rec);

  uint16_t result = 0;
  if (!cmps_fully_disconnected(ctx)) {
    if (flags & CMPS_DISCONNECTED) {
      cmps_queue_block(ctx, block, length);
    } else {
      result = cp_rb_api(ctx, block);
      if (result != 0 && result != CMPS_XPORT_FAIL)
        co_log2(ctx, KVXCM020E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", result, w16(rec, CMPS_RQ_TYPE));
    }
  }
  if (!own_rrs) return result;
  if (result == 0 && cmps_keep(ctx).defer_clear) {
    if (is_install(r.reqtype)) delete_token_files(ctx);
    return 0;
  }
  if (result == 0) {
    if (is_install(r.reqtype)) delete_token_files(ctx);
    std::memset(r.togen, 0, sizeof r.togen);
    co_reg_correl(ctx, nullptr, nullptr, nullptr, 2, nullptr);
  }
  cm_save_status(ctx, w->process.rrs_path, &r);
  return result;
}

void put_token_defs(CO_CTX ctx) {
  static const char kFn[] = "put_token_defs";
  DACA_TWS* w = daca(ctx);
  CO_TOKEN_LIST* list = w->tokens;
  for (const char* name : kDefaultTokens) remove_token_def(ctx, list, name);
  const size_t total = co_token_list_size(list->count);
  const char* key = co_tcb(ctx)->target;
  const uint16_t put = db_put(ctx, kTokenRecord, 1, &key, list, static_cast<uint32_t>(total));
  co_trc2(ctx, 3, TRC_CM, kFn, "local token definitions written, rc = %hu", put);
  if (cmps_fully_disconnected(ctx) || list->count == 0) return;

  const bool queued = (w->rrs.reqflags & CMPS_DISCONNECTED) != 0;
  uint8_t* block = w->daca_work;
  const auto* data = reinterpret_cast<const uint8_t*>(list);
  uint16_t flag = 1;
  for (size_t sent = 0; sent < total;) {
    const size_t chunk = std::min(kAeChunkMax, total - sent);
    const bool last = sent + chunk == total;
    cc_rb_init(block, RB_ADD_ENTRY, DACA_BLOCK_LEN, w->startapi + RB_OFF_HANDLE);
    put16(block, RB_OFF_LIST_FLAGS, static_cast<uint16_t>(flag | (last ? 4 : 0)));
    put16(block, 28, 3);
    put16(block, 30, static_cast<uint16_t>(total));
    put16(block, 32, kTokenRecord);
    put16(block, 34, static_cast<uint16_t>(chunk));
    put16(block, 36, 1);
    put16(block, 38, 0);
    std::memcpy(block + kAeData, data + sent, chunk);
    if (last) put16(block, RB_OFF_LENGTH, static_cast<uint16_t>(chunk + 44));
    const uint16_t length = w16(block, RB_OFF_LENGTH);
    if (queued) {
      cmps_queue_block(ctx, block, length);
    } else {
      const uint16_t rc = cp_rb_api(ctx, block);
      if (rc == CMPS_XPORT_FAIL) {
        co_trc2(ctx, 1, TRC_CM, kFn, "Transport failure occurred writing token definitions");
        return;
      }
      if (rc != 0) {
        co_log2(ctx, KVXCM013E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
        return;
      }
    }
    sent += chunk;
    flag = 2;
  }
}

void remove_token_def(CO_CTX, CO_TOKEN_LIST* list, const char* name) {
  CO_TOKEN_DEF* at = cmps_find_token(list, name);
  if (at == nullptr) return;
  CO_TOKEN_DEF* end = co_token_defs(list) + list->count;
  std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof *at);
  --list->count;
}
