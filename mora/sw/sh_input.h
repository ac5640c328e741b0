// kvxschd's input step and request intake: every entry read from the input
// queue "KVXSHIPT" is classified and leaves that queue on every road (moved
// on, turned into its failure report, or deleted); due distribution and
// change-control requests are validated and handed to their target.
//
// Modules:
//   sh_input.cpp   sh_input, sh_ipt_log_xfer, sh_match_req, sh_queue_to_send,
//                  and the guard against an entry that ends the scheduler
//                  at every start (set aside on "KVXSHPSN")
//   sh_intake.cpp  sh_dcc_req, sh_dcc_req_wait, sh_dcc_req_ready,
//                  sh_process_req, sh_d_request
//
// Locks: sh_input runs without the work-area lock; sh_match_req,
// sh_queue_to_send and sh_dcc_req take it themselves; sh_ipt_log_xfer,
// sh_dcc_req_wait, sh_dcc_req_ready, sh_process_req and sh_d_request run
// under their caller's.
#pragma once
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_sched2.h"

// Sense codes of the scheduler's failure reports (more in sh_sched2.h).
inline constexpr uint32_t SH_SENSE_EXPIRED = 0x08380009;
inline constexpr uint32_t SH_SENSE_PURGED = 0x085E0002;
inline constexpr uint32_t SH_SENSE_NOT_REMOTE = 0x080C0007;
inline constexpr uint32_t SH_SENSE_SRV_TGT = 0x08A40000;
inline constexpr uint32_t SH_SENSE_MULTIPLE = 0x08A40002;
inline constexpr uint32_t SH_SENSE_NOT_FOUND = 0x089A0001;
inline constexpr uint32_t SH_SENSE_NO_CONNECTION = 0x80190004;
inline constexpr uint32_t SH_SENSE_NOT_ON_SNADS = 0x10030000;

// Entry statuses that the scheduler sets.
inline constexpr uint16_t ST_WAIT = 1;
inline constexpr uint16_t ST_START_SCHED = 2;
inline constexpr uint16_t ST_READY = 3;
inline constexpr uint16_t ST_EXPIRED = 4;
inline constexpr uint16_t ST_FOR_RH = 17;
inline constexpr uint16_t ST_PURGED = 102;

// sh_match_req: the matched request was failed and moved on.
inline constexpr uint16_t SH_RC_MATCH_FAILED = 5;

// The queue where an entry goes that was in hand at two abnormal ends.
inline constexpr char SH_SET_ASIDE_QUEUE[] = "KVXSHPSN";

// ---- sh_input.cpp -------------------------------------------------------------------
void sh_input(CO_CTX ctx, uint16_t recid, uint16_t length, const togen* tg, QUEUE_ENTRY* entry);
// Fails an entry read from `queue` (the input or the ready queue): its
// failure report goes on (to the input queue for a local target, else to
// "KVXRHIPT"), or the entry is deleted when it gets none.
void sh_ipt_log_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length,
                     uint32_t sense, const dc_glob* insert, CO_QUEUE_REC* queue);
uint16_t sh_match_req(CO_CTX ctx, QUEUE_ENTRY* entry);
void sh_queue_to_send(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length);
// The stored length of an entry in a buffer of SH_MAX_ENTRY bytes: its end
// marker + 4 (0 for a broken chain).
uint16_t sh_entry_len(CO_CTX ctx, QUEUE_ENTRY* entry);

// The guard of the entry in hand. Before the input step (or the step of a
// ready entry, `queue` the ready queue): true when the entry was in hand at
// two abnormal ends in a row and has been set aside (it is then off its
// queue); after the step, sh_guard_done clears the mark. The mark lives in
// the work area file "KVXSHINH".
bool sh_guard_take(CO_CTX ctx, uint16_t recid, uint16_t length, const togen* tg, QUEUE_ENTRY* entry,
                   CO_QUEUE_REC* queue = nullptr);
void sh_guard_done(CO_CTX ctx);

// ---- sh_intake.cpp ------------------------------------------------------------------
void sh_dcc_req(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length);
void sh_dcc_req_wait(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue, uint16_t recid,
                     uint16_t length);
void sh_dcc_req_ready(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, CO_QUEUE_REC* queue, uint16_t recid,
                      uint16_t length);
void sh_process_req(CO_CTX ctx);
void sh_d_request(CO_CTX ctx, TGT_CONFIG* target, QUEUE_ENTRY* entry, uint16_t recid, const togen* tg,
                  uint16_t length, CO_QUEUE_REC* queue);
// The validation options of a due request to a local target.
uint32_t sh_validation_options(const TGT_CONFIG& target, const QUEUE_ENTRY& entry);
