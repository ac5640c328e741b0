// Key types: stored lengths, comparison and byte order of one key value
// (the table of types is in rf_keytype.h).
//
// Invariants:
//  1. A counted or compound value is never longer than its length byte plus
//     one; key_len_in() refuses a value that does not fit its bytes.
//  2. Compound parts are walked with a remaining count taken from the length
//     byte, so a part that claims more bytes than remain ends the walk; a
//     damaged value compares and converts without reading past its end.
// No locks: pure functions.
#include "mora/rf/rf_keytype.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mora/co/bytes.h"

namespace {

int fixed_len(int type) {
  switch (type) {
    case 3: case 5: case 6: return 4;
    case 4: case 10: return 2;
    case 7: return 8;
    case 9: return 6;
    default: return -1;
  }
}

bool counted(int type) { return type == 2 || type == 8 || (type >= 16 && type <= 20); }

// Numeric key values are stored in host order (little-endian).
int16_t load_i16(const uint8_t* p) { return static_cast<int16_t>(co::bytes::load16le(p)); }
int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(co::bytes::load32le(p)); }
float load_float(const uint8_t* p) { return std::bit_cast<float>(co::bytes::load32le(p)); }
double load_double(const uint8_t* p) {
  return std::bit_cast<double>(uint64_t{co::bytes::load32le(p)} | uint64_t{co::bytes::load32le(p + 4)} << 32);
}

template <class T>
int sign_of(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Floating-point order by the difference: zero or not-a-number is equal.
template <class T>
int float_cmp(T a, T b) {
  T d = a - b;
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

int lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int string_cmp(const uint8_t* a, const uint8_t* b, size_t limit, bool fold) {
  for (size_t i = 0; i < limit; ++i) {
    int x = fold ? lower(a[i]) : a[i];
    int y = fold ? lower(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int bytes_cmp(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
  int c = std::memcmp(a, b, std::min(alen, blen));
  if (c != 0) return c < 0 ? -1 : 1;
  return sign_of(alen, blen);
}

// Compares two simple (non-compound) values, each with `avail` bytes at most.
int simple_cmp(int type, const uint8_t* a, size_t aavail, const uint8_t* b, size_t bavail,
               bool* undefined) {
  switch (type) {
    case 0: case 1: return string_cmp(a, b, std::min(aavail, bavail), type == 1);
    case 3: case 5: return sign_of(load_i32(a), load_i32(b));
    case 4: return sign_of(load_i16(a), load_i16(b));
    case 10: return sign_of(co::bytes::load16le(a), co::bytes::load16le(b));
    case 6: return float_cmp(load_float(a), load_float(b));
    case 7: return float_cmp(load_double(a), load_double(b));
    case 9: return bytes_cmp(a, 6, b, 6);
    default:
      if (counted(type)) {
        size_t an = std::min<size_t>(a[0], aavail - 1), bn = std::min<size_t>(b[0], bavail - 1);
        return bytes_cmp(a + 1, an, b + 1, bn);
      }
      if (undefined) *undefined = true;
      return 0;
  }
}

// Walks the parts of two compound values side by side.
int compound_cmp(const KEYSTEP* prog, const uint8_t* a, const uint8_t* b, bool* undefined) {
  if (!prog) return simple_cmp(2, a, 256, b, 256, undefined);
  int arem = a[0], brem = b[0];
  const uint8_t* pa = a + 1;
  const uint8_t* pb = b + 1;
  for (int step = 0; step < kKeyProgMax && prog[step].type != kKeyStepEnd; ++step) {
    if (arem <= 0 || brem <= 0) return 0;
    int t = prog[step].type;
    int alen = key_len_in(t, pa, arem), blen = key_len_in(t, pb, brem);
    if (alen <= 0 || blen <= 0) return bytes_cmp(pa, arem, pb, brem);
    int c = simple_cmp(t, pa, alen, pb, blen, undefined);
    if (c != 0) return prog[step].descending ? -c : c;
    pa += alen, arem -= alen;
    pb += blen, brem -= blen;
  }
  return 0;
}

// Reverses the bytes of a numeric value; text, counted and 6-byte values
// have no byte order.
void swap_simple(int type, uint8_t* p) {
  const int n = type == 9 ? 0 : fixed_len(type);
  if (n > 1) std::reverse(p, p + n);
}

}  // namespace

int key_len(int type, const uint8_t* key) {
  if (!key) return 0;
  if (type == 0 || type == 1) return static_cast<int>(std::strlen(reinterpret_cast<const char*>(key))) + 1;
  if (counted(type)) return key[0] + 1;
  int n = fixed_len(type);
  return n < 0 ? 0 : n;
}

int key_len_in(int type, const uint8_t* key, size_t avail) {
  int n;
  if (type == 0 || type == 1) {
    if (avail > 0 && key[0] == 0) return 1;  // the empty key of every stored form
    const void* z = std::memchr(key, 0, avail);
    if (!z) return -1;
    n = static_cast<int>(static_cast<const uint8_t*>(z) - key) + 1;
  } else if (counted(type)) {
    if (avail == 0) return -1;
    n = key[0] + 1;
  } else {
    n = std::max(fixed_len(type), 0);
  }
  return static_cast<size_t>(n) <= avail ? n : -1;
}

int key_cmp(int type, const KEYSTEP* prog, const uint8_t* a, const uint8_t* b, bool* undefined) {
  if (type == 8) return compound_cmp(prog, a, b, undefined);
  return simple_cmp(type, a, 256, b, 256, undefined);
}

void key_swap(int type, const KEYSTEP* prog, uint8_t* key) {
  if (type != 8) {
    swap_simple(type, key);
    return;
  }
  if (!prog) return;
  int rem = key[0];
  uint8_t* p = key + 1;
  for (int step = 0; step < kKeyProgMax && prog[step].type != kKeyStepEnd && rem > 0; ++step) {
    int n = key_len_in(prog[step].type, p, rem);
    if (n <= 0) return;
    swap_simple(prog[step].type, p);
    p += n, rem -= n;
  }
}

int key_copy(int type, uint8_t* dst, const uint8_t* src) {
  static const uint8_t zero[8] = {};
  if (type > 20) return 0;
  int n = key_len(type, src ? src : zero);
  std::memcpy(dst, src ? src : zero, n);
  return n;
}
