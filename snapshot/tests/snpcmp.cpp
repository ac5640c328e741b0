// snpcmp: the comparisons' test driver. Runs one comparison over an old and
// a new state into a modification file:
//
//   snpcmp <kind> <old> <new> <out.MOD> [/DRIVE:X:] [/NAME:package]
//
// <out.MOD> is a name in drive form; <old> and <new> are host paths of the
// kind's fixtures (desktop_states.h). /DRIVE (default C:) and /NAME (the
// package token) fill the path variables as the post pass does. The
// log is "SHTBX.LOG" of the current directory. Exit code: the comparison's
// result (255 for one above), 1 for a wrong command line or a state that
// cannot be laid.
//
// Kinds:
//   desktop  old and new are directories of the special folders' trees: the
//            old laid on the machine and recorded into "DKTPHOTO.1ST" beside
//            <out.MOD>, then the new laid and compared with the photo.
//   progman  old and new are files of Program Manager command strings: the
//            old carried out and recorded into the desktop profile
//            "DKTPHOTO.1ST" beside <out.MOD>, then the new carried out and
//            compared with it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "snapshot/cmp_progman.h"
#include "snapshot/cmp_shell.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"
#include "snapshot/tests/desktop_states.h"

namespace {

struct Args {
  std::string old_state, new_state, mod_path;
};

// The photo's name beside the modification file.
std::string photo_beside(const std::string& mod_path) {
  const size_t slash = mod_path.rfind('\\');
  return (slash == std::string::npos ? std::string() : mod_path.substr(0, slash + 1)) + "DKTPHOTO.1ST";
}

int compare_desktop(const Args& a) {
  const std::string photo = photo_beside(a.mod_path);
  desktop_states::lay_desktop(a.old_state);
  if (int rc = snp_record_shell(photo)) return rc;
  desktop_states::lay_desktop(a.new_state);
  return snp_compare_shell(photo, a.mod_path);
}

int compare_progman(const Args& a) {
  const std::string profile = photo_beside(a.mod_path);
  if (!desktop_states::lay_groups(a.old_state)) return 1;
  if (int rc = snp_record_progman(profile)) return rc;
  if (!desktop_states::lay_groups(a.new_state)) return 1;
  return snp_compare_progman(profile, a.mod_path);
}

struct Kind {
  const char* name;
  int (*compare)(const Args&);
};
constexpr Kind kKinds[] = {
    {"desktop", compare_desktop},
    {"progman", compare_progman},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<SnpOption> options(2);
  options[0].name = "/DRIVE";
  options[1].name = "/NAME";
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (argc > 1 && std::strcmp(argv[1], k.name) == 0) kind = &k;
  dbcs_init_lead_bytes();
  snp_log_open({"SHTBX.LOG"});
  bool usage = kind == nullptr || argc < 5;
  for (int i = 5; i < argc && !usage; ++i) usage = snp_parse_options(argv[i], options) != 0;
  if (usage) {
    std::fprintf(stderr, "usage: snpcmp desktop|progman <old> <new> <out.MOD> [/DRIVE:X:] [/NAME:package]\n");
    return 1;
  }
  const SnpOption& drive = snp_option(options, "/DRIVE");
  const SnpOption& name = snp_option(options, "/NAME");
  SnpVarSources sources;
  sources.target_drive = drive.value.empty() ? std::string("C:") : drive.value.substr(0, 1) + ":";
  if (!name.value.empty()) sources.package_token = snp_package_token(name.value);
  snp_build_vars(sources);
  const int rc = kind->compare(Args{argv[2], argv[3], argv[4]});
  if (rc) std::fprintf(stderr, "snpcmp: %s returned %d\n", kind->name, rc);
  return rc > 255 ? 255 : rc;
}
