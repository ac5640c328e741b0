// The update pass's file statements (see upd_files.h).
#include "snapshot/upd_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/upd_shell.h"

namespace {

constexpr size_t kStackMax = 189;

// A drive-form name split into drive ("C:" or ""), directory (ending with
// '\' or empty), file name and extension (with its dot).
struct Parts {
  std::string drive, dir, name, ext;
};

Parts split(std::string_view path) {
  Parts p;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    p.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) {
    p.dir = std::string(path.substr(0, slash + 1));
    path.remove_prefix(slash + 1);
  }
  const size_t dot = path.rfind('.');
  p.name = std::string(path.substr(0, dot));
  if (dot != std::string_view::npos) p.ext = std::string(path.substr(dot));
  return p;
}

bool is_ci_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// The pattern's name and extension parts for the listing ("*.*" is both
// wildcards; a pattern without a dot has an empty extension).
std::pair<std::string, std::string> pattern_parts(const Parts& p) {
  return {p.name, p.ext.empty() ? std::string() : p.ext.substr(1)};
}

int copy_host_file(const std::string& from, const std::string& to_name) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return errno ? errno : EIO;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return EIO;
  return snp_replace_file(to_name, all.str());
}

// A link copied as a link: the destination replaced by a link to the same
// text.
int copy_link(const std::string& from, const std::string& to_host) {
  std::vector<char> target(4096);
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
  if (n < 0) return errno;
  ::unlink(to_host.c_str());
  return ::symlink(std::string(target.data(), size_t(n)).c_str(), to_host.c_str()) == 0 ? 0 : errno;
}

// The destination's parents (and for a directory the directory itself):
// 0, or 26 after message 74.
int make_destination(const std::string& destination, bool directory) {
  const std::string chain = directory ? destination : destination.substr(0, destination.rfind('\\'));
  if (const int rc = upd_make_directory_chain(chain)) {
    SNP_LOG(rc, 74, chain);
    return 26;
  }
  return 0;
}

}  // namespace

std::string upd_copy_destination(std::string_view source, std::string_view destination, std::string_view match) {
  const Parts src = split(source), dst = split(destination), m = split(match);
  std::string below;
  if (is_ci_prefix(m.dir, src.dir)) below = m.dir.substr(src.dir.size());
  std::string out = (dst.drive.empty() ? (m.drive.empty() ? src.drive : m.drive) : dst.drive);
  out += dst.dir.empty() && below.empty() ? m.dir : dst.dir + below;
  out += dst.name.empty() || dst.name[0] == '*' ? m.name : dst.name;
  out += dst.ext.empty() || dst.ext == "." || dst.ext == ".*" ? m.ext : dst.ext;
  return out;
}

int upd_delete_file(std::string_view section_file) {
  if (const std::optional<std::string> host = snp_host_path(section_file)) snp_delete_host_file(*host);
  return 0;
}

int upd_delete_tree(std::string_view section_file) {
  const std::optional<std::string> root = snp_host_path(section_file);
  struct stat st;
  if (!root || ::lstat(root->c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) {
    snp_delete_host_file(*root);  // a link standing for the tree goes, not what it points to
    return 0;
  }
  std::vector<std::string> scan{*root}, removal{*root};
  while (!scan.empty()) {
    const std::string dir = scan.back();
    scan.pop_back();
    const std::optional<std::vector<SnpEntry>> entries = snp_list_entries(dir, "*", "*");
    if (!entries) return 0;
    for (const SnpEntry& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string path = dir + "/" + e.name;
      if (e.kind != SnpEntryKind::directory) {
        if (snp_delete_host_file(path) != 0) return 0;
        continue;
      }
      if (scan.size() >= kStackMax || removal.size() >= kStackMax) {
        SNP_LOG(0, 23);
        return 23;
      }
      scan.push_back(path);
      removal.push_back(path);
    }
  }
  for (auto it = removal.rbegin(); it != removal.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) return 0;
  return 0;
}

int upd_copy_tree(std::string_view section_file, const ModStatement& st) {
  const std::string& destination = st.fields[0];
  std::vector<std::string> patterns{std::string(section_file)};
  while (!patterns.empty()) {
    const std::string pattern = patterns.back();
    patterns.pop_back();
    const Parts p = split(pattern);
    const auto [name, ext] = pattern_parts(p);
    const std::optional<std::string> dir_host = snp_host_path(p.drive + (p.dir.empty() ? "." : p.dir));
    const std::optional<std::vector<SnpEntry>> entries =
        dir_host ? snp_list_entries(*dir_host, name, ext) : std::nullopt;
    if (!entries || entries->empty()) {
      SNP_LOG(dir_host ? errno + 1000 : 0, 44, pattern);
      return 44;
    }
    for (const SnpEntry& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string match = p.drive + p.dir + e.name;
      const std::string to = upd_copy_destination(section_file, destination, match);
      const std::string from = *dir_host + "/" + e.name;
      if (int rc = make_destination(to, e.kind == SnpEntryKind::directory)) return rc;
      if (e.kind == SnpEntryKind::directory) {
        if (patterns.size() >= kStackMax) {
          SNP_LOG(0, 23);
          return 23;
        }
        patterns.push_back(match + "\\*.*");
        continue;
      }
      const std::optional<std::string> to_host = snp_host_path(to);
      const int err = !to_host ? ENOENT : e.kind == SnpEntryKind::link ? copy_link(from, *to_host)
                                                                         : copy_host_file(from, to);
      if (err) SNP_LOG(err + 1000, 26, match);
    }
  }
  return 0;
}
