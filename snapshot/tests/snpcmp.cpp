// snpcmp: the snapshot tools' test driver of one comparison, so that a
// test runs it as a process over a pair of fixtures and reads the
// modification file it appends to.
//
//   snpcmp KIND OLD NEW OUT.MOD [/PROD:DIR] [/NAME:PACKAGE] [/DRIVE:X:]
//
// Names are in drive form. The options are the pass's state that the
// statements' path variables follow: the product directory ($(PROD), its
// parent), the package name and target drive (the package token's
// variable). The log is "SHTBX.LOG" in the current directory. The exit
// code is the comparison's result (255 for one above it; message 6 in the
// log names it in full), or 1 for a command line it cannot take.
//
// Kinds (one function each, found through the table):
//   ini       OLD the saved copy, NEW the live file; NEW's base name picks the
//             rules and the modification file's section
//   config, autoexec
//             OLD the directory of the saved copies; NEW the live CONFIG.SYS
//             or AUTOEXEC.BAT, which the comparison reads in the root of the
//             Windows directory's drive
//   desktop   OLD and NEW are host directories of the special folders' trees
//             (desktop_states.h): the old laid on the machine and recorded into
//             "DKTPHOTO.1ST" beside OUT.MOD, then the new laid and compared
//             with the photo
//   progman   OLD and NEW are host files of Program Manager command strings:
//             the old carried out and recorded into the desktop profile
//             "DKTPHOTO.1ST" beside OUT.MOD, then the new carried out and
//             compared with it
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/cmp_config.h"
#include "snapshot/cmp_ini.h"
#include "snapshot/cmp_progman.h"
#include "snapshot/cmp_shell.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/desktop_states.h"

namespace {

struct Pair {
  std::string old_name, new_name, mod;
};

std::string base_name(const std::string& name) {
  const size_t cut = name.find_last_of("\\:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

int compare_ini(const Pair& p) { return snp_compare_ini(p.mod, p.old_name, p.new_name, base_name(p.new_name)); }

int compare_system(int file_kind, const char* file, const Pair& p) {
  const std::string live = std::string{snp_boot_letter(), ':', '\\'} + file;
  if (dbcs_stricmp(live.c_str(), p.new_name.c_str()) != 0) {
    std::fprintf(stderr, "snpcmp: the live %s is %s\n", file, live.c_str());
    return -1;
  }
  return snp_compare_system_file(file_kind, p.mod, p.old_name);
}

int compare_config(const Pair& p) { return compare_system(kSnpConfigSys, "CONFIG.SYS", p); }
int compare_autoexec(const Pair& p) { return compare_system(kSnpAutoexecBat, "AUTOEXEC.BAT", p); }

// The photo's name beside the modification file.
std::string photo_beside(const std::string& mod) {
  const size_t slash = mod.rfind('\\');
  return (slash == std::string::npos ? std::string() : mod.substr(0, slash + 1)) + "DKTPHOTO.1ST";
}

int compare_desktop(const Pair& p) {
  const std::string photo = photo_beside(p.mod);
  desktop_states::lay_desktop(p.old_name);
  if (int rc = snp_record_shell(photo)) return rc;
  desktop_states::lay_desktop(p.new_name);
  return snp_compare_shell(photo, p.mod);
}

int compare_progman(const Pair& p) {
  const std::string profile = photo_beside(p.mod);
  if (!desktop_states::lay_groups(p.old_name)) return 1;
  if (int rc = snp_record_progman(profile)) return rc;
  if (!desktop_states::lay_groups(p.new_name)) return 1;
  return snp_compare_progman(profile, p.mod);
}

struct Kind {
  const char* name;
  int (*compare)(const Pair&);
};
constexpr Kind kKinds[] = {
    {"ini", compare_ini},
    {"config", compare_config},
    {"autoexec", compare_autoexec},
    {"desktop", compare_desktop},
    {"progman", compare_progman},
};

int usage() {
  std::fprintf(stderr, "usage: snpcmp KIND OLD NEW OUT.MOD [/PROD:DIR] [/NAME:PACKAGE] [/DRIVE:X:]\n");
  return 1;
}

// The pass state of the options: 0, or the parse's error (logged).
int build_vars(const std::vector<std::string>& words) {
  std::vector<SnpOption> table;
  for (const char* name : {"/PROD", "/NAME", "/DRIVE"}) table.push_back(SnpOption{name, false, {}, kSnpOptionNotGiven});
  for (const std::string& word : words)
    if (int rc = snp_parse_options(word, table)) return rc;
  SnpVarSources sources;
  if (snp_option(table, "/PROD").specified) sources.product_dir = snp_option(table, "/PROD").value;
  if (snp_option(table, "/NAME").specified) sources.package_token = snp_package_token(snp_option(table, "/NAME").value);
  const std::string drive = snp_option(table, "/DRIVE").value;
  sources.target_drive = drive.empty() ? std::string{snp_boot_letter(), ':'} : drive.substr(0, 1) + ":";
  snp_build_vars(sources);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (std::string(argv[1]) == k.name) kind = &k;
  if (!kind) return usage();
  dbcs_init_lead_bytes();
  snp_log_open({"SHTBX.LOG"});
  int rc = build_vars(std::vector<std::string>(argv + 5, argv + argc));
  if (rc == 0) rc = kind->compare(Pair{argv[2], argv[3], argv[4]});
  if (rc < 0) return usage();
  if (rc) SNP_LOG(0, 6, std::to_string(rc));
  snp_log_close();
  return rc > 255 ? 255 : rc;
}
