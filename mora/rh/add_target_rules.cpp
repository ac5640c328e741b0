// The rules of 'AE' for target configurations (db_id 4), static and
// dynamic groups (6, 31) and the base configuration's LAN-validation switch
// (0); the short-name test check_id and the group upkeep amend_target_db.
//
// Fields of the records read here (offsets of the stored record, which is
// also the record area of the block):
//   target and group head (148 bytes): 0 name[64]  64 description[60]
//     124 DSU name: network name[8], short name[8] at 132  140 TAK u32
//     144 type  146 mode;  target only: 166 held status  168 password[16]
//     256..700 contact block  988 parameter area[20736]
//   groups: 148 member count u16; members (64 bytes each) from 152, of a
//     dynamic group from 4396
//   base configuration: 66 LAN AUTHORIZATION u16
//
// Who may change a target's password: a session of that target without any
// right, anyone else only with rights 0x20002 (a user who may merely log on
// from the target changes its description and contact data, never the
// password that proves the target's identity).
//
// Locks: the rules before the write run under RBH_SEMA4 (add_entry.cpp); the
// server's network identifier in the database control area is written only
// here, under it.
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/tgcheck.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_config.h"
#include "mora/co/msg/rb_register.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/add_entry.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/sf/kvxsf.h"

namespace rh::add {
namespace {

constexpr size_t kHead = 148;
constexpr size_t kName = 0, kNameLen = 64, kDescr = 64, kDsu = 124, kShortName = 132, kShortLen = 8, kTak = 140,
                 kTypeOff = 144, kModeOff = 146, kHeld = 166, kPwd = 168, kPwdLen = 16, kLan = 256, kLanLen = 32, kContact = 256,
                 kContactEnd = 700;
constexpr size_t kProtocol = 702, kAddress = 704, kAddressLen = 272;  // network_config
constexpr size_t kCount = 148, kStaticMembers = 152, kDynMembers = 4396, kMemberLen = 64;
constexpr size_t kLanAuth = 66;
constexpr uint8_t kTypeGroup = 0x40, kDynMode = 0x40;
constexpr uint32_t kBaseNode = 0x10000, kNoComms = 0x40000, kRemoteAdmin = 0x100000;
constexpr uint32_t kTargetRights = 0x20002, kGroupRights = 2, kConfigRights = 0x2002;
constexpr uint16_t kFlagTak = 4, kFlagMode = 8;

uint16_t rights(AddCall& c, uint32_t mask) { return rbh_auth(c.ctx, c.block, mask, nullptr, 0, 1); }

std::string name_of(const AddCall& c) { return text_at(c.record, kName, kNameLen); }

void log1(CO_CTX ctx, uint16_t msg, const std::string& insert) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", insert.c_str());
}

uint16_t read_head(CO_CTX ctx, int32_t type, const std::string& name, uint8_t* head) {
  const char* key = name.c_str();
  return db_get(ctx, type, 1, &key, head, kHead);
}

// An update changes only what a target's owner may change (description,
// password, contact data) when the stored record, given those fields of the
// new one, equals it.
bool only_owner_fields_change(const uint8_t* record, uint8_t* stored) {
  std::memcpy(stored + kDescr, record + kDescr, kDsu - kDescr);
  std::memcpy(stored + kPwd, record + kPwd, kPwdLen);
  std::memcpy(stored + kContact, record + kContact, kContactEnd - kContact);
  return std::memcmp(stored, record, sizeof(DB_TARGET_CONFIG)) == 0;
}

uint16_t target_update_rights(AddCall& c) {
  const RBH_CONN& conn = *rbh_conn(c.ctx);
  const std::string name = name_of(c);
  auto stored = zeroed(sizeof(DB_TARGET_CONFIG));
  if (!stored) return RB_RC_NO_MEMORY;
  const char* key = name.c_str();
  uint16_t rc = db_get(c.ctx, DB_TRG, 1, &key, stored.get(), sizeof(DB_TARGET_CONFIG));
  if (rc == DBE_NOT_FOUND) {
    log1(c.ctx, KVXRB128W, name);
    return RB_RC_TRG_MISSING;
  }
  if (rc != 0) return rc;
  // A person's session was handed the record without its stored password:
  // an empty field there means the password stays as it is.
  if (rh::target_password_hidden(c.ctx) && text_at(c.record, kPwd, kPwdLen).empty())
    std::memcpy(c.record + kPwd, stored.get() + kPwd, kPwdLen);
  const bool pwd_changed = text_at(c.record, kPwd, kPwdLen) != text_at(stored.get(), kPwd, kPwdLen);
  if (pwd_changed) encode_pwd(c.ctx, c.record + kPwd);
  if (!only_owner_fields_change(c.record, stored.get())) return rights(c, kTargetRights);
  if (name == field(conn.target)) return 0;
  if (pwd_changed) return rights(c, kTargetRights);
  auto user = std::make_unique<USER_DEFINITION>();
  if (rc = rh::read_user(c.ctx, field(conn.user), *user); rc != 0) return rc;
  return rbh_check_login_trg(c.ctx, user.get(), name.c_str()) ? 0 : rights(c, kTargetRights);
}

uint32_t tak_of(const uint8_t* head) { return co::bytes::load32le(head + kTak); }

// The members of a group, each owned by the session; the group's key
// becomes the union of its own and its members' keys.
uint16_t group_members(AddCall& c) {
  const bool dynamic = c.type == DB_DTG;
  const size_t first = dynamic ? kDynMembers : kStaticMembers;
  const uint16_t count = std::min<uint16_t>(co::bytes::load16le(c.record + kCount),
                                            dynamic ? DTG_MAX_MEMBERS : TG_MAX_MEMBERS);
  const uint32_t session_tak = rbh_conn(c.ctx)->tak;
  uint32_t tak = tak_of(c.record);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t head[kHead] = {};
    const std::string member = text_at(c.record, first + kMemberLen * i, kMemberLen);
    if (uint16_t rc = read_head(c.ctx, DB_TRG, member, head); rc != 0) return rc;
    if ((session_tak & tak_of(head)) != tak_of(head)) return RB_RC_TAK;
    tak |= tak_of(head);
  }
  co::bytes::store32le(c.record + kTak, tak);
  return 0;
}

// A new short name is unique; given to this server's own record it becomes
// the network identifier that the database's control area holds.
uint16_t short_name_change(AddCall& c, const uint8_t* stored_head) {
  if (std::memcmp(c.record + kShortName, stored_head + kShortName, kShortLen) == 0) return 0;
  if (uint16_t rc = check_id(c.ctx, reinterpret_cast<const char*>(c.record + kDsu)); rc != 0) return rc;
  if (name_of(c) != field(rh::cfg(c.ctx).name)) return 0;
  auto* db = static_cast<DBR_CNTL*>(co_croca(c.ctx, 3));
  std::memcpy(db->local_ren, c.record + kShortName, kShortLen);
  log1(c.ctx, KVXRB103W, std::string(db->local_ren, strnlen(db->local_ren, kShortLen)));
  return 0;
}

uint16_t target_key(AddCall& c) {
  const uint32_t tak = tak_of(c.record);
  if (tak == 0) return 0;
  if (std::popcount(tak) != 1) return RB_RC_TAK_BITS;
  return (rbh_conn(c.ctx)->tak & tak) == tak ? 0 : RB_RC_TAK;
}

// A local target of a server with communications gets its configuration
// by automatic registration: the whole record when added, the fields that
// changed when updated. `old_hw` is the stored record's hardware list as it
// was before the exit merged its entries into it: the exit's entries are
// changes too.
uint16_t report_to_agent(AddCall& c, const DB_TARGET_HW& old_hw) {
  if (!(c.record[kTypeOff] & DB_TARGET_LOCAL) || rbh_conn(c.ctx)->auth & kNoComms) return 0;
  if (c.action != kActionUpdate) return rb_sched_autoreg(c.ctx, c.record, S_TARGET_CONFIG, c.action);
  auto* stored = reinterpret_cast<DB_TARGET_CONFIG*>(c.stored.get());
  stored->num_hw = old_hw.num_hw;
  std::memcpy(stored->hw, old_hw.hw, sizeof stored->hw);
  auto change = zeroed(sizeof(DB_TARGET_CONFIG));
  auto rest = zeroed(sizeof(DB_TARGET_CONFIG));
  if (!change || !rest) {
    co_log2(c.ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof(DB_TARGET_CONFIG)));
    return RB_RC_NO_MEMORY;
  }
  std::memcpy(change.get(), c.record, sizeof(DB_TARGET_CONFIG));
  auto* second = reinterpret_cast<DB_TARGET_CONFIG*>(rest.get());
  get_trg_changes(c.ctx, reinterpret_cast<DB_TARGET_CONFIG*>(change.get()), stored, second);
  return report_in_parts(c.ctx, change.get(), second, second->num_hw, S_TARGET_CONFIG, c.action);
}

}  // namespace

uint16_t base_config_first(AddCall& c) {
  const RBH_CONN& conn = *rbh_conn(c.ctx);
  if (c.remote && co::bytes::load16le(c.record + kLanAuth) == 1 && rh::cfg(c.ctx).lan_auth == 0) {
    auto own = std::make_unique<DB_TARGET_CONFIG>();
    const std::string target = field(conn.target);
    const char* key = target.c_str();
    if (uint16_t rc = db_get(c.ctx, DB_TRG, 1, &key, own.get(), sizeof *own); rc != 0) return rc;
    if (field(own->lan_address).empty()) {
      log1(c.ctx, KVXRB033E, target);
      return RB_RC_OWN_NO_LAN;
    }
  }
  return rights(c, kConfigRights);
}

// What the command line refuses before it sends a target, refused here
// whatever client sent it: a name that would reach outside the target's
// directories, a TCP/IP address the server could never call.
uint16_t target_definition(AddCall& c) {
  const std::string name = name_of(c);
  if (c.action != kActionUpdate && !co_target_name_ok(name)) {
    log1(c.ctx, KVXRB179E, name);
    return RB_RC_BAD_TG_NAME;
  }
  if (co::bytes::load16le(c.record + kProtocol) != CO_PROT_TCP) return 0;
  const std::string address = text_at(c.record, kAddress, kAddressLen);
  if (address.empty() || co_tcp_host_parses(address)) return 0;
  co_log2(c.ctx, KVXRB180E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name.c_str(), address.c_str());
  return RB_RC_BAD_ADDRESS;
}

uint16_t target_first(AddCall& c) {
  const RBH_CONN& conn = *rbh_conn(c.ctx);
  const std::string name = name_of(c);
  const uint8_t type = c.record[kTypeOff];
  if (uint16_t rc = target_definition(c); rc != 0) return rc;
  if (conn.auth & kBaseNode && !(type & DB_TARGET_REMOTE) && name != field(conn.target)) {
    log1(c.ctx, KVXRB029E, name);
    return RB_RC_BASE_NODE;
  }
  if (conn.auth & kNoComms && type & DB_TARGET_REMOTE) {
    log1(c.ctx, KVXRB030E, name);
    return RB_RC_REMOTE_REFUSED;
  }
  if (type & DB_TARGET_LOCAL && rh::cfg(c.ctx).lan_auth && text_at(c.record, kLan, kLanLen).empty()) {
    log1(c.ctx, KVXRB032E, name);
    return RB_RC_NO_LAN;
  }
  if (c.action == kActionUpdate) return target_update_rights(c);
  if (c.record[kPwd] != 0) encode_pwd(c.ctx, c.record + kPwd);
  return rights(c, kTargetRights);
}

uint16_t group_first(AddCall& c) {
  const std::string name = name_of(c);
  uint8_t other[kHead] = {};
  if (read_head(c.ctx, c.type == DB_TG ? DB_DTG : DB_TG, name, other) == 0) return RB_RC_EXISTS;
  const uint32_t auth = rbh_conn(c.ctx)->auth;
  if (auth & kBaseNode && !(auth & kRemoteAdmin)) {
    log1(c.ctx, KVXRB031E, name);
    return RB_RC_NOT_AUTH;
  }
  return rights(c, kGroupRights);
}

uint16_t target_group_before_write(AddCall& c) {
  if (c.type == DB_TRG)
    if (uint16_t rc = target_key(c); rc != 0) return rc;
  uint8_t stored[kHead] = {};
  const uint16_t rc = read_head(c.ctx, c.type, name_of(c), stored);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  if (rc != 0) std::memset(stored, 0, sizeof stored);
  if (uint16_t r = short_name_change(c, stored); r != 0) return r;
  if (c.type == DB_TRG) {
    if (rc == 0) {
      const uint16_t flags = (c.record[kModeOff] != stored[kModeOff] ? kFlagMode : 0) |
                             (tak_of(c.record) != tak_of(stored) ? kFlagTak : 0);
      if (flags)
        if (uint16_t r = amend_target_db(c.ctx, name_of(c).c_str(), c.record, flags); r != 0) return r;
      if (c.record[kModeOff] == DB_TARGET_PULL) c.record[kHeld] = 0;
    }
    return c.record[kModeOff] & DB_TARGET_RTFOCAL ? check_focal(c.ctx, name_of(c).c_str()) : 0;
  }
  c.record[kTypeOff] |= kTypeGroup;
  if (c.type == DB_DTG) c.record[kModeOff] = kDynMode;
  return group_members(c);
}

uint16_t target_read_stored(AddCall& c) {
  c.stored = zeroed(sizeof(DB_TARGET_CONFIG));
  if (!c.stored) {
    co_log2(c.ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof(DB_TARGET_CONFIG)));
    return RB_RC_NO_MEMORY;
  }
  if (c.action != kActionUpdate) {
    std::memcpy(c.stored.get(), c.record, sizeof(DB_TARGET_CONFIG));
    return 0;
  }
  const std::string name = name_of(c);
  const char* key = name.c_str();
  const uint16_t rc = db_get(c.ctx, DB_TRG, 1, &key, c.stored.get(), sizeof(DB_TARGET_CONFIG));
  if (rc == DBE_NOT_FOUND) {
    log1(c.ctx, KVXRB128W, name);
    return RB_RC_TRG_MISSING;
  }
  return rc;
}

uint16_t target_after_write(AddCall& c) {
  const std::string name = name_of(c);
  auto* fresh = reinterpret_cast<DB_TARGET_CONFIG*>(c.record);
  auto* stored = reinterpret_cast<DB_TARGET_CONFIG*>(c.stored.get());
  auto old_hw = std::unique_ptr<DB_TARGET_HW>(new (std::nothrow) DB_TARGET_HW);
  if (!old_hw) return RB_RC_NO_MEMORY;
  old_hw->num_hw = stored->num_hw;
  std::memcpy(old_hw->hw, stored->hw, sizeof old_hw->hw);
  if (c.action != kActionReplace)
    if (uint16_t rc = rb_trgcfg_usrx(c.ctx, c.action, fresh, stored); rc != 0) return rc;
  if (uint16_t rc = report_to_agent(c, *old_hw); rc != 0) return rc;
  const uint16_t rc = co_set_signal(c.ctx, EV_CFG, 1);
  if (c.action == kActionUpdate) {
    log1(c.ctx, KVXRB053I, name);
    return rc;
  }
  log1(c.ctx, KVXRB052I, name);
  const uint8_t* s = c.stored.get();
  if (s[kTypeOff] & DB_TARGET_LOCAL && !(s[kModeOff] & DB_TARGET_DISCONNECTED) && rh::cfg(c.ctx).autom_targ_inv)
    sched_inv(c.ctx, name.c_str());  // it logs its own failures
  return rc;
}

}  // namespace rh::add

uint16_t amend_target_db(CO_CTX ctx, const char* target, const void* record, uint16_t flags) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_amend_target_db(ctx, target, record, flags));
}

namespace {

// The list of a kind of groups, freed with the scope.
class GroupList {
 public:
  GroupList(CO_CTX ctx, uint16_t (*list)(CO_CTX, LCB**)) : ctx_(ctx) { rc_ = list(ctx, &lcb_); }
  ~GroupList() {
    if (lcb_) co_free_int(ctx_, lcb_, "check_id");
  }
  GroupList(const GroupList&) = delete;
  GroupList& operator=(const GroupList&) = delete;
  uint16_t rc() const { return rc_; }
  uint8_t* entries() const { return reinterpret_cast<uint8_t*>(lcb_) + lcb_->list_offset; }
  uint16_t count() const { return lcb_->count; }

 private:
  CO_CTX ctx_;
  LCB* lcb_ = nullptr;
  uint16_t rc_;
};

// A group of the kind whose DSU name is `dsu`: 0x3025; none: 0.
uint16_t group_uses(CO_CTX ctx, int32_t type, uint16_t (*list)(CO_CTX, LCB**), const char* dsu) {
  GroupList groups(ctx, list);
  if (groups.rc() != 0) return groups.rc();
  uint16_t index = 0;
  for (uint16_t i = 0; i < groups.count(); ++i) {
    uint8_t head[148] = {};
    const uint16_t rc = db_get_next(ctx, type, groups.entries(), groups.count(), &index, head, sizeof head);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc != 0) return rc;
    if (std::memcmp(head + 124, dsu, DB_RR_LEN) == 0) return RB_RC_DSU_IN_USE;
  }
  return 0;
}

}  // namespace

uint16_t check_id(CO_CTX ctx, const char* dsu_name) {
  CO_TRACE_FUNCTION(ctx);
  TRG_CNTL head{};
  uint16_t rc = db_trg_from_rr(ctx, dsu_name, &head, sizeof head);
  if (rc == 0) return co_trc_fn_.ret(RB_RC_DSU_IN_USE);
  if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);
  if (rc = group_uses(ctx, DB_TG, sf_list_groups, dsu_name); rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(group_uses(ctx, DB_DTG, sf_list_dyn_groups, dsu_name));
}
