// Transfers to and from the server's repository (cc_transfer.h): the fetch
// with 'GF' and the send with 'PF', each with one request block for the
// whole transfer.
#include "mora/cc/cc_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "platform/file.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kBlockLen = 32767;
constexpr uint16_t kGetCode = rb_code('G', 'F');
constexpr uint16_t kPutCode = rb_code('P', 'F');
constexpr uint16_t kGetMax = 32387;  // data bytes of one 'GF' answer
constexpr uint16_t kPutMax = 32383;  // data bytes of one 'PF' request
constexpr uint16_t kModeFirst = 1;
constexpr uint16_t kModeNext = 2;
constexpr uint16_t kModeLast = 4;

constexpr size_t kServerName = 28;
constexpr size_t kServerNameLen = 256;
constexpr size_t kGlob = 284;
constexpr size_t kDate = 360;
constexpr size_t kTime = 364;
constexpr size_t kGetSize = 368;
constexpr size_t kGetOffset = 372;
constexpr size_t kGetAsked = 376;
constexpr size_t kGetData = 378;
constexpr size_t kPutUnits = 24;
constexpr size_t kPutFlags = 368;
constexpr size_t kPutOffset = 376;
constexpr size_t kPutCount = 380;
constexpr size_t kPutData = 382;
constexpr uint32_t kPutFlagsLater = 0x1002;

static_assert(kGetData + kGetMax <= kBlockLen && kPutData + kPutMax <= kBlockLen);

uint16_t mode_of(const uint8_t* b) { return bytes::load16le(b + RB_OFF_LIST_FLAGS); }
void set_mode(uint8_t* b, uint16_t mode) { bytes::store16le(b + RB_OFF_LIST_FLAGS, mode); }

// The percentages of a transfer in `chunks` steps between low and high: the
// counter starts where low lies on a scale of chunks per (high - low), so
// that each chunk moves the percentage by (high - low) / chunks.
class Progress {
 public:
  Progress(cc_progress_fn fn, uint16_t low, uint16_t high) : fn_(fn), low_(low), high_(high) {}
  void plan(uint32_t length, uint32_t chunk) {
    const uint32_t span = static_cast<uint32_t>(high_ - low_);
    if (length == 0 || span == 0) return;
    const uint32_t chunks = (length - 1) / chunk + 1;
    counter_ = chunks * low_ / span;
    scale_ = chunks * 100 / span;
  }
  void step(CO_CTX ctx, uint32_t offset) {
    ++counter_;
    if (fn_ != nullptr && scale_ != 0) fn_(ctx, offset, static_cast<uint16_t>(counter_ * 100 / scale_));
  }

 private:
  cc_progress_fn fn_;
  uint16_t low_, high_;
  uint32_t counter_ = 0;
  uint32_t scale_ = 0;
};

// The header and the name of the server file: the global name when one is
// given, else the server file name.
void start_block(uint8_t* b, uint16_t code, const uint8_t* session, const dc_glob* glob, const char* server_file) {
  cc_rb_init(b, code, kBlockLen, session);
  set_mode(b, kModeFirst);
  if (glob != nullptr)
    std::memcpy(b + kGlob, glob, sizeof *glob);
  else if (server_file != nullptr)
    bytes::field_put(reinterpret_cast<char*>(b + kServerName), kServerNameLen, server_file);
}

// Lowers the block length for a request that moves fewer than `max` bytes.
void lower_length(uint8_t* b, uint16_t count, uint16_t max) {
  bytes::store16le(b + RB_OFF_LENGTH, static_cast<uint16_t>(kBlockLen - (max - count)));
}

void log_short(CO_CTX ctx, const char* fn, uint16_t expected, uint16_t received, const char* file) {
  co_trc2(ctx, 2, TRC_CC, fn, "File (%s) put error: expected %hu bytes; received %hu bytes", file, expected, received);
  co_log2(ctx, KVXCC005E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%s", expected, received, file);
}

// ---- fetch -----------------------------------------------------------------------

// The size of the local file, 0 when there is none.
uint32_t local_size(CO_CTX ctx, const char* path) {
  if (::access(path, F_OK) != 0) return 0;
  FILE_SUMMARY s{};
  uint16_t attr_len = 0;
  const uint16_t rc = co_get_mod(ctx, path, &attr_len, nullptr, &s);
  return rc == 0 || rc == CO_RC_ATTR_BUF_SMALL ? s.size : 0;
}

// Room for `required` bytes beside the local file; with the extension
// option the file system may be extended. 0, the query's code or 8464.
uint16_t check_space(CO_CTX ctx, const char* local, uint32_t required, uint16_t extend, uint16_t* status) {
  // Room for the name and for "." should it have no directory part.
  std::vector<char> parent(std::strlen(local) + 2, '\0');
  std::memcpy(parent.data(), local, parent.size() - 2);
  co_get_parentobj(ctx, parent.data(), nullptr);
  uint32_t free_bytes = 0;
  if (uint16_t rc = co_disk_space(ctx, parent.data(), &free_bytes, nullptr)) return rc;
  if (required <= free_bytes) return 0;
  co_trc2(ctx, 2, TRC_CC, "cc_get_file", "Not enough space for %s, required=%lu, left=%lu", local,
          static_cast<unsigned long>(required), static_cast<unsigned long>(free_bytes));
  co_log2(ctx, KVXCC007E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu|%lu", local, static_cast<unsigned long>(required),
          static_cast<unsigned long>(free_bytes));
  if (extend == CC_EXTEND_FS) {
    if (co_extend_jfs(ctx) == 0) {
      *status = CC_XSTATUS_EXTENDED;
      return 0;
    }
    *status = CC_XSTATUS_FAILED;
  }
  return DBE_DISK_FULL;
}

uint16_t open_local(CO_CTX ctx, const char* local, uint32_t flags, uint32_t offset, co::FileHandle& file) {
  uint16_t rc = co_open(ctx, local, flags, file.out());
  if (rc == 0 && !(flags & (CO_O_APPEND | CO_O_CREAT))) {
    int32_t at = 0;
    rc = co_lseek(ctx, file.get(), static_cast<int32_t>(offset), 0, &at);
  }
  if (rc != 0) co_trc2(ctx, 2, TRC_CC, "cc_get_file", "Failed to open local file %s; rc = %hx", local, rc);
  return rc;
}

// Ends a transfer that stops early, unless the server has ended it.
void close_transfer(CO_CTX ctx, uint8_t* b) {
  if (mode_of(b) & kModeLast) return;
  set_mode(b, kModeNext | kModeLast);
  const uint16_t rc = cc_send_rb(ctx, b);
  co_trc2(ctx, 3, TRC_CC, "cc_get_file", "Closing GF request, rc = %hx", rc);
}

// The fetch in progress on this thread: its progress function's checkpoints
// flush its local file (cc_checkpoint_offset).
struct ActiveFetch {
  CO_CTX ctx;
  const co::FileHandle& file;
  uint32_t durable;          // the offset its last flush reached
  uint64_t handed_over = 0;  // the local file's bytes before it are the disk's to write
};
thread_local ActiveFetch* active_fetch = nullptr;

class FetchInProgress {
 public:
  explicit FetchInProgress(ActiveFetch& fetch) : outer_(std::exchange(active_fetch, &fetch)) {}
  ~FetchInProgress() { active_fetch = outer_; }
  FetchInProgress(const FetchInProgress&) = delete;
  FetchInProgress& operator=(const FetchInProgress&) = delete;

 private:
  ActiveFetch* outer_;
};

// Writes a piece at the file's position (its end, when opened to append)
// and starts the write-back of each megabyte written, so that the flush of
// a checkpoint or of the end waits only for the last of them.
uint16_t write_piece(ActiveFetch& fetch, const uint8_t* data, uint16_t count) {
  const int32_t fh = fetch.file.get();
  int32_t at = 0;
  uint16_t rc = co_write(fetch.ctx, fh, data, count);
  if (rc == 0) rc = co_lseek(fetch.ctx, fh, 0, 1, &at);
  if (rc == 0)
    fetch.handed_over = plat::start_write_back(fh, fetch.handed_over, static_cast<uint32_t>(at), CC_WRITE_BACK_STEP);
  return rc;
}

// Writes the bytes the answer carries (never more than were asked for):
// 0, CC_ERR_SHORT_COUNT when it carries fewer (KVXCC005E naming `local`,
// none when it is null), or the write's code.
uint16_t write_answer(ActiveFetch& fetch, const uint8_t* b, uint16_t asked, const char* local) {
  CO_CTX ctx = fetch.ctx;
  const uint16_t answer_len = bytes::load16le(b + RB_OFF_SEND_LENGTH);
  const uint16_t carried =
      answer_len > kGetData ? std::min(static_cast<uint16_t>(answer_len - kGetData), asked) : uint16_t{0};
  if (carried != 0)
    if (uint16_t rc = write_piece(fetch, b + kGetData, carried)) {
      co_trc2(ctx, 2, TRC_CC, "cc_get_file", "Error writing data to local file; rc = %hx", rc);
      return rc;
    }
  if (carried == asked) return 0;
  if (local != nullptr) log_short(ctx, "cc_get_file", asked, carried, local);
  return CC_ERR_SHORT_COUNT;
}

// The local file takes the date and time of the server file.
uint16_t take_date(CO_CTX ctx, const char* local, const uint8_t* b) {
  const mrx_date_rec date{bytes::load16le(b + kDate), b[kDate + 2], b[kDate + 3]};
  const mrx_time_rec time{b[kTime], b[kTime + 1], b[kTime + 2]};
  return co_set_datetime(ctx, local, &date, &time);
}

// The fields of a send's first request: the source's size in 64 KB units
// (for the server's space check), the open flags, the source's date and
// time (the server's file gets them at the end), the offset.
void put_header(uint8_t* b, const FILE_SUMMARY& source, uint32_t open_flags, uint32_t offset) {
  bytes::store16le(b + kPutUnits, static_cast<uint16_t>(source.size / 65536 + 1));
  bytes::store32le(b + kPutFlags, open_flags);
  bytes::store16le(b + kDate, source.year);
  b[kDate + 2] = source.month;
  b[kDate + 3] = source.day;
  b[kTime] = source.hour;
  b[kTime + 1] = source.minute;
  b[kTime + 2] = source.second;
  bytes::store32le(b + kPutOffset, offset);
}

// What one fetch keeps between its requests.
struct Fetch {
  CO_CTX ctx;
  uint8_t* b;
  uint32_t length;       // bytes to fetch; known once the first answer is in
  uint32_t remaining;
  uint16_t asked;
  bool length_known;
  Progress progress;

  void plan(uint32_t total) {
    length = remaining = total;
    asked = static_cast<uint16_t>(std::min<uint32_t>(total, kGetMax));
    length_known = true;
    progress.plan(total, kGetMax);
  }
  // Sends the next request. The one that asks for the last bytes carries
  // the last bit, also when it asks for a whole chunk, so that the server
  // closes its file.
  uint16_t send() {
    bytes::store16le(b + kGetAsked, asked);
    const bool last = asked < kGetMax || (length_known && asked == remaining);
    if (asked < kGetMax) lower_length(b, asked, kGetMax);
    if (last) set_mode(b, mode_of(b) | kModeLast);
    return cc_send_rb(ctx, b);
  }
};

uint16_t no_block(CO_CTX ctx) {
  co_log2(ctx, KVXCC001E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(kBlockLen));
  return CC_ERR_NO_MEMORY;
}

// What a fetch is asked to do.
struct GetArgs {
  const uint8_t* session;
  const dc_glob* glob;
  char* server_file;
  const char* local_file;
  uint32_t open_flags;
  uint32_t offset;
  uint32_t length;
  uint16_t extend;
  uint16_t* status;
  cc_progress_fn progress;
  uint16_t low, high;
  // A short fetch is expected (an envelope fetch that may meet a file of
  // the older format): no message.
  bool quiet_short = false;
};

// After the first answer: the length when it was left to the end of the
// server file, the room the fetch needs beside the local file, and the
// local file opened.
uint16_t first_answer(CO_CTX ctx, const GetArgs& a, Fetch& f, uint32_t current, co::FileHandle& file) {
  const uint32_t size = bytes::load32le(f.b + kGetSize);
  if (!f.length_known) f.plan(size > a.offset ? size - a.offset : 0);
  uint32_t required = f.length;
  if (a.open_flags & CO_O_APPEND) required = current < required ? required - current : 0;
  const uint16_t rc = check_space(ctx, a.local_file, required, a.extend, a.status);
  return rc != 0 ? rc : open_local(ctx, a.local_file, a.open_flags, a.offset, file);
}

uint16_t fetch(CO_CTX ctx, const GetArgs& a) {
  *a.status = CC_XSTATUS_NONE;
  const uint32_t current = local_size(ctx, a.local_file);
  co::TaskMemory block(ctx, kBlockLen, "CC_GFS");
  if (block.get() == nullptr) return no_block(ctx);
  auto* b = block.get<uint8_t>();
  start_block(b, kGetCode, a.session, a.glob, a.server_file);
  bytes::store32le(b + kGetOffset, a.offset);
  Fetch f{ctx, b, a.length, a.length, kGetMax, false, Progress(a.progress, a.low, a.high)};
  if (a.length != 0) f.plan(a.length);
  co::FileHandle file(ctx);
  ActiveFetch active{ctx, file, a.offset};
  const FetchInProgress in_progress(active);
  uint16_t rc = 0;
  do {
    if ((rc = f.send()) != 0) {
      co_trc2(ctx, 2, TRC_CC, "cc_get_file", "Error getting file from server; rc = %hx", rc);
      break;
    }
    if (a.server_file != nullptr) {
      // The caller's buffer holds 256 bytes with the terminator.
      const std::string_view name =
          bytes::field_get(reinterpret_cast<const char*>(b + kServerName), kServerNameLen - 1);
      std::memcpy(a.server_file, name.data(), name.size());
      a.server_file[name.size()] = '\0';
    }
    if (file.get() < 0 && (rc = first_answer(ctx, a, f, current, file)) != 0) {
      close_transfer(ctx, b);
      break;
    }
    if ((rc = write_answer(active, b, f.asked, a.quiet_short ? nullptr : a.local_file)) != 0) {
      close_transfer(ctx, b);
      break;
    }
    f.remaining -= f.asked;
    const uint16_t next = static_cast<uint16_t>(std::min<uint32_t>(f.remaining, kGetMax));
    // A server that ended the transfer before the length asked for.
    if (f.remaining != 0 && (mode_of(b) & kModeLast)) {
      if (!a.quiet_short) log_short(ctx, "cc_get_file", next, 0, a.local_file);
      rc = CC_ERR_SHORT_COUNT;
      break;
    }
    set_mode(b, kModeNext);
    f.asked = next;
    f.progress.step(ctx, bytes::load32le(b + kGetOffset));
  } while (f.remaining > 0);
  if (file.get() >= 0) {
    // The whole file is durable before anyone records it fetched.
    if (rc == 0) rc = co_fsync(ctx, file.get());
    const uint16_t close_rc = file.close();
    if (rc == 0) rc = close_rc;
    if (rc == 0) rc = take_date(ctx, a.local_file, b);
  }
  return rc;
}

}  // namespace

uint32_t cc_checkpoint_offset(uint32_t offset) {
  ActiveFetch* fetch = active_fetch;
  if (fetch == nullptr) return cc_durable_offset(offset);
  if (fetch->file.get() >= 0 && co_fsync(fetch->ctx, fetch->file.get()) == 0) fetch->durable = offset;
  return fetch->durable;
}

uint16_t cc_get_file(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file,
                     const char* local_file, uint32_t open_flags, uint32_t offset, uint32_t length, uint16_t extend,
                     uint16_t* status, cc_progress_fn progress, uint16_t low, uint16_t high) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  return co_trc_fn_.ret(fetch(ctx, {session, glob, server_file, local_file, open_flags, offset, length, extend, status,
                                    progress, low, high}));
}


uint16_t cc_put_file(CO_CTX ctx, const uint8_t* session, const char* local_file, const dc_glob* glob,
                     const char* server_file, uint32_t open_flags, uint32_t offset, uint32_t length,
                     const void* env_patch, cc_progress_fn progress, uint16_t low, uint16_t high) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  co::FileHandle file(ctx);
  if (uint16_t rc = co_open(ctx, local_file, CO_O_RDONLY, file.out())) {
    co_trc2(ctx, 2, TRC_CC, "cc_put_file", "Failed to open local source file %s; rc = %hx", local_file, rc);
    return co_trc_fn_.quit(rc);
  }
  FILE_SUMMARY source{};
  uint16_t attr_len = 0;
  if (uint16_t rc = co_get_mod(ctx, local_file, &attr_len, nullptr, &source); rc != 0 && rc != CO_RC_ATTR_BUF_SMALL)
    return co_trc_fn_.quit(rc);
  if (offset != 0) {
    int32_t at = 0;
    if (uint16_t rc = co_lseek(ctx, file.get(), static_cast<int32_t>(offset), 0, &at)) {
      co_trc2(ctx, 2, TRC_CC, "cc_put_file", "Seek to offset in local file failed; rc = %hx", rc);
      return co_trc_fn_.quit(rc);
    }
  }
  co::TaskMemory block(ctx, kBlockLen, "CC_PTS");
  if (block.get() == nullptr) return co_trc_fn_.quit(no_block(ctx));
  auto* b = block.get<uint8_t>();
  start_block(b, kPutCode, session, glob, server_file);
  put_header(b, source, open_flags, offset);

  Progress steps(progress, low, high);
  // Without a length the remainder only keeps the loop going: the send
  // ends at the end of the file.
  uint32_t remaining = kPutMax;
  uint16_t chunk = kPutMax;
  if (length == 0) {
    steps.plan(source.size > offset ? source.size - offset : 0, kPutMax);
  } else {
    remaining = length;
    chunk = static_cast<uint16_t>(std::min<uint32_t>(length, kPutMax));
    steps.plan(length, kPutMax);
  }
  const void* patch = env_patch;
  uint16_t rc = 0;
  do {
    uint16_t count = chunk;
    if ((rc = co_read(ctx, file.get(), b + kPutData, &count)) != 0) {
      co_trc2(ctx, 2, TRC_CC, "cc_put_file", "Error reading local source file %s; rc = %hx", local_file, rc);
      break;
    }
    bytes::store16le(b + kPutCount, count);
    if (patch != nullptr) {
      // The patch covers the envelope's bytes 24 to 683: a shorter first
      // chunk cannot take it, and nothing has been sent yet.
      if (count < CC_ENV_PATCH_AT + CC_ENV_PATCH_LEN) {
        co_log2(ctx, KVXCC004E, nullptr, CO_MSG_LOG, nullptr, "%hu|%u|%s", count, CC_ENV_PATCH_AT + CC_ENV_PATCH_LEN,
                local_file);
        rc = CC_ERR_SHORT_READ;
        break;
      }
      std::memcpy(b + kPutData + CC_ENV_PATCH_AT, patch, CC_ENV_PATCH_LEN);
      patch = nullptr;
    }
    uint16_t mode = mode_of(b);
    if (length != 0) {
      if (count != chunk) {
        log_short(ctx, "cc_put_file", chunk, count, local_file);
        rc = CC_ERR_SHORT_COUNT;
        break;
      }
      remaining -= count;
      chunk = static_cast<uint16_t>(std::min<uint32_t>(remaining, kPutMax));
    } else if (count == 0) {
      set_mode(b, mode | kModeLast);
      rc = cc_send_rb(ctx, b);
      break;
    }
    if (count < kPutMax) lower_length(b, count, kPutMax);
    // The chunk that ends the length asked for is the last one also when
    // it is whole, so that the server closes and dates its file.
    if (count < kPutMax || (length != 0 && remaining == 0)) mode |= kModeLast;
    set_mode(b, mode);
    if ((rc = cc_send_rb(ctx, b)) != 0) {
      co_trc2(ctx, 2, TRC_CC, "cc_put_file", "Error putting file to server; rc = %hx", rc);
      break;
    }
    if (mode & kModeLast) break;
    set_mode(b, kModeNext);
    bytes::store32le(b + kPutFlags, kPutFlagsLater);
    steps.step(ctx, bytes::load32le(b + kPutOffset));
  } while (remaining != 0);
  file.close();
  if (rc == CO_RC_FILE_NOT_FOUND) {
    char dotted[DC_GLOB_DOT_MAX + 1] = "";
    if (glob != nullptr) co_glob_to_dot(ctx, dotted, glob);
    // A file named by its global name: the server's answer says where it
    // looked for its place.
    const std::string place(server_file != nullptr && *server_file != '\0'
                                ? std::string_view(server_file)
                                : bytes::field_get(reinterpret_cast<const char*>(b + kServerName), kServerNameLen - 1));
    co_log2(ctx, KVXCC006E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted, place.c_str());
  }
  return co_trc_fn_.ret(rc);
}

// ---- change files ----------------------------------------------------------------

namespace {

bool has_signature(const CF_ENVELOPE& env, const char* signature) {
  return bytes::field_get(env.signature, sizeof env.signature) == signature;
}

// The first part of a change file into `local`: the envelope first, then
// the rest of the first part; a file of the older format whole. The
// envelope read is left in `env`.
uint16_t get_cf_part_1(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file, const char* local,
                       CF_ENVELOPE* env, const char* log_name, uint16_t extend, uint16_t* status,
                       cc_progress_fn progress, uint16_t low, uint16_t high) {
  if (progress != nullptr) progress(nullptr, 0, low);
  // A server file shorter than an envelope cannot be of the current
  // format: what came is left for the open to judge.
  uint16_t rc = fetch(ctx, {session, glob, server_file, local, CC_FLAGS_CREATE, 0, CF_ENVELOPE_LEN, extend, status,
                            nullptr, 0, 0, true});
  if (rc != 0 && rc != CC_ERR_SHORT_COUNT) {
    co_trc2(ctx, 2, TRC_CC, "get_cf_part_1", "Failed to transfer CF envelope data; rc = %hx", rc);
    return rc;
  }
  cfhandle h{};
  h.handle = -1;
  rc = cc_open(ctx, local, CO_O_DENYWR, CC_OPEN_READ, log_name, &h, env);
  if (rc == 0 && env->part1_len < CF_ENVELOPE_LEN)
    rc = cc_damaged(ctx, h.handle, offsetof(CF_ENVELOPE, part1_len), "the first part ends inside the envelope");
  cc_close(ctx, &h);
  if (rc == 0) {
    const auto mid = static_cast<uint16_t>(low + (high - low) * 5 / 100);
    if (progress != nullptr) progress(nullptr, 0, mid);
    // A first part of the envelope alone is complete already (a length of
    // 0 would fetch the whole file).
    if (env->part1_len == CF_ENVELOPE_LEN) return 0;
    rc = fetch(ctx, {session, glob, server_file, local, CC_FLAGS_APPEND, CF_ENVELOPE_LEN,
                     env->part1_len - CF_ENVELOPE_LEN, extend, status, progress, mid, high});
    if (rc != 0) co_trc2(ctx, 2, TRC_CC, "get_cf_part_1", "Failed to transfer rest of CF envelope data; rc = %hx", rc);
    return rc;
  }
  if (rc != CC_ERR_SIGNATURE) return rc;
  // The older format: the whole file, then its own reader.
  rc = fetch(ctx, {session, glob, server_file, local, CC_FLAGS_CREATE, 0, 0, extend, status, nullptr, 0, 0});
  if (rc != 0) return rc;
  rc = cc_open_qlon2_cf(ctx, local, CO_O_DENYWR, CC_OPEN_READ, log_name, &h, env);
  cc_close(ctx, &h);
  return rc;
}

}  // namespace

uint16_t cc_get_cf(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file, const char* local_file,
                   const char* log_name, cc_progress_fn progress, uint16_t low, uint16_t high) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  CF_ENVELOPE env{};
  uint16_t status = CC_XSTATUS_NONE;
  return co_trc_fn_.ret(get_cf_part_1(ctx, session, glob, server_file, local_file, &env, log_name, CC_NO_EXTEND,
                                      &status, progress, low, high));
}

uint16_t cc_get_cf_parts(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const char* first_file,
                         const char* second_file, uint16_t extend, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  char dotted[DC_GLOB_DOT_MAX + 1] = "";
  co_glob_to_dot(ctx, dotted, glob);
  CF_ENVELOPE env{};
  uint16_t rc = get_cf_part_1(ctx, session, glob, nullptr, first_file, &env, dotted, extend, status, nullptr, 0, 0);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_CC, "cc_get_cf_parts", "Failed to transfer first part of Change File; rc = %hx", rc);
    return co_trc_fn_.quit(rc);
  }
  if (has_signature(env, CC_QLON2_SIGNATURE)) return co_trc_fn_.ret(CC_ERR_OLD_FORMAT);
  if (env.split_flag == 0) {
    rc = fetch(ctx, {session, glob, nullptr, first_file, CC_FLAGS_APPEND, env.part1_len, 0, extend, status, nullptr,
                     0, 0});
    if (rc != 0)
      co_trc2(ctx, 2, TRC_CC, "cc_get_cf_parts", "Failed to append rest of CF data to %s; rc = %hx", first_file, rc);
  } else {
    rc = fetch(ctx, {session, glob, nullptr, second_file, CC_FLAGS_CREATE, env.part1_len, 0, extend, status, nullptr,
                     0, 0});
    if (rc != 0) co_trc2(ctx, 2, TRC_CC, "cc_get_cf_parts", "Error writing to 2nd Change File; rc = %hx", rc);
  }
  return co_trc_fn_.ret(rc);
}
