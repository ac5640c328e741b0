// platform.ini and the version word (see sysinfo.h).
//
// The file is read anew at every call, through the INI reader of the
// machine's profile files (winini.h): it is small, read rarely (a version
// query, a start-up step), and a test may rewrite it between calls.
#include "platform/sysinfo.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "platform/same_name.h"
#include "platform/settings_file.h"
#include "platform/winini.h"

namespace plat {

// An empty path and any non-zero result of profile_get both become nullopt, so callers can't tell
// an absent key from a failed read. Those for which an empty value is no answer test for it
// themselves.
std::optional<std::string> platform_setting(std::string_view section, std::string_view key) {
  const std::string path = platform_path("platform.ini");
  std::string value;
  if (path.empty() || profile_get(path, section, key, value) != 0) return std::nullopt;
  return value;
}

// The number must fill the whole value: an empty value leaves `end` at the start, and "30s" leaves
// it on the 's'. The range is checked while the number is still a long, before it is narrowed.
// `fallback` is returned as given, without that check.
int32_t setting_seconds(std::string_view section, std::string_view key, int32_t fallback) {
  const std::optional<std::string> v = platform_setting(section, key);
  if (!v) return fallback;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // reject a good value.
  errno = 0;
  const long seconds = std::strtol(v->c_str(), &end, 10);
  if (end != v->c_str() && *end == '\0' && errno == 0 && seconds >= 1 && seconds <= 86400)
    return static_cast<int32_t>(seconds);
  // A string_view need not end in a null byte, hence the explicit lengths.
  std::fprintf(stderr, "platform.ini: [%.*s] %.*s \"%s\" is no count of seconds from 1 to 86400; %d is used\n",
               static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()), key.data(), v->c_str(),
               static_cast<int>(fallback));
  return fallback;
}

bool setting_yes(std::string_view section, std::string_view key, bool fallback) {
  const std::optional<std::string> v = platform_setting(section, key);
  if (!v) return fallback;
  if (strcasecmp(v->c_str(), "yes") == 0) return true;
  if (strcasecmp(v->c_str(), "no") == 0) return false;
  std::fprintf(stderr, "platform.ini: [%.*s] %.*s \"%s\" is neither yes nor no; %s is used\n",
               static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()), key.data(), v->c_str(),
               fallback ? "yes" : "no");
  return fallback;
}

double gui_time_scale() {
  const std::optional<std::string> v = platform_setting("gui", "time scale");
  if (!v) return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(v->c_str(), &end);
  // NaN fails both comparisons and infinity fails the upper one, so neither gets through.
  if (end != v->c_str() && *end == '\0' && scale > 0 && scale <= 1000) return scale;
  std::fprintf(stderr, "platform.ini: [gui] time scale \"%s\" is not a factor above 0; 1 is used\n", v->c_str());
  return 1.0;
}

int os_version_word(uint32_t& word) {
  // Set before any return, so that `word` is usable even after EINVAL; dos_level relies on this.
  word = kVersionWordNt;
  const std::optional<std::string> windows = platform_setting("system", "windows");
  if (!windows || same_name(*windows, "NT")) return 0;
  if (same_name(*windows, "95")) {
    word = kVersionWord95;
    return 0;
  }
  if (same_name(*windows, "NT 3.51")) {
    word = kVersionWordNt351;
    return 0;
  }
  if (same_name(*windows, "3.1")) {
    word = kVersionWord31;
    return 0;
  }
  return EINVAL;
}

std::optional<std::string> drive_root(char letter) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return std::nullopt;
  // The cast to unsigned char keeps a negative char from being undefined in toupper. The '\0' ends
  // the one-letter key when it becomes a string_view.
  const char key[2] = {static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), '\0'};
  std::optional<std::string> root = platform_setting("drives", key);
  // Only an absent C key gives "/"; a C key with a relative path falls to the next check and
  // leaves the drive unmapped.
  if (!root) return key[0] == 'C' ? std::optional<std::string>("/") : std::nullopt;
  if (root->empty() || root->front() != '/') return std::nullopt;
  return root;
}

DriveType drive_type(char letter) {
  // The mapping comes first, so a "D type" key without a D directory still gives none.
  if (!drive_root(letter)) return DriveType::none;
  const std::string key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + " type";
  const std::optional<std::string> v = platform_setting("drives", key);
  if (!v) return DriveType::fixed;
  if (strcasecmp(v->c_str(), "removable") == 0) return DriveType::removable;
  if (strcasecmp(v->c_str(), "remote") == 0) return DriveType::remote;
  // An explicit "fixed" is tested only to keep it from being reported.
  if (strcasecmp(v->c_str(), "fixed") != 0)
    std::fprintf(stderr, "platform.ini: [drives] %s \"%s\" is neither removable, fixed nor remote; fixed is used\n",
                 key.c_str(), v->c_str());
  return DriveType::fixed;
}

std::optional<std::string> windows_dir_name() {
  std::optional<std::string> dir = platform_setting("system", "windir");
  // An empty windir counts as absent, which also keeps system_dir_name from building a bare
  // "\SYSTEM".
  if (dir && dir->empty()) return std::nullopt;
  return dir;
}

std::optional<std::string> system_dir_name() {
  if (std::optional<std::string> dir = platform_setting("system", "sysdir"); dir && !dir->empty()) return dir;
  std::optional<std::string> windows = windows_dir_name();
  if (!windows) return std::nullopt;
  return *windows + "\\SYSTEM";
}

int dos_level() {
  if (std::optional<std::string> level = platform_setting("system", "doslevel")) {
    char* end = nullptr;
    const long n = std::strtol(level->c_str(), &end, 10);
    // No errno check is needed: an overflowing number comes back as LONG_MAX or LONG_MIN, outside
    // 0 to 255. A bad value falls through to the version word without a message.
    if (end != level->c_str() && *end == '\0' && n >= 0 && n <= 255) return static_cast<int>(n);
  }
  uint32_t word = 0;
  os_version_word(word);
  // The NT word 0x05650004 gives 5.
  return static_cast<int>(word >> 24);
}

std::optional<std::string> special_folder(std::string_view name) {
  std::optional<std::string> dir = platform_setting("folders", name);
  if (dir && dir->empty()) return std::nullopt;
  return dir;
}

}  // namespace plat
