// The resource file reader (resources.h): one pass over the lines with a
// stack of the blocks (menu, popup, help) that are open.
#include "platform/corbel/resources.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace corbel {

namespace {

// Carriage returns go at the end only, so lines ending in CR LF read like those ending in LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first word of `s`, which loses it and the blanks after it.
std::string_view next_word(std::string_view& s) {
  // Word and remainder are views into the caller's text, nothing is copied. An exhausted line
  // gives an empty word, which parse_id refuses.
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  std::string_view word = s.substr(0, end);
  s = trim(s.substr(end));
  return word;
}

bool parse_id(std::string_view word, uint16_t& id) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The end test refuses "12x", where only the start is a number. The range is tested before the
  // cast, which would turn 65537 into 1. On failure the caller's id is left untouched.
  if (ec != std::errc() || end != word.data() + word.size() || value == 0 || value > 0xFFFF) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the text has none and is
    // refused.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> resource_languages(std::string_view locale) {
  // With neither mark found, cut is npos and substr keeps the whole name.
  const size_t cut = locale.find_first_of(".@");
  std::string_view name = locale.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::vector<std::string> out{std::string(name)};
  const size_t underscore = name.find('_');
  // A name that begins with an underscore adds no empty language.
  if (underscore != std::string_view::npos && underscore > 0) out.emplace_back(name.substr(0, underscore));
  return out;
}

bool Resources::load(const std::string& directory, std::string_view program, std::string_view language,
                     std::string& error) {
  std::vector<std::string> names;
  for (const std::string& lang : resource_languages(language))
    names.push_back(directory + "/" + std::string(program) + "." + lang + ".res");
  // Added for every locale, so the list is never empty and names.back() below is this default.
  names.push_back(directory + "/" + std::string(program) + ".res");
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    // The first file that opens decides. If it is malformed, load fails rather than going on to a
    // more general one.
    return parse(text.str(), name, directory, error);
  }
  error = "no resource file " + names.back();
  return false;
}

bool Resources::parse(std::string_view text, const std::string& name, const std::string& directory,
                      std::string& error) {
  // Everything is gathered here and moved over at the end, so a refused text leaves this object's
  // tables as they were.
  Resources fresh;
  fresh.source_ = name;
  // Open blocks: the menu or help table, then nested pull-downs.
  std::vector<std::vector<MenuItem>*> menus;
  // Not null only while a help table is open. Neither kind of block can start inside the other, so
  // this and the menu stack are never in use together.
  std::map<uint16_t, uint16_t>* help = nullptr;
  int line_no = 0;
  // Reads line_no when called, so the message names the line being parsed; the false it returns is
  // passed straight on by the callers.
  auto fail = [&](const std::string& what) {
    error = name + ":" + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    line = trim(line);
    // A # counts as a comment only at the start of a line; further on it belongs to the text.
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest = line;
    const std::string_view word = next_word(rest);
    uint16_t id = 0;
    // Tested before the block kinds, since a help table would otherwise take it for a control id.
    // A pull-down's end pops that level only: in a menu with one popup open, the stack goes from
    // two to one.
    if (word == "end") {
      if (!rest.empty()) return fail("\"end\" takes nothing after it");
      if (help != nullptr) {
        help = nullptr;
      } else if (!menus.empty()) {
        menus.pop_back();
      } else {
        return fail("\"end\" without an open menu or help table");
      }
      continue;
    }
    if (help != nullptr) {
      uint16_t panel = 0;
      const std::string_view second = next_word(rest);
      if (!parse_id(word, id) || !parse_id(second, panel) || !rest.empty())
        return fail("a help table line is <control id> <panel id>");
      // emplace does not replace an existing entry, so its flag shows the duplicate.
      if (!help->emplace(id, panel).second) return fail("control " + std::to_string(id) + " twice in the help table");
      continue;
    }
    if (!menus.empty()) {
      std::vector<MenuItem>& items = *menus.back();
      if (word == "separator") {
        if (!rest.empty()) return fail("\"separator\" takes nothing after it");
        // A default item has id 0, which parse_id never lets through, so a separator cannot be
        // confused with a command.
        items.push_back(MenuItem{});
        continue;
      }
      if (word != "item" && word != "popup") return fail("a menu holds popup, item, separator and end lines");
      if (!parse_id(next_word(rest), id)) return fail("a menu line needs an id from 1 to 65535");
      MenuItem item;
      item.id = id;
      item.popup = word == "popup";
      if (!unescape(rest, item.text)) return fail("a bad escape in the text");
      items.push_back(std::move(item));
      // Lines now go to the pull-down until its end. The enclosing vector cannot grow in that
      // time, so the pointer into its last element stays good.
      if (items.back().popup) menus.push_back(&items.back().items);
      continue;
    }
    if (!parse_id(next_word(rest), id)) return fail("\"" + std::string(word) + "\" needs an id from 1 to 65535");
    if (word == "string") {
      std::string value;
      // An empty rest passes: "string 7" stores an empty text, which hasString tells apart from an
      // id that is not listed.
      if (!unescape(rest, value)) return fail("a bad escape in the text");
      if (!fresh.strings_.emplace(id, std::move(value)).second) return fail("string " + std::to_string(id) + " twice");
    } else if (word == "icon" || word == "bitmap") {
      if (rest.empty()) return fail("\"" + std::string(word) + "\" needs a file name");
      // Checked before the path is joined, so the name stays within the directory. Whether the
      // file exists is not looked at.
      if (rest.find('/') != std::string_view::npos || rest == "." || rest == "..")
        return fail("a resource file lies beside the resource file: no '/' in its name");
      // Icons and bitmaps have separate tables, so one id may stand in both.
      auto& table = word == "icon" ? fresh.icons_ : fresh.bitmaps_;
      if (!table.emplace(id, directory + "/" + std::string(rest)).second)
        return fail(std::string(word) + " " + std::to_string(id) + " twice");
    } else if (word == "menu") {
      if (!rest.empty()) return fail("\"menu <id>\" takes nothing after the id");
      auto [it, added] = fresh.menus_.emplace(id, std::vector<MenuItem>{});
      if (!added) return fail("menu " + std::to_string(id) + " twice");
      // Map nodes do not move, so this pointer holds while the block is filled.
      menus.push_back(&it->second);
    } else if (word == "help") {
      if (!rest.empty()) return fail("\"help <id>\" takes nothing after the id");
      auto [it, added] = fresh.helpTables_.emplace(id, std::map<uint16_t, uint16_t>{});
      if (!added) return fail("help table " + std::to_string(id) + " twice");
      help = &it->second;
    } else {
      return fail("unknown keyword \"" + std::string(word) + "\"");
    }
  }
  // Can only be known once the text is used up, so the message carries the number of the last
  // line.
  if (help != nullptr || !menus.empty()) return fail("a menu or help table is not closed by \"end\"");
  *this = std::move(fresh);
  return true;
}

std::string Resources::string(uint16_t id) const {
  auto it = strings_.find(id);
  return it != strings_.end() ? it->second : std::string();
}

// The pointer leads into this object's own table; a later successful parse replaces that table,
// after which it must be fetched again.
const std::vector<MenuItem>* Resources::menu(uint16_t id) const {
  auto it = menus_.find(id);
  return it != menus_.end() ? &it->second : nullptr;
}

std::optional<std::string> Resources::icon(uint16_t id) const {
  auto it = icons_.find(id);
  return it != icons_.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

std::optional<std::string> Resources::bitmap(uint16_t id) const {
  auto it = bitmaps_.find(id);
  return it != bitmaps_.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

const std::map<uint16_t, uint16_t>* Resources::helpTable(uint16_t id) const {
  auto it = helpTables_.find(id);
  return it != helpTables_.end() ? &it->second : nullptr;
}

void Resources::merge(const Resources& other) {
  // insert passes over ids already present. A menu in both files is kept whole from this one, its
  // items are not mixed, and source_ still names the first file.
  strings_.insert(other.strings_.begin(), other.strings_.end());
  menus_.insert(other.menus_.begin(), other.menus_.end());
  icons_.insert(other.icons_.begin(), other.icons_.end());
  bitmaps_.insert(other.bitmaps_.begin(), other.bitmaps_.end());
  helpTables_.insert(other.helpTables_.begin(), other.helpTables_.end());
}

}  // namespace corbel
