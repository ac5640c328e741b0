// kvxschd, the scheduler: its task work space (TWS), the start-up, the
// configuration load into the target control table, the main loop and the
// schedule list.
//
// Modules:
//   sh_main.cpp    task table, mrxsh (start-up and loop), sh_task_init, sh_exit
//   sh_common.cpp  the fatal stop sh_log_and_abort, the target lookups
//   sh_config.cpp  sh_config (the target control table, a reload's saved
//                  state), the quiesce word, the connection queues
//   sh_list.cpp    the schedule list: elements in SCHED_CTL for the records
//                  of "KVXSHSCH", their order, request numbers, the rebuild
//   sh_dispatch.cpp  agent-session task starts, the server-to-server step
//
// Scheduler life (SCHED_CTL::running): 0 stopped --start--> 1 starting
// --configuration and list loaded--> 2 --input backlog worked off--> 3;
// sh_exit sets 0. A scheduler that is killed or stops on an internal error
// runs no exit routine: the value stays, and the next start finds no live
// scheduler behind it (sw_scheduler_pid) and starts.
//
// Locks: the work-area lock (TWS sw) around every step that reads or
// changes SCHED_CTL, the target control table or DACA_CNTL; at start-up it
// is taken directly on the semaphore and held from the configuration load
// to the end of the rebuild. The lock is never held across the wait on the
// input queue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/rs/rs.h"
#include "mora/sw/sw.h"

inline constexpr uint32_t SH_TWS_SIZE = 133416;
inline constexpr uint16_t SH_MAX_ENTRY = 65532;

struct SH_TWS {
  mrx_date now_date;
  mrx_time now_time;
  CO_QUEUE_REC* sched_q;
  CO_QUEUE_REC* input_q;
  CO_QUEUE_REC* ready_q;
  CO_QUEUE_REC* nga_in_q;
  CO_QUEUE_REC* rh_input_q;
  SCHED_CTL* sched_ctl;
  SH_TCF* tcf;
  DACA_CNTL* daca_cntl;
  alignas(8) uint8_t q_entry[SH_MAX_ENTRY];
  char focal_name[64];
  char focal_rgn[8];
  char focal_ren[8];
  alignas(8) uint8_t q_entry2[SH_MAX_ENTRY];
  char vector_file[256];
  void* cat_list;
  uint32_t cat_list_size;  // bytes: a large catalog's list outgrows 16 bits
  uint8_t cms_recs[7][176];
  char req_type_text[64];
  uint32_t sh_next_request;
  char server_name[64];
  int16_t sts_timer_on;
  uint32_t daca_timer;
  int16_t daca_timer_on;
  uint16_t daca_next_idx;
  SW_HANDLE sw;
  RS_HANDLE rs;
  // Kept by the schedule list for this process only: the last element of
  // the list, and whether it may be out of the one order (an element with a
  // disconnected mark joined it since it was last empty), so that work that
  // belongs at the end is appended without a walk.
  uint16_t list_tail;
  bool list_unsorted;
};
static_assert(sizeof(SH_TWS) <= SH_TWS_SIZE);

inline SH_TWS* sh_tws(CO_CTX ctx) { return static_cast<SH_TWS*>(ctx); }
inline QUEUE_ENTRY* sh_entry(CO_CTX ctx) { return reinterpret_cast<QUEUE_ENTRY*>(sh_tws(ctx)->q_entry); }

// Abort points of the program's fatal stops (KVXSH061E).
enum : uint32_t {
  SH_PT_TOKEN_Q = 3,
  SH_PT_IPT_OPEN = 4,
  SH_PT_NGA_OPEN = 5,
  SH_PT_IPT_READ = 6,
  SH_PT_SIGNAL1 = 7,
  SH_PT_SCHED_OPEN = 8,
  SH_PT_SCHED_XFER_IN = 9,
  SH_PT_SCHED_DELETE = 10,
  SH_PT_SCHED_XFER_OUT = 11,
  SH_PT_REBUILD_READ = 12,
  SH_PT_LIST_START = 93,
  SH_PT_LIST_READ = 94,
  SH_PT_SIGNAL2 = 102,
  SH_PT_TRG_STAT = 105,
  SH_PT_LIST_BUFFER = 121,
  SH_PT_SERVER_RECORD = 156,
  SH_PT_RH_OPEN = 1000,
  SH_PT_CURR_REQ_SET = 1005,
  SH_PT_CURR_REQ_OTHER = 1006,
  SH_PT_CURR_REQ_RECORD = 1011,
  SH_PT_DACA_XFER_IN = 1012,
  SH_PT_DACA_STATUS = 1013,
  SH_PT_REBUILD_STATUS = 1018,
  SH_PT_SW_CREATE = 1019,
  SH_PT_HEAD_LINK = 1035,
  SH_PT_PREV_LINK = 1036,
  SH_PT_KEEP_HEAD_LINK = 1037,
  SH_PT_KEEP_PREV_LINK = 1038,
  SH_PT_RELOAD = 1057,
  SH_PT_REBUILD = 1058,
  SH_PT_RS_OPEN = 1059,
  SH_PT_SAVED_COUNT = 1061,
  SH_PT_RDY_OPEN = 1062,
  SH_PT_EXPIRED_READ = 1016,
  SH_PT_EXEC_WND_READ = 1026,
  SH_PT_STS_XFER_IN = 1029,
  SH_PT_CONN_LIST_BUFFER = 1030,
  SH_PT_CONN_LIST_START = 1031,
  SH_PT_STS_ADD = 1033,
  SH_PT_COMP_FLAGS = 1034,
  SH_PT_EXPIRED_STATUS = 1039,
  SH_PT_PROTOCOL_READ = 1090,
  SH_PT_RESCHED_READ = 1091,
  SH_PT_RESCHED_WRITE = 1092,
  SH_PT_WINDOW_READ = 1093,
  SH_PT_WINDOW_WRITE = 1094,
  SH_PT_UNDELIVERED_READ = 1095,
};

// Results of the schedule-list operations.
inline constexpr uint16_t SR_FULL = 1;
inline constexpr uint16_t SR_NO_TARGET = 2;

// sh_config: the target table is full.
inline constexpr uint16_t SH_TABLE_FULL = 4;

// ---- sh_common.cpp, sh_main.cpp ------------------------------------------------------------------
// Logs KVXSH061E with the point and the value and ends the process at once,
// without exit routines, with CO_EXIT_FATAL: nothing is lost that the next
// start cannot rebuild from the queues.
[[noreturn]] void sh_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t value);
uint16_t sh_find_tgt_idx(CO_CTX ctx, const char* name, uint16_t* index);
// While it lives, the lookups of the task's thread find names in an index
// of the target control table made when it was made, instead of walking
// the table (sh_common.cpp): for a pass that looks up many entries and
// renames no target (the rebuild of the schedule list). A name found is
// checked against the table, and the table is walked again once it has
// grown; a name changed in place while the table kept its count is not
// seen.
class ShTargetIndex {
 public:
  explicit ShTargetIndex(CO_CTX ctx);
  ~ShTargetIndex();
  ShTargetIndex(const ShTargetIndex&) = delete;
  ShTargetIndex& operator=(const ShTargetIndex&) = delete;
  struct Names;

 private:
  std::unique_ptr<Names> names_;
  const Names* outer_;
};
TGT_CONFIG* sh_find_target(CO_CTX ctx, const char* name);
uint16_t sh_task_init(CO_CTX ctx);
void sh_exit(CO_CTX ctx, int reason);

// ---- sh_dispatch.cpp ------------------------------------------------------------------
// Steps of the main loop: the scan that starts agent-session tasks, and the
// server-to-server step (retries, STS task starts, finished work). Each
// takes the work-area lock itself.
void sh_start_daca(CO_CTX ctx);
void sh_do_sts(CO_CTX ctx);
// How long the main loop's idle read may wait so that neither step's start
// timer fires unseen: until the earlier of the two fires, at most limit_ms
// (0 when one has fired).
uint32_t sh_scan_wait_ms(CO_CTX ctx, uint32_t limit_ms);

// ---- sh_cancel.cpp: cancel commands ---------------------------------------------------
// A flat address of a V_ADDRESS_LIST: the block's server RGN and REN, the target.
struct SH_ADDR {
  char rgn[8];
  char ren[8];
  char target[8];
};
static_assert(sizeof(SH_ADDR) == 24);
// One cancel command of the input queue (the entry in hand); afterwards it
// has left the queue: deleted, or passed on over its connection.
void sh_cancel(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid, uint16_t length);
// 1 when the schedule record `recid` (read into `buffer`) is the function
// of that request; 0 for the undefined id, an unreadable record, another.
uint16_t sh_check_reqid(CO_CTX ctx, const req_id* id, const char* function, QUEUE_ENTRY* buffer, togen* tg,
                        uint16_t recid, uint16_t* length);
// The entry's addresses, flat (at most 4096: more end the scheduler,
// point 1044), and the 80 bytes of its address-list head when asked.
uint16_t sh_get_addrs(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint8_t* header, SH_ADDR* list,
                      uint16_t* count);
// The entry's address list rewritten from `list`: one block per run of one
// server; *length follows.
void sh_put_addrs(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* length, const uint8_t* header, const SH_ADDR* list,
                  uint16_t count);
void sh_sort_addrs(CO_CTX ctx, SH_ADDR* list, uint16_t count);
// Afterwards `req` holds the addresses that stay, `can` those cancelled.
void sh_cancel_addrs(CO_CTX ctx, SH_ADDR* req, uint16_t* n_req, SH_ADDR* can, uint16_t* n_can);

// ---- sh_purge.cpp: the purge that daca_cntl asks for -----------------------------------
void sh_process_purge(CO_CTX ctx);
// The element's record as ST_PURGED to the input queue, the element freed;
// nothing for an element without a record.
void sh_purge_entry(CO_CTX ctx, uint16_t elem, uint16_t prev);
// Of the scheduler administration library kvxsa (outside/kvxsa), which the
// scheduler links: the element of the queue `queue` (a 16-bit type, two
// bytes, a 64-byte name) whose request number is `id`, and its previous
// element in the schedule list (SW_NONE when none), under the caller's
// lock. 0, or non-zero when there is none.
extern "C" uint16_t sh_corr_q_entry(CO_CTX ctx, SW_HANDLE* h, const void* queue, uint32_t id, const uint8_t* zero8,
                                    uint16_t* elem, uint16_t* prev);

// ---- sh_config.cpp ------------------------------------------------------------------
uint16_t sh_config(CO_CTX ctx, int16_t initial);
uint16_t sh_get_quiesce(CO_CTX ctx, uint16_t* word);
void sh_sts_config(CO_CTX ctx, int16_t initial);

// ---- sh_list.cpp ------------------------------------------------------------------
uint16_t sr_init(CO_CTX ctx);
uint16_t sr_sched_list(CO_CTX ctx);
uint16_t sr_add(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid);
uint16_t sr_add_list(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* elem);
uint16_t sr_add_daca(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid);
uint16_t sr_add_daca_entry(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* elem);
uint16_t sr_add_entry(CO_CTX ctx, QUEUE_ENTRY* entry, int16_t role, uint16_t* elem);
// Work for a server-to-server connection: an element of role STS on the
// connection's queue; sr_add_sts also numbers the entry and moves its record
// into "KVXSHSCH". 0, or SR_FULL.
uint16_t sr_add_sts(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid,
                    SW_Q_ID* queue);
uint16_t sr_add_sts_entry(CO_CTX ctx, QUEUE_ENTRY* entry, SW_Q_ID* queue, uint16_t* elem);
void sr_link_entry(CO_CTX ctx, uint16_t elem, const QUEUE_ENTRY* entry);
void sr_get_next(CO_CTX ctx, uint16_t* elem);
void sr_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t elem, uint16_t prev, CO_QUEUE_REC* dest,
             uint16_t recid, int16_t keep);
void sr_delete(CO_CTX ctx, uint16_t elem, uint16_t prev, uint16_t recid);
void sr_del_entry(CO_CTX ctx, uint16_t elem, uint16_t prev);
void sr_int_reqid(CO_CTX ctx, const req_id* rid, SR_REQID* out);
uint16_t sr_compare_reqid(CO_CTX ctx, const SR_REQID* a, const char* sub_a, const SR_REQID* b, const char* sub_b);

// The request-list order: true when new element `e` belongs before `c`.
// `mobile` tells whether the new element's destination is a mobile client;
// it applies to both sides.
bool sr_goes_before(const SR_LISTELT& e, const SR_LISTELT& c, bool mobile);
