// Unbundling: every object of the change file that belongs is deleted from
// or extracted into the active area at once, or staged in the change file's
// service subdirectory and listed in its activation control file for a
// later activation.
//
// The activation control file. The change-management process wrote the
// head of "activate.ctl"; the driver copies it to "activate.tmp", appends
// its driver section there, and when it ends - also after a failure -
// replaces "activate.ctl" by the copy in one step (flush, rename, flush the
// directory). A crash before that leaves "activate.ctl" as the process
// wrote it, and the rerun builds the copy afresh from it.
//
// The copy condition (driver condition 16 uplevel, 32 backlevel, 48 never
// replace) refuses an existing object; driver mode 32 makes a refusal an
// error (1 / 0838/0065), mode 48 a warning that ends the request with
// 2 / 0838/0066 after every object, any other mode a silent skip.
#include <unistd.h>

#include <cstring>
#include <string>

#include "agent/cmi/cmi.h"
#include "mora/cc/cc_extract.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/textread.h"
#include "mora/co/trace.h"
#include "platform/file_replace.h"

namespace {

constexpr const char kFn[] = "unbundle_changes";
constexpr const char kAcf[] = "activate.ctl";
constexpr const char kAcfTemp[] = "activate.tmp";
constexpr const char kServiceList[] = "service.ctl";
constexpr uint16_t kLine = 1024;

uint16_t file_err(CO_CTX ctx, uint16_t rc, const char* path) {
  cm_log_file_err(ctx, rc, path, nullptr, cmi(ctx)->current_result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

bool old_layout(uint16_t cftype) { return cftype == 2 || cftype == 4 || cftype == 5; }

// Messages of a refused object by driver condition: warning or error, for
// an object staged in another service subdirectory or the target itself.
struct ConditionMsgs {
  uint16_t condition;
  uint16_t warn_staged, warn_target, error_staged, error_target;
};
constexpr ConditionMsgs kConditionMsgs[] = {
    {16, KVXCM638W, KVXCM634W, KVXCM641E, KVXCM633E},
    {32, KVXCM637W, KVXCM632W, KVXCM640E, KVXCM631E},
    {48, KVXCM636W, KVXCM630W, KVXCM639E, KVXCM629E},
};
const ConditionMsgs* condition_msgs(uint16_t condition) {
  for (const auto& m : kConditionMsgs)
    if (m.condition == condition) return &m;
  return nullptr;
}

// The run over the objects, with the warning it may remember.
class Unbundling {
 public:
  explicit Unbundling(CO_CTX ctx) : ctx_(ctx), w_(cmi(ctx)) {}
  uint16_t run();

 private:
  uint16_t open_acf();
  uint16_t finish(uint16_t rc);
  uint16_t name(const char* name, bool expanded);
  uint16_t active(bool exists);
  uint16_t service(bool exists);
  uint16_t find_compared(std::string* compared, std::string* found_dir);
  uint16_t staging_cf(const std::string& dir, std::string* cf_name);
  void mark_destructive(bool exists) {
    if (exists && !w_->current_result->destructive) {
      co_trc2(ctx_, 3, TRC_CM, kFn, "Setting the destructive flag before extracting object");
      w_->current_result->destructive = 1;
    }
  }

  CO_CTX ctx_;
  CMI_TWS* w_;
  std::string acf_, acf_temp_;
  bool warning_ = false;
};

uint16_t Unbundling::open_acf() {
  acf_ = cmi_join(ctx_, w_->service_subdir, kAcf);
  acf_temp_ = cmi_join(ctx_, w_->service_subdir, kAcfTemp);
  co_trc2(ctx_, 3, TRC_CM, kFn, "Creating Temporary Activate Control File name");
  if (uint16_t rc = co_copy_obj(ctx_, acf_.c_str(), acf_temp_.c_str(), nullptr))
    return file_err(ctx_, rc, acf_.c_str());
  const char* lines[] = {w_->unpk.preactivate, "INSTALL"};
  co_trc2(ctx_, 3, TRC_CM, kFn, "Building TActivation Control File %s", acf_temp_.c_str());
  return cm_init_ctl_file(ctx_, acf_temp_.c_str(), lines, 2, &w_->acf_handle, w_->current_result);
}

uint16_t Unbundling::finish(uint16_t rc) {
  if (w_->acf_handle == -1) return rc;
  co_close(ctx_, w_->acf_handle);
  w_->acf_handle = -1;
  co_trc2(ctx_, 3, TRC_CM, kFn, "Moving temporary ACF over real ACF");
  plat::FileReplace replace(acf_, acf_temp_);
  replace.keep_temp_on_failure();
  if (uint16_t moved = co_commit_replace(ctx_, replace); moved && rc == 0) return file_err(ctx_, moved, acf_.c_str());
  return rc;
}

uint16_t Unbundling::run() {
  co_trc2(ctx_, 2, TRC_CM, kFn, "Unbundling the contents of the Change File");
  if (cmi_alter_active(ctx_) == CMI_SERVICE) {
    if (uint16_t rc = open_acf()) return finish(rc);
  }
  uint16_t rc = cmi_walk_objects(ctx_, true, [&](uint16_t) -> uint16_t {
    const uint16_t names = check_subst_tokens(ctx_, &w_->moh, true);
    if (names == CMI_RC_SAME_REMOTE) return 0;
    if (names) return names;
    return cmi_for_each_name(ctx_, [&](const char* n, bool expanded) { return name(n, expanded); });
  });
  if (rc == 0 && warning_) {
    co_trc2(ctx_, 2, TRC_CM, kFn, "Changing the status to failed with warning");
    cm_set_failed(w_->current_result, cm_senses(0x0838, 0x0066));
  }
  // The extraction writes without flushing; everything it changed reaches
  // the disks together, before the driver saves the step as done.
  if (rc == 0) ::sync();
  return finish(rc);
}

uint16_t Unbundling::name(const char* name, bool expanded) {
  uint16_t type = 0;
  const uint16_t found = co_check_obj(ctx_, name, &type);
  if (found != 0 && found != CO_RC_FILE_EXISTS) return file_err(ctx_, found, name);
  const bool exists = found == CO_RC_FILE_EXISTS;
  if (expanded && exists && type == CO_OBJ_DIR) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "Ignoring generated directory %s", name);
    return 0;
  }
  return cmi_alter_active(ctx_) == CMI_ACTIVE ? active(exists) : service(exists);
}

uint16_t Unbundling::active(bool exists) {
  uint16_t verdict = 1, equal = 0;
  if (exists) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "calling check_for_copy routine");
    if (uint16_t rc = check_for_copy(ctx_, &w_->moh, nullptr, &verdict, &equal)) return rc;
  }
  if (verdict == 0 && w_->rrs.driver_mode == 48 && !equal) {
    co_trc2(ctx_, 2, TRC_CM, kFn, "a condition with warning has been found");
    if (const ConditionMsgs* m = condition_msgs(w_->rrs.driver_condition))
      co_log2(ctx_, m->warn_target, nullptr, CO_MSG_LOG, nullptr, "%s", w_->moh.target_name);
    warning_ = true;
  }
  if (verdict == 0) return 0;
  mark_destructive(exists);
  co_trc2(ctx_, 2, TRC_CM, kFn, "Unbundling object \"%s\", type=%hd, action=%hd", w_->moh.target_name,
          w_->moh.objtype, w_->moh.objaction);
  ag_moh_info& m = w_->moh;
  if (m.objaction == CM_ACT_DELETE) {
    uint16_t type = 0;
    const bool there = co_check_obj(ctx_, m.target_name, &type) == CO_RC_FILE_EXISTS;
    if (there && (((m.objtype & CM_TYPE_FILE) && type != CO_OBJ_FILE) || ((m.objtype & CM_TYPE_DIR) && type != CO_OBJ_DIR))) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "MOH type %hu doesn't match actual type %hu during delete", m.objtype, type);
      co_log2(ctx_, KVXCM406E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hu", m.target_name, w_->cfname, m.objtype);
      cm_set_failed(w_->current_result, cm_senses(0x0838, 0x0029));
      return CMI_RC_TYPE;
    }
    co_trc2(ctx_, 3, TRC_CM, kFn, "Deleting object from the Active Area");
    if (uint16_t rc = co_delete_obj(ctx_, m.target_name, nullptr)) return file_err(ctx_, rc, m.target_name);
    return 0;
  }
  co_trc2(ctx_, 3, TRC_CM, kFn, "Extracting object into the Active Area");
  return extract_obj(ctx_, &m, m.target_name, w_->rrs.extend_jfs, &w_->rrs.extended_jfs);
}

// The object this one is compared with: the target itself when it exists,
// then the copy staged in the subdirectory of the last line of
// "service.ctl" that has one.
uint16_t Unbundling::find_compared(std::string* compared, std::string* found_dir) {
  uint16_t type = 0;
  if (co_check_obj(ctx_, w_->moh.target_name, &type) == CO_RC_FILE_EXISTS) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "The object %s is existent in active area", w_->moh.target_name);
    *compared = w_->moh.target_name;
  }
  char root[256];
  co_get_parentobj(ctx_, const_cast<char*>(w_->service_subdir), root);
  const std::string list = cmi_join(ctx_, root, kServiceList);
  char buffer[kLine];
  S_READ_INFO reader{};
  if (uint16_t rc = co_open_text(ctx_, list.c_str(), &reader, buffer, sizeof buffer, nullptr, CO_TEXT_QUIET))
    return file_err(ctx_, rc, list.c_str());
  uint16_t rc = 0;
  for (char* line = nullptr; (rc = co_get_text(ctx_, CO_TEXT_NEXT, &reader, &line)) == 0 && line;) {
    const std::string staged = cmi_join(ctx_, line, w_->moh.target_name);
    if (co_check_obj(ctx_, staged.c_str(), &type) != CO_RC_FILE_EXISTS) continue;
    co_trc2(ctx_, 3, TRC_CM, kFn, "obj %s found in subdir %s", staged.c_str(), line);
    *compared = staged;
    *found_dir = line;
  }
  co_close_text(ctx_, &reader);
  return rc ? file_err(ctx_, rc, list.c_str()) : 0;
}

// The change file that staged an object: the first line of the activation
// control file of its service subdirectory.
uint16_t Unbundling::staging_cf(const std::string& dir, std::string* cf_name) {
  co_trc2(ctx_, 3, TRC_CM, kFn, "build the name of CF in which obj has been found");
  const std::string acf = cmi_join(ctx_, dir.c_str(), kAcf);
  char buffer[kLine];
  S_READ_INFO reader{};
  if (uint16_t rc = co_open_text(ctx_, acf.c_str(), &reader, buffer, sizeof buffer, nullptr, CO_TEXT_QUIET))
    return file_err(ctx_, rc, acf.c_str());
  char* line = nullptr;
  uint16_t rc = co_get_text(ctx_, CO_TEXT_FIRST, &reader, &line);
  if (rc == 0 && line) *cf_name = line;
  co_close_text(ctx_, &reader);
  if (rc) return file_err(ctx_, rc, acf.c_str());
  if (!line) return file_err(ctx_, CO_RC_FILE_NOT_FOUND, acf.c_str());
  return 0;
}

uint16_t Unbundling::service(bool exists) {
  ag_moh_info& m = w_->moh;
  const uint16_t mode = w_->rrs.driver_mode;
  uint16_t verdict = 1, equal = 0;
  if (m.objaction == CM_ACT_COPY && !(m.objtype & CM_TYPE_DIR) && w_->rrs.driver_condition != 0) {
    std::string compared, found_dir;
    if (uint16_t rc = find_compared(&compared, &found_dir)) return rc;
    if (!compared.empty()) {
      co_trc2(ctx_, 3, TRC_CM, kFn, "The object on which to compare is %s", compared.c_str());
      if (uint16_t rc = check_for_copy(ctx_, &m, compared.c_str(), &verdict, &equal)) return rc;
    }
    const bool staged = !found_dir.empty() && compared != m.target_name;
    std::string cf_name;
    if (verdict == 0 && (mode == 48 || mode == 32) && staged) {
      if (uint16_t rc = staging_cf(found_dir, &cf_name)) return rc;
    }
    const ConditionMsgs* msgs = condition_msgs(w_->rrs.driver_condition);
    auto say = [&](uint16_t staged_msg, uint16_t target_msg) {
      if (staged)
        co_log2(ctx_, staged_msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", m.target_name, cf_name.c_str());
      else
        co_log2(ctx_, target_msg, nullptr, CO_MSG_LOG, nullptr, "%s", m.target_name);
    };
    if (verdict == 0 && mode == 48 && msgs) {
      say(msgs->warn_staged, msgs->warn_target);
      warning_ = true;
    }
    if (verdict == 0 && mode == 32 && msgs) {
      CM_RESULT* r = w_->current_result;
      r->status = 1;
      r->sense1 = 0x0838;
      r->sense2 = 0x0065;
      say(msgs->error_staged, msgs->error_target);
      return CMI_RC_REFUSED;
    }
  }
  co_trc2(ctx_, 3, TRC_CM, kFn, "copy_to_service_area %d", int(verdict));
  if (verdict == 0) return 0;
  mark_destructive(exists);
  if (m.objaction == CM_ACT_COPY) {
    const std::string dest = cmi_join(ctx_, w_->service_subdir, m.target_name);
    co_trc2(ctx_, 3, TRC_CM, kFn, "Extracting object to %s", dest.c_str());
    if (uint16_t rc = extract_obj(ctx_, &m, dest.c_str(), w_->rrs.extend_jfs, &w_->rrs.extended_jfs)) return rc;
  }
  const uint16_t type = (m.objtype & CM_TYPE_DIR) ? CM_TYPE_DIR : CM_TYPE_FILE;
  // The copy is flushed when it replaces "activate.ctl".
  if (uint16_t rc = cm_put_lst_entry(ctx_, w_->acf_handle, acf_temp_.c_str(), m.objaction, 0, m.target_name, type,
                                     w_->current_result, false))
    return rc;
  co_trc2(ctx_, 3, TRC_CM, kFn, "Action complete on Service Area");
  return 0;
}

}  // namespace

uint16_t extract_obj(CO_CTX ctx, ag_moh_info* moh, const char* destination, uint16_t extend, uint16_t* extended) {
  CO_TRACE_FUNCTION(ctx);
  CMI_TWS* w = cmi(ctx);
  co_trc2(ctx, 3, TRC_CM, kFn, "extend_jfs = 0x%hx", extend);
  *extended = CC_JFS_UNTOUCHED;
  if (moh->objclass == CMI_CLASS_WILDCARD) return co_trc_fn_.ret(0);
  const char* dest = destination ? destination : moh->target_name;
  co_trc2(ctx, 3, TRC_CM, kFn, "Extracting object to %s, type=%hd", dest, moh->objtype);
  uint16_t rc = cm_make_parents(ctx, dest, w->current_result, w->work_area);
  if (rc == DBE_DISK_FULL && extend == CC_EXTEND_JFS) {
    if (co_extend_jfs(ctx) == 0) {
      *extended = CC_JFS_EXTENDED;
      rc = cm_make_parents(ctx, dest, w->current_result, w->work_area);
    } else {
      *extended = CC_JFS_EXTEND_FAILED;
    }
  }
  if (rc == 8198) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Installing a directory over a file - error");
    cm_set_failed(w->current_result, cm_senses(0x0838, 0x0067));
    return co_trc_fn_.ret(rc);
  }
  if (rc) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Failed to make parent directories for %s", dest);
    return co_trc_fn_.ret(rc);
  }
  uint16_t disk_full = 0;
  if (old_layout(w->cftype)) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Extracting old format object type=%hd", moh->objtype);
    rc = cc_ag_extrct_oldobj(ctx, moh, dest, &w->unpk, &w->cf, w->tokens, w->work_area);
  } else {
    rc = cc_ag_extrct_obj(ctx, moh, dest, &w->unpk, &w->cf, w->tokens, w->work_area, w->cfname, &disk_full, extend,
                          extended);
  }
  switch (rc) {
    case 0:
      return co_trc_fn_.ret(0);
    case CC_NO_REM_FILE:
    case CC_NO_REM_ACCESS:
      co_log2(ctx, KVXCM401E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hx", moh->remote_source, w->cfname, rc);
      cm_set_failed(w->current_result, cm_senses(0x0838, rc == CC_NO_REM_FILE ? 0x0026 : 0x0027));
      return co_trc_fn_.ret(rc);
    case CC_ERR_REM_CHECK:
      co_log2(ctx, KVXCM402E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", moh->remote_source, w->cfname);
      cm_set_failed(w->current_result, cm_senses(0x0838, 0x0028));
      return co_trc_fn_.ret(rc);
    default:
      if (rc == DBE_DISK_FULL && disk_full) {
        cm_set_failed(w->current_result, cm_senses(0x0812, 0x0011));
        return co_trc_fn_.ret(rc);
      }
      cm_log_file_err(ctx, rc, w->cfname, dest, w->current_result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
}

uint16_t unbundle_changes(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(Unbundling(ctx).run());
}
