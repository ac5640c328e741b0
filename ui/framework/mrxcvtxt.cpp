// The bounded text writer of the list machinery (mrxcvtxt.h).
#include "ui/framework/mrxcvtxt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bytes of the UTF-8 character at `p` within `left` bytes: its length when
// the lead byte and every continuation byte are there and valid, else 1.
size_t char_bytes(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  size_t n = 1;
  // C0, C1 and F5 to FF never start a valid UTF-8 character, so those leads keep n at 1, as ASCII
  // does.
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4;
  // A character clipped by the end of the text counts as single bytes: E2 82 with left 2 has n 3
  // and gives 1, so p[2] is not read.
  if (n == 1 || n > left) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

size_t utf8_fitting(std::string_view text, size_t room) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t at = 0;
  while (at < size && p[at] != 0) {
    const size_t n = char_bytes(p + at, size - at);
    // at never exceeds room, so the subtraction cannot wrap. For 61 C3 A9 and room 2, the first
    // byte is taken, then 2 > 1 stops the loop and 1 is returned.
    if (n > room - at) break;
    at += n;
  }
  return at;
}

TextOut::TextOut(char* data, size_t size) noexcept : data_(data), size_(data != nullptr ? size : 0) {
  if (size_ != 0) data_[0] = '\0';
}

void TextOut::put(std::string_view text) noexcept {
  used_ = 0;
  append(text);
}

void TextOut::append(std::string_view text) noexcept {
  if (size_ == 0) return;
  const size_t n = utf8_fitting(text, size_ - 1 - used_);
  // The text may lie in this very buffer, hence memmove; an empty view may carry a null pointer,
  // hence the test.
  if (n != 0) std::memmove(data_ + used_, text.data(), n);
  used_ += n;
  data_[used_] = '\0';
}

void TextOut::format(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string whole;
  if (n > 0) {
    whole.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(whole.data(), whole.size(), fmt, again);
    whole.resize(static_cast<size_t>(n));
  }
  va_end(again);
  put(whole);
}

std::string_view TextOut::view() const noexcept { return size_ != 0 ? std::string_view(data_, used_) : std::string_view{}; }
