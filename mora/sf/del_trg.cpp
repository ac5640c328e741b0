// Deletion of a target's requests: every target-level record of the
// request-handler database that names the target is cut out of its request
// tree, and the counters of the domain, function and root records above it
// come down; a record whose own count reaches 0 goes too. A server target
// first takes with it the requests it originated and the domain records of
// its domain.
//
// Counter blocks (16-bit signed counters; offsets within the block):
//   root (record offset 3656) and function (5156): +0 lower-level records,
//     +2 of them ended (513, 1025), +4..+12 ended with error level 0, 4, 8,
//     12, 16, +14 in status 129, +16 in 257, +18 in 33;
//   function only: +20 targets in 66, +22 targets, +24 targets ended,
//     +26..+34 targets ended by error level, +36 in 129, +38 in 257, +40 in 33;
//   domain (428): +0 targets in 66, +2 targets, +4 ended, +6..+14 by error
//     level, +16 in 129, +18 in 257, +20 in 33.
// Status and error level: target record 492 and 494, domain 452 and 454,
// function 5314 and 5316.
//
// Every step's failure, a write-back's included, ends the deletion with its
// code. Nothing is rolled back: what was deleted or rewritten stays so.
//
// Locks: none across the steps; every database call takes the database's.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

constexpr uint32_t kListCtxLen = 332;
constexpr size_t kRootCounters = 3656;
constexpr size_t kFunctCounters = 5156;
constexpr size_t kDomainCounters = 428;
constexpr size_t kTargetStatus = 492;
constexpr size_t kDomainStatus = 452;
constexpr size_t kFunctStatus = 5314;

uint16_t status_of(const void* rec, size_t at) { return co::bytes::load16le(static_cast<const uint8_t*>(rec) + at); }

// Lowers the counter at `at` of a counter block by `by`.
void lower(void* block, size_t at, int16_t by = 1) {
  auto* p = static_cast<uint8_t*>(block) + at;
  co::bytes::store16le(p, static_cast<uint16_t>(static_cast<int16_t>(co::bytes::load16le(p)) - by));
}
int16_t counter(const void* block, size_t at) {
  return static_cast<int16_t>(co::bytes::load16le(static_cast<const uint8_t*>(block) + at));
}

// Position 0..4 of an error level 0, 4, 8, 12, 16; -1 for another value.
int level_slot(uint16_t level) { return level % 4 == 0 && level <= 16 ? level / 4 : -1; }
bool ended(uint16_t status) { return status == 513 || status == 1025; }

// The "lower-level records" half that root and function blocks share:
// by the status of the record that goes.
void lower_by_status(void* block, uint16_t status, uint16_t level) {
  switch (status) {
    case 33: lower(block, 18); break;
    case 129: lower(block, 14); break;
    case 257: lower(block, 16); break;
    default:
      if (!ended(status)) break;
      lower(block, 2);
      if (int slot = level_slot(level); slot >= 0) lower(block, 4 + 2 * slot);
  }
}

// A request-record head filter: "*" texts and -1 numbers match anything.
template <typename Rec>
Rec any_filter() {
  Rec f{};
  std::strcpy(f.id.user, "*");
  std::strcpy(f.id.server, "*");
  f.id.seq_no = 0xFFFFFFFF;
  f.id.recursion_no = 0xFFFF;
  return f;
}

// Every record of a list, at most `max` of them, `len` bytes each; the
// natural end of the list is no failure.
uint16_t read_list(CO_CTX ctx, int32_t db_id, void* filter, void* state, uint32_t len, size_t max,
                   std::vector<uint8_t>* out, size_t* n) {
  *n = 0;
  if (uint16_t rc = db_init_list(ctx, db_id, filter, state, kListCtxLen)) return rc;
  std::vector<uint8_t> scratch(len);
  for (;;) {
    uint8_t* into = out && *n < max ? out->data() + *n * len : scratch.data();
    uint16_t rc = db_get_more(ctx, db_id, state, into, len);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc) return rc;
    ++*n;
    if (out && *n >= max) return 0;
  }
}

// Counts a list, then reads it into a buffer with room for 10 more.
uint16_t list_records(CO_CTX ctx, int32_t db_id, void* filter, void* state, uint32_t len,
                      std::vector<uint8_t>* records, size_t* n) {
  size_t counted = 0;
  if (uint16_t rc = read_list(ctx, db_id, filter, state, len, 0, nullptr, &counted)) return rc;
  records->assign((counted + 10) * len, 0);
  size_t read = 0;
  if (uint16_t rc = read_list(ctx, db_id, filter, state, len, counted + 10, records, &read)) return rc;
  *n = std::min(counted, read);
  return 0;
}

uint16_t get(CO_CTX ctx, int32_t db_id, const void* key_rec, void* out, uint32_t len) {
  const void* key = key_rec;
  return db_get(ctx, db_id, 1, &key, out, len);
}
uint16_t del(CO_CTX ctx, int32_t db_id, const void* rec) {
  const void* key = rec;
  return db_del(ctx, db_id, 1, &key);
}
// Writes a record back, or deletes it when its own count reached 0.
uint16_t put_or_del(CO_CTX ctx, int32_t db_id, void* rec, uint32_t len, bool keep) {
  if (!keep) return del(ctx, db_id, rec);
  const void* key = rec;
  uint16_t rc = db_put(ctx, db_id, 1, &key, rec, len);
  return rc == DBE_REPLACED ? 0 : rc;
}

// The domain, function and root above a deleted record: each written back
// while its own count is not 0, else deleted, with the counters of the
// level above brought down.
uint16_t settle(CO_CTX ctx, DB_SERVER_SUBREQ& dom, DB_SUBREQ& fun, DB_REQ& root, bool dom_stays) {
  uint8_t* fc = reinterpret_cast<uint8_t*>(&fun) + kFunctCounters;
  uint8_t* rootc = reinterpret_cast<uint8_t*>(&root) + kRootCounters;
  if (uint16_t rc = put_or_del(ctx, DB_RQD, &dom, sizeof dom, dom_stays)) return rc;
  if (!dom_stays) update_funct_level(ctx, &dom, fc);
  const bool fun_stays = counter(fc, 0) != 0;
  if (uint16_t rc = put_or_del(ctx, DB_RQF, &fun, sizeof fun, fun_stays)) return rc;
  if (!fun_stays) update_root_level(ctx, &fun, rootc);
  return put_or_del(ctx, DB_RQR, &root, sizeof root, counter(rootc, 0) != 0);
}

// A server's own requests and the domain records of its domain.
uint16_t delete_server_requests(CO_CTX ctx, const std::string& server, void* state) {
  auto roots = any_filter<DB_REQ>();
  co::bytes::field_put(roots.id.server, sizeof roots.id.server, server);
  if (db_init_list(ctx, DB_RQR, &roots, state, kListCtxLen) == 0) {
    auto root = std::make_unique<DB_REQ>();
    while (db_get_more(ctx, DB_RQR, state, root.get(), sizeof *root) == 0)
      if (db_del_rq_tree(ctx, &root->id) != 0) break;
  }

  auto domains = any_filter<DB_SERVER_SUBREQ>();
  std::strcpy(domains.subreq_id, "*");
  co::bytes::field_put(domains.dest_server, sizeof domains.dest_server, server);
  std::vector<uint8_t> list;
  size_t n = 0;
  if (uint16_t rc = list_records(ctx, DB_RQD, &domains, state, sizeof(DB_SERVER_SUBREQ), &list, &n)) return rc;
  auto fun = std::make_unique<DB_SUBREQ>();
  auto root = std::make_unique<DB_REQ>();
  for (size_t i = 0; i < n; ++i) {
    DB_SERVER_SUBREQ dom;
    std::memcpy(&dom, list.data() + i * sizeof dom, sizeof dom);
    if (uint16_t rc = get(ctx, DB_RQF, &dom, fun.get(), sizeof *fun)) return rc;
    if (uint16_t rc = get(ctx, DB_RQR, &dom, root.get(), sizeof *root)) return rc;
    DB_TARGET_SUBREQ targets{};
    std::memcpy(&targets, &dom, offsetof(DB_TARGET_SUBREQ, target));
    std::strcpy(targets.target, "*");
    std::vector<uint8_t> trg_list;
    size_t n_trg = 0;
    if (uint16_t rc = list_records(ctx, DB_RQT, &targets, state, sizeof(DB_TARGET_SUBREQ), &trg_list, &n_trg))
      return rc;
    for (size_t t = 0; t < n_trg; ++t)
      if (uint16_t rc = del(ctx, DB_RQT, trg_list.data() + t * sizeof(DB_TARGET_SUBREQ))) return rc;
    if (uint16_t rc = settle(ctx, dom, *fun, *root, false)) return rc;
  }
  return 0;
}

// Every target-level record of the target, with the counters above it.
uint16_t delete_target_requests(CO_CTX ctx, const std::string& target, void* state) {
  auto filter = any_filter<DB_TARGET_SUBREQ>();
  std::strcpy(filter.subreq_id, "*");
  std::strcpy(filter.dest_server, "*");
  co::bytes::field_put(filter.target, sizeof filter.target, target);
  std::vector<uint8_t> list;
  size_t n = 0;
  if (uint16_t rc = list_records(ctx, DB_RQT, &filter, state, sizeof(DB_TARGET_SUBREQ), &list, &n)) return rc;
  auto trg = std::make_unique<DB_TARGET_SUBREQ>();
  auto dom = std::make_unique<DB_SERVER_SUBREQ>();
  auto fun = std::make_unique<DB_SUBREQ>();
  auto root = std::make_unique<DB_REQ>();
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(trg.get(), list.data() + i * sizeof *trg, sizeof *trg);
    if (uint16_t rc = get(ctx, DB_RQD, trg.get(), dom.get(), sizeof *dom)) return rc;
    if (uint16_t rc = get(ctx, DB_RQF, trg.get(), fun.get(), sizeof *fun)) return rc;
    if (uint16_t rc = get(ctx, DB_RQR, trg.get(), root.get(), sizeof *root)) return rc;
    if (uint16_t rc = del(ctx, DB_RQT, trg.get())) return rc;
    uint8_t* dc = reinterpret_cast<uint8_t*>(dom.get()) + kDomainCounters;
    update_domain_level(ctx, trg.get(), dc, reinterpret_cast<uint8_t*>(fun.get()) + kFunctCounters);
    if (uint16_t rc = settle(ctx, *dom, *fun, *root, counter(dc, 2) != 0)) return rc;
  }
  return 0;
}

}  // namespace

void update_domain_level(CO_CTX, const void* target_rec, void* dom, void* fun) {
  lower(dom, 2);
  lower(fun, 22);
  const uint16_t status = status_of(target_rec, kTargetStatus);
  switch (status) {
    case 33: lower(dom, 20), lower(fun, 40); break;
    case 66: lower(dom, 0), lower(fun, 20); break;
    case 129: lower(dom, 16), lower(fun, 36); break;
    case 257: lower(dom, 18), lower(fun, 38); break;
    default:
      if (!ended(status)) break;
      lower(dom, 4), lower(fun, 24);
      if (int slot = level_slot(status_of(target_rec, kTargetStatus + 2)); slot >= 0)
        lower(dom, 6 + 2 * slot), lower(fun, 26 + 2 * slot);
  }
}

void update_funct_level(CO_CTX, const void* domain_rec, void* fun) {
  const auto* dc = static_cast<const uint8_t*>(domain_rec) + kDomainCounters;
  for (size_t at = 2; at <= 20; at += 2) lower(fun, 20 + at, counter(dc, at));
  lower(fun, 0);
  lower_by_status(fun, status_of(domain_rec, kDomainStatus), status_of(domain_rec, kDomainStatus + 2));
}

void update_root_level(CO_CTX, const void* funct_rec, void* root) {
  lower(root, 0);
  lower_by_status(root, status_of(funct_rec, kFunctStatus), status_of(funct_rec, kFunctStatus + 2));
}

uint16_t sf_del_trg_req(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  sf::TaskMem state(ctx, kListCtxLen, "STRT_LIST");
  if (!state.get()) {
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", kListCtxLen);
    return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  }
  const std::string name(co::bytes::field_get(target, SF_NAME_LEN));
  char server[SF_NAME_LEN] = {};
  if (uint16_t rc = db_get_srv(ctx, name.c_str(), server)) return co_trc_fn_.ret(rc);
  if (name == co::bytes::field_get(server, sizeof server))
    if (uint16_t rc = delete_server_requests(ctx, name, state.get())) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(delete_target_requests(ctx, name, state.get()));
}
