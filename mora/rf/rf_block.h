// Block I/O, block cache and byte order.
//
// The engine's lowest layer: file primitives, header record and block I/O
// at their offsets, the process-wide block cache (default 10 entries, least
// recently used out, but a journaled bracket's changed blocks only when
// every entry holds one), allocation and release of blocks, growth of the file
// ahead of splits, and conversion between native and file byte order.
//
// Node buffers hold a block image with its node header in NATIVE order
// (entries stay in file order), a 275-byte spare area for overflow before a
// split, and a tag naming the context, handle and block they hold.
//
// Invariants
//   1. A cache entry with dirty = 1 leaves the cache only by being written
//      back (or by bdropcache / bdropblk, which forget it on purpose).
//   2. A buffer tag names a block only while the buffer holds that block's
//      current image; anything that changes a block behind the buffer's back
//      (another opener, a restore, a failed insert) drops the tag.
//   3. At level 4 no block that existed when the bracket began is
//      overwritten before the bracket's commit point unless its
//      before-image is durable in the journal (rf_journal.h); the header
//      only after it.
//
// Callers serialise all engine calls of a process; nothing here locks.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mora/rf/rf_file.h"

struct NODEBUF {
  uint8_t img[kBlockSize + kNodeSpare];  // node header native, entries file order
  const CFILE_PSP* tagctx = nullptr;
  int taghandle = -1;
  int32_t tagblk = -1;
};

// The five process-wide node buffers.
extern NODEBUF nb_work;   // working buffer of the tree code
extern NODEBUF nb_alloc;  // block allocation and partner copies
extern NODEBUF nb_trans;  // current transaction node
extern NODEBUF nb_roll;   // rollback
extern NODEBUF nb_zero;   // zero block: growing files, new roots

// Node header in native order.
struct NODEHDR {
  int32_t first, right, left;
  int16_t level, count, free;
};
inline NODEHDR nodehdr(const NODEBUF& b) {
  return {ld32(b.img + kNodeFirst), ld32(b.img + kNodeRight), ld32(b.img + kNodeLeft),
          ld16(b.img + kNodeLevel), ld16(b.img + kNodeCount), ld16(b.img + kNodeFree)};
}
inline void setnodehdr(NODEBUF& b, const NODEHDR& h) {
  st32(b.img + kNodeFirst, h.first);
  st32(b.img + kNodeRight, h.right);
  st32(b.img + kNodeLeft, h.left);
  st16(b.img + kNodeLevel, h.level);
  st16(b.img + kNodeCount, h.count);
  st16(b.img + kNodeFree, h.free);
}

// ---- buffer tags ----------------------------------------------------------------
inline bool bbufholds(const NODEBUF& b, const CFILE_PSP* c, int32_t blk) {
  return b.tagctx == c && b.taghandle == c->handle && b.tagblk == blk && blk >= 0;
}
inline void bbuftag(NODEBUF& b, const CFILE_PSP* c, int32_t blk) {
  b.tagctx = c;
  b.taghandle = c->handle;
  b.tagblk = blk;
}
inline void bbufuntag(NODEBUF& b) {
  b.tagctx = nullptr;
  b.taghandle = -1;
  b.tagblk = -1;
}
// Drops the tags of every node buffer that names the context's file.
void bbufdrop(const CFILE_PSP* c);
// Counts the drops of any file's tags (bbufdrop, so also bdropcache): what
// remembers a file's blocks beside the buffers is void once it moved.
uint64_t bdropcount();

// ---- damage ---------------------------------------------------------------------
// Every place that finds the file damaged returns through rf_damaged: it
// reports the file, the block (kNoBlock for the header record or the
// journal) and what is wrong, and returns TL_DAMAGED (-30).
inline constexpr int32_t kNoBlock = -1;
int rf_damaged(const CFILE_PSP* c, int32_t blk, const char* what);
// Where damage reports go, process-wide: by default rf_damage_to_stderr (one
// line on standard error); the database library sends them to the message
// log. Null restores the default.
using RF_DAMAGE_REPORTER = void (*)(const char* file, int32_t blk, const char* what);
void rf_set_damage_reporter(RF_DAMAGE_REPORTER reporter);
void rf_damage_to_stderr(const char* file, int32_t blk, const char* what);

// ---- byte order -------------------------------------------------------------------
// Unchanged when the order word's first byte in native order is 1, else reversed.
inline bool bnative(uint32_t order) { return (order & 0xFF) == 1; }
int16_t bord16(uint32_t order, int16_t v);
int32_t bord32(uint32_t order, int32_t v);
float bordflt(uint32_t order, float v);
double borddbl(uint32_t order, double v);
void bnodein(uint32_t order, uint8_t* img);   // node header file -> native
void bnodeout(uint32_t order, uint8_t* img);  // node header native -> file

// ---- header record ------------------------------------------------------------------
// Parses a 352-byte header record (file order) into the context's mirror,
// checking the signature: 0 or -5.
int bhdrload(CFILE_PSP* c, std::span<const uint8_t, kHdrSize> rec);
// Builds the header record (file order) from the mirror and the context's
// change counter.
void bhdrstore(const CFILE_PSP* c, std::span<uint8_t, kHdrSize> rec);
// A write or flush of the file or its journal failed inside an update
// bracket: the bracket is failed whatever its callers make of the code
// (sticky until its outermost end, which puts the file back).
void bwritefailed(CFILE_PSP* c, int code);
int breadhdr(CFILE_PSP* c);   // read and load the header: 0, -5 or an I/O code
// Writes the mirror now; inside a journaled bracket (level 4) it only marks
// it changed: the bracket's end writes it last.
int bputhdr(CFILE_PSP* c);
int bwritehdr(CFILE_PSP* c);  // write the mirror now (sets the mark at level 4)
uint32_t bgetchg(CFILE_PSP* c);  // change counter on disk, 0 when unreadable

// ---- blocks --------------------------------------------------------------------------
int breadblk(CFILE_PSP* c, int32_t blk, uint8_t* img);        // raw, file order
int bwriteblk(CFILE_PSP* c, int32_t blk, const uint8_t* img);  // raw, file order
// Fetch block n into a node buffer through the cache (node header native).
// -30 for a block at or beyond the blocks present or an implausible node header.
int bgetblk(CFILE_PSP* c, NODEBUF* b, int32_t blk);
// The image of block n as its cache entry holds it (node header native),
// read into the cache when missing, for a caller that only reads it: no
// copy into a node buffer. It stays valid until the next call into the
// cache and must not be written. Null with *rc 0 when the cache is off
// (the caller fetches into a buffer instead), or with the code of a failure.
uint8_t* bviewblk(CFILE_PSP* c, int32_t blk, int* rc);
// Whether the image the last bgetblk (or bviewblk) fetched comes from a cache entry that
// passed the node check unchanged since; the caller that checked it says so,
// so that a node is checked once per read from the file or store, not per fetch.
bool bfetchchecked();
void bfetchcheckpassed();
// The offsets of a node's entries in its image, kept with the cache entry
// the last bgetblk copied from while that entry passed the node check and
// its image is unchanged: a search lists them once, and later searches of
// the same cached node (the upper levels of every descent) go straight to
// their binary search. Null when the last fetch did not copy from a checked
// cache entry; n is -1 until a search filled them.
struct ENTOFFS {
  int16_t n = -1;
  uint16_t at[kMaxEntries];
};
ENTOFFS* bfetchoffs();
// Reads the blocks from blk on (at most n, below the blocks present) that
// are not cached into the cache with one read, stopping at the first that
// is, or where only a dirty entry could make room: a walk along a chain
// whose blocks lie in file order then fetches them from memory. The blocks
// are checked when fetched, as any other. The blocks read (0 when fewer
// than two were missing: the fetch reads one) or a code. They go in as the
// least recently used, or with soon as the most recently used (for a
// caller that fetches them soon but fetches other blocks between, which
// would otherwise push them out first).
inline constexpr int kPrefetchMax = 32;
int bprefetch(CFILE_PSP* c, int32_t blk, int n, bool soon = false);
// Reads the blocks from blk on that are not cached, as bprefetch, into a
// run of its own beside the cache instead: fetches find them there until
// the next such read, a write to the file, a store of one of them through
// the cache or a drop of cached blocks. For a record's read that takes each of
// its leaves once: they neither push out what the cache holds nor pass
// through its entries. The blocks read (0 when fewer than two were missing
// or the run holds blk already) or a code.
int bsideread(CFILE_PSP* c, int32_t blk, int n);
// Store a node buffer as block n through the cache; written now or later by level.
int bputblk(CFILE_PSP* c, NODEBUF* b, int32_t blk);
// Transaction nodes: written and read past the cache, except inside a
// journaled bracket, where they wait in the cache for the bracket's end.
int bwritetn(CFILE_PSP* c, NODEBUF* b, int32_t blk);
int breadtn(CFILE_PSP* c, NODEBUF* b, int32_t blk);

// Take a block (free list first, else the next unused): block number or -1.
// A block taken from the free list is left in nb_alloc.
int32_t balloc(CFILE_PSP* c);
// Turn the caller's buffer into a free block and make blk the list head; the
// caller writes the buffer.
int bfree(CFILE_PSP* c, NODEBUF* b, int32_t blk);
// Grow the file ahead of a split (height + 1 spare blocks) or of a record add
// ((nkeys + 1) x (height + 1) spare blocks).
int bextend(CFILE_PSP* c);
int bextendrec(CFILE_PSP* c, int nkeys);

// ---- cache ------------------------------------------------------------------------------
int bmakecache();                  // create the cache if missing: 0 or -34
int bsetcache(int entries);        // only while no entry is in use: else -1
int bfreecache();                  // -1 while any entry is in use
int bcacheflush(CFILE_PSP* c);     // write back dirty entries of the file, keep them, flush
int bcachewrite(CFILE_PSP* c, int32_t from = 0);  // the same without the flush, front to back, blocks from `from` on
// The file's dirty entries in block order: their blocks and file-order
// images (1024 bytes each, in the same order).
void bcacheimages(const CFILE_PSP* c, std::vector<int32_t>* blks, std::vector<uint8_t>* imgs);
// Marks clean again the file's dirty entries that a journaled bracket
// changed back to what the file holds: nothing to log or write of them.
void bcachesettle(const CFILE_PSP* c);
void bcachedirtyblocks(const CFILE_PSP* c, std::vector<int32_t>* out);  // appends the file's dirty blocks
bool bcachedirty(const CFILE_PSP* c);  // whether the cache holds a dirty entry of the file
int bcacheclose(CFILE_PSP* c);     // write back and free the file's entries, flush
void bdropcache(CFILE_PSP* c);     // forget the file's entries and buffer tags
void bdropblk(CFILE_PSP* c, int32_t blk);

// ---- file primitives (the fault-injection point of the crash tests) -------------------
int sysread(CFILE_PSP* c, int64_t off, void* buf, int n);         // 0, -1, -9
int syswrite(CFILE_PSP* c, int64_t off, const void* buf, int n);  // 0, -8
int sysflush(CFILE_PSP* c);                                       // 0, -1
