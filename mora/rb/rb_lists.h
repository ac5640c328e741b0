// The blocks of the list functions of the request-block API: the entry
// lists ('LS'), the members of a dynamic group ('LD'), the request handler's
// queues ('LH'), the purge of a request ('PS'), the authorization update
// ('UA'), global names, catalog commit and product records ('GG', 'UC',
// 'AM'), prerequisite lists ('GP') and the records of one database type
// ('LE').
//
// Block layouts (offsets from the start of the block, behind RB_COMMON):
//
// 'LS' and 'LD' (clients send 29696 bytes):
//   28 selection area[4252]   4280 entry count u16 (in: room, out: returned)
//   4282 record type / group kind u16   4284 entry length u16
//   4286 reserved[2]   4288 entries (for 'LD' on a first call: the 152-byte
//   member-list head first)
//   The list handle is the header's anchor word (16), the flags at 20.
// 'LH': 28 queue id u16   32 filter: request id[88] 120 target[64]
//   184 status u16 186 request type u16 188 object name[65] 253 application
//   id[19]   272 entry count u16   274 entry length u16   278 entries
// 'PS': 28 request id[88].
// 'UA': 28 global name (dc_glob)   104 group or target[64]   168 action u16.
// 'GG', 'UC': 28 global name (dc_glob).
// 'AM': 28 u16 (not read)   30 record type u16   32 record length u16
//   34 record count u16   36 records.
// 'GP': 28 most elements u16   30 elements returned u16   32 elements of
//   80 bytes {dc_glob, inform u16, father index i16}.
// 'LE' (list flags 1 first, 2 next, 4 last): 28 name filter[64]   92 type
//   mask and flags u16   94 mode mask u8   95 OS filter u8   96 OS mask low
//   u16   98 OS mask high u16 (the CM status list, type 10, reads instead
//   28 global name, 104 target or group[64], 168 view u16)
//   4282 count u16 (in: wanted; out: returned)   4284 list type u16
//   4286 record length u16   4288 total u16   4290 the records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_api.h"

inline constexpr uint16_t RB_LIST_ENTRIES = rb_code('L', 'S');
inline constexpr uint16_t RB_LIST_DYNENTRIES = rb_code('L', 'D');
inline constexpr uint16_t RB_LIST_RH_QUEUE = rb_code('L', 'H');
inline constexpr uint16_t RB_LIST_REQUEST = rb_code('L', 'R');
inline constexpr uint16_t RB_PURGE_REQUEST = rb_code('P', 'S');
inline constexpr uint16_t RB_UPDATE_AUTH = rb_code('U', 'A');
inline constexpr uint16_t RB_GEN_GLOBAL = rb_code('G', 'G');
inline constexpr uint16_t RB_COMMIT_CAT = rb_code('U', 'C');
inline constexpr uint16_t RB_ADD_MENTRY = rb_code('A', 'M');
inline constexpr uint16_t RB_GET_PREREQ = rb_code('G', 'P');

// ---- return codes of these functions -------------------------------------------
inline constexpr uint16_t RB_RC_SWP_READ = 0x3104;   // software prerequisites unreadable
inline constexpr uint16_t RB_RC_LIST_FULL = 0x3105;  // a list or a block slot has no more room
inline constexpr uint16_t RB_RC_PREREQ = 0x3166;     // the prerequisite list is in error

// ---- 'LS' and 'LD' -----------------------------------------------------------------
inline constexpr size_t RB_LS_SELECT = 28;
inline constexpr size_t RB_LS_SELECT_LEN = 4252;
inline constexpr size_t RB_LS_COUNT = 4280;
inline constexpr size_t RB_LS_TYPE = 4282;
inline constexpr size_t RB_LS_ENTRY_LEN = 4284;
inline constexpr size_t RB_LS_ENTRIES = 4288;
inline constexpr size_t RB_LS_TREE = RB_LS_SELECT + 152;  // tree word of a target selection
inline constexpr size_t RB_LS_RULE = RB_LS_SELECT + 156;  // rule text of a target selection
inline constexpr size_t RB_LS_RULE_LEN = 4096;

// Combined lists of 'LS'.
inline constexpr uint16_t LIST_BOTH = 0xF000;     // targets, then groups
inline constexpr uint16_t LIST_ALLGRP = 0xF100;   // groups, then dynamic groups
inline constexpr uint16_t LIST_ATRGGRP = 0xF200;  // targets, groups, then dynamic groups

// 'LD' entries: target name[64] and description[60].
inline constexpr uint16_t RB_LD_ENTRY_LEN = 124;
inline constexpr uint16_t RB_LD_HEAD_LEN = 152;

// ---- 'LH' ----------------------------------------------------------------------------
inline constexpr size_t RB_LH_QUEUE = 28;
inline constexpr size_t RB_LH_FILTER = 32;
inline constexpr size_t RB_LH_COUNT = 272;
inline constexpr size_t RB_LH_ENTRY_LEN = 274;
inline constexpr size_t RB_LH_ENTRIES = 278;

// ---- 'GP' ----------------------------------------------------------------------------
inline constexpr size_t RB_GP_MAX = 28;
inline constexpr size_t RB_GP_COUNT = 30;
inline constexpr size_t RB_GP_ELEMENTS = 32;
inline constexpr size_t RB_GP_ELEMENT_LEN = 80;
inline constexpr uint16_t RB_GP_WORK_MAX = 370;  // occurrences the work list holds

// ---- 'LE' ----------------------------------------------------------------------------
inline constexpr uint16_t RB_LIST_ENTRY = 0x4C45;  // 'LE'

// Fields of the block that every list type uses.
inline constexpr size_t RB_LE_INDEX = 4280;    // u16 the first record asked for
inline constexpr size_t RB_LE_COUNT = 4282;    // u16 in: wanted, out: returned
inline constexpr size_t RB_LE_TYPE = 4284;     // u16 list type
inline constexpr size_t RB_LE_RECLEN = 4286;   // u16 bytes per record
inline constexpr size_t RB_LE_TOTAL = 4288;    // u16 names (pairs) in the whole list
inline constexpr size_t RB_LE_RECORDS = 4290;  // the records
// The target filter of the target and group lists.
inline constexpr size_t RB_LE_FILTER = 28;    // name filter[64]
inline constexpr size_t RB_LE_TYPES = 92;     // u16 type mask and flags
inline constexpr size_t RB_LE_MODES = 94;     // u8 mode mask
inline constexpr size_t RB_LE_OS = 95;        // u8 OS filter
inline constexpr size_t RB_LE_OS_LOW = 96;    // u16 OS mask, low half
inline constexpr size_t RB_LE_OS_HIGH = 98;   // u16 OS mask, high half
// Fields of the CM status list.
inline constexpr size_t RB_LE_CMS_GLOB = 28;     // dc_glob filter
inline constexpr size_t RB_LE_CMS_TARGET = 104;  // target or group[64]
inline constexpr size_t RB_LE_CMS_VIEW = 168;    // u16: 0x40 data files, 0x80 change files

// List types besides the database types 4, 6, 31 and 10.
inline constexpr uint16_t RB_LE_TRG_GRP = 0xF000;  // targets and static groups
inline constexpr uint16_t RB_LE_GROUPS = 0xF100;   // static and dynamic groups
inline constexpr uint16_t RB_LE_ALL = 0xF200;      // targets and both kinds of groups
