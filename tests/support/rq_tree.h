// A request's tree read back from the request-handler database: one record
// by its key, and the records of one level (the functions of a request, the
// domains of a function, the targets of a domain) with their names and
// statuses. Shared by the processing task's tests and the test driver
// kvxtsr; nothing here depends on GoogleTest.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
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

// A request tree as tests write it: the root, its functions (one with an
// empty name for an ordinary request, one per plan entry for a plan), and
// under each function its target subrequests, grouped into one domain per
// serving server. `edit` may change a record before it is written (fields
// the description leaves 0).
struct TreeTarget {
  std::string server, target;
  uint16_t status;
};
struct TreeFunction {
  std::string name;
  uint16_t status;
  std::vector<TreeTarget> targets;
  std::vector<std::string> conditioned;  // the entries whose conditions depend on this one
};
struct Tree {
  std::string user, server;
  uint32_t seq = 0;
  uint16_t type = 1;  // request type; 64 a plan
  uint16_t status = 0;
  uint16_t plan_origin = 1;  // 1 a plan submitted here, 0 one that came from the network
  std::vector<TreeFunction> functions;
  std::function<void(int32_t db_id, Bytes& record)> edit;
};

// Writes the tree straight into the request-handler database, as the
// processing task leaves it (a record already there is replaced): the
// first failing db_put's code, or 0.
inline uint16_t put_tree(CO_CTX ctx, const Tree& t) {
  auto put = [&](int32_t db_id, const TreeFunction* f, const std::string& domain, const TreeTarget* target,
                 uint16_t status) -> uint16_t {
    const Level l = level_of(db_id);
    Bytes rec(l.size);
    auto* r = reinterpret_cast<char*>(rec.data());
    co::bytes::field_put(r, 16, t.user);
    co::bytes::field_put(r + 16, 64, t.server);
    co::bytes::store32le(rec.data() + 80, t.seq);
    co::bytes::store16le(rec.data() + l.status_at, status);
    if (db_id == DB_RQR) {
      co::bytes::store16le(rec.data() + rhdb_root::type, t.type);
      co::bytes::store16le(rec.data() + rhdb_root::expl_local, t.plan_origin);
    }
    if (f != nullptr) co::bytes::field_put(r + 88, 16, f->name);
    if (db_id == DB_RQF) {
      co::bytes::store16le(rec.data() + rhdb_funct::type, t.type == 64 ? 1 : t.type);
      uint8_t* plan = rec.data() + rhdb_funct::plan_block;
      co::bytes::store16le(plan, static_cast<uint16_t>(f->conditioned.size()));
      for (size_t i = 0; i < f->conditioned.size() && i < 32; ++i)
        co::bytes::field_put(reinterpret_cast<char*>(plan + 4 + 16 * i), 16, f->conditioned[i]);
    }
    if (!domain.empty()) co::bytes::field_put(r + 104, 64, domain);
    if (target != nullptr) co::bytes::field_put(r + 168, 64, target->target);
    if (t.edit) t.edit(db_id, rec);
    void* key = rec.data();
    const uint16_t put_rc = db_put(ctx, db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
    return put_rc == DBE_REPLACED ? 0 : put_rc;
  };
  uint16_t rc = put(DB_RQR, nullptr, "", nullptr, t.status);
  for (const TreeFunction& f : t.functions) {
    std::vector<std::string> domains;
    for (const TreeTarget& tg : f.targets)
      if (std::find(domains.begin(), domains.end(), tg.server) == domains.end()) domains.push_back(tg.server);
    for (size_t i = 0; rc == 0 && i < domains.size(); ++i) rc = put(DB_RQD, &f, domains[i], nullptr, f.status);
    for (size_t i = 0; rc == 0 && i < f.targets.size(); ++i)
      rc = put(DB_RQT, &f, f.targets[i].server, &f.targets[i], f.targets[i].status);
    if (rc == 0) rc = put(DB_RQF, &f, "", nullptr, f.status);
  }
  return rc;
}

// The same for one function named `function` whose targets of `server`
// all have the request's `status` (request type 0).
inline uint16_t put_tree(CO_CTX ctx, const std::string& user, const std::string& server, uint32_t seq,
                         const std::string& function, uint16_t status, const std::vector<std::string>& targets) {
  Tree t{user, server, seq, 0, status, 1, {{function, status, {}, {}}}, {}};
  for (const std::string& target : targets) t.functions[0].targets.push_back({server, target, status});
  return put_tree(ctx, t);
}

// The trees written in one transaction of the request-handler database:
// the first failing call's code, or 0 (nothing committed then).
inline uint16_t put_trees(CO_CTX ctx, const std::vector<Tree>& trees) {
  uint16_t rc = db_start_trans(ctx, DB_RQR);
  if (rc != 0) return rc;
  for (const Tree& t : trees)
    if ((rc = put_tree(ctx, t)) != 0) {
      db_rollback(ctx, DB_RQR);
      return rc;
    }
  return db_commit(ctx, DB_RQR);
}

}  // namespace rq_tree
