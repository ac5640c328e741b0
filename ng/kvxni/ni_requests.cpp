// The request translators of kvxni: a request entry becomes the Agent
// Object of its distribution, and the translation state and server
// instructions tell the main loop which Server Object to build. Option
// bytes are the low bytes of the entry's 16-bit fields.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/ni.h"
#include "mora/co/trace.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

uint16_t f16(const EN_IN_TWS* w, uint16_t off) { return bytes::load16le(w->qe + off); }
uint32_t f32(const EN_IN_TWS* w, uint16_t off) { return bytes::load32le(w->qe + off); }
uint8_t opt(const EN_IN_TWS* w, uint16_t off) { return uint8_t(f16(w, off)); }
const dc_glob* glob_at(const EN_IN_TWS* w, uint16_t off) { return reinterpret_cast<const dc_glob*>(w->qe + off); }

// The server-instruction byte of a 16-bit option: 0, 1, else 2.
uint8_t three_way(uint16_t v) { return v == 0 ? 0 : v == 1 ? 1 : 2; }

// X'1212' and the request structure open; the not-before window first.
struct CmRequest {
  uint16_t outer, inner;
};
CmRequest open_cm(CO_CTX ctx, uint16_t id) {
  EN_IN_TWS* w = en_in_tws(ctx);
  CmRequest r{en_open2(w, 0x1212), en_open2(w, id)};
  en_in_execwnd_cv(ctx);
  return r;
}
void close_cm(EN_IN_TWS* w, const CmRequest& r, uint32_t parm) {
  en_close2(w, r.inner);
  en_close2(w, r.outer);
  w->state = EN_ST_CM;
  w->cm_parm = parm;
}

void install(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const CmRequest r = open_cm(ctx, 0x8050);
  const uint16_t opts = en_open1(w, 0x81);
  const bool extend = f16(w, 2382) != 0x30;
  en_put(w, {0x03, 0x20, opt(w, 2382), 0x03, 0x30, opt(w, 2386), 0x03, 0x40, opt(w, 2376)});
  if (f16(w, 2380) != 255 && extend) en_put(w, {0x03, 0x50, opt(w, 2380)});
  en_put(w, {0x03, 0x60, opt(w, 2378)});
  if (f16(w, 2384) != 255 && extend) en_put(w, {0x04, 0x70, opt(w, 2384), 0x00});
  en_put(w, {0x03, 0x80, opt(w, 2388)});
  if (f16(w, 2396) != 0x30) en_put(w, {0x03, 0xC0, opt(w, 2396)});
  if (f16(w, 2398) != 255) en_put(w, {0x03, 0xD0, opt(w, 2398)});
  en_close1(w, opts);
  for (int i = 0; i < 6; ++i) {
    const uint16_t slot = uint16_t(EN_QI_B + i * sizeof(dc_glob));
    if (w->qe[slot] == 0xFF) continue;
    co_trc2(ctx, 3, TRC_NGIN, "EN_IN_TR_INSREQ", "Corequisite name found - index %d", i);
    en_in_name_sub(ctx, glob_at(w, slot), 0x87);
  }
  close_cm(w, r, f32(w, 2392));
}

void remove(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const CmRequest r = open_cm(ctx, 0x8050);
  en_put(w, {0x08, 0x83, 0x03, 0x60, opt(w, 1920), 0x03, 0x80, opt(w, 1922)});
  close_cm(w, r, f32(w, 1924));
}

void accept(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const CmRequest r = open_cm(ctx, 0x8050);
  en_put(w, {0x02, 0x85});
  close_cm(w, r, f32(w, 1920));
}

void activate(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const CmRequest r = open_cm(ctx, 0x8066);
  const uint16_t opts = en_open1(w, 0x81);
  en_put(w, {0x03, 0x10, opt(w, 1920)});
  if (f16(w, 1922) != 255) en_put(w, {0x03, 0x20, opt(w, 1922)});
  en_close1(w, opts);
  close_cm(w, r, 0);
  w->state = EN_ST_AO_ONLY;
}

void initiate(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t outer = en_open2(w, 0x1212);
  const uint16_t inner = en_open2(w, 0x8068);
  en_in_execwnd_cv(ctx);
  en_close2(w, inner);
  const uint16_t s1730 = en_open2(w, 0x1730);
  en_put(w, {0x00, 0x05, 0x17, 0x32, 0x01});
  const uint16_t s1735 = en_open2(w, 0x1735);
  en_put(w, {0x00, 0x05, 0x17, 0x36, 0x01, 0x00, 0x06, 0x17, 0x3A, 0x00, 0x01});
  const char* text = reinterpret_cast<const char*>(w->qe + EN_QI_B);
  if (const size_t n = strnlen(text, 253); n != 0) {
    // The text goes in the local code page, named by its CCSID.
    const uint16_t s1749 = en_open2(w, 0x1749);
    en_put(w, {0x04, 0x10, uint8_t(w->ccsid >> 8), uint8_t(w->ccsid)});
    en_put(w, {uint8_t(n + 2), 0x20});
    en_put_bytes(w, text, n);
    en_close2(w, s1749);
  }
  en_close2(w, s1735);
  en_close2(w, s1730);
  en_close2(w, outer);
  w->state = EN_ST_CM;
  w->cm_parm = f32(w, 2180);
}

void uninstall(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  // A name the partner cannot act on as a whole (absent, or naming a
  // change level) cannot be sent: the entry is abandoned.
  if (f16(w, EN_QI_STORE_CODE) == DC_NAME_NONE || co_find_subtree(ctx, glob_at(w, EN_QI_STORE)) != 0xFF) {
    co_log2(ctx, KVXEN123E, nullptr, CO_MSG_LOG, nullptr, "%s", w->glob_text);
    w->failed = true;
    return;
  }
  const CmRequest r = open_cm(ctx, 0x8050);
  en_put(w, {0x08, 0x89, 0x03, 0x10, opt(w, 1922), 0x03, 0x20, opt(w, 1920)});
  const uint16_t names = en_open1(w, 0x8A);
  en_in_name_sub(ctx, glob_at(w, EN_QI_STORE), 0x10);
  en_close1(w, names);
  close_cm(w, r, 0);
  w->state = EN_ST_AO_ONLY;
}

constexpr uint8_t kSendAo[16] = {0x00, 0x10, 0x15, 0x30, 0x00, 0x05, 0x15, 0x46,
                                 0x10, 0x00, 0x07, 0x15, 0x47, 0x03, 0x04, 0x01};
constexpr uint8_t kRetrieveAo[19] = {0x00, 0x13, 0x15, 0x30, 0x00, 0x05, 0x15, 0x46, 0x12, 0x00,
                                     0x0A, 0x15, 0x47, 0x03, 0x02, 0x11, 0x03, 0x04, 0x11};

void source_instruction(EN_IN_TWS* w) {
  w->src[0] = 0x11, w->src[1] = 0x30, w->src[2] = three_way(f16(w, 1924)), w->src[3] = 0;
}

uint16_t send(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t kind = f16(w, 1922);
  uint8_t base = 0;
  switch (kind) {
    case 1: base = 0x50; break;
    case 2: base = 0x60; break;
    case 3: base = 0x30; break;
    default:
      co_log2(ctx, KVXEN067E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd", kind, int16_t(200));
      return 1;
  }
  en_put_bytes(w, kSendAo, sizeof kSendAo);
  source_instruction(w);
  w->tgt[0] = uint8_t(base + (f16(w, 1920) == 1 ? 2 : 1)), w->tgt[1] = 0x10, w->tgt[2] = three_way(f16(w, 1926));
  w->tgt[3] = 0;
  w->state = EN_ST_OBJECT;
  w->obj_desc = w->qe + 1928;
  return 0;
}

void retrieve(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  en_put_bytes(w, kRetrieveAo, sizeof kRetrieveAo);
  source_instruction(w);
  w->tgt[0] = f16(w, 1920) == 1 ? 0x62 : 0x61, w->tgt[1] = 0x10, w->tgt[2] = three_way(f16(w, 1926)), w->tgt[3] = 0;
  w->state = EN_ST_RETRIEVE;
  w->obj_desc = w->qe + 1928;
}

void erase(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  en_put_bytes(w, kSendAo, sizeof kSendAo);
  std::memset(w->src, 0, 4);
  w->tgt[0] = f16(w, 1920) == 1 ? 0x42 : 0x41, w->tgt[1] = 0x10, w->tgt[2] = 0, w->tgt[3] = 0;
  w->state = EN_ST_DELETE;
}

}  // namespace

uint16_t en_in_translate_request(CO_CTX ctx, uint16_t type) {
  switch (type) {
    case Q_INSTALL_REQ: install(ctx); return 0;
    case Q_REMOVE_REQ: remove(ctx); return 0;
    case Q_ACCEPT_REQ: accept(ctx); return 0;
    case Q_ACTIVATE_REQ: activate(ctx); return 0;
    case Q_INITIATE_REQ: initiate(ctx); return 0;
    case Q_DELETE_REQ: erase(ctx); return 0;
    case QE_TYPE_STORE: return send(ctx);
    case QE_TYPE_FETCH: retrieve(ctx); return 0;
    case Q_UNINSTALL_REQ: uninstall(ctx); return 0;
    default: return 1;
  }
}
