// Keeps groups, dynamic groups and users' login targets in step with a
// target that is deleted or whose target access keys (TAK) or mode change.
//
// A group's TAK and mode carry the bits of its members' TAKs and modes.
// Only groups that hold the target change:
//  - on removal the target leaves the member list (the members behind it
//    move up);
//  - the target's old TAK (mode) bits leave the group's TAK (mode) unless
//    another member still has them; on a change the new bits join (the
//    mode without DB_TARGET_RTFOCAL).
// Users lose the target from their login targets only when it is removed.
//
// Nothing is rolled back: groups written before a failure stay written (the
// database's own target delete, which runs after this, drops the target
// from every group and user again).
//
// Locks: none across the steps; every database call takes the database's.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

using co::bytes::field_get;

constexpr uint32_t kTargetHead = 148;
constexpr uint32_t kUserListLen = 280;

// Where a kind of group keeps its members.
struct GroupKind {
  int32_t db_id;
  uint32_t len;
  uint32_t members_at;
  uint16_t max_members;
  uint16_t (*list)(CO_CTX, LCB**);
};
constexpr GroupKind kStatic{DB_TG, sizeof(DB_TARGET_GROUP), offsetof(DB_TARGET_GROUP, members), TG_MAX_MEMBERS,
                            sf_list_groups};
constexpr GroupKind kDynamic{DB_DTG, sizeof(DB_DYN_TARGET_GROUP), offsetof(DB_DYN_TARGET_GROUP, members),
                             DTG_MAX_MEMBERS, sf_list_dyn_groups};

// What changes about the target.
struct Change {
  std::string target;
  uint16_t actions;
  uint32_t old_tak = 0, new_tak = 0;
  uint8_t old_mode = 0, new_mode = 0;
  bool has_record = false;
  bool removes() const { return actions & SF_AMEND_REMOVE; }
};

// Brings one group record in step; *changed when it holds the target.
uint16_t amend_group(CO_CTX ctx, const GroupKind& k, const Change& c, uint8_t* rec, bool* changed) {
  *changed = false;
  uint32_t n = std::min<uint16_t>(co::bytes::load16le(rec + TG_COUNT_OFF), k.max_members);
  char* members = reinterpret_cast<char*>(rec) + k.members_at;
  uint32_t others_tak = 0;
  uint8_t others_mode = 0;
  for (uint32_t i = 0; i < n;) {
    char* m = members + size_t{i} * SF_NAME_LEN;
    const std::string name(field_get(m, SF_NAME_LEN));
    if (name == c.target) {
      *changed = true;
      if (c.removes()) {
        std::memmove(m, m + SF_NAME_LEN, size_t{n - i - 1} * SF_NAME_LEN);
        std::memset(members + size_t{n - 1} * SF_NAME_LEN, 0, SF_NAME_LEN);
        --n;
        continue;
      }
    } else {
      TRG_CNTL t{};
      if (uint16_t rc = sf::read_target(ctx, name.c_str(), &t, kTargetHead)) return rc;
      others_tak |= t.trg_acc_keys;
      others_mode |= t.mode;
    }
    ++i;
  }
  if (!*changed) return 0;
  co::bytes::store16le(rec + TG_COUNT_OFF, static_cast<uint16_t>(n));
  const bool stays = !c.removes() && c.has_record;
  uint32_t tak = co::bytes::load32le(rec + TG_ACC_KEYS_OFF);
  if (c.actions & SF_AMEND_TAK) tak = (tak & ~c.old_tak) | (c.old_tak & others_tak) | (stays ? c.new_tak : 0);
  co::bytes::store32le(rec + TG_ACC_KEYS_OFF, tak);
  uint8_t& mode = rec[TG_MODE_OFF];
  if (c.actions & SF_AMEND_MODE)
    mode = static_cast<uint8_t>((mode & ~c.old_mode) | (c.old_mode & others_mode) |
                                (stays ? c.new_mode & ~DB_TARGET_RTFOCAL : 0));
  return 0;
}

// Every group of one kind.
uint16_t amend_groups(CO_CTX ctx, const GroupKind& k, const Change& c, uint8_t* rec) {
  LCB* lcb = nullptr;
  uint16_t rc = k.list(ctx, &lcb);
  const sf::TaskFree release{ctx, lcb};
  if (rc) return rc;
  uint8_t* entries = reinterpret_cast<uint8_t*>(lcb) + lcb->list_offset;
  for (uint16_t index = 0;;) {
    rc = db_get_next(ctx, k.db_id, entries, lcb->count, &index, rec, k.len);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc) return rc;
    bool changed = false;
    if ((rc = amend_group(ctx, k, c, rec, &changed))) return rc;
    if (!changed) continue;
    const char* key = reinterpret_cast<const char*>(rec);
    rc = db_put(ctx, k.db_id, 1, &key, rec, k.len);
    if (rc != 0 && rc != DBE_REPLACED) return rc;
  }
}

// Takes the target out of every user's login targets.
uint16_t amend_users(CO_CTX ctx, const std::string& target) {
  sf::TaskMem state(ctx, kUserListLen, "tpmem");
  if (!state.get()) {
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", kUserListLen);
    return SF_RC_NO_MEMORY;
  }
  char all[] = "*";
  if (uint16_t rc = db_init_list(ctx, DB_USR, all, state.get(), kUserListLen)) return rc;
  for (;;) {
    USER_DEFINITION u{};
    uint16_t rc = db_get_more(ctx, DB_USR, state.get(), &u, sizeof u);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc) return rc;
    const uint16_t n = std::min<uint16_t>(u.num_trgs, DB_USR_MAX_TRGS);
    for (uint16_t i = 0; i < n; ++i) {
      if (field_get(u.trgs[i], sizeof u.trgs[i]) != target) continue;
      std::memcpy(u.trgs[i], u.trgs[n - 1], sizeof u.trgs[i]);
      std::memset(u.trgs[n - 1], 0, sizeof u.trgs[n - 1]);
      u.num_trgs = static_cast<uint16_t>(n - 1);
      const char* key = u.name;
      rc = db_put(ctx, DB_USR, 1, &key, &u, sizeof u);
      if (rc != 0 && rc != DBE_REPLACED) return rc;
      break;
    }
  }
}

}  // namespace

uint16_t sf_amend_target_db(CO_CTX ctx, const char* target, const void* record, uint16_t actions) {
  CO_TRACE_FUNCTION(ctx);
  sf::TaskMem group(ctx, sizeof(DB_TARGET_GROUP), "amend_target_db_trg_grp");
  if (!group.get()) {
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%zu", sizeof(DB_TARGET_GROUP));
    return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  }
  sf::TaskMem dyn(ctx, sizeof(DB_DYN_TARGET_GROUP), "amend_target_db_trg_grp");
  if (!dyn.get()) return co_trc_fn_.ret(SF_RC_NO_MEMORY);

  Change c{std::string(field_get(target, SF_NAME_LEN)), actions};
  TRG_CNTL stored{};
  if (uint16_t rc = sf::read_target(ctx, c.target.c_str(), &stored, kTargetHead)) return co_trc_fn_.ret(rc);
  if (actions & SF_AMEND_TAK) c.old_tak = stored.trg_acc_keys;
  if (actions & SF_AMEND_MODE) c.old_mode = stored.mode;
  if (record) {
    TRG_CNTL next{};
    std::memcpy(&next, record, kTargetHead);
    c.new_tak = next.trg_acc_keys;
    c.new_mode = next.mode;
    c.has_record = true;
  }
  if (uint16_t rc = amend_groups(ctx, kStatic, c, group.get<uint8_t>())) return co_trc_fn_.ret(rc);
  if (uint16_t rc = amend_groups(ctx, kDynamic, c, dyn.get<uint8_t>())) return co_trc_fn_.ret(rc);
  if (c.removes())
    if (uint16_t rc = amend_users(ctx, c.target)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(0);
}
