// Object checksum and install conditions (definitions in objcrc.h).
//
// Both checksum operations read through one buffer of 65,532 bytes, a
// multiple of 4, so that only the last piece can need extending with zeros.
#include "mora/co/objcrc.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/text.h"
#include "mora/co/trace.h"

// Checksums are built by exclusive-or over 32-bit words, piece by piece: the two file operations
// read through a buffer from work_buffer, pass each piece here with the running sum, and store the
// result only on success. The header comparison at the end reads no file and relies on checksums
// already stored in both headers. Pieces must arrive whole: a length that is not a multiple of 4
// in mid-sequence would shift later bytes into other positions of their words.
uint32_t co_crc_fold(uint32_t crc, std::span<const uint8_t> piece) {
  size_t i = 0;
  const size_t n = piece.size();
  uint64_t wide = 0;  // two words at a time; folded to one at the end
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, piece.data() + i, 8);
    wide ^= w;
  }
  // Exclusive-or ignores word order, so the two halves can be folded together last. With 15 bytes,
  // 8 go through the wide loop and 7 into the zeroed tail, whose last byte stays 0 as the padding.
  crc ^= uint32_t(wide) ^ uint32_t(wide >> 32);
  uint32_t tail[2] = {0, 0};
  if (n > i) std::memcpy(tail, piece.data() + i, n - i);
  return crc ^ tail[0] ^ tail[1];
}
// The words are copied in native byte order, so a big-endian build would give sums that disagree
// with those in existing change files.
static_assert(std::endian::native == std::endian::little, "the checksum reads little-endian words");

namespace {

// Returns null after logging the failure; the callers turn that into CO_RC_NO_MEMORY.
std::unique_ptr<uint8_t[]> work_buffer(CO_CTX ctx, const char* fn) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kCrcBufferSize]);
  if (!buf) {
    co_trc2(ctx, 4, TRC_CO, fn, "malloc of work buffer failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kCrcBufferSize));
  }
  return buf;
}

}  // namespace

uint16_t co_get_crc(CO_CTX ctx, int32_t handle, int32_t offset, uint32_t length, uint32_t* crc) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "Calculating CRC checksum...");
  auto buf = work_buffer(ctx, __func__);
  if (!buf) return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  int32_t position = 0;
  if (uint16_t rc = co_lseek(ctx, handle, offset, 0, &position); rc != CO_OK) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Failed to seek the position %ld; rc = %hx", long(offset), rc);
    return co_trc_fn_.ret(rc);
  }
  // 64 bits wide, since a length near the 32-bit limit plus one buffer would wrap.
  uint64_t total = 0;
  uint32_t sum = 0;
  uint16_t last = kCrcBufferSize;
  // A count below the full buffer is taken as the end of the file.
  while (total < length && last == kCrcBufferSize) {
    last = kCrcBufferSize;
    if (uint16_t rc = co_read(ctx, handle, buf.get(), &last); rc != CO_OK) {
      co_trc2(ctx, 4, TRC_CO, __func__, "Error reading object file; rc = %hx", rc);
      return co_trc_fn_.ret(rc);
    }
    total += last;
    // The last read may run past the requested length. For length 70000 the second full read
    // brings total to 131064, so 65532 - 61064 = 4468 bytes count.
    size_t counted = total > length ? last - size_t(total - length) : last;
    sum = co_crc_fold(sum, {buf.get(), counted});
  }
  co_trc2(ctx, 5, TRC_CO, __func__, "File read successfully; CRC checksum = %lu", (unsigned long)sum);
  *crc = sum;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_crc_copy(CO_CTX ctx, int32_t source, int32_t destination, uint32_t* crc) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "Calculating CRC checksum...");
  auto buf = work_buffer(ctx, __func__);
  if (!buf) return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  uint32_t sum = 0;
  uint16_t last = kCrcBufferSize;
  // If the source ends exactly on a buffer boundary, one more read returns 0 bytes, which changes
  // neither sum nor destination.
  while (last == kCrcBufferSize) {
    if (uint16_t rc = co_read(ctx, source, buf.get(), &last); rc != CO_OK) {
      co_trc2(ctx, 4, TRC_CO, __func__, "Error reading object file; rc = %hx", rc);
      return co_trc_fn_.ret(rc);
    }
    sum = co_crc_fold(sum, {buf.get(), last});
    // When a write fails, earlier pieces stay in the destination and *crc is not set.
    if (destination != 0 && last > 0)
      if (uint16_t rc = co_write_sync(ctx, destination, buf.get(), last); rc != CO_OK)
        return co_trc_fn_.ret(rc);
  }
  co_trc2(ctx, 5, TRC_CO, __func__, "File read successfully; CRC checksum = %lu", (unsigned long)sum);
  *crc = sum;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_chk_attributes(CO_CTX ctx, const void* target_header, const void* cf_header, uint16_t condition,
                           uint16_t* install) {
  CO_TRACE_FUNCTION(ctx);
  *install = 1;
  const FILE_INFO t = co_moh_file_info(target_header);
  const FILE_INFO c = co_moh_file_info(cf_header);
  uint32_t t_crc, c_crc;
  std::memcpy(&t_crc, static_cast<const uint8_t*>(target_header) + AG_MOH_CRC, 4);
  std::memcpy(&c_crc, static_cast<const uint8_t*>(cf_header) + AG_MOH_CRC, 4);
  auto same_name = [](const char (&a)[9], const char (&b)[9]) { return std::strncmp(a, b, sizeof a) == 0; };
  bool same = t.file_mtime2 == c.file_mtime2 && t.file_size == c.file_size &&
              same_name(t.owner_name, c.owner_name) && same_name(t.group_name, c.group_name);
  co_trc2(ctx, 1, TRC_CO, __func__, "Type of condition %d", condition);
  switch (condition) {
    case CO_INST_IF_NEWER:
      if (t.file_mtime2 < c.file_mtime2) *install = 0;
      break;
    case CO_INST_IF_OLDER:
      if (t.file_mtime2 > c.file_mtime2) *install = 0;
      break;
    case CO_INST_IF_DIFFERENT:
      if (same) *install = 0;
      break;
    case CO_INST_IF_DIFFERENT_CRC:
      // Equal checksums alone don't suffice: an object with the same content but another
      // modification time is still installed.
      if (same && t_crc == c_crc) {
        *install = 0;
        co_trc2(ctx, 3, TRC_CO, __func__, "The same CRC has been found. The object in CF will not be installed");
      } else {
        co_trc2(ctx, 1, TRC_CO, __func__, "Different CRC between objects");
      }
      break;
    default:
      co_trc2(ctx, 2, TRC_CO, __func__, "Unrecognized condition %d", condition);
      return co_trc_fn_.ret(CO_RC_BAD_CONDITION);
  }
  return co_trc_fn_.ret(CO_OK);
}
