// Test helpers of the external record format and the keyed record access:
// targets in the shared target table (through the record API, as every
// program adds them), the number of a target, and structures laid out by
// the descriptor list of a record type.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_attach.h"
#include "mora/db/db_extfmt.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"

namespace db_test {

// An installation whose target table holds 20 targets.
class ServerDbTest : public DbTest {
 protected:
  std::string cfg_lines() const override { return "MAX TARGETS: 20\n"; }
};

// Adds a client target named `name` (at most 8 characters, also its REN);
// `server` names its server (empty: its own). The record API's result.
inline uint16_t add_target(CO_CTX ctx, const std::string& name, const std::string& server = "") {
  DB_TARGET_CONFIG rec{};
  std::strncpy(rec.fixed.target_name, name.c_str(), sizeof rec.fixed.target_name - 1);
  std::memcpy(rec.fixed.rr.rgn, "NET", 3);
  std::memcpy(rec.fixed.rr.ren, name.data(), std::min<size_t>(name.size(), sizeof rec.fixed.rr.ren));
  rec.fixed.type = DB_CLIENT;
  std::strncpy(rec.server_name, server.c_str(), sizeof rec.server_name - 1);
  const char* key = rec.fixed.target_name;
  return db_put(ctx, DB_TRG, 1, &key, &rec, sizeof rec);
}

// The target-table number of `name`, 0 when it has none.
inline uint32_t target_number(CO_CTX ctx, const std::string& name) {
  uint32_t number = 0;
  return db_get_trg_index(ctx, name.c_str(), &number) == 0 ? number : 0;
}

// The task attached to the keyed group for a scope, as a family function
// runs: the converters' name lookups read the shared tables.
class Attached {
 public:
  explicit Attached(CO_CTX ctx, uint16_t mode = 1) : ctx_(ctx), mode_(mode), rc_(dbr_in(ctx, mode, DB_TRG)) {}
  ~Attached() { dbr_out(ctx_, mode_, DB_TRG, 0); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  uint16_t rc() const { return rc_; }

 private:
  CO_CTX ctx_;
  uint16_t mode_;
  uint16_t rc_;
};

// The bytes a structure of db_id spans by its list: the end of its last
// field (array rows at their maximum).
inline size_t list_extent(int32_t db_id) {
  size_t end = 0;
  for (const extdesc* row = extdesc_lists[db_id]; row->type != DT_END; ++row)
    end = std::max<size_t>(end, row->offset + row->length * std::max<int16_t>(row->occurrences, 1));
  return end;
}

}  // namespace db_test
