// The queue scan: from a connection or target name (either may be a
// pattern) to the transmission queues it stands for, filtered by queue type
// and state, as TCQ_ENTRY records of a queue list.
//
// Connections are the server database's connection records (at most 800 are
// read). An SNA/DS connection has one queue (type 1, kvxtcl); an STS
// connection two, its command queue (2, named by the connection) and its
// file-transfer queue (4, named by the remote server); a local target one
// (8, named by the target; both kvxsa). A target pattern is expanded through
// the entry listing ('LS') in pages of 396 names.
//
// Capacity of a list: twice the connections read, at most 1000; 1000 when
// none was read. A failing queue inquiry leaves that queue out; only the
// last inquiry's result is reported.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/rh_lists.h"
#include "mora/rh/rh_queues.h"
#include "outside/kvxsa/kvxsa.h"
#include "outside/kvxtcl/kvxtcl.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kKeyListBytes = 12800;
constexpr uint16_t kMaxConnections = 800;
constexpr uint8_t kConnSnads = 1, kConnSts = 2;
constexpr uint16_t kNamesPerPage = 396;
constexpr uint16_t kTargetsType = 4;
constexpr uint8_t kLocalTargets = 0x1A, kRemoteServers = 0x0C;
constexpr size_t kFilterTypeMask = 64, kFilterServer = 72;

using Connections = std::vector<DB_SNADS_CONN>;

// Every connection record (at most 800): 0 or RB_RC_INTERNAL. A server
// that never had a connection record has none.
uint16_t get_connections(CO_CTX ctx, Connections& out) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<uint8_t> keys(kKeyListBytes);
  uint16_t count = 0, index = 0;
  uint16_t rc = db_start_list(ctx, DB_SCN, nullptr, keys.data(), kKeyListBytes, &count, &index);
  if (rc == DBE_NOT_FOUND) return co_trc_fn_.ret(0);
  if (rc == DBE_SMALL_LIST) {
    co_trc2(ctx, 2, TRC_RB, "get_connections", "too small buffer to contain conn list");
    count = std::min(count, kMaxConnections);
  } else if (rc != 0) {
    return co_trc_fn_.ret(RB_RC_INTERNAL);
  }
  out.resize(std::min(count, kMaxConnections));
  for (DB_SNADS_CONN& rec : out)
    if (db_get_next(ctx, DB_SCN, keys.data(), count, &index, &rec, sizeof rec) != 0)
      return co_trc_fn_.ret(RB_RC_INTERNAL);
  return co_trc_fn_.ret(0);
}

bool matches(CO_CTX ctx, const std::string& name, const std::string& text) {
  if (rh::check_wildcard(ctx, name.c_str())) return rbh_match_name(ctx, name.c_str(), text.c_str()) != 0;
  return name == text;
}

// 1 when the record matches the name and one of the queue types; a record
// without server name gets the name of its DSU's target when that matches.
int name_type_filter(CO_CTX ctx, const std::string& name, uint16_t qtypes, DB_SNADS_CONN& rec, uint16_t kind) {
  if (kind == 1) {
    if (!matches(ctx, name, std::string(bytes::field_get(rec.name)))) return 0;
  } else if (!bytes::field_get(rec.server).empty()) {
    if (!matches(ctx, name, std::string(bytes::field_get(rec.server)))) return 0;
  } else {
    auto target = std::make_unique<uint8_t[]>(192);
    if (db_trg_from_rr(ctx, rec.next_dsu, target.get(), 192) != 0) {
      co_trc2(ctx, 3, TRC_RB, "name_type_filter", "Server name not found - not valid connection");
      return 0;
    }
    const std::string found(bytes::field_get(reinterpret_cast<const char*>(target.get()), 64));
    if (!matches(ctx, name, found)) return 0;
    co_trc2(ctx, 3, TRC_RB, "name_type_filter", "Server name found - save it");
    bytes::field_put(rec.server, found);
  }
  if (rec.conn_type == kConnSnads) return (qtypes & TCQ_SNADS) ? 1 : 0;
  if (rec.conn_type == kConnSts) return (qtypes & (TCQ_CMD | TCQ_XFER)) ? 1 : 0;
  return 0;
}

SA_QUEUE_ID queue_id(uint16_t type, const std::string& name) {
  SA_QUEUE_ID q{};
  q.type = type;
  bytes::field_put(q.name, name);
  return q;
}

// The state and distributions of one queue: 0 or the library's code.
uint16_t get_tcq(CO_CTX ctx, rh::TcqQueue& q, uint8_t conn_type) {
  uint16_t count = 0, status = 0, rc = 0;
  if (conn_type == kConnSnads && q.type != TCQ_LOCAL) {
    char name[TCQ_CONN_LEN + 1] = {};
    bytes::field_put(name, sizeof name, q.connection);
    rc = tc_display_q(ctx, nullptr, name, nullptr, 0, nullptr, &count, &status);
    if (rc == 0 || rc == TC_RC_SMALL_LIST) q.type = TCQ_SNADS;
  } else {
    const SA_QUEUE_ID id = queue_id(q.type, rh::tcq_name(q));
    co_trc2(ctx, 3, TRC_RB, "get_tcq", "call sh_display_q for queue %s", rh::tcq_name(q).c_str());
    rc = sh_display_q(ctx, &id, 1, nullptr, 0, nullptr, nullptr, &count, &status);
    // The scheduler's held bits: queue held becomes 1, target held 8.
    status = static_cast<uint16_t>(((status & SA_QUEUE_HELD) ? 1 : 0) | ((status & SA_TARGET_HELD) ? 8 : 0));
  }
  if (rc != 0 && rc != TC_RC_SMALL_LIST && rc != SA_RC_SMALL_LIST) return rc;
  q.status = status;
  q.distributions = count;
  return 0;
}

bool status_filter(uint16_t qstates, const rh::TcqQueue& q) {
  if (qstates == 2) return q.status != 0;
  if (qstates == 1) return q.distributions != 0;
  return true;
}

void append(TCQ_LIST& list, const rh::TcqQueue& q) {
  uint8_t* e = list.entries[list.count++];
  std::memset(e, 0, TCQ_ENTRY_SIZE);
  bytes::field_put(reinterpret_cast<char*>(e + TCQ_CONN), TCQ_CONN_LEN, q.connection);
  bytes::field_put(reinterpret_cast<char*>(e + TCQ_ALIAS), TCQ_ALIAS_LEN, q.alias);
  bytes::store16le(e + TCQ_STATUS, q.status);
  bytes::store16le(e + TCQ_TYPE, q.type);
  bytes::store32le(e + TCQ_DISTS, q.distributions);
}

// What the scan selects by: the block's name kind, queue types and states.
struct Selection {
  uint16_t kind, qtypes, qstates;
};

Selection selection_of(const rh::Block& lq) {
  return {lq.u16(RB_LQ_NAME_KIND), lq.u16(RB_LQ_TYPES), lq.u16(RB_LQ_STATES)};
}

uint16_t inquire(CO_CTX ctx, const Selection& s, TCQ_LIST& list, rh::TcqQueue q, uint8_t conn_type) {
  const uint16_t rc = get_tcq(ctx, q, conn_type);
  if (rc != 0) {
    co_trc2(ctx, 3, TRC_RB, "scann_conns", "get_tcq failed - rc %hx", rc);
    return rc;
  }
  if (status_filter(s.qstates, q) && list.count < list.size) append(list, q);
  return 0;
}

// Adds the queues of the matching records, or with no records the local
// queue of the target `name`.
uint16_t scann_conns(CO_CTX ctx, const Selection& s, const std::string& name, Connections* records,
                     TCQ_LIST& list) {
  uint16_t rc = 0;
  if (!records) {
    rh::TcqQueue q;
    q.alias = name;
    q.type = TCQ_LOCAL;
    rc = inquire(ctx, s, list, q, kConnSts);
  } else {
    for (size_t i = 0; i < records->size() && list.count < list.size; ++i) {
      DB_SNADS_CONN& rec = (*records)[i];
      if (!name_type_filter(ctx, name, s.qtypes, rec, s.kind)) continue;
      rh::TcqQueue q;
      q.connection = bytes::field_get(rec.name);
      q.alias = bytes::field_get(rec.server);
      const bool both = rec.conn_type == kConnSts && (s.qtypes & TCQ_CMD) && (s.qtypes & TCQ_XFER);
      for (int j = 0; j < (both ? 2 : 1) && list.count < list.size; ++j) {
        if (both) q.type = j == 0 ? TCQ_CMD : TCQ_XFER;
        else q.type = rec.conn_type == kConnSnads ? TCQ_SNADS : (s.qtypes & TCQ_CMD) ? TCQ_CMD : TCQ_XFER;
        rc = inquire(ctx, s, list, q, rec.conn_type);
      }
      if (list.count >= list.size && i + 1 < records->size() && rc == 0) rc = RB_MAX_DISP_SIZE;
    }
  }
  // A queue the library does not know is simply not there.
  if (rc == SA_RC_NO_QUEUE || rc == TC_RC_NO_QUEUE) rc = 0;
  return rc;
}

void hang(TCQ_LIST& list, size_t records, bool none_read) {
  list.size = static_cast<uint16_t>(none_read ? TCQ_LIST_MAX : std::min<size_t>(2 * records, TCQ_LIST_MAX));
  list.count = list.index = 0;
}

// The internal 'LS' block of a target pattern's names.
void names_block(CO_CTX ctx, const rh::Block& lq, const std::string& pattern, uint16_t qtypes, rh::Block& ls) {
  ls.put16(RB_OFF_CODE, RB_LIST_ENTRIES);
  ls.put16(RB_OFF_LENGTH, static_cast<uint16_t>(ls.size()));
  ls.put32(RB_OFF_HANDLE, lq.u32(RB_OFF_HANDLE));
  ls.put16(RB_OFF_LIST_FLAGS, 1);
  ls.put16(RB_LS_COUNT, kNamesPerPage);
  ls.put16(RB_LS_TYPE, kTargetsType);
  ls.put16(RB_LS_ENTRY_LEN, 64);
  ls.put_text(RB_LS_SELECT, 64, pattern);
  if (qtypes & TCQ_LOCAL) {
    co_trc2(ctx, 3, TRC_RB, "manage_targetnames", "Prepare to get list of local targets...");
    ls.put8(RB_LS_SELECT + kFilterTypeMask, kLocalTargets);
    ls.put_text(RB_LS_SELECT + kFilterServer, 64, bytes::field_get(co_tcb(ctx)->server));
  } else {
    co_trc2(ctx, 3, TRC_RB, "manage_targetnames", "Prepare to get list of remote servers...");
    ls.put8(RB_LS_SELECT + kFilterTypeMask, kRemoteServers);
  }
}

// The names of a target pattern, page by page, each scanned.
uint16_t scan_pattern(CO_CTX ctx, const rh::Block& lq, const Selection& s, const std::string& pattern,
                      Connections* records, TCQ_LIST& list) {
  std::vector<uint8_t> mem(TCQ_INTERNAL_BLOCK);
  rh::Block ls(mem.data(), mem.size());
  names_block(ctx, lq, pattern, s.qtypes, ls);
  for (;;) {
    uint16_t rc = rb_list_entries(ctx, mem.data());
    if (rc != 0 && rc != RB_NO_MORE) return rc;
    const bool last_page = rc == RB_NO_MORE;
    const uint16_t n = std::min<uint16_t>(ls.u16(RB_LS_COUNT), kNamesPerPage);
    for (uint16_t i = 0; i < n; ++i) {
      const std::string name = ls.text(RB_LS_ENTRIES + 64 * size_t{i}, 64);
      rc = scann_conns(ctx, s, name, records, list);
      if (rc != 0 && rc != RB_MAX_DISP_SIZE) return rc;
      if (list.count >= list.size && (i + 1 < n || !last_page)) {
        co_trc2(ctx, 2, TRC_RB, "manage_targetnames", "maximum number of display infos reached");
        // The open name list goes with the session's next block of its own.
        if (!last_page) {
          ls.put16(RB_OFF_LIST_FLAGS, 4);
          ls.put16(RB_LS_COUNT, 0);
          rb_list_entries(ctx, mem.data());
        }
        return RB_MAX_DISP_SIZE;
      }
    }
    // A page that brings nothing while more were announced ends the names.
    if (last_page || n == 0) return 0;
    ls.put16(RB_OFF_LIST_FLAGS, 2);
    ls.put16(RB_LS_COUNT, kNamesPerPage);
  }
}

}  // namespace

int rh::check_wildcard(CO_CTX ctx, const char* name) {
  for (const char* p = name; p && *p; p = co_next_char(ctx, p))
    if (*p == '*' || *p == '?') return 1;
  return 0;
}

uint16_t rh::manage_connection(CO_CTX ctx, const Block& lq, TCQ_LIST& list) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = lq.text(RB_LQ_NAME, RB_LQ_NAME_LEN);
  Connections records;
  if (check_wildcard(ctx, name.c_str())) {
    if (uint16_t rc = get_connections(ctx, records); rc != 0) return co_trc_fn_.ret(rc);
  } else {
    DB_SNADS_CONN rec{};
    char key[TCQ_CONN_LEN + 1] = {};
    bytes::field_put(key, sizeof key, name);
    const uint16_t rc = db_get(ctx, DB_SCN, 1, key, &rec, sizeof rec);
    if (rc == DBE_NOT_FOUND) {
      co_trc2(ctx, 2, TRC_RB, "manage_connection", "No matching queues - rc set to 0x%hx", RB_RC_NO_QUEUES);
      return co_trc_fn_.ret(RB_RC_NO_QUEUES);
    }
    if (rc != 0) return co_trc_fn_.ret(rc);
    records.push_back(rec);
  }
  hang(list, records.size(), false);
  return co_trc_fn_.ret(scann_conns(ctx, selection_of(lq), name, &records, list));
}

uint16_t rh::manage_targetnames(CO_CTX ctx, const Block& lq, TCQ_LIST& list) {
  CO_TRACE_FUNCTION(ctx);
  const Selection s = selection_of(lq);
  const std::string name = lq.text(RB_LQ_NAME, RB_LQ_NAME_LEN);
  Connections records;
  if (s.qtypes != TCQ_LOCAL)
    if (uint16_t rc = get_connections(ctx, records); rc != 0) return co_trc_fn_.ret(rc);
  // Without connections the names stand for local targets.
  hang(list, records.size(), records.empty());
  Connections* recs = records.empty() ? nullptr : &records;
  uint16_t rc = check_wildcard(ctx, name.c_str()) ? scan_pattern(ctx, lq, s, name, recs, list)
                                                  : scann_conns(ctx, s, name, recs, list);
  if (rc == DBE_BAD_SELECTION) rc = RB_RC_NO_QUEUES;
  return co_trc_fn_.ret(rc);
}

uint16_t rh::conn_sort(CO_CTX ctx, TCQ_LIST& list) {
  CO_TRACE_FUNCTION(ctx);
  auto alias = [&](uint16_t i) { return reinterpret_cast<const char*>(list.entries[i] + TCQ_ALIAS); };
  for (uint16_t i = 0; i + 1 < list.count; ++i)
    for (uint16_t j = i + 1; j < list.count; ++j)
      if (strncmp(alias(i), alias(j), TCQ_ALIAS_LEN) > 0) {
        uint8_t tmp[TCQ_ENTRY_SIZE];
        std::memcpy(tmp, list.entries[i], TCQ_ENTRY_SIZE);
        std::memcpy(list.entries[i], list.entries[j], TCQ_ENTRY_SIZE);
        std::memcpy(list.entries[j], tmp, TCQ_ENTRY_SIZE);
      }
  return co_trc_fn_.ret(0);
}
