// A request tree of one function, one domain and one target record, in a
// given status, for tests that need a target with requests: root, function,
// domain (under `server`) and target records with their counts at 1.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"

namespace ar_test {

inline uint16_t put_tree(CO_CTX ctx, const ::req_id& id, const std::string& server, const std::string& target,
                         uint16_t status) {
  auto put_rec = [&](int32_t db_id, size_t size, const char* srv, const char* trg,
                     const std::vector<std::pair<size_t, uint16_t>>& words) -> uint16_t {
    RHDB_KEY key;
    char fn[16] = {};
    rq_set_rhdb_key(ctx, static_cast<uint16_t>(db_id), &id, fn, srv, trg, nullptr, &key);
    std::vector<uint8_t> r(size, 0);
    std::memcpy(r.data(), &key, std::min(size, sizeof key));
    if (db_id == DB_RQR) std::memset(&r[88], 0, sizeof key - 88);
    for (auto [at, v] : words) co::bytes::store16le(&r[at], v);
    void* k = r.data();
    const uint16_t rc = db_put(ctx, db_id, 1, &k, r.data(), static_cast<uint32_t>(size));
    return rc == DBE_REPLACED ? 0 : rc;
  };
  uint16_t rc = put_rec(DB_RQR, sizeof(DB_REQ), nullptr, nullptr, {{rhdb_root::counts, 1}, {rhdb_root::status, status}});
  if (rc == 0)
    rc = put_rec(DB_RQF, sizeof(DB_SUBREQ), nullptr, nullptr,
                 {{rhdb_funct::domain_counts, 1}, {rhdb_funct::target_counts, 1}, {rhdb_funct::status, status}});
  if (rc == 0)
    rc = put_rec(DB_RQD, sizeof(DB_SERVER_SUBREQ), server.c_str(), nullptr,
                 {{rhdb_domain::target_counts, 1}, {rhdb_domain::status, status}});
  if (rc == 0)
    rc = put_rec(DB_RQT, sizeof(DB_TARGET_SUBREQ), server.c_str(), target.c_str(), {{rhdb_target::status, status}});
  return rc;
}

}  // namespace ar_test
