// 'LE': records of one database type page by page (block layout and name
// list in list_entry.cpp), and its CM status list (list_cm_status.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/sf/kvxsf.h"

inline constexpr uint16_t RB_LIST_ENTRY = 0x4C45;  // 'LE'

// Fields of the block that every list type uses.
inline constexpr size_t RB_LE_COUNT = 4282;    // u16 in: wanted, out: returned
inline constexpr size_t RB_LE_TYPE = 4284;     // u16 list type
inline constexpr size_t RB_LE_RECLEN = 4286;   // u16 bytes per record
inline constexpr size_t RB_LE_TOTAL = 4288;    // u16 names (pairs) in the whole list
inline constexpr size_t RB_LE_RECORDS = 4290;  // the records
// Fields of the CM status list.
inline constexpr size_t RB_LE_CMS_GLOB = 28;     // dc_glob filter
inline constexpr size_t RB_LE_CMS_TARGET = 104;  // target or group[64]
inline constexpr size_t RB_LE_CMS_VIEW = 168;    // u16: 0x40 data files, 0x80 change files

// List types besides the database types 4, 6, 31 and 10.
inline constexpr uint16_t RB_LE_TRG_GRP = 0xF000;  // targets and static groups
inline constexpr uint16_t RB_LE_GROUPS = 0xF100;   // static and dynamic groups
inline constexpr uint16_t RB_LE_ALL = 0xF200;      // targets and both kinds of groups

inline constexpr uint32_t RB_LE_CMS_RIGHTS = 0x200F3;

// Handler of 'LE': 0, RB_NO_MORE at the end of the list (released), 0x2013
// when the first call's list is short, or a failure's code.
uint16_t rb_list_entry(CO_CTX ctx, void* block);
// The CM status list (list type 10) of an 'LE' block.
uint16_t list_cm_status(CO_CTX ctx, void* block);
// Every static (dynamic) group in a new list control block of 68-byte
// entries {db_id, name}, freed by the caller (also on a non-zero code).
uint16_t list_groups(CO_CTX ctx, LCB** list);
uint16_t list_dyn_groups(CO_CTX ctx, LCB** list);
// 1 when the target or group record (its common head) passes the block's
// filter: name, own target, type, mode, OS, focal point, target access key.
uint16_t match_target(CO_CTX ctx, const void* block, const void* record);
