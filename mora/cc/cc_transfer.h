// Files to and from the server's repository over the request-block API:
// cc_get_file fetches with 'GF', cc_put_file sends with 'PF', and the
// change-file fetchers on top of them look at the envelope first.
//
// 'GF' block (32767 bytes; the length is lowered for a request of fewer
// than 32387 data bytes):
//   16 transfer handle u32 (the server's; never touched by the client)
//   20 mode u16 (1 first, 2 further, +4 last; the server adds 4 at the end
//      of its file)   28 server file name[256] (the server's local name in
//   every answer)   284 global name (dc_glob; zeros when a file is named)
//   360 date (year u16, month, day)  364 time (hour, minute, second, 0):
//   both given when the transfer ends   368 server file size u32
//   372 offset u32   376 bytes asked for u16   378 data (answer)
// 'PF' block (32767 bytes; lowered for a chunk of fewer than 32383 bytes):
//   16 transfer handle   20 mode   24 source size in 64 KB units u16
//   (size div 65536 + 1)   28 server file name[256]   284 global name
//   360 date   364 time (of the source)   368 open flags u32 (the caller's,
//   then 0x1002)   372 server file size u32 (answer)   376 offset u32
//   (0xFFFFFFFF: append)   380 data length u16   382 data
//
// Invariants:
//   1. A fetch writes to the local file only the bytes an answer carries
//      (its answer length minus 378), never more than it asked for; fewer
//      than asked, or an end from the server before the length asked for,
//      is CC_ERR_SHORT_COUNT (KVXCC005E), not success.
//   2. A fetch that stops early after the server opened its file sends
//      one closing request (mode 6) unless an answer already carried the
//      last bit; a failed exchange ends without one. A send never closes.
//   3. The local file is never removed; a fetched file gets the server
//      file's date and time only after a complete fetch. The source of a
//      send is opened read-only.
//   4. An envelope patch (660 bytes for bytes 24 to 683) needs a first
//      chunk of at least 684 bytes; a shorter one is refused before
//      anything is sent.
#pragma once
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/cc/kvxcc.h"
#include "mora/co/glob.h"

// Progress of a long transfer: (task context or null, the file offset
// reached, a percentage between the caller's low and high bounds).
using cc_progress_fn = void (*)(void* ctx, uint32_t offset, uint16_t percent);

// Extension option of the fetchers, and the status they set.
inline constexpr uint16_t CC_EXTEND_FS = 16;        // extend the file system when space is short
inline constexpr uint16_t CC_NO_EXTEND = 255;       // any other value: do not
inline constexpr uint16_t CC_XSTATUS_NONE = 255;    // nothing was extended
inline constexpr uint16_t CC_XSTATUS_EXTENDED = 16; // the file system was extended
inline constexpr uint16_t CC_XSTATUS_FAILED = 48;   // extending it failed

// An envelope patch: bytes 24 to 683 of a change file.
inline constexpr uint32_t CC_ENV_PATCH_AT = 24;
inline constexpr uint32_t CC_ENV_PATCH_LEN = 660;

// What a checkpoint of a transfer may record is on disk at the receiving
// end whatever stops the machine, and a restart from there writes the rest
// again. A send's receiving server flushes at its end and where a piece
// reaches a multiple of CC_DURABLE_SPAN, not at every piece; that flush runs
// behind the pieces after it, and the piece that reaches the next multiple
// waits for it to end. So when a piece past a multiple is answered, the
// multiple before it is on disk: a send's checkpoint records
// cc_durable_offset() of the offset reached. A fetch flushes its local file
// only when its progress function takes a checkpoint (cc_checkpoint_offset)
// and at its end.
inline constexpr uint32_t CC_DURABLE_SPAN = 16u << 20;
// The step in which the receiving end hands what it wrote to the disk
// between flushes (plat::start_write_back).
inline constexpr uint32_t CC_WRITE_BACK_STEP = 1u << 20;
inline constexpr uint32_t cc_durable_offset(uint32_t offset) {
  const uint32_t reached = offset - offset % CC_DURABLE_SPAN;
  return reached < CC_DURABLE_SPAN ? 0 : reached - CC_DURABLE_SPAN;
}
// Whether bytes written from `from` up to `to` reach a span's end.
inline constexpr bool cc_reaches_span(uint32_t from, uint32_t to) {
  return to / CC_DURABLE_SPAN != from / CC_DURABLE_SPAN;
}

// The offset a progress function's checkpoint may record once the transfer
// in progress on this thread has reached `offset`. A fetch flushes its
// local file first and answers `offset` (should the flush fail, the offset
// its last good flush reached); a send answers cc_durable_offset(offset).
uint32_t cc_checkpoint_offset(uint32_t offset);

// Open flags the fetchers use for their local files.
inline constexpr uint32_t CC_FLAGS_CREATE = 0x1302;    // create or truncate, read-write, deny writers
inline constexpr uint32_t CC_FLAGS_APPEND = 0x80001002; // read-write, deny writers, at the end

// Copies `length` bytes (0: to the end) from `offset` of the server file,
// named by `glob` or else by `server_file`, into `local_file` opened with
// `open_flags`. `server_file`, when given (256 bytes), receives the server's
// local name from every answer. Returns 0, CC_ERR_NO_MEMORY, 8464 (disk
// too small; `status` tells about the extension), CC_ERR_SHORT_COUNT, or
// the exchange's or the local file's code.
uint16_t cc_get_file(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file,
                     const char* local_file, uint32_t open_flags, uint32_t offset, uint32_t length, uint16_t extend,
                     uint16_t* status, cc_progress_fn progress, uint16_t low, uint16_t high);

// Copies `length` bytes (0: to the end) from `offset` of `local_file` to the
// same offset of the server file, named by `glob` or else by
// `server_file`, which the server opens with `open_flags`. `env_patch`
// (CC_ENV_PATCH_LEN bytes, or null) replaces bytes 24 to 683 of the first
// chunk sent. Returns 0, CC_ERR_NO_MEMORY, CC_ERR_SHORT_COUNT (the file
// holds less than `length`), CC_ERR_SHORT_READ (a patch for a first chunk
// under 684 bytes), or the exchange's or the local file's code.
uint16_t cc_put_file(CO_CTX ctx, const uint8_t* session, const char* local_file, const dc_glob* glob,
                     const char* server_file, uint32_t open_flags, uint32_t offset, uint32_t length,
                     const void* env_patch, cc_progress_fn progress, uint16_t low, uint16_t high);

// Fetches the first part of the catalogued change file `glob` (a file of
// the older format: all of it) into `local_file`; `log_name` names it in
// the change-file open's messages. Returns 0, the code of a fetch or of
// the change-file open, or CC_ERR_SHORT_READ for an envelope whose first
// part would end inside it.
uint16_t cc_get_cf(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file, const char* local_file,
                   const char* log_name, cc_progress_fn progress, uint16_t low, uint16_t high);
// Fetches the whole catalogued change file `glob` into `first_file`, or,
// when its envelope's split_flag is set, its first part into `first_file`
// and the rest into `second_file`. Returns 0, CC_ERR_OLD_FORMAT (the first
// file holds the whole file of the older format), or the code of
// cc_get_cf's steps or of the last fetch.
uint16_t cc_get_cf_parts(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const char* first_file,
                         const char* second_file, uint16_t extend, uint16_t* status);
