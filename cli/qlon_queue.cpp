// The queue selection of the transmission-queue commands (qlon_queue.h),
// the distribution walk over 'DQ', and the two commands that only read:
//
//   LSQ  [target] [-C connection] [-T type]         the distributions
//   STAT [target] [-C connection] [-T type] [-H] [-B]  component and queue states
//
// 'DQ' (29696 bytes): 20 list step (1, then 2)   28 connection[16]
//   44 target[64]   108 queue type   114 entries wanted (47) / returned
//   116 entry length 620 (the answer: the length of its entries)
//   124 distributions (first answer)   128 the entries.
// Distribution entry: DISTN_ENTRY (mora/rb/rb_queues.h), with its server
// list behind it when the vector id says so. An entry that has one is the
// only entry of its answer, whose entry length covers the list; the list
// is read only as far as that length and the block reach.
//
// STAT's filter for uc_get_status is an rb_filter_tcq (mora/rb/rb_queues.h):
// the name ("*" for every queue), 1 for a connection name, the queue type
// and the state bits (1 busy, 2 held).
#include "cli/qlon_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

// Given on the local server of a disconnected mobile client: refused (558).
constexpr auto kBarred = static_cast<int16_t>(UC_ARG_BARRED);

constexpr uint16_t kRcNoComms = 81, kRcBoth = 439, kRcNeither = 440, kRcConnLocal = 443, kRcNotTarget = 138;
constexpr uint16_t kRcUnexpected = 122, kRcLocalType = 465, kQueueRcDisconnected = 578, kRcCut = 516;
constexpr uint8_t kLocalBit = 0x20, kQueueMobileBit = 0x10, kQueueDisconnectedBit = 0x20;
constexpr uint16_t kQueueNotFound = 0x2002;
constexpr uint16_t kQueueTargetAnswer = 21724;

constexpr uint16_t kDqLen = 29696, kDqWanted = 47, kQueueEntryLen = DISTN_ENTRY_LEN;
// The fields of a distribution entry that LSQ shows, and their widths.
constexpr size_t kNumber = offsetof(DISTN_ENTRY, dist_id), kReqId = offsetof(DISTN_ENTRY, req_id),
                 kStatus = offsetof(DISTN_ENTRY, dist_status), kQeType = offsetof(DISTN_ENTRY, type),
                 kReportKind = offsetof(DISTN_ENTRY, gfn_used), kReport = offsetof(DISTN_ENTRY, object),
                 kName1 = offsetof(DISTN_ENTRY, dst_alias), kName2 = offsetof(DISTN_ENTRY, origin_alias),
                 kName3 = offsetof(DISTN_ENTRY, src_alias), kCount = offsetof(DISTN_ENTRY, seq_no),
                 kDate = offsetof(DISTN_ENTRY, date), kFlags = offsetof(DISTN_ENTRY, flags),
                 kVector = offsetof(DISTN_ENTRY, vector);

bool queue_has_wildcard(const char* name) { return name != nullptr && std::strpbrk(name, "*?") != nullptr; }

std::string queue_field(const uint8_t* at, size_t len) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(at), len));
}

// The target check of a named target.
uint16_t queue_check_target(CO_CTX ctx, const char* type_word, QueueSelection* sel) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kQueueTargetAnswer, sel->resolved);
  if (rc == kQueueNotFound) return CLIM_ERROR(ctx, kRcNotTarget, "%s", sel->resolved);
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  const uint8_t* answer = clim_block(ctx, Rblk::qe_tc) + RB_QE_DATA;
  if (answer[kRecMode] & kQueueDisconnectedBit)
    return CLIM_ERROR(ctx, kQueueRcDisconnected, "%s", queue_field(answer, kNameLen).c_str());
  sel->mobile = (answer[kRecType] & kQueueMobileBit) != 0;
  if (answer[kRecType] & kLocalBit) {
    if (type_word == nullptr) sel->type = kQtypeLocal;
    else if (sel->type != kQtypeLocal) return CLIM_ERROR(ctx, kRcLocalType);
  }
  return 0;
}

uint16_t refuse_with_help(CO_CTX ctx, uint16_t rc, bool help) {
  CLIM_ERROR(ctx, rc);
  if (help) tws_of(ctx)->show_help = 1;
  return rc;
}

// The walk's 'DQ' block, first step.
uint8_t* dq_block(CO_CTX ctx, const QueueSelection& sel, bool as_typed) {
  uint8_t* dq = clim_block(ctx, Rblk::dq);
  if (dq == nullptr) return nullptr;
  clim_fill_header(ctx, dq, RB_DISPLAY_TCQ, kDqLen);
  bytes::store16le(dq + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(dq + RB_DQ_TYPE, sel.type);
  bytes::store16le(dq + RB_DQ_ENTRY_LEN, kQueueEntryLen);
  clim_put_selection(ctx, sel, dq, RB_DQ_ALIAS, RB_DQ_CONN, as_typed);
  return dq;
}

}  // namespace

uint16_t clim_check_comms(CO_CTX ctx) {
  const uint32_t flags = tws_of(ctx)->server_flags;
  if ((flags & RB_AUTH_BASE_SYSTEM) != 0 && (flags & RB_AUTH_REMOTE_ADMIN) == 0) return CLIM_ERROR(ctx, kRcNoComms);
  return 0;
}

uint16_t clim_select_queues(CO_CTX ctx, const QueueRules& rules, const char* target, const char* connection,
                            char* type_word, QueueSelection* sel) {
  sel->target = target;
  sel->connection = connection;
  sel->local_server = tws_of(ctx)->server_type == 7;
  if (target != nullptr && connection != nullptr) return refuse_with_help(ctx, kRcBoth, rules.help_on_both);
  if (target == nullptr && connection == nullptr && !(rules.local_server_exempt && sel->local_server)) {
    if (rules.neither == NeitherName::all_queues) sel->target = "*";
    else return refuse_with_help(ctx, kRcNeither, rules.neither == NeitherName::refused_help);
  }
  if (type_word != nullptr)
    if (uint16_t rc = conv2int_qtype(ctx, type_word, &sel->type); rc != 0) return rc;
  if (rules.snads_refused && sel->type == kQtypeSnads) return refuse_with_help(ctx, kRcSnads, true);
  if (connection != nullptr && sel->type == kQtypeLocal) return refuse_with_help(ctx, kRcConnLocal, true);
  if (sel->target != nullptr) {
    char workstation[kNameLen] = {};
    if (uint16_t rc = resolve_wsid(ctx, sel->target, workstation, 1, sel->shown); rc != 0) return rc;
    std::memcpy(sel->resolved, workstation, kNameLen);
    const bool all = workstation[0] == '\0';
    const bool exempt = rules.wildcard_skips_check && queue_has_wildcard(workstation);
    if (!all && !exempt)
      if (uint16_t rc = queue_check_target(ctx, type_word, sel); rc != 0) return rc;
    if (all) std::memcpy(sel->resolved, sel->shown, kNameLen);
  }
  const bool wild = rules.wildcard_rc == 473 ? queue_has_wildcard(sel->target) || queue_has_wildcard(connection)
                                             : rules.wildcard_rc != 0 && queue_has_wildcard(connection);
  if (wild) return CLIM_ERROR(ctx, rules.wildcard_rc);
  return 0;
}

void clim_put_selection(CO_CTX ctx, const QueueSelection& sel, uint8_t* block, size_t target_at, size_t conn_at, bool as_typed) {
  if (sel.local_server) return;
  if (sel.target != nullptr)
    bytes::field_put(reinterpret_cast<char*>(block) + target_at, kNameLen, as_typed ? sel.target : sel.resolved);
  else
    conv2int_qid(ctx, sel.connection, reinterpret_cast<char*>(block) + conn_at);
}

uint16_t clim_walk_distributions(CO_CTX ctx, const QueueSelection& sel, bool as_typed, uint32_t* total,
                                 const DistStep& step) {
  uint8_t* dq = dq_block(ctx, sel, as_typed);
  if (dq == nullptr) return kRcNoMemory;
  for (bool first = true;; first = false) {
    bytes::store16le(dq + RB_DQ_COUNT, kDqWanted);
    issue_rbapi(ctx, dq);
    const auto server_rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
    if (server_rc != 0 && server_rc != RB_NO_MORE)
      if (uint16_t rc = handle_rbapi_rc(ctx, server_rc, nullptr); rc != 0) return rc;
    if (first) *total = bytes::load32le(dq + RB_DQ_DISTS);
    // An answer is read only as far as the block: a count or an entry
    // length that would pass it is cut.
    const size_t stride = std::max<size_t>(kQueueEntryLen, bytes::load16le(dq + RB_DQ_ENTRY_LEN));
    const size_t room = kDqLen - RB_DQ_ENTRIES;
    const size_t n = std::min<size_t>(bytes::load16le(dq + RB_DQ_COUNT), room / kQueueEntryLen);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = RB_DQ_ENTRIES + i * stride;
      if (at + kQueueEntryLen > kDqLen) break;
      if (uint16_t rc = step(dq + at, std::min<size_t>(stride, kDqLen - at)); rc != 0) return rc;
    }
    if (server_rc == RB_NO_MORE) return 0;
    bytes::store16le(dq + RB_OFF_LIST_FLAGS, 2);
  }
}

namespace {

// ---- LSQ -----------------------------------------------------------------------------

const parm_table kLsqParms[] = {{UC_PARM_OPTIONAL, 63, 54, kBarred}, {UC_PARM_END, 0, 0, 0}};
const option_table kLsqOptions[] = {{"C", 15, 94, 0, kBarred}, {"T", UC_ANY_LENGTH, 0, 0, kBarred},
                                    {"U", 8, 53, 0, 0},    {"P", 8, 378, 0, 0},
                                    {"", 0, 0, 0, 0}};
constexpr QueueRules kLsqRules{NeitherName::refused_help, true, true, true, 472, false};

void show_servers(CO_CTX ctx, const uint8_t* entry, size_t len) {
  if (len < DISTN_SERVERS) return;
  clim_show(ctx, KVXCLC19I, {});
  for (size_t i = 0, n = distn_server_rows(entry, len); i < n; ++i) {
    const DISTN_SERVER row = distn_server_row(entry, i);
    clim_show(ctx, KVXCLC20I,
              {std::string(bytes::field_get(row.server_name, sizeof row.server_name)), std::to_string(row.target_count)});
  }
}

uint16_t show_distribution(CO_CTX ctx, const uint8_t* e, size_t len) {
  char* text = nullptr;
  clim_show(ctx, KVXCL950I, {});
  conv2ext_ulong(ctx, bytes::load32le(e + kNumber), &text, 0);
  clim_show(ctx, KVXCL599I, {text});
  const uint16_t type = bytes::load16le(e + kQeType);
  conv2ext_qetype(ctx, type, bytes::load32le(e + kFlags), &text, 0);
  clim_show(ctx, KVXCL859I, {text});
  const std::string name1 = queue_field(e + kName1, kName2 - kName1);
  if (type == 9 || type == 10) {
    clim_show(ctx, KVXCL863I, {queue_field(e + kName3, kCount - kName3)});
    clim_show(ctx, KVXCL596I, {name1});
  } else if (!name1.empty()) {
    clim_show(ctx, KVXCL862I, {name1});
  }
  conv2ext_ulong(ctx, bytes::load32le(e + kCount), &text, 0);
  clim_show(ctx, KVXCL860I, {text});
  clim_show(ctx, KVXCL598I, {queue_field(e + kName2, kName3 - kName2)});
  mrx_date date;
  std::memcpy(&date, e + kDate, sizeof date);
  conv2ext_date(ctx, &date, &text, 0);
  clim_show(ctx, KVXCL861I, {text});
  std::string report = queue_field(e + kReport, kName1 - kReport);
  if (bytes::load16le(e + kReportKind) == 1 && !report.empty()) {
    dc_glob glob;
    std::memcpy(&glob, e + kReport, sizeof glob);
    conv2ext_gname(ctx, &glob, &text, 0);
    report = text;
  }
  clim_show(ctx, KVXCL595I, {report});
  conv2ext_dtnstat(ctx, bytes::load16le(e + kStatus), &text, 0);
  clim_show(ctx, KVXCL597I, {text});
  req_id id;
  std::memcpy(&id, e + kReqId, sizeof id);
  conv2ext_reqid(ctx, id, nullptr, &text, 0);
  clim_show(ctx, KVXCLC89I, {text});
  if (name1.empty() && bytes::load16le(e + kVector) == DISTN_SERVER_LIST) show_servers(ctx, e, len);
  clim_show(ctx, KVXCL950I, {});
  return 0;
}

uint16_t list_queues(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = clim_check_comms(ctx); rc != 0) return rc;
  QueueSelection sel;
  if (uint16_t rc = clim_select_queues(ctx, kLsqRules, cmd.parm(0), cmd.option("C"), cmd.option("T"), &sel); rc != 0)
    return rc;
  uint32_t total = 0, shown = 0;
  const uint16_t rc = clim_walk_distributions(ctx, sel, false, &total, [&](const uint8_t* e, size_t len) {
    ++shown;
    return show_distribution(ctx, e, len);
  });
  if (rc != 0) return rc;
  if (shown < total) clim_show(ctx, KVXCL791I, {std::to_string(total - shown)});
  if (shown == 0 && total == 0) clim_show(ctx, KVXCL600I, {});
  return 0;
}

// ---- STAT ----------------------------------------------------------------------------

const parm_table kStatParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kStatOptions[] = {{"C", 15, 94, 0, 0}, {"T", UC_ANY_LENGTH, 0, 0, 0}, {"H", 0, 0, 0, 0},
                                     {"B", 0, 0, 0, 0},   {"U", 8, 53, 0, 0},            {"P", 8, 378, 0, 0},
                                     {"", 0, 0, 0, 0}};
constexpr QueueRules kStatRules{NeitherName::all_queues, false, false, true, 0, false};
constexpr uint16_t kBusy = 0x01, kHeld = 0x02;

struct StatusFree {
  CO_CTX ctx;
  void operator()(MRX_STATUS* s) const {
    if (s != nullptr) co_free_int(ctx, s, "cfp_stat");
  }
};

void show_queue(CO_CTX ctx, const uint8_t* q) {
  char* type = nullptr;
  char* dists = nullptr;
  char* state = nullptr;
  char* hold = nullptr;
  const uint16_t qtype = bytes::load16le(q + TCQ_TYPE);
  const uint16_t status = bytes::load16le(q + TCQ_STATUS);
  conv2ext_qtype(ctx, qtype, &type, 1);
  conv2ext_ulong(ctx, bytes::load32le(q + TCQ_DISTS), &dists, 1);
  conv2ext_tcqstat(ctx, status & 0x07, &state, 1);
  // The remote queues carry no hold state of a target.
  const bool remote = qtype == 1 || qtype == 2 || qtype == 4;
  if (!remote) conv2ext_tgstat(ctx, static_cast<uint8_t>(status & 0x08), &hold, 1);
  clim_show(ctx, KVXCLD32I,
            {queue_field(q + TCQ_CONN, TCQ_CONN_LEN), queue_field(q + TCQ_ALIAS, TCQ_ALIAS_LEN), type, dists, state,
             remote ? "" : hold});
  tws_of(ctx)->disp_pos = 0;
}

uint16_t show_status(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = clim_check_comms(ctx); rc != 0) return rc;
  QueueSelection sel;
  const char* connection = cmd.option("C");
  if (uint16_t rc = clim_select_queues(ctx, kStatRules, cmd.parm(0), connection, cmd.option("T"), &sel); rc != 0)
    return rc;
  rb_filter_tcq filter{};
  const char* name = connection != nullptr ? connection : sel.shown;
  bytes::field_put(filter.qname, sizeof filter.qname, name);
  filter.qname_mask = connection != nullptr ? 1 : 0;
  filter.qtypes = sel.type;
  filter.qstates = static_cast<uint16_t>((cmd.option("B") ? kBusy : 0) | (cmd.option("H") ? kHeld : 0));
  MRX_STATUS* raw = nullptr;
  uint16_t too_many = 0;
  const uint16_t uc_rc = uc_get_status(ctx, &raw, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle),
                                       reinterpret_cast<const uint8_t*>(&filter), &too_many, 0);
  std::unique_ptr<MRX_STATUS, StatusFree> status(raw, StatusFree{ctx});
  // The server's own display limit cuts the list as the 1000 do.
  if (uc_rc == RB_MAX_DISP_SIZE && raw != nullptr) too_many = 1;
  else if (uc_rc != 0 && uc_rc != RB_NO_MORE) return handle_uc_rc(ctx, uc_rc, kRcUnexpected, nullptr);
  const uint16_t word = status->status;
  char* text = nullptr;
  conv2ext_tcstat(ctx, word, &text, 0);
  clim_show(ctx, KVXCL690I, {text});
  conv2ext_dacastat(ctx, word, &text, 0);
  clim_show(ctx, KVXCLC10I, {text});
  conv2ext_stsstat(ctx, word, &text, 0);
  clim_show(ctx, KVXCLC11I, {text});
  if (status->count == 0) {
    clim_show(ctx, KVXCL691I, {});
  } else {
    clim_show(ctx, KVXCLD33I, {});
    for (uint32_t i = 0; i < status->count; ++i) show_queue(ctx, status->entries[i]);
  }
  if (too_many != 0) return CLIM_ERROR(ctx, kRcCut);
  return 0;
}

}  // namespace

uint16_t cfp_lsq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsq");
  if (uint16_t rc = cmd.start(argc, argv, kLsqParms, kLsqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_queues(ctx, cmd));
}

uint16_t cfp_stat(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_stat");
  if (uint16_t rc = cmd.start(argc, argv, kStatParms, kStatOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(show_status(ctx, cmd));
}
