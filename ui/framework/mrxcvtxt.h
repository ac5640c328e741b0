// TextOut: the one way text goes into a caller's buffer in the GUI's list
// machinery. A list box hands each rows source a TextOut over the cell's
// buffer; the source writes through it and cannot write past the buffer.
//
// Invariants:
//   1. A TextOut over `size` bytes never touches data[size] or beyond; with
//      size 0 it writes nothing at all.
//   2. After any write the buffer holds a terminated text of at most
//      size - 1 bytes.
//   3. A text that does not fit is cut before the first UTF-8 character
//      that does not fit whole; a byte that starts no valid character
//      counts as one character of its own, so invalid text is cut too but
//      never read past its end.
//
// copy_cut is the same cut for callers that hold a bare pointer and its
// length.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

class TextOut {
 public:
  TextOut(char* data, size_t size) noexcept;
  explicit TextOut(std::span<char> buffer) noexcept : TextOut(buffer.data(), buffer.size()) {}
  template <size_t N>
  explicit TextOut(char (&buffer)[N]) noexcept : TextOut(buffer, N) {}

  // Replaces the text, cut as invariant 3 says. Stops at a NUL in `text`.
  void put(std::string_view text) noexcept;
  // Adds `text` after what is there, cut the same way.
  void append(std::string_view text) noexcept;
  // Replaces the text with the printf-style result, cut the same way.
  void format(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
  void clear() noexcept { put({}); }

  // The room in bytes, the terminator's included.
  size_t size() const noexcept { return size_; }
  // The text held (empty over a buffer of size 0).
  std::string_view view() const noexcept;
  const char* c_str() const noexcept { return size_ != 0 ? data_ : ""; }
  // The buffer itself, for a caller that only reads it.
  char* data() const noexcept { return data_; }

 private:
  char* data_;
  size_t size_;
  size_t used_ = 0;
};

// The bytes of `text`'s prefix (up to a NUL in it) that fit into `room`
// bytes, the terminator not counted, ending on a character boundary.
size_t utf8_fitting(std::string_view text, size_t room) noexcept;
// The prefix of `text` that utf8_fitting keeps: a column's cap in bytes.
inline std::string_view utf8_head(std::string_view text, size_t room) noexcept {
  return text.substr(0, utf8_fitting(text, room));
}

// `text` into `buffer` of `length` bytes with its terminator, cut as
// TextOut cuts.
inline void copy_cut(std::string_view text, char* buffer, size_t length) { TextOut(buffer, length).put(text); }
