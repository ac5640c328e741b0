// Helpers of the target table and target record tests: records built from a
// few fields, the record API calls by name, and a copy of the whole shared
// target table taken under DBR_MEM for comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_trgtab_int.h"
#include "mora/db/tests/db_testenv.h"

namespace trg_test {

inline std::unique_ptr<DB_TARGET_CONFIG> target(const std::string& name, const std::string& ren,
                                                uint8_t type = DB_CLIENT | DB_TARGET_REMOTE,
                                                uint8_t mode = DB_TARGET_PUSH, const std::string& rgn = "NET1",
                                                const std::string& server = "") {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  co::bytes::field_put_padded(r->fixed.target_name, name, '\0');
  co::bytes::field_put(r->fixed.description, "target " + name);
  co::bytes::field_put_padded(r->fixed.rr.rgn, rgn, '\0');
  co::bytes::field_put_padded(r->fixed.rr.ren, ren, '\0');
  r->fixed.type = type;
  r->fixed.mode = mode;
  r->fixed.os_code = 1;
  std::strncpy(r->server_name, server.c_str(), sizeof r->server_name - 1);
  std::strcpy(r->customer, "customer");
  r->num_hw = 1;
  std::strcpy(r->hw[0].name, "CPU");
  std::strcpy(r->hw[0].value, "486");
  return r;
}

inline uint16_t put(CO_CTX ctx, const DB_TARGET_CONFIG& r) {
  const char* key = r.fixed.target_name;
  return db_put(ctx, DB_TRG, 1, &key, const_cast<DB_TARGET_CONFIG*>(&r), sizeof r);
}
inline uint16_t del(CO_CTX ctx, const std::string& name) {
  const char* key = name.c_str();
  return db_del(ctx, DB_TRG, 1, &key);
}
inline uint16_t get(CO_CTX ctx, const std::string& name, void* rec, uint32_t len) {
  const char* key = name.c_str();
  return db_get(ctx, DB_TRG, 1, &key, rec, len);
}
// The target number of a name, 0 when there is none.
inline uint32_t number(CO_CTX ctx, const std::string& name) {
  uint32_t n = 0;
  return db_get_trg_index(ctx, name.c_str(), &n) == 0 ? n : 0;
}

// All names in name order through the target list of the record API.
inline std::vector<std::string> list_names(CO_CTX ctx, const DB_TRG_SELECT* sel = nullptr) {
  DB_TRG_SELECT none = {};
  DB_TRG_SELECT s = sel ? *sel : none;
  alignas(8) uint8_t block[DB_TRG_LIST_SIZE];
  std::vector<std::string> names;
  if (db_init_list(ctx, DB_TRG, &s, block, sizeof block) != 0) return names;
  TRG_CNTL e;
  while (db_get_more(ctx, DB_TRG, block, &e, sizeof e) == 0) names.emplace_back(e.target_name);
  return names;
}

// Runs `body` with the task attached for db_id 4 (DBR_MEM held).
template <typename Body>
void attached(CO_CTX ctx, Body body) {
  ASSERT_EQ(dbr_in(ctx, 0, DB_TRG), 0);
  body(trg_table(ctx));
  dbr_out(ctx, 0, DB_TRG, 0);
}

// A copy of the table: used entries (status part and in-use mark as they
// are), both indexes whole, the counts and the focal-point list.
struct Snapshot {
  std::vector<std::string> entries;  // one per slot; empty for a free slot
  std::vector<uint32_t> by_name, by_dsu;
  uint32_t used = 0, local = 0, srv = 0;
  std::vector<std::string> focal;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot snapshot(CO_CTX ctx) {
  Snapshot s;
  attached(ctx, [&](const TrgTable& t) {
    ASSERT_TRUE(t.ok());
    for (uint32_t n = 1; n <= t.allowed(); ++n) {
      const TRG_CNTL* e = t.used_entry(n);
      s.entries.push_back(e ? std::string(reinterpret_cast<const char*>(e), sizeof *e) : std::string());
    }
    for (uint32_t i = 0; i < t.allowed(); ++i) {
      s.by_name.push_back(t.by_name[i].number);
      s.by_dsu.push_back(t.by_dsu[i]);
    }
    s.used = t.cntl->num_trgs_actual;
    s.local = t.cntl->num_ltrg_actual;
    s.srv = t.cntl->num_srv_actual;
    for (uint32_t i = 0; i < t.focal->count; ++i)
      s.focal.push_back(std::string(t.focal->entry[i].target_name) + "@" +
                        std::string(t.focal->entry[i].rr, sizeof t.focal->entry[i].rr));
  });
  return s;
}

// Makes every process drop the segment and the next attach build a new one
// from the files.
inline void new_generation(CO_CTX ctx) {
  ++db_test::cntl()->mem_gen;
  co_set_signal(ctx, CO_EV_DAS, 2);
}

}  // namespace trg_test
