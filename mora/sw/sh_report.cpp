// Reports that the scheduler makes itself: a request entry turned in place
// into the report of its type (sh_report), and into its failure report
// (sh_bad_report) when the scheduler fails a request before or instead of
// carrying it out.
//
// Type data of the reports as the conversion leaves it ("+n" from 1920; the
// install and initiate parts of the send reports 27 and 28 count from 1936,
// behind the 16-byte store part; the request data of types 11 and 12 lies at
// 4452, behind the store request data):
//   17 install   +8 six corequisite names (456)  +464 install  +466 pre-test
//                +468 post-test  +470 auto-removal  +472 its second word
//                +474 auto-acceptance  +476 removability  +478 activation use
//                (failure only)  +480 disposition  +482 force
//                +484 extend file system  +486 reboot  +488 classification u32
//                +492 u32 0  +496 failing change file (failure only)
//   18 remove    +8 six empty names  +464 remove status  +468 classification
//                +472 u32 0  +476 failing change file
//   19 accept    +8 six empty names  +464 classification  +468 u32 0
//                +472 failing change file
//   20 activate  +8 u32 0  +12 failing change file
//   21 initiate  +8 failed step (failure only)  +10 word  +12 classification
//                +16 program return code  +20 failing change file
//   24, 25, 26   +8 failed step (failure only)  +10 2  +12 1; a fetch's
//                request data moves from +0 to +16
//   29 uninstall +8 uninstall status  +12 u32 0  +16 failing change file
//                +92 classification
//   27, 28       store part +0: status 0, +8 2, +10 2, +12 1
//   30, 33, 34, 35, 38, 39, 40: type data as the request left it
// Status fields are 16-bit: 0x30 not yet reported, 0xFF not requested. The
// status part (+0, and +16 of the send reports) is written by the callers.
//
// Common fields: header words 0 and 4, file-id triplets two to four zero,
// schedule date and time zero, the execution window reset to "from now on,
// no end", category 3, hop count 0.
#include <array>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_ufid.h"
#include "mora/sw/sh_sched2.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

constexpr uint16_t kNotReported = 0x30;
constexpr uint16_t kNotRequested = 0xFF;
constexpr uint16_t kFailedInServer = 3;
constexpr uint16_t kNameFailed = 3;
constexpr size_t kSecondRequest = QE_STORE_DATA_LEN;  // their request data, from 1920
constexpr size_t kCoreqLen = 6 * sizeof(dc_glob);

enum : uint32_t { kPtNoReport = 60, kPtNoFailure = 61, kPtUfid = 108 };

struct Conversion {
  uint16_t request;
  uint16_t report;
  const char* trace;
};
constexpr Conversion kConversions[] = {
    {Q_INSTALL_REQ, Q_INSTALL_RPT, "Request is (send) install"},
    {Q_SINSTALL_REQ, Q_SINSTALL_RPT, "Request is (send) install"},
    {Q_REMOVE_REQ, Q_REMOVE_RPT, "Request is remove"},
    {Q_ACCEPT_REQ, Q_ACCEPT_RPT, "Request is accept"},
    {Q_ACTIVATE_REQ, Q_ACTIVATE_RPT, "Request is activate"},
    {Q_INITIATE_REQ, Q_INITIATE_RPT, "Request is (send) initiate"},
    {Q_SINITIATE_REQ, Q_SINITIATE_RPT, "Request is (send) initiate"},
    {Q_DELETE_REQ, Q_DELETE_RPT, "Request is delete"},
    {QE_TYPE_STORE, Q_STORE_RPT, "Request is store"},
    {QE_TYPE_FETCH, Q_FETCH_RPT, "Request is fetch"},
    {Q_UNINSTALL_REQ, Q_UNINSTALL_RPT, "Request is uninstall"},
    {Q_RET_INV_REQ, Q_RET_INV_RPT, "Request is retrieve inventory"},
    {Q_AUTHORIZE_REQ, Q_AUTHORIZE_RPT, "Request is authorize"},
    {Q_UNAUTHORIZE_REQ, Q_UNAUTHORIZE_RPT, "Request is unauthorize"},
    {Q_CHKCM_REQ, Q_CHKCM_RPT, "Request is check CM"},
    {Q_UPDCM_REQ, Q_UPDCM_RPT, "Request is updcm"},
    {Q_OPEN_CONN_WIN_REQ, Q_TYPE39_RPT, "Request is open conn win"},
    {Q_CLOSE_CONN_WIN_REQ, Q_CLOSE_CONN_WIN_RPT, "Request is close conn win"},
};

const Conversion* conversion_of(uint16_t request_type) {
  for (const Conversion& c : kConversions)
    if (c.request == request_type) return &c;
  return nullptr;
}

using TypeData = std::array<uint8_t, QE_TYPE_DATA_LEN>;

// 0xFF when the request's option word says "not requested", else 0x30.
uint16_t requested(const uint8_t* option) { return load16le(option) == kNotRequested ? kNotRequested : kNotReported; }

void install_part(uint8_t* part, const uint8_t* req) {
  std::memcpy(part + 8, req, kCoreqLen);
  for (size_t off : {464, 466, 468, 472, 476, 482, 486}) store16le(part + off, kNotReported);
  store16le(part + 470, requested(req + 460));
  store16le(part + 474, requested(req + 464));
  store16le(part + 480, load16le(req + 470));
  store16le(part + 484, requested(req + 478));
  store32le(part + 488, load32le(req + 472));
  store32le(part + 492, 0);
}

void initiate_part(uint8_t* part, const uint8_t* req) {
  store16le(part + 10, load16le(req + 254));
  store32le(part + 12, load32le(req + 260));
  store32le(part + 16, 0);
}

// The store part that leads the send reports.
void store_part(uint8_t* td) {
  std::memset(td, 0, SH_SEND_PART);
  store16le(td + 8, 2);
  store16le(td + 10, 2);
  store16le(td + 12, 1);
}

void empty_names(CO_CTX ctx, uint8_t* at) {
  for (size_t i = 0; i < 6; ++i) {
    dc_glob g;
    co_init_glob(ctx, &g);
    std::memcpy(at + i * sizeof g, &g, sizeof g);
  }
}

void object_part(uint8_t* td) {
  store16le(td + 10, 2);
  store16le(td + 12, 1);
}

void write_type_data(CO_CTX ctx, uint16_t report, uint8_t* td, const TypeData& req) {
  switch (report) {
    case Q_INSTALL_RPT: install_part(td, req.data()); break;
    case Q_SINSTALL_RPT:
      store_part(td);
      install_part(td + SH_SEND_PART, req.data() + kSecondRequest);
      break;
    case Q_REMOVE_RPT:
      empty_names(ctx, td + 8);
      store16le(td + 464, kNotReported);
      store32le(td + 468, load32le(req.data() + 4));
      store32le(td + 472, 0);
      break;
    case Q_ACCEPT_RPT:
      empty_names(ctx, td + 8);
      store32le(td + 464, load32le(req.data()));
      store32le(td + 468, 0);
      break;
    case Q_ACTIVATE_RPT: store32le(td + 8, 0); break;
    case Q_INITIATE_RPT: initiate_part(td, req.data()); break;
    case Q_SINITIATE_RPT:
      store_part(td);
      initiate_part(td + SH_SEND_PART, req.data() + kSecondRequest);
      break;
    case Q_FETCH_RPT:
      std::memcpy(td + QE_RPT_HEAD_LEN, req.data(), QE_STORE_DATA_LEN);
      object_part(td);
      break;
    case Q_DELETE_RPT:
    case Q_STORE_RPT: object_part(td); break;
    case Q_UNINSTALL_RPT:
      store16le(td + 8, kNotReported);
      store32le(td + 12, 0);
      store32le(td + 92, load32le(req.data() + 4));
      break;
    default: break;  // the type data stays as the request left it
  }
}

void write_common(QUEUE_ENTRY* e, uint16_t report) {
  e->ng_word = 0;
  e->ng_kind = 4;
  e->ng_state = 0;
  std::memset(e->ng_reserved, 0, sizeof e->ng_reserved);
  std::memset(&e->ng_values[3], 0, 9 * sizeof e->ng_values[0]);
  sh_reset_schedule(e);
  std::memset(e->reserved194, 0, sizeof e->reserved194);
  e->category = QE_REPORT;
  e->type = report;
}

bool gets_failure_report(CO_CTX ctx, uint16_t type) {
  if (conversion_of(type) != nullptr) {
    co_trc2(ctx, 3, TRC_SH, "sh_bad_report", "Do build report");
    return true;
  }
  if (type == Q_CANCEL_CMD || type == Q_EXECPLAN_REQ || (type >= Q_RESCHED_CMD && type <= Q_RESET_PLAN_CMD))
    co_trc2(ctx, 3, TRC_SH, "sh_bad_report", "Do not build report");
  else
    co_trc2(ctx, 1, TRC_SH, "sh_bad_report", "Unexpected request type %hu - do not build report", type);
  return false;
}

// The failing change file: the insert, or a name marked empty.
void put_failing_file(uint8_t* at, const dc_glob* insert) {
  if (insert != nullptr)
    std::memcpy(at, insert, sizeof *insert);
  else
    at[0] = 0xFF;
}

// Records the failing change file and the failed step by report type.
void write_failure(CO_CTX ctx, QUEUE_ENTRY* e, const dc_glob* insert) {
  uint8_t* td = e->type_data;
  DC_NAMES& names = e->dc_names;
  switch (e->type) {
    case Q_INSTALL_RPT:
    case Q_SINSTALL_RPT: {
      uint8_t* part = e->type == Q_SINSTALL_RPT ? td + SH_SEND_PART : td;
      store16le(part + 478, kNotReported);
      put_failing_file(part + 496, insert);
      break;
    }
    case Q_REMOVE_RPT: put_failing_file(td + 476, insert); break;
    case Q_ACCEPT_RPT: put_failing_file(td + 472, insert); break;
    case Q_ACTIVATE_RPT: put_failing_file(td + 12, nullptr); break;
    case Q_INITIATE_RPT:
    case Q_SINITIATE_RPT: {
      uint8_t* part = e->type == Q_SINITIATE_RPT ? td + SH_SEND_PART : td;
      store16le(part + 8, 7);
      put_failing_file(part + 20, insert);
      break;
    }
    case Q_DELETE_RPT:
      store16le(td + 8, 1);
      names.delete_kind = kNameFailed;
      break;
    case Q_STORE_RPT:
      store16le(td + 8, 1);
      names.stored_kind = kNameFailed;
      break;
    case Q_FETCH_RPT:
      store16le(td + 8, 1);
      names.fetch_kind = kNameFailed;
      break;
    case Q_UNINSTALL_RPT: put_failing_file(td + 16, insert); break;
    case Q_RET_INV_RPT:
    case Q_AUTHORIZE_RPT:
    case Q_UNAUTHORIZE_RPT:
    case Q_CHKCM_RPT:
    case Q_UPDCM_RPT:
    case Q_TYPE39_RPT:
    case Q_CLOSE_CONN_WIN_RPT: break;
    default:
      co_trc2(ctx, 1, TRC_SH, "sh_bad_report", "Internal fault");
      sh_log_and_abort(ctx, kPtNoFailure, e->type);
  }
}

void give_back_file_use(CO_CTX ctx, QUEUE_ENTRY* e) {
  ufid_triple& u = e->dc_names.data_ufid;
  if (u.file_id == QE_NO_UFID) return;
  co_trc2(ctx, 3, TRC_SH, "sh_bad_report", "Decrement ufid use");
  const auto* handle = reinterpret_cast<const FS_UFID*>(&u);
  const uint16_t rc = db_ufid_dec_use(ctx, handle, &e->req_id, e->subreq_id);
  if (rc != 0 && rc != FM_RC_BIT_CLEAR && rc != FM_RC_BAD_HANDLE) sh_log_and_abort(ctx, kPtUfid, rc);
}

void clear_file_fields(QUEUE_ENTRY* e) {
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->dc_names.data_file.word = 0;
  e->dc_names.data_file.name[0] = '\0';
  e->ng_values[0] = QE_NO_UFID;
}

}  // namespace

void sh_reset_schedule(QUEUE_ENTRY* e) {
  e->sched_date_time = {};
  e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  e->exec_time_wnd.notaft = {{0xFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  e->exec_wnd_word = 1;
  e->hop_count = 0;
}

void sh_report(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  const Conversion* c = conversion_of(entry->type);
  if (c == nullptr) {
    co_trc2(ctx, 1, TRC_SH, "sh_report", "Request is unrecognised");
    sh_log_and_abort(ctx, kPtNoReport, entry->type);
  }
  co_trc2(ctx, 3, TRC_SH, "sh_report", "%s", c->trace);
  TypeData req;
  std::memcpy(req.data(), entry->type_data, req.size());
  write_type_data(ctx, c->report, entry->type_data, req);
  co_trc2(ctx, 3, TRC_SH, "sh_report", "Set up common values for request");
  write_common(entry, c->report);
}

uint16_t sh_bad_report(CO_CTX ctx, QUEUE_ENTRY* entry, const dc_glob* insert, const togen*, uint32_t sense,
                       int16_t keep_ufid) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  const bool build = entry->category == QE_REQUEST && gets_failure_report(ctx, entry->type);
  if (!build) {
    co_log2(ctx, KVXSH269E, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4lx|%4.4lx", tws->req_type_text,
            static_cast<unsigned long>(sense >> 16), static_cast<unsigned long>(sense & 0xFFFF));
    return co_trc_fn_.quit(0);
  }
  const size_t status_at = entry->type == Q_SINSTALL_REQ || entry->type == Q_SINITIATE_REQ ? SH_SEND_PART : 0;
  dc_glob failed_file;
  if (insert != nullptr) failed_file = *insert;
  co_trc2(ctx, 3, TRC_SH, "sh_bad_report", "Set up common fields using sh_report");
  sh_report(ctx, entry);
  write_failure(ctx, entry, insert != nullptr ? &failed_file : nullptr);
  co_trc2(ctx, 3, TRC_SH, "sh_bad_report", "Set up common data");
  const DC_STATUS part = {kFailedInServer, 0, static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense)};
  std::memcpy(entry->type_data + status_at, &part, sizeof part);
  entry->status_date_time = {tws->now_date, tws->now_time};
  if (keep_ufid == 0) give_back_file_use(ctx, entry);
  clear_file_fields(entry);
  return co_trc_fn_.ret(1);
}
