// The journal: what makes an update bracket atomic and durable on disk with
// one flush a bracket.
//
// A file opened read/write keeps a journal file beside it (path + ".jnl");
// its first kSharedAreaSize bytes are the openers' shared area (rf_shared.h),
// the journal's data lies above. Since version 2 the journal is a log that
// every outermost update bracket at level 4 appends to; the writer gate
// serialises the appends.
//
// Recipe of an outermost update bracket at level 4:
//   1. A changed block that must reach the file before the bracket ends (a
//      block leaving the cache) has its before-image appended first, in an
//      undo record with the header's before-image and those of the file's
//      other changed blocks, and the journal is flushed; then the mark is
//      set and the block written.
//   2. At the end, the mark is set (not flushed), then the after-images of
//      every block the bracket changed and of the header go to the log in
//      one commit record, flushed once by the write that puts it there
//      (its own bytes only, not the shared area's page): the commit point.
//   3. Then the blocks and the header are written to the file, not flushed,
//      and the mark is cleared, not flushed.
//   4. A checkpoint flushes the file, then starts a new log: a new epoch in
//      the journal's head, which records the generation the file holds,
//      and a flush of the journal. It runs when the log is full (at the
//      start of a bracket), at close, after a replay, and before a bracket
//      that writes the file outside the log (a level other than 4).
//
// After a crash the log decides. Whoever holds the writer gate and finds
// the mark set (a writer died inside), or opens the file while the log holds
// records and no other read/write opener lives (a power cut may have lost
// any write since the last checkpoint), replays the log: records of the
// head's epoch, numbered from 0, each whole (checksums), up to the first
// that is not. A commit record's after-images are written; the undo records
// of a bracket that has no commit record are put back (the bracket was cut
// short or aborted). Then the file is flushed and the checkpoint starts a
// new log. Replaying again is harmless. A read-only open cannot replay: it
// is refused (-40) when the file does not hold what the replay would write.
//
// A journal without the version mark (version 1: before-images in two
// slots, see below) is examined and put back as before, and then started
// anew as a version-2 log by the first read/write open.
//
// Journal format, version 2 (offsets from kSharedAreaSize):
//   0      1024  head: 512: "RFJ2" (u32 0x324A4652), 516: version 2, 520:
//                epoch, 524: the generation the file held at the
//                checkpoint, 528: checksum of 512..527 (all u32 native);
//                the rest zero, so that no version-1 slot is found here
//   1024   1024  zero but for the word that keeps it from passing for a
//                version-1 slot
//   2048   ...   the log: records one after another, each
//                  0   type: "RFC2" commit / "RFU2" undo (u32)
//                  4   epoch    8 record number    12 number of the
//                      bracket's first record   16 generation (change
//                      counter the bracket gives the file)
//                  20  images n    24 checksum of the images
//                  28  checksum of bytes 0..27
//                  32  n images of 1032 bytes: block (i32, -1 for the
//                      header record), length (1024, or 352 for the
//                      header), 1024 bytes in file order
//
// The hint of where the log ends, for live writers only (recovery never
// trusts it), lies in the shared area's page (rf_shared.h, journal offset
// 2048): "RFH2", epoch, end (bytes), next record number, checksum of the 16
// bytes before. A hint whose epoch is not the head's says nothing.
//
// The journal grows ahead of its log in zeroed steps, so that a commit's
// flush seldom carries a new file length.
//
// Version 1 (read only, to put back a bracket cut short by an earlier
// version): slots at 0 and 1024, each the header record before the
// bracket (0..351), generation 988, manifest entries 992, header checksum
// 996, manifest checksum 1000, images 1016, checksum of 0..991 at 1020;
// record i of slot s at 2048 + 1048 x (2i + s): owner, handle, block,
// checksum, link, generation (u32 each), then the 1024-byte before-image;
// the manifest (block, checksum pairs) follows the images.
#pragma once
#include <cstdint>
#include <span>

#include "mora/rf/rf_file.h"

// A new outermost update bracket begins: nothing of it is in the log yet.
void jbegin(CFILE_PSP* c);
// 1 when the context's writes must go through the log and the mark (level
// 4, mark in use, inside an update bracket).
bool jneeded(const CFILE_PSP* c);
// Block blk existed when the bracket began, its before-image is not in the
// log yet, and the bracket has not passed its commit point.
bool jmissing(const CFILE_PSP* c, int32_t blk);
// Before the blocks blks are overwritten before the bracket's commit: the
// before-images of those that jmissing names (and the header's, once) in
// one undo record, flushed. 0 or a code.
int jprotect(CFILE_PSP* c, std::span<const int32_t> blks);
// The bracket wrote block blk to the file before its commit: the commit
// record carries what the block holds then.
void jwritten(CFILE_PSP* c, int32_t blk);
// The blocks present when the bracket began; those at or beyond them that
// the bracket wrote are flushed in the file (jappended_durable): the commit
// record leaves them out.
int32_t jstartblocks(const CFILE_PSP* c);
void jappended_durable(CFILE_PSP* c);
// The commit point: the after-images of the blocks blks (imgs, file order,
// 1024 bytes each), of the blocks written before, and of the header record
// hdr in one commit record, and one flush of the journal. 0 or a code;
// after a failure the record is void and nothing of it reaches the file.
int jcommit(CFILE_PSP* c, std::span<const int32_t> blks, const uint8_t* imgs, const uint8_t* hdr);
// The bracket passed its commit point.
bool jcommitted(const CFILE_PSP* c);
// The bracket failed or was aborted before its commit point, after it wrote
// blocks: their before-images and the header's go back to the file and the
// mark is cleared (no flush: the log still holds the undo records); the
// context forgets its cache and reads the header again. 0 or a code.
int jundo(CFILE_PSP* c);
// Flushes the file and starts a new log, when the log holds records. 0 or a
// code.
int jcheckpoint(CFILE_PSP* c);
// Holding the gate: 1 when the file must be put right from the journal
// (jrestore), 0 when not, or a code. mark: the write-in-progress mark is
// set. A read-only context answers 1 only when the file lacks something.
int jexamine(CFILE_PSP* c, bool mark);
// Puts the file right as jexamine found (or writes a committed bracket of
// this context again from the log after jown): flush, new log, mark
// cleared, header reloaded.
int jrestore(CFILE_PSP* c);
// This context's bracket passed its commit point but did not reach the
// file whole: jrestore writes the log again.
void jown(CFILE_PSP* c);
// The checksum of journal images and records.
uint32_t jchecksum(const uint8_t* p, int n);

// Attaches the journal state to a context (the file is opened when first
// needed; a read-only context only examines an existing one); jdetach
// frees it.
int jattach(CFILE_PSP* c, const char* path, bool readonly);
void jdetach(CFILE_PSP* c);
