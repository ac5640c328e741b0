// Program Manager's groups as its stand-in keeps them: one group file per
// group in the Windows directory, listed in PROGMAN.INI's [Groups] section
// ("Group<n>=<group file in drive form>"), and the bracketed commands and
// the requests of its service.
//
// Group file (little-endian; the header in the layout of the NT form, so
// that readers find the name through the 16-bit field at byte 36):
//
// | offset | size | field                                              |
// |--------|------|----------------------------------------------------|
// | 0      | 4    | magic "KVPG"                                       |
// | 4      | 2    | checksum: the 16-bit words of the file sum to 0    |
// | 6      | 2    | group size (the file's length, at most 32768)      |
// | 8      | 4    | show command (1)                                   |
// | 12     | 16   | normal rectangle (left, top, right, bottom)        |
// | 28     | 8    | minimised position (x, y)                          |
// | 36     | 2    | offset of the group name (NUL-ended)               |
// | 38     | 2    | number of items n                                  |
// | 40     | 2n   | offset of each item record, in the group's order   |
//
// Item record (18 bytes): x, y (signed), icon index, hot key, minimised
// flag, then the offsets of the NUL-ended item name, command line, default
// directory and icon path. The texts follow the records.
//
// Invariants: a group name is unique ignoring case; a group file is
// replaced whole (durable replace), and PROGMAN.INI names it only after it
// is in place; a failing command of a string leaves what the commands
// before it did.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace progman {

inline constexpr size_t kGroupFileMax = 32768;

struct Item {
  std::string name, command, directory, icon;
  int16_t x = 0, y = 0;
  uint16_t icon_index = 0, hot_key = 0, minimised = 0;
};

struct Group {
  std::string name;
  std::string file;  // drive form, as PROGMAN.INI names it
  int number = 0;    // its key "Group<number>"
  std::vector<Item> items;
};

// The bytes of a group's file; nullopt when they would pass kGroupFileMax.
std::optional<std::string> group_file_bytes(const Group& g);
// A group read back from its file's bytes; nullopt for bytes that break the
// layout.
std::optional<Group> group_from_bytes(std::string_view bytes);

class Desktop {
 public:
  // Loads the groups that PROGMAN.INI lists (a file that cannot be read is
  // passed over).
  void load();
  // Carries out a string of bracketed commands: false at the first that
  // fails (unknown, malformed, or naming no group or item).
  bool execute(std::string_view commands);
  // The group list (item "PROGMAN") or a group's description; nullopt for
  // an unknown item.
  std::optional<std::string> request(std::string_view item) const;
  const std::vector<Group>& groups() const { return groups_; }

 private:
  bool run(const std::string& verb, const std::vector<std::string>& args);
  bool create_group(const std::string& name);
  bool delete_group(const std::string& name);
  bool add_item(const std::vector<std::string>& args);
  bool delete_item(const std::string& name);
  bool save(const Group& g) const;
  bool save_list() const;
  Group* find(std::string_view name);
  std::vector<Group> groups_;
  std::string current_;
};

}  // namespace progman
