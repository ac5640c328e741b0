// The distribution receiver kvxtcpr (task mrxtr): one process per TCP/IP
// conversation of one connection; the same over CPI-C, for an APPC
// connection, is the program kvxtr (task mrxtr_cpic). It answers its partner with the control
// MUs queued for the connection's receiving direction and takes what the
// partner sends.
//
// Work area (TR_TWS_SIZE bytes, zeroed by the base library): the common
// transmission block first, then the receiver's own fields. The common
// block's fields serve under these names:
//   gs_session   the data-object service's work space
//   ctl, tx, mus, cqs                      the four segments
//   muid_q, sl_q, rtq_q, hold_q            KVXTCMUI, KVXNGSEQ, KVXNGRTQ, KVXTCHLD
//   frs_sem, dir_sem, ctl_sem              MRXNGFRS, MRXNGRCV, MRXNGSSS
//   token_slot                             the reserved token-queue slot
//   conv_buf, conv_len                     the data buffer (32,767 bytes,
//                                          "MRXTCTXB") and its length
//   loaded_elid, loaded_togen, entry_buf, loaded_len
//                                          the held secure-list entry
//                                          ("MRXNGSLB", 33,708 bytes)
//   rpt_info, rpt_info_len                 the condition report ("MRXTCSNA")
//   conn, dir (always 1), mu_id, muid_row, tx_index (always -1), instance,
//   sense, idle_state, start_mode
//   conv_network (TCP/IP; CPI-C in kvxtr), conv_state, sock, listen_sock, byte_count,
//   check_time, conv_name   the conversation (ng/common/tu_tcp.h)
//
// Machines (the one engine of ng/common/tu_fsm.h):
//   DS_RCV_MANAGER    the conversation, from allocation or acceptance to its
//                     end, handing the turn between the two phases
//   DS_RCV_SENDING    one sending phase: the queued control MUs, then the
//                     termination CRMU once while the router ends its work
//   DS_RCV_RECEIVING  one receiving phase
#pragma once
#include <cstdint>

#include "mora/co/start/start.h"
#include "mora/co/task.h"
#include "ng/common/tu.h"
#include "ng/common/tu_fsm.h"
#include "outside/kvxng/kvxng.h"

inline constexpr uint32_t TR_TWS_SIZE = 1904;
inline constexpr uint16_t TR_CMU_BUFFER = TU_CMU_MAX;
inline constexpr uint16_t TR_SNACR_BUFFER = 1024;
inline constexpr uint16_t TR_MU_BUFFER = 16384;

// The message-unit parser's state, from segment to segment of one MU.
struct TR_PARSE {
  uint16_t mu_used;       // bytes of mu_buffer in use
  uint16_t parsed;        // the header structures are parsed (a DRMU: its report is complete)
  uint16_t first;         // the next segment begins a structure
  uint16_t last;          // the current segment ends its structure
  uint16_t copied;        // the current structure goes into mu_buffer
  uint16_t headers_seen;  // TR_HDR_* bits of the header structures begun before the parse
  uint16_t cur_id, prev_id;
  uint16_t start;         // where the current structure begins in mu_buffer
  uint32_t reassembled;   // the current structure's length so far
  uint16_t sl_offset;     // write offset in the secure-list entry buffer
  char dest_name[4][8];   // RGN, REN, DGN, DEN of the destination being built
  uint16_t user_added;    // a user name of the current destination group made an entry
  uint32_t restart_pos;   // 1 unless a DCMU gives one
};

struct TR_TWS {
  TU_TASK tu;
  uint8_t cmu_buffer[TR_CMU_BUFFER];  // a control MU built for the CMU queue
  uint16_t cmu_length;
  int32_t cmuq_entry;        // the CMU queue entry the sending phase read; -1 none
  uint8_t* mu_buffer;        // "MRXTRPRS": the current MU's header structures
  uint16_t terminating;      // 1 once this task has sent the termination CRMU
  uint16_t accepted;         // counted in the connection's receive task count
  uint16_t conv_counted;     // counted in the connection's conversation count
  uint16_t mu_kind;          // TR_MU_*: the kind of the MU in work
  TR_PARSE prs;
  char agt_name[256];        // the Agent Object file
  int32_t agt_fd;
  uint16_t agt_open;
  char svr_name[256];        // the Server Object file
  uint16_t svr_writing;      // a Server Object write is in progress
  TU_DATE_TIME datetime;     // an RRMU's date-time, decoded
  uint8_t raw_time[16];      // and as received
  uint16_t raw_time_len;
  uint32_t stored;           // object bytes of the MU in work stored so far
};
static_assert(sizeof(TR_TWS) <= TR_TWS_SIZE);

inline TR_TWS* tr_tws(CO_CTX ctx) { return static_cast<TR_TWS*>(ctx); }

// ---- kinds of message unit, as the parser classifies them
enum : uint16_t {
  TR_MU_UNKNOWN = 0,
  TR_MU_DTMU = 1,
  TR_MU_DCMU = 2,
  TR_MU_DRMU = 3,
  TR_MU_CQMU = 4,
  TR_MU_PRMU = 5,
  TR_MU_SEMU = 6,
  TR_MU_RRMU = 7,
};
// The kind's name, as messages show it.
const char* tr_mu_kind_name(uint16_t kind);

// ---- inputs of the receiver's machines
enum : uint16_t {
  TR_IN_START_RECEIVING = 1,
  TR_IN_CMUQ_DONE = 2,
  TR_IN_CMUQ_EMPTY = 4,
  TR_IN_GONE = 30,
  TR_IN_NO_STOP = 42,
  TR_IN_STOP = 43,
  TR_IN_MU_DONE = 44,
  TR_IN_ALLOCATE = 48,
  TR_IN_ACCEPT = 49,
  TR_IN_START_SENDING = 54,
  TR_IN_FINAL_SENDING = 1001,
};
// The first segment of a distribution MU (the MU_ID handler's entry inputs).
enum : uint16_t { TR_IN_DTMU = 1051, TR_IN_DRMU = 1052, TR_IN_DCMU = 1053 };
// The task's results.
inline constexpr uint16_t TR_RC_OK = 0, TR_RC_START_FAILED = 50;

// ---- the task (tr_task.cpp)
uint16_t mrxtr(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// The same receiver over CPI-C (the program kvxtr): "AZ09" and the index
// from the router, or no arguments for a partner's conversation that the
// attach side started it for.
uint16_t mrxtr_cpic(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
void tr_decr_task_count(CO_CTX ctx);
void tr_exit(CO_CTX ctx, int reason);

// ---- the machines
void tr_manager(CO_CTX ctx, uint16_t input);      // tr_manager.cpp
uint16_t tr_sending(CO_CTX ctx, uint16_t input);  // tr_sending.cpp
uint16_t tr_receiving(CO_CTX ctx, uint16_t input);  // tr_receiving.cpp

// ---- one distribution MU (tr_rcvdmu.cpp): DS_RCV_RECEIVE_DMU from the
// pre-parsed first segment of a DTMU, DCMU or DRMU to the MU's end; the
// caller holds the MU_ID's lock. Results for the receiving phase:
enum : uint16_t {
  TR_IN_FIRST_DMU = 1021,     // the entry input
  TR_DMU_ABANDONED = 22,      // the partner's ERROR ended it: next MU
  TR_DMU_TURN = 51,           // refused or abandoned, ERROR signalled: send now
  TR_DMU_FAILED = 52,         // in transit, CMU queue full, or a stop: the phase ends
  TR_DMU_TERMINATING = 53,    // refused while this receiver ends its work
  TR_DMU_SUSPENDED = 55,      // suspended or unknown MU_ID, REMU queued
  TR_DMU_CONV_LOST = 6,       // the conversation failed or was ended in mid-MU
  TR_DMU_REVERSED = 8,        // the partner's REVERSE in mid-MU: discarded
};
uint16_t tr_receive_dmu(CO_CTX ctx, uint16_t input);

// ---- the hand-over (tr_handover.cpp): DS_RCV_ENQ_SCHED, the complete MU's
// element to the router, its MU_ID COMPLETED, the reference on KVXNGRTQ,
// the CRMU queued.
enum : uint16_t { TR_IN_MU_COMPLETE = 1061, TR_HANDED_OVER = 1036, TR_HANDED_OVER_NO_CRMU = 1037 };
uint16_t tr_enq_sched(CO_CTX ctx, uint16_t input);
// KVXTC049I: a machine ends on an error path.
void tr_log_ended(CO_CTX ctx, const char* machine, const TU_FSM_ROW& r);
// The stop check before the next unit: 43 when the router stops the chain
// (TC exit flag 2) or the task is asked to end, else 42; the shutdown flag
// ends the process.
uint16_t tr_stop_check(CO_CTX ctx);

// ---- control MUs sent (tr_build.cpp); each returns 0 and its length
uint16_t tr_build_crmu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, int16_t instance,
                       uint16_t terminating, uint16_t state, uint16_t last_struct, uint32_t last_byte);
uint16_t tr_build_ramu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, const TU_DATE_TIME* datetime,
                       const uint8_t* raw_time, uint16_t raw_length);
uint16_t tr_build_remu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, int16_t instance,
                       uint16_t retry_action, const char dsu[16], const uint8_t* snacr, uint16_t snacr_length,
                       uint32_t sense);

// ---- condition reports (tr_snacr.cpp): each builds the one report the task
// holds (rpt_info, rpt_info_len; a second replaces the first), records its
// sense code and returns 0. A piece of length 0 is left out; a piece without
// data, or pieces that would pass the report buffer, are an internal error.
uint16_t tr_build_snacr(CO_CTX ctx, uint32_t sense, const void* piece1, uint16_t len1, const void* piece2,
                        uint16_t len2, const void* piece3, uint16_t len3);
// The parser's protocol errors: each logs its message (connection, MU kind
// and MU_ID among the inserts) and builds its report.
inline constexpr uint32_t TR_SENSE_ABSENT = 0x100B0001, TR_SENSE_REPEATED = 0x100B0003,
                          TR_SENSE_RANGE = 0x100B0006, TR_SENSE_LENGTH = 0x100B0007,
                          TR_SENSE_SEGMENTED = 0x100B0010, TR_SENSE_BAD_ORDER = 0x100B0014,
                          TR_SENSE_UNRECOGNISED = 0x100C0001, TR_SENSE_SVC_TYPE = 0x10030016,
                          TR_SENSE_SVC_VALUE = 0x10030017;
uint16_t tr_snacr_le(CO_CTX ctx, uint16_t length, uint16_t id);
uint16_t tr_snacr_lr(CO_CTX ctx, uint16_t length, uint16_t id, uint16_t maximum);  // maximum 0: no piece
uint16_t tr_snacr_mr(CO_CTX ctx, uint16_t id);
uint16_t tr_snacr_sa(CO_CTX ctx, uint16_t expected_id, uint16_t id);
uint16_t tr_snacr_sg(CO_CTX ctx, uint16_t id);
uint16_t tr_snacr_bc(CO_CTX ctx, uint16_t previous_id, uint16_t id);
uint16_t tr_snacr_svcpm(CO_CTX ctx, uint32_t sense, const uint8_t triplet[3]);

// ---- the MU_ID handler (tr_mu_id.cpp): DS_RCV_MU_ID_HANDLER for the first
// segment of a DTMU, DRMU or DCMU (TR_IN_DTMU..TR_IN_DCMU), its MU_ID and
// instance in the task.
enum : uint16_t {
  TR_MUID_ACCEPTED = 1022,    // registered IN TRANSIT, the task's registry row names it
  TR_MUID_NOT_NEWER = 1023,   // a DCMU whose instance is not newer than the registered one
  TR_MUID_IN_TRANSIT = 52,    // being received already
  TR_MUID_SUSPENDED = 55,     // SUSPENDED (DTMU, DRMU) or unknown (DCMU): report, TR_SENSE_MU_ID_STATE
  TR_MUID_NONE = 58,          // a DTMU or DRMU without MU_ID
  TR_MUID_DUPLICATE = 60,     // COMPLETED, or PURGED not below the window: sense only
  TR_MUID_TERMINATED = 64,    // report, TR_SENSE_MU_ID_TERMINATED
  TR_MUID_OUTSIDE = 65,       // below or above the window: the window report
};
inline constexpr uint32_t TR_SENSE_MU_ID_TERMINATED = 0x10180001, TR_SENSE_MU_ID_STATE = 0x10180002,
                          TR_SENSE_BELOW_WINDOW = 0x085D0001, TR_SENSE_ABOVE_WINDOW = 0x085D0002;
uint16_t tr_mu_id_handler(CO_CTX ctx, uint16_t input);

// ---- the exception machines (tr_except.cpp): what becomes of a distribution
// MU the receiver cannot go on with. Each takes its entry input and gives
// its result; the MU_ID, instance, registry row, sense code and condition
// report are the task's.
enum : uint16_t {
  TR_EX_START = 1,               // entry input of most of them
  TR_EX_PROG_ERROR = 7,          // tr_susp_term: an internal error, suspend or terminate
  TR_EX_DISCARD_NOW = 1071,      // tr_susp_term: discard and terminate at once
  TR_EX_CRMU = 60,               // tr_send_err_crmu
  TR_EX_REMU_SUSPENDED = 55,     // tr_send_err_remu's entry inputs, each given back when done
  TR_EX_REMU_NO_MU_ID = 58,
  TR_EX_REMU_UNRECOGNISED = 63,
  TR_EX_REMU_TERMINATED = 64,
  TR_EX_REMU_REFUSED = 1041,
};
enum : uint16_t {
  TR_EX_CONV_LOST = 6,           // the conversation is gone (the CRMU or REMU stays queued)
  TR_EX_DISCARDED = 11,
  TR_EX_DISCARDED_CLOSE_FAILED = 46,  // discarded, the Agent Object file failed to close
  TR_EX_CMUQ_FULL = 52,
  TR_EX_SUSP_TERM_DONE = 57,
  TR_EX_REMU_SP_TM_DONE = 59,
  TR_EX_SUSPENDED = 61,
  TR_EX_SUSP_CLOSE_FAILED = 62,
  TR_EX_SPTM_REMU_DONE = 1038,
  TR_EX_TERMINATED_AT_ONCE = 1039,
  TR_EX_ERROR_SENT = 1040,
};
uint16_t tr_discard_dist(CO_CTX ctx, uint16_t input);   // DS_RCV_DISCARD_DIST: 11, 46
uint16_t tr_susp_dist(CO_CTX ctx, uint16_t input);      // DS_RCV_SUSP_DIST: 61, 62
uint16_t tr_susp_term(CO_CTX ctx, uint16_t input);      // DS_RCV_SUSP_TERM: 7 -> 57, 1071 -> 1039
uint16_t tr_send_err(CO_CTX ctx, uint16_t input);       // DS_RCV_SEND_ERR: 1040, 6
uint16_t tr_send_err_crmu(CO_CTX ctx, uint16_t input);  // DS_RCV_SEND_ERR_CRMU: 60, 52, 6
uint16_t tr_send_err_remu(CO_CTX ctx, uint16_t input);  // DS_RCV_SEND_ERR_REMU: its input, 52, 6
uint16_t tr_remu_sp_tm(CO_CTX ctx, uint16_t input);     // DS_RCV_REMU_SUSP_TERM: 59
uint16_t tr_err_sptm_remu(CO_CTX ctx, uint16_t input);  // DS_RCV_SEND_ERR_SUSP_TERM_REMU: 1038, 52, 6
// Their common steps, which the control-MU handlers share: the registry
// entry's field at offset 66 set to `marker`, then tr_discard_dist; a CRMU
// or a REMU (the task's condition report and sense code, this server's DSU
// name) built into the control MU buffer and queued linked to `row`: 2
// queued, 3 the queue is full. `locked`: the caller holds the direction
// semaphore.
uint16_t tr_discard_marked(CO_CTX ctx, int16_t marker);
uint16_t tr_queue_crmu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t state, uint16_t last_struct,
                       uint32_t last_byte, int32_t row, uint16_t locked);
uint16_t tr_queue_remu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t retry, int32_t row);

// ---- the handlers of incoming control MUs (tr_cmu.cpp): the pre-parse has
// put the unit's MU_ID, instance and sense code (an RRMU: its date-time)
// into the task. 44: dealt with; 45: no answer queued, or refused.
enum : uint16_t { TR_CMU_DONE = 44, TR_CMU_NOT_ANSWERED = 45 };
inline constexpr uint32_t TR_SENSE_RESYNCH_REQUIRED = 0x085D0005;
uint16_t tr_cqmu_handler(CO_CTX ctx, uint16_t input);  // DS_RCV_CQMU_HANDLER, entry input 1
uint16_t tr_prmu_handler(CO_CTX ctx, uint16_t input);  // DS_RCV_PRMU_HANDLER, entry input 1
uint16_t tr_semu_handler(CO_CTX ctx, uint16_t input);  // DS_RCV_SEMU_HANDLER, entry input 1
uint16_t tr_rrmu_handler(CO_CTX ctx);

// ---- the message-unit parser (tr_parser.cpp); the current segment is
// conv_buf/conv_len. tr_preparser classifies the first segment of every MU;
// tr_parser takes each segment of a DTMU, DCMU or DRMU from that first one on.
enum : uint16_t {
  TR_EV_PROTOCOL_ERROR = 56,
  TR_EV_DMU = 1011,
  TR_EV_CQMU = 1012,
  TR_EV_PRMU = 1013,
  TR_EV_SEMU = 1014,
  TR_EV_RRMU = 1015,
  TR_EV_UNRECOGNISED = 1016,
  TR_EV_REJECTED = 1017,
  TR_EV_TAKEN = 1024,
  TR_EV_HEADER_DONE = 1025,
  TR_EV_AGENT_FIRST = 1026,
  TR_EV_AGENT_MIDDLE = 1027,
  TR_EV_AGENT_LAST = 1028,
  TR_EV_AGENT_WHOLE = 1029,
  TR_EV_SERVER_FIRST = 1030,
  TR_EV_SERVER_MIDDLE = 1031,
  TR_EV_SERVER_LAST = 1032,
  TR_EV_SERVER_WHOLE = 1033,
  TR_EV_SUFFIX = 1034,
};
inline constexpr uint16_t TR_ID_TRANSPORT_PREFIX = 0x1570, TR_ID_TRANSPORT_CMD = 0x1571, TR_ID_DEST_LIST = 0x1572,
                          TR_ID_AGENT_OBJ = 0x1573, TR_ID_SERVER_OBJ = 0x1574, TR_ID_REPORT_CMD = 0x1575,
                          TR_ID_REPORT_INFO = 0x1576, TR_ID_SEMU = 0x1578, TR_ID_CQMU = 0x1579,
                          TR_ID_CONT_PREFIX = 0x157B, TR_ID_REPORT_PREFIX = 0x157C, TR_ID_PRMU = 0x157E,
                          TR_ID_SUFFIX = 0x157F, TR_ID_SUPPLEMENT = 0x1580, TR_ID_REPORTED_ON = 0x1582,
                          TR_ID_REPORT_TO = 0x1583, TR_ID_RRMU = 0x1585, TR_ID_SNACR = 0x1532;
// Limits of the header structures the parser buffers.
inline constexpr uint16_t TR_MAX_PREFIX = 18, TR_MAX_COMMAND = 4096, TR_MAX_DEST_LIST = 11268,
                          TR_MAX_REPORT_TO = 48, TR_MAX_CONT_PREFIX = 24, TR_MAX_SUFFIX = 4;
inline constexpr uint32_t TR_MAX_REPORT = 32767, TR_MAX_AGENT_OBJ = 32767;
uint16_t tr_preparser(CO_CTX ctx);
uint16_t tr_parser(CO_CTX ctx);

// ---- the parse tables (tr_tables.cpp), and the field handlers they name
// (kvxng's callback form; the handlers fill the task and the secure-list
// entry buffer)
extern const NG_PRS_ENTRY tr_preparse_table, tr_dtmu_table, tr_drmu_table, tr_dcmu_table;
#define TR_PFN(name)                                                                                        \
  int16_t name(NG_CTX ctx, void* user, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset,         \
               const NG_FOUND* found, uint32_t length)
// The field handlers (tr_field.cpp): 0 accepted; -1 a report built through
// the parser library; -2 the sense code set here.
#define TR_PFN_DECL(name) TR_PFN(name)
TR_PFN_DECL(tr_pfn_snarc);
TR_PFN_DECL(tr_pfn_muid_p);
TR_PFN_DECL(tr_pfn_muinst_p);
TR_PFN_DECL(tr_pfn_time);
TR_PFN_DECL(tr_pfn_hopcnt);
TR_PFN_DECL(tr_pfn_muid_f);
TR_PFN_DECL(tr_pfn_distflags);
TR_PFN_DECL(tr_pfn_svcparms);
TR_PFN_DECL(tr_pfn_svrbcnt);
TR_PFN_DECL(tr_pfn_orgnagt);
TR_PFN_DECL(tr_pfn_server);
TR_PFN_DECL(tr_pfn_orgnrgn);
TR_PFN_DECL(tr_pfn_orgnren);
TR_PFN_DECL(tr_pfn_orgndgn);
TR_PFN_DECL(tr_pfn_orgnden);
TR_PFN_DECL(tr_pfn_sqnodtm);
TR_PFN_DECL(tr_pfn_agtcrl);
TR_PFN_DECL(tr_pfn_rptrgn);
TR_PFN_DECL(tr_pfn_rptren);
TR_PFN_DECL(tr_pfn_rptdgn);
TR_PFN_DECL(tr_pfn_rptden);
TR_PFN_DECL(tr_pfn_rptsvcpms);
TR_PFN_DECL(tr_pfn_rptagt);
TR_PFN_DECL(tr_pfn_dstagt);
TR_PFN_DECL(tr_pfn_dest);
TR_PFN_DECL(tr_pfn_dstrgn);
TR_PFN_DECL(tr_pfn_dstren);
TR_PFN_DECL(tr_pfn_dstuser);
TR_PFN_DECL(tr_pfn_dstdgn);
TR_PFN_DECL(tr_pfn_dstden);
TR_PFN_DECL(tr_pfn_rptgrgn);
TR_PFN_DECL(tr_pfn_rptgren);
TR_PFN_DECL(tr_pfn_rptdtm);
TR_PFN_DECL(tr_pfn_rcvrgn);
TR_PFN_DECL(tr_pfn_rcvren);
TR_PFN_DECL(tr_pfn_rbpos);

// ---- the object store (tr_store.cpp): the Agent Object and Server Object
// of the distribution in work, from the current segment into the files that
// its held secure-list entry names. Each gives TR_STORE_DONE, or builds a
// condition report and gives TR_STORE_FAILED (TR_STORE_UNACCEPTABLE for
// Server Object contents that are not a request or report).
enum : uint16_t { TR_STORE_DONE = 9, TR_STORE_FAILED = 10, TR_STORE_UNACCEPTABLE = 1035 };
inline constexpr uint32_t TR_SENSE_RESTART = 0x10190001, TR_SENSE_STORE = 0x08790002,
                          TR_SENSE_NO_SERVER = 0x085B0001, TR_SENSE_NOT_FOUND = 0x08A60001,
                          TR_SENSE_NO_ROOM = 0x08120011, TR_SENSE_CONTENTS = 0x085A0000;
uint16_t tr_agt_obj_start(CO_CTX ctx);
uint16_t tr_agt_obj_end(CO_CTX ctx);
uint16_t tr_svr_obj_start(CO_CTX ctx);
uint16_t tr_svr_obj_write(CO_CTX ctx, uint16_t offset);
uint16_t tr_svr_obj_end(CO_CTX ctx);

// ---- beside the field handlers (tr_field.cpp)
// The decoders: 0, or -1 with an undefined-data report.
int16_t tr_get_datetime(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t k,
                        uint32_t n, TU_DATE_TIME* out);
int16_t tr_get_tp_name(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t n,
                       uint8_t record[12]);
int16_t tr_get_xxn(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t n, char name[8]);
