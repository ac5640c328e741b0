// The steps that the commands on a held request share (HLDRQ, RELRQ,
// DELRQ, and the restart and update commands): the request named on the
// command line and its records on the server, the check of each named
// destination against the request's subrequests, and the command block
// that carries the command to the request handler. The request listing
// (LSRQ) reads the same records through the same list selection.
//
// 'LS' selection of the request-handler records (block offset 28 on):
//     0 request id (user 16, server 64, sequence u32, recursion u16)
//    88 subrequest id[16]  104 server[64]  168 target or group[64]
//   232 time window[20]  252 status class mask u16  254 error level u16
//   256 request type u16  258 object name[256]  514 application id[16]
// Records (offsets within them): root 17 (4224 bytes), function or plan
// entry 18 (10204), domain 20 (980), target 21 (2092); every one begins
// with the request id, the lower ones with the subrequest id at 88.
//
// Command block ('SR', the task's rblk_sr): the common fields of every
// request (clim_sr_fill_common), the command type, the request id at the
// start of the request type's area and the plan entry id behind it, and
// behind the fixed part the destination vector (type 10 names from -W, 11
// from -DS; 4 + 64 n bytes: u32 count, the names) followed by the end
// vector, or the end vector alone (mora/rb/rb_request.h has the offsets
// and rb_sr_len the length with n names).
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/qlon_frame.h"
#include "cli/qlon_int.h"
#include "cli/qlon_list.h"
#include "mora/co/reqid.h"

namespace rqrec {
inline constexpr uint16_t kRoot = 17, kFunct = 18, kDomain = 20, kTarget = 21;
inline constexpr uint16_t kRootLen = 4224, kFunctLen = 10204, kDomainLen = 980, kTargetLen = 2092;
inline constexpr size_t kSubreq = 88, kServer = 104, kTargetName = 168, kNameLen = 64, kSubreqLen = 16;
inline constexpr size_t kRootType = 88, kRootStatus = 3696;
inline constexpr size_t kFunctStatus = 5314, kFunctConditioned = 4638;
inline constexpr size_t kFunctWindow = 1264, kFunctNotAfter = kFunctWindow + 8, kFunctCondText = 4380, kCondTextLen = 258;
inline constexpr size_t kCondCount = 0, kCondIds = 4, kCondMax = 32;
inline constexpr size_t kRootSection = 3364, kRootRecType = 3418;
inline constexpr size_t kDomainStatus = 452, kTargetStatus = 492;
inline constexpr uint16_t kPlanType = 64;
}  // namespace rqrec

// Request command types and the statuses the commands test.
inline constexpr uint16_t kCmdDelete = 15, kCmdUpdate = 67, kCmdHold = 68, kCmdRelease = 69, kCmdRestart = 70;
inline constexpr uint16_t kStatusWaiting = 33, kStatusHeld = 129;
// Whether a status is a completed one: of a root request (513, 1025, 257),
// or of a plan entry or subrequest (also 258, 259, 260).
bool clim_root_completed(uint16_t status);
bool clim_sub_completed(uint16_t status);

// What a request list selects. The time window defaults to none.
struct ReqSelection {
  req_id id{};
  std::string subreq = "*", server = "*", target = "*";
  uint8_t window[20];
  uint16_t status = 0, severity = 0, type = 0;
  std::string object = "*", appl = "*";
  ReqSelection();
};
// Clears the cached list block `kind` and fills its 'LS' selection; null
// after rc 87 (reported). Walk it with clim_list_walk.
uint8_t* clim_req_list(CO_CTX ctx, Rblk kind, const ReqSelection& sel);

// Reads the root record (kind 17) or the function record (18, keyed by the
// request id and `subreq`) with 'QE' into `out`: 0; kRbNotFound
// (0x2002, nothing reported) when the server has none; else the rc of the
// server's code (reported).
uint16_t clim_read_req_record(CO_CTX ctx, uint16_t type, const req_id& id, const char* subreq,
                              std::vector<uint8_t>* out);

// ---- request identification ------------------------------------------------------
// The request a command acts on, as the command line named it and the
// server holds it.
struct ReqCommand {
  req_id id{};                       // the server's key once looked up
  std::vector<uint8_t> root;         // the root record
  const char* number = nullptr;      // the request number as typed
  const char* entry = nullptr;       // -H: the plan entry id, or null
  const char* user_option = nullptr; // -OU, or null
  const char* first_dest = nullptr;  // the first -W or -DS value, or null
  uint16_t dest_kind = 0;            // 1 the names come from -W, 0 from -DS
  bool queued = false;               // no record: it waits in the request handler's queues
  bool plan() const;
  uint16_t root_status() const;
};
// The request id of the origin user (-OU, else the session's user) and
// server (-OS when `origin_option`, else the session's server) with
// `seq_no`; `user_option` (may be null) gets the -OU value or null. An
// option is read once: the caller reads neither again.
req_id clim_origin_id(CO_CTX ctx, CommandFrame& cmd, bool origin_option, uint32_t seq_no, const char** user_option);
// The request a command names: the number (0, "*", is refused with 347,
// `wildcard_trace` traced), the user of -OU or the session, the server of
// -OS when `origin_option`, else the session's server, -H and the first -W
// or -DS (both: 348); the request looked up (none: 358) and its key taken
// over; -H on a request that is not a plan: 359. 0 or the reported rc.
// With `queued_ok`, a request without a record that waits in the request
// handler's queues (not taken in yet, or set aside there) is taken as it
// is named, `queued` set, when no -H, -W or -DS goes with it.
uint16_t clim_identify_request(CO_CTX ctx, CommandFrame& cmd, bool origin_option, const char* wildcard_trace,
                               ReqCommand* rq, bool queued_ok = false);
// The plan entry `entry` of the request into `out`: 0, 358 (reported) when
// there is none, or the reported rc of the server's code.
uint16_t clim_plan_entry(CO_CTX ctx, const req_id& id, const char* entry, std::vector<uint8_t>* out);

// The destinations of a command: at most 16 names of 64 bytes.
struct DestList {
  uint16_t kind = 0;  // 1 -W (V_TARGET_LIST), 0 -DS (V_DOMAIN_LIST)
  uint16_t count = 0;
  char names[16][64] = {};
};
// Checks `first` and every further value of its option (-W for kind 1,
// -DS for kind 0) against the request's subrequests and appends each to
// `list`: 157, 349, 299, 360, and with `command_type` (0: none) 483 when a
// subrequest's status does not allow the command. 0 or the reported rc.
// `each` (may be empty) is a command's own test of one name, made after
// the shared ones and before the next name is read.
using DestStep = std::function<uint16_t(const char* name)>;
uint16_t read_tgt_domain(CO_CTX ctx, parsed_args* args, req_id id, const char* entry, const char* first,
                         uint16_t kind, DestList* list, uint16_t command_type, const DestStep& each = {});

// Sends the command block of `command_type` for the request (its plan
// entry when `entry`, the destinations of `list`): 0; 333 (a warning,
// reported) when the request handler is not running; else the reported rc.
uint16_t clim_send_req_command(CO_CTX ctx, uint16_t command_type, const req_id& id, const char* entry,
                               const DestList& list);
// The same with the command's whole area (at 1952: the request id, then
// what the command carries) as given.
uint16_t clim_send_req_area(CO_CTX ctx, uint16_t command_type, std::span<const uint8_t> area, const DestList& list);
