// Test helpers of the request, correlator and user families: targets in the
// shared target table (request and user records name servers and targets by
// their table numbers) and lists read to their end.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_api.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"

namespace db_req_test {

// Adds a local target (or, with `server` set, a server) to the target
// configuration and so to the shared target table.
inline uint16_t add_target(CO_CTX ctx, const char* name, const char* rgn, const char* ren, bool server = false) {
  return trg_test::put(ctx, *trg_test::target(name, ren, server ? DB_SERVER | DB_BASE_SYS : DB_TARGET_LOCAL,
                                              DB_TARGET_PUSH, rgn));
}

// Reads a list opened with db_init_list to its end: every record (`size`
// bytes each), the code of the init in *init_rc and the code that ended the
// list in *end_rc.
inline std::vector<std::vector<uint8_t>> read_list(CO_CTX ctx, int32_t db_id, void* filter, size_t size,
                                                   uint16_t* init_rc, uint16_t* end_rc) {
  std::vector<uint8_t> cb(512);
  std::vector<std::vector<uint8_t>> out;
  *init_rc = db_init_list(ctx, db_id, filter, cb.data(), static_cast<uint32_t>(cb.size()));
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<uint8_t> rec(size);
    uint16_t rc = db_get_more(ctx, db_id, cb.data(), rec.data(), static_cast<uint32_t>(size));
    if (rc) {
      *end_rc = rc;
      return out;
    }
    out.push_back(std::move(rec));
  }
  ADD_FAILURE() << "list does not end";
  return out;
}

}  // namespace db_req_test
