// The status of a local target for the target-status query of 'QE', and
// the focal-point check of 'AE'.
//
// Status record (the answer of the query):
//   0 target name[64]   64 status byte: 1 ACTIVE, 2 ATTACHED, 4 INACTIVE
//   (at most one), plus 8 target held and 0x10 queue held.
// Where the state comes from:
//   - a fully disconnected target: INACTIVE;
//   - a mobile client: the scheduler's target control table (TCT), whose
//     connection window and uploaded reports make it reachable;
//   - any other target: a short test connection through its protocol
//     module. A target that answers is ATTACHED, is sent the 28-byte 'IA'
//     block and is marked connected for 120 seconds in the shared target
//     table; one that does not answer takes its state from the TCT.
// The TCT is read under the scheduler's work-area lock, held only while
// the entry is copied.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/rh_sched.h"
#include "mora/sw/sw.h"
#include "outside/kvxrbtcp/kvxrbtcp.h"

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kActive = 1, kAttached = 2, kInactive = 4, kTargetHeld = 8, kQueueHeld = 0x10;
constexpr size_t kNameLen = 64;
constexpr uint16_t kConnectTimeout = 10;
constexpr uint16_t kConnectedSeconds = 120;
constexpr uint16_t kNoAnswer = 5;
constexpr uint16_t kIssueAccept = rb_code('I', 'A');

struct StatusRecord {
  char name[kNameLen];
  uint8_t status;
};

enum class Tct { Unreadable, Missing, Found };

// A copy of the target's TCT entry.
Tct read_tct(CO_CTX ctx, const char* name, TGT_CONFIG& entry) {
  SW_HANDLE work{};
  if (sw_open(ctx, &work) != 0) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "Cannot init swws");
    return Tct::Unreadable;
  }
  if (sw_lock(ctx, &work) != 0) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "Cannot get SW lock");
    sw_close(ctx, &work);
    return Tct::Unreadable;
  }
  const TGT_CONFIG* found = sw_find_target(ctx, &work, name);
  if (found) entry = *found;
  sw_unlock(ctx, &work);
  sw_close(ctx, &work);
  if (!found) co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "Couldn't find in TCT");
  return found ? Tct::Found : Tct::Missing;
}

uint8_t held_bits(const TGT_CONFIG& t) {
  return static_cast<uint8_t>((t.held_status & SH_TARGET_HELD ? kTargetHeld : 0) |
                              (t.held_status & SH_QUEUE_HELD ? kQueueHeld : 0));
}

uint8_t mobile_state(CO_CTX ctx, const char* name) {
  TGT_CONFIG t{};
  if (read_tct(ctx, name, t) != Tct::Found) return kInactive;
  const uint16_t reachable = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  const uint8_t state = (t.status_flags & reachable) != reachable ? kInactive
                        : t.status_flags & SH_TASK_ACTIVE        ? kActive
                                                                 : kAttached;
  return static_cast<uint8_t>(state | held_bits(t));
}

// The state of a target that did not answer, as the scheduler sees it.
uint8_t unanswered_state(CO_CTX ctx, const char* name) {
  TGT_CONFIG t{};
  const Tct read = read_tct(ctx, name, t);
  if (read == Tct::Unreadable) return kInactive;
  if (read == Tct::Missing) return 0;
  const uint16_t f = t.status_flags;
  uint8_t state = kAttached;
  if (f & SH_RETRYING) state = f & SH_WORK_PENDING ? kActive : kInactive;
  else if (!(f & SH_TASK_ACTIVE)) state = kInactive;
  else if (f & SH_WORK_PENDING && !(f & SH_TASK_WAITING)) state = kActive;
  return static_cast<uint8_t>(state | held_bits(t));
}

uint8_t answered_held(CO_CTX ctx, const char* name) {
  TGT_CONFIG t{};
  return read_tct(ctx, name, t) == Tct::Found ? held_bits(t) : 0;
}

struct TcpModule {
  RXS_MAKE_CONNECT make_connect = nullptr;
  RXS_SEND_DATA send_data = nullptr;
  RXS_CLOSE_CONNECT close_connect = nullptr;
};

uint16_t load_tcp(CO_CTX ctx, TcpModule& m) {
  void* entry[3] = {};
  const char* names[3] = {"rxs_make_connect", "rxs_send_data", "rxs_close_connect"};
  for (int i = 0; i < 3; ++i)
    if (uint16_t rc = co_load_module(ctx, "kvxrbtcp.dll", names[i], &entry[i]); rc != 0) return rc;
  m.make_connect = reinterpret_cast<RXS_MAKE_CONNECT>(entry[0]);
  m.send_data = reinterpret_cast<RXS_SEND_DATA>(entry[1]);
  m.close_connect = reinterpret_cast<RXS_CLOSE_CONNECT>(entry[2]);
  return 0;
}

// The request that tells an agent to go to sleep: 'IA' with its length
// and answer length, these three in network byte order.
void sleep_block(uint8_t (&block)[RB_COMMON_LEN]) {
  std::memset(block, 0, sizeof block);
  bytes::store16be(block, kIssueAccept);
  bytes::store16be(block + 2, RB_COMMON_LEN);
  bytes::store16be(block + 4, RB_COMMON_LEN);
}

// A target that answered: marked connected in the shared target table.
void mark_connected(CO_CTX ctx, const char* name) {
  TRG_STAT s{};
  if (db_get_trg_stat(ctx, name, &s) != 0) return;
  s.timer = kConnectedSeconds;
  s.active = 1;
  db_put_trg_stat(ctx, name, &s);
}

// The test over the target's protocol: its result, the state in *state.
uint16_t protocol_test(CO_CTX ctx, const char* name, DB_TARGET_CONFIG& t, uint8_t* state) {
  uint16_t rc = 0;
  CFG_PROTOCOL& net = t.network_config;
  if (co_prot_no_address(net)) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "RESOLVING defaults ");
    rc = co_default_prot(ctx, &net, &t);
    if (rc != 0) co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "UNKNOWN communication protocol type");
  }
  if (net.protocol < CO_PROT_TCP || net.protocol > CO_PROT_IPX) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "UNKNOWN protocol_type");
    return rc;
  }
  if (net.protocol == CO_PROT_SNA) {
    if (uint16_t load = co_load_module(ctx, "kvxrbcpi.dll", nullptr, nullptr); load != 0) return load;
    return kNoAnswer;
  }
  TcpModule tcp;
  if (uint16_t load = load_tcp(ctx, tcp); load != 0) return load;
  RXS_CONN conn{-1, 0, 0, 0};
  rc = tcp.make_connect(ctx, &conn, name, &t, kConnectTimeout);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "Successfully connected to target");
    uint8_t block[RB_COMMON_LEN];
    sleep_block(block);
    rc = tcp.send_data(ctx, &conn, block, sizeof block, "send sleep request");
    mark_connected(ctx, name);
    tcp.close_connect(ctx, &conn);
    *state = static_cast<uint8_t>(kAttached | answered_held(ctx, name));
    return rc;
  }
  if (rc == kNoAnswer) {
    *state = unanswered_state(ctx, name);
    return 0;
  }
  co_log2(ctx, KVXRB106E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
  return RB_RC_INTERNAL;
}

}  // namespace

uint16_t get_tg_stat(CO_CTX ctx, const char* target, void* status, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  StatusRecord out{};
  bytes::field_put(out.name, bytes::field_get(target, kNameLen));
  auto answer = [&](uint16_t rc) {
    std::memcpy(status, &out, std::min<size_t>(length, sizeof out));
    return co_trc_fn_.ret(rc);
  };
  auto t = std::unique_ptr<DB_TARGET_CONFIG>(new (std::nothrow) DB_TARGET_CONFIG());
  if (!t) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof *t));
    return answer(RB_RC_NO_MEMORY);
  }
  char own[kNameLen] = {};
  if (uint16_t rc = co_get_target(ctx, own, nullptr); rc != 0) return answer(rc);
  const std::string name(bytes::field_get(out.name));
  const char* key = name.c_str();
  if (uint16_t rc = db_get(ctx, DB_TRG, 1, &key, t.get(), sizeof *t); rc != 0) return answer(rc);
  if (!(t->fixed.type & DB_TARGET_LOCAL) && name != bytes::field_get(own)) return answer(RB_NOT_LOCAL);
  if (t->fixed.mode & DB_TARGET_DISCONNECTED) {
    co_trc2(ctx, 2, TRC_RB, "get_tg_stat", "Fully disconnected target: not available");
    out.status = kInactive;
    return answer(0);
  }
  if (t->fixed.type & DB_MOBILE) {
    out.status = mobile_state(ctx, key);
    return answer(0);
  }
  return answer(protocol_test(ctx, key, *t, &out.status));
}

uint16_t check_focal(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const auto* list = static_cast<const DB_FOCAL_LIST*>(co_croca(ctx, 24));
  if (list->count != list->max) return co_trc_fn_.ret(0);
  co_trc2(ctx, 2, TRC_RB, "check_focal", "Max number %d of configurable focal points reached",
          static_cast<int>(list->max));
  const std::string_view name = bytes::field_get(target, kNameLen);
  for (const DB_FOCAL_ENTRY& e : std::span(list->entry, std::min(list->count, DB_FOCAL_MAX)))
    if (bytes::field_get(e.target_name) == name) return co_trc_fn_.ret(0);
  return co_trc_fn_.ret(RB_RC_FOCAL_FULL);
}
