// The shared steps of the commands on a held request (see qlon_reqid.h):
// the request's identification and look-up, its plan entries, the check of
// the named destinations, and the command block.
//
// A record read with 'QE' comes back whole in the cached block of its kind
// (rblk_qe_req for roots, rblk_qe_subreq for functions), read through the
// bounded reader: a piece that is not the record's length is an error.
#include "cli/qlon_reqid.h"

#include <algorithm>
#include <cstring>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_lsrq.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kSelId = 0, kSelSubreq = 88, kSelServer = 104, kSelTarget = 168, kSelWindow = 232,
                 kSelStatus = 252, kSelLevel = 254, kSelType = 256, kSelObject = 258, kSelAppl = 514;
constexpr size_t kObjectLen = 256, kApplLen = 16;
// The command's request id opens the request type's area; the plan entry
// id follows it.
constexpr size_t kCmdReqId = sr::kOptions, kCmdEntry = kCmdReqId + sizeof(req_id);
constexpr uint16_t kCmdBaseLen = static_cast<uint16_t>(sr::kBaseLen);
constexpr uint16_t kCmdDestLen = static_cast<uint16_t>(rb_sr_len(0));
constexpr uint16_t kReqidTargetChunk = 12, kReqidDomainChunk = 25, kReqidRootChunk = 6;
constexpr uint16_t kReqidRcWildcard = 347, kRcBothKinds = 348, kReqidRcNoRequest = 358, kReqidRcNotPlan = 359;
constexpr uint16_t kRcDomainKind = 349, kReqidRcTwice = 299, kRcNotAddressed = 360, kRcSubStatus = 483;

void reqid_put_text(uint8_t* block, size_t at, size_t width, std::string_view text) {
  bytes::field_put(reinterpret_cast<char*>(block) + at, width, text);
}

// The 'QE' block of a record type and its length.
struct QeKind {
  Rblk block;
  uint16_t record_len;
};
QeKind qe_kind(uint16_t type) {
  return type == rqrec::kRoot ? QeKind{Rblk::qe_req, rqrec::kRootLen} : QeKind{Rblk::qe_subreq, rqrec::kFunctLen};
}

// Whether a subrequest's status lets the command act on it.
bool status_allows(uint16_t command_type, uint16_t status) {
  switch (command_type) {
    case kCmdRelease: return status == kStatusHeld;
    case kCmdHold: return status == kStatusWaiting;
    case kCmdDelete: return !clim_sub_completed(status);
    default: return true;
  }
}

// Steps 5 to 7 of a destination's check: its subrequests listed, their
// statuses tested against the command.
uint16_t check_addressed(CO_CTX ctx, const req_id& id, const char* entry, const char* name, uint16_t kind,
                         uint16_t command_type) {
  const char* fn = "read_tgt_domain";
  ReqSelection sel;
  sel.id = id;
  if (entry != nullptr) sel.subreq = entry;
  if (kind == 1) sel.target = name; else sel.server = name;
  const Rblk block_kind = kind == 1 ? Rblk::le_trg_reqs : Rblk::le_srv_reqs;
  uint8_t* le = clim_req_list(ctx, block_kind, sel);
  if (le == nullptr) return kRcNoMemory;
  const uint16_t type = kind == 1 ? rqrec::kTarget : rqrec::kDomain;
  const uint16_t len = kind == 1 ? rqrec::kTargetLen : rqrec::kDomainLen;
  const size_t status_at = kind == 1 ? rqrec::kTargetStatus : rqrec::kDomainStatus;
  const size_t name_at = kind == 1 ? rqrec::kTargetName : rqrec::kServer;
  size_t seen = 0;
  std::string mismatch;
  const uint16_t rc = clim_list_walk(ctx, le, type, kind == 1 ? kReqidTargetChunk : kReqidDomainChunk, len,
                                     [&](const uint8_t* record) -> uint16_t {
                                       ++seen;
                                       if (command_type == 0) return UC_ERR_STOP;
                                       if (status_allows(command_type, bytes::load16le(record + status_at))) return 0;
                                       mismatch = bytes::field_get(reinterpret_cast<const char*>(record) + name_at,
                                                                   rqrec::kNameLen);
                                       return UC_ERR_STOP;
                                     });
  if (rc != 0) return rc;
  if (seen == 0) {
    CL_TRC(ctx, 3, fn, "The specified request doesn't address the target %s", name);
    return CLIM_ERROR(ctx, kRcNotAddressed, "%s", name);
  }
  if (!mismatch.empty()) {
    CL_TRC(ctx, 3, fn, "Incompatible between status request and exercised command");
    return CLIM_ERROR(ctx, kRcSubStatus, "%s", mismatch.c_str());
  }
  return 0;
}

// One destination's steps 1 to 4: resolved, classified, not given twice.
uint16_t check_destination(CO_CTX ctx, const char* value, uint16_t kind, const DestList& list, char* name) {
  const char* fn = "read_tgt_domain";
  char shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, value, name, 0, shown); rc != 0) return rc;
  uint16_t is_target = 0, is_server = 0, type = 0, mode = 0;
  if (uint16_t rc = validate_tgt(ctx, name, &is_target, &is_server, &type, &mode); rc != 0) return rc;
  if (kind == 0 && is_server == 0) {
    CL_TRC(ctx, 3, fn, "The group or target %s specified in dest. domain list", name);
    return CLIM_ERROR(ctx, kRcDomainKind, "%s", name);
  }
  for (uint16_t i = 0; i < list.count; ++i) {
    if (bytes::field_get(list.names[i], kNameLen) != bytes::field_get(name, kNameLen)) continue;
    CL_TRC(ctx, 3, fn, "The destination %s specified more times", name);
    return CLIM_ERROR(ctx, kReqidRcTwice, "%s", name);
  }
  return 0;
}

}  // namespace

bool clim_root_completed(uint16_t status) { return status == 513 || status == 1025 || status == 257; }
bool clim_sub_completed(uint16_t status) {
  return clim_root_completed(status) || status == 258 || status == 259 || status == 260;
}

ReqSelection::ReqSelection() {
  std::memset(window, 0, sizeof window);
  bytes::store32le(window + 4, 0xFFFFFFFF);
  bytes::store32le(window + 12, 0xFFFFFFFF);
}

uint8_t* clim_req_list(CO_CTX ctx, Rblk kind, const ReqSelection& sel) {
  uint8_t* le = clim_block(ctx, kind);
  if (le == nullptr) return nullptr;
  clim_fill_header(ctx, le, RB_LIST_ENTRIES, clim_block_len(kind));
  uint8_t* s = le + RB_LS_SELECT;
  std::memcpy(s + kSelId, &sel.id, sizeof sel.id);
  reqid_put_text(s, kSelSubreq, rqrec::kSubreqLen, sel.subreq);
  reqid_put_text(s, kSelServer, rqrec::kNameLen, sel.server);
  reqid_put_text(s, kSelTarget, rqrec::kNameLen, sel.target);
  std::memcpy(s + kSelWindow, sel.window, sizeof sel.window);
  bytes::store16le(s + kSelStatus, sel.status);
  bytes::store16le(s + kSelLevel, sel.severity);
  bytes::store16le(s + kSelType, sel.type);
  reqid_put_text(s, kSelObject, kObjectLen, sel.object);
  reqid_put_text(s, kSelAppl, kApplLen, sel.appl);
  return le;
}

uint16_t clim_read_req_record(CO_CTX ctx, uint16_t type, const req_id& id, const char* subreq,
                              std::vector<uint8_t>* out) {
  const QeKind k = qe_kind(type);
  uint8_t* qe = clim_block(ctx, k.block);
  if (qe == nullptr) return kRcNoMemory;
  const uint16_t block_len = clim_block_len(k.block);
  clim_fill_header(ctx, qe, RB_QUERY_ENTRY, block_len);
  bytes::store16le(qe + RB_QE_REC_TYPE, type);
  bytes::store16le(qe + RB_QE_REC_SIZE, k.record_len);
  bytes::store16le(qe + RB_QE_WANTED, k.record_len);
  bytes::store16le(qe + RB_QE_KEY_KIND, 1);
  std::memcpy(qe + RB_QE_DATA, &id, sizeof id);
  if (subreq != nullptr) reqid_put_text(qe, RB_QE_DATA + rqrec::kSubreq, rqrec::kSubreqLen, subreq);
  issue_rbapi(ctx, qe);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kRbNotFound) return rc;
  if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> piece;
  if (!clim_qe_piece(qe, block_len, k.record_len, piece))
    return clim_corrupt_record(ctx, "request", "", "its answer is not the whole record");
  out->assign(piece.begin(), piece.end());
  return 0;
}

bool ReqCommand::plan() const { return bytes::load16le(root.data() + rqrec::kRootType) == rqrec::kPlanType; }
uint16_t ReqCommand::root_status() const { return bytes::load16le(root.data() + rqrec::kRootStatus); }

req_id clim_origin_id(CO_CTX ctx, CommandFrame& cmd, bool origin_option, uint32_t seq_no, const char** user_option) {
  const char* fn = "clim_identify_request";
  const char* user = cmd.option("OU");
  if (user_option != nullptr) *user_option = user;
  if (user == nullptr) {
    CL_TRC(ctx, 3, fn, "The default origin user is this user");
    user = tcb_user_id(ctx);
  }
  const char* server = origin_option ? cmd.option("OS") : nullptr;
  if (server == nullptr) {
    CL_TRC(ctx, 3, fn, "The default origin server is this server");
    server = tws_of(ctx)->session_server;
  }
  req_id id{};
  bytes::field_put(id.user, sizeof id.user, bytes::field_get(user, sizeof id.user));
  bytes::field_put(id.server, sizeof id.server, bytes::field_get(server, sizeof id.server));
  id.seq_no = seq_no;
  return id;
}

uint16_t clim_identify_request(CO_CTX ctx, CommandFrame& cmd, bool origin_option, const char* wildcard_trace,
                               ReqCommand* rq, bool queued_ok) {
  const char* fn = "clim_identify_request";
  rq->number = cmd.parm(0);
  uint32_t seq_no = 0;
  if (uint16_t rc = conv2int_reqseqno(ctx, rq->number, &seq_no); rc != 0) return rc;
  if (seq_no == 0) {
    CL_TRC(ctx, 3, fn, "%s", wildcard_trace);
    return CLIM_ERROR(ctx, kReqidRcWildcard);
  }
  ReqSelection sel;
  sel.id = clim_origin_id(ctx, cmd, origin_option, seq_no, &rq->user_option);
  rq->entry = cmd.option("H");
  const char* target = cmd.option("W");
  const char* domain = cmd.option("DS");
  if (target != nullptr && domain != nullptr) return CLIM_ERROR(ctx, kRcBothKinds);
  rq->first_dest = target != nullptr ? target : domain;
  rq->dest_kind = target != nullptr ? 1 : 0;

  uint8_t* le = clim_req_list(ctx, Rblk::le_reqs, sel);
  if (le == nullptr) return kRcNoMemory;
  rq->root.clear();
  const uint16_t rc = clim_list_walk(ctx, le, rqrec::kRoot, kReqidRootChunk, rqrec::kRootLen, [&](const uint8_t* r) {
    rq->root.assign(r, r + rqrec::kRootLen);
    return static_cast<uint16_t>(UC_ERR_STOP);
  });
  if (rc != 0) return rc;
  if (rq->root.empty() && queued_ok && rq->entry == nullptr && rq->first_dest == nullptr &&
      clim_waits_in_rh_queues(ctx, sel)) {
    rq->id = sel.id;
    rq->queued = true;
    return 0;
  }
  if (rq->root.empty()) return CLIM_ERROR(ctx, kReqidRcNoRequest);
  std::memcpy(&rq->id, rq->root.data(), sizeof rq->id);
  if (rq->entry != nullptr && !rq->plan()) {
    CL_TRC(ctx, 3, fn, "Plan entry id specified for a non EXECPLN request");
    return CLIM_ERROR(ctx, kReqidRcNotPlan);
  }
  return 0;
}

uint16_t clim_plan_entry(CO_CTX ctx, const req_id& id, const char* entry, std::vector<uint8_t>* out) {
  const uint16_t rc = clim_read_req_record(ctx, rqrec::kFunct, id, entry, out);
  return rc == kRbNotFound ? CLIM_ERROR(ctx, kReqidRcNoRequest) : rc;
}

uint16_t read_tgt_domain(CO_CTX ctx, parsed_args* args, req_id id, const char* entry, const char* first,
                         uint16_t kind, DestList* list, uint16_t command_type, const DestStep& each) {
  list->kind = kind;
  const char* tag = kind == 1 ? "W" : "DS";
  for (const char* value = first; value != nullptr;) {
    char name[kNameLen] = {};
    if (uint16_t rc = check_destination(ctx, value, kind, *list, name); rc != 0) return rc;
    if (uint16_t rc = check_addressed(ctx, id, entry, name, kind, command_type); rc != 0) return rc;
    if (each)
      if (uint16_t rc = each(name); rc != 0) return rc;
    std::memcpy(list->names[list->count++], name, kNameLen);
    char* next = nullptr;
    value = get_option(ctx, args, tag, &next) == 0 ? next : nullptr;
  }
  return 0;
}

uint16_t clim_send_req_command(CO_CTX ctx, uint16_t command_type, const req_id& id, const char* entry,
                               const DestList& list) {
  uint8_t area[kCmdEntry - kCmdReqId + rqrec::kSubreqLen] = {};
  std::memcpy(area, &id, sizeof id);
  if (entry != nullptr) reqid_put_text(area, kCmdEntry - kCmdReqId, rqrec::kSubreqLen, entry);
  return clim_send_req_area(ctx, command_type, area, list);
}

uint16_t clim_send_req_area(CO_CTX ctx, uint16_t command_type, std::span<const uint8_t> area, const DestList& list) {
  uint8_t* sr = clim_block(ctx, Rblk::sr);
  if (sr == nullptr) return kRcNoMemory;
  clim_sr_fill_common(ctx, sr, command_type, 0);
  std::memcpy(sr + kCmdReqId, area.data(), std::min(area.size(), RB_SR_LIST - kCmdReqId));
  size_t at = RB_SR_LIST;
  if (list.count > 0) {
    bytes::store16le(sr + at, list.kind == 1 ? V_TARGET_LIST : V_DOMAIN_LIST);
    bytes::store16le(sr + at + 2, static_cast<uint16_t>(kNameLen * list.count + 4));
    bytes::store32le(sr + at + 4, list.count);
    std::memcpy(sr + at + 8, list.names, kNameLen * list.count);
    at += 8 + kNameLen * list.count;
  }
  bytes::store16le(sr + at, V_LAST_VECTOR);
  bytes::store16le(sr + at + 2, 0);
  bytes::store16le(sr + RB_OFF_LENGTH,
                   list.count > 0 ? static_cast<uint16_t>(kCmdDestLen + kNameLen * list.count) : kCmdBaseLen);
  return clim_send(ctx, sr);
}
