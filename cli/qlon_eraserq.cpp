// ERASERQ: removes requests from the request handler's database: the one
// named by its number, or every request of an origin user and server,
// optionally only those within a date and time window. Each request is
// checked and asked for, then purged with its own 'PS' block; requests
// still waiting, held, running without a delete request, or in use as a
// recurring request are left.
//
//   ERASERQ [number] [-OS server] [-OU user] [-R recursion] [-DA date]
//           [-TA time] [-DB date] [-TB time] [-F]
//
// The command's rc is the last value set: each purge sets it to its
// result, each refusal met while purging all to the refusal's rc; a
// negative answer leaves it. With a number, a refusal ends the command.
//
// The matching requests are read whole before the first purge: a purge
// removes records under the server's open list.
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_reqid.h"
#include "mora/co/bytes.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcNoMatch = 345, kRcOneNotPurged = 346, kRcInUse = 413, kRcWindowIgnored = 414,
                   kRcSomeNotPurged = 415;
constexpr uint16_t kRootChunk = 6, kPurgeLen = 116, kInUse = 2;
constexpr size_t kPurgeId = 28;
constexpr size_t kRootEntries = 3656, kRootEntriesDone = 3658, kRootDeleteAsked = 3692, kRootInUse = 3702;

const parm_table kEraserqParms[] = {{UC_PARM_OPTIONAL, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
constexpr int16_t kEraserqAny = UC_ANY_LENGTH;
const option_table kEraserqOptions[] = {{"OS", 63, 351, 0, 0},
                                        {"OU", 15, 352, 0, 0},
                                        {"R", kEraserqAny, 0, 0, 0},
                                        {"DA", kEraserqAny, 0, 0, 0},
                                        {"TA", kEraserqAny, 0, 0, 0},
                                        {"DB", kEraserqAny, 0, 0, 0},
                                        {"TB", kEraserqAny, 0, 0, 0},
                                        {"F", 0, 0, 0, 0},
                                        {"U", 8, 53, 0, 0},
                                        {"P", 8, 378, 0, 0},
                                        {"", 0, 0, 0, 0}};

// What the purge reads of a root record.
struct Root {
  req_id id;
  uint16_t status, delete_asked, rec_type, in_use, entries, entries_done;
  bool plan;
};
Root root_of(const uint8_t* r) {
  Root root{};
  std::memcpy(&root.id, r, sizeof root.id);
  root.status = bytes::load16le(r + rqrec::kRootStatus);
  root.delete_asked = bytes::load16le(r + kRootDeleteAsked);
  root.rec_type = bytes::load16le(r + rqrec::kRootRecType);
  root.in_use = bytes::load16le(r + kRootInUse);
  root.entries = bytes::load16le(r + kRootEntries);
  root.entries_done = bytes::load16le(r + kRootEntriesDone);
  root.plan = bytes::load16le(r + rqrec::kRootType) == rqrec::kPlanType;
  return root;
}

bool running(uint16_t status) { return status == 65 || status == 66; }

// The walk over the requests found.
struct Purge {
  const char* typed = nullptr;  // the number as typed; null: all requests
  const char* force = nullptr;
  uint16_t rc = 0;
  bool ended = false;
};

// A refusal: with a number it ends the command; over all requests it is
// reported with the request's own number and becomes the rc.
void eraserq_refuse(CO_CTX ctx, Purge& p, uint16_t one_rc, uint16_t all_rc, const std::string& number) {
  if (p.typed != nullptr) {
    p.rc = CLIM_ERROR(ctx, one_rc, "%s", p.typed);
    p.ended = true;
    return;
  }
  p.rc = CLIM_ERROR(ctx, all_rc, "%s", number.c_str());
}

uint16_t send_purge(CO_CTX ctx, const req_id& id) {
  uint8_t* ps = clim_block(ctx, Rblk::prg);
  if (ps == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, ps, RB_PURGE_REQUEST, kPurgeLen);
  std::memcpy(ps + kPurgeId, &id, sizeof id);
  issue_rbapi(ctx, ps);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

void purge_one(CO_CTX ctx, Purge& p, const Root& r) {
  const char* fn = "cfp_eraserq";
  const std::string number = std::to_string(r.id.seq_no);
  if (r.status == kStatusHeld || r.status == kStatusWaiting) {
    CL_TRC(ctx, 4, fn, "A waiting or held request cannot be purged");
    return eraserq_refuse(ctx, p, kRcOneNotPurged, kRcSomeNotPurged, number);
  }
  const bool run_deleted = running(r.status) && r.delete_asked != 0;
  if (running(r.status) && !run_deleted) {
    clim_show(ctx, KVXCLD13I, {p.typed != nullptr ? p.typed : number});
    p.ended = p.typed != nullptr;
    return;
  }
  if (r.rec_type != 0 && r.in_use == kInUse) {
    CL_TRC(ctx, 4, fn, "A recurring request in use cannot be purged");
    return eraserq_refuse(ctx, p, kRcInUse, kRcInUse, number);
  }
  if (r.plan && r.entries > r.entries_done && p.force == nullptr && !run_deleted)
    clim_show(ctx, KVXCLA88I, {number});
  uint16_t yes = 0;
  // A running request is purged only after a question that -F does not skip.
  if (run_deleted)
    get_del_confirm(ctx, KVXCLD14I, number.c_str(), nullptr, &yes);
  else
    get_del_confirm(ctx, KVXCLA89I, number.c_str(), p.force, &yes);
  if (yes == 0) {
    CL_TRC(ctx, 3, fn, "Request %s not confirmed: left", number.c_str());
    return;
  }
  p.rc = send_purge(ctx, r.id);
}

uint16_t erase_steps(CO_CTX ctx, CommandFrame& cmd) {
  const char* fn = "cfp_eraserq";
  const char* number = cmd.parm(0);
  uint32_t seq_no = 0;
  if (uint16_t rc = conv2int_reqseqno(ctx, number, &seq_no); rc != 0) return rc;
  ReqSelection sel;
  sel.id = clim_origin_id(ctx, cmd, true, seq_no, nullptr);
  if (uint16_t rc = conv2int_reqrecno(ctx, cmd.option("R"), &sel.id.recursion_no); rc != 0) return rc;
  const char* da = cmd.option("DA");
  const char* ta = cmd.option("TA");
  const char* db = cmd.option("DB");
  const char* tb = cmd.option("TB");
  if (seq_no != 0) {
    if (da || ta || db || tb) CLIM_ERROR(ctx, kRcWindowIgnored);
  } else {
    time_window window{};
    if (uint16_t rc = conv2int_time_window(ctx, da, ta, db, tb, &window); rc != 0) return rc;
    std::memcpy(sel.window, &window, sizeof window);
  }
  Purge p;
  p.typed = seq_no != 0 ? number : nullptr;
  p.force = cmd.option("F");

  uint8_t* le = clim_req_list(ctx, Rblk::le_reqs, sel);
  if (le == nullptr) return kRcNoMemory;
  std::vector<Root> found;
  if (uint16_t rc = clim_list_walk(ctx, le, rqrec::kRoot, kRootChunk, rqrec::kRootLen, [&](const uint8_t* r) {
        found.push_back(root_of(r));
        return uint16_t(0);
      });
      rc != 0)
    return rc;
  if (found.empty()) {
    CL_TRC(ctx, 4, fn, "No request found for specified values");
    return CLIM_ERROR(ctx, kRcNoMatch);
  }
  for (const Root& r : found) {
    purge_one(ctx, p, r);
    if (p.ended) break;
  }
  return p.rc;
}

}  // namespace

uint16_t cfp_eraserq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_eraserq");
  if (uint16_t rc = cmd.start(argc, argv, kEraserqParms, kEraserqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(erase_steps(ctx, cmd));
}
