// The display converters of the command line: every value a command shows
// leaves its request block through one of them.
//
// Contract shared by all of them: the text is written NUL-terminated into
// the work area's disp_area at disp_pos, *text points at its first
// character, and disp_pos then moves by `disp_mode`:
//   0      back to 0 (the next conversion overwrites this text);
//   2      to the text's NUL (the next text continues this one);
//   other  one past the NUL (the text stays while others follow).
// Words come from the message catalog (fetched, never logged) without their
// 19-character lead. Literal texts ("No token", "Fixed", ...) are constants
// of the program: *text points at them and disp_pos stays where it was.
// Nothing is ever written past disp_area's 2048 bytes: a text that would not
// fit is cut at a character boundary, and disp_pos never passes 2047.
// No converter fails; an unknown value gets its table's "else" word.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/cfg.h"
#include "mora/co/compress.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/reqid.h"
#include "mora/db/db_trgcfg.h"

// ---- code words and numbers ----------------------------------------------------
void conv2ext_allnone(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode);
void conv2ext_auth(CO_CTX ctx, uint8_t level, char** text, uint16_t disp_mode, uint16_t area);
void conv2ext_connect(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode);
void conv2ext_held(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode);
void conv2ext_tgstat(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode);
void conv2ext_disc_mode(CO_CTX ctx, uint16_t bits, char** text, uint16_t disp_mode);
void conv2ext_dtnstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode);
void conv2ext_filter(CO_CTX ctx, uint8_t filter, char** text, uint16_t disp_mode);
// `raw` 0: the class word when there is one; 1: always the hexadecimal
// value; *word 1 when a word was shown, 0 for the hexadecimal value.
void conv2ext_ftype(CO_CTX ctx, uint32_t file_type, char** text, uint16_t disp_mode, uint16_t raw, uint16_t* word);
void conv2ext_gntoken(CO_CTX ctx, uint8_t token, char** text, uint16_t disp_mode);
void conv2ext_immed(CO_CTX ctx, char** text, uint16_t disp_mode);
void conv2ext_logno(CO_CTX ctx, uint16_t msg_number, char** text, uint16_t disp_mode);
void conv2ext_none(CO_CTX ctx, char** text, uint16_t disp_mode);
void conv2ext_notav(CO_CTX ctx, char** text, uint16_t disp_mode);
void conv2ext_opsys(CO_CTX ctx, uint8_t os, char** text, uint16_t disp_mode);
void conv2ext_origin(CO_CTX ctx, uint16_t origin, char** text, uint16_t disp_mode);
void conv2ext_qetype(CO_CTX ctx, uint16_t type, uint32_t flags, char** text, uint16_t disp_mode);
void conv2ext_qtype(CO_CTX ctx, uint16_t type, char** text, uint16_t disp_mode);
void conv2ext_rbtrace(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode);
void conv2ext_recfmt(CO_CTX ctx, uint8_t format, char** text, uint16_t disp_mode);
// An unknown status also goes to the message log (KVXCL967E).
void conv2ext_reqstat(CO_CTX ctx, uint16_t status, char** text, uint16_t annotate, uint16_t disp_mode);
void conv2ext_retrflg(CO_CTX ctx, uint16_t flag, char** text, uint16_t disp_mode);
void conv2ext_start_mode(CO_CTX ctx, uint16_t bits, char** text, uint16_t disp_mode);
void conv2ext_status(CO_CTX ctx, uint8_t status, char** text, uint16_t disp_mode);
void conv2ext_tcqstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode);
void conv2ext_tcstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode);
void conv2ext_dacastat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode);
void conv2ext_stsstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode);
void conv2ext_tgttype(CO_CTX ctx, uint8_t type, char** text, uint16_t disp_mode);
void conv2ext_ttype(CO_CTX ctx, uint8_t mode, char** text, uint16_t disp_mode);
void conv2ext_true_false(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode);
void conv2ext_yesno(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode);
void conv2ext_lastreq(CO_CTX ctx, uint8_t code, char** text, uint16_t disp_mode);
void conv2ext_laststat(CO_CTX ctx, uint8_t code, char** text, uint16_t disp_mode);
// `originator`: 8 characters, not necessarily NUL-terminated.
void conv2ext_usertype(CO_CTX ctx, const char* originator, char** text, uint16_t disp_mode);
void conv2ext_ulong(CO_CTX ctx, uint32_t number, char** text, uint16_t disp_mode);
void conv2ext_ushort(CO_CTX ctx, uint16_t number, char** text, uint16_t disp_mode);

// ---- dates, times and schedules ---------------------------------------------------
// The interval of a recurring request as it lies in the schedule request.
struct recursion_interval {
  uint8_t years;
  uint8_t months;
  uint8_t days;
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t spare[2];
};
static_assert(sizeof(recursion_interval) == 8);

void conv2ext_date(CO_CTX ctx, const mrx_date* date, char** text, uint16_t disp_mode);
void conv2ext_time(CO_CTX ctx, const mrx_time* time, char** text, uint16_t disp_mode);
void conv2ext_datime(CO_CTX ctx, const date_time* value, char** text, uint16_t disp_mode);
void conv2ext_cmtime(CO_CTX ctx, int32_t seconds_since_1970, char** text, uint16_t disp_mode);
void conv2ext_time_window(CO_CTX ctx, const date_time* end, char** text, uint16_t undefined_msg, uint16_t disp_mode);
void conv2ext_date_interv(CO_CTX ctx, recursion_interval interval, char** text, uint16_t disp_mode);
void conv2ext_time_interv(CO_CTX ctx, recursion_interval interval, char** text, uint16_t disp_mode);
void conv2ext_week_sched(CO_CTX ctx, uint8_t mask, char** text, uint16_t disp_mode);
void conv2ext_month_sched(CO_CTX ctx, uint32_t mask, char** text, uint16_t disp_mode);

// ---- identifiers, parameters, addresses and records ----------------------------------
void conv2ext_reqid(CO_CTX ctx, req_id id, const char* subreq_id, char** text, uint16_t disp_mode);
void conv2ext_snacor(CO_CTX ctx, const char* originator, const mrx_date* date, uint32_t seq_no, char** text,
                     uint16_t disp_mode);
void conv2ext_sense(CO_CTX ctx, uint16_t first, uint16_t second, char** text, uint16_t disp_mode);
void conv2ext_gname(CO_CTX ctx, const dc_glob* glob, char** text, uint16_t disp_mode);
void conv2ext_hp(CO_CTX ctx, const DB_HW_PARM* parm, char** text, uint16_t disp_mode);
void conv2ext_ip(CO_CTX ctx, const DB_TRG_PARM* parm, char** text, uint16_t disp_mode);
// Each name at most 8 characters, not necessarily NUL-terminated.
void conv2ext_rgnren(CO_CTX ctx, const char* network, const char* target, char** text, uint16_t disp_mode);
void conv2ext_prot(CO_CTX ctx, CFG_PROTOCOL network_config, char** text, uint16_t disp_mode);
void conv2ext_algrthm(CO_CTX ctx, const dc_compress* compress, char** text, uint16_t disp_mode, uint16_t detail);
void conv2ext_catattr(CO_CTX ctx, uint8_t attribute, char** text, uint16_t disp_mode);
