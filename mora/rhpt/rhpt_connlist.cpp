// The destinations of one entry that must reach every target of a function
// still waiting or held (a failure report, a condition failure, a cancel's
// report), gathered into a connection list: the targets are filled into the
// entry's V_ADDRESS_LIST one by one (rq_fill_dest) and each complete list is
// flushed into the connection list (rq_add_connlist, one block per flush);
// the caller sends one copy of the entry per block (rq_schedule_connlist).
//
// Because the first target after a flush starts a new address list whose
// only block is its server's, one server's targets share a block until a
// target of another server or the 32764-byte limit forces a flush.
//
// Invariant: when an operation ends the entry carries no V_ADDRESS_LIST;
// the connection list owns what was collected.
//
// A domain takes part in 33, 65 or 129; a target in 33 or 129. Listing
// failures after a list started end it; only a failed start answers 6.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint32_t kListLen = 332;
constexpr size_t kRenLen = V_ADDR_TARGET_LEN;

bool domain_takes_part(uint16_t s) { return s == RQ_WAIT_FOR_SCHED || s == RQ_SCHEDULING || s == RQ_HELD; }
bool target_takes_part(uint16_t s) { return s == RQ_WAIT_FOR_SCHED || s == RQ_HELD; }

const char* text_at(const uint8_t* record, size_t at) { return reinterpret_cast<const char*>(record + at); }

void drop_addresses(CO_CTX ctx, QUEUE_ENTRY* e) { rq_del_v_vector(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST); }

void flush(CO_CTX ctx, QUEUE_ENTRY* e, RQ_CONN_LIST& list) {
  rq_add_connlist(ctx, e, nullptr, nullptr, list, 0);
  drop_addresses(ctx, e);
}

// Bytes 16-31 of the V_ADDRESS_LIST head of `from`; zeros without one.
// (A zero source names no server: the caller passes none.)
bool source_dsu_of(CO_CTX ctx, QUEUE_ENTRY* from, char* out) {
  std::memset(out, 0, sizeof(RGN_REN));
  V_ADDRESS_HEAD head{};
  if (!rq_addr_list(ctx, from, &head).empty()) {
    std::memcpy(out, &head.source, sizeof(RGN_REN));
    co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_com", "Copying source name from V_ADDRESS_LIST");
  } else {
    co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_com", "Defaulting source name to NULL");
  }
  return out[0] != '\0';
}

// The first address block of the cancel entry, or none.
const uint8_t* first_block_of(CO_CTX ctx, QUEUE_ENTRY* cancel) {
  if (!cancel) return nullptr;
  std::span<uint8_t> list = rq_addr_list(ctx, cancel, nullptr);
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(list, &whole);
  return blocks.empty() ? nullptr : blocks.front().data;
}

uint16_t fanouts(CO_CTX ctx, QUEUE_ENTRY* e, QUEUE_ENTRY* cancel, const uint8_t* function, RQ_CONN_LIST& list) {
  co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_com", "listing fanout records for subreq >%.16s<", text_at(function, 88));
  ::req_id id;
  std::memcpy(&id, function, sizeof id);
  Record key = keyed(ctx, DB_FAN, id, text_at(function, 88));
  uint8_t pos[kListLen] = {};
  if (uint16_t rc = db_init_list(ctx, DB_FAN, key.data(), pos, kListLen); rc != 0)
    return rc == DBE_NOT_FOUND || rc == DBE_END_OF_LIST ? 0 : failed(ctx, rc, "db_init_list", 243);
  const uint8_t* block = first_block_of(ctx, cancel);
  Record fan(sizeof(rhdb_fanout), 0);
  while (db_get_more(ctx, DB_FAN, pos, fan.data(), static_cast<uint32_t>(fan.size())) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_com", "processing fanout record for server %.8s.%.8s",
            &fan[rhdb_fanout_at::rgn], &fan[rhdb_fanout_at::ren]);
    if (!filter_fanout_rec(ctx, block, fan.data())) continue;
    rq_add_v_addrlist(ctx, e, QE_MAX_LEN, &fan[rhdb_fanout_at::addr_head], load16le(&fan[rhdb_fanout_at::fan_blk_len]));
    flush(ctx, e, list);
  }
  return 0;
}

// The RENs of a fanout record's block, as a span of 8-byte entries.
char* rens_of(uint8_t* fanout) { return reinterpret_cast<char*>(fanout + rhdb_fanout_at::addr_block + sizeof(V_ADDR_STRUCT)); }

void sort_rens(char* rens, uint16_t n) {
  std::vector<std::array<char, kRenLen>> v(n);
  for (uint16_t i = 0; i < n; ++i) std::memcpy(v[i].data(), rens + i * kRenLen, kRenLen);
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return compare_ren(a.data(), b.data()) < 0; });
  for (uint16_t i = 0; i < n; ++i) std::memcpy(rens + i * kRenLen, v[i].data(), kRenLen);
}

}  // namespace

uint16_t incl_fnc_can(CO_CTX ctx, const uint8_t* target, const void* arg) {
  const auto* f = static_cast<const RQ_CAN_FILTER*>(arg);
  bool include = false;
  uint32_t at = 0;
  switch (f->list_type) {
    case RQ_CAN_TARGETS: include = f->list && sf_find_trg_list(ctx, text_at(target, rhdb_target::target), f->list, &at) == 1; break;
    case RQ_CAN_SERVERS: include = f->list && sf_find_trg_list(ctx, text_at(target, rhdb_target::server), f->list, &at) == 1; break;
    case RQ_CAN_ALL: include = true; break;
    default: co_trc2(ctx, 2, TRC_RHPT, "incl_fnc_can", "list_type %hu not recognized", f->list_type);
  }
  co_trc2(ctx, 3, TRC_RHPT, "incl_fnc_can", "%s target %.64s to list", include ? "Include" : "Exclude",
          text_at(target, rhdb_target::target));
  return include ? 1 : 0;
}

uint16_t filter_fanout_rec(CO_CTX ctx, const uint8_t* block, uint8_t* fanout) {
  if (!block) {
    co_trc2(ctx, 3, TRC_RHPT, "filter_fanout_rec", "NULL addr_block pointer ... returning full list");
    return 1;
  }
  uint8_t* rec_block = fanout + rhdb_fanout_at::addr_block;
  const uint16_t n_cancel = load16le(block + offsetof(V_ADDR_STRUCT, count));
  const uint16_t n_rec = load16le(rec_block + offsetof(V_ADDR_STRUCT, count));
  co_trc2(ctx, 3, TRC_RHPT, "filter_fanout_rec", "number of targets in queue entry %hu, in record %hu", n_cancel, n_rec);
  std::vector<char> cancel(block + sizeof(V_ADDR_STRUCT), block + sizeof(V_ADDR_STRUCT) + n_cancel * kRenLen);
  char* rens = rens_of(fanout);
  sort_rens(rens, n_rec);
  if (n_cancel == n_rec) {
    std::vector<char> sorted = cancel;
    sort_rens(sorted.data(), n_cancel);
    if (n_rec == 0 || std::memcmp(sorted.data(), rens, sorted.size()) == 0) return 1;
  }
  std::vector<char> found;
  for (uint16_t i = 0; i < n_cancel; ++i) {
    uint16_t index = 0;
    if (search_ren_in_list(ctx, &cancel[i * kRenLen], rens, n_rec, &index))
      found.insert(found.end(), &cancel[i * kRenLen], &cancel[i * kRenLen] + kRenLen);
  }
  const auto n_found = static_cast<uint16_t>(found.size() / kRenLen);
  co_trc2(ctx, 3, TRC_RHPT, "filter_fanout_rec", "number of targets copied to list %hu", n_found);
  if (n_found == 0) return 0;
  std::memset(rens, 0, size_t{n_rec} * kRenLen);
  std::memcpy(rens, found.data(), found.size());
  store16le(rec_block + offsetof(V_ADDR_STRUCT, count), n_found);
  const int delta = (int{n_rec} - n_found) * static_cast<int>(kRenLen);
  store16le(fanout + rhdb_fanout_at::fan_blk_len,
            static_cast<uint16_t>(load16le(fanout + rhdb_fanout_at::fan_blk_len) - delta));
  return 1;
}

uint16_t bld_conn_lst_domain(CO_CTX ctx, const uint8_t* domain, QUEUE_ENTRY* e, RQ_CONN_LIST& list,
                             RQ_CONN_FILTER filter, const void* arg, uint16_t* added, const char* source_dsu) {
  const uint16_t status = load16le(domain + rhdb_domain::status);
  co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_domain", "processing domain %.64s, status %hx", text_at(domain, rhdb_domain::server), status);
  if (!domain_takes_part(status)) return 0;
  ::req_id id;
  std::memcpy(&id, domain, sizeof id);
  const char* server = text_at(domain, rhdb_domain::server);
  Record key = keyed(ctx, DB_RQT, id, text_at(domain, 88), server);
  uint8_t pos[kListLen] = {};
  if (uint16_t rc = db_init_list(ctx, DB_RQT, key.data(), pos, kListLen); rc != 0)
    return rc == DBE_NOT_FOUND || rc == DBE_END_OF_LIST ? 0 : failed(ctx, rc, "db_init_list", 221);
  Record t(sizeof(DB_TARGET_SUBREQ), 0);
  uint16_t rc;
  while ((rc = db_get_more(ctx, DB_RQT, pos, t.data(), static_cast<uint32_t>(t.size()))) == 0) {
    const uint16_t ts = load16le(&t[rhdb_target::status]);
    co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_domain", "processing target %.64s, status is %hu", text_at(t.data(), rhdb_target::target), ts);
    if (!target_takes_part(ts) || (filter && !filter(ctx, t.data(), arg))) continue;
    const char* target = text_at(t.data(), rhdb_target::target);
    const char* origin = text_at(t.data(), offsetof(::req_id, server));
    uint16_t filled = rq_fill_dest(ctx, e, target, server, origin, source_dsu);
    if (filled != 0) {
      co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_domain", "rq_fill_dest returned %hx, collecting !", filled);
      if (!rq_addr_list(ctx, e, nullptr).empty()) flush(ctx, e, list);
      if ((filled = rq_fill_dest(ctx, e, target, server, origin, source_dsu)) != 0) {
        co_trc2(ctx, 1, TRC_RHPT, "bld_conn_lst_domain", "rq_fill_dest returned %hx", filled);
        return filled;
      }
    }
    *added = 1;
  }
  if (rc == DBE_END_OF_LIST) co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_domain", "resetting no more to OK");
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

uint16_t bld_conn_lst_com(CO_CTX ctx, QUEUE_ENTRY* e, QUEUE_ENTRY* cancel, const uint8_t* function, RQ_CONN_LIST& list,
                          RQ_CONN_FILTER filter, const void* arg, bool this_server_only) {
  CO_TRACE_FUNCTION(ctx);
  char source_dsu[sizeof(RGN_REN)];
  const bool has_source = source_dsu_of(ctx, cancel ? cancel : e, source_dsu);
  drop_addresses(ctx, e);
  ::req_id id;
  std::memcpy(&id, function, sizeof id);
  const char* fname = text_at(function, 88);
  co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_com", "listing domains for subreq %.16s", fname);
  uint16_t added = 0;
  if (this_server_only) {
    Record dom = keyed(ctx, DB_RQD, id, fname, rq_tws(ctx)->local_server);
    if (rq_rhdb::get(ctx, DB_RQD, dom) == 0) {
      if (uint16_t rc = bld_conn_lst_domain(ctx, dom.data(), e, list, filter, arg, &added, has_source ? source_dsu : nullptr); rc != 0)
        return co_trc_fn_.ret(rc);
    }
  } else {
    Record key = keyed(ctx, DB_RQD, id, fname);
    uint8_t pos[kListLen] = {};
    uint16_t rc = db_init_list(ctx, DB_RQD, key.data(), pos, kListLen);
    if (rc != 0 && rc != DBE_NOT_FOUND && rc != DBE_END_OF_LIST) return co_trc_fn_.ret(failed(ctx, rc, "db_init_list", 222));
    Record dom(sizeof(DB_SERVER_SUBREQ), 0);
    while (rc == 0 && db_get_more(ctx, DB_RQD, pos, dom.data(), static_cast<uint32_t>(dom.size())) == 0) {
      if (uint16_t r = bld_conn_lst_domain(ctx, dom.data(), e, list, filter, arg, &added, has_source ? source_dsu : nullptr); r != 0) {
        co_trc2(ctx, 1, TRC_RHPT, "bld_conn_lst_com", "bld_conn_lst_domain returned %hx", r);
        return co_trc_fn_.ret(r);
      }
    }
  }
  if (added && !rq_addr_list(ctx, e, nullptr).empty()) flush(ctx, e, list);
  if (load16le(function + rhdb_funct::fanout_count) != 0 && !this_server_only)
    if (uint16_t rc = fanouts(ctx, e, cancel, function, list); rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(0);
}

namespace {

// The names of the cancel's first-found vector as a list for incl_fnc_can;
// 6 when the list cannot be made.
uint16_t cancel_selection(CO_CTX ctx, QUEUE_ENTRY* cancel, TRG_LIST** owned, RQ_CAN_FILTER* f) {
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, cancel, QE_MAX_LEN, &len);
  *f = {nullptr, RQ_CAN_ALL};
  if (auto v = rq_entry_vector(ctx, cancel, len, V_TARGET_LIST); !v.empty()) {
    co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_can", "V_TARGET_STRUCT found !");
    if (!rq_target_vector_fits(v)) return RQ_RC_FAILED;
    const uint16_t rc = sf_trg_list(ctx, owned, reinterpret_cast<const TRG_LIST*>(v.data()), 1);
    if (rc != 0 && rc != SF_RC_UNDEFINED) {
      co_trc2(ctx, 1, TRC_RHPT, "bld_conn_lst_can", "sf_trg_list returned %hx", rc);
      return RQ_RC_FAILED;
    }
    *f = {*owned, RQ_CAN_TARGETS};
    return 0;
  }
  if (auto v = rq_entry_vector(ctx, cancel, len, V_DOMAIN_LIST); v.size() >= sizeof(TRG_LIST) + SF_NAME_LEN) {
    // Its first server alone: a list of one 64-character name.
    *owned = static_cast<TRG_LIST*>(co_malloc(ctx, sizeof(TRG_LIST) + SF_NAME_LEN, CO_TSKMEM, "bld_conn_lst_can"));
    if (!*owned) return RQ_RC_FAILED;
    std::memcpy(*owned, v.data(), sizeof(TRG_LIST) + SF_NAME_LEN);
    (*owned)->count = 1;
    *f = {*owned, RQ_CAN_SERVERS};
    return 0;
  }
  std::span<uint8_t> addresses = rq_addr_list(ctx, cancel, nullptr, len);
  if (addresses.empty()) return 0;
  co_trc2(ctx, 3, TRC_RHPT, "bld_conn_lst_can", "V_ADDRESS_LIST found !");
  const uint8_t* block = first_block_of(ctx, cancel);
  ::req_id named;
  std::memcpy(&named, cancel->type_data, sizeof named);
  if ((block && same_rr(block, rq_tws(ctx)->local_rr)) || local_request(ctx, named)) {
    const uint16_t rc = sf_addr_list(ctx, owned, addresses.data(), static_cast<uint16_t>(addresses.size()));
    if (rc != 0 && rc != SF_RC_UNDEFINED) {
      co_trc2(ctx, 1, TRC_RHPT, "bld_conn_lst_can", "sf_addr_list returned %hx", rc);
      return RQ_RC_FAILED;
    }
    *f = {*owned, RQ_CAN_TARGETS};
    return 0;
  }
  co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_can", "cancel is for domain %.8s.%.8s, try with fanout recs", block,
          block ? block + 8 : block);
  *f = {nullptr, RQ_CAN_NONE};
  return 0;
}

}  // namespace

uint16_t bld_conn_lst_can(CO_CTX ctx, QUEUE_ENTRY* e, QUEUE_ENTRY* cancel, const uint8_t* function,
                          RQ_CONN_LIST& list) {
  CO_TRACE_FUNCTION(ctx);
  TRG_LIST* owned = nullptr;
  RQ_CAN_FILTER f{};
  uint16_t rc = cancel_selection(ctx, cancel, &owned, &f);
  if (rc == 0) {
    rc = bld_conn_lst_com(ctx, e, cancel, function, list, incl_fnc_can, &f, false);
    co_trc2(ctx, 2, TRC_RHPT, "bld_conn_lst_can", "bld_conn_lst_com returned %hx", rc);
  }
  if (owned) co_free_int(ctx, owned, "bld_conn_lst_can");
  return co_trc_fn_.ret(rc);
}

uint16_t bld_conn_lst_cond(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* function, RQ_CONN_LIST& list,
                           const char* server, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  drop_addresses(ctx, e);
  const char* origin = text_at(function, offsetof(::req_id, server));
  if (uint16_t rc = rq_fill_dest(ctx, e, target, server, origin, nullptr); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "bld_conn_lst_cond", "rq_fill_dest returned %hx", rc);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  flush(ctx, e, list);
  return co_trc_fn_.ret(0);
}
