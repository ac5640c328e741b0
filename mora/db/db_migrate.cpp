// Migration of the previous database layout: the run (db_mig_das), the
// catalog, CM status, group and authorization steps, and the helpers the
// target step (db_migrate_trg.cpp) shares. Layouts of the old files:
//
//   catalog entry (1024 bytes; entry n = CF number n)      -> cat_entry
//     0 global name[76]  76 object type u32  80 subtree index  81 byte
//     82 token kinds[10]  92 description (string)  336 code page (string)
//     340 u16  342 u16  344 u32 (the callers')  348 first local name
//     (string)  604 compression description[48]  652, 653, 654 bytes
//     free when the u32 at 0 or at 656 is -1
//   cm_status/<target>: 38-byte entries, as the BY_TRG entries of cmstatus
//   target_group/<group>: keyword text, parsed into 64148 bytes:
//     0 name[64]  64 DESCRIPTION[60]  132 SHORT NAME[8]  140 TARGET TYPE
//     141 TARGET OS  144 NUMBER OF TARGETS u16  146 NUMBER OF TSPS u16
//     148 TARGET[1000][64]
//
// States of the old names (checked at each step's start; case ignored):
//   catalog    keyed file, no catalog.old: done.  catalog.old: resume from
//              it (the keyed records written so far are rewritten).
//              catalog of the old form: rename it, convert.
//   cm_status  neither cm_status nor cm_status.old: done.  cm_status: rename
//              it, convert.  cm_status.old: resume.  both: 0x1919.
//   groups     neither: done.  target_group: rename, convert.
//              target_group.old: resume.  both: 0x1919.
//
// Invariants:
//  1. The old data of a step is removed only after every record built from
//     it is written; until then it stays under its old or intermediate name.
//  2. Nothing is read beyond what a read returned; a name listed from an old
//     directory becomes a key or a file name only when it is a single, whole
//     name (trg_name_problem).
//
// Locks: db_mig_das holds "DBRFILE", then "DBR_MEM", from its start to its
// end; the steps run inside it.
#include "mora/db/db_migrate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_mig.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_kwparse.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_migrate_int.h"
#include "mora/db/db_textfile.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab_int.h"
#include "mora/db/db_user.h"

namespace {

constexpr uint16_t kNameLen = 64;
constexpr uint32_t kOldCatEntry = 1024;
constexpr uint32_t kCatReadLen = 4096;
constexpr uint32_t kCmsEntry = sizeof(cms_rec);
constexpr uint32_t kCmsBlock = 1024 * kCmsEntry;
constexpr uint32_t kOldGroupLen = 64148;

// The keyed files the migration opens, with their names and key lengths.
struct MigFile {
  int32_t db_id;
  const char* name;
  uint16_t key_len;
};
constexpr MigFile kMigFiles[] = {
    {DB_CAT, "catalog", 16}, {DB_TRG, "trgcfg", 12}, {DB_USR, "users", 24},
    {DB_CMS, "cmstatus", 12}, {DB_TG, "trggrp", 72},  {DB_APR, "auth", 24},
};

MigNameKey name_key(int32_t db_id, const char* name) {
  MigNameKey k{static_cast<uint32_t>(db_id), {}, 0};
  co::bytes::field_put(k.name, co::bytes::field_get(name, sizeof k.name - 1));
  return k;
}

// Opens `path` into the handle: 0 or co_open's code.
uint16_t open_file(CO_CTX ctx, co::FileHandle& f, const std::string& path, uint32_t flags) {
  return co_open(ctx, path.c_str(), flags, f.out());
}

// Reads up to `want` bytes (at most 65535) of an open file: 0 or co_read's
// code, with the bytes read in *got.
uint16_t read_file(CO_CTX ctx, const co::FileHandle& f, uint8_t* buf, uint32_t want, uint32_t* got) {
  uint16_t len = static_cast<uint16_t>(want);
  const uint16_t rc = co_read(ctx, f.get(), buf, &len);
  *got = len;
  return rc;
}

// ---- catalog ------------------------------------------------------------------

// The keyed file of this release begins with the engine's header, whose
// signature words read V A L I D A T 1 in either byte order.
bool is_keyed_file(CO_CTX ctx, const std::string& path) {
  co::FileHandle f(ctx);
  if (open_file(ctx, f, path, CO_O_RDONLY | CO_O_QUIET) != 0) return false;
  uint8_t hdr[64] = {};
  uint32_t got = 0;
  if (read_file(ctx, f, hdr, sizeof hdr, &got) != 0 || got < sizeof hdr) return false;
  static constexpr int kSigAt[8] = {4, 16, 20, 24, 32, 40, 48, 56};
  static constexpr char kSig[] = "VALIDAT1";
  for (int i = 0; i < 8; ++i) {
    const uint8_t* w = hdr + kSigAt[i];
    bool little = w[0] == kSig[i] && !w[1] && !w[2] && !w[3];
    bool big = w[3] == kSig[i] && !w[0] && !w[1] && !w[2];
    if (!little && !big) return false;
  }
  return true;
}

bool file_exists(CO_CTX ctx, const std::string& path) { return check_exists(ctx, path.c_str()) == 0; }

using co::bytes::load32le;

// A string field of an old entry, cut at its terminator or at `width`.
void copy_string(char* dst, size_t dst_len, const uint8_t* src, size_t width) {
  co::bytes::field_put(dst, dst_len, co::bytes::field_get(reinterpret_cast<const char*>(src), width));
}

void copy_cat_rec(const uint8_t* old, cat_entry& e) {
  e = {};
  std::memcpy(&e.glob, old, sizeof e.glob);
  std::memcpy(&e.obj_type, old + 76, 4);
  e.subtree = old[80];
  e.caller91 = old[81];
  std::memcpy(e.token_kind, old + 82, sizeof e.token_kind);
  copy_string(e.description, sizeof e.description, old + 92, 336 - 92);
  copy_string(e.code_page, sizeof e.code_page, old + 336, 4);
  std::memcpy(e.caller350, old + 340, 4);      // u16 at 350 and 352
  std::memcpy(e.caller350 + 6, old + 344, 4);  // u32 at 356
  copy_string(e.local_names[0], sizeof e.local_names[0], old + 348, 604 - 348);
  std::memcpy(e.compress, old + 604, sizeof e.compress);
  std::memcpy(e.caller2460, old + 652, 2);
  e.flag2462 = old[654];
}

uint16_t cat_failed(CO_CTX ctx, const std::string& path) {
  co_log2(ctx, KVXDB036E, nullptr, CO_MSG_LOG, nullptr, "%s", path.c_str());
  return DBE_IO_ERROR;
}

// Converts the entries of the open old catalog into `catalog`: 0 with
// *n_entries set, or the failure's code (logged).
uint16_t convert_catalog(CO_CTX ctx, const co::FileHandle& old, const std::string& old_path,
                         const std::string& cat_path, bool resume, uint32_t* n_entries) {
  std::vector<uint8_t> buf(kCatReadLen);
  uint32_t n = 0;
  for (;;) {
    uint32_t got = 0;
    if (read_file(ctx, old, buf.data(), kCatReadLen, &got) != 0) return cat_failed(ctx, old_path);
    if (got % kOldCatEntry != 0) return mig_refuse(ctx, old_path, "its length is not a multiple of 1024 bytes");
    for (uint32_t at = 0; at < got; at += kOldCatEntry, ++n) {
      if (n > UINT16_MAX) return mig_refuse(ctx, old_path, "it holds more than 65536 entries");
      const uint8_t* entry = buf.data() + at;
      bool free1 = load32le(entry) == UINT32_MAX, free2 = load32le(entry + 656) == UINT32_MAX;
      cat_entry rec;
      if (free1 || free2) {
        mig_trace(ctx, 2, "db_mig_cat", free1 && free2 ? "Entry free found, number is %lu"
                                                   : "Entry corrupted found, number is %lu",
              static_cast<unsigned long>(n));
        rec = {};
        std::memset(&rec, 0xFF, 4);
      } else {
        copy_cat_rec(entry, rec);
        mig_trace(ctx, 2, "db_mig_cat", "Copying CF %.64s", reinterpret_cast<const char*>(rec.glob.text));
      }
      CAT_FILE_KEY key{static_cast<uint32_t>(DB_CAT), static_cast<uint16_t>(n), 0, 0, 0, 0};
      uint16_t rc = put_keyed(ctx, DB_CAT, db_tcb(ctx)->catalog, &key, &rec, CAT_ENTRY_LEN);
      if (rc != 0 && !(rc == DBE_REPLACED && resume)) return cat_failed(ctx, cat_path);
    }
    if (got < kCatReadLen) break;
  }
  *n_entries = n;
  return 0;
}

// ---- CM status --------------------------------------------------------------------

// Number of catalog entries the migrated catalog holds: one above the
// highest CF number of its catalog records.
uint32_t count_cat_entries(CO_CTX ctx) {
  CAT_FILE_KEY key{static_cast<uint32_t>(DB_CAT), UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT32_MAX};
  if (db_locate(ctx, db_tcb(ctx)->catalog, &key, KEY_LE) != 0 || key.type != static_cast<uint32_t>(DB_CAT))
    return 0;
  return key.cf_num + 1u;
}

// Appends the whole old CM status file of a target to `data` (none: no
// entries).
uint16_t read_cms_file(CO_CTX ctx, const std::string& path, std::vector<uint8_t>& data) {
  co::FileHandle f(ctx);
  uint16_t rc = open_file(ctx, f, path, CO_O_RDONLY | CO_O_QUIET);
  if (rc == CO_RC_FILE_NOT_FOUND) return 0;
  if (rc != 0) {
    mig_trace(ctx, 1, "db_mig_cms", "co_open returned %hx", rc);
    return DBE_IO_ERROR;
  }
  const size_t start = data.size();
  for (;;) {
    size_t at = data.size();
    data.resize(at + kCmsBlock);
    uint32_t got = 0;
    if (read_file(ctx, f, data.data() + at, kCmsBlock, &got) != 0) return DBE_IO_ERROR;
    data.resize(at + got);
    if (got < kCmsBlock) break;
  }
  if ((data.size() - start) % kCmsEntry != 0) return mig_refuse(ctx, path, "its length is not a multiple of 38 bytes");
  return 0;
}

// Migrates one target's CM status entries and writes its BY_TRG record.
uint16_t migrate_target_cms(CO_CTX ctx, const std::string& dir, const TRG_CNTL& e, uint32_t number,
                            uint32_t n_cats) {
  mig_trace(ctx, 2, "db_mig_cms", "Doing target %s", e.target_name);
  std::vector<uint8_t> rec(sizeof(CMS_FILE_KEY));
  if (uint16_t rc = read_cms_file(ctx, dir + "/" + e.target_name, rec); rc != 0) return rc;
  for (size_t at = sizeof(CMS_FILE_KEY); at < rec.size(); at += kCmsEntry) {
    cms_rec entry;
    std::memcpy(&entry, rec.data() + at, sizeof entry);
    if (entry.cat_index == CMS_FREE) continue;
    if (entry.cat_index >= n_cats) {
      co_log2(ctx, KVXDB039E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return DBE_IO_ERROR;
    }
    mig_trace(ctx, 3, "db_mig_cms", "calling put_cm_by_cat, trg index is %lu, cat index is %hu",
          static_cast<unsigned long>(number), entry.cat_index);
    uint16_t rc = put_cm_by_cat(ctx, number, entry.cat_index, entry.status);
    if (rc != 0 && rc != DBE_REPLACED) {
      mig_trace(ctx, 1, "db_mig_cms", "put_cm_by_cat returned %hu", rc);
      return DBE_IO_ERROR;
    }
  }
  CMS_FILE_KEY key{CMS_KIND_BY_TRG, number, 0};
  std::memcpy(rec.data(), &key, sizeof key);
  idxfp* file = db_tcb(ctx)->cmstatus;
  uint16_t rc = mig_exists(ctx, file, &key, sizeof key)
                    ? db_update(ctx, file, &key, rec.data(), static_cast<uint32_t>(rec.size()))
                    : db_write(ctx, file, &key, rec.data(), static_cast<uint32_t>(rec.size()));
  if (rc != 0) {
    mig_trace(ctx, 1, "db_mig_cms", "RC from db_write() is %hx", rc);
    return DBE_IO_ERROR;
  }
  return 0;
}

uint16_t migrate_cms(CO_CTX ctx, const std::string& dir) {
  if (uint16_t rc = mig_table_ensure(ctx); rc != 0) return rc;
  if (uint16_t rc = mig_open(ctx, DB_CAT, &DBR_TCB::catalog); rc != 0) return DBE_IO_ERROR;
  uint32_t n_cats = count_cat_entries(ctx);
  mig_close(ctx, &DBR_TCB::catalog);
  if (uint16_t rc = mig_open(ctx, DB_CMS, &DBR_TCB::cmstatus); rc != 0) return DBE_IO_ERROR;
  TrgTable t = trg_table(ctx);
  uint16_t rc = 0;
  for (uint32_t i = 0; i < t.used() && rc == 0; ++i) {
    uint32_t number = t.by_name[i].number;
    if (const TRG_CNTL* e = t.used_entry(number)) rc = migrate_target_cms(ctx, dir, *e, number, n_cats);
  }
  if (rc == 0) {
    mig_trace(ctx, 2, "db_mig_cms", "removing old directory %s", dir.c_str());
    rc = rm_dir(ctx, dir);
    if (rc != 0) mig_trace(ctx, 1, "db_mig_cms", "rm_dir returned %hx", rc);
  }
  mig_close(ctx, &DBR_TCB::cmstatus);
  return rc;
}

// ---- target groups ---------------------------------------------------------------------

constexpr KW_WORD kGroupTypes[] = {{"push", 0x42}, {"pull", 0x44}, {"remote", 0xC0}, {"focal", 0xC8},
                                   {"PUSH", 0x42}, {"PULL", 0x44}, {"REMOTE", 0xC0}, {"FOCAL", 0xC8},
                                   {"NULL", 0}};

constexpr KW_ROW kOldGroupTable[] = {
    kw_row("DESCRIPTION", KW_STRING, 60, 64),
    kw_row("TARGET TYPE", KW_WORD_LIST, 1, 140, kGroupTypes),
    kw_row("TARGET OS", KW_WORD_LIST, 1, 141, kMigOsWords),
    kw_row("SHORT NAME", KW_NAME, 8, 132),
    kw_row("TARGET", KW_STRING, 64, 148, nullptr, nullptr, TG_MAX_MEMBERS, 8),
    kw_row("NUMBER OF TARGETS", KW_UINT16, 2, 144),
    kw_row("NUMBER OF TSPS", KW_UINT16, 2, 146),
    kw_end(),
};

uint8_t group_mode(uint8_t old_type) {
  uint8_t mode = 16;
  if (old_type & 0x80) return (old_type & 0x08) ? DB_TARGET_FOCAL : DB_TARGET_PUSH;
  if (old_type & 0x04) mode = DB_TARGET_PULL;
  if (old_type & 0x02) mode = DB_TARGET_PUSH;
  return mode;
}

void copy_tg_rec(CO_CTX ctx, const uint8_t* old, DB_TARGET_GROUP& g) {
  std::memset(&g, 0, sizeof g);
  std::memcpy(&g, old, 140);
  auto* raw = reinterpret_cast<uint8_t*>(&g);
  raw[144] = 0x40;
  mig_trace(ctx, 3, "copy_tg_rec", "copied group type %hu", static_cast<unsigned short>(raw[144]));
  raw[145] = old[141];
  raw[TG_MODE_OFF] = group_mode(old[140]);
  uint16_t n_members, n_tsps;
  std::memcpy(&n_members, old + 144, 2);
  std::memcpy(&n_tsps, old + 146, 2);
  n_members = std::min(n_members, TG_MAX_MEMBERS);
  std::memcpy(raw + TG_COUNT_OFF, &n_members, 2);
  std::memcpy(raw + TG_COUNT_OFF + 2, &n_tsps, 2);
  for (uint16_t i = 0; i < n_members; ++i)
    copy_string(g.members[i], sizeof g.members[i], old + 148 + kNameLen * i, kNameLen);
}

uint16_t migrate_groups(CO_CTX ctx, const char* dir, bool resume) {
  std::vector<uint8_t> old(kOldGroupLen);
  auto group = std::make_unique<DB_TARGET_GROUP>();
  if (uint16_t rc = mig_open(ctx, DB_TG, &DBR_TCB::trggrp); rc != 0) {
    mig_trace(ctx, 1, "db_mig_tg", "RC from db_open() for file %s is %hx", "trggrp", rc);
    return DBE_IO_ERROR;
  }
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  std::vector<char> list(static_cast<size_t>(cfg->max_targets) * kNameLen);
  uint16_t count = 0;
  uint16_t rc = start_list_parsed(ctx, dir, kNameLen, list.data(), static_cast<uint32_t>(list.size()), &count);
  if (rc == 0 && count > cfg->max_targets) rc = mig_refuse(ctx, mig_path(ctx, dir), "it holds more groups than MAX TARGETS");
  if (rc == DBE_NOT_FOUND) rc = 0;
  if (rc != 0) mig_trace(ctx, 1, "db_mig_tg", "RC from start_list_parsed() is %hx", rc);
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    const char* name = list.data() + static_cast<size_t>(i) * kNameLen;
    if (const char* why = trg_name_problem(name, kNameLen)) {
      rc = mig_refuse(ctx, mig_path(ctx, dir) + "/" + std::string(name, strnlen(name, kNameLen)), why);
      break;
    }
    std::fill(old.begin(), old.end(), 0);
    rc = get_next_parsed(ctx, DB_TG, dir, list.data(), i, kNameLen, kNameLen, kOldGroupTable, old.data(),
                         kOldGroupLen);
    if (rc != 0) {
      mig_trace(ctx, 1, "db_mig_tg", "RC from get_next_parsed() is %hx", rc);
      break;
    }
    mig_trace(ctx, 2, "db_mig_tg", "Processing group %s", name);
    copy_tg_rec(ctx, old.data(), *group);
    TG_FILE_KEY key{static_cast<uint32_t>(DB_TG), {}, 0};
    std::memcpy(key.name, name, strnlen(name, kNameLen));
    rc = put_keyed(ctx, DB_TG, db_tcb(ctx)->trggrp, &key, group.get(), sizeof *group);
    if (rc == DBE_REPLACED && resume) rc = 0;
    if (rc != 0) mig_trace(ctx, 1, "db_mig_tg", "RC from put_keyed() is %hx", rc);
  }
  if (rc == 0) rc = rm_dir(ctx, mig_path(ctx, dir));
  mig_close(ctx, &DBR_TCB::trggrp);
  return rc;
}

// ---- authorization ------------------------------------------------------------------

ak_table make_ak_table(const char* prefix) {
  ak_table t = {};
  for (int i = 1; i <= DB_AK_KEYS; ++i) {
    ak_entry& e = t.entry[i - 1];
    std::snprintf(e.short_name, sizeof e.short_name, "%s%d", prefix, i);
    e.acc_key = uint32_t{1} << (i - 1);
    std::snprintf(e.descr, sizeof e.descr, "This is %s%d", prefix, i);
  }
  return t;
}

// Writes a record of `auth` unless one is there already.
uint16_t put_new_auth(CO_CTX ctx, int32_t db_id, MigNameKey key, const void* rec, uint32_t len) {
  idxfp* file = db_tcb(ctx)->auth;
  if (mig_exists(ctx, file, &key, sizeof key)) return 0;
  mig_run().changed = true;
  return put_keyed(ctx, db_id, file, &key, rec, len);
}

uint16_t write_auth(CO_CTX ctx) {
  for (const char* prefix : {"TAK", "DAK"}) {
    int32_t db_id = prefix[0] == 'T' ? DB_TAK : DB_DAK;
    mig_trace(ctx, 2, "db_mig_apr", "Initializing %s Table", prefix);
    ak_table table = make_ak_table(prefix);
    if (uint16_t rc = put_new_auth(ctx, db_id, name_key(db_id, ""), &table, sizeof table); rc != 0) {
      mig_trace(ctx, 1, "db_mig_apr", "Error putting %s table on file, rc=%hx", prefix, rc);
      return rc;
    }
  }
  mig_trace(ctx, 2, "db_mig_apr", "Now populate the Authorization Profile db");
  USER_AUTH_CONFIG ucf = {};
  if (get_ucf(ctx, 0, nullptr, &ucf, sizeof ucf) != 0) ucf = {};
  struct Profile {
    const char* name;
    const USER_AUTH_CLASS* rights;
    uint8_t flag89;
  };
  for (const Profile& p : {Profile{"KVXUSER", &ucf.user, 0}, Profile{"KVXBLD", &ucf.prep, 1},
                           Profile{"KVXADMN", &ucf.admn, 1}}) {
    AUTH_PROFILE rec = {};
    co::bytes::field_put(rec.name, p.name);
    std::memcpy(rec.flags, p.rights, 7);
    rec.flags[7] = rec.flags[8] = p.flag89;
    if (uint16_t rc = put_new_auth(ctx, DB_APR, name_key(DB_APR, p.name), &rec, sizeof rec); rc != 0) {
      mig_trace(ctx, 1, "db_mig_apr", "Error putting Authorizazion Profile record %s , rc %hx", p.name, rc);
      return rc;
    }
    mig_trace(ctx, 2, "db_mig_apr", "Authorizazion Profile record %s succesfully written on db", p.name);
  }
  return 0;
}

// ---- the run ---------------------------------------------------------------------------

struct Step {
  uint16_t (*fn)(CO_CTX);
  const char* trace_text;
};
constexpr Step kSteps[] = {
    {db_mig_cat, "db_mig_cat returned %hx"}, {db_mig_trg, "db_mig_trg returned %hx"},
    {db_mig_cms, "db_mig_cms returned %hx"}, {db_mig_tg, "db_mig_tg returned %hx"},
    {db_mig_apr, "db_mig_apr returned %hx"}, {add_remote, "add_remote returned %hx"},
};

// The task's attach block; one made here (*fresh) has no files open, like a
// task that never attached.
DBR_TCB* mig_tcb(CO_CTX ctx, bool* fresh) {
  TCB* task = co_tcb(ctx);
  *fresh = task->dbr_data == nullptr;
  if (!*fresh) return task->dbr_data;
  db_ver_reg(ctx);
  auto* tcb = static_cast<DBR_TCB*>(co_malloc(ctx, sizeof(DBR_TCB), CO_TSKMEM, "DBR__TCB"));
  if (!tcb) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "DBR_TCB");
    return nullptr;
  }
  tcb->cntl = static_cast<DBR_CNTL*>(co_croca(ctx, 3));
  tcb->start_trans_id = -1;
  task->dbr_data = tcb;
  return tcb;
}

// Drops the task's view of the shared segment: the run works on its own
// target table, and the segment is rebuilt from the files afterwards.
void drop_segment_view(CO_CTX ctx, DBR_TCB* tcb) {
  co_db_free_mem(ctx);
  tcb->name_index = nullptr;
  tcb->dsu_index = nullptr;
}

uint16_t run_steps(CO_CTX ctx) {
  for (const Step& s : kSteps) {
    uint16_t rc = s.fn(ctx);
    mig_trace(ctx, 5, "db_mig_das", s.trace_text, rc);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// ---- helpers shared with the target step --------------------------------------------

MigRun& mig_run() {
  static MigRun run;
  return run;
}

std::string mig_path(CO_CTX ctx, std::string_view name) {
  char dir[256];
  get_dirname(ctx, dir, "");
  std::string path(dir);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.append("/").append(name);
}

uint16_t mig_list_db(CO_CTX ctx, std::vector<std::string>& names) {
  CO_DIR* dir = nullptr;
  if (co_opendir(ctx, mig_path(ctx, "").c_str(), &dir, 1) != 0) return DBE_IO_ERROR;
  char name[256];
  uint16_t rc;
  while ((rc = co_readdir(ctx, &dir, name, sizeof name)) == 0) names.emplace_back(name);
  co_closedir(ctx, &dir);
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

bool mig_has(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0;
  });
}

uint16_t rm_dir(CO_CTX ctx, const std::string& path) {
  CO_DIR* dir = nullptr;
  if (co_opendir(ctx, path.c_str(), &dir, 1) != 0) return DBE_IO_ERROR;
  char name[256];
  uint16_t rc;
  while ((rc = co_readdir(ctx, &dir, name, sizeof name)) == 0) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string file = path + "/" + name;
    mig_trace(ctx, 3, "rm_dir", "removing record %s", file.c_str());
    if (rc = co_remove(ctx, file.c_str(), 1); rc != 0) {
      mig_trace(ctx, 1, "rm_dir", "error removing file, rc = %d", rc);
      break;
    }
  }
  co_closedir(ctx, &dir);
  if (rc != DBE_END_OF_LIST) return rc;
  mig_trace(ctx, 2, "rm_dir", "removing directory %s ", path.c_str());
  co_rmdir(ctx, path.c_str());
  return 0;
}

uint16_t mig_open(CO_CTX ctx, int32_t db_id, idxfp* DBR_TCB::*field) {
  const MigFile* f = std::find_if(std::begin(kMigFiles), std::end(kMigFiles),
                                  [&](const MigFile& m) { return m.db_id == db_id; });
  iocb* io = nullptr;
  idxfp* h = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &h, db_id); rc != 0) return rc;
  set_datalist(ctx, db_id, io, f->name, f->key_len);
  if (uint16_t rc = db_open(ctx, db_id, &h); rc != 0) {
    mig_trace(ctx, 1, "db_mig_das", "RC from db_open() for file %s is %hx", f->name, rc);
    return rc;
  }
  db_tcb(ctx)->*field = h;
  return 0;
}

void mig_close(CO_CTX ctx, idxfp* DBR_TCB::*field) {
  if (idxfp* h = db_tcb(ctx)->*field; h && h->iocb) db_close(ctx, h);
}

bool mig_exists(CO_CTX ctx, idxfp* handle, const void* key, size_t key_len) {
  uint8_t probe[DB_LIST_KEY_MAX] = {};
  std::memcpy(probe, key, std::min(key_len, sizeof probe));
  return db_locate(ctx, handle, probe, KEY_EQ) == 0;
}

uint16_t mig_refuse(CO_CTX ctx, const std::string& what, const char* why) {
  co_log2(ctx, KVXDB037E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", what.c_str(), why);
  return DBE_IO_ERROR;
}


// ---- the steps ----------------------------------------------------------------------------

uint16_t db_mig_cat(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  const std::string cat_path = mig_path(ctx, "catalog"), old_path = mig_path(ctx, "catalog.old");
  const bool resume = file_exists(ctx, old_path);
  if (!resume) {
    if (is_keyed_file(ctx, cat_path)) {
      mig_trace(ctx, 2, __func__, "Catalog %s is already a keyed file", cat_path.c_str());
      return co_trc_fn_.ret(0);
    }
    if (co_rename(ctx, cat_path.c_str(), old_path.c_str(), 1) != 0) return co_trc_fn_.ret(cat_failed(ctx, cat_path));
  }
  mig_run().changed = true;
  co::FileHandle old(ctx);
  if (open_file(ctx, old, old_path, CO_O_RDONLY) != 0) return co_trc_fn_.ret(cat_failed(ctx, old_path));
  if (mig_open(ctx, DB_CAT, &DBR_TCB::catalog) != 0) return co_trc_fn_.ret(cat_failed(ctx, cat_path));
  uint32_t n = 0;
  uint16_t rc = convert_catalog(ctx, old, old_path, cat_path, resume, &n);
  mig_close(ctx, &DBR_TCB::catalog);
  old.close();
  if (rc != 0) return co_trc_fn_.ret(rc);
  db_tcb(ctx)->cntl->num_cats_inited = n;
  mig_trace(ctx, 2, __func__, "Number of cat entries found is %lu", static_cast<unsigned long>(n));
  if (co_rename(ctx, old_path.c_str(), mig_path(ctx, "catalog.old.done").c_str(), 1) != 0)
    return co_trc_fn_.ret(cat_failed(ctx, old_path));
  return co_trc_fn_.ret(0);
}

uint16_t db_mig_cms(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<std::string> names;
  if (uint16_t rc = mig_list_db(ctx, names); rc != 0) return co_trc_fn_.ret(rc);
  const bool has_old = mig_has(names, "cm_status"), has_mid = mig_has(names, "cm_status.old");
  const std::string old_dir = mig_path(ctx, "cm_status"), mid_dir = mig_path(ctx, "cm_status.old");
  if (!has_old && !has_mid) {
    mig_trace(ctx, 2, __func__, "No CM status directory - nothing to migrate");
    return co_trc_fn_.ret(0);
  }
  if (has_old && has_mid) {
    mig_trace(ctx, 1, __func__, "Found both %s and %s", old_dir.c_str(), mid_dir.c_str());
    return co_trc_fn_.ret(DBE_MIGRATION);
  }
  mig_run().changed = true;
  if (has_old) {
    mig_trace(ctx, 2, __func__, "Found only old CM directory %s - migrating ...", old_dir.c_str());
    if (uint16_t rc = co_rename(ctx, old_dir.c_str(), mid_dir.c_str(), 1); rc != 0) {
      mig_trace(ctx, 1, __func__, "co_rename returned %hx", rc);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
  }
  return co_trc_fn_.ret(migrate_cms(ctx, mid_dir));
}

uint16_t db_mig_tg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<std::string> names;
  if (uint16_t rc = mig_list_db(ctx, names); rc != 0) return co_trc_fn_.ret(rc);
  const int bits = (mig_has(names, "target_group.old") ? 1 : 0) | (mig_has(names, "target_group") ? 4 : 0);
  switch (bits) {
    case 0:
      mig_trace(ctx, 2, __func__, "No group directory - nothing to migrate");
      return co_trc_fn_.ret(0);
    case 1:
      break;
    case 4: {
      std::string from = mig_path(ctx, "target_group"), to = mig_path(ctx, "target_group.old");
      mig_trace(ctx, 2, __func__, "renaming directory %s to new name %s", from.c_str(), to.c_str());
      if (uint16_t rc = co_rename(ctx, from.c_str(), to.c_str(), 1); rc != 0) {
        mig_trace(ctx, 1, __func__, "co_rename returned %hx", rc);
        return co_trc_fn_.ret(DBE_IO_ERROR);
      }
      break;
    }
    default:
      mig_trace(ctx, 1, __func__, "Invalid status value %d", bits);
      return co_trc_fn_.ret(DBE_MIGRATION);
  }
  mig_run().changed = true;
  if (uint16_t rc = mig_table_ensure(ctx); rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(migrate_groups(ctx, "target_group.old", bits == 1));
}

uint16_t db_mig_apr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = mig_open(ctx, DB_APR, &DBR_TCB::auth); rc != 0) {
    mig_trace(ctx, 1, __func__, "RC from db_open() for authorization file is %hx", rc);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  uint16_t rc = write_auth(ctx);
  mig_close(ctx, &DBR_TCB::auth);
  return co_trc_fn_.ret(rc);
}

uint16_t add_remote(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  constexpr const char* kRemote = "remuser";
  if (mig_open(ctx, DB_USR, &DBR_TCB::users) != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  MigNameKey key = name_key(DB_USR, kRemote);
  uint16_t rc = 0;
  if (!mig_exists(ctx, db_tcb(ctx)->users, &key, sizeof key)) {
    mig_trace(ctx, 2, __func__, "Creating User record for %s", kRemote);
    mig_run().changed = true;
    USER_DEFINITION user = {};
    co::bytes::field_put(user.name, kRemote);
    rc = put_keyed(ctx, DB_USR, db_tcb(ctx)->users, &key, &user, sizeof user);
    if (rc != 0) {
      mig_trace(ctx, 1, __func__, "put_keyed returned %hx", rc);
      rc = DBE_IO_ERROR;
    }
  }
  mig_close(ctx, &DBR_TCB::users);
  return co_trc_fn_.ret(rc);
}

uint16_t db_mig_das(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  bool fresh = false;
  DBR_TCB* tcb = mig_tcb(ctx, &fresh);
  if (!tcb) return co_trc_fn_.quit(DBE_IO_ERROR);
  dbr_take_sem(ctx, DB_GROUP_FILE);
  dbr_take_sem(ctx, DB_GROUP_MEM);
  co_reg_exit(ctx, das_exit);
  drop_segment_view(ctx, tcb);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  tcb->cntl->num_trgs_allowed = cfg->max_targets;
  mig_trace(ctx, 2, __func__, "Num targets allowed is %lu", static_cast<unsigned long>(cfg->max_targets));
  mig_run() = {};
  uint16_t rc = run_steps(ctx);
  mig_table_free(ctx);
  if (mig_run().changed) {
    // Every process rebuilds its tables from the migrated files.
    ++tcb->cntl->mem_gen;
    co_set_signal(ctx, CO_EV_DAS, 2);
  } else if (rc == 0) {
    co_log2(ctx, KVXDB038I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
  dbr_give_sem(ctx, DB_GROUP_FILE);
  dbr_give_sem(ctx, DB_GROUP_MEM);
  if (fresh) {
    // The task's next call attaches as a first call and opens every file.
    das_exit(ctx, 0);
    co_tcb(ctx)->dbr_data = nullptr;
    co_free_int(ctx, tcb, "db_mig_das");
  }
  return co_trc_fn_.ret(rc);
}
