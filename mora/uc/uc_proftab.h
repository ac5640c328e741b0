// The keyword and constant tables that drive the change-file profile reader
// and writer, the translated spellings loaded into them from the message
// catalog, and the small conversions both directions share.
//
// A keyword row (prof_entry) either names a field and a conversion
// (`datatype`, `location`, `size`, `offset`) or hands the value to its parse
// function; its unparse function, when it has one, writes it back. A row
// with an empty built-in spelling ends a table. Rows whose functions belong
// to modules not yet built hold nulls and act as rows without a function.
//
// Every spelling row begins alike (keyword rows 60-byte spellings, constant
// and type rows 30-byte ones): translated spelling, built-in spelling,
// message number of the translated spelling. read_keywords fills the
// translated spellings once per process (tasks are threads, so it runs
// under a once-only guard) from the catalog texts "NAME: spelling"; the
// tables are only read after that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mora/co/textread.h"
#include "mora/uc/uc_record.h"

// datatype: the conversion of a row's value.
inline constexpr uint16_t UC_DT_PARSE = 0;       // the row's parse function; the value must not be empty
inline constexpr uint16_t UC_DT_UCHAR = 1;       // string into a field of `size` bytes
inline constexpr uint16_t UC_DT_USHORT = 2;      // unsigned decimal, 16 bits
inline constexpr uint16_t UC_DT_UCONST = 3;      // constant of const_tbl, 16 bits
inline constexpr uint16_t UC_DT_GLOB = 4;        // dotted global name into a dc_glob
inline constexpr uint16_t UC_DT_UCHARCONST = 5;  // constant of const_tbl, one byte
inline constexpr uint16_t UC_DT_SECTION = 6;     // the row's parse function; the value may be empty
inline constexpr uint16_t UC_DT_ATTR = 7;        // attribute string: general, UNIX or NetWare (by row)
inline constexpr uint16_t UC_DT_ULONG = 8;       // unsigned decimal, 32 bits
inline constexpr uint16_t UC_DT_UCTIME = 11;     // time of day: hours, minutes, seconds, 0
inline constexpr uint16_t UC_DT_UCDAK = 12;      // data-access-key short name into its 32-bit mask

// location: the record that `offset` and `count_index` are counted in.
inline constexpr uint16_t UC_LOC_CF = 1;       // the cf_summary
inline constexpr uint16_t UC_LOC_DRV = 2;      // the record's driver part
inline constexpr uint16_t UC_LOC_SECTION = 3;  // the record a section parser is building (RDIR)

inline constexpr uint16_t UC_KW_LEN = 60;     // spelling fields of keyword rows
inline constexpr uint16_t UC_CONST_LEN = 30;  // spelling fields of constant and type rows

// Codes of the profile functions.
inline constexpr uint16_t UC_ERR_BAD_CONST = 24834;   // a constant not in its table (message KVXUC009E)
inline constexpr uint16_t UC_ERR_NO_CONST = 24835;    // a value without a constant, or a bad datatype
inline constexpr uint16_t UC_ERR_NO_PROFILE = 24854;  // the profile does not exist
inline constexpr uint16_t UC_ERR_WRITE_FULL = 24855;  // disk full while writing a profile
inline constexpr uint16_t UC_ERR_PROFILE = 24857;     // one error in the profile
inline constexpr uint16_t UC_ERR_PROFILES = 24864;    // more than one error in the profile
inline constexpr uint16_t UC_ERR_NOT_FOUND = 24867;   // file or directory not found
// A parse function's "one error, message out, stop reading" (a block that
// cannot be resynchronised with the main reader).
inline constexpr uint16_t UC_PARSE_STOP_ONE = 1;

// Copies a built-in spelling into a table row's field at compile time.
template <size_t N>
constexpr void uc_copy_name(char (&field)[N], const char* text) {
  for (size_t i = 0; text[i] != '\0' && i + 1 < N; ++i) field[i] = text[i];
}

struct prof_const {
  char nls_name[UC_CONST_LEN];
  char name[UC_CONST_LEN];  // empty ends the table
  uint16_t msg_no;          // 0: the translated spelling is the built-in one
  uint16_t value;
};
static_assert(sizeof(prof_const) == 64);

// A constant row from its built-in spelling.
constexpr prof_const uc_const_row(const char* name, uint16_t msg_no, uint16_t value) {
  prof_const c{};
  uc_copy_name(c.name, name);
  c.msg_no = msg_no;
  c.value = value;
  return c;
}

struct prof_entry;
// parse(context, profile name, open profile, value, record, progress, step
// counter, progress scale): 0 or a code.
using uc_parse_fn = uint16_t (*)(CO_CTX, const char* file, S_READ_INFO* text, char* value, cf_summary* cf,
                                 uc_progress_fn progress, uint32_t* step, uint32_t scale);
// unparse(context, profile name, open file, row, buffer size, line buffer,
// record, progress, step counter, progress scale): 0 or a code.
using uc_unparse_fn = uint16_t (*)(CO_CTX, const char* file, int32_t fh, const prof_entry* row, uint16_t buf_size,
                                   char* buf, cf_summary* cf, uc_progress_fn progress, uint32_t* step,
                                   uint32_t scale);

struct prof_entry {
  char nls_name[UC_KW_LEN];
  char name[UC_KW_LEN];  // empty ends the table
  uint16_t msg_no;
  uint16_t datatype;
  uint16_t location;
  uint16_t size;         // field length; for strings the longest value + 1
  uint16_t offset;       // of the field in the record that `location` names
  int16_t count_index;   // -1, or the offset of the 16-bit counter the first pass increments
  const prof_const* const_tbl;
  uc_unparse_fn unparse;
  uc_parse_fn parse;
};

// A keyword row from its built-in spelling and the fields that follow it.
constexpr prof_entry uc_kw_row(const char* name, uint16_t msg_no, uint16_t datatype, uint16_t location,
                               uint16_t size, size_t offset, int16_t count_index = -1,
                               const prof_const* const_tbl = nullptr, uc_unparse_fn unparse = nullptr,
                               uc_parse_fn parse = nullptr) {
  prof_entry e{{}, {}, msg_no, datatype, location, size, static_cast<uint16_t>(offset), count_index, const_tbl,
               unparse, parse};
  uc_copy_name(e.name, name);
  return e;
}

// The base keyword table, its row numbers where the reader needs them, and
// the table of the lines of a REMOTE DIRECTORY block.
extern prof_entry prof_tbl[];
inline constexpr size_t UC_ROW_GLOBAL_NAME = 0;
inline constexpr size_t UC_ROW_CFTYPE = 3;
inline constexpr size_t UC_ROW_COST = 20;
inline constexpr size_t UC_ROW_PRODUCT = 21;
inline constexpr size_t UC_ROW_DYNAMIC_SECTION = 22;
extern prof_entry rdir_tbl[];

// Constant tables that other modules name.
extern prof_const uc_yes_no_const[];      // the REBOOT REQUIRED constants, YES 1 and NO 0
extern prof_const uc_os_const[];          // operating-system types of DEFAULT TOKEN
extern prof_const uc_compress_const[];    // SNA 1, LZW 0
extern prof_const uc_hwop_const[];        // comparison operators of HARDWARE PREREQUISITE
extern prof_const uc_writer_words[];      // header words of the profile writer
inline constexpr size_t UC_WORD_CREATION_DATE = 0;
inline constexpr size_t UC_WORD_NOT_AVAILABLE = 4;
inline constexpr size_t UC_WORD_LAYOUT = 5;
inline constexpr size_t UC_WORD_SECURE_KEY = 6;

// The number of rows of a keyword table (up to its end row).
size_t uc_table_rows(const prof_entry* table);
// The spelling the writers use: the built-in one when bit 0 of the task's
// keyword-spelling flags is set or the translated one is empty.
const char* uc_kw_spelling(CO_CTX ctx, const char* nls_name, const char* name);
// Whether `keyword` is either spelling of the row.
bool uc_kw_is(const prof_entry& row, const char* keyword);
// The keyword of a row as a message names it: built-in while the profile
// being read names CHANGE FILE TYPE in its built-in spelling (bit 1).
const char* uc_kw_for_message(CO_CTX ctx, const prof_entry& row);
// The type row's driver keyword table, or null.
prof_entry* uc_drv_table(uint16_t cftype);

// Spelling tables of other parts of the library (the plan tables): rows of
// `row_len` bytes that begin with two spellings of `spelling_len` bytes and
// a 16-bit message number, ended by a row with an empty built-in spelling.
// Registered before the first read_keywords of the process.
struct uc_spelling_table {
  void* rows;
  uint16_t row_len;
  uint16_t spelling_len;
};
void uc_add_spelling_table(const uc_spelling_table& table);

// The text behind its leading blanks and tabs.
std::string_view uc_skip_blanks(std::string_view text);
// The first row of `table` whose spelling (either) is `keyword`, or null.
const prof_entry* uc_find_row(const prof_entry* table, const char* keyword);

// The first constant whose spelling (either) is `text`, or null.
const prof_const* uc_find_const(const prof_const* table, std::string_view text);
// Loads the translated spellings of one keyword table (read_keywords does
// it for every table of the library).
void uc_load_keyword_table(CO_CTX ctx, prof_entry* table);
// Loads the translated spellings of one constant table.
void uc_load_const_table(CO_CTX ctx, prof_const* table);
// Loads every translated spelling once per process. Always 0.
uint16_t read_keywords(CO_CTX ctx);
// The value of the first constant whose spelling (either) equals `text`
// after its leading blanks and tabs: 0, or UC_ERR_BAD_CONST (KVXUC009E with
// the text, the file name and the line number).
uint16_t const_to_int(CO_CTX ctx, const char* file, const prof_const* table, const char* text, uint16_t line,
                      uint16_t* value);
// The spelling (bit 0 of the spelling flags chooses) of the first constant
// of `value` into `out` (30 bytes): 0, or UC_ERR_NO_CONST (KVXUC010E).
uint16_t int_to_const(CO_CTX ctx, const char* file, const prof_const* table, uint16_t value, char* out);
// Every run of blanks becomes one blank, in place; tabs stay.
void compress_kw_blanks(CO_CTX ctx, char* text);
