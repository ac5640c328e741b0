// The merges of automatic target registration: an incoming configuration,
// parameter list or hardware list into what this server holds, and the
// split of a REN_RGN name.
//
// Configuration: a field is taken when the incoming record carries a value
// for it (a non-empty text, a non-zero key, type or mode, a byte other than
// 0xFF, a window whose first byte is not 0xFF); name, RGN, REN and managing
// server never change. The incoming type changes only the kind bits: the
// stored target stays remote (or local) whatever the sender calls it. A
// network configuration is taken when it names a protocol (an all-zero one
// means unchanged) other than the stored one, and never by a server.
//
// Lists: each incoming entry in order. A deletion entry ("__Deleted" for
// parameters, "__Deleted__" for hardware) removes the stored entry whose
// token is its value: the last stored entry takes its slot. A deletion
// entry meets only stored entries, so against an empty stored list it is
// kept like any token. Another entry replaces the value of the stored entry
// of its token, or is appended; a full list ends the merge with 48 and the
// caller stores nothing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rhpt/rhpt_autoreg.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kNameLen = 64;
constexpr size_t kRrPart = 8;
constexpr uint8_t kUnchanged = 0xFF;
constexpr uint8_t kKindBits = DB_TARGET_LOCAL | DB_TARGET_REMOTE;
constexpr char kParmDeleted[] = "__Deleted";
constexpr char kHwDeleted[] = "__Deleted__";

template <size_t N>
void take_text(char (&stored)[N], const char (&incoming)[N]) {
  if (incoming[0] != '\0') std::memcpy(stored, incoming, N);
}

template <typename T>
void take_if(T& stored, const T& incoming, bool carried) {
  if (carried) stored = incoming;
}

// A wide text back to at most 8 bytes, never cutting a character.
void narrow(CO_CTX ctx, const std::vector<co_wchar>& wide, char* out) {
  char buf[kRrPart + 1] = {};
  co_wcstombs(ctx, buf, wide.data(), kRrPart);
  std::memcpy(out, buf, kRrPart);
}

template <typename Entry>
void remove_slot(Entry* list, uint16_t& count, uint16_t at) {
  if (at + 1 != count) list[at] = list[count - 1];
  std::memset(&list[count - 1], 0, sizeof(Entry));
  --count;
}

std::string target_name(const char* field) { return std::string(bytes::field_get(field, kNameLen)); }

}  // namespace

uint16_t get_rgn_ren(CO_CTX ctx, const char* name, char* rgn, char* ren, uint16_t missing_msg) {
  CO_TRACE_FUNCTION(ctx);
  const std::string text(bytes::field_get(name, kNameLen));
  std::vector<co_wchar> wide;
  try {
    wide.assign(text.size() + 1, 0);
  } catch (const std::bad_alloc&) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "get_rgn_ren",
            static_cast<unsigned long>(sizeof(co_wchar) * (text.size() + 1)));
    return co_trc_fn_.ret(AR_RC_SEVERE);
  }
  co_mbstowcs(ctx, wide.data(), text.c_str(), static_cast<uint16_t>(wide.size()));
  const co_wchar* first = co_wcschr(ctx, wide.data(), L'_');
  if (!first) {
    co_log2(ctx, missing_msg, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s", text.c_str());
    return co_trc_fn_.ret(AR_RC_BAD_NAME);
  }
  const co_wchar* after = first + 1;
  const co_wchar* second = co_wcschr(ctx, after, L'_');
  const co_wchar* end = second ? second : after + co_wcslen(ctx, after);
  std::vector<co_wchar> ren_w(static_cast<const co_wchar*>(wide.data()), first), rgn_w(after, end);
  ren_w.push_back(0);
  rgn_w.push_back(0);
  narrow(ctx, ren_w, ren);
  narrow(ctx, rgn_w, rgn);
  return co_trc_fn_.ret(0);
}

uint16_t get_trg_updates(CO_CTX ctx, DB_TARGET_CONFIG* stored, const DB_TARGET_CONFIG* incoming) {
  CO_TRACE_FUNCTION(ctx);
  TRG_CNTL& s = stored->fixed;
  const TRG_CNTL& in = incoming->fixed;
  take_text(s.description, in.description);
  take_if(s.trg_acc_keys, in.trg_acc_keys, in.trg_acc_keys != 0);
  if (in.type != 0) s.type = static_cast<uint8_t>((in.type & ~kKindBits) | (s.type & kKindBits));
  take_if(s.os_code, in.os_code, in.os_code != kUnchanged);
  take_if(s.mode, in.mode, in.mode != 0);
  for (size_t w = 0; w < 2; ++w) {
    take_if(s.windows[w].start, in.windows[w].start, in.windows[w].start.hour != kUnchanged);
    take_if(s.windows[w].end, in.windows[w].end, in.windows[w].end.hour != kUnchanged);
  }
  take_if(s.log[0], in.log[0], in.log[0] != kUnchanged);
  take_if(s.log[1], in.log[1], in.log[1] != kUnchanged);
  take_text(s.password, in.password);
  take_text(stored->lan_address, incoming->lan_address);
  take_text(stored->customer, incoming->customer);
  take_text(stored->contact_name, incoming->contact_name);
  take_text(stored->contact_phone, incoming->contact_phone);
  take_text(stored->manager_name, incoming->manager_name);
  take_text(stored->manager_address, incoming->manager_address);
  const uint16_t protocol = incoming->network_config.protocol;
  if (protocol != 0 && protocol != stored->network_config.protocol && !(s.type & DB_SERVER))
    stored->network_config = incoming->network_config;

  auto old_hw = std::unique_ptr<DB_TARGET_HW>(new (std::nothrow) DB_TARGET_HW());
  auto new_hw = std::unique_ptr<DB_TARGET_HW>(new (std::nothrow) DB_TARGET_HW());
  if (!old_hw || !new_hw) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "get_trg_updates",
            static_cast<unsigned long>(sizeof(DB_TARGET_HW)));
    return co_trc_fn_.ret(AR_RC_SEVERE);
  }
  auto hw_of = [&](DB_TARGET_HW& hw, const DB_TARGET_CONFIG& from) {
    std::memcpy(hw.target_name, s.target_name, kNameLen);
    hw.num_hw = std::min(from.num_hw, DB_MAX_HW_PARMS);
    std::memcpy(hw.hw, from.hw, sizeof hw.hw);
  };
  hw_of(*old_hw, *stored);
  hw_of(*new_hw, *incoming);
  const uint16_t rc = upd_hw(ctx, old_hw.get(), new_hw.get());
  stored->num_hw = old_hw->num_hw;
  std::memcpy(stored->hw, old_hw->hw, sizeof stored->hw);
  return co_trc_fn_.ret(rc);
}

uint16_t upd_parms(CO_CTX ctx, DB_TARGET_PARMS* stored, const DB_TARGET_PARMS* incoming) {
  CO_TRACE_FUNCTION(ctx);
  stored->num_parms = std::min(stored->num_parms, DB_MAX_TRG_PARMS);
  for (const DB_TRG_PARM& e : std::span(incoming->parm, std::min(incoming->num_parms, DB_MAX_TRG_PARMS))) {
    const std::string_view token = bytes::field_get(e.name);
    if (token == kParmDeleted && stored->num_parms > 0) {
      for (uint16_t i = 0; i < stored->num_parms;) {
        if (bytes::field_get(stored->parm[i].name) == bytes::field_get(e.value))
          remove_slot(stored->parm, stored->num_parms, i);
        else
          ++i;
      }
      continue;
    }
    DB_TRG_PARM* end = stored->parm + stored->num_parms;
    DB_TRG_PARM* found =
        std::find_if(stored->parm, end, [&](const DB_TRG_PARM& s) { return bytes::field_get(s.name) == token; });
    if (found != end) {
      bytes::field_put(found->value, bytes::field_get(e.value));
      continue;
    }
    if (stored->num_parms >= DB_MAX_TRG_PARMS) {
      co_log2(ctx, KVXRQ156W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s|%hd",
              target_name(stored->target_name).c_str(), static_cast<short>(DB_MAX_TRG_PARMS));
      return co_trc_fn_.ret(AR_RC_NOT_APPLIED);
    }
    DB_TRG_PARM& slot = stored->parm[stored->num_parms++];
    bytes::field_put(slot.name, token);
    bytes::field_put(slot.value, bytes::field_get(e.value));
  }
  return co_trc_fn_.ret(0);
}

uint16_t upd_hw(CO_CTX ctx, DB_TARGET_HW* stored, const DB_TARGET_HW* incoming) {
  CO_TRACE_FUNCTION(ctx);
  stored->num_hw = std::min(stored->num_hw, DB_MAX_HW_PARMS);
  constexpr size_t kField = sizeof(DB_HW_PARM::name);
  for (const DB_HW_PARM& e : std::span(incoming->hw, std::min(incoming->num_hw, DB_MAX_HW_PARMS))) {
    if (e.name[0] == '\0') continue;
    DB_HW_PARM* end = stored->hw + stored->num_hw;
    if (bytes::field_get(e.name) == kHwDeleted && stored->num_hw > 0) {
      DB_HW_PARM* gone =
          std::find_if(stored->hw, end, [&](const DB_HW_PARM& s) { return std::memcmp(s.name, e.value, kField) == 0; });
      if (gone != end)
        remove_slot(stored->hw, stored->num_hw, static_cast<uint16_t>(gone - stored->hw));
      continue;
    }
    DB_HW_PARM* found =
        std::find_if(stored->hw, end, [&](const DB_HW_PARM& s) { return std::memcmp(s.name, e.name, kField) == 0; });
    if (found != end) {
      std::memcpy(found->value, e.value, kField);
      continue;
    }
    if (stored->num_hw >= DB_MAX_HW_PARMS) {
      co_log2(ctx, KVXRQ157W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s|%hd",
              target_name(stored->target_name).c_str(), static_cast<short>(DB_MAX_HW_PARMS));
      return co_trc_fn_.ret(AR_RC_NOT_APPLIED);
    }
    stored->hw[stored->num_hw++] = e;
  }
  return co_trc_fn_.ret(0);
}

uint16_t remove_del_tksw(CO_CTX ctx, DB_TARGET_PARMS* parms) {
  CO_TRACE_FUNCTION(ctx);
  DB_TRG_PARM* end = parms->parm + std::min(parms->num_parms, DB_MAX_TRG_PARMS);
  DB_TRG_PARM* kept = std::remove_if(parms->parm, end, [](const DB_TRG_PARM& e) {
    return bytes::field_get(e.name) == kParmDeleted;
  });
  std::fill(kept, end, DB_TRG_PARM{});
  parms->num_parms = static_cast<uint16_t>(kept - parms->parm);
  return co_trc_fn_.ret(0);
}

void remove_del_tkhw(CO_CTX ctx, DB_TARGET_HW* hw) {
  CO_TRACE_FUNCTION(ctx);
  DB_HW_PARM* end = hw->hw + std::min(hw->num_hw, DB_MAX_HW_PARMS);
  DB_HW_PARM* kept =
      std::remove_if(hw->hw, end, [](const DB_HW_PARM& e) { return bytes::field_get(e.name) == kHwDeleted; });
  std::fill(kept, end, DB_HW_PARM{});
  hw->num_hw = static_cast<uint16_t>(kept - hw->hw);
}
