// Record locks (entry format and rules in rf_lock.h): lock, unlock, test
// and purge, with take-over of the locks of openers that are gone.
//
// Invariants:
//  1. A lock entry is added only through a duplicate-refusing add, so two
//     openers never both hold (name, record number); the update bracket
//     around each step serialises them.
//  2. A lock whose owner slot is not held by a live opener is deleted and
//     re-added for the taker, who is then told the file's transaction state
//     (an interrupted transaction of the dead owner is -112).
//  3. While `internal` is set the lock workers leave the caller's position
//     locks alone; they restore the request fields they used.
#include "mora/rf/rf_lock.h"

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_txn.h"

namespace {

bool shared(const CFILE_PSP* c) { return c->mode != 'E'; }

// Keeps the request fields and `internal` of the caller across a lock step.
class Internal {
 public:
  explicit Internal(CFILE_PSP* c) : c_(c), keyno_(c->keyno), recno_(c->recno), chunk_(c->chunk),
                                    datalen_(c->datalen), datatotal_(c->datatotal),
                                    internal_(c->internal), keyfill_(c->keyfill) {
    std::memcpy(keybuf_, c->keybuf, sizeof keybuf_);
    dataoff_ = c->dataptr ? static_cast<uint8_t*>(c->dataptr) - c->keybuf : -1;
    c->internal = 1;
  }
  ~Internal() {
    c_->keyno = keyno_, c_->recno = recno_, c_->chunk = chunk_;
    c_->datalen = datalen_, c_->datatotal = datatotal_, c_->internal = internal_;
    std::memcpy(c_->keybuf, keybuf_, sizeof keybuf_);
    c_->keyfill = std::max(keyfill_, c_->keyfill);
    c_->keyptr = c_->keybuf;
    c_->dataptr = dataoff_ >= 0 ? c_->keybuf + dataoff_ : nullptr;
  }
  Internal(const Internal&) = delete;
  Internal& operator=(const Internal&) = delete;

 private:
  CFILE_PSP* c_;
  int keyno_;
  int32_t recno_;
  uint8_t chunk_;
  int datalen_, datatotal_, internal_, keyfill_;
  uint8_t keybuf_[sizeof(CFILE_PSP::keybuf)];
  long dataoff_;
};

bool on_entry(CFILE_PSP* c, int keyno) {
  POSREC* p = bpos(c, keyno);
  return p->keyno == keyno && !p->deleted;
}

// Lock name of the record at the key number's position.
void clockname(CFILE_PSP* c, int keyno, uint8_t* name) {
  POSREC* p = bpos(c, keyno);
  int len = key_len_in(key_type_no(c, keyno), p->key, sizeof p->key);
  if (len < 1) len = 1;
  name[0] = static_cast<uint8_t>(len);
  name[1] = static_cast<uint8_t>(keyno);
  std::memcpy(name + 2, p->key, len - 1);
}

// Finds the lock entry and reads its owner: the search's code.
int find_lock(CFILE_PSP* c, const uint8_t* name, int32_t recno, int* owner) {
  uint8_t slot[2] = {};
  int rc = cfind(c, kKeyLock, name, recno, slot, sizeof slot);
  *owner = bord16(c->byteorder, static_cast<int16_t>(ldu16(slot)));
  return rc;
}

int add_entry(CFILE_PSP* c, const uint8_t* name, int32_t recno) {
  uint8_t owner[2];
  st16(owner, static_cast<uint16_t>(bord16(c->byteorder, static_cast<int16_t>(c->slot))));
  return cdupadd(c, kKeyLock, name, recno, owner, sizeof owner);
}

// Deletes the lock of a dead owner; answers the file's transaction state.
int take_over(CFILE_PSP* c, const uint8_t* name, int32_t recno, bool readd) {
  int rc = bdelete(c, {kKeyLock, name, recno, 0});
  if (rc == 0 && readd) rc = add_entry(c, name, recno);
  if (rc != 0) return rc;
  int st = transstat(c);
  return st == TL_TRANSALLOC ? 0 : st;
}

template <class F>
int in_bracket(CFILE_PSP* c, F body) {
  int rc = updbeg(c);
  if (rc != 0) return rc;
  rc = body();
  int end = updend(c);
  return rc != 0 ? rc : end;
}

int clockadd(CFILE_PSP* c, const uint8_t* name, int32_t recno) {
  if (!shared(c)) return 0;
  Internal in(c);
  return in_bracket(c, [&] {
    int rc = add_entry(c, name, recno);
    if (rc != TL_NOTFOUND) return rc;
    int owner;
    if (find_lock(c, name, recno, &owner) != 0 || bslotlive(c, owner)) return static_cast<int>(TL_RECLOCKED);
    return take_over(c, name, recno, true);
  });
}

int clockdel(CFILE_PSP* c, const uint8_t* name, int32_t recno) {
  if (!shared(c) || c->internal) return 0;
  Internal in(c);
  return in_bracket(c, [&] {
    int owner;
    int rc = find_lock(c, name, recno, &owner);
    if (rc != 0) return rc;
    return owner == c->slot ? cdelcur(c, kKeyLock) : static_cast<int>(TL_RECLOCKED);
  });
}

int checked(const CFILE_PSP* c, int keyno) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  return (keyno < 1 || keyno > 20) ? TL_BADARG : 0;
}

}  // namespace

int crlock(CFILE_PSP* c, int keyno) {
  int rc = checked(c, keyno);
  if (rc != 0) return rc;
  if (!shared(c)) {
    c->lockstate[keyno] = 'L';
    return 0;
  }
  if (c->internal || c->lockstate[keyno] == 'L') return 0;
  if (!on_entry(c, keyno)) return TL_NOCURRENT;
  return in_bracket(c, [&] {
    if (ccurkey(c, keyno, nullptr, 0) != 0) return static_cast<int>(TL_NOCURRENT);
    uint8_t name[kMaxKeyLen + 2];
    clockname(c, keyno, name);
    int r = clockadd(c, name, bpos(c, keyno)->recno);
    if (r == 0) c->lockstate[keyno] = 'L';
    return r;
  });
}

int crunlock(CFILE_PSP* c, int keyno) {
  int rc = checked(c, keyno);
  if (rc != 0) return rc;
  if (!shared(c)) {
    c->lockstate[keyno] = 'U';
    return 0;
  }
  if (c->internal) return 0;
  if (c->lockstate[keyno] != 'L') {
    rc = crtest(c, keyno);
    return rc == TL_NOTLOCKED ? 0 : rc;
  }
  if (!on_entry(c, keyno)) return TL_NOCURRENT;
  uint8_t name[kMaxKeyLen + 2];
  clockname(c, keyno, name);
  rc = clockdel(c, name, bpos(c, keyno)->recno);
  if (rc == 0) c->lockstate[keyno] = 'U';
  return rc;
}

int crelease(CFILE_PSP* c, int keyno) {
  return c->lockstate[keyno] == 'U' ? 0 : crunlock(c, keyno);
}

int crtest(CFILE_PSP* c, int keyno) {
  int rc = checked(c, keyno);
  if (rc != 0) return rc;
  if (!on_entry(c, keyno)) return TL_NOCURRENT;
  if (!shared(c)) return c->lockstate[keyno] == 'U' ? TL_NOTLOCKED : TL_LOCKEDBYME;
  if (c->lockstate[keyno] == 'L') return TL_LOCKEDBYME;
  uint8_t name[kMaxKeyLen + 2];
  clockname(c, keyno, name);
  int32_t recno = bpos(c, keyno)->recno;
  Internal in(c);
  return in_bracket(c, [&] {
    int owner;
    int r = find_lock(c, name, recno, &owner);
    if (r == TL_NOTFOUND || r == TL_SAMEKEY || r == TL_GREATER) return static_cast<int>(TL_NOTLOCKED);
    if (r != 0) return r;
    if (owner == c->slot) return static_cast<int>(TL_LOCKEDBYME);
    if (bslotlive(c, owner)) return static_cast<int>(TL_RECLOCKED);
    int st = take_over(c, name, recno, false);
    return st == 0 ? static_cast<int>(TL_NOTLOCKED) : st;
  });
}

// Walks key 20 in read brackets, so that an open that finds no lock of its
// slot changes nothing; each delete brings its own update bracket. A tree
// too damaged to walk is left to the first operation that needs it, which
// answers -30 with its own context, rather than refusing the open here.
int clockpurge(CFILE_PSP* c) {
  if (!shared(c)) return 0;
  Internal in(c);
  uint8_t owner[2];
  int rc = cfirst(c, kKeyLock, owner, sizeof owner);
  while (rc == 0) {
    if (bord16(c->byteorder, static_cast<int16_t>(ldu16(owner))) == c->slot && (rc = cdelcur(c, kKeyLock)) != 0)
      break;
    rc = cnext(c, kKeyLock, owner, sizeof owner);
  }
  return (rc == TL_NOTFOUND || rc == TL_DAMAGED) ? 0 : rc;
}
