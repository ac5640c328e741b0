// Unbuild of general change files (uc_unbuild.h).
//
// Each object goes to its source name through the agent's own extraction
// (cc_ag_extrct_obj), with a copy of its header made a plain file of the
// unbuilding user: no tokens substituted, no owner but the user's, the
// default attributes for the rest; the times of the source are kept.
#include "mora/uc/uc_unbuild.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mora/cc/cc_extract.h"
#include "mora/cc/cc_services.h"
#include "mora/co/attrstr.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/fileattr.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"

namespace {

constexpr uint32_t kSecureKeyFlag = 0x80;
constexpr uint32_t kOpenRead = CO_O_RDONLY | CO_O_DENYWR;

std::string dotted_name(CO_CTX ctx, const cf_summary* cf) {
  char dotted[65] = {};
  co_glob_to_dot(ctx, dotted, &cf->envelope.global_name);
  return dotted;
}

// What the unbuild leaves alone, with or without a word.
enum class Skip { no, with_message, silently };

Skip skip_of(const ag_moh_info& m) {
  if (m.objaction != UC_OA_COPY) return Skip::with_message;
  if (m.objtype != UC_OT_FILE && m.objtype != (UC_OT_FILE | UC_OT_TOKENS)) return Skip::with_message;
  if (m.objclass == UC_OBJ_WILDCARD || m.numobj != 0) return Skip::silently;
  return Skip::no;
}

// The header copy that the extraction gets: a plain file of this user.
uint16_t unbuild_header(CO_CTX ctx, ag_moh_info* moh) {
  char user[16] = {};
  if (uint16_t rc = co_get_os_user(ctx, user)) return rc;
  moh->objclass = UC_OBJ_UNBUILD;
  moh->objtype = UC_OT_FILE;
  AG_FILE_INFO& f = moh->file_info;
  std::memset(f.owner_name, 0, sizeof f.owner_name);
  std::memcpy(f.owner_name, user, std::min(std::strlen(user), size_t{8}));
  f.override_attrs = CO_OVR_OWNER;
  return co_def_attrs(ctx, 1, &f);
}

}  // namespace

uint16_t ag_unbld_mo(CO_CTX ctx, const char* cf_name, cfhandle* h, const AG_UNPK_HEADER* unpk, ag_moh_info* moh,
                     uint16_t extend, uint16_t* extended) {
  static const char kFn[] = "ag_unbld_mo";
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  std::string work = cfg->work_area;
  if (work.empty() || work.back() != '/') work += '/';
  if (uint16_t rc = unbuild_header(ctx, moh)) return rc;
  char source[256];
  cc_map_cf_path(ctx, moh->source_name, source);

  uint16_t rc = cc_make_parents(ctx, source, nullptr);
  if (rc == DBE_DISK_FULL && extend == UC_UNBLD_EXTEND) {
    if (co_extend_jfs(ctx) != 0) {
      co_trc2(ctx, 4, TRC_UC, kFn, "File system of %s not extended", source);
      *extended = UC_UNBLD_EXTEND_FAILED;
      return DBE_DISK_FULL;
    }
    *extended = UC_UNBLD_EXTENDED;
    rc = cc_make_parents(ctx, source, nullptr);
  }
  if (rc) return rc;

  // The extraction's own status reads 255 when it tried nothing; the
  // caller hears only of an extension tried.
  uint16_t disk_full = 0, status = CC_JFS_UNTOUCHED;
  rc = cc_ag_extrct_obj(ctx, moh, source, unpk, h, nullptr, work.c_str(), cf_name, &disk_full,
                        extend == UC_UNBLD_EXTEND ? CC_EXTEND_JFS : 0, &status);
  if (status == CC_JFS_EXTENDED) *extended = UC_UNBLD_EXTENDED;
  if (status == CC_JFS_EXTEND_FAILED) *extended = UC_UNBLD_EXTEND_FAILED;
  return rc;
}

uint16_t ag_unbld_drv(CO_CTX ctx, cf_summary* cf, uint16_t, uint16_t extend, uint16_t* extended, uint16_t check,
                      uint32_t, uint32_t, uint32_t) {
  const auto* s = static_cast<const ag_summary*>(cf->drv_summary);
  const char* cf_name = cf->envelope.local_name;
  cfhandle h{};
  h.handle = -1;
  CF_ENVELOPE env{};
  if (uint16_t rc = cc_open(ctx, cf_name, kOpenRead, CC_OPEN_READ, nullptr, &h, &env)) return rc;
  const std::string dotted = dotted_name(ctx, cf);
  uint16_t rc = 0;
  const uint16_t count = s && s->moh_array ? std::min(s->header.numobjects, s->moh_count) : 0;
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    const ag_moh_info& m = s->moh_array[i];
    char source[256];
    cc_map_cf_path(ctx, m.source_name, source);
    const Skip skip = skip_of(m);
    if (skip == Skip::with_message) co_log2(ctx, KVXUC349W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", source, dotted.c_str());
    if (skip != Skip::no) continue;
    if (check) {
      char in_way[256];
      uint16_t type = 0;
      rc = cc_check_obj(ctx, source, in_way, &type);
      continue;
    }
    ag_moh_info copy = m;
    rc = ag_unbld_mo(ctx, cf_name, &h, &s->header, &copy, extend, extended);
    if (rc == 0) co_log2(ctx, KVXUC350I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", source, dotted.c_str());
  }
  cc_close(ctx, &h);
  return rc;
}

uint16_t uc_unbld(CO_CTX ctx, cf_summary* cf, uint16_t replace, uint16_t extend, uint16_t* extended, uint32_t v1,
                  uint32_t v2, uint32_t v3) {
  uc_ver_reg(ctx);
  const std::string dotted = dotted_name(ctx, cf);
  if (cf->envelope.flags & kSecureKeyFlag) {
    co_log2(ctx, KVXUC574E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
    return UC_ERR_UNBUILD;
  }
  const uint16_t type = cf->envelope.cftype;
  const auto unbuild = type < UC_CF_TYPES ? cf_type_table[type].unbld_drv : nullptr;
  if (unbuild == nullptr) {
    co_log2(ctx, KVXUC348E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
    return UC_ERR_UNBUILD;
  }
  if (!replace && unbuild(ctx, cf, replace, extend, extended, 1, v1, v2, v3) != 0) return UC_ERR_UNBUILD;
  return unbuild(ctx, cf, replace, extend, extended, 0, v1, v2, v3) != 0 ? UC_ERR_UNBUILD : 0;
}
