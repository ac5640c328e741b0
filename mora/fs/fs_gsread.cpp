// The get/store service, sending side and shared steps: the work space, the
// stored object files, reading a stored object back as one stream from any
// restart position, and releasing its uses.
//
// Stored object file (named by the registry from the server object's UFID):
//   0              308          object record (GS_OBJ_REC, fs_gs.h)
//   308            H            header: the variables before the data object
//   308 + H        T            tail: the variables after it
// The data object lives apart, in the data object file of its own UFID.
//
// Stream form (positions counted from 1 at the first header byte):
//   header (H bytes) | data object as variable 0x1541 in segments | tail
// Each segment carries at most 16383 data bytes behind a big-endian length
// that counts the prefix: 4 bytes (length, id 0x1541) in the first segment,
// 2 (length) in every other; bit 15 of the length is set while another
// segment follows. With D data bytes in n = max(1, ceil(D / 16383))
// segments the content takes 4 + D + 2 (n - 1) stream bytes.
//
// Restart mapping (r = position - H - 1, the offset behind the header):
//   position <= H        header, from position
//   r < 4                the first prefix, its first r bytes not delivered
//   r - 4 < content      segment q = (r - 4) div 16385 (16383 data bytes plus
//                        a 2-byte prefix): inside its data, or inside the
//                        prefix of the segment after it
//   otherwise            tail offset r - 4 - content, at most T
// A read after a restart delivers the rest of the part or segment it starts
// in (never more than the caller's buffer), so that later reads fall on the
// segment boundaries again.
//
// States of a work space while reading: closed -> gs_init_read (files open,
// position set) -> gs_read: header -> data -> tail -> end (0xFFFF) ->
// gs_term_read (closed).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/fs/fs_gs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"
#include "platform/fault.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSegmentStride = GS_SEGMENT_MAX + 2;  // data of one segment and the next prefix
constexpr uint16_t kModeRead = 0;

// The record from its 308 bytes; false when they do not hold one.
bool decode_record(const uint8_t* raw, GS_OBJ_REC& rec) {
  co::ByteReader in(raw, GS_REC_LEN);
  std::string_view name;
  std::memset(&rec, 0, sizeof rec);
  if (!in.text(sizeof rec.data_name, name, true)) return false;
  std::memcpy(rec.data_name, name.data(), name.size());
  in.u32(rec.data_ufid.element_id);
  in.u32(rec.data_ufid.instance);
  in.u32(rec.data_ufid.use_id);
  in.bytes(rec.dist_ref, sizeof rec.dist_ref);
  in.u32(rec.data_size);
  in.u32(rec.header_len);
  in.u32(rec.tail_len);
  in.u16(rec.reserved288);
  in.u16(rec.reserved290);
  in.u32(rec.last_byte);
  in.u32(rec.reserved296);
  in.u16(rec.content_id);
  in.u16(rec.seg_len);
  in.u16(rec.seg_consumed);
  in.u8(rec.in_content);
  in.u8(rec.report);
  return in.end();
}

void encode_record(const GS_OBJ_REC& rec, uint8_t* raw) {
  co::ByteWriter out(raw, GS_REC_LEN);
  out.text(sizeof rec.data_name, std::string_view(rec.data_name, strnlen(rec.data_name, sizeof rec.data_name)));
  out.u32(rec.data_ufid.element_id);
  out.u32(rec.data_ufid.instance);
  out.u32(rec.data_ufid.use_id);
  out.bytes(rec.dist_ref, sizeof rec.dist_ref);
  out.u32(rec.data_size);
  out.u32(rec.header_len);
  out.u32(rec.tail_len);
  out.u16(rec.reserved288);
  out.u16(rec.reserved290);
  out.u32(rec.last_byte);
  out.u32(rec.reserved296);
  out.u16(rec.content_id);
  out.u16(rec.seg_len);
  out.u16(rec.seg_consumed);
  out.u8(rec.in_content);
  out.u8(rec.report);
}

uint16_t io_code(int err) { return err == ENOSPC || err == EFBIG ? DBE_DISK_FULL : DBE_IO_ERROR; }

void close_handle(CO_CTX ctx, int32_t& fd) {
  if (fd != -1) {
    plat::fault_forget(fd);
    co_close(ctx, fd);
  }
  fd = -1;
}

// Where the mapped restart position lies; 0 or 24.
uint16_t map_restart(GSI_TWS* tws, uint32_t position) {
  const GS_OBJ_REC& rec = tws->rec;
  const uint64_t h = rec.header_len, d = rec.data_size, t = rec.tail_len;
  tws->restart_pending = 1;
  if (position <= h) {
    tws->read_pos = GS_REC_LEN - 1 + position;
    tws->restart_len = static_cast<uint32_t>(h - position + 1);
    return GS_RC_OK;
  }
  if (tws->data_fd == -1) return GS_RC_BEYOND;
  uint64_t r = position - h - 1;
  if (r < 4) {
    tws->read_pos = 0;
    tws->reading_data = 1;
    tws->prefix_skip = static_cast<uint16_t>(r);
    return GS_RC_OK;
  }
  r -= 4;
  const uint64_t n = std::max<uint64_t>(1, (d + GS_SEGMENT_MAX - 1) / GS_SEGMENT_MAX);
  const uint64_t content = d + 2 * (n - 1);
  if (r >= content) {
    const uint64_t at = r - content;
    // Just past the last byte names no byte of the object either: a read
    // opened there would hand its caller nothing, and a sender resuming
    // there would build a Server Object segment without data.
    if (at >= t) return GS_RC_BEYOND;
    tws->read_pos = static_cast<uint32_t>(h + at + GS_REC_LEN);
    tws->restart_len = static_cast<uint32_t>(t - at);
    return GS_RC_OK;
  }
  const uint64_t q = r / kSegmentStride, m = r % kSegmentStride;
  const uint64_t f = r - 2 * q, g = kSegmentStride - m;
  tws->reading_data = 1;
  if (g > 2) {
    tws->read_pos = static_cast<uint32_t>(f);
    tws->restart_len = static_cast<uint32_t>(std::min(GS_SEGMENT_MAX - f % GS_SEGMENT_MAX, d - f));
  } else {
    tws->read_pos = static_cast<uint32_t>(f + g - 2);
    tws->prefix_skip = static_cast<uint16_t>(2 - g);
  }
  return GS_RC_OK;
}

// One chunk of the header or the tail.
uint16_t read_part(CO_CTX ctx, GSI_TWS* tws, uint8_t* out, uint16_t size, uint16_t* delivered) {
  const GS_OBJ_REC& rec = tws->rec;
  const uint64_t header_end = uint64_t{GS_REC_LEN} + rec.header_len;
  const uint64_t object_end = header_end + rec.tail_len;
  const uint64_t part_end = tws->read_pos < header_end ? header_end : object_end;
  uint64_t amount = part_end > tws->read_pos ? part_end - tws->read_pos : 0;
  if (tws->restart_pending) amount = tws->restart_len;
  tws->restart_pending = 0;
  amount = std::min<uint64_t>(amount, size);
  if (amount && gs_read_at(tws->obj_fd, tws->read_pos, out, static_cast<uint32_t>(amount)))
    return gs_file_error(ctx, DBE_IO_ERROR, 4, tws->obj_name);
  tws->read_pos += static_cast<uint32_t>(amount);
  *delivered = static_cast<uint16_t>(amount);
  if (tws->read_pos >= object_end) {
    co_trc2(ctx, 3, TRC_FS, "gs_read", "EOF reached");
    return GS_RC_EOF;
  }
  if (tws->data_fd != -1 && tws->read_pos == header_end) {
    tws->reading_data = 1;
    tws->read_pos = 0;
  }
  return GS_RC_OK;
}

// One segment (or the rest of one after a restart) of the data object.
uint16_t read_data(CO_CTX ctx, GSI_TWS* tws, uint8_t* out, uint16_t* delivered) {
  const GS_OBJ_REC& rec = tws->rec;
  const uint32_t left = rec.data_size - std::min(tws->read_pos, rec.data_size);
  uint32_t amount, copied = 0;
  if (tws->restart_pending && tws->restart_len) {
    amount = std::min(tws->restart_len, left);
  } else {
    uint8_t prefix[4];
    const uint32_t plen = tws->read_pos == 0 ? 4 : 2;
    if (plen == 4) co_trc2(ctx, 4, TRC_FS, "gs_read", "inserting id");
    amount = std::min<uint32_t>(left, GS_SEGMENT_MAX);
    const uint16_t ll = static_cast<uint16_t>((plen + amount) | (left > GS_SEGMENT_MAX ? 0x8000 : 0));
    bytes::store16be(prefix, ll);
    bytes::store16be(prefix + 2, SO_ID_CONTENT);
    copied = plen - std::min<uint32_t>(tws->prefix_skip, plen);
    std::memcpy(out, prefix + (plen - copied), copied);
  }
  tws->restart_pending = 0;
  tws->prefix_skip = 0;
  if (amount && gs_read_at(tws->data_fd, tws->read_pos, out + copied, amount))
    return gs_file_error(ctx, DBE_IO_ERROR, 6, rec.data_name);
  tws->read_pos += amount;
  *delivered = static_cast<uint16_t>(amount + copied);
  if (tws->read_pos >= rec.data_size) {
    co_trc2(ctx, 4, TRC_FS, "gs_read", " Read Tail next");
    tws->read_pos = GS_REC_LEN + rec.header_len;
    tws->reading_data = 0;
  }
  return GS_RC_OK;
}

uint16_t release_one(CO_CTX ctx, const FS_UFID* ufid, int point) {
  uint16_t rc = db_ufid_dec_use(ctx, ufid, nullptr, nullptr);
  if (rc == FM_RC_OK || rc == FM_RC_BAD_HANDLE || rc == FM_RC_BIT_CLEAR) return GS_RC_OK;
  return gs_file_error(ctx, rc, point, "");
}

}  // namespace

uint16_t gs_file_error(CO_CTX ctx, uint16_t code, int point, const char* name) {
  co_log2(ctx, KVXFS026E, nullptr, CO_MSG_LOG, nullptr, "%hx|%d|%s", code, point, name);
  return GS_RC_FAILURE;
}

uint16_t gs_read_at(int32_t fd, uint64_t offset, void* buffer, uint32_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    long got = plat::fault_pread(fd, p, n, static_cast<int64_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0 ? DBE_IO_ERROR : io_code(errno);
    p += got, offset += static_cast<uint64_t>(got), n -= static_cast<uint32_t>(got);
  }
  return CO_OK;
}

uint16_t gs_write_at(int32_t fd, uint64_t offset, const void* data, uint32_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    long put = plat::fault_pwrite(plat::kFaultFiles, fd, p, n, static_cast<int64_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return io_code(errno);
    p += put, offset += static_cast<uint64_t>(put), n -= static_cast<uint32_t>(put);
  }
  return CO_OK;
}

uint16_t gs_get_header(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint16_t mode) {
  if (tws->obj_fd != -1) return GS_RC_OPEN;
  char name[FM_NAME_MAX + 1] = "";
  uint16_t rc = db_ufid_getname(ctx, server_ufid, nullptr, nullptr, name);
  std::snprintf(tws->obj_name, sizeof tws->obj_name, "%s", name);
  if (rc) return gs_file_error(ctx, rc, 112, tws->obj_name);
  rc = co_open(ctx, tws->obj_name, (mode == kModeRead ? CO_O_RDONLY : CO_O_RDWR) | CO_O_QUIET, &tws->obj_fd);
  if (rc == CO_RC_FILE_NOT_FOUND) return GS_RC_NOT_FOUND;
  if (rc) return gs_file_error(ctx, rc, 113, tws->obj_name);
  uint8_t raw[GS_REC_LEN];
  if (gs_read_at(tws->obj_fd, 0, raw, GS_REC_LEN) || !decode_record(raw, tws->rec)) return GS_RC_SHORT_REC;
  return GS_RC_OK;
}

uint16_t gs_write_hdr(CO_CTX ctx, GSI_TWS* tws) {
  if (tws->data_fd != -1 && plat::fault_flush(plat::kFaultFiles, tws->data_fd) != 0)
    return gs_file_error(ctx, io_code(errno), 100, tws->rec.data_name);
  uint8_t raw[GS_REC_LEN];
  encode_record(tws->rec, raw);
  if (uint16_t rc = gs_write_at(tws->obj_fd, 0, raw, GS_REC_LEN)) return gs_file_error(ctx, rc, 102, tws->obj_name);
  if (plat::fault_flush(plat::kFaultFiles, tws->obj_fd) != 0)
    return gs_file_error(ctx, io_code(errno), 102, tws->obj_name);
  tws->durable_byte = tws->rec.last_byte;
  return GS_RC_OK;
}

uint16_t gs_initiate_svr(CO_CTX ctx, GSI_TWS** tws) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  *tws = static_cast<GSI_TWS*>(co_malloc(ctx, sizeof(GSI_TWS), 1, "GSI_TWS"));
  if (*tws == nullptr) {
    co_log2(ctx, KVXFS008E, nullptr, CO_MSG_LOG, nullptr, "%hx|%d", GS_RC_FAILURE, 1);
    return co_trc_fn_.ret(GS_RC_FAILURE);
  }
  (*tws)->obj_fd = -1;
  (*tws)->data_fd = -1;
  return co_trc_fn_.ret(GS_RC_OK);
}

uint16_t gs_init_read(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint32_t position) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = gs_get_header(ctx, tws, server_ufid, kModeRead);
  if (rc == GS_RC_OK && tws->rec.data_name[0]) {
    uint16_t orc = co_open(ctx, tws->rec.data_name, CO_O_RDONLY | CO_O_QUIET, &tws->data_fd);
    if (orc == CO_RC_FILE_NOT_FOUND) {
      co_trc2(ctx, 3, TRC_FS, __func__, "Unable to find data object - name %s ", tws->rec.data_name);
      rc = GS_RC_NO_DATA;
    } else if (orc) {
      gs_file_error(ctx, orc, 2, tws->rec.data_name);
      rc = GS_RC_DATA_OPEN;
    }
  }
  if (rc == GS_RC_OK) {
    tws->prefix_skip = 0;
    tws->reading_data = 0;
    tws->restart_len = 0;
    tws->restart_pending = 0;
    tws->read_pos = GS_REC_LEN;
    if (position > 1) rc = map_restart(tws, position);
  }
  if (rc != GS_RC_OK && rc != GS_RC_OPEN) gs_term_read(ctx, tws);
  return co_trc_fn_.ret(rc);
}

uint16_t gs_read(CO_CTX ctx, GSI_TWS* tws, void* buffer, uint16_t size, uint16_t* delivered) {
  *delivered = 0;
  if (size < GS_MIN_READ_BUF) return GS_RC_SMALL_BUF;
  auto* out = static_cast<uint8_t*>(buffer);
  return tws->reading_data ? read_data(ctx, tws, out, delivered) : read_part(ctx, tws, out, size, delivered);
}

uint16_t gs_term_read(CO_CTX ctx, GSI_TWS* tws) {
  close_handle(ctx, tws->obj_fd);
  close_handle(ctx, tws->data_fd);
  tws->reading_data = 0;
  tws->read_pos = 0;
  // Closing cannot fail here; the crash tests fail it by name to drive the
  // callers' roads for a read that did not end cleanly.
  return plat::fault_named("gs_term_read", -1) != 0 ? GS_RC_FAILURE : GS_RC_OK;
}

uint16_t gs_query_last_b(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint32_t* last_byte) {
  CO_TRACE_FUNCTION(ctx);
  *last_byte = 0;
  uint16_t rc = gs_get_header(ctx, tws, server_ufid, kModeRead);
  if (rc == GS_RC_OPEN) rc = GS_RC_OK;
  if (rc == GS_RC_OK) {
    if (tws->rec.data_size != 0) {
      co_trc2(ctx, 3, TRC_FS, __func__, "Server object has started data file");
      *last_byte = tws->rec.last_byte;
    } else {
      co_trc2(ctx, 3, TRC_FS, __func__, "Server object has no data object - last byte = 0");
    }
  }
  gs_term_read(ctx, tws);
  return co_trc_fn_.ret(rc);
}

uint16_t gs_backout(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                    const uint8_t*) {
  CO_TRACE_FUNCTION(ctx);
  gs_term_read(ctx, tws);
  uint16_t rc = GS_RC_OK;
  if (data_ufid && data_ufid->element_id != FM_NONE) {
    co_trc2(ctx, 3, TRC_FS, __func__, "Dec use for data file");
    rc = release_one(ctx, data_ufid, 7);
  }
  co_trc2(ctx, 3, TRC_FS, __func__, "Dec use for server object");
  if (uint16_t src = release_one(ctx, server_ufid, 8)) rc = src;
  return co_trc_fn_.ret(rc);
}

uint16_t gs_release_usage(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                          const uint8_t* dist_ref) {
  return gs_backout(ctx, tws, server_ufid, data_ufid, dist_ref);
}
