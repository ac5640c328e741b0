// The file-system snapshot and its difference (see snp_listing.h).
//
// The merge reads both listings in step, one line each: equal depths are
// ordered by name, a deeper line comes first (it belongs to a directory the
// other side has left), and the end of a listing is depth -1. The current
// directory is rebuilt from the depths alone: going one level down appends
// the name of the side's previous line (the directory just listed), going
// up cuts one level per depth.
#include "snapshot/snp_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/file_attr.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_workarea.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_file(std::string_view name, const char* mode) {
  const std::optional<std::string> host = snp_host_path(name);
  File f(host ? std::fopen(host->c_str(), mode) : nullptr, std::fclose);
  if (!f) SNP_LOG(errno + 1000, 24, name);
  return f;
}

char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

size_t next_dot(std::string_view s, size_t at) {
  const size_t dot = s.find('.', at);
  return dot == std::string_view::npos ? s.size() : dot;
}

bool has_line_end(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A name with its line ends shown, for the log.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return out;
}

// --- the listing writer ---

struct Listed {
  std::string name;
  struct stat st;
};

// 100-ns intervals from 1601 to the Unix epoch's second.
constexpr uint64_t kEpochSeconds1601 = 11644473600ull;

std::string signature(const char* path, const struct stat& st) {
  const uint64_t time = (uint64_t(st.st_mtim.tv_sec) + kEpochSeconds1601) * 10000000ull +
                        uint64_t(st.st_mtim.tv_nsec) / 100;
  const uint64_t size = uint64_t(st.st_size);
  char out[80];
  std::snprintf(out, sizeof out, "%u%u%u%u%u", unsigned(plat::attribute_word(path, st)), unsigned(time & 0xFFFFFFFF),
                unsigned(time >> 32), unsigned(size & 0xFFFFFFFF), unsigned(size >> 32));
  return out;
}

bool never_walked(const std::string& host_dir, const std::string& name) {
  return host_dir == "/" && (name == "proc" || name == "sys" || name == "dev" || name == "run");
}

std::string below(const std::string& host_dir, const std::string& name) {
  return host_dir.back() == '/' ? host_dir + name : host_dir + "/" + name;
}

int list_dir(FILE* out, const std::string& host_dir, const std::string& shown_dir, int depth) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(host_dir.c_str()), closedir);
  if (!d) {
    SNP_LOG(errno + 1000, 23);
    return 23;
  }
  std::vector<Listed> entries;
  entries.reserve(4);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (has_line_end(name)) {
      SNP_LOG(0, 23);
      SNP_LOG(0, 3, shown(shown_dir + "\\" + name));
      continue;
    }
    Listed l{name, {}};
    if (fstatat(dirfd(d.get()), name.c_str(), &l.st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    entries.push_back(std::move(l));
  }
  if (errno != 0) {
    SNP_LOG(errno + 1000, 23);
    return 23;
  }
  d.reset();
  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  for (const Listed& e : entries) {
    const std::string host = below(host_dir, e.name);
    std::fprintf(out, "%d %s %s\n", depth, signature(host.c_str(), e.st).c_str(), e.name.c_str());
    if (S_ISDIR(e.st.st_mode) && !never_walked(host_dir, e.name))
      if (const int rc = list_dir(out, host, shown_dir + "\\" + e.name, depth + 1)) return rc;
  }
  return 0;
}

// --- the listing reader of the merge ---

struct Line {
  int depth = -1;  // -1: the end of the listing
  std::string signature, name;
};

class Listing {
 public:
  Listing(FILE* f, std::string_view path) : f_(f), path_(path) {}
  ~Listing() { std::free(buffer_); }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // The next line into `line` (depth -1 at the end): false when a line
  // cannot be read as a listing line.
  bool next() {
    previous_ = line.name;
    const ssize_t n = getline(&buffer_, &capacity_, f_);
    if (n < 0) {
      line = Line{};
      return true;
    }
    std::string_view text(buffer_, size_t(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const size_t blank = text.find(' ');
    const size_t second = blank == std::string_view::npos ? blank : text.find(' ', blank + 1);
    if (second == std::string_view::npos || blank == 0 ||
        !std::all_of(text.begin(), text.begin() + long(blank), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      SNP_LOG(28, 28, path_);
      return false;
    }
    line.depth = std::atoi(std::string(text.substr(0, blank)).c_str());
    line.signature = text.substr(blank + 1, second - blank - 1);
    line.name = text.substr(second + 1);
    return true;
  }
  const std::string& previous() const { return previous_; }

  Line line;

 private:
  FILE* f_;
  std::string path_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::string previous_;
};

class Merge {
 public:
  Merge(FILE* difference, const std::vector<SnpExclusion>& exclusions) : dif_(difference), exclusions_(exclusions) {}

  // The current directory brought to `depth` with the side's previous name.
  void bring(int depth, const std::string& previous) {
    if (depth_ < depth) path_ = path_.empty() ? previous : path_ + "\\" + previous;
    for (; depth_ > depth; --depth_) {
      const size_t slash = path_.rfind('\\');
      path_ = slash == std::string::npos ? std::string() : path_.substr(0, slash);
    }
    depth_ = depth;
  }
  std::string full(const std::string& name) const { return path_.empty() ? name : path_ + "\\" + name; }
  void report(const char* kind, const std::string& path) {
    if (!snp_excluded(path, exclusions_)) report_entry(dif_, kind, path);
  }
  static void report_entry(FILE* dif, const char* kind, const std::string& path) {
    SNP_LOG(0, 3, std::string(kind) + "\t" + path);
    if (std::strcmp(kind, "remove") == 0) return;
    const std::optional<std::string> host = snp_host_path(path);
    struct stat st;
    if (host && ::lstat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) std::fprintf(dif, "%s\n", path.c_str());
  }

 private:
  FILE* dif_;
  const std::vector<SnpExclusion>& exclusions_;
  std::string path_;
  int depth_ = 0;
};

// -1: the old line comes first, 1: the new one, 0: the same entry.
int order(const Line& old_line, const Line& new_line) {
  if (new_line.depth < old_line.depth) return -1;
  if (new_line.depth > old_line.depth) return 1;
  const int by_name = old_line.name.compare(new_line.name);
  return by_name < 0 ? -1 : by_name > 0 ? 1 : 0;
}

// The name of a pattern "*\<name>" without other wildcards.
std::optional<std::string_view> name_anywhere(const SnpExclusion& e) {
  const std::string_view p = e.pattern;
  if (e.below_directory || p.size() < 3 || p.substr(0, 2) != "*\\") return std::nullopt;
  const std::string_view name = p.substr(2);
  if (name.find_first_of("*?\\") != std::string_view::npos) return std::nullopt;
  return name;
}

bool same_blind(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when the last name of `path` is `name`, without regard to case.
bool ends_with_name(std::string_view path, std::string_view name) {
  const size_t slash = path.rfind('\\');
  return same_blind(slash == std::string_view::npos ? path : path.substr(slash + 1), name);
}

}  // namespace

bool snp_match(std::string_view p, std::string_view q) {
  if (p == "*.*" || q == "*.*" || p == "*" || q == "*") return true;
  size_t i = 0, j = 0;
  while (i < p.size() && j < q.size()) {
    const char a = upper(p[i]), b = upper(q[j]);
    if (a == '*' || b == '*') {
      i = next_dot(p, i);
      j = next_dot(q, j);
      if (i == p.size()) return j == q.size();
      if (j == q.size()) return false;
    } else if (a != '?' && b != '?' && a != b) {
      return false;
    }
    ++i;
    ++j;
  }
  auto at = [](std::string_view s, size_t k) { return k < s.size() ? upper(s[k]) : '\0'; };
  if (at(p, i) == at(q, j)) return true;
  if (at(p, i) == '*') i = next_dot(p, i);
  if (at(q, j) == '*') j = next_dot(q, j);
  return at(p, i) == at(q, j);
}

bool snp_excluded(std::string_view path, const std::vector<SnpExclusion>& exclusions) {
  for (const SnpExclusion& e : exclusions) {
    if (const std::optional<std::string_view> name = name_anywhere(e)) {
      if (ends_with_name(path, *name)) return true;
      continue;
    }
    if (!e.below_directory) {
      if (snp_match(path, e.pattern)) return true;
      continue;
    }
    const std::string_view dir = std::string_view(e.pattern).substr(0, e.pattern.rfind('\\') + 1);
    if (path.size() > dir.size() && same_blind(path.substr(0, dir.size()), dir)) return true;
  }
  return false;
}

int snp_listing_write(std::string_view root, std::string_view listing, bool append) {
  File out = open_file(listing, append ? "a" : "w");
  if (!out) return 24;
  const std::optional<std::string> host = snp_host_path(root);
  std::string lower(root);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::fprintf(out.get(), "0 00000 %s\n", lower.c_str());
  if (!host) {
    SNP_LOG(ENOENT + 1000, 23);
    return 23;
  }
  return list_dir(out.get(), *host, std::string(root), 1);
}

int snp_listing_compare(std::string_view first, std::string_view second, std::string_view difference,
                        const std::vector<SnpExclusion>& exclusions) {
  File old_file = open_file(first, "r");
  if (!old_file) return 24;
  File new_file = open_file(second, "r");
  if (!new_file) return 24;
  File dif = open_file(difference, "w");
  if (!dif) return 24;
  Listing old_side(old_file.get(), first), new_side(new_file.get(), second);
  Merge merge(dif.get(), exclusions);
  if (!old_side.next() || !new_side.next()) return 28;
  while (old_side.line.depth >= 0 || new_side.line.depth >= 0) {
    const int which = order(old_side.line, new_side.line);
    if (which < 0) {
      merge.bring(old_side.line.depth, old_side.previous());
      merge.report("remove", merge.full(old_side.line.name));
    } else {
      merge.bring(new_side.line.depth, new_side.previous());
      if (which > 0) merge.report("add", merge.full(new_side.line.name));
      else if (old_side.line.signature != new_side.line.signature) merge.report("modify", merge.full(old_side.line.name));
    }
    if (which <= 0 && !old_side.next()) return 28;
    if (which >= 0 && !new_side.next()) return 28;
  }
  return 0;
}

int snp_difference_add(std::string_view difference, std::string_view full_path) {
  File dif = open_file(difference, "a");
  if (!dif) return 24;
  Merge::report_entry(dif.get(), "add", std::string(full_path));
  return 0;
}

int snp_listing_of_pass(const SnpPass& pass, std::string_view listing) {
  const std::string path = pass.work_dir + "\\" + std::string(listing);
  SNP_LOG(0, 0, pass.target_drive);
  if (const int rc = snp_listing_write(pass.target_drive, path, false)) return rc;
  if (pass.windows_dir.empty() || upper(pass.windows_dir.front()) == upper(pass.target_drive.front())) return 0;
  SNP_LOG(0, 0, pass.windows_dir);
  return snp_listing_write(pass.windows_dir, path, true);
}

int snp_difference_of_pass(const SnpPass& pass) {
  const std::string& w = pass.work_dir;
  return snp_listing_compare(w + "\\filesys.1st", w + "\\filesys.2nd", w + "\\filesys.dif", pass.exclusions);
}
