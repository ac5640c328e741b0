// Condition-expression checker: the syntax check of the condition texts that
// make a request or plan entry depend on other requests or on parameters,
// such as  EE(CHECK1, 50) >= ERROR AND CT(INST2) .
//
// The checker does not evaluate a condition: it checks the grammar below and
// hands each identifier it finds to the caller's callback, which checks that
// the identifier names something that exists.
//
//   condition  := blanks term [ " AND " | " OR " blanks condition ]
//   term       := "(" condition ")"                        group
//               | "$" "(" name ")" comparison value        parameter (kind 8)
//               | EE|ED "(" id [ "," percentage ] ")" comparison level
//               | ET "(" id ")" comparison level
//               | ST "(" id ")" comparison sense-code
//               | CE|CD|CT "(" id ")"
//   comparison := "=" | "<>" | "<=" | "<" | ">=" | ">"
//   level      := NORMAL WARNING ERROR SEVERE UNRECOV UNRECOVERABLE (any case)
//   sense-code := 4 hex digits ":" 4 hex digits
//
// Keywords are upper case only; AND and OR may be in any case and stand with
// exactly one space character on either side. Blanks are the locale's white
// space. The checker keeps no state between calls and never changes the
// caller's text (it works on a copy of at most 255 characters).
#pragma once
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"


inline constexpr uint32_t CO_COND_MAX_LEN = 255;  // longest condition text checked

// Callback kinds: the term that was found.
enum : uint16_t {
  CO_COND_RHS = 1,    // EE: request error level
  CO_COND_RCOMP = 2,  // CE: request complete
  CO_COND_DHS = 3,    // ED
  CO_COND_DCOMP = 4,  // CD
  CO_COND_TS = 5,     // ET
  CO_COND_TEC = 6,    // ST: sense code
  CO_COND_TCOMP = 7,  // CT
  CO_COND_PARM = 8,   // $( name ): data is a CO_COND_PARM_DATA
};

// Data of a parameter term (callback kind 8).
struct CO_COND_PARM_DATA {
  char name[256];
  char value[256];
  uint8_t comparison;  // code of co_chk_operand
};

// The caller's check of an identifier: data is the identifier as a
// terminated string (kinds 1 to 7) or a CO_COND_PARM_DATA (kind 8). A non-zero
// result ends the check and becomes its result.
using CO_COND_CALLBACK = uint16_t (*)(CO_CTX ctx, void* arg, uint16_t kind, const void* data);

// Checks a whole condition. position_out is the 1-based position in the text
// of the item at which the check stopped (1 on success).
uint16_t co_chk_cond(CO_CTX ctx, const char* text, uint32_t* position_out,
                     CO_COND_CALLBACK callback, void* callback_arg);

// The building blocks, also used by the request-processing task that
// evaluates the same texts. Buffers out hold at least strlen(text) + 1 bytes.
uint16_t co_get_right_par(CO_CTX ctx, const char* text, uint32_t* position_out);
uint16_t co_chk_identifier(CO_CTX ctx, const char* text, uint32_t* length_out, char* buffer_out);
uint16_t co_chk_operand(CO_CTX ctx, const char* text, uint32_t* length_out, uint8_t* code_out);
uint16_t co_chk_operator(CO_CTX ctx, const char* text, uint32_t* length_out, uint8_t* code_out);
uint16_t co_chk_integer(CO_CTX ctx, const char* text, uint32_t* length_out, uint32_t* value_out);
uint16_t co_chk_percentage(CO_CTX ctx, const char* text, uint32_t* length_out, uint16_t* value_out);
uint16_t co_chk_level(CO_CTX ctx, char* word, uint16_t* value_out);
uint16_t co_chk_code(CO_CTX ctx, const char* text, uint32_t* code_out);
uint16_t co_chk_error(CO_CTX ctx, const char* text, uint32_t* length_out, char* buffer_out);
