// A fetch between two servers of one host, every party a real process:
// server A holds a fetch request for server B in its scheduler's queue; a
// calling task ("S") of A calls B, whose scheduler's connection server
// takes the call and, as A's agent, sends the file that the request names
// into A's file area and reports. B killed (SIGKILL) in the middle of the
// transfer: the next call resumes at B's checkpoint.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "mora/cc/cc_transfer.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_sts_testenv.h"
#include "platform/test_install.h"

namespace {

using namespace sts_test;
using rbas_test::log;
using rbas_test::Program;
using servers::require;
using servers::require_ok;

// The read position of the file at `path` that process `pid` holds open,
// none while it holds none.
std::optional<size_t> read_position(pid_t pid, const fs::path& path) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != path || ec) continue;
    std::ifstream info(proc / "fdinfo" / fd.path().filename());
    std::string key;
    size_t pos = 0;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return std::nullopt;
}

class FetchRoad : public ::testing::Test {
 protected:
  // B records its checkpoint every second instead of the product's five:
  // the test build's setting for the programs the test starts.
  static constexpr std::chrono::seconds kCheckpointInterval{1};
  void SetUp() override {
    ::setenv("KVX_CHECKPOINT_SECONDS", std::to_string(kCheckpointInterval.count()).c_str(), 1);
    msg_test::write_file(a_.dir() / "qlon.cfg", config(a_, "SRVA", a_port_) + "SERVER: SRVA TCP 127.0.0.1\n");
    rbas_test::make_server(a_);
    if (HasFatalFailure()) return;
    // B's own SERVER entry first (its database's own target), then A's.
    msg_test::write_file(b_.dir() / "qlon.cfg",
                         config(b_, "SRVB", b_port_) + "SERVER: SRVB TCP 127.0.0.1\nSERVER: SRVA TCP 127.0.0.1\n");
    rbas_test::make_server(b_);
    if (HasFatalFailure()) return;
    rbas_test::put_target(a_, "SRVB", CO_PROT_TCP, "127.0.0.1", b_port_);
    rbas_test::put_target(b_, "SRVA", CO_PROT_TCP, "127.0.0.1");
  }

  static std::string config(const Server& s, const std::string& name, uint16_t port) {
    return msg_test::config("FILE PATH: " + s.dir().string() + "/\nWORKSTATION NAME: " + name +
                            "\nTCP/IP PORT: " + std::to_string(port) +
                            "\nCONFIGURATION: SERVER_WITH_COMMS\nPROTOCOL: TCP 127.0.0.1\nTARGET MODE: PUSH\n");
  }

  // The fetch of B's `source` into A's "fetched.dat", queued for B on A.
  void queue_fetch() {
    const std::vector<uint8_t> rec = request(QE_TYPE_FETCH, 31, source().string(), fetched().string());
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      CO_QUEUE_REC* q = nullptr;
      require_ok(co_open_secq(ctx, "KVXSHSCH", &q, 128, 512, "DX"), "KVXSHSCH");
      require_ok(co_put_secq(ctx, q, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr), "put");
      co_close_secq(ctx, q);
    }));
  }

  void start(Program& sched, const Server& s, uint16_t port) {
    ASSERT_EQ(sched.start(s, "kvxschd"), 0);
    ASSERT_TRUE(road::wait_until([&] { return test_ports::port_listening(port); }, 60)) << log(s);
  }

  // A's calling task for B, in a process of A's installation.
  pid_t call_b() {
    return servers::start_in(a_, [](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>("SRVB"), nullptr};
      require_ok(mrxrs(task, nullptr, 3, argv), "mrxrs");
      coi_term_task(task, 0);
    });
  }

  // The status of the fetch report that A's scheduler took in (on its
  // input queue, or passed on to the request handler's), -1 for none.
  int report_status() {
    const fs::path out = a_.dir() / "report.txt";
    EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      int status = -1;
      for (const char* name : {"KVXSHIPT", "KVXRHIPT"}) {
        CO_QUEUE_REC* q = nullptr;
        if (co_open_secq(ctx, name, &q, 10, 512, "F ") != 0) continue;
        uint16_t recid = SECQ_START;
        std::vector<uint8_t> rec(65535);
        for (;;) {
          uint16_t len = static_cast<uint16_t>(rec.size());
          if (co_getnxt_secq(ctx, q, rec.data(), &len, &recid, nullptr) != 0) break;
          const auto* e = reinterpret_cast<const QUEUE_ENTRY*>(rec.data());
          if (len >= QE_FIXED_LEN && e->category == QE_REPORT && e->type == Q_FETCH_RPT)
            status = bytes::load16le(rec.data() + kReportStatus);
        }
        co_close_secq(ctx, q);
      }
      msg_test::write_file(out, std::to_string(status));
    }));
    const std::string text = msg_test::read_file(out);
    return text.empty() ? -1 : std::stoi(text);
  }

  fs::path source() const { return b_.dir() / "repos" / "source.dat"; }
  fs::path fetched() const { return a_.dir() / "fetched.dat"; }

  void TearDown() override { ::unsetenv("KVX_CHECKPOINT_SECONDS"); }

  // Each server's port, held from every other pick until its connection
  // server binds it.
  const test_ports::ReservedPort a_reserved_{test_ports::kLowRange}, b_reserved_{test_ports::kLowRange};
  const uint16_t a_port_ = a_reserved_.port(), b_port_ = b_reserved_.port();
  Server a_{"SRVA"}, b_{"SRVB"};
  Program sched_a_, sched_b_;
};

TEST_F(FetchRoad, TheFileLandsInTheCallingServersFileAreaWithItsReport) {
  write_source(source(), 300000);
  queue_fetch();
  if (HasFatalFailure()) return;
  start(sched_a_, a_, a_port_);
  start(sched_b_, b_, b_port_);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(servers::ended_well(call_b())) << log(a_) << log(b_);
  EXPECT_EQ(msg_test::read_file(fetched()), msg_test::read_file(source()));
  EXPECT_EQ(report_status(), 0) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX005I: A session with client SRVB (DACA) has started.")) << log(a_);
  const std::string b_log = log(b_);
  EXPECT_TRUE(road::has(b_log, "KVXCM604I: The server-to-server session with server SRVA has started.")) << b_log;
  EXPECT_TRUE(road::has(b_log, "KVXCM606I: The server-to-server session with server SRVA has ended.")) << b_log;
  EXPECT_TRUE(road::warnings_and_errors(b_log).empty()) << b_log;
}

TEST_F(FetchRoad, AfterTheCalledServerIsKilledTheNextCallResumesAtTheCheckpoint) {
  KVX_NEEDS_TEST_BUILD("short checkpoint interval (KVX_CHECKPOINT_SECONDS)");
  // What is left after the second span takes longer to send than the test
  // takes to stop B once A holds more than two spans (a checkpoint names
  // the first span's end then).
  constexpr size_t kTwoSpans = 2 * size_t{CC_DURABLE_SPAN};
  constexpr size_t kSize = kTwoSpans + (24 << 20);
  write_source(source(), kSize);
  const std::string original = msg_test::read_file(source());
  queue_fetch();
  if (HasFatalFailure()) return;
  start(sched_a_, a_, a_port_);
  start(sched_b_, b_, b_port_);
  if (HasFatalFailure()) return;

  // The first call: B held once it has read more than the two spans past
  // which a checkpoint names the first (its own read position: what A has
  // written lags what B sent by many megabytes), while its checkpoint
  // interval runs out, so that it records a checkpoint at its next piece;
  // B is killed once it has. (Holding B touches nothing of A's, whose call
  // waits for its next block.)
  const pid_t first = call_b();
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(checkpoint(b_)); }, 60)) << log(b_);
  auto sent = [&] { return read_position(sched_b_.pid(), source()).value_or(0); };
  // Looked at every millisecond: B sends the rest at the machine's speed.
  const auto span_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sent() <= kTwoSpans && std::chrono::steady_clock::now() < span_limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(sched_b_.pid(), SIGSTOP), 0);
  const size_t held_at = sent();
  ASSERT_GT(held_at, kTwoSpans) << "B ended its read of the file before it was held" << log(b_);
  ASSERT_LT(held_at, kSize) << "B read the whole file before it was held" << log(b_);
  // The interval is counted in whole seconds from B's last checkpoint,
  // which may have come just before B was held: past it a second later.
  std::this_thread::sleep_for(kCheckpointInterval + std::chrono::milliseconds(1500));
  // B records its checkpoint at its next piece and then sends the rest at
  // the machine's speed, which a look at the checkpoint between two of
  // this program's turns could miss on a busy machine: B runs a
  // millisecond at a time, held while the test looks, and is killed held
  // once the checkpoint shows.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (checkpoint_offset(b_) == 0 && std::chrono::steady_clock::now() < limit) {
    ASSERT_EQ(::kill(sched_b_.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(sched_b_.pid(), SIGSTOP), 0);
  }
  ASSERT_GT(checkpoint_offset(b_), 0u) << log(b_);
  sched_b_.kill();
  const uint32_t at = checkpoint_offset(b_);
  ASSERT_TRUE(servers::ended_well(first)) << log(a_);
  ASSERT_GT(at, 0u);
  ASSERT_LT(at, kSize) << "B was killed before the end of the file";
  EXPECT_FALSE(fs::exists(fetched())) << "a cut-off transfer leaves no file in the place of the whole";

  // What B would send again from the start now differs from what it sent:
  // only a transfer that goes on at the checkpoint ends with the original.
  std::string changed = original;
  for (size_t i = 0; i < at; ++i) changed[i] = static_cast<char>(~changed[i]);
  msg_test::write_file(source(), changed);

  start(sched_b_, b_, b_port_);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(servers::ended_well(call_b())) << log(a_) << log(b_);
  EXPECT_TRUE(msg_test::read_file(fetched()) == original) << "the file equals the source as its transfer began";
  EXPECT_EQ(report_status(), 0) << log(a_);
}

}  // namespace
