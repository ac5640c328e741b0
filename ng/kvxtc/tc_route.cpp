// Routing and fan-out: every destination of the entry in the task block's
// entry buffer resolved to the local gateway, a connection or an
// exception; destinations of one outcome grouped into sublists; an entry
// of several sublists (or of destinations in vector form) split into one
// child per sublist, the parent discarded after the last child was added.
//
// Tables (fixed parts of the work area; nothing is allocated while
// routing): dest_list (4000 destinations), sublists (1000), three chains of
// sublists by kind, newest first.
//
// An entry the tables cannot hold (more than 1000 destinations in list
// form, an empty first RGN, a vector that is not an address list or is
// longer than 32768 bytes, a block without targets, more than 4000 vector
// destinations, more than 1000 sublists) is not routed: it is reported to
// its originator with X'08A60001' when exception reports were asked for,
// else discarded and logged (KVXTC166E), and routing goes on.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/sf/kvxsf.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtcdst";
constexpr uint16_t kMaxVectorLen = 32768;
constexpr uint8_t kLocalAgent[4] = {0x23, 0xF0, 0xF0, 0xF0};

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

// The basic condition report: X'000A' X'1532', the sense sub-field.
void basic_snacr(TC_ROUTE_RESULT* r, uint32_t sense) {
  r->kind = TC_EXCEPTION;
  r->sense = sense;
  r->snacr_len = 10;
  const uint8_t head[] = {0x00, 0x0A, 0x15, 0x32, 0x06, 0x7D};
  std::memcpy(r->snacr, head, sizeof head);
  co::bytes::store32be(r->snacr + 6, sense);
}

std::string name8(const char* field) { return std::string(field, strnlen(field, 8)); }

bool wildcard(const char* field) {
  for (int i = 0; i < 8 && field[i] != '\0'; ++i)
    if (field[i] == '*' || field[i] == '?') return true;
  return false;
}

// A field of a route with wild cards in it (or in its other field) goes by
// the name matcher's rule. A lone star and an empty field take every name,
// and a field without wild cards takes only the name it spells; both are
// told here without the matcher, which each destination of a fan-out would
// otherwise call twice (its conversion to wide characters maps distinct
// bytes to distinct characters, so the outcome is the same).
bool matches(CO_CTX ctx, const char* pattern8, const char* name8_field, bool wild) {
  if (!wild) return std::memcmp(pattern8, name8_field, 8) == 0;
  const std::string_view pattern(pattern8, strnlen(pattern8, 8));
  if (pattern.empty() || pattern == "*") return true;
  if (!wildcard(pattern8)) return pattern == std::string_view(name8_field, strnlen(name8_field, 8));
  return sf_match_name(ctx, name8(pattern8).c_str(), name8(name8_field).c_str()) == 1;
}

bool admits(const DB_ROUTE& r, const uint8_t* service) {
  return r.priority >= service[0] && r.protection >= service[1] && r.capacity >= service[2] &&
         r.security >= service[3];
}

void local_result(CO_CTX ctx, const char* dest, const uint8_t* agent, TC_ROUTE_RESULT* result) {
  if (load16le(agent) != 4 || std::memcmp(agent + 4, kLocalAgent, 4) != 0) {
    const uint8_t* a = agent + 4;
    co_log2(ctx, KVXTC132E, nullptr, CO_MSG_LOG, nullptr,
            "%2.2x|%2.2x|%2.2x|%2.2x|%2.2x|%2.2x|%2.2x|%2.2x", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    basic_snacr(result, TC_SENSE_AGENT);
    return;
  }
  if (dest[16] != '\0') {
    co_log2(ctx, KVXTC133E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", dest + 16, dest + 24);
    basic_snacr(result, TC_SENSE_USER);
    return;
  }
  result->kind = TC_LOCAL;
}

// The route's connection is none of the table's SNA/DS connections: an
// STS connection of the database is reached through the gateway.
bool sts_connection(CO_CTX ctx, const DB_ROUTE& r) {
  DB_SNADS_CONN c{};
  char name[17] = {};
  std::memcpy(name, r.connection, 16);
  return db_get(ctx, DB_SCN, 1, name, &c, sizeof c) == 0 && c.conn_type == SCN_STS;
}

// Destinations of a distribution in list form into dest_list.
bool list_destinations(CO_CTX ctx, const uint8_t* e, uint16_t len) {
  TC_TWS* w = tc_tws(ctx);
  const uint16_t n = load16le(e + SL_NDESTS);
  if (n > TC_MAX_LIST_DESTS || SL_HDR_LEN + 32u * n > len) return false;
  for (uint16_t i = 0; i < n; ++i) {
    TC_DEST& d = w->dest_list[i];
    std::memcpy(d.name, e + SL_HDR_LEN + 32 * i, 32);
    if (d.name[0] == '\0') {
      if (i == 0) return false;
      std::memcpy(d.name, w->dest_list[i - 1].name, 16);
    }
  }
  w->dest_count = n;
  return true;
}

// Destinations of an address-list vector at the start of the variable part,
// laid out as the gateway writes it for every request (V_ADDRESS_HEAD, its
// block count at 80, then the blocks).
bool vector_destinations(CO_CTX ctx, const uint8_t* e, uint16_t len) {
  TC_TWS* w = tc_tws(ctx);
  co::ByteReader r(e + SL_HDR_LEN, len - SL_HDR_LEN, co::bytes::Order::little);
  uint16_t id = 0, vlen = 0, blocks = 0;
  if (!r.u16(id) || !r.u16(vlen) || id != V_ADDRESS_LIST || vlen > kMaxVectorLen ||
      vlen < sizeof(V_ADDRESS_HEAD))
    return false;
  std::span<const std::byte> data;
  if (!r.view(vlen, data)) return false;
  co::ByteReader v(data, co::bytes::Order::little);
  if (!v.skip(offsetof(V_ADDRESS_HEAD, count)) || !v.u16(blocks) || !v.skip(2)) return false;
  w->dest_count = 0;
  for (uint16_t b = 0; b < blocks; ++b) {
    char rr[16];
    uint16_t targets = 0;
    if (!v.bytes(rr, 16) || !v.u16(targets) || !v.skip(2) || targets == 0) return false;
    for (uint16_t i = 0; i < targets; ++i) {
      if (w->dest_count >= TC_MAX_DESTS) return false;
      TC_DEST& d = w->dest_list[w->dest_count++];
      std::memset(d.name, 0, sizeof d.name);
      std::memcpy(d.name, rr, 8);
      if (!v.bytes(d.name + 8, 8)) return false;
    }
  }
  return true;
}

// The sublist a result joins, or a new one; false when the table is full.
bool place(CO_CTX ctx, int16_t dest, const TC_ROUTE_RESULT& result) {
  TC_TWS* w = tc_tws(ctx);
  if (result.kind != TC_LOCAL) {
    for (int16_t s = w->sublist_chains[result.kind]; s >= 0; s = w->sublists[s].next) {
      TC_SUBLIST& l = w->sublists[s];
      const bool same = result.kind == TC_REMOTE ? l.result.conn == result.conn : l.result.sense == result.sense;
      if (!same || l.count >= TC_SUBLIST_DESTS) continue;
      if (result.kind == TC_REMOTE && result.hops > l.result.hops) l.result.hops = result.hops;
      w->dest_list[l.last].next = dest;
      l.last = dest;
      ++l.count;
      return true;
    }
  }
  if (w->sublist_count >= TC_MAX_SUBLISTS) return false;
  const int16_t s = static_cast<int16_t>(w->sublist_count++);
  TC_SUBLIST& l = w->sublists[s];
  l.result = result;
  l.first = l.last = dest;
  l.count = 1;
  l.elid = TU_NONE16;
  l.stamp = {};
  l.next = w->sublist_chains[result.kind];
  w->sublist_chains[result.kind] = s;
  return true;
}

const uint8_t* parent_entry(CO_CTX ctx) { return tu_task(ctx)->entry_buf; }

// The object identifiers an entry carries, in the order they are worked on.
constexpr uint16_t kObjects[] = {SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ};

bool present(const uint8_t* e, uint16_t offset) { return static_cast<int32_t>(load32le(e + offset)) != -1; }

// One child of the fan-out: 0, or 11 when an object use failed.
uint16_t add_child(CO_CTX ctx, TC_SUBLIST& l) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  const uint8_t* p = parent_entry(ctx);
  uint8_t* c = w->child_buffer;
  if (l.result.kind == TC_REMOTE) {
    std::memcpy(c + SL_CONN, t->ctl->conns[l.result.conn].name, 16);
    store16le(c + SL_HOPS, static_cast<uint16_t>(l.result.hops));
  } else {
    std::memcpy(c + SL_CONN, p + SL_CONN, 16);
    std::memcpy(c + SL_HOPS, p + SL_HOPS, 2);
  }
  uint16_t n = 0;
  for (int16_t d = l.first; d >= 0; d = w->dest_list[d].next) std::memcpy(c + SL_HDR_LEN + 32 * n++, w->dest_list[d].name, 32);
  store16le(c + SL_NDESTS, n);
  w->child_length = static_cast<uint16_t>(SL_HDR_LEN + 32 * n);
  for (uint16_t off : kObjects) {
    if (!present(c, off)) continue;
    store32le(c + off + 8, 0xFFFFFFFF);
    FS_UFID u{};
    std::memcpy(&u, c + off, sizeof u);
    if (db_ufid_reg_use(ctx, &u, nullptr, nullptr) != 0) return 11;
    std::memcpy(c + off, &u, sizeof u);
  }
  tu_sl_add(ctx, t->sl_q, c, w->child_length, &w->child_element, &w->child_stamp);
  l.elid = w->child_element;
  l.stamp = w->child_stamp;
  for (uint16_t off : kObjects) {
    if (!present(c, off)) continue;
    FS_UFID u{};
    std::memcpy(&u, c + off, sizeof u);
    const uint16_t rc = db_ufid_add_use(ctx, &u, nullptr, nullptr);
    if (rc != 0 && rc != 65018) return 11;
  }
  return 0;
}

// Every child already added goes again; the parent is read back.
void undo_children(CO_CTX ctx, uint16_t parent) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  co_trc2(ctx, 3, TRC_TC, "tc_fan_out", "fan out error - discarding child secure list entries");
  for (uint16_t s = 0; s < w->sublist_count; ++s) {
    TC_SUBLIST& l = w->sublists[s];
    if (l.elid == TU_NONE16) continue;
    t->loaded_elid = TU_NONE16;
    tu_sl_discard(ctx, l.elid, 0);
    l.elid = TU_NONE16;
  }
  t->loaded_elid = TU_NONE16;
  tu_load_entry(ctx, parent, "tc_fan_out");
}

void refuse(CO_CTX ctx, uint16_t elid, const char* why) {
  TU_TASK* t = tu_task(ctx);
  if (tu_exception_reports(t->entry_buf)) {
    uint8_t info[TU_RPT_INFO_LEN];
    tu_rpt_info(TC_SENSE_FAN_OUT, info);
    tu_gen_report(ctx, elid, TC_SENSE_FAN_OUT, sizeof info, info, nullptr);
    return;
  }
  co_log2(ctx, KVXTC166E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%lu|%s", elid, t->loaded_togen.token,
          static_cast<unsigned long>(t->loaded_togen.gen), why);
  tu_sl_discard(ctx, elid, 0);
}

}  // namespace

void tc_no_conn(CO_CTX ctx, const char* dest, const uint8_t* service, TC_ROUTE_RESULT* result) {
  co_log2(ctx, KVXTC137E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s|%2.2x|%2.2x|%2.2x|%2.2x", dest, dest + 8,
          service[0], service[1], service[2], service[3]);
  basic_snacr(result, TC_SENSE_NO_SERVICE);
  result->snacr_len = 24;
  result->snacr[1] = 0x18;
  uint8_t* p = result->snacr + 10;
  *p++ = 0x0E;
  *p++ = 0x03;
  for (uint8_t i = 0; i < 4; ++i) {
    *p++ = static_cast<uint8_t>(i + 1);
    *p++ = 0xC0;
    *p++ = service[i];
  }
}

namespace {

// A destination resolved from its target lookup (rc: db_trg_from_rr's code;
// remote: found, and the target is a remote one).
void route_looked_up(CO_CTX ctx, const char* dest, uint16_t rc, bool remote, const uint8_t* agent, int16_t hops,
                     const uint8_t* service, uint16_t originated_here, const char* origin, TC_ROUTE_RESULT* result) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  *result = TC_ROUTE_RESULT{};
  if (rc == 0 && !remote) return local_result(ctx, dest, agent, result);
  if (rc == 0x2003 || rc == 0x2009 || rc == 0x2107) {
    co_log2(ctx, KVXTC131E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.8s|%.8s", rc, dest, dest + 8);
    tu_shutdown(ctx);
  }
  if (rc != 0 && rc != DBE_NOT_FOUND) tu_internal_error(ctx, "tc_lookup_route", kModule, 1);
  bool rgn_matched = false, both_matched = false;
  const DB_ROUTE* taken = nullptr;
  const DB_ROUTE_TABLE& table = *w->router_table;
  for (uint16_t i = 0; i < table.num_routes && taken == nullptr; ++i) {
    const DB_ROUTE& r = table.route[i];
    const bool wild = wildcard(r.rgn) || wildcard(r.ren);
    if (!matches(ctx, r.rgn, dest, wild)) continue;
    rgn_matched = true;
    if (!matches(ctx, r.ren, dest + 8, wild)) continue;
    both_matched = true;
    if (admits(r, service)) taken = &r;
  }
  if (taken == nullptr) {
    if (!rgn_matched) {
      co_log2(ctx, KVXTC135E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", dest, dest + 8);
      return basic_snacr(result, TC_SENSE_NO_RGN);
    }
    if (!both_matched) {
      co_log2(ctx, KVXTC136E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s", dest, dest + 8);
      return basic_snacr(result, TC_SENSE_NO_REN);
    }
    return tc_no_conn(ctx, dest, service, result);
  }
  const uint16_t conn = load16le(taken->spare);
  if (conn == TU_NONE16) {
    if (sts_connection(ctx, *taken)) return local_result(ctx, dest, agent, result);
    return tc_no_conn(ctx, dest, service, result);
  }
  int32_t h = taken->hop_count != 0 ? taken->hop_count : t->ctl->conns[conn].origin_hop_count;
  bool expired = false;
  if (originated_here == 0 && hops > 0) {
    h = hops;
    expired = hops <= 1;
  }
  if (h < 1 || expired) {
    co_log2(ctx, KVXTC274E, nullptr, CO_MSG_LOG, nullptr, "%.8s|%.8s|%.8s|%.8s", origin, origin + 8, dest, dest + 8);
    return basic_snacr(result, TC_SENSE_HOPS);
  }
  result->kind = TC_REMOTE;
  result->conn = conn;
  result->hops = h;
}

// The target lookup of each destination of the entry being routed: its
// code (db_trg_from_rr's) and whether it found a remote target. Beside the
// work area, whose layout is fixed; a routing pass runs in one task at a
// time.
struct TargetLookup {
  uint16_t rc;
  bool remote;
};
thread_local TargetLookup g_lookups[TC_MAX_DESTS];

void note_target(void*, uint16_t i, uint16_t rc, const TRG_CNTL* rec) {
  g_lookups[i] = {rc, rec && (rec->type & DB_TARGET_REMOTE) != 0};
}

// Every destination's target looked up under one attach of the database: a
// fan-out to hundreds of destinations attached once for each before.
void look_up_targets(CO_CTX ctx) {
  TC_TWS* w = tc_tws(ctx);
  if (w->dest_count == 0) return;
  const uint16_t rc = db_trgs_from_rrs(ctx, w->dest_list[0].name, sizeof(TC_DEST), w->dest_count, note_target, nullptr);
  if (rc == 0) return;
  for (uint16_t i = 0; i < w->dest_count; ++i) note_target(nullptr, i, rc, nullptr);
}

}  // namespace

void tc_lookup_route(CO_CTX ctx, const char* dest, const uint8_t* agent, int16_t hops, const uint8_t* service,
                     uint16_t originated_here, const char* origin, TC_ROUTE_RESULT* result) {
  DB_TARGET_CONFIG target{};
  const uint16_t rc = db_trg_from_rr(ctx, dest, &target, sizeof target.fixed);
  route_looked_up(ctx, dest, rc, rc == 0 && (target.fixed.type & DB_TARGET_REMOTE) != 0, agent, hops, service,
                  originated_here, origin, result);
}

bool tc_find_routes(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  const uint8_t* e = t->entry_buf;
  const uint16_t len = static_cast<uint16_t>(t->loaded_len);
  for (int16_t& c : w->sublist_chains) c = TC_NONE;
  w->sublist_count = 0;
  const bool report = load16le(e + SL_KIND) == SL_KIND_REPORT;
  const uint8_t* agent = nullptr;
  const char* origin = nullptr;
  if (report) {
    // A report has one destination, its report-to; a report made from a
    // distribution in vector form still carries that byte, and it means
    // nothing here.
    std::memcpy(w->dest_list[0].name, e + SL_REPORT_TO, 32);
    w->dest_count = 1;
    agent = e + SL_REPORT_AGENT;
    origin = reinterpret_cast<const char*>(e + SL_REPORTING_DSU);
  } else {
    const bool ok = e[SL_VECTOR] != 0 ? vector_destinations(ctx, e, len) : list_destinations(ctx, e, len);
    if (!ok) return co_trc_fn_.quit(false);
    agent = (load16le(e + SL_PRESENCE) & 4) != 0 ? e + SL_DEST_AGENT : e + SL_ORIGIN_AGENT;
    origin = reinterpret_cast<const char*>(e + SL_ORIGIN_DSU);
  }
  const bool reports_wanted = tu_exception_reports(e);
  look_up_targets(ctx);
  for (uint16_t i = 0; i < w->dest_count; ++i) {
    TC_DEST& d = w->dest_list[i];
    d.next = TC_NONE;
    const TargetLookup& target = g_lookups[i];
    route_looked_up(ctx, d.name, target.rc, target.remote, agent, static_cast<int16_t>(load16le(e + SL_HOPS)),
                    e + SL_PRIORITY, load16le(e + SL_ORIGIN), origin, &w->route_result);
    if (w->route_result.kind == TC_EXCEPTION && !reports_wanted) {
      co_trc2(ctx, 3, TRC_TC, "tc_find_routes", "exception report not required");
      continue;
    }
    if (!place(ctx, static_cast<int16_t>(i), w->route_result)) return co_trc_fn_.quit(false);
  }
  return co_trc_fn_.ret(true);
}

uint16_t tc_fan_out(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  uint8_t* e = t->entry_buf;
  const uint16_t parent = t->loaded_elid;
  if (load16le(e + SL_MUID_LINK) != 0 || load16le(e + SL_DISCARD) != 0 || load32le(e + SL_MUID) != 0)
    tu_internal_error(ctx, "tc_fan_out", kModule, 2);
  if (w->sublist_count == 0) {
    co_trc2(ctx, 3, TRC_TC, "tc_fan_out", "no destination sublists - discarding distribution");
    tu_sl_discard(ctx, parent, 0);
    return co_trc_fn_.ret(0);
  }
  if (w->sublist_count == 1 && (e[SL_VECTOR] == 0 || load16le(e + SL_KIND) == SL_KIND_REPORT)) {
    co_trc2(ctx, 3, TRC_TC, "tc_fan_out", "only one destination sublist - fan out not required");
    TC_SUBLIST& l = w->sublists[0];
    if (l.result.kind == TC_REMOTE) {
      std::memcpy(e + SL_CONN, t->ctl->conns[l.result.conn].name, 16);
      store16le(e + SL_HOPS, static_cast<uint16_t>(l.result.hops));
    }
    l.elid = parent;
    l.stamp = t->loaded_togen;
    // A local destination's entry is rewritten with role 3 and flushed by
    // tc_pass_to_nga right after this, before any other write: a flush here
    // would guard nothing (a power cut before that one leaves the entry
    // unrouted, with its reference on KVXNGRTQ, and it is routed again).
    if (l.result.kind == TC_LOCAL)
      tu_sl_update_later(ctx, t->sl_q, e, static_cast<uint16_t>(t->loaded_len), parent);
    else
      tu_sl_update(ctx, t->sl_q, e, static_cast<uint16_t>(t->loaded_len), parent);
    return co_trc_fn_.ret(0);
  }
  std::memcpy(w->child_buffer, e, SL_HDR_LEN);
  store16le(w->child_buffer + SL_PARENT_ID, parent);
  std::memcpy(w->child_buffer + SL_PARENT_TOGEN, &t->loaded_togen, sizeof(togen));
  w->child_buffer[SL_VECTOR] = 0;
  for (uint16_t kind = TC_LOCAL; kind <= TC_EXCEPTION; ++kind) {
    for (int16_t s = w->sublist_chains[kind]; s >= 0; s = w->sublists[s].next) {
      if (add_child(ctx, w->sublists[s]) != 0) {
        undo_children(ctx, parent);
        return co_trc_fn_.quit(11);
      }
    }
  }
  tu_sl_discard(ctx, parent, 0);
  return co_trc_fn_.ret(0);
}

void tc_pass_to_nga(CO_CTX ctx, TC_SUBLIST* sublist) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  t->loaded_elid = TU_NONE16;
  tu_load_entry(ctx, sublist->elid, "tc_pass_to_nga");
  store16le(t->entry_buf + SL_MUID_LINK, 3);
  store16le(t->entry_buf + SL_GW_STAGE, 0);
  tu_sl_update(ctx, t->sl_q, t->entry_buf, static_cast<uint16_t>(t->loaded_len), sublist->elid);
  t->loaded_elid = TU_NONE16;
  uint8_t ref[12] = {};
  store16le(ref, sublist->elid);
  std::memcpy(ref + 4, &sublist->stamp, sizeof(togen));
  tu_chk_shutdown(ctx);
  // Not flushed: the entry's role 3 is on disk before it, and the router's
  // start purges KVXNGOUQ and makes a reference again for every entry of
  // role 3, so a power cut that loses this one loses nothing.
  if (uint16_t rc = co_add_secq_later(ctx, w->nga_out_secq, ref, sizeof ref, nullptr, nullptr); rc != 0) {
    co_log2(ctx, KVXTC139E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    tu_shutdown(ctx);
  }
}

void tc_route_dist(CO_CTX ctx, uint16_t elid, const togen* stamp, int16_t free_entries) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  t->loaded_elid = TU_NONE16;
  tu_load_entry(ctx, elid, "tc_route_dist");
  if (t->loaded_togen.token != stamp->token || t->loaded_togen.gen != stamp->gen)
    tu_internal_error(ctx, "tc_route_dist", kModule, 3);
  w->tx_needed = 0;
  if (!tc_find_routes(ctx)) {
    refuse(ctx, elid, "its destinations do not fit the router's tables");
    t->loaded_elid = TU_NONE16;
    return;
  }
  if (free_entries < static_cast<int32_t>(w->sublist_count)) {
    w->tx_needed = w->sublist_count;
    t->loaded_elid = TU_NONE16;
    return;
  }
  const uint8_t priority = t->entry_buf[SL_PRIORITY];
  const uint16_t rc = tc_fan_out(ctx);
  if (rc == 11) {
    if (tu_exception_reports(t->entry_buf)) {
      uint8_t info[TU_RPT_INFO_LEN];
      tu_rpt_info(TC_SENSE_FAN_OUT, info);
      tu_gen_report(ctx, elid, TC_SENSE_FAN_OUT, sizeof info, info, nullptr);
    } else {
      tu_sl_discard(ctx, elid, 0);
    }
    t->loaded_elid = TU_NONE16;
    return;
  }
  if (rc != 0) tu_internal_error(ctx, "tc_route_dist", kModule, 4);
  for (int16_t s = w->sublist_chains[TC_LOCAL]; s >= 0; s = w->sublists[s].next) tc_pass_to_nga(ctx, &w->sublists[s]);
  for (int16_t s = w->sublist_chains[TC_REMOTE]; s >= 0; s = w->sublists[s].next)
    tu_tx_add(ctx, w->sublists[s].result.conn, t->dir_sems[TU_SEND], priority, w->sublists[s].elid);
  for (int16_t s = w->sublist_chains[TC_EXCEPTION]; s >= 0; s = w->sublists[s].next) {
    TC_SUBLIST& l = w->sublists[s];
    t->loaded_elid = TU_NONE16;
    tu_gen_report(ctx, l.elid, l.result.sense, l.result.snacr_len, l.result.snacr, nullptr);
  }
  t->loaded_elid = TU_NONE16;
  return;
}
