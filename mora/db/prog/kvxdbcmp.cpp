// kvxdbcmp: compaction of the server database's keyed files.
//
//   kvxdbcmp name [name ...]      (trggrp, trgcfg, catalog, cmstatus,
//   kvxdbcmp all                   userreq, users, auth, snacorr)
//
// For each file P in the directory "db" under FILE PATH: refuse it while any
// process has it open (its global use count), clear a write-in-progress
// mark, roll back an interrupted transaction, check it as the engine can
// (node counts, key order, the links between blocks, every block accounted
// for; a damaged file is named with the place and left alone: a copy would
// carry on only what the damage let it read), copy it into P.new (compact),
// check the copy (ccheck, salvage into P.err), then keep the old file as
// P.bak (a second name) and put P.new in its place through the durable
// replace (flushed, renamed, directory flushed; a failed step fails the
// name). A failed check leaves P untouched and P.new and P.err for
// inspection. The process exit
// code is the result of the last name.
//
// Locks: DBR_MEM is held from init_das to the end, so that no server
// process enters the keyed database while files are replaced; the files
// themselves are opened exclusively while they are copied.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/db_files.h"
#include "mora/db/kvxdb.h"
#include "mora/db/prog/ccheck.h"
#include "mora/db/prog/compact.h"
#include "mora/db/prog/dbprog.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_txn.h"
#include "platform/file_replace.h"

namespace {

constexpr uint16_t kTrcDb = 2;
constexpr uint32_t kWorkArea = 4096;

constexpr const char* kUsage =
    "Compress utility called with wrong syntax.\n\rSyntax is:\r\n     kvxdbcmp filename1 [filename2 ... filenamen | "
    "all]\n \r\nwhere filename is one of:\r\n     auth, catalog, cmstatus, trgcfg, trggrp, snacorr, userreq ";
constexpr const char* kNotAllowed =
    "File %s is not one of those to which compress can be issued.\n\n\rList of allowed filenames is:\n\r     auth, "
    "catalog, cmstatus, trgcfg, trggrp, snacorr, userreq ";

constexpr KEYDESC kDefaultKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};
constexpr KEYDESC kRequestKeys[] = {{1, 2, nullptr}, {2, 2, nullptr}, {3, 5, nullptr}, {0, 0, nullptr}};
constexpr KEYDESC kCorrelatorKeys[] = {{1, 2, nullptr}, {2, 2, nullptr}, {0, 0, nullptr}};

struct CompactFile {
  const char* name;
  int32_t db_id;
  const KEYDESC* keys;
};
// In the order that "all" takes them.
constexpr CompactFile kFiles[] = {
    {"trggrp", DB_TG, kDefaultKeys},   {"trgcfg", DB_TRG, kDefaultKeys},   {"catalog", DB_CAT, kDefaultKeys},
    {"cmstatus", DB_CMS, kDefaultKeys}, {"userreq", DB_RQR, kRequestKeys}, {"users", DB_USR, kDefaultKeys},
    {"auth", DB_APR, kDefaultKeys},     {"snacorr", DB_COI, kCorrelatorKeys},
};

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// Creates the attach block, takes DBR_MEM and fills the files' control
// blocks. 0 or 0x2009 (no memory) or the semaphore's code.
uint16_t init_das(CO_CTX ctx) {
  if (db_prog_attach_block(ctx) != 0) {
    display_msg("Error allocating memory %s.", "DBR_TCB");
    return DBE_NO_MEMORY;
  }
  DBR_TCB* tcb = db_tcb(ctx);
  tcb->sem_index = DB_GROUP_MEM;
  uint16_t rc = co_open_sema4(ctx, "DBR_MEM", &tcb->sem[DB_GROUP_MEM], 0, CO_SEM_MUTEX);
  if (rc == 0) rc = co_req_sema4(ctx, tcb->sem[DB_GROUP_MEM], CO_SEM_WAIT_FOREVER);
  if (rc != 0) return rc;
  tcb->sem_held[DB_GROUP_MEM] = 1;
  for (int32_t db_id : {DB_RQR, DB_TRG, DB_USR, DB_APR, DB_CMS, DB_TG, DB_CAT, DB_COO})
    db_prog_file_block(ctx, db_id);
  return 0;
}

const CompactFile* chk_file(std::string_view name) {
  for (const CompactFile& f : kFiles)
    if (name == f.name) return &f;
  display_msg(kNotAllowed, name);
  return nullptr;
}

// Steps 3 to 6: the table's file is brought to a clean state before the
// copy: no write-in-progress mark, no interrupted transaction.
uint16_t settle(CO_CTX ctx, CFILE_PSP* c, const std::string& p, const KEYDESC* keys) {
  if (int rc = _bopen(c, p.c_str(), 'E', 2); rc == 0) {
    clrwrit(c);
    cclose(c);
  } else {
    co_trc2(ctx, 2, kTrcDb, "init_and_compress", "_bopen returned %d, assuming file doesn't exists", rc);
  }
  static uint8_t recbuf[kDbRecBufLen];
  if (int rc = dopen(c, p.c_str(), recbuf, sizeof recbuf, 'S', 2, keys); rc != 0) {
    display_msg("Open file for %s record returned %s.", p + "|" + std::to_string(rc));
    return DBE_IO_ERROR;
  }
  csetfile(c, 4);
  if (transstat(c) == TL_TRANSINTR) transroll(c, nullptr, 0, nullptr);
  if (int rc = cclose(c); rc != 0) {
    display_msg("A system error occurred when attempting to close the file for %s record.",
                p + "|" + std::to_string(rc));
    return DBE_IO_ERROR;
  }
  return 0;
}

// The table's file as it stands, before anything is copied.
uint16_t check_original(CFILE_PSP* c, const std::string& p, const KEYDESC* keys) {
  if (int rc = bopen(c, p.c_str(), 'S', 1, keys); rc != 0) {
    display_msg("Open file for %s record returned %s.", p + "|" + std::to_string(rc));
    return DBE_IO_ERROR;
  }
  std::string why;
  const int rc = bcheck_in_order(c, &why);
  cclose(c);
  if (rc == 0) return 0;
  display_msg("File %s is damaged: %s.  Compress not performed.", p + "|" + (why.empty() ? std::to_string(rc) : why));
  return DBE_IO_ERROR;
}

uint16_t init_and_compress(CO_CTX ctx, const CompactFile& f) {
  iocb* io = nullptr;
  idxfp* handle = nullptr;
  if (get_file_ptr(ctx, &io, &handle, f.db_id) != 0) {
    display_msg("Invalid record type %s.", std::to_string(f.db_id));
    return DBE_BAD_DB_ID;
  }
  if (io->use_count != 0) {
    display_msg("File %s is being used by another task.  Compress not performed.", f.name);
    return DBE_IO_ERROR;
  }
  co::TaskMemory c_memory(ctx, sizeof(CFILE_PSP), "CFILE_PSP");
  auto* c = c_memory.get<CFILE_PSP>();
  if (!c) {
    display_msg("Error allocating memory %s.", "CFILE_PSP");
    return DBE_IO_ERROR;
  }

  const std::string p = db_prog_table_path(ctx, f.name);
  const std::string fresh = p + ".new", saved = p + ".bak", salvage = p + ".err";
  // A table that holds no record yet has no file (a new installation has
  // only its target and user files): there is nothing to compress.
  std::error_code missing;
  if (!std::filesystem::exists(p, missing) && !missing) {
    display_msg("File %s does not exist yet: there is nothing to compress.", p);
    return 0;
  }
  if (uint16_t rc = settle(ctx, c, p, f.keys)) return rc;
  if (uint16_t rc = check_original(c, p, f.keys)) return rc;
  for (const std::string& old : {fresh, saved, salvage}) {
    if (uint16_t rc = remove_if_there(ctx, old.c_str())) {
      display_msg("Failed to remove file %s.  Return code is %s.", old + "|" + hex(rc));
      return DBE_IO_ERROR;
    }
  }
  if (uint16_t rc = compact(ctx, p.c_str(), fresh.c_str())) {
    display_msg("Failed to compress file %s.  Return code is %s.", p + "|" + hex(rc));
    return DBE_IO_ERROR;
  }
  if (int rc = ccheck(fresh.c_str(), salvage.c_str())) {
    display_msg("Failed to verify content for file %s.  Return code is %s.", fresh + "|" + std::to_string(rc));
    return DBE_IO_ERROR;
  }
  if (remove_if_there(ctx, salvage.c_str()) != 0) return DBE_IO_ERROR;
  // The old file gets its second name before the copy takes its place, so
  // that the table's own name never goes missing.
  plat::FileReplace replace(p, fresh);
  replace.keep_old_as(saved);
  if (uint16_t rc = co_commit_replace(ctx, replace)) return rc;
  display_msg("File %s compressed successfully.", p);
  return 0;
}

uint16_t compress_main(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  TCB* task = co_tcb(ctx);
  task->in_das = 1;
  if (argc < 2) {
    display_msg(kUsage);
    task->in_das = 0;
    return DBE_IO_ERROR;
  }
  std::string first = argv[1];
  for (char& ch : first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool all = argc == 2 && first == "ALL";
  uint16_t rc = init_das(ctx);
  if (rc == 0) {
    auto one = [&](std::string_view name) {
      const CompactFile* f = chk_file(name);
      rc = f ? init_and_compress(ctx, *f) : DBE_IO_ERROR;
    };
    if (all) {
      for (const CompactFile& f : kFiles) one(f.name);
    } else {
      for (int i = 1; i < argc; ++i) one(argv[i]);
    }
  }
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb && tcb->sem_held[DB_GROUP_MEM]) {
    co_clear_sema4(ctx, tcb->sem[DB_GROUP_MEM]);
    tcb->sem_held[DB_GROUP_MEM] = 0;
  }
  task->in_das = 0;
  return rc;
}

}  // namespace

extern const char co_program_usage[] =
    "usage: kvxdbcmp NAME [NAME...] | ALL\n"
    "  Compresses database files: auth, catalog, cmstatus, trgcfg, trggrp, snacorr, userreq, or ALL of them.\n";

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxdbcmp", compress_main, kWorkArea, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
