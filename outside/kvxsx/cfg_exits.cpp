// The configuration exits of this installation: the proposals of the
// settings files trgcfg.exit and usrcfg.exit (format in kvxsx_cfg.h).
//
// A line that names no known keyword, a number that does not fit its byte
// or a list that is full is passed over: an exit never writes outside the
// record it was given.
#include "outside/kvxsx/kvxsx_cfg.h"

#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "platform/settings_file.h"

#define KVXSX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Proposal {
  std::string keyword;
  std::string value;
};

std::vector<Proposal> proposals(std::string_view file) {
  std::vector<Proposal> out;
  const std::string path = plat::platform_path(file);
  std::string text;
  if (path.empty() || plat::read_settings(path, text) != 0) return out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    if (line.empty() || line[0] == '#') continue;
    out.push_back({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
  }
  return out;
}

bool to_number(const std::string& text, unsigned max, unsigned& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

template <size_t N>
void put_text(char (&field)[N], const std::string& value) {
  co::bytes::field_put(field, value);
}

// "token=value" into a list entry of token and value fields.
template <typename Entry>
void append(Entry* list, uint16_t& count, uint16_t capacity, const std::string& pair) {
  if (count >= capacity) return;
  const size_t eq = pair.find('=');
  Entry& e = list[count++];
  std::memset(&e, 0, sizeof e);
  put_text(e.token, pair.substr(0, eq));
  if (eq != std::string::npos) put_text(e.value, pair.substr(eq + 1));
}

// The answer a "result" line asks for (the record stays as it came), else 0.
uint16_t asked_result(const std::vector<Proposal>& list) {
  unsigned n = 0;
  for (const Proposal& p : list)
    if (p.keyword == "result" && to_number(p.value, 0xFFFF, n)) return static_cast<uint16_t>(n);
  return 0;
}

void apply_target(TRGCFG_EXIT_DATA& r, const std::vector<Proposal>& list) {
  const std::map<std::string_view, std::pair<char*, size_t>> texts = {
      {"name", {r.name, sizeof r.name}},
      {"description", {r.description, sizeof r.description}},
      {"password", {r.password, sizeof r.password}},
      {"server", {r.server, sizeof r.server}},
      {"lan", {r.lan_address, sizeof r.lan_address}},
      {"customer", {r.customer, sizeof r.customer}},
      {"contact", {r.contact_name, sizeof r.contact_name}},
      {"phone", {r.contact_phone, sizeof r.contact_phone}},
      {"manager", {r.manager_name, sizeof r.manager_name}},
      {"address", {r.manager_address, sizeof r.manager_address}},
  };
  const std::map<std::string_view, uint8_t*> numbers = {
      {"os", &r.os}, {"type", &r.type}, {"mode", &r.mode}, {"log", &r.log_level}};
  for (const Proposal& p : list) {
    unsigned n = 0;
    if (const auto t = texts.find(p.keyword); t != texts.end()) {
      co::bytes::field_put(t->second.first, t->second.second, p.value);
    } else if (const auto b = numbers.find(p.keyword); b != numbers.end() && to_number(p.value, 0xFF, n)) {
      *b->second = static_cast<uint8_t>(n);
    } else if (p.keyword == "rgn" || p.keyword == "ren") {
      char* field = p.keyword == "rgn" ? r.rgn : r.ren;
      co::bytes::field_put_padded(field, 8, p.value, '\0');
    } else if (p.keyword == "hwclear") {
      std::memset(r.hw, 0, sizeof r.hw);
      r.num_hw = 0;
    } else if (p.keyword == "hw") {
      append(r.hw, r.num_hw, SX_EXIT_HW_MAX, p.value);
    } else if (p.keyword == "parm") {
      append(r.parms, r.num_parms, SX_EXIT_PARMS_MAX, p.value);
    }
  }
}

void apply_user(USRCFG_EXIT_DATA& r, const std::vector<Proposal>& list) {
  for (const Proposal& p : list) {
    if (p.keyword == "description") {
      put_text(r.description, p.value);
    } else if (p.keyword == "profile") {
      put_text(r.profile, p.value);
    }
  }
}

}  // namespace

KVXSX_EXPORT uint16_t sx_usrexit_trgcfg(uint16_t, const TRGCFG_EXIT_DATA*, TRGCFG_EXIT_DATA* change) {
  const std::vector<Proposal> list = proposals("trgcfg.exit");
  if (uint16_t rc = asked_result(list); rc != 0) return rc;
  apply_target(*change, list);
  return 0;
}

KVXSX_EXPORT uint16_t sx_usrexit_usrcfg(uint16_t, const USRCFG_EXIT_DATA*, USRCFG_EXIT_DATA* change) {
  const std::vector<Proposal> list = proposals("usrcfg.exit");
  if (uint16_t rc = asked_result(list); rc != 0) return rc;
  apply_user(*change, list);
  return 0;
}
