// What the benchmarks of the request-block API server share: records put
// into the database and blocks built as a remote client builds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rb_api.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

inline void put(CO_CTX ctx, int32_t db_id, const char* name, void* rec, uint32_t len) {
  const char* key = name;
  uint16_t rc = db_put(ctx, db_id, 1, &key, rec, len);
  if (rc != 0 && rc != DBE_REPLACED) die("db_put " + std::to_string(rc));
}

// A block of `length` bytes of a remote client's session.
inline Bytes block(uint16_t code, uint16_t length, uint32_t handle) {
  Bytes b(length, 0);
  co::bytes::store16le(b.data(), code);
  co::bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  co::bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  co::bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
  return b;
}

}  // namespace bench
