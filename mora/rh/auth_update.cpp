// 'UA' (rb_update_auth): for every catalogued change file that matches a
// global-name pattern and every target of a target, a static group or a
// dynamic group (no name: every target), changes the CM status record of
// the change file on the target: sets or clears the authorization bit, or
// moves the distribution state.
//
// Block: 28 global-name pattern (dc_glob)  104 target or group[64]
// 168 action u16: 1 authorize, 2 unauthorize, 3 set distributed, 4 clear
// distribution pending, 5 clear distributed or pending.
//
// CM status state byte (record offset 140): low four bits the state (0 none,
// 11 distributed, 12 distribution pending), bit 0x80 authorized.
//
// Rights: the session needs the right that 'DE' asks for CM status records
// (0x42), and a session limited to its own target may name only its own
// target: every target of the group is tested before any record changes.
//
// Records written before a failing write stay written: there is no
// transaction (each record goes through the database's own locks).
#include <memory>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_lists.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint32_t kCmsRights = 0x42;
constexpr size_t kGlob = 28, kGroup = 104, kAction = 168;
constexpr uint16_t kGroupTypes = 544;
constexpr uint8_t kAnyMode = 255;
constexpr uint32_t kTargetHead = 148;
constexpr uint8_t kAuthorized = 0x80, kStateMask = 0x0F;
constexpr uint8_t kNone = 0, kDistributed = 11, kDistPending = 12;
enum Action : uint16_t { kAuthorize = 1, kUnauthorize = 2, kSetDist = 3, kClearPending = 4, kClearDist = 5 };

// The state byte after the action.
uint8_t changed(uint16_t action, uint8_t status) {
  const uint8_t state = status & kStateMask, high = status & ~kStateMask;
  switch (action) {
    case kAuthorize: return status | kAuthorized;
    case kUnauthorize: return status & ~kAuthorized;
    case kSetDist: return state == kNone || state == kDistPending ? high | kDistributed : status;
    case kClearPending: return state == kDistPending ? high | kNone : status;
    case kClearDist: return state == kDistributed || state == kDistPending ? high | kNone : status;
    default: return status;
  }
}


// One CM status record: 0 (changed, or skipped), or the write's code.
uint16_t update_one(CO_CTX ctx, uint16_t action, const rh::CatInfo& cat, const std::string& target, bool* applied) {
  co_trc2(ctx, 3, TRC_RB, "rb_update_auth", "Processing Target %s", target.c_str());
  uint8_t head[kTargetHead];
  const char* trg = target.c_str();
  if (db_get(ctx, DB_TRG, 1, &trg, head, sizeof head) != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_update_auth", "Failed to get TCF record for %s, continue", target.c_str());
    return 0;
  }
  CM_STATUS rec{};
  CMS_KEY key{trg, &cat.glob};
  const uint16_t rc = db_get(ctx, DB_CMS, 2, &key, &rec, sizeof rec);
  if (rc != 0) {
    if (action != kAuthorize && action != kSetDist) return 0;
    co_trc2(ctx, 3, TRC_RB, "rb_update_auth", "build default record");
    rbh_build_cms(ctx, &rec, cat.subtree, &cat.glob, trg);
  }
  co_trc2(ctx, 3, TRC_RB, "rb_update_auth", "old status %hx", rec.status);
  rec.status = changed(action, rec.status);
  co_trc2(ctx, 3, TRC_RB, "rb_update_auth", "new status %hx", rec.status);
  const uint16_t put = db_put(ctx, DB_CMS, 2, &key, &rec, sizeof rec);
  if (put != 0 && put != DBE_REPLACED) return put;
  *applied = true;
  return 0;
}

// Every member must be one the session may act on.
uint16_t check_targets(CO_CTX ctx, void* block, const rh::MemberList& members) {
  for (uint32_t i = 0; i < members.count(); ++i)
    if (uint16_t rc = rbh_auth(ctx, block, kCmsRights, members.member(i).c_str(), SF_ACT_TARGET, 1); rc != 0)
      return rc;
  return 0;
}

}  // namespace

uint16_t rb_update_auth(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, kCmsRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  rh::Block b(block);
  const dc_glob pattern = rh::glob_at(b, kGlob);
  const std::string name = b.text(kGroup, 64);
  const uint16_t action = b.u16(kAction);

  uint32_t size = 0;
  if (uint16_t rc = rh::member_list_size(ctx, name, &size); rc != 0) return co_trc_fn_.ret(rc);
  rh::MemberList members(ctx, size, "rb_update_auth_group");
  if (!members.data()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  if (uint16_t rc = sched_init(ctx); rc != 0) return co_trc_fn_.ret(rc);

  const uint32_t room = std::max<uint32_t>(rh::db_control(ctx).num_cats_actual, 1);
  std::vector<CAT_CNTL> cats(room);
  uint16_t n_cat = 0, cursor = 0;
  // A pattern that matches nothing is an empty list, not a failure.
  uint16_t listed = fs_list_catalog(ctx, &pattern, cats.data(), room * sizeof(CAT_CNTL), &n_cat, &cursor);
  if (listed == FS_RC_NO_MATCH) n_cat = 0, listed = 0;
  if (uint16_t rc = listed; rc != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_update_auth", "error from FS");
    co_log2(ctx, KVXRB050E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%s", rc, rh::dotted(ctx, pattern).c_str(),
            name.c_str());
    return co_trc_fn_.ret(rc);
  }
  if (uint16_t rc = rbh_read_group(ctx, name.c_str(), members.data(), size, kGroupTypes, kAnyMode); rc != 0)
    return co_trc_fn_.ret(rc);
  if (uint16_t rc = check_targets(ctx, block, members); rc != 0) return co_trc_fn_.ret(rc);

  bool applied = false;
  for (uint16_t i = 0; i < std::min<uint32_t>(n_cat, room); ++i) {
    rh::CatInfo cat;
    if (uint16_t rc = rh::cat_info(ctx, cats[i].cf_num, cat); rc != 0) return co_trc_fn_.ret(rc);
    co_trc2(ctx, 3, TRC_RB, "rb_update_auth", "Processing GFN %s", rh::dotted(ctx, cat.glob).c_str());
    for (uint32_t t = 0; t < members.count(); ++t)
      if (uint16_t rc = update_one(ctx, action, cat, members.member(t), &applied); rc != 0)
        return co_trc_fn_.ret(rc);
  }
  if (applied && (action == kAuthorize || action == kUnauthorize))
    co_log2(ctx, action == kAuthorize ? KVXRB060I : KVXRB061I, nullptr, CO_MSG_LOG, nullptr, "%s|%s",
            rh::dotted(ctx, pattern).c_str(), name.c_str());
  return co_trc_fn_.ret(0);
}
