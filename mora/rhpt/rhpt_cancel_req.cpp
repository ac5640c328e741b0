// The scan step of a cancel command: the next target of the named request
// whose delete is pending (pending_cmd 10, set by the command) and that
// belongs to the pass (this server's targets in the local pass, the others
// in the remote one) gets its cancel entry (rq_bld_can_req) and moves to
// 8; its hand-over moves it to 9 once the entry is in KVXRQWRK, on its way
// to the scheduler (rq_cancel_handed_on). One
// entry per call: the next call finds the next target because this one is
// no longer at 10. Answers: 0 an entry built,
// 3 nothing (more) in this pass, 6 a database failure (KVXRQ018E at places
// 105 to 110), another code of a routine below.
//
// The command's first vector narrows the walk: V_DOMAIN_LIST to the
// servers it names, V_TARGET_LIST to the targets it names. A name without
// a record (a server that the function does not use, a target without a
// record under that server) is passed over.
//
// The caller runs this inside a transaction of the request-handler
// database (rq_get_next_req), rolled back on 5 and 6.
//
// Crash story of a target's cancel, by its pending_cmd (the entry goes to
// KVXRQWRK after the step's commit, then the hand-over records 9
// (rq_cancel_handed_on), then it moves to KVXSHIPT):
//
// | killed                           | found at the restart     | what the task does                 |
// |----------------------------------|--------------------------|------------------------------------|
// | before the step's commit         | 10                       | builds the entry                   |
// | before the entry is in KVXRQWRK  | 8, no entry              | the command applied again puts it  |
// |                                  |                          | back to 10, and the walk builds it |
// | before the hand-over is recorded | 8, the entry in KVXRQWRK | finishes the entry: 9, moved on    |
// | before the move                  | 9, the entry in KVXRQWRK | finishes the entry: moved on       |
// | after the move                   | 9, the entry on KVXSHIPT | nothing: 9 is left as it is        |
//
// So each target's cancel reaches KVXSHIPT once: the work queue is
// finished before the command is applied again, and only a target at 8
// then has no entry anywhere.
//
// Walked from the start each time, a cancel of n targets would read n²/2
// target records. So a step that built an entry leaves, in the task's
// fields, each list level's position before the record it stood on, and
// the next step of the same element and pass opens each list there: it
// reads the function, the server and the target of the last entry again
// (that target, now at 8, answers 3) and goes on behind them. What lies
// before them was read by an earlier step of this walk and answered 3;
// only this walk's steps change a target's pending_cmd, and only the one
// it builds, so nothing there can qualify since. A step whose transaction
// was rolled back left its target at 10, and the next step reads it first.
// A level's position is taken only when its list is opened with the same
// key as then (the same function, the same server); a level left at a
// record no longer there is thus walked from its start.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint32_t kListLen = 332;

const QUEUE_ENTRY* command_of(CO_CTX ctx) { return reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry); }

uint16_t first_vector(const QUEUE_ENTRY* e) {
  return load16le(reinterpret_cast<const uint8_t*>(e) + QE_FIXED_LEN);
}

const char* name_at(const uint8_t* record, size_t at) { return reinterpret_cast<const char*>(record + at); }

// The names of the command's first vector when it is `id`: 0 with the list
// (empty when the vector names nothing), or the code of sf_trg_list.
uint16_t names_of(CO_CTX ctx, uint16_t id, std::vector<std::string>* out) {
  auto* command = const_cast<QUEUE_ENTRY*>(command_of(ctx));
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, command, QE_MAX_LEN, &len);
  std::span<const uint8_t> v = rq_entry_vector(ctx, command, len, id);
  if (!rq_target_vector_fits(v)) return 0;
  TRG_LIST* list = nullptr;
  const uint16_t rc = sf_trg_list(ctx, &list, reinterpret_cast<const TRG_LIST*>(v.data()), 1);
  if (rc != 0 && rc != SF_RC_UNDEFINED) return rc;
  for (uint32_t i = 0; list && i < list->count; ++i)
    out->emplace_back(co::bytes::field_get(sf_list_name(list, i), SF_NAME_LEN));
  if (list) co_free_int(ctx, list, "cancel_names");
  return 0;
}

static_assert(sizeof RHPT_FIELDS::cancel_pos[0] == kListLen);

// The list levels of the walk, the bit of each in `cancel_levels`.
enum Level : uint16_t { kFunctions = 0, kDomains = 1, kTargets = 2 };
constexpr uint16_t bit(Level l) { return uint16_t(1u << l); }

// The levels that this step may open where the last one stood: taken once
// per step, each level at its first opening.
thread_local uint16_t t_resume = 0;

// Runs `step` on each record of a list until it answers other than 3; the
// list is level `level` of the walk.
template <class Step>
uint16_t each_listed(CO_CTX ctx, Level level, int32_t db_id, Record key, int point, Step step) {
  uint8_t pos[kListLen] = {};
  if (uint16_t rc = db_init_list(ctx, db_id, key.data(), pos, kListLen); rc != 0)
    return rc == DBE_NOT_FOUND || rc == DBE_END_OF_LIST ? RQ_RC_NOTHING : failed(ctx, rc, "db_init_list", point);
  RHPT_FIELDS* f = rhpt(ctx);
  const size_t key_len = std::min(key.size(), sizeof f->cancel_key[level]);
  if (t_resume & bit(level)) {
    t_resume &= static_cast<uint16_t>(~bit(level));
    if (std::memcmp(f->cancel_key[level], key.data(), key_len) == 0) std::memcpy(pos, f->cancel_pos[level], kListLen);
  }
  std::memcpy(f->cancel_key[level], key.data(), key_len);
  Record r(rq_rhdb::record_size(db_id), 0);
  uint16_t rc = RQ_RC_NOTHING;
  while (rc == RQ_RC_NOTHING) {
    std::memcpy(f->cancel_pos[level], pos, kListLen);
    if (db_get_more(ctx, db_id, pos, r.data(), static_cast<uint32_t>(r.size())) != 0) break;
    rc = step(r);
  }
  return rc;
}

}  // namespace

uint16_t cancel_cmd(CO_CTX ctx, const ::req_id*, uint8_t* target, const uint8_t* function, QUEUE_ENTRY* out,
                    uint16_t dest_type) {
  const bool here = std::strncmp(name_at(target, rhdb_target::server), rq_tws(ctx)->local_server, 64) == 0;
  if (load16le(target + rhdb_target::pending_cmd) != RQ_DELETE_PENDING || here != (dest_type == RQ_DEST_LOCAL))
    return RQ_RC_NOTHING;
  Record root = keyed(ctx, DB_RQR, *reinterpret_cast<const ::req_id*>(target));
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return failed(ctx, rc, "db_get", 106);
  const uint16_t built = rq_bld_can_req(ctx, root.data(), function, target, out, dest_type == RQ_DEST_LOCAL ? 0 : 1);
  if (built == RQ_RC_NOTHING) return 0;
  if (built != 0) return built;
  co_trc2(ctx, 2, TRC_RHPT, "cancel_cmd", "Update the pending_cmd to delete scheduling");
  store16le(target + rhdb_target::pending_cmd, RQ_DELETE_SCHEDULING);
  return rq_update_entry(ctx, DB_RQT, target);
}

uint16_t cancel_trg(CO_CTX ctx, const ::req_id* id, const uint8_t* function, const uint8_t* domain, QUEUE_ENTRY* out,
                    uint16_t dest_type) {
  const char* fname = name_at(function, 88);
  const char* server = name_at(domain, rhdb_domain::server);
  if (first_vector(command_of(ctx)) == V_TARGET_LIST) {
    std::vector<std::string> names;
    if (uint16_t rc = names_of(ctx, V_TARGET_LIST, &names); rc != 0) return rc;
    uint16_t rc = RQ_RC_NOTHING;
    for (size_t i = 0; i < names.size() && rc == RQ_RC_NOTHING; ++i) {
      co_trc2(ctx, 3, TRC_RHPT, "cancel_trg", "processing target %s", names[i].c_str());
      Record t = keyed(ctx, DB_RQT, *id, fname, server, names[i].c_str());
      const uint16_t got = rq_rhdb::get(ctx, DB_RQT, t);
      if (got == DBE_NOT_FOUND || got == DBE_BAD_TARGET) {
        co_trc2(ctx, 3, TRC_RHPT, "cancel_trg", "record not found ... carry on");
        continue;
      }
      if (got != 0) return failed(ctx, got, "db_get", 110);
      rc = cancel_cmd(ctx, id, t.data(), function, out, dest_type);
    }
    return rc;
  }
  co_trc2(ctx, 3, TRC_RHPT, "cancel_trg", "Scan all targets of %.64s domain addressed by the sub-request %.16s", server,
          fname);
  return each_listed(ctx, kTargets, DB_RQT, keyed(ctx, DB_RQT, *id, fname, server), 109,
                     [&](Record& t) { return cancel_cmd(ctx, id, t.data(), function, out, dest_type); });
}

uint16_t cancel_dom(CO_CTX ctx, const ::req_id* id, const uint8_t* function, QUEUE_ENTRY* out, uint16_t dest_type) {
  const char* fname = name_at(function, 88);
  if (first_vector(command_of(ctx)) == V_DOMAIN_LIST) {
    std::vector<std::string> names;
    if (uint16_t rc = names_of(ctx, V_DOMAIN_LIST, &names); rc != 0) return rc;
    uint16_t rc = RQ_RC_NOTHING;
    for (size_t i = 0; i < names.size() && rc == RQ_RC_NOTHING; ++i) {
      Record d = keyed(ctx, DB_RQD, *id, fname, names[i].c_str());
      const uint16_t got = rq_rhdb::get(ctx, DB_RQD, d);
      // A server that this function does not use has nothing to cancel;
      // the other servers of the command still do.
      if (got == DBE_NOT_FOUND) {
        co_trc2(ctx, 3, TRC_RHPT, "cancel_dom", "no domain %s for the function ... carry on", names[i].c_str());
        continue;
      }
      if (got != 0) return failed(ctx, got, "db_get", 108);
      rc = cancel_trg(ctx, id, function, d.data(), out, dest_type);
    }
    return rc;
  }
  co_trc2(ctx, 3, TRC_RHPT, "cancel_dom", "Scan all domains addressed by the sub-request %.16s", fname);
  return each_listed(ctx, kDomains, DB_RQD, keyed(ctx, DB_RQD, *id, fname), 107,
                     [&](Record& d) { return cancel_trg(ctx, id, function, d.data(), out, dest_type); });
}

uint16_t rq_cancel_handed_on(CO_CTX ctx, const QUEUE_ENTRY* e) {
  CO_TRACE_FUNCTION(ctx);
  const std::string function(co::bytes::field_get(e->subreq_id, sizeof e->subreq_id));
  std::vector<std::pair<std::string, std::string>> targets;  // server, target
  if (e->destination[0] != '\0') {
    targets.emplace_back(co::bytes::field_get(rq_tws(ctx)->local_server, 64),
                         co::bytes::field_get(e->destination, sizeof e->destination));
  } else {
    bool whole = false;
    for (const AddrBlock& b : addr_blocks(rq_addr_list(ctx, const_cast<QUEUE_ENTRY*>(e), nullptr), &whole)) {
      const std::string server = configured_name(ctx, reinterpret_cast<const char*>(b.data));
      for (uint16_t i = 0; i < b.n_targets && !server.empty(); ++i) {
        char rr[16];
        std::memcpy(rr, b.data, 8);
        std::memcpy(rr + 8, b.target(i), 8);
        if (std::string target = configured_name(ctx, rr); !target.empty()) targets.emplace_back(server, target);
      }
    }
  }
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  for (const auto& [server, target] : targets) {
    Record t = keyed(ctx, DB_RQT, e->req_id, function.c_str(), server.c_str(), target.c_str());
    const uint16_t got = rq_rhdb::get(ctx, DB_RQT, t);
    if (got == DBE_NOT_FOUND || got == DBE_BAD_TARGET) continue;
    uint16_t rc = got != 0 ? failed(ctx, got, "db_get", 110) : 0;
    if (rc == 0 && load16le(&t[rhdb_target::pending_cmd]) == RQ_DELETE_SCHEDULING) {
      store16le(&t[rhdb_target::pending_cmd], RQ_DELETE_SCHEDULED);
      rc = rq_update_entry(ctx, DB_RQT, t.data());
    }
    if (rc != 0) {
      rq_trans_rollback(ctx);
      return co_trc_fn_.ret(rc);
    }
  }
  return co_trc_fn_.ret(rq_trans_commit(ctx) != 0 ? RQ_RC_FAILED : 0);
}

namespace {

// The levels a step that answered `rc` leaves for the next: those of its
// lists, when it built an entry.
uint16_t levels_left(uint16_t rc, bool functions_listed) {
  if (rc != 0) return 0;
  return static_cast<uint16_t>(bit(kDomains) | bit(kTargets) | (functions_listed ? bit(kFunctions) : 0));
}

// The step's walk (steps 2 and 3 of the command's scan).
uint16_t walk(CO_CTX ctx, const ::req_id& id, const char* function, QUEUE_ENTRY* out, uint16_t dest_type) {
  if (function[0] != '\0') {
    co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_req", "The subreq_id %s has been specified into the cancel command", function);
    Record fn = keyed(ctx, DB_RQF, id, function);
    if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return failed(ctx, rc, "db_get", 106);
    return cancel_dom(ctx, &id, fn.data(), out, dest_type);
  }
  co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_req", "Scan the subrequest of the request");
  return each_listed(ctx, kFunctions, DB_RQF, keyed(ctx, DB_RQF, id), 105,
                     [&](Record& fn) { return cancel_dom(ctx, &id, fn.data(), out, dest_type); });
}

}  // namespace

uint16_t rq_cancel_req(CO_CTX ctx, QUEUE_ENTRY* out, uint16_t dest_type) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  t_resume = f->cancel_dest == dest_type ? f->cancel_levels : 0;
  f->cancel_levels = 0;
  const QUEUE_ENTRY* command = command_of(ctx);
  ::req_id id;
  std::memcpy(&id, command->type_data, sizeof id);
  char function[17] = {};
  std::memcpy(function, command->type_data + sizeof id, 16);
  Record root = keyed(ctx, DB_RQR, id);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_req", "request %.16s.%.64s.%lu.%hu not found ... returning NO_MORE", id.user,
            id.server, static_cast<unsigned long>(id.seq_no), id.recursion_no);
    return co_trc_fn_.ret(RQ_RC_NOTHING);
  }
  const uint16_t rc = walk(ctx, id, function, out, dest_type);
  t_resume = 0;
  f->cancel_levels = levels_left(rc, function[0] == '\0');
  f->cancel_dest = dest_type;
  return co_trc_fn_.ret(rc);
}
