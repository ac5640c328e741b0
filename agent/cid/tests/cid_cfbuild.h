// CID change files for the tests, written byte by byte (envelope, unpack
// header with the eight scripts, the programs, the response-file header
// and contents), and CID programs as shell scripts that record each call
// and answer a return code by the state they are given.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/tests/cm_testenv.h"
#include "mora/cc/cc_cid.h"
#include "mora/cc/tests/cf_fixture.h"

namespace cid_test {

namespace fs = std::filesystem;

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
    e.drivers[4] = e.drivers[5] = e.drivers[6] = "";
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

// A CID program at `path`: it records "<name> state=<REMOTE_INSTALL_STATE>
// args=<arguments> dir=<working directory>" into `calls` and answers the
// code that `codes` gives for its state ("*": any other state), as four
// hexadecimal digits in the file KVX_CID_RC names. `extra` runs before it
// answers.
inline std::string cid_program(const fs::path& path, const fs::path& calls,
                               const std::map<std::string, std::string>& codes, const std::string& extra = "") {
  const std::string name = path.filename().string();
  std::string s = "#!/bin/sh\necho \"" + name + " state=$REMOTE_INSTALL_STATE args=$* dir=$(pwd)\" >> " +
                  calls.string() + "\n" + extra + "case \"$REMOTE_INSTALL_STATE\" in\n";
  // "*" last: a shell's case takes the first pattern that matches.
  for (const auto& [state, code] : codes)
    if (state != "*") s += "  " + state + ") c=" + code + ";;\n";
  if (codes.count("*")) s += "  *) c=" + codes.at("*") + ";;\n";
  s += "esac\nprintf %s \"$c\" > \"$KVX_CID_RC\"\n";
  fs::create_directories(path.parent_path());
  cm_test::write_file(path, s);
  fs::permissions(path, fs::perms(0755));
  return path.string();
}

}  // namespace cid_test
