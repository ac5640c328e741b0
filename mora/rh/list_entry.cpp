// 'LE' (rb_list_entry): the target configurations, static groups, dynamic
// groups or mixtures of these, page by page; list type 10 (the CM status)
// is list_cm_status's (list_cm_status.cpp).
//
// Block (behind RB_COMMON; the list anchor names the name list between
// calls, list flags 1 first, 2 next, 4 last: released after the answer):
//   28 name filter[64]   92 type mask and flags u16   94 mode mask u8
//   95 OS filter u8   96 OS mask low u16   98 OS mask high u16
//   100 further filter fields (the CM status list)
//   4282 count u16 (in: wanted; out: returned)   4284 list type u16
//   4286 record length u16   4288 total u16   4290 the records
// Send length = record length x count + 4290; no more records are returned
// than the block holds.
//
// Name list: task memory under a session anchor (RBH_ANCHOR_LIST): a list
// control block (cursor = index of the next name) followed by 68-byte
// entries {db_id u32, name[64]}, sorted by name in the locale's collating
// order and, for a name that several kinds share, target before static
// group before dynamic group. Each entry carries its kind, so a name that a
// static and a dynamic group share is listed once as each, whatever else
// bears it. The list is a snapshot of the first call; records are read when
// their page is asked for (one deleted in between ends the walk with its
// database code).
#include "mora/rh/list_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kFilter = RB_LE_FILTER, kTypeMask = RB_LE_TYPES, kModeMask = RB_LE_MODES, kOsFilter = RB_LE_OS,
                 kOsLow = RB_LE_OS_LOW, kOsHigh = RB_LE_OS_HIGH;
constexpr uint16_t kDontShowFocal = 0x200, kDontShowOwn = 0x400, kShowOwn = 0x800;
constexpr uint8_t kNoCm = 0x01;
constexpr uint8_t kOsAny = 99;
constexpr size_t kHeadLen = sizeof(TRG_CNTL);  // the common head of targets and groups
constexpr uint32_t kTargetsRights = 0x33F3;
constexpr uint16_t kFirst = 1, kLast = 4;

struct Entry {
  uint32_t db_id;
  char name[64];
};
static_assert(sizeof(Entry) == TG_NAME_ELEM_LEN);

// The anchor's memory: the list control block, then the entries.
struct NameList {
  LCB lcb;
  Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
};

int kind_rank(uint32_t db_id) { return db_id == DB_TRG ? 0 : db_id == DB_TG ? 1 : 2; }

bool has_targets(uint16_t type) { return type == DB_TRG || type == RB_LE_TRG_GRP || type == RB_LE_ALL; }
bool has_groups(uint16_t type) { return type == DB_TG || type == RB_LE_TRG_GRP || type == RB_LE_GROUPS || type == RB_LE_ALL; }
bool has_dyn_groups(uint16_t type) { return type == DB_DTG || type == RB_LE_GROUPS || type == RB_LE_ALL; }

// Every target name as an entry: 0 or the database's code (0x2013 with the
// names that fitted).
uint16_t add_targets(CO_CTX ctx, std::vector<Entry>& out) {
  const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  const uint32_t capacity = std::min<uint32_t>(db->num_trgs_actual + 10, 0xFFFF);
  std::vector<char> names(size_t{capacity} * 64);
  uint16_t count = 0, index = 0;
  const uint16_t rc = db_start_list(ctx, DB_TRG, nullptr, names.data(), static_cast<uint32_t>(names.size()), &count, &index);
  if (rc != 0 && rc != DBE_SMALL_LIST) return rc;
  for (uint16_t i = 0; i < std::min<uint32_t>(count, capacity); ++i) {
    Entry e{DB_TRG, {}};
    std::memcpy(e.name, names.data() + size_t{i} * 64, 64);
    out.push_back(e);
  }
  return rc;
}

// Every group of one kind: 0 or the code of the listing (0x2013 with the
// names that fitted).
uint16_t add_groups(CO_CTX ctx, uint16_t (*lister)(CO_CTX, LCB**), std::vector<Entry>& out) {
  LCB* lcb = nullptr;
  const uint16_t rc = lister(ctx, &lcb);
  if (lcb) {
    const auto* e = reinterpret_cast<const Entry*>(reinterpret_cast<const std::byte*>(lcb) + lcb->list_offset);
    out.insert(out.end(), e, e + lcb->count);
    co_free_int(ctx, lcb, "rb_list_entry");
  }
  return rc;
}

// First call: the sorted name list under a new anchor. 0, or 0x2013 when a
// listing was short (the list holds what fitted), or a failure's code.
uint16_t build_list(CO_CTX ctx, rh::Block& b, uint16_t type, NameList** list) {
  std::vector<Entry> names;
  uint16_t short_rc = 0;
  auto take = [&](uint16_t rc) {
    if (rc == DBE_SMALL_LIST) short_rc = rc;
    return rc == 0 || rc == DBE_SMALL_LIST;
  };
  if (has_targets(type)) {
    const uint16_t rc = add_targets(ctx, names);
    if (!take(rc)) return rc;
  }
  if (has_groups(type)) {
    const uint16_t rc = add_groups(ctx, list_groups, names);
    if (!take(rc)) return rc;
  }
  if (has_dyn_groups(type)) {
    const uint16_t rc = add_groups(ctx, list_dyn_groups, names);
    if (!take(rc)) return rc;
  }
  std::stable_sort(names.begin(), names.end(), [](const Entry& a, const Entry& c) {
    const std::string x(bytes::field_get(a.name, 64)), y(bytes::field_get(c.name, 64));
    const int order = std::strcoll(x.c_str(), y.c_str());
    return order != 0 ? order < 0 : kind_rank(a.db_id) < kind_rank(c.db_id);
  });
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(names.size(), 0xFFFF));
  uint32_t anchor = 0;
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_LIST, sizeof(NameList) + n * sizeof(Entry), &anchor, &memory))
    return rc;
  b.put32(RB_OFF_ANCHOR, anchor);
  *list = static_cast<NameList*>(memory);
  (*list)->lcb = {sizeof(LCB), sizeof(Entry), n, n, 0};
  std::copy_n(names.begin(), n, (*list)->entries());
  return short_rc;
}

uint32_t record_size(uint32_t db_id) {
  return db_id == DB_TRG ? sizeof(DB_TARGET_CONFIG) : db_id == DB_TG ? sizeof(DB_TARGET_GROUP)
                                                                     : sizeof(DB_DYN_TARGET_GROUP);
}

// One name of the list into `out` (record length bytes) when it passes the
// filter: 0 with *shown, or the read's code.
uint16_t list_one(CO_CTX ctx, const rh::Block& b, const Entry& e, std::byte* out, uint16_t length, bool* shown) {
  *shown = false;
  std::vector<std::byte> work(std::max<size_t>(length, kHeadLen));
  const uint32_t want = std::min<uint32_t>(std::max<uint32_t>(length, kHeadLen), record_size(e.db_id));
  const std::string name(bytes::field_get(e.name, 64));
  const char* key = name.c_str();
  if (uint16_t rc = db_get(ctx, static_cast<int32_t>(e.db_id), 1, &key, work.data(), want); rc != 0) return rc;
  if (!match_target(ctx, b.data(), work.data())) return 0;
  sf_sort_list(ctx, static_cast<uint16_t>(e.db_id), length, work.data());
  rh::hide_target_password(ctx, work.data(), length);
  std::memcpy(out, work.data(), length);
  *shown = true;
  return 0;
}

// Step 4: the records from the cursor. 0, RB_NO_MORE at the end of the
// list, or the code of a failing read.
uint16_t walk(CO_CTX ctx, rh::Block& b, NameList& list, uint16_t length, uint16_t* returned) {
  *returned = 0;
  const size_t room = (b.size() - RB_LE_RECORDS) / length;
  const uint16_t wanted = static_cast<uint16_t>(std::min<size_t>(b.u16(RB_LE_COUNT), room));
  auto* records = static_cast<std::byte*>(b.data()) + RB_LE_RECORDS;
  while (*returned < wanted) {
    if (list.lcb.index >= list.lcb.count) return RB_NO_MORE;
    const Entry& e = list.entries()[list.lcb.index++];
    bool shown = false;
    if (uint16_t rc = list_one(ctx, b, e, records + size_t{*returned} * length, length, &shown); rc != 0) return rc;
    if (shown) ++*returned;
  }
  return list.lcb.index >= list.lcb.count ? RB_NO_MORE : 0;
}

uint16_t list_rights(CO_CTX ctx, const void* block, uint16_t type) {
  uint32_t mask = 0;
  if (type == DB_TRG || type == DB_TG || type == DB_DTG || type == RB_LE_TRG_GRP || type == RB_LE_GROUPS ||
      type == RB_LE_ALL)
    mask = kTargetsRights;
  else if (type == DB_CMS)
    mask = RB_LE_CMS_RIGHTS;
  return rbh_auth(ctx, block, mask, nullptr, 0, 1);
}

// ---- the API trace -------------------------------------------------------------------

// Clears the stored password of every target record that an answer holds.
void mask_records(CO_CTX, rh::Block& copy, uint16_t direction) {
  rh::mask_list_passwords(copy, {RB_LE_COUNT, RB_LE_TYPE, RB_LE_RECLEN, RB_LE_RECORDS}, direction);
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_LIST_ENTRY, mask_records);
  return true;
}();

}  // namespace

void rh::mask_list_passwords(Block& copy, const ListWords& at, uint16_t direction) {
  const uint16_t type = copy.u16(at.type), length = copy.u16(at.length);
  size_t field = 0, width = 0;
  if (type == DB_USR) field = offsetof(USER_DEFINITION, password), width = sizeof(USER_DEFINITION::password);
  if (has_targets(type)) field = offsetof(TRG_CNTL, password), width = sizeof(TRG_CNTL::password);
  if (direction != RBH_TRACE_RESPONSE || width == 0 || length <= field || copy.size() <= at.entries) return;
  const size_t n = std::min<size_t>(copy.u16(at.count), (copy.size() - at.entries) / length);
  for (size_t i = 0; i < n; ++i) copy.clear(at.entries + i * length + field, std::min<size_t>(width, length - field));
}

uint16_t list_groups(CO_CTX ctx, LCB** list) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_list_groups(ctx, list));
}

uint16_t list_dyn_groups(CO_CTX ctx, LCB** list) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_list_dyn_groups(ctx, list));
}

uint16_t match_target(CO_CTX ctx, const void* block, const void* record) {
  const rh::Block b(const_cast<void*>(block));
  const auto* r = static_cast<const uint8_t*>(record);
  const std::string name(bytes::field_get(reinterpret_cast<const char*>(r), 64));
  const std::string filter = b.text(kFilter, 64);
  if (!filter.empty() && !rbh_match_name(ctx, filter.c_str(), name.c_str())) return 0;
  const uint16_t flags = b.u16(kTypeMask);
  const uint8_t type = r[offsetof(TRG_CNTL, type)], mode = r[offsetof(TRG_CNTL, mode)];
  const RBH_CONN* conn = rbh_conn(ctx);
  if (name == rh::field(conn->target)) {
    if (flags & kShowOwn) return type & kNoCm ? 0 : 1;
    if (flags & kDontShowOwn) return 0;
  }
  if (!(type & (flags & 0xFF)) || !(mode & b.raw(kModeMask, 1).front())) return 0;
  if (b.raw(kOsFilter, 1).front() != 0 && !(type & DB_TARGET_REMOTE)) {
    const uint8_t os = r[offsetof(TRG_CNTL, os_code)];
    const uint32_t masks = uint32_t{b.u16(kOsHigh)} << 16 | b.u16(kOsLow);
    const uint32_t bit = os == kOsAny ? 0xFFFFFFFF : os < 32 ? 1u << os : 0;
    if (!(masks & bit)) return 0;
  }
  if (mode & DB_TARGET_FOCAL && flags & kDontShowFocal) return 0;
  const uint32_t tak = bytes::load32le(r + offsetof(TRG_CNTL, trg_acc_keys));
  return (tak & conn->tak) == tak ? 1 : 0;
}

uint16_t rb_list_entry(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t type = b.u16(RB_LE_TYPE);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  const uint16_t length = b.u16(RB_LE_RECLEN);
  uint16_t rc = list_rights(ctx, block, type);
  uint16_t returned = 0, short_rc = 0;
  if (rc == 0 && type == DB_CMS) return co_trc_fn_.ret(list_cm_status(ctx, block));
  if (rc == 0 && length == 0) rc = RB_RC_SHORT_BLOCK;
  NameList* list = nullptr;
  if (rc == 0 && flags & kFirst) {
    rc = build_list(ctx, b, type, &list);
    if (rc == DBE_SMALL_LIST) {
      short_rc = rc;
      rc = 0;
    }
  } else if (rc == 0) {
    void* memory = nullptr;
    rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_LIST, &memory);
    list = static_cast<NameList*>(memory);
  }
  if (rc == 0) rc = walk(ctx, b, *list, length, &returned);
  b.put16(RB_LE_COUNT, returned);
  if (list) b.put16(RB_LE_TOTAL, list->lcb.count);
  if (rc != 0 || flags & kLast) rh::end_anchor(ctx, b, RBH_ANCHOR_LIST, rc);
  if (rc == 0 && short_rc) rc = short_rc;
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_LE_RECORDS + returned * length));
  return co_trc_fn_.ret(rc);
}
