// Test fixture of the request-queue library: an installation of the test's
// own (qlon.cfg with FILE PATH there, a server without communications, the
// database directory "db"), a task of the test process with the request
// handler's work space, queue entries built from a few fields, and forked
// children that run with a task of their own in the same installation.
//
// One test per process (the base library keeps its shared areas mapped for
// the life of the process): ctest runs each test in its own process.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/tests/secq_testenv.h"
#include "mora/co/vector.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"
#include "platform/test_install.h"

namespace rq_test {

namespace fs = std::filesystem;

// A queue entry in a buffer of the longest record, built as the builders
// do: the fixed part and the end marker cleared, the marker at 5216.
struct Entry {
  std::vector<uint8_t> buf = std::vector<uint8_t>(QE_MAX_LEN);
  Entry() {
    uint16_t end[2] = {0xFFFF, 0};
    std::memcpy(&buf[QE_FIXED_LEN], end, 4);
  }
  Entry(uint16_t category, uint16_t type) : Entry() {
    q().category = category;
    q().type = type;
  }
  QUEUE_ENTRY& q() { return *reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }
  uint32_t cap() const { return static_cast<uint32_t>(buf.size()); }
  uint16_t size(CO_CTX ctx) {
    uint16_t s = 0;
    rq_q_entry_recsize(ctx, &q(), cap(), &s);
    return s;
  }
  uint16_t u16(size_t off) const {
    uint16_t v;
    std::memcpy(&v, &buf[off], 2);
    return v;
  }
  void put16(size_t off, uint16_t v) { std::memcpy(&buf[off], &v, 2); }
};

inline void set_text(char* field, size_t width, const std::string& s) {
  co::bytes::field_put_padded(field, width, s, '\0');
}

inline ::req_id make_id(const std::string& user, const std::string& server, uint32_t seq, uint16_t rec = 0) {
  ::req_id id{};
  set_text(id.user, sizeof id.user, user);
  set_text(id.server, sizeof id.server, server);
  id.seq_no = seq;
  id.recursion_no = rec;
  return id;
}

inline date_time when(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi = 0, uint8_t s = 0) {
  return {{y, mo, d}, {h, mi, s, 0}};
}

inline ORD_CTL* list() { return reinterpret_cast<ORD_CTL*>(croca->ord_ctl); }

// The used list's element indexes in list order.
inline std::vector<uint16_t> used(const ORD_CTL* l = list()) {
  std::vector<uint16_t> out;
  for (uint16_t i = l->head; i != RQ_NO_ELEM && out.size() <= RQ_ORD_MAX; i = l->elem[i].next) out.push_back(i);
  return out;
}

class RqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one request-queue test per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + dir().string() + "/\nCONFIGURATION: SERVER_NO_COMMS\n" +
                                          cfg_lines()));
    fs::create_directories(dir() / "db");
    ctx_ = co_init_task("rqtest", RQ_TWS_SIZE, 1);
  }
  void TearDown() override {
    if (ctx_) coi_term_task(ctx_, 0);
    ctx_ = nullptr;
    inst_.reset();
  }
  virtual std::string cfg_lines() const { return ""; }

  CO_CTX ctx() const { return ctx_; }
  RQ_TWS* tws() const { return rq_tws(ctx_); }
  fs::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  size_t count_in_log(const std::string& text) const {
    std::string l = log();
    size_t n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  // Runs `body` in a forked child with a task of its own: its exit code,
  // or 128 + signal.
  static int in_child(const std::function<int(CO_CTX)>& body) {
    return msg_test::in_task_child("rqchild", RQ_TWS_SIZE, body);
  }
  // The same, started and left running: its pid (wait_child waits for it).
  static pid_t start_child(const std::function<int(CO_CTX)>& body) {
    return msg_test::start_task_child("rqchild", RQ_TWS_SIZE, body);
  }
  static int wait_child(pid_t pid) { return msg_test::wait_child(pid); }
  // A child's mark, written with msg_test::hand_over_file.
  static bool wait_file(const fs::path& p) { return msg_test::wait_file(p); }

 private:
  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
};

}  // namespace rq_test
