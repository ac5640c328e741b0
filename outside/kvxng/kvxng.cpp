// ng_gen_prs_env and the condition report builders (see kvxng.h for the rules the
// parser enforces and the reports it builds).
//
// The parse walks the buffer once. A list of elements is parsed by
// parse_list over a cursor that stops at the end of the parent's data, or,
// inside a unit, after the unit's suffix variable. Every header and every
// length is read through co::ByteReader over the part of the buffer that the
// parent owns, so no element can reach past its parent or the buffer.
#include "outside/kvxng/kvxng.h"

#include <span>
#include <vector>

#include "mora/co/reader.h"

#define KVXNG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kSnacrId = 0x1532;
constexpr uint8_t kSenseKey = 0x7D;
constexpr uint8_t kWhereKey = 0x7E;
constexpr uint32_t kUnknownOffset = 0xFFFFFFFFu;
constexpr uint32_t kChoiceFlags = NG_CHOICE_FIRST | NG_CHOICE_MID | NG_CHOICE_LAST;

void build_report(NG_PRS_ENV* env, uint32_t sense, uint16_t id, uint32_t at) {
  co::ByteWriter w(env->snacr, NG_SNACR_LEN, co::bytes::kNetOrder);
  w.u16(NG_SNACR_LEN), w.u16(kSnacrId);
  w.u8(6), w.u8(kSenseKey), w.u32(sense);
  w.u8(8), w.u8(kWhereKey), w.u16(id), w.u32(at);
  *env->snacr_len = NG_SNACR_LEN;
}

// The entries of a list, up to and including the one flagged NG_LAST.
std::span<const NG_PRS_ENTRY> list_of(const NG_PRS_ENTRY* first) {
  size_t n = 1;
  while (!(first[n - 1].flags & NG_LAST)) ++n;
  return {first, n};
}

// What a list saw of each of its entries.
struct Seen {
  uint16_t count = 0;
  uint32_t header_at = 0, data_at = 0;
};

class Parser {
 public:
  Parser(NG_CTX ctx, void* user, NG_PRS_ENV* env) : ctx_(ctx), user_(user), env_(env) {}

  int16_t run(const NG_PRS_ENTRY* root) {
    const uint32_t len = env_->buffer_len;
    uint32_t pos = 0;
    const bool ok = (len >= root->min_len && len <= root->max_len ? true : condition(NG_SENSE_LR, root->id, 0)) &&
                    (!root->members || parse_list(root, pos, len, 1, nullptr)) && call(root, 0, len);
    return ok ? 0 : rc_;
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
  bool call(const NG_PRS_ENTRY* e, uint32_t data_at, uint32_t data_len) {
    if (!e->callback) return true;
    int16_t rc = e->callback(ctx_, user_, env_, e, data_at, 0, data_len);
    return rc == 0 || fail(rc);
  }

  // The entry of `list` that takes `id`: the one naming it, else an "other".
  static const NG_PRS_ENTRY* match(std::span<const NG_PRS_ENTRY> list, uint16_t id) {
    const NG_PRS_ENTRY* other = nullptr;
    for (const NG_PRS_ENTRY& e : list) {
      if (e.flags & NG_ANY)
        other = other ? other : &e;
      else if (e.id == id)
        return &e;
    }
    return other;
  }

  // Parses the members of `parent` from `pos` up to `end`; inside a unit
  // (`suffix` given) it stops after the suffix. `pos` ends behind the last
  // element taken.
  bool parse_list(const NG_PRS_ENTRY* parent, uint32_t& pos, uint32_t end, int depth, const NG_PRS_ENTRY* suffix) {
    if (depth > NG_MAX_DEPTH) return condition(NG_SENSE_SP, parent->id, pos);
    const auto list = list_of(parent->members);
    const bool gds = list[0].flags & NG_GDS;
    const uint32_t header_len = gds ? 4 : 2;
    std::vector<Seen> seen(list.size());
    const uint32_t begin = pos;
    while (pos < end) {
      co::ByteReader r(env_->buffer + pos, end - pos, co::bytes::kNetOrder);
      uint16_t len = 0, id = 0;
      uint8_t len8 = 0, key = 0;
      const bool got = gds ? r.u16(len) && r.u16(id) : r.u8(len8) && r.u8(key);
      if (!gds) len = len8, id = key;
      if (!got || len < header_len || (gds && (len & 0x8000)) || len > end - pos)
        return condition(NG_SENSE_LR, got ? id : parent->id, pos);
      const NG_PRS_ENTRY* e = match(list, id);
      if (!e) return condition(NG_SENSE_SP, id, pos);
      if ((e->flags & NG_LEADING) && pos != begin) return condition(NG_SENSE_SP, id, pos);
      Seen& s = seen[e - list.data()];
      if (++s.count > e->max_occ) return condition(NG_SENSE_SP, id, pos);
      if (s.count == 1) s.header_at = pos, s.data_at = pos + header_len;
      if (!parse_element(e, pos, len, header_len, end, depth)) return false;
      if (e == suffix || (e->flags & NG_LEADING)) {
        if (e->flags & NG_LEADING) pos = end;  // the rest is carried, not parsed
        break;
      }
    }
    if (suffix && !seen[suffix - list.data()].count) return condition(NG_SENSE_SA, suffix->id, kUnknownOffset);
    return check_list(list, seen);
  }

  // One element at `pos`, `len` bytes by its header; a unit runs on to its
  // suffix. `pos` ends behind it.
  bool parse_element(const NG_PRS_ENTRY* e, uint32_t& pos, uint32_t len, uint32_t header_len, uint32_t end,
                     int depth) {
    const uint32_t at = pos;
    if (e->flags & NG_UNIT) {
      const auto members = list_of(e->members);
      if (!parse_list(e, pos, end, depth + 1, &members.back())) return false;
      const uint32_t unit_len = pos - at;
      if (unit_len < e->min_len || unit_len > e->max_len) return condition(NG_SENSE_LR, e->id, at);
      return call(e, at, unit_len);
    }
    if (len < e->min_len || len > e->max_len) return condition(NG_SENSE_LR, e->id, at);
    pos += len;
    uint32_t data_at = at + header_len;
    if (e->members && !(e->flags & NG_ANY) && !parse_list(e, data_at, pos, depth + 1, nullptr)) return false;
    return call(e, at + header_len, len - header_len);
  }

  // Occurrences, choices, exclusions and requirements of one list.
  bool check_list(std::span<const NG_PRS_ENTRY> list, const std::vector<Seen>& seen) {
    size_t group_first = 0, group_present = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const NG_PRS_ENTRY& e = list[i];
      const Seen& s = seen[i];
      if (e.flags & kChoiceFlags) {
        if (e.flags & NG_CHOICE_FIRST) group_first = i, group_present = 0;
        if (s.count && ++group_present > 1) return condition(NG_SENSE_SP, e.id, s.header_at);
        if ((e.flags & NG_CHOICE_LAST) && group_present == 0)
          return condition(NG_SENSE_SA, list[group_first].id, kUnknownOffset);
      } else if (s.count < e.min_occ && (s.count || !(e.flags & NG_OPTIONAL))) {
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

KVXNG_EXPORT int16_t ng_gen_prs_env(NG_CTX ctx, void* user, uint8_t* snacr, uint16_t* snacr_len,
                                    const uint8_t* buffer, const NG_PRS_ENTRY* root, uint32_t /*unused*/,
                                    uint32_t buffer_len) {
  if (!root || !snacr || !snacr_len || (!buffer && buffer_len)) return NG_BAD_CALL;
  *snacr_len = 0;
  NG_PRS_ENV env{buffer_len, buffer, snacr, snacr_len};
  return Parser(ctx, user, &env).run(root);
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
