// Records (see rf_record.h): find, step, read, add, update, delete and lock
// whole records, their record numbers, the record count and the custom
// header information.
//
// Invariants:
//  1. A record's key entries are those its stored form yields; add, update
//     and delete change them together with the key-19 entry in one update
//     bracket, and a failure puts back what was changed before it returns.
//  2. The engine's own key numbers 18 and 19 are worked on with `internal`
//     set, so that the record lock held through key 19 stays where it is.
//  3. In a shared opening a record is updated or deleted only by the opener
//     that holds its lock (-107).
// Callers serialise engine calls of a process.
#include "mora/rf/rf_record.h"

#include <vector>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_lock.h"

namespace {

const uint8_t kEmptyKey[1] = {0};

bool shared(const CFILE_PSP* c) { return c->mode != 'E'; }
bool keyed(const datalist& d) { return d.keytype != 'N' && d.keyno > 0; }

// Sets `internal` for the engine's own key numbers, restoring it after.
class InternalScope {
 public:
  explicit InternalScope(CFILE_PSP* c) : c_(c), old_(c->internal) { c->internal = 1; }
  ~InternalScope() { c_->internal = old_; }
  InternalScope(const InternalScope&) = delete;
  InternalScope& operator=(const InternalScope&) = delete;

 private:
  CFILE_PSP* c_;
  int old_;
};

template <class F>
int in_bracket(CFILE_PSP* c, bool update, F body) {
  int rc = update ? updbeg(c) : rdbeg(c);
  if (rc != 0) return c->lastrc = (update ? rc : TL_LOCKFAIL);
  rc = body();
  int end = update ? updend(c) : rdend(c);
  return c->lastrc = (rc != 0 ? rc : end);
}

int header_changed(CFILE_PSP* c) {
  c->hdrdirty = 1;
  return (c->level >= 1 && c->level <= 3) ? bputhdr(c) : 0;
}

// Reads the stored form of a record into the record buffer: its length,
// -1 when missing, -28 when it does not fit. held: the caller's read
// bracket serves the search (a read of every record of a scan would
// otherwise open and close a second one inside it).
int fetch(CFILE_PSP* c, int32_t recno, void* buf, int cap, bool held = false) {
  InternalScope in(c);
  int rc;
  if (held) {
    c->keyno = kKeyRecord;
    rc = bfindheld(c, {kKeyRecord, kEmptyKey, recno, 0}, buf, cap);
  } else {
    rc = cfind(c, kKeyRecord, kEmptyKey, recno, buf, cap);
  }
  if (rc != 0) return rc > 0 ? TL_NOTFOUND : rc;
  return c->datatotal > cap ? TL_BUFSHORT : c->datatotal;
}

// Reads the stored form of the current record like fetch, from key 19's
// position when that still rests on the record's first chunk (its lock put
// it there, and this opener's own changes since kept it in place): the
// record is not searched for a second time.
int fetch_current(CFILE_PSP* c, void* buf, int cap) {
  const POSREC* p = bpos(c, kKeyRecord);
  if (p->keyno != kKeyRecord || p->deleted || p->stale || p->recno != c->currec || (p->chunk & 0x7f) != 0)
    return fetch(c, c->currec, buf, cap);
  InternalScope in(c);
  int rc = ccur(c, kKeyRecord, buf, cap);
  if (rc != 0) return rc > 0 ? TL_NOTFOUND : rc;
  if (c->recno != c->currec || (c->chunk & 0x7f) != 0) return fetch(c, c->currec, buf, cap);
  return c->datatotal > cap ? TL_BUFSHORT : c->datatotal;
}

// Positions key 19 on the record (no data read).
int find_stored(CFILE_PSP* c, int32_t recno) {
  InternalScope in(c);
  int rc = cfind(c, kKeyRecord, kEmptyKey, recno, nullptr, 0);
  return rc == 0 ? 0 : TL_NOCURRENT;
}

int add_key(CFILE_PSP* c, const datalist& d, const uint8_t* key, int32_t recno) {
  return d.dup == 'D' ? cdupadd(c, d.keyno, key, recno, nullptr, 0) : cadd(c, d.keyno, key, recno, nullptr, 0);
}

// Deletes the key entries of the first `upto` fields; an entry already gone
// counts as deleted.
void delete_keys(CFILE_PSP* c, const datalist* dl, const uint8_t* stored, int len, int32_t recno, int upto) {
  for (int i = 0; i < upto && dl[i].type != 'E'; ++i) {
    if (!keyed(dl[i])) continue;
    uint8_t key[kMaxKeyLen + 2];
    if (dstoredkey(c, dl, i, stored, len, key, true) == 0) cdelete(c, dl[i].keyno, key, recno);
  }
}

// Adds the key entries of a stored form; on failure removes those added.
int add_keys(CFILE_PSP* c, const datalist* dl, const uint8_t* stored, int len, int32_t recno) {
  for (int i = 0; dl[i].type != 'E'; ++i) {
    if (!keyed(dl[i])) continue;
    uint8_t key[kMaxKeyLen + 2];
    int rc = dstoredkey(c, dl, i, stored, len, key, false);
    if (rc == 0) rc = add_key(c, dl[i], key, recno);
    if (rc != 0) {
      delete_keys(c, dl, stored, len, recno, i);
      return rc;
    }
  }
  return 0;
}

int take_recno(CFILE_PSP* c, int32_t* recno) {
  if (c->reusenum && c->nfreerec > 0) {
    InternalScope in(c);
    if (cfirst(c, kKeyFreeRec, nullptr, 0) == 0) {
      *recno = c->recno;
      --c->nfreerec;
      int rc = cdelcur(c, kKeyFreeRec);
      return rc != 0 ? rc : header_changed(c);
    }
  }
  if (c->nextrec < 1) return TL_IOERR;
  *recno = c->nextrec++;
  return header_changed(c);
}

int nkeys(const datalist* dl) {
  int n = 0;
  for (int i = 0; dl[i].type != 'E'; ++i) n += keyed(dl[i]);
  return n;
}

// What an update builds beside the old stored form in the record buffer:
// the new stored form, the old and new key of each field and how far the
// key entries were changed. Kept from call to call by each thread, which
// spares every update its allocations.
struct UpdateScratch {
  std::vector<uint8_t> stored, oldkeys, newkeys;
  std::vector<int> state;
};

UpdateScratch& update_scratch(int stored, int fields) {
  thread_local UpdateScratch s;
  const auto keys = static_cast<size_t>(fields) * (kMaxKeyLen + 2);
  if (s.stored.size() < static_cast<size_t>(stored)) s.stored.resize(stored);
  if (s.oldkeys.size() < keys) s.oldkeys.resize(keys), s.newkeys.resize(keys);
  s.state.assign(fields, 0);
  return s;
}

bool locked_here(CFILE_PSP* c) { return !shared(c) || dtestlock(c) == TL_LOCKEDBYME; }

int checked_write(CFILE_PSP* c, const datalist* dl) {
  if (bstate(c) != 'O') return TL_NOTOPEN;
  if (c->access == 1) return TL_READONLY;
  return c->chkdesc ? dchkadd(c, dl) : 0;
}

// A switch rather than a search of the letters: every read checks its
// fields' letters.
bool valid_letter(char t) {
  switch (t) {
    case 'B': case 'D': case 'F': case 'H': case 'I': case 'L': case 'M': case 'S': case 'U': case 'X':
      return true;
    default:
      return false;
  }
}

int check_desc(CFILE_PSP* c, const datalist* dl, bool writing) {
  for (const datalist* d = dl; d->type != 'E'; ++d) {
    if (!valid_letter(d->type)) return TL_BADFIELDTYPE;
    int ft = (d->keyno >= 0 && d->keyno < kKeyNumbers) ? key_type_no(c, d->keyno) : -1;
    if (d->keytype != 'N' && d->keytype != ft && !(d->keytype == 'S' && ft == 0)) return TL_KEYTYPEDIFF;
    if (d->dup != 'D' && d->dup != 'U' && d->dup != 'N') return TL_BADDUPFLAG;
    if (writing) {
      if (d->len < 0 || d->len > kMaxFieldLen) return TL_BADFIELDLEN;
      if (d->type == 'S' && d->data &&
          static_cast<int>(strnlen(static_cast<const char*>(d->data), d->len + 1)) + 1 > d->len)
        return TL_VALUELONG;
    }
    if (d->keyno < 0 || d->keyno > 15) return TL_BADKEYNO;
  }
  return 0;
}

}  // namespace

int dchkdesc(CFILE_PSP* c, const datalist* dl) { return check_desc(c, dl, false); }
int dchkadd(CFILE_PSP* c, const datalist* dl) { return check_desc(c, dl, true); }

int cfreenum(CFILE_PSP* c, int32_t recno) {
  if (!c->reusenum) return 0;
  InternalScope in(c);
  int rc = cdupadd(c, kKeyFreeRec, kEmptyKey, recno, nullptr, 0);
  if (rc != 0) return rc;
  ++c->nfreerec;
  return header_changed(c);
}

int dadd(CFILE_PSP* c, const datalist* dl) {
  int rc = checked_write(c, dl);
  if (rc != 0) return c->lastrc = rc;
  return in_bracket(c, true, [&] {
    auto* buf = static_cast<uint8_t*>(c->recbuf);
    int len = dpack(c, dl, buf, c->recbuflen);
    if (len < 0) return len;
    int32_t recno;
    int r = take_recno(c, &recno);
    if (r != 0) return r;
    r = bextendrec(c, nkeys(dl));
    if (r == 0) r = add_keys(c, dl, buf, len, recno);
    if (r == 0) {
      InternalScope in(c);
      r = cdupadd(c, kKeyRecord, kEmptyKey, recno, buf, len);
      if (r == TL_NOTFOUND) r = TL_NORECORD;
      if (r != 0) delete_keys(c, dl, buf, len, recno, 1 << 30);
    }
    if (r != 0) {
      cfreenum(c, recno);
      return r;
    }
    c->currec = recno;
    ++c->nrecs;
    return header_changed(c);
  });
}

int dupdate(CFILE_PSP* c, const datalist* dl) {
  int rc = checked_write(c, dl);
  if (rc != 0) return c->lastrc = rc;
  if (c->currec < 0) return c->lastrc = TL_NOCURRENT;
  return in_bracket(c, true, [&] {
    if (!locked_here(c)) return static_cast<int>(TL_NEEDLOCK);
    int r = bextendrec(c, nkeys(dl));
    if (r != 0) return r;
    auto* old = static_cast<uint8_t*>(c->recbuf);
    int oldlen = fetch_current(c, old, c->recbuflen);
    if (oldlen < 0) return oldlen == TL_NOTFOUND ? static_cast<int>(TL_NORECORD) : oldlen;
    if ((r = dunpack(c, const_cast<datalist*>(dl), old, oldlen, false)) != 0) return r;
    int n = 0;
    while (dl[n].type != 'E') ++n;
    UpdateScratch& s = update_scratch(c->recbuflen, n);
    uint8_t* neu = s.stored.data();
    int newlen = dpack(c, dl, neu, c->recbuflen);
    if (newlen < 0) return newlen;

    int32_t recno = c->currec;
    std::vector<int>& state = s.state;  // 1 old deleted, 2 new added too
    auto oldk = [&](int i) { return &s.oldkeys[i * (kMaxKeyLen + 2)]; };
    auto newk = [&](int i) { return &s.newkeys[i * (kMaxKeyLen + 2)]; };
    for (int i = 0; i < n && r == 0; ++i) {
      if (!keyed(dl[i])) continue;
      if ((r = dstoredkey(c, dl, i, old, oldlen, oldk(i), true)) != 0) break;
      if ((r = dstoredkey(c, dl, i, neu, newlen, newk(i), false)) != 0) break;
      if (bkeycmp(c, dl[i].keyno, oldk(i), newk(i)) == 0 &&
          key_len(key_type_no(c, dl[i].keyno), oldk(i)) == key_len(key_type_no(c, dl[i].keyno), newk(i)))
        continue;
      if ((r = cdelete(c, dl[i].keyno, oldk(i), recno)) != 0) break;
      state[i] = 1;
      if ((r = add_key(c, dl[i], newk(i), recno)) != 0) break;
      state[i] = 2;
    }
    if (r != 0) {
      for (int i = 0; i < n; ++i) {
        if (state[i] == 2) cdelete(c, dl[i].keyno, newk(i), recno);
        if (state[i] >= 1) add_key(c, dl[i], oldk(i), recno);
      }
      return r;
    }
    InternalScope in(c);
    return cstore(c, kKeyRecord, kEmptyKey, recno, neu, newlen, 1);
  });
}

int ddelete(CFILE_PSP* c, const datalist* dl) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  if (c->currec < 0) return c->lastrc = TL_NOCURRENT;
  return in_bracket(c, true, [&] {
    if (!locked_here(c)) return static_cast<int>(TL_NEEDLOCK);
    auto* buf = static_cast<uint8_t*>(c->recbuf);
    int len = fetch_current(c, buf, c->recbuflen);
    if (len < 0) return len == TL_NOTFOUND ? static_cast<int>(TL_NORECORD) : len;
    int r = dunpack(c, const_cast<datalist*>(dl), buf, len, false);
    if (r != 0) return r;
    int32_t recno = c->currec;
    delete_keys(c, dl, buf, len, recno, 1 << 30);
    if ((r = find_stored(c, recno)) != 0) return r;
    if ((r = cdelcur(c, kKeyRecord)) != 0) return r;
    --c->nrecs;
    c->currec = c->lockrec = -1;
    r = cfreenum(c, recno);
    return r != 0 ? r : header_changed(c);
  });
}

int dlock(CFILE_PSP* c) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  return in_bracket(c, true, [&] {
    int r = c->currec < 0 ? static_cast<int>(TL_NOCURRENT) : find_stored(c, c->currec);
    if (r == 0) r = crlock(c, kKeyRecord);
    c->lockrec = r == 0 ? c->currec : -1;
    return r;
  });
}

int dunlock(CFILE_PSP* c) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  int rc = crunlock(c, kKeyRecord);
  c->lockrec = -1;
  return c->lastrc = rc;
}

int dtestlock(CFILE_PSP* c) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->currec < 0) return c->lastrc = TL_NOCURRENT;
  if (c->lockrec != c->currec || c->lockstate[kKeyRecord] != 'L') {
    int rc = find_stored(c, c->currec);
    if (rc != 0) return c->lastrc = rc;
  }
  return c->lastrc = crtest(c, kKeyRecord);
}

int dread(CFILE_PSP* c, datalist* dl) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  int rc = c->chkdesc ? dchkdesc(c, dl) : 0;
  if (rc != 0) return c->lastrc = rc;
  return in_bracket(c, false, [&] {
    if (c->lockrec >= 0 && c->lockrec != c->currec) {
      crelease(c, kKeyRecord);
      c->lockrec = -1;
    }
    if (c->currec < 0) return static_cast<int>(TL_NOCURRENT);
    auto* buf = static_cast<uint8_t*>(c->recbuf);
    int len = fetch(c, c->currec, buf, c->recbuflen, true);
    if (len < 0) return len;
    return dunpack(c, dl, buf, len, true);
  });
}

int dfind(CFILE_PSP* c, int keyno, const void* key, int keytype, int mode) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (keyno < 1 || keyno > 20) return c->lastrc = TL_BADARG;
  return in_bracket(c, false, [&] {
    if (keytype != 'N' && keytype != key_type_no(c, keyno)) return static_cast<int>(TL_KEYTYPEDIFF);
    int rc = cfindkey(c, {keyno, static_cast<const uint8_t*>(key), 0, 0}, nullptr, 0);
    bool exists = rc == 0 || rc == TL_SAMEKEY;
    if (rc < TL_NOTFOUND) return rc;
    auto step = [&](int r) { return r == 0 ? 0 : r; };
    switch (mode) {
      case 1: rc = exists ? 0 : TL_NOTFOUND; break;
      case 2: rc = exists ? step(cnextkey(c, keyno, nullptr, 0)) : (rc == TL_GREATER ? 0 : TL_NOTFOUND); break;
      case 3: rc = exists ? 0 : rc; break;
      case 4: rc = step(cprevkey(c, keyno, nullptr, 0)); break;
      case 5: rc = exists ? 0 : (cprevkey(c, keyno, nullptr, 0) == 0 ? TL_SMALLER : TL_NOTFOUND); break;
      default: break;
    }
    c->currec = (rc == 0 || rc == TL_GREATER || rc == TL_SMALLER) ? c->recno : -1;
    return rc;
  });
}

int dseq(CFILE_PSP* c, int keyno, int direction) {
  int rc;
  switch (direction) {
    case 1: rc = cnext(c, keyno, nullptr, 0); break;
    case 2: rc = cprev(c, keyno, nullptr, 0); break;
    case 3: rc = cfirst(c, keyno, nullptr, 0); break;
    case 4: rc = clast(c, keyno, nullptr, 0); break;
    default: return c->lastrc = TL_BADARG;
  }
  c->currec = rc == 0 ? c->recno : -1;
  return rc;
}

int dflag(CFILE_PSP* c) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->currec < 0) return c->lastrc = TL_NOCURRENT;
  uint8_t head[10] = {};
  InternalScope in(c);
  int rc = cfind(c, kKeyRecord, kEmptyKey, c->currec, head, sizeof head);
  if (rc != 0) return c->lastrc = TL_NOTFOUND;
  c->recflag = static_cast<char>(head[4]);
  return 0;
}

int dcount(CFILE_PSP* c) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  return in_bracket(c, false, [&] {
    c->recno = c->nrecs;
    return 0;
  });
}

int csetcount(CFILE_PSP* c, int32_t count) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  return in_bracket(c, true, [&] {
    c->nrecs = count;
    return header_changed(c);
  });
}

int csetnextrec(CFILE_PSP* c, int32_t next) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  return in_bracket(c, true, [&] {
    c->nextrec = next;
    c->recno = next;
    return header_changed(c);
  });
}

int cgetinfo(CFILE_PSP* c, void* buf, int len) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  return in_bracket(c, false, [&] {
    int n = std::max(0, std::min(len, c->infolen));
    std::memcpy(buf, c->info, n);
    c->datalen = c->infolen;
    c->datatotal = n;
    return len < c->infolen ? static_cast<int>(TL_BUFSHORT) : 0;
  });
}

int csetinfo(CFILE_PSP* c, const void* data, int len) {
  if (bstate(c) != 'O') return c->lastrc = TL_NOTOPEN;
  if (c->access == 1) return c->lastrc = TL_READONLY;
  if (len < 0 || len > kInfoMax) return c->lastrc = TL_BADARG;
  return in_bracket(c, true, [&] {
    std::memset(c->info, 0, sizeof c->info);
    std::memcpy(c->info, data, len);
    c->infolen = len;
    return header_changed(c);
  });
}
