// What the tests of the road share: waiting for a condition, a program of
// the installation run as a real process and stopped by SIGTERM (or killed),
// the child process a program started, the command line run as its
// library's program (kvxqlonrun), and the warnings and errors of a message
// log.
#pragma once
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/process.h"

namespace road {

inline bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// How often `what` stands in `text`.
inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether `line` holds a message name of level W or E followed by its
// colon: "KVX", five or six capitals or digits, then "W:" or "E:" (a
// message name ends in its level). By hand: <regex> would cost every test
// source that includes this header a sixth of its compile.
inline bool names_warning_or_error(const std::string& line) {
  const auto name_char = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (size_t at = line.find("KVX"); at != std::string::npos; at = line.find("KVX", at + 1)) {
    for (size_t chars : {5, 6}) {
      const size_t level = at + 3 + chars;
      if (level + 1 >= line.size() || (line[level] != 'W' && line[level] != 'E') || line[level + 1] != ':') continue;
      if (std::all_of(line.begin() + at + 3, line.begin() + level, name_char)) return true;
    }
  }
  return false;
}

// The lines of a message log whose message is of level W or E.
inline std::vector<std::string> warnings_and_errors(const std::string& log) {
  std::vector<std::string> bad;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (names_warning_or_error(line)) bad.push_back(line);
  return bad;
}

// The profile of a general change file of one file object, copied to
// `target`.
inline std::string one_file_profile(const std::string& global_name, const std::string& description,
                                    const std::string& local_name, const std::string& source,
                                    const std::string& target) {
  return "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " + global_name + "\nDESCRIPTION: " + description +
         "\nLOCAL NAME: " + local_name + "\nOBJECT:\n  SOURCE NAME: " + source + "\n  TARGET NAME: " + target +
         "\n  TYPE: FILE\n  ACTION: COPY\n";
}

// The directory of the build's programs.
inline std::string bin() { return std::getenv("KVX_BIN"); }

// A directory whose path has exactly `length` characters, in levels of at
// most 40 characters, under `base`.
inline std::filesystem::path long_path(const std::filesystem::path& base, size_t length) {
  std::string path = base.string();
  for (int level = 1; path.size() < length; ++level) {
    std::string name = "installation-" + std::to_string(level) + "-";
    const size_t room = length - path.size() - 1;
    name.resize(std::min<size_t>(40, room), 'x');
    if (room - name.size() == 1) name.pop_back();  // no level of one slash alone
    path += "/" + name;
  }
  return path;
}

// A program of the installation, asked to stop by SIGTERM at the end (a
// task ends cleanly on it) and killed only when it does not.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { stop(); }
  // It dies with the test: a test program that crashes leaves no daemon
  // behind to hold the test runner's output open.
  int start(const std::string& path, const std::vector<std::string>& args = {}) {
    plat::SpawnOptions options;
    options.die_with_parent = true;
    return process_.spawn(path, args, options);
  }
  pid_t pid() const { return process_.pid(); }
  // Ends it at once (SIGKILL), as a crash would, and reaps it.
  void kill() {
    process_.terminate();
    int code = 0;
    process_.wait(30000, code);
    process_ = plat::Process();
  }
  // True while the process has not ended.
  bool running() {
    int code = 0;
    return process_.pid() > 0 && process_.wait(0, code) == ETIMEDOUT;
  }
  // Its exit code when it ended on the request, else -1.
  int stop() {
    int code = -1;
    if (running()) {
      ::kill(process_.pid(), SIGTERM);
      if (process_.wait(30000, code) != 0) {
        process_.terminate();
        code = -1;
      }
    }
    process_ = plat::Process();
    return code;
  }

 private:
  plat::Process process_;
};

// Whether process `pid` has ended: gone, or waiting to be reaped (an orphan
// is the child of whoever reaps orphans, which may be slow to).
inline bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = msg_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

// The process id of a running child of `parent` that runs `program` (its
// command name), or -1.
inline pid_t child_of(pid_t parent, const std::string& program) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string stat = msg_test::read_file(it->path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.size() < close + 4) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == program)
      return static_cast<pid_t>(std::stol(stat));
  }
  return -1;
}

// One command of the command line: its output (standard output and the
// library's output file) and its exit code. Both files start empty for each
// command (the child appends to its standard output), so the output is
// this command's alone.
struct Ran {
  int rc = -1;
  std::string out;
  // Taken, with the warning that the scheduler does not run yet (519,
  // KVXCLD48W): kvxqlonrun exits with the code's low 8 bits.
  bool taken() const { return rc == 0 || rc == (519 & 0xFF); }
};
inline Ran qlon(const std::filesystem::path& scratch, const std::vector<std::string>& words) {
  const std::filesystem::path out = scratch / "qlon.out", printed = scratch / "qlon.stdout";
  std::filesystem::remove(out);
  std::filesystem::remove(printed);
  plat::Process p;
  std::vector<std::string> args{out.string()};
  args.insert(args.end(), words.begin(), words.end());
  Ran r;
  plat::SpawnOptions o;
  o.stdout_path = printed.string();
  o.stderr_to_stdout = true;
  if (p.spawn(bin() + "/kvxqlonrun", args, o) != 0 || p.wait(120000, r.rc) != 0) return r;
  r.out = msg_test::read_file(out) + msg_test::read_file(printed);
  return r;
}

}  // namespace road
