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
//                (file order) before the bracket; bytes 352..1023 zero
//   1024 + 1048 x i   image i:
//     0   6 x u32 native: owner, handle, block number, checksum of the
//         1024 image bytes, list link, journal counter (= the header's
//         change counter + 1, in native order)
//     24  1024  the block as it was on disk (file order)
// Images are valid from the start while their counter is the header's
// change counter + 1 and their checksum holds.
#pragma once
#include <cstdint>

#include "mora/db/rf_file.h"

// Opens (creating when missing) the journal of an open read/write context.
int jopen(CFILE_PSP* c);
void jclose(CFILE_PSP* c);
// A new outermost update bracket begins: no image is journaled yet.
void jbegin(CFILE_PSP* c);
// Before overwriting block blk (or the header, blk = -1) at level 4: when
// not yet journaled in this bracket and it existed before, append its
// on-disk image and flush the journal. 0 or a code.
int jprotect(CFILE_PSP* c, int32_t blk);
// The mark is set and this opener holds the gate: put the journal's images
// back, flush, clear the mark, reload the header. 0 or a code.
int jrestore(CFILE_PSP* c);
