// The attribute word of a file as the system's first platform gives it
// (read-only, hidden, system, directory, archive, normal).
//
// POSIX has only read-only (the absence of the owner write bit) and
// directory (the file type); hidden, system and archive are kept with the
// file in the extended attribute "user.kvx.attr": two bytes, little-endian,
// only those three bits; no attribute means none of them. A symbolic link
// is described as itself, never as what it points to.
#pragma once
#include <sys/stat.h>

#include <cstdint>

namespace plat {

inline constexpr uint16_t kAttrReadonly = 0x0001;
inline constexpr uint16_t kAttrHidden = 0x0002;
inline constexpr uint16_t kAttrSystem = 0x0004;
inline constexpr uint16_t kAttrDirectory = 0x0010;
inline constexpr uint16_t kAttrArchive = 0x0020;
inline constexpr uint16_t kAttrNormal = 0x0080;

// The hidden, system and archive bits kept with the file (0 when none are).
uint16_t stored_attribute_bits(const char* path, const struct stat& st);
// Keeps those of `bits` with the file (none: the attribute is removed):
// 0 or errno.
int store_attribute_bits(const char* path, uint16_t bits);

// The whole word of a file whose `lstat` or `stat` is `st`: the stored
// bits, read-only and directory; normal alone when no other bit is set.
uint16_t attribute_word(const char* path, const struct stat& st);

}  // namespace plat
