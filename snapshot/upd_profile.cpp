// The update pass's profile statements (see upd_profile.h).
#include "snapshot/upd_profile.h"

#include <cerrno>
#include <optional>

#include "platform/drive_path.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"
#include "snapshot/upd_text.h"

namespace {

constexpr size_t kValueRead = 255;       // the profile call's buffer, less its NUL
constexpr size_t kTokenLineMax = 128;    // value, blank and token
constexpr size_t kProfileLineMax = 2248;

std::string without_newline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the whole word `token` starts in `value`, ignoring case; npos.
size_t find_word(const std::string& value, const std::string& token) {
  if (token.empty()) return std::string::npos;
  for (size_t at = 0; at + token.size() <= value.size(); ++at) {
    const bool starts = at == 0 || is_blank(value[at - 1]);
    const size_t end = at + token.size();
    if (starts && (end == value.size() || is_blank(value[end])) &&
        dbcs_strnicmp(value.c_str() + at, token.c_str(), token.size()) == 0)
      return at;
    if (dbcs_is_lead(uint8_t(value[at])) && at + 1 < value.size()) ++at;
  }
  return std::string::npos;
}

struct Target {
  std::string name;  // drive form
  std::optional<std::string> host;
};

Target target_of(std::string_view section_file) {
  Target t{upd_profile_file(section_file), std::nullopt};
  t.host = snp_host_path(t.name);
  return t;
}

int write_value(const Target& t, const ModStatement& st, std::string_view value) {
  const int err = t.host ? plat::profile_set(*t.host, st.fields[0], st.fields[1], value) : ENOENT;
  if (err) {
    SNP_LOG(err + 1000, 53, t.name);
    return 53;
  }
  return 0;
}

std::string read_value(const Target& t, const ModStatement& st) {
  std::string value;
  if (!t.host || plat::profile_get(*t.host, st.fields[0], st.fields[1], value) != 0) return {};
  if (value.size() > kValueRead) value.resize(kValueRead);
  return value;
}

int add_token(const Target& t, const ModStatement& st) {
  const std::string value = read_value(t, st);
  if (value.size() + st.data.size() > kTokenLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  if (find_word(value, st.data) != std::string::npos) return 0;
  return write_value(t, st, value + " " + st.data);
}

int delete_token(const Target& t, const ModStatement& st) {
  std::string value = read_value(t, st);
  if (value.size() > kTokenLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  const size_t at = find_word(value, st.data);
  if (at == std::string::npos) return 0;
  size_t from = at, to = at + st.data.size();
  if (from > 0) --from;                       // the blank before it
  else if (to < value.size()) ++to;           // else the one after it
  value.erase(from, to - from);
  return write_value(t, st, value);
}

// The lines of the section: the index of the section line (npos) and of
// the entry line inside it (npos).
struct Scan {
  size_t section = std::string::npos, entry = std::string::npos, lines = 0;
};

Scan scan(const UpdBuffer& b, const std::string& section_line, const std::string& entry_line) {
  Scan s;
  s.lines = txt_line_count(b);
  for (size_t n = 0; n < s.lines; ++n) {
    std::string line;
    snp_get_line(line, uint16_t(n), b.text);
    line += '\n';
    if (s.section == std::string::npos) {
      if (dbcs_stricmp(line.c_str(), section_line.c_str()) == 0) s.section = n;
      continue;
    }
    if (line[0] == '[') break;
    if (dbcs_stricmp(line.c_str(), entry_line.c_str()) == 0) {
      s.entry = n;
      break;
    }
  }
  return s;
}

// Loads the file, finds the section and entry, changes it with `change`,
// saves a changed file and takes its full name as the section file.
template <typename Change>
int on_text(const ModStatement& st, std::string& section_file, Change change) {
  UpdBuffer b;
  b.file = upd_profile_file(section_file);
  uint16_t last = 0, longest = 0;
  if (int rc = snp_load_text(b.file, last, longest, b.text)) return rc;
  if (longest > kProfileLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  const std::string section_line = "[" + st.fields[0] + "]\n";
  const std::string entry_line = st.fields[1] + "=" + st.data;
  if (int rc = change(b, scan(b, section_line, entry_line), section_line, entry_line)) return rc;
  if (b.changed && b.text.empty()) {
    if (const int err = snp_replace_file(b.file, "")) {
      SNP_LOG(err + 1000, 26, b.file);
      return 26;
    }
  } else if (b.changed) {
    if (int rc = txt_save(b)) return rc;
  }
  section_file = b.file;
  return 0;
}

}  // namespace

std::string upd_profile_file(std::string_view section_file) {
  if (section_file.find(':') != std::string_view::npos || section_file.find('\\') != std::string_view::npos)
    return std::string(section_file);
  if (const std::optional<std::string> dir = plat::windows_dir_name()) return *dir + "\\" + std::string(section_file);
  const std::optional<std::string> dir = plat::host_to_drive(plat::windows_dir());
  return (dir ? *dir : std::string()) + "\\" + std::string(section_file);
}

int upd_profile_write(const ModStatement& st, std::string_view section_file) {
  const Target t = target_of(section_file);
  switch (st.type) {
    case kModAddUniqueKeyPrf: return write_value(t, st, without_newline(st.data));
    case kModDelUniqueKeyPrf: return write_value(t, st, "");
    case kModAddTokenPrf: return add_token(t, st);
    default: return delete_token(t, st);
  }
}

int upd_add_multiple_key(const ModStatement& st, std::string& section_file) {
  return on_text(st, section_file, [](UpdBuffer& b, const Scan& s, const std::string& section, const std::string& entry) {
    if (s.entry != std::string::npos) return 0;
    const int rc = s.section != std::string::npos ? txt_insert_at_line(b, s.section + 1, entry)
                                                 : txt_insert_at_line(b, s.lines, section + entry);
    b.changed = rc == 0;
    return rc;
  });
}

int upd_del_multiple_key(const ModStatement& st, std::string& section_file) {
  return on_text(st, section_file, [](UpdBuffer& b, const Scan& s, const std::string&, const std::string&) {
    if (s.entry == std::string::npos) return 0;
    const int rc = txt_delete_at_line(b, s.entry);
    b.changed = rc == 0;
    return rc;
  });
}
