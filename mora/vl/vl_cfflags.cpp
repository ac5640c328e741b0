// The checks of an install request against the flags its change files carry
// in their envelopes: how each file may be installed (removability, disk
// area, interactive scheduling, history reset), the software-history reset
// of the whole target, and the files that are to be authorized to it.
//
// Only installs (types 1 and 11) are held to the flags; every other request
// passes. Each check opens the request's change files through the shared
// work records, so one validation opens them once.
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr uint16_t kServiceArea = 48;
constexpr uint8_t kStateMask = 0x0F;
constexpr uint8_t kAuthorizeAll = 1;

bool is_install(uint16_t type) { return type == Q_INSTALL_REQ || type == Q_SINSTALL_REQ; }

// Installs of catalogued files are held to the flags; an install has no
// uncataloged form, so its uncataloged-file flags waive nothing.
bool held_to_flags(const QUEUE_ENTRY* request) { return is_install(request->type) && !vl_uncat_only(request); }

uint16_t option(const QUEUE_ENTRY* request, size_t off) {
  const size_t at = (request->type == Q_SINSTALL_REQ ? QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF : 0) + off;
  return co::bytes::load16le(request->type_data + at);
}

bool before_today(CO_CTX ctx, const mrx_date& date) {
  mrx_date today{};
  mrx_time now{};
  co_date_time(ctx, &today, &now);
  return co_date_diff(ctx, &date, &today) < 0;
}

// An interactive file needs someone at the target: it may be installed only
// by a request whose time was not chosen for it (a schedule that has passed,
// or neither a schedule time nor an execution window).
bool interactive_allowed(CO_CTX ctx, const QUEUE_ENTRY* request) {
  const date_time& sched = request->sched_date_time;
  const QE_EXEC_WINDOW& window = request->exec_time_wnd;
  if (request->flags & VL_EXPLICIT_SCHEDULE) return before_today(ctx, sched.date);
  if (co_date_diff(ctx, &window.notbef.date, &sched.date) != 0 || window.notaft.date.year != CO_NO_YEAR)
    return before_today(ctx, window.notbef.date);
  date_time at = sched;
  if (at.time.zone != window.notbef.time.zone) co_loc_gmt(ctx, &at, 'G');
  const bool same_time = at.time.hour == window.notbef.time.hour && at.time.minute == window.notbef.time.minute &&
                         at.time.second == window.notbef.time.second;
  const mrx_time& end = window.notaft.time;
  const bool no_end_time = end.hour == CO_NO_HOUR && end.minute == CO_NO_HOUR && end.second == CO_NO_HOUR;
  return same_time && no_end_time;
}

uint32_t refuse_flag(CO_CTX ctx, const QUEUE_ENTRY* request, uint16_t msg, uint32_t sense) {
  vl_log_file5(ctx, msg, &request->dc_names.stored_name.glob, request->type);
  return sense;
}

bool resets_history(const VL_CFDATA* files, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i)
    if (files[i].env.flags & CF_FLAG_SW_HISTORY_RESET) return true;
  return false;
}

bool blocks_reset(uint8_t state) {
  switch (state & kStateMask) {
    case CM_INSTALL_IP:
    case CM_I_R_ACTIVE:
    case CM_I_R_INACTIVE:
    case CM_I_NR_INACTIVE:
    case CM_R_INACTIVE:
    case CM_UI_INACTIVE:
    case CM_I_R_REBOOT:
      return true;
    default:
      return false;
  }
}

// Reads the target's CM statuses, all in one record, for a file in an
// intermediate state: 0, a refusal (0x40000) or a system error. A status
// kept for a file is one of a catalogued file (the catalog keeps an entry
// while any target has a status of it), and a file without one counts as
// authorised at most, which blocks nothing.
uint32_t scan_for_reset(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense) {
  // Room for every entry the target's record can hold; entries freed in it
  // are not written and read as zero, a state that blocks nothing.
  const auto* counts = reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl);
  const uint32_t room = (counts->num_cats_allowed + 1) * static_cast<uint32_t>(sizeof(uint32_t));
  co::TaskMemory buffer(ctx, room, "VLCMSLST", CO_TSKMEM);
  if (!buffer.get()) return vl::sys_error(ctx, 23, 0);
  const std::string target = vl::text(request->destination);
  auto* statuses = buffer.get<uint32_t>();
  uint32_t count = 0;
  const uint16_t read = db_cm_by_trg(ctx, target.c_str(), statuses, room, &count);
  if (read == DBE_NOT_FOUND) return 0;
  if (read != 0) return vl::sys_error(ctx, 19, read);
  for (uint32_t i = 0; i < count; ++i) {
    if (!blocks_reset(static_cast<uint8_t>(statuses[i]))) continue;
    *sense = VL_SENSE_HISTORY_STATE;
    co_log2(ctx, KVXVL047E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", vl::req_text(ctx, request->type).c_str(),
            target.c_str());
    return VL_CHK_HSTRY_RST;
  }
  return 0;
}

}  // namespace

uint32_t vl_manage_cfflag(CO_CTX ctx, const CF_ENVELOPE* env, const QUEUE_ENTRY* request) {
  CO_TRACE_FUNCTION(ctx);
  const uint32_t flags = env->flags;
  const uint16_t removability = option(request, VL_OPT_REMOVABILITY);
  const uint16_t area = option(request, VL_OPT_DISK_AREA);
  if ((flags & CF_FLAG_NOT_REMOVABLE) && (removability == 16 || removability == 32))
    return refuse_flag(ctx, request, KVXVL043E, VL_SENSE_NOT_REMOVABLE);
  if ((flags & CF_FLAG_NOT_ACTIVABLE) && area == kServiceArea)
    return refuse_flag(ctx, request, KVXVL044E, VL_SENSE_NOT_ACTIVABLE);
  if ((flags & CF_FLAG_INTERACTIVE) && !interactive_allowed(ctx, request))
    return refuse_flag(ctx, request, KVXVL045E, VL_SENSE_INTERACTIVE);
  if ((flags & CF_FLAG_SW_HISTORY_RESET) && area == kServiceArea)
    return refuse_flag(ctx, request, KVXVL048E, VL_SENSE_HISTORY_AREA);
  return 0;
}

uint32_t vl_chk_file_sign(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                          cat_entry** cat_slot, VL_CFDATA** cf_slot) {
  CO_TRACE_FUNCTION(ctx);
  if (!held_to_flags(request)) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_CHK_FILE_SIGN)) return rc;
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t i = 0; i < n; ++i) {
    if (uint32_t refused = vl_manage_cfflag(ctx, &(*cf_slot)[i].env, request)) {
      *sense = refused;
      return VL_CHK_FILE_SIGN;
    }
  }
  return 0;
}

uint32_t vl_chk_hstry_rst(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, cat_entry** cat_slot,
                          VL_CFDATA** cf_slot) {
  CO_TRACE_FUNCTION(ctx);
  if (!held_to_flags(request)) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_CHK_HSTRY_RST)) return rc;
  if (!resets_history(*cf_slot, vl::n_files(ctx, request))) return 0;
  request->history_reset = 1;
  const uint32_t rc = scan_for_reset(ctx, request, sense);
  if (rc != 0) request->history_reset = 0;
  return rc;
}

uint32_t vl_chk_cf_flags(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot) {
  CO_TRACE_FUNCTION(ctx);
  if (!held_to_flags(request)) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_CHK_CF_FLAGS)) return rc;
  const bool all = static_cast<const BN_CFG*>(co_croca(ctx, 1))->authorize == kAuthorizeAll;
  const std::string type_text = vl::req_text(ctx, request->type);
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t i = 0; i < n; ++i) {
    const CF_ENVELOPE& env = (*cf_slot)[i].env;
    if (!all && !(env.flags & CF_FLAG_AUTHORIZE_ALL)) continue;
    if (uint32_t rc = vl_get_tgtcfg(ctx, request, sense, tgtcfg_slot, VL_CHK_CF_FLAGS)) return rc;
    const std::string target = vl::text((*tgtcfg_slot)->fixed.target_name);
    if (auth_cfflags(ctx, &env.global_name, target.c_str(), type_text.c_str()) != 0) {
      *sense = VL_SENSE_AUTHORIZE;
      if (failing) *failing = env.global_name;
      return VL_CHK_CF_FLAGS;
    }
  }
  return 0;
}

uint16_t auth_cfflags(CO_CTX ctx, const dc_glob* name, const char* target, const char* type_text) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t rc = auth_cf_to_trg(ctx, name, target, type_text);
  if (rc != 0)
    co_log2(ctx, KVXVL050E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", type_text, vl::dotted(ctx, name).c_str(), target);
  return co_trc_fn_.ret(rc);
}

uint16_t auth_cf_to_trg(CO_CTX ctx, const dc_glob*, const char* target, const char*) {
  CO_TRACE_FUNCTION(ctx);
  TRG_CNTL rec{};
  return co_trc_fn_.ret(vl::read_target(ctx, target, &rec));
}
