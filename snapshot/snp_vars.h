// The path variables of the snapshot tools: "$(NAME)" tokens that stand
// for the machine's own directories, so that the texts the tools write
// follow the target's directories when they are read there.
//
// The table is ordered; entries whose source is missing are left out and
// the others keep their order. Order: COMSTARTMNU, COMDESKTOP, STARTMNU,
// DESKTOP (the shell's folders), USERPROFILE, WINSYSDIR, WINDIR, PROD (the
// passes only), TMPDIR, the package token (the post pass only), BOOT, C and
// COMMA (both a comma). Values are names in drive form.
//
// A comma inside a field of a modification file is written "$(COMMA)": the
// agent's token substitution of a file object knows "$(C)" (a profile's
// default token) but no "$(COMMA)", so the field keeps its comma until the
// update pass expands the field after splitting its statement.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SnpVar {
  std::string name;  // "$(WINDIR)"
  std::string value;
};

struct SnpVarSources {
  std::optional<std::string> product_dir;    // the passes' product directory
  std::optional<std::string> package_token;  // the post pass's
  std::string target_drive;                  // "C:", with the package token
};

// Fills the program's table from the machine (platform.ini, environment).
void snp_build_vars(const SnpVarSources& sources);
const std::vector<SnpVar>& snp_vars();
// Replaces the table (the tests' machines).
void snp_set_vars(std::vector<SnpVar> vars);

// The Windows directory in drive form, or nullopt when it cannot be read;
// and the letter of its drive ('C' then).
std::optional<std::string> snp_windows_dir();
char snp_boot_letter();

std::string snp_expand_vars(std::string_view text);
// `comma_word`: a comma becomes "$(COMMA)" rather than "$(C)".
std::string snp_unexpand_vars(std::string_view text, bool comma_word = false);
