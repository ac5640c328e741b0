// File attribute strings: the three textual forms in which change-file
// profiles and the user interfaces show and accept the attribute bits of an
// object's FILE_INFO, and the defaults of a new object.
//
//   UNIX permission string  exactly 10 characters, as a long directory
//                           listing shows them ("drwxr-x---"); bits of st_mode
//   general attributes      up to 6 letters of R A H S X B, printed in that
//                           order with "-" for a bit not set
//   NetWare extended        up to 7 letters of T R W P N D C, printed in that
//                           order with "-" for a bit not set
//
// Parsing accepts the general and NetWare letters and "-" in any order; a
// letter given twice is an error. Nothing here keeps state.
#pragma once
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"


// mode -> "drwxr-x---" (string_out holds at least 11 bytes). 0 or 354.
uint16_t co_uxatr_to_str(CO_CTX ctx, uint32_t mode, char* string_out);
// "drwxr-x---" -> mode. 0, 355 or 356 (mode_out then holds the bits of the
// positions before the bad one).
uint16_t co_str_to_uxatr(CO_CTX ctx, const char* string, uint32_t* mode_out);
// bits -> "RA----" (string_out holds at least 7 bytes). Always 0.
uint16_t co_genatr_to_str(CO_CTX ctx, uint8_t bits, char* string_out);
// "RS" -> bits. 0, 357, 358 or 359.
uint16_t co_str_to_genatr(CO_CTX ctx, const char* string, uint8_t* bits_out);
// bits -> "T-----C" (string_out holds at least 8 bytes). Always 0.
uint16_t co_nwatr_to_str(CO_CTX ctx, uint16_t bits, char* string_out);
// "TC" -> bits. 0, 360, 361 or 368.
uint16_t co_str_to_nwatr(CO_CTX ctx, const char* string, uint16_t* bits_out);
// Fills the attributes of a new object that the profile did not fix:
// file_info is a FILE_INFO followed by its override_attrs byte; kind is
// non-zero for a file, 0 for a directory. Returns 0.
uint16_t co_def_attrs(CO_CTX ctx, uint16_t kind, void* file_info);
