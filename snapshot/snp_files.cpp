// The snapshot tools' files (see snp_files.h).
#include "snapshot/snp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/drive_path.h"
#include "platform/file_attr.h"
#include "platform/file_replace.h"
#include "snapshot/snp_log.h"

std::optional<std::string> snp_host_path(std::string_view name) {
  const bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
  if (drive) return plat::drive_to_host(name);
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return std::nullopt;
  const std::optional<std::string> here = plat::host_to_drive(cwd);
  if (!here) return std::nullopt;
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return plat::drive_to_host(here->substr(0, 2) + std::string(name));
  return plat::drive_to_host(*here + "\\" + std::string(name));
}

int snp_replace_file(std::string_view name, std::string_view content) {
  const std::optional<std::string> host = snp_host_path(name);
  if (!host) return ENOENT;
  struct stat st;
  const unsigned mode = stat(host->c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return plat::replace_file(*host, content, mode);
}

namespace {

// The copy takes its source's hidden, system and archive bits, as the first
// platform's copy does; a copy of a system file keeps the archive bit alone,
// so that the work area's copy is an ordinary file.
void copy_attribute_bits(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return;
  uint16_t bits = plat::stored_attribute_bits(from.c_str(), st);
  if (bits & plat::kAttrSystem) bits = plat::kAttrArchive;
  plat::store_attribute_bits(to.c_str(), bits);
}

}  // namespace

int snp_display_name(const plat::shell::ShellFolder& folder, std::string_view item, uint32_t flags,
                     std::string& path) {
  plat::shell::DisplayName name;
  if (const int rc = folder.display_name_of(item, flags, name)) {
    SNP_LOG(rc, 23);
    return 23;
  }
  std::string text;
  switch (name.form) {
    case plat::shell::DisplayName::kWide:
      for (const char16_t c : name.wide) text += c < 0x100 ? static_cast<char>(c) : '?';
      break;
    case plat::shell::DisplayName::kOffset:
      if (name.offset > item.size()) {
        SNP_LOG(static_cast<int>(name.offset), 23);
        return 23;
      }
      text = std::string(item.substr(name.offset));
      break;
    case plat::shell::DisplayName::kText:
      text = name.text;
      break;
    default:
      SNP_LOG(static_cast<int>(name.form), 23);
      return 23;
  }
  path = text.substr(0, std::min(text.find('\0'), kSnpPathChars - 1));
  return 0;
}

int snp_copy_file(std::string_view source, std::string_view destination, int overwrite) {
  const std::optional<std::string> from = snp_host_path(source), to = snp_host_path(destination);
  std::string content;
  bool read = false;
  if (from) {
    std::ifstream in(*from, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    read = in.good() || in.eof();
    content = all.str();
  }
  struct stat st;
  if (!overwrite && (!read || !to || stat(to->c_str(), &st) == 0)) return 0;
  if (!read || !to || snp_replace_file(destination, content) != 0) {
    SNP_LOG(errno + 1000, 26, destination);
    return 26;
  }
  // The copy keeps its source's last-write time, as the first platform's
  // copy does: the post pass takes a saved copy with the live file's time
  // as unchanged.
  std::error_code ec;
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(*from, ec);
  if (!ec) std::filesystem::last_write_time(*to, written, ec);
  copy_attribute_bits(*from, *to);
  return 0;
}

std::string snp_join_path(std::string_view base, std::string_view path, size_t max) {
  std::string rest(path), drive;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    drive = std::string(1, rest[0]) + "\\";
    rest.erase(0, 2);
  }
  while (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
  rest = drive + rest;
  std::string out(base);
  if (!out.empty() && out.back() != '\\') out += '\\';
  out += rest;
  if (out.size() > max) out.resize(max);
  return out;
}

std::string snp_replace_dir(std::string_view dir, std::string_view path) {
  const size_t slash = path.rfind('\\');
  if (dir.empty()) return std::string(path);
  if (slash == std::string_view::npos) {
    SNP_DUMP(dir.data(), dir.size());
    SNP_DUMP(path.data(), path.size());
    return std::string(path);
  }
  return std::string(dir) + std::string(path.substr(slash));
}

int snp_dir_open(std::string_view directory, SnpDirScan& scan) {
  const std::optional<std::string> host = snp_host_path(directory);
  scan.dir = host ? opendir(host->c_str()) : nullptr;
  if (!scan.dir) {
    const std::string pattern = std::string(directory) + (directory.empty() || directory.back() != '\\' ? "\\" : "") + "*.*";
    SNP_LOG(errno + 1000, 44, pattern);
    return 44;
  }
  return 0;
}

int snp_dir_next(SnpDirScan& scan, std::string& name, size_t length) {
  errno = 0;
  const dirent* e = scan.dir ? readdir(scan.dir) : nullptr;
  if (!e) {
    if (errno == 0) return 800;
    SNP_LOG(errno + 1000, 23);
    return 23;
  }
  name = std::string(e->d_name).substr(0, length);
  return 0;
}

void snp_dir_close(SnpDirScan& scan) {
  if (scan.dir) closedir(scan.dir);
  scan.dir = nullptr;
}

namespace {

bool wild_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') return wild_match(pattern.substr(1), text) || (!text.empty() && wild_match(pattern, text.substr(1)));
  if (text.empty()) return false;
  const bool same = pattern[0] == '?' || std::tolower(static_cast<unsigned char>(pattern[0])) ==
                                             std::tolower(static_cast<unsigned char>(text[0]));
  return same && wild_match(pattern.substr(1), text.substr(1));
}

// name.ext against the patterns: a name without a dot has an empty extension.
bool entry_matches(const std::string& entry, std::string_view name, std::string_view ext) {
  const size_t dot = entry.rfind('.');
  const std::string base = dot == std::string::npos ? entry : entry.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : entry.substr(dot + 1);
  return (name == "*" && ext == "*") || (wild_match(name, base) && wild_match(ext, extension));
}

struct Entry {
  std::string name;
  bool directory;
};

// The entries matching the pattern ("." and ".." among them, as the first
// platform lists them), a link taken for what it points to, or nullopt
// when the directory cannot be read.
std::optional<std::vector<Entry>> matching(const std::string& dir, std::string_view name, std::string_view ext) {
  const std::optional<std::string> host = snp_host_path(dir);
  if (!host) return std::nullopt;
  const std::optional<std::vector<SnpEntry>> entries = snp_list_entries(*host, name, ext, true);
  if (!entries) return std::nullopt;
  std::vector<Entry> out;
  for (const SnpEntry& e : *entries) {
    struct stat st;
    const bool is_dir = e.kind == SnpEntryKind::directory ||
                        (e.kind == SnpEntryKind::link && stat((*host + "/" + e.name).c_str(), &st) == 0 &&
                         S_ISDIR(st.st_mode));
    out.push_back({e.name, is_dir});
  }
  return out;
}

}  // namespace

std::optional<std::vector<SnpEntry>> snp_list_entries(const std::string& host, std::string_view name,
                                                      std::string_view ext, bool through_link) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW));
  std::unique_ptr<DIR, int (*)(DIR*)> d(fd >= 0 ? fdopendir(fd) : nullptr, closedir);
  if (!d) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    errno = err;
    return std::nullopt;
  }
  std::vector<SnpEntry> out;
  while (const dirent* e = readdir(d.get())) {
    const std::string entry = e->d_name;
    if (!entry_matches(entry, name, ext)) continue;
    struct stat st;
    SnpEntryKind kind = SnpEntryKind::file;
    if (fstatat(dirfd(d.get()), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      kind = S_ISDIR(st.st_mode) ? SnpEntryKind::directory : S_ISLNK(st.st_mode) ? SnpEntryKind::link : kind;
    out.push_back({entry, kind});
  }
  return out;
}

int snp_delete_host_file(const std::string& host) {
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return errno;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) ::chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR);
  return ::unlink(host.c_str()) == 0 ? 0 : errno;
}

int snp_walk_dir(const std::string& dir, std::string_view name, std::string_view ext, int mode,
                 const SnpWalkCall& enter, const SnpWalkCall& file, const SnpWalkCall& leave) {
  if (enter) {
    if (const int rc = enter(dir)) {
      SNP_LOG(rc, 6, std::to_string(rc));
      return rc;
    }
  }
  const std::optional<std::vector<Entry>> entries = matching(dir, name, ext);
  if (!entries) SNP_LOG(errno + 1000, 23);
  if (entries && entries->empty() && leave) return leave(dir);
  if (entries)
    for (const Entry& e : *entries)
      if (!e.directory && file && file(dir + "\\" + e.name) != 0) break;
  if (entries)
    for (const Entry& e : *entries) {
      if (!e.directory || e.name == "." || e.name == "..") continue;
      const std::string sub = dir + "\\" + e.name;
      const int rc = mode == kSnpWalkAll ? snp_walk_dir(sub, name, ext, kSnpWalkAll, enter, file, leave)
                                         : snp_walk_dir(sub, name, ext, kSnpWalkFiles, nullptr, file, nullptr);
      if (rc != 0) break;
    }
  if (leave) {
    const int rc = leave(dir);
    return rc ? rc + 1000 : 0;
  }
  return 0;
}
