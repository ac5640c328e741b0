// The scanner of CONFIG.SYS and batch-file lines: which command a line
// holds, the argument that identifies it (the driver of a DEVICE line, the
// variable of a SET line, the device of a MODE line) and where in a text
// the line of the same command and argument stands. It keeps no state.
//
// Kinds: 0 CONFIG.SYS, 1 AUTOEXEC.BAT or another batch file. A command
// code is the command's place in its kind's sorted table, from 0.
#pragma once
#include <string>
#include <string_view>

inline constexpr int kScaConfig = 0, kScaBatch = 1;

// The command code of a line (leading blanks skipped), or -1; `word` gets
// the table's word and `rest` the text after it and its delimiter.
int sca_lookup_command(std::string_view text, int kind, std::string* word = nullptr, std::string* rest = nullptr);
// Past blanks and one at-sign.
std::string_view sca_skip_prefix(std::string_view text);
// The file name and extension of a program named in `text`: 0, or `error`.
int sca_parse_file_name(std::string_view text, bool strict, int error, std::string& name);
// The SET variable: 0 or 39 (logged).
int sca_parse_set_name(std::string_view text, bool strict, std::string& name);
// The MODE text and its device code: 0 or 40 (logged).
int sca_parse_mode(std::string_view text, bool strict, int* code, std::string& normalised);
// The first line from `first` to `last` of the command word and argument:
// 0 with `index` (-1: none), or the error of a parser.
int sca_find_line(std::string_view command, std::string_view argument, std::string_view text, int kind,
                  int first, int last, int& index);
// As sca_find_line from line 0; `duplicate` when a second line matches.
int sca_find_unique_line(std::string_view command, std::string_view argument, std::string_view text, int kind,
                         int last, int duplicate, int& index);
int sca_dos_level();
// 0, 42 or 43 (logged); 319 for another kind.
int sca_check_dos_level(int code, int kind);

// Codes of the commands the statements name.
namespace sca {
inline constexpr int kDevice = 3, kDeviceHigh = 4, kInstall = 9;
inline constexpr int kAppend = 0, kLh = 45, kLoadHigh = 46, kMode = 51, kPath = 54, kSet = 68;
}  // namespace sca
