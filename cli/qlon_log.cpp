// LOG: lines of the server's message log, newest first, through 'QM'.
//
//   LOG [target|group|*] [-L I|W|E] [-OU user] [-OS server] [-SS n] [-SE n]
//       [-RS n] [-RE n] [-H field] [-DA date] [-TA time] [-DB date] [-TB time] [-CO]
//
// 'QM' (RB_QM_BLOCK_LEN bytes, mora/rb/rb_log.h) as LOG fills it: the resolved target
//   or group, the generation -1, the read position -1 (then the position
//   answered at 192), the time window (an end date of all bits: open), the
//   request and recursion ranges, origin user and server, the fifth
//   correlator field, correlated lines only on -CO, time limit 2, read
//   backwards and answered newest first, the minimum severity.
//
// Request numbers are 32-bit: an open highest bound is 0xFFFFFFFF, so the
// lines of every request are read; recursion numbers are 16-bit (65535).
// A line is shown once (KVXCLN01I), to the user and never into the local
// message log: on the server's own machine an echo would grow the log being
// read and bring on the switch that ends the read. The lines of an answer
// are read only as far as the block reaches.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_log.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kQmLen = static_cast<uint16_t>(RB_QM_BLOCK_LEN);
constexpr uint16_t kTimeLimit = 2;
constexpr uint32_t kFromTheEnd = 0xFFFFFFFF;  // the first read position: the newest line
constexpr uint32_t kSeqOpen = 0xFFFFFFFF;
constexpr uint16_t kRecOpen = 0xFFFF, kDefaultSeverity = 2;
constexpr uint16_t kLogRcDisconnected = 578, kLogRcRecNo = 325, kRcRecOrder = 512, kRcSeqOrder = 513;
constexpr uint8_t kClientBit = 0x02, kLogDisconnectedBit = 0x20;

const parm_table kLogParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLogOptions[] = {{"L", 1, 23, 0, 0},
                                    {"OU", 15, 352, 0, 0},
                                    {"OS", 63, 351, 0, 0},
                                    {"SS", UC_ANY_LENGTH, 0, 0, 0},
                                    {"SE", UC_ANY_LENGTH, 0, 0, 0},
                                    {"RS", UC_ANY_LENGTH, 0, 0, 0},
                                    {"RE", UC_ANY_LENGTH, 0, 0, 0},
                                    {"H", 15, 355, 0, 0},
                                    {"DA", UC_ANY_LENGTH, 0, 0, 0},
                                    {"TA", UC_ANY_LENGTH, 0, 0, 0},
                                    {"DB", UC_ANY_LENGTH, 0, 0, 0},
                                    {"TB", UC_ANY_LENGTH, 0, 0, 0},
                                    {"CO", 0, 0, 0, 0},
                                    {"U", 8, 53, 0, 0},
                                    {"P", 8, 378, 0, 0},
                                    {"", 0, 0, 0, 0}};

bool open_bound(const char* text) { return text == nullptr || std::strcmp(text, "*") == 0; }

struct Query {
  uint16_t severity = kDefaultSeverity;
  char target[kNameLen] = {};
  uint32_t seq_low = 0, seq_high = kSeqOpen;
  uint16_t rec_low = 0, rec_high = kRecOpen;
  time_window window{};
  bool end_open = true;
  const char* user = nullptr;
  const char* server = nullptr;
  const char* field5 = nullptr;
  bool correlated_only = false;
};

uint16_t read_requests(CO_CTX ctx, CommandFrame& cmd, Query& q) {
  const char* low = cmd.option("SS");
  const char* high = cmd.option("SE");
  if (!open_bound(low))
    if (uint16_t rc = conv2int_reqseqno(ctx, low, &q.seq_low); rc != 0) return rc;
  if (!open_bound(high))
    if (uint16_t rc = conv2int_reqseqno(ctx, high, &q.seq_high); rc != 0) return rc;
  if (q.seq_high < q.seq_low) return CLIM_ERROR(ctx, kRcSeqOrder, "%u|%u", q.seq_low, q.seq_high);
  low = cmd.option("RS");
  high = cmd.option("RE");
  if (!open_bound(low) && conv2int_ushort(ctx, low, &q.rec_low) != 0) return CLIM_ERROR(ctx, kLogRcRecNo, "%s", low);
  if (!open_bound(high))
    if (uint16_t rc = conv2int_reqrecno(ctx, high, &q.rec_high); rc != 0) return rc;
  if (q.rec_high < q.rec_low) return CLIM_ERROR(ctx, kRcRecOrder, "%u|%u", q.rec_low, q.rec_high);
  return 0;
}

uint16_t read_query(CO_CTX ctx, CommandFrame& cmd, Query& q) {
  if (char* level = cmd.option("L"))
    if (uint16_t rc = conv2int_loglvl(ctx, level, &q.severity); rc != 0) return rc;
  char shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, cmd.parm(0), q.target, 1, shown); rc != 0) return rc;
  if (q.target[0] == '\0') std::memcpy(q.target, shown, kNameLen);
  uint16_t disconnected = 0;
  // A name that is no target may be a group: only a disconnected client stops.
  const uint16_t rc = ver_tgt_mode_type(ctx, q.target, kClientBit, kLogDisconnectedBit, &disconnected);
  if (rc != 0 && rc != 486) return rc;
  if (disconnected) return CLIM_ERROR(ctx, kLogRcDisconnected, "%s", q.target);
  if (uint16_t rc2 = read_requests(ctx, cmd, q); rc2 != 0) return rc2;
  q.user = cmd.option("OU");
  q.server = cmd.option("OS");
  q.field5 = cmd.option("H");
  q.correlated_only = cmd.option("CO") != nullptr;
  const char* end_date = cmd.option("DB");
  q.end_open = end_date == nullptr;
  return conv2int_time_window(ctx, cmd.option("DA"), cmd.option("TA"), end_date, cmd.option("TB"), &q.window);
}

void fill_block(CO_CTX ctx, const Query& q, uint8_t* qm) {
  const TWS* tws = tws_of(ctx);
  clim_fill_header(ctx, qm, RB_QUERY_LOG, kQmLen);
  RB_QM_FILTER f;
  f.target = bytes::field_get(q.target, kNameLen);
  f.start_date = q.window.date_after;
  f.start_time = q.window.time_after;
  f.stop_date = q.end_open ? mrx_date{0xFFFF, 0xFF, 0xFF} : q.window.date_before;
  f.stop_time = q.window.time_before;
  f.seq_first = q.seq_low;
  f.seq_last = q.seq_high;
  f.rec_first = q.rec_low;
  f.rec_last = q.rec_high;
  f.user = q.user != nullptr ? q.user : tcb_user_id(ctx);
  f.server = q.server != nullptr ? std::string(q.server) : std::string(bytes::field_get(tws->session_server, kNameLen));
  if (q.field5 != nullptr) f.subreq = q.field5;
  f.correlated_only = q.correlated_only ? 1 : 0;
  f.time_limit_s = kTimeLimit;
  f.direction = RB_QM_BACKWARDS;
  f.order = RB_QM_NEWEST_FIRST;
  f.level = q.severity;
  rb_qm_put_filter(qm, f);
  bytes::store32le(qm + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  bytes::store32le(qm + RB_QM_OFFSET, kFromTheEnd);
}

// Shows the lines of one answer: how many.
uint32_t show_lines(CO_CTX ctx, const uint8_t* qm) {
  const std::vector<std::string_view> lines = rb_qm_lines(qm, kQmLen);
  for (std::string_view line : lines) clim_show(ctx, KVXCLN01I, {line});
  return static_cast<uint32_t>(lines.size());
}

uint16_t query_log(CO_CTX ctx, CommandFrame& cmd) {
  Query q;
  if (uint16_t rc = read_query(ctx, cmd, q); rc != 0) return rc;
  uint8_t* qm = clim_block(ctx, Rblk::ql);
  if (qm == nullptr) return kRcNoMemory;
  fill_block(ctx, q, qm);
  uint32_t shown = 0;
  for (;;) {
    issue_rbapi(ctx, qm);
    const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
    if (rc != 0 && rc != RB_NO_MORE && rc != RB_QM_MORE && rc != RB_QM_SWITCHED) return handle_rbapi_rc(ctx, rc, nullptr);
    if (rc == RB_QM_SWITCHED) break;
    shown += show_lines(ctx, qm);
    if (rc == RB_NO_MORE) break;
    std::memcpy(qm + RB_QM_OFFSET, qm + RB_QM_NEXT, 4);
  }
  if (shown == 0) clim_show(ctx, KVXCL537I, {});
  return 0;
}

}  // namespace

uint16_t cfp_log(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_log");
  if (uint16_t rc = cmd.start(argc, argv, kLogParms, kLogOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(query_log(ctx, cmd));
}
