// SNA String Control Byte (SCB) compression, file to file.
//
// The SCB form of a file is a sequence of groups, each a control byte b with
// count n = b & X'3F' (1..63) and 0, 1 or n data bytes; no header, no end
// mark:
//
//   bits 7,6 of b   group                      expansion
//   00              n, then n bytes            the n bytes as they are
//   10              X'80' + n                  n times the prime character
//   11              X'C0' + n, then a byte c   n times c
//   01              not valid; neither is a count of 0
//
// The prime character is byte 4 of the compression description. Work goes
// through two buffers of 65,535 bytes; groups never span two buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "mora/co/task.h"

struct dc_compress;

inline constexpr size_t kScbBufferSize = 65535;

// Compresses or decompresses (action 1: compress, other: decompress) the
// source file into the destination file, created or emptied. Returns 0, 260
// (a file cannot be opened, read, written or committed, or no memory) or 323
// (the compressed data is not valid, or ends inside a group). The
// destination is flushed unless `caller_flushes`: a caller that reads it
// back into a file of its own flushes that one instead.
uint16_t co_scb_compress(CO_CTX ctx, uint16_t action, const dc_compress* description, const char* source,
                         const char* destination, bool caller_flushes = false);

// Compresses the first `length` bytes of `buffer` into `out` (65,535 bytes)
// and sets `out_length`. Stops early once more than 65,406 bytes were taken
// or written; the bytes not taken are moved to the front of `buffer` and
// their count is returned.
size_t CO_SCB_DO_COMP(std::span<uint8_t> buffer, size_t length, uint8_t prime, std::span<uint8_t> out,
                      size_t& out_length);

// Expands the groups of input[pos..] into `out` (up to its size) and moves
// pos behind them; stops with 0 at a group that does not fit or is not
// complete in the input. Returns 323 at a control byte that is not valid.
uint16_t CO_SCB_DO_DECOMP(std::span<const uint8_t> input, size_t& pos, uint8_t prime, std::span<uint8_t> out,
                          size_t& out_length);

// The buffer loop of both directions, over a reader (fills a span, returns
// the count or -1 after reporting) and a writer (false after reporting).
// Returns 0, 260 on a failed read or write, 323 on invalid data.
using ScbRead = std::function<long(std::span<uint8_t>)>;
using ScbWrite = std::function<bool(std::span<const uint8_t>)>;
uint16_t scb_run(bool compress, uint8_t prime, std::span<uint8_t> in_buffer, std::span<uint8_t> out_buffer,
                 const ScbRead& read, const ScbWrite& write);
