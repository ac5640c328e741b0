// Compression dispatch: one call runs the compression that a change file's
// compression description names, from file to file.
//
// Compression description (dc_compress), 48 bytes, part of a change file's
// envelope and of a catalog entry; read here, never changed:
//
//   offset size field
//    0      1   kind: 0 none, 1 SNA SCB, 2 named algorithm, 3 adaptive
//    1      3   reserved, 0
//    4     13   kind 2: algorithm name, terminated when shorter than 13;
//               kind 1: byte 4 is the SCB prime character
//   17     28   kind 2: user program parameters, terminated when shorter
//   45      1   terminator of the parameters
//   46      2   CCSID of name and parameters (X'FFFF': none given)
//
// The name "QLONLZW" (exactly) selects the system's own compression; any
// other name of kind 2 names a user program. A user program runs only when
// the installation allows it (co_compress_program_allowed), by argument
// vector, never through a shell:
//   name COMP|DECOMP source destination [parameters, split at blanks]
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

struct dc_compress {
  uint8_t kind;
  uint8_t reserved[3];
  char name[13];
  char parms[28];
  char parms_end;
  uint16_t ccsid;
};
static_assert(sizeof(dc_compress) == 48);
static_assert(offsetof(dc_compress, name) == 4);
static_assert(offsetof(dc_compress, parms) == 17);
static_assert(offsetof(dc_compress, parms_end) == 45);
static_assert(offsetof(dc_compress, ccsid) == 46);

inline constexpr uint8_t DC_COMP_NONE = 0;
inline constexpr uint8_t DC_COMP_SCB = 1;
inline constexpr uint8_t DC_COMP_NAMED = 2;
inline constexpr uint8_t DC_COMP_ADAPTIVE = 3;
inline constexpr char DC_QLONLZW[] = "QLONLZW";

inline constexpr uint16_t CO_DC_CALLER_FLUSHES = 1;

// Actions: 1 compresses, any other value decompresses.
inline constexpr uint16_t CO_COMPRESS = 1;
inline constexpr uint16_t CO_DECOMPRESS = 2;

// Runs the compression that `description` names from source to destination
// (created or replaced). `flag` CO_DC_CALLER_FLUSHES: QLONLZW and SCB leave
// the destination unflushed, for a caller that flushes what it wrote at its
// own checkpoint; other bits are not used. Returns 0, 257 (something
// missing, or kind 0), 295 (a user program failed), 296 (a user program
// cannot or may not be run, adaptive, or an unknown kind), the codes of
// QLONLZW (50, 393, DBE_DISK_FULL) and SCB (260, 323).
uint16_t co_de_compress(CO_CTX ctx, uint16_t action, const dc_compress* description, const char* source,
                        const char* destination, uint16_t flag = 0);

// Whether the description names the system's own compression, QLONLZW.
bool co_is_qlonlzw(const dc_compress* description);

// The direction as the messages name it ("compression", "decompression"),
// taken from the message catalog.
void co_action_word(CO_CTX ctx, uint16_t action, char* out, size_t size);

// Whether the installation allows the user compression program `name`: a
// plain program name (no path) that stands on a line of "compress.allow" in
// the configuration directory (`kvxcfg`); "#" starts a comment. No file, no
// user programs.
bool co_compress_program_allowed(CO_CTX ctx, const char* name);
