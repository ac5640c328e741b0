// snappost: the post pass of the snapshot tools. It compares the machine
// with the pre pass's records in the work directory and writes the package:
//
//   INST\"SNAPUPD.MOD"   the edits of CONFIG.SYS, AUTOEXEC.BAT, the INI files
//                        of the Windows directory and the desktop
//   INST\"DELTAREG"      the registry's new keys and values
//   WRK\"filesys.2nd", WRK\"filesys.dif" (deleted after use)
//                        the listing after the install and the files added
//                        or changed
//   the profile (/PROFILE) with an object per file of the difference and
//   per file of the package directory, into which INST is moved.
//
// Under /SHARE:YES the pre pass wrote no listing and no photo, so the post
// pass neither lists the drive, nor merges the listings, nor compares the
// desktop: its package holds the INI files' and the registry's changes.
// Each failing step logs message 6 and ends the pass with its number;
// what was written before stays, the install directory included.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "snapshot/cmp_config.h"
#include "snapshot/cmp_ini.h"
#include "snapshot/cmp_progman.h"
#include "snapshot/cmp_shell.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_listing.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_pass.h"
#include "snapshot/snp_profile.h"
#include "snapshot/win95/snp_registry.h"

namespace {

std::string mod_path(const SnpPass& pass) { return pass.install_dir + "\\SNAPUPD.MOD"; }
std::string difference_path(const SnpPass& pass) { return pass.work_dir + "\\filesys.dif"; }

int compare_system_files(const SnpPass& pass) {
  SNP_LOG(0, 4);
  if (const int rc = snp_compare_system_file(kSnpConfigSys, mod_path(pass), pass.work_dir)) return rc;
  return snp_compare_system_file(kSnpAutoexecBat, mod_path(pass), pass.work_dir);
}

int compare_file_system(const SnpPass& pass) {
  if (const int rc = snp_listing_of_pass(pass, "filesys.2nd")) return rc;
  return snp_difference_of_pass(pass);
}

// The last-write time in the first platform's 100-ns steps; nullopt (message
// 44 with the name) when it cannot be read.
std::optional<long long> write_time(const std::string& name) {
  const std::optional<std::string> host = snp_host_path(name);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) {
    SNP_LOG(0, 44, name);
    return std::nullopt;
  }
  return static_cast<long long>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

bool exists(const std::string& name) {
  const std::optional<std::string> host = snp_host_path(name);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0;
}

// One INI file of the Windows directory against its saved copy: a new file
// is packaged whole, a changed one becomes statements. Its failures are
// logged by the comparison and never end the pass.
int check_ini(const SnpPass& pass, const std::string& file) {
  const std::string saved = snp_replace_dir(pass.work_dir, file);
  if (!exists(saved)) {
    snp_difference_add(difference_path(pass), file);
    return 0;
  }
  const std::optional<long long> saved_time = write_time(saved), live_time = write_time(file);
  if (saved_time && live_time && *saved_time == *live_time) return 0;
  snp_compare_ini(mod_path(pass), saved, file, file.substr(file.rfind('\\') + 1));
  return 0;
}

void compare_ini_files(const SnpPass& pass) {
  SNP_LOG(0, 9);
  snp_walk_dir(pass.windows_dir, "*", "INI", kSnpWalkFiles, {},
               [&pass](const std::string& file) { return check_ini(pass, file); }, {});
}

// The desktop against a working copy of its photo, which is deleted after:
// the shell's comparison never ends the pass, Program Manager's does.
int compare_desktop(const SnpPass& pass) {
  const std::string copy = pass.work_dir + "\\DKTPHOTO.bak";
  const auto remove_copy = [&copy] {
    if (const std::optional<std::string> host = snp_host_path(copy)) snp_delete_host_file(*host);
  };
  remove_copy();
  const bool shell = snp_shell_desktop();
  int rc = snp_copy_file(snp_photo_path(pass), copy, 1);
  if (rc == 0) rc = shell ? snp_compare_shell(copy, mod_path(pass)) : snp_compare_progman(copy, mod_path(pass));
  remove_copy();
  return shell ? 0 : rc;
}

int write_profile(const SnpPass& pass) {
  SNP_LOG(0, 8);
  if (const int rc = snp_profile_head(pass)) return rc;
  if (const int rc = snp_profile_difference_objects(pass); rc != 0 && rc != 36) return rc;
  return snp_profile_package_objects(pass);
}

int run_pass(const std::vector<std::string>& words) {
  SnpPass pass;
  if (const int rc = snp_pass_start(kSnpPostPass, words, pass)) return rc;
  if (const int rc = snp_work_dirs(pass, kSnpKeepWork, kSnpClearInstall)) return snp_pass_failed(rc);
  if (const int rc = compare_system_files(pass)) return snp_pass_failed(rc);
  if (!pass.share)
    if (const int rc = compare_file_system(pass)) return snp_pass_failed(rc);
  compare_ini_files(pass);
  SNP_LOG(0, 7);
  if (const int rc = snp_registry_post(pass)) return snp_pass_failed(rc);
  if (!pass.share)
    if (const int rc = compare_desktop(pass)) return snp_pass_failed(rc);
  if (const int rc = write_profile(pass)) return snp_pass_failed(rc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return snp_pass_exit(run_pass(std::vector<std::string>(argv + 1, argv + argc))); }
