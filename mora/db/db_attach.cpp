// Attach (dbr_in), detach (dbr_out) and the task-end routine (das_exit);
// the build of the shared segment MEM_nnnn.
//
// Segment MEM_nnnn ("MEM_%4.4lu" of DBR_CNTL mem_gen, named memory of the
// base library): 4-byte header (byte 0: tables loaded), then areas 1 to 5
// (TRG_CNTL, target-name index, DSU index, CAT_CNTL, DIST_CAT) back to back,
// their lengths in DBR_CNTL.
//
// States of a task (DBR_TCB):
//   unattached --first dbr_in ok--> attached (files open, exit routine set)
//   attached: per call  idle --dbr_in--> in call (one semaphore held)
//                       in call --dbr_out--> idle, unless a caller
//                       transaction keeps DBR_MEM
//   a failed first dbr_in leaves the task unattached (files closed again).
//   A test's named fault point "dbr_in" (platform/fault.h) fails an
//   attach of one record type before anything is held.
//
// Invariants:
//  1. A call holds exactly one group semaphore from dbr_in to dbr_out, or
//     none when dbr_in refused it (DBE_OTHER_GROUP); sem_held says which.
//  2. The keyed files are opened, and interrupted engine transactions rolled
//     back, only under DBR_MEM (a group-0 first attach takes it as well).
//  3. fwrite_in_prog is 1 while a group-1 write call or a caller transaction
//     is between its attach and its detach: found set by an attach, the
//     writer died there.
//  4. The segment is sized, created and loaded only under DBR_MEM.
//
// Lock order: DBRFILE before DBR_MEM. Locks a caller holds: none.
#include "mora/db/db_attach.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_files.h"
#include "mora/db/db_textfile.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rf/rf_block.h"
#include "mora/rf/rf_txn.h"
#include "platform/fault.h"

// The loaders of the shared tables; each owner fills its entries.
const DB_SEG_HOOKS db_seg_hooks = {
    /* ver_reg        */ db_ver_reg,
    /* refresh_parsed */ refresh_parsed,
    /* alloc_trg      */ alloc_trg,
    /* alloc_cat      */ alloc_cat,
    /* count_tg       */ count_tg,
    /* count_dtg      */ count_dtg,
    /* init_trg       */ init_trg,
    /* init_cat       */ init_cat,
    /* init_cms       */ init_cms,
    /* init_corr      */ init_corr,
    /* sort_dsu       */ sort_dsu,
};

namespace {

constexpr const char* kSemName[2] = {"DBRFILE", "DBR_MEM"};

// The task of this thread that holds DBR_MEM: every engine call of the
// library runs under it, so the engine's damage reports go to its log.
thread_local CO_CTX g_engine_caller = nullptr;

void report_damage(const char* file, int32_t blk, const char* what) {
  if (!g_engine_caller) return rf_damage_to_stderr(file, blk, what);
  const std::string where = blk == kNoBlock ? "header" : std::to_string(blk);
  co_log2(g_engine_caller, KVXDB151E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", file, where.c_str(), what);
}
[[maybe_unused]] const bool g_reports_damage = (rf_set_damage_reporter(report_damage), true);
constexpr uint32_t kCatEntryLen = 168;
constexpr uint8_t kServerNoComms = 2;
// CONFIGURATION codes of an agent machine (CLIENT, BASE): its first SERVER
// entry names the server it serves, whose record its own database holds
// only once a resynchronisation or a user put it there.
constexpr uint8_t kClient = 0, kBase = 1;
constexpr uint32_t kOwnTargetLen = 148;
constexpr size_t kRenOffset = 132;

uint16_t run(uint16_t (*hook)(CO_CTX), CO_CTX ctx) { return hook ? hook(ctx) : 0; }

// The base library's co_db_free_mem, and the task end: the task drops its
// view of the segment; its next group-1 attach maps the current one. The
// view is forgotten before the segment is freed: the free may log (a repair
// of the task array, say), and the log's target filter reads the target
// table through this view, which must not lead into a segment going away,
// nor into a second free of it.
void release_segment_view(CO_CTX ctx, int, bool) {
  DBR_TCB* tcb = co_tcb(ctx)->dbr_data;
  if (!tcb) return;
  void* base = tcb->seg_base;
  tcb->dist_cat = nullptr;
  tcb->cat_cntl = nullptr;
  tcb->trg_cntl = nullptr;
  tcb->seg_base = nullptr;
  if (base) co_free_int(ctx, base, "co_db_free_mem");
}
[[maybe_unused]] const bool g_registered = (co_set_task_releaser(TaskRelease::database, release_segment_view), true);

void take_sem(CO_CTX ctx, DBR_TCB* tcb, uint16_t g) {
  if (!tcb->sem[g]) co_open_sema4(ctx, kSemName[g], &tcb->sem[g], 0, CO_SEM_MUTEX);
  co_req_sema4(ctx, tcb->sem[g], CO_SEM_WAIT_FOREVER);
  tcb->sem_held[g] = 1;
  if (g == DB_GROUP_MEM) g_engine_caller = ctx;
}

void give_sem(CO_CTX ctx, DBR_TCB* tcb, uint16_t g) {
  co_clear_sema4(ctx, tcb->sem[g]);
  tcb->sem_held[g] = 0;
  if (g == DB_GROUP_MEM) g_engine_caller = nullptr;
}

void segment_name(const DBR_CNTL* cntl, char* name) {
  std::snprintf(name, 16, "MEM_%4.4lu", static_cast<unsigned long>(cntl->mem_gen));
}

uint32_t segment_len(const DBR_CNTL* cntl) {
  return sizeof(DB_SEG_HDR) + cntl->trg_cat_length + cntl->trg_cntl_name_len + cntl->trg_cntl_dsu_len +
         cntl->cat_cntl_length + cntl->dist_cat_length;
}

// The task's view of the areas of a mapped segment.
void point_areas(DBR_TCB* tcb, uint8_t* base) {
  const DBR_CNTL* cntl = tcb->cntl;
  uint8_t* area1 = base + sizeof(DB_SEG_HDR);
  uint8_t* area2 = area1 + cntl->trg_cat_length;
  uint8_t* area3 = area2 + cntl->trg_cntl_name_len;
  uint8_t* area4 = area3 + cntl->trg_cntl_dsu_len;
  uint8_t* area5 = area4 + cntl->cat_cntl_length;
  tcb->trg_cntl = reinterpret_cast<TRG_CNTL*>(area1);
  tcb->name_index = area2;
  tcb->dsu_index = area3;
  tcb->cat_cntl = reinterpret_cast<CAT_CNTL*>(area4);
  tcb->dist_cat = reinterpret_cast<DIST_CAT*>(area5);
  tcb->seg_base = base;
}

bool segment_mapped(const DBR_TCB* tcb) {
  return tcb->dist_cat && tcb->cat_cntl && tcb->trg_cntl && tcb->dsu_index && tcb->name_index && tcb->seg_base;
}

// A writer died inside a call or a caller transaction: its engine
// transactions are interrupted. Rolled back here, so that a task whose
// files were open before the death never sees half a change.
void roll_back_interrupted(CO_CTX ctx, DBR_TCB* tcb) {
  for (idxfp& h : tcb->idxfp) {
    if (!h.iocb || transstat(h.cfile) != TL_TRANSINTR) continue;
    co_trc2(ctx, 1, TRC_DB, "dbr_in", "transroll returned %d for %s", transroll(h.cfile, nullptr, 0, nullptr),
            h.iocb->filename);
  }
}

// Step 9.6 with a fresh mapping: the local routing name of this server.
uint16_t fill_local_ren(CO_CTX ctx, DBR_TCB* tcb) {
  const BN_CFG& cfg = croca->bn_cfg;
  if (cfg.configuration == kServerNoComms) {
    tcb->cntl->local_ren[0] = 0;
    return 0;
  }
  DB_GET_FN get_trg = db_ops[DB_TRG].get;
  if (!get_trg) return 0;  // no target family in this build
  char name[sizeof cfg.server[0].name];
  std::memcpy(name, cfg.server[0].name, sizeof name);
  char* key = name;
  uint8_t own[kOwnTargetLen] = {};
  const uint16_t rc = get_trg(ctx, 1, &key, own, sizeof own);
  const bool agent = cfg.configuration == kClient || cfg.configuration == kBase;
  if (rc == DBE_NOT_FOUND && agent) {
    // A new agent machine has only its own record (kvxdbini): without its
    // server's it has no local routing name yet, as a server without
    // communications, rather than no database at all.
    tcb->cntl->local_ren[0] = 0;
  } else if (rc != 0) {
    co_log2(ctx, KVXDB035E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return DBE_NO_MEMORY;
  } else {
    std::memcpy(tcb->cntl->local_ren, own + kRenOffset, sizeof tcb->cntl->local_ren);
  }
  if (db_seg_hooks.sort_dsu) db_seg_hooks.sort_dsu(ctx);
  return 0;
}

// Step 9.4: size the areas and map the segment of the current generation.
uint16_t map_segment(CO_CTX ctx, DBR_TCB* tcb) {
  const DB_SEG_HOOKS& h = db_seg_hooks;
  run(h.refresh_parsed, ctx);
  for (auto hook : {h.alloc_trg, h.alloc_cat, h.count_tg, h.count_dtg})
    if (uint16_t rc = run(hook, ctx); rc != 0) return rc;
  DBR_CNTL* cntl = tcb->cntl;
  cntl->info_gen = cntl->mem_gen;
  char name[16];
  segment_name(cntl, name);
  auto* base = static_cast<uint8_t*>(co_malloc(ctx, segment_len(cntl), CO_SHRMEM, name));
  if (!base) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "SHR MEM");
    co_log2(ctx, KVXDB008E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return DBE_NO_MEMORY;
  }
  point_areas(tcb, base);
  return 0;
}

// Step 9: the keyed group's shared state, under DBR_MEM.
uint16_t attach_memory(CO_CTX ctx, DBR_TCB* tcb) {
  DBR_CNTL* cntl = tcb->cntl;
  // Within this task's own caller transaction the mark is its own.
  if (cntl->fwrite_in_prog == 1 && !tcb->trans_in_prog[DB_GROUP_MEM]) {
    co_log2(ctx, KVXDB004I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    ++cntl->mem_gen;
    co_set_signal(ctx, CO_EV_DAS, 2);
    roll_back_interrupted(ctx, tcb);
  }
  uint16_t unused;
  co_get_signal(ctx, CO_EV_DAS, &unused);
  bool mapped_here = false;
  if (!segment_mapped(tcb)) {
    if (uint16_t rc = map_segment(ctx, tcb); rc != 0) return rc;
    mapped_here = true;
  }
  tcb->cat_entry_len = kCatEntryLen;
  auto* hdr = reinterpret_cast<DB_SEG_HDR*>(tcb->seg_base);
  if (hdr->initialised == 0) {
    const DB_SEG_HOOKS& h = db_seg_hooks;
    for (auto hook : {h.init_trg, h.init_cat, h.init_cms, h.init_corr})
      if (uint16_t rc = run(hook, ctx); rc != 0) return rc;
    hdr->initialised = 1;
    co_log2(ctx, KVXDB007I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    if (mapped_here)
      if (uint16_t rc = fill_local_ren(ctx, tcb); rc != 0) return rc;
  }
  if (!tcb->trans_in_prog[DB_GROUP_MEM]) cntl->fwrite_in_prog = 0;
  cntl->finitialized = 1;
  return 0;
}

// The loaded segment of the current generation, mapped into the task's view
// when there is one.
bool map_loaded_segment(CO_CTX ctx, DBR_TCB* tcb) {
  char name[16];
  segment_name(tcb->cntl, name);
  auto* base = static_cast<uint8_t*>(co_shmfind(ctx, name));
  if (!base) return false;
  if (reinterpret_cast<DB_SEG_HDR*>(base)->initialised != 1) {
    co_free_int(ctx, base, "dbr_in");
    return false;
  }
  point_areas(tcb, base);
  return true;
}

// Step 10: the text-file group maps the loaded segment; one view per task,
// dropped with the others' when the generation moves. Only a builder holding
// DBR_MEM makes a segment, so when there is none the call waits for DBR_MEM
// and then maps what the builder made, or builds the segment itself as a
// group-1 attach would: on a fresh machine whose first call is a text-file
// call nobody else ever will, and waiting for one could only fail.
uint16_t attach_file_group(CO_CTX ctx, DBR_TCB* tcb) {
  uint16_t unused;
  co_get_signal(ctx, CO_EV_DAS, &unused);
  if (segment_mapped(tcb) || map_loaded_segment(ctx, tcb)) return 0;
  DbMemLock mem(ctx);
  return attach_memory(ctx, tcb);
}

// Step 7: the task's keyed files, always under DBR_MEM (a group-1 call holds
// it already; a group-0 call takes it besides DBRFILE, in that order).
uint16_t open_files(CO_CTX ctx, DBR_TCB* tcb) {
  DbMemLock mem(ctx);
  uint16_t rc = init_db(ctx);
  tcb->start_trans_id = -1;
  return rc;
}

// Steps 4 to 12 on an allocated attach block.
uint16_t attach(CO_CTX ctx, DBR_TCB* tcb, uint16_t mode, int32_t db_id, bool first) {
  const uint16_t g = db_group(db_id);
  tcb->sem_index = g;
  if (!tcb->trans_in_prog[g]) {
    if (tcb->trans_in_prog[1 - g]) {
      co_log2(ctx, KVXDB138E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return DBE_OTHER_GROUP;
    }
    take_sem(ctx, tcb, g);
  }
  if (first)
    if (uint16_t rc = open_files(ctx, tcb); rc != 0) return rc;
  DBR_CNTL* cntl = tcb->cntl;
  if (g == DB_GROUP_FILE && cntl->text_consistent == 0) {
    if (uint16_t rc = run(db_seg_hooks.refresh_parsed, ctx); rc != 0) return rc;
    cntl->text_consistent = 1;
  }
  uint16_t rc = g == DB_GROUP_MEM ? attach_memory(ctx, tcb) : attach_file_group(ctx, tcb);
  if (rc != 0) return rc;
  if (mode == 1) {
    if (g == DB_GROUP_MEM) cntl->fwrite_in_prog = 1;
    ++cntl->db_gen[db_id];
  }
  return 0;
}

// Step 13: a first attach that failed leaves the task unattached.
void undo_first_attach(CO_CTX ctx, DBR_TCB* tcb) {
  das_exit(ctx, 0);
  if (tcb->seg_base) co_free_int(ctx, tcb->seg_base, "dbr_in");
  for (uint16_t g : {DB_GROUP_FILE, DB_GROUP_MEM})
    if (tcb->sem_held[g]) give_sem(ctx, tcb, g);
  co_tcb(ctx)->dbr_data = nullptr;
  co_free_int(ctx, tcb, "dbr_in");
}

}  // namespace

uint16_t dbr_in(CO_CTX ctx, uint16_t mode, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  // The named fault point "dbr_in", keyed by the record type: armed by a
  // test, the call fails as one whose file cannot be read would, before
  // anything is held, so that the test reaches a caller's failure path.
  if (plat::fault_named("dbr_in", db_id) != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  TCB* task = co_tcb(ctx);
  task->in_das = 1;
  if (static_cast<uint32_t>(db_id) >= DB_IDS) {
    co_log2(ctx, KVXDB014E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(db_id));
    return co_trc_fn_.ret(DBE_BAD_DB_ID);
  }
  DBR_TCB* tcb = task->dbr_data;
  const bool first = tcb == nullptr;
  if (first) {
    if (db_seg_hooks.ver_reg) db_seg_hooks.ver_reg(ctx);
    tcb = static_cast<DBR_TCB*>(co_malloc(ctx, sizeof(DBR_TCB), CO_TSKMEM, "DBR__TCB"));
    if (!tcb) {
      co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "DBR_TCB");
      return co_trc_fn_.ret(DBE_NO_MEMORY);
    }
    tcb->cntl = static_cast<DBR_CNTL*>(co_croca(ctx, 3));
    tcb->start_trans_id = -1;
    task->dbr_data = tcb;
  }
  uint16_t rc = attach(ctx, tcb, mode, db_id, first);
  if (rc != 0 && first) undo_first_attach(ctx, tcb);
  // From the first attach on, the message log filter of every task of the
  // process reads its target's level here.
  if (rc == 0 && first) co_log_register_trg_level(db_trg_log_level);
  return co_trc_fn_.ret(rc);
}

uint16_t dbr_out(CO_CTX ctx, uint16_t mode, int32_t db_id, uint16_t rc) {
  CO_TRACE_FUNCTION(ctx);
  TCB* task = co_tcb(ctx);
  DBR_TCB* tcb = task->dbr_data;
  uint16_t result = 0;
  if (!tcb) {
    co_trc_fn_.quit();
  } else if (static_cast<uint32_t>(db_id) < DB_IDS) {
    const uint16_t g = db_group(db_id);
    // A caller transaction keeps its writer mark until it ends (invariant 3).
    if (mode == 1 && g == DB_GROUP_MEM && !tcb->trans_in_prog[DB_GROUP_MEM]) tcb->cntl->fwrite_in_prog = 0;
    if (tcb->sem_held[g] && !tcb->trans_in_prog[g]) {
      if (mode == 1) {
        uint16_t flush = db_bflush(ctx, db_id);
        if (flush != 0 && rc == 0) {
          co_trc2(ctx, 1, TRC_DB, __func__, "db_bflush() returned error %hx, changing function rc", flush);
          result = flush;
        }
      }
      give_sem(ctx, tcb, g);
    }
  }
  if (tcb && rc == DBE_DISK_FULL) co_log2(ctx, KVXDB040E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  task->in_das = 0;
  return co_trc_fn_.ret(result);
}

void dbr_take_sem(CO_CTX ctx, uint16_t group) { take_sem(ctx, db_tcb(ctx), group); }
void dbr_give_sem(CO_CTX ctx, uint16_t group) { give_sem(ctx, db_tcb(ctx), group); }

void das_exit(CO_CTX ctx, int reason) {
  CO_TRACE_FUNCTION(ctx);
  TCB* task = co_tcb(ctx);
  DBR_TCB* tcb = task->dbr_data;
  co_trc2(ctx, 1, TRC_DB, __func__, "reason %d, in_das %hu", reason, task->in_das);
  if (!tcb) {
    co_trc2(ctx, 1, TRC_DB, __func__, "DBR_TCB is a NULL pointer");
    return;
  }
  bool requested = false;
  if (task->in_das == 0) tcb->sem_index = DB_GROUP_MEM;
  if (task->in_das == 1 && tcb->sem[DB_GROUP_MEM] && co_sema4_held(ctx, tcb->sem[DB_GROUP_MEM])) {
    co_trc2(ctx, 1, TRC_DB, __func__, "This task already owns DAS MEM semaphore");
  } else if (!tcb->trans_in_prog[DB_GROUP_MEM]) {
    take_sem(ctx, tcb, DB_GROUP_MEM);
    requested = true;
  }
  for (idxfp& h : tcb->idxfp) {
    // Nested opens of one task end together at its end.
    while (h.iocb) {
      const int32_t file_db_id = h.iocb->db_id;
      if (uint16_t rc = db_close(ctx, &h); rc != 0)
        co_trc2(ctx, 1, TRC_DB, __func__, "db_close returned %hu for db_id %lu", rc,
                static_cast<unsigned long>(file_db_id));
    }
  }
  if (requested) give_sem(ctx, tcb, DB_GROUP_MEM);
}

DbMemLock::DbMemLock(CO_CTX ctx) : ctx_(ctx) {
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb->sem_held[DB_GROUP_MEM] || co_sema4_held(ctx, tcb->sem[DB_GROUP_MEM])) return;
  take_sem(ctx, tcb, DB_GROUP_MEM);
  taken_ = true;
}

DbMemLock::~DbMemLock() {
  if (taken_) give_sem(ctx_, db_tcb(ctx_), DB_GROUP_MEM);
}
