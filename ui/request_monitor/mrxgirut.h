// The request monitor's texts and small services: the names of request
// functions and request states shown in every request list, the text of a
// recurrence interval, the filter dialog's function choices, the object of
// a function record, the change-file types the GUI's change-file windows
// take, and the GUI's own file-system index.
//
// The two name tables are the process's, filled from the string table each
// time a request list is built (load_request_func, load_request_stat);
// every slot reads "Unknown" (string 3220) until its own name is loaded,
// and a code without a slot of its own reads "Unknown" for ever.
//
//   table      slots  bytes a slot  cut to
//   functions  30     14            13 characters
//   states     11     31            30 characters
//
// The return-code texts (get_error_code) and the match-all list filter
// (init_rb_filter) are called by the request wrappers beneath every window,
// so they live with them (ui/requests/gi_rbreq.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/common/moralist.h"
#include "ui/requests/gi_rbcat.h"  // gi_check_cftype, which the change-file windows share

// The recurrence interval of a request (req_sub_info::intervals).
struct time_interval {
  uint8_t years, months, days, hours, minutes, seconds;
};
static_assert(sizeof(time_interval) == 6);

void load_request_func();
void load_request_stat();
// The name of a function code or a state code; "Unknown" for a code
// without a name. The text lives as long as the process.
const char* get_request_func(uint16_t code);
const char* get_request_stat(uint16_t code);

// "d + m + y" of a date interval (`date` nonzero), else "h + m"; at most 15
// characters, so `text` holds at least 16 bytes.
void format_interval(const time_interval* interval, char* text, int date);

// The filter dialog's function choices (21 rows): their values are the
// filter's function selections, not the codes the rows show.
void get_request_function_table(const choice_item** table, unsigned short* count);

// Where a function record (kind 18, rhdb_funct) keeps the object's names.
inline constexpr size_t GI_FUNCT_FILE_NAME = 654, GI_FUNCT_FETCH_GLOB = 910, GI_FUNCT_GLOB = 998,
                        GI_FUNCT_DEL_GLOB = 1076;
inline constexpr size_t GI_FUNCT_RECORD_LEN = 10204;
// The name of the object of a function record of function `type` with
// function flags `flags` into `text` (256 bytes): a file name as stored, or
// a global name in its dotted form.
void get_obj(void* ctx, char* text, uint16_t type, uint32_t flags, const void* record);

