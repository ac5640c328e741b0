// What the request-block API server's benchmarks share: records written into
// the benchmark's database, a command-line session's target and user, and
// blocks built as a client builds them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace rh_bench {

using Bytes = std::vector<uint8_t>;
namespace bytes = co::bytes;

inline void put(CO_CTX ctx, int32_t db_id, const char* name, void* rec, uint32_t len) {
  const char* key = name;
  const uint16_t rc = db_put(ctx, db_id, 1, &key, rec, len);
  if (rc != 0 && rc != DBE_REPLACED) bench::die("db_put " + std::to_string(rc));
}

// A target record NET.<name> (name of at most 8 characters).
inline void put_target(CO_CTX ctx, const char* name, uint8_t type, uint8_t mode) {
  auto trg = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(trg.get(), 0, sizeof *trg);
  bytes::field_put(trg->fixed.target_name, name);
  std::memcpy(trg->fixed.rr.rgn, "NET", 3);
  std::memcpy(trg->fixed.rr.ren, name, std::strlen(name));
  trg->fixed.type = type;
  trg->fixed.mode = mode;
  put(ctx, DB_TRG, name, trg.get(), sizeof *trg);
}

// Push target T1, and user BOB (no password, every target) of a profile
// with the given rights bytes.
inline void session_records(CO_CTX ctx, const char* profile, std::initializer_list<uint8_t> rights) {
  put_target(ctx, "T1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
  AUTH_PROFILE p{};
  bytes::field_put(p.name, profile);
  std::copy(rights.begin(), rights.end(), p.flags);
  put(ctx, DB_APR, profile, &p, sizeof p);
  USER_DEFINITION u{};
  bytes::field_put(u.name, "BOB");
  bytes::field_put(u.profile, profile);
  u.all_trg = 1;
  u.attempts_left = 3;
  put(ctx, DB_USR, "BOB", &u, sizeof u);
}

inline Bytes block(uint16_t code, uint32_t length, uint32_t handle) {
  Bytes b(length, 0);
  bytes::store16le(b.data(), code);
  bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
  return b;
}

// BOB's 'ON' from T1 on the command line.
inline Bytes on_block() {
  Bytes b = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_ON_TARGET), 64, "T1");
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_ON_USER), 16, "BOB");
  bytes::store16le(b.data() + RB_ON_CLIENT_KIND, RB_CLIENT_CLI);
  bytes::store32le(b.data() + RB_ON_VERSION, 2);
  bytes::store32le(b.data() + RB_ON_LEVEL, 2);
  return b;
}

}  // namespace rh_bench
