// Transactions and recovery (see rf_txn.h; entry and node formats in
// rf_layout.h).
//
// Chain states of a file:
//   none        header tnhead = -1
//   allocated   tnhead = first node, no entries (-113, reused by transbeg)
//   open        entries logged; owner alive -> -111 to others
//   interrupted owner's slot free (or this opener's own) -> -112
// A transaction is whole or undone: its changes and its undo entries go
// out together in each outermost bracket (journal and mark, rf_bracket.h),
// and commit is the header write that takes the chain out of the header.
//
// Undo entries logged after the newest bracket end (type 5) or commit mark
// (type 3) belong to a bracket that never completed; the journal has put
// that bracket's blocks back already, so the rollback skips them.
#include "mora/rf/rf_txn.h"

#include <algorithm>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"

namespace {

// Bracket guard: every exit ends the bracket it began; the end's failure
// replaces a success.
struct Bracket {
  CFILE_PSP* c;
  int rc;
  explicit Bracket(CFILE_PSP* ctx) : c(ctx), rc(updbeg(ctx)) {
    if (rc != 0) c = nullptr;  // nothing begun, nothing to end
  }
  int end(int result) {
    int e = updend(c);
    c = nullptr;
    return result != 0 ? result : e;
  }
  ~Bracket() {
    if (c) updend(c);
  }
};

void empty_node(NODEBUF& b, NODEHDR h) {
  h.count = 0;
  h.free = kEntryArea;
  setnodehdr(b, h);
  std::fill(b.img + kNodeHdrSize, b.img + kBlockSize + kNodeSpare, 0);
}

void new_node(CFILE_PSP* c, NODEBUF& b, int16_t level, int32_t first) {
  std::fill(std::begin(b.img), std::end(b.img), 0);
  setnodehdr(b, NODEHDR{first, 0, c->slot, level, 0, static_cast<int16_t>(kEntryArea)});
}

// Byte offset in the node where the next entry goes.
int next_entry(const NODEBUF& b) { return kNodeHdrSize + kEntryArea - nodehdr(b).free; }


// Walks the chain from its first node: the block numbers in chain order.
int chain_blocks(CFILE_PSP* c, int32_t head, std::vector<int32_t>& blocks) {
  // Block 0 is tree 0's root, so 0 can end the chain.
  for (int32_t blk = head; blk != 0;) {
    if (blk < 0) return rf_damaged(c, blocks.empty() ? kNoBlock : blocks.back(), "transaction chain link negative");
    if (static_cast<int32_t>(blocks.size()) > c->nblocks) return rf_damaged(c, blk, "transaction chain loops");
    blocks.push_back(blk);
    int rc = breadtn(c, &nb_roll, blk);
    if (rc != 0) return rc;
    NODEHDR h = nodehdr(nb_roll);
    if (h.level != (blk == head ? kLevelTnFirst : kLevelTnNext))
      return rf_damaged(c, blk, "transaction chain holds a block of another kind");
    blk = h.right;
  }
  return 0;
}

// Frees the nodes of a chain: each becomes an empty free block.
int free_chain(CFILE_PSP* c, const std::vector<int32_t>& blocks) {
  for (int32_t blk : blocks) {
    int rc = breadtn(c, &nb_roll, blk);
    if (rc == 0) rc = bfree(c, &nb_roll, blk);
    if (rc != 0) return rc;
    empty_node(nb_roll, nodehdr(nb_roll));
    if ((rc = bwritetn(c, &nb_roll, blk)) != 0) return rc;
  }
  return 0;
}

struct Entry {
  int off;
  uint8_t type;
};

// The entries of transaction node blk, checked against the node's used
// bytes.
int node_entries(const CFILE_PSP* c, int32_t blk, const NODEBUF& b, std::vector<Entry>& out) {
  NODEHDR h = nodehdr(b);
  const int end = kNodeHdrSize + kEntryArea - h.free;
  int off = kNodeHdrSize;
  for (int i = 0; i < h.count; ++i) {
    if (off + kTeHead > end) return rf_damaged(c, blk, "transaction entry count exceeds the entries");
    const int len = kTeHead + b.img[off + kTeLen];
    if (off + len > end) return rf_damaged(c, blk, "transaction entry runs past the used bytes");
    out.push_back({off, b.img[off + kTeType]});
    off += len;
  }
  return 0;
}

}  // namespace

void transforget(CFILE_PSP* c) {
  c->ttype = 0;
  c->tfirst = c->tnode = -1;
  c->tentry = 0;
  c->brnode = -1;
  c->brentry = 0;
  c->partner = nullptr;
}

int transstat(CFILE_PSP* c) {
  Bracket br(c);
  if (br.rc != 0) return br.rc;
  if (c->tnhead == -1) return br.end(0);
  int rc = breadtn(c, &nb_roll, c->tnhead);
  if (rc != 0) return br.end(rc);
  NODEHDR h = nodehdr(nb_roll);
  if (h.level != kLevelTnFirst)
    return br.end(rf_damaged(c, c->tnhead, "transaction chain head is no first transaction node"));
  if (c->mode == 'E' || h.left == c->slot) return br.end(h.count == 0 ? TL_TRANSALLOC : TL_TRANSINTR);
  return br.end(bslotlive(c, h.left) ? TL_TRANSBUSY : TL_TRANSINTR);
}

int transbeg(CFILE_PSP* c, int type, CFILE_PSP* partner) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (c->level < 4) return TL_LEVEL;
  if (type < 1 || type > 3) return TL_BADARG;
  if (partner && type == 3) return TL_BADARG;
  if (partner && bstate(partner) != 'O') return TL_NOTOPEN;
  if (c->access != 2) return TL_READONLY;
  Bracket br(c);
  if (br.rc != 0) return br.rc;
  int rc = transstat(c);
  if (rc != 0 && rc != TL_TRANSALLOC) return br.end(rc);
  int32_t first = c->tnhead;
  if (first == -1) {
    if ((rc = bextend(c)) != 0) return br.end(rc);
    first = balloc(c);
    if (first < 0) return br.end(TL_IOERR);
    new_node(c, nb_trans, kLevelTnFirst, -1);
    if ((rc = bwritetn(c, &nb_trans, first)) != 0) return br.end(rc);
    c->tnhead = first;
    if ((rc = bputhdr(c)) != 0) return br.end(rc);
    rc = br.end(0);
    if (rc != 0) return rc;
  } else {
    // An allocated chain without entries: take it over as this opener's.
    if ((rc = breadtn(c, &nb_trans, first)) != 0) return br.end(rc);
    NODEHDR h = nodehdr(nb_trans);
    h.left = c->slot;
    setnodehdr(nb_trans, h);
  }
  c->ttype = type;
  c->tfirst = c->tnode = first;
  c->tentry = kNodeHdrSize;
  c->tstartchg = c->chgcount;
  c->tseq = 1;
  c->partner = partner;
  c->brnode = first;
  c->brentry = kNodeHdrSize;
  // In the allocated case this ends the bracket, which writes the node.
  return br.c ? br.end(0) : 0;
}

int translog(CFILE_PSP* c, int type, const uint8_t* data) {
  if (type == TE_INSERT || type == TE_REMOVE) {
    if (!data || data[1] == kKeyLock) return 0;
    if (c->ttype != 1 && c->ttype != 3) return 0;
  }
  Bracket br(c);
  if (br.rc != 0) return br.rc;
  if (c->tnode <= 0) return br.end(0);
  const int n = data ? data[0] : 0;
  const int size = kTeHead + n;
  int rc = 0;
  if (!bbufholds(nb_trans, c, c->tnode) && (rc = breadtn(c, &nb_trans, c->tnode)) != 0) return br.end(rc);
  NODEHDR h = nodehdr(nb_trans);
  if (h.free < 0 || h.free > kEntryArea)
    return br.end(rf_damaged(c, c->tnode, "transaction node free bytes out of range"));
  if (h.free < size) {
    if ((rc = bextend(c)) != 0) return br.end(rc);
    int32_t next = balloc(c);
    if (next < 0) return br.end(TL_IOERR);
    h.right = next;
    setnodehdr(nb_trans, h);
    if ((rc = bwritetn(c, &nb_trans, c->tnode)) != 0) return br.end(rc);
    new_node(c, nb_trans, kLevelTnNext, 0);
    c->tnode = next;
    if ((rc = bwritetn(c, &nb_trans, next)) != 0) return br.end(rc);
    if ((rc = bputhdr(c)) != 0) return br.end(rc);
    h = nodehdr(nb_trans);
  }
  uint8_t* e = nb_trans.img + next_entry(nb_trans);
  const uint32_t order = c->byteorder;
  st32(e + kTeStartChg, static_cast<uint32_t>(bord32(order, static_cast<int32_t>(c->tstartchg))));
  st16(e + kTeSeq, static_cast<uint16_t>(bord16(order, c->tseq)));
  e[6] = e[7] = 0;
  st32(e + kTeChg, static_cast<uint32_t>(bord32(order, static_cast<int32_t>(c->chgcount))));
  e[kTeType] = static_cast<uint8_t>(type);
  e[kTeLen] = static_cast<uint8_t>(n);
  if (n > 0) std::copy_n(data + 1, n, e + kTeHead);
  ++h.count;
  h.free = static_cast<int16_t>(h.free - size);
  setnodehdr(nb_trans, h);
  ++c->tseq;
  c->tentry = next_entry(nb_trans);
  if (type == TE_BREND) rc = bwritetn(c, &nb_trans, c->tnode);
  return br.end(rc);
}

int transend(CFILE_PSP* c, int type) {
  if (type < 1 || type > 3) return TL_BADARG;
  if (bstate(c) != 'O') return TL_NOTOPEN;
  Bracket br(c);
  if (br.rc != 0) return br.rc;
  if (c->tnhead == -1) return br.end(TL_NOTFOUND);
  int rc = translog(c, TE_COMMIT, nullptr);
  if (rc == 0 && c->ttype != 0 && bbufholds(nb_trans, c, c->tnode)) rc = bwritetn(c, &nb_trans, c->tnode);
  if (rc != 0) return br.end(rc);
  const int32_t head = c->tnhead;
  transforget(c);
  bbufuntag(nb_trans);
  if ((rc = breadtn(c, &nb_roll, head)) != 0) return br.end(rc);
  NODEHDR h = nodehdr(nb_roll);
  if (c->mode != 'E' && h.left != c->slot) return br.end(TL_TRANSBUSY);
  std::vector<int32_t> blocks;
  if ((rc = chain_blocks(c, head, blocks)) != 0) return br.end(rc);
  if (type == 1) {
    c->tnhead = -1;
    if ((rc = bputhdr(c)) != 0) return br.end(rc);
    return br.end(free_chain(c, blocks));
  }
  if (type == 2) {
    for (int32_t blk : blocks) {
      if ((rc = breadtn(c, &nb_roll, blk)) != 0) return br.end(rc);
      empty_node(nb_roll, nodehdr(nb_roll));
      if ((rc = bwritetn(c, &nb_roll, blk)) != 0) return br.end(rc);
    }
    return br.end(0);
  }
  if ((rc = breadtn(c, &nb_roll, head)) != 0) return br.end(rc);
  h = nodehdr(nb_roll);
  h.first = c->tnkept;
  setnodehdr(nb_roll, h);
  c->tnkept = head;
  c->tnhead = -1;
  if ((rc = bputhdr(c)) != 0) return br.end(rc);
  return br.end(bwritetn(c, &nb_roll, head));
}

int transroll(CFILE_PSP* c, TRANSPROGRESS progress, int newtype, CFILE_PSP* newpartner) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  const bool had = c->ttype != 0;
  const int32_t oldnode = c->tnode;
  transforget(c);
  Bracket br(c);
  if (br.rc != 0) return br.rc;
  int rc = 0;
  if (had) {
    if (bbufholds(nb_trans, c, oldnode) && (rc = bwritetn(c, &nb_trans, oldnode)) != 0) return br.end(rc);
  } else if (transstat(c) != TL_TRANSINTR) {
    return br.end(TL_NOTRANS);
  }
  bbufuntag(nb_trans);
  const int32_t head = c->tnhead;
  if (head == -1) return br.end(TL_NOTRANS);
  std::vector<int32_t> blocks;
  if ((rc = chain_blocks(c, head, blocks)) != 0) return br.end(rc);
  c->tnhead = -1;
  if ((rc = bputhdr(c)) != 0) return br.end(rc);
  if (newtype != 0 && (rc = transbeg(c, newtype, newpartner)) != 0) return br.end(rc);

  // Index: read every node once, keeping its image; count the entries.
  std::vector<std::vector<uint8_t>> nodes;
  long total = 0;
  for (int32_t blk : blocks) {
    if ((rc = breadtn(c, &nb_roll, blk)) != 0) return br.end(rc);
    nodes.emplace_back(nb_roll.img, nb_roll.img + kBlockSize);
    const int n = nodehdr(nb_roll).count;
    total += n;
    for (int i = 0; progress && i < n; ++i)
      if ((rc = progress(c, -1.0, nullptr)) != 0) return br.end(rc);
  }

  // Undo, newest first, from the newest completed bracket on.
  bool complete = false;
  long done = 0;
  NODEBUF node;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    std::copy(it->begin(), it->end(), node.img);
    const int32_t blk = blocks[static_cast<size_t>(nodes.rend() - it - 1)];
    std::vector<Entry> entries;
    if ((rc = node_entries(c, blk, node, entries)) != 0) return br.end(rc);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const uint8_t* entry = node.img + e->off;
      ++done;
      if (progress && (rc = progress(c, static_cast<double>(done) / total, entry)) != 0) return br.end(rc);
      if (!complete) {
        complete = e->type == TE_COMMIT || e->type == TE_BREND;
        continue;
      }
      if (e->type == TE_INSERT || e->type == TE_REMOVE) {
        if ((rc = transundo(c, entry)) != 0) return br.end(rc);
      } else if (e->type < TE_COMMIT || (e->type > TE_BLOCK && e->type < 128)) {
        return br.end(TL_BADUNDO);
      }
    }
  }
  return br.end(free_chain(c, blocks));
}

int transcopy(CFILE_PSP* c) {
  CFILE_PSP* p = c->partner;
  if (!p || bstate(p) != 'O') return TL_NOTOPEN;
  p->level = 4;
  Bracket br(p);
  if (br.rc != 0) return br.rc;
  int rc = 0;
  int32_t blk = c->brnode;
  int off = c->brentry;
  std::vector<int32_t> seen;
  while (blk > 0) {
    if (static_cast<int32_t>(seen.size()) > c->nblocks) return br.end(rf_damaged(c, blk, "transaction chain loops"));
    seen.push_back(blk);
    NODEBUF node;
    if ((rc = breadtn(c, &node, blk)) != 0) return br.end(rc);
    std::vector<Entry> entries;
    if ((rc = node_entries(c, blk, node, entries)) != 0) return br.end(rc);
    for (const Entry& e : entries) {
      if (e.off < off || e.type != TE_BLOCK) continue;
      const int32_t copy = bord32(c->byteorder, ld32(node.img + e.off + kTeHead));
      if ((rc = bgetblk(c, &nb_alloc, copy)) != 0) return br.end(rc);
      if (copy >= p->nblocks) p->nblocks = copy + 1;
      if (copy >= p->nextblk) p->nextblk = copy + 1;
      if ((rc = bputblk(p, &nb_alloc, copy)) != 0) return br.end(rc);
    }
    if ((rc = bwritetn(p, &node, blk)) != 0) return br.end(rc);
    blk = nodehdr(node).right;
    off = kNodeHdrSize;
  }
  // The partner takes this file's header with this file's change counter.
  uint8_t rec[kHdrSize];
  bhdrstore(c, std::span<uint8_t, kHdrSize>(rec, kHdrSize));
  const uint32_t pchg = c->chgcount;
  if ((rc = bhdrload(p, std::span<const uint8_t, kHdrSize>(rec, kHdrSize))) != 0) return br.end(rc);
  p->chgcount = pchg;
  return br.end(bputhdr(p));
}
