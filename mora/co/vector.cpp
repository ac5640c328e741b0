// Queue-entry vectors (format and invariants in vector.h).
//
// All four operations share one walk over the chain. The walk reads the
// packed, unaligned vector headers through the bounded reader, so a header,
// and the data it describes, are known to lie inside the record before they
// are looked at.
#include "mora/co/vector.h"

#include <span>

#include "mora/co/log.h"
#include "mora/co/msg/vector.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kHeaderLen = 4;

enum class Stop { found, end, bad_id, zero_len, overrun };

struct Place {
  Stop stop;
  size_t off;  // offset of the vector's header from the start of the area
  uint16_t id;
  uint16_t len;
};

// Walks from `off` until the sought id (a value above X'FFFF' seeks none),
// the end marker or the first fault.
Place walk(std::span<const unsigned char> area, size_t off, uint32_t sought) {
  co::ByteReader r(area.data(), area.size());
  for (r.seek(off);; off = r.offset()) {
    uint16_t id, len;
    if (!r.u16(id) || !r.u16(len)) return {Stop::overrun, off, CO_V_END, 0};
    if (id == CO_V_END) return {Stop::end, off, id, len};
    bool data_fits = r.skip(len);
    if (id == sought) return {data_fits ? Stop::found : Stop::overrun, off, id, len};
    if (id >= CO_V_IDS) return {Stop::bad_id, off, id, len};
    if (len == 0) return {Stop::zero_len, off, id, len};
    if (!data_fits) return {Stop::overrun, off, id, len};
  }
}

void log_invalid(CO_CTX ctx, uint16_t id, size_t off, size_t record_len) {
  co_log2(ctx, KVXCO360E, nullptr, 0, nullptr, "%hu|%lu|%lu", id, static_cast<unsigned long>(off),
          static_cast<unsigned long>(record_len));
}

// Traces a walk that ended on a fault and logs it; `base` is the offset of
// the walked area inside the record, for the message.
void report_fault(CO_CTX ctx, const char* fn, const Place& at, size_t base, size_t record_len,
                  bool log_zero_len) {
  switch (at.stop) {
    case Stop::bad_id:
      co_trc2(ctx, 5, TRC_CO, fn, "unrecognized vector of type 0x%hx found", at.id);
      break;
    case Stop::zero_len:
      co_trc2(ctx, 5, TRC_CO, fn, "vector of zero length found");
      if (!log_zero_len) return;
      break;
    case Stop::overrun:
      co_trc2(ctx, 5, TRC_CO, fn,
              "vector of type 0x%hx at offset %lu runs past the end of the %lu-byte record", at.id,
              static_cast<unsigned long>(base + at.off), static_cast<unsigned long>(record_len));
      break;
    default:
      return;
  }
  log_invalid(ctx, at.id, base + at.off, record_len);
}

std::span<unsigned char> record(void* entry, uint32_t record_len) {
  return {static_cast<unsigned char*>(entry), record_len};
}

// The end marker's offset, or -1 after a logged fault.
long find_end(CO_CTX ctx, const char* fn, std::span<unsigned char> rec) {
  co_trc2(ctx, 1, TRC_CO, fn, "Scan along to end of vectors");
  Place at = walk(rec, QE_FIXED_LEN, UINT32_MAX);
  if (at.stop != Stop::end) {
    report_fault(ctx, fn, at, 0, rec.size(), true);
    return -1;
  }
  co_trc2(ctx, 2, TRC_CO, fn, "last vector found at location %p", rec.data() + at.off);
  return static_cast<long>(at.off);
}

}  // namespace

void* co_v_struc_ptr(CO_CTX ctx, void* entry, uint32_t record_len, uint16_t id) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_v_struc_ptr";
  auto rec = record(entry, record_len);
  co_trc2(ctx, 1, TRC_CO, fn, "Scan along to end of vectors");
  Place at = walk(rec, QE_FIXED_LEN, id);
  if (at.stop == Stop::end) {
    co_trc2(ctx, 4, TRC_CO, fn, "No struct of type 0x%hx found", id);
    return nullptr;
  }
  if (at.stop != Stop::found) {
    report_fault(ctx, fn, at, 0, rec.size(), true);
    return nullptr;
  }
  void* data = rec.data() + at.off + kHeaderLen;
  co_trc2(ctx, 2, TRC_CO, fn, "struct of type 0x%hx found at location %p", id, data);
  return data;
}

void* co_qend_ptr(CO_CTX ctx, void* entry, uint32_t record_len) {
  CO_TRACE_FUNCTION(ctx);
  auto rec = record(entry, record_len);
  long end = find_end(ctx, "co_qend_ptr", rec);
  return end < 0 ? nullptr : rec.data() + end;
}

void* co_qadd_vect(CO_CTX ctx, void* entry, uint32_t record_len, uint16_t id, uint16_t data_len) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_qadd_vect";
  auto rec = record(entry, record_len);
  long end = find_end(ctx, fn, rec);
  if (end < 0) return nullptr;
  size_t off = static_cast<size_t>(end);
  // A vector that a later walk could not pass over is not written.
  if (id >= CO_V_IDS || data_len == 0) {
    co_trc2(ctx, 5, TRC_CO, fn, "vector of type 0x%hx and length %hu cannot be added", id,
            data_len);
    log_invalid(ctx, id, off, rec.size());
    return nullptr;
  }
  // Checked whole before the first byte is written: a vector half written
  // over the end marker would cut the chain.
  co::ByteWriter w(rec.data(), rec.size());
  if (!w.seek(off) || w.remaining() < kHeaderLen + data_len + kHeaderLen) {
    co_trc2(ctx, 5, TRC_CO, fn, "vector of type 0x%hx and length %hu does not fit the record",
            id, data_len);
    log_invalid(ctx, id, off, rec.size());
    return nullptr;
  }
  w.u16(id);
  w.u16(data_len);
  w.seek(w.offset() + data_len);
  w.u16(CO_V_END);
  w.u16(0);
  return rec.data() + off + kHeaderLen;
}

uint16_t co_search_vector(CO_CTX ctx, void* first, uint32_t area_len, uint16_t id,
                          uint16_t* length_out, void** data_out) {
  co_trc_scope co_trc_fn_{ctx, "uc_search_vector"};
  const char* fn = "uc_search_vector";
  *length_out = 0;
  *data_out = nullptr;
  if (!first) {
    co_trc2(ctx, 2, TRC_CO, fn, "vector not valid ");
    return co_trc_fn_.ret(0);
  }
  auto area = record(first, area_len);
  Place at = walk(area, 0, id);
  if (at.stop == Stop::found) {
    *length_out = at.len;
    *data_out = area.data() + at.off + kHeaderLen;
    co_trc2(ctx, 2, TRC_CO, fn, "struct of type 0x%hx found at location %p", id, *data_out);
    co_trc2(ctx, 2, TRC_CO, fn, "struct length %d", static_cast<int>(at.len));
  } else {
    report_fault(ctx, fn, at, 0, area.size(), false);
  }
  return co_trc_fn_.ret(0);
}
