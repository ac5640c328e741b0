// The modification file ("SNAPUPD.MOD"): the statements that replay on a
// target the changes of its system and initialisation files, groups and
// shortcuts.
//
// Format: text lines, each ended by '\n', at most 511 characters with it.
//   "[NAME]"                     opens a section; NAME picks the target
//   KEYWORD(FIELDS)              a statement in column 1 (keywords compared
//                                without regard to case), fields separated by
//                                commas, ended by ")" and the newline
//   data line                    the line, token or value of the statements
//                                that have one, taken whole
// A line of blanks only is skipped where a statement is due. "$(NAME)" path
// variables (snp_vars.h) stand for the machine's directories; the writer
// puts them in, the reader expands each field after the statement is split,
// so that a comma of a field (written "$(COMMA)") never splits a statement.
// Limits after expansion: a statement line 511, a text data line 129, a
// profile value line 2249 characters, each with its newline (message 29).
//
// Writers return 0, 24 (the file cannot be opened) or 34 (the write failed);
// the reader 0, 29, 54, 64, 65 or 66 (each logged).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

// Statement types (the update pass's sequence and kind rules use them).
enum ModType : int {
  kModUnknown = 0, kModSection = 1, kModInsertCommand = 2, kModDeleteCommand = 3, kModInsertToken = 4,
  kModDeleteToken = 5, kModAddLine = 6, kModDeleteLine = 7, kModDeleteFile = 10, kModDeleteTree = 11,
  kModCreateGroup = 12, kModDeleteGroup = 13, kModAddGroupItem = 14, kModXCopy = 15, kModAddUniqueKeyPrf = 16,
  kModDelUniqueKeyPrf = 17, kModAddMultipleKeyPrf = 18, kModDelMultipleKeyPrf = 19, kModAddTokenPrf = 20,
  kModDelTokenPrf = 21, kModDelGroupItem = 22, kModCopyFile = 23, kModCreateFolder = 24, kModCreateLink = 25,
  kModRemoveFolder = 26, kModRemoveLink = 27,
};

// The position word of a code 1 to 5 ("TOP", "BOTTOM", "RIGHT", "LEFT",
// "??"); "" for another code.
const char* mod_position_word(uint16_t code);

int mod_write_section(std::string& name, std::string_view mod_path);
int mod_write_system_section(std::string_view mod_path, int which, int* written);
int mod_write_insert_command(std::string_view mod_path, std::string_view command, std::string_view argument,
                             uint16_t position, std::string_view line);
int mod_write_delete_command(std::string_view mod_path, std::string_view command, std::string_view argument);
int mod_write_insert_token(std::string_view mod_path, std::string_view command, std::string_view argument,
                           uint16_t position, std::string& token);
int mod_write_delete_token(std::string_view mod_path, std::string_view command, std::string_view argument,
                           std::string& token);
int mod_write_add_line(std::string_view mod_path, std::string_view line, uint16_t position);
int mod_write_delete_line(std::string_view mod_path, std::string& line);
int mod_write_profile_statement(std::string_view mod_path, const char* keyword, std::string_view section,
                                std::string_view key, std::string_view value);
int mod_write_add_unique_key(std::string_view mod_path, std::string_view section, std::string_view key,
                             std::string_view value);
int mod_write_add_multiple_key(std::string_view mod_path, std::string_view section, std::string_view key,
                               std::string_view value);
int mod_write_del_multiple_key(std::string_view mod_path, std::string_view section, std::string_view key,
                               std::string_view value);
int mod_write_add_token_prf(std::string_view mod_path, std::string_view section, std::string_view key,
                            std::string_view token);
int mod_write_del_token_prf(std::string_view mod_path, std::string_view section, std::string_view key,
                            std::string_view token);
int mod_write_del_unique_key(std::string_view mod_path, std::string_view section, std::string_view key);
int mod_write_create_group(std::string_view mod_path, std::string_view group);
int mod_write_delete_group(std::string_view mod_path, std::string_view group);
int mod_write_add_group_item(std::string_view mod_path, std::string_view group, std::string& command_line,
                             std::string_view name, std::string& work_dir);
int mod_write_del_group_item(std::string_view mod_path, std::string_view group, std::string_view name);
// The shell statements of the desktop comparison: the folder's and the
// shortcut's paths and the icon file substituted; RemoveFolder and
// RemoveLink carry their path as recorded.
int mod_write_create_folder(std::string_view mod_path, std::string_view path, std::string_view display_name,
                            std::string_view icon_file, int icon_index);
int mod_write_create_link(std::string_view mod_path, std::string_view link_path, const plat::shell::ShellLink& link);
int mod_write_remove_folder(std::string_view mod_path, std::string_view path);
int mod_write_remove_link(std::string_view mod_path, std::string_view path);

// One statement as read: its type, its fields (expanded), its data line
// (expanded; with or without its newline as the statement keeps it) and
// its position code.
struct ModStatement {
  int type = kModUnknown;
  std::string line;  // the statement line, expanded, without its newline
  std::vector<std::string> fields;
  std::string data;
  uint16_t position = 0;
};

class ModReader {
 public:
  // Opens the host file; false when it cannot be opened.
  bool open(const std::string& host_path);
  // The next statement: 0 with `end` false, 0 with `end` true at the end
  // of the file, or the error number. `any` tells whether a statement line
  // was ever read.
  int read(ModStatement& st, bool& end);
  bool any() const { return any_; }

 private:
  int read_line(std::string& line, bool& end);
  int read_data(ModStatement& st);
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
  bool any_ = false;
};
