// Directories, name matching and paths. A listing reads its directory when
// it is opened (".", ".." first, then byte order) and is recorded in the
// task's file chain at the end; match lists belong to their caller.
#include "mora/co/dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/inout.h"
#include "mora/co/msg/file.h"
#include "mora/co/msg/memory.h"
#include "platform/fault.h"
#include "mora/co/co_rc.h"
#include "mora/co/env.h"
#include "mora/co/file.h"
#include "mora/co/mbs.h"

using co_internal::Inout;
using co_internal::kCompCO;

// A directory listing: the entries read when it was opened, the next one to
// give, and the path it was opened under.
struct CO_DIR {
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

constexpr size_t kName = 256;

// Byte length of the character at p (at least 1 for a non-terminator).
size_t char_len(const char* p) {
  std::mbstate_t st{};
  size_t n = std::mbrlen(p, MB_LEN_MAX, &st);
  if (n == 0) return 0;
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return 1;
  return n;
}

// The longest prefix of s of at most `limit` bytes made of whole characters.
size_t whole_chars(const std::string& s, size_t limit) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t n = char_len(s.c_str() + pos);
    if (n == 0 || pos + n > limit) break;
    pos += n;
  }
  return pos;
}

// Position of the last '/' of s found by walking it character by character;
// npos for none.
size_t last_sep(const std::string& s) {
  size_t found = std::string::npos;
  for (size_t pos = 0; pos < s.size();) {
    if (s[pos] == '/') found = pos;
    size_t n = char_len(s.c_str() + pos);
    pos += n ? n : 1;
  }
  return found;
}

bool has_wild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Wide form of a multibyte string (invalid bytes are taken one by one).
std::wstring widen(const char* s) {
  std::wstring w;
  std::mbstate_t st{};
  while (*s) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, s, MB_LEN_MAX, &st);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      wc = static_cast<unsigned char>(*s);
      n = 1;
      st = {};
    }
    w.push_back(wc);
    s += n;
  }
  return w;
}

bool wild(const wchar_t* p, const wchar_t* n) {
  const wchar_t* star = nullptr;
  const wchar_t* back = nullptr;
  while (*n) {
    if (*p == L'*') {
      star = ++p;
      back = n;
    } else if (*p == L'?' || *p == *n) {
      ++p;
      ++n;
    } else if (star) {
      p = star;
      n = ++back;
    } else {
      return false;
    }
  }
  while (*p == L'*') ++p;
  return *p == 0;
}

// Reads a directory: "." and ".." first, the other names in byte order.
// Returns 0 or errno.
int read_names(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return errno;
  std::vector<std::string> rest;
  bool dot = false, dotdot = false;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0)
      dot = true;
    else if (std::strcmp(e->d_name, "..") == 0)
      dotdot = true;
    else
      rest.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  if (err) return err;
  std::sort(rest.begin(), rest.end());
  out.clear();
  if (dot) out.emplace_back(".");
  if (dotdot) out.emplace_back("..");
  out.insert(out.end(), rest.begin(), rest.end());
  return 0;
}

// Directory part and last component of a pattern ("x*" -> "" and "x*";
// "/x*" -> "/" and "x*").
void split_pattern(const std::string& path, std::string& dir, std::string& leaf) {
  size_t s = last_sep(path);
  if (s == std::string::npos) {
    dir.clear();
    leaf = path;
  } else {
    dir = path.substr(0, s == 0 ? 1 : s);
    leaf = path.substr(s + 1);
  }
}

CO_FILE_REC*& chain(CO_CTX ctx) { return co_tcb(ctx)->task_file; }

// The levels of a path with ".", ".." and empty levels resolved lexically;
// ".." never climbs above the first level.
std::vector<std::string> levels(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts;
}

// Lexical normal form of an absolute path: no ".", "..", or empty levels.
std::string normalise(const std::string& abs) {
  std::string r;
  for (auto& p : levels(abs)) r += "/" + p;
  return r.empty() ? "/" : r;
}

// The levels of an object name with "." and empty levels dropped and ".."
// taken back inside the name only, so that it never leaves its base.
std::string confine(const char* name) {
  std::vector<std::string> parts = levels(name);
  std::string r;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) r += '/';
    r += parts[k];
  }
  // A name that ends in '/' keeps it (a directory named as such).
  std::string_view s = name;
  if (!r.empty() && !s.empty() && s.back() == '/') r += '/';
  return r;
}

// The platform's wildcards: '*' any run (also none), '?' one character;
// "*.*" names every entry.
bool wild_match(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  std::wstring p = widen(pattern), n = widen(name);
  return wild(p.c_str(), n.c_str());
}

}  // namespace

// ---------------------------------------------------------------- listings

uint16_t co_opendir(CO_CTX ctx, const char* path, CO_DIR** handle, uint16_t log) {
  Inout io(ctx, "co_opendir");
  const char* fn = "co_opendir";
  *handle = nullptr;
  std::string p = path;
  std::string dir, leaf;
  split_pattern(p, dir, leaf);
  // Names here may hold '*' and '?': a path that names an existing entry is
  // that entry, never a pattern, so that what an install wrote is listed
  // (and taken back) as written.
  struct stat named {};
  bool pattern = has_wild(leaf) && ::lstat(path, &named) != 0;
  errno = 0;
  if (!pattern) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
      int err = errno;
      errno = 0;
      if (err == ENOENT || err == ENOTDIR) {
        if (log) co_log2(ctx, KVXDB022W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
        return io.ret(CO_RC_NOT_DIR);
      }
      if (log) co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path, fn);
      return io.ret(DBE_IO_ERROR);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (log) co_log2(ctx, KVXDB022W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
      return io.ret(CO_RC_NOT_DIR);
    }
  }
  auto* listing = new (std::nothrow) CO_DIR;
  if (!listing) {
    co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%zu", "CO_OPENDIR  ", sizeof(CO_DIR));
    return io.ret(DBE_IO_ERROR);
  }
  std::vector<std::string> all;
  int err = read_names(pattern ? dir : p, all);
  bool none_match = false;
  if (err == 0 && pattern) {
    for (auto& n : all)
      if (wild_match(leaf.c_str(), n.c_str())) listing->names.push_back(n);
    none_match = listing->names.empty();
  } else if (err == 0) {
    listing->names = std::move(all);
  }
  if (err != 0 || none_match) {
    delete listing;
    errno = 0;
    if (err == ENOENT || err == ENOTDIR) {
      if (log) co_log2(ctx, KVXDB022W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
      return io.ret(CO_RC_NOT_DIR);
    }
    if (log) co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err ? err : ENOENT, path, fn);
    return io.ret(DBE_IO_ERROR);
  }
  auto* rec = new (std::nothrow) CO_FILE_REC{};
  if (!rec) {
    co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%zu", "file control block",
            sizeof(CO_FILE_REC));
    co_exit_immediate(0);
  }
  co::bytes::field_put(rec->name, path);
  rec->handle = -1;
  rec->dir_handle = listing;
  rec->type = MRX_DIR;
  rec->temp = 0;
  CO_FILE_REC** tail = &chain(ctx);
  while (*tail) tail = &(*tail)->next;
  *tail = rec;
  *handle = listing;
  return io.ret<uint16_t>(0);
}

uint16_t co_readdir(CO_CTX ctx, CO_DIR** handle, char* name, uint16_t length) {
  Inout io(ctx, "co_readdir");
  CO_DIR* d = handle ? *handle : nullptr;
  if (!d) {
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", EBADF, "INVALID", "co_readdir");
    return io.ret(DBE_IO_ERROR);
  }
  if (d->next >= d->names.size()) return io.ret(DBE_END_OF_LIST);
  const std::string& n = d->names[d->next++];
  if (length > 0) {
    size_t k = whole_chars(n, length - 1u);
    std::memcpy(name, n.data(), k);
    name[k] = 0;
  }
  return io.ret<uint16_t>(0);
}

uint16_t co_closedir(CO_CTX ctx, CO_DIR** handle) {
  Inout io(ctx, "co_closedir");
  CO_DIR* d = handle ? *handle : nullptr;
  CO_FILE_REC* prev = nullptr;
  for (CO_FILE_REC* r = chain(ctx); r; prev = r, r = r->next) {
    if (r->type == MRX_DIR && r->dir_handle == d) {
      if (prev)
        prev->next = r->next;
      else
        chain(ctx) = r->next;
      delete r;
      delete d;
      *handle = nullptr;
      return io.ret<uint16_t>(0);
    }
  }
  co_trc2(ctx, 5, kCompCO, "co_closedir", "file %d not open in this task", -1);
  return io.ret<uint16_t>(0);
}

uint16_t co_get_dirname(CO_CTX ctx, CO_DIR* handle, char* name_out) {
  Inout io(ctx, "co_get_dirname");
  for (CO_FILE_REC* r = chain(ctx); r; r = r->next) {
    if (r->type == MRX_DIR && r->dir_handle == handle) {
      std::memcpy(name_out, r->name, sizeof r->name);
      return io.ret<uint16_t>(0);
    }
  }
  co_trc2(ctx, 4, kCompCO, "co_get_dirname", "directory %d not open in this task", -1);
  return io.ret(CO_RC_FILE_NOT_FOUND);
}

uint16_t co_mkdir(CO_CTX ctx, const char* path) {
  Inout io(ctx, "co_mkdir");
  if (plat::fault_call(plat::kFaultFiles, plat::kFaultMkdir, [&] { return ::mkdir(path, 0777); }) != 0) {
    int err = errno;
    errno = 0;
    if (err == EEXIST) {
      co_log2(ctx, KVXDB021W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
      return io.ret(CO_RC_FILE_EXISTS);
    }
    if (err == ENOSPC) {
      co_log2(ctx, KVXCO318E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", path, err);
      return io.ret(DBE_DISK_FULL);
    }
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path, "co_mkdir");
    return io.ret(DBE_IO_ERROR);
  }
  return io.ret<uint16_t>(0);
}

uint16_t co_rmdir(CO_CTX ctx, const char* path) {
  Inout io(ctx, "co_rmdir");
  // A read-only directory is made writable for its owner first (never
  // through a link), as the removal of a protected directory expects.
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    if (::chmod(path, (st.st_mode & 07777) | S_IWUSR) != 0)
      co_trc2(ctx, 4, kCompCO, "co_rmdir", "SetFileAttributes failed: File %s, Return Code %lu", path,
              static_cast<unsigned long>(errno));
  }
  if (::rmdir(path) != 0) {
    int err = errno;
    errno = 0;
    switch (err) {
      case ENOENT:
      case ENOTDIR:
        co_log2(ctx, KVXDB022W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
        return io.ret(CO_RC_NOT_DIR);
      case EACCES:
      case EPERM:
        co_log2(ctx, KVXDB016W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
        return io.ret(CO_RC_ACCESS_DENIED);
      case EEXIST:
      case ENOTEMPTY:
        co_log2(ctx, KVXDB030W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
        return io.ret(CO_RC_DIR_NOT_EMPTY);
      default:
        co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path, "co_rmdir");
        return io.ret(DBE_IO_ERROR);
    }
  }
  return io.ret<uint16_t>(0);
}

// ---------------------------------------------------------------- matching

uint16_t co_close_match(CO_CTX ctx, CO_MATCH* handle) {
  Inout io(ctx, "co_close_match");
  while (handle) {
    CO_MATCH* next = handle->next;
    delete handle;
    handle = next;
  }
  return io.ret<uint16_t>(0);
}

uint16_t co_start_match(CO_CTX ctx, const char* pattern, size_t* count, CO_MATCH** handle) {
  Inout io(ctx, "co_start_match");
  *count = 0;
  *handle = nullptr;
  std::string p = pattern, dir, leaf;
  split_pattern(p, dir, leaf);
  // The node's directory: the parent and '/'; a pattern without a directory
  // lists the current directory and gives bare names.
  std::string node_dir;
  if (last_sep(p) != std::string::npos) {
    char parent[kName * 2];
    std::snprintf(parent, sizeof parent, "%s", pattern);
    co_get_parentobj(ctx, parent, nullptr);
    node_dir = std::string(parent) + "/";
  }
  std::vector<std::string> all, hits;
  int err = read_names(dir, all);
  if (err == 0)
    for (auto& n : all)
      if (wild_match(leaf.c_str(), n.c_str())) hits.push_back(n);
  size_t first = 0;
  while (first < hits.size() && (hits[first] == "." || hits[first] == "..")) ++first;
  if (first >= hits.size()) {
    co_trc2(ctx, 4, kCompCO, "co_start_match", "Error %d in searching %s ", err ? err : ENOENT, pattern);
    return io.ret<uint16_t>(0);
  }
  auto* head = new (std::nothrow) CO_MATCH{};
  if (!head) return io.ret(CO_RC_NO_MEMORY);
  std::snprintf(head->name, sizeof head->name, "%s", node_dir.c_str());
  CO_MATCH* tail = head;
  size_t n = 0;
  for (size_t i = first; i < hits.size(); ++i) {
    auto* node = new (std::nothrow) CO_MATCH{};
    if (!node) {
      co_close_match(ctx, head);
      return io.ret(CO_RC_NO_MEMORY);
    }
    std::snprintf(node->name, sizeof node->name, "%s", hits[i].c_str());
    tail->next = node;
    tail = node;
    ++n;
  }
  *count = n;
  *handle = head;
  return io.ret<uint16_t>(0);
}

uint16_t co_start_match(CO_CTX ctx, const char* pattern, int16_t* count, CO_MATCH** handle) {
  size_t n = 0;
  const uint16_t rc = co_start_match(ctx, pattern, &n, handle);
  // The list is whole; only the count stops at what 16 bits hold.
  *count = static_cast<int16_t>(std::min<size_t>(n, INT16_MAX));
  return rc;
}

uint16_t co_next_match(CO_CTX ctx, CO_MATCH* handle, char* name, uint16_t length) {
  Inout io(ctx, "co_next_match");
  if (!handle || !handle->next) {
    co_trc2(ctx, 2, kCompCO, "co_next_match", "End of list");
    return io.ret(CO_RC_NO_MORE_MATCH);
  }
  CO_MATCH* node = handle->next;
  if (handle->name[0] == 0) {
    std::string n = node->name;
    size_t k = length ? whole_chars(n, length - 1u) : 0;
    if (length) {
      std::memcpy(name, n.data(), k);
      name[k] = 0;
    }
  } else {
    co_build_objname(ctx, handle->name, node->name, name, length);
  }
  handle->next = node->next;
  delete node;
  return io.ret<uint16_t>(0);
}

// ---------------------------------------------------------------- paths

void co_build_objname(CO_CTX ctx, char* base, const char* name, char* destination, uint16_t length) {
  Inout io(ctx, "co_build_objname");
  if (length == 0) return;
  char* b = destination ? destination : base;
  std::string r = base;
  if ((r.empty() || r.back() != '/') && r.size() + 1 < length) r += '/';
  r += confine(name);
  size_t k = whole_chars(r, length - 1u);
  std::memmove(b, r.data(), k);
  b[k] = 0;
}

void co_get_parentobj(CO_CTX ctx, char* path, char* destination) {
  Inout io(ctx, "co_get_parentobj");
  char* p = path;
  if (destination) {
    std::memmove(destination, path, std::strlen(path) + 1);
    p = destination;
  }
  size_t s = last_sep(p);
  if (s == std::string::npos) {
    co_trc2(ctx, 2, kCompCO, "co_get_parentobj", "No parent directories specified");
    p[0] = 0;
  } else {
    p[s] = 0;
  }
}

void co_get_dflt_path(CO_CTX ctx, char* path) {
  Inout io(ctx, "co_get_dflt_path");
  std::strcpy(path, "/");
}

uint16_t co_check_fname(CO_CTX ctx, const char* name) {
  Inout io(ctx, "co_check_fname");
  return io.ret<uint16_t>(name && name[0] == '/' ? 1 : 0);
}

uint16_t co_validate_fn_case(CO_CTX ctx, const char*) {
  Inout io(ctx, "co_validate_fn_case");
  return io.ret<uint16_t>(0);
}

uint16_t co_qualify_fnam(CO_CTX ctx, char* name) {
  Inout io(ctx, "co_qualify_fnam");
  if (name[0] == '$') return io.ret<uint16_t>(0);
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) {
    int err = errno;
    errno = 0;
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, name, "co_qualify_fnam");
    return io.ret(DBE_IO_ERROR);
  }
  std::string full = normalise(name[0] == '/' ? std::string(name) : std::string(cwd) + "/" + name);
  if (full.size() >= kName) {
    co_log2(ctx, KVXDB055E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", name, 256, cwd);
    return io.ret(CO_RC_NAME_TOO_LONG);
  }
  std::memcpy(name, full.c_str(), full.size() + 1);
  return io.ret<uint16_t>(0);
}

namespace {

// The fault point of the free-space query: tests make a disk look fuller
// than it is for a process they start (KVX_DISK_FREE_BYTES, in bytes). It
// can only lower what is reported; a value that is not a plain number is
// ignored.
uint64_t free_bytes_cap() { return co_env_below("KVX_DISK_FREE_BYTES", UINT64_MAX); }

// The free bytes of the file system that holds the path, or its nearest
// existing parent, lowered to the test cap. 0 or DBE_IO_ERROR (logged).
uint16_t free_space(CO_CTX ctx, const char* fn, std::string at, uint64_t* free_bytes) {
  struct statvfs vfs {};
  while (::statvfs(at.c_str(), &vfs) != 0) {
    int err = errno;
    size_t s = last_sep(at);
    if (err != ENOENT || at == "/" || at == ".") {
      errno = 0;
      co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, at.c_str(), fn);
      return DBE_IO_ERROR;
    }
    at = s == std::string::npos ? "." : s == 0 ? "/" : at.substr(0, s);
  }
  *free_bytes = std::min(uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize), free_bytes_cap());
  return 0;
}

}  // namespace

uint16_t co_disk_space(CO_CTX ctx, char* path, uint32_t* free_bytes, uint32_t* second) {
  Inout io(ctx, "co_disk_space");
  if (path[0] == 0) std::strcpy(path, ".");
  uint64_t bytes = 0;
  if (uint16_t rc = free_space(ctx, "co_disk_space", path, &bytes)) return io.ret(rc);
  *free_bytes = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
  if (second) *second = 0;
  return io.ret<uint16_t>(0);
}

uint16_t co_disk_space64(CO_CTX ctx, const char* path, uint64_t* free_bytes) {
  Inout io(ctx, "co_disk_space64");
  if (uint16_t rc = free_space(ctx, "co_disk_space64", path[0] ? path : ".", free_bytes)) return io.ret(rc);
  return io.ret<uint16_t>(0);
}

uint16_t co_full_path(CO_CTX ctx, char* name) {
  Inout io(ctx, "co_full_path");
  std::string n = name;
  std::string found;
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (n.find('/') != std::string::npos) {
    if (runnable(n)) found = n;
  } else {
    // The system's search order for programs: the directory of the running
    // program, then PATH.
    std::vector<std::string> dirs;
    char self[PATH_MAX];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
      self[len] = 0;
      std::string s = self;
      dirs.push_back(s.substr(0, s.rfind('/')));
    }
    const char* env = std::getenv("PATH");
    std::string pathv = env ? env : "";
    size_t i = 0;
    while (i <= pathv.size()) {
      size_t j = pathv.find(':', i);
      if (j == std::string::npos) j = pathv.size();
      dirs.push_back(j > i ? pathv.substr(i, j - i) : ".");
      i = j + 1;
    }
    std::vector<std::string> names{n};
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".exe") == 0) names.push_back(n.substr(0, n.size() - 4));
    for (auto& d : dirs) {
      for (auto& nm : names) {
        if (runnable(d + "/" + nm)) {
          found = d + "/" + nm;
          break;
        }
      }
      if (!found.empty()) break;
    }
  }
  if (found.empty() || found.size() >= 260) {
    co_trc2(ctx, 2, kCompCO, "co_full_path", "SearchPath failed, rc=%d", ENOENT);
    return io.ret<uint16_t>(0);
  }
  if (found[0] != '/') {
    char buf[kName * 2];
    std::snprintf(buf, sizeof buf, "%s", found.c_str());
    found = buf;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) found = normalise(std::string(cwd) + "/" + found);
  }
  std::snprintf(name, 260, "%s", found.c_str());
  return io.ret<uint16_t>(1);
}

uint16_t co_check_beneath(CO_CTX ctx, const char* root, const char* path) {
  Inout io(ctx, "co_check_beneath");
  char rbuf[PATH_MAX];
  if (!::realpath(root, rbuf)) {
    int err = errno;
    errno = 0;
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, root, "co_check_beneath");
    return io.ret(DBE_IO_ERROR);
  }
  std::string r = rbuf;
  // Resolve the longest existing part of the path; the rest cannot hold a
  // link yet and is taken lexically.
  std::string p = path[0] == '/' ? path : [&] {
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
  }();
  std::string tail;
  std::string head = p;
  char buf[PATH_MAX];
  while (!::realpath(head.c_str(), buf)) {
    size_t s = head.rfind('/');
    if (s == std::string::npos || head == "/") break;
    tail = head.substr(s) + tail;
    head = s == 0 ? "/" : head.substr(0, s);
  }
  std::string resolved = normalise(std::string(::realpath(head.c_str(), buf) ? buf : head.c_str()) + tail);
  bool inside = resolved == r || (resolved.size() > r.size() && resolved.compare(0, r.size(), r) == 0 &&
                                  (r == "/" || resolved[r.size()] == '/'));
  if (!inside) {
    co_trc2(ctx, 4, kCompCO, "co_check_beneath", "%s resolves to %s outside %s", path, resolved.c_str(),
            r.c_str());
    co_log2(ctx, KVXDB016W, nullptr, CO_MSG_LOG, nullptr, "%s", path);
    return io.ret(CO_RC_ACCESS_DENIED);
  }
  return io.ret<uint16_t>(0);
}

namespace {

// The lexical form of an absolute path: ".", ".." and empty levels resolved.
std::string lexical(CO_CTX ctx, const std::string& path) {
  char root[] = "/";
  char out[256];
  co_build_objname(ctx, root, path.c_str(), out, sizeof out);
  std::string r = out;
  if (r.size() > 1 && r.back() == '/') r.pop_back();  // a directory named with its separator
  return r;
}

bool under(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

bool co_inside_dirs(CO_CTX ctx, const char* name, const std::vector<std::string>& dirs) {
  if (name[0] != '/') return false;
  const std::string path = lexical(ctx, name);
  for (const std::string& dir : dirs) {
    if (dir.empty() || dir[0] != '/' || !under(path, lexical(ctx, dir))) continue;
    if (co_check_beneath(ctx, dir.c_str(), name) == 0) return true;
  }
  return false;
}
