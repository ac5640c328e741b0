// update_ips: an installation parameter list merged in memory and written
// back whole.
//
// List record (DB_TARGET_PARMS; a target's, type 5, or the shared tokens,
// type 32, keyed by the workstation name):
//   0 key name[64]   64 count u16 (at most 1000)   66 reserved[2]
//   68 entries of 62 bytes {name 12, value 50}
// Read: the head with 'QE' list flags 1 (record length 62812, 68 bytes),
// then the entries in pieces of at most 478 (list flags 2, OR 4 on the
// last), or one closing query when there are none. Write: 'AE' action 1
// (new) or 2 (replace), the head alone as the first piece, then the
// entries in pieces of at most 478.
//
// Invariants:
//  1. The stored count is read through the bounded reader and checked
//     against 1000 before an entry is read: a larger count is a corrupt
//     record and nothing is written.
//  2. Nothing is written when a read fails or the shared tokens are full;
//     the server keeps the old list until the last piece of the write.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/qlon_params.h"
#include "cli/qlon_pieces.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/reader.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kIpsRecParms = 5, kRecShared = 32;
constexpr uint16_t kRecordLen = sizeof(DB_TARGET_PARMS);
constexpr uint16_t kHeadLen = offsetof(DB_TARGET_PARMS, parm);
constexpr uint16_t kEntryLen = sizeof(DB_TRG_PARM);
constexpr uint16_t kPieceEntries = 478, kPieceLen = kPieceEntries * kEntryLen;
static_assert(kHeadLen == 68 && kPieceLen == 29636);
constexpr uint16_t kIpsQeAround = RB_QE_DATA + 3, kAeBlockLen = kAeData + 1 + kPieceLen;
constexpr uint16_t kIpsActionAdd = 1, kIpsActionReplace = 2;
constexpr uint16_t kRcTargetFull = 57, kRcSharedFull = 570, kRcTargetMissing = 260, kRcSharedMissing = 571;

// The list being changed: which record, its key and its entries.
struct ParmList {
  bool shared = false;
  std::string key;
  bool exists = false;
  uint8_t head[kHeadLen] = {};
  std::vector<DB_TRG_PARM> entries;
};

std::string_view name_of(const DB_TRG_PARM& p) { return bytes::field_get(p.name, sizeof p.name); }

const char* record_kind(const ParmList& list) { return list.shared ? "shared tokens" : "installation parameter"; }

// The entries behind a head that said `count`.
uint16_t read_entries(CO_CTX ctx, uint8_t* block, ParmList& list, uint16_t count) {
  if (count == 0) {
    // Only to release the server's copy of the record: nothing comes back.
    const uint16_t rc = clim_qe_next(ctx, block, kIpsQeAround + 1, kListLast, 0);
    if (rc == 0 || rc == RB_NO_MORE || rc == RB_RC_SHORT_BLOCK) return 0;
    return handle_rbapi_rc(ctx, rc, nullptr);
  }
  list.entries.resize(count);
  auto* out = reinterpret_cast<uint8_t*>(list.entries.data());
  return clim_qe_read(ctx, block, true, {out, size_t{count} * kEntryLen}, kPieceLen, 0, record_kind(list),
                      list.key.c_str());
}

uint16_t read_list(CO_CTX ctx, ParmList& list) {
  uint8_t* block = clim_block(ctx, list.shared ? Rblk::qe_sht : Rblk::qe_prm);
  if (block == nullptr) return kRcNoMemory;
  const uint16_t type = list.shared ? kRecShared : kIpsRecParms;
  clim_qe_start(ctx, block, kHeadLen + kIpsQeAround, type, kRecordLen, kHeadLen, kListFirst, list.key.c_str());
  issue_rbapi(ctx, block);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kRbNotFound) {
    CL_TRC(ctx, 3, "update_ips", "No previous IPs");
    bytes::field_put(reinterpret_cast<char*>(list.head), 64, list.key);
    return 0;
  }
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> head;
  if (!clim_qe_piece(block, kHeadLen + kIpsQeAround, kHeadLen, head))
    return clim_corrupt_record(ctx, record_kind(list), list.key.c_str(), "a head other than the one asked for");
  co::ByteReader r(head.data(), head.size());
  uint16_t count = 0;
  if (!r.seek(offsetof(DB_TARGET_PARMS, num_parms)) || !r.u16(count) || count > DB_MAX_TRG_PARMS)
    return clim_corrupt_record(ctx, record_kind(list), list.key.c_str(), "a count above 1000");
  std::copy(head.begin(), head.end(), list.head);
  list.exists = true;
  return read_entries(ctx, block, list, count);
}

DB_TRG_PARM* find(ParmList& list, std::string_view name) {
  auto at = std::find_if(list.entries.begin(), list.entries.end(),
                         [&](const DB_TRG_PARM& p) { return name_of(p) == name; });
  return at == list.entries.end() ? nullptr : &*at;
}

// Adds or replaces each item: 0, 57 (a target list full; the others go on)
// or 570 (the shared tokens full: nothing may be written).
uint16_t merge(CO_CTX ctx, ParmList& list, const DB_TRG_PARM* items, uint16_t count) {
  uint16_t rc = 0;
  for (const DB_TRG_PARM& item : std::span(items, count)) {
    if (DB_TRG_PARM* found = find(list, name_of(item))) {
      std::memcpy(found->value, item.value, sizeof found->value);
    } else if (list.entries.size() < DB_MAX_TRG_PARMS) {
      list.entries.push_back(item);
    } else if (list.shared) {
      return CLIM_ERROR(ctx, kRcSharedFull, "%u", unsigned{DB_MAX_TRG_PARMS});
    } else {
      rc = CLIM_ERROR(ctx, kRcTargetFull, "%s|%u", list.key.c_str(), unsigned{DB_MAX_TRG_PARMS});
    }
  }
  return rc;
}

// Removes each named item; the last entry takes the place of the one
// removed. A name not in the list is a warning only.
void remove(CO_CTX ctx, ParmList& list, const char* const* names, uint16_t count) {
  for (const char* name : std::span(names, count)) {
    if (DB_TRG_PARM* found = find(list, bytes::field_get(name, sizeof(DB_TRG_PARM::name)))) {
      *found = list.entries.back();
      list.entries.pop_back();
    } else if (list.shared) {
      CLIM_ERROR(ctx, kRcSharedMissing, "%s", name);
    } else {
      CLIM_ERROR(ctx, kRcTargetMissing, "%s|%s", name, list.key.c_str());
    }
  }
}

uint16_t write_list(CO_CTX ctx, ParmList& list) {
  co::TaskMemory memory(ctx, kAeBlockLen, list.shared ? "rblk_ae_sht" : "rblk_ae_prm");
  if (memory.get() == nullptr) return CLIM_ERROR(ctx, kRcNoMemory);
  std::vector<uint8_t> record(kHeadLen + list.entries.size() * kEntryLen);
  std::copy(std::begin(list.head), std::end(list.head), record.begin());
  bytes::store16le(record.data() + offsetof(DB_TARGET_PARMS, num_parms), static_cast<uint16_t>(list.entries.size()));
  const auto* entries = reinterpret_cast<const uint8_t*>(list.entries.data());
  std::copy(entries, entries + list.entries.size() * kEntryLen, record.begin() + kHeadLen);
  const ClimAeRecord rec{list.exists ? kIpsActionReplace : kIpsActionAdd, list.shared ? kRecShared : kIpsRecParms};
  return clim_ae_write(ctx, memory.get<uint8_t>(), rec, record, kHeadLen, kPieceLen, 0);
}

}  // namespace

uint16_t update_ips(CO_CTX ctx, const char* target, uint16_t delete_flag, uint16_t count, const void* items,
                    uint16_t list_kind) {
  ParmList list;
  list.shared = list_kind != kTargetList;
  if (list.shared) {
    char server[64] = {};
    co_get_target(ctx, server, nullptr);
    list.key = bytes::field_get(server, sizeof server);
  } else {
    list.key = target;
  }
  if (uint16_t rc = read_list(ctx, list); rc != 0) return rc;
  uint16_t rc = 0;
  if (delete_flag != 0) {
    remove(ctx, list, static_cast<const char* const*>(items), count);
  } else {
    rc = merge(ctx, list, static_cast<const DB_TRG_PARM*>(items), count);
    if (rc == kRcSharedFull) return rc;
  }
  const uint16_t written = write_list(ctx, list);
  return written != 0 ? written : rc;
}
