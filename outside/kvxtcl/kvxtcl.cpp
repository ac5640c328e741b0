// The transmission control administration library over its state file (see
// kvxtcl.h). Every call takes the mutex "kvxtcl_state", reads the whole file,
// works on the copy and, when it changed something, writes the file whole
// (temporary file, flush, rename) before it gives the mutex back.
//
// State file "kvxtclst" (little-endian, read through the bounded reader):
//   0 magic "KVXTCLS1"   8 component u16   10 next purge handle u32
//   14 queues u16   16 purges u16   then each queue: name[16] type u16
//   status u16 next identifier u32 distributions u16, and each of its
//   distributions: identifier u32 togen[8] bytes u32 held u16 vector length
//   u16 vector; then each purge: handle u32 name[16] total u16 remaining u16.
// A file that does not read whole is refused (TC_RC_STATE_FILE), never
// half taken.
#include "outside/kvxtcl/kvxtcl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "platform/file_replace.h"
#include "platform/sync.h"

namespace {

namespace bytes = co::bytes;

constexpr char kMagic[8] = {'K', 'V', 'X', 'T', 'C', 'L', 'S', '1'};
constexpr size_t kNameLen = 16;
constexpr uint16_t kSnadsQueue = 1;
constexpr uint32_t kWorkMagic = 0x4C435457;  // the work area of a display

struct Dist {
  uint32_t id = 0;
  uint8_t togen[8] = {};
  uint32_t size = 0;
  uint16_t held = 0;
  std::string dest;
};

struct Queue {
  std::string name;
  uint16_t type = kSnadsQueue;
  uint16_t status = TCQ_RELEASED;
  uint32_t next_id = 1;
  std::vector<Dist> dists;
};

struct Purge {
  uint32_t handle = 0;
  std::string name;
  uint16_t total = 0, remaining = 0;
};

struct State {
  uint16_t component = TC_COMP_NOT_STARTED;
  uint32_t next_handle = 1;
  std::vector<Queue> queues;
  std::vector<Purge> purges;

  Queue* queue(std::string_view name) {
    for (Queue& q : queues)
      if (q.name == name) return &q;
    return nullptr;
  }
};

std::string state_path(CO_CTX ctx) {
  char dir[256] = {}, path[256] = {};
  co_get_qlon_path(ctx, dir, nullptr);
  co_build_objname(ctx, dir, "kvxtclst", path, sizeof path);
  return path;
}

// ---- the file ----------------------------------------------------------------------------

void put16(std::string& s, uint16_t v) {
  char b[2];
  bytes::store16le(b, v);
  s.append(b, 2);
}
void put32(std::string& s, uint32_t v) {
  char b[4];
  bytes::store32le(b, v);
  s.append(b, 4);
}
void put_name(std::string& s, const std::string& name) {
  char b[kNameLen] = {};
  std::memcpy(b, name.data(), std::min(name.size(), kNameLen));
  s.append(b, kNameLen);
}

std::string encode(const State& st) {
  std::string s(kMagic, sizeof kMagic);
  put16(s, st.component);
  put32(s, st.next_handle);
  put16(s, static_cast<uint16_t>(st.queues.size()));
  put16(s, static_cast<uint16_t>(st.purges.size()));
  for (const Queue& q : st.queues) {
    put_name(s, q.name);
    put16(s, q.type);
    put16(s, q.status);
    put32(s, q.next_id);
    put16(s, static_cast<uint16_t>(q.dists.size()));
    for (const Dist& d : q.dists) {
      put32(s, d.id);
      s.append(reinterpret_cast<const char*>(d.togen), sizeof d.togen);
      put32(s, d.size);
      put16(s, d.held);
      put16(s, static_cast<uint16_t>(d.dest.size()));
      s += d.dest;
    }
  }
  for (const Purge& p : st.purges) {
    put32(s, p.handle);
    put_name(s, p.name);
    put16(s, p.total);
    put16(s, p.remaining);
  }
  return s;
}

bool read_name(co::ByteReader& r, std::string& out) {
  char b[kNameLen];
  if (!r.bytes(b, sizeof b)) return false;
  out.assign(b, strnlen(b, sizeof b));
  return true;
}

bool decode(std::span<const std::byte> data, State& st) {
  co::ByteReader r(data);
  char magic[sizeof kMagic];
  uint16_t n_queues = 0, n_purges = 0;
  if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return false;
  if (!(r.u16(st.component) && r.u32(st.next_handle) && r.u16(n_queues) && r.u16(n_purges))) return false;
  for (uint16_t i = 0; i < n_queues; ++i) {
    Queue q;
    uint16_t n = 0;
    if (!(read_name(r, q.name) && r.u16(q.type) && r.u16(q.status) && r.u32(q.next_id) && r.u16(n))) return false;
    for (uint16_t j = 0; j < n; ++j) {
      Dist d;
      uint16_t len = 0;
      std::span<const std::byte> dest;
      if (!(r.u32(d.id) && r.bytes(d.togen, sizeof d.togen) && r.u32(d.size) && r.u16(d.held) && r.u16(len) &&
            len <= TC_DEST_MAX && r.view(len, dest)))
        return false;
      d.dest.assign(reinterpret_cast<const char*>(dest.data()), dest.size());
      q.dists.push_back(std::move(d));
    }
    st.queues.push_back(std::move(q));
  }
  for (uint16_t i = 0; i < n_purges; ++i) {
    Purge p;
    if (!(r.u32(p.handle) && read_name(r, p.name) && r.u16(p.total) && r.u16(p.remaining))) return false;
    st.purges.push_back(std::move(p));
  }
  return r.end();
}

// 0 with the state (the initial one when there is no file), or TC_RC_STATE_FILE.
uint16_t load(CO_CTX ctx, State& st) {
  co::FileHandle f(ctx);
  if (co_open(ctx, state_path(ctx).c_str(), CO_O_RDONLY | CO_O_QUIET, f.out()) != 0) return 0;
  std::string content;
  char chunk[32768];
  for (;;) {
    uint16_t len = sizeof chunk;
    if (co_read(ctx, f.get(), chunk, &len) != 0) return TC_RC_STATE_FILE;
    if (len == 0) break;
    content.append(chunk, len);
  }
  if (!decode(std::as_bytes(std::span(content.data(), content.size())), st)) {
    co_trc2(ctx, 1, TRC_TCLIB, "kvxtcl", "state file does not read whole (%zu bytes)", content.size());
    return TC_RC_STATE_FILE;
  }
  return 0;
}

// Runs `fn` on the state under the mutex; writes the state back when `fn`
// answers 0 and `changes` is set.
template <class Fn>
uint16_t with_state(CO_CTX ctx, bool changes, Fn fn) {
  plat::NamedMutex m;
  bool created = false;
  if (m.open("kvxtcl_state", created) != 0) return TC_RC_STATE_FILE;
  const plat::Wait w = m.lock();
  if (w != plat::Wait::ok && w != plat::Wait::abandoned) return TC_RC_STATE_FILE;
  State st;
  uint16_t rc = load(ctx, st);
  if (rc == 0) rc = fn(st);
  if (rc == 0 && changes && plat::replace_file(state_path(ctx), encode(st)) != 0) rc = TC_RC_STATE_FILE;
  m.unlock();
  return rc;
}

// The component must run (released or held) for the queue calls.
uint16_t running(const State& st) {
  if (st.component == TC_COMP_NOT_AVAILABLE) return TC_RC_NOT_AVAILABLE;
  if (st.component != TC_COMP_RELEASED && st.component != TC_COMP_HELD) return TC_RC_NOT_STARTED;
  return 0;
}

std::string name_of(const char* connection) { return std::string(bytes::field_get(connection, kNameLen)); }

// The display's work area: a mark and the number of identifiers filled.
struct Work {
  uint32_t magic;
  uint32_t filled;
};
static_assert(sizeof(Work) <= TC_WORK_LEN);

uint16_t fill_list(Queue& q, void* work, uint32_t* list, uint32_t list_size) {
  const uint32_t room = list_size / sizeof(uint32_t);
  if (q.dists.empty()) return TC_RC_NO_MORE;
  if (q.dists.size() + 1 > room) return TC_RC_SMALL_LIST;
  for (size_t i = 0; i < q.dists.size(); ++i) list[i + 1] = q.dists[i].id;
  list[0] = 1;
  Work w{kWorkMagic, static_cast<uint32_t>(q.dists.size())};
  std::memcpy(work, &w, sizeof w);
  return 0;
}

uint16_t next_dist(Queue& q, void* work, uint32_t* list, uint32_t list_size, void* entry) {
  Work w{};
  std::memcpy(&w, work, sizeof w);
  const uint32_t room = list_size / sizeof(uint32_t);
  if (w.magic != kWorkMagic || w.filled >= room) return TC_RC_NO_MORE;
  if (q.dists.size() + 1 > room) return TC_RC_SMALL_LIST;
  // A distribution deleted since the list was filled is passed over.
  for (uint32_t k = list[0]; k >= 1 && k <= w.filled; ++k) {
    auto it = std::find_if(q.dists.begin(), q.dists.end(), [&](const Dist& d) { return d.id == list[k]; });
    if (it == q.dists.end()) continue;
    TC_DIST_ENTRY e{};
    e.dist_id = it->id;
    std::memcpy(e.togen, it->togen, sizeof e.togen);
    e.bytes = it->size;
    e.held = it->held;
    e.dest_len = static_cast<uint16_t>(it->dest.size());
    std::memcpy(e.dest, it->dest.data(), it->dest.size());
    std::memcpy(entry, &e, sizeof e);
    list[0] = k + 1;
    return 0;
  }
  list[0] = w.filled + 1;
  return TC_RC_NO_MORE;
}

uint16_t set_queue_status(CO_CTX ctx, const void* queue, uint16_t status) {
  const std::string name = name_of(static_cast<const char*>(queue));
  return with_state(ctx, true, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    Queue* q = st.queue(name);
    if (!q) return TC_RC_NO_QUEUE;
    // A queue held for its resynchronisation stays so until that ends.
    if (q->status == TCQ_RESYNC_HELD) return TC_RC_NOT_AVAILABLE;
    q->status = status;
    return 0;
  });
}

uint16_t set_component_if_running(CO_CTX ctx, uint16_t state) {
  return with_state(ctx, true, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    st.component = state;
    return 0;
  });
}

}  // namespace

uint16_t tc_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_state(ctx, false, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    *count = static_cast<uint16_t>(st.queues.size());
    *status = st.component;
    return 0;
  }));
}

uint16_t tc_display_q(CO_CTX ctx, void* work, const char* connection, uint32_t* list, uint32_t list_size,
                      void* entry, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(with_state(ctx, false, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    Queue* q = st.queue(name);
    if (!q) return TC_RC_NO_QUEUE;
    *count = static_cast<uint16_t>(q->dists.size());
    *status = q->status;
    if (!work || !list) return TC_RC_SMALL_LIST;
    if (list[0] == 0) return fill_list(*q, work, list, list_size);
    if (!entry) return TC_RC_NO_MORE;
    return next_dist(*q, work, list, list_size, entry);
  }));
}

uint16_t tc_hold_q(CO_CTX ctx, const void* queue) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(set_queue_status(ctx, queue, TCQ_HELD));
}

uint16_t tc_release_q(CO_CTX ctx, const void* queue) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(set_queue_status(ctx, queue, TCQ_RELEASED));
}

uint16_t tc_purge_q(CO_CTX ctx, const char* connection, uint32_t* handle, uint16_t* total) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    Queue* q = st.queue(name);
    if (!q) return TC_RC_NO_QUEUE;
    Purge p{st.next_handle++, name, static_cast<uint16_t>(q->dists.size()), static_cast<uint16_t>(q->dists.size())};
    if (st.next_handle == 0) st.next_handle = 1;
    *handle = p.handle;
    *total = p.total;
    st.purges.push_back(p);
    return 0;
  }));
}

uint16_t tc_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    auto p = std::find_if(st.purges.begin(), st.purges.end(), [&](const Purge& x) { return x.handle == handle; });
    if (handle == 0 || p == st.purges.end()) return TC_RC_NO_QUEUE;
    // One poll's share of the purge; the queue may have lost some already.
    const uint16_t now = std::min<uint16_t>(p->remaining, TC_PURGE_PER_POLL);
    if (Queue* q = st.queue(p->name))
      q->dists.erase(q->dists.begin(), q->dists.begin() + std::min<size_t>(now, q->dists.size()));
    p->remaining = static_cast<uint16_t>(p->remaining - now);
    *status = 0;
    *total = p->total;
    *remaining = p->remaining;
    *active = p->remaining == 0 ? 0 : 1;
    if (p->remaining == 0) st.purges.erase(p);
    return 0;
  }));
}

uint16_t tc_purge_dist(CO_CTX ctx, const char* connection, uint32_t dist_id, const void* togen) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    if (uint16_t rc = running(st)) return rc;
    Queue* q = st.queue(name);
    if (!q) return TC_RC_NO_QUEUE;
    auto it = std::find_if(q->dists.begin(), q->dists.end(), [&](const Dist& d) {
      return d.id == dist_id && std::memcmp(d.togen, togen, sizeof d.togen) == 0;
    });
    if (it == q->dists.end()) return TC_RC_NO_MORE;
    q->dists.erase(it);
    return 0;
  }));
}

uint16_t tc_quiesce(CO_CTX ctx, uint16_t option) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 3, TRC_TCLIB, "tc_quiesce", "option %hu", option);
  return co_trc_fn_.ret(set_component_if_running(ctx, TC_COMP_HELD));
}

uint16_t tc_activate(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(set_component_if_running(ctx, TC_COMP_RELEASED));
}

uint16_t tc_set_component(CO_CTX ctx, uint16_t state) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    st.component = state;
    return 0;
  }));
}

uint16_t tc_define_queue(CO_CTX ctx, const char* connection, uint16_t status) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    Queue* q = st.queue(name);
    if (!q) {
      st.queues.emplace_back();
      st.queues.back().name = name;
      q = &st.queues.back();
    }
    q->status = status;
    return 0;
  }));
}

uint16_t tc_add_dist(CO_CTX ctx, const char* connection, const void* togen, uint32_t size, uint16_t held,
                     const void* dest, uint16_t dest_len, uint32_t* dist_id) {
  CO_TRACE_FUNCTION(ctx);
  if (dest_len > TC_DEST_MAX) return co_trc_fn_.ret(TC_RC_SMALL_LIST);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(with_state(ctx, true, [&](State& st) -> uint16_t {
    Queue* q = st.queue(name);
    if (!q) return TC_RC_NO_QUEUE;
    Dist d;
    d.id = q->next_id++;
    std::memcpy(d.togen, togen, sizeof d.togen);
    d.size = size;
    d.held = held;
    d.dest.assign(static_cast<const char*>(dest), dest_len);
    q->dists.push_back(std::move(d));
    if (dist_id) *dist_id = q->dists.back().id;
    return 0;
  }));
}
