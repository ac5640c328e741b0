// The get/store service, receiving side: a server object stored from its
// byte stream (stream form: fs_gsread.cpp) as it arrives, 65535 bytes at a
// time, into the object file (record, header, tail) and the data object file.
//
// Storing one full buffer (r: where the bytes not yet placed start):
//   request, first buffer: everything before the content variable 0x1541 is
//     the header; without an allocation variable 0x153F all of it is
//   report: a segmented condition report 0x1532 is joined in place (the
//     2-byte lengths of its continuation segments dropped), then the whole
//     buffer is header
//   content: the segment lengths are dropped and the data compacted in place
//     behind r; a length split across two buffers is kept in the record
//     (one byte in seg_len with seg_consumed 1, or two bytes as seg_len)
//   after the last segment: tail
// Then last_byte grows by the stream bytes of the buffer. The record is
// rewritten (the data object flushed first) at the start of the content,
// whenever last_byte has grown by GS_DURABLE_SPAN since the record on disk
// was written, and after the last buffer: every write lands at an offset
// that the record gives, so the record on disk always tells a completed
// step and a broken transfer resumes at its last_byte + 1 (at most a span
// of the stream is sent again), without a flush for every buffer. Between
// two records the data object's write-back is started every megabyte, so
// that the disk writes while the store goes on.
//
// Every length read from the stream is checked against the bytes held before
// it is used; one that does not fit refuses the object (GS_RC_MALFORMED,
// KVXFS084E with the stream position) and leaves the files as the last
// completed step left them.
//
// States while storing: gs_init_write (object file open or created, data
// object open when named) -> gs_write (buffering; each full buffer stored)
// -> gs_term_write (last buffer stored or discarded; closed).

#include <cstring>
#include <optional>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/fs/fs_gs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"
#include "platform/file.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kModeReadWrite = 2;
constexpr uint16_t kBit15 = 0x8000;
constexpr uint16_t kLenMask = 0x7FFF;
constexpr const char* kFn = "GS_WRITE_OBJECT";
// Data object bytes written between two starts of their write-back.
constexpr uint32_t kWritebackStep = 1u << 20;

// One store of the write buffer.
class Store {
 public:
  // `last`: the object's last buffer, after which the record is written.
  Store(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* data_ufid, bool last)
      : ctx_(ctx), tws_(tws), rec_(tws->rec), b_(tws->write_buf), fill_(tws->fill), stream_fill_(tws->fill),
        data_ufid_(data_ufid), last_(last) {}

  uint16_t run() {
    // Once the content has been met, what is not content is tail, also
    // behind a data object of 0 bytes.
    uint16_t rc = rec_.in_content ? content() : rec_.content_id != 0 ? tail() : start();
    if (rc) return rc;
    rec_.last_byte += stream_fill_ - counted_;
    co_trc2(ctx_, 4, TRC_FS, kFn, "Cl byte now = %ld ", static_cast<long>(rec_.last_byte));
    if (!last_ && rec_.last_byte - tws_->durable_byte < GS_DURABLE_SPAN) return GS_RC_OK;
    return gs_write_hdr(ctx_, tws_);
  }

 private:
  // Refuses the object for a length that does not fit what is held.
  uint16_t refuse(size_t at, const char* what) {
    const unsigned long position = static_cast<unsigned long>(rec_.last_byte + at + 1);
    co_trc2(ctx_, 1, TRC_FS, kFn, "object refused at stream byte %lu: %s", position, what);
    co_log2(ctx_, KVXFS084E, nullptr, CO_MSG_LOG, nullptr, "%lu|%s", position, what);
    return GS_RC_MALFORMED;
  }

  uint16_t be16(size_t at) const { return bytes::load16be(b_ + at); }

  // GS_SEARCH_BUF: the offset of the variable `id` from `from` on, walking
  // the lengths as read. A length below 4 cannot step on: it refuses.
  std::optional<size_t> search(size_t from, uint16_t id, uint16_t& rc) {
    size_t at = from;
    while (fill_ - std::min<size_t>(at, fill_) >= 4) {
      const uint16_t ll = be16(at);
      if (be16(at + 2) == id) {
        co_trc2(ctx_, 5, TRC_FS, "GS_SEARCH_BUF", "ID found");
        return at;
      }
      if (ll < 4) {
        rc = refuse(at, "a variable length below 4");
        return std::nullopt;
      }
      at += ll;
    }
    co_trc2(ctx_, 5, TRC_FS, "GS_SEARCH_BUF", "id not found");
    return std::nullopt;
  }

  uint16_t append(int32_t fd, uint64_t offset, size_t from, size_t to, int point, const char* name) {
    if (to <= from) return GS_RC_OK;
    if (uint16_t rc = gs_write_at(fd, offset, b_ + from, static_cast<uint32_t>(to - from)))
      return gs_file_error(ctx_, rc, point, name);
    return GS_RC_OK;
  }

  uint16_t append_header(size_t to, int point) {
    uint16_t rc = append(tws_->obj_fd, uint64_t{GS_REC_LEN} + rec_.header_len, 0, to, point, tws_->obj_name);
    if (rc == GS_RC_OK) rec_.header_len += static_cast<uint32_t>(to);
    return rc;
  }

  // The first bytes of an object, or a request's header before its content.
  uint16_t start() {
    if (tws_->at_start) {
      if (fill_ < 4) return refuse(0, "the object ends inside its first variable");
      switch (be16(2)) {
        case SO_ID_REQUEST:
          rec_.report = 0;
          co_trc2(ctx_, 3, TRC_FS, kFn, "Object is a request");
          break;
        case SO_ID_REPORT:
          rec_.report = 1;
          co_trc2(ctx_, 3, TRC_FS, kFn, "Object is a report");
          break;
        default:
          co_log2(ctx_, KVXFS039E, nullptr, CO_MSG_LOG, nullptr, nullptr);
          return GS_RC_BAD_ID;
      }
    }
    return rec_.report ? report() : request();
  }

  uint16_t report() {
    if (tws_->at_start)
      if (uint16_t rc = join_snacr()) return rc;
    // Only the first buffer starts the object; later ones only add to it.
    tws_->at_start = 0;
    co_trc2(ctx_, 4, TRC_FS, kFn, "Now append report data to header");
    return append_header(fill_, 108);
  }

  // A condition report in segments becomes one variable of the summed length.
  uint16_t join_snacr() {
    uint16_t rc = GS_RC_OK;
    std::optional<size_t> found = search(0, SO_ID_SNACR, rc);
    if (!found || !(be16(*found) & kBit15)) return rc;
    const size_t at = *found;
    size_t total = be16(at) & kLenMask;
    if (total < 4 || total > fill_ - at) return refuse(at, "a condition report segment beyond the bytes held");
    size_t pos = at + total;
    for (uint16_t ll = be16(at); ll & kBit15;) {
      if (fill_ - pos < 2) return refuse(pos, "a condition report length beyond the bytes held");
      ll = be16(pos);
      const size_t seg = ll & kLenMask;
      if (seg < 2) return refuse(pos, "a condition report continuation length below 2");
      if (seg > fill_ - pos) return refuse(pos, "a condition report continuation beyond the bytes held");
      std::memmove(b_ + pos, b_ + pos + 2, fill_ - pos - 2);
      fill_ -= 2;
      total += seg - 2;
      pos += seg - 2;
    }
    if (total > kLenMask) return refuse(at, "a condition report longer than 32767 bytes");
    co_trc2(ctx_, 4, TRC_FS, kFn, "Total SNACR length = %d", static_cast<int>(total));
    bytes::store16be(b_ + at, static_cast<uint16_t>(total));
    return GS_RC_OK;
  }

  uint16_t request() {
    if (!tws_->at_start) {
      co_trc2(ctx_, 4, TRC_FS, kFn, "Just append data to header");
      return append_header(fill_, 107);
    }
    uint16_t rc = GS_RC_OK;
    std::optional<size_t> alloc = search(0, SO_ID_ALLOCATION, rc);
    if (rc) return rc;
    if (!alloc) {
      rec_.header_len = 0;
      tws_->at_start = 0;
      return append_header(fill_, 103);
    }
    if (fill_ - *alloc < 14) return refuse(*alloc, "an allocation variable cut off at the buffer's end");
    if (bytes::load32be(b_ + *alloc + 6) != 0) {
      co_trc2(ctx_, 1, TRC_FS, kFn, "Error - Data file size > 4GB");
      co_log2(ctx_, KVXFS070E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return GS_RC_TOO_BIG;
    }
    const uint32_t size = bytes::load32be(b_ + *alloc + 10);
    if (uint16_t src = check_room(size)) return src;
    std::optional<size_t> found = search(*alloc, SO_ID_CONTENT, rc);
    if (rc) return rc;
    if (!found) {
      co_trc2(ctx_, 1, TRC_FS, kFn, "Error No DO_Contents when should hve been");
      co_log2(ctx_, KVXFS040E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(*alloc));
      return GS_RC_NO_CONTENT;
    }
    const size_t c = *found;
    rec_.header_len = 0;
    if ((rc = append_header(c, 106))) return rc;
    rec_.in_content = 1;
    rec_.last_byte = static_cast<uint32_t>(c);
    rec_.content_id = 0;
    if ((rc = gs_write_hdr(ctx_, tws_))) return rc;
    tws_->at_start = 0;
    r_ = c;
    counted_ = c;
    return content();
  }

  uint16_t check_room(uint32_t size) {
    char dir[sizeof tws_->obj_name];
    co_get_parentobj(ctx_, tws_->obj_name, dir);
    uint32_t free_bytes = 0;
    if (uint16_t rc = co_disk_space(ctx_, dir, &free_bytes, nullptr)) return gs_file_error(ctx_, rc, 104, tws_->obj_name);
    if (size >= free_bytes) {
      co_trc2(ctx_, 1, TRC_FS, kFn, "Not enough room on disk");
      co_log2(ctx_, KVXFS027E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(size));
      return GS_RC_TOO_BIG;
    }
    return GS_RC_OK;
  }

  uint16_t open_data() {
    if (tws_->data_fd != -1) return GS_RC_OK;
    char name[FM_NAME_MAX + 1] = "";
    uint16_t rc = db_ufid_getname(ctx_, data_ufid_, nullptr, nullptr, name);
    std::snprintf(rec_.data_name, sizeof rec_.data_name, "%s", name);
    if (rc) return gs_file_error(ctx_, rc, 108, rec_.data_name);
    rec_.data_ufid = {data_ufid_->element_id, data_ufid_->instance, FM_NONE};
    rc = co_open(ctx_, rec_.data_name, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_QUIET, &tws_->data_fd);
    if (rc) return gs_file_error(ctx_, rc, 108, rec_.data_name);
    return gs_write_hdr(ctx_, tws_);
  }

  // Where the current segment stands at r_ (`ended`: the content ended with
  // the last buffer); 0 or a refusal.
  uint16_t segment_setup(bool& ended) {
    if (rec_.content_id == 0) {
      if (fill_ - r_ < 4) return refuse(r_, "the first content segment cut off");
      const uint16_t ll = be16(r_);
      if ((ll & kLenMask) < 4) return refuse(r_, "a content segment length below 4");
      co_trc2(ctx_, 4, TRC_FS, kFn, "Data file restart - Case 1");
      rec_.content_id = SO_ID_CONTENT;
      rec_.seg_len = static_cast<uint16_t>(ll - 2);
      rec_.seg_consumed = 2;
      r_ += 4;
    } else if (rec_.seg_consumed == 1) {
      co_trc2(ctx_, 4, TRC_FS, kFn, "Data file restart - Case 2");
      rec_.seg_len = static_cast<uint16_t>(rec_.seg_len << 8 | b_[0]);
      rec_.seg_consumed = 2;
      r_ = 1;
      if ((rec_.seg_len & kLenMask) < 2) return refuse(0, "a content segment length below 2");
    } else if ((rec_.seg_len & kLenMask) == rec_.seg_consumed) {
      // A complete segment whose length arrived at the end of the last
      // buffer: the last one ends the content, any other has a successor.
      if (!(rec_.seg_len & kBit15)) {
        ended = true;
        return GS_RC_OK;
      }
      co_trc2(ctx_, 4, TRC_FS, kFn, "Data file restart - Case 5");
      if (fill_ < 2) return refuse(0, "a content segment length cut off");
      rec_.seg_len = be16(0);
      rec_.seg_consumed = 2;
      r_ = 2;
      if ((rec_.seg_len & kLenMask) < 2) return refuse(0, "a content segment length below 2");
    }
    if ((rec_.seg_len & kLenMask) < rec_.seg_consumed) return refuse(r_, "a content segment shorter than its prefix");
    return GS_RC_OK;
  }

  // Drops the segment lengths from r_ on and gathers the data behind the
  // data taken so far: 0 with the end of the gathered data and whether the
  // last segment is complete, or a refusal.
  uint16_t compact(size_t& end, bool& last_complete) {
    last_complete = false;
    const size_t n = (rec_.seg_len & kLenMask) - rec_.seg_consumed;
    if (n > fill_ - r_) {
      rec_.seg_consumed = static_cast<uint16_t>(rec_.seg_consumed + (fill_ - r_));
      end = r_ = fill_;
      return GS_RC_OK;
    }
    size_t w = r_ + n;
    r_ += n;
    rec_.seg_consumed = rec_.seg_len & kLenMask;
    while (rec_.seg_len & kBit15) {
      const size_t remaining = fill_ - r_;
      if (remaining < 3) {
        co_trc2(ctx_, 4, TRC_FS, kFn, "found a split LL");
        if (remaining == 1) {
          rec_.seg_len = b_[r_];
          rec_.seg_consumed = 1;
          co_trc2(ctx_, 4, TRC_FS, kFn, "One byte saved - %hx", rec_.seg_len);
        } else if (remaining == 2) {
          rec_.seg_len = be16(r_);
          rec_.seg_consumed = 2;
          co_trc2(ctx_, 4, TRC_FS, kFn, "Two bytes saved - %hx", rec_.seg_len);
          if ((rec_.seg_len & kLenMask) < 2) return refuse(r_, "a content segment length below 2");
        }
        r_ = fill_;
        end = w;
        return GS_RC_OK;
      }
      const uint16_t ll = be16(r_);
      if ((ll & kLenMask) < 2) return refuse(r_, "a content segment length below 2");
      const size_t moved = std::min<size_t>(remaining - 2, (ll & kLenMask) - 2);
      std::memmove(b_ + w, b_ + r_ + 2, moved);
      w += moved;
      rec_.seg_len = ll;
      rec_.seg_consumed = static_cast<uint16_t>(moved + 2);
      r_ += moved + 2;
      if (r_ == fill_) break;
    }
    end = w;
    last_complete = !(rec_.seg_len & kBit15) && rec_.seg_consumed == rec_.seg_len;
    return GS_RC_OK;
  }

  uint16_t content() {
    if (uint16_t rc = open_data()) return rc;
    bool ended = false;
    if (uint16_t rc = segment_setup(ended)) return rc;
    const size_t from = r_;
    size_t end = from;
    bool last_complete = ended;
    if (!ended)
      if (uint16_t rc = compact(end, last_complete)) return rc;
    if (end > from) {
      if (uint16_t rc = append(tws_->data_fd, rec_.data_size, from, end, 110, rec_.data_name)) return rc;
      rec_.data_size += static_cast<uint32_t>(end - from);
      start_writeback();
    }
    if (!last_complete) return GS_RC_OK;
    rec_.in_content = 0;
    return tail();
  }

  // Hands what the data object gained to the disk without waiting and
  // without making it durable: the flush at the next record then finds
  // little left to write, instead of the store stopping for the whole span.
  // Nothing that a restart reads changes; a failure of the disk shows at
  // that flush.
  void start_writeback() {
    tws_->writeback_from = static_cast<uint32_t>(
        plat::start_write_back(tws_->data_fd, tws_->writeback_from, rec_.data_size, kWritebackStep));
  }

  uint16_t tail() {
    if (r_ >= fill_) return GS_RC_OK;
    co_trc2(ctx_, 4, TRC_FS, kFn, "Now append data to tail");
    const uint64_t at = uint64_t{GS_REC_LEN} + rec_.header_len + rec_.tail_len;
    if (uint16_t rc = append(tws_->obj_fd, at, r_, fill_, 111, tws_->obj_name)) return rc;
    rec_.tail_len += static_cast<uint32_t>(fill_ - r_);
    r_ = fill_;
    return GS_RC_OK;
  }

  CO_CTX ctx_;
  GSI_TWS* tws_;
  GS_OBJ_REC& rec_;
  uint8_t* b_;
  size_t fill_;
  const size_t stream_fill_;  // the stream bytes the buffer held, before any join
  const FS_UFID* data_ufid_;
  bool last_;
  size_t r_ = 0;
  size_t counted_ = 0;
};

// Opens the object for a write at `position`; see gs_init_write.
uint16_t open_for_write(CO_CTX ctx, GSI_TWS* tws, uint32_t position, const FS_UFID* server_ufid,
                        const uint8_t* dist_ref) {
  GS_OBJ_REC& rec = tws->rec;
  uint16_t rc = gs_get_header(ctx, tws, server_ufid, kModeReadWrite);
  bool fresh = rc == GS_RC_SHORT_REC;
  if (rc == GS_RC_NOT_FOUND) {
    if (position > 1) {
      co_log2(ctx, KVXFS008E, nullptr, CO_MSG_LOG, nullptr, "%hx|%d", GS_RC_NOT_FOUND, 9);
      return GS_RC_NOT_FOUND;
    }
    co_trc2(ctx, 3, TRC_FS, "gs_init_write", "Creating Server Object File");
    rc = co_open(ctx, tws->obj_name, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_QUIET, &tws->obj_fd);
    if (rc) return gs_file_error(ctx, rc, 10, tws->obj_name);
    fresh = true;
  } else if (rc && !fresh) {
    return rc;
  }
  if (fresh) {
    std::memset(&rec, 0, sizeof rec);
    rec.data_ufid.element_id = FM_NONE;
    if (dist_ref) std::memcpy(rec.dist_ref, dist_ref, sizeof rec.dist_ref);
  }
  if (position <= 1) {
    // A new object: nothing of an earlier attempt is kept, not even its data
    // object, which is named and created again from the caller's UFID.
    std::memset(rec.data_name, 0, sizeof rec.data_name);
    rec.data_ufid.element_id = FM_NONE;
    std::memset(reinterpret_cast<uint8_t*>(&rec) + offsetof(GS_OBJ_REC, data_size), 0,
                offsetof(GS_OBJ_REC, reserved290) - offsetof(GS_OBJ_REC, data_size));
    std::memset(reinterpret_cast<uint8_t*>(&rec) + offsetof(GS_OBJ_REC, last_byte), 0,
                sizeof rec - offsetof(GS_OBJ_REC, last_byte));
    return gs_write_hdr(ctx, tws);
  }
  if (position != rec.last_byte + 1) {
    co_log2(ctx, KVXFS008E, nullptr, CO_MSG_LOG, nullptr, "%hx|%d", GS_RC_RESTART, 11);
    return GS_RC_RESTART;
  }
  co_trc2(ctx, 3, TRC_FS, "gs_init_write", "Non-zero restart offset - value %lu", static_cast<unsigned long>(position));
  tws->at_start = 0;
  tws->durable_byte = rec.last_byte;
  if (rec.data_name[0] == '\0') return GS_RC_OK;
  rc = co_open(ctx, rec.data_name, CO_O_WRONLY | CO_O_QUIET, &tws->data_fd);
  if (rc == CO_RC_FILE_NOT_FOUND) {
    gs_file_error(ctx, rc, 13, rec.data_name);
    return GS_RC_NOT_FOUND;
  }
  return rc ? gs_file_error(ctx, rc, 14, rec.data_name) : GS_RC_OK;
}

}  // namespace

uint16_t gs_init_write(CO_CTX ctx, GSI_TWS* tws, uint32_t position, const FS_UFID* server_ufid,
                       const FS_UFID*, const uint8_t* dist_ref) {
  CO_TRACE_FUNCTION(ctx);
  tws->fill = 0;
  tws->at_start = 1;
  if (tws->write_buf == nullptr) {
    tws->write_buf = static_cast<uint8_t*>(co_malloc(ctx, GS_WRITE_BUF, 3, "GSIWRITE"));
    if (tws->write_buf == nullptr) return co_trc_fn_.ret(GS_RC_FAILURE);
  }
  uint16_t rc = open_for_write(ctx, tws, position, server_ufid, dist_ref);
  tws->writeback_from = tws->rec.data_size;
  if (rc != GS_RC_OK && rc != GS_RC_OPEN) gs_term_read(ctx, tws);
  return co_trc_fn_.ret(rc);
}

uint16_t gs_write(CO_CTX ctx, GSI_TWS* tws, const void* data, uint16_t count, const FS_UFID*,
                  const FS_UFID* data_ufid) {
  if (count == 0 || data == nullptr) return GS_RC_NO_BYTES;
  const auto* in = static_cast<const uint8_t*>(data);
  const uint32_t room = GS_WRITE_BUF - tws->fill;
  if (count <= room) {
    std::memcpy(tws->write_buf + tws->fill, in, count);
    tws->fill = static_cast<uint16_t>(tws->fill + count);
    return GS_RC_OK;
  }
  std::memcpy(tws->write_buf + tws->fill, in, room);
  tws->fill = static_cast<uint16_t>(GS_WRITE_BUF);
  if (uint16_t rc = Store(ctx, tws, data_ufid, false).run()) return rc;
  std::memcpy(tws->write_buf, in + room, count - room);
  tws->fill = static_cast<uint16_t>(count - room);
  return GS_RC_OK;
}

uint16_t gs_term_write(CO_CTX ctx, GSI_TWS* tws, uint16_t store, const FS_UFID*, const FS_UFID* data_ufid) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = GS_RC_OK;
  if (store == 1 && tws->fill > 0 && tws->obj_fd != -1) rc = Store(ctx, tws, data_ufid, true).run();
  tws->fill = 0;
  gs_term_read(ctx, tws);
  return co_trc_fn_.ret(rc);
}
