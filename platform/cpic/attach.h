// The attach stand-in: what the machine's APPC node does for incoming
// conversations. It listens at the address of this installation's LU
// ([cpic] lu, [cpic.lu] in platform.ini), reads each conversation's
// allocate frame without taking it, and answers it:
//   - the peer's address is not the address of the LU it names: 6
//     (CM_SECURITY_NOT_VALID): no installation speaks for another's LU;
//   - no program registered for the TP name ([cpic.tp]): 9
//     (CM_TPN_NOT_RECOGNIZED);
//   - the program does not start: 10 (CM_TP_NOT_AVAILABLE_NO_RETRY);
//   - else 0, and the program runs (detached, no shell) with the socket as
//     descriptor 3 and KVX_CPIC_ATTACH=3; its cmaccp takes the frame.
#pragma once
#include <atomic>
#include <string>

namespace plat::cpic {

inline constexpr const char* kAttachVariable = "KVX_CPIC_ATTACH";
inline constexpr int kAttachFd = 3;

// "host:port" of an LU from [cpic.lu]; false when unknown or malformed.
bool lu_address(const std::string& lu, std::string& host, uint16_t& port);

// The listening socket of this installation's LU (close-on-exec), or -1
// with errno set.
int attach_listen();
// Serves connections on `listener` until `stop` turns true (checked at
// least every 200 ms).
void attach_serve(int listener, const std::atomic<bool>& stop);

}  // namespace plat::cpic
