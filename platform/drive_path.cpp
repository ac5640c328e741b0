// Drive-form names and host paths (see drive_path.h).
#include "platform/drive_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <vector>

#include "platform/sysinfo.h"

namespace plat {
namespace {

// lstat does not follow links, so a symbolic link counts even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` spelled as `level` but for the case of its letters, or
// `level` itself.
std::string host_spelling(const std::string& dir, const std::string& level) {
  // The exact spelling wins over an entry that differs only in case, and saves reading the
  // directory.
  if (exists(dir + "/" + level)) return level;
  // An empty `dir` stands for the root directory, as drive_to_host passes it.
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "/" : dir.c_str()), closedir);
  if (!d) return level;
  while (const dirent* e = readdir(d.get()))
    if (strcasecmp(e->d_name, level.c_str()) == 0) return e->d_name;
  return level;
}

std::vector<std::string> levels_of(std::string_view rest) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    // Empty levels are skipped, so leading, doubled and trailing separators vanish: "\a//b\" gives
    // "a" and "b".
    if (end > start) levels.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

std::string without_trailing_slash(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

std::optional<std::string> drive_to_host(std::string_view name) {
  if (name.size() < 2 || !std::isalpha(static_cast<unsigned char>(name[0])) || name[1] != ':') return std::nullopt;
  // "C:" alone passes as the root of the drive, but "C:name" is refused.
  if (name.size() > 2 && name[2] != '\\' && name[2] != '/') return std::nullopt;
  const std::optional<std::string> root = drive_root(name[0]);
  if (!root) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string& level : levels_of(name.substr(2))) {
    if (level == ".") continue;
    if (level == "..") {
      // Climbing above the drive's root fails: "C:\a\..\.." empties the list at the first ".." and
      // is refused at the second.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(level);
  }
  std::string path = without_trailing_slash(*root);
  // Each level below adds its own slash, so a root of "/" would otherwise give "//name".
  if (path == "/") path.clear();
  bool on_host = true;
  for (const std::string& level : kept) {
    const std::string spelled = on_host ? host_spelling(path, level) : level;
    path += "/" + spelled;
    // After the first level missing on the host, the rest are kept as written, since there is no
    // directory to search.
    on_host = on_host && exists(path);
  }
  return path.empty() ? std::string("/") : path;
}

std::optional<std::string> host_to_drive(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  char best = 0;
  size_t best_len = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> root = drive_root(letter);
    if (!root) continue;
    std::string r = without_trailing_slash(*root);
    const size_t len = r == "/" ? 0 : r.size();
    // The root must end at a level boundary: "/srv/c" holds "/srv/c/x" but not "/srv/cd".
    const bool holds = len == 0 || (path.substr(0, len) == r && (path.size() == len || path[len] == '/'));
    // The deepest root wins, and the earlier letter on a tie. With C at "/srv" and D at
    // "/srv/data", "/srv/data/x" becomes "D:\x".
    if (holds && (best == 0 || len > best_len)) {
      best = letter;
      best_len = len;
    }
  }
  if (best == 0) return std::nullopt;
  std::string name{best, ':'};
  for (const std::string& level : levels_of(path.substr(best_len))) name += "\\" + level;
  // The root itself needs its backslash, "D:\" and not "D:".
  if (name.size() == 2) name += "\\";
  return name;
}

}  // namespace plat
