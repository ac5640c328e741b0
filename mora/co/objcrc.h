// The object checksum ("CRC") of change-file objects, and the install
// conditions that compare an object of a change file with the one already on
// the target.
//
// The checksum of a byte sequence: extend it with zero bytes to a multiple of
// 4, read it as little-endian 32-bit words, exclusive-or them all, starting
// from 0. "abc" gives X'00636261'. Change files carry checksums made this
// way, so every installation computes them bit for bit the same.
//
// Install conditions (co_chk_attributes): the object is NOT to be installed
//   16  when the target's object is older (modification time) than the change file's
//   32  when the target's object is newer
//   64  when modification time, size, owner and group are all equal
//   80  as 64, and the content checksums are equal as well
#pragma once
#include <cstdint>
#include <span>

#include "mora/co/task.h"

inline constexpr uint32_t kCrcBufferSize = 65532;  // a multiple of 4

inline constexpr uint16_t CO_INST_IF_NEWER = 16;
inline constexpr uint16_t CO_INST_IF_OLDER = 32;
inline constexpr uint16_t CO_INST_IF_DIFFERENT = 64;
inline constexpr uint16_t CO_INST_IF_DIFFERENT_CRC = 80;

// Folds one piece into a running checksum; a piece whose length is not a
// multiple of 4 counts as extended with zero bytes (so only the last piece
// of a sequence may have such a length).
uint32_t co_crc_fold(uint32_t crc, std::span<const uint8_t> piece);

// Checksum of `length` bytes from `offset` of an open file (fewer when the
// file ends first); the position is left behind the last byte read.
// Returns 0, 297, or the code of co_lseek or co_read.
uint16_t co_get_crc(CO_CTX ctx, int32_t handle, int32_t offset, uint32_t length, uint32_t* crc);
// Checksum of the rest of the source; with a destination handle other than
// 0 every piece is also written there. Returns 0, 297, or the code of
// co_read or co_write_sync.
uint16_t co_crc_copy(CO_CTX ctx, int32_t source, int32_t destination, uint32_t* crc);
// Compares two object headers (ag_moh_info, see fileattr.h) under an install
// condition; *install is 1, or 0 when the condition holds. Returns 0, or 323
// for a condition that is not in the table.
uint16_t co_chk_attributes(CO_CTX ctx, const void* target_header, const void* cf_header, uint16_t condition,
                           uint16_t* install);
