// The one commit of the request-handling programs' transactions: a transaction on
// the request-handler database and the file-id release list of the same
// unit of work.
//
// Order, and why:
//   1. the pending releases are written into the transaction as records of
//      their own (saved-vector records of a request id that no user can
//      submit: user "#RELEASE", this server, sequence and recursion all
//      ones (the main program's sequence ends in a zero bit), one record
//      per 121 releases);
//   2. the database commits: the tree and the releases it owes are durable
//      together; a failed commit rolls both back and releases nothing;
//   3. the releases are carried out;
//   4. their records are deleted in a transaction of their own.
// A kill between 2 and 4 leaves the records: rq_trans_finish, at the
// task's next start, carries them out again (a use released twice answers
// "use not set", which the release accepts) and deletes them. So no file
// id is released while a committed record still names it, and none is
// left held by a record that a failed commit never wrote.
#include <cstdio>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"

namespace {

constexpr int32_t kRhDb = 17;
constexpr size_t kRelease = 528;
constexpr size_t kPerRecord = rhdb_qvector_at::max_vectors / kRelease;

// The main program's records have their own sequence number: each program
// carries out and deletes only the releases its own commits owe.
::req_id pending_id(CO_CTX ctx) {
  ::req_id id{};
  co::bytes::field_put(id.user, "#RELEASE");
  std::memcpy(id.server, rq_tws(ctx)->local_server, sizeof id.server);
  const bool main_program = std::strncmp(co_tcb(ctx)->task_name, "kvxrhmn", sizeof co_tcb(ctx)->task_name) == 0;
  id.seq_no = main_program ? 0xFFFFFFFE : 0xFFFFFFFF;
  id.recursion_no = 0xFFFF;
  return id;
}

std::vector<uint8_t> pending_record(CO_CTX ctx, uint32_t n) {
  char function[17];
  std::snprintf(function, sizeof function, "%08X", n);
  RHDB_KEY key;
  const ::req_id id = pending_id(ctx);
  rq_set_rhdb_key(ctx, DB_RQV, &id, function, nullptr, nullptr, nullptr, &key);
  std::vector<uint8_t> rec(sizeof(rhdb_qvector), 0);
  std::memcpy(rec.data(), &key, sizeof(::req_id) + sizeof key.function);
  return rec;
}

// Writes the releases into records 0..; 0 or the database's code.
uint16_t keep_pending(CO_CTX ctx, const std::vector<uint8_t>& releases) {
  for (uint32_t n = 0; n * kPerRecord * kRelease < releases.size(); ++n) {
    const size_t from = n * kPerRecord * kRelease;
    const size_t len = std::min(kPerRecord * kRelease, releases.size() - from);
    auto rec = pending_record(ctx, n);
    co::bytes::store32le(&rec[rhdb_qvector_at::length], static_cast<uint32_t>(len));
    std::memcpy(&rec[rhdb_qvector_at::vectors], releases.data() + from, len);
    void* key = rec.data();
    const uint16_t rc = db_put(ctx, DB_RQV, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
    if (rc != 0 && rc != DBE_REPLACED) return rc;
  }
  return 0;
}

// Carries out and deletes every pending record, record by record.
uint16_t finish_pending(CO_CTX ctx) {
  for (uint32_t n = 0;; ++n) {
    auto rec = pending_record(ctx, n);
    void* key = rec.data();
    uint16_t rc = db_get(ctx, DB_RQV, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
    if (rc == DBE_NOT_FOUND) return 0;
    if (rc != 0) return rc;
    const uint32_t len = std::min<uint32_t>(co::bytes::load32le(&rec[rhdb_qvector_at::length]),
                                            rhdb_qvector_at::max_vectors);
    rq_ufid_carry_out(ctx, std::span<const uint8_t>(&rec[rhdb_qvector_at::vectors], len));
    rq_step(RQ_STEP_UFID_RELEASED);
    if ((rc = db_start_trans(ctx, kRhDb)) != 0) return rc;
    key = rec.data();
    if ((rc = db_del(ctx, DB_RQV, 0, &key)) != 0 || (rc = db_commit(ctx, kRhDb)) != 0) {
      db_rollback(ctx, kRhDb);
      return rc;
    }
  }
}

}  // namespace

uint16_t rq_trans_start(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = db_start_trans(ctx, kRhDb); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_trans_start", "db_start_trans returned %hx", rc);
    char text[128] = {};
    db_get_type_str(ctx, kRhDb, text);
    co_log2(ctx, KVXRQ014E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  rq_ufid_start_trans(ctx);
  return co_trc_fn_.ret(0);
}

uint16_t rq_trans_commit(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  const std::vector<uint8_t> releases = rq_ufid_pending(ctx);
  uint16_t rc = keep_pending(ctx, releases);
  rq_step(RQ_STEP_BEFORE_COMMIT);
  if (rc == 0) rc = db_commit(ctx, kRhDb);
  if (rc != 0) {
    co_log2(ctx, KVXRQ015E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    db_rollback(ctx, kRhDb);
    rq_ufid_rollback(ctx);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  rq_ufid_forget(ctx);
  rq_step(RQ_STEP_COMMITTED);
  if (releases.empty()) return co_trc_fn_.ret(0);
  rq_step(RQ_STEP_TRANS_COMMITTED);
  if ((rc = finish_pending(ctx)) != 0) co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_del", 215);
  return co_trc_fn_.ret(0);
}

uint16_t rq_trans_rollback(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  rq_ufid_rollback(ctx);
  if (uint16_t rc = db_rollback(ctx, kRhDb); rc != 0) {
    co_log2(ctx, KVXRQ016E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_trans_finish(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(finish_pending(ctx));
}
