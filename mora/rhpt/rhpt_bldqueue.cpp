// The scheduler entry of the scan's candidate (first version): the fixed
// part from the function record and the root, and a V_ADDRESS_LIST that
// addresses the target (through this server or the target's own server)
// or, at an intermediate node, the fan-out's block. Later work replaces
// this module whole.
//
// Entry fields set (the rest is zero):
//   56 request id, 144 function name     from the function record's key
//   160..387 schedule block              from the root (priority with it)
//   160 submit date and time             now
//   176 execution window (20)            the function's window in force
//   396 date and time                    the function's
//   412 category 2, 404 status 1, 414 type, 416 flags
//   420 originator                       the root's
//   484 cur_target                       the target, for this server's targets
//   628..1787 files, 1788, 1790 source, 1920 type data, 4952 hop count,
//   4954 api_submitted                   the function's
#include <cstring>

#include "mora/co/date.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;

void fixed_part(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* root, const uint8_t* fn) {
  auto* raw = reinterpret_cast<uint8_t*>(e);
  std::memcpy(&e->req_id, fn, sizeof e->req_id);
  std::memcpy(e->subreq_id, fn + 88, sizeof e->subreq_id);
  std::memcpy(raw + rhdb_sched::qe_offset, root + rhdb_root::sched_block, rhdb_sched::len);
  mrx_date d;
  mrx_time t;
  co_date_time(ctx, &d, &t);
  e->submitted = {d, t};
  std::memcpy(&e->exec_time_wnd, fn + rhdb_funct::exec_window, 20);
  std::memcpy(&e->status_date_time, fn + rhdb_funct::sched, 8);
  e->status = 1;
  e->category = QE_REQUEST;
  e->type = load16le(fn + rhdb_funct::type);
  e->flags = co::bytes::load32le(fn + rhdb_funct::request_flags);
  e->local_origin = local_request(ctx, e->req_id) ? 1 : 0;
  std::memcpy(e->originator, root + rhdb_root::originator, sizeof e->originator);
  std::memcpy(&e->dc_names, fn + rhdb_funct::subreq + rhdb_subreq::req_files, sizeof e->dc_names);
  e->history_reset = load16le(fn + rhdb_funct::history_reset);
  std::memcpy(e->source, fn + rhdb_funct::source, sizeof e->source);
  std::memcpy(e->type_data, fn + rhdb_funct::subreq + rhdb_subreq::type_data, sizeof e->type_data);
  e->hop_count = load16le(fn + rhdb_funct::hop_count);
  e->original_reqid = load16le(fn + rhdb_funct::original_reqid);
}

// A head for this request and one block of one target.
std::vector<uint8_t> one_target_list(CO_CTX ctx, const QUEUE_ENTRY* e, const RGN_REN& server, const RGN_REN& target) {
  std::vector<uint8_t> v(sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + V_ADDR_TARGET_LEN, 0);
  V_ADDRESS_HEAD head{};
  rq_target_rr(ctx, e->originator, &head.originator);
  rq_target_rr(ctx, e->req_id.server, &head.origin);
  head.count = 1;
  std::memcpy(v.data(), &head, sizeof head);
  V_ADDR_STRUCT block{server, 1, {}};
  std::memcpy(&v[sizeof head], &block, sizeof block);
  std::memcpy(&v[sizeof head + sizeof block], target.ren, V_ADDR_TARGET_LEN);
  return v;
}

}  // namespace

uint16_t rq_bld_queue(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* root, const uint8_t* fn, const uint8_t* target,
                      const uint8_t* fanout, uint16_t dest, RQ_FAIL_INFO*) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(e, 0, QE_EMPTY_LEN);
  store16le(reinterpret_cast<uint8_t*>(e) + QE_FIXED_LEN, CO_V_END);
  fixed_part(ctx, e, root, fn);
  std::vector<uint8_t> list;
  if (dest == RQ_DEST_INTERMEDIATE) {
    const uint16_t len = std::min<uint16_t>(load16le(fanout + rhdb_fanout_at::fan_blk_len),
                                            static_cast<uint16_t>(rhdb_fanout_at::max_fan_blk));
    list.assign(fanout + rhdb_fanout_at::addr_head, fanout + rhdb_fanout_at::addr_head + len);
  } else {
    const char* name = reinterpret_cast<const char*>(target + rhdb_target::target);
    const char* server = reinterpret_cast<const char*>(target + rhdb_target::server);
    RGN_REN server_rr{}, target_rr{};
    if (!rq_target_rr(ctx, server, &server_rr) || !rq_target_rr(ctx, name, &target_rr)) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_bld_queue", "target %.64s or server %.64s not configured", name, server);
      return co_trc_fn_.ret(RQ_RC_FAILED);
    }
    if (dest == RQ_DEST_LOCAL) std::memcpy(e->destination, name, sizeof e->destination);
    list = one_target_list(ctx, e, dest == RQ_DEST_LOCAL ? rq_tws(ctx)->local_rr : server_rr, target_rr);
  }
  void* at = co_qadd_vect(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST, static_cast<uint16_t>(list.size()));
  if (!at) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_bld_queue", "V_ADDRESS_LIST of %zu bytes does not fit", list.size());
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  std::memcpy(at, list.data(), list.size());
  return co_trc_fn_.ret(0);
}
