// The blocks of the catalog functions of the request-block API: catalogue,
// uncatalogue and its check, the catalog questions, the view of entries
// over a group, catalog lists, and stored files put, got and deleted.
//
// RB_CAT ('AC', 2500 bytes): 28 local-name flag u16  30 catalog mode u16
//   32 catalog entry (cat_entry, 2464)  2496 token flag u16  2498 reserved
// RB_UNCAT / RB_QUERY_UNCAT ('DC', 'QU', 108 bytes): 28 global name
//   104 mode u16 (1 delete the stored file too, 2 SNA/FS)  106 reserved
// RB_MATCH_CAT / RB_GET_CAT_LOC ('QC', 'GL', 2572 bytes): 28 global name
//   104 catalog entry  2568 keep_date ('QC') / filesysid ('GL') u16
// RB_VIEW_CAT ('VC', 96 + 80 n): 28 view u16  30 count u16  32 group[64]
//   96 RB_VC_GLOB entries: global name, result u16, 2 reserved
// RB_LIST_CAT ('LC', 196 + room): 28 global name  104 index i16
//   106 group[64]  170 view u16  172 num_entries u16  174 entry_length u16
//   176 wait time ms u32  180 index_first u16  182 match position u16
//   184 total_entries u16  188 class code u32  192 exclusive u16
//   196 entries
// RB_PUT_TO_SRV ('PF'): 24 size in 64 KB units i16 (the rc field)
//   28 local name[256]  284 global name  360 date  364 time  368 open flags
//   u32  372 file size u32  376 position i32  380 piece length u16  382 data
// RB_GET_FROM_SRV ('GF'): 28 local name[256]  284 global name  360 date
//   364 time  368 file size u32  372 position i32  376 piece length u16
//   378 data
// RB_DEL_FROM_SRV ('DF', 108 bytes): 28 global name  104 override u16
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_api.h"

// ---- function codes and return codes of the catalog functions ----------------------
inline constexpr uint16_t RB_CAT = rb_code('A', 'C');
inline constexpr uint16_t RB_UNCAT = rb_code('D', 'C');
inline constexpr uint16_t RB_QUERY_UNCAT = rb_code('Q', 'U');
inline constexpr uint16_t RB_MATCH_CAT = rb_code('Q', 'C');
inline constexpr uint16_t RB_GET_CAT_LOC = rb_code('G', 'L');
inline constexpr uint16_t RB_VIEW_CAT = rb_code('V', 'C');
inline constexpr uint16_t RB_LIST_CAT = rb_code('L', 'C');
inline constexpr uint16_t RB_PUT_TO_SRV = rb_code('P', 'F');
inline constexpr uint16_t RB_GET_FROM_SRV = rb_code('G', 'F');
inline constexpr uint16_t RB_DEL_FROM_SRV = rb_code('D', 'F');

inline constexpr uint16_t RB_RC_NOT_ALLOWED = 0x3017;  // the file may not be touched by this session
inline constexpr uint16_t RB_RC_NO_LIST = 0x3041;      // entries matched but none passed the filters
inline constexpr uint16_t RB_RC_NO_SLOT = 0x3042;      // four asynchronous lists are active
inline constexpr uint16_t RB_RC_INSTALLED = 0x3051;    // a target has the file installed
inline constexpr uint16_t RB_RC_NO_STORED = 0x3053;    // uncatalogued; no stored file was found
inline constexpr uint16_t RB_RC_UNCAT_NO = 0x3054;     // a target's status forbids the uncatalog
inline constexpr uint16_t RB_RC_DAK_BITS = 0x3151;     // more than one bit in the data access key
inline constexpr uint16_t RB_RC_NO_DAK = 0x3149;       // the user does not own the data access key

// Block lengths as clients build them; the dispatcher refuses shorter ones.
inline constexpr uint16_t RB_CAT_LEN = 2500;
inline constexpr uint16_t RB_UNCAT_LEN = 108;
inline constexpr uint16_t RB_MATCH_CAT_LEN = 2572;
inline constexpr uint16_t RB_VIEW_CAT_HEAD = 96;
inline constexpr uint16_t RB_VC_GLOB_LEN = 80;
inline constexpr uint16_t RB_LIST_CAT_HEAD = 196;
inline constexpr uint16_t RB_LIST_CAT_ASYNC_LEN = 2660;  // what the list task copies
inline constexpr uint16_t RB_PUT_HEAD = 382;
inline constexpr uint16_t RB_GET_HEAD = 378;
inline constexpr uint16_t RB_DEL_LEN = 108;

// Fields of RB_LIST_CAT.
inline constexpr size_t RB_LC_GLOB = 28;
inline constexpr size_t RB_LC_INDEX = 104;
inline constexpr size_t RB_LC_GROUP = 106;
inline constexpr size_t RB_LC_VIEW = 170;
inline constexpr size_t RB_LC_NUM = 172;
inline constexpr size_t RB_LC_ENTRY_LEN = 174;
inline constexpr size_t RB_LC_WAIT = 176;
inline constexpr size_t RB_LC_INDEX_FIRST = 180;
inline constexpr size_t RB_LC_TOTAL = 184;
inline constexpr size_t RB_LC_CLASS = 188;

// List flags of the multi-call functions.
inline constexpr uint16_t MODE_FIRST = 1;
inline constexpr uint16_t MODE_NEXT = 2;
inline constexpr uint16_t MODE_END_LIST = 4;
inline constexpr uint16_t MODE_ASYNC = 8;

// View words.
inline constexpr uint16_t VIEW_INSTALLED = 0x10;
inline constexpr uint16_t VIEW_UNCAT = 0x20;
inline constexpr uint16_t VIEW_DATA = 0x40;
inline constexpr uint16_t VIEW_CHANGE_FILES = 0x80;
inline constexpr uint16_t VIEW_ALL = 0xC0;

// The short entry of an 'LC' answer: the first 164 bytes of the catalog
// entry (cat_entry of the database library), its description cut there.
struct short_cat_entry {
  dc_glob glob;
  uint32_t obj_type;
  uint32_t dak_mask;
  uint16_t attributes[2];
  uint16_t not_committed;
  uint8_t subtree;
  uint8_t reserved;
  uint8_t token_kind[DC_GLOB_TOKENS];
  char description[62];
};
static_assert(sizeof(short_cat_entry) == 164);
static_assert(offsetof(short_cat_entry, subtree) == 90 && offsetof(short_cat_entry, description) == 102);

// One name to check, with the server's verdict.
struct rb_vc_glob {
  dc_glob glob;
  int16_t result;
  uint8_t reserved[2];
};
static_assert(sizeof(rb_vc_glob) == RB_VC_GLOB_LEN);
