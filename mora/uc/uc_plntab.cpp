// The plan profile's tables and their registration for the catalog
// spellings (uc_plntab.h).
#include "mora/uc/uc_plntab.h"

#include <cstring>

#include "mora/uc/uc_plan.h"

namespace {

// Holds the plan profile's keywords and constant words as rows that start with only their built-in
// spelling. The tables are writable because the catalog spelling arrives later: a static
// initializer registers each table with its row size and spelling length, and read_keywords then
// loads the catalog words. uc_pln_keyword finds a row by either spelling and relies on an empty
// name to end the table.
constexpr prof_const word(const char* name, uint16_t msg_no, uint16_t value) {
  return uc_const_row(name, msg_no, value);
}

constexpr pln_keyword kw(const char* name, uint16_t msg_no, uint16_t datatype, uint16_t max_length,
                         const prof_const* table = nullptr) {
  pln_keyword k{{}, {}, msg_no, datatype, max_length, table};
  uc_copy_name(k.name, name);
  return k;
}

constexpr prof_const kEnd{{}, {}, 0, 0xFFFF};

}  // namespace

prof_const uc_recursion_words[] = {word("NO_RECURSION", 41272, 0), word("RECURSION_BY_DAY", 41273, 1),
                                   word("RECURSION_BY_INTERVAL", 41274, 2), kEnd};
prof_const uc_dest_words[] = {word("$(TARGETLIST)", 41332, 0), word("$(SERVERLIST)", 41333, 1),
                              word("$(ORIGINATOR)", 41334, 2), kEnd};
// UNRECOV and UNRECOVERABLE share value 16 and message 41339, so either word stands for the same
// level.
prof_const uc_severity_words[] = {word("NORMAL", 41335, 0),  word("WARNING", 41336, 4),
                                  word("ERROR", 41337, 8),   word("SEVERE", 41338, 12),
                                  word("UNRECOV", 41339, 16), word("UNRECOVERABLE", 41339, 16), kEnd};

// Row order must match the UC_PKW_ constants: plan_unparse picks the row by that index and writes
// the lines in this order. A new row also needs UC_PKW_COMMON_ROWS raised, or the writer's loop
// stops before it.
pln_keyword pln_common_kw[] = {
    kw("GLOBAL NAME", 41203, UC_PDT_GLOB, 76),
    kw("DESCRIPTION", 41292, UC_PDT_TEXT, 244),
    kw("DATA ACCESS KEY", 41293, UC_PDT_DAK, 9),
    kw("ERROR SEVERITY", 41294, UC_PDT_NUMBER, 2),
    kw("RECURSION TYPE", 41295, UC_PDT_CONST, 0, uc_recursion_words),
    {},
};

pln_keyword pln_entry_kw[] = {
    kw("ENTRY", 41296, UC_PDT_LABEL, 0),          kw("ID", 41297, UC_PDT_TEXT, 16),
    kw("FUNCTION", 41298, UC_PDT_TEXT, 256),      kw("DESTINATION", 41299, UC_PDT_TEXT, 2024),
    kw("CONDITION", 41300, UC_PDT_TEXT, 256),     {},
};

// The comparison is case-sensitive, and an nls_name that is still empty is skipped, so "DATA
// ACCESS KEY" gives 2 even before the catalog is loaded.
int uc_pln_keyword(const pln_keyword* table, const char* keyword) {
  for (int i = 0; table[i].name[0] != '\0'; ++i)
    if (std::strcmp(table[i].name, keyword) == 0 ||
        (table[i].nls_name[0] != '\0' && std::strcmp(table[i].nls_name, keyword) == 0))
      return i;
  return -1;
}

namespace {

// The catalog spellings of the plan tables come with the first read_keywords.
[[maybe_unused]] const bool g_registered = [] {
  for (prof_const* t : {uc_recursion_words, uc_dest_words, uc_severity_words})
    uc_add_spelling_table({t, sizeof(prof_const), UC_CONST_LEN});
  for (pln_keyword* t : {pln_common_kw, pln_entry_kw}) uc_add_spelling_table({t, sizeof(pln_keyword), UC_KW_LEN});
  uc_add_spelling_table({pln_functions, sizeof(pln_function_table), 60});
  return true;
}();

}  // namespace
