// Tree search and navigation: descent, landing, stepping, reading a
// record's chunks, and the positions that every open file keeps per key
// number (POSREC, rf_file.h).
//
// Position of key number k: on an entry of k after a successful search or
// step; past the end when its entry key number is above k; before the
// beginning when below; "deleted" after a delete through it (it then rests
// just before the entry that followed); "stale" when another opener changed
// the file (shared openings re-find the entry by saved key, record number
// and chunk).
//
// Caller-facing operations fill the request fields of the context and
// answer 0, a positive search code (1 key exists with another record
// number, 2 next greater key) or a return code of rf_layout.h. After a
// successful operation keybuf holds the record's key in native order.
//
// Every walk along a level is bounded by the blocks present in the file; a
// node that fails its check, a child of the wrong level or a walk that does
// not end answers -30 (damaged tree), never a crash or a loop.
// Callers serialise engine calls of a process.
#pragma once
#include <cstdint>

#include "mora/rf/rf_node.h"

// Caller-facing navigation (key in native order; data area may be null).
int cfind(CFILE_PSP* c, int keyno, const void* key, int32_t recno, void* data, int len);
int cnext(CFILE_PSP* c, int keyno, void* data, int len);
int cprev(CFILE_PSP* c, int keyno, void* data, int len);
int cfirst(CFILE_PSP* c, int keyno, void* data, int len);
int clast(CFILE_PSP* c, int keyno, void* data, int len);
int ccur(CFILE_PSP* c, int keyno, void* data, int len);
// The position of keyno kept by a caller across other callers' operations on
// the same context: csavepos copies it out; crestorepos puts it back unless
// it is still in place, to be found again by its saved key, record number
// and chunk (as after another opener's change), so that the next step goes
// on behind that entry. Shared opens only re-find; elsewhere the position
// is taken as it was.
void csavepos(CFILE_PSP* c, int keyno, POSREC* out);
void crestorepos(CFILE_PSP* c, int keyno, const POSREC& saved);

// ---- internals shared by the tree, key and record modules ---------------------

// The position record of a key number (created on first use, by bnewpos;
// a scratch record stands in when memory is short, and deferr becomes
// -34). Inline: every step and every search asks for it several times.
POSREC* bnewpos(CFILE_PSP* c, int keyno);
inline POSREC* bpos(CFILE_PSP* c, int keyno) {
  POSREC* p = c->pos[keyno];
  if (!p) return bnewpos(c, keyno);
  if (p->block >= c->nblocks) p->block = -1;
  return p;
}

// Reads a tree node into a buffer and checks it: 0, -30 or a read code.
// level: the level it must have, or -1 for any tree level.
int breadnode(CFILE_PSP* c, NODEBUF* b, int32_t blk, int level);

// Where a descent landed: the leaf is in nb_work.
struct LANDING {
  int32_t leaf;
  int slot;       // insertion place; = count at the end of the entry area
  uint8_t* ent;   // the entry at the slot, null at the end
  int keylen = 0; // its ent_keylen
};
// Descends to the landing place of the argument (key native). 0 or -30.
int bdescend(CFILE_PSP* c, const SrchArg& a, LANDING* out);
// Lands on the first entry at or after the argument and answers the search
// code; the entry is copied into the request fields.
int bseek(CFILE_PSP* c, const SrchArg& a);

// One entry forward or back from the position of keyno: 0 or -1 (none),
// or a read / damage code.
int bnextent(CFILE_PSP* c, int keyno);
int bprevent(CFILE_PSP* c, int keyno);
// The entry at the position: its address in nb_work, or null (-1 in *rc).
uint8_t* bcurent(CFILE_PSP* c, int keyno, int* rc);
// Clears the request and the position's saved entry; lastrc -1.
void bclearpos(CFILE_PSP* c, int keyno);
// Reads the data of the record at the position into the area.
int bgetdata(CFILE_PSP* c, int keyno, void* area, int len);

// Workers of the caller-facing operations (called inside brackets too).
int cfindkey(CFILE_PSP* c, const SrchArg& a, void* data, int len);
// cfindkey inside a read or update bracket the caller holds (no bracket
// of its own, no checks of the file's state: the caller's bracket made them).
int bfindheld(CFILE_PSP* c, const SrchArg& a, void* data, int len);
int cnextkey(CFILE_PSP* c, int keyno, void* data, int len);
int cprevkey(CFILE_PSP* c, int keyno, void* data, int len);
int cfirstkey(CFILE_PSP* c, int keyno, void* data, int len);
int clastkey(CFILE_PSP* c, int keyno, void* data, int len);
int ccurkey(CFILE_PSP* c, int keyno, void* data, int len);

// Position upkeep after this opener's own changes to leaf blk.
void bposins(CFILE_PSP* c, int keyno, int32_t blk, int slot);
void bposdel(CFILE_PSP* c, int keyno, int32_t blk, int slot);
void bposmove(CFILE_PSP* c, int32_t blk, int kept, int32_t dest);

// The saved key of a position in native order (for re-finding it).
void bsavedkey(const CFILE_PSP* c, int keyno, const POSREC* p, uint8_t* out);
// Brings the request key in keybuf back to native order.
void bkeynative(CFILE_PSP* c);
