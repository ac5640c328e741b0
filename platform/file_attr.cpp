// The attribute word of a file (see file_attr.h).
#include "platform/file_attr.h"

#include <sys/xattr.h>

#include <cerrno>

namespace plat {
namespace {

// Joins a file's mode bits with a two-byte extended attribute; writing and reading apply the same
// mask, so read-only, directory and normal never come from storage.
constexpr char kAttrName[] = "user.kvx.attr";
constexpr uint16_t kStoredBits = kAttrHidden | kAttrSystem | kAttrArchive;

}  // namespace

uint16_t stored_attribute_bits(const char* path, const struct stat& st) {
  uint8_t raw[2];
  const ssize_t n = S_ISLNK(st.st_mode) ? lgetxattr(path, kAttrName, raw, sizeof raw)
                                        : getxattr(path, kAttrName, raw, sizeof raw);
  if (n != sizeof raw) return 0;
  // Low byte first: bytes 0x22, 0x00 give 0x0022, hidden and archive; stray bits are dropped.
  return uint16_t(raw[0] | raw[1] << 8) & kStoredBits;
}

int store_attribute_bits(const char* path, uint16_t bits) {
  bits &= kStoredBits;
  if (bits == 0) {
    // No such attribute, or a file system without them, already means nothing is stored, so both
    // count as success.
    if (removexattr(path, kAttrName) != 0 && errno != ENODATA && errno != ENOTSUP) return errno;
    return 0;
  }
  const uint8_t raw[2] = {uint8_t(bits), uint8_t(bits >> 8)};
  return setxattr(path, kAttrName, raw, sizeof raw, 0) == 0 ? 0 : errno;
}

uint16_t attribute_word(const char* path, const struct stat& st) {
  uint16_t bits = stored_attribute_bits(path, st);
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) bits |= kAttrReadonly;
  if (S_ISDIR(st.st_mode)) bits |= kAttrDirectory;
  return bits ? bits : kAttrNormal;
}

}  // namespace plat
