// The rules of 'AE' for users (db_id 22), authorization profiles (23), the
// target and data access-key tables (24, 25), target parameters (5) and
// target hardware data (11).
//
// Records (offsets of the stored record, which is also the block's record
// area):
//   user (1236): 0 name[16]  20 password[16] (stored encoded; empty: none)
//     116 TAK u32  120 DAK u32  208 remaining logon attempts u16
//   profile (28): 0 name[16]
//   access-key table (2432): 32 entries of 76 bytes: name[12], key u32 at
//     12, description from 16
//   parameters (62812): 0 target[64]  64 count u16  68 parameters of 62
//     bytes (name[12], value[50]); the shared tokens (db_id 32) alike
//   hardware (20804): 0 target[64]  64 count u16  68 entries of 162 bytes
//
// Built-in names: the users "Administrator", "remuser" and "sk6k_usr", the
// default profiles "KVXADMN", "KVXBLD" and "KVXUSER". An add-or-replace of
// a stored user or profile is an update and obeys its guards: replacing is
// never a way around them.
//
// Nobody hands out access keys it does not own: the keys that a user record
// gains or loses, and the changed entries of a key table (name, description
// or key value; the key before and after), must be the session's own.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_config.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/add_entry.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/sf/kvxsf.h"

namespace rh::add {
namespace {

constexpr size_t kUserName = 16, kPwd = 20, kPwdLen = 16, kTak = 116, kDak = 120, kAttempts = 208;
constexpr size_t kTargetLen = 64, kCount = 64, kParms = 68;
constexpr uint32_t kUserRights = 0x2000, kNoComms = 0x40000;
constexpr const char* kAdministrator = "Administrator";

constexpr std::array<std::string_view, 12> kReservedTokens = {
    "SERVER", "TARGET", "CMWORK", "CMSVCE", "CMBKUP", "REPOSITORY",
    "FILEPATH", "CFGPATH", "REQ_ORI_TGT", "REQ_ORI_USR", "GLOBALNAME", "CATDESCR"};

uint16_t rights(AddCall& c, uint32_t mask) { return rbh_auth(c.ctx, c.block, mask, nullptr, 0, 1); }

void log1(CO_CTX ctx, uint16_t msg, const std::string& insert) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", insert.c_str());
}

uint16_t fresh_attempts(CO_CTX ctx) { return static_cast<uint16_t>(rh::cfg(ctx).max_attempts + 1); }

uint16_t read_user_record(AddCall& c, const std::string& name) {
  c.stored = zeroed(sizeof(USER_DEFINITION));
  if (!c.stored) return RB_RC_NO_MEMORY;
  const char* key = name.c_str();
  return db_get(c.ctx, DB_USR, 1, &key, c.stored.get(), sizeof(USER_DEFINITION));
}

// Whether action 3 meets a stored record (and so is an update).
uint16_t note_stored(AddCall& c, int32_t type, size_t size) {
  if (c.action != kActionReplace) return 0;
  auto rec = zeroed(size);
  if (!rec) return RB_RC_NO_MEMORY;
  const std::string name = text_at(c.record, 0, kUserName);
  const char* key = name.c_str();
  const uint16_t rc = db_get(c.ctx, type, 1, &key, rec.get(), static_cast<uint32_t>(size));
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  c.stored_exists = rc == 0;
  return 0;
}

// The guards of an update of a stored user.
uint16_t user_update_rules(AddCall& c, const std::string& name) {
  if (name == "remuser") {
    co_log2(c.ctx, KVXRB159E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RB_RC_USER_REFUSED;
  }
  if (name == "sk6k_usr") return RB_RC_USER_REFUSED;
  uint16_t rc = read_user_record(c, name);
  if (rc == DBE_NOT_FOUND) {
    log1(c.ctx, KVXRB129W, name);
    return RB_RC_NO_USER;
  }
  if (rc != 0) return rc;
  c.stored_tak = co::bytes::load32le(c.stored.get() + kTak);
  c.stored_dak = co::bytes::load32le(c.stored.get() + kDak);
  const bool admin = name == kAdministrator;
  if (text_at(c.record, kPwd, kPwdLen) == text_at(c.stored.get(), kPwd, kPwdLen)) {
    if (admin) {
      co_log2(c.ctx, KVXRB123E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return RB_RC_USER_REFUSED;
    }
    return rights(c, kUserRights);
  }
  if (c.record[kPwd] != 0) encode_pwd(c.ctx, c.record + kPwd);
  std::memcpy(c.stored.get() + kPwd, c.record + kPwd, kPwdLen);
  if (std::memcmp(c.stored.get(), c.record, sizeof(USER_DEFINITION)) != 0) {
    if (admin) {
      co_log2(c.ctx, KVXRB123E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return RB_RC_USER_REFUSED;
    }
    return rights(c, kUserRights);
  }
  // Only the password changes: a new password ends a revocation.
  co::bytes::store16le(c.record + kAttempts, fresh_attempts(c.ctx));
  if (name == field(rbh_conn(c.ctx)->user)) return 0;
  if (rc = rights(c, kUserRights); rc != 0) return rc;
  if (admin) {
    co_log2(c.ctx, KVXRB124E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RB_RC_USER_REFUSED;
  }
  return 0;
}

// The session must own every key bit it hands out or takes away.
uint16_t keys_owned(const AddCall& c) {
  const RBH_CONN& conn = *rbh_conn(c.ctx);
  uint32_t tak = co::bytes::load32le(c.record + kTak), dak = co::bytes::load32le(c.record + kDak);
  if (c.update()) {
    tak ^= c.stored_tak;
    dak ^= c.stored_dak;
  }
  if ((conn.tak & tak) != tak) return RB_RC_TAK;
  if ((conn.dak & dak) != dak) return RB_RC_DAK;
  return 0;
}

uint16_t parm_count(const uint8_t* record) {
  return std::min<uint16_t>(co::bytes::load16le(record + kCount), DB_MAX_TRG_PARMS);
}

uint16_t reserved_tokens(AddCall& c, const std::string& target) {
  const uint16_t count = parm_count(c.record);
  for (uint16_t i = 0; i < count; ++i) {
    const std::string name = text_at(c.record, kParms + sizeof(DB_TRG_PARM) * i, sizeof(DB_TRG_PARM::name));
    if (!rh::listed(kReservedTokens, name)) continue;
    co_log2(c.ctx, KVXRB034E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", target.c_str(), name.c_str());
    return RB_RC_TOKEN;
  }
  return 0;
}

// Parameters that repeat a shared token with its value are not the
// target's own and are not stored for it.
uint16_t drop_shared_tokens(AddCall& c, const std::string& target) {
  auto shared = std::unique_ptr<DB_TARGET_PARMS>(new (std::nothrow) DB_TARGET_PARMS());
  if (!shared) return RB_RC_NO_MEMORY;
  const std::string server = field(rh::cfg(c.ctx).name);
  const char* key = server.c_str();
  const uint16_t rc = db_get(c.ctx, DB_SHT, 1, &key, shared.get(), sizeof *shared);
  if (rc == DBE_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  uint16_t left = 0;
  sf_un_merge_ipp_sht(c.ctx, std::min<uint16_t>(shared->num_parms, DB_MAX_TRG_PARMS), parm_count(c.record),
                      shared->parm, reinterpret_cast<DB_TRG_PARM*>(c.record + kParms), &left, target.c_str(),
                      SF_UNMERGE);
  co::bytes::store16le(c.record + kCount, left);
  return 0;
}

}  // namespace

uint16_t user_first(AddCall& c) {
  const std::string name = text_at(c.record, 0, kUserName);
  if (uint16_t rc = note_stored(c, DB_USR, sizeof(USER_DEFINITION)); rc != 0) return rc;
  if (c.update()) return user_update_rules(c, name);
  if (c.record[kPwd] != 0) encode_pwd(c.ctx, c.record + kPwd);
  co::bytes::store16le(c.record + kAttempts, fresh_attempts(c.ctx));
  return rights(c, kUserRights);
}

uint16_t profile_first(AddCall& c) {
  const std::string name = text_at(c.record, 0, kUserName);
  if (uint16_t rc = note_stored(c, DB_APR, sizeof(AUTH_PROFILE)); rc != 0) return rc;
  if (c.update() && rh::listed(rh::kDefaultProfiles, name)) {
    log1(c.ctx, KVXRB125E, name);
    return RB_RC_PROF_REFUSED;
  }
  return rights(c, kUserRights);
}

uint16_t key_table_first(AddCall& c) {
  auto stored = std::unique_ptr<ak_table>(new (std::nothrow) ak_table());
  if (!stored) return RB_RC_NO_MEMORY;
  const uint16_t rc = db_get(c.ctx, c.type, c.key_no, c.keys, stored.get(), sizeof *stored);
  // A table not stored yet counts as 32 empty entries.
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  const RBH_CONN& conn = *rbh_conn(c.ctx);
  const bool targets = c.type == DB_TAK;
  const uint32_t owned = targets ? conn.tak : conn.dak;
  // An entry changes with its name, its description or its key value; the
  // session must own the key it had and the key it gets.
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    const uint8_t* entry = c.record + sizeof(ak_entry) * i;
    const ak_entry& old = stored->entry[i];
    const uint32_t key = co::bytes::load32le(entry + offsetof(ak_entry, acc_key));
    const bool same = text_at(entry, 0, sizeof old.short_name) == field(old.short_name) &&
                      text_at(entry, offsetof(ak_entry, descr), sizeof old.descr) == field(old.descr) &&
                      key == old.acc_key;
    const uint32_t involved = old.acc_key | key;
    if (!same && (owned & involved) != involved) return targets ? RB_RC_TAK : RB_RC_DAK;
  }
  return rights(c, kUserRights);
}

// No attempts left is how an administrator revokes a user (the command
// line's UPDUSR -R): the update writes it as asked. Adds start with fresh
// attempts (user_first), and a change of the password alone gives them
// back (user_update_rules).
uint16_t user_before_write(AddCall& c) { return keys_owned(c); }

uint16_t user_read_stored(AddCall& c) {
  if (!c.update()) return 0;
  const std::string name = text_at(c.record, 0, kUserName);
  const uint16_t rc = read_user_record(c, name);
  if (rc == DBE_NOT_FOUND) {
    log1(c.ctx, KVXRB129W, name);
    return RB_RC_NO_USER;
  }
  return rc;
}

uint16_t user_after_write(AddCall& c) {
  if (c.action == kActionReplace) return 0;
  auto* fresh = reinterpret_cast<USER_DEFINITION*>(c.record);
  const auto* stored = c.stored ? reinterpret_cast<const USER_DEFINITION*>(c.stored.get()) : fresh;
  return rb_usrcfg_usrx(c.ctx, c.action, fresh, stored);
}

uint16_t report_in_parts(CO_CTX ctx, void* first, void* second, uint16_t n_second, uint32_t type, uint16_t action) {
  if (uint16_t rc = rb_sched_autoreg(ctx, first, type, action); rc != 0) return rc;
  return n_second ? rb_sched_autoreg(ctx, second, type, action) : 0;
}

uint16_t parms_before_write(AddCall& c) {
  const std::string target = text_at(c.record, 0, kTargetLen);
  if (uint16_t rc = reserved_tokens(c, target); rc != 0) return rc;
  return drop_shared_tokens(c, target);
}

uint16_t parms_hw_read_stored(AddCall& c) {
  if (c.action == kActionAdd) return 0;
  const size_t size = c.type == DB_PRM ? sizeof(DB_TARGET_PARMS) : sizeof(DB_TARGET_HW);
  c.stored = zeroed(size);
  if (!c.stored) {
    co_log2(c.ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(size));
    return RB_RC_NO_MEMORY;
  }
  const std::string target = text_at(c.record, 0, kTargetLen);
  const char* key = target.c_str();
  const uint16_t rc = db_get(c.ctx, c.type, c.type == DB_PRM ? 2 : 1, &key, c.stored.get(), static_cast<uint32_t>(size));
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  // A stored record without entries counts as none.
  c.stored_found = rc == 0 && co::bytes::load16le(c.stored.get() + kCount) != 0;
  return 0;
}

uint16_t hw_to_write(AddCall& c) {
  c.to_write = zeroed(sizeof(DB_TARGET_HW));
  if (!c.to_write) {
    co_log2(c.ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof(DB_TARGET_HW)));
    return RB_RC_NO_MEMORY;
  }
  return sf_filter_hw_keys(c.ctx, reinterpret_cast<const DB_TARGET_HW*>(c.record),
                           reinterpret_cast<DB_TARGET_HW*>(c.to_write.get()));
}

uint16_t parms_hw_after_write(AddCall& c) {
  const std::string target = text_at(c.record, 0, kTargetLen);
  log1(c.ctx, KVXRB053I, target);
  TRG_CNTL head{};
  const char* key = target.c_str();
  const uint16_t rc = db_get(c.ctx, DB_TRG, 1, &key, &head, 148);
  if (rc == DBE_NOT_FOUND) {
    log1(c.ctx, KVXRB128W, target);
    return RB_RC_TOKEN;
  }
  if (rc != 0) return rc;
  if (!(head.type & DB_TARGET_LOCAL) || rbh_conn(c.ctx)->auth & kNoComms) return 0;
  const bool changes = c.stored_found && c.action != kActionAdd;
  if (c.type == DB_THW) {
    // The agent gets the entries unfiltered, the changed ones marked.
    if (!changes) return rb_sched_autoreg(c.ctx, c.record, S_TARGET_HW, c.action);
    auto rest = std::unique_ptr<DB_TARGET_HW>(new (std::nothrow) DB_TARGET_HW());
    if (!rest) return RB_RC_NO_MEMORY;
    get_trg_hw_changes(c.ctx, reinterpret_cast<DB_TARGET_HW*>(c.record),
                       reinterpret_cast<const DB_TARGET_HW*>(c.stored.get()), rest.get());
    return report_in_parts(c.ctx, c.record, rest.get(), rest->num_hw, S_TARGET_HW, c.action);
  }
  auto written = std::unique_ptr<DB_TARGET_PARMS>(new (std::nothrow) DB_TARGET_PARMS());
  auto rest = std::unique_ptr<DB_TARGET_PARMS>(new (std::nothrow) DB_TARGET_PARMS());
  if (!written || !rest) return RB_RC_NO_MEMORY;
  if (uint16_t r = db_get(c.ctx, DB_PRM, 2, &key, written.get(), sizeof *written); r != 0) return r;
  if (!changes) return rb_sched_autoreg(c.ctx, written.get(), S_TARGET_PARMS, c.action);
  if (uint16_t r = get_trg_tk_changes(c.ctx, written.get(), reinterpret_cast<const DB_TARGET_PARMS*>(c.stored.get()),
                                      rest.get());
      r != 0)
    return r;
  return report_in_parts(c.ctx, written.get(), rest.get(), rest->num_parms, S_TARGET_PARMS, c.action);
}

}  // namespace rh::add
