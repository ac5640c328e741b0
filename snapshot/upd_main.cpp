// The update pass (see upd_main.h).
#include "snapshot/upd_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/drive_path.h"
#include "platform/process.h"
#include "snapshot/dbcs.h"
#include "snapshot/mod_file.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_options.h"
#include "snapshot/snp_text.h"
#include "snapshot/snp_vars.h"
#include "snapshot/upd_files.h"
#include "snapshot/upd_group.h"
#include "snapshot/upd_profile.h"
#include "snapshot/upd_shell.h"
#include "snapshot/upd_text.h"
#include "snapshot/win95/reg_import.h"

namespace {

constexpr size_t kEditableLine = 128;
constexpr int kNoStatement = 255;

std::vector<SnpOption> upd_options() {
  std::vector<SnpOption> table;
  for (const char* name : {"/MOD", "/BOOT", "/DRIVE"}) table.push_back(SnpOption{name, false, {}, kSnpOptionNotGiven});
  return table;
}

struct Section {
  bool open = false;
  std::string name;
  int kind = kUpdText;
  int pending = 0;
  UpdBuffer buffer;
};

struct Run {
  std::vector<SnpOption> options = upd_options();
  char boot = '?';
  Section section;
  int previous = kNoStatement;
};

bool ends_with(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  return name.size() >= n && dbcs_stricmp(name.c_str() + name.size() - n, ext) == 0;
}

// Loads the section's file; a failure or a line too long to edit is kept
// as the pending error and the section counts as one that failed to load.
void load_section(Section& s) {
  uint16_t last = 0, longest = 0;
  s.buffer.loaded = true;
  s.buffer.changed = false;
  int rc = snp_load_text(s.buffer.file, last, longest, s.buffer.text);
  if (rc == 0 && longest > kEditableLine) {
    SNP_LOG(29, 29);
    rc = 29;
  }
  if (rc) {
    s.buffer.text.clear();
    s.pending = rc;
    s.kind = kUpdLoadFailed;
  }
}

int flush_section(Section& s) {
  if (!s.buffer.loaded || !s.buffer.changed) return 0;
  if (!s.buffer.text.empty()) return txt_save(s.buffer);
  if (const std::optional<std::string> host = snp_host_path(s.buffer.file)) {
    if (::unlink(host->c_str()) != 0 && errno != ENOENT) {
      SNP_LOG(errno + 1000, 61, s.buffer.file);
      return 61;
    }
  }
  s.buffer.changed = false;
  return 0;
}

// The file of a system section on the boot drive, backed up first.
int system_file(Run& run, const char* base, const char* ext) {
  const char letter = run.boot == '?' ? snp_boot_letter() : run.boot;
  const std::string file = std::string{letter, ':', '\\'} + base;
  run.section.buffer.file = file + ext;
  const std::string backup = file + ".QBK";
  const std::optional<std::string> host = snp_host_path(run.section.buffer.file);
  if (host && ::access(host->c_str(), F_OK) == 0 && snp_copy_file(run.section.buffer.file, backup, 1) != 0) return 26;
  return 0;
}

int open_section(Run& run, const std::string& name) {
  if (int rc = flush_section(run.section)) return rc;
  Section& s = run.section;
  s = Section{};
  s.open = true;
  s.name = name;
  s.buffer.file = name;
  if (dbcs_stricmp(name.c_str(), "CONFIG.SYS") == 0) {
    s.kind = kUpdConfig;
    if (int rc = system_file(run, "CONFIG", ".SYS")) return rc;
  } else if (dbcs_stricmp(name.c_str(), "AUTOEXEC.BAT") == 0) {
    s.kind = kUpdBatch;
    if (int rc = system_file(run, "AUTOEXEC", ".BAT")) return rc;
  } else if (ends_with(name, ".BAT")) {
    s.kind = kUpdBatch;
  } else if (ends_with(name, ".INI")) {
    s.kind = name == "PROGMAN.INI" ? kUpdProgman : kUpdIni;
    // A bare name is the file of the Windows directory, for the profile
    // calls and for the reload of its text alike.
    s.buffer.file = upd_profile_file(name);
    return 0;
  } else if (dbcs_stricmp(name.c_str(), "Desktop") == 0 || dbcs_stricmp(name.c_str(), "Start Menu") == 0) {
    s.kind = kUpdShell;
    return 0;
  } else {
    s.kind = kUpdText;
  }
  load_section(s);
  return 0;
}

bool reloads(int type) {
  return (type >= kModInsertCommand && type <= kModDeleteLine) ||
         (type >= kModCreateGroup && type <= kModAddGroupItem) ||
         (type >= kModAddUniqueKeyPrf && type <= kModDelGroupItem);
}

int check_sequence(Run& run, const ModStatement& st) {
  const bool after_section = run.previous == kModSection;
  if (st.type == kModSection && after_section) {
    SNP_LOG(49, 49);
    return 49;
  }
  if ((st.type == kModDeleteFile || st.type == kModDeleteTree || st.type == kModCopyFile) && !after_section) {
    SNP_LOG(50, 50);
    return 50;
  }
  if (st.type != kModSection && st.type != kModUnknown && !run.section.open) {
    SNP_LOG(50, 50);
    return 50;
  }
  if (after_section && reloads(st.type)) load_section(run.section);
  return 0;
}

bool accepted(int type, int kind) {
  switch (type) {
    case kModUnknown: case kModSection: case kModDeleteFile: case kModDeleteTree: case kModXCopy:
      return true;
    case kModInsertCommand: case kModDeleteCommand: case kModInsertToken: case kModDeleteToken:
      return kind == kUpdConfig || kind == kUpdBatch;
    case kModAddLine: case kModDeleteLine:
      return kind == kUpdConfig || kind == kUpdBatch || kind == kUpdText;
    case kModCreateGroup: case kModDeleteGroup: case kModAddGroupItem: case kModDelGroupItem:
      return kind == kUpdProgman;
    case kModCreateFolder: case kModCreateLink: case kModRemoveFolder: case kModRemoveLink:
      return kind == kUpdShell;
    case kModCopyFile:
      return false;
    default:
      return kind == kUpdIni || kind == kUpdProgman;
  }
}

int apply(Run& run, const ModStatement& st) {
  Section& s = run.section;
  if (!accepted(st.type, s.kind)) {
    if (s.pending) {
      SNP_LOG(s.pending, 23);
      return s.pending;
    }
    return 54;
  }
  switch (st.type) {
    case kModUnknown:
      SNP_LOG(54, 54, st.line);
      return 54;
    case kModSection:
      return open_section(run, st.fields[0]);
    case kModInsertCommand: return upd_insert_command(st, s.kind, s.buffer);
    case kModDeleteCommand: return upd_delete_command(st, s.kind, s.buffer);
    case kModInsertToken: return upd_insert_token(st, s.kind, s.buffer);
    case kModDeleteToken: return upd_delete_token(st, s.kind, s.buffer);
    case kModAddLine: return upd_add_line(st, s.buffer);
    case kModDeleteLine: return upd_delete_line(st, s.buffer);
    case kModAddUniqueKeyPrf: case kModDelUniqueKeyPrf: case kModAddTokenPrf: case kModDelTokenPrf:
      return upd_profile_write(st, s.buffer.file);
    case kModAddMultipleKeyPrf: case kModDelMultipleKeyPrf: {
      // The statement works on the file's own text and saves it; the
      // section's buffer is forgotten, the file's full name kept.
      const std::string file = s.buffer.file;
      s.buffer = UpdBuffer{};
      s.buffer.file = file;
      return st.type == kModAddMultipleKeyPrf ? upd_add_multiple_key(st, s.buffer.file)
                                              : upd_del_multiple_key(st, s.buffer.file);
    }
    case kModCreateGroup: return upd_create_group(st);
    case kModDeleteGroup: return upd_delete_group(st);
    case kModAddGroupItem: return upd_add_group_item(st);
    case kModDelGroupItem: return upd_del_group_item(st);
    case kModCreateFolder: return upd_create_folder(st);
    case kModCreateLink: return upd_create_link(st);
    case kModRemoveFolder: return upd_remove_folder(st);
    case kModRemoveLink: return upd_remove_link(st);
    case kModDeleteFile: return upd_delete_file(s.buffer.file);
    case kModDeleteTree: return upd_delete_tree(s.buffer.file);
    case kModXCopy: return upd_copy_tree(s.buffer.file, st);
    default:
      SNP_LOG(54, 54, st.line);
      return 54;
  }
}

// The host path of DELTAREG: beside the modification file named on the
// command line, else beside the program.
std::optional<std::string> delta_path(const SnpOption& mod) {
  if (mod.state != kSnpOptionGiven) return plat::program_dir() + "/DELTAREG";
  const size_t slash = mod.value.rfind('\\');
  const size_t colon = mod.value.find(':');
  std::string dir = slash != std::string::npos ? mod.value.substr(0, slash) : colon != std::string::npos
                                                                               ? mod.value.substr(0, colon + 1) : "";
  return snp_host_path(dir.empty() ? std::string("DELTAREG") : dir + "\\DELTAREG");
}

int statements(Run& run, ModReader& reader, const std::string& mod_name) {
  while (true) {
    ModStatement st;
    bool end = false;
    if (int rc = reader.read(st, end)) return rc;
    if (end) {
      if (!reader.any()) {
        SNP_LOG(47, 47, mod_name);
        return 47;
      }
      if (run.previous == kModSection) {
        SNP_LOG(49, 49);
        return 49;
      }
      return flush_section(run.section);
    }
    if (int rc = check_sequence(run, st)) return rc;
    if (int rc = apply(run, st)) return rc;
    run.previous = st.type;
  }
}

}  // namespace

int upd_exit_code(int result) {
  if (result == 0) return 0;
  return result >= 2 && result <= 50 ? result : 2;
}

int upd_main(const std::vector<std::string>& words) {
  dbcs_init_lead_bytes();
  snp_log_open({"snapupd.log"});
  Run run;
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  for (const std::string& word : snp_split_command_line(line)) snp_parse_options(word, run.options);
  SnpOption& mod = snp_option(run.options, "/MOD");
  SnpOption& boot = snp_option(run.options, "/BOOT");
  const std::string default_drive = std::string{snp_boot_letter(), ':', '\\'};
  for (SnpOption& o : run.options)
    if (o.state == kSnpOptionNotGiven) {
      o.value = o.name == "/MOD" ? "SNAPUPD.MOD" : default_drive;
      o.state = kSnpOptionDefault;
    }
  if (boot.state == kSnpOptionGiven) run.boot = boot.value[0];
  int result = 0;
  const std::optional<std::string> mod_host = snp_host_path(mod.value);
  ModReader reader;
  if (!mod_host || ::access(mod_host->c_str(), F_OK) != 0) {
    SNP_LOG(mod_host ? errno + 1000 : 0, 46, mod.value);
  } else if (reader.open(*mod_host)) {
    snp_build_vars({});
    result = statements(run, reader, mod.value);
  }
  // The import's own failure (67: the file cannot be opened) leaves the
  // run a success.
  if (result == 0)
    if (const std::optional<std::string> delta = delta_path(mod); delta && ::access(delta->c_str(), F_OK) == 0)
      upd_import_registry(*delta, "DELTAREG");
  if (result != 0) SNP_LOG(0, 6, std::to_string(result));
  snp_log_close();
  return result;
}
