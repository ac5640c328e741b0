// Inside the request-queue library: the test-build hook of mr_add's steps
// and the queue-entry dump that qedump prints.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/task.h"

// Called after each step of the library's two-queue moves: by mr_add (1:
// list linked, 2: record transferred) and by rq_delelt_ufid and
// rq_xfer_ufid (3: moved to the Delete or Xfer queue, 4: its file ids
// released), and of the task's commit (7, 18, 5, then 4 per record of
// releases; 6, and 8 to 10 for each hand-over, 12, 11 and 17 for each report sent, in kvxrhpt); a crash
// test kills its process there. None by default.
enum : unsigned {
  RQ_STEP_LINKED = 1,
  RQ_STEP_TRANSFERRED = 2,
  RQ_STEP_UFID_MOVED = 3,
  RQ_STEP_UFID_RELEASED = 4,
  RQ_STEP_TRANS_COMMITTED = 5,  // the task's commit: the database committed, releases not yet done
  RQ_STEP_EXPLODED = 6,         // kvxrhpt: the explosion committed, the element's status not yet rewritten
  RQ_STEP_BEFORE_COMMIT = 7,    // the task's commit: everything written, nothing committed
  RQ_STEP_WORK_ADDED = 8,       // kvxrhpt hand-over: the entry in KVXRQWRK, the tree not yet updated
  RQ_STEP_HANDOVER_RECORDED = 9,  // the tree records the hand-over, the entry still in KVXRQWRK
  RQ_STEP_MOVED_TO_SCHED = 10,  // the entry moved to KVXSHIPT
  RQ_STEP_FPR_BUILT = 11,       // kvxrhpt: a report's copies in KVXRQFPR, none moved to KVXSHIPT yet
  RQ_STEP_FPR_COPY_ADDED = 12,  // kvxrhpt: one copy of a report added to KVXRQFPR, its report status still 0
  RQ_STEP_CMD_CHECKPOINT = 13,  // kvxrhpt: a command's checkpoint in KVXRQWRK, its transaction not committed
  RQ_STEP_CMD_COMMITTED = 14,   // kvxrhpt: a command committed, its element not yet ended
  RQ_STEP_RESCHED_FN_WRITTEN = 15,  // kvxrhmn: a reschedule's function record written, its root not yet
  RQ_STEP_HANDED_OVER = 16,     // kvxrhmn: an element handed over, its new status in the list only
  RQ_STEP_REPORT_LEFT_ORDER = 17,  // kvxrhpt: a report moved on or deleted from KVXRHORD, its element still listed
  RQ_STEP_COMMITTED = 18,       // the task's commit: the database committed, nothing after it done yet
};
using RQ_STEP_HOOK = void (*)(unsigned step);
void rq_set_step_hook(RQ_STEP_HOOK hook);
void rq_step(unsigned step);

// One record as a queue entry, through the bounded reader: the fixed part
// field by field ("name = value" lines), then each vector by number with its
// data in hexadecimal. A record too short for the fixed part, or a vector
// chain that is broken or runs past the record, ends the dump with a line
// "error: <what> at offset <n>". Never reads outside `record`.
std::string rq_dump_entry(std::span<const std::byte> record);

// The working counts of one walk of rq_chg_plan_stat over a level of the
// request tree: children ended, by level (0, 4, 8, 12, other), and of those
// the ones that were held, deleted or waiting.
struct RQ_TALLY {
  uint16_t ended;
  uint16_t level[5];
  uint16_t held;
  uint16_t deleted;
  uint16_t waiting;
};
// Counts one child that goes from old_status to new_status at `level`: true
// when it counted (it was waiting or held).
bool set_info(CO_CTX ctx, RQ_TALLY* tally, uint16_t old_status, uint16_t level, uint16_t new_status);


// Releases one use of a file of this server; "use not set" (0xFDF9) and "no
// such entry" (0x204) mean it was released before and are not logged, any
// other failure is (KVXRQ131E with the file name).
void rq_release_local_ufid(CO_CTX ctx, const ufid_triple* ufid, const ::req_id* id, const char* function,
                           const DC_FILE* file);
// The entry's V_ADDRESS_LIST data (empty when it has none, or one shorter
// than its head), its head copied into *head when given. The vector chain
// is walked within the entry's first entry_len bytes only (the record's
// length, or the room of the buffer it lies in: QE_MAX_LEN for the read
// area of a queue record).
std::span<uint8_t> rq_addr_list(CO_CTX ctx, QUEUE_ENTRY* entry, V_ADDRESS_HEAD* head,
                                 uint32_t entry_len = QE_MAX_LEN);

// The file-id release list of the transaction in hand, as bytes (528 per
// release), and the releases of such bytes carried out: the task's commit
// keeps them in a record of the transaction until they are done.
std::vector<uint8_t> rq_ufid_pending(CO_CTX ctx);
void rq_ufid_carry_out(CO_CTX ctx, std::span<const uint8_t> releases);
void rq_ufid_forget(CO_CTX ctx);

// The RGN and REN of the target (or server) `name` from its configuration:
// false when it is not configured (traced).
bool rq_target_rr(CO_CTX ctx, const char* name, RGN_REN* out);

// Appends the detail data of the messages logged for the entry's request
// as vector 14 (a 16-bit 1, then the data); false when the entry, in a
// buffer of QE_MAX_LEN bytes, has no room for it.
bool rq_add_det_data(CO_CTX ctx, QUEUE_ENTRY* entry);
