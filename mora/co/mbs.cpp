// Multibyte strings over the C library's locale functions (mbrlen, mbrtowc,
// wcrtomb), so that a character of several bytes is never split.
#include "mora/co/mbs.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "mora/co/inout.h"
#include "mora/co/msg/text.h"

using co_internal::Inout;
using co_internal::kCompCO;

namespace {

// Bytes of the character at p: 0 at the terminator, -1 for an invalid or
// incomplete sequence.
int char_len(const char* p) {
  if (*p == 0) return 0;
  // A byte below 0x80 where a character starts is that whole character in
  // every multibyte encoding a locale can have (lead bytes of longer ones
  // are all above it): most text never asks the locale.
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  std::mbstate_t st{};
  // A fresh state for each call makes p count as the start of a character, whatever was measured
  // before.
  size_t n = std::mbrlen(p, MB_LEN_MAX, &st);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
  return static_cast<int>(n);
}

// Step over one character: at least one byte.
const char* step(const char* p) {
  // Both 0 and -1 become a step of one byte, so a loop always moves on, even through invalid
  // bytes. At the terminator this steps past it, so a caller tests for 0 before stepping.
  int n = char_len(p);
  return p + (n > 0 ? n : 1);
}

}  // namespace

char* co_next_char(void* ctx, const char* pos) {
  Inout io(ctx, "co_next_char");
  if (!pos) return nullptr;
  return const_cast<char*>(step(pos));
}

// Walks forward from start, since a byte seen from behind does not tell in every encoding whether
// it begins a character. The cost grows with the distance. A pos inside a character gives that
// character's first byte: with a two-byte character at offset 1, pos = start + 2 returns start +
// 1.
char* co_prev_char(void* ctx, const char* start, const char* pos) {
  Inout io(ctx, "co_prev_char");
  if (pos <= start) return const_cast<char*>(start);
  const char* prev = start;
  const char* p = start;
  while (p < pos) {
    prev = p;
    if (*p == 0) {
      ++p;
      continue;
    }
    p = step(p);
  }
  return const_cast<char*>(prev);
}

uint16_t co_mblen(void* ctx, const char* pos) {
  Inout io(ctx, "co_mblen");
  if (!pos) return io.ret<uint16_t>(0);
  int n = char_len(pos);
  // 0xFFFF marks an invalid sequence; 0 means a null pointer or the terminator.
  return io.ret<uint16_t>(n < 0 ? 0xFFFF : static_cast<uint16_t>(n));
}

// Counts characters, not screen columns. One that begins before the limit counts even if its bytes
// run past it, and an invalid byte counts as one.
uint16_t co_mbswidth(void* ctx, const char* s, uint16_t bytes) {
  Inout io(ctx, "co_mbswidth");
  uint16_t count = 0;
  const char* end = s + bytes;
  for (const char* p = s; p < end && *p; p = step(p)) ++count;
  return io.ret(count);
}

// The result is the number of bytes wc takes in the locale's encoding, not columns: 2 for an e
// with acute accent in UTF-8. A character that can't be encoded counts as 1.
uint16_t co_wcwidth(void* ctx, co_wchar wc) {
  Inout io(ctx, "co_wcwidth");
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  size_t n = std::wcrtomb(buf, wc, &st);
  return io.ret<uint16_t>(n == static_cast<size_t>(-1) || n == 0 ? 1 : static_cast<uint16_t>(n));
}

void co_trunc_disp_width(void* ctx, char* s, uint16_t width) {
  Inout io(ctx, "co_trunc_disp_width");
  const char* fn = "co_trunc_disp_width";
  size_t len = std::strlen(s);
  // Each character takes at least one byte, so a string of no more than width bytes can't hold
  // more than width characters.
  if (width >= len) return;
  uint16_t c = co_mbswidth(ctx, s, static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len));
  co_trc2(ctx, 2, kCompCO, fn, "Actual display width of entered string = %hu", c);
  co_trc2(ctx, 2, kCompCO, fn, "Permitted display width                = %hu", width);
  if (width >= c) return;
  auto bytes = static_cast<uint32_t>((width + 1u) * sizeof(co_wchar));
  auto* w = static_cast<co_wchar*>(co_malloc(ctx, bytes, CO_TSKMEM, "CO_TRUNC_W"));
  if (!w) {
    co_trc2(ctx, 4, kCompCO, fn, "malloc of wide character string buffer failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", bytes);
    // Without the buffer, the cut is made by bytes: co_prev_char finds the character that holds
    // byte s[width], and the string ends before it. With width 3 and a three-byte character at
    // offset 2, the cut is at 2.
    char* cut = co_prev_char(ctx, s, s + width + 1);
    *cut = 0;
    co_trc2(ctx, 4, kCompCO, fn, "Truncated string = %s", s);
    return;
  }
  co_trc2(ctx, 2, kCompCO, fn, "Untruncated string = %s", s);
  co_trc2(ctx, 2, kCompCO, fn, "Length of untruncated string = %hu", static_cast<uint16_t>(len));
  co_mbstowcs(ctx, w, s, width);
  // co_mbstowcs writes no terminator when it fills all width places; the buffer has one place more
  // for it.
  w[width] = 0;
  uint16_t n = co_wcslen(ctx, w);
  uint16_t t = 0;
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t cw = co_wcwidth(ctx, w[i]);
    if (t + cw >= width) {
      w[i] = 0;
      co_wcstombs(ctx, s, w, static_cast<uint16_t>(len > 32767 ? 32767 : len));
      break;
    }
    t = static_cast<uint16_t>(t + cw);
  }
  co_trc2(ctx, 2, kCompCO, fn, "Truncated display width  = %hu", t);
  co_trc2(ctx, 2, kCompCO, fn, "Truncated display string = %s", s);
  co_trc2(ctx, 2, kCompCO, fn, "Truncated display length = %hu", static_cast<uint16_t>(std::strlen(s)));
  co_trc2(ctx, 2, kCompCO, fn, "Freeing wide character string memory...");
  co_free_int(ctx, w, fn);
}

void co_strip_trailing_blanks(void* ctx, char* s) {
  Inout io(ctx, "co_strip_trailing_blanks");
  if (!s) return;
  char* cut = s;
  for (char* p = s; *p; p = const_cast<char*>(step(p))) {
    // cut stays just behind the last non-blank character, so a string of blanks becomes empty.
    // Only first bytes are tested, never a later byte of a longer character.
    if (!std::isspace(static_cast<unsigned char>(*p))) cut = const_cast<char*>(step(p));
  }
  size_t end = std::strlen(s);
  // Clears the whole tail, not just one byte: "ab" with two blanks has both set to 0.
  std::memset(cut, 0, static_cast<size_t>(s + end - cut));
}

void co_strip_leading_blanks(void* ctx, char* s) {
  Inout io(ctx, "co_strip_lead");
  size_t n = 0;
  while (s[n] == ' ' || s[n] == '\t' || s[n] == '\\') ++n;
  // The ranges overlap, hence memmove; the 1 added takes the terminator along.
  if (n) std::memmove(s, s + n, std::strlen(s + n) + 1);
}

// count is in wide characters. The terminator is written only if room is left: "abcd" with count 3
// fills three places and adds none. An invalid sequence ends the conversion, keeping what came
// before.
void co_mbstowcs(void* ctx, co_wchar* out, const char* s, uint16_t count) {
  Inout io(ctx, "co_mbstowcs");
  std::mbstate_t st{};
  uint16_t n = 0;
  const char* p = s;
  while (n < count) {
    wchar_t wc;
    size_t r = std::mbrtowc(&wc, p, MB_LEN_MAX, &st);
    if (r == 0) {
      out[n] = 0;
      return;
    }
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) break;
    out[n++] = wc;
    p += r;
  }
  if (n < count) out[n] = 0;
}

// count is in bytes, and as in co_mbstowcs a full buffer gets no terminator.
void co_wcstombs(void* ctx, char* out, const co_wchar* ws, uint16_t count) {
  Inout io(ctx, "co_wcstombs");
  std::mbstate_t st{};
  size_t n = 0;
  for (const co_wchar* p = ws; *p; ++p) {
    char buf[MB_LEN_MAX];
    size_t r = std::wcrtomb(buf, *p, &st);
    if (r == static_cast<size_t>(-1)) break;
    // Encoding into buf first shows whether the whole character fits. With count 5 and two-byte
    // characters, two are written and the third is dropped whole.
    if (n + r > count) break;
    std::memcpy(out + n, buf, r);
    n += r;
  }
  if (n < count) out[n] = 0;
}

void co_mbtowc(void* ctx, co_wchar* out, const char* pos) {
  Inout io(ctx, "co_mbtowc");
  std::mbstate_t st{};
  wchar_t wc = 0;
  size_t r = std::mbrtowc(&wc, pos, MB_LEN_MAX, &st);
  // An invalid sequence leaves *out as it was; the terminator stores 0.
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return;
  *out = wc;
}

// Adds no terminator; out needs room for the locale's longest character.
void co_wctomb(void* ctx, char* out, co_wchar wc) {
  Inout io(ctx, "co_wctomb");
  std::mbstate_t st{};
  std::wcrtomb(out, wc, &st);
}

uint16_t co_wcslen(void* ctx, const co_wchar* ws) {
  Inout io(ctx, "co_wcslen");
  return io.ret(static_cast<uint16_t>(std::wcslen(ws)));
}

int16_t co_wcscmp(void* ctx, const co_wchar* a, const co_wchar* b) {
  Inout io(ctx, "co_wcscmp");
  int r = std::wcscmp(a, b);
  // Reduced to its sign before narrowing, which could otherwise lose it.
  return io.ret<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

co_wchar* co_wcschr(void* ctx, const co_wchar* ws, co_wchar wc) {
  Inout io(ctx, "co_wcschr");
  return const_cast<co_wchar*>(std::wcschr(ws, wc));
}

co_wchar* co_wcsrchr(void* ctx, const co_wchar* ws, co_wchar wc) {
  Inout io(ctx, "co_wcsrchr");
  return const_cast<co_wchar*>(std::wcsrchr(ws, wc));
}

co_wchar* co_wcswcs(void* ctx, const co_wchar* ws, const co_wchar* pattern) {
  Inout io(ctx, "co_wcswcs");
  return const_cast<co_wchar*>(std::wcsstr(ws, pattern));
}

uint16_t co_iswdigit(void* ctx, co_wchar wc) {
  Inout io(ctx, "co_iswdigit");
  return io.ret<uint16_t>(std::iswdigit(static_cast<wint_t>(wc)) ? 1 : 0);
}

uint32_t co_getwc(void* ctx, FILE* stream) {
  Inout io(ctx, "co_getwc");
  wint_t c = std::fgetwc(stream);
  // End of stream and a read error give the same value; only the stream's own indicators tell them
  // apart.
  return io.ret<uint32_t>(c == WEOF ? CO_WEOF : static_cast<uint32_t>(c));
}

uint32_t co_fputwc(void* ctx, co_wchar wc, FILE* stream) {
  Inout io(ctx, "co_fputwc");
  wint_t c = std::fputwc(wc, stream);
  return io.ret<uint32_t>(c == WEOF ? CO_WEOF : static_cast<uint32_t>(c));
}

int16_t co_fputws(void* ctx, const co_wchar* ws, FILE* stream) {
  Inout io(ctx, "co_fputws");
  return io.ret(static_cast<int16_t>(std::fputws(ws, stream)));
}

char* co_fgetmbs(void* ctx, char* buffer, uint16_t size, FILE* stream) {
  Inout io(ctx, "co_fgetmbs");
  const char* fn = "co_fgetmbs";
  if (size == 0) return buffer;
  auto bytes = static_cast<uint32_t>(size * sizeof(co_wchar));
  auto* w = static_cast<co_wchar*>(co_malloc(ctx, bytes, CO_TSKMEM, "CO_FGETMBS"));
  if (!w) {
    co_trc2(ctx, 4, kCompCO, fn, "malloc of wide character string buffer failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", bytes);
    return buffer;
  }
  // End of stream or an error yields an empty string; the returned pointer is buffer either way.
  if (!std::fgetws(w, size, stream)) w[0] = 0;
  co_wcstombs(ctx, buffer, w, static_cast<uint16_t>(size - 1));
  // Needed when the text fills all size - 1 bytes: for "abcd" and size 5, co_wcstombs adds no
  // terminator.
  buffer[size - 1] = 0;
  co_free_int(ctx, w, fn);
  return buffer;
}

std::string co_first_chars(void* ctx, const std::string& text, unsigned max_chars) {
  if (max_chars == 0) return text;
  const char* p = text.c_str();
  for (unsigned n = 0; n < max_chars && *p != '\0'; ++n) p = co_next_char(ctx, p);
  // p has moved by whole characters, so its distance is a byte length: two characters of one and
  // two bytes give 3.
  return std::string(text.c_str(), static_cast<size_t>(p - text.c_str()));
}

unsigned co_char_count(void* ctx, const char* s) {
  unsigned n = 0;
  for (const char* p = s; *p != '\0'; p = co_next_char(ctx, p)) ++n;
  return n;
}
