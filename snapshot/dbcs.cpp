// Double-byte aware string routines and the growable array (see dbcs.h).
#include "snapshot/dbcs.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Handles text in which a character takes one or two bytes, and keeps a growable array of
// equal-sized elements. The string routines decide where characters start from this table, which
// dbcs_init_lead_bytes fills; until then it is all zero and every byte counts as a whole
// character. They walk from the start of the text, because a trail byte can have the value of an
// ordinary letter or of a lead byte. Case folding covers only A to Z.
uint8_t g_lead[256];
// Where dbcs_strtok resumes when given null. There is one such position, so starting a second
// string drops the first.
char* g_tok_next = nullptr;

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }
uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }
const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// Bytes of the character at `p` (1, or 2 for a lead byte that has a trail).
size_t char_len(const uint8_t* p) { return g_lead[p[0]] && p[1] != 0 ? 2 : 1; }

// Compares over at most n bytes; `stop_at_nul` ends at a string's end.
int compare_folded(const uint8_t* a, const uint8_t* b, size_t n, bool stop_at_nul) {
  bool trail_a = false, trail_b = false;
  for (size_t i = 0; i < n; ++i) {
    // A trail byte is compared as it stands: with 0x81 as a lead byte, 81 41 and 81 61 differ
    // although A and a match.
    const uint8_t ca = trail_a ? a[i] : lower(a[i]);
    const uint8_t cb = trail_b ? b[i] : lower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (stop_at_nul && a[i] == 0) return 0;
    trail_a = !trail_a && g_lead[a[i]];
    trail_b = !trail_b && g_lead[b[i]];
  }
  return 0;
}

// Whether byte n-1 of the n bytes at p is a lead byte (a character start).
bool lead_at_end(const uint8_t* p, size_t n) {
  // n must be at least 1. With 0x81 a lead byte, 81 81 gives false (i jumps from 0 to 2), while 81
  // 81 81 gives true (i stops at 2).
  size_t i = 0;
  while (i + 1 < n) i += g_lead[p[i]] ? 2 : 1;
  return i == n - 1 && g_lead[p[i]];
}

}  // namespace

bool dbcs_system_lead_byte(uint8_t) { return false; }

int dbcs_init_lead_bytes(bool (*is_lead)(uint8_t)) {
  std::memset(g_lead, 0, sizeof g_lead);
  int any = 0;
  for (int b = 0; b < 256; ++b)
    if (is_lead(uint8_t(b))) any = g_lead[b] = 1;
  return any;
}

bool dbcs_is_lead(uint8_t byte) { return g_lead[byte] != 0; }

char* dbcs_strchr(const char* s, uint16_t ch) {
  const uint8_t* p = bytes(s);
  for (;; p += char_len(p)) {
    // Tested before the end check, so searching for 0 finds the terminator. A ch of 0x8141 matches
    // the pair 81 41; 0x41 never matches that trail byte.
    if (ch > 0xFF) {
      if (char_len(p) == 2 && p[0] == (ch >> 8) && p[1] == (ch & 0xFF)) return (char*)p;
    } else if (char_len(p) == 1 && p[0] == ch) {
      return (char*)p;
    }
    if (*p == 0) return nullptr;
  }
}

char* dbcs_strrchr(const char* s, uint16_t ch) {
  char* last = nullptr;
  // A ch of 0 must not enter the loop, which would step past the terminator.
  for (char* at = dbcs_strchr(s, ch); at && ch != 0; at = dbcs_strchr(at + (ch > 0xFF ? 2 : 1), ch)) last = at;
  return ch == 0 ? dbcs_strchr(s, 0) : last;
}

char* dbcs_strstr(const char* s, const char* sub) {
  // An empty s finds nothing, even for an empty sub.
  if (*s == 0) return nullptr;
  const size_t n = std::strlen(sub);
  for (const uint8_t* p = bytes(s); *p; p += char_len(p))
    if (std::strncmp((const char*)p, sub, n) == 0) return (char*)p;
  return nullptr;
}

int dbcs_stricmp(const char* a, const char* b) { return compare_folded(bytes(a), bytes(b), SIZE_MAX, true); }
int dbcs_strnicmp(const char* a, const char* b, size_t n) { return compare_folded(bytes(a), bytes(b), n, true); }
int dbcs_memicmp(const void* a, const void* b, size_t n) { return compare_folded(bytes(a), bytes(b), n, false); }

char* dbcs_strupr(char* s) {
  for (uint8_t* p = (uint8_t*)s; *p; p += char_len(p))
    if (char_len(p) == 1) *p = upper(*p);
  return s;
}

char* dbcs_strncat(char* dst, const char* src, size_t n) {
  char* end = dst + std::strlen(dst);
  size_t used = 0;
  for (const uint8_t* p = bytes(src); *p;) {
    const size_t len = char_len(p);
    // A double-byte character that would pass n is left out whole. The terminator comes on top of
    // n, so dst needs room for n + 1 more bytes.
    if (used + len > n) break;
    std::memcpy(end + used, p, len);
    used += len;
    p += len;
  }
  end[used] = 0;
  return dst;
}

char* dbcs_strncpy(char* dst, const char* src, size_t n) {
  if (n == 0) return dst;
  const size_t old_len = strnlen(dst, n + 1);
  // Must be worked out before the copy: if an old character of dst straddles n, its first half is
  // overwritten and its trail at dst[n] is blanked below. No terminator is added when src fills n.
  const bool orphan = old_len > n && lead_at_end(bytes(dst), n);
  const size_t len = strnlen(src, n);
  std::memcpy(dst, src, len);
  std::memset(dst + len, 0, n - len);
  if (len == n && lead_at_end(bytes(src), n)) dst[n - 1] = ' ';
  if (orphan) dst[n] = ' ';
  return dst;
}

void dbcs_memcpy(void* dst, const void* src, size_t n) {
  if (n == 0) return;
  const bool cut = lead_at_end(bytes(src), n);
  std::memcpy(dst, src, n);
  if (cut) static_cast<char*>(dst)[n - 1] = ' ';
}

void dbcs_memmove(void* dst, const void* src, size_t n) {
  if (n == 0) return;
  // Checked before the move, since an overlapping move can change src.
  const bool cut = lead_at_end(bytes(src), n);
  std::memmove(dst, src, n);
  if (cut) static_cast<char*>(dst)[n - 1] = ' ';
}

void dbcs_memset(void* buf, uint16_t ch, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  const uint8_t high = uint8_t(ch >> 8);
  if (!g_lead[high]) {
    std::memset(p, ch & 0xFF, n);
    return;
  }
  // With n = 5 and 0x8140, this writes 81 40 81 40 and leaves the last byte for a blank.
  for (size_t i = 0; i + 1 < n; i += 2) {
    p[i] = high;
    p[i + 1] = uint8_t(ch & 0xFF);
  }
  if (n % 2) p[n - 1] = ' ';
}

char* dbcs_strtok(char* s, const char* delims) {
  uint8_t* p = (uint8_t*)(s ? s : g_tok_next);
  if (!p) return nullptr;
  // The delimiter that starts at q: its length, or 0.
  const auto delimiter_at = [&](const uint8_t* q) -> size_t {
    const size_t len = char_len(q);
    for (const uint8_t* d = bytes(delims); *d; d += char_len(d))
      if (char_len(d) == len && std::memcmp(d, q, len) == 0) return len;
    return 0;
  };
  while (*p && delimiter_at(p)) p += delimiter_at(p);
  if (*p == 0) {
    g_tok_next = (char*)p;
    return nullptr;
  }
  uint8_t* token = p;
  while (*p) {
    if (const size_t len = delimiter_at(p)) {
      *p = 0;
      // Only the delimiter's first byte becomes NUL, so the next call must start past its full
      // length.
      g_tok_next = (char*)(p + len);
      return (char*)token;
    }
    p += char_len(p);
  }
  g_tok_next = (char*)p;
  return (char*)token;
}

dyn_array* dyn_array_create(uint32_t capacity, uint32_t elem_size) {
  auto* a = static_cast<dyn_array*>(std::malloc(sizeof(dyn_array)));
  if (!a) return nullptr;
  const size_t size = size_t(capacity) * elem_size;
  // At least one byte is requested, so null can only mean failure.
  a->data = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
  if (!a->data) {
    std::free(a);
    return nullptr;
  }
  a->capacity = capacity;
  a->elem_size = elem_size;
  a->count = 0;
  return a;
}

int dyn_array_resize(dyn_array* a, uint32_t capacity) {
  const size_t bytes_needed = size_t(capacity) * a->elem_size;
  void* data = std::realloc(a->data, bytes_needed ? bytes_needed : 1);
  // A failed realloc leaves the old block valid, so the array stays unchanged.
  if (!data) return -1;
  a->data = static_cast<uint8_t*>(data);
  a->capacity = capacity;
  if (a->count > capacity) a->count = capacity;
  return 0;
}

int dyn_array_append(dyn_array* a, const void* element) {
  // Capacity grows 0, 1, 2, 4, 8. Growth may move the block, so element must not point into it.
  if (a->count == a->capacity && dyn_array_resize(a, a->capacity ? a->capacity * 2 : 1) != 0) return -1;
  std::memcpy(a->data + size_t(a->count) * a->elem_size, element, a->elem_size);
  ++a->count;
  return 0;
}

void dyn_array_free(dyn_array* a) {
  if (!a) return;
  std::free(a->data);
  std::free(a);
}
