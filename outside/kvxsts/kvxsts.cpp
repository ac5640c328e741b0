// The server-to-server task program, a stand-in (README.md): serves one
// connection queue of the scheduler's work area to its end.
//
// Locks: every use of the work area, of the list elements and of the
// schedule records they name is made with the work-area lock held; the
// lock is given back between two elements, so that the scheduler's passes
// go on while a queue is served.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/start/start.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/sw/sw.h"
#include "platform/install.h"
#include "platform/sysinfo.h"

namespace {

constexpr uint16_t kStExpired = 4;
constexpr uint16_t kStCompleted = 6;
constexpr uint16_t kMaxEntry = 65532;
constexpr useconds_t kStopPollUs = 100'000;

bool scripted(const char* key, const char* conn) {
  const std::optional<std::string> value = plat::platform_setting("kvxsts", key);
  return value && *value == conn;
}

// The task's place in sts_tasks and its hold on the queue it serves, given
// back on every way out.
class Service {
 public:
  Service(CO_CTX ctx, SW_HANDLE* h) : ctx_(ctx), h_(h) {}
  ~Service() {
    if (!counted_ || sw_lock(ctx_, h_) != 0) return;
    --h_->seg->sts_tasks;
    if (SW_QUEUE* q = serving_ ? sw_get_q_ptr(ctx_, h_, &id_) : nullptr; q != nullptr && !failed_) {
      q->q_flags &= ~SW_QF_ACTIVE;
      q->curr_entry = SW_NONE;
      sw_state_change(ctx_, h_, &id_);
    }
    sw_unlock(ctx_, h_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Counts the task in and takes the next queue: false when there is none.
  bool take_queue() {
    if (sw_lock(ctx_, h_) != 0) return false;
    ++h_->seg->sts_tasks;
    counted_ = true;
    if (sw_what_q_next(ctx_, h_, &id_) == 0) {
      sw_get_q_ptr(ctx_, h_, &id_)->q_flags |= SW_QF_ACTIVE;
      sw_state_change(ctx_, h_, &id_);
      serving_ = true;
    }
    sw_unlock(ctx_, h_);
    return serving_;
  }
  const char* name() const { return id_.q_name; }

  void fail() {
    if (sw_lock(ctx_, h_) != 0) return;
    if (SW_QUEUE* q = sw_get_q_ptr(ctx_, h_, &id_)) q->q_flags |= SW_QF_FAILED;
    failed_ = true;
    sw_unlock(ctx_, h_);
  }

  // Serves the next element: false when the queue has none left, or when
  // its record cannot be read (the queue is then marked failed and the
  // element stays on it).
  bool serve_next(CO_QUEUE_REC* sched_q, std::ofstream& record) {
    if (sw_lock(ctx_, h_) != 0) return false;
    const uint16_t elem = sw_geth_q(ctx_, h_, &id_);
    const bool served = elem != SW_NONE && serve(elem, sched_q, record);
    sw_unlock(ctx_, h_);
    return served;
  }

 private:
  bool serve(uint16_t elem, CO_QUEUE_REC* sched_q, std::ofstream& record) {
    SR_LISTELT& e = *sr_elem(sw_sched_ctl(ctx_), elem);
    SW_QUEUE* q = sw_get_q_ptr(ctx_, h_, &id_);
    std::string buf(kMaxEntry, '\0');
    uint16_t len = kMaxEntry;
    togen tg{};
    if (co_getelt_secq(ctx_, sched_q, buf.data(), &len, e.recptr, &tg) != 0) {
      q->q_flags |= SW_QF_FAILED;
      failed_ = true;
      return false;
    }
    e.flags |= SR_STARTED;
    q->curr_entry = elem;
    auto* entry = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
    const bool expired = sw_in_exec_wnd(ctx_, &e.exec_time_wnd) == SW_WINDOW_SHUT;
    if (!expired) {
      record << id_.q_name << ' ' << e.request_no << ' ' << e.priority << ' ' << entry->type << '\n';
      record.flush();
    }
    entry->status = expired ? kStExpired : kStCompleted;
    co_update_secq(ctx_, sched_q, entry, len, e.recptr);
    sw_unlnk_q_entry(ctx_, h_, elem);
    e.flags |= expired ? SR_EXPIRED : SR_COMPLETED;
    sw_add_to_tail(ctx_, h_, &h_->seg->comp_chain, elem);
    return true;
  }

  CO_CTX ctx_;
  SW_HANDLE* h_;
  SW_Q_ID id_{};
  bool counted_ = false, serving_ = false, failed_ = false;
};

void wait_for_stop(CO_CTX ctx) {
  for (uint16_t stop = 0; stop == 0; usleep(kStopPollUs))
    if (co_get_signal(ctx, EV_SHUT, &stop) != 0) return;
}

uint16_t sts_main(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  SW_HANDLE h{};
  if (sw_open(ctx, &h) != 0) return 1;
  CO_QUEUE_REC* sched_q = nullptr;
  if (co_open_secq(ctx, "KVXSHSCH", &sched_q, 128, 512, "D ") != 0) {
    sw_close(ctx, &h);
    return 1;
  }
  {
    Service service(ctx, &h);
    if (service.take_queue()) {
      co_trc2(ctx, 2, TRC_SW, "kvxsts", "Serving connection %s", service.name());
      if (scripted("hang", service.name())) {
        wait_for_stop(ctx);
      } else if (scripted("fail", service.name())) {
        service.fail();
      } else {
        std::ofstream record(plat::install_dir() + "/kvxsts.record", std::ios::app);
        while (service.serve_next(sched_q, record)) {
        }
      }
    }
  }
  co_close_secq(ctx, sched_q);
  sw_close(ctx, &h);
  return 0;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxsts", sts_main, 4096, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
