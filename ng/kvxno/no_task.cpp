// The gateway task en_out_task: its start, the main loop over KVXNGOUQ, the
// road of one distribution (decode, classify, translate, hand on) and the
// report distribution built for one that cannot be translated.
//
// What is written before what (the crash story of no.h): a report's files
// are recorded on the incoming entry (GOT_ENTRY) before they are written;
// each finished record replaces the incoming element in KVXNGSEQ before it
// moves on; the KVXNGOUQ reference goes last. Every queue failure is fatal
// (KVXEN048E with its point, exit 0); the exit routine then stops the chain.
#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/reader.h"
#include "mora/co/memory.h"
#include "mora/co/msg/en.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/en_com.h"
#include "ng/kvxno/no.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kUseSet = 65018, kUseClear = 65017;
constexpr uint16_t kEmpty = 257, kStaleToken = 280;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint8_t kOwnAgent[4] = {0x23, 0xF0, 0xF0, 0xF0};
constexpr uint8_t kDecoderParms[3] = {0x21, 0x30, 0x04};

FS_UFID ufid_at(const uint8_t* p) { return {bytes::load32le(p), bytes::load32le(p + 4), bytes::load32le(p + 8)}; }
void put_ufid(uint8_t* p, const FS_UFID& u) {
  bytes::store32le(p, u.element_id), bytes::store32le(p + 4, u.instance), bytes::store32le(p + 8, u.use_id);
}
bool named(const uint8_t* ufid) { return bytes::load32le(ufid) != kNone; }
void none(uint8_t* ufid) { bytes::store32le(ufid, kNone); }
// Whether two identifiers name the same file (element id and instance),
// whatever their use ids.
bool same_file(const uint8_t* a, const uint8_t* b) { return named(a) && std::memcmp(a, b, 8) == 0; }
void put16(uint8_t* p, uint16_t off, uint16_t v) { bytes::store16le(p + off, v); }
uint16_t get16(const uint8_t* p, uint16_t off) { return bytes::load16le(p + off); }

void open_queue(CO_CTX ctx, const char* name, CO_QUEUE_REC** q, uint16_t blocks, uint16_t size, const char* access,
                long point) {
  if (uint16_t rc = co_open_secq(ctx, name, q, blocks, size, access); rc != 0) en_fatal(ctx, point, rc);
}
void open_sem(CO_CTX ctx, const char* name, CO_SEM_REC** s, uint16_t timed, uint16_t kind, long point) {
  if (uint16_t rc = co_open_sema4(ctx, name, s, timed, kind); rc != 0) en_fatal(ctx, point, rc);
}

// The release slots (+20, +32, +44) of the record at `rec` released.
void release_slots(CO_CTX ctx, uint8_t* rec) {
  free_name(ctx, rec + 20, KVXEN031W);
  free_name(ctx, rec + 32, KVXEN053W);
  free_name(ctx, rec + 44, KVXEN053W);
  none(rec + 20), none(rec + 32), none(rec + 44);
}

// The new record's header words before it replaces the incoming element.
void seal(uint8_t* rec, const uint8_t* sl, uint16_t record_class, uint16_t status) {
  put16(rec, 0, record_class);
  put16(rec, 2, 3);
  put16(rec, 4, status);
  std::memcpy(rec + 8, sl + 8, 12);
}

// The element replaced in KVXNGSEQ by `rec`: its new id and stamp.
void replace(CO_CTX ctx, const uint8_t* rec, uint16_t len, long point) {
  EN_OUT_TWS* w = en_tws(ctx);
  togen stamp{};
  if (uint16_t rc = co_xfer_secq(ctx, w->seq_q, w->seq_q, rec, len, &w->rec_id, &stamp); rc != 0)
    en_fatal(ctx, point, rc);
}

// The class code of the Server Object: the instruction it carries out.
void take_class_code(EN_OUT_TWS* w) {
  std::memcpy(w->import, ss_carried_instr(w->ss), 4);
  w->has_import = true;
}

// FS_OBJ_PARM as the queue entry's 1160-byte file-list record.
void file_list(CO_CTX ctx, EN_OUT_TWS* w) {
  const FS_OBJ_PARM& p = w->dec.parm;
  DC_NAMES n{};
  std::memcpy(&n.data_ufid, &p.data_ufid, 12);
  n.int_source_ufid = {QE_NO_UFID, QE_NO_UFID, QE_NO_UFID};
  n.data_file.word = p.data_file_len;
  std::memcpy(n.data_file.name, p.data_file, sizeof n.data_file.name);
  n.fetch_name = p.fetch_name;
  n.fetch_kind = p.fetch_kind == FS_NAME_NONE ? DC_NAME_NONE : DC_NAME_DONE;
  n.stored_name.glob = p.store_name;
  n.stored_kind = p.store_kind == FS_NAME_NONE ? DC_NAME_NONE : DC_NAME_DONE;
  n.delete_name = p.delete_name;
  n.delete_kind = p.delete_kind == FS_NAME_NONE ? DC_NAME_NONE : DC_NAME_DONE;
  co_init_glob(ctx, &n.fourth_name.glob);
  std::memcpy(w->files, &n, sizeof n);
}

// Step 7: the Server Object decoded.
void decode_server_object(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  const uint8_t* sl = w->sl;
  std::snprintf(w->dest_target, sizeof w->dest_target, "%.8s", reinterpret_cast<const char*>(sl + EN_SL_DESTS + 8));
  w->dist = SS_DIST_REC{};
  w->dist.snacr = w->snacr;
  w->dec = SS_DECODED{};
  w->dec.snacr = w->snacr + EN_SNACR_BUF / 2;
  const FS_UFID so = ufid_at(sl + SL_SERVER_OBJ), data = ufid_at(sl + SL_DATA_OBJ);
  const uint16_t rc = ss_decode_object(ctx, w->ss, &so, &data, &w->dec, &w->desc, &w->dist, &w->ssn_len, w->ssn,
                                       w->own_tgt, w->dest_target);
  if (rc == 0 || rc == SS_RC_FAILED) take_class_code(w);
  if (rc == 0) {
    w->decoded = true;
    w->request_value = w->dec.classification;
    std::memcpy(w->src, w->dec.src, 4);
    std::memcpy(w->tgt, w->dec.tgt, 4);
    if (w->dist.instr[0] != 0x21) std::memset(w->tgt, 0, 4);
    file_list(ctx, w);
  } else if (rc == SS_RC_FAILED) {
    w->report_required = w->decode_failure = true;
    w->reason = w->dist.status;
    w->snacr_len = w->dist.snacr_len;
    en_out_rdest(ctx, w->dist.snacr_base_len, &w->snacr_len, sl, w->snacr);
    bytes::store16be(w->snacr, w->snacr_len);
    bytes::store16be(w->snacr + 2, 0x1532);
    char from[20] = "";
    en_dsu_text(reinterpret_cast<const char*>(sl + SL_ORIGIN_DSU), from, sizeof from);
    co_log2(ctx, KVXEN030W, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", from, rc);
  } else {
    co_log2(ctx, KVXEN043E, nullptr, CO_MSG_LOG, nullptr, "%ld|%ld", 1L, long(rc));
    w->hard_error = true;
  }
  if (w->dec.snacr_len >= 10) {
    w->sense_hi = bytes::load16be(w->dec.snacr + 6);
    w->sense_lo = bytes::load16be(w->dec.snacr + 8);
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "SNACR decoded, len = %hd", int16_t(w->dec.snacr_len));
  }
}

// The Agent Object of the report distribution into w->ao: its length.
uint16_t report_agent_object(CO_CTX ctx, uint16_t klass) {
  EN_OUT_TWS* w = en_tws(ctx);
  co::ByteWriter out(w->ao, EN_AO_MAX, co::bytes::kNetOrder);
  const uint16_t cr = w->snacr_len;
  if (klass == EN_CLASS_REQUEST && w->decode_failure) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Building decode failure report");
    out.u16(uint16_t(cr + 9)), out.u16(0x1212), out.bytes(w->snacr, cr);
    out.u16(5), out.u16(0x1548), out.u8(w->reason);
  } else if (klass == EN_CLASS_REQUEST) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Building translation failure report");
    out.u16(uint16_t(cr + 4)), out.u16(0x1212), out.bytes(w->snacr, cr);
  } else {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Building SNA/FS report");
    out.u16(w->decode_failure ? 14 : uint16_t(cr + 14)), out.u16(0x154A);
    out.u16(5), out.u16(0x1546), out.u8(0x11);
    if (!w->decode_failure) out.bytes(w->snacr, cr);
    out.u16(5), out.u16(0x1548), out.u8(w->decode_failure ? w->reason : 0xC0);
  }
  return bytes::load16be(w->ao);
}

FS_UFID new_ufid(CO_CTX ctx, const char* ext, char* name, long point) {
  FS_UFID u{};
  if (uint16_t rc = db_ufid_get(ctx, &u, nullptr, nullptr, ext, croca->bn_cfg.work_area, nullptr, name); rc != 0)
    en_fatal(ctx, point, rc);
  return u;
}

// Step 10 without hard error: the report distribution replaces the element.
void build_report(CO_CTX ctx, uint16_t klass) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* sl = w->sl;
  uint8_t* rec = w->qe;
  std::memset(rec, 0, EN_REPORT_ENTRY_LEN);
  put16(rec, SL_PARENT_ID, 0xFFFF);
  none(rec + SL_AGENT_OBJ), none(rec + SL_SERVER_OBJ), none(rec + SL_DATA_OBJ);
  const uint16_t ao_len = report_agent_object(ctx, klass);
  FS_UFID so{kNone, 0, 0};
  const bool server_report = klass == EN_CLASS_COMMAND ||
                             (named(sl + SL_SERVER_OBJ) && w->decode_failure && w->has_import &&
                              ((w->import[0] & 0xF0) == 0x30 || (w->import[0] & 0xF0) == 0x50 ||
                               (w->import[0] & 0xF0) == 0x60));
  if (server_report) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Building SNA/FS server report");
    char name[256] = "";
    so = new_ufid(ctx, "svo", name, 15);
    uint8_t dec[3];
    std::memcpy(dec, kDecoderParms, 3);
    SS_DIST_REC dist{};
    uint8_t dist_snacr[NG_SNACR_LEN] = {};
    dist.snacr = dist_snacr;
    // The names the decode found go back with the report.
    if (uint16_t rc = ss_enc_rpt_obj(ctx, w->ss, dec, w->snacr, w->snacr_len, &w->dec.parm, &dist, &so, w->ssn_len, w->ssn,
                                     w->own_tgt, w->dest_target);
        rc != 0) {
      co_log2(ctx, KVXEN034E, nullptr, CO_MSG_LOG, nullptr, "%ld", long(rc));
      w->hard_error = true;
      if (uint16_t rc2 = db_ufid_dec_use(ctx, &so, nullptr, nullptr); rc2 != 0)
        co_log2(ctx, KVXEN053W, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc2, name);
      return;
    }
    w->server_report = true;
  }
  char ao_name[256] = "";
  const FS_UFID ao = new_ufid(ctx, "ago", ao_name, 16);
  // The intention first: a restart releases these files before anything else.
  put16(sl, 4, NGA_Q_GOT_ENTRY);
  put_ufid(sl + 20, ao);
  put_ufid(sl + 32, so);
  none(sl + 44);
  if (uint16_t rc = co_update_secq(ctx, w->seq_q, sl, w->sl_len, w->rec_id); rc != 0) en_fatal(ctx, 17, rc);
  if (!en_com_ao_write(ctx, ao_name, w->ao, ao_len) ||
      !en_com_stamp(ctx, w->time_mutex, rec + EN_SL_TIME, reinterpret_cast<uint32_t*>(rec + EN_SL_SEQ))) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Failed to write agent object or timestamp it");
    w->hard_error = true;
    return;
  }
  if (uint16_t rc = db_ufid_add_use(ctx, &ao, nullptr, nullptr); rc != 0) en_fatal(ctx, 18, rc);
  if (so.element_id != kNone)
    if (uint16_t rc = db_ufid_add_use(ctx, &so, nullptr, nullptr); rc != 0) en_fatal(ctx, 19, rc);
  put_ufid(rec + SL_AGENT_OBJ, ao);
  put_ufid(rec + SL_SERVER_OBJ, so);
  put16(rec, SL_KIND, SL_KIND_DIST);
  put16(rec, SL_ORIGIN, 1);
  const bool agent = get16(w->report_to, 16) != 0;
  put16(rec, SL_PRESENCE, uint16_t(((get16(sl, SL_PRESENCE) & 2) | 1) | (agent ? 12 : 0)));
  rec[SL_PRIORITY] = sl[SL_PRIORITY], rec[SL_PRIORITY + 1] = sl[SL_PRIORITY + 1];
  rec[SL_PRIORITY + 2] = w->server_report ? 20 : 0;
  rec[SL_PRIORITY + 3] = sl[SL_PRIORITY + 3];
  std::memcpy(rec + SL_ORIGIN_DSU, sl + EN_SL_DESTS, 16);
  put16(rec, SL_ORIGIN_AGENT, 4);
  std::memcpy(rec + SL_ORIGIN_AGENT + 4, kOwnAgent, 4);
  std::memcpy(rec + EN_SL_CORR_LEN, sl + EN_SL_CORR_LEN, 2 + 128);
  if (en_out_ex_seq(ctx, sl + EN_SL_CORR, sl) == 0) {
    uint16_t local = 0;
    en_out_get_alias(ctx, &local, w->corr.rgn, reinterpret_cast<char*>(rec + EN_SL_TEXTS));
    bytes::store32le(rec + EN_SL_REQ_SEQ, w->corr.seq);
    std::memcpy(rec + EN_SL_REQ_DATE, &w->corr.when, 4);
  }
  put16(rec, EN_SL_TYPE, 255);
  std::memcpy(rec + SL_DEST_AGENT, w->report_to + 16, 12);
  rec[SL_DIST_FLAGS] = 0x80;
  std::memcpy(rec + SL_RPT_SERVICE, sl + SL_RPT_SERVICE, 3);
  std::memcpy(rec + EN_SL_SERVER_NAME, sl + EN_SL_SERVER_NAME, 12);
  std::memcpy(rec + SL_REPORT_TO, rec + SL_ORIGIN_DSU, 16);
  std::memcpy(rec + SL_REPORT_AGENT, rec + SL_ORIGIN_AGENT, 12);
  put16(rec, SL_NDESTS, 1);
  std::memcpy(rec + EN_SL_DESTS, w->report_to, 16);
  std::memcpy(rec + EN_SL_DESTS + 16, w->report_to + 28, 16);
  put16(rec, SL_MUI_ID, 0xFFFF);
  seal(rec, sl, 1, NGA_Q_TO_ROUTER);
  std::memcpy(rec + 20, sl + SL_AGENT_OBJ, 36);
  replace(ctx, rec, EN_REPORT_ENTRY_LEN, 20);
  co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Xfer to SL of translated request rc = %hd", 0);
}

}  // namespace

// Step 5: the report-to address of the distribution.
void en_out_report_to(EN_OUT_TWS* w) {
  const uint8_t* sl = w->sl;
  std::memset(w->report_to, 0, sizeof w->report_to);
  if (sl[SL_REPORT_TO] == 0) {
    std::memcpy(w->report_to, sl + SL_ORIGIN_DSU, 16);
    std::memcpy(w->report_to + 28, sl + EN_SL_ORIGIN_USER, 16);
    std::memcpy(w->report_to + 16, sl + SL_ORIGIN_AGENT, 12);
  } else {
    std::memcpy(w->report_to, sl + SL_REPORT_TO, 16);
    std::memcpy(w->report_to + 28, sl + EN_SL_REPORT_USER, 16);
    if (get16(sl, SL_PRESENCE) & 8) std::memcpy(w->report_to + 16, sl + SL_REPORT_AGENT, 12);
  }
}

namespace {

// Step 9 on success: the translated queue entry replaces the element.
void hand_to_rh(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  uint8_t* q = w->qe;
  const uint8_t* sl = w->sl;
  const uint16_t type = get16(q, EN_QE_TYPE);
  if (!named(q + EN_QE_FILES) && (type == QE_TYPE_STORE || type == Q_SINSTALL_REQ || type == Q_SINITIATE_REQ) &&
      named(sl + SL_DATA_OBJ)) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "managing zero length file ...");
    const FS_UFID d = ufid_at(sl + SL_DATA_OBJ);
    char name[256] = "";
    if (uint16_t rc = db_ufid_getname(ctx, &d, nullptr, nullptr, name); rc != 0) en_fatal(ctx, 35, rc);
    std::memcpy(q + 658, name, 256);
    put16(q, 654, uint16_t(strnlen(name, 256)));
    int32_t fd = -1;
    if (uint16_t rc = co_open(ctx, name, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_EXCL, &fd); rc != 0)
      en_fatal(ctx, 35, rc);
    co_close(ctx, fd);
    std::memcpy(q + EN_QE_FILES, sl + SL_DATA_OBJ, 12);
  }
  put16(q, EN_QE_HOPS, get16(sl, SL_HOPS));
  co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Hop count copied in queue entry is %hd", int16_t(get16(sl, SL_HOPS)));
  std::memcpy(q + 20, sl + SL_AGENT_OBJ, 24);
  // The decode names the distribution's own data object without the use
  // the receiver registered for it: that use passes to the request handler
  // with the entry. Released here it would be the file's last, and the file
  // would go before the request handler takes the request.
  if (same_file(q + EN_QE_FILES, sl + SL_DATA_OBJ)) std::memcpy(q + EN_QE_FILES, sl + SL_DATA_OBJ, 12);
  if (std::memcmp(sl + SL_DATA_OBJ, q + EN_QE_FILES, 12) != 0) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "copying data_ufid for release");
    std::memcpy(q + 44, sl + SL_DATA_OBJ, 12);
  }
  seal(q, sl, 0, NGA_Q_TO_RH);
  replace(ctx, q, w->qe_len, 14);
  co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "successful decode and transfer back to SL");
}

// Step 11: the entry abandoned.
void abandon(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Hard error translating this request - abandoning it");
  uint8_t* rec = w->qe;
  std::memcpy(rec, w->sl, EN_REPORT_ENTRY_LEN);
  std::memcpy(rec + 20, w->sl + SL_AGENT_OBJ, 36);
  seal(rec, w->sl, 0, NGA_Q_DISCARD);
  replace(ctx, rec, EN_REPORT_ENTRY_LEN, 21);
}

// Step 12: the record written last acted on. `ref` is the KVXNGOUQ record.
void finish(CO_CTX ctx, uint16_t ref_id) {
  EN_OUT_TWS* w = en_tws(ctx);
  const uint16_t elt = w->rec_id;
  uint8_t* rec = w->sl;
  uint16_t len = EN_BUF_MAX;
  togen stamp{};
  if (uint16_t rc = co_getelt_secq(ctx, w->seq_q, rec, &len, elt, &stamp); rc != 0) en_fatal(ctx, 30, rc);
  release_slots(ctx, rec);
  bytes::store32le(rec + 8, kNone);
  switch (get16(rec, 4)) {
    case NGA_Q_DISCARD:
      if (uint16_t rc = co_delelt_secq(ctx, w->seq_q, elt); rc != 0) en_fatal(ctx, 22, rc);
      if (uint16_t rc = co_delelt_secq(ctx, w->ouq_q, ref_id); rc != 0) en_fatal(ctx, 23, rc);
      break;
    case NGA_Q_TO_ROUTER: {
      put16(rec, 2, 0);
      uint16_t id = elt;
      if (uint16_t rc = co_xfer_secq(ctx, w->seq_q, w->seq_q, rec, len, &id, &stamp); rc != 0) en_fatal(ctx, 24, rc);
      uint8_t moved[12] = {};
      put16(moved, 0, id);
      std::memcpy(moved + 4, &stamp, 8);
      uint16_t rid = ref_id;
      togen rstamp{};
      if (uint16_t rc = co_xfer_secq(ctx, w->ouq_q, w->rtq_q, moved, sizeof moved, &rid, &rstamp); rc != 0)
        en_fatal(ctx, 25, rc);
      break;
    }
    case NGA_Q_TO_RH: {
      put16(rec, 2, 4);
      if (en_deliver_twice) {
        uint16_t copy = 0;
        if (uint16_t rc = co_put_secq(ctx, w->rh_q, rec, len, &copy, nullptr); rc != 0) en_fatal(ctx, 26, rc);
      }
      uint16_t id = elt;
      if (uint16_t rc = co_xfer_secq(ctx, w->seq_q, w->rh_q, rec, len, &id, &stamp); rc != 0) en_fatal(ctx, 26, rc);
      if (uint16_t rc = co_delelt_secq(ctx, w->ouq_q, ref_id); rc != 0) en_fatal(ctx, 27, rc);
      break;
    }
    default:
      break;
  }
}

// The element's id in the reference as the queue gave it when written.
togen ref_stamp(const uint8_t ref[12]) {
  togen t{};
  std::memcpy(&t, ref + 4, sizeof t);
  return t;
}

// The element that the reference names, read into the work area: by its
// id, or, when a step of a run that died moved it within KVXNGSEQ (a move
// gives it a new id and keeps its token), by its token among the entries
// the gateway holds. false: the reference is stale.
bool locate(CO_CTX ctx, const uint8_t ref[12]) {
  EN_OUT_TWS* w = en_tws(ctx);
  const togen wanted = ref_stamp(ref);
  uint16_t len = EN_BUF_MAX;
  togen current{};
  w->rec_id = get16(ref, 0);
  const uint16_t rc = co_getelt_secq(ctx, w->seq_q, w->sl, &len, w->rec_id, &current);
  if (rc == 0 && co_chk_togen(ctx, current, wanted) != kStaleToken) return w->sl_len = len, true;
  if (rc != 0 && rc != CO_RC_SECQ_NO_RECORD && rc != CO_RC_SECQ_EMPTY) en_fatal(ctx, 30, rc);
  for (uint16_t id = SECQ_START;;) {
    len = EN_BUF_MAX;
    if (co_getnxt_secq(ctx, w->seq_q, w->sl, &len, &id, &current) != 0) return false;
    if (current.token == wanted.token && get16(w->sl, 2) == 3) return w->rec_id = id, w->sl_len = len, true;
  }
}

}  // namespace

// An abnormal end: the whole transmission chain stops with the gateway.
[[noreturn]] void en_fatal(CO_CTX ctx, long point, uint16_t rc) {
  co_log2(ctx, KVXEN048E, nullptr, CO_MSG_LOG, nullptr, "%ld|%hx", point, rc);
  if (MRXNGCTL* ctl = en_tws(ctx)->ctl) ctl->shutdown = 1;
  co_exit_immediate(0);
}

// Releases this holder's use of a stored object. An identifier whose use
// was never registered (a report's file allocated by a run that died before
// adding its use) is released too: with no use left anywhere its entry and
// file go, instead of staying on disk unowned.
void free_name(CO_CTX ctx, uint8_t* ufid, uint16_t message) {
  const FS_UFID u = ufid_at(ufid);
  if (u.element_id == kNone) return;
  const uint16_t test = db_ufid_test_use(ctx, &u);
  if (test != kUseSet && test != kUseClear) return;
  char name[256] = "";
  db_ufid_getname(ctx, &u, nullptr, nullptr, name);
  if (uint16_t rc = db_ufid_dec_use(ctx, &u, nullptr, nullptr); rc != 0 && rc != kUseClear)
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
}

void en_out_exit(CO_CTX ctx, int reason) {
  if (reason == 0 || reason == 2 || reason == 15) return;
  if (MRXNGCTL* ctl = en_tws(ctx)->ctl) ctl->shutdown = 1;
  co_log2(ctx, KVXEN050E, nullptr, CO_MSG_LOG, nullptr, "%hd", int16_t(reason));
}

void en_out_open_queues(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  open_queue(ctx, "KVXNGOUQ", &w->ouq_q, 100, 32, "FX", 4);
  open_queue(ctx, "KVXNGRTQ", &w->rtq_q, 100, 32, "F ", 5);
  open_queue(ctx, "KVXNGSEQ", &w->seq_q, 100, 512, "DX", 6);
  open_queue(ctx, "KVXRHIPT", &w->rh_q, 0, 512, "F ", 7);
  if (uint16_t rc = ss_initiate_svr(ctx, &w->ss, "kvxnoss"); rc != 0) en_fatal(ctx, 8, rc);
}

void en_out_open_services(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  open_sem(ctx, "MRXNGTIM", &w->time_mutex, 0, CO_SEM_MUTEX, 11);
  if (uint16_t rc = gs_initiate_svr(ctx, &w->gs); rc != 0) en_fatal(ctx, 28, rc);
  if (uint16_t rc = en_get_svrname(ctx, w->own_net, w->own_tgt); rc != 0) en_fatal(ctx, 32, rc);
}

void en_out_init(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  if (uint16_t rc = co_open_token_q(ctx, "KVXNGOUF"); rc != 0) en_fatal(ctx, 29, rc);
  w->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (w->ctl == nullptr) {
    co_log2(ctx, KVXEN049E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    co_exit_immediate(0);
  }
  en_out_open_queues(ctx);
  // The router waits for MRXNGOUS once it started the gateway, and for
  // MRXNGOUX (held until the process ends) when it stops.
  open_sem(ctx, "MRXNGOUX", &w->running, 0, CO_SEM_EVENT, 9);
  open_sem(ctx, "MRXNGOUS", &w->started, 1, CO_SEM_EVENT, 33);
  if (uint16_t rc = co_req_sema4(ctx, w->running, CO_SEM_WAIT_FOREVER); rc != 0) en_fatal(ctx, 10, rc);
  if (uint16_t rc = co_clear_sema4(ctx, w->started); rc != 0) en_fatal(ctx, 34, rc);
  en_out_open_services(ctx);
  co_reg_exit(ctx, en_out_exit);
}

void en_out_reset(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  w->report_required = w->hard_error = w->decode_failure = w->translation_failure = w->server_report = false;
  w->snacr_len = 0, w->sense_hi = w->sense_lo = 0, w->reason = 0;
  w->decoded = w->has_import = false;
  w->request_value = 0, w->ssn_len = 0;
  std::memset(w->src, 0, 4), std::memset(w->tgt, 0, 4), std::memset(w->import, 0xFF, 4);
  std::memset(&w->desc, 0, sizeof w->desc);
}

void en_out_process(CO_CTX ctx, const uint8_t ref[12], uint16_t ref_id) {
  EN_OUT_TWS* w = en_tws(ctx);
  en_out_reset(ctx);
  uint8_t* sl = w->sl;
  if (!locate(ctx, ref)) {
    if (uint16_t rc = co_delelt_secq(ctx, w->ouq_q, ref_id); rc != 0) en_fatal(ctx, 23, rc);
    return;
  }
  const uint16_t elt = w->rec_id, len = w->sl_len;
  if (get16(sl, 4) == NGA_Q_GOT_ENTRY) {
    release_slots(ctx, sl);
    put16(sl, 4, NGA_Q_NEW_ENTRY);
    if (uint16_t rc = co_update_secq(ctx, w->seq_q, sl, len, elt); rc != 0) en_fatal(ctx, 12, rc);
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "tidied up AO/SO ufids");
  }
  if (get16(sl, 4) != NGA_Q_NEW_ENTRY) return finish(ctx, ref_id);
  none(sl + 20), none(sl + 32), none(sl + 44);
  en_out_report_to(w);
  if (en_out_rpt_dest(ctx, sl) != 0) {
    w->hard_error = true;
    co_trc2(ctx, 2, TRC_NGOUT, "en_main_out", "Failed decode agent object UOWC");
  }
  if (get16(sl, SL_KIND) == SL_KIND_REPORT) {
    if (!w->hard_error && en_rt_distrib(ctx, sl) == 0) {
      seal(w->qe, sl, 0, NGA_Q_TO_RH);
      replace(ctx, w->qe, w->qe_len, 13);
    } else {
      abandon(ctx);
    }
    return finish(ctx, ref_id);
  }
  if (named(sl + SL_SERVER_OBJ) && !w->hard_error) decode_server_object(ctx);
  uint16_t klass = EN_CLASS_COMMAND;
  bool have_ao = false;
  if (!w->hard_error && named(sl + SL_AGENT_OBJ)) {
    uint16_t n = EN_AO_MAX;
    if (!en_out_ao_read(ctx, sl + SL_AGENT_OBJ, w->ao, &n)) {
      klass = EN_CLASS_MALFORMED;
      w->hard_error = true;
    } else {
      have_ao = true;
      // Nothing of an earlier object stays behind a short one.
      std::memset(w->ao + n, 0, EN_AO_MAX - n);
      klass = en_out_class(ctx, w->ao, n, w->report_to, w->report_to + 28, w->report_to + 16);
    }
  }
  if (!w->hard_error && !w->report_required) {
    // A malformed Agent Object is parsed too: the parse decides (a failure
    // is not answered, below).
    const int16_t rc = en_rt_out(ctx, have_ao ? w->ao : nullptr, sl);
    if (rc == EN_REPORT) {
      w->report_required = w->translation_failure = true;
    } else if (rc == EN_ABANDON) {
      w->hard_error = true;
    } else {
      hand_to_rh(ctx);
      return finish(ctx, ref_id);
    }
  }
  if (w->report_required && !w->hard_error) {
    if (klass == EN_CLASS_FS_REPORT || klass == EN_CLASS_REPORT) {
      co_log2(ctx, KVXEN038E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      w->hard_error = true;
    } else if (klass == EN_CLASS_MALFORMED) {
      co_log2(ctx, KVXEN040E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", bytes::load16be(w->ao + 2), w->origin_text);
      w->hard_error = true;
    } else {
      build_report(ctx, klass);
    }
  }
  if (w->hard_error) abandon(ctx);
  finish(ctx, ref_id);
}

void en_main_out(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  while (w->ctl->shutdown == 0 && w->ctl->ng_exit_type == 0) {
    uint16_t signal = 0;
    co_get_signal(ctx, 1, &signal);
    uint8_t ref[12] = {};
    uint16_t len = sizeof ref, id = 0;
    togen stamp{};
    const uint16_t rc = co_geth_secq(ctx, w->ouq_q, ref, &len, &id, &stamp, 5000);
    if (rc == kEmpty) continue;
    if (rc != 0) en_fatal(ctx, 31, rc);
    if (w->ctl->shutdown == 0 && w->ctl->ng_exit_type == 0) en_out_process(ctx, ref, id);
  }
  co_close_secq(ctx, w->ouq_q);
}

uint16_t en_out_task(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  co_trc2(ctx, 1, TRC_NGOUT, "en_out_task", "Need TWS size %u", unsigned(sizeof(EN_OUT_TWS)));
  en_out_init(ctx);
  en_main_out(ctx);
  return 0;
}
