// kvxprogman: Program Manager's stand-in. Serves the service and topic
// "PROGMAN" of the installation (platform/dde) over the groups of the
// Windows directory (progman_groups.h) until it is ended (SIGTERM or
// SIGINT). Exit code 0; 1 when another Program Manager already answers or
// the service cannot be opened.
#include <csignal>
#include <cstdio>

#include "outside/kvxprogman/progman_groups.h"
#include "platform/dde/dde.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

class Service : public plat::dde::Handler {
 public:
  explicit Service(progman::Desktop& desktop) : desktop_(desktop) {}
  bool execute(std::string_view command) override { return desktop_.execute(command); }
  std::optional<std::string> request(std::string_view item, uint16_t format) override {
    if (format != plat::dde::kFormatText) return std::nullopt;
    return desktop_.request(item);
  }

 private:
  progman::Desktop& desktop_;
};

}  // namespace

int main() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  progman::Desktop desktop;
  desktop.load();
  plat::dde::Server server;
  if (const int rc = server.listen("PROGMAN", "PROGMAN")) {
    std::fprintf(stderr, "kvxprogman: the PROGMAN service cannot be opened (%d)\n", rc);
    return 1;
  }
  Service service(desktop);
  while (!g_stop)
    if (server.serve_once(service, 200) != 0) return 1;
  return 0;
}
