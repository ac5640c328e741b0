// Entries for the targets behind other servers: the scan yields one entry
// per target (rq_bld_queue); consecutive entries of one subrequest that go
// to the same next server are merged into one address block
// (rq_add_to_block), each merged entry is routed (rq_get_route) and its
// addresses collected per connection; the scheduler then gets one entry per
// subrequest and connection (rq_request_enq). A connection list never mixes
// subrequests: it is handed over before the next subrequest is taken up.
//
// Connection block: the connection name (empty for a cancel), the second
// name (a cancel's connection), the highest hop count of its entries, and a
// whole V_ADDRESS_LIST (84-byte head with its block count, then the address
// blocks) of at most 32764 bytes; a block that would pass that is not
// extended, a second block for the same connection is made.
//
// Entries that cannot be routed become error reports (rq_fail_qentry).
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/fileattr.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;

constexpr size_t kMaxAddressData = 32764;
constexpr uint16_t kNoSuchFile = 0x2109;

std::span<uint8_t> addresses_of(CO_CTX ctx, QUEUE_ENTRY* e, uint32_t point) {
  std::span<uint8_t> list = rq_addr_list(ctx, e, nullptr);
  if (list.size() < sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT)) rq_log_and_abort(ctx, point, 0);
  return list;
}

// The first address block of an address list (within it).
std::span<const uint8_t> first_block(std::span<const uint8_t> list) {
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(list, &whole);
  if (blocks.empty()) return {};
  return {blocks.front().data, blocks.front().len()};
}

}  // namespace

RQ_CONN_BLOCK* rq_exist_conn(const char* name, size_t list_len, RQ_CONN_LIST& list) {
  if (!name) return nullptr;
  for (RQ_CONN_BLOCK& b : list) {
    if (std::strncmp(b.name, name, sizeof b.name) != 0) continue;
    if (kMaxAddressData - b.addresses.size() >= list_len - sizeof(V_ADDRESS_HEAD)) return &b;
  }
  return nullptr;
}

void rq_add_connlist(CO_CTX ctx, QUEUE_ENTRY* e, const char* name, const char* name2, RQ_CONN_LIST& list,
                     int16_t hops) {
  std::span<uint8_t> addresses = addresses_of(ctx, e, 314);
  if (RQ_CONN_BLOCK* b = rq_exist_conn(name, addresses.size(), list)) {
    const std::span<const uint8_t> block = first_block(addresses);
    b->addresses.insert(b->addresses.end(), block.begin(), block.end());
    add_at(b->addresses, offsetof(V_ADDRESS_HEAD, count), 0, 1);
    b->hops = std::max(b->hops, hops);
    return;
  }
  RQ_CONN_BLOCK b{};
  // Names are fixed fields: at most their width, the rest left zero.
  if (name) std::memcpy(b.name, name, strnlen(name, sizeof b.name));
  if (name2) std::memcpy(b.name2, name2, strnlen(name2, sizeof b.name2));
  b.hops = hops;
  b.addresses.assign(addresses.begin(), addresses.end());
  list.push_back(std::move(b));
}

void rq_schedule_connlist(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, RQ_CONN_LIST& list, uint16_t* flag) {
  const DC_NAMES kept = e->dc_names;
  for (const RQ_CONN_BLOCK& b : list) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_schedule_connlist", "Enqueuing request for connection %.16s",
            e->type == Q_CANCEL_CMD ? b.name2 : b.name);
    rq_del_v_vector(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST);
    rq_add_v_addrlist(ctx, e, QE_MAX_LEN, b.addresses.data(), static_cast<uint16_t>(b.addresses.size()));
    std::memcpy(e->connection, e->type == Q_CANCEL_CMD ? b.name2 : b.name, sizeof e->connection);
    e->hop_count = static_cast<uint16_t>(b.hops);
    rq_request_enq(ctx, recid, e, RQ_NO_WORK_RECID);
    // The next connection's entry registers a use of the data file of its own.
    e->dc_names.data_ufid = kept.data_ufid;
    e->dc_names.int_source_ufid = kept.int_source_ufid;
    e->dc_names.data_file = kept.data_file;
    e->dc_names.int_source_file = kept.int_source_file;
    *flag = 1;
  }
  list.clear();
}

namespace {

void rq_route_connlist(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint32_t size, RQ_CONN_LIST& list, uint16_t* more) {
  std::span<uint8_t> addresses = addresses_of(ctx, e, 141);
  const char* dest = reinterpret_cast<const char*>(addresses.data() + sizeof(V_ADDRESS_HEAD));
  int16_t hops = static_cast<int16_t>(e->hop_count);
  char connection[16] = {};
  uint32_t sense = 0;
  if (rq_get_route(ctx, e, dest, size, connection, &hops, &sense) != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_route_connlist", "routing error %8.8lx", static_cast<unsigned long>(sense));
    rq_fail_qentry(ctx, recid, e, 0, sense, more);
    return;
  }
  if (e->type == Q_CANCEL_CMD) rq_add_connlist(ctx, e, nullptr, connection, list, hops);
  else rq_add_connlist(ctx, e, connection, nullptr, list, hops);
}

uint32_t data_file_size(CO_CTX ctx, const QUEUE_ENTRY* e) {
  if (e->dc_names.data_file.name[0] == '\0') return 0;
  char path[257] = {};
  std::memcpy(path, e->dc_names.data_file.name, 256);
  mod_attr attrs{};
  FILE_SUMMARY summary{};
  uint16_t len = CO_ATTRS_LEN;
  const uint16_t rc = co_get_mod(ctx, path, &len, &attrs, &summary);
  if (rc != 0 && rc != kNoSuchFile) co_trc2(ctx, 1, TRC_RHPT, "rq_route_req", "co_get_mod %hx", rc);
  return rc == 0 ? summary.size : 0;
}

bool same_subrequest(const QUEUE_ENTRY* a, const QUEUE_ENTRY* b) {
  return std::memcmp(&a->req_id, &b->req_id, sizeof a->req_id) == 0 &&
         std::strncmp(a->subreq_id, b->subreq_id, sizeof a->subreq_id) == 0;
}

}  // namespace

uint16_t rq_route_req(CO_CTX ctx, uint16_t recid, uint16_t* more) {
  CO_TRACE_FUNCTION(ctx);
  std::vector<uint8_t> buffer(QE_MAX_LEN, 0);
  auto* held_entry = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  bool held = false;
  uint32_t file_size = 0;
  RQ_CONN_LIST list;
  QUEUE_ENTRY* cur = rhpt_entry(ctx);
  uint16_t rc;
  auto route_held = [&] {
    rq_route_connlist(ctx, recid, held_entry, file_size, list, more);
    uint16_t flag = 0;
    rq_schedule_connlist(ctx, recid, held_entry, list, &flag);
  };
  for (;;) {
    RQ_FAIL_INFO fail{};
    rc = rq_get_next_req(ctx, RQ_DEST_REMOTE, &fail);
    if (rc == RQ_RC_COND_FAILED) {
      rq_fail_req_rpt(ctx, cur, recid, &fail, more, 0);
      continue;
    }
    if (rc != 0) break;
    if (cur->category == QE_REPORT) {
      rq_request_enq(ctx, recid, cur, RQ_NO_WORK_RECID);
      continue;
    }
    const bool local_gen = cur->destination[0] != '\0';
    if (!local_gen && held && same_subrequest(cur, held_entry)) {
      std::span<uint8_t> addresses = addresses_of(ctx, cur, 140);
      const std::span<const uint8_t> block = first_block(addresses);
      const uint16_t n = load16le(block.data() + offsetof(V_ADDR_STRUCT, count));
      if (rq_add_to_block(ctx, held_entry, QE_MAX_LEN, block.data(), n,
                          reinterpret_cast<const char*>(block.data() + sizeof(V_ADDR_STRUCT))) != 0) {
        rq_route_connlist(ctx, recid, held_entry, file_size, list, more);
        uint16_t size = 0;
        rq_q_entry_recsize(ctx, cur, QE_MAX_LEN, &size);
        std::memcpy(buffer.data(), cur, size);
      }
      continue;
    }
    if (held) {
      route_held();
      held = false;
    }
    if (local_gen) {
      rq_reg_correl(ctx, &cur->req_id, cur->subreq_id, cur->destination, cur->category, nullptr);
      rq_request_enq(ctx, recid, cur, RQ_NO_WORK_RECID);
      continue;
    }
    uint16_t size = 0;
    rq_q_entry_recsize(ctx, cur, QE_MAX_LEN, &size);
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), cur, size);
    held = true;
    file_size = data_file_size(ctx, cur);
  }
  if (held) route_held();
  switch (rc) {
    case RQ_RC_NOTHING: return co_trc_fn_.ret(0);
    case RQ_RC_NEW_INSTANCE:
    case RQ_RC_STOP_RECUR: return co_trc_fn_.ret(rc);
    case RQ_RC_INVALID: rq_set_rc(ctx, recid, RQ_RC_INVALID); rq_log_and_abort(ctx, 232, rc);
    case RQ_RC_FAILED: rq_set_rc(ctx, recid, RQ_RC_INVALID); rq_log_and_abort(ctx, 231, rc);
    default: rq_set_rc(ctx, recid, RQ_RC_INVALID); rq_log_and_abort(ctx, 234, rc);
  }
}
