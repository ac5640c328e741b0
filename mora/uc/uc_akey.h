// Access-key tables: the server's target access keys (TAK) and data access
// keys (DAK), fetched with a 'QE' block, and the conversions between a key's
// short name, its bit mask and its position in the table.
//
// The table is the server's record (ak_table, mora/db/db_user.h): 32
// entries of short_name[12] (NUL-terminated, upper case), acc_key u32 (the
// key's bit) and descr[60].
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/db/db_user.h"

inline constexpr size_t AK_ENTRIES = DB_AK_KEYS;
inline constexpr uint16_t AK_LIST_END = 255;   // ends an index list of fewer than 32 positions
inline constexpr uint16_t AK_TABLE_TAK = 1;    // `which` of uc_get_ak_table
inline constexpr uint16_t AK_TABLE_DAK = 2;

// Fetches table `which` (1 TAK, 2 DAK) of the server of `session` (the
// 8-byte session handle, or null): 0, UC_RC_NO_BLOCK, or the exchange's code;
// `table` is written only on 0.
uint16_t uc_get_ak_table(CO_CTX ctx, ak_table* table, uint16_t which, const uint8_t* session);
// Upper-cases `short_name` in place and gives its key's mask: 0, or
// UC_ERR_NO_KEY (message KVXUC289E). A null name gives mask 0.
uint16_t uc_conv_sh(CO_CTX ctx, char* short_name, const ak_table* table, uint32_t* mask);
// The positions of the entries whose mask shares a bit with `mask`, in table
// order, ended by AK_LIST_END when fewer than 32 (`index_list` holds 32). 0.
uint16_t uc_conv_ak(CO_CTX ctx, uint32_t mask, const ak_table* table, uint16_t* index_list);
