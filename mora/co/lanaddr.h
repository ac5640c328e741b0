// The LAN adapter address of a target's host: the host name is resolved,
// and the operating system's address-resolution command ("arp -a <dotted
// address>") is asked for the address, which is taken from its output as
// hexadecimal groups joined by "-" ("02-00-5e-10-00-01").
//
// The command's output goes to a file of the call's own in FILE PATH
// ("arpfile" and six digits), removed when it has been read. The program runs from an argument vector, never through a
// shell; it is looked up as every program of the system is (the programs'
// own directory first, where the installation's `arp` lies).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t CO_RC_NO_BILA = 293;
// Room for the longest address taken: 16 groups of two digits, 15 "-"
// and the terminator.
inline constexpr size_t CO_BILA_SIZE = 48;

// The LAN adapter address of the host into address_out (CO_BILA_SIZE
// bytes): 0, or 293 when none was found (the first 4 bytes are then zero).
uint16_t co_get_bila(CO_CTX ctx, const char* host_name, char* address_out);
