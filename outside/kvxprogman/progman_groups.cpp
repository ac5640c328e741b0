// Program Manager's groups, their files and its commands (see
// progman_groups.h).
#include "outside/kvxprogman/progman_groups.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/drive_path.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"

namespace progman {
namespace {

// Turns bracketed command strings into changes of the groups in memory and writes each change
// through to the group files and PROGMAN.INI. Desktop::execute parses the whole string, then run()
// passes each command to the method that edits groups_ and saves. Items are added to and deleted
// from the group that current_ names, so a CreateGroup or ShowGroup has to come first. load()
// rebuilds groups_ from the files, and request() answers from memory alone.
constexpr size_t kHeader = 40, kItemRecord = 18;
constexpr int kColumns = 6, kCellX = 75, kCellY = 64, kMargin = 8;

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep std::tolower defined for bytes above 0x7F, which are negative where
           // char is signed.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  // CR is dropped at the end because std::getline leaves it there on lines that end in CRLF.
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

void put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, size_t at, uint32_t v) {
  put16(out, at, static_cast<uint16_t>(v));
  put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}

// The NUL-ended text at `at`, or nullopt when it is not inside the bytes.
std::optional<std::string> text_at(std::string_view in, size_t at) {
  // An offset into the header is refused too, so an offset field left at 0 does not pass as a
  // text.
  if (at < kHeader || at >= in.size()) return std::nullopt;
  const size_t nul = in.find('\0', at);
  if (nul == std::string_view::npos) return std::nullopt;
  return std::string(in.substr(at, nul - at));
}

std::string windows_host_dir() { return plat::windows_dir(); }

// The drive form of a file of the Windows directory.
std::string windows_name(const std::string& file) {
  // The configured drive name is preferred; otherwise the host path is mapped to a drive, and if
  // no drive covers it the host path itself is the name, which host_of() understands.
  if (const std::optional<std::string> dir = plat::windows_dir_name()) return *dir + "\\" + file;
  const std::string host = windows_host_dir() + "/" + file;
  return plat::host_to_drive(host).value_or(host);
}

// Accepts both forms that windows_name() can give: a name starting with '/' already is a host
// path. A drive form that cannot be mapped gives an empty string.
std::string host_of(const std::string& name) {
  return name.empty() || name[0] == '/' ? name : plat::drive_to_host(name).value_or(std::string());
}

std::string progman_ini() { return windows_host_dir() + "/PROGMAN.INI"; }

// Splits "[Verb(a,b)][Verb2]" into verbs and arguments; false for a string
// that breaks the form.
struct Command {
  std::string verb;
  std::vector<std::string> args;
};
bool parse_commands(std::string_view s, std::vector<Command>& out) {
  size_t i = 0;
  auto skip = [&] { while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i; };
  while (true) {
    skip();
    // A NUL ends the string like its real end, as a sender may count the terminator in. A string
    // without a single command is malformed.
    if (i >= s.size() || s[i] == '\0') return !out.empty();
    if (s[i++] != '[') return false;
    Command c;
    while (i < s.size() && s[i] != '(' && s[i] != ']') c.verb += s[i++];
    c.verb = trim(c.verb);
    if (i < s.size() && s[i] == '(') {
      ++i;
      while (true) {
        skip();
        std::string arg;
        // Only an argument that starts with a quote is read as quoted: commas and parentheses
        // inside it are kept and its blanks are not trimmed. A quote further in, as in A"B, is
        // plain text.
        if (i < s.size() && s[i] == '"') {
          const size_t close = s.find('"', i + 1);
          if (close == std::string_view::npos) return false;
          arg = std::string(s.substr(i + 1, close - i - 1));
          i = close + 1;
          skip();
        } else {
          while (i < s.size() && s[i] != ',' && s[i] != ')') arg += s[i++];
          arg = trim(arg);
        }
        // Empty arguments are kept, so the ",,," of an AddItem leaves the later arguments in their
        // positions, and "()" gives one empty argument.
        c.args.push_back(arg);
        if (i >= s.size()) return false;
        if (s[i++] == ')') break;
      }
    }
    skip();
    if (i >= s.size() || s[i++] != ']') return false;
    out.push_back(std::move(c));
  }
}

// Takes the first eight letters and digits in upper case, to fit an 8.3 file name: "Acme Tools"
// gives ACMETOOL. A name without any gives GROUP.
std::string stem_of(const std::string& name) {
  std::string stem;
  for (char ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch)) && stem.size() < 8)
      stem += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return stem.empty() ? "GROUP" : stem;
}

// The program of a command line: its first word.
std::string program_of(const std::string& command) {
  const size_t end = command.find(' ');
  return command.substr(0, end);
}

// An absent or empty argument gives the fallback, and so does one that is no number or does not
// fit an int, for which std::stoi throws. Text after the digits is ignored: "12x" gives 12.
int number_or(const std::vector<std::string>& args, size_t n, int fallback) {
  if (n >= args.size() || args[n].empty()) return fallback;
  try {
    return std::stoi(args[n]);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// Reserves the header, the offset table and the records first, then appends the texts and writes
// their offsets back into the reserved part. The size and the checksum come last, because they
// depend on everything else.
std::optional<std::string> group_file_bytes(const Group& g) {
  // Filled with zeros, so fields not written below read as 0. With two items the texts start at 40
  // + 4 + 36 = 80.
  std::string out(kHeader + 2 * g.items.size() + kItemRecord * g.items.size(), '\0');
  std::memcpy(out.data(), "KVPG", 4);
  put32(out, 8, 1);
  // Right and bottom of the normal rectangle; its left and top stay 0.
  put32(out, 20, 400);
  put32(out, 24, 300);
  auto add_text = [&out](const std::string& t) {
    const size_t at = out.size();
    out += t;
    out += '\0';
    return at;
  };
  const size_t name_at = add_text(g.name);
  put16(out, 38, static_cast<uint16_t>(g.items.size()));
  for (size_t n = 0; n < g.items.size(); ++n) {
    const Item& it = g.items[n];
    const size_t rec = kHeader + 2 * g.items.size() + kItemRecord * n;
    put16(out, kHeader + 2 * n, static_cast<uint16_t>(rec));
    put16(out, rec, static_cast<uint16_t>(it.x));
    put16(out, rec + 2, static_cast<uint16_t>(it.y));
    put16(out, rec + 4, it.icon_index);
    put16(out, rec + 6, it.hot_key);
    put16(out, rec + 8, it.minimised);
    const std::string* texts[] = {&it.name, &it.command, &it.directory, &it.icon};
    for (size_t t = 0; t < 4; ++t) {
      const size_t at = add_text(*texts[t]);
      // Tested before the cast, which would silently wrap a larger offset. The tighter limit on
      // the whole file is tested after the loop.
      if (at > 0xFFFF) return std::nullopt;
      put16(out, rec + 10 + 2 * t, static_cast<uint16_t>(at));
    }
  }
  // The checksum runs over 16-bit words, and get16() would read past the end of an odd length.
  if (out.size() % 2) out += '\0';
  if (out.size() > kGroupFileMax || name_at > 0xFFFF) return std::nullopt;
  put16(out, 36, static_cast<uint16_t>(name_at));
  put16(out, 6, static_cast<uint16_t>(out.size()));
  uint16_t sum = 0;
  // The checksum field is still 0 here, so storing the negated sum brings the total to 0: a sum of
  // 0x1234 stores 0xEDCC. A field changed after this point would break that.
  for (size_t at = 0; at < out.size(); at += 2) sum = static_cast<uint16_t>(sum + get16(out, at));
  put16(out, 4, static_cast<uint16_t>(-sum));
  return out;
}

std::optional<Group> group_from_bytes(std::string_view in) {
  // The length test has to come first, since get16() does not check its range. The stored size
  // must equal the real length, which refuses a file that was cut short.
  if (in.size() < kHeader || in.size() > kGroupFileMax || in.substr(0, 4) != "KVPG" || get16(in, 6) != in.size())
    return std::nullopt;
  Group g;
  const std::optional<std::string> name = text_at(in, get16(in, 36));
  if (!name) return std::nullopt;
  g.name = *name;
  const size_t n = get16(in, 38);
  // The whole offset table has to fit before the loop reads its entries.
  if (kHeader + 2 * n > in.size()) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const size_t rec = get16(in, kHeader + 2 * i);
    if (rec < kHeader || rec + kItemRecord > in.size()) return std::nullopt;
    Item it;
    // The cast to int16_t brings back the sign of a negative position.
    it.x = static_cast<int16_t>(get16(in, rec));
    it.y = static_cast<int16_t>(get16(in, rec + 2));
    it.icon_index = get16(in, rec + 4);
    it.hot_key = get16(in, rec + 6);
    it.minimised = get16(in, rec + 8);
    std::string* texts[] = {&it.name, &it.command, &it.directory, &it.icon};
    for (size_t t = 0; t < 4; ++t) {
      const std::optional<std::string> s = text_at(in, get16(in, rec + 10 + 2 * t));
      if (!s) return std::nullopt;
      *texts[t] = *s;
    }
    g.items.push_back(std::move(it));
  }
  return g;
}

// Starts from an empty list, so a missing PROGMAN.INI leaves no groups. A listed file that cannot
// be read or breaks the layout is skipped without stopping the rest.
void Desktop::load() {
  groups_.clear();
  std::string text;
  if (plat::read_settings(progman_ini(), text) != 0) return;
  std::istringstream in(text);
  bool in_groups = false;
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    if (!t.empty() && t.front() == '[') {
      // Every section header sets the flag anew, so a "Group" key in another section is not taken
      // for a group.
      in_groups = same(t, "[Groups]");
      continue;
    }
    const size_t eq = t.find('=');
    if (!in_groups || eq == std::string::npos || !same(t.substr(0, 5), "Group")) continue;
    // The line starts with "Group", so eq is at least 5 and eq - 5 cannot wrap. "Group2=..." gives
    // "2"; a key without a number gives 0 and is skipped below.
    const int number = number_or({t.substr(5, eq - 5)}, 0, 0);
    std::string bytes;
    const std::string file = trim(t.substr(eq + 1));
    if (number <= 0 || plat::read_settings(host_of(file), bytes) != 0) continue;
    if (std::optional<Group> g = group_from_bytes(bytes)) {
      g->file = file;
      g->number = number;
      groups_.push_back(std::move(*g));
    }
  }
  // The lines may stand in any order; the list that request() answers follows the numbers.
  std::sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.number < b.number; });
}

// The pointer leads into groups_, so it holds only until a group is added or removed.
Group* Desktop::find(std::string_view name) {
  for (Group& g : groups_)
    if (same(g.name, name)) return &g;
  return nullptr;
}

bool Desktop::save(const Group& g) const {
  const std::optional<std::string> bytes = group_file_bytes(g);
  // A group too large for its file yields no bytes, so the file on disk stays as it was and the
  // caller can undo its change in memory.
  return bytes && plat::replace_settings(host_of(g.file), *bytes) == 0;
}

// Rewrites the [Groups] section in place (or appends it); other lines stay.
bool Desktop::save_list() const {
  std::string text, out;
  // The old text is needed to carry the other sections over. If it cannot be read the call fails,
  // rather than writing a file that holds nothing but [Groups].
  if (plat::read_settings(progman_ini(), text) != 0) return false;
  std::string section = "[Groups]\n";
  for (const Group& g : groups_) section += "Group" + std::to_string(g.number) + "=" + g.file + "\n";
  std::istringstream in(text);
  bool in_groups = false, written = false;
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    if (!t.empty() && t.front() == '[') {
      in_groups = same(t, "[Groups]");
      if (in_groups) {
        out += section;
        written = true;
        continue;
      }
    }
    // The old lines of the section are dropped up to the next header, as the new section already
    // stands in their place.
    if (!in_groups) out += line + "\n";
  }
  if (!written) out += section;
  return plat::replace_settings(progman_ini(), out) == 0;
}

bool Desktop::create_group(const std::string& name) {
  if (name.empty()) return false;
  // An existing name is no error: the group just becomes the current one, so a setup program can
  // repeat its CreateGroup before each AddItem.
  if (find(name)) {
    current_ = name;
    return true;
  }
  Group g;
  g.name = name;
  // One above the highest number in use; gaps are not refilled, so groups 1 and 3 are followed by
  // 4.
  for (const Group& other : groups_) g.number = std::max(g.number, other.number);
  ++g.number;
  const std::string stem = stem_of(name);
  for (int n = 0; g.file.empty(); ++n) {
    // The stem is shortened to make room for the number within eight characters: after ACMETOOL
    // comes ACMETOO1, after TOOLS comes TOOLS1.
    std::string candidate = n == 0 ? stem : stem.substr(0, 8 - std::to_string(n).size()) + std::to_string(n);
    candidate = windows_name(candidate + ".GRP");
    const bool taken = std::any_of(groups_.begin(), groups_.end(), [&](const Group& o) { return same(o.file, candidate); });
    if (!taken) g.file = candidate;
  }
  if (!save(g)) return false;
  groups_.push_back(g);
  current_ = name;
  return save_list();
}

bool Desktop::delete_group(const std::string& name) {
  const auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return same(g.name, name); });
  if (it == groups_.end()) return false;
  // Taken before the erase, which invalidates the iterator.
  const std::string host = host_of(it->file);
  groups_.erase(it);
  // The entry leaves PROGMAN.INI before the file is removed, so a failure in between leaves an
  // unlisted file and not an entry without one.
  if (!save_list()) return false;
  if (same(current_, name)) current_.clear();
  // A file that is already gone counts as deleted.
  return host.empty() || std::remove(host.c_str()) == 0 || errno == ENOENT;
}

// AddItem(command[, name[, icon path[, icon index[, x[, y[, directory[,
// hot key[, minimised]]]]]]]]) to the current group.
bool Desktop::add_item(const std::vector<std::string>& args) {
  // current_ holds a name and not a pointer, because groups_ may move its elements. When no group
  // has that name the item is refused.
  Group* g = find(current_);
  if (g == nullptr || args.empty() || args[0].empty()) return false;
  Item it;
  it.command = args[0];
  const std::string program = program_of(it.command);
  const size_t cut = program.find_last_of("\\/");
  // The default name is the file name without path and extension: "C:\ACME\VIEW.EXE /R" gives
  // VIEW.
  std::string base = cut == std::string::npos ? program : program.substr(cut + 1);
  base = base.substr(0, base.find('.'));
  it.name = args.size() > 1 && !args[1].empty() ? args[1] : base;
  it.icon = args.size() > 2 && !args[2].empty() ? args[2] : program;
  it.icon_index = static_cast<uint16_t>(number_or(args, 3, 0));
  const int n = static_cast<int>(g->items.size());
  // An absent position and an explicit negative one both ask for a place on the grid.
  const int x = number_or(args, 4, -1), y = number_or(args, 5, -1);
  // Six items fill a row: the eighth (n = 7) gets x = 8 + 75 * 1 = 83 and y = 8 + 64 * 1 = 72.
  it.x = static_cast<int16_t>(x >= 0 ? x : kMargin + kCellX * (n % kColumns));
  it.y = static_cast<int16_t>(y >= 0 ? y : kMargin + kCellY * (n / kColumns));
  it.directory = args.size() > 6 ? args[6] : std::string();
  it.hot_key = static_cast<uint16_t>(number_or(args, 7, 0));
  it.minimised = static_cast<uint16_t>(number_or(args, 8, 0));
  g->items.push_back(it);
  if (save(*g)) return true;
  // The item did not reach the file, so it is taken out again to keep memory and disk alike.
  g->items.pop_back();
  return false;
}

bool Desktop::delete_item(const std::string& name) {
  Group* g = find(current_);
  if (g == nullptr) return false;
  const auto it = std::find_if(g->items.begin(), g->items.end(), [&](const Item& i) { return same(i.name, name); });
  if (it == g->items.end()) return false;
  // Copied because the erase destroys it. If the save fails it goes back to its old index, since
  // the order of the items is part of the file and of the description.
  const Item kept = *it;
  const size_t at = static_cast<size_t>(it - g->items.begin());
  g->items.erase(it);
  if (save(*g)) return true;
  g->items.insert(g->items.begin() + static_cast<long>(at), kept);
  return false;
}

bool Desktop::run(const std::string& verb, const std::vector<std::string>& args) {
  // A command without arguments gets an empty name. Arguments beyond those a verb uses are
  // ignored, as the 1 in ShowGroup(Acme,1).
  const std::string first = args.empty() ? std::string() : args[0];
  if (same(verb, "CreateGroup")) return create_group(first);
  if (same(verb, "DeleteGroup")) return delete_group(first);
  if (same(verb, "AddItem")) return add_item(args);
  if (same(verb, "DeleteItem")) return delete_item(first);
  if (same(verb, "ShowGroup")) {
    if (!find(first)) return false;
    current_ = find(first)->name;
    return true;
  }
  return false;
}

bool Desktop::execute(std::string_view commands) {
  std::vector<Command> list;
  // Parsing ends before the first command runs, so "[CreateGroup(A)][Bad" creates nothing. A
  // command that fails later, in run(), does not undo the ones before it.
  if (!parse_commands(commands, list)) return false;
  for (const Command& c : list)
    if (!run(c.verb, c.args)) return false;
  return true;
}

std::optional<std::string> Desktop::request(std::string_view item) const {
  if (same(item, "PROGMAN")) {
    std::string out;
    for (const Group& g : groups_) out += g.name + "\r\n";
    return out;
  }
  for (const Group& g : groups_) {
    if (!same(g.name, item)) continue;
    // The first line carries the number of items, which tells the reader how many item lines
    // follow.
    std::string out = "\"" + g.name + "\"," + g.file + "," + std::to_string(g.items.size()) + ",1\r\n";
    for (const Item& i : g.items)
      out += "\"" + i.name + "\",\"" + i.command + "\"," + i.directory + "," + i.icon + "," + std::to_string(i.x) +
             "," + std::to_string(i.y) + "," + std::to_string(i.icon_index) + "," + std::to_string(i.hot_key) + "," +
             std::to_string(i.minimised) + "\r\n";
    return out;
  }
  return std::nullopt;
}

}  // namespace progman
