// The stored form of a record (layout in rf_record.h): packing the caller's
// fields, checking and unpacking a stored form, and the key values that a
// stored form yields.
//
// Check values are 16-bit and wrap; bytes count as signed:
//   descriptor: for each descriptor, add type letter, key type, duplicate
//               flag and key number, doubling after each;
//   data:       for each byte from offset 4 to the end, add it and double.
//
// Invariants:
//  1. A stored form is read only through the bounded walk below: a field
//     that runs past the end, an index that does not rise, or bytes behind
//     the end marker are refused (-21 or -20), never read past.
//  2. Numbers are stored in the file's byte order; 'M', strings and counted
//     bytes are stored as they are.
// No locks: pure functions over the context's byte order and programs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/rf/rf_node.h"
#include "mora/rf/rf_record.h"

namespace {

int fixed_width(char type) {
  switch (type) {
    case 'D': return 8;
    case 'F': case 'I': case 'L': return 4;
    case 'H': case 'U': return 2;
    case 'M': return 6;
    case 'X': return 0;
    default: return -1;
  }
}

bool numeric(char type) { return type != 'M' && fixed_width(type) > 0; }

void swap_bytes(uint8_t* p, int n) { std::reverse(p, p + n); }

uint16_t to_file16(const CFILE_PSP* c, uint16_t v) {
  return bnative(c->byteorder) ? v : static_cast<uint16_t>(bord16(c->byteorder, static_cast<int16_t>(v)));
}

int count_fields(const datalist* dl) {
  int n = 0;
  while (dl[n].type != 'E') ++n;
  return n;
}

bool is_zero(const void* p, int n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

// A non-key field that is empty or zero is not stored.
bool omitted(const datalist& d) {
  if (d.keytype != 'N') return false;
  switch (d.type) {
    case 'B': return d.len == 0;
    case 'S': return !d.data || static_cast<const char*>(d.data)[0] == 0;
    case 'D': return *static_cast<const double*>(d.data) == 0.0;
    case 'F': return *static_cast<const float*>(d.data) == 0.0f;
    case 'X': return false;
    default: return is_zero(d.data, fixed_width(d.type));
  }
}

uint16_t data_check(const uint8_t* p, int n) {
  // Each step doubles the sum, so a byte 16 or more steps from the end has
  // been shifted out of the 16 bits: only the last bytes count.
  // Byte i is added, then doubled n - i times: shifted by n - i, which
  // leaves the sum free of one step's wait on the one before.
  if (n < 16) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v += static_cast<uint32_t>(static_cast<int8_t>(p[i])) << (n - i);
    return static_cast<uint16_t>(v);
  }
  // The last 16 bytes by their weights, 2^16 (none left) down to 2: a loop
  // of fixed length that the compiler turns into a few vector steps (every
  // read of a record checks its stored form).
  static constexpr uint16_t kWeight[16] = {0,       1 << 15, 1 << 14, 1 << 13, 1 << 12, 1 << 11, 1 << 10, 1 << 9,
                                           1 << 8,  1 << 7,  1 << 6,  1 << 5,  1 << 4,  1 << 3,  1 << 2,  1 << 1};
  p += n - 16;
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i)
    v += static_cast<uint16_t>(static_cast<uint16_t>(static_cast<int8_t>(p[i])) * kWeight[i]);
  return v;
}

struct Raw {
  const uint8_t* p = nullptr;  // value bytes (numbers in file order); null: not stored
  int len = 0;
};

// Walks a stored form into one raw value per descriptor: 0, -20 or -21.
int walk(const CFILE_PSP* c, const datalist* dl, const uint8_t* in, int len, std::vector<Raw>* out) {
  int n = count_fields(dl);
  out->assign(n, Raw{});
  if (len < 7) return TL_RECDAMAGED;
  if (to_file16(c, ldu16(in + 2)) != data_check(in + 4, len - 4)) return TL_RECDAMAGED;
  if (to_file16(c, ldu16(in)) != ddesccheck(dl)) return TL_DESCMISMATCH;
  int at = 5, prev = -1;
  for (;;) {
    if (len - at < 2) return TL_RECDAMAGED;
    int idx = static_cast<int16_t>(to_file16(c, ldu16(in + at)));
    at += 2;
    if (idx == -1) return at == len ? 0 : TL_RECDAMAGED;
    if (idx < 0 || idx >= n || idx <= prev) return TL_DESCMISMATCH;
    prev = idx;
    Raw r;
    char type = dl[idx].type;
    if (type == 'B') {
      if (len - at < 2) return TL_RECDAMAGED;
      r.len = to_file16(c, ldu16(in + at));
      at += 2;
    } else if (type == 'S') {
      const void* z = std::memchr(in + at, 0, len - at);
      if (!z) return TL_RECDAMAGED;
      r.len = static_cast<int>(static_cast<const uint8_t*>(z) - (in + at));
    } else {
      r.len = std::max(fixed_width(type), 0);
    }
    if (len - at < r.len + (type == 'S')) return TL_RECDAMAGED;
    r.p = in + at;
    at += r.len + (type == 'S');
    (*out)[idx] = r;
  }
}

// Builds one key segment of type t from a raw value into out (native).
// Answers its length, or -26 when a counted value is too long.
int segment(const CFILE_PSP* c, int t, const Raw& r, char fieldtype, int maxlen, bool cut,
            uint8_t* out, bool file_order = true) {
  static const uint8_t none[1] = {0};
  const uint8_t* p = r.p ? r.p : none;
  int len = r.p ? r.len : 0;
  if (t == 0 || t == 1) {
    int n = std::min({static_cast<int>(strnlen(reinterpret_cast<const char*>(p), len)), maxlen - 1, kMaxKeyLen - 2});
    std::memcpy(out, p, n);
    out[n] = 0;
    return n + 1;
  }
  if (t == 2 || (t >= 16 && t <= 20)) {
    int n = std::min(len, maxlen);
    if (n > kMaxKeyLen - 1) {
      if (!cut) return TL_VALUELONG;
      n = kMaxKeyLen - 1;
    }
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, p, n);
    return n + 1;
  }
  int w = key_len(t, none);
  if (w <= 0) return TL_BADPROG;
  uint8_t value[8] = {};
  std::memcpy(value, p, std::min(len, 8));
  if (file_order && numeric(fieldtype) && !bnative(c->byteorder)) swap_bytes(value, fixed_width(fieldtype));
  std::memcpy(out, value, w);
  return w;
}

int file_keytype(const datalist& d) { return d.keytype == 'S' ? 0 : d.keytype; }

// The raw value of a caller's field (numbers in native order).
Raw caller_raw(const datalist& d) {
  Raw r;
  r.p = static_cast<const uint8_t*>(d.data);
  if (d.type == 'B') r.len = d.len;
  else if (d.type == 'S') r.len = d.data ? static_cast<int>(std::strlen(static_cast<const char*>(d.data))) : 0;
  else r.len = std::max(fixed_width(d.type), 0);
  if (!r.p) r.len = 0;
  return r;
}

// A compound key built by a key program from raw field values.
int compound(const CFILE_PSP* c, const datalist* dl, const KEYSTEP* prog, const std::vector<Raw>& raw,
             uint8_t* key, bool file_order) {
  if (!prog) return TL_BADPROG;
  int total = 0;
  for (int s = 0; s < kKeyProgMax && prog[s].type != kKeyStepEnd; ++s) {
    int f = prog[s].field;
    int t = prog[s].type;
    if (f < 0 || f >= static_cast<int>(raw.size()) || t == 8 || (t > 10 && t < 16) || t > 20) return TL_BADPROG;
    int maxlen = prog[s].maxlen ? prog[s].maxlen : kMaxKeyLen;
    uint8_t seg[kMaxKeyLen + 2];
    int n = segment(c, t, raw[f], dl[f].type, maxlen, true, seg, file_order);
    if (n < 0) return n;
    if (total + n > kMaxKeyLen - 1) return TL_VALUELONG;
    std::memcpy(key + 1 + total, seg, n);
    total += n;
  }
  key[0] = static_cast<uint8_t>(total);
  return 0;
}

// The raw values of a walk, kept per thread: a read of every record of a
// scan allocates nothing for them.
std::vector<Raw>& walk_scratch() {
  thread_local std::vector<Raw> raw;
  return raw;
}

}  // namespace

uint16_t ddesccheck(const datalist* dl) {
  // The four steps of a descriptor (add a letter, double) folded into one.
  auto x = [](char ch) { return static_cast<uint32_t>(static_cast<int8_t>(ch)); };
  uint32_t v = 0;
  for (const datalist* d = dl; d->type != 'E'; ++d)
    v = 16 * (v + x(d->type)) + 8 * x(d->keytype) + 4 * x(d->dup) + 2 * x(d->keyno);
  return static_cast<uint16_t>(v);
}

int dpack(const CFILE_PSP* c, const datalist* dl, uint8_t* out, int cap) {
  int at = 5;
  auto room = [&](int n) { return cap - at >= n; };
  if (!room(2)) return TL_BUFSHORT;
  for (int i = 0; dl[i].type != 'E'; ++i) {
    const datalist& d = dl[i];
    if (omitted(d)) continue;
    int n = d.type == 'B' ? d.len + 2
            : d.type == 'S' ? static_cast<int>(std::strlen(static_cast<const char*>(d.data))) + 1
                            : fixed_width(d.type);
    if (!room(2 + n + 2)) return TL_BUFSHORT;
    st16(out + at, to_file16(c, static_cast<uint16_t>(i)));
    at += 2;
    if (d.type == 'B') {
      st16(out + at, to_file16(c, static_cast<uint16_t>(d.len)));
      std::memcpy(out + at + 2, d.data, d.len);
    } else if (n > 0) {
      std::memcpy(out + at, d.data, n);
      if (numeric(d.type) && !bnative(c->byteorder)) swap_bytes(out + at, n);
    }
    at += n;
  }
  st16(out + at, 0xFFFF);
  at += 2;
  st16(out, to_file16(c, ddesccheck(dl)));
  out[4] = static_cast<uint8_t>(c->recflag);
  st16(out + 2, to_file16(c, data_check(out + 4, at - 4)));
  return at;
}

int dunpack(CFILE_PSP* c, datalist* dl, const uint8_t* in, int len, bool fill) {
  std::vector<Raw>& raw = walk_scratch();
  int rc = walk(c, dl, in, len, &raw);
  if (rc != 0 || !fill) return rc;
  for (size_t i = 0; i < raw.size(); ++i) {
    datalist& d = dl[i];
    if (d.type == 'B' && raw[i].len > d.len) return TL_BUFSHORT;
  }
  c->recflag = static_cast<char>(in[4]);
  for (size_t i = 0; i < raw.size(); ++i) {
    datalist& d = dl[i];
    const Raw& r = raw[i];
    if (d.type == 'B') {
      if (r.p) std::memcpy(d.data, r.p, r.len);
      d.len = static_cast<int16_t>(r.len);
    } else if (d.type == 'S') {
      if (d.len <= 0) continue;
      int n = std::min(r.len, d.len - 1);
      if (r.p) std::memcpy(d.data, r.p, n);
      static_cast<char*>(d.data)[r.p ? n : 0] = 0;
    } else if (int w = fixed_width(d.type); w > 0) {
      auto* out = static_cast<uint8_t*>(d.data);
      std::memset(out, 0, w);
      if (r.p) {
        std::memcpy(out, r.p, w);
        if (numeric(d.type) && !bnative(c->byteorder)) swap_bytes(out, w);
      }
    }
  }
  return 0;
}

int dstoredkey(const CFILE_PSP* c, const datalist* dl, int i, const uint8_t* in, int len,
               uint8_t* key, bool cut) {
  std::vector<Raw>& raw = walk_scratch();
  int rc = walk(c, dl, in, len, &raw);
  if (rc != 0) return rc;
  const datalist& d = dl[i];
  int t = file_keytype(d);
  if (t != 8) {
    if (!raw[i].p) return 1;
    rc = segment(c, t, raw[i], d.type, kMaxKeyLen, cut, key);
    return rc < 0 ? rc : 0;
  }
  return compound(c, dl, c->keyprog[static_cast<int>(d.keyno)], raw, key, true);
}

int dmakekey(CFILE_PSP* c, int keyno, const datalist* dl, int field, void* keybuf) {
  int rc = c->chkdesc ? dchkdesc(c, dl) : 0;
  if (rc != 0) return c->lastrc = rc;
  int n = count_fields(dl);
  if (field < 0)
    for (int i = 0; i < n && field < 0; ++i)
      if (dl[i].keyno == keyno) field = i;
  if (field < 0 || field >= n) return c->lastrc = TL_NOKEYFIELD;
  auto* key = static_cast<uint8_t*>(keybuf);
  const datalist& d = dl[field];
  if (d.type == 'X') {
    std::vector<Raw> raw(n);
    for (int i = 0; i < n; ++i) raw[i] = caller_raw(dl[i]);
    return c->lastrc = compound(c, dl, c->keyprog[keyno], raw, key, false);
  }
  Raw r = caller_raw(d);
  if (d.type == 'B') {
    key[0] = static_cast<uint8_t>(d.len & 0xff);
    std::memcpy(key + 1, d.data, key[0]);
  } else if (d.type == 'S') {
    std::memcpy(key, d.data, r.len + 1);
  } else if (r.len > 0) {
    std::memcpy(key, d.data, r.len);
  } else {
    return c->lastrc = TL_NOKEYFIELD;
  }
  return c->lastrc = 0;
}
