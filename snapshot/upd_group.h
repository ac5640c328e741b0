// Program Manager's groups: the update pass's group statements (each one
// command string sent to Program Manager in one execute transaction), and
// the group files and group query that turn a group of PROGMAN.INI's
// [Groups] into statements of the modification file.
//
// Program Manager is the service and topic "PROGMAN" (platform/dde). The
// arguments of a command string are enclosed in double quotes unless they
// hold one, so that a name or command line from a package cannot end the
// command and add another.
//
// Group file image: the whole file unchanged, at most 32768 bytes, then a
// NUL; the group's name is the NUL-ended text at the offset in the 16-bit
// field at byte 36.
#pragma once
#include <string>
#include <string_view>

#include "snapshot/mod_file.h"

// Sends one command string: 0, or 23 (logged with the transaction's error).
int upd_group_command(const std::string& commands);
int upd_create_group(const ModStatement& st);
int upd_delete_group(const ModStatement& st);
int upd_add_group_item(const ModStatement& st);
int upd_del_group_item(const ModStatement& st);

// Reads a group file named in drive form: 0, 32 (missing), 24, 31 (over
// 32768 bytes) or 28 (the image is still returned), each logged.
int snp_read_group_file(std::string_view path, std::string& image, size_t& size);
// The group's name: 0, or 28 when the offset at byte 36 lies outside the
// image (logged).
int snp_group_file_name(const std::string& image, std::string_view path, std::string& name);
void snp_free_group_image(std::string& image);

// Program Manager's description of a group, asked in a conversation of
// posted frames (initiate, request in text format, data, terminate) within
// 10 seconds: 0 with the reply, or 33 (logged with the group name), at once
// when Program Manager is not running.
int snp_query_group(const std::string& group, std::string& reply);
// Splits an item line of a description: 0, or 33 (logged with the line).
int snp_parse_group_item(const std::string& line, std::string& name, std::string& command_line,
                         std::string& directory);

// The statements for a group that appeared (CreateGroup, then an
// AddGroupItem per item in Program Manager's order) or disappeared
// (DeleteGroup): 0 or the error number.
int snp_group_added(std::string_view mod_path, std::string_view group_file);
int snp_group_removed(std::string_view mod_path, std::string_view group_file);
