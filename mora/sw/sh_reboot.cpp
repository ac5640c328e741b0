// The completion of a target's reboot: every CM status of the target that
// waited for the reboot becomes active, and each change file so changed
// gets an install report, applied to the CM status and sent to the request
// handler; the install reports are built from one template with a fresh
// address list.
//
// Two steps through the secure queue "KVXSHRBT", told apart by the status
// of the reboot report in "KVXSHIPT":
//   any but 110  step 1: "KVXSHRBT" emptied, the reboot list read, one
//                install report per change file added, the report
//                rewritten in status 110
//   110          step 2: each install report at the head of "KVXSHRBT"
//                applied (report services mark its record) and moved to
//                "KVXRHIPT"; the reboot report deleted
// Crash story: the reboot list is read, never written (report services
// change no record for it): the statuses stay reboot-pending until their
// install report is applied, so step 1 repeated after a stop finds the
// same list and builds the same reports from an emptied queue. In step 2
// each report is applied once (the record's mark) and moved once (the move
// is whole or absent), so after any stop every file turned active has its
// install report on "KVXRHIPT" exactly once.
//
// The names of the address list are looked up before anything changes: a
// report whose target, originator or origin server has no target record is
// not completed but passed on (KVXSH339E), so that it cannot end the
// scheduler at every start.
//
// Address list (vector 12, 112 bytes; names 8 bytes, zero-filled):
//   0 originator RGN, REN   16 source   32 intermediate source   48 zero
//   64 origin server RGN, REN   80 block count 1   84 this server RGN, REN
//   100 target count 1   104 REN of the scheduled target
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rs/rs.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"

namespace {

using co::bytes::store16le;
using co::bytes::store32le;

enum : uint32_t {
  kPtRbtOpen = 1064,
  kPtRebootList = 1066,
  kPtNothingDelete = 1067,
  kPtRbtPurge = 1068,
  kPtRbtAdd = 1069,
  kPtPrepared = 1070,
  kPtInstApply = 1071,
  kPtInstMove = 1072,
  kPtRbtRead = 1073,
  kPtDoneDelete = 1074,
  kPtFailedDelete = 1076,
  kPtAddrList = 1078,
};

constexpr uint16_t kStReceived = 1;
constexpr uint16_t kStForRh = 17;
constexpr uint16_t kNameGiven = 2;
constexpr uint16_t kNoName = 4;
constexpr uint8_t kNowRemovable = 2;  // CM_I_R_ACTIVE
constexpr char kRebootLabel[] = "CFCMLIST";
constexpr char kAdministrator[] = "Administrator";

// Install-report type data ("+n" from 1920).
constexpr size_t kCoreqs = 8, kInstall = 464, kPreTest = 466, kPostTest = 468, kAutoRemoval = 470,
                 kAutoRemoval2 = 472, kAutoAccept = 474, kRemovability = 476, kActivation = 478, kDisposition = 480,
                 kForce = 482, kClassification = 488, kFailingFile = 496;

std::string text_of(const char* field, size_t n) { return std::string(co::bytes::field_get(field, n)); }

// The RGN and REN of a target's record (read in its first 192 bytes).
bool rgn_ren_of(CO_CTX ctx, const std::string& name, SH_RGN_REN* out) {
  TRG_CNTL rec{};
  const char* key = name.c_str();
  if (name.empty() || db_get(ctx, DB_TRG, 1, &key, &rec, sizeof rec) != 0) return false;
  std::memcpy(out->rgn, rec.rr.rgn, sizeof out->rgn);
  std::memcpy(out->ren, rec.rr.ren, sizeof out->ren);
  return true;
}

void log_not_completed(CO_CTX ctx, const QUEUE_ENTRY* e, const std::string& missing) {
  const std::string target = text_of(e->destination, sizeof e->destination);
  co_log2(ctx, KVXSH339E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", target.c_str(), missing.c_str());
}

// Empty global names in six slots from `at`.
void empty_names(CO_CTX ctx, uint8_t* at, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dc_glob g;
    co_init_glob(ctx, &g);
    std::memcpy(at + i * sizeof g, &g, sizeof g);
  }
}

void install_type_data(CO_CTX ctx, uint8_t* td) {
  empty_names(ctx, td + kCoreqs, 6);
  store16le(td + kInstall, 0x10);
  for (size_t off : {kPreTest, kPostTest, kAutoRemoval, kAutoAccept}) store16le(td + off, 0xFF);
  store16le(td + kAutoRemoval2, 0x30);
  store16le(td + kActivation, 0x20);
  store16le(td + kDisposition, 0x10);
  store16le(td + kForce, 0x30);
  empty_names(ctx, td + kFailingFile, 1);
}

// The reboot list of the report's target from report services.
RS_REBOOT_LIST* reboot_list(CO_CTX ctx, const QUEUE_ENTRY* e) {
  RS_REBOOT_LIST* list = nullptr;
  uint16_t result = 0;
  rs_cm_reboot(ctx, e, &list, nullptr, &result);
  if (result != 0) sh_log_and_abort(ctx, kPtRebootList, result);
  return list;
}

// Step 1: the install reports of the reboot list into "KVXSHRBT". False when
// nothing waited for the reboot.
bool prepare(CO_CTX ctx, const QUEUE_ENTRY* e, const SH_ADDR_NAMES& names, CO_QUEUE_REC* rbt,
             std::vector<uint8_t>& buffer) {
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Starting step 1");
  RS_REBOOT_LIST* list = reboot_list(ctx, e);
  if (list == nullptr || list->count == 0) {
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "No CM status to update ... returning");
    if (list != nullptr) co_free_int(ctx, list, kRebootLabel);
    return false;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "number of entries in list %lu", static_cast<unsigned long>(list->count));
  if (uint16_t rc = co_purge_secq(ctx, rbt); rc != 0) sh_log_and_abort(ctx, kPtRbtPurge, rc);
  auto* tmpl = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  sh_bld_inst_rpt(ctx, e, names, tmpl, static_cast<uint32_t>(buffer.size()));
  const uint16_t length = sh_entry_len(ctx, tmpl);
  for (uint32_t i = 0; i < list->count; ++i) {
    const RS_REBOOT_ELEM& el = list->elem[i];
    std::memcpy(&tmpl->dc_names.stored_name.glob, el.glob, sizeof el.glob);
    tmpl->dc_names.stored_kind = kNameGiven;
    store16le(tmpl->type_data + kRemovability, el.new_state == kNowRemovable ? 0x10 : 0x20);
    store32le(tmpl->type_data + kClassification, el.cat_attr);
    char dotted[DC_GLOB_TEXT_LEN + 16] = {};
    co_glob_to_dot(ctx, dotted, &tmpl->dc_names.stored_name.glob);
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Build inst rpt for CF %s", dotted);
    if (uint16_t rc = co_put_secq(ctx, rbt, tmpl, length, nullptr, nullptr); rc != 0)
      sh_log_and_abort(ctx, kPtRbtAdd, rc);
  }
  co_free_int(ctx, list, kRebootLabel);
  return true;
}

// Step 2: every install report of "KVXSHRBT" applied and moved on.
void send_prepared(CO_CTX ctx, CO_QUEUE_REC* rbt, std::vector<uint8_t>& buffer) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Starting step 2");
  auto* rpt = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  for (;;) {
    uint16_t len = co_secq_room(buffer.size()), recid = 0;
    togen tg{};
    const uint16_t rc = co_geth_secq(ctx, rbt, rpt, &len, &recid, &tg, 0);
    if (rc == CO_RC_SECQ_EMPTY) return;
    if (rc != 0) sh_log_and_abort(ctx, kPtRbtRead, rc);
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "recid is %hu, recsize %hu, togen %hu", recid, len, tg.token);
    uint16_t result = 0;
    rs_report(ctx, rpt, &tg, tws->vector_file, rbt, recid, &len, static_cast<uint32_t>(buffer.size()), &tws->rs,
              &result);
    if (result != 0 && result != 2) sh_log_and_abort(ctx, kPtInstApply, result);
    rpt->status = kStForRh;
    if (uint16_t m = co_xfer_secq(ctx, rbt, tws->rh_input_q, rpt, len, &recid, nullptr); m != 0)
      sh_log_and_abort(ctx, kPtInstMove, m);
  }
}

void delete_report(CO_CTX ctx, uint16_t recid, uint32_t point) {
  if (uint16_t rc = co_delelt_secq(ctx, sh_tws(ctx)->input_q, recid); rc != 0) sh_log_and_abort(ctx, point, rc);
}

}  // namespace

SH_OWN_QUEUE::SH_OWN_QUEUE(CO_CTX ctx, const char* name, uint32_t point) : ctx_(ctx) {
  if (uint16_t rc = co_open_secq(ctx, name, &q_, 128, 512, "FX"); rc != 0) sh_log_and_abort(ctx, point, rc);
}

bool target_to_rgn_ren(CO_CTX ctx, char rgn[8], char ren[8], const char* name) {
  std::memset(rgn, 0, 8);
  std::memset(ren, 0, 8);
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) {
    co_trc2(ctx, 1, TRC_SH, "target_to_rgn_ren", "Target %s not in RGN.REN format", name);
    return false;
  }
  // Up to 8 characters on each side: a network id of 8 keeps its last one.
  std::memcpy(rgn, name, std::min<size_t>(static_cast<size_t>(dot - name), 8));
  std::memcpy(ren, dot + 1, strnlen(dot + 1, 8));
  co_trc2(ctx, 3, TRC_SH, "target_to_rgn_ren", "rgn is %.8s, ren is %.8s", rgn, ren);
  return true;
}

bool sh_addr_names(CO_CTX ctx, const QUEUE_ENTRY* e, SH_ADDR_NAMES* names, std::string* missing) {
  *names = {};
  SH_RGN_REN target{};
  const std::string dest = text_of(e->destination, sizeof e->destination);
  const std::string server = text_of(sh_tws(ctx)->server_name, sizeof sh_tws(ctx)->server_name);
  const std::string origin = text_of(e->req_id.server, sizeof e->req_id.server);
  const std::string originator = text_of(e->originator, sizeof e->originator);
  auto fail = [&](const std::string& name) {
    *missing = name;
    return false;
  };
  if (!rgn_ren_of(ctx, dest, &target)) return fail(dest);
  std::memcpy(names->target_ren, target.ren, sizeof target.ren);
  if (!rgn_ren_of(ctx, server, &names->server)) return fail(server);
  if (e->flags & RR_RGN_REN_ORG) {
    if (!target_to_rgn_ren(ctx, names->originator.rgn, names->originator.ren, originator.c_str()))
      return fail(originator);
  } else if (!rgn_ren_of(ctx, originator, &names->originator)) {
    return fail(originator);
  }
  co_trc2(ctx, 3, TRC_SH, "sh_add_addrlist", "RGN.REN name for originator %s is %.8s.%.8s", originator.c_str(),
          names->originator.rgn, names->originator.ren);
  if (!rgn_ren_of(ctx, origin, &names->origin_server)) return fail(origin);
  co_trc2(ctx, 3, TRC_SH, "sh_add_addrlist", "RGN.REN name for origin_server %s is %.8s.%.8s", origin.c_str(),
          names->origin_server.rgn, names->origin_server.ren);
  return true;
}

void add_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t size, const SH_ADDR_NAMES& names) {
  std::memset(entry->connection, 0, sizeof entry->connection);
  uint8_t list[SH_ADDR_LIST_LEN] = {};
  std::memcpy(list + 0, &names.originator, sizeof names.originator);
  std::memcpy(list + 64, &names.origin_server, sizeof names.origin_server);
  store16le(list + 80, 1);
  std::memcpy(list + 84, &names.server, sizeof names.server);
  store16le(list + 100, 1);
  std::memcpy(list + 104, names.target_ren, sizeof names.target_ren);
  co_trc2(ctx, 3, TRC_SH, "add_addrlist", "add V_ADDRESS_LIST vector");
  void* at = co_qadd_vect(ctx, entry, size, V_ADDRESS_LIST, SH_ADDR_LIST_LEN);
  if (at == nullptr) sh_log_and_abort(ctx, kPtAddrList, size);
  std::memcpy(at, list, sizeof list);
}

void sh_bld_inst_rpt(CO_CTX ctx, const QUEUE_ENTRY* r, const SH_ADDR_NAMES& names, QUEUE_ENTRY* t, uint32_t size) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(t, 0, size);
  std::memcpy(t->originator, r->originator, sizeof t->originator);
  std::memcpy(t->destination, r->destination, sizeof t->destination);
  std::memcpy(t->final_destination, r->final_destination, sizeof t->final_destination);
  t->submitted = r->submitted;
  t->sna_seq_no = r->sna_seq_no;
  t->status_date_time = r->status_date_time;
  t->category = QE_REPORT;
  sh_reset_schedule(t);
  t->local_origin = 1;
  t->original_reqid = 1;
  if (r->user[0] != '\0')
    std::memcpy(t->user, r->user, sizeof t->user);
  else
    co::bytes::field_put(t->user, kAdministrator);
  t->ng_kind = 4;
  for (size_t i : {0, 3, 6, 9}) t->ng_values[i] = QE_NO_UFID;
  t->dc_names.data_ufid.file_id = QE_NO_UFID;
  t->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  t->dc_names.fetch_kind = t->dc_names.stored_kind = t->dc_names.delete_kind = kNoName;
  std::memcpy(t->req_id.server, sh_tws(ctx)->server_name, sizeof t->req_id.server);
  std::memcpy(t->req_id.user, t->user, sizeof t->user);
  t->type = Q_INSTALL_RPT;
  install_type_data(ctx, t->type_data);
  uint8_t* end = reinterpret_cast<uint8_t*>(t) + QE_FIXED_LEN;
  store16le(end, CO_V_END);
  store16le(end + 2, 0);
  add_addrlist(ctx, t, size, names);
}

bool sh_reboot_comp(CO_CTX ctx, QUEUE_ENTRY* entry, const togen*, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Destination target is %.64s", entry->destination);
  const bool in_queue = entry->type == Q_REBOOT_COMP;
  if (sh_res_part(ctx, entry)->status != 0) {
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Unsuccessfull reboot report ... remove it");
    if (in_queue) delete_report(ctx, recid, kPtFailedDelete);
    return true;
  }
  SH_ADDR_NAMES names;
  std::string missing;
  if (!sh_addr_names(ctx, entry, &names, &missing)) {
    log_not_completed(ctx, entry, missing);
    return false;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Successfull reboot ... queue status is %hu", entry->status);
  SH_OWN_QUEUE rbt(ctx, SH_REBOOT_QUEUE, kPtRbtOpen);
  // Room for the report services' result vectors beside the template.
  std::vector<uint8_t> buffer(std::max<size_t>(size_t{length} + SH_INST_RPT_EXTRA, SH_MAX_ENTRY));
  if (entry->status != SH_ST_REBOOT_PREPARED) {
    if (!prepare(ctx, entry, names, rbt.get(), buffer)) {
      if (in_queue) delete_report(ctx, recid, kPtNothingDelete);
      return true;
    }
    entry->status = SH_ST_REBOOT_PREPARED;
    if (in_queue) {
      if (uint16_t rc = co_update_secq(ctx, sh_tws(ctx)->input_q, entry, length, recid); rc != 0)
        sh_log_and_abort(ctx, kPtPrepared, rc);
    } else {
      co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "no queues to update because it is an updcm rpt");
    }
  }
  send_prepared(ctx, rbt.get(), buffer);
  if (in_queue) {
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Cancel reboot report from SHIPT");
    delete_report(ctx, recid, kPtDoneDelete);
  } else {
    co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "no queues to delete because it is an updcm rpt");
    entry->status = kStReceived;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_reboot_comp", "Close install_rpt queue");
  return true;
}
