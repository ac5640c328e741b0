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
// translated ones; bit 1: set while a profile that names its type in the
// built-in spelling is read.
//
// Life of a record: cleared (allocated zeroed) -> uc_new_cf -> filled by a
// reader or the caller -> written -> uc_clear_cf (ready for uc_new_cf again).
// The arrays, the condition and the lists are task memory of the record's
// task; the driver part lives from the type's new_drv to its clear_drv.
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
  // The unbuild pass: replace, extend flag, extension result, check pass (1)
  // or real pass (0), three values handed on.
  uint16_t (*unbld_drv)(CO_CTX, cf_summary*, uint16_t, uint16_t, uint16_t*, uint16_t, uint32_t, uint32_t, uint32_t);
  uint16_t (*read_kw_drv)(CO_CTX);  // loads the translated spellings of the driver's tables
  const void* drv_prof_tbl;
};

inline constexpr uint16_t UC_CF_TYPES = 16;
extern cf_type_entry cf_type_table[UC_CF_TYPES];

inline constexpr uint16_t UC_SPELL_BUILTIN = 1;       // bit 0: the writers use the built-in spellings
inline constexpr uint16_t UC_SPELL_READ_BUILTIN = 2;  // bit 1: the profile being read names its type in them
uint16_t uc_spelling_flags(CO_CTX ctx);
void uc_set_spelling_flags(CO_CTX ctx, uint16_t flags);

// The task's list of the objects the profile reader met (filled by the
// OBJECT parser of the general driver part, emptied at the end of each
// read): its holder is kept in the TCB's reserved words. Null when no
// memory is left for the holder.
DC_LIST* uc_dyn_obj_list(CO_CTX ctx);

// Initialises a cleared record: signature, version 4, type `cftype`, the
// counts and lists zero, the catalog defaults (uc_init_cat); with
// `init_driver` the type's driver part and classification. 0.
uint16_t uc_new_cf(CO_CTX ctx, cf_summary* cf, uint16_t init_driver, uint16_t cftype);
// Zeroed task memory, or null after KVXUC001E with the size.
void* uc_alloc(CO_CTX ctx, uint32_t size, const char* label);
template <class T>
T* uc_alloc(CO_CTX ctx, uint32_t size, const char* label) {
  return static_cast<T*>(uc_alloc(ctx, size, label));
}

// Frees everything the record holds and zeroes its counts and the lengths
// of the freed sections: ready for uc_new_cf again. 0.
uint16_t uc_clear_cf(CO_CTX ctx, cf_summary* cf);
// Frees the four arrays, the condition, the dynamic sections and the driver
// part (the pointers become null).
void clear_arrays(CO_CTX ctx, cf_summary* cf);

// The first type whose classification is `classification`, and its name
// (at least 30 bytes; null: none wanted): 0, or 24856 with nothing written.
uint16_t uc_get_class_cft(CO_CTX ctx, uint32_t classification, uint16_t* cftype, char* name);
// The classification of type `cftype` (0..15). 0.
uint16_t uc_set_class_cft(CO_CTX ctx, uint16_t cftype, uint32_t* classification);
// The envelope cost becomes the sum of the products' costs: 0, or 0xFFFF
// when the sum overflows 32 bits (the cost then holds the wrapped sum).
uint16_t uc_assign_cost(CO_CTX ctx, cf_summary* cf);
