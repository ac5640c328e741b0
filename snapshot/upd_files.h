// The update pass's file statements, in a section of any kind: DeleteFile()
// and DeleteTree() on the section file, XCopy(DESTINATION) of the section
// file's pattern.
//
// Trees are walked with two stacks of at most 189 paths (directories to
// scan and to remove, or patterns to copy). A symbolic link met in a tree
// is deleted or copied as a link and never followed, so nothing outside
// the named tree is deleted or copied.
//
// XCopy's destination of a match: the drive of DESTINATION (else the
// source's), DESTINATION's directory followed by the match's directory
// below the section file's directory (both empty: the match's own
// directory), DESTINATION's file name unless empty or starting with '*'
// (else the match's), DESTINATION's extension unless empty, "." or ".*"
// (else the match's).
#pragma once
#include <string>
#include <string_view>

#include "snapshot/mod_file.h"

int upd_delete_file(std::string_view section_file);
int upd_delete_tree(std::string_view section_file);
int upd_copy_tree(std::string_view section_file, const ModStatement& st);

// The destination of `match` (drive form) under the section file `source`
// (a pattern) for XCopy(`destination`).
std::string upd_copy_destination(std::string_view source, std::string_view destination, std::string_view match);
