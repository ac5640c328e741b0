// The connections that have not logged on yet (see rbas_unproven.h).
#include "mora/rbas/rbas_unproven.h"

#include <sys/socket.h>

#include <list>
#include <mutex>

#include "outside/kvxrbtcp/kvxrbtcp.h"

namespace rbas {
namespace {

struct Waiting {
  CO_CTX ctx;
  int socket;
  bool evicted;
};

struct Unproven {
  std::mutex mutex;
  std::list<Waiting> waiting;  // oldest first
};

Unproven& unproven() {
  static Unproven u;
  return u;
}

std::list<Waiting>::iterator find(Unproven& u, CO_CTX ctx) {
  for (auto it = u.waiting.begin(); it != u.waiting.end(); ++it)
    if (it->ctx == ctx) return it;
  return u.waiting.end();
}

}  // namespace

UnprovenConnection::UnprovenConnection(CO_CTX ctx, int socket) : ctx_(ctx) {
  Unproven& u = unproven();
  std::lock_guard lock(u.mutex);
  size_t n_open = 0;
  for (const Waiting& w : u.waiting) n_open += w.evicted ? 0 : 1;
  // Ends the wait of the oldest: its task sees the end of its peer and
  // takes itself off the list.
  for (Waiting& w : u.waiting) {
    if (n_open < kUnprovenCap) break;
    if (w.evicted) continue;
    ::shutdown(w.socket, SHUT_RDWR);
    w.evicted = true;
    --n_open;
  }
  u.waiting.push_back({ctx, socket, false});
}

UnprovenConnection::~UnprovenConnection() {
  Unproven& u = unproven();
  bool evicted = false;
  {
    std::lock_guard lock(u.mutex);
    const auto it = find(u, ctx_);
    if (it == u.waiting.end()) return;
    evicted = it->evicted;
    u.waiting.erase(it);
  }
  rxs_note_unlogged_end(ctx_, evicted ? 1 : 0);
}

void unproven_logged_on(CO_CTX ctx) {
  Unproven& u = unproven();
  std::lock_guard lock(u.mutex);
  if (const auto it = find(u, ctx); it != u.waiting.end() && !it->evicted) u.waiting.erase(it);
}

bool unproven_listed(CO_CTX ctx) {
  Unproven& u = unproven();
  std::lock_guard lock(u.mutex);
  return find(u, ctx) != u.waiting.end();
}

}  // namespace rbas
