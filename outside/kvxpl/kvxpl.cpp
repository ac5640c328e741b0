// Stand-in of the plan library: counts the calls, answers what the test set.
#include "outside/kvxpl/kvxpl.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Holds a call count and a preset answer for each function name behind one mutex, so the entry
// points and the test side may run on different threads. The entry points go through called(),
// which counts and answers under one lock.
struct Record {
  std::mutex mutex;
  std::map<std::string, uint16_t> answers{{"rb_pln_auth", 1}};
  std::map<std::string, uint32_t> calls;
};

Record& record() {
  static Record r;
  return r;
}

uint16_t called(const char* function) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  ++r.calls[function];
  // A name without a preset is inserted with 0, which for rb_pln_sched_req means queued.
  return r.answers[function];
}

}  // namespace

uint16_t rb_pln_auth(CO_CTX) { return called("rb_pln_auth"); }

uint16_t rb_pln_sched_req(CO_CTX, void*, void*, void*, uint16_t*) { return called("rb_pln_sched_req"); }

void kvxpl_set_answer(const char* function, uint16_t answer) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.answers[function] = answer;
}

uint32_t kvxpl_calls(const char* function) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.calls[function];
}
