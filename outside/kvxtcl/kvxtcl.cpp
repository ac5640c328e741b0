// The transmission control administration library over the router's
// segments (see kvxtcl.h).
//
// A call first asks whether a router's task (kvxtc or kvxtcp) runs; a read
// then attaches MRXNGCTL (and, for a queue, MRXTCTXS, MRXTCMUS and the
// secure list) for the call, checks that the router is up and configured,
// and reads the connection's transmission list under MRXNGSND.
//
// A command (the router's side: ng/kvxtc/tc_admin.cpp):
//   1. take MRXNGRBA (requesters one at a time) once the last command's
//      cmd_pending is cleared and no queue purge runs (the router takes
//      MRXNGRBA after a purge's answer: held through the wait below, it
//      would stop that purge), and take a set MRXNGRBR that nobody waited
//      for (the event starts set, and a requester that gave up leaves the
//      router's late answer);
//   2. write the command's fields, then cmd_pending;
//   3. wait on MRXNGRBR, at most TC_ANSWER_MS: the router wrote cmd_result
//      before it set the event. Without an answer the command is taken back
//      if the router has not cleared cmd_pending yet, and TC_RC_NOT_AVAILABLE
//      answers (a router that had begun it still finishes it);
//   4. give MRXNGRBA back.
// A queue purge's progress fields change after the answer only while the
// router holds MRXNGRBA, so they are read under it.
#include "outside/kvxtcl/kvxtcl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kNameLen = 16;
constexpr uint32_t kWorkMagic = 0x4C435457;  // the work area of a display
// Fields of the secure-list header that a displayed distribution shows.
constexpr uint16_t kTarget = 404, kDate = 664, kFlags = 668, kType = 672, kReqId = SL_REQ_ID, kSubreq = 764,
                   kServerBytes = 800;
constexpr uint32_t kNoFile = 0xFFFFFFFF;

enum : uint16_t { kQuiesce = 0, kActivate = 1, kReleaseQ = 2, kHoldQ = 3, kPurgeDist = 4, kPurgeQ = 5 };

// One named segment, attached for the length of a call.
template <class T>
class Attached {
 public:
  Attached(CO_CTX ctx, const char* name) : ctx_(ctx), p_(static_cast<T*>(co_shmfind(ctx, name))) {}
  ~Attached() {
    if (p_ != nullptr) co_free_int(ctx_, p_, "kvxtcl");
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  T* get() const { return p_; }

 private:
  CO_CTX ctx_;
  T* p_;
};

// One named semaphore of the chain, open for the length of a call.
class Sem {
 public:
  Sem(CO_CTX ctx, const char* name, uint16_t timed, uint16_t kind) : ctx_(ctx) {
    if (co_open_sema4(ctx, name, &h_, timed, kind) != 0) h_ = nullptr;
  }
  ~Sem() {
    if (h_ != nullptr) co_close_sema4(ctx_, h_);
  }
  Sem(const Sem&) = delete;
  Sem& operator=(const Sem&) = delete;
  bool open() const { return h_ != nullptr; }
  bool take(int32_t ms) { return co_req_sema4(ctx_, h_, ms) == 0; }
  void give() { co_clear_sema4(ctx_, h_); }

 private:
  CO_CTX ctx_;
  CO_SEM_REC* h_ = nullptr;
};

// Whether a router's task runs: a router killed leaves its status word
// set, and its segments stay while its gateways or senders still hold them.
bool router_runs() { return co_task_runs("kvxtc") || co_task_runs("kvxtcp"); }

uint16_t router_state(const MRXNGCTL* ctl) {
  if (ctl == nullptr || (ctl->status & TC_ST_UP) == 0) return TC_RC_NOT_STARTED;
  if ((ctl->status & TC_ST_CONFIGURED) == 0) return TC_RC_NOT_AVAILABLE;
  return 0;
}

std::string name_of(const char* connection) { return std::string(bytes::field_get(connection, kNameLen)); }

// The connection's index, TU_NONE16 when the router has none of that name.
uint16_t find_conn(const MRXNGCTL* ctl, const std::string& name) {
  if (name.empty()) return TU_NONE16;
  const uint16_t n = std::min(ctl->conns_in_use, TU_MAX_CONNS);
  for (uint16_t i = 0; i < n; ++i)
    if (bytes::field_get(ctl->conns[i].name, kNameLen) == name) return i;
  return TU_NONE16;
}

uint16_t queue_status(const MRXNGCTL* ctl, const MRXTCMUS* mus, uint16_t conn) {
  const uint16_t hold = ctl->hold.conn[conn].type;
  if (hold == TU_HOLD_OPERATOR) return TCQ_HELD;
  if (mus != nullptr && (mus->reg[conn][TU_SEND].flags & (MU_REG_RESYNCH_PENDING | MU_REG_RESYNCH_IN_PROGRESS)))
    return TCQ_RESYNC_HELD;
  if (hold == TU_HOLD_SENDER) return TCQ_EXCEPT_HELD;
  if (hold == TU_HOLD_TIMED) return TCQ_TIMER_HELD;
  return TCQ_RELEASED;
}

// What a queue's read sees: the router's segments, with MRXNGSND held.
struct QueueView {
  MRXNGCTL* ctl;
  MRXTCTXS* tx;
  MRXTCMUS* mus;
  uint16_t conn;
  CO_QUEUE_REC* sl_q;
  CO_CTX ctx;

  // The connection's transmission entries in chain order, at most `limit`
  // (a chain that loops or leaves the pool ends the walk).
  std::vector<int32_t> entries(size_t limit) const {
    std::vector<int32_t> out;
    const TU_TX_ENTRY* all = tu_tx_pool(tx);
    const int32_t capacity = tx->pool.capacity;
    for (const TU_TX_CHAIN& c : tx->conn[conn].chain)
      for (int32_t i = c.first, steps = 0; i >= 0 && i < capacity && steps < capacity; i = all[i].next, ++steps) {
        if (out.size() == limit) return out;
        out.push_back(i);
      }
    return out;
  }
  bool queued(uint32_t index) const {
    if (index >= tx->pool.capacity) return false;
    const TU_TX_ENTRY& e = tu_tx_pool(tx)[index];
    return e.in_use != 0 && e.conn == conn && e.sl_elid != TU_NONE16;
  }
  // The distribution of a queued transmission entry, and the Server
  // Object whose size it shows when its entry gives none; false when its
  // secure-list entry cannot be read.
  bool describe(uint32_t index, TC_DIST_ENTRY& out, FS_UFID& server) const {
    const TU_TX_ENTRY& e = tu_tx_pool(tx)[index];
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    togen stamp{};
    if (co_getelt_secq(ctx, sl_q, buf.data(), &len, e.sl_elid, &stamp) != 0 || len < SL_HDR_LEN) return false;
    out = TC_DIST_ENTRY{};
    out.dist_id = index;
    std::memcpy(out.req_id, &buf[kReqId], sizeof out.req_id);
    std::memcpy(out.subreq_id, &buf[kSubreq], sizeof out.subreq_id);
    std::memcpy(out.togen, &stamp, sizeof out.togen);
    out.dist_status = e.muid_row >= 0 ? TC_DIST_IN_TRANSIT : TC_DIST_WAITING;
    out.origin = bytes::load16le(&buf[SL_ORIGIN]);
    out.type = bytes::load16le(&buf[kType]);
    dc_glob name{};
    std::memcpy(&name, &buf[SL_GLOBAL_NAME], sizeof name);
    if (!co_glob_token(name, 0).empty()) {
      out.gfn_used = 1;
      std::memcpy(out.object, &name, sizeof name);
      char dotted[DC_GLOB_TEXT_LEN + 1] = {};
      co_glob_to_dot(ctx, dotted, &name);
      std::strncpy(out.origin_alias, dotted, sizeof out.origin_alias - 1);
    }
    std::memcpy(out.dst_alias, &buf[kTarget], sizeof out.dst_alias - 1);
    out.seq_no = bytes::load32le(&buf[kServerBytes]);
    std::memcpy(out.date, &buf[kDate], sizeof out.date);
    out.flags = bytes::load32le(&buf[kFlags]);
    out.vector = V_LAST_VECTOR;
    std::memcpy(&server, &buf[SL_SERVER_OBJ], sizeof server);
    return true;
  }
};

// Runs `fn` on the named connection's queue: the router up and configured,
// its segments attached, MRXNGSND held.
uint16_t with_queue(CO_CTX ctx, const std::string& name, const std::function<uint16_t(const QueueView&)>& fn) {
  if (!router_runs()) return TC_RC_NOT_STARTED;
  Attached<MRXNGCTL> ctl(ctx, "MRXNGCTL");
  if (uint16_t rc = router_state(ctl.get())) return rc;
  const uint16_t conn = find_conn(ctl.get(), name);
  if (conn == TU_NONE16) return TC_RC_NO_QUEUE;
  Attached<MRXTCTXS> tx(ctx, "MRXTCTXS");
  Attached<MRXTCMUS> mus(ctx, "MRXTCMUS");
  if (tx.get() == nullptr) return TC_RC_NOT_AVAILABLE;
  Sem snd(ctx, "MRXNGSND", 0, CO_SEM_MUTEX);
  if (!snd.open() || !snd.take(CO_SEM_WAIT_FOREVER)) return TC_RC_NOT_AVAILABLE;
  CO_QUEUE_REC* sl_q = nullptr;
  uint16_t rc = TC_RC_NOT_AVAILABLE;
  if (co_open_secq(ctx, "KVXNGSEQ", &sl_q, 100, 512, "DX") == 0) {
    rc = fn(QueueView{ctl.get(), tx.get(), mus.get(), conn, sl_q, ctx});
    co_close_secq(ctx, sl_q);
  }
  snd.give();
  return rc;
}

// The size of a Server Object's file; 0 when there is none or it cannot be
// read.
uint32_t file_bytes(CO_CTX ctx, const FS_UFID& server) {
  if (server.element_id == kNoFile) return 0;
  char name[256] = "";
  if (db_ufid_getname(ctx, &server, nullptr, nullptr, name) != 0) return 0;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  return ec ? 0 : static_cast<uint32_t>(std::min<std::uintmax_t>(size, 0xFFFFFFFF));
}

// The display's work area: a mark and the number of identifiers filled.
struct Work {
  uint32_t magic;
  uint32_t filled;
};
static_assert(sizeof(Work) <= TC_WORK_LEN);

uint16_t fill_list(const QueueView& q, void* work, uint32_t* list, uint32_t list_size) {
  const uint32_t room = list_size / sizeof(uint32_t);
  if (room == 0) return TC_RC_SMALL_LIST;
  const std::vector<int32_t> ids = q.entries(room);
  if (ids.empty()) return TC_RC_NO_MORE;
  if (ids.size() + 1 > room) return TC_RC_SMALL_LIST;
  for (size_t i = 0; i < ids.size(); ++i) list[i + 1] = static_cast<uint32_t>(ids[i]);
  list[0] = 1;
  const Work w{kWorkMagic, static_cast<uint32_t>(ids.size())};
  std::memcpy(work, &w, sizeof w);
  return 0;
}

uint16_t next_dist(const QueueView& q, void* work, uint32_t* list, uint32_t list_size, TC_DIST_ENTRY& entry,
                   FS_UFID& server) {
  Work w{};
  std::memcpy(&w, work, sizeof w);
  const uint32_t room = list_size / sizeof(uint32_t);
  if (w.magic != kWorkMagic || w.filled >= room) return TC_RC_NO_MORE;
  if (q.entries(room).size() + 1 > room) return TC_RC_SMALL_LIST;
  // A distribution that left the queue since the list was filled is passed over.
  for (uint32_t k = list[0]; k >= 1 && k <= w.filled; ++k) {
    if (!q.queued(list[k]) || !q.describe(list[k], entry, server)) continue;
    list[0] = k + 1;
    return 0;
  }
  list[0] = w.filled + 1;
  return TC_RC_NO_MORE;
}

// Takes MRXNGRBA once the router is free for a command: the last command
// cleared and no queue purge running. A purge takes MRXNGRBA after its
// answer to change its progress, so a requester that held it through its
// wait while a purge ran would stop that purge and wait for nothing. False
// when that does not come within TC_ANSWER_MS.
bool take_when_free(Sem& rba, const MRXNGCTL* ctl) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TC_ANSWER_MS);
  for (;;) {
    if (!rba.take(CO_SEM_WAIT_FOREVER)) return false;
    if (__atomic_load_n(&ctl->cmd_pending, __ATOMIC_ACQUIRE) == 0 &&
        __atomic_load_n(&ctl->purge_running, __ATOMIC_ACQUIRE) == 0)
      return true;
    rba.give();
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// One command through the command area: `fill` writes its fields, `read`
// takes what it needs of the answer (both with MRXNGRBA held). The
// router's result, or TC_RC_NOT_STARTED / TC_RC_NOT_AVAILABLE.
uint16_t command(CO_CTX ctx, uint16_t type, const std::function<void(MRXNGCTL&)>& fill,
                 const std::function<void(const MRXNGCTL&)>& read = {}) {
  if (!router_runs()) return TC_RC_NOT_STARTED;
  Attached<MRXNGCTL> seg(ctx, "MRXNGCTL");
  MRXNGCTL* ctl = seg.get();
  if (uint16_t rc = router_state(ctl)) return rc;
  Sem rba(ctx, "MRXNGRBA", 0, CO_SEM_MUTEX);
  Sem rbr(ctx, "MRXNGRBR", 1, CO_SEM_EVENT);
  if (!rba.open() || !rbr.open() || !take_when_free(rba, ctl)) return TC_RC_NOT_AVAILABLE;
  uint16_t rc = TC_RC_NOT_AVAILABLE;
  rbr.take(0);
  ctl->cmd_type = type;
  std::memset(ctl->cmd_conn, 0, sizeof ctl->cmd_conn);
  fill(*ctl);
  ctl->cmd_result = 0xFFFF;
  __atomic_store_n(&ctl->cmd_pending, 1, __ATOMIC_RELEASE);
  if (rbr.take(TC_ANSWER_MS)) {
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    rc = ctl->cmd_result;
    if (read) read(*ctl);
  } else {
    uint16_t pending = 1;
    __atomic_compare_exchange_n(&ctl->cmd_pending, &pending, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    co_trc2(ctx, 1, TRC_TCLIB, "kvxtcl", "no answer to command %hu", type);
  }
  rba.give();
  return rc;
}

void put_conn(MRXNGCTL& c, const std::string& name) {
  std::memcpy(c.cmd_conn, name.data(), std::min(name.size(), sizeof c.cmd_conn));
}

uint16_t hold_command(CO_CTX ctx, const void* queue, uint16_t type) {
  const std::string name = name_of(static_cast<const char*>(queue));
  return command(ctx, type, [&](MRXNGCTL& c) { put_conn(c, name); });
}

}  // namespace

uint16_t tc_get_status(CO_CTX ctx, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  if (!router_runs()) return co_trc_fn_.ret(TC_RC_NOT_STARTED);
  Attached<MRXNGCTL> ctl(ctx, "MRXNGCTL");
  if (uint16_t rc = router_state(ctl.get())) return co_trc_fn_.ret(rc);
  *count = ctl.get()->conns_in_use;
  *status = ctl.get()->hold.quiesce_flag != 0 ? TC_COMP_HELD : TC_COMP_RELEASED;
  return co_trc_fn_.ret(0);
}

uint16_t tc_display_q(CO_CTX ctx, void* work, const char* connection, uint32_t* list, uint32_t list_size,
                      void* entry, uint16_t* count, uint16_t* status) {
  CO_TRACE_FUNCTION(ctx);
  TC_DIST_ENTRY shown{};
  FS_UFID server{kNoFile, 0, 0};
  bool handed = false;
  const uint16_t rc = with_queue(ctx, name_of(connection), [&](const QueueView& q) -> uint16_t {
    uint32_t n = 0;
    for (const TU_TX_CHAIN& c : q.tx->conn[q.conn].chain) n += c.entry_count;
    *count = static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF));
    *status = queue_status(q.ctl, q.mus, q.conn);
    if (!work || !list) return TC_RC_SMALL_LIST;
    if (list[0] == 0) return fill_list(q, work, list, list_size);
    if (!entry) return TC_RC_NO_MORE;
    const uint16_t next = next_dist(q, work, list, list_size, shown, server);
    handed = next == 0;
    return next;
  });
  if (!handed) return co_trc_fn_.ret(rc);
  // The file is looked up once the router's lists are let go.
  if (shown.seq_no == 0) shown.seq_no = file_bytes(ctx, server);
  std::memcpy(entry, &shown, sizeof shown);
  return co_trc_fn_.ret(0);
}

uint16_t tc_hold_q(CO_CTX ctx, const void* queue) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(hold_command(ctx, queue, kHoldQ));
}

uint16_t tc_release_q(CO_CTX ctx, const void* queue) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(hold_command(ctx, queue, kReleaseQ));
}

uint16_t tc_purge_q(CO_CTX ctx, const char* connection, uint32_t* handle, uint16_t* total) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  return co_trc_fn_.ret(command(
      ctx, kPurgeQ, [&](MRXNGCTL& c) { put_conn(c, name); },
      [&](const MRXNGCTL& c) {
        *handle = c.purge_gen;
        *total = c.purge_total;
      }));
}

uint16_t tc_purge_q_stat(CO_CTX ctx, uint32_t handle, uint16_t* status, uint16_t* total, uint16_t* remaining,
                         uint16_t* active) {
  CO_TRACE_FUNCTION(ctx);
  if (!router_runs()) return co_trc_fn_.ret(TC_RC_NOT_STARTED);
  Attached<MRXNGCTL> seg(ctx, "MRXNGCTL");
  const MRXNGCTL* ctl = seg.get();
  if (uint16_t rc = router_state(ctl)) return co_trc_fn_.ret(rc);
  Sem rba(ctx, "MRXNGRBA", 0, CO_SEM_MUTEX);
  if (!rba.open() || !rba.take(CO_SEM_WAIT_FOREVER)) return co_trc_fn_.ret(TC_RC_NOT_AVAILABLE);
  uint16_t rc = TC_RC_NO_QUEUE;
  if (handle != 0 && ctl->purge_gen == handle) {
    *status = ctl->purge_result;
    *total = ctl->purge_total;
    *remaining = ctl->purge_left;
    *active = ctl->purge_running;
    rc = 0;
  }
  rba.give();
  return co_trc_fn_.ret(rc);
}

uint16_t tc_purge_dist(CO_CTX ctx, const char* connection, uint32_t dist_id, const void* stamp) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = name_of(connection);
  // The router's transmission list holds fewer than 2^31 entries: a larger
  // number names none of them.
  const int32_t index = dist_id > 0x7FFFFFFF ? -1 : static_cast<int32_t>(dist_id);
  return co_trc_fn_.ret(command(ctx, kPurgeDist, [&](MRXNGCTL& c) {
    put_conn(c, name);
    c.cmd_entry = index;
    std::memcpy(&c.cmd_togen, stamp, sizeof c.cmd_togen);
  }));
}

uint16_t tc_quiesce(CO_CTX ctx, uint16_t option) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 3, TRC_TCLIB, "tc_quiesce", "option %hu", option);
  // The router stops on any quiesce type but its two: another option is a
  // normal quiesce.
  const uint16_t type = option == 2 ? 2 : 0;
  return co_trc_fn_.ret(command(ctx, kQuiesce, [&](MRXNGCTL& c) { bytes::store16le(c.cmd_conn, type); }));
}

uint16_t tc_activate(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(command(ctx, kActivate, [](MRXNGCTL&) {}));
}
