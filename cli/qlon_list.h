// What the listing commands share: sending a block with its failure mapped,
// the rights gate, output lines with their inserts as data, and the walk
// over an 'LS' list read in chunks.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "cli/qlon_int.h"
#include "mora/db/db_trgcfg.h"

// Sends a block: 0, or the command-line rc of the server's code (reported).
uint16_t clim_send(CO_CTX ctx, uint8_t* block);

// 0 when the session's rights word has one of the bits of `mask`; else
// KVXCL246E (user, command word) to the message log and standard error,
// then rc 132.
uint16_t clim_check_rights(CO_CTX ctx, uint32_t mask, const char* command_word);

// An output line (kind 1): each insert is data, never a format.
void clim_show(CO_CTX ctx, uint16_t msg_number, std::initializer_list<std::string_view> inserts);

// Reads an 'LS' list prepared in `block` (selection filled) in chunks of
// `chunk` entries of `entry_len` bytes of record type `type`, and calls
// `step` with each entry. A step answering UC_ERR_STOP ends the walk; when
// the server still holds more, the list is closed first. An answer whose
// count of entries runs past the block is refused before any entry is
// read. Returns 0 or the rc of a failed exchange (reported).
using ClimListStep = std::function<uint16_t(const uint8_t* entry)>;
uint16_t clim_list_walk(CO_CTX ctx, uint8_t* block, uint16_t type, uint16_t chunk, uint16_t entry_len,
                        const ClimListStep& step);

// ---- the target listing and status ---------------------------------------------------
// LSTG: what a listing looks up once for all its targets (the server's
// target access-key table, the converters' words).
struct ListingCache;
// What the per-target steps share with their handler.
struct ListControl {
  uint16_t long_form;     // LSTG: 1 with -L
  uint16_t listed;        // set by the per-target step
  uint16_t header_shown;  // STATTG: the header line is out
  ListingCache* cache;    // LSTG: null looks up again for each target
  // LSTG: the record buffer of every target, zeroed once: each read clears
  // what it reads into, so what no read reaches stays zero. Null: a zeroed
  // buffer per target.
  DB_TARGET_CONFIG* record;
};
// The walk block: its first field is the command's rc (the group walk's).
struct WalkBlock {
  uint16_t rc;
  ListControl* control;
  const char* name;
};

// The selection of LSTG, copied into the list request.
struct TargetFilter {
  char pattern[64];
  char server[64];
  uint8_t class_mask;
  uint8_t mode_mask;
  uint8_t os_filter;
  uint16_t os_mask1;  // OS codes 0..15
  uint16_t os_mask2;  // OS codes 16..31
};

uint16_t unwrap_lstg_harn(CO_CTX ctx, WalkBlock* walk, const TargetFilter* filter);
uint16_t unwrap_lstg(CO_CTX ctx, void* walk, const char* target);
// One target's lines. `parm_head` and `sht_head` (68 bytes) are null when
// the record was not read; their blocks hold the open reads of the rest.
uint16_t clr_tgt(CO_CTX ctx, const DB_TARGET_CONFIG* record, const uint8_t* parm_head, const DB_TARGET_HW* hw,
                 uint8_t* parm_block, uint16_t long_form, const uint8_t* sht_head, uint8_t* sht_block);

uint16_t unwrap_stattg_harn(CO_CTX ctx, WalkBlock* walk);
uint16_t unwrap_stattg(CO_CTX ctx, void* walk, const char* target);
// The header (once: *header_shown) and the line of one target status
// record (65 bytes).
uint16_t clr_tgt_stat(CO_CTX ctx, const uint8_t* status_record, uint16_t* header_shown);
