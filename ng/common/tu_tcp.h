// The TCP/IP back end of the conversation calls (tu_allocate_conv and the
// rest, declared in tu.h): a task that speaks TCP/IP says so once, before
// its first conversation call, and the calls then speak the protocol of
// tu_tcp_wire.h on one socket, with the results (events) of the CPI-C
// back end.
//
// State of a side (TU_TASK conv_state):
//
//   reset --allocate: ACCEPT read--> send
//   reset --accept: ACCEPT written--> receive
//   send --REVERSE written--> receive --REVERSE read--> send
//   send --DEALLOC written--> reset;  receive --DEALLOC read--> reset
//   any --time-out, transport error, end of stream, violation--> reset
//
// Every wait for the socket is bounded by the connection's TCP/IP TIME-OUT,
// or the largest one of the control segment while the connection is not
// yet known (an incoming ALLOC). A result of 6, 26 or 32 leaves the
// conversation reset and not allocated.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"

inline constexpr uint16_t TU_NET_TCP = 2;
// The shared segment of the ALLOC proofs taken (tu_tcp_wire.h ProofTable);
// the listener keeps it attached while it runs, so that the record
// outlives each conversation.
inline constexpr const char* kProofSegment = "MRXTCPRF";

// The task speaks TCP/IP: `listen_sock` and `sock` are the descriptors a
// listener handed over ("ACCEPT <l> <s>"), -1 for a task that allocates.
// `relayed_from` is the partner's dotted address when the listener took
// the partner's TLS session itself ("ACCEPT <l> <s> <address>"): it made
// the handshake, read the ALLOC and judged the partner's certificate, and
// relays the conversation in clear over `sock`, a local socket that starts
// with that ALLOC. nullptr: `sock` is the partner's own connection.
void tu_tcp_start(CO_CTX ctx, int listen_sock, int sock, const char* relayed_from = nullptr);
// The names that the certificate of the partner server behind the NEXT DSU
// `next_dsu` (16 bytes) may give: the name of the target that the DSU
// addresses (when this server has one), and the DSU's REN.
std::vector<std::string> tu_tcp_partner_names(CO_CTX ctx, const char next_dsu[16]);
// A descriptor handed over on a command line, -1 when the text is none.
int tu_tcp_handle(const char* text);
