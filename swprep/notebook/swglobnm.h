// The package's global name as the configuration notebook edits it: the
// parts of the record's dotted name by its form (refresh "REF", update
// "UPD", fix "FIX"), a new profile's default parts, and the name built
// back from the parts the General page's panel holds, either into the
// record (the save) or only to see whether it would be taken (the close's
// check, so that a refused name is told while the notebook is open).
//
// Two numberings meet here and are kept apart: the name state's type
// (2 refresh, 1 update, 0 fix, as the record's split gives it) and the
// General page's selector (0 refresh, 1 update, 2 fix).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"

inline constexpr uint8_t SWP_NAME_FIX = 0;
inline constexpr uint8_t SWP_NAME_UPDATE = 1;
inline constexpr uint8_t SWP_NAME_REFRESH = 2;
inline constexpr int SWP_SELECT_REFRESH = 0;
inline constexpr int SWP_SELECT_UPDATE = 1;
inline constexpr int SWP_SELECT_FIX = 2;

// The selector's item for a name type, -1 for a value that is none.
int swp_selector_of_type(uint8_t nameType);

struct SwpGlobalName {
  uint8_t type = SWP_NAME_REFRESH;
  std::string component;
  // Refresh and fix: the level; update: the new level.
  std::string level;
  std::string newLevel;
  std::string oldLevel;
  std::string fixId;
  std::string version;
};

// Splits the record's name at its type token (token `typeToken`, 0-based)
// into `name`: a token REF, UPD or FIX sets the type, another text leaves
// it; each part is taken only when its token exists (a missing level or
// version keeps its value, a missing fix id is "0"). A name without a type
// token (X'FF', or a position past its tokens) is the component whole, the
// type and the other parts as they were; false for such a name.
bool swp_split_global_name(const dc_glob& glob, uint8_t typeToken, SwpGlobalName& name);

// A new profile's parts: component ORVAK.SWPREP.<mmddyy>.<HHMM> of `now`,
// level 100, new level 101, old level 100, version 1, fix id 0.
SwpGlobalName swp_default_global_name(const std::tm& now);

// The dotted name that the parts of the selector's form give (empty parts
// left out with their dot); empty when it would pass 64 characters.
std::string swp_compose_global_name(int selector, const SwpGlobalName& parts);

// The name of the selector's form built and checked as the save builds it
// (the user-command library's rules and the server's 'CC' over `session`)
// without touching the envelope: 0 or the refusal's code (0x7018 too long).
uint16_t swp_check_global_name(CO_CTX ctx, const uint8_t* session, const CF_ENVELOPE& envelope, int selector,
                               const SwpGlobalName& parts);
// The save's name step: the classification set to software, the name built
// into a catalog entry taken from the envelope and copied back into it.
// 0, or the build's code (traced "bad global name"), the envelope's name
// then as it was.
uint16_t swp_store_global_name(CO_CTX ctx, const uint8_t* session, CF_ENVELOPE& envelope, int selector,
                               const SwpGlobalName& parts);
