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
// Each file is replaced whole (temporary file, flush, rename; the directory
// flushed once after the last rename), so the agent never reads half a
// file. Values are cut to what their fields hold; a package name's dots
// become underscores (a dot separates the tokens of a global name) and a
// name that is itself REF, UPD or FIX gets an underscore, so every entry
// has exactly one subtree token.
// Exit code 0, or 2 when a file cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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

// The pieces of `text` between separators, as std::getline hands them out:
// nothing after a separator that ends the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(separator, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// What the program writes on its standard output, read as it runs; empty
// when it cannot be started or does not end with code 0.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  plat::SpawnOptions options;
  options.stdout_fd = ends[1];
  plat::Process p;
  const int err = p.spawn(program, args, options);
  ::close(ends[1]);
  std::string out;
  char buf[16384];
  for (ssize_t n; err == 0 && (n = ::read(ends[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(ends[0]);
  int code = 0;
  if (err != 0 || p.wait(plat::kInfinite, code) != 0 || code != 0) return {};
  return out;
}

// The installed packages: "package<TAB>version<TAB>architecture" lines.
std::vector<std::vector<std::string>> packages() {
  std::vector<std::vector<std::string>> out;
  const std::string listing = output_of("dpkg-query", {"-W", "-f=${Package}\\t${Version}\\t${Architecture}\\n"});
  for (std::string_view line : split(listing, '\n')) {
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() == 3 && !fields[0].empty()) out.push_back({fields.begin(), fields.end()});
  }
  return out;
}

void add_line(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append(": ").append(value) += '\n';
}

std::string software() {
  std::string text = "# installed packages\n";
  for (const auto& p : packages()) {
    add_line(text, "GLOBAL NAME", "DEB." + token_of(p[0]) + ".REF.1");
    add_line(text, "DESCRIPTION", fit(p[0] + " " + p[1], 243));
    text += "PRODUCT:\n";
    add_line(text, "TAG", fit(p[0], kTagMax));
    if (!p[1].empty()) add_line(text, "REVISION", fit(p[1], kRevisionMax));
    if (!p[2].empty()) add_line(text, "ARCHITECTURE", fit(p[2], kRevisionMax));
    add_line(text, "TITLE", fit(p[0], kTitleMax));
    text += "FILESET:\n";
    add_line(text, "TAG", fit(p[0], kTagMax));
    if (!p[1].empty()) add_line(text, "REVISION", fit(p[1], kRevisionMax));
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
  const std::string sw = software(), hw = hardware(), params = argc > 2 ? read_all(argv[2]) : std::string();
  std::vector<plat::NewFile> files{{dir + "/kvxswinv", sw}, {dir + "/kvxhwinv", hw}};
  if (argc > 2) files.push_back({dir + "/kvxtkinv", params});
  const int failed = plat::replace_files(files, 0644);
  if (failed != 0) std::fprintf(stderr, "kvxinv: an inventory file of %s cannot be written\n", dir.c_str());
  return failed != 0 ? 2 : 0;
}
