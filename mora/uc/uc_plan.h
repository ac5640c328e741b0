// Plans: the plan record (pln_summary with its list of entries), the
// request record of an entry (pln_block) with the options of each plan
// function, and the operations over them that the plan profile reader and
// writer, the binary plan file and the plan editor share.
//
// pln_summary (in-process, host order): the 2756-byte plan envelope, which
// the binary plan file stores as its head, then the entry list.
//   0 signature[16] "Quillon PLAN"   16 major_version u32   20 minor_version u32
//   24 cat_entry (2464): 24 global name, 100 classification, 104 dak,
//      126 description[244], 370 language[4], 374 CCSID u16, 376 u16,
//      380 u32, 2436 compression, 2484..2486 three flag bytes
//   2488 notbef date   2492 notbef time   2496 term_errlevel u16
//   2498 entry_count u16   2500 recursion_type u16   2502 dak_name[254]
//   2760 list_block (DC_LIST of pln_entry_info)
//
// pln_block (6348 bytes, the stored request record; offsets fixed):
//   0 id[16]   16 six request words i32   41 delete mark u8
//   562 local name length u16   566 local name[256]
//   822 file glob + 898 kind   910 change-file glob + 986 kind
//   988 delete glob + 1064 kind   1176 exec_time_wnd (notbef, notaft)
//   1192 time_zone u16   1204 request_flags u32   1208 request_type u16
//   1210 ignore flag u16   1212 function options (3080)
//   4292 destination[16][64]   5316 condition[256]   5574 cond_req.number u16
//   5578 cond_req.id_names[32][16]   6092 vector_length u32   6096 disconnected mode u16
// Bytes that no field names stay zero in every entry a reader builds.
//
// Ownership: each list element holds its own copy of a pln_entry_info and
// owns the vector buffer that copy points to; uc_clear_pln frees both.
//
// Invariant of cond_req: entry E's list holds the ids of the later entries
// whose condition names E, in registration order, at most 32.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/compress.h"
#include "mora/co/date.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_args.h"
#include "mora/uc/uc_record.h"

// Return codes of the plan functions.
inline constexpr uint16_t UC_PLN_CONST = 24834;       // unknown constant word
inline constexpr uint16_t UC_PLN_NO_CONST = 24835;    // value without a word, bad data type
inline constexpr uint16_t UC_PLN_NO_PROFILE = 24897;  // 0x6141 profile not found
inline constexpr uint16_t UC_PLN_ERROR = 24898;       // 0x6142 one error, an entry refused
inline constexpr uint16_t UC_PLN_ERRORS = 24899;      // 0x6143 several errors, windows inconsistent
inline constexpr uint16_t UC_PLN_NO_ENTRIES = 24900;  // 0x6144
inline constexpr uint16_t UC_PLN_LIST = 0xFFFF;       // id not in the list
inline constexpr uint16_t UC_PLN_NOT_PARSER = 24904;  // a parser code that the parser does not give
inline constexpr uint16_t UC_PLN_LINE_LONG = 24905;   // an entry whose line a profile cannot hold

inline constexpr uint32_t UC_PLN_CLASS = 0x801050;
inline constexpr uint16_t UC_GLOB_KIND_FILE = 1;
inline constexpr uint16_t UC_GLOB_KIND_SET = 2;
inline constexpr uint16_t UC_GLOB_KIND_NONE = 4;
inline constexpr int UC_MAX_DEST = 16;
inline constexpr int UC_MAX_COND_REQ = 32;

// Request types of plan entries: those of the queue entries (qentry.h);
// the send and retrieve family is one type.
inline constexpr uint16_t FETCH_REQ = QE_TYPE_FETCH;
// Request flags.
inline constexpr uint32_t UC_RF_SEND = 0x1, UC_RF_RTRV = 0x2, UC_RF_WINDOW = 0x4, UC_RF_SENDF = 0x40,
                          UC_RF_RTRVF = 0x80, UC_RF_DELF = 0x100, UC_RF_EXECF = 0x200;
inline constexpr uint32_t UC_RF_FUNCTIONS = 0x3C3;

struct exec_window {
  date_time notbef;
  date_time notaft;
};
static_assert(sizeof(exec_window) == 16);

// ---- the function options, at offset 1212 of pln_block (3080 bytes) ----
struct install_req {
  dc_glob coreq[6];
  uint16_t setting[3];   // 32, 32, 16
  uint16_t removable;    // 16 or 48
  uint16_t auto_accept;  // 16, 48 or 255
  uint16_t setting4;     // 32
  uint16_t area;         // 32 or 48
  uint16_t setting5;     // 16 in a request, 0 in a plan entry
  uint32_t classification;  // the change file's, written into each request's copy
  uint16_t force;        // 16 or 48
  uint16_t extend_jfs;   // 16 or 255
  uint8_t zero[4];
};
static_assert(offsetof(install_req, setting) == 456 && offsetof(install_req, removable) == 462 &&
              offsetof(install_req, auto_accept) == 464 && offsetof(install_req, area) == 468 &&
              offsetof(install_req, setting5) == 470 && offsetof(install_req, classification) == 472 &&
              offsetof(install_req, force) == 476 && offsetof(install_req, extend_jfs) == 478 &&
              sizeof(install_req) == 484);

struct updcm_req {
  uint32_t first;
  uint16_t force;
  uint8_t action;        // 1 ACTIVATED, 2 REBOOTED, 0
  uint8_t zero[4];
  uint8_t cm_status;
};
static_assert(offsetof(updcm_req, action) == 6 && offsetof(updcm_req, cm_status) == 11);

struct two_words_req {   // REM (setting, area), UNINST (area, setting), ACT (force, setting), DEL (setting)
  uint16_t first;
  uint16_t second;
};

struct initiate_req {
  char parms[254];
  uint16_t setting;      // 1
};
static_assert(offsetof(initiate_req, setting) == 254);

struct fetch_store_req {
  uint16_t first;
  uint16_t replace;      // 3 destructive send
  uint16_t src_compress;
  uint16_t tgt_compress;
  dc_compress compress;
  uint8_t gap1[95];
  uint8_t src_compressed;
  uint8_t gap2[260];
  uint16_t code_page;
  uint8_t gap3[10];
  char local_names[8][256];
  dc_compress compress2;
  uint8_t gap4[496];
  char transfer_target[64];
};
static_assert(offsetof(fetch_store_req, compress) == 8 && offsetof(fetch_store_req, src_compressed) == 151 &&
              offsetof(fetch_store_req, code_page) == 412 && offsetof(fetch_store_req, local_names) == 424 &&
              offsetof(fetch_store_req, compress2) == 2472 && offsetof(fetch_store_req, transfer_target) == 3016 &&
              sizeof(fetch_store_req) == 3080);

union pln_options {
  install_req inst;
  updcm_req updcm;
  two_words_req words;
  initiate_req exec;
  fetch_store_req fetch;
  uint8_t bytes[3080];
};
static_assert(sizeof(pln_options) == 3080);

struct pln_cond_req {
  uint16_t reserved;
  uint16_t number;
  uint8_t gap[2];
  char id_names[UC_MAX_COND_REQ][16];
};

struct pln_block {
  char id[16];
  int32_t req_words[6];
  uint8_t gap40;
  uint8_t delete_mark;
  uint8_t gap42[520];
  uint16_t local_name_len;
  uint8_t gap564[2];
  char local_name[256];
  dc_glob file_glob;
  uint16_t file_kind;
  uint8_t gap900[10];
  dc_glob cf_glob;
  uint16_t cf_kind;
  dc_glob delete_glob;
  uint16_t delete_kind;
  uint8_t gap1066[110];
  exec_window exec_time_wnd;
  uint16_t time_zone;
  uint8_t gap1194[10];
  uint32_t request_flags;
  uint16_t request_type;
  uint16_t ignore;
  pln_options opt;
  char destination[UC_MAX_DEST][64];
  char condition[256];
  pln_cond_req cond_req;
  uint16_t reserved6090;
  uint32_t vector_length;
  uint16_t disc_mode;
  uint8_t tail[250];
};
static_assert(offsetof(pln_block, delete_mark) == 41 && offsetof(pln_block, local_name_len) == 562 &&
              offsetof(pln_block, local_name) == 566 && offsetof(pln_block, file_glob) == 822 &&
              offsetof(pln_block, file_kind) == 898 && offsetof(pln_block, cf_glob) == 910 &&
              offsetof(pln_block, cf_kind) == 986 && offsetof(pln_block, delete_glob) == 988 &&
              offsetof(pln_block, delete_kind) == 1064 && offsetof(pln_block, exec_time_wnd) == 1176 &&
              offsetof(pln_block, time_zone) == 1192 && offsetof(pln_block, request_flags) == 1204 &&
              offsetof(pln_block, request_type) == 1208 && offsetof(pln_block, ignore) == 1210 &&
              offsetof(pln_block, opt) == 1212 && offsetof(pln_block, destination) == 4292 &&
              offsetof(pln_block, condition) == 5316 && offsetof(pln_block, cond_req) == 5572 &&
              offsetof(pln_block, reserved6090) == 6090 && offsetof(pln_block, vector_length) == 6092 &&
              offsetof(pln_block, disc_mode) == 6096 && sizeof(pln_block) == 6348);
static_assert(offsetof(pln_block, cond_req) + offsetof(pln_cond_req, number) == 5574 &&
              offsetof(pln_block, cond_req) + offsetof(pln_cond_req, id_names) == 5578);

struct pln_entry_info {
  pln_block block;
  void* vector;  // the entry's vector buffer (vector_length bytes) or null
};

struct pln_summary {
  char signature[16];
  uint32_t major_version;
  uint32_t minor_version;
  cat_entry cat;
  date_time notbef;
  uint16_t term_errlevel;
  uint16_t entry_count;
  uint16_t recursion_type;
  char dak_name[254];
  DC_LIST list_block;
};
static_assert(offsetof(pln_summary, cat) == 24 && offsetof(pln_summary, notbef) == 2488 &&
              offsetof(pln_summary, term_errlevel) == 2496 && offsetof(pln_summary, entry_count) == 2498 &&
              offsetof(pln_summary, recursion_type) == 2500 && offsetof(pln_summary, dak_name) == 2502);
inline constexpr size_t UC_PLN_ENVELOPE_LEN = 2756;

// What a condition check passes to add_cond_id.
struct cond_parms {
  pln_block block;       // the conditioned entry
  const char* last_id;   // the last entry that may be named, or null: all
  DC_LIST list_block;    // the plan's list anchor
};

// The plan's CCSID and the fields behind it in the catalog part.
uint16_t uc_pln_ccsid(const pln_summary& plan);

// ---- the plan record (uc_plan.cpp) ----
uint16_t uc_init_pln(CO_CTX ctx, pln_summary* plan);
uint16_t uc_clear_pln(CO_CTX ctx, pln_summary* plan);
uint16_t set_default_id(CO_CTX ctx, int32_t number, char* id);
// Callback of co_chk_cond (arg: a cond_parms).
uint16_t add_cond_id(CO_CTX ctx, void* parms, uint16_t kind, const void* identifier);
uint16_t delete_cond_id(CO_CTX ctx, const char* id, DC_LIST* list);
int16_t min_not_bef(CO_CTX ctx, pln_summary* plan, const pln_block* block);
// The element whose entry id is `id` (16-byte comparison), or null.
DC_LIST_ELEMENT* uc_find_entry(CO_CTX ctx, const DC_LIST& list, const char* id);
// The entry of a list element.
inline pln_entry_info& uc_entry_of(DC_LIST_ELEMENT* e) { return *static_cast<pln_entry_info*>(e->data); }

// ---- words, statuses and targets (uc_plnwords.cpp) ----
uint16_t uc_xlate_cond(CO_CTX ctx, const char* text, char* out, uint16_t direction);
uint16_t uc_conv2cmst_ext(CO_CTX ctx, const char** word, uint8_t status);
uint16_t uc_validate_tgt(CO_CTX ctx, const uint8_t* session, const char* name);
// The CM status words with their values, ended by a null word.
struct cm_token {
  const char* word;
  uint32_t value;
};
extern const cm_token cm_tokens[];

// ---- the function table (uc_plnfunc.cpp) ----
// Readers fill a zeroed entry (its request record and, for INST, its
// vector buffer); writers append the entry's function text behind the word.
using uc_pln_reader = uint16_t (*)(CO_CTX, const uint8_t* session, pln_entry_info*, pln_summary*, parsed_args*,
                                   uc_progress_fn, uint32_t* step, uint32_t scale);
using uc_pln_writer = uint16_t (*)(CO_CTX, const pln_entry_info*, char* text, uc_progress_fn, uint32_t* step,
                                   uint32_t scale);
using uc_pln_converter = uint16_t (*)(CO_CTX, pln_summary*, pln_block*, uc_progress_fn, uint16_t, uint16_t,
                                      uint16_t direction);

struct pln_function_table {
  char nls_name[60];
  char name[60];  // empty ends the table
  uint32_t msg_no;
  uc_pln_reader reader;
  const parm_table* parms;
  const option_table* options;
  uint32_t request_code;  // low 16 bits request type, high 16 bits request flags
  uc_pln_converter converter;
  uc_pln_writer writer;
};
extern pln_function_table pln_functions[];
inline constexpr int UC_PLN_FUNCTIONS = 18;

// The row a FUNCTION word names (either spelling), or null.
const pln_function_table* uc_find_function(const char* word);
// The row an entry's request record belongs to, or null.
const pln_function_table* uc_function_of(const pln_block& block);

// Text of a FUNCTION value longest written: the value, then the line.
inline constexpr size_t UC_FUNC_TEXT_LEN = 4096;
