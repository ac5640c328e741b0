// Test support: the file services' lookup of a catalog entry by its global
// name, over the real catalog records, until the tests link the file
// services library itself.
#include <cstdio>

#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/sf_int.h"

uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry) {
  const dc_glob* key = name;
  uint16_t rc = db_get(ctx, DB_CAT, 0, &key, entry, sizeof *entry);
  if (rc) {
    char dotted[DC_GLOB_TEXT_LEN + 1];
    std::fprintf(stderr, "fs_match_name stand-in: %s not catalogued (%x)\n", co_glob_to_dot(ctx, dotted, name), rc);
  }
  return rc;
}
