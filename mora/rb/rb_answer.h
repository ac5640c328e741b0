// The one reader of the counts in a list answer, for every client that
// reads one (the GUI's windows, the GUI utility library, the command line):
// a count read from a block is checked against the block, count times the
// entry length against the bytes after the entries' offset, before anyone
// indexes an entry. A count that claims more than the block holds is a
// lying block: the reader says so and hands out nothing.
//
// Layouts checked by rb_answer_counts_fit (offsets from the block's start;
// the entry length as the client asked for it, read before the send):
//
//   code  count (u16)       entries            entry length
//   'LC'  RB_LC_NUM 172     RB_LIST_CAT_HEAD   RB_LC_ENTRY_LEN 174
//   'LS'  RB_LS_COUNT 4280  RB_LS_ENTRIES      RB_LS_ENTRY_LEN 4284
//   'LD'  RB_LS_COUNT 4280  RB_LS_ENTRIES      RB_LS_ENTRY_LEN 4284
//   'LH'  RB_LH_COUNT 272   RB_LH_ENTRIES      RB_LH_ENTRY_LEN 274
//   'LE'  RB_LE_COUNT 4282  RB_LE_RECORDS      RB_LE_RECLEN 4286
//   'DQ'  RB_DQ_COUNT 114   RB_DQ_ENTRIES      RB_DQ_ENTRY_LEN 116
//   'GP'  RB_GP_COUNT 30    RB_GP_ELEMENTS     RB_GP_ELEMENT_LEN 80
//   'QM'  RB_QM_COUNT 340   RB_QM_ANSWER       lines, each ended by a NUL
//
// Invariants:
//   1. Nothing here reads a byte at or past the block's length; lengths
//      are checked by subtraction (the base library's ByteReader).
//   2. A check that fails leaves its out-parameters empty and names why.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/reader.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_log.h"
#include "mora/rb/rb_queues.h"

// The entries a count claims, each `entry_len` bytes from `first`.
struct RbEntries {
  const uint8_t* first = nullptr;
  size_t count = 0;
  size_t entry_len = 0;
  // Entry `i`, below count.
  const uint8_t* at(size_t i) const { return first + i * entry_len; }
};

// The u16 count at `count_at` of `block` and its entries of `entry_len`
// bytes from `entries_at`; false (and `why` set) when the count's entries
// do not lie inside the block.
inline bool rb_entries(std::span<const uint8_t> block, size_t count_at, size_t entries_at, size_t entry_len,
                       RbEntries& out, const char** why = nullptr) {
  out = RbEntries{};
  co::ByteReader r(block.data(), block.size(), co::bytes::Order::little);
  uint16_t count = 0;
  if (r.seek(count_at) && r.u16(count) && r.seek(entries_at) && (count == 0 || r.fits(count, entry_len))) {
    out = RbEntries{block.data() + entries_at, count, entry_len};
    return true;
  }
  if (why != nullptr) *why = r.error() != nullptr ? r.error() : "count past the end";
  return false;
}

// The lines of a 'QM' answer in `block`: false when its count claims more
// lines (each ended by a NUL) than the answer area holds.
inline bool rb_qm_answer_lines(std::span<const uint8_t> block, std::vector<std::string_view>& lines) {
  lines.clear();
  co::ByteReader r(block.data(), block.size(), co::bytes::Order::little);
  uint16_t count = 0;
  if (!r.seek(RB_QM_COUNT) || !r.u16(count)) return false;
  if (count == 0) return true;
  if (!r.seek(RB_QM_ANSWER)) return false;
  for (uint16_t n = 0; n < count; ++n) {
    std::string_view line;
    if (!r.cstring(line, r.remaining())) {
      lines.clear();
      return false;
    }
    lines.push_back(line);
  }
  return true;
}

// Where a list answer keeps its count, entries and entry length; false
// for a code that is no list answer of the table above.
struct RbListShape {
  size_t count_at, entries_at, entry_len_at;
  uint16_t fixed_entry_len;  // for 'GP', whose block names no length
};
inline bool rb_list_shape(uint16_t code, RbListShape& out) {
  switch (code) {
    case RB_LIST_CAT: out = {RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0}; return true;
    case RB_LIST_ENTRIES:
    case RB_LIST_DYNENTRIES: out = {RB_LS_COUNT, RB_LS_ENTRIES, RB_LS_ENTRY_LEN, 0}; return true;
    case RB_LIST_RH_QUEUE: out = {RB_LH_COUNT, RB_LH_ENTRIES, RB_LH_ENTRY_LEN, 0}; return true;
    case RB_LIST_ENTRY: out = {RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 0}; return true;
    case RB_DISPLAY_TCQ: out = {RB_DQ_COUNT, RB_DQ_ENTRIES, RB_DQ_ENTRY_LEN, 0}; return true;
    case RB_GET_PREREQ: out = {RB_GP_COUNT, RB_GP_ELEMENTS, 0, RB_GP_ELEMENT_LEN}; return true;
    default: return false;
  }
}

// The entry length a list block asks for, read before it is sent (the
// answer's own field is not trusted); 0 for a block of no listed shape.
inline uint16_t rb_asked_entry_len(std::span<const uint8_t> block) {
  if (block.size() < RB_OFF_CODE + 2) return 0;
  RbListShape shape{};
  if (!rb_list_shape(co::bytes::load16le(block.data() + RB_OFF_CODE), shape)) return 0;
  if (shape.fixed_entry_len != 0) return shape.fixed_entry_len;
  if (block.size() < shape.entry_len_at + 2) return 0;
  return co::bytes::load16le(block.data() + shape.entry_len_at);
}

// Whether the counts of an answer in `block` (the length it was sent
// with) fit it, for the codes of the table above; other codes pass.
// `asked_entry_len` is rb_asked_entry_len of the block before the send.
inline bool rb_answer_counts_fit(std::span<const uint8_t> block, uint16_t asked_entry_len, const char** why) {
  *why = nullptr;
  if (block.size() < RB_OFF_CODE + 2) return true;
  const uint16_t code = co::bytes::load16le(block.data() + RB_OFF_CODE);
  if (code == RB_QUERY_LOG) {
    std::vector<std::string_view> lines;
    if (rb_qm_answer_lines(block, lines)) return true;
    *why = "more lines than the block holds";
    return false;
  }
  RbListShape shape{};
  if (!rb_list_shape(code, shape)) return true;
  RbEntries entries;
  if (rb_entries(block, shape.count_at, shape.entries_at, asked_entry_len, entries, why)) return true;
  *why = "more entries than the block holds";
  return false;
}
