// Control files that the change-management process writes before a driver
// runs, and their search by change-file name.
//
//   file                         where                           lines
//   uninstall control file      <ucf_path>/UCnnnnnn             6
//   backup control file         <backup_path>/BSnnnnnn/backup.ctl  15
//   activation control file     <service_path>/SSnnnnnn/activate.ctl 7
//   service list                <service_path>/service.ctl      one per SS directory
//
// Each file is text, one item a line, ended by a line feed; the drivers add
// their sections after the last line ("CM Driver Section:"). A control file
// is written whole in one synchronous write. Invariants:
//  1. A new control file or subdirectory that cannot be written whole is
//     removed again (a new service subdirectory leaves the service list
//     through cm_modify_scf), so no half-made head is ever found by name.
//  2. A control file found again for the same change file is copied to its
//     ".bck" beside it before it is rewritten; the copy stays after a
//     failed rewrite.
//  3. A prefixed subdirectory without its control file is what an
//     interrupted run left: the search deletes it.
// Only the change-management process writes these files, while no driver runs.
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_install.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/db/db_rc.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kCoreqAt = 0;     // 6 global names of 76 bytes in the install part
constexpr size_t kCoreqLen = 76;
constexpr int kCoreqs = 6;
constexpr size_t kExtendAt = 478;  // `extend filesystem` of the install part
constexpr uint16_t kBufferSize = 1024;

const char* or_none(const char* driver) { return driver != nullptr && driver[0] != '\0' ? driver : "NONE"; }

std::string extend_line(uint16_t extend) {
  return std::string("Extend Filesystem: ") + (extend == 16 || extend == 32 ? "YES" : "NO");
}

std::string join(const std::string& dir, const char* leaf) {
  char out[512];
  co_build_objname(nullptr, const_cast<char*>(dir.c_str()), leaf, out, sizeof out);
  return out;
}

void set_path(char* out, const std::string& path) {
  std::memset(out, 0, 256);
  std::memcpy(out, path.data(), std::min<size_t>(path.size(), 255));
}

// Creates or truncates `path` and writes the lines in one synchronous write.
uint16_t write_lines(CO_CTX ctx, const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  int32_t fd = -1;
  if (uint16_t rc = co_open(ctx, path.c_str(), CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYRW, &fd); rc != 0)
    return rc;
  uint16_t rc = co_write_sync(ctx, fd, text.data(), static_cast<uint16_t>(text.size()));
  const uint16_t closed = co_close(ctx, fd);
  return rc != 0 ? rc : closed;
}

uint16_t file_error(CO_CTX ctx, uint16_t code, const std::string& path, CM_RESULT* result) {
  cm_log_file_err(ctx, code, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

// A new name `prefix`nnnnnn in `dir` (the file created by the search).
uint16_t unique_name(CO_CTX ctx, const char* dir, const char* prefix, uint16_t temporary, std::string* path) {
  char name[16] = {};
  std::strcpy(name, prefix);
  const std::string base = std::string(dir) + "/";
  if (uint16_t rc = co_mktemp(ctx, name, sizeof name, base.c_str(), temporary); rc != 0) return rc;
  *path = join(dir, name);
  return 0;
}

// A new subdirectory `prefix`nnnnnn in `root`.
uint16_t new_subdir(CO_CTX ctx, const char* root, const char* prefix, std::string* path) {
  if (uint16_t rc = unique_name(ctx, root, prefix, 1, path); rc != 0) return rc;
  co_remove(ctx, path->c_str(), 0);
  return co_mkdir(ctx, path->c_str());
}

struct Area {
  const char* root;
  const char* prefix;
  const char* control;
  uint16_t open_msg;
};

Area area_of(CO_CTX ctx, uint16_t kind) {
  DACA_TWS* w = daca(ctx);
  if (kind == CM_LOCATE_ACF) return {w->service_path, "SS", "activate.ctl", KVXCM360E};
  return {w->backup_path, "BS", "backup.ctl", KVXCM363E};
}

// Kind 3: the request's main change file or one of its corequisites (lines
// 6 to 12) names the change file. 0 match, 4000 none, 4001.
uint16_t match_request_lines(CO_CTX ctx, const char* cf_name, const std::string& path, S_READ_INFO* reader,
                             CM_RESULT* result) {
  char* line = nullptr;
  for (int number = 2; number <= 12; ++number) {
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, reader, &line); rc != 0) return file_error(ctx, rc, path, result);
    if (line == nullptr) {
      cm_log_eof_err(ctx, path.c_str(), result);
      return CM_RC_FILE_ERR;
    }
    if (number >= 6 && std::strcmp(line, cf_name) == 0) return 0;
  }
  return CM_RC_NOT_FOUND;
}

// Checks the control file of one subdirectory: 0 match (file left open in
// `reader`), 4000 no match (closed), 8449 no control file, or an error.
uint16_t check_subdir(CO_CTX ctx, uint16_t kind, const char* cf_name, const std::string& file, S_READ_INFO* reader,
                      CM_RESULT* result) {
  if (kind != CM_LOCATE_BCF_REQ)
    return cm_match_cf_name(ctx, cf_name, file.c_str(), reader, reader->buffer, reader->size, result);
  char* buffer = reader->buffer;
  const uint16_t size = reader->size;
  uint16_t rc = co_open_text(ctx, file.c_str(), reader, buffer, size, nullptr, CO_TEXT_QUIET);
  if (rc == CO_RC_FILE_NOT_FOUND) return rc;
  if (rc != 0) return file_error(ctx, rc, file, result);
  char* line = nullptr;
  rc = co_get_text(ctx, CO_TEXT_FIRST, reader, &line);
  if (rc != 0) {
    co_close_text(ctx, reader);
    return file_error(ctx, rc, file, result);
  }
  if (line != nullptr && std::strcmp(line, cf_name) == 0) return 0;
  if (line == nullptr) {
    co_close_text(ctx, reader);
    cm_log_eof_err(ctx, file.c_str(), result);
    return CM_RC_FILE_ERR;
  }
  rc = match_request_lines(ctx, cf_name, file, reader, result);
  if (rc != 0) co_close_text(ctx, reader);
  return rc;
}

std::string uninstall_backup(CO_CTX ctx) { return join(daca(ctx)->ucf_path, "uninst.bck"); }

}  // namespace

uint16_t locate_acf_bcf(CO_CTX ctx, uint16_t kind, const char* cf_name, uint16_t keep_open, S_READ_INFO* reader,
                        char* dir_out, CM_RESULT* result) {
  const Area area = area_of(ctx, kind);
  CO_DIR* listing = nullptr;
  if (uint16_t rc = co_opendir(ctx, area.root, &listing, 0); rc != 0) {
    co_log2(ctx, area.open_msg, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", area.root, rc);
    return file_error(ctx, rc, area.root, result);
  }
  char own_buffer[kBufferSize];
  S_READ_INFO own{};
  const bool use_callers = keep_open == 1 && reader != nullptr && reader->buffer != nullptr;
  S_READ_INFO* r = use_callers ? reader : &own;
  if (!use_callers) {
    own.buffer = own_buffer;
    own.size = sizeof own_buffer;
  }
  char name[256];
  uint16_t rc;
  uint16_t outcome = CM_RC_NOT_FOUND;
  while ((rc = co_readdir(ctx, &listing, name, sizeof name)) == 0) {
    if (std::strncmp(name, area.prefix, 2) != 0) continue;
    const std::string sub = join(area.root, name);
    const uint16_t check = check_subdir(ctx, kind, cf_name, join(sub, area.control), r, result);
    if (check == CO_RC_FILE_NOT_FOUND) {
      co_delete_obj(ctx, sub.c_str(), nullptr);
      continue;
    }
    if (check == CM_RC_NOT_FOUND) continue;
    if (check == 0) {
      set_path(dir_out, sub);
      if (!use_callers) co_close_text(ctx, r);
    }
    outcome = check;
    break;
  }
  co_closedir(ctx, &listing);
  if (rc != 0 && rc != DBE_END_OF_LIST) return file_error(ctx, rc, area.root, result);
  return outcome;
}

uint16_t create_ucf(CO_CTX ctx, const char* cf_name, char* ucf_out, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  uint16_t rc = cm_locate_ucf(ctx, cf_name, nullptr, w->ucf_path, ucf_out, result);
  std::string path;
  const bool made = rc == CM_RC_NOT_FOUND;
  if (made) {
    if (rc = unique_name(ctx, w->ucf_path, "UC", 0, &path); rc != 0) return file_error(ctx, rc, w->ucf_path, result);
  } else if (rc == 0) {
    path = ucf_out;
    if (rc = co_copy_obj(ctx, path.c_str(), uninstall_backup(ctx).c_str(), nullptr); rc != 0)
      return file_error(ctx, rc, path, result);
  } else {
    return rc;
  }
  const CF_ENVELOPE& env = cmps_envelope(ctx);
  rc = write_lines(ctx, path, {cf_name, env.prereq_cmd, env.postreq_cmd, or_none(env.uninstall_drv),
                               or_none(env.activate_drv), "CM Driver Section:"});
  if (rc != 0) {
    if (made) co_remove(ctx, path.c_str(), 0);
    std::memset(ucf_out, 0, 256);
    return file_error(ctx, rc, path, result);
  }
  set_path(ucf_out, path);
  return 0;
}

namespace {

// The dotted name of corequisite `i` of the install part (empty when none).
std::string coreq_name(CO_CTX ctx, const uint8_t* install_part, int i) {
  dc_glob glob;
  std::memcpy(&glob, install_part + kCoreqAt + kCoreqLen * i, sizeof glob);
  if (glob.text[0] == '\0') return {};
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, dotted, &glob);
}

}  // namespace

bool cmps_request_glob(CO_CTX ctx, dc_glob* glob) {
  const DCRP_ROW* row = cmps_find_row(daca(ctx)->rrs.reqtype);
  if (row == nullptr || row->name_offset < 0) return false;
  std::memcpy(glob, cmps_request(ctx) + row->name_offset, sizeof *glob);
  return true;
}

std::string request_cf_name(CO_CTX ctx) {
  dc_glob glob;
  if (!cmps_request_glob(ctx, &glob)) return {};
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, dotted, &glob);
}

uint16_t create_bcf(CO_CTX ctx, const char* cf_name, char* dir_out, const uint8_t* install_part, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  uint16_t rc = locate_acf_bcf(ctx, CM_LOCATE_BCF, cf_name, 0, nullptr, dir_out, result);
  std::string dir;
  const bool made = rc == CM_RC_NOT_FOUND;
  if (made) {
    if (rc = new_subdir(ctx, w->backup_path, "BS", &dir); rc != 0) return file_error(ctx, rc, w->backup_path, result);
  } else if (rc == 0) {
    dir = dir_out;
    const std::string ctl = join(dir, "backup.ctl");
    if (rc = co_copy_obj(ctx, ctl.c_str(), join(dir, "backup.bck").c_str(), nullptr); rc != 0)
      return file_error(ctx, rc, ctl, result);
  } else {
    return rc;
  }
  const CF_ENVELOPE& env = cmps_envelope(ctx);
  std::vector<std::string> lines = {cf_name, env.prereq_cmd, env.postreq_cmd, or_none(env.accept_drv),
                                    or_none(env.remove_drv), request_cf_name(ctx)};
  for (int i = 0; i < kCoreqs; ++i) lines.push_back(coreq_name(ctx, install_part, i));
  lines.push_back(or_none(env.activate_drv));
  lines.push_back(extend_line(bytes::load16le(install_part + kExtendAt)));
  lines.push_back("CM Driver Section:");
  const std::string ctl = join(dir, "backup.ctl");
  if (rc = write_lines(ctx, ctl, lines); rc != 0) {
    if (made) co_delete_obj(ctx, dir.c_str(), nullptr);
    std::memset(dir_out, 0, 256);
    return file_error(ctx, rc, ctl, result);
  }
  set_path(dir_out, dir);
  return 0;
}

uint16_t create_scf(CO_CTX ctx, const char* subdir, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  const std::string list = join(w->service_path, "service.ctl");
  const std::string line = std::string(subdir) + "\n";
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, list.c_str(), CO_O_RDWR | CO_O_CREAT | CO_O_APPEND | CO_O_DENYRW, &fd);
  if (rc == 0) {
    rc = co_write_sync(ctx, fd, line.data(), static_cast<uint16_t>(line.size()));
    const uint16_t closed = co_close(ctx, fd);
    if (rc == 0) rc = closed;
  }
  return rc != 0 ? file_error(ctx, rc, w->service_path, result) : 0;
}

uint16_t create_acf(CO_CTX ctx, const char* cf_name, char* dir_out, const char* activate_drv, const char* operation,
                    const char* prereq_cmd, const char* postreq_cmd, uint16_t extend, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  uint16_t rc = locate_acf_bcf(ctx, CM_LOCATE_ACF, cf_name, 0, nullptr, dir_out, result);
  std::string dir;
  const bool made = rc == CM_RC_NOT_FOUND;
  if (made) {
    if (rc = new_subdir(ctx, w->service_path, "SS", &dir); rc != 0)
      return file_error(ctx, rc, w->service_path, result);
    if (create_scf(ctx, dir.c_str(), result) != 0) {
      co_delete_obj(ctx, dir.c_str(), nullptr);
      std::memset(dir_out, 0, 256);
      return CMPS_FAILED;
    }
  } else if (rc == 0) {
    dir = dir_out;
  } else {
    return rc;
  }
  const std::string ctl = join(dir, "activate.ctl");
  rc = write_lines(ctx, ctl, {cf_name, prereq_cmd, postreq_cmd, or_none(activate_drv), operation,
                              extend_line(extend), "CM Driver Section:"});
  if (rc != 0) {
    const uint16_t code = file_error(ctx, rc, ctl, result);
    if (made) {
      char line_buffer[CM_SCF_LINE];
      CM_RESULT scratch{};
      cm_modify_scf(ctx, line_buffer, w->service_path, w->work_path, dir.c_str(), &scratch);
    }
    std::memset(dir_out, 0, 256);
    return code;
  }
  set_path(dir_out, dir);
  return 0;
}
