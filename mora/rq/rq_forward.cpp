// Forwarding: the decisions the request handler takes on an entry's
// address list (V_ADDRESS_LIST, vector 12) when the entry is not for this
// server alone, or cannot be carried out here.
//
// V_ADDRESS_LIST (read through the bounded reader, within the vector's own
// length):
//   0 originator  16 source  32 intermediate source  48 report-to
//   64 origin (RGN char[8] + REN char[8] each)  80 u16 address blocks
//   84 blocks: RGN[8] REN[8] u16 n, 2 bytes, then n targets of 8 bytes
// A vector shorter than its head counts as none.
//
// Address flags (rq_get_addr_flag), each against the local RGN.REN:
//   RQ_ADDR_ORIGIN 0x01 this server is the origin
//   RQ_ADDR_REPORT_TO 0x02 it is the report-to server
//   RQ_ADDR_NO_REPORT_TO 0x04 there is no report-to server
//   RQ_ADDR_LOCAL 0x08 an address block is for this server
//   RQ_ADDR_REMOTE 0x10 an address block is for another server
//
// A report goes to the report-to focal point (the first focal point of the
// configuration, rq_init_trgs) when it is a CM success or failure report
// that did not come from an intermediate node, else back to its origin;
// with no focal point configured, or at the origin itself, it is dropped.
//
// Every entry argument lies in a buffer of QE_MAX_LEN bytes (the read area
// of one queue record), so an appended vector always has its room checked;
// a caller that holds the record's length passes it, so that a chain
// without its end marker is not followed into the stale bytes behind the
// record.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_tws.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr size_t kCancelledServerOff = 1936;

bool same_rr(const RGN_REN& a, const RGN_REN& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool given(const RGN_REN& rr) { return rr.rgn[0] != '\0'; }

// The first address block's server, if the list has one.
bool first_block(std::span<uint8_t> list, RGN_REN* server) {
  co::ByteReader r(list.data(), list.size());
  return r.seek(sizeof(V_ADDRESS_HEAD)) && r.bytes(server, sizeof *server);
}

void write_head(std::span<uint8_t> list, const V_ADDRESS_HEAD& head) { std::memcpy(list.data(), &head, sizeof head); }

}  // namespace

std::span<uint8_t> rq_addr_list(CO_CTX ctx, QUEUE_ENTRY* entry, V_ADDRESS_HEAD* head, uint32_t entry_len) {
  auto* data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, entry, entry_len, V_ADDRESS_LIST));
  if (!data) return {};
  const uint16_t length = co::bytes::load16le(data - 2);
  if (length < sizeof(V_ADDRESS_HEAD)) return {};
  if (head) std::memcpy(head, data, sizeof *head);
  return {data, length};
}

uint16_t rq_get_addr_flag(CO_CTX ctx, QUEUE_ENTRY* entry) { return rq_get_addr_flag(ctx, entry, QE_MAX_LEN); }

uint16_t rq_get_addr_flag(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t entry_len) {
  CO_TRACE_FUNCTION(ctx);
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, entry, &head, entry_len);
  if (list.empty()) return co_trc_fn_.ret(0);
  const RGN_REN& local = rq_tws(ctx)->local_rr;
  uint16_t flags = same_rr(head.origin, local) ? RQ_ADDR_ORIGIN : 0;
  if (head.report_to.rgn[0] == '\0' && head.report_to.ren[0] == '\0')
    flags |= RQ_ADDR_NO_REPORT_TO;
  else if (same_rr(head.report_to, local))
    flags |= RQ_ADDR_REPORT_TO;
  co::ByteReader r(list.data(), list.size());
  r.seek(sizeof(V_ADDRESS_HEAD));
  for (uint16_t i = 0; i < head.count; ++i) {
    RGN_REN server;
    uint16_t n = 0;
    if (!r.bytes(&server, sizeof server) || !r.u16(n) || !r.skip(2 + size_t{n} * V_ADDR_TARGET_LEN)) {
      co_trc2(ctx, 1, TRC_RHLIB, "rq_get_addr_flag", "address block %hu passes the vector's end", i);
      break;
    }
    flags |= same_rr(server, local) ? RQ_ADDR_LOCAL : RQ_ADDR_REMOTE;
    if ((flags & (RQ_ADDR_LOCAL | RQ_ADDR_REMOTE)) == (RQ_ADDR_LOCAL | RQ_ADDR_REMOTE)) break;
  }
  return co_trc_fn_.ret(flags);
}

uint16_t rq_route_cmd(CO_CTX ctx, QUEUE_ENTRY* command, CO_QUEUE_REC* source, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  if (command->type != Q_CANCEL_CMD) return co_trc_fn_.ret(0);
  std::span<uint8_t> list = rq_addr_list(ctx, command, nullptr, length);
  RGN_REN dest;
  if (list.empty() || !first_block(list, &dest) || same_rr(dest, tws->local_rr)) return co_trc_fn_.ret(0);
  const char* cancelled_server = reinterpret_cast<const char*>(command) + kCancelledServerOff;
  if (std::strncmp(cancelled_server, tws->local_server, sizeof tws->local_server) == 0) return co_trc_fn_.ret(0);
  int16_t hops = 0;
  if (rq_get_route(ctx, command, dest.rgn, 0, command->connection, &hops, nullptr) != 0) {
    co_log_corr(ctx, KVXRQ122W, "%.8s|%.8s", dest.rgn, dest.ren);
    return co_trc_fn_.ret(0);
  }
  command->hop_count = static_cast<uint16_t>(hops);
  rq_log_xfer(ctx, command);
  command->status = 1;
  uint16_t id = recid;
  uint16_t rc = co_xfer_secq(ctx, source, tws->sched_q, command, length, &id, nullptr);
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_CMD_XFER, rc);
  return co_trc_fn_.ret(1);
}

uint16_t rq_set_report_to(CO_CTX ctx, QUEUE_ENTRY* report) {
  CO_TRACE_FUNCTION(ctx);
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, report, &head);
  if (list.empty()) return co_trc_fn_.ret(0);
  const bool cm = rq_rep_is_cm(ctx, report->type) != 0;
  const uint16_t flags = rq_get_addr_flag(ctx, report);
  const bool from_intermediate = (flags & RQ_ADDR_NO_REPORT_TO) && !(flags & RQ_ADDR_LOCAL);
  bool to_focal = false;
  if (!from_intermediate && cm) {
    const uint16_t status = rq_res_part(ctx, report)->status;
    to_focal = status < 4;
    if (status > 4) co_trc2(ctx, 2, TRC_RHLIB, "rq_set_report_to", "unexpected report status %hu", status);
  }
  RQ_TWS* tws = rq_tws(ctx);
  if (to_focal) {
    if (!given(tws->report_to_rr)) {
      co_trc2(ctx, 2, TRC_RHLIB, "rq_set_report_to", "report-to focal point not configured - drop report");
      return co_trc_fn_.ret(RQ_DROP_REPORT);
    }
    head.report_to = tws->report_to_rr;
  } else {
    if (flags & RQ_ADDR_ORIGIN) {
      co_trc2(ctx, 2, TRC_RHLIB, "rq_set_report_to", "local server is origin server - drop report");
      return co_trc_fn_.ret(RQ_DROP_REPORT);
    }
    head.report_to = head.origin;
  }
  write_head(list, head);
  report->hop_count = 0;
  return co_trc_fn_.ret(0);
}

uint16_t rq_route_rep_conn(CO_CTX ctx, QUEUE_ENTRY* report) {
  CO_TRACE_FUNCTION(ctx);
  V_ADDRESS_HEAD head;
  if (rq_addr_list(ctx, report, &head).empty()) return co_trc_fn_.ret(RQ_NO_ROUTE);
  int16_t hops = static_cast<int16_t>(report->hop_count);
  uint16_t rc = rq_get_route(ctx, report, head.report_to.rgn, 0, report->connection, &hops, nullptr);
  report->hop_count = static_cast<uint16_t>(hops);
  if (rc != 0)
    co_log_corr(ctx, KVXRQ097W, "%.8s|%.8s", head.report_to.rgn, head.report_to.ren);
  std::memset(report->destination, 0, sizeof report->destination);
  return co_trc_fn_.ret(rc);
}

bool rq_add_det_data(CO_CTX ctx, QUEUE_ENTRY* entry) {
  SF_DET_DATA detail{};
  sf_extract_detdata(ctx, entry, &detail);
  auto* data = static_cast<uint8_t*>(co_qadd_vect(ctx, entry, QE_MAX_LEN, V_DET_DATA, V_DET_DATA_LEN));
  if (!data) return false;
  co::bytes::store16le(data, 1);
  std::memcpy(data + 2, &detail, sizeof detail);
  return true;
}

namespace {

// An entry without room for the detail data goes on without it.
void add_detail(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* length) {
  if (!rq_add_det_data(ctx, entry)) {
    co_trc2(ctx, 2, TRC_RHLIB, "rq_build_and_route", "no room for the detail data in the entry of %hu bytes", *length);
    return;
  }
  *length = static_cast<uint16_t>(*length + V_DET_DATA_LEN + 4);
}

}  // namespace

void rq_build_and_route(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t sense, uint16_t recid, uint16_t* length,
                        uint16_t* removed, uint16_t source, uint16_t add_detail_flag) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  CO_QUEUE_REC* queue = source == RQ_FROM_INPUT ? tws->ipt_q : tws->ord_q;
  bool remove = true;
  if (entry->category == QE_REQUEST) {
    if (rq_err_report(ctx, entry, nullptr, sense) && rq_set_report_to(ctx, entry) == 0 &&
        rq_route_rep_conn(ctx, entry) == 0)
      remove = false;
  } else if (entry->category == QE_COMMAND && rq_route_cmd(ctx, entry, queue, recid, *length)) {
    // Sent on: the record has left its queue already, so the caller must
    // not take it up again; only an ordered-list element is left to drop.
    uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
    if (source != RQ_FROM_INPUT && rq_search_recid(ctx, recid, &prev, &index) == 1) mr_del_list(ctx, index, prev);
    *removed = 1;
    return;
  }
  if (remove) {
    if (source == RQ_FROM_INPUT) {
      uint16_t rc = rq_delelt_ufid(ctx, tws->ipt_q, recid, entry);
      if (rc != 0) rq_log_and_abort(ctx, RQ_PT_IPT_DELETE, rc);
    } else if (uint16_t rc = rq_rem_from_order(ctx, entry, recid); rc != 0) {
      co_trc2(ctx, 2, TRC_RHLIB, "rq_build_and_route", "rq_rem_from_order returned rc = %hx", rc);
    }
    *removed = 1;
  }
  if (!*removed && add_detail_flag) add_detail(ctx, entry, length);
}
