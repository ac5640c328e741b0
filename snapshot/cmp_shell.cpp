// The desktop photo and its comparison (see cmp_shell.h).
#include "snapshot/cmp_shell.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/drive_path.h"
#include "platform/shell/shell.h"
#include "snapshot/dbcs.h"
#include "snapshot/mod_file.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"

namespace {

constexpr uint32_t kDesktop = 1, kStartMenu = 2;
constexpr uint32_t kFolder = 1, kShortcut = 2;
constexpr size_t kFolderBytes = 1308, kShortcutBytes = 1572;
constexpr size_t kFolderCompared = 1044, kShortcutCompared = 1308;
constexpr size_t kHeaderBytes = 16, kText = 260, kTypeNameText = 520, kTypeNameUsed = 80;
constexpr int kRecord = 1, kCompare = 2;

// The shell's attribute bits as the first platform numbers them.
constexpr uint32_t kAttrLink = 0x00010000, kAttrReadOnly = 0x00040000, kAttrFolder = 0x20000000,
                   kAttrFileSystem = 0x40000000;

// Folder and shortcut record fields: offsets.
constexpr size_t kPath = 0, kFolderAttrs = 260, kFolderDisplay = 264, kFolderType = 524, kFolderIcon = 1044,
                 kFolderIconIndex = 1304;
constexpr size_t kLinkTarget = 260, kLinkDescription = 520, kLinkWorkDir = 780, kLinkArguments = 1040,
                 kLinkHotKey = 1300, kLinkShow = 1304, kLinkIcon = 1308, kLinkIconIndex = 1568;

using Bytes = std::vector<uint8_t>;

void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A text into a zero-filled field, cut so that its NUL fits and no
// double-byte character is split.
void put_text(Bytes& b, size_t at, size_t size, std::string_view text) {
  size_t n = 0;
  while (n < text.size()) {
    const size_t step = dbcs_is_lead(uint8_t(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step >= size) break;
    n += step;
  }
  std::memcpy(b.data() + at, text.data(), n);
}
std::string get_text(const Bytes& b, size_t at, size_t size) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, size));
}

struct Record {
  uint32_t origin = 0, found = 0, type = 0;
  Bytes bytes;
  long at = 0;  // offset of its header in the photo
};

size_t record_bytes(uint32_t type) { return type == kFolder ? kFolderBytes : kShortcutBytes; }

// The photo file, read header by header.
class Photo {
 public:
  int open(std::string_view name, const char* mode) {
    name_ = std::string(name);
    const std::optional<std::string> host = snp_host_path(name);
    file_.reset(host ? std::fopen(host->c_str(), mode) : nullptr);
    if (!file_) {
      SNP_LOG(errno + 1000, 24, name_);
      return 24;
    }
    return 0;
  }
  int append(uint32_t origin, uint32_t type, const Bytes& bytes) {
    Bytes header(kHeaderBytes, 0);
    put_u32(header, 0, origin);
    put_u32(header, 8, type);
    put_u32(header, 12, uint32_t(bytes.size()));
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 || std::fwrite(header.data(), 1, kHeaderBytes, file_.get()) != kHeaderBytes ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
      return write_failed();
    return 0;
  }
  int rewind() { return std::fseek(file_.get(), 0, SEEK_SET) == 0 ? 0 : read_failed(); }
  // The next record: 0, 1 at the end, or 28 for a record that is cut or
  // breaks the layout.
  int next(Record& r) {
    uint8_t header[kHeaderBytes];
    r.at = std::ftell(file_.get());
    const size_t got = std::fread(header, 1, kHeaderBytes, file_.get());
    if (got == 0 && std::feof(file_.get())) return 1;
    r.origin = get_u32(header);
    r.found = get_u32(header + 4);
    r.type = get_u32(header + 8);
    const uint32_t length = get_u32(header + 12);
    if (got != kHeaderBytes || (r.type != kFolder && r.type != kShortcut) || length != record_bytes(r.type))
      return read_failed();
    r.bytes.assign(length, 0);
    return std::fread(r.bytes.data(), 1, length, file_.get()) == length ? 0 : read_failed();
  }
  // Sets the found flag of the record just read.
  int mark_found(const Record& r) {
    const uint8_t one[4] = {1, 0, 0, 0};
    const long after = r.at + long(kHeaderBytes + r.bytes.size());
    if (std::fseek(file_.get(), r.at + 4, SEEK_SET) != 0 || std::fwrite(one, 1, 4, file_.get()) != 4 ||
        std::fseek(file_.get(), after, SEEK_SET) != 0)
      return write_failed();
    return 0;
  }
  // The record of `type` whose path is `path` (the same bytes first, else
  // the same but for case), marked found: 0, 1 when there is none, or the
  // error.
  int find(uint32_t type, const std::string& path, Record& match) {
    if (int rc = rewind()) return rc;
    std::optional<Record> like;
    Record r;
    int rc = 0;
    while ((rc = next(r)) == 0) {
      if (r.type != type) continue;
      const std::string recorded = get_text(r.bytes, kPath, kText);
      if (recorded == path) {
        like = r;
        break;
      }
      if (!like && dbcs_stricmp(recorded.c_str(), path.c_str()) == 0) like = r;
    }
    if (rc > 1) return rc;
    if (!like) return 1;
    match = *like;
    return mark_found(match);
  }

 private:
  int read_failed() {
    SNP_LOG(errno + 1000, 28, name_);
    return 28;
  }
  int write_failed() {
    SNP_LOG(errno + 1000, 26, name_);
    return 26;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
  std::string name_;
};

// One run of either mode: the photo, the modification file and the section
// line still to be written before the first statement under it.
struct Run {
  Photo photo;
  int mode = kRecord;
  std::string mod_path, pending;
};

int write_statement(Run& run, const std::function<int(std::string_view)>& write) {
  if (!run.pending.empty()) {
    std::string section = run.pending;
    if (int rc = mod_write_section(section, run.mod_path)) return rc;
    run.pending.clear();
  }
  return write(run.mod_path);
}

// ---- What the shell says of an entry ----

struct Item {
  std::string name, path;  // the entry's name; its full name in drive form
  uint32_t attributes = 0;
};

bool is_link_name(std::string_view name) {
  return name.size() > 4 && strcasecmp(std::string(name.substr(name.size() - 4)).c_str(), ".lnk") == 0;
}

// The attribute bits of an entry; 0 for a link or anything but a file or
// directory. nullopt when the machine cannot say (errno set).
std::optional<uint32_t> attributes_of(const std::string& host, std::string_view name) {
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::nullopt;
  const uint32_t read_only = (st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) return kAttrFolder | kAttrFileSystem | read_only;
  if (!S_ISREG(st.st_mode)) return 0;
  return (is_link_name(name) ? kAttrLink : 0) | kAttrFileSystem | read_only;
}

// The entries of a folder, in the order of their names; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> entries_of(const std::string& folder) {
  const std::optional<std::string> host = snp_host_path(folder);
  if (!host) return std::nullopt;
  std::optional<std::vector<SnpEntry>> entries = snp_list_entries(*host, "*", "*");
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const SnpEntry& e : *entries)
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Records ----

std::optional<Bytes> folder_record(const Item& item) {
  if (item.path.size() >= kText) return std::nullopt;
  Bytes b(kFolderBytes, 0);
  put_text(b, kPath, kText, item.path);
  put_u32(b, kFolderAttrs, item.attributes);
  put_text(b, kFolderDisplay, kText, item.name);
  put_text(b, kFolderType, std::min(kTypeNameText, kTypeNameUsed + 1), "File Folder");
  return b;
}

std::optional<Bytes> shortcut_record(const Item& item) {
  const std::optional<std::string> host = snp_host_path(item.path);
  plat::shell::ShellLink link;
  if (item.path.size() >= kText || !host || plat::shell::load_link(*host, link) != 0) return std::nullopt;
  Bytes b(kShortcutBytes, 0);
  put_text(b, kPath, kText, item.path);
  put_text(b, kLinkTarget, kText, link.target);
  put_text(b, kLinkDescription, kText, link.description);
  put_text(b, kLinkWorkDir, kText, link.work_dir);
  put_text(b, kLinkArguments, kText, link.arguments);
  b[kLinkHotKey] = uint8_t(link.hot_key);
  b[kLinkHotKey + 1] = uint8_t(link.hot_key >> 8);
  put_u32(b, kLinkShow, uint32_t(link.show_command));
  put_text(b, kLinkIcon, kText, link.icon_file);
  put_u32(b, kLinkIconIndex, uint32_t(link.icon_index));
  return b;
}

int create_statement(Run& run, uint32_t type, const Bytes& b) {
  const std::string path = get_text(b, kPath, kText);
  if (type == kFolder)
    return write_statement(run, [&](std::string_view m) {
      return mod_write_create_folder(m, path, get_text(b, kFolderDisplay, kText), get_text(b, kFolderIcon, kText),
                                     int(get_u32(b.data() + kFolderIconIndex)));
    });
  plat::shell::ShellLink link;
  link.target = get_text(b, kLinkTarget, kText);
  link.description = get_text(b, kLinkDescription, kText);
  link.work_dir = get_text(b, kLinkWorkDir, kText);
  link.arguments = get_text(b, kLinkArguments, kText);
  link.icon_file = get_text(b, kLinkIcon, kText);
  link.icon_index = int(get_u32(b.data() + kLinkIconIndex));
  link.hot_key = uint16_t(b[kLinkHotKey] | b[kLinkHotKey + 1] << 8);
  return write_statement(run, [&](std::string_view m) { return mod_write_create_link(m, path, link); });
}

// Records the item, or checks it against the photo and writes CreateFolder
// or CreateLink when it is new or changed.
int record_or_check(Run& run, uint32_t origin, uint32_t type, const Bytes& b) {
  if (run.mode == kRecord) return run.photo.append(origin, type, b);
  Record match;
  const int rc = run.photo.find(type, get_text(b, kPath, kText), match);
  if (rc > 1) return rc;
  const size_t compared = type == kFolder ? kFolderCompared : kShortcutCompared;
  if (rc == 0 && dbcs_memicmp(match.bytes.data(), b.data(), compared) == 0) return 0;
  return create_statement(run, type, b);
}

// An item that is there but cannot be read: logged, and in the comparison
// met again, so that nothing of it is removed.
int unreadable(Run& run, uint32_t type, const Item& item, int message, std::string_view shown) {
  SNP_LOG(0, message, shown);
  if (run.mode == kRecord) return 0;
  Record match;
  const int rc = run.photo.find(type, item.path, match);
  return rc > 1 ? rc : 0;
}

// ---- The walks ----

int snp_walk_shell_folder(Run& run, const std::string& folder) {
  const std::optional<std::vector<std::string>> names = entries_of(folder);
  if (!names) {
    SNP_LOG(errno + 1000, 23);
    return 23;
  }
  const plat::shell::ShellFolder shell(folder);
  for (const std::string& name : *names) {
    // The path is the parent's and the entry's whole, never cut: a longer one
    // is met as unreadable below.
    Item item{"", folder + "\\" + name, 0};
    const std::optional<std::string> host = snp_host_path(item.path);
    const std::optional<uint32_t> attributes = host ? attributes_of(*host, name) : std::nullopt;
    if (!attributes || *attributes == 0) continue;
    item.attributes = *attributes;
    if (int rc = snp_display_name(shell, name, plat::shell::kNameNormal, item.name)) return rc;
    int rc = 0;
    if (item.attributes & kAttrFolder) {
      const std::optional<Bytes> b = folder_record(item);
      rc = b ? record_or_check(run, kDesktop, kFolder, *b) : unreadable(run, kFolder, item, 81, item.path);
      if (rc == 0) rc = snp_walk_shell_folder(run, item.path);
    } else if (item.attributes & kAttrLink) {
      const std::optional<Bytes> b = shortcut_record(item);
      rc = b ? record_or_check(run, kDesktop, kShortcut, *b) : unreadable(run, kShortcut, item, 78, item.name);
    }
    if (rc) return rc;
  }
  return 0;
}

int snp_walk_start_menu(Run& run, const std::string& directory) {
  const std::optional<std::vector<std::string>> names = entries_of(directory);
  if (!names) {
    SNP_LOG(errno + 1000, 79, directory);
    return 79;
  }
  for (const std::string& name : *names) {
    Item item{name, directory + "\\" + name, 0};
    const std::optional<std::string> host = snp_host_path(item.path);
    const std::optional<uint32_t> attributes = host ? attributes_of(*host, name) : std::nullopt;
    if (!attributes) {
      SNP_LOG(errno + 1000, 79, item.path);
      return 79;
    }
    item.attributes = *attributes;
    int rc = 0;
    if (item.attributes & kAttrFolder) {
      const std::optional<Bytes> b = folder_record(item);
      rc = b ? record_or_check(run, kStartMenu, kFolder, *b) : unreadable(run, kFolder, item, 81, item.path);
      if (rc == 0) rc = snp_walk_start_menu(run, item.path);
    } else if (item.attributes & kAttrLink) {
      const std::optional<Bytes> b = shortcut_record(item);
      rc = b ? record_or_check(run, kStartMenu, kShortcut, *b) : unreadable(run, kShortcut, item, 78, item.path);
    }
    if (rc) return rc;
  }
  return 0;
}

// Whether the machine no longer holds the path: only its own answer that
// the name is gone counts.
bool gone(const std::string& path) {
  const std::optional<std::string> host = snp_host_path(path);
  struct stat st;
  return host && ::lstat(host->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int snp_write_removals(Run& run, uint32_t origin) {
  if (int rc = run.photo.rewind()) return rc;
  Record r;
  int rc = 0;
  while ((rc = run.photo.next(r)) == 0) {
    const std::string path = get_text(r.bytes, kPath, kText);
    if (r.origin != origin || r.found != 0 || !gone(path)) continue;
    const int written = write_statement(run, [&](std::string_view m) {
      return r.type == kFolder ? mod_write_remove_folder(m, path) : mod_write_remove_link(m, path);
    });
    if (written) return written;
  }
  return rc > 1 ? rc : 0;
}

// ---- The desktop, then the Start Menus ----

std::optional<std::string> common_start_menu() {
  for (const SnpVar& v : snp_vars())
    if (v.name == "$(COMSTARTMNU)") return v.value;
  return std::nullopt;
}

int walk_desktop(Run& run) {
  SNP_LOG(0, 76);
  for (const char* folder : {"DESKTOP", "COMDESKTOP"})
    if (const std::optional<std::string> name = plat::shell::special_folder_name(folder))
      if (int rc = snp_walk_shell_folder(run, *name)) return rc;
  return 0;
}

// The Start Menus: false in `walked` when the user's Start Menu is not
// known (logged; they are passed over).
int walk_start_menus(Run& run, bool& walked) {
  SNP_LOG(0, 77);
  const std::optional<std::string> user = plat::shell::special_folder_name("STARTMNU");
  walked = user.has_value();
  if (!walked) {
    SNP_LOG(ENOENT + 1000, 23);
    return 0;
  }
  if (int rc = snp_walk_start_menu(run, *user)) return rc;
  const std::optional<std::string> common = common_start_menu();
  return common ? snp_walk_start_menu(run, *common) : 0;
}

}  // namespace

int snp_record_shell(std::string_view photo) {
  Run run;
  if (int rc = run.photo.open(photo, "w+b")) return rc;
  if (int rc = walk_desktop(run)) return rc;
  bool walked = false;
  return walk_start_menus(run, walked);
}

int snp_compare_shell(std::string_view photo, std::string_view mod_path) {
  Run run;
  run.mode = kCompare;
  run.mod_path = std::string(mod_path);
  if (int rc = run.photo.open(photo, "r+b")) return rc;
  const std::optional<std::string> mod_host = snp_host_path(mod_path);
  std::unique_ptr<FILE, int (*)(FILE*)> mod(mod_host ? std::fopen(mod_host->c_str(), "a") : nullptr, std::fclose);
  if (!mod) {
    SNP_LOG(errno + 1000, 24, mod_path);
    return 24;
  }
  mod.reset();
  run.pending = "Desktop";
  if (int rc = walk_desktop(run)) return rc;
  if (int rc = snp_write_removals(run, kDesktop)) return rc;
  run.pending = "Start Menu";
  bool walked = false;
  if (int rc = walk_start_menus(run, walked)) return rc;
  return walked ? snp_write_removals(run, kStartMenu) : 0;
}
