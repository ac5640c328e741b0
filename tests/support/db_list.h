// A database list read to its end: the records that db_init_list and
// db_get_more give for a filter, with the code of the init and the code
// that ended the list. Shared by the database's tests, the request tree's
// readers and the test programs; nothing here depends on GoogleTest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mora/db/kvxdb.h"

namespace db_list {

struct List {
  std::vector<std::vector<uint8_t>> records;  // `size` bytes each
  uint16_t init_rc = 0;
  uint16_t end_rc = 0;  // what ended the list; 0 when it did not end
  bool ended = false;   // false: `max_records` came and the list went on
};

// Opens the list of `db_id` for `filter` and reads records of `size` bytes
// until the database answers anything but 0, at most `max_records` of them
// (a list that does not end is a fault the caller reports). The reads go
// on after an init that failed: what the database answers them is part of
// what a caller may check.
inline List read_list(CO_CTX ctx, int32_t db_id, void* filter, size_t size, size_t max_records = 1000) {
  List list;
  std::vector<uint8_t> state(512);
  list.init_rc = db_init_list(ctx, db_id, filter, state.data(), static_cast<uint32_t>(state.size()));
  while (list.records.size() < max_records) {
    std::vector<uint8_t> rec(size);
    const uint16_t rc = db_get_more(ctx, db_id, state.data(), rec.data(), static_cast<uint32_t>(size));
    if (rc != 0) {
      list.end_rc = rc;
      list.ended = true;
      return list;
    }
    list.records.push_back(std::move(rec));
  }
  return list;
}

}  // namespace db_list
