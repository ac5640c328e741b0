// Key entries (see rf_key.h): adding, replacing, rewriting and deleting a
// key entry, its data stored as chunk entries through the tree insert.
//
// Invariants:
//  1. Nothing is stored for a bad argument: key number 1..20, data length
//     not negative, key of at most 242 bytes, at most 128 chunks.
//  2. After a chunked store the key number's position rests on chunk 0.
//  3. A store that failed with a write error removes the chunks it stored.
//  4. In a shared opening a rewrite or delete at a position needs the
//     record lock of that position (-107), except on the engine's own key
//     numbers 16, 18 and 20.
// Each operation runs in its own update bracket.
#include "mora/rf/rf_key.h"

#include <algorithm>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_lock.h"

namespace {

bool shared(const CFILE_PSP* c) { return c->mode != 'E'; }

int checked_open(const CFILE_PSP* c, int keyno) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (c->access == 1) return TL_READONLY;
  if (keyno < 1 || keyno > 20) return TL_BADARG;
  return 0;
}

// Runs body in an update bracket after the common checks.
template <class F>
int in_update(CFILE_PSP* c, int keyno, F body) {
  int rc = checked_open(c, keyno);
  if (rc != 0) return c->lastrc = rc;
  if ((rc = updbeg(c)) != 0) return c->lastrc = rc;
  rc = body();
  int end = updend(c);
  return c->lastrc = (rc != 0 ? rc : end);
}

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

int store_chunks(CFILE_PSP* c, int keyno, const uint8_t* key, int32_t recno, const uint8_t* data,
                 int len, int mode) {
  if (len < 0) return TL_BADARG;
  int klen = key_len(key_type_no(c, keyno), key);
  if (klen > kMaxKeyLen) return TL_BADARG;
  int cap = kMaxChunkBase - std::max(klen, 1);
  int chunks = len == 0 ? 1 : (len + cap - 1) / cap;
  if (chunks > kMaxChunks) return TL_BADARG;
  if (mode != 5) crelease(c, keyno);
  int rc = 0;
  if (mode == 1 || mode == 2 || mode == 5) {
    // A rewrite of the same shape (the same chunk count and lengths) goes
    // in place.
    rc = brewrite(c, {keyno, key, recno, 0}, data, len, cap, chunks);
    if (rc != 0) return rc < 0 ? rc : 0;
  }
  for (int i = 0; i < chunks && rc == 0; ++i) {
    int off = i * cap, n = std::min(cap, len - off);
    uint8_t byte = static_cast<uint8_t>(i | (i == chunks - 1 ? kLastChunk : 0));
    rc = binsert(c, {keyno, key, recno, i}, byte, data + off, n, mode);
  }
  for (int i = 1; rc == 0 && i < chunks; ++i) rc = bprevent(c, keyno);
  if (rc == TL_WRITE) {
    int undo = bdelete(c, {keyno, key, recno, 0});
    if (undo != 0 && undo != TL_NOTFOUND) rc = undo;
  }
  return rc;
}

// Rewrites the data of the key entry at the position (mode 5).
int cputcurkey(CFILE_PSP* c, int keyno, const uint8_t* data, int len) {
  return in_update(c, keyno, [&] {
    POSREC* p = bpos(c, keyno);
    if (p->keyno != keyno) return static_cast<int>(TL_NOTFOUND);
    if (shared(c) && c->lockstate[keyno] != 'L') return static_cast<int>(TL_NEEDLOCK);
    uint8_t key[sizeof p->key];
    int32_t recno;
    if (shared(c)) {
      bsavedkey(c, keyno, p, key);
      recno = p->recno;
    } else {
      int rc;
      uint8_t* e = bcurent(c, keyno, &rc);
      if (!e) return rc;
      std::memcpy(key, ent_key(e), ent_keylen(c, e));
      key_order(c, keyno, key);
      recno = ent_recno(c, e);
    }
    int internal = c->internal;
    c->internal = 1;
    int rc = store_chunks(c, keyno, key, recno, data, len, 5);
    c->internal = internal;
    return rc;
  });
}

// Shared openings: lock the entry found at the position, rewrite, unlock.
int locked_rewrite(CFILE_PSP* c, int keyno, const uint8_t* data, int len) {
  int rc = crlock(c, keyno);
  if (rc != 0) return rc;
  rc = cputcurkey(c, keyno, data, len);
  int un = crunlock(c, keyno);
  return rc != 0 ? rc : un;
}

}  // namespace

int cstore(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len,
           int mode) {
  return in_update(c, keyno, [&] { return store_chunks(c, keyno, bytes(key), recno, bytes(data), len, mode); });
}

int cdupadd(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len) {
  return cstore(c, keyno, key, recno, data, len, 4);
}

int cadd(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len) {
  return in_update(c, keyno, [&] {
    int rc = cfindkey(c, {keyno, bytes(key), 0, 0}, nullptr, 0);
    if (rc == 0 || rc == TL_SAMEKEY) return static_cast<int>(TL_NOTFOUND);
    if (rc < TL_NOTFOUND) return rc;
    return store_chunks(c, keyno, bytes(key), recno, bytes(data), len, 3);
  });
}

int cupdate(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len) {
  if (!shared(c)) return cstore(c, keyno, key, recno, data, len, 1);
  return in_update(c, keyno, [&] {
    int rc = cfindkey(c, {keyno, bytes(key), recno, 0}, nullptr, 0);
    if (rc != 0) return rc > 0 ? static_cast<int>(TL_NOTFOUND) : rc;
    return locked_rewrite(c, keyno, bytes(data), len);
  });
}

int creplace(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len) {
  if (!shared(c)) return cstore(c, keyno, key, recno, data, len, 2);
  return in_update(c, keyno, [&] {
    int rc = cfindkey(c, {keyno, bytes(key), recno, 0}, nullptr, 0);
    if (rc == 0) return locked_rewrite(c, keyno, bytes(data), len);
    if (rc < TL_NOTFOUND) return rc;
    return store_chunks(c, keyno, bytes(key), recno, bytes(data), len, 4);
  });
}

int cputcur(CFILE_PSP* c, int keyno, const void* data, int len) {
  return cputcurkey(c, keyno, bytes(data), len);
}

int cdelete(CFILE_PSP* c, int keyno, const void* key, int32_t recno) {
  int rc = checked_open(c, keyno);
  if (rc != 0) return c->lastrc = rc;
  if (updbeg(c) != 0) return c->lastrc = TL_LOCKFAIL;
  if (!shared(c)) {
    rc = bdelete(c, {keyno, bytes(key), recno, 0});
  } else {
    rc = cfindkey(c, {keyno, bytes(key), recno, 0}, nullptr, 0);
    if (rc > 0) rc = TL_NOTFOUND;
    if (rc == 0 && crtest(c, keyno) == TL_RECLOCKED) rc = TL_RECLOCKED;
    if (rc == 0) rc = bdelete(c, {keyno, bytes(key), recno, 0});
  }
  int end = updend(c);
  return c->lastrc = (rc != 0 ? rc : end);
}

int cdelcur(CFILE_PSP* c, int keyno) {
  int rc = checked_open(c, keyno);
  if (rc != 0) return c->lastrc = rc;
  bool own_key = keyno == kKeyTransNodes || keyno == kKeyFreeRec || keyno == kKeyLock;
  if (shared(c) && !own_key && c->lockstate[keyno] != 'L') return c->lastrc = TL_NEEDLOCK;
  return in_update(c, keyno, [&] {
    POSREC* p = bpos(c, keyno);
    if (p->keyno != keyno) return static_cast<int>(TL_NOTFOUND);
    crelease(c, keyno);
    p = bpos(c, keyno);
    if (shared(c) && keyno != kKeyLock && (p->stale || c->lastkeyno != keyno)) {
      uint8_t key[sizeof p->key];
      bsavedkey(c, keyno, p, key);
      int internal = c->internal;
      c->internal = 1;
      int r = bdelete(c, {keyno, key, p->recno, 0});
      c->internal = internal;
      bpos(c, keyno)->stale = 0;
      return r;
    }
    return bdelcur(c, keyno);
  });
}
