// db_mig_das: the migration of a previous-layout database (key numbers in
// the machine's order) to the current layout (key numbers in network order).
//
// The engine orders keys by their bytes, so no table is converted in place:
// each of the nine keyed tables is copied record by record into a new file
// "<table>.new", reading the old file with the new-layout switch off and
// writing the new one with it on. Record bodies go through the record codec
// of their type both ways; CM status records are copied as stored.
//
// Steps, in this order (file, db_id under which the new file is opened,
// record types copied):
//   1 catalog 9 (9, 26, 27)      2 trgcfg 4 (4, 5, 11, 32)
//   3 cmstatus 10 (the records of every target and catalog entry in the
//     shared segment)            4 trggrp 6 (every record as 6)
//   5 dyntggrp 31 (all as 31)    6 auth 23 (23, 24, 25)
//   7 users 22 (all as 22)       8 userreq 17 (17 to 21, 30)
//   9 snacorr 29 (db31_migcorr.cpp)
//
// Migration mode, read from the task count of the shared control area when
// each step decides: 1 (stand-alone) renames the old file to "<table>.old"
// and the new file to the table's name; more (the system runs) leaves both
// in place. After all nine steps the empty marker "catalog.mig" is written.
//
// Invariants:
//  1. A step that fails leaves the earlier steps' results, its own table's
//     old file in place (renamed only after its new file is complete) and
//     the later tables untouched; no marker is written.
//  2. A rename never replaces a file: an ".old" left by an earlier run stops
//     the migration before anything of that table is moved.
//  3. The new file is closed on every way out of its step.
//  4. The switch is off whenever a step reads an old file.
//
// Locks: the migration holds DBR_MEM (attach for db_id 4) from its attach
// to its detach; the switch and db_open_31's handle belong to the process.
#include "mora/db31/db31_migrate.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/db_cat.h"
#include "mora/co/msg/db_mig.h"
#include "mora/co/msg/file.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trgtab.h"
#include "mora/db31/kvxdb31.h"

namespace {

constexpr uint32_t kBigRecord = 64000;

// A record type that a table step copies and the structure buffer it uses.
struct CopyType {
  int32_t type;
  uint32_t len;
};

struct TableStep {
  const char* fn;           // name of the step (trace)
  MigFile file;
  bool all_as_table_type;   // every record, read and written as the table's db_id
  bool clear;               // the buffer is cleared before each read
  const char* insert;       // KVXDB036E insert of a failed write
  std::array<CopyType, 6> types;  // ends at the first type 0 (all_as_table_type: one entry)
};

const TableStep kCatalog{"db_mig_cat", {"catalog", DB_CAT, 16, &DBR_TCB::catalog}, false, false,
                         "old catalog table", {{{DB_CAT, 2464}, {DB_PRD, 684}, {DB_FST, 548}}}};
const TableStep kTrgcfg{"db_mig_trg", {"trgcfg", DB_TRG, 12, &DBR_TCB::trgcfg}, false, false,
                        "old target cfg table",
                        {{{DB_TRG, 21724}, {DB_PRM, 62812}, {DB_THW, 20804}, {DB_SHT, 62812}}}};
const TableStep kTrggrp{"db_mig_tg", {"trggrp", DB_TG, 72, &DBR_TCB::trggrp}, true, false,
                        "old target group table", {{{DB_TG, 64152}}}};
const TableStep kDyntggrp{"db_mig_dyn_trg", {"dyntggrp", DB_DTG, 72, &DBR_TCB::dyntggrp}, true, true,
                          "old dyn target group table", {{{DB_DTG, kBigRecord}}}};
const TableStep kAuth{"db_mig_apr", {"auth", DB_APR, 24, &DBR_TCB::auth}, false, false, "old auth table",
                      {{{DB_APR, 28}, {DB_TAK, 2432}, {DB_DAK, 2432}}}};
const TableStep kUsers{"db_mig_usr", {"users", DB_USR, 24, &DBR_TCB::users}, true, false, "old usr table",
                       {{{DB_USR, 1236}}}};
const TableStep kUserreq{"db_mig_urr", {"userreq", DB_RQR, 76, &DBR_TCB::userreq}, false, true, "old req table",
                         {{{DB_RQR, kBigRecord},
                           {DB_RQF, kBigRecord},
                           {DB_FAN, kBigRecord},
                           {DB_RQD, kBigRecord},
                           {DB_RQT, kBigRecord},
                           {DB_RQV, kBigRecord}}}};

const CopyType* copied_type(const TableStep& s, uint32_t type) {
  if (s.all_as_table_type) return &s.types[0];
  for (const CopyType& t : s.types)
    if (t.type != 0 && static_cast<uint32_t>(t.type) == type) return &t;
  return nullptr;
}

uint32_t largest_buffer(const TableStep& s) {
  uint32_t n = 0;
  for (const CopyType& t : s.types) n = std::max(n, t.len);
  return n;
}

// Step 3 of a record copier for the key at the old file's position.
uint16_t copy_record(CO_CTX ctx, const TableStep& s, const CopyType& t, idxfp* old_file, idxfp* new_file,
                     uint8_t* key, uint8_t* buffer) {
  const int32_t db_id = s.all_as_table_type ? s.file.db_id : t.type;
  if (s.clear) std::memset(buffer, 0, t.len);
  if (get_keyed(ctx, db_id, old_file, key, buffer, t.len) != 0) return DBE_NO_MEMORY;
  uint16_t rc = mig_with_new_layout([&] { return put_keyed(ctx, db_id, new_file, key, buffer, t.len); });
  if (rc != 0) {
    // 0x2004 too: a record of this key was in the new file already.
    co_log2(ctx, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", s.insert);
    return DBE_IO_ERROR;
  }
  return 0;
}

// The record copier of a table (init_cat_31 .. init_urr_31): 0, 0x2009 or
// 0x2107.
uint16_t copy_table(CO_CTX ctx, const TableStep& s, idxfp* old_file, idxfp* new_file) {
  CO_TRACE_FUNCTION(ctx);
  db_temp_buf buffer(ctx, largest_buffer(s), "MIG_BUF");
  if (!buffer.get()) return co_trc_fn_.quit(DBE_NO_MEMORY);
  if (s.file.db_id == DB_CAT)
    co_log2(ctx, KVXDB006I, nullptr, CO_MSG_LOG, nullptr, "%lu",
            static_cast<unsigned long>(db_tcb(ctx)->cntl->num_cats_inited));
  db31_set_new_layout(false);
  uint8_t key[256] = {};
  uint16_t rc = db_locate(ctx, old_file, key, KEY_FIRST);
  for (; rc == 0; rc = db_locate(ctx, old_file, key, KEY_GT)) {
    uint32_t type;
    std::memcpy(&type, key, sizeof type);
    const CopyType* t = copied_type(s, type);
    if (!t) {
      co_trc2(ctx, 2, TRC_DB, s.fn, "record of type %lu passed over", static_cast<unsigned long>(type));
      continue;
    }
    if (uint16_t copy = copy_record(ctx, s, *t, old_file, new_file, key, buffer.get()); copy != 0)
      return co_trc_fn_.ret(copy);
  }
  // An old file that cannot be walked to its end is a record not read.
  return co_trc_fn_.ret(rc == DBE_NOT_FOUND ? 0 : DBE_NO_MEMORY);
}

// One table step (db_mig_cat, db_mig_trg, db_mig_tg, db_mig_dyn_trg,
// db_mig_apr, db_mig_usr, db_mig_urr).
uint16_t migrate_table(CO_CTX ctx, const TableStep& s) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_DB, s.fn, "migrating table %s", s.file.name);
  MigNewFile out(ctx, s.file);
  if (!out.open()) {
    if (s.file.db_id == DB_CAT) co_log2(ctx, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", "catalog.new");
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  if (copy_table(ctx, s, out.old_file(), out.handle()) != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  out.close_old();
  return co_trc_fn_.ret(out.finish());
}

}  // namespace

// ---- the files of one step -------------------------------------------------

bool mig_stand_alone(CO_CTX ctx) {
  return static_cast<const CROCA*>(co_croca(ctx, 7))->num_tasks == 1;
}

std::string mig_table_path(CO_CTX ctx, const char* table) {
  char path[256];
  get_dirname(ctx, path, table);
  size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
  return path;
}

namespace {

// rename() without replacing: 0 or the error number.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a link refuses an existing name too.
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

}  // namespace

uint16_t mig_rename(CO_CTX ctx, const std::string& from, const std::string& to) {
  int err = rename_no_replace(from.c_str(), to.c_str());
  if (err == 0) return 0;
  if (err == ENOENT)
    co_log2(ctx, KVXDB019E, nullptr, CO_MSG_LOG, nullptr, "%s", from.c_str());
  else
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, from.c_str(), "co_rename");
  return DBE_IO_ERROR;
}

MigNewFile::MigNewFile(CO_CTX ctx, const MigFile& file)
    : ctx_(ctx), file_(file), path_(mig_table_path(ctx, file.name)) {}

MigNewFile::~MigNewFile() {
  if (handle_ && handle_->iocb) db_close(ctx_, handle_);
}

bool MigNewFile::open() {
  iocb* io = nullptr;
  idxfp* unused = nullptr;
  if (get_file_ptr(ctx_, &io, &unused, file_.db_id) != 0) return false;
  set_datalist(ctx_, file_.db_id, io, file_.name, file_.key_len);
  std::string name = std::string(file_.name) + ".new";
  return db_open_31(ctx_, file_.db_id, &handle_, name.c_str()) == 0;
}

idxfp* MigNewFile::old_file() const { return db_tcb(ctx_)->*file_.handle; }

void MigNewFile::close_old() {
  // The old file's close has nothing left to save: it was only read.
  if (idxfp* old = old_file(); old && old->iocb) db_close(ctx_, old);
}

uint16_t MigNewFile::rename_old() {
  if (mig_stand_alone(ctx_) && mig_rename(ctx_, path_, path_ + ".old") != 0) {
    co_log2(ctx_, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", path_.c_str());
    return DBE_IO_ERROR;
  }
  return 0;
}

uint16_t MigNewFile::finish() {
  if (uint16_t rc = rename_old(); rc != 0) return rc;
  if (handle_ && handle_->iocb) {
    if (uint16_t rc = db_close(ctx_, handle_); rc != 0) {
      co_log2(ctx_, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", path_.c_str());
      return rc;
    }
  }
  if (mig_stand_alone(ctx_) && mig_rename(ctx_, path_ + ".new", path_) != 0) {
    co_log2(ctx_, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", path_.c_str());
    return DBE_IO_ERROR;
  }
  return 0;
}

// ---- the steps ----------------------------------------------------------------

uint16_t db_mig_cat(CO_CTX ctx) { return migrate_table(ctx, kCatalog); }
uint16_t db_mig_trg(CO_CTX ctx) { return migrate_table(ctx, kTrgcfg); }
uint16_t db_mig_tg(CO_CTX ctx) { return migrate_table(ctx, kTrggrp); }
uint16_t db_mig_dyn_trg(CO_CTX ctx) { return migrate_table(ctx, kDyntggrp); }
uint16_t db_mig_apr(CO_CTX ctx) { return migrate_table(ctx, kAuth); }
uint16_t db_mig_usr(CO_CTX ctx) { return migrate_table(ctx, kUsers); }
uint16_t db_mig_urr(CO_CTX ctx) { return migrate_table(ctx, kUserreq); }

namespace {

// The CM status record of one key {kind, number, 0}, when the old file has
// one: 0 (copied or none), the read's code, or 0x2107 for a failed write.
uint16_t copy_cms(CO_CTX ctx, idxfp* old_file, idxfp* new_file, uint32_t kind, uint32_t number, uint8_t* buffer) {
  uint32_t key[3] = {kind, number, 0};
  db31_set_new_layout(false);
  uint16_t rc = db_locate(ctx, old_file, key, KEY_EQ);
  if (rc == DBE_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  uint32_t len = kBigRecord;
  if ((rc = db_read(ctx, old_file, buffer, &len)) != 0) return rc;
  rc = mig_with_new_layout([&] { return db_write(ctx, new_file, key, buffer, len); });
  return rc == 0 ? 0 : DBE_IO_ERROR;
}

// The records of every target, then of every catalog entry, of the segment.
uint16_t copy_cms_table(CO_CTX ctx, idxfp* old_file, idxfp* new_file, uint8_t* buffer) {
  const DBR_TCB* tcb = db_tcb(ctx);
  const auto* names = static_cast<const TRG_NAME_ELEM*>(tcb->name_index);
  for (uint32_t i = 0; i < tcb->cntl->num_trgs_actual; ++i) {
    if (names[i].number == 0xffff) continue;
    if (uint16_t rc = copy_cms(ctx, old_file, new_file, CMS_KIND_BY_TRG, names[i].number, buffer); rc != 0) return rc;
  }
  for (uint32_t i = 0; i < tcb->cntl->num_cats_actual; ++i) {
    if (uint16_t rc = copy_cms(ctx, old_file, new_file, CMS_KIND_BY_CAT, tcb->cat_cntl[i].cf_num, buffer); rc != 0)
      return rc;
  }
  return 0;
}

}  // namespace

uint16_t db_mig_cms_status(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  MigNewFile out(ctx, {"cmstatus", DB_CMS, 12, &DBR_TCB::cmstatus});
  if (!out.open()) return co_trc_fn_.ret(DBE_IO_ERROR);
  db_temp_buf buffer(ctx, kBigRecord, "MIG_CMS");
  if (!buffer.get()) return co_trc_fn_.ret(DBE_IO_ERROR);
  if (uint16_t rc = copy_cms_table(ctx, out.old_file(), out.handle(), buffer.get()); rc != 0)
    return co_trc_fn_.ret(rc);
  out.close_old();
  return co_trc_fn_.ret(out.finish());
}

namespace {

using MigStep = uint16_t (*)(CO_CTX);
constexpr MigStep kSteps[] = {db_mig_cat, db_mig_trg, db_mig_cms_status, db_mig_tg, db_mig_dyn_trg,
                              db_mig_apr, db_mig_usr, db_mig_urr, db_mig_corr};

// Step 5 of db_mig_das: the empty marker beside the catalog.
void write_marker(CO_CTX ctx) {
  std::string path = mig_table_path(ctx, "catalog") + ".mig";
  int32_t handle = -1;
  if (co_open(ctx, path.c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC, &handle) == 0) co_close(ctx, handle);
}

}  // namespace

uint16_t db_mig_das(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  co_reg_exit(ctx, das_exit);
  db31_set_new_layout(false);
  uint16_t rc = dbr_in(ctx, 0, DB_TRG);
  for (MigStep step : kSteps) {
    if (rc != 0) break;
    rc = step(ctx);
  }
  db31_set_new_layout(false);
  dbr_out(ctx, 0, DB_TRG, rc);
  if (rc == 0) write_marker(ctx);
  return co_trc_fn_.ret(rc);
}
