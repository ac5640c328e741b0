// The request-API wrappers of the transmission side (see gi_rbque.h).
#include "ui/requests/gi_rbque.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/exec.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_request.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/moraprog.h"

namespace bytes = co::bytes;
using gi_rb::kFirst;
using gi_rb::kLargeBlock;
using gi_rb::kNext;

namespace {

constexpr unsigned kPurgeTitle = 3520, kPurgeHelp = 2272;
constexpr unsigned kCloseId = 4382;
constexpr size_t kNameLen = 64;
// 'SR' of a connection window.
// One target named, and the end marker without the zero word behind it.
constexpr uint32_t kConnLen = static_cast<uint32_t>(gi_sr_marker_len(1));
constexpr uint16_t kOpenType = 74, kCloseType = 75;
// 'NV'.
constexpr uint32_t kNvLen = 160;
constexpr size_t kNvTarget = 28, kNvCaller = 92, kNvKind = 156;
constexpr uint16_t kNetView = rb_code('N', 'V');
constexpr uint16_t kDbNetworkType = 1;
constexpr size_t kNetworkTypeAt = 44;

void put_name(uint8_t* at, size_t field, const char* name) { std::memcpy(at, name, strnlen(name, field - 1)); }

// The progress window of a purge; Close ends the GUI's following.
class PurgeProgress : public ProgressIndicator, public PurgeWatch {
 public:
  PurgeProgress(Window* owner, ProgressOwner* list) : ProgressIndicator(owner, list, kPurgeTitle, 0, 100, kPurgeHelp) {}
  void progress(int percent) override { SetValue(percent); }
  bool closed() override { return closed_; }

 protected:
  void ButtonClick(ControlEvt event) override {
    if (static_cast<unsigned>(event.GetControlID()) == kCloseId) closed_ = true;
    ProgressIndicator::ButtonClick(event);
  }

 private:
  bool closed_ = false;
};

void fill_manage(uint8_t* b, const tc_queue_id& queue, uint16_t action, const char* target, uint16_t queue_type) {
  std::memcpy(b + RB_MQ_CONN, queue.connection_name, sizeof queue.connection_name);
  bytes::store16le(b + RB_MQ_ACTION, action);
  put_name(b + RB_MQ_ALIAS, kNameLen, target);
  bytes::store16le(b + RB_MQ_TYPE, queue_type);
}

}  // namespace

int16_t gi_purge_follow(uint8_t* b, uint16_t rc, const char* target, uint16_t queue_type, PurgeWatch& watch,
                        gi_send_fn send, Window* window, unsigned title) {
  constexpr const char* kFn = "rbapi_manage_tcq";
  const uint32_t handle = bytes::load32le(b + RB_OFF_ANCHOR);
  bool complete = bytes::load16le(b + RB_MQ_COMPLETE) != 0;
  co_trc2(tws, 3, 0, kFn, "purge handle = %x", handle);
  while (!complete) {
    if (rc == GI_TC_OLD_PURGE) {
      co_trc2(tws, 3, 0, kFn, "TC_RC_OLD_PURGE ... finished");
      rc = 0;
      break;
    }
    if (rc != 0) {
      co_trc2(tws, 3, 0, kFn, "rc from RB_MANAGE_QUEUE for TCQ_PURGE = %04x", rc);
      break;
    }
    // The user stopped waiting; the server's purge goes on.
    if (watch.closed()) break;
    gi_rb::begin(b, RB_MANAGE_TCQ, kLargeBlock, kNext);
    bytes::store32le(b + RB_OFF_ANCHOR, handle);
    bytes::store16le(b + RB_MQ_ACTION, MQ_PURGE);
    put_name(b + RB_MQ_ALIAS, kNameLen, target);
    bytes::store16le(b + RB_MQ_TYPE, queue_type);
    rc = send(b, window, title);
    if (rc != 0) continue;
    const uint16_t total = bytes::load16le(b + RB_MQ_TOTAL), left = bytes::load16le(b + RB_MQ_NUM);
    complete = bytes::load16le(b + RB_MQ_COMPLETE) != 0;
    co_trc2(tws, 3, 0, kFn, "num = %d, total = %d, complete = %d", left, total, complete ? 1 : 0);
    if (total != 0) watch.progress((int{total} - left) * 100 / total);
    if (!complete && !watch.closed()) co_delay(tws, GI_PURGE_POLL_MS);
  }
  if (rc == GI_TC_OLD_PURGE) rc = 0;
  watch.progress(100);
  return static_cast<int16_t>(rc);
}

short rbapi_manage_tcq(unsigned short action, unsigned long value, tc_queue_id queue, char* target,
                       unsigned short queue_type, dc_togen* token, ProgressOwner* list, Window* window,
                       unsigned int title) {
  constexpr const char* kFn = "rbapi_manage_tcq";
  gi_rb::Trace trace(kFn);
  if (action == MQ_DELETE && token == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Delete request was passed without a togen");
    return trace.quit(GI_RC_NO_TOGEN);
  }
  gi_rb::LargeBlock block("rb_man_tcq");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Malloc for manage tcq failed");
    return trace.quit(gi_rb::kNoMemory);
  }
  gi_rb::begin(b, RB_MANAGE_TCQ, kLargeBlock, kFirst);
  fill_manage(b, queue, action, target, queue_type);
  bytes::store32le(b + RB_MQ_DIST, static_cast<uint32_t>(value));
  if (token != nullptr) std::memcpy(b + RB_MQ_TOGEN, token->data, sizeof token->data);
  co_trc2(tws, 3, 0, kFn, "connection name = %.16s", queue.connection_name);
  co_trc2(tws, 3, 0, kFn, "target name     = %s", target);
  co_trc2(tws, 3, 0, kFn, "queue type      = %hu", queue_type);
  if (action != MQ_PURGE) return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
  PurgeProgress progress(window, list);
  progress.Start();
  const uint16_t rc = gi_rb::send(b, window, title);
  return trace.ret(gi_purge_follow(b, rc, target, queue_type, progress, gi_rb::send, window, title));
}

short rbapi_manage_comms(unsigned short action, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_manage_comms";
  gi_rb::Trace trace(kFn);
  gi_rb::LargeBlock block("rb_man_comm");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Malloc for manage comms failed");
    return trace.quit(gi_rb::kNoMemory);
  }
  gi_rb::begin(b, RB_MANAGE_COMMS, kLargeBlock, 0);
  bytes::store16le(b + RB_MC_ACTION, action);
  bytes::store16le(b + RB_MC_QUIESCE_OPT, 0);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_open_close_connect(sched_time* first, sched_time* second, sched_time* third, char* target, int open,
                               int repeat, int outstanding, int fourth, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_open_close_connect";
  gi_rb::Trace trace(kFn);
  gi_rb::LargeBlock block("rbsrq_conn", kConnLen);
  uint8_t* b = block.get();
  if (b == nullptr) return trace.quit(gi_rb::kNoMemory);
  gi_rb::begin(b, RB_SCHED_REQUEST, kConnLen, 0);
  bytes::store16le(b + RB_SR_TYPE, open != 0 ? kOpenType : kCloseType);
  uint16_t function = 1;
  // A close that stops the recurrence is a single close, due from
  // `second` on: one that recurred itself would bring back the next day's
  // window at each of its instances.
  const bool stopping_close = open == 0 && repeat != 0 && fourth != 0;
  const bool repeating_close = open == 0 && repeat != 0 && fourth == 0;
  if (open != 0) {
    function = outstanding != 0 ? 5 : 1;
  } else {
    if (stopping_close) function = 4;
    if (repeating_close) {
      co_trc2(tws, 3, 0, kFn, "Recursion values setting ...");
      bytes::store16le(b + RB_SR_REC_KIND, 2);
      b[RB_SR_TIME_INTERVAL] = 24;
      co_trc2(tws, 3, 0, kFn, "Expiration Date & time equal to NEVER_END");
      bytes::store16le(b + RB_SR_EXPIRY, 0xFFFF);
      bytes::store16le(b + RB_SR_REC_CONTINUE, 1);
      function = 2;
    }
    // A close of either kind asks for the outstanding requests with 8.
    if (outstanding != 0) {
      co_trc2(tws, 3, 0, kFn, "Outstanding parameter supplied");
      function += 8;
    }
  }
  bytes::store16le(b + RB_SR_TYPE_DATA, function);
  for (size_t at : RB_SR_SLOT_KINDS) bytes::store16le(b + at, 4);
  for (size_t at : RB_SR_SLOTS) co_init_glob(tws, reinterpret_cast<dc_glob*>(b + at));
  put_name(b + RB_SR_ORIGINATOR, kNameLen, co_tcb(tws)->target);
  put_name(b + RB_SR_DESTINATION, kNameLen, target);
  bytes::store16le(b + RB_SR_LOCAL_ORIGIN, 1);
  bytes::store32le(b + RB_SR_HELD, 1);
  bytes::store32le(b + RB_SR_DATA_UFID, 0xFFFFFFFF);
  bytes::store32le(b + RB_SR_SOURCE_UFID, 0xFFFFFFFF);
  bytes::store16le(b + RB_SR_LIST, 10);
  bytes::store16le(b + RB_SR_LIST_LEN, kNameLen + 4);
  bytes::store16le(b + RB_SR_LIST_COUNT, 1);
  put_name(b + RB_SR_NAMES, kNameLen, target);
  bytes::store16le(b + RB_SR_NAMES + kNameLen, 0xFFFF);
  std::memcpy(b + RB_SR_SUBMITTED, first, 8);
  std::memcpy(b + RB_SR_SCHEDULE, repeating_close ? second : first, 8);
  std::memcpy(b + RB_SR_NOT_BEFORE, repeating_close ? third : second, 8);
  std::memcpy(b + RB_SR_NOT_AFTER, third, 8);
  bytes::store16le(b + RB_SR_LOCAL_TIME, 0);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_get_network_type(rb_query_entry* out, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_network_type");
  uint8_t type[4] = {};
  const short rc = rbapi_get_entry(kDbNetworkType, sizeof type, 0, 0, 0, type, window, title);
  std::memcpy(out->block + kNetworkTypeAt, type, sizeof type);
  return trace.ret(rc);
}

short rbapi_update_sk6000(char* caller, char* target, unsigned short change_kind, Window* window,
                          unsigned int title) {
  constexpr const char* kFn = "rbapi_update_sk6000";
  gi_rb::Trace trace(kFn);
  co_trc2(tws, 3, 0, kFn, "Updating Skyloom/6000 Database with %s and %s", caller, target);
  uint8_t b[kNvLen];
  gi_rb::begin(b, kNetView, kNvLen, 0);
  put_name(b + kNvTarget, kNameLen, target);
  put_name(b + kNvCaller, kNameLen, caller);
  bytes::store16le(b + kNvKind, change_kind);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_get_distn(distn_entry*, tc_queue_id*, unsigned long) { return 0; }
