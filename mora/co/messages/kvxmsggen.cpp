// kvxmsggen: the build-time producer of the message catalog.
//
// Reads the message sources (messages/*.msg, one message a line, see
// README.md) and writes
//   - kvxcomsg.cat, the binary catalog that the message log reads;
//   - msg/<source>.h beside kvxmsg.h, one header per message source with a
//     constant per message name ("KVXCO034E") and its number, so that a new
//     message recompiles only the sources that log that module's messages;
//   - kvxmsg.h, which includes every one of them;
//   - kvxmsgnames.cpp, the message-name table compiled into kvxco.
// With "check" it instead scans the source tree for the logging calls and
// fails when a message number or name that the code logs has no text.
// With "help" it writes the help library of the messages: a given help
// file with a panel added for every named message it has no panel of
// (the panel's name is the message name, its text the message's), so
// that a GUI shows a message's help by its identifier. A panel's number
// is the message number for sets 2 to 26 (32768 and up) and 46592 plus
// the number for set 1, beyond every set's numbers.
//
// Catalog file (little-endian):
//   0   2   number of index entries (signed 16-bit)
//   2   2   largest text size in bytes, terminator included (signed 16-bit)
//   4  16   "MRXCAT V0.00", zero padded
//  20  8n   index entries {set u16, message u16, level u8, text position u24},
//           ascending by set, then message
//   ..      the texts, each ended by a zero byte; the file is padded with the
//           largest text size in zero bytes, so that the reader's fixed-size
//           read of any text stays inside the file.
//
// Invariants the producer guarantees (the reader's cache relies on them):
//  1. Numbers with bit 15 clear are set 1; set 1 holds indexes 1 to 5800.
//  2. Sets 2 to 26 hold indexes 1 to 511 without a gap: a missing index below
//     the highest one of its set is filled with the text "BASE", which the
//     reader counts as no message. Set 27 and up do not exist.
//  3. Every number and every name appears once.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Message {
  uint16_t number = 0;
  std::string flags;  // eight characters
  std::string text;   // name, colon, blank and text (escapes resolved)
  std::string name;   // empty for a message without a name
  std::string where;  // file:line, for errors
  std::string module;  // the source's file stem ("rb" for rb.msg)
};

constexpr int kMaxSet = 26;
constexpr int kSet1Max = 5800;
constexpr int kSetMaxIndex = 511;

int set_of(uint16_t n) { return (n & 0x8000) ? (n >> 9) & 0x3F : 1; }
int index_of(uint16_t n) { return (n & 0x8000) ? n & 0x1FF : n; }

int level_of(const std::string& flags) {
  switch (flags[6]) {
    case 'm': return 0;
    case 'n': return 1;
    case 'd': return 2;
    case 'x': return 3;
    default: return 1;
  }
}

bool fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": error: " << what << "\n";
  return false;
}

std::optional<uint16_t> parse_number(const std::string& s) {
  try {
    size_t used = 0;
    unsigned long v = std::stoul(s, &used, 0);
    if (used != s.size() || v == 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

// A message name: "KVX", a two-letter component code, three characters of
// number (the first may be a capital letter; three names have two digits
// only) and a severity letter I, W or E.
bool is_name(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.size() != 8 && s.size() != 9) return false;
  if (s.substr(0, 3) != "KVX" || !upper(s[3]) || !upper(s[4])) return false;
  size_t i = 5;
  if (s.size() == 9 && (upper(s[i]) || digit(s[i]))) ++i;
  if (!digit(s[i]) || !digit(s[i + 1])) return false;
  char sev = s[i + 2];
  return sev == 'I' || sev == 'W' || sev == 'E';
}

// The name at the start of a text ("KVXCO034E: ..."), or empty.
std::string leading_name(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || !is_name(std::string_view(text).substr(0, colon))) return "";
  return text.substr(0, colon);
}

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  size_t i = 0;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) i = 2;
  size_t end = s.size();
  if (s.back() == 'u' || s.back() == 'U') --end;
  if (i >= end) return false;
  for (; i < end; ++i)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(s[i])) : std::isdigit(static_cast<unsigned char>(s[i]))))
      return false;
  return true;
}

bool parse_line(const std::string& line, const std::string& where, Message& m) {
  // <number> <flags> <text>: single blanks between the fields, the text runs
  // to the end of the line.
  size_t a = line.find(' ');
  if (a == std::string::npos) return fail(where, "expected: number flags text");
  size_t b = line.find(' ', a + 1);
  if (b == std::string::npos) return fail(where, "expected: number flags text");
  auto number = parse_number(line.substr(0, a));
  if (!number) return fail(where, "bad message number \"" + line.substr(0, a) + "\"");
  m.number = *number;
  m.flags = line.substr(a + 1, b - a - 1);
  if (m.flags.size() != 8) return fail(where, "flags must be eight characters");
  if (m.flags[1] != 'a' && m.flags[1] != '-')
    return fail(where, "second flag must be 'a' (alert) or '-'");
  if (std::string("mndx").find(m.flags[6]) == std::string::npos)
    return fail(where, "seventh flag (level) must be m, n, d or x");
  if (!unescape(line.substr(b + 1), m.text)) return fail(where, "bad escape in text");
  if (m.text.empty() || m.text == "BASE") return fail(where, "empty or reserved text");
  m.name = leading_name(m.text);
  int set = set_of(m.number), index = index_of(m.number);
  if (set > kMaxSet) return fail(where, "set " + std::to_string(set) + " is beyond the last set (26)");
  if (set == 1 && index > kSet1Max) return fail(where, "set 1 ends at index 5800");
  if (index == 0) return fail(where, "index 0 is no message");
  m.where = where;
  return true;
}

bool read_sources(const std::vector<std::string>& files, std::vector<Message>& out) {
  bool ok = true;
  std::map<uint16_t, std::string> numbers;
  std::map<std::string, std::string> names;
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) {
      ok = fail(file, "cannot open");
      continue;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      Message m;
      m.module = fs::path(file).stem().string();
      std::string where = file + ":" + std::to_string(n);
      if (!parse_line(line, where, m)) {
        ok = false;
        continue;
      }
      if (auto [it, fresh] = numbers.emplace(m.number, where); !fresh) {
        ok = fail(where, "message number " + std::to_string(m.number) + " already defined at " + it->second);
        continue;
      }
      if (!m.name.empty()) {
        if (auto [it, fresh] = names.emplace(m.name, where); !fresh) {
          ok = fail(where, "message name " + m.name + " already defined at " + it->second);
          continue;
        }
      }
      out.push_back(std::move(m));
    }
  }
  std::sort(out.begin(), out.end(), [](const Message& x, const Message& y) {
    return std::pair(set_of(x.number), index_of(x.number)) < std::pair(set_of(y.number), index_of(y.number));
  });
  return ok;
}

void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}

bool same_content(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return old == content;
}

bool write_file(const std::string& path, const std::string& content) {
  // An output whose content is unchanged keeps its time, so that a new
  // text changes the catalog alone and recompiles nothing that includes
  // the header.
  if (same_content(path, content)) return true;
  // Write beside and rename, so that a failed build leaves no half file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return fail(path, "cannot write");
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return ec ? fail(path, "cannot rename: " + ec.message()) : true;
}

std::string build_catalog(const std::vector<Message>& messages) {
  struct Entry {
    int set, index, level;
    std::string text;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    int set = set_of(m.number), index = index_of(m.number);
    // Fill the gap below this index so that the set stays gap-free.
    int from = (i > 0 && set_of(messages[i - 1].number) == set) ? index_of(messages[i - 1].number) + 1 : 1;
    if (set >= 2)
      for (int g = from; g < index; ++g) entries.push_back({set, g, 0, "BASE"});
    entries.push_back({set, index, level_of(m.flags), m.flags + m.text});
  }
  size_t largest = 1;
  for (const auto& e : entries) largest = std::max(largest, e.text.size() + 1);
  std::string out;
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(largest));
  std::string ident = "MRXCAT V0.00";
  ident.resize(16, '\0');
  out += ident;
  size_t pos = 20 + 8 * entries.size();
  for (const auto& e : entries) {
    put16(out, static_cast<uint16_t>(e.set));
    put16(out, static_cast<uint16_t>(e.index));
    out += static_cast<char>(e.level);
    out += static_cast<char>(pos & 0xFF);
    out += static_cast<char>((pos >> 8) & 0xFF);
    out += static_cast<char>((pos >> 16) & 0xFF);
    pos += e.text.size() + 1;
  }
  for (const auto& e : entries) {
    out += e.text;
    out += '\0';
  }
  out.append(largest, '\0');
  return out;
}

std::string hex(uint16_t n) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", n);
  return b;
}

constexpr const char* kHeaderTop =
    "// Generated by kvxmsggen from mora/co/messages/*.msg: do not edit.\n"
    "#pragma once\n";

std::string module_header(const std::vector<Message>& messages, const std::string& module) {
  std::string out = std::string(kHeaderTop) + "// The constants of " + module +
                    ".msg: one per message name, its value the message number.\n#include <cstdint>\n\n";
  for (const auto& m : messages)
    if (m.module == module && !m.name.empty())
      out += "inline constexpr uint16_t " + m.name + " = " + hex(m.number) + ";\n";
  return out;
}

// Every source has its header, an empty one for a source without messages,
// since the build names one output per source.
std::set<std::string> modules_of(const std::vector<std::string>& sources) {
  std::set<std::string> modules;
  for (const auto& source : sources) modules.insert(fs::path(source).stem().string());
  return modules;
}

// One header per message source in msg/ beside the umbrella header, and the
// umbrella that includes them all.
bool write_headers(const std::string& umbrella, const std::vector<std::string>& sources,
                   const std::vector<Message>& messages) {
  const fs::path dir = fs::path(umbrella).parent_path() / "msg";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(dir.string(), "cannot make: " + ec.message());
  std::string out = std::string(kHeaderTop) +
                    "// Every message constant; a source includes only the msg/<module>.h it logs.\n";
  bool ok = true;
  for (const auto& module : modules_of(sources)) {
    ok = write_file((dir / (module + ".h")).string(), module_header(messages, module)) && ok;
    out += "#include \"msg/" + module + ".h\"\n";
  }
  return write_file(umbrella, out) && ok;
}

std::string build_names(const std::vector<Message>& messages) {
  std::vector<const Message*> named;
  for (const auto& m : messages)
    if (!m.name.empty()) named.push_back(&m);
  std::sort(named.begin(), named.end(), [](auto* x, auto* y) { return x->number < y->number; });
  std::string out =
      "// Generated by kvxmsggen from mora/co/messages/*.msg: do not edit.\n"
      "#include \"mora/co/catalog.h\"\n\n"
      "const co_msg_name_entry co_msg_names[] = {\n";
  for (auto* m : named) out += "    {\"" + m->name + "\", " + hex(m->number) + "},\n";
  out += "    {\"\", 0},\n};\n";
  return out;
}

// --- check: every message the code logs has a text -------------------------

// The calls whose message argument is checked, with its position (0-based).
const std::vector<std::pair<std::string, int>> kLogCalls = {
    {"co_log2", 1},      {"co_log2_notest", 1}, {"co_log2_save", 1}, {"co_log2_wsave", 1},
    {"co_log_save", 1},  {"co_log_async", 1},   {"co_log", 1},       {"co_init_log", 0},
    {"co_log_test", 1},
};

// Strips comments and the contents of string and character literals, so that
// the scan sees code only.
std::string code_only(const std::string& src) {
  std::string out;
  out.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
      out += '\n';
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i += 2;
      while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) {
        if (src[i] == '\n') out += '\n';
        ++i;
      }
      ++i;
    } else if (c == '"' || c == '\'') {
      out += c;
      for (++i; i < src.size() && src[i] != c; ++i)
        if (src[i] == '\\') ++i;
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The argument `pos` of the call whose "(" is at `open`, trimmed.
std::string argument(const std::string& code, size_t open, int pos) {
  int depth = 0, arg = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < code.size(); ++i) {
    char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    else if ((c == ',' || c == ')') && depth == 0) {
      if (arg == pos) {
        std::string a = code.substr(start, i - start);
        a.erase(0, a.find_first_not_of(" \t\n"));
        a.erase(a.find_last_not_of(" \t\n") + 1);
        return a;
      }
      if (c == ')') return "";
      ++arg;
      start = i + 1;
    }
  }
  return "";
}

bool check_sources(const std::vector<Message>& messages, const std::vector<std::string>& roots) {
  std::set<uint16_t> numbers;
  std::set<std::string> names;
  for (const auto& m : messages) {
    numbers.insert(m.number);
    if (!m.name.empty()) names.insert(m.name);
  }
  bool ok = true;
  int calls = 0;
  for (const auto& root : roots) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      std::string base = it->path().filename().string();
      if (it->is_directory() && (base.rfind("build", 0) == 0 || base[0] == '.' || base == "tests")) {
        it.disable_recursion_pending();
        continue;
      }
      std::string ext = it->path().extension().string();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp")) continue;
      std::ifstream in(it->path());
      std::stringstream ss;
      ss << in.rdbuf();
      std::string code = code_only(ss.str());
      for (const auto& [fn, pos] : kLogCalls) {
        for (size_t at = code.find(fn + "("); at != std::string::npos; at = code.find(fn + "(", at + 1)) {
          if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_')) continue;
          std::string a = argument(code, at + fn.size(), pos);
          int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
          std::string where = it->path().string() + ":" + std::to_string(line);
          if (is_name(a)) {
            ++calls;
            if (!names.count(a)) ok = fail(where, "message " + a + " has no catalog text");
          } else if (is_number(a)) {
            ++calls;
            unsigned long v = std::stoul(a, nullptr, 0);
            if (v > 0xFFFF || !numbers.count(static_cast<uint16_t>(v)))
              ok = fail(where, "message number " + a + " has no catalog text");
          }
        }
      }
    }
  }
  std::cout << "checked " << calls << " logging calls against " << messages.size() << " messages\n";
  return ok;
}

// The panels' numbers and names a help file already has ("panel <number>
// <name> <title>" lines).
void panels_of(const std::string& help, std::set<long>& numbers, std::set<std::string>& names) {
  std::istringstream in(help);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, name;
    long number = 0;
    if (words >> keyword && keyword == "panel" && words >> number >> name) {
      numbers.insert(number);
      names.insert(name);
    }
  }
}

bool build_help(const std::string& base_path, const std::vector<Message>& messages, std::string& out) {
  constexpr long kSet1Panels = 46592;
  std::ifstream in(base_path, std::ios::binary);
  if (!in) return fail(base_path, "cannot open");
  out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::set<long> numbers;
  std::set<std::string> names;
  panels_of(out, numbers, names);
  out += "# Made at build time: a panel for every message of the catalog.\n";
  bool ok = true;
  for (const Message& m : messages) {
    if (m.name.empty() || names.count(m.name) != 0) continue;
    const long number = set_of(m.number) == 1 ? kSet1Panels + m.number : m.number;
    if (!numbers.insert(number).second) {
      ok = fail(m.where, "help panel " + std::to_string(number) + " of " + m.name + " is taken");
      continue;
    }
    std::string text = m.text.substr(std::min(m.text.size(), m.name.size() + 2));
    std::string body;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) body += (line == "end" ? " end" : line) + "\n";
    out += "panel " + std::to_string(number) + " " + m.name + " " + m.name + "\n" + body + "end\n";
  }
  return ok;
}

int usage() {
  std::cerr << "usage: kvxmsggen build OUT.cat OUT.h OUT_names.cpp SOURCE.msg...\n"
               "       kvxmsggen check SOURCE_ROOT... -- SOURCE.msg...\n"
               "       kvxmsggen help OUT.hlp BASE.hlp SOURCE.msg...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::vector<Message> messages;
  if (args[0] == "build" && args.size() >= 4) {
    const std::vector<std::string> sources(args.begin() + 4, args.end());
    if (!read_sources(sources, messages)) return 1;
    return write_file(args[1], build_catalog(messages)) && write_headers(args[2], sources, messages) &&
                   write_file(args[3], build_names(messages))
               ? 0
               : 1;
  }
  if (args[0] == "help" && args.size() >= 3) {
    std::string help;
    if (!read_sources({args.begin() + 3, args.end()}, messages) || !build_help(args[2], messages, help)) return 1;
    return write_file(args[1], help) ? 0 : 1;
  }
  if (args[0] == "check") {
    auto sep = std::find(args.begin(), args.end(), "--");
    if (sep == args.end()) return usage();
    if (!read_sources({sep + 1, args.end()}, messages)) return 1;
    return check_sources(messages, {args.begin() + 1, sep}) ? 0 : 1;
  }
  return usage();
}
