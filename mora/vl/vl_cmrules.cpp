// The CM status check and its rules per request type: the maintenance-level
// rule between two files of one component (vl_maint_chk), the install rule
// (the request's own files against each other, then against the files of
// the same components on the target), remove/accept, uninstall, and the
// verify-CM check.
//
// Names of maintained software, subtree token at index s:
//   kind      level   base level   version
//   REF       s+1     -            s+2
//   UPD       s+2     s+1          s+3
//   FIX       s+1     -            s+3
// Level order: the longer text is the higher level, then byte order
// ("10" > "9", "A1" > "9").
//
// Invariants:
//  1. A refusal stores its sense code and failing name, logs one message and
//     returns VL_CHK_CM_STATUS (VL_CHK_VERIFY_CM for verify-CM).
//  2. The catalog list buffer is task memory, freed on every path.
#include <cstring>
#include <string_view>

#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr uint8_t kStateMask = 0x0F;
constexpr uint8_t kErrorState = 0x20;
constexpr uint8_t kBackLevel = 0x40;
constexpr uint16_t kNoRelation = 1, kDisallows = 2, kVersionDiffers = 4;
constexpr uint16_t kNeedsBase = 1, kSatisfiedInRequest = 3, kSatisfiedOnTarget = 0;
constexpr size_t kMaxFiles = 7;
// A token of the name, empty when the name has none there.
std::string_view token(const dc_glob& g, size_t i) { return co_glob_token(g, i); }

int level_cmp(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The texts from two offsets to the end of the name, the shorter one read as
// ending in zero bytes: equal when every byte matches.
bool same_tail(const dc_glob& a, uint8_t oa, const dc_glob& b, uint8_t ob) {
  for (size_t k = 0; k < DC_GLOB_TEXT_LEN; ++k) {
    const char ca = oa + k < DC_GLOB_TEXT_LEN ? a.text[oa + k] : 0;
    const char cb = ob + k < DC_GLOB_TEXT_LEN ? b.text[ob + k] : 0;
    if (ca != cb) return false;
  }
  return true;
}

uint8_t offset_at(const dc_glob& g, size_t i) { return i < DC_GLOB_TOKENS ? g.offset[i] : DC_GLOB_NONE; }

uint8_t state_of(const CM_STATUS* r) { return r->status & kStateMask; }

bool removable(uint8_t state) {
  return state == CM_I_R_ACTIVE || state == CM_I_R_INACTIVE || state == CM_R_INACTIVE || state == CM_I_R_REBOOT;
}
bool inactive_fixed(uint8_t state) {
  return state == CM_I_NR_INACTIVE || state == CM_UI_INACTIVE || state == CM_I_NR_REBOOT;
}
bool non_removable(uint8_t state) {
  return state == CM_I_NR_ACTIVE || state == CM_I_NR_INACTIVE || state == CM_I_NR_REBOOT || state == CM_DISCOVERED;
}

uint32_t refuse1(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t code,
                 uint16_t msg, const dc_glob* name, uint32_t flag = VL_CHK_CM_STATUS) {
  *sense = code;
  vl_log_filename(ctx, msg, code, failing, name, request->type);
  return flag;
}
uint32_t refuse2(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t code,
                 uint16_t msg, const dc_glob* first, const dc_glob* second) {
  *sense = code;
  vl_log_file2(ctx, msg, code, failing, first, second, request->type);
  return VL_CHK_CM_STATUS;
}

// A level rule's refusal of `first` against `second`, or 0.
uint32_t maint_refusal(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint16_t rule,
                       const dc_glob* first, const dc_glob* second) {
  if (rule == kDisallows) return refuse2(ctx, request, sense, failing, 0x08380032, KVXVL015E, first, second);
  if (rule == kVersionDiffers) return refuse2(ctx, request, sense, failing, 0x08380033, KVXVL040E, first, second);
  return 0;
}

// The files of the request on the target, checked against each other.
uint32_t within_request(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* const* list, const uint8_t* subtrees,
                        size_t n, uint16_t* marks, VL_FILTER* table, uint32_t* sense, dc_glob* failing) {
  for (size_t i = 0; i < n; ++i) {
    vl_filter_add(ctx, table, static_cast<uint16_t>(i), list, subtrees[i]);
    if (vl_cms_kind(list[i]) == DB_CF_REFRESH) marks[i] = kSatisfiedInRequest;
    for (size_t j = 0; j < i; ++j) {
      const uint16_t rule = vl_maint_chk(ctx, list[j], list[i], subtrees[i]);
      if (uint32_t r = maint_refusal(ctx, request, sense, failing, rule, &list[i]->glob, &list[j]->glob)) return r;
      if (rule == 0 && marks[i] == kNeedsBase) marks[i] = kSatisfiedInRequest;
    }
  }
  return 0;
}

// One file the target has, of a component of the request.
uint32_t against_target(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* const* list, const uint8_t* subtrees,
                        size_t n, uint16_t* marks, const CM_STATUS& have, const dc_glob* maker, uint32_t* sense,
                        dc_glob* failing) {
  const uint8_t state = state_of(&have);
  if (state == CM_I_NR_ACTIVE || state == CM_DISCOVERED) {
    if (have.status & kBackLevel) return 0;
    uint32_t result = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t rule = vl_maint_chk(ctx, &have, list[i], subtrees[i]);
      result |= maint_refusal(ctx, request, sense, failing, rule, maker, &have.glob);
      if (rule == 0 && marks[i] == kNeedsBase) marks[i] = kSatisfiedOnTarget;
    }
    return result;
  }
  if (inactive_fixed(state)) return refuse2(ctx, request, sense, failing, 0x08380025, KVXVL020E, maker, &have.glob);
  if (removable(state)) return refuse2(ctx, request, sense, failing, 0x08380015, KVXVL003E, maker, &have.glob);
  return 0;
}

// The state of one file of an install, after the level rules.
uint32_t install_state(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* rec, uint16_t mark, uint32_t* sense,
                       dc_glob* failing) {
  const dc_glob* g = &rec->glob;
  if (mark == kNeedsBase) return refuse1(ctx, request, sense, failing, 0x08380032, KVXVL019E, g);
  if (rec->status & kBackLevel) return refuse1(ctx, request, sense, failing, 0x08380002, KVXVL013E, g);
  if (rec->status & kErrorState) return 0;
  const uint8_t state = state_of(rec);
  if (state == CM_INSTALL_IP) return refuse1(ctx, request, sense, failing, 0x08380024, KVXVL023E, g);
  if (removable(state)) return refuse1(ctx, request, sense, failing, 0x08380004, KVXVL024E, g);
  if (non_removable(state)) return refuse1(ctx, request, sense, failing, 0x08380005, KVXVL024E, g);
  if (state == CM_UI_INACTIVE) return refuse1(ctx, request, sense, failing, 0x08380007, KVXVL029E, g);
  return 0;
}

}  // namespace

uint16_t vl_maint_chk(CO_CTX ctx, const CM_STATUS* present, const CM_STATUS* added, uint8_t s) {
  const dc_glob& p = present->glob;
  const dc_glob& n = added->glob;
  if (s >= DC_GLOB_TOKENS || n.offset[s] >= DC_GLOB_TEXT_LEN || co_find_subtree(ctx, &p) != s ||
      std::memcmp(p.text, n.text, n.offset[s]) != 0)
    return kNoRelation;
  const uint8_t pk = vl_cms_kind(present), nk = vl_cms_kind(added);
  std::string_view p_level;
  if (pk == DB_CF_REFRESH) p_level = token(p, s + 1);
  if (pk == DB_CF_UPDATE) p_level = token(p, s + 2);
  const bool p_has_level = p_level.data() != nullptr && !p_level.empty();
  const std::string_view n_level = token(n, nk == DB_CF_UPDATE ? s + 2 : s + 1);
  const size_t n_version = nk == DB_CF_REFRESH ? s + 2 : s + 3;
  const int cmp = level_cmp(n_level, p_level);
  if (p_has_level && ((nk == DB_CF_UPDATE && cmp <= 0) || (nk == DB_CF_FIX && cmp < 0))) return kDisallows;
  if (pk == DB_CF_REFRESH && nk != DB_CF_REFRESH) {
    const uint8_t nv = offset_at(n, n_version), pv = offset_at(p, s + 2);
    if (nv == DC_GLOB_NONE || pv == DC_GLOB_NONE) {
      if (nv != pv) return kVersionDiffers;
    } else if (!same_tail(n, nv, p, pv)) {
      return kVersionDiffers;
    }
  }
  switch (nk) {
    case DB_CF_REFRESH: return p_has_level && pk == DB_CF_REFRESH && cmp < 0 ? kDisallows : 0;
    case DB_CF_UPDATE: return p_has_level && level_cmp(token(n, s + 1), p_level) <= 0 ? 0 : kNoRelation;
    case DB_CF_FIX: return p_has_level && cmp == 0 ? 0 : kNoRelation;
    default: return kNoRelation;
  }
}

uint32_t vl_inst_req(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* const* list, const uint8_t* subtrees,
                     uint32_t* sense, dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  vl::CatList buffer(ctx);
  if (!buffer.ok()) return vl::sys_error(ctx, 10, 0);
  size_t n = 0;
  while (n < kMaxFiles && list[n]) ++n;
  uint16_t marks[kMaxFiles];
  std::fill(marks, marks + kMaxFiles, kNeedsBase);
  VL_FILTER table{};
  buffer.table(&table);
  vl_filter_reset(ctx, &table);
  if (uint32_t r = within_request(ctx, request, list, subtrees, n, marks, &table, sense, failing)) return r;

  const std::string dest = vl::text(request->destination);
  uint32_t result = 0, sys = 0;
  int16_t kind = 0, index = 0;
  while (vl_get_file_list(ctx, &table, &kind, &index, &sys)) {
    CM_STATUS have;
    while (result == 0 && vl_next_for_fltr(ctx, &table, dest.c_str(), list, &have, subtrees[index], 0, &sys))
      result |= against_target(ctx, request, list, subtrees, n, marks, have, &list[index]->glob, sense, failing);
  }
  if (sys) result |= vl::sys_error(ctx, 11, 0);
  if (result) return result;
  for (size_t i = 0; i < n; ++i)
    if (uint32_t r = install_state(ctx, request, list[i], marks[i], sense, failing)) return r;
  return 0;
}

uint32_t vl_accrem_req(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* rec, uint32_t* sense,
                       dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  const dc_glob* g = &rec->glob;
  if (rec->status & kBackLevel) return refuse1(ctx, request, sense, failing, 0x08380002, KVXVL013E, g);
  if (rec->status & kErrorState) return 0;
  const uint8_t state = state_of(rec);
  if (state > CM_DIST_PEND) return vl::sys_error(ctx, 12, state);
  if (state == CM_I_R_ACTIVE || state == CM_I_R_INACTIVE || state == CM_I_R_REBOOT) return 0;
  if (non_removable(state)) return refuse1(ctx, request, sense, failing, 0x08380006, KVXVL022E, g);
  if (state == CM_R_INACTIVE) return refuse1(ctx, request, sense, failing, 0x08380007, KVXVL027E, g);
  if (state == CM_UI_INACTIVE) return refuse1(ctx, request, sense, failing, 0x08380007, KVXVL029E, g);
  return refuse1(ctx, request, sense, failing, 0x08380007, KVXVL028E, g);
}

uint32_t vl_uninst_req(CO_CTX ctx, const QUEUE_ENTRY* request, uint8_t subtree, uint32_t* sense, dc_glob* failing) {
  CO_TRACE_FUNCTION(ctx);
  vl::CatList buffer(ctx);
  if (!buffer.ok()) return vl::sys_error(ctx, 13, 0);
  const dc_glob* name = &request->dc_names.stored_name.glob;
  const bool has_subtree = subtree < DC_GLOB_TOKENS;
  const uint8_t s = has_subtree ? subtree : static_cast<uint8_t>(co_glob_count(*name));
  CM_STATUS self{};
  self.glob = *name;
  self.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
  const CM_STATUS* list[] = {&self, nullptr};
  VL_FILTER table{};
  buffer.table(&table);
  vl_filter_reset(ctx, &table);
  vl_filter_add(ctx, &table, 0, list, s);

  const std::string dest = vl::text(request->destination);
  bool found = false, installed = false, discovered = false;
  CM_STATUS have, disc{};
  uint32_t sys = 0;
  int16_t kind = 0, index = 0;
  while (!discovered && vl_get_file_list(ctx, &table, &kind, &index, &sys)) {
    while (!discovered && vl_next_for_fltr(ctx, &table, dest.c_str(), list, &have, s, 1, &sys)) {
      found = true;
      const uint8_t state = state_of(&have);
      if (state == CM_DISCOVERED) {
        discovered = true;
        disc = have;
        break;
      }
      bool counts = true;
      if (has_subtree) {
        counts = vl_cms_kind(&have) == DB_CF_REFRESH;
        for (size_t t = 0; counts && t < co_glob_count(*name); ++t)
          counts = name->offset[t] == have.glob.offset[t] && token(*name, t) == token(have.glob, t);
      }
      const bool active = (have.status & kErrorState) || (state >= CM_I_R_ACTIVE && state <= CM_R_INACTIVE) ||
                          state == CM_I_R_REBOOT || state == CM_I_NR_REBOOT;
      if (counts && active) installed = true;
    }
  }
  if (sys) return vl::sys_error(ctx, 14, 0);
  if (discovered) return refuse2(ctx, request, sense, failing, 0x08380024, KVXVL031E, name, &disc.glob);
  if (installed) return 0;
  if (found)
    return refuse1(ctx, request, sense, failing, 0x08380007, has_subtree ? KVXVL021E : KVXVL033E, name);
  return refuse1(ctx, request, sense, failing, VL_SENSE_NOT_FOUND, KVXVL042E, name);
}

uint32_t vl_chk_chkcm(CO_CTX ctx, const QUEUE_ENTRY* request, const char* target, dc_glob* failing,
                      uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  if (request->type != Q_CHKCM_REQ) return 0;
  const dc_glob* name = &request->dc_names.stored_name.glob;
  *failing = *name;
  const std::string trg = target && *target ? std::string(target) : vl::text(request->destination);
  TRG_CNTL cfg{};
  const uint16_t read = vl::read_target(ctx, trg, &cfg);
  constexpr uint32_t kSystem = VL_SYSTEM_ERROR | VL_CHK_VERIFY_CM;
  if (read != 0 && read != DBE_NOT_FOUND) {
    *sense = VL_SENSE_BAD_NAME;
    return kSystem;
  }
  if (!(cfg.type & DB_TARGET_LOCAL)) return 0;
  vl::CatList buffer(ctx);
  if (!buffer.ok()) return vl::sys_error(ctx, 29, 0) | VL_CHK_VERIFY_CM;
  VL_FILTER t{};
  buffer.table(&t);
  uint16_t count = 0, cursor = 0;
  const uint16_t rc = fs_list_catalog(ctx, name, t.list, t.capacity, &count, &cursor);
  if (rc == FS_RC_NO_MATCH)
    return refuse1(ctx, request, sense, failing, VL_SENSE_CF_INVALID, KVXVL127E, name, VL_CHK_VERIFY_CM);
  if (rc != 0) {
    *sense = VL_SENSE_BAD_NAME;
    return vl::sys_error(ctx, 30, 0) | VL_CHK_VERIFY_CM;
  }
  for (uint16_t i = 0; i < count; ++i) {
    cat_entry e;
    const uint16_t get = db_get_next(ctx, DB_CAT, t.list, count, &cursor, &e, DB_SHORT_CAT_LEN);
    if (get == DBE_NOT_FOUND || get == DBE_CAT_CHANGED) continue;
    if (get != 0) {
      *sense = VL_SENSE_BAD_NAME;
      return vl::sys_error(ctx, 31, 0) | VL_CHK_VERIFY_CM;
    }
    CM_STATUS have;
    CMS_KEY key{trg.c_str(), &e.glob};
    const uint16_t cms = db_get(ctx, DB_CMS, 2, &key, &have, sizeof have);
    if (cms == 0) return 0;
    if (cms != DBE_NOT_FOUND) {
      *sense = VL_SENSE_BAD_NAME;
      return vl::sys_error(ctx, 32, 0) | VL_CHK_VERIFY_CM;
    }
  }
  return refuse1(ctx, request, sense, failing, VL_SENSE_CF_INVALID, KVXVL128E, name, VL_CHK_VERIFY_CM);
}

uint32_t vl_chk_cm_status(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work) {
  CO_TRACE_FUNCTION(ctx);
  if (vl_uncat_only(request)) return 0;
  const uint32_t names = vl_chk_cm_gfn(ctx, request, sense, failing);
  if (names & VL_CHK_CM_GFN) return VL_CHK_CM_STATUS;
  if (names) return names;
  const uint16_t type = request->type;
  if (type == Q_UNINSTALL_REQ)
    return vl_uninst_req(ctx, request, co_find_subtree(ctx, &request->dc_names.stored_name.glob), sense, failing);
  if (type != Q_INSTALL_REQ && type != Q_SINSTALL_REQ && type != Q_REMOVE_REQ && type != Q_ACCEPT_REQ) return 0;
  if (uint32_t rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(&work->cms), vl_get_cm,
                                     sizeof(CM_STATUS), 1, VL_CHK_CM_STATUS))
    return rc;
  if (type == Q_REMOVE_REQ || type == Q_ACCEPT_REQ) return vl_accrem_req(ctx, request, &work->cms[0], sense, failing);
  const uint16_t n = vl::n_files(ctx, request);
  const CM_STATUS* list[kMaxFiles + 1] = {};
  uint8_t subtrees[kMaxFiles] = {};
  for (uint16_t i = 0; i < n && i < kMaxFiles; ++i) {
    list[i] = &work->cms[i];
    subtrees[i] = co_find_subtree(ctx, &work->cms[i].glob);
  }
  return vl_inst_req(ctx, request, list, subtrees, sense, failing);
}
