// Group resolution: a name that is a target, a static group or a dynamic
// group (or nothing: the group ALL) becomes a built group, a member list in
// the static-group layout; the members of a dynamic group are evaluated from
// its filters and rule against every target; and the lists of all static and
// all dynamic groups.
//
// Dynamic group record (type 31, 55596 bytes), the fields used here:
//   0 name[64]   140 TAK u32   144 type   146 mode (without 0x40: the mode
//   filter)   148 static member count u16   152 TAK control (0x01 filter,
//   0x02 also targets without TAK)   153 OS control (1: filter)   154 type
//   filter (without 0x40)   156 TAK filter u32   160 OS mask 0..15 u16   162 OS mask 16..31
//   u16   170 name-filter control u16 (0 keep matches, 1 keep the others)
//   172 name-filter pattern[64]   236 server name[64]   300 rule[4096]
//   4396 static members[800][64]
//
// Invariants:
//  1. A built group is written only within the size its caller gives: a
//     target that would not fit (targets added while the group is built)
//     ends the build with 0x2013 instead of a write past the buffer.
//  2. In a dynamic group the cheap filters run before the rule; a target
//     already excluded is not evaluated further.
//  3. The user-access steps check the session user's target access keys. A
//     task without a request-block session (the request handler's) has no
//     user: the request it works on was checked when it was submitted, so
//     the steps let every target through there.
//
// Locks: none of its own; every database call takes the database's.
#include <chrono>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace sf {

bool session_tak(CO_CTX ctx, uint32_t* tak) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return false;
  *tak = conn->tak;
  return true;
}

}  // namespace sf

namespace {

using co::bytes::field_get;
using co::bytes::load16le;
using co::bytes::load32le;

constexpr uint32_t kTargetHead = 148;
constexpr uint32_t kDynLen = sizeof(DB_DYN_TARGET_GROUP);
constexpr uint32_t kGroupLen = sizeof(DB_TARGET_GROUP);
constexpr uint32_t kGroupEntryLen = TG_NAME_ELEM_LEN;

const DBR_CNTL* db_counts() { return reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl); }

uint16_t capped(uint64_t n) { return static_cast<uint16_t>(std::min<uint64_t>(n, UINT16_MAX)); }

// Does a target or group of these type and mode bytes qualify.
bool type_fits(uint16_t req_type, uint8_t type, uint8_t mode) {
  if ((req_type & SF_SHOW_TYPES & type) == 0) return false;
  return !((mode & DB_TARGET_FOCAL) && (req_type & SF_DONT_SHOW_FOCAL));
}

// True when the user (if the task has one) holds every key of the target.
bool user_may_see(CO_CTX ctx, uint32_t target_tak) {
  uint32_t user_tak = 0;
  return !sf::session_tak(ctx, &user_tak) || (user_tak & target_tak) == target_tak;
}

// The names of all targets, in an LCB of `capacity` 64-byte entries.
struct TargetNames {
  CO_CTX ctx;
  LCB* lcb = nullptr;
  uint16_t count = 0;
  uint16_t index = 0;
  sf::TaskFree owner{ctx, nullptr};
  uint16_t start(uint16_t capacity, const char* label) {
    if (sf_start_list(ctx, &lcb, sizeof(LCB), SF_NAME_LEN, capacity, CO_TSKMEM, label)) return SF_RC_NO_MEMORY;
    owner.block = lcb;
    return db_start_list(ctx, DB_TRG, nullptr, entries(), uint32_t{capacity} * SF_NAME_LEN, &count, &index);
  }
  uint8_t* entries() { return reinterpret_cast<uint8_t*>(lcb) + lcb->list_offset; }
  // The next target's first 192 bytes: 0, 0x2007 at the end, or a code.
  uint16_t next(TRG_CNTL* rec) {
    std::memset(rec, 0, sizeof *rec);
    return db_get_next(ctx, DB_TRG, entries(), count, &index, rec, sizeof *rec);
  }
};

// Elapsed time of the steps of a dynamic group build, traced at level 5.
class StepClock {
 public:
  explicit StepClock(CO_CTX ctx) : ctx_(ctx), at_(std::chrono::steady_clock::now()) {}
  void step(const char* what) {
    auto now = std::chrono::steady_clock::now();
    co_trc2(ctx_, 5, TRC_SF, "sf_build_dyn_group", "%s: %lld ms", what,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - at_).count()));
    at_ = now;
  }

 private:
  CO_CTX ctx_;
  std::chrono::steady_clock::time_point at_;
};

// The filters of a dynamic group record.
struct DynFilter {
  const uint8_t* rec;
  uint8_t mode_filter() const { return rec[146] & 0xBF; }
  uint8_t tak_control() const { return rec[152]; }
  uint8_t os_control() const { return rec[153]; }
  // The record marks its type filter, like its mode, with the group bit
  // 0x40, which no target has: the test is on the target types alone, and
  // a filter of no types (0x40 alone) lets every type through.
  uint8_t type_filter() const { return rec[154] & 0xBF; }
  uint32_t tak_filter() const { return load32le(rec + 156); }
  uint16_t os_low() const { return load16le(rec + 160); }
  uint16_t os_high() const { return load16le(rec + 162); }
  uint16_t name_control() const { return load16le(rec + 170); }
  std::string pattern() const { return std::string(field_get(reinterpret_cast<const char*>(rec) + 172, 64)); }
  std::string server() const { return std::string(field_get(reinterpret_cast<const char*>(rec) + 236, 64)); }
  std::string rule() const { return std::string(field_get(reinterpret_cast<const char*>(rec) + DTG_RULE_OFF, 4096)); }
  uint16_t n_static() const { return std::min<uint16_t>(load16le(rec + TG_COUNT_OFF), DTG_MAX_MEMBERS); }
  const char* statics() const { return reinterpret_cast<const char*>(rec) + offsetof(DB_DYN_TARGET_GROUP, members); }

  bool tak_passes(uint32_t tak) const {
    if (!(tak_control() & 0x01)) return true;
    if ((tak_control() & 0x02) && tak == 0) return true;
    return (tak & tak_filter()) != 0;
  }
  bool os_passes(uint8_t code) const {
    if (os_control() != 1) return true;
    uint32_t low = 0, high = 0;
    if (code == DB_OS_ANY) {
      low = high = 0xFFFF;
    } else if (code < 16) {
      low = 1u << code;
    } else if (code < 32) {
      high = 1u << (code - 16);
    }
    return (low & os_low()) != 0 || (high & os_high()) != 0;
  }
};

// A parsed rule, freed at the end of the build.
struct Rule {
  CO_CTX ctx;
  sf_tree_node* root = nullptr;
  ~Rule() {
    if (root) sf_delete_tree(ctx, root);
  }
  // 0, or SF_RC_NOT_BUILT when the text does not parse.
  uint16_t parse(const std::string& text) {
    sf_tree_node* cursor = nullptr;
    uint16_t rc = sf_parser(ctx, &cursor, text.c_str());
    root = sf_find_root(ctx, cursor);
    return rc ? SF_RC_NOT_BUILT : 0;
  }
};

// The dynamic pass over every target; 0 or the code that ends the build.
uint16_t add_dynamic_members(CO_CTX ctx, const DynFilter& f, const Rule& rule, bool by_server, uint32_t server_num,
                             sf::GroupBuf& out) {
  const std::string pattern = f.pattern();
  TargetNames all{ctx};
  if (uint16_t rc = all.start(capped(uint64_t{db_counts()->num_trgs_actual} + 10), "RB_LCBDGTRG")) return rc;
  TRG_CNTL t{};
  for (uint16_t rc = all.next(&t); rc != DBE_END_OF_LIST; rc = all.next(&t)) {
    if (rc) return rc;
    bool insert = true;
    if (f.mode_filter() && !(f.mode_filter() & t.mode)) insert = false;
    if (!user_may_see(ctx, t.trg_acc_keys)) insert = false;
    insert = insert && f.tak_passes(t.trg_acc_keys);
    insert = insert && (!f.type_filter() || (t.type & f.type_filter()));
    insert = insert && f.os_passes(t.os_code);
    if (insert && !pattern.empty()) {
      const bool match = sf_match_name(ctx, pattern.c_str(), t.target_name) == 1;
      insert = match == (f.name_control() == 0);
    }
    insert = insert && (!by_server || t.srv_num == server_num);
    if (insert && rule.root) {
      const int16_t r = sf_evaluate_tree(ctx, rule.root, t.target_name, 0);
      if (r < 0) return SF_RC_NOT_BUILT;
      insert = r != 0;
    }
    if (!insert || is_target_contained(ctx, t.target_name, f.statics(), f.n_static())) continue;
    if (!out.append(t.target_name)) return DBE_SMALL_LIST;
    out.set_mode(out.mode() | t.mode);
  }
  return 0;
}

// The static pass: every static member that exists and that the user may see.
uint16_t add_static_members(CO_CTX ctx, const DynFilter& f, sf::GroupBuf& out) {
  for (uint16_t i = 0; i < f.n_static(); ++i) {
    const std::string name(field_get(f.statics() + size_t{i} * SF_NAME_LEN, SF_NAME_LEN));
    TRG_CNTL t{};
    uint16_t rc = sf::read_target(ctx, name.c_str(), &t);
    if (rc == DBE_NOT_FOUND) continue;
    if (rc) return rc;
    if (!user_may_see(ctx, t.trg_acc_keys)) continue;
    if (!out.append(t.target_name)) return DBE_SMALL_LIST;
    out.set_mode(out.mode() | t.mode);
  }
  return 0;
}

// Copies a record's 148-byte header into a built group.
void copy_head(sf::GroupBuf& out, const void* record) {
  std::memset(out.data(), 0, SF_GROUP_HEAD);
  std::memcpy(out.data(), record, kTargetHead);
}

uint16_t group_from_target(const TRG_CNTL& t, uint16_t req_type, sf::GroupBuf& out) {
  if (!type_fits(req_type, t.type, t.mode)) return SF_RC_WRONG_TYPE;
  if (out.capacity() < 1) return DBE_SMALL_LIST;
  copy_head(out, &t);
  out.set_count(0);
  out.append(t.target_name);
  return 0;
}

uint16_t group_from_dynamic(CO_CTX ctx, const char* name, uint16_t req_type, sf::GroupBuf& out) {
  sf::TaskMem dyn(ctx, kDynLen, "sf_dyngrp");
  if (!dyn.get()) return SF_RC_NO_MEMORY;
  const char* key = name;
  if (db_get(ctx, DB_DTG, 1, &key, dyn.get(), kDynLen) != 0) {
    co_log2(ctx, KVXSF001E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    return SF_RC_NO_GROUP;
  }
  const auto* rec = dyn.get<uint8_t>();
  if (!type_fits(req_type, rec[144], rec[146])) return SF_RC_WRONG_TYPE;
  copy_head(out, rec);
  return sf_build_dyn_group(ctx, rec, out.data(), out.size()) ? SF_RC_NOT_BUILT : 0;
}

// Every group of one kind into a new LCB; see sf_list_groups.
uint16_t list_groups(CO_CTX ctx, LCB** lcb, int32_t db_id, uint32_t n_groups, const char* label) {
  *lcb = nullptr;
  uint16_t capacity = capped(uint64_t{n_groups} + 10);
  for (;;) {
    if (sf_start_list(ctx, lcb, sizeof(LCB), kGroupEntryLen, capacity, CO_TSKMEM, label)) return SF_RC_NO_MEMORY;
    uint16_t count = 0, index = 0;
    uint8_t* entries = reinterpret_cast<uint8_t*>(*lcb) + (*lcb)->list_offset;
    uint16_t rc = db_start_list(ctx, db_id, nullptr, entries, uint32_t{capacity} * kGroupEntryLen, &count, &index);
    // Room too small: again with the count the database reported, but only
    // while that count grows; otherwise the list is what fitted.
    if (rc == DBE_SMALL_LIST && count > capacity) {
      co_free_int(ctx, *lcb, "sf_list_groups");
      *lcb = nullptr;
      capacity = count;
      continue;
    }
    (*lcb)->count = std::min(count, capacity);
    return rc;
  }
}

}  // namespace

uint16_t is_target_contained(CO_CTX, const char* name, const void* members, uint16_t count) {
  const std::string_view wanted = field_get(name, SF_NAME_LEN);
  const auto* m = static_cast<const char*>(members);
  for (uint16_t i = 0; i < count; ++i)
    if (field_get(m + size_t{i} * SF_NAME_LEN, SF_NAME_LEN) == wanted) return 1;
  return 0;
}

namespace {

// A caller that asks for every mode (0xFF: the uncatalog checks, the CM
// status of all targets) means every target, also one that has no mode of
// its own: left out, a target without a mode could hold a change file that
// the uncatalog check then never sees.
bool mode_fits(uint8_t wanted, uint8_t mode) { return wanted == 0xFF || (wanted & mode) != 0; }

}  // namespace

uint16_t sf_build_group_all(CO_CTX ctx, uint16_t req_type, uint8_t mode, void* group, uint32_t size) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  sf::GroupBuf out(group, size);
  if (!out.valid()) return co_trc_fn_.quit(DBE_SMALL_LIST);
  std::memset(out.data(), 0, SF_GROUP_HEAD);
  TargetNames all{ctx};
  const DBR_CNTL* counts = db_counts();
  if (uint16_t rc = all.start(capped(uint64_t{counts->num_trgs_actual} + counts->num_ltrg_actual + 10), "RB_LCBTRG"))
    return co_trc_fn_.ret(rc);
  TRG_CNTL t{};
  for (uint16_t rc = all.next(&t); rc != DBE_END_OF_LIST; rc = all.next(&t)) {
    if (rc) return co_trc_fn_.ret(rc);
    if (!type_fits(req_type, t.type, t.mode) || !mode_fits(mode, t.mode)) continue;
    if (!out.append(t.target_name)) return co_trc_fn_.ret(DBE_SMALL_LIST);
    out.set_tak(out.tak() | t.trg_acc_keys);
  }
  co::bytes::field_put(reinterpret_cast<char*>(out.data()), SF_NAME_LEN, "*");
  return co_trc_fn_.ret(0);
}

uint16_t sf_build_dyn_group(CO_CTX ctx, const void* dyn_group, void* group, uint32_t size) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  sf::GroupBuf out(group, size);
  if (!out.valid()) return co_trc_fn_.quit(DBE_SMALL_LIST);
  const DynFilter f{static_cast<const uint8_t*>(dyn_group)};
  StepClock clock(ctx);
  Rule rule{ctx};
  if (const std::string text = f.rule(); !text.empty())
    if (uint16_t rc = rule.parse(text)) return co_trc_fn_.ret(rc);
  clock.step("rule parsed");
  const std::string server = f.server();
  TRG_CNTL srv{};
  if (!server.empty())
    if (uint16_t rc = sf::read_target(ctx, server.c_str(), &srv)) return co_trc_fn_.ret(rc);
  out.set_count(0);
  out.set_mode(0);
  if (uint16_t rc = add_dynamic_members(ctx, f, rule, !server.empty(), srv.srv_num, out)) return co_trc_fn_.ret(rc);
  clock.step("dynamic members");
  if (uint16_t rc = add_static_members(ctx, f, out)) return co_trc_fn_.ret(rc);
  clock.step("static members");
  out.sort();
  clock.step("sorted");
  return co_trc_fn_.ret(0);
}

uint16_t sf_read_group(CO_CTX ctx, const char* name, void* group, uint32_t size, uint16_t req_type, uint8_t mode) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  if (!name || !*name) return co_trc_fn_.ret(sf_build_group_all(ctx, req_type, mode, group, size));
  sf::GroupBuf out(group, size);
  if (!out.valid()) return co_trc_fn_.quit(DBE_SMALL_LIST);

  TRG_CNTL t{};
  uint16_t rc = sf::read_target(ctx, name, &t, kTargetHead);
  if (rc == 0) return co_trc_fn_.ret(group_from_target(t, req_type, out));
  if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);

  const char* key = name;
  rc = db_get(ctx, DB_TG, 1, &key, out.data(), std::min(size, kGroupLen));
  if (rc == 0) {
    if (!type_fits(req_type, out.data()[144], out.mode())) return co_trc_fn_.ret(SF_RC_WRONG_TYPE);
    // A buffer shorter than the stored member list would leave the count
    // naming members that were never read.
    return co_trc_fn_.ret(out.count() > out.capacity() ? DBE_SMALL_LIST : 0);
  }
  if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(group_from_dynamic(ctx, name, req_type, out));
}

uint16_t sf_list_groups(CO_CTX ctx, LCB** lcb) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(list_groups(ctx, lcb, DB_TG, db_counts()->num_groups, "RB_LCBGRP"));
}

uint16_t sf_list_dyn_groups(CO_CTX ctx, LCB** lcb) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(list_groups(ctx, lcb, DB_DTG, db_counts()->num_dyn_groups, "RB_LCBDYNGRP"));
}
