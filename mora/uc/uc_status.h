// What the user interfaces show or resolve of the server's data: the
// transmission-queue status of a connection or target ('LQ', with one value
// of the base configuration by 'QE'), the targets a name stands for (a
// target, a static group read in pieces, or a dynamic group listed by 'LD'),
// and the display texts of a CM status's last request, last status and user
// location (texts of the message catalog).
//
// Session: the caller's 8-byte session handle, passed by address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rb/rb_queues.h"

inline constexpr uint16_t UC_ERR_NOT_TRG_GRP = 24841;  // 0x6109 no target, group or dynamic group of that name
inline constexpr uint16_t UC_STATUS_MAX = 1000;        // queue entries one MRX_STATUS holds

// The status record of uc_get_status, allocated for `count` entries (label
// "dcstatmem"); the caller frees it with co_free_int.
struct MRX_STATUS {
  uint16_t log_level;  // MESSAGE LOG LEVEL of the base configuration, when asked for
  uint16_t reserved;
  uint32_t count;      // TCQ_ENTRY records that follow
  uint16_t status;     // transmission and scheduler components, as 'LQ' gives it
  uint16_t reserved2;
  uint8_t entries[1][TCQ_ENTRY_SIZE];  // `count` of them, in the server's order
};
static_assert(offsetof(MRX_STATUS, count) == 4 && offsetof(MRX_STATUS, status) == 8 &&
              offsetof(MRX_STATUS, entries) == 12 && sizeof(MRX_STATUS) == 100);

// Called once per target of an expansion with the target's name. Returns
// UC_ERR_STOP to end the expansion, UC_ERR_CONT to report a target it did
// not handle and go on, anything else to go on.
using uc_unwrap_fn = uint16_t (*)(CO_CTX ctx, void* user_data, const char* target);

// Hands each target that `name` stands for to `callback`, in member order:
// the target itself, a static group's members, or a dynamic group's
// targets as the server lists them. Result: 0; UC_ERR_CONT when a call
// returned it; UC_ERR_STOP when a call ended the expansion; for a dynamic
// group the last call's value (8211 when the server's list was cut and no
// call followed); UC_ERR_NOT_TRG_GRP; UC_ERR_NO_MEMORY (KVXUC001E); the
// code of a failed exchange; DBE_SMALL_BUFFER (0x2020) for a static group
// of more members than a group holds (1000), before any call; 0x3105 for an
// answer that does not hold what it announces.
uint16_t uc_unwrap_group(CO_CTX ctx, uc_unwrap_fn callback, void* user_data, const char* name,
                         const uint8_t* session);

// Lists the transmission queues that `selection` (72 bytes, passed to the
// server unchanged) names, into a new MRX_STATUS at *status (null until the
// first answer; the caller frees it, also after a failure): at most
// UC_STATUS_MAX of them, *too_many 1 when the server has more. With
// `with_config` the MESSAGE LOG LEVEL of the server's base configuration
// goes into log_level. Result: 0 (the configuration was read), RB_NO_MORE
// (all queues delivered), 12613 (the server's display limit), UC_RC_NO_BLOCK
// (KVXCM005E), UC_ERR_NO_MEMORY (KVXUC001E), 0x3105 for an answer whose
// count claims more entries than its block holds, or the code of a failed
// exchange.
uint16_t uc_get_status(CO_CTX ctx, MRX_STATUS** status, const uint8_t* session, const uint8_t* selection,
                       uint16_t* too_many, int with_config);

// Display texts. `text` holds CO_LOG_TEXT_MAX characters and receives the
// whole message line (flags, name, ": ", the word); *offset becomes 19,
// where the word starts. A code without a word gives an empty text and
// offset 0. The code is the argument's low byte.
void uc_cnv_lastreq(CO_CTX ctx, uint16_t code, char* text, uint16_t* offset);
void uc_cnv_laststat(CO_CTX ctx, uint16_t code, char* text, uint16_t* offset);
// The name of the target at user location `location` (8 characters): the
// local server's own name when the workstation is its own server (server
// type 7 at byte 29 of the caller's work area) and the location is its
// TARGET ADDRESS; else the target whose network id and short name are the
// location, else the first target whose 8-character name at 124 of a
// target list entry is the location. Not found: the location itself.
void uc_cnv_userloc(CO_CTX ctx, const char* location, const uint8_t* session, char* text, uint16_t* offset);
