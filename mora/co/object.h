// Object operations: check, copy, move, back up, restore and delete the
// object (file or directory) that a path names, with its attributes.
//
// An operation on a directory acts on that directory alone (creation,
// attributes, removal), except co_delete_obj, which removes a whole tree;
// callers that copy or move a tree walk it themselves, entry by entry.
//
// Symbolic links are objects of their own: copy, move, backup and restore
// reproduce the link (never the data it points to), and a deletion removes
// the link, never what it points to. So a tree walked by its caller never
// reaches outside itself through a link.
//
// Backup form: a file's backup holds its QLONLZW-compressed content (or a
// plain copy when QLONLZW stores it unchanged); a directory's backup is a
// directory. Both carry the attributes of the object (mode, owner, group,
// times, attribute bits), which a restore gives back; a copy, a backup and
// a restore keep the access and modification times to the nanosecond,
// beyond the whole seconds of the attribute buffer (fileattr.h).
//
// The except name: an entry of a deleted tree whose full path equals it is
// spared, and so are the directories that hold it.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t CO_OBJ_FILE = 1;
inline constexpr uint16_t CO_OBJ_DIR = 4;

// X'2102' when the object exists (type 1 file, 4 directory), 0 when it does
// not (type 1), or the code of co_open when it cannot be examined.
uint16_t co_check_obj(CO_CTX ctx, const char* path, uint16_t* type);
uint16_t co_copy_obj(CO_CTX ctx, const char* source, const char* destination, const char* except);
// As co_copy_obj; a file is renamed, else copied and its source removed. A
// source that cannot be removed after the copy gives the removal's code.
uint16_t co_move_obj(CO_CTX ctx, const char* source, const char* destination, const char* except);
uint16_t co_delete_obj(CO_CTX ctx, const char* path, const char* except);
// After a failure nothing is left at the backup path.
uint16_t co_backup_obj(CO_CTX ctx, const char* object, const char* backup_path, const char* except);
uint16_t co_restore_obj(CO_CTX ctx, const char* backup_path, const char* object, const char* except);
// Mode 1: from the source's position to its end; mode 2: `length` bytes (or
// to the end); other modes copy nothing. Returns 0, 297, or the code of
// co_read or co_write_sync.
uint16_t co_copy_f_data(CO_CTX ctx, int32_t source, int32_t destination, uint16_t mode, uint32_t length);
// 0 when the path is accessible in the runtime's access mode (0 exists,
// 2 write, 4 read, 6 both), else 65535.
uint16_t co_access(CO_CTX ctx, const char* path, uint16_t mode);
