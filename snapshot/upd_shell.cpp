// The update pass's shell statements (see upd_shell.h).
#include "snapshot/upd_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/shell/shell.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"

namespace {

constexpr size_t kLinkPathMax = 255;
constexpr int kShowDefault = 10;

std::string parent_of(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

int chain(const std::string& path) {
  if (path.empty() || (path.size() == 2 && path[1] == ':')) return 0;
  const std::optional<std::string> host = snp_host_path(path);
  if (!host) return 1000 + ENOENT;
  struct stat st;
  if (::stat(host->c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : 75;
  if (int rc = chain(parent_of(path))) return rc;
  if (::mkdir(host->c_str(), 0755) == 0 || errno == EEXIST || errno == EACCES) return 0;
  return errno == ENOSPC ? 80 : 1000 + errno;
}

// The parent chain of a statement's object; a failure logged (74).
int parent_chain(const std::string& path) {
  const std::string parent = parent_of(path);
  if (const int rc = upd_make_directory_chain(parent)) {
    SNP_LOG(rc, 74, parent);
    return rc;
  }
  return 0;
}

int number(const std::string& s) {
  try {
    return s.empty() ? 0 : std::stoi(s);
  } catch (...) {
    return 0;
  }
}

// Deletes what `host` holds, then `host`: false when anything failed (each
// failure logged).
bool remove_depth_first(const std::string& host) {
  const std::optional<std::vector<SnpEntry>> entries = snp_list_entries(host, "*", "*");
  bool ok = entries.has_value();
  if (!ok) SNP_LOG(errno + 1000, 23);
  for (const SnpEntry& e : entries.value_or(std::vector<SnpEntry>{})) {
    if (e.name == "." || e.name == "..") continue;
    const std::string path = host + "/" + e.name;
    if (e.kind == SnpEntryKind::directory) {
      ok = remove_depth_first(path) && ok;
    } else if (const int err = snp_delete_host_file(path)) {
      SNP_LOG(err + 1000, 23);
      ok = false;
    }
  }
  if (ok && ::rmdir(host.c_str()) != 0) {
    SNP_LOG(errno + 1000, 23);
    ok = false;
  }
  return ok;
}

}  // namespace

int upd_make_directory_chain(std::string_view path) { return chain(snp_expand_vars(path)); }

int upd_create_folder(const ModStatement& st) {
  const std::string& path = st.fields[0];
  if (int rc = parent_chain(path)) return rc;
  const std::optional<std::string> host = snp_host_path(path);
  if (!host || (::mkdir(host->c_str(), 0755) != 0 && errno != EEXIST))
    SNP_LOG((host ? errno : ENOENT) + 1000, 74, path);
  return 0;
}

int upd_create_link(const ModStatement& st) {
  const std::string& link_path = st.fields[0];
  SNP_LOG(0, 3, ">>> Creating shortcut: " + link_path);
  if (int rc = parent_chain(link_path)) return rc;
  plat::shell::ShellLink link;
  link.target = st.fields[1];
  link.work_dir = st.fields[3];
  link.description = st.fields[2];
  link.icon_file = st.fields[5];
  link.icon_index = number(st.fields[6]);
  link.arguments = st.fields[4];
  link.hot_key = static_cast<uint16_t>(number(st.fields[7]));
  link.show_command = kShowDefault;
  const std::optional<std::string> host = snp_host_path(link_path);
  const int err = !host ? ENOENT : link_path.size() > kLinkPathMax ? ENAMETOOLONG : plat::shell::save_link(*host, link);
  if (err) {
    SNP_LOG(err + 1000, 23);
    return 23;
  }
  return 0;
}

int upd_remove_folder(const ModStatement& st) {
  const std::string& path = st.fields[0];
  const std::optional<std::string> host = snp_host_path(path);
  struct stat s;
  if (!host || ::lstat(host->c_str(), &s) != 0) return 0;
  const bool ok = S_ISLNK(s.st_mode) ? snp_delete_host_file(*host) == 0 : remove_depth_first(*host);
  if (!ok) {
    SNP_LOG(0, 51, path);
    return 51;
  }
  return 0;
}

int upd_remove_link(const ModStatement& st) {
  const std::string& path = st.fields[0];
  const std::optional<std::string> host = snp_host_path(path);
  const int err = host ? snp_delete_host_file(*host) : ENOENT;
  if (err && err != ENOENT) {
    SNP_LOG(err + 1000, 61, path);
    return 61;
  }
  return 0;
}
