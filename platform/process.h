// Processes and modules.
//
// Programs start by name with an argument vector, never through a shell:
// the name is looked up in the directory of the running program, then along
// PATH (a trailing ".exe" is ignored). A process is ended only while its id
// still names the program that was started.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

struct SpawnOptions {
  std::string stdout_path;  // redirect the child's standard output (empty: inherit)
  bool stderr_to_stdout = false;
  bool detached = false;    // started without waiting; no zombie is left behind
  // The child is killed (SIGKILL) when the thread that started it ends, and
  // so when this process ends by any road, a crash included. Not with
  // `detached`.
  bool die_with_parent = false;
  // Two descriptors of this process that the child keeps open under their
  // own numbers (-1: none), beside standard input, output and error; every
  // other descriptor is closed in the child.
  int keep_fds[2] = {-1, -1};
  // A descriptor of this process that becomes the child's standard output
  // (a pipe's writing end, say) in place of `stdout_path` (-1: none).
  int stdout_fd = -1;
};

class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts `program` with `args` after its name (argv[0] is the program's
  // full path); the child inherits the environment and standard input,
  // output and error, no other descriptor but `keep_fds`. Returns 0 or errno (ENOENT when
  // no such program is found).
  int spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options = {});
  pid_t pid() const { return pid_; }
  // Wait for the end: 0 ended (exit_code set), ETIMEDOUT, or errno (ECHILD
  // for a detached process). A process ended by a signal gets exit code
  // 128 + signal. A process started without `detached` is waited for, or it
  // stays a zombie until this process ends.
  int wait(int timeout_ms, int& exit_code);
  // Ends the process (SIGKILL). Returns 0, ESRCH when it has ended, or errno.
  int terminate();

 private:
  void reset();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // refers to this very process, whatever reuses its id
  bool detached_ = false;
  bool ended_ = false;
  int exit_code_ = -1;
};

// Full path of a program found as Process::spawn finds it; empty when none.
std::string find_program(const std::string& name);

// Directory of the running program.
const std::string& program_dir();

// How many files this process may hold open at once: its soft limit,
// raised to its hard limit first (a server of many sessions needs them
// all); UINT64_MAX when there is no limit.
uint64_t open_files_limit();

// End the process `pid` only when it still runs the program `program`
// (base name, ".exe" ignored). Returns 0, ESRCH when gone or another
// program, or errno.
int terminate_if_program(pid_t pid, const std::string& program);

// What a process found by its id must still be for terminate_if to end it.
struct ProcessIdentity {
  std::vector<std::string> programs;  // it runs one of these (base names, ".exe" ignored)
  std::string maps_under;             // if set: it maps a file under this directory
};
// Ends `pid` when it still is such a process and waits up to `wait_ms` for
// its end. A process already on its way out, which can no longer be told
// but still holds its open files, is waited for in the same way. Returns
// 0, ESRCH when gone or not such a process, ETIMEDOUT when it was signalled
// or was ending but has not ended in time, or errno.
int terminate_if(pid_t pid, const ProcessIdentity& identity, int wait_ms);

// Modules: a module is loaded by the name the system uses ("kvxcx",
// "KVXCX.DLL") as the shared library "libkvxcx.so" (lower case), from the
// program's directory first, then along the loader's search path.
class Module {
 public:
  Module() = default;
  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();
  // 0; ENOENT when there is no such library; ENOEXEC when it does not load.
  int load(const std::string& name);
  void* symbol(const char* name) const;
  bool is_loaded() const { return handle_ != nullptr; }
  // Whether both hold the same library (the loader hands out one handle per
  // library, counting its loads).
  bool same_library(const Module& other) const { return handle_ != nullptr && handle_ == other.handle_; }

 private:
  void* handle_ = nullptr;
};

}  // namespace plat
