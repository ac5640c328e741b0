// Global file names built from their parts (see mrxcvgfn.h).
#include "ui/common/mrxcvgfn.h"

#include <cstring>

#include "mora/co/trace.h"
#include "mora/uc/uc_gfn.h"

// Joins a base, the change-file token and the given parts into one dotted name, then has the
// user-command library check it and fill the catalog entry. Type 3 with base A and parts B, null,
// C gives A.UPD.B.C.
std::string gfn_compose(short type, const char* base, const char* part1, const char* part2, const char* part3) {
  static const char* const tokens[] = {"", "", ".REF", ".UPD", ".FIX"};
  const char* token = type >= 2 && type <= 4 ? tokens[type] : "";
  std::string name = base != nullptr ? base : "";
  // A change file's base leaves room for its type token.
  if (name.size() + std::strlen(token) > GFN_MAX_CHARS) return {};
  name += token;
  for (const char* part : {part1, part2, part3}) {
    if (part == nullptr || *part == '\0') continue;
    // The 1 counts the dot, so a name of exactly 64 characters still passes.
    if (name.size() + 1 + std::strlen(part) > GFN_MAX_CHARS) return {};
    name += '.';
    name += part;
  }
  return name;
}

short gfn_build_glob(CO_CTX ctx, const uint8_t* session, cat_entry_key* entry, unsigned long objectType, short type,
                     const char* base, const char* part1, const char* part2, const char* part3) {
  co_trc_scope scope(ctx, "gfn_build_glob");
  const std::string name = gfn_compose(type, base, part1, part2, part3);
  // No name means no call to the library, and entry stays as the caller passed it.
  if (name.empty()) return static_cast<short>(scope.ret_int(GI_RC_GFN_TOO_LONG));
  const uint16_t rc = uc_build_gfn(ctx, name.c_str(), static_cast<uint32_t>(objectType), entry,
                                   UC_GFN_CF | UC_GFN_CHECK, session);
  return static_cast<short>(scope.ret_int(rc));
}
