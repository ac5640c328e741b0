// Lists of names: the list control block of database lists, the target
// list with its duplicate-free addition and search, the servers of a target
// list, the targets of address blocks, the target-table indexes of a group's
// members and the sorting of the name lists inside database records.
//
// TRG_LIST (also the server, address and remote target lists):
//   0 count u16   2 reserved[2]   4 names[capacity][64]
// Address block (input of sf_addr_list and sf_rr_trg_list):
//   0 RGN[8] blank-padded   8 REN[8]   16 n u32 (sf_addr_list: low 16 bits)
//   20 n target RENs of 8 bytes; the next block follows directly.
//
// Invariants:
//  1. A list holds each name once (byte for byte), in the order of first
//     appearance, and never more names than its block has room for: the
//     capacity is counted before the list is allocated, and every addition
//     checks it.
//  2. Address blocks are read through the bounded reader over the length the
//     caller gives; blocks that do not lie within it build no list.
//
// Locks: none of its own; the database calls take theirs.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/sf.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace sf {

TRG_LIST* new_list(CO_CTX ctx, uint32_t capacity, const char* label, const char* what) {
  const uint64_t size = sizeof(TRG_LIST) + uint64_t{capacity} * SF_NAME_LEN;
  void* block = size <= UINT32_MAX ? co_malloc(ctx, static_cast<uint32_t>(size), CO_TSKMEM, label) : nullptr;
  if (!block) co_log2(ctx, KVXSF012E, nullptr, CO_MSG_LOG, nullptr, "%s|%llu", what, static_cast<unsigned long long>(size));
  return static_cast<TRG_LIST*>(block);
}

uint32_t list_capacity(CO_CTX ctx, const TRG_LIST* list) {
  for (const CO_MEM_REC* r = co_tcb(ctx)->task_mem; r; r = r->next)
    if (r->address == list) return r->size < sizeof(TRG_LIST) ? 0 : (r->size - sizeof(TRG_LIST)) / SF_NAME_LEN;
  return UINT32_MAX;
}

bool list_add(TRG_LIST* list, uint32_t capacity, const char* name) {
  uint32_t at = 0;
  if (sf_find_trg_list(nullptr, name, list, &at)) return true;
  if (at >= capacity || at >= UINT16_MAX) return false;
  co::bytes::field_put(sf_list_name(list, at), SF_NAME_LEN, co::bytes::field_get(name, SF_NAME_LEN));
  list->count = static_cast<uint16_t>(at + 1);
  return true;
}

uint16_t GroupBuf::count() const { return valid() ? co::bytes::load16le(base_ + 148) : 0; }
void GroupBuf::set_count(uint16_t n) { co::bytes::store16le(base_ + 148, n); }
uint32_t GroupBuf::tak() const { return co::bytes::load32le(base_ + 140); }
void GroupBuf::set_tak(uint32_t tak) { co::bytes::store32le(base_ + 140, tak); }

bool GroupBuf::append(const char* name) {
  const uint16_t n = count();
  if (n >= capacity() || n == UINT16_MAX) return false;
  co::bytes::field_put(member(n), SF_NAME_LEN, co::bytes::field_get(name, SF_NAME_LEN));
  set_count(static_cast<uint16_t>(n + 1));
  return true;
}

namespace {

// Sorts `count` entries of `entry_len` bytes by the text at their start.
void sort_entries(uint8_t* first, uint32_t count, uint32_t entry_len) {
  std::vector<std::string> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    entries.emplace_back(reinterpret_cast<const char*>(first) + size_t{i} * entry_len, entry_len);
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return std::strcoll(std::string(co::bytes::field_get(a.data(), a.size())).c_str(),
                        std::string(co::bytes::field_get(b.data(), b.size())).c_str()) < 0;
  });
  for (uint32_t i = 0; i < count; ++i) std::memcpy(first + size_t{i} * entry_len, entries[i].data(), entry_len);
}

}  // namespace

void GroupBuf::sort() { sort_entries(base_ + SF_GROUP_HEAD, std::min<uint32_t>(count(), capacity()), SF_NAME_LEN); }

uint16_t read_target(CO_CTX ctx, const char* name, TRG_CNTL* rec, uint32_t len) {
  const char* key = name;
  std::memset(rec, 0, sizeof *rec);
  return db_get(ctx, DB_TRG, 1, &key, rec, std::min<uint32_t>(len, sizeof *rec));
}

}  // namespace sf

namespace {

// The 16-byte address of a target: its server's RGN and its own REN. The
// blocks pad both with blanks; the database pads them with NULs.
struct Address {
  char rr[16];
  void unpad() {
    for (int field : {0, 8})
      for (int i = 7; i >= 0 && rr[field + i] == ' '; --i) rr[field + i] = '\0';
  }
  std::string text() const {
    char out[24];
    std::snprintf(out, sizeof out, "%.8s.%.8s", rr, rr + 8);
    return out;
  }
};

// One address block walked by the bounded reader: the server's RGN and the
// target RENs. `wide_count`: the number of targets is the whole 32-bit field.
struct Blocks {
  co::ByteReader r;
  bool wide_count;
  uint32_t blocks;

  // Calls fn(address) for every target; false when a block does not lie
  // within the input.
  template <typename Fn>
  bool each(Fn fn) {
    for (uint32_t b = 0; b < blocks; ++b) {
      char rgn[8];
      uint32_t n = 0;
      if (!r.bytes(rgn, 8) || !r.skip(8) || !r.u32(n)) return false;
      if (!wide_count) n &= 0xFFFF;
      if (!r.fits(n, V_ADDR_TARGET_LEN)) return false;
      for (uint32_t t = 0; t < n; ++t) {
        Address a;
        std::memcpy(a.rr, rgn, 8);
        if (!r.bytes(a.rr + 8, 8)) return false;
        a.unpad();
        if (!fn(a)) return false;
      }
    }
    return true;
  }
};

}  // namespace

uint16_t sf_start_list(CO_CTX ctx, LCB** lcb, uint32_t list_offset, uint16_t entry_len, uint16_t size, uint16_t kind,
                       const char* label) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  *lcb = nullptr;
  const uint64_t bytes = uint64_t{list_offset} + uint64_t{entry_len} * size;
  if (list_offset < sizeof(LCB) || bytes > UINT32_MAX) return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  auto* block = static_cast<LCB*>(co_malloc(ctx, static_cast<uint32_t>(bytes), kind, label));
  if (!block) return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  block->list_offset = list_offset;
  block->entry_len = entry_len;
  block->size = size;
  *lcb = block;
  return co_trc_fn_.ret(0);
}

void add_trg_to_list(CO_CTX ctx, TRG_LIST* list, const char* name) {
  if (!sf::list_add(list, sf::list_capacity(ctx, list), name))
    co_trc2(ctx, 1, TRC_SF, "add_trg_to_list", "list full, %s left out", name);
}

uint16_t sf_find_trg_list(CO_CTX, const char* name, const TRG_LIST* list, uint32_t* position) {
  const std::string_view wanted = co::bytes::field_get(name, SF_NAME_LEN);
  for (uint32_t i = 0; i < list->count; ++i) {
    if (co::bytes::field_get(sf_list_name(list, i), SF_NAME_LEN) == wanted) {
      *position = i;
      return 1;
    }
  }
  *position = list->count;
  return 0;
}

uint16_t sf_srv_list(CO_CTX ctx, TRG_LIST** servers, const TRG_LIST* targets) {
  CO_TRACE_FUNCTION(ctx);
  *servers = nullptr;
  TRG_LIST* list = sf::new_list(ctx, targets->count, "SRV_LIST", "SRV_LIST");
  if (!list) return co_trc_fn_.ret(SF_RC_NOT_BUILT);
  for (uint32_t i = 0; i < targets->count; ++i) {
    char server[SF_NAME_LEN] = {};
    if (uint16_t rc = db_get_srv(ctx, sf_list_name(targets, i), server); rc != 0) {
      co_log2(ctx, KVXSF011E, nullptr, CO_MSG_LOG, nullptr, "%x|db_get_srv|40", rc);
      co_free_int(ctx, list, "sf_srv_list");
      return co_trc_fn_.ret(rc);
    }
    sf::list_add(list, targets->count, server);
  }
  *servers = list;
  return co_trc_fn_.ret(0);
}

uint16_t sf_addr_list(CO_CTX ctx, TRG_LIST** targets, const void* vector, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  *targets = nullptr;
  co::ByteReader head(vector, length);
  uint16_t n_blocks = 0;
  if (!head.seek(offsetof(V_ADDRESS_HEAD, count)) || !head.u16(n_blocks) || !head.seek(sizeof(V_ADDRESS_HEAD)))
    return co_trc_fn_.quit(SF_RC_NOT_BUILT);
  const size_t body = sizeof(V_ADDRESS_HEAD);
  uint32_t total = 0;
  Blocks count{co::ByteReader(static_cast<const std::byte*>(vector) + body, length - body), false, n_blocks};
  if (!count.each([&](const Address&) { return ++total != 0; })) {
    co_trc2(ctx, 1, TRC_SF, "sf_addr_list", "address blocks exceed the vector's %hu bytes", length);
    return co_trc_fn_.quit(SF_RC_NOT_BUILT);
  }
  TRG_LIST* list = sf::new_list(ctx, total, "TRGADDR_LST", "TRGADDR_LIST");
  if (!list) return co_trc_fn_.ret(SF_RC_NOT_BUILT);
  bool undefined = false;
  Blocks fill{co::ByteReader(static_cast<const std::byte*>(vector) + body, length - body), false, n_blocks};
  fill.each([&](const Address& a) {
    char name[SF_NAME_LEN] = {};
    if (db_trg_from_rr(ctx, a.rr, name, sizeof name) != 0) {
      undefined = true;
      co_log2(ctx, KVXSF014W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s", a.text().c_str());
      return true;
    }
    return sf::list_add(list, total, name);
  });
  *targets = list;
  return co_trc_fn_.ret(undefined ? SF_RC_UNDEFINED : 0);
}

uint16_t sf_rr_trg_list(CO_CTX ctx, TRG_LIST** targets, const void* input, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  *targets = nullptr;
  co::ByteReader head(input, length);
  uint32_t n_blocks = 0;
  if (!head.u32(n_blocks)) return co_trc_fn_.quit(SF_RC_NOT_BUILT);
  const uint32_t capacity = length / V_ADDR_TARGET_LEN;
  TRG_LIST* list = sf::new_list(ctx, capacity, "REN_TRG_LIST", "REN_TRG_LIST");
  if (!list) return co_trc_fn_.ret(SF_RC_NOT_BUILT);
  bool undefined = false;
  uint16_t failed = 0;
  Blocks walk{co::ByteReader(static_cast<const std::byte*>(input) + 4, length - 4u), true, n_blocks};
  const bool whole = walk.each([&](const Address& a) {
    TRG_CNTL rec{};
    uint16_t rc = db_trg_from_rr(ctx, a.rr, &rec, sizeof rec);
    if (rc == DBE_NOT_FOUND) {
      undefined = true;
      co_log2(ctx, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", a.text().c_str());
      return true;
    }
    if (rc != 0) {
      co_log2(ctx, KVXSF011E, nullptr, CO_MSG_LOG, nullptr, "%x|db_get_from_rr|60", rc);
      failed = rc;
      return false;
    }
    return sf::list_add(list, capacity, rec.target_name);
  });
  if (failed || !whole) {
    co_free_int(ctx, list, "sf_rr_trg_list");
    return co_trc_fn_.ret(failed ? failed : SF_RC_NOT_BUILT);
  }
  *targets = list;
  return co_trc_fn_.ret(undefined ? SF_RC_UNDEFINED : 0);
}

uint16_t sf_get_index(CO_CTX ctx, const void* group, int32_t* indexes) {
  CO_TRACE_FUNCTION(ctx);
  const auto* g = static_cast<const uint8_t*>(group);
  const uint16_t count = co::bytes::load16le(g + 148);
  const std::string group_name(co::bytes::field_get(reinterpret_cast<const char*>(g), SF_NAME_LEN));
  for (uint32_t i = 0; i < count; ++i) {
    const char* member = reinterpret_cast<const char*>(g) + SF_GROUP_HEAD + size_t{i} * SF_NAME_LEN;
    uint32_t number = 0;
    if (db_get_trg_index(ctx, member, &number) != 0) {
      indexes[i] = -1;
      if (group_name != "*")
        co_log2(ctx, KVXRB020E, nullptr, CO_MSG_LOG, nullptr, "%s|%s",
                std::string(co::bytes::field_get(member, SF_NAME_LEN)).c_str(), group_name.c_str());
      continue;
    }
    indexes[i] = static_cast<int32_t>(number);
  }
  return co_trc_fn_.ret(0);
}

void sf_sort_list(CO_CTX ctx, uint16_t db_id, uint16_t length, void* record) {
  CO_TRACE_FUNCTION(ctx);
  struct Layout {
    uint16_t db_id;
    uint32_t count_at, list_at, entry_len;
  };
  static constexpr Layout kLayouts[] = {
      {DB_TRG, 700, 988, 162}, {DB_PRM, 64, 68, 62},  {DB_SHT, 64, 68, 62},
      {DB_TG, 148, 152, 64},   {DB_DTG, 148, 4396, 64}, {DB_THW, 64, 68, 162},
  };
  const auto* layout = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                    [&](const Layout& l) { return l.db_id == db_id; });
  if (layout == std::end(kLayouts) || length <= layout->list_at) return;
  auto* rec = static_cast<uint8_t*>(record);
  if (db_id == DB_TRG && (rec[offsetof(TRG_CNTL, type)] & DB_TARGET_REMOTE)) return;
  const uint32_t count = co::bytes::load16le(rec + layout->count_at);
  if (length < layout->list_at + uint64_t{count} * layout->entry_len) return;
  sf::sort_entries(rec + layout->list_at, count, layout->entry_len);
}
