// Transmission common services: what every transmission program (router,
// sender, receiver) links. The shared segments of the transmission chain,
// the transmission task block at the front of each program's task work
// area, and the operations on them.
//
// Segments (each created by the router, opened by name by the others; all
// links are indexes, -1 or 0xFFFF for none, never addresses):
//   MRXNGCTL  control segment, 198496 bytes: status, commands, exit types,
//             shutdown flag, own DSU name, hold area (6404 bytes), the
//             connection table (800 x 160) and the token slots (16000 x 4).
//   MRXTCMUS  MU_ID registry: lock table [800][2][10], registry headers
//             [800][2] (44 bytes), row pool control, rows of 68 bytes;
//             134412 + 68 x rows bytes.
//   MRXTCCQS  control-MU queues: heads [800][2], pool control, entries of
//             128 bytes; 19212 + 128 x entries bytes (at least 65536).
//   MRXTCTXS  transmission lists: per connection 18 priority chains and a
//             timer chain (224 bytes), pool control, entries of 48 bytes;
//             capacity x 48 + 179260 bytes (48 bytes of slack at the end).
//
// Secure queues: KVXTCMUI (MU_ID and registry records, 52 bytes),
// KVXNGSEQ (secure-list entries, 940-byte header + 32 per destination),
// KVXTCHLD (hold records, 24 bytes), KVXNGRTQ (12-byte router references),
// and a token queue "KVXTC" + slot per sender or receiver task.
//
// Locks, in this order only:
//   MRXNGSND / MRXNGRCV  direction semaphores (MU_ID registries, control-MU
//                        queues and, for MRXNGSND, the priority chains).
//   MRXNGFRS             the free chains and in-use counts of the three
//                        pools; only ever taken inside a direction semaphore.
//   MRXNGSSS             the control segment's token slots, hold table and
//                        task counts; never held together with the others.
// Taking MRXNGFRS without a direction semaphore, or a direction semaphore
// while MRXNGFRS is held, is an internal error stop.
//
// Stops: a broken invariant or a semaphore failure logs KVXCO005E (function,
// module, position) and ends the process with CO_EXIT_FATAL; a failed queue
// write ends it through tu_shutdown (KVXTC047E, shutdown flag set); every
// queue write first checks the flag (tu_chk_shutdown, KVXTC073W). None of
// them runs exit routines or releases anything: the router's next start
// rebuilds the shared state from the queues.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/task.h"

struct FS_UFID;
struct GSI_TWS;

inline constexpr uint16_t TU_MAX_CONNS = 800;
inline constexpr uint16_t TU_NONE16 = 0xFFFF;
inline constexpr int32_t TU_NONE = -1;
inline constexpr uint16_t TU_SEND = 0;
inline constexpr uint16_t TU_RECEIVE = 1;

// ---------------------------------------------------------------- MRXNGCTL

struct TU_CPIC_INFO {
  char sym_dest[9];
  uint8_t reserved1[3];
  char partner_lu[17];
  uint8_t reserved2[3];
  char mode[8];
};
static_assert(sizeof(TU_CPIC_INFO) == 40);

struct TU_CONN {
  char name[16];
  char next_dsu[16];
  uint32_t xmit_timeout;
  uint16_t retry_limit;
  uint16_t reserved1;
  uint32_t send_muid_timeout;
  uint32_t rcv_muid_timeout;
  uint16_t origin_hop_count;
  uint16_t max_crmu;
  uint32_t xmit_hold_time;
  uint32_t alloc_retry_time;
  uint16_t send_task_count;
  uint16_t send_conv_count;
  uint16_t rcv_task_count;
  uint16_t rcv_conv_count;
  uint32_t send_alloc_hold;
  uint32_t rcv_alloc_hold;
  uint8_t network_type;  // 1 SNA over CPI-C, 2 TCP/IP
  uint8_t reserved2[3];
  union {
    TU_CPIC_INFO cpic[2];
    struct {
      char server[64];
      uint32_t timeout;
      uint8_t reserved[12];
    } tcp;
  } proto;
};
static_assert(sizeof(TU_CONN) == 160);
static_assert(offsetof(TU_CONN, send_alloc_hold) == 68);
static_assert(offsetof(TU_CONN, proto) == 80);

struct TU_HOLD_ENTRY {
  uint16_t elid;  // hold record in KVXTCHLD, 0xFFFF none
  uint16_t type;  // 0 .. 3
  uint32_t time_set;
};

// The hold area: what tu_get_hold_state copies.
struct TU_HOLD_AREA {
  uint16_t quiesce_flag;
  uint16_t quiesce_elid;
  TU_HOLD_ENTRY conn[TU_MAX_CONNS];
};
static_assert(sizeof(TU_HOLD_AREA) == 6404);

struct TU_TOKEN_SLOT {
  uint16_t in_use;
  uint16_t conn;  // connection index of the owner, 0xFFFF not known
};

inline constexpr uint16_t TU_TOKEN_SLOTS = 16000;

struct MRXNGCTL {
  uint16_t status;
  uint16_t cmd_pending;
  uint16_t cmd_type;
  uint16_t reserved1;
  char cmd_conn[16];
  int32_t cmd_entry;
  togen cmd_togen;
  uint16_t cmd_result;
  uint16_t purge_result;
  uint32_t purge_gen;
  uint16_t purge_total;
  uint16_t purge_left;
  uint16_t purge_running;
  uint16_t reserved2;
  int16_t tc_exit_type;
  int16_t ng_exit_type;
  uint16_t seg_valid;
  uint16_t shutdown;
  char own_dsu[16];
  TU_HOLD_AREA hold;
  uint8_t network_protocol;
  uint8_t reserved3[3];
  uint32_t largest_tcp_timeout;
  uint16_t total_send_tasks;
  uint16_t total_rcv_tasks;
  uint16_t conns_in_use;
  uint16_t reserved4;
  TU_CONN conns[TU_MAX_CONNS];
  TU_TOKEN_SLOT slots[TU_TOKEN_SLOTS];
};
// Status bits of MRXNGCTL: up from the router's start to its end (a router
// killed leaves them), configured and routing while a pass has set it up.
inline constexpr uint16_t TC_ST_UP = 1, TC_ST_ROUTING = 2, TC_ST_CONFIGURED = 4;
static_assert(offsetof(MRXNGCTL, tc_exit_type) == 52);
static_assert(offsetof(MRXNGCTL, shutdown) == 58);
static_assert(offsetof(MRXNGCTL, hold) == 76);
static_assert(offsetof(MRXNGCTL, conns) == 6496);
static_assert(sizeof(MRXNGCTL) == 198496);

// ---------------------------------------------------------------- MRXTCMUS

inline constexpr uint16_t TU_LOCK_SLOTS = 10;

// MU_ID states.
enum : uint16_t {
  MU_INVALID = 0,
  MU_NOT_ASSIGNED = 1,
  MU_IN_TRANSIT = 2,
  MU_SUSPENDED = 3,
  MU_PURGED = 4,
  MU_TRANSFER_PENDING = 5,
  MU_TERMINATION_PENDING = 6,
  MU_RETRY_PENDING = 7,
  MU_CQMU_PENDING = 8,
  MU_COMPLETED = 9,
  MU_TERMINATED = 10,
};

// Registry header flags (only resynch pending is stored).
inline constexpr uint16_t MU_REG_RESET_PENDING = 1;
inline constexpr uint16_t MU_REG_RESYNCH_PENDING = 2;
inline constexpr uint16_t MU_REG_RESYNCH_IN_PROGRESS = 4;

struct TU_MUID_REG {
  uint16_t elid;
  uint16_t flags;
  uint8_t resynch[20];
  int32_t next_mu_id;
  int32_t head, tail;
  int32_t timer_head, timer_tail;
};
static_assert(sizeof(TU_MUID_REG) == 44);

struct TU_MUID_ROW {
  uint16_t in_use;
  int32_t free_link;
  uint16_t elid;
  int32_t next, prev;
  int32_t mu_id;
  uint16_t state;
  int16_t instance;
  int32_t tx_index;
  uint16_t sl_elid;
  togen sl_togen;
  uint32_t timer_start;
  int32_t timer_next, timer_prev;
  int32_t cmu_index;
  uint32_t sense;
  int16_t send_mark;
  int16_t pending_action;
};
static_assert(sizeof(TU_MUID_ROW) == 68);
static_assert(offsetof(TU_MUID_ROW, sl_togen) == 36);

struct TU_POOL {
  uint16_t capacity;
  uint16_t in_use;
  int32_t free_head, free_tail;
};
static_assert(sizeof(TU_POOL) == 12);

struct MRXTCMUS {
  int32_t locks[TU_MAX_CONNS][2][TU_LOCK_SLOTS];
  TU_MUID_REG reg[TU_MAX_CONNS][2];
  TU_POOL pool;
  // rows follow (capacity of them)
};
static_assert(sizeof(MRXTCMUS) == 134412);
constexpr uint32_t tu_muid_seg_size(uint32_t rows) { return 134412 + 68 * rows; }
inline TU_MUID_ROW* tu_muid_rows(MRXTCMUS* s) {
  return reinterpret_cast<TU_MUID_ROW*>(reinterpret_cast<char*>(s) + sizeof(MRXTCMUS));
}

// Update mask bits.
inline constexpr uint16_t MU_UPD_STATE = 1, MU_UPD_INSTANCE = 2, MU_UPD_TX = 4, MU_UPD_SL = 8,
                          MU_UPD_SENSE = 0x10, MU_UPD_SEND_MARK = 0x20, MU_UPD_PENDING = 0x40;

// KVXTCMUI record (52 bytes, little-endian): an MU_ID record, or a registry
// record when mu_id is 0.
inline constexpr uint16_t TU_MUI_REC_LEN = 52;
struct TU_MUI_REC {
  char conn[16];
  uint16_t dir;
  int32_t mu_id;  // 0: registry record
  // MU_ID record
  uint16_t state;
  int16_t instance;
  uint16_t sl_elid;
  togen sl_togen;
  uint32_t sense;
  int16_t send_mark;
  int16_t pending_action;
  // registry record
  uint8_t resynch[20];
  uint16_t resynch_pending;
  int32_t next_mu_id;
};
// The record's bytes; false when a record is not 52 well-formed bytes.
void tu_mui_encode(const TU_MUI_REC& r, uint8_t out[TU_MUI_REC_LEN]);
bool tu_mui_decode(const void* data, uint16_t len, TU_MUI_REC* r);

// ---------------------------------------------------------------- MRXTCCQS

inline constexpr uint16_t TU_CMU_MAX = 100;
struct TU_CMUQ_HEAD {
  int32_t first, last;
  uint16_t count, unread;
};
struct TU_CMUQ_ENTRY {
  uint16_t in_use;
  int32_t free_link;
  uint16_t read;
  int32_t next, prev;
  uint16_t length;
  int32_t row;
  uint8_t data[TU_CMU_MAX];
};
static_assert(sizeof(TU_CMUQ_ENTRY) == 128);
struct MRXTCCQS {
  TU_CMUQ_HEAD head[TU_MAX_CONNS][2];
  TU_POOL pool;
};
static_assert(sizeof(MRXTCCQS) == 19212);
// Entries for `conns` connections and the segment's size.
uint32_t tu_cmuq_entries(uint16_t conns);
constexpr uint32_t tu_cmuq_seg_size(uint32_t entries) { return 19212 + 128 * entries; }
inline TU_CMUQ_ENTRY* tu_cmuq_pool(MRXTCCQS* s) {
  return reinterpret_cast<TU_CMUQ_ENTRY*>(reinterpret_cast<char*>(s) + sizeof(MRXTCCQS));
}
// Results of the control-MU queue.
inline constexpr uint16_t TU_CMUQ_DONE = 2, TU_CMUQ_FULL = 3, TU_CMUQ_EMPTY = 4;

// ---------------------------------------------------------------- MRXTCTXS

inline constexpr uint16_t TU_PRIORITIES = 18;
enum : uint16_t { TC_TX_NOT_READY = 0, TC_TX_READY = 1, TC_TX_RESTART = 2, TC_TX_RESEND = 3 };
struct TU_TX_CHAIN {
  int32_t first, last;
  uint16_t entry_count, xmit_ready;
};
struct TU_TX_CONN {
  TU_TX_CHAIN chain[TU_PRIORITIES];
  int32_t timer_first, timer_last;
};
static_assert(sizeof(TU_TX_CONN) == 224);
struct TU_TX_ENTRY {
  uint16_t in_use;
  uint16_t reserved1;
  int32_t free_link;
  uint16_t taken;
  uint16_t reserved2;
  int32_t next, prev;
  uint16_t conn;
  uint16_t prty_idx;
  uint16_t sl_elid;
  uint16_t ready;
  uint16_t send_count;
  uint16_t reserved3;
  uint32_t timer_start;
  int32_t timer_next, timer_prev;
  int32_t muid_row;
};
static_assert(sizeof(TU_TX_ENTRY) == 48);
struct MRXTCTXS {
  TU_TX_CONN conn[TU_MAX_CONNS];
  TU_POOL pool;
};
static_assert(sizeof(MRXTCTXS) == 179212);
constexpr uint32_t tu_tx_seg_size(uint32_t capacity) { return capacity * 48 + 179260; }
// Capacity for `conns` connections and `local_targets` targets.
uint16_t tu_tx_capacity(uint16_t conns, uint32_t local_targets);
inline TU_TX_ENTRY* tu_tx_pool(MRXTCTXS* s) {
  return reinterpret_cast<TU_TX_ENTRY*>(reinterpret_cast<char*>(s) + sizeof(MRXTCTXS));
}

// ---------------------------------------------------------------- secure list

inline constexpr uint16_t SL_HDR_LEN = 940;
inline constexpr uint16_t SL_MAX_DESTS = 1024;
inline constexpr uint16_t SL_MAX_LEN = SL_HDR_LEN + SL_MAX_DESTS * 32;  // 33708
static_assert(SL_MAX_LEN == 33708);
// Offsets of the header fields the transmission services read or write.
enum : uint16_t {
  SL_FORMAT = 0,
  SL_MUID_LINK = 2,
  SL_GW_STAGE = 4,
  SL_FURTHER_OBJ = 8,
  SL_ORIGIN = 56,
  SL_PARENT_ID = 58,
  SL_PARENT_TOGEN = 60,
  SL_DISCARD = 68,
  SL_CONN = 72,
  SL_MUID = 88,
  SL_MUI_ID = 92,
  SL_LAST_STRUCT = 94,
  SL_LAST_BYTE = 96,
  SL_AGENT_OBJ = 100,
  SL_SERVER_OBJ = 112,
  SL_DATA_OBJ = 124,
  SL_KIND = 136,
  SL_PRESENCE = 138,
  SL_HOPS = 140,
  SL_PRIORITY = 144,
  SL_ORIGIN_DSU = 148,
  SL_ORIGIN_AGENT = 180,
  SL_DEST_AGENT = 348,
  SL_REPORT_TO = 360,
  SL_REPORT_AGENT = 392,
  SL_REQ_ID = 676,
  SL_DIST_FLAGS = 780,
  SL_RPT_SERVICE = 783,
  SL_GLOBAL_NAME = 804,
  SL_NDESTS = 880,
  SL_REPORTING_DSU = 884,
  SL_REPORT_LEN = 936,
  SL_VECTOR = 938,
};
inline constexpr uint16_t SL_KIND_DIST = 1, SL_KIND_REPORT = 2;
inline constexpr uint16_t SL_LLID_DEST = 0x1572, SL_LLID_AGENT = 0x1573, SL_LLID_SERVER = 0x1574;

// ---------------------------------------------------------------- holds

enum : uint16_t { TU_HOLD_NONE = 0, TU_HOLD_TIMED = 1, TU_HOLD_SENDER = 2, TU_HOLD_OPERATOR = 3 };
inline constexpr uint16_t TU_HLD_REC_LEN = 24;
struct TU_HLD_REC {
  uint16_t kind;  // 0 hold record, 1 the router's quiesce record
  uint16_t type;
  char conn[16];
  uint32_t time_set;
};
void tu_hld_encode(const TU_HLD_REC& r, uint8_t out[TU_HLD_REC_LEN]);
bool tu_hld_decode(const void* data, uint16_t len, TU_HLD_REC* r);

// ---------------------------------------------------------------- task block

// The front of the task work area of every transmission program.
struct TU_TASK {
  GSI_TWS* gs_session;
  MRXNGCTL* ctl;
  MRXTCTXS* tx;
  MRXTCMUS* mus;
  MRXTCCQS* cqs;
  CO_QUEUE_REC* muid_q;
  CO_QUEUE_REC* sl_q;
  CO_QUEUE_REC* rtq_q;
  CO_QUEUE_REC* hold_q;
  CO_SEM_REC* frs_sem;
  CO_SEM_REC* dir_sem;
  CO_SEM_REC* ctl_sem;
  uint16_t token_slot;
  uint8_t* conv_buf;
  uint16_t conv_len;
  uint16_t loaded_elid;
  togen loaded_togen;
  uint8_t* entry_buf;  // SL_MAX_LEN bytes
  uint16_t loaded_len;  // up to SL_MAX_LEN (33,708) bytes
  uint16_t start_mode;
  uint16_t conn;
  uint16_t dir;
  int32_t mu_id, muid_row, tx_index;
  uint32_t sense;
  uint8_t* rpt_info;
  int16_t rpt_info_len;
  uint16_t idle_state;
  int16_t conv_active;
  uint8_t conv_id[8];
  int16_t pending_rcv_event;
  int16_t exit_in_progress;
  int16_t instance;  // MU instance of the distribution in work
  uint8_t rmu_retry_action;   // sender retry action of the last REMU
  uint16_t crmu_last_struct;  // last structure (LLID ID) of the last CRMU
  uint32_t crmu_last_byte;    // and its last byte
  CO_SEM_REC* dir_sems[2];  // both directions' semaphores (the router works on both)
  // The conversation over TCP/IP (tu_tcp.h): conv_network 2 makes the
  // conversation calls speak that protocol; 0 (or 1) is CPI-C.
  uint16_t conv_network;
  uint16_t conv_state;       // 0 reset, 1 send, 2 receive
  int32_t sock;              // the conversation's socket, -1 none
  int32_t listen_sock;       // the listener's socket handed to the task, -1 none
  uint32_t byte_count;       // bytes written since the last answered CHECK
  uint32_t check_time;       // seconds of the last answered CHECK, 0 none
  char conv_name[65];        // connection name, or the partner's address until matched
};

inline TU_TASK* tu_task(CO_CTX ctx) { return static_cast<TU_TASK*>(ctx); }

// ---------------------------------------------------------------- task utilities

// KVXCO005E and the end of the process.
[[noreturn]] void tu_internal_error(CO_CTX ctx, const char* function, const char* module, int position);
[[noreturn]] void tu_shutdown(CO_CTX ctx);
void tu_chk_shutdown(CO_CTX ctx);

// The semaphores of the chain; a failure is an internal error stop.
// tu_dir_sem is the direction semaphore's name: "MRXNGSND" or "MRXNGRCV".
const char* tu_dir_sem_name(uint16_t dir);
void tu_sem_take(CO_CTX ctx, CO_SEM_REC* sem, const char* function);
void tu_sem_give(CO_CTX ctx, CO_SEM_REC* sem, const char* function);

// Attaches the four segments, opens the four queues and the semaphores for
// a task of direction `dir`: 0, or 1 when a segment is missing, 2 when a
// queue cannot be opened (nothing is logged; the caller does).
uint16_t tu_open_chain(CO_CTX ctx, uint16_t dir);

uint16_t tu_find_conn(CO_CTX ctx, const char* name, uint16_t* index);
uint16_t tu_get_free_q(CO_CTX ctx);
uint16_t tu_rel_free_q(CO_CTX ctx);
inline constexpr uint16_t TU_RC_NO_SLOT = 265;
// The name of the token queue of a slot ("KVXTC007", "KVXTC1000").
void tu_token_q_name(uint16_t slot, char out[16]);

// Date-time record (18 bytes): seven 16-bit words year, month, day, hour,
// minute, second, hundredths, then two offset words that are not compared.
struct TU_DATE_TIME {
  uint16_t year, month, day, hour, minute, second, hundredths;
  int16_t offset[2];
};
static_assert(sizeof(TU_DATE_TIME) == 18);
int16_t tu_comp_time(CO_CTX ctx, const TU_DATE_TIME* a, const TU_DATE_TIME* b);
// The date-time as it travels: year (2 bytes), month, day, hour, minute,
// second, hundredths (1 byte each), then X'E9' for no zone, or X'4E' (+) or
// X'60' (-) with the zone's hours and minutes: 9 or 11 bytes, its length.
uint16_t tu_bld_time(CO_CTX ctx, const TU_DATE_TIME* dt, uint8_t* out);

void tu_chk_ufid_rc(CO_CTX ctx, uint16_t rc, uint16_t allow_unknown);
uint16_t tu_agt_obj_size(CO_CTX ctx, const FS_UFID* ufid, uint32_t* size);
uint16_t tu_last_stuff_rcvd(CO_CTX ctx, uint16_t elid, uint16_t* last_struct, uint32_t* last_byte);

// ---------------------------------------------------------------- secure list

uint16_t tu_sl_add(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t* elid, togen* tg);
uint16_t tu_sl_getelt(CO_CTX ctx, CO_QUEUE_REC* q, void* buffer, uint16_t* length, uint16_t elid, togen* tg);
uint16_t tu_sl_update(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t elid);
// As tu_sl_update, the flush left to the handle's next commit of the list
// (co_update_secq_later): only where the caller's next step rewrites the
// same entry and flushes it before any other write can depend on it.
uint16_t tu_sl_update_later(CO_CTX ctx, CO_QUEUE_REC* q, const void* entry, uint16_t length, uint16_t elid);
uint16_t tu_sl_delelt(CO_CTX ctx, CO_QUEUE_REC* q, uint16_t elid);
uint16_t tu_sl_discard(CO_CTX ctx, uint16_t elid, uint16_t back_out);

// ---------------------------------------------------------------- transmission lists

uint16_t tu_prty_idx(CO_CTX ctx, uint8_t priority);
uint16_t tu_tx_chk(CO_CTX ctx, int16_t* free_entries);
uint16_t tu_tx_add(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, uint8_t priority, uint16_t sl_elid);
uint16_t tu_tx_release(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, int32_t index);
uint16_t tu_tx_resend(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, int32_t index);
uint16_t tu_tx_remove(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, uint16_t held, int32_t index);
uint16_t tu_tx_timer(CO_CTX ctx, uint16_t conn, int32_t index);
uint16_t tu_tx_no_timer(CO_CTX ctx, uint16_t conn, int32_t index);

// ---------------------------------------------------------------- MU_ID registry

uint16_t tu_muid_assign(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t tx_index,
                        uint16_t sl_elid, const togen* tg, int32_t* mu_id, int32_t* row);
uint16_t tu_muid_receive(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int16_t instance,
                         int32_t* row);
uint16_t tu_muid_term_nr(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int16_t instance,
                         int32_t* row);
uint16_t tu_muid_find(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t* row);
// The task's row of its MU_ID (mu_id of the task block) found again, TU_NONE
// when it has none now: a unit's parse finds the row before the task takes
// the MU_ID's lock, and the task that held the lock may have purged the row
// meanwhile. A handler that works under the lock calls this first.
void tu_muid_row_again(CO_CTX ctx);
uint16_t tu_muid_inspect(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                         TU_MUID_ROW* out);
uint16_t tu_muid_instance(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                          int16_t instance, int16_t* diff);
uint16_t tu_muid_update(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row,
                        uint16_t mask, const TU_MUID_ROW* image);
uint16_t tu_muid_restart(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, int32_t row);
uint16_t tu_muid_purge(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, int32_t mu_id,
                       int32_t row);
uint16_t tu_muid_active(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked);
uint16_t tu_muid_reset(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t next_mu_id,
                       const uint8_t* resynch);
uint16_t tu_muid_reg_flag(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t set, uint16_t clear,
                          uint16_t* old_flags);
uint16_t tu_muid_reg_insp(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, TU_MUID_REG* out);
uint16_t tu_muid_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id, uint16_t wait);
uint16_t tu_muid_unlock(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t mu_id);
uint16_t tu_muid_try_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id);
uint16_t tu_muid_chk_lock(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t mu_id);
uint16_t tu_muid_timer(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row);
uint16_t tu_muid_no_timer(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t row);
// The display name of a state (message KVXTC022I).
const char* tu_muid_state_name(uint16_t state);

// ---------------------------------------------------------------- registry state machines

inline constexpr uint16_t TU_EV_DONE = 17;
uint16_t ts_mu_id_reg(CO_CTX ctx, uint16_t event);
uint16_t tr_muid_reg(CO_CTX ctx, uint16_t event);
uint16_t tu_muid_toevent(CO_CTX ctx, uint16_t state);
uint16_t tu_muid_tostate(CO_CTX ctx, uint16_t event);

// ---------------------------------------------------------------- control-MU queue

uint16_t tu_cmuq_write(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, uint16_t length,
                       const void* data, int32_t row);
uint16_t tu_cmuq_read(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t* length, void* data,
                      int32_t* index);
uint16_t tu_cmuq_release(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t index);
uint16_t tu_cmuq_remove(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, int32_t index);
uint16_t tu_cmuq_purge(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem);

// ---------------------------------------------------------------- holds

uint16_t tu_hold_tx(CO_CTX ctx, uint16_t conn, uint16_t type);
void tu_release_tx(CO_CTX ctx, uint16_t conn, uint16_t type);
uint16_t tu_enquire_tx(CO_CTX ctx, uint16_t conn, uint32_t* time_set);
void tu_get_hold_state(CO_CTX ctx, TU_HOLD_AREA* out);

// ---------------------------------------------------------------- conversations (CPI-C)
//
// One conversation per task, in the task block: conv_id, conv_active,
// conv_buf (TU_CONV_BUF bytes) and conv_len, pending_rcv_event (5 none, 32
// the partner deallocated normally, 225 the direction turned: carried from
// a receive that brought it with data to the next call), idle_state, sense
// and rpt_info_len. The allocation hold of the task's connection and
// direction is written under the direction semaphore.

inline constexpr uint16_t TU_CONV_BUF = 32767;

// Events of the conversation layer and its machines.
enum : uint16_t {
  TU_EV_OK = 5,
  TU_EV_CONV_FAILURE = 6,
  TU_EV_PROGRAM_ERROR = 7,
  TU_EV_PROTOCOL_ERROR = 8,
  TU_EV_RESOURCE_FAILURE = 26,
  TU_EV_SERVICE_ERROR = 27,
  TU_EV_ALLOC_FAILURE = 28,
  TU_EV_DEALLOC_ABEND = 29,
  TU_EV_IDLE_END = 31,
  TU_EV_DEALLOC_NORMAL = 32,
  TU_EV_RECEIVE = 66,
  TU_EV_NOT_ACCEPTED = 67,
  TU_EV_UNIT_SENT = 101,
  TU_EV_UNIT_RECEIVED = 102,
  TU_EV_SEND = 111,
  TU_EV_RTS_WHILE_SENDING = 112,
  TU_EV_CHANGE_DIRECTION = 225,
};

// Sense codes the conversation layer sets.
inline constexpr uint32_t TU_SENSE_ALLOC_FAILURE = 0x10086046, TU_SENSE_RESOURCE = 0x10086047,
                          TU_SENSE_ABEND = 0x10086048, TU_SENSE_PROTOCOL = 0x100F0001;

// WinCPICStartup for a task over CPI-C: false (KVXTC124E logged) when it
// fails.
bool tu_cpic_startup(CO_CTX ctx);
uint16_t tu_allocate_conv(CO_CTX ctx);
uint16_t tu_accept_conv(CO_CTX ctx);
// `answer`: over TCP/IP, read the partner's ALLOC and answer it with
// REJECT reason 1 (0: close without a word); CPI-C always answers.
void tu_reject_conv(CO_CTX ctx, uint16_t answer = 1);
uint16_t tu_dealloc_conv(CO_CTX ctx, uint16_t event);
void tu_dealloc_exit(CO_CTX ctx);
uint16_t tu_get_cpic_info(CO_CTX ctx, TU_CPIC_INFO* block, const char* conn_name);
const char* tu_cpic_rc(int32_t rc);
// The exit routine of a task started by an incoming conversation that ends
// before it accepted it: accepts and abends it, logging nothing.
void tu_accept_exit(CO_CTX ctx);

// The conversation machines.
uint16_t tu_idle_detector(CO_CTX ctx, uint16_t input);
uint16_t tu_rcv_buf_mgr(CO_CTX ctx, uint16_t input);
uint16_t tu_send_conv_mgr(CO_CTX ctx, uint16_t input);
uint16_t tu_send_error(CO_CTX ctx);

// ---------------------------------------------------------------- error actions

enum : uint16_t { TU_ACT_NOT_RETRIABLE = 35, TU_ACT_RETRY = 36, TU_ACT_RETRY_MID_MU = 37, TU_ACT_RETRY_EXHAUSTED = 38 };
enum : uint16_t {
  TU_SEMU_SENDING = 1,
  TU_REMU_SENDING = 2,
  TU_REMU_RECEIVED = 3,
  TU_CRMU_TM_RCVD = 4,
  TU_CRMU_SP_RCVD = 5,
  TU_SEMU_RECEIVED = 6,
  TU_PROG_ERROR = 7,
};
uint16_t tu_error_action(CO_CTX ctx, uint16_t origin);
// side 0 the Send TP, 1 the Receive TP; where 1 locally, else remotely.
uint16_t map_code(CO_CTX ctx, uint16_t side, uint16_t where, uint32_t sense);

// ---------------------------------------------------------------- reports to the originator

// The ten-byte report information: X'000A', X'1532', X'06' X'7D', sense.
inline constexpr uint16_t TU_RPT_INFO_LEN = 10;
void tu_rpt_info(uint32_t sense, uint8_t out[TU_RPT_INFO_LEN]);
uint16_t tu_set_timestamp(CO_CTX ctx, TU_DATE_TIME* out);
// Builds the report of the loaded distribution in `out` (SL_MAX_LEN bytes).
uint16_t tu_build_report(CO_CTX ctx, uint32_t sense, uint16_t length, const uint8_t* info, const char* dsu,
                         uint16_t* total, uint8_t* out);
void tu_gen_report(CO_CTX ctx, uint16_t elid, uint32_t sense, uint16_t length, const uint8_t* info,
                   const char* dsu);
