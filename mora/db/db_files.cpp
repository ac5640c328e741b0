// The nine keyed files of the database and the task's handles of them.
//
// Per machine, one iocb per file in DBR_CNTL (filled once by the first
// init_db): name, the file's db_id, the global use count, the field
// descriptor list and the engine's record buffer of the file. Per process,
// one engine open of each file, shared by all its tasks: an open holds one
// of the file's 209 opener slots (mora/rf/README.md) from open to close, so
// that a process that runs a task per session (the connection server) would
// otherwise run out of slots at 209 sessions. Tasks are threads of their
// process, DBR_MEM serialises all their engine calls, and the engine's block
// cache and node buffers are process-wide already. Per task, one idxfp per
// file in DBR_TCB: the process's engine open context, the iocb while open,
// the count of nested opens.
//
// Files, in the order init_db opens them (key lengths include the 4-byte
// piece number):
//   userreq 17 (76)  users 22 (24)  auth 23 (24)  cmstatus 10 (12)
//   trggrp 6 (72)    catalog 9 (16) trgcfg 4 (12) snacorr 29 (48)
//   dyntggrp 31 (72)
//
// Invariants:
//  1. An idxfp's iocb is set exactly while its engine context is open.
//  2. iocb use_count counts the engine opens of the machine (one per
//     process and file, and the conversion's own);
//     it is 0 only when no task of a live process has the file open (a
//     killed process leaves its count behind: the engine recovers such a
//     file itself at every read/write open, so the count only decides when
//     the write-in-progress mark is cleared explicitly).
//  3. Every handle returned has had its file's interrupted transactions
//     rolled back.
//  4. A process's shared open of a file lives while a task of the process
//     has a handle on it (counted in n_tasks); it is closed by the last one.
//     Its context belongs to no task's memory chain, so that the end of the
//     task that opened it leaves the others' handles good.
//
// Locks: DBR_MEM (the attach takes it for the first attach of every task,
// whichever group the call belongs to); the process's shared opens change
// only under it.
#include "mora/db/db_files.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>

#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_txn.h"

namespace {

// The engine's block cache is process-wide and starts at 10 blocks, fewer
// than one target configuration record spans. A task's first attach makes it
// 2000 blocks of 1 KiB: the upper tree levels and the recent records of all
// nine files stay in memory, at the memory the engine's benchmark gives the
// comparison store's default page cache, where its figures were measured.
constexpr int kEngineCacheBlocks = 2000;

struct FileDef {
  const char* name;
  int32_t db_id;      // the file's db_id
  uint16_t key_len;
  DbFile index;
  idxfp* DBR_TCB::*handle;  // the task's handle field
};

constexpr FileDef kFiles[kDbFiles] = {
    {"userreq", DB_RQR, 76, DBF_USERREQ, &DBR_TCB::userreq},
    {"users", DB_USR, 24, DBF_USERS, &DBR_TCB::users},
    {"auth", DB_APR, 24, DBF_AUTH, &DBR_TCB::auth},
    {"cmstatus", DB_CMS, 12, DBF_CMSTATUS, &DBR_TCB::cmstatus},
    {"trggrp", DB_TG, 72, DBF_TRGGRP, &DBR_TCB::trggrp},
    {"catalog", DB_CAT, 16, DBF_CATALOG, &DBR_TCB::catalog},
    {"trgcfg", DB_TRG, 12, DBF_TRGCFG, &DBR_TCB::trgcfg},
    {"snacorr", DB_COO, 48, DBF_SNACORR, &DBR_TCB::snacorr},
    {"dyntggrp", DB_DTG, 72, DBF_DYNTGGRP, &DBR_TCB::dyntggrp},
};

// The file of a db_id, or -1 (24 to 27 reach their files through the
// handle fields of their families).
int file_of(int32_t db_id) {
  switch (db_id) {
    case 4: case 5: case 11: case 32: return DBF_TRGCFG;
    case 6: return DBF_TRGGRP;
    case 9: return DBF_CATALOG;
    case 10: return DBF_CMSTATUS;
    case 17: case 18: case 19: case 20: case 21: case 30: return DBF_USERREQ;
    case 22: return DBF_USERS;
    case 23: return DBF_AUTH;
    case 28: case 29: return DBF_SNACORR;
    case 31: return DBF_DYNTGGRP;
    default: return -1;
  }
}

// Key descriptor lists given to the engine at open and create.
constexpr KEYDESC kUserreqKeys[] = {{1, 2, nullptr}, {2, 2, nullptr}, {3, 5, nullptr}, {0, 0, nullptr}};
constexpr KEYDESC kSnacorrKeys[] = {{1, 2, nullptr}, {2, 2, nullptr}, {0, 0, nullptr}};
constexpr KEYDESC kPlainKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};

const KEYDESC* keys_of(int32_t file_db_id) {
  if (file_db_id == DB_RQR) return kUserreqKeys;
  if (file_db_id == DB_COO) return kSnacorrKeys;
  return kPlainKeys;
}

constexpr DB_FIELD_DESC field(char type, char keytype, char dup, uint16_t len, uint8_t keyno) {
  return DB_FIELD_DESC{type, keytype, dup, 0, len, keyno, 0, 0};
}
constexpr DB_FIELD_DESC kEnd = field('E', 0, 0, 0, 0);
constexpr DB_FIELD_DESC kDataPart = field('B', 'N', 'N', 0, 0);

// Path of a keyed file: FILE PATH / db / name.
void file_path(CO_CTX ctx, const char* name, char* path) {
  co_get_qlon_path(ctx, path, nullptr);
  co_build_objname(ctx, path, "db", nullptr, 256);
  co_build_objname(ctx, path, name, nullptr, 256);
}

// How long db_open waits at most for another opener's transaction, and how
// often it looks again while it holds DBR_MEM.
constexpr auto kBusyWait = std::chrono::milliseconds(60000);
constexpr auto kBusyPoll = std::chrono::milliseconds(100);

// Step 8 of db_open: bring the file's transaction state back. 0 or the
// engine code that makes the open fail.
int settle_transactions(CO_CTX ctx, CFILE_PSP* c, const char* path) {
  static constexpr char kFn[] = "db_open";
  auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  int st = transstat(c);
  // A live opener's transaction ends by itself; looking again often keeps
  // the wait (with DBR_MEM held) no longer than that transaction.
  while (st == TL_TRANSBUSY && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kBusyPoll);
    st = transstat(c);
  }
  switch (st) {
    case TL_TRANSINTR:
      co_trc2(ctx, 1, TRC_DB, kFn, "transroll returned %d for %s", transroll(c, nullptr, 0, nullptr), path);
      return 0;
    case TL_TRANSALLOC:
      co_trc2(ctx, 1, TRC_DB, kFn, "transend returned %d for %s", transend(c, 1), path);
      return 0;
    case TL_TRANSBUSY:
      issue_err_msg(ctx, path, TL_TRANSBUSY, 5);
      return TL_TRANSBUSY;
    default:
      return 0;
  }
}

// Steps 5 to 8 of db_open on an allocated context: 0 with the file open.
uint16_t open_engine_file(CO_CTX ctx, iocb* io, CFILE_PSP* c, const char* path, bool clear_mark) {
  static constexpr char kFn[] = "db_open";
  const KEYDESC* keys = keys_of(io->db_id);
  if (clear_mark || io->use_count == 0) {
    // No handle is open anywhere (or the caller's file is its own): an
    // exclusive open proves it and lets the mark of a writer that died be
    // cleared (the open restored its journal).
    int rc = _bopen(c, path, 'E', 2);
    if (rc == 0) {
      clrwrit(c);
      cclose(c);
    } else {
      co_trc2(ctx, 2, TRC_DB, kFn, "_bopen returned %d, assuming file doesn't exists", rc);
    }
  }
  int rc = dopen(c, path, io->recbuf, kDbRecBufLen, 'S', 2, keys);
  if (rc == TL_NOTFOUND) {
    rc = dcreate(c, path, io->recbuf, kDbRecBufLen, 'S', kFmtNative, keys);
    if (rc == 0 && co_dflt_mod(ctx, path, 1) != 0) {
      dclose(c);
      std::remove(path);
      return DBE_IO_ERROR;
    }
  }
  if (rc != 0) {
    issue_err_msg(ctx, path, rc, 1);
    return DBE_IO_ERROR;
  }
  co_trc2(ctx, 2, TRC_DB, kFn, "csetfile returned %d", csetfile(c, 4));
  if (settle_transactions(ctx, c, path) != 0) {
    dclose(c);
    return DBE_IO_ERROR;
  }
  return 0;
}

// The process's open of each keyed file, in DbFile order (invariant 4).
// A forked child finds its parent's opens in its copy of the table: they
// are the parent's (a child opens files of its own, as the engine wants),
// so the child forgets them.
struct SharedOpen {
  CFILE_PSP* cfile = nullptr;
  int32_t n_tasks = 0;
  pid_t pid = 0;  // the process that opened it
};
SharedOpen g_shared[kDbFiles];

SharedOpen& shared_open(int f) {
  SharedOpen& s = g_shared[f];
  if (s.cfile != nullptr && s.pid != ::getpid()) s = {};
  return s;
}

// The shared open that a handle holds, or null for a private one (the
// previous release's files that the conversion opens, db_open_file).
SharedOpen* shared_of(const idxfp* h) {
  for (int f = 0; f < kDbFiles; ++f) {
    SharedOpen& s = shared_open(f);
    if (s.cfile != nullptr && s.cfile == h->cfile) return &s;
  }
  return nullptr;
}

void hand_out(idxfp* h, iocb* io, CFILE_PSP* c) {
  ++io->use_count;
  h->cfile = c;
  h->iocb = io;
  h->use_count = 1;
}

// Opens the process's open of file f (no task holds it): 0 with the handle
// holding it.
uint16_t open_shared(CO_CTX ctx, int f, iocb* io, idxfp* h) {
  auto* c = new (std::nothrow) CFILE_PSP{};
  if (!c) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "CFILE_PSP");
    return DBE_IO_ERROR;
  }
  char path[256];
  file_path(ctx, io->filename, path);
  if (uint16_t rc = open_engine_file(ctx, io, c, path, false); rc != 0) {
    delete c;
    return rc;
  }
  shared_open(f) = {c, 1, ::getpid()};
  hand_out(h, io, c);
  return 0;
}

}  // namespace

uint16_t db_open_file(CO_CTX ctx, iocb* io, const char* path, bool clear_mark, idxfp* h) {
  auto* c = static_cast<CFILE_PSP*>(co_malloc(ctx, sizeof(CFILE_PSP), CO_TSKMEM, "CFILE_PSP"));
  if (!c) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "CFILE_PSP");
    return DBE_IO_ERROR;
  }
  if (uint16_t rc = open_engine_file(ctx, io, c, path, clear_mark); rc != 0) {
    co_free_int(ctx, c, "db_open");
    return rc;
  }
  hand_out(h, io, c);
  return 0;
}

uint16_t get_file_ptr(CO_CTX ctx, iocb** io, idxfp** handle, int32_t db_id) {
  int f = file_of(db_id);
  if (f < 0) {
    *io = nullptr;
    co_log2(ctx, KVXDB014E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(db_id));
    return DBE_BAD_DB_ID;
  }
  DBR_TCB* tcb = db_tcb(ctx);
  *io = &tcb->cntl->iocb[f];
  *handle = &tcb->idxfp[f];
  return 0;
}

void set_datalist(CO_CTX, int32_t db_id, iocb* io, const char* name, uint16_t key_len) {
  if (io->initialized) return;
  io->initialized = 1;
  std::snprintf(io->filename, sizeof io->filename, "%s", name);
  io->db_id = db_id;
  io->use_count = 0;
  io->max_rec_len = kDbMaxRecLen;
  io->recbuf_len = kDbRecBufLen;
  std::fill(std::begin(io->fdl), std::end(io->fdl), kEnd);
  if (db_id == DB_RQR) {
    io->fdl[0] = field('B', 2, 'U', 76, 1);
    io->fdl[1] = field('B', 2, 'D', 8, 2);
    io->fdl[2] = field('L', 5, 'D', 4, 3);
    io->fdl[3] = kDataPart;
  } else if (db_id == DB_COO) {
    io->fdl[0] = field('B', 2, 'U', 48, 1);
    io->fdl[1] = field('B', 2, 'U', 76, 2);
    io->fdl[2] = kDataPart;
  } else {
    io->fdl[0] = field('B', 2, 'U', key_len, 1);
    io->fdl[1] = kDataPart;
  }
}

uint16_t db_open(CO_CTX ctx, int32_t db_id, idxfp** handle) {
  CO_TRACE_FUNCTION(ctx);
  *handle = nullptr;
  iocb* io = nullptr;
  idxfp* h = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &h, db_id); rc != 0) {
    log_db_msg(ctx, KVXDB110E, db_id);
    return co_trc_fn_.ret(rc);
  }
  if (h->iocb) {
    ++h->use_count;
    *handle = h;
    co_trc2(ctx, 2, TRC_DB, __func__, "file %s already opened, handle is %p, use count is %hd", io->filename,
            static_cast<void*>(h), static_cast<int16_t>(h->use_count));
    return co_trc_fn_.ret(0);
  }
  const int f = static_cast<int>(h - db_tcb(ctx)->idxfp);
  SharedOpen& shared = shared_open(f);
  if (shared.cfile) {
    ++shared.n_tasks;
    h->cfile = shared.cfile;
    h->iocb = io;
    h->use_count = 1;
    co_trc2(ctx, 2, TRC_DB, __func__, "file %s open in the process, %d tasks", io->filename,
            static_cast<int>(shared.n_tasks));
  } else if (uint16_t rc = open_shared(ctx, f, io, h); rc != 0) {
    return co_trc_fn_.ret(rc);
  }
  *handle = h;
  return co_trc_fn_.ret(0);
}

uint16_t db_reopen(CO_CTX ctx, idxfp* handle) {
  CO_TRACE_FUNCTION(ctx);
  iocb* io = handle->iocb;
  SharedOpen* shared = shared_of(handle);
  if (!io || !shared) return co_trc_fn_.ret(DBE_IO_ERROR);
  CFILE_PSP* c = shared->cfile;
  if (int rc = dclose(c); rc != 0) {
    co_trc2(ctx, 1, TRC_DB, __func__, "dclose returned %d for %s", rc, io->filename);
    cdrop(c);
  }
  // The same context, so that every task's handle of it goes on with the
  // fresh open; closed when the open fails, which the tasks' next calls
  // report until one of them opens it again.
  *c = CFILE_PSP{};
  char path[256];
  file_path(ctx, io->filename, path);
  return co_trc_fn_.ret(open_engine_file(ctx, io, c, path, false));
}

uint16_t db_close(CO_CTX ctx, idxfp* handle) {
  CO_TRACE_FUNCTION(ctx);
  iocb* io = handle->iocb;
  if (!io) {
    co_trc2(ctx, 2, TRC_DB, __func__, "File not open for file handle %p", static_cast<void*>(handle));
    return co_trc_fn_.ret(0);
  }
  if (--handle->use_count > 0) return co_trc_fn_.ret(0);
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb->trans_flags[io->db_id]) {
    co_trc2(ctx, 1, TRC_DB, __func__, "updabort returned %d for %s", updabort(handle->cfile), io->filename);
    reset_trans_active(ctx, io->db_id);
  }
  SharedOpen* shared = shared_of(handle);
  uint16_t result = 0;
  if (shared && --shared->n_tasks > 0) {
    co_trc2(ctx, 2, TRC_DB, __func__, "file %s stays open for %d tasks", io->filename,
            static_cast<int>(shared->n_tasks));
  } else {
    if (int rc = dclose(handle->cfile); rc != 0) {
      issue_err_msg(ctx, io->filename, rc, 6);
      result = DBE_IO_ERROR;
    }
    if (io->use_count > 0) --io->use_count;
    if (shared) {
      delete shared->cfile;
      *shared = {};
    } else {
      co_free_int(ctx, handle->cfile, __func__);
    }
  }
  handle->iocb = nullptr;
  handle->use_count = 0;
  handle->cfile = nullptr;
  return co_trc_fn_.ret(result);
}

uint16_t db_bflush(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  bool keyed = (db_id >= 4 && db_id <= 6) || (db_id >= 9 && db_id <= 11) || (db_id >= 17 && db_id <= 23) ||
               (db_id >= 28 && db_id <= 30);
  if (!keyed) return co_trc_fn_.ret(0);
  iocb* io = nullptr;
  idxfp* h = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &h, db_id); rc != 0) {
    log_db_msg(ctx, KVXDB110E, db_id);
    return co_trc_fn_.ret(rc);
  }
  if (!h->iocb) {
    co_trc2(ctx, 2, TRC_DB, __func__, "File not open for file handle %p", static_cast<void*>(h));
    return co_trc_fn_.ret(0);
  }
  if (int rc = bflush(h->cfile); rc != 0) {
    issue_err_msg(ctx, io->filename, rc, 6);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  return co_trc_fn_.ret(0);
}

uint16_t init_db(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  co_reg_exit(ctx, das_exit);
  // Refused while another task of the process has blocks cached: that
  // task's first attach has sized it already.
  if (bsetcache(kEngineCacheBlocks) == 0)
    co_trc2(ctx, 2, TRC_DB, __func__, "block cache of %d blocks", kEngineCacheBlocks);
  DBR_TCB* tcb = db_tcb(ctx);
  for (const FileDef& f : kFiles) {
    iocb* io = &tcb->cntl->iocb[f.index];
    set_datalist(ctx, f.db_id, io, f.name, f.key_len);
    idxfp* h = nullptr;
    if (uint16_t rc = db_open(ctx, f.db_id, &h); rc != 0) return co_trc_fn_.ret(rc);
    tcb->*f.handle = h;
    co_trc2(ctx, 2, TRC_DB, __func__, "%s file handle is %p", f.name, static_cast<void*>(h));
  }
  return co_trc_fn_.ret(0);
}
