// Test fixture of the file services: a server installation with its
// database (db_test::DbTest), global names from their dotted form, catalog
// entries written as fixtures with the attributes a test gives, this
// server's own target record, and log records checked with their inserts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/fs/kvxfs.h"

namespace fs_test {

namespace fs = std::filesystem;

class FsTest : public db_test::DbTest {
 protected:

  // An entry of the name with the given token attributes and local name 0.
  cat_entry entry(const std::string& name, std::vector<uint8_t> attrs = {}, const std::string& local = "") const {
    cat_entry e;
    std::memset(&e, 0, sizeof e);
    e.glob = glob(name);
    for (size_t i = 0; i < attrs.size() && i < DC_GLOB_TOKENS; ++i) e.token_kind[i] = attrs[i];
    e.subtree = DC_GLOB_NONE;
    std::strncpy(e.local_names[0], local.c_str(), sizeof e.local_names[0] - 1);
    return e;
  }
  // Writes a fixture entry straight into the catalog.
  void put(const std::string& name, std::vector<uint8_t> attrs = {}, const std::string& local = "") const {
    cat_entry e = entry(name, std::move(attrs), local);
    void* key = &e.glob;
    uint16_t rc = db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name << " " << rc;
  }
  // The stored entry of an exact name; false when there is none.
  bool stored(const std::string& name, cat_entry* out) const {
    dc_glob g = glob(name);
    void* key = &g;
    return db_get(ctx(), DB_CAT, 1, &key, out, sizeof *out) == 0;
  }

  // This server's own target record (WORKSTATION NAME "ws1"), as a new
  // database gets it, with the given network and LU name.
  void own_target(const std::string& rgn, const std::string& ren) const { target("ws1", rgn, ren, DB_SERVER, ""); }
  // A target record with its network and LU name, type, server and log level.
  void target(const std::string& name, const std::string& rgn, const std::string& ren, uint8_t type,
              const std::string& server, uint8_t log_level = 0) const {
    DB_TARGET_CONFIG rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.fixed.target_name, name.c_str());
    co::bytes::field_put_padded(rec.fixed.rr.rgn, rgn, '\0');
    co::bytes::field_put_padded(rec.fixed.rr.ren, ren, '\0');
    rec.fixed.type = type;
    rec.fixed.log[1] = log_level;
    std::strcpy(rec.server_name, server.c_str());
    const char* key = rec.fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, &rec, sizeof rec), 0);
  }

  // Tokens of this server: the shared-token record (db_id 32) or its target
  // parameters (5), under the WORKSTATION NAME.
  void server_tokens(int32_t db_id, std::initializer_list<std::pair<std::string, std::string>> tokens) const {
    DB_TARGET_PARMS rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.target_name, "ws1");
    for (const auto& [name, value] : tokens) {
      DB_TRG_PARM& p = rec.parm[rec.num_parms++];
      std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
      std::strncpy(p.value, value.c_str(), sizeof p.value - 1);
    }
    const char* key = rec.target_name;
    uint16_t rc = db_put(ctx(), db_id, 1, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }

  fs::path repos() const { return dir() / "repos"; }

  // True when a message record since `from` holds the message name and
  // every insert.
  bool logged_with(const std::string& msg, const std::vector<std::string>& inserts, size_t from = 0) const {
    std::string l = log();
    for (const std::string& r : msg_test::records(l.size() > from ? l.substr(from) : "")) {
      if (r.find(msg) == std::string::npos) continue;
      bool all = true;
      for (const std::string& i : inserts) all = all && r.find(i) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
};

}  // namespace fs_test
