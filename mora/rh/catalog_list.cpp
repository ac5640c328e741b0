// The catalog list ('LC') and the view check of selected names ('VC').
//
// A list is built once from the catalog entries that match the block's
// filter (fs_list_catalog, in name order), keeping those that pass the
// class filter, the session's data access keys and the view over the
// group's targets (get_status); the test runs once per entry when the list
// is built, never when pages are read. Pages are then read from any
// position, named by a global name (a halving search over the sorted list)
// and an offset. An entry found changed or deleted when a page reaches it
// is dropped from the list.
//
// A synchronous list (RB_LCBLC: CAT_LCB and its entries) is task memory
// under a session anchor; an asynchronous one lives in a shared area that
// its list task rebuilds (list_task.cpp); the anchor then names an
// ASYNCLCB. Either ends with MODE_END_LIST, with the first call that fails,
// or with the session.
//
// A session of the own-target-only right names its own target as the view
// group of a first call and of a view check, or is refused.
//
// Locks: an asynchronous list is read and changed only while the session's
// list semaphore is held (ListView).
#include <algorithm>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rb_cat.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_catalog.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr size_t kGlob = 28, kIndex = 104, kGroup = 106, kGroupLen = 64, kView = 170, kNum = 172, kLen = 174;
constexpr size_t kIndexFirst = 180, kMatch = 182, kTotal = 184, kClass = 188, kExclusive = 192;
constexpr size_t kVcView = 28, kVcCount = 30, kVcGroup = 32;
constexpr uint16_t kExclusiveMode = 255;
constexpr uint32_t kListMask = 0x203FE, kViewMask = 0x203FC;

uint16_t auth(CO_CTX ctx, void* block, uint32_t mask) { return rbh_auth(ctx, block, mask, nullptr, 0, 1); }

// A session that may act on its own target only sees the catalog through
// that target: the group it names for the view must be the target (an
// empty name would mean every target). Refused (logged) otherwise.
uint16_t own_target_view(CO_CTX ctx, void* block, const std::string& group) {
  return rbh_auth(ctx, block, 0xFFFFFFFFu, group.c_str(), SF_ACT_TARGET, 1);
}

bool class_passes(uint32_t code, bool exclusive, uint32_t classification) {
  const uint16_t major = code >> 16, minor = code & 0xFFFF;
  const uint16_t c_major = classification >> 16, c_minor = classification & 0xFFFF;
  if (exclusive) return !((major && c_major == major) || (minor && c_minor == minor));
  return !((major && c_major != major) || (minor && c_minor != minor));
}

// An entry of the list is still the table's entry (not deleted or changed
// since the list was built).
bool still_valid(CO_CTX ctx, CAT_LIST_ENTRY* entries, uint16_t total, uint16_t position) {
  if (position >= total) return true;
  uint8_t scratch[DB_SHORT_CAT_LEN];
  uint16_t at = position;
  return db_get_next(ctx, DB_CAT, entries, total, &at, scratch, sizeof scratch) == 0;
}

void remove_entry(CAT_LIST_ENTRY* entries, uint16_t& total, uint16_t position) {
  std::memmove(entries + position, entries + position + 1, (total - position - 1) * sizeof *entries);
  --total;
}

// The block's page of the list behind the view (the list's position and
// total updated).
uint16_t list_next(CO_CTX ctx, rh::Block& b, ListView& view, bool first) {
  CAT_LCB* lcb = view.lcb();
  CAT_LIST_ENTRY* entries = lcb_entries(lcb);
  uint16_t total = lcb->total, position = 0;
  if (!first) {
    const dc_glob name = rh::glob_at(b, kGlob);
    if (uint16_t rc = db_find_cat_idx(ctx, &name, reinterpret_cast<CAT_CNTL*>(entries), total, &position))
      return rc;
  }
  uint16_t match = position;
  const int16_t index = static_cast<int16_t>(b.u16(kIndex));
  if (index < 0) {
    for (int n = 0; n < -index && position > 0; --position) {
      if (still_valid(ctx, entries, total, position))
        ++n;
      else
        entries[position].mark = LIST_GONE;
    }
  } else {
    position = static_cast<uint16_t>(std::min<int>(position + index, total));
  }
  b.put16(kIndexFirst, position);
  const uint16_t wanted = b.u16(kNum), length = b.u16(kLen);
  const uint32_t copy_len = std::min<uint32_t>(length, CAT_ENTRY_LEN);
  uint16_t copied = 0;
  while (position < total && copied < wanted && !(index < 0 && position == match)) {
    if (entries[position].mark != LIST_GONE) {
      // The block holds num_entries x entry_length bytes of entries (checked
      // on entry): the place lies inside it.
      auto* place = static_cast<uint8_t*>(b.data()) + RB_LIST_CAT_HEAD + size_t{copied} * length;
      if (db_get_next(ctx, DB_CAT, entries, total, &position, place, copy_len) == 0) {
        std::memset(place + copy_len, 0, length - copy_len);
        ++copied;
        continue;
      }
      --position;
      entries[position].mark = LIST_GONE;
      if (position <= match && match > 0) --match;
    }
    remove_entry(entries, total, position);
  }
  lcb->total = total;
  lcb->position = position;
  b.put16(kNum, copied);
  b.put16(kTotal, total);
  b.put16(kIndex, position);
  b.put16(kMatch, match);
  return 0;
}

uint16_t list_first(CO_CTX ctx, rh::Block& b) {
  const uint32_t room = std::clamp<uint32_t>(rh::db_control(ctx).num_cats_actual, 1, 0xFFFF);
  uint32_t anchor = 0;
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_CAT_LIST, sizeof(CAT_LCB) + 4 * room, &anchor, &memory))
    return rc;
  auto* lcb = static_cast<CAT_LCB*>(memory);
  lcb->header_size = sizeof(CAT_LCB);
  lcb->entry_len = sizeof(CAT_LIST_ENTRY);
  lcb->size = static_cast<uint16_t>(room);
  b.put32(RB_OFF_ANCHOR, anchor);
  return list_cat(ctx, b, lcb);
}

uint16_t read_page(CO_CTX ctx, rh::Block& b, bool first) {
  ListView view(ctx);
  uint16_t rc = view.open(b.u32(RB_OFF_ANCHOR));
  if (rc == 0) rc = list_next(ctx, b, view, first);
  // Also after a build that found nothing: the answer then says the list is
  // complete, so the client knows it is empty rather than still building.
  if (view.async() && view.lcb()) view.async()->flags = view.lcb()->flags;
  return rc;
}

// Status flags of the list behind the anchor; false when the anchor names
// no list of the session.
bool anchor_flags(CO_CTX ctx, uint32_t anchor, uint16_t* flags, ASYNCLCB** async, bool* sync) {
  void* m = nullptr;
  *async = nullptr;
  *sync = rbh_anchor_get(ctx, anchor, RBH_ANCHOR_CAT_LIST, &m) == 0;
  if (*sync) {
    *flags = static_cast<CAT_LCB*>(m)->flags;
    return true;
  }
  if (rbh_anchor_get(ctx, anchor, RBH_ANCHOR_ASYNC_LIST, &m) != 0) return false;
  *async = static_cast<ASYNCLCB*>(m);
  *flags = (*async)->flags;
  return true;
}

}  // namespace

ListView::~ListView() {
  if (held_) {
    CO_SEM_REC* sem = nullptr;
    if (list_sema4(ctx_, &sem) == 0) co_clear_sema4(ctx_, sem);
  }
  if (area_) co_free_int(ctx_, area_, "ListView");
}

uint16_t ListView::open(uint32_t anchor) {
  void* m = nullptr;
  if (rbh_anchor_get(ctx_, anchor, RBH_ANCHOR_CAT_LIST, &m) == 0) {
    lcb_ = static_cast<CAT_LCB*>(m);
    return 0;
  }
  if (uint16_t rc = rbh_anchor_get(ctx_, anchor, RBH_ANCHOR_ASYNC_LIST, &m)) return rc;
  async_ = static_cast<ASYNCLCB*>(m);
  CO_SEM_REC* sem = nullptr;
  if (uint16_t rc = list_sema4(ctx_, &sem)) return rc;
  if (uint16_t rc = co_req_sema4(ctx_, sem, CO_SEM_WAIT_FOREVER)) return rc;
  held_ = true;
  area_ = co_shmfind(ctx_, async_->name);
  if (!area_) {
    co_log2(ctx_, KVXRB063E, nullptr, CO_MSG_LOG, nullptr, "%s", async_->name);
    return RB_RC_INTERNAL;
  }
  lcb_ = list_area_current(area_);
  return lcb_->rc ? static_cast<uint16_t>(lcb_->rc) : 0;
}

uint16_t list_cat(CO_CTX ctx, rh::Block& b, CAT_LCB* lcb) {
  CO_TRACE_FUNCTION(ctx);
  lcb->view = b.u16(kView);
  lcb->total = 0;
  lcb->position = 0;
  CAT_LIST_ENTRY* entries = lcb_entries(lcb);
  const dc_glob filter = rh::glob_at(b, kGlob);
  uint16_t rc = fs_list_catalog(ctx, &filter, entries, uint32_t{lcb->entry_len} * lcb->size, &lcb->count,
                                &lcb->position);
  ViewGroup group(ctx);
  if (rc == 0) rc = group.load(b.text(kGroup, kGroupLen));
  if (rc == 0) {
    const uint16_t override_flag = lcb->view == VIEW_INSTALLED ? 0 : 1;
    const uint32_t code = b.u32(kClass);
    const bool exclusive = b.u16(kExclusive) == kExclusiveMode;
    for (uint16_t i = 0; i < lcb->count; ++i) {
      cat_entry e;
      const bool keep = rh::short_entry(ctx, &entries[i], &e) == 0 && class_passes(code, exclusive, e.obj_type) &&
                        rh::owns_dak(ctx, e.dak_mask);
      entries[i].mark = keep ? static_cast<uint8_t>(get_status(ctx, group, &entries[i], lcb->view, override_flag))
                             : 0;
      if (entries[i].mark == LIST_INCLUDED) entries[lcb->total++] = entries[i];
    }
    if (lcb->count > 0 && lcb->total == 0) {
      co_log2(ctx, KVXRB035W, nullptr, CO_MSG_LOG, nullptr, "%s", rh::dotted(ctx, filter).c_str());
      rc = RB_RC_NO_LIST;
    }
  }
  lcb->flags |= LCB_COMPLETE;
  lcb->rc = static_cast<int16_t>(rc);
  if (rc != 0) b.put16(kNum, 0);
  return co_trc_fn_.ret(rc);
}

uint16_t rb_list_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  uint16_t rc = auth(ctx, block, kListMask);
  if (rc == 0 && flags & MODE_FIRST) rc = own_target_view(ctx, block, b.text(kGroup, kGroupLen));
  // The block must hold every entry it asks for.
  if (rc == 0 && RB_LIST_CAT_HEAD + size_t{b.u16(kNum)} * b.u16(kLen) > b.size()) rc = RB_RC_SHORT_BLOCK;
  if (rc == 0 && !(b.u16(kNum) == 0 && flags & MODE_END_LIST)) {
    if (flags & MODE_FIRST) rc = flags & MODE_ASYNC ? list_start(ctx, block) : list_first(ctx, b);
    if (rc == 0) rc = read_page(ctx, b, flags & MODE_FIRST);
  }
  const uint32_t anchor = b.u32(RB_OFF_ANCHOR);
  uint16_t status = 0;
  ASYNCLCB* async = nullptr;
  bool sync = false;
  if (anchor_flags(ctx, anchor, &status, &async, &sync)) {
    if (status & LCB_COMPLETE) b.put16(RB_OFF_LIST_STATUS, 1);
    if (rc != 0 || flags & MODE_END_LIST) {
      if (async) list_end_async(ctx, async);
      rbh_anchor_free(ctx, anchor, sync ? RBH_ANCHOR_CAT_LIST : RBH_ANCHOR_ASYNC_LIST);
      b.put32(RB_OFF_ANCHOR, 0);
    }
  }
  if (rc != 0) b.put16(kNum, 0);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_LIST_CAT_HEAD + size_t{b.u16(kNum)} * b.u16(kLen)));
  return co_trc_fn_.ret(rc);
}

uint16_t rb_view_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t count = b.u16(kVcCount), view_word = b.u16(kVcView);
  // Every name and its result lie inside the block.
  if (RB_VIEW_CAT_HEAD + size_t{count} * RB_VC_GLOB_LEN > b.size()) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  if (uint16_t rc = auth(ctx, block, kViewMask)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = own_target_view(ctx, block, b.text(kVcGroup, kGroupLen))) return co_trc_fn_.ret(rc);
  ViewGroup group(ctx);
  if (uint16_t rc = group.load(b.text(kVcGroup, kGroupLen))) return co_trc_fn_.ret(rc);
  ListView view(ctx);
  if (uint16_t rc = view.open(b.u32(RB_OFF_ANCHOR))) return co_trc_fn_.ret(rc);
  CAT_LIST_ENTRY* entries = lcb_entries(view.lcb());
  const uint16_t total = view.lcb()->total;
  uint16_t rc = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = RB_VIEW_CAT_HEAD + size_t{i} * RB_VC_GLOB_LEN;
    const dc_glob name = rh::glob_at(b, at);
    uint16_t position = total, result = VIEW_HIDDEN;
    rc = db_find_cat_idx(ctx, &name, reinterpret_cast<CAT_CNTL*>(entries), total, &position);
    cat_entry e;
    if (rc == 0 && position < total && rh::short_entry(ctx, &entries[position], &e) == 0 &&
        std::memcmp(&e.glob, &name, sizeof name) == 0)
      result = view_word == VIEW_ALL ? VIEW_SHOWN : get_status(ctx, group, &entries[position], view_word, 0);
    b.put16(at + sizeof(dc_glob), result);
  }
  return co_trc_fn_.ret(rc);
}
