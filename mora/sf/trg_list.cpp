// Expansion of a list of target and group names into the list of targets
// they reach: a target stands for itself, a static group for its members, a
// dynamic group for the members its rule and filters give now. Each target
// is listed once, at its first place; fully disconnected targets only when
// the caller asks for them.
//
// Two passes over the input: the first counts the room the result needs (a
// dynamic group counts as every target now defined, plus 10), the second
// fills it. Every addition is bounded by that room (lists.cpp).
//
// Locks: none of its own; every database call takes the database's.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

using co::bytes::field_get;

constexpr uint32_t kGroupLen = sizeof(DB_TARGET_GROUP);
constexpr uint32_t kDynLen = sizeof(DB_DYN_TARGET_GROUP);
constexpr uint32_t kTargetHead = 148;

uint32_t targets_defined() { return reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl)->num_trgs_actual; }

// A work buffer of task memory; null after KVXSF012E with its label.
struct Work {
  sf::TaskMem mem;
  uint32_t size;
  Work(CO_CTX ctx, uint32_t n, const char* label) : mem(ctx, n, label), size(n) {
    if (!mem.get()) co_log2(ctx, KVXSF012E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", label, n);
  }
  uint8_t* data() const { return mem.get<uint8_t>(); }
};

// What a name of the input is.
enum class Kind { kTarget, kGroup, kDynamic, kUndefined };

struct Resolved {
  Kind kind;
  uint16_t rc;  // a database error, else 0
};

// Reads the name as a target, a static group and a dynamic group, in this
// order, into the work buffers; `point` numbers the read for KVXSF011E.
Resolved resolve(CO_CTX ctx, const std::string& name, TRG_CNTL* target, const Work& group, const Work& dyn,
                 bool first_pass) {
  const char* key = name.c_str();
  uint16_t rc = sf::read_target(ctx, key, target, kTargetHead);
  if (rc == 0) return {Kind::kTarget, 0};
  auto db_error = [&](int point) {
    co_log2(ctx, KVXSF011E, nullptr, CO_MSG_LOG, nullptr, "%x|db_get|%d", rc, point);
    return Resolved{Kind::kUndefined, rc};
  };
  if (rc != DBE_NOT_FOUND) return db_error(first_pass ? 10 : 30);
  rc = db_get(ctx, DB_TG, 1, &key, group.data(), group.size);
  if (rc == 0) return {Kind::kGroup, 0};
  if (rc != DBE_NOT_FOUND) return db_error(first_pass ? 10 : 20);
  rc = db_get(ctx, DB_DTG, 1, &key, dyn.data(), dyn.size);
  if (rc == 0) return {Kind::kDynamic, 0};
  if (rc != DBE_NOT_FOUND && !first_pass) return db_error(50);
  return {Kind::kUndefined, 0};
}

// Adds the members of a group whose target records can be read, fully
// disconnected ones only when they are asked for.
void add_checked(CO_CTX ctx, TRG_LIST* list, uint32_t capacity, const uint8_t* group, uint32_t size,
                 uint16_t include_disconnected) {
  const uint32_t n = std::min<uint32_t>(co::bytes::load16le(group + TG_COUNT_OFF), (size - SF_GROUP_HEAD) / SF_NAME_LEN);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string name(field_get(reinterpret_cast<const char*>(group) + SF_GROUP_HEAD + i * SF_NAME_LEN, SF_NAME_LEN));
    TRG_CNTL t{};
    if (sf::read_target(ctx, name.c_str(), &t, kTargetHead) != 0) continue;
    if ((t.mode & DB_TARGET_DISCONNECTED) && !include_disconnected) continue;
    sf::list_add(list, capacity, name.c_str());
  }
}

// Adds the members of a group: as they are when the group has no fully
// disconnected member, else through their target records.
void add_members(CO_CTX ctx, TRG_LIST* list, uint32_t capacity, const uint8_t* group, uint32_t size,
                 uint16_t include_disconnected) {
  if (group[TG_MODE_OFF] & DB_TARGET_DISCONNECTED) return add_checked(ctx, list, capacity, group, size, include_disconnected);
  const uint32_t n = std::min<uint32_t>(co::bytes::load16le(group + TG_COUNT_OFF), (size - SF_GROUP_HEAD) / SF_NAME_LEN);
  for (uint32_t i = 0; i < n; ++i)
    sf::list_add(list, capacity, reinterpret_cast<const char*>(group) + SF_GROUP_HEAD + i * SF_NAME_LEN);
}

}  // namespace

void add_trg_to_list2(CO_CTX ctx, TRG_LIST* list, const void* group, uint16_t include_disconnected) {
  CO_TRACE_FUNCTION(ctx);
  // A built group (a dynamic group or the group ALL) may hold more members
  // than a stored static group: the caller's group is as long as its count.
  const auto* g = static_cast<const uint8_t*>(group);
  add_checked(ctx, list, sf::list_capacity(ctx, list), g,
              SF_GROUP_HEAD + SF_NAME_LEN * uint32_t{co::bytes::load16le(g + TG_COUNT_OFF)}, include_disconnected);
}

uint16_t sf_trg_list(CO_CTX ctx, TRG_LIST** result, const TRG_LIST* input, uint16_t include_disconnected) {
  CO_TRACE_FUNCTION(ctx);
  *result = nullptr;
  Work group(ctx, kGroupLen, "TRG_GROUP");
  Work dyn(ctx, kDynLen, "DYN_TRG_GROUP");
  Work members(ctx, SF_NAME_LEN * targets_defined() + SF_GROUP_SLACK, "DYNAMIC_GROUP");
  if (!group.data() || !dyn.data() || !members.data()) return co_trc_fn_.ret(SF_RC_NOT_BUILT);

  uint64_t room = 0;
  bool undefined = false;
  TRG_CNTL target{};
  for (uint32_t i = 0; i < input->count; ++i) {
    const std::string name(field_get(sf_list_name(input, i), SF_NAME_LEN));
    const Resolved r = resolve(ctx, name, &target, group, dyn, true);
    if (r.rc) return co_trc_fn_.ret(r.rc);
    switch (r.kind) {
      case Kind::kTarget: room += 1; break;
      case Kind::kGroup: room += std::min<uint16_t>(co::bytes::load16le(group.data() + TG_COUNT_OFF), TG_MAX_MEMBERS); break;
      case Kind::kDynamic: room += targets_defined() + 10; break;
      case Kind::kUndefined: room += 1, undefined = true; break;
    }
  }
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(room, UINT16_MAX));
  TRG_LIST* list = sf::new_list(ctx, capacity, "TRG_LIST", "TRG_LIST");
  if (!list) return co_trc_fn_.ret(SF_RC_NOT_BUILT);

  for (uint32_t i = 0; i < input->count; ++i) {
    const std::string name(field_get(sf_list_name(input, i), SF_NAME_LEN));
    const Resolved r = resolve(ctx, name, &target, group, dyn, false);
    uint16_t rc = r.rc;
    switch (r.kind) {
      case Kind::kTarget:
        if (!(target.mode & DB_TARGET_DISCONNECTED) || include_disconnected) sf::list_add(list, capacity, name.c_str());
        break;
      case Kind::kGroup: add_members(ctx, list, capacity, group.data(), group.size, include_disconnected); break;
      case Kind::kDynamic:
        std::memcpy(members.data(), dyn.data(), SF_GROUP_HEAD);
        co::bytes::store16le(members.data() + TG_COUNT_OFF, 0);
        rc = sf_build_dyn_group(ctx, dyn.data(), members.data(), members.size);
        if (rc == 0) add_members(ctx, list, capacity, members.data(), members.size, include_disconnected);
        break;
      case Kind::kUndefined:
        if (rc) break;
        co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        undefined = true;
        break;
    }
    if (rc) {
      co_free_int(ctx, list, "sf_trg_list");
      return co_trc_fn_.ret(rc);
    }
  }
  *result = list;
  return co_trc_fn_.ret(undefined ? SF_RC_UNDEFINED : 0);
}
