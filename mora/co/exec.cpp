// Program execution and modules (rules in exec.h).
//
// The child starts through the platform layer: its standard output and error
// are opened on the output file inside the child (appended), it inherits no
// other descriptor, and nothing of the caller's own standard streams changes,
// so other threads of the caller keep writing where they wrote. Loaded
// modules are kept for the life of the process.
#include "mora/co/exec.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/exec.h"
#include "mora/co/trace.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

constexpr const char* kInterpreter = "/bin/sh";

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_exe(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// Splits the parameters of a command line into words: blanks and tabs
// separate, double quotes group (and are dropped).
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// A file that the kernel runs itself: executable by us and either an ELF
// image or a script with its "#!" line.
bool runs_itself(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

bool is_hwsw_err(const char* output_file) {
  if (!output_file) return false;
  const char* base = std::strrchr(output_file, '/');
  return strcasecmp(base ? base + 1 : output_file, "kvxhwsw.err") == 0;
}

// Starts the program and waits for its end. Returns 0 with the exit code,
// or an errno when it could not be started.
int spawn_and_wait(const std::vector<std::string>& run, const char* output_file, bool die_with_parent,
                   uint32_t& exit_code) {
  plat::SpawnOptions options;
  options.die_with_parent = die_with_parent;
  if (output_file) {
    options.stdout_path = output_file;
    options.stderr_to_stdout = true;
  }
  plat::Process process;
  if (int err = process.spawn(run[0], {run.begin() + 1, run.end()}, options); err != 0) return err;
  int code = 0;
  if (int err = process.wait(plat::kInfinite, code); err != 0) return err;
  exit_code = uint32_t(code);
  return 0;
}

}  // namespace

std::string co_find_program(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> names{name};
  if (ends_with_exe(name)) names.push_back(name.substr(0, name.size() - 4));
  for (const auto& n : names) {
    if (n.find('/') != std::string::npos) {
      if (is_file(n)) return n;
      continue;
    }
    if (std::string p = plat::program_dir() + "/" + n; is_file(p)) return p;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      if (std::string p = (dir.empty() ? "." : dir) + "/" + n; is_file(p)) return p;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {};
}

uint16_t co_exec_argv(CO_CTX ctx, const std::vector<std::string>& argv, uint32_t* exit_code,
                      const char* output_file, const std::string& shown, bool die_with_parent) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "Starting program %-.160s", shown.c_str());
  if (output_file) {
    int32_t h = -1;
    uint16_t rc = co_open(ctx, output_file, CO_O_APPEND | CO_O_CREAT | CO_O_WRONLY | CO_O_QUIET, &h);
    if (rc == CO_OK) {
      co_close(ctx, h);
    } else {
      co_trc2(ctx, 4, TRC_CO, __func__, "Failed to open the output file for write: %hx", rc);
      output_file = nullptr;
    }
  }
  std::string path = argv.empty() ? std::string() : co_find_program(argv[0]);
  std::vector<std::string> run;
  int err = ENOENT;
  uint32_t code = 0;
  if (!path.empty()) {
    co_trc2(ctx, 2, TRC_CO, __func__, "full path name + param. is %s", path.c_str());
    if (runs_itself(path)) {
      co_trc2(ctx, 2, TRC_CO, __func__, "It's a binary file. Let's see if rename() is needed ...");
      run = {path};
    } else {
      co_trc2(ctx, 2, TRC_CO, __func__, "It's not a binary file, run as a script");
      run = {kInterpreter, path};
    }
    run.insert(run.end(), argv.begin() + 1, argv.end());
    co_trc2(ctx, 2, TRC_CO, __func__, "Executing string (%-.160s)", shown.c_str());
    err = spawn_and_wait(run, output_file, die_with_parent, code);
  }
  if (err != 0) {
    co_log2(ctx, KVXCO004E, nullptr, CO_MSG_LOG, nullptr, "%.160s|%d", shown.c_str(), err);
    return co_trc_fn_.ret(CO_RC_EXEC_FAILED);
  }
  *exit_code = code;
  co_trc2(ctx, 4, TRC_CO, __func__, "return code from the executable is %lu  ", (unsigned long)code);
  if (is_hwsw_err(output_file)) return co_trc_fn_.ret(CO_OK);
  uint16_t msg = KVXCO028I;
  uint16_t result = CO_OK;
  if (code == 1 || code > 100) {
    msg = KVXCO051E;
    result = CO_RC_EXEC_FAILED;
  } else if (code >= 2 && code <= 50) {
    msg = KVXCO052I;
  }
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%.160s|%lu", shown.c_str(), (unsigned long)code);
  if (result == CO_OK)
    co_trc2(ctx, 1, TRC_CO, __func__, "Invokation was successfull - Completion Code: %lu", (unsigned long)code);
  return co_trc_fn_.ret(result);
}

std::vector<std::string> co_command_argv(char* command) {
  size_t skip = std::strspn(command, " \t\\");
  std::memmove(command, command + skip, std::strlen(command + skip) + 1);
  std::string_view text(command);
  size_t blank = text.find(' ');
  std::string name(text.substr(0, blank));
  while (!name.empty() && (name.back() == '\t' || name.back() == '\r' || name.back() == '\n')) name.pop_back();
  std::vector<std::string> argv{name};
  if (blank != std::string_view::npos) {
    auto words = split_words(text.substr(blank));
    argv.insert(argv.end(), words.begin(), words.end());
  }
  return argv;
}

uint16_t co_exec_pgm(CO_CTX ctx, char* command, uint32_t* exit_code, const char* output_file) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<std::string> argv = co_command_argv(command);
  return co_trc_fn_.ret(co_exec_argv(ctx, argv, exit_code, output_file, command));
}

uint16_t co_load_module(CO_CTX ctx, const char* module, const char* entry, void** address) {
  CO_TRACE_FUNCTION(ctx);
  // One handle kept per library, never unloaded: a later load of the same
  // library gives its extra handle back as it leaves (the library stays).
  static std::mutex mutex;
  static std::deque<plat::Module> loaded;
  plat::Module m;
  if (int err = m.load(module ? module : ""); err != 0) {
    co_trc2(ctx, 2, TRC_CO, __func__, "Load failed, error:%d", err);
    return co_trc_fn_.ret(CO_RC_EXEC_FAILED);
  }
  void* sym = entry ? m.symbol(entry) : nullptr;
  {
    std::lock_guard lock(mutex);
    if (std::none_of(loaded.begin(), loaded.end(), [&](const plat::Module& k) { return k.same_library(m); }))
      loaded.push_back(std::move(m));
  }
  if (entry) {
    if (!sym) {
      co_trc2(ctx, 2, TRC_CO, __func__, "GetProcAddress failed, error:%d", ENOENT);
      return co_trc_fn_.ret(CO_RC_EXEC_FAILED);
    }
    *address = sym;
  }
  return co_trc_fn_.ret(CO_OK);
}

void co_delay(CO_CTX, uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
