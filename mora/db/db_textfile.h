// Text database files: the file layer under the text record families (base
// configuration, routing table, connections, SNA/DS and user configuration).
// It names each file, reads a file into a record through the keyword parser,
// writes a record as text through its family's writer, deletes and lists
// files, and makes every write atomic.
//
// Files (all under the FILE PATH directory of the base configuration):
//   qlon.cfg                  base configuration (db_id 0)
//   db/routetab               routing table (1)
//   db/snadscon/<connection>  one file per connection (2), named by its key
//   db/snadscfg               SNA/DS configuration (3)
//   db/user_config            user configuration (8)
//
// Atomic write (put_unparsed): the whole text goes to a temporary file in
// the directory "tmp" of the configuration directory (`kvxcfg`), named by
// co_db_get_tmpnam from the writing task's semaphore group, the word
// "exists" when the target existed, and the target's path with '/' as '?'.
// The temporary file is written, flushed and closed, renamed over the target
// (the rename replaces it in one step), and the target's directory is
// flushed. While a task of group 0 writes, the text-files-consistent flag of
// DBR_CNTL is 0.
//
// Crash story: the target always holds its previous or its new version
// (or, for a new file, is missing or complete); a temporary file left behind
// means the write stopped before its rename. refresh_parsed, run at the next
// attach of the group, deletes each temporary file of its group - the write
// is undone - except one marked "exists" whose target is missing, which it
// renames into place (the layout's rule for a writer that had deleted the
// old file first); message KVXDB054I for each.
//
// A key that names a file (a connection name) is one path level: it may not
// be empty, "." or "..", nor hold '/', '?' (the temporary name's separator)
// or a control character.
//
// Locks: every function runs under the semaphore of its record type's group
// ("DBRFILE" for db_id 0 to 3, "DBR_MEM" for 8), taken by the record API;
// refresh_parsed under the semaphore of the attaching group.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "mora/co/task.h"
#include "mora/db/db_kwparse.h"

// Writer of a family's text: appends the lines of `record` (at least the
// family's record size, checked by the caller) to `text`; returns the number
// of characters it wrote.
using DB_UNPARSE = uint32_t (*)(CO_CTX ctx, std::string& text, const void* record, uint32_t record_length);

// Helpers of the text writers: appends printf-formatted text; a text field
// of a record up to its terminator or its end.
void text_printf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
std::string text_field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Longest key of a keyed text file (a connection name and its terminator).
inline constexpr uint32_t kTextKeyLen = 16;

// Path of file or directory `name` (qlon.cfg in FILE PATH, any other in
// db), with the key as a further level when key_flag is set. 0;
// DBE_NOT_FOUND for an empty key; DBE_BAD_RECORD (logged) for a key that is
// no single file name.
uint16_t get_filename(CO_CTX ctx, const char* name, char* path, uint32_t key_flag, const void* key);
// 0 the file exists, DBE_NOT_FOUND it does not, DBE_IO_ERROR it cannot be opened.
uint16_t check_exists(CO_CTX ctx, const char* path);
// The whole file followed by a newline. 0, DBE_NOT_FOUND or DBE_IO_ERROR.
uint16_t get_unparsed(CO_CTX ctx, const char* path, std::string& text);
// Replaces or creates the file atomically. 0 (new file), DBE_REPLACED, or
// the failure's code (the target then keeps its previous version).
uint16_t put_unparsed(CO_CTX ctx, const char* path, const std::string& text);

// Reads file `name` (with the key when key_flag is set; key_len bytes are
// copied into the record's start) into the record by `table`; the record is
// zeroed from key_len to record_length first. A record length of 0 only asks
// whether the file exists.
uint16_t get_parsed(CO_CTX ctx, int32_t db_id, const char* name, uint32_t key_flag, const void* key,
                    uint32_t key_len, const KW_ROW* table, void* record, uint32_t record_length);
// get_parsed of the entry at `index` of a list made by start_list_parsed.
uint16_t get_next_parsed(CO_CTX ctx, int32_t db_id, const char* dir, const void* list, uint16_t index,
                         uint32_t entry_len, uint32_t key_len, const KW_ROW* table, void* record,
                         uint32_t record_length);
// Writes the record's text (writer) as file `name` [/ key].
uint16_t put_parsed(CO_CTX ctx, const char* name, uint32_t key_flag, const void* key, DB_UNPARSE writer,
                    const void* record, uint32_t record_length);
// Deletes file `dir` / key. 0, DBE_NOT_FOUND, or the failure's code.
uint16_t del_parsed(CO_CTX ctx, const char* dir, uint32_t key_flag, const void* key);

// The sorted names of the files in directory `dir` of db, entry_len bytes
// each, into the list area; *count receives the number of files.
uint16_t start_list_parsed(CO_CTX ctx, const char* dir, uint32_t entry_len, void* list, uint32_t list_size,
                           uint16_t* count);
// list_dir, answering 0 when at least one entry fit: the caller then has the
// alphabetically first names and the number of all files in *count.
uint16_t start_list_dir(CO_CTX ctx, void* list, uint32_t list_size, uint16_t* count, uint32_t entry_len,
                        const char* dir_path);
// Copies the names of the files (not directories) of dir_path, sorted by the
// locale's collation, into the list area, as many as fit (cut to entry_len
// bytes, NUL-padded); *copied the entries copied, *counted the files there.
// 0, DBE_SMALL_LIST when not all fit, DBE_NOT_FOUND or DBE_IO_ERROR.
uint16_t list_dir(CO_CTX ctx, void* list, uint32_t list_size, uint16_t* copied, uint16_t* counted,
                  uint32_t entry_len, const char* dir_path);

// Completes or undoes the interrupted writes of the task's group. 0 or the
// first failure's code.
uint16_t refresh_parsed(CO_CTX ctx);
