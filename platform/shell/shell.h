// The shell of the machine: its special folders, which desktop it has, and
// shortcut files.
//
// A shortcut file is our own text: a Desktop Entry of type Application.
//
//   [Desktop Entry]
//   Type=Application
//   Name=<the file's name without its extension>
//   Exec=<target, quoted> <each blank-separated word of the arguments>
//   Path=<working directory>
//   Comment=<description>
//   Icon=<icon file>
//   X-Icon-Index=<decimal>
//   X-Hot-Key=<decimal, 16 bits>
//   X-Show-Command=<decimal>
//
// Values carry the Desktop Entry escapes (\\ \n \t \r, \s for a leading
// blank); in Exec the target and every argument word that is empty or holds
// a reserved character is quoted, with \" \` \$ \\ inside the quotes, so
// target and arguments read back exactly as written. Keys that are missing
// read as empty (numbers as 0, the show command as 1); lines of other keys
// and comments are passed over.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::shell {

struct ShellLink {
  std::string target, arguments, work_dir, description, icon_file;
  int icon_index = 0;
  uint16_t hot_key = 0;
  int show_command = 1;
};

// The text of a shortcut named `name`.
std::string link_text(const ShellLink& link, std::string_view name);
// A shortcut read from its text; nullopt for a text that is no shortcut
// (no [Desktop Entry] group, another type, or no Exec).
std::optional<ShellLink> link_from_text(std::string_view text);

// Writes the shortcut file at `host_path` through the durable replace,
// replacing an existing file: 0 or errno.
int save_link(const std::string& host_path, const ShellLink& link);
// Reads it: 0, ENOENT, EINVAL for a file that is no shortcut, or errno.
int load_link(const std::string& host_path, ShellLink& link);

// A special folder (COMSTARTMNU, COMDESKTOP, STARTMNU, DESKTOP) in drive
// form and as a host path; nullopt when platform.ini names none or no drive
// holds it.
std::optional<std::string> special_folder_name(std::string_view folder);
std::optional<std::string> special_folder_path(std::string_view folder);

// A folder of the shell's name space (a folder in drive form) as it answers
// the display name of one of its items (an entry's name in the folder). The
// first platform's folders answer in one of three forms: a wide-character
// name, an offset into the item's own bytes, or an inline text; a caller
// must take each and refuse any other.
inline constexpr uint32_t kNameNormal = 0;           // as the user sees it: a shortcut without ".lnk"
inline constexpr uint32_t kNameInFolder = 1;         // the entry's name in its folder
inline constexpr uint32_t kNameForParsing = 0x8000;  // the full name in drive form
struct DisplayName {
  enum Form : uint32_t { kWide = 0, kOffset = 1, kText = 2 };
  uint32_t form = kText;
  std::u16string wide;  // kWide
  uint32_t offset = 0;  // kOffset: where the name starts in the item
  std::string text;     // kText
};
class ShellFolder {
 public:
  explicit ShellFolder(std::string folder) : folder_(std::move(folder)) {}
  virtual ~ShellFolder() = default;
  const std::string& folder() const { return folder_; }
  // 0 with the name, or errno: ENOENT for an item the folder does not hold,
  // EINVAL for an empty item or one with a backslash (no item of one folder).
  // The full name comes wide, the name in the folder as an offset, the
  // normal name as a text.
  virtual int display_name_of(std::string_view item, uint32_t flags, DisplayName& out) const;

 private:
  std::string folder_;
};

// Whether the desktop is Program Manager's (a major version of 3: NT 3.51)
// rather than the shell's Desktop and Start Menu folders (4 or 9).
bool desktop_is_program_manager();

}  // namespace plat::shell
