// The local change-file writer and reader: a change-file record written as
// a change file on the local disk, and a change file read back into a
// record. The format is kvxcc's (cc_format.h): the envelope, then the
// common sections in their fixed order, each starting where the previous
// one ends, then the type's driver part.
//
// Crash story of the writer: the file is built in a temporary file beside
// the name and put in place with the durable replace only when every part
// is written (uc_write_prof's recipe), so a failed or killed build leaves
// under the name either the previous change file or the complete new one.
#pragma once
#include <cstdint>

#include "mora/cc/cc_handle.h"
#include "mora/co/elist.h"
#include "mora/co/token.h"
#include "mora/uc/uc_record.h"

inline constexpr uint16_t UC_ERR_TOKEN_LEFT = 24851;  // 0x6113 a token of the change-file name is not defined
inline constexpr uint16_t UC_ERR_DISK_FULL = 24865;   // 0x6121
inline constexpr uint16_t UC_ERR_BAD_CFTYPE = 24868;  // 0x6124 type index above 15
inline constexpr uint16_t UC_ERR_NO_READER = 24869;   // 0x6125 a type that is not read here
inline constexpr uint16_t UC_ERR_OLD_FORMAT = 24587;  // 0x600B a change file of the older format
inline constexpr uint16_t UC_NAME_MAX = 256;           // bytes of a change-file name, terminator included

// The token definitions a change-file name is resolved with: the server's
// for this workstation, then the defaults of the base library.
inline constexpr uint16_t UC_TOKENS_MAX = 1012;
inline constexpr uint32_t UC_TOKEN_LIST_LEN = co_token_list_size(UC_TOKENS_MAX);
static_assert(UC_TOKEN_LIST_LEN == 62812);

// Writes the record as change file `name` (UC_NAME_MAX bytes; its tokens
// are resolved in place with the workstation's definitions, asked of the
// server of `session`). 0, or: 24833 memory, 24851 a token left, 24865 disk
// full, 24867 path not found, the server's code while fetching the tokens,
// or the code of a section or driver writer. The creation date and date2
// become now; the envelope gets the driver part's length and names.
uint16_t uc_write_local(CO_CTX ctx, const uint8_t* session, char* name, cf_summary* cf, uc_progress_fn progress,
                        uint16_t start, uint16_t end);
// uc_write_local without its closing KVXUC027I, for a file that is only a
// step of a build (a work file on its way to the server): the caller logs
// what became of the change file, which is not that it was written.
uint16_t uc_build_local(CO_CTX ctx, const uint8_t* session, char* name, cf_summary* cf, uc_progress_fn progress,
                        uint16_t start, uint16_t end);
// The token list (UC_TOKEN_LIST_LEN bytes) of this workstation: 0, 24833,
// the connection codes 12293 and 12308, or another code of the server
// (KVXUC023E). A workstation without definitions (8194) gets the defaults.
uint16_t build_tokens(CO_CTX ctx, const uint8_t* session, CO_TOKEN_LIST* list);
// The common sections of the record at the offsets the open handle laid
// out: 0 or the first failing code.
uint16_t write_common(CO_CTX ctx, cf_summary* cf, cfhandle* h);
// Seeks to `position` from the start and writes `length` bytes in chunks
// of at most 8192: 0 or the first failing code.
uint16_t seek_and_write(CO_CTX ctx, int32_t fh, const void* buffer, uint32_t position, uint32_t length);
uint16_t write_sw_pre(CO_CTX ctx, cfhandle* h, const SW_PREREQ* swp);
uint16_t write_hw_pre(CO_CTX ctx, cfhandle* h, const HW_PREREQ* hwp);
uint16_t write_def_toks(CO_CTX ctx, cfhandle* h, const DC_TOKEN* tok);
uint16_t write_rem_dirs(CO_CTX ctx, cfhandle* h, const RDIR* rdir);
// The condition of `h`'s counts: its line lengths (host order in the
// record; big-endian in the file) at cond_lines, its text at cond_offset.
uint16_t write_condition(CO_CTX ctx, cfhandle* h, const char* cond, const uint16_t* cond_lens);
// The products of the list from `first` on, from the handle's prd_offset.
uint16_t write_products(CO_CTX ctx, cfhandle* h, const DC_LIST_ELEMENT* first, const DC_LIST_ELEMENT* last);
// The dynamic sections of the list, one behind the other from dys_offset.
uint16_t write_dyn_section(CO_CTX ctx, cfhandle* h, const DC_LIST* sections);
// `count` 32-bit object entries at `offset`, as the record holds them.
uint16_t write_mohs(CO_CTX ctx, cfhandle* h, const uint32_t* mohs, uint16_t count, uint32_t offset);

// Reads change file `name` (messages name it `log_name` when given) into
// the cleared record. 0, or: 24587 the older format (KVXUC233E), 24833,
// 24865, 24867 not found, 24868 type above 15 (KVXUC030E), 24869 a type
// not read here (KVXUC031E), or the code of kvxcc's open and readers or of
// the type's driver reader. After a failure the record holds no arrays and
// no driver part.
uint16_t uc_read_local(CO_CTX ctx, const char* name, cf_summary* cf, uint16_t verbose, const char* log_name,
                       uc_progress_fn progress, uint16_t start, uint16_t end);
