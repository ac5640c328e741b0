// The registry difference import (see reg_import.h).
#include "snapshot/win95/reg_import.h"

#include <strings.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "snapshot/snp_log.h"

namespace {

struct Root {
  const char* prefix;
  std::string_view hive;
};
const Root kRoots[] = {{"HKEY_CLASSES_ROOT\\", plat::kHiveClassesRoot},
                       {"HKEY_CURRENT_USER\\", plat::kHiveCurrentUser},
                       {"HKEY_LOCAL_MACHINE\\", plat::kHiveLocalMachine},
                       {"HKEY_USERS\\", plat::kHiveUsers}};

std::optional<uint32_t> hex_number(std::string_view t) {
  if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return std::nullopt;
  uint32_t n = 0;
  for (char c : t.substr(2)) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    n = n * 16 + uint32_t(d);
  }
  return n;
}

class Lines {
 public:
  explicit Lines(FILE* f) : f_(f) {}
  // The next line without its line end; nullopt at the end.
  std::optional<std::string> next() {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, f_)) return std::nullopt;
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

 private:
  FILE* f_;
};

bool environment_key(const std::string& key) {
  return key == "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" || key == "Environment";
}

// The data of PATH joined to the key's existing PATH.
std::vector<uint8_t> joined_path(std::string_view hive, const std::string& key, std::vector<uint8_t> data) {
  std::vector<plat::RegValue> values;
  plat::reg_enum_values(hive, key, values);
  std::string old;
  for (const plat::RegValue& v : values)
    if (strcasecmp(v.name.c_str(), "PATH") == 0) old.assign(v.data.begin(), v.data.end());
  if (const size_t nul = old.find('\0'); nul != std::string::npos) old.resize(nul);
  std::string add(data.begin(), data.end());
  if (const size_t nul = add.find('\0'); nul != std::string::npos) add.resize(nul);
  if (old.empty() && !add.empty()) add.erase(0, 1);
  const std::string all = old + add;
  std::vector<uint8_t> out(all.begin(), all.end());
  out.push_back(0);
  return out;
}

// Reads and sets the values of one key; returns the line that ended it.
std::optional<std::string> import_values(Lines& lines, const Root* root, const std::string& key,
                                         const std::string& shown) {
  bool failed = false;
  for (std::optional<std::string> line = lines.next();; line = lines.next()) {
    if (!line || line->find('=') == std::string::npos) return line;
    const std::optional<RegRecordHeader> h = reg_record_header(*line);
    const bool no_data = h && h->length == 0 && (h->type == plat::kRegSz || h->type == plat::kRegExpandSz);
    const std::optional<std::string> data_line = no_data ? std::optional<std::string>("") : lines.next();
    if (!data_line) return data_line;
    if (failed || !root) continue;
    std::optional<std::vector<uint8_t>> data = h ? reg_record_data(h->type, *data_line) : std::nullopt;
    if (!data) {
      SNP_LOG(28, 28, shown);
      failed = true;
      continue;
    }
    if (no_data) data->clear();
    data->resize(h->length);
    std::string name = h->name;
    if (environment_key(key))
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (environment_key(key) && name == "PATH") *data = joined_path(root->hive, key, *data);
    if (int err = plat::reg_set_value(root->hive, key, name, h->type, *data)) {
      SNP_LOG(err, 67, key);
      failed = true;
    }
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> reg_record_data(uint32_t type, const std::string& line) {
  std::vector<uint8_t> data;
  if (type == plat::kRegSz || type == plat::kRegExpandSz) {
    data.assign(line.begin(), line.end());
    data.push_back(0);
  } else if (type == plat::kRegDword || type == plat::kRegDwordBigEndian) {
    const std::optional<uint32_t> n = hex_number(line);
    if (!n) return std::nullopt;
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(*n >> (8 * i)));
  } else if (type == plat::kRegMultiSz) {
    std::string_view rest = line;
    while (rest.size() >= 6) {
      const std::optional<uint32_t> n = hex_number(rest.substr(0, 6));
      if (!n || rest.size() - 6 < *n) return std::nullopt;
      const std::string_view piece = rest.substr(6, *n);
      data.insert(data.end(), piece.begin(), piece.end());
      if (*n) data.push_back(0);
      rest.remove_prefix(6 + *n);
    }
    if (!rest.empty()) return std::nullopt;
    data.push_back(0);
  } else {
    if (line.size() % 2) return std::nullopt;
    for (size_t i = 0; i < line.size(); i += 2) {
      const std::optional<uint32_t> b = hex_number("0x" + line.substr(i, 2));
      if (!b) return std::nullopt;
      data.push_back(uint8_t(*b));
    }
  }
  return data;
}

std::optional<RegRecordHeader> reg_record_header(const std::string& line) {
  const size_t second = line.rfind('=');
  const size_t first = second == 0 || second == std::string::npos ? std::string::npos : line.rfind('=', second - 1);
  if (first == std::string::npos) return std::nullopt;
  char* end = nullptr;
  RegRecordHeader h;
  h.name = line.substr(0, first);
  const std::string type = line.substr(first + 1, second - first - 1), length = line.substr(second + 1);
  h.type = uint32_t(std::strtoul(type.c_str(), &end, 10));
  if (type.empty() || *end) return std::nullopt;
  h.length = uint32_t(std::strtoul(length.c_str(), &end, 10));
  if (length.empty() || *end) return std::nullopt;
  if (h.name == "@") h.name.clear();
  return h;
}

int upd_import_registry(const std::string& host_path, const std::string& shown_name) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(host_path.c_str(), "r"), std::fclose);
  if (!f) {
    SNP_LOG(errno + 1000, 24, shown_name);
    return 67;
  }
  Lines lines(f.get());
  std::optional<std::string> line = lines.next();
  if (line && strncasecmp(line->c_str(), "REGEDIT", 7) == 0) line = lines.next();
  while (line) {
    const Root* root = nullptr;
    size_t at = std::string::npos;
    for (const Root& r : kRoots)
      if ((at = line->find(r.prefix)) != std::string::npos) {
        root = &r;
        break;
      }
    std::string key;
    if (root) {
      const size_t start = at + std::strlen(root->prefix), end = line->rfind(']');
      key = line->substr(start, end == std::string::npos || end < start ? std::string::npos : end - start);
      if (int err = plat::reg_create_key(root->hive, key)) {
        SNP_LOG(err, 67, key);
        root = nullptr;
      }
    } else if (!line->empty()) {
      SNP_LOG(0, 67, *line);
    }
    const std::optional<std::string> ended = import_values(lines, root, key, shown_name);
    if (!ended) break;
    line = lines.next();
  }
  return 0;
}
