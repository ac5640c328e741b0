// Small services of the change-file access library around change files:
// the directories an object or a change file needs (made parents first, the
// topmost one made reported so that a failed attempt can be undone), the
// catalog fields copied between an envelope and a catalog entry, the test
// for a change file of the older format, and the starting values of an
// unsolicited change-management report.
//
// Catalog part of the envelope <-> catalog entry (cat_entry, host order):
//   envelope (from global_name)        entry
//   global_name 76                     0  global name
//   classification u32                 76 classification
//   subtree_token, compress_state      90, 91
//   glob_levels 10                     92 global-name level bytes
//   description 244                    102
//   lang_id 4, ccsid, utc_ccsid        346, 350, 352
//   cat_word u32                       356
//   local_name 256                     364 + 256 x file system (eight names)
//   compression 48                     2412 dc_compress
//   cat_byte1..3                       2460..2462
//   cat_byte4                          86, as a 16-bit value
// The entry's data access key (80) and not-retrieved flag (84) are not touched.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// The server database's catalog record (mora/db/db_catalog.h, 2464 bytes).
struct cat_entry;

inline constexpr uint16_t CC_ERR_QLON2 = 24587;  // 0x600B a change file of the older format
inline constexpr uint16_t CC_ERR_FILE_IN_WAY = 8198;  // a file where a directory is needed
inline constexpr uint16_t CC_MAP_TO_CAT = 1;     // cc_map_cf_cat: envelope to catalog entry
inline constexpr uint16_t CC_MAP_FROM_CAT = 2;   // any other value: catalog entry to envelope
inline constexpr uint32_t CC_REPORT_BODY_LEN = 5220;  // the report body bytes cc_init_unsol_rpt may set

// Makes `directory` and every missing parent, parents first; `owner` (null:
// none) becomes the owner of each one made. `topmost` receives the highest
// directory this call made, `failed` the one that failed for lack of space
// or an I/O error; both hold 256 bytes and must be empty on entry. 0, 8198
// (a file is in the way, KVXCC123E), or the code of the failing creation.
uint16_t cc_make_dir_tree(CO_CTX ctx, const char* directory, char* topmost, char* failed, const char* owner);
// Makes the parent directories of `object`; when that fails, removes again
// the directories it made (keeping `except`, null: none). 0 or the code.
uint16_t cc_make_parents(CO_CTX ctx, const char* object, const char* except);
// Copies the catalog fields between the envelope part that begins at its
// global_name and `entry`: direction CC_MAP_TO_CAT into the entry, any other
// from it (the local name for this file system, else the first). Always 0.
uint16_t cc_map_cf_cat(CO_CTX ctx, cat_entry* entry, void* envelope_catalog_part, uint16_t direction);
// 0 for a change file of the current format; CC_ERR_QLON2 for one of the
// older format, whose entry gets the software classification; else the code
// of the open that failed.
uint16_t manage_qlon2_cf(CO_CTX ctx, cat_entry* entry, const char* file_name);
// Sets the starting values of an unsolicited report in `body` (the body of
// a report queue entry behind its 28-byte header, at least
// CC_REPORT_BODY_LEN bytes); every other byte keeps the caller's value.
void cc_init_unsol_rpt(CO_CTX ctx, void* body);
