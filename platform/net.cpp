// The machine's network names (see net.h).
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/same_name.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

bool is_no(const std::optional<std::string>& v) {
  return v && (same_name(*v, "no") || same_name(*v, "0") || same_name(*v, "false"));
}

// The entries of the KVX_HOSTS file for `name`: true when the file names it.
bool hosts_file_lookup(const std::string& name, HostAddresses& out) {
  const char* path = std::getenv("KVX_HOSTS");
  if (path == nullptr || *path == '\0') return false;
  std::ifstream in(path);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string address, alias;
    if (!(words >> address)) continue;
    bool names_it = false;
    while (words >> alias) names_it = names_it || same_name(alias, name);
    if (!names_it) continue;
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1) {
      if (!found || out.family == AF_INET) out.v4.push_back(a4);
      out.family = AF_INET;
      found = true;
    } else if (inet_pton(AF_INET6, address.c_str(), &a6) == 1 && !found) {
      out.family = AF_INET6;
      found = true;
    }
  }
  return found;
}

HostError resolver_error(int rc) {
  switch (rc) {
    case EAI_NONAME: return HostError::not_found;
    case EAI_AGAIN: return HostError::try_again;
#ifdef EAI_NODATA
    case EAI_NODATA: return HostError::no_data;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return HostError::no_data;
#endif
    default: return HostError::no_recovery;
  }
}

HostError system_lookup(const std::string& name, HostAddresses& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); rc != 0) return resolver_error(rc);
  out.family = list->ai_family;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const in_addr v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    out.family = AF_INET;
    if (std::none_of(out.v4.begin(), out.v4.end(), [&](const in_addr& b) { return b.s_addr == v4.s_addr; }))
      out.v4.push_back(v4);
  }
  ::freeaddrinfo(list);
  return HostError::none;
}

// Binds a new socket to the own address and `port`: the socket or -1.
int bound_socket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind_own(fd, port) == 0) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

in_addr own_address() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  if (std::optional<std::string> v = platform_setting("net", "address")) inet_pton(AF_INET, v->c_str(), &a);
  return a;
}

int bind_own(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = own_address();
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

HostError resolve_host(const std::string& name, HostAddresses& out) {
  out = {};
  in_addr dotted{};
  if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
    out.v4.push_back(dotted);
    return HostError::none;
  }
  if (hosts_file_lookup(name, out)) return HostError::none;
  return system_lookup(name, out);
}

std::optional<uint16_t> service_port(std::string_view name) {
  if (std::optional<std::string> v = platform_setting("services", name)) {
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
    if (ec != std::errc{} || end != v->data() + v->size() || port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
  }
  const std::string n(name);
  servent result{}, *found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(n.c_str(), "tcp", &result, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::nullopt;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

int rresvport(uint16_t& port, bool& ordinary) {
  port = 0;
  ordinary = false;
  for (uint16_t p = 1023; p >= 512; --p) {
    const int fd = bound_socket(p);
    if (fd >= 0) {
      port = p;
      return fd;
    }
    if (errno == EACCES || errno == EPERM) {
      if (is_no(platform_setting("net", "ordinary port"))) {
        errno = EACCES;
        return -1;
      }
      const int any = bound_socket(0);
      if (any < 0) return -1;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(any, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
      ordinary = true;
      return any;
    }
    if (errno != EADDRINUSE) return -1;
  }
  errno = EADDRINUSE;
  return -1;
}

}  // namespace plat
