// Program Manager's stand-in as the tests run it: the real program started
// in the test's installation, ready once its service answers, and ended by
// its process id.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dde/dde.h"
#include "platform/process.h"

namespace progman_test {

class Running {
 public:
  // Starts kvxprogman from $KVX_BIN; `ready()` tells whether it answers.
  Running() {
    const char* bin = std::getenv("KVX_BIN");
    const std::string program = std::string(bin ? bin : ".") + "/kvxprogman";
    if (process_.spawn(program, {}, plat::SpawnOptions{{}, false, false, true}) != 0) return;
    for (int tries = 0; tries < 250 && !ready_; ++tries) {
      plat::dde::Client c;
      ready_ = c.open("PROGMAN") == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Running() { stop(); }
  bool ready() const { return ready_; }
  pid_t pid() const { return process_.pid(); }
  // Ends it by its id (SIGTERM) and waits for its end.
  int stop() {
    if (process_.pid() <= 0 || stopped_) return -1;
    stopped_ = true;
    ::kill(process_.pid(), SIGTERM);
    int code = -1;
    if (process_.wait(5000, code) != 0) {
      process_.terminate();
      process_.wait(5000, code);
    }
    return code;
  }

 private:
  plat::Process process_;
  bool ready_ = false;
  bool stopped_ = false;
};

// One execute transaction: the management-library result.
inline int execute(const std::string& commands) {
  plat::dde::Client c;
  if (int rc = c.connect("PROGMAN", "PROGMAN", 10000)) return rc;
  const int rc = c.execute(commands, 10000);
  c.disconnect();
  return rc;
}

// One request in text format: the text, or "<rc>" when it fails.
inline std::string request(const std::string& item) {
  plat::dde::Client c;
  if (int rc = c.connect("PROGMAN", "PROGMAN", 10000)) return "<" + std::to_string(rc) + ">";
  std::string text;
  const int rc = c.request(item, plat::dde::kFormatText, 10000, text);
  c.disconnect();
  return rc ? "<" + std::to_string(rc) + ">" : text;
}

}  // namespace progman_test
