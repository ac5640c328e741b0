// EN_RT_IN: one KVXNGAIN entry classified and translated for its current
// target: the secure-list header initialised, the entry's vectors found,
// the addressing and the correlator, the copied request fields, and the
// translator of its type.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/ni.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

void set(uint8_t* p, uint16_t off, uint16_t v) { bytes::store16le(p + off, v); }
uint16_t get(const uint8_t* p, uint16_t off) { return bytes::load16le(p + off); }

bool is_request(uint16_t type) {
  return (type >= 1 && type <= 5) || type == 8 || type == 9 || type == 10 || type == 13;
}
bool is_report(uint16_t type) { return (type >= 17 && type <= 22) || (type >= 24 && type <= 29) || type == 36; }

void init_header(EN_IN_TWS* w) {
  uint8_t* sl = w->sl;
  std::memset(sl, 0, SL_HDR_LEN + 32);
  set(sl, SL_FORMAT, 1);
  bytes::store32le(sl + SL_FURTHER_OBJ, 0xFFFFFFFF);
  set(sl, SL_ORIGIN, 1);
  set(sl, SL_PARENT_ID, 0xFFFF);
  set(sl, SL_MUI_ID, 0xFFFF);
  set(sl, SL_DISCARD, 0);
  set(sl, SL_KIND, SL_KIND_DIST);
  set(sl, SL_PRESENCE, 7);
  sl[SL_DIST_FLAGS] = 0x80;
  sl[SL_RPT_SERVICE] = 0xD0, sl[SL_RPT_SERVICE + 1] = 0x30, sl[SL_RPT_SERVICE + 2] = 0x20;
  set(sl, 788, 4);
  const uint8_t server[4] = {0x24, 0xF0, 0xF0, 0xF0};
  std::memcpy(sl + 792, server, 4);
  set(sl, SL_NDESTS, 1);
  sl[SL_VECTOR] = 0;
  w->dest_len = 32;
}

// The entry's global name into the header and its dotted text.
void global_name(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  dc_glob* g = reinterpret_cast<dc_glob*>(w->sl + SL_GLOBAL_NAME);
  co_init_glob(ctx, g);
  w->glob_text[0] = '\0';
  for (auto [at, code] : {std::pair{EN_QI_FETCH, EN_QI_FETCH_CODE}, std::pair{EN_QI_STORE, EN_QI_STORE_CODE},
                          std::pair{EN_QI_DELETE, EN_QI_DELETE_CODE}}) {
    if (get(w->qe, code) == DC_NAME_NONE) continue;
    std::memcpy(g, w->qe + at, sizeof *g);
    co_glob_to_dot(ctx, w->glob_text, g);
    return;
  }
}

// Offsets and lengths of the vectors the translators read: false for a
// vector that breaks the chain.
constexpr struct {
  uint16_t id;
  uint8_t slot;
} kSlots[] = {{V_CORRELATOR, EN_VT_CORR},       {V_CONDITION_RPT, EN_VT_COND},    {V_ADDITIONAL_SENSE, EN_VT_SENSE},
              {V_REPORT_INFO, EN_VT_RPT_INFO},  {V_SECOND_INSTALL, EN_VT_SECOND_INST},
              {V_SECOND_NAMES, EN_VT_SECOND_NAMES}, {V_BACK_NAMES, EN_VT_BACK}, {V_DELETED_NAMES, EN_VT_DELETED},
              {V_SSN, EN_VT_SSN},                {V_ADDRESS_LIST, EN_VT_ADDR},    {V_AUTOREG_VECTOR, EN_VT_AUTOREG}};

}  // namespace

void en_in_walk_vectors(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  std::memset(w->vt, 0, sizeof w->vt);
  for (uint32_t at = QE_FIXED_LEN; at + 4 <= w->qe_len;) {
    const uint16_t id = get(w->qe, uint16_t(at)), len = get(w->qe, uint16_t(at + 2));
    if (id == CO_V_END || at + 4 + len > w->qe_len) break;
    bool known = false;
    for (const auto& s : kSlots)
      if (s.id == id && w->vt[s.slot].len == 0) {
        w->vt[s.slot] = {uint16_t(at + 4 - QE_FIXED_LEN), len};
        known = true;
      }
    if (!known) co_trc2(ctx, 3, TRC_NGIN, "EN_RT_IN", "Unknown vector id found");
    at += 4u + len;
  }
  const EN_VEC& info = w->vt[EN_VT_RPT_INFO];
  std::memset(w->rpt_info, 0, sizeof w->rpt_info);
  std::memcpy(w->rpt_info, en_vec(w, EN_VT_RPT_INFO), std::min<uint16_t>(info.len, EN_IN_RPT_INFO));
}

namespace {

// A report's address-list position: continued when the save file belongs
// to this element, else a new walk.
uint16_t address_position(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (w->vt[EN_VT_ADDR].len < EN_IN_ADDR_HDR + 28) {
    co_log2(ctx, KVXEN093E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  if (en_in_read_addr_hdr(ctx) == 0 && std::memcmp(w->als, &w->stamp, 8) == 0) return 0;
  co_trc2(ctx, 3, TRC_NGIN, "EN_RT_IN", "New address list");
  return en_in_init_addr(ctx);
}

void copy_request_fields(EN_IN_TWS* w) {
  uint8_t* sl = w->sl;
  const uint8_t* qe = w->qe;
  std::memcpy(sl + 404, qe + 420, 64);
  std::memcpy(sl + 468, qe + 484, 64);
  std::memcpy(sl + 532, qe + 548, 64);
  std::memcpy(sl + 596, qe + EN_QI_SOURCE, 64);
  std::memcpy(sl + 660, qe + EN_QI_SEQ, 4);
  std::memcpy(sl + 664, qe + 160, 4);
  std::memcpy(sl + 668, qe + EN_QI_FLAGS, 4);
  std::memcpy(sl + 672, qe + EN_QI_TYPE, 2);
  std::memcpy(sl + 674, qe + EN_QI_CATEGORY, 2);
  std::memcpy(sl + SL_REQ_ID, qe + EN_QI_REQ_ID, 88);
  std::memcpy(sl + 764, qe + EN_QI_SUBREQ, 16);
}

void event_time(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  uint8_t* e = w->qe + EN_QI_EVENT;
  static constexpr uint8_t kZero[7] = {};
  if (std::memcmp(e, kZero, 7) != 0) return;
  mrx_date d{};
  mrx_time t{};
  co_date_time(ctx, &d, &t);
  bytes::store16le(e, d.year);
  e[2] = d.month, e[3] = d.day, e[4] = t.hour, e[5] = t.minute, e[6] = t.second;
}

void dsu_text(const uint8_t* dsu, char* out, size_t room) {
  std::snprintf(out, room, "%.8s.%.8s", reinterpret_cast<const char*>(dsu), reinterpret_cast<const char*>(dsu + 8));
}

uint16_t message_of(uint16_t type) {
  switch (type) {
    case 1: return KVXEN075I;
    case 2: return KVXEN076I;
    case 3: return KVXEN077I;
    case 4: return KVXEN079I;
    case 5: return KVXEN080I;
    case 8: return KVXEN090I;
    case 9: return KVXEN025I;
    case 10: return KVXEN026I;
    case 13: return KVXEN078I;
    case 17: return KVXEN014I;
    case 18: return KVXEN015I;
    case 19: return KVXEN016I;
    case 20: return KVXEN017I;
    case 21: return KVXEN018I;
    case 22: case 25: return KVXEN023I;
    case 24: return KVXEN021I;
    case 26: return KVXEN024I;
    case 27: return KVXEN020I;
    case 28: return KVXEN019I;
    case 29: return KVXEN022I;
    default: return KVXEN097I;
  }
}

}  // namespace

const uint8_t* en_vec(const EN_IN_TWS* w, uint8_t slot) { return w->qe + QE_FIXED_LEN + w->vt[slot].off; }

uint16_t en_rt_in(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  init_header(w);
  global_name(ctx);
  const uint16_t type = get(w->qe, EN_QI_TYPE);
  if (!is_request(type) && !is_report(type)) {
    co_log2(ctx, KVXEN039E, nullptr, CO_MSG_LOG, nullptr, "%hx", type);
    return 1;
  }
  w->request = is_request(type);
  w->sl[EN_SI_REQ_MARK] = w->request ? 1 : 0;
  w->snacr_len = w->ao_len = 0;
  w->obj_desc = nullptr;
  w->failed = false;
  w->state = EN_ST_AO_ONLY;
  w->cm_parm = 0;
  std::memset(w->src, 0, 4), std::memset(w->tgt, 0, 4);
  en_in_walk_vectors(ctx);
  if (w->vt[EN_VT_CORR].off != 0 && w->vt[EN_VT_CORR].len == 0) {
    // A correlator of length 0 cannot be answered: the entry is abandoned.
    co_log2(ctx, KVXEN123E, nullptr, CO_MSG_LOG, nullptr, "%s", "an entry whose correlator is empty");
    return 1;
  }
  if (type == Q_AUTOREG_RPT &&
      (w->vt[EN_VT_AUTOREG].len < 216 || bytes::load32le(en_vec(w, EN_VT_AUTOREG) + 8) != 1))
    return 1;
  if (!w->request && address_position(ctx) != 0) return 1;
  if (en_in_route(ctx) != 0) return 1;
  if (w->vt[EN_VT_RPT_INFO].len != 0) {
    const EN_VEC& c = w->vt[EN_VT_CORR];
    if (c.len == 0 || c.len > EN_IN_CORR_MAX) {
      co_log2(ctx, KVXEN123E, nullptr, CO_MSG_LOG, nullptr, "%s", "a solicited report without its correlator");
      return 1;
    }
    set(w->sl, EN_SI_CORR_LEN, c.len);
    std::memcpy(w->sl + EN_SI_CORR, en_vec(w, EN_VT_CORR), c.len);
  } else if (en_in_corr_gen(ctx) != 0) {
    return 1;
  }
  copy_request_fields(w);
  event_time(ctx);
  w->out = {w->ao, EN_IN_AO_MAX, 0, false};
  char first[40] = "", second[40] = "";
  if (w->request) {
    std::snprintf(first, sizeof first, "%.16s", reinterpret_cast<const char*>(w->qe + EN_QI_TARGET));
    dsu_text(en_vec(w, EN_VT_ADDR), second, sizeof second);
  } else {
    dsu_text(w->sl + SL_HDR_LEN, first, sizeof first);
    dsu_text(w->sl + SL_ORIGIN_DSU, second, sizeof second);
  }
  co_log2(ctx, message_of(type), nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", first, second, w->glob_text);
  const uint16_t rc = w->request ? en_in_translate_request(ctx, type) : en_in_translate_report(ctx, type);
  if (rc != 0) return rc;
  if (w->failed || w->out.full) return 1;
  w->ao_len = w->out.pos;
  co_trc2(ctx, 3, TRC_NGIN, "EN_RT_IN", "Agent length - %d", int(w->ao_len));
  return 0;
}
