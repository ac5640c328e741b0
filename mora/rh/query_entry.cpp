// 'QE' (rb_query_entry): one database record for a client, read whole on
// the first call and handed out in pieces on that and the following calls.
//
// Block (behind RB_COMMON; the list anchor names the record copy between
// calls, list flags 1 first, 2 next, 4 last; 0 is taken as 5):
//   28 reserved[4]   32 entry type u16   34 record length u16
//   36 piece length u16 (in: most bytes wanted; out: bytes returned)
//   38 key number u16   40 key-0 offset u16   42 key-1 offset u16
//   44 first call: the keys; every answer: the next piece of the record
// Send length = piece length + 44.
//
// Record copy: task memory under a session anchor (RBH_ANCHOR_RECORD), a
// list control block (entry length 1, one entry per record byte, index =
// bytes handed out) followed by the record. It lives from the first call to
// the call that hands out the last piece or fails.
//
// Keys come from the block: the key area is copied out of the block with a
// tail of zeros, so that the database reads of a key (names up to their
// terminator, global names of 76 bytes) never run past the bytes the client
// sent. A key offset outside the block is refused.
//
// Rights by entry type: db_read_auth. The target access key of a target or
// group is tested on every call. An agent's session (client kinds 2 and 5)
// reads the records of its own target only, whatever key names them: a
// target record holds the target's stored password hash, a group's record
// the names of other targets.
//
// API trace: the stored password of a user record (record offset 20) and of
// a target record (168) is cleared in the dumped copy wherever the piece
// covers it; a continuation request, which carries the client's copy of the
// previous piece, is dumped without its record area.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/query_entry.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/sf/kvxsf.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kFirst = 1, kLast = 4;
constexpr uint16_t kTargetStatus = 16;
constexpr uint16_t kMixTargetsGroups = 0xF000, kMixGroups = 0xF100, kMixAll = 0xF200;
constexpr size_t kRecordTak = 140;
constexpr size_t kKeyTail = 256;  // zeros behind the key area: longer than any key
constexpr uint32_t kMergeArea = sizeof(DB_TARGET_PARMS);
constexpr uint32_t kParmsHead = offsetof(DB_TARGET_PARMS, parm);
constexpr uint32_t kAnyRight = 0xFFFFFF;

struct SecretField {
  uint16_t type;
  uint32_t offset;
  uint32_t length;
};
constexpr SecretField kSecrets[] = {
    {DB_USR, offsetof(USER_DEFINITION, password), sizeof(USER_DEFINITION::password)},
    {DB_TRG, offsetof(TRG_CNTL, password), sizeof(TRG_CNTL::password)},
    {kMixTargetsGroups, offsetof(TRG_CNTL, password), sizeof(TRG_CNTL::password)},
    {kMixAll, offsetof(TRG_CNTL, password), sizeof(TRG_CNTL::password)},
};

bool target_or_group(uint16_t type) {
  return type == DB_TRG || type == DB_TG || type == DB_DTG || type == kMixTargetsGroups || type == kMixAll;
}

// Record types of one target or group, whose name leads the record. (The
// target status is no agent's to read: db_read_auth refuses it.)
bool of_a_target(uint16_t type) {
  return target_or_group(type) || type == kMixGroups || type == DB_PRM || type == DB_THW || type == DB_CMS;
}

// 0 when the session may read the record of `named`: RB_RC_NOT_AUTH
// (KVXRB171E) for an agent's session and another target or group.
uint16_t agent_scope(CO_CTX ctx, uint16_t type, std::string_view named) {
  const RBH_CONN& conn = *rbh_conn(ctx);
  if ((conn.client_kind != RB_CLIENT_AGENT && conn.client_kind != RB_CLIENT_AGENT2) || !of_a_target(type)) return 0;
  const std::string own = rh::field(conn.target);
  if (named == own) return 0;
  co_log2(ctx, KVXRB171E, nullptr, CO_MSG_LOG, nullptr, "%s|%.64s", own.c_str(), std::string(named).c_str());
  return RB_RC_NOT_AUTH;
}

// The record copy of the anchor.
struct Copy {
  LCB lcb;
  std::byte* record() { return reinterpret_cast<std::byte*>(this + 1); }
};

// The keys of the first call, bounded: a key is a pointer into a copy of
// the block's key area with a tail of zeros.
class Keys {
 public:
  // False when a key offset lies outside the block.
  bool read(const rh::Block& b) {
    const size_t area = b.size() - RB_QE_DATA;
    const uint16_t off0 = b.u16(RB_QE_KEY_OFF1), off1 = b.u16(RB_QE_KEY_OFF2);
    if (off0 >= area || off1 >= area) return false;
    // No read of a key passes kKeyTail bytes from its start, so the copy
    // ends there: a block carries a whole record's room (up to 32 KB) and
    // is read for every query.
    const size_t copied = std::min(area, size_t{std::max(off0, off1)} + kKeyTail);
    const std::string raw = b.raw(RB_QE_DATA, copied);
    bytes_.assign(raw.size() + kKeyTail, '\0');
    std::memcpy(bytes_.data(), raw.data(), raw.size());
    ptr_[0] = bytes_.data() + off0;
    ptr_[1] = bytes_.data() + off1;
    return true;
  }
  void* keys() { return ptr_; }
  const char* key(int i) const { return ptr_[i]; }

 private:
  std::vector<char> bytes_;
  const char* ptr_[2] = {};
};

std::string session_user(CO_CTX ctx) { return rh::field(rbh_conn(ctx)->user); }

// The agent's parameters with its server's shared tokens, the agent's
// value winning where both name a token.
uint16_t merged_parms(CO_CTX ctx, uint16_t key_no, Keys& keys, std::byte* record, uint32_t length) {
  std::unique_ptr<DB_TARGET_PARMS> sht, ipp;
  try {
    sht = std::make_unique<DB_TARGET_PARMS>();
    ipp = std::make_unique<DB_TARGET_PARMS>();
  } catch (const std::bad_alloc&) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", kMergeArea);
    return RB_RC_NO_MEMORY;
  }
  std::memset(sht.get(), 0, sizeof *sht);
  std::memset(ipp.get(), 0, sizeof *ipp);
  char server[64] = {};
  co_get_target(ctx, server, nullptr);
  const char* own = server;
  uint16_t rc = db_get(ctx, DB_SHT, 1, &own, sht.get(), kMergeArea);
  if (rc == DBE_NOT_FOUND) sht->num_parms = 0;
  else if (rc != 0) return rc;
  rc = db_get(ctx, DB_PRM, key_no, keys.keys(), ipp.get(), kMergeArea);
  if (rc == DBE_NOT_FOUND && sht->num_parms > 0) ipp->num_parms = 0;
  else if (rc != 0) return rc;

  const uint16_t n_sht = std::min(sht->num_parms, DB_MAX_TRG_PARMS);
  const uint16_t n_ipp = std::min(ipp->num_parms, DB_MAX_TRG_PARMS);
  std::vector<DB_TRG_PARM> all(size_t{n_sht} + n_ipp);
  std::copy_n(sht->parm, n_sht, all.begin());
  std::copy_n(ipp->parm, n_ipp, all.begin() + n_sht);
  uint16_t count = 0;
  const std::string target(bytes::field_get(keys.key(0), 64));
  sf_un_merge_ipp_sht(ctx, n_sht, n_ipp, all.data(), all.data() + n_sht, &count, target.c_str(), SF_MERGE);

  co::ByteWriter w(record, length);
  w.text(64, target, true);
  const uint32_t room = length > kParmsHead ? (length - kParmsHead) / sizeof(DB_TRG_PARM) : 0;
  const uint16_t fit = static_cast<uint16_t>(std::min<uint32_t>(count, room));
  w.seek(offsetof(DB_TARGET_PARMS, num_parms));
  w.u16(fit);
  w.seek(kParmsHead);
  w.bytes(all.data(), size_t{fit} * sizeof(DB_TRG_PARM));
  return 0;
}

// Step 3: the record of a stored type into the copy.
uint16_t read_stored(CO_CTX ctx, uint16_t type, uint16_t key_no, Keys& keys, std::byte* record, uint32_t length) {
  if (type == DB_TRG && key_no == 2) {
    char rr[16];
    std::memcpy(rr, keys.key(0), 8);
    std::memcpy(rr + 8, keys.key(1), 8);
    return db_trg_from_rr(ctx, rr, record, length);
  }
  if (type == DB_PRM && rbh_conn(ctx)->client_kind == RB_CLIENT_AGENT)
    return merged_parms(ctx, key_no, keys, record, length);
  return db_get(ctx, type, key_no, keys.keys(), record, length);
}

// Step 3: the record into the copy, once the session may read it.
uint16_t read_record(CO_CTX ctx, const rh::Block& b, std::byte* record, uint32_t length) {
  Keys keys;
  if (!keys.read(b)) return RB_RC_SHORT_BLOCK;
  const uint16_t type = b.u16(RB_QE_REC_TYPE);
  if (type == kTargetStatus) {
    const std::string target(bytes::field_get(keys.key(0), 64));
    return get_tg_stat(ctx, target.c_str(), record, length);
  }
  if (uint16_t rc = read_stored(ctx, type, b.u16(RB_QE_KEY_KIND), keys, record, length); rc != 0) return rc;
  const std::string named(
      bytes::field_get(reinterpret_cast<const char*>(record), std::min<uint32_t>(length, 64)));
  if (target_or_group(type)) rh::hide_target_password(ctx, record, length);
  return agent_scope(ctx, type, named);
}

// Step 3: a new record copy under a new anchor.
uint16_t first_call(CO_CTX ctx, rh::Block& b, Copy** copy) {
  const uint16_t length = b.u16(RB_QE_REC_SIZE);
  uint32_t anchor = 0;
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_RECORD, sizeof(Copy) + length, &anchor, &memory); rc != 0)
    return rc;
  b.put32(RB_OFF_ANCHOR, anchor);
  *copy = static_cast<Copy*>(memory);
  (*copy)->lcb = {sizeof(LCB), 1, length, length, 0};
  return read_record(ctx, b, (*copy)->record(), length);
}

// Step 4: the next piece into the block.
uint16_t next_piece(CO_CTX ctx, rh::Block& b, Copy& copy, uint16_t& flags) {
  const uint16_t type = b.u16(RB_QE_REC_TYPE);
  const uint32_t length = copy.lcb.size;
  const uint32_t position = copy.lcb.index;
  if (position > length) return RB_NO_MORE;
  const uint32_t room = b.size() - RB_QE_DATA;
  uint32_t piece = std::min<uint32_t>(b.u16(RB_QE_WANTED), room);
  const uint32_t left = length - position;
  if (left <= piece) {
    flags |= kLast;
    piece = left;
  } else if (piece == 0) {
    return RB_RC_SHORT_BLOCK;
  }
  sf_sort_list(ctx, type, static_cast<uint16_t>(length), copy.record());
  if (target_or_group(type) && length >= kRecordTak + 4) {
    const uint32_t tak = bytes::load32le(copy.record() + kRecordTak);
    if ((tak & rbh_conn(ctx)->tak) != tak) return RB_RC_TAK;
  }
  co::ByteWriter w(b.data(), b.size());
  w.seek(RB_QE_DATA);
  w.bytes(copy.record() + position, piece);
  copy.lcb.index = static_cast<uint16_t>(position + piece);
  b.put16(RB_QE_WANTED, static_cast<uint16_t>(piece));
  return 0;
}

// ---- the API trace -------------------------------------------------------------------

// Clears, in the dumped copy of a block, the stored passwords that its
// record area may hold: the piece of an answer, the keys of a first call
// (a client may send its record as the keys); the area of any other block
// (a later call carries the client's copy of the previous piece back) is
// cleared whole.
void mask_piece(CO_CTX ctx, rh::Block& copy, uint16_t direction) {
  uint16_t flags = copy.u16(RB_OFF_LIST_FLAGS);
  if (flags == 0) flags = kFirst | kLast;
  const uint32_t area = copy.size() > RB_QE_DATA ? static_cast<uint32_t>(copy.size() - RB_QE_DATA) : 0;
  const bool piece_out = direction == RBH_TRACE_RESPONSE && copy.u16(RB_OFF_RC) == 0;
  if (!piece_out && !(flags & kFirst)) {
    copy.clear(RB_QE_DATA, area);
    return;
  }
  uint32_t start = 0, shown = area;
  if (piece_out) {
    // Where the piece starts in the record: the copy's position less the
    // piece, or the record's end less the piece once the copy is released.
    shown = copy.u16(RB_QE_WANTED);
    void* memory = nullptr;
    const uint32_t end = rbh_anchor_get(ctx, copy.u32(RB_OFF_ANCHOR), RBH_ANCHOR_RECORD, &memory) == 0
                             ? static_cast<Copy*>(memory)->lcb.index
                             : copy.u16(RB_QE_REC_SIZE);
    start = end >= shown ? end - shown : 0;
  }
  for (const SecretField& f : kSecrets) {
    if (f.type != copy.u16(RB_QE_REC_TYPE)) continue;
    const uint32_t from = std::max(f.offset, start), to = std::min(f.offset + f.length, start + shown);
    if (from < to) copy.clear(RB_QE_DATA + from - start, to - from);
  }
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_QUERY_ENTRY, mask_piece);
  return true;
}();

}  // namespace

uint16_t db_read_auth(CO_CTX ctx, const void* block, uint16_t type, const char* key) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t mask = 3;
  switch (type) {
    case DB_CFG: mask = 0xF003; break;
    case DB_TRG: case DB_TG: case DB_DTG: case kMixTargetsGroups: case kMixGroups: case kMixAll: mask = 0x42F3F3; break;
    case DB_PRM: case DB_THW: case DB_SHT: mask = 0x42F3FB; break;
    case DB_UA: case DB_UCF: mask = 0x3000; break;
    case DB_CMS: mask = 0x200F3; break;
    case kTargetStatus: mask = 0x3003; break;
    case DB_RQR: case DB_RQF: case DB_FAN: case DB_RQD: case DB_RQT: mask = 0x2023F2; break;
    case DB_TAK: case DB_DAK: mask = kAnyRight; break;
    case DB_PRD: mask = 0x20000; break;
    case DB_USR: mask = bytes::field_get(key, 16) == session_user(ctx) ? kAnyRight : 0x403002; break;
    case DB_APR: {
      auto user = std::make_unique<USER_DEFINITION>();
      if (uint16_t rc = rh::read_user(ctx, session_user(ctx), *user); rc != 0) return co_trc_fn_.ret(rc);
      mask = bytes::field_get(key, 16) == rh::field(user->profile) ? kAnyRight : 0x3000;
      break;
    }
    default: break;
  }
  return co_trc_fn_.ret(rbh_auth(ctx, block, mask, nullptr, 0, 1));
}

uint16_t rb_query_entry(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t type = b.u16(RB_QE_REC_TYPE);
  uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  if (flags == 0) flags = kFirst | kLast;
  // The name that decides the rights of a user or profile query is key 0.
  const uint16_t key_off = b.u16(RB_QE_KEY_OFF1);
  const std::string key = b.text(RB_QE_DATA + key_off, 16);
  uint16_t rc = db_read_auth(ctx, block, type, key.c_str());

  Copy* copy = nullptr;
  if (rc == 0 && flags & kFirst) {
    rc = first_call(ctx, b, &copy);
  } else if (rc == 0) {
    void* memory = nullptr;
    rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_RECORD, &memory);
    copy = static_cast<Copy*>(memory);
  }
  if (rc == 0) rc = next_piece(ctx, b, *copy, flags);
  if (rc != 0) b.put16(RB_QE_WANTED, 0);
  b.put16(RB_OFF_LIST_FLAGS, flags);
  if (rc != 0 || flags & kLast) rh::end_anchor(ctx, b, RBH_ANCHOR_RECORD, rc);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_QE_DATA + b.u16(RB_QE_WANTED)));
  return co_trc_fn_.ret(rc);
}
