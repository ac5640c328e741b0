// Check of a compacted keyed file (see ccheck.h for the order rules and the
// salvage).
//
// Reads blocks through the engine's block cache into buffers of its own
// (the engine's process-wide node buffers belong to the inserts into the
// salvage file), and writes a changed leaf back at once: the file is open
// exclusively at integrity level 3, so every block write goes straight to
// the file.
//
// Invariants
//   1. An entry is read only from a leaf that node_check() accepted, so its
//      key number is 1..20 and its key and data lie inside the entry; a leaf
//      that fails the check makes its tree malformed (the walk skips the
//      rest of that tree).
//   2. Every walk along a level is bounded by the blocks present: a sibling
//      loop makes the tree malformed, never an endless walk.
//   3. An entry leaves its block only after the salvage file holds it.
#include "mora/db/prog/ccheck.h"

#include <cstdio>
#include <cstring>

#include "mora/db/prog/rfcopy.h"
#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_node.h"
#include "mora/rf/rf_tree.h"

namespace {

// An entry as the order rules see it, key in native order.
struct OrderKey {
  int keyno = 0;
  uint8_t key[256] = {};
  int32_t recno = 0;
  int chunk = 0;
  bool ended = true;
};

OrderKey order_key(const CFILE_PSP* c, const uint8_t* e) {
  OrderKey k;
  k.keyno = ent_keyno(e);
  std::memcpy(k.key, ent_key(e), ent_keylen(c, e));
  key_order(c, k.keyno, k.key);
  k.recno = ent_recno(c, e);
  k.chunk = ent_chunkno(e);
  k.ended = (e[2] & kLastChunk) != 0;
  return k;
}

bool in_order(const CFILE_PSP* c, const OrderKey& prev, const OrderKey& cur) {
  int order = cur.keyno - prev.keyno;
  if (order == 0) order = key_cmp(key_type_no(c, cur.keyno), key_prog(c, cur.keyno), cur.key, prev.key);
  if (order == 0) order = cur.recno < prev.recno ? -1 : (cur.recno > prev.recno ? 1 : 0);
  if (order > 0) return prev.ended && cur.chunk == 0;
  if (order == 0) return !prev.ended && cur.chunk == prev.chunk + 1;
  return false;
}

class Checker {
 public:
  Checker(CFILE_PSP* file, CFILE_PSP* salvage) : c_(file), s_(salvage) {}

  // 0 when every tree was walked (bad() tells whether it was in order), or
  // the code of a failure while entries were being moved.
  int run() {
    if (int rc = tree(0, c_->root0, c_->height0)) return rc;
    for (int t = 1; t <= 20; ++t)
      if (c_->treeheight[t - 1] != 0)
        if (int rc = tree(t, c_->treeroot[t - 1], c_->treeheight[t - 1])) return rc;
    return 0;
  }
  bool bad() const { return bad_; }

 private:
  int malformed(int t, int32_t blk, const char* what) {
    std::fprintf(stderr, "check of %s: tree %d, block %d: %s\n", c_->filename, t, blk, what);
    bad_ = true;
    return 0;
  }

  bool read_leaf(int32_t blk, NODEBUF& b) {
    return bgetblk(c_, &b, blk) == 0 && NodeRef(b.img).level() == 0 && node_check(c_, b.img) == 0;
  }

  // The block number of the tree's leftmost leaf, or -1 when the tree is
  // malformed.
  int32_t leftmost_leaf(int t, int32_t root, int height) {
    NODEBUF b;
    if (bgetblk(c_, &b, root) != 0) return malformed(t, root, "root cannot be read"), -1;
    int level = NodeRef(b.img).level();
    if (level + 1 != height) return malformed(t, root, "root level does not match the tree's height"), -1;
    int32_t blk = root;
    while (level > 0) {
      blk = NodeRef(b.img).child();
      if (bgetblk(c_, &b, blk) != 0 || NodeRef(b.img).level() != --level)
        return malformed(t, blk, "first-child chain broken"), -1;
    }
    return blk;
  }

  // Puts one entry, unchanged, into the salvage file.
  int salvage_entry(const uint8_t* e) {
    OrderKey k = order_key(c_, e);
    SrchArg a{k.keyno, k.key, k.recno, k.chunk};
    int rc = updbeg(s_);
    if (rc != 0) return rc;
    rc = binsert(s_, a, e[2], bentdata(c_, e), bentdlen(c_, e), 3);
    int end = updend(s_);
    return rc != 0 ? rc : end;
  }

  // Moves entries [from, to) of leaf blk (in b) to the salvage file and
  // writes the leaf back.
  int move_entries(int32_t blk, NODEBUF& b, int from, int to) {
    for (int i = from; i < to; ++i) {
      uint8_t* e = bentat(b.img, from);
      if (int rc = salvage_entry(e)) return rc;
      bentdel(e, b.img);
    }
    return to > from ? bputblk(c_, &b, blk) : 0;
  }

  // Moves the open record that starts at (blk, slot) up to the entry before
  // (cur_blk, cur_slot); *removed: how many left cur_blk.
  int move_open_record(int32_t blk, int slot, int32_t cur_blk, int cur_slot, int* removed) {
    NODEBUF m;
    for (int steps = 0;; ++steps) {
      if (steps > c_->nblocks || blk == -1 || !read_leaf(blk, m)) return TL_DAMAGED;
      const bool last = blk == cur_blk;
      const int to = last ? cur_slot : NodeRef(m.img).count();
      if (int rc = move_entries(blk, m, slot, to)) return rc;
      if (last) {
        *removed = to - slot;
        return 0;
      }
      blk = NodeRef(m.img).right();
      slot = 0;
    }
  }

  int tree(int t, int32_t root, int height) {
    int32_t blk = leftmost_leaf(t, root, height);
    if (blk < 0) return 0;
    OrderKey prev, last_ended;  // the tree starts after an ended record of key 0
    int32_t start_blk = -1;     // where the open record began
    int start_slot = 0;
    NODEBUF b;
    for (int steps = 0; blk != -1; blk = NodeRef(b.img).right()) {
      if (++steps > c_->nblocks) return malformed(t, blk, "leaf chain does not end");
      if (!read_leaf(blk, b)) return malformed(t, blk, "leaf cannot be read or is damaged");
      for (int slot = 0; slot < NodeRef(b.img).count();) {
        OrderKey cur = order_key(c_, bentat(b.img, slot));
        if (in_order(c_, prev, cur)) {
          if (cur.chunk == 0) start_blk = blk, start_slot = slot;
          prev = cur;
          if (cur.ended) last_ended = cur;
          ++slot;
          continue;
        }
        bad_ = true;
        if (prev.ended || start_blk < 0) {
          if (int rc = move_entries(blk, b, slot, slot + 1)) return rc;
          continue;
        }
        int removed = 0;
        if (int rc = move_open_record(start_blk, start_slot, blk, slot, &removed)) return rc;
        if (!read_leaf(blk, b)) return TL_DAMAGED;
        slot -= removed;
        prev = last_ended;
        start_blk = -1;
      }
    }
    if (!prev.ended) malformed(t, -1, "the tree's last record does not end");
    return 0;
  }

  CFILE_PSP* c_;
  CFILE_PSP* s_;
  bool bad_ = false;
};

}  // namespace

int ccheck(const char* path, const char* salvage_path) {
  if (!path || !*path || !salvage_path || !*salvage_path) return -2;
  CFILE_PSP c{};
  int rc = _bopen(&c, path, 'E', 2);
  if (rc != 0) return rc;
  HeaderKeys keys(c);
  CFILE_PSP s{};
  rc = bcreate(&s, salvage_path, 'E', same_order_format(c), keys.list);
  if (rc != 0) {
    cclose(&c);
    return rc;
  }
  Checker checker(&c, &s);
  rc = checker.run();
  int close_c = cclose(&c);
  int close_s = cclose(&s);
  if (rc != 0) return rc;
  if (checker.bad()) return kCheckBad;
  return close_c != 0 ? close_c : close_s;
}
