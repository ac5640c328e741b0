// Operator characters and temporary profile names (swpcogui.h).
#include "swprep/common/swpcogui.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "guiutil/swsrvcon.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/trace.h"

namespace {

// Translates comparison operators between stored codes and text, and claims temporary profile
// names by creating their files. Both translations walk a table row by row until a match or the
// closing empty row, so a table without that row would be read past its end. The name search tries
// numbers in ascending order and lets the exclusive creation decide whether a name is free.
constexpr COGUI_CONST row(const char* text, int16_t value) {
  COGUI_CONST r{};
  for (size_t i = 0; text[i] != '\0'; ++i) r.text[i] = r.profileText[i] = text[i];
  r.value = value;
  return r;
}

constexpr int kTempNames = 1000;

bool is_end(const COGUI_CONST& r) { return r.profileText[0] == '\0'; }

// Creates `path` empty and exclusively: 0, CO_RC_FILE_EXISTS when a file
// (or anything else) is there, or the failure's code.
uint16_t create_empty(CO_CTX ctx, const std::string& path) {
  int32_t handle = -1;
  // CO_O_EXCL makes the test for an existing file and the creation one step, so no other caller
  // can get in between.
  const uint16_t rc = co_open(ctx, path.c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_EXCL | CO_O_NOFOLLOW | CO_O_QUIET,
                              &handle);
  if (rc != 0) return rc;
  // The creation mode passes the process's umask; the name is handed out
  // as the owner's alone.
  ::fchmod(handle, 0600);
  return co_close(ctx, handle);
}

}  // namespace

// The codes add up: "<=" is 2 + 4 = 6 and ">=" is 1 + 4 = 5. The value-initialised last row is the
// end mark.
const COGUI_CONST cogui_operator_table[] = {
    row("=", 4), row("!=", 8), row("<", 2), row(">", 1), row("<=", 6), row(">=", 5), COGUI_CONST{},
};

uint16_t cogui_value_to_char(const COGUI_CONST* table, int16_t value, char* outText) {
  const COGUI_CONST* r = table;
  while (!is_end(*r) && r->value != value) ++r;
  if (is_end(*r)) {
    co_trc2(sw_task_context, 4, TRC_GI, "cogui_value_to_char", "Invalid constant %d", value);
    return 1;
  }
  // All 30 bytes are copied however short the operator is, so a smaller outText would be overrun.
  std::memcpy(outText, r->text, sizeof r->text);
  return 0;
}

uint16_t cogui_char_to_value(const COGUI_CONST* table, const char* text, int16_t* outValue) {
  std::string_view wanted(text);
  // Text of blanks alone gives npos, which min turns into the full size; the empty rest then
  // matches no row. Trailing blanks stay, so " >=" is found and ">= " is not.
  wanted.remove_prefix(std::min(wanted.find_first_not_of(" \t"), wanted.size()));
  const COGUI_CONST* r = table;
  while (!is_end(*r) && wanted != r->profileText && wanted != r->text) ++r;
  if (is_end(*r)) {
    co_trc2(sw_task_context, 4, TRC_GI, "cogui_char_to_value", "Invalid constant in profile");
    return 1;
  }
  *outValue = r->value;
  return 0;
}

uint16_t cogui_temp_file_name(CO_CTX context, uint16_t kind, char* outPath) {
  CO_TRACE_FUNCTION(context);
  if (kind != COGUI_TEMP_PROFILE) return co_trc_fn_.ret(1);
  const std::string dir = cogui_file_path(context, "SWPRO/");
  struct stat st {};
  // The second stat covers a directory that another caller made between the first stat and the
  // failed co_mkdir.
  if (::stat(dir.c_str(), &st) != 0 && co_mkdir(context, dir.c_str()) != 0 && ::stat(dir.c_str(), &st) != 0)
    return co_trc_fn_.ret(1);
  for (int n = 0; n < kTempNames; ++n) {
    const std::string path = dir + "QLONUPD." + std::to_string(n);
    // The terminating NUL needs a place too, so 259 characters is the longest path. Later numbers
    // are never shorter, so the search ends.
    if (path.size() >= COGUI_PATH_LEN) break;
    const uint16_t rc = create_empty(context, path);
    if (rc == 0) {
      std::memcpy(outPath, path.c_str(), path.size() + 1);
      return co_trc_fn_.ret(0);
    }
    // Only a taken name moves on to the next number; any other failure ends the search.
    if (rc != CO_RC_FILE_EXISTS) {
      co_trc2(context, 4, TRC_GI, "cogui_temp_file_name", "%s cannot be created: %x", path.c_str(), rc);
      break;
    }
  }
  return co_trc_fn_.ret(1);
}

std::string cogui_file_path(CO_CTX context, std::string_view name) {
  char dir[256] = {};
  co_get_qlon_path(context, dir, nullptr);
  std::string path = dir;
  // An empty directory gets no slash, which would turn the name into a path from the root.
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}
