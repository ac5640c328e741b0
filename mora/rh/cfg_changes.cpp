// Change records of the registration reports: what an update report of a
// local target carries is what changed, not the whole record.
//
// Configuration change record (a DB_TARGET_CONFIG): name, RGN, REN and the
// managing server are always set; a field that did not change carries its
// "unchanged" value: empty texts, 0 in access key, type and mode, 0xFF in
// the operating system, API trace, log level and the first byte of each
// window, an all-zero network configuration. Its hardware list holds only
// the changes.
//
// Change lists (hardware and parameters): the new and changed entries in
// the new list's order, then one deletion entry for each token the old
// list had and the new one lacks: token "__Deleted__" (hardware) or
// "__Deleted" (parameters), value the removed token.
//
// A change list can be longer than its record (a list replaced by other
// tokens is all new entries plus all deletions). It is never written past
// the record: a list that does not fit is split into two records, the
// deletions first and then the new and changed entries. Each part fits,
// since neither can be longer than a list, and the receiver, applying them
// in that order, never holds more than the new list in between. A caller
// that gives no second record gets the list cut at the capacity.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/rh_sched.h"

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kUnchanged = 0xFF;
constexpr size_t kHwCompare = sizeof(DB_HW_PARM::name);  // whole 81-byte fields
constexpr std::string_view kHwDeleted = "__Deleted__";
constexpr std::string_view kParmDeleted = "__Deleted";

template <typename Entry>
struct ChangeList {
  std::vector<Entry> changed;  // new and changed, in the new list's order
  std::vector<Entry> deleted;
};

bool same_hw_token(const DB_HW_PARM& a, const DB_HW_PARM& b) { return std::memcmp(a.name, b.name, kHwCompare) == 0; }
bool same_hw_value(const DB_HW_PARM& a, const DB_HW_PARM& b) { return std::memcmp(a.value, b.value, kHwCompare) == 0; }
bool same_parm_token(const DB_TRG_PARM& a, const DB_TRG_PARM& b) {
  return bytes::field_get(a.name) == bytes::field_get(b.name);
}
bool same_parm_value(const DB_TRG_PARM& a, const DB_TRG_PARM& b) {
  return std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

DB_HW_PARM hw_copy(const DB_HW_PARM& e) { return e; }
DB_TRG_PARM parm_copy(const DB_TRG_PARM& e) {
  // Token and value as texts: at most 11 and 49 characters.
  DB_TRG_PARM out{};
  bytes::field_put(out.name, sizeof out.name - 1, bytes::field_get(e.name));
  bytes::field_put(out.value, sizeof out.value - 1, bytes::field_get(e.value));
  return out;
}

template <typename Entry, typename SameToken, typename SameValue, typename Copy>
ChangeList<Entry> list_changes(const Entry* fresh, uint16_t n_fresh, const Entry* stored, uint16_t n_stored,
                               std::string_view deleted_mark, SameToken same_token, SameValue same_value, Copy copy) {
  ChangeList<Entry> out;
  for (const Entry& f : std::span(fresh, n_fresh)) {
    if (f.name[0] == '\0') continue;
    const Entry* old = std::find_if(stored, stored + n_stored, [&](const Entry& s) { return same_token(s, f); });
    if (old == stored + n_stored || !same_value(*old, f)) out.changed.push_back(copy(f));
  }
  for (const Entry& s : std::span(stored, n_stored)) {
    if (s.name[0] == '\0') continue;
    if (std::any_of(fresh, fresh + n_fresh, [&](const Entry& f) { return same_token(s, f); })) continue;
    Entry gone{};
    bytes::field_put(gone.name, deleted_mark);
    bytes::field_put(gone.value, sizeof gone.value - 1, bytes::field_get(s.name));
    out.deleted.push_back(gone);
  }
  return out;
}

// Writes the list into `list` (room for `capacity`) and, when it does not
// fit and `rest` is given, its second part into `rest`; returns the counts.
template <typename Entry>
void write_list(const ChangeList<Entry>& c, Entry* list, uint16_t& count, Entry* rest, uint16_t* rest_count,
                uint16_t capacity) {
  std::vector<Entry> first;
  const std::vector<Entry>* second = nullptr;
  if (c.changed.size() + c.deleted.size() <= capacity || rest == nullptr) {
    first = c.changed;
    first.insert(first.end(), c.deleted.begin(), c.deleted.end());
    if (first.size() > capacity) first.resize(capacity);
  } else {
    first = c.deleted;
    second = &c.changed;
  }
  std::fill(list, list + capacity, Entry{});
  std::copy(first.begin(), first.end(), list);
  count = static_cast<uint16_t>(first.size());
  if (rest_count) *rest_count = 0;
  if (second) {
    std::fill(rest, rest + capacity, Entry{});
    std::copy(second->begin(), second->end(), rest);
    *rest_count = static_cast<uint16_t>(second->size());
  }
}

ChangeList<DB_HW_PARM> hw_changes(const DB_HW_PARM* fresh, uint16_t n_fresh, const DB_HW_PARM* stored,
                                  uint16_t n_stored) {
  return list_changes(fresh, std::min(n_fresh, DB_MAX_HW_PARMS), stored, std::min(n_stored, DB_MAX_HW_PARMS),
                      kHwDeleted, same_hw_token, same_hw_value, hw_copy);
}

template <typename T>
void copy_if_differs(std::byte* out, const std::byte* fresh, const std::byte* old, size_t offset) {
  if (std::memcmp(fresh + offset, old + offset, sizeof(T)) != 0) std::memcpy(out + offset, fresh + offset, sizeof(T));
}

void copy_if_differs(std::byte* out, const std::byte* fresh, const std::byte* old, size_t offset, size_t size) {
  if (std::memcmp(fresh + offset, old + offset, size) != 0) std::memcpy(out + offset, fresh + offset, size);
}

// A change record with nothing changed: the markers set, the names of `of`.
void empty_change(DB_TARGET_CONFIG& out, const DB_TARGET_CONFIG& of) {
  std::memset(&out, 0, sizeof out);
  out.fixed.os_code = kUnchanged;
  out.fixed.log[0] = kUnchanged;
  out.fixed.log[1] = kUnchanged;
  for (DB_TIME_WINDOW& w : out.fixed.windows) w.start.hour = w.end.hour = kUnchanged;
  std::memcpy(out.fixed.target_name, of.fixed.target_name, sizeof out.fixed.target_name);
  std::memcpy(out.server_name, of.server_name, sizeof out.server_name);
  out.fixed.rr = of.fixed.rr;
}

struct TextField {
  size_t offset;
  size_t size;
};
constexpr TextField kContactTexts[] = {
    {offsetof(DB_TARGET_CONFIG, lan_address), sizeof(DB_TARGET_CONFIG::lan_address)},
    {offsetof(DB_TARGET_CONFIG, customer), sizeof(DB_TARGET_CONFIG::customer)},
    {offsetof(DB_TARGET_CONFIG, contact_name), sizeof(DB_TARGET_CONFIG::contact_name)},
    {offsetof(DB_TARGET_CONFIG, contact_phone), sizeof(DB_TARGET_CONFIG::contact_phone)},
    {offsetof(DB_TARGET_CONFIG, manager_name), sizeof(DB_TARGET_CONFIG::manager_name)},
    {offsetof(DB_TARGET_CONFIG, manager_address), sizeof(DB_TARGET_CONFIG::manager_address)},
};

void field_changes(DB_TARGET_CONFIG& change, const DB_TARGET_CONFIG& fresh, const DB_TARGET_CONFIG& old) {
  auto* out = reinterpret_cast<std::byte*>(&change);
  const auto* n = reinterpret_cast<const std::byte*>(&fresh);
  const auto* o = reinterpret_cast<const std::byte*>(&old);
  if (std::memcmp(n, o, offsetof(DB_TARGET_CONFIG, num_hw)) != 0) {
    if (std::memcmp(n, o, sizeof(TRG_CNTL)) != 0) {
      if (std::memcmp(n, o, offsetof(TRG_CNTL, windows)) != 0) {
        copy_if_differs(out, n, o, offsetof(TRG_CNTL, description), sizeof fresh.fixed.description);
        for (size_t at : {offsetof(TRG_CNTL, os_code), offsetof(TRG_CNTL, type), offsetof(TRG_CNTL, mode)})
          copy_if_differs<uint8_t>(out, n, o, at);
        copy_if_differs<uint32_t>(out, n, o, offsetof(TRG_CNTL, trg_acc_keys));
      }
      for (size_t w = 0; w < 4; ++w) copy_if_differs(out, n, o, offsetof(TRG_CNTL, windows) + 4 * w, 4);
      copy_if_differs<uint8_t>(out, n, o, offsetof(TRG_CNTL, log));
      copy_if_differs<uint8_t>(out, n, o, offsetof(TRG_CNTL, log) + 1);
      copy_if_differs(out, n, o, offsetof(TRG_CNTL, password), sizeof fresh.fixed.password);
    }
    for (const TextField& t : kContactTexts) copy_if_differs(out, n, o, t.offset, t.size);
  }
  copy_if_differs(out, n, o, offsetof(DB_TARGET_CONFIG, network_config), sizeof fresh.network_config);
}

}  // namespace

void get_trg_changes(CO_CTX ctx, DB_TARGET_CONFIG* change, const DB_TARGET_CONFIG* stored, DB_TARGET_CONFIG* rest) {
  CO_TRACE_FUNCTION(ctx);
  auto fresh = std::unique_ptr<DB_TARGET_CONFIG>(new (std::nothrow) DB_TARGET_CONFIG(*change));
  if (!fresh) {
    // The change record stays a full copy of the new record.
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof *change));
    if (rest) rest->num_hw = 0;
    return;
  }
  empty_change(*change, *fresh);
  field_changes(*change, *fresh, *stored);
  uint16_t rest_count = 0;
  DB_HW_PARM* rest_list = nullptr;
  if (rest) {
    empty_change(*rest, *fresh);
    rest_list = rest->hw;
  }
  write_list(hw_changes(fresh->hw, fresh->num_hw, stored->hw, stored->num_hw), change->hw, change->num_hw, rest_list,
             rest ? &rest_count : nullptr, DB_MAX_HW_PARMS);
  if (rest) rest->num_hw = rest_count;
}

uint16_t get_trg_hw_changes(CO_CTX ctx, DB_TARGET_HW* fresh, const DB_TARGET_HW* stored, DB_TARGET_HW* rest) {
  CO_TRACE_FUNCTION(ctx);
  const ChangeList<DB_HW_PARM> c = hw_changes(fresh->hw, fresh->num_hw, stored->hw, stored->num_hw);
  if (rest) std::memcpy(rest->target_name, fresh->target_name, sizeof rest->target_name);
  write_list(c, fresh->hw, fresh->num_hw, rest ? rest->hw : nullptr, rest ? &rest->num_hw : nullptr,
             DB_MAX_HW_PARMS);
  return co_trc_fn_.ret(0);
}

uint16_t get_trg_tk_changes(CO_CTX ctx, DB_TARGET_PARMS* fresh, const DB_TARGET_PARMS* stored,
                            DB_TARGET_PARMS* rest) {
  CO_TRACE_FUNCTION(ctx);
  try {
    const ChangeList<DB_TRG_PARM> c =
        list_changes(fresh->parm, std::min(fresh->num_parms, DB_MAX_TRG_PARMS), stored->parm,
                     std::min(stored->num_parms, DB_MAX_TRG_PARMS), kParmDeleted, same_parm_token, same_parm_value,
                     parm_copy);
    if (rest) std::memcpy(rest->target_name, fresh->target_name, sizeof rest->target_name);
    write_list(c, fresh->parm, fresh->num_parms, rest ? rest->parm : nullptr, rest ? &rest->num_parms : nullptr,
               DB_MAX_TRG_PARMS);
  } catch (const std::bad_alloc&) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof *fresh));
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  return co_trc_fn_.ret(0);
}
