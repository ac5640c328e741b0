// Names of the first platform (settings sections and keys, registry levels,
// host aliases) compare without regard to the case of ASCII letters.
#pragma once
#include <strings.h>

#include <string_view>

namespace plat {

inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace plat
