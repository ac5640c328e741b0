// Fixture of the CID drivers' tests: the install driver's fixture (drives C
// and D of the test, work area with token and hardware files, uninstall
// and backup directories with the heads of their control files), CID
// change files written byte by byte, CID programs as shell scripts that
// record each call and answer a return code by the state they are given,
// and the real drivers run through the scripted caller of the driver call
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
#include "agent/cmi/tests/cmi_testenv.h"
#include "mora/cc/tests/cf_fixture.h"

namespace cid_test {

namespace fs = std::filesystem;
using cmi_test::Outcome;

// One program of a CID change file.
struct Prog {
  Prog(std::string program = "", std::string parameters = "", std::string workdir = "")
      : program(std::move(program)), parameters(std::move(parameters)), workdir(std::move(workdir)) {}
  std::string program, parameters, workdir;
  std::string rspfile;  // its name on the building machine; empty: none
  std::string response; // the response file's content
};

// A CID change file: its eight scripts (install, remove, accept and
// uninstall, pre and post), its programs and response files.
struct CidFile {
  std::string scripts[8];
  Prog install, backup, remove, accept, uninstall;
  std::vector<Prog> maint;

  cf::Bytes image() const {
    static_assert(sizeof(CID_UNPK_HEADER) == CID_UNPK_HEADER_LEN);
    cf::Envelope e;
    e.cftype = 12;  // WINCID
    e.drivers[0] = "KVXCIDI";
    e.drivers[1] = "KVXCIDA";
    e.drivers[2] = "KVXCIDR";
    e.drivers[3] = "KVXCIDU";
    e.drivers[4] = "";
    auto hdr = std::make_unique<CID_UNPK_HEADER>();
    std::memset(hdr.get(), 0, sizeof *hdr);
    for (int i = 0; i < 8; ++i) scripts[i].copy(hdr->scripts.preinstall + 256 * i, 255);
    auto prof = std::make_unique<CID_PROFILE>();
    std::memset(prof.get(), 0, sizeof *prof);
    put(install, &prof->install);
    for (auto [from, to] : {std::pair{&backup, &prof->backup}, {&remove, &prof->remove}, {&accept, &prof->accept},
                            {&uninstall, &prof->uninstall}})
      put(*from, to);
    for (size_t i = 0; i < maint.size(); ++i) put(maint[i], &prof->maint[i]);
    prof->maint_count = uint16_t(maint.size());
    CID_RSP_HEADER rsp{};
    std::string data;
    uint32_t at = 2752 + CID_RSP_DATA_AT;
    std::vector<const Prog*> with_rsp = {&install};
    for (const Prog& m : maint) with_rsp.push_back(&m);
    for (size_t i = 0; i < with_rsp.size(); ++i) {
      const std::string& r = with_rsp[i]->rspfile.empty() ? std::string() : with_rsp[i]->response;
      rsp.offset[i] = at;
      rsp.length[i] = uint32_t(r.size());
      data += r;
      at += uint32_t(r.size());
    }
    return cf::cat({e.image(), raw(hdr.get(), sizeof *hdr), raw(prof.get(), sizeof *prof), raw(&rsp, sizeof rsp),
                    cf::str(data)});
  }

 private:
  template <class T>
  static void put(const Prog& p, T* to) {
    p.program.copy(to->program, 255);
    p.parameters.copy(to->parameters, 255);
    p.workdir.copy(to->workdir, 255);
    if constexpr (requires { to->rspfile; }) p.rspfile.copy(to->rspfile, 255);
  }
  static cf::Bytes raw(const void* p, size_t n) {
    return cf::str(std::string(static_cast<const char*>(p), n));
  }
};

// The lines behind "CM Driver Section:" of a control file, up to "File List:".
inline std::vector<std::string> driver_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = text.find("CM Driver Section:\n");
  if (at == std::string::npos) return lines;
  at += std::strlen("CM Driver Section:\n");
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line == "File List:") break;
    lines.push_back(line);
  }
  return lines;
}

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
                         tokens_file({{"APP", "/opt/app"}, {"PROGS", progs().string()}, {"WHO", "agent7"}}));
  }

  fs::path progs() const { return dir() / "p"; }
  fs::path calls_log() const { return dir() / "calls"; }
  std::string calls() const { return fs::exists(calls_log()) ? cm_test::read_file(calls_log()) : std::string(); }

  // A CID program `name` in progs(): it records "name state=<REMOTE_INSTALL_STATE>
  // args=<arguments> dir=<working directory>" and answers the code that
  // `codes` gives for its state ("*": any other state), as four hexadecimal
  // digits in the file KVX_CID_RC names. `extra` runs before it answers.
  std::string program(const std::string& name, const std::map<std::string, std::string>& codes,
                      const std::string& extra = "") const {
    std::string s = "#!/bin/sh\necho \"" + name + " state=$REMOTE_INSTALL_STATE args=$* dir=$(pwd)\" >> " +
                    calls_log().string() + "\n" + extra + "case \"$REMOTE_INSTALL_STATE\" in\n";
    // "*" last: a shell's case takes the first pattern that matches.
    for (const auto& [state, code] : codes)
      if (state != "*") s += "  " + state + ") c=" + code + ";;\n";
    if (codes.count("*")) s += "  *) c=" + codes.at("*") + ";;\n";
    s += "esac\nprintf %s \"$c\" > \"$KVX_CID_RC\"\n";
    const fs::path p = progs() / name;
    cm_test::write_file(p, s);
    fs::permissions(p, fs::perms(0755));
    return p.string();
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
