// Tree insert: one entry into its leaf, splits that run up the path of the
// last descent, and root growth (modes in rf_tree.h).
//
// Split: the entries that end at or before byte 503 of the entry area stay
// in the left node (1006 for the rightmost node of a level, so that loads in
// key order pack nodes full); the rest moves to a new right node. The
// separator given to the parent is the key part of the left node's last
// entry with the right node as child; in an index node that entry stays in
// the left node too, and its child becomes the right node's first child.
//
// Invariants:
//  1. A node is written only with non-negative free bytes; the split point
//     is moved left when the right half would not fit (entries of up to 254
//     bytes can otherwise overflow it).
//  2. After a failed insert no node buffer keeps a tag: the working buffer
//     may hold a changed node that was never stored, and a later operation
//     must read the block again instead of taking that image for it.
//  3. The file is pre-extended before every split, so a split runs out of
//     blocks only on an I/O failure.
// The caller holds an update bracket.
#include <algorithm>
#include <vector>

#include "mora/rf/rf_lock.h"
#include "mora/rf/rf_tree.h"
#include "mora/rf/rf_txn.h"

namespace {

// Entries that stay in the left node when the node in `img` splits.
int split_point(uint8_t* img) {
  NodeRef n(img);
  int limit = n.right() == -1 ? kEntryArea : kEntryArea / 2;
  int total = n.used(), kept = 0, used = 0;
  uint8_t* e = n.area();
  while (kept < n.count() - 1 && used + ent_size(e) <= limit) used += ent_size(e), e += ent_size(e), ++kept;
  while (total - used > kEntryArea && kept < n.count() - 1) used += ent_size(e), e += ent_size(e), ++kept;
  return std::max(kept, 1);
}

// Moves the entries behind the split point into `right` (a fresh node of the
// same level); the left node keeps `kept` entries. Returns the address of
// the left node's last entry.
uint8_t* bsplit(CFILE_PSP* c, uint8_t* left, uint8_t* right, int kept) {
  NodeRef l(left), r(right);
  uint8_t* last = bentat(left, kept - 1);
  uint8_t* cut = last + ent_size(last);
  int moved = static_cast<int>(l.end() - cut);
  bnodeinit(right);
  r.set_level(l.level());
  r.set_child(l.level() > 0 ? bentchild(c, last) : 0);
  std::memcpy(r.area(), cut, moved);
  r.set_count(l.count() - kept);
  r.set_free(kEntryArea - moved);
  std::memset(cut, 0, left + kNodeBufLen - cut);
  l.set_count(kept);
  l.set_free(kEntryArea - static_cast<int>(cut - l.area()));
  return last;
}

// Place in the parent right behind the entry whose child is `child`.
uint8_t* bchildpos(CFILE_PSP* c, uint8_t* parent, int32_t child) {
  NodeRef n(parent);
  if (n.child() == child) return n.area();
  uint8_t* e = n.area();
  for (int i = 0; i < n.count(); ++i, e += ent_size(e))
    if (bentchild(c, e) == child) return e + ent_size(e);
  return nullptr;
}

// Brings the parent of the node at `level` into nb_work, growing a new root
// when the node is the root. Answers the parent's block or -1.
int32_t bparent(CFILE_PSP* c, int level, int32_t blk) {
  int height = bheight(c);
  if (level + 1 < height) {
    int32_t parent = c->path[level + 1];
    return breadnode(c, &nb_work, parent, level + 1) == 0 ? parent : -1;
  }
  if (height >= 20) return -1;  // the search path holds 20 levels
  int32_t root = balloc(c);
  if (root < 0) return -1;
  bnodeinit(nb_work.img);
  NodeRef n(nb_work.img);
  n.set_level(height);
  n.set_child(blk);
  bsetheight(c, height + 1);
  bsetroot(c, root);
  c->path[level + 1] = root;
  bbuftag(nb_work, c, root);
  if (c->level >= 1 && c->level <= 3 && bputhdr(c) != 0) return -1;
  return root;
}

// Puts the formatted entry into the leaf in nb_work and splits upwards.
int binsnode(CFILE_PSP* c, const uint8_t* ent, uint8_t* place, int32_t leaf, int slot) {
  int keyno = ent_keyno(ent);
  bentins(ent, nb_work.img, place);
  POSREC* p = bpos(c, keyno);
  p->block = leaf;
  p->keyno = keyno;
  std::memset(p->key, 0, sizeof p->key);
  std::memcpy(p->key, ent_key(ent), ent_keylen(c, ent));
  p->keyfill = ent_keylen(c, ent);
  p->recno = ent_recno(c, ent);
  p->chunk = ent[2];
  bposins(c, keyno, leaf, slot);

  int32_t blk = leaf;
  int level = 0;
  bool split = false;
  while (NodeRef(nb_work.img).free() < 0) {
    int rc = bextend(c);
    if (rc != 0 && level == 0) return rc;
    int32_t d = balloc(c);
    if (d < 0) return TL_IOERR;
    if (d >= c->nextblk || d >= c->nblocks) return TL_BADALLOC;
    int kept = split_point(nb_work.img);
    uint8_t* last = bsplit(c, nb_work.img, nb_alloc.img, kept);
    NodeRef l(nb_work.img), r(nb_alloc.img);
    r.set_right(l.right());
    r.set_left(blk);
    l.set_right(d);
    if (level == 0) bposmove(c, blk, kept, d);
    uint8_t sep[256];
    bidxent(c, sep, last, d);
    int32_t after = r.right();
    if ((rc = bputblk(c, &nb_alloc, d)) != 0 || (rc = bputblk(c, &nb_work, blk)) != 0) return rc;
    if (after != -1) {
      if ((rc = breadnode(c, &nb_alloc, after, level)) != 0) return rc;
      NodeRef(nb_alloc.img).set_left(d);
      if ((rc = bputblk(c, &nb_alloc, after)) != 0) return rc;
    }
    int32_t parent = bparent(c, level, blk);
    if (parent < 0) return TL_IOERR;
    uint8_t* at = bchildpos(c, nb_work.img, blk);
    if (!at) return rf_damaged(c, parent, "parent holds no entry for its child");
    bentins(sep, nb_work.img, at);
    blk = parent;
    ++level;
    split = true;
  }
  int rc = bputblk(c, &nb_work, blk);
  if (split) c->hdrdirty = 1;
  return rc;
}

bool same_entry(CFILE_PSP* c, const uint8_t* e, const SrchArg& a) {
  return e && bentcmp(c, e, a) == 0;
}

}  // namespace

int binsert(CFILE_PSP* c, const SrchArg& a, uint8_t chunkbyte, const uint8_t* data, int dlen,
            int mode) {
  LANDING land;
  if (int rc = bdescend(c, a, &land); rc != 0) return c->lastrc = rc;
  int rc = 0;
  if ((chunkbyte & 0x7f) == 0) {
    bool equal = same_entry(c, land.ent, a);
    bool must = mode == 1 || mode == 5;
    if ((must && !equal) || (mode == 4 && equal)) return c->lastrc = TL_NOTFOUND;
    if (equal && mode != 3 && mode != 4) {
      int crossed = bdelchunks(c, a.keyno, land.leaf, land.slot);
      if (crossed < 0) {
        bbufuntag(nb_work);
        bbufuntag(nb_alloc);
        return c->lastrc = TL_IOERR;
      }
      if (crossed && (rc = breadnode(c, &nb_work, land.leaf, 0)) != 0) return c->lastrc = rc;
    }
  }
  uint8_t ent[256];
  bentmake(c, ent, a, chunkbyte, data, dlen);
  if ((rc = translog(c, TE_INSERT, ent)) != 0) return c->lastrc = rc;
  uint8_t* place = bentat(nb_work.img, land.slot);
  if (!place) place = NodeRef(nb_work.img).end();
  rc = binsnode(c, ent, place, land.leaf, land.slot);
  bpos(c, a.keyno)->deleted = 0;
  if (rc != 0) {
    bbufuntag(nb_work);
    bbufuntag(nb_alloc);
  }
  return c->lastrc = rc;
}

namespace {

struct ChunkPlace {
  int32_t leaf;
  int slot;
};

// Where the old chunks 0 .. chunks-1 of the record at the landing lie, when
// each is as long as its new entry and the last of them ends the record.
// Empty: the record does not qualify. The walk reads leaves into nb_work.
int find_chunks(CFILE_PSP* c, const SrchArg& a, const LANDING& land, const uint8_t* data, int len, int cap,
                int chunks, std::vector<ChunkPlace>* out) {
  int32_t leaf = land.leaf;
  int slot = land.slot;
  for (int i = 0, hops = 0; i < chunks;) {
    NodeRef n(nb_work.img);
    if (slot >= n.count()) {
      const int32_t right = n.right();
      if (right == -1) return 0;
      if (++hops > c->nblocks) return rf_damaged(c, leaf, "leaf chain loops");
      if (int rc = breadnode(c, &nb_work, right, 0); rc != 0) return rc;
      if (NodeRef(nb_work.img).left() != leaf) return rf_damaged(c, right, "sibling links disagree");
      leaf = right, slot = 0;
      continue;
    }
    const uint8_t* e = bentat(nb_work.img, slot);
    const uint8_t byte = static_cast<uint8_t>(i | (i == chunks - 1 ? kLastChunk : 0));
    uint8_t neu[256];
    const int n_i = std::min(cap, len - i * cap);
    if (e[2] != byte || bentcmp(c, e, {a.keyno, a.key, a.recno, i}) != 0 ||
        ent_size(e) != bentmake(c, neu, a, byte, data + i * cap, std::max(n_i, 0))) {
      out->clear();
      return 0;
    }
    out->push_back({leaf, slot});
    ++i, ++slot;
  }
  return 0;
}

// Lands on the record's chunk 0 where the key number's position rests, when
// it rests there (a lock or a read of the record put it there, and this
// opener's own changes since kept it in place) and the leaf's entry at its
// slot is that chunk: the entry a descent would find, without the descent.
// The leaf may not be the last descent's, so the append shortcut of
// bdescend is off until the next descent gives it a path again.
bool land_at_position(CFILE_PSP* c, const SrchArg& a, LANDING* land) {
  const POSREC* p = bpos(c, a.keyno);
  if (c->srchmode != 0 || p->keyno != a.keyno || p->stale || p->deleted || p->recno != a.recno ||
      (p->chunk & 0x7f) != 0)
    return false;
  c->lastkeyno = -1;
  const int32_t leaf = p->block;
  const int slot = p->slot;
  int rc;
  uint8_t* e = bcurent(c, a.keyno, &rc);
  if (!e || !same_entry(c, e, a)) return false;
  *land = {leaf, slot, e};
  return true;
}

}  // namespace

int brewrite(CFILE_PSP* c, const SrchArg& arg, const uint8_t* data, int len, int cap, int chunks) {
  SrchArg a = arg;
  a.chunk = 0;
  LANDING land;
  if (!land_at_position(c, a, &land)) {
    if (int rc = bdescend(c, a, &land); rc != 0) return rc;
  }
  if (!same_entry(c, land.ent, a)) return 0;
  std::vector<ChunkPlace> places;
  places.reserve(chunks);
  if (int rc = find_chunks(c, a, land, data, len, cap, chunks, &places); rc != 0 || places.empty()) return rc;
  auto failed = [&](int rc) {
    bbufuntag(nb_work);
    return rc;
  };
  for (size_t i = 0; i < places.size();) {
    const int32_t leaf = places[i].leaf;
    if (int rc = breadnode(c, &nb_work, leaf, 0); rc != 0) return failed(rc);
    for (; i < places.size() && places[i].leaf == leaf; ++i) {
      const int no = static_cast<int>(i);
      uint8_t* e = bentat(nb_work.img, places[i].slot);
      uint8_t neu[256];
      const uint8_t byte = static_cast<uint8_t>(no | (no == chunks - 1 ? kLastChunk : 0));
      const int size = bentmake(c, neu, a, byte, data + no * cap, std::max(std::min(cap, len - no * cap), 0));
      int rc = translog(c, TE_REMOVE, e);
      if (rc == 0) rc = translog(c, TE_INSERT, neu);
      if (rc != 0) return failed(rc);
      std::memcpy(e, neu, size);
    }
    if (int rc = bputblk(c, &nb_work, leaf); rc != 0) return failed(rc);
  }
  // On chunk 0, as a rewrite by delete and insert leaves the position: it
  // still rests there, the entries kept their places.
  if (land_at_position(c, a, &land)) {
    bentget(c, land.ent);
    return 1;
  }
  if (int rc = bseek(c, a); rc != 0) return rc < 0 ? rc : TL_DAMAGED;
  return 1;
}
