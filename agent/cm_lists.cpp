// The token-definition file "tokendef.lst" and the hardware-parameter file
// "hwp.lst" of the request work area, each with its backup (".bak") that
// the writer keeps until the new file is complete.
//
//   tokendef.lst  0 target name (64; zero first byte: incomplete)
//                64 n (16-bit, at most 1012)   66 reserved (2)
//                68 n x {name 12, value 50}, sorted by name
//   hwp.lst       0 D   2 U (16-bit each, at most 128)
//                 4 128 x {keyword 81, value 81} discovered
//             20740 128 x {keyword 81, value 81} user-defined
//
// Both files are read through the bounded reader. A file that is missing,
// cannot be opened or is incomplete is reported once, then the backup takes
// its name and is read again - at most once per call. A count above its
// maximum, a count of entries the file does not hold, or a name, value or
// keyword without its terminator makes the file incomplete (8455) as well:
// the lookups that use these lists bisect and compare them as strings.
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kTargetName = 64;
constexpr size_t kTokenHead = 68;
constexpr size_t kTokenName = 12, kTokenValue = 50;
constexpr size_t kHwpKeyword = 81, kHwpValue = 81;
constexpr size_t kHwpDiscovered = 4;

struct ReadOutcome {
  uint16_t rc = CO_OK;
  bool backup_may_serve = true;  // a read error is final
};

bool exists(CO_CTX ctx, const std::string& path) {
  uint16_t type = 0;
  return co_check_obj(ctx, path.c_str(), &type) == CO_RC_FILE_EXISTS;
}

struct FileRead {
  uint16_t rc = CO_OK;  // of the open or the read
  bool opened = false;
  size_t length = 0;
};

// Reads up to `out.size()` bytes of the file.
FileRead read_all(CO_CTX ctx, const std::string& path, std::span<std::byte> out) {
  FileRead f;
  int32_t h = -1;
  if ((f.rc = co_open(ctx, path.c_str(), CO_O_DENYWR, &h)) != CO_OK) return f;
  f.opened = true;
  while (f.rc == CO_OK && f.length < out.size()) {
    uint16_t n = uint16_t(std::min<size_t>(out.size() - f.length, 0xFFF0));
    f.rc = co_read(ctx, h, out.data() + f.length, &n);
    f.length += n;
    if (n == 0) break;
  }
  co_close(ctx, h);
  return f;
}

// Every entry of `count` from the reader's position has terminated fields.
bool entries_ok(co::ByteReader& r, size_t count, size_t first, size_t second) {
  if (!r.fits(count, first + second)) return false;
  std::string_view s;
  for (size_t i = 0; i < count; ++i)
    if (!r.text(first, s, true) || !r.text(second, s, true)) return false;
  return true;
}

bool tokens_complete(std::span<const std::byte> file) {
  if (file.size() < kTargetName || file[0] == std::byte{0}) return false;
  co::ByteReader r(file);
  uint16_t n = 0;
  return r.skip(kTargetName) && r.u16(n) && n <= CM_TOKENS_MAX && r.skip(2) &&
         entries_ok(r, n, kTokenName, kTokenValue);
}

bool hwp_complete(std::span<const std::byte> file) {
  co::ByteReader r(file);
  uint16_t d = 0, u = 0;
  if (!r.u16(d) || !r.u16(u) || d > CM_HWP_MAX || u > CM_HWP_MAX) return false;
  if (file.size() < (size_t(d) + u) * CM_HWP_ENTRY_SIZE + kHwpDiscovered) return false;
  if (!entries_ok(r, d, kHwpKeyword, kHwpValue)) return false;
  return u == 0 || (r.seek(CM_HWP_USER_OFFSET) && entries_ok(r, u, kHwpKeyword, kHwpValue));
}

// Reads `file`, falling back once to `backup` (see the file comment).
uint16_t read_with_backup(CO_CTX ctx, const std::string& file, const std::string& backup, uint16_t restore_msg,
                          CM_RESULT* result, const std::function<ReadOutcome()>& read) {
  for (bool backup_used = false;; backup_used = true) {
    ReadOutcome o = read();
    if (o.rc == CO_OK || !o.backup_may_serve) return o.rc;
    CM_RESULT own{};
    cm_log_file_err(ctx, o.rc, file.c_str(), nullptr, &own, CM_SENSE_SET_CM);
    if (backup_used || !exists(ctx, backup)) {
      *result = own;
      return o.rc;
    }
    co_log2(ctx, restore_msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", file.c_str(), backup.c_str());
    co_remove(ctx, file.c_str(), 0);
    if (uint16_t rc = co_rename(ctx, backup.c_str(), file.c_str(), 1); rc != CO_OK) {
      cm_log_file_err(ctx, rc, backup.c_str(), file.c_str(), result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
  }
}

}  // namespace

uint16_t cm_read_tokens(CO_CTX ctx, const char* work_area, void* tokens, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  const std::string file = std::string(work_area) + "/tokendef.lst";
  const std::string backup = std::string(work_area) + "/tokendef.bak";
  std::vector<std::byte> buf(CM_TOKENS_SIZE);
  auto read = [&]() -> ReadOutcome {
    FileRead f = read_all(ctx, file, buf);
    if (f.rc == CO_OK && !tokens_complete(std::span(buf.data(), f.length))) f.rc = DBE_IO_ERROR;
    if (f.rc == CO_OK) std::memcpy(tokens, buf.data(), f.length);
    return {f.rc, true};
  };
  return co_trc_fn_.ret(read_with_backup(ctx, file, backup, KVXCM050W, result, read));
}

uint16_t cm_read_hwp(CO_CTX ctx, const char* work_area, void* hwp_list, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  auto* work = static_cast<std::byte*>(co_malloc(ctx, CM_HWP_SIZE, 1, "HWP list"));
  if (!work) {
    cm_set_failed(result, cm_senses(0x0878, 0x0000));
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CM_HWP_SIZE));
    return co_trc_fn_.ret(CM_RC_NO_MEMORY);
  }
  const std::string file = std::string(work_area) + "/hwp.lst";
  const std::string backup = std::string(work_area) + "/hwp.bak";
  auto read = [&]() -> ReadOutcome {
    FileRead f = read_all(ctx, file, std::span(work, CM_HWP_SIZE));
    if (f.rc != CO_OK && !f.opened) return {f.rc, true};
    if (f.rc != CO_OK) {
      cm_set_failed(result, cm_senses(0x0838, 0x0024));
      return {f.rc, false};
    }
    if (!hwp_complete(std::span(work, f.length))) return {DBE_IO_ERROR, true};
    co::ByteReader r(work, f.length);
    uint16_t d = 0, u = 0;
    r.u16(d);
    r.u16(u);
    auto* out = static_cast<std::byte*>(hwp_list);
    std::memcpy(out, work, kHwpDiscovered);
    std::memcpy(out + kHwpDiscovered, work + kHwpDiscovered, d * CM_HWP_ENTRY_SIZE);
    std::memcpy(out + CM_HWP_USER_OFFSET, work + CM_HWP_USER_OFFSET, u * CM_HWP_ENTRY_SIZE);
    return {CO_OK, true};
  };
  uint16_t rc = read_with_backup(ctx, file, backup, KVXCM626W, result, read);
  co_free_int(ctx, work, "cm_read_hwp");
  return co_trc_fn_.ret(rc);
}
