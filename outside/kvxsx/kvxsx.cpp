// The remote-directory exits over the installation's export list.
//
// The list `$kvxcfg/.platform/exports` has one line per export:
//   <target> TAB <directory> TAB <export options> [TAB <count>] LF
// each field with "\" written "\\", TAB "\t" and LF "\n", so that no name
// can break a line or a field. A directory is exported to a target when a
// line starts with that target and directory. The count (1 when it is not
// written) is the number of exports of that directory to that target not
// yet taken back: a second export counts up and answers "already", an
// unexport counts down, and the line goes with the last one, so that one
// request's unexport never takes away a directory another still uses.
//
// Invariant: the list is changed only by a read-modify-replace under the
// list's lock (settings_file.h), so two exports or unexports at the same
// time never lose each other's line, and a crash leaves the old list or the
// new one.
#include "outside/kvxsx/kvxsx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "mora/co/bytes.h"
#include "platform/settings_file.h"

#define KVXSX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kTargetLen = 64;

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The start of the line that records the export of `dir` to `target`.
std::string key_of(const char* target, std::string_view dir) {
  return escape(co::bytes::field_get(target, strnlen(target, kTargetLen))) + '\t' + escape(dir) + '\t';
}

#ifdef KVX_TEST_FLAVOUR
bool failure_asked(std::string_view op, std::string_view dir) {
  const char* asked = std::getenv(SX_FAIL_ENV);
  return asked != nullptr && std::string_view(asked) == std::string(op) + ":" + std::string(dir);
}
#else
bool failure_asked(std::string_view, std::string_view) { return false; }
#endif

bool is_directory(const std::string& dir) {
  struct stat st {};
  return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Applies `change` to the export list under its lock; `change` edits the
// text and answers the exit's code (the list is written only on 0 or
// "already", and only when the text changed).
template <class Change>
uint16_t with_list(Change change) {
  const std::string path = plat::platform_path("exports");
  if (path.empty()) return SX_RC_FAILED;
  plat::SettingsLock lock;
  std::string text;
  if (lock.lock(path) != 0 || plat::read_settings(path, text) != 0) return SX_RC_FAILED;
  const std::string before = text;
  const uint16_t rc = change(text);
  if ((rc != SX_RC_OK && rc != SX_RC_ALREADY) || text == before) return rc;
  return plat::replace_settings(path, text) == 0 ? rc : SX_RC_FAILED;
}

// Offset of the line that starts with `key`, or npos.
size_t find_line(const std::string& text, const std::string& key) {
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, key.size(), key) == 0) return at;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::string::npos;
}

// Changes the count of the line at `at`, whose key (target and directory)
// is `key_len` bytes long, by `delta`: false when it reaches 0 and the line
// is to go.
bool recount(std::string& text, size_t at, size_t key_len, int delta) {
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  const std::string line = text.substr(at, end - at);
  const size_t count_tab = line.find('\t', key_len);
  const long written = count_tab == std::string::npos ? 1 : std::strtol(line.c_str() + count_tab + 1, nullptr, 10);
  const long count = std::max(1L, written) + delta;
  if (count <= 0) return false;
  const std::string kept = line.substr(0, count_tab);
  text.replace(at, end - at, count == 1 ? kept : kept + '\t' + std::to_string(count));
  return true;
}

}  // namespace

KVXSX_EXPORT uint16_t sx_export_dir(const RDIR* dir, const char* target, void*, uint16_t) {
  const std::string path(co::bytes::field_get(dir->exported_dir));
  if (failure_asked("export", path)) return SX_RC_FAILED;
  if (!is_directory(path)) return SX_RC_MISSING;
  const std::string key = key_of(target, path);
  const std::string line = key + escape(co::bytes::field_get(dir->export_options)) + '\n';
  return with_list([&](std::string& text) -> uint16_t {
    if (const size_t at = find_line(text, key); at != std::string::npos) {
      recount(text, at, key.size(), +1);
      return SX_RC_ALREADY;
    }
    text += line;
    return SX_RC_OK;
  });
}

KVXSX_EXPORT uint16_t sx_unexport_dir(RDIR* dir, const char* target, void*, uint16_t) {
  const std::string path(co::bytes::field_get(dir->exported_dir));
  if (failure_asked("unexport", path)) return SX_RC_FAILED;
  const std::string key = key_of(target, path);
  return with_list([&](std::string& text) -> uint16_t {
    const size_t at = find_line(text, key);
    if (at == std::string::npos || recount(text, at, key.size(), -1)) return SX_RC_OK;
    const size_t end = text.find('\n', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    return SX_RC_OK;
  });
}
