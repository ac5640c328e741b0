// The checks on the names and catalog entries of a request's change files:
// global names fit for a CM operation, catalogued and committed entries, no
// install of a file stored compressed, the local file of an initiate on the
// server, the class of each file against the request type, date and time
// tokens, and the name forms a fetch cannot resolve.
//
// Invariants:
//  1. A request for uncataloged files only (vl_uncat_only) passes every check
//     here at once, except the file-existence check, which then probes the
//     uncataloged file itself.
//  2. A name that a client gives for a file on the server (an uncatalogued
//     file, the work file of a send-and-initiate) is opened only when it
//     lies inside the server's file area (vl::request_file); any other name
//     counts as missing, so a client cannot probe the server's file system
//     through the refusal.
//  3. Catalog entries come through the work records (vl_get_cat_or_cm): read
//     once per validation, and a read that fails has logged its own message.
#include <cstring>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_cattab.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr uint32_t kSenseWrongClass = 0x08380021;

bool is_install(uint16_t type) { return type == Q_INSTALL_REQ || type == Q_SINSTALL_REQ; }

template <class... T>
bool one_of(uint16_t type, T... types) {
  return ((type == types) || ...);
}

// The catalog entries of the request's files (main file first).
uint32_t catalog(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                 uint32_t missing) {
  return vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(&work->cat), vl_get_cat,
                          sizeof(cat_entry), 1, missing);
}

// The token position that a CM name of this kind must hold behind its
// subtree token s: the level of a refresh, the level of an update or fix.
bool lacks_level_tokens(const dc_glob& name, uint8_t s, int16_t kind) {
  if (kind == DB_CF_OTHER) return true;
  const size_t need = s + (kind == DB_CF_REFRESH ? 1 : 2);
  return need >= DC_GLOB_TOKENS || name.offset[need] == DC_GLOB_NONE || name.offset[need] == 0xFE;
}

// True when a token of the name holds "*" after its first character.
bool inner_wildcard(CO_CTX ctx, const dc_glob& name) {
  for (size_t t = 0; t < DC_GLOB_TOKENS && name.offset[t] != DC_GLOB_NONE; ++t) {
    const char* p = name.text + name.offset[t];
    const char* end = name.text + DC_GLOB_TEXT_LEN;
    bool first = true;
    while (p < end && *p) {
      if (*p == '*' && !first) return true;
      first = false;
      p += std::max<uint16_t>(1, co_mblen(ctx, p));
    }
  }
  return false;
}

uint32_t refuse_fetch(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint16_t msg) {
  const dc_glob* name = &request->dc_names.fetch_name;
  *sense = VL_SENSE_TARGET_KIND;
  *failing = *name;
  co_log_corr(ctx, msg, "%.64s|%s", vl::dotted(ctx, name).c_str(), vl::req_text(ctx, request->type).c_str());
  return VL_CHK_SPCL_TKNS;
}

// The local file that an initiate runs: its path, or "" when the name may
// not be opened. missing is set when the catalog fetch failed.
uint32_t initiate_file(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                       std::string* path) {
  if (vl_uncat_only(request)) {
    vl::request_file(ctx, request, path);
    return 0;
  }
  if (const uint32_t rc = catalog(ctx, request, sense, failing, work, VL_CHK_FILE_EXST)) return rc;
  if (request->type == Q_SINITIATE_REQ) {
    vl::request_file(ctx, request, path);
  } else if (vl::local_name(ctx, request, &work->cat[0], path) != 0) {
    path->clear();
  }
  return 0;
}

bool opens(CO_CTX ctx, const std::string& path) {
  if (path.empty()) return false;
  int32_t h = -1;
  if (co_open(ctx, path.c_str(), CO_O_RDONLY | CO_O_QUIET, &h) != 0) return false;
  co_close(ctx, h);
  return true;
}

}  // namespace

uint32_t vl_one_gfn_chk(CO_CTX ctx, const QUEUE_ENTRY* request, const dc_glob* name, uint32_t* sense,
                        dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  const uint8_t s = co_find_subtree(ctx, name);
  const bool bad = request->type == Q_UNINSTALL_REQ
                       ? s == 254
                       : s >= DC_GLOB_TOKENS || lacks_level_tokens(*name, s, db_get_type(ctx, name, s));
  if (!bad) return 0;
  co_trc2(ctx, 2, TRC_VL, "vl_one_gfn_chk", "Bad subtree indicator");
  *sense = VL_SENSE_BAD_NAME;
  vl_log_filename(ctx, KVXVL014E, *sense, failing, name, request->type);
  return VL_CHK_CM_GFN;
}

uint32_t vl_coreq_chk(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_ONE_FN check) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t n = 1;
  if (is_install(request->type)) {
    n = vl::n_files(ctx, request);
  } else if (!one_of(request->type, Q_REMOVE_REQ, Q_ACCEPT_REQ, Q_UNINSTALL_REQ)) {
    return vl::sys_error(ctx, 20, request->type);
  }
  for (uint16_t i = 0; i < n; ++i) {
    const dc_glob name = vl::file_of(request, i);
    if (const uint32_t rc = check(ctx, request, &name, sense, failing)) return rc;
  }
  return 0;
}

uint32_t vl_chk_cm_gfn(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request)) return 0;
  if (!one_of(request->type, Q_INSTALL_REQ, Q_REMOVE_REQ, Q_ACCEPT_REQ, Q_SINSTALL_REQ, Q_UNINSTALL_REQ)) {
    co_trc2(ctx, 1, TRC_VL, "vl_chk_cm_gfn", "No name check required");
    return 0;
  }
  return vl_coreq_chk(ctx, request, sense, failing, vl_one_gfn_chk);
}

uint32_t vl_chk_cataloged(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request)) return 0;
  if (!one_of(request->type, Q_INSTALL_REQ, Q_INITIATE_REQ, QE_TYPE_FETCH, Q_SINSTALL_REQ, Q_SINITIATE_REQ))
    return 0;
  if (request->type == QE_TYPE_FETCH) {
    const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
    if (vl::text(request->destination) != co::bytes::field_get(cfg->name)) {
      co_trc2(ctx, 1, TRC_VL, "vl_chk_cataloged", "fetch req whose source is not the local server skip check");
      return 0;
    }
  }
  if (const uint32_t rc = catalog(ctx, request, sense, failing, work, VL_CHK_CATALOGED)) return rc;
  if (work->cat[0].not_committed == 0) return 0;
  co_trc2(ctx, 2, TRC_VL, "vl_chk_cataloged", "entry not committed");
  *sense = VL_SENSE_CF_INVALID;
  co_log_corr(ctx, KVXVL141E, "%s", vl::req_text(ctx, request->type).c_str());
  return 1;
}

uint32_t vl_chk_compressd(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request) || !is_install(request->type)) return 0;
  if (const uint32_t rc = catalog(ctx, request, sense, failing, work, VL_CHK_COMPRESSED)) return rc;
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t i = 0; i < n; ++i) {
    if (work->cat[i].caller91 != VL_STORED_COMPRESSED) continue;
    co_trc2(ctx, 2, TRC_VL, "vl_chk_compressd", "Compressed file found - exit with error");
    *sense = VL_SENSE_BAD_NAME;
    const dc_glob name = vl::file_of(request, i);
    vl_log_filename(ctx, KVXVL039E, *sense, failing, &name, request->type);
    return VL_CHK_COMPRESSED;
  }
  return 0;
}

uint32_t vl_chk_file_exst(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  if (!one_of(request->type, Q_INITIATE_REQ, Q_SINITIATE_REQ)) return 0;
  std::string path;
  if (const uint32_t rc = initiate_file(ctx, request, sense, failing, work, &path)) return rc;
  if (opens(ctx, path)) return 0;
  *sense = VL_SENSE_NOT_FOUND;
  if (vl_uncat_only(request)) {
    vl_log_file4(ctx, KVXVL008E, *sense, vl::given_name(request).c_str(), request->type);
  } else {
    vl_log_filename(ctx, KVXVL008E, *sense, failing, &request->dc_names.stored_name.glob, request->type);
  }
  return VL_CHK_FILE_EXST;
}

uint32_t vl_chk_file_clss(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t type = request->type;
  if (vl_uncat_only(request) || !one_of(type, Q_INSTALL_REQ, Q_INITIATE_REQ, Q_SINSTALL_REQ, Q_SINITIATE_REQ, Q_UPDCM_REQ))
    return 0;
  if (const uint32_t rc = catalog(ctx, request, sense, failing, work, VL_CHK_FILE_CLSS)) return rc;
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t i = 0; i < n; ++i) {
    const uint32_t cls = work->cat[i].obj_type & CLASS_MASK;
    uint16_t msg = 0;
    if (is_install(type)) {
      if (cls != CLASS_SOFTWARE && cls != CLASS_SHARE) msg = KVXVL038E;
    } else if (type == Q_UPDCM_REQ) {
      const uint8_t state = request->type_data[vl::kNewStateOff];
      if (cls != CLASS_SOFTWARE && state != CM_NONE && state != CM_DISTRIBUTED) msg = KVXVL134E;
    } else if (cls != CLASS_PROCEDURE) {
      msg = KVXVL041E;
    }
    if (msg == 0) continue;
    *sense = kSenseWrongClass;
    const dc_glob name = vl::file_of(request, i);
    vl_log_filename(ctx, msg, *sense, failing, &name, type);
    return VL_CHK_FILE_CLSS;
  }
  return 0;
}

uint32_t vl_one_date_time(CO_CTX ctx, const QUEUE_ENTRY* request, const dc_glob* name, uint32_t* sense,
                          dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  dc_glob copy = *name;
  const uint32_t rc = fs_resolve_cm(ctx, &copy, 0);
  if (rc == 0) return 0;
  *sense = rc;
  vl_log_filename(ctx, KVXVL036E, rc, failing, name, request->type);
  return VL_CHK_DATE_TIME;
}

uint32_t vl_chk_date_time(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request) || !one_of(request->type, Q_INSTALL_REQ, Q_REMOVE_REQ, Q_ACCEPT_REQ, Q_SINSTALL_REQ))
    return 0;
  return vl_coreq_chk(ctx, request, sense, failing, vl_one_date_time);
}

uint32_t vl_chk_spcl_tkns(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                          const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request) || request->type != QE_TYPE_FETCH) return 0;
  if (const uint32_t rc = vl_get_tgtcfg(ctx, request, sense, &work->tgtcfg, VL_CHK_SPCL_TKNS)) return rc;
  const bool remote_target = work->tgtcfg->fixed.type & DB_TARGET_REMOTE;
  TRG_CNTL dest{};
  const bool remote_dest =
      file_dest && *file_dest && vl::read_target(ctx, file_dest, &dest) == 0 && (dest.type & DB_TARGET_REMOTE);
  if (remote_target || remote_dest) {
    if (remote_target && inner_wildcard(ctx, request->dc_names.fetch_name))
      return refuse_fetch(ctx, request, sense, failing, KVXVL034E);
    return 0;
  }
  dc_glob expanded;
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  uint16_t xflags = 0;
  if (fs_expand_name(ctx, &request->dc_names.fetch_name, &expanded, kinds, &xflags, 0, 0) == 0 &&
      (xflags & FS_XF_SRV_TGT))
    return refuse_fetch(ctx, request, sense, failing, KVXVL035E);
  return 0;
}
