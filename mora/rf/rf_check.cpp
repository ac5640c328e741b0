// Integrity check of a record file (see rf_check.h).
#include "mora/rf/rf_check.h"

#include <cstring>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_node.h"

namespace {

enum Use : uint8_t { kUnused, kTree, kFree, kTrans };

// One checker serves one whole check: every walk marks blocks in the same `use` table, so a block
// shared by two structures is found by whichever walk reaches it second.
struct Checker {
  CFILE_PSP* c;
  std::string* why;
  const ENTRYCMP& cmp;
  std::vector<uint8_t> use;

  int fail(int32_t blk, const std::string& what) {
    if (why) *why = std::string(c->filename) + ": block " + std::to_string(blk) + ": " + what;
    return TL_DAMAGED;
  }

  // The range test must come before the table is indexed. Claiming before reading also ends a
  // looping chain, since a second visit fails here.
  int claim(int32_t blk, Use u) {
    if (blk < 0 || blk >= c->nextblk) return fail(blk, "outside the used blocks");
    if (use[blk] != kUnused) return fail(blk, "reached twice");
    use[blk] = u;
    return 0;
  }

  int read(int32_t blk, NODEBUF& b) {
    int rc = bgetblk(c, &b, blk);
    // Only damage gets a text in `why`; other codes pass through unchanged and leave it untouched.
    if (rc != 0) return rc == TL_DAMAGED ? fail(blk, "unreadable node") : rc;
    return 0;
  }

  // Entry offsets of a tree node, their lengths summed against free bytes.
  int entries(int32_t blk, const NODEBUF& b, std::vector<int>& offs) {
    // Each entry takes its length byte plus that many bytes. Lengths 9 and 12 use 10 + 13 = 23
    // bytes, so the header must say kEntryArea - 23 free.
    NODEHDR h = nodehdr(b);
    int off = kNodeHdrSize;
    for (int i = 0; i < h.count; ++i) {
      if (off >= kBlockSize || b.img[off] == 0) return fail(blk, "entry count exceeds the entries");
      offs.push_back(off);
      off += b.img[off] + 1;
    }
    if (off - kNodeHdrSize != kEntryArea - h.free) return fail(blk, "free bytes do not match the entries");
    return 0;
  }

  int tree(int t, int32_t root, int height) {
    // Height 0 means no tree, and the root is not looked at: bcreate leaves such roots at 0, which
    // is also the first leaf of tree 0.
    if (height <= 0) return 0;
    if (height > 64) return fail(root, "tree height implausible");
    std::vector<int32_t> expect{root};  // the chain the level above points to
    NODEBUF b;
    std::vector<uint8_t> prev_entry;
    for (int level = height - 1; level >= 0; --level) {
      std::vector<int32_t> children;
      int32_t left = -1;
      size_t i = 0;
      for (int32_t blk = expect.front(); blk != -1; ++i) {
        if (i >= expect.size() || expect[i] != blk) return fail(blk, "level chain differs from parents' children");
        if (int rc = claim(blk, kTree)) return rc;
        if (int rc = read(blk, b)) return rc;
        NODEHDR h = nodehdr(b);
        if (h.level != level) return fail(blk, "level " + std::to_string(h.level) + " in tree " + std::to_string(t));
        if (h.left != left) return fail(blk, "left sibling does not point back");
        std::vector<int> offs;
        if (int rc = entries(blk, b, offs)) return rc;
        // A split index node keeps its last entry, whose child also becomes
        // the right node's first child: a child named twice in a row is one.
        auto add_child = [&](int32_t child) {
          // With nodes naming children 5, 7 and then 7, 9, the next level is expected to be 5, 7,
          // 9.
          if (children.empty() || children.back() != child) children.push_back(child);
        };
        if (level > 0) add_child(h.first);
        for (int off : offs) {
          const uint8_t* e = b.img + off;
          // The child number is the entry's last four bytes: with a length byte of 12 it sits at
          // offsets 9 to 12.
          if (level > 0) add_child(bord32(c->byteorder, ld32(e + e[0] - 3)));
          // Equal neighbours fail too. The previous entry is a copy because `b` is overwritten by
          // the next node, and it is kept across nodes so that the step between siblings is
          // compared as well.
          if (cmp && !prev_entry.empty() && cmp(c, prev_entry.data(), e) >= 0)
            return fail(blk, "entries out of order");
          prev_entry.assign(e, e + e[0] + 1);
        }
        left = blk;
        blk = h.right;
      }
      if (i != expect.size()) return fail(expect[i], "parent's child missing from the level chain");
      // Order holds within one level only, so the next level starts with nothing to compare
      // against.
      prev_entry.clear();
      expect = children;
    }
    return 0;
  }

  int free_list() {
    NODEBUF b;
    for (int32_t blk = c->freeblk; blk != -1;) {
      if (int rc = claim(blk, kFree)) return rc;
      if (int rc = read(blk, b)) return rc;
      if (nodehdr(b).level != kLevelFree) return fail(blk, "free-block list holds a block in use");
      blk = nodehdr(b).right;
    }
    return 0;
  }

  int chain(int32_t head) {
    NODEBUF b;
    // These chains end at 0, unlike sibling links and the free list, which end at -1.
    for (int32_t blk = head; blk != 0;) {
      if (int rc = claim(blk, kTrans)) return rc;
      if (int rc = read(blk, b)) return rc;
      if (nodehdr(b).level != (blk == head ? kLevelTnFirst : kLevelTnNext))
        return fail(blk, "not a transaction node");
      blk = nodehdr(b).right;
    }
    return 0;
  }

  int run() {
    // Checked first because this count sizes the table and bounds every claim.
    if (c->nextblk < 1 || c->nextblk > c->nblocks) return fail(c->nextblk, "next unused block outside the file");
    use.assign(c->nextblk, kUnused);
    if (int rc = tree(0, c->root0, c->height0)) return rc;
    for (int t = 1; t <= 20; ++t)
      if (int rc = tree(t, c->treeroot[t - 1], c->treeheight[t - 1])) return rc;
    if (int rc = free_list()) return rc;
    if (c->tnhead != -1)
      if (int rc = chain(c->tnhead)) return rc;
    NODEBUF b;
    for (int32_t kept = c->tnkept; kept != -1;) {
      if (int rc = chain(kept)) return rc;
      // Read without another claim, as chain() has already claimed this head; its `first` field
      // links to the next kept chain.
      if (int rc = read(kept, b)) return rc;
      kept = nodehdr(b).first;
    }
    // Meaningful only after all the walks above have made their claims.
    for (int32_t blk = 0; blk < c->nextblk; ++blk)
      if (use[blk] == kUnused) return fail(blk, "lost: in no tree, list or chain");
    return 0;
  }
};

}  // namespace

int bcheck(CFILE_PSP* c, std::string* why, const ENTRYCMP& cmp) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  int rc = rdbeg(c);
  if (rc != 0) return rc;
  Checker k{c, why, cmp, {}};
  rc = k.run();
  // The bracket is ended even when the check failed, and the check's own code takes precedence.
  int rc2 = rdend(c);
  return rc != 0 ? rc : rc2;
}

int bcheck_in_order(CFILE_PSP* c, std::string* why) {
  return bcheck(c, why, [](CFILE_PSP* ctx, const uint8_t* a, const uint8_t* b) {
    uint8_t key[256];
    // The key is copied out because key_order works on it in place, which would otherwise alter
    // the entry being checked.
    std::memcpy(key, ent_key(b), ent_keylen(ctx, b));
    key_order(ctx, ent_keyno(b), key);
    SrchArg arg{ent_keyno(b), key, ent_recno(ctx, b), ent_chunkno(b)};
    return bentcmp(ctx, a, arg);
  });
}
