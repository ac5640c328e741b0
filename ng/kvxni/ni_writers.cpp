// The vector writers of kvxni: each appends one kind of network vector at
// the write position (w->out) and advances it. Lengths of open structures
// are written last, once their contents are known; a writer that would
// pass the end of its buffer marks it full, and the entry is abandoned.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/ni.h"
#include "mora/co/trace.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

// Reserves n bytes at the write position, or returns null. The sum is made in size_t, so it cannot
// wrap at 65535, and an exact fit is taken: position 60 plus 4 fits a capacity of 64. Once full is
// set even smaller pieces are refused, so a vector never continues after a gap.
uint8_t* room(EN_IN_TWS* w, size_t n) {
  EN_OUT& o = w->out;
  if (o.full || o.pos + n > o.cap) {
    o.full = true;
    return nullptr;
  }
  uint8_t* p = o.base + o.pos;
  o.pos = uint16_t(o.pos + n);
  return p;
}

constexpr char kMcust[] = "MCUST", kMcode[] = "MCODE";

// The text of a name starts at byte 11. Comparing six bytes takes in the terminating zero, so
// MCUST matches only as a whole token and MCUSTX does not.
bool customer_token(const uint8_t* glob) {
  const char* first = reinterpret_cast<const char*>(glob + 11);
  return std::memcmp(first, kMcust, 6) == 0 || std::memcmp(first, kMcode, 6) == 0;
}

}  // namespace

void en_put_bytes(EN_IN_TWS* w, const void* data, size_t n) {
  if (uint8_t* p = room(w, n)) std::memcpy(p, data, n);
}
void en_put(EN_IN_TWS* w, std::initializer_list<uint8_t> b) { en_put_bytes(w, b.begin(), b.size()); }
void en_put16(EN_IN_TWS* w, uint16_t v) {
  if (uint8_t* p = room(w, 2)) bytes::store16be(p, v);
}
void en_put32(EN_IN_TWS* w, uint32_t v) {
  if (uint8_t* p = room(w, 4)) bytes::store32be(p, v);
}

// Leaves a zero for the length and returns its position, which the caller must hand to en_close1
// right after the last byte of the contents.
uint16_t en_open1(EN_IN_TWS* w, uint8_t id) {
  const uint16_t at = w->out.pos;
  en_put(w, {0, id});
  return at;
}
// The length counts its own byte and the id: opened at 10 and closed at 20 gives 10. More than 255
// cannot be held in one byte and marks the buffer full.
void en_close1(EN_IN_TWS* w, uint16_t at) {
  if (w->out.full) return;
  const uint16_t n = uint16_t(w->out.pos - at);
  if (n > 255) {
    w->out.full = true;
    return;
  }
  w->out.base[at] = uint8_t(n);
}
uint16_t en_open2(EN_IN_TWS* w, uint16_t id) {
  const uint16_t at = w->out.pos;
  en_put16(w, 0), en_put16(w, id);
  return at;
}
// The length goes in high byte first and includes the four header bytes, so an empty structure has
// length 4.
void en_close2(EN_IN_TWS* w, uint16_t at) {
  if (!w->out.full) bytes::store16be(w->out.base + at, uint16_t(w->out.pos - at));
}

// Statuses 0 to 4 are looked up, 2 becoming 0x28; a higher one is passed on as its low byte.
uint8_t en_rpt_status(uint16_t status) {
  static constexpr uint8_t kMap[] = {0x10, 0x20, 0x28, 0x30, 0x40};
  return status < 5 ? kMap[status] : uint8_t(status);
}

// Bytes 0 to 9 of a name are offsets into its text. 0xFF ends the list, while 0xFE or an offset
// past the text skips one token but keeps the numbering: a four-byte token at index 2 is written
// as 06 03 and its bytes, even if index 1 was skipped.
uint16_t en_in_name_put(CO_CTX ctx, const dc_glob* name) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint8_t* g = reinterpret_cast<const uint8_t*>(name);
  const char* text = reinterpret_cast<const char*>(g + 11);
  for (uint8_t i = 0; i < 10; ++i) {
    const uint8_t at = g[i];
    if (at == 0xFF) break;
    if (at == 0xFE || at >= 65) continue;
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_NAME_PUT", "XL002: Calling co_xlate for GFN token[%d]", int(i));
    // The bound keeps the scan inside the 65 bytes of text: from offset 60 at most 5 bytes are
    // read.
    const size_t len = strnlen(text + at, 65 - at);
    uint8_t x[64];
    uint16_t x_len = sizeof x;
    if (uint16_t rc = en_in_xlate(ctx, text + at, len, x, &x_len); rc != 0) {
      co_log2(ctx, KVXEN068E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, text + at);
      // A cut name would make the partner act on another object.
      w->failed = true;
      return 1;
    }
    en_put(w, {uint8_t(x_len + 2), uint8_t(i + 1)});
    en_put_bytes(w, x, x_len);
  }
  return 0;
}

uint16_t en_in_name_sub(CO_CTX ctx, const dc_glob* name, uint8_t id) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t at = en_open1(w, id);
  const uint16_t rc = en_in_name_put(ctx, name);
  en_close1(w, at);
  return rc;
}

// total is in bytes, and a remainder shorter than one name is ignored. A failing name does not
// stop the others; its code is kept in the result.
uint16_t en_in_namelist_put(CO_CTX ctx, const uint8_t* names, uint16_t total, uint8_t id) {
  uint16_t rc = 0;
  for (uint16_t i = 0; i < total / sizeof(dc_glob); ++i)
    rc |= en_in_name_sub(ctx, reinterpret_cast<const dc_glob*>(names + i * sizeof(dc_glob)), id);
  return rc;
}

// An empty slot is passed over rather than ending the list, so used slots may stand anywhere among
// the six.
uint16_t en_in_coreq_put(CO_CTX ctx, const uint8_t* slots, uint8_t id) {
  uint16_t rc = 0;
  for (int i = 0; i < 6; ++i) {
    const uint8_t* slot = slots + i * sizeof(dc_glob);
    if (slot[0] == 0xFF) continue;
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_COREQ_PUT", "Coreq name found - index %d", i);
    rc |= en_in_name_sub(ctx, reinterpret_cast<const dc_glob*>(slot), id);
  }
  return rc;
}

// The year is sent as two digits, 2027 as 27, unlike the full year of en_in_execwnd_cv.
void en_in_time_cv(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint8_t* q = w->qe + EN_QI_EVENT;
  en_put(w, {0x0A, 0x01, 0x08, 0x10, uint8_t(bytes::load16le(q) % 100), q[2], q[3], q[4], q[5], q[6]});
}

// Without flag bit 4 nothing is written. The year goes out high byte first, 2027 as 07 EB.
void en_in_execwnd_cv(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if ((w->qe[EN_QI_FLAGS] & 4) == 0) return;
  co_trc2(ctx, 3, TRC_NGIN, "EN_IN_EXECWND_CV", "Encode not-before time");
  const uint8_t* q = w->qe + EN_QI_NOTBEF;
  const uint16_t year = bytes::load16le(q);
  en_put(w, {0x0B, 0x0B, 0x09, 0x10, uint8_t(year >> 8), uint8_t(year), q[2], q[3], q[4], q[5],
             uint8_t(q[7] == 1 ? 0x20 : 0x10)});
}

// Points w->out at w->snacr so that the common writers can be used, then puts the caller's
// position back. An overflow still returns 0: snacr_len stays 0 and the full mark is carried into
// the caller's buffer.
uint16_t en_in_snacr(CO_CTX ctx, uint16_t sense_hi, uint16_t sense_lo, const dc_glob* name) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const EN_OUT saved = w->out;
  w->out = {w->snacr, EN_IN_AO_MAX, 0, false};
  std::memset(w->snacr, 0, 256);
  w->snacr_len = 0;
  const uint16_t at = en_open2(w, 0x1532);
  en_put(w, {0x06, 0x7D});
  en_put16(w, sense_hi), en_put16(w, sense_lo);
  en_put(w, {0x02, 0x08});
  const uint16_t origin = en_open1(w, 0x09);
  char rgn[9] = {}, ren[9] = {};
  std::memcpy(rgn, w->sl + SL_ORIGIN_DSU, 8);
  std::memcpy(ren, w->sl + SL_ORIGIN_DSU + 8, 8);
  if (ng_put_rgnren(ctx, rgn, 0x01, true) != 0 || ng_put_rgnren(ctx, ren, 0x02, true) != 0) {
    w->out = saved;
    return 1;
  }
  en_close1(w, origin);
  en_put(w, {0x02, 0x0B});
  if (name != nullptr) {
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_SNACR", "Encode tokens");
    en_in_name_sub(ctx, name, 0x02);
  }
  // 253 bytes plus the two header bytes make 255, the most a one-byte length can hold; longer
  // information is left out.
  if (const EN_VEC& v = w->vt[EN_VT_SENSE]; v.len != 0 && v.len <= 253) {
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_SNACR", "Encode Supp info");
    en_put(w, {uint8_t(v.len + 2), 0x03});
    en_put_bytes(w, en_vec(w, EN_VT_SENSE), v.len);
  }
  en_close2(w, at);
  const bool full = w->out.full;
  if (!full) w->snacr_len = w->out.pos;
  w->out = saved;
  w->out.full |= full;
  return 0;
}

// One customer token is enough for false. The stored name counts only when its code is
// DC_NAME_DONE, and empty slots are ignored.
bool en_in_chk_class(CO_CTX ctx, const uint8_t* slots) {
  const EN_IN_TWS* w = en_in_tws(ctx);
  if (bytes::load16le(w->qe + EN_QI_STORE_CODE) == DC_NAME_DONE && customer_token(w->qe + EN_QI_STORE)) return false;
  for (int i = 0; i < 6; ++i) {
    const uint8_t* slot = slots + i * sizeof(dc_glob);
    if (slot[0] != 0xFF && customer_token(slot)) return false;
  }
  return true;
}

// The two parts are independent, and a local_rc of 0 writes no second part. Their length bytes
// include the 32-bit value that follows: 2 + 4 = 6 and 7 + 4 = 11.
void en_in_class_rc(CO_CTX ctx, bool with_class, uint32_t klass, uint32_t local_rc) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (with_class) en_put(w, {0x06, 0x96}), en_put32(w, klass);
  if (local_rc != 0) en_put(w, {0x0B, 0x98, 0x09, 0x82, 0x00, 0x07, 0x00}), en_put32(w, local_rc);
}
