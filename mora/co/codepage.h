// Code pages: the coded character set identifier (CCSID) and language of the
// workstation, and the mapping between CCSIDs and code pages.
//
// The country information comes from the user locale: LC_ALL, else
// LC_CTYPE, else LANG, as the C library reads them. On this system the
// locale's code set is its code page: a UTF-8 locale has the native CCSID
// 1208 of its own; other code sets go through the country table as an OEM
// code page would. The task caches the native CCSID (TCB `ccsid`) and the
// language identifier (TCB `lang_id`) for its whole life.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t CO_CCSID_UTF8 = 1208;

struct country_cp_pair {
  uint16_t cp1, ccsid1, cp2, ccsid2;
};

// Country information of the user locale (filled by get_cinfo).
struct country_info {
  uint32_t code_page;            // code page of the locale's code set
  uint32_t date_format;          // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char date_separator[2];        // readers use the first
  char time_separator[2];        // the separator, then a terminator
  uint8_t time_format;           // 0 12-hour clock, 1 24-hour clock
  uint16_t country_code;         // telephone country code
  const country_cp_pair* row;    // pair of the country table's matching row, or null
  uint16_t ccsid;                // the workstation's CCSID
};

void get_cinfo(CO_CTX ctx, country_info* info);

// The native CCSID, computed once per task.
uint16_t co_get_ccsid(CO_CTX ctx);
// Code page text ("037", "850", ...) of a CCSID, "850" when unknown; `out`
// holds at least 5 characters. Returns `out`.
char* co_ccs_to_cpage(CO_CTX ctx, uint16_t ccsid, char* out);
// The CCSID that the locale's country uses for a code page, or 0; also
// stored through `ccsid_out` when given.
uint16_t co_cpage_to_ccs(CO_CTX ctx, const char* code_page, uint16_t* ccsid_out);
// Enumerates the distinct code pages: start with index 0, call until null.
char* co_list_cpage(CO_CTX ctx, char* out, uint16_t* index);
// Three-letter language identifier from LANG into `out` (4 characters):
// 0, or 324 when LANG is not set or not known (the latter logs KVXCO070E).
uint16_t co_get_lang_id(CO_CTX ctx, char* out);
