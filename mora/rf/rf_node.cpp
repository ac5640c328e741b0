// Tree nodes and entries: the node check, entry insertion and removal in a
// node buffer, entry formatting and comparison, and the trees of a file
// (formats in rf_node.h).
//
// Invariants:
//  1. Entries are read only from nodes that node_check() accepted, or from
//     nodes this process built itself.
//  2. bentins() may leave the free bytes negative (the overflow lies in the
//     spare area); such a node is split before it is written.
// Callers serialise engine calls; bdefidx() runs in an update bracket.
#include "mora/rf/rf_node.h"

#include <algorithm>

#include "mora/rf/rf_bracket.h"

namespace {
bool file_swapped(const CFILE_PSP* ctx) { return !bnative(ctx->byteorder); }
}  // namespace

// Without a program, a type 8 key compares as plain counted bytes and key_swap() leaves it
// unchanged.
const KEYSTEP* key_prog(const CFILE_PSP* ctx, int keyno) {
  return (keyno >= 0 && keyno < kKeyNumbers) ? ctx->keyprog[keyno] : nullptr;
}

void key_swap_order(const CFILE_PSP* ctx, int keyno, uint8_t* key) {
  key_swap(key_type_no(ctx, keyno), key_prog(ctx, keyno), key);
}

// The key is measured within the entry's own bytes. One that runs past them counts as length 0, so
// offsets built on the result never go negative.
int ent_keylen(const CFILE_PSP* ctx, const uint8_t* e) {
  return std::max(key_len_in(key_type_no(ctx, ent_keyno(e)), ent_key(e), ent_size(e) - kEntHeadLen), 0);
}

int node_check(const CFILE_PSP* ctx, const uint8_t* img, const char** fault) {
  auto bad = [fault](const char* what) {
    if (fault) *fault = what;
    return TL_DAMAGED;
  };
  NodeRef n(const_cast<uint8_t*>(img));
  int count = n.count(), level = n.level();
  // An empty node passes: count 0 with all 1006 bytes free.
  if (count < 0 || count >= kMaxEntries || n.free() < 0 || n.free() > kEntryArea || level < 0)
    return bad("node header out of range");
  const uint8_t* e = n.area();
  const uint8_t* end = n.end();
  for (int i = 0; i < count; ++i) {
    // The length byte excludes itself, so it must be at least the head length less one. Otherwise
    // the key space computed below would go negative and turn into a huge size_t.
    if (end - e < kEntHeadLen || e[0] < kEntHeadLen - 1 || ent_size(e) > end - e)
      return bad("entry outside the entry area");
    int k = ent_keyno(e);
    if (k < 1 || k > 20) return bad("entry with a key number outside 1..20");
    int klen = key_len_in(key_type_no(ctx, k), ent_key(e), ent_size(e) - kEntHeadLen);
    if (klen < 0) return bad("entry key not whole");
    // bentchild() takes the last four bytes as the child, which holds only if nothing else follows
    // the key.
    if (level > 0 && ent_size(e) != kEntHeadLen + klen + 4) return bad("index entry is not key and child");
    e += ent_size(e);
  }
  return e == end ? 0 : bad("entry count and free bytes disagree");
}

// Zeroing gives level 0 and count 0, an empty leaf. The siblings need -1 because 0 is a valid
// block number.
void bnodeinit(uint8_t* img) {
  std::memset(img, 0, kNodeBufLen);
  NodeRef n(img);
  n.set_right(-1);
  n.set_left(-1);
  n.set_free(kEntryArea);
}

// Entries vary in length, so the slot is reached by stepping over those before it. Slot == count
// gives null, not the end position.
uint8_t* bentat(uint8_t* img, int slot) {
  NodeRef n(img);
  if (slot < 0 || slot >= n.count()) return nullptr;
  uint8_t* e = n.area();
  for (int i = 0; i < slot; ++i) e += ent_size(e);
  return e;
}

void bentins(const uint8_t* ent, uint8_t* img, uint8_t* place) {
  NodeRef n(img);
  int size = ent_size(ent);
  uint8_t* end = n.end();
  // The extra byte moved is the zero length byte behind the last entry, which bentdata(),
  // bentdlen() and bentchild() take as the end. `ent` must not lie in the moved part, as it is
  // copied afterwards.
  std::memmove(place + size, place, end + 1 - place);
  std::memcpy(place, ent, size);
  n.set_count(n.count() + 1);
  n.set_free(n.free() - size);
}

void bentdel(uint8_t* ent, uint8_t* img) {
  NodeRef n(img);
  int size = ent_size(ent);
  uint8_t* end = n.end();
  std::memmove(ent, ent + size, end - (ent + size));
  // Clearing the vacated tail also renews the zero end byte. `ent` now addresses the following
  // entry, or the end.
  std::memset(end - size, 0, size);
  n.set_count(n.count() - 1);
  n.set_free(n.free() + size);
}

const uint8_t* bentdata(const CFILE_PSP* ctx, const uint8_t* e) {
  return e[0] == 0 ? e : ent_key(e) + ent_keylen(ctx, e);
}

int bentdlen(const CFILE_PSP* ctx, const uint8_t* e) {
  return e[0] == 0 ? 0 : ent_size(e) - kEntHeadLen - ent_keylen(ctx, e);
}

int32_t bentchild(const CFILE_PSP* ctx, const uint8_t* e) {
  if (e[0] == 0) return -1;
  int32_t c = bord32(ctx->byteorder, ld32(e + ent_size(e) - 4));
  return c < 0 ? -1 : c;
}

// Builds a whole entry in file order, except that `data` is copied as given. Head, key and data
// must fit the one-byte length: with a 7-byte head, a 5-byte key and 10 data bytes store 21, for a
// size of 22.
int bentmake(const CFILE_PSP* ctx, uint8_t* out, const SrchArg& a, uint8_t chunkbyte,
             const uint8_t* data, int dlen) {
  int klen = key_copy(key_type_no(ctx, a.keyno), out + kEntHeadLen, a.key);
  key_order(ctx, a.keyno, out + kEntHeadLen);
  out[0] = static_cast<uint8_t>(kEntHeadLen - 1 + klen + dlen);
  out[1] = static_cast<uint8_t>(a.keyno);
  out[2] = chunkbyte;
  st32(out + 3, bord32(ctx->byteorder, a.recno));
  if (dlen > 0) std::memcpy(out + kEntHeadLen + klen, data, dlen);
  return ent_size(out);
}

// Keeps the head and key of `e` but replaces its data with the child number. Record number and
// chunk stay, so the index entry sorts exactly as `e` does.
int bidxent(const CFILE_PSP* ctx, uint8_t* out, const uint8_t* e, int32_t child) {
  int head = kEntHeadLen + ent_keylen(ctx, e);
  std::memcpy(out, e, head);
  st32(out + head, bord32(ctx->byteorder, child));
  out[0] = static_cast<uint8_t>(head + 3);
  return head + 4;
}

void bentget(CFILE_PSP* ctx, const uint8_t* e, int klen) {
  int dlen = ent_size(e) - kEntHeadLen - klen;
  ctx->recno = ent_recno(ctx, e);
  ctx->chunk = e[2];
  std::memcpy(ctx->keybuf, ent_key(e), klen + dlen);
  // Zero behind the entry as always, but only as far as the last one
  // reached: a step from entry to entry clears a few bytes, not the buffer.
  if (ctx->keyfill > klen + dlen) std::memset(ctx->keybuf + klen + dlen, 0, ctx->keyfill - klen - dlen);
  // Bytes from keyfill on are taken to be zero already: after a 40-byte entry, a 25-byte one
  // clears 15.
  ctx->keyfill = klen + dlen;
  key_order(ctx, ent_keyno(e), ctx->keybuf);
  ctx->keyptr = ctx->keybuf;
  ctx->keyorder = 1;
  ctx->datalen = dlen;
  ctx->dataptr = dlen > 0 ? ctx->keybuf + klen : nullptr;
}

// An undefined key type still returns 0, equal; the failure shows only in lastrc and deferr.
int bkeycmp(CFILE_PSP* ctx, int keyno, const uint8_t* a, const uint8_t* b) {
  bool undefined = false;
  int c = key_cmp(key_type_no(ctx, keyno), key_prog(ctx, keyno), a, b, &undefined);
  if (undefined) {
    ctx->keyno = keyno;
    ctx->lastrc = -1;
    ctx->deferr = 1;
  }
  return c;
}

// Orders by key number, key, record number, then chunk. cmpkey keeps the result of the first two
// alone: with equal keys, record 7 against 9 gives cmpkey 0 and cmpfull -1.
int bentcmp(CFILE_PSP* ctx, const uint8_t* e, const SrchArg& a) {
  int k = ent_keyno(e);
  int full;
  if (k != a.keyno) {
    full = k < a.keyno ? -1 : 1;
    ctx->cmpkey = full;
  } else if (ctx->srchmode != 0) {
    // A negative mode makes every entry of the key number compare greater, a positive one smaller,
    // so the search ends before its first or behind its last entry.
    full = ctx->srchmode < 0 ? 1 : -1;
    ctx->cmpkey = full;
  } else {
    static const uint8_t zero[8] = {};
    const uint8_t* ekey = ent_key(e);
    uint8_t native[kMaxKeyLen + 2];
    // Converted in a copy, since the node image must stay in file order.
    if (file_swapped(ctx)) {
      std::memcpy(native, ekey, ent_keylen(ctx, e));
      key_order(ctx, k, native);
      ekey = native;
    }
    int c = bkeycmp(ctx, k, ekey, a.key ? a.key : zero);
    ctx->cmpkey = c;
    if (c != 0) {
      full = c < 0 ? -1 : 1;
    } else {
      int32_t r = ent_recno(ctx, e);
      int ec = ent_chunkno(e), ac = a.chunk;
      full = r != a.recno ? (r < a.recno ? -1 : 1) : (ec != ac ? (ec < ac ? -1 : 1) : 0);
    }
  }
  ctx->cmpfull = full;
  return full;
}

// Key numbers map to trees through the header's tree table; tree 0 lives in
// its own header fields.
int broot(CFILE_PSP* ctx, int keyno) {
  // Selecting the tree is a lasting side effect: bheight(), bsetroot() and bsetheight() work on
  // curtree. Other key numbers keep the tree selected before.
  if (keyno >= 1 && keyno <= 21) ctx->curtree = ctx->keytree[keyno - 1];
  int t = ctx->curtree;
  if (t == 0) return ctx->root0;
  return t <= 20 ? ctx->treeroot[t - 1] : -1;
}

int bheight(const CFILE_PSP* ctx) {
  int t = ctx->curtree;
  return t == 0 ? ctx->height0 : ctx->treeheight[t - 1];
}

void bsetroot(CFILE_PSP* ctx, int root) {
  int t = ctx->curtree;
  (t == 0 ? ctx->root0 : ctx->treeroot[t - 1]) = root;
  ctx->hdrdirty = 1;
}

void bsetheight(CFILE_PSP* ctx, int height) {
  int t = ctx->curtree;
  if (t == 0)
    ctx->height0 = height;
  else
    ctx->treeheight[t - 1] = static_cast<uint8_t>(height);
  ctx->hdrdirty = 1;
}

int bdefidx(CFILE_PSP* ctx, int keyno, int tree) {
  if (tree < 1 || tree > 20) return TL_BADARG;
  ctx->keytree[keyno - 1] = static_cast<uint8_t>(tree);
  ctx->curtree = tree;
  // Height 0 marks a tree without a root block. Key numbers may share a tree, and then only the
  // key table changes.
  if (ctx->treeheight[tree - 1] == 0) {
    int blk = balloc(ctx);
    if (blk < 0) return TL_NOTFOUND;
    bnodeinit(nb_alloc.img);
    int rc = bputblk(ctx, &nb_alloc, blk);
    if (rc != 0) return rc;
    bsetroot(ctx, blk);
    bsetheight(ctx, 1);
    // On failure root and height return to 0, so a later call builds the tree afresh.
    rc = bextend(ctx);
    if (rc != 0) {
      bsetroot(ctx, 0);
      bsetheight(ctx, 0);
      return rc;
    }
  }
  ctx->hdrdirty = 1;
  return bputhdr(ctx);
}

int bkeyconv(CFILE_PSP* ctx, int order) {
  if (ctx->keyorder == order) return 0;
  // Only a key held in keybuf is converted; for a key elsewhere just the flag changes. The swap is
  // its own inverse, so one call serves both directions.
  if (ctx->keyptr == ctx->keybuf) key_order(ctx, ctx->keyno, ctx->keybuf);
  ctx->keyorder = order;
  return 0;
}
