// Where a distribution of kvxni goes and under which identity: the origin,
// report-to and destination fields from the entry's address list, the hop
// count, the distribution correlator, and the walk of a report's address
// list one target at a time.
//
// Save file "kvxnials" in the WORK AREA directory (100 bytes, host order):
//   offset  width  field
//   0       8      stamp of the KVXNGAIN element the record belongs to
//   8       2      current block offset (from the start of the vector data)
//   10      2      current block index
//   12      2      current target offset
//   14      2      current target index within the block
//   16      84     copy of the V_ADDRESS_LIST header
// Invariant: the record is written (and flushed) only after the secure-list
// entry of its current target was added, so a restart resumes with a
// target that was not handed over, or finds its entry (ni_task.cpp).
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/ni.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/co/xlat.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

constexpr uint16_t kFirstBlock = EN_IN_ADDR_HDR, kBlockHead = 20, kNoFile = 0x2101, kShort = 0x2107;
constexpr uint8_t kOwnAgent[4] = {0x23, 0xF0, 0xF0, 0xF0};

std::string als_path() { return std::string(croca->bn_cfg.work_area) + "/" + EN_IN_ALS_FILE; }

uint16_t als_failed(CO_CTX ctx, uint16_t rc, uint16_t point, const std::string& what) {
  co_log2(ctx, KVXEN061E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hx|%s", rc, point, what.c_str());
  return rc;
}

// The record written at the start of the open file and flushed.
uint16_t als_put(CO_CTX ctx, int32_t fd, uint16_t write_point, uint16_t flush_point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  int32_t at = 0;
  uint16_t rc = co_lseek(ctx, fd, 0, 0, &at);
  if (rc == 0) rc = co_write(ctx, fd, w->als, EN_IN_ALS_LEN);
  if (rc != 0) return co_close(ctx, fd), als_failed(ctx, rc, write_point, EN_IN_ALS_FILE);
  rc = co_fsync(ctx, fd);
  co_close(ctx, fd);
  return rc != 0 ? als_failed(ctx, rc, flush_point, EN_IN_ALS_FILE) : 0;
}

uint16_t get(const uint8_t* p, uint16_t off) { return bytes::load16le(p + off); }
void set(uint8_t* p, uint16_t off, uint16_t v) { bytes::store16le(p + off, v); }

// A NUL-ended name of at most `max` characters from a fixed field.
std::string field(const void* p, size_t max) {
  const char* c = static_cast<const char*>(p);
  return std::string(c, strnlen(c, max));
}

}  // namespace

uint16_t en_in_xlate(CO_CTX ctx, const char* text, size_t len, uint8_t* out, uint16_t* out_len) {
  EN_IN_TWS* w = en_in_tws(ctx);
  uint16_t in = uint16_t(len);
  return co_xlate(ctx, out, EN_NET_CCSID, out_len, text, w->ccsid, &in, 1);
}

uint16_t en_in_read_addr_hdr(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (std::memcmp(w->als, &w->stamp, 8) == 0) {
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_READ_ADDR_HDR", "File already loaded");
    return 0;
  }
  const std::string path = als_path();
  int32_t fd = -1;
  if (uint16_t rc = co_open(ctx, path.c_str(), CO_O_RDONLY | CO_O_QUIET, &fd); rc != 0)
    return rc == kNoFile ? rc : als_failed(ctx, rc, 0, path);
  uint8_t rec[EN_IN_ALS_LEN];
  uint16_t n = sizeof rec;
  uint16_t rc = co_read(ctx, fd, rec, &n);
  co_close(ctx, fd);
  if (rc == 0 && n != sizeof rec) rc = kShort;
  if (rc != 0) return als_failed(ctx, rc, 1, path);
  std::memcpy(w->als, rec, sizeof rec);
  return 0;
}

uint16_t en_in_init_addr(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const std::string path = als_path();
  int32_t fd = -1;
  if (uint16_t rc = co_open(ctx, path.c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC, &fd); rc != 0)
    return als_failed(ctx, rc, 4, path);
  std::memset(w->als, 0, EN_IN_ALS_LEN);
  std::memcpy(w->als, &w->stamp, 8);
  set(w->als, 8, kFirstBlock), set(w->als, 10, 0), set(w->als, 12, kFirstBlock + kBlockHead), set(w->als, 14, 0);
  std::memcpy(w->als + 16, en_vec(w, EN_VT_ADDR), EN_IN_ADDR_HDR);
  return als_put(ctx, fd, 7, 8);
}

void en_in_read_next_target(CO_CTX ctx, char* out16) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint8_t* list = en_vec(w, EN_VT_ADDR);
  std::memcpy(out16, list + get(w->als, 8), 8);
  std::memcpy(out16 + 8, list + get(w->als, 12), 8);
}

uint16_t en_in_set_next_target(CO_CTX ctx, bool* end) {
  EN_IN_TWS* w = en_in_tws(ctx);
  *end = false;
  const uint8_t* list = en_vec(w, EN_VT_ADDR);
  const uint16_t len = w->vt[EN_VT_ADDR].len;
  uint16_t block = get(w->als, 8), index = get(w->als, 10);
  uint16_t target = uint16_t(get(w->als, 12) + 8), t_index = uint16_t(get(w->als, 14) + 1);
  if (t_index >= get(list, uint16_t(block + 16))) {
    block = uint16_t(block + kBlockHead + 8 * get(list, uint16_t(block + 16)));
    ++index;
    // The walk stays within the vector: a block that does not fit in it ends the list.
    if (block + kBlockHead + 8 > len || index >= get(list, 80)) return *end = true, 0;
    while (get(list, uint16_t(block + 16)) == 0) {
      block = uint16_t(block + kBlockHead);
      if (block + kBlockHead + 8 > len || ++index >= get(list, 80)) return *end = true, 0;
    }
    target = uint16_t(block + kBlockHead), t_index = 0;
  }
  if (target + 8 > len) return *end = true, 0;
  const std::string path = als_path();
  int32_t fd = -1;
  if (uint16_t rc = co_open(ctx, path.c_str(), CO_O_WRONLY, &fd); rc != 0) return als_failed(ctx, rc, 2, path);
  set(w->als, 8, block), set(w->als, 10, index), set(w->als, 12, target), set(w->als, 14, t_index);
  return als_put(ctx, fd, 3, 6);
}

bool en_in_is_gateway(CO_CTX ctx, const uint8_t* hdr) {
  const EN_IN_TWS* w = en_in_tws(ctx);
  return field(hdr + 64, 8) != field(w->own_rgn, 8) || field(hdr + 72, 8) != field(w->own_ren, 8);
}

uint16_t en_in_route(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  uint8_t* sl = w->sl;
  const EN_VEC& v = w->vt[EN_VT_ADDR];
  if (v.len < EN_IN_ADDR_HDR) {
    co_log2(ctx, KVXEN093E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  const uint8_t* hdr = en_vec(w, EN_VT_ADDR);
  for (uint16_t at : {uint16_t(SL_ORIGIN_AGENT), uint16_t(SL_DEST_AGENT), uint16_t(SL_REPORT_AGENT)}) {
    set(sl, at, 4);
    std::memcpy(sl + at + 4, kOwnAgent, 4);
  }
  if (w->request) {
    std::memcpy(sl + SL_ORIGIN_DSU, hdr, 16);
    sl[SL_VECTOR] = 1;
    if (SL_HDR_LEN + 4u + v.len > EN_IN_BUF) return 1;
    set(sl, SL_HDR_LEN, V_ADDRESS_LIST), set(sl, SL_HDR_LEN + 2, v.len);
    std::memcpy(sl + SL_HDR_LEN + 4, hdr, v.len);
    w->dest_len = uint16_t(v.len + 4);
  } else {
    std::memset(sl + SL_HDR_LEN, 0, 32);
    std::memcpy(sl + SL_HDR_LEN, hdr + 48, 16);
    w->dest_len = 32;
    char target[16];
    en_in_read_next_target(ctx, target);
    std::memcpy(sl + SL_ORIGIN_DSU, target, 16);
  }
  std::memcpy(sl + EN_SI_REPORT_TO_DSU, hdr, 16);
  if (w->vt[EN_VT_RPT_INFO].len != 0) {
    std::memcpy(sl + SL_PRIORITY, w->rpt_info + 44, 4);
  } else {
    sl[SL_PRIORITY] = get(w->qe, EN_QI_PRIORITY) != 0 ? 0x60 : 0x40;
    sl[SL_PRIORITY + 1] = 0x30;
    sl[SL_PRIORITY + 3] = 0x20;
  }
  std::snprintf(w->source, sizeof w->source, "%.8s", reinterpret_cast<const char*>(hdr + 24));
  uint16_t hops = 0;
  if (en_in_is_gateway(ctx, hdr)) {
    const int16_t entry_hops = int16_t(get(w->qe, EN_QI_HOPS));
    if (entry_hops > 0) {
      hops = uint16_t(entry_hops + 1);
      set(w->qe, EN_QI_HOPS, hops);
    } else {
      co_trc2(ctx, 3, TRC_NGIN, "EN_IN_ROUTE", "Migration case");
    }
    set(sl, SL_ORIGIN, 0);
  }
  set(sl, SL_HOPS, hops);
  return 0;
}

namespace {

// A name field: at most `max_len` bytes of the name, translated into at most `out_cap` bytes when asked.
uint16_t put_name_field(CO_CTX ctx, const char* name, size_t max_len, uint16_t out_cap, uint8_t id, bool translate) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const size_t len = strnlen(name, max_len);
  uint8_t x[64];
  uint16_t x_len = uint16_t(len);
  if (!translate) {
    std::memcpy(x, name, len);
  } else if (x_len = out_cap; uint16_t rc = en_in_xlate(ctx, name, len, x, &x_len)) {
    co_log2(ctx, KVXEN068E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, std::string(name, len).c_str());
    return 1;
  }
  en_put(w, {uint8_t(x_len + 2), id});
  en_put_bytes(w, x, x_len);
  return 0;
}

}  // namespace

uint16_t ng_put_rgnren(CO_CTX ctx, const char* name, uint8_t id, bool translate) {
  return put_name_field(ctx, name, 8, 16, id, translate);
}

uint16_t en_put_trgname(CO_CTX ctx, const char* name, uint8_t id, bool translate) {
  return put_name_field(ctx, name, 62, 64, id, translate);
}

uint16_t en_in_corr_gen(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const EN_OUT saved = w->out;
  w->out = {w->sl + EN_SI_CORR, EN_IN_CORR_MAX, 0, false};
  const uint8_t* hdr = en_vec(w, EN_VT_ADDR);
  const uint16_t at = en_open2(w, 0x1549);
  const uint16_t rr = en_open1(w, 0x01);
  uint16_t rc = ng_put_rgnren(ctx, reinterpret_cast<const char*>(hdr), 0x01, true);
  rc |= ng_put_rgnren(ctx, reinterpret_cast<const char*>(hdr + 8), 0x02, true);
  en_close1(w, rr);
  const uint8_t* qe = w->qe;
  if (rc == 0 && qe[EN_QI_REQ_ID] != 0) {
    // The user field without its last byte, which is the terminator's
    // place of a name of 15 characters: DGN, then DEN.
    const std::string user = field(qe + EN_QI_REQ_ID, 15);
    const uint16_t u = en_open1(w, 0x03);
    const EN_OUT before = w->out;
    if (ng_put_rgnren(ctx, user.substr(0, 8).c_str(), 0x01, true) != 0) w->out = before;
    if (user.size() <= 8) {
      en_put(w, {0x03, 0x02, 0xFF});
    } else if (const EN_OUT mid = w->out; ng_put_rgnren(ctx, user.substr(8, 8).c_str(), 0x02, true) != 0) {
      w->out = mid;
    }
    en_close1(w, u);
  }
  const uint16_t st = en_open1(w, 0x02);
  en_put32(w, bytes::load32le(qe + EN_QI_SEQ));
  en_put16(w, bytes::load16le(qe + EN_QI_SUBMIT));
  en_put_bytes(w, qe + EN_QI_SUBMIT + 2, 5);
  en_put(w, {0x00, 0xE9});
  en_close1(w, st);
  en_close2(w, at);
  const bool ok = rc == 0 && !w->out.full;
  const uint16_t len = w->out.pos;
  w->out = saved;
  if (!ok) {
    // A correlator the partner would drop: the entry is abandoned.
    w->failed = true;
    return 1;
  }
  set(w->sl, EN_SI_CORR_LEN, len);
  return 0;
}
