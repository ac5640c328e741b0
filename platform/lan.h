// The NetBIOS and IPX/SPX stand-ins: Linux carries neither transport, so a
// name of either is a local sequenced-packet socket (AF_UNIX,
// SOCK_SEQPACKET) in the directory of the shared LAN, which every
// installation of the host that talks over these transports names alike:
// $KVX_LAN, else /tmp/kvx_lan. A listener owns "nbi.<NAME>" (a NetBIOS
// name, upper case, blanks dropped) or "ipx.<address>" (an IPX address
// such as "00000001:000000000001:8060"). Messages keep their boundaries,
// as the datagram-like framing of both transports does: a sender's one
// send is the receiver's one receive.
//
// Only characters that cannot leave the directory make a name ('/' and
// ".." never do); a socket path too long for the address is refused.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

inline constexpr uint16_t kLanNetBios = 3;
inline constexpr uint16_t kLanIpx = 4;

// The socket file for `name` of transport `protocol` (3 or 4); empty when
// the name cannot be one.
std::string lan_socket_path(uint16_t protocol, const std::string& name);
// A listening socket for the name (an old socket file of it replaced), or -1.
int lan_listen(uint16_t protocol, const std::string& name);
// A connection to the listener of the name (close-on-exec), or -1.
int lan_connect(uint16_t protocol, const std::string& name);

}  // namespace plat
