// The binary plan file (layout and byte order in uc_plnlayout.h): the image
// of a plan that the server catalogues and stores and its processing task
// explodes, and that the plan editor keeps locally. Readers treat it as
// outside bytes: every read is checked complete and every count, length
// and text checked before it is used.
//
// Writing checks the whole plan first (entry count, one function per
// entry, counts, vector lengths and texts the readers would refuse), then
// writes a temporary file beside the name and puts it in place with the
// durable replace: a failure or a kill at any moment leaves the previous
// file whole, and a plan that cannot be written touches no file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "mora/uc/uc_plan.h"

inline constexpr uint16_t UC_PLN_NO_SPACE = 24901;   // 0x6145 no file handles or no space
inline constexpr uint16_t UC_PLN_NOT_PLAN = 24905;   // 0x6149 signature is not a plan's
inline constexpr uint16_t UC_PLN_NEWER = 24912;      // 0x6150 a newer major version
inline constexpr uint16_t UC_PLN_SEND_SPACE = 24902; // 0x6146 no space while sending to the server
inline constexpr uint32_t UC_PLN_MAJOR_MAX = 2;

// Writes `plan` into `file`, replacing it whole. With a session each entry
// is checked against the server (KVXUC315W, KVXUC282W: warnings only). The
// plan's notbef becomes the earliest not-before of its entries; nothing
// else of the plan changes. 0 (KVXUC269I), 24897, 24898 (KVXUC268E or
// KVXUC579E saved), 24900 (no entries), 24901, or the file service's code.
uint16_t uc_write_pln_local(CO_CTX ctx, const uint8_t* session, const char* file, pln_summary* plan,
                            uc_progress_fn progress, uint16_t start, uint16_t end);
// Reads `file` into `plan`, which holds no entries; messages name
// `log_name`, or the file when it is null. 0, 24833, 24897, 24898
// (KVXUC578E saved: a file cut short, a count, length or text out of
// bounds, an entry of no plan function), 24901, 24905, 24912, or the file
// service's code. On failure the plan's entries are released.
uint16_t uc_read_pln_local(CO_CTX ctx, const char* file, pln_summary* plan, const char* log_name,
                           uc_progress_fn progress, uint16_t start, uint16_t end);
// Only the envelope of `file` into `plan`: codes as uc_read_pln_local.
uint16_t uc_read_pln_env(CO_CTX ctx, const char* file, pln_summary* plan);
// Opens `file` with `mode`, reads and checks the envelope into `plan`; on
// success *fh is open behind the envelope, on failure it is closed (-1).
uint16_t uc_open_pln(CO_CTX ctx, const char* file, uint32_t mode, const char* log_name, int32_t* fh,
                     pln_summary* plan);

// The converters of the function table: the function options of one
// request record between host order (direction 1) and the file's order
// (direction 0), in place; the record's common fields are in host order
// while they run. `block` is the first member of its pln_entry_info, whose
// vector area inst_rw converts too. 0, or 24898 from inst_rw for a vector
// area whose chain does not end inside it.
uint16_t inst_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t updcm_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t rem_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t uninst_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t act_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t exec_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t del_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction);
uint16_t send_rtrv_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t,
                      uint16_t direction);

// The server checks of one entry (record in host order), warnings only:
// the catalog names it uses ('QC'; UNINST by its ".REF.*", ".UPD.*" and
// ".FIX.*" forms, INST also its corequisites) give KVXUC315W, destinations
// that are no target or group of the server KVXUC282W. 0, or 24833 or a
// name conversion's code from check_resource.
uint16_t check_resource(CO_CTX ctx, const pln_block* block, const uint8_t* session, uc_progress_fn progress,
                        uint16_t start, uint16_t end);
uint16_t check_dest(CO_CTX ctx, const pln_block* block, const uint8_t* session, uc_progress_fn progress,
                    uint16_t start, uint16_t end);
// Puts `data` in the place of `file` with the durable replace (a
// temporary file beside it, flushed and renamed over it): a failure or a
// kill leaves the old file whole. 0 or the base library's code.
uint16_t uc_replace_file(CO_CTX ctx, const char* file, std::span<const std::byte> data);

// The server's answer to 'QC' of `glob` (0, 20485 none, 20544 several, ...),
// or 24833 (KVXUC001E saved).
uint16_t uc_match_cat(CO_CTX ctx, const uint8_t* session, const dc_glob& glob);

// ---- plans on the server ----
// Catalogues (mode UC_ADD_ENTRY, i.e. 1) and stores `plan` on the server
// and commits its entry. `update` non-zero replaces the entry of a plan
// catalogued under the same name (KVXUC316E for none: 20485, KVXUC317E for
// several: 20544, KVXUC318E when the update fails); zero adds a new entry,
// and when the server already holds a file under its repository name
// `exists_cb` decides (1: the server chooses a free name; else 20516).
// The plan file is written into a temporary file of FILE PATH, sent with
// progress over the second half of start..end, and removed. A failure
// after a new entry was added takes the entry out again. 0, or the code of
// the failing step (24897, 24902 for the transfer; the file writer's).
uint16_t uc_write_pln(CO_CTX ctx, uint16_t mode, const uint8_t* session, pln_summary* plan, uint16_t update,
                      uc_progress_fn progress, uint16_t start, uint16_t end, int (*exists_cb)(CO_CTX, void*),
                      void* user_data);
// Fetches the catalogued plan `glob` into a temporary file and reads it
// into `plan` (which holds no entries); on success `progress` is called
// once with `end`. 0, 24897, 24901, or the fetch's or reader's code.
uint16_t uc_read_pln(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, pln_summary* plan,
                     const char* log_name, uc_progress_fn progress, uint16_t start, uint16_t end);
