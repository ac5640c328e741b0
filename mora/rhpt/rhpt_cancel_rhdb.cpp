// The cancel's step on what of the named request was never handed to the
// scheduler: every function the command names (all of them when it names
// none) fails with a cancel report of sense X'081F0000' (the DELETE
// command) toward the waiting and held targets the command's vectors name
// (rq_fail_req_rpt, bld_conn_lst_can); the report ends those targets
// DELETED_BY_USER in the tree. What was handed over is cancelled through
// the scheduler afterwards (rq_cancel_req). A missing request or a list
// that cannot start is only traced.
#include <cstring>

#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

constexpr uint32_t kListLen = 332;

}  // namespace

void rq_cancel_rhdb_req(CO_CTX ctx, QUEUE_ENTRY* command, uint16_t recid, uint16_t* applied) {
  CO_TRACE_FUNCTION(ctx);
  ::req_id id;
  std::memcpy(&id, command->type_data, sizeof id);
  char function[17] = {};
  std::memcpy(function, command->type_data + sizeof id, 16);
  Record root = keyed(ctx, DB_RQR, id);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_rhdb_req", "request %.16s.%.64s.%lu.%hu not found", id.user, id.server,
            static_cast<unsigned long>(id.seq_no), id.recursion_no);
    return;
  }
  Record key = keyed(ctx, DB_RQF, id, function[0] ? function : nullptr);
  uint8_t pos[kListLen] = {};
  if (uint16_t rc = db_init_list(ctx, DB_RQF, key.data(), pos, kListLen); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_cancel_rhdb_req", "init_list failed  %.16s.%.64s.%lu.%hu %s, rc was %hx", id.user,
            id.server, static_cast<unsigned long>(id.seq_no), id.recursion_no, function, rc);
    return;
  }
  // Every function first: the reports write the tree the list reads.
  std::vector<Record> functions;
  for (Record fn(sizeof(DB_SUBREQ), 0);
       db_get_more(ctx, DB_RQF, pos, fn.data(), static_cast<uint32_t>(fn.size())) == 0;)
    functions.push_back(fn);
  for (const Record& fn : functions) {
    RQ_FAIL_INFO fail{};
    std::memcpy(&fail.req_id, fn.data(), sizeof fail.req_id);
    std::memcpy(fail.function, &fn[88], sizeof fail.function);
    co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_rhdb_req", "processing function %.16s", fail.function);
    rq_reg_correl(ctx, &fail.req_id, fail.function, nullptr, QE_COMMAND, nullptr);
    fail.type = RQ_FAIL_CANCEL;
    fail.error = RQ_ERR_DELETED_BY_USER;
    fail.det_flag = 0xFFFF;
    rq_fail_req_rpt(ctx, command, recid, &fail, applied, 0);
  }
}
