// Change files and data files between a building workstation and its
// server: the catalog requests ('AC' add an entry, 'LC' read the one entry
// of a global name, 'DC' remove an entry) and the operations built on them
// and on kvxcc's transfers.
//
// Session: the caller's 8-byte session handle, passed by address. Catalog
// fields: the 660 bytes of an envelope from its global name on (the global
// name first, the local name 348 bytes after it).
#pragma once
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"

inline constexpr uint16_t UC_ERR_NO_CAT = 24839;        // 0x6107 no catalog entry for the global name
inline constexpr uint16_t UC_ERR_MANY_CAT = 24840;      // 0x6108 more than one catalog entry for it
inline constexpr uint16_t UC_ERR_SEND_DISK_FULL = 24866;  // 0x6122 the server's disk is too small
inline constexpr uint16_t UC_RC_FILE_EXISTS = 20516;    // 0x5024 a file of the entry's local name is on the server

// Adds `entry` to the server's catalog ('AC'). `check` 1 refuses with
// UC_RC_FILE_EXISTS when the server holds a file under the entry's local
// name, 0 replaces it. On success the entry gets the first local name the
// server chose. 0, UC_ERR_NO_MEMORY or the server's code.
uint16_t write_cat(CO_CTX ctx, const uint8_t* session, cat_entry* entry, uint16_t check);
// The one catalog entry of `glob` ('LC') into `entry`: 0, UC_ERR_NO_CAT,
// UC_ERR_MANY_CAT, UC_ERR_NO_MEMORY or the server's code.
uint16_t read_cat(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, cat_entry* entry);
// Removes the catalog entry of `glob` and its CM status, keeping the stored
// file ('DC'): 0, UC_ERR_NO_MEMORY or the server's code.
uint16_t do_uncat(CO_CTX ctx, const uint8_t* session, const dc_glob* glob);

// The envelope of local change file `path` into `env`: 0, 24867 (not
// found), 24865 (disk full) or kvxcc's code.
uint16_t uc_read_env(CO_CTX ctx, const char* path, CF_ENVELOPE* env);
