// A stand-in for the processing task kvxrhpt, for the tests and the
// benchmark of kvxrhmn (never installed). It keeps the processing task's
// side of the hand-over: at start it takes the processing event with
// time-out 0, sets the check event and logs KVXRQ095I; then it waits on the
// processing event in slices of 20000 ms and stops on EV_RHEND 4 or EV_SHUT
// 3 or 4. When woken it takes the admin lock, finds the element whose
// record the list's recptr names, reads that record from KVXRHORD, and
// leaves its result: status 18 becomes 33, 65 or 67 becomes 66 (a failing
// ret_code of 4, 5, 6 or 32 leaves the status as it is), with the scripted
// ret_code and flags; then it sets the check event.
//
// Files in the installation directory ($kvxcfg):
//   rhpt.pid     its process id, written at start
//   rhpt.script  read for each element: lines "SEQ RET_CODE FLAGS [DELAY_MS
//                [before]]" for the request of sequence number SEQ; others
//                get 0, 1 (released), 0. The delay comes after the result is
//                left in the element, or with "before" ahead of it (the
//                element stays in the status it was handed over in while the
//                task holds it). "SEQ die": the task ends with exit code 3
//                as it takes that request, every time
//   rhpt.die     there at its start: it ends with exit code 3 at once
//   rhpt.seen    one line "SEQ STATUS" per element taken, with its status then
// KVX_TEST_RHPT=silent: it starts but never reports.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"
#include "tests/support/handshake.h"

namespace {

struct Result {
  uint16_t ret_code = 0;
  uint32_t flags = RQ_FLAG_RELEASED;
  unsigned delay_ms = 0;
  bool delay_before = false;
  bool die = false;
};

std::string in_installation(const char* name) { return std::string(std::getenv("kvxcfg")) + "/" + name; }

std::map<uint32_t, Result> read_script() {
  std::map<uint32_t, Result> script;
  std::ifstream in(in_installation("rhpt.script"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    uint32_t seq = 0;
    Result r;
    if (!(words >> seq)) continue;
    if (line.find(" die") != std::string::npos) {
      r.die = true;
      script[seq] = r;
      continue;
    }
    if (!(words >> r.ret_code >> r.flags)) continue;
    std::string when;
    words >> r.delay_ms >> when;
    r.delay_before = when == "before";
    script[seq] = r;
  }
  return script;
}

bool stop_asked(CO_CTX ctx) {
  uint16_t value = 0;
  if (co_get_signal(ctx, EV_RHEND, &value) == 0 && value == 4) return true;
  value = 0;
  return co_get_signal(ctx, EV_SHUT, &value) == 0 && (value == 3 || value == 4);
}

bool failing(uint16_t ret_code) { return ret_code == 4 || ret_code == 5 || ret_code == 6 || ret_code == 32; }

// Works on the element named by the list's recptr; the delay of its script.
unsigned work(CO_CTX ctx, CO_QUEUE_REC* ord_q) {
  const std::map<uint32_t, Result> script = read_script();
  RQ_TWS* tws = rq_tws(ctx);
  rq_lock(ctx);
  auto* list = static_cast<ORD_CTL*>(co_croca(ctx, 15));
  uint16_t prev = 0, index = 0;
  unsigned delay = 0;
  if (rq_search_recid(ctx, list->recptr, &prev, &index) == 1) {
    ORD_ELEM& e = list->elem[index];
    uint16_t len = RQ_MAX_RECORD;
    co_getelt_secq(ctx, ord_q, tws->first_entry, &len, e.recptr, nullptr);
    auto it = script.find(e.req_id.seq_no);
    const Result r = it == script.end() ? Result{} : it->second;
    std::ofstream(in_installation("rhpt.seen"), std::ios::app) << e.req_id.seq_no << ' ' << e.status << '\n';
    if (r.die) ::_exit(3);
    if (r.delay_before) {
      // Held without the admin lock, as the processing task works.
      rq_unlock(ctx);
      std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
      rq_lock(ctx);
      if (rq_search_recid(ctx, list->recptr, &prev, &index) != 1) {
        rq_unlock(ctx);
        return 0;
      }
    }
    ORD_ELEM& held = list->elem[index];
    held.ret_code = r.ret_code;
    if (!failing(r.ret_code)) {
      held.flags = r.flags;
      if (held.status == 18) held.status = 33;
      else if (held.status == 65 || held.status == 67) held.status = 66;
    }
    if (!r.delay_before) delay = r.delay_ms;
  }
  rq_unlock(ctx);
  return delay;
}

uint16_t standin(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  kvx_test::hand_over_file(in_installation("rhpt.pid"), std::to_string(::getpid()) + '\n');
  if (std::ifstream(in_installation("rhpt.die"))) ::_exit(3);
  rq_init(ctx);
  CO_SEM_REC *check = nullptr, *proc = nullptr;
  co_open_sema4(ctx, "RQ_Check_Proc_Task_Sema", &check, 1, CO_SEM_EVENT);
  co_open_sema4(ctx, "RQ_Processing_Task_Sema", &proc, 1, CO_SEM_EVENT);
  CO_QUEUE_REC* ord_q = nullptr;
  co_open_secq(ctx, "KVXRHORD", &ord_q, 128, 512, "DX");
  const char* mode = std::getenv("KVX_TEST_RHPT");
  const bool silent = mode && std::string(mode) == "silent";
  if (!silent) {
    co_req_sema4(ctx, proc, 0);
    co_clear_sema4(ctx, check);
    co_log2(ctx, KVXRQ095I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
  for (;;) {
    uint16_t rc = co_req_sema4(ctx, proc, 20000);
    if (stop_asked(ctx)) return 0;
    if (rc != 0 || silent) continue;
    unsigned delay = work(ctx, ord_q);
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    co_clear_sema4(ctx, check);
  }
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxrhpt", standin, RQ_TWS_SIZE, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
