// DELRQ: asks the request handler to delete a request that has not
// completed: the whole request, one plan entry of a plan request, or its
// subrequests for some targets or domains.
//
//   DELRQ number [-W name ... | -DS server ...] [-H entry] [-OU user]
//         [-OS server] [-F]
//
// Before the question, a plan request shows what the deletion takes along:
// its plan entries (or those of the named destinations), then the entries
// whose conditions depend on them, depth first. -F shows and asks nothing.
//
// The conditioned lists are the request handler's and may lead back to an
// entry already shown: the walk keeps the ids it has shown (and the entry
// it starts from) and follows none of them a second time.
#include <cstring>
#include <set>
#include <string>

#include "cli/qlon_pieces.h"
#include "cli/qlon_reqid.h"
#include "mora/co/bytes.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcCompleted = 493;
constexpr uint16_t kEntryChunk = 2, kTargetChunk = 12, kDomainChunk = 25;

const parm_table kParms[] = {{UC_PARM_MANDATORY, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kDelrqOptions[] = {{"W", 63, 54, 15, 0}, {"H", 15, 355, 0, 0},  {"DS", 63, 353, 15, 0},
                                      {"OU", 8, 352, 0, 0}, {"OS", 63, 351, 0, 0}, {"F", 0, 0, 0, 0},
                                      {"U", 8, 53, 0, 0},   {"P", 8, 378, 0, 0},   {"", 0, 0, 0, 0}};

std::string entry_id(const uint8_t* at) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(at), rqrec::kSubreqLen));
}

void show_entry(CO_CTX ctx, const std::string& id) { clim_show(ctx, KVXCLB84I, {id}); }

// One plan entry: its id and a blank line.
void dsp_subreqs(CO_CTX ctx, const uint8_t* record) {
  show_entry(ctx, entry_id(record + rqrec::kSubreq));
  show_entry(ctx, " ");
}

// The entries conditioned on one entry, depth first; `seen` holds the ids
// shown so far. 0 or the reported rc that ended the walk.
uint16_t dsp_cond_subreqs(CO_CTX ctx, const req_id& id, const uint8_t* conditioned, std::set<std::string>& seen) {
  const size_t n = std::min<size_t>(bytes::load16le(conditioned + rqrec::kCondCount), rqrec::kCondMax);
  for (size_t i = 0; i < n; ++i) {
    const std::string entry = entry_id(conditioned + rqrec::kCondIds + i * rqrec::kSubreqLen);
    if (!seen.insert(entry).second) {
      CL_TRC(ctx, 3, "dsp_cond_subreqs", "%s was shown already: not followed again", entry.c_str());
      continue;
    }
    show_entry(ctx, entry);
    std::vector<uint8_t> record;
    if (uint16_t rc = clim_plan_entry(ctx, id, entry.c_str(), &record); rc != 0) return rc;
    if (uint16_t rc = dsp_cond_subreqs(ctx, id, record.data() + rqrec::kFunctConditioned, seen); rc != 0) return rc;
  }
  return 0;
}

// The walk from one plan entry's record.
uint16_t dsp_cond_of(CO_CTX ctx, const req_id& id, const uint8_t* entry_record) {
  std::set<std::string> seen = {entry_id(entry_record + rqrec::kSubreq)};
  return dsp_cond_subreqs(ctx, id, entry_record + rqrec::kFunctConditioned, seen);
}

// Walks the subrequests of every destination (every plan entry without
// destinations) and calls `step` with each record.
uint16_t walk_destinations(CO_CTX ctx, const ReqCommand& rq, const DestList& dests, const ClimListStep& step) {
  ReqSelection sel;
  sel.id = rq.id;
  if (dests.count == 0) {
    uint8_t* le = clim_req_list(ctx, Rblk::le_sub_reqs, sel);
    if (le == nullptr) return kRcNoMemory;
    return clim_list_walk(ctx, le, rqrec::kFunct, kEntryChunk, rqrec::kFunctLen, step);
  }
  for (uint16_t i = 0; i < dests.count; ++i) {
    const std::string name(bytes::field_get(dests.names[i], rqrec::kNameLen));
    (dests.kind == 1 ? sel.target : sel.server) = name;
    uint8_t* le = clim_req_list(ctx, dests.kind == 1 ? Rblk::le_trg_reqs : Rblk::le_srv_reqs, sel);
    if (le == nullptr) return kRcNoMemory;
    const uint16_t rc = dests.kind == 1
                            ? clim_list_walk(ctx, le, rqrec::kTarget, kTargetChunk, rqrec::kTargetLen, step)
                            : clim_list_walk(ctx, le, rqrec::kDomain, kDomainChunk, rqrec::kDomainLen, step);
    if (rc != 0) return rc;
  }
  return 0;
}

// What deleting a plan request takes along. A failure of the conditioned
// display is reported and leaves the command going; one of the lists ends it.
uint16_t show_plan(CO_CTX ctx, const ReqCommand& rq, const DestList& dests, const std::vector<uint8_t>& entry) {
  if (rq.entry != nullptr) {
    clim_show(ctx, KVXCLB23I, {});
    dsp_cond_of(ctx, rq.id, entry.data());
    return 0;
  }
  clim_show(ctx, KVXCLB10I, {});
  if (uint16_t rc = walk_destinations(ctx, rq, dests, [&](const uint8_t* r) -> uint16_t {
        dsp_subreqs(ctx, r);
        return 0;
      });
      rc != 0)
    return rc;
  if (dests.count == 0) return 0;
  clim_show(ctx, KVXCLB23I, {});
  uint16_t lookup_rc = 0;
  const uint16_t rc = walk_destinations(ctx, rq, dests, [&](const uint8_t* r) -> uint16_t {
    std::vector<uint8_t> record;
    const std::string id = entry_id(r + rqrec::kSubreq);
    if ((lookup_rc = clim_plan_entry(ctx, rq.id, id.c_str(), &record)) != 0) return UC_ERR_STOP;
    dsp_cond_of(ctx, rq.id, record.data());
    return 0;
  });
  return rc != 0 ? rc : lookup_rc;
}

uint16_t delete_steps(CO_CTX ctx, CommandFrame& cmd) {
  const char* fn = "cfp_delrq";
  ReqCommand rq;
  // Also a request that waits in the request handler's queues without a
  // record (the handler deletes it there if it set it aside).
  if (uint16_t rc =
          clim_identify_request(ctx, cmd, true, "Wildcard specified but not accepted by DELRQ command.", &rq, true);
      rc != 0)
    return rc;
  if (rq.queued) {
    uint16_t yes = 0;
    get_del_confirm(ctx, KVXCLB09I, rq.number, cmd.option("F"), &yes);
    return yes == 0 ? 0 : clim_send_req_command(ctx, kCmdDelete, rq.id, nullptr, DestList{});
  }
  if (clim_root_completed(rq.root_status())) {
    CL_TRC(ctx, 3, fn, "Completed requests cannot be deleted");
    return CLIM_ERROR(ctx, kRcCompleted);
  }
  std::vector<uint8_t> entry;
  if (rq.plan() && rq.entry != nullptr) {
    if (uint16_t rc = clim_plan_entry(ctx, rq.id, rq.entry, &entry); rc != 0) return rc;
    if (clim_sub_completed(bytes::load16le(entry.data() + rqrec::kFunctStatus))) {
      CL_TRC(ctx, 3, fn, "Completed subrequests cannot be deleted");
      return CLIM_ERROR(ctx, kRcCompleted);
    }
  }
  DestList dests;
  if (uint16_t rc = read_tgt_domain(ctx, &cmd.args(), rq.id, rq.entry, rq.first_dest, rq.dest_kind, &dests,
                                    kCmdDelete);
      rc != 0)
    return rc;
  const char* force = cmd.option("F");
  if (rq.plan() && force == nullptr)
    if (uint16_t rc = show_plan(ctx, rq, dests, entry); rc != 0) return rc;
  uint16_t yes = 0;
  if (rq.plan() && rq.entry != nullptr)
    get_del_confirm(ctx, KVXCLC46I, rq.entry, force, &yes);
  else
    get_del_confirm(ctx, KVXCLB09I, rq.number, force, &yes);
  if (yes == 0) {
    CL_TRC(ctx, 3, fn, "Not confirmed: nothing sent");
    return 0;
  }
  return clim_send_req_command(ctx, kCmdDelete, rq.id, rq.entry, dests);
}

}  // namespace

uint16_t cfp_delrq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delrq");
  if (uint16_t rc = cmd.start(argc, argv, kParms, kDelrqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(delete_steps(ctx, cmd));
}
