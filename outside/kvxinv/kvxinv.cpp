// The inventory program of an agent: writes the three inventory files that
// the change-management process sends for an inventory request.
//
//   kvxinv [<directory> [<parameter file>]]
//
// <directory> (default: the current directory, which is the product
// directory when the agent runs it) receives
//   kvxswinv  one catalog entry per installed package (dpkg-query):
//             GLOBAL NAME: DEB.<package>.REF.1, a DESCRIPTION, and a
//             product section (TAG, REVISION, ARCHITECTURE, one FILESET)
//   kvxhwinv  the processor and the memory (/proc/cpuinfo, /proc/meminfo)
//   kvxtkinv  a copy of <parameter file> (name=value lines), when given
// Each file is replaced whole (temporary file, flush, rename), so the agent
// never reads half a file. Values are cut to what their fields hold; a
// package name's dots become underscores (a dot separates the tokens of a
// global name) and a name that is itself REF, UPD or FIX gets an
// underscore, so every entry has exactly one subtree token.
// Exit code 0, or 2 when a file cannot be written.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

constexpr size_t kGlobalNameMax = 64;
constexpr size_t kTagMax = 144, kRevisionMax = 64, kTitleMax = 256;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A value on one line, at most `max` bytes, never ending inside a UTF-8
// character.
std::string fit(std::string v, size_t max) {
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  if (v.size() <= max) return v;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  return v.substr(0, n);
}

std::string token_of(const std::string& package) {
  std::string t;
  for (char c : package) t += c == '.' ? '_' : c;
  std::string upper;
  for (char c : t) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "REF" || upper == "UPD" || upper == "FIX") t += '_';
  const size_t room = kGlobalNameMax - std::string("DEB..REF.1").size();
  return t.substr(0, room);
}

// The installed packages: "package<TAB>version<TAB>architecture" lines.
std::vector<std::vector<std::string>> packages(const std::string& scratch) {
  plat::SpawnOptions options;
  options.stdout_path = scratch;
  plat::Process p;
  std::vector<std::vector<std::string>> out;
  int code = 0;
  if (p.spawn("dpkg-query", {"-W", "-f=${Package}\\t${Version}\\t${Architecture}\\n"}, options) != 0 ||
      p.wait(plat::kInfinite, code) != 0 || code != 0) {
    std::remove(scratch.c_str());
    return out;
  }
  std::istringstream in(read_all(scratch));
  std::remove(scratch.c_str());
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    if (fields.size() == 3 && !fields[0].empty()) out.push_back(fields);
  }
  return out;
}

std::string software(const std::string& scratch) {
  std::string text = "# installed packages\n";
  for (const auto& p : packages(scratch)) {
    text += "GLOBAL NAME: DEB." + token_of(p[0]) + ".REF.1\n";
    text += "DESCRIPTION: " + fit(p[0] + " " + p[1], 243) + "\n";
    text += "PRODUCT:\nTAG: " + fit(p[0], kTagMax) + "\n";
    if (!p[1].empty()) text += "REVISION: " + fit(p[1], kRevisionMax) + "\n";
    if (!p[2].empty()) text += "ARCHITECTURE: " + fit(p[2], kRevisionMax) + "\n";
    text += "TITLE: " + fit(p[0], kTitleMax) + "\nFILESET:\nTAG: " + fit(p[0], kTagMax) + "\n";
    if (!p[1].empty()) text += "REVISION: " + fit(p[1], kRevisionMax) + "\n";
  }
  return text;
}

// The first value of `key` in a "key : value" file of the proc file system.
std::string proc_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

std::string hardware() {
  const std::string cpu = read_all("/proc/cpuinfo"), mem = read_all("/proc/meminfo");
  size_t n = 0;
  for (size_t at = cpu.find("processor"); at != std::string::npos; at = cpu.find("\nprocessor", at + 1)) ++n;
  std::string text = "# processor and memory\n";
  if (const std::string model = proc_value(cpu, "model name"); !model.empty())
    text += "PROCESSOR: " + fit(model, 80) + "\n";
  text += "PROCESSORS: " + std::to_string(n) + "\n";
  if (const std::string total = proc_value(mem, "MemTotal"); !total.empty()) text += "MEMORY: " + fit(total, 80) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string scratch = dir + "/kvxinv." + std::to_string(::getpid());
  int failed = 0;
  failed |= plat::replace_file(dir + "/kvxswinv", software(scratch), 0644);
  failed |= plat::replace_file(dir + "/kvxhwinv", hardware(), 0644);
  if (argc > 2) failed |= plat::replace_file(dir + "/kvxtkinv", read_all(argv[2]), 0644);
  if (failed != 0) std::fprintf(stderr, "kvxinv: an inventory file of %s cannot be written\n", dir.c_str());
  return failed != 0 ? 2 : 0;
}
