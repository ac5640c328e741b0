// Fixture of the tests that run the change-management process and its
// drivers as programs of their own: kvxcmps started from a program
// directory of the test's, the scripted block peer its server over the
// loopback road (it hands out the requests and the change files and takes
// the reports), and the drivers working in the test's sandbox drives (C: is
// <dir>/c); requests of install, remove, accept and uninstall as the server
// sends them.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <set>
#include <vector>
#include <cstdlib>
#include <thread>

#include "agent/cmi/cmi.h"
#include "agent/tests/cm_cfbuild.h"
#include "agent/tests/cm_testenv.h"
#include "agent/tests/cmps_install_testenv.h"
#include "mora/co/object.h"

namespace cmps_test {

using cm_cf::ChangeFile;
using msg_test::Tree;
using msg_test::tree_of;

inline constexpr uint16_t kStopSignal = 2, kShutdown = 4;
inline constexpr const char* kCf = "ACME.TOOL.REF";
inline constexpr uint16_t kNoBackups = 48;  // removability: no backups
inline constexpr size_t kRemoveAlter = 2, kRemoveInstalled = 8;           // remove request data
inline constexpr size_t kRemoveIndicator = 464, kRemoveCoreqs = 8;       // remove report
inline constexpr size_t kAcceptFailing = 472;                            // accept report
inline constexpr size_t kUninstallOption = 0;                           // uninstall request data
inline constexpr size_t kUninstallIndicator = 8;                        // uninstall report

// The one entry of `area` whose name starts with `prefix` ("" when none).
inline fs::path only(const fs::path& area, const std::string& prefix) {
  fs::path found;
  if (fs::exists(area))
    for (const auto& e : fs::directory_iterator(area))
      if (e.path().filename().string().rfind(prefix, 0) == 0) {
        EXPECT_TRUE(found.empty()) << "two entries " << prefix << "* in " << area;
        found = e.path();
      }
  return found;
}

class CmpsInstallProcessTest : public CmpsInstallTest {
 protected:
  void SetUp() override {
    process_is_a_program_ = true;
    CmpsInstallTest::SetUp();
    if (IsSkipped()) return;
    const uint16_t port = peer().listen();
    ASSERT_NE(port, 0);
    auto* cfg = static_cast<BN_CFG*>(co_croca(ctx(), 1));
    cfg->port = port;
    bytes::field_put(cfg->server[0].address, sizeof cfg->server[0].address, "127.0.0.1");
    fs::create_directories(programs());
    for (const auto& e : fs::directory_iterator(std::getenv("KVX_BIN")))
      if (e.is_regular_file()) cm_test::link_or_copy(e.path(), programs() / e.path().filename());
    script_cfs();
    end_rc_ = 0x3142;  // no request for the agent now
  }

  // The program directory the process runs from: its install driver is the
  // build's kvxcmi unless a test puts another there.
  fs::path programs() const { return dir() / "programs"; }
  void install_driver(const std::string& program) {
    fs::remove(programs() / "kvxcmi");
    cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / program, programs() / "kvxcmi");
  }
  // The scripted driver (tests/support/kvxtdrv.cpp) in place of `driver`.
  void scripted(const char* driver) {
    fs::remove(programs() / driver);
    cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / "kvxtdrv", programs() / driver);
  }

  fs::path on_c(const std::string& name) const { return (dir() / "c").string() + name; }
  fs::path ucf() const { return only(dir() / "backup" / "uninst", "UC"); }
  fs::path backup_subdir() const { return only(dir() / "backup", "BS"); }
  fs::path service_subdir() const { return only(dir() / "service", "SS"); }
  // A backup copy as the driver keeps it.
  fs::path backup_of(const std::string& name) const { return backup_subdir().string() + on_c(name).string(); }

  void offer_cf(const ChangeFile& cf) {
    const cf::Bytes b = cf.image();
    server_cfs_[cf.global_name] = std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  FileReq request(uint16_t token, uint16_t removability = CMI_YES, uint16_t area = CMI_ACTIVE) {
    FileReq r = install(token, kCf);
    r.word(kRemovability, removability).word(kAlterActive, area);
    return r;
  }

  // A remove of `cf` as the server sends it: into the active area (32) of
  // a change file installed active (32) unless told otherwise.
  FileReq remove_request(uint16_t token, const std::string& cf = kCf, uint16_t alter = CMI_ACTIVE,
                         uint16_t installed = 32) {
    FileReq r(REMOVE_REQ, token);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, cf.c_str());
    std::memcpy(r.rec.data() + kCfName, &g, sizeof g);
    r.word(kRemoveAlter, alter).word(kRemoveInstalled, installed);
    return r;
  }

  FileReq accept_request(uint16_t token, const std::string& cf = kCf) {
    FileReq r(ACCEPT_REQ, token);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, cf.c_str());
    std::memcpy(r.rec.data() + kCfName, &g, sizeof g);
    return r;
  }
  FileReq uninstall_request(uint16_t token, const std::string& cf, uint16_t option) {
    FileReq r(UNINSTALL_REQ, token);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, cf.c_str());
    std::memcpy(r.rec.data() + kCfName, &g, sizeof g);
    r.word(kUninstallOption, option);
    return r;
  }
  // The server's CM status records: 'QE' of database 10 answered from
  // `states` by the change file of its key (none: not found, 0x2002);
  // other records as before (none).
  void serve_cm_states(std::map<std::string, uint8_t> states) {
    peer().answer(RB_QUERY_ENTRY, [this, states](std::span<uint8_t> b) {
      if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != 10) return uint16_t(0x2002);
      dc_glob g;
      std::memcpy(&g, b.data() + RB_QE_DATA + bytes::load16le(b.data() + RB_QE_KEY_OFF2), sizeof g);
      char dotted[DC_GLOB_DOT_MAX + 8] = {};
      const auto it = states.find(co_glob_to_dot(ctx(), dotted, &g));
      if (it == states.end()) return uint16_t(0x2002);
      std::memset(b.data() + RB_QE_DATA, 0, 176);
      b[RB_QE_DATA + 140] = it->second;
      bytes::store16le(b.data() + RB_QE_WANTED, 176);
      return uint16_t(0);
    });
  }
  // The message log level (0 minimal, 1 normal, 2 diagnostic) of the
  // agent's own target record, which filters what the process logs.
  void target_log_level(uint8_t level) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "ws1";
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.log[1] = level;
    const uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  // The uninstall control files of the agent, by the change file each names.
  std::map<std::string, fs::path> ucfs() const {
    std::map<std::string, fs::path> out;
    const fs::path dir_ = dir() / "backup" / "uninst";
    if (fs::exists(dir_))
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind("UC", 0) == 0) {
          const std::string text = msg_test::read_file(e.path());
          out[text.substr(0, text.find('\n'))] = e.path();
        }
    return out;
  }

  // Three change files, each replacing a.txt and bringing a script of its
  // own that records its name for the operation `script`.
  std::vector<std::string> offer_group(int script, const std::string& failing_one = "") {
    const std::vector<std::string> names = {kCf, "ACME.CO1.REF", "ACME.CO2.REF"};
    for (size_t i = 0; i < names.size(); ++i) {
      ChangeFile cf;
      cf.global_name = names[i];
      cf.pre_request = cf.post_request = "";
      const std::string path = "/opt/app/part" + std::to_string(i) + "/script.sh";
      cm_cf::Object rec = cm_cf::file(path, "#!/bin/sh\necho " + names[i] + " >> " + (dir() / "order").string() +
                                                "\nexit " + (names[i] == failing_one ? "5" : "0") + "\n");
      rec.mode = 0100755;
      cf.objects = {cm_cf::file("/opt/app/a.txt", "a of " + names[i]), rec};
      cf.scripts[script] = path;
      offer_cf(cf);
    }
    return names;
  }
  FileReq group_install(uint16_t token, const std::vector<std::string>& names) {
    FileReq req = install(token, names[0], {names[1], names[2]});
    req.word(kRemovability, CMI_YES).word(kAlterActive, CMI_ACTIVE);
    return req;
  }
  // The backup subdirectory that names `cf` on its first line ("" when none).
  fs::path backup_of_cf(const std::string& cf) const {
    if (fs::exists(dir() / "backup"))
      for (const auto& e : fs::directory_iterator(dir() / "backup"))
        if (e.path().filename().string().rfind("BS", 0) == 0 &&
            msg_test::read_file(e.path() / "backup.ctl").rfind(cf + "\n", 0) == 0)
          return e.path();
    return {};
  }

  // Starts kvxcmps with `req` waiting at the server; it runs until it is
  // stopped or killed.
  co_test::Proc start(const FileReq& req) {
    requests_.push_back(req);
    stop_asked_ = false;
    co_test::Proc p;
    p.start(programs() / "kvxcmps", {}, dir(), seq_++);
    return p;
  }
  // Waits until the process reports once more or ends: true when it
  // reported (and is then stopped), false when it ended first (its code in
  // `code`).
  bool report_or_end(co_test::Proc& p, size_t reports_before, int* code = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      if (reports().size() > reports_before) {
        stop(p);
        return true;
      }
      const co_test::Result r = p.wait(0);
      if (r.code != -1) {
        if (code) *code = r.code;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "neither a report nor an end in 120 s";
    return false;
  }
  void stop(co_test::Proc& p) {
    co_set_signal(ctx(), kStopSignal, kShutdown);
    stop_asked_ = true;
    const co_test::Result r = p.wait(60);
    EXPECT_NE(r.code, -1) << "the process stops when told\n" << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  }
  // Runs the process until it reports `req`: the report.
  Outcome run_process(const FileReq& req) {
    const size_t before = reports().size();
    co_test::Proc p = start(req);
    if (!report_or_end(p, before)) {
      ADD_FAILURE() << "no report\n" << log();
      return {};
    }
    return outcome_of(reports().back());
  }

  // A fresh sandbox and agent areas: nothing of an earlier install left.
  void fresh_areas() {
    for (const char* d : {"c", "work", "backup", "service"}) {
      fs::remove_all(dir() / d);
      fs::create_directories(dir() / d);
    }
  }
  void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    CmpsFileTest::put(on_c(name), text);
    chmod(on_c(name).c_str(), mode);
  }
  // The sandbox before the install: a file the change file replaces, one
  // it deletes, one it has already.
  void pre_existing() {
    put("/opt/app/a.txt", "old a", 0604);
    put("/opt/app/old.txt", "old file");
    put("/opt/app/same.txt", "same");
    // same.txt has the change file's mode and time: nothing to copy.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, on_c("/opt/app/same.txt").c_str(), times, 0);
  }
  // Replaces a.txt, makes new/ with b.txt and new/deep/c.txt, deletes
  // old.txt, has same.txt as it is; no commands around the driver.
  static ChangeFile road() {
    ChangeFile c;
    c.global_name = kCf;
    c.pre_request = c.post_request = "";
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::file("/opt/app/new/deep/c.txt", "new c"), cm_cf::removal("/opt/app/old.txt"),
                 cm_cf::file("/opt/app/same.txt", "same")};
    return c;
  }
  static Tree installed_tree() {
    return {{"opt", "<dir>"},           {"opt/app", "<dir>"},          {"opt/app/a.txt", "new a"},
            {"opt/app/new", "<dir>"},   {"opt/app/new/b.txt", "new b"}, {"opt/app/new/deep", "<dir>"},
            {"opt/app/new/deep/c.txt", "new c"}, {"opt/app/same.txt", "same"}};
  }
  // The control file from its file list on.
  static std::string file_list(const fs::path& control_file) {
    const std::string text = msg_test::read_file(control_file);
    const size_t at = text.find("File List:\n");
    return at == std::string::npos ? "<no file list>\n" + text : text.substr(at);
  }

  int seq_ = 0;
};


}  // namespace cmps_test
