// Routing data of a request-handling process, the test of the process
// signals on every pass of its loop, and the route lookup.
//
// Work-space fields owned here (rq_tws.h): local_server and local_rr (the
// local target record), focal_list (a copy of croca part 24) and
// report_to_rr (its first focal point), route_table
// (task memory "rq_rtable", a DB_ROUTE_TABLE as the database returns it) and
// origin_hops (the SNA/DS configuration's origin hop count).
//
// Reload rule: a new routing table is read into a new buffer and replaces
// the old one only once it was read whole; on any failure the table in use
// stays. A configuration without communications (CLIENT, SERVER_NO_COMMS)
// loads no table, so every lookup fails with "no route for the network".
//
// Lookup: routes are taken in table order. A route whose RGN or REN holds a
// wild card ('*' or '?') matches through the selection library's name
// matching, the others byte for byte; the first route that matches both
// names and offers at least the requested value of each of the four service
// bytes (unsigned, so "ANY" 0xFF offers everything) is taken.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/sysquery.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_tws.h"
#include "mora/sf/kvxsf.h"

namespace {

// Base configurations (croca part 1, CONFIGURATION).
constexpr uint8_t kClient = 0;
constexpr uint8_t kServerNoComms = 2;
constexpr uint8_t kHighestKnown = 5;

// The requested service of one lookup.
struct Service {
  uint8_t priority, protection, capacity, security;
};

constexpr uint32_t kOneMiB = 0x100000;
constexpr uint32_t kFourMiB = 0x400000;

uint8_t capacity_for(uint32_t size) {
  if (size == 0) return 0x00;
  if (size <= kOneMiB) return 0x14;
  if (size <= kFourMiB) return 0x16;
  return 0x18;
}

Service service_for(const QUEUE_ENTRY& entry, uint32_t size) {
  return {static_cast<uint8_t>(entry.priority != 0 ? 0x60 : 0x40), 0x30, capacity_for(size), 0x20};
}

bool offers(const DB_ROUTE& r, const Service& s) {
  return r.priority >= s.priority && r.protection >= s.protection && r.capacity >= s.capacity &&
         r.security >= s.security;
}

bool has_wild_card(const char (&name)[8]) {
  return std::find_if(name, name + 8, [](char c) { return c == '*' || c == '?'; }) != name + 8;
}

// A name field of a route as a filter: at most 8 characters, terminated.
bool wild_match(CO_CTX ctx, const char (&filter)[8], const char* name8) {
  char f[9] = {}, n[9] = {};
  std::memcpy(f, filter, 8);
  std::memcpy(n, name8, 8);
  return f[0] == '\0' || sf_match_name(ctx, f, n) == 1;
}

struct Match {
  bool rgn = false;
  bool both = false;
};

Match match_route(CO_CTX ctx, const DB_ROUTE& r, const char* dest) {
  Match m;
  if (has_wild_card(r.rgn) || has_wild_card(r.ren)) {
    m.rgn = wild_match(ctx, r.rgn, dest);
    m.both = m.rgn && wild_match(ctx, r.ren, dest + 8);
  } else {
    m.rgn = std::memcmp(r.rgn, dest, 8) == 0;
    m.both = m.rgn && std::memcmp(r.ren, dest + 8, 8) == 0;
  }
  return m;
}

const DB_ROUTE_TABLE* route_table(CO_CTX ctx) { return static_cast<const DB_ROUTE_TABLE*>(rq_tws(ctx)->route_table); }

void set_sense(uint32_t* sense, uint32_t value) {
  if (sense) *sense = value;
}

// Reads the routing table into new task memory and installs it: 0, or 43
// with the table in use left as it was.
uint16_t load_route_table(CO_CTX ctx) {
  RQ_TWS* tws = rq_tws(ctx);
  auto* table = static_cast<DB_ROUTE_TABLE*>(co_malloc(ctx, sizeof(DB_ROUTE_TABLE), CO_TSKMEM, "rq_rtable"));
  if (!table) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "rq_rtable",
            static_cast<unsigned long>(sizeof(DB_ROUTE_TABLE)));
    return RQ_DATA_FAILED;
  }
  uint16_t rc = db_get(ctx, DB_RTE, 0, nullptr, table, sizeof *table);
  if (rc != 0) {
    co_log2(ctx, KVXRQ087E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    co_free_int(ctx, table, "rq_data_init");
    return RQ_DATA_FAILED;
  }
  if (table->num_routes > kMaxRoutes) rq_log_and_abort(ctx, RQ_PT_ROUTES, table->num_routes);
  if (tws->route_table) co_free_int(ctx, tws->route_table, "rq_data_init");
  tws->route_table = table;
  return 0;
}

// Reports for a focal point go to the first one the configuration names
// (the earliest registered target whose mode makes it one); none: empty.
void set_report_to_focal(RQ_TWS* tws) {
  tws->report_to_rr = {};
  const auto* list = static_cast<const DB_FOCAL_LIST*>(tws->focal_list);
  if (list && list->count > 0 && list->max > 0) std::memcpy(&tws->report_to_rr, list->entry[0].rr, sizeof(RGN_REN));
}

}  // namespace

uint16_t rq_init_trgs(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  char name[65] = {};
  co_get_target(ctx, name, nullptr);
  const char* key = name;
  TRG_CNTL rec{};
  uint16_t rc = db_get(ctx, DB_TRG, 0, &key, &rec, sizeof rec);
  if (rc != 0) {
    co_log2(ctx, KVXRQ098E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", name, rc);
    return co_trc_fn_.ret(RQ_DATA_FAILED);
  }
  std::memcpy(tws->local_server, rec.target_name, sizeof tws->local_server);
  std::memcpy(tws->local_rr.rgn, rec.rr.rgn, 8);
  std::memcpy(tws->local_rr.ren, rec.rr.ren, 8);
  if (const void* focals = co_croca(ctx, 24); focals && tws->focal_list) {
    std::memcpy(tws->focal_list, focals, rq_focal_list_len(co::bytes::load32le(focals)));
  }
  set_report_to_focal(tws);
  return co_trc_fn_.ret(0);
}

uint16_t rq_data_init(CO_CTX ctx, uint16_t first_call) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rq_init_trgs(ctx)) return co_trc_fn_.ret(rc);
  uint16_t rc = rq_init_sense_tbl(ctx);
  if (rc != 0 && first_call) return co_trc_fn_.ret(rc);
  uint8_t configuration = static_cast<const BN_CFG*>(co_croca(ctx, 1))->configuration;
  if (configuration == kClient || configuration == kServerNoComms) return co_trc_fn_.ret(0);
  if (configuration > kHighestKnown) {
    co_trc2(ctx, 3, TRC_RHLIB, "rq_data_init", "Unrecognized base configuration type %u", configuration);
    return co_trc_fn_.ret(0);
  }
  if (uint16_t load_rc = load_route_table(ctx)) return co_trc_fn_.ret(load_rc);
  DB_SNADS_CFG snads{};
  rc = db_get(ctx, DB_SCF, 0, nullptr, &snads, sizeof snads);
  if (rc != 0) {
    co_log2(ctx, KVXRQ088E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return co_trc_fn_.ret(RQ_DATA_FAILED);
  }
  rq_tws(ctx)->origin_hops = snads.origin_hop_count;
  return co_trc_fn_.ret(0);
}

uint16_t rq_chk_signals(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t value = 0;
  if (co_get_signal(ctx, EV_RHEND, &value) == 0 && value == 4) return co_trc_fn_.ret(1);
  value = 0;
  if (co_get_signal(ctx, EV_SHUT, &value) == 0 && (value == 4 || value == 3)) return co_trc_fn_.ret(1);
  value = 0;
  if (co_get_signal(ctx, EV_CFG, &value) != 0) return co_trc_fn_.ret(0);
  if (value == 1 && rq_init_trgs(ctx) != 0)
    co_trc2(ctx, 3, TRC_RHLIB, "rq_chk_signals", "Failed to re-read the local target - continuing");
  if (value == 5 && rq_data_init(ctx, 0) != 0)
    co_trc2(ctx, 3, TRC_RHLIB, "rq_chk_signals", "Failed to reload routing table - continuing");
  return co_trc_fn_.ret(0);
}

uint16_t rq_get_route(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* dest, uint32_t size, char* connection,
                      int16_t* hops, uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  const bool originates = *hops == 0;
  if (!originates) {
    *hops = static_cast<int16_t>(*hops - 1);
    if (*hops <= 0) {
      co_log_corr(ctx, KVXRQ096E, "%.8s|%.8s", dest, dest + 8);
      set_sense(sense, 0x801C0001);
      return co_trc_fn_.ret(RQ_NO_ROUTE);
    }
  }
  const Service want = service_for(*entry, size);
  Match seen;
  if (const DB_ROUTE_TABLE* table = route_table(ctx)) {
    for (uint16_t i = 0; i < table->num_routes; ++i) {
      const DB_ROUTE& r = table->route[i];
      Match m = match_route(ctx, r, dest);
      seen.rgn |= m.rgn;
      seen.both |= m.both;
      if (!m.both || !offers(r, want)) continue;
      std::memcpy(connection, r.connection, sizeof r.connection);
      if (originates) *hops = r.hop_count != 0 ? r.hop_count : static_cast<int16_t>(rq_tws(ctx)->origin_hops);
      set_sense(sense, 0);
      return co_trc_fn_.ret(0);
    }
  }
  if (!seen.rgn) {
    co_log_corr(ctx, KVXRQ081E, "%.8s|%.8s", dest, dest + 8);
    set_sense(sense, 0x80190001);
  } else if (!seen.both) {
    co_log_corr(ctx, KVXRQ082E, "%.8s|%.8s", dest, dest + 8);
    set_sense(sense, 0x80190002);
  } else {
    co_log_corr(ctx, KVXRQ083E, "%.8s|%.8s|%2.2x|%2.2x", dest, dest + 8, want.priority, want.capacity);
    set_sense(sense, 0x80190004);
  }
  return co_trc_fn_.ret(RQ_NO_ROUTE);
}
