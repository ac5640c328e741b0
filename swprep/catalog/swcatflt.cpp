// The catalog browser's filter and its profile (swcatflt.h).
#include "swprep/catalog/swcatflt.h"

#include <cstdint>
#include <limits>
#include <sstream>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"

namespace {

// Reads, writes and removes filters in the profile, which filters() opens anew for each call.
// profileValue and load mirror each other: view 0xC0 with mask "*" is stored as "192 *" and read
// back as the same pair. Only remove swallows profile exceptions; the other methods let them reach
// the caller.
corbel::IProfile filters() { return corbel::IProfile(CatalogFilter::kProfile, CatalogFilter::kApplication); }

// A word's leading decimal digits; none, or more than 32 bits hold, give 0.
uint32_t leading_number(const std::string& word) {
  uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap: 4294967295 is kept, 4294967296
    // gives 0.
    if (value > std::numeric_limits<uint32_t>::max()) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

CatalogFilter::CatalogFilter(const std::string& name) : name_(name) { load(); }

void CatalogFilter::load() {
  // The profile is read before any member changes, so an exception leaves view and mask as they
  // were.
  std::istringstream words(filters().elementWithKey(name_));
  std::string view, mask;
  words >> view >> mask;
  view_ = leading_number(view);
  mask_ = mask;
}

std::string CatalogFilter::profileValue() const { return std::to_string(view_) + " " + mask_; }

void CatalogFilter::save(const std::string& oldName) const {
  corbel::IProfile profile = filters();
  profile.addOrReplaceElementWithKey(name_, profileValue());
  if (!oldName.empty() && oldName != name_ && profile.containsKeyName(oldName))
    profile.deleteElementWithKey(oldName);
}

bool CatalogFilter::exists() const { return filters().containsKeyName(name_); }

void CatalogFilter::remove(const std::string& name) {
  try {
    filters().deleteElementWithKey(name);
  } catch (const corbel::IException&) {
    // Nothing stored under that name: nothing to remove.
  }
}
