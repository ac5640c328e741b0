// 'LE': records of one database type page by page (block layout and name
// list in list_entry.cpp), and its CM status list (list_cm_status.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rb/rb_lists.h"
#include "mora/sf/kvxsf.h"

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
