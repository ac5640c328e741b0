// Dynamic sections of a change-file profile: the DYNAMIC SECTION block, the
// objects that name each section, the checks of a section and its writing
// back as profile text.
//
// Profile form: "DYNAMIC SECTION: name" (1 to 15 characters), then lines of
// dys_tbl (and the sub-keyword lines of a REMOTE DIRECTORY) up to the first
// line that is neither; that line goes back to the main reader. Inside an
// OBJECT block the same keyword names the section the object belongs to.
//
// A section must have a condition and condition something (a command, a
// remote directory or an object); names are unique in a record. Each
// section adds its total_length to the envelope's dys_length:
//   2848 + 2 x lines + condition length + 96 x prerequisites
//        + 720 x remote directories + 4 x objects
// and the sections of a record stay below 65536 bytes in all, so that every
// reader of the change file finds the driver part behind them.
#pragma once
#include <cstdint>
#include <string_view>

#include "mora/cc/cc_dys.h"
#include "mora/uc/uc_kwhandlers.h"

inline constexpr uint16_t UC_INVAL_DYS = 24872;     // 0x6128 a dynamic section refused
inline constexpr uint32_t UC_DYS_TOTAL_MAX = 65535;  // bytes of all sections of a record
inline constexpr size_t UC_DYS_NAME_MAX = 15;

// The keywords of a DYNAMIC SECTION block; text rows name their field in
// the dyn_section header (location UC_LOC_SECTION).
extern prof_entry dys_tbl[];

// Whether a DYNAMIC SECTION block of the profile being read defined `name`.
bool uc_dys_defined(CO_CTX ctx, std::string_view name);

uint16_t dys_parse(UC_PARSE_ARGS);
uint16_t dys_unparse(UC_UNPARSE_ARGS);
