// Names of the network as the installation's machine knows them: its own
// address, the addresses of host names, the ports of services, and a socket
// bound to a reserved port.
//
// Several installations share one host, each standing for a machine of its
// own: each has its own loopback address, which every socket it binds uses,
// so installations listen on the same port numbers side by side and a
// partner's address says which installation it is. The settings live in
// the installation's platform.ini:
//
//   [net]
//   address = 127.0.0.2        ; the machine's address (default 127.0.0.1)
//   ordinary port = no         ; never fall back to an ordinary local port
//   [services]
//   Quillon-snd = 7410         ; a TCP service's port, before /etc/services
//
// Host names come first from the hosts file that the environment variable
// KVX_HOSTS names (the test's LAN: lines of "address name [alias...]", '#'
// starts a comment; IPv6 addresses are taken too and answer with their own
// family), then from the system's resolver.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The installation's own IPv4 address (network order).
in_addr own_address();

// Binds `fd` (an IPv4 socket) to the installation's address and `port`
// (host order, 0 any): 0 or errno.
int bind_own(int fd, uint16_t port);

// What a host name resolved to.
struct HostAddresses {
  int family = AF_INET;             // family of the answer
  std::vector<in_addr> v4;          // the IPv4 addresses in order (family AF_INET)
};
// Resolver results, as the classic resolver numbers them.
enum class HostError { none = 0, not_found = 1, try_again = 2, no_recovery = 3, no_data = 4 };
// The addresses of `name` (a dotted address answers itself).
HostError resolve_host(const std::string& name, HostAddresses& out);

// The port (host order) of TCP service `name`: platform.ini's [services]
// first, then the system's services database; nullopt when neither knows
// it or the setting is not a port number.
std::optional<uint16_t> service_port(std::string_view name);

// A TCP socket (close-on-exec) bound to the installation's address and the
// first port from 1023 down to 512 that binding accepts; `port` gets it.
// Where binding a reserved port needs a privilege that the process lacks,
// an ordinary port of the address is taken instead and `ordinary` is set,
// unless platform.ini's "ordinary port = no" forbids it. -1 (port 0, errno
// set: EADDRINUSE when every reserved port is taken) when none.
int rresvport(uint16_t& port, bool& ordinary);

}  // namespace plat
