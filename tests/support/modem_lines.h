// Serial lines for the tests: the modem stand-in kvxmodem (a real process,
// tests/support/kvxmodem.cpp) with its lines on pseudo-terminals, and the
// [serial] section of an installation's platform.ini that maps the
// installation's ports to those terminals. The in-process serial tests of
// mora/rbas and the road tests whose targets are called over a line share
// them.
//
//   modem_lines::Modems modems(dir() / "modems", {"D1:101", "G:300"});
//   ini += modem_lines::serial_section(modems.devices({"D1"}));
#pragma once
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace modem_lines {

namespace fs = std::filesystem;

// The tests' pace: the dialogue's fixed waits divided by 20 (2000 ms:
// 100), and the modem's escape guard below the paced waits around "+++".
inline constexpr int kQuickPace = 20;
inline constexpr int kQuickGuardMs = 40;

// The [serial] section naming the device of each port; `pace` divides the
// dialogue's fixed waits (1: as on a real line).
inline std::string serial_section(const std::map<std::string, std::string>& devices, int pace = 1) {
  std::string text = "[serial]\npace = " + std::to_string(pace) + "\n";
  for (const auto& [port, device] : devices) text += port + " = " + device + "\n";
  return text;
}

// The modem stand-in with its lines ("NAME:NUMBER[:OPTIONS]"), its files in
// `dir`; `guard_ms` is its escape guard. Ended with the object (or with the
// test process).
class Modems {
 public:
  Modems(const fs::path& dir, const std::vector<std::string>& lines, int guard_ms = 1000) : dir_(dir) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> args = {"-g", std::to_string(guard_ms), dir_.string()};
    args.insert(args.end(), lines.begin(), lines.end());
    plat::SpawnOptions o;
    o.die_with_parent = true;
    process_.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxmodem", args, o);
    // The lines file is written once every line is made.
    for (int n = 0; n < 500 && !fs::exists(dir_ / "lines"); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_ / "lines");
    std::string name, number, device;
    while (in >> name >> number >> device) devices_[name] = device;
  }
  ~Modems() {
    ::kill(process_.pid(), SIGTERM);
    int code = 0;
    if (process_.wait(5000, code) != 0) process_.terminate();
  }
  Modems(const Modems&) = delete;
  Modems& operator=(const Modems&) = delete;

  // The lines as ports of the same names.
  const std::map<std::string, std::string>& devices() const { return devices_; }
  // Only the devices of `names`.
  std::map<std::string, std::string> devices(const std::vector<std::string>& names) const {
    std::map<std::string, std::string> some;
    for (const std::string& n : names) some[n] = devices_.at(n);
    return some;
  }
  // The commands and answers of one line, in order ("> ATH0", "< OK").
  std::vector<std::string> log_of(const std::string& line) const {
    std::ifstream in(dir_ / "modem.log");
    std::vector<std::string> found;
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(line + " ", 0) == 0) found.push_back(l.substr(line.size() + 1));
    return found;
  }
  // Waits (at most 20 s) until the line's log holds `text` `times` times.
  bool saw(const std::string& line, const std::string& text, size_t times = 1) const {
    for (int n = 0; n < 2000; ++n) {
      const auto log = log_of(line);
      if (static_cast<size_t>(std::count(log.begin(), log.end(), text)) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  fs::path dir_;
  plat::Process process_;
  std::map<std::string, std::string> devices_;
};

}  // namespace modem_lines
