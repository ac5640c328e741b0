// Inside the get/store service: the steps that reading and storing share.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/fs/fs_gs.h"

// Opens the stored object of the UFID (mode: 0 read, 2 read and write) and
// reads its record into the work space: 0, 10, 11, 2 or 42.
uint16_t gs_get_header(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint16_t mode);
// Flushes the data object, then writes the record at 0 and flushes: 0 or 2.
uint16_t gs_write_hdr(CO_CTX ctx, GSI_TWS* tws);
// Logs KVXFS026E (code, point, file name) and returns 2.
uint16_t gs_file_error(CO_CTX ctx, uint16_t code, int point, const char* name);

// Positioned I/O on a handle of co_open (offsets beyond 2 GB included).
// Reads exactly n bytes: 0, or the failure's code (a short read is one).
uint16_t gs_read_at(int32_t fd, uint64_t offset, void* buffer, uint32_t n);
uint16_t gs_write_at(int32_t fd, uint64_t offset, const void* data, uint32_t n);
