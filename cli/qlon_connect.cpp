// The connection windows of mobile clients: CONNECT opens a window for one
// mobile client (for a number of minutes, or every day with -R), after
// changing its telephone number with -T; DISCONNECT closes the window, or
// with -R stops its recurrence. Each sends 'SR' blocks of request types 74
// (open the window) and 75 (close it) for the one client, which the
// scheduler carries out.
//
//   CONNECT [client] [-T phone] [-S start] [-D minutes] [-R] [-O]
//   DISCONNECT [client] [-R]
//
// Fields of the 'SR' block (qlon_cmreq.h, qlon_schedule.h) set here: 224
// time base (1 while the window is computed, then 0), 228 "CLI", 408 1,
// the submission, schedule and window dates and times, the recurrence of a
// recurring close (246 2: by time interval; 251..253 24, 0, 0: a day; 260
// 0xFFFF: never expiring; 418 1), and the options word at 1952:
//   1 window by date and time   2 recurring window   4 stop the
//   recurrence (close) or outstanding requests (open, -O)   8 default
//   duration (open) or outstanding requests (close, -O)   0x10 default
//   duration (close).
//
// The window's end is the start plus the duration in the server's local
// calendar time, so a window across a change of daylight-saving time lasts
// its minutes and ends at the local time they give. The server's clock
// ('DT') tells which zone that is: a remote server's zone is its own, not
// the one this installation records. A start given with -S takes the
// server's current date.
//
// Target record (21724 bytes, read whole): 144 type (0x10 mobile client,
// 0x80 of a remote server), 147 bit 1 a recurring window is active, 704
// the telephone number (the protocol address: at most 256 characters).
// With -T the record is written back ('AE', mode 2) before the requests
// go; when the server answers that the window is already open (563), the
// old number is written back again.
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kTypeOpen = 74, kTypeClose = 75;
constexpr uint16_t kByWindow = 1, kRecurring = 2, kStopOrOutstanding = 4, kDefaultOrOutstanding = 8;
constexpr uint16_t kDefaultClose = 0x10;
constexpr uint8_t kMobileBit = 0x10, kRemoteMobileBit = 0x80, kRecurringActive = 0x01;
constexpr size_t kMobStatus = 147, kPhone = offsetof(DB_TARGET_CONFIG, network_config) + 2;
constexpr size_t kConnectPhoneMax = 256;
constexpr size_t kAeMode = 28, kConnectAeTotal = 30, kConnectAeType = 32, kConnectAePiece = 34, kConnectAeKeyKind = 36,
                 kConnectAeRecord = 42;
constexpr uint16_t kConnectModeUpdate = 2, kConnectTargetLen = sizeof(DB_TARGET_CONFIG);
constexpr uint32_t kMaxMinutes = 1439, kDefaultSeconds = 3600;
constexpr uint16_t kConnectRcNoMemory = 87, kRcNotMobile = 561, kRcRemoteMobile = 587, kRcRecurringActive = 588;
constexpr uint16_t kRcDuration = 566, kRcNoScheduler = 584, kRcAlreadyOpen = 563, kRcQueued = 333;
constexpr uint16_t kConnectRcPhoneLong = 582;
constexpr uint16_t kSchedulerDown = 0x3140, kQueuedNoHandler = 0x4500;
static_assert(kPhone == 704);

const parm_table kClientParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kConnectOptions[] = {
    {"T", UC_ANY_LENGTH, 0, 0, 0}, {"S", UC_ANY_LENGTH, 0, 0, 0}, {"D", UC_ANY_LENGTH, 0, 0, 0},
    {"R", 0, 0, 0, 0},             {"O", 0, 0, 0, 0},             {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},           {"", 0, 0, 0, 0}};
const option_table kDisconnectOptions[] = {
    {"R", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

char* option_of(CO_CTX ctx, parsed_args* args, const char* tag) {
  char* value = nullptr;
  return get_option(ctx, args, tag, &value) == 0 ? value : nullptr;
}

date_time load_dt(const uint8_t* sr, size_t at) {
  date_time dt;
  std::memcpy(&dt, sr + at, sizeof dt);
  return dt;
}
void store_dt(uint8_t* sr, size_t at, const date_time& dt) { std::memcpy(sr + at, &dt, sizeof dt); }

// The mobile client: its name resolved, its whole target record read and
// its kind checked.
struct Client {
  char name[kNameLen] = {};
  std::vector<uint8_t> record;  // as read, before any change
};

uint16_t read_client(CO_CTX ctx, const char* typed, Client& c) {
  char shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, typed, c.name, 0, shown); rc != 0) return rc;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kConnectTargetLen, c.name);
  if (rc == kConnectRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  const uint8_t* answer = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
  c.record.assign(answer, answer + kConnectTargetLen);
  if ((c.record[kRecType] & kMobileBit) == 0) return CLIM_ERROR(ctx, kRcNotMobile);
  if ((c.record[kRecType] & kRemoteMobileBit) != 0) return CLIM_ERROR(ctx, kRcRemoteMobile);
  return 0;
}

// Writes the client's record back with `phone` as its telephone number.
uint16_t write_phone(CO_CTX ctx, const Client& c, const std::string& phone) {
  uint8_t* ae = clim_block(ctx, Rblk::ae_tc);
  if (ae == nullptr) return kConnectRcNoMemory;
  const uint16_t length = clim_block_len(Rblk::ae_tc);
  clim_fill_header(ctx, ae, RB_ADD_ENTRY, length);
  bytes::store16le(ae + kAeMode, kConnectModeUpdate);
  bytes::store16le(ae + kConnectAeTotal, kConnectTargetLen);
  bytes::store16le(ae + kConnectAeType, kRecTarget);
  bytes::store16le(ae + kConnectAePiece, kConnectTargetLen);
  bytes::store16le(ae + kConnectAeKeyKind, 1);
  std::memcpy(ae + kConnectAeRecord, c.record.data(), kConnectTargetLen);
  std::memset(ae + kConnectAeRecord + kPhone, 0, kConnectPhoneMax + 1);
  std::memcpy(ae + kConnectAeRecord + kPhone, phone.data(), phone.size());
  issue_rbapi(ctx, ae);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

// Whether the zone taken here for the server's (the one this installation
// records, else this process's own) shows the server's clock as the server
// does: then its rules are the server's as far as can be told (a command
// line on the server's machine, or a remote server in the same zone).
bool zone_rules_known(CO_CTX ctx, const ServerClock& server) {
  std::tm here{};
  co_server_local(ctx, server.utc, &here);
  const date_time shown = co_from_tm(here);
  const date_time& there = server.local;
  return co_date_order(shown.date, there.date) == 0 && shown.time.hour == there.time.hour &&
         shown.time.minute == there.time.minute && shown.time.second == there.time.second;
}

// The not-before date and time plus `seconds` in the server's local
// calendar time: the times are the server's, whatever zone this process
// has. With the server's zone rules known the end follows them across a
// change of daylight-saving time; otherwise all that is known of the
// server's zone is its present offset from UTC, and the end is the start
// plus the duration at that offset.
date_time window_end(CO_CTX ctx, const date_time& start, uint32_t seconds) {
  std::tm tm = co_to_tm(start);
  std::tm out{};
  if (zone_rules_known(ctx, clim_last_server_clock(ctx))) {
    co_server_local(ctx, co_server_mktime(ctx, &tm) + seconds, &out);
  } else {
    const time_t end = ::timegm(&tm) + static_cast<time_t>(seconds);
    gmtime_r(&end, &out);
  }
  date_time dt = co_from_tm(out);
  dt.time.zone = start.time.zone;
  return dt;
}

// Submits the block as it stands: 0 (also when queued without a request
// handler: *queued), 584 without a scheduler, else the mapped rc.
uint16_t submit(CO_CTX ctx, uint8_t* sr, bool* queued) {
  issue_rbapi(ctx, sr);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == 0) return 0;
  if (rc == kQueuedNoHandler) {
    *queued = true;
    return 0;
  }
  if (rc == kSchedulerDown) return CLIM_ERROR(ctx, kRcNoScheduler);
  return handle_rbapi_rc(ctx, rc, nullptr);
}

void set_request(uint8_t* sr, uint16_t type, uint16_t flags) {
  bytes::store16le(sr + RB_SR_TYPE, type);
  bytes::store16le(sr + sr::kOptions, flags);
}

// The block of the client's requests: its common fields, the schedule
// with no window yet, the destination.
uint16_t client_block(CO_CTX ctx, parsed_args* args, const char* start, uint8_t** block) {
  uint8_t* sr = clim_block(ctx, Rblk::sr);
  if (sr == nullptr) return kConnectRcNoMemory;
  clim_sr_fill_common(ctx, sr, kTypeOpen, 0);
  if (uint16_t rc = set_conn_sched_time(ctx, sr, args, start, nullptr); rc != 0) return rc;
  if (start == nullptr) {
    const date_time now = load_dt(sr, RB_SR_SUBMITTED);
    store_dt(sr, RB_SR_NOT_BEFORE, now);
  }
  *block = sr;
  return 0;
}

uint16_t add_client(CO_CTX ctx, parsed_args* args, const Client& c, uint8_t* sr) {
  return read_destlst(ctx, args, bytes::field_get(c.name, kNameLen).data(), sr, 0, 0);
}

uint16_t connect(CO_CTX ctx, parsed_args* args) {
  char* phone = option_of(ctx, args, "T");
  char* start = option_of(ctx, args, "S");
  char* minutes = option_of(ctx, args, "D");
  const bool recur = option_of(ctx, args, "R") != nullptr;
  const bool outstanding = option_of(ctx, args, "O") != nullptr;
  Client c;
  if (uint16_t rc = read_client(ctx, args->parms[0], c); rc != 0) return rc;
  if ((c.record[kMobStatus] & kRecurringActive) != 0 && !recur) return CLIM_ERROR(ctx, kRcRecurringActive);
  // A number that does not fit the record is refused before anything is
  // written.
  if (phone != nullptr && std::strlen(phone) > kConnectPhoneMax)
    return CLIM_ERROR(ctx, kConnectRcPhoneLong, "%s|%zu", phone, kConnectPhoneMax);
  uint32_t seconds = kDefaultSeconds;
  const bool by_default = minutes == nullptr;
  if (!by_default) {
    uint32_t n = 0;
    if (conv2int_ulong(ctx, minutes, &n) != 0 || n == 0 || n > kMaxMinutes)
      return CLIM_ERROR(ctx, kRcDuration, "%s|%u", minutes, kMaxMinutes);
    seconds = n * 60;
  }
  std::string old_phone;
  if (phone != nullptr) {
    old_phone =
        std::string(bytes::field_get(reinterpret_cast<const char*>(c.record.data() + kPhone), kConnectPhoneMax + 1));
    if (uint16_t rc = write_phone(ctx, c, phone); rc != 0) return rc;
  }
  uint16_t rc = 0;
  bool queued = false;
  uint8_t* sr = nullptr;
  do {
    if ((rc = client_block(ctx, args, start, &sr)) != 0) break;
    date_time not_before = load_dt(sr, RB_SR_NOT_BEFORE);
    if (not_before.date.year == 0) not_before.date = load_dt(sr, RB_SR_SUBMITTED).date;
    store_dt(sr, RB_SR_NOT_BEFORE, not_before);
    const date_time end = window_end(ctx, not_before, seconds);
    store_dt(sr, RB_SR_NOT_AFTER, end);
    if ((rc = add_client(ctx, args, c, sr)) != 0) break;
    set_request(sr, kTypeOpen,
                kByWindow | (outstanding ? kStopOrOutstanding : 0) | (by_default ? kDefaultOrOutstanding : 0));
    if ((rc = submit(ctx, sr, &queued)) != 0) break;
    if ((rc = set_conn_sched_time(ctx, sr, args, nullptr, nullptr)) != 0) break;
    uint16_t flags = 0;
    if (recur) {
      bytes::store16le(sr + RB_SR_REC_KIND, 2);
      sr[RB_SR_TIME_INTERVAL] = 24;
      sr[RB_SR_TIME_INTERVAL + 1] = 0;
      sr[RB_SR_TIME_INTERVAL + 2] = 0;
      bytes::store16le(sr + RB_SR_EXPIRY, 0xFFFF);
      bytes::store16le(sr + RB_SR_REC_CONTINUE, 1);
      store_dt(sr, RB_SR_SCHEDULE, end);
      flags = kRecurring;
    } else {
      store_dt(sr, RB_SR_NOT_BEFORE, end);
      flags = kByWindow;
    }
    if (by_default) flags |= kDefaultClose;
    if (outstanding) flags |= kDefaultOrOutstanding;
    set_request(sr, kTypeClose, flags);
    rc = submit(ctx, sr, &queued);
  } while (false);
  if (rc == kRcAlreadyOpen && phone != nullptr) write_phone(ctx, c, old_phone);
  if (rc == 0 && queued) return CLIM_ERROR(ctx, kRcQueued);
  return rc;
}

uint16_t close_window(CO_CTX ctx, parsed_args* args, const char* typed, bool stop) {
  Client c;
  if (uint16_t rc = read_client(ctx, typed, c); rc != 0) return rc;
  uint8_t* sr = nullptr;
  if (uint16_t rc = client_block(ctx, args, nullptr, &sr); rc != 0) return rc;
  if (uint16_t rc = add_client(ctx, args, c, sr); rc != 0) return rc;
  set_request(sr, kTypeClose, stop ? kStopOrOutstanding : kByWindow);
  bool queued = false;
  if (uint16_t rc = submit(ctx, sr, &queued); rc != 0) return rc;
  return queued ? CLIM_ERROR(ctx, kRcQueued) : 0;
}

uint16_t disconnect(CO_CTX ctx, parsed_args* args) {
  return close_window(ctx, args, args->parms[0], option_of(ctx, args, "R") != nullptr);
}

uint16_t run(CO_CTX ctx, int argc, char** argv, const char* name, const option_table* options,
             uint16_t (*body)(CO_CTX, parsed_args*)) {
  CommandFrame cmd(ctx, name);
  if (uint16_t rc = cmd.start(argc, argv, kClientParms, options); rc != 0) return cmd.finish(rc);
  return cmd.finish(body(ctx, &cmd.args()));
}

}  // namespace

uint16_t set_conn_sched_time(CO_CTX ctx, uint8_t* sr_block, parsed_args* args, const char* start, const char* end) {
  bytes::field_put(reinterpret_cast<char*>(sr_block) + RB_SR_APPL_ID, RB_SR_APPL_ID_LEN, "CLI");
  bytes::store32le(sr_block + RB_SR_HELD, 1);
  bytes::store16le(sr_block + RB_SR_LOCAL_TIME, 1);
  if (uint16_t rc = set_subsch_datime(ctx, sr_block, nullptr, nullptr); rc != 0) return rc;
  if (uint16_t rc = set_exec_wnd(ctx, sr_block, nullptr, start, nullptr, end, 0); rc != 0) return rc;
  bytes::store16le(sr_block + RB_SR_LOCAL_TIME, 0);
  return set_recproc_parms(ctx, args, sr_block, nullptr, nullptr, nullptr, nullptr);
}

uint16_t clim_disconnect_client(CO_CTX ctx, parsed_args* args, const char* client) {
  return close_window(ctx, args, client, false);
}

uint16_t cfp_connect(CO_CTX ctx, int argc, char** argv) {
  return run(ctx, argc, argv, "cfp_connect", kConnectOptions, connect);
}

uint16_t cfp_disconnect(CO_CTX ctx, int argc, char** argv) {
  return run(ctx, argc, argv, "cfp_disconnect", kDisconnectOptions, disconnect);
}
