// LOG: lines of the server's message log, newest first, through 'QM'.
//
//   LOG [target|group|*] [-L I|W|E] [-OU user] [-OS server] [-SS n] [-SE n]
//       [-RS n] [-RE n] [-H field] [-DA date] [-TA time] [-DB date] [-TB time] [-CO]
//
// 'QM' (29696 bytes): 28 target or group[64]   92 -1   184 read position
//   (-1, then the position answered at 192)   196 start date   200 start
//   time   204 end date (all bits: open)   208 end time   220 lowest request
//   number u32   224 highest u32   228 lowest recursion u16   230 highest
//   232 origin user[16]   248 origin server[64]   312 fifth correlator
//   field[16]   328 1 = only lines with a correlator   330 2   332 reading
//   direction 2 (backwards)   334 order 2 (newest first)   338 minimum
//   severity   340 lines in the answer   348 the lines, each ended by NUL.
//
// Request numbers are 32-bit: an open highest bound is 0xFFFFFFFF, so the
// lines of every request are read; recursion numbers are 16-bit (65535).
// A line is shown once (KVXCLN01I), to the user and never into the local
// message log: on the server's own machine an echo would grow the log being
// read and bring on the switch that ends the read. The lines of an answer
// are read only as far as the block reaches.
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kQmLen = 29696;
constexpr size_t kTarget = 28, kMinusOne = 92, kReadPos = 184, kNextPos = 192, kWindow = 196, kEndDate = 204;
constexpr size_t kSeqLow = 220, kSeqHigh = 224, kRecLow = 228, kRecHigh = 230, kUser = 232, kServer = 248;
constexpr size_t kField5 = 312, kCorrelOnly = 328, kConst2 = 330, kDirection = 332, kOrder = 334;
constexpr size_t kSeverity = 338, kLines = 340, kText = 348;
constexpr uint32_t kSeqOpen = 0xFFFFFFFF;
constexpr uint16_t kRecOpen = 0xFFFF, kDefaultSeverity = 2;
constexpr uint16_t kMoreLines = 0x3007, kLogSwitched = 0x3090;
constexpr uint16_t kRcDisconnected = 578, kRcRecNo = 325, kRcRecOrder = 512, kRcSeqOrder = 513;
constexpr uint8_t kClientBit = 0x02, kDisconnectedBit = 0x20;

const parm_table kParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kOptions[] = {
    {"L", 1, 23, 0, 0},  {"OU", 15, 352, 0, 0}, {"OS", 63, 351, 0, 0}, {"SS", UC_ANY_LENGTH, 0, 0, 0},
    {"SE", UC_ANY_LENGTH, 0, 0, 0}, {"RS", UC_ANY_LENGTH, 0, 0, 0}, {"RE", UC_ANY_LENGTH, 0, 0, 0},
    {"H", 15, 355, 0, 0}, {"DA", UC_ANY_LENGTH, 0, 0, 0}, {"TA", UC_ANY_LENGTH, 0, 0, 0},
    {"DB", UC_ANY_LENGTH, 0, 0, 0}, {"TB", UC_ANY_LENGTH, 0, 0, 0}, {"CO", 0, 0, 0, 0},
    {"U", 8, 53, 0, 0},   {"P", 8, 378, 0, 0},   {"", 0, 0, 0, 0}};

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
  if (!open_bound(low) && conv2int_ushort(ctx, low, &q.rec_low) != 0) return CLIM_ERROR(ctx, kRcRecNo, "%s", low);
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
  const uint16_t rc = ver_tgt_mode_type(ctx, q.target, kClientBit, kDisconnectedBit, &disconnected);
  if (rc != 0 && rc != 486) return rc;
  if (disconnected) return CLIM_ERROR(ctx, kRcDisconnected, "%s", q.target);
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
  char* text = reinterpret_cast<char*>(qm);
  bytes::field_put(text + kTarget, kNameLen, q.target);
  bytes::store32le(qm + kMinusOne, 0xFFFFFFFF);
  bytes::store32le(qm + kReadPos, 0xFFFFFFFF);
  std::memcpy(qm + kWindow, &q.window, sizeof q.window);
  if (q.end_open) bytes::store32le(qm + kEndDate, 0xFFFFFFFF);
  bytes::store32le(qm + kSeqLow, q.seq_low);
  bytes::store32le(qm + kSeqHigh, q.seq_high);
  bytes::store16le(qm + kRecLow, q.rec_low);
  bytes::store16le(qm + kRecHigh, q.rec_high);
  bytes::field_put(text + kUser, kIdLen, q.user != nullptr ? q.user : tcb_user_id(ctx));
  bytes::field_put(text + kServer, kNameLen,
                   q.server != nullptr ? std::string(q.server)
                                       : std::string(bytes::field_get(tws->session_server, kNameLen)));
  if (q.field5 != nullptr) bytes::field_put(text + kField5, 16, q.field5);
  if (q.correlated_only) bytes::store16le(qm + kCorrelOnly, 1);
  bytes::store16le(qm + kConst2, 2);
  bytes::store16le(qm + kDirection, 2);
  bytes::store16le(qm + kOrder, 2);
  bytes::store16le(qm + kSeverity, q.severity);
}

// Shows the lines of one answer: how many.
uint32_t show_lines(CO_CTX ctx, const uint8_t* qm) {
  const auto* at = reinterpret_cast<const char*>(qm + kText);
  const auto* end = reinterpret_cast<const char*>(qm + kQmLen);
  uint32_t shown = 0;
  for (uint16_t n = bytes::load16le(qm + kLines); n > 0 && at < end; --n) {
    const auto* nul = static_cast<const char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
    if (nul == nullptr) break;  // a line that does not end inside the block is not shown
    clim_show(ctx, KVXCLN01I, {std::string_view(at, static_cast<size_t>(nul - at))});
    ++shown;
    at = nul + 1;
  }
  return shown;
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
    if (rc != 0 && rc != RB_NO_MORE && rc != kMoreLines && rc != kLogSwitched) return handle_rbapi_rc(ctx, rc, nullptr);
    if (rc == kLogSwitched) break;
    shown += show_lines(ctx, qm);
    if (rc == RB_NO_MORE) break;
    std::memcpy(qm + kReadPos, qm + kNextPos, 4);
  }
  if (shown == 0) clim_show(ctx, KVXCL537I, {});
  return 0;
}

}  // namespace

uint16_t cfp_log(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_log");
  if (uint16_t rc = cmd.start(argc, argv, kParms, kOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(query_log(ctx, cmd));
}
