// 'AE' (rb_add_entry): adds, replaces or updates one record of the server
// database, sent in one or more pieces; the piece protocol, the write path
// common to every record family, and the table of families.
//
// Block behind the header (all integers little-endian):
//   16 list anchor u32: the assembly buffer between pieces (0 after it ends)
//   20 list flags u16: 1 first piece, 2 next, 4 last (5 both; 0 is taken
//      as 5 and written back as 5)
//   28 action u16 (1 add, 2 update, 3 add or replace)   30 record length u16
//   32 entry type u16 (db_id)   34 piece length u16   36 key number u16
//   38 key-0 offset u16   40 key-1 offset u16   42 the piece
//
// Assembly buffer (task memory under an anchor of the session's handle
// table, kind RBH_ANCHOR_ASSEMBLY):
//   0 position u32 (record bytes received)   4 record length u32
//   8 room u32   12 entry type u16   14 reserved u16   16 the record (room
//   bytes: the family's full record size at least, zero past the record
//   length) and one NUL byte
//
// Piece protocol (state of one session):
//   no add --first piece--> assembling --next piece--> assembling
//        ^                      |  last piece, or any failure: buffer freed,
//        +----------------------+  anchor 0 in the answer
// Invariants:
//  1. Nothing is written to the database before the last piece.
//  2. A continuation is taken only under the anchor that the session's
//     first piece got, for the same entry type and record length, and only
//     when the piece lies inside its block and inside the record; anything
//     else is refused and writes nothing.
//  3. The rules of a family that read the record run once it is whole
//     (at the last piece); rights-only rules run at the first piece.
//
// Locks: the last piece, from the existence test to the follow-up of the
// write, runs under RBH_SEMA4, so no two adds interleave in any process.
#include <algorithm>
#include <cstring>
#include <new>

#include "mora/co/cfg.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/add_entry.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"

namespace rh::add {

std::unique_ptr<uint8_t[]> zeroed(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

std::string text_at(const uint8_t* record, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(record) + offset;
  return std::string(p, strnlen(p, width));
}

void encode_pwd(CO_CTX ctx, uint8_t* field) {
  constexpr size_t kPwdLen = 16;
  char buf[kPwdLen + 1] = {};
  std::memcpy(buf, field, kPwdLen);
  co_crypt_pwd(ctx, buf);
  std::memcpy(field, buf, kPwdLen);
  std::memset(buf, 0, sizeof buf);
}

}  // namespace rh::add

namespace {

using rh::add::AddCall;
using Rule = uint16_t (*)(AddCall&);

constexpr size_t kAction = 28, kRecLen = 30, kType = 32, kPieceLen = 34, kKeyNo = 36, kKey0 = 38, kKey1 = 40;
constexpr size_t kPiece = 42;
constexpr uint16_t kFirst = 1, kLast = 4, kSingle = 5;

// What a family requires. `first` reads the record and runs once it is
// whole; without it the family's first piece is a rights test of `rights`.
struct Family {
  int32_t type;
  uint32_t full_size;  // the record size that the database's put may read
  uint32_t rights;
  Rule first;
  Rule before_write;  // under RBH_SEMA4, before the sort
  Rule read_stored;   // after the sort
  Rule to_write;      // makes AddCall::to_write
  Rule after_write;
};

using namespace rh::add;
constexpr Family kFamilies[] = {
    {DB_CFG, sizeof(BN_CFG), 0, base_config_first, nullptr, nullptr, nullptr, nullptr},
    {DB_TRG, sizeof(DB_TARGET_CONFIG), 0, target_first, target_group_before_write, target_read_stored, nullptr,
     target_after_write},
    {DB_PRM, sizeof(DB_TARGET_PARMS), 0x20002, nullptr, parms_before_write, parms_hw_read_stored, nullptr,
     parms_hw_after_write},
    {DB_TG, sizeof(DB_TARGET_GROUP), 0, group_first, target_group_before_write, nullptr, nullptr, nullptr},
    {DB_DTG, sizeof(DB_DYN_TARGET_GROUP), 0, group_first, target_group_before_write, nullptr, nullptr, nullptr},
    {DB_UA, sizeof(DB_USER_AUTH), 0x2000, nullptr, nullptr, nullptr, nullptr, nullptr},
    {DB_UCF, 0, 0x2000, nullptr, nullptr, nullptr, nullptr, nullptr},
    {DB_THW, sizeof(DB_TARGET_HW), 0x20002, nullptr, nullptr, parms_hw_read_stored, hw_to_write,
     parms_hw_after_write},
    {DB_USR, sizeof(USER_DEFINITION), 0, user_first, user_before_write, user_read_stored, nullptr, user_after_write},
    {DB_APR, sizeof(AUTH_PROFILE), 0, profile_first, nullptr, nullptr, nullptr, nullptr},
    {DB_TAK, sizeof(ak_table), 0, key_table_first, nullptr, nullptr, nullptr, nullptr},
    {DB_DAK, sizeof(ak_table), 0, key_table_first, nullptr, nullptr, nullptr, nullptr},
    {DB_SHT, sizeof(DB_TARGET_PARMS), 0x20002, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Any type the table does not name, but the CM status, which 'AE' never writes.
constexpr Family kOther{-1, 0, 2, nullptr, nullptr, nullptr, nullptr, nullptr};

const Family& family_of(uint16_t type) {
  for (const Family& f : kFamilies)
    if (f.type == type) return f;
  return kOther;
}

struct Assembly {
  uint32_t position;
  uint32_t length;
  uint32_t room;
  uint16_t type;
  uint16_t reserved;
};
static_assert(sizeof(Assembly) == 16);

uint8_t* record_of(Assembly* a) { return reinterpret_cast<uint8_t*>(a + 1); }

uint16_t new_assembly(CO_CTX ctx, rh::Block& b, uint16_t type, uint32_t length, Assembly** out) {
  const uint32_t room = std::max(length, family_of(type).full_size);
  uint32_t anchor = 0;
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_ASSEMBLY, sizeof(Assembly) + room + 1, &anchor, &memory);
      rc != 0)
    return rc;
  *out = static_cast<Assembly*>(memory);
  **out = Assembly{0, length, room, type, 0};
  b.put32(RB_OFF_ANCHOR, anchor);
  return 0;
}

uint16_t continued_assembly(CO_CTX ctx, const rh::Block& b, uint16_t type, uint32_t length, Assembly** out) {
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_ASSEMBLY, &memory); rc != 0) return rc;
  auto* a = static_cast<Assembly*>(memory);
  // A piece of another record is not a continuation of this one.
  if (a->type != type || a->length != length) return RB_RC_BAD_ANCHOR;
  *out = a;
  return 0;
}

// Step 4: the piece into the buffer; it must lie inside its block and
// inside the record.
uint16_t take_piece(const rh::Block& b, Assembly& a) {
  const uint16_t piece_len = b.u16(kPieceLen);
  if (!b.holds(kPiece + size_t{piece_len}) || piece_len > a.length - a.position) return RB_RC_SHORT_BLOCK;
  std::memcpy(record_of(&a) + a.position, static_cast<const uint8_t*>(b.data()) + kPiece, piece_len);
  a.position += piece_len;
  return 0;
}

// Step 7: the existence test of actions 1 and 2.
uint16_t existence(AddCall& c) {
  if (c.action == kActionReplace) return 0;
  uint8_t none = 0;
  const uint16_t rc = db_get(c.ctx, c.type, c.key_no, c.keys, &none, 0);
  if (rc == 0 && c.action == kActionAdd) return RB_RC_EXISTS;
  if (rc != 0 && c.action == kActionUpdate) return RB_RC_NOT_FOUND;
  return 0;
}

uint16_t run(Rule rule, AddCall& c) { return rule ? rule(c) : 0; }

// Steps 6 to 12, under RBH_SEMA4.
uint16_t write_record(AddCall& c, const Family& f) {
  rh::Sema4Hold hold(c.ctx);
  if (hold.rc() != 0) return RB_RC_INTERNAL;
  if (uint16_t rc = existence(c); rc != 0) return rc;
  if (uint16_t rc = run(f.before_write, c); rc != 0) return rc;
  sf_sort_list(c.ctx, c.type, static_cast<uint16_t>(c.length), c.record);
  if (uint16_t rc = run(f.read_stored, c); rc != 0) return rc;
  if (uint16_t rc = run(f.to_write, c); rc != 0) return rc;
  uint8_t* record = c.to_write ? c.to_write.get() : c.record;
  const uint16_t rc = db_put(c.ctx, c.type, c.key_no, c.keys, record, c.length);
  if (rc != 0 && rc != DBE_REPLACED) return rc;
  return run(f.after_write, c);
}

// The last piece: the record is whole.
uint16_t last_piece(CO_CTX ctx, rh::Block& b, Assembly& a) {
  const Family& f = family_of(a.type);
  const uint16_t key0 = b.u16(kKey0), key1 = b.u16(kKey1);
  if (key0 >= a.length || key1 >= a.length) return RB_RC_SHORT_BLOCK;
  AddCall c{};
  c.ctx = ctx;
  c.block = b.data();
  c.remote = b.u32(RB_OFF_CONN_HANDLE) != 0;
  c.action = b.u16(kAction);
  c.type = a.type;
  c.key_no = b.u16(kKeyNo);
  c.length = a.length;
  c.record = record_of(&a);
  c.keys[0] = reinterpret_cast<const char*>(c.record + key0);
  c.keys[1] = reinterpret_cast<const char*>(c.record + key1);
  if (uint16_t rc = run(f.first, c); rc != 0) return rc;
  return write_record(c, f);
}

uint16_t first_piece_rights(CO_CTX ctx, const rh::Block& b, uint16_t type) {
  if (type == DB_CMS) return RB_RC_NOT_AUTH;
  const Family& f = family_of(type);
  return f.first ? 0 : rbh_auth(ctx, b.data(), f.rights, nullptr, 0, 1);
}

uint16_t add_piece(CO_CTX ctx, rh::Block& b, uint16_t flags) {
  const uint16_t type = b.u16(kType);
  const uint32_t length = b.u16(kRecLen);
  Assembly* a = nullptr;
  if (flags & kFirst) {
    uint16_t rc = first_piece_rights(ctx, b, type);
    if (rc == 0) rc = new_assembly(ctx, b, type, length, &a);
    if (rc != 0) {
      b.put32(RB_OFF_ANCHOR, 0);
      return rc;
    }
  } else if (uint16_t rc = continued_assembly(ctx, b, type, length, &a); rc != 0) {
    // Not this session's add: its anchor is left as the client sent it.
    return rc;
  }
  uint16_t rc = take_piece(b, *a);
  if (rc == 0 && !(flags & kLast)) return 0;
  if (rc == 0) rc = a->position == a->length ? last_piece(ctx, b, *a) : RB_RC_SHORT_BLOCK;
  rbh_anchor_free(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_ASSEMBLY);
  b.put32(RB_OFF_ANCHOR, 0);
  return rc;
}

// ---- the API trace: the passwords of user and target records ----------------------

struct Secret {
  int32_t type;
  uint32_t offset, length;
};
constexpr Secret kSecrets[] = {
    {DB_USR, offsetof(USER_DEFINITION, password), sizeof(USER_DEFINITION::password)},
    {DB_TRG, offsetof(TRG_CNTL, password), sizeof(TRG_CNTL::password)},
};

// The record offset of the piece a block carries, when the session's state
// tells it.
bool piece_offset(CO_CTX ctx, const rh::Block& b, uint16_t direction, uint32_t* offset) {
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  if (flags == 0 || flags & kFirst) {
    *offset = 0;
    return true;
  }
  void* memory = nullptr;
  if (rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_ASSEMBLY, &memory) != 0) return false;
  const auto* a = static_cast<const Assembly*>(memory);
  const uint32_t piece_len = b.u16(kPieceLen);
  if (direction == RBH_TRACE_REQUEST) {
    *offset = a->position;
    return true;
  }
  if (a->position < piece_len) return false;
  *offset = a->position - piece_len;
  return true;
}

// Clears the password bytes that the piece covers; a piece whose place in
// the record is no longer known (its add ended) is cleared whole.
void mask_add_entry(CO_CTX ctx, rh::Block& b, uint16_t direction) {
  const uint16_t type = b.u16(kType);
  const uint32_t piece_len = b.u16(kPieceLen);
  for (const Secret& s : kSecrets) {
    if (s.type != type) continue;
    uint32_t start = 0;
    if (!piece_offset(ctx, b, direction, &start)) {
      b.clear(kPiece, std::min<size_t>(piece_len, b.size() > kPiece ? b.size() - kPiece : 0));
      return;
    }
    const uint32_t from = std::max(start, s.offset), to = std::min(start + piece_len, s.offset + s.length);
    if (from < to) b.clear(kPiece + (from - start), to - from);
  }
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_ADD_ENTRY, mask_add_entry);
  return true;
}();

}  // namespace

uint16_t rb_add_entry(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  if (flags == 0) {
    flags = kSingle;
    b.put16(RB_OFF_LIST_FLAGS, flags);
  }
  return co_trc_fn_.ret(add_piece(ctx, b, flags));
}
