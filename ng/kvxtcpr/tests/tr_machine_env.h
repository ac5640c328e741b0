// Fixture of the receiver's machines run on their own: CONNA's receiving
// registry anew (next MU_ID 100), its entries and their secure-list
// elements made by this process (the router), and a receiver's task in a
// forked child that runs one machine, optionally over a conversation that
// the scripted partner opened with it. What the machine left (registry,
// secure list, CMU queue, log) is read back here.
#pragma once
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tu_mu.h"
#include "ng/common/tu_tcp.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"

namespace tr_test {

using Bytes = std::vector<uint8_t>;

// How the partner answers the receiver's ERROR.
enum class Answer {
  none,         // no conversation: the machine signals nothing
  takes,        // REVERSE after the ERROR (the receiver may now send)
  fails,        // the connection closes after the ERROR
  deallocates,  // DEALLOC where the ERROR would be answered
  errs,         // the turn handed to the receiver (REVERSE), then an ERROR of
                // its own in answer to the receiver's
};
inline const char* to_string(Answer a) {
  static constexpr const char* kNames[] = {"none", "takes", "fails", "deallocates", "errs"};
  return kNames[static_cast<int>(a)];
}

// What a child's receiver starts with.
struct Unit {
  int32_t mu_id = 0;
  int16_t instance = 1;
  uint32_t sense = 0;
  uint16_t held = TU_NONE16;  // the secure-list element the task holds
  uint16_t kind = TR_MU_DTMU;
};

// A queued REMU's fields.
struct Remu {
  int retry = -1;
  int32_t mu_id = 0;
  int16_t instance = 0;
  std::string report;
};
inline Remu remu_of(const std::string& text) {
  const Bytes b = tu_test::unhex(text);
  Remu r;
  if (b.size() < 7 || b[2] != 0x15 || b[3] != 0x77) return r;
  const size_t prefix = co::bytes::load16be(b.data());
  r.retry = b[6];
  if (b[7] == 0x06 && b[8] == 0x03) {
    r.mu_id = static_cast<int32_t>(co::bytes::load32be(&b[9]));
    r.instance = static_cast<int16_t>(co::bytes::load16be(&b[15]));
  }
  r.report = tu_test::hex(b.data() + prefix, b.size() - prefix);
  return r;
}

class TrMachineTest : public TrTest {
 protected:
  void SetUp() override {
    TrTest::SetUp();
    fresh();
  }

  // The receiving registry anew: no entries, next MU_ID 100, no
  // resynchronisation due.
  void fresh(int32_t next = 100) { receive_registry_anew(next, kTcp); }
  // A secure-list element of `kind` whose received position is
  // `last_struct`/`last_byte` and which holds no object files: its id.
  uint16_t element(uint16_t kind = SL_KIND_DIST, uint16_t last_struct = SL_LLID_DEST,
                   uint32_t last_byte = MU_NO_LAST_BYTE) {
    Bytes e(SL_HDR_LEN, 0);
    for (uint16_t off : {SL_FURTHER_OBJ, SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ}) std::memset(&e[off], 0xFF, 12);
    co::bytes::store16le(&e[SL_FORMAT], 1);
    co::bytes::store16le(&e[SL_KIND], kind);
    co::bytes::store16le(&e[SL_LAST_STRUCT], last_struct);
    co::bytes::store32le(&e[SL_LAST_BYTE], last_byte);
    uint16_t id = TU_NONE16;
    togen tg{};
    EXPECT_EQ(tu_sl_add(ctx(), t()->sl_q, e.data(), SL_HDR_LEN, &id, &tg), 0);
    return id;
  }
  bool has_element(uint16_t id) {
    Bytes buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    return co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, id, nullptr) == 0;
  }
  // An entry for `mu_id` in `state`, naming element `elid`.
  void entry(int32_t mu_id, uint16_t state, int16_t instance = 1, uint16_t elid = TU_NONE16) {
    int32_t row = -1;
    ASSERT_EQ(tu_muid_receive(ctx(), kTcp, TU_RECEIVE, rcv(), mu_id, instance, &row), 0);
    TU_MUID_ROW image{};
    image.state = state;
    image.instance = instance;
    image.sl_elid = elid;
    uint16_t mask = MU_UPD_STATE | MU_UPD_INSTANCE;
    if (elid != TU_NONE16) {
      uint8_t buf[SL_HDR_LEN];
      uint16_t len = sizeof buf;
      ASSERT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf, &len, elid, &image.sl_togen), 0);
      mask |= MU_UPD_SL;
    }
    ASSERT_EQ(tu_muid_update(ctx(), kTcp, TU_RECEIVE, rcv(), mu_id, row, mask, &image), 0);
  }
  TU_MUID_ROW state_of(int32_t mu_id) {
    int32_t row = -1;
    tu_muid_find(ctx(), kTcp, TU_RECEIVE, rcv(), mu_id, &row);
    TU_MUID_ROW r{};
    tu_muid_inspect(ctx(), kTcp, TU_RECEIVE, rcv(), mu_id, row, &r);
    return r;
  }
  void require_resynch() { tu_muid_reg_flag(ctx(), kTcp, TU_RECEIVE, rcv(), MU_REG_RESET_PENDING, 0, nullptr); }
  // The queued control MUs as hex, removed from the queue.
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kTcp, TU_RECEIVE, rcv(), &len, data, &index) == TU_CMUQ_DONE) {
      out.push_back(tu_test::hex(data, len));
      tu_cmuq_remove(ctx(), kTcp, TU_RECEIVE, rcv(), 0, index);
    }
    return out;
  }

  // Runs `machine` in a receiver's task of its own for `u`: its result, or
  // -1 when it gave none (the set-up failed, or the program ended), with the
  // child's exit code in `exit_code_`. With a
  // conversation the partner opens it first and answers the ERROR as `a`
  // says; `error_seen` tells whether the receiver signalled one.
  int run(const Unit& u, const std::function<uint16_t(CO_CTX)>& machine, Answer a = Answer::none,
          bool* error_seen = nullptr) {
    std::thread partner;
    const int sock = a != Answer::none ? peer_.pair() : -1;
    // The result crosses to this process in a shared page: an exit code
    // holds 8 bits.
    void* page = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int* result = static_cast<int*>(page);
    *result = -1;
    const int partner_end = peer_.fd();
    const pid_t pid = msg_test::start_task_child("kvxtcpr", TR_TWS_SIZE, [&](CO_CTX c) {
      // The partner's end is the partner's alone: its close must reach the task.
      if (partner_end >= 0) ::close(partner_end);
      if (tu_open_chain(c, TU_RECEIVE) != 0 || tu_get_free_q(c) != 0) return 90;
      if (!prepare(c, u, sock, a)) return 91;
      *result = machine(c);
      return 0;
    });
    // The partner starts once the task is forked: a child forked while the
    // partner's TLS end allocates could inherit the allocator's lock held.
    if (a != Answer::none) partner = std::thread([this, a, error_seen] { answer(a, error_seen); });
    if (sock >= 0) ::close(sock);
    exit_code_ = msg_test::wait_child(pid);
    if (partner.joinable()) partner.join();
    peer_.close();
    const int out = *result;
    ::munmap(page, sizeof(int));
    return out;
  }
  // Whether the receiver closed the conversation after the partner's
  // answer to its ERROR (Answer::errs).
  bool ended_ = false;
  int exit_code_ = 0;

  // The error REMU's condition report: the basic report of `sense`.
  static std::string basic_report(uint32_t sense) {
    uint8_t r[TU_RPT_INFO_LEN];
    tu_rpt_info(sense, r);
    return tu_test::hex(r, sizeof r);
  }

 private:
  static bool prepare(CO_CTX c, const Unit& u, int sock, Answer a) {
    static uint8_t conv[TU_CONV_BUF], entry[SL_MAX_LEN], report[TR_SNACR_BUFFER];
    TR_TWS* w = tr_tws(c);
    TU_TASK* t = &w->tu;
    t->conn = kTcp;
    t->conv_buf = conv;
    t->entry_buf = entry;
    t->rpt_info = report;
    t->mu_id = u.mu_id;
    t->instance = u.instance;
    t->muid_row = -1;
    if (u.mu_id != 0) tu_muid_find(c, kTcp, TU_RECEIVE, t->dir_sem, u.mu_id, &t->muid_row);
    w->mu_kind = u.kind;
    w->agt_fd = -1;
    if (u.sense != 0) tr_build_snacr(c, u.sense, nullptr, 0, nullptr, 0, nullptr, 0);
    if (u.held != TU_NONE16) {
      t->loaded_len = SL_MAX_LEN;
      if (tu_sl_getelt(c, t->sl_q, entry, &t->loaded_len, u.held, &t->loaded_togen) != 0) return false;
      t->loaded_elid = u.held;
    }
    if (sock < 0) return true;
    tu_tcp_start(c, -1, sock);
    if (tu_accept_conv(c) != TU_EV_OK) return false;
    return a != Answer::errs || tu_rcv_buf_mgr(c, TU_EV_RECEIVE) == TU_EV_CHANGE_DIRECTION;
  }
  // The partner: opens the conversation, then answers the receiver's ERROR.
  void answer(Answer a, bool* error_seen) {
    using namespace tcp_peer;
    using namespace tu_tcp;
    while (peer_.fd() < 0) std::this_thread::yield();
    peer_.send(init(MSG_ALLOC, kPartner, kOwn, 0));
    peer_.read_init();
    // A receiving side may report its error only at a CHECK, a REVERSE or
    // an ERROR of its partner; a sending side at once.
    const uint16_t first = a == Answer::deallocates ? MSG_DEALLOC : a == Answer::errs ? MSG_REVERSE : MSG_CHECK;
    peer_.send(control(first));
    if (a == Answer::deallocates) return;
    const bool seen = peer_.read_control() == MSG_ERROR;
    if (error_seen) *error_seen = seen;
    if (a == Answer::fails) return peer_.close();
    if (a == Answer::takes) {
      peer_.send(control(MSG_REVERSE));
      peer_.closed(3000);
      return;
    }
    // The receiver takes the answer as the partner's own error and hands
    // the turn back; what it does then is the test's.
    peer_.send(control(MSG_ERROR));
    if (peer_.read_control() == MSG_REVERSE) ended_ = peer_.closed();
  }
};

}  // namespace tr_test
