// The driver of GUI processes under test: starts a GUI program with the UI
// test port on, talks to its port, and keeps a PNG and a dump of each step.
//
// Every GUI process runs offscreen (no display server), with TZ and LANG
// pinned, so that two runs draw and dump the same; leak reports of the font
// and platform libraries are suppressed by library name (gui_lsan.supp).
// A GuiProcess ends its process by its id when it goes out of scope.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/ui_json.h"

namespace kvxtest {

// Puts the GUI environment into this process's environment, which the
// programs it starts inherit.
void gui_environment();

// `<build tree>/gui-artifacts/<test>`, created; kept after the run.
std::string gui_artifacts(const std::string& test);

class GuiProcess {
 public:
  GuiProcess() = default;
  ~GuiProcess();
  GuiProcess(const GuiProcess&) = delete;
  GuiProcess& operator=(const GuiProcess&) = delete;

  // Starts `program` (found as the platform's spawn finds it) and waits up
  // to 30 s for its port. False with `error` set when it did not come up.
  // With `output` the program's standard output and error go to that file.
  bool start(const std::string& program, const std::vector<std::string>& args, std::string& error,
             const std::string& output = {});
  // Talks to the GUI process `pid` that someone else started (waits up to
  // 30 s for its port); it is not ended by this object.
  bool attach(pid_t pid, std::string& error);
  pid_t pid() const { return attached_ > 0 ? attached_ : process_.pid(); }

  // One request, its answer line (empty when the port is gone).
  std::string request(const std::string& line);
  // An input request followed by "sync": true when both answered "ok";
  // otherwise `answer` holds what came back.
  bool act(const std::string& line, std::string* answer = nullptr);
  Json dump();
  // Writes <artifacts>/<NN>-<name>.png and .json (NN counts the steps) and
  // returns the dump.
  Json step(const std::string& artifacts, const std::string& name);

  // Waits for the process's end: 0 with `code`, or ETIMEDOUT.
  int wait(int timeout_ms, int& code);
  // Ends the process now (by its id).
  void end();

 private:
  bool connect();
  bool wait_port(const std::string& what, std::string& error);
  plat::Process process_;
  pid_t attached_ = -1;
  int fd_ = -1;
  std::string buffered_;
  int steps_ = 0;
};

}  // namespace kvxtest
