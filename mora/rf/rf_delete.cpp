// Tree delete: a record's chunk entries, found by key or at a position,
// possibly running on into right siblings; and emptying a whole tree.
//
// Nodes are never merged: a delete writes each changed node with what is
// left, an emptied leaf stays in its level's chain (searches and steps pass
// over it), and a tree never loses height. Only bdroptree() gives blocks
// back.
//
// Invariants:
//  1. The chunks of one record are deleted while their numbers run 1, 2, ...
//     after chunk 0; the first entry that breaks the run, or the entry after
//     a last chunk, stays.
//  2. Walks to the right and down the leftmost children are bounded by the
//     blocks present.
// The caller holds an update bracket (bdelete and bdroptree open their own).
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_lock.h"
#include "mora/rf/rf_tree.h"
#include "mora/rf/rf_txn.h"

int bdelchunks(CFILE_PSP* c, int keyno, int32_t blk, int slot) {
  const int32_t start = blk;
  const int start_slot = slot;
  uint8_t prev = kLastChunk;
  bool crossed = false;
  for (int hops = 0;; ++hops) {
    bool done = false, stopped = false;
    uint8_t* e;
    while ((e = bentat(nb_work.img, slot)) != nullptr) {
      int no = ent_chunkno(e);
      if (no < (prev & 0x7f) || (no == 0 && !(prev & kLastChunk))) {
        stopped = true;
        break;
      }
      prev = e[2];
      if (translog(c, TE_REMOVE, e) != 0) return -1;
      bentdel(e, nb_work.img);
      bposdel(c, keyno, blk, slot);
      if (prev & kLastChunk) {
        done = true;
        break;
      }
    }
    if (bputblk(c, &nb_work, blk) != 0) return -1;
    if (done || stopped) break;
    int32_t right = NodeRef(nb_work.img).right();
    if (right == -1 || hops > c->nblocks) return -1;
    if (breadnode(c, &nb_work, right, 0) != 0) return -1;
    blk = right;
    slot = 0;
    crossed = true;
  }
  POSREC* p = bpos(c, keyno);
  p->block = start;
  p->slot = start_slot - 1;
  return crossed ? 1 : 0;
}

int bdelete(CFILE_PSP* c, const SrchArg& arg) {
  int rc = updbeg(c);
  if (rc != 0) return rc;
  crelease(c, arg.keyno);
  SrchArg a = arg;
  a.chunk = 0;
  LANDING land;
  if ((rc = bdescend(c, a, &land)) != 0) {
    // bdescend reported the damage
  } else if (!land.ent || bentcmp(c, land.ent, a) != 0) {
    rc = TL_NOTFOUND;
  } else {
    rc = bdelchunks(c, a.keyno, land.leaf, land.slot) < 0 ? TL_IOERR : 0;
  }
  int end = updend(c);
  return c->lastrc = (rc != 0 ? rc : end);
}

int bdelcur(CFILE_PSP* c, int keyno) {
  int rc;
  uint8_t* e = bcurent(c, keyno, &rc);
  if (!e) return rc;
  POSREC* p = bpos(c, keyno);
  return bdelchunks(c, keyno, p->block, p->slot) < 0 ? TL_IOERR : 0;
}

int bdroptree(CFILE_PSP* c, int keyno) {
  if (keyno < 1 || keyno > 20) return TL_BADARG;
  int rc = updbeg(c);
  if (rc != 0) return rc;
  int32_t blk = broot(c, keyno);
  int height = bheight(c);
  int32_t leftmost[20];
  for (int level = height - 1; rc == 0 && level >= 0; --level) {
    leftmost[level] = blk;
    if (breadnode(c, &nb_work, blk, level) != 0) {
      c->diagloc = level == height - 1 ? -201 : -211;
      c->diagblk = blk;
      rc = TL_IOERR;
    } else {
      blk = NodeRef(nb_work.img).child();
    }
  }
  for (int level = 0; rc == 0 && level < height; ++level) {
    int32_t b = leftmost[level];
    for (int hops = 0; rc == 0 && b != -1; ++hops) {
      if (hops > c->nblocks) {
        rc = rf_damaged(c, b, "level chain loops");
        break;
      }
      if ((rc = breadnode(c, &nb_work, b, level)) != 0) {
        if (rc != TL_DAMAGED) rc = rf_damaged(c, b, "node of the level chain unreadable");
        break;
      }
      int32_t next = NodeRef(nb_work.img).right();
      std::memset(nb_work.img + kNodeHdrSize, 0, kNodeBufLen - kNodeHdrSize);
      NodeRef(nb_work.img).set_count(0);
      NodeRef(nb_work.img).set_free(kEntryArea);
      if ((rc = bfree(c, &nb_work, b)) == 0) rc = bputblk(c, &nb_work, b);
      b = next;
    }
  }
  if (rc == 0) {
    bsetroot(c, 0);
    bsetheight(c, 0);
    int tree = c->curtree;
    for (int k = 1; k <= 21; ++k) {
      if (c->keytree[k - 1] != tree) continue;
      c->keytree[k - 1] = 0;
      // Its positions named blocks that are free now.
      if (k < kKeyNumbers && c->pos[k]) c->pos[k]->block = -1;
    }
    c->curtree = 0;
  }
  bbufuntag(nb_work);
  int end = updend(c);
  return c->lastrc = (rc != 0 ? rc : end);
}
