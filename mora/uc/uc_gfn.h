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
