// The snapshot tools' command line: up to seven blank-separated words, each
// an option "/NAME:VALUE" looked up in the tool's option table.
//
// An entry's value state: 0 not given, 1 given on the command line, 4 set to
// its default. A word's name is compared without regard to case; its value
// is stored upper-cased (double-byte characters as they are).
#pragma once
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kSnpOptionNotGiven = 0;
inline constexpr int kSnpOptionGiven = 1;
inline constexpr int kSnpOptionDefault = 4;

struct SnpOption {
  std::string name;  // with its slash, at most 11 characters
  bool specified = false;
  std::string value;
  int state = kSnpOptionNotGiven;
};

// The first seven words of the text split at blanks (no quoting).
std::vector<std::string> snp_split_command_line(std::string_view text);

// Parses one word into the table: 0, or 69 (unknown option), 70 (given
// twice; the first value stays), 71 (no value), each logged.
int snp_parse_options(std::string_view word, std::vector<SnpOption>& table);

// The entry of `name` (exact, with its slash), which the table holds.
SnpOption& snp_option(std::vector<SnpOption>& table, std::string_view name);

// The option tables of the two snapshot passes, in their order.
std::vector<SnpOption> snp_pre_options();
std::vector<SnpOption> snp_post_options();

// The start of the two passes over their command line's words: each word
// parsed until the first error, then the defaults of the options not given
// (state 4; /DRIVE the drive of the Windows directory, `windows_letter`).
// An error is logged as message 16 and returned: the pass does no work.
int snp_start_options(const std::vector<std::string>& words, std::vector<SnpOption>& table, char windows_letter);

// The package token of a /NAME value: the text after its last dot joined to
// the text before (between the last two dots), upper-cased, at most 11.
std::string snp_package_token(std::string_view name);
