// Before-image journal: what makes an update bracket atomic on disk.
//
// A file opened read/write keeps a journal file beside it (path + ".jnl").
// Before the first overwrite of the header or of a block that existed when
// the outermost update bracket began, its on-disk image is appended to the
// journal and the journal is flushed; only then is the write-in-progress
// mark set and the block overwritten. After a crash the mark is found set by
// the next opener that holds the gate; it writes the journal's images back,
// flushes, and clears the mark: the file is as it was when the interrupted
// bracket began, and the transaction rollback finds a sound tree.
//
// Journal format (the engine's before-image journal):
//   0      352   the record file's header record as it was on disk
//                (file order) before the bracket
//   1016   4     number of images made durable (u32 native)
//   1020   4     checksum of bytes 0..351 (u32 native); other bytes zero
//   1024 + 1048 x i   image i:
//     0   6 x u32 native: owner, handle, block number, checksum of the
//         1024 image bytes, list link, journal counter (= the header's
//         change counter + 1, in native order)
//     24  1024  the block as it was on disk (file order)
// The journal header is flushed before the mark is set; each image is
// flushed before its block is overwritten. Restore takes the images from the
// start while they are whole and of this generation (counter = the header's
// change counter + 1, checksum), up to the count; a journal whose header
// fails its checksum is refused (-30), leaving the mark set.
#pragma once
#include <cstdint>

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
// 1 when the context's writes must be protected by the journal and the mark
// (level 4, mark in use, inside an update bracket).
bool jneeded(const CFILE_PSP* c);
// The mark is set and this opener holds the gate: put the journal's images
// back, flush, clear the mark, reload the header. 0 or a code.
int jrestore(CFILE_PSP* c);

// Attaches the journal state to a context opened read/write (the file is
// opened when first needed); jdetach frees it.
int jattach(CFILE_PSP* c, const char* path);
void jdetach(CFILE_PSP* c);
