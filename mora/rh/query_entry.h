// 'QE': one database record for a client, in pieces (block layout and
// record copy in query_entry.cpp).
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// The rights test of reading a record of `type` (`key`: key 0 of the block,
// the name of a user or profile query): 0, or the refusal's code (0x3002;
// 0x3010 when the session's user is no longer stored).
uint16_t db_read_auth(CO_CTX ctx, const void* block, uint16_t type, const char* key);
// Handler of 'QE'.
uint16_t rb_query_entry(CO_CTX ctx, void* block);
