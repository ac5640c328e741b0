// Fixture of the CID drivers' tests: the install driver's fixture (drives C
// and D of the test, work area with token and hardware files, uninstall
// and backup directories with the heads of their control files), CID
// change files and programs (cid_cfbuild.h), and the real drivers run through the scripted caller of the driver call
// (kvxtcall), which the tests call again for a recall as the process does
// after a reboot.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/cid/cid.h"
#include "agent/cid/tests/cid_cfbuild.h"
#include "agent/cmi/tests/cmi_testenv.h"

namespace cid_test {

namespace fs = std::filesystem;
using cmi_test::Outcome;

// How an install request asks for the CID change file.
struct InstallRequest {
  uint16_t reqtype = INSTALL_REQ;
  bool backups = false;
  uint16_t removability = CMI_DESIRED;
  uint16_t alter_active = CMI_ACTIVE;
};

class CidTest : public cmi_test::CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    if (IsSkipped()) return;
    for (const char* name : {"kvxcidi", "kvxcidr", "kvxcida", "kvxcidu"}) use_real_driver(name);
    fs::create_directories(progs());
    cmi_test::write_file(work() / "tokendef.lst",
                         tokens_file({{"APP", "/opt/app"},
                                      {"EVIL", "x;touch pwned `touch pwned2`"},
                                      {"PROGS", progs().string()},
                                      {"WHO", "agent7"}}));
  }

  fs::path progs() const { return dir() / "p"; }
  fs::path calls_log() const { return dir() / "calls"; }
  std::string calls() const { return fs::exists(calls_log()) ? cm_test::read_file(calls_log()) : std::string(); }

  // A CID program `name` in progs() recording into calls_log() (cid_cfbuild.h).
  std::string program(const std::string& name, const std::map<std::string, std::string>& codes,
                      const std::string& extra = "") const {
    return cid_program(progs() / name, calls_log(), codes, extra);
  }
  // A script that records "name args=<arguments>" and exits with `code`.
  std::string script(const std::string& name, int code = 0) const {
    const fs::path p = progs() / name;
    cm_test::write_file(p, "#!/bin/sh\necho \"" + name + " args=$*\" >> " + calls_log().string() + "\nexit " +
                               std::to_string(code) + "\n");
    fs::permissions(p, fs::perms(0755));
    return p.string();
  }

  size_t install_part(uint16_t reqtype) const { return reqtype == SND_INSTALL_REQ ? CID_SND_REQDATA_AT : 0; }

  // The record and control files as the process leaves them before it
  // calls the install driver for `cf`.
  void prepare_install(const CidFile& cf, const InstallRequest& req = {}) {
    cf::write(cf_path(), cf.image());
    cmi_test::write_file(ucf(), kUcfHead);
    if (req.backups) cmi_test::write_file(backup_dir() / "backup.ctl", kBcfHead);
    auto r = cm_test::make_record(req.reqtype, 0);
    r->slot[0].dsst = DST_STARTED;
    r->slot[0].dsact = DRA_CALL_AGAIN;
    r->take_backups = req.backups ? 1 : 0;
    set_paths(r.get(), req.backups);
    std::memset(r->reqdata, 0, sizeof r->reqdata);
    const size_t part = install_part(req.reqtype);
    std::memcpy(r->reqdata + part + CID_REMOVABILITY_AT, &req.removability, 2);
    std::memcpy(r->reqdata + part + CID_ALTER_ACTIVE_AT, &req.alter_active, 2);
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
  }
  void set_paths(RRS* r, bool backups) const {
    std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
    std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s", backups ? backup_dir().c_str() : "NUL");
    std::snprintf(r->service_subdir, sizeof r->service_subdir, "NUL");
    std::snprintf(r->uninstcf, sizeof r->uninstcf, "%s", ucf().c_str());
    std::snprintf(r->cfname, sizeof r->cfname, "%s", cf_path().c_str());
  }

  // One call of `driver` through the driver call for `operation`.
  Outcome call_driver(const std::string& driver, uint16_t operation) {
    Outcome o;
    co_test::Result r = call({work().string(), std::to_string(operation), std::to_string(KVXCM044E),
                              driver + " " + at("rrstatus") + " 4"});
    o.exit = r.code;
    o.line = r.out + r.err;
    load(at("rrs.after"), &o.rrs);
    return o;
  }
  // The call again after the reboot the last one asked for: with the
  // record the process kept.
  Outcome recall(const std::string& driver, uint16_t operation) {
    fs::rename(at("rrs.after"), at("rrstatus"));
    return call_driver(driver, operation);
  }
  Outcome install(const CidFile& cf, const InstallRequest& req = {}) {
    prepare_install(cf, req);
    return call_driver("kvxcidi", CM_OP_INSTALL);
  }
  static std::string state(const Outcome& o) {
    return std::to_string(o.rrs.slot[0].dsst) + "/" + std::to_string(o.rrs.slot[0].dsact);
  }
  std::vector<std::string> rspfiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work()))
      if (e.path().filename().string().rfind("RSPFILE", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace cid_test
