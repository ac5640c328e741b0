// The plan record and its entry list (uc_plan.h): initialisation and
// release, default ids, the condition ids that tie an entry to the entries
// its condition names, and the plan's earliest start.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/cond.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plan.h"

namespace {

namespace bytes = co::bytes;

constexpr const char kSignature[] = "Quillon PLAN";
constexpr size_t kIdLen = 16;

// Where the catalog part keeps the workstation's CCSID and the words behind it.
constexpr size_t kCcsidAt = 0, kTextCpAt = 2, kMaxRecAt = 6;

// Ids are NUL-padded 16-byte fields; a caller's id may also be a shorter
// terminated text.
bool same_id(const char* a, const char* b) { return bytes::field_get(a, kIdLen) == bytes::field_get(b, kIdLen); }

// Removes every occurrence of `id` from a cond_req list, moving the names
// behind it up and clearing the slots freed.
void remove_cond_id(pln_cond_req& req, const char* id) {
  uint16_t kept = 0;
  const uint16_t n = req.number > UC_MAX_COND_REQ ? UC_MAX_COND_REQ : req.number;
  for (uint16_t i = 0; i < n; ++i)
    if (!same_id(req.id_names[i], id)) std::memmove(req.id_names[kept++], req.id_names[i], kIdLen);
  for (uint16_t i = kept; i < n; ++i) std::memset(req.id_names[i], 0, kIdLen);
  req.number = kept;
}

// The element named `id` among the list's elements up to the one named
// `last` (all when null).
DC_LIST_ELEMENT* find_up_to(const DC_LIST& list, const char* id, const char* last) {
  for (DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next) {
    const pln_block& b = uc_entry_of(e).block;
    if (same_id(b.id, id)) return e;
    if (last != nullptr && same_id(b.id, last)) break;
  }
  return nullptr;
}

bool has_date(const mrx_date& d) { return d.year != 0; }
bool has_time(const mrx_time& t) { return t.hour != CO_NO_HOUR; }

// Whether the found entry may start before the conditioned one must end,
// for a window in local time at the origin.
bool windows_consistent(CO_CTX ctx, const pln_block& found, const pln_block& conditioned) {
  if (conditioned.time_zone != 1) return true;
  const date_time& start = found.exec_time_wnd.notbef;
  const date_time& end = conditioned.exec_time_wnd.notaft;
  if (!has_date(start.date) || !has_date(end.date) || !has_time(start.time) || !has_time(end.time)) return true;
  const int16_t d = co_date_diff(ctx, &start.date, &end.date);
  if (d != 0) return d < 0;
  return co_time_diff(ctx, &start.time, &end.time) < 0;
}

}  // namespace

uint16_t uc_pln_ccsid(const pln_summary& plan) { return bytes::load16le(plan.cat.caller350 + kCcsidAt); }

uint16_t uc_init_pln(CO_CTX ctx, pln_summary* plan) {
  uc_ver_reg(ctx);
  std::memset(plan->signature, 0, sizeof plan->signature);
  std::memcpy(plan->signature, kSignature, sizeof kSignature - 1);
  plan->major_version = 1;
  plan->minor_version = 2;
  plan->entry_count = 0;
  plan->term_errlevel = 0;
  plan->cat.dak_mask = 0;
  plan->notbef = date_time{{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}};
  plan->list_block = DC_LIST{nullptr, nullptr};
  char lang[4] = {};
  co_get_lang_id(ctx, lang);
  std::memcpy(plan->cat.code_page, lang, sizeof plan->cat.code_page);
  bytes::store16le(plan->cat.caller350 + kCcsidAt, co_get_ccsid(ctx));
  bytes::store16le(plan->cat.caller350 + kTextCpAt, 0);
  bytes::store32le(plan->cat.caller350 + kMaxRecAt, 0);
  plan->cat.caller2460[0] = 2;
  plan->cat.caller2460[1] = 0;
  plan->cat.flag2462 = 0;
  return 0;
}

uint16_t uc_clear_pln(CO_CTX ctx, pln_summary* plan) {
  for (DC_LIST_ELEMENT* e = plan->list_block.first; e != nullptr; e = e->next) {
    pln_entry_info& entry = uc_entry_of(e);
    if (entry.vector != nullptr) co_free_int(ctx, entry.vector, "uc_clear_pln");
    entry.vector = nullptr;
  }
  co_free_list(ctx, &plan->list_block);
  return 0;
}

uint16_t set_default_id(CO_CTX, int32_t number, char* id) {
  char text[kIdLen] = {};
  std::snprintf(text, sizeof text, "$%05d", static_cast<int>(number));
  std::memcpy(id, text, std::strlen(text));
  return 0;
}

DC_LIST_ELEMENT* uc_find_entry(CO_CTX, const DC_LIST& list, const char* id) {
  return find_up_to(list, id, nullptr);
}

// Registers the conditioned entry with the entry an identifier names. A
// full list (32) refuses the 33rd registration and changes nothing. A check
// that is limited by last_id (the plan editor re-checking an entry) first
// drops the conditioned entry's earlier registration there, so that it is
// registered once and the entry's other ids stay.
uint16_t add_cond_id(CO_CTX ctx, void* arg, uint16_t kind, const void* identifier) {
  auto* parms = static_cast<cond_parms*>(arg);
  char id[kIdLen] = {};
  bytes::field_put(id, kIdLen, std::string_view(static_cast<const char*>(identifier)));
  if (kind == 0 || kind > CO_COND_TCOMP) return 0;
  DC_LIST_ELEMENT* e = find_up_to(parms->list_block, id, parms->last_id);
  if (e == nullptr) {
    co_log2(ctx, KVXUC274E, nullptr, CO_MSG_LOG, nullptr, "%s", id);
    return UC_PLN_LIST;
  }
  pln_block& found = uc_entry_of(e).block;
  if (!windows_consistent(ctx, found, parms->block)) return UC_PLN_ERRORS;
  pln_cond_req& req = found.cond_req;
  if (parms->last_id != nullptr) remove_cond_id(req, parms->block.id);
  if (req.number >= UC_MAX_COND_REQ) {
    co_log2(ctx, KVXUC275E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<short>(UC_MAX_COND_REQ));
    return UC_PLN_ERROR;
  }
  std::memcpy(req.id_names[req.number++], parms->block.id, kIdLen);
  return 0;
}

uint16_t delete_cond_id(CO_CTX ctx, const char* id, DC_LIST* list) {
  DC_LIST_ELEMENT* e = uc_find_entry(ctx, *list, id);
  if (e == nullptr) {
    co_log2(ctx, KVXUC274E, nullptr, CO_MSG_LOG, nullptr, "%.16s", id);
    return UC_PLN_LIST;
  }
  char own[kIdLen] = {};
  bytes::field_put(own, kIdLen, bytes::field_get(id, kIdLen));
  // Each dependent goes first, with its own dependents; the list the loop
  // reads shrinks with every call.
  while (uc_entry_of(e).block.cond_req.number > 0) {
    char dependent[kIdLen];
    std::memcpy(dependent, uc_entry_of(e).block.cond_req.id_names[0], kIdLen);
    if (uint16_t rc = delete_cond_id(ctx, dependent, list)) return rc;
    e = uc_find_entry(ctx, *list, own);
    if (e == nullptr) return 0;
    remove_cond_id(uc_entry_of(e).block.cond_req, dependent);
  }
  for (DC_LIST_ELEMENT* p = list->first; p != nullptr && p != e; p = p->next)
    remove_cond_id(uc_entry_of(p).block.cond_req, own);
  pln_entry_info& entry = uc_entry_of(e);
  if (entry.vector != nullptr) co_free_int(ctx, entry.vector, "delete_cond_id");
  co_delete_elem(ctx, list, e);
  return 0;
}

int16_t min_not_bef(CO_CTX ctx, pln_summary* plan, const pln_block* block) {
  const date_time& entry = block->exec_time_wnd.notbef;
  date_time& earliest = plan->notbef;
  int16_t d = co_date_diff(ctx, &earliest.date, &entry.date);
  if ((d > 0 && entry.date.day != 0) || (d < 0 && earliest.date.day == 0)) {
    earliest = entry;
    d = 0;
  }
  if (d == 0) {
    if (!has_time(earliest.time))
      earliest = entry;
    else if (has_time(entry.time) && co_time_diff(ctx, &earliest.time, &entry.time) > 0)
      earliest = entry;
  }
  return d;
}
