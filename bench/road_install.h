// The installation of the benchmarks that walk a road on the server's own
// agent: a fresh server in a new directory under `base` (its qlon.cfg, the
// agent's drive C: in "sandbox", the target password, a database whose
// first administrator BENCHCLI has every right, the server record set with
// SVR), kvxcfg and PATH naming it from then on.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "platform/process.h"

namespace road_install {

namespace fs = std::filesystem;

inline constexpr const char* kUser = "BENCHCLI";
inline constexpr const char* kPassword = "bench-pw";

struct Installation {
  fs::path dir, data, repos, sandbox, work;
  std::string bin;  // the programs
  // `command` in a shell, its output appended to tool.out.
  int run(const std::string& command) const {
    return std::system((command + " >>" + (dir / "tool.out").string() + " 2>&1").c_str());
  }
  // One command of the command line through its library entry.
  int qlon(const std::string& words) const { return run(bin + "/kvxqlonrun - " + words); }
};

inline Installation make(const fs::path& base, const char* what, const char* server) {
  std::string tmpl = (base / (std::string(what) + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) bench::die("mkdtemp");
  Installation in;
  in.dir = tmpl;
  in.data = in.dir / "data";
  in.repos = in.data / "repos";
  in.sandbox = in.dir / "sandbox";
  in.work = in.dir / "work";
  for (const fs::path& d : {in.data / "uicfg", in.data / "bin", in.repos, in.sandbox, in.work, in.dir / ".platform"})
    fs::create_directories(d);
  in.bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  std::ofstream(in.dir / "qlon.cfg") << "WORKSTATION NAME: " << server
                                     << "\nMESSAGE LOG LEVEL: N\nLOG FILE SIZE: 10000000\nAPI TRACE FILE SIZE: 100000\n"
                                        "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\nFILE PATH: "
                                     << in.data.string() << "\nWORK AREA: " << in.work.string()
                                     << "\nREPOSITORY: " << in.repos.string()
                                     << "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: "
                                     << server
                                     << " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: BENCHNET\n"
                                        "TARGET MODE: PUSH\n";
  std::ofstream(in.dir / ".platform" / "platform.ini") << "[drives]\nC=" << in.sandbox.string() << "\n";
  ::setenv("kvxcfg", in.dir.c_str(), 1);
  ::setenv("PATH", (in.bin + ":" + std::getenv("PATH")).c_str(), 1);
  bench::check(in.run("printf '" + std::string(kPassword) + "\\n' | " + in.bin + "/kvxtgtpw") == 0, "kvxtgtpw");
  // The installation's user, with every right, as an administrator makes it.
  bench::check(in.run("printf '" + std::string(kPassword) + "\\n' | " + in.bin + "/kvxdbini --first-admin " + kUser) ==
                   0,
               "kvxdbini");
  std::ofstream(in.data / "db" / "errtolvl") << "0801:0001 ERROR\n";
  std::ofstream(in.data / "db" / "routetab") << "NETWORK PROTOCOL: TCP/IP\nBENCHNET.OTHER  CONN1\n";
  std::ofstream(in.data / "db" / "snadscfg") << "ORIGIN HOP COUNT: 7\n";
  ::setenv("KVXUSER", kUser, 1);
  ::setenv("KVXPASSWORD", kPassword, 1);
  bench::check(in.qlon("SVR") == 0, "SVR");
  return in;
}

}  // namespace road_install
