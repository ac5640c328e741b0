// Backups and the two control files the install driver appends to before it
// changes anything: the uninstall control file (what an uninstall deletes)
// and, when the request takes backups, "backup.ctl" in the backup
// subdirectory (what a remove restores or deletes) with a copy of every
// object the installation replaces or deletes.
//
// An earlier installation of the same change file (a reinstall, or a run
// that died in DST_STARTED) left "backup.bck": its backup control file,
// whose copies in the backup subdirectory hold the objects as they were
// before that installation. Such an object keeps its entry, with its action,
// and its copy is never overwritten: the object now in place is what the
// earlier installation put there, and a remove must bring back the original.
//
// Removability YES: any backup failure fails the installation. DESIRED: the
// first one turns backups off for the rest of the run (take_backups 0), sets
// 3 / 0000/0000 and logs KVXCM036W; the uninstall control file is still
// written for every object. The entries of both files are flushed once,
// when every object is recorded and before the step is saved.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/cmi/cmi.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

constexpr const char kFn[] = "build_ucf_bcf";
constexpr uint16_t kEndOfDir = 0x2007;

uint16_t header_type(const ag_moh_info& m) { return (m.objtype & CM_TYPE_DIR) ? CM_TYPE_DIR : CM_TYPE_FILE; }

class ControlFiles {
 public:
  explicit ControlFiles(CO_CTX ctx) : ctx_(ctx), w_(cmi(ctx)) {}
  uint16_t run();

 private:
  bool backups() const { return w_->rrs.take_backups != 0; }
  uint16_t handle_bkup_err(uint16_t code, const char* name);
  uint16_t bcf_put(uint16_t action, uint16_t type, const char* name);
  uint16_t ucf_put(uint16_t action, uint16_t type, char mark, const char* name);
  bool in_backup_bck(const char* name, uint16_t* action);
  uint16_t backup_obj(const char* name, uint16_t type, uint16_t action, bool no_entry);
  uint16_t backup_contents(const char* dir, uint16_t action);
  uint16_t name(const char* name, bool expanded);
  uint16_t existing(const char* name, uint16_t type, bool expanded);
  uint16_t new_object(const char* name);
  char uninstall_mark(const char* name);
  uint16_t flush();

  CO_CTX ctx_;
  CMI_TWS* w_;
  std::string bcf_, bck_;
  std::set<std::string> recorded_;  // the directories the install makes, recorded
};

uint16_t ControlFiles::handle_bkup_err(uint16_t code, const char* name) {
  return cm_handle_bkup_err(ctx_, &w_->rrs, cmi_removability(ctx_), code, name, w_->current_result);
}

uint16_t ControlFiles::bcf_put(uint16_t action, uint16_t type, const char* name) {
  if (!backups()) return 0;
  uint16_t rc =
      cm_put_lst_entry(ctx_, w_->bcf_handle, bcf_.c_str(), action, 0, name, type, w_->current_result, false);
  if (rc == 0) return 0;
  co_trc2(ctx_, 1, TRC_CM, kFn, "Failed to write to Backup Control File, rc=%hx", rc);
  rc = handle_bkup_err(rc, bcf_.c_str());
  co_trc2(ctx_, 2, TRC_CM, kFn, "Continuing after backup failure? %d", int(rc == 0));
  return rc;
}

uint16_t ControlFiles::ucf_put(uint16_t action, uint16_t type, char mark, const char* name) {
  uint16_t rc =
      cm_put_lst_entry(ctx_, w_->ucf_handle, w_->uninstcf, action, mark, name, type, w_->current_result, false);
  if (rc) co_trc2(ctx_, 1, TRC_CM, kFn, "error writing in CTL %s, rc %hx", w_->uninstcf, rc);
  return rc;
}

bool ControlFiles::in_backup_bck(const char* name, uint16_t* action) {
  CM_RESULT scratch{};
  uint16_t type = 0;
  char mark = 0;
  if (cm_get_oattrs_cf(ctx_, bck_.c_str(), name, CM_TYPE_FILE, CM_ACT_COPY, &type, action, &mark, &scratch) != 0)
    return false;
  co_trc2(ctx_, 3, TRC_CM, kFn, "file located in Control File: %s", bck_.c_str());
  return true;
}

uint16_t ControlFiles::backup_obj(const char* name, uint16_t type, uint16_t action, bool no_entry) {
  co_trc2(ctx_, 2, TRC_CM, kFn, "Taking backup of object \"%s\", type %hd", name, type);
  const std::string copy = cmi_join(ctx_, w_->backup_subdir, name);
  uint16_t earlier = 0;
  if (in_backup_bck(name, &earlier)) {
    // The copy holds the object from before the earlier installation.
    if (!no_entry)
      if (uint16_t rc = bcf_put(earlier, type, name)) return rc;
  } else {
    if (uint16_t rc = cm_make_parents(ctx_, copy.c_str(), w_->current_result, w_->work_area)) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "Backup of \"%s\" failed", name);
      return handle_bkup_err(rc, copy.c_str());
    }
    if (uint16_t rc = co_backup_obj(ctx_, name, copy.c_str(), w_->work_area)) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "Failed to backup object \"%s\", rc=%hx", name, rc);
      cm_log_file_err(ctx_, rc, name, copy.c_str(), w_->current_result, CM_SENSE_SET_CM);
      return handle_bkup_err(rc, name);
    }
    if (!no_entry)
      if (uint16_t rc = bcf_put(CM_ACT_COPY, type, name)) return rc;
  }
  // A directory that goes, or that a file replaces, takes its contents along.
  const bool file_over = action == CM_ACT_COPY && (w_->moh.objtype & CM_TYPE_FILE);
  if (type == CM_TYPE_DIR && (action == CM_ACT_DELETE || file_over) && backups()) return backup_contents(name, action);
  return 0;
}

uint16_t ControlFiles::backup_contents(const char* dir, uint16_t action) {
  co_trc2(ctx_, 3, TRC_CM, kFn, "Taking backups of directory contents to be deleted");
  CO_DIR* listing = nullptr;
  if (uint16_t rc = co_opendir(ctx_, dir, &listing, 1)) {
    cm_log_file_err(ctx_, rc, dir, nullptr, w_->current_result, CM_SENSE_SET_CM);
    return handle_bkup_err(rc, dir);
  }
  uint16_t rc = 0;
  char entry[256];
  while ((rc = co_readdir(ctx_, &listing, entry, sizeof entry)) == 0) {
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    const std::string child = std::string(dir) + "/" + entry;
    if (child.size() > CM_OBJ_NAME_MAX) {
      rc = CO_RC_FILE_NOT_FOUND;
      break;
    }
    uint16_t type = 0;
    co_check_obj(ctx_, child.c_str(), &type);
    if (uint16_t sub = backup_obj(child.c_str(), type, action, false)) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "Error while backing-up subobject %s: %hu", child.c_str(), sub);
      co_closedir(ctx_, &listing);
      return sub;
    }
    if (!backups()) break;
  }
  co_closedir(ctx_, &listing);
  if (rc == kEndOfDir || (rc == 0 && !backups())) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "End of contents of UCF directory");
    return 0;
  }
  cm_log_file_err(ctx_, rc, dir, nullptr, w_->current_result, CM_SENSE_SET_CM);
  return handle_bkup_err(rc, dir);
}

// The installed-by-agent mark an existing object had: from the uninstall
// control file this one replaced, else from another one of the directory,
// else "N" (installed by an old agent, or there before).
char ControlFiles::uninstall_mark(const char* name) {
  char ucf_dir[256], found[256] = {};
  co_get_parentobj(ctx_, const_cast<char*>(w_->uninstcf), ucf_dir);
  const std::string bck = cmi_join(ctx_, ucf_dir, "uninst.bck");
  CM_RESULT scratch{};
  uint16_t type = 0, action = 0;
  char mark = 0;
  if (cm_get_oattrs_cf(ctx_, bck.c_str(), name, CM_TYPE_FILE, CM_ACT_COPY, &type, &action, &mark, &scratch) == 0)
    return mark;
  if (cm_scan_udir_o(ctx_, ucf_dir, w_->uninstcf, found, name, CM_TYPE_FILE, CM_ACT_COPY, &type, &action, &mark,
                     &scratch) == 0) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "file located in Control File: %s", found);
    return mark;
  }
  co_trc2(ctx_, 3, TRC_CM, kFn, "the obj was installed by an old agent or pre-existent");
  return 'N';
}

uint16_t ControlFiles::existing(const char* name, uint16_t type, bool expanded) {
  ag_moh_info& m = w_->moh;
  if (backups()) {
    if (expanded && type == CO_OBJ_DIR) {
      co_trc2(ctx_, 3, TRC_CM, kFn, "Not backing-up directory object %s", name);
      return 0;
    }
    co_trc2(ctx_, 3, TRC_CM, kFn, "Taking a backup of the existing object");
    uint16_t rc = 0;
    if (type == CO_OBJ_DIR && m.objaction == CM_ACT_COPY) {
      rc = backup_obj(name, type, m.objaction, true);
    } else {
      uint16_t verdict = 1, equal = 0;
      if (type != CO_OBJ_DIR) {
        if ((rc = check_for_copy(ctx_, &m, nullptr, &verdict, &equal))) {
          co_trc2(ctx_, 1, TRC_CM, kFn, "Error in checking for copying the object: %hx", rc);
          return rc;
        }
      }
      uint16_t earlier = 0;
      if (verdict == 1)
        rc = backup_obj(name, type, m.objaction, false);
      else if (equal && in_backup_bck(name, &earlier))
        rc = bcf_put(earlier, header_type(m), name);
    }
    if (rc) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "Error backing up object: %hx", rc);
      return rc;
    }
  }
  if (m.objaction != CM_ACT_COPY) return 0;
  return ucf_put(CM_ACT_DELETE, header_type(m), uninstall_mark(name), name);
}

uint16_t ControlFiles::new_object(const char* name) {
  ag_moh_info& m = w_->moh;
  char top[512] = {};
  uint16_t parent_type = CO_OBJ_DIR;
  const uint16_t parent_exists = check_parent_obj(ctx_, name, top, &parent_type);
  co_trc2(ctx_, 3, TRC_CM, kFn, "Does the parent directory exist? %hu, type = %d", parent_exists, int(parent_type));
  if (!parent_exists) {
    // Every directory the install makes for the object is recorded, the
    // topmost first: a take-back that must leave one of them (another
    // change file has something inside it) still deletes those below it.
    std::vector<std::string> made;
    char parent[512];
    co_get_parentobj(ctx_, const_cast<char*>(name), parent);
    for (std::string dir = parent; dir.size() > std::strlen(top) && dir.compare(0, std::strlen(top), top) == 0;) {
      made.push_back(dir);
      co_get_parentobj(ctx_, made.back().data(), parent);
      dir = parent;
    }
    made.push_back(top);
    for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
      if (!recorded_.insert(*dir).second) continue;
      co_trc2(ctx_, 3, TRC_CM, kFn, "New parent %s must be deleted at UNINSTALL-time", dir->c_str());
      if (uint16_t rc = ucf_put(CM_ACT_DELETE, CM_TYPE_DIR, 'Y', dir->c_str())) return rc;
      if (uint16_t rc = bcf_put(CM_ACT_DELETE, CM_TYPE_DIR, dir->c_str())) return rc;
    }
  }
  if (parent_type == CO_OBJ_FILE && backups()) {
    co_trc2(ctx_, 3, TRC_CM, kFn, "Parent %s is a file, take backup", top);
    if (uint16_t rc = backup_obj(top, CO_OBJ_FILE, CM_ACT_COPY, false)) return rc;
  }
  co_trc2(ctx_, 3, TRC_CM, kFn, "Recording new object in UCF");
  if (uint16_t rc = ucf_put(CM_ACT_DELETE, header_type(m), 'Y', name)) return rc;
  return bcf_put(CM_ACT_DELETE, header_type(m), name);
}

uint16_t ControlFiles::name(const char* name, bool expanded) {
  uint16_t type = 0;
  const uint16_t found = co_check_obj(ctx_, name, &type);
  if (found != 0 && found != CO_RC_FILE_EXISTS) {
    cm_log_file_err(ctx_, found, name, nullptr, w_->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  if (found == CO_RC_FILE_EXISTS) return existing(name, type, expanded);
  if (w_->moh.objaction == CM_ACT_COPY) return new_object(name);
  uint16_t earlier = 0;
  if (backups() && in_backup_bck(name, &earlier)) return bcf_put(CM_ACT_COPY, header_type(w_->moh), name);
  return 0;
}

uint16_t ControlFiles::run() {
  co_trc2(ctx_, 2, TRC_CM, kFn, "Building Uninstall Control File %s", w_->uninstcf);
  const CF_SCRIPTS& s = w_->unpk.scripts;
  const char* ucf_lines[] = {s.preuninstall, s.postuninstall, w_->unpk.preactivate};
  if (uint16_t rc = cm_init_ctl_file(ctx_, w_->uninstcf, ucf_lines, 3, &w_->ucf_handle, w_->current_result))
    return rc;
  if (backups() && w_->backup_subdir) {
    bcf_ = cmi_join(ctx_, w_->backup_subdir, "backup.ctl");
    bck_ = cmi_join(ctx_, w_->backup_subdir, "backup.bck");
    co_trc2(ctx_, 2, TRC_CM, kFn, "Building Backup Control File %s", bcf_.c_str());
    const char* bcf_lines[] = {s.preremove, s.postremove, s.preaccept, s.postaccept, w_->unpk.preactivate};
    if (uint16_t rc = cm_init_ctl_file(ctx_, bcf_.c_str(), bcf_lines, 5, &w_->bcf_handle, w_->current_result)) {
      co_trc2(ctx_, 1, TRC_CM, kFn, "Backup Control File could not be set up, rc=%hx", rc);
      if (uint16_t go_on = handle_bkup_err(rc, bcf_.c_str())) return go_on;
      co_trc2(ctx_, 2, TRC_CM, kFn, "Continuing building the UCF but without backups");
    }
  } else if (backups()) {
    // Backups asked for but no backup subdirectory named.
    if (uint16_t go_on = handle_bkup_err(CO_RC_FILE_NOT_FOUND, "NUL")) return go_on;
  }
  const uint16_t rc = cmi_walk_objects(ctx_, true, [&](uint16_t) -> uint16_t {
    const uint16_t names = check_subst_tokens(ctx_, &w_->moh, false);
    if (names == CMI_RC_SAME_REMOTE) return 0;
    if (names) return names;
    return cmi_for_each_name(ctx_, [&](const char* n, bool expanded) { return name(n, expanded); });
  });
  return rc ? rc : flush();
}

// The entries go to disk once, before the step is saved as done: a run
// killed earlier starts again from fresh heads, and one killed later needs
// them whole.
uint16_t ControlFiles::flush() {
  if (uint16_t rc = co_fsync(ctx_, w_->ucf_handle)) {
    cm_log_file_err(ctx_, rc, w_->uninstcf, nullptr, w_->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  if (w_->bcf_handle == -1) return 0;
  if (uint16_t rc = co_fsync(ctx_, w_->bcf_handle)) return handle_bkup_err(rc, bcf_.c_str());
  return 0;
}

}  // namespace

uint16_t check_parent_obj(CO_CTX ctx, const char* name, char* top, uint16_t* type) {
  co_trc2(ctx, 3, TRC_CM, kFn, "Checking if parent of %s exists", name);
  char parent[512];
  co_get_parentobj(ctx, const_cast<char*>(name), parent);
  uint16_t parent_type = CO_OBJ_DIR;
  if (!parent[0] || co_check_obj(ctx, parent, &parent_type) == CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Parent object \"%s\" already exists, type = %d", parent, int(parent_type));
    if (parent[0] && parent_type == CO_OBJ_FILE) {
      *type = CO_OBJ_FILE;
      std::strcpy(top, parent);
      co_trc2(ctx, 3, TRC_CM, kFn, "topmost directory to create : %s", top);
      return 0;
    }
    return 1;
  }
  co_trc2(ctx, 3, TRC_CM, kFn, "Parent object \"%s\" does not exist", parent);
  if (check_parent_obj(ctx, parent, top, type) == 1 || *type == CO_OBJ_FILE) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Parent of parent exists, type = %d", int(*type));
    if (*type == CO_OBJ_DIR) std::strcpy(top, parent);
  }
  return 0;
}

uint16_t build_ucf_bcf(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(ControlFiles(ctx).run());
}
