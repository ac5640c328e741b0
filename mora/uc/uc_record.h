// The change-file record cf_summary that every change-file operation of the
// library works on, the change-file type table cf_type_table, and the small
// operations over both. The GUI programs edit the record's fields directly:
// its field order is part of the library's interface.
//
// cf_summary (in-process only, host order; offsets on this platform):
//   0 hwp_count u16   2 swp_count u16   4 tok_count u16   6 rdir_count u16
//   8 dys_count u16   10 verbose u16   12 work area[276] (the caller's)
//   288 envelope (CF_ENVELOPE, 2752)   3040 hwp   3048 swp   3056 tok
//   3064 rdir   3072 products (DC_LIST)   3088 cond_lens   3096 cond
//   3104 dys (DC_LIST)   3120 indent u16   3122 crc count u16
//   3128 crcs (DC_LIST)   3144 drv_summary   3152 end
// The counts of records in use are in the envelope; the four counts at the
// head are the capacities of the arrays.
//
// Keyword-spelling flags: a word of the task (kept in the TCB's reserved
// words, see uc_spelling_flags). Bit 0: built-in spellings instead of the
// translated ones.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/co/elist.h"
#include "mora/co/task.h"

struct cf_summary {
  uint16_t hwp_count;
  uint16_t swp_count;
  uint16_t tok_count;
  uint16_t rdir_count;
  uint16_t dys_count;
  uint16_t verbose;
  uint8_t work_area[276];
  CF_ENVELOPE envelope;
  HW_PREREQ* hwp;
  SW_PREREQ* swp;
  DC_TOKEN* tok;
  RDIR* rdir;
  DC_LIST products;
  uint16_t* cond_lens;
  char* cond;
  DC_LIST dys;
  uint16_t indent;
  uint16_t crc_count;
  DC_LIST crcs;
  void* drv_summary;
};
static_assert(offsetof(cf_summary, work_area) == 12 && offsetof(cf_summary, envelope) == 288);
static_assert(offsetof(cf_summary, hwp) == 3040 && offsetof(cf_summary, products) == 3072);
static_assert(offsetof(cf_summary, cond_lens) == 3088 && offsetof(cf_summary, dys) == 3104);
static_assert(offsetof(cf_summary, indent) == 3120 && offsetof(cf_summary, crc_count) == 3122);
static_assert(offsetof(cf_summary, crcs) == 3128 && offsetof(cf_summary, drv_summary) == 3144);
static_assert(sizeof(cf_summary) == 3152);

// Driver operations of a type row. A row whose operations are not there
// (yet) holds nulls and acts as a row without a driver part.
struct cfhandle;
using uc_progress_fn = void (*)(void*, uint32_t, uint16_t);
struct cf_type_entry {
  uint32_t profile_type;   // non-zero: CHANGE FILE TYPE may name it
  char nls_name[30];       // translated name, empty until the spellings are loaded
  char name[30];           // built-in name
  uint16_t msg_no;         // message whose catalog text is the translated name
  uint32_t classification;
  void (*clear_drv)(CO_CTX, cf_summary*);
  void (*close_drv)(CO_CTX, cfhandle*);
  void (*new_drv)(CO_CTX, cf_summary*);
  void (*open_drv)(CO_CTX, cfhandle*);
  uint16_t (*prog_drv)(CO_CTX, cf_summary*);
  uint16_t (*read_drv)(CO_CTX, cfhandle*, cf_summary*, uint16_t verbose, uc_progress_fn, uint16_t, uint16_t);
  uint16_t (*write_drv)(CO_CTX, cfhandle*, cf_summary*, uint32_t* part1_len, uc_progress_fn, uint16_t, uint16_t);
  uint16_t (*unbld_drv)(CO_CTX, cf_summary*, void* unbuild_args);
  void (*read_kw_drv)();
  const void* drv_prof_tbl;
};

inline constexpr uint16_t UC_CF_TYPES = 16;
extern cf_type_entry cf_type_table[UC_CF_TYPES];

inline constexpr uint16_t UC_SPELL_BUILTIN = 1;  // bit 0 of the keyword-spelling flags
uint16_t uc_spelling_flags(CO_CTX ctx);
void uc_set_spelling_flags(CO_CTX ctx, uint16_t flags);

// The first type whose classification is `classification`, and its name
// (at least 30 bytes; null: none wanted): 0, or 24856 with nothing written.
uint16_t uc_get_class_cft(CO_CTX ctx, uint32_t classification, uint16_t* cftype, char* name);
// The classification of type `cftype` (0..15). 0.
uint16_t uc_set_class_cft(CO_CTX ctx, uint16_t cftype, uint32_t* classification);
// The envelope cost becomes the sum of the products' costs: 0, or 0xFFFF
// when the sum overflows 32 bits (the cost then holds the wrapped sum).
uint16_t uc_assign_cost(CO_CTX ctx, cf_summary* cf);
