// The shared catalog table: the whole catalog, in short form, in two areas of
// the shared segment MEM_nnnn (behind the target areas), so that a change
// file's name turns into its CF number, a pattern into the matching entries
// and a number into a name without any file access.
//
// Areas (offsets from the segment start; N = num_trgs_allowed, C =
// num_cats_allowed):
//   4 + 204 N            4 C     CAT_CNTL: elements sorted by name
//   4 + 204 N + 4 C      168 C   DIST_CAT: slot n holds CF number n
//
// DIST_CAT slot (168 bytes):
//   0    1    free flag: 1 no entry (placeholder record or deleted), 0 in use
//   1    1    entry version, +1 (mod 256) at every write or delete of the entry
//   2    2    CF number of the slot
//   4    164  short_cat_entry: the first 164 bytes of the catalog record; read
//             in place by other libraries: global name at slot offset 4, data
//             access key mask at 84, subtree token index at 94
// CAT_CNTL element (4 bytes):
//   0    2    CF number (the DIST_CAT slot)
//   2    1    name difference to the next element (16 t + c, 8 bits); 0 last
//   3    1    unused in the table; list copies keep the slot's version here
//
// Counts (DBR_CNTL): num_cats_actual elements of CAT_CNTL are valid;
// num_cats_inited slots are filled (in use or placeholder); num_cats_allowed
// is the capacity C of both areas.
//
// Invariants:
//  1. num_cats_actual <= num_cats_inited <= num_cats_allowed <= 65536.
//  2. The first num_cats_actual elements name distinct slots below
//     num_cats_inited whose free flag is 0, sorted by the 65-byte text part of
//     their names (memcmp order, which is also token-by-token order).
//  3. Slot n holds CF number n.
//  4. Every write into either area is checked against C first; a count that
//     breaks 1 is corruption (0x2009), never a write beyond the area.
//
// Locks: every function here runs with the task attached and the DBR_MEM
// group semaphore held (the export db_find_cat_idx attaches itself;
// db_get_type needs nothing).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "mora/co/glob.h"
#include "mora/co/task.h"

inline constexpr uint32_t DB_CAT_SLOT_LEN = 168;    // stride of DIST_CAT
inline constexpr uint32_t DB_SHORT_CAT_LEN = 164;   // short_cat_entry
inline constexpr uint32_t DB_CAT_SPARE_SLOTS = 500; // fewest free slots of a new generation
inline constexpr uint32_t DB_CAT_MAX_SLOTS = 65536; // CF numbers are 16-bit

// One slot of DIST_CAT.
struct DIST_CAT {
  uint8_t free_flag;
  uint8_t version;
  uint16_t cf_num;
  uint8_t short_cat_entry[DB_SHORT_CAT_LEN];
};
static_assert(sizeof(DIST_CAT) == DB_CAT_SLOT_LEN);
static_assert(offsetof(DIST_CAT, version) == 1);
static_assert(offsetof(DIST_CAT, cf_num) == 2);
static_assert(offsetof(DIST_CAT, short_cat_entry) == 4);

// Offsets within a slot that other libraries read in place.
inline constexpr size_t DIST_CAT_NAME_OFF = 4;
inline constexpr size_t DIST_CAT_DAK_OFF = 84;
inline constexpr size_t DIST_CAT_SUBTREE_OFF = 94;

// The global name of a slot.
inline const dc_glob* dist_cat_name(const DIST_CAT* slot) {
  return reinterpret_cast<const dc_glob*>(slot->short_cat_entry);
}

// One element of CAT_CNTL, and of the caller's catalog lists.
struct CAT_CNTL {
  uint16_t cf_num;
  uint8_t name_diff;
  uint8_t version;
};
static_assert(sizeof(CAT_CNTL) == 4);
static_assert(offsetof(CAT_CNTL, name_diff) == 2);

// Change-file kinds of db_get_type (also the kind byte of a CM status).
inline constexpr int16_t DB_CF_FIX = 0;
inline constexpr int16_t DB_CF_UPDATE = 1;
inline constexpr int16_t DB_CF_REFRESH = 2;
inline constexpr int16_t DB_CF_OTHER = 3;

// --- Exports ------------------------------------------------------------

// Lower bound of name in a name-ordered array of CAT_CNTL elements (CAT_CNTL
// itself or a catalog list): *position = index of the first element whose
// name is not below name, or count. Returns the attach result; *position is
// untouched when the attach failed.
uint16_t db_find_cat_idx(CO_CTX ctx, const dc_glob* name, const CAT_CNTL* array, uint16_t count,
                         uint16_t* position);

// Kind of a change file from its subtree token: DB_CF_REFRESH for "REF",
// DB_CF_UPDATE for "UPD", DB_CF_FIX for "FIX", DB_CF_OTHER otherwise (index
// 255 or 254, no such token, any other text). Needs no attach.
int16_t db_get_type(CO_CTX ctx, const dc_glob* name, uint16_t index);

// --- Inside the library ---------------------------------------------------

// Segment build: sizing (always 0) and load (0, or 0x2009 when a record
// cannot be read or the table would overflow).
uint16_t alloc_cat(CO_CTX ctx);
uint16_t init_cat(CO_CTX ctx);

// Name to CF number (0x2002 when no entry has that name) and number to name
// (0x2002 when the number is not below num_cats_inited; a free slot gives the
// name the entry last had).
uint16_t get_cat_num(CO_CTX ctx, uint16_t* cf_num, const dc_glob* name);
uint16_t get_cat_name(CO_CTX ctx, dc_glob* name, uint16_t cf_num);

// Name difference of a and b: t leading tokens equal, c equal leading
// characters of token t.
void get_name_diff(CO_CTX ctx, const dc_glob* a, const dc_glob* b, uint16_t* t, uint16_t* c);

// Pattern primitives. cmp_match_first: 0 when name has the pattern's literal
// prefix (t1 whole tokens and c1 characters of the next), negative when the
// pattern sorts before the name, positive after. match_filter: 0 when name
// matches the pattern, 1 when not; (t2, c2) is the pattern's last-star point.
int16_t cmp_match_first(CO_CTX ctx, const dc_glob* pattern, const dc_glob* name, uint16_t t1, uint16_t c1);
uint16_t match_filter(CO_CTX ctx, const dc_glob* pattern, const dc_glob* name, uint16_t t2, uint16_t c2);

// The pattern's first wildcard (t1, c1), (10, 0) without one, and its
// last-star point (t2, c2), (10, 0) without one.
void cat_first_wild(const dc_glob* pattern, uint16_t* t1, uint16_t* c1);
void cat_last_star(const dc_glob* pattern, uint16_t* t2, uint16_t* c2);

// A process-local view of the two areas and their counts in DBR_CNTL. The
// record family of the catalog changes the table only through it.
struct cat_tab {
  CAT_CNTL* index;       // CAT_CNTL
  DIST_CAT* slots;       // DIST_CAT
  uint32_t capacity;     // num_cats_allowed
  uint32_t* n_actual;    // &num_cats_actual
  uint32_t* n_inited;    // &num_cats_inited
};

// The task's view (0), or 0x2009 when the segment is not mapped or its
// counts break invariant 1 (logged with the counts).
uint16_t cat_tab_of(CO_CTX ctx, cat_tab* tab);
// 0 when the counts keep invariant 1, else 0x2009 (logged).
uint16_t cat_tab_check(CO_CTX ctx, const cat_tab& tab);

// The valid elements.
inline std::span<CAT_CNTL> cat_elems(const cat_tab& tab) { return {tab.index, *tab.n_actual}; }

// Exact lookup: index of the element whose slot has the name's text part, or
// -1.
int32_t cat_find(const cat_tab& tab, const dc_glob* name);
// Lower bound of name among elems (names read from slots): the first element
// not below it, or elems.size().
size_t cat_lower_bound(std::span<const CAT_CNTL> elems, const DIST_CAT* slots, uint32_t capacity,
                       const dc_glob* name);

// Slot for a new entry: the lowest free slot below num_cats_inited, else the
// next new number. 0x2009 when every slot of the capacity is taken.
uint16_t cat_pick_slot(CO_CTX ctx, const cat_tab& tab, uint16_t* cf_num, bool* is_new_number);
// Inserts an element for slot cf_num at index pos, sets the name differences
// around it and counts it (n_inited too when cf_num is a new number); 0x2009
// when the table has no room.
uint16_t cat_insert(CO_CTX ctx, const cat_tab& tab, size_t pos, uint16_t cf_num);
// Removes the element at pos and frees its slot (the free flag, the version);
// the previous element's difference is recomputed.
void cat_remove(CO_CTX ctx, const cat_tab& tab, size_t pos);
// Sorts the valid elements by name and recomputes every name difference.
void cat_sort(CO_CTX ctx, const cat_tab& tab);
// The pattern list of start_list_cat over the table: matching elements, in
// name order, into list (byte 3 = slot version); *count elements written.
// 0x2013 when the next element would not fit.
uint16_t cat_list(CO_CTX ctx, const cat_tab& tab, const dc_glob* pattern, std::span<CAT_CNTL> list,
                  uint16_t* count);
