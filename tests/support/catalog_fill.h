// Catalog entries written straight into a test server's catalog, for the
// tests of long catalog lists.
#pragma once
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"

namespace catalog_fill {

// An entry authorised on the server without a status record, of the
// catalog object type `obj_type` (0: none).
inline uint16_t put_entry(CO_CTX ctx, const std::string& name, const std::string& description = "",
                          uint32_t obj_type = 0) {
  auto e = std::make_unique<cat_entry>();
  e->obj_type = obj_type;
  if (uint16_t rc = co_dot_to_glob(ctx, &e->glob, name.c_str())) return rc;
  e->subtree = co_find_subtree(ctx, &e->glob);
  co::bytes::field_put(e->description, description);
  e->cf_flags = CAT_CF_AUTH_DEFAULT;
  const void* key = &e->glob;
  return db_put(ctx, DB_CAT, 1, &key, e.get(), sizeof *e);
}

// `n` entries named `name(0)` .. `name(n - 1)` in one transaction: a commit
// per entry would take minutes for a large catalog.
template <typename Name>
uint16_t put_entries(CO_CTX ctx, int n, Name name, const std::string& description = "", uint32_t obj_type = 0) {
  if (uint16_t rc = db_start_trans(ctx, DB_CAT)) return rc;
  for (int i = 0; i < n; ++i) {
    if (uint16_t rc = put_entry(ctx, name(i), description, obj_type)) {
      db_rollback(ctx, DB_CAT);
      return rc;
    }
  }
  return db_commit(ctx, DB_CAT);
}

// The catalogued entry `name` changed by `edit(cat_entry&)` and put back.
template <typename Edit>
uint16_t edit_entry(CO_CTX ctx, const std::string& name, Edit edit) {
  cat_entry e{};
  if (uint16_t rc = co_dot_to_glob(ctx, &e.glob, name.c_str())) return rc;
  void* key = &e.glob;
  if (uint16_t rc = db_get(ctx, DB_CAT, 1, &key, &e, sizeof e)) return rc;
  edit(e);
  const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
  return rc == DBE_REPLACED ? 0 : rc;
}

// The catalogued entry `name` made of the catalog object type `obj_type`
// (a file the command line's CAT catalogued becomes a procedure so).
inline uint16_t set_obj_type(CO_CTX ctx, const std::string& name, uint32_t obj_type) {
  return edit_entry(ctx, name, [obj_type](cat_entry& e) { e.obj_type = obj_type; });
}

}  // namespace catalog_fill
