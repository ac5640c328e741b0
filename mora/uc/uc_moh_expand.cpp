// The expansion of wild cards and subdirectories into generated object
// headers (uc_ag.h), and the registry of the sub-object lists.
//
// Registry: a sub-object list belongs to the header whose address it is
// registered under, process-wide (tasks are threads), under one mutex. A
// header array that is allocated anew cannot own lists from before (its
// memory was free), so every new array forgets the entries inside it; a
// header read from a change file therefore owns nothing.
//
// Sources: only regular files and directories are examined; a FIFO, a
// device or a socket is never opened (an open of a FIFO would block the
// build). A match that cannot be taken whole fails the expansion with a
// message that names it and says why (saved for the build's answer): a
// FIFO, socket or device, a link that leads nowhere or round in a loop, a
// link out of the folder the top header names, a name longer than the
// format's 255 bytes, and more objects than its 16-bit counts hold. Nothing
// the profile asked for is left out without a word.
//
// Links: links inside the tree are followed (their targets are copied), but a subdirectory that is one of
// the directories being listed above it (same device and inode: a link
// back up the tree) is left out with KVXUC577W; following it would never
// end. The directories being listed are a stack per thread (tasks are
// threads), pushed and popped by each level of the walk.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/uc.h"
#include "mora/co/object.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kName = 256;

std::mutex g_lists_mutex;
std::map<const ag_moh_info*, ag_moh_info*>& lists() {
  static std::map<const ag_moh_info*, ag_moh_info*> owned;
  return owned;
}

void attach(ag_moh_info* moh, ag_moh_info* list) {
  std::lock_guard lock(g_lists_mutex);
  lists()[moh] = list;
}

ag_moh_info* detach(const ag_moh_info* moh) {
  std::lock_guard lock(g_lists_mutex);
  auto it = lists().find(moh);
  if (it == lists().end()) return nullptr;
  ag_moh_info* list = it->second;
  lists().erase(it);
  return list;
}

ag_moh_info* new_headers(CO_CTX ctx, uint16_t count, const char* label) {
  auto* array = uc_alloc<ag_moh_info>(ctx, uint32_t{AG_MOH_LEN} * count, label);
  if (array != nullptr) uc_moh_forget(array, count);
  return array;
}

std::string field(const char (&f)[kName]) { return std::string(bytes::field_get(f)); }

// A directory by device and inode, links followed.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

std::optional<DirId> dir_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// The directory part of a pattern ("." for none).
std::string dir_of(const std::string& pattern) {
  const size_t cut = pattern.rfind('/');
  return cut == std::string::npos ? "." : pattern.substr(0, cut == 0 ? 1 : cut);
}

// The directories whose entries this thread's walk is listing, outermost
// first.
thread_local std::vector<DirId> t_listing;

// The folder the top header of this thread's walk names (resolved): links
// may lead anywhere inside it, never out of it.
thread_local std::string t_root;

// Marks the directory of `pattern` (the part before its last '/') as being
// listed while it lives; the outermost one is the walk's folder.
class Listing {
 public:
  explicit Listing(const std::string& pattern) {
    const std::string dir = dir_of(pattern);
    if (const std::optional<DirId> id = dir_id(dir)) {
      t_listing.push_back(*id);
      pushed_ = true;
    }
    char resolved[PATH_MAX];
    if (t_root.empty() && ::realpath(dir.c_str(), resolved) != nullptr) {
      t_root = resolved;
      root_ = true;
    }
  }
  ~Listing() {
    if (pushed_) t_listing.pop_back();
    if (root_) t_root.clear();
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

 private:
  bool pushed_ = false;
  bool root_ = false;
};

// Whether `path` (resolved) lies inside the resolved directory `root`.
bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// Why a match cannot go into a change file (null: it can be examined as a
// file or a directory). *target gets where a link out of the walk's folder
// leads.
const char* untakable(const std::string& match, std::string* target) {
  struct stat own {};
  if (::lstat(match.c_str(), &own) != 0) {
    errno = 0;
    return nullptr;  // vanished: the examination says it does not exist
  }
  struct stat st {};
  if (::stat(match.c_str(), &st) != 0) {
    const int err = errno;
    errno = 0;
    if (err == ELOOP) return "a symbolic link that leads round in a loop";
    if (err == ENOENT || err == ENOTDIR) return "a symbolic link whose target is not there";
    return nullptr;  // the examination reports it with its code
  }
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISLNK(own.st_mode) && !t_root.empty()) {
    char resolved[PATH_MAX];
    if (::realpath(match.c_str(), resolved) != nullptr && !inside(resolved, t_root)) {
      *target = resolved;
      return "";
    }
  }
  return nullptr;
}

// Whether the directory `path` is one being listed above it.
bool leads_back(const std::string& path) {
  const std::optional<DirId> id = dir_id(path);
  return id && std::find(t_listing.begin(), t_listing.end(), *id) != t_listing.end();
}

// The first "*.*" of a name becomes "*", which ends the name.
void cut_star_dot_star(char (&name)[kName]) {
  if (char* at = std::strstr(name, "*.*")) at[1] = '\0';
}

// The part of `name` from its last separator on; for a name without one,
// "/" and what follows the ")" of its last token (empty without a token).
std::string suffix_of(CO_CTX ctx, const std::string& name, bool source) {
  const size_t sep = name.rfind('/');
  if (sep != std::string::npos) return name.substr(sep);
  if (source) return {};
  const char* last = nullptr;
  for (const char* t = co_find_token(ctx, name.c_str(), static_cast<uint16_t>(name.size())); t != nullptr;
       t = co_find_token(ctx, t + 2, static_cast<uint16_t>(name.size() - static_cast<size_t>(t + 2 - name.c_str()))))
    last = t;
  if (last == nullptr) return {};
  const char* close = std::strchr(last, ')');
  return close == nullptr ? std::string() : "/" + std::string(close + 1);
}

// A token in `name` is opened by "$(" and closed by ")"; `at_start` asks
// for it to stand at the very start.
bool tokens_closed(CO_CTX ctx, const char* name, bool at_start) {
  const char* mark = co_find_token(ctx, name, static_cast<uint16_t>(std::strlen(name)));
  if (mark == nullptr) return true;
  if (at_start && mark != name) return false;
  return std::strchr(mark, ')') != nullptr;
}

uint16_t name_checks(CO_CTX ctx, const ag_moh_info& h) {
  if (h.target_name[0] == '\0') {
    if (co_check_fname(ctx, h.source_name) == 0) {
      co_log2_save(ctx, KVXUC037E, "%s", h.source_name);
      return UC_ERR_PROFILE;
    }
  } else if (!tokens_closed(ctx, h.target_name, false)) {
    co_log2_save(ctx, KVXUC036E, "%s", h.target_name);
    return UC_ERR_PROFILE;
  }
  if ((h.objtype & UC_OT_REMOTE) && h.remote_source[0] != '\0' && !tokens_closed(ctx, h.remote_source, true)) {
    co_log2_save(ctx, KVXUC152E, "%s", h.remote_source);
    return UC_ERR_PROFILE;
  }
  return 0;
}

bool to_expand(const ag_moh_info& h) {
  if (h.objaction == UC_OA_DELETE) return false;
  if (h.objclass == UC_OBJ_WILDCARD) return true;
  return (h.objtype & UC_OT_DIR) && h.incsubdirs == 1 && h.objclass != UC_OBJ_SINGLE;
}

// One level of the tree.
class Level {
 public:
  Level(CO_CTX ctx, uint16_t* total, ag_moh_info* array, const ag_moh_info* parent, const char* src_suffix,
        const char* tgt_suffix, const char* rem_suffix, uint16_t count)
      : ctx_(ctx), total_(total), array_(array), parent_(parent), src_suffix_(src_suffix), tgt_suffix_(tgt_suffix),
        rem_suffix_(rem_suffix), count_(count) {}
  uint16_t run(uc_progress_fn progress, uint16_t start, uint16_t end);

 private:
  uint16_t expand(ag_moh_info& h);
  uint16_t fill(ag_moh_info& h, CO_MATCH* matches, ag_moh_info* generated, const std::string (&patterns)[3]);

  CO_CTX ctx_;
  uint16_t* total_;
  ag_moh_info* array_;
  const ag_moh_info* parent_;
  const char* src_suffix_;
  const char* tgt_suffix_;
  const char* rem_suffix_;
  uint16_t count_;
  uc_progress_fn progress_ = nullptr;
  uint32_t step_ = 0;
  uint32_t scale_ = 0;
};

// The generated headers of `h` from its matches: 0 or a code.
uint16_t Level::fill(ag_moh_info& h, CO_MATCH* matches, ag_moh_info* generated, const std::string (&patterns)[3]) {
  const bool remote = (h.objtype & UC_OT_REMOTE) != 0;
  uint16_t filled = 0;
  for (uint16_t i = 0; i < h.numobj; ++i) {
    // The whole name first: the join below would cut one that does not fit.
    if (matches->next != nullptr) {
      const std::string whole = std::string(matches->name) + matches->next->name;
      if (whole.size() > kName - 1u) {
        co_log2_save(ctx_, KVXUC581E, "%s|%zu", whole.c_str(), whole.size());
        return UC_ERR_NO_SOURCE;
      }
    }
    char match[kName] = {};
    const uint16_t rc = co_next_match(ctx_, matches, match, kName);
    if (rc == CO_RC_NO_MORE_MATCH) break;
    if (rc != 0) return rc;
    ag_moh_info& g = generated[filled];
    cc_ag_init_fhdr(ctx_, &g);
    std::string leads_to;
    if (const char* why = untakable(match, &leads_to)) {
      if (why[0] == '\0')
        co_log2_save(ctx_, KVXUC585E, "%s|%s|%s", match, leads_to.c_str(), t_root.c_str());
      else
        co_log2_save(ctx_, KVXUC580E, "%s|%s", match, why);
      return UC_ERR_NO_SOURCE;
    }
    if (const uint16_t check = uc_source_check(ctx_, match, &g.objtype); check != CO_RC_FILE_EXISTS) {
      if (check == 0)
        co_log2_save(ctx_, KVXCO059E, "%s", match);
      else
        co_log2_save(ctx_, KVXUC034E, "%s|%hx", match, check);
      return UC_ERR_NO_SOURCE;
    }
    if (uint16_t names = moh_build_names(ctx_, match, g.source_name, g.target_name, patterns[0].c_str(),
                                         patterns[1].c_str());
        names != 0 && names != UC_ERR_FN_CASE)
      return names;
    if (remote) {
      char unused[kName] = {};
      if (uint16_t names = moh_build_names(ctx_, match, unused, g.remote_source, patterns[0].c_str(),
                                           patterns[2].c_str());
          names != 0 && names != UC_ERR_FN_CASE)
        return names;
      if (std::strcmp(g.remote_source, g.target_name) == 0) {
        co_log2_save(ctx_, KVXUC153E, "%s|%s", g.remote_source, g.target_name);
        return UC_ERR_PROFILE;
      }
    }
    g.objtype |= h.objtype & (UC_OT_TOKENS | UC_OT_REMOTE);
    g.objclass = UC_OBJ_GENERATED;
    g.objaction = h.objaction;
    g.incsubdirs = h.incsubdirs;
    g.file_info = h.file_info;
    if (to_expand(g) && leads_back(match)) {
      co_log2_save(ctx_, KVXUC577W, "%s", match);
      std::memset(&g, 0, sizeof g);
      uc_progress_step(progress_, &step_, scale_);
      continue;
    }
    ++filled;
  }
  h.numobj = filled;
  return 0;
}

uint16_t Level::expand(ag_moh_info& h) {
  const bool remote = (h.objtype & UC_OT_REMOTE) != 0, dir = (h.objtype & UC_OT_DIR) != 0;
  cut_star_dot_star(h.source_name);
  cut_star_dot_star(h.target_name);
  if (remote) cut_star_dot_star(h.remote_source);
  std::string patterns[3] = {field(h.source_name), field(h.target_name), remote ? field(h.remote_source) : ""};
  if (parent_ != nullptr && dir && parent_->objclass != UC_OBJ_SINGLE) {
    patterns[0] += src_suffix_;
    patterns[1] += tgt_suffix_;
    if (remote) patterns[2] += rem_suffix_;
  }
  for (std::string& p : patterns) {
    if (!dir || p.empty() || p.find_first_of("*?") != std::string::npos) continue;
    char joined[kName] = {};
    co_build_objname(ctx_, p.data(), "*", joined, kName);
    p = joined;
  }
  for (const std::string& p : patterns)
    if (p.size() > kName - 1u) {
      co_log2_save(ctx_, KVXUC581E, "%s|%zu", p.c_str(), p.size());
      return UC_ERR_NO_SOURCE;
    }
  const Listing listing(patterns[0]);

  size_t n = 0;
  CO_MATCH* matches = nullptr;
  if (uint16_t rc = co_start_match(ctx_, patterns[0].c_str(), &n, &matches)) return rc;
  struct Closer {
    CO_CTX ctx;
    CO_MATCH* m;
    ~Closer() {
      if (m != nullptr) co_close_match(ctx, m);
    }
  } closer{ctx_, matches};
  if (n > UINT16_MAX) {
    co_log2_save(ctx_, KVXUC582E, "%s|%zu", dir_of(patterns[0]).c_str(), n);
    return UC_ERR_NO_SOURCE;
  }
  h.numobj = static_cast<uint16_t>(n);
  if (h.numobj == 0) {
    if (parent_ == nullptr) {
      co_log2_save(ctx_, KVXCO059E, "%s", h.source_name);
      return UC_ERR_NO_SOURCE;
    }
    uc_progress_step(progress_, &step_, scale_);
    return 0;
  }
  ag_moh_info* generated = new_headers(ctx_, h.numobj, "UC_MOH_GEN");
  if (generated == nullptr) {
    h.numobj = 0;
    return UC_ERR_NO_MEMORY;
  }
  attach(&h, generated);
  h.sub_marker = 1;
  if (uint16_t rc = fill(h, matches, generated, patterns)) return rc;

  std::string suffixes[3] = {src_suffix_, tgt_suffix_, rem_suffix_};
  if (parent_ == nullptr) {
    suffixes[0] = suffix_of(ctx_, field(h.source_name), true);
    suffixes[1] = suffix_of(ctx_, field(h.target_name), false);
    suffixes[2] = remote ? suffix_of(ctx_, field(h.remote_source), false) : "";
  }
  if (uint16_t rc = ag_expand_moh(ctx_, total_, generated, &h, suffixes[0].c_str(), suffixes[1].c_str(),
                                  suffixes[2].c_str(), h.numobj, nullptr, 0, 0))
    return rc;
  uc_progress_step(progress_, &step_, scale_);
  return 0;
}

uint16_t Level::run(uc_progress_fn progress, uint16_t start, uint16_t end) {
  progress_ = progress;
  uc_progress_begin(start, end, count_, &step_, &scale_);
  for (uint16_t i = 0; i < count_; ++i) {
    ag_moh_info& h = array_[i];
    uint16_t rc = name_checks(ctx_, h);
    if (rc == 0) {
      if (!to_expand(h)) {
        uc_progress_step(progress_, &step_, scale_);
        continue;
      }
      rc = expand(h);
    }
    if (rc != 0) {
      ag_free_moh(ctx_, count_, array_);
      return rc;
    }
  }
  if (uint32_t{*total_} + count_ > UINT16_MAX) {
    co_log2_save(ctx_, KVXUC583E, "%s", parent_ != nullptr ? parent_->source_name : array_[0].source_name);
    ag_free_moh(ctx_, count_, array_);
    return UC_ERR_NO_SOURCE;
  }
  *total_ = static_cast<uint16_t>(*total_ + count_);
  return 0;
}

}  // namespace

void uc_moh_forget(const ag_moh_info* array, uint16_t count) {
  std::lock_guard lock(g_lists_mutex);
  auto& owned = lists();
  owned.erase(owned.lower_bound(array), owned.lower_bound(array + count));
}

ag_moh_info* uc_moh_subobjects(const ag_moh_info* moh) {
  std::lock_guard lock(g_lists_mutex);
  auto it = lists().find(moh);
  return it == lists().end() ? nullptr : it->second;
}

uint16_t uc_source_check(CO_CTX ctx, const char* path, uint16_t* type) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  *type = UC_OT_FILE;
  if (st.type() == fs::file_type::not_found) return 0;
  if (!ec && !fs::is_regular_file(st) && !fs::is_directory(st)) return UC_SRC_SPECIAL;
  // A regular file that the status found is there: a trial open would only
  // say so again (one that may not be opened exists all the same), and the
  // build's own open of it reports whatever stops the copy.
  if (!ec && fs::is_regular_file(st)) {
    *type = CO_OBJ_FILE;
    return CO_RC_FILE_EXISTS;
  }
  return co_check_obj(ctx, path, type);
}

uint16_t ag_expand_moh(CO_CTX ctx, uint16_t* total, ag_moh_info* array, const ag_moh_info* parent,
                       const char* src_suffix, const char* tgt_suffix, const char* rem_suffix, uint16_t count,
                       uc_progress_fn progress, uint16_t start, uint16_t end) {
  uc_ver_reg(ctx);
  return Level(ctx, total, array, parent, src_suffix, tgt_suffix, rem_suffix, count).run(progress, start, end);
}

void ag_free_moh(CO_CTX ctx, uint16_t count, ag_moh_info* array) {
  for (uint16_t i = 0; i < count; ++i) {
    ag_moh_info* list = detach(&array[i]);
    if (list == nullptr) continue;
    ag_free_moh(ctx, array[i].numobj, list);
    co_free_int(ctx, list, "ag_free_moh");
    array[i].sub_marker = 0;
  }
}

uint16_t uc_ag_expand_moh(CO_CTX ctx, uint16_t count, ag_moh_info* array, uint16_t* total, uc_progress_fn progress,
                          uint16_t start, uint16_t end) {
  uc_ver_reg(ctx);
  *total = 0;
  // Lists of an earlier expansion are replaced.
  ag_free_moh(ctx, count, array);
  const uint16_t rc = ag_expand_moh(ctx, total, array, nullptr, "", "", "", count, progress, start, end);
  return rc == 0 ? 0 : UC_ERR_WCARDS;
}

uint16_t uc_ag_clear_moh(CO_CTX ctx, uint16_t count, ag_moh_info* array) {
  uc_ver_reg(ctx);
  ag_free_moh(ctx, count, array);
  return 0;
}

uint16_t moh_build_names(CO_CTX ctx, const char* match, char* source, char* target, const char* src_pattern,
                         const char* tgt_pattern) {
  bytes::field_put(source, kName, std::string_view(match));
  if (tgt_pattern[0] == '\0') {
    bytes::field_put(target, kName, std::string_view(match));
    return 0;
  }
  auto parts = [](const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
      if (c == '*' || c == '?') out.emplace_back();
      else out.back() += c;
    }
    return out;
  };
  const std::string name = std::string(match) + "!";
  const std::vector<std::string> src = parts(std::string(src_pattern) + "!");
  const std::vector<std::string> tgt = parts(std::string(tgt_pattern) + "!");
  uint16_t rc = 0;
  std::string result;
  size_t pos = 0;
  for (size_t t = 0, s = 0;; ++s) {
    if (t < tgt.size()) result += tgt[t++];
    pos = std::min(pos + src[s].size(), name.size());
    if (s + 1 >= src.size()) break;
    const std::string& next = src[s + 1];
    if (co_validate_fn_case(ctx, next.c_str()) != 0) {
      co_log2_save(ctx, KVXUC126E, "%s", next.c_str());
      rc = UC_ERR_FN_CASE;
    }
    // The next literal part, searched character by character.
    size_t at = pos;
    while (at < name.size() && name.compare(at, next.size(), next) != 0)
      at = static_cast<size_t>(co_next_char(ctx, name.c_str() + at) - name.c_str());
    if (at >= name.size()) break;
    result += name.substr(pos, at - pos);
    pos = at;
  }
  result += name.substr(pos);
  result.pop_back();
  if (result.size() > kName - 1u) {
    co_log2_save(ctx, KVXUC581E, "%s|%zu", result.c_str(), result.size());
    return UC_ERR_NO_SOURCE;
  }
  bytes::field_put(target, kName, std::string_view(result));
  return rc;
}
