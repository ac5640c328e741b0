// 'SR': a request of a user interface, the command line, a plan, the
// inventory of a new target or another server is checked, numbered and put
// on the request handler's input queue.
//
// The entry is copied out of the block before anything reads it (the copy
// is aligned and at least the fixed part long) and copied back before the
// answer, so that the client sees its request id, category and status. The
// vector walk runs through the bounded reader over the entry's own bytes:
// it stops at the end of the block whatever the lengths say, and a vector
// that does not lie inside the block makes the block malformed (0x3105).
//
// Roads (by the session's client kind):
//   server-to-server (4): no checks and no new request id; only the status,
//     the category, local_origin and the move of the data file to the
//     intermediate source change; the peer's category is kept as it sent it.
//     A session from another machine takes this road only for a target
//     that is a server or single system (its address or 'PW' proved it, as
//     for every function): an agent machine, proven by its own address,
//     hands in no request as a server (0x3002, KVXRB172E).
//   every other session: the rights, the target list (vector 10, or the
//     remote addresses of vector 18) and the per-target checks, the target
//     procedure, the request checks by type and action, the request
//     number, and the connection-window road of types 74 and 75
//     (conn_window.cpp). A category outside 1 to 3 after set_category is
//     refused here (0x3143): a client must not plant one that the request
//     handler would take for something else; so is a file id that names no
//     stored file of this server (KVXRB173E).
//
// Answers of a queued entry: 0; 0x4500 when the request handler does not
// run; 0x4005 when it runs but the scheduler does not and a person's
// request (a user interface or the command line) is taken all the same.
//
// Nothing is undone when a later step fails: a command already queued for
// a connection request stays queued, and a target record written stays.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"
#include "mora/vl/kvxvl.h"
#include "outside/kvxpl/kvxpl.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kFileBits = 0x19080;       // catalog, file class, data access key, &DATE/&TIME
constexpr uint32_t kRemoteSourceOff = 0x11000;
constexpr uint32_t kCmValOff = 0x19000;
constexpr uint32_t kTargetBits = 0x400012;    // change-file flags, special tokens, target types
constexpr uint32_t kFullTargetBits = 0x20c0148;
constexpr uint32_t kForcedOff = 0x40040;
constexpr uint32_t kTargetAndKey = 0x801;     // targets and target access key
constexpr uint32_t kTrgprocBits = 0x4c015a;
constexpr uint16_t kForced = 16;
constexpr size_t kForcedInstallOff = 2396 - QE_TYPE_DATA_OFF;
constexpr size_t kForcedSinstallOff = 4928 - QE_TYPE_DATA_OFF;
constexpr size_t kCmValModeOff = 1926 - QE_TYPE_DATA_OFF;

// Types whose targets the session must be allowed to act on. Authorize
// and unauthorize (65, 66) change a file's state on each target named, so a
// user limited to its own target may name no other there either.
bool acts_on_targets(uint16_t type) {
  return (type >= 1 && type <= 5) || type == 13 || type == 14 || type == 65 || type == 66 || type == 71 ||
         type == 73;
}

std::string text_of(const char* field, size_t width) { return std::string(bytes::field_get(field, width)); }

uint32_t validate(CO_CTX ctx, QUEUE_ENTRY* e, uint32_t bits, uint32_t tak, uint32_t dak, const char* target) {
  uint32_t sense = 0;
  dc_glob failing{};
  co_trc2(ctx, 1, TRC_RB, "rb_sched_request", "check bits %lx for target %s", static_cast<unsigned long>(bits),
          target ? target : "(none)");
  return vl_validate(ctx, e, &sense, &failing, bits, tak, dak, target);
}

// The vectors the submission reads, found by a walk over the entry's bytes.
struct Vectors {
  std::span<const std::byte> targets;  // vector 10
  std::span<const std::byte> remote;   // vector 18
  bool has_targets = false;
  bool has_remote = false;
};

// false when a vector does not lie inside the entry.
bool walk_vectors(const std::vector<std::byte>& entry, uint32_t length, Vectors& out) {
  co::ByteReader r(entry.data(), length);
  if (!r.seek(QE_FIXED_LEN)) return false;
  while (r.remaining() >= 2) {
    uint16_t number = 0, data_len = 0;
    r.u16(number);
    if (number == V_LAST_VECTOR) return true;
    std::span<const std::byte> data;
    if (!r.u16(data_len) || !r.view(data_len, data)) return false;
    if (number == V_TARGET_LIST && !out.has_targets) {
      out.targets = data;
      out.has_targets = true;
    } else if (number == V_DEST_BLOCKS && !out.has_remote) {
      out.remote = data;
      out.has_remote = true;
    }
  }
  // The block ends without an end marker: the walk stops there.
  return true;
}

// The TRG_LIST that vector 10 holds, checked against its length: null when
// its count names more than it carries.
std::vector<std::byte> target_input(std::span<const std::byte> data) {
  co::ByteReader r(data);
  uint16_t count = 0;
  if (!r.u16(count) || !r.skip(2) || !r.fits(count, SF_NAME_LEN)) return {};
  std::vector<std::byte> list(sizeof(TRG_LIST) + size_t{count} * SF_NAME_LEN);
  std::memcpy(list.data(), data.data(), list.size());
  // Every name ends inside its field.
  for (uint16_t i = 0; i < count; ++i) list[sizeof(TRG_LIST) + (i + 1u) * SF_NAME_LEN - 1] = std::byte{0};
  return list;
}

class Submit {
 public:
  explicit Submit(rh::Submission& s) : s_(s), e_(s.e) {}
  uint16_t sts_road();
  uint16_t common_road();

 private:
  uint16_t build_target_list(const Vectors& v);
  uint16_t check_targets();
  uint16_t request_checks(uint32_t& errors);
  uint16_t check_file_ids();
  uint16_t queue();
  CO_CTX ctx() const { return s_.ctx; }

  rh::Submission& s_;
  QUEUE_ENTRY* e_;
};

// The origin server of the address list, as this server knows it.
uint16_t is_local_org(CO_CTX ctx, uint16_t* local, const char* origin_rr, char* alias) {
  TRG_CNTL head{};
  const uint16_t rc = db_trg_from_rr(ctx, origin_rr, &head, 192);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RB, "is_local_org", "This target in unknown to the domain - remote assumed");
    return 0;
  }
  if (rc != 0) {
    co_trc2(ctx, 0, TRC_RB, "is_local_org", "Unrecoverable error from Data Base: %hx", rc);
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", "is_local_org", __FILE__, __LINE__);
    co_exit_immediate(CO_EXIT_FATAL);
  }
  std::memcpy(alias, head.target_name, 64);
  *local = (head.type & DB_TARGET_REMOTE) ? 0 : 1;
  return 1;
}

// A remote server-to-server session is one of a server or single system.
uint16_t check_peer_server(CO_CTX ctx, const RBH_CONN& conn) {
  if (conn.local) return 0;
  const std::string target = text_of(conn.target, sizeof conn.target);
  TRG_CNTL head{};
  if (uint16_t rc = rh::read_target(ctx, target, &head, sizeof head); rc != 0) return rc;
  if (head.type & (DB_SERVER | DB_BASE_SYS)) return 0;
  co_log2(ctx, KVXRB172E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
  return RB_RC_NOT_AUTH;
}

uint16_t Submit::sts_road() {
  if (uint16_t rc = check_peer_server(ctx(), s_.conn); rc != 0) return rc;
  if (void* v = co_v_struc_ptr(ctx(), e_, s_.length, V_ADDRESS_LIST)) {
    V_ADDRESS_HEAD head{};
    const auto* data = static_cast<const std::byte*>(v);
    const size_t room = s_.bytes.data() + s_.length - data;
    if (room < sizeof head) return RB_RC_SHORT_BLOCK;
    std::memcpy(&head, data, sizeof head);
    char rr[16];
    std::memcpy(rr, &head.origin, sizeof rr);
    uint16_t local = 0;
    char alias[64] = {};
    e_->local_origin = is_local_org(ctx(), &local, rr, alias) && local ? 1 : 0;
  } else {
    co_trc2(ctx(), 1, TRC_RB, "rb_sched_request", "The vector is not set - shouldn't happens");
  }
  DC_NAMES& n = e_->dc_names;
  if (n.data_ufid.file_id != QE_NO_UFID && n.int_source_ufid.file_id == QE_NO_UFID) {
    co_trc2(ctx(), 2, TRC_RB, "rb_sched_request", "moving data_ufid to int_source_ufid");
    n.int_source_ufid = n.data_ufid;
    n.int_source_file = n.data_file;
    n.data_ufid.file_id = QE_NO_UFID;
    n.data_file.word = 0;
    n.data_file.name[0] = '\0';
  }
  return rh_sched_req(ctx(), e_, s_.length);
}

// A client's file id must name a stored file of this server: the request
// handler registers the request's use of it when it carries the request
// out, and a use that cannot be registered stops the request handler. Zeros
// there (a client that set no file id) name no stored file either. A
// registry that cannot be read answers 0x3004, as a failed database does.
uint16_t Submit::check_file_ids() {
  const DC_NAMES& n = e_->dc_names;
  for (const ufid_triple* u : {&n.data_ufid, &n.int_source_ufid}) {
    if (u->file_id == QE_NO_UFID) continue;
    const FS_UFID handle{u->file_id, u->for_value, u->with_value};
    char name[FM_NAME_MAX + 1];
    const uint16_t rc = db_ufid_getname(ctx(), &handle, nullptr, nullptr, name);
    if (rc == FM_RC_OK) continue;
    if (rc != FM_RC_BAD_HANDLE) return RB_RC_INTERNAL;
    const std::string target = text_of(s_.conn.target, sizeof s_.conn.target);
    co_log2(ctx(), KVXRB173E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu|%lu", target.c_str(),
            static_cast<unsigned long>(u->file_id), static_cast<unsigned long>(u->for_value));
    return RB_RC_BAD_REQUEST;
  }
  return 0;
}

uint16_t Submit::build_target_list(const Vectors& v) {
  uint16_t rc = 0;
  if (v.has_remote) {
    rc = sf_rr_trg_list(ctx(), &s_.targets, v.remote.data(), static_cast<uint16_t>(v.remote.size()));
  } else {
    const std::vector<std::byte> input = target_input(v.targets);
    rc = input.empty() ? RB_RC_NOT_BUILT
                       : sf_trg_list(ctx(), &s_.targets, reinterpret_cast<const TRG_LIST*>(input.data()), 1);
  }
  // A name that is no target or group fails the list: the request would
  // otherwise go to the others alone without a word.
  return rc != 0 || !s_.targets ? RB_RC_NOT_BUILT : 0;
}

uint16_t Submit::check_targets() {
  uint32_t errors = 0;
  if (e_->type == QE_TYPE_FETCH) {
    std::memcpy(e_->destination, e_->source, sizeof e_->destination);
    if (validate(ctx(), e_, VL_CHK_SRC_TRGT_AK, s_.conn.tak, 0, nullptr) != 0) ++errors;
  }
  char saved[64];
  std::memcpy(saved, e_->destination, sizeof saved);
  uint16_t rc = 0;
  for (uint16_t i = 0; i < s_.targets->count && rc == 0; ++i) {
    const char* name = sf_list_name(s_.targets, i);
    if (e_->type != QE_TYPE_FETCH) bytes::field_put(e_->destination, std::string(bytes::field_get(name, 64)));
    if (acts_on_targets(e_->type)) rc = rbh_auth(ctx(), s_.block.data(), 0xffffff, name, 1, 1);
    if (rc == 0 && validate(ctx(), e_, kTargetAndKey, s_.conn.tak, 0, name) != 0) ++errors;
  }
  std::memcpy(e_->destination, saved, sizeof saved);
  if (rc != 0) return rc;
  if (errors) return RB_RC_TARGET_CHECK;
  return sf_srv_list(ctx(), &s_.servers, s_.targets);
}

uint16_t Submit::request_checks(uint32_t& errors) {
  const uint16_t r = e_->rec_type;
  const date_time& nb = e_->exec_time_wnd.notbef;
  const bool window_mismatch = (r == 1 || r == 3 || r == 4) && nb.date.year != 0;
  const bool date_mismatch = r == 2 && (nb.date.year != 0 || nb.time.hour != CO_NO_HOUR);
  // A type the request handler does not know would end its request there.
  const bool unknown = r > 4;
  if (window_mismatch || date_mismatch || unknown) {
    co_trc2(ctx(), 2, TRC_RB, "rb_sched_request",
            unknown          ? "unknown recursion type"
            : window_mismatch ? "inconsistency between the recursion given and the execution window in the request"
                              : "inconsistency between the recursion given and the execuition date");
    char type[VL_REQ_STR_LEN] = {};
    vl_get_req_str(ctx(), e_->type, type);
    co_log2(ctx(), KVXRB113I, nullptr, CO_MSG_LOG, nullptr, "%s", type);
    return RB_RC_RECURSION;
  }
  rh::SrCheck c{e_->type, s_.action, e_->flags, 0, e_->type_data[kCmValModeOff], false};
  if (e_->type == Q_INSTALL_REQ) c.forced_install = bytes::load16le(e_->type_data + kForcedInstallOff);
  if (e_->type == Q_SINSTALL_REQ) c.forced_install = bytes::load16le(e_->type_data + kForcedSinstallOff);
  if (e_->type == QE_TYPE_FETCH && (e_->flags & RR_RETRIEVE)) {
    co_trc2(ctx(), 2, TRC_RB, "rb_sched_request",
            "This is a retrieve request: no check on file existance ifsource target is remote");
    TRG_CNTL head{};
    const char* key = e_->source;
    if (uint16_t rc = db_get(ctx(), DB_TRG, 1, &key, &head, sizeof head); rc != 0) return rc;
    c.remote_source = (head.type & DB_TARGET_REMOTE) != 0;
  }
  if (validate(ctx(), e_, rh::sr_file_bits(c), 0, s_.conn.dak, nullptr) != 0) {
    co_trc2(ctx(), 2, TRC_RB, "rb_sched_request", "validation on file failed");
    ++errors;
  }
  if (!s_.targets) return 0;
  const uint32_t bits = rh::sr_target_bits(c);
  char saved[64];
  std::memcpy(saved, e_->destination, sizeof saved);
  for (uint16_t i = 0; i < s_.targets->count; ++i) {
    const std::string name(bytes::field_get(sf_list_name(s_.targets, i), 64));
    if (e_->type != QE_TYPE_FETCH) bytes::field_put(e_->destination, name);
    co_trc2(ctx(), 1, TRC_RB, "rb_sched_request", "check bits %lx for target %s", static_cast<unsigned long>(bits),
            name.c_str());
    if (check_function(ctx(), e_, 0, bits, 0, 0, name.c_str()) == 0) ++errors;
    if (e_->type == Q_UPDCM_REQ && s_.action == RB_SR_FULL && c.cm_val_mode != 1 && c.cm_val_mode != 2) {
      uint16_t mark = 0, type = 0;
      if (vl_chk_allwd_trns(ctx(), e_, 0, &mark, &type) == 0 || type == VL_TRNS_REFUSED) {
        co_trc2(ctx(), 2, TRC_RB, "rb_sched_request", "validate transition for target %s failed", name.c_str());
        ++errors;
      }
    }
  }
  std::memcpy(e_->destination, saved, sizeof saved);
  return 0;
}

// A request taken while this server's scheduler does not run waits for its
// start; the person who submitted it is told so (0x4005), as of a request
// handler that does not run (0x4500, which goes first: it is the earlier
// stop on the road). Agents and peer servers submit on their own behalf and
// keep the plain answer they know.
uint16_t Submit::queue() {
  if (s_.conn.auth & VL_SUPERUSER_RIGHT) e_->superuser = 1;
  const uint16_t rc = rh_sched_req(ctx(), e_, s_.length);
  const uint16_t kind = s_.conn.client_kind;
  const bool person = kind == RB_CLIENT_UI || kind == RB_CLIENT_CLI;
  if (rc == 0 && person && e_->category == QE_REQUEST && sw_scheduler_pid(ctx()) == 0) {
    co_trc2(ctx(), 2, TRC_RB, "rb_sched_request", "request queued, but the scheduler does not run");
    return RB_RC_SCHED_DOWN;
  }
  return rc;
}

uint16_t Submit::common_road() {
  e_->original_reqid = 1;  // api_submitted: the entry came through the request-block API
  if (e_->category < QE_COMMAND || e_->category > QE_REPORT) {
    co_trc2(ctx(), 1, TRC_RB, "rb_sched_request", "category %u refused for type %u", e_->category, e_->type);
    return RB_RC_BAD_REQUEST;
  }
  const std::string code = rh::stored_code(s_.block.code());
  if (uint16_t rc = vl_read_sh_auth(ctx(), code.c_str(), e_); rc != 0) return rc;
  if (e_->req_id.server[0] == '\0') std::memcpy(e_->req_id.server, co_croca(ctx(), 2), sizeof e_->req_id.server);
  if (e_->req_id.user[0] == '\0') std::memcpy(e_->req_id.user, s_.conn.user, sizeof e_->req_id.user);
  if (e_->rec_type != 0) e_->req_id.recursion_no = 1;
  std::memcpy(e_->originator, s_.conn.target, sizeof e_->originator);
  std::memcpy(e_->user, s_.conn.user, sizeof e_->user);

  Vectors v;
  if (!walk_vectors(s_.bytes, s_.length, v)) return RB_RC_SHORT_BLOCK;
  if (v.has_targets || v.has_remote) {
    if (uint16_t rc = build_target_list(v); rc != 0) return rc;
    if (uint16_t rc = check_targets(); rc != 0) return rc;
  }
  if (e_->term_procedure.text[0] != '\0')
    if (uint16_t rc = rb_check_trgproc(ctx(), &e_->term_procedure, e_->term_target); rc != 0) return rc;

  rh::ConnWindow window(s_);
  const bool conn_request = e_->type == Q_OPEN_CONN_WIN_REQ || e_->type == Q_CLOSE_CONN_WIN_REQ;
  uint32_t errors = 0;
  if (e_->type == Q_EXECPLAN_REQ) {
    uint16_t found = (v.has_targets || v.has_remote) ? 1 : 0;
    if (uint16_t rc = rb_pln_sched_req(ctx(), s_.block.data(), s_.servers, s_.targets, &found); rc != 0) return rc;
  } else if (conn_request) {
    if (uint16_t rc = window.run(); rc != 0 || !window.keep()) return rc;
  } else if (uint16_t rc = request_checks(errors); rc != 0) {
    return rc;
  }
  if (errors) return RB_RC_BAD_REQUEST;
  if (uint16_t rc = check_file_ids(); rc != 0) return rc;
  if (s_.action == RB_SR_CHECK_ONLY) return 0;
  if (uint16_t rc = rbh_get_seqno(ctx(), e_->req_id.user, &e_->req_id.seq_no); rc != 0) return rc;
  if (conn_request)
    if (uint16_t rc = window.record_id(); rc != 0) return rc;
  return queue();
}

}  // namespace

uint32_t rh::sr_file_bits(const SrCheck& c) {
  uint32_t bits = kFileBits;
  if (c.remote_source) bits &= ~kRemoteSourceOff;
  if (c.type == Q_UPDCM_REQ && (c.cm_val_mode == 1 || c.cm_val_mode == 2)) bits &= ~kCmValOff;
  // The uncatalogued-file flags waive the key check only for the kinds that
  // really name an uncatalogued file; on an install, say, they are a
  // client's way round the check of a catalogued file's key.
  if (vl_uncat_only(c.type, c.request_flags)) bits &= ~VL_CHK_DATA_AK;
  return bits;
}

uint32_t rh::sr_target_bits(const SrCheck& c) {
  uint32_t bits = kTargetBits;
  if (c.action != RB_SR_FULL) return bits;
  bits |= kFullTargetBits;
  if ((c.type == Q_INSTALL_REQ || c.type == Q_SINSTALL_REQ) && c.forced_install == kForced) bits &= ~kForcedOff;
  if (c.type == Q_CHKCM_REQ) bits |= VL_CHK_VERIFY_CM;
  return bits;
}

rh::Submission::Submission(CO_CTX c, Block& b, RBH_CONN& s)
    : ctx(c), block(b), conn(s), e(nullptr), length(static_cast<uint32_t>(b.size() - RB_SR_ENTRY)),
      action(b.u16(RB_SR_ACTION)) {
  bytes.resize(std::max<size_t>(length, QE_EMPTY_LEN));
  std::memcpy(bytes.data(), static_cast<std::byte*>(b.data()) + RB_SR_ENTRY, length);
  e = reinterpret_cast<QUEUE_ENTRY*>(bytes.data());
}

rh::Submission::~Submission() {
  if (targets) co_free_int(ctx, targets, "rb_sched_request");
  if (servers) co_free_int(ctx, servers, "rb_sched_request");
}

void rh::Submission::give_back() {
  std::memcpy(static_cast<std::byte*>(block.data()) + RB_SR_ENTRY, bytes.data(), length);
}

uint16_t check_function(CO_CTX ctx, QUEUE_ENTRY* entry, int16_t force_remote, uint32_t bits, uint32_t tak,
                        uint32_t dak, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(vl_check_function(ctx, entry, force_remote, bits, tak, dak, target) ? 1 : 0);
}

uint16_t rb_check_trgproc(CO_CTX ctx, const dc_glob* name, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const RBH_CONN& conn = *rbh_conn(ctx);
  std::vector<std::byte> buffer(QE_EMPTY_LEN);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  bytes::store16le(buffer.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  e->type = Q_INITIATE_REQ;
  bytes::store16le(buffer.data() + 2174, 1);
  bytes::store32le(buffer.data() + 2180, 0x10500000);
  if (conn.client_kind == RB_CLIENT_UI || conn.client_kind == RB_CLIENT_CLI) e->local_origin = 1;
  if (conn.auth & VL_SUPERUSER_RIGHT) e->superuser = 1;
  const std::string where = text_of(target, 64);
  bytes::field_put(e->destination, where);
  DC_NAMES& n = e->dc_names;
  n.stored_name.glob = *name;
  n.stored_kind = DC_NAME_DONE;
  n.fetch_kind = n.delete_kind = DC_NAME_NONE;
  n.data_ufid.file_id = n.int_source_ufid.file_id = QE_NO_UFID;
  std::memcpy(e->originator, conn.target, sizeof e->originator);
  std::memcpy(e->source, conn.target, sizeof e->source);
  std::memcpy(e->user, conn.user, sizeof e->user);
  if (validate(ctx, e, kTargetAndKey, conn.tak, 0, where.c_str()) != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_trgproc", "validation for target '%s' failed", where.c_str());
    return co_trc_fn_.ret(RB_RC_BAD_REQUEST);
  }
  uint32_t errors = 0;
  if (validate(ctx, e, kFileBits, 0, conn.dak, nullptr) != 0) ++errors;
  if (check_function(ctx, e, 0, kTrgprocBits, 0, 0, where.c_str()) == 0) ++errors;
  return co_trc_fn_.ret(errors ? RB_RC_BAD_REQUEST : 0);
}

uint16_t rb_sched_request(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  RBH_CONN& conn = *rbh_conn(ctx);
  if (!b.holds(RB_SR_MIN_LEN)) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  if (uint16_t rc = rh_init(ctx); rc != 0) return co_trc_fn_.ret(rc);
  rh::Submission s(ctx, b, conn);
  set_category(ctx, s.e->type, &s.e->category);
  s.e->status = RQ_NOT_STARTED;
  Submit submit(s);
  const uint16_t rc = conn.client_kind == RB_CLIENT_STS ? submit.sts_road() : submit.common_road();
  s.give_back();
  return co_trc_fn_.ret(rc);
}
