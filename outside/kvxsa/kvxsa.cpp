// Stand-in of the scheduler administration library: holds per target.
#include "outside/kvxsa/kvxsa.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

struct Record {
  std::mutex mutex;
  std::map<std::string, uint16_t> answers;
  std::map<std::string, uint32_t> calls;
  std::set<std::string> held;
};

Record& record() {
  static Record r;
  return r;
}

uint16_t called(const char* function, const void* request, bool hold) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  ++r.calls[function];
  const auto* req = static_cast<const SH_HOLD_REQ*>(request);
  const std::string target(req->target, strnlen(req->target, sizeof req->target));
  if (hold) {
    r.held.insert(target);
  } else {
    r.held.erase(target);
  }
  return r.answers[function];
}

}  // namespace

uint16_t sh_hold_q(CO_CTX, void* request, uint16_t) { return called("sh_hold_q", request, true); }
uint16_t sh_release_q(CO_CTX, void* request, uint16_t) { return called("sh_release_q", request, false); }

void kvxsa_set_answer(const char* function, uint16_t answer) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.answers[function] = answer;
}

uint32_t kvxsa_calls(const char* function) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.calls[function];
}

uint16_t kvxsa_held(const char* target) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.held.count(target) ? 1 : 0;
}
