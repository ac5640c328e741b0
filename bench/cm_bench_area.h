// What the driver benchmarks share: a tree of many small files, a change
// file of it built through the profile library, and the request work area
// as the change-management process leaves it before a driver call (the
// record, the token and hardware files, the head of the uninstall control
// file and, for a removable install, of the backup control file).
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "agent/cmi/cmi.h"
#include "bench/cf_bench_tree.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"

namespace bench {

inline constexpr const char* kBenchCf = "SW.BENCH.REF.1";

// `n` files of 200 to 2000 bytes in 100 directories d0..d99.
inline void make_small_tree(const std::filesystem::path& root, size_t n, unsigned seed = 11) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    const std::filesystem::path dir = root / ("d" + std::to_string(i % 100));
    std::filesystem::create_directories(dir);
    std::string data(200 + rng() % 1800, 'x');
    for (char& c : data) c = char('a' + rng() % 26);
    std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary) << data;
  }
}

// The change file of `tree`, its objects under /box.
inline void build_cf(CO_CTX ctx, const std::filesystem::path& dir, const std::filesystem::path& tree,
                     const std::filesystem::path& out) {
  const std::string profile = (dir / "p.prof").string();
  std::ofstream(profile) << cf_tree_profile(tree, "/box", false, false);
  cf_summary cf{};
  check(uc_read_prof(ctx, profile.c_str(), &cf, nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
  std::string name = out.string();
  name.resize(UC_NAME_MAX, '\0');
  if (uint16_t rc = uc_write_local(ctx, nullptr, name.data(), &cf, nullptr, 0, 0))
    die("uc_write_local: " + std::to_string(rc));
  uc_clear_cf(ctx, &cf);
}

// The uninstall control file and the backup subdirectory of `dir`.
inline std::filesystem::path bench_ucf(const std::filesystem::path& dir) { return dir / "uninst" / "UC000001"; }
inline std::filesystem::path bench_backup(const std::filesystem::path& dir) { return dir / "backup" / "BS000001"; }

// An install of `cf` into the active area, with backups when `removability`
// asks for them.
inline void prepare_install(CO_CTX ctx, const std::filesystem::path& dir, const std::filesystem::path& cf,
                            uint16_t removability) {
  const std::filesystem::path work = dir / "work", ucf = bench_ucf(dir), backup = bench_backup(dir);
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(ucf.parent_path());
  std::ofstream(ucf) << kBenchCf << "\nprereq\npostreq\nkvxcmu\nkvxcmt1\nCM Driver Section:\n";
  const bool backups = removability == CMI_YES || removability == CMI_DESIRED;
  if (backups) {
    std::filesystem::remove_all(backup);
    std::filesystem::create_directories(backup);
    std::ofstream(backup / "backup.ctl") << kBenchCf << "\nprereq\npostreq\nkvxcma\nkvxcmr\n" << kBenchCf
                                         << "\n\n\n\n\n\n\nkvxcmt1\nExtend Filesystem: NO\nCM Driver Section:\n";
  }
  std::string tokens(68, '\0');
  tokens.replace(0, 5, "BENCH");
  std::ofstream(work / "tokendef.lst", std::ios::binary) << tokens;
  std::ofstream(work / "hwp.lst", std::ios::binary) << std::string(CM_HWP_SIZE, '\0');
  RRS r{};
  r.reqtype = INSTALL_REQ;
  r.minst = 3;
  r.take_backups = backups ? 1 : 0;
  std::snprintf(r.work_area, sizeof r.work_area, "%s", work.c_str());
  std::snprintf(r.backup_subdir, sizeof r.backup_subdir, "%s", backups ? backup.c_str() : "NUL");
  std::strcpy(r.service_subdir, "NUL");
  std::snprintf(r.uninstcf, sizeof r.uninstcf, "%s", ucf.c_str());
  std::snprintf(r.cfname, sizeof r.cfname, "%s", cf.c_str());
  const uint16_t alter_active = CMI_ACTIVE;
  std::memcpy(r.reqdata + CMI_REMOVABILITY_AT, &removability, 2);
  std::memcpy(r.reqdata + CMI_ALTER_ACTIVE_AT, &alter_active, 2);
  cm_save_status(ctx, (work / "rrstatus").c_str(), &r);
}

// A driver of the build's bin/ beside the benchmark's directory.
inline std::filesystem::path bench_driver(const char* name) {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name;
}

}  // namespace bench
