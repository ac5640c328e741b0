// The machine's shell: special folders, the desktop's kind, shortcut files
// (see shell.h).
#include "platform/shell/shell.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/drive_path.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"

namespace plat::shell {
namespace {

// Turns a ShellLink into Desktop Entry text and back, and answers questions about folders and the
// desktop's kind. An Exec value passes through two layers: exec_word quotes the words, then
// escape_value escapes the whole value, and link_from_text undoes them in the reverse order.
// save_link and load_link carry that text through the settings-file functions, so a shortcut
// shares their size limit on reading. Folder lookups yield a drive-form name first and map it to a
// host path second.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Line breaks have to go, since link_from_text splits the text at them. A blank is escaped at
// index 0 alone: " a b" becomes "\sa b".
std::string escape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out += c;
  }
  return out;
}

std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char c = v[++i];
    // An unknown escape yields its second character, which is also how a doubled backslash becomes
    // one.
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
  }
  return out;
}

std::string exec_word(std::string_view w) {
  // The backslash is reserved, so C:\A.EXE is quoted and its backslash doubled here; escape_value
  // doubles it again, which puts four in the file.
  if (!w.empty() && w.find_first_of(kReserved) == std::string_view::npos) return std::string(w);
  std::string out = "\"";
  for (char c : w) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The words of an Exec value (each blank one separator); false for a quote
// that is not closed.
bool exec_words(std::string_view v, std::vector<std::string>& words) {
  size_t i = 0;
  while (true) {
    std::string w;
    if (i < v.size() && v[i] == '"') {
      for (++i;; ++i) {
        if (i >= v.size()) return false;
        if (v[i] == '"') break;
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        w += v[i];
      }
      ++i;
    } else {
      while (i < v.size() && v[i] != ' ') w += v[i++];
    }
    // Runs at least once before a true return, so an empty value gives one empty word and a
    // trailing blank gives a last empty word.
    words.push_back(w);
    if (i >= v.size()) return true;
    // Reached with a non-blank only after a closing quote: "a"b is refused.
    if (v[i] != ' ') return false;
    ++i;
  }
}

// stoi stops at the first character that is no digit, so "12x" gives 12; text without a number or
// out of int's range throws and gives the fallback.
int number(const std::string& s, int fallback) {
  try {
    return s.empty() ? fallback : std::stoi(s);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::string link_text(const ShellLink& link, std::string_view name) {
  std::string exec = exec_word(link.target);
  if (!link.arguments.empty()) {
    size_t at = 0;
    while (true) {
      const size_t blank = link.arguments.find(' ', at);
      // Splitting at single blanks keeps runs of them: "a  b" becomes a "" b, whose empty word
      // restores the second blank. Without a further blank the length is oversized and substr cuts
      // it at the end.
      exec += " " + exec_word(std::string_view(link.arguments).substr(at, blank - at));
      if (blank == std::string::npos) break;
      at = blank + 1;
    }
  }
  return "[Desktop Entry]\nType=Application\nName=" + escape_value(name) + "\nExec=" + escape_value(exec) +
         "\nPath=" + escape_value(link.work_dir) + "\nComment=" + escape_value(link.description) +
         "\nIcon=" + escape_value(link.icon_file) + "\nX-Icon-Index=" + std::to_string(link.icon_index) +
         "\nX-Hot-Key=" + std::to_string(link.hot_key) + "\nX-Show-Command=" + std::to_string(link.show_command) +
         "\n";
}

std::optional<ShellLink> link_from_text(std::string_view text) {
  std::istringstream in{std::string(text)};
  bool in_entry = false, application = false, has_exec = false;
  ShellLink link;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Another group's header switches this off again, so its keys cannot overwrite the entry's.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_entry || eq == std::string::npos) continue;
    // Neither key nor value is trimmed: "Type =Application" has the key "Type " and is passed
    // over. A hot key above 16 bits keeps its low 16, so 65537 reads as 1.
    const std::string key = line.substr(0, eq), value = unescape_value(line.substr(eq + 1));
    if (key == "Type") application = value == "Application";
    else if (key == "Path") link.work_dir = value;
    else if (key == "Comment") link.description = value;
    else if (key == "Icon") link.icon_file = value;
    else if (key == "X-Icon-Index") link.icon_index = number(value, 0);
    else if (key == "X-Hot-Key") link.hot_key = static_cast<uint16_t>(number(value, 0));
    else if (key == "X-Show-Command") link.show_command = number(value, 1);
    else if (key == "Exec") {
      std::vector<std::string> words;
      if (!exec_words(value, words)) return std::nullopt;
      has_exec = true;
      link.target = words[0];
      link.arguments.clear();
      // Joins with one blank between words, the inverse of the split in link_text. Clearing first
      // lets a repeated Exec line replace the earlier one.
      for (size_t w = 1; w < words.size(); ++w) link.arguments += (w > 1 ? " " : "") + words[w];
    }
  }
  if (!application || !has_exec) return std::nullopt;
  return link;
}

int save_link(const std::string& host_path, const ShellLink& link) {
  const size_t slash = host_path.find_last_of('/');
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  // Cuts at the last dot, so "a.b.lnk" gives "a.b"; with no dot, rfind's npos keeps the whole
  // name.
  name = name.substr(0, name.rfind('.'));
  return replace_settings(host_path, link_text(link, name));
}

int load_link(const std::string& host_path, ShellLink& link) {
  // read_settings reports a missing file as empty text, which would end as EINVAL below; opening
  // it first brings out ENOENT.
  std::FILE* f = std::fopen(host_path.c_str(), "rb");
  if (f == nullptr) return errno;
  std::fclose(f);
  std::string text;
  if (int rc = read_settings(host_path, text)) return rc;
  const std::optional<ShellLink> read = link_from_text(text);
  if (!read) return EINVAL;
  // The caller's link is assigned on success alone and keeps its old value on the error returns.
  link = *read;
  return 0;
}

std::optional<std::string> special_folder_name(std::string_view folder) { return special_folder(folder); }

std::optional<std::string> special_folder_path(std::string_view folder) {
  const std::optional<std::string> name = special_folder(folder);
  return name ? drive_to_host(*name) : std::nullopt;
}

int ShellFolder::display_name_of(std::string_view item, uint32_t flags, DisplayName& out) const {
  if (item.empty() || item.find('\\') != std::string_view::npos) return EINVAL;
  const std::string full = folder_ + "\\" + std::string(item);
  const std::optional<std::string> host = drive_to_host(full);
  struct stat st;
  // lstat does not follow a symbolic link, so one whose target is gone still counts as an item.
  if (!host || ::lstat(host->c_str(), &st) != 0) return ENOENT;
  out = DisplayName{};
  // Tested first, so it wins when both flags are set.
  if (flags & kNameForParsing) {
    out.form = DisplayName::kWide;
    // Each byte becomes one 16-bit unit without decoding; unsigned char keeps bytes from 0x80 up
    // from being sign-extended.
    for (const unsigned char c : full) out.wide.push_back(c);
  } else if (flags & kNameInFolder) {
    out.form = DisplayName::kOffset;
    out.offset = 0;
  } else {
    // An item named just ".lnk" keeps its name, as does a directory "x.lnk". The comparison uses
    // full because it ends in the item and is null-terminated, which a string_view need not be.
    const bool link = S_ISREG(st.st_mode) && item.size() > 4 && strcasecmp(full.c_str() + full.size() - 4, ".lnk") == 0;
    out.form = DisplayName::kText;
    out.text = std::string(link ? item.substr(0, item.size() - 4) : item);
  }
  return 0;
}

bool desktop_is_program_manager() {
  uint32_t word = 0;
  os_version_word(word);
  // The low byte holds the major version; the preset 0 yields false if the call leaves the word
  // alone.
  return (word & 0xFF) == 3;
}

}  // namespace plat::shell
