// The input converters of the command line: every word a user types passes
// one of them on its way into a request block. Each takes the task context,
// the word (null when its option was not given) and its outputs, and
// returns 0 or the command-line rc of its refusal, reported once: through
// the error step, or to the message log only for the converters whose
// callers tell the user themselves (auth, incl, yesno, ulong, ushort).
//
// Ownership of the caller's text:
//  - a keyword converter upper-cases the word in place (the table look-up
//    does); conv2int_cmst and conv2int_recdate work on copies;
//  - conv2int_recweek and conv2int_recmonth split their list in place (each
//    separating comma becomes a NUL), whether they accept it or not;
//  - conv2int_trgproc overwrites the colon with a NUL.
// Outputs: a keyword output, a hardware or installation parameter entry is
// written only on success; the ids, the multi-line address, the protocol
// address and the compression description may hold part of a refused value.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/cfg.h"
#include "mora/co/compress.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/db/db_trgcfg.h"

// The server's table of access keys (the change-file library's layout).
struct ak_table;

// One row of a keyword table; a table ends with a row whose word is null.
struct ConvKeywordEntry {
  const char* word;
  uint32_t value;
};

uint16_t conv_get_ostypes(CO_CTX ctx, const ConvKeywordEntry** table);
// Selector 2: the request types of a plan entry; any other: all of them.
uint16_t conv_get_rqtypes(CO_CTX ctx, uint32_t selector, const ConvKeywordEntry** table);

// ---- keyword converters ----------------------------------------------------------
uint16_t conv2int_auth(CO_CTX ctx, char* text, uint8_t* level);
uint16_t conv2int_cmst(CO_CTX ctx, const char* text, const uint32_t* file_type, uint8_t* status);
uint16_t conv2int_drmd(CO_CTX ctx, char* text, uint16_t* mode);
uint16_t conv2int_drcd(CO_CTX ctx, char* text, uint16_t* condition);
uint16_t conv2int_compres(CO_CTX ctx, char* text, uint16_t* action);
uint16_t conv2int_cstate(CO_CTX ctx, char* text, uint8_t* state);
uint16_t conv2int_dskarea(CO_CTX ctx, char* text, uint16_t* area);
uint16_t conv2int_filter(CO_CTX ctx, char* text, uint8_t* filter);
uint16_t conv2int_ftype(CO_CTX ctx, char* text, uint32_t* file_type);
uint16_t conv2int_incl(CO_CTX ctx, char* text, uint16_t* include);
uint16_t conv2int_loglvl(CO_CTX ctx, char* text, uint16_t* level);
uint16_t conv2int_opsys(CO_CTX ctx, char* text, uint8_t* os);
uint16_t conv2int_reqerrlev(CO_CTX ctx, char* text, uint16_t* level);
uint16_t conv2int_reqtype(CO_CTX ctx, char* text, const ConvKeywordEntry* table, uint16_t* type);
uint16_t conv2int_ttype(CO_CTX ctx, char* text, uint8_t* mode);
uint16_t conv2int_tgttype(CO_CTX ctx, char* text, uint8_t* type);
uint16_t conv2int_utype(CO_CTX ctx, char* text, uint16_t* type);
uint16_t conv2int_verify(CO_CTX ctx, char* text, uint16_t* verify);
uint16_t conv2int_yesno(CO_CTX ctx, char* text, uint16_t* answer);
uint16_t conv2int_recoverl(CO_CTX ctx, char* text, uint16_t* answer);
uint16_t conv2int_loctime(CO_CTX ctx, char* text, uint16_t* origin);
uint16_t conv2int_recsev(CO_CTX ctx, char* text, uint16_t* severity);
uint16_t conv2int_gtype(CO_CTX ctx, char* text, uint16_t* kind);
uint16_t conv2int_typeimp(CO_CTX ctx, char* text, uint32_t* file_type);
uint16_t conv2int_qtype(CO_CTX ctx, char* text, uint16_t* type);
// Selector 1: the hold form (HLDC); any other: the release form (RELC).
uint16_t conv2int_commtype(CO_CTX ctx, char* text, uint16_t* flags, uint16_t selector);

// ---- dates, times, windows and recurrence ------------------------------------------
// The window of a listing: date and time after, date and time before.
struct time_window {
  mrx_date date_after;
  mrx_time time_after;
  mrx_date date_before;
  mrx_time time_before;
};
static_assert(sizeof(time_window) == 16);

// The interval of a recurring request.
struct recursion_date {
  uint8_t years;
  uint8_t months;
  uint8_t days;
};
static_assert(sizeof(recursion_date) == 3);

uint16_t conv2int_date(CO_CTX ctx, const char* text, mrx_date* date);
// `end`: with no text, 23:59:59 instead of 00:00:00.
uint16_t conv2int_time(CO_CTX ctx, const char* text, uint16_t end, mrx_time* time);
uint16_t conv2int_time_window(CO_CTX ctx, const char* date_after, const char* time_after, const char* date_before,
                              const char* time_before, time_window* window);
uint16_t conv2int_recweek(CO_CTX ctx, char* text, uint8_t* mask);
uint16_t conv2int_recmonth(CO_CTX ctx, char* text, uint32_t* mask);
uint16_t conv2int_recdate(CO_CTX ctx, const char* text, recursion_date* interval);

// ---- names, addresses, parameters and numbers -----------------------------------------
uint16_t conv2int_gname(CO_CTX ctx, const char* text, dc_glob* glob);
uint16_t conv2int_networkid(CO_CTX ctx, const char* text, char* field8);
uint16_t conv2int_shortid(CO_CTX ctx, const char* text, char* field8);
uint16_t conv2int_hp(CO_CTX ctx, const char* text, DB_HW_PARM* parm);
uint16_t conv2int_ip(CO_CTX ctx, const char* text, DB_TRG_PARM* parm);
// The multi-line address: 200 bytes, "*" becomes a new line.
inline constexpr size_t kMaddrLen = 200;
uint16_t conv2int_maddr(CO_CTX ctx, const char* text, char* address);
uint16_t conv2int_protocol(CO_CTX ctx, const char* text, CFG_PROTOCOL* network_config, uint16_t* defaults);
uint16_t conv2int_trgproc(CO_CTX ctx, char* text, char* target64, dc_glob* procedure, RBAPI_HANDLE* session);
void conv2int_qid(CO_CTX ctx, const char* text, char* field16);
uint16_t conv2int_ak(CO_CTX ctx, char* short_name, const ak_table* table, uint32_t* mask);
uint16_t conv2int_algrthm(CO_CTX ctx, const char* text, dc_compress* compress);
uint16_t conv2int_ulong(CO_CTX ctx, const char* text, uint32_t* number);
uint16_t conv2int_ushort(CO_CTX ctx, const char* text, uint16_t* number);
uint16_t conv2int_reqseqno(CO_CTX ctx, const char* text, uint32_t* seq_no);
uint16_t conv2int_reqrecno(CO_CTX ctx, const char* text, uint16_t* rec_no);
