// Change reducers of the registration reports: what an update report of a
// target carries is what changed, not the whole record.
//
// Target configuration: every field of the new record that equals the
// stored one is cleared; the name stays, so the report names its target.
// The hardware list counts as one field.
//
// Hardware and parameter lists: the new list is reduced to the entries that
// are new or whose value changed, followed by one entry for each name that
// the stored list had and the new one lacks, valued "__Deleted__"
// (hardware) or "__Deleted" (parameters). Names compare exactly. A list
// never grows past its capacity: deletions that do not fit are dropped.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rh/rh_sched.h"

namespace {

struct Field {
  size_t offset;
  size_t size;
};

// Every field of DB_TARGET_CONFIG after the name, the table-only status part
// and the server number excepted.
constexpr Field kConfigFields[] = {
    {offsetof(TRG_CNTL, description), sizeof(TRG_CNTL::description)},
    {offsetof(TRG_CNTL, rr), sizeof(TRG_CNTL::rr)},
    {offsetof(TRG_CNTL, trg_acc_keys), sizeof(TRG_CNTL::trg_acc_keys)},
    {offsetof(TRG_CNTL, type), 1},
    {offsetof(TRG_CNTL, os_code), 1},
    {offsetof(TRG_CNTL, mode), 1},
    {offsetof(TRG_CNTL, mob_status), 1},
    {offsetof(TRG_CNTL, windows), sizeof(TRG_CNTL::windows)},
    {offsetof(TRG_CNTL, log), sizeof(TRG_CNTL::log)},
    {offsetof(TRG_CNTL, password), sizeof(TRG_CNTL::password)},
    {offsetof(DB_TARGET_CONFIG, server_name), sizeof(DB_TARGET_CONFIG::server_name)},
    {offsetof(DB_TARGET_CONFIG, lan_address), sizeof(DB_TARGET_CONFIG::lan_address)},
    {offsetof(DB_TARGET_CONFIG, customer), sizeof(DB_TARGET_CONFIG::customer)},
    {offsetof(DB_TARGET_CONFIG, contact_name), sizeof(DB_TARGET_CONFIG::contact_name)},
    {offsetof(DB_TARGET_CONFIG, contact_phone), sizeof(DB_TARGET_CONFIG::contact_phone)},
    {offsetof(DB_TARGET_CONFIG, manager_name), sizeof(DB_TARGET_CONFIG::manager_name)},
    {offsetof(DB_TARGET_CONFIG, manager_address), sizeof(DB_TARGET_CONFIG::manager_address)},
    {offsetof(DB_TARGET_CONFIG, network_config), sizeof(DB_TARGET_CONFIG::network_config)},
    {offsetof(DB_TARGET_CONFIG, num_hw), sizeof(DB_TARGET_CONFIG) - offsetof(DB_TARGET_CONFIG, num_hw)},
};

// The list reduction over entries with a name and a value field.
template <typename Entry, size_t NameLen, size_t ValueLen>
uint16_t reduce(Entry* fresh, uint16_t& fresh_count, const Entry* stored, uint16_t stored_count, uint16_t capacity,
                std::string_view deleted_mark) {
  auto name = [](const Entry& e) { return co::bytes::field_get(e.name, NameLen); };
  auto value = [](const Entry& e) { return co::bytes::field_get(e.value, ValueLen); };
  fresh_count = std::min(fresh_count, capacity);
  stored_count = std::min(stored_count, capacity);
  std::vector<Entry> out;
  out.reserve(capacity);
  for (uint16_t i = 0; i < fresh_count; ++i) {
    const Entry* old = std::find_if(stored, stored + stored_count, [&](const Entry& s) { return name(s) == name(fresh[i]); });
    if (old == stored + stored_count || value(*old) != value(fresh[i])) out.push_back(fresh[i]);
  }
  for (uint16_t i = 0; i < stored_count && out.size() < capacity; ++i) {
    const bool kept = std::any_of(fresh, fresh + fresh_count, [&](const Entry& f) { return name(f) == name(stored[i]); });
    if (kept) continue;
    Entry gone{};
    std::memcpy(gone.name, stored[i].name, NameLen);
    co::bytes::field_put(gone.value, ValueLen, deleted_mark);
    out.push_back(gone);
  }
  std::fill(fresh, fresh + capacity, Entry{});
  std::copy(out.begin(), out.end(), fresh);
  fresh_count = static_cast<uint16_t>(out.size());
  return 0;
}

}  // namespace

void get_trg_changes(CO_CTX ctx, DB_TARGET_CONFIG* change, const DB_TARGET_CONFIG* stored) {
  CO_TRACE_FUNCTION(ctx);
  auto* out = reinterpret_cast<std::byte*>(change);
  const auto* old = reinterpret_cast<const std::byte*>(stored);
  for (const Field& f : kConfigFields)
    if (std::memcmp(out + f.offset, old + f.offset, f.size) == 0) std::memset(out + f.offset, 0, f.size);
}

void get_trg_hw_changes(CO_CTX ctx, DB_TARGET_HW* fresh, const DB_TARGET_HW* stored) {
  CO_TRACE_FUNCTION(ctx);
  reduce<DB_HW_PARM, sizeof(DB_HW_PARM::name), sizeof(DB_HW_PARM::value)>(
      fresh->hw, fresh->num_hw, stored->hw, stored->num_hw, DB_MAX_HW_PARMS, "__Deleted__");
}

uint16_t get_trg_tk_changes(CO_CTX ctx, DB_TARGET_PARMS* fresh, const DB_TARGET_PARMS* stored) {
  CO_TRACE_FUNCTION(ctx);
  try {
    return co_trc_fn_.ret(reduce<DB_TRG_PARM, sizeof(DB_TRG_PARM::name), sizeof(DB_TRG_PARM::value)>(
        fresh->parm, fresh->num_parms, stored->parm, stored->num_parms, DB_MAX_TRG_PARMS, "__Deleted"));
  } catch (const std::bad_alloc&) {
    return co_trc_fn_.ret(0x3016);
  }
}
