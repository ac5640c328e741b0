// The NetBIOS and IPX/SPX stand-ins over local sequenced-packet sockets
// (see lan.h).
#include "platform/lan.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

// Maps a protocol and a name to a socket file in a shared directory, then listens on it or
// connects to it. Both sides build the path through lan_socket_path(), so they meet only when
// protocol, cleaned name and KVX_LAN agree. A refused name becomes an empty path, which
// address_of() rejects before a socket is opened.
std::string lan_dir() {
  const char* dir = std::getenv("KVX_LAN");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp/kvx_lan";
}

// The name as a file name: NetBIOS names upper case without blanks; only
// letters, digits and "-_:.$" pass, never a name of dots alone.
bool file_name_of(uint16_t protocol, const std::string& name, std::string& out) {
  out.clear();
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // "Srv 01" becomes "SRV01" for NetBIOS; for the other protocol the blank is refused and case
    // is kept.
    if (protocol == kLanNetBios && c == ' ') continue;
    if (!std::isalnum(u) && std::strchr("-_:.$", c) == nullptr) return false;
    out += protocol == kLanNetBios ? static_cast<char>(std::toupper(u)) : c;
  }
  // A NetBIOS name of blanks alone ends up empty here and is refused too.
  return !out.empty() && out.find_first_not_of('.') != std::string::npos;
}

bool address_of(const std::string& path, sockaddr_un& un) {
  un = sockaddr_un{};
  un.sun_family = AF_UNIX;
  // One byte must remain for the closing zero, which the cleared structure supplies: with a
  // 108-byte sun_path, 107 characters is the longest path.
  if (path.empty() || path.size() >= sizeof un.sun_path) return false;
  std::memcpy(un.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

std::string lan_socket_path(uint16_t protocol, const std::string& name) {
  if (protocol != kLanNetBios && protocol != kLanIpx) return {};
  std::string file;
  if (!file_name_of(protocol, name, file)) return {};
  return lan_dir() + (protocol == kLanNetBios ? "/nbi." : "/ipx.") + file;
}

int lan_listen(uint16_t protocol, const std::string& name) {
  sockaddr_un un;
  const std::string path = lan_socket_path(protocol, name);
  if (!address_of(path, un)) return -1;
  ::mkdir(lan_dir().c_str(), 01777);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the returned descriptor; the failure paths after socket() close it themselves.
  return fd;
}

int lan_connect(uint16_t protocol, const std::string& name) {
  sockaddr_un un;
  if (!address_of(lan_socket_path(protocol, name), un)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace plat
