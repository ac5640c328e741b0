// What a change file that is taken back knows of the objects that a change
// file installed after it covers, handed over to that later change file.
//
// Say A is taken back (removed or uninstalled) while a later change file L
// covers one of A's objects: the object stays as L put it, and L's backup
// copy of it holds A's version. Once A's backup subdirectory is emptied,
// only A knew what was there before A; so, before that, A's knowledge goes
// to L, and taking L back too ends as before A:
//  - an object that was there before A: A's copy replaces L's copy;
//  - an object that A made: L's entry turns from a copy ("cf"/"cd") into
//    one the install made ("df"/"dd"), and L's copy goes;
//  - a directory that A made and that stays because L has something inside
//    it: L's backup and uninstall control files get an entry that deletes
//    it, so that it goes with L.
// L's backup subdirectory is the sibling of A's whose backup control file
// names L's change file on its first line. L installed without backups
// cannot take A's copy of what was there before A: A is not taken back
// until L is (cm_check_hand_over, before anything changes); of the rest L
// needs nothing but, for a directory, the entry in its uninstall control
// file.
//
// Every step can be done again with the same result (a driver killed and
// started again goes over every entry again): the copy is restored again,
// an entry already turned or already there is left as it is.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "platform/file_replace.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kFn[] = "cm_hand_over";

std::string joined(const std::string& base, const char* name) {
  std::string b = base;
  char out[1024];
  co_build_objname(nullptr, b.data(), name, out, sizeof out);
  return out;
}

bool has_copy(const std::string& copy) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(copy, ec));
}

// `ucf`'s change file backup subdirectory: the sibling of `own_backup`
// whose backup control file names the same change file on its first line,
// or empty.
std::string backup_of(CO_CTX ctx, const char* own_backup, const char* ucf) {
  if (!own_backup || !own_backup[0]) return {};
  std::vector<std::string> name;
  if (cm_read_head(ctx, ucf, 1, &name) != 0 || name.empty() || name[0].empty()) return {};
  const fs::path own = own_backup;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(own.parent_path(), ec)) {
    if (!e.is_directory(ec) || e.path() == own) continue;
    std::vector<std::string> head;
    if (cm_read_head(ctx, (e.path() / "backup.ctl").c_str(), 1, &head) == 0 && !head.empty() && head[0] == name[0])
      return e.path().string();
  }
  return {};
}

uint16_t file_error(CO_CTX ctx, uint16_t rc, const std::string& path, const std::string& path2, CM_RESULT* result) {
  cm_log_file_err(ctx, rc, path.c_str(), path2.empty() ? nullptr : path2.c_str(), result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

// The backup control file `bcf` with the entry of `object` turned from a
// copy into one the install made, replaced whole.
uint16_t mark_made(CO_CTX ctx, const std::string& bcf, const char* object, CM_RESULT* result) {
  std::vector<std::string> lines;
  if (uint16_t rc = cm_read_head(ctx, bcf.c_str(), SIZE_MAX, &lines)) return file_error(ctx, rc, bcf, {}, result);
  const std::string tail = std::string("*o=") + object;
  std::string text;
  bool changed = false;
  for (std::string& line : lines) {
    const bool entry = line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    for (const auto& [from, to] : {std::pair{"*a=cf", "*a=df"}, std::pair{"*a=cd", "*a=dd"}})
      if (entry && line.rfind(from, 0) == 0) line.replace(0, 5, to), changed = true;
    text += line + "\n";
  }
  if (!changed) return 0;
  if (plat::replace_file(bcf, text) != 0) return file_error(ctx, uint16_t(DBE_IO_ERROR), bcf, {}, result);
  return 0;
}

// An entry that deletes the directory `dir`, appended to the control file
// `path` unless it has one already. The modification time of the file is
// kept: an uninstall control file's is the time of its install, which
// tells later installs from earlier ones.
uint16_t append_dir_entry(CO_CTX ctx, const std::string& path, const char* dir, char mark, CM_RESULT* result) {
  CM_RESULT scratch{};
  uint16_t type = 0, action = 0;
  char found_mark = 0;
  if (cm_get_oattrs_cf(ctx, path.c_str(), dir, CM_TYPE_DIR, CM_ACT_COPY, &type, &action, &found_mark, &scratch) ==
      CO_OK)
    return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return file_error(ctx, CO_RC_FILE_NOT_FOUND, path, {}, result);
  int32_t handle = -1;
  if (uint16_t rc = co_open(ctx, path.c_str(), CO_O_WRONLY | CO_O_APPEND, &handle))
    return file_error(ctx, rc, path, {}, result);
  uint16_t rc = cm_put_lst_entry(ctx, handle, path.c_str(), CM_ACT_DELETE, mark, dir, CM_TYPE_DIR, result);
  if (uint16_t closed = co_close(ctx, handle); rc == 0 && closed != 0) rc = file_error(ctx, closed, path, {}, result);
  if (rc) return rc;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return file_error(ctx, uint16_t(DBE_IO_ERROR), path, {}, result);
  return 0;
}

}  // namespace

std::vector<CM_BACKUP_COPY> cm_backup_copies(CO_CTX ctx, const char* backup_subdir) {
  std::vector<CM_BACKUP_COPY> copies;
  if (!backup_subdir || !backup_subdir[0]) return copies;
  std::vector<std::string> lines;
  if (cm_read_head(ctx, joined(backup_subdir, "backup.ctl").c_str(), SIZE_MAX, &lines) != 0) return copies;
  auto entry = std::find(lines.begin(), lines.end(), "File List:");
  if (entry == lines.end()) return copies;
  for (++entry; entry != lines.end(); ++entry) {
    uint16_t action = 0, type = 0;
    char object[CM_OBJ_NAME_MAX + 1];
    if (cm_parse_listent(ctx, entry->c_str(), &action, nullptr, &type, object) != 0 || action != CM_ACT_COPY)
      continue;
    const std::string copy = joined(backup_subdir, object);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(copy, ec);
    if (ec || !fs::exists(st)) continue;
    copies.push_back({object, fs::is_directory(st) ? CM_TYPE_DIR : CM_TYPE_FILE, copy});
  }
  return copies;
}

uint16_t cm_check_hand_over(CO_CTX ctx, const char* own_backup, const char* uninstall_dir, const char* own_ucf,
                            const std::vector<std::string>& passed_over, CM_RESULT* result) {
  for (const CM_BACKUP_COPY& c : cm_backup_copies(ctx, own_backup)) {
    const char* object = c.object.c_str();
    const uint16_t type = c.type;
    char later[256] = {};
    CM_RESULT scratch{};
    if (cm_scan_udir_later(ctx, uninstall_dir, own_ucf, passed_over, later, object, type, &scratch) != 0) continue;
    if (!backup_of(ctx, own_backup, later).empty()) continue;
    std::vector<std::string> own_name, later_name;
    cm_read_head(ctx, own_ucf, 1, &own_name);
    cm_read_head(ctx, later, 1, &later_name);
    co_log2(ctx, KVXCM692E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", object,
            later_name.empty() ? later : later_name[0].c_str(), own_name.empty() ? own_ucf : own_name[0].c_str());
    cm_set_failed(result, cm_senses(0x0838, 0x0024));
    return CM_RC_HELD_LATER;
  }
  return 0;
}

uint16_t cm_hand_over_object(CO_CTX ctx, const char* own_backup, const char* later_ucf, const char* object,
                             const char* own_copy, const char* work_area, CM_RESULT* result) {
  const std::string later = backup_of(ctx, own_backup, later_ucf);
  if (later.empty()) return 0;
  const std::string their_copy = joined(later, object);
  const bool theirs = has_copy(their_copy);
  if (own_copy) {
    if (!theirs) return 0;
    co_trc2(ctx, 2, TRC_CM, kFn, "The copy of %s goes to %s", object, later.c_str());
    if (uint16_t rc = co_restore_obj(ctx, own_copy, their_copy.c_str(), work_area))
      return file_error(ctx, rc, own_copy, their_copy, result);
    return 0;
  }
  co_trc2(ctx, 2, TRC_CM, kFn, "%s was made by the change file taken back: %s deletes it", object, later.c_str());
  if (uint16_t rc = mark_made(ctx, joined(later, "backup.ctl"), object, result)) return rc;
  if (!theirs) return 0;
  if (uint16_t rc = co_delete_obj(ctx, their_copy.c_str(), work_area)) return file_error(ctx, rc, their_copy, {}, result);
  return 0;
}

uint16_t cm_hand_over_dir(CO_CTX ctx, const char* own_backup, const char* later_ucf, const char* dir,
                          CM_RESULT* result) {
  co_trc2(ctx, 2, TRC_CM, kFn, "%s was made by the change file taken back: the one of %s deletes it", dir, later_ucf);
  const std::string later = backup_of(ctx, own_backup, later_ucf);
  if (!later.empty())
    if (uint16_t rc = append_dir_entry(ctx, joined(later, "backup.ctl"), dir, 0, result)) return rc;
  return append_dir_entry(ctx, later_ucf, dir, 'Y', result);
}
