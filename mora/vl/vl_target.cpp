// The checks of a request that look at its targets rather than at its
// change files: the targets exist; the user's target and data access keys
// cover them; the kind and mode of the destination allow the request; a
// request from another server comes from a focal point; the destination
// (or, for a fetch, the originator) is authorized for the change file.
//
// Each check answers 0 when it passes, its own flag bit (or the value the
// caller names as its mode) on a refusal, with the sense code stored and
// one message logged, and VL_SYSTEM_ERROR when a record cannot be read.
// The work records they fetch stay in their slots for the later checks.
#include <cstring>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

// The two configuration values for which check_cm_kind tests the destination type against the
// wider mask 0xA0; any other configuration gets 0x20.
constexpr uint8_t kCfgRemoteAdminServer = 4;
constexpr uint8_t kCfgRemoteAdminBase = 5;

bool is_remote(uint8_t type) { return type & DB_TARGET_REMOTE; }
// Q_RET_INV_REQ is tested apart, so it goes through the change management checks whatever vl_is_cm
// answers. That call also writes a trace line each time.
bool is_cm_like(CO_CTX ctx, uint16_t type) { return vl_is_cm(ctx, type) || type == Q_RET_INV_REQ; }
bool has_text(const char* s) { return s && *s; }

// Shared refusal of vl_chk_trgt_ak. The mode that the caller asked for is handed back as the
// result, so the caller can tell which of the two key checks failed.
uint32_t refuse_keys(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, const std::string& target,
                     uint32_t mode) {
  co_trc2(ctx, 2, TRC_VL, "vl_chk_trgt_ak", "Access Key check failed - exit with error");
  *sense = VL_SENSE_ACCESS_KEY;
  co_log_corr(ctx, KVXVL055E, "%s|%s|%s", vl::text(request->req_id.user).c_str(), target.c_str(),
             vl::req_text(ctx, request->type).c_str());
  return mode;
}

// The first of the entries whose data access key the user does not hold;
// null when the user holds every one.
const cat_entry* first_unheld(const cat_entry* entries, uint16_t n, uint32_t user_dak) {
  // Every bit of an entry's mask must be held, not just one: a mask of 0x6 against user keys 0x4
  // leaves 0x4, which differs from 0x6, so that entry is returned. A mask of 0 asks for nothing
  // and passes for any user.
  for (uint16_t i = 0; i < n; ++i)
    if ((entries[i].dak_mask & user_dak) != entries[i].dak_mask) return &entries[i];
  return nullptr;
}

// Returns a reference, so entry 1 must be present by the time a check asks for it.
const BN_CFG& base_cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

// A list that is absent counts as empty. For vl_chk_fcl_pnt either case switches off the focal
// point check of a store request.
bool focal_list_empty(CO_CTX ctx) {
  const auto* list = static_cast<const DB_FOCAL_LIST*>(co_croca(ctx, 24));
  return !list || list->count == 0;
}

// Is the target at this address a focal point?
bool focal_at(CO_CTX ctx, const DB_RR& rr) {
  // Any failure to read the record, not only a missing one, answers false, so the originator is
  // then not accepted as a focal point through this address.
  TRG_CNTL rec{};
  return db_trg_from_rr(ctx, reinterpret_cast<const char*>(&rr), &rec, sizeof rec) == 0 &&
         (rec.mode & DB_TARGET_FOCAL);
}

// Pull and FDISC mode targets take change management only from themselves;
// a target of another server takes it from here only where this server
// manages remote targets, and never in focal-point mode.
uint32_t check_cm_kind(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, const TRG_CNTL& dest) {
  const uint16_t type = request->type;
  // A target that asks for its own change has the same originator and destination, and this is
  // what lets it past the pull and FDISC refusals below.
  const bool from_other = vl::text(request->originator) != vl::text(request->destination);
  // Q_UPDCM_REQ is exempt from both modes, Q_RET_INV_REQ from pull mode only.
  const bool pull = (dest.mode & DB_TARGET_PULL) && type != Q_UPDCM_REQ && type != Q_RET_INV_REQ && from_other;
  const bool fdisc = (dest.mode & VL_MODE_FDISC) && type != Q_UPDCM_REQ && from_other;
  if (pull || fdisc) {
    *sense = VL_SENSE_PULL_MODE;
    co_log_corr(ctx, (dest.mode & DB_TARGET_PULL) ? KVXVL005E : KVXVL140E, "%s", vl::req_text(ctx, type).c_str());
    return VL_CHK_TRGT_TYPES;
  }
  const uint8_t config = base_cfg(ctx).configuration;
  // The destination passes when it has at least one bit of this mask. A type of 0x80 gives 0x80
  // under 0xA0 and passes, but gives 0 under 0x20 and is refused.
  const uint8_t managed = (config == kCfgRemoteAdminServer || config == kCfgRemoteAdminBase) ? 0xA0 : 0x20;
  // The remaining rule concerns only requests that start here; those from another server are
  // judged by vl_chk_fcl_pnt, which in turn lets local ones through.
  if (!request->local_origin) return 0;
  if ((dest.type & managed) && !(dest.mode & DB_TARGET_FOCAL)) return 0;
  co_trc2(ctx, 2, TRC_VL, "vl_chk_trgt_typs", "Failed remote CM check");
  *sense = VL_SENSE_TARGET_KIND;
  co_log_corr(ctx, KVXVL032E, "%s", vl::req_text(ctx, type).c_str());
  return VL_CHK_TRGT_TYPES;
}

// A fetch to a file destination of another server needs an originator
// known in the distribution network by RGN and REN. An originator of this
// server has this server's network name as its RGN, and an empty one there
// stands for this server (as in an address), so only an originator of
// another server can lack its RGN.
uint32_t check_fetch_kind(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, const TRG_CNTL& dest,
                          const char* file_dest) {
  if (request->type != QE_TYPE_FETCH || !has_text(file_dest)) return 0;
  TRG_CNTL fd{};
  // A file destination that cannot be read counts as not remote here; reporting it is the task of
  // vl_chk_targets.
  const bool fd_remote = vl::read_target(ctx, file_dest, &fd) == 0 && is_remote(fd.type);
  // With neither the destination nor the file destination on another server, the originator's
  // network names are not needed.
  if (!is_remote(dest.type) && !fd_remote) return 0;
  TRG_CNTL org{};
  const std::string originator = vl::text(request->originator);
  if (vl::read_target(ctx, originator, &org) != 0) return 0;
  const std::string text = vl::req_text(ctx, request->type);
  if (org.rr.rgn[0] == '\0' && !(org.type & DB_TARGET_LOCAL)) {
    *sense = VL_SENSE_TARGET_KIND;
    co_log_corr(ctx, KVXVL030E, "%s", text.c_str());
    return VL_CHK_TRGT_TYPES;
  }
  if (org.rr.ren[0] == '\0') {
    *sense = VL_SENSE_TARGET_KIND;
    co_log_corr(ctx, KVXVL025E, "%.64s|%s", originator.c_str(), text.c_str());
    return VL_CHK_TRGT_TYPES;
  }
  return 0;
}

// Which target must hold the authorization mark for the file.
enum class AuthRule { none, dest, dest_unless_remote, originator, originator_unless_source };

// Chooses whose CM status record must carry CMS_AUTHORISED. For a fetch it is the originator's;
// without RR_RETRIEVE the originator is excused when it is itself the source. Types not listed,
// such as a store, need no mark at all.
AuthRule auth_rule(const QUEUE_ENTRY* request) {
  switch (request->type) {
    case Q_INSTALL_REQ: case Q_REMOVE_REQ: case Q_ACCEPT_REQ: case Q_INITIATE_REQ: case Q_SINSTALL_REQ:
    case Q_SINITIATE_REQ: return AuthRule::dest;
    case Q_DELETE_REQ: return AuthRule::dest_unless_remote;
    case QE_TYPE_FETCH:
      return (request->flags & RR_RETRIEVE) ? AuthRule::originator : AuthRule::originator_unless_source;
    default: return AuthRule::none;
  }
}

uint32_t refuse_auth(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                     const std::string& target, uint32_t mode) {
  const dc_glob* file = vl::file_name(request);
  *sense = VL_SENSE_NOT_AUTH;
  // The caller may pass null when it does not want the name of the refused file.
  if (failing) *failing = *file;
  co_log_corr(ctx, KVXVL026E, "%s|%s|%s", vl::dotted(ctx, file).c_str(), target.c_str(),
             vl::req_text(ctx, request->type).c_str());
  return mode;
}

}  // namespace

// Confirms that the destination, and the file destination if one is given, have target records.
// The destination's record is left in work->tgtcfg, the slot that the key, kind and authorization
// checks use too.
uint32_t vl_chk_targets(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, VL_WORK* work, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, VL_CHK_TARGETS);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_targets", "Request destination invalid - exit");
    return rc;
  }
  if (!has_text(file_dest)) return 0;
  TRG_CNTL fd{};
  const uint16_t db_rc = vl::read_target(ctx, file_dest, &fd);
  if (db_rc == 0) return 0;
  *sense = VL_SENSE_NO_TARGET;
  // Only a record that is not there refuses the request; any other database error says nothing
  // about the target and is reported as a system error.
  if (db_rc != DBE_NOT_FOUND) return vl::sys_error(ctx, 28, db_rc);
  co_log_corr(ctx, KVXVL012W, "%s|%s", vl::req_text(ctx, request->type).c_str(), file_dest);
  return VL_CHK_TARGETS;
}

// Compares the user's target access keys with those of one target, picked by request type and
// mode. A fetch has two targets to cover and so needs two calls: VL_CHK_SRC_TRGT_AK tests
// request->destination, VL_CHK_TRGT_AK tests file_dest. Other types are tested only under
// VL_CHK_TRGT_AK, against their destination.
uint32_t vl_chk_trgt_ak(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, uint32_t user_tak, VL_WORK* work,
                        uint32_t mode, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t required = 0;
  std::string target;
  const bool fetch = request->type == QE_TYPE_FETCH;
  const bool own_keys = fetch ? mode == VL_CHK_SRC_TRGT_AK : mode == VL_CHK_TRGT_AK;
  if (own_keys) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_trgt_ak", fetch ? "Check File Source TAK" : "Check TAK");
    const uint32_t rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, mode);
    if (rc != 0) return rc;
    required = work->tgtcfg->fixed.trg_acc_keys;
    target = vl::text(request->destination);
  } else if (fetch && mode == VL_CHK_TRGT_AK && has_text(file_dest)) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_trgt_ak", "Check File Destination TAK");
    TRG_CNTL fd{};
    if (vl::read_target(ctx, file_dest, &fd) != 0) return VL_SYSTEM_ERROR;
    required = fd.trg_acc_keys;
    target = file_dest;
  } else {
    // Nothing to compare: a fetch without a file destination, or a mode that does not apply to
    // this request type.
    return 0;
  }
  // All required keys must be held: 0x5 required against 0x4 held gives 0x4 and is refused, while
  // 0 required passes for everyone.
  if ((user_tak & required) == required) return 0;
  return refuse_keys(ctx, request, sense, target, mode);
}

// Checks the user's data access keys against the catalog entry of each file in an install, or of
// the single file named by the other listed types. Types outside the switch pass unchecked. The
// first entry not covered is the one reported.
uint32_t vl_chk_data_ak(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t user_dak,
                        VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  const cat_entry* unheld = nullptr;
  // Declared outside the switch because unheld may point at it, and is still read after the switch
  // for the refusal message.
  cat_entry own{};
  switch (request->type) {
    case Q_INSTALL_REQ: {
      const uint32_t rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(&work->cat),
                                           vl_get_cat, sizeof(cat_entry), 1, VL_CHK_DATA_AK);
      if (rc != 0) return rc;
      unheld = first_unheld(work->cat, vl::n_files(ctx, request), user_dak);
      break;
    }
    case Q_REMOVE_REQ: case Q_ACCEPT_REQ: case Q_INITIATE_REQ: case QE_TYPE_STORE: case Q_EXECPLAN_REQ:
    case Q_AUTHORIZE_REQ: case Q_UNAUTHORIZE_REQ: case Q_UPDCM_REQ: case QE_TYPE_FETCH: {
      const uint16_t rc = fs_match_name(ctx, vl::file_name(request), &own);
      if (rc != 0) {
        co_trc2(ctx, 2, TRC_VL, "vl_chk_data_ak", "Catalog entry DAK retrieval failed - exit");
        return rc;
      }
      unheld = first_unheld(&own, 1, user_dak);
      break;
    }
    default: return 0;
  }
  if (!unheld) return 0;
  *sense = VL_SENSE_ACCESS_KEY;
  if (failing) *failing = unheld->glob;
  co_log_corr(ctx, KVXVL054E, "%s|%s|%s", vl::text(request->req_id.user).c_str(),
             vl::dotted(ctx, &unheld->glob).c_str(), vl::req_text(ctx, request->type).c_str());
  return VL_CHK_DATA_AK;
}

// Refuses a destination of the UI kind for every request type, then splits: change management
// types and Q_RET_INV_REQ go to check_cm_kind, the rest to check_fetch_kind, which passes
// everything but a fetch with a file destination.
uint32_t vl_chk_trgt_typs(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, VL_WORK* work, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  const uint32_t rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, VL_CHK_TRGT_TYPES);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_trgt_typs", "Unable to get target config file - terminating");
    return rc;
  }
  const TRG_CNTL& dest = work->tgtcfg->fixed;
  // The kind is a value inside the masked bits, not a flag of its own, so it is compared after
  // masking rather than tested with a single AND.
  if ((dest.type & VL_TYPE_MASK) == VL_TYPE_UI) {
    *sense = VL_SENSE_TARGET_KIND;
    co_log_corr(ctx, KVXVL018E, "%s", vl::req_text(ctx, request->type).c_str());
    return VL_CHK_TRGT_TYPES;
  }
  if (is_cm_like(ctx, request->type)) return check_cm_kind(ctx, request, sense, dest);
  return check_fetch_kind(ctx, request, sense, dest, file_dest);
}

// For a request from another server, requires the originator to be a focal point if the request is
// change management, a delete, or a store whose mode is not 2 while the focal list has entries.
// Other types pass.
uint32_t vl_chk_fcl_pnt(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  if (request->local_origin) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_fcl_pnt", "Locally originated request - allow it");
    return 0;
  }
  const std::string originator = vl::text(request->originator);
  const bool cm = is_cm_like(ctx, request->type);
  bool checked = cm;
  if (request->type == Q_DELETE_REQ) {
    checked = true;
  } else if (request->type == QE_TYPE_STORE) {
    uint16_t store_mode;
    // Copied bytewise because the field sits at an offset in raw type data, where a direct 16-bit
    // read could be misaligned.
    std::memcpy(&store_mode, request->type_data + 2, sizeof store_mode);
    checked = store_mode != 2 && !focal_list_empty(ctx);
  }
  if (!checked || vl_is_rem_admin(ctx, originator.c_str(), (request->flags & RR_RGN_REN_ORG) ? 1 : 0)) return 0;
  *sense = VL_SENSE_NOT_FOCAL;
  co_log_corr(ctx, cm ? KVXVL053E : KVXVL052E, "%s|%s", vl::req_text(ctx, request->type).c_str(),
             originator.c_str());
  return VL_CHK_FOCAL_PNT;
}

// Finds the network address of the named target and asks whether a focal point is there. With
// rgn_ren_form the name itself is the address, split at its first dot; otherwise the address comes
// from the target's record.
int16_t vl_is_rem_admin(CO_CTX ctx, const char* name, uint16_t rgn_ren_form) {
  CO_TRACE_FUNCTION(ctx);
  DB_RR dsu{};
  const std::string_view n = name ? name : "";
  if (rgn_ren_form) {
    const size_t dot = n.find('.');
    const std::string_view rgn = n.substr(0, dot);
    const std::string_view ren = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    co::bytes::field_put_padded(dsu.rgn, sizeof dsu.rgn, rgn, '\0');
    co::bytes::field_put_padded(dsu.ren, sizeof dsu.ren, ren, '\0');
  } else {
    TRG_CNTL rec{};
    if (vl::read_target(ctx, n, &rec) == 0)
      dsu = rec.rr;
    else
      co_trc2(ctx, 2, TRC_VL, "vl_is_rem_admin", "db_get error. Could not check target configuration");
  }
  if (focal_at(ctx, dsu)) return 1;
  // Second try, with the RGN used as REN too: NETA.SRV1 is looked up first, then NETA.NETA. The
  // copy takes the size of ren, so rgn must be at least as long.
  std::memcpy(dsu.ren, dsu.rgn, sizeof dsu.ren);
  return focal_at(ctx, dsu) ? 1 : 0;
}

// Checks that the target chosen by auth_rule holds the authorization mark for the file. It reads
// request->superuser, so vl_read_sh_auth must have set that mark for this request beforehand.
uint32_t vl_chk_trgt_auth(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                          uint32_t mode) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request) || !request->local_origin || request->superuser) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_trgt_auth", "Host or superuser request.  Assumed authorized.");
    return 0;
  }
  const AuthRule rule = auth_rule(request);
  if (rule == AuthRule::none) return 0;

  uint32_t rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(&work->cms), vl_get_cm,
                                 sizeof(CM_STATUS), 1, mode);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_trgt_auth", "Test has failed - exit");
    return rc;
  }
  const std::string originator = vl::text(request->originator);
  const std::string destination = vl::text(request->destination);
  CM_STATUS org{};
  // The key keeps a pointer into originator, which therefore has to stay alive and unchanged until
  // db_get returns.
  CMS_KEY key{originator.c_str(), vl::file_name(request)};
  const uint16_t db_rc = db_get(ctx, DB_CMS, 2, &key, &org, sizeof org);
  // Absence is an answer here, not a failure: the check goes on with the zeroed org, whose status
  // 0 lacks the mark.
  if (db_rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_trgt_auth", "No CM status record for change file - assuming unauth.");
  } else if (db_rc != 0) {
    return vl::sys_error(ctx, 9, db_rc);
  }
  const uint8_t dest_state = work->cms[0].status;

  // With no status on either side, the file may not exist at all. The catalog is consulted so that
  // an unknown file is refused as not found rather than as not authorized; if it does have an
  // entry, the rules below decide.
  if (dest_state == 0 && org.status == 0) {
    if ((rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, mode)) != 0) return rc;
    rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(&work->cat), vl_get_cat,
                          sizeof(cat_entry), 0, mode);
    // Tested before the general case, or a failed read would be taken for a missing catalog entry.
    if (rc & VL_SYSTEM_ERROR) return rc;
    if (rc != 0) {
      // Only a fetch with RR_RETRIEVE has this rule, so no other request gets past a missing
      // catalog entry.
      if (rule == AuthRule::originator && is_remote(work->tgtcfg->fixed.type)) {
        co_trc2(ctx, 1, TRC_VL, "vl_chk_trgt_auth",
                "Retrieve to remote target %s with no catalog entry. Assumed authorized.", destination.c_str());
        return 0;
      }
      *sense = VL_SENSE_NOT_FOUND;
      vl_log_filename(ctx, KVXVL007E, *sense, failing, vl::file_name(request), request->type);
      return mode;
    }
  }

  const bool dest_auth = dest_state & CMS_AUTHORISED;
  const bool org_auth = org.status & CMS_AUTHORISED;
  switch (rule) {
    case AuthRule::originator:
      if (!org_auth) return refuse_auth(ctx, request, sense, failing, originator, mode);
      break;
    case AuthRule::originator_unless_source:
      if (!org_auth && originator != vl::text(request->source))
        return refuse_auth(ctx, request, sense, failing, originator, mode);
      break;
    case AuthRule::dest_unless_remote:
      // The branch above fetches the target record only when both statuses are 0, so this rule has
      // to ask for it itself before looking at the type.
      if ((rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, mode)) != 0) return rc;
      if (!dest_auth && !is_remote(work->tgtcfg->fixed.type))
        return refuse_auth(ctx, request, sense, failing, destination, mode);
      break;
    case AuthRule::dest:
      if (!dest_auth) return refuse_auth(ctx, request, sense, failing, destination, mode);
      break;
    case AuthRule::none: break;
  }
  return 0;
}
