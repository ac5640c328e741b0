// kvxrbtcp: the request-block protocol module for TCP/IP, NetBIOS and
// IPX/SPX. Loaded by name (lib kvxrbtcp.so beside the program); its callers
// resolve the entries with co_load_module, or link it.
//
//   rxs_make_connect   connects to the target that the target record names
//   rxs_wait_connect   takes the next connection of the listening socket
//                      that the task's arguments name
//   rxs_send_data      sends exactly the given bytes (one message over the
//                      NetBIOS and IPX/SPX stand-ins)
//   rxs_receive_data   receives exactly the given count, within a time-out
//   rxs_do_rb          one request block out and its answer back
//   rxs_close_connect  closes the connection
//   xlate_rb           a request block to (1) or from (2) its wire form
//   rxs_note_unlogged_end  counts a connection that ended without a logon
//                      (evicted: closed to make room) in the summary line
//
// The connection is the caller's RXS_CONN. The target record is a
// DB_TARGET_CONFIG: its network configuration at 702 gives the protocol
// (u16), the address (at 704: a host name, or the NetBIOS name or IPX
// address of the stand-ins, up to 256 characters) and the TCP port (u16 at
// 976). A TCP/IP address without a port is reached at the TCP/IP PORT of
// the caller's base configuration, the port every installation of a
// network shares (as the client library reaches its server). Time-outs are
// in seconds.
//
// NetBIOS and IPX/SPX ride on the platform's stand-ins (platform/lan.h):
// local sequenced-packet sockets that keep message boundaries, so header
// and rest of a block travel as two messages, as those transports send
// them.
//
// Task arguments of rxs_wait_connect: argument 1 the start letter ("T",
// "N", "I"), argument 2 the listening socket's descriptor, as the listener
// task of kvxsrbx hands it over. The waiting tasks of one listener share a
// pool of the connections that have not sent a byte yet, and a task gets a
// connection only once it has something to read (see kvxrbtcp.cpp).
//
// Every wait (connect, receive, the answer of rxs_do_rb) ends when the
// process is asked to stop (signal 2 of the installation): the task's stop
// flag sig_dang is set and the wait answers RXS_RC_END.
#pragma once
#include <stdint.h>

struct RXS_CONN {
  int32_t socket;      // -1 when not connected
  uint16_t protocol;   // 1 TCP/IP (also 0), 3 NetBIOS, 4 IPX/SPX
  uint16_t reserved;
  uint32_t peer_ipv4;  // TCP/IP: the peer's IPv4 address, network order; else 0
};

// Codes of the entries.
#define RXS_RC_OK 0
#define RXS_RC_FAILED 1        // no socket, or the link broke while sending
#define RXS_RC_NO_ANSWER 5     // nobody answered in time, or the record names no address
#define RXS_RC_TIMEOUT 258     // nothing arrived within the time-out
#define RXS_RC_LOST 0x3005     // the link broke in the middle of a block
#define RXS_RC_END 0x3092      // the peer closed before a block, or the process stops

#ifdef __cplusplus
extern "C" {
#endif

uint16_t rxs_make_connect(void* ctx, struct RXS_CONN* conn, const char* name, const void* target_record,
                          uint16_t timeout_s);
uint16_t rxs_wait_connect(void* ctx, struct RXS_CONN* conn, int argc, char** argv);
uint16_t rxs_send_data(void* ctx, struct RXS_CONN* conn, const void* data, uint32_t length, const char* what);
uint16_t rxs_receive_data(void* ctx, struct RXS_CONN* conn, void* buffer, uint32_t length, const char* what,
                          int32_t timeout_s);
uint16_t rxs_do_rb(void* ctx, void* block, struct RXS_CONN* conn);
uint16_t rxs_close_connect(void* ctx, struct RXS_CONN* conn);
void xlate_rb(void* ctx, void* block, uint16_t direction);
void rxs_note_unlogged_end(void* ctx, int evicted);

typedef uint16_t (*RXS_MAKE_CONNECT)(void*, struct RXS_CONN*, const char*, const void*, uint16_t);
typedef uint16_t (*RXS_SEND_DATA)(void*, struct RXS_CONN*, const void*, uint32_t, const char*);
typedef uint16_t (*RXS_CLOSE_CONNECT)(void*, struct RXS_CONN*);

#ifdef __cplusplus
}
#endif
