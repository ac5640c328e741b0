// A request's tree read back from the request-handler database: one record
// by its key, and the records of one level (the functions of a request, the
// domains of a function, the targets of a domain) with their names and
// statuses. Shared by the processing task's tests and the test driver
// kvxtsr; nothing here depends on GoogleTest.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"
#include "tests/support/db_list.h"

namespace rq_tree {

using Bytes = std::vector<uint8_t>;

// Where a level's record holds its name and status.
struct Level {
  size_t size;
  size_t name_at;
  size_t name_width;
  size_t status_at;
};

inline Level level_of(int32_t db_id) {
  switch (db_id) {
    case DB_RQR: return {sizeof(DB_REQ), 0, 0, rhdb_root::status};
    case DB_RQF: return {sizeof(DB_SUBREQ), 88, 16, rhdb_funct::status};
    case DB_RQD: return {sizeof(DB_SERVER_SUBREQ), rhdb_domain::server, 64, rhdb_domain::status};
    case DB_RQV: return {sizeof(rhdb_qvector), 0, 0, 0};
    default: return {sizeof(DB_TARGET_SUBREQ), rhdb_target::target, 64, rhdb_target::status};
  }
}

// A record buffer of `db_id` holding the key of `id`, `function`, `server`
// and `target` (null: not part of the key).
inline Bytes keyed(CO_CTX ctx, int32_t db_id, const ::req_id& id, const char* function, const char* server,
                   const char* target) {
  char fn[16] = {};
  if (function) co::bytes::field_put_padded(fn, function, '\0');
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, static_cast<uint16_t>(db_id), &id, function ? fn : nullptr, server, target, nullptr, &key);
  Bytes r(level_of(db_id).size, 0);
  std::memcpy(r.data(), &key, std::min(r.size(), sizeof key));
  // The root's key is the request id alone; the bytes behind it are data.
  if (db_id == DB_RQR) std::memset(&r[RHDB_KEY_LEN_ROOT], 0, sizeof key - RHDB_KEY_LEN_ROOT);
  return r;
}

// One record, empty when the database answers anything but 0 (in *rc).
inline Bytes record(CO_CTX ctx, int32_t db_id, const ::req_id& id, const char* function, const char* server,
                    const char* target, uint16_t* rc) {
  Bytes r = keyed(ctx, db_id, id, function, server, target);
  void* kp = r.data();
  *rc = db_get(ctx, db_id, 0, &kp, r.data(), static_cast<uint32_t>(r.size()));
  return *rc == 0 ? r : Bytes();
}

inline uint16_t status_of(int32_t db_id, const Bytes& r) {
  return co::bytes::load16le(&r[level_of(db_id).status_at]);
}

struct Node {
  std::string name;
  uint16_t status;
};

// The records of one level under `function` (null: every function) and
// `server`, in the database's order.
inline std::vector<Node> level(CO_CTX ctx, int32_t db_id, const ::req_id& id, const char* function,
                               const char* server) {
  const Level l = level_of(db_id);
  Bytes filter = keyed(ctx, db_id, id, function, server, nullptr);
  const db_list::List list = db_list::read_list(ctx, db_id, filter.data(), l.size, SIZE_MAX);
  std::vector<Node> out;
  if (list.init_rc != 0) return out;
  for (const Bytes& r : list.records)
    out.push_back({std::string(co::bytes::field_get(reinterpret_cast<const char*>(&r[l.name_at]), l.name_width)),
                   status_of(db_id, r)});
  return out;
}

// Writes a request tree straight into the request-handler database, as the
// processing task leaves it: the root, one function, the domain of `server`
// and a target record per target, all in `status` (for tests that need
// pending requests without running the task). The first failing db_put's
// code, or 0.
inline uint16_t put_tree(CO_CTX ctx, const std::string& user, const std::string& server, uint32_t seq,
                         const std::string& function, uint16_t status, const std::vector<std::string>& targets) {
  auto put = [&](int32_t db_id, const std::string& domain, const std::string& target) -> uint16_t {
    const Level l = level_of(db_id);
    Bytes rec(l.size);
    auto* r = reinterpret_cast<char*>(rec.data());
    co::bytes::field_put(r, 16, user);
    co::bytes::field_put(r + 16, 64, server);
    co::bytes::store32le(rec.data() + 80, seq);
    co::bytes::store16le(rec.data() + l.status_at, status);
    if (db_id != DB_RQR) co::bytes::field_put(r + 88, 16, function);
    if (!domain.empty()) co::bytes::field_put(r + 104, 64, domain);
    if (!target.empty()) co::bytes::field_put(r + 168, 64, target);
    void* key = rec.data();
    return db_put(ctx, db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
  };
  uint16_t rc = put(DB_RQR, "", "");
  if (rc == 0) rc = put(DB_RQF, "", "");
  if (rc == 0) rc = put(DB_RQD, server, "");
  for (size_t i = 0; rc == 0 && i < targets.size(); ++i) rc = put(DB_RQT, server, targets[i]);
  return rc;
}

}  // namespace rq_tree
