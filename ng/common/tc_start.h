// The router's steps around the common services: creating and rebuilding
// the shared segments of the transmission chain at its start, its timers,
// the operator's hold and release, and its end. The router program takes
// them over as they stand; until it exists the test driver plays it.
//
// Rebuild order at a start (each step reads only what the steps before it
// made): MRXNGCTL (tc_create_ctl) -> MRXTCMUS from KVXTCMUI (tca_rec_mu_id)
// -> MRXTCCQS (tca_alloc_cmuq) -> MRXTCTXS from KVXNGSEQ (tc_create_tx) ->
// the hold table from KVXTCHLD (tca_rec_tcheld) -> tc_started.
#pragma once
#include <cstdint>

#include "ng/common/tu.h"

// Creates MRXNGCTL with these connections and the own DSU name, opens the
// router's token queue "KVXTCRTE", the queues and semaphores: 0, or 1 when a
// transmission chain is still present (KVXTC142E logged), 2 when a queue or
// the token queue does not open.
uint16_t tc_create_ctl(CO_CTX ctx, const TU_CONN* conns, uint16_t n_conns, const char* own_dsu);
uint16_t tca_rec_mu_id(CO_CTX ctx);
uint16_t tca_alloc_cmuq(CO_CTX ctx);
uint16_t tc_create_tx(CO_CTX ctx, uint32_t local_targets);
uint16_t tca_rec_tcheld(CO_CTX ctx);
// Status bits 1 and 2; tc_exit_type 0 unless quiesced; ng_exit_type 0.
void tc_started(CO_CTX ctx);
// The router's end: the status word cleared; the shutdown flag set when it
// ends on a signal other than 2 and 15 (signal 0: a normal end).
void tc_end(CO_CTX ctx, int signal);

void tc_muid_timers(CO_CTX ctx, uint16_t conn, uint16_t dir);
void tc_xmit_timers(CO_CTX ctx, uint16_t conn);
// The 30-second pass: timed holds and allocation holds that have run out,
// and the MU_ID timers of every connection not in resynchronisation.
void tc_timed_actions(CO_CTX ctx);

void tca_hold_q(CO_CTX ctx, uint16_t conn);
void tca_release_q(CO_CTX ctx, uint16_t conn);

// The control MUs the router's timers queue: 2-byte length, the 2-byte
// code of a CQMU or CRMU, then the MU_ID (big-endian, as on the wire).
inline constexpr uint16_t TC_CMU_CQMU = 0x1540, TC_CMU_CRMU = 0x1541;
