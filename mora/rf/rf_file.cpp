// File open, create and close (see rf_file.h for the context's lifecycle).
//
// Open in shared mode holds the writer gate while it reads the header and
// takes an opener slot, so it never reads a header that a writer is writing;
// a read/write open that finds the write-in-progress mark of a dead writer
// restores the journal there and then (rf_journal.h). A create writes the
// whole new file through an exclusive handle and deletes it again when any
// step fails, so a failed create leaves nothing behind.
#include "mora/rf/rf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_journal.h"
#include "mora/rf/rf_shared.h"
#include "mora/rf/rf_lock.h"
#include "mora/rf/rf_search.h"
#include "platform/file.h"

namespace {

constexpr int kOpenMarkReads = 5000;

void sign(CFILE_PSP* c) {
  c->sigV = 'V';
  c->sigA = 'A';
  c->sigL = 'L';
  c->sigI = 'I';
  c->sigD = 'D';
  c->sigA2 = 'A';
  c->sigT = 'T';
  c->sigE = 'E';
}

// Resets the context for a new open; the caller's record buffer stays.
void init_context(CFILE_PSP* c, const char* path, char mode) {
  sign(c);
  c->state = 'C';
  c->rddepth = c->upddepth = 0;
  std::snprintf(c->filename, sizeof c->filename, "%s", path);
  c->ioerr = 0;
  c->deferr = 0;
  c->wfail = 0;
  c->mode = mode;
  c->handle = -1;
  c->file = nullptr;
  c->jrnl = nullptr;
  c->shared = nullptr;
  c->slot = 0;
  c->gate = 'U';
  c->updlock = 1;
  c->keyorder = 1;
  c->keyfill = sizeof c->keybuf;  // whatever the buffer held before: cleared at the first entry
  c->extended = 0;
  c->chgcount = 0;
  c->currec = -1;
  c->keyno = 0;
  c->ttype = 0;
  c->tfirst = c->tnode = -1;
  c->partner = nullptr;
  c->journal = nullptr;
  c->jcount = 0;
  c->markon = 0;
  c->markdone = c->markwritten = 0;
  c->internal = 0;
  c->curtree = 0;
  c->lastkeyno = -1;
  std::fill(std::begin(c->keyprog), std::end(c->keyprog), nullptr);
  std::fill(std::begin(c->lockstate), std::end(c->lockstate), 'U');
  std::fill(std::begin(c->pos), std::end(c->pos), nullptr);
}

unsigned share_of(char mode, int access) {
  if (mode == 'E') return plat::kShareNone;
  if (mode == 'D' && access == 2) return plat::kShareRead;
  return plat::kShareAll;
}

int os_open(CFILE_PSP* c, const char* path, unsigned share, int access, plat::Disposition how) {
  auto* f = new (std::nothrow) plat::File;
  if (!f) return TL_NOMEM;
  unsigned acc = access == 2 ? (plat::kRead | plat::kWrite) : plat::kRead;
  int err = f->open(path, acc, share, how);
  if (err != 0) {
    delete f;
    c->ioerr = err;
    return -1;
  }
  // The engine reads its blocks many times a second: without a look at
  // the access time each read costs a little less.
  f->skip_access_times();
  c->file = f;
  c->handle = f->fd();
  return 0;
}

void os_close(CFILE_PSP* c) {
  if (!c->file) return;
  rf_fault_forget(c->handle);
  delete c->file;  // closing drops every lock of this open
  c->file = nullptr;
  c->handle = -1;
}

// Ends an open that failed after the handle existed.
int fail_open(CFILE_PSP* c, int rc) {
  bgateunlock(c);
  bdropcache(c);
  rfsh_detach(c);
  jdetach(c);
  os_close(c);
  c->state = 'C';
  c->lastrc = rc;
  return rc;
}

// Shared openers wait while the open wait mark is set, but not for ever:
// after 5000 reads in a row it counts as left over and is cleared.
int wait_open_mark(CFILE_PSP* c) {
  static const uint8_t kMark[4] = {kMarkLo, kMarkHi, 0, 0};
  uint8_t m[4];
  for (int i = 0; i < kOpenMarkReads; ++i) {
    int rc = sysread(c, kOffOpenMark, m, 4);
    if (rc == TL_SHORTREAD) return 0;
    if (rc != 0) return rc;
    if (std::memcmp(m, kMark, 4) != 0) return 0;
  }
  if (c->access != 2) return 0;
  static const uint8_t zero[2] = {0, 0};
  return syswrite(c, kOffOpenMark, zero, 2);
}

int take_slot(CFILE_PSP* c) {
  for (int n = 0; n < kSlots; ++n) {
    if (syslock(c, kOffSlot + n) == 0) {
      c->slot = n;
      return 0;
    }
  }
  return TL_NOSLOT;
}

int open_file(CFILE_PSP* c, const char* path, char mode, int access) {
  init_context(c, path, mode);
  c->access = static_cast<char>(access);
  if (bmakecache() != 0) return c->lastrc = TL_NOMEM;
  int rc = os_open(c, path, share_of(mode, access), access, plat::Disposition::open_existing);
  if (rc != 0 && mode != 'E') {
    rc = os_open(c, path, plat::kShareNone, access, plat::Disposition::open_existing);
    if (rc == 0) c->mode = 'E';
  }
  if (rc != 0) return c->lastrc = rc;
  c->state = 'O';
  const bool shared = c->mode != 'E';
  if ((rc = jattach(c, path, access != 2)) != 0) return fail_open(c, rc);
  if (shared && bgatelock(c) != 0) return fail_open(c, TL_LOCKFAIL);
  if (shared && access == 2 && (rc = rfsh_attach(c, path)) != 0) return fail_open(c, rc);
  if (shared && (rc = wait_open_mark(c)) != 0) return fail_open(c, rc);
  // Needs the byte order before a restore can read the journal's header.
  if ((rc = breadhdr(c)) != 0) return fail_open(c, rc);
  if (access == 2) {
    rc = brecover(c, true);  // the mark may not have reached the disk
    if (rc == TL_INTERRUPTED) rc = 0;  // left for bopen to report
    if (rc == 0 && shared) rc = blockrelease(c);
    if (rc != 0) return fail_open(c, rc);
  }
  if (shared && (rc = take_slot(c)) != 0) return fail_open(c, rc);
  if (shared) rfsh_slot_taken(c);
  c->level = shared ? 1 : 3;
  c->chkdesc = 1;
  c->reusenum = 1;
  c->markon = 1;
  if (shared) {
    if (bgateunlock(c) != 0) return fail_open(c, TL_LOCKFAIL);
  } else {
    sysflush(c);
  }
  c->lastrc = 0;
  return 0;
}

// The write-in-progress mark, read while no writer can be inside a bracket;
// a read-only open asks the journal whether a bracket was cut short (it
// cannot put it back).
int mark_check(CFILE_PSP* c) {
  const bool shared = c->mode != 'E';
  if (shared && bgatelock(c) != 0) return TL_LOCKFAIL;
  int set = c->access == 2 ? bmarkset(c) : brecover(c, true);
  if (shared && bgateunlock(c) != 0) return TL_LOCKFAIL;
  if (set < 0) return set;
  return set ? TL_INTERRUPTED : 0;
}

int check_keys(CFILE_PSP* c, const KEYDESC* keys) {
  int rc = 0;
  if (!keys) {
    for (int k = 0; k < 15; ++k)
      if (c->keytype[k] != 0) rc = TL_BADKEYTYPE;
    return rc;
  }
  for (int i = 0; i < 20 && keys[i].keyno != 0; ++i) {
    const KEYDESC& d = keys[i];
    if (d.keyno >= 16) rc = TL_BADKEYNO;
    else if (d.keytype > 20 || d.keytype != c->keytype[d.keyno]) rc = TL_BADKEYTYPE;
    else if (d.prog && bchkprog(d.prog) != 0) rc = TL_BADPROG;
    else c->keyprog[d.keyno] = d.prog;
  }
  return rc;
}

uint32_t order_word(int format) {
  const uint8_t little[4] = {1, 0, 0, 0};
  const uint8_t big[4] = {0, 0, 0, 1};
  if (format == kFmtNative) return 1;
  return ldu32(format == kFmtLittle ? little : big);
}

// Steps 4 to 6 of a create, on the new, exclusively held file.
int build_new(CFILE_PSP* c, const KEYDESC* keys) {
  for (int i = 0; keys && i < 20 && keys[i].keyno != 0; ++i) {
    if (keys[i].keyno >= 16) return TL_BADKEYNO;
    if (keys[i].keytype >= 21) return TL_BADKEYTYPE;
    c->keytype[keys[i].keyno] = keys[i].keytype;
  }
  c->keytype[kKeyLock] = 2;
  c->chgcount = 1;
  c->root0 = 0;
  c->height0 = 1;
  c->nextblk = 1;
  c->nextrec = 1;
  c->nblocks = 0;
  c->freeblk = -1;
  c->nfreerec = c->nrecs = 0;
  c->infolen = 0;
  c->tnhead = c->tnkept = -1;
  uint8_t area[kHeaderAreaSize] = {};
  int rc = syswrite(c, 0, area, kHeaderAreaSize);
  if (rc == 0) {
    bhdrstore(c, std::span<uint8_t, kHdrSize>(area, kHdrSize));
    rc = syswrite(c, 0, area, kHdrSize);
  }
  if (rc != 0) return rc;
  c->level = 0;
  if (bextend(c) != 0) return TL_WRITE;
  NODEBUF& leaf = nb_zero;
  std::fill(std::begin(leaf.img), std::end(leaf.img), 0);
  setnodehdr(leaf, NODEHDR{0, -1, -1, 0, 0, static_cast<int16_t>(kEntryArea)});
  rc = bputblk(c, &leaf, 0);
  bbufuntag(leaf);
  if (rc != 0) return rc;
  c->state = 'O';
  c->hdrdirty = 1;
  return cclose(c);
}

}  // namespace

int _bopen(CFILE_PSP* c, const char* path, char mode, int access) { return open_file(c, path, mode, access); }

int bopen(CFILE_PSP* c, const char* path, char mode, int access, const KEYDESC* keys) {
  int rc = _bopen(c, path, mode, access);
  if (rc != 0) return rc;
  if ((rc = mark_check(c)) != 0) return fail_open(c, rc);
  if ((rc = check_keys(c, keys)) != 0) {
    cclose(c);
    return c->lastrc = rc;
  }
  if (access != 1) rc = clockpurge(c);
  return c->lastrc = rc;
}

int bcreate(CFILE_PSP* c, const char* path, char mode, int format, const KEYDESC* keys) {
  if (format < kFmtLittle || format > kFmtNative) return c->lastrc = TL_BADFORMAT;
  init_context(c, path, 'E');
  c->access = 2;
  if (bmakecache() != 0) return c->lastrc = TL_NOMEM;
  c->byteorder = order_word(format);
  std::fill(std::begin(c->keytype), std::end(c->keytype), 0);
  std::fill(std::begin(c->keytree), std::end(c->keytree), 0);
  std::fill(std::begin(c->treeheight), std::end(c->treeheight), 0);
  std::fill(std::begin(c->treeroot), std::end(c->treeroot), 0);
  if (os_open(c, path, plat::kShareAll, 1, plat::Disposition::open_existing) == 0) {
    os_close(c);
    return c->lastrc = TL_EXISTS;
  }
  if (os_open(c, path, plat::kShareNone, 2, plat::Disposition::create_new) != 0) {
    return c->lastrc = c->ioerr == EEXIST ? TL_EXISTS : TL_NOTFOUND;
  }
  int rc = build_new(c, keys);
  if (rc != 0) {
    bdropcache(c);
    os_close(c);
    std::remove(path);
    c->state = 'C';
    return c->lastrc = rc;
  }
  // A journal left by an earlier file of this name tells nothing of this one.
  std::remove((std::string(path) + ".jnl").c_str());
  auto dir = std::string(path);
  auto cut = dir.find_last_of('/');
  plat::flush_dir(cut == std::string::npos ? "." : (cut == 0 ? "/" : dir.substr(0, cut)));
  return bopen(c, path, mode, 2, keys);
}

int dopen(CFILE_PSP* c, const char* path, void* recbuf, int recbuflen, char mode, int access,
          const KEYDESC* keys) {
  int rc = bopen(c, path, mode, access, keys);
  if (rc != 0) return rc;
  c->currec = c->lockrec = -1;
  c->recbuf = recbuf;
  c->recbuflen = recbuflen;
  return 0;
}

int dcreate(CFILE_PSP* c, const char* path, void* recbuf, int recbuflen, char mode, int format,
            const KEYDESC* keys) {
  int rc = bcreate(c, path, mode, format, keys);
  if (rc != 0) return rc;
  c->currec = c->lockrec = -1;
  c->recbuf = recbuf;
  c->recbuflen = recbuflen;
  return 0;
}

int cclose(CFILE_PSP* c) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  const bool rw = c->access != 1;
  int rc = rw ? updbeg(c) : rdbeg(c);
  if (rc != 0) return c->lastrc = rc;
  int wrc = 0;
  if (rw) {
    for (int k = 1; k < kKeyNumbers; ++k)
      if (c->pos[k]) crelease(c, k);
    wrc = bsync(c);
    // The file flushed, the log can start again: the next opener finds
    // nothing to replay.
    if (wrc == 0) wrc = jcheckpoint(c);
  }
  if (wrc == 0) wrc = bcacheclose(c);
  c->markon = 0;
  rc = rw ? updend(c) : rdend(c);
  if (wrc != 0) {
    c->ioerr = wrc;
    rc = TL_IOERR;
  }
  bdropcache(c);
  if (c->mode != 'E') sysunlock(c, kOffSlot + c->slot);
  rfsh_detach(c);
  jdetach(c);
  os_close(c);
  c->state = 'C';
  bposfree(c);
  c->journal = nullptr;
  return c->lastrc = rc;
}

int dclose(CFILE_PSP* c) { return cclose(c); }

int cdrop(CFILE_PSP* c) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  // Changed blocks still cached are forgotten: nothing is written.
  bdropcache(c);
  rfsh_detach(c);
  jdetach(c);
  os_close(c);
  c->state = 'C';
  bposfree(c);
  c->journal = nullptr;
  return 0;
}

int csetfile(CFILE_PSP* c, int level) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (level < 0 || level > 4) return -1;
  if (c->mode != 'E' && (level == 2 || level == 3)) level = 1;
  c->level = level;
  return 0;
}

int bchkprog(const KEYSTEP* prog) {
  if (!prog || prog[0].type == kKeyStepEnd) return TL_BADPROG;
  for (int i = 0; prog[i].type != kKeyStepEnd; ++i)
    if (i >= kKeyProgMax || prog[i].type > 20) return TL_BADPROG;
  return 0;
}

int bsetkeys(CFILE_PSP* c, const KEYDESC* keys) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  for (int i = 0; keys && i < kKeyNumbers && keys[i].keyno != 0; ++i) {
    const KEYDESC& d = keys[i];
    if (d.keyno >= 16) return TL_BADKEYNO;
    if (d.keytype > 20) return TL_BADKEYTYPE;
    if (c->keytype[d.keyno] == d.keytype) continue;
    int found = cfirst(c, d.keyno, nullptr, 0);
    if (found == 0) return TL_KEYINUSE;
    if (found != TL_NOTFOUND) return found;
    if (d.prog && bchkprog(d.prog) != 0) return TL_BADPROG;
    int rc = updbeg(c);
    if (rc != 0) return rc;
    c->keytype[d.keyno] = d.keytype;
    rc = bputhdr(c);
    int rc2 = updend(c);
    if (rc == 0) rc = rc2;
    if (rc != 0) return rc;
  }
  std::fill(std::begin(c->keyprog), std::end(c->keyprog), nullptr);
  for (int i = 0; keys && i < 15 && keys[i].keyno != 0; ++i)
    if (keys[i].keyno < kKeyNumbers) c->keyprog[keys[i].keyno] = keys[i].prog;
  return 0;
}

void bposstale(CFILE_PSP* c) {
  for (POSREC* p : c->pos)
    if (p) p->stale = 1;
}

void bposfree(CFILE_PSP* c) {
  for (POSREC*& p : c->pos) {
    delete p;
    p = nullptr;
  }
}
