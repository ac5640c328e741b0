// A second installation on the host, an agent machine of a road server:
// its own qlon.cfg (workstation `agent`, a client reaching the server over
// TCP/IP at the server's port, push mode, target address AGTNET), its drive
// C: a sandbox of its own, its target password and kvxdbini's database;
// nothing of its server's. Its kvxcmps opens its session with the server
// itself. The test process stays in the server's installation.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgtab.h"
#include "platform/install.h"
#include "platform/test_install.h"
#include "tests/road.h"

namespace road_server {

// Whether the server of `ctx` counts an agent session of `target` as open.
inline bool agent_session_open(CO_CTX ctx, const char* target) {
  TRG_STAT stat{};
  if (db_get_trg_stat(ctx, target, &stat) != 0) return false;
  db_put_trg_stat(ctx, target, &stat);
  return stat.active != 0;
}

class AgentMachine {
 public:
  static constexpr int kWorkWaitSeconds = 3;
  // Makes the installation; `server_dir` is the server's installation,
  // where kvxcfg points again after (and the tools' output goes).
  void make(const std::string& agent, const std::string& server, const std::string& port,
            const std::filesystem::path& server_dir) {
    namespace fs = std::filesystem;
    inst_ = std::make_unique<plat::TestInstall>();
    ::setenv("kvxcfg", server_dir.c_str(), 1);
    plat::install_reset();
    for (const fs::path& d : {data(), dir() / "work", sandbox(), dir() / ".platform", data() / "backup",
                              data() / "service", data() / "uicfg"})
      fs::create_directories(d);
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: " + agent + "\nFILE PATH: " + data().string() +
                                          "\nWORK AREA: " + (dir() / "work").string() +
                                          "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: CLIENT\nTCP/IP PORT: " + port +
                                          "\nSERVER: " + server +
                                          " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: AGTNET\n"
                                          "TARGET MODE: PUSH\n"));
    // Its agent asks for work kWorkWaitSeconds at a time, not the
    // product's minute: the server reads the agent's 'OF' at a stop only
    // once the wait of the last 'RR' has run out.
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=" + sandbox().string() +
                                                                   "\n[agent]\nwork wait seconds = " +
                                                                   std::to_string(kWorkWaitSeconds) + "\n");
    const std::string out = " >" + (server_dir / "tool.out").string() + " 2>&1";
    ASSERT_EQ(std::system(("printf 'agent-pw\\n' | " + env() + road::bin() + "/kvxtgtpw" + out).c_str()), 0);
    ASSERT_EQ(std::system((env() + road::bin() + "/kvxdbini" + out).c_str()), 0)
        << msg_test::read_file(server_dir / "tool.out");
  }
  void reset() { inst_.reset(); }

  std::filesystem::path dir() const { return inst_->dir(); }
  std::filesystem::path data() const { return dir() / "data"; }
  std::filesystem::path sandbox() const { return dir() / "sandbox"; }
  std::string log() const { return msg_test::read_file(data() / "kvxlog"); }
  // The words that run a command in this installation.
  std::string env() const { return "kvxcfg=" + dir().string() + " "; }
  // Its agent, kvxcmps, as `program`.
  int start_agent(road::Program& program) const {
    return program.start("/usr/bin/env", {"kvxcfg=" + dir().string(), road::bin() + "/kvxcmps"});
  }

 private:
  std::unique_ptr<plat::TestInstall> inst_;
};

}  // namespace road_server
