// What a target definition may hold, checked alike wherever one comes in:
// by the command line before it is sent, and by the server whatever client
// sent it (a hand-made block, the GUI).
#pragma once
#include <string_view>

// A target name names the directories and files the system keeps for the
// target: '*' and '?' would match others, '\' and '/' separate the levels
// of a path.
bool co_target_name_ok(std::string_view name);
inline constexpr const char* CO_TARGET_NAME_CHARS = "*?\\/";

// A TCP/IP address the server can call: an IPv4 or IPv6 address, or a host
// name of dot-separated labels (letters, digits and inner hyphens). A
// dotted run of digits that is no IPv4 address (999.1.2.3) is neither, and
// a slash or a blank never belongs to a host.
bool co_tcp_host_parses(std::string_view host);
