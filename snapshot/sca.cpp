// The CONFIG.SYS and batch-file scanner (see sca.h).
#include "snapshot/sca.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/sysinfo.h"
#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"

namespace {

constexpr std::array<const char*, 15> kConfig = {"BREAK", "BUFFERS", "COUNTRY", "DEVICE", "DEVICEHIGH",
                                                  "DOS", "DRIVPARM", "FCBS", "FILES", "INSTALL",
                                                  "LASTDRIVE", "REM", "SHELL", "STACKS", "SWITCHES"};
constexpr std::array<const char*, 84> kBatch = {
    "APPEND", "ASSIGN", "ATTRIB", "BACKUP", "BREAK", "CALL", "CD", "CHCP", "CHDIR", "CHKDSK", "CLS",
    "COMMAND", "COMP", "COPY", "CTTY", "DATE", "DEBUG", "DEL", "DIR", "DISKCOMP", "DISKCOPY", "DOSKEY",
    "DOSSHELL", "ECHO", "EDIT", "EDLIN", "EMM386", "ERASE", "EXE2BIN", "EXIT", "EXPAND", "FASTOPEN", "FC",
    "FDISK", "FIND", "FOR", "FORMAT", "GOTO", "GRAFTABL", "GRAPHICS", "HELP", "IF", "JOIN", "KEYB", "LABEL",
    "LH", "LOADHIGH", "MD", "MEM", "MIRROR", "MKDIR", "MODE", "MORE", "NLSFUNC", "PATH", "PAUSE", "PRINT",
    "PROMPT", "QBASIC", "RD", "RECOVER", "REM", "REN", "RENAME", "REPLACE", "RESTORE", "RMDIR", "SELECT",
    "SET", "SETVER", "SHARE", "SHIFT", "SORT", "SUBST", "SYS", "TIME", "TREE", "TYPE", "UNDELETE",
    "UNFORMAT", "VER", "VERIFY", "VOL", "XCOPY"};

bool delimiter(char c) { return c == '\0' || c == '\n' || c == ' ' || c == '.' || c == '='; }

std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return t;
}

// <0: the entry sorts before the text, 0: match, >0: after.
int compare_entry(const char* entry, std::string_view text) {
  const size_t n = std::strlen(entry);
  const std::string head(text.substr(0, n));
  const int c = dbcs_strnicmp(entry, head.c_str(), n);
  if (c != 0) return c;
  if (text.size() == n || delimiter(text[n])) return 0;
  return -1;  // a longer word of the text (DEVICE before DEVICEHIGH)
}

bool token_char(uint8_t c) {
  return c == '!' || (c >= '#' && c <= '*') || c == '-' || c == '.' || (c >= '0' && c <= ':') ||
         (c >= '?' && c <= 'Z') || c == '\\' || (c >= '^' && c <= 0x7F) || dbcs_is_lead(c);
}

struct ModeDevice {
  const char* word;
  int code;
};
constexpr ModeDevice kModeDevices[] = {{"BW80", 1},  {"CON", 2},   {"COM1", 11}, {"COM2", 12},
                                       {"COM3", 13}, {"COM4", 14}, {"CO40", 15}, {"CO80", 16},
                                       {"LPT1", 17}, {"LPT2", 26}, {"LPT3", 35}, {"LPT4", 44},
                                       {"MONO", 53}, {"40", 54},   {"80", 55}};

std::string_view alnum_run(std::string_view& t) {
  t = skip_blanks(t);
  size_t n = 0;
  while (n < t.size() && std::isalnum(static_cast<unsigned char>(t[n]))) ++n;
  std::string_view word = t.substr(0, n);
  t.remove_prefix(n);
  return word;
}

// The offset of a code-page sub-command (1 state, 2 PREPARE, 3 SELECT, 4
// REFRESH), or 0.
int sub_command(std::string_view a, std::string_view b) {
  const auto is = [](std::string_view w, const char* s) {
    return w.size() == std::strlen(s) && dbcs_strnicmp(std::string(w).c_str(), s, w.size()) == 0;
  };
  if (!is(a, "CODEPAGE") && !is(a, "CP")) return 0;
  if (b.empty()) return 1;
  const bool old_dos = sca_dos_level() <= 4;
  if (is(b, "PREPARE") || (old_dos && is(b, "PREP"))) return 2;
  if (is(b, "SELECT") || (old_dos && is(b, "SEL"))) return 3;
  if (is(b, "REFRESH") || (old_dos && is(b, "REF"))) return 4;
  return 0;
}

}  // namespace

int sca_lookup_command(std::string_view text, int kind, std::string* word, std::string* rest) {
  if (kind != kScaConfig && kind != kScaBatch) return -1;
  const char* const* table = kind == kScaConfig ? kConfig.data() : kBatch.data();
  const int n = kind == kScaConfig ? int(kConfig.size()) : int(kBatch.size());
  text = skip_blanks(text);
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = compare_entry(table[mid], text);
    if (c == 0) {
      const size_t len = std::strlen(table[mid]);
      if (word) *word = table[mid];
      if (rest) *rest = text.size() > len ? std::string(text.substr(len + 1)) : std::string();
      return mid;
    }
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

std::string_view sca_skip_prefix(std::string_view text) {
  text = skip_blanks(text);
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return skip_blanks(text);
}

int sca_parse_file_name(std::string_view text, bool strict, int error, std::string& name) {
  text = skip_blanks(text);
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  text = skip_blanks(text);
  size_t n = 0;
  while (n < text.size()) {
    const uint8_t c = uint8_t(text[n]);
    if (!token_char(c)) break;
    n += dbcs_is_lead(c) && n + 1 < text.size() ? 2 : 1;
  }
  if (n == 0 || (strict && n < text.size())) return error;
  const std::string run(text.substr(0, n));
  const char* slash = dbcs_strrchr(run.c_str(), '\\');
  const char* colon = dbcs_strrchr(run.c_str(), ':');
  const char* start = slash ? slash + 1 : colon ? colon + 1 : run.c_str();
  name = start;
  return name.empty() ? error : 0;
}

int sca_parse_set_name(std::string_view text, bool strict, std::string& name) {
  text = skip_blanks(text);
  const std::string t(text);
  const char* eq = dbcs_strchr(t.c_str(), '=');
  name = eq ? t.substr(0, size_t(eq - t.c_str())) : t;
  if (name.empty() || (strict && eq)) {
    SNP_LOG(39, 39);
    return 39;
  }
  return 0;
}

int sca_parse_mode(std::string_view text, bool strict, int* code, std::string& normalised) {
  std::string_view t = text;
  const std::string_view device = alnum_run(t);
  const ModeDevice* found = nullptr;
  for (const ModeDevice& d : kModeDevices)
    if (device.size() == std::strlen(d.word) && dbcs_strnicmp(std::string(device).c_str(), d.word, device.size()) == 0)
      found = &d;
  const auto fail = [] {
    SNP_LOG(40, 40);
    return 40;
  };
  if (!found) return fail();
  normalised = found->word;
  int result = found->code;
  const bool pages = found->code == 2 || found->code == 17 || found->code == 26 || found->code == 35 || found->code == 44;
  if (!skip_blanks(t).empty()) {
    if (!pages) {
      if (strict) return fail();
    } else {
      std::string_view after = t;
      const std::string_view a = alnum_run(after);
      const std::string_view b = alnum_run(after);
      const int sub = sub_command(a, b);
      static constexpr int kOffsets[] = {0, 1, 2, 4, 3};
      if (sub) {
        result = found->code + kOffsets[sub];
        normalised += " " + std::string(a) + (b.empty() || sub == 1 ? "" : " " + std::string(b));
      } else if (strict) {
        return fail();
      }
    }
  }
  if (code) *code = result;
  return 0;
}

int sca_dos_level() { return plat::dos_level(); }

int sca_check_dos_level(int code, int kind) {
  if (kind == kScaConfig) {
    if ((code == 4 || code == 5 || code == 6) && sca_dos_level() < 5) {
      SNP_LOG(42, 42);
      return 42;
    }
    return 0;
  }
  if (kind != kScaBatch) {
    SNP_LOG(319, 23);
    return 319;
  }
  static constexpr int kDos5[] = {16, 21, 24, 26, 28, 30, 32, 40, 45, 46, 49, 58, 69, 73, 78, 79};
  if (std::find(std::begin(kDos5), std::end(kDos5), code) != std::end(kDos5) && sca_dos_level() < 5) {
    SNP_LOG(42, 42);
    return 42;
  }
  if (code == 67 && sca_dos_level() > 4) {
    SNP_LOG(43, 43);
    return 43;
  }
  return 0;
}

namespace {

// Whether line `text` is the line of the search; 0 or a parser's error.
struct Search {
  int kind, code;
  std::string name;  // the argument's program name, variable or MODE code text
  int mode_code = -1;
};

int line_matches(const Search& s, std::string_view line, bool& match) {
  match = false;
  std::string rest;
  const std::string_view text = s.kind == kScaBatch ? sca_skip_prefix(line) : line;
  const int code = sca_lookup_command(text, s.kind, nullptr, &rest);
  if (code < 0) return 0;
  std::string name;
  if (s.kind == kScaConfig) {
    if (code != s.code) return 0;
    if (code == sca::kDevice || code == sca::kDeviceHigh || code == sca::kInstall) {
      if (int rc = sca_parse_file_name(rest, false, 35, name)) return rc;
      match = dbcs_stricmp(name.c_str(), s.name.c_str()) == 0;
    } else {
      match = true;
    }
    return 0;
  }
  switch (s.code) {
    case sca::kLh:
    case sca::kLoadHigh:
      if (code != sca::kLh && code != sca::kLoadHigh) return 0;
      if (int rc = sca_parse_file_name(rest, false, 35, name)) return rc;
      match = dbcs_stricmp(name.c_str(), s.name.c_str()) == 0;
      return 0;
    case sca::kMode: {
      if (code != sca::kMode) return 0;
      int mode = -1;
      std::string text_out;
      if (int rc = sca_parse_mode(rest, false, &mode, text_out)) return rc;
      match = mode == s.mode_code;
      return 0;
    }
    case sca::kPath:
    case sca::kSet: {
      const bool path_search = s.code == sca::kPath || dbcs_stricmp(s.name.c_str(), "PATH") == 0;
      if (code == sca::kPath) {
        match = path_search;
        return 0;
      }
      if (code != sca::kSet) return 0;
      if (sca_parse_set_name(rest, false, name) != 0) return 0;
      match = path_search ? dbcs_stricmp(name.c_str(), "PATH") == 0 : dbcs_stricmp(name.c_str(), s.name.c_str()) == 0;
      return 0;
    }
    default:
      match = code == s.code;
      return 0;
  }
}

}  // namespace

int sca_find_line(std::string_view command, std::string_view argument, std::string_view text, int kind,
                  int first, int last, int& index) {
  index = -1;
  if (snp_text_empty(text)) return 0;
  Search s{kind, sca_lookup_command(command, kind), {}, -1};
  if (s.code < 0) return 0;
  const bool program = (kind == kScaConfig && (s.code == sca::kDevice || s.code == sca::kDeviceHigh ||
                                                s.code == sca::kInstall)) ||
                       (kind == kScaBatch && (s.code == sca::kLh || s.code == sca::kLoadHigh));
  if (program) {
    if (int rc = sca_parse_file_name(argument, false, 35, s.name)) return rc;
  } else if (kind == kScaBatch && s.code == sca::kMode) {
    std::string out;
    if (sca_parse_mode(argument, false, &s.mode_code, out) != 0) {
      SNP_LOG(40, 40);
      return 41;
    }
  } else if (kind == kScaBatch && s.code == sca::kSet) {
    s.name = std::string(skip_blanks(argument));
  }
  for (int i = first; i <= last; ++i) {
    std::string line;
    if (int rc = snp_get_line(line, uint16_t(i), text)) return rc;
    bool match = false;
    if (int rc = line_matches(s, line, match)) return rc;
    if (match) {
      index = i;
      return 0;
    }
  }
  return 0;
}

int sca_find_unique_line(std::string_view command, std::string_view argument, std::string_view text, int kind,
                         int last, int duplicate, int& index) {
  if (int rc = sca_find_line(command, argument, text, kind, 0, last, index)) return rc;
  if (index < 0 || index >= last) return 0;
  int second = -1;
  if (int rc = sca_find_line(command, argument, text, kind, index + 1, last, second)) return rc;
  return second >= 0 ? duplicate : 0;
}
