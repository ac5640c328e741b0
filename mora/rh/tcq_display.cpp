// 'DQ' (rb_display_tcq): the distributions of exactly one transmission
// queue, block by block: an SNA/DS queue's from kvxtcl (as many a block as
// the client asks and the block holds), an STS or local queue's from kvxsa
// (one a block, its destination servers rewritten as target names).
//
//   first call: the queue resolved as a listing would; a display list under
//       a new anchor (RBH_ANCHOR_TCQ_DISPLAY): the library's work area and
//       the identifiers of the queue's n distributions with ten spare
//       places; element 0 is the position (1-based)
//   every call: positioned by start_dist or start_offset, then served
//   end: any result but 0, or list flag 0x4: the list is released
//
// Display list layout (task memory): DisplayList, then the identifier list
// of (n + 10) elements, 32-bit for SNA/DS, 16-bit for the scheduler's.
//
// An answer never passes the block: an SNA/DS display copies at most what
// the block holds; an STS entry's server list is cut to what fits, at most
// 454 servers (RB_RC_MANY_SERVERS when cut), and a block with room for no
// server gets the 620-byte entry that gives the list's length.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_queues.h"
#include "outside/kvxsa/kvxsa.h"
#include "outside/kvxtcl/kvxtcl.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kRights = RB_AUTH_QUEUES;
constexpr uint16_t kFirst = 1, kLast = 4;
constexpr uint16_t kSpare = 10;
constexpr size_t kDestAt = offsetof(DISTN_ENTRY, vector);
constexpr uint16_t kMaxServers = 454;
constexpr size_t kServerEntry = sizeof(DISTN_SERVER);
constexpr uint16_t kTargetList = DISTN_SERVER_LIST;
constexpr uint32_t kWorkBuffer = 65532;

struct DisplayList {
  uint16_t snads;  // 1: 32-bit identifiers of kvxtcl, else kvxsa's 16-bit ones
  uint16_t count;
  uint16_t index;
  uint16_t reserved;
  uint32_t list_bytes;
  uint8_t work[TC_WORK_LEN];
  uint8_t pad[4];
  uint32_t* ids32() { return reinterpret_cast<uint32_t*>(this + 1); }
  uint16_t* ids16() { return reinterpret_cast<uint16_t*>(this + 1); }
  uint32_t id(uint16_t k) { return snads ? ids32()[k] : ids16()[k]; }
  uint32_t position() { return id(0); }
  void set_position(uint16_t k) {
    if (snads) ids32()[0] = k;
    else ids16()[0] = k;
  }
};
static_assert(sizeof(DisplayList) % 4 == 0);

uint16_t new_display(CO_CTX ctx, rh::Block& b, bool snads, uint16_t n, DisplayList** out) {
  const uint32_t elem = snads ? 4 : 2;
  const uint32_t list_bytes = (uint32_t{n} + kSpare) * elem;
  uint32_t anchor = 0;
  void* mem = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_TCQ_DISPLAY, sizeof(DisplayList) + list_bytes, &anchor, &mem))
    return rc;
  b.put32(RB_OFF_ANCHOR, anchor);
  *out = static_cast<DisplayList*>(mem);
  (*out)->snads = snads ? 1 : 0;
  (*out)->count = n;
  (*out)->list_bytes = list_bytes;
  return 0;
}

// Positioning of every call: 0, or RB_NO_MORE for an offset past the end.
uint16_t position(CO_CTX ctx, const rh::Block& b, DisplayList& d) {
  if (const uint32_t dist = b.u32(RB_DQ_START_DIST)) {
    for (uint16_t k = 1; k <= d.count; ++k)
      if (d.id(k) == dist) {
        d.set_position(k);
        return 0;
      }
    return 0;
  }
  if (const uint16_t offset = b.u16(RB_DQ_START_OFFSET)) {
    if (offset > d.count) {
      co_trc2(ctx, 2, TRC_RB, "rb_display_tcq", "Start offset %d too big", offset);
      return RB_NO_MORE;
    }
    d.set_position(offset);
  }
  return 0;
}

// ---- SNA/DS queues ---------------------------------------------------------------------

std::string connection_of(const rh::Block& b) { return b.text(RB_DQ_CONN, TCQ_CONN_LEN); }

uint16_t grew(CO_CTX ctx, const rh::Block& b) {
  co_log2(ctx, KVXRB037E, nullptr, CO_MSG_LOG, nullptr, "%s", connection_of(b).c_str());
  return TC_RC_SMALL_LIST;
}

uint16_t list_tcq_dists(CO_CTX ctx, rh::Block& b, DisplayList** out, uint16_t* n) {
  char name[TCQ_CONN_LEN + 1] = {};
  bytes::field_put(name, sizeof name, connection_of(b));
  uint16_t status = 0;
  uint16_t rc = tc_display_q(ctx, nullptr, name, nullptr, 0, nullptr, n, &status);
  b.put16(RB_DQ_STATUS, status);
  if (rc != 0 && rc != TC_RC_SMALL_LIST) return rc;
  if ((rc = new_display(ctx, b, true, *n, out)) != 0) return rc;
  DisplayList& d = **out;
  d.set_position(0);
  rc = tc_display_q(ctx, d.work, name, d.ids32(), d.list_bytes, nullptr, n, &status);
  if (rc == TC_RC_SMALL_LIST) return grew(ctx, b);
  if (rc == TC_RC_NO_MORE) return RB_NO_MORE;
  if (rc != 0) return rc;
  d.count = *n;
  d.set_position(1);
  return 0;
}

uint16_t snads_display(CO_CTX ctx, rh::Block& b, DisplayList* d) {
  uint16_t n = d ? d->count : 0, rc = 0, copied = 0;
  if (!d) rc = list_tcq_dists(ctx, b, &d, &n);
  if (rc == 0) rc = position(ctx, b, *d);
  const uint16_t length = std::min<uint16_t>(b.u16(RB_DQ_ENTRY_LEN), sizeof(TC_DIST_ENTRY));
  const size_t room = length && b.size() > RB_DQ_ENTRIES ? (b.size() - RB_DQ_ENTRIES) / length : 0;
  const size_t wanted = std::min<size_t>(b.u16(RB_DQ_COUNT), room);
  char name[TCQ_CONN_LEN + 1] = {};
  bytes::field_put(name, sizeof name, connection_of(b));
  for (; rc == 0 && copied < wanted; ++copied) {
    TC_DIST_ENTRY e{};
    uint16_t status = 0;
    rc = tc_display_q(ctx, d->work, name, d->ids32(), d->list_bytes, &e, &n, &status);
    if (rc == TC_RC_SMALL_LIST) rc = grew(ctx, b);
    if (rc == TC_RC_NO_MORE) rc = RB_NO_MORE;
    if (rc != 0) break;
    rh::put_bytes(b, RB_DQ_ENTRIES + size_t{copied} * length, &e, length);
  }
  b.put16(RB_DQ_ENTRY_LEN, length);
  if (d && n > 0) {
    d->index = static_cast<uint16_t>(d->index + copied);
    b.put16(RB_DQ_COUNT, copied);
    b.put32(RB_DQ_DISTS, n);
    if (d->index == n && rc == 0) rc = RB_NO_MORE;
  } else {
    b.put16(RB_DQ_COUNT, 0);
    b.put32(RB_DQ_DISTS, 0);
  }
  return rc;
}

// ---- STS and local queues --------------------------------------------------------------

SA_QUEUE_ID sts_queue(const rh::Block& b) {
  SA_QUEUE_ID q{};
  q.type = b.u16(RB_DQ_TYPE);
  bytes::field_put(q.name, q.type == TCQ_CMD ? connection_of(b) : b.text(RB_DQ_ALIAS, TCQ_ALIAS_LEN));
  return q;
}

uint16_t list_tcq_entries(CO_CTX ctx, rh::Block& b, const SA_QUEUE_ID& q, DisplayList** out, uint16_t* n) {
  uint16_t status = 0;
  uint16_t rc = sh_display_q(ctx, &q, 1, nullptr, 0, nullptr, nullptr, n, &status);
  b.put16(RB_DQ_STATUS, status);
  if (rc != 0 && rc != SA_RC_SMALL_LIST) return rc;
  if ((rc = new_display(ctx, b, false, *n, out)) != 0) return rc;
  DisplayList& d = **out;
  d.set_position(0);
  rc = sh_display_q(ctx, &q, 0, d.ids16(), static_cast<uint16_t>(d.list_bytes), nullptr, nullptr, n, &status);
  if (rc == SA_RC_NO_MORE) return RB_NO_MORE;
  if (rc != 0) return rc;
  d.count = *n;
  d.set_position(1);
  return 0;
}

// The name of the server at `rr` (RGN 8, REN 8): its target's name, or
// "ADDR(RGN.REN)" when no target has the address.
uint16_t server_name(CO_CTX ctx, const char* rr, std::string& name) {
  auto rec = std::make_unique<uint8_t[]>(192);
  char key[16];
  std::memcpy(key, rr, sizeof key);
  const uint16_t rc = db_trg_from_rr(ctx, key, rec.get(), 192);
  if (rc == 0) {
    name = bytes::field_get(reinterpret_cast<const char*>(rec.get()), 64);
    return 0;
  }
  if (rc != DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_RB, "process_destinations", "db_trg_from_rr failed - rc %hx", rc);
    return rc;
  }
  name = "ADDR(" + std::string(bytes::field_get(rr, 8)) + "." + std::string(bytes::field_get(rr + 8, 8)) + ")";
  co_trc2(ctx, 3, TRC_RB, "process_destinations", "the new target name is %s", name.c_str());
  return 0;
}

// Rewrites the address list at 616 of an entry (`size` bytes in a buffer of
// kWorkBuffer) into a target list of at most `limit` servers.
uint16_t process_destinations(CO_CTX ctx, uint8_t* entry, uint16_t size, uint16_t limit, uint16_t* entry_length) {
  co::ByteReader r(entry, size);
  uint16_t vlen = 0, blocks = 0;
  if (!(r.seek(kDestAt + 2) && r.u16(vlen) && r.seek(kDestAt + 4 + sizeof(V_ADDRESS_HEAD) - 4) && r.u16(blocks)))
    return RB_RC_INTERNAL;
  const std::vector<uint8_t> vector(entry + kDestAt, entry + std::min<size_t>(size, kDestAt + 4 + size_t{vlen}));
  uint16_t rc = 0, n = blocks;
  if (n > limit) {
    co_trc2(ctx, 2, TRC_RB, "process_destinations", "the maximum number of servers is reached");
    n = limit;
    rc = RB_RC_MANY_SERVERS;
  }
  const uint32_t list_len = kServerEntry * uint32_t{n} + 4;
  std::vector<uint8_t> out(list_len + 4, 0);
  bytes::store16le(out.data(), kTargetList);
  bytes::store16le(out.data() + 2, static_cast<uint16_t>(list_len));
  bytes::store16le(out.data() + 4, n);
  *entry_length = static_cast<uint16_t>(kDestAt + 8 + list_len);
  co::ByteReader v(vector.data(), vector.size());
  size_t at = 4 + sizeof(V_ADDRESS_HEAD);
  for (uint16_t k = 0; k < n; ++k) {
    char rr[16];
    uint16_t targets = 0;
    if (!(v.seek(at) && v.bytes(rr, sizeof rr) && v.u16(targets))) return RB_RC_INTERNAL;
    std::string name;
    if (uint16_t lrc = server_name(ctx, rr, name); lrc != 0) return lrc;
    uint8_t* e = out.data() + 8 + kServerEntry * size_t{k};
    bytes::store16le(e, targets);
    bytes::field_put(reinterpret_cast<char*>(e + 4), 64, name);
    at += sizeof(V_ADDR_STRUCT) + V_ADDR_TARGET_LEN * size_t{targets};
  }
  std::memcpy(entry + kDestAt, out.data(), out.size());
  bytes::store16le(entry + kDestAt + out.size(), V_LAST_VECTOR);
  bytes::store16le(entry + kDestAt + out.size() + 2, 0);
  return rc;
}

// An entry's servers rewritten for the block `b`: as many as it has room
// for (at most 454; RB_RC_MANY_SERVERS when cut), the end vector after them
// only when that fits too, since the list's own length says where it ends.
// A block without room for one server (a client's list of 620-byte
// entries) gets the entry alone, its vector's type and the length of the
// whole list, which a detail request then makes room for.
uint16_t servers_for_block(CO_CTX ctx, const rh::Block& b, uint8_t* entry, uint16_t size, uint16_t* length) {
  constexpr size_t kListHead = 8;  // the vector's number and length, the server count and 2 bytes
  constexpr uint16_t kEndVector = 4;
  const size_t fixed = RB_DQ_ENTRIES + kDestAt + kListHead;
  const size_t room = b.size() > fixed ? b.size() - fixed : 0;
  if (room < kServerEntry) {
    const uint16_t rc = process_destinations(ctx, entry, size, kMaxServers, length);
    if (rc != 0 && rc != RB_RC_MANY_SERVERS) return rc;
    *length = DISTN_ENTRY_LEN;
    return 0;
  }
  const auto limit = static_cast<uint16_t>(std::min<size_t>(kMaxServers, room / kServerEntry));
  const uint16_t rc = process_destinations(ctx, entry, size, limit, length);
  if (!b.holds(RB_DQ_ENTRIES + size_t{*length})) *length = static_cast<uint16_t>(*length - kEndVector);
  return rc;
}

uint16_t sts_display(CO_CTX ctx, rh::Block& b, DisplayList* d) {
  const SA_QUEUE_ID q = sts_queue(b);
  std::vector<uint8_t> entry(kWorkBuffer);
  uint16_t n = d ? d->count : 0, rc = 0;
  bool copied = false;
  if (!d) rc = list_tcq_entries(ctx, b, q, &d, &n);
  if (rc == 0) rc = position(ctx, b, *d);
  if (rc == 0) {
    uint16_t status = 0, size = kWorkBuffer;
    rc = sh_display_q(ctx, &q, 0, d->ids16(), static_cast<uint16_t>(d->list_bytes), entry.data(), &size, &n,
                      &status);
    if (rc == SA_RC_NO_MORE) rc = RB_NO_MORE;
    uint16_t length = 0;
    if (rc == 0 && q.type == TCQ_LOCAL) {
      co_trc2(ctx, 3, TRC_RB, "sts_display", "Queue is a local one, servers list not displayed");
      bytes::store16le(entry.data() + kDestAt, V_LAST_VECTOR);
      bytes::store16le(entry.data() + kDestAt + 2, 0);
      length = kDestAt + 4;
    } else if (rc == 0) {
      rc = servers_for_block(ctx, b, entry.data(), size, &length);
    }
    if ((rc == 0 || rc == RB_RC_MANY_SERVERS) && b.holds(RB_DQ_ENTRIES + size_t{length})) {
      rh::put_bytes(b, RB_DQ_ENTRIES, entry.data(), length);
      copied = true;
    }
    b.put16(RB_DQ_ENTRY_LEN, length);
  }
  if (rc == SA_RC_NO_QUEUE) {
    co_trc2(ctx, 2, TRC_RB, "sts_display", "No queues match - rc set to 0x%hx", RB_RC_NO_QUEUES);
    rc = RB_RC_NO_QUEUES;
  }
  if (d && copied) d->index = static_cast<uint16_t>(d->index + 1);
  b.put16(RB_DQ_COUNT, copied ? 1 : 0);
  b.put32(RB_DQ_DISTS, n);
  if (d && d->index == n && rc == 0) rc = RB_NO_MORE;
  return rc;
}

// The one queue of a first call into the block's fields.
uint16_t resolve_one(CO_CTX ctx, rh::Block& b) {
  std::unique_ptr<TCQ_LIST> list;
  uint16_t rc = rh::tcq_resolve(ctx, b, RB_DQ_CONN, RB_DQ_ALIAS, RB_DQ_TYPE, list);
  if (rc != 0) return rc;
  if (list->count > 1) {
    co_trc2(ctx, 2, TRC_RB, "rb_display_tcq", "There is more than one entry matching - quit");
    return RB_RC_MANY_QUEUES;
  }
  const rh::TcqQueue q = rh::tcq_at(*list, 0);
  if (connection_of(b).empty()) rh::put_connection(b, RB_DQ_CONN, q.connection);
  if (b.text(RB_DQ_ALIAS, TCQ_ALIAS_LEN).empty()) b.put_text(RB_DQ_ALIAS, TCQ_ALIAS_LEN, q.alias);
  b.put16(RB_DQ_TYPE, q.type);
  return 0;
}

}  // namespace

uint16_t rb_display_tcq(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const bool local = b.u16(RB_DQ_TYPE) == TCQ_LOCAL && connection_of(b).empty();
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  uint16_t rc = rh::tcq_entry_checks(ctx, b, local, kRights);
  DisplayList* d = nullptr;
  if (rc == 0 && (flags & kFirst)) {
    b.put32(RB_OFF_ANCHOR, 0);
    rc = resolve_one(ctx, b);
  } else if (rc == 0) {
    void* mem = nullptr;
    rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_TCQ_DISPLAY, &mem);
    d = static_cast<DisplayList*>(mem);
  }
  if (rc == 0) rc = b.u16(RB_DQ_TYPE) == TCQ_SNADS ? snads_display(ctx, b, d) : sts_display(ctx, b, d);
  if (rc != 0 || (flags & kLast)) rh::end_anchor(ctx, b, RBH_ANCHOR_TCQ_DISPLAY, rc);
  if (rc != 0 && rc != RB_NO_MORE && rc != RB_RC_MANY_SERVERS) b.put16(RB_DQ_COUNT, 0);
  const size_t sent = RB_DQ_ENTRIES + size_t{b.u16(RB_DQ_COUNT)} * b.u16(RB_DQ_ENTRY_LEN);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(std::min(sent, b.size())));
  return co_trc_fn_.ret(rc);
}
