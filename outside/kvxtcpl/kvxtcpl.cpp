// kvxtcpl: the TCP/IP listener of a server. It listens on the machine's own
// address at the ports of the services "Quillon-rcv" (conversations for
// this server's receiving side) and "Quillon-snd" (for its sending side),
// and hands each accepted connection to a new task that speaks the
// protocol on it:
//
//   Quillon-rcv  ->  kvxtcpr ACCEPT <listening socket> <accepted socket>
//   Quillon-snd  ->  kvxtcps ACCEPT <listening socket> <accepted socket>
//
// The child keeps exactly those two descriptors; the listener closes its
// copy of the accepted socket at once and never reads from it, so one
// conversation that stalls or misbehaves holds up neither the listener nor
// the others. A service that is not known is left out (logged); with
// neither the listener ends. It runs until it is stopped (task slot 4 or 5
// of the installation's task array).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/tcp.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

struct Service {
  const char* name;
  const char* program;
  int fd = -1;
};

// A listening socket of `s` on the own address: false (logged) when none.
bool listen_at(CO_CTX ctx, Service& s) {
  const std::optional<uint16_t> port = plat::service_port(s.name);
  if (!port) {
    co_log2(ctx, KVXTC295E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", s.name, 0, "the service is not known");
    return false;
  }
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  int err = s.fd < 0 ? errno : 0;
  if (err == 0) ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (err == 0) err = plat::bind_own(s.fd, *port);
  if (err == 0 && ::listen(s.fd, 64) != 0) err = errno;
  if (err != 0) {
    co_log2(ctx, KVXTC295E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", s.name, *port, std::strerror(err));
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    return false;
  }
  char own[INET_ADDRSTRLEN];
  const in_addr a = plat::own_address();
  inet_ntop(AF_INET, &a, own, sizeof own);
  co_log2(ctx, KVXTC294I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", s.name, own, *port);
  return true;
}

// Starts the service's program for one accepted connection.
void hand_over(CO_CTX ctx, const Service& s) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const int fd = ::accept4(s.fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (fd < 0) return;  // the partner gave up, or no descriptor is left now: the next one may work
  char dotted[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
  plat::SpawnOptions options;
  options.detached = true;
  options.keep_fds[0] = s.fd;
  options.keep_fds[1] = fd;
  plat::Process child;
  const int err = child.spawn(s.program, {"ACCEPT", std::to_string(s.fd), std::to_string(fd)}, options);
  if (err != 0)
    co_log2(ctx, KVXTC296E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", s.program, dotted, std::strerror(err));
  else
    co_trc2(ctx, 2, TRC_TC, "kvxtcpl", "%s started for %s", s.program, dotted);
  ::close(fd);
}

uint16_t listener(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  std::vector<Service> services = {{"Quillon-rcv", "kvxtcpr"}, {"Quillon-snd", "kvxtcps"}};
  std::vector<pollfd> polled;
  for (Service& s : services)
    if (listen_at(ctx, s)) polled.push_back({s.fd, POLLIN, 0});
  if (polled.empty()) {
    co_log2(ctx, KVXTC297E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  for (;;) {
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return 1;
    for (const pollfd& p : polled)
      if ((p.revents & POLLIN) != 0)
        for (const Service& s : services)
          if (s.fd == p.fd) hand_over(ctx, s);
  }
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtcpl", listener, 256, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
