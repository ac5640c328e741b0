// The install request processor's choice of the next change file and the
// reset of recall actions after a reboot.
//
// A driver leaves a recall action in its slot; the processor calls next the
// change file whose action ranks highest:
//
//   action               value  rank
//   DRA_BOOT_NOW_RECALL    5     6    reboot at once, then call again
//   DRA_CALL_AGAIN         0     5    call again before anything else
//   DRA_AFTER_COREQS       3     4    call again after the corequisites
//   DRA_BOOT_RECALL        1     3    reboot, then call again
//   DRA_BOOT_ONLY          2     2    reboot, nothing more
//   DRA_NONE               4     1    done: never chosen
//
// Among equal ranks the first met walking from the slot after `cfi` wins.
#include "agent/cmps_install.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace {

constexpr std::array<int, 6> kRank = {5, 3, 2, 4, 1, 6};  // indexed by the recall action

int rank_of(uint16_t action) { return action < kRank.size() ? kRank[action] : 0; }

}  // namespace

CF_ENVELOPE& cmps_envelope(CO_CTX ctx) {
  static std::mutex mutex;
  static std::map<CO_CTX, CF_ENVELOPE> kept;
  std::lock_guard lock(mutex);
  return kept[ctx];
}

int16_t get_next_cfindex(CO_CTX, const RRS* rrs, uint16_t direction, uint16_t count) {
  if (count == 0) return -1;
  count = std::min<uint16_t>(count, CM_SLOTS);
  int c = rrs->cfi < 0 ? 0 : rrs->cfi;
  if (c >= count) c = count - 1;
  int best = rank_of(DRA_NONE);
  int16_t next = -1;
  for (int i = 0; i < count; ++i) {
    c = direction == 1 ? (c + 1) % count : (c + count - 1) % count;
    const int rank = rank_of(rrs->slot[c].dsact);
    if (rank > best) {
      best = rank;
      next = static_cast<int16_t>(c);
    }
  }
  return next;
}

void init_recall_acts(CO_CTX, RRS* rrs, uint16_t count) {
  for (int i = 0; i < std::min<int>(count, CM_SLOTS); ++i) {
    uint16_t& action = rrs->slot[i].dsact;
    if (action == DRA_BOOT_ONLY)
      action = DRA_NONE;
    else if (action == DRA_BOOT_RECALL)
      action = DRA_AFTER_COREQS;
    else if (action == DRA_BOOT_NOW_RECALL)
      action = DRA_CALL_AGAIN;
  }
}
