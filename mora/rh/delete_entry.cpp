// 'DE' (rb_delete_entry): deletes one configuration record: a target with
// what hangs on it, a static or dynamic group, a user, an authorization
// profile, a target's parameters or hardware data, the shared tokens, or
// the CM status of one change file on a target or on every target of a
// group.
//
// Block behind the header (clients send 264 bytes):
//   28 reserved[4]  32 entry type u16 (db_id)  34 key number u16
//   36 key 0[76]: the name (for CM status the target or group)
//   112 key 1[76]: for CM status the change file's global name (dc_glob)
//   188 reserved[76]
// Only the return code is written back.
//
// What is refused because it would leave the server inconsistent: the
// caller's own target, this workstation, a target that another target names
// as its server (whatever its own type says: the database would keep the
// others' server number pointing at nothing), the built-in users and the
// session's own user, the default profiles and a profile a user still has.
//
// The CM status of a group is deleted all or nothing as far as the checks
// go: every member's target access key and the change file's data access
// key are checked before the first record goes. A failure after the group
// clean-up or the deletion of a target's requests leaves those in place.
//
// Locks: none of its own; every database call is serialised by the
// database. A deletion does not wait for an add under RBH_SEMA4.
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb_config.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr size_t kType = 32, kKeyNo = 34, kKey0 = 36, kKey1 = 112, kKeyLen = 76, kNameLen = 64;
constexpr size_t kHead = 148, kTak = 140;
constexpr uint32_t kListSlack = 1432, kMemberLen = 64;
constexpr uint16_t kAnyType = SF_SHOW_TYPES;
constexpr uint8_t kAnyMode = 0xFF;
constexpr uint16_t kLeaveGroups = 15;
constexpr uint32_t kOwnTargetOnly = 0x42;
constexpr std::array<std::string_view, 3> kBuiltinUsers = {"Administrator", "sk6k_usr", "remuser"};

struct DeleteCall {
  CO_CTX ctx;
  void* block;
  int32_t type;
  uint16_t key_no;
  std::string name;  // key 0 as a text
  dc_glob glob;      // key 1
  std::string registration;  // an agent's own registration, deleted after its target
};

// The mask of the rights test by entry type; 0 refuses the type.
uint32_t rights_of(int32_t type) {
  switch (type) {
    case DB_TRG: case DB_TG: case DB_DTG: return 2;
    case DB_PRM: case DB_THW: case DB_SHT: return 0x20002;
    case DB_CMS: return kOwnTargetOnly;
    case DB_USR: case DB_APR: return 0x2000;
    default: return 0;
  }
}

uint16_t rights(const DeleteCall& c) {
  if (c.type == DB_CMS) return rbh_auth(c.ctx, c.block, kOwnTargetOnly, c.name.c_str(), SF_ACT_TARGET, 1);
  return rbh_auth(c.ctx, c.block, rights_of(c.type), nullptr, 0, 1);
}

bool owns_tak(CO_CTX ctx, uint32_t tak) { return (rbh_conn(ctx)->tak & tak) == tak; }

// A member list for every target of the server, resolved from a name.
uint16_t read_members(CO_CTX ctx, const std::string& name, uint16_t type_mask, std::unique_ptr<rh::MemberList>& list) {
  const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  list = std::make_unique<rh::MemberList>(ctx, kMemberLen * db->num_trgs_actual + kListSlack, "rb_delete_entry");
  if (!list->data()) return RB_RC_NO_MEMORY;
  return rbh_read_group(ctx, name.c_str(), list->data(), list->size(), type_mask, kAnyMode);
}

uint16_t read_head(CO_CTX ctx, int32_t type, const std::string& name, uint8_t* head) {
  const char* key = name.c_str();
  return db_get(ctx, type, 1, &key, head, kHead);
}

// Step 3: the session owns the access key of the target or group.
uint16_t object_key(const DeleteCall& c) {
  if (c.type == DB_TRG || c.type == DB_TG) {
    std::unique_ptr<rh::MemberList> list;
    if (uint16_t rc = read_members(c.ctx, c.name, kAnyType, list); rc != 0) return rc;
    return owns_tak(c.ctx, list->tak()) ? 0 : RB_RC_TAK;
  }
  if (c.type == DB_DTG) {
    uint8_t head[kHead] = {};
    if (uint16_t rc = read_head(c.ctx, DB_DTG, c.name, head); rc != 0) return rc;
    return owns_tak(c.ctx, co::bytes::load32le(head + kTak)) ? 0 : RB_RC_TAK;
  }
  return 0;
}

// Whether another target names `server` as its server. Every target is
// walked: the database lists by server only for targets of the server type,
// and any target may be named.
uint16_t routed_through(CO_CTX ctx, const std::string& server, bool* found) {
  *found = false;
  uint32_t number = 0;
  if (uint16_t rc = db_get_trg_index(ctx, server.c_str(), &number); rc != 0) return rc;
  DB_TRG_SELECT all{};
  uint8_t state[DB_TRG_LIST_SIZE] = {};
  if (uint16_t rc = db_init_list(ctx, DB_TRG, &all, state, sizeof state); rc != 0) return rc;
  for (;;) {
    TRG_CNTL head{};
    const uint16_t rc = db_get_more(ctx, DB_TRG, state, &head, sizeof head);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc != 0) return rc;
    // A target that names no server is its own.
    if (head.srv_num == number && rh::field(head.target_name) != server) {
      *found = true;
      return 0;
    }
  }
}

// An agent of this server registered itself as "<short name>_<network name
// of this server>"; that registration goes with the target.
uint16_t agent_registration(DeleteCall& c, const uint8_t* head, const std::string& own) {
  constexpr uint8_t kAgent = DB_CLIENT | DB_TARGET_LOCAL;
  constexpr uint32_t kNoComms = 0x40000;
  if ((head[144] & kAgent) != kAgent || rbh_conn(c.ctx)->auth & kNoComms) return 0;
  uint8_t own_head[kHead] = {};
  if (uint16_t rc = read_head(c.ctx, DB_TRG, own, own_head); rc != 0) return rc;
  const auto* h = reinterpret_cast<const char*>(head);
  const auto* o = reinterpret_cast<const char*>(own_head);
  c.registration = std::string(co::bytes::field_get(h + 132, 8)) + "_" + std::string(co::bytes::field_get(o + 124, 8));
  return 0;
}

// Step 4: the checks and clean-up before a target record goes.
uint16_t before_target(DeleteCall& c) {
  if (c.name == rh::field(rbh_conn(c.ctx)->target)) return RB_RC_OWN_TARGET;
  char workstation[kNameLen] = {};
  if (uint16_t rc = co_get_target(c.ctx, workstation, nullptr); rc != 0) return rc;
  const std::string own(co::bytes::field_get(workstation, sizeof workstation));
  if (c.name == own) {
    co_log2(c.ctx, KVXRB059W, nullptr, CO_MSG_LOG, nullptr, "%s", own.c_str());
    return RB_RC_THIS_SERVER;
  }
  uint8_t head[kHead] = {};
  if (uint16_t rc = read_head(c.ctx, DB_TRG, c.name, head); rc != 0) return rc;
  bool has_targets = false;
  if (uint16_t rc = routed_through(c.ctx, c.name, &has_targets); rc != 0) return rc;
  if (has_targets) {
    co_log2(c.ctx, KVXRB139W, nullptr, CO_MSG_LOG, nullptr, "%s", c.name.c_str());
    return RB_RC_HAS_TARGETS;
  }
  if (uint16_t rc = agent_registration(c, head, own); rc != 0) return rc;
  if (uint16_t rc = amend_target_db(c.ctx, c.name.c_str(), nullptr, kLeaveGroups); rc != 0) return rc;
  const uint16_t rc = sf_del_trg_req(c.ctx, c.name.c_str());
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

uint16_t before_user(const DeleteCall& c) {
  if (rh::listed(kBuiltinUsers, c.name)) return RB_RC_BUILTIN_USER;
  return c.name == rh::field(rbh_conn(c.ctx)->user) ? RB_RC_OWN_USER : 0;
}

uint16_t before_profile(const DeleteCall& c) {
  if (rh::listed(rh::kDefaultProfiles, c.name)) {
    co_log2(c.ctx, KVXRB126E, nullptr, CO_MSG_LOG, nullptr, "%s", c.name.c_str());
    return RB_RC_DEFAULT_PROF;
  }
  constexpr uint32_t kStateLen = 280;
  auto* state = static_cast<uint8_t*>(co_malloc(c.ctx, kStateLen, CO_TSKMEM, "rb_delete_entry"));
  if (!state) return RB_RC_NO_MEMORY;
  char pattern[] = "*";
  uint16_t rc = db_init_list(c.ctx, DB_USR, pattern, state, kStateLen);
  while (rc == 0) {
    USER_DEFINITION user{};
    rc = db_get_more(c.ctx, DB_USR, state, &user, sizeof user);
    if (rc == 0 && rh::field(user.profile) == c.name) {
      co_log2(c.ctx, KVXRB127E, nullptr, CO_MSG_LOG, nullptr, "%s", c.name.c_str());
      rc = RB_RC_PROF_IN_USE;
    }
  }
  co_free_int(c.ctx, state, "rb_delete_entry");
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

// Step 7: the CM status of the change file on the target or on every local
// target of the group; nothing is deleted until every key was checked.
uint16_t delete_cm_status(const DeleteCall& c) {
  std::unique_ptr<rh::MemberList> list;
  if (uint16_t rc = read_members(c.ctx, c.name, DB_TARGET_LOCAL, list); rc != 0) return rc;
  std::vector<std::string> holders;
  for (uint32_t i = 0; i < list->count(); ++i) {
    const std::string member = list->member(i);
    CM_STATUS rec{};
    CMS_KEY key{member.c_str(), &c.glob};
    const uint16_t rc = db_get(c.ctx, DB_CMS, 2, &key, &rec, sizeof rec);
    if (rc == DBE_NOT_FOUND) continue;
    if (rc != 0) return rc;
    uint8_t head[kHead] = {};
    if (uint16_t r = read_head(c.ctx, DB_TRG, member, head); r != 0) return r;
    if (!owns_tak(c.ctx, co::bytes::load32le(head + kTak))) return RB_RC_TAK;
    holders.push_back(member);
  }
  auto entry = std::make_unique<cat_entry>();
  if (uint16_t rc = fs_match_name(c.ctx, &c.glob, entry.get()); rc != 0) return rc;
  if ((rbh_conn(c.ctx)->dak & entry->dak_mask) != entry->dak_mask) return RB_RC_DAK;
  uint16_t result = DBE_NOT_FOUND;
  for (const std::string& member : holders) {
    CMS_KEY key{member.c_str(), &c.glob};
    if (uint16_t rc = db_del(c.ctx, DB_CMS, 2, &key); rc != 0) return rc;
    result = 0;
  }
  return result;
}

uint16_t delete_record(const DeleteCall& c) {
  if (c.type == DB_CMS) return delete_cm_status(c);
  const char* keys[2] = {c.name.c_str(), reinterpret_cast<const char*>(&c.glob)};
  return db_del(c.ctx, c.type, c.key_no, keys);
}

uint16_t delete_entry(DeleteCall& c) {
  if (uint16_t rc = rights(c); rc != 0) return rc;
  if (uint16_t rc = object_key(c); rc != 0) return rc;
  uint16_t rc = 0;
  if (c.type == DB_TRG) rc = before_target(c);
  if (c.type == DB_USR) rc = before_user(c);
  if (c.type == DB_APR) rc = before_profile(c);
  if (rc == 0) rc = delete_record(c);
  if (rc == 0 && !c.registration.empty()) {
    char name[kNameLen] = {};
    co::bytes::field_put(name, sizeof name, c.registration);
    rc = rb_sched_autoreg(c.ctx, name, S_TARGET_CONFIG, RB_AUTOREG_DELETE);
  }
  if (rc != 0 || c.type != DB_TRG) return rc;
  co_log2(c.ctx, KVXRB054I, nullptr, CO_MSG_LOG, nullptr, "%s", c.name.c_str());
  return co_set_signal(c.ctx, EV_CFG, 1);
}

}  // namespace

uint16_t rb_delete_entry(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  DeleteCall c{ctx, block, b.u16(kType), b.u16(kKeyNo), b.text(kKey0, kKeyLen), {}, {}};
  const std::string glob = b.raw(kKey1, sizeof c.glob);
  std::memcpy(&c.glob, glob.data(), std::min(glob.size(), sizeof c.glob));
  return co_trc_fn_.ret(delete_entry(c));
}
