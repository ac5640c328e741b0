// The change-file profile of the post pass (see snp_profile.h).
#include "snapshot/snp_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_profile(const SnpPass& pass, const char* mode) {
  const std::optional<std::string> host = snp_host_path(pass.profile);
  return File(host ? std::fopen(host->c_str(), mode) : nullptr, std::fclose);
}

std::string leaf_of(const std::string& name) {
  const size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string token_of(const SnpPass& pass) { return snp_package_token(pass.name); }

std::optional<struct stat> host_stat(std::string_view name) {
  const std::optional<std::string> host = snp_host_path(name);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool non_empty_file(std::string_view name) {
  const std::optional<struct stat> st = host_stat(name);
  return st && S_ISREG(st->st_mode) && st->st_size > 0;
}

int write_object(const SnpPass& pass, std::string_view full_path, const std::string& target) {
  File f = open_profile(pass, "a");
  if (!f) return 18;
  const std::optional<std::string> source = snp_host_path(full_path);
  const bool tokens = full_path.find("SNAPUPD.MOD") != std::string_view::npos ||
                      full_path.find("DELTAREG") != std::string_view::npos;
  std::fprintf(f.get(), "\nOBJECT:\nSOURCE NAME:        %s\nTARGET NAME:        %s\nTYPE:               %s\nACTION:             COPY\n",
               source ? source->c_str() : std::string(full_path).c_str(), target.c_str(),
               tokens ? "FILE_WITH_TOKENS" : "FILE");
  return 0;
}

// Copies one file of the install directory into the package directory
// under its own name, with its object (its target on the package token's
// drive). Empty files are left out.
int copy_to_package(const SnpPass& pass, const std::string& file) {
  if (file.empty() || !non_empty_file(file)) return 0;
  const std::string leaf = leaf_of(pass.name), name = leaf_of(file);
  const std::string destination = snp_package_dir(pass) + "\\" + name;
  if (snp_copy_file(file, destination, 1) == 0)
    write_object(pass, destination, "$(" + token_of(pass) + ")" + snp_unexpand_vars("\\" + leaf + "\\" + name));
  return 0;
}

int make_package_dir(const SnpPass& pass) {
  const std::optional<std::string> host = snp_host_path(snp_package_dir(pass));
  if (!host) return ENOENT + 1000;
  return ::mkdir(host->c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno + 1000;
}

}  // namespace

std::string snp_package_dir(const SnpPass& pass) { return pass.target_drive + "\\" + leaf_of(pass.name); }

int snp_profile_head(const SnpPass& pass) {
  File f = open_profile(pass, "w");
  if (!f) return 18;
  const std::string token = token_of(pass), leaf = leaf_of(pass.name);
  std::fprintf(f.get(), "GLOBAL NAME:      %s.REF.%s.%s\nDESCRIPTION:      %s\nCHANGE FILE TYPE: %s\nCOMPRESSION TYPE: NONE\n\n",
               pass.name.c_str(), pass.level.c_str(), pass.version.c_str(), pass.name.c_str(),
               pass.share ? "APPLSHARE" : "GEN");
  if (non_empty_file(pass.install_dir + "\\SNAPUPD.MOD") || non_empty_file(pass.install_dir + "\\DELTAREG"))
    std::fprintf(f.get(), "POST-INSTALL:  SNAPUPD.EXE /MOD:$(%s)\\%s\\%s /DRIVE:$(%s)\n", token.c_str(), leaf.c_str(),
                 "SNAPUPD.MOD", token.c_str());
  std::fprintf(f.get(), "\nDEFAULT TOKEN:  %s=%s\n", token.c_str(), pass.target_drive.c_str());
  // "$(COMMA)" stands for a comma inside a field of the modification file
  // and must reach the update pass as written: no default replaces it.
  for (const SnpVar& v : snp_vars()) {
    if (v.name == "$(" + token + ")" || v.name == "$(COMMA)") continue;
    std::fprintf(f.get(), "DEFAULT TOKEN:  %s=%s\n", v.name.substr(2, v.name.size() - 3).c_str(), v.value.c_str());
  }
  std::fputs("\n", f.get());
  return 0;
}

int snp_profile_object(const SnpPass& pass, std::string_view full_path) {
  return write_object(pass, full_path, snp_unexpand_vars(full_path));
}

int snp_profile_difference_objects(const SnpPass& pass) {
  const std::optional<std::string> host = snp_host_path(pass.work_dir + "\\filesys.dif");
  std::ifstream dif(host ? *host : std::string());
  if (!host || !dif) return 36;
  // A line is a whole path, however long this machine's paths are.
  for (std::string path; std::getline(dif, path);) {
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (path.empty()) continue;
    if (const int rc = snp_profile_object(pass, path)) {
      SNP_LOG(rc, 6, std::to_string(rc));
      return rc;
    }
  }
  dif.close();
  ::unlink(host->c_str());
  return 0;
}

int snp_profile_package_objects(const SnpPass& pass) {
  const int rc = snp_walk_dir(
      pass.install_dir, "*", "*", kSnpWalkFiles, [&](const std::string&) { return make_package_dir(pass); },
      [&](const std::string& file) { return copy_to_package(pass, file); }, nullptr);
  if (const std::optional<std::string> host = snp_host_path(pass.install_dir)) snp_delete_files_below(*host);
  return rc;
}
