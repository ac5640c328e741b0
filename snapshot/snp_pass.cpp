// The start and end the snapshot passes share (see snp_pass.h).
#include "snapshot/snp_pass.h"

#include <cerrno>
#include <cstdint>

#include "platform/process.h"
#include "platform/sysinfo.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"

namespace {

// The words as the first platform hands a program its command line: one
// text, of which the first seven blank-separated words count.
std::vector<std::string> command_words(const std::vector<std::string>& argv_words) {
  std::string text;
  for (const std::string& w : argv_words) text += w + " ";
  return snp_split_command_line(text);
}

SnpPassOptions options_of(int pass_number, std::vector<SnpOption>& table) {
  SnpPassOptions o;
  o.pass = pass_number;
  o.drive_letter = snp_option(table, "/DRIVE").value.front();
  o.share = snp_option(table, "/SHARE").value == "YES";
  o.ini = snp_option(table, "/INI").value;
  if (pass_number == kSnpPostPass) {
    o.name = snp_option(table, "/NAME").value;
    o.level = snp_option(table, "/LEVEL").value;
    o.version = snp_option(table, "/VERSION").value;
    o.profile = snp_option(table, "/PROFILE").value;
  }
  return o;
}

}  // namespace

int snp_pass_start(int pass_number, const std::vector<std::string>& words, SnpPass& pass) {
  dbcs_init_lead_bytes();
  snp_log_open({plat::program_dir() + "/SHTBX.LOG", "SHTBX.LOG"});
  std::vector<SnpOption> table = pass_number == kSnpPostPass ? snp_post_options() : snp_pre_options();
  if (const int rc = snp_start_options(command_words(words), table, snp_boot_letter())) return rc;
  SNP_LOG(0, 5);
  return snp_pass_setup(options_of(pass_number, table), pass);
}

bool snp_shell_desktop() {
  uint32_t word = 0;
  if (const int err = plat::os_version_word(word)) {
    SNP_LOG(err + 1000, 23);
    return false;
  }
  const uint32_t major = word & 0xFF;
  return major == 4 || major == 9;
}

std::string snp_photo_path(const SnpPass& pass) { return pass.work_dir + "\\DKTPHOTO.1ST"; }

int snp_pass_failed(int rc) {
  SNP_LOG(rc, 6, std::to_string(rc));
  return rc;
}

int snp_pass_exit(int rc) {
  if (rc == 0) SNP_LOG(0, 10);
  snp_log_close();
  return rc > 255 ? 255 : rc;
}
