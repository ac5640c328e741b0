// LSRQ: the requests a server knows, from the request handler's two queues
// or from its database at one of four levels (root requests, functions and
// plan entries, server subrequests, target subrequests), narrowed by the
// request id's parts, destinations, a time window, a status class, an
// error level, a request type, an object and an application id.
//
//   LSRQ [number] [-R n|*] [-H entry] [-OS server] [-OU user] [-DS server ...]
//        [-Q] [-W name ...] [-DA date] [-TA time] [-DB date] [-TB time]
//        [-CF level|-CS|-CP|-CD|-CH|-CW] [-RT type] [-ON name] [-A] [-L]
//        [-AI id]
//
// The listers page through the server's answers: 'LS' with 6 roots, 2
// functions, 25 server or 12 target records an answer, 'LH' with one queue
// entry an answer, the list handle the server returned sent back as it is,
// every new list opened with list mode 1. An answer whose count of records
// runs past its block is refused (clim_list_walk).
//
// Within a lister call the root and function records of the record shown
// last are kept (one entry each, keyed by the request id and subrequest
// id). A record whose root or function record cannot be read is reported
// and skipped, never shown with another request's records; the listing
// goes on and ends with that record's rc.
#include "cli/qlon_lsrq.h"

#include <cstring>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/qentry.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLsrqRootChunk = 6, kFunctChunk = 2, kLsrqDomainChunk = 25, kLsrqTargetChunk = 12;
constexpr uint16_t kRcQueueMix = 481, kRcNotServer = 416, kRcNoUser = 417, kRcNoRequest = 345, kLsrqRcTwice = 299,
                   kLsrqRcNoTarget = 127, kRcServerStar = 529, kRcTargetStar = 530, kRcBothStar = 531,
                   kRcStatusMix = 370, kRcLongObject = 354, kRcNoRoot = 368, kRcNoFunct = 367;
constexpr uint16_t kRecUser = 22, kUserLen = 1236, kTgServer = 0x08, kTgSingle = 0x04;
constexpr uint8_t kModeManager = 0x04, kModeFocal = 0x08;
constexpr uint16_t kRecAny = 0xFFFF, kStatusNotStarted = 17;
constexpr size_t kQueueObjectLen = 65, kQueueApplLen = 19, kQueueSlot = 29416;
constexpr size_t kLhFilterTarget = 120, kLhStatus = 184, kLhType = 186, kLhObject = 188, kLhAppl = 253;

const parm_table kLsrqParms[] = {{UC_PARM_OPTIONAL, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLsrqOptions[] = {{"R", UC_ANY_LENGTH, 0, 0, 0},
                                     {"H", 15, 355, 0, 0},
                                     {"OS", 63, 351, 0, 0},
                                     {"OU", 15, 352, 0, 0},
                                     {"DS", 63, 353, 15, 0},
                                     {"Q", 0, 0, 0, 0},
                                     {"W", 63, 51, 15, 0},
                                     {"DA", UC_ANY_LENGTH, 0, 0, 0},
                                     {"TA", UC_ANY_LENGTH, 0, 0, 0},
                                     {"DB", UC_ANY_LENGTH, 0, 0, 0},
                                     {"TB", UC_ANY_LENGTH, 0, 0, 0},
                                     {"CF", UC_ANY_LENGTH, 0, 0, 0},
                                     {"CS", 0, 0, 0, 0},
                                     {"CP", 0, 0, 0, 0},
                                     {"CD", 0, 0, 0, 0},
                                     {"CH", 0, 0, 0, 0},
                                     {"CW", 0, 0, 0, 0},
                                     {"RT", UC_ANY_LENGTH, 0, 0, 0},
                                     {"ON", 255, 354, 0, 0},
                                     {"A", 0, 0, 0, 0},
                                     {"L", 0, 0, 0, 0},
                                     {"U", 8, 53, 0, 0},
                                     {"P", 8, 378, 0, 0},
                                     {"AI", 15, 382, 0, 0},
                                     {"", 0, 0, 0, 0}};

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool given(const parsed_args& args, const char* tag) {
  for (uint16_t i = 0; i < args.option_count; ++i)
    if (std::strcmp(args.options[i].tag, tag) == 0) return true;
  return false;
}

std::string reqid_text(CO_CTX ctx, const req_id& id) {
  char* text = nullptr;
  conv2ext_reqid(ctx, id, "", &text, 0);
  return text != nullptr ? text : "";
}

void warn(CO_CTX ctx, uint16_t msg, const std::string& insert) {
  co_log2_notest(ctx, msg, nullptr, CO_MSG_STDERR, nullptr, "%s", insert.c_str());
  clim_show(ctx, KVXCL950I, {});
}

// ---- look-ups ------------------------------------------------------------------------
// The type and mode bytes of a target record: 0, kRbNotFound, or the
// reported rc of another answer.
uint16_t target_kind(CO_CTX ctx, const char* name, uint8_t* type, uint8_t* mode) {
  constexpr uint16_t kWanted = 192;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kWanted, name);
  if (rc == kRbNotFound || rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  const uint8_t* qe = clim_block(ctx, Rblk::qe_tc);
  *type = qe[RB_QE_DATA + kRecType];
  *mode = qe[RB_QE_DATA + kRecMode];
  return 0;
}

uint8_t target_type(CO_CTX ctx, const char* name) {
  uint8_t type = 0, mode = 0;
  return target_kind(ctx, name, &type, &mode) == 0 ? type : 0;
}

bool is_a_group(CO_CTX ctx, const char* name) {
  constexpr uint16_t kGroupLen = 152;
  return clim_query_entry(ctx, Rblk::qe_tg, kRecGroup, kGroupLen, name) == 0 ||
         clim_query_entry(ctx, Rblk::qe_tg, kRecDynGroup, kGroupLen, name) == 0;
}

// The root of the first request `id` selects (its recursion as given), or
// an empty record; the walk's rc in *rc.
std::vector<uint8_t> first_root(CO_CTX ctx, const req_id& id, uint16_t* rc) {
  ReqSelection sel;
  sel.id = id;
  std::vector<uint8_t> root;
  uint8_t* le = clim_req_list(ctx, Rblk::le_reqs, sel);
  if (le == nullptr) {
    *rc = kRcNoMemory;
    return root;
  }
  *rc = clim_list_walk(ctx, le, rqrec::kRoot, kLsrqRootChunk, rqrec::kRootLen, [&](const uint8_t* r) {
    root.assign(r, r + rqrec::kRootLen);
    return static_cast<uint16_t>(UC_ERR_STOP);
  });
  return root;
}

uint16_t req_type(CO_CTX ctx, req_id id) {
  id.recursion_no = 0;
  uint16_t rc = 0;
  const std::vector<uint8_t> root = first_root(ctx, id, &rc);
  return root.empty() ? 0 : bytes::load16le(root.data() + rqrec::kRootType);
}

uint16_t req_rec_type(CO_CTX ctx, req_id id) {
  constexpr size_t kRecKind = 3418;
  id.recursion_no = kRecAny;
  uint16_t rc = 0;
  const std::vector<uint8_t> root = first_root(ctx, id, &rc);
  return root.empty() ? kRecAny : bytes::load16le(root.data() + kRecKind);
}

// ---- the one-entry caches of a lister -------------------------------------------------
struct Current {
  std::vector<uint8_t> root, funct;
  uint16_t failed_rc = 0;

  static bool same(const std::vector<uint8_t>& have, const uint8_t* record, size_t key_len) {
    return !have.empty() && std::memcmp(have.data(), record, key_len) == 0;
  }
  // Reads what `record` needs that is not kept: false (reported) when it cannot.
  bool refresh_root(CO_CTX ctx, const uint8_t* record) {
    if (same(root, record, sizeof(req_id) - 2)) return true;
    return read(ctx, rqrec::kRoot, record, nullptr, root, kRcNoRoot);
  }
  bool refresh_funct(CO_CTX ctx, const uint8_t* record) {
    if (same(funct, record, sizeof(req_id) - 2) && std::memcmp(funct.data() + rqrec::kSubreq, record + rqrec::kSubreq,
                                                               rqrec::kSubreqLen) == 0)
      return true;
    const std::string subreq(bytes::field_get(reinterpret_cast<const char*>(record) + rqrec::kSubreq, rqrec::kSubreqLen));
    return read(ctx, rqrec::kFunct, record, subreq.c_str(), funct, kRcNoFunct);
  }

 private:
  bool read(CO_CTX ctx, uint16_t type, const uint8_t* record, const char* subreq, std::vector<uint8_t>& into,
            uint16_t missing_rc) {
    req_id id;
    std::memcpy(&id, record, sizeof id);
    into.clear();
    uint16_t rc = clim_read_req_record(ctx, type, id, subreq, &into);
    if (rc == kRbNotFound) rc = CLIM_ERROR(ctx, missing_rc, "%s", reqid_text(ctx, id).c_str());
    if (rc == 0) return true;
    into.clear();
    if (failed_rc == 0) failed_rc = rc;
    return false;
  }
};

// ---- listers ---------------------------------------------------------------------------
uint16_t list_level(CO_CTX ctx, Rblk kind, const ReqSelection& sel, uint16_t type, uint16_t chunk, uint16_t len,
                    const ClimListStep& step) {
  uint8_t* le = clim_req_list(ctx, kind, sel);
  if (le == nullptr) return kRcNoMemory;
  return clim_list_walk(ctx, le, type, chunk, len, step);
}

// The per-record step of the server and target listers.
uint16_t list_lower(CO_CTX ctx, Rblk kind, const ReqSelection& sel, uint16_t type, uint16_t chunk, uint16_t len,
                    uint16_t mode, uint32_t* count) {
  Current current;
  const uint16_t rc = list_level(ctx, kind, sel, type, chunk, len, [&](const uint8_t* r) -> uint16_t {
    if (!current.refresh_root(ctx, r) || !current.refresh_funct(ctx, r)) return 0;
    const uint16_t shown_mode = *count == 0 ? (mode | kDispFirst) : mode;
    ++*count;
    if (type == rqrec::kDomain)
      display_srv_req(ctx, current.root.data(), current.funct.data(), r, shown_mode);
    else
      display_trg_req(ctx, current.root.data(), current.funct.data(), r, shown_mode);
    return 0;
  });
  return rc != 0 ? rc : current.failed_rc;
}

// Every list of several runs to its end; the largest (signed) rc counts.
uint16_t largest_rc(uint16_t a, uint16_t b) { return static_cast<int16_t>(b) > static_cast<int16_t>(a) ? b : a; }

uint16_t queue_answer(CO_CTX ctx, uint8_t* lh, uint16_t mode, uint32_t* count, uint16_t* server_rc,
                      bool display = true) {
  issue_rbapi(ctx, lh);
  *server_rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (*server_rc != 0 && *server_rc != RB_NO_MORE) return handle_rbapi_rc(ctx, *server_rc, nullptr);
  const uint16_t n = bytes::load16le(lh + RB_LH_COUNT), len = bytes::load16le(lh + RB_LH_ENTRY_LEN);
  const size_t room = clim_block_len(Rblk::le_rhqe) - RB_LH_ENTRIES;
  if (n > 1 || size_t{n} * len > room || (n == 1 && len < QE_FIXED_LEN)) {
    CL_TRC(ctx, 1, "list_enq_req", "The answer's entries run past the block");
    return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
  }
  if (n == 1) {
    if (display) display_enq_req(ctx, lh + RB_LH_ENTRIES, len, mode);
    ++*count;
  }
  return 0;
}

}  // namespace

uint16_t list_enq_req(CO_CTX ctx, uint16_t queue, const ReqSelection& sel, uint16_t mode, uint32_t* count,
                      bool display) {
  *count = 0;
  uint8_t* lh = clim_block(ctx, Rblk::le_rhqe);
  if (lh == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, lh, RB_LIST_RH_QUEUE, clim_block_len(Rblk::le_rhqe));
  bytes::store16le(lh + RB_LH_QUEUE, queue);
  std::memcpy(lh + RB_LH_FILTER, &sel.id, sizeof sel.id);
  bytes::field_put(reinterpret_cast<char*>(lh) + kLhFilterTarget, rqrec::kNameLen, sel.target);
  bytes::store16le(lh + kLhStatus, kStatusNotStarted);
  bytes::store16le(lh + kLhType, sel.type);
  bytes::field_put(reinterpret_cast<char*>(lh) + kLhObject, kQueueObjectLen, sel.object);
  bytes::field_put(reinterpret_cast<char*>(lh) + kLhAppl, kQueueApplLen, sel.appl);
  uint16_t flags = kListFirst;
  for (;;) {
    bytes::store16le(lh + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(lh + RB_LH_COUNT, 1);
    bytes::store16le(lh + RB_LH_ENTRY_LEN, kQueueSlot);
    uint16_t server_rc = 0;
    if (uint16_t rc = queue_answer(ctx, lh, mode, count, &server_rc, display); rc != 0) return rc;
    if (server_rc == RB_NO_MORE) return 0;
    flags = kListNext;
  }
}

bool clim_waits_in_rh_queues(CO_CTX ctx, const ReqSelection& sel) {
  for (uint16_t queue : {uint16_t(1), uint16_t(2)}) {
    uint32_t n = 0;
    if (list_enq_req(ctx, queue, sel, 0, &n, false) == 0 && n > 0) return true;
  }
  return false;
}

uint16_t list_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count) {
  *count = 0;
  uint16_t ended_rc = 0;
  const uint16_t rc = list_level(ctx, Rblk::le_reqs, sel, rqrec::kRoot, kLsrqRootChunk, rqrec::kRootLen,
                                 [&](const uint8_t* r) -> uint16_t {
                                   const bool plan = bytes::load16le(r + rqrec::kRootType) == rqrec::kPlanType;
                                   if (plan && bytes::load16le(r + 3708) == 1) {
                                     ++*count;
                                     display_req(ctx, r, mode);
                                     return 0;
                                   }
                                   if (plan) {
                                     // Submitted by the network: shown through its plan entries.
                                     ReqSelection entries = sel;
                                     std::memcpy(&entries.id, r, sizeof entries.id);
                                     entries.subreq = "*";
                                     uint32_t n = 0;
                                     ended_rc = list_subreqs(ctx, entries, mode, &n);
                                     *count += n;
                                     return ended_rc != 0 ? UC_ERR_STOP : 0;
                                   }
                                   req_id id;
                                   std::memcpy(&id, r, sizeof id);
                                   std::vector<uint8_t> funct;
                                   ended_rc = clim_read_req_record(ctx, rqrec::kFunct, id, "", &funct);
                                   if (ended_rc == kRbNotFound)
                                     ended_rc = CLIM_ERROR(ctx, kRcNoFunct, "%s", reqid_text(ctx, id).c_str());
                                   if (ended_rc != 0) return UC_ERR_STOP;
                                   ++*count;
                                   display_subreq(ctx, r, funct.data(), mode);
                                   return 0;
                                 });
  return rc != 0 ? rc : ended_rc;
}

uint16_t list_subreqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count) {
  *count = 0;
  Current current;
  const uint16_t rc = list_level(ctx, Rblk::le_sub_reqs, sel, rqrec::kFunct, kFunctChunk, rqrec::kFunctLen,
                                 [&](const uint8_t* r) -> uint16_t {
                                   if (*count == 0) current.root.clear();
                                   if (!current.refresh_root(ctx, r)) return 0;
                                   if (bytes::load16le(current.root.data() + rqrec::kRootType) != rqrec::kPlanType)
                                     return 0;
                                   display_subreq(ctx, current.root.data(), r, *count == 0 ? (mode | kDispFirst) : mode);
                                   ++*count;
                                   return 0;
                                 });
  return rc != 0 ? rc : current.failed_rc;
}

uint16_t list_srv_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count) {
  *count = 0;
  return list_lower(ctx, Rblk::le_srv_reqs, sel, rqrec::kDomain, kLsrqDomainChunk, rqrec::kDomainLen, mode, count);
}

uint16_t list_trg_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count,
                       const std::vector<std::string>& servers) {
  *count = 0;
  const std::vector<std::string> all = {"*"};
  uint16_t rc = 0;
  for (const std::string& server : servers.empty() ? all : servers) {
    ReqSelection one = sel;
    one.server = server;
    uint32_t n = 0;
    rc = largest_rc(
        rc, list_lower(ctx, Rblk::le_trg_reqs, one, rqrec::kTarget, kLsrqTargetChunk, rqrec::kTargetLen, mode, &n));
    *count += n;
  }
  return rc;
}

namespace {

// ---- the command -------------------------------------------------------------------------
struct Lsrq {
  CO_CTX ctx;
  CommandFrame& cmd;
  ReqSelection sel;
  bool queues = false, function_level = false;
  std::vector<std::string> servers, targets;
  uint16_t mode = kDispBase;
};

uint16_t check_origin(Lsrq& q, const char* server) {
  if (has_wildcard(server)) return 0;
  uint8_t type = 0, mode = 0;
  const uint16_t rc = target_kind(q.ctx, server, &type, &mode);
  if (rc != 0 && rc != kRbNotFound) return rc;
  const bool manager = (type & kTgSingle) != 0 && (mode & (kModeManager | kModeFocal)) != 0;
  if (rc == 0 && ((type & kTgServer) != 0 || manager)) return 0;
  return CLIM_ERROR(q.ctx, kRcNotServer, "%s", server);
}

uint16_t check_user(Lsrq& q, const char* user) {
  if (has_wildcard(user)) return 0;
  const uint16_t rc = clim_query_entry(q.ctx, Rblk::qe_udef, kRecUser, kUserLen, user, kIdLen);
  if (rc == 0 || rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(q.ctx, kRcNoUser, "%s", user);
  return handle_rbapi_rc(q.ctx, rc, nullptr);
}

// -DS (kind 0) or -W (kind 1), occurrence by occurrence.
uint16_t read_names(Lsrq& q, uint16_t kind, std::vector<std::string>& names) {
  const char* tag = kind == 0 ? "DS" : "W";
  bool star = false;
  for (const char* name = q.cmd.option(tag); name != nullptr; name = q.cmd.option(tag)) {
    const std::string n = name;
    if (n == "*") {
      star = true;
    } else if (!has_wildcard(n)) {
      const bool known = kind == 0 ? (target_type(q.ctx, name) & kTgServer) != 0
                                   : target_type(q.ctx, name) != 0 || is_a_group(q.ctx, name);
      if (!known) return CLIM_ERROR(q.ctx, kind == 0 ? kRcNotServer : kLsrqRcNoTarget, "%s", name);
    }
    if (std::find(names.begin(), names.end(), n) != names.end()) return CLIM_ERROR(q.ctx, kLsrqRcTwice, "%s", name);
    names.push_back(n);
  }
  if (star && names.size() > 1) return CLIM_ERROR(q.ctx, kind == 0 ? kRcServerStar : kRcTargetStar);
  return 0;
}

uint16_t read_status(Lsrq& q) {
  struct Class {
    const char* tag;
    uint16_t mask;
  };
  constexpr Class kClasses[] = {{"CS", 0x200}, {"CF", 0x400}, {"CP", 0x40}, {"CH", 0x80}, {"CD", 0x100}, {"CW", 0x20}};
  int chosen = 0;
  for (const Class& c : kClasses) {
    char* value = q.cmd.option(c.tag);
    if (value == nullptr) continue;
    ++chosen;
    q.sel.status = c.mask;
    if (c.mask == 0x400)
      if (uint16_t rc = conv2int_reqerrlev(q.ctx, value, &q.sel.severity); rc != 0) return rc;
  }
  return chosen > 1 ? CLIM_ERROR(q.ctx, kRcStatusMix) : 0;
}

// Steps 3 to 10: the request id, its recursion and subrequest.

uint16_t read_request(Lsrq& q) {
  CO_CTX ctx = q.ctx;
  const char* number = q.cmd.parm(0);
  uint32_t seq = 0;
  if (uint16_t rc = conv2int_reqseqno(ctx, number, &seq); rc != 0) return rc;
  constexpr const char* kQueueBarred[] = {"R", "H", "DS", "W", "DA", "TA", "DB", "TB",
                                          "AI", "CS", "CF", "CP", "CH", "CD", "CW"};
  q.queues = given(q.cmd.args(), "Q");
  if (q.queues)
    for (const char* tag : kQueueBarred)
      if (given(q.cmd.args(), tag)) return CLIM_ERROR(ctx, kRcQueueMix);
  const char* server = q.cmd.option("OS");
  if (server == nullptr) server = tws_of(ctx)->session_server;
  if (uint16_t rc = check_origin(q, server); rc != 0) return rc;
  const char* user = q.cmd.option("OU");
  if (user == nullptr) user = tcb_user_id(ctx);
  if (uint16_t rc = check_user(q, user); rc != 0) return rc;
  req_id& id = q.sel.id;
  bytes::field_put(id.user, sizeof id.user, bytes::field_get(user, sizeof id.user));
  bytes::field_put(id.server, sizeof id.server, bytes::field_get(server, sizeof id.server));
  id.seq_no = seq;
  if (uint16_t rc = conv2int_reqrecno(ctx, q.cmd.option("R"), &id.recursion_no); rc != 0) return rc;
  const bool exact = seq != 0 && !has_wildcard(id.user) && !has_wildcard(std::string(bytes::field_get(id.server, 64)));
  uint16_t type = 0;
  if (seq != 0 && (type = req_type(ctx, id)) == 0) {
    // A number the server handed back names a request whose record the
    // request handler writes only once it has taken the request in: until
    // then it waits in the handler's queues, and is listed from there.
    if (exact && clim_waits_in_rh_queues(ctx, q.sel)) {
      warn(ctx, KVXCLS02I, reqid_text(ctx, id));
      q.queues = true;
      return 0;
    }
    // Taken in meanwhile, its record is there now.
    if ((type = req_type(ctx, id)) == 0) return CLIM_ERROR(ctx, kRcNoRequest);
  }
  if (exact && id.recursion_no != 0 && req_rec_type(ctx, id) == 0) {
    req_id shown = id;
    shown.recursion_no = 0;
    warn(ctx, KVXCLB92W, reqid_text(ctx, shown));
    id.recursion_no = 0;
  }
  if (const char* entry = q.cmd.option("H"); entry != nullptr) {
    q.sel.subreq = entry;
    q.function_level = true;
    if (exact && type != rqrec::kPlanType) {
      warn(ctx, KVXCLC26W, reqid_text(ctx, id));
      q.function_level = false;
      q.sel.subreq = "*";
    }
  }
  return 0;
}

// Steps 11 to 18: destinations, window, filters and the display mode.
uint16_t read_filters(Lsrq& q) {
  CO_CTX ctx = q.ctx;
  if (uint16_t rc = read_names(q, 0, q.servers); rc != 0) return rc;
  if (uint16_t rc = read_names(q, 1, q.targets); rc != 0) return rc;
  auto starred = [](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), "*") != v.end(); };
  if (starred(q.servers) && starred(q.targets)) return CLIM_ERROR(ctx, kRcBothStar);
  time_window window;
  if (uint16_t rc = conv2int_time_window(ctx, q.cmd.option("DA"), q.cmd.option("TA"), q.cmd.option("DB"),
                                         q.cmd.option("TB"), &window);
      rc != 0)
    return rc;
  std::memset(q.sel.window, 0, sizeof q.sel.window);
  std::memcpy(q.sel.window, &window, sizeof window);
  if (uint16_t rc = read_status(q); rc != 0) return rc;
  if (char* word = q.cmd.option("RT"); word != nullptr) {
    const ConvKeywordEntry* table = nullptr;
    conv_get_rqtypes(ctx, 1, &table);
    if (uint16_t rc = conv2int_reqtype(ctx, word, table, &q.sel.type); rc != 0) return rc;
  }
  if (char* object = q.cmd.option("ON"); object != nullptr) {
    co_upper_string(ctx, object);
    // The queue list carries 64 characters of it: a longer name is refused, not cut.
    if (q.queues && std::strlen(object) >= kQueueObjectLen)
      return CLIM_ERROR(ctx, kRcLongObject, "%s|%zu", object, kQueueObjectLen - 1);
    q.sel.object = object;
  }
  if (const char* appl = q.cmd.option("AI"); appl != nullptr) q.sel.appl = appl;
  if (q.cmd.option("A") != nullptr) {
    if (q.targets.empty()) q.mode |= kDispBase | kDispStats;
    else warn(ctx, KVXCL956W, "");
  }
  if (q.cmd.option("L") != nullptr) {
    if (q.queues || (q.servers.empty() && q.targets.empty())) q.mode |= kDispBase | kDispDetails;
    else warn(ctx, KVXCL957W, "");
  }
  return 0;
}

// Steps 19 to 21: the level's listing, and its message when nothing showed.
uint16_t list_level_of(Lsrq& q) {
  CO_CTX ctx = q.ctx;
  uint32_t n = 0, total = 0;
  uint16_t rc = 0, empty_msg = 0;
  if (q.queues) {
    empty_msg = KVXCLC25I;
    rc = list_enq_req(ctx, 1, q.sel, q.mode, &n);
    total = n;
    if (rc == 0) rc = list_enq_req(ctx, 2, q.sel, q.mode, &n), total += n;
  } else if (!q.targets.empty() || !q.servers.empty()) {
    const bool by_target = !q.targets.empty();
    empty_msg = by_target ? KVXCL994I : KVXCL993I;
    for (const std::string& name : by_target ? q.targets : q.servers) {
      ReqSelection one = q.sel;
      uint16_t one_rc = 0;
      if (by_target) {
        one.target = name;
        one_rc = list_trg_reqs(ctx, one, q.mode, &n, q.servers);
      } else {
        one.server = name;
        one_rc = list_srv_reqs(ctx, one, q.mode, &n);
      }
      total += n;
      rc = largest_rc(rc, one_rc);
    }
  } else if (q.function_level) {
    empty_msg = KVXCL992I;
    rc = list_subreqs(ctx, q.sel, q.mode, &total);
  } else {
    empty_msg = KVXCL624I;
    rc = list_reqs(ctx, q.sel, q.mode, &total);
  }
  if (rc == 0 && total == 0) clim_show(ctx, empty_msg, {""});
  return rc;
}

uint16_t lsrq_steps(CO_CTX ctx, CommandFrame& cmd) {
  Lsrq q{ctx, cmd, {}, false, false, {}, {}, kDispBase};
  if (uint16_t rc = read_request(q); rc != 0) return rc;
  if (uint16_t rc = read_filters(q); rc != 0) return rc;
  return list_level_of(q);
}

}  // namespace

uint16_t cfp_lsrq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsrq");
  if (uint16_t rc = cmd.start(argc, argv, kLsrqParms, kLsrqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(lsrq_steps(ctx, cmd));
}
