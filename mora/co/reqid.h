// Request ids: the name of a request throughout the system (queue entries,
// database keys, request blocks), its text form and its comparison.
//
// req_id (88 bytes, machine byte order):
//   offset  size  field
//   0       16    user          submitting user, terminated when shorter
//   16      64    server        server that owns the request, terminated when shorter
//   80      4     seq_no        sequence number of the request on that server
//   84      2     recursion_no  number of the recurrence
//   86      2     reserved
// A subrequest is named by a subrequest id, a terminated string kept beside
// the request id.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

struct req_id {
  char user[16];
  char server[64];
  uint32_t seq_no;
  uint16_t recursion_no;
  uint8_t reserved[2];
};
static_assert(sizeof(req_id) == 88);
static_assert(offsetof(req_id, server) == 16);
static_assert(offsetof(req_id, seq_no) == 80);
static_assert(offsetof(req_id, recursion_no) == 84);

// Room for the text form of co_bld_reqid, terminator included.
inline constexpr size_t CO_REQID_TEXT_LEN = 99;

// Writes "server user seq_no recursion_no" into buffer (CO_REQID_TEXT_LEN bytes).
void co_bld_reqid(CO_CTX ctx, const req_id* id, char* buffer);
// 1 when both name the same request and subrequest (a subrequest id that is
// none or empty is absent), else 0.
uint16_t co_compare_reqid(CO_CTX ctx, const req_id* a, const char* sub_a, const req_id* b,
                          const char* sub_b);
