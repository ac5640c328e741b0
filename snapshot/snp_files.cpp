// The snapshot tools' files (see snp_files.h).
#include "snapshot/snp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/drive_path.h"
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
