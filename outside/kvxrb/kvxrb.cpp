// rb_api and its local road to the request-block API server (see kvxrb.h).
// The table of local session handles is process-wide: one process may hold
// the sessions of several tasks. It is guarded by its own mutex and never
// held while a block is served.
#include "outside/kvxrb/kvxrb.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/reader.h"
#include "mora/co/sysquery.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/remote_road.h"
#include "platform/process.h"

namespace {

namespace bytes = co::bytes;

class LocalSessions {
 public:
  void add(uint32_t handle) {
    std::lock_guard lock(mutex_);
    handles_.insert(handle);
  }
  void remove(uint32_t handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
  }
  bool has(uint32_t handle) {
    std::lock_guard lock(mutex_);
    return handles_.count(handle) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<uint32_t> handles_;
};

LocalSessions& local_sessions() {
  static LocalSessions sessions;
  return sessions;
}

// The start blocks of the tasks that keep their session (rb_keep_session),
// with the server name that the kept 'ON' asked for (its answer holds the
// answering server's name instead).
struct Kept {
  uint8_t* saved = nullptr;
  std::string asked;
};

class KeptSessions {
 public:
  void set(CO_CTX ctx, uint8_t* saved) {
    std::lock_guard lock(mutex_);
    if (saved != nullptr)
      kept_[ctx] = Kept{saved, {}};
    else
      kept_.erase(ctx);
  }
  uint8_t* saved(CO_CTX ctx) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(ctx);
    return it == kept_.end() ? nullptr : it->second.saved;
  }
  std::string asked(CO_CTX ctx) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(ctx);
    return it == kept_.end() ? std::string() : it->second.asked;
  }
  void set_asked(CO_CTX ctx, std::string asked) {
    std::lock_guard lock(mutex_);
    if (auto it = kept_.find(ctx); it != kept_.end()) it->second.asked = std::move(asked);
  }

 private:
  std::mutex mutex_;
  std::map<CO_CTX, Kept> kept_;
};

KeptSessions& kept_sessions() {
  static KeptSessions kept;
  return kept;
}

std::string_view text_at(const uint8_t* b, size_t off, size_t width) {
  return bytes::field_get(reinterpret_cast<const char*>(b) + off, width);
}

// The server's dispatcher, loaded by name on first use: the client libraries
// that send blocks stay free of the server's own libraries at link time.
using DispatchFn = uint16_t (*)(CO_CTX ctx, void* block);

DispatchFn server_dispatcher() {
  static plat::Module module;  // never unloaded: sessions may live to the end
  static const DispatchFn dispatch = [] {
    if (module.load("kvxrh") != 0) return DispatchFn{};
    // The dispatcher's plain C entry (mora/rh/c_entry.cpp).
    return reinterpret_cast<DispatchFn>(module.symbol("kvxrh_rb_api"));
  }();
  return dispatch;
}

uint16_t answer(void* block, uint16_t rc) {
  bytes::store16le(static_cast<char*>(block) + RB_OFF_RC, rc);
  return rc;
}

// Whether the server that an 'ON' names is this installation. The local
// server is MYSELF in any case: the GUI sends the name as it was typed and
// only upper-cases its own copy.
bool names_this_installation(CO_CTX ctx, std::string_view server) {
  char own[64] = {};
  co_get_target(ctx, own, nullptr);
  const std::string_view own_name = bytes::field_get(own, sizeof own);
  if (server.size() == 6 && strncasecmp(server.data(), "MYSELF", 6) == 0) return true;
  if (!server.empty()) return server == own_name;
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  if (cfg == nullptr) return false;
  const CFG_SERVER& first = cfg->server[0];
  return bytes::field_get(first.name, sizeof first.name) == own_name;
}

// The local road has no connection: the client runs on the server machine.
uint16_t serve_locally(CO_CTX ctx, void* block) {
  const DispatchFn dispatch = server_dispatcher();
  if (dispatch == nullptr) return answer(block, RB_XPORT_FAIL);
  bytes::store32le(static_cast<char*>(block) + RB_OFF_CONN_HANDLE, 0);
  return dispatch(ctx, block);
}

uint16_t start_session(CO_CTX ctx, void* block, uint16_t length) {
  co::ByteReader r(block, length);
  std::string_view server;
  if (length < RB_START_API_LEN || !r.seek(RB_ON_SERVER) || !r.text(64, server))
    return answer(block, RB_RC_SHORT_BLOCK);
  const std::string_view named = bytes::field_get(server.data(), server.size());
  if (!names_this_installation(ctx, named)) {
    std::string host;
    uint16_t protocol = 0;
    if (!rb_remote::server_host(ctx, named, host, protocol)) return answer(block, RB_XPORT_FAIL);
    return rb_remote::start(ctx, block, length, host, protocol);
  }
  const uint16_t rc = serve_locally(ctx, block);
  if (rc == 0) local_sessions().add(bytes::load32le(static_cast<char*>(block) + RB_OFF_HANDLE));
  return rc;
}

// An 'ON' of a task that keeps its session: the kept answer when it is for
// the same server and user, else a real start, kept when it succeeds.
uint16_t start_kept(CO_CTX ctx, uint8_t* saved, uint8_t* block, uint16_t length) {
  if (length < RB_START_API_LEN) return start_session(ctx, block, length);
  const std::string asked(text_at(block, RB_ON_SERVER, 64));
  if (bytes::load32le(saved + RB_OFF_HANDLE) != 0 && kept_sessions().asked(ctx) == asked &&
      text_at(saved, RB_ON_USER, 16) == text_at(block, RB_ON_USER, 16)) {
    std::memcpy(block, saved, RB_START_API_LEN);
    return 0;
  }
  const uint16_t rc = start_session(ctx, block, length);
  if (rc == 0) {
    std::memcpy(saved, block, RB_START_API_LEN);
    kept_sessions().set_asked(ctx, asked);
  }
  return rc;
}

}  // namespace

void rb_keep_session(CO_CTX ctx, void* saved_start) { kept_sessions().set(ctx, static_cast<uint8_t*>(saved_start)); }

uint16_t rb_api(CO_CTX ctx, void* block) {
  const uint16_t code = bytes::load16le(block);
  const uint16_t length = bytes::load16le(static_cast<char*>(block) + RB_OFF_LENGTH);
  if (length < RB_COMMON_LEN) return RB_RC_SHORT_BLOCK;
  uint8_t* saved = kept_sessions().saved(ctx);
  if (code == RB_START_API)
    return saved ? start_kept(ctx, saved, static_cast<uint8_t*>(block), length) : start_session(ctx, block, length);
  const uint32_t handle = bytes::load32le(static_cast<char*>(block) + RB_OFF_HANDLE);
  if (code == RB_STOP_API && saved && handle != 0 && handle == bytes::load32le(saved + RB_OFF_HANDLE))
    return answer(block, 0);
  if (rb_remote::has(handle)) return rb_remote::exchange(ctx, block, length);
  if (!local_sessions().has(handle)) return answer(block, RB_XPORT_FAIL);
  const uint16_t rc = serve_locally(ctx, block);
  if (code == RB_STOP_API && rc == 0) local_sessions().remove(handle);
  return rc;
}
