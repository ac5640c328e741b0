// Destination lists of the explosion: the targets of a request or a plan
// entry grouped by the server that serves them, each server and target
// once, in order of first appearance. An index over server names and one
// over each domain's target names keep every addition constant in time, so
// ten thousand targets cost ten thousand lookups.
//
// Names that come from outside (vector 10, vector 18, a plan entry) are
// read through bounded readers over the length that carries them; a name
// that is no target is left out and logged.
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/rq/rq_pt.h"
#include "mora/sf/kvxsf.h"

namespace {

using co::bytes::field_get;

constexpr size_t kNameLen = 64;
// A plan entry's destination names: 16 of 64 characters at 4292.
constexpr size_t kPlanDestAt = 4292;
constexpr size_t kPlanDests = 16;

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

// Adds every target of a list made by the selection library.
uint16_t add_names(CO_CTX ctx, const TRG_LIST* names, RQ_DEST_LIST** list) {
  for (uint32_t i = 0; i < names->count; ++i) {
    const std::string name(field_get(sf_list_name(names, i), kNameLen));
    if (uint16_t rc = rq_build_list(ctx, name.c_str(), list); rc != 0) return rc;
  }
  return 0;
}

// One name of a plan entry: the request's list, its servers, its
// originator, or a target or group.
uint16_t add_plan_name(CO_CTX ctx, QUEUE_ENTRY* entry, std::string_view name, const RQ_DEST_LIST* request,
                       RQ_DEST_LIST** out) {
  if (name == "$(TARGETLIST)" || name == "$(SERVERLIST)") {
    if (!request) return 0;
    for (const RQ_DEST_DOMAIN& d : request->domains) {
      if (name == "$(SERVERLIST)") {
        // The servers themselves are the destinations.
        if (uint16_t rc = rq_build_list(ctx, d.server, out); rc != 0) return rc;
        continue;
      }
      for (const std::string& t : d.targets) add_under(list_of(out), field_get(d.server, kNameLen), t);
    }
    return 0;
  }
  if (name == "$(ORIGINATOR)") {
    const std::string originator(field_get(entry->originator, kNameLen));
    return rq_build_list(ctx, originator.c_str(), out);
  }
  // A target or a group: the selection library expands it.
  std::vector<uint8_t> input(sizeof(TRG_LIST) + kNameLen, 0);
  reinterpret_cast<TRG_LIST*>(input.data())->count = 1;
  co::bytes::field_put(sf_list_name(reinterpret_cast<TRG_LIST*>(input.data()), 0), kNameLen, name);
  TRG_LIST* names = nullptr;
  uint16_t rc = sf_trg_list(ctx, &names, reinterpret_cast<const TRG_LIST*>(input.data()), 1);
  if (rc == SF_RC_UNDEFINED) {
    co_log2(ctx, KVXRQ102W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rc = 0;
  }
  if (rc == 0 && names) rc = add_names(ctx, names, out);
  if (names) co_free_int(ctx, names, "TRG_LIST");
  return rc;
}

}  // namespace

uint16_t rq_build_list(CO_CTX ctx, const char* target, RQ_DEST_LIST** list) {
  char server[kNameLen] = {};
  const uint16_t rc = db_get_srv(ctx, target, server);
  if (rc == DBE_NOT_FOUND || rc == DBE_BAD_TARGET) {
    co_log2(ctx, KVXRQ100W, nullptr, CO_MSG_LOG, nullptr, "%.64s", target);
    return 0;
  }
  if (rc != 0) return rc;
  add_under(list_of(list), field_get(server, kNameLen), field_get(target, kNameLen));
  return 0;
}

uint16_t rq_bld_dlist(CO_CTX ctx, QUEUE_ENTRY*, RQ_DEST_LIST** list, const void* vector, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  TRG_LIST* names = nullptr;
  uint16_t rc = sf_rr_trg_list(ctx, &names, vector, length);
  const bool undefined = rc == SF_RC_UNDEFINED;
  if (rc != 0 && !undefined) return co_trc_fn_.ret(rc);
  rc = names ? add_names(ctx, names, list) : 0;
  if (names) co_free_int(ctx, names, "REN_TRG_LIST");
  return co_trc_fn_.ret(rc != 0 ? rc : undefined ? RQ_RC_UNDEFINED : 0);
}

uint16_t rq_read_subreq_dest(CO_CTX ctx, QUEUE_ENTRY* entry, const void* plan_record, const RQ_DEST_LIST* request,
                             RQ_DEST_LIST** out) {
  CO_TRACE_FUNCTION(ctx);
  *out = nullptr;
  co::ByteReader names(static_cast<const uint8_t*>(plan_record) + kPlanDestAt, kPlanDests * kNameLen);
  for (size_t i = 0; i < kPlanDests; ++i) {
    std::string_view name;
    if (!names.text(kNameLen, name) || name.empty()) continue;
    if (uint16_t rc = add_plan_name(ctx, entry, name, request, out); rc != 0) {
      rq_free_area(ctx, out);
      return co_trc_fn_.ret(rc);
    }
  }
  if (!*out || (*out)->empty()) {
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
