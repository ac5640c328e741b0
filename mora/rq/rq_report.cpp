// Report entries: a request entry turned in place into the report that
// answers it (rq_report), the file-id use report that tells another server
// that a file it keeps for a request is no longer needed (rq_gen_ufid_rpt),
// the part of a combined report that carries its result, the CM report
// types, the address of a report back to its origin, and the log lines of
// entries passed on and requests completed.
//
// Report data, offsets from the type-specific data at 1920 (D):
//   install report (17 at 1920, 27 at 1936)
//     D+8    6 x 76  corequisite names, moved from the install data
//     D+464  ten 16-bit words (48, or 255 where the request asked for it)
//     D+488  u32 catalog attribute word      D+492 u32 0
//     D+496  76      detail global name (set by error reports)
//   initiate report (21 at 1920, 28 at 1936)
//     D+8 u16 (error mark)  D+10 u16  D+12 u32 attribute word  D+16 u32 0
//     D+20  detail global name
//   send-and-install and send-and-initiate reports (27, 28) carry a
//   16-byte head at 1920 (the store part's DC_STATUS and the words 2, 2, 1
//   at 1928..1933) before their install or initiate part.
// A fetch request's store/fetch data (2532 bytes) moves from 1920 to 1936 to
// make room for the report's head.
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_tws.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

constexpr uint16_t kNo = 48;   // report word: not asked for
constexpr uint16_t kYes = 255;
constexpr size_t kNames = 456;  // six corequisite names of 76 bytes
constexpr size_t kHeadOff = QE_TYPE_DATA_OFF;
constexpr size_t kSecondOff = QE_TYPE_DATA_OFF + QE_RPT_HEAD_LEN;

uint8_t* at(QUEUE_ENTRY* e, size_t off) { return reinterpret_cast<uint8_t*>(e) + off; }

uint16_t yes_or_no(uint16_t asked) { return asked == kYes ? kYes : kNo; }

// The install report at `to` from the install data at `from` (the same
// place for an install request: everything read is kept first).
void install_report(QUEUE_ENTRY* e, size_t from, size_t to) {
  uint8_t s[QE_INSTALL_DATA_LEN];
  std::memcpy(s, at(e, from), sizeof s);
  uint8_t* d = at(e, to);
  std::memmove(d + 8, s, kNames);
  for (size_t w : {464, 466, 468, 472, 476, 482, 486}) store16le(d + w, kNo);
  store16le(d + 470, yes_or_no(load16le(s + 460)));
  store16le(d + 474, yes_or_no(load16le(s + 464)));
  store16le(d + 480, load16le(s + 470));
  store16le(d + 484, yes_or_no(load16le(s + 478)));
  store32le(d + 488, load32le(s + 472));
  store32le(d + 492, 0);
}

void initiate_report(QUEUE_ENTRY* e, size_t from, size_t to) {
  const uint16_t word = load16le(at(e, from + 254));
  const uint32_t attribute = load32le(at(e, from + 260));
  uint8_t* d = at(e, to);
  store16le(d + 10, word);
  store32le(d + 12, attribute);
  store32le(d + 16, 0);
}

// The head of a combined report: the store part cleared, words 2, 2, 1.
void combined_head(QUEUE_ENTRY* e) {
  std::memset(at(e, kHeadOff), 0, QE_RPT_HEAD_LEN);
  store16le(at(e, 1928), 2);
  store16le(at(e, 1930), 2);
  store16le(at(e, 1932), 1);
}

void transfer_words(QUEUE_ENTRY* e) {
  store16le(at(e, 1930), 2);
  store16le(at(e, 1932), 1);
}

void remove_report(QUEUE_ENTRY* e) {
  uint8_t* d = at(e, kHeadOff);
  const uint32_t attribute = load32le(d + 4);
  std::memset(d + 8, 0, kNames);
  store16le(d + 464, kNo);
  store32le(d + 468, attribute);
  store32le(d + 472, 0);
}

void accept_report(QUEUE_ENTRY* e) {
  uint8_t* d = at(e, kHeadOff);
  const uint32_t attribute = load32le(d);
  std::memset(d + 8, 0, kNames);
  store32le(d + 464, attribute);
  store32le(d + 468, 0);
}

void uninstall_report(QUEUE_ENTRY* e) {
  uint8_t* d = at(e, kHeadOff);
  const uint32_t attribute = load32le(d + 4);
  store16le(d + 8, kNo);
  store32le(d + 12, 0);
  store32le(d + 92, attribute);
}

// A send-and-install or send-and-initiate report: its second part built
// from the request's second data, then the head of the combined report.
template <void (*Build)(QUEUE_ENTRY*, size_t, size_t)>
void combined_report(QUEUE_ENTRY* e) {
  Build(e, QE_SECOND_PART_OFF, kSecondOff);
  combined_head(e);
}

struct Conversion {
  uint16_t request;
  uint16_t report;
  void (*convert)(QUEUE_ENTRY*);
};

const Conversion kConversions[] = {
    {Q_INSTALL_REQ, Q_INSTALL_RPT, [](QUEUE_ENTRY* e) { install_report(e, kHeadOff, kHeadOff); }},
    {Q_SINSTALL_REQ, Q_SINSTALL_RPT, combined_report<install_report>},
    {Q_REMOVE_REQ, Q_REMOVE_RPT, remove_report},
    {Q_ACCEPT_REQ, Q_ACCEPT_RPT, accept_report},
    {Q_ACTIVATE_REQ, Q_ACTIVATE_RPT, [](QUEUE_ENTRY* e) { store32le(at(e, kHeadOff + 8), 0); }},
    {Q_INITIATE_REQ, Q_INITIATE_RPT, [](QUEUE_ENTRY* e) { initiate_report(e, kHeadOff, kHeadOff); }},
    {Q_SINITIATE_REQ, Q_SINITIATE_RPT, combined_report<initiate_report>},
    {Q_DELETE_REQ, Q_DELETE_RPT, transfer_words},
    {QE_TYPE_STORE, Q_STORE_RPT, transfer_words},
    {QE_TYPE_FETCH, Q_FETCH_RPT,
     [](QUEUE_ENTRY* e) {
       std::memmove(at(e, kSecondOff), at(e, kHeadOff), QE_STORE_DATA_LEN);
       transfer_words(e);
     }},
    {Q_FETCH_RPT, Q_FETCH_RPT, transfer_words},
    {Q_UNINSTALL_REQ, Q_UNINSTALL_RPT, uninstall_report},
    {Q_RET_INV_REQ, Q_RET_INV_RPT, nullptr},
    {Q_AUTHORIZE_REQ, Q_AUTHORIZE_RPT, nullptr},
    {Q_UNAUTHORIZE_REQ, Q_UNAUTHORIZE_RPT, nullptr},
    {Q_CHKCM_REQ, Q_CHKCM_RPT, nullptr},
    {Q_UPDCM_REQ, Q_UPDCM_RPT, nullptr},
    {Q_CLOSE_CONN_WIN_REQ, Q_CLOSE_CONN_WIN_RPT, nullptr},
};

const Conversion* conversion_of(uint16_t type) {
  for (const Conversion& c : kConversions)
    if (c.request == type) return &c;
  return nullptr;
}

// Types that are answered by no report at all.
bool never_reported(uint16_t type) {
  return type == Q_CANCEL_CMD || type == Q_EXECPLAN_REQ || (type >= Q_RESCHED_CMD && type <= Q_RESET_PLAN_CMD) ||
         type == Q_OPEN_CONN_WIN_REQ;
}

date_time now(CO_CTX ctx) {
  date_time t{};
  co_date_time(ctx, &t.date, &t.time);
  t.time.zone = 0;
  return t;
}

// What every report built here shares: gateway words, no window, now.
void common_report_fields(CO_CTX ctx, QUEUE_ENTRY* e) {
  e->ng_word = 0;
  e->ng_kind = 4;
  e->ng_state = 0;
  std::memset(e->ng_reserved, 0, sizeof e->ng_reserved);
  std::memset(e->ng_values, 0, sizeof e->ng_values);
  e->category = QE_REPORT;
  e->hop_count = 0;
  e->status_date_time = e->sched_date_time = now(ctx);
  e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  e->exec_time_wnd.notaft = {{0xFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  e->exec_wnd_word = 1;
}

V_ADDRESS_HEAD read_head(const void* list) {
  V_ADDRESS_HEAD h;
  std::memcpy(&h, list, sizeof h);
  return h;
}

void log_ufid_report_failed(CO_CTX ctx, const DC_FILE* file, const char* server) {
  co_log2(ctx, KVXRQ132E, nullptr, CO_MSG_LOG, nullptr, "%.256s|%.64s", file->name, server);
}

// The address list of a use report: the request's own when it has one,
// else one built for the entry; either way addressed to the intermediate
// source server, with this server as the one address block. False when no
// list could be built.
bool address_ufid_report(CO_CTX ctx, QUEUE_ENTRY* e, uint32_t cap, const void* addresses) {
  RQ_TWS* tws = rq_tws(ctx);
  if (addresses) {
    struct {
      V_ADDRESS_HEAD head;
      V_ADDR_STRUCT block;
      char target[V_ADDR_TARGET_LEN];
    } list{};
    static_assert(sizeof list == 112);
    list.head = read_head(addresses);
    list.head.report_to = list.head.int_source;
    list.head.count = 1;
    list.block.server = tws->local_rr;
    list.block.count = 1;
    std::memcpy(list.target, tws->local_rr.ren, sizeof list.target);
    rq_add_v_addrlist(ctx, e, cap, &list, sizeof list);
    return co_v_struc_ptr(ctx, e, cap, V_ADDRESS_LIST) != nullptr;
  }
  char target[9] = {}, server[16];
  std::memcpy(target, tws->local_rr.ren, 8);
  std::memcpy(server, &tws->local_rr, sizeof server);
  if (rq_add_addrlist(ctx, e, cap, target, server, nullptr) != 0) return false;
  auto* list = static_cast<uint8_t*>(co_v_struc_ptr(ctx, e, cap, V_ADDRESS_LIST));
  if (!list) return false;
  std::memmove(list + offsetof(V_ADDRESS_HEAD, report_to), list + offsetof(V_ADDRESS_HEAD, int_source),
               sizeof(RGN_REN));
  return true;
}

}  // namespace

uint16_t rq_report(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  const bool open_fetch_report = entry->type == Q_FETCH_RPT && load16le(at(entry, kHeadOff)) == 0;
  if (entry->category != QE_REQUEST && !open_fetch_report) return co_trc_fn_.ret(0);
  const Conversion* c = conversion_of(entry->type);
  if (!c) {
    if (!never_reported(entry->type))
      co_trc2(ctx, 2, TRC_RHLIB, "rq_report", "Unexpected request type %hu", entry->type);
    return co_trc_fn_.ret(0);
  }
  if (c->convert) c->convert(entry);
  entry->type = c->report;
  if (c->report == Q_SINSTALL_RPT || c->report == Q_SINITIATE_RPT) std::memset(at(entry, kHeadOff), 0, 8);
  common_report_fields(ctx, entry);
  entry->ng_values[0] = QE_NO_UFID;
  return co_trc_fn_.ret(1);
}

DC_STATUS* rq_res_part(CO_CTX, QUEUE_ENTRY* report) {
  const bool combined = report->type == Q_SINSTALL_RPT || report->type == Q_SINITIATE_RPT;
  const size_t off = combined && load16le(at(report, kHeadOff)) == 0 ? kSecondOff : kHeadOff;
  return reinterpret_cast<DC_STATUS*>(at(report, off));
}

uint16_t rq_rep_is_cm(CO_CTX, uint16_t type) {
  return (type >= Q_INSTALL_RPT && type <= Q_INITIATE_RPT) || (type >= Q_SINSTALL_RPT && type <= Q_UNINSTALL_RPT) ||
                 type == Q_REBOOT_COMP || type == Q_AUTOREG_RPT
             ? 1
             : 0;
}

uint16_t rq_set_report_to_origin(CO_CTX ctx, QUEUE_ENTRY* report) {
  CO_TRACE_FUNCTION(ctx);
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, report, &head);
  if (list.empty()) return co_trc_fn_.ret(0);
  if (rq_get_addr_flag(ctx, report) & RQ_ADDR_ORIGIN) return co_trc_fn_.ret(RQ_DROP_REPORT);
  head.report_to = head.origin;
  std::memcpy(list.data(), &head, sizeof head);
  report->hop_count = 0;
  return co_trc_fn_.ret(0);
}

void rq_gen_ufid_rpt(CO_CTX ctx, const ::req_id* id, const char* subreq, uint16_t original_reqid, uint32_t seq_no,
                     const date_time* submitted, const char* originator, uint32_t flags, const char* server,
                     const ufid_triple* ufid, const DC_FILE* file, const void* addresses) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  if (std::strncmp(server, tws->local_server, sizeof tws->local_server) == 0) {
    rq_release_local_ufid(ctx, ufid, id, subreq, file);
    return;
  }
  // The report is built in a buffer of the longest record, so that its
  // address list always fits.
  std::vector<uint8_t> buf(QE_MAX_LEN);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  store16le(&buf[QE_FIXED_LEN], V_LAST_VECTOR);
  common_report_fields(ctx, e);
  for (size_t i : {0, 3, 6, 9}) e->ng_values[i] = QE_NO_UFID;
  e->req_id = *id;
  std::memcpy(e->subreq_id, subreq, sizeof e->subreq_id);
  e->original_reqid = original_reqid;
  e->sna_seq_no = seq_no;
  e->submitted = *submitted;
  std::memcpy(e->originator, originator, strnlen(originator, sizeof e->originator));
  e->flags |= flags;
  e->local_origin = std::strncmp(id->server, tws->local_server, sizeof id->server) == 0 ? 1 : 0;
  std::memcpy(e->user, id->user, sizeof e->user);
  e->type = Q_UFID_RPT;
  e->unsolicited = 1;
  std::memcpy(e->int_source, server, strnlen(server, sizeof e->int_source));
  e->dc_names.int_source_ufid = *ufid;
  e->dc_names.int_source_file = *file;
  e->req_flags = 1;
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->dc_names.fetch_kind = e->dc_names.stored_kind = e->dc_names.delete_kind = DC_NAME_NONE;
  e->status = 1;
  if (!address_ufid_report(ctx, e, QE_MAX_LEN, addresses)) {
    log_ufid_report_failed(ctx, file, server);
    return;
  }
  const V_ADDRESS_HEAD head = read_head(co_v_struc_ptr(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST));
  int16_t hops = 0;
  if (rq_get_route(ctx, e, head.int_source.rgn, 0, e->connection, &hops, nullptr) != 0) {
    log_ufid_report_failed(ctx, file, server);
    return;
  }
  e->hop_count = static_cast<uint16_t>(hops);
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &size);
  uint16_t rc = co_put_secq(ctx, tws->sched_q, e, size, nullptr, nullptr);
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_UFID_RPT_PUT, rc);
}

void rq_log_xfer(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, entry->type, type_text);
  char connection[sizeof entry->connection + 1] = {};
  std::memcpy(connection, entry->connection, sizeof entry->connection);
  const bool routed = connection[0] != '\0';
  switch (entry->category) {
    case QE_COMMAND: {
      ::req_id named{};
      rq_get_reqid(ctx, entry, &named);
      co_reg_correl(ctx, &named, nullptr, nullptr, QE_COMMAND, nullptr);
      char text[sizeof co_tcb(ctx)->cor + 1] = {};
      std::memcpy(text, co_tcb(ctx)->cor, sizeof text - 1);
      if (routed)
        co_log2(ctx, KVXRQ040I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", text, type_text, connection);
      else
        co_log2(ctx, KVXRQ039I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", text, type_text);
      break;
    }
    case QE_REQUEST:
    case QE_REPORT: {
      const bool request = entry->category == QE_REQUEST;
      if (routed)
        co_log2(ctx, request ? KVXRQ042I : KVXRQ044I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", type_text, connection);
      else
        co_log2(ctx, request ? KVXRQ041I : KVXRQ043I, nullptr, CO_MSG_LOG, nullptr, "%s", type_text);
      break;
    }
    default:
      break;
  }
}

void rq_log_req_compl(CO_CTX ctx, uint16_t type, uint16_t status, uint16_t level) {
  CO_TRACE_FUNCTION(ctx);
  if (status != RQ_DELETED && status != RQ_COMPLETED_OK && status != RQ_COMPLETED_NOK) return;
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, type, type_text);
  if (status == RQ_DELETED)
    co_log2(ctx, KVXRQ149I, nullptr, CO_MSG_LOG, nullptr, "%s", type_text);
  else if (status == RQ_COMPLETED_OK)
    co_log2(ctx, KVXRQ147I, nullptr, CO_MSG_LOG, nullptr, "%s", type_text);
  else
    co_log2(ctx, KVXRQ148I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", type_text, level);
}

uint16_t rq_funct_text_type(const uint8_t* function) {
  const uint16_t type = co::bytes::load16le(function + rhdb_funct::type);
  const uint32_t flags = co::bytes::load32le(function + rhdb_funct::request_flags);
  return type == QE_TYPE_FETCH && (flags & (RR_SEND | RR_UNCAT_SEND)) ? uint16_t{QE_TYPE_STORE} : type;
}
