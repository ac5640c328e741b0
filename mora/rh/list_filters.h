// The filter family of the entry lists ('LS', entry_listing.cpp) and the
// list control block that an open list keeps between calls. Internal to the
// request-block API server.
//
// Selection area (4252 bytes, the 'LS' block from offset 28) by record type:
//   targets, groups, dynamic groups, combined lists (rb_filter_tg):
//     0 name pattern[64]  64 target-type mask u8  65 show flags u8 (0x02
//     DONT_SHOW_FOCAL, 0x04 DONT_SHOW_OWN, 0x08 SHOW_OWN_TARGET)  66 mode u8
//     67 OS filter u8  68 OS masks 2 x u16  72 server[64]  136 name operator
//     u16 (1 exclude)  138 access-key filter flags u8 (0x01 on, 0x02 entries
//     without keys pass)  140 access-key mask u32  152 tree word u32
//     156 rule text[4096]
//   request records, types 17 to 21 (rb_filter_req):
//     0 user[16]  16 origin server[64]  80 sequence u32 (0 any)  84 recursion
//     u16 (0xFFFF any, 0 the last)  88 subrequest[16]  104 server[64]
//     168 target or group[64]  232 date after[4]  236 time after[4]
//     240 date before[4]  244 time before[4]  252 status mask u16
//     254 error level u16  256 request type u16  258 object name[256]
//     514 application id (text)
//   users (rb_filter_udef): 0 user[16]  16 profile[16]  32 target[64]
//   profiles: 0 profile pattern
//
// The list control block (LS_LCB) lives in task memory under a session
// anchor of kind RBH_ANCHOR_ENTRY_LIST; the database list handles follow it,
// one per part of the list. The parse tree of a target rule and the member
// list of a request target filter are allocations of their own that the
// list frees when it closes (close_list).
//
// Invariants:
//  1. The selection a list matches with is the one it was opened with (its
//     copy in the LCB, own-record narrowing applied): a later call cannot
//     widen it.
//  2. A request list of a caller without the rights 0x402002 keeps
//     own_user: every record's user must equal it exactly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rh/rh_lists.h"
#include "mora/sf/kvxsf.h"

// Anchor kinds of the lists of this family (apart from the kinds of rbh_server.h).
inline constexpr uint16_t RBH_ANCHOR_ENTRY_LIST = 16;  // an open 'LS' list (LS_LCB)
inline constexpr uint16_t RBH_ANCHOR_DYN_LIST = 17;    // an open 'LD' list
inline constexpr uint16_t RBH_ANCHOR_RH_QUEUE = 18;    // an open 'LH' list

inline constexpr size_t RB_REQ_KEY_LEN = 88;
inline constexpr size_t RB_REQ_SEL_ORIGIN = 16;  // a request selection's origin server[64]
inline constexpr int kMaxParts = 3;

// One cached verdict of a request's root or function level.
struct REQ_CACHE {
  uint8_t key[RB_REQ_KEY_LEN];
  char subreq[16];
  uint16_t result;
  uint16_t use;  // 0: empty
};

struct LS_LCB {
  LCB lcb;                        // list_offset: where the first database handle lies
  uint16_t type;                  // the list's record type (or combined code)
  uint16_t n_parts;
  uint16_t part;                  // the part being read
  uint16_t part_type[kMaxParts];
  uint32_t part_handle[kMaxParts];  // offset of each part's database handle
  uint32_t part_handle_len[kMaxParts];
  sf_tree_node* tree;             // root of the parsed rule, or null
  uint8_t* members;               // group member list of a request target filter, or null
  uint32_t members_size;
  char own_user[17];              // non-empty: the only user whose requests pass
  uint8_t last_key[RB_REQ_KEY_LEN];  // key of the last recursion seen
  REQ_CACHE root;
  REQ_CACHE func;
  uint8_t selection[RB_LS_SELECT_LEN];
};

using LS_BUILD_FN = uint16_t (*)(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* selection);
using LS_MATCH_FN = uint16_t (*)(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record,
                                 const uint8_t* selection);

struct LS_FILTER_ROW {
  LS_BUILD_FN build;  // null: the selection is the database filter
  LS_MATCH_FN match;  // null: every record is taken
};
// The build and match functions of a record type (0 to 33; none beyond).
const LS_FILTER_ROW& ls_filter_row(uint16_t type);

// The least bytes a record of the type must have for its matcher.
uint32_t ls_record_size(uint16_t type);

uint16_t match_filter_trg(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_tg(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_dtg(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_usr(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_apr(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t build_filter_tg(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t build_filter_dtg(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t build_filter_rqr(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t build_filter_rqf(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t build_filter_rqd(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t build_filter_rqt(CO_CTX ctx, LS_LCB* lcb, uint8_t* db_filter, const uint8_t* sel);
uint16_t match_filter_rqr(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_rqf(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_rqd(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);
uint16_t match_filter_rqt(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel);

// Date and time window test of a record's 8-byte date-time against the
// window (date after, time after, date before, time before; 16 bytes):
// 1 pass, 0 fail. Bounds are inclusive; hundredths are not compared.
uint16_t rb_match_time_window(CO_CTX ctx, const uint8_t* date_time, const uint8_t* window);
// Member count of a target group, or of a dynamic group (defined targets
// plus 20, a bound); 0 when the name is neither.
uint16_t group_targets(CO_CTX ctx, const char* name);

// True when the text holds '*' or '?'.
bool is_wild(const char* text, size_t width);
