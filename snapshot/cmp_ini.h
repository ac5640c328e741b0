// The comparison of two copies of an INI file: the copy saved before an
// installation (old) and the live file (new), section by section and key by
// key, written as profile and group statements of the modification file.
//
// Sections pair by name without regard to case; inside a section the lines
// pair through the greedy pass of snp_text.h, two key lines being the same
// item when their keys are equal byte for byte (letter case and blanks
// count) and the key may occur only once. Lines before the first section
// line, comments and other lines never give a statement.
//
// A key's rule (snp_key_rule) says what its change gives:
//   ignore      nothing (PROGMAN.INI Settings order and window, every key of
//               DOSAPP.INI's DOS Applications)
//   group file  DeleteGroup, or CreateGroup and its AddGroupItem lines
//               (upd_group.h); PROGMAN.INI Groups
//   multiple    DelMultipleKeyPrf, AddMultipleKeyPrf (SYSTEM.INI 386Enh and
//               WIN.INI Windows device)
//   token list  DelTokenPrf, AddTokenPrf per blank- or comma-separated token
//               (WIN.INI Windows load and run)
//   unique      DelUniqueKeyPrf, AddUniqueKeyPrf (every other key)
// Statements come section by section (paired old sections in old order,
// then the new-only ones), each section's deletions first, then additions,
// then changed keys, under one "[FILE]" line written before the first.
//
// Results are 0 or the tools' numbers: the loading's (18, 24, 28, 31, 44,
// 318), 29 (a line over 2248 characters), the group files' (24, 28, 31, 32,
// 33), and 24 or 34 from the writers. A failure ends the comparison; what
// was written before it stays in the modification file.
#pragma once
#include <string>
#include <string_view>

inline constexpr size_t kSnpIniLineMax = 2248;

enum SnpKeyRule : int { kSnpRuleIgnore = 1, kSnpRuleGroup = 2, kSnpRuleMultiple = 3, kSnpRuleTokens = 4,
                        kSnpRuleUnique = 5 };

int snp_key_rule(std::string_view file, std::string_view section, std::string_view key);
bool snp_key_ignored(std::string_view file, std::string_view section, std::string_view key);
// 'D', 'G', 'M', 'T' or 'U' for the rules 1 to 5.
char snp_key_rule_letter(int rule);

// What a line of an INI file is, its leading blanks skipped: 0 a section
// line ("[NAME]", `name`), 1 a key line (`name` everything before the first
// '=', blanks included; `value` the rest, unchanged), 2 any other line.
struct SnpIniLine {
  std::string name, value;
};
int snp_parse_ini_line(std::string_view line, SnpIniLine& parsed);

// Compares the INI files named in drive form; `file_name` is the file's
// base name as found on disk, for the rules and the modification file's
// section line. A file named exactly "PROGMAN.INI" is left to the desktop's
// own comparison: 0 at once.
int snp_compare_ini(std::string_view mod_path, std::string_view old_path, std::string_view new_path,
                    std::string_view file_name);
