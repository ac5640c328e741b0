// What the install driver's steps share about the change file's objects:
// the walk over the object headers (membership in the satisfied dynamic
// sections, groups chained by the next-in-list mark), the names of one
// header (a wildcard delete expanded on the agent), placing a name of the
// change file on this system, and the copy condition.
#include <cstring>
#include <string>

#include "agent/cmi/cmi.h"
#include "mora/cc/cc_extract.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/objcrc.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"

namespace {

constexpr const char kFn[] = "kvxcmi";
constexpr size_t kNameMax = 256;

void free_names(CO_CTX ctx, DC_LIST* names) {
  if (names->first) cc_ag_free_dys_list(ctx, names);
}

uint16_t not_qualified(CO_CTX ctx, const char* name, uint16_t msg) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Object without fully qualified name %s", name);
  cm_set_failed(cmi(ctx)->current_result, cm_senses(0x087A, 0x0000));
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", name);
  return CM_RC_FILE_ERR;
}

uint16_t subst_and_place(CO_CTX ctx, char* name, uint16_t msg) {
  if (uint16_t rc = cmi_subst(ctx, name, kNameMax)) return rc;
  return cmi_place_name(ctx, name, msg);
}

// The attributes of an object as an object header's file information,
// over a copy of `moh` (so that its override marks apply).
uint16_t attrs_record(CO_CTX ctx, const char* path, const ag_moh_info& moh, ag_moh_info* out) {
  mod_attr a{};
  uint16_t length = sizeof a;
  if (uint16_t rc = co_get_mod(ctx, path, &length, &a, nullptr)) return rc;
  *out = moh;
  co_attrs_to_FI(ctx, &a, out);
  return 0;
}

uint16_t crc_of_file(CO_CTX ctx, const char* path, uint32_t* crc) {
  co::FileHandle file(ctx);
  if (uint16_t rc = co_open(ctx, path, CO_O_RDONLY, file.out())) {
    if (rc == CO_RC_FILE_NOT_FOUND) return CC_NO_REM_FILE;
    if (rc == CO_RC_ACCESS_DENIED) return CC_NO_REM_ACCESS;
    return rc;
  }
  return co_crc_copy(ctx, file.get(), 0, crc);
}

uint16_t refused(CO_CTX ctx, uint16_t msg, const char* existing) {
  co_trc2(ctx, 1, TRC_CM, kFn, "a wrong condition has been found");
  CM_RESULT* r = cmi(ctx)->current_result;
  r->status = 1;
  r->sense1 = 0x0838;
  r->sense2 = 0x0065;
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", existing);
  return CMI_RC_REFUSED;
}

bool refusal_is_error(CO_CTX ctx) {
  return cmi(ctx)->rrs.driver_mode == 32 && cmi_alter_active(ctx) == CMI_ACTIVE;
}

}  // namespace

std::string cmi_join(CO_CTX ctx, const char* base, const char* name) {
  std::string b = base;
  char out[1024];
  co_build_objname(ctx, b.data(), name, out, sizeof out);
  return out;
}

uint16_t cmi_place_name(CO_CTX ctx, char* name, uint16_t msg) {
  std::string placed;
  const uint16_t rc = cm_place_name(ctx, name, &placed);
  if (rc == CM_RC_NOT_FOUND) {
    co_change_path(ctx, name, 1);
    return msg ? not_qualified(ctx, name, msg) : 0;
  }
  if (rc != 0 || placed.size() >= kNameMax) {
    co_change_path(ctx, name, 1);
    cm_log_file_err(ctx, CO_RC_FILE_NOT_FOUND, name, nullptr, cmi(ctx)->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  std::memcpy(name, placed.c_str(), placed.size() + 1);
  return 0;
}

uint16_t read_mo_hdr(CO_CTX ctx, uint16_t action, DC_LIST* names, uint16_t index) {
  CMI_TWS* w = cmi(ctx);
  ag_moh_info& m = w->moh;
  const uint16_t rc = cc_ag_read_moh(ctx, &w->cf, action, &m);
  if (rc) return rc;
  co_trc2(ctx, 3, TRC_CM, kFn, "MOH %hu: target %s, source %s, remote %s, class %hu, type %hu, action %hu", index,
          m.target_name, m.source_name, m.remote_source, m.objclass, m.objtype, m.objaction);
  if (!m.target_name[0]) std::memcpy(m.target_name, m.source_name, sizeof m.target_name);
  if (!m.remote_source[0]) std::memcpy(m.remote_source, m.source_name, sizeof m.remote_source);
  if (m.numdys != 0) {
    if (uint16_t dys = cc_ag_read_dys(ctx, &w->cf, names, &m, index)) {
      co_trc2(ctx, 1, TRC_CM, kFn, "Error readyng dyn section names. rc = %hx", dys);
      return dys;
    }
  }
  co_change_path(ctx, m.target_name, 1);
  return 0;
}

void check_dys_obj(CO_CTX ctx, const DC_LIST* satisfied, const DC_LIST* names, uint16_t index, bool* belongs) {
  const MOH_DYS_NAME* own = nullptr;
  for (const DC_LIST_ELEMENT* e = names->first; e; e = e->next) {
    const auto* el = static_cast<const MOH_DYS_NAME*>(e->data);
    if (el->moh_number == index) own = el;
  }
  *belongs = own == nullptr;
  if (!own) return;
  if (!satisfied->first) {
    co_trc2(ctx, 3, TRC_CM, kFn, "No dynamic sections in the change file");
    return;
  }
  for (const DC_LIST_ELEMENT* n = own->names.first; n && !*belongs; n = n->next)
    for (const DC_LIST_ELEMENT* s = satisfied->first; s && !*belongs; s = s->next)
      *belongs = std::strncmp(static_cast<const char*>(s->data), static_cast<const char*>(n->data),
                              AG_DYS_NAME_LEN) == 0;
}

uint16_t cmi_walk_objects(CO_CTX ctx, bool wildcard_deletes, const std::function<uint16_t(uint16_t)>& visit) {
  CMI_TWS* w = cmi(ctx);
  bool in_group = false, group_belongs = true;
  for (uint16_t i = 0; i < w->unpk.totobjects; ++i) {
    DC_LIST names{};
    const uint16_t rc = read_mo_hdr(ctx, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &names, i);
    bool belongs = group_belongs;
    if (rc == 0 && !in_group) check_dys_obj(ctx, &w->dys, &names, i, &belongs);
    free_names(ctx, &names);
    if (rc) {
      cm_log_file_err(ctx, rc, w->cfname, nullptr, w->current_result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    in_group = w->moh.sub_marker != 0;
    group_belongs = belongs;
    if (!belongs) {
      co_trc2(ctx, 3, TRC_CM, kFn, "object %hu does not belong", i);
      continue;
    }
    if (w->moh.objclass == CMI_CLASS_WILDCARD && !(wildcard_deletes && w->moh.objaction == CM_ACT_DELETE)) {
      co_trc2(ctx, 3, TRC_CM, kFn, "Ignoring Micro Object Header with wildcards (%s)", w->moh.target_name);
      continue;
    }
    if (uint16_t v = visit(i)) return v;
  }
  return 0;
}

uint16_t cmi_for_each_name(CO_CTX ctx, const std::function<uint16_t(const char*, bool)>& visit) {
  ag_moh_info& m = cmi(ctx)->moh;
  if (!(m.objclass == CMI_CLASS_WILDCARD && m.objaction == CM_ACT_DELETE && m.objtype == CM_TYPE_FILE))
    return visit(m.target_name, false);
  int16_t count = 0;
  CO_MATCH* match = nullptr;
  if (uint16_t rc = co_start_match(ctx, m.target_name, &count, &match)) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Error expanding wildcard object name; rc = %hx", rc);
    return rc;
  }
  if (count == 0) {
    co_log2(ctx, KVXCM405W, nullptr, CO_MSG_LOG, nullptr, "%s", m.target_name);
    return 0;
  }
  char pattern[sizeof m.target_name];
  std::memcpy(pattern, m.target_name, sizeof pattern);
  uint16_t rc = 0;
  while (rc == 0 && co_next_match(ctx, match, m.target_name, sizeof m.target_name) == 0)
    rc = visit(m.target_name, true);
  std::memcpy(m.target_name, pattern, sizeof pattern);
  co_close_match(ctx, match);
  return rc;
}

uint16_t check_subst_tokens(CO_CTX ctx, ag_moh_info* moh, bool message) {
  if (uint16_t rc = subst_and_place(ctx, moh->target_name, KVXCM184E)) return rc;
  if (!(moh->objtype & CMI_TYPE_REMOTE)) return 0;
  if (uint16_t rc = subst_and_place(ctx, moh->remote_source, KVXCM403E)) return rc;
  if (std::strcmp(moh->remote_source, moh->target_name) != 0) return 0;
  co_trc2(ctx, 2, TRC_CM, kFn, "Remote source name (%s) and target name (%s) are the same", moh->remote_source,
          moh->target_name);
  if (message) co_log2(ctx, KVXCM404E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", moh->remote_source, moh->target_name);
  return CMI_RC_SAME_REMOTE;
}

uint16_t check_for_copy(CO_CTX ctx, ag_moh_info* moh, const char* compared, uint16_t* verdict, uint16_t* equal) {
  CO_TRACE_FUNCTION(ctx);
  const RRS& r = cmi(ctx)->rrs;
  const char* existing = compared ? compared : moh->target_name;
  if (r.driver_condition == 48) {
    co_trc2(ctx, 3, TRC_CM, kFn, "check value is false ");
    *verdict = 0;
    return co_trc_fn_.ret(refusal_is_error(ctx) ? refused(ctx, KVXCM629E, existing) : 0);
  }
  // A failing attribute, open or checksum call ends the caller's step; the
  // CM result must say so as well.
  auto failed = [&](uint16_t rc, const char* path) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Failed to build mohinfo structure for %s: %hx", path, rc);
    cm_log_file_err(ctx, rc, path, nullptr, cmi(ctx)->current_result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(rc);
  };
  ag_moh_info fresh = *moh, old{};
  if (moh->objtype & CMI_TYPE_REMOTE) {
    if (uint16_t rc = attrs_record(ctx, moh->remote_source, *moh, &fresh)) return failed(rc, moh->remote_source);
  }
  if (uint16_t rc = attrs_record(ctx, existing, *moh, &old)) return failed(rc, existing);
  if (r.driver_condition == 16 || r.driver_condition == 32) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Calling routine for checking attributes with %s",
            r.driver_condition == 16 ? "uplevel" : "backlevel");
    if (uint16_t rc = co_chk_attributes(ctx, &old, &fresh, r.driver_condition, verdict)) return co_trc_fn_.ret(rc);
    if (*verdict == 0 && refusal_is_error(ctx))
      return co_trc_fn_.ret(refused(ctx, r.driver_condition == 16 ? KVXCM633E : KVXCM631E, existing));
  }
  if (*verdict == 1 && !compared) {
    uint16_t mode = CO_INST_IF_DIFFERENT;
    if (moh->crc != 0) {
      if (uint16_t rc = crc_of_file(ctx, existing, &old.crc)) return failed(rc, existing);
      fresh.crc = moh->crc;
      mode = CO_INST_IF_DIFFERENT_CRC;
    }
    if (uint16_t rc = co_chk_attributes(ctx, &old, &fresh, mode, verdict)) return co_trc_fn_.ret(rc);
    if (*verdict == 0) {
      co_trc2(ctx, 3, TRC_CM, kFn, "equality set to true");
      *equal = 1;
    }
  }
  return co_trc_fn_.ret(0);
}
