// kvxattach: the attach stand-in of one installation (attach.h) as a
// program. It prints "ready" once it listens, serves until SIGTERM or
// SIGINT, and exits 1 when it cannot listen.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/cpic/attach.h"

namespace {

std::atomic<bool> stop{false};

void on_signal(int) { stop.store(true); }

}  // namespace

int main() {
  const int listener = plat::cpic::attach_listen();
  if (listener < 0) {
    std::fprintf(stderr, "kvxattach: cannot listen at this installation's LU: %s\n", std::strerror(errno));
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::printf("ready\n");
  std::fflush(stdout);
  plat::cpic::attach_serve(listener, stop);
  return 0;
}
