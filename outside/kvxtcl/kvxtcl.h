// kvxtcl, the transmission control administration library: the SNA/DS
// transmission queues of this installation's connections and the state of
// the transmission control component, as the request-block API server asks
// for them, read from the transmission router's own segments and changed
// through the router's command area.
//
// What it reads (the segments' layouts: ng/common/tu.h):
//   MRXNGCTL  the status word (the router up and configured), the quiesce
//             flag, the connection table (a queue per connection, named by
//             the connection) and the hold table; and its command area.
//   MRXTCTXS  each connection's transmission list: the distributions of its
//             queue in the order of its priority chains; a distribution's
//             identifier is the index of its transmission entry.
//   MRXTCMUS  the send registry's resynchronisation flags.
//   KVXNGSEQ  the secure-list entry of each distribution: its stamp and the
//             request fields its entry shows.
// Segments are attached for the length of one call only, so that a router
// that ends takes its segments with it and its restart makes them anew.
//
// Locks: the transmission lists are read under MRXNGSND, the semaphore the
// router and its senders change them under. A command is serialised by
// MRXNGRBA: its holder writes the command, sets cmd_pending and waits (at
// most TC_ANSWER_MS) for the router's answer on the event MRXNGRBR; a queue
// purge's progress is read under MRXNGRBA too.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "mora/co/task.h"
#include "mora/rb/rb_queues.h"

// ---- results -------------------------------------------------------------------------
inline constexpr uint16_t TC_RC_NO_MORE = 0x1001;          // no more distributions
inline constexpr uint16_t TC_RC_DIST_GONE = 0x1002;        // the distribution is no longer where it was seen
inline constexpr uint16_t TC_RC_NO_QUEUE = 0x1003;         // no such queue, or a purge handle not current
inline constexpr uint16_t TC_RC_NOT_STARTED = 0x1004;      // no router runs
inline constexpr uint16_t TC_RC_SMALL_LIST = 0x1005;       // the identifier list is too small (counting: the count)
inline constexpr uint16_t TC_RC_DIST_IN_TRANSIT = 0x1007;  // in transit, not purged
inline constexpr uint16_t TC_RC_NOT_AVAILABLE = 0x1008;    // the router is between passes, or did not answer

// ---- the component's states (tc_get_status) ------------------------------------------------
inline constexpr uint16_t TC_COMP_RELEASED = 1;
inline constexpr uint16_t TC_COMP_HELD = 2;

// ---- queue states ------------------------------------------------------------------------
// From the connection's hold: none, operator hold (3), the hold its sender
// raised (2), a timed hold (1); a resynchronisation of the send registry
// shows unless the operator holds the queue.
inline constexpr uint16_t TCQ_RELEASED = 0;
inline constexpr uint16_t TCQ_HELD = 1;
inline constexpr uint16_t TCQ_EXCEPT_HELD = 2;
inline constexpr uint16_t TCQ_TIMER_HELD = 3;
inline constexpr uint16_t TCQ_RESYNC_HELD = 4;

inline constexpr size_t TC_WORK_LEN = 972;         // the caller's work area of a display
inline constexpr int32_t TC_ANSWER_MS = 60000;     // the longest wait for the router's answer

// A distribution as tc_display_q hands it out: the queued-distribution
// entry that the command line and the administration window read
// (DISTN_ENTRY, mora/rb/rb_queues.h), then 20 bytes this library leaves
// zero. Its fields come from the distribution's secure-list entry: its
// transmission entry's index as its identifier, the request and subrequest
// ids, the secure-list entry's stamp as its token, TC_DIST_WAITING or
// TC_DIST_IN_TRANSIT (while an MU_ID names it), its origin (1 made at this
// server), its queue-entry type, its global name (gfn_used 1) with the name
// in dotted form as the origin alias, its target as the destination alias,
// the bytes of its Server Object as the sequence number, the request's date
// and flags, and no server list (vector 0xFFFF, length 0).
inline constexpr uint16_t TC_DIST_WAITING = 0;
inline constexpr uint16_t TC_DIST_IN_TRANSIT = 1;
struct TC_DIST_ENTRY : DISTN_ENTRY {
  uint8_t spare[20];
};
static_assert(sizeof(TC_DIST_ENTRY) == 640);

extern "C" {
// The number of SNA/DS queues (the router's connections) and the
// component's state (1 released, 2 quiesced by the operator);
// TC_RC_NOT_STARTED, TC_RC_NOT_AVAILABLE.
uint16_t tc_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status);
// tc_display_q, counting form (work, list and entry null): *count and
// *status, answer TC_RC_SMALL_LIST. Filling form (list of list_size bytes,
// 32-bit elements): list[0] 0 puts the identifiers into list[1..] and sets
// list[0] to 1 (TC_RC_SMALL_LIST when they do not fit, TC_RC_NO_MORE for an
// empty queue); list[0] k copies the distribution of identifier list[k]
// (or the next one still queued) into `entry` (640 bytes) and advances
// list[0]; TC_RC_NO_MORE past the last; TC_RC_SMALL_LIST when the queue now
// holds more than the list can. TC_RC_NO_QUEUE for an unknown connection.
uint16_t tc_display_q(CO_CTX ctx, void* work, const char* connection, uint32_t* list, uint32_t list_size,
                      void* entry, uint16_t* count, uint16_t* status);
// Operator hold and its release (the connection name leads `queue`):
// 0 or TC_RC_NO_QUEUE.
uint16_t tc_hold_q(CO_CTX ctx, const void* queue);
uint16_t tc_release_q(CO_CTX ctx, const void* queue);
// Purges the queue: the router answers before it purges, with the handle
// of this purge and the distributions it purges; 0, TC_RC_NO_QUEUE, or
// TC_RC_DIST_IN_TRANSIT when some stay because they are in transit (the
// others are purged all the same, *handle and *total set).
uint16_t tc_purge_q(CO_CTX ctx, const char* connection, uint32_t* handle, uint16_t* total);
// Progress of the router's current purge: *status its answer, *total,
// *remaining, *active 0 once it has finished; TC_RC_NO_QUEUE when `handle`
// is not the current purge's.
uint16_t tc_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active);
// Purges the distribution of that identifier whose stamp (8 bytes; a
// generation of 0 is not compared) is still `togen`: 0, TC_RC_DIST_GONE,
// TC_RC_NO_QUEUE, TC_RC_DIST_IN_TRANSIT.
uint16_t tc_purge_dist(CO_CTX ctx, const char* connection, uint32_t dist_id, const void* togen);
// Quiesce (option 2 immediate, any other a normal quiesce) or activate the
// router; the quiesce outlasts the router's restart.
uint16_t tc_quiesce(CO_CTX ctx, uint16_t option);
uint16_t tc_activate(CO_CTX ctx);
}
