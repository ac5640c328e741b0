// The tables of the plan profile: its common and entry keywords, the words
// of RECURSION TYPE, the destination words and the condition severity words,
// each in its built-in spelling and the one the message catalog gives.
// read_keywords loads the catalog spellings of these tables and of the plan
// function table with the change-file profile's (they are registered when
// the library is loaded).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/uc/uc_proftab.h"

// A keyword row: the two spellings and the catalog message lead the row, as
// in every spelling table; `max_length` is the longest value plus one.
struct pln_keyword {
  char nls_name[UC_KW_LEN];
  char name[UC_KW_LEN];  // empty ends the table
  uint16_t msg_no;
  uint16_t datatype;     // 1 text, 2 number, 3 constant, 4 global name, 6 label, 12 data access key
  uint16_t max_length;
  const prof_const* const_tbl;
};

inline constexpr uint16_t UC_PDT_TEXT = 1, UC_PDT_NUMBER = 2, UC_PDT_CONST = 3, UC_PDT_GLOB = 4,
                          UC_PDT_LABEL = 6, UC_PDT_DAK = 12;

extern pln_keyword pln_common_kw[];
enum : size_t { UC_PKW_GLOBAL_NAME, UC_PKW_DESCRIPTION, UC_PKW_DAK, UC_PKW_SEVERITY, UC_PKW_RECURSION };
extern pln_keyword pln_entry_kw[];
enum : size_t { UC_PKW_ENTRY, UC_PKW_ID, UC_PKW_FUNCTION, UC_PKW_DESTINATION, UC_PKW_CONDITION };
inline constexpr size_t UC_PKW_COMMON_ROWS = 5, UC_PKW_ENTRY_ROWS = 5;

extern prof_const uc_recursion_words[];  // NO_RECURSION 0, RECURSION_BY_DAY 1, RECURSION_BY_INTERVAL 2
extern prof_const uc_dest_words[];       // $(TARGETLIST), $(SERVERLIST), $(ORIGINATOR)
extern prof_const uc_severity_words[];   // NORMAL .. UNRECOVERABLE, the checker's error levels

// The row of `keyword` (either spelling, exact), or -1.
int uc_pln_keyword(const pln_keyword* table, const char* keyword);
