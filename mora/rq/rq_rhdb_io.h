// Record buffers of the request-handler database as the request handler's
// writers use them: a buffer of the type's full size with its key filled
// (rq_set_rhdb_key), read, written and deleted through the database layer,
// and a failure logged as KVXRQ018E with the call and its point.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"

namespace rq_rhdb {

using Record = std::vector<uint8_t>;

inline size_t record_size(int32_t db_id) {
  switch (db_id) {
    case DB_RQR: return sizeof(DB_REQ);
    case DB_RQF: return sizeof(DB_SUBREQ);
    case DB_RQD: return sizeof(DB_SERVER_SUBREQ);
    case DB_RQT: return sizeof(DB_TARGET_SUBREQ);
    case DB_RQV: return sizeof(rhdb_qvector);
    default: return sizeof(rhdb_fanout);
  }
}

// A record buffer of the type's full size with its key filled; names left
// out are "*" as the list functions want them, except in a root's buffer.
inline Record keyed(CO_CTX ctx, int32_t db_id, const ::req_id& id, const char* function = nullptr,
                    const char* server = nullptr, const char* target = nullptr, const char* rgn_ren = nullptr) {
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, static_cast<uint16_t>(db_id), &id, function, server, target, rgn_ren, &key);
  const size_t size = record_size(db_id);
  Record r(size, 0);
  std::memcpy(r.data(), &key, std::min(size, sizeof key));
  if (db_id == DB_RQR) std::memset(r.data() + sizeof(::req_id), 0, std::min(size, sizeof key) - sizeof(::req_id));
  return r;
}

inline uint16_t put(CO_CTX ctx, int32_t db_id, Record& r) {
  void* key = r.data();
  return db_put(ctx, db_id, 0, &key, r.data(), static_cast<uint32_t>(r.size()));
}
inline uint16_t get(CO_CTX ctx, int32_t db_id, Record& r, uint32_t length) {
  void* key = r.data();
  return db_get(ctx, db_id, 0, &key, r.data(), length);
}
inline uint16_t get(CO_CTX ctx, int32_t db_id, Record& r) {
  return get(ctx, db_id, r, static_cast<uint32_t>(r.size()));
}
inline uint16_t del(CO_CTX ctx, int32_t db_id, Record& r) {
  void* key = r.data();
  return db_del(ctx, db_id, 0, &key);
}

// KVXRQ018E with the code, the call and the point; the caller's 6.
inline uint16_t failed(CO_CTX ctx, uint16_t rc, const char* call, int point) {
  co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, call, point);
  return 6;
}

// Every record of a list (a selection made by keyed(), "*" for all names),
// read whole before the caller writes any: 0 (none found counts as an
// empty list), or KVXRQ018E's 6 when the list cannot be started.
inline uint16_t list_all(CO_CTX ctx, int32_t db_id, const Record& selection, int point, std::vector<Record>* out) {
  constexpr uint32_t kListLen = 332;
  Record key = selection;
  uint8_t state[kListLen];
  if (uint16_t rc = db_init_list(ctx, db_id, key.data(), state, kListLen); rc != 0) {
    if (rc == DBE_NOT_FOUND) return 0;
    return failed(ctx, rc, "db_init_list", point);
  }
  for (;;) {
    Record r(record_size(db_id), 0);
    if (db_get_more(ctx, db_id, state, r.data(), static_cast<uint32_t>(r.size())) != 0) return 0;
    out->push_back(std::move(r));
  }
}

}  // namespace rq_rhdb
