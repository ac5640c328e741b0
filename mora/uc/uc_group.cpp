// Expansion of a name into its targets (uc_status.h). The name is asked
// for as a target, then as a static group, then as a dynamic group ('QE'
// of record types 4, 6 and 31; 0x2002 moves on to the next kind).
//
// A static group is read whole into the group buffer (152-byte head, then
// 64-byte member names) in 'QE' pieces before any target is offered; a
// dynamic group's targets are offered as each 'LD' answer brings them.
// Every count and length of an answer is checked against the block and the
// buffer before a byte is copied: a group longer than the buffer is refused
// whole, so that no caller acts on part of a group as if it were all of it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kBlockLen = 29696;
constexpr uint16_t kGroupHead = 152;
constexpr uint16_t kMemberLen = 64;
constexpr uint32_t kGroupBufLen = kGroupHead + TG_MAX_MEMBERS * kMemberLen;  // 64152
constexpr uint16_t kPieceMax = 29649;
constexpr uint16_t kTargetRecLen = 21724, kTargetWanted = 192;
constexpr uint16_t kDynGroupLen = 4396;
constexpr uint16_t kModeFirst = 1, kModeNext = 2, kModeLast = 4;
constexpr uint16_t kDynFirstWanted = 203, kDynNextWanted = 204;

// A 64-byte name field as a NUL-terminated text.
std::string name_of(const uint8_t* field) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(field), kMemberLen));
}

// One 'QE' for `name` as a record of `type`, in a single request.
uint16_t query_name(CO_CTX ctx, uint8_t* block, const uint8_t* session, std::string_view name, uint16_t type,
                    uint16_t size, uint16_t wanted) {
  cc_rb_init(block, RB_QUERY_ENTRY, kBlockLen, session);
  bytes::store16le(block + RB_QE_REC_TYPE, type);
  bytes::store16le(block + RB_QE_REC_SIZE, size);
  bytes::store16le(block + RB_QE_WANTED, wanted);
  bytes::store16le(block + RB_QE_KEY_KIND, 1);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_QE_DATA, kMemberLen, name);
  return cc_send_rb(ctx, block);
}

// The static group's whole record into `group`, piece by piece; `members`
// is the count its head gave. The block of a later piece is the answer of
// the one before (it carries the server's handle of the record copy).
uint16_t read_group(CO_CTX ctx, uint8_t* block, const uint8_t* session, std::string_view name, uint16_t members,
                    uint8_t* group, std::vector<std::string>& targets) {
  const uint32_t total = kGroupHead + uint32_t{members} * kMemberLen;
  uint32_t received = 0;
  while (received < total) {
    const auto wanted = static_cast<uint16_t>(std::min<uint32_t>(kPieceMax, total - received));
    if (received == 0) {
      cc_rb_init(block, RB_QUERY_ENTRY, kBlockLen, session);
      bytes::store16le(block + RB_QE_KEY_KIND, 1);
      bytes::field_put(reinterpret_cast<char*>(block) + RB_QE_DATA, kMemberLen, name);
    }
    const uint16_t mode = (received == 0 ? kModeFirst : kModeNext) | (received + wanted == total ? kModeLast : 0);
    bytes::store16le(block + RB_OFF_LIST_FLAGS, mode);
    bytes::store16le(block + RB_QE_REC_TYPE, DB_TG);
    bytes::store16le(block + RB_QE_REC_SIZE, static_cast<uint16_t>(total));
    bytes::store16le(block + RB_QE_WANTED, wanted);
    const uint16_t rc = cc_send_rb(ctx, block);
    if (rc != 0 && rc != RB_NO_MORE) return rc;
    const uint16_t got = bytes::load16le(block + RB_QE_WANTED);
    if (got > wanted) return RB_RC_SHORT_BLOCK;
    std::copy_n(block + RB_QE_DATA, got, group + received);
    received += got;
    if (rc == RB_NO_MORE || got == 0) break;
  }
  // Only members whose names came whole are offered.
  const uint32_t whole = received < kGroupHead ? 0 : (received - kGroupHead) / kMemberLen;
  for (uint32_t i = 0; i < std::min<uint32_t>(whole, members); ++i)
    targets.push_back(name_of(group + kGroupHead + i * kMemberLen));
  return 0;
}

// Offers each target of a dynamic group as the 'LD' answers bring them.
uint16_t unwrap_dynamic_group(CO_CTX ctx, uc_unwrap_fn callback, void* user_data, std::string_view name,
                              const uint8_t* session) {
  RbBlock memory(ctx, RB_LIST_DYNENTRIES, kBlockLen, session, "uc_unwrap_dyn_memory");
  uint8_t* block = memory.data();
  if (block == nullptr) return UC_ERR_NO_MEMORY;
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeFirst);
  bytes::store16le(block + RB_LS_COUNT, kDynFirstWanted);
  bytes::store16le(block + RB_LS_TYPE, DB_DTG);
  bytes::store16le(block + RB_LS_ENTRY_LEN, RB_LD_ENTRY_LEN);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_LS_ENTRIES, kMemberLen, name);
  uint16_t result = 0;
  for (bool first = true;; first = false) {
    const uint16_t rc = cc_send_rb(ctx, block);
    if (rc != 0 && rc != RB_NO_MORE && rc != DBE_SMALL_LIST) {
      co_trc2(ctx, 5, TRC_UC, "unwrap_dynamic_group", "ERROR in rb_api rc=%hx  ", rc);
      return rc;
    }
    size_t from = RB_LS_ENTRIES;
    if (first) {
      if (bytes::load16le(block + RB_LS_ENTRIES + TG_COUNT_OFF) == 0) {
        co_trc2(ctx, 3, TRC_UC, "unwrap_dynamic_group", "No tgts found in the dynamic group");
        return 0;
      }
      from += RB_LD_HEAD_LEN;
    }
    const uint16_t count = bytes::load16le(block + RB_LS_COUNT);
    if (size_t{count} * RB_LD_ENTRY_LEN > kBlockLen - from) return RB_RC_SHORT_BLOCK;
    for (uint16_t i = 0; i < count; ++i) {
      const std::string target = name_of(block + from + size_t{i} * RB_LD_ENTRY_LEN);
      result = callback(ctx, user_data, target.c_str());
      if (result == UC_ERR_STOP) return result;
      if (result == UC_ERR_CONT)
        co_trc2(ctx, 3, TRC_UC, "unwrap_dynamic_group", "function returned UC_ERR_CONT for the target %s",
                target.c_str());
    }
    if (rc == DBE_SMALL_LIST) result = DBE_SMALL_LIST;
    // A list that brings nothing more would be asked for forever.
    if (rc == RB_NO_MORE || (rc == 0 && count == 0)) return result;
    bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeNext);
    bytes::store16le(block + RB_LS_COUNT, kDynNextWanted);
  }
}

// The targets of `name` when it is a target or a static group; `dynamic`
// when it is a dynamic group.
uint16_t list_targets(CO_CTX ctx, uint8_t* block, uint8_t* group, const uint8_t* session, std::string_view name,
                      std::vector<std::string>& targets, bool& dynamic) {
  uint16_t rc = query_name(ctx, block, session, name, DB_TRG, kTargetRecLen, kTargetWanted);
  if (rc == 0) {
    targets.push_back(name_of(block + RB_QE_DATA));
    return 0;
  }
  if (rc != DBE_NOT_FOUND) return rc;
  rc = query_name(ctx, block, session, name, DB_TG, kGroupHead, kGroupHead);
  if (rc == 0) {
    const uint16_t members = bytes::load16le(block + RB_QE_DATA + TG_COUNT_OFF);
    if (members > TG_MAX_MEMBERS) {
      co_trc2(ctx, 5, TRC_UC, "uc_unwrap_group", "the group %.64s has %hu members, more than a group holds",
              std::string(name).c_str(), members);
      return DBE_SMALL_BUFFER;
    }
    return read_group(ctx, block, session, name, members, group, targets);
  }
  if (rc != DBE_NOT_FOUND) return rc;
  rc = query_name(ctx, block, session, name, DB_DTG, kDynGroupLen, kDynGroupLen);
  if (rc == 0) dynamic = true;
  return rc == DBE_NOT_FOUND ? UC_ERR_NOT_TRG_GRP : rc;
}

}  // namespace

uint16_t uc_unwrap_group(CO_CTX ctx, uc_unwrap_fn callback, void* user_data, const char* name,
                         const uint8_t* session) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  TaskBuffer block_memory(ctx, kBlockLen, "uc_unwrap_group_memory");
  if (block_memory.get() == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  TaskBuffer group_memory(ctx, kGroupBufLen, "uc_unwrap_trg_group_memory");
  if (group_memory.get() == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  const std::string_view group_name = bytes::field_get(name, kMemberLen);
  std::vector<std::string> targets;
  bool dynamic = false;
  if (uint16_t rc = list_targets(ctx, block_memory.get<uint8_t>(), group_memory.get<uint8_t>(), session, group_name,
                                 targets, dynamic))
    return co_trc_fn_.quit(rc);
  if (dynamic) return co_trc_fn_.ret(unwrap_dynamic_group(ctx, callback, user_data, group_name, session));
  bool any_cont = false;
  for (const std::string& target : targets) {
    const uint16_t rc = callback(ctx, user_data, target.c_str());
    if (rc == UC_ERR_STOP) return co_trc_fn_.ret(rc);
    any_cont |= rc == UC_ERR_CONT;
  }
  return co_trc_fn_.ret(any_cont ? UC_ERR_CONT : 0);
}
