// Attach and detach of a task, the shared database control area and the
// shared segment MEM_nnnn (see kvxdb.h for the layouts, README.md for the
// lock order and the crash story).
//
// Every database call is bracketed by dbr_in and dbr_out, always in pairs,
// also when dbr_in failed. The bracket holds exactly one of two named
// mutexes: "DBRFILE" (group 0, text files) or "DBR_MEM" (group 1, keyed
// files and the segment). A caller transaction keeps DBR_MEM between calls.
#pragma once
#include <cstdint>

#include "mora/db/kvxdb.h"

// mode: 0 read, 1 write. 0, DBE_BAD_DB_ID, DBE_NO_MEMORY, DBE_OTHER_GROUP or
// the code of a failing step.
uint16_t dbr_in(CO_CTX ctx, uint16_t mode, int32_t db_id);
// 0, or the flush's code when a successful write could not be flushed.
uint16_t dbr_out(CO_CTX ctx, uint16_t mode, int32_t db_id, uint16_t rc);
// Exit routine of an attached task: closes its keyed files under DBR_MEM.
void das_exit(CO_CTX ctx, int reason);
// Takes (waiting without limit) or releases the group's mutex for a task
// that has an attach block, outside dbr_in/dbr_out: the database migration
// holds both for its whole run, DBRFILE first.
void dbr_take_sem(CO_CTX ctx, uint16_t group);
void dbr_give_sem(CO_CTX ctx, uint16_t group);

// The loaders of the shared segment, called while it is sized and built
// under DBR_MEM. Each table's owner fills its entries in db_attach.cpp; an
// empty entry leaves its table empty.
struct DB_SEG_HOOKS {
  void (*ver_reg)(CO_CTX ctx);            // library build stamp, at a task's first attach
  uint16_t (*refresh_parsed)(CO_CTX ctx); // resolve interrupted text-file writes
  uint16_t (*alloc_trg)(CO_CTX ctx);      // size the target areas
  uint16_t (*alloc_cat)(CO_CTX ctx);      // size the catalog areas
  uint16_t (*count_tg)(CO_CTX ctx);       // count the target groups
  uint16_t (*count_dtg)(CO_CTX ctx);      // count the dynamic target groups
  uint16_t (*init_trg)(CO_CTX ctx);       // load the target table
  uint16_t (*init_cat)(CO_CTX ctx);       // load the catalog table
  uint16_t (*init_cms)(CO_CTX ctx);       // CM status
  uint16_t (*init_corr)(CO_CTX ctx);      // correlator generator state
  void (*sort_dsu)(CO_CTX ctx);           // sort the DSU index
};
extern const DB_SEG_HOOKS db_seg_hooks;

// Holds DBR_MEM for a scope inside a call of the text group, whose DBRFILE
// comes first in the lock order: the group-0 first attach opens the keyed
// files under it, and a group-0 call reads or builds the shared segment
// under it. A task that holds DBR_MEM already keeps it as it is. The task
// must have its attach block.
class DbMemLock {
 public:
  explicit DbMemLock(CO_CTX ctx);
  ~DbMemLock();
  DbMemLock(const DbMemLock&) = delete;
  DbMemLock& operator=(const DbMemLock&) = delete;

 private:
  CO_CTX ctx_;
  bool taken_ = false;
};
