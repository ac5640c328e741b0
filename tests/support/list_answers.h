// The list answers of the GUI readers' fuzz harnesses: a server's answer to
// a list request ('LS', 'LH', 'LE', 'LC', 'DQ', ...) written into the block
// the client sent, honest, lying or mutated, for a scripted executor or the
// scripted block peer to hand back.
//
// An honest list has `pages` pages of `per_page` entries (fewer when the
// block has no room for them), each list restarting at its first page when
// its block asks with the first-block flag; the last page ends with the
// layout's code and any page after it is empty. A lying answer claims a
// count past its block on a list's first page (or on the first block of
// a reading); a mutated one is an honest page with random edits, half of
// them in its length field, count, total and first entries. A reading of more than
// kMostBlocks blocks gets empty pages, so that no mutated total makes a
// reading long.
//
// Honest entries are printable text over their whole length but for a NUL
// at the end of every 16 bytes, so that every text field of a record ends
// inside it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_log.h"
#include "tests/support/fuzz_corpus.h"

namespace list_answers {

// Where a list answer keeps its count and entries, and its entry length
// (the request's field; 0 for a fixed one).
struct Layout {
  size_t count_at, entries_at, entry_len_at;
  uint16_t fixed_entry_len;
  size_t total_at;   // 0: none
  uint16_t last_rc;  // the code of the last page
};

enum class Answer { honest, one_too_many, largest_count, mutated };

struct Served {
  int pages = 2;
  uint16_t per_page = 3;
};

inline constexpr int kMostBlocks = 64;

// What a reader took: its code, the rows it handed out.
struct Taken {
  int rc = 0;
  unsigned rows = 0;
};

// Every byte of `len` at `p`, so that AddressSanitizer sees a read past
// an element a reader handed out.
inline size_t walk(const void* p, size_t len) {
  size_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum += static_cast<const uint8_t*>(p)[i];
  return sum;
}
inline constexpr uint16_t kFirstBlock = 1;  // the list flags of a first block

inline void honest_entry(uint8_t* e, size_t len, size_t i) {
  for (size_t k = 0; k < len; ++k) e[k] = (k % 16 == 15) ? 0 : static_cast<uint8_t>('A' + (i + k) % 26);
}

// The answer of a list of `layout` to the block `b`, the reading's `n`th
// block (from 0), on the list's page `*page` (kept across the reading).
// `*given` adds up the entries of honest pages.
inline uint16_t answer(const Layout& layout, Answer kind, Served served, std::mt19937* rng, unsigned* given,
                       int* page, std::span<uint8_t> b, int n) {
  using co::bytes::load16le;
  using co::bytes::store16le;
  *page = (load16le(b.data() + RB_OFF_LIST_FLAGS) & kFirstBlock) != 0 ? 0 : *page + 1;
  const int p = n >= kMostBlocks ? served.pages : *page;
  const uint16_t entry_len =
      layout.fixed_entry_len != 0 ? layout.fixed_entry_len : load16le(b.data() + layout.entry_len_at);
  if (entry_len == 0 || b.size() <= layout.entries_at) return RB_RC_SHORT_BLOCK;
  const size_t room = (b.size() - layout.entries_at) / entry_len;
  const auto count = static_cast<uint16_t>(p < served.pages ? std::min<size_t>(served.per_page, room) : 0);
  store16le(b.data() + layout.count_at, count);
  if (layout.total_at != 0 && p == 0) store16le(b.data() + layout.total_at, static_cast<uint16_t>(count * served.pages));
  if (given != nullptr) *given += count;
  for (size_t i = 0; i < count; ++i)
    honest_entry(b.data() + layout.entries_at + i * entry_len, entry_len, size_t(n) * served.per_page + i);
  const bool first = p == 0 || n == 0;
  if (first && kind == Answer::one_too_many) store16le(b.data() + layout.count_at, static_cast<uint16_t>(room + 1));
  if (first && kind == Answer::largest_count) store16le(b.data() + layout.count_at, 0xFFFF);
  if (kind == Answer::mutated && p < served.pages) {
    const kvx_fuzz::Hot hot[] = {
        {RB_OFF_LENGTH, 2}, {layout.count_at, 2}, {layout.total_at, 2}, {layout.entries_at, 2 * size_t{entry_len}}};
    std::vector<uint8_t> m = kvx_fuzz::mutate(std::vector<uint8_t>(b.begin(), b.end()), *rng, hot);
    m.resize(b.size(), 'x');
    std::memcpy(b.data(), m.data(), b.size());
  }
  return p + 1 >= served.pages ? layout.last_rc : 0;
}

// The script of one reading: its blocks answered in turn.
inline std::function<uint16_t(std::span<uint8_t>)> reading(const Layout& layout, Answer kind, Served served = {},
                                                           std::mt19937* rng = nullptr, unsigned* given = nullptr) {
  auto state = std::make_shared<std::pair<int, int>>(0, 0);  // page, blocks so far
  return [=](std::span<uint8_t> b) {
    return answer(layout, kind, served, rng, given, &state->first, b, state->second++);
  };
}

// The script of a reading of the message log: a page of three lines, then
// the end of the log with none; its count one past what the block
// holds or the largest count for a lying one (each NUL after the lines is
// an empty line); mutated in its length field, count, offsets and lines.
inline std::function<uint16_t(std::span<uint8_t>)> log_reading(Answer kind, std::mt19937* rng = nullptr,
                                                               unsigned* given = nullptr) {
  auto blocks = std::make_shared<int>(0);
  return [=](std::span<uint8_t> b) -> uint16_t {
    const int n = (*blocks)++;
    const bool last = n >= 1;
    size_t at = RB_QM_ANSWER;
    uint16_t lines = 0;
    for (; lines < 3 && !last; ++lines) {
      const std::string line = "2027/01/02 05:00:0" + std::to_string(lines) + " TARGET.ONE" + std::string(35, ' ') +
                               "KVXCO014E  a line of page " + std::to_string(n);
      std::memcpy(b.data() + at, line.c_str(), line.size() + 1);
      at += line.size() + 1;
    }
    if (given != nullptr) *given += lines;
    co::bytes::store16le(b.data() + RB_QM_COUNT, lines);
    co::bytes::store32le(b.data() + RB_QM_NEXT, static_cast<uint32_t>(1000 * (n + 1)));
    if (kind == Answer::one_too_many)
      co::bytes::store16le(b.data() + RB_QM_COUNT, static_cast<uint16_t>(lines + b.size() - at + 1));
    if (kind == Answer::largest_count) co::bytes::store16le(b.data() + RB_QM_COUNT, 0xFFFF);
    if (kind == Answer::mutated) {
      const kvx_fuzz::Hot hot[] = {{RB_OFF_LENGTH, 2}, {RB_QM_COUNT, 2}, {RB_QM_NEXT, 4}, {RB_QM_ANSWER, 200}};
      std::vector<uint8_t> m = kvx_fuzz::mutate(std::vector<uint8_t>(b.begin(), b.end()), *rng, hot);
      m.resize(b.size(), 'x');
      std::memcpy(b.data(), m.data(), b.size());
    }
    return last ? RB_NO_MORE : 0;
  };
}

}  // namespace list_answers
