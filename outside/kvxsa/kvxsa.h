// kvxsa, the scheduler administration library: what the request-block API
// server and the scheduler's purge step ask of the scheduler's queues, done
// over the scheduler's own shared areas (mora/sw/sw.h) under its work-area
// lock. A queue is either the work queue of a server-to-server connection
// (type 2, the connection's name) or the agent queue of one of this
// server's targets (type 8, the target's name: its elements are the
// target's current element and its elements in the schedule list). Every
// answer is 0 or one of the codes below; a scheduler that is not running
// answers SA_RC_NOT_STARTED and nothing changes.
//
// What is kept where:
//   - a held target queue: SH_QUEUE_HELD in the target's held_status, and
//     the held byte of its configuration record (which the scheduler loads
//     at start and 'HL' reads); a held connection queue: sw_hold_q;
//   - quiesced STS components: the word of the file "kvxstsqu" in the
//     installation's directory (bit 1 commands, bit 2 file transfer), which
//     the scheduler reads at start, with sts_quiesced and sw_quiesce for
//     file transfer in the running scheduler;
//   - a purge: the purge fields of daca_cntl, state 1 (requested), which
//     the scheduler's purge step takes to 2 and 3 (complete);
//   - distribution identifiers: the elements' request numbers (low 16 bits).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/rb/rb_queues.h"
#include "mora/sw/sh.h"

// A queue id: type, two bytes, the connection or target name.
struct SA_QUEUE_ID {
  uint16_t type;
  uint8_t reserved[2];
  char name[64];
};
static_assert(sizeof(SA_QUEUE_ID) == 68 && offsetof(SA_QUEUE_ID, name) == 4);
// The hold request of 'HL' has the same layout, with type 8.
using SH_HOLD_REQ = SA_QUEUE_ID;
inline constexpr uint16_t SA_Q_STS = 2;
inline constexpr uint16_t SA_Q_SERVER = 4;
inline constexpr uint16_t SA_Q_TARGET = 8;
inline constexpr uint16_t SH_HOLD_TARGET = SA_Q_TARGET;

// A distribution entry of sh_display_q (DISTN_ENTRY): 616 bytes of fields
// taken from the schedule record (number, request id, status, type, target,
// object, local file, date, flags; see kvxsa.cpp), then the record's
// V_ADDRESS_LIST vector (an empty one when it has none), then the end
// marker V_LAST_VECTOR.
inline constexpr size_t SA_DISTN_FIXED = offsetof(DISTN_ENTRY, vector);

inline constexpr uint16_t SA_RC_NO_MORE = 0x4003;
inline constexpr uint16_t SA_RC_NOT_STARTED = 0x4005;
inline constexpr uint16_t SA_RC_NO_QUEUE = 0x4006;
inline constexpr uint16_t SA_RC_SMALL_LIST = 0x4010;
inline constexpr uint16_t SA_RC_BUSY = 0x4011;  // another purge is not complete

// Queue status bits of sh_display_q; component bits of sh_get_status and
// of sh_quiesce_sts / sh_activate_sts (1 commands, 2 file transfer).
inline constexpr uint16_t SA_TARGET_HELD = 1;
inline constexpr uint16_t SA_QUEUE_HELD = 2;
inline constexpr uint16_t SA_STS_COMMANDS = 1;
inline constexpr uint16_t SA_STS_TRANSFER = 2;

extern "C" {
// Number of queues (connection queues and targets) and the held components.
uint16_t sh_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status);
// Mode 1: the count and the queue status (answer SA_RC_SMALL_LIST). Mode 0,
// list[0] 0: the identifiers into list[1..] and the count (SA_RC_SMALL_LIST
// when they do not fit list_size bytes); list[0] k: the distribution entry
// of identifier list[k] into `entry` (*entry_size in: its room, out: its
// length; SA_RC_SMALL_LIST when it does not fit, list[0] left), list[0]
// advanced past it; identifiers whose entries have left the queue are
// passed over; SA_RC_NO_MORE past the last. Types 2 and 8, and 4: the
// store and fetch work of the STS connection whose remote server the name
// is.
uint16_t sh_display_q(CO_CTX ctx, const void* queue, uint16_t mode, uint16_t* list, uint16_t list_size, void* entry,
                      uint16_t* entry_size, uint16_t* count, uint16_t* status);
uint16_t sh_hold_q(CO_CTX ctx, void* queue, uint16_t type);
uint16_t sh_release_q(CO_CTX ctx, void* queue, uint16_t type);
// Asks for the purge of a whole queue: *handle and *total (its entries).
uint16_t sh_purge_q(CO_CTX ctx, const void* queue, uint32_t* handle, uint16_t* total);
// The purge's progress: its rc, total, entries left, 0 in *active once complete.
uint16_t sh_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active);
// Asks for the purge of one entry, by identifier.
uint16_t sh_purge_q_entry(CO_CTX ctx, const void* queue, uint32_t* handle, uint16_t id, togen* generation);
// Moves one entry to the front of its queue (and of its target's work).
uint16_t sh_prty_q_entry(CO_CTX ctx, const void* queue, uint16_t id, togen* generation);
uint16_t sh_quiesce_sts(CO_CTX ctx, uint16_t which);
uint16_t sh_activate_sts(CO_CTX ctx, uint16_t which);
}
// sh_corr_q_entry, for the scheduler's purge step, is declared in
// mora/sw/sh.h: 0, SA_RC_NO_QUEUE, or SA_RC_NO_MORE when no element of the
// queue has that request number (or its low 16 bits).
