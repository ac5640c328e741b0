// Update brackets and file locking (see rf_bracket.h for the lock bytes, the
// lock order and the write-in-progress mark).
//
// Bracket states of one context (shared mode):
//   idle      gate 'U', updlock 1
//   reading   gate 'U', updlock 2 (own read byte), rddepth > 0
//   updating  gate 'L', updlock 1 (levels 4) or 3 (levels 0..3), upddepth > 0
//   writing   gate 'L', updlock 3, mark set (level 4, after the first write)
// Exclusive mode uses no lock bytes and does not count read brackets.
//
// End of an outermost update bracket at level 4 (the durability recipe):
//   1. the transaction node takes its bracket-end entry (in the cache, like
//      the header and every block the bracket changed),
//   2. the mark is set (not flushed), their after-images go to the log in
//      one commit record and the journal is flushed (one flush: the commit
//      point), then they are written, the header last, not flushed,
//   3. the mark is cleared, not flushed.
// After a crash the log decides (rf_journal.h): the bracket happened
// wholly or not at all. updabort ends a bracket without step 2.
// A write or flush that fails anywhere in the bracket before its commit
// point (its body's included, whatever the body's callers make of the
// code) fails the bracket: its end writes nothing more and puts the file
// back (wfail, bwritefailed). After the commit point nothing fails it: the
// bracket is in the log, and what did not reach the file is written again.
#include "mora/rf/rf_bracket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_journal.h"
#include "mora/rf/rf_shared.h"
#include "mora/rf/rf_txn.h"
#include "platform/file.h"

namespace {

bool shared(const CFILE_PSP* c) { return c->mode != 'E'; }
// A read-only open cannot take write locks on its descriptor: its locks are
// shared ones, which still conflict with every writer's exclusive lock.
bool excl(const CFILE_PSP* c) { return c->access == 2; }

int take_gate(CFILE_PSP* c) {
  if (syslockw(c, kOffGate) != 0) return TL_LOCKFAIL;
  c->gate = 'L';
  return 0;
}

int release_gate(CFILE_PSP* c) {
  if (c->gate != 'L') return 0;
  c->gate = 'U';
  return sysunlock(c, kOffGate) == 0 ? 0 : TL_LOCKFAIL;
}

int pass_gate(CFILE_PSP* c) {
  if (syslockw(c, kOffGate) != 0) return TL_LOCKFAIL;
  return sysunlock(c, kOffGate) == 0 ? 0 : TL_LOCKFAIL;
}

// Exchanges the held lock bytes for the wanted set: 1 none, 2 the own read
// byte, 3 the whole update lock.
// A read bracket holds its read right either as the read byte or as its
// reader flag in the shared area (rf_shared.h); want 2 takes the byte.
int lockset(CFILE_PSP* c, char want) {
  if (c->updlock == 2) {
    if (rfsh_reading(c))
      rfsh_read_leave(c);
    else if (sysunlock(c, kOffReadLock + c->slot) != 0)
      return TL_LOCKFAIL;
  }
  if (c->updlock == 3) {
    rfsh_write_leave(c);
    if (sysunlock(c, kOffReadLock, kSlots) != 0) return TL_LOCKFAIL;
  }
  c->updlock = 1;
  if (want == 2 && syslockw(c, kOffReadLock + c->slot) != 0) return TL_LOCKFAIL;
  if (want == 3) {
    if (syslockw(c, kOffReadLock, kSlots) != 0) return TL_LOCKFAIL;
    rfsh_write_enter(c);
  }
  c->updlock = want;
  return 0;
}

// Another opener changed the file since this context last looked: forget
// the cached blocks, re-read the header, mark the positions stale.
int refresh(CFILE_PSP* c) {
  uint32_t chg = bgetchg(c);
  if (chg != 0 && chg == c->chgcount) return 0;
  bdropcache(c);
  bposstale(c);
  return breadhdr(c);
}

void key_native(CFILE_PSP* c) {
  if (c->keyorder != 1) bkeyconv(c, 1);
}

// A reader found the mark of a dead writer: become the gate holder for a
// moment and put the file back before reading it.
int reader_recover(CFILE_PSP* c) {
  int rc = lockset(c, 1);
  if (rc == 0) rc = take_gate(c);
  if (rc != 0) return rc;
  rc = brecover(c, false);
  int rc2 = lockset(c, 1);
  int rc3 = release_gate(c);
  if (rc == 0) rc = rc2 ? rc2 : rc3;
  return rc;
}

// The outermost read bracket without a system call: the reader flag keeps
// writers out, and while the change sequence is the one this context last
// saw its cache and header are the file's. When it moved, the header is
// looked at as the locked way does; a set mark (a writer died) is left to
// the locked way. True when the bracket holds its read right this way.
bool read_unlocked(CFILE_PSP* c) {
  if (!rfsh_read_enter(c)) return false;
  c->updlock = 2;
  if (rfsh_current(c)) return true;
  if (bmarkset(c) == 0 && refresh(c) == 0) {
    rfsh_saw(c);
    return true;
  }
  lockset(c, 1);
  return false;
}

// The outermost read bracket with the read byte: past the gate, so a
// waiting writer keeps new readers out; a dead writer's mark recovered first.
int read_locked(CFILE_PSP* c) {
  if (pass_gate(c) != 0 || lockset(c, 2) != 0) return TL_LOCKFAIL;
  int set = bmarkset(c);
  if (set == 1) {
    int rc = reader_recover(c);
    if (rc != 0) return rc;
    if (pass_gate(c) != 0 || lockset(c, 2) != 0) return TL_LOCKFAIL;
  }
  if (set < 0 || refresh(c) != 0) {
    lockset(c, 1);
    return TL_LOCKFAIL;
  }
  rfsh_clear_stale_writer(c);
  rfsh_saw(c);
  return 0;
}

}  // namespace

int bgatelock(CFILE_PSP* c) { return take_gate(c); }
int bgateunlock(CFILE_PSP* c) { return release_gate(c); }
int blockrelease(CFILE_PSP* c) { return lockset(c, 1); }

// ---- lock primitives -----------------------------------------------------------------

int syslockw(CFILE_PSP* c, int off, int len) {
  if (c->file->lock(off, len, excl(c)) != 0) {
    c->ioerr = errno;
    return -1;
  }
  return 0;
}

int syslock(CFILE_PSP* c, int off, int len) { return c->file->try_lock(off, len, excl(c)) == 0 ? 0 : -1; }

int sysunlock(CFILE_PSP* c, int off, int len) { return c->file->unlock(off, len) == 0 ? 0 : -1; }

int systest(CFILE_PSP* c, int off) {
  if (syslock(c, off) != 0) return -1;
  sysunlock(c, off);
  return 0;
}

int bslotlive(CFILE_PSP* c, int slot) {
  if (slot < 0 || slot >= kSlots) return 0;
  // Our own lock never conflicts with us, and probing it would drop it.
  if (shared(c) && slot == c->slot) return 1;
  return systest(c, kOffSlot + slot) != 0 ? 1 : 0;
}

// ---- the write-in-progress mark --------------------------------------------------------

int bmarkset(CFILE_PSP* c) {
  uint8_t m[2];
  int rc = sysread(c, kOffWriteMark, m, 2);
  if (rc == TL_SHORTREAD) return 0;  // a file cut short has no mark
  if (rc != 0) return rc;
  return m[0] == kMarkLo && m[1] == kMarkHi ? 1 : 0;
}

int bsetmark(CFILE_PSP* c) {
  if (c->markdone) return 0;
  int rc = 0;
  if (shared(c)) rc = lockset(c, 3);  // waits until every reader has left
  if (rc != 0) return rc;
  c->markdone = 1;
  // Not flushed: the journal decides after a crash; the mark tells live
  // openers that a writer is inside, or died there.
  static const uint8_t mark[2] = {kMarkLo, kMarkHi};
  if (syswrite(c, kOffWriteMark, mark, 2) != 0) return TL_IOERR;
  c->markwritten = 1;
  return 0;
}

int bclearmark(CFILE_PSP* c) {
  static const uint8_t zero[2] = {0, 0};
  return syswrite(c, kOffWriteMark, zero, 2);
}

int clrwrit(CFILE_PSP* c) {
  int rc = bclearmark(c);
  if (rc != 0) return rc;
  return sysflush(c) == 0 ? 0 : TL_IOERR;
}

int brecover(CFILE_PSP* c, bool always) {
  int set = bmarkset(c);
  if (set < 0) return set;
  if (!set && !always) return 0;
  int cut = jexamine(c, set == 1);
  if (cut < 0) return cut;
  if (cut == 0) return set && c->access == 2 ? clrwrit(c) : 0;  // a finished bracket's mark
  if (c->access != 2) return TL_INTERRUPTED;
  if (shared(c)) {
    int rc = lockset(c, 3);
    if (rc != 0) return rc;
  }
  return jrestore(c);
}

// ---- brackets ------------------------------------------------------------------------------

int rdbeg(CFILE_PSP* c) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (bmakecache() != 0) return TL_NOMEM;
  if (!shared(c)) return 0;
  if (c->rddepth == 0 && c->upddepth == 0) c->deferr = 0;
  if (c->gate != 'L' && c->updlock == 1 && !read_unlocked(c)) {
    int rc = read_locked(c);
    if (rc != 0) return rc;
  }
  ++c->rddepth;
  return 0;
}

int rdend(CFILE_PSP* c) {
  if (!shared(c)) {
    key_native(c);
    return 0;
  }
  if (c->rddepth > 0) --c->rddepth;
  if (c->rddepth > 0 || c->upddepth > 0) return 0;
  int rc = lockset(c, 1);
  if (c->deferr != 0) rc = c->deferr;
  key_native(c);
  return rc;
}

int updbeg(CFILE_PSP* c) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (bmakecache() != 0) return TL_NOMEM;
  const bool outermost = c->upddepth == 0;
  if (outermost) c->deferr = c->wfail = 0;
  int rc = 0;
  if (shared(c) && c->gate != 'L') {
    if (lockset(c, 1) != 0 || take_gate(c) != 0) return TL_LOCKFAIL;
    rc = refresh(c);
  }
  if (rc == 0 && outermost) {
    c->markdone = c->markwritten = 0;
    // Holding the gate (or the file alone), a set mark can only be the
    // leftover of a writer that is gone: put its bracket back first.
    rc = brecover(c, false);
    // A bracket that writes the file past the log: what the log holds must
    // be in the file for good first, or a replay would write it over this
    // bracket's changes.
    if (rc == 0 && !(c->level == 4 && c->markon)) rc = jcheckpoint(c);
    if (rc == 0 && c->level != 4 && shared(c)) rc = lockset(c, 3);
    if (rc == 0) {
      if (++c->chgcount == 0) c->chgcount = 1;
      c->hdrdirty = 1;
      jbegin(c);
      bhdrstore(c, std::span<uint8_t, kHdrSize>(c->brhdr, kHdrSize));
    }
  }
  if (rc != 0) {
    if (outermost) {
      lockset(c, c->rddepth > 0 ? 2 : 1);
      release_gate(c);
    }
    return rc;
  }
  ++c->upddepth;
  if (outermost && c->ttype != 0 && c->tnode > 0) {
    c->brnode = c->tnode;
    c->brentry = c->tentry;
    rc = translog(c, TE_BRBEG, nullptr);
    if (rc != 0) c->deferr = rc;
  }
  return 0;
}

int bstageall(CFILE_PSP* c, int32_t also) {
  std::vector<int32_t> blks;
  if (also >= 0) blks.push_back(also);
  bcachedirtyblocks(c, &blks);
  int rc = jprotect(c, blks);
  if (rc == 0) rc = bsetmark(c);
  return rc;
}

// A bracket that appended this many changed blocks writes them to the file
// and flushes it before its commit record: nothing refers to blocks beyond
// the blocks present until the header does, and in the log each would be
// written twice.
constexpr size_t kAppendedDirect = 256;

static int write_appended(CFILE_PSP* c) {
  int rc = bcachewrite(c, jstartblocks(c));
  if (rc == 0 && sysflush(c) != 0) rc = TL_IOERR;
  if (rc == 0) jappended_durable(c);
  return rc;
}

// The end of a journaled bracket: the mark, the after-images in one commit
// record with one flush of the journal (the commit point), then the blocks
// front to back and the header last, not flushed.
static int commit_journaled(CFILE_PSP* c) {
  // Kept from commit to commit by each thread: tasks of one process commit
  // side by side, and a buffer of the process would be freed at its exit
  // under a task still closing its files.
  thread_local std::vector<int32_t> blks;
  thread_local std::vector<uint8_t> imgs;
  bcachesettle(c);
  bcacheimages(c, &blks, &imgs);
  if (c->chgcount == 0) c->chgcount = 1;
  uint8_t rec[kHdrSize];
  bhdrstore(c, std::span<uint8_t, kHdrSize>(rec, kHdrSize));
  int rc = bsetmark(c);
  const auto appended = static_cast<size_t>(
      blks.end() - std::lower_bound(blks.begin(), blks.end(), jstartblocks(c)));
  if (rc == 0 && appended >= kAppendedDirect) {
    rc = write_appended(c);
    if (rc == 0) bcacheimages(c, &blks, &imgs);
  }
  if (rc == 0) rc = jcommit(c, blks, imgs.data(), rec);
  if (rc == 0) rc = bcachewrite(c);
  if (rc == 0) rc = bwritehdr(c);
  return rc;
}

// The bracket failed before it overwrote anything of the file (a write of
// its body or of the journal failed, or the journal's flush, before the
// mark): the file is as it was before the bracket, but this context still
// holds what the bracket built - dirty cached blocks, header fields, the
// transaction node. Kept, the next bracket or the close would write them as
// if the failed one had happened. They go, and the header is read again.
static void forget_bracket(CFILE_PSP* c) {
  bdropcache(c);
  bposstale(c);
  bbufuntag(nb_trans);
  breadhdr(c);
}

// After the end or abort of the outermost update bracket: its failure
// marks are gone and its locks released. rc, or the first release failure.
static int leave_outermost(CFILE_PSP* c, int rc) {
  c->wfail = 0;
  c->markdone = 0;
  if (shared(c)) {
    int rc2 = lockset(c, c->rddepth > 0 ? 2 : 1);
    int rc3 = release_gate(c);
    if (rc == 0) rc = rc2 ? rc2 : rc3;
  }
  if (c->rddepth == 0) key_native(c);
  return rc;
}

int bsync(CFILE_PSP* c) {
  if (jneeded(c)) return commit_journaled(c);
  if (c->hdrdirty) {
    int rc = bputhdr(c);
    if (rc != 0) return rc;
  }
  return bcacheflush(c);
}

int updend(CFILE_PSP* c) {
  if (c->upddepth == 0) return 0;
  const int saved = c->lastrc;
  int rc = 0;
  if (c->upddepth == 1) {
    // A write inside the bracket failed: whatever its callers did with the
    // code, what the bracket built is not written; the file is put back.
    if (jneeded(c) && c->wfail != 0) rc = c->wfail;
    // The bracket-end entry first: the node then waits in the cache and
    // goes out with the rest of the bracket, its after-image in the same
    // commit record as theirs.
    if (rc == 0 && c->ttype != 0 && c->tnode > 0) rc = translog(c, TE_BREND, nullptr);
    if (rc == 0) {
      if (c->level == 4 || shared(c)) {
        // Its flush also made the blocks that grew the file durable.
        rc = bsync(c);
        if (rc == 0) c->extended = 0;
      } else if (c->level >= 1) {
        if (sysflush(c) != 0) rc = TL_IOERR;
      }
    }
    if (rc == 0 && (c->ttype == 1 || c->ttype == 2) && c->partner) rc = transcopy(c);
    if (rc == 0 && c->extended && c->level != 0) {
      if (sysflush(c) != 0) rc = TL_IOERR;
      else c->extended = 0;
    }
    if (c->markwritten) {
      if (rc == 0) {
        // The bracket is on disk: a mark that cannot be cleared does not
        // undo it. The next bracket or opener replays the log and clears it.
        if (bclearmark(c) == 0) c->markwritten = 0;
      } else if (jcommitted(c)) {
        // Past the commit point the bracket is durable, whatever failed
        // after it: what did not reach the file is written again from the
        // log. When that fails too, the mark stays for the next gate holder.
        rc = 0;
        jown(c);
        if (jrestore(c) == 0) c->markwritten = 0;
        else forget_bracket(c);
      } else if (jundo(c) == 0) {
        // The bracket failed before its commit point: what it wrote is put
        // back, and this context forgets what it had built on top.
        c->markwritten = 0;
      }
      bbufuntag(nb_trans);
    } else if (rc != 0 && jneeded(c)) {
      forget_bracket(c);
    }
    rc = leave_outermost(c, rc);
    if (c->deferr != 0) rc = c->deferr;
  }
  --c->upddepth;
  c->lastrc = saved;
  return rc;
}

bool updchanged(const CFILE_PSP* c) {
  if (c->upddepth != 1 || c->markwritten || c->extended || c->wfail != 0 || c->ttype != 0) return true;
  if (bcachedirty(c)) return true;
  uint8_t now[kHdrSize];
  bhdrstore(c, std::span<uint8_t, kHdrSize>(now, kHdrSize));
  return std::memcmp(now, c->brhdr, kHdrSize) != 0;
}

int updabort(CFILE_PSP* c) {
  if (c->upddepth != 1) return TL_BADARG;
  // Only a journaled bracket has the before-image of everything it wrote
  // to the file in the log.
  if (!jneeded(c)) return TL_LEVEL;
  const int saved = c->lastrc;
  int rc = 0;
  bool restored = false;
  if (c->markwritten) {
    // Something of the bracket reached the file (a block evicted from the
    // cache): the log holds its before-image; put it back. A put-back that
    // fails leaves the mark set: the next bracket or opener replays the
    // log, which puts it back too.
    rc = jundo(c);
    restored = rc == 0;
    if (restored) c->markwritten = 0;
  }
  // Otherwise the file is as before the bracket, and only this context
  // holds what the bracket built.
  if (!restored) forget_bracket(c);
  bbufuntag(nb_trans);
  transforget(c);
  rc = leave_outermost(c, rc);
  c->deferr = 0;
  --c->upddepth;
  c->lastrc = saved;
  return rc;
}

int bflush(CFILE_PSP* c) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (shared(c)) return 0;
  c->ioerr = 0;
  int rc = updbeg(c);
  if (rc != 0) return rc;
  if (c->hdrdirty) rc = bputhdr(c);
  if (rc == 0) rc = bcacheflush(c);
  int rc2 = updend(c);
  return rc ? rc : rc2;
}
