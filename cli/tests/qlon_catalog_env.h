// Fixture of the catalog commands' tests against the installation's own
// server: CADM may catalogue (profile CATADM), CSU is a super user who may
// also remove a catalogued file whose stored file exists; both hold the
// data access keys 0x3, the server's key table names PAY (0x1), HR (0x2) and OPS (0x4),
// and the catalog entries can be read back from the server's database.
#pragma once
#include <string>
#include <vector>

#include "cli/tests/qlon_list_testenv.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/db/db_user.h"

namespace qlon_test {

class QlonCatalogTest : public QlonListTest {
 protected:
  void SetUp() override {
    QlonListTest::SetUp();
    if (IsSkipped()) return;
    add_profile("CATADM", {1, 2, 1, 1, 0, 0, 0, 0, 0});
    add_user("CADM", "", "CATADM", 3, true, {});
    add_profile("CATSU", {1, 2, 5, 1, 0, 0, 0, 0, 0});
    add_user("CSU", "", "CATSU", 3, true, {});
    ak_table keys{};
    const char* names[] = {"PAY", "HR", "OPS"};
    for (uint32_t i = 0; i < 3; ++i) {
      rh_test::bytes::field_put(keys.entry[i].short_name, names[i]);
      keys.entry[i].acc_key = 1u << i;
      rh_test::bytes::field_put(keys.entry[i].descr, std::string("Key ") + names[i]);
    }
    ASSERT_EQ(db_put(ctx(), DB_DAK, 0, nullptr, &keys, sizeof keys), 0);
  }

  // Runs a handler as CADM: the lines it showed after the session's start.
  std::string cadm(CLIM_HANDLER handler, std::vector<std::string> words, uint16_t* rc,
                   const std::string& input = "") {
    return lines_of(handler, "CADM", std::move(words), rc, input);
  }
  // The catalog entry of `name` as the server stored it; false when none.
  bool stored(const std::string& name, cat_entry* e) {
    dc_glob g;
    co_init_glob(ctx(), &g);
    if (co_dot_to_glob(ctx(), &g, name.c_str()) != 0) return false;
    const void* key = &g;
    return db_get(ctx(), DB_CAT, 1, &key, e, sizeof *e) == 0;
  }
  bool stored(const std::string& name) {
    cat_entry e;
    return stored(name, &e);
  }
  // The 16-bit value at `offset` of a stored entry.
  static uint16_t u16_at(const cat_entry& e, size_t offset) {
    return rh_test::bytes::load16le(reinterpret_cast<const uint8_t*>(&e) + offset);
  }
};

}  // namespace qlon_test
