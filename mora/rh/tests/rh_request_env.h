// Helpers of the request functions' tests: 'SR' blocks built byte by byte
// as a client builds them (tests/support/sr_block.h), the records of a
// queue read back, and the request handler's state ('running', the
// ordered list's count) set as its main program would.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rq/rq.h"
#include "tests/support/sr_block.h"

namespace rh_test {

// 'SR' blocks and their entries, shared with the test driver kvxtsr.
using rb_blocks::entry_of;
using rb_blocks::sr_block;

// Every record of a queue, head first. A task reads it that has not opened
// the queue already (a second open in one task is refused).
inline std::vector<Bytes> queue_records(CO_CTX ctx, const char* name, const char* mode = "F ") {
  std::vector<Bytes> out;
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, name, &q, 10, 512, mode) != 0) return out;
  uint16_t recid = SECQ_START;
  for (;;) {
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    if (co_getnxt_secq(ctx, q, rec.data(), &len, &recid, nullptr) != 0) break;
    rec.resize(len);
    out.push_back(rec);
  }
  co_close_secq(ctx, q);
  return out;
}

inline QUEUE_ENTRY record_entry(const Bytes& rec) {
  QUEUE_ENTRY e;
  std::memcpy(&e, rec.data(), sizeof e);
  return e;
}

// The request handler main's view in the ordered list: running or not, and
// how many elements are in use.
inline void rh_state(CO_CTX ctx, bool running, uint16_t count = 0) {
  auto* list = static_cast<ORD_CTL*>(co_croca(ctx, 15));
  list->running = running ? 1 : 0;
  list->count = count;
}

// The scheduler's task slot (the first one) as a running scheduler holds
// it, this process standing for it, or empty: what tells the server that
// its scheduler runs.
inline void sched_state(bool running) {
  CO_TASK_SLOT& s = co_task_array()[0];
  std::memset(s.name, 0, sizeof s.name);
  if (running) std::memcpy(s.name, "kvxschd", 7);
  s.pid = running ? ::getpid() : 0;
}

}  // namespace rh_test
