// The global file name of a change file (type 2 REF, 3 UPD, 4 FIX) or of a
// data file (type 1) from its base and up to three parts, at most 64
// characters in all, checked by the user-command library against the
// server's catalog. In the rows library `kvxgirows`, so that the
// administration GUI and the software-preparation program build names with
// one copy; each passes its own task context and session handle.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/task.h"

inline constexpr unsigned GFN_MAX_CHARS = 64;
inline constexpr int16_t GI_RC_GFN_TOO_LONG = 0x7018;

// The global name of the base, the type token and the parts that are given
// and not empty, joined by dots; empty when it would pass 64 characters.
std::string gfn_compose(short type, const char* base, const char* part1, const char* part2, const char* part3);
// 0, GI_RC_GFN_TOO_LONG, or the code of the library's check (which fills
// `entry` with the name's catalog key), the 'CC' check sent over `session`
// (the 8-byte session handle).
short gfn_build_glob(CO_CTX ctx, const uint8_t* session, cat_entry_key* entry, unsigned long objectType, short type,
                     const char* base, const char* part1, const char* part2, const char* part3);
