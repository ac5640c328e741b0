// 'LD' (rb_list_dynentries): the member targets of a dynamic group with
// each member's description, a buffer at a time. The group is a stored
// dynamic group named in the block (kind 31) or a dynamic-group definition
// carried in the block and evaluated without being stored. The members are
// computed once, when the list opens; later calls hand them out.
//
// Block (behind RB_COMMON; list handle at 16, flags at 20 as for 'LS'):
//   4280 entry count u16 (in: most wanted, out: returned)  4282 group kind
//   u16  4284 entry length u16 (only for the send length)  4288 on a first
//   call the group name[64] or a definition (stored dynamic-group layout,
//   4396 bytes); the answer: on a first call the member list's 152-byte
//   head, then the entries {target name[64], description[60]}.
//
// The list (task memory under a session anchor of kind
// RBH_ANCHOR_DYN_LIST): cursor u32, member-list size u32, then the member
// list (152-byte head, 64-byte names), sized for every defined target.
//
// Invariants:
//  1. Entries are written only where the block holds them; the count is cut
//     to that room.
//  2. The send length is 4288 plus the entries times the entry length (plus
//     the head on a first call), never more than the block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "mora/co/trace.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/list_filters.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"

namespace {

constexpr uint32_t kRights = 0x40F3F3;
constexpr uint16_t kFirst = 1, kLast = 4;
constexpr uint32_t kTargetHead = 148;
constexpr size_t kDescr = 64, kNameLen = 64, kDescrLen = 60;
constexpr size_t kDefinitionLen = 4396;

struct DynList {
  uint32_t cursor;
  uint32_t size;  // bytes of the member list behind
  uint8_t* members() { return reinterpret_cast<uint8_t*>(this + 1); }
  uint32_t count() {
    return std::min<uint32_t>(co::bytes::load16le(members() + TG_COUNT_OFF), (size - SF_GROUP_HEAD) / kNameLen);
  }
};

// First call: the member list under a new anchor.
uint16_t open_list(CO_CTX ctx, const rh::Block& b, uint32_t* anchor, DynList** list) {
  const uint32_t size = SF_GROUP_HEAD + kNameLen * (rh::db_control(ctx).num_trgs_actual + 10);
  void* mem = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_DYN_LIST, sizeof(DynList) + size, anchor, &mem); rc != 0)
    return rc;
  *list = static_cast<DynList*>(mem);
  (*list)->size = size;
  if (b.u16(RB_LS_TYPE) == DB_DTG) {
    const std::string name = b.text(RB_LS_ENTRIES, kNameLen);
    return rbh_read_dyngroup(ctx, name.c_str(), (*list)->members(), size);
  }
  auto def = std::make_unique<DB_DYN_TARGET_GROUP>();
  const std::string raw = b.raw(RB_LS_ENTRIES, kDefinitionLen);
  std::memcpy(def.get(), raw.data(), raw.size());
  return rh::build_dyn_group(ctx, *def, (*list)->members(), size);
}

// The next members from the cursor, written from `at`: 0, RB_NO_MORE, or the
// code of a member's lookup (0x2002 when it is no target any more).
uint16_t fill(CO_CTX ctx, rh::Block& b, DynList& l, size_t at, uint16_t* count) {
  *count = 0;
  const size_t room = b.size() > at ? (b.size() - at) / RB_LD_ENTRY_LEN : 0;
  const size_t wanted = std::min<size_t>(b.u16(RB_LS_COUNT), room);
  co_trc2(ctx, 3, TRC_RB, "rb_list_dynentries", "got number of entries from UI %d entries", b.u16(RB_LS_COUNT));
  while (*count < wanted) {
    if (l.cursor >= l.count()) {
      co_trc2(ctx, 3, TRC_RB, "rb_list_dynentries", "RB_NO_MORE ");
      return RB_NO_MORE;
    }
    const std::string name(co::bytes::field_get(
        reinterpret_cast<const char*>(l.members() + SF_GROUP_HEAD + kNameLen * l.cursor), kNameLen));
    uint8_t head[kTargetHead] = {};
    const char* key = name.c_str();
    if (uint16_t rc = db_get(ctx, DB_TRG, 1, &key, head, sizeof head); rc != 0) return rc;
    const size_t entry = at + size_t{*count} * RB_LD_ENTRY_LEN;
    b.put_text(entry, kNameLen, name);
    b.put_text(entry + kNameLen, kDescrLen,
               co::bytes::field_get(reinterpret_cast<const char*>(head + kDescr), kDescrLen));
    ++*count;
    ++l.cursor;
  }
  return 0;
}

}  // namespace

uint16_t rb_list_dynentries(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  uint16_t rc = rbh_auth(ctx, block, kRights, nullptr, 0, 0);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS) ? b.u16(RB_OFF_LIST_FLAGS) : kFirst | kLast;
  const bool first = rc == 0 && flags & kFirst;
  uint32_t anchor = first ? 0 : b.u32(RB_OFF_ANCHOR);
  DynList* list = nullptr;
  uint16_t count = 0;
  if (first) {
    rc = open_list(ctx, b, &anchor, &list);
    if (rc == 0) rh::put_bytes(b, RB_LS_ENTRIES, list->members(), RB_LD_HEAD_LEN);
  } else if (rc == 0) {
    void* mem = nullptr;
    rc = rbh_anchor_get(ctx, anchor, RBH_ANCHOR_DYN_LIST, &mem);
    list = static_cast<DynList*>(mem);
  }
  if (rc == 0) rc = fill(ctx, b, *list, RB_LS_ENTRIES + (first ? RB_LD_HEAD_LEN : 0), &count);
  b.put16(RB_LS_COUNT, count);
  if (list && (rc != 0 || flags & kLast)) rbh_anchor_free(ctx, anchor, RBH_ANCHOR_DYN_LIST);
  b.put32(RB_OFF_ANCHOR, list && rc == 0 && !(flags & kLast) ? anchor : 0);
  const size_t sent = RB_LS_ENTRIES + (first ? RB_LD_HEAD_LEN : 0) + size_t{count} * b.u16(RB_LS_ENTRY_LEN);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(std::min(sent, b.size())));
  return co_trc_fn_.ret(rc);
}
