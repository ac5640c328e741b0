// The checks of a target definition that the command line and the server
// share (tgcheck.h).
#include "mora/co/tgcheck.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

// Both checks judge the text alone, with no name lookup: a target name passes unless a forbidden
// character occurs in it, so an empty one passes too.
bool co_target_name_ok(std::string_view name) {
  return name.find_first_of(CO_TARGET_NAME_CHARS) == std::string_view::npos;
}

bool co_tcp_host_parses(std::string_view host) {
  // inet_pton needs a terminated string, which a view need not be.
  const std::string value(host);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, value.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, value.c_str(), &v6) == 1) return true;
  std::string_view rest(value);
  bool all_digits = true;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    // An empty host, "a..b" and a trailing dot each give an empty label here.
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    all_digits = true;
    for (const char ch : label) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
      if (!std::isdigit(static_cast<unsigned char>(ch))) all_digits = false;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !all_digits;
}
