// Change files and data files between a building workstation and its
// server: the catalog requests ('AC' add an entry, 'LC' read the one entry
// of a global name, 'DC' remove an entry) and the operations built on them
// and on kvxcc's transfers.
//
// Session: the caller's 8-byte session handle, passed by address. Catalog
// fields: the 660 bytes of an envelope from its global name on (the global
// name first, the local name 348 bytes after it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_record.h"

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

// Puts `entry` in the place of the catalogued entry of its global name,
// which is read into `old` first: the old entry goes ('DC', its stored
// file kept; the server refuses while a target still needs the file) and
// the new one is catalogued with check 0. An entry that names no stored
// file of its own takes the old one's local names, so that its file is
// stored over the old file. When the new entry cannot be catalogued the
// old one is put back. 0, or the code of the request that failed.
uint16_t uc_swap_cat(CO_CTX ctx, const uint8_t* session, cat_entry* entry, cat_entry* old);
// Takes back a swap whose new file could not be stored: the new entry out
// and `old` catalogued again as it was (KVXUC015E when that fails). 0 or
// the code of putting `old` back.
uint16_t uc_swap_back(CO_CTX ctx, const uint8_t* session, const cat_entry& old);

// The envelope of local change file `path` into `env`: 0, 24867 (not
// found), 24865 (disk full) or kvxcc's code.
uint16_t uc_read_env(CO_CTX ctx, const char* path, CF_ENVELOPE* env);

// Mode of uc_write_cf and uc_put_cf: add the catalog entry first (any other
// value: the entry exists already).
inline constexpr uint16_t UC_ADD_ENTRY = 1;
// The local name in the catalog fields, from their start.
inline constexpr size_t UC_CAT_LOCAL_NAME = 348;

// Asked when the server already holds a file under the name a new catalog
// entry would use: 1 replaces that file, anything else gives up.
using uc_exists_fn = int (*)(CO_CTX ctx, void* user_data);

// Builds the change file of `cf` in a work file, sends it under the
// record's global name and commits its catalog entry; with UC_ADD_ENTRY
// the entry (with the record's data access key and flags) and the
// record's products are catalogued first, and a failure before the file is
// stored removes the entry again. When the server holds a file under the
// entry's local name (0x5024) or an entry of its global name (0x5050),
// `exists_cb` decides: 1 replaces the file, or the entry through
// uc_swap_cat (a failure before the new file is stored puts the old entry
// back). Progress runs from `start` to `end`: building to the middle,
// sending from there. 0 (KVXUC027I, or KVXUC016I for a replacement),
// UC_RC_FILE_EXISTS (declined; nothing written), 24866 (the server's disk
// is too small), 24867, or the code of the failing step (KVXUC017E for a
// catalogue, product or commit step, KVXUC014E for the send).
uint16_t uc_write_cf(CO_CTX ctx, uint16_t mode, const uint8_t* session, cf_summary* cf, uc_progress_fn progress,
                     uint16_t start, uint16_t end, uc_exists_fn exists_cb, void* user_data);
// Catalogues (UC_ADD_ENTRY) and sends the local change file `path`, the
// stored copy carrying `catalog_fields` (host order) in place of the file's
// own, in the file's byte order as a build writes them; with
// `local_copy` (a disconnected mobile client) copies it to the entry's
// local name for this file system instead, its tokens substituted. The
// entry is not committed. Codes as uc_write_cf.
uint16_t uc_put_cf(CO_CTX ctx, uint16_t mode, uint16_t local_copy, const uint8_t* session, const char* path,
                   void* catalog_fields, uc_progress_fn progress, uint16_t start, uint16_t end, uc_exists_fn exists_cb,
                   void* user_data);
// Fetches the catalogued change file `glob` and reads it into `cf`, whose
// catalog fields then show the server catalog's values. Progress: the
// fetch to 45% of the range, the read to 95%, then `end`. 0, 24865 (disk
// full), 24867, or the code of the fetch, the read or read_cat.
uint16_t uc_read_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, cf_summary* cf, uint16_t verbose,
                    const char* log_name, uc_progress_fn progress, uint16_t start, uint16_t end);
// The envelope of the catalogued change file `glob` (only its first 2752
// bytes are fetched). Codes as uc_read_env, or the fetch's.
uint16_t uc_read_env_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, CF_ENVELOPE* env);
// The whole server file of `glob` (else `server_file`) into `local_file`,
// created or truncated; `server_file` (256 bytes, or null) gets the
// server's name of it. 0 or kvxcc's code.
uint16_t uc_get_file(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file,
                     const char* local_file);
// The whole of `local_file` to the server file of `glob` (else
// `server_file`), created or truncated there. 0 or kvxcc's code.
uint16_t uc_put_file(CO_CTX ctx, const uint8_t* session, const char* local_file, const dc_glob* glob,
                     const char* server_file, uc_progress_fn progress, uint16_t start, uint16_t end);
