// 'LS' (rb_list_entries): the records of one database record type, or of a
// fixed combination of targets, groups and dynamic groups (list_both,
// list_allgroup, list_alltrggrp), a buffer at a time. The first call opens
// a list on the server, each further call returns the next entries, and the
// list closes when it ends, fails, or the caller says that this is its last
// call. Filters: list_filters.cpp; block layout: rh_lists.h.
//
// A list's life (list flags at 20: 0x1 first, 0x2 next, 0x4 last; 0 = 0x5):
//
//   no list --first call: rights, LCB under a session anchor, rule parsed,
//            database filters built, database lists opened--> open
//   open --next call (the anchor of this session's open list)--> open
//   open --a code other than 0 (RB_NO_MORE too), or flag 0x4--> closed:
//            member list, rule tree and LCB freed, anchor 0 in the block
//
// The rights are tested on every call; callers who may not list users,
// profiles or others' requests see only their own user record, their own
// profile or their own requests. The send length is always 4288 plus the
// entries returned times the entry length.
//
// Invariants:
//  1. No entry is written past the block: the count is cut to the entries
//     its length holds.
//  2. A continuation is served only under the anchor of an open list of the
//     same session; the tree word of a block is never read back.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/list_filters.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"

namespace {

constexpr uint32_t kTargetRights = 0x40F3F3, kRequestRights = 0x2023F2, kUserRights = 0x403000,
                   kProfileRights = 0x3000, kCatalogRights = 0xFFFFFF, kCmsRights = 0x200F3;
constexpr uint32_t kOthersRequests = 0x402002;
constexpr uint16_t kFirst = 1, kLast = 4;
constexpr size_t kTgNameLen = 64, kTgOperator = 136;

bool is_request(uint16_t t) { return t >= DB_RQR && t <= DB_RQT; }

uint32_t rights_of(uint16_t type) {
  switch (type) {
    case DB_TRG: case DB_TG: case DB_DTG: case LIST_BOTH: case LIST_ALLGRP: case LIST_ATRGGRP: return kTargetRights;
    case DB_RQR: case DB_RQF: case DB_FAN: case DB_RQD: case DB_RQT: return kRequestRights;
    case DB_USR: return kUserRights;
    case DB_APR: return kProfileRights;
    case DB_PRD: case DB_FST: return kCatalogRights;
    case DB_CMS: return kCmsRights;
    default: return 0;
  }
}

uint32_t handle_len(uint16_t type) {
  switch (type) {
    case DB_TRG: return 420;
    case DB_TG: case DB_DTG: return 328;
    case DB_USR: case DB_APR: return 280;
    case DB_PRD: case DB_FST: return 272;
    default: return 332;
  }
}

// The parts of a list: one record type, or the combination of a code.
struct Parts {
  uint16_t n;
  uint16_t type[kMaxParts];
  bool rule;         // a target rule applies
  bool open_groups;  // the group scans cover every group; exclusion is the matcher's
};
Parts parts_of(uint16_t type) {
  switch (type) {
    case DB_TRG: return {1, {DB_TRG}, true, false};
    case LIST_BOTH: return {2, {DB_TRG, DB_TG}, true, false};
    case LIST_ALLGRP: return {2, {DB_TG, DB_DTG}, false, true};
    case LIST_ATRGGRP: return {3, {DB_TRG, DB_TG, DB_DTG}, true, true};
    default: return {1, {type}, false, false};
  }
}

// Rights, and the narrowing of a user or profile list to the caller's own
// record: 0, or the refusal (logged) or the user record's code.
uint16_t check_rights(CO_CTX ctx, rh::Block& b, uint16_t type) {
  uint16_t rc = rbh_auth(ctx, b.data(), rights_of(type), nullptr, 0, 0);
  const RBH_CONN* conn = rbh_conn(ctx);
  const std::string user = rh::field(conn->user);
  std::string profile;
  if (conn->client_kind != RB_CLIENT_AGENT) {
    auto rec = std::make_unique<USER_DEFINITION>();
    if (uint16_t read = rh::read_user(ctx, user, *rec); read != 0) return read;
    profile = rh::field(rec->profile);
  }
  const std::string pattern = b.text(RB_LS_SELECT, 16);
  for (const auto& [t, own] : {std::pair{DB_USR, user}, std::pair{DB_APR, profile}})
    if (rc != 0 && type == t && rbh_match_name(ctx, pattern.c_str(), own.c_str())) {
      b.put_text(RB_LS_SELECT, 16, own);
      rc = 0;
    }
  if (rc != 0)
    co_log2(ctx, KVXRB013E, nullptr, CO_MSG_LOG, nullptr, "%s|%2.2s|%s", user.c_str(),
            rh::stored_code(b.code()).c_str(), profile.c_str());
  return rc;
}

// A request list of a caller who may not see others' requests: the
// caller's own only, every record's user compared exactly with the caller's
// name (a name that holds '*' or '?' is no pattern for anyone's requests).
// The caller's name narrows the database scan only behind an exact origin:
// under any origin the build left the user wild, the one scan the database
// offers there, and own_user alone keeps others' requests out (an exact user
// there failed the caller's "all my requests" with a bad selection).
uint16_t own_requests(CO_CTX ctx, void* block, LS_LCB& l, uint8_t* db_filter) {
  const std::string user = rh::field(rbh_conn(ctx)->user);
  const std::string pattern(co::bytes::field_get(reinterpret_cast<const char*>(l.selection), 16));
  if (!rbh_match_name(ctx, pattern.c_str(), user.c_str())) return rbh_auth(ctx, block, kOthersRequests, nullptr, 0, 1);
  if (rbh_auth(ctx, block, kOthersRequests, nullptr, 0, 0) == 0) return 0;
  co::bytes::field_put(l.own_user, sizeof l.own_user, user);
  const bool any_origin = co::bytes::field_get(reinterpret_cast<const char*>(db_filter) + RB_REQ_SEL_ORIGIN, 64) == "*";
  if (pattern != user && !any_origin)
    co::bytes::field_put(reinterpret_cast<char*>(db_filter), 16, is_wild(user.c_str(), user.size()) ? "*" : user);
  return 0;
}

// What an LCB owns besides itself; run with every release of its anchor.
void free_owned(CO_CTX ctx, void* object) {
  auto* l = static_cast<LS_LCB*>(object);
  if (l->members) co_free_int(ctx, l->members, "rb_list_entries");
  if (l->tree) sf_delete_tree(ctx, l->tree);
  l->members = nullptr;
  l->tree = nullptr;
}

void close_list(CO_CTX ctx, rh::Block& b, uint32_t anchor, LS_LCB* l) {
  if (l) rbh_anchor_free(ctx, anchor, RBH_ANCHOR_ENTRY_LIST);
  b.put32(RB_OFF_ANCHOR, 0);
}

uint8_t* handle_of(LS_LCB& l, uint16_t part) { return reinterpret_cast<uint8_t*>(&l) + l.part_handle[part]; }

// Parses the rule of a target list into the LCB: 0 or the parser's code.
uint16_t parse_rule(CO_CTX ctx, rh::Block& b, LS_LCB& l, uint32_t anchor) {
  const std::string rule = b.text(RB_LS_RULE, RB_LS_RULE_LEN);
  if (rule.empty()) return 0;
  sf_tree_node* cursor = nullptr;
  const uint16_t rc = sf_parser(ctx, &cursor, rule.c_str());
  l.tree = sf_find_root(ctx, cursor);
  if (rc != 0) return rc;
  b.put32(RB_LS_TREE, l.tree ? anchor : 0);
  return 0;
}

// One part's database filter and list.
uint16_t open_part(CO_CTX ctx, void* block, LS_LCB& l, uint16_t part, bool open_groups) {
  const uint16_t type = l.part_type[part];
  std::vector<uint8_t> db_filter(RB_LS_SELECT_LEN);
  const LS_FILTER_ROW& row = ls_filter_row(type);
  if (row.build) {
    if (uint16_t rc = row.build(ctx, &l, db_filter.data(), l.selection); rc != 0) return rc;
  } else {
    std::memcpy(db_filter.data(), l.selection, db_filter.size());
  }
  if (open_groups && type != DB_TRG &&
      (db_filter[0] == 0 || co::bytes::load16le(db_filter.data() + kTgOperator) == 1)) {
    co::bytes::field_put(reinterpret_cast<char*>(db_filter.data()), kTgNameLen, "*");
    co::bytes::store16le(db_filter.data() + kTgOperator, 0);
  }
  if (is_request(type))
    if (uint16_t rc = own_requests(ctx, block, l, db_filter.data()); rc != 0) return rc;
  return db_init_list(ctx, type, db_filter.data(), handle_of(l, part), l.part_handle_len[part]);
}

// First call: the LCB under a new anchor, the rule, the database lists.
// *lcb is set as soon as there is one to close.
uint16_t open_list(CO_CTX ctx, rh::Block& b, uint16_t type, LS_LCB** lcb, uint32_t* anchor, const char* tag) {
  const Parts p = parts_of(type);
  uint32_t size = sizeof(LS_LCB);
  for (uint16_t i = 0; i < p.n; ++i) size += handle_len(p.type[i]);
  void* mem = nullptr;
  co_trc2(ctx, 3, TRC_RB, "rb_list_entries", "opening list %s", tag);
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_ENTRY_LIST, size, anchor, &mem); rc != 0) return rc;
  LS_LCB& l = *static_cast<LS_LCB*>(mem);
  *lcb = &l;
  rbh_anchor_on_release(ctx, *anchor, RBH_ANCHOR_ENTRY_LIST, free_owned);
  l.lcb.list_offset = sizeof(LS_LCB);
  l.lcb.entry_len = b.u16(RB_LS_ENTRY_LEN);
  l.lcb.size = 1;
  l.type = type;
  l.n_parts = p.n;
  uint32_t at = sizeof(LS_LCB);
  for (uint16_t i = 0; i < p.n; ++i) {
    l.part_type[i] = p.type[i];
    l.part_handle[i] = at;
    l.part_handle_len[i] = handle_len(p.type[i]);
    at += l.part_handle_len[i];
  }
  if (p.rule || type == DB_TG || type == DB_DTG || type == LIST_ALLGRP) b.put32(RB_LS_TREE, 0);
  const std::string selection = b.raw(RB_LS_SELECT, RB_LS_SELECT_LEN);
  std::memcpy(l.selection, selection.data(), std::min(selection.size(), sizeof l.selection));
  if (p.rule)
    if (uint16_t rc = parse_rule(ctx, b, l, *anchor); rc != 0) return rc;
  for (uint16_t i = 0; i < p.n; ++i)
    if (uint16_t rc = open_part(ctx, b.data(), l, i, p.open_groups); rc != 0) return rc;
  return 0;
}

// The next entries into the block: 0, RB_NO_MORE, or the code that ended
// the list (the entries read before it are returned with it).
uint16_t fill(CO_CTX ctx, rh::Block& b, LS_LCB& l, uint16_t* count) {
  *count = 0;
  const uint16_t entry_len = l.lcb.entry_len;
  if (entry_len == 0) return RB_RC_SHORT_BLOCK;
  const size_t room = (b.size() - RB_LS_ENTRIES) / entry_len;
  const size_t wanted = std::min<size_t>(b.u16(RB_LS_COUNT), room);
  uint16_t rc = 0;
  while (*count < wanted) {
    const uint16_t type = l.part_type[l.part];
    std::vector<uint8_t> work(std::max<uint32_t>(entry_len, ls_record_size(type)));
    rc = db_get_more(ctx, type, handle_of(l, l.part), work.data(), static_cast<uint32_t>(work.size()));
    if (rc == DBE_END_OF_LIST && l.part + 1 < l.n_parts) {
      ++l.part;
      rc = 0;
      continue;
    }
    if (rc == DBE_END_OF_LIST) rc = RB_NO_MORE;
    if (rc != 0) break;
    uint16_t list_rc = 0;
    const LS_FILTER_ROW& row = ls_filter_row(type);
    if (row.match && !row.match(ctx, &list_rc, &l, work.data(), l.selection)) continue;
    if (type == DB_TRG || type == DB_TG || type == DB_DTG) rh::hide_target_password(ctx, work.data(), entry_len);
    rh::put_bytes(b, RB_LS_ENTRIES + size_t{*count} * entry_len, work.data(), entry_len);
    ++*count;
    if ((rc = list_rc) != 0) break;
  }
  return rc;
}

uint16_t serve(CO_CTX ctx, void* block, uint16_t type, const char* tag) {
  rh::Block b(block);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS) ? b.u16(RB_OFF_LIST_FLAGS) : kFirst | kLast;
  uint32_t anchor = b.u32(RB_OFF_ANCHOR);
  LS_LCB* l = nullptr;
  uint16_t rc = 0, count = 0;
  if (flags & kFirst) {
    rc = open_list(ctx, b, type, &l, &anchor, tag);
  } else {
    void* mem = nullptr;
    rc = rbh_anchor_get(ctx, anchor, RBH_ANCHOR_ENTRY_LIST, &mem);
    l = static_cast<LS_LCB*>(mem);
  }
  if (rc == 0) rc = fill(ctx, b, *l, &count);
  b.put16(RB_LS_COUNT, count);
  if (rc != 0 || flags & kLast)
    close_list(ctx, b, anchor, l);
  else
    b.put32(RB_OFF_ANCHOR, anchor);
  return rc;
}

// A user record's password (its stored form) and a target record's never
// reach the API trace's dump.
void mask_records(CO_CTX, rh::Block& copy, uint16_t direction) {
  rh::mask_list_passwords(copy, {RB_LS_COUNT, RB_LS_TYPE, RB_LS_ENTRY_LEN, RB_LS_ENTRIES}, direction);
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_LIST_ENTRIES, mask_records);
  return true;
}();

}  // namespace

uint16_t list_both(CO_CTX ctx, void* block) { return serve(ctx, block, LIST_BOTH, "LIST_BOTH"); }
uint16_t list_allgroup(CO_CTX ctx, void* block) { return serve(ctx, block, LIST_ALLGRP, "LIST_ALLGRP"); }
uint16_t list_alltrggrp(CO_CTX ctx, void* block) { return serve(ctx, block, LIST_ATRGGRP, "LIST_ATRGGRP"); }

uint16_t rb_list_entries(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t type = b.u16(RB_LS_TYPE);
  uint16_t rc = check_rights(ctx, b, type);
  if (rc == 0 && type == DB_CMS) {
    co_trc2(ctx, 2, TRC_RB, "rb_list_entries", "Invalid DAS id %lu", static_cast<unsigned long>(type));
    rc = RB_RC_NOT_BUILT;
  }
  if (rc != 0) {
    // A list that this session may no longer read is closed.
    void* mem = nullptr;
    if (rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_ENTRY_LIST, &mem) == 0)
      close_list(ctx, b, b.u32(RB_OFF_ANCHOR), static_cast<LS_LCB*>(mem));
    b.put16(RB_LS_COUNT, 0);
  } else if (type == LIST_BOTH) {
    rc = list_both(ctx, block);
  } else if (type == LIST_ALLGRP) {
    rc = list_allgroup(ctx, block);
  } else if (type == LIST_ATRGGRP) {
    rc = list_alltrggrp(ctx, block);
  } else {
    rc = serve(ctx, block, type, "RB_LIST_ENT");
  }
  const size_t sent = RB_LS_ENTRIES + size_t{b.u16(RB_LS_COUNT)} * b.u16(RB_LS_ENTRY_LEN);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(std::min(sent, b.size())));
  return co_trc_fn_.ret(rc);
}
