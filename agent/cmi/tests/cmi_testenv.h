// Fixture of the install driver's tests: an installation of the test's own
// whose drives C and D are directories of the test (dir/c, dir/d), the
// request work area with its token and hardware files, the uninstall,
// backup and service directories with the heads of their control files as
// the change-management process writes them, and the driver run for real
// through the scripted caller of the driver call (kvxtcall), from a program
// directory whose kvxcmi is the real driver.
#pragma once
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/cmi/cmi.h"
#include "agent/tests/cm_cfbuild.h"
#include "agent/tests/cm_testenv.h"
#include "mora/co/msg/agent.h"
#include "platform/sysinfo.h"

namespace cmi_test {

namespace fs = std::filesystem;
using cm_test::read_file;

// Writes a file, making its directories.
inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  cm_test::write_file(p, text);
}

// How a request asks for one change file.
struct Request {
  uint16_t removability = CMI_YES;
  uint16_t alter_active = CMI_ACTIVE;
  uint16_t driver_mode = 0, driver_condition = 0;
  uint16_t state = DST_STARTED;
  uint16_t extend_jfs = 0;
};

// What a run left: the caller's line, the record, the CM result.
struct Outcome {
  int exit = -1;
  std::string line;
  RRS rrs{};
  CM_RESULT result() const { return *reinterpret_cast<const CM_RESULT*>(rrs.report); }
  std::string senses() const {
    char s[16];
    std::snprintf(s, sizeof s, "%04X/%04X", result().sense1, result().sense2);
    return s;
  }
  uint32_t script_exit() const {
    uint32_t v;
    std::memcpy(&v, rrs.report + CMI_SCRIPT_EXIT_AT, 4);
    return v;
  }
};

class CmiTest : public cm_test::CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    if (IsSkipped()) return;
    write_file(dir() / ".platform" / "platform.ini",
               "[drives]\nC = " + c_root().string() + "\nD = " + (dir() / "d").string() + "\n");
    for (const fs::path& p : {c_root(), dir() / "d", uninst_dir(), backup_dir(), service_dir()})
      fs::create_directories(p);
    // The driver installs for real: it must not reach this machine's own C.
    ASSERT_EQ(plat::drive_root('C'), c_root().string());
    write_file(work() / "tokendef.lst", tokens_file({{"APP", "/opt/app"}, {"HOME", "/home/agent"}}));
    write_file(work() / "hwp.lst", std::string(CM_HWP_SIZE, '\0'));
    use_real_driver();
  }

  fs::path c_root() const { return dir() / "c"; }
  // A name on drive C as the driver places it.
  std::string on_c(const std::string& name) const { return c_root().string() + name; }
  fs::path uninst_dir() const { return dir() / "uninst"; }
  fs::path ucf() const { return uninst_dir() / "UC000001"; }
  fs::path backup_dir() const { return dir() / "backup" / "bk000001"; }
  fs::path service_root() const { return dir() / "service"; }
  fs::path service_dir() const { return service_root() / "sv000001"; }
  fs::path cf_path() const { return work() / "tool.cf"; }

  static std::string tokens_file(std::vector<std::pair<std::string, std::string>> defs) {
    std::sort(defs.begin(), defs.end());
    std::string f(68 + 62 * defs.size(), '\0');
    std::memcpy(&f[0], "AGENT1", 6);
    const uint16_t n = uint16_t(defs.size());
    std::memcpy(&f[64], &n, 2);
    for (size_t i = 0; i < defs.size(); ++i) {
      defs[i].first.copy(&f[68 + 62 * i], 11);
      defs[i].second.copy(&f[68 + 62 * i + 12], 49);
    }
    return f;
  }

  // Heads of the control files as the change-management process leaves
  // them before the driver call.
  static constexpr const char* kUcfHead = "ACME.TOOL.REF\nprereq\npostreq\nkvxcmu\nkvxcmt1\nCM Driver Section:\n";
  static constexpr const char* kBcfHead =
      "ACME.TOOL.REF\nprereq\npostreq\nkvxcma\nkvxcmr\nACME.TOOL.REF\n\n\n\n\n\n\nkvxcmt1\n"
      "Extend Filesystem: NO\nCM Driver Section:\n";
  static constexpr const char* kAcfHead =
      "ACME.TOOL.REF\nprereq\npostreq\nkvxcmt1\nINSTALL\nExtend Filesystem: NO\nCM Driver Section:\n";

  void prepare(const cm_cf::ChangeFile& cf, const Request& req) {
    cf.write(cf_path());
    if (!fs::exists(ucf())) write_file(ucf(), kUcfHead);
    const bool backups = req.removability == CMI_YES || req.removability == CMI_DESIRED;
    if (backups && !fs::exists(backup_dir() / "backup.ctl")) write_file(backup_dir() / "backup.ctl", kBcfHead);
    if (req.alter_active == CMI_SERVICE) {
      write_file(service_dir() / "activate.ctl", kAcfHead);
      if (!fs::exists(service_root() / "service.ctl")) write_file(service_root() / "service.ctl", service_dir().string() + "\n");
    }
    auto r = cm_test::make_record(INSTALL_REQ, 0);
    r->slot[0].dsst = req.state;
    r->slot[0].dsact = DRA_CALL_AGAIN;
    r->take_backups = backups ? 1 : 0;
    r->extend_jfs = req.extend_jfs;
    r->driver_mode = req.driver_mode;
    r->driver_condition = req.driver_condition;
    std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
    std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s", backups ? backup_dir().c_str() : "NUL");
    std::snprintf(r->service_subdir, sizeof r->service_subdir, "%s",
                  req.alter_active == CMI_SERVICE ? service_dir().c_str() : "NUL");
    std::snprintf(r->uninstcf, sizeof r->uninstcf, "%s", ucf().c_str());
    std::snprintf(r->cfname, sizeof r->cfname, "%s", cf_path().c_str());
    std::memset(r->reqdata, 0, sizeof r->reqdata);
    std::memcpy(r->reqdata + CMI_REMOVABILITY_AT, &req.removability, 2);
    std::memcpy(r->reqdata + CMI_ALTER_ACTIVE_AT, &req.alter_active, 2);
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
  }

  // Runs the driver through the driver call, as the process does.
  Outcome run(const std::string& pre = "", const std::string& post = "") {
    Outcome o;
    co_test::Result r = call({work().string(), "1", std::to_string(KVXCM044E), "kvxcmi " + at("rrstatus") + " 4",
                              pre, post});
    o.exit = r.code;
    o.line = r.out + r.err;
    load(at("rrs.after"), &o.rrs);
    return o;
  }
  Outcome install(const cm_cf::ChangeFile& cf, const Request& req = {}) {
    prepare(cf, req);
    return run();
  }
  void load(const std::string& path, RRS* rrs) {
    ASSERT_EQ(cm_load_status(ctx(), path.c_str(), rrs, 0), 0);
  }

  // The program directory of the caller, with the real driver `name`.
  void use_real_driver(const char* name = "kvxcmi") {
    const fs::path bin = program_dir();
    fs::remove(bin / name);
    cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / name, bin / name);
  }

  // Every file and directory under a root, with contents (files); a link is
  // an entry of its own, under its own name.
  static std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string rel = e.path().lexically_relative(root).string();
      t[rel] = e.is_directory() && !e.is_symlink() ? "<dir>" : read_file(e.path());
    }
    return t;
  }
};

}  // namespace cmi_test
