// Wide text of the selection library, its task-memory guard and its build
// stamp.
//
// to_wide / to_multibyte convert between the locale's multibyte encoding and
// wide characters without ever losing a byte: a byte that begins no valid
// character becomes the wide character 0xDC00 + byte (a value no valid
// character converts to, since it is a lone surrogate) and converts back to
// that byte. A NUL ends nothing here: the callers hand in views of known
// length.
#include <climits>
#include <cwchar>
#include <cwctype>
#include <mutex>

#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/sf/sf_int.h"

namespace sf {

namespace {
constexpr unsigned kLibraryIndex = 18;  // kvxsf in the library compilation table
std::once_flag version_registered;
constexpr wchar_t kEscapeBase = 0xDC00;
bool is_escape(wchar_t wc) { return wc >= kEscapeBase + 0x80 && wc <= kEscapeBase + 0xFF; }
}  // namespace

void register_version(CO_CTX ctx) {
  std::call_once(version_registered, [ctx] { co_reg_version(ctx, kLibraryIndex, __DATE__, __TIME__); });
}

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::mbstate_t st{};
  size_t at = 0;
  while (at < text.size()) {
    wchar_t wc = 0;
    size_t r = std::mbrtowc(&wc, text.data() + at, text.size() - at, &st);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || is_escape(wc)) {
      out.push_back(kEscapeBase + static_cast<unsigned char>(text[at]));
      st = {};
      ++at;
      continue;
    }
    out.push_back(wc);
    at += r == 0 ? 1 : r;  // an embedded NUL stands for itself
  }
  return out;
}

std::string to_multibyte(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t st{};
  for (wchar_t wc : text) {
    if (is_escape(wc)) {
      out.push_back(static_cast<char>(wc - kEscapeBase));
      continue;
    }
    char buf[MB_LEN_MAX];
    size_t r = std::wcrtomb(buf, wc, &st);
    if (r == static_cast<size_t>(-1)) {
      st = {};
      out.push_back('?');  // cannot happen for what to_wide produced
      continue;
    }
    out.append(buf, r);
  }
  return out;
}

bool is_digit(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const bool digit = std::iswdigit(c) != 0;
    if (!(digit || (i == 0 ? c == L'-' : c == L'.'))) return false;
  }
  return true;
}

bool is_digit(std::string_view text) { return is_digit(to_wide(text)); }

}  // namespace sf
