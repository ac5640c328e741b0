// The generic request-API wrappers (see gi_rbwrap.h).
#include "ui/requests/gi_rbwrap.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"

namespace bytes = co::bytes;
using gi_rb::kFirst;
using gi_rb::kLargeBlock;
using gi_rb::kLast;
using gi_rb::kNext;

namespace {

constexpr uint16_t kQePiece = 29652;  // data bytes of a 'QE' piece
constexpr uint16_t kAePiece = 29654;  // of an 'AE' piece
constexpr size_t kAeMode = 28, kAeLength = 30, kAeDatabase = 32, kAePieceLen = 34, kAeKeys = 36, kAeData = 42;
constexpr uint16_t kLsRoom = 25408;  // record bytes an 'LS' or 'LD' answer carries
constexpr uint16_t kLeRoom = 25406;
constexpr uint16_t kLhRoom = 29418;
constexpr size_t kLdDefinition = RB_LS_ENTRIES;
constexpr uint16_t kLdFirstCount = 394;
constexpr uint16_t kLdDatabase = 64;

bool small_list(uint16_t rc) { return rc == gi_rb::kSmallList || rc == gi_rb::kSmallListToo; }

void convert_into(rb_convert_fn convert, uint16_t entry_type, void* gui, uint16_t gui_size, const uint8_t* record,
                  uint16_t record_length) {
  if (convert != nullptr) {
    convert(entry_type, gui, const_cast<uint8_t*>(record));
    return;
  }
  std::memset(gui, 0, gui_size);
  std::memcpy(gui, record, std::min(gui_size, record_length));
}

// How one kind of list lays out its block.
struct ListShape {
  const char* name;
  uint16_t code;
  size_t count_at;    // records per request, then per answer
  size_t records_at;  // the answer's records
  uint16_t entry_type;
  unsigned limit;     // entries the GUI keeps at most
  uint16_t first_count, next_count;
  std::function<void(uint8_t*)> fill;  // the block's own fields
  size_t first_head = 0;  // bytes before the records of a first answer
};

// A list into a Sequence: the pattern that 'LS', 'LH' and 'LD' share.
int16_t list_into(const ListShape& shape, Sequence* list, unsigned short* count, uint16_t record_length,
                  uint16_t gui_size, rb_convert_fn convert, const char* tag, Window* window, unsigned title) {
  gi_rb::Trace trace(shape.name);
  *count = 0;
  if (record_length == 0) return trace.quit(static_cast<int16_t>(RB_RC_SHORT_BLOCK));
  gi_rb::LargeBlock block("rb_list_ent");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, shape.name, "Malloc for list block failed");
    return trace.quit(gi_rb::kNoMemory);
  }
  bool small = false, big = false;
  uint16_t rc = 0;
  for (bool restart = true; restart;) {
    restart = false;
    list->freeAll();
    *count = 0;
    small = big = false;
    gi_rb::begin(b, shape.code, kLargeBlock, kFirst);
    shape.fill(b);
    bytes::store16le(b + shape.count_at, shape.first_count);
    rc = gi_rb::send(b, window, title);
    if (small_list(rc)) {
      small = true;
      rc = 0;
    }
    if (rc != 0 && rc != RB_NO_MORE) {
      co_trc2(tws, 3, 0, shape.name, "list entry failed");
      break;
    }
    // The first answer of 'LD' carries the list's head before its records.
    size_t at = shape.records_at + shape.first_head;
    for (;;) {
      gi_rb::set_mode(b, kNext);
      RbEntries records;
      if (!rb_entries({b, kLargeBlock}, shape.count_at, at, record_length, records)) {
        rc = static_cast<uint16_t>(gi_rb::corrupt(shape.name, "more records than the block holds"));
        break;
      }
      const auto n = static_cast<uint16_t>(records.count);
      bool full = false;
      for (uint16_t i = 0; i < n && !full; ++i) {
        void* element = co_malloc(tws, gui_size, CO_TSKMEM_NOCLEAR, tag);
        if (element == nullptr) {
          rc = static_cast<uint16_t>(gi_rb::kNoMemory);
          full = true;
          break;
        }
        convert_into(convert, shape.entry_type, element, gui_size, records.at(i), record_length);
        list->insert(element);
        if (++*count == shape.limit) {
          rc = static_cast<uint16_t>(gi_rb::kListLimit);
          full = true;
        }
      }
      if (full || rc == RB_NO_MORE) break;
      at = shape.records_at;
      bytes::store16le(b + shape.count_at, shape.next_count);
      rc = gi_rb::send(b, window, title);
      if (small_list(rc)) {
        small = true;
        rc = 0;
      } else if (rc == RB_XPORT_FAIL) {
        co_trc2(tws, 3, 0, shape.name, "restarting RB_LIST_ENTRY after rb xport error");
        restart = true;
        break;
      } else if (rc == static_cast<uint16_t>(gi_rb::kListLimit)) {
        big = true;
        rc = 0;
        break;
      } else if (rc != 0 && rc != RB_NO_MORE) {
        break;
      }
    }
  }
  co_trc2(tws, 3, 0, shape.name, "read all records ; total = %d", *count);
  if (rc == RB_NO_MORE) rc = 0;
  // A failed list hands out nothing: its count says so as its list does.
  if (rc != 0 && rc != static_cast<uint16_t>(gi_rb::kListLimit)) {
    list->freeAll();
    *count = 0;
  }
  if (rc == 0 && small) {
    co_trc2(tws, 3, 0, shape.name, "Returning SMALL LIST");
    return trace.ret(static_cast<int16_t>(gi_rb::kSmallList));
  }
  if (rc == 0 && big) {
    co_trc2(tws, 3, 0, shape.name, "Returning BIG LIST");
    return trace.ret(gi_rb::kListLimit);
  }
  return trace.ret(static_cast<int16_t>(rc));
}

}  // namespace

short rbapi_get_entry(unsigned short database, unsigned short record_length, unsigned short key1,
                      unsigned short key2, unsigned short key3, void* record, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_get_entry";
  gi_rb::Trace trace(kFn);
  if (record_length == 0) return trace.ret(0);
  gi_rb::LargeBlock block("rb_qry_ent");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Malloc for query entry failed");
    return trace.quit(gi_rb::kNoMemory);
  }
  // The record is handed out only whole: a failure leaves the caller's
  // buffer as it was.
  std::vector<uint8_t> got(record_length);
  uint16_t rc = 0;
  for (bool restart = true; restart;) {
    restart = false;
    gi_rb::begin(b, RB_QUERY_ENTRY, kLargeBlock, kFirst);
    bytes::store16le(b + RB_QE_REC_TYPE, database);
    bytes::store16le(b + RB_QE_REC_SIZE, record_length);
    bytes::store16le(b + RB_QE_KEY_KIND, key1);
    bytes::store16le(b + RB_QE_KEY_OFF1, key2);
    bytes::store16le(b + RB_QE_KEY_OFF2, key3);
    std::memcpy(b + RB_QE_DATA, record, std::min(record_length, kQePiece));
    uint16_t mode = kFirst;
    size_t remaining = record_length, at = 0;
    rc = 0;
    while (remaining > 0 && rc == 0) {
      const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(remaining, kQePiece));
      if (remaining <= kQePiece) mode |= kLast;
      gi_rb::set_mode(b, mode);
      bytes::store16le(b + RB_QE_WANTED, piece);
      remaining -= piece;
      rc = gi_rb::send(b, window, title);
      if (rc == RB_XPORT_FAIL) {
        co_trc2(tws, 3, 0, kFn, "restarting RB_QUERY_ENTRY after rb xport error");
        restart = true;
        break;
      }
      mode = kNext;
      if (rc != 0 && rc != RB_NO_MORE) break;
      const uint16_t given = bytes::load16le(b + RB_QE_WANTED);
      if (given > piece) {
        rc = static_cast<uint16_t>(gi_rb::corrupt(kFn, "a piece longer than asked for"));
        break;
      }
      std::memcpy(got.data() + at, b + RB_QE_DATA, given);
      at += given;
    }
  }
  if (rc == RB_NO_MORE) rc = 0;
  if (rc == 0) std::memcpy(record, got.data(), record_length);
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_save_entry(unsigned short mode, unsigned short database, unsigned short record_length,
                       unsigned short key1, unsigned short key2, unsigned short key3, void* record, Window* window,
                       unsigned int title) {
  constexpr const char* kFn = "rbapi_save_entry";
  gi_rb::Trace trace(kFn);
  gi_rb::LargeBlock block("rb_add_ent");
  uint8_t* b = block.get();
  if (b == nullptr) {
    co_trc2(tws, 3, 0, kFn, "Malloc for add entry failed");
    return trace.quit(gi_rb::kNoMemory);
  }
  const auto* source = static_cast<const uint8_t*>(record);
  uint16_t rc = 0;
  for (bool restart = true; restart;) {
    restart = false;
    gi_rb::begin(b, RB_ADD_ENTRY, kLargeBlock, kFirst);
    bytes::store16le(b + kAeMode, mode);
    bytes::store16le(b + kAeLength, record_length);
    bytes::store16le(b + kAeDatabase, database);
    bytes::store16le(b + kAeKeys, key1);
    bytes::store16le(b + kAeKeys + 2, key2);
    bytes::store16le(b + kAeKeys + 4, key3);
    uint16_t flags = kFirst;
    size_t remaining = record_length, at = 0;
    for (;;) {
      const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(remaining, kAePiece));
      if (remaining <= kAePiece) flags |= kLast;
      gi_rb::set_mode(b, flags);
      bytes::store16le(b + kAePieceLen, piece);
      std::memcpy(b + kAeData, source + at, piece);
      at += piece;
      remaining -= piece;
      rc = gi_rb::send(b, window, title);
      if (rc == RB_XPORT_FAIL) {
        co_trc2(tws, 3, 0, kFn, "restarting RB_ADD_ENTRY after rb xport error");
        restart = true;
        break;
      }
      flags = kNext;
      if (rc != 0 || remaining == 0) break;
    }
  }
  return trace.ret(static_cast<int16_t>(rc));
}

short rbapi_list_entries(Sequence* list, unsigned short* count, rb_filter* filter, unsigned short database,
                         unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                         const char* element_tag, Window* window, unsigned int title) {
  const uint16_t per = record_length == 0 ? 0 : static_cast<uint16_t>(kLsRoom / record_length);
  const ListShape shape{"rbapi_list_entries", RB_LIST_ENTRIES, RB_LS_COUNT, RB_LS_ENTRIES, database,
                        GI_LIST_LIMIT, per, per, [&](uint8_t* b) {
                          bytes::store16le(b + RB_LS_TYPE, database);
                          std::memcpy(b + RB_LS_SELECT, filter->area, RB_LS_SELECT_LEN);
                          bytes::store16le(b + RB_LS_ENTRY_LEN, record_length);
                        }};
  return list_into(shape, list, count, record_length, gui_size, convert, element_tag, window, title);
}

short rbapi_list_rh_entries(Sequence* list, unsigned short queue_kind, unsigned short* count,
                            rb_filter_rh_queue* filter, unsigned short record_length, unsigned short gui_size,
                            rb_convert_fn convert, const char* element_tag, Window* window, unsigned int title) {
  const uint16_t per = record_length == 0 ? 0 : static_cast<uint16_t>(kLhRoom / record_length);
  // The queue's records are request records (entry type 2); the list stops
  // at 15000 and says it was cut, as the other lists do.
  const ListShape shape{"rbapi_list_rh_entries", RB_LIST_RH_QUEUE, RB_LH_COUNT, RB_LH_ENTRIES, 2,
                        GI_LIST_LIMIT - 1, 1, per, [&](uint8_t* b) {
                          bytes::store16le(b + RB_LH_QUEUE, queue_kind);
                          std::memcpy(b + RB_LH_FILTER, filter->area, sizeof filter->area);
                          bytes::store16le(b + RB_LH_ENTRY_LEN, record_length);
                        }};
  return list_into(shape, list, count, record_length, gui_size, convert, element_tag, window, title);
}

short rbapi_list_dgtgts(Sequence* list, dynamic_target_group* group, unsigned short* count,
                        unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                        const char* element_tag, Window* window, unsigned int title) {
  const uint16_t per = record_length == 0 ? 0 : static_cast<uint16_t>(kLsRoom / record_length);
  const ListShape shape{"rbapi_list_dgtgts", RB_LIST_DYNENTRIES, RB_LS_COUNT, RB_LS_ENTRIES, 31, GI_LIST_LIMIT,
                        kLdFirstCount, per, [&](uint8_t* b) {
                          bytes::store16le(b + RB_LS_TYPE, kLdDatabase);
                          bytes::store16le(b + RB_LS_ENTRY_LEN, record_length);
                          std::memcpy(b + kLdDefinition, group->definition, sizeof group->definition);
                        },
                        RB_LD_HEAD_LEN};
  return list_into(shape, list, count, record_length, gui_size, convert, element_tag, window, title);
}

short rbapi_list_entry(void** array, unsigned short* count, rb_filter* filter, unsigned short entry_type,
                       unsigned short record_length, unsigned short gui_size, rb_convert_fn convert,
                       const char* array_tag, Window* window, unsigned int title) {
  constexpr const char* kFn = "rbapi_list_entry";
  gi_rb::Trace trace(kFn);
  *array = nullptr;
  *count = 0;
  if (record_length == 0) return trace.quit(static_cast<int16_t>(RB_RC_SHORT_BLOCK));
  gi_rb::LargeBlock block("rb_list_ent");
  uint8_t* b = block.get();
  if (b == nullptr) return trace.quit(gi_rb::kNoMemory);
  const uint16_t room = static_cast<uint16_t>((kLargeBlock - RB_LE_RECORDS) / record_length);
  const auto drop = [&] {
    if (*array != nullptr) co_free_int(tws, *array, kFn);
    *array = nullptr;
  };
  bool small = false;
  uint16_t rc = 0;
  uint16_t index = 0;
  for (bool restart = true; restart;) {
    restart = false;
    if (*array != nullptr) co_trc2(tws, 3, 0, kFn, "freeing memory after xport failure in RB_LIST_ENTRY command");
    drop();
    gi_rb::begin(b, RB_LIST_ENTRY, kLargeBlock, kFirst);
    bytes::store16le(b + RB_LE_TYPE, entry_type);
    std::memcpy(b + RB_LS_SELECT, filter->area, RB_LS_SELECT_LEN);
    bytes::store16le(b + RB_LE_RECLEN, record_length);
    bytes::store16le(b + RB_LE_COUNT, static_cast<uint16_t>(kLeRoom / record_length));
    rc = gi_rb::send(b, window, title);
    if (small_list(rc)) {
      small = true;
      rc = 0;
    }
    if (rc != 0 && rc != RB_NO_MORE) {
      co_trc2(tws, 3, 0, kFn, "list entry failed");
      break;
    }
    const uint16_t total = bytes::load16le(b + RB_LE_TOTAL);
    if (total != 0) {
      *array = co_malloc(tws, uint32_t{total} * gui_size, CO_TSKMEM, array_tag);
      if (*array == nullptr) {
        co_trc2(tws, 3, 0, kFn, "Malloc for array, name = %s failed", array_tag);
        rc = static_cast<uint16_t>(gi_rb::kNoMemory);
        break;
      }
      *count = total;
    }
    gi_rb::set_mode(b, kNext);
    index = 0;
    while (index < total && (rc == 0 || rc == RB_NO_MORE)) {
      RbEntries records;
      if (!rb_entries({b, RB_LE_RECORDS + size_t{room} * record_length}, RB_LE_COUNT, RB_LE_RECORDS, record_length,
                      records)) {
        rc = static_cast<uint16_t>(gi_rb::corrupt(kFn, "more records than the block holds"));
        break;
      }
      for (size_t i = 0; i < records.count && index < total; ++i, ++index)
        convert_into(convert, entry_type, static_cast<uint8_t*>(*array) + size_t{index} * gui_size, gui_size,
                     records.at(i), record_length);
      if (rc == RB_NO_MORE) {
        co_trc2(tws, 3, 0, kFn, "read all records with index = %d", index);
        break;
      }
      rc = gi_rb::send(b, window, title);
      if (small_list(rc)) {
        small = true;
        rc = 0;
      } else if (rc == RB_XPORT_FAIL) {
        co_trc2(tws, 3, 0, kFn, "restarting RB_LIST_ENTRY after rb xport error");
        restart = true;
        break;
      }
    }
  }
  *count = index;
  if (rc == RB_NO_MORE) rc = 0;
  if (rc != 0) {
    drop();
    *count = 0;
  }
  if (rc == 0 && small) {
    co_trc2(tws, 3, 0, kFn, "Returning SMALL LIST");
    return trace.ret(static_cast<int16_t>(gi_rb::kSmallList));
  }
  return trace.ret(static_cast<int16_t>(rc));
}
