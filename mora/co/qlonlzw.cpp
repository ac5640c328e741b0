// QLONLZW compression: the step operations over the coder of lzw_codec.h and
// the file operation (format in qlonlzw.h).
//
// Step states keep their place between calls in two ways: bytes the coder
// made but the caller's output buffer had no room for wait in the coder's
// pending bytes, and a code split across two input buffers waits in the
// decoder's bit accumulator. Neither changes the stream.
//
// The file operation writes its result to a temporary file beside the
// destination and puts it in place through the platform's durable replace
// (flush, rename, flush the directory), or, for a caller that flushes a
// whole tree at its checkpoint, renames it unflushed. A failure removes the
// temporary file, so no partial or damaged destination is ever left behind;
// a failed directory flush fails the operation as well. A large
// decompression writes its file of its own on a second thread (WriteBehind),
// so that the page-cache copy and the start of the disk's work run beside
// the decoding; the flush comes after the last byte is written, and a failed
// write fails the operation with the code and log lines of a write made on
// the caller's thread. Compression into a file the caller holds open
// (co_lzw_compress_into) writes the same bytes there from its position,
// with no file of its own: the caller's file is not in place until the
// caller puts it there.
//
// A decompression may also follow its source while a transfer writes it
// (co_lzw_follower): the decoding runs on a thread of its own, reading what
// the writer has appended, into a temporary file of the caller's naming
// (written behind as above); the take, on the caller's thread, puts it in
// place as the file operation would, but only when the complete source is
// one that the file operation decompresses the normal way to the same data.
#include "mora/co/qlonlzw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/msg/compress.h"
#include "mora/co/msg/memory.h"
#include "mora/co/trace.h"
#include "platform/file.h"
#include "platform/file_replace.h"

namespace {

using kvx::lzw::crc32_final;
using kvx::lzw::crc32_update;
using kvx::lzw::kCrc32Init;

constexpr uint32_t kFileBufferSize = 64000;
// What the operation writes to a file of its own goes to the disk every
// few megabytes, while it works on: the flush before the rename then
// waits only for the last of it.
constexpr uint64_t kWritebackStep = 8u << 20;
constexpr uint16_t kPlainPiece = 61440;
// Decompressed data this long or longer is written behind the decoding.
constexpr uint32_t kBehindFrom = 4u << 20;
// What is written behind goes in pieces that end where a multiple of
// kPieceBytes of the file does: writes of the decoder's odd-sized outputs
// would leave the file in the page cache's smallest units, which the writes,
// the read for a transfer and the removal of the file then pay for page by
// page. Pieces queued for the writing thread at most (2 MB), and the count
// that wakes it (a wake-up per piece costs the decoding more than the
// writes it hands over).
constexpr size_t kPieceBytes = 64u << 10;
constexpr size_t kPiecesMost = 32;
constexpr size_t kPiecesWaking = 8;

struct Buffers {
  std::unique_ptr<uint8_t[]> in, out;
  uint32_t in_capacity = 0, out_capacity = 0;
  bool allocate(uint32_t in_size, uint32_t out_size) {
    in_capacity = std::max<uint32_t>(in_size, 1);
    out_capacity = out_size;
    in.reset(new (std::nothrow) uint8_t[in_capacity]);
    out.reset(new (std::nothrow) uint8_t[out_capacity]);
    return in && out;
  }
};

// Hands pending bytes to the caller's output buffer; true when all went.
template <class OnByteRun>
bool drain(std::span<const uint8_t> pending, size_t& taken, co_lzw_state& s, uint32_t capacity,
           OnByteRun on_run) {
  size_t n = std::min<size_t>(pending.size() - taken, capacity - s.output_length);
  if (n == 0) return taken == pending.size();
  std::memcpy(s.output_buffer + s.output_length, pending.data() + taken, n);
  on_run(std::span<const uint8_t>(pending.data() + taken, n));
  s.output_length += uint32_t(n);
  taken += n;
  return taken == pending.size();
}

struct CompressState : co_lzw_state {
  Buffers buf;
  kvx::lzw::Encoder enc;
  uint32_t total = 0;
  uint32_t in_length = 0, in_pos = 0;
  bool need_input = true, input_ended = false, finished = false;
  size_t taken = 0;  // of the coder's pending bytes
  uint32_t crc_data = kCrc32Init, crc_stream = kCrc32Init;
  uint64_t stream_length = 0;
};

struct DecompressState : co_lzw_state {
  explicit DecompressState(const COMPRESSIONINFO& h) : header(h), dec(h.uncompressed_length) {}
  Buffers buf;
  COMPRESSIONINFO header;
  kvx::lzw::Decoder dec;
  uint32_t in_length = 0, in_pos = 0;
  bool need_input = true, input_ended = false;
  uint64_t consumed = 0;  // bytes of the code stream handed to the decoder
  uint32_t crc_data = kCrc32Init;
};

// Takes the input the caller placed after a 306; true when there was a refill.
template <class State>
bool take_input(State& s) {
  if (!s.need_input) return false;
  s.need_input = false;
  s.in_length = std::min(s.input_buffer_length, s.buf.in_capacity);
  s.in_pos = 0;
  if (s.in_length == 0) s.input_ended = true;
  return true;
}

template <class State>
uint16_t ask_input(State& s) {
  s.need_input = true;
  s.input_buffer_length = s.buf.in_capacity;
  return CO_RC_LZW_NEED_INPUT;
}

// Writes a file on a thread of its own: the bytes handed over are gathered
// into pieces that end on a multiple of kPieceBytes in the file (the last
// where the data ends), written in order, each as co_write writes it (a
// write per piece, the same fault points), kPiecesWaking or more at a time,
// and the disk's work on them is started every kWritebackStep.
// The first failed write stops the writing; its errno comes back from the
// next hand-over and from finish(), for the caller's thread to report.
class WriteBehind {
 public:
  // `written` bytes are in the file already, `handed` of them given to the
  // disk's work.
  WriteBehind(int fd, uint64_t written, uint64_t handed)
      : fd_(fd),
        written_(written),
        handed_(handed),
        gathered_(written),
        gathering_room_(kPieceBytes - written % kPieceBytes),
        thread_([this] { run(); }) {
    gathering_.reserve(kPieceBytes);
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() { finish(); }

  // Copies `data` into the piece being gathered, queueing each piece that
  // is complete (waiting while kPiecesMost are queued): 0, or the errno of
  // a failed write.
  int put(std::span<const uint8_t> data) {
    while (!data.empty()) {
      const size_t n = std::min(data.size(), gathering_room_);
      gathering_.insert(gathering_.end(), data.begin(), data.begin() + ptrdiff_t(n));
      gathering_room_ -= n;
      data = data.subspan(n);
      if (gathering_room_ == 0)
        if (const int err = queue_gathered(); err != 0) return err;
    }
    std::lock_guard<std::mutex> g(lock_);
    return err_;
  }

  // Queues what is gathered, waits until every piece is written and the
  // thread has ended: 0, or the errno of the first failed write.
  int finish() {
    if (thread_.joinable()) {
      if (!gathering_.empty()) queue_gathered();
      {
        std::lock_guard<std::mutex> g(lock_);
        ending_ = true;
      }
      work_.notify_one();
      thread_.join();
    }
    return err_;
  }

 private:
  // Hands the piece gathered to the thread, waiting while kPiecesMost are
  // queued, and starts the next one from a spare: 0, or the errno of a
  // failed write.
  int queue_gathered() {
    std::unique_lock<std::mutex> l(lock_);
    waiting_ = true;
    room_.wait(l, [this] { return err_ != 0 || queued_.size() < kPiecesMost; });
    waiting_ = false;
    if (err_ != 0) return err_;
    gathered_ += gathering_.size();
    queued_.push_back(std::move(gathering_));
    if (queued_.size() == kPiecesWaking) work_.notify_one();
    std::vector<uint8_t> next;
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    l.unlock();
    next.clear();
    next.reserve(kPieceBytes);
    gathering_ = std::move(next);
    gathering_room_ = kPieceBytes - gathered_ % kPieceBytes;
    return 0;
  }

  // Once woken, writes until nothing is queued.
  void run() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
      work_.wait(l, [this] { return ending_ || queued_.size() >= kPiecesWaking; });
      if (queued_.empty()) return;
      while (!queued_.empty()) {
        std::vector<uint8_t> piece = std::move(queued_.front());
        queued_.pop_front();
        const bool go_on = err_ == 0;
        l.unlock();
        const int err = go_on ? write(piece) : 0;
        l.lock();
        if (err_ == 0) err_ = err;
        spare_.push_back(std::move(piece));
        if (waiting_) room_.notify_one();
      }
    }
  }

  int write(std::span<const uint8_t> piece) {
    if (const int err = co_write_bytes(fd_, piece.data(), piece.size()); err != 0) return err;
    written_ += piece.size();
    handed_ = plat::start_write_back(fd_, handed_, written_, kWritebackStep);
    return 0;
  }

  const int fd_;
  uint64_t written_, handed_;  // the thread's own
  // The caller's own: the bytes queued so far (the file's length once they
  // are written), the piece being gathered and its room to the next
  // multiple of kPieceBytes.
  uint64_t gathered_;
  std::vector<uint8_t> gathering_;
  size_t gathering_room_;
  std::mutex lock_;
  std::condition_variable work_;  // the thread waits on it for pieces
  std::condition_variable room_;  // the caller waits on it for room
  std::deque<std::vector<uint8_t>> queued_;
  std::vector<std::vector<uint8_t>> spare_;
  int err_ = 0;
  bool waiting_ = false;  // the caller waits for room
  bool ending_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

// ---- Step operations ---------------------------------------------------------

uint16_t co_open_compress(CO_CTX ctx, co_lzw_state** state, uint32_t total_length, uint32_t input_size,
                          uint32_t output_size) {
  CO_TRACE_FUNCTION(ctx);
  *state = nullptr;
  std::unique_ptr<CompressState> s(new (std::nothrow) CompressState);
  if (!s || !s->buf.allocate(input_size, std::max<uint32_t>(output_size, 6))) return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  s->total = total_length;
  s->input_buffer = s->buf.in.get();
  s->input_buffer_length = s->buf.in_capacity;
  s->output_buffer = s->buf.out.get();
  s->output_length = 0;
  *state = s.release();
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_compress(co_lzw_state* state) {
  auto& s = *static_cast<CompressState*>(state);
  if (take_input(s)) s.crc_data = crc32_update(s.crc_data, {s.input_buffer, s.in_length});
  s.output_length = 0;
  auto count_out = [&s](std::span<const uint8_t> run) {
    s.crc_stream = crc32_update(s.crc_stream, run);
    s.stream_length += run.size();
  };
  for (;;) {
    if (!drain(s.enc.out().pending(), s.taken, s, s.buf.out_capacity, count_out)) return CO_RC_LZW_OUTPUT_FULL;
    s.enc.out().clear_pending();
    s.taken = 0;
    if (s.finished) return CO_RC_LZW_DONE;
    if (s.in_pos < s.in_length) {
      s.enc.push({s.input_buffer + s.in_pos, s.in_length - s.in_pos});
      s.in_pos = s.in_length;
      continue;
    }
    if (s.enc.bytes_read() < s.total && !s.input_ended) return ask_input(s);
    if (s.enc.bytes_read() > 0) s.enc.finish();
    s.finished = true;
  }
}

void co_close_compress(CO_CTX ctx, co_lzw_state* state, COMPRESSIONINFO* header) {
  CO_TRACE_FUNCTION(ctx);
  std::unique_ptr<CompressState> s(static_cast<CompressState*>(state));
  if (s && header)
    *header = {uint32_t(s->enc.bytes_read()), uint32_t(s->stream_length), crc32_final(s->crc_data),
               crc32_final(s->crc_stream)};
}

uint16_t co_open_decompress(CO_CTX ctx, co_lzw_state** state, uint32_t input_size, uint32_t output_size,
                            const COMPRESSIONINFO* header) {
  CO_TRACE_FUNCTION(ctx);
  *state = nullptr;
  std::unique_ptr<DecompressState> s(new (std::nothrow) DecompressState(*header));
  if (!s || !s->buf.allocate(input_size, std::max<uint32_t>(output_size, 1))) return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  s->input_buffer = s->buf.in.get();
  s->input_buffer_length = s->buf.in_capacity;
  s->output_buffer = s->buf.out.get();
  s->output_length = 0;
  *state = s.release();
  return co_trc_fn_.ret(CO_OK);
}

// The decoder reads the input buffer in place: it is handed over whole and
// refilled only when the decoder has used it up.
uint16_t co_decompress(co_lzw_state* state) {
  auto& s = *static_cast<DecompressState*>(state);
  take_input(s);
  s.output_length = 0;
  const uint16_t rc = [&s] {
    for (;;) {
      s.output_length += uint32_t(s.dec.run({s.output_buffer + s.output_length, s.buf.out_capacity - s.output_length}));
      if (s.dec.has_pending()) return CO_RC_LZW_OUTPUT_FULL;
      if (s.dec.done()) return CO_RC_LZW_DONE;
      // The decoder needs more bits. A stream that ends before the data is
      // complete ends the step; the close then reports the shortfall.
      if (s.consumed >= s.header.compressed_length || s.input_ended) return CO_RC_LZW_DONE;
      if (s.in_pos == s.in_length) return ask_input(s);
      const uint32_t room = uint32_t(std::min<uint64_t>(s.in_length - s.in_pos, s.header.compressed_length - s.consumed));
      s.dec.feed({s.input_buffer + s.in_pos, room});
      s.in_pos += room;
      s.consumed += room;
    }
  }();
  s.crc_data = crc32_update(s.crc_data, {s.output_buffer, s.output_length});
  return rc;
}

uint16_t co_close_decompress(CO_CTX ctx, co_lzw_state* state) {
  CO_TRACE_FUNCTION(ctx);
  std::unique_ptr<DecompressState> s(static_cast<DecompressState*>(state));
  bool ok = !s->dec.bad() && s->dec.produced() == s->header.uncompressed_length &&
            crc32_final(s->crc_data) == s->header.crc_data;
  return co_trc_fn_.ret(ok ? CO_OK : CO_RC_COMPRESS_CHECK);
}

// ---- File operation ----------------------------------------------------------------

namespace {

using co::bytes::load32be;
using co::bytes::store32be;

using Handle = co::FileHandle;

// One run of the file operation: names, handles, the message inserts.
class LzwFileOp {
 public:
  LzwFileOp(CO_CTX ctx, uint16_t action, const char* source, const char* destination, bool caller_flushes)
      : ctx_(ctx), action_(action), source_(source), destination_(destination), src_(ctx), dst_(ctx) {
    co_action_word(ctx, action, word_, sizeof word_);
    replace_.emplace(destination_);
    if (caller_flushes) replace_->leave_flush_to_caller();
  }
  // Into a file the caller holds open: no replace of a file of its own.
  LzwFileOp(CO_CTX ctx, const char* source, const char* destination)
      : ctx_(ctx), action_(CO_COMPRESS), source_(source), destination_(destination), src_(ctx), dst_(ctx) {
    co_action_word(ctx, action_, word_, sizeof word_);
  }
  uint16_t run();
  // Decompresses the `length` bytes of the open file `source` from its
  // position on; leaves it just after them.
  uint16_t run_range(int32_t source, uint32_t length);
  // Compresses the `length` bytes of the open file `source` from its
  // position on into the open file `destination` from its position on;
  // leaves both just after what was read and written.
  uint16_t run_into(int32_t source, uint32_t length, int32_t destination, uint32_t* written);

 private:
  int32_t src() const { return borrowed_ >= 0 ? borrowed_ : src_.get(); }
  int32_t dst() const { return dst_borrowed_ >= 0 ? dst_borrowed_ : dst_.get(); }
  uint16_t start_range(int32_t source, uint32_t length);
  uint16_t open_files();
  uint16_t open_destination();
  uint16_t read_source(void* buffer, uint16_t* n);
  uint16_t rewind_source();
  uint16_t compress();
  uint16_t decompress();
  uint16_t pump(co_lzw_state* state, uint16_t (*step)(co_lzw_state*));
  uint16_t plain_copy();
  uint16_t restart_destination();
  uint16_t write_out(const void* data, uint32_t length);
  uint16_t write_piece(const uint8_t* data, uint16_t length);
  void write_behind();
  uint16_t finish_behind();
  void start_writeback();
  uint16_t commit();
  uint16_t cut_borrowed_destination();
  bool damaged(const COMPRESSIONINFO& h);
  uint16_t fail_source(uint16_t rc) { return fail(KVXCO121E, rc); }
  uint16_t fail_destination(uint16_t rc) { return rc == DBE_DISK_FULL ? rc : fail(KVXCO122E, rc); }
  uint16_t fail(uint16_t msg, uint16_t rc) {
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%hu", word_, source_.c_str(),
            destination_.c_str(), rc);
    return CO_RC_LZW_FILE;
  }

  CO_CTX ctx_;
  uint16_t action_;
  std::string source_, destination_;
  char word_[64] = "";
  std::optional<plat::FileReplace> replace_;  // removes the temporary file unless committed
  Handle src_, dst_;           // closed before the replace removes anything
  std::optional<WriteBehind> behind_;  // ends before the destination closes
  int32_t borrowed_ = -1;      // the caller's source, not closed here
  int32_t dst_borrowed_ = -1;  // the caller's destination, not closed here
  uint32_t base_ = 0;          // where the source's data starts in its file
  uint32_t dst_base_ = 0;      // where the data goes in the caller's destination
  uint32_t dst_end_ = 0;       // the caller's destination's length before
  bool restarted_ = false;     // the destination was written again from its start
  uint64_t n_written_ = 0;     // to a destination of its own, since it was (re)opened
  uint64_t n_handed_ = 0;      // of them, whose write-back was started
  uint32_t length_ = 0;        // L, the source's length
  uint32_t read_ = 0;          // of it, read so far
};

uint16_t LzwFileOp::open_destination() {
  if (uint16_t rc = co_open(ctx_, replace_->temp().c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_EXCL | CO_O_QUIET,
                            dst_.out());
      rc != CO_OK)
    return fail_destination(rc);
  return CO_OK;
}

uint16_t LzwFileOp::open_files() {
  if (uint16_t rc = co_open(ctx_, source_.c_str(), CO_O_RDONLY | CO_O_QUIET, src_.out()); rc != CO_OK)
    return fail_source(rc);
  if (uint16_t rc = open_destination(); rc != CO_OK) return rc;
  int32_t end = 0, start = 0;
  if (uint16_t rc = co_lseek(ctx_, src_.get(), 0, 2, &end); rc != CO_OK) return fail_source(rc);
  if (uint16_t rc = co_lseek(ctx_, src_.get(), 0, 0, &start); rc != CO_OK) return fail_source(rc);
  length_ = uint32_t(end);
  return CO_OK;
}

// Reads on in the source's data, never past its end.
uint16_t LzwFileOp::read_source(void* buffer, uint16_t* n) {
  *n = uint16_t(std::min<uint32_t>(*n, length_ - read_));
  if (*n == 0) return CO_OK;
  if (uint16_t rc = co_read(ctx_, src(), buffer, n); rc != CO_OK) return rc;
  read_ += *n;
  return CO_OK;
}

uint16_t LzwFileOp::rewind_source() {
  int32_t pos = 0;
  if (uint16_t rc = co_lseek(ctx_, src(), int32_t(base_), 0, &pos); rc != CO_OK) return fail_source(rc);
  read_ = 0;
  return CO_OK;
}

uint16_t LzwFileOp::write_out(const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    uint16_t n = uint16_t(std::min<uint32_t>(length, 0xFFFF));
    if (uint16_t rc = write_piece(p, n); rc != CO_OK) return fail_destination(rc);
    p += n;
    length -= n;
    n_written_ += n;
  }
  start_writeback();
  return CO_OK;
}

uint16_t LzwFileOp::write_piece(const uint8_t* data, uint16_t length) {
  if (!behind_) return co_write(ctx_, dst(), data, length);
  const int err = behind_->put({data, length});
  return err == 0 ? CO_OK : co_write_failed(ctx_, dst_.get(), err);
}

// From here on the destination of its own is written on a second thread;
// without one the writes stay on this thread.
void LzwFileOp::write_behind() {
  if (dst_borrowed_ >= 0) return;
  try {
    behind_.emplace(dst_.get(), n_written_, n_handed_);
  } catch (const std::system_error&) {
  }
}

// Every piece handed over written, the writing thread ended: 0 or the code
// of the failed write.
uint16_t LzwFileOp::finish_behind() {
  if (!behind_) return CO_OK;
  const int err = behind_->finish();
  behind_.reset();
  return err == 0 ? CO_OK : co_write_failed(ctx_, dst_.get(), err);
}

// Only starts the disk's work; the flush at the commit is what waits for it.
void LzwFileOp::start_writeback() {
  if (dst_borrowed_ < 0 && !behind_)
    n_handed_ = plat::start_write_back(dst_.get(), n_handed_, n_written_, kWritebackStep);
}

uint16_t LzwFileOp::plain_copy() {
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPlainPiece]);
  if (!piece) {
    co_log2(ctx_, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", "plain copy buffer", unsigned(kPlainPiece));
    return CO_RC_LZW_FILE;
  }
  if (uint16_t rc = rewind_source(); rc != CO_OK) return rc;
  for (;;) {
    uint16_t n = kPlainPiece;
    if (uint16_t rc = read_source(piece.get(), &n); rc != CO_OK) return fail_source(rc);
    if (uint16_t rc = write_out(piece.get(), n); rc != CO_OK) return rc;
    if (n < kPlainPiece) return CO_OK;
  }
}

uint16_t LzwFileOp::restart_destination() {
  if (dst_borrowed_ >= 0) {
    restarted_ = true;
    int32_t pos = 0;
    if (uint16_t rc = co_lseek(ctx_, dst_borrowed_, int32_t(dst_base_), 0, &pos); rc != CO_OK)
      return fail_destination(rc);
    return CO_OK;
  }
  dst_.close();
  n_written_ = n_handed_ = 0;
  if (uint16_t rc = co_open(ctx_, replace_->temp().c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_QUIET,
                            dst_.out());
      rc != CO_OK)
    return fail_destination(rc);
  return CO_OK;
}

// Data stored unchanged after its longer compressed form: the caller's file
// must not keep the compressed form's tail behind it, unless the file was
// already that long before.
uint16_t LzwFileOp::cut_borrowed_destination() {
  int32_t pos = 0, end = 0;
  if (uint16_t rc = co_lseek(ctx_, dst_borrowed_, 0, 1, &pos); rc != CO_OK) return fail_destination(rc);
  if (uint16_t rc = co_lseek(ctx_, dst_borrowed_, 0, 2, &end); rc != CO_OK) return fail_destination(rc);
  const uint32_t keep = std::max(uint32_t(pos), dst_end_);
  if (uint32_t(end) > keep && ::ftruncate(dst_borrowed_, off_t(keep)) != 0) return fail_destination(DBE_IO_ERROR);
  if (uint16_t rc = co_lseek(ctx_, dst_borrowed_, pos, 0, &pos); rc != CO_OK) return fail_destination(rc);
  return CO_OK;
}

// A failed directory flush fails the operation too: the destination is in
// place but might not outlive a crash. The caller's own destination stays
// where it is, as the caller's.
uint16_t LzwFileOp::commit() {
  if (uint16_t rc = finish_behind(); rc != CO_OK) return fail_destination(rc);
  dst_.close();
  src_.close();
  if (!replace_) return restarted_ ? cut_borrowed_destination() : CO_OK;
  if (uint16_t rc = co_commit_replace(ctx_, *replace_); rc != CO_OK) return fail_destination(rc);
  return CO_OK;
}

uint16_t LzwFileOp::pump(co_lzw_state* state, uint16_t (*step)(co_lzw_state*)) {
  uint16_t result = CO_RC_LZW_NEED_INPUT;
  while (result != CO_RC_LZW_DONE) {
    if (result == CO_RC_LZW_NEED_INPUT) {
      uint16_t n = uint16_t(std::min<uint32_t>(state->input_buffer_length, 0xFFFF));
      if (uint16_t rc = read_source(state->input_buffer, &n); rc != CO_OK) return fail_source(rc);
      state->input_buffer_length = n;
    }
    result = step(state);
    if (uint16_t rc = write_out(state->output_buffer, state->output_length); rc != CO_OK) return rc;
  }
  return CO_OK;
}

uint16_t LzwFileOp::compress() {
  if (length_ <= kLzwStoreLimit) {
    co_log2(ctx_, KVXCO350W, nullptr, CO_MSG_LOG, nullptr, "%s", source_.c_str());
    if (uint16_t rc = plain_copy(); rc != CO_OK) return rc;
    if (uint16_t rc = commit(); rc != CO_OK) return rc;
    return CO_RC_NOT_COMPRESSED;
  }
  co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "calling make_headfile");
  uint8_t head[kLzwHeaderSize] = {};
  if (uint16_t rc = write_out(head, sizeof head); rc != CO_OK) return rc;
  co_lzw_state* state = nullptr;
  if (uint16_t rc = co_open_compress(ctx_, &state, length_, kFileBufferSize, kFileBufferSize); rc != CO_OK)
    return fail(KVXCO123E, rc);
  co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "compressing data");
  uint16_t rc = pump(state, co_compress);
  COMPRESSIONINFO h{};
  co_close_compress(ctx_, state, &h);
  if (rc != CO_OK) return rc;
  co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "file length after compression : %d", int(h.compressed_length));
  co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "check compression efficiency");
  if (h.uncompressed_length < h.compressed_length) {
    co_log2(ctx_, KVXCO350W, nullptr, CO_MSG_LOG, nullptr, "%s", source_.c_str());
    if (uint16_t r = restart_destination(); r != CO_OK) return r;
    if (uint16_t r = plain_copy(); r != CO_OK) return r;
    return commit();
  }
  store32be(head, h.uncompressed_length);
  store32be(head + 4, h.compressed_length);
  store32be(head + 8, h.crc_data);
  store32be(head + 12, h.crc_stream);
  int32_t pos = 0;
  if (uint16_t r = co_lseek(ctx_, dst(), int32_t(dst_base_), 0, &pos); r != CO_OK) return fail_destination(r);
  if (uint16_t r = write_out(head, sizeof head); r != CO_OK) return r;
  if (dst_borrowed_ >= 0)  // on behind the stream, for what the caller writes next
    if (uint16_t r = co_lseek(ctx_, dst_borrowed_, int32_t(dst_base_ + kLzwHeaderSize + h.compressed_length), 0, &pos);
        r != CO_OK)
      return fail_destination(r);
  return commit();
}

// Whether a header that does not match the file's length belongs to a
// compressed file that was cut short or lengthened (rather than to data that
// was stored unchanged): the header must be one the coder writes, and the
// bytes behind it must carry it out - the code stream's CRC where the whole
// stream is there, else a code stream that decodes as this format's coder
// writes it for at least kMinCodes codes. Arbitrary data fails the decode
// within a few codes.
bool LzwFileOp::damaged(const COMPRESSIONINFO& h) {
  constexpr uint64_t kMinCodes = 8;
  const uint64_t available = length_ - kLzwHeaderSize;
  if (h.uncompressed_length <= kLzwStoreLimit || h.compressed_length == 0 ||
      h.compressed_length > h.uncompressed_length)
    return false;
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPlainPiece]);
  if (!piece) return false;
  const uint64_t to_read = std::min<uint64_t>(available, h.compressed_length);
  uint32_t crc = kCrc32Init;
  kvx::lzw::Decoder dec(h.uncompressed_length, /*strict=*/true);
  std::vector<uint8_t> scratch(kvx::lzw::kCodes);  // the decoded data is not kept
  uint64_t done = 0;
  while (done < to_read) {
    uint16_t n = uint16_t(std::min<uint64_t>(to_read - done, kPlainPiece));
    if (read_source(piece.get(), &n) != CO_OK || n == 0) return false;
    crc = crc32_update(crc, {piece.get(), n});
    dec.feed({piece.get(), n});
    while (!dec.done() && !dec.wants_input()) dec.run(scratch);
    done += n;
  }
  if (available > h.compressed_length) return crc32_final(crc) == h.crc_stream;
  return !dec.bad() && dec.codes() >= kMinCodes;
}

uint16_t LzwFileOp::decompress() {
  TCB* tcb = co_tcb(ctx_);
  auto stored_unchanged = [&]() -> uint16_t {
    co_log2(ctx_, KVXCO309W, nullptr, CO_MSG_LOG, nullptr, "%s", source_.c_str());
    tcb->decompr_len = length_;
    if (uint16_t rc = plain_copy(); rc != CO_OK) return rc;
    return commit();
  };
  if (length_ < kLzwHeaderSize) return stored_unchanged();
  uint8_t head[kLzwHeaderSize];
  uint16_t n = sizeof head;
  if (uint16_t rc = read_source(head, &n); rc != CO_OK) return fail_source(rc);
  if (n < sizeof head) return fail(KVXCO124E, n);
  COMPRESSIONINFO h{load32be(head), load32be(head + 4), load32be(head + 8), load32be(head + 12)};
  if (h.compressed_length != length_ - kLzwHeaderSize) {
    if (damaged(h)) {
      co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "The header of %s does not match its length", source_.c_str());
      co_log2(ctx_, KVXCO125E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hu", source_.c_str(), destination_.c_str(),
              CO_RC_COMPRESS_CHECK);
      return CO_RC_LZW_FILE;
    }
    co_trc2(ctx_, 2, TRC_CO, "co_lzw_compress", "The file %s is not compressed", source_.c_str());
    return stored_unchanged();
  }
  co_lzw_state* state = nullptr;
  if (uint16_t rc = co_open_decompress(ctx_, &state, kFileBufferSize, kFileBufferSize, &h); rc != CO_OK)
    return fail(KVXCO123E, rc);
  tcb->decompr_len = h.uncompressed_length;
  if (h.uncompressed_length >= kBehindFrom) write_behind();
  uint16_t rc = pump(state, co_decompress);
  uint16_t check = co_close_decompress(ctx_, state);
  if (rc != CO_OK) return rc;
  if (check != CO_OK) {
    co_log2(ctx_, KVXCO125E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hu", source_.c_str(), destination_.c_str(),
            check);
    return CO_RC_LZW_FILE;
  }
  return commit();
}

uint16_t LzwFileOp::run() {
  co_log2(ctx_, KVXCO120I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word_, source_.c_str(), destination_.c_str());
  if (uint16_t rc = open_files(); rc != CO_OK) return rc;
  return action_ == CO_COMPRESS ? compress() : decompress();
}

uint16_t LzwFileOp::start_range(int32_t source, uint32_t length) {
  co_log2(ctx_, KVXCO120I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word_, source_.c_str(), destination_.c_str());
  borrowed_ = source;
  length_ = length;
  int32_t pos = 0;
  if (uint16_t rc = co_lseek(ctx_, source, 0, 1, &pos); rc != CO_OK) return fail_source(rc);
  base_ = uint32_t(pos);
  return CO_OK;
}

uint16_t LzwFileOp::run_range(int32_t source, uint32_t length) {
  if (uint16_t rc = start_range(source, length); rc != CO_OK) return rc;
  if (uint16_t rc = open_destination(); rc != CO_OK) return rc;
  if (uint16_t rc = decompress(); rc != CO_OK) return rc;
  int32_t pos = 0;
  if (uint16_t rc = co_lseek(ctx_, source, int32_t(base_ + length_), 0, &pos); rc != CO_OK) return fail_source(rc);
  return CO_OK;
}

uint16_t LzwFileOp::run_into(int32_t source, uint32_t length, int32_t destination, uint32_t* written) {
  *written = 0;
  if (uint16_t rc = start_range(source, length); rc != CO_OK) return rc;
  dst_borrowed_ = destination;
  int32_t at = 0, end = 0;
  if (uint16_t rc = co_lseek(ctx_, destination, 0, 1, &at); rc != CO_OK) return fail_destination(rc);
  if (uint16_t rc = co_lseek(ctx_, destination, 0, 2, &end); rc != CO_OK) return fail_destination(rc);
  if (uint16_t rc = co_lseek(ctx_, destination, at, 0, &at); rc != CO_OK) return fail_destination(rc);
  dst_base_ = uint32_t(at);
  dst_end_ = uint32_t(end);
  const uint16_t rc = compress();
  if (rc != CO_OK && rc != CO_RC_NOT_COMPRESSED) return rc;
  if (uint16_t r = co_lseek(ctx_, destination, 0, 1, &at); r != CO_OK) return fail_destination(r);
  *written = uint32_t(at) - dst_base_;
  return rc;
}

}  // namespace

uint16_t co_lzw_compress(CO_CTX ctx, uint16_t action, const char* source, const char* destination,
                         bool caller_flushes) {
  CO_TRACE_FUNCTION(ctx);
  LzwFileOp op(ctx, action, source, destination, caller_flushes);
  return co_trc_fn_.ret(op.run());
}

uint16_t co_lzw_decompress_range(CO_CTX ctx, int32_t source, uint32_t length, const char* source_name,
                                 const char* destination, bool caller_flushes) {
  CO_TRACE_FUNCTION(ctx);
  LzwFileOp op(ctx, CO_DECOMPRESS, source_name, destination, caller_flushes);
  return co_trc_fn_.ret(op.run_range(source, length));
}

uint16_t co_lzw_compress_into(CO_CTX ctx, int32_t source, uint32_t length, const char* source_name,
                              int32_t destination, const char* destination_name, uint32_t* written) {
  CO_TRACE_FUNCTION(ctx);
  LzwFileOp op(ctx, source_name, destination_name);
  return co_trc_fn_.ret(op.run_into(source, length, destination, written));
}

// ---- Following a file being written ---------------------------------------------

// The thread's reads wait for the writer: a read that finds nothing new
// waits until the source has grown or is complete. What it reads is checked
// twice over (the stream's CRC and the data's), so a read that met bytes
// the writer had not finished could only make the take refuse.
struct co_lzw_follower {
  co_lzw_follower(CO_CTX ctx, std::string source_name, std::string destination, std::string temp)
      : source(std::move(source_name)), replace(std::move(destination), std::move(temp)), dst(ctx) {}
  co_lzw_follower(const co_lzw_follower&) = delete;
  co_lzw_follower& operator=(const co_lzw_follower&) = delete;
  ~co_lzw_follower() {
    stop();
    if (src >= 0) ::close(src);
  }

  void start() {
    thread = std::thread([this] {
      try {
        decoded = decode();
      } catch (const std::system_error&) {  // no thread to write behind
      }
    });
  }
  void grown() {
    std::lock_guard<std::mutex> g(lock);
    ++generation;
    changed.notify_one();
  }
  // Ends the thread: once the source is read to its end, or at once.
  void finish(bool at_once) {
    {
      std::lock_guard<std::mutex> g(lock);
      complete = true;
      stopping = at_once;
    }
    changed.notify_one();
    if (thread.joinable()) thread.join();
  }
  void stop() { finish(true); }

  bool decode();
  size_t read_some(uint8_t* buffer, size_t capacity);
  bool read_full(uint8_t* buffer, size_t length);
  bool room_for(const COMPRESSIONINFO& h) const;

  std::string source;
  plat::FileReplace replace;  // the temporary file: removed unless taken
  co::FileHandle dst;         // the temporary file, written by the thread
  int src = -1;
  std::mutex lock;
  std::condition_variable changed;
  uint64_t generation = 0;  // of grown()
  bool complete = false, stopping = false;
  // The thread's own until it ends.
  uint64_t read_at = 0;
  COMPRESSIONINFO header{};
  bool decoded = false;
  std::thread thread;
};

// Bytes read at read_at; 0 at the end of a complete source, when stopped or
// on a failed read.
size_t co_lzw_follower::read_some(uint8_t* buffer, size_t capacity) {
  for (;;) {
    uint64_t seen;
    bool ended;
    {
      std::lock_guard<std::mutex> g(lock);
      if (stopping) return 0;
      seen = generation;
      ended = complete;  // before the read: once complete, a read of nothing is the end
    }
    const ssize_t n = ::pread(src, buffer, capacity, off_t(read_at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && ended)) return 0;
    if (n > 0) {
      read_at += uint64_t(n);
      return size_t(n);
    }
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return stopping || complete || generation != seen; });
  }
}

bool co_lzw_follower::read_full(uint8_t* buffer, size_t length) {
  for (size_t done = 0; done < length;) {
    const size_t n = read_some(buffer + done, length - done);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// The rest of the source and all of the data beside what the file system
// holds free: the follower must not take the room the transfer needs.
bool co_lzw_follower::room_for(const COMPRESSIONINFO& h) const {
  struct statvfs fs{};
  if (::fstatvfs(dst.get(), &fs) != 0) return false;
  const uint64_t needed = uint64_t(h.uncompressed_length) + h.compressed_length + kLzwHeaderSize;
  return uint64_t(fs.f_bavail) * fs.f_frsize > needed;
}

// What co_decompress does with the stream, as it arrives, the decoded data
// written behind the decoding as the file operation writes it; the whole
// stream is read for its CRC. True when the data is complete and both CRCs
// match the header.
bool co_lzw_follower::decode() {
  uint8_t head[kLzwHeaderSize];
  if (!read_full(head, sizeof head)) return false;
  using co::bytes::load32be;
  header = {load32be(head), load32be(head + 4), load32be(head + 8), load32be(head + 12)};
  if (header.uncompressed_length < kBehindFrom || !room_for(header)) return false;
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kFileBufferSize]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kFileBufferSize]);
  if (!in || !out) return false;
  kvx::lzw::Decoder dec(header.uncompressed_length);
  uint32_t crc_stream = kCrc32Init, crc_data = kCrc32Init;
  WriteBehind behind(dst.get(), 0, 0);
  for (uint64_t fed = 0; fed < header.compressed_length;) {
    const size_t n = read_some(in.get(), size_t(std::min<uint64_t>(kFileBufferSize, header.compressed_length - fed)));
    if (n == 0) return false;
    fed += n;
    crc_stream = crc32_update(crc_stream, {in.get(), n});
    dec.feed({in.get(), n});
    while (!dec.done() && !dec.wants_input()) {
      const size_t made = dec.run({out.get(), kFileBufferSize});
      crc_data = crc32_update(crc_data, {out.get(), made});
      if (behind.put({out.get(), made}) != 0) return false;
    }
    if (dec.bad()) return false;  // data stored unchanged, say: no use reading on
  }
  return behind.finish() == 0 && !dec.bad() && dec.produced() == header.uncompressed_length &&
         crc32_final(crc_data) == header.crc_data && crc32_final(crc_stream) == header.crc_stream;
}

co_lzw_follower* co_lzw_follow(CO_CTX ctx, const char* source, const char* destination, const char* temp) {
  CO_TRACE_FUNCTION(ctx);
  std::unique_ptr<co_lzw_follower> f(new (std::nothrow) co_lzw_follower(ctx, source, destination, temp));
  if (!f) return nullptr;
  f->src = ::open(source, O_RDONLY | O_CLOEXEC);
  if (f->src < 0 || co_open(ctx, temp, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_QUIET, f->dst.out()) != CO_OK)
    return nullptr;
  try {
    f->start();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return f.release();
}

void co_lzw_follow_grown(co_lzw_follower* follower) { follower->grown(); }

bool co_lzw_follow_take(CO_CTX ctx, co_lzw_follower* follower) {
  CO_TRACE_FUNCTION(ctx);
  co_lzw_follower& f = *follower;
  f.finish(false);
  struct stat st{};
  if (!f.decoded || ::fstat(f.src, &st) != 0 || uint64_t(st.st_size) != kLzwHeaderSize + f.header.compressed_length)
    return false;
  if (f.dst.close() != CO_OK || co_commit_replace(ctx, f.replace) != CO_OK) return false;
  char word[64];
  co_action_word(ctx, CO_DECOMPRESS, word, sizeof word);
  co_log2(ctx, KVXCO120I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word, f.source.c_str(), f.replace.path().c_str());
  co_trc2(ctx, 3, TRC_CO, "co_lzw_follow_take", "%s decoded as it was written", f.source.c_str());
  co_tcb(ctx)->decompr_len = f.header.uncompressed_length;
  return true;
}

void co_lzw_follow_end(co_lzw_follower* follower) { delete follower; }
