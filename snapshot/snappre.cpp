// snappre: the pre pass of the snapshot tools. It records the machine
// before an install into the work directory, which it empties first:
//
//   "filesys.1st"    the target drive's listing (and the Windows
//                    directory's on another drive)      not under /SHARE:YES
//   "DKTPHOTO.1ST"   the desktop photo (shell folders or Program Manager's
//                    groups)                            not under /SHARE:YES
//   <NAME.EXT>       a copy of each monitored file, the entry nearest the
//                    top of the section copied last
//   "PREREG", "PREKEY"  the registry dump and its index
//
// Each failing step logs message 6 and ends the pass with its number;
// what was written before stays.
#include <string>
#include <vector>

#include "snapshot/cmp_progman.h"
#include "snapshot/cmp_shell.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_listing.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_pass.h"
#include "snapshot/win95/snp_registry.h"

namespace {

int record_machine(const SnpPass& pass) {
  if (const int rc = snp_listing_of_pass(pass, "filesys.1st")) return rc;
  const std::string photo = snp_photo_path(pass);
  return snp_shell_desktop() ? snp_record_shell(photo) : snp_record_progman(photo);
}

// Copies the files of one monitored entry into the work directory under
// their own names; a failing copy (message 26) ends the copies of that
// directory's other files.
void save_monitored(const SnpPass& pass, const SnpMonitored& entry) {
  const SnpWalkCall copy = [&pass](const std::string& file) {
    if (const int rc = snp_copy_file(file, snp_replace_dir(pass.work_dir, file), 1)) return rc;
    SNP_LOG(0, 3, file + "\n");
    return 0;
  };
  snp_walk_dir(entry.dir, entry.name, entry.ext, kSnpWalkAll, {}, copy, {});
}

int run_pass(const std::vector<std::string>& words) {
  SnpPass pass;
  if (const int rc = snp_pass_start(kSnpPrePass, words, pass)) return rc;
  if (const int rc = snp_work_dirs(pass, kSnpClearWork, kSnpKeepInstall)) return snp_pass_failed(rc);
  if (!pass.share)
    if (const int rc = record_machine(pass)) return snp_pass_failed(rc);
  SNP_LOG(0, 2);
  snp_monitored_visit(pass, [&pass](const SnpMonitored& entry) {
    save_monitored(pass, entry);
    return 0;
  });
  SNP_LOG(0, 7);
  if (const int rc = snp_registry_pre(pass)) return snp_pass_failed(rc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return snp_pass_exit(run_pass(std::vector<std::string>(argv + 1, argv + argc))); }
