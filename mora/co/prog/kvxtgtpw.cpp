// kvxtgtpw: sets the installation's target password, or with -c the secret
// of a TCP/IP connection (targetpw.h). The password is read from standard
// input, one line, never from the command line (where every user of the
// machine could see it); on a terminal it is not echoed. An empty line
// removes the password.
//
//   kvxcfg=/srv/kvx kvxtgtpw          (asks for it)
//   printf 'secret\n' | kvxtgtpw      (from a script)
//   printf 'secret\n' | kvxtgtpw -c TOSRVB   (connection TOSRVB's secret)
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/targetpw.h"

namespace {

// Standard input without echo while it lives, when it is a terminal.
struct NoEcho {
  termios saved{};
  bool active = false;
  NoEcho() {
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    std::cerr << "Password: " << std::flush;
  }
  ~NoEcho() {
    if (!active) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool connection = argc == 3 && std::strcmp(argv[1], "-c") == 0;
  if (argc != 1 && !connection) {
    std::cerr << "usage: kvxtgtpw [-c connection]  (the password on standard input; an empty line removes it)\n";
    return 2;
  }
  // kvxcfg set but empty names no installation, as every program of the
  // system takes it; the file would otherwise land in the current directory.
  if (co_cfg_dir().empty()) {
    std::cerr << "KVXCO035E: Environment variable kvxcfg not set.\n";
    return 1;
  }
  std::string password;
  {
    NoEcho no_echo;
    std::getline(std::cin, password);
  }
  const bool removed = password.empty();
  int err = connection ? co_set_conn_secret(argv[2], password) : co_set_target_pwd(password);
  explicit_bzero(password.data(), password.size());
  if (err == EINVAL) {
    if (connection)
      std::cerr << "kvxtgtpw: a connection's secret is one line of at most " << CO_CONN_SECRET_MAX
                << " characters, for a connection name of at most 16 characters\n";
    else
      std::cerr << "kvxtgtpw: a target password is one line of at most " << CO_TARGET_PWD_MAX << " characters\n";
    return 1;
  }
  const std::string path = connection ? co_conn_secret_path(argv[2]) : co_target_pwd_path();
  if (err != 0) {
    std::cerr << "kvxtgtpw: " << path << ": " << std::strerror(err) << '\n';
    return 1;
  }
  // What was made, never the secret itself.
  const std::string what = connection ? "the secret of the connection " + std::string(argv[2])
                                      : std::string("the installation's target password");
  std::cout << "kvxtgtpw: " << what << (removed ? " was removed (" : " was written to ") << path
            << (removed ? ")" : ", readable by its owner alone") << ".\n";
  return 0;
}
