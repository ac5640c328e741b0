// Profile (INI) files (see winini.h).
//
// The file is read whole and split into lines; a lookup walks them once,
// tracking the current section. A write builds the new text from the old
// lines with one line replaced or inserted and replaces the file under byte
// 0 of "<file>.lock", so that two writers never lose each other's keys.
// Line ends of the file are kept; new lines end in '\n'.
#include "platform/winini.h"

#include <cerrno>
#include <strings.h>
#include <vector>

#include "platform/drive_path.h"
#include "platform/same_name.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file, as far as a lookup cares.
struct Line {
  std::string_view text;  // without its '\n'
  enum Kind { other, section, key } kind = other;
  std::string_view name;   // section or key name
  std::string_view value;  // key only
};

Line classify(std::string_view raw) {
  Line line;
  line.text = raw;
  std::string_view t = trim(raw);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    line.kind = Line::section;
    line.name = trim(t.substr(1, t.size() - 2));
  } else if (!t.empty() && t.front() != ';') {
    if (size_t eq = t.find('='); eq != std::string_view::npos) {
      line.kind = Line::key;
      line.name = trim(t.substr(0, eq));
      line.value = trim(t.substr(eq + 1));
    }
  }
  return line;
}

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(classify(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// Where a key is, or would go: the index of its line (npos when the key is
// missing), and the index after the last non-blank line of its section (npos
// when the section is missing).
struct Place {
  size_t key = std::string_view::npos;
  size_t section_end = std::string_view::npos;
};

Place find_key(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Place place;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == Line::section) {
      inside = same_name(line.name, section);
      if (inside) place.section_end = i + 1;
      continue;
    }
    if (!inside) continue;
    if (!trim(line.text).empty()) place.section_end = i + 1;
    if (line.kind == Line::key && same_name(line.name, key) && place.key == std::string_view::npos) place.key = i;
  }
  return place;
}

bool one_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

// The Windows directory that platform.ini names is a directory of the
// machine's drives, WIN.INI a file in it.
std::string windows_dir() {
  if (std::optional<std::string> name = windows_dir_name()) return drive_to_host(*name).value_or(std::string());
  std::string ini = platform_path("windows/win.ini");
  return ini.empty() ? ini : ini.substr(0, ini.rfind('/'));
}

std::string win_ini_path() {
  if (std::optional<std::string> name = windows_dir_name())
    return drive_to_host(*name + "\\WIN.INI").value_or(std::string());
  return platform_path("windows/win.ini");
}

int profile_get(const std::string& path, std::string_view section, std::string_view key, std::string& value) {
  std::string text;
  if (int err = read_settings(path, text)) return err;
  return profile_find(text, section, key, value);
}

int profile_find(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  std::vector<Line> lines = split_lines(text);
  Place place = find_key(lines, section, key);
  if (place.key == std::string_view::npos) return ENOENT;
  value = std::string(lines[place.key].value);
  return 0;
}

int profile_set(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (path.empty()) return ENXIO;
  if (section.empty() || key.empty() || !one_line(section) || !one_line(key) || !one_line(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == ';' || key.front() == '[')
    return EINVAL;
  SettingsLock lock;
  if (int err = lock.lock(path)) return err;
  std::string text;
  if (int err = read_settings(path, text)) return err;
  std::vector<Line> lines = split_lines(text);
  Place place = find_key(lines, section, key);
  const std::string key_line = std::string(key) + "=" + std::string(trim(value));

  std::string out;
  auto emit = [&out](std::string_view s) {
    out += s;
    out += '\n';
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == place.key) {
      emit(key_line);
      continue;
    }
    emit(lines[i].text);
    if (place.key == std::string_view::npos && i + 1 == place.section_end) emit(key_line);
  }
  if (place.section_end == std::string_view::npos) {
    if (!lines.empty() && !trim(lines.back().text).empty()) emit("");
    emit("[" + std::string(section) + "]");
    emit(key_line);
  }
  return replace_settings(path, out);
}

int profile_delete_section(const std::string& path, std::string_view section) {
  if (path.empty()) return ENXIO;
  SettingsLock lock;
  if (int err = lock.lock(path)) return err;
  std::string text;
  if (int err = read_settings(path, text)) return err;
  std::string out;
  bool inside = false, removed = false;
  for (const Line& line : split_lines(text)) {
    if (line.kind == Line::section) inside = same_name(line.name, trim(section));
    removed = removed || inside;
    if (inside) continue;
    out += line.text;
    out += '\n';
  }
  return removed ? replace_settings(path, out) : 0;
}

}  // namespace plat
