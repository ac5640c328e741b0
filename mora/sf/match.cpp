// Name matching with wild cards: "*" stands for any run of characters (also
// none), "?" for exactly one; every other filter character for itself, by
// exact character code (case counts). An empty filter matches every name.
//
// A name matches only as a whole: a name that runs out while filter
// characters other than stars remain does not match (the filter REN* does
// not take RE, nor ABCD take AB), since the callers' prefix masks and route
// patterns would otherwise take names they do not name.
//
// The matcher walks filter and name once, going back only to the last star
// seen (the star then takes one character more), so that a filter of many
// stars costs filter length times name length at most.
//
// Locks: none.
#include "mora/co/trace.h"
#include "mora/sf/sf_int.h"

namespace {

bool match_name(std::wstring_view f, std::wstring_view n) {
  size_t fi = 0, ni = 0;
  size_t star = std::wstring_view::npos, star_ni = 0;
  while (ni < n.size()) {
    if (fi < f.size() && f[fi] == L'*') {
      star = fi++;
      star_ni = ni;
    } else if (fi < f.size() && (f[fi] == L'?' || f[fi] == n[ni])) {
      ++fi;
      ++ni;
    } else if (star != std::wstring_view::npos) {
      fi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (fi < f.size() && f[fi] == L'*') ++fi;
  return fi == f.size();
}

}  // namespace

uint16_t sf_match_name(CO_CTX ctx, const char* filter, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  if (!filter || !*filter) return co_trc_fn_.ret(1);
  return co_trc_fn_.ret(match_name(sf::to_wide(filter), sf::to_wide(name ? name : "")) ? 1 : 0);
}
