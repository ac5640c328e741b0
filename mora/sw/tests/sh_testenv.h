// Test fixture of the scheduler's steps run in the test's own task: an
// installation, this process as the scheduler (its task name, its TWS), the
// work area, the scheduler's queues open as the scheduler opens them, a
// target table filled by the test, and helpers that put work on the
// schedule and read the queues back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/vector.h"
#include "mora/sw/sh_sched2.h"
#include "mora/sw/tests/sw_testenv.h"

namespace sh_test {

inline constexpr date_time kNoStart = {{0, 0, 0}, {0xFF, 0, 0, 0}};
inline constexpr date_time kNoEnd = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
inline constexpr date_time kLongAgo = {{2001, 1, 1}, {0, 0, 0, 0}};
inline constexpr date_time kFarAhead = {{2098, 1, 1}, {0, 0, 0, 0}};

// A request of the schedule as the tests describe it.
struct Work {
  const char* dest;
  uint16_t type = Q_INSTALL_REQ;
  uint16_t priority = 0;                 // entry priority: 1 makes it HIGH
  date_time not_before = kNoStart;
  date_time not_after = kNoEnd;
  const char* originator = "SRV1";
  uint16_t disconnected = 0;
  uint16_t open_flags = 0;               // type data word of an open request
  uint32_t seq = 1;
};

// An entry as it lies on a queue: the fixed part and its vector chain,
// ended by the end marker.
class Entry {
 public:
  Entry() : bytes_(QE_EMPTY_LEN, 0) {
    co::bytes::store16le(bytes_.data() + QE_FIXED_LEN, CO_V_END);
  }
  QUEUE_ENTRY* get() { return reinterpret_cast<QUEUE_ENTRY*>(bytes_.data()); }
  QUEUE_ENTRY* operator->() { return get(); }
  uint16_t size() const { return static_cast<uint16_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

inline Entry make_entry(const Work& w) {
  Entry e;
  co::bytes::field_put(e->req_id.user, "USER1");
  co::bytes::field_put(e->req_id.server, "SRV1");
  e->req_id.seq_no = w.seq;
  std::strcpy(e->subreq_id, "S1");
  co::bytes::field_put(e->destination, w.dest);
  co::bytes::field_put(e->originator, w.originator);
  e->status = 1;
  e->priority = w.priority;
  e->exec_time_wnd.notbef = w.not_before;
  e->exec_time_wnd.notaft = w.not_after;
  e->category = QE_REQUEST;
  e->type = w.type;
  e->local_origin = 1;
  e->disconnected_status = w.disconnected;
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  e->ng_values[0] = QE_NO_UFID;
  co::bytes::store16le(e->type_data, w.open_flags);
  return e;
}

// Appends a target to the target table, its windows open all day but
// midnight: its index.
inline uint16_t add_tct_target(CO_CTX ctx, const char* name, uint8_t type = SH_CLIENT) {
  SH_TCF* t = sh_tws(ctx)->tcf;
  TGT_CONFIG* e = sh_tgt(t, t->max_tgt);
  std::memset(e, 0, sizeof *e);
  std::strcpy(e->targetname, name);
  e->type = type;
  e->curr_req = SW_NONE;
  e->cm_window_start = e->dstn_window_start = {0, 0, 0, 0};
  e->cm_window_stop = e->dstn_window_stop = {23, 59, 59, 0};
  return static_cast<uint16_t>(t->max_tgt++);
}

// The scheduler's areas and queues as the scheduler opens them, for a task
// of the test that plays the scheduler; its target table holds this
// server's own entry `server` and the local targets `others`, loaded before
// the schedule list is rebuilt from the schedule queue.
inline void open_scheduler(CO_CTX ctx, const char* server, std::initializer_list<const char*> others = {}) {
  SH_TWS* t = sh_tws(ctx);
  t->tcf = sw_tcf(ctx);
  t->daca_cntl = sw_daca_cntl(ctx);
  std::memset(t->daca_cntl, 0, sizeof *t->daca_cntl);
  ASSERT_EQ(sw_create(ctx, &t->sw), 0);
  ASSERT_EQ(co_open_secq(ctx, "KVXSHIPT", &t->input_q, 128, 512, "FX"), 0);
  ASSERT_EQ(co_open_secq(ctx, "KVXSHRDY", &t->ready_q, 128, 512, "FX"), 0);
  ASSERT_EQ(co_open_secq(ctx, "KVXRHIPT", &t->rh_input_q, 128, 512, "F "), 0);
  sw_sched_ctl(ctx)->running = SCHD_STARTING;
  t->tcf->max_tgt = 0;
  add_tct_target(ctx, server);
  for (const char* name : others) add_tct_target(ctx, name);
  std::strcpy(t->server_name, server);
  ASSERT_EQ(sr_init(ctx), 0);
  sw_sched_ctl(ctx)->running = SCHD_RUNNING;
  co_date_time(ctx, &t->now_date, &t->now_time);
}

inline void close_scheduler(CO_CTX ctx) {
  SH_TWS* t = sh_tws(ctx);
  for (CO_QUEUE_REC* q : {t->sched_q, t->input_q, t->ready_q, t->rh_input_q})
    if (q != nullptr) co_close_secq(ctx, q);
  sw_sched_ctl(ctx)->running = SCHD_STOPPED;
  sw_destroy(ctx, &t->sw, 1);
}

// The records of a queue from its head.
inline std::vector<std::vector<uint8_t>> records(CO_CTX ctx, CO_QUEUE_REC* q) {
  std::vector<std::vector<uint8_t>> out;
  for (uint16_t recid = SECQ_START;;) {
    std::vector<uint8_t> buf(SH_MAX_ENTRY);
    uint16_t len = SH_MAX_ENTRY;
    if (co_getnxt_secq(ctx, q, buf.data(), &len, &recid, nullptr) != 0) return out;
    buf.resize(std::max<size_t>(len, sizeof(QUEUE_ENTRY)));
    out.push_back(std::move(buf));
  }
}
inline const QUEUE_ENTRY& as_entry(const std::vector<uint8_t>& r) {
  return *reinterpret_cast<const QUEUE_ENTRY*>(r.data());
}

class ShTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open_scheduler(ctx_, "SRV1");
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHTST", &src_, 128, 512, "DX"), 0);
  }
  void TearDown() override {
    co_close_secq(ctx_, src_);
    close_scheduler(ctx_);
    coi_term_task(ctx_, 0);
  }

  SH_TWS* tws() const { return sh_tws(ctx_); }
  SCHED_CTL* sc() const { return tws()->sched_ctl; }
  TGT_CONFIG* target(uint16_t i) const { return sh_tgt(tws()->tcf, i); }
  SR_LISTELT* elem(uint16_t i) const { return sr_elem(sc(), i); }
  size_t count_in_log(const std::string& text) const { return sw_test::count_in(inst_.log(), text); }
  uint16_t add_target(const char* name, uint8_t type = SH_CLIENT) { return add_tct_target(ctx_, name, type); }

  // Puts a waiting request on the schedule: its list element.
  uint16_t schedule(const Work& w) {
    Entry e = make_entry(w);
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, src_, e.get(), e.size(), &recid, nullptr), 0);
    EXPECT_EQ(sr_add(ctx_, e.get(), src_, e.size(), recid), 0);
    for (uint16_t i = 0; i < sc()->dim; ++i)
      if ((elem(i)->flags & SR_INUSE) && elem(i)->req_id.seq_no == w.seq) return i;
    ADD_FAILURE() << "no element for " << w.seq;
    return SW_NONE;
  }
  std::vector<std::vector<uint8_t>> records(CO_QUEUE_REC* q) { return sh_test::records(ctx_, q); }

  msg_test::Install inst_{sw_test::kConfig};
  CO_CTX ctx_ = co_init_task("kvxschd", SH_TWS_SIZE, 1);
  CO_QUEUE_REC* src_ = nullptr;
};

}  // namespace sh_test
