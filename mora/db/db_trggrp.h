// Target groups (db_id 6, file `trggrp`) and dynamic target groups (db_id
// 31, file `dyntggrp`): named lists of member targets, and selection rules
// with explicitly named members. The two families differ only in their
// record, file and count.
//
// File key (72 bytes): 0 db_id u32 (6 or 31)  4 group name[64] (NUL-padded)
// 68 piece number. Lists return groups in key order, that is by name.
// Members are stored as target-table numbers, so only targets the table
// knows can be members, and a renamed target needs no rewrite.
//
// Group limit L = min(MAX TARGETS, 65535 - MAX TARGETS): a new group of
// either kind is refused (0x2015, message 36383) once num_groups +
// num_dyn_groups (DBR_CNTL) has reached L. The counts are recounted from the
// files only when a new segment generation is sized (count_tg, count_dtg);
// groups beyond L stay readable but are not counted (message 36418).
//
// Locks: inside the record API's attach (DBR_MEM), which also guards the
// two counts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint32_t TG_KEY_LEN = 72;
inline constexpr uint32_t TG_NAME_ELEM_LEN = 68;    // start_list element: db_id, name
inline constexpr uint32_t TG_LIST_CB_LEN = 328;     // DB_LIST_CB over 72-byte keys
inline constexpr uint16_t TG_MAX_MEMBERS = 1000;
inline constexpr uint16_t DTG_MAX_MEMBERS = 800;

// A target group (64152 bytes).
struct DB_TARGET_GROUP {
  char name[64];
  char description[60];
  uint8_t settings[28];        // stored byte for byte
  char members[TG_MAX_MEMBERS][64];
};
static_assert(sizeof(DB_TARGET_GROUP) == 64152 && offsetof(DB_TARGET_GROUP, settings) == 124 &&
              offsetof(DB_TARGET_GROUP, members) == 152);

// A dynamic target group (55596 bytes); the rule text at 300 lies inside the
// settings block.
struct DB_DYN_TARGET_GROUP {
  char name[64];
  char description[60];
  uint8_t settings[4272];      // of the dynamic group builder, stored byte for byte
  char members[DTG_MAX_MEMBERS][64];
};
static_assert(sizeof(DB_DYN_TARGET_GROUP) == 55596 && offsetof(DB_DYN_TARGET_GROUP, members) == 4396);

// Offsets inside either record.
inline constexpr size_t TG_ACC_KEYS_OFF = 140;   // target access key mask u32
inline constexpr size_t TG_MODE_OFF = 146;       // mode flags
inline constexpr size_t TG_COUNT_OFF = 148;      // number of members u16
inline constexpr size_t DTG_RULE_OFF = 300;      // selection rule text[4096]

// The file key.
struct TG_FILE_KEY {
  uint32_t db_id;
  char name[64];
  uint32_t piece;
};
static_assert(sizeof(TG_FILE_KEY) == TG_KEY_LEN);

// Family functions. The key argument points to a pointer to the group name;
// the list selection is a name filter ("NET*", "NET", "*", or none).
uint16_t get_tg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_tg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_tg(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t start_list_tg(CO_CTX ctx, void* filter, void* area, uint32_t area_size, uint16_t* count);
uint16_t get_next_tg(CO_CTX ctx, void* area, uint16_t index, void* record, uint32_t length);
uint16_t init_list_tg(CO_CTX ctx, void* filter, void* state, uint32_t state_len);
uint16_t get_more_tg(CO_CTX ctx, void* state, void* record, uint32_t length);
uint16_t count_tg(CO_CTX ctx);

uint16_t get_dtg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_dtg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_dtg(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t start_list_dtg(CO_CTX ctx, void* filter, void* area, uint32_t area_size, uint16_t* count);
uint16_t get_next_dtg(CO_CTX ctx, void* area, uint16_t index, void* record, uint32_t length);
uint16_t init_list_dtg(CO_CTX ctx, void* filter, void* state, uint32_t state_len);
uint16_t get_more_dtg(CO_CTX ctx, void* state, void* record, uint32_t length);
uint16_t count_dtg(CO_CTX ctx);

// The group limit L of the current configuration.
uint32_t db_group_limit(CO_CTX ctx);
