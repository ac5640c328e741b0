// The update pass's shell statements (Desktop and Start Menu sections):
// CreateFolder, CreateLink, RemoveFolder, RemoveLink, and the directory
// chain they make for the parent of their object. Paths are full names in
// drive form; a shortcut is a file of platform/shell's text form.
// RemoveFolder deletes what a folder holds depth first; a symbolic link in
// it is deleted as a link, never followed.
#pragma once
#include <string>
#include <string_view>

#include "snapshot/mod_file.h"

// Makes the directory and its missing parents: 0, 75 (a file stands in the
// way), 80 (the disk is full) or 1000 plus errno; the caller logs.
int upd_make_directory_chain(std::string_view path);
int upd_create_folder(const ModStatement& st);
int upd_create_link(const ModStatement& st);
int upd_remove_folder(const ModStatement& st);
int upd_remove_link(const ModStatement& st);
