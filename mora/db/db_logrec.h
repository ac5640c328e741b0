// Logical records over the record file engine: one logical key, any amount
// of data, stored as numbered pieces under the file key, each change in one
// engine transaction (or in the caller's transaction when one is open).
//
// Key buffer: the file key (key length bytes): the logical key, then the
// 4-byte piece number (little-endian, set by these functions). For snacorr
// the buffer holds 124 bytes: the 48-byte key, then the 76-byte alternate
// key. Numeric key fields travel in host order and are stored in network
// order; the key is given back in host order after every call.
//
// External record (write, update, read): the file key, for snacorr the
// alternate key, then the data.
//
// Locks: the caller holds DBR_MEM (the record buffers and descriptor lists
// of the iocbs are shared by every process).
#pragma once
#include <cstdint>

#include "mora/db/kvxdb.h"

// Locate options.
inline constexpr uint16_t KEY_FIRST = 1;
inline constexpr uint16_t KEY_LAST = 2;
inline constexpr uint16_t KEY_EQ = 3;
inline constexpr uint16_t KEY_GE = 4;
inline constexpr uint16_t KEY_GT = 5;
inline constexpr uint16_t KEY_LE = 6;

// Positions on the first piece of a logical record: 0 (key set to the found
// key unless KEY_EQ), DBE_NOT_FOUND or DBE_IO_ERROR.
uint16_t db_locate(CO_CTX ctx, idxfp* handle, void* key, uint16_t option);
// Reads the logical record at the position into buffer (key, then data):
// 0 with *length the bytes used, DBE_SMALL_BUFFER or DBE_IO_ERROR.
uint16_t db_read(CO_CTX ctx, idxfp* handle, void* buffer, uint32_t* length);
// Inserts a new logical record: 0 or DBE_IO_ERROR (also for an existing key).
uint16_t db_write(CO_CTX ctx, idxfp* handle, void* key, const void* record, uint32_t length);
// Replaces a logical record: 0, DBE_NOT_FOUND or DBE_IO_ERROR.
uint16_t db_update(CO_CTX ctx, idxfp* handle, void* key, const void* record, uint32_t length);
// Deletes all pieces: 0, DBE_NOT_FOUND or DBE_IO_ERROR.
uint16_t db_delete(CO_CTX ctx, void* key, idxfp* handle);
// Reads a correlator record (db_id 28 by alternate key, 29 by key) and
// converts it into the caller's structure.
uint16_t get_keyed_alt(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, uint16_t key_len, void* buffer,
                       uint32_t buffer_len);

// Swaps the numeric key fields of db_id's file layout (1 to network order,
// 2 back; the same swap).
void convert_key_nbo(CO_CTX ctx, int32_t db_id, void* key, uint16_t direction);
// Traces the key fields (level 0, component DB).
void trace_key(CO_CTX ctx, int32_t db_id, const void* key);
// Logs an engine error by the function number of the failing step.
void issue_err_msg(CO_CTX ctx, const char* name, int code, uint16_t function);
