// Tree search and navigation (see rf_search.h): the descent through index
// nodes to a leaf, landing on the first entry at or after an argument,
// stepping entry by entry and record by record, reading a record's data
// chunks, and the positions each open file keeps per key number.
//
// Index entries separate children: an index entry's child holds the
// entries above its key part, up to the key part of the next index entry;
// the first child holds those up to the first index entry.
//
// Invariants:
//  1. Every node is read through breadnode(), which checks it; a walk along
//     a level takes at most "blocks present" steps, a descent exactly
//     height - 1 steps down, each to a child one level lower.
//  2. The path records, per level, the node whose child the descent took,
//     so that an insert finds the parent of every node it splits.
//  3. Saved keys of positions are in the file's byte order; the request key
//     in keybuf is in native order.
// Callers serialise engine calls; the workers enter a read bracket.
#include "mora/rf/rf_search.h"

#include <algorithm>
#include <new>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_lock.h"

namespace {

POSREC g_scratch;  // stands in for a position that could not be had

bool shared(const CFILE_PSP* c) { return c->mode != 'E'; }

// The entries of a node being searched, by their offsets in its image.
struct Entries {
  uint8_t* img;
  const uint16_t* off;
  int n;
  uint8_t* at(int i) const { return img + off[i]; }
};

uint16_t g_offs[kMaxEntries + 1];  // the offsets of a node whose cache entry keeps none

// Lists the entries of img. kept: the offsets its cache entry keeps, when
// img is the image the last fetch copied from it (listed there if unknown).
Entries list_entries(uint8_t* img, ENTOFFS* kept) {
  NodeRef n(img);
  if (kept && kept->n == n.count()) return {img, kept->at, kept->n};
  uint16_t* off = kept ? kept->at : g_offs;
  int at = static_cast<int>(n.area() - img);
  for (int i = 0; i < n.count(); ++i) off[i] = static_cast<uint16_t>(at), at += ent_size(img + at);
  if (kept) kept->n = static_cast<int16_t>(n.count());
  return {img, off, n.count()};
}

// The argument of a search as the probes of a binary search compare with
// it: what bentcmp looks up for every entry (the key number's type, the
// zero key) is taken once. Only where bentcmp has nothing more to do: a
// file in native order, no search mode, a simple defined key type.
struct Probe {
  const SrchArg& a;
  int type;
  const uint8_t* key;
  bool fast;
  Probe(const CFILE_PSP* c, const SrchArg& arg) : a(arg), type(key_type_no(c, arg.keyno)) {
    static const uint8_t zero[8] = {};
    key = a.key ? a.key : zero;
    fast = c->srchmode == 0 && bnative(c->byteorder) && (type <= 7 || type == 9 || type == 10 || type >= 16);
    empty_text = (type == 0 || type == 1) && key[0] == 0;
  }
  // bentcmp's full result.
  int operator()(CFILE_PSP* c, const uint8_t* e) const {
    if (!fast) return bentcmp(c, e, a);
    const int k = ent_keyno(e);
    if (k != a.keyno) return k < a.keyno ? -1 : 1;
    if (const int r = cmp_key(e); r != 0) return r < 0 ? -1 : 1;
    return rest(e);
  }
  // bentcmp itself: the result, also in cmpfull and cmpkey, and a key that
  // does not compare noted as bentcmp notes it.
  int settle(CFILE_PSP* c, const uint8_t* e) const {
    if (!fast) return bentcmp(c, e, a);
    const int k = ent_keyno(e);
    if (k != a.keyno) return c->cmpkey = c->cmpfull = k < a.keyno ? -1 : 1;
    bool undefined = false;
    const int r = cmp_key(e, &undefined);
    if (undefined) c->keyno = k, c->lastrc = -1, c->deferr = 1;
    c->cmpkey = r;
    return c->cmpfull = r != 0 ? (r < 0 ? -1 : 1) : rest(e);
  }

 private:
  bool empty_text = false;
  // The entry's key against the argument's. The empty text key (that of
  // every stored form, which each read of a record searches for) is
  // below every other text and equal to itself: no call for it.
  int cmp_key(const uint8_t* e, bool* undefined = nullptr) const {
    if (empty_text) return ent_key(e)[0] != 0;
    return key_cmp(type, nullptr, ent_key(e), key, undefined);
  }
  // Record number, then chunk, of an entry whose key equals the argument's.
  int rest(const uint8_t* e) const {
    const int32_t recno = ld32(e + 3);
    if (recno != a.recno) return recno < a.recno ? -1 : 1;
    const int chunk = ent_chunkno(e);
    return chunk != a.chunk ? (chunk < a.chunk ? -1 : 1) : 0;
  }
};

// First slot whose entry is not below the argument (count when all are);
// cmpfull and cmpkey then hold the comparison with that entry. fresh: img
// is what breadnode just fetched, so that the offsets its cache entry keeps
// serve. The entries listed go to *out. guess: a slot the caller expects
// to hold the argument itself, or -1; entries are in strict order, so when
// it does, every entry before it is below and no search is needed.
int first_not_below(CFILE_PSP* c, uint8_t* img, const SrchArg& a, bool fresh, Entries* out = nullptr,
                    int guess = -1) {
  const Entries ents = list_entries(img, fresh ? bfetchoffs() : nullptr);
  if (out) *out = ents;
  const int n = ents.n;
  if (n == 0) {
    c->cmpfull = c->cmpkey = 1;
    return 0;
  }
  const Probe below(c, a);
  if (guess >= 0 && guess < n && below.settle(c, ents.at(guess)) == 0) return guess;
  if (below.settle(c, ents.at(n - 1)) < 0) return n;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (below(c, ents.at(mid)) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (hi != n - 1 || !below.fast) below.settle(c, ents.at(hi));  // the last entry settled already
  return hi;
}

// len: the entry's ent_keylen (its copy into the request fields needs it
// too, and each costs a call into the key types).
void save_entry(const CFILE_PSP* c, POSREC* p, const uint8_t* e, int len) {
  // Zero behind the key only as far as the last key saved reached: a
  // whole clear of the field cost a step along a scan more than the rest
  // of saving its position, and a clear to its end still 3%.
  std::memcpy(p->key, ent_key(e), len);
  if (p->keyfill > len) std::memset(p->key + len, 0, p->keyfill - len);
  p->keyfill = len;
  p->recno = ent_recno(c, e);
  p->chunk = e[2];
  p->keyno = ent_keyno(e);
}

void clear_saved(POSREC* p) {
  std::memset(p->key, 0, sizeof p->key);
  p->keyfill = 0;
  p->recno = 0;
  p->chunk = 0;
}

bool valid_block(const CFILE_PSP* c, int32_t blk) { return blk >= 0 && blk < c->nblocks; }

// Checks the image of a node just fetched, once per image read from the
// file or stored (held: a buffer that already held it); level as for
// breadnode. 0, or -30 when the node fails its check.
int check_fetched(CFILE_PSP* c, uint8_t* img, int32_t blk, int level, bool held) {
  const char* fault = nullptr;
  if (!held && !bfetchchecked()) {
    if (node_check(c, img, &fault) != 0) return rf_damaged(c, blk, fault);
    bfetchcheckpassed();
  }
  int have = NodeRef(img).level();
  if (level >= 0 ? have != level : have < 0) return rf_damaged(c, blk, "node on the wrong tree level");
  return 0;
}

// A node for a caller that only reads it (an index node of a descent, the
// leaves of a record's read): looked at in its cache entry rather than
// copied into the working buffer (there only when the cache is off). *img
// holds it until the next fetch. 0, -30 or a read code.
int view_node(CFILE_PSP* c, int32_t blk, int level, uint8_t** img) {
  if (!valid_block(c, blk)) return rf_damaged(c, blk, "node link outside the blocks present");
  if (bbufholds(nb_work, c, blk)) {
    *img = nb_work.img;
    return breadnode(c, &nb_work, blk, level);
  }
  int rc;
  *img = bviewblk(c, blk, &rc);
  if (*img) return check_fetched(c, *img, blk, level, false);
  if (rc != 0) return rc;
  *img = nb_work.img;
  return breadnode(c, &nb_work, blk, level);
}

// The child index node img gives for the argument; moves right along the
// level while every entry is below it. -1 on damage.
int32_t child_for(CFILE_PSP* c, const SrchArg& a, uint8_t* img, int32_t* blk, int level) {
  for (int hops = 0;; ++hops) {
    NodeRef n(img);
    if (n.count() == 0) return n.child();
    Entries ents;
    int m = first_not_below(c, img, a, true, &ents);
    if (m == n.count() && n.right() != -1) {
      if (hops > c->nblocks) return -1;
      *blk = n.right();
      if (view_node(c, *blk, level, &img) != 0) return -1;
      continue;
    }
    return m == 0 ? n.child() : bentchild(c, ents.at(m - 1));
  }
}

// Leaves filled in key order lie in file order (a record's chunks, a load
// in key order): a step to the next block reads the ones after it with the
// same read. A walk's first run is `first` blocks (two for a walk along the
// leaves, so that it reads little it does not need); twice as many each
// time a walk reaches the end of what it read ahead last, up to
// kPrefetchMax. Steps onto blocks already cached leave the count as it is.
// A record's read that knows how many more leaves its area can take caps
// each run there (most): a run past the record's last chunk reads blocks
// the read never fetches, which push out cached blocks it later needs.
struct ReadAhead {
  const CFILE_PSP* file = nullptr;
  int32_t end = -1;  // the block after the last run read ahead
  int blocks = 0;
} g_ahead;

int read_ahead(CFILE_PSP* c, int32_t next, int first, int most) {
  const bool goes_on = g_ahead.file == c && g_ahead.end == next;
  const int blocks = goes_on ? std::min(2 * g_ahead.blocks, kPrefetchMax) : first;
  const int got = bprefetch(c, next, std::min(blocks, most));
  if (got > 0) g_ahead = {c, next + got, blocks};
  return std::min(got, 0);
}

// The leaves the last two records read from a file took, for the first
// run of the next record's read: records of a file are mostly of one size,
// so as many leaves as the smaller of the two says are left are read at
// once instead of in runs of 2, 4, 8 ... (a system call each); a small
// record after a large one reads no more than after a small one.
struct RecordLeaves {
  const CFILE_PSP* file = nullptr;
  int handle = -1;
  int last[2] = {0, 0};
  int expected(const CFILE_PSP* c) const {
    return file == c && handle == c->handle ? std::min(last[0], last[1]) : 0;
  }
  void note(const CFILE_PSP* c, int leaves) {
    if (file != c || handle != c->handle) *this = {c, c->handle, {leaves, leaves}};
    last[1] = last[0];
    last[0] = leaves;
  }
} g_record_leaves;

// Records read one after another whose stored forms lie one after another
// in the file (added in the order they are read), maybe with reads of
// other records between them (records added at random, read in the same
// key order): a stream. A record whose first leaf is, or lies just behind,
// the last leaf of a stream's last record goes on with that stream.
struct RecordStream {
  const CFILE_PSP* file = nullptr;
  int handle = -1;
  int32_t last = -1;  // the last leaf of the stream's last record
  int run = 0;        // the blocks its last run read ahead
  uint64_t noted = 0; // when its last record was read
};
constexpr int kStreams = 4;
constexpr int32_t kStreamGap = 2;  // blocks of other trees between two records of a stream
RecordStream g_streams[kStreams];
uint64_t g_stream_reads = 0;

RecordStream* stream_at(const CFILE_PSP* c, int32_t leaf) {
  for (RecordStream& s : g_streams)
    if (s.file == c && s.handle == c->handle && leaf >= s.last && leaf <= s.last + kStreamGap) return &s;
  return nullptr;
}

// After a whole read of a record whose chunks took leaves first to last.
void note_stream(const CFILE_PSP* c, int32_t first, int32_t last) {
  ++g_stream_reads;
  if (RecordStream* s = stream_at(c, first)) {
    s->last = last;
    s->noted = g_stream_reads;
    return;
  }
  // In place of the one that went on least lately: the records read at
  // random between a stream's records each start one of their own.
  *std::ranges::min_element(g_streams, {}, &RecordStream::noted) = {c, c->handle, last, 0, g_stream_reads};
}

// Records of this many leaves or more are read past the cache
// (bsideread): a read takes each of their leaves once, and turning over
// that many cache entries a record (each a copy into memory long out of
// the processor's caches, and a push of what other reads still use) cost
// more than the cache saved them.
constexpr int kSideLeaves = 8;

// Before a search fetches the leaf of a record's first chunk: that leaf
// and the ones after it that records of the file took lately, in one read
// with the rest of the record instead of one read for the leaf and then
// another for the rest (blocks cached already end the run there). A record
// of a stream reads, once the stream's last run is used up, the blocks
// behind it in a run twice as long (up to kPrefetchMax), kept as the most
// recently used: the stream's next records, one read for many of them
// instead of one each. A failure is left to the fetch, which reads the
// leaf and reports it.
void read_record_ahead(CFILE_PSP* c, int32_t leaf) {
  const int leaves = g_record_leaves.expected(c);
  if (leaves < 2) return;
  if (leaves >= kSideLeaves) {
    bsideread(c, leaf, leaves);
    return;
  }
  RecordStream* s = stream_at(c, leaf);
  if (!s) {
    read_ahead(c, leaf, leaves, leaves);
    return;
  }
  const int run = std::min(s->run > 0 ? 2 * s->run : 2 * leaves, kPrefetchMax);
  if (bprefetch(c, std::max(leaf, s->last + 1), run, true) > 0) s->run = run;
}

// Walks from leaf `from` along the leaf level (dir +1 right, -1 left) to
// the next leaf with entries. *found: that leaf or -1; *last: the last leaf
// read. nb_work ends holding *last. 0, -30 or a read code.
int walk_leaves(CFILE_PSP* c, int32_t from, int dir, int32_t* found, int32_t* last) {
  *found = -1;
  *last = from;
  int32_t blk = from;
  for (int hops = 0;; ++hops) {
    int rc = breadnode(c, &nb_work, blk, 0);
    if (rc != 0) return rc;
    NodeRef n(nb_work.img);
    int32_t next = dir > 0 ? n.right() : n.left();
    if (next == -1) return 0;
    if (hops > c->nblocks) return rf_damaged(c, blk, "leaf chain loops");
    int32_t from = blk;
    blk = next;
    c->lastkeyno = -1;
    if (dir > 0 && next == from + 1 && (rc = read_ahead(c, next, 2, kPrefetchMax)) != 0) return rc;
    rc = breadnode(c, &nb_work, blk, 0);
    if (rc != 0) return rc;
    NodeRef m(nb_work.img);
    if ((dir > 0 ? m.left() : m.right()) != from) return rf_damaged(c, blk, "sibling links disagree");
    *last = blk;
    if (NodeRef(nb_work.img).count() > 0) {
      *found = blk;
      return 0;
    }
  }
}

// Entry `slot` of the node img that breadnode or view_node just fetched
// (null outside it): from the offsets its cache entry keeps where it has
// them.
uint8_t* fetched_entry(uint8_t* img, int slot) {
  ENTOFFS* kept = bfetchoffs();
  if (!kept || slot < 0 || slot >= NodeRef(img).count()) return bentat(img, slot);
  return list_entries(img, kept).at(slot);
}

void ask_hint_of(const CFILE_PSP* c, const uint8_t* next);

// Takes entry e of the position's leaf as the position and the request.
int take_entry(CFILE_PSP* c, POSREC* p, int32_t blk, int slot, const uint8_t* e) {
  p->block = blk;
  p->slot = slot;
  p->deleted = 0;
  const int klen = ent_keylen(c, e);
  save_entry(c, p, e, klen);
  bentget(c, e, klen);
  return 0;
}

// A descent answers every failure to read a node as damage; damage was
// reported where it was found, any other failure is reported here.
int descent_failed(const CFILE_PSP* c, int32_t blk, int rc) {
  return rc == TL_DAMAGED ? rc : rf_damaged(c, blk, "node unreadable");
}

// Checks and read bracket of every worker; the body runs inside.
template <class F>
int worker(CFILE_PSP* c, int keyno, F body) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (keyno < 1 || keyno > 20) return c->lastrc = TL_BADARG;
  if (rdbeg(c) != 0) return c->lastrc = TL_LOCKFAIL;
  int rc = body();
  int end = rdend(c);
  if (end != 0) rc = end;
  return c->lastrc = rc;
}

// Where the stored form of recno lies in leaf img if the leaf holds records
// of one chunk each, numbered one after another from its first entry (as
// records added in turn leave them), or -1: the landing's first guess,
// which saves the binary search over a leaf that is mostly not in the
// processor's cache.
int stored_form_slot(const CFILE_PSP* c, uint8_t* img, int32_t recno) {
  const uint8_t* first = NodeRef(img).area();
  const int64_t slot = int64_t{recno} - ent_recno(c, first) + (ent_chunkno(first) != 0);
  return slot >= 0 && slot < NodeRef(img).count() ? static_cast<int>(slot) : -1;
}

// The landing place in leaf `leaf` (in nb_work) becomes the position of key
// number k; ent is its entry, null at the end.
void land_on(CFILE_PSP* c, int k, int32_t leaf, int slot, uint8_t* ent, LANDING* out);

// Lands in leaf `leaf` when it brackets the argument: an entry below it,
// another at or above it (of key number `of`, when not 0). Entries of one
// key number are one ordered run of the leaf chain, so the landing is the
// one a descent would find; an entry equal to the argument is that landing
// even as the leaf's first (no other entry can lie between them). Positions
// only: the tree's path is left to the descents that inserts rely on. The
// leaf is looked at where it lies (the landing's entry is copied out before
// the next fetch), not copied into the working buffer. True when landed.
bool land_in(CFILE_PSP* c, const SrchArg& a, int32_t leaf, int of, LANDING* out) {
  if (!valid_block(c, leaf)) return false;
  // Bringing the last descent's leaf back into the working buffer (which
  // the view does while the cache is off) would hand the append shortcut
  // of bdescend a path that splits since may have outdated.
  if (leaf == c->path[0] && !bbufholds(nb_work, c, leaf)) c->lastkeyno = -1;
  uint8_t* img = nullptr;
  if (view_node(c, leaf, 0, &img) != 0) return false;
  const int n = NodeRef(img).count();
  if (n < 2) return false;
  Entries ents;
  const int slot = first_not_below(c, img, a, true, &ents, of == kKeyRecord ? stored_form_slot(c, img, a.recno) : -1);
  if ((slot == 0 && c->cmpfull != 0) || slot == n || (of != 0 && ent_keyno(ents.at(slot)) != of)) return false;
  land_on(c, a.keyno, leaf, slot, ents.at(slot), out);
  return true;
}

// Leaves of the stored forms (key 19: record numbers, no key) that
// descents landed on, by record number. Records read through another key
// (a scan in that key's order) fetch their stored forms in no single
// order: as interleaved runs of neighbouring numbers (records added in key
// order at different times), or at random (records added in random key
// order). A landed leaf is noted in the slot of each number from its first
// entry's (when that entry is the record's first chunk, which a search for
// the record finds exactly; else the next one) up to its last entry's, so
// that those records find it here instead of descending through the index
// levels. A slot is a guess and nothing more: it may
// name a leaf of another file or one that changed since; the leaf itself
// must bracket the argument, and one that does is where a descent would
// land. Slots noted before any file's blocks were last dropped are void.
// One slot per number modulo kHintSlots: a fixed 1 MB, no allocation; as
// many slots as a file of 65,536 records needs, so that its numbers do not
// take each other's slots (with 16,384 slots a file of 20,000 records
// descended for a fifth of them).
struct LeafHint {
  uint16_t drops = 0;  // bdropcount() when noted, low bits
  uint16_t span = 0;   // the numbers noted: lo to lo + span
  uint32_t file = 0;   // which file, hashed: a guess too
  int32_t lo = 0, leaf = -1;  // leaf -1: void
};
static_assert(sizeof(LeafHint) == 16);
constexpr uint32_t kHintSlots = 1u << 16;
constexpr int kMostNoted = 64;  // numbers noted per landing
LeafHint g_hints[kHintSlots];

uint32_t file_tag(const CFILE_PSP* c) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(c) ^ (uint64_t(uint32_t(c->handle)) << 40)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

LeafHint& hint_slot(uint32_t file, int32_t recno) {
  return g_hints[(file * 0x85EBCA6Bu ^ static_cast<uint32_t>(recno)) & (kHintSlots - 1)];
}

// The leaf noted for recno, or null.
LeafHint* hint_for(const CFILE_PSP* c, int32_t recno) {
  const uint32_t file = file_tag(c);
  LeafHint& h = hint_slot(file, recno);
  const bool holds = h.drops == static_cast<uint16_t>(bdropcount()) && h.file == file && h.leaf >= 0 && h.lo <= recno &&
                     int64_t{recno} - h.lo <= h.span;
  return holds ? &h : nullptr;
}

// A step along a key other than the stored forms' is most often followed by
// the read of its record, which first looks up the leaf noted for the
// record's number; the table is larger than the processor's cache, and a
// read in another key's order takes its slots at random. So a step asks for
// the slot of the entry after the one it takes, the record read after the
// next step: it is on its way while this record is read.
void ask_hint_of(const CFILE_PSP* c, const uint8_t* next) {
  if (ent_keyno(next) < kKeyFreeRec) __builtin_prefetch(&hint_slot(file_tag(c), ent_recno(c, next)));
}

// Notes the stored-form leaf in nb_work that a descent landed on, when it
// holds only stored forms.
void remember_leaf(CFILE_PSP* c, int32_t leaf) {
  NodeRef n(nb_work.img);
  if (n.count() < 2) return;
  const uint8_t* first = n.area();
  const uint8_t* last = bentat(nb_work.img, n.count() - 1);
  if (ent_keyno(first) != kKeyRecord || ent_keyno(last) != kKeyRecord) return;
  const int64_t lo = int64_t{ent_recno(c, first)} + (ent_chunkno(first) != 0);
  const int32_t hi = ent_recno(c, last);
  if (lo > hi) return;
  const auto span = static_cast<uint16_t>(std::min<int64_t>(hi - lo, kMostNoted - 1));
  const LeafHint note{static_cast<uint16_t>(bdropcount()), span, file_tag(c), static_cast<int32_t>(lo), leaf};
  for (int64_t r = lo; r - lo <= span; ++r) hint_slot(note.file, static_cast<int32_t>(r)) = note;
}

// A search lands without a descent where the key number's position, or for
// the stored forms a leaf remembered for the record number, brackets the
// argument. That makes a walk in order (the stored forms of a scan, read
// record after record) cost one descent per leaf instead of one per record.
// *tried: the leaf looked at, or -1.
bool land_near(CFILE_PSP* c, const SrchArg& a, LANDING* out, int32_t* tried) {
  *tried = -1;
  if (c->srchmode != 0 || a.keyno < 1 || a.keyno >= kKeyNumbers) return false;
  if (a.keyno == kKeyRecord) {
    LeafHint* h = hint_for(c, a.recno);
    if (!h) return false;
    *tried = h->leaf;
    if (valid_block(c, h->leaf)) read_record_ahead(c, h->leaf);
    if (land_in(c, a, h->leaf, kKeyRecord, out)) return true;
    h->leaf = -1;
    return false;
  }
  const POSREC* p = c->pos[a.keyno];
  if (!p || p->stale || p->deleted || p->keyno != a.keyno) return false;
  *tried = p->block;
  return land_in(c, a, p->block, 0, out);
}

void land_on(CFILE_PSP* c, int k, int32_t leaf, int slot, uint8_t* ent, LANDING* out) {
  out->leaf = leaf;
  out->slot = slot;
  out->ent = ent;
  POSREC* p = bpos(c, k);
  p->block = leaf;
  p->slot = slot;
  p->stale = 0;  // found afresh in this bracket
  p->deleted = 0;
  if (out->ent) {
    out->keylen = ent_keylen(c, out->ent);
    save_entry(c, p, out->ent, out->keylen);
  } else {
    out->keylen = 0;
    clear_saved(p);
    p->keyno = k;
  }
}

}  // namespace

POSREC* bnewpos(CFILE_PSP* c, int keyno) {
  POSREC*& p = c->pos[keyno];
  p = new (std::nothrow) POSREC{};
  if (!p) {
    c->deferr = TL_NOMEM;
    g_scratch = POSREC{};
    g_scratch.block = -1, g_scratch.keyno = -1, g_scratch.stale = 1;
    return &g_scratch;
  }
  p->block = -1;
  p->keyno = -1;
  p->stale = 1;
  return p;
}

int breadnode(CFILE_PSP* c, NODEBUF* b, int32_t blk, int level) {
  if (!valid_block(c, blk)) return rf_damaged(c, blk, "node link outside the blocks present");
  bool held = bbufholds(*b, c, blk);
  int rc = bgetblk(c, b, blk);
  if (rc != 0) return rc;
  rc = check_fetched(c, b->img, blk, level, held);
  if (rc != 0) bbufuntag(*b);
  return rc;
}

namespace {

// bdescend; shortcut: whether the last descent's leaf may serve.
int descend(CFILE_PSP* c, const SrchArg& a, LANDING* out, bool shortcut) {
  int k = a.keyno;
  int slot = -1;
  NodeRef w(nb_work.img);
  // The last descent's leaf, still in the working buffer (no split since:
  // a split leaves a parent there), is the landing when the argument falls
  // behind its last entry and it is the rightmost leaf (an append), or
  // between two of its entries (the chunks of a record after its first):
  // the descent would land there, and its path still holds for a split.
  Entries ents{};
  if (shortcut && c->lastkeyno == k && bbufholds(nb_work, c, c->path[0]) && w.level() == 0 && w.count() > 0) {
    int s = first_not_below(c, nb_work.img, a, false, &ents);
    if ((s == w.count() && w.right() == -1) || (s > 0 && s < w.count())) slot = s;
  }
  if (slot < 0) {
    int32_t blk = broot(c, k);
    int height = bheight(c);
    if (blk < 0 || height < 1 || height > 20) return rf_damaged(c, blk, "tree root or height out of range");
    for (int level = height - 1; level > 0; --level) {
      uint8_t* img = nullptr;
      if (int rc = view_node(c, blk, level, &img); rc != 0) return descent_failed(c, blk, rc);
      int32_t child = child_for(c, a, img, &blk, level);
      c->path[level] = blk;
      if (child < 0) return rf_damaged(c, blk, "index node without a child for the key");
      blk = child;
    }
    if (k == kKeyRecord && c->srchmode == 0 && valid_block(c, blk)) read_record_ahead(c, blk);
    if (int rc = breadnode(c, &nb_work, blk, 0); rc != 0) return descent_failed(c, blk, rc);
    c->path[0] = blk;
    c->lastkeyno = k;
    slot = first_not_below(c, nb_work.img, a, true, &ents);
  }
  land_on(c, k, c->path[0], slot, slot < ents.n ? ents.at(slot) : nullptr, out);
  return 0;
}

}  // namespace

int bdescend(CFILE_PSP* c, const SrchArg& a, LANDING* out) { return descend(c, a, out, true); }

int bseek(CFILE_PSP* c, const SrchArg& a) {
  LANDING land;
  int32_t tried;
  if (!land_near(c, a, &land, &tried)) {
    // The leaf just looked at did not bracket the argument: as the last
    // descent's leaf it would serve only an append past the end of the
    // tree, and listing its entries a second time, in the working buffer,
    // costs every search that misses (a point read at random).
    if (int rc = descend(c, a, &land, tried != c->path[0]); rc != 0) return rc;
    if (a.keyno == kKeyRecord && c->srchmode == 0) remember_leaf(c, land.leaf);
  }
  POSREC* p = bpos(c, a.keyno);
  p->deleted = 0;
  const uint8_t* e = land.ent;
  int klen = land.keylen;
  if (!e) {
    int32_t found, last;
    int rc = walk_leaves(c, land.leaf, +1, &found, &last);
    if (rc != 0) return rc;
    if (found >= 0) {
      e = bentat(nb_work.img, 0);
      p->block = found, p->slot = 0;
      klen = ent_keylen(c, e);
      save_entry(c, p, e, klen);
      bentcmp(c, e, a);
    } else {
      c->cmpfull = c->cmpkey = -1;
      p->keyno = a.keyno + 1;
    }
  }
  if (!e) {
    bclearpos(c, a.keyno);
    return TL_NOTFOUND;
  }
  bentget(c, e, klen);
  return c->cmpfull == 0 ? 0 : (c->cmpkey == 0 ? TL_SAMEKEY : TL_GREATER);
}

void bclearpos(CFILE_PSP* c, int keyno) {
  c->recno = 0;
  c->datalen = 0;
  c->datatotal = 0;
  std::memset(c->keybuf, 0, sizeof c->keybuf);
  c->keyfill = 0;
  c->keyptr = c->keybuf;
  c->keyorder = 1;
  c->dataptr = nullptr;
  c->lastrc = TL_NOTFOUND;
  clear_saved(bpos(c, keyno));
}

void bsavedkey(const CFILE_PSP* c, int keyno, const POSREC* p, uint8_t* out) {
  std::memcpy(out, p->key, sizeof p->key);
  key_order(c, keyno, out);
}

namespace {

// Where a record's read stands: the leaf it reads its chunks from, the
// image it looks at (a node buffer or a cache entry) and the entry.
struct ChunkWalk {
  int32_t blk;
  uint8_t* img;
  int slot;
  uint8_t* ent;
  bool side = false;  // its runs read past the cache (bsideread)
};

// The runs of a record's read: the first one's length, and the most any
// run may read (what the area can still take).
struct Runs {
  int first;
  int most;
};

// Steps a record's read, or a position, to the next entry along the leaf
// level, reading ahead as `runs` says: 0 (w->ent null at the end of the
// level), -30 or a read code. Like walk_leaves, but the leaves are only looked at, so that
// neither the position nor (while the cache is on) the working buffer
// moves.
int next_chunk(CFILE_PSP* c, ChunkWalk* w, Runs runs) {
  if (w->slot + 1 < NodeRef(w->img).count()) {
    w->ent += ent_size(w->ent);
    ++w->slot;
    return 0;
  }
  for (int hops = 0;; ++hops) {
    const int32_t from = w->blk, next = NodeRef(w->img).right();
    if (next == -1) {
      w->ent = nullptr;
      return 0;
    }
    if (hops > c->nblocks) return rf_damaged(c, from, "leaf chain loops");
    c->lastkeyno = -1;  // with the cache off the step goes through the working buffer
    if (next == from + 1) {
      const int most = std::max(runs.most, 2);
      const int rc = w->side ? std::min(bsideread(c, next, std::min(runs.first, most)), 0)
                               : read_ahead(c, next, runs.first, most);
      if (rc != 0) return rc;
    }
    if (int rc = view_node(c, next, 0, &w->img); rc != 0) return rc;
    NodeRef n(w->img);
    if (n.left() != from) return rf_damaged(c, next, "sibling links disagree");
    w->blk = next;
    if (n.count() > 0) {
      w->slot = 0;
      w->ent = n.area();
      return 0;
    }
  }
}

}  // namespace

int bnextent(CFILE_PSP* c, int keyno) {
  POSREC* p = bpos(c, keyno);
  if (shared(c) && p->stale) {
    // Still stale during the search, so that it descends: the position's
    // block may be another opener's now.
    uint8_t key[sizeof p->key];
    bsavedkey(c, keyno, p, key);
    int rc = bseek(c, {keyno, key, p->recno, (p->chunk & 0x7f) + 1});
    bpos(c, keyno)->stale = 0;
    return rc < 0 ? rc : 0;
  }
  p->deleted = 0;
  if (!valid_block(c, p->block)) return TL_NOTFOUND;
  // A step within the leaf only looks at it (the entry is copied out).
  uint8_t* img = nullptr;
  int rc = view_node(c, p->block, 0, &img);
  if (rc != 0) return rc;
  int slot = std::max(p->slot + 1, 0);
  if (slot < NodeRef(img).count()) {
    const uint8_t* e = fetched_entry(img, slot);
    if (slot + 1 < NodeRef(img).count()) ask_hint_of(c, e + ent_size(e));
    return take_entry(c, p, p->block, slot, e);
  }
  // On along the leaves, looked at where they lie like a record's chunks:
  // the working buffer keeps what it held.
  ChunkWalk w{p->block, img, NodeRef(img).count() - 1, nullptr};
  rc = next_chunk(c, &w, {2, kPrefetchMax});
  if (rc != 0) return rc;
  if (w.ent) return take_entry(c, p, w.blk, 0, w.ent);
  p->block = w.blk;
  p->slot = NodeRef(w.img).count();
  p->keyno += 1;
  bclearpos(c, keyno);
  return TL_NOTFOUND;
}

int bprevent(CFILE_PSP* c, int keyno) {
  POSREC* p = bpos(c, keyno);
  if (p->deleted && p->slot >= 0) {
    p->deleted = 0;
    int rc;
    uint8_t* e = bcurent(c, keyno, &rc);
    return e ? take_entry(c, p, p->block, p->slot, e) : rc;
  }
  p->deleted = 0;
  if (!valid_block(c, p->block)) return TL_NOTFOUND;
  int rc = breadnode(c, &nb_work, p->block, 0);
  if (rc != 0) return rc;
  int slot = std::min(p->slot, NodeRef(nb_work.img).count()) - 1;
  if (slot >= 0) return take_entry(c, p, p->block, slot, fetched_entry(nb_work.img, slot));
  int32_t found, last;
  rc = walk_leaves(c, p->block, -1, &found, &last);
  if (rc != 0) return rc;
  if (found >= 0) {
    int s = NodeRef(nb_work.img).count() - 1;
    return take_entry(c, p, found, s, bentat(nb_work.img, s));
  }
  p->block = last;
  p->slot = -1;
  p->keyno -= 1;
  bclearpos(c, keyno);
  return TL_NOTFOUND;
}

uint8_t* bcurent(CFILE_PSP* c, int keyno, int* rc) {
  POSREC* p = bpos(c, keyno);
  *rc = TL_NOTFOUND;
  if (p->deleted || !valid_block(c, p->block)) return nullptr;
  int r = breadnode(c, &nb_work, p->block, 0);
  if (r != 0) {
    *rc = r;
    return nullptr;
  }
  return fetched_entry(nb_work.img, p->slot);
}

int bgetdata(CFILE_PSP* c, int keyno, void* area, int len) {
  c->srchmode = 0;
  if (!area || c->datalen == 0) {
    c->datatotal = 0;
    return 0;
  }
  // A record of one chunk is the entry's data: nothing to step over, so
  // nothing of the position to put back.
  if (c->chunk == kLastChunk) {
    const int n = std::min(c->datalen, len);
    if (n > 0) std::memcpy(area, c->dataptr, n);
    c->datatotal = c->datalen;
    c->datalen = n;
    return 0;
  }
  int rc = rdbeg(c);
  if (rc != 0) return TL_LOCKFAIL;
  // The chunks are copied from where they lie: the working buffer when it
  // holds the position's leaf, else the cache entries of the leaves (or,
  // for a large record, the run read past the cache), which the read only
  // looks at. The position stays on the first chunk.
  const POSREC* p = bpos(c, keyno);
  const int expected = g_record_leaves.expected(c);
  ChunkWalk w{p->block, nb_work.img, p->slot, nullptr, expected >= kSideLeaves};
  if (!bbufholds(nb_work, c, p->block)) rc = view_node(c, p->block, 0, &w.img);
  if (rc == 0 && !(w.ent = bentat(w.img, p->slot))) rc = rf_damaged(c, p->block, "position outside its leaf");

  bool broken = (c->chunk & 0x7f) != 0, fits = true;
  int total = 0, leaves = 1;
  auto* out = static_cast<uint8_t*>(area);
  const uint8_t* data = static_cast<const uint8_t*>(c->dataptr);
  int dlen = c->datalen;
  uint8_t chunkbyte = c->chunk;
  while (rc == 0) {
    int n = fits ? std::min(dlen, len - total) : 0;
    if (n > 0) std::memcpy(out + total, data, n);
    if (n < dlen) fits = false;
    total += dlen;
    if (chunkbyte & kLastChunk) break;
    const int prev = chunkbyte & 0x7f;
    const int32_t leaf = w.blk;
    // The leaves the area can still take, at the data a leaf held so far.
    const int most = fits ? (len - total) / std::max(1, total / leaves) + 1 : kPrefetchMax;
    rc = next_chunk(c, &w, {std::clamp(expected - leaves, 2, kPrefetchMax), most});
    if (rc != 0) break;
    if (!w.ent) {
      broken = true;
      break;
    }
    leaves += w.blk != leaf;
    const int klen = ent_keylen(c, w.ent);
    chunkbyte = w.ent[2];
    data = ent_key(w.ent) + klen;
    dlen = ent_size(w.ent) - kEntHeadLen - klen;
    if ((chunkbyte & 0x7f) != prev + 1) {
      broken = true;
      break;
    }
  }
  if (rc == 0 && !broken) {
    g_record_leaves.note(c, leaves);
    note_stream(c, p->block, w.blk);
  }
  c->datalen = fits ? total : len;
  c->datatotal = total;
  const int end = rdend(c);
  if (rc != 0) return rc;
  if (end != 0) return end;
  return broken ? TL_CHUNKSEQ : 0;
}

int bfindheld(CFILE_PSP* c, const SrchArg& arg, void* data, int len) {
  crelease(c, arg.keyno);
  SrchArg a = arg;
  a.chunk = 0;
  c->srchmode = 0;
  int rc = bseek(c, a);
  if (rc < 0) return rc;
  if (bpos(c, a.keyno)->keyno != a.keyno) {
    bclearpos(c, a.keyno);
    return static_cast<int>(TL_NOTFOUND);
  }
  int d = bgetdata(c, a.keyno, data, len);
  return d != 0 ? d : rc;
}

int cfindkey(CFILE_PSP* c, const SrchArg& arg, void* data, int len) {
  return worker(c, arg.keyno, [&] { return bfindheld(c, arg, data, len); });
}

int cfirstkey(CFILE_PSP* c, int keyno, void* data, int len) {
  return worker(c, keyno, [&] {
    crelease(c, keyno);
    c->srchmode = -1;
    int rc = bseek(c, {keyno, nullptr, 0, 0});
    c->srchmode = 0;
    if (rc < 0) return rc;
    if (bpos(c, keyno)->keyno != keyno) {
      bclearpos(c, keyno);
      return static_cast<int>(TL_NOTFOUND);
    }
    return bgetdata(c, keyno, data, len);
  });
}

int clastkey(CFILE_PSP* c, int keyno, void* data, int len) {
  return worker(c, keyno, [&] {
    crelease(c, keyno);
    c->srchmode = 1;
    int rc = bseek(c, {keyno, nullptr, 0, 0});
    c->srchmode = 0;
    if (rc < TL_NOTFOUND) return rc;
    return cprevkey(c, keyno, data, len);
  });
}

int cnextkey(CFILE_PSP* c, int keyno, void* data, int len) {
  return worker(c, keyno, [&] {
    crelease(c, keyno);
    POSREC* p = bpos(c, keyno);
    // Before the beginning the next record is the first; past the end stays
    // past the end. Both hold also when another opener changed the file:
    // the saved key of such a position is empty and must not be searched
    // for (it would skip or repeat records).
    if (p->keyno == -1 || p->keyno < keyno) return cfirstkey(c, keyno, data, len);
    if (p->keyno > keyno) {
      bclearpos(c, keyno);
      return static_cast<int>(TL_NOTFOUND);
    }
    if (shared(c) && p->stale) {
      // Found again behind every chunk of the saved record: chunk numbers
      // stop at 127, so (key, record number, 128) lies between that record
      // and the next one, whatever the key type and record number.
      uint8_t key[sizeof p->key];
      bsavedkey(c, keyno, p, key);
      int rc = bseek(c, {keyno, key, p->recno, kLastChunk});
      p = bpos(c, keyno);
      if (rc >= 0 && p->keyno != keyno) {
        bclearpos(c, keyno);
        rc = TL_NOTFOUND;
      }
      if (rc < 0) return rc;
      return bgetdata(c, keyno, data, len);
    }
    int rc;
    for (;;) {
      uint8_t left = p->chunk;
      rc = bnextent(c, keyno);
      if (rc != 0 || (left & kLastChunk) || (c->chunk & 0x7f) <= (left & 0x7f)) break;
    }
    if (rc != 0) return rc;
    if (p->keyno != keyno) {
      bclearpos(c, keyno);
      return static_cast<int>(TL_NOTFOUND);
    }
    return bgetdata(c, keyno, data, len);
  });
}

int cprevkey(CFILE_PSP* c, int keyno, void* data, int len) {
  return worker(c, keyno, [&] {
    crelease(c, keyno);
    POSREC* p = bpos(c, keyno);
    if (shared(c) && p->stale && p->keyno > keyno) return clastkey(c, keyno, data, len);
    if (shared(c) && p->stale && p->keyno == keyno) {
      // A deleted position of a changed file is found again by its saved
      // key: its slot may no longer be right.
      if (p->deleted) {
        uint8_t key[sizeof p->key];
        bsavedkey(c, keyno, p, key);
        int internal = c->internal;
        c->internal = 1;
        int rc = bseek(c, {keyno, key, p->recno, 0});
        c->internal = internal;
        if (rc < TL_NOTFOUND) return rc;
      } else {
        ccurkey(c, keyno, nullptr, 0);
      }
      p = bpos(c, keyno);
      p->stale = 0;
    }
    auto before_start = [&] {
      bclearpos(c, keyno);
      p->recno = -1;
      return static_cast<int>(TL_NOTFOUND);
    };
    if (p->keyno < keyno) return before_start();
    int rc;
    do rc = bprevent(c, keyno);
    while (rc == 0 && (c->chunk & 0x7f) != 0);
    if (rc == TL_NOTFOUND) return before_start();
    if (rc != 0) return rc;
    if (p->keyno != keyno) return before_start();
    return bgetdata(c, keyno, data, len);
  });
}

int ccurkey(CFILE_PSP* c, int keyno, void* data, int len) {
  return worker(c, keyno, [&] {
    POSREC* p = bpos(c, keyno);
    if (p->keyno != keyno || p->deleted) {
      bclearpos(c, keyno);
      return static_cast<int>(TL_NOTFOUND);
    }
    if (shared(c) && p->stale) {
      uint8_t key[sizeof p->key], filekey[sizeof p->key];
      std::memcpy(filekey, p->key, sizeof filekey);
      bsavedkey(c, keyno, p, key);
      int32_t recno = p->recno;
      int internal = c->internal;
      c->internal = 1;
      int rc = bseek(c, {keyno, key, recno, 0});
      c->internal = internal;
      if (rc > 0) {
        // The search saved another entry's key; the one put back may
        // reach further than that key did.
        std::memcpy(p->key, filekey, sizeof filekey);
        p->keyfill = sizeof p->key;
        p->recno = recno;
        return static_cast<int>(TL_NOCURRENT);
      }
      if (rc < 0) return rc;
      p->stale = 0;
    } else {
      int rc;
      uint8_t* e = bcurent(c, keyno, &rc);
      if (!e) {
        bclearpos(c, keyno);
        return rc;
      }
      bentget(c, e);
    }
    return bgetdata(c, keyno, data, len);
  });
}

int cfind(CFILE_PSP* c, int keyno, const void* key, int32_t recno, void* data, int len) {
  c->keyno = keyno;
  return cfindkey(c, {keyno, static_cast<const uint8_t*>(key), recno, 0}, data, len);
}
int cnext(CFILE_PSP* c, int keyno, void* data, int len) { return c->keyno = keyno, cnextkey(c, keyno, data, len); }
int cprev(CFILE_PSP* c, int keyno, void* data, int len) { return c->keyno = keyno, cprevkey(c, keyno, data, len); }
int cfirst(CFILE_PSP* c, int keyno, void* data, int len) { return c->keyno = keyno, cfirstkey(c, keyno, data, len); }
int clast(CFILE_PSP* c, int keyno, void* data, int len) { return c->keyno = keyno, clastkey(c, keyno, data, len); }
int ccur(CFILE_PSP* c, int keyno, void* data, int len) { return c->keyno = keyno, ccurkey(c, keyno, data, len); }

void csavepos(CFILE_PSP* c, int keyno, POSREC* out) { *out = *bpos(c, keyno); }

void crestorepos(CFILE_PSP* c, int keyno, const POSREC& saved) {
  POSREC* p = bpos(c, keyno);
  const bool in_place = p->recno == saved.recno && p->chunk == saved.chunk && p->slot == saved.slot &&
                        p->block == saved.block && p->keyno == saved.keyno && p->deleted == saved.deleted &&
                        p->stale == saved.stale && std::memcmp(p->key, saved.key, sizeof p->key) == 0;
  if (in_place) return;
  *p = saved;
  p->stale = 1;
}

void bposins(CFILE_PSP* c, int keyno, int32_t blk, int slot) {
  bpos(c, keyno)->slot = slot;
  for (int j = keyno + 1; j < kKeyNumbers; ++j) {
    POSREC* p = c->pos[j];
    if (p && p->block == blk && (p->slot > slot || (p->slot >= 0 && p->keyno > keyno))) ++p->slot;
  }
}

void bposdel(CFILE_PSP* c, int keyno, int32_t blk, int slot) {
  bpos(c, keyno)->deleted = 1;
  for (int j = keyno; j < kKeyNumbers; ++j) {
    POSREC* p = c->pos[j];
    if (p && p->block == blk && p->slot >= slot && p->slot >= 0) --p->slot;
  }
}

void bposmove(CFILE_PSP* c, int32_t blk, int kept, int32_t dest) {
  for (int j = 1; j < kKeyNumbers; ++j) {
    POSREC* p = c->pos[j];
    if (p && p->block == blk && p->slot >= kept) p->block = dest, p->slot -= kept;
  }
}
