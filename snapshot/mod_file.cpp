// The modification file's writers and reader (see mod_file.h).
#include "snapshot/mod_file.h"

#include <cstring>
#include <optional>

#include "snapshot/dbcs.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_vars.h"

namespace {

constexpr size_t kLineMax = 511;
constexpr size_t kTextDataMax = 129;
constexpr size_t kValueDataMax = 2249;

// A field of a statement as the writer puts it: path variables in, and a
// comma as "$(COMMA)".
std::string field(std::string_view text) { return snp_unexpand_vars(text, true); }

// A field that is not substituted keeps its text; only its commas go.
std::string commas(std::string_view text) {
  std::string out;
  for (char c : text) out += c == ',' ? std::string("$(COMMA)") : std::string(1, c);
  return out;
}

int append(std::string_view mod_path, const std::string& text) {
  const std::optional<std::string> host = snp_host_path(mod_path);
  FILE* f = host ? std::fopen(host->c_str(), "a") : nullptr;
  if (!f) {
    SNP_LOG(errno + 1000, 24, mod_path);
    return 24;
  }
  char buffer[512];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    SNP_LOG(errno + 1000, 23);
    std::fclose(f);
    return 24;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    SNP_LOG(errno + 1000, 34, mod_path);
    return 34;
  }
  return 0;
}

}  // namespace

const char* mod_position_word(uint16_t code) {
  static const char* const kWords[] = {"", "TOP", "BOTTOM", "RIGHT", "LEFT", "??"};
  return code >= 1 && code <= 5 ? kWords[code] : "";
}

int mod_write_section(std::string& name, std::string_view mod_path) {
  name = field(name);
  return append(mod_path, "[" + name + "]\n");
}

int mod_write_system_section(std::string_view mod_path, int which, int* written) {
  std::string name = which == 0 ? "CONFIG.SYS" : "AUTOEXEC.BAT";
  const int rc = mod_write_section(name, mod_path);
  if (rc == 0) *written = 1;
  return rc;
}

int mod_write_insert_command(std::string_view mod_path, std::string_view command, std::string_view argument,
                             uint16_t position, std::string_view line) {
  return append(mod_path, "InsertCommand(" + commas(command) + "," + commas(argument) + "," +
                              mod_position_word(position) + ")\n" + field(line) + "\n");
}

int mod_write_delete_command(std::string_view mod_path, std::string_view command, std::string_view argument) {
  return append(mod_path, "DeleteCommand(" + commas(command) + "," + commas(argument) + ")\n");
}

int mod_write_insert_token(std::string_view mod_path, std::string_view command, std::string_view argument,
                           uint16_t position, std::string& token) {
  token = field(token);
  return append(mod_path, "InsertToken(" + commas(command) + "," + commas(argument) + "," +
                              mod_position_word(position) + ")\n" + token + "\n");
}

int mod_write_delete_token(std::string_view mod_path, std::string_view command, std::string_view argument,
                           std::string& token) {
  token = field(token);
  return append(mod_path, "DeleteToken(" + commas(command) + "," + commas(argument) + ")\n" + token + "\n");
}

int mod_write_add_line(std::string_view mod_path, std::string_view line, uint16_t position) {
  return append(mod_path, std::string("AddLine(") + mod_position_word(position) + ")\n" + field(line) + "\n");
}

int mod_write_delete_line(std::string_view mod_path, std::string& line) {
  line = field(line);
  return append(mod_path, "DeleteLine()\n" + line + "\n");
}

int mod_write_profile_statement(std::string_view mod_path, const char* keyword, std::string_view section,
                                std::string_view key, std::string_view value) {
  return append(mod_path, std::string(keyword) + commas(section) + "," + commas(key) + ")\n" + field(value) + "\n");
}

int mod_write_add_unique_key(std::string_view p, std::string_view s, std::string_view k, std::string_view v) {
  return mod_write_profile_statement(p, "AddUniqueKeyPrf(", s, k, v);
}
int mod_write_add_multiple_key(std::string_view p, std::string_view s, std::string_view k, std::string_view v) {
  return mod_write_profile_statement(p, "AddMultipleKeyPrf(", s, k, v);
}
int mod_write_del_multiple_key(std::string_view p, std::string_view s, std::string_view k, std::string_view v) {
  return mod_write_profile_statement(p, "DelMultipleKeyPrf(", s, k, v);
}
int mod_write_add_token_prf(std::string_view p, std::string_view s, std::string_view k, std::string_view t) {
  return mod_write_profile_statement(p, "AddTokenPrf(", s, k, t);
}
int mod_write_del_token_prf(std::string_view p, std::string_view s, std::string_view k, std::string_view t) {
  return mod_write_profile_statement(p, "DelTokenPrf(", s, k, t);
}

int mod_write_del_unique_key(std::string_view mod_path, std::string_view section, std::string_view key) {
  return append(mod_path, "DelUniqueKeyPrf(" + commas(section) + "," + commas(key) + ")\n");
}

int mod_write_create_group(std::string_view mod_path, std::string_view group) {
  return append(mod_path, "CreateGroup(" + commas(group) + ")\n");
}

int mod_write_delete_group(std::string_view mod_path, std::string_view group) {
  return append(mod_path, "DeleteGroup(" + commas(group) + ")\n");
}

int mod_write_add_group_item(std::string_view mod_path, std::string_view group, std::string& command_line,
                             std::string_view name, std::string& work_dir) {
  command_line = field(command_line);
  work_dir = field(work_dir);
  return append(mod_path, "AddGroupItem(" + commas(group) + "," + command_line + "," + commas(name) + "," +
                              work_dir + ")\n");
}

int mod_write_del_group_item(std::string_view mod_path, std::string_view group, std::string_view name) {
  return append(mod_path, "DelGroupItem(" + commas(group) + "," + commas(name) + ")\n");
}

int mod_write_create_folder(std::string_view mod_path, std::string_view path, std::string_view display_name,
                            std::string_view icon_file, int icon_index) {
  return append(mod_path, "CreateFolder(" + field(path) + "," + commas(display_name) + "," + field(icon_file) + "," +
                              std::to_string(icon_index) + ")\n");
}

int mod_write_create_link(std::string_view mod_path, std::string_view link_path, const plat::shell::ShellLink& link) {
  return append(mod_path, "CreateLink(" + field(link_path) + "," + field(link.target) + "," +
                              commas(link.description) + "," + field(link.work_dir) + "," + commas(link.arguments) +
                              "," + field(link.icon_file) + "," + std::to_string(link.icon_index) + "," +
                              std::to_string(link.hot_key) + ")\n");
}

int mod_write_remove_folder(std::string_view mod_path, std::string_view path) {
  return append(mod_path, "RemoveFolder(" + std::string(path) + ")\n");
}

int mod_write_remove_link(std::string_view mod_path, std::string_view path) {
  return append(mod_path, "RemoveLink(" + std::string(path) + ")\n");
}

// ---- The reader ----

namespace {

struct Keyword {
  const char* text;
  int type;
};
constexpr Keyword kKeywords[] = {
    {"InsertCommand(", kModInsertCommand}, {"DeleteCommand(", kModDeleteCommand},
    {"InsertToken(", kModInsertToken},     {"DeleteToken(", kModDeleteToken},
    {"AddLine(", kModAddLine},             {"DeleteLine()", kModDeleteLine},
    {"AddUniqueKeyPrf(", kModAddUniqueKeyPrf}, {"DelUniqueKeyPrf(", kModDelUniqueKeyPrf},
    {"AddMultipleKeyPrf(", kModAddMultipleKeyPrf}, {"DelMultipleKeyPrf(", kModDelMultipleKeyPrf},
    {"AddTokenPrf(", kModAddTokenPrf},     {"DelTokenPrf(", kModDelTokenPrf},
    {"CreateGroup(", kModCreateGroup},     {"DeleteFile()", kModDeleteFile},
    {"DeleteTree()", kModDeleteTree},      {"DeleteGroup(", kModDeleteGroup},
    {"AddGroupItem(", kModAddGroupItem},   {"XCopy(", kModXCopy},
    {"DelGroupItem(", kModDelGroupItem},   {"CopyFile(", kModCopyFile},
    {"CreateFolder(", kModCreateFolder},   {"CreateLink(", kModCreateLink},
    {"RemoveFolder(", kModRemoveFolder},   {"RemoveLink(", kModRemoveLink},
};

bool blank(const std::string& line) { return line.find_first_not_of(' ', 0) == line.size() - 1; }

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Positions, double-byte aware, in the statement text (without newline).
size_t first_of(const std::string& s, char c, size_t from = 0) {
  const char* p = dbcs_strchr(s.c_str() + from, uint8_t(c));
  return p ? size_t(p - s.c_str()) : std::string::npos;
}
size_t last_of(const std::string& s, char c) {
  const char* p = dbcs_strrchr(s.c_str(), uint8_t(c));
  return p ? size_t(p - s.c_str()) : std::string::npos;
}

// The first ")" from `from` that does not end a "$(NAME)" reference: the
// fields are split before their path variables are expanded.
size_t first_close(const std::string& s, size_t from) {
  for (size_t at = from; at < s.size();) {
    const size_t close = first_of(s, ')', at);
    if (close == std::string::npos) return close;
    const size_t ref = s.find("$(", at);
    if (ref == std::string::npos || ref > close) return close;
    at = close + 1;  // the reference's own ")"
  }
  return std::string::npos;
}

// The split of one statement line (without its newline) after its keyword.
struct Split {
  bool ok = true;
  std::vector<std::string> fields;
};

// Fields ended by the last ")" that ends the line.
bool closed_at_end(const std::string& s, size_t& close) {
  close = last_of(s, ')');
  return close != std::string::npos && close == s.size() - 1;
}

Split split_fields(int type, const std::string& s, size_t open) {
  Split r;
  size_t close = 0;
  const size_t comma = first_of(s, ',', open);
  switch (type) {
    case kModInsertCommand:
    case kModInsertToken: {
      const size_t last = last_of(s, ',');
      r.ok = closed_at_end(s, close) && comma != std::string::npos && last != comma && last < close &&
             comma > open && close > last + 1;
      if (r.ok) r.fields = {s.substr(open, comma - open), s.substr(comma + 1, last - comma - 1),
                            s.substr(last + 1, close - last - 1)};
      break;
    }
    case kModDeleteCommand:
    case kModDeleteToken:
      r.ok = closed_at_end(s, close) && comma != std::string::npos && comma < close && comma > open;
      if (r.ok) r.fields = {s.substr(open, comma - open), s.substr(comma + 1, close - comma - 1)};
      break;
    case kModAddLine:
      r.ok = closed_at_end(s, close) && close > open;
      if (r.ok) r.fields = {s.substr(open, close - open)};
      break;
    case kModAddUniqueKeyPrf: case kModDelUniqueKeyPrf: case kModAddMultipleKeyPrf:
    case kModDelMultipleKeyPrf: case kModAddTokenPrf: case kModDelTokenPrf:
      r.ok = closed_at_end(s, close) && comma != std::string::npos && comma > open && close > comma + 1;
      if (r.ok) r.fields = {s.substr(open, comma - open), s.substr(comma + 1, close - comma - 1)};
      break;
    case kModCreateGroup: case kModDeleteGroup: case kModXCopy:
      r.ok = closed_at_end(s, close);
      if (r.ok) r.fields = {s.substr(open, close - open)};
      break;
    case kModAddGroupItem: {
      size_t at = open;
      for (int n = 0; n < 3 && r.ok; ++n) {
        const size_t c = first_of(s, ',', at);
        r.ok = c != std::string::npos;
        if (r.ok) r.fields.push_back(s.substr(at, c - at));
        at = c + 1;
      }
      r.ok = r.ok && closed_at_end(s, close) && close >= at;
      if (r.ok) r.fields.push_back(s.substr(at, close - at));
      break;
    }
    case kModDelGroupItem: {
      close = comma == std::string::npos ? comma : first_close(s, comma);
      r.ok = close != std::string::npos;
      if (r.ok) r.fields = {s.substr(open, comma - open), s.substr(comma + 1, close - comma - 1)};
      break;
    }
    case kModCopyFile: case kModCreateFolder: case kModCreateLink: {
      // Every field but the last ends at its comma, so that a ")" inside
      // one ("Editor (beta)") is text; the last present field ends at the
      // next ")", and the missing ones after it are empty.
      const size_t n = type == kModCopyFile ? 2 : type == kModCreateFolder ? 4 : 8;
      size_t at = open;
      while (r.ok && r.fields.size() < n) {
        const size_t c = r.fields.size() + 1 < n ? first_of(s, ',', at) : std::string::npos;
        const size_t end = c != std::string::npos ? c : first_close(s, at);
        r.ok = end != std::string::npos;
        if (r.ok) r.fields.push_back(trim(s.substr(at, end - at)));
        if (c == std::string::npos) break;
        at = c + 1;
      }
      r.fields.resize(n);
      break;
    }
    case kModRemoveFolder: case kModRemoveLink: {
      close = last_of(s, ')');
      r.fields = {trim(s.substr(open, close == std::string::npos ? std::string::npos : close - open))};
      break;
    }
    default:
      break;
  }
  return r;
}

bool has_data_line(int type) {
  switch (type) {
    case kModInsertCommand: case kModInsertToken: case kModDeleteToken: case kModAddLine: case kModDeleteLine:
    case kModAddUniqueKeyPrf: case kModAddMultipleKeyPrf: case kModDelMultipleKeyPrf: case kModAddTokenPrf:
    case kModDelTokenPrf:
      return true;
    default:
      return false;
  }
}

bool keeps_newline(int type) {
  return type == kModInsertCommand || type == kModAddLine || type == kModAddUniqueKeyPrf ||
         type == kModAddMultipleKeyPrf || type == kModDelMultipleKeyPrf;
}

bool text_data(int type) { return type >= kModInsertCommand && type <= kModDeleteLine; }

// The characters of a file-name token: double-byte characters and ! # to *
// - . 0 to : ? to Z \ ^ to DEL.
bool token_char(uint8_t c) {
  return c == '!' || (c >= '#' && c <= '*') || c == '-' || c == '.' || (c >= '0' && c <= ':') ||
         (c >= '?' && c <= 'Z') || c == '\\' || (c >= '^' && c <= 0x7F);
}

// A token data line (without its newline): the token, or nullopt.
std::optional<std::string> token_of(const std::string& line) {
  size_t a = 0, b = line.size();
  while (a < b && line[a] == ';') ++a;
  while (b > a && line[b - 1] == ';') --b;
  const std::string t = line.substr(a, b - a);
  size_t i = t.find_first_not_of(' '), end = t.find_last_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  for (; i <= end; ++i) {
    const uint8_t c = uint8_t(t[i]);
    if (dbcs_is_lead(c) && i + 1 <= end) {
      ++i;
      continue;
    }
    if (!token_char(c)) return std::nullopt;
  }
  return t;
}

}  // namespace

bool ModReader::open(const std::string& host_path) {
  file_.reset(std::fopen(host_path.c_str(), "r"));
  any_ = false;
  return file_ != nullptr;
}

int ModReader::read_line(std::string& line, bool& end) {
  char buffer[kLineMax + 1];
  end = false;
  if (!std::fgets(buffer, sizeof buffer, file_.get())) {
    end = true;
    return 0;
  }
  line = buffer;
  if (line.empty() || line.back() != '\n') {
    SNP_LOG(29, 29);
    return 29;
  }
  return 0;
}

int ModReader::read_data(ModStatement& st) {
  std::string line;
  bool end = false;
  if (int rc = read_line(line, end)) return rc;
  if (end) {
    SNP_LOG(65, 65);
    return 65;
  }
  line = snp_expand_vars(line);
  const size_t max = text_data(st.type) ? kTextDataMax : kValueDataMax;
  if (line.size() > max) {
    SNP_LOG(29, 29);
    return 29;
  }
  line.pop_back();
  if (st.type == kModInsertToken || st.type == kModDeleteToken) {
    const std::optional<std::string> token = token_of(line);
    if (!token) {
      SNP_LOG(66, 66, line);
      return 66;
    }
    line = *token;
  }
  st.data = keeps_newline(st.type) ? line + "\n" : line;
  return 0;
}

int ModReader::read(ModStatement& st, bool& end) {
  st = ModStatement{};
  std::string raw;
  do {
    if (int rc = read_line(raw, end)) return rc;
    if (end) return 0;
  } while (blank(raw));
  any_ = true;
  if (snp_expand_vars(raw).size() > kLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  raw.pop_back();
  st.line = snp_expand_vars(raw);
  if (raw[0] == '[') {
    st.type = kModSection;
    const size_t close = first_of(raw, ']');
    if (close == std::string::npos || close != raw.size() - 1) {
      SNP_LOG(54, 54, st.line);
      return 54;
    }
    st.fields = {snp_expand_vars(raw.substr(1, close - 1))};
    return 0;
  }
  for (const Keyword& k : kKeywords) {
    const size_t len = std::strlen(k.text);
    if (dbcs_strnicmp(raw.c_str(), k.text, len) != 0) continue;
    st.type = k.type;
    Split split = split_fields(k.type, raw, len);
    if (!split.ok) {
      SNP_LOG(54, 54, st.line);
      return 54;
    }
    for (std::string& f : split.fields) f = snp_expand_vars(f);
    st.fields = std::move(split.fields);
    if (k.type == kModInsertCommand || k.type == kModAddLine || k.type == kModInsertToken) {
      const std::string& word = st.fields.back();
      const bool token = k.type == kModInsertToken;
      if (dbcs_stricmp(word.c_str(), token ? "RIGHT" : "TOP") == 0) st.position = token ? 3 : 1;
      else if (dbcs_stricmp(word.c_str(), token ? "LEFT" : "BOTTOM") == 0) st.position = token ? 4 : 2;
      else if (word == "??") st.position = token ? 4 : 1;
      else {
        SNP_LOG(64, 64, word);
        return 64;
      }
    }
    return has_data_line(k.type) ? read_data(st) : 0;
  }
  st.type = kModUnknown;
  return 0;
}
