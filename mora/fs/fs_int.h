// Inside the file services library: the steps that the exported functions
// share and that no other library calls.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/db/db_cattab.h"
#include "mora/fs/kvxfs.h"

inline constexpr size_t FS_LOCAL_NAME_LEN = 256;
inline constexpr size_t FS_DOTTED_LEN = DC_GLOB_DOT_MAX + 1;

// A date or time value token (FS_YMD_HMS): kind FS_TK_DATE_VAL or
// FS_TK_TIME_VAL with its three numbers and whether they are valid; kind 0
// for any other token.
struct FS_DT_VALUE {
  uint8_t kind = 0;
  bool valid = false;
  uint16_t a = 0, b = 0, c = 0;  // year, month, day or hours, minutes, seconds
};
FS_DT_VALUE fs_ymd_hms(std::string_view token);
// Month 1 to 12, day within it; February 29 in every fourth year (no
// century rule). Hours below 24, minutes and seconds below 60.
bool fs_check_d(uint16_t year, uint16_t month, uint16_t day);
bool fs_check_t(uint16_t hours, uint16_t minutes, uint16_t seconds);

// The list-and-resolve step of matching over CAT_CNTL items. With
// re-expansion the name is expanded again in search mode to form the mask;
// without, the name is the mask and search_flags are its flags.
uint16_t fs_search_catalog(CO_CTX ctx, const dc_glob* name, std::span<CAT_CNTL> list, uint16_t* count,
                           uint16_t* cursor, const uint8_t kinds[DC_GLOB_TOKENS], uint16_t mode,
                           uint16_t search_flags, uint16_t* date_index, uint16_t* time_index, bool reexpand);

// The catalogued file's modification date and time, with the matched
// entry's name in place of `name`: 0, or the lookup's code, or
// FS_RC_NO_MATCH when the file cannot be dated.
uint16_t fs_get_date(CO_CTX ctx, dc_glob* name, mrx_date* date, mrx_time* time);
// The date value at date_index and the time value at time_index (either
// FS_NO_INDEX to leave its output alone) as numbers.
void fs_cvt_dt(CO_CTX ctx, const dc_glob* name, uint16_t date_index, uint16_t time_index, mrx_date* date,
               mrx_time* time);

// A name made of the given tokens; false (name untouched) when they do not
// fit the 65-byte text.
bool fs_make_glob(std::span<const std::string_view> tokens, dc_glob* out);
// The name with token `index` replaced by `text`; false when it would not fit.
bool fs_replace_token(dc_glob* name, size_t index, std::string_view text);

// The index of the local name that an entry keeps for this server: the FILE
// SYSTEM index when that name holds a non-blank character, else 0.
uint16_t fs_local_index(CO_CTX ctx, const cat_entry& entry);
bool fs_name_given(const char* local_name);

// The base configuration as croca holds it.
inline const BN_CFG& fs_base_cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

// A character that a token of a global name may hold (upper-case letters,
// digits, "*?#$@_" and two national characters).
bool fs_allowed_char(unsigned char c);

// Dotted form of a name for messages ("|" would split the inserts).
void fs_dotted(CO_CTX ctx, const dc_glob* name, char out[FS_DOTTED_LEN]);

// Logs KVXFS025E (database code, point) and maps the code: disk full stays,
// anything else becomes FS_RC_FAILURE.
uint16_t fs_db_failure(CO_CTX ctx, uint16_t rc, int point);

// The directory of a path ("." when it names none), without its last '/'.
std::string ss_parent_dir(CO_CTX ctx, const char* path);
