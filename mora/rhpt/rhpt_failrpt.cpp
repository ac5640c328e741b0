// Error reports of subrequests that cannot go on, and the cancel entry of
// one target.
//
// rq_fail_req_rpt: a failed function (a failed condition, a closed
// execution window, a destination rq_bld_queue refuses with 47, a cancel)
// becomes the error report of its request type (rq_err_report), addressed
// through a connection list (rhpt_connlist.cpp) to the destinations still
// waiting or held: a condition's to its target alone, a cancel's to those
// its command names, any other to every one (this server's alone when
// asked). One copy per connection block is handed over (rq_request_enq),
// which records it in the tree and sends it on toward the origin and the
// focal points (rhpt_report.cpp).
//
// rq_fail_qentry: an entry that cannot be routed goes back as its error
// report, which never carries a file use.
//
// rq_bld_can_req: the cancel entry of one target; when the request's
// originator is no longer defined here, the cancel names this server.
//
// The error context of the task (sense, level) is set for the time of a
// build and always reset to 0 after it.
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

// The error context for the time of a build.
class ErrorContext {
 public:
  ErrorContext(CO_CTX ctx, uint32_t sense) : f_(rhpt(ctx)) {
    f_->rpt_error = sense;
    rq_get_level(ctx, sense, &f_->rpt_level);
  }
  ~ErrorContext() { f_->rpt_error = 0, f_->rpt_level = 0; }
  ErrorContext(const ErrorContext&) = delete;
  ErrorContext& operator=(const ErrorContext&) = delete;

 private:
  RHPT_FIELDS* f_;
};

std::vector<uint8_t> entry_buffer() { return std::vector<uint8_t>(QE_MAX_LEN, 0); }

void trace_id(CO_CTX ctx, const char* what, const ::req_id& id, const char* function = "") {
  co_trc2(ctx, 1, TRC_RHPT, "rq_fail_req_rpt", "request %.16s.%.64s.%lu.%hu %s%.16s", id.user, id.server,
          static_cast<unsigned long>(id.seq_no), id.recursion_no, what, function);
}

// A fetch that this server originated reports as the store of the file it
// fetched.
void fetch_as_store(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (e->type != QE_TYPE_FETCH || !local_request(ctx, e->req_id)) return;
  co_trc2(ctx, 2, TRC_RHPT, "rq_fail_req_rpt", "building store report for fetch request");
  e->dc_names.stored_name.glob = e->dc_names.fetch_name;
  e->type = QE_TYPE_STORE;
}

void add_message(CO_CTX ctx, QUEUE_ENTRY* e, const RQ_FAIL_INFO* fail) {
  if (fail->det_flag == 0xFFFF) return;
  co_trc2(ctx, 2, TRC_RHPT, "rq_fail_req_rpt", "message reported adding to qentry");
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, e, QE_MAX_LEN, V_DET_DATA, V_DET_DATA_LEN));
  if (!v) return;
  store16le(v, fail->det_flag);
  std::memcpy(v + 2, fail->det_data, sizeof fail->det_data);
}

uint16_t destinations(CO_CTX ctx, QUEUE_ENTRY* e, QUEUE_ENTRY* command, const uint8_t* fn, const RQ_FAIL_INFO* fail,
                      RQ_CONN_LIST& list, bool this_server_only) {
  if (fail->type == RQ_FAIL_CANCEL) return bld_conn_lst_can(ctx, e, command, fn, list);
  if (fail->error == RQ_ERR_DELETED_BY_COND) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_fail_req_rpt", "Failing for conditioning");
    return bld_conn_lst_cond(ctx, e, fn, list, fail->server, fail->target);
  }
  return bld_conn_lst_com(ctx, e, nullptr, fn, list, nullptr, nullptr, this_server_only);
}

// A report may not hold a use of a file: the ids and names are emptied.
void drop_file_uses(CO_CTX ctx, QUEUE_ENTRY* e) {
  auto held = [](const ufid_triple& u) { return u.file_id != QE_NO_UFID && u.with_value != QE_NO_UFID; };
  if (held(e->dc_names.data_ufid))
    co_trc2(ctx, 1, TRC_RHPT, "rq_fail_qentry", "report holds data_ufid use - expect ufid problems");
  if (held(e->dc_names.int_source_ufid))
    co_trc2(ctx, 1, TRC_RHPT, "rq_fail_qentry", "report holds int_source_ufid use - expect ufid problems");
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  for (DC_FILE* f : {&e->dc_names.data_file, &e->dc_names.int_source_file}) {
    f->word = 0;
    f->name[0] = '\0';
  }
}

}  // namespace

void rq_fail_req_rpt(CO_CTX ctx, QUEUE_ENTRY* command, uint16_t recid, const RQ_FAIL_INFO* fail, uint16_t* scheduled,
                     uint16_t this_server_only) {
  CO_TRACE_FUNCTION(ctx);
  Record root = keyed(ctx, DB_RQR, fail->req_id), fn = keyed(ctx, DB_RQF, fail->req_id, fail->function);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) return trace_id(ctx, "not found", fail->req_id);
  if (rq_rhdb::get(ctx, DB_RQF, fn) != 0) return trace_id(ctx, "not found for subreq ", fail->req_id, fail->function);
  std::vector<uint8_t> buffer = entry_buffer();
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  bld_queue_com(ctx, e, fn.data(), root.data());
  std::memset(e->destination, 0, sizeof e->destination);
  std::memset(e->final_destination, 0, sizeof e->final_destination);
  ErrorContext error(ctx, fail->error);
  fetch_as_store(ctx, e);
  add_message(ctx, e, fail);
  if (rq_err_report(ctx, e, nullptr, fail->error) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_fail_req_rpt", "no report built");
    return;
  }
  RQ_CONN_LIST list;
  if (uint16_t rc = destinations(ctx, e, command, fn.data(), fail, list, this_server_only != 0); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_fail_req_rpt", "rc %hx building conn_list req %.16s.%.64s.%lu.%hu subreq %.16s", rc,
            fail->req_id.user, fail->req_id.server, static_cast<unsigned long>(fail->req_id.seq_no),
            fail->req_id.recursion_no, fail->function);
    return;
  }
  if (list.empty()) return;
  co_trc2(ctx, 2, TRC_RHPT, "rq_fail_req_rpt", "Something in conn_list ... scheduling");
  rq_schedule_connlist(ctx, recid, e, list, scheduled);
}

void rq_fail_qentry(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, uint16_t report_kind, uint32_t sense,
                    uint16_t* scheduled) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<uint8_t> buffer = entry_buffer();
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, entry, QE_MAX_LEN, &size);
  std::memcpy(buffer.data(), entry, size);
  auto* copy = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  if (rq_err_report(ctx, copy, nullptr, sense) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_fail_qentry", "no report built");
    return;
  }
  (void)report_kind;
  std::memset(copy->final_destination, 0, sizeof copy->final_destination);
  std::memset(copy->destination, 0, sizeof copy->destination);
  std::memset(copy->connection, 0, sizeof copy->connection);
  RHPT_FIELDS* f = rhpt(ctx);
  get_errors(ctx, copy, &f->rpt_error, &f->rpt_level);
  SF_DET_DATA detail{};
  sf_extract_detdata(ctx, copy, &detail);
  if (auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, copy, QE_MAX_LEN, V_DET_DATA, V_DET_DATA_LEN))) {
    store16le(v, 1);
    std::memcpy(v + 2, &detail, sizeof detail);
  }
  drop_file_uses(ctx, copy);
  rq_request_enq(ctx, recid, copy, RQ_NO_WORK_RECID);
  *scheduled = 1;
  f->rpt_error = 0, f->rpt_level = 0;
}

uint16_t rq_bld_can_req(CO_CTX ctx, const uint8_t* root, const uint8_t* function, const uint8_t* target,
                        QUEUE_ENTRY* out, uint16_t remote) {
  CO_TRACE_FUNCTION(ctx);
  const auto* t = reinterpret_cast<const char*>(target);
  co_trc2(ctx, 2, TRC_RHPT, "rq_bld_can_req", "Build the cancel queue entry for the request %.16s.%.64s.%lu.%hu.%.16s.%.64s.%.64s",
          t, t + 16, static_cast<unsigned long>(co::bytes::load32le(target + 80)), load16le(target + 84), t + 88,
          t + rhdb_target::server, t + rhdb_target::target);
  // The command being processed; `out` may be the buffer it was read into.
  const auto* command = reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry);
  ::req_id named;
  std::memcpy(&named, command->type_data, sizeof named);
  bld_queue_com(ctx, out, function, root);
  out->type = Q_CANCEL_CMD;
  out->category = QE_COMMAND;
  std::memset(out->type_data, 0, sizeof out->type_data);
  std::memcpy(out->type_data, &named, sizeof named);
  std::memcpy(out->type_data + sizeof(::req_id), function + 88, 16);
  if (!remote) {
    std::memcpy(out->final_destination, t + rhdb_target::target, 64);
    std::memcpy(out->destination, t + rhdb_target::target, 64);
  }
  // The cancel is this server's own command: a request whose originator
  // has been deleted since is still cancelled, in this server's name (an
  // address list needs an originator that is defined here).
  RGN_REN originator{};
  if (!(out->flags & RR_RGN_REN_ORG) && !rq_target_rr(ctx, out->originator, &originator)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_can_req", "originator %.64s not defined: the cancel names this server",
            out->originator);
    std::memcpy(out->originator, rq_tws(ctx)->local_server, sizeof out->originator);
  }
  return co_trc_fn_.ret(rq_fill_dest(ctx, out, t + rhdb_target::target, t + rhdb_target::server,
                                     rq_tws(ctx)->local_server, nullptr));
}
