// What the base library's record translation between platforms (recxlat.h)
// asks of the request-block API server: the reader of the session's client
// version and level, which picks each block's layout family, and the layout
// of release 1's catalog entry, a change file's envelope from the global
// name on, which the blocks of that release embed ("RB_CAT_ENTRY_1"), and
// the queue records of the transmission-queue answers ("TCQ_ENTRY",
// "DISTN_ENTRY"). The
// blocks' own layouts are the client library's (outside/kvxrb/rb_layouts.cpp),
// shared with every sender.
#include <cstddef>

#include "mora/cc/cc_format.h"
#include "mora/co/recxlat.h"
#include "mora/co/reqid.h"
#include "mora/rb/rb_queues.h"
#include "mora/rh/rbh_server.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// Release 1's catalog entry: the integers of the envelope's catalog part,
// those that the current entry has at 76, 350, 352 and 356. The base
// library turns its compression description, 604 bytes in.
constexpr size_t kEnvBase = offsetof(CF_ENVELOPE, global_name);
constexpr uint32_t env(size_t off) { return static_cast<uint32_t>(off - kEnvBase); }
constexpr XLAT_LAYOUT kCatEntry1[] = {L(env(offsetof(CF_ENVELOPE, classification))),
                                      S(env(offsetof(CF_ENVELOPE, ccsid))),
                                      S(env(offsetof(CF_ENVELOPE, utc_ccsid))),
                                      L(env(offsetof(CF_ENVELOPE, cat_word))), kEnd};
static_assert(offsetof(CF_ENVELOPE, compression) - kEnvBase == 604);

// A queue of an 'LQ' answer: its status, type and distributions.
constexpr XLAT_LAYOUT kTcqEntry[] = {S(TCQ_STATUS), S(TCQ_TYPE), L(TCQ_DISTS), kEnd};

// A distribution of a 'DQ' answer (DISTN_ENTRY): its identifier, its
// request's number and recursion, status, origin, type, global-name flag,
// sequence number, the year of its date, its flags and the head of the
// vector that follows (its server list). Its texts stay as they are.
constexpr size_t kDistnReq = offsetof(DISTN_ENTRY, req_id);
constexpr XLAT_LAYOUT kDistnEntry[] = {L(offsetof(DISTN_ENTRY, dist_id)),
                                       L(kDistnReq + offsetof(req_id, seq_no)),
                                       S(kDistnReq + offsetof(req_id, recursion_no)),
                                       S(offsetof(DISTN_ENTRY, dist_status)),
                                       S(offsetof(DISTN_ENTRY, origin)),
                                       S(offsetof(DISTN_ENTRY, type)),
                                       S(offsetof(DISTN_ENTRY, gfn_used)),
                                       L(offsetof(DISTN_ENTRY, seq_no)),
                                       S(offsetof(DISTN_ENTRY, date)),
                                       L(offsetof(DISTN_ENTRY, flags)),
                                       S(offsetof(DISTN_ENTRY, vector)),
                                       S(offsetof(DISTN_ENTRY, vector_len)),
                                       kEnd};

uint16_t client_level(CO_CTX ctx, uint32_t* version, uint32_t* level) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return 0;
  *version = conn->api_version;
  *level = conn->api_level;
  return 1;
}

[[maybe_unused]] const bool g_registered = [] {
  rb_register_layouts();
  co_xlat_register("RB_CAT_ENTRY_1", kCatEntry1);
  co_xlat_register("TCQ_ENTRY", kTcqEntry);
  co_xlat_register("DISTN_ENTRY", kDistnEntry);
  co_xlat_register_client_level(client_level);
  return true;
}();

}  // namespace
