// The desktop states the comparisons' tests and their driver `snpcmp` put
// on a machine: a state of the shell's desktop is a directory holding one
// tree per special folder (DESKTOP, COMDESKTOP, STARTMNU, COMSTARTMNU),
// copied over the folder that platform.ini names; a state of Program
// Manager is a file of command strings, one a line, carried out after every
// group is deleted. Program Manager's stand-in must run in the installation.
#pragma once
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "outside/kvxprogman/tests/progman_run.h"
#include "platform/shell/shell.h"

namespace desktop_states {

namespace fs = std::filesystem;

inline const char* const kFolders[] = {"DESKTOP", "COMDESKTOP", "STARTMNU", "COMSTARTMNU"};

// Each special folder of the machine holds what the state's tree of that
// name holds (nothing when the state has none).
inline void lay_desktop(const fs::path& state) {
  for (const char* folder : kFolders) {
    const std::optional<std::string> host = plat::shell::special_folder_path(folder);
    if (!host) continue;
    fs::remove_all(*host);
    fs::create_directories(*host);
    if (fs::exists(state / folder))
      fs::copy(state / folder, *host, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

// The group names Program Manager lists.
inline std::vector<std::string> group_names() {
  std::vector<std::string> names;
  const std::string list = progman_test::request("PROGMAN");
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of("\r\n", at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Program Manager's groups made those of the state: false when a command
// is refused.
inline bool lay_groups(const fs::path& state) {
  for (const std::string& name : group_names())
    if (progman_test::execute("[DeleteGroup(\"" + name + "\")]") != 0) return false;
  std::ifstream in(state);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && progman_test::execute(line) != 0) return false;
  return true;
}

// The fields of a description line: commas outside double quotes
// separate them.
inline std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// Every group's description with its items' positions (fields 5 and 6)
// left out, as they never count, in Program Manager's order.
inline std::string groups_without_positions() {
  std::string out;
  for (const std::string& name : group_names()) {
    const std::string reply = progman_test::request(name);
    bool head = true;
    for (size_t at = 0, end; (end = reply.find("\r\n", at)) != std::string::npos; at = end + 2, head = false) {
      std::vector<std::string> fields = fields_of(reply.substr(at, end - at));
      if (!head && fields.size() == 9) fields.erase(fields.begin() + 4, fields.begin() + 6);
      std::string line;
      for (const std::string& f : fields) line += (line.empty() ? "" : ",") + f;
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace desktop_states
