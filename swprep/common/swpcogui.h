// The small services the software-preparation program's shell and its
// notebook share: the comparison operators of a hardware prerequisite
// between the code the change-file record holds and the text the page
// shows, and a free temporary name for a new change-file profile.
//
// A constant table is rows of COGUI_CONST ended by a row whose profileText
// is empty:
//
//   offset  size  field
//        0    30  text         shown to the user (NUL-terminated)
//       30    32  profileText  accepted in a profile line (NUL-terminated)
//       62     2  value        the code the record stores (signed)
//
// Temporary profile names: FILE PATH, then "SWPRO", then "QLONUPD.<n>"
// for n from 0 to 999, joined with '/'. A name is handed out only by
// creating its file, empty, exclusively and of mode 0600: two callers
// (threads or processes) never get one name, and a name whose file exists,
// empty or not, is never handed out again. A caller that writes the
// profile replaces the empty file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

struct COGUI_CONST {
  char text[30];
  char profileText[32];
  int16_t value;
};
static_assert(sizeof(COGUI_CONST) == 64);
static_assert(offsetof(COGUI_CONST, profileText) == 30 && offsetof(COGUI_CONST, value) == 62);

// The operators a hardware prerequisite compares with; the codes are bit
// sets (1 greater, 2 less, 4 equal, 8 not equal).
extern const COGUI_CONST cogui_operator_table[];

// Paths of the temporary names are held in buffers of this many characters.
inline constexpr size_t COGUI_PATH_LEN = 260;
inline constexpr uint16_t COGUI_TEMP_PROFILE = 0;  // kind: "QLONUPD.%d"

// The text of the first row with `value` into `outText` (30 characters):
// 0, or 1 when the table has no such value (outText untouched).
uint16_t cogui_value_to_char(const COGUI_CONST* table, int16_t value, char* outText);
// The value of the first row whose profileText or text is `text` exactly,
// after its leading blanks and tabs: 0, or 1 when none is (outValue
// untouched).
uint16_t cogui_char_to_value(const COGUI_CONST* table, const char* text, int16_t* outValue);
// The first free temporary name of `kind` (only COGUI_TEMP_PROFILE), its
// file created (the SWPRO directory made when missing), into `outPath`
// (COGUI_PATH_LEN characters): 0, or 1 when none could be had (all 1,000
// taken, or the directory cannot be made or written; outPath untouched).
uint16_t cogui_temp_file_name(CO_CTX context, uint16_t kind, char* outPath);
// `name` in the FILE PATH directory (joined with '/'), where the program
// keeps its files of the workstation.
std::string cogui_file_path(CO_CTX context, std::string_view name);
