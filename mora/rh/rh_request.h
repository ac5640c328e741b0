// The request functions of the request-block API server that reach the
// request handler and the scheduler: request submission 'SR', agent work
// 'RR' and agent reports 'PR', and the internals that submission shares
// with its connection-window road.
// The blocks' layouts: mora/rb/rb_request.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/rb/rb_request.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"
#include "mora/sw/sw.h"

inline constexpr uint16_t RB_SR_FULL = 0;        // submit with every check
inline constexpr uint16_t RB_SR_REDUCED = 1;     // submit with the reduced checks (the inventory of a new target)
inline constexpr uint16_t RB_SR_CHECK_ONLY = 2;  // check, number nothing, queue nothing

// Codes of submission and agent work.
inline constexpr uint16_t RB_RC_NO_WORK = 0x3007;       // no work for the agent (or its queue failed)
inline constexpr uint16_t RB_RC_BAD_REQUEST = 0x3143;   // the request failed its checks
inline constexpr uint16_t RB_RC_RECURSION = 0x3103;     // recursion against the execution window
inline constexpr uint16_t RB_RC_SW_AREA = 0x3140;       // the scheduler's work area cannot be used
inline constexpr uint16_t RB_RC_WINDOW_OPEN = 0x316b;   // an open for a window that is open
inline constexpr uint16_t RB_RC_TARGET_CHECK = 0x2002;  // a target failed its checks


uint16_t rb_sched_request(CO_CTX ctx, void* block);
uint16_t rb_rcv_request(CO_CTX ctx, void* block);
uint16_t rb_put_cm_report(CO_CTX ctx, void* block);

// Forwards to the validation library: 1 when the request passed the checks
// for the target, 0 when not.
uint16_t check_function(CO_CTX ctx, QUEUE_ENTRY* entry, int16_t force_remote, uint32_t bits, uint32_t tak,
                        uint32_t dak, const char* target);
// 0 when the target procedure (initiated on `target`) passes the checks of
// an initiate request, else RB_RC_BAD_REQUEST.
uint16_t rb_check_trgproc(CO_CTX ctx, const dc_glob* name, const char* target);

namespace rh {

// Writes the target's status part with the time-out (also kept in the
// session) and the agent's work state: 0 or the database's code.
uint16_t agent_status(CO_CTX ctx, RBH_CONN& conn, uint16_t timeout, uint8_t in_work);

// The check bits of a request's change files (no target named), and those
// checked per target, for its type, action and flags.
struct SrCheck {
  uint16_t type;
  uint16_t action;
  uint32_t request_flags;
  uint16_t forced_install;  // of an install (type 1) or type 11
  uint8_t cm_val_mode;      // of type 73
  bool remote_source;       // a retrieve whose source target is remote
};
uint32_t sr_file_bits(const SrCheck& c);
uint32_t sr_target_bits(const SrCheck& c);

// One submission: the block and a copy of its entry (aligned, at least the
// fixed part long), the lists it builds (freed with it) and the session.
struct Submission {
  Submission(CO_CTX c, Block& b, RBH_CONN& s);
  ~Submission();
  Submission(const Submission&) = delete;
  Submission& operator=(const Submission&) = delete;
  // The entry's bytes back into the block: the client sees the request id.
  void give_back();

  CO_CTX ctx;
  Block& block;
  RBH_CONN& conn;
  std::vector<std::byte> bytes;
  QUEUE_ENTRY* e;
  uint32_t length;  // the entry's length as the block gives it
  uint16_t action;
  TRG_LIST* targets = nullptr;
  TRG_LIST* servers = nullptr;
};

// The connection-window road of an open (74) or close (75) request, from
// the check of its single target to the removal of the requests it
// replaces. It holds the work area locked from the target's lookup until
// the request id is recorded in the target's table entry (or the end).
class ConnWindow {
 public:
  explicit ConnWindow(Submission& s) : s_(s) {}
  ~ConnWindow();
  ConnWindow(const ConnWindow&) = delete;
  ConnWindow& operator=(const ConnWindow&) = delete;
  // 0 with keep() telling whether the request goes on to be numbered and
  // queued, or the answer of the request.
  uint16_t run();
  bool keep() const { return keep_; }
  // After the request got its number: the request id into the table entry
  // (and, for a recurring or resetting close, the mark in the target
  // record); then the area is let go. 0 or the database's code.
  uint16_t record_id();

 private:
  uint16_t lock_target();
  uint16_t collect_pending();
  void decide(bool open, bool recovering_out, bool recovering_in);
  uint16_t update_target_record();
  uint16_t remove(req_id& slot, bool is_open_slot, bool& stop);
  uint16_t default_duration();
  void release();

  Submission& s_;
  SW_HANDLE h_{};
  bool opened_ = false;
  TGT_CONFIG* t_ = nullptr;
  bool keep_ = false;
  bool open_pending_ = false, close_pending_ = false, clear_recovery_ = false;
  bool remove_open_ = false, remove_close_ = false, save_open_ = false, reset_stop_ = false, save_close_ = false;
  uint8_t mob_conn_stat_ = 0;
  date_time new_open_notaft_{};  // the not-after computed for a rescheduled open
};

}  // namespace rh
