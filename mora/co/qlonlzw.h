// QLONLZW compression: the system's own compression, file to file, and the
// resumable step operations that change-file access uses to decompress an
// object inside a change file.
//
// QLONLZW file:
//   offset size field
//    0      4   length of the uncompressed data, u32 big-endian
//    4      4   length of the code stream, u32 big-endian (= file length - 16)
//    8      4   CRC-32 of the uncompressed data, big-endian
//   12      4   CRC-32 of the code stream, big-endian
//   16      n   the code stream (lzw_codec.h)
// A file of 120 bytes or fewer, or one that compression would make longer,
// is stored unchanged with no header.
//
// Reading: a file shorter than 16 bytes is taken as stored unchanged; so is
// one whose header does not match its length, unless the header and the
// bytes behind it are those of a compressed file that was cut short or
// lengthened: that is an error (KVXCO125E), never a copy.
//
// Calling protocol of the step operations: start as if the last result were
// 306; until the result is 500: on 306 place up to input_buffer_length bytes
// of the input at input_buffer and set input_buffer_length to the count
// placed (0 at the end of the input); run the step; write output_length
// bytes from output_buffer.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// The header in host order.
struct COMPRESSIONINFO {
  uint32_t uncompressed_length;
  uint32_t compressed_length;
  uint32_t crc_data;
  uint32_t crc_stream;
};
inline constexpr uint32_t kLzwHeaderSize = 16;
inline constexpr uint32_t kLzwStoreLimit = 120;  // files this small are stored unchanged

// The part of a compression or decompression state that the caller uses.
struct co_lzw_state {
  uint8_t* input_buffer;
  uint32_t input_buffer_length;
  uint8_t* output_buffer;
  uint32_t output_length;
};

// Decompression state for a stream with this header. Returns 0 or 297.
uint16_t co_open_decompress(CO_CTX ctx, co_lzw_state** state, uint32_t input_size, uint32_t output_size,
                            const COMPRESSIONINFO* header);
// One step: 305 (output full), 306 (input used up) or 500 (done).
uint16_t co_decompress(co_lzw_state* state);
// Checks length and CRC of what was produced and frees the state: 0 or 295.
uint16_t co_close_decompress(CO_CTX ctx, co_lzw_state* state);

// Compression state for `total_length` bytes of input. Returns 0 or 297.
uint16_t co_open_compress(CO_CTX ctx, co_lzw_state** state, uint32_t total_length, uint32_t input_size,
                          uint32_t output_size);
uint16_t co_compress(co_lzw_state* state);
// Gives the header of what was compressed (when `header` is not null) and
// frees the state.
void co_close_compress(CO_CTX ctx, co_lzw_state* state, COMPRESSIONINFO* header);

// The file operation: compresses (action 1) or decompresses the source into
// the destination. The destination is written under a temporary name beside
// it and takes its place only when the whole operation succeeded. Returns 0,
// 50 (logged), 393 (stored unchanged: 120 bytes or fewer) or DBE_DISK_FULL.
// Decompression sets the task's decompr_len. With `caller_flushes` the
// destination takes its place unflushed: the caller flushes it, with the
// rest of what it wrote, before anything depends on it.
uint16_t co_lzw_compress(CO_CTX ctx, uint16_t action, const char* source, const char* destination,
                         bool caller_flushes = false);

// The file operation's decompression from the `length` bytes of the open
// file `source` that start at its position (a file stored inside another,
// such as an object of a change file), named `source_name` in messages.
// The same results and destination as co_lzw_compress; on success the
// source's position is just after those bytes.
uint16_t co_lzw_decompress_range(CO_CTX ctx, int32_t source, uint32_t length, const char* source_name,
                                 const char* destination, bool caller_flushes = false);
// The file operation's compression of the `length` bytes of the open file
// `source` that start at its position into the open file `destination` from
// its position on (an object of a change file being built), named
// `source_name` and `destination_name` in messages. It writes there what
// co_lzw_compress writes to a destination file, and sets *written to the
// count; on success both positions are just after what was read and
// written. No file is made, replaced or flushed: the destination and what a
// failure leaves in it are the caller's. Data stored unchanged after its
// longer compressed form was written cuts the destination back to the end
// of the data, or to its length before when that is longer. The same
// results as co_lzw_compress.
uint16_t co_lzw_compress_into(CO_CTX ctx, int32_t source, uint32_t length, const char* source_name,
                              int32_t destination, const char* destination_name, uint32_t* written);

// A decompression that follows a QLONLZW file while a transfer still writes
// it (appending only, from its start), so that the decoding runs beside the
// transfer rather than after it. It decodes on a thread of its own into
// `temp` (made anew, never read back by anyone else) and touches neither the
// source nor `destination` until co_lzw_follow_take. The thread takes no
// task context: a failure of any kind only makes the take refuse, and the
// caller then runs the file operation as it would have anyway, with its
// messages. Data shorter than a few megabytes is not followed.
struct co_lzw_follower;
// Starts following `source`, which exists; null when it cannot start.
co_lzw_follower* co_lzw_follow(CO_CTX ctx, const char* source, const char* destination, const char* temp);
// The source has grown.
void co_lzw_follow_grown(co_lzw_follower* follower);
// The source is complete. Waits for the decoding; when the source as it is
// now would decompress the normal way (its header matches its length) and
// the decoding gave that data (both CRCs match), puts `temp` in the place
// of `destination` as co_lzw_compress puts its result there (flush, rename,
// flush the directory), with its message and the task's decompr_len: true.
// Else false, with nothing put in place.
bool co_lzw_follow_take(CO_CTX ctx, co_lzw_follower* follower);
// Stops the thread, removes `temp` unless it was taken, frees the follower.
void co_lzw_follow_end(co_lzw_follower* follower);
