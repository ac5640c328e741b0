// kvxtcl, the transmission control administration library: the SNA/DS
// transmission queues of this installation's connections and the state of
// the transmission control component, as the request-block API server asks
// for them, and the calls through which the component that owns the queues
// (the transmission router) publishes them.
//
// Everything lives in one state file of the installation ("kvxtclst" in its
// directory), read and written whole under the installation's named mutex
// "kvxtcl_state", so that every session of every process sees the same
// queues. No file means transmission control is not started.
//
// Queues are named by their connection name (16 characters). A queue holds
// distributions in order; each has an identifier (unique in the queue, given
// when it is added), a token and generation, its size in bytes, a held flag
// and a destination vector. Purges run over a few polls: each progress call
// purges up to TC_PURGE_PER_POLL distributions.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "mora/co/task.h"

// ---- results -------------------------------------------------------------------------
inline constexpr uint16_t TC_RC_NO_MORE = 0x1001;        // no more distributions (or no such one)
inline constexpr uint16_t TC_RC_NO_QUEUE = 0x1003;       // no such queue, or a purge handle not given
inline constexpr uint16_t TC_RC_NOT_STARTED = 0x1004;    // transmission control is not started
inline constexpr uint16_t TC_RC_SMALL_LIST = 0x1005;     // the identifier list is too small (counting: the count)
inline constexpr uint16_t TC_RC_NOT_AVAILABLE = 0x1008;  // transmission control is not available
inline constexpr uint16_t TC_RC_STATE_FILE = 0x1010;     // the state file cannot be read or written

// ---- the component's states (tc_get_status, tc_set_component) ------------------------------
inline constexpr uint16_t TC_COMP_RELEASED = 1;
inline constexpr uint16_t TC_COMP_HELD = 2;
inline constexpr uint16_t TC_COMP_NOT_STARTED = 3;
inline constexpr uint16_t TC_COMP_NOT_AVAILABLE = 4;

// ---- queue states ------------------------------------------------------------------------
inline constexpr uint16_t TCQ_RELEASED = 0;
inline constexpr uint16_t TCQ_HELD = 1;
inline constexpr uint16_t TCQ_EXCEPT_HELD = 2;
inline constexpr uint16_t TCQ_TIMER_HELD = 3;
inline constexpr uint16_t TCQ_RESYNC_HELD = 4;

inline constexpr uint16_t TC_PURGE_PER_POLL = 2;
inline constexpr size_t TC_WORK_LEN = 972;  // the caller's work area of a display
inline constexpr size_t TC_DEST_MAX = 620;  // bytes of a destination vector

// A distribution as tc_display_q hands it out (640 bytes):
//   0 identifier u32   4 token and generation[8]   12 bytes u32   16 held u16
//   18 destination vector length u16   20 destination vector[620]
struct TC_DIST_ENTRY {
  uint32_t dist_id;
  uint8_t togen[8];
  uint32_t bytes;
  uint16_t held;
  uint16_t dest_len;
  uint8_t dest[TC_DEST_MAX];
};
static_assert(sizeof(TC_DIST_ENTRY) == 640 && offsetof(TC_DIST_ENTRY, dest) == 20);

extern "C" {
// ---- what the request-block API server asks --------------------------------------------
// The number of SNA/DS queues and the component's state (1 released, 2 held);
// TC_RC_NOT_STARTED, TC_RC_NOT_AVAILABLE.
uint16_t tc_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status);
// tc_display_q, counting form (work, list and entry null): *count and
// *status, answer TC_RC_SMALL_LIST. Filling form (list of list_size bytes,
// 32-bit elements): list[0] 0 puts the identifiers into list[1..] and sets
// list[0] to 1 (TC_RC_SMALL_LIST when they do not fit); list[0] k copies
// the distribution of identifier list[k] (or the next one still queued)
// into `entry` (640 bytes) and advances list[0]; TC_RC_NO_MORE past the
// last; TC_RC_SMALL_LIST when the queue now holds more than the list can.
// TC_RC_NO_QUEUE for an unknown connection.
uint16_t tc_display_q(CO_CTX ctx, void* work, const char* connection, uint32_t* list, uint32_t list_size,
                      void* entry, uint16_t* count, uint16_t* status);
// Holds or releases a queue (the connection name leads `queue`); a queue
// held for its resynchronisation (TCQ_RESYNC_HELD) answers
// TC_RC_NOT_AVAILABLE until the owner of the queues releases it.
uint16_t tc_hold_q(CO_CTX ctx, const void* queue);
uint16_t tc_release_q(CO_CTX ctx, const void* queue);
// Starts purging the queue: a new handle and the distributions to purge.
uint16_t tc_purge_q(CO_CTX ctx, const char* connection, uint32_t* handle, uint16_t* total);
// Progress of a purge this library started (TC_RC_NO_QUEUE for any other
// handle): *status 0, *total, *remaining, *active 0 once it has finished.
uint16_t tc_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active);
// Deletes the distribution whose identifier and token and generation (8
// bytes) are given: TC_RC_NO_MORE when the queue has no such one.
uint16_t tc_purge_dist(CO_CTX ctx, const char* connection, uint32_t dist_id, const void* togen);
// Quiesce (the option is kept, not interpreted) or activate the component.
uint16_t tc_quiesce(CO_CTX ctx, uint16_t option);
uint16_t tc_activate(CO_CTX ctx);

// ---- what the owner of the queues publishes --------------------------------------------
uint16_t tc_set_component(CO_CTX ctx, uint16_t state);
// Adds the queue of a connection (or sets its state when it exists).
uint16_t tc_define_queue(CO_CTX ctx, const char* connection, uint16_t status);
// Appends a distribution (its identifier is given here, into *dist_id).
uint16_t tc_add_dist(CO_CTX ctx, const char* connection, const void* togen, uint32_t bytes, uint16_t held,
                     const void* dest, uint16_t dest_len, uint32_t* dist_id);
}
