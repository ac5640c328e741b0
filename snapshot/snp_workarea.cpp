// The snapshot passes' set-up and work area (see snp_workarea.h).
#include "snapshot/snp_workarea.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/drive_path.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_vars.h"

namespace {

constexpr char kMemoryKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr char kProfileKey[] = "SOFTWARE\\MICROSOFT\\Windows NT\\CurrentVersion\\ProfileList";
// The limit applies to the raw line, before config_line expands its variables, so an expanded
// entry can be longer than this.
constexpr size_t kMaxConfigLine = 1023;

const char kDefaultConfig[] =
    "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\n[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\n";

enum class Section { none, exclude, monitor, other };

// Gives nullopt both when the name has no host path and when stat fails, so a caller that takes
// nullopt for "missing" treats an unreachable file the same way. stat follows symbolic links, so a
// link to a directory counts as a directory in is_dir.
std::optional<struct stat> stat_of(std::string_view name) {
  const std::optional<std::string> host = snp_host_path(name);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return st;
}
bool is_dir(std::string_view name) {
  const std::optional<struct stat> st = stat_of(name);
  return st && S_ISDIR(st->st_mode);
}
bool is_file(std::string_view name) {
  const std::optional<struct stat> st = stat_of(name);
  return st && !S_ISDIR(st->st_mode);
}

std::string upper(std::string s) {
  dbcs_strupr(s.data());
  return s;
}

std::string trimmed(std::string_view s) {
  // For a text of blanks only, the early return is needed: substr would otherwise be given npos as
  // its start and throw.
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// The first directory of the search path holding `file`.
std::optional<std::string> search_path(const char* file) {
  std::vector<std::string> dirs;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  const char* path = std::getenv("PATH");
  // "/a::/b" is split into "/a", "" and "/b"; a colon at the very end adds no empty entry, because
  // the loop stops once the rest is empty.
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    dirs.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const std::string& dir : dirs) {
    // The result is in drive form, so a directory that no drive holds is passed over even when it
    // contains the file.
    const std::optional<std::string> drive = plat::host_to_drive(dir);
    if (drive && is_file(*drive + "\\" + file)) return drive;
  }
  return std::nullopt;
}

// The monitored entry of an entry line.
SnpMonitored monitored_of(const std::string& text) {
  // A directory is monitored whole. Otherwise the text is split at its last backslash and last
  // dot: "C:\WINDOWS\*.INI" gives the directory "C:\WINDOWS", the name "*" and the extension
  // "INI".
  if (is_dir(text)) return {text, text, "*", "*"};
  auto split_name = [](SnpMonitored& m, const std::string& rest) {
    const size_t dot = rest.rfind('.');
    m.name = rest.substr(0, dot);
    m.ext = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
  };
  SnpMonitored m{text, {}, {}, {}};
  const size_t slash = text.rfind('\\');
  // An entry starting with '*' matches in any directory, so its directory part becomes "*" and the
  // name begins after the first backslash: "*\A.INI" gives "A" and "INI", and "*.LNK" gives "*"
  // and "LNK".
  if (text[0] == '*' && !is_file(text)) {
    const size_t first = text.find('\\');
    m.dir = "*";
    split_name(m, first == std::string::npos ? text : text.substr(first + 1));
  } else {
    m.dir = slash == std::string::npos ? text : text.substr(0, slash);
    split_name(m, slash == std::string::npos ? std::string() : text.substr(slash + 1));
  }
  return m;
}

// A missing monitored CONFIG.SYS or AUTOEXEC.BAT is made with the marker
// text, so that the post pass compares against a file: 0 or 24.
int make_marker(const std::string& entry) {
  // The search is case-sensitive and finds the names anywhere in the entry. It works because
  // config_line has already put the entry in capitals.
  if (entry.find("AUTOEXEC.BAT") == std::string::npos && entry.find("CONFIG.SYS") == std::string::npos) return 0;
  if (stat_of(entry)) return 0;
  if (const int err = snp_replace_file(entry, "REM shotbox")) {
    SNP_LOG(err + 1000, 24, entry);
    return 24;
  }
  return 0;
}

// %NAME% references of the environment replaced by their values.
std::string expand_environment(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    // With B set to x, "A%B%C" becomes "AxC". A name that is not set keeps its percent signs, a
    // '%' without a partner ends the search and the rest is copied as it stands, and inserted
    // values are not scanned again.
    const size_t open = text.find('%', at), close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) return out + text.substr(at);
    const char* value = std::getenv(text.substr(open + 1, close - open - 1).c_str());
    out += text.substr(at, open - at) + (value ? std::string(value) : text.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

// The paths of this machine that change without any install: its paging
// files, the other accounts' profiles, the system's hives and logs, the
// users' hive files and shortcuts. 0 or the registry's error.
int add_machine_exclusions(SnpPass& pass) {
  plat::RegValue paging;
  if (const int err = plat::reg_query_value(plat::kHiveLocalMachine, kMemoryKey, "PagingFiles", paging)) return err;
  const std::string files(paging.data.begin(), paging.data.end());
  // The value is a run of NUL-terminated strings, each a path followed by sizes: "C:\pagefile.sys
  // 100 200" is cut at its first blank to "C:\pagefile.sys". Taking the smaller of the NUL's
  // position and the size also handles a last string without a terminator.
  for (size_t at = 0; at < files.size();) {
    const size_t end = std::min(files.find('\0', at), files.size());
    const std::string entry = files.substr(at, end - at);
    if (!entry.empty()) snp_exclusion_add(pass, entry.substr(0, entry.find(' ')));
    at = end + 1;
  }
  std::vector<std::string> accounts;
  if (const int err = plat::reg_enum_keys(plat::kHiveLocalMachine, kProfileKey, accounts)) return err;
  // The current user's own profile stays in the comparison. Image paths can hold %NAME%
  // references, so they are expanded before being compared with it, without regard to case.
  const std::string own = snp_expand_vars("$(USERPROFILE)");
  for (const std::string& account : accounts) {
    std::string image;
    if (const int err = plat::reg_query_string(plat::kHiveLocalMachine, std::string(kProfileKey) + "\\" + account,
                                               "ProfileImagePath", image))
      return err;
    image = expand_environment(image);
    if (strcasecmp(image.c_str(), own.c_str()) != 0) snp_exclusion_add(pass, image);
  }
  for (const char* below : {"\\system32\\config", "\\system32\\CMOS.RAM", "\\system32\\Dhcp", "\\system32\\wins", "\\repair"})
    snp_exclusion_add(pass, upper(pass.windows_dir + below));
  for (const char* pattern : {"*\\ntuser.dat", "*\\ntuser.dat.log", "*.lnk"}) snp_exclusion_add(pass, pattern);
  return 0;
}

// One entry line of the configuration file as the sections take it.
std::string config_line(std::string line) {
  if (line.size() > kMaxConfigLine) line.resize(kMaxConfigLine);
  // Capitals come first so that a token typed in lower case is looked up in its upper-case form.
  // The values bring their own case with them, which is why the line is put in capitals again
  // after the expansion.
  line = snp_expand_vars(trimmed(upper(line)));
  // A variable that already ends in a colon may be followed by another one: "$(BOOT):\X" expands
  // to "C::\X", and dropping the third character gives "C:\X".
  if (line.size() >= 3 && line[2] == ':') line.erase(2, 1);
  line = upper(line);
  line = line.substr(0, line.find_first_of("#\r\n"));
  // What stands before a comment is the entry, without the blanks that
  // separate it from the comment.
  return trimmed(line);
}

// Needs the variable table and pass.windows_dir to be set already, the first for config_line and
// the second for add_machine_exclusions. An error stops the reading and leaves the entries
// gathered so far in the pass.
int read_config(SnpPass& pass) {
  const std::optional<std::string> host = snp_host_path(pass.config_path);
  std::ifstream in(host ? *host : std::string());
  if (!host || !in) return 21;
  Section section = Section::none;
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = config_line(raw);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) {
        SNP_LOG(22, 22, pass.config_path, line);
        return 22;
      }
      std::string name;
      // "[Files to Monitor in WindowsNT]" matches once its blanks are dropped, since config_line
      // has already put it in capitals.
      for (char c : line.substr(1, close - 1))
        if (c != ' ' && c != '\t') name += c;
      section = name == "FILESTOEXCLUDEINWINDOWSNT"   ? Section::exclude
                : name == "FILESTOMONITORINWINDOWSNT" ? Section::monitor
                                                      : Section::other;
      continue;
    }
    if (line.empty()) continue;
    if (section == Section::exclude && pass.pass == kSnpPostPass) snp_exclusion_add(pass, line);
    if (section != Section::monitor) continue;
    if (const int rc = make_marker(line)) return rc;
    pass.monitored.push_back(monitored_of(line));
    // A monitored file is compared on its own by the post pass, so it is also left out of the
    // file-system difference.
    if (pass.pass == kSnpPostPass) snp_exclusion_add(pass, line);
  }
  return pass.pass == kSnpPostPass ? add_machine_exclusions(pass) : 0;
}

// The configuration file: the /INI value when it names a file as written,
// else that name in the product directory, where the default "SHTBX.INI"
// is written when it is missing (an existing one is never overwritten).
std::string resolve_config(const std::string& ini, const std::string& product_dir) {
  if (is_file(ini)) return ini;
  const std::string shtbx = product_dir + "\\SHTBX.INI";
  // The default file is written even when /INI names some other file that is missing. The result
  // of the write is not checked here; a configuration file that cannot be opened shows up as 21 in
  // read_config.
  if (!stat_of(shtbx)) snp_replace_file(shtbx, kDefaultConfig);
  return product_dir + "\\" + ini;
}

// Creates `dir`; an existing one is emptied when `clear` is set.
int make_work_dir(const std::string& dir, bool clear) {
  const std::optional<std::string> host = snp_host_path(dir);
  if (!host) return ENOENT + 1000;
  // mkdir creates one level only, so the product directory must exist. Errors are returned with
  // 1000 added, which keeps them apart from the small codes of the passes: ENOENT, 2, becomes
  // 1002.
  if (::mkdir(host->c_str(), 0777) == 0) return 0;
  if (errno != EEXIST && errno != EACCES) return errno + 1000;
  if (clear) snp_delete_files_below(*host);
  return 0;
}

}  // namespace

void snp_delete_files_below(const std::string& host) {
  const std::optional<std::vector<SnpEntry>> entries = snp_list_entries(host, "*", "*");
  if (!entries) {
    SNP_LOG(errno + 1000, 23);
    return;
  }
  for (const SnpEntry& e : *entries)
    if (e.kind != SnpEntryKind::directory && snp_delete_host_file(host + "/" + e.name) != 0) break;
  // "." and ".." have to be skipped, or the walk would re-enter the same directory without end and
  // climb into its parent.
  for (const SnpEntry& e : *entries)
    if (e.kind == SnpEntryKind::directory && e.name != "." && e.name != "..") snp_delete_files_below(host + "/" + e.name);
}

void snp_exclusion_add(SnpPass& pass, std::string_view pattern) {
  std::string p(pattern);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  const bool wild = p.find_first_of("*?") != std::string::npos;
  // A path that does not exist yet is treated as a directory: "C:\TEMP\" becomes "C:\TEMP\*" and
  // "C:\TEMP\*.*", both flagged true. An existing file or a text with wildcards is kept as one
  // pattern flagged false.
  if (!wild && (is_dir(p) || !stat_of(p))) {
    pass.exclusions.push_back({p + "\\*", true});
    pass.exclusions.push_back({p + "\\*.*", true});
    return;
  }
  pass.exclusions.push_back({p, false});
}

int snp_monitored_visit(const SnpPass& pass, const std::function<int(const SnpMonitored&)>& visit) {
  for (auto it = pass.monitored.rbegin(); it != pass.monitored.rend(); ++it)
    if (const int rc = visit(*it)) return rc;
  return 0;
}

int snp_pass_setup(const SnpPassOptions& options, SnpPass& pass) {
  // The pass is reset first, so no entries of an earlier set-up survive. After a failure it holds
  // the fields filled up to that point.
  pass = SnpPass{};
  pass.pass = options.pass;
  pass.name = options.name;
  pass.level = options.level;
  pass.version = options.version;
  pass.profile = options.profile;
  pass.share = options.share;
  // The whole search is done for SYSLEVEL.SVC before SYSLEVEL.SAC is tried, so an SVC file late in
  // PATH wins over a SAC file in the current directory.
  std::optional<std::string> product = search_path("SYSLEVEL.SVC");
  if (!product) product = search_path("SYSLEVEL.SAC");
  if (!product) {
    SNP_LOG(19, 19, "SYSLEVEL.SVC", "SYSLEVEL.SAC");
    return 19;
  }
  pass.product_dir = *product;
  pass.config_path = resolve_config(options.ini, pass.product_dir);
  pass.work_dir = pass.product_dir + "\\WRK";
  pass.install_dir = pass.product_dir + "\\INST";
  pass.target_drive = {char(std::toupper(static_cast<unsigned char>(options.drive_letter))), ':'};
  const std::optional<std::string> root = plat::drive_root(options.drive_letter);
  struct statvfs vfs;
  // statvfs serves to show that the target drive can be reached; the figures it returns are not
  // used.
  if (!root || ::statvfs(root->c_str(), &vfs) != 0) {
    const int rc = (root ? errno : ENOENT) + 1000;
    SNP_LOG(rc, 6, std::to_string(rc));
    return rc;
  }
  const bool post = options.pass == kSnpPostPass;
  // The table must be built before read_config, which expands every line through it. The package
  // token is passed only in the post pass.
  snp_build_vars({pass.product_dir, post ? std::optional<std::string>(snp_package_token(options.name)) : std::nullopt,
                  pass.target_drive});
  pass.boot_letter = snp_boot_letter();
  const std::optional<std::string> windows = snp_windows_dir();
  if (!windows) {
    SNP_LOG(25, 25);
    return 25;
  }
  pass.windows_dir = *windows;
  // Codes 22 and 24 have been logged with their details by then; this adds the general message 6
  // with the code.
  if (const int rc = read_config(pass)) {
    SNP_LOG(rc, 6, std::to_string(rc));
    return rc;
  }
  pass.file_tree = pass.work_dir + "\\FILETREE";
  pass.dir_tree = pass.work_dir + "\\DIRTREE";
  // A FILETREE left by an earlier run must be readable, while a missing one is fine. With share
  // set the check is skipped. The host path can be dereferenced because stat_of has just resolved
  // the same name.
  if (!pass.share && stat_of(pass.file_tree)) {
    const std::optional<std::string> host = snp_host_path(pass.file_tree);
    if (std::ifstream tree(*host); !tree) return errno + 1000;
  }
  return 0;
}

int snp_work_dirs(const SnpPass& pass, int clear_work, int clear_install) {
  // The work directory comes first, and its failure leaves the install directory untouched. Any
  // value other than the two clearing ones keeps the contents.
  if (const int rc = make_work_dir(pass.work_dir, clear_work == kSnpClearWork)) return rc;
  return make_work_dir(pass.install_dir, clear_install == kSnpClearInstall);
}
