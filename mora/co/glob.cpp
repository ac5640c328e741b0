// Global names (format of dc_glob, the catalog key and the object-name area
// in glob.h).
//
// co_dot_to_glob cuts a private copy of the name at its dots; every reader of
// a stored dc_glob (co_glob_to_dot, co_find_subtree, the catalog key) takes
// only offsets that lie inside the text and reads tokens only up to its end,
// so a damaged record gives a wrong name, never a read or write outside it.
//
// co_gen_glob draws its counter from croca's unique_int under the croca
// mutex, so two tasks of the installation never draw the same value.
#include "mora/co/glob.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/glob.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kNetIdOff = 68;  // server's network id in the database control area
constexpr size_t kNetIdLen = 8;

// Token i of a glob, or none when it has no token there (also for an offset
// that lies outside the text).
const char* token_at(const dc_glob& g, size_t i) {
  uint8_t o = g.offset[i];
  if (o >= DC_GLOB_DOT_MAX + 1) return nullptr;
  return g.text + o;
}

std::string_view token_view(const dc_glob& g, size_t i) {
  const char* t = token_at(g, i);
  if (!t) return {};
  return std::string_view(t, strnlen(t, g.text + DC_GLOB_TEXT_LEN - t));
}

// Number of tokens in use (offsets up to the first X'FF').
size_t token_count(const dc_glob& g) {
  size_t n = 0;
  while (n < DC_GLOB_TOKENS && g.offset[n] != DC_GLOB_NONE) ++n;
  return n;
}

bool all_digits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Compares two strings of decimal digits by value (an empty string is 0):
// negative, 0 or positive. Exact for any length.
int compare_levels(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t z = s.find_first_not_of('0');
    return z == std::string_view::npos ? std::string_view{} : s.substr(z);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Appends "*" tokens behind the last one up to ten tokens.
void wildcard_fill(dc_glob& g, size_t count) {
  while (count < DC_GLOB_TOKENS && g.offset[count - 1] <= 61) {
    size_t last = g.offset[count - 1];
    size_t next = last + std::strlen(g.text + last) + 1;
    g.text[next] = '*';
    g.text[next + 1] = '\0';
    g.offset[count++] = static_cast<uint8_t>(next);
  }
}

}  // namespace

void co_init_glob(CO_CTX ctx, dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(glob->offset, DC_GLOB_NONE, sizeof glob->offset);
  std::memset(glob->text, 0, sizeof glob->text);
}

char* co_glob_to_dot(CO_CTX ctx, char* buffer, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  std::memcpy(buffer, glob->text, DC_GLOB_TEXT_LEN);
  buffer[DC_GLOB_DOT_MAX] = '\0';
  if (glob->offset[0] != DC_GLOB_NONE) {
    for (size_t i = 1; i < DC_GLOB_TOKENS; ++i) {
      uint8_t o = glob->offset[i];
      if (o == DC_GLOB_NONE) break;
      if (o != 0 && o <= DC_GLOB_DOT_MAX) buffer[o - 1] = '.';
    }
  }
  return buffer;
}

uint16_t co_dot_to_glob(CO_CTX ctx, dc_glob* glob, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_dot_to_glob";
  co_trc2(ctx, 1, TRC_CO, fn, "dot name is >%s<", name);
  co_init_glob(ctx, glob);
  size_t len = strnlen(name, DC_GLOB_DOT_MAX + 1);
  if (len == 0) {
    co_log2(ctx, KVXCO060E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(CO_RC_GLOB_EMPTY);
  }
  if (len > DC_GLOB_DOT_MAX) {
    co_log2(ctx, KVXCO061E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", name,
            static_cast<unsigned>(DC_GLOB_DOT_MAX));
    return co_trc_fn_.ret(CO_RC_GLOB_TOO_LONG);
  }
  std::memcpy(glob->text, name, len);
  co_upper_string(ctx, glob->text);
  glob->offset[0] = 0;
  size_t count = 1;
  for (char* dot = std::strchr(glob->text, '.'); dot; dot = std::strchr(dot + 1, '.')) {
    if (count == DC_GLOB_TOKENS) {
      co_log2(ctx, KVXCO062E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", name,
              static_cast<unsigned>(DC_GLOB_TOKENS));
      return co_trc_fn_.ret(CO_RC_GLOB_TOKENS);
    }
    *dot = '\0';
    glob->offset[count++] = static_cast<uint8_t>(dot + 1 - glob->text);
    co_trc2(ctx, 1, TRC_CO, fn, "Token located at offset %hd",
            static_cast<short>(dot + 1 - glob->text));
  }
  if (name[len - 1] == '*' && len <= 62) wildcard_fill(*glob, count);
  return co_trc_fn_.ret(0);
}

uint8_t co_find_subtree(CO_CTX ctx, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  uint8_t found = DC_GLOB_NONE;
  for (size_t i = 0; i < DC_GLOB_TOKENS && glob->offset[i] != DC_GLOB_NONE; ++i) {
    if (glob->offset[i] == DC_GLOB_SKIP) continue;
    auto t = token_view(*glob, i);
    if (t != "REF" && t != "UPD" && t != "FIX") continue;
    if (found != DC_GLOB_NONE) return static_cast<uint8_t>(co_trc_fn_.ret(DC_GLOB_SKIP));
    found = static_cast<uint8_t>(i);
  }
  return static_cast<uint8_t>(co_trc_fn_.ret(found));
}

uint16_t co_build_catent(CO_CTX ctx, const char* name, uint32_t obj_type, cat_entry_key* entry) {
  CO_TRACE_FUNCTION(ctx);
  dc_glob& g = entry->glob;
  if (uint16_t rc = co_dot_to_glob(ctx, &g, name)) return co_trc_fn_.ret(rc);
  uint16_t cls = static_cast<uint16_t>(obj_type >> 16);
  uint8_t k = DC_GLOB_NONE;
  if (cls == CLASS_SOFTWARE >> 16 || cls == CLASS_SHARE >> 16) {
    k = co_find_subtree(ctx, &g);
    if (k == DC_GLOB_SKIP) return co_trc_fn_.ret(CO_RC_GLOB_SUBTREES);
  }
  std::memset(entry->token_kind, 0, sizeof entry->token_kind);
  entry->obj_type = obj_type;
  entry->subtree = k;
  if (k == DC_GLOB_NONE) return co_trc_fn_.ret(0);

  entry->token_kind[k] = CO_TOKKIND_SUBTREE;
  if (k == 0 || k > 7) {
    co_log2_save(ctx, KVXCO112E, "%s|1|7|%u", name, static_cast<unsigned>(k));
    return co_trc_fn_.ret(k == 0 ? CO_RC_GLOB_SUBTREE_FIRST : CO_RC_GLOB_SUBTREE_LATE);
  }
  std::string subtree(token_view(g, k));
  size_t count = token_count(g);
  if (count <= size_t{k} + 1u) {
    co_log2_save(ctx, KVXCO097E, "%s|1|%s", name, subtree.c_str());
    return co_trc_fn_.ret(CO_RC_GLOB_NO_LEVEL);
  }
  entry->token_kind[k + 1] = CO_TOKKIND_NUMBER;
  auto base = token_view(g, k + 1);
  if (!all_digits(base)) {
    co_log2_save(ctx, KVXCO157E, "%s|%s", name, subtree.c_str());
    return co_trc_fn_.ret(CO_RC_GLOB_BASE_NUM);
  }
  if (subtree == "REF") return co_trc_fn_.ret(0);
  if (count <= size_t{k} + 2u) {
    co_log2_save(ctx, KVXCO097E, "%s|2|%s", name, subtree.c_str());
    return co_trc_fn_.ret(CO_RC_GLOB_NO_LEVEL);
  }
  if (subtree == "FIX") return co_trc_fn_.ret(0);
  auto update = token_view(g, k + 2);
  if (!all_digits(update)) {
    co_log2_save(ctx, KVXCO158E, "%s", name);
    return co_trc_fn_.ret(CO_RC_GLOB_UPD_NUM);
  }
  entry->token_kind[k + 2] = CO_TOKKIND_NUMBER;
  if (compare_levels(update, base) <= 0) {
    co_log2_save(ctx, KVXCO098E, "%s|%.*s|%.*s", name, static_cast<int>(update.size()),
                 update.data(), static_cast<int>(base.size()), base.data());
    return co_trc_fn_.ret(CO_RC_GLOB_UPD_LEVEL);
  }
  return co_trc_fn_.ret(0);
}

void co_gen_glob(CO_CTX ctx, dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_gen_glob";
  std::string name;
  const char* netid = reinterpret_cast<const char*>(croca->dbr_cntl) + kNetIdOff;
  size_t netid_len = strnlen(netid, kNetIdLen);
  if (netid_len) name.append(netid, netid_len).append(".");
  const TCB* tcb = co_tcb(ctx);
  name.append(tcb->user, strnlen(tcb->user, sizeof tcb->user)).append(".");

  mrx_date d{};
  mrx_time t{};
  co_date_time(ctx, &d, &t);
  co_req_croca_sema4();
  unsigned counter = ++croca->unique_int;
  co_clear_croca_sema4();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%uM%02uD%02u.H%02uM%02uS%02u.%u", unsigned{d.year},
                unsigned{d.month}, unsigned{d.day}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second}, counter);
  name += stamp;

  co_trc2(ctx, 2, TRC_CO, fn, "converting generated name >%s<", name.c_str());
  if (uint16_t rc = co_dot_to_glob(ctx, glob, name.c_str()))
    co_trc2(ctx, 5, TRC_CO, fn, "co_glob_to_dot returned %hx", rc);
}

void co_get_glob_name(CO_CTX ctx, char* buffer, const void* area) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_get_glob_name";
  struct Slot {
    size_t off;
    const char* trace;
  };
  static constexpr Slot kSlots[] = {
      {CO_OBJNAME_FETCH, "Fetch name was used in this structure"},
      {CO_OBJNAME_STORE, "Store name was used in this structure"},
      {CO_OBJNAME_DELETE, "Delete name was used in this structure"},
  };
  const auto* bytes = static_cast<const unsigned char*>(area);
  buffer[0] = '\0';
  bool found = false;
  for (const Slot& s : kSlots) {
    uint16_t kind;
    std::memcpy(&kind, bytes + s.off + sizeof(dc_glob), sizeof kind);
    if (kind == CO_OBJNAME_UNUSED) continue;
    co_trc2(ctx, 2, TRC_CO, fn, "%s", s.trace);
    dc_glob g;
    std::memcpy(&g, bytes + s.off, sizeof g);
    co_glob_to_dot(ctx, buffer, &g);
    found = true;
    break;
  }
  if (!found) co_trc2(ctx, 2, TRC_CO, fn, "No file name was used in this structure");
  co_trc2(ctx, 2, TRC_CO, fn, "Object name is: %s", buffer);
}
