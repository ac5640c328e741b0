// The CM status list of 'LE' (list type 10): every catalog entry that
// matches a global-name filter crossed with every target of a target or
// group name, as summary entries or whole CM status records, page by page.
//
// Block fields (behind the fields every list type uses, list_entry.h):
//   28 global-name filter (dc_glob; an empty text is "*")
//   104 target or group[64] (empty: every target of the server's kind)
//   168 view u16: 0x40 data files, 0x80 change files; 0 is taken as 0x80
// Summary entry (144 bytes): 0 target[64]  64 global name (dc_glob)
//   140 CM state byte  141 3 bytes not set.
//
// The list (task memory under a session anchor, RBH_ANCHOR_LIST):
//   CmsList header (counts and the two cursors), the target names (64
//   bytes each), then the matching catalog entries (CAT_CNTL, CF number
//   first). The outer loop runs over the shorter of the two lists, chosen
//   on each call from counts that do not change after the first call; the
//   cursors always name the next pair, so a page that fills up in the middle
//   is continued with the pair that did not fit.
//
// Targets: the members of the name; on a server that is not a remote
// administration server, its local targets only.
//
// Inclusion of a pair: the session owns the target's access key and the
// entry's data access key, the view admits the entry's kind, the target has
// a state (not 15), and the state is authorized (0x80) unless the session
// has right 0x40 or is an agent's. Keys and states are read again on every
// call.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb_register.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/list_entry.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kFirst = 1, kLast = 4;
constexpr uint16_t kViewData = 0x40, kViewChange = 0x80;
constexpr uint8_t kDataFile = 255;  // subtree token index of a data file
constexpr uint8_t kNoState = 15;
constexpr uint32_t kSeeUnauthorized = 0x40 | 0x20000;
constexpr uint16_t kSummaryLen = 144;
constexpr size_t kNameLen = 64;

struct CmsList {
  uint16_t n_cat;
  uint16_t n_trg;
  uint16_t cat_cursor;
  uint16_t trg_cursor;
  char* target(uint16_t i) { return reinterpret_cast<char*>(this + 1) + size_t{i} * kNameLen; }
  CAT_CNTL* cat() { return reinterpret_cast<CAT_CNTL*>(target(n_trg)); }
};

bool owns(uint32_t held, uint32_t key) { return (key & held) == key; }

bool view_admits(uint16_t view, const rh::CatInfo& c) {
  if ((view & (kViewData | kViewChange)) == (kViewData | kViewChange)) return true;
  return c.subtree == kDataFile ? (view & kViewData) != 0 : (view & kViewChange) != 0;
}

// One call's walk over the pairs.
class Walk {
 public:
  Walk(CO_CTX ctx, rh::Block& b, CmsList& list)
      : ctx_(ctx), b_(b), list_(list), conn_(*rbh_conn(ctx)), length_(b.u16(RB_LE_RECLEN)) {
    view_ = b.u16(RB_LE_CMS_VIEW);
    if (view_ == 0) {
      view_ = kViewChange;
      b.put16(RB_LE_CMS_VIEW, view_);
    }
    const size_t room = length_ ? (b.size() - RB_LE_RECORDS) / length_ : 0;
    wanted_ = static_cast<uint16_t>(std::min<size_t>(b.u16(RB_LE_COUNT), room));
  }
  uint16_t returned() const { return returned_; }

  uint16_t by_cat();
  uint16_t by_trg();

 private:
  // The target's head: 0 with *owned, or the read's code.
  uint16_t target_owned(uint16_t i, uint32_t* number, bool* owned) {
    const char* key = list_.target(i);
    TRG_CNTL head{};
    if (uint16_t rc = db_get(ctx_, DB_TRG, 1, &key, &head, sizeof head); rc != 0) return rc;
    *owned = owns(conn_.tak, head.trg_acc_keys);
    return number ? db_get_trg_index(ctx_, list_.target(i), number) : 0;
  }
  bool entry_shown(const rh::CatInfo& c) const { return owns(conn_.dak, c.dak) && view_admits(view_, c); }
  bool state_shown(uint8_t state) const {
    return state != kNoState && (conn_.auth & kSeeUnauthorized || state & CMS_AUTHORISED);
  }
  bool full() const { return returned_ >= wanted_; }
  // Adds the pair to the answer: 0, or the code of reading its record.
  uint16_t add(const char* target, const rh::CatInfo& c, uint8_t state);

  CO_CTX ctx_;
  rh::Block& b_;
  CmsList& list_;
  const RBH_CONN& conn_;
  uint16_t length_;
  uint16_t view_ = 0;
  uint16_t wanted_ = 0;
  uint16_t returned_ = 0;
};

uint16_t Walk::add(const char* target, const rh::CatInfo& c, uint8_t state) {
  const size_t at = RB_LE_RECORDS + size_t{returned_} * length_;
  if (length_ <= kSummaryLen) {
    std::vector<std::byte> entry(kSummaryLen);
    co::ByteWriter w(entry.data(), entry.size());
    w.text(kNameLen, bytes::field_get(target, kNameLen), true);
    w.bytes(&c.glob, sizeof c.glob);
    w.u8(state);
    co::ByteWriter(static_cast<std::byte*>(b_.data()) + at, length_).bytes(entry.data(), length_);
  } else {
    CM_STATUS rec{};
    CMS_KEY key{target, &c.glob};
    uint16_t rc = db_get(ctx_, DB_CMS, 2, &key, &rec, sizeof rec);
    // A state that the server gives by default has no record: its default one.
    if (rc == DBE_NOT_FOUND) {
      rbh_build_cms(ctx_, &rec, c.subtree, &c.glob, target);
      rec.status = state;
      rc = 0;
    }
    if (rc != 0) return rc;
    b_.clear(at, length_);
    co::ByteWriter(static_cast<std::byte*>(b_.data()) + at, length_).bytes(&rec, std::min<size_t>(length_, sizeof rec));
  }
  ++returned_;
  return 0;
}

uint16_t Walk::by_cat() {
  const uint32_t slots = rh::cfg(ctx_).max_targets + 16;
  std::vector<uint8_t> states(slots);
  for (; list_.cat_cursor < list_.n_cat; ++list_.cat_cursor, list_.trg_cursor = 0) {
    rh::CatInfo c;
    if (uint16_t rc = rh::cat_info(ctx_, list_.cat()[list_.cat_cursor].cf_num, c); rc != 0) return rc;
    if (!entry_shown(c)) continue;
    if (uint16_t rc = db_cm_by_cat(ctx_, &c.glob, states.data(), slots); rc != 0) return rc;
    for (; list_.trg_cursor < list_.n_trg; ++list_.trg_cursor) {
      uint32_t number = 0;
      bool owned = false;
      if (uint16_t rc = target_owned(list_.trg_cursor, &number, &owned); rc != 0) return rc;
      const uint8_t state = number < slots ? states[number] : kNoState;
      if (!owned || !state_shown(state)) continue;
      if (full()) return 0;
      if (uint16_t rc = add(list_.target(list_.trg_cursor), c, state); rc != 0) return rc;
    }
  }
  return RB_NO_MORE;
}

// CF numbers are 16 bits: this element's number (its upper 24 bits) is none.
constexpr uint32_t kNoCf = 0xFFFFFFFF;

uint16_t Walk::by_trg() {
  const uint32_t room = rh::cfg(ctx_).max_targets + 64;
  std::vector<uint32_t> statuses(room, kNoCf);
  uint32_t used = 0;  // elements the last read may have written
  for (; list_.trg_cursor < list_.n_trg; ++list_.trg_cursor, list_.cat_cursor = 0) {
    bool owned = false;
    if (uint16_t rc = target_owned(list_.trg_cursor, nullptr, &owned); rc != 0) return rc;
    if (!owned) continue;
    uint32_t count = 0;
    // The read leaves the elements of freed entries as they were: a value
    // that matches no CF number keeps the last target's statuses out.
    std::fill_n(statuses.begin(), used, kNoCf);
    // A target without a status list contributes nothing.
    const uint16_t read = db_cm_by_trg(ctx_, list_.target(list_.trg_cursor), statuses.data(), room * 4, &count);
    used = read == 0 ? std::min(count, room) : room;  // a failed read may have written any of them
    if (read != 0) continue;
    count = used;
    for (; list_.cat_cursor < list_.n_cat; ++list_.cat_cursor) {
      const uint16_t cf = list_.cat()[list_.cat_cursor].cf_num;
      const auto found = std::find_if(statuses.begin(), statuses.begin() + count,
                                      [cf](uint32_t s) { return s >> 8 == cf; });
      if (found == statuses.begin() + count) continue;
      rh::CatInfo c;
      if (uint16_t rc = rh::cat_info(ctx_, cf, c); rc != 0) return rc;
      const uint8_t state = static_cast<uint8_t>(*found & 0xFF);
      if (!entry_shown(c) || !state_shown(state)) continue;
      if (full()) return 0;
      if (uint16_t rc = add(list_.target(list_.trg_cursor), c, state); rc != 0) return rc;
    }
  }
  return RB_NO_MORE;
}

bool remote_admin(CO_CTX ctx) {
  const uint8_t c = rh::cfg(ctx).configuration;
  return c == 4 || c == 5;
}

// Keeps the local targets of `n` names (moved to the front): their count.
// A group's type filter passes a group that holds any local target; its
// remote members are left out here.
uint16_t local_only(CO_CTX ctx, char* names, uint16_t n) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const char* key = names + size_t{i} * kNameLen;
    TRG_CNTL head{};
    if (db_get(ctx, DB_TRG, 1, &key, &head, sizeof head) == 0 && head.type & DB_TARGET_REMOTE) continue;
    std::memmove(names + size_t{kept++} * kNameLen, key, kNameLen);
  }
  return kept;
}

// First call: both lists under a new anchor.
uint16_t build(CO_CTX ctx, rh::Block& b, CmsList** out) {
  dc_glob filter{};
  const std::string raw = b.raw(RB_LE_CMS_GLOB, sizeof filter);
  std::memcpy(&filter, raw.data(), raw.size());
  if (bytes::field_get(filter.text, sizeof filter.text).empty())
    if (uint16_t rc = co_dot_to_glob(ctx, &filter, "*"); rc != 0) return rc;
  const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  std::vector<CAT_CNTL> cats(std::max<uint32_t>(db->num_cats_actual, 1));
  uint16_t n_cat = 0, cursor = 0;
  if (uint16_t rc = fs_list_catalog(ctx, &filter, cats.data(), static_cast<uint32_t>(cats.size() * sizeof(CAT_CNTL)),
                                    &n_cat, &cursor);
      rc != 0)
    return rc;
  const uint32_t room = std::max<uint32_t>(1000, db->num_trgs_actual + 10);
  std::vector<char> members(SF_GROUP_HEAD + size_t{room} * kNameLen);
  const std::string name = b.text(RB_LE_CMS_TARGET, kNameLen);
  const uint16_t type_mask = remote_admin(ctx) ? 0x2A0 : DB_TARGET_LOCAL;
  if (uint16_t rc = rbh_read_group(ctx, name.c_str(), members.data(), static_cast<uint32_t>(members.size()),
                                   type_mask, 0xFF);
      rc != 0)
    return rc;
  uint16_t n_trg = static_cast<uint16_t>(
      std::min<uint32_t>(bytes::load16le(reinterpret_cast<const uint8_t*>(members.data()) + 148), room));
  if (!remote_admin(ctx)) n_trg = local_only(ctx, members.data() + SF_GROUP_HEAD, n_trg);
  n_cat = std::min<uint16_t>(n_cat, static_cast<uint16_t>(cats.size()));

  uint32_t anchor = 0;
  void* memory = nullptr;
  const uint32_t size = sizeof(CmsList) + n_trg * kNameLen + n_cat * sizeof(CAT_CNTL);
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_LIST, size, &anchor, &memory); rc != 0) return rc;
  b.put32(RB_OFF_ANCHOR, anchor);
  auto* list = static_cast<CmsList*>(memory);
  *list = {n_cat, n_trg, 0, 0};
  std::memcpy(list->target(0), members.data() + SF_GROUP_HEAD, n_trg * kNameLen);
  std::copy_n(cats.begin(), n_cat, list->cat());
  b.put16(RB_LE_TOTAL, static_cast<uint16_t>(std::min<uint32_t>(uint32_t{n_cat} * n_trg, 0xFFFF)));
  *out = list;
  return 0;
}

// A session that may act on its own target only asks for that one.
uint16_t own_target_only(CO_CTX ctx, const rh::Block& b) {
  const RBH_CONN& conn = *rbh_conn(ctx);
  const std::string name = b.text(RB_LE_CMS_TARGET, kNameLen);
  if (!(conn.auth & RB_AUTH_OWN_TARGET) || name == rh::field(conn.target)) return 0;
  co_log2(ctx, KVXRB014E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::field(conn.user).c_str(), name.c_str());
  return RB_RC_NOT_AUTH;
}

}  // namespace

uint16_t list_cm_status(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  CmsList* list = nullptr;
  uint16_t rc = own_target_only(ctx, b);
  if (rc == 0 && b.u16(RB_LE_RECLEN) == 0) rc = RB_RC_SHORT_BLOCK;
  if (rc == 0 && flags & kFirst) {
    rc = build(ctx, b, &list);
  } else if (rc == 0) {
    void* memory = nullptr;
    rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_LIST, &memory);
    list = static_cast<CmsList*>(memory);
  }
  uint16_t returned = 0;
  if (rc == 0) {
    Walk walk(ctx, b, *list);
    rc = list->n_cat < list->n_trg ? walk.by_cat() : walk.by_trg();
    returned = walk.returned();
  }
  b.put16(RB_LE_COUNT, returned);
  if (rc != 0 || flags & kLast) rh::end_anchor(ctx, b, RBH_ANCHOR_LIST, rc);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_LE_RECORDS + returned * b.u16(RB_LE_RECLEN)));
  return co_trc_fn_.ret(rc);
}
