// Request records of the request handler database (file `userreq`): the
// five operations of each record type, the list filters, the lookup of a
// request's latest recursion, the purge of a request tree, and the read and
// rewrite by stored number of the target records of deleted targets.
// Formats and invariants: db_request.h. Key layout: db_keyed.h.
//
// Purge (db_del_rq_tree), state by state:
//   root located -> engine transaction begun on `userreq` -> records of each
//   type deleted (target, domain, fan-out, vector, function; a function's
//   correlator with it) -> root deleted -> commit. Any failure rolls the
//   transaction back, so `userreq` keeps the whole tree; the correlators live
//   in another file and their deletions are not undone.
//
// Locks: DBR_MEM, taken by the exported callers (db_get, ...) or by the two
// exports here.
#include "mora/db/db_request.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_req.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_extfmt.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"

namespace {

// Key fields of `userreq` (db_keyed.h).
constexpr size_t kKeySrc = 4;
// The key starts with four bytes of record type, then source server number (4), user (16 bytes at
// 8) and sequence number (4 at 24). The first 28 bytes thus name one request within one type, and
// last_root compares exactly these.
constexpr size_t kKeyRec = 28;
// Bytes 32 to 47 hold the function's subrequest id. A fan-out key has its two 8-byte names at 48
// and 56; domain and target keys have 16 zero bytes there, so the destination number starts at 64.
constexpr size_t kKeyFunc = 32;
constexpr size_t kKeyDest = 64;
constexpr size_t kKeyTarget = 68;

// Head fields of every request structure.
constexpr size_t kHeadServer = 16;
constexpr size_t kHeadSeq = 80;
// Two bytes wide here but four in the key: Filter reads it as uint16_t and PrefixKey::number
// writes it widened.
constexpr size_t kHeadRec = 84;
constexpr size_t kHeadSubreq = 88;
// Offset 104 is shared: a fan-out head has two 8-byte names here, while domain and target heads
// have the 64-byte destination server name. Read it only after checking the record type.
constexpr size_t kHeadFanRgn = 104;
constexpr size_t kHeadFanRen = 112;
constexpr size_t kHeadDest = 104;
constexpr size_t kHeadTarget = 168;

using UrKey = uint8_t[UR_KEY_LEN];

auto* userreq(CO_CTX ctx) { return db_tcb(ctx)->userreq; }

// The structure that a key argument (address of a pointer) names.
const uint8_t* key_head(void* key) { return *static_cast<const uint8_t* const*>(key); }

// Turns a request head into the stored key. The key area must hold UR_KEY_LEN bytes, and db_id
// must be a valid index of int_key_len, since nothing here checks it. The cursor and the remaining
// space go by address, so locals are used and the caller's key pointer stays put.
uint16_t build_key(CO_CTX ctx, int32_t db_id, const void* head, uint8_t* key) {
  uint8_t* cursor = key;
  uint32_t space = UR_KEY_LEN;
  const uint32_t int_len = static_cast<uint32_t>(int_key_len[db_id]);
  return unprs_ur_key(ctx, db_id, nullptr, &cursor, static_cast<const uint8_t*>(head), &space, &int_len);
}

// Like rq_get and rq_put, builds the key from the head first and returns a failure of that step
// before the file is touched. The key argument is the address of a pointer to the head, not the
// head itself.
uint16_t rq_del(CO_CTX ctx, int32_t db_id, void* key) {
  UrKey k;
  uint16_t rc = build_key(ctx, db_id, key_head(key), k);
  return rc ? rc : del_keyed(ctx, db_id, userreq(ctx), k);
}

uint16_t rq_get(CO_CTX ctx, int32_t db_id, void* key, void* buffer, uint32_t length) {
  UrKey k;
  uint16_t rc = build_key(ctx, db_id, key_head(key), k);
  return rc ? rc : get_keyed(ctx, db_id, userreq(ctx), k, buffer, length);
}

uint16_t rq_put(CO_CTX ctx, int32_t db_id, void* key, const void* record, uint32_t length) {
  UrKey k;
  uint16_t rc = build_key(ctx, db_id, key_head(key), k);
  return rc ? rc : put_keyed(ctx, db_id, userreq(ctx), k, record, length);
}

// Any nonzero code from the name lookup counts as "not configured"; the name itself is dropped.
// The target lists, first_gone and put_gone all decide by this one test, so they agree on which
// records count as gone.
bool configured(CO_CTX ctx, uint32_t number) {
  char name[64];
  return get_trg_name(ctx, name, number) == 0;
}

// Whether the record a list met last is the target record of a target no
// longer configured: no name reaches it (db_get_rqt_gone does), so a list
// passes it over rather than end or fail there.
bool gone_listed(CO_CTX ctx, DB_LIST_CB* list) {
  // The list state still holds the key of the record that the last call stopped at, and the target
  // number is taken from there because the caller's buffer was not filled with a usable record.
  const uint8_t* key = reinterpret_cast<const uint8_t*>(list) + offsetof(DB_LIST_CB, last_key);
  uint32_t number = 0;
  std::memcpy(&number, key + kKeyTarget, 4);
  return !configured(ctx, number);
}

uint16_t rq_get_more(CO_CTX ctx, int32_t db_id, void* list_cb, void* buffer, uint32_t length) {
  auto* list = static_cast<DB_LIST_CB*>(list_cb);
  // Lists set up by alt_list carry key number 2 or 3 and must be continued through the alternate
  // key; prefix and whole lists carry 1 and use the loop below.
  if ((db_id == DB_RQD || db_id == DB_RQT) && list->key_no != 1) {
    co_trc2(ctx, 1, TRC_DB, __func__, "Calling special get_more_alt function");
    return get_more_alt(ctx, db_id, userreq(ctx), list, buffer, length);
  }
  if (db_id == DB_RQD || db_id == DB_RQT)
    co_trc2(ctx, 1, TRC_DB, __func__, "Calling general get_more_keyed function");
  for (;;) {
    const uint16_t rc = get_more_keyed(ctx, db_id, userreq(ctx), list, buffer, length);
    // Only a target record whose number has no configured name is skipped. The same code for a
    // configured target, or for another type, goes back to the caller. The loop relies on the
    // failed call having moved the list past the record; otherwise it would meet the same one
    // again.
    if (rc != DBE_BAD_TARGET || db_id != DB_RQT || !gone_listed(ctx, list)) return rc;
    co_trc2(ctx, 1, TRC_DB, __func__, "Target record of a target no longer configured passed over");
  }
}

// ---- filters -------------------------------------------------------------------

std::string_view text_at(const uint8_t* base, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(base + offset);
  // A text that fills its field has no terminating zero, so the length is capped at the field
  // width. The view points into the caller's memory and is valid only as long as that is.
  return {p, strnlen(p, width)};
}

bool has_star(std::string_view s) { return s.find('*') != std::string_view::npos; }
bool single_star(std::string_view s) { return s == "*"; }
// A prefix followed by "*": the first "*" is the last character.
bool star_ends(std::string_view s) { return s.find('*') == s.size() - 1; }

bool has_subreq(int32_t db_id) { return db_id != DB_RQR; }

// The filter's fields, as the request head lays them out.
struct Filter {
  std::string_view user, server, subreq, fan_rgn, fan_ren, dest, target;
  uint32_t seq_no;
  uint16_t recursion_no;

  // Reads just the fields that the type has. The others stay empty views, so a star test on them
  // is false and the bytes at the shared offsets are not misread as another type's names.
  Filter(const void* raw, int32_t db_id) {
    auto* f = static_cast<const uint8_t*>(raw);
    user = text_at(f, 0, 16);
    server = text_at(f, kHeadServer, 64);
    std::memcpy(&seq_no, f + kHeadSeq, 4);
    std::memcpy(&recursion_no, f + kHeadRec, 2);
    if (has_subreq(db_id)) subreq = text_at(f, kHeadSubreq, 16);
    if (db_id == DB_FAN) {
      fan_rgn = text_at(f, kHeadFanRgn, 8);
      fan_ren = text_at(f, kHeadFanRen, 8);
    }
    if (db_id == DB_RQD || db_id == DB_RQT) dest = text_at(f, kHeadDest, 64);
    if (db_id == DB_RQT) target = text_at(f, kHeadTarget, 64);
  }
};

uint16_t invalid(CO_CTX ctx, const char* what, std::string_view value) {
  // The value is a view without a guaranteed terminator, hence the explicit length in the format.
  co_trc2(ctx, 3, TRC_DB, "chk_filter_req", "Invalid %s %.*s", what, static_cast<int>(value.size()),
          value.data());
  return DB_FLT_INVALID;
}

// The masks that each type lists: the whole type, by alternate key (0 for
// none), and the prefix lists.
struct ListKinds {
  uint16_t whole;
  uint16_t alt;
  std::span<const uint16_t> prefix;
};

ListKinds list_kinds(int32_t db_id) {
  // Each mask in a row is the one before plus one more bit, for example 0, 8, 12, 14. Fields
  // become wild from the end of the key towards its front, which leaves a given prefix that a key
  // scan can follow. Any other combination would leave a gap in the prefix.
  static constexpr uint16_t rqr[] = {0, 8, 12, 14};
  static constexpr uint16_t fan[] = {0, 256, 384, 400, 408, 412, 414};
  static constexpr uint16_t rqd[] = {0, 32, 48, 56, 60, 62};
  static constexpr uint16_t rqt[] = {0, 64, 96, 112, 120, 124, 126};
  static constexpr uint16_t rqf[] = {0, 16, 24, 28, 30};
  switch (db_id) {
    case DB_RQR: return {15, 0, rqr};
    case DB_FAN: return {415, 0, fan};
    // The alternate mask 31 is 63 without the bit 32: all is wild except the destination server.
    // For target records 63 is 127 without the bit 64, which leaves the target as the one given
    // field.
    case DB_RQD: return {63, 31, rqd};
    case DB_RQT: return {127, 63, rqt};
    default: return {31, 0, rqf};  // rqf, rqv
  }
}

// An unknown name gets the same return code as a filter that is not allowed; only the trace tells
// them apart.
uint16_t unknown(CO_CTX ctx, const char* what, std::string_view name) {
  co_trc2(ctx, 3, TRC_DB, __func__, "Unknown %s %.*s, returning an empty list", what,
          static_cast<int>(name.size()), name.data());
  return DBE_BAD_SELECTION;
}

// Builds the start key of a prefix list field by field in key order: a given
// field adds its width to key_match; the first wild field ends the prefix
// (a prefix followed by "*" adds its characters); every text behind it must
// be the single "*".
class PrefixKey {
 public:
  // The start key must be zeroed beforehand: short texts are copied without padding, and a wild
  // number writes nothing.
  explicit PrefixKey(uint8_t* key) : key_(key) {}

  void number(uint32_t value, bool field_wild) {
    // Once a field is wild, later numbers are neither stored nor counted, but the position still
    // moves on by four so that the following fields keep their places in the key.
    if (!wild_ && !field_wild) {
      std::memcpy(key_ + pos_, &value, 4);
      match_ += 4;
    }
    wild_ = wild_ || field_wild;
    pos_ += 4;
  }
  bool text(std::string_view value, uint16_t width, bool field_wild) {
    if (wild_) {
      pos_ += width;
      return single_star(value);
    }
    // For a wild text the star must be the last character, which chk_filter_req ensures for user
    // and subrequest id. "AB*" gives n = 2 and "*" gives n = 0.
    size_t n = field_wild ? value.size() - 1 : value.size();
    std::memcpy(key_ + pos_, value.data(), std::min<size_t>(n, width));
    // A given text counts with its full width, padding included, so "AB" matches just "AB" and not
    // "ABC"; "AB*" counts two characters and matches both.
    match_ += field_wild ? n : width;
    wild_ = field_wild;
    pos_ += width;
    return true;
  }
  void zeros(uint16_t width) {
    // The filler counts as matched while no field before it was wild. Leaving it out would make
    // key_match too short and let the destination number go unchecked.
    if (!wild_) match_ += width;
    pos_ += width;
  }
  uint16_t match() const { return match_; }

 private:
  uint8_t* key_;
  // The position starts behind the record type, which prefix_list writes itself; match_ does not
  // include those four bytes.
  uint16_t pos_ = 4;
  uint16_t match_ = 0;
  bool wild_ = false;
};

uint16_t prefix_list(CO_CTX ctx, int32_t db_id, const Filter& f, uint16_t mask, DB_LIST_CB* list) {
  uint32_t src = 0;
  // The key stores server numbers, not names, so each given name is resolved first. The copy into
  // a string supplies the terminating zero that the view may lack.
  if (get_trg_index(ctx, std::string(f.server).c_str(), &src)) return unknown(ctx, "server", f.server);
  uint32_t dest = 0, target = 0;
  const bool has_dest = db_id == DB_RQD || db_id == DB_RQT;
  // A wild destination is not looked up, since "*" is no server name; its number stays 0 and
  // PrefixKey ignores it.
  if (has_dest && !(mask & DB_FLT_DOMAIN) && get_trg_index(ctx, std::string(f.dest).c_str(), &dest))
    return unknown(ctx, "server", f.dest);
  if (db_id == DB_RQT && !(mask & DB_FLT_TARGET) && get_trg_index(ctx, std::string(f.target).c_str(), &target))
    return unknown(ctx, "target", f.target);

  PrefixKey key(list->start_key);
  // The calls from here on must follow the key order exactly, because each one advances the
  // position by its field's width. The source server is never wild in a prefix list.
  key.number(src, false);
  bool ok = key.text(f.user, 16, mask & DB_FLT_USER);
  key.number(f.seq_no, mask & DB_FLT_SEQ);
  key.number(f.recursion_no, mask & DB_FLT_REC);
  // Fails when an earlier field is wild and the subrequest id is more than a star: with a wild
  // recursion, "AB*" is refused because a scan by prefix could not apply it.
  if (has_subreq(db_id)) ok = key.text(f.subreq, 16, mask & DB_FLT_SUBREQ) && ok;
  if (!ok) {
    co_trc2(ctx, 3, TRC_DB, __func__, "subreq_id not a single *");
    return DBE_BAD_SELECTION;
  }
  if (db_id == DB_FAN) {
    bool names_ok = key.text(f.fan_rgn, 8, mask & DB_FLT_FAN_RGN);
    if (!key.text(f.fan_ren, 8, mask & DB_FLT_FAN_REN) || !names_ok) {
      co_trc2(ctx, 3, TRC_DB, __func__, "dest_server_ren not a single *");
      return DBE_BAD_SELECTION;
    }
  }
  if (has_dest) {
    // The 16 bytes between the subrequest id, which ends at 48, and the destination number at 64.
    key.zeros(16);
    key.number(dest, mask & DB_FLT_DOMAIN);
  }
  if (db_id == DB_RQT) key.number(target, mask & DB_FLT_TARGET);
  const uint32_t id = static_cast<uint32_t>(db_id);
  std::memcpy(list->start_key, &id, 4);
  // The 4 is the record type in front. A root list with a given server and user "AB*" matches 4 +
  // 2 + 4 = 10 bytes; with all fields given it is 28 + 4 = 32, the root's key up to its recursion
  // number.
  list->key_match = key.match() + 4;
  list->key_no = 1;
  return 0;
}

uint16_t whole_list(CO_CTX ctx, int32_t db_id, const Filter& f, DB_LIST_CB* list) {
  // The mask alone is not enough: user "AB*" sets the same bit as "*". A whole list compares the
  // type alone, so it would silently ignore the "AB" if that were let through.
  bool ok = single_star(f.user) && (!has_subreq(db_id) || single_star(f.subreq)) &&
            (db_id != DB_FAN || (single_star(f.fan_rgn) && single_star(f.fan_ren)));
  if (!ok) {
    co_trc2(ctx, 3, TRC_DB, __func__, "%s",
            db_id == DB_RQR   ? "but user is not a single *"
            : db_id == DB_FAN ? "but user or subreq_id or dest_server not a single *"
                              : "but user or subreq_id not a single *");
    return DBE_BAD_SELECTION;
  }
  const uint32_t id = static_cast<uint32_t>(db_id);
  std::memcpy(list->start_key, &id, 4);
  // Only the record type has to match; the rest of the start key stays zero, so the list begins at
  // the first record of the type.
  list->key_match = 4;
  list->key_no = 1;
  return 0;
}

// Domain records of one destination server (key 2) or target records of one
// target (key 3).
uint16_t alt_list(CO_CTX ctx, int32_t db_id, const Filter& f, DB_LIST_CB* list) {
  co_trc2(ctx, 1, TRC_DB, __func__, "list by destination server requested");
  // The alternate keys start from the destination or target number, so a partial user or
  // subrequest id cannot narrow such a list and is refused.
  if (!single_star(f.user) || !single_star(f.subreq)) {
    co_trc2(ctx, 3, TRC_DB, __func__, "but user or subreq_id not a single *");
    return DBE_BAD_SELECTION;
  }
  uint32_t number = 0;
  if (db_id == DB_RQD) {
    if (get_trg_index(ctx, std::string(f.dest).c_str(), &number)) return unknown(ctx, "server", f.dest);
    // The number goes to its usual place in the full key, with the bytes around it left zero;
    // key_no tells rq_get_more which path to take.
    std::memcpy(list->start_key + kKeyDest, &number, 4);
    list->key_no = 2;
  } else {
    if (get_trg_index(ctx, std::string(f.target).c_str(), &number)) return unknown(ctx, "target", f.target);
    std::memcpy(list->start_key + kKeyTarget, &number, 4);
    list->key_no = 3;
  }
  list->key_match = 0;
  return 0;
}

uint16_t rq_init_list(CO_CTX ctx, int32_t db_id, const void* filter, void* list_cb, uint32_t cb_length) {
  // Checked before the area is cleared, so an area that is too small is left untouched.
  if (cb_length < db_list_cb_len(UR_KEY_LEN)) return DBE_SMALL_LIST;
  std::memset(list_cb, 0, db_list_cb_len(UR_KEY_LEN));
  auto* list = static_cast<DB_LIST_CB*>(list_cb);
  uint16_t mask = chk_filter_req(ctx, filter, db_id);
  if (mask == DB_FLT_INVALID) return DBE_BAD_SELECTION;
  const Filter f(filter, db_id);
  const ListKinds kinds = list_kinds(db_id);
  uint16_t rc;
  // The kind of list follows from the mask alone. An alternate mask of 0 means "none" and must be
  // tested for, because a filter with no wild field also has mask 0 and belongs to the prefix
  // lists.
  if (mask == kinds.whole) {
    rc = whole_list(ctx, db_id, f, list);
  } else if (kinds.alt && mask == kinds.alt) {
    rc = alt_list(ctx, db_id, f, list);
  } else if (std::ranges::find(kinds.prefix, mask) != kinds.prefix.end()) {
    rc = prefix_list(ctx, db_id, f, mask, list);
  } else {
    co_trc2(ctx, 3, TRC_DB, __func__, "Filter mask %hx is not listed for db_id %ld", mask,
            static_cast<long>(db_id));
    rc = DBE_BAD_SELECTION;
  }
  if (rc) {
    // The builders may already have written part of the start key. Clearing the area again leaves
    // init_ok at 0, so a failed list does not look ready for use.
    std::memset(list_cb, 0, db_list_cb_len(UR_KEY_LEN));
    return rc;
  }
  co_trc2(ctx, 1, TRC_DB, __func__, "Key must match up to char number %hu", list->key_match);
  list->key_len = UR_KEY_LEN;
  list->first_call = 1;
  list->init_ok = 1;
  return 0;
}

// ---- the purge -----------------------------------------------------------------

bool same_recursion(const uint8_t* a, const uint8_t* b) { return std::memcmp(a + 4, b + 4, 28) == 0; }

// Deletes the correlator that belongs to one function record; func points at the subrequest id,
// either in a key or in a head. A function without a correlator is normal and counts as success,
// so both the purge and del_rqf can call this unconditionally.
uint16_t del_function_corr(CO_CTX ctx, const req_id* id, const uint8_t* func) {
  DB_SNA_CORR corr{};
  corr.id = *id;
  std::memcpy(corr.subreq_id, func, sizeof corr.subreq_id);
  co_trc2(ctx, 1, TRC_DB, __func__, "calling del_coo() for function %.16s", corr.subreq_id);
  // del_coo, like the delete operations here, takes the address of a pointer to the head.
  void* p = &corr;
  uint16_t rc = del_coo(ctx, 0, &p);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_DB, __func__, "correlator record not found, setting rc to OK");
    return 0;
  }
  if (rc) co_trc2(ctx, 3, TRC_DB, __func__, "del_coo returned %hu", rc);
  return rc;
}

// The purge order of the types below the root, with their names for the trace.
struct PurgeStep {
  int32_t db_id;
  const char* name;
};
constexpr PurgeStep kPurgeOrder[] = {
    {DB_RQT, "target"}, {DB_RQD, "domain"}, {DB_FAN, "fanout"}, {DB_RQV, "vector"}, {DB_RQF, "function"}};

// Deletes every record of one type (and any later type) of the recursion
// whose root key is given.
uint16_t purge_type(CO_CTX ctx, const req_id* id, const uint8_t* root, const PurgeStep& step) {
  const int32_t db_id = step.db_id;
  UrKey work;
  // The start key is the root's key with the type replaced. Since the type leads the key, records
  // of one type and recursion lie together, and the scan stops at the first key whose bytes 4 to
  // 31 differ from the root's.
  std::memcpy(work, root, UR_KEY_LEN);
  const uint32_t type = static_cast<uint32_t>(db_id);
  std::memcpy(work, &type, 4);
  for (;;) {
    // Only "none left" ends the scan: a failed search must fail the purge,
    // or the commit would keep a tree that is half gone.
    const uint16_t found = db_locate(ctx, userreq(ctx), work, KEY_GE);
    if (found != 0 && found != DBE_NOT_FOUND) return found;
    if (found == DBE_NOT_FOUND || !same_recursion(work, root)) {
      co_trc2(ctx, 1, TRC_DB, __func__, "No more %s records to delete", step.name);
      return 0;
    }
    // The type is read from the key found, not taken from the step: same_recursion ignores the
    // type, so the scan can run on into function records of the same recursion, and their
    // correlators must go as well.
    uint32_t found_type = 0;
    std::memcpy(&found_type, work, 4);
    // The work key keeps the deleted record's value, so the next search for "greater or equal"
    // lands on its successor.
    if (uint16_t rc = db_delete(ctx, work, userreq(ctx))) {
      co_trc2(ctx, 3, TRC_DB, __func__, "db_delete returned %hu", rc);
      return rc;
    }
    if (found_type == static_cast<uint32_t>(DB_RQF)) {
      if (uint16_t rc = del_function_corr(ctx, id, work + kKeyFunc)) return rc;
    }
  }
}

// Deletes a request's tree under one transaction, its own or the caller's. Without a root nothing
// is deleted and no transaction is begun, so records whose root is missing are not reached this
// way.
uint16_t purge_tree(CO_CTX ctx, const req_id* id) {
  UrKey root;
  if (uint16_t rc = build_key(ctx, DB_RQR, id, root)) {
    co_trc2(ctx, 3, TRC_DB, __func__, "Rc from unprs_rec_key is %hx", rc);
    return rc;
  }
  if (uint16_t rc = db_locate(ctx, userreq(ctx), root, KEY_EQ)) {
    if (rc == DBE_NOT_FOUND) co_trc2(ctx, 3, TRC_DB, __func__, "No ROOT record found");
    return rc;
  }
  // Inside a caller transaction on `userreq` the purge joins it, and its
  // owner commits or rolls back.
  const bool own_trans = db_tcb(ctx)->trans_flags[DB_RQR] == 0;
  // The transaction flag was read before this call, so it shows a transaction that was already
  // open and not the one begun here. If the start fails there is nothing to roll back.
  if (uint16_t rc = start_trans(ctx, DB_RQR)) {
    co_trc2(ctx, 3, TRC_DB, __func__, "Failed to start transaction rc is %hu", rc);
    return rc;
  }
  uint16_t rc = 0;
  for (const PurgeStep& step : kPurgeOrder) {
    co_trc2(ctx, 1, TRC_DB, __func__, "Processing %s records", step.name);
    if ((rc = purge_type(ctx, id, root, step))) break;
  }
  // The root goes last. When the purge fails inside a caller's transaction that is then committed,
  // the root is still there and the purge can be called again.
  if (!rc) rc = db_delete(ctx, root, userreq(ctx));
  if (!own_trans) return rc;
  if (rc) {
    uint16_t rb = rollback(ctx, DB_RQR);
    co_trc2(ctx, 3, TRC_DB, __func__, "Rolling back transaction rc is %hu", rc);
    co_trc2(ctx, 3, TRC_DB, __func__, " from rollback is %hu", rb);
    // The code of the failed deletion is returned; a failure of the rollback appears only in the
    // trace.
    return rc;
  }
  rc = commit(ctx, DB_RQR);
  if (rc) co_trc2(ctx, 3, TRC_DB, __func__, "End transaction returned %hu", rc);
  return rc;
}

// Finds the highest recursion of the request with one search: the recursion number in the key is
// set to its maximum and the nearest key at or below it is taken. With recursions 0, 1 and 3
// stored, the search lands on 3. The recursion number in the given id has no effect on the result.
uint16_t last_root(CO_CTX ctx, const req_id* id, void* buffer, uint32_t length) {
  UrKey wanted, key;
  if (uint16_t rc = build_key(ctx, DB_RQR, id, wanted)) {
    co_trc2(ctx, 3, TRC_DB, __func__, "Rc from unprs_ur_key is %hx", rc);
    return rc;
  }
  std::memcpy(key, wanted, UR_KEY_LEN);
  const uint32_t highest = 0xFFFFFFFF;
  std::memcpy(key + kKeyRec, &highest, 4);
  const uint16_t found = db_locate(ctx, userreq(ctx), key, KEY_LE);
  if (found != 0 && found != DBE_NOT_FOUND) return found;
  // With no record of this request, the search lands on whatever key comes before it, so the 28
  // bytes in front of the recursion number must still be equal.
  if (found == DBE_NOT_FOUND || std::memcmp(key, wanted, kKeyRec) != 0) {
    co_trc2(ctx, 3, TRC_DB, __func__, "No ROOT record found");
    return DBE_NOT_FOUND;
  }
  uint32_t recursion = 0;
  std::memcpy(&recursion, key + kKeyRec, 4);
  co_trc2(ctx, 1, TRC_DB, __func__, "Last recursion number is %lu", static_cast<unsigned long>(recursion));
  return get_keyed(ctx, DB_RQR, userreq(ctx), key, buffer, length);
}

// ---- target records of targets no longer configured ----------------------------

constexpr uint32_t kExtBufLen = 0xffff;

// The key of the head's request, function and destination server with the
// stored target number: the domain's key, retyped, with the number behind it.
uint16_t numbered_key(CO_CTX ctx, const void* head, uint32_t number, uint8_t* key) {
  // Building the domain's key avoids the target name, which no longer leads to a number. The
  // number from the caller is put in directly instead.
  if (uint16_t rc = build_key(ctx, DB_RQD, head, key)) return rc;
  const uint32_t type = static_cast<uint32_t>(DB_RQT);
  std::memcpy(key, &type, 4);
  std::memcpy(key + kKeyTarget, &number, 4);
  return 0;
}

// Reads the record at the file's position: the caller's head and the
// stored body.
uint16_t read_numbered(CO_CTX ctx, const void* head, void* buffer, uint32_t length) {
  // The caller must have located the record just before, as this reads at the file's position and
  // takes no key.
  db_temp_buf ext(ctx, kExtBufLen, "RQT_GONE");
  if (ext.get() == nullptr) return DBE_IO_ERROR;
  uint32_t ext_len = kExtBufLen;
  if (uint16_t rc = db_read(ctx, userreq(ctx), ext.get(), &ext_len)) return rc;
  std::memset(buffer, 0, length);
  // At most 168 + 64 = 232 bytes, the head up to the end of the target name, so the head passed in
  // must be that long if the buffer is. Head and buffer must not overlap, because the buffer has
  // just been cleared.
  std::memcpy(buffer, head, std::min<uint32_t>(length, kHeadTarget + 64));
  return parse_keyed_data(ctx, DB_RQT, ext.get(), buffer, &ext_len, &length);
}

// Looks for the next gone target with a number above *number. With targets 3, 5 and 9 stored and 5
// and 9 gone, a call with 0 gives 5, one with 5 gives 9, and one with 9 gives DBE_END_OF_LIST. The
// caller passes the returned number back to go on.
uint16_t first_gone(CO_CTX ctx, const void* head, uint32_t* number, void* buffer, uint32_t length) {
  UrKey key, prefix;
  if (uint16_t rc = numbered_key(ctx, head, *number, key)) return rc;
  std::memcpy(prefix, key, kKeyTarget);
  for (;;) {
    // The search replaces the key with the one found, so going round the loop after a configured
    // target moves on to the next record.
    const uint16_t found = db_locate(ctx, userreq(ctx), key, KEY_GT);
    // The first 68 bytes cover everything before the target number. A key that differs there
    // belongs to another function or destination, which ends the list just as the end of the file
    // does.
    if (found == DBE_NOT_FOUND || (found == 0 && std::memcmp(key, prefix, kKeyTarget) != 0)) return DBE_END_OF_LIST;
    if (found != 0) return found;
    uint32_t stored = 0;
    std::memcpy(&stored, key + kKeyTarget, 4);
    if (configured(ctx, stored)) continue;
    co_trc2(ctx, 1, TRC_DB, __func__, "target number %lu is no longer configured", static_cast<unsigned long>(stored));
    *number = stored;
    // The number has been handed out already, so a caller whose read fails here can tell which
    // record it was.
    return read_numbered(ctx, head, buffer, length);
  }
}

uint16_t put_gone(CO_CTX ctx, uint32_t number, const void* record, uint32_t length) {
  // A target that still has a name is refused; its record is written through the normal put.
  if (configured(ctx, number)) return DBE_BAD_TARGET;
  UrKey key;
  if (uint16_t rc = numbered_key(ctx, record, number, key)) return rc;
  // The record must exist: this path rewrites and does not create, so an unknown number returns
  // the search's code.
  if (uint16_t rc = db_locate(ctx, userreq(ctx), key, KEY_EQ)) return rc;
  db_temp_buf ext(ctx, kExtBufLen, "RQT_GONE");
  if (ext.get() == nullptr) return DBE_IO_ERROR;
  std::memcpy(ext.get(), key, UR_KEY_LEN);
  // Goes in as the room available and comes back as the length that db_update writes.
  uint32_t ext_len = kExtBufLen;
  if (uint16_t rc = unparse_keyed_data(ctx, DB_RQT, ext.get(), record, &ext_len, &length)) return rc;
  if (uint16_t rc = db_update(ctx, userreq(ctx), key, ext.get(), ext_len)) return rc;
  log_db_msg(ctx, KVXDB001I, DB_RQT);
  // Nonzero although the rewrite succeeded, so callers of db_put_rqt_gone must not treat every
  // nonzero code as a failure.
  return DBE_REPLACED;
}

}  // namespace

// Checks the filter's stars and returns one bit per wild field, or DB_FLT_INVALID. It does not
// decide whether the combination can be listed; rq_init_list does that from the mask.
uint16_t chk_filter_req(CO_CTX ctx, const void* filter, int32_t db_id) {
  const Filter f(filter, db_id);
  uint16_t mask = 0;
  if (db_id == DB_RQT && has_star(f.target)) {
    if (!single_star(f.target)) return invalid(ctx, "destination target", f.target);
    mask |= DB_FLT_TARGET;
  }
  if ((db_id == DB_RQD || db_id == DB_RQT) && has_star(f.dest)) {
    if (!single_star(f.dest)) return invalid(ctx, "destination domain", f.dest);
    mask |= DB_FLT_DOMAIN;
  }
  if (db_id == DB_FAN && has_star(f.fan_rgn)) mask |= DB_FLT_FAN_RGN;
  if (db_id == DB_FAN && has_star(f.fan_ren)) mask |= DB_FLT_FAN_REN;
  if (has_subreq(db_id) && has_star(f.subreq)) {
    // User and subrequest id may be a prefix with a star at the end: "AB*" passes, "A*B" and "A**"
    // do not. The test for a star must come first, since star_ends is also true for an empty text.
    if (!star_ends(f.subreq)) return invalid(ctx, "subreq_id", f.subreq);
    mask |= DB_FLT_SUBREQ;
  }
  if (has_star(f.server)) {
    if (!single_star(f.server)) return invalid(ctx, "src_domain", f.server);
    mask |= DB_FLT_SRC;
  }
  if (has_star(f.user)) {
    if (!star_ends(f.user)) return invalid(ctx, "user", f.user);
    mask |= DB_FLT_USER;
  }
  // Numbers have no star; all bits set means wild, in four bytes for the sequence number and in
  // two for the recursion.
  if (f.seq_no == 0xFFFFFFFF) mask |= DB_FLT_SEQ;
  if (f.recursion_no == 0xFFFF) mask |= DB_FLT_REC;
  return mask;
}

// The operations of each type: one line per operation over the generic bodies.
#define DB_REQ_FAMILY(name, db_id)                                                                   \
  uint16_t get_##name(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {              \
    return rq_get(ctx, db_id, key, buffer, length);                                                  \
  }                                                                                                  \
  uint16_t get_more_##name(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length) {               \
    return rq_get_more(ctx, db_id, list_cb, buffer, length);                                         \
  }                                                                                                  \
  uint16_t put_##name(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {              \
    return rq_put(ctx, db_id, key, record, length);                                                  \
  }                                                                                                  \
  uint16_t init_list_##name(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length) {           \
    return rq_init_list(ctx, db_id, filter, list_cb, cb_length);                                     \
  }

// Each line defines the get, get_more, put and init_list functions of one type. The unnamed number
// argument of get and put is ignored, as the key comes wholly from the head. The deletes follow
// separately, since del_rqf has a second step.
DB_REQ_FAMILY(rqr, DB_RQR)
DB_REQ_FAMILY(rqf, DB_RQF)
DB_REQ_FAMILY(fan, DB_FAN)
DB_REQ_FAMILY(rqd, DB_RQD)
DB_REQ_FAMILY(rqt, DB_RQT)
DB_REQ_FAMILY(rqv, DB_RQV)
#undef DB_REQ_FAMILY

uint16_t del_rqr(CO_CTX ctx, uint32_t, void* key) { return rq_del(ctx, DB_RQR, key); }
uint16_t del_fan(CO_CTX ctx, uint32_t, void* key) { return rq_del(ctx, DB_FAN, key); }
uint16_t del_rqd(CO_CTX ctx, uint32_t, void* key) { return rq_del(ctx, DB_RQD, key); }
uint16_t del_rqt(CO_CTX ctx, uint32_t, void* key) { return rq_del(ctx, DB_RQT, key); }
uint16_t del_rqv(CO_CTX ctx, uint32_t, void* key) { return rq_del(ctx, DB_RQV, key); }

// A function record takes its correlator record with it.
uint16_t del_rqf(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  // The correlator is touched only after the function record is gone, so a failed delete leaves
  // both in place.
  uint16_t rc = rq_del(ctx, DB_RQF, key);
  if (rc) return co_trc_fn_.ret(rc);
  const uint8_t* head = key_head(key);
  req_id id;
  std::memcpy(&id, head, sizeof id);
  return co_trc_fn_.ret(del_function_corr(ctx, &id, head + kHeadSubreq));
}

// Entry and exit calls come in pairs: dbr_out runs even when dbr_in failed and is given the result
// so far. Its own nonzero code takes precedence over that result. The other exports below follow
// the same pattern.
uint16_t db_get_lst_rec(CO_CTX ctx, const req_id* id, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 0, DB_RQR);
  if (!rc) rc = last_root(ctx, id, buffer, length);
  uint16_t out = dbr_out(ctx, 0, DB_RQR, rc);
  return co_trc_fn_.ret(out ? out : rc);
}

uint16_t db_del_rq_tree(CO_CTX ctx, const req_id* id) {
  CO_TRACE_FUNCTION(ctx);
  char text[CO_REQID_TEXT_LEN + 1] = {};
  // The text form is made before the entry call, so the error message can name the request even
  // when that call fails.
  co_bld_reqid(ctx, id, text);
  // The second argument is 1 in the two exports that change records and 0 in the two that read;
  // dbr_out must get the same value.
  uint16_t rc = dbr_in(ctx, 1, DB_RQR);
  if (!rc) {
    co_trc2(ctx, 1, TRC_DB, __func__, "Purging request with reqid %s", text);
    rc = purge_tree(ctx, id);
  }
  if (rc)
    co_log2(ctx, KVXDB143E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", text, rc);
  else
    co_log2(ctx, KVXDB142I, nullptr, CO_MSG_LOG, nullptr, "%s", text);
  uint16_t out = dbr_out(ctx, 1, DB_RQR, rc);
  return co_trc_fn_.ret(out ? out : rc);
}

uint16_t db_get_rqt_gone(CO_CTX ctx, const void* head, uint32_t* number, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 0, DB_RQT);
  if (!rc) rc = first_gone(ctx, head, number, buffer, length);
  uint16_t out = dbr_out(ctx, 0, DB_RQT, rc);
  return co_trc_fn_.ret(out ? out : rc);
}

uint16_t db_put_rqt_gone(CO_CTX ctx, uint32_t number, const void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 1, DB_RQT);
  if (!rc) rc = put_gone(ctx, number, record, length);
  uint16_t out = dbr_out(ctx, 1, DB_RQT, rc);
  return co_trc_fn_.ret(out ? out : rc);
}
