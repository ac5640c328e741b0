// The update pass's text statements (see upd_text.h).
#include "snapshot/upd_text.h"

#include <optional>

#include "snapshot/dbcs.h"
#include "snapshot/sca.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"

namespace {

constexpr size_t kLineMax = 128;
constexpr int kDuplicate = 52;

std::string line_at(const UpdBuffer& b, size_t n) {
  std::string line;
  snp_get_line(line, uint16_t(n), b.text);
  return line;
}

int last_index(const UpdBuffer& b) {
  const size_t n = txt_line_count(b);
  return n ? int(n - 1) : 0;
}

std::string without_newline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

enum class Use { command, token };

// The command code of a field (57, 58, 42, 43 when it does not qualify).
int check_command_word(std::string_view text, int kind, Use use, bool skip_at, int& code, std::string& rest) {
  const std::string_view word = skip_at ? sca_skip_prefix(text) : text;
  code = sca_lookup_command(word, kind, nullptr, &rest);
  if (code < 0) {
    SNP_LOG(57, 57, text);
    return 57;
  }
  if (use == Use::command) return sca_check_dos_level(code, kind);
  sca_check_dos_level(code, kind);
  if (kind == kUpdConfig || (code != sca::kAppend && code != sca::kPath && code != sca::kSet)) {
    SNP_LOG(58, 58, text);
    return 58;
  }
  return 0;
}

bool has_argument(int code, int kind) {
  return kind == kUpdConfig ? code == sca::kDevice || code == sca::kDeviceHigh || code == sca::kInstall
                            : code == sca::kLh || code == sca::kLoadHigh || code == sca::kMode || code == sca::kSet;
}

// The identifying argument of a field or a line's rest.
int parse_argument(int code, int kind, std::string_view text, bool strict, std::string& out) {
  out.clear();
  if ((kind == kUpdConfig && (code == sca::kDevice || code == sca::kDeviceHigh || code == sca::kInstall)) ||
      (kind == kUpdBatch && (code == sca::kLh || code == sca::kLoadHigh)))
    return sca_parse_file_name(text, strict, 63, out);
  if (kind == kUpdBatch && code == sca::kMode) {
    int mode = 0;
    if (sca_parse_mode(text, strict, &mode, out) != 0) {
      SNP_LOG(40, 40);
      return 41;
    }
    out = std::to_string(mode);
    return 0;
  }
  if (kind == kUpdBatch && code == sca::kSet) return sca_parse_set_name(text, strict, out);
  return 0;
}

// Checks COMMAND and parses ARGUMENT strictly; then finds the line.
int find_statement_line(const ModStatement& st, int kind, Use use, const UpdBuffer& b, int& code, int& index) {
  std::string rest, argument;
  if (int rc = check_command_word(st.fields[0], kind, use, false, code, rest)) return rc;
  if (int rc = parse_argument(code, kind, st.fields[1], true, argument)) return rc;
  return sca_find_unique_line(st.fields[0], st.fields[1], b.text, kind, last_index(b), kDuplicate, index);
}

// The offset of the list in a line, or nullopt (62 logged) for a SET line
// without '='.
std::optional<size_t> list_start(const std::string& line, int kind) {
  std::string word;
  const std::string_view text = sca_skip_prefix(line);
  const size_t skipped = line.size() - text.size();
  const int code = sca_lookup_command(text, kind, &word);
  if (code == sca::kSet) {
    const char* eq = dbcs_strchr(line.c_str(), '=');
    if (!eq) {
      SNP_LOG(62, 62, line);
      return std::nullopt;
    }
    return size_t(eq - line.c_str()) + 1;
  }
  size_t at = std::min(line.size(), skipped + word.size() + 1);
  while (at < line.size() && line[at] == ' ') ++at;
  if (at < line.size() && line[at] == '=') ++at;
  return at;
}

struct Element {
  size_t start, length;
};

std::vector<Element> elements_of(const std::string& line, size_t from) {
  std::vector<Element> out;
  size_t at = from;
  while (true) {
    const char* semi = dbcs_strchr(line.c_str() + at, ';');
    const size_t end = semi ? size_t(semi - line.c_str()) : line.size();
    out.push_back({at, end - at});
    if (!semi) return out;
    at = end + 1;
  }
}

std::optional<size_t> find_token(const std::string& line, size_t from, const std::string& token) {
  for (const Element& e : elements_of(line, from))
    if (e.length == token.size() && dbcs_strnicmp(line.c_str() + e.start, token.c_str(), e.length) == 0)
      return e.start;
  return std::nullopt;
}

int replace_line(UpdBuffer& b, int index, const std::string& line) {
  if (int rc = txt_delete_at_line(b, size_t(index))) return rc;
  if (int rc = txt_insert_at_line(b, size_t(index), line + "\n")) return rc;
  b.changed = true;
  return 0;
}

}  // namespace

size_t txt_line_count(const UpdBuffer& b) { return size_t(std::count(b.text.begin(), b.text.end(), '\n')); }

int txt_line_start(const UpdBuffer& b, size_t n, size_t& offset) {
  offset = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t nl = b.text.find('\n', offset);
    if (nl == std::string::npos) {
      SNP_LOG(319, 23);
      return 319;
    }
    offset = nl + 1;
  }
  return 0;
}

int txt_insert_at_line(UpdBuffer& b, size_t n, std::string_view text) {
  size_t at = 0;
  if (int rc = txt_line_start(b, n, at)) return rc;
  if (b.text.size() + text.size() > kSnpTextMax) {
    SNP_LOG(321, 31, b.file);
    return 321;
  }
  b.text.insert(at, text);
  return 0;
}

int txt_delete_at_line(UpdBuffer& b, size_t n) {
  size_t at = 0;
  if (int rc = txt_line_start(b, n, at)) return rc;
  const size_t nl = b.text.find('\n', at);
  if (nl == std::string::npos) {
    SNP_LOG(319, 23);
    return 319;
  }
  b.text.erase(at, nl - at + 1);
  return 0;
}

int txt_save(UpdBuffer& b) {
  if (b.text.empty()) return 0;
  if (!snp_host_path(b.file)) {
    SNP_LOG(24, 24, b.file);
    return 24;
  }
  if (int err = snp_replace_file(b.file, b.text)) {
    SNP_LOG(err + 1000, 26, b.file);
    return 26;
  }
  b.text.clear();
  b.changed = false;
  return 0;
}

int upd_insert_command(const ModStatement& st, int kind, UpdBuffer& b) {
  int code = 0, line_code = 0, index = -1;
  std::string rest, line_rest;
  const std::string line = without_newline(st.data);
  if (int rc = check_command_word(st.fields[0], kind, Use::command, false, code, rest)) return rc;
  if (int rc = check_command_word(line, kind, Use::command, kind == kUpdBatch, line_code, line_rest)) return rc;
  if (line_code != code) {
    SNP_LOG(60, 60, line);
    return 60;
  }
  if (has_argument(code, kind)) {
    std::string argument, of_line;
    if (int rc = parse_argument(code, kind, st.fields[1], true, argument)) return rc;
    if (int rc = parse_argument(code, kind, line_rest, false, of_line)) return rc;
    if (dbcs_stricmp(argument.c_str(), of_line.c_str()) != 0) {
      SNP_LOG(59, 59, of_line);
      return 59;
    }
  }
  if (int rc = sca_find_unique_line(st.fields[0], st.fields[1], b.text, kind, last_index(b), kDuplicate, index))
    return rc;
  if (index >= 0) {
    if (int rc = txt_delete_at_line(b, size_t(index))) return rc;
  } else {
    index = st.position == kSnpPosBottom ? int(txt_line_count(b)) : 0;
  }
  if (int rc = txt_insert_at_line(b, size_t(index), line + "\n")) return rc;
  b.changed = true;
  return 0;
}

int upd_delete_command(const ModStatement& st, int kind, UpdBuffer& b) {
  int code = 0, index = -1;
  if (int rc = find_statement_line(st, kind, Use::command, b, code, index)) return rc;
  if (index < 0) return 0;
  if (int rc = txt_delete_at_line(b, size_t(index))) return rc;
  b.changed = true;
  return 0;
}

int upd_insert_token(const ModStatement& st, int kind, UpdBuffer& b) {
  int code = 0, index = -1;
  if (int rc = find_statement_line(st, kind, Use::token, b, code, index)) return rc;
  const std::string& token = st.data;
  if (index < 0) {
    std::string line = code == sca::kSet ? st.fields[0] + " " + st.fields[1] + "=" + token
                                         : st.fields[0] + " " + token;
    if (code != sca::kSet && code != sca::kPath && code != sca::kAppend) {
      SNP_LOG(54, 54, st.fields[0]);
      return 54;
    }
    if (line.size() > kLineMax) {
      SNP_LOG(29, 29);
      return 29;
    }
    if (int rc = txt_insert_at_line(b, 0, line + "\n")) return rc;
    b.changed = true;
    return 0;
  }
  std::string line = line_at(b, size_t(index));
  const std::optional<size_t> from = list_start(line, kind);
  if (!from) {
    SNP_LOG(62, 23);
    return 62;
  }
  if (find_token(line, *from, token)) return 0;
  if (line.size() + token.size() + 1 > kLineMax - 1) {
    SNP_LOG(29, 29);
    return 29;
  }
  if (st.position == kSnpPosLeft) {
    line.insert(*from, token + ";");
  } else {
    const Element last = elements_of(line, *from).back();
    const std::string element = line.substr(last.start, last.length);
    const char* slash = dbcs_strchr(element.c_str(), '/');
    if (slash) {
      size_t at = last.start + size_t(slash - element.c_str());
      while (at > last.start && line[at - 1] == ' ') --at;
      const bool semi = at > 0 && line[at - 1] == ';';
      line.insert(at, (semi ? "" : ";") + token);
    } else {
      if (line.empty() || line.back() != ';') line += ';';
      line += token;
    }
  }
  return replace_line(b, index, line);
}

int upd_delete_token(const ModStatement& st, int kind, UpdBuffer& b) {
  int code = 0, index = -1;
  if (int rc = find_statement_line(st, kind, Use::token, b, code, index)) return rc;
  if (index < 0) return 0;
  std::string line = line_at(b, size_t(index));
  const std::optional<size_t> from = list_start(line, kind);
  if (!from) {
    SNP_LOG(62, 23);
    return 62;
  }
  const std::optional<size_t> at = find_token(line, *from, st.data);
  if (!at) return 0;
  size_t length = st.data.size();
  const bool first = *at == *from;
  const bool before = *at > 0 && line[*at - 1] == ';';
  if ((first || before) && *at + length < line.size() && line[*at + length] == ';') ++length;
  line.erase(*at, length);
  return replace_line(b, index, line);
}

int upd_add_line(const ModStatement& st, UpdBuffer& b) {
  const std::string line = without_newline(st.data);
  const size_t n = txt_line_count(b);
  for (size_t i = 0; i < n; ++i)
    if (dbcs_stricmp(line_at(b, i).c_str(), line.c_str()) == 0) return 0;
  if (int rc = txt_insert_at_line(b, st.position == kSnpPosBottom ? n : 0, line + "\n")) return rc;
  b.changed = true;
  return 0;
}

int upd_delete_line(const ModStatement& st, UpdBuffer& b) {
  const size_t n = txt_line_count(b);
  for (size_t i = 0; i < n; ++i)
    if (dbcs_stricmp(line_at(b, i).c_str(), st.data.c_str()) == 0) {
      if (int rc = txt_delete_at_line(b, i)) return rc;
      b.changed = true;
      return 0;
    }
  return 0;
}
