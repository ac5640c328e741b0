// Secure (persistent) queues: the queues through which the server's
// processes pass every request to each other, the free token queue that
// gives each record its token, and the listing of the queue directory.
//
// A queue N is the file FILE PATH "queue/" N of fixed-size blocks (format:
// secq_file.h). Every process sees an open queue through its entry of the
// secure queue table in croca (SECQ_ENTRY: name, open count, block size,
// the head/free/size pointers, type and transfer marker); a task holds a
// handle (CO_QUEUE_REC) per queue it has open, chained from its TCB's
// task_queue. Every record carries a togen (token, generation); a copy of a
// record whose generation is below the highest generation seen for its
// token is obsolete and is dropped when read.
//
// Locks, always taken in this order and never the other way round:
//   "qaccsm4"  the queue access mutex: one for all queues of all processes;
//              held from start to end of every operation (TCB queue_op
//              makes nested operations take it once); the get-head wait is
//              the only place it is given up inside an operation.
//   "CROCA"    the croca mutex: the table's names, open counts and modes.
//   "tknsem4"  the token mutex: reservation of a task's token.
// N + ".GTH" is the get-head event of FIFO queue N: an auto-reset event
// set when a record becomes the head of the empty queue; a reader waits on
// it, and the wait ends early when a shutdown or quiesce is pending.
//
// Files: the queues in FILE PATH "queue/"; beside it "queue.jnl", the
// journal of the newest transfer (secq_file.h), read at a restart.
//
// Return codes: co_rc.h (CO_RC_SECQ_*). A handle that the task does not
// hold, an invalid mode or block size, and read, write or commit failures
// other than a full disk end the process (KVXCO091E, 092E, 093E, 082E,
// 083E, 085E). A damaged block of a queue file is logged (KVXCO410E) and
// passed over as released space.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/secq_file.h"
#include "mora/co/task.h"

struct CO_SEM_REC;
struct CO_DIR;

// Entry of the secure queue table in croca (88 bytes); free when the name
// is empty.
struct SECQ_ENTRY {
  char name[72];
  uint32_t owning_task;  // task id of the task that claimed the entry
  uint16_t open_count;   // handles open on the queue in all tasks
  uint16_t blksize;
  SecqPointers ptr;      // head, free, size
  char mode[2];          // type 'F' or 'D'; transfer marker 'X' or blank
};
static_assert(sizeof(SECQ_ENTRY) == 88);
static_assert(offsetof(SECQ_ENTRY, owning_task) == 72);
static_assert(offsetof(SECQ_ENTRY, open_count) == 76);
static_assert(offsetof(SECQ_ENTRY, blksize) == 78);
static_assert(offsetof(SECQ_ENTRY, ptr) + offsetof(SecqPointers, head) == 80);
static_assert(offsetof(SECQ_ENTRY, ptr) + offsetof(SecqPointers, free) == 82);
static_assert(offsetof(SECQ_ENTRY, ptr) + offsetof(SecqPointers, size) == 84);
static_assert(offsetof(SECQ_ENTRY, mode) == 86);

// A task's handle of an open queue (TCB task_queue chain; new handles go
// to the end). Its address is the queue handle of the operations.
struct CO_QUEUE_REC {
  CO_QUEUE_REC* link;     // next handle of the task
  char name[72];
  uint32_t sqindex;       // index of the table entry
  int32_t fdesc;          // file handle (co_open)
  char mode[2];           // type as opened; 'X' or blank
  uint16_t curr;          // record last read by a listing; 0xFFFF: none
  uint16_t next;          // block after that record
  CO_SEM_REC* geth_sem4;  // get-head event (FIFO queues), else null
  SecqFile file;          // the primitives' view of the file
};

// A token and its generation (8 bytes in the callers' records).
struct togen {
  uint16_t token;
  uint8_t reserved[2];
  uint32_t gen;
};
static_assert(sizeof(togen) == 8);
static_assert(offsetof(togen, gen) == 4);

inline constexpr uint16_t SECQ_START = 0xFFFF;  // co_getnxt_secq: start at the head

// Queue files (open, close, delete) and the recovery scan.
// Opens the queue for the task, creating its file when missing: 0 with the
// handle, CO_RC_SECQ_REFUSED (a second "FX" open), CO_RC_SECQ_BLKSIZE,
// CO_RC_SECQ_OPEN_TWICE, CO_RC_SECQ_TYPE or DBE_DISK_FULL.
uint16_t co_open_secq(CO_CTX ctx, const char* name, CO_QUEUE_REC** handle, uint16_t initial_blocks,
                      uint16_t blksize, const char* mode);
// Closes the task's handle: 0.
uint16_t co_close_secq(CO_CTX ctx, CO_QUEUE_REC* handle);
// Removes the file of an empty queue that no task has open: 0,
// CO_RC_SECQ_IN_USE, CO_RC_SECQ_NOT_EMPTY or a code of co_remove.
uint16_t co_delete_secq(CO_CTX ctx, const char* name);
// The recovery scan; sets head and free: 0.
uint16_t co_head_free(CO_CTX ctx, CO_QUEUE_REC* handle, uint32_t nblocks);

// Record operations. Lengths in/out carry the buffer's size in and the
// record's length out; a null togen or record id out is allowed.

// The length in of a read into a buffer of `bytes` bytes. A length is 16
// bits, and a buffer of 64 KiB cut to them offers 0 bytes: every record
// would come back truncated. No record is longer than 65535 bytes, so a
// larger buffer offers 65535.
constexpr uint16_t co_secq_room(size_t bytes) { return bytes > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(bytes); }

// With a token of the free token queue: 0, CO_RC_SECQ_FULL, DBE_DISK_FULL
// or a code of the token supply.
uint16_t co_put_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t* recid,
                     togen* tg);
// For a task with a token queue: with the token that queue holds, else
// with one of the free token queue as co_put_secq does (a refused add
// leaves the token free). 0, CO_RC_SECQ_NO_TOKENQ, CO_RC_SECQ_FULL,
// DBE_DISK_FULL or a code of the token supply.
uint16_t co_add_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t* recid,
                     togen* tg);
// As co_add_secq, but with a token straight from the free token queue the
// record's first block is left to the system (its other blocks are still
// flushed first): for a record that its reader rebuilds when a power cut
// loses it, as the router's start does for the references on KVXNGRTQ, or
// one that its writer updates in place and flushes before anything names
// it. A lost record's token comes back by the token recovery.
uint16_t co_add_secq_later(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length,
                           uint16_t* recid, togen* tg);
// The first record, waiting up to wait_ms on an empty FIFO queue: 0,
// CO_RC_SECQ_EMPTY, CO_RC_SECQ_TRUNCATED (the buffer holds the start) or
// CO_RC_SECQ_NO_RECORD.
uint16_t co_geth_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t* recid,
                      togen* tg, uint32_t wait_ms);
// The record at recid: 0, CO_RC_SECQ_EMPTY, CO_RC_SECQ_TRUNCATED,
// CO_RC_SECQ_REFUSED (a FIFO id that is not the head) or
// CO_RC_SECQ_NO_RECORD.
uint16_t co_getelt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t recid,
                        togen* tg);
// The record after *recid (SECQ_START: the head): 0, CO_RC_SECQ_EMPTY,
// CO_RC_SECQ_TRUNCATED or CO_RC_SECQ_NO_RECORD (not the last id given out).
uint16_t co_getnxt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t* recid,
                        togen* tg);
// Replaces the data at the start of a record: 0, CO_RC_SECQ_EMPTY,
// CO_RC_SECQ_REFUSED, CO_RC_SECQ_NO_RECORD or DBE_DISK_FULL.
uint16_t co_update_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t recid);
// Replaces the data of one block of a record: the codes of co_update_secq
// and CO_RC_SECQ_NO_BLOCK.
uint16_t co_updblk_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t recid,
                        uint16_t block);
// As co_update_secq, but the flush is left to the handle's next commit of
// the file, for an update whose loss to a power cut the caller's recovery
// repairs: until then a power cut may lose it while later writes of other
// queues, and later updates in place of this one, reach the disk. It is on
// disk before any later record or release of another record in this queue
// by this handle, and once the handle closes the queue.
uint16_t co_update_secq_later(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length,
                              uint16_t recid);
// Moves a record's token to a new record of `to` and releases the source:
// 0, CO_RC_SECQ_EMPTY, CO_RC_SECQ_REFUSED, CO_RC_SECQ_NO_RECORD,
// CO_RC_SECQ_FULL or DBE_DISK_FULL (the source record stays).
uint16_t co_xfer_secq(CO_CTX ctx, CO_QUEUE_REC* from, CO_QUEUE_REC* to, const void* data, uint16_t length,
                      uint16_t* recid, togen* tg);
// One record of the batch operations below: its data and length in, and
// its record id (in: the source of a transfer; out: the new record) and
// togen out.
struct SECQ_BATCH_REC {
  const void* data;
  uint16_t length;
  uint16_t recid;
  togen tg;
};
// Puts several records, each as co_put_secq does, with the flushes of one
// put: all or none of them are put (the codes of co_put_secq); a crash
// leaves each whole or absent.
uint16_t co_put_secq_batch(CO_CTX ctx, CO_QUEUE_REC* handle, SECQ_BATCH_REC* recs, uint16_t n);
// Transfers several records of `from` to `to`, each as co_xfer_secq does,
// with the flushes of one transfer: all or none of them move (the codes of
// co_xfer_secq; CO_RC_SECQ_REFUSED too when `to` is the free token queue,
// or when `from` is a FIFO queue and the records are not its first ones in
// their order); a crash leaves each record in one of the two queues, once.
uint16_t co_xfer_secq_batch(CO_CTX ctx, CO_QUEUE_REC* from, CO_QUEUE_REC* to, SECQ_BATCH_REC* recs, uint16_t n);
// Deletes a record, its token back to the free token queue: the codes of
// co_xfer_secq.
uint16_t co_delelt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, uint16_t recid);
// Deletes every record: 0 or the first failing code of co_delelt_secq.
uint16_t co_purge_secq(CO_CTX ctx, CO_QUEUE_REC* handle);

// Tokens and generations.
// Opens the free token queue for the task: 0 (a failure stops the process).
uint16_t init_token(CO_CTX ctx);
// 1 when gen is current for the token (the known generation is raised to
// it), 0 when it is obsolete.
int current_togen(CO_CTX ctx, uint16_t token, uint32_t gen);
// Raises the togen's generation by one and records it: 0.
uint16_t inc_togen(CO_CTX ctx, togen* tg);
// Adds 256 free tokens: 0 or CO_RC_SECQ_FULL.
uint16_t enlarge_systokq(CO_CTX ctx);
// Makes the task's token queue hold a token and takes the token mutex: 0,
// CO_RC_SECQ_NO_TOKENQ, CO_RC_SECQ_FULL or a code of the queue operations.
uint16_t co_get_token(CO_CTX ctx);
// Opens (creating) the task's token queue: 0, CO_RC_SECQ_IN_USE (it has
// one) or a code of co_open_secq.
uint16_t co_open_token_q(CO_CTX ctx, const char* name);
// 1 when the two togens are equal byte for byte, else 0.
int co_match_togen(CO_CTX ctx, const togen* a, const togen* b);
// 0, CO_RC_SECQ_OTHER_TOKEN (the tokens differ) or CO_RC_SECQ_OBSOLETE (an
// older generation than the reference).
uint16_t co_chk_togen(CO_CTX ctx, togen tg, togen reference);

// The queue directory: every file name in it, systokq and the task token
// queues included. Names are read into a buffer of 70 characters.
// Open: 0 or CO_RC_NOT_DIR. Read: 0 with the next name, or CO_RC_SECQ_EMPTY
// with an empty name at the end. Close: 0.
uint16_t co_open_qdir(CO_CTX ctx, CO_DIR** listing);
uint16_t co_read_qdir(CO_CTX ctx, CO_DIR** listing, char* name);
uint16_t co_close_qdir(CO_CTX ctx, CO_DIR** listing);
