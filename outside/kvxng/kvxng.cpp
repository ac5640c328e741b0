// ng_gen_prs_env and the condition report builders (see kvxng.h for the rules the
// parser enforces and the reports it builds).
//
// A parse runs in two passes. check_list walks the headers of a list over a
// cursor that stops at the end of the parent's data, behind a unit's suffix,
// or where a group's run ends; it checks each element's framing and length
// and goes into its members, then checks the counts, choices, exclusions and
// requirements of the whole level, and keeps what it found as a tree. Only
// when the whole buffer has passed does process run the callbacks over that
// tree, members first. Every header and every length is read through
// co::ByteReader over the part of the buffer that the parent owns, so no
// element can reach past its parent or the parsed range.
#include "outside/kvxng/kvxng.h"

#include <algorithm>
#include <span>
#include <vector>

#include "mora/co/reader.h"

#define KVXNG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kSnacrId = 0x1532;
constexpr uint8_t kSenseKey = 0x7D;
constexpr uint8_t kWhereKey = 0x7E;
constexpr uint8_t kValueKey = 0x7F;
constexpr uint32_t kUnknownOffset = 0xFFFFFFFFu;
constexpr uint32_t kChoiceFlags = NG_CHOICE_FIRST | NG_CHOICE_MID | NG_CHOICE_LAST;
constexpr size_t kWhereLen = 8;
constexpr size_t kMaxValueWidth = 8;
static_assert(NG_SNACR_BASIC_LEN + kWhereLen <= NG_SNACR_LEN);
static_assert(NG_SNACR_BASIC_LEN + 2 + kMaxValueWidth <= NG_SNACR_LEN);

// The basic report, and room behind it for one more sub-field.
co::ByteWriter begin_report(NG_PRS_ENV* env, uint32_t sense, uint16_t id, uint32_t at) {
  co::ByteWriter w(env->snacr, NG_SNACR_LEN, co::bytes::kNetOrder);
  w.u16(NG_SNACR_BASIC_LEN), w.u16(kSnacrId);
  w.u8(6), w.u8(kSenseKey), w.u32(sense);
  w.u8(kWhereLen), w.u8(kWhereKey), w.u16(id), w.u32(at);
  *env->snacr_len = NG_SNACR_BASIC_LEN;
  return w;
}

void end_report(NG_PRS_ENV* env, size_t len) {
  env->snacr[0] = uint8_t(len >> 8), env->snacr[1] = uint8_t(len);
  *env->snacr_len = uint16_t(len);
}

void build_report(NG_PRS_ENV* env, uint32_t sense, uint16_t id, uint32_t at) { begin_report(env, sense, id, at); }

// Two elements: the basic report names the first, a second where the other.
void build_pair_report(NG_PRS_ENV* env, uint32_t sense, uint16_t id1, uint32_t at1, uint16_t id2, uint32_t at2) {
  co::ByteWriter w = begin_report(env, sense, id1, at1);
  w.u8(kWhereLen), w.u8(kWhereKey), w.u16(id2), w.u32(at2);
  end_report(env, NG_SNACR_BASIC_LEN + kWhereLen);
}

// The entries of a list, up to and including the one flagged NG_LAST (or
// NG_LEADING, which ends its list too).
std::span<const NG_PRS_ENTRY> list_of(const NG_PRS_ENTRY* first) {
  size_t n = 1;
  while (!(first[n - 1].flags & (NG_LAST | NG_LEADING))) ++n;
  return {first, n};
}

bool takes(const NG_PRS_ENTRY& e, uint16_t id);

// Whether an entry takes `id` by name: itself, or for a group one of its members.
bool names(const NG_PRS_ENTRY& e, uint16_t id) {
  if (e.flags & NG_ANY) return false;
  if (!(e.flags & NG_GROUP)) return e.id == id;
  for (const NG_PRS_ENTRY& m : list_of(e.members))
    if (takes(m, id)) return true;
  return false;
}
bool takes(const NG_PRS_ENTRY& e, uint16_t id) { return (e.flags & NG_ANY) || names(e, id); }

// The entry of `list` that takes `id`: the one naming it, else an "other".
const NG_PRS_ENTRY* match(std::span<const NG_PRS_ENTRY> list, uint16_t id) {
  const NG_PRS_ENTRY* other = nullptr;
  for (const NG_PRS_ENTRY& e : list) {
    if (e.flags & NG_ANY)
      other = other ? other : &e;
    else if (names(e, id))
      return &e;
  }
  return other;
}

// One element as the check found it, with its members.
struct Node {
  const NG_PRS_ENTRY* entry;
  uint16_t index;    // in its list
  uint32_t at, len;  // the whole element, header included
  std::vector<Node> members;
};

// What a level saw of each of its entries.
struct Seen {
  uint16_t count = 0;
  uint32_t header_at = 0, data_at = 0;
};

// How a list ends besides the end of its parent's data.
enum class Stop { at_end, after_suffix, end_of_run };

class Parser {
 public:
  Parser(NG_CTX ctx, void* user, NG_PRS_ENV* env) : ctx_(ctx), user_(user), env_(env) {}

  int16_t run(const NG_PRS_ENTRY* root, uint32_t skip, uint32_t len) {
    if (len < root->min_len || len > root->max_len) return condition(NG_SENSE_LR, root->id, skip), rc_;
    Node top{root, 0, skip, len, {}};
    uint32_t pos = skip;
    if (root->members && !check_list(root, pos, skip + len, 1, Stop::at_end, top.members)) return rc_;
    return process(top, skip, len) ? 0 : rc_;
  }

 private:
  bool fail(int16_t rc) {
    rc_ = rc;
    return false;
  }
  bool condition(uint32_t sense, uint16_t id, uint32_t at) {
    build_report(env_, sense, id, at);
    return fail(NG_CONDITION);
  }

  static uint32_t header_len(const NG_PRS_ENTRY* parent) { return parent->members[0].flags & NG_GDS ? 4 : 2; }

  // Checks the members of `parent` from `pos` up to `end` (or to where
  // `stop` says) and everything inside them, and gives them as `out`; `pos`
  // ends behind the last element taken. No callback runs here.
  bool check_list(const NG_PRS_ENTRY* parent, uint32_t& pos, uint32_t end, int depth, Stop stop,
                  std::vector<Node>& out) {
    if (depth > NG_MAX_DEPTH) return condition(NG_SENSE_SP, parent->id, pos);
    const auto list = list_of(parent->members);
    const bool gds = list[0].flags & NG_GDS;
    const uint32_t hl = header_len(parent);
    const NG_PRS_ENTRY* suffix = stop == Stop::after_suffix ? &list.back() : nullptr;
    std::vector<Seen> seen(list.size());
    const uint32_t begin = pos;
    while (pos < end) {
      co::ByteReader r(env_->buffer + pos, end - pos, co::bytes::kNetOrder);
      uint16_t len = 0, id = 0;
      uint8_t len8 = 0, key = 0;
      const bool got = gds ? r.u16(len) && r.u16(id) : r.u8(len8) && r.u8(key);
      if (!gds) len = len8, id = key;
      if (!got || len < hl || (gds && (len & 0x8000)) || len > end - pos)
        return condition(NG_SENSE_LR, got ? id : parent->id, pos);
      const NG_PRS_ENTRY* e = match(list, id);
      // A group's run ends where its first member comes again or where an id
      // comes that none of its members takes; the parent goes on from there.
      if (stop == Stop::end_of_run && pos != begin && (!e || (e == &list[0] && names(list[0], id)))) break;
      if (!e) return condition(NG_SENSE_SP, id, pos);
      if ((e->flags & NG_LEADING) && pos != begin) return condition(NG_SENSE_SP, id, pos);
      const auto index = uint16_t(e - list.data());
      Seen& s = seen[index];
      if (++s.count > e->max_occ) return condition(NG_SENSE_SP, id, pos);
      Node node{e, index, pos, len, {}};
      if (!check_element(node, hl, end, depth)) return false;
      if (s.count == 1) s.header_at = node.at, s.data_at = node.at + (e->flags & (NG_UNIT | NG_GROUP) ? 0 : hl);
      pos = node.at + node.len;
      out.push_back(std::move(node));
      if (e == suffix || (e->flags & NG_LEADING)) {
        if (e->flags & NG_LEADING) pos = end;  // the rest is carried, not parsed
        break;
      }
    }
    if (suffix && !seen.back().count) return condition(NG_SENSE_SA, suffix->id, kUnknownOffset);
    settle_repeated_ids(list, seen, out);
    return check_level(list, seen);
  }

  // How many alternatives of the choice that holds list[i] are present.
  static size_t present_in_choice(std::span<const NG_PRS_ENTRY> list, const std::vector<Seen>& seen, size_t i) {
    size_t first = i, last = i;
    while (first > 0 && !(list[first].flags & NG_CHOICE_FIRST)) --first;
    while (last + 1 < list.size() && !(list[last].flags & NG_CHOICE_LAST)) ++last;
    size_t n = 0;
    for (size_t k = first; k <= last; ++k) n += seen[k].count != 0;
    return n;
  }

  // Rule 14: an element that an alternative took while another alternative
  // of its choice is present goes to the other entry naming its id.
  static void settle_repeated_ids(std::span<const NG_PRS_ENTRY> list, std::vector<Seen>& seen,
                                  std::vector<Node>& level) {
    for (Node& n : level) {
      if (!(n.entry->flags & kChoiceFlags) || present_in_choice(list, seen, n.index) < 2) continue;
      for (size_t j = 0; j < list.size(); ++j) {
        const NG_PRS_ENTRY& other = list[j];
        if (j == n.index || (other.flags & (kChoiceFlags | NG_GROUP | NG_ANY)) || other.id != n.entry->id ||
            seen[j].count >= other.max_occ)
          continue;
        const uint32_t hl = other.flags & NG_GDS ? 4 : 2;
        if (--seen[n.index].count == 0) seen[n.index] = Seen{};
        if (++seen[j].count == 1) seen[j].header_at = n.at, seen[j].data_at = n.at + hl;
        n.entry = &other;
        n.index = uint16_t(j);
        break;
      }
    }
  }

  // One element, `node.len` bytes by its header; a unit runs on to its
  // suffix and a group to the end of its run, which gives their length.
  bool check_element(Node& node, uint32_t hl, uint32_t end, int depth) {
    const NG_PRS_ENTRY* e = node.entry;
    if (e->flags & (NG_UNIT | NG_GROUP)) {
      uint32_t pos = node.at;
      const Stop stop = e->flags & NG_UNIT ? Stop::after_suffix : Stop::end_of_run;
      if (!check_list(e, pos, end, depth + 1, stop, node.members)) return false;
      node.len = pos - node.at;
      if (node.len < e->min_len || node.len > e->max_len) return condition(NG_SENSE_LR, e->id, node.at);
      return true;
    }
    if (node.len < e->min_len || node.len > e->max_len) return condition(NG_SENSE_LR, e->id, node.at);
    uint32_t pos = node.at + hl;
    return !e->members || (e->flags & NG_ANY) ||
           check_list(e, pos, node.at + node.len, depth + 1, Stop::at_end, node.members);
  }

  // The callbacks of a checked element: its members' first, in buffer order.
  bool process(const Node& node, uint32_t data_at, uint32_t data_len) {
    std::vector<NG_FOUND> found;
    found.reserve(node.members.size());
    for (const Node& m : node.members) {
      const bool whole = m.entry->flags & (NG_UNIT | NG_GROUP);
      const uint32_t hl = whole ? 0 : header_len(node.entry);
      if (!process(m, m.at + hl, m.len - hl)) return false;
      found.push_back({m.index, env_->buffer + m.at, nullptr});
    }
    const NG_PRS_ENTRY* e = node.entry;
    if (!e->callback) return true;
    for (size_t i = 0; i + 1 < found.size(); ++i) found[i].next = &found[i + 1];
    const int16_t rc = e->callback(ctx_, user_, env_, e, data_at, found.empty() ? nullptr : found.data(), data_len);
    return rc == 0 || fail(rc);
  }

  // Occurrences, choices, exclusions and requirements of one level.
  bool check_level(std::span<const NG_PRS_ENTRY> list, const std::vector<Seen>& seen) {
    size_t group_first = 0, group_present = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const NG_PRS_ENTRY& e = list[i];
      const Seen& s = seen[i];
      if (e.flags & kChoiceFlags) {
        if (e.flags & NG_CHOICE_FIRST) group_first = i, group_present = 0;
        if (s.count && ++group_present > 1) return condition(NG_SENSE_SP, e.id, s.header_at);
        if ((e.flags & NG_CHOICE_LAST) && group_present == 0)
          return condition(NG_SENSE_SA, list[group_first].id, kUnknownOffset);
      } else if (s.count < e.min_occ && (s.count || !(e.flags & (NG_OPTIONAL | NG_MAY_BE_ABSENT)))) {
        return condition(NG_SENSE_SA, e.id, kUnknownOffset);
      }
      if (!s.count) continue;
      for (const uint16_t* p = e.exclusions; p && *p != NG_END_POSITIONS; ++p)
        if (*p < list.size() && seen[*p].count) return condition(NG_SENSE_SP, e.id, s.header_at);
      for (const uint16_t* p = e.requirements; p && *p != NG_END_POSITIONS; ++p)
        if (*p >= list.size() || !seen[*p].count) {
          ng_snacr_cva(ctx_, env_, *p < list.size() ? &list[*p] : &e, &e, s.data_at, 1);
          return fail(NG_CONDITION);
        }
    }
    return true;
  }

  NG_CTX ctx_;
  void* user_;
  NG_PRS_ENV* env_;
  int16_t rc_ = 0;
};

}  // namespace

KVXNG_EXPORT int16_t ng_gen_prs_env(NG_CTX ctx, void* user, uint8_t* snacr, uint16_t* snacr_len, const uint8_t* data,
                                    const NG_PRS_ENTRY* root, uint32_t skip, uint32_t length) {
  if (!root || !snacr || !snacr_len || (!data && (skip || length)) || length > UINT32_MAX - skip) return NG_BAD_CALL;
  *snacr_len = 0;
  NG_PRS_ENV env{skip + length, data, snacr, snacr_len};
  return Parser(ctx, user, &env).run(root, skip, length);
}

KVXNG_EXPORT void ng_snacr_ud(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t) {
  build_report(env, NG_SENSE_UD, entry->id, offset);
}

KVXNG_EXPORT void ng_snacr_sa(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* missing) {
  build_report(env, NG_SENSE_SA, missing->id, kUnknownOffset);
}

KVXNG_EXPORT void ng_snacr_sp(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t header_offset) {
  build_report(env, NG_SENSE_SP, entry->id, header_offset);
}

KVXNG_EXPORT void ng_snacr_lr(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t header_offset) {
  build_report(env, NG_SENSE_LR, entry->id, header_offset);
}

KVXNG_EXPORT void ng_snacr_cva(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* absent, const NG_PRS_ENTRY*,
                               uint32_t value_offset, uint32_t) {
  build_report(env, NG_SENSE_CVA, absent->id, value_offset);
}

KVXNG_EXPORT void ng_snacr_bd(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t value_offset,
                              const uint8_t* value, uint32_t, uint32_t width) {
  co::ByteWriter w = begin_report(env, NG_SENSE_BD, entry->id, value_offset);
  const size_t n = value ? std::min<size_t>(width, kMaxValueWidth) : 0;
  if (!n) return;
  w.u8(uint8_t(n + 2)), w.u8(kValueKey), w.bytes(value, n);
  end_report(env, NG_SNACR_BASIC_LEN + 2 + n);
}

KVXNG_EXPORT void ng_snacr_er(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry) {
  build_report(env, NG_SENSE_ER, entry->id, kUnknownOffset);
}

KVXNG_EXPORT void ng_snacr_le(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry) {
  build_report(env, NG_SENSE_LE, entry->id, kUnknownOffset);
}

KVXNG_EXPORT void ng_snacr_cvp(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY*, const NG_PRS_ENTRY* present,
                               uint32_t value_offset, uint32_t) {
  build_report(env, NG_SENSE_CVP, present->id, value_offset);
}

KVXNG_EXPORT void ng_snacr_iv(NG_CTX, NG_PRS_ENV* env, const NG_PRS_ENTRY* first, const NG_PRS_ENTRY* second,
                              uint32_t first_offset, uint32_t second_offset, uint32_t, uint32_t) {
  build_pair_report(env, NG_SENSE_IV, first->id, first_offset, second->id, second_offset);
}
