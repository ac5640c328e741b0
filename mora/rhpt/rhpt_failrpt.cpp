// Error reports of subrequests that cannot go on: a failed condition, a
// closed execution window, an entry that cannot be routed, a function that
// cannot go to one destination (rq_bld_queue's 47). Each failed target gets
// the error report of its request type (rq_err_report), which
// rq_request_enq records in the tree (the target completes with the
// report's level, or as deleted by its condition) and sends on toward the
// origin and the focal points as it does every report (rhpt_report.cpp).
// The connection list of what must still be cancelled or completed comes
// with later work.
#include <cstring>
#include <vector>

#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

constexpr uint32_t kListLen = 332;

// Turns the entry into its error report and records it.
void report_failure(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint32_t sense) {
  if (rq_err_report(ctx, e, nullptr, sense) == 0) return;
  rq_request_enq(ctx, recid, e, RQ_NO_WORK_RECID);
}

// A destination that rq_bld_queue failed may have been left before its
// address was filled in (the file-id rules of fetch and store): its report
// is addressed to the target as any other function's entry is. False when
// it cannot be.
bool address_failed_destination(CO_CTX ctx, QUEUE_ENTRY* e, const Record& t, bool local) {
  if (!rq_addr_list(ctx, e, nullptr).empty()) return true;
  const char* name = reinterpret_cast<const char*>(&t[rhdb_target::target]);
  if (local) std::memcpy(e->destination, name, sizeof e->destination);
  return rq_fill_dest(ctx, e, name, reinterpret_cast<const char*>(&t[rhdb_target::server]), e->originator,
                      nullptr) == 0;
}

// The target records of the function still waiting: one domain, or all.
std::vector<Record> waiting_targets(CO_CTX ctx, const RQ_FAIL_INFO* fail, bool local_only) {
  std::vector<Record> out;
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, DB_RQT, &fail->req_id, fail->function, local_only ? rq_tws(ctx)->local_server : nullptr,
                  nullptr, nullptr, &key);
  uint8_t list[kListLen];
  if (db_init_list(ctx, DB_RQT, &key, list, kListLen) != 0) return out;
  Record t(sizeof(DB_TARGET_SUBREQ), 0);
  while (db_get_more(ctx, DB_RQT, list, t.data(), static_cast<uint32_t>(t.size())) == 0)
    if (load16le(&t[rhdb_target::status]) == RQ_WAIT_FOR_SCHED) out.push_back(t);
  return out;
}

}  // namespace

uint16_t rq_fail_req_rpt(CO_CTX ctx, QUEUE_ENTRY*, uint16_t recid, const RQ_FAIL_INFO* fail, uint16_t*,
                         uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  Record root = keyed(ctx, DB_RQR, fail->req_id), fn = keyed(ctx, DB_RQF, fail->req_id, fail->function);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(rq_rhdb::failed(ctx, rc, "db_get", 94));
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return co_trc_fn_.ret(rq_rhdb::failed(ctx, rc, "db_get", 95));
  std::vector<Record> targets;
  if (fail->target[0] != '\0') {
    Record t = keyed(ctx, DB_RQT, fail->req_id, fail->function, fail->server, fail->target);
    if (rq_rhdb::get(ctx, DB_RQT, t) == 0) targets.push_back(std::move(t));
  } else {
    targets = waiting_targets(ctx, fail, mode == 1);
  }
  std::vector<uint8_t> buffer(QE_MAX_LEN);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  for (const Record& t : targets) {
    const bool local = std::strncmp(reinterpret_cast<const char*>(&t[rhdb_target::server]),
                                    rq_tws(ctx)->local_server, 64) == 0;
    RQ_FAIL_INFO unused{};
    const uint16_t built = rq_bld_queue(ctx, e, root.data(), fn.data(), t.data(), nullptr,
                                        local ? RQ_DEST_LOCAL : RQ_DEST_REMOTE, &unused);
    // 47: the function cannot go to this destination, which is why it
    // fails here; the entry is complete but for the address.
    if (built == RQ_RC_COND_FAILED ? !address_failed_destination(ctx, e, t, local) : built != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_fail_req_rpt", "no report for target %.64s, rc %hx",
              reinterpret_cast<const char*>(&t[rhdb_target::target]), built);
      continue;
    }
    report_failure(ctx, recid, e, fail->error);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_fail_qentry(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, uint16_t, uint32_t sense, uint16_t*) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<uint8_t> buffer(QE_MAX_LEN);
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, entry, QE_MAX_LEN, &size);
  std::memcpy(buffer.data(), entry, size);
  report_failure(ctx, recid, reinterpret_cast<QUEUE_ENTRY*>(buffer.data()), sense);
  return co_trc_fn_.ret(0);
}
