// arp: the address-resolution command of the machine, as the system asks
// it: "arp -a <dotted address>" prints the physical address of that address
// with its hexadecimal groups joined by "-":
//
//     Internet Address      Physical Address      Type
//     192.0.2.1             02-fc-00-00-00-05     dynamic
//
// or "No ARP Entries Found." (exit code 1) when it knows none. It knows the
// entries of the [arp] section of the installation's platform.ini
// ("127.0.0.5 = 02-00-00-00-00-05", the hosts of a test's LAN) and then the
// complete entries of the kernel's neighbour table (/proc/net/arp).
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/sysinfo.h"

namespace {

constexpr unsigned kArpComplete = 0x2, kArpPermanent = 0x4;

struct Entry {
  std::string physical;
  const char* type;
};

// "aa:bb:..." or "aa-bb-..." as "aa-bb-..."; nullopt for anything else.
std::optional<std::string> dashed(const std::string& text) {
  std::string out;
  size_t digits = 0;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) && digits < 2) {
      out += c;
      ++digits;
    } else if ((c == ':' || c == '-') && digits > 0) {
      out += '-';
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return out;
}

std::optional<Entry> from_platform_ini(const std::string& address) {
  const std::optional<std::string> value = plat::platform_setting("arp", address);
  if (!value) return std::nullopt;
  const std::optional<std::string> physical = dashed(*value);
  if (!physical) return std::nullopt;
  return Entry{*physical, "static"};
}

std::optional<Entry> from_kernel(const std::string& address) {
  std::ifstream table("/proc/net/arp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string ip, hw_type, flags, hw_address;
    if (!(fields >> ip >> hw_type >> flags >> hw_address) || ip != address) continue;
    const unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
    if ((flag_bits & kArpComplete) == 0) continue;
    if (std::optional<std::string> physical = dashed(hw_address))
      return Entry{*physical, (flag_bits & kArpPermanent) ? "static" : "dynamic"};
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  in_addr parsed{};
  if (argc != 3 || std::strcmp(argv[1], "-a") != 0 || inet_pton(AF_INET, argv[2], &parsed) != 1) {
    std::fprintf(stderr, "usage: arp -a <dotted address>\n");
    return 2;
  }
  const std::string address = argv[2];
  std::optional<Entry> entry = from_platform_ini(address);
  if (!entry) entry = from_kernel(address);
  if (!entry) {
    std::printf("No ARP Entries Found.\n");
    return 1;
  }
  std::printf("  Internet Address      Physical Address      Type\n");
  std::printf("  %-21s %-21s %s\n", address.c_str(), entry->physical.c_str(), entry->type);
  return 0;
}
