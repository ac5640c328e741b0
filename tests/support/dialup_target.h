// A target reached over a dial-up line, for the road tests whose server
// calls its agent through a modem: the target's agent installation (its
// qlon.cfg naming the server, its target password), the modem stand-in
// with the server's dial-out line and the target's line, and the simulated
// agent answering on the target's line (sim_agent.h). The server's side is
// its ports in qlon.cfg (kServerPorts: a configuration with ports needs
// one that listens and one that dials) and their devices in its
// platform.ini (serial_ini()).
//
// Make the object before the server's own installation (a member of the
// fixture, built before its SetUp): an installation made later becomes the
// one the test process and its children work in.
//
//   dialup::Target ag3_{"AG3", "SRV", "tgt-pw1"};      // a fixture member
//   config() + dialup::kServerPorts                    // the server's qlon.cfg
//   ini += ag3_.serial_ini();                          // the server's platform.ini
//   qlon ADDTG AG3 ... -TP ASYNC:<dialup::kNumber> -X tgt-pw1
//   ASSERT_TRUE(ag3_.start({calls}));
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/support/modem_lines.h"
#include "tests/support/servers.h"
#include "tests/support/sim_agent.h"

namespace dialup {

// The server's listen port and dial-out port, as its qlon.cfg lists them
// (after the test defaults: each port has its own INIT line).
inline constexpr const char* kServerPorts = "PORT: L1\nINIT: ATQ0\nPORT: D1\nINIT: ATQ0\nDIAL: ATDT\n";
// The telephone number of the target's line.
inline constexpr const char* kNumber = "300";

class Target {
 public:
  Target(std::string name, std::string server, std::string password)
      : name_(std::move(name)), server_(std::move(server)), password_(std::move(password)), agent_inst_(name_) {}

  // The modem stand-in and the agent on its line; false when either is
  // not up (the agent's ports listen within 30 s).
  bool start(std::vector<sim_agent::Call> calls) {
    if (!sim_agent::make_agent_machine(agent_inst_, name_, server_, 0, password_)) return false;
    modems_ = std::make_unique<modem_lines::Modems>(
        agent_inst_.dir() / "modems", std::vector<std::string>{"L1:100", "D1:101", std::string("G:") + kNumber},
        modem_lines::kQuickGuardMs);
    if (modems_->devices().size() != 3) return false;
    std::filesystem::create_directories(agent_inst_.dir() / ".platform");
    msg_test::write_file(agent_inst_.dir() / ".platform" / "platform.ini",
                         modem_lines::serial_section(modems_->devices({"G"}), modem_lines::kQuickPace));
    sim_agent::Target played{name_, 0, std::move(calls), password_};
    played.serial_port = "G";
    agent_ = std::make_unique<sim_agent::SimAgent>(agent_inst_, server_, std::vector<sim_agent::Target>{played});
    return agent_->start() && modems_->saw("G", "> ATS0=1");
  }

  // The [serial] section of the server's platform.ini: its two ports.
  std::string serial_ini() const {
    return modem_lines::serial_section(modems_->devices({"L1", "D1"}), modem_lines::kQuickPace);
  }

  const sim_agent::SimAgent& agent() const { return *agent_; }
  const modem_lines::Modems& modems() const { return *modems_; }
  const servers::Server& installation() const { return agent_inst_; }

 private:
  std::string name_, server_, password_;
  servers::Server agent_inst_;
  std::unique_ptr<modem_lines::Modems> modems_;
  std::unique_ptr<sim_agent::SimAgent> agent_;
};

}  // namespace dialup
