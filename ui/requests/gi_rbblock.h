// What the GUI's request-API wrappers share: the block a wrapper builds
// (zeroed, the session's handle, the code, the length and the list mode),
// the large blocks of lists and records in pieces (tagged task memory,
// freed on every way out), the trace lines every wrapper writes, and the
// refusal of an answer whose counts or lengths pass its block.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ui/framework/mrxcvwnd.h"

namespace gi_rb {

// A server record's text field of `from_size` bytes into a GUI record's of
// `to_size`: the characters up to its NUL, at most to_size - 1 of them. The
// GUI record is zeroed before, so the text ends there.
inline void copy_text(char* to, size_t to_size, const void* from, size_t from_size) {
  const auto* text = static_cast<const char*>(from);
  std::memcpy(to, text, strnlen(text, std::min(to_size - 1, from_size)));
}

// Lists and records in pieces use the full block.
inline constexpr uint32_t kLargeBlock = 0x7400;
inline constexpr uint16_t kFirst = 1, kNext = 2, kLast = 4;

// The GUI's own codes.
inline constexpr int16_t kNoMemory = 0x7001;
inline constexpr int16_t kListLimit = 0x701E;
// The server cut the list short (two codes say it).
inline constexpr uint16_t kSmallList = 0x2013, kSmallListToo = 0x5007;

// Zeroes `length` bytes and writes the header: code, length, the session's
// handle, list mode.
void begin(uint8_t* block, uint16_t code, uint32_t length, uint16_t mode);
void set_mode(uint8_t* block, uint16_t mode);
// Through the request hand-off; the server's (or the hand-off's) code.
uint16_t send(uint8_t* block, Window* window, unsigned title);
// Logs that the answer to `what` is corrupt and gives the code that says so.
int16_t corrupt(const char* what, const char* why);

// One block of task memory under a tag; null when it cannot be had.
class LargeBlock {
 public:
  LargeBlock(const char* tag, uint32_t size = kLargeBlock);
  ~LargeBlock();
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  uint8_t* get() const { return data_; }

 private:
  uint8_t* data_;
  uint32_t size_;
};

// The lines every wrapper traces under its own name: entry, the code it
// returns, exit, and the mark of a way out through a failure.
class Trace {
 public:
  explicit Trace(const char* name);
  int16_t ret(int16_t rc);
  int16_t quit(int16_t rc);
  const char* name() const { return name_; }

 private:
  const char* name_;
};

}  // namespace gi_rb
