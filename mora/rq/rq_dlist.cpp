// Destination lists of the explosion: the targets of a request or a plan
// entry grouped by the server that serves them, each server and target
// once, in order of first appearance. An index over server names and one
// over each domain's target names keep every addition constant in time, so
// ten thousand targets cost ten thousand lookups.
//
// A plan entry's names are taken in a fixed order whatever their places:
// the request's whole list ("$(TARGETLIST)"), then each target or group in
// order, then the request's originator ("$(ORIGINATOR)"), then the
// request's servers, each as its own target ("$(SERVERLIST)").
//
// A long destination list (vector 18) keeps the servers and targets its
// blocks name, by their addresses; those not defined here are left out and
// reported (36).
//
// Names that come from outside (vector 10, vector 18, a plan entry) are
// read through bounded readers over the length that carries them; a name
// that is no target is left out and logged.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq_pt.h"
#include "mora/sf/kvxsf.h"

namespace {

using co::bytes::field_get;

constexpr size_t kNameLen = 64;
constexpr size_t kRenLen = 8;
// A plan entry's destination names: 16 of 64 characters at 4292.
constexpr size_t kPlanDestAt = 4292;
constexpr size_t kPlanDests = 16;
constexpr std::string_view kTargetList = "$(TARGETLIST)";
constexpr std::string_view kServerList = "$(SERVERLIST)";
constexpr std::string_view kOriginator = "$(ORIGINATOR)";

RQ_DEST_LIST& list_of(RQ_DEST_LIST** list) {
  if (!*list) *list = new RQ_DEST_LIST;
  return **list;
}

// Adds a target whose server is known.
void add_under(RQ_DEST_LIST& list, std::string_view server, std::string_view target) {
  auto [it, fresh] = list.by_server.try_emplace(std::string(server), list.domains.size());
  if (fresh) {
    RQ_DEST_DOMAIN& d = list.domains.emplace_back();
    co::bytes::field_put(d.server, server);
    d.n_targets = 0;
  }
  RQ_DEST_DOMAIN& d = list.domains[it->second];
  if (!d.names.emplace(target).second) return;
  d.targets.emplace_back(target);
  ++d.n_targets;
}

// The group buffer: room for every target defined and ten more.
uint32_t group_size(CO_CTX ctx) {
  const auto* counts = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  return (counts ? counts->num_trgs_actual : 0) * kNameLen + SF_GROUP_SLACK;
}

// A target or a group of a plan entry: its members, in order. A name that
// resolves to nothing is left out.
uint16_t add_group(CO_CTX ctx, std::string_view name, std::span<uint8_t> group, RQ_DEST_LIST** out) {
  const std::string text(name);
  if (uint16_t rc = sf_read_group(ctx, text.c_str(), group.data(), static_cast<uint32_t>(group.size()), 255, 255);
      rc != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_read_subreq_dest", "Failed to get the target configuration: rc=%hx", rc);
    co_log2(ctx, KVXRQ100W, nullptr, CO_MSG_LOG, nullptr, "%.64s", text.c_str());
    return 0;
  }
  co::ByteReader r(group.data(), group.size());
  uint16_t n = 0;
  if (!r.seek(SF_GROUP_HEAD - 4) || !r.u16(n) || !r.skip(2)) return 0;
  for (uint16_t i = 0; i < n; ++i) {
    std::string_view member;
    if (!r.text(kNameLen, member)) break;
    const std::string m(member);
    if (uint16_t rc = rq_build_list(ctx, m.c_str(), out); rc != 0) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_read_subreq_dest", "rq_build_list returned %hx", rc);
      return rc;
    }
  }
  return 0;
}

// An address of vector 18 (RGN 8, REN 8), its blank padding made NUL.
using Address = std::array<char, 2 * kRenLen>;
Address unpadded(const char* rgn, const char* ren) {
  Address a;
  std::memcpy(a.data(), rgn, kRenLen);
  std::memcpy(a.data() + kRenLen, ren, kRenLen);
  for (size_t field : {size_t{0}, kRenLen})
    for (size_t i = kRenLen; i > 0 && a[field + i - 1] == ' '; --i) a[field + i - 1] = '\0';
  return a;
}

// The local name of an address: 0, DBE_NOT_FOUND, or a code.
uint16_t local_name(CO_CTX ctx, const Address& rr, std::string* name) {
  TRG_CNTL found{};
  const uint16_t rc = db_trg_from_rr(ctx, rr.data(), &found, sizeof found);
  if (rc == 0) *name = std::string(field_get(found.target_name, kNameLen));
  return rc;
}

// An address of vector 18 that is not defined here: reported and left out.
void not_defined(CO_CTX ctx, QUEUE_ENTRY* entry, const Address& address) {
  const char* rr = address.data();
  co_trc2(ctx, 2, TRC_RHPT, "rq_bld_dlist", "Target %.8s.%.8s not defined", rr, rr + kRenLen);
  if (entry) rq_reg_correl(ctx, &entry->req_id, entry->subreq_id, nullptr, entry->category, nullptr);
  co_log2(ctx, KVXRQ103W, nullptr, CO_MSG_LOG, nullptr, "%.8s.%.8s", rr, rr + kRenLen);
}

// One block of vector 18: its server and the targets found. *undefined
// set for each address left out; a code other than 0 for a failed look-up.
uint16_t add_block(CO_CTX ctx, QUEUE_ENTRY* entry, const char* block, const char* rens, uint32_t n,
                   RQ_DEST_LIST** list, bool* undefined) {
  const Address server_rr = unpadded(block, block + kRenLen);
  std::string server;
  uint16_t rc = local_name(ctx, server_rr, &server);
  auto lookup_failed = [&](const Address& rr) {
    co_log2(ctx, KVXRQ055E, nullptr, CO_MSG_LOG, nullptr, "%.8s.%.8s|%.8s|%hx", server_rr.data(),
            server_rr.data() + kRenLen, rr.data() + kRenLen, rc);
    return RQ_RC_FAILED;
  };
  if (rc == DBE_NOT_FOUND) {
    not_defined(ctx, entry, server_rr);
    *undefined = true;
    return 0;
  }
  if (rc != 0) return lookup_failed(server_rr);
  for (uint32_t i = 0; i < n; ++i) {
    const Address rr = unpadded(block, rens + i * kRenLen);
    std::string target;
    rc = local_name(ctx, rr, &target);
    if (rc == DBE_NOT_FOUND) {
      not_defined(ctx, entry, rr);
      *undefined = true;
      continue;
    }
    if (rc != 0) return lookup_failed(rr);
    add_under(list_of(list), server, target);
  }
  return 0;
}

// Each server of the request's list as a target below itself.
void add_dest_server(const RQ_DEST_LIST& request, RQ_DEST_LIST** out) {
  for (const RQ_DEST_DOMAIN& d : request.domains) {
    const std::string_view server = field_get(d.server, kNameLen);
    add_under(list_of(out), server, server);
  }
}

// The request's whole list, copied.
void add_copy(const RQ_DEST_LIST& request, RQ_DEST_LIST** out) {
  for (const RQ_DEST_DOMAIN& d : request.domains)
    for (const std::string& t : d.targets) add_under(list_of(out), field_get(d.server, kNameLen), t);
}

}  // namespace

uint16_t rq_build_list(CO_CTX ctx, const char* target, RQ_DEST_LIST** list) {
  char server[kNameLen] = {};
  const uint16_t rc = db_get_srv(ctx, target, server);
  if (rc == DBE_NOT_FOUND || rc == DBE_BAD_TARGET) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_build_list", "The target %.64s is not defined into database ", target);
    co_log2(ctx, KVXRQ100W, nullptr, CO_MSG_LOG, nullptr, "%.64s", target);
    return 0;
  }
  if (rc != 0) return rc;
  add_under(list_of(list), field_get(server, kNameLen), field_get(target, kNameLen));
  return 0;
}

uint16_t rq_bld_dlist(CO_CTX ctx, QUEUE_ENTRY* entry, RQ_DEST_LIST** list, const void* vector, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  co::ByteReader r(static_cast<const uint8_t*>(vector), length);
  uint32_t n_blocks = 0;
  bool undefined = false;
  uint16_t rc = r.u32(n_blocks) ? 0 : SF_RC_NOT_BUILT;
  co_trc2(ctx, 3, TRC_RHPT, "rq_bld_dlist", "Number of blocks in list is %lu", static_cast<unsigned long>(n_blocks));
  for (uint32_t b = 0; b < n_blocks && rc == 0; ++b) {
    const size_t at = r.offset();
    uint32_t n = 0;
    // A block that runs past the vector's end: the list cannot be read.
    if (!r.skip(2 * kRenLen) || !r.u32(n) || !r.fits(n, kRenLen)) {
      rc = SF_RC_NOT_BUILT;
      break;
    }
    const char* block = reinterpret_cast<const char*>(static_cast<const uint8_t*>(vector) + at);
    rc = add_block(ctx, entry, block, block + 2 * kRenLen + 4, n, list, &undefined);
    r.skip(size_t{n} * kRenLen);
  }
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_dlist", "Freeing area before returning %hx", rc);
    rq_free_area(ctx, list);
    return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(undefined ? RQ_RC_UNDEFINED : 0);
}

uint16_t rq_read_subreq_dest(CO_CTX ctx, QUEUE_ENTRY* entry, const void* plan_record, const RQ_DEST_LIST* request,
                             RQ_DEST_LIST** out) {
  CO_TRACE_FUNCTION(ctx);
  *out = nullptr;
  std::vector<std::string_view> names;
  co::ByteReader r(static_cast<const uint8_t*>(plan_record) + kPlanDestAt, kPlanDests * kNameLen);
  for (std::string_view name; names.size() < kPlanDests && r.text(kNameLen, name) && !name.empty();)
    names.push_back(name);
  auto has = [&](std::string_view tag) { return std::find(names.begin(), names.end(), tag) != names.end(); };
  std::vector<uint8_t> group;
  try {
    group.resize(group_size(ctx));
  } catch (const std::bad_alloc&) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "TRG_GROUP",
            static_cast<unsigned long>(group_size(ctx)));
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  uint16_t rc = 0;
  if (request && has(kTargetList)) add_copy(*request, out);
  for (std::string_view name : names) {
    if (name == kTargetList || name == kServerList || name == kOriginator) continue;
    if ((rc = add_group(ctx, name, group, out)) != 0) break;
  }
  if (rc == 0 && has(kOriginator)) {
    const std::string originator(field_get(entry->originator, kNameLen));
    rc = rq_build_list(ctx, originator.c_str(), out);
  }
  if (rc == 0 && request && has(kServerList)) add_dest_server(*request, out);
  if (rc != 0) {
    rq_free_area(ctx, out);
    return co_trc_fn_.ret(rc);
  }
  if (!*out || (*out)->empty()) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_read_subreq_dest", "The subrequest destination is empty");
    co_log2(ctx, KVXRQ047W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_free_area(ctx, out);
  }
  return co_trc_fn_.ret(0);
}

std::span<const uint8_t> rq_entry_vector(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t id) {
  if (length <= QE_FIXED_LEN) return {};
  uint16_t len = 0;
  void* data = nullptr;
  co_search_vector(ctx, reinterpret_cast<uint8_t*>(entry) + QE_FIXED_LEN, length - QE_FIXED_LEN, id, &len, &data);
  return data ? std::span<const uint8_t>(static_cast<const uint8_t*>(data), len) : std::span<const uint8_t>();
}

bool rq_target_vector_fits(std::span<const uint8_t> vector) {
  co::ByteReader r(vector.data(), vector.size());
  uint16_t count = 0;
  return r.u16(count) && r.skip(2) && r.fits(count, kNameLen);
}

void rq_free_area(CO_CTX, RQ_DEST_LIST** list) {
  delete *list;
  *list = nullptr;
}
