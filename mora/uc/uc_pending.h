// Services that ask the server for something on behalf of the command line,
// the GUI and the software preparation: whether requests are still pending
// for a target ('LS' over the request records), the fetch of a catalogued
// change file into two new temporary files, and kvxcc's change-file
// functions under this library's names.
//
// Session: the caller's 8-byte session handle, passed by address.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// 0 when no request is pending for `target`; UC_ERR_CONT (24837) when a root
// request from it, a server subrequest for it as a server or a target
// subrequest for it is stored; UC_ERR_NO_MEMORY (KVXUC001E); or the code of
// the list request that failed (0x3006 and 0x2019 count as a complete list).
uint16_t uc_chk_pend_reqs(CO_CTX ctx, const char* target, const uint8_t* session);
