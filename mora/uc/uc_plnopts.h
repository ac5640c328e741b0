// The entry readers and writers of the plan functions and what they share:
// the fields every reader sets, the execution window (DB, TB, DA, TA), the
// local-time choice (Z), the disconnected-mode flags (DC, HD) and the date
// and time converters in both directions.
//
// Reader contract: the entry (request record and vector) comes zeroed; the reader fills it from
// the parsed arguments and returns 0 (entry complete), 24898 (refused, its
// message logged or saved), 24833 (memory) or a called service's code.
// Writer contract: appends the function's positional arguments and options
// to the text (UC_FUNC_TEXT_LEN bytes, NUL-terminated), each item followed
// by one blank; the caller writes the function word in front.
//
// Dates are written in the locale's order with two-digit years where the
// reader takes the two digits back to the same year (1979 to 2078), with
// all four digits otherwise, so that a written window never reads back in
// another century.
#pragma once
#include <cstdint>
#include <string_view>

#include "mora/uc/uc_plan.h"

#define UC_PLN_READER_ARGS                                                                           \
  CO_CTX ctx, [[maybe_unused]] const uint8_t *session, pln_entry_info *entry, pln_summary *plan,    \
      parsed_args *args, [[maybe_unused]] uc_progress_fn progress, [[maybe_unused]] uint32_t *step, \
      [[maybe_unused]] uint32_t scale
#define UC_PLN_WRITER_ARGS                                                                             \
  CO_CTX ctx, const pln_entry_info *entry, char *text, [[maybe_unused]] uc_progress_fn progress, \
      [[maybe_unused]] uint32_t *step, [[maybe_unused]] uint32_t scale

// ---- readers and writers of the function table ----
uint16_t cfp_inst_pln(UC_PLN_READER_ARGS);
uint16_t cfp_updcm_pln(UC_PLN_READER_ARGS);
uint16_t cfp_rem_pln(UC_PLN_READER_ARGS);
uint16_t cfp_acc_pln(UC_PLN_READER_ARGS);
uint16_t cfp_uninst_pln(UC_PLN_READER_ARGS);
uint16_t cfp_act_pln(UC_PLN_READER_ARGS);
uint16_t cfp_auth_pln(UC_PLN_READER_ARGS);
uint16_t cfp_unauth_pln(UC_PLN_READER_ARGS);
uint16_t cfp_exec_pln(UC_PLN_READER_ARGS);
uint16_t cfp_execf_pln(UC_PLN_READER_ARGS);
uint16_t cfp_del_pln(UC_PLN_READER_ARGS);
uint16_t cfp_delf_pln(UC_PLN_READER_ARGS);
uint16_t cfp_inv_pln(UC_PLN_READER_ARGS);
uint16_t cfp_vercm_pln(UC_PLN_READER_ARGS);
uint16_t cfp_send_pln(UC_PLN_READER_ARGS);
uint16_t cfp_sendf_pln(UC_PLN_READER_ARGS);
uint16_t cfp_rtrv_pln(UC_PLN_READER_ARGS);
uint16_t cfp_rtrvf_pln(UC_PLN_READER_ARGS);

uint16_t inst_unparse(UC_PLN_WRITER_ARGS);
uint16_t updcm_unparse(UC_PLN_WRITER_ARGS);
uint16_t rem_unparse(UC_PLN_WRITER_ARGS);
uint16_t acc_unparse(UC_PLN_WRITER_ARGS);
uint16_t uninst_unparse(UC_PLN_WRITER_ARGS);
uint16_t act_unparse(UC_PLN_WRITER_ARGS);
uint16_t auth_unparse(UC_PLN_WRITER_ARGS);
uint16_t exec_unparse(UC_PLN_WRITER_ARGS);
uint16_t del_unparse(UC_PLN_WRITER_ARGS);
uint16_t inv_unparse(UC_PLN_WRITER_ARGS);
uint16_t vercm_unparse(UC_PLN_WRITER_ARGS);
uint16_t send_rtrv_unparse(UC_PLN_WRITER_ARGS);

// ---- shared pieces ----
// The fields every reader sets first: the three name kinds 4, request words
// 0 and 3 at -1, the request type, and (with_flags) the row's flags value.
void uc_common_fields(pln_block* block, uint16_t request_type, uint32_t flags);
uint16_t uc_apply_cm(CO_CTX ctx, pln_block* block, pln_summary* plan, parsed_args* args, const char* name);
uint16_t uc_disconnected_options(CO_CTX ctx, pln_block* block, parsed_args* args);
// The window (DB, TB, DA, TA) with the plan's recursion limits; the request
// flags get bit 0x4 when `mark_window` and DB or TB is given.
uint16_t uc_read_window(CO_CTX ctx, pln_block* block, const pln_summary* plan, parsed_args* args,
                        bool mark_window);
// A dotted change-file name into `glob`: 0, or 24898 with KVXUC278E when it
// does not convert or (check_star) holds "*".
uint16_t uc_conv_cf_name(CO_CTX ctx, const char* name, dc_glob* glob, bool check_star);
void apply_unparse(CO_CTX ctx, const pln_block* block, char* text);
void uc_unparse_disc(CO_CTX ctx, const pln_block* block, char* text);

uint16_t uc_conv2int_date(CO_CTX ctx, const char* text, mrx_date* date);
uint16_t uc_conv2int_time(CO_CTX ctx, const char* text, mrx_time* time);
uint16_t uc_conv2int_loctime(CO_CTX ctx, char* text, uint16_t* value);
void uc_conv2ext_date(CO_CTX ctx, const mrx_date* date, char* text);
void uc_conv2ext_time(CO_CTX ctx, const mrx_time* time, char* text);
uint16_t uc_conv2int_dskarea(CO_CTX ctx, char* text, uint16_t* value);
uint16_t uc_conv2int_drmd(CO_CTX ctx, const char* text, uint16_t* value);
uint16_t uc_conv2int_drcd(CO_CTX ctx, const char* text, uint16_t* value);
uint16_t uc_conv2int_cmst(CO_CTX ctx, const char* text, const uint32_t* cls, uint8_t* value);
uint16_t uc_conv2int_compres(CO_CTX ctx, char* text, uint16_t* value);
uint16_t uc_conv2int_algrthm(CO_CTX ctx, const char* text, dc_compress* compress);

// The value of option `tag`, or null.
char* uc_opt(CO_CTX ctx, parsed_args* args, const char* tag);
// Appends `item` (in double quotes when it holds blanks) and a blank to the
// writer's text.
void uc_append(char* text, std::string_view item);
// Appends "-TAG " and, for an option with a value, the value and a blank.
void uc_append_opt(char* text, const char* tag, std::string_view value = {});
// The dotted form of a global name.
std::string_view uc_dotted(CO_CTX ctx, const dc_glob& glob, char (&buffer)[DC_GLOB_TEXT_LEN]);
