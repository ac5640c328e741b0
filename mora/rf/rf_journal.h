// Before-image journal: what makes an update bracket atomic on disk, with
// two flushes a bracket.
//
// A file opened read/write keeps a journal file beside it (path + ".jnl");
// its first kSharedAreaSize bytes are the openers' shared area (rf_shared.h),
// the journal's data lies above. The journal holds two slots; a bracket uses
// the slot of its generation's parity (the change counter it gives the
// file), so it never overwrites what the bracket before it left.
//
// Recipe of an outermost update bracket at level 4:
//   1. Before-images of the header and of every block that existed when
//      the bracket began and is about to be overwritten go to the slot; at
//      the end, the manifest too: every block the bracket writes with the
//      checksum of what it writes, and the checksum of the header it
//      writes. One flush of the journal.
//   2. The write-in-progress mark is written (not flushed: it only tells
//      live openers that a writer is inside), then the blocks, then the
//      header last. One flush of the file.
//   3. The mark is cleared, not flushed.
// A block evicted from the cache in mid-bracket is written after a flush of
// the journal that made its before-image durable (step 1 for that block).
//
// After a crash the journal decides, not the mark (which may not have
// reached the disk): an opener holding the gate compares the file's header
// with the slots. A slot whose before-image of the header equals it: the
// bracket's header never reached the file, so its images go back (harmless
// when none of its blocks did either). A slot whose generation is the
// file's counter: the bracket's header reached the file; it is complete
// when its manifest is whole and every block it names holds what it wrote,
// else its images go back. Neither: no bracket was cut short. A restore
// writes the images and the header back, flushes, spends the slot (flushed)
// and only then clears the mark; restoring again is harmless.
//
// Journal format (offsets from kSharedAreaSize):
//   1024 x s          slot s (0, 1):
//     0      352   the record file's header record as it was on disk
//                  (file order) before the bracket
//     988    4     generation (u32 native)
//     992    4     manifest entries n (u32 native)
//     996    4     checksum of the header the bracket wrote
//     1000   4     checksum of the manifest (n, header checksum, entries)
//     1016   4     number of images made durable (u32 native)
//     1020   4     checksum of bytes 0..991 (u32 native)
//   2048 + 1048 x (2i + s)   record i of slot s: images first, then the
//                  manifest in records of 131 entries (block, checksum)
//     image: 6 x u32 native: owner, handle, block number, checksum of the
//         1024 image bytes, list link, generation; then the 1024-byte block
//         as it was on disk (file order)
// Restore takes the images from the start while they are whole and of the
// slot's generation, up to the count.
#pragma once
#include <cstdint>
#include <span>
#include <utility>

#include "mora/rf/rf_file.h"

// A new outermost update bracket begins: no image is journaled yet.
void jbegin(CFILE_PSP* c);
// Before overwriting block blk (or the header, blk = -1) at level 4: when
// not yet journaled in this bracket and it existed before, append its
// on-disk image (jstage) and make the journal durable (jsync). The header's
// before-image is always staged first. 0 or a code.
int jstage(CFILE_PSP* c, int32_t blk);
int jsync(CFILE_PSP* c);
int jprotect(CFILE_PSP* c, int32_t blk);
// The bracket is about to write its last blocks (block, checksum of the
// file-order image) and its header (checksum): the manifest joins the
// slot, and the journal is flushed. 0 or a code.
int jcommit(CFILE_PSP* c, std::span<const std::pair<int32_t, uint32_t>> finals, uint32_t hdrsum);
// The bracket wrote block blk (file order) before its commit.
void jwritten(CFILE_PSP* c, int32_t blk, const uint8_t* img);
// 1 when the context's writes must be protected by the journal and the mark
// (level 4, mark in use, inside an update bracket).
bool jneeded(const CFILE_PSP* c);
// Block blk existed when the bracket began and its before-image is not yet
// staged in this bracket.
bool jmissing(const CFILE_PSP* c, int32_t blk);
// Holding the gate: 1 when a bracket was cut short and its images must go
// back (jrestore), 0 when none was, or a code.
int jexamine(CFILE_PSP* c);
// Puts back the bracket that jexamine found (or the context's own bracket
// after jown): flush, spend the slot, clear the mark, reload the header.
int jrestore(CFILE_PSP* c);
// This context's own bracket failed half-way: jrestore puts it back.
void jown(CFILE_PSP* c);
// The checksum of journal images and manifests.
uint32_t jchecksum(const uint8_t* p, int n);

// Attaches the journal state to a context (the file is opened when first
// needed; a read-only context only examines an existing one); jdetach
// frees it.
int jattach(CFILE_PSP* c, const char* path, bool readonly);
void jdetach(CFILE_PSP* c);
