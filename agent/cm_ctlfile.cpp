// Control files: the uninstall control files ("UC" + six digits),
// "backup.ctl", "activate.ctl" and the plain list "service.ctl".
//
// Layout of all but "service.ctl", one line each, line feed only:
//   1        the change file's global name in dot form (case counts)
//   2..n     header lines of the writer; a generic file (for the generic
//            uninstall or accept driver) has "kvxcmu" or "kvxcma" as line 4
//   optional "CM Driver Section:" and the writer's driver lines
//   "File List:" and then one list entry per object.
// List entry, keyword form (written here): "*a=" code ["*s=" mark] "*o=" name,
// fields in any order when read, "*o=" taking the rest of the line; old form
// (read only): code, blanks, name. Codes "cf " "cd " (copy file/directory),
// "df " "dd " (delete). An object name is at most 255 characters: a longer
// one (or one holding a line end) is refused on writing and on reading
// (KVXCM010E point 1001 / 1006, 4014), never cut.
//
// The fields are found by their bytes: in UTF-8, the text encoding here, no
// byte of a multibyte character can be taken for "*" or "=".
//
// "service.ctl" is replaced whole through the platform's durable replace:
// the new list is written to a temporary file in the service directory,
// flushed, renamed over the old list and the directory flushed, so a crash
// leaves the old list or the new one.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/cm_int.h"
#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "platform/file_replace.h"

namespace {

constexpr const char* kDriverSection = "CM Driver Section:";
constexpr const char* kFileList = "File List:";
constexpr const char* kServiceList = "service.ctl";
constexpr unsigned kPointEntry = 1001;
constexpr unsigned kPointEntryWrite = 1006;
constexpr uint16_t kUcfBuffer = 512;
constexpr uint16_t kGenericBuffer = 760;

struct Code {
  const char* text;
  uint16_t action, type;
};
constexpr Code kCodes[] = {{"cf ", CM_ACT_COPY, CM_TYPE_FILE},
                           {"cd ", CM_ACT_COPY, CM_TYPE_DIR},
                           {"df ", CM_ACT_DELETE, CM_TYPE_FILE},
                           {"dd ", CM_ACT_DELETE, CM_TYPE_DIR}};

const Code* code_at(const char* text) {
  for (const auto& c : kCodes)
    if (std::strncmp(text, c.text, 3) == 0) return &c;
  return nullptr;
}

void log_bad_entry(CO_CTX ctx, unsigned point, const char* line) {
  co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", point, line, uint16_t(0));
}

uint16_t report(CO_CTX ctx, uint16_t rc, const std::string& path, CM_RESULT* result) {
  cm_log_file_err(ctx, rc, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

uint16_t write_line(CO_CTX ctx, int32_t handle, const std::string& text, bool sync) {
  std::string line = text + "\n";
  return sync ? co_write_sync(ctx, handle, line.data(), uint16_t(line.size()))
              : co_write(ctx, handle, line.data(), uint16_t(line.size()));
}

// The next line: 0 with the line (none at the end) or the reader's error.
uint16_t next_line(CO_CTX ctx, S_READ_INFO* reader, char** line) {
  return co_get_text(ctx, reader->line_count == 0 ? CO_TEXT_FIRST : CO_TEXT_NEXT, reader, line);
}

// Reads on until a line equals `marker`: 0 there, or the end reported
// (KVXCM014E, 4001) or a read error reported (4001). Closes on failure.
uint16_t skip_to(CO_CTX ctx, const char* path, const char* marker, S_READ_INFO* reader, CM_RESULT* result) {
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_line(ctx, reader, &line); rc != CO_OK) {
      co_close_text(ctx, reader);
      return report(ctx, rc, path, result);
    }
    if (!line) {
      co_close_text(ctx, reader);
      cm_log_eof_err(ctx, path, result);
      return CM_RC_FILE_ERR;
    }
    if (std::strcmp(line, marker) == 0) return CO_OK;
  }
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

void copy_path(char* out, const std::string& path) {
  std::strncpy(out, path.c_str(), 255);
  out[255] = '\0';
}

// Walks the "UC" files of an uninstall directory; `visit` answers a result
// to end the walk with, or none to go on. 4000 when no file ended it.
uint16_t walk_ucf(CO_CTX ctx, const char* dir, CM_RESULT* result,
                  const std::function<std::optional<uint16_t>(const std::string&)>& visit) {
  CO_DIR* listing = nullptr;
  if (uint16_t rc = co_opendir(ctx, dir, &listing, 0); rc != CO_OK) {
    co_log2(ctx, KVXCM361E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dir, rc);
    return report(ctx, rc, dir, result);
  }
  char name[256];
  uint16_t rc;
  while ((rc = co_readdir(ctx, &listing, name, sizeof name)) == CO_OK) {
    if (std::strncmp(name, "UC", 2) != 0) continue;
    if (auto done = visit(std::string(dir) + "/" + name)) {
      co_closedir(ctx, &listing);
      return *done;
    }
  }
  co_closedir(ctx, &listing);
  return rc == DBE_END_OF_LIST ? CM_RC_NOT_FOUND : report(ctx, rc, dir, result);
}

}  // namespace

uint16_t cm_init_ctl_file(CO_CTX ctx, const char* path, const char* const* lines, uint16_t line_count,
                          int32_t* handle, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  *handle = -1;
  int32_t h = -1;
  if (uint16_t rc = co_open(ctx, path, CO_O_RDWR | CO_O_DENYWR, &h); rc != CO_OK)
    return co_trc_fn_.ret(report(ctx, rc, path, result));
  int32_t end = 0;
  uint16_t rc = co_lseek(ctx, h, 0, 2, &end);
  for (uint16_t i = 0; rc == CO_OK && i < line_count; ++i) rc = write_line(ctx, h, lines[i], true);
  if (rc == CO_OK) rc = write_line(ctx, h, kFileList, true);
  if (rc != CO_OK) {
    co_close(ctx, h);
    return co_trc_fn_.ret(report(ctx, rc, path, result));
  }
  *handle = h;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t cm_put_lst_entry(CO_CTX ctx, int32_t handle, const char* path, uint16_t action, char mark,
                          const char* object, uint16_t type, CM_RESULT* result, bool sync) {
  CO_TRACE_FUNCTION(ctx);
  if (std::strlen(object) > CM_OBJ_NAME_MAX || std::strpbrk(object, "\r\n")) {
    log_bad_entry(ctx, kPointEntryWrite, object);
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  const bool dir = type == CM_TYPE_DIR;
  std::string entry = "*a=";
  entry += action == CM_ACT_COPY ? (dir ? "cd " : "cf ") : (dir ? "dd " : "df ");
  if (mark) entry += std::string("*s=") + mark;
  entry += std::string("*o=") + object;
  if (uint16_t rc = write_line(ctx, handle, entry, sync); rc != CO_OK)
    return co_trc_fn_.ret(report(ctx, rc, path, result));
  return co_trc_fn_.ret(CO_OK);
}

uint16_t cm_parse_ctl_field(CO_CTX ctx, const char* line, char letter, char* value, size_t value_size) {
  CO_TRACE_FUNCTION(ctx);
  const std::string key = std::string("*") + letter + "=";
  std::string_view text(line);
  size_t at = text.find(key);
  std::string_view found = at == std::string_view::npos ? std::string_view() : text.substr(at + key.size());
  if (letter != 'o') {
    for (const char* next : {"*a=", "*s=", "*o="}) found = found.substr(0, found.find(next));
  }
  if (found.size() >= value_size) return co_trc_fn_.ret(CM_RC_INVALID);
  found.copy(value, found.size());
  value[found.size()] = '\0';
  return co_trc_fn_.ret(CO_OK);
}

uint16_t cm_parse_listent(CO_CTX ctx, const char* line, uint16_t* action, char* mark, uint16_t* type, char* object) {
  CO_TRACE_FUNCTION(ctx);
  object[0] = '\0';
  auto refuse = [&] {
    log_bad_entry(ctx, kPointEntry, line);
    object[0] = '\0';
    return co_trc_fn_.ret(CM_RC_INVALID);
  };
  if (const Code* c = code_at(line)) {
    const char* name = line + 3;
    name += std::strspn(name, " ");
    if (std::strlen(name) > CM_OBJ_NAME_MAX) return refuse();
    std::strcpy(object, name);
    *action = c->action;
    *type = c->type;
    if (mark) *mark = '\0';
    return co_trc_fn_.ret(CO_OK);
  }
  char field[CM_OBJ_NAME_MAX + 1];
  const Code* c = nullptr;
  if (cm_parse_ctl_field(ctx, line, 'a', field, sizeof field) != CO_OK || !(c = code_at(field))) return refuse();
  *action = c->action;
  *type = c->type;
  if (mark) {
    if (cm_parse_ctl_field(ctx, line, 's', field, sizeof field) != CO_OK) return refuse();
    *mark = field[0];
  }
  if (cm_parse_ctl_field(ctx, line, 'o', object, CM_OBJ_NAME_MAX + 1) != CO_OK) return refuse();
  return co_trc_fn_.ret(CO_OK);
}

uint16_t cm_match_cf_name(CO_CTX ctx, const char* cf_name, const char* path, S_READ_INFO* reader, char* buffer,
                          uint16_t buffer_size, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = co_open_text(ctx, path, reader, buffer, buffer_size, nullptr, CO_TEXT_QUIET);
  if (rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(rc);
  if (rc != CO_OK) return co_trc_fn_.ret(report(ctx, rc, path, result));
  char* line = nullptr;
  rc = co_get_text(ctx, CO_TEXT_FIRST, reader, &line);
  if (rc == CO_OK && line && std::strcmp(line, cf_name) == 0) return co_trc_fn_.ret(CO_OK);
  co_close_text(ctx, reader);
  return co_trc_fn_.ret(rc != CO_OK ? report(ctx, rc, path, result) : CM_RC_NOT_FOUND);
}

uint16_t cm_open_at_dsect(CO_CTX ctx, const char* path, S_READ_INFO* reader, char* buffer, uint16_t buffer_size,
                          CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = co_open_text(ctx, path, reader, buffer, buffer_size, nullptr, CO_TEXT_QUIET); rc != CO_OK)
    return co_trc_fn_.ret(report(ctx, rc, path, result));
  return co_trc_fn_.ret(skip_to(ctx, path, kDriverSection, reader, result));
}

uint16_t cm_open_gen_flist(CO_CTX ctx, const char* path, S_READ_INFO* reader, char* buffer, uint16_t buffer_size,
                           CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  if (co_open_text(ctx, path, reader, buffer, buffer_size, nullptr, CO_TEXT_QUIET) != CO_OK)
    return co_trc_fn_.ret(CM_RC_INVALID);
  char* line = nullptr;
  for (int n = 1; n <= 4; ++n) {
    if (uint16_t rc = next_line(ctx, reader, &line); rc != CO_OK) {
      co_close_text(ctx, reader);
      return co_trc_fn_.ret(report(ctx, rc, path, result));
    }
    if (!line) break;
  }
  if (!line || (std::strcmp(line, "kvxcmu") != 0 && std::strcmp(line, "kvxcma") != 0)) {
    co_close_text(ctx, reader);
    return co_trc_fn_.ret(CM_RC_INVALID);
  }
  return co_trc_fn_.ret(skip_to(ctx, path, kFileList, reader, result));
}

uint16_t cm_get_oattrs_cf(CO_CTX ctx, const char* path, const char* object, uint16_t sought_type,
                          uint16_t sought_action, uint16_t* type, uint16_t* action, char* mark, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  char buffer[kGenericBuffer];
  S_READ_INFO reader{};
  if (cm_open_gen_flist(ctx, path, &reader, buffer, sizeof buffer, result) != CO_OK)
    return co_trc_fn_.ret(CM_RC_NOT_FOUND);
  const bool inside = sought_type == CM_TYPE_DIR && sought_action == CM_ACT_DELETE;
  uint16_t found = CM_RC_NOT_FOUND;
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_line(ctx, &reader, &line); rc != CO_OK) {
      found = report(ctx, rc, path, result);
      break;
    }
    if (!line) break;
    char name[CM_OBJ_NAME_MAX + 1];
    uint16_t t = 0, a = 0;
    char m = 0;
    if (cm_parse_listent(ctx, line, &a, &m, &t, name) != CO_OK) {
      found = CM_RC_INVALID;
      break;
    }
    std::string candidate = name;
    while (inside && !candidate.empty() && candidate != object) candidate = parent_of(candidate);
    if (candidate == object) {
      *type = t;
      *action = a;
      *mark = m;
      found = CO_OK;
      break;
    }
  }
  co_close_text(ctx, &reader);
  return co_trc_fn_.ret(found);
}

uint16_t cm_locate_ucf(CO_CTX ctx, const char* cf_name, S_READ_INFO* reader, const char* uninstall_dir,
                       char* path_out, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  S_READ_INFO own{};
  S_READ_INFO* r = reader ? reader : &own;
  char buffer[kUcfBuffer];
  return co_trc_fn_.ret(walk_ucf(ctx, uninstall_dir, result, [&](const std::string& path) -> std::optional<uint16_t> {
    uint16_t rc = cm_match_cf_name(ctx, cf_name, path.c_str(), r, buffer, sizeof buffer, result);
    if (rc == CO_OK) {
      co_close_text(ctx, r);
      copy_path(path_out, path);
    }
    if (rc == CM_RC_NOT_FOUND || rc == CO_RC_FILE_NOT_FOUND) return std::nullopt;
    return rc;
  }));
}

namespace {

// The uninstall control files of a directory but `skip_path` that `take`
// accepts, searched for an entry of `object` (cm_scan_udir_o).
uint16_t scan_udir(CO_CTX ctx, const char* uninstall_dir, const char* skip_path,
                   const std::function<bool(const std::string&)>& take, char* path_out, const char* object,
                   uint16_t sought_type, uint16_t sought_action, uint16_t* type, uint16_t* action, char* mark,
                   CM_RESULT* result) {
  return walk_ucf(ctx, uninstall_dir, result, [&](const std::string& path) -> std::optional<uint16_t> {
    if ((skip_path && path == skip_path) || !take(path)) return std::nullopt;
    uint16_t rc =
        cm_get_oattrs_cf(ctx, path.c_str(), object, sought_type, sought_action, type, action, mark, result);
    if (rc == CO_OK) copy_path(path_out, path);
    if (rc == CM_RC_NOT_FOUND || rc == CO_RC_FILE_NOT_FOUND) return std::nullopt;
    if (rc != CO_OK) cm_log_file_err(ctx, rc, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
    return rc;
  });
}

std::optional<struct timespec> written_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

uint16_t cm_scan_udir_o(CO_CTX ctx, const char* uninstall_dir, const char* skip_path, char* path_out,
                        const char* object, uint16_t sought_type, uint16_t sought_action, uint16_t* type,
                        uint16_t* action, char* mark, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(scan_udir(ctx, uninstall_dir, skip_path, [](const std::string&) { return true; }, path_out,
                                  object, sought_type, sought_action, type, action, mark, result));
}

uint16_t cm_read_head(CO_CTX ctx, const char* path, size_t count, std::vector<std::string>* lines) {
  CO_TRACE_FUNCTION(ctx);
  lines->clear();
  char buffer[kGenericBuffer];
  S_READ_INFO reader{};
  if (uint16_t rc = co_open_text(ctx, path, &reader, buffer, sizeof buffer, nullptr, CO_TEXT_QUIET); rc != CO_OK)
    return co_trc_fn_.ret(rc);
  uint16_t rc = CO_OK;
  while (lines->size() < count) {
    char* line = nullptr;
    if ((rc = next_line(ctx, &reader, &line)) != CO_OK || !line) break;
    lines->push_back(line);
  }
  co_close_text(ctx, &reader);
  return co_trc_fn_.ret(rc);
}

uint16_t cm_scan_udir_later(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf,
                            const std::vector<std::string>& passed_over, char* path_out, const char* object,
                            uint16_t sought_type, CM_RESULT* result, bool inside) {
  CO_TRACE_FUNCTION(ctx);
  const std::optional<struct timespec> own = written_at(own_ucf);
  if (!own) return co_trc_fn_.ret(CM_RC_NOT_FOUND);
  auto after_own = [&](const std::string& path) {
    const std::optional<struct timespec> at = written_at(path);
    if (!at || !later(*at, *own)) return false;
    std::vector<std::string> head;
    cm_read_head(ctx, path.c_str(), 1, &head);
    return head.empty() || std::find(passed_over.begin(), passed_over.end(), head[0]) == passed_over.end();
  };
  uint16_t type = 0, action = 0;
  char mark = 0;
  return co_trc_fn_.ret(scan_udir(ctx, uninstall_dir, own_ucf, after_own, path_out, object,
                                  inside ? CM_TYPE_DIR : sought_type, inside ? CM_ACT_DELETE : CM_ACT_COPY, &type,
                                  &action, &mark, result));
}

uint16_t cm_modify_scf(CO_CTX ctx, char* line_buffer, const char* service_dir, const char* work_dir,
                       const char* object_path, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  const std::string dir = std::string(service_dir) + "/";
  const std::string list = dir + kServiceList;
  char name[16] = "scf";
  if (uint16_t rc = co_mktemp(ctx, name, sizeof name, dir.c_str(), 0); rc != CO_OK) return co_trc_fn_.ret(rc);
  plat::FileReplace replace(list, dir + name);  // removes the temporary file unless committed
  co::FileHandle temp(ctx);
  if (uint16_t rc = co_open(ctx, replace.temp().c_str(), CO_O_RDWR, temp.out()); rc != CO_OK)
    return co_trc_fn_.ret(report(ctx, rc, replace.temp(), result));
  S_READ_INFO reader{};
  if (uint16_t rc = co_open_text(ctx, list.c_str(), &reader, line_buffer, CM_SCF_LINE, nullptr, CO_TEXT_QUIET);
      rc != CO_OK)
    return co_trc_fn_.ret(report(ctx, rc, list, result));
  uint16_t rc;
  char* line = nullptr;
  while ((rc = next_line(ctx, &reader, &line)) == CO_OK && line) {
    if (std::strcmp(line, object_path) == 0) continue;
    if ((rc = write_line(ctx, temp.get(), line, false)) != CO_OK) break;
  }
  co_close_text(ctx, &reader);
  if (rc != CO_OK) return co_trc_fn_.ret(rc);
  if ((rc = temp.close()) != CO_OK) return co_trc_fn_.ret(report(ctx, rc, replace.temp(), result));
  if ((rc = co_commit_replace(ctx, replace)) != CO_OK) {
    cm_log_file_err(ctx, rc, replace.temp().c_str(), list.c_str(), result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  return co_trc_fn_.ret(co_delete_obj(ctx, object_path, work_dir));
}

uint16_t cm_check_service(CO_CTX ctx, const char* script, const char* service_dir, char* path_out) {
  CO_TRACE_FUNCTION(ctx);
  path_out[0] = '\0';
  std::string command = script;
  std::string program = cm_first_word(script);
  std::string rest = command.substr(std::min(command.size(), command.find(program) + program.size()));
  // The script's name comes from a change file: it stays inside the service area.
  char full[512];
  co_build_objname(ctx, const_cast<char*>(service_dir), program.c_str(), full, sizeof full);
  uint16_t type = 0;
  if (program.empty() || co_check_obj(ctx, full, &type) != CO_RC_FILE_EXISTS) return co_trc_fn_.ret(CO_OK);
  copy_path(path_out, full + rest);
  return co_trc_fn_.ret(CO_RC_FILE_EXISTS);
}
