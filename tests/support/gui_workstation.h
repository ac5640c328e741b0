// A GUI workstation of a server: a second installation on the host, a
// client whose SERVER entry is that server at its address and TCP/IP PORT,
// so that the sessions of its GUI reach the server over TCP/IP as the
// target `name`, which the server must know. Its target password and
// kvxdbini's database; nothing of the server's. kvxcfg names the
// installation it named before.
//
// A test whose own installation is the server's starts the GUI's programs
// inside `as_installation`: they inherit the workstation's kvxcfg, and the
// driver finds a GUI's port in the run directory of the installation the
// test process names when the process starts. Afterwards the test is back
// in its own installation (the command line at the server, its task).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mora/co/tests/msg_testenv.h"
#include "platform/install.h"
#include "platform/test_install.h"
#include "tests/road.h"

namespace kvxtest {

class GuiWorkstation {
 public:
  // `port`: the server's TCP/IP PORT when it is not the test process's
  // (a road server picks its own).
  void make(const std::string& name, const std::string& server, const std::string& address,
            const std::string& port = {}) {
    namespace fs = std::filesystem;
    const char* before = std::getenv("kvxcfg");
    const std::string kept = before ? before : "";
    inst_ = std::make_unique<plat::TestInstall>();
    if (before) ::setenv("kvxcfg", kept.c_str(), 1);
    for (const fs::path& d : {dir() / "uicfg", dir() / "work"}) fs::create_directories(d);
    // Its files in the installation's directory, as a road server's.
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: " + name + "\nFILE PATH: " + dir().string() +
                                          "\nWORK AREA: " + (dir() / "work").string() +
                                          "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: CLIENT\nSERVER: " + server +
                                          " TCP " + address + "\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: " + name +
                                          "\n" + (port.empty() ? "" : "TCP/IP PORT: " + port + "\n")));
    const std::string env = "kvxcfg=" + dir().string() + " ", out = " >" + (dir() / "tool.out").string() + " 2>&1";
    ASSERT_EQ(std::system(("printf 'ws-pw\\n' | " + env + road::bin() + "/kvxtgtpw" + out).c_str()), 0)
        << msg_test::read_file(dir() / "tool.out");
    ASSERT_EQ(std::system((env + road::bin() + "/kvxdbini" + out).c_str()), 0)
        << msg_test::read_file(dir() / "tool.out");
  }
  std::filesystem::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  // `body` with kvxcfg naming this installation and the test process's
  // installation read again; then the one named before, read again too.
  // Nothing of the other installation may be opened meanwhile.
  void as_installation(const std::function<void()>& body) const {
    const char* before = std::getenv("kvxcfg");
    const std::string kept = before ? before : "";
    ::setenv("kvxcfg", dir().c_str(), 1);
    plat::install_reset();
    body();
    if (before)
      ::setenv("kvxcfg", kept.c_str(), 1);
    else
      ::unsetenv("kvxcfg");
    plat::install_reset();
  }

 private:
  std::unique_ptr<plat::TestInstall> inst_;
};

}  // namespace kvxtest
