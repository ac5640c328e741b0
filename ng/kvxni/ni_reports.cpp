// The report translators of kvxni: a report entry of this server becomes
// the Agent Object of a report distribution, with its condition report
// (SNACR) inserted or kept for the report Server Object. Every report
// block starts at entry byte 1920 (B below); a status byte is mapped as
// en_rpt_status says.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/ni.h"
#include "mora/co/trace.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

constexpr uint16_t B = EN_QI_B;

uint16_t f16(const EN_IN_TWS* w, uint16_t off) { return bytes::load16le(w->qe + off); }
uint32_t f32(const EN_IN_TWS* w, uint16_t off) { return bytes::load32le(w->qe + off); }
uint8_t low(const EN_IN_TWS* w, uint16_t off) { return uint8_t(f16(w, off)); }
const dc_glob* glob_at(const EN_IN_TWS* w, uint16_t off) { return reinterpret_cast<const dc_glob*>(w->qe + off); }
// The name a report block gives, or none (first byte X'FF').
const dc_glob* given(const EN_IN_TWS* w, uint16_t off) { return w->qe[off] == 0xFF ? nullptr : glob_at(w, off); }

void abandon_with(CO_CTX ctx, const char* why) {
  EN_IN_TWS* w = en_in_tws(ctx);
  co_log2(ctx, KVXEN123E, nullptr, CO_MSG_LOG, nullptr, "%s", why);
  w->failed = true;
}

// The block's condition report when its sense (block bytes 4 and 6) is set.
void block_snacr(CO_CTX ctx, uint16_t block, const dc_glob* name) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (f16(w, uint16_t(block + 4)) != 0) en_in_snacr(ctx, f16(w, uint16_t(block + 4)), f16(w, uint16_t(block + 6)), name);
}
void insert_snacr(EN_IN_TWS* w) { en_put_bytes(w, w->snacr, w->snacr_len); }

void store_name(CO_CTX ctx, uint8_t id) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (f16(w, EN_QI_STORE_CODE) != DC_NAME_DONE) return;
  co_trc2(ctx, 3, TRC_NGIN, "EN_IN_TR_INSRPT", "Stored Name found");
  en_in_name_sub(ctx, glob_at(w, EN_QI_STORE), id);
}
void names_of(CO_CTX ctx, uint8_t slot, std::initializer_list<uint8_t> marker, uint8_t id) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (w->vt[slot].len == 0) return;
  en_put(w, marker);
  en_in_namelist_put(ctx, en_vec(w, slot), w->vt[slot].len, id);
}

// The X'0050' part of an install report over the block at `b`.
void cm_insrpt(CO_CTX ctx, uint16_t b) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const auto u = [&](int off) { return uint16_t(b + off); };
  const uint16_t rpt = en_open2(w, 0x0050);
  en_in_time_cv(ctx);
  const uint16_t st = en_open1(w, 0x82);
  en_put(w, {0x04, 0x10, en_rpt_status(f16(w, b)), low(w, u(464)), 0x03, 0x20, low(w, u(476)), 0x03, 0x30,
             low(w, u(478))});
  if (f16(w, u(466)) != 255) en_put(w, {0x03, 0x40, low(w, u(466))});
  if (f16(w, u(470)) != 255) en_put(w, {0x04, 0x50, low(w, u(470)), low(w, u(472))});
  if (f16(w, u(468)) != 255) en_put(w, {0x03, 0x60, low(w, u(468))});
  if (f16(w, u(474)) != 255) en_put(w, {0x03, 0x70, low(w, u(474))});
  en_close1(w, st);
  en_in_coreq_put(ctx, w->qe + b + 8, 0x88);
  store_name(ctx, 0x88);
  names_of(ctx, EN_VT_BACK, {0x04, 0x8E, 0x02, 0x10}, 0x90);
  names_of(ctx, EN_VT_DELETED, {0x04, 0x92, 0x02, 0x10}, 0x94);
  en_in_class_rc(ctx, en_in_chk_class(ctx, w->qe + b + 8), f32(w, u(488)), f32(w, u(492)));
  en_close2(w, rpt);
  block_snacr(ctx, b, given(w, u(496)));
}

// The X'0068' and X'1731' parts of an initiate report over the block at `b`.
void cm_inirpt(CO_CTX ctx, uint16_t b) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t rpt = en_open2(w, 0x0068);
  en_in_time_cv(ctx);
  const uint32_t rc = f32(w, uint16_t(b + 16));
  en_in_class_rc(ctx, false, 0, rc);
  en_close2(w, rpt);
  en_put(w, {0x00, 0x1C, 0x17, 0x31, 0x00, 0x05, 0x17, 0x32, 0x01, 0x00, 0x04, 0x17, 0x41, 0x00, 0x05, 0x17, 0x39,
             w->qe[b + 8], 0x00, 0x06, 0x17, 0x48, uint8_t(rc >> 8), uint8_t(rc), 0x00, 0x04, 0x17, 0x46});
  const dc_glob* name = given(w, uint16_t(b + 20));
  if (name == nullptr && f16(w, EN_QI_STORE_CODE) != DC_NAME_NONE) name = glob_at(w, EN_QI_STORE);
  block_snacr(ctx, b, name);
}

// A change-management report: X'1212' around `body`, the SNACR behind it.
template <class F>
void cm_report(CO_CTX ctx, F body) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t outer = en_open2(w, 0x1212);
  body();
  if (w->snacr_len != 0) insert_snacr(w);
  en_close2(w, outer);
  w->state = EN_ST_AO_ONLY;
}

void remove_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (w->vt[EN_VT_SECOND_INST].len != 0 && w->vt[EN_VT_SECOND_NAMES].len == 0)
    return abandon_with(ctx, "a remove report with secondary installs but without their names");
  cm_report(ctx, [&] {
    const uint16_t rpt = en_open2(w, 0x0050);
    en_in_time_cv(ctx);
    en_put(w, {0x06, 0x84, 0x04, 0x10, en_rpt_status(f16(w, B)), low(w, B + 464)});
    en_in_coreq_put(ctx, w->qe + B + 8, 0x88);
    store_name(ctx, 0x88);
    if (w->vt[EN_VT_SECOND_INST].len >= 4) {
      const uint8_t* si = en_vec(w, EN_VT_SECOND_INST);
      en_put(w, {0x09, 0x8A, 0x04, 0x10, 0x10, si[0], 0x03, 0x30, si[2]});
      en_in_namelist_put(ctx, en_vec(w, EN_VT_SECOND_NAMES), w->vt[EN_VT_SECOND_NAMES].len, 0x8C);
    }
    en_in_class_rc(ctx, en_in_chk_class(ctx, w->qe + B + 8), f32(w, B + 468), f32(w, B + 472));
    en_close2(w, rpt);
    block_snacr(ctx, B, given(w, B + 476));
  });
}

void accept_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  cm_report(ctx, [&] {
    const uint16_t rpt = en_open2(w, 0x0050);
    en_in_time_cv(ctx);
    en_put(w, {0x05, 0x86, 0x03, 0x10, en_rpt_status(f16(w, B))});
    en_in_coreq_put(ctx, w->qe + B + 8, 0x88);
    store_name(ctx, 0x88);
    names_of(ctx, EN_VT_DELETED, {0x04, 0x92, 0x02, 0x10}, 0x94);
    en_in_class_rc(ctx, en_in_chk_class(ctx, w->qe + B + 8), f32(w, B + 464), f32(w, B + 468));
    en_close2(w, rpt);
    block_snacr(ctx, B, given(w, B + 472));
  });
}

void activate_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  cm_report(ctx, [&] {
    const uint16_t s = f16(w, B);
    const bool acceptance = s == 3 || s == 4;
    const uint16_t rpt = en_open2(w, acceptance ? 0x0066 : 0x0067);
    en_in_time_cv(ctx);
    if (acceptance) {
      en_put(w, {0x07, 0x82, 0x03, 0x10, uint8_t(s == 4 ? 0x10 : 0x20), 0x02, 0x14});
    } else {
      const uint16_t st = en_open1(w, 0x82);
      en_put(w, {0x03, 0x10, en_rpt_status(s)});
      if (s == 0) en_put(w, {0x03, 0x20, 0x20});
      en_close1(w, st);
    }
    en_in_class_rc(ctx, false, 0, f32(w, B + 8));
    en_close2(w, rpt);
    block_snacr(ctx, B, given(w, B + 12));
  });
}

void uninstall_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (f16(w, EN_QI_STORE_CODE) == DC_NAME_NONE) return abandon_with(ctx, "an uninstall report without its name");
  const dc_glob* name = glob_at(w, EN_QI_STORE);
  const uint8_t split = co_find_subtree(ctx, name);
  if (split == 0xFE) return abandon_with(ctx, "an uninstall report whose name holds several change levels");
  cm_report(ctx, [&] {
    const uint16_t rpt = en_open2(w, 0x0050);
    en_in_time_cv(ctx);
    en_put(w, {0x06, 0xA0, 0x04, 0x10, en_rpt_status(f16(w, B)), w->qe[B + 8]});
    const uint16_t n = en_open1(w, 0x9A);
    dc_glob before = *name;
    uint8_t* idx = reinterpret_cast<uint8_t*>(&before);
    if (split != 0xFF) std::memset(idx + split, 0xFF, 11 - split);
    en_in_name_sub(ctx, &before, 0x10);
    const uint8_t* g = reinterpret_cast<const uint8_t*>(name);
    if (split != 0xFF && split < 9 && g[split + 1] < 65) {
      co_trc2(ctx, 3, TRC_NGIN, "EN_IN_TR_UINRPT", "XL005: Calling co_xlate for change level");
      const char* level = reinterpret_cast<const char*>(g + 11 + g[split + 1]);
      en_put_trgname(ctx, std::string(level, strnlen(level, 65 - g[split + 1])).c_str(), 0x20, true);
    }
    en_close1(w, n);
    if (w->vt[EN_VT_DELETED].len != 0)
      en_in_namelist_put(ctx, en_vec(w, EN_VT_DELETED), w->vt[EN_VT_DELETED].len, 0x88);
    en_in_class_rc(ctx, f16(w, B) != 3, f32(w, B + 92), f32(w, B + 12));
    en_close2(w, rpt);
    block_snacr(ctx, B, given(w, B + 16));
  });
}

void autoreg_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint8_t* a = en_vec(w, EN_VT_AUTOREG);
  const uint32_t kind = bytes::load32le(a);
  if (kind != 1 && kind != 2 && kind != 4) return abandon_with(ctx, "an autoregistration report of an unknown kind");
  const char* name = reinterpret_cast<const char*>(a + 16);
  const std::string whole(name, strnlen(name, 124));
  std::string rgn, ren, second;
  if (kind == 4) {
    const size_t cut = whole.find('_');
    if (cut == std::string::npos) return abandon_with(ctx, "an autoregistration name without its network part");
    ren = whole.substr(0, cut), rgn = whole.substr(cut + 1), second = rgn;
  } else {
    const auto text = [&](int off, size_t max) {
      const char* p = reinterpret_cast<const char*>(a + off);
      return std::string(p, strnlen(p, max));
    };
    rgn = text(140, 8), ren = text(148, 8), second = text(208, 62);
  }
  cm_report(ctx, [&] {
    const uint16_t rpt = en_open2(w, 0x0050);
    en_in_time_cv(ctx);
    const uint16_t b0 = en_open1(w, 0xB0);
    en_put(w, {0x03, 0x10, uint8_t(kind == 1 ? 0x10 : kind == 2 ? 0x30 : 0x20)});
    const uint16_t b20 = en_open1(w, 0x20);
    const uint16_t b10 = en_open1(w, 0x10);
    uint16_t rc = ng_put_rgnren(ctx, rgn.c_str(), 0x01, true);
    rc |= ng_put_rgnren(ctx, ren.c_str(), 0x02, true);
    en_close1(w, b10);
    rc |= en_put_trgname(ctx, whole.c_str(), 0x20, true);
    rc |= en_put_trgname(ctx, second.c_str(), 0x30, true);
    en_put(w, {0x03, 0x40, uint8_t(kind == 4 ? 1 : a[160]), 0x03, 0x50, uint8_t(kind == 4 ? 1 : a[162])});
    en_close1(w, b20);
    en_put(w, {0x03, 0x30, uint8_t(kind == 4 ? 0 : a[161])});
    en_close1(w, b0);
    en_close2(w, rpt);
    // A report with a name left out would register another server.
    if (rc != 0) w->failed = true;
  });
}

// The closing byte of a file-services report from the fields at b, b+8, b+10.
uint8_t fs_closing(const EN_IN_TWS* w, uint16_t b) {
  const uint16_t s = f16(w, b);
  if (s == 0 || s == 4) return 0x40;
  return uint8_t((f16(w, uint16_t(b + 10)) == 1 ? 0xD0 : 0xC0) | (f16(w, uint16_t(b + 8)) == 1 ? 0x04 : 0));
}
// The SNACR name a file-services report chooses by the 16-bit at `at`.
const dc_glob* fs_name(const EN_IN_TWS* w, uint16_t at) {
  switch (f16(w, at)) {
    case 1: return nullptr;
    case 2: return glob_at(w, EN_QI_DELETE);
    case 4: return glob_at(w, EN_QI_FETCH);
    default: return glob_at(w, EN_QI_STORE);
  }
}

void general_report(CO_CTX ctx, bool report_object) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const bool sense = f16(w, B + 4) != 0;
  const bool solicited = w->vt[EN_VT_RPT_INFO].len != 0;
  w->state = report_object || (solicited && (w->rpt_info[105] == 1 || sense)) ? EN_ST_REPORT : EN_ST_AO_ONLY;
  if (sense) en_in_snacr(ctx, f16(w, B + 4), f16(w, B + 6), fs_name(w, B + 12));
  const uint16_t at = en_open2(w, 0x154A);
  en_put(w, {0x00, 0x05, 0x15, 0x46, 0x11});
  if (w->state == EN_ST_AO_ONLY && w->snacr_len != 0) {
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_TR_GENRPT", "Inserting SNACR into Agent Object");
    insert_snacr(w);
  }
  en_put(w, {0x00, 0x05, 0x15, 0x48, fs_closing(w, B)});
  en_close2(w, at);
}

void fetch_report(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (f16(w, B + 4) != 0) return general_report(ctx, true);
  w->state = EN_ST_OBJECT;
  if (w->vt[EN_VT_RPT_INFO].len != 0) {
    std::memcpy(w->src, w->rpt_info + 96, 4);
    std::memcpy(w->tgt, w->rpt_info + 100, 4);
  }
  w->obj_desc = w->qe + 1944;
}

// Send-and-install (27) and send-and-initiate (28) reports.
void send_and_report(CO_CTX ctx, bool install) {
  EN_IN_TWS* w = en_in_tws(ctx);
  constexpr uint16_t inner = 1936;
  const bool sent = f16(w, B + 4) == 0;
  const uint8_t closing = fs_closing(w, B);
  const uint16_t outer = en_open2(w, 0x1212);
  if (sent) {
    if (install) cm_insrpt(ctx, inner); else cm_inirpt(ctx, inner);
  }
  en_put(w, {0x00, 0x05, 0x15, 0x48, closing});
  if (sent && w->snacr_len != 0) insert_snacr(w);
  en_close2(w, outer);
  if (!sent) {
    const dc_glob* name = closing == 0x40 ? given(w, uint16_t(inner + (install ? 496 : 20))) : fs_name(w, B + 12);
    en_in_snacr(ctx, f16(w, B + 4), f16(w, B + 6), name);
  }
  w->state = EN_ST_REPORT;
}

}  // namespace

uint16_t en_in_translate_report(CO_CTX ctx, uint16_t type) {
  switch (type) {
    case Q_INSTALL_RPT: cm_report(ctx, [&] { cm_insrpt(ctx, B); }); return 0;
    case Q_REMOVE_RPT: remove_report(ctx); return 0;
    case Q_ACCEPT_RPT: accept_report(ctx); return 0;
    case Q_ACTIVATE_RPT: activate_report(ctx); return 0;
    case Q_INITIATE_RPT: cm_report(ctx, [&] { cm_inirpt(ctx, B); }); return 0;
    case Q_TRANSFER_RPT: case Q_DELETE_RPT: case Q_STORE_RPT: general_report(ctx, false); return 0;
    case Q_FETCH_RPT: fetch_report(ctx); return 0;
    case Q_SINSTALL_RPT: send_and_report(ctx, true); return 0;
    case Q_SINITIATE_RPT: send_and_report(ctx, false); return 0;
    case Q_UNINSTALL_RPT: uninstall_report(ctx); return 0;
    case Q_AUTOREG_RPT: autoreg_report(ctx); return 0;
    default: return 1;
  }
}
