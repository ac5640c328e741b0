// The distribution sender kvxts (task mrxts): one process per APPC
// conversation of one connection, sending distributions and control MUs and
// taking the partner's answers.
//
// Work area (the task work area, TS_TWS_SIZE bytes, zeroed by the base
// library): the common transmission block first, then the sender's own
// fields. The common block's fields serve under these names:
//   gs_session   the server-object read service      (gs_handle)
//   ctl, tx, mus, cqs                                 (the four segments)
//   muid_q, sl_q, rtq_q, hold_q                       (the secure queues)
//   frs_sem, dir_sem, ctl_sem                         (MRXNGFRS, MRXNGSND, MRXNGSSS)
//   token_slot   the reserved token-queue slot        (free_q_slot)
//   conv_buf, conv_len   the 32,767-byte buffer       (xmit_buffer, xmit_length)
//   loaded_elid, loaded_togen, entry_buf, loaded_len  (sl_element, sl_stamp,
//                                                      sl_buffer, sl_length)
//   conn, dir, mu_id, muid_row, tx_index, instance    (conn_index, direction,
//                current_mu_id, current_muid_row, current_tx_index,
//                current_mu_instance)
//   sense, rpt_info, rpt_info_len                     (sense_code, snacr_buffer,
//                                                      snacr_length)
//   rmu_retry_action, crmu_last_struct, crmu_last_byte (retry_action,
//                                                      last_structure, last_byte)
//
// Builders (ts_build.cpp) write one segment at a time at the start of the
// transmission buffer; build_position keeps where the DMU stands between
// calls. Every write is bounded by the buffer: an entry whose first segment
// does not fit is refused (154, X'08790002'), never written past the end.
// The control-MU parser (ts_parse.cpp) reads a received record in place.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "ng/common/tu.h"
#include "ng/common/tu_fsm.h"
#include "ng/common/tu_mu.h"
#include "mora/co/start/start.h"

inline constexpr uint32_t TS_TWS_SIZE = 2124;
inline constexpr uint16_t TS_CMU_BUFFER = 100;
inline constexpr uint16_t TS_SNACR_BUFFER = 1024;
inline constexpr uint16_t TS_SUPP_SLOTS = 3, TS_SUPP_LEN = 255;
// The largest Agent Object: what fits in one unsegmented structure.
inline constexpr uint16_t TS_AGENT_MAX = MU_SEGMENT_MAX - 4;

struct TS_TWS {
  TU_TASK tu;
  uint8_t cmu_buffer[TS_CMU_BUFFER];
  uint16_t cmu_length;
  int32_t cmuq_entry;
  uint16_t conv_ctl_state;
  uint16_t gs_read_open;
  uint16_t current_prio_index;
  uint16_t build_position;
  int32_t restart_byte;  // the DCMU's restart point for this MU (the entry keeps its own)
  // the parsed control MU
  uint16_t cmu_kind;
  uint16_t rcvr_state;
  TU_DATE_TIME ramu_datetime;
  uint16_t term_indicator;
  char rcvr_rgn[8], rcvr_ren[8];
  uint8_t* rcvd_snacr;
  uint16_t rcvd_snacr_length;
  uint16_t supp_report_count;
  uint8_t supp_reports[TS_SUPP_SLOTS][TS_SUPP_LEN];
  uint16_t supp_report_lengths[TS_SUPP_SLOTS];
  uint16_t parse_error;
  // what this task counted
  uint16_t task_counted;
  uint16_t conv_counted;
};
static_assert(sizeof(TS_TWS) <= TS_TWS_SIZE);

inline TS_TWS* ts_tws(CO_CTX ctx) { return static_cast<TS_TWS*>(ctx); }

// ---- inputs of the sender's machines
enum : uint16_t {
  TS_IN_NOT_ACCEPTABLE = 56,
  TS_DMU_MORE = 151,
  TS_DMU_SERVER_DATA = 152,
  TS_DMU_COMPLETE = 153,
  TS_DMU_FAILED = 154,
  TS_IN_CRMU = 201,
  TS_IN_REMU = 202,
  TS_IN_RAMU = 203,
  TS_IN_SNACR = 206,
  TS_IN_NO_SNACR = 207,
};
// Build actions.
enum : uint16_t { TS_BUILD_START = 301, TS_BUILD_CONTINUE = 302, TS_BUILD_LAST_DATA = 303 };
// Build positions beside the structure identifiers.
inline constexpr uint16_t TS_POS_MORE_SERVER = 0xFEFE, TS_POS_DONE = 0xFFFF;
inline constexpr uint32_t TS_SENSE_NO_OBJECT = 0x08790002, TS_SENSE_BAD_OBJECT = 0x08A60001;

// ---- secure list entry fields the builders read (offsets in the 940-byte
// header; numbers little-endian, names 8 bytes padded with NULs, an agent
// or server name a 16-bit length, two bytes, then 8 bytes)
enum : uint16_t {
  SL_SEQ_NO = 192,
  SL_ORIGIN_TIME = 196,   // date-time record, nine 16-bit words
  SL_CORREL = 216,        // 16-bit length, two bytes, 128 bytes
  SL_SERVER_NAME = 788,   // 16-bit length, two bytes, 8 bytes
  SL_SERVER_BYTES = 800,
  SL_REPORT_TIME = 900,   // date-time record
  SL_RECEIVER = 920,      // RGN, REN
  SL_SNACR_LEN = 936,     // the stored condition report follows the header
};

// ---- builders (ts_build.cpp)
uint16_t ts_build_dmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position);
uint16_t ts_build_dtmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position);
uint16_t ts_build_dcmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position);
uint16_t ts_build_drmu(CO_CTX ctx, uint16_t action);
void ts_build_cqmu(CO_CTX ctx, int32_t mu_id, int16_t instance);
void ts_build_prmu(CO_CTX ctx, int32_t mu_id);
void ts_build_rrmu(CO_CTX ctx, int32_t next_mu_id, const TU_DATE_TIME* reset);
void ts_build_semu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint32_t sense);
// Writes the name's two sub-fields into `out` (at most 20 bytes): their length.
uint16_t ts_bld_name(CO_CTX ctx, const char* first, const char* second, uint8_t* out);
int ts_compare_dsu(CO_CTX ctx, const char* a, const char* b);
int ts_compare_user(CO_CTX ctx, const char* a, const char* b);

// ---- control-MU parser (ts_parse.cpp)
uint16_t ts_parse_cmu(CO_CTX ctx);
uint16_t ts_parse_snacr(CO_CTX ctx);
// 0 when the value is a valid date-time, else non-zero; `out` is filled as
// far as the value could be read.
uint16_t ts_get_datetime(CO_CTX ctx, const uint8_t* value, uint16_t len, TU_DATE_TIME* out);

// ---- inputs of the machines (the numbers every machine shares)
enum : uint16_t {
  TS_IN_START = 1,
  TS_IN_CMUQ_DONE = 2,
  TS_IN_NONE_THERE = 4,
  TS_IN_ABORT = 20,
  TS_IN_NOT_SENT = 22,
  TS_IN_SENT_RETAINED = 23,
  TS_IN_GONE = 30,  // the conversation is gone already: end without deallocating
  TS_IN_NO_STOP = 42,
  TS_IN_STOP = 43,
  TS_IN_ALLOCATE = 48,
  TS_IN_ACCEPT = 49,
  TS_IN_HELD = 53,
  TS_IN_SEND_CMUS = 54,
  TS_IN_CMUS_THEN_DISTS = 191,
  TS_IN_CMUS_ONLY = 192,
  TS_IN_CMU_SENT = 193,
  TS_IN_NO_CMU = 194,
  TS_IN_NO_DIST = 195,
  TS_IN_CRMU_DONE = 204,
  TS_IN_REMU_DONE = 205,
  TS_IN_MAY_SEND = 211,
  TS_IN_RECEIVING = 212,
  TS_IN_CRMU_NO_HOLD = 214,
  TS_IN_DIST_RETAINED = 215,
  TS_IN_RESYNCH = 241,
  TS_IN_RESYNCHED = 242,
};
// The task's results.
inline constexpr uint16_t TS_RC_OK = 0, TS_RC_START_FAILED = 50;

// ---- the task (ts_task.cpp)
uint16_t mrxts(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// The same sender over TCP/IP (the program kvxtcps): "AZ09" and the index
// of a TCP/IP connection, or "ACCEPT", the listening socket and the
// accepted socket (start mode 2).
uint16_t mrxtcps(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
void ts_decr_task_count(CO_CTX ctx);
void ts_exit(CO_CTX ctx, int reason);
// The exit callback of the task table: a start that fails inside the base
// library rejects a waiting incoming conversation.
void ts_start_exit();

// ---- manager and conversation control (ts_manager.cpp)
void ts_manager(CO_CTX ctx, uint16_t input);
uint16_t ts_conv_control(CO_CTX ctx, uint16_t input);
// ---- the sending and receiving turns (ts_loops.cpp)
uint16_t ts_receiving(CO_CTX ctx, uint16_t input);
uint16_t ts_sending(CO_CTX ctx, uint16_t input);
// ---- control MUs sent (ts_cmu.cpp)
uint16_t ts_send_cmu(CO_CTX ctx, uint16_t input);
// ---- the partner's reports (ts_crmu.cpp, ts_remu.cpp) and the MU_ID
// resynchronisation (ts_resynch.cpp). Each works on the MU_ID of the parsed
// control MU (mu_id, muid_row, tx_index, instance of the task block) under
// its MU_ID lock.
// Results of the reactions: 21 done, 20 a control MU found the queue full.
enum : uint16_t { TS_REACT_FAILED = 20, TS_REACT_DONE = 21 };
// 204 handled; 20 a reaction failed.
uint16_t ts_crmu_handler(CO_CTX ctx, uint16_t input);
// 181 purge the MU_ID, 182 discard the completed distribution first: 21 or 20.
uint16_t ts_purge_on_crmu(CO_CTX ctx, uint16_t input);
// 221 nothing to do, 222 ask again with a CQMU: 21 or 20.
uint16_t ts_rel_on_crmu(CO_CTX ctx, uint16_t input);
// 33 the partner reported the MU_ID suspended, 34 terminated: 21, 20, or 38
// retries exhausted (nothing changed).
uint16_t ts_retry_on_crmu(CO_CTX ctx, uint16_t input);
// 1: an SEMU with the sense kept for the MU_ID (X'085C0001' when none): 21 or 20.
uint16_t ts_semu_on_crmu(CO_CTX ctx, uint16_t input);
// 205 handled; 20 the closing control MU found the queue full.
uint16_t ts_remu_handler(CO_CTX ctx, uint16_t input);
// 35 to 38, or 40: the REMU repeats a conversation failure seen here.
uint16_t ts_chk_conv_fail(CO_CTX ctx, uint16_t input);
uint16_t ts_dup_conv_rpt(CO_CTX ctx);
uint16_t ts_query_on_remu(CO_CTX ctx, uint16_t input);
uint16_t ts_retry_on_remu(CO_CTX ctx, uint16_t input);
// 242 done, 31 one runs already, 30 the conversation is gone, 29 end it
// abnormally.
uint16_t ts_mu_id_resynch(CO_CTX ctx);

// ---- sending one distribution (ts_send.cpp)
// First inputs of the exception machines and their result when a SEMU was
// queued.
enum : uint16_t { TS_IN_EXCEPTION_HANDLED = 25, TS_IN_PROGRAM_ERROR = 57, TS_IN_PROTOCOL_ERROR = 161 };
// The next entry of the connection's transmission list taken: 231 new, 232
// restart, 233 resend (recorded in the work area), or 4 none.
uint16_t ts_get_work_dist(CO_CTX ctx);
// DS_SEND_SEND_DIST (input 1): 195 nothing ready, 6, 7, 8, 20, 22 or 23.
uint16_t ts_send_dist(CO_CTX ctx, uint16_t input);
// DS_SEND_BUILD_SEND_DMU and DS_SEND_CLEANUP_DMU (input 1).
uint16_t ts_build_snd_dmu(CO_CTX ctx, uint16_t input);
uint16_t ts_cleanup_dmu(CO_CTX ctx, uint16_t input);
// ---- the exceptions of a DMU not sent whole (ts_except.cpp)
uint16_t ts_clean_except(CO_CTX ctx, uint16_t input);   // 1: 25 or 20
uint16_t ts_dmu_enc_excpt(CO_CTX ctx, uint16_t input);  // 1: 22, 20, 6, 7 or 8
uint16_t ts_dmu_prot_err(CO_CTX ctx, uint16_t input);   // 161: 8
uint16_t ts_p_err_rcvd(CO_CTX ctx, uint16_t input);     // 57: 7

// ---- what becomes of the current distribution (ts_dispose.cpp)
// Results of the three machines.
enum : uint16_t {
  TS_DISCARDED = 11,
  TS_DISCARDED_READ_FAILED = 12,  // ending the server-object read failed
  TS_RETAINED = 13,
  TS_RETAINED_READ_FAILED = 14,
  TS_RETAINED_HOLD_FAILED = 15,
  TS_RETAINED_BOTH_FAILED = 16,
  TS_TERMINATED = 21,  // 20 (TS_IN_ABORT): terminated, but the PRMU was not queued
};
// Retain inputs: 121 hold the connection (type 2) first, 122 no hold.
enum : uint16_t { TS_RETAIN_HOLD = 121, TS_RETAIN = 122, TS_TERMINATE = 131 };
// DS_SEND_RETAIN_DIST: the transmission-list entry given back (taken flag
// 0), the secure-list entry kept; current_tx_index -1, sl_element 0xFFFF.
uint16_t ts_retain_dist(CO_CTX ctx, uint16_t input);
// DS_SEND_DISCARD_DIST (input 1): the transmission-list entry removed and
// the secure-list entry discarded with its object uses.
uint16_t ts_discard_dist(CO_CTX ctx, uint16_t input);
// DS_SEND_TERMINATE_DIST (input 131): logged against the request, reported
// or discarded, the MU_ID purged (current_muid_row -1 when the purge
// deleted its row), the PRMU queued; 21, or 20 when the queue was full.
uint16_t ts_term_dist(CO_CTX ctx, uint16_t input);
// The transmission-list steps of the three: 2.
uint16_t ts_dist_release(CO_CTX ctx);
uint16_t ts_dist_remove(CO_CTX ctx, uint16_t discard_entry);

// ---- steps the reply handlers share (ts_reply.cpp)
// The MU_ID's registry row (an image of a row that does not exist when the
// MU_ID has none).
TU_MUID_ROW ts_row(CO_CTX ctx);
// The parsed MU_ID's row and transmission-list entry taken again once its
// lock is held (tu_muid_row_again): the reply handlers start with it.
void ts_row_again(CO_CTX ctx);
// The row's secure-list entry in the entry buffer; an entry already loaded
// that is another one is an internal error stop.
void ts_load_row_entry(CO_CTX ctx, const TU_MUID_ROW& row, const char* function);
// The loaded entry made new (no role, MU_ID or record) and rewritten.
void ts_entry_new(CO_CTX ctx);
// Registry event 414; muid_row becomes -1 when the purge deleted the row:
// 17.
uint16_t ts_purge_mu_id(CO_CTX ctx);
// The control MU in cmu_buffer appended to the connection's queue, linked
// to `row`: 2, or 3 queue full.
uint16_t ts_queue_cmu(CO_CTX ctx, int32_t row);
// The loaded entry's delivery logged against its request, when it
// belongs to one (its request identifier names a server).
void ts_log_delivered(CO_CTX ctx);
// A PRMU for the MU_ID queued (linked to its row while it has one): 2 or 3.
uint16_t ts_queue_prmu(CO_CTX ctx);
// A CQMU for the MU_ID with its row's instance queued: 2 or 3.
uint16_t ts_queue_cqmu(CO_CTX ctx);
// Purged and made new (ts_purge_mu_id, then ts_entry_new): 17. The
// distribution goes again from its start under a new MU_ID.
uint16_t ts_purge_as_new(CO_CTX ctx);
// The task's connection's name as messages show it.
struct TsConnName {
  explicit TsConnName(CO_CTX ctx);
  char text[17] = {};
};
// The high and low half of a sense code, as messages show it.
inline uint16_t ts_hi(uint32_t sense) { return static_cast<uint16_t>(sense >> 16); }
inline uint16_t ts_lo(uint32_t sense) { return static_cast<uint16_t>(sense); }

// 40496: a machine ended on an input it does not go on with.
void ts_log_ended(CO_CTX ctx, const char* machine, const TU_FSM_ROW& r);
// What the sender's machine actions give the engine (tu_fsm.h): the next
// input, or the machine's result; `ended` logs 40496 first.
namespace ts_fsm {
using Outcome = TU_FSM_OUTCOME;
inline constexpr auto next = tu_fsm_next;
inline constexpr auto done = tu_fsm_done;
inline Outcome ended(CO_CTX ctx, const char* machine, const TU_FSM_ROW& r, uint16_t result) {
  ts_log_ended(ctx, machine, r);
  return done(result);
}
}  // namespace ts_fsm
