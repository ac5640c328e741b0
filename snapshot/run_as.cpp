// The start-as-user tool (see run_as.h).
#include "snapshot/run_as.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_path.h"
#include "platform/sysinfo.h"

namespace {

constexpr size_t kCommandLineMax = 511;
constexpr int kFailed = 1;
const char* const kExtensions[] = {".exe", ".com", ".bat", ".cmd"};

void log_line(const std::string& text) {
  std::FILE* f = std::fopen("IMPERSON.LOG", "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", (text + "\n").c_str());
  std::fclose(f);
}

void usage() {
  for (const char* line : {"Starts a specified program, batch, or command file.",
                           "STARTAS [options] [program] [parameters]", "  /IUusername   the logged on username",
                           "  /IDdomain     the domain name", "  /IPpassword   the password",
                           "  /Dpath        Starting directory", "  program       program to run",
                           "  parameters    parameters passed to the program"})
    log_line(line);
}

struct Request {
  std::string user, domain, password, directory, program;
  bool has_user = false, has_domain = false, has_password = false, has_directory = false;
  std::vector<std::string> words;  // the words after the program, unchanged
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 0 with the request, or the exit code after the log lines.
int parse(int argc, char** argv, Request& r) {
  int i = 1;
  for (;; ++i) {
    if (i >= argc) {
      log_line("Error: missing program name");
      return kFailed;
    }
    const char* word = argv[i];
    if (word[0] != '/' && word[0] != '-') break;
    const std::string low = lower(word + 1);
    if (low.rfind("?", 0) == 0) {
      usage();
      return kFailed;
    }
    if (low.rfind("d", 0) == 0) {
      r.directory = low.substr(1);
      r.has_directory = true;
    } else if (low.rfind("iu", 0) == 0) {
      r.user = low.substr(2);
      r.has_user = true;
    } else if (low.rfind("id", 0) == 0) {
      r.domain = low.substr(2);
      r.has_domain = true;
    } else if (low.rfind("ip", 0) == 0) {
      // The password as typed, then gone from the argument vector.
      r.password = word + 3;
      r.has_password = true;
      std::memset(argv[i] + 3, 0, std::strlen(argv[i] + 3));
    } else {
      log_line("invalid switch");
      usage();
      return kFailed;
    }
  }
  r.program = argv[i];
  for (++i; i < argc; ++i) r.words.emplace_back(argv[i]);
  return 0;
}

// A name of the first platform or of this host to a host path.
std::string host_name(const std::string& name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return plat::drive_to_host(name).value_or(std::string());
  std::string out = name;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool has_extension(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  return name.size() >= n && lower(name.substr(name.size() - n)) == ext;
}

struct Found {
  std::string path;
  bool script = false;
};

// The file a program name stands for: ".exe" dropped, ".com" never there,
// ".bat" and ".cmd" scripts.
std::optional<Found> locate(const std::string& name) {
  if (has_extension(name, ".com")) return std::nullopt;
  Found f;
  std::string file = name;
  if (has_extension(name, ".exe")) file.resize(file.size() - 4);
  f.script = has_extension(name, ".bat") || has_extension(name, ".cmd");
  std::vector<std::string> candidates;
  if (file.find_first_of("/\\") != std::string::npos || (file.size() > 1 && file[1] == ':')) {
    candidates.push_back(host_name(file));
  } else {
    candidates.push_back(file);
    const char* path = std::getenv("PATH");
    for (std::string rest = path ? path : ""; !rest.empty();) {
      const size_t colon = rest.find(':');
      const std::string dir = rest.substr(0, colon);
      if (!dir.empty()) candidates.push_back(dir + "/" + file);
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  }
  for (const std::string& c : candidates) {
    struct stat st;
    if (!c.empty() && ::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Absolute: the child changes to the starting directory first.
      char* full = ::realpath(c.c_str(), nullptr);
      if (full == nullptr) continue;
      f.path = full;
      std::free(full);
      return f;
    }
  }
  return std::nullopt;
}

// The PAM conversation: the password for a hidden prompt, the user for a
// shown one.
struct Secret {
  const std::string* user;
  const std::string* password;
};
int converse(int n, const pam_message** msg, pam_response** resp, void* data) {
  const Secret* s = static_cast<const Secret*>(data);
  auto* out = static_cast<pam_response*>(std::calloc(size_t(n), sizeof(pam_response)));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF) out[i].resp = ::strdup(s->password->c_str());
    else if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) out[i].resp = ::strdup(s->user->c_str());
  }
  *resp = out;
  return PAM_SUCCESS;
}

struct Logon {
  pam_handle_t* pam = nullptr;
  bool session = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  ~Logon() {
    if (session) pam_close_session(pam, 0);
    if (pam) pam_end(pam, PAM_SUCCESS);
  }
};

bool log_on(const Request& r, Logon& l) {
  const Secret secret{&r.user, &r.password};
  const pam_conv conv{converse, const_cast<Secret*>(&secret)};
  if (pam_start("startas", r.user.c_str(), &conv, &l.pam) != PAM_SUCCESS) return false;
  if (pam_authenticate(l.pam, 0) != PAM_SUCCESS || pam_acct_mgmt(l.pam, 0) != PAM_SUCCESS) return false;
  const passwd* pw = ::getpwnam(r.user.c_str());
  if (pw == nullptr) return false;
  l.uid = pw->pw_uid;
  l.gid = pw->pw_gid;
  l.name = pw->pw_name;
  if (pam_open_session(l.pam, 0) != PAM_SUCCESS) return false;
  l.session = true;
  return true;
}

enum class Step : int { ids = 1, directory = 2, exec = 3 };

[[noreturn]] void child_failed(int report, Step step) {
  const int data[2] = {static_cast<int>(step), errno};
  (void)!::write(report, data, sizeof data);
  _exit(127);
}

// The child's side: every step, then the program; a failing step writes
// its number and errno to the pipe.
[[noreturn]] void child(int report, const Logon* l, const std::string& directory, const Found& f,
                        const std::vector<std::string>& argv_words) {
  auto fail = [report](Step step) { child_failed(report, step); };
  if (l && (::initgroups(l->name.c_str(), l->gid) != 0 || ::setresgid(l->gid, l->gid, l->gid) != 0 ||
            ::setresuid(l->uid, l->uid, l->uid) != 0))
    fail(Step::ids);
  if (!directory.empty() && ::chdir(directory.c_str()) != 0) fail(Step::directory);
  ::setsid();
  std::vector<char*> args;
  static std::string shell = "/bin/sh";
  if (f.script) args.push_back(shell.data());
  std::string program = f.path;
  args.push_back(program.data());
  for (const std::string& w : argv_words) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  ::execve(f.script ? shell.c_str() : program.c_str(), args.data(), ::environ);
  child_failed(report, Step::exec);
}

// Starts the program: 0 with its pid, or the exit code after the log line.
int start(const Request& r, const Logon* l, const Found& f, pid_t& pid) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    log_line("CreateProcess");
    return kFailed;
  }
  const std::string directory = r.has_directory ? host_name(r.directory) : std::string();
  pid = ::fork();
  if (pid == 0) child(pipe_fds[1], l, directory, f, r.words);
  ::close(pipe_fds[1]);
  int data[2] = {0, 0};
  const ssize_t n = pid > 0 ? ::read(pipe_fds[0], data, sizeof data) : -1;
  ::close(pipe_fds[0]);
  if (pid > 0 && n == 0) return 0;
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  if (n == sizeof data && data[0] == static_cast<int>(Step::directory)) log_line("Error: bad starting directory");
  else if (n == sizeof data && data[0] == static_cast<int>(Step::exec) && data[1] == ENOTDIR) log_line("Error: bad path");
  else log_line("CreateProcess");
  return kFailed;
}

}  // namespace

int startas_main(int argc, char** argv) {
  uint32_t word = 0;
  plat::os_version_word(word);
  if ((word & 0x80000000u) && (word & 0xFF) == 3) {
    log_line("This application cannot run on Windows 3.1.");
    return kFailed;
  }
  if (argc < 2) {
    usage();
    return kFailed;
  }
  Request r;
  if (int rc = parse(argc, argv, r)) return rc;
  const bool dotted = r.program.find('.') != std::string::npos;
  std::string name = dotted ? r.program : r.program + ".exe";
  std::string command_line = name;
  for (const std::string& w : r.words) command_line += " " + w;
  Logon logon;
  const bool as_user = r.has_user && r.has_domain && r.has_password;
  if (as_user && !log_on(r, logon)) {
    explicit_bzero(r.password.data(), r.password.size());
    log_line("Error: logon refused");
    return kFailed;
  }
  explicit_bzero(r.password.data(), r.password.size());
  if (command_line.size() > kCommandLineMax) {
    log_line("CreateProcess");
    return kFailed;
  }
  std::optional<Found> found = locate(name);
  for (size_t ext = 1; !found && !dotted && ext < std::size(kExtensions); ++ext) {
    name = r.program + kExtensions[ext];
    found = locate(name);
  }
  if (!found) {
    log_line("Error: program or batch file not found");
    return kFailed;
  }
  log_line(as_user ? "As User" : "No as User");
  pid_t pid = -1;
  if (int rc = start(r, as_user ? &logon : nullptr, *found, pid)) return rc;
  if (as_user) log_line("As User END");
  log_line("wait for process end");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    log_line("startas: Error " + std::to_string(errno) + " from WaitForSingleObject on line 225");
    return kFailed;
  }
  log_line("WaitForSingleObject");
  log_line("GetExitCodeProcess");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
