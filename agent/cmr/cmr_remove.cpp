// The removal of one change file from the entries of its backup control
// file: scripts around it, the objects restored or deleted (active area) or
// staged and listed in "activate.ctl" (service area), then the copies
// deleted.
//
// Order, so that a driver killed anywhere and started again ends as one
// never killed (cmr.h): the post-remove script is copied first (it may be
// one of the objects deleted); every entry is acted on; only then are the
// copies of the backup subdirectory deleted (with any temporary file a
// killed backup or restore left there); the post-remove script runs last.
//
// Scripts get four arguments behind their own: "REMOVE" for a remove
// request or "INSTALL" for a back-out, the remove action word, the backup
// subdirectory and the service subdirectory. The first word of a command,
// when fully qualified, is placed on this system's drives as the install
// driver placed the objects.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cmr/cmr.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace kvxcmr {

namespace {

namespace fs = std::filesystem;

constexpr const char kFn[] = "remove_changes";
constexpr uint16_t kDiskFull = 0x2110;
constexpr size_t kGroupLines = 12;  // the group ends on line 12 of the backup control file

std::string join(const char* base, const char* name) {
  std::string b = base;
  char out[1024];
  co_build_objname(nullptr, b.data(), name, out, sizeof out);
  return out;
}

std::vector<std::string> script_args(CO_CTX ctx) {
  const RRS& r = cmr(ctx)->rrs;
  return {r.reqtype == REMOVE_REQ ? "REMOVE" : "INSTALL", r.drv_action, r.backup_subdir, r.service_subdir};
}

const char* service(CO_CTX ctx) { return cmr_unless_nul(cmr(ctx)->rrs.service_subdir); }

// The kind of a backup copy (CM_TYPE_FILE or CM_TYPE_DIR), or 0 when there
// is none. A link is a copy of its own, whatever it points to: a copy of a
// relative link points into the backup subdirectory, often at nothing.
uint16_t copy_kind(const std::string& copy) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(copy, ec);
  if (ec || !fs::exists(st)) return 0;
  return fs::is_directory(st) ? CM_TYPE_DIR : CM_TYPE_FILE;
}

uint16_t run_script(CO_CTX ctx, uint16_t kind, const std::string& command) {
  CMR_TWS* w = cmr(ctx);
  return cm_exec_script_args(ctx, kind, command, script_args(ctx), CMR_COMMAND_BUFFER, w->result, w->exit_code);
}

uint16_t pre_remove(CO_CTX ctx) {
  CMR_TWS* w = cmr(ctx);
  const char* staged_in = w->action == CMR_DELETE_SERVICE ? service(ctx) : nullptr;
  return run_script(ctx, CM_SCRIPT_PRE, cm_staged_command(ctx, w->pre_remove, staged_in));
}

// "<leaf>.tmp.<digits>.<digits>": the base library's temporary name of `leaf`.
bool temporary_of(const std::string& name, const std::string& leaf) {
  const std::string head = leaf + ".tmp.";
  if (name.compare(0, head.size(), head) != 0) return false;
  const std::string tail = name.substr(head.size());
  const size_t dot = tail.find('.');
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(uint8_t(c)); });
  };
  return dot != std::string::npos && digits(tail.substr(0, dot)) && digits(tail.substr(dot + 1));
}

void drop_leftovers(CO_CTX ctx, const std::string& object, CMR_LEFTOVERS* leftovers) {
  const size_t slash = object.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = object.substr(0, slash), leaf = object.substr(slash + 1);
  auto [it, fresh] = leftovers->by_dir.try_emplace(dir);
  if (fresh) {
    CO_DIR* listing = nullptr;
    if (co_opendir(ctx, dir.c_str(), &listing, 1) != 0) return;
    char name[256];
    while (co_readdir(ctx, &listing, name, sizeof name) == 0)
      if (std::strstr(name, ".tmp.")) it->second.push_back(name);
    co_closedir(ctx, &listing);
  }
  for (const std::string& name : it->second)
    if (temporary_of(name, leaf)) {
      co_trc2(ctx, 2, TRC_CM, kFn, "Deleting %s/%s left by an interrupted restore", dir.c_str(), name.c_str());
      co_remove(ctx, (dir + "/" + name).c_str(), 0);
    }
}

// co_restore_obj, once more after the file system was extended when the
// disk is full and the request allows an extension.
uint16_t restore_copy(CO_CTX ctx, const std::string& copy, const std::string& target) {
  RRS& r = cmr(ctx)->rrs;
  uint16_t rc = co_restore_obj(ctx, copy.c_str(), target.c_str(), r.work_area);
  if (rc != kDiskFull || r.extend_jfs != 16) return rc;
  r.extended_jfs = 48;
  co_trc2(ctx, 2, TRC_CM, kFn, "Disk full: extending by %u bytes", std::max<uint32_t>(co_tcb(ctx)->decompr_len, 1));
  if (co_extend_jfs(ctx) != 0) return kDiskFull;
  r.extended_jfs = 16;
  return co_restore_obj(ctx, copy.c_str(), target.c_str(), r.work_area);
}

uint16_t restore_from(CO_CTX ctx, const std::string& copy, const std::string& target) {
  CMR_TWS* w = cmr(ctx);
  if (uint16_t rc = cm_make_parents(ctx, target.c_str(), w->result, w->rrs.work_area)) return rc;
  if (uint16_t rc = restore_copy(ctx, copy, target)) {
    cm_log_file_err(ctx, rc, copy.c_str(), target.c_str(), w->result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  return 0;
}

// This change file's uninstall control file, found once: 0 or the error
// of the search (4000 when there is none).
uint16_t find_own_ucf(CO_CTX ctx) {
  CMR_TWS* w = cmr(ctx);
  if (w->ucf_path[0]) return 0;
  CM_RESULT own{};
  return cm_locate_ucf(ctx, w->rrs.cfname, nullptr, w->rrs.uninstcf, w->ucf_path, &own);
}

// This change file's uninstall control file, which an object the install
// made needs: 0, or 4001 (reported).
uint16_t need_own_ucf(CO_CTX ctx) {
  CMR_TWS* w = cmr(ctx);
  if (uint16_t rc = find_own_ucf(ctx)) {
    cm_log_file_err(ctx, rc, w->rrs.uninstcf, nullptr, w->result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  return 0;
}

// An object the install made: deleted unless another change file's
// uninstall control file lists it.
uint16_t delete_created(CO_CTX ctx, uint16_t type, const char* object) {
  CMR_TWS* w = cmr(ctx);
  if (uint16_t rc = need_own_ucf(ctx)) return rc;
  return cm_delete_unless_listed(ctx, w->rrs.uninstcf, w->ucf_path, object, type, w->rrs.work_area, w->result);
}

// The change files that go back with this one: those of the request that
// installed it, as its backup control file names them.
std::vector<std::string> group(CO_CTX ctx) {
  CMR_TWS* w = cmr(ctx);
  if (!w->group_read) {
    w->group_read = true;
    std::vector<std::string> head;
    cm_read_head(ctx, w->bcf_path, kGroupLines, &head);
    for (size_t i = kGroupLines - CMR_GROUP_MAX; i < head.size(); ++i)
      if (!head[i].empty()) std::snprintf(w->group[w->n_group++], sizeof w->group[0], "%s", head[i].c_str());
  }
  return {&w->group[0], &w->group[w->n_group]};
}

// An object that a change file installed after this one replaced again
// (its uninstall control file, written later, lists it) now holds that
// change file's version: putting back the copy taken before this install
// would break the later one, so the object stays as it is. A change file
// of the same request does not count: the request takes them all back.
// Sets `covered`, and the later change file's uninstall control file in
// `later_ucf` (256 bytes) when given.
uint16_t covered_later(CO_CTX ctx, uint16_t type, const char* object, bool* covered, char* later_ucf = nullptr) {
  CMR_TWS* w = cmr(ctx);
  *covered = false;
  // Without its own file no later install can be told apart: the copy is
  // restored, as it always was.
  if (find_own_ucf(ctx) != 0) return 0;
  char found[256] = {};
  const uint16_t rc =
      cm_scan_udir_later(ctx, w->rrs.uninstcf, w->ucf_path, group(ctx), found, object, type, w->result);
  if (rc == CM_RC_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  co_trc2(ctx, 2, TRC_CM, kFn, "%s stays: installed again since by the change file of %s", object, found);
  *covered = true;
  if (later_ucf) std::snprintf(later_ucf, 256, "%s", found);
  return 0;
}

// An object of this change file that a later one covers stays as the later
// one put it; what this change file knows of it goes to the later one
// (cm_hand_over_object), so that taking that one back too ends as before
// this install.
uint16_t hand_over_to_later(CO_CTX ctx, const char* later_ucf, const char* object, const std::string* own_copy) {
  CMR_TWS* w = cmr(ctx);
  return cm_hand_over_object(ctx, w->rrs.backup_subdir, later_ucf, object, own_copy ? own_copy->c_str() : nullptr,
                             w->rrs.work_area, w->result);
}

// A delete entry of an object that a later change file covers: the later
// one deletes it when it is taken back. For a directory this install made,
// a later change file with anything inside it counts: the directory stays
// for it and goes with it. Sets `handed`.
uint16_t hand_over_created(CO_CTX ctx, uint16_t type, const char* object, bool* handed) {
  CMR_TWS* w = cmr(ctx);
  char later[256] = {};
  if (uint16_t rc = covered_later(ctx, type, object, handed, later)) return rc;
  if (*handed) return hand_over_to_later(ctx, later, object, nullptr);
  if (type != CM_TYPE_DIR || find_own_ucf(ctx) != 0) return 0;
  const uint16_t rc =
      cm_scan_udir_later(ctx, w->rrs.uninstcf, w->ucf_path, group(ctx), later, object, type, w->result, true);
  if (rc == CM_RC_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  *handed = true;
  return cm_hand_over_dir(ctx, w->rrs.backup_subdir, later, object, w->result);
}

uint16_t each_entry(CO_CTX ctx, S_READ_INFO* reader, int32_t acf, const std::string& acf_path) {
  CMR_TWS* w = cmr(ctx);
  CMR_LEFTOVERS leftovers;
  for (bool first = true;; first = false) {
    char* line = nullptr;
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, reader, &line)) {
      cm_log_file_err(ctx, rc, w->bcf_path, nullptr, w->result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    if (!line) return 0;
    uint16_t action = 0, type = 0;
    char object[CM_OBJ_NAME_MAX + 1];
    if (uint16_t rc = cm_parse_listent(ctx, line, &action, nullptr, &type, object)) return rc;
    if (first) w->result->destructive = 1;
    const uint16_t rc = w->action == CMR_RESTORE_SERVICE
                            ? restore_service(ctx, acf, acf_path.c_str(), action, type, object)
                            : restore_active(ctx, action, type, object, &leftovers);
    if (rc) return rc;
  }
}

uint16_t apply_entries(CO_CTX ctx, S_READ_INFO* reader) {
  CMR_TWS* w = cmr(ctx);
  if (w->action == CMR_DELETE_SERVICE) {
    w->result->destructive = 1;
    return service(ctx) ? cm_delete_except(ctx, service(ctx), "activate.ctl", w->rrs.work_area, w->result) : 0;
  }
  int32_t acf = -1;
  std::string acf_path;
  if (w->action == CMR_RESTORE_SERVICE) {
    acf_path = join(w->rrs.service_subdir, "activate.ctl");
    const char* lines[] = {w->pre_activate, "REMOVE"};
    if (uint16_t rc = cm_init_ctl_file(ctx, acf_path.c_str(), lines, 2, &acf, w->result)) return rc;
  }
  const uint16_t rc = each_entry(ctx, reader, acf, acf_path);
  if (acf != -1) co_close(ctx, acf);
  return rc;
}

}  // namespace

uint16_t restore_active(CO_CTX ctx, uint16_t action, uint16_t type, const char* object, CMR_LEFTOVERS* leftovers) {
  CMR_TWS* w = cmr(ctx);
  w->rrs.extended_jfs = 255;
  char later[256] = {};
  bool covered = false;
  if (action == CM_ACT_DELETE) {
    if (uint16_t rc = hand_over_created(ctx, type, object, &covered); rc != 0 || covered) return rc;
    return delete_created(ctx, type, object);
  }
  const std::string copy = join(w->rrs.backup_subdir, object);
  if (copy_kind(copy) == 0) return 0;
  if (uint16_t rc = covered_later(ctx, type, object, &covered, later); rc != 0) return rc;
  if (covered) return hand_over_to_later(ctx, later, object, &copy);
  drop_leftovers(ctx, object, leftovers);
  return restore_from(ctx, copy, object);
}

uint16_t restore_service(CO_CTX ctx, int32_t acf, const char* acf_path, uint16_t action, uint16_t type,
                         const char* object) {
  CMR_TWS* w = cmr(ctx);
  w->rrs.extended_jfs = 255;
  // The activation later applies what is staged and listed here: an object
  // of a later install is not staged (the activation passes over an entry
  // without its copy), and one another change file lists is not listed for
  // deletion, as the active area keeps them both.
  if (action == CM_ACT_COPY) {
    const std::string copy = join(w->rrs.backup_subdir, object);
    const uint16_t kind = copy_kind(copy);
    bool covered = false;
    if (kind != 0) {
      char later[256] = {};
      if (uint16_t rc = covered_later(ctx, type, object, &covered, later)) return rc;
      if (covered) {
        if (uint16_t rc = hand_over_to_later(ctx, later, object, &copy)) return rc;
      } else if (uint16_t rc = restore_from(ctx, copy, join(w->rrs.service_subdir, object))) {
        return rc;
      }
    }
    type = kind == CM_TYPE_DIR ? CM_TYPE_DIR : CM_TYPE_FILE;
  } else {
    bool listed = false;
    if (uint16_t rc = hand_over_created(ctx, type, object, &listed); rc != 0 || listed) return rc;
    if (uint16_t rc = need_own_ucf(ctx)) return rc;
    if (uint16_t rc = cm_listed_elsewhere(ctx, w->rrs.uninstcf, w->ucf_path, object, type, &listed, w->result);
        rc || listed)
      return rc;
  }
  return cm_put_lst_entry(ctx, acf, acf_path, action, 0, object, type, w->result);
}

uint16_t remove_changes(CO_CTX ctx, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMR_TWS* w = cmr(ctx);
  // A later change file without backups that covers an object of this one
  // could not take this one's copy: nothing is taken back until it is.
  if (w->action != CMR_DELETE_SERVICE && find_own_ucf(ctx) == 0)
    if (uint16_t rc = cm_check_hand_over(ctx, w->rrs.backup_subdir, w->rrs.uninstcf, w->ucf_path, group(ctx),
                                         w->result))
      return co_trc_fn_.ret(rc);
  if (w->pre_remove[0])
    if (uint16_t rc = pre_remove(ctx)) return co_trc_fn_.ret(rc);
  CM_SCRIPT_COPY copy;
  std::string post = cm_place_command(ctx, w->post_remove);
  uint16_t rc = 0;
  if (!post.empty())
    rc = cm_copy_script(ctx, &post, w->action == CMR_DELETE_SERVICE ? service(ctx) : nullptr, w->rrs.work_area,
                        w->result, &copy);
  if (rc == 0) rc = apply_entries(ctx, reader);
  co_close_text(ctx, reader);
  if (rc == 0) rc = cm_delete_except(ctx, w->rrs.backup_subdir, "backup.ctl", w->rrs.work_area, w->result);
  if (rc == 0 && !post.empty()) {
    rc = run_script(ctx, CM_SCRIPT_POST, post);
    if (rc == 0 || rc == CM_RC_SCRIPT_FAILED) w->result->destructive = 1;
  }
  cm_drop_script(ctx, &copy);
  return co_trc_fn_.ret(rc);
}

}  // namespace kvxcmr
