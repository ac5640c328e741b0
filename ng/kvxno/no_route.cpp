// Routing and classification of one incoming distribution: its Agent
// Object classified, parsed with the gateway's grammar (whose handlers fill
// the queue entry), checked against its server parameters and the catalog,
// and finished with the vectors every entry carries.
//
// The queue entry is built in the work area's buffer of 65532 bytes; every
// vector append is checked against it, and a request that does not fit is
// answered as a translation failure (nothing is written past the buffer).
#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/reader.h"
#include "mora/co/msg/en.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/kvxfs.h"
#include "ng/kvxno/no.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSenseParams = 0x10050007, kSenseCatalog = 0x085A0000, kSenseTranslate = 0x10010001;
constexpr uint16_t kCatAt = 1980, kFetchCatAt = 1996;
constexpr uint16_t kFetchName = 1434, kFetchKind = 1510, kStoreKind = 1598, kDeleteName = 1600, kDeleteKind = 1676;
constexpr uint16_t kNameAbsent = 4;
constexpr uint16_t kTransferToRequester = 26;
constexpr uint16_t kReporterDsu = 884;  // of a distribution report's entry: the server that gave up
constexpr uint16_t kVAddressList = 12, kVSsn = 9, kVReportInfo = 3, kVCorrelator = 0;

uint16_t get16(const uint8_t* p, uint16_t off) { return bytes::load16le(p + off); }
void put16(uint8_t* p, uint16_t off, uint16_t v) { bytes::store16le(p + off, v); }

// A 10-byte condition report of `sense` with the destination inserted.
void basic_report(CO_CTX ctx, const uint8_t* sl, uint32_t sense) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* r = w->snacr;
  r[4] = 0x06, r[5] = 0x7D;
  bytes::store32be(r + 6, sense);
  w->snacr_len = 10;
  en_out_rdest(ctx, 10, &w->snacr_len, sl, r);
  bytes::store16be(r, w->snacr_len);
  bytes::store16be(r + 2, 0x1532);
}

// The dotted text of the first name present: fetch, store, delete.
void log_name(CO_CTX ctx, char* out) {
  const uint8_t* q = en_tws(ctx)->qe;
  out[0] = 0;
  for (auto [name, kind] : {std::pair{kFetchName, kFetchKind}, std::pair{uint16_t(EN_QE_STORE_NAME), kStoreKind},
                            std::pair{kDeleteName, kDeleteKind}})
    if (get16(q, kind) != kNameAbsent) {
      co_glob_to_dot(ctx, out, reinterpret_cast<const dc_glob*>(q + name));
      return;
    }
}

bool catalog_ok(CO_CTX ctx, uint16_t name_at, uint16_t out_at) {
  uint8_t* q = en_tws(ctx)->qe;
  const uint16_t rc = fs_match_name(ctx, reinterpret_cast<const dc_glob*>(q + name_at),
                                    reinterpret_cast<cat_entry*>(q + out_at));
  return rc == 0 || rc == 20561;
}

int16_t catalog_failure(CO_CTX ctx, const uint8_t* sl, const char* name) {
  EN_OUT_TWS* w = en_tws(ctx);
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "Failed to get catalog entry");
  basic_report(ctx, sl, kSenseCatalog);
  co_log2(ctx, KVXEN094E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%4.4hx|%4.4hx", reinterpret_cast<char*>(w->qe + EN_QE_ORIGIN),
          name, uint16_t(kSenseCatalog >> 16), uint16_t(kSenseCatalog));
  return EN_REPORT;
}

// A request refused before its queue entry exists (parameters, its type,
// its size): the condition report and its message.
int16_t refused(CO_CTX ctx, const uint8_t* sl, uint32_t sense, uint16_t message, const char* format, long value) {
  EN_OUT_TWS* w = en_tws(ctx);
  basic_report(ctx, sl, sense);
  if (message == KVXEN054E)
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, format, w->origin_text, uint16_t(sense >> 16), uint16_t(sense));
  else
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, format, w->origin_text, value);
  return EN_REPORT;
}

// Whether the server parameters fit the request type.
bool params_fit(uint16_t type, bool imp, bool src, bool tgt, bool files) {
  if (type == Q_ACTIVATE_REQ || type == Q_UNINSTALL_REQ) return !imp && !src && !tgt && !files;
  if (type == QE_TYPE_STORE) return imp && files;
  if (type == QE_TYPE_FETCH) return imp && src && tgt && files;
  return imp && !src && !tgt && files;
}

// 3, 1 or 2 for a class of X'3', X'5' or X'6', else 0.
uint16_t replace_of(uint8_t b) {
  switch (b & 0xF0) {
    case 0x30: return 3;
    case 0x50: return 1;
    case 0x60: return 2;
    default: return 0;
  }
}

// The type-specific words of a store, fetch, send-and-install or
// send-and-initiate request.
void transfer_words(CO_CTX ctx, uint16_t transfer, uint16_t replace, uint8_t src_nibble, uint8_t tgt_nibble) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  put16(q, 1920, transfer);
  put16(q, 1922, replace);
  put16(q, 1924, src_nibble);
  put16(q, 1926, tgt_nibble);
  std::memcpy(q + 1928, &w->desc, sizeof w->desc);
}

struct Message {
  uint16_t type, number;
};
constexpr Message kRequestMessages[] = {{Q_INSTALL_REQ, KVXEN001I}, {Q_REMOVE_REQ, KVXEN002I}, {Q_ACCEPT_REQ, KVXEN003I},
                                        {Q_INITIATE_REQ, KVXEN005I}, {Q_UNINSTALL_REQ, KVXEN008I},
                                        {Q_DELETE_REQ, KVXEN009I}, {QE_TYPE_STORE, KVXEN010I},
                                        {QE_TYPE_FETCH, KVXEN011I}, {Q_SINSTALL_REQ, KVXEN007I},
                                        {Q_SINITIATE_REQ, KVXEN006I}};
uint16_t message_of(uint16_t type) {
  for (const Message& m : kRequestMessages)
    if (m.type == type) return m.number;
  return 0;
}

// The request path (types 1 to 5 and 8 to 13): its checks, options, catalog
// entry and message.
int16_t request_path(CO_CTX ctx, const uint8_t* sl, uint16_t type) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "MS/FS request");
  put16(q, EN_QE_LOCAL, 0);
  put16(q, EN_QE_CATEGORY, QE_REQUEST);
  if (en_out_req_dest(ctx, sl)) return EN_ABANDON;
  const uint16_t message = message_of(type);
  if (message == 0 && type != Q_ACTIVATE_REQ)
    return refused(ctx, sl, kSenseTranslate, KVXEN120E, "%s|%ld", long(type));
  const bool src = w->src[0] != 0, tgt = w->tgt[0] != 0;
  if (!params_fit(type, w->has_import, src, tgt, w->decoded)) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "Bad FS parameters detected");
    return refused(ctx, sl, kSenseParams, KVXEN054E, "%s|%4.4hx|%4.4hx", 0);
  }
  uint16_t transfer = 0, replace = 0;
  if (w->has_import) {
    transfer = (w->import[0] & 0x0F) == 2 ? 1 : 2;
    replace = replace_of(w->import[0]);
  }
  if (replace == 0 && tgt) replace = replace_of(w->tgt[0]);
  char name[80] = "";
  log_name(ctx, name);
  const uint16_t name_at = type == QE_TYPE_FETCH ? kFetchName : uint16_t(EN_QE_STORE_NAME);
  if ((type == QE_TYPE_STORE || type == QE_TYPE_FETCH || type == Q_SINSTALL_REQ || type == Q_SINITIATE_REQ) &&
      !catalog_ok(ctx, name_at, kCatAt))
    return catalog_failure(ctx, sl, name);
  const uint8_t src_nibble = w->src[2] & 0x0F, tgt_nibble = w->tgt[2] & 0x0F;
  if (type == Q_DELETE_REQ) put16(q, 1920, transfer);
  if (type == QE_TYPE_STORE || type == QE_TYPE_FETCH || type == Q_SINSTALL_REQ || type == Q_SINITIATE_REQ)
    transfer_words(ctx, transfer, replace, src_nibble, tgt_nibble);
  if (type == QE_TYPE_STORE) put16(q, 1978, w->ss ? w->ss->compressed : 0);
  if (type == Q_ACTIVATE_REQ)
    co_log2(ctx, KVXEN004I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", reinterpret_cast<char*>(q + EN_QE_SOURCE_TEXT),
            w->partner_text);
  else
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", w->origin_text, w->partner_text, name);
  return en_add_vector(ctx, kVReportInfo, w->rpt_info, EN_RPT_INFO_LEN) &&
                 en_add_vector(ctx, kVCorrelator, sl + EN_SL_CORR, get16(sl, EN_SL_CORR_LEN))
             ? 0
             : EN_REPORT;
}

// A distribution without an Agent Object: the requester gets its file.
int16_t transfer_to_requester(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "incoming TRANSFER_TO_REQUESTER");
  put16(q, EN_QE_TYPE, kTransferToRequester);
  bytes::store32le(q + EN_QE_FLAGS, bytes::load32le(q + EN_QE_FLAGS) | RR_RETRIEVE);
  put16(q, 1928, 2), put16(q, 1930, 2), put16(q, 1932, 1);
  std::memcpy(q + 1944, &w->desc, sizeof w->desc);
  put16(q, 1942, w->tgt[2] & 0x0F);
  put16(q, 1940, w->src[2] & 0x0F);
  const uint16_t name_at = get16(q, kFetchKind) != kNameAbsent               ? kFetchName
                           : get16(q, kStoreKind) != kNameAbsent ? uint16_t(EN_QE_STORE_NAME)
                                                                 : 0;
  char name[80] = "";
  if (name_at) co_glob_to_dot(ctx, name, reinterpret_cast<const dc_glob*>(q + name_at));
  if (name_at && !catalog_ok(ctx, name_at, kFetchCatAt)) return catalog_failure(ctx, sl, name);
  put16(q, EN_QE_LOCAL, 1);
  if (en_out_rpt_dest(ctx, sl)) return EN_ABANDON;
  co_log2(ctx, KVXEN047I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", w->origin_text, w->partner_text, name);
  return 0;
}

// The report information of a distribution with an Agent Object.
void fill_report_info(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* r = w->rpt_info;
  std::memset(r, 0, EN_RPT_INFO_LEN);
  std::memcpy(r, w->report_to, 16);
  std::memcpy(r + 16, w->report_to + 16, 12);
  std::memcpy(r + 28, w->report_to + 28, 16);
  r[44] = sl[SL_RPT_SERVICE], r[45] = sl[SL_RPT_SERVICE + 1], r[47] = sl[SL_RPT_SERVICE + 2];
  std::memcpy(r + 48, sl + SL_ORIGIN_DSU, 16);
  std::memcpy(r + 64, sl + SL_ORIGIN_AGENT, 12);
  std::memcpy(r + 76, sl + EN_SL_ORIGIN_USER, 16);
  r[92] = sl[SL_PRIORITY], r[93] = sl[SL_PRIORITY + 1], r[95] = sl[SL_PRIORITY + 3];
  std::memcpy(r + 96, w->src, 4);
  std::memcpy(r + 100, w->tgt, 4);
  std::memcpy(r + 108, sl + EN_SL_DESTS, 16);
  w->seen_02 = w->seen_03 = 0;
}

}  // namespace

int16_t en_parse(CO_CTX ctx, const NG_PRS_ENTRY* root, const uint8_t* data, uint32_t skip, uint32_t len) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint16_t n = 0;
  const int16_t rc = ng_gen_prs_env(ctx, nullptr, w->snacr, &n, data, root, skip, len);
  if (rc == NG_CONDITION) w->snacr_len = n;
  return rc;
}

bool en_add_vector(CO_CTX ctx, uint16_t id, const void* data, uint16_t len) {
  EN_OUT_TWS* w = en_tws(ctx);
  const uint32_t end = uint32_t(w->vec_off) + 4u + len;
  // Room is kept for the end marker behind every vector but the last.
  if (end + (id == V_LAST_VECTOR ? 0u : 4u) > EN_BUF_MAX) {
    w->vec_overflow = uint16_t(std::min<uint32_t>(end + 4u, 0xFFFF));
    return false;
  }
  put16(w->qe, w->vec_off, id);
  put16(w->qe, uint16_t(w->vec_off + 2), len);
  if (len) std::memcpy(w->qe + w->vec_off + 4, data, len);
  w->vec_off = uint16_t(end);
  return true;
}

void init_common(CO_CTX ctx, const uint8_t* files) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  std::memset(q, 0, QE_EMPTY_LEN);
  put16(q, EN_QE_TYPE, 255);
  for (uint16_t off : {uint16_t(8), uint16_t(20), uint16_t(32), uint16_t(44)}) bytes::store32le(q + off, 0xFFFFFFFF);
  if (files) {
    std::memcpy(q + EN_QE_FILES, files, sizeof(DC_NAMES));
  } else {
    bytes::store32le(q + EN_QE_FILES, 0xFFFFFFFF);
    bytes::store32le(q + EN_QE_FILES + 12, 0xFFFFFFFF);
    for (uint16_t at : {kFetchName, uint16_t(EN_QE_STORE_NAME), kDeleteName, uint16_t(1688)})
      co_init_glob(ctx, reinterpret_cast<dc_glob*>(q + at));
    for (uint16_t at : {kFetchKind, kStoreKind, kDeleteKind}) put16(q, at, kNameAbsent);
  }
  std::memcpy(q + EN_QE_SUBMIT, &w->corr.when, sizeof(date_time));
  date_time now{};
  co_date_time(ctx, &now.date, &now.time);
  if (now.time.zone != 1) co_loc_gmt(ctx, &now, 'G');
  std::memcpy(q + EN_QE_NOW, &now, sizeof now);
  std::memcpy(q + EN_QE_WIN_START, &now, sizeof now);
  put16(q, EN_QE_WIN_END, CO_NO_YEAR);
  bytes::store32le(q + EN_QE_WIN_END + 4, 3881751);
  put16(q, EN_QE_WIN_GMT, 1);
  bytes::store32le(q + EN_QE_376, 1);
  bytes::store32le(q + EN_QE_SEQ, w->corr.seq);
  char* origin = reinterpret_cast<char*>(q + EN_QE_ORIGIN);
  uint16_t local = 0;
  if (!en_out_get_alias(ctx, &local, w->corr.rgn, origin)) {
    bytes::store32le(q + EN_QE_FLAGS, bytes::load32le(q + EN_QE_FLAGS) | EN_QE_FLAG_UNDEFINED);
    en_dsu_text(w->corr.rgn, origin, 64);
  }
  std::snprintf(reinterpret_cast<char*>(q + EN_QE_USER), 16, "%.8s%.8s", w->corr.dgn, w->corr.den);
  put16(q, EN_QE_STATUS, 17);
  put16(q, EN_QE_CATEGORY, QE_REPORT);
  w->vec_off = QE_FIXED_LEN;
  w->vec_overflow = 0;
  std::memset(w->origin_text, 0, sizeof w->origin_text);
  std::memset(w->partner_text, 0, sizeof w->partner_text);
}

int unsol_chk(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  static constexpr uint8_t kOwnAgent[4] = {0x23, 0xF0, 0xF0, 0xF0};
  char target[64] = "";
  uint16_t local = 0;
  if (en_out_get_alias(ctx, &local, w->corr.rgn, target) && local && w->corr.agent_len == 4 &&
      std::memcmp(w->corr.agent, kOwnAgent, 4) == 0) {
    bytes::store32le(w->qe + EN_QE_SEQ, w->corr.seq);
    return 0;
  }
  return 1;
}

uint16_t en_out_class(CO_CTX ctx, const uint8_t* ao, uint16_t len, uint8_t* dsu_out, uint8_t* user_out,
                      uint8_t* agent_out) {
  if (len < 4 || bytes::load16be(ao) != len) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_out_class", "Length error in agent object: %hd vs %hd",
            int16_t(len >= 2 ? bytes::load16be(ao) : 0), int16_t(len));
    return EN_CLASS_MALFORMED;
  }
  const uint16_t id = bytes::load16be(ao + 2);
  if (id == 0x1212) {
    if (len < 8) return EN_CLASS_MALFORMED;
    switch (bytes::load16be(ao + 6)) {
      case 0x8050: case 0x8066: case 0x8068: return EN_CLASS_REQUEST;
      case 0x0050: case 0x0066: case 0x0067: case 0x0068: case 0x1532: return EN_CLASS_REPORT;
      default: return EN_CLASS_MALFORMED;
    }
  }
  if (id == 0x154A) return EN_CLASS_FS_REPORT;
  if (id != 0x1530) return EN_CLASS_MALFORMED;
  // The report-to address of an X'1530' command, from its X'1547'.
  co::ByteReader r(ao + 4, len - 4u, co::bytes::kNetOrder);
  uint16_t ll = 0, vid = 0;
  size_t at = 4;
  while (r.u16(ll) && r.u16(vid) && ll >= 4 && vid != 0x1547) {
    if (!r.skip(ll - 4u)) return EN_CLASS_COMMAND;
    at += ll;
  }
  if (vid != 0x1547 || ll < 4 || at + ll > len) return EN_CLASS_COMMAND;
  uint8_t agent[12] = {}, dsu[16] = {}, user[16] = {};
  bool got_agent = false, got_dsu = false, got_user = false;
  const size_t end = at + ll;
  for (size_t p = at + 4; p + 2 <= end;) {
    const uint8_t lt = ao[p], type = ao[p + 1];
    if (lt < 2 || p + lt > end) return EN_CLASS_COMMAND;
    if (type == 5) {
      if (lt < 3 || lt > 10) return EN_CLASS_COMMAND;
      bytes::store16le(agent, lt);
      std::memcpy(agent + 4, ao + p + 2, lt - 2u);
      got_agent = true;
    } else if (type == 7 || type == 10) {
      uint8_t* out = type == 7 ? dsu : user;
      const uint8_t first = type == 7 ? 8 : 11;
      bool halves[2] = {false, false};
      for (size_t s = p + 2; s + 2 <= p + lt;) {
        const uint8_t sl = ao[s], key = ao[s + 1];
        if (sl < 2 || s + sl > p + lt) return EN_CLASS_COMMAND;
        if ((key == first || key == first + 1) && sl <= 10) {
          uint16_t in = uint16_t(sl - 2), n = 8;
          if (co_xlate(ctx, out + 8 * (key - first), 0, &n, ao + s + 2, 61712, &in, 1) != 0 && type == 7)
            return EN_CLASS_COMMAND;
          halves[key - first] = true;
        }
        s += sl;
      }
      if (!halves[0] || !halves[1]) return EN_CLASS_COMMAND;
      (type == 7 ? got_dsu : got_user) = true;
    }
    p += lt;
  }
  if (got_agent) std::memcpy(agent_out, agent, 12);
  if (got_dsu) std::memcpy(dsu_out, dsu, 16);
  if (got_user) std::memcpy(user_out, user, 16);
  return EN_CLASS_COMMAND;
}

int en_out_ao_read(CO_CTX ctx, const uint8_t* ufid, uint8_t* buffer, uint16_t* len) {
  EN_OUT_TWS* w = en_tws(ctx);
  FS_UFID u{bytes::load32le(ufid), bytes::load32le(ufid + 4), bytes::load32le(ufid + 8)};
  char name[256] = "";
  if (uint16_t rc = db_ufid_getname(ctx, &u, nullptr, nullptr, name); rc != 0) en_fatal(ctx, 3, rc);
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, name, CO_O_RDONLY, &fd);
  if (rc == 0) {
    rc = co_read(ctx, fd, buffer, len);
    co_close(ctx, fd);
  }
  if (rc == 0) return 1;
  co_log2(ctx, KVXEN037E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%s", w->origin_text, long(rc), name);
  return 0;
}

namespace {

// A file-services report for a request of this server: addressed to the
// request's origin here; one that this server did not ask for is noted.
int16_t fs_report_path(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  put16(w->qe, EN_QE_LOCAL, 1);
  if (en_out_rpt_dest(ctx, sl) != 0) return EN_ABANDON;
  if (unsol_chk(ctx) != 0)
    co_log2(ctx, KVXEN041I, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", w->corr.rgn, w->corr.ren);
  co_log2(ctx, KVXEN012I, nullptr, CO_MSG_LOG, nullptr, "%s", w->origin_text);
  return 0;
}

// The messages of a report: for an origin with a target definition here,
// and for one without.
struct ReportMessages {
  uint16_t type, known, unknown;
};
constexpr ReportMessages kReportMessages[] = {
    {Q_INSTALL_RPT, KVXEN081I, KVXEN100I},  {Q_REMOVE_RPT, KVXEN082I, KVXEN101I},
    {Q_ACCEPT_RPT, KVXEN083I, KVXEN102I},   {Q_ACTIVATE_RPT, KVXEN085I, KVXEN104I},
    {Q_INITIATE_RPT, KVXEN086I, KVXEN105I}, {Q_UNINSTALL_RPT, KVXEN084I, KVXEN103I},
    {Q_VAGUE_CM_RPT, KVXEN098I, KVXEN106I},
};

// The autoregistration vector: the value, 1, 1, the length of the argument
// record, the record (the registered target's names, texts and bytes),
// 4 zero bytes.
bool add_autoreg_vector(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "Calling en_add_autoreg_vect ...");
  uint8_t v[EN_AUTOREG_LEN] = {};
  bytes::store32le(v, w->reg_value), bytes::store32le(v + 4, 1), bytes::store32le(v + 8, 1);
  bytes::store32le(v + 12, EN_ARGUMENT_DEF_LEN);
  uint8_t* def = v + 16;
  std::memcpy(def, w->reg_target, 64);
  std::memcpy(def + 124, w->reg_rgn, 8);
  std::memcpy(def + 132, w->reg_ren, 8);
  def[144] = w->reg_bytes[0], def[146] = w->reg_bytes[1], def[145] = w->reg_bytes[2];
  std::memcpy(def + 192, w->reg_server, 64);
  return en_add_vector(ctx, V_AUTOREG_VECTOR, v, sizeof v);
}

// A change-management or activation report for a request of this server:
// addressed to the request's origin, with the report information and the
// correlator; an error report this server did not ask for is refused.
int16_t cm_report_path(CO_CTX ctx, const uint8_t* sl, uint16_t type) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "MS report");
  char target[64] = "";
  uint16_t local = 0;
  const bool defined = en_out_get_alias(ctx, &local, w->corr.rgn, target) != 0;
  put16(q, EN_QE_LOCAL, defined && local ? 1 : 0);
  bytes::store32le(q + EN_QE_FLAGS, 16);
  if (en_out_rpt_dest(ctx, sl) != 0) return EN_ABANDON;
  if (unsol_chk(ctx) != 0) {
    co_log2(ctx, KVXEN041I, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", w->corr.rgn, w->corr.ren);
    if (type == Q_VAGUE_CM_RPT) {
      co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "Received unsolicited Q_VAGUE_CM_RPT");
      co_log2(ctx, KVXEN099W, nullptr, CO_MSG_LOG, nullptr, "%s", w->partner_text);
      return EN_ABANDON;
    }
  }
  bytes::store32le(q + EN_QE_SEQ, w->corr.seq);
  char name[80] = "";
  co_glob_to_dot(ctx, name, reinterpret_cast<const dc_glob*>(q + EN_QE_STORE_NAME));
  if (type == Q_AUTOREG_RPT) {
    if (defined)
      co_log2(ctx, KVXEN096I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", w->partner_text, w->reg_target);
    else
      co_log2(ctx, KVXEN107I, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s|%s", w->corr.rgn, w->corr.ren, w->reg_target);
    if (!add_autoreg_vector(ctx)) return EN_ABANDON;
  }
  for (const ReportMessages& m : kReportMessages) {
    if (m.type != type) continue;
    if (defined)
      co_log2(ctx, m.known, nullptr, CO_MSG_LOG, nullptr, "%s|%s", w->partner_text, name);
    else
      co_log2(ctx, m.unknown, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s|%s", w->corr.rgn, w->corr.ren, name);
  }
  return en_add_vector(ctx, kVReportInfo, w->rpt_info, EN_RPT_INFO_LEN) &&
                 en_add_vector(ctx, kVCorrelator, sl + EN_SL_CORR, get16(sl, EN_SL_CORR_LEN))
             ? 0
             : EN_ABANDON;
}

}  // namespace

int16_t en_rt_out(CO_CTX ctx, const uint8_t* ao, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  init_common(ctx, w->decoded ? w->files : nullptr);
  w->vector_flag = 0;
  w->report_ao = false;
  if (ao) {
    uint8_t dsu[16], user[16], agent[12];
    w->report_ao = en_out_class(ctx, ao, bytes::load16be(ao), dsu, user, agent) == EN_CLASS_REPORT;
    fill_report_info(ctx, sl);
    w->coreq_count = 0;
    w->param_ccsid = 0;
    w->rpt_name_count = 0, w->name_vec_id = 0xFFFF, w->name_vec_at = 0;
    w->obj_class = w->local_rc = 0;
    w->second_install[0] = w->second_install[1] = 0;
    std::memset(w->reg_rgn, 0, sizeof w->reg_rgn), std::memset(w->reg_ren, 0, sizeof w->reg_ren);
    std::memset(w->reg_target, 0, sizeof w->reg_target), std::memset(w->reg_server, 0, sizeof w->reg_server);
    std::memset(w->reg_bytes, 0, sizeof w->reg_bytes);
    w->reg_value = 0;
    const int16_t rc = en_parse(ctx, &en_ao_root, ao, 0, bytes::load16be(ao));
    co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "Retcode from parse of Agent object %hd", rc);
    if (rc == NG_CONDITION) {
      en_out_rdest(ctx, 10, &w->snacr_len, sl, w->snacr);
      bytes::store16be(w->snacr, w->snacr_len);
      bytes::store16be(w->snacr + 2, 0x1532);
      en_out_req_dest(ctx, sl);
      co_log2(ctx, KVXEN027E, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4hx|%4.4hx", w->origin_text,
              bytes::load16be(w->snacr + 6), bytes::load16be(w->snacr + 8));
      return EN_REPORT;
    }
    if (rc != 0) return EN_ABANDON;
  }
  uint8_t* q = w->qe;
  put16(q, EN_QE_PRIORITY, sl[SL_PRIORITY] >= 96);
  const uint16_t type = get16(q, EN_QE_TYPE);
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_out", "request type = %hd", int16_t(type));
  const int16_t rc = !ao                     ? transfer_to_requester(ctx, sl)
                     : type == Q_TRANSFER_RPT ? fs_report_path(ctx, sl)
                     : w->report_ao           ? cm_report_path(ctx, sl, type)
                                              : request_path(ctx, sl, type);
  if (rc != 0) return rc;
  if (w->vector_flag) bytes::store32le(q + EN_QE_FLAGS, bytes::load32le(q + EN_QE_FLAGS) | EN_QE_FLAG_WINDOW);
  uint8_t list[EN_ADDR_HDR_LEN + EN_ADDR_BLOCK_LEN];
  std::memcpy(list, w->addr_hdr, EN_ADDR_HDR_LEN);
  std::memcpy(list + EN_ADDR_HDR_LEN, w->addr_block, EN_ADDR_BLOCK_LEN);
  const bool fits = en_add_vector(ctx, kVAddressList, list, sizeof list) &&
                    (w->ssn_len == 0 || en_add_vector(ctx, kVSsn, w->ssn, w->ssn_len)) &&
                    en_add_vector(ctx, V_LAST_VECTOR, nullptr, 0);
  if (!fits) return refused(ctx, sl, kSenseTranslate, KVXEN121E, "%s|%ld", long(w->vec_overflow));
  w->qe_len = w->vec_off;
  return 0;
}

// A distribution report for a distribution of this server: its condition
// report (at the place of the destinations) names the sense and the servers
// reported on, which become the entry's address list.
int16_t en_rt_distrib(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  w->qe_len = 0;
  w->drpt_count = 0;
  if (en_out_ex_seq(ctx, sl + EN_SL_CORR, sl) != 0) {
    co_log2(ctx, KVXEN046E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return EN_ABANDON;
  }
  init_common(ctx, nullptr);
  put16(w->qe, EN_QE_LOCAL, 1);
  if (unsol_chk(ctx)) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_rt_distrib", "DRMU at NG<->STS gateway");
    co_log2(ctx, KVXEN095W, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", w->corr.rgn, w->corr.ren);
    return EN_ABANDON;
  }
  put16(w->qe, EN_QE_TYPE, Q_DISTRIB_RPT);
  std::memset(w->drpt_rgn, 0, sizeof w->drpt_rgn), std::memset(w->drpt_ren, 0, sizeof w->drpt_ren);
  const uint8_t* report = sl + SL_HDR_LEN;
  const uint16_t ll = bytes::load16be(report);
  if (ll < 4) {
    co_log2(ctx, KVXEN044E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return EN_ABANDON;
  }
  if (en_parse(ctx, &en_drpt_root, report, 4, ll - 4u) != 0) {
    co_log2(ctx, KVXEN038E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return EN_ABANDON;
  }
  if (en_out_rpt_dest(ctx, sl) != 0) return EN_ABANDON;
  const bool fits = en_add_vector(ctx, V_CONDITION_RPT, report + 4, uint16_t(ll - 4)) && en_add_report_list(ctx) &&
                    en_add_vector(ctx, V_LAST_VECTOR, nullptr, 0);
  if (!fits) {
    co_log2(ctx, KVXEN121E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", w->origin_text, long(w->vec_overflow));
    return EN_ABANDON;
  }
  const char* reporter = reinterpret_cast<const char*>(sl + kReporterDsu);
  char text[64] = "";
  uint16_t local = 0;
  if (!en_out_get_alias(ctx, &local, reporter, text)) en_dsu_text(reporter, text, sizeof text);
  co_log2(ctx, KVXEN013I, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4hx|%4.4hx|%s", w->origin_text,
          get16(w->qe, 1924), get16(w->qe, 1926), text);
  w->qe_len = w->vec_off;
  return 0;
}
