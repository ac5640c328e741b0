// The entry-field character filter (swkeyflt.h).
#include "swprep/common/swkeyflt.h"

#include <langinfo.h>

#include <clocale>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "platform/corbel/app.h"

namespace {

// Judges each character typed into one entry field. The kind chosen at construction selects a rule
// in admits, and characterKey turns the answer into a key that passes or one that is swallowed
// with a beep. The sets below serve as allowed or as excluded characters, depending on the case
// that uses them. The date-and-time sample is made in the constructor, so admits depends only on
// the locale and on state set there.
constexpr std::wstring_view kNameChars = L"$#@_&().";
constexpr std::wstring_view kExclusion5 = L"\t=";
constexpr std::wstring_view kExclusion6 = L"$() \t=";
constexpr std::wstring_view kExclusion7 = L"\t=!<>";
constexpr std::wstring_view kSpecialChars = L"$@#";
constexpr std::wstring_view kWildcards = L"*?";
constexpr std::wstring_view kGenericAttributes = L"RAHSXB-";
constexpr std::wstring_view kUnixAttributes = L"drwxsSltT-";
constexpr std::wstring_view kNetWareAttributes = L"TRWPNDC-";

bool in(std::wstring_view set, wchar_t ch) { return set.find(ch) != std::wstring_view::npos; }

// `format` applied to the moment `now`, as wide characters.
std::wstring formatted(const char* format, const std::tm& now) {
  char text[128] = {};
  // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
  // so it is not used.
  if (std::strftime(text, sizeof text, format, &now) == 0) return {};
  std::mbstate_t state{};
  const char* from = text;
  wchar_t wide[128] = {};
  const size_t n = std::mbsrtowcs(wide, &from, 127, &state);
  // An invalid multibyte sequence gives -1, which must be caught before n serves as a length.
  return n == static_cast<size_t>(-1) ? std::wstring() : std::wstring(wide, n);
}

std::wstring date_time_sample() {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return formatted(nl_langinfo(D_FMT), now) + L" " + formatted(nl_langinfo(T_FMT), now);
}

}  // namespace

EntryKeyFilter::EntryKeyFilter(uint8_t kind) : kind_(kind), sample_(date_time_sample()) {}

bool EntryKeyFilter::admits(wchar_t ch) const {
  const bool alnum = std::iswalnum(static_cast<wint_t>(ch)) != 0;
  const bool digit = std::iswdigit(static_cast<wint_t>(ch)) != 0;
  switch (kind_) {
    case 1: return std::iswspace(static_cast<wint_t>(ch)) == 0;
    case 2: return digit;
    case 3: return alnum;
    case 4: return alnum || in(kNameChars, ch);
    case 5: return !in(kExclusion5, ch);
    case 6: return !in(kExclusion6, ch);
    case 7: return !in(kExclusion7, ch);
    // With a sample such as "12/31/24 10:15:00" this admits "/", ":" and the blank besides the
    // digits.
    case 8: return digit || in(sample_, ch);
    case 9: return alnum || in(kSpecialChars, ch);
    case 10: return alnum || in(kNameChars, ch) || in(kWildcards, ch);
    case 11: return in(kGenericAttributes, ch);
    case 12: return in(kUnixAttributes, ch);
    case 13: return in(kNetWareAttributes, ch);
    default: return true;
  }
}

bool EntryKeyFilter::characterKey(corbel::IEvent& event) {
  // False lets the key go on to the field; true ends it here.
  if (admits(static_cast<wchar_t>(event.wparam()))) return false;
  corbel::Application::current().beep();
  return true;
}
