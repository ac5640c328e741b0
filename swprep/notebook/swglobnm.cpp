// The package's global name in the notebook (swglobnm.h).
#include "swprep/notebook/swglobnm.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_pending.h"
#include "ui/common/mrxcvgfn.h"

namespace {

// Takes a dotted global name apart around its type token and builds one back from the edited
// parts. The check and the store share one route: the selector picks a type code and an order of
// parts, and the user-command library builds the name in a catalog entry seeded from the
// envelope's name block. The check does this on a copy of the envelope and drops the entry; the
// store works on the caller's envelope and copies the name back only after a build that returned
// 0.
constexpr uint16_t kNameTrcComponent = 3;
constexpr uint16_t kNameToCatalog = 1;
constexpr uint16_t kNameFromCatalog = 2;

// Tokens from..count-1 joined by dots.
std::string dotted(const dc_glob& glob, size_t from, size_t count) {
  std::string text;
  for (size_t i = from; i < count; ++i) {
    if (i > from) text += '.';
    text += co_glob_token(glob, i);
  }
  return text;
}

// A token past the end leaves the part alone, which is how a short name keeps the caller's earlier
// level.
void take(const dc_glob& glob, size_t i, size_t count, std::string& part) {
  if (i < count) part = co_glob_token(glob, i);
}

// The type code and the three parts that gfn_build_glob takes for the
// selector's form, the component coming first.
struct Form {
  // The builder's own code, a third numbering: selector 0, 1, 2 gives 2, 3, 4.
  short type;
  const char* parts[3];
};
// The pointers borrow from `p`, so a Form must not outlive it. For an update `level` is the new
// level and therefore follows `oldLevel`.
Form form_of(int selector, const SwpGlobalName& p) {
  switch (selector) {
    case SWP_SELECT_REFRESH: return {2, {p.level.c_str(), p.version.c_str(), nullptr}};
    case SWP_SELECT_UPDATE: return {3, {p.oldLevel.c_str(), p.level.c_str(), p.version.c_str()}};
    default: return {4, {p.level.c_str(), p.fixId.c_str(), p.version.c_str()}};
  }
}

short build(CO_CTX ctx, const uint8_t* session, cat_entry& entry, int selector, const SwpGlobalName& p) {
  const Form f = form_of(selector, p);
  return gfn_build_glob(ctx, session, reinterpret_cast<cat_entry_key*>(&entry), CLASS_SOFTWARE, f.type,
                        p.component.c_str(), f.parts[0], f.parts[1], f.parts[2]);
}

// A cleared catalog entry holding the envelope's name block.
std::unique_ptr<cat_entry> entry_of(CO_CTX ctx, CF_ENVELOPE& envelope) {
  auto entry = std::make_unique<cat_entry>();
  std::memset(entry.get(), 0, sizeof(cat_entry));
  uc_map_cf_cat(ctx, entry.get(), &envelope.global_name, kNameToCatalog);
  return entry;
}

}  // namespace

int swp_selector_of_type(uint8_t nameType) {
  switch (nameType) {
    case SWP_NAME_REFRESH: return SWP_SELECT_REFRESH;
    case SWP_NAME_UPDATE: return SWP_SELECT_UPDATE;
    case SWP_NAME_FIX: return SWP_SELECT_FIX;
    default: return -1;
  }
}

// With ORVAK.APP.UPD.100.101.1 and type token 2, the component is ORVAK.APP, the old level 100,
// the level 101 and the version 1. `newLevel` is not touched.
bool swp_split_global_name(const dc_glob& glob, uint8_t typeToken, SwpGlobalName& name) {
  const size_t count = co_glob_count(glob);
  // Cleared before the early return, so an old level from a record split earlier cannot linger.
  name.oldLevel.clear();
  if (typeToken == DC_GLOB_NONE || typeToken >= count) {
    // No form to read the parts by: the whole name is the component.
    name.component = dotted(glob, 0, count);
    return false;
  }
  const std::string_view word = co_glob_token(glob, typeToken);
  if (word == "REF") name.type = SWP_NAME_REFRESH;
  else if (word == "UPD") name.type = SWP_NAME_UPDATE;
  else if (word == "FIX") name.type = SWP_NAME_FIX;
  const size_t k = typeToken;
  // An update and a fix have two parts between type token and version; a refresh has one and moves
  // this back to k + 2.
  size_t versionFrom = k + 3;
  if (name.type == SWP_NAME_REFRESH) {
    take(glob, k + 1, count, name.level);
    versionFrom = k + 2;
  } else if (name.type == SWP_NAME_UPDATE) {
    take(glob, k + 1, count, name.oldLevel);
    take(glob, k + 2, count, name.level);
  } else {
    take(glob, k + 1, count, name.level);
  }
  name.fixId = name.type == SWP_NAME_FIX && k + 2 < count ? std::string(co_glob_token(glob, k + 2)) : "0";
  // The version takes all the remaining tokens, so one that contains dots comes back whole.
  if (versionFrom < count) name.version = dotted(glob, versionFrom, count);
  name.component = dotted(glob, 0, k);
  return true;
}

// The type stays at the structure's default, refresh. Old level 100 lies below new level 101, so
// the defaults already pass the update panel's order check.
SwpGlobalName swp_default_global_name(const std::tm& now) {
  char date[16] = {};
  char time[16] = {};
  std::strftime(date, sizeof date, "%m%d%y", &now);
  std::strftime(time, sizeof time, "%H%M", &now);
  SwpGlobalName name;
  name.component = std::string("ORVAK.SWPREP.") + date + "." + time;
  name.level = "100";
  name.newLevel = "101";
  name.oldLevel = "100";
  name.version = "1";
  name.fixId = "0";
  return name;
}

std::string swp_compose_global_name(int selector, const SwpGlobalName& p) {
  const Form f = form_of(selector, p);
  return gfn_compose(f.type, p.component.c_str(), f.parts[0], f.parts[1], f.parts[2]);
}

uint16_t swp_check_global_name(CO_CTX ctx, const uint8_t* session, const CF_ENVELOPE& envelope, int selector,
                               const SwpGlobalName& parts) {
  CF_ENVELOPE scratch = envelope;
  scratch.classification = CLASS_SOFTWARE;
  auto entry = entry_of(ctx, scratch);
  return static_cast<uint16_t>(build(ctx, session, *entry, selector, parts));
}

uint16_t swp_store_global_name(CO_CTX ctx, const uint8_t* session, CF_ENVELOPE& envelope, int selector,
                               const SwpGlobalName& parts) {
  envelope.classification = CLASS_SOFTWARE;
  auto entry = entry_of(ctx, envelope);
  const auto rc = static_cast<uint16_t>(build(ctx, session, *entry, selector, parts));
  if (rc != 0) {
    // The build may have filled the entry with the name it refused: the
    // record keeps the name it had rather than take that one.
    co_trc2(ctx, 3, kNameTrcComponent, "saveGeneralPage", "bad global name");
    return rc;
  }
  // Reached only with a return code of 0; the same mapping call as in entry_of, run in the other
  // direction.
  uc_map_cf_cat(ctx, entry.get(), &envelope.global_name, kNameFromCatalog);
  return 0;
}
