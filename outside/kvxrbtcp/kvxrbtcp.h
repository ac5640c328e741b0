// kvxrbtcp: the request-block protocol module for TCP/IP (and the
// transports that ride on it here). Loaded by name (lib kvxrbtcp.so beside
// the program); its callers resolve the entries with co_load_module.
//
//   rxs_make_connect   connects to the target that the target record names
//   rxs_send_data      sends exactly the given bytes
//   rxs_close_connect  closes the connection
//
// The connection is the caller's RXS_CONN (it only keeps the socket). The
// target record is a DB_TARGET_CONFIG: its network configuration at 702
// gives the protocol (u16, 1 TCP/IP), the host name (at 704, up to 256
// characters) and the port (u16 at 976). The time-out is in seconds.
#pragma once
#include <stdint.h>

struct RXS_CONN {
  int32_t socket;  // -1 when not connected
};

// Codes of the entries.
#define RXS_RC_OK 0
#define RXS_RC_FAILED 1        // no socket, or the link broke while sending
#define RXS_RC_NO_ANSWER 5     // nobody answered in time, or the record names no address

#ifdef __cplusplus
extern "C" {
#endif

uint16_t rxs_make_connect(void* ctx, struct RXS_CONN* conn, const char* name, const void* target_record,
                          uint16_t timeout_s);
uint16_t rxs_send_data(void* ctx, struct RXS_CONN* conn, const void* data, uint32_t length, const char* what);
uint16_t rxs_close_connect(void* ctx, struct RXS_CONN* conn);

typedef uint16_t (*RXS_MAKE_CONNECT)(void*, struct RXS_CONN*, const char*, const void*, uint16_t);
typedef uint16_t (*RXS_SEND_DATA)(void*, struct RXS_CONN*, const void*, uint32_t, const char*);
typedef uint16_t (*RXS_CLOSE_CONNECT)(void*, struct RXS_CONN*);

#ifdef __cplusplus
}
#endif
