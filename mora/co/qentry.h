// QUEUE_ENTRY, the record of the server's persistent request queues, as far
// as the base library touches it; the request handler owns the rest of the
// fixed part and the meaning of each vector.
//
// Layout (machine byte order):
//   offset  size   field
//   0       56     (request handler)
//   56      88     id          the request id (req_id)
//   144     270    (request handler)
//   414     2      type        request type: 9 store, 10 fetch, ...
//   416     1504   (request handler)
//   1920    3296   type_data   type-specific data; a store or fetch request
//                              has its file name (256 characters) at 2344
//   5216    ...    the vector chain (vector.h), ended by {X'FFFF', 0}
// A whole entry, vectors included, is at most QE_MAX_LEN bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/reqid.h"

inline constexpr size_t QE_FIXED_LEN = 5216;   // where the vector chain begins
inline constexpr size_t QE_MAX_LEN = 65532;    // longest entry, vectors included
inline constexpr size_t QE_FILE_NAME_OFF = 2344;  // store/fetch: file name
inline constexpr size_t QE_FILE_NAME_LEN = 256;

enum : uint16_t { QE_TYPE_STORE = 9, QE_TYPE_FETCH = 10 };

struct QUEUE_ENTRY {
  uint8_t rsvd0[56];
  req_id id;
  uint8_t rsvd144[270];
  uint16_t type;
  uint8_t rsvd416[1504];
  uint8_t type_data[QE_FIXED_LEN - 1920];
};
static_assert(sizeof(QUEUE_ENTRY) == QE_FIXED_LEN);
static_assert(offsetof(QUEUE_ENTRY, id) == 56);
static_assert(offsetof(QUEUE_ENTRY, type) == 414);
static_assert(offsetof(QUEUE_ENTRY, type_data) == 1920);
static_assert(QE_FILE_NAME_OFF + QE_FILE_NAME_LEN <= QE_FIXED_LEN);
