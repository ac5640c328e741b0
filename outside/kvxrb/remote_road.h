// The remote road of rb_api (see kvxrb.h): sessions with a server of
// another installation over a connection to the address of its SERVER
// entry. Internal to kvxrb.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

namespace rb_remote {

// The address and protocol of the SERVER entry named `server` (empty: the
// first entry); false when no entry of that name has an address.
bool server_host(CO_CTX ctx, std::string_view server, std::string& host, uint16_t& protocol);

// Opens a connection to `host` over `protocol` (TCP/IP; NetBIOS and
// IPX/SPX through the platform's stand-ins) and sends the 'ON' there; on
// success the answer's session handle keeps the connection. The
// exchange's code.
uint16_t start(CO_CTX ctx, void* block, uint16_t length, const std::string& host, uint16_t protocol);

// Whether the session handle belongs to a remote session.
bool has(uint32_t handle);

// Carries one block of a remote session; 'OF' answered or a lost link ends
// the connection. The exchange's code.
uint16_t exchange(CO_CTX ctx, void* block, uint16_t length);

}  // namespace rb_remote
