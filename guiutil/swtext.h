// Blank trimming of the secondary programs' texts: what a field, a typed
// name or a profile line holds without the blanks at its ends. The
// characters that count as blanks are the caller's (a name field trims
// spaces only; a profile line also tabs and carriage returns).
#pragma once
#include <string_view>

// `text` without the characters of `blanks` at either end.
inline std::string_view sw_trim(std::string_view text, std::string_view blanks = " ") {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// `text` without the characters of `blanks` at its end.
inline std::string_view sw_trim_right(std::string_view text, std::string_view blanks = " ") {
  const size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}
