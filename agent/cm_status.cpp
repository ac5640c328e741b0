// The request status file "rrstatus" (layout and invariants in rrs.h): save,
// load with start-up recovery, the checksum and the conversion of the
// previous layout.
//
// The file goes through the bounded reader and writer field by field. A save that cannot complete ends the process: the request can
// only resume from what is on disk.
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"

namespace {

// Open modes of the file.
constexpr uint32_t kSaveOpen = CO_O_RDWR | CO_O_DENYRW | CO_O_QUIET;
constexpr uint32_t kSaveCreate = CO_O_RDWR | CO_O_CREAT | CO_O_DENYRW;
constexpr uint32_t kLoadOpen = CO_O_DENYWR;

// Previous layout: the ranges that move.
constexpr size_t kOldKeep = 3880;
constexpr size_t kOldReqdata = 3908, kOldReqdataLen = 484;
constexpr size_t kOldReport = 4676, kOldReportLen = 572;

// The fields of the record in file order: one table serves the reader and
// the writer, so the codec cannot drift from the record. Path and action
// strings must end within their fields: every writer leaves their
// terminator.
enum class Kind { raw, u16, u32, path };
// The offset is the place in the RRS in memory only. The place in the file follows from the sizes
// of the entries before it, so reordering the table changes the file format.
struct Field {
  size_t offset, size;
  Kind kind;
};

// The sizes must add up to RRS_SIZE. The image in save starts uninitialised, so a field left out
// here would put indeterminate bytes on disk, and decode would not finish at the end of its input.
std::vector<Field> make_fields() {
  std::vector<Field> f;
  auto add = [&](size_t offset, size_t size, Kind kind) { f.push_back({offset, size, kind}); };
  add(offsetof(RRS, togen), 8, Kind::raw);
  for (size_t off = offsetof(RRS, reqtype); off < offsetof(RRS, cur_ucf); off += 2) add(off, 2, Kind::u16);
  add(offsetof(RRS, cur_ucf), 16, Kind::raw);
  for (size_t off = offsetof(RRS, cfi); off < offsetof(RRS, originator); off += 2) add(off, 2, Kind::u16);
  add(offsetof(RRS, originator), 64, Kind::raw);
  add(offsetof(RRS, req_tail), 4, Kind::raw);
  add(offsetof(RRS, seqno), 4, Kind::u32);
  add(offsetof(RRS, destination), 64, Kind::raw);
  for (int i = 0; i < CM_SLOTS; ++i) {
    size_t slot = offsetof(RRS, slot) + sizeof(DRIVER_SLOT) * size_t(i);
    // Numbers go word by word through the reader and writer, while the reserved tail of the slot
    // passes as plain bytes.
    for (size_t off = 0; off < offsetof(DRIVER_SLOT, reserved); off += 2) add(slot + off, 2, Kind::u16);
    add(slot + offsetof(DRIVER_SLOT, reserved), sizeof(DRIVER_SLOT::reserved), Kind::raw);
  }
  add(offsetof(RRS, cfindex_failure), 2, Kind::u16);
  // Each 256-byte step is a path field of its own, so each must hold its own terminator; one zero
  // byte somewhere in the whole range is not enough.
  for (size_t off = offsetof(RRS, work_area); off < offsetof(RRS, drv_action); off += 256) add(off, 256, Kind::path);
  add(offsetof(RRS, drv_action), sizeof(RRS::drv_action), Kind::path);
  add(offsetof(RRS, reqflags), 4, Kind::u32);
  add(offsetof(RRS, rid) + offsetof(req_id, user), 80, Kind::raw);
  add(offsetof(RRS, rid) + offsetof(req_id, seq_no), 4, Kind::u32);
  add(offsetof(RRS, rid) + offsetof(req_id, recursion_no), 2, Kind::u16);
  add(offsetof(RRS, rid) + offsetof(req_id, reserved), 2, Kind::raw);
  add(offsetof(RRS, subreq_id), 16, Kind::raw);
  for (size_t off = offsetof(RRS, rpt_word); off < offsetof(RRS, cf_offset); off += 2) add(off, 2, Kind::u16);
  add(offsetof(RRS, cf_offset), 4, Kind::u32);
  add(offsetof(RRS, file_from), 2, Kind::u16);
  add(offsetof(RRS, reserved), 12, Kind::raw);
  add(offsetof(RRS, reqdata), 3072, Kind::raw);
  add(offsetof(RRS, report), 3072, Kind::raw);
  return f;
}

// Built on the first call and shared by decode and encode from then on.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = make_fields();
  return f;
}

void decode_field(co::ByteReader& r, const Field& f, unsigned char* to) {
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  std::span<const std::byte> view;
  switch (f.kind) {
    case Kind::u16:
      if (r.u16(v16)) std::memcpy(to, &v16, 2);
      break;
    case Kind::u32:
      if (r.u32(v32)) std::memcpy(to, &v32, 4);
      break;
    case Kind::raw:
      r.bytes(to, f.size);
      break;
    case Kind::path:
      // The field is looked at in place before it is copied, so an unterminated string never
      // reaches the record, where later code reads it as a C string.
      if (!r.view(f.size, view)) break;
      if (!std::memchr(view.data(), 0, f.size)) return r.fail("path field without terminator");
      std::memcpy(to, view.data(), f.size);
      break;
  }
}

void encode_field(co::ByteWriter& w, const Field& f, const unsigned char* from) {
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  switch (f.kind) {
    case Kind::u16:
      std::memcpy(&v16, from, 2);
      w.u16(v16);
      break;
    case Kind::u32:
      std::memcpy(&v32, from, 4);
      w.u32(v32);
      break;
    // Raw and path fields are both written at full width, including what follows a terminator. A
    // path without one is not caught here; the next load would reject the file.
    default:
      w.bytes(from, f.size);
  }
}

// Decodes a whole image; false when it is not a valid record.
bool decode(std::span<const std::byte> image, RRS& out) {
  co::ByteReader r(image);
  auto* base = reinterpret_cast<unsigned char*>(&out);
  for (const Field& f : fields()) decode_field(r, f, base + f.offset);
  return r.end();
}

void encode(const RRS& rec, std::span<std::byte, RRS_SIZE> out) {
  co::ByteWriter w(out);
  const auto* base = reinterpret_cast<const unsigned char*>(&rec);
  for (const Field& f : fields()) encode_field(w, f, base + f.offset);
}

// Callers rely on this not returning: cm_load_status goes on after its calls as if the failure had
// been dealt with. The code is logged in hex, so 4003 appears as fa3.
[[noreturn]] void fatal(CO_CTX ctx, const char* path, uint16_t rc) {
  co_log2(ctx, KVXCM008E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, rc);
  co_exit_immediate(CO_EXIT_FATAL);
}

using Handle = co::FileHandle;

// The offset counts from the start of the file, so the result does not depend on where an earlier
// write left the position.
uint16_t write_at(CO_CTX ctx, int32_t h, int32_t offset, const void* data, uint16_t len) {
  int32_t pos = 0;
  uint16_t rc = co_lseek(ctx, h, offset, 0, &pos);
  if (rc != CO_OK) return rc;
  return co_write_sync(ctx, h, data, len);
}

// Returns the first error and leaves the reaction to cm_save_status. An existing file is
// overwritten in place; it is created only when the open reports it as not found, and other open
// errors are returned.
uint16_t save(CO_CTX ctx, const char* path, const RRS& rec) {
  Handle h(ctx);
  uint16_t rc = co_open(ctx, path, kSaveOpen, h.out());
  if (rc == CO_RC_FILE_NOT_FOUND) {
    rc = co_open(ctx, path, kSaveCreate, h.out());
    static const std::byte zeros[RRS_HEADER_SIZE] = {};
    // A new file holds only this zero header until the body is written. Its length is then not
    // RRS_SIZE, so a load after an interruption here does not take it for a record.
    if (rc == CO_OK) rc = write_at(ctx, h.get(), 0, zeros, RRS_HEADER_SIZE);
  }
  if (rc != CO_OK) return rc;
  std::array<std::byte, RRS_SIZE> image;
  encode(rec, image);
  // The body goes first and the header last, each by a synchronous write, so a new header reaches
  // the file only after the body it belongs to.
  rc = write_at(ctx, h.get(), RRS_HEADER_SIZE, image.data() + RRS_HEADER_SIZE, RRS_SIZE - RRS_HEADER_SIZE);
  if (rc == CO_OK) rc = write_at(ctx, h.get(), 0, image.data(), RRS_HEADER_SIZE);
  // Closed explicitly so that an error from the close also counts as a failed save.
  if (rc == CO_OK) rc = h.close();
  return rc;
}

struct Loaded {
  uint16_t rc = CO_OK;  // of the open or read
  size_t length = 0;    // bytes read (one more than a record when the file is longer)
};

Loaded read_file(CO_CTX ctx, const char* path, uint16_t recover, std::byte* buf, uint16_t size) {
  Loaded l;
  Handle h(ctx);
  // During recovery a missing file is a normal case, hence the quiet open; otherwise the caller
  // treats it as fatal.
  l.rc = co_open(ctx, path, kLoadOpen | (recover ? CO_O_QUIET : 0), h.out());
  if (l.rc != CO_OK) return l;
  // Holds the buffer size going in and the number of bytes read coming out.
  uint16_t n = size;
  l.rc = co_read(ctx, h.get(), buf, &n);
  l.length = n;
  return l;
}

// A damaged file found at start-up is kept aside as path + ".err".
uint16_t set_aside(CO_CTX ctx, const char* path, uint16_t rc) {
  co_log2(ctx, KVXCM170E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, rc);
  std::string err_path = std::string(path) + ".err";
  // An ".err" file from an earlier start makes way for this one. The result is ignored, since
  // usually there is none to remove.
  co_remove(ctx, err_path.c_str(), 0);
  // If the damaged file cannot be moved, start-up must not go on as though no request existed, so
  // the process ends. After a successful move the caller sees the same result as for a missing
  // file.
  if (uint16_t mv = co_rename(ctx, path, err_path.c_str(), 1); mv != CO_OK) fatal(ctx, path, mv);
  return CM_RC_NOT_FOUND;
}

}  // namespace


void cm_save_status(CO_CTX ctx, const char* path, const RRS* record) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = save(ctx, path, *record); rc != CO_OK) fatal(ctx, path, rc);
}

// With recover 0 this returns only CO_OK, as any failure ends the process. Otherwise the result
// may also be CM_RC_NOT_FOUND, for a missing or set-aside file, or CM_RC_CONVERTED; the record is
// meaningful only for CO_OK and CM_RC_CONVERTED.
uint16_t cm_load_status(CO_CTX ctx, const char* path, RRS* record, uint16_t recover) {
  CO_TRACE_FUNCTION(ctx);
  std::array<std::byte, RRS_SIZE + 1> buf;  // one byte more tells a longer file
  Loaded l = read_file(ctx, path, recover, buf.data(), uint16_t(buf.size()));
  if (l.rc == CO_OK && l.length == RRS_SIZE && decode(std::span(buf.data(), RRS_SIZE), *record))
    return co_trc_fn_.ret(CO_OK);
  // A wrong length or a failed decode also ends here, and is then logged with code 0 because the
  // read itself succeeded.
  if (recover == 0) fatal(ctx, path, l.rc);
  if (l.rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(CM_RC_NOT_FOUND);
  if (l.rc == CO_OK && l.length == RRSFILE_11_SIZE) {
    std::memcpy(record, buf.data(), RRSFILE_11_SIZE);
    // Converts in place, in memory only; the file on disk keeps the previous layout until a save.
    uint16_t rc = cm_map_rrsfile_11(ctx, record);
    RRS check;
    // The converted record must pass the same checks as one read from disk. Only the verdict
    // counts; the decoded copy is dropped.
    if (rc == CO_OK && decode(std::span(reinterpret_cast<const std::byte*>(record), RRS_SIZE), check))
      return co_trc_fn_.ret(CM_RC_CONVERTED);
    // CM_RC_NOT_FOUND means the old record was no install request, and the file is set aside
    // below. Another error, such as no memory, says nothing against the file, so it stays in
    // place.
    if (rc != CO_OK && rc != CM_RC_NOT_FOUND) fatal(ctx, path, rc);
  }
  return co_trc_fn_.ret(set_aside(ctx, path, l.rc));
}

// XORs 16-bit little-endian words into the seed, so the order of the ranges does not matter and
// two equal words cancel out. The slot at index is left out; an index outside 0 to CM_SLOTS - 1,
// such as -1, leaves out none.
uint16_t calc_checksum(CO_CTX ctx, const RRS* record, int16_t index) {
  CO_TRACE_FUNCTION(ctx);
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  uint16_t sum = CM_CHECKSUM_SEED;
  // Ranges must have an even length, or the last load would take in a byte past the end.
  auto fold = [&](size_t from, size_t to_excl) {
    for (size_t at = from; at < to_excl; at += 2) sum ^= co::bytes::load16le(bytes + at);
  };
  // Stops before the checksum field and resumes at originator, so the sum never depends on its own
  // stored value.
  fold(0, offsetof(RRS, checksum));
  fold(offsetof(RRS, originator), offsetof(RRS, slot));
  for (int i = 0; i < CM_SLOTS; ++i) {
    if (i == index) continue;
    size_t at = offsetof(RRS, slot) + sizeof(DRIVER_SLOT) * size_t(i);
    fold(at, at + sizeof(DRIVER_SLOT));
  }
  fold(offsetof(RRS, rid), offsetof(RRS, rpt_word));
  fold(offsetof(RRS, reqdata), offsetof(RRS, report));
  return co_trc_fn_.ret(sum);
}

// The record must have room for RRS_SIZE bytes although the old image is shorter. When the result
// is not CO_OK the record is unchanged, because the type check and the allocation come before the
// first write.
uint16_t cm_map_rrsfile_11(CO_CTX ctx, RRS* record) {
  CO_TRACE_FUNCTION(ctx);
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  if (co::bytes::load16le(bytes + offsetof(RRS, reqtype)) != INSTALL_REQ) return co_trc_fn_.ret(CM_RC_NOT_FOUND);
  auto* old = static_cast<unsigned char*>(co_malloc(ctx, RRSFILE_11_SIZE, 1, "rrsfile_11"));
  if (!old) {
    co_log2(ctx, KVXCM016E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(RRSFILE_11_SIZE));
    return co_trc_fn_.ret(CM_RC_NO_MEMORY);
  }
  // The old and new positions overlap in one buffer, so the data is moved through a copy.
  std::memcpy(old, bytes, RRSFILE_11_SIZE);
  std::memset(bytes, 0, RRS_SIZE);
  std::memcpy(bytes, old, kOldKeep);
  std::memcpy(record->reqdata, old + kOldReqdata, kOldReqdataLen);
  std::memcpy(record->report, old + kOldReport, kOldReportLen);
  co_free_int(ctx, old, "cm_map_rrsfile_11");
  return co_trc_fn_.ret(CO_OK);
}
