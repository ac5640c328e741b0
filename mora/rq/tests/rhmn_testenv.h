// Test fixture of the request handler: a server installation with
// communications (its own target record written by kvxdbini before any
// other attach), a sense-code table, a routing table and an SNA/DS
// configuration; a task of the test process with the request handler's
// work space, started when the test asks; kvxrhmn started as a real process
// from beside the processing task's stand-in, which it then starts; entries put on KVXRHIPT or
// straight into KVXRHORD; and waits on the log, the ordered list and the
// stand-in's record of what it took.
//
// One test per process: ctest runs each test in its own process.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/rq/tests/rq_testenv.h"
#include "platform/process.h"

namespace rhmn_test {

namespace fs = std::filesystem;
using rq_test::Entry;
using rq_test::make_id;
using rq_test::when;

inline std::string bin() { return std::getenv("KVX_BIN"); }
inline std::string standin_dir() { return bin() + "/../tests/rhpt_standin"; }

// Polls `done` every 10 ms for at most `seconds`.
inline bool wait_until(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gone: no such process, or one that has ended and waits to be reaped (a
// task whose main died is the child of whoever reaps orphans, which may be
// slow to).
inline bool process_gone(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
  const std::string stat = msg_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") == 0;
}

// A server or target address, RGN and REN padded with NUL bytes.
inline RGN_REN rr(const char* rgn, const char* ren) {
  RGN_REN out{};
  co::bytes::field_put_padded(out.rgn, rgn, '\0');
  co::bytes::field_put_padded(out.ren, ren, '\0');
  return out;
}

inline std::string text(const RGN_REN& r) {
  return std::string(co::bytes::field_get(r.rgn)) + "." + std::string(co::bytes::field_get(r.ren));
}

// An address list (V_ADDRESS_LIST data): its head, and per block a server
// whose one target has the server's REN.
struct Addresses {
  RGN_REN origin{}, report_to{};
  std::vector<RGN_REN> blocks;
  RGN_REN originator{}, source{}, int_source{};
  std::vector<uint8_t> bytes() const {
    V_ADDRESS_HEAD head{};
    head.origin = origin;
    head.report_to = report_to;
    head.originator = originator;
    head.source = source;
    head.int_source = int_source;
    head.count = static_cast<uint16_t>(blocks.size());
    std::vector<uint8_t> out(sizeof head);
    std::memcpy(out.data(), &head, sizeof head);
    for (const RGN_REN& b : blocks) {
      V_ADDR_STRUCT block{};
      block.server = b;
      block.count = 1;
      const auto* p = reinterpret_cast<const uint8_t*>(&block);
      out.insert(out.end(), p, p + sizeof block);
      out.insert(out.end(), b.ren, b.ren + 8);
    }
    return out;
  }
  void add_to(CO_CTX ctx, Entry& e) const {
    auto b = bytes();
    rq_add_v_addrlist(ctx, &e.q(), e.cap(), b.data(), static_cast<uint16_t>(b.size()));
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one request handler test per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    write_cfg("SERVER_WITH_COMMS");
    ASSERT_EQ(std::system((bin() + "/kvxdbini > /dev/null 2>&1").c_str()), 0);
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n");
    write_routes("NET2.SRV2 CONN2\n");
    msg_test::write_file(dir() / "db" / "snadscfg", "ORIGIN HOP COUNT: 7\n");
    ::setenv("PATH", (standin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    // The copy of kvxrhmn beside the stand-in takes its libraries from bin/.
    ::setenv("LD_LIBRARY_PATH", bin().c_str(), 1);
  }
  void TearDown() override {
    stop_all();
    end_task();
    inst_.reset();
  }

  void write_cfg(const std::string& configuration) {
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("WORKSTATION NAME: SRV1\nFILE PATH: " + dir().string() +
                                          "/\nCONFIGURATION: " + configuration +
                                          "\nSERVER: SRV1 TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\n"
                                          "TARGET ADDRESS: NET1\nTARGET MODE: PUSH\n"));
  }
  void write_routes(const std::string& routes) {
    msg_test::write_file(dir() / "db" / "routetab", "NETWORK PROTOCOL: TCP/IP\n" + routes);
  }
  void script(const std::string& lines) { msg_test::write_file(dir() / "rhpt.script", lines); }

  void start_task() { ctx_ = co_init_task("rhmntest", RQ_TWS_SIZE, 1); }
  void end_task() {
    if (ipt_) co_close_secq(ctx_, ipt_);
    if (ord_) co_close_secq(ctx_, ord_);
    ipt_ = ord_ = nullptr;
    if (ctx_) coi_term_task(ctx_, 0);
    ctx_ = nullptr;
  }
  CO_CTX ctx() const { return ctx_; }
  RQ_TWS* tws() const { return rq_tws(ctx_); }
  fs::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  size_t count_in_log(const std::string& text) const {
    std::string l = log();
    size_t n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  // A request, report or command of the local server, due since 2020.
  static Entry entry(uint16_t category, uint16_t type, uint32_t seq, uint16_t status = 17) {
    Entry e(category, type);
    e.q().req_id = make_id("USER1", "SRV1", seq);
    e.q().sched_date_time = when(2020, 1, 1, 0);
    e.q().status = status;
    return e;
  }
  // The test task's handle of the input or ordered queue, opened once.
  CO_QUEUE_REC* queue(const std::string& name) {
    CO_QUEUE_REC*& q = name == "KVXRHIPT" ? ipt_ : ord_;
    if (!q) {
      EXPECT_EQ(co_open_secq(ctx_, name.c_str(), &q, 128, 512, name == "KVXRHIPT" ? "F " : "DX"), 0);
    }
    return q;
  }
  void put_on(const std::string& name, Entry& e) {
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx_, queue(name), e.buf.data(), e.size(ctx_), &recid, nullptr), 0);
  }
  void put(Entry& e) { put_on("KVXRHIPT", e); }
  void put_ordered(Entry& e) { put_on("KVXRHORD", e); }
  size_t records(const std::string& name) {
    std::vector<uint8_t> buf(RQ_ENTRY_BUF_LEN);
    size_t n = 0;
    for (uint16_t recid = SECQ_START;; ++n) {
      uint16_t len = RQ_MAX_RECORD;
      if (co_getnxt_secq(ctx_, queue(name), buf.data(), &len, &recid, nullptr) != 0) break;
    }
    return n;
  }
  ORD_CTL* list() const { return reinterpret_cast<ORD_CTL*>(croca->ord_ctl); }

  // The main program the test starts: the copy beside the stand-in, so that
  // it starts the stand-in as its processing task.
  virtual std::string rhmn_program() const { return alone_.empty() ? standin_dir() + "/kvxrhmn" : alone_; }
  // A copy of kvxrhmn in a folder without any kvxrhpt, started from then on.
  void run_main_alone() {
    fs::create_directories(dir() / "alone");
    alone_ = (dir() / "alone" / "kvxrhmn").string();
    fs::copy_file(bin() + "/kvxrhmn", alone_, fs::copy_options::overwrite_existing);
  }
  // Starts kvxrhmn and, unless told otherwise, waits for its start message.
  void start_rhmn(bool wait_started = true) {
    const size_t started = count_in_log("KVXRQ001I");
    ASSERT_EQ(rhmn_.spawn(rhmn_program(), {}), 0);
    if (wait_started) {
      ASSERT_TRUE(wait_until([&] { return count_in_log("KVXRQ001I") > started; })) << log();
    }
  }
  int wait_rhmn(int seconds = 20) {
    int code = -1;
    return rhmn_.wait(seconds * 1000, code) == 0 ? code : -1;
  }
  pid_t standin_pid() const {
    std::string text = msg_test::read_file(dir() / "rhpt.pid");
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }
  // The stand-in's lines "SEQ STATUS", in the order it took them.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    std::istringstream in(msg_test::read_file(dir() / "rhpt.seen"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Ends both programs: SIGKILL, as a crash would.
  void kill_all() {
    rhmn_.terminate();
    int code = 0;
    rhmn_.wait(10000, code);
    pid_t pt = standin_pid();
    if (pt > 0) ::kill(pt, SIGKILL);
    wait_until([&] { return process_gone(pt); });
    fs::remove(dir() / "rhpt.pid");
  }
  // Ends both programs through the shutdown signal, or kills them.
  void stop_all() {
    if (rhmn_.pid() > 0 && ctx_) {
      co_set_signal(ctx_, EV_SHUT, 4);
      wait_rhmn(10);
    }
    kill_all();
  }

  plat::Process rhmn_;

 private:
  std::string alone_;
  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  CO_QUEUE_REC* ipt_ = nullptr;
  CO_QUEUE_REC* ord_ = nullptr;
};

}  // namespace rhmn_test
