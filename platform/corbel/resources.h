// The resources of a program: string table, menus, icons, bitmaps and help
// tables, in a text file of our own per program and language.
//
// File: "<program>.<language>.res" in the resource directory, where the
// language is the locale's language (LANG "de_DE.UTF-8": first "de_DE",
// then "de"); a language without its own file falls back to the default
// "<program>.res". Lines:
//
//   # comment                          blank lines and comments are skipped
//   string <id> <text>                 the rest of the line; \n \r \t \\ escapes
//   icon <id> <file>                   a file beside the resource file
//   bitmap <id> <file>
//   menu <id>                          a menu bar, up to its "end"
//     popup <id> <text>                a pull-down, up to its "end"
//       item <id> <text>               a command
//       separator
//     end
//   end
//   help <id>                          a help table, up to its "end"
//     <control id> <panel id>
//   end
//
// Ids are 1 to 65535 and unique within their kind. A file that breaks a rule
// is refused whole with the file, the line and what is wrong.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbel {

struct MenuItem {
  uint16_t id = 0;           // 0 for a separator
  std::string text;
  std::vector<MenuItem> items;  // a pull-down's items; empty for a command
  bool popup = false;
};

class Resources {
 public:
  // Reads the file of `language` (or the default); false with `error` set
  // when no file could be read or one is malformed.
  bool load(const std::string& directory, std::string_view program, std::string_view language,
            std::string& error);
  // Parses one file's text; `name` only goes into errors.
  bool parse(std::string_view text, const std::string& name, const std::string& directory,
             std::string& error);

  // The text of a string; empty when the table has none.
  std::string string(uint16_t id) const;
  bool hasString(uint16_t id) const { return strings_.count(id) != 0; }
  const std::vector<MenuItem>* menu(uint16_t id) const;
  // Full paths of an icon or bitmap file; nullopt when not listed.
  std::optional<std::string> icon(uint16_t id) const;
  std::optional<std::string> bitmap(uint16_t id) const;
  const std::map<uint16_t, uint16_t>* helpTable(uint16_t id) const;
  // The file that was loaded.
  const std::string& source() const { return source_; }
  // Takes in another file's strings, menus, icons, bitmaps and help tables
  // (a resource library the program loads by name); an id this table has
  // already keeps its own.
  void merge(const Resources& other);

 private:
  std::map<uint16_t, std::string> strings_;
  std::map<uint16_t, std::vector<MenuItem>> menus_;
  std::map<uint16_t, std::string> icons_;
  std::map<uint16_t, std::string> bitmaps_;
  std::map<uint16_t, std::map<uint16_t, uint16_t>> helpTables_;
  std::string source_;
};

// The languages to try for a locale name, most specific first
// ("de_DE.UTF-8@euro" -> "de_DE", "de"; "C" and "POSIX" -> none).
std::vector<std::string> resource_languages(std::string_view locale);

}  // namespace corbel
