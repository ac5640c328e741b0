// What a new record file takes over from the file it is made from: the key
// types of key numbers 1 to 15 (no key programs) and the byte order.
#pragma once
#include <bit>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_file.h"

// The key descriptor list of key numbers 1..15 with the file's key types.
struct HeaderKeys {
  explicit HeaderKeys(const CFILE_PSP& c) {
    for (int k = 1; k <= 15; ++k) list[k - 1] = {static_cast<uint8_t>(k), c.keytype[k], nullptr};
    list[15] = {0, 0, nullptr};
  }
  KEYDESC list[16];
};

// The create format that gives the file's own byte order. Entries are
// copied with their data chunks untouched, and a record's stored form holds
// numbers in its file's order: the copy must keep that order.
inline int same_order_format(const CFILE_PSP& c) {
  const bool little = bnative(c.byteorder) == (std::endian::native == std::endian::little);
  return little ? kFmtLittle : kFmtBig;
}
