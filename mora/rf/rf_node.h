// Tree nodes and entries of a record file: the node header in a node
// buffer, the entry format, the order of entries, and the mapping of key
// numbers to the file's trees.
//
// Node block (1024 bytes; header fields in native order inside a buffer):
//   offset  width  field
//   0       int32  first child (index node) / 0 (leaf)
//   4       int32  right sibling, -1 none
//   8       int32  left sibling, -1 none
//   12      int16  level: 0 leaf, n > 0 index, -1 free, -2/-3 transaction
//   14      int16  entry count (144 or more: damaged)
//   16      int16  free bytes of the 1006-byte entry area
//   18      1006   entries packed in ascending order, then zero bytes
// A node buffer has 275 spare bytes behind the block for an insert that
// overflows before the split.
//
// Entry (L + 1 bytes):
//   0      uint8  L, the bytes that follow (0 marks the end of the area)
//   1      uint8  key number 1..20
//   2      uint8  chunk byte: bits 0-6 chunk number, bit 7 last chunk
//   3      int32  record number, file byte order
//   7      K      key in its stored form, file byte order
//   7 + K         leaf: data chunk (L - 6 - K bytes); index: child, int32
//
// Order: key number, key (by the key number's type), record number
// (signed), chunk number.
//
// Invariants:
//  1. node_check() accepts a node only when every entry lies inside the
//     entry area, carries a key number 1..20, holds its key whole, and an
//     index entry is exactly key + 4 bytes of child; the counts agree with
//     the bytes used. Tree code reads entries only from checked nodes.
//  2. Entry helpers never read past the entry's L + 1 bytes.
// Callers serialise all engine calls of a process (the node buffers are
// process-wide).
#pragma once
#include <cstdint>
#include "mora/rf/rf_block.h"
#include "mora/rf/rf_keytype.h"

inline constexpr int kNodeBufLen = kBlockSize + kNodeSpare;
inline constexpr int kEntHeadLen = 7;      // L, key number, chunk byte, record number
inline constexpr int kMaxChunkBase = 244;  // a chunk holds 244 - K bytes
inline constexpr uint8_t kLastChunk = 0x80;

// A view of a node buffer (block image plus spare area, header native).
class NodeRef {
 public:
  explicit NodeRef(uint8_t* img) : p_(img) {}
  uint8_t* img() const { return p_; }
  int32_t child() const { return ld32(p_ + kNodeFirst); }
  int32_t right() const { return ld32(p_ + kNodeRight); }
  int32_t left() const { return ld32(p_ + kNodeLeft); }
  int level() const { return ld16(p_ + kNodeLevel); }
  int count() const { return ld16(p_ + kNodeCount); }
  int free() const { return ld16(p_ + kNodeFree); }
  void set_child(int32_t v) { st32(p_ + kNodeFirst, v); }
  void set_right(int32_t v) { st32(p_ + kNodeRight, v); }
  void set_left(int32_t v) { st32(p_ + kNodeLeft, v); }
  void set_level(int v) { st16(p_ + kNodeLevel, static_cast<uint16_t>(v)); }
  void set_count(int v) { st16(p_ + kNodeCount, static_cast<uint16_t>(v)); }
  void set_free(int v) { st16(p_ + kNodeFree, static_cast<uint16_t>(v)); }
  uint8_t* area() const { return p_ + kNodeHdrSize; }
  int used() const { return kEntryArea - free(); }
  uint8_t* end() const { return area() + used(); }

 private:
  uint8_t* p_;
};

// Raw entry fields.
inline int ent_size(const uint8_t* e) { return e[0] + 1; }
inline int ent_keyno(const uint8_t* e) { return e[1]; }
inline int ent_chunkno(const uint8_t* e) { return e[2] & 0x7f; }
inline const uint8_t* ent_key(const uint8_t* e) { return e + kEntHeadLen; }
// Inline, like the type of a key number and the order of a key below:
// every step and every landing asks them for each entry it takes.
inline int32_t ent_recno(const CFILE_PSP* ctx, const uint8_t* e) {
  const int32_t v = ld32(e + 3);
  return bnative(ctx->byteorder) ? v : bord32(ctx->byteorder, v);
}

inline int key_type_no(const CFILE_PSP* ctx, int keyno) {  // type of a key number
  return (keyno >= 0 && keyno < kKeyNumbers) ? key_type_of(ctx->keytype[keyno]) : 0;
}
const KEYSTEP* key_prog(const CFILE_PSP* ctx, int keyno);
// Reverses a key value between native and file order (nothing for a
// native file or key numbers outside 1..20); key_swap_order reverses it.
void key_swap_order(const CFILE_PSP* ctx, int keyno, uint8_t* key);
inline void key_order(const CFILE_PSP* ctx, int keyno, uint8_t* key) {
  if (keyno >= 1 && keyno <= 20 && !bnative(ctx->byteorder)) key_swap_order(ctx, keyno, key);
}

// Stored key length K of an entry of a checked node.
int ent_keylen(const CFILE_PSP* ctx, const uint8_t* e);

// Checks a node read from the file (invariant 1): 0, or -30 with what is
// wrong in *fault (when given). It reports nothing: the caller knows the
// block and reports it (rf_damaged).
int node_check(const CFILE_PSP* ctx, const uint8_t* img, const char** fault = nullptr);

// A search argument: key in native order.
struct SrchArg {
  int keyno;
  const uint8_t* key;  // native order; null: the type's zero value
  int32_t recno;
  int chunk;           // chunk number 0..128
};

void bnodeinit(uint8_t* img);
uint8_t* bentat(uint8_t* img, int slot);
void bentins(const uint8_t* ent, uint8_t* img, uint8_t* place);
void bentdel(uint8_t* ent, uint8_t* img);
const uint8_t* bentdata(const CFILE_PSP* ctx, const uint8_t* e);
int bentdlen(const CFILE_PSP* ctx, const uint8_t* e);
int32_t bentchild(const CFILE_PSP* ctx, const uint8_t* e);
// Formats a leaf entry with the chunk byte; the key is in native order.
// Returns its L + 1.
int bentmake(const CFILE_PSP* ctx, uint8_t* out, const SrchArg& a, uint8_t chunkbyte,
             const uint8_t* data, int dlen);
// Formats the index entry of an entry with a child. Returns its L + 1.
int bidxent(const CFILE_PSP* ctx, uint8_t* out, const uint8_t* e, int32_t child);
// Copies the entry into the request fields of the context (the key in
// keybuf in native order). klen: its ent_keylen, for a caller that has it.
void bentget(CFILE_PSP* ctx, const uint8_t* e, int klen);
inline void bentget(CFILE_PSP* ctx, const uint8_t* e) { bentget(ctx, e, ent_keylen(ctx, e)); }
// Compares the entry with the argument under the context's search mode;
// keeps the full and the key-only result in cmpfull and cmpkey.
int bentcmp(CFILE_PSP* ctx, const uint8_t* e, const SrchArg& a);
// Compares two native-order keys of a key number.
int bkeycmp(CFILE_PSP* ctx, int keyno, const uint8_t* a, const uint8_t* b);

// Trees: select a key number's tree (keyno -1: the current one) and answer
// its root; -1 for a tree index above 20.
int broot(CFILE_PSP* ctx, int keyno);
int bheight(const CFILE_PSP* ctx);
void bsetroot(CFILE_PSP* ctx, int root);
void bsetheight(CFILE_PSP* ctx, int height);
int bdefidx(CFILE_PSP* ctx, int keyno, int tree);
