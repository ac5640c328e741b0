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

#include "mora/co/task.h"

inline constexpr uint16_t TU_NET_TCP = 2;
// The shared segment of the ALLOC proofs taken (tu_tcp_wire.h ProofTable);
// the listener keeps it attached while it runs, so that the record
// outlives each conversation.
inline constexpr const char* kProofSegment = "MRXTCPRF";

// The task speaks TCP/IP: `listen_sock` and `sock` are the descriptors a
// listener handed over ("ACCEPT <l> <s>"), -1 for a task that allocates.
void tu_tcp_start(CO_CTX ctx, int listen_sock, int sock);
// A descriptor handed over on a command line, -1 when the text is none.
int tu_tcp_handle(const char* text);
