// Secure-list entries as the internal-to-network gateway writes them, for
// the transmission tests and the test driver: the header's defaults, the
// destinations in list form or as an address-list vector.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/vector.h"
#include "ng/common/tu.h"

namespace sl_test {

using co::bytes::store16le;
using co::bytes::store32le;

// A distribution as the internal-to-network gateway writes it.
inline std::vector<uint8_t> gateway_entry(uint8_t priority, uint16_t dests) {
  std::vector<uint8_t> e(SL_HDR_LEN + 32u * dests, 0);
  store16le(&e[SL_FORMAT], 1);
  store32le(&e[SL_FURTHER_OBJ], 0xFFFFFFFF);
  store16le(&e[SL_ORIGIN], 1);
  store16le(&e[SL_PARENT_ID], TU_NONE16);
  store16le(&e[SL_MUI_ID], TU_NONE16);
  store32le(&e[SL_AGENT_OBJ], 0xFFFFFFFF);
  store32le(&e[SL_SERVER_OBJ], 0xFFFFFFFF);
  store32le(&e[SL_DATA_OBJ], 0xFFFFFFFF);
  store16le(&e[SL_KIND], SL_KIND_DIST);
  store16le(&e[SL_PRESENCE], 7);
  e[SL_PRIORITY] = priority;
  e[SL_DIST_FLAGS] = 128;
  e[SL_RPT_SERVICE] = 208;
  e[SL_RPT_SERVICE + 1] = 48;
  e[SL_RPT_SERVICE + 2] = 32;
  store16le(&e[SL_NDESTS], dests);
  return e;
}

// The destinations of an inject command: "RGN.REN", "RGN.REN.DGN",
// "N*RGN.REN" (N destinations, the REN followed by 1 to N) or "-" (an
// empty destination).
inline std::vector<std::string> destinations(const std::vector<std::string>& a) {
  std::vector<std::string> out;
  for (size_t i = 0; i < a.size(); ++i) {
    std::string word = a[i];
    long n = 0;
    if (const size_t star = word.find('*'); star != std::string::npos && star > 0 && std::isdigit(word[0])) {
      n = std::strtol(word.c_str(), nullptr, 10);
      word = word.substr(star + 1);
    }
    std::string parts[3];
    for (size_t p = 0, at = 0; p < 3 && word != "-"; ++p) {
      const size_t dot = word.find('.', at);
      parts[p] = word.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    for (long k = 0; k < std::max<long>(n, 1); ++k) {
      std::string d(32, '\0');
      const std::string ren = n > 0 ? parts[1] + std::to_string(k + 1) : parts[1];
      d.replace(0, std::min<size_t>(parts[0].size(), 8), parts[0].substr(0, 8));
      d.replace(8, std::min<size_t>(ren.size(), 8), ren.substr(0, 8));
      d.replace(16, std::min<size_t>(parts[2].size(), 8), parts[2].substr(0, 8));
      out.push_back(d);
    }
  }
  return out;
}

// A distribution from `own_dsu` and agent X'23F0F0F0' (or another agent)
// to the destinations, exception reports asked for or not.
inline std::vector<uint8_t> distribution(uint8_t priority, bool reports, const char* own_dsu,
                                         const std::vector<std::string>& dests, bool other_agent = false) {
  std::vector<uint8_t> e = gateway_entry(priority, static_cast<uint16_t>(dests.size()));
  e[SL_DIST_FLAGS] = reports ? 0x80 : 0;
  const uint8_t agent[12] = {4, 0, 0, 0, 0x23, 0xF0, 0xF0, static_cast<uint8_t>(other_agent ? 0xF1 : 0xF0)};
  std::memcpy(&e[SL_DEST_AGENT], agent, sizeof agent);
  std::memcpy(&e[SL_ORIGIN_AGENT], agent, sizeof agent);
  std::memcpy(&e[SL_ORIGIN_DSU], own_dsu, 16);
  for (size_t i = 0; i < dests.size(); ++i) std::memcpy(&e[SL_HDR_LEN + 32 * i], dests[i].data(), 32);
  return e;
}

// The same destinations as an address-list vector: one block per server
// (RGN and REN of the first 16 bytes), a target name each (REN).
inline std::vector<uint8_t> in_vector_form(std::vector<uint8_t> e, const std::vector<std::string>& dests,
                                           const std::string& server_rr) {
  std::vector<uint8_t> v(4 + 84 + 20 + 8 * dests.size(), 0);
  store16le(&v[0], V_ADDRESS_LIST);
  store16le(&v[2], static_cast<uint16_t>(v.size() - 4));
  store16le(&v[4 + 80], 1);
  std::memcpy(&v[88], server_rr.data(), 16);
  store16le(&v[104], static_cast<uint16_t>(dests.size()));
  for (size_t i = 0; i < dests.size(); ++i) std::memcpy(&v[108 + 8 * i], dests[i].data() + 8, 8);
  e.resize(SL_HDR_LEN);
  store16le(&e[SL_NDESTS], 0);
  e[SL_VECTOR] = 1;
  e.insert(e.end(), v.begin(), v.end());
  return e;
}

}  // namespace sl_test
