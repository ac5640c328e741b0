// Test fixture of the change-management process: an agent installation
// ("ws1", whose server is "srv1") with its database and own target record,
// a task "kvxcmps" with the process's work area, and the scripted block peer
// as its server: 'ON' answers "srv1", 'RR' hands out the requests a test
// queues (0x3005, the link lost, when none is left), 'PR', 'AE' and 'OF'
// are recorded and answered 0, and 'QE' and 'GL' find no record unless
// scripted.
//
// Requests are records of the server's queue-entry layout built by Req.
// One test per process (ctest runs each alone).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/cmps.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_api.h"
#include "mora/cc/tests/cf_fixture.h"
#include "mora/sf/tests/sf_testenv.h"
#include "tests/support/rb_peer.h"

namespace cmps_test {

namespace bytes = co::bytes;
namespace fs = std::filesystem;

inline constexpr uint16_t kXport = 0x3005;

// A request as the server sends it: its togen and its record.
struct Req {
  uint16_t token = 0;
  uint32_t gen = 1;
  std::vector<uint8_t> rec = std::vector<uint8_t>(QE_EMPTY_LEN, 0);
  // Not a request: the server has no work at this point of the list, so
  // the agent's session ends there and its next one takes what follows.
  bool no_work = false;
  static Req none() {
    Req r(0, 0);
    r.no_work = true;
    return r;
  }

  Req(uint16_t type, uint16_t tok) : token(tok) {
    set16(CMPS_RQ_TYPE, type);
    set16(CMPS_RQ_CATEGORY, 2);
    set32(CMPS_RQ_SEQNO, 100 + tok);
    text(CMPS_RQ_REQID, "alice");
    text(CMPS_RQ_REQID + 16, "srv1");
    text(CMPS_RQ_ORIGINATOR, "admin");
    text(CMPS_RQ_DEST, "ws1");
    text(484, "ws1");  // the target the request is for
    set16(QE_FIXED_LEN, CO_V_END);  // the vector chain: its end marker only
    // Due and expiry not set unless a test sets them.
    unset(CMPS_RQ_DUE);
    unset(CMPS_RQ_EXPIRY);
  }
  void set16(size_t at, uint16_t v) { bytes::store16le(rec.data() + at, v); }
  void set32(size_t at, uint32_t v) { bytes::store32le(rec.data() + at, v); }
  void text(size_t at, const std::string& t) { std::memcpy(rec.data() + at, t.data(), t.size()); }
  void unset(size_t at) {
    date_time none{};
    none.date.year = CO_NO_YEAR;
    none.time.hour = CO_NO_HOUR;
    std::memcpy(rec.data() + at, &none, sizeof none);
  }
  // A local date-time `seconds` from now (negative: in the past).
  void at_offset(CO_CTX ctx, size_t at, int seconds) {
    mrx_date d;
    mrx_time t;
    co_date_time(ctx, &d, &t);
    int32_t s = co_time_to_sec(ctx, &d, &t) + seconds;
    co_sec_to_time(ctx, &d, &t, s);
    date_time dt{};
    dt.date = d;
    dt.time = t;
    std::memcpy(rec.data() + at, &dt, sizeof dt);
  }
  Req& disconnected() {
    set16(CMPS_RQ_DISC_MODE, 1);
    return *this;
  }
};

class CmpsTest : public sf_test::SfTest {
 protected:
  std::string cfg_lines() const override { return "SERVER: srv1\n" + extra_cfg(); }
  virtual std::string extra_cfg() const { return ""; }

  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_target("ws1");
    for (const char* d : {"work", "backup", "service"}) fs::create_directories(dir() / d);
    ::setenv("KVXCMPS_RETRY_MS", "20", 1);
  }
  void TearDown() override {
    peer_.reset();
    if (cm_ctx_ != nullptr) {
      cp_exit(cm_ctx_, 0);
      coi_term_task(cm_ctx_, 0);
    }
    cm_ctx_ = nullptr;
    SfTest::TearDown();
  }

  // The process's task with the scripted server (created on first use).
  CO_CTX cm() {
    if (cm_ctx_ == nullptr) {
      cm_ctx_ = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
      peer_ = std::make_unique<rb_peer::ScriptedPeer>(cm_ctx_);
      script_server();
    }
    return cm_ctx_;
  }
  rb_peer::ScriptedPeer& peer() {
    if (process_is_a_program_ && peer_ == nullptr) {
      peer_ = std::make_unique<rb_peer::ScriptedPeer>(ctx());
      script_server();
    }
    if (!process_is_a_program_) cm();
    return *peer_;
  }
  DACA_TWS* w() { return daca(cm()); }

  void script_server() {
    peer_->answer(RB_START_API, [this](std::span<uint8_t> b) {
      ++on_calls_;
      if (on_rc_ != 0) return on_rc_;
      std::memset(b.data() + RB_ON_SERVER, 0, 64);
      std::memcpy(b.data() + RB_ON_SERVER, server_name_.data(), server_name_.size());
      std::memset(b.data() + RB_ON_TARGET, 0, 64);
      std::memcpy(b.data() + RB_ON_TARGET, "ws1", 3);
      bytes::store32le(b.data() + RB_OFF_HANDLE, 1);
      bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
      return uint16_t(0);
    });
    peer_->answer(RB_RCV_REQUEST, [this](std::span<uint8_t> b) {
      if (requests_.empty() && process_is_a_program_) idle_until_stopped();
      if (requests_.empty()) return end_rc_;
      Req r = std::move(requests_.front());
      requests_.pop_front();
      if (r.no_work) return end_rc_;
      bytes::store16le(b.data() + CMPS_BLK_TOGEN, r.token);
      bytes::store32le(b.data() + CMPS_BLK_TOGEN + 4, r.gen);
      bytes::store16le(b.data() + CMPS_BLK_REQLEN, static_cast<uint16_t>(r.rec.size()));
      std::memcpy(b.data() + CMPS_BLK_REQ, r.rec.data(), r.rec.size());
      return uint16_t(0);
    });
    peer_->answer(rb_code('P', 'R'), [this](std::span<uint8_t>) {
      if (pr_rcs_.empty()) return uint16_t(0);
      uint16_t rc = pr_rcs_.front();
      pr_rcs_.pop_front();
      return rc;
    });
    peer_->answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x2002); });
    // Where a change file lies: nowhere, unless a test catalogues it.
    peer_->answer(rb_code('G', 'L'), [](std::span<uint8_t>) { return uint16_t(0x5005); });
    peer_->answer(RB_ADD_ENTRY, [](std::span<uint8_t>) { return uint16_t(0); });
    peer_->answer(RB_STOP_API, [](std::span<uint8_t>) { return uint16_t(0); });
  }

  // Answers the target-parameter record ('QE' of record 5) with these
  // definitions in the chunks asked, and no hardware record.
  void serve_tokens(const std::vector<std::pair<std::string, std::string>>& defs) {
    const uint16_t count = static_cast<uint16_t>(defs.size());
    auto record = std::make_shared<std::vector<uint8_t>>(co_token_list_size(count), 0);
    std::memcpy(record->data(), "ws1", 3);
    bytes::store16le(record->data() + 64, count);
    for (uint16_t i = 0; i < count; ++i) {
      std::memcpy(record->data() + 68 + 62 * i, defs[i].first.data(), std::min<size_t>(defs[i].first.size(), 11));
      std::memcpy(record->data() + 68 + 62 * i + 12, defs[i].second.data(), std::min<size_t>(defs[i].second.size(), 49));
    }
    auto sent = std::make_shared<size_t>(0);
    peer().answer(RB_QUERY_ENTRY, [record, sent](std::span<uint8_t> b) {
      if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != 5) return uint16_t(0x2002);
      const uint16_t want = bytes::load16le(b.data() + RB_QE_WANTED);
      if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1 && want == 68) *sent = 0;
      const size_t n = std::min<size_t>(want, record->size() - *sent);
      std::memcpy(b.data() + 44, record->data() + *sent, n);
      bytes::store16le(b.data() + RB_QE_WANTED, static_cast<uint16_t>(n));
      *sent = want == 68 && bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1 ? 0 : *sent + n;
      return uint16_t(0);
    });
  }

  // Lets the installs of a test succeed: the server knows every change file
  // asked for ('GL', 'GF': a small one under <dir>/cfs, a general driver
  // part without objects, whose install driver, the scripted kvxcmi,
  // completes it) and the local repository
  // catalogues those named here for disconnected installs.
  void installs_succeed(const std::vector<std::string>& local = {}) {
    fs::create_directories(dir() / "cfs");
    msg_test::write_file(dir() / "work" / "kvxtdrv.script", "slot 998 4\n");
    auto image = [](const std::string& name) {
      cf::Envelope e;
      e.global_name = name;
      e.drivers[0] = "kvxcmi";
      e.drivers[5] = e.drivers[6] = "";
      const cf::Bytes b = cf::cat({e.image(), cf::UnpackHeader().image()});
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    };
    auto local_name = [this](const std::string& name) { return (dir() / "cfs" / name).string(); };
    for (const std::string& name : local) {
      msg_test::write_file(local_name(name), image(name));
      cat_entry e{};
      co_dot_to_glob(ctx(), &e.glob, name.c_str());
      e.obj_type = CLASS_SOFTWARE;
      bytes::field_put(e.local_names[0], local_name(name));
      const void* key = &e.glob;
      ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
    }
    auto dotted = [this](const uint8_t* at) {
      dc_glob g;
      std::memcpy(&g, at, sizeof g);
      char out[DC_GLOB_DOT_MAX + 8] = {};
      return std::string(co_glob_to_dot(ctx(), out, &g));
    };
    peer().answer(rb_code('G', 'L'), [this, dotted, local_name](std::span<uint8_t> b) {
      cat_entry e{};
      std::memcpy(&e.glob, b.data() + 28, sizeof e.glob);
      bytes::field_put(e.local_names[0], local_name(dotted(b.data() + 28)));
      std::memcpy(b.data() + 104, &e, sizeof e);
      bytes::store16le(b.data() + 2568, 0);
      return uint16_t(0);
    });
    peer().answer(rb_code('G', 'F'), [image, dotted](std::span<uint8_t> b) {
      return rb_peer::answer_get_file(b, image(dotted(b.data() + 284)));
    });
  }

  // Initialises the process as its first start does: its result.
  uint16_t init() {
    uint16_t first = 1;
    return initialize_daca(cm(), 0, 0, &first);
  }

  // The 'PR' blocks the peer received, in order.
  std::vector<std::vector<uint8_t>> reports() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : peer().exchanges())
      if (e.code == rb_code('P', 'R')) out.push_back(e.sent);
    return out;
  }
  static uint16_t rpt16(const std::vector<uint8_t>& block, size_t record_off) {
    return bytes::load16le(block.data() + CMPS_RPT_REQ + record_off);
  }
  // The CM result status and senses of a report block.
  static std::string cm_of(const std::vector<uint8_t>& block) {
    char text[32];
    std::snprintf(text, sizeof text, "%u %04X/%04X", rpt16(block, CMPS_RQ_DATA), rpt16(block, CMPS_RQ_DATA + 4),
                  rpt16(block, CMPS_RQ_DATA + 6));
    return text;
  }

  size_t queue_count(CO_QUEUE_REC* q) {
    std::vector<uint8_t> buf(DACA_BLOCK_LEN);
    uint16_t recid = SECQ_START;
    size_t n = 0;
    for (;;) {
      uint16_t length = static_cast<uint16_t>(buf.size());
      uint16_t rc = co_getnxt_secq(cm(), q, buf.data(), &length, &recid, nullptr);
      if (rc != 0 && rc != 259) return n;
      ++n;
    }
  }
  size_t count_in_log(const std::string& text) const {
    std::string l = log();
    size_t n = 0;
    for (size_t pos = l.find(text); pos != std::string::npos; pos = l.find(text, pos + 1)) ++n;
    return n;
  }
  std::string work(const std::string& name) const { return (dir() / "work" / name).string(); }

  std::deque<Req> requests_;
  std::deque<uint16_t> pr_rcs_;
  uint16_t end_rc_ = kXport;
  uint16_t on_rc_ = 0;
  int on_calls_ = 0;
  std::string server_name_ = "srv1";
  // The process runs as the program kvxcmps, not in the test: the peer then
  // lives on the test's own task (the process's task slot is the program's)
  // and the program reaches it over its loopback face. With no request
  // left, the peer holds the program's 'RR' until the test has signalled
  // the stop (stop_asked_): the program then ends at its check after 'RR'
  // and never dials again.
  bool process_is_a_program_ = false;
  std::atomic<bool> stop_asked_{false};
  void idle_until_stopped() {
    for (int i = 0; i < 12000 && !stop_asked_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  CO_CTX cm_ctx_ = nullptr;
  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
};

}  // namespace cmps_test
