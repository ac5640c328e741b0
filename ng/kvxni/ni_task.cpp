// The gateway task en_in_task: its start, the main loop over KVXNGAIN and
// the road of one element (see ni.h for what a restart finds). Start-up
// failures end the process after their message (exit code 0); a failure
// while an element is on its road abandons that element.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/en.h"
#include "mora/co/msg/ni.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/en_com.h"
#include "ng/kvxni/ni.h"

namespace bytes = co::bytes;

namespace {

constexpr uint16_t kUseSet = 65018, kUseClear = 65017;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint16_t kEmpty = 257;

FS_UFID ufid_at(const uint8_t* p) { return {bytes::load32le(p), bytes::load32le(p + 4), bytes::load32le(p + 8)}; }
void put_ufid(uint8_t* p, const FS_UFID& u) {
  bytes::store32le(p, u.element_id), bytes::store32le(p + 4, u.instance), bytes::store32le(p + 8, u.use_id);
}
void none(uint8_t* p) { bytes::store32le(p, kNone); }
bool named(const uint8_t* p) { return bytes::load32le(p) != kNone; }

[[noreturn]] void start_failed(CO_CTX ctx, uint16_t message, uint16_t rc, int point) {
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx|%d", rc, point);
  co_exit_immediate(0);
}

// Releases the use of one recorded file. A file of ours whose use was never
// registered (a run that died in between) goes too; the data file only
// when this entry holds its use.
void release(CO_CTX ctx, uint8_t* p, uint16_t message, bool ours) {
  const FS_UFID u = ufid_at(p);
  if (u.element_id == kNone) return;
  const uint16_t test = db_ufid_test_use(ctx, &u);
  if (test != kUseSet && !(ours && test == kUseClear)) return;
  char name[256] = "";
  db_ufid_getname(ctx, &u, nullptr, nullptr, name);
  if (uint16_t rc = db_ufid_dec_use(ctx, &u, nullptr, nullptr); rc != 0 && rc != kUseClear) {
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
    return;
  }
  none(p);
}

// The element rewritten with its restart fields: false abandons it.
bool record(CO_CTX ctx, int point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (uint16_t rc = co_update_secq(ctx, w->ain_q, w->qe, w->qe_len, w->elt); rc != 0) {
    co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(point), "");
    return false;
  }
  return true;
}

// A new file recorded in the element (at `slot`) and its use registered.
bool new_file(CO_CTX ctx, const char* ext, uint16_t slot, char* name, int point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  FS_UFID u{};
  if (uint16_t rc = db_ufid_get(ctx, &u, nullptr, nullptr, ext, croca->bn_cfg.work_area, nullptr, name); rc != 0) {
    co_log2(ctx, KVXEN061E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(point), name);
    return false;
  }
  bytes::store16le(w->qe + EN_QI_FILES_SET, 1);
  put_ufid(w->qe + slot, u);
  if (!record(ctx, point + 1)) return false;
  if (uint16_t rc = db_ufid_add_use(ctx, &u, nullptr, nullptr); rc != 0) {
    co_log2(ctx, KVXEN061E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(point + 2), name);
    return false;
  }
  return true;
}

bool agent_object_file(CO_CTX ctx, int point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  char name[256] = "";
  if (!new_file(ctx, "ago", EN_QI_AO, name, point)) return false;
  if (!en_com_ao_write(ctx, name, w->ao, w->ao_len)) {
    co_log2(ctx, KVXEN061E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", uint16_t(1), int16_t(point + 3), name);
    return false;
  }
  return true;
}

// The Agent Object file of step 5 written anew with the error report.
bool rewrite_agent_object(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  char name[256] = "";
  const FS_UFID a = ufid_at(w->qe + EN_QI_AO);
  return db_ufid_getname(ctx, &a, nullptr, nullptr, name) == 0 && en_com_ao_write(ctx, name, w->ao, w->ao_len);
}

// The parameters of the server-object services from the entry.
FS_OBJ_PARM object_parm(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  DC_NAMES n;
  std::memcpy(&n, w->qe + EN_QI_DATA, sizeof n);
  FS_OBJ_PARM p{};
  std::memcpy(&p.data_ufid, &n.data_ufid, 12);
  p.data_file_len = n.data_file.word;
  std::memcpy(p.data_file, n.data_file.name, sizeof p.data_file);
  // A change-management object and a report name the change file as stored
  // (the partner decodes them only); the others are resolved by the catalog.
  const uint16_t given = w->state == EN_ST_CM || w->state == EN_ST_REPORT ? FS_NAME_REPORT : FS_NAME_RESOLVE;
  const auto kind = [given](uint16_t k) { return k == DC_NAME_NONE ? FS_NAME_NONE : given; };
  p.fetch_name = n.fetch_name, p.fetch_kind = kind(n.fetch_kind);
  p.store_name = n.stored_name.glob, p.store_kind = kind(n.stored_kind);
  p.delete_name = n.delete_name, p.delete_kind = kind(n.delete_kind);
  co_init_glob(ctx, &p.report_name);
  return p;
}

// Steps 6 and 7: the Server Object by the translation state. 0 built,
// 1 replaced by an error report, 2 abandon.
int server_object(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  char name[256] = "";
  if (!new_file(ctx, "svo", EN_QI_SO, name, 21)) return 2;
  const FS_UFID so = ufid_at(w->qe + EN_QI_SO);
  FS_OBJ_PARM p = object_parm(ctx);
  SS_DIST_REC dist{};
  dist.snacr = w->report;
  uint8_t dec[4] = {0x21, 0x30, 0, 0};
  const EN_VEC& ssn = w->vt[EN_VT_SSN];
  const uint8_t* ssn_data = ssn.len ? en_vec(w, EN_VT_SSN) : nullptr;
  // How the object travels, as the entry describes it (none: as catalogued).
  dc_compress desc{};
  if (w->obj_desc != nullptr) std::memcpy(&desc, w->obj_desc, sizeof desc);
  const dc_compress* comp = w->obj_desc != nullptr ? &desc : nullptr;
  uint16_t rc = 0, message = KVXEN029W;
  switch (w->state) {
    case EN_ST_CM: rc = ss_enc_cm_obj(ctx, w->ss, dec, &p, &dist, &so, w->own_rgn, w->source, w->cm_parm); break;
    case EN_ST_OBJECT: {
      const uint32_t size = bytes::load32le(w->qe + EN_QI_SIZE_AGENT);
      rc = ss_encode_object(ctx, w->ss, w->src, w->tgt, &p, &dist, &so, comp, ssn.len, ssn_data, w->own_rgn,
                            w->source, size != 0 ? size : bytes::load32le(w->qe + EN_QI_SIZE));
      message = KVXEN028W;
      break;
    }
    case EN_ST_RETRIEVE: rc = ss_enc_x_to_req(ctx, w->ss, w->src, w->tgt, dec, &p, &dist, &so, comp); break;
    case EN_ST_DELETE: rc = ss_enc_delete(ctx, w->ss, w->tgt, &p, &dist, &so); break;
    default:
      rc = ss_enc_rpt_obj(ctx, w->ss, dec, w->snacr, w->snacr_len, &p, &dist, &so, ssn.len, ssn_data, w->own_rgn,
                          w->source);
      message = KVXEN034E;
      break;
  }
  w->sl[EN_SI_SO_CLASS] = dist.capacity;
  if (rc == 0) return 0;
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  if (w->state == EN_ST_OBJECT) release(ctx, w->qe + EN_QI_DATA, KVXEN073W, false);
  if ((w->state != EN_ST_OBJECT && w->state != EN_ST_RETRIEVE) || rc != SS_RC_FAILED) {
    co_trc2(ctx, 2, TRC_NGIN, "EN_MAIN_IN", "Unable to report on error - deleting everything");
    return 2;
  }
  // The object could not be read: an error report to the request's origin
  // takes the distribution's place.
  const uint8_t* sl = w->sl;
  uint8_t origin[64];
  w->out = {origin, sizeof origin, 0, false};
  en_put(w, {0x02, 0x08});
  const uint16_t at = en_open1(w, 0x09);
  ng_put_rgnren(ctx, std::string(reinterpret_cast<const char*>(sl + EN_SI_REPORT_TO_DSU), 8).c_str(), 1, true);
  ng_put_rgnren(ctx, std::string(reinterpret_cast<const char*>(sl + EN_SI_REPORT_TO_DSU + 8), 8).c_str(), 2, true);
  en_close1(w, at);
  en_put(w, {0x02, 0x0B});
  const uint16_t part = w->out.pos;
  uint16_t len = dist.snacr_len;
  const uint16_t insert = std::min<uint16_t>(dist.snacr_base_len, len);
  if (len + part > EN_IN_AO_MAX - 32 || w->out.full) return 2;
  std::memmove(w->report + insert + part, w->report + insert, len - insert);
  std::memcpy(w->report + insert, origin, part);
  len = uint16_t(len + part);
  bytes::store16be(w->report, len);
  w->out = {w->ao, EN_IN_AO_MAX, 0, false};
  const uint16_t top = en_open2(w, 0x154A);
  en_put(w, {0x00, 0x05, 0x15, 0x46, 0x11});
  en_put_bytes(w, w->report, len);
  en_put(w, {0x00, 0x05, 0x15, 0x48, 0xD4});
  en_close2(w, top);
  w->ao_len = w->out.pos;
  if (!(named(w->qe + EN_QI_AO) ? rewrite_agent_object(ctx) : agent_object_file(ctx, 27))) {
    co_trc2(ctx, 2, TRC_NGIN, "EN_IN_SS_RPT", "Failed to write report ao");
    return 2;
  }
  SS_DIST_REC rdist{};
  rdist.snacr = w->snacr;
  const FS_UFID data = ufid_at(w->qe + EN_QI_DATA);
  std::memcpy(&p.data_ufid, &data, 12);
  if (uint16_t r = ss_enc_rpt_obj(ctx, w->ss, dec, w->report, len, &p, &rdist, &so, 0, nullptr, w->own_rgn,
                                  w->source);
      r != 0) {
    co_log2(ctx, KVXEN034E, nullptr, CO_MSG_LOG, nullptr, "%hx", r);
    return 2;
  }
  std::memset(w->sl + SL_HDR_LEN, 0, 32);
  std::memcpy(w->sl + SL_HDR_LEN, sl + EN_SI_REPORT_TO_DSU, 16);
  bytes::store16le(w->sl + SL_NDESTS, 1);
  w->dest_len = 32;
  co_trc2(ctx, 2, TRC_NGIN, "EN_IN_SS_RPT", " Destination is now .. %.8s.%.8s ",
          reinterpret_cast<const char*>(sl + EN_SI_REPORT_TO_DSU), reinterpret_cast<const char*>(sl + 368));
  return 1;
}

// Step 8: the secure-list entry completed.
void complete_entry(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  uint8_t* sl = w->sl;
  if (w->state == EN_ST_AO_ONLY) {
    bytes::store16le(sl + SL_PRESENCE, uint16_t(bytes::load16le(sl + SL_PRESENCE) & ~2u));
    sl[EN_SI_SO_CLASS] = 0;
  }
  alignas(4) uint8_t time[EN_TIME_REC_LEN];
  uint32_t seq = 0;
  en_com_stamp(ctx, w->time_mutex, time, &seq);
  std::memcpy(sl + EN_SI_SEQ, &seq, 4);
  std::memcpy(sl + EN_SI_TIME, time, EN_TIME_REC_LEN);
  std::memcpy(sl + SL_AGENT_OBJ, w->qe + EN_QI_AO, 12);
  std::memcpy(sl + SL_SERVER_OBJ, w->qe + EN_QI_SO, 12);
  std::memcpy(sl + SL_DATA_OBJ, w->qe + EN_QI_DATA, 12);
}

bool add_reference(CO_CTX ctx, uint16_t id, const togen& stamp, int point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  uint8_t ref[12] = {};
  bytes::store16le(ref, id);
  std::memcpy(ref + 4, &stamp, 8);
  uint16_t rid = 0;
  if (uint16_t rc = co_add_secq(ctx, w->rtq_q, ref, sizeof ref, &rid, nullptr); rc != 0) {
    co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(point), "");
    return false;
  }
  return true;
}

// A secure-list entry naming the Agent Object the element recorded: the
// target it was built for was handed over.
bool handed_over(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (!named(w->qe + EN_QI_AO)) return false;
  for (uint16_t id = SECQ_START;;) {
    uint16_t len = EN_IN_BUF;
    if (co_getnxt_secq(ctx, w->seq_q, w->sl, &len, &id, nullptr) != 0) return false;
    if (len >= SL_HDR_LEN && std::memcmp(w->sl + SL_AGENT_OBJ, w->qe + EN_QI_AO, 12) == 0) return true;
  }
}

// The element's file slots naming no file.
void no_files(EN_IN_TWS* w) { none(w->qe + EN_QI_AO), none(w->qe + EN_QI_SO), none(w->qe + EN_QI_SPARE); }

// The files of this target left to the router: the restart fields cleared.
bool forget_files(CO_CTX ctx, int point) {
  EN_IN_TWS* w = en_in_tws(ctx);
  bytes::store16le(w->qe + EN_QI_FILES_SET, 0);
  no_files(w);
  return record(ctx, point);
}

// After a report target was handed over: the next target, or the element
// deleted. false: the element is abandoned.
bool next_target(CO_CTX ctx, bool* done) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (en_in_set_next_target(ctx, done) != 0) {
    co_log2(ctx, KVXEN061E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", uint16_t(1), int16_t(30), EN_IN_ALS_FILE);
    return false;
  }
  if (*done) {
    if (uint16_t rc = co_delelt_secq(ctx, w->ain_q, w->elt); rc != 0)
      co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(29), "");
    return true;
  }
  return forget_files(ctx, 30);
}

// An element taken: a fresh one starts with no files; a restarted one's
// report target already handed over advances the walk (the router owns
// its files now), else its files are released. false: nothing more for
// this element in this pass.
bool restart(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const uint16_t set = bytes::load16le(w->qe + EN_QI_FILES_SET);
  // Nothing recorded: the slots hold what the element's writer left there
  // (the scheduler and the request handler leave zeros, which would name
  // a file of handle 0), and this road's files are recorded from none.
  if (set == 0) {
    no_files(w);
    return true;
  }
  co_log2(ctx, KVXEN063I, nullptr, CO_MSG_LOG, nullptr, "%hd", int16_t(set));
  const uint16_t type = bytes::load16le(w->qe + EN_QI_TYPE);
  if (type >= Q_INSTALL_RPT && handed_over(ctx)) {
    char target[16];
    en_in_walk_vectors(ctx);
    if (en_in_read_addr_hdr(ctx) != 0 || std::memcmp(w->als, &w->stamp, 8) != 0) {
      en_in_abt_msg(ctx);
      return false;
    }
    en_in_read_next_target(ctx, target);
    if (std::memcmp(target, w->sl + SL_ORIGIN_DSU, 16) != 0) return forget_files(ctx, 18);
    bool done = false;
    if (!next_target(ctx, &done)) en_in_abt_msg(ctx);
    return false;
  }
  en_in_del_fls(ctx, false);
  return forget_files(ctx, 18);
}

}  // namespace

uint16_t en_in_del_fls(CO_CTX ctx, bool data_file) {
  EN_IN_TWS* w = en_in_tws(ctx);
  release(ctx, w->qe + EN_QI_AO, KVXEN031W, true);
  release(ctx, w->qe + EN_QI_SO, KVXEN053W, true);
  if (data_file) release(ctx, w->qe + EN_QI_DATA, KVXEN073W, false);
  return 0;
}

void en_in_abt_msg(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  co_log2(ctx, KVXEN066E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  en_in_del_fls(ctx, true);
  if (uint16_t rc = co_delelt_secq(ctx, w->ain_q, w->elt); rc != 0)
    co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(14), "");
}

void en_in_process(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (!restart(ctx)) return;
  for (;;) {
    if (uint16_t rc = en_rt_in(ctx); rc != 0) {
      co_log2(ctx, KVXEN064E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(16), "");
      return en_in_abt_msg(ctx);
    }
    if (w->ao_len != 0 && !agent_object_file(ctx, 17)) return en_in_abt_msg(ctx);
    if (w->state != EN_ST_AO_ONLY) {
      const int so = server_object(ctx);
      if (so == 2) return en_in_abt_msg(ctx);
      if (so == 1) w->state = EN_ST_REPORT;
    }
    complete_entry(ctx);
    const uint16_t len = uint16_t(SL_HDR_LEN + w->dest_len);
    uint16_t id = w->elt;
    togen stamp{};
    if (w->request) {
      if (uint16_t rc = co_xfer_secq(ctx, w->ain_q, w->seq_q, w->sl, len, &id, &stamp); rc != 0) {
        co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(25), "");
        return en_in_abt_msg(ctx);
      }
      add_reference(ctx, id, stamp, 26);
      return;
    }
    if (uint16_t rc = co_add_secq(ctx, w->seq_q, w->sl, len, &id, &stamp); rc != 0) {
      co_log2(ctx, KVXEN062E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd|%s", rc, int16_t(27), "");
      return en_in_abt_msg(ctx);
    }
    bool done = false;
    if (!add_reference(ctx, id, stamp, 28) || !next_target(ctx, &done)) return en_in_abt_msg(ctx);
    if (done) return;
  }
}

uint16_t en_main_in(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  while (w->ctl->shutdown == 0 && w->ctl->ng_exit_type == 0) {
    uint16_t len = EN_IN_BUF;
    const uint16_t rc = co_geth_secq(ctx, w->ain_q, w->qe, &len, &w->elt, &w->stamp, 5000);
    if (rc != 0 || w->ctl->shutdown != 0 || w->ctl->ng_exit_type != 0) continue;
    w->qe_len = len;
    en_in_process(ctx);
  }
  co_close_secq(ctx, w->ain_q);
  return 0;
}

void en_in_exit(CO_CTX ctx, int reason) {
  if (reason == 0 || reason == 2 || reason == 15) return;
  if (MRXNGCTL* ctl = en_in_tws(ctx)->ctl) ctl->shutdown = 1;
  co_log2(ctx, KVXEN065E, nullptr, CO_MSG_LOG, nullptr, "%hd", int16_t(reason));
}

void en_in_open_queues(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  const struct {
    const char* name;
    CO_QUEUE_REC** q;
    uint16_t blocks, size;
    const char* access;
  } queues[] = {{"KVXNGSEQ", &w->seq_q, 100, 512, "D "}, {"KVXNGAIN", &w->ain_q, 128, 512, "FX"},
                {"KVXNGRTQ", &w->rtq_q, 100, 32, "F "}};
  int point = 1;
  for (const auto& q : queues) {
    if (uint16_t rc = co_open_secq(ctx, q.name, q.q, q.blocks, q.size, q.access); rc != 0)
      start_failed(ctx, KVXEN057E, rc, point);
    ++point;
  }
  if (uint16_t rc = ss_initiate_svr(ctx, &w->ss, "kvxniss"); rc != 0) start_failed(ctx, KVXEN058E, rc, 5);
}

void en_in_open_services(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  if (uint16_t rc = co_open_sema4(ctx, "MRXNGTIM", &w->time_mutex, 0, CO_SEM_MUTEX); rc != 0)
    start_failed(ctx, KVXEN059E, rc, 10);
  char rgn[9] = "", ren[9] = "";
  if (uint16_t rc = en_get_svrname(ctx, rgn, ren); rc != 0) start_failed(ctx, KVXEN074W, rc, 11);
  std::memset(w->own_rgn, 0, sizeof w->own_rgn), std::memset(w->own_ren, 0, sizeof w->own_ren);
  std::memcpy(w->own_rgn, rgn, 8), std::memcpy(w->own_ren, ren, 8);
  w->ccsid = co_get_ccsid(ctx);
}

void en_in_init(CO_CTX ctx) {
  EN_IN_TWS* w = en_in_tws(ctx);
  w->ctl = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (w->ctl == nullptr) {
    co_log2(ctx, KVXEN056E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    co_exit_immediate(0);
  }
  en_in_open_queues(ctx);
  if (uint16_t rc = co_open_token_q(ctx, "NGAINTKN"); rc != 0) start_failed(ctx, KVXEN057E, rc, 4);
  // The router waits for MRXNGINS once it started the gateway, and for
  // MRXNGINX (held until the process ends) when it stops.
  if (uint16_t rc = co_open_sema4(ctx, "MRXNGINX", &w->running, 0, CO_SEM_EVENT); rc != 0)
    start_failed(ctx, KVXEN059E, rc, 6);
  if (uint16_t rc = co_open_sema4(ctx, "MRXNGINS", &w->started, 1, CO_SEM_EVENT); rc != 0)
    start_failed(ctx, KVXEN059E, rc, 7);
  if (uint16_t rc = co_req_sema4(ctx, w->running, CO_SEM_WAIT_FOREVER); rc != 0) start_failed(ctx, KVXEN059E, rc, 8);
  if (uint16_t rc = co_clear_sema4(ctx, w->started); rc != 0) start_failed(ctx, KVXEN059E, rc, 9);
  en_in_open_services(ctx);
  co_reg_exit(ctx, en_in_exit);
  co_log2(ctx, KVXEN060I, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

uint16_t en_in_task(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  // The router passes "AZ09"; "UN78" is the form of the earlier start.
  if (argc != 2 || (std::strcmp(argv[1], "UN78") != 0 && std::strcmp(argv[1], "AZ09") != 0)) {
    co_log2(ctx, KVXEN069E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  en_in_init(ctx);
  return en_main_in(ctx);
}
