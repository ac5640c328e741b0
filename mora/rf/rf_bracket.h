// Update brackets and file locking.
//
// Every engine operation runs in a bracket: rdbeg/rdend around operations
// that look, updbeg/updend around operations that change the file. Brackets
// nest; only the outermost takes and releases locks, re-reads a header that
// another opener changed, counts the change and writes back.
//
// Lock bytes (byte-range locks of the open file, never read or written):
//   353 + slot  opener slot        held from open to close
//   562 + slot  own read lock byte held by the outermost read bracket
//   562..770    update lock        held by an update bracket before it writes
//   771         writer gate        held by the outermost update bracket
// Lock order: gate, then update lock (or own read byte). Readers pass the
// gate (take and drop it) before taking their read byte, so a writer that
// holds the gate keeps new readers out; the update lock waits for readers
// already inside.
//
// Write-in-progress mark (bytes 1010..1011 = BD 33) at level 4: written
// before the bracket's commit record goes to the journal and before any
// block the bracket writes early; cleared after the bracket's writes;
// neither is flushed on its own. An opener that holds the gate and finds it
// set knows that its writer is gone (a live writer holds the gate for the
// whole bracket) and replays the journal (rf_journal.h); after a power cut
// the journal decides without it.
#pragma once
#include "mora/rf/rf_file.h"

// Read bracket: 0, TL_LOCKFAIL (the locks or the header re-read failed),
// TL_NOMEM (no block cache), or a recovery code when this reader found the
// mark and had to recover.
int rdbeg(CFILE_PSP* c);
// 0, TL_LOCKFAIL (a lock would not be released) or the deferred error.
int rdend(CFILE_PSP* c);
// Update bracket: 0, TL_LOCKFAIL, TL_INTERRUPTED (the mark is set and
// cannot be recovered here), TL_NOMEM, or a header re-read code.
int updbeg(CFILE_PSP* c);
// 0, the first failure of the write-back, the mark clearing and the lock
// release (the journal restored first), or the deferred error; lastrc is
// left as it was.
int updend(CFILE_PSP* c);
// Whether the outermost update bracket (depth 1) has changed the file: a
// block written or waiting in the cache, the file grown, a header field
// other than the change count, a failed write or an engine transaction.
// One that has not can end with updabort: nothing is lost and nothing is
// flushed.
bool updchanged(const CFILE_PSP* c);
// Ends the outermost update bracket (depth 1) without writing it: the file
// stays, or is put back, as it was when the bracket began, and this context
// forgets what the bracket built, an engine transaction begun inside it
// included. 0, TL_BADARG (not the outermost bracket), TL_LEVEL (not a
// journaled bracket: nothing ended), a restore code or TL_LOCKFAIL.
int updabort(CFILE_PSP* c);
// Clears the write-in-progress mark and flushes: 0, TL_IOERR or the write's
// code. bclearmark clears it without the flush.
int clrwrit(CFILE_PSP* c);
int bclearmark(CFILE_PSP* c);
// Exclusive: writes the changed header and blocks and flushes; shared: 0,
// nothing to do. 0, TL_NOTOPEN or a write code.
int bflush(CFILE_PSP* c);
// Writes the changed header and cached blocks and flushes: 0 or a write
// code (TL_WRITE, TL_IOERR).
int bsync(CFILE_PSP* c);

// Sets the write-in-progress mark before the first write of an outermost
// bracket at level 4 (after making the journal durable). 0 or a code.
int bsetmark(CFILE_PSP* c);
// Logs the before-images of block `also` (or none: -1) and of the file's
// dirty cached blocks with one flush, then sets the mark (level 4, in a
// bracket, before a block goes out ahead of the commit).
int bstageall(CFILE_PSP* c, int32_t also);

// Lock primitives on single bytes (or ranges) of the context's file.
int syslockw(CFILE_PSP* c, int off, int len = 1);   // wait until granted: 0 or -1
int syslock(CFILE_PSP* c, int off, int len = 1);    // try once: 0, -1 when refused
int sysunlock(CFILE_PSP* c, int off, int len = 1);  // 0 or -1
int systest(CFILE_PSP* c, int off);                 // 0 free, -1 held by another

// 1 when the opener of that slot holds its slot byte (lives), else 0.
int bslotlive(CFILE_PSP* c, int slot);

// The write-in-progress mark is set on disk: 1, 0, or a read code.
int bmarkset(CFILE_PSP* c);
// Precondition: exclusive mode, or this context holds the writer gate (so no
// bracket of a live writer is running). When the mark is set, or always,
// let the journal decide whether a bracket was cut short and put it back
// (holding the update lock); a finished bracket's mark is cleared. -40 when
// this open cannot restore (read-only).
int brecover(CFILE_PSP* c, bool always);

// Brings the request key back to native order (defined by the key module).
int bkeyconv(CFILE_PSP* c, int order);

// The writer gate on its own (open and its checks hold it briefly).
int bgatelock(CFILE_PSP* c);
int bgateunlock(CFILE_PSP* c);
// Releases whatever lock bytes the context holds (after a recovery at open).
int blockrelease(CFILE_PSP* c);
