// platform.ini and the version word (see sysinfo.h).
//
// The file is read anew at every call: it is small, read rarely (a version
// query, a start-up step), and a test may rewrite it between calls. Lines
// longer than kMaxLine or a file larger than kMaxFile are not settings of
// ours: the rest of the file is ignored rather than read without bound.
#include "platform/sysinfo.h"

#include <cerrno>
#include <fstream>
#include <strings.h>

#include "platform/install.h"

namespace plat {
namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxFile = 64 * 1024;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> platform_setting(std::string_view section, std::string_view key) {
  const std::string& dir = install_dir();
  if (dir.empty()) return std::nullopt;
  std::ifstream in(dir + "/.platform/platform.ini");
  if (!in) return std::nullopt;
  bool in_section = false;
  size_t read_bytes = 0;
  std::string line;
  while (std::getline(in, line) && line.size() <= kMaxLine && (read_bytes += line.size() + 1) <= kMaxFile) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      in_section = text.back() == ']' && same_name(trim(text.substr(1, text.size() - 2)), section);
      continue;
    }
    const size_t eq = text.find('=');
    if (!in_section || eq == std::string_view::npos || !same_name(trim(text.substr(0, eq)), key)) continue;
    return std::string(trim(text.substr(eq + 1)));
  }
  return std::nullopt;
}

int os_version_word(uint32_t& word) {
  word = kVersionWordNt;
  const std::optional<std::string> windows = platform_setting("system", "windows");
  if (!windows || same_name(*windows, "NT")) return 0;
  if (same_name(*windows, "95")) {
    word = kVersionWord95;
    return 0;
  }
  if (same_name(*windows, "3.1")) {
    word = kVersionWord31;
    return 0;
  }
  return EINVAL;
}

}  // namespace plat
