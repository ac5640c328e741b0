// The registry stand-in (see registry.h): a tree of keys per hive, stored as
// the text file `.platform/registry/<hive>`.
//
// File format (one record per line, fields separated by one blank):
//   KVXREG 1                         first line: magic and format version
//   K <path>                         a key (its full path from the hive root;
//                                    "=" alone is the root itself)
//   V <type> <name> <data>           a value of the key of the line above
// Every text field is written as "=" followed by its bytes, each byte outside
// '!'..'~' and each '%' as %XX, so that fields never hold blanks and an empty
// field is "=". Keys appear parent before child, in creation order, and each
// key's values in creation order, so that reading a hive rebuilds the same
// enumeration order.
//
// Invariants of the tree in memory: no two subkeys (values) of one key have
// names equal ignoring ASCII case; key names are 1..255 bytes without a
// backslash.
//
// Locks: a change holds byte 0 of "<hive file>.lock" from its read to its
// replace of the file.
#include "platform/registry.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/drive_path.h"
#include "platform/same_name.h"
#include "platform/settings_file.h"

namespace plat {
namespace {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueBytes = 64 * 1024;
constexpr std::string_view kMagic = "KVXREG 1";

struct Key {
  std::string name;
  std::vector<Key> subkeys;
  std::vector<RegValue> values;
};

// The levels of a key path; false when a level is too long.
bool split_path(std::string_view path, std::vector<std::string_view>& levels) {
  levels.clear();
  while (!path.empty()) {
    size_t sep = path.find('\\');
    std::string_view level = path.substr(0, sep);
    if (level.size() > kMaxKeyName) return false;
    if (!level.empty()) levels.push_back(level);
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return true;
}

Key* find_subkey(Key& key, std::string_view name) {
  for (Key& sub : key.subkeys)
    if (same_name(sub.name, name)) return &sub;
  return nullptr;
}

Key* find_key(Key& root, const std::vector<std::string_view>& levels) {
  Key* key = &root;
  for (std::string_view level : levels)
    if ((key = find_subkey(*key, level)) == nullptr) return nullptr;
  return key;
}

Key& make_key(Key& root, const std::vector<std::string_view>& levels, bool& created) {
  Key* key = &root;
  created = false;
  for (std::string_view level : levels) {
    Key* sub = find_subkey(*key, level);
    if (sub == nullptr) {
      key->subkeys.push_back(Key{std::string(level), {}, {}});
      sub = &key->subkeys.back();
      created = true;
    } else {
      created = false;
    }
    key = sub;
  }
  return *key;
}

RegValue* find_value(Key& key, std::string_view name) {
  for (RegValue& v : key.values)
    if (same_name(v.name, name)) return &v;
  return nullptr;
}

// --- the file format ---

void put_field(std::string& out, std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  out += ' ';
  out += '=';
  for (unsigned char c : bytes) {
    if (c > ' ' && c <= '~' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

void put_key(std::string& out, const Key& key, const std::string& path) {
  out += 'K';
  put_field(out, path);
  out += '\n';
  for (const RegValue& v : key.values) {
    out += "V " + std::to_string(v.type);
    put_field(out, v.name);
    put_field(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    out += '\n';
  }
  for (const Key& sub : key.subkeys) put_key(out, sub, path.empty() ? sub.name : path + "\\" + sub.name);
}

std::string hive_text(const Key& root) {
  std::string out(kMagic);
  out += '\n';
  put_key(out, root, "");
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the fields of one line in order; every read checks what is left.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  bool word(std::string_view& out) {
    if (rest_.empty()) return false;
    size_t blank = rest_.find(' ');
    out = rest_.substr(0, blank);
    rest_ = blank == std::string_view::npos ? std::string_view() : rest_.substr(blank + 1);
    return !out.empty();
  }
  bool field(std::string& out, size_t max_bytes) {
    std::string_view raw;
    if (!word(raw) || raw.front() != '=') return false;
    raw.remove_prefix(1);
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        out += raw[i];
      } else {
        if (raw.size() - i < 3) return false;
        int hi = hex_digit(raw[i + 1]), lo = hex_digit(raw[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
      }
      if (out.size() > max_bytes) return false;
    }
    return true;
  }
  bool number(uint32_t& out) {
    std::string_view raw;
    if (!word(raw) || raw.size() > 9) return false;
    out = 0;
    for (char c : raw) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
  }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Parses one line into the tree; `current` is the key of the last K line.
bool parse_line(std::string_view line, Key& root, Key*& current) {
  LineReader in(line);
  std::string_view tag;
  if (!in.word(tag)) return false;
  if (tag == "K") {
    std::string path;
    std::vector<std::string_view> levels;
    if (!in.field(path, kMaxSettingsBytes) || !in.at_end() || !split_path(path, levels)) return false;
    bool created;
    current = &make_key(root, levels, created);
    return true;
  }
  if (tag == "V" && current != nullptr) {
    RegValue v;
    std::string data;
    if (!in.number(v.type) || !in.field(v.name, kMaxSettingsBytes) || !in.field(data, kMaxValueBytes) ||
        !in.at_end() || find_value(*current, v.name) != nullptr)
      return false;
    v.data.assign(data.begin(), data.end());
    current->values.push_back(std::move(v));
    return true;
  }
  return false;
}

// --- what HKLM holds from its creation on ---

void set_text(Key& key, std::string_view name, uint32_t type, std::string_view text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  key.values.push_back(RegValue{std::string(name), type, std::move(data)});
}

// The swap areas of the host that a drive holds, as the first platform's
// paging files: "<file> <initial MB> <maximum MB>", a multi-string.
std::vector<uint8_t> paging_files() {
  std::vector<uint8_t> data;
  std::ifstream swaps("/proc/swaps");
  std::string line;
  std::getline(swaps, line);  // the heading
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string file, kind;
    unsigned long size_kb = 0;
    if (!(fields >> file >> kind >> size_kb)) continue;
    const std::optional<std::string> name = host_to_drive(file);
    if (!name) continue;
    const std::string entry = *name + " " + std::to_string(size_kb / 1024) + " " + std::to_string(size_kb / 1024);
    data.insert(data.end(), entry.begin(), entry.end());
    data.push_back(0);
  }
  data.push_back(0);
  return data;
}

// One subkey per account of the password file whose home directory exists
// and lies on a drive, named by the account's number, with the directory
// as "ProfileImagePath".
void profile_list(Key& list) {
  FILE* f = std::fopen("/etc/passwd", "re");
  if (f == nullptr) return;
  struct passwd pw, *got = nullptr;
  char buf[4096];
  struct stat st;
  while (fgetpwent_r(f, &pw, buf, sizeof buf, &got) == 0) {
    if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/' || ::stat(pw.pw_dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::optional<std::string> home = host_to_drive(pw.pw_dir);
    if (!home) continue;
    Key account{std::to_string(pw.pw_uid), {}, {}};
    set_text(account, "ProfileImagePath", kRegExpandSz, *home);
    list.subkeys.push_back(std::move(account));
  }
  std::fclose(f);
}

void seed_local_machine(Key& root) {
  bool created;
  const std::vector<std::string_view> memory = {"SYSTEM", "CurrentControlSet", "Control", "Session Manager",
                                                "Memory Management"};
  make_key(root, memory, created).values.push_back(RegValue{"PagingFiles", kRegMultiSz, paging_files()});
  const std::vector<std::string_view> profiles = {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion",
                                                  "ProfileList"};
  profile_list(make_key(root, profiles, created));
}

int parse_hive(std::string_view text, const std::string& path, Key& root) {
  root = Key{};
  if (text.empty()) return 0;
  Key* current = nullptr;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    bool ok = line_no == 1 ? line == kMagic : parse_line(line, root, current);
    if (!ok) {
      std::fprintf(stderr, "registry %s: line %zu cannot be read\n", path.c_str(), line_no);
      return EBADMSG;
    }
  }
  return 0;
}

bool valid_hive(std::string_view hive) {
  if (hive.empty() || hive.size() > 32) return false;
  for (char c : hive)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

std::string hive_path(std::string_view hive) {
  return valid_hive(hive) ? platform_path("registry/" + std::string(hive)) : std::string();
}

int load(std::string_view hive, Key& root, std::string& path) {
  path = hive_path(hive);
  if (path.empty()) return valid_hive(hive) ? ENXIO : EINVAL;
  std::string text;
  if (int err = read_settings(path, text)) return err;
  if (text.empty() && hive == kHiveLocalMachine) {
    // No hive file yet: the machine's hive as it is created.
    root = Key{};
    seed_local_machine(root);
    return 0;
  }
  return parse_hive(text, path, root);
}

// Runs `change` on the hive's tree under its lock and stores the result when
// `change` returns 0.
template <typename Change>
int change_hive(std::string_view hive, Change change) {
  std::string path = hive_path(hive);
  if (path.empty()) return valid_hive(hive) ? ENXIO : EINVAL;
  SettingsLock lock;
  if (int err = lock.lock(path)) return err;
  Key root;
  if (int err = load(hive, root, path)) return err;
  if (int err = change(root)) return err;
  return replace_settings(path, hive_text(root));
}

// Reads the hive and hands the key to `read`.
template <typename Read>
int read_key(std::string_view hive, std::string_view key, Read read) {
  std::vector<std::string_view> levels;
  if (!split_path(key, levels)) return EINVAL;
  Key root;
  std::string path;
  if (int err = load(hive, root, path)) return err;
  Key* k = find_key(root, levels);
  return k == nullptr ? ENOENT : read(*k);
}

}  // namespace

int reg_create_key(std::string_view hive, std::string_view key, bool* created) {
  std::vector<std::string_view> levels;
  if (!split_path(key, levels)) return EINVAL;
  bool is_new = false;
  int err = change_hive(hive, [&](Key& root) {
    make_key(root, levels, is_new);
    return 0;
  });
  if (created != nullptr) *created = err == 0 && is_new;
  return err;
}

int reg_open_key(std::string_view hive, std::string_view key) {
  return read_key(hive, key, [](Key&) { return 0; });
}

int reg_set_value(std::string_view hive, std::string_view key, std::string_view name, uint32_t type,
                  std::span<const uint8_t> data) {
  std::vector<std::string_view> levels;
  if (!split_path(key, levels) || data.size() > kMaxValueBytes) return EINVAL;
  return change_hive(hive, [&](Key& root) {
    Key* k = find_key(root, levels);
    if (k == nullptr) return ENOENT;
    RegValue* v = find_value(*k, name);
    if (v == nullptr) {
      k->values.push_back(RegValue{std::string(name), type, {}});
      v = &k->values.back();
    }
    v->type = type;
    v->data.assign(data.begin(), data.end());
    return 0;
  });
}

int reg_delete_key(std::string_view hive, std::string_view key) {
  std::vector<std::string_view> levels;
  if (!split_path(key, levels) || levels.empty()) return EINVAL;
  const std::string_view last = levels.back();
  levels.pop_back();
  return change_hive(hive, [&](Key& root) {
    Key* parent = find_key(root, levels);
    if (parent == nullptr) return ENOENT;
    const auto gone = std::find_if(parent->subkeys.begin(), parent->subkeys.end(),
                                   [&](const Key& sub) { return same_name(sub.name, last); });
    if (gone == parent->subkeys.end()) return ENOENT;
    parent->subkeys.erase(gone);
    return 0;
  });
}

int reg_set_string(std::string_view hive, std::string_view key, std::string_view name, std::string_view text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return reg_set_value(hive, key, name, kRegSz, data);
}

int reg_query_value(std::string_view hive, std::string_view key, std::string_view name, RegValue& value) {
  return read_key(hive, key, [&](Key& k) {
    RegValue* v = find_value(k, name);
    if (v == nullptr) return ENOENT;
    value = *v;
    return 0;
  });
}

int reg_query_string(std::string_view hive, std::string_view key, std::string_view name, std::string& text) {
  RegValue v;
  if (int err = reg_query_value(hive, key, name, v)) return err;
  if (v.type != kRegSz && v.type != kRegExpandSz) return EINVAL;
  std::string_view bytes(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  text = std::string(bytes.substr(0, bytes.find('\0')));
  return 0;
}

int reg_enum_keys(std::string_view hive, std::string_view key, std::vector<std::string>& names) {
  names.clear();
  return read_key(hive, key, [&](Key& k) {
    for (const Key& sub : k.subkeys) names.push_back(sub.name);
    return 0;
  });
}

int reg_enum_values(std::string_view hive, std::string_view key, std::vector<RegValue>& values) {
  values.clear();
  return read_key(hive, key, [&](Key& k) {
    values = k.values;
    return 0;
  });
}

}  // namespace plat
