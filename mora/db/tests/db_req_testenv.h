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
#include "tests/support/db_list.h"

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
  db_list::List list = db_list::read_list(ctx, db_id, filter, size);
  *init_rc = list.init_rc;
  if (list.ended) *end_rc = list.end_rc;
  else ADD_FAILURE() << "list does not end";
  return std::move(list.records);
}

}  // namespace db_req_test
