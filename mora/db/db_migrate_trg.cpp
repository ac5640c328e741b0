// Migration of the targets of the previous database layout: db_mig_trg, the
// second step of db_mig_das, with the target table it builds in task memory
// for the later steps, the users named by the targets, and the server, type
// and mode of every target.
//
// Old target file (target_config/<t>, keyword text) parsed into 62812 bytes:
//   0 name[64]  64 DESCRIPTION[60]  124 NETWORK ID[8]  132 SHORT NAME[8]
//   140 TARGET TYPE (no_cm 0x01, push 0x02, pull 0x04, remote 0x80,
//   focalpoint 0x88, report_to 0x98)  141 TARGET OS  144 four windows (4
//   bytes each: hours, minutes)  160 RBAPI TRACE  161 LOG LEVEL
//   162 HELD STATUS  164 u32 (no keyword)  168 LAN ADDRESS .. MANAGER
//   ADDRESS (444 bytes, as in DB_TARGET_CONFIG from 256)
//   612 NUMBER OF PARMS  614 NUMBER OF USERS  616 HARDWARE PARMS[32][162]
//   5800 USER[128][16]
// target_hw/<t> and parms/<t> parse straight into DB_TARGET_HW and
// DB_TARGET_PARMS.
//
// State bits of the database directory (names compared without case):
//   1 target_config or trgcfg  2 target_tmp  4 target_hw  8 parms
//   0x10 target_del
//     1            done
//     13           rename target_config to target_tmp, migrate
//     14           migrate (stopped after the rename)
//     15           trgcfg partly built: migrate again, rewriting its records
//     17, 25, 29   remove target_hw, parms and target_del
//     other        0x1919
//
// Invariants:
//  1. Target number i + 1 is the i-th target of target_tmp in collation
//     order; the table holds every listed target before the first record is
//     written, so the key codecs find any target a record names.
//  2. target_tmp becomes target_del only after every record, the servers
//     and modes, and qlon.cfg are written: an interrupted step always
//     resumes in state 14 or 15 and never loses a later stage.
//  3. Re-adding a target to a user already listing it changes nothing, so
//     a resumed step leaves the user records as one run would.
//
// Locks: runs inside db_mig_das ("DBRFILE" and "DBR_MEM" held).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_mig.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_migrate.h"
#include "mora/db/db_migrate_int.h"
#include "mora/db/db_textfile.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab_int.h"
#include "mora/db/db_user.h"

const KW_WORD kMigOsWords[] = {
    {"Vantix", 0}, {"Orlane", 2},   {"HP_UX", 3},       {"DOS", 4},  {"WINDOWS", 5}, {"SUNOS", 6}, {"SOLARIS", 7},
    {"MAC", 8},    {"NCR", 9},      {"NETWARE", 10},    {"WINDOWS_NT", 11}, {"SCO", 12}, {"NULL", 0},
};

namespace {

constexpr uint32_t kOldTrgLen = 62812;
constexpr size_t kOldType = 140, kOldOs = 141, kOldWindows = 144, kOldStatus = 164, kOldContact = 168;
constexpr size_t kOldNumHw = 612, kOldNumUsers = 614, kOldHw = 616, kOldUsers = 5800;
constexpr size_t kContactLen = 444, kWindowsAndLog = 19;
constexpr uint16_t kOldMaxHw = 32, kOldMaxUsers = 128, kUserNameLen = 16;
constexpr uint16_t kNameLen = 64;
constexpr uint32_t kMaxLocalTargets = 2000;

constexpr KW_WORD kTrgTypes[] = {
    {"no_cm", 1},  {"push", 2},  {"pull", 4},  {"remote", 128}, {"focalpoint", 136}, {"report_to", 152},
    {"NO_CM", 1},  {"PUSH", 2},  {"PULL", 4},  {"REMOTE", 128}, {"FOCALPOINT", 136}, {"REPORT_TO", 152},
    {"NULL", 0},
};
constexpr KW_WORD kRbapi[] = {{"none", 0}, {"ui", 1}, {"daca", 2}, {"both", 3}, {"NONE", 0},
                              {"UI", 1},   {"DACA", 2}, {"BOTH", 3}, {"NULL", 0}};
constexpr KW_WORD kLogLevel[] = {{"D", 2}, {"d", 2}, {"N", 1}, {"n", 1}, {"M", 0}, {"m", 0}, {"NULL", 0}};
constexpr KW_WORD kHeld[] = {{"HELD", 1}, {"held", 1}, {"RELEASED", 0}, {"released", 0}, {"NULL", 0}};

constexpr KW_ROW kOldTrgTable[] = {
    kw_row("DESCRIPTION", KW_STRING, 60, 64),
    kw_row("TARGET TYPE", KW_WORD_LIST, 1, kOldType, kTrgTypes),
    kw_row("TARGET OS", KW_WORD_LIST, 1, kOldOs, kMigOsWords),
    kw_row("NETWORK ID", KW_NAME, 8, 124),
    kw_row("SHORT NAME", KW_NAME, 8, 132),
    kw_row("CM WINDOW START", KW_SPECIAL_ONLY, 4, 144, nullptr, mrx_time_parse),
    kw_row("CM WINDOW STOP", KW_SPECIAL_ONLY, 4, 148, nullptr, mrx_time_parse),
    kw_row("DISTRIBUTION WINDOW START", KW_SPECIAL_ONLY, 4, 152, nullptr, mrx_time_parse),
    kw_row("DISTRIBUTION WINDOW STOP", KW_SPECIAL_ONLY, 4, 156, nullptr, mrx_time_parse),
    kw_row("RBAPI TRACE", KW_WORD_LIST, 1, 160, kRbapi),
    kw_row("LOG LEVEL", KW_WORD_LIST, 1, 161, kLogLevel),
    kw_row("HELD STATUS", KW_WORD_LIST, 1, 162, kHeld),
    kw_row("LAN ADDRESS", KW_STRING, 32, 168),
    kw_row("CUSTOMER NAME", KW_STRING, 60, 200),
    kw_row("CONTACT NAME", KW_STRING, 60, 260),
    kw_row("CONTACT PHONE", KW_STRING, 32, 320),
    kw_row("MANAGER NAME", KW_STRING, 60, 352),
    kw_row("MANAGER ADDRESS", KW_SPECIAL_ONLY, 200, 412, nullptr, addr_prs),
    kw_row("NUMBER OF PARMS", KW_UINT16, 2, kOldNumHw),
    kw_row("NUMBER OF USERS", KW_UINT16, 2, kOldNumUsers),
    kw_row("HARDWARE PARMS", KW_SPECIAL_ONLY, 162, kOldHw, nullptr, hw_parm, kOldMaxHw, 1),
    kw_row("USER", KW_STRING, kUserNameLen, kOldUsers, nullptr, nullptr, kOldMaxUsers, 2),
    kw_end(),
};

constexpr KW_ROW kOldHwTable[] = {
    kw_row("NUMBER OF PARMS", KW_UINT16, 2, offsetof(DB_TARGET_HW, num_hw)),
    kw_row("HARDWARE PARMS", KW_SPECIAL_ONLY, 162, offsetof(DB_TARGET_HW, hw), nullptr, hw_parm, kOldMaxHw, 1),
    kw_end(),
};

constexpr KW_ROW kOldPrmTable[] = {
    kw_row("NUMBER OF PARMS", KW_UINT16, 2, offsetof(DB_TARGET_PARMS, num_parms)),
    kw_row("*", KW_SPECIAL_ONLY, 62, offsetof(DB_TARGET_PARMS, parm), nullptr, prm_prs, DB_MAX_TRG_PARMS, 3),
    kw_end(),
};

using co::bytes::load16le;

// Closes the files the step opened when it ends, on every path.
struct StepFiles {
  CO_CTX ctx;
  ~StepFiles() {
    mig_close(ctx, &DBR_TCB::trgcfg);
    mig_close(ctx, &DBR_TCB::users);
  }
};

// ---- records ---------------------------------------------------------------------------

void copy_trg_rec(CO_CTX ctx, DB_TARGET_CONFIG& rec, const uint8_t* old) {
  std::memset(&rec, 0, sizeof rec);
  TRG_CNTL& f = rec.fixed;
  std::memcpy(f.target_name, old, sizeof f.target_name - 1);
  std::memcpy(f.description, old + offsetof(TRG_CNTL, description), sizeof f.description);
  std::memcpy(&f.rr, old + offsetof(TRG_CNTL, rr), sizeof f.rr);
  f.type = old[kOldType];
  if (!(f.type & (DB_TARGET_UI | DB_TARGET_REMOTE))) f.type |= DB_TARGET_LOCAL;
  f.os_code = old[kOldOs];
  std::memcpy(f.windows, old + kOldWindows, kWindowsAndLog);  // windows and log bytes
  std::memcpy(&f.status, old + kOldStatus, sizeof f.status);
  std::memcpy(rec.lan_address, old + kOldContact, kContactLen);
  rec.num_hw = std::min(load16le(old + kOldNumHw), kOldMaxHw);
  for (uint16_t i = 0; i < rec.num_hw; ++i) {
    const auto* hw = reinterpret_cast<const char*>(old + kOldHw + i * sizeof(DB_HW_PARM));
    std::memcpy(rec.hw[i].name, hw, strnlen(hw, sizeof rec.hw[i].name - 1));
    hw += sizeof rec.hw[i].name;
    std::memcpy(rec.hw[i].value, hw, strnlen(hw, sizeof rec.hw[i].value - 1));
  }
  rec.network_config.protocol = 1;  // TCP/IP
  mig_trace(ctx, 2, "copy_trg_rec", "Target to be converted is %s", f.target_name);
}

// A user name of the old files: one or more alphanumeric characters.
bool valid_user_name(const char* name) {
  std::mbstate_t state{};
  size_t left = strnlen(name, kUserNameLen);
  if (left == 0) return false;
  while (left > 0) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, name, left, &state);
    if (n == 0 || n > left || !std::iswalnum(static_cast<wint_t>(wc))) return false;
    name += n;
    left -= n;
  }
  return true;
}

void update_usr_rec(CO_CTX ctx, USER_DEFINITION& user, const char* target, bool is_new) {
  const BN_CFG& cfg = croca->bn_cfg;
  if (is_new) {
    mig_trace(ctx, 2, "update_usr_rec", "setting default fields for new user %s", user.name);
    std::snprintf(user.descr, sizeof user.descr, "%s", "User record built by migration process");
    uint16_t authority = 255;
    co_get_uauth(ctx, user.name, nullptr, &authority);
    const char* profile = authority == 1 ? "KVXBLD" : authority == 2 ? "KVXADMN" : "KVXUSER";
    std::snprintf(user.profile, sizeof user.profile, "%s", profile);
    user.tak = user.dak = authority == 2 ? UINT32_MAX : 0;
    user.all_trg = std::strcmp(user.name, "Administrator") == 0 ? 1 : 0;
    if (user.all_trg) mig_trace(ctx, 2, "update_usr_rec", "user is ROOT, is allowed to login to all targets");
    user.attempts_left = cfg.max_attempts;
  }
  if (user.all_trg) return;
  uint16_t n = std::min<uint16_t>(user.num_trgs, DB_USR_MAX_TRGS);
  for (uint16_t i = 0; i < n; ++i)
    if (strncmp(user.trgs[i], target, sizeof user.trgs[i]) == 0) return;
  if (n >= DB_USR_MAX_TRGS) {  // more than 15 listed already
    mig_trace(ctx, 2, "update_usr_rec", "Max login targets reached for user %s", user.name);
    user.all_trg = 1;
    user.num_trgs = 0;
    std::memset(user.trgs, 0, sizeof user.trgs);
    return;
  }
  std::memset(user.trgs[n], 0, sizeof user.trgs[n]);
  std::memcpy(user.trgs[n], target, strnlen(target, sizeof user.trgs[n] - 1));
  user.num_trgs = n + 1;
  mig_trace(ctx, 2, "update_usr_rec", "adding target %s, to user %s", target, user.name);
}

uint16_t add_users(CO_CTX ctx, const uint8_t* old) {
  const char* target = reinterpret_cast<const char*>(old);
  uint16_t n = std::min(load16le(old + kOldNumUsers), kOldMaxUsers);
  mig_trace(ctx, 2, "add_users", "number of users %hu", n);
  idxfp* users = db_tcb(ctx)->users;
  auto user = std::make_unique<USER_DEFINITION>();
  for (uint16_t i = 0; i < n; ++i) {
    char name[kUserNameLen] = {};
    std::memcpy(name, old + kOldUsers + i * kUserNameLen, kUserNameLen - 1);
    mig_trace(ctx, 2, "add_users", "adding/updating user %s", name);
    if (!valid_user_name(name)) {
      co_log2(ctx, KVXDB146W, nullptr, CO_MSG_LOG, nullptr, "%s", name);
      continue;
    }
    MigNameKey key{static_cast<uint32_t>(DB_USR), {}, 0};
    std::memcpy(key.name, name, sizeof key.name);
    *user = {};
    uint16_t rc = get_keyed(ctx, DB_USR, users, &key, user.get(), sizeof *user);
    bool is_new = rc == DBE_NOT_FOUND;
    if (rc != 0 && !is_new) {
      mig_trace(ctx, 1, "add_users", "get_keyed returned %hx", rc);
      return DBE_IO_ERROR;
    }
    if (is_new) {
      *user = {};
      std::memcpy(user->name, name, sizeof user->name);
    }
    update_usr_rec(ctx, *user, target, is_new);
    key = {static_cast<uint32_t>(DB_USR), {}, 0};
    std::memcpy(key.name, name, sizeof key.name);
    rc = put_keyed(ctx, DB_USR, users, &key, user.get(), sizeof *user);
    if (rc != 0 && rc != DBE_REPLACED) {
      mig_trace(ctx, 1, "add_users", "put_keyed returned %hx", rc);
      return DBE_IO_ERROR;
    }
  }
  return 0;
}

// Hardware parameters (db_id 11) or installation parameters (5) of a
// target from their old directory; no file, no record.
template <typename Rec>
uint16_t migrate_parms(CO_CTX ctx, int32_t db_id, const char* dir, const KW_ROW* table, const char* name,
                       uint32_t number, bool resume, uint16_t Rec::*count, uint16_t max) {
  auto rec = std::make_unique<Rec>();
  std::memset(rec.get(), 0, sizeof(Rec));
  uint16_t rc = get_parsed(ctx, db_id, dir, 1, name, kNameLen, table, rec.get(), sizeof(Rec));
  if (rc == DBE_NOT_FOUND) {
    mig_trace(ctx, 2, "db_mig_trg", "No %s for this target", dir);
    return 0;
  }
  if (rc != 0) {
    mig_trace(ctx, 1, "db_mig_trg", "error parsing %s rc is %hx", dir, rc);
    return DBE_MIGRATION;
  }
  rec.get()->*count = std::min(rec.get()->*count, max);
  TRG_FILE_KEY key = trg_file_key(db_id, number);
  rc = put_keyed(ctx, db_id, db_tcb(ctx)->trgcfg, &key, rec.get(), sizeof(Rec));
  if (rc == DBE_REPLACED && resume) rc = 0;
  if (rc != 0) mig_trace(ctx, 1, "db_mig_trg", "%s-RC from put_keyed() is %hx", dir, rc);
  return rc;
}

// ---- the table in task memory ------------------------------------------------------------

void dsu_text_of(const TRG_CNTL& e, char out[DB_DSU_TEXT_LEN + 1]) {
  std::snprintf(out, DB_DSU_TEXT_LEN + 1, "%8.8s%c%8.8s", std::string(e.rr.rgn, strnlen(e.rr.rgn, 8)).c_str(), '.',
                std::string(e.rr.ren, strnlen(e.rr.ren, 8)).c_str());
}

// Orders the DSU index by the DSU texts of the targets as they were read
// (unlike the segment's order, without the local routing name).
int cmp_dsu_name(const TrgTable& t, uint32_t a, uint32_t b) {
  char ta[DB_DSU_TEXT_LEN + 1], tb[DB_DSU_TEXT_LEN + 1];
  dsu_text_of(t.entry(a), ta);
  dsu_text_of(t.entry(b), tb);
  return std::strcoll(ta, tb);
}

uint16_t get_old_srvname(CO_CTX ctx, const TrgTable& t, const char* name, char srv[kNameLen]) {
  mig_trace(ctx, 3, "get_old_srvname", "Targetname sought is %s", name);
  TrgPos p = trg_find_name(t, name);
  if (!p.found) {
    mig_trace(ctx, 2, "get_old_srvname", "bsearch didn't find targetname");
    return DBE_NOT_FOUND;
  }
  const TRG_CNTL& e = t.entry(t.by_name[p.pos].number);
  if (e.rr.rgn[0] == '\0') {
    mig_trace(ctx, 3, "get_old_srvname", "The server is this machine");
    trg_own_name(ctx, t, srv);
    return 0;
  }
  if (e.type & 0x08) {
    mig_trace(ctx, 3, "get_old_srvname", "This target is the server");
    std::memcpy(srv, e.target_name, kNameLen);
    return 0;
  }
  TRG_CNTL probe = {};
  std::memcpy(probe.rr.rgn, e.rr.rgn, sizeof probe.rr.rgn);
  std::memcpy(probe.rr.ren, e.rr.rgn, sizeof probe.rr.ren);
  char wanted[DB_DSU_TEXT_LEN + 1];
  dsu_text_of(probe, wanted);
  mig_trace(ctx, 3, "get_old_srvname", "Looking for dsuname %s", wanted);
  uint32_t* end = t.by_dsu + t.used();
  uint32_t* it = std::lower_bound(t.by_dsu, end, wanted, [&](uint32_t number, const char* key) {
    char text[DB_DSU_TEXT_LEN + 1];
    dsu_text_of(t.entry(number), text);
    return std::strcoll(text, key) < 0;
  });
  char found[DB_DSU_TEXT_LEN + 1] = {};
  if (it != end) dsu_text_of(t.entry(*it), found);
  if (it == end || std::strcmp(found, wanted) != 0) {
    mig_trace(ctx, 2, "get_old_srvname", "bsearch didn't find dsuname");
    return DBE_NOT_FOUND;
  }
  std::memcpy(srv, t.entry(*it).target_name, kNameLen);
  mig_trace(ctx, 3, "get_old_srvname", "server name of target %s is: %s", name, srv);
  return 0;
}

// Mode and type of a target from the old bits of its type byte.
void derive_mode(CO_CTX ctx, TRG_CNTL& f, const char* srv) {
  uint8_t type = f.type;
  uint8_t mode = 16;
  if (type & 0x02) mode = DB_TARGET_PUSH, type &= ~0x02;
  if (type & 0x04) mode = DB_TARGET_PULL, type &= ~0x04;
  if (type & 0x08) mode = DB_TARGET_FOCAL, type &= ~0x08;
  if (type & 0x10) mode |= DB_TARGET_RTFOCAL, type &= ~0x10;
  if ((type & (DB_TARGET_REMOTE | 0x01)) && !(mode & (DB_TARGET_FOCAL | DB_TARGET_RTFOCAL))) mode = DB_TARGET_PUSH;
  if ((mode & (DB_TARGET_PULL | DB_TARGET_PUSH)) || (type & DB_TARGET_REMOTE)) {
    if (std::strncmp(f.target_name, srv, kNameLen) == 0) {
      type |= DB_SERVER;
      if (!(type & DB_TARGET_REMOTE)) type |= DB_TARGET_LOCAL;
    } else if (srv[0] == '\0') {
      type |= DB_TARGET_REMOTE | DB_BASE_SYS;
    } else if (type & DB_TARGET_REMOTE) {
      type |= DB_CLIENT;
    } else {
      type |= DB_TARGET_LOCAL | DB_CLIENT;
    }
  }
  mig_trace(ctx, 2, "copy_srv_names", "Setting type and mode field for target %s", f.target_name);
  f.type = type;
  f.mode = mode;
}

uint16_t copy_srv_names(CO_CTX ctx) {
  TrgTable t = trg_table(ctx);
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  for (uint32_t i = 0; i < t.used(); ++i) {
    uint32_t number = t.by_name[i].number;
    const char* name = t.entry(number).target_name;
    char srv[kNameLen] = {};
    uint16_t rc = get_old_srvname(ctx, t, name, srv);
    if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
    srv[kNameLen - 1] = '\0';
    TRG_FILE_KEY key = trg_file_key(DB_TRG, number);
    std::memset(rec.get(), 0, sizeof *rec);
    if (rc = get_keyed(ctx, DB_TRG, db_tcb(ctx)->trgcfg, &key, rec.get(), sizeof *rec); rc != 0) return rc;
    std::memcpy(rec->server_name, srv, sizeof rec->server_name);
    mig_trace(ctx, 2, "copy_srv_names", "For Target %s , Server name is %s", name, srv);
    derive_mode(ctx, rec->fixed, srv);
    key = trg_file_key(DB_TRG, number);
    rc = put_keyed(ctx, DB_TRG, db_tcb(ctx)->trgcfg, &key, rec.get(), sizeof *rec);
    if (rc != 0 && rc != DBE_REPLACED) {
      mig_trace(ctx, 1, "copy_srv_names", "Error returned from put_keyed() %hx", rc);
      return rc;
    }
  }
  return 0;
}

// MAX LOCAL TARGETS for the migrated targets, written back to qlon.cfg.
void update_base_config(CO_CTX ctx) {
  BN_CFG cfg = croca->bn_cfg;
  uint32_t n_local = db_tcb(ctx)->cntl->num_ltrg_actual;
  if (n_local > cfg.max_local_targets) {
    cfg.max_local_targets = std::min(n_local + 10, kMaxLocalTargets);
    mig_trace(ctx, 2, "db_mig_trg", "max_local_targets changed to %lu", static_cast<unsigned long>(cfg.max_local_targets));
  }
  DBR_TCB* tcb = db_tcb(ctx);
  uint16_t group = tcb->sem_index;
  tcb->sem_index = DB_GROUP_FILE;  // qlon.cfg belongs to the text-file group
  put_new_cfg(ctx, 0, nullptr, &cfg, sizeof cfg);
  tcb->sem_index = group;
}

// Parses target i of the listing into `old` and builds its new record.
uint16_t read_target(CO_CTX ctx, const char* list, uint16_t i, uint8_t* old, DB_TARGET_CONFIG& rec) {
  const char* name = list + static_cast<size_t>(i) * kNameLen;
  if (const char* why = trg_name_problem(name, kNameLen))
    return mig_refuse(ctx, mig_path(ctx, "target_tmp/") + std::string(name, strnlen(name, kNameLen)), why);
  std::memset(old, 0, kOldTrgLen);
  uint16_t rc = get_next_parsed(ctx, DB_TRG, "target_tmp", list, i, kNameLen, kNameLen, kOldTrgTable, old, kOldTrgLen);
  if (rc != 0) {
    mig_trace(ctx, 1, "db_mig_trg", "RC from get_next_parsed() is %hx", rc);
    return rc;
  }
  copy_trg_rec(ctx, rec, old);
  return 0;
}

// Puts target i of the listing into the table as number i + 1.
void table_target(const TrgTable& t, uint16_t i, const DB_TARGET_CONFIG& rec) {
  const uint32_t number = i + 1u;
  TRG_CNTL& e = t.entry(number);
  e = rec.fixed;
  e.in_use = 1;
  t.by_name[i] = {number, 0};
  t.by_dsu[i] = number;
  DBR_CNTL* c = t.cntl;
  ++c->num_trgs_actual;
  if (e.type & DB_TARGET_LOCAL) ++c->num_ltrg_actual;
}

// Writes the records of target number `number` and adds it to its users.
uint16_t write_target(CO_CTX ctx, uint32_t number, const uint8_t* old, DB_TARGET_CONFIG& rec, bool resume) {
  const char* name = rec.fixed.target_name;
  TRG_FILE_KEY key = trg_file_key(DB_TRG, number);
  uint16_t rc = put_keyed(ctx, DB_TRG, db_tcb(ctx)->trgcfg, &key, &rec, sizeof rec);
  if (rc == DBE_REPLACED && resume) rc = 0;
  if (rc != 0) {
    mig_trace(ctx, 1, "db_mig_trg", "RC from put_keyed() is %hx", rc);
    return rc;
  }
  if (rc = add_users(ctx, old); rc != 0) {
    mig_trace(ctx, 1, "db_mig_trg", "add_users returned %hx", rc);
    return DBE_IO_ERROR;
  }
  rc = migrate_parms(ctx, DB_THW, "target_hw", kOldHwTable, name, number, resume, &DB_TARGET_HW::num_hw, kOldMaxHw);
  if (rc == 0)
    rc = migrate_parms(ctx, DB_PRM, "parms", kOldPrmTable, name, number, resume, &DB_TARGET_PARMS::num_parms,
                       DB_MAX_TRG_PARMS);
  return rc;
}

// Removes the old directories once every target is migrated; the result is
// that of the last removal.
uint16_t remove_old_dirs(CO_CTX ctx) {
  uint16_t rc = 0;
  for (const char* dir : {"target_hw", "parms", "target_del"}) {
    mig_trace(ctx, 2, "db_mig_trg", "removing file %s", dir);
    rc = rm_dir(ctx, mig_path(ctx, dir));
  }
  return rc;
}

uint16_t migrate_targets(CO_CTX ctx, bool resume) {
  StepFiles files{ctx};
  if (mig_open(ctx, DB_TRG, &DBR_TCB::trgcfg) != 0 || mig_open(ctx, DB_USR, &DBR_TCB::users) != 0)
    return DBE_IO_ERROR;
  const uint32_t capacity = db_tcb(ctx)->cntl->num_trgs_allowed;
  std::vector<char> list(static_cast<size_t>(capacity) * kNameLen);
  std::vector<uint8_t> old(kOldTrgLen);
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  uint16_t count = 0;
  uint16_t rc = start_list_parsed(ctx, "target_tmp", kNameLen, list.data(), static_cast<uint32_t>(list.size()), &count);
  mig_trace(ctx, 2, "db_mig_trg", "start_list_parsed rc %hx, num _in_list %d", rc, count);
  if (rc != 0) return rc;
  if (count > capacity) return mig_refuse(ctx, mig_path(ctx, "target_tmp"), "it holds more targets than MAX TARGETS");
  if (rc = mig_table_alloc(ctx); rc != 0) return rc;
  // The whole table first: a user record names its login targets by number,
  // and one that a resumed run finds already lists targets further on.
  TrgTable t = trg_table(ctx);
  for (uint16_t i = 0; i < count; ++i) {
    if (rc = read_target(ctx, list.data(), i, old.data(), *rec); rc != 0) return rc;
    table_target(t, i, *rec);
  }
  mig_trace(ctx, 3, "db_mig_trg", "New num_ltrg_actual is %lu", static_cast<unsigned long>(t.cntl->num_ltrg_actual));
  for (uint16_t i = 0; i < count; ++i) {
    if (rc = read_target(ctx, list.data(), i, old.data(), *rec); rc != 0) return rc;
    if (rc = write_target(ctx, i + 1u, old.data(), *rec, resume); rc != 0) return rc;
  }
  mig_trace(ctx, 2, "db_mig_trg", "Sorting targets by dsu ");
  std::sort(t.by_dsu, t.by_dsu + t.used(), [&](uint32_t a, uint32_t b) { return cmp_dsu_name(t, a, b) < 0; });
  mig_trace(ctx, 2, "db_mig_trg", "copying server names in target records");
  if (rc = copy_srv_names(ctx); rc != 0) {
    mig_trace(ctx, 1, "db_mig_trg", "Error returned from copy_srv_names %hx", rc);
    return rc;
  }
  update_base_config(ctx);
  return 0;
}

}  // namespace

// ---- the table in task memory (shared with the later steps) ---------------------------------

uint16_t mig_table_alloc(CO_CTX ctx) {
  DBR_TCB* tcb = db_tcb(ctx);
  DBR_CNTL* c = tcb->cntl;
  const uint32_t n = c->num_trgs_allowed;
  c->trg_cat_length = sizeof(TRG_CNTL) * n;
  c->trg_cntl_name_len = sizeof(TRG_NAME_ELEM) * n;
  c->trg_cntl_dsu_len = sizeof(uint32_t) * n;
  char tag[16];
  std::snprintf(tag, sizeof tag, "MEM_%4.4lu", static_cast<unsigned long>(c->mem_gen));
  mig_trace(ctx, 2, "db_mig_trg", "Shr mem name is %s", tag);
  const uint32_t len = sizeof(DB_SEG_HDR) + c->trg_cat_length + c->trg_cntl_name_len + c->trg_cntl_dsu_len;
  auto* base = static_cast<uint8_t*>(co_malloc(ctx, len, CO_TSKMEM, tag));
  if (!base) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "SHR MEM");
    return DBE_IO_ERROR;
  }
  mig_run().table = base;
  tcb->trg_cntl = reinterpret_cast<TRG_CNTL*>(base + sizeof(DB_SEG_HDR));
  tcb->name_index = base + sizeof(DB_SEG_HDR) + c->trg_cat_length;
  tcb->dsu_index = base + sizeof(DB_SEG_HDR) + c->trg_cat_length + c->trg_cntl_name_len;
  c->num_trgs_actual = c->num_ltrg_actual = c->num_srv_actual = 0;
  return 0;
}

uint16_t mig_table_ensure(CO_CTX ctx) {
  if (mig_run().table) return 0;
  if (uint16_t rc = mig_table_alloc(ctx); rc != 0) return rc;
  if (mig_open(ctx, DB_TRG, &DBR_TCB::trgcfg) != 0) return DBE_IO_ERROR;
  uint16_t rc = init_trg(ctx);
  mig_close(ctx, &DBR_TCB::trgcfg);
  return rc;
}

void mig_table_free(CO_CTX ctx) {
  DBR_TCB* tcb = db_tcb(ctx);
  if (mig_run().table) co_free_int(ctx, mig_run().table, "db_mig_das");
  mig_run().table = nullptr;
  tcb->trg_cntl = nullptr;
  tcb->name_index = nullptr;
  tcb->dsu_index = nullptr;
}

// ---- the step ------------------------------------------------------------------------------------

uint16_t db_mig_trg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<std::string> names;
  if (uint16_t rc = mig_list_db(ctx, names); rc != 0) {
    mig_trace(ctx, 1, __func__, "check_stat returned %hx", rc);
    return co_trc_fn_.ret(rc);
  }
  const bool has_config_dir = mig_has(names, "target_config");
  const int bits = (has_config_dir || mig_has(names, "trgcfg") ? 1 : 0) | (mig_has(names, "target_tmp") ? 2 : 0) |
                   (mig_has(names, "target_hw") ? 4 : 0) | (mig_has(names, "parms") ? 8 : 0) |
                   (mig_has(names, "target_del") ? 0x10 : 0);
  const std::string config = mig_path(ctx, "target_config"), tmp = mig_path(ctx, "target_tmp");
  bool resume = false;
  switch (bits) {
    case 0:
      mig_trace(ctx, 1, __func__, "No db directories");
      return co_trc_fn_.ret(DBE_MIGRATION);
    case 1:
      mig_trace(ctx, 2, __func__, "Found only Treelok file %s - ok exit", mig_path(ctx, "trgcfg").c_str());
      return co_trc_fn_.ret(0);
    case 13:
      mig_trace(ctx, 2, __func__, "renaming directory %s to new name %s", config.c_str(), tmp.c_str());
      if (uint16_t rc = co_rename(ctx, config.c_str(), tmp.c_str(), 1); rc != 0) return co_trc_fn_.ret(rc);
      break;
    case 14:
      mig_trace(ctx, 2, __func__, "Found only directory %s - migration continues", tmp.c_str());
      break;
    case 15:
      if (has_config_dir) {
        mig_trace(ctx, 1, __func__, "Found both %s and %s", config.c_str(), tmp.c_str());
        return co_trc_fn_.ret(DBE_MIGRATION);
      }
      mig_trace(ctx, 2, __func__, "Found %s beside %s - migrating the targets again", "trgcfg", tmp.c_str());
      resume = true;
      break;
    case 17:
    case 25:
    case 29:
      mig_run().changed = true;
      return co_trc_fn_.ret(remove_old_dirs(ctx));
    default:
      mig_trace(ctx, 1, __func__, "Invalid status value %d", bits);
      return co_trc_fn_.ret(DBE_MIGRATION);
  }
  mig_run().changed = true;
  if (uint16_t rc = migrate_targets(ctx, resume); rc != 0) return co_trc_fn_.ret(rc);
  const std::string del = mig_path(ctx, "target_del");
  mig_trace(ctx, 2, __func__, "renaming directory %s to new name %s", tmp.c_str(), del.c_str());
  if (co_rename(ctx, tmp.c_str(), del.c_str(), 1) == 0) remove_old_dirs(ctx);
  return co_trc_fn_.ret(0);
}
