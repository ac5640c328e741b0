// 'GP' (rb_get_prereq): the complete list of the change files that a
// catalogued change file needs, directly and indirectly, in an order in
// which they can be installed: every change file after all of its
// prerequisites, the asked one last. The prerequisites of a change file are
// its software-prerequisite records, read from the change file itself.
//
// Three passes over a work list of occurrences (at most 370):
//   bld_prereq_lst   walks the prerequisites and records every occurrence of
//                    every change file with the one that needs it (its
//                    father); a change file is walked only the first time
//                    it is added;
//   chk_prereq_lst   rejects the list when a change file cannot be found or
//                    read, or needs itself through a chain (0x3166);
//   read_prereq_lst  walks the prerequisites again and appends each change
//                    file to the answer after its prerequisites.
//
// Element (80 bytes, work list and answer): 0 dc_glob  76 inform u16
// 78 father index i16 (-1 none). Inform codes of the work list: 0 found and
// read, 1 not catalogued / not resolvable / not readable (or its father is
// not in the list), 3 a further occurrence (CF_COPY), 4 reported by the
// check.
//
// Invariants:
//  1. A father always stands before its children in the work list, so every
//     chain of fathers ends.
//  2. The second walk descends into a change file only until it is
//     appended: a shared prerequisite is read once, and chains of diamonds
//     stay linear in the number of change files.
//  3. The answer is never written past the block: the element count is cut
//     to the elements the block's length holds (0x3105 when it is full).
#include <cstring>
#include <string>
#include <vector>

#include "mora/cc/cc_format.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_lists.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint32_t kBuildRights = 0x2002;
constexpr uint16_t kFound = 0, kMissing = 1, kCopy = 3, kReported = 4;
constexpr int16_t kNoFather = -1;

struct Element {
  dc_glob glob;
  uint16_t inform;
  int16_t father;
};
static_assert(sizeof(Element) == RB_GP_ELEMENT_LEN);

using WorkList = std::vector<Element>;

bool same(const dc_glob& a, const dc_glob& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The change file's software prerequisites, read from the file that its
// catalog entry names: 0, or the code of the match, the substitution, the
// open, 0x3016 or 0x3104. `entry_name` gets the catalog entry's own name.
uint16_t read_prereqs(CO_CTX ctx, const dc_glob& name, dc_glob* entry_name, std::vector<SW_PREREQ>* out,
                      bool* unreadable) {
  *unreadable = false;
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "get_preq");
  if (!entry.get()) return RB_RC_NO_MEMORY;
  cat_entry& e = *entry.get<cat_entry>();
  if (uint16_t rc = fs_match_name(ctx, &name, &e); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_get_prereq", "Catalog entry %s not found rc %hx", rh::dotted(ctx, name).c_str(), rc);
    return rc;
  }
  *entry_name = e.glob;
  *unreadable = true;
  char path[sizeof e.local_names[0]];
  rh::entry_local_name(ctx, e, path);
  if (uint16_t rc = sf_token_subst(ctx, path, ""); rc != 0) return rc;
  cfhandle h{};
  CF_ENVELOPE env{};
  if (uint16_t rc = cc_open(ctx, path, 0, CC_OPEN_READ, nullptr, &h, &env); rc != 0) return rc;
  *unreadable = false;
  uint16_t rc = 0;
  if (h.swp_count == 0) {
    co_trc2(ctx, 3, TRC_RB, "rb_get_prereq", "No SW prereqs - assumes read was OK");
  } else {
    out->resize(h.swp_count);
    if (cc_read_sw_pre(ctx, &h, out->data()) != 0) rc = RB_RC_SWP_READ;
  }
  cc_close(ctx, &h);
  return rc;
}

uint16_t add_prereq(CO_CTX ctx, const dc_glob& name, const dc_glob* father, WorkList& list, uint16_t inform,
                    bool* already) {
  *already = false;
  if (list.size() >= RB_GP_WORK_MAX) {
    co_trc2(ctx, 2, TRC_RB, "add_prereq", "No more space in RB, num_entries %hu, returned_entries %hu",
            RB_GP_WORK_MAX, static_cast<uint16_t>(list.size()));
    return RB_RC_LIST_FULL;
  }
  int earlier = -1;
  int16_t father_index = kNoFather;
  for (size_t i = 0; i < list.size(); ++i) {
    if (same(list[i].glob, name)) earlier = static_cast<int>(i);
    if (father && same(list[i].glob, *father)) father_index = static_cast<int16_t>(i);
  }
  Element fresh{name, inform, father_index};
  if (father && father_index == kNoFather) fresh.inform = kMissing;
  list.push_back(fresh);
  if (earlier < 0) return 0;
  // A further occurrence: one of the two keeps the change file's state, the
  // other becomes a copy.
  *already = true;
  Element& first = list[earlier];
  Element& added = list.back();
  if (inform == kFound) added.inform = first.inform;
  first.inform = kCopy;
  if (inform == kFound && added.inform == kFound &&
      static_cast<uint16_t>(added.father) < static_cast<uint16_t>(first.father)) {
    first.inform = kFound;
    added.inform = kCopy;
  }
  return 0;
}

uint16_t bld_prereq_lst(CO_CTX ctx, const dc_glob& name, WorkList& list) {
  dc_glob entry_name = name;
  std::vector<SW_PREREQ> prereqs;
  bool unreadable = false, already = false;
  const uint16_t rc = read_prereqs(ctx, name, &entry_name, &prereqs, &unreadable);
  if (rc == RB_RC_NO_MEMORY || rc == RB_RC_SWP_READ) return rc;
  // A change file that is not found or cannot be read stays in the list
  // for the check to report; the walk goes on elsewhere.
  if (rc != 0) return add_prereq(ctx, unreadable ? entry_name : name, nullptr, list, kMissing, &already);
  for (const SW_PREREQ& p : prereqs) {
    if (uint16_t add = add_prereq(ctx, p.global_name, &entry_name, list, kFound, &already); add != 0) return add;
    if (already) continue;
    if (uint16_t walk = bld_prereq_lst(ctx, p.global_name, list); walk != 0) return walk;
  }
  return 0;
}

bool reported(uint16_t inform) { return inform == kFound || inform == kCopy || inform == kReported; }

void report(CO_CTX ctx, Element& e) {
  co_log2(ctx, KVXRB154E, nullptr, CO_MSG_LOG, nullptr, "%s", rh::dotted(ctx, e.glob).c_str());
  e.inform = kReported;
}

uint16_t chk_prereq_lst(CO_CTX ctx, WorkList& list) {
  uint16_t result = 0;
  for (size_t i = list.size(); i-- > 0;) {
    if (!reported(list[i].inform)) report(ctx, list[i]), result = RB_RC_PREREQ;
    for (int16_t f = list[i].father; f >= 0 && static_cast<size_t>(f) < i; f = list[f].father) {
      if (!reported(list[f].inform)) report(ctx, list[f]), result = RB_RC_PREREQ;
      if (same(list[f].glob, list[i].glob)) {
        co_log2(ctx, KVXRB155E, nullptr, CO_MSG_LOG, nullptr, "%s", rh::dotted(ctx, list[i].glob).c_str());
        result = RB_RC_PREREQ;
        break;
      }
    }
  }
  return result;
}

// The answer in the block: its elements, bounded by the block's length.
class Answer {
 public:
  explicit Answer(rh::Block& b) : b_(b), room_(b.size() > RB_GP_ELEMENTS ? (b.size() - RB_GP_ELEMENTS) / RB_GP_ELEMENT_LEN : 0) {
    b_.put16(RB_GP_COUNT, 0);
  }
  bool holds(const dc_glob& name) const {
    for (uint16_t i = 0; i < count_; ++i)
      if (same(rh::glob_at(b_, at(i)), name)) return true;
    return false;
  }
  uint16_t append(const dc_glob& name) {
    if (count_ >= room_) return RB_RC_LIST_FULL;
    const Element e{name, kFound, kNoFather};
    rh::put_bytes(b_, at(count_), &e, sizeof e);
    b_.put16(RB_GP_COUNT, ++count_);
    return 0;
  }

 private:
  static size_t at(uint16_t i) { return RB_GP_ELEMENTS + size_t{i} * RB_GP_ELEMENT_LEN; }
  rh::Block& b_;
  size_t room_;
  uint16_t count_ = 0;
};

uint16_t read_prereq_lst(CO_CTX ctx, const dc_glob& name, Answer& answer) {
  if (answer.holds(name)) return 0;
  dc_glob entry_name;
  std::vector<SW_PREREQ> prereqs;
  bool unreadable = false;
  if (uint16_t rc = read_prereqs(ctx, name, &entry_name, &prereqs, &unreadable); rc != 0) return rc;
  for (const SW_PREREQ& p : prereqs)
    if (uint16_t rc = read_prereq_lst(ctx, p.global_name, answer); rc != 0) return rc;
  return answer.holds(name) ? 0 : answer.append(name);
}

}  // namespace

uint16_t rb_get_prereq(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, kBuildRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  rh::Block b(block);
  Answer answer(b);
  const dc_glob asked = rh::glob_at(b, RB_GP_ELEMENTS);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "get_preq");
  if (!entry.get()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  if (uint16_t rc = fs_match_name(ctx, &asked, entry.get<cat_entry>()); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_get_prereq", "Catalog entry %s not found rc %hx", rh::dotted(ctx, asked).c_str(), rc);
    return co_trc_fn_.ret(rc);
  }
  const dc_glob first = entry.get<cat_entry>()->glob;
  WorkList list;
  list.reserve(RB_GP_WORK_MAX);
  bool already = false;
  uint16_t rc = add_prereq(ctx, first, nullptr, list, kFound, &already);
  if (rc == 0) rc = bld_prereq_lst(ctx, first, list);
  if (rc == 0) rc = chk_prereq_lst(ctx, list);
  if (rc == 0) rc = read_prereq_lst(ctx, asked, answer);
  return co_trc_fn_.ret(rc);
}
