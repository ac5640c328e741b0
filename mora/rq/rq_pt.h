// The services of the request handler's processing task (kvxrhpt) that the
// request-queue library keeps: the task's own fields of the shared work
// space, the status and return code of the element in hand, destination
// lists, the explosion of a request into its tree in the request-handler
// database, and the one commit that every transaction of the task uses.
//
// Destination list: domains in order of first appearance, each with its
// targets in order of first appearance; a server or a target is looked up
// through an index, so that a list of n targets costs n lookups, not n².
//
// Explosion results (rq_put_req): 0 exploded; 32 refused (the entry is out
// of the ordered queue and list, nothing is left in the database); 6 a
// failure of the task's own resources (the caller ends the process).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/sema4.h"
#include "mora/co/secq.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_tws.h"

// Results of the explosion and the task's handlers.
inline constexpr uint16_t RQ_RC_FAILED = 6;
inline constexpr uint16_t RQ_RC_REFUSED = 32;
inline constexpr uint16_t RQ_RC_ERROR_REPORT = 50;
inline constexpr uint16_t RQ_RC_DUPLICATE = 51;
inline constexpr uint16_t RQ_RC_UNDEFINED = 36;  // rq_bld_dlist: some targets are not defined
// rq_check_restart.
inline constexpr uint16_t RQ_RESTARTED = 1;
inline constexpr uint16_t RQ_NOT_RESTARTED = 4;

// The processing task's part of the work space (RQ_TWS::program).
struct RHPT_FIELDS {
  CO_QUEUE_REC* work_q;      // KVXRQWRK
  CO_QUEUE_REC* fpr_q;       // KVXRQFPR
  CO_SEM_REC* check_sem;     // RQ_Check_Proc_Task_Sema: set when the task is free
  CO_SEM_REC* proc_sem;      // RQ_Processing_Task_Sema: set when an element waits
  void* fanout_rec;          // "rq_fanout_rec", 33404 bytes
  togen rec_info;            // token and generation of the record in hand
  uint16_t recovery;         // 1 while an element is handled again after a restart
  uint16_t entry_len;        // length of the entry in first_entry
  uint16_t compl_logged;
  char vector_file[256];     // WORK AREA joined with "KVXRHVFN"
  char focal_point[64];      // the first focal point's name, empty when none
  uint32_t rpt_error;        // error code and level of the report in hand (0 otherwise)
  uint16_t rpt_level;
  uint16_t scan_started;     // the scan stands on a candidate that get_reqs used
  uint16_t term_proc;        // the termination procedure is being scanned for
  uint16_t cancel_done;      // the cancel in hand was applied to the database
  uint32_t err_rpt_code;     // sense the explosion set for the request's error report (0: by the result)
  uint8_t* undefined_list;   // "VADDRSTR": V_ADDRESS_LIST of the targets not filed, or null
  uint8_t scan_list[4][332]; // list positions of the function, fan-out, domain, target levels
  RHDB_KEY cur_target;       // key of the target the scan stands on
  uint8_t cur_fanout[120];   // key of the fan-out record it stands on
  // Where the last cancel step of the element in hand built its entry
  // (rhpt_cancel_req.cpp): per list level (function, domain, target) the
  // key the list was opened with and its position before the record it
  // stood on; `cancel_levels` the levels the next step of pass
  // `cancel_dest` starts from there (0: none).
  uint8_t cancel_key[3][RHDB_KEY_LEN_TARGET];
  uint8_t cancel_pos[3][332];
  uint16_t cancel_levels;
  uint16_t cancel_dest;
  alignas(16) uint8_t work_entry[RQ_ENTRY_BUF_LEN];  // head of KVXRQWRK
};
static_assert(sizeof(RHPT_FIELDS) <= sizeof(RQ_TWS::program));

inline RHPT_FIELDS* rhpt(CO_CTX ctx) { return reinterpret_cast<RHPT_FIELDS*>(rq_tws(ctx)->program); }
inline QUEUE_ENTRY* rhpt_entry(CO_CTX ctx) { return reinterpret_cast<QUEUE_ENTRY*>(rq_tws(ctx)->first_entry); }

// ---- the element in hand ------------------------------------------------------------------
// Writes status (404), report status (4960) and, when rq_flag is not 0, the
// request flags (376) into the entry, rewrites its record in KVXRHORD and
// sets the element's status, ret_code and flags under the admin lock.
void rq_set_status(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid, uint16_t status, uint32_t rq_flag,
                   uint16_t ret_code, uint16_t rpt_status);
// The element's return code, under the admin lock; a missing element is traced.
void rq_set_rc(CO_CTX ctx, uint16_t recid, uint16_t ret_code);
// As co_reg_correl.
void rq_reg_correl(CO_CTX ctx, ::req_id* id, const char* subreq_id, const char* destination, uint16_t category,
                   char* text);

// ---- destination lists --------------------------------------------------------------------
struct RQ_DEST_DOMAIN {
  char server[64];
  uint16_t n_targets;
  std::vector<std::string> targets;
  std::unordered_set<std::string> names;
};
struct RQ_DEST_LIST {
  std::deque<RQ_DEST_DOMAIN> domains;
  std::unordered_map<std::string, size_t> by_server;
  bool empty() const { return domains.empty(); }
};
// Adds the target under its server's domain (appended when new); a target
// that is not defined is left out after KVXRQ100W. 0, or the database's code.
uint16_t rq_build_list(CO_CTX ctx, const char* target, RQ_DEST_LIST** list);
// The targets of a long destination list (vector 18: a 32-bit block count,
// then address blocks) of `length` bytes: 0, 36 some not defined, or a code.
uint16_t rq_bld_dlist(CO_CTX ctx, QUEUE_ENTRY* entry, RQ_DEST_LIST** list, const void* vector, uint16_t length);
// The destination list of a plan entry (`plan_record`: its 6348 bytes) from
// its destination names; an entry without destinations gives an empty list
// (KVXRQ047W). 0 or a code.
uint16_t rq_read_subreq_dest(CO_CTX ctx, QUEUE_ENTRY* entry, const void* plan_record, const RQ_DEST_LIST* request,
                             RQ_DEST_LIST** out);
void rq_free_area(CO_CTX ctx, RQ_DEST_LIST** list);
// The data of the first vector `id` of the entry's `length` bytes (its real
// length, not its buffer's), or none.
std::span<const uint8_t> rq_entry_vector(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t id);
// True when a target vector (vector 10 data) holds the names its count announces.
bool rq_target_vector_fits(std::span<const uint8_t> vector);

// ---- explosion ----------------------------------------------------------------------------
uint16_t rq_put_req(CO_CTX ctx, uint16_t recid);
// 1 when the task restarts (recovery set) and the root it finds is in 33 or
// 129, else 4 after KVXRQ054E.
uint16_t rq_check_restart(CO_CTX ctx, uint16_t status, const ::req_id* id);
// The object name of a request or plan entry (256 characters).
void set_glob_dot(CO_CTX ctx, const DC_NAMES* req_files, char* name, uint16_t type, uint32_t flags,
                  const dc_glob* explicit_name);
// The tree of a later instance (recursion number 2 and up) of a recurring
// request, made from the previous instance's: 0 (made, or there already),
// 32 without the previous instance (refused: out of the ordered queue and
// list after KVXRQ053E), 6 on a database failure.
uint16_t rq_rec_expl_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid);
uint16_t register_sna_corr(CO_CTX ctx, const ::req_id* id, const char* function, const char* origin,
                           mrx_date* date, mrx_time* time, uint32_t* seq_no);

// The count-block index (rq_rhdb.h) a level selects: compl_succ,
// failed_w/e/s, or failed_c for any other value.
inline size_t rq_level_counter(uint16_t level) {
  switch (level) {
    case LEVEL_OK: return RHDB_COMPL_SUCC;
    case LEVEL_WARNING: return RHDB_FAILED_W;
    case LEVEL_ERROR: return RHDB_FAILED_E;
    case LEVEL_SEVERE: return RHDB_FAILED_S;
    default: return RHDB_FAILED_C;
  }
}

// ---- requests of other servers (rq_remexpl.cpp) --------------------------------------------
// The explosion of a request whose origin is another server: its address
// blocks filed as this server's domain and targets, or as fan-out records
// for the next servers. 0, 6, 32 nothing added, 50 the entry became an
// error report (routed, still in the ordered queue), 51 duplicate.
uint16_t rq_rem_expl_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid);
// Room of the list of targets not filed (VADDRSTR) and the targets it holds.
inline constexpr uint16_t RQ_UNDEFINED_LIST_LEN = 32764;
inline constexpr uint16_t RQ_UNDEFINED_MAX = 4082;
// A target not filed here, into the TWS list (made at the first one): 0 or 6.
uint16_t save_target_rgn_ren(CO_CTX ctx, const char* rgn_ren, const uint8_t* address_head);
// The entry's vectors but its destinations, saved for the function (record
// bytes) when none are saved yet: 0 or the database's code.
uint16_t rq_save_qvector(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t entry_len, const uint8_t* function);
// Frees the list of targets not filed.
void rq_free_undefined(CO_CTX ctx);
// The reset of an existing tree that a remote explosion brings (the task's
// rq_expl_for_rst, which the task registers at its start): 0 or 35 done,
// 6 failed.
using RQ_RESET_FN = uint16_t (*)(CO_CTX ctx, const QUEUE_ENTRY* incoming, uint8_t* root, uint8_t* function,
                                 const uint8_t* address_head, const uint8_t* block);
void rq_set_reset_handler(RQ_RESET_FN fn);
// RENs (8 characters) compared, and found in a sorted list.
int compare_ren(const char* a, const char* b);
bool search_ren_in_list(CO_CTX ctx, const char* name, const char* list, uint16_t count, uint16_t* index);

// ---- transactions -------------------------------------------------------------------------
// Every unit of work of the task: db_start_trans(17) with rq_ufid_start_trans,
// then rq_trans_commit or rq_trans_rollback. The commit writes the pending
// file-id releases into the transaction, commits the database, and only
// then carries the releases out and removes their record: a failed commit
// releases nothing, a kill after it leaves the record for rq_trans_finish.
// Starts both: 0, or 6 after KVXRQ014E.
uint16_t rq_trans_start(CO_CTX ctx);
// 0, or 6 after KVXRQ015E with both rolled back.
uint16_t rq_trans_commit(CO_CTX ctx);
// 0, or 6 after KVXRQ016E.
uint16_t rq_trans_rollback(CO_CTX ctx);
// Carries out the releases that a commit left recorded: 0 or the database's code.
uint16_t rq_trans_finish(CO_CTX ctx);
