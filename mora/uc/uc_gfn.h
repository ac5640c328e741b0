// Global file names: the catalog key of a dotted global name, whether it
// names a change file (it has a level token REF, UPD or FIX) or a data file
// (it has none), and, when asked, the server's check of the name against its
// catalog (a 'CC' block).
#pragma once
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"

// Flags of uc_build_gfn.
inline constexpr uint16_t UC_GFN_CF = 1;      // change-file names allowed
inline constexpr uint16_t UC_GFN_DATA = 2;    // data-file names allowed
inline constexpr uint16_t UC_GFN_CHECK = 4;   // check the name in the server catalog

// Builds the catalog key of `name` for object class `obj_class` into `key`
// and checks it: 0; a code of co_build_catent; UC_ERR_CF_NAME (KVXUC019E) or
// UC_ERR_DATA_NAME (KVXUC020E); with UC_GFN_CHECK the server's code for 'CC'
// over `session` (the 8-byte session handle, or null).
uint16_t uc_build_gfn(CO_CTX ctx, const char* name, uint32_t obj_class, cat_entry_key* key, uint16_t flags,
                      const uint8_t* session);

// Checks the global name of the envelope catalog part that begins at its
// global_name (`catalog_fields`) as a change-file name, through the server's
// catalog when `session` is given, and takes back the catalog fields the
// check filled in (key, level bytes). The envelope keeps its own
// classification when it has one. 0 or the code of the check.
uint16_t uc_check_cf_name(CO_CTX ctx, void* catalog_fields, const uint8_t* session);
// Checks the record's global name when it has one (as uc_check_cf_name) and
// sets the catalog defaults of a new record: this workstation's code page
// and language, 0 in the two fields behind the code page, and 2, 0, 0 in
// the three bytes behind the compression description. 0 or the check's code.
uint16_t uc_init_cat(CO_CTX ctx, void* catalog_fields, const uint8_t* session);
