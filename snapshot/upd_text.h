// The text statements of the update pass: InsertCommand, DeleteCommand,
// InsertToken, DeleteToken, AddLine and DeleteLine, applied to the text
// buffer of the current section.
//
// Text buffer: a text image (snp_text.h: lines ended by '\n', at most 32768
// characters), its changed flag, and the name of its file. Lines are
// compared without regard to case and without trimming. Only a changed
// buffer is saved; the save replaces the file whole (durable replace), so a
// crash leaves the old file or the new one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "snapshot/mod_file.h"

// Section kinds of the update pass.
enum UpdKind : int {
  kUpdConfig = 0, kUpdBatch = 1, kUpdText = 2, kUpdLoadFailed = 3, kUpdIni = 4, kUpdProgman = 5, kUpdShell = 6,
};

struct UpdBuffer {
  std::string file;  // drive form
  std::string text;
  bool loaded = false;
  bool changed = false;
};

size_t txt_line_count(const UpdBuffer& b);
int txt_line_start(const UpdBuffer& b, size_t n, size_t& offset);
int txt_insert_at_line(UpdBuffer& b, size_t n, std::string_view text);
int txt_delete_at_line(UpdBuffer& b, size_t n);
int txt_save(UpdBuffer& b);

// The statement of `st` on the buffer of a section of kind `kind`: 0 or
// the error number.
int upd_insert_command(const ModStatement& st, int kind, UpdBuffer& b);
int upd_delete_command(const ModStatement& st, int kind, UpdBuffer& b);
int upd_insert_token(const ModStatement& st, int kind, UpdBuffer& b);
int upd_delete_token(const ModStatement& st, int kind, UpdBuffer& b);
int upd_add_line(const ModStatement& st, UpdBuffer& b);
int upd_delete_line(const ModStatement& st, UpdBuffer& b);
