// The registry snapshot and its difference (see snp_registry.h).
//
// The post pass finds each key of its walk in the index by reading the
// index in the dump's order: the first look-up starts at the index's
// beginning, every later one scans forward from the line after the key
// found last. A look-up that finds nothing puts the index back where it
// stood, and the key counts as new. So the key after one that was deleted
// since the dump is found again (its line lies further on), rather than
// counted as new with all its values, which the update pass would then set
// on every target (a PATH twice).
#include "snapshot/win95/snp_registry.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/win95/reg_import.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kPrefix = "HKEY_LOCAL_MACHINE\\";
constexpr const char* kTrees[] = {"SOFTWARE", "SYSTEM\\CurrentControlSet"};
constexpr size_t kMaxValueName = 128;

File open_file(std::string_view name, const char* mode) {
  const std::optional<std::string> host = snp_host_path(name);
  File f(host ? std::fopen(host->c_str(), mode) : nullptr, std::fclose);
  if (!f) SNP_LOG(errno + 1000, 24, name);
  return f;
}

// One line and its CR LF; false when it cannot be written.
bool put(FILE* f, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputs("\r\n", f) >= 0;
}

// The next line without its line end; false at the end of the file.
bool get(FILE* f, std::string& line) {
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t n = getline(&buffer, &capacity, f);
  if (n >= 0) line.assign(buffer, size_t(n));
  std::free(buffer);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return n >= 0;
}

bool is_string(uint32_t type) { return type == plat::kRegSz || type == plat::kRegExpandSz; }

bool has_line_end(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A value that cannot be written as one record.
bool splits_lines(const plat::RegValue& v) {
  const std::string_view data(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  return has_line_end(v.name) || ((is_string(v.type) || v.type == plat::kRegMultiSz) && has_line_end(data));
}

void log_left_out(const std::string& what) {
  std::string shown;
  for (char c : what) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  SNP_LOG(0, 23);
  SNP_LOG(0, 3, shown);
}

std::string key_line(const std::string& key) { return "[" + std::string(kPrefix) + key + "]"; }

// The data line of a value; nullopt when a string of length 0 has none.
std::optional<std::string> data_line(uint32_t type, const Bytes& data) {
  char buffer[16];
  if (is_string(type)) {
    if (data.empty()) return std::nullopt;
    return std::string(data.begin(), data.end() - 1);
  }
  if (type == plat::kRegDword || type == plat::kRegDwordBigEndian) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i) n |= uint32_t(data[i]) << (8 * i);
    std::snprintf(buffer, sizeof buffer, "0x%08x", n);
    return std::string(buffer);
  }
  std::string out;
  if (type == plat::kRegMultiSz) {
    if (data.size() <= 2) return std::string("0x0000");
    for (size_t at = 0; at < data.size() && data[at] != 0;) {
      size_t end = at;
      while (end < data.size() && data[end] != 0) ++end;
      std::snprintf(buffer, sizeof buffer, "0x%04x", unsigned(end - at));
      out.append(buffer).append(data.begin() + long(at), data.begin() + long(end));
      at = end + 1;
    }
    return out;
  }
  for (uint8_t b : data) {
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    out += buffer;
  }
  return out;
}

bool put_value(FILE* f, const std::string& name, uint32_t type, const Bytes& data) {
  const std::string header = (name.empty() ? "@" : name) + "=" + std::to_string(type) + "=" + std::to_string(data.size());
  const std::optional<std::string> line = data_line(type, data);
  return put(f, header) && (!line || put(f, *line));
}

// The bytes a record's comparison looks at: a string without its zero
// byte, a number's four bytes, a multi-string without the list's two.
size_t compared_bytes(uint32_t type, size_t length) {
  if (is_string(type)) return length ? length - 1 : 0;
  if (type == plat::kRegDword || type == plat::kRegDwordBigEndian) return 4;
  if (type == plat::kRegMultiSz) return length >= 2 ? length - 2 : 0;
  return length;
}

bool environment_path(const std::string& key, const std::string& name) {
  return (strcasecmp(key.c_str(), "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment") == 0 ||
          strcasecmp(key.c_str(), "Environment") == 0) &&
         strcasecmp(name.c_str(), "PATH") == 0;
}

std::string text_of(const Bytes& data) {
  const std::string s(data.begin(), data.end());
  return s.substr(0, s.find('\0'));
}

// The look-up of keys in the index (only HKEY_LOCAL_MACHINE is walked).
class Index {
 public:
  explicit Index(FILE* f) : f_(f) {}

  std::optional<long> find(const std::string& key) {
    const std::string target = key_line(key);
    long start = std::ftell(f_);
    if (first_) {
      first_ = false;
      std::fseek(f_, 0, SEEK_SET);
      start = 0;
    }
    std::string line;
    return get(f_, line) ? scan(line, target, start) : back_to(start);
  }

 private:
  std::optional<long> scan(std::string line, const std::string& target, long start) {
    do {
      if (line.find(kPrefix) == std::string::npos) break;
      if (line.find(target) != std::string::npos) return std::atol(line.c_str() + line.rfind(']') + 1);
    } while (get(f_, line));
    return back_to(start);
  }
  std::optional<long> back_to(long at) {
    std::fseek(f_, at, SEEK_SET);
    return std::nullopt;
  }

  FILE* f_;
  bool first_ = true;
};

enum class Found { unchanged, changed, unreadable };

class Snapshot {
 public:
  Snapshot(FILE* out, std::string_view out_name, FILE* index, std::string_view index_name, FILE* dump,
           std::string_view dump_name)
      : out_(out), out_name_(out_name), index_(index), index_name_(index_name), lookup_(index), dump_(dump),
        dump_name_(dump_name) {}

  void walk(const std::string& key) {
    std::vector<plat::RegValue> values;
    if (has_line_end(key)) return log_left_out(key);
    if (plat::reg_enum_values(plat::kHiveLocalMachine, key, values) != 0) return;
    if (!(dump_ ? compare_key(key, values) : dump_key(key, values))) return;
    std::vector<std::string> subkeys;
    if (plat::reg_enum_keys(plat::kHiveLocalMachine, key, subkeys) != 0) return;
    for (const std::string& sub : subkeys) walk(key + "\\" + sub);
  }
  bool wrote_keys() const { return wrote_; }

 private:
  // The values of a key that can be written; false when one is refused
  // (the key and its subkeys are then left).
  static bool writable(const std::string& key, std::vector<plat::RegValue>& values) {
    std::vector<plat::RegValue> kept;
    for (plat::RegValue& v : values) {
      if (v.name.size() > kMaxValueName) return false;
      if (splits_lines(v)) log_left_out(key + "\\" + v.name);
      else kept.push_back(std::move(v));
    }
    values = std::move(kept);
    return true;
  }

  bool failed_write(std::string_view name) {
    SNP_LOG(26, 26, name);
    return false;
  }

  bool dump_key(const std::string& key, std::vector<plat::RegValue>& values) {
    const long at = std::ftell(out_);
    if (!put(out_, key_line(key))) return failed_write(out_name_);
    if (!put(index_, key_line(key) + std::to_string(at))) return failed_write(index_name_);
    wrote_ = true;
    const bool ok = writable(key, values);
    if (ok)
      for (const plat::RegValue& v : values)
        if (!put_value(out_, v.name, v.type, v.data)) return failed_write(out_name_);
    if (!put(out_, "")) return failed_write(out_name_);
    return ok;
  }

  bool compare_key(const std::string& key, std::vector<plat::RegValue>& values) {
    if (!writable(key, values)) return false;
    const std::optional<long> offset = lookup_.find(key);
    bool written = false;
    for (plat::RegValue& v : values) {
      if (offset) {
        const Found found = compare_value(*offset, key, v);
        if (found == Found::unreadable) return false;
        if (found == Found::unchanged) continue;
      }
      if (!written && !put(out_, key_line(key))) return failed_write(out_name_);
      written = wrote_ = true;
      if (!put_value(out_, v.name, v.type, v.data)) return failed_write(out_name_);
    }
    if (!offset && !written) {
      if (!put(out_, key_line(key))) return failed_write(out_name_);
      written = wrote_ = true;
    }
    if (written && !put(out_, "")) return failed_write(out_name_);
    return true;
  }

  // The value against the records of its key in the dump; a PATH of an
  // environment key that changed keeps only its new components.
  Found compare_value(long offset, const std::string& key, plat::RegValue& v) {
    std::string line;
    if (std::fseek(dump_, offset, SEEK_SET) != 0 || !get(dump_, line)) {
      SNP_LOG(28, 28, dump_name_);
      return Found::unreadable;
    }
    while (get(dump_, line) && !line.empty()) {
      const std::optional<RegRecordHeader> h = reg_record_header(line);
      std::string data_text;
      if (!h || (!(is_string(h->type) && h->length == 0) && !get(dump_, data_text))) {
        SNP_LOG(28, 28, dump_name_);
        return Found::unreadable;
      }
      if (h->name != v.name || h->type != v.type) continue;
      const std::optional<Bytes> stored = reg_record_data(h->type, data_text);
      const size_t n = compared_bytes(h->type, h->length);
      if (stored && h->length == v.data.size() && stored->size() >= n && v.data.size() >= n &&
          std::equal(stored->begin(), stored->begin() + long(n), v.data.begin()))
        return Found::unchanged;
      if (stored && environment_path(key, v.name)) {
        const std::string current = text_of(v.data);
        if (current.empty()) return Found::changed;
        const std::string parts = snp_new_path_parts(current, text_of(*stored));
        v.data.assign(parts.begin(), parts.end());
        v.data.push_back(0);
        return Found::changed;
      }
    }
    return Found::changed;
  }

  FILE* out_;
  std::string out_name_;
  FILE* index_;
  std::string index_name_;
  Index lookup_;
  FILE* dump_;
  std::string dump_name_;
  bool wrote_ = false;
};

}  // namespace

std::string snp_new_path_parts(std::string_view current, std::string_view stored) {
  auto parts = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t at = 0;;) {
      const size_t semi = s.find(';', at);
      out.push_back(s.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
      if (semi == std::string_view::npos) return out;
      at = semi + 1;
    }
  };
  const std::vector<std::string_view> old_parts = parts(stored);
  std::string out;
  for (std::string_view part : parts(current))
    if (std::find(old_parts.begin(), old_parts.end(), part) == old_parts.end()) out.append(";").append(part);
  return out;
}

int snp_registry_snapshot(std::string_view output, std::string_view index, std::string_view dump) {
  const bool post = !dump.empty();
  File out = open_file(output, "wb");
  if (!out) return 24;
  File idx = open_file(index, post ? "rb" : "wb");
  if (!idx) return 24;
  File old(nullptr, std::fclose);
  if (post && !(old = open_file(dump, "rb"))) return 24;
  if (!put(out.get(), "REGEDIT")) {
    SNP_LOG(26, 26, output);
    return 26;
  }
  Snapshot snapshot(out.get(), output, idx.get(), index, old.get(), dump);
  for (const char* tree : kTrees) snapshot.walk(tree);
  out.reset();
  if (!snapshot.wrote_keys())
    if (const std::optional<std::string> host = snp_host_path(output)) ::unlink(host->c_str());
  return 0;
}

int snp_registry_pre(const SnpPass& pass) {
  return snp_registry_snapshot(pass.work_dir + "\\PREREG", pass.work_dir + "\\PREKEY", "");
}

int snp_registry_post(const SnpPass& pass) {
  const std::string index = pass.work_dir + "\\PREKEY", dump = pass.work_dir + "\\PREREG";
  const int rc = snp_registry_snapshot(pass.install_dir + "\\DELTAREG", index, dump);
  if (rc == 0)
    for (const std::string& name : {index, dump})
      if (const std::optional<std::string> host = snp_host_path(name)) ::unlink(host->c_str());
  return rc;
}
