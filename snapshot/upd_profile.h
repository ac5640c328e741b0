// The profile statements of the update pass on initialisation files:
// AddUniqueKeyPrf, DelUniqueKeyPrf, AddTokenPrf, DelTokenPrf through the
// machine's profile calls, AddMultipleKeyPrf and DelMultipleKeyPrf on the
// file's text (for keys that occur several times in one section).
//
// The file is the section file: a name without ':' and '\' is the file of
// that name in the Windows directory. A token is a whole blank-separated
// word of the value, compared without regard to case: AddTokenPrf adds none
// the value already holds, DelTokenPrf removes only such a word (with one
// blank beside it), never a part of a longer word.
#pragma once
#include <string>
#include <string_view>

#include "snapshot/mod_file.h"

// The drive form of a section file (a bare name in the Windows directory).
std::string upd_profile_file(std::string_view section_file);

// One of the four key statements: 0, 29 or 53 (logged).
int upd_profile_write(const ModStatement& st, std::string_view section_file);
// 0 or the error number; `section_file` becomes the file's full name.
int upd_add_multiple_key(const ModStatement& st, std::string& section_file);
int upd_del_multiple_key(const ModStatement& st, std::string& section_file);
