// The connection server as a remote command line meets it: server A runs
// its request handler and scheduler (whose connection tasks serve A's
// TCP/IP PORT); this program, a client of installation B on the same host,
// talks to A through the client library's remote road. Printed: sessions
// ('ON', 'PW', 'DT', 'OF': a command line proves its user's password before
// its first request) per second, and the mean round trip of 'DT' (40
// bytes) and of 'LS' (a target list in its 29,696-byte block) within one
// session, each against a thread-per-connection TCP echo server on
// loopback carrying the same bytes (a connection per session, the blocks'
// sizes each way), and their ratios; the same for sessions without the
// password step ('ON', 'OF'), and the password's one-way hash alone, so
// that what the session costs beside its hash shows. Every session opens
// its connection with a mutual TLS handshake (each side signs and checks
// the other's certificate), which the plain echo does not make: a second
// echo makes that handshake per connection through the same TLS sessions
// (this installation's identity on both ends), the fair reference of a
// session's set-up; the plain echo stays beside it as the transport's floor.
//
//   bench/rbas_session_bench [sessions] [round trips]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/sysquery.h"
#include "mora/co/task.h"
#include "mora/co/tls.h"
#include "mora/co/userpwd.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/ports.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
namespace tls = co::tls;
using Bytes = std::vector<uint8_t>;

constexpr const char* kServerA = "BENCHA";
constexpr const char* kClientB = "BENCHB";
constexpr const char* kUser = "BENCHCLI";
constexpr const char* kPwd = "bench-pw";
constexpr uint16_t kDtLen = 40, kListLen = 29696, kListChunk = 171, kShortTarget = 148;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run(const fs::path& dir, const std::string& command) {
  // In the installation's directory: what a tool writes beside itself stays there.
  return std::system(("cd " + dir.string() + " && export kvxcfg=" + dir.string() + "; " + command + " >>" +
                      (dir / "tool.out").string() + " 2>&1")
                         .c_str());
}

std::string config(const std::string& name, const fs::path& dir, uint16_t port, const std::string& servers) {
  return "WORKSTATION NAME: " + name + "\nMESSAGE LOG LEVEL: N\nLOG FILE SIZE: 10000000\nAPI TRACE FILE SIZE: 100000\n"
         "TRACE FILE SIZE: 100000\nTCP/IP PORT: " + std::to_string(port) + "\nFILE PATH: " + (dir / "data").string() +
         "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\n" + servers + "TARGET ADDRESS: N" + name.substr(name.size() - 1) + "\n";
}


Bytes block(uint16_t code, uint16_t length, uint32_t handle) {
  Bytes b(length, 0);
  bytes::store16le(b.data(), code);
  bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  return b;
}

uint16_t send(CO_CTX ctx, Bytes& b) { return rb_api(ctx, b.data()); }

// A command-line session of kUser with A, not yet proven: the handle.
uint32_t log_on(CO_CTX ctx) {
  Bytes on = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, kServerA);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_USER), 16, kUser);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_CLI);
  bytes::store32le(on.data() + RB_ON_VERSION, 3);
  bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  if (uint16_t rc = send(ctx, on); rc != 0) die("'ON' answered " + std::to_string(rc));
  return bytes::load32le(on.data() + RB_OFF_HANDLE);
}

// A command-line session of kUser with A, its password proven; the handle.
uint32_t open_session(CO_CTX ctx) {
  const uint32_t handle = log_on(ctx);
  Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, kPwd);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, RB_NOPW_FLG);
  if (uint16_t rc = send(ctx, pw); rc != 0) die("'PW' answered " + std::to_string(rc));
  return handle;
}

void close_session(CO_CTX ctx, uint32_t handle) {
  Bytes of = block(RB_STOP_API, RB_COMMON_LEN, handle);
  if (uint16_t rc = send(ctx, of); rc != 0) die("'OF' answered " + std::to_string(rc));
}

void date_time(CO_CTX ctx, uint32_t handle) {
  Bytes dt = block(RB_DATE_TIME, kDtLen, handle);
  if (uint16_t rc = send(ctx, dt); rc != 0) die("'DT' answered " + std::to_string(rc));
}

void list_targets(CO_CTX ctx, uint32_t handle) {
  Bytes ls = block(RB_LIST_ENTRIES, kListLen, handle);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(ls.data() + RB_LS_COUNT, kListChunk);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, kShortTarget);
  const uint16_t rc = send(ctx, ls);
  if (rc != RB_NO_MORE) die("'LS' answered " + std::to_string(rc));  // every target in one answer
}

// ---- the reference: a thread-per-connection echo server ------------------------

bool io_all(int fd, uint8_t* p, size_t n, bool out) {
  while (n > 0) {
    const ssize_t done = out ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// One end of an echo connection: plain, or over a TLS session of this
// process's installation, opened with the handshake every session of the
// connection server makes.
class EchoLink {
 public:
  EchoLink(int fd, std::optional<tls::Role> role) : fd_(fd) {
    if (!role) return;
    channel_ = std::make_unique<tls::Channel>();
    ok_ = channel_->open(nullptr, fd, *role, tls::deadline_in(30), tls::never, nullptr) == tls::Io::done;
  }
  ~EchoLink() {
    if (channel_) channel_->close();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool io(uint8_t* p, size_t n, bool out) {
    if (!channel_) return io_all(fd_, p, n, out);
    const auto end = tls::deadline_in(30);
    return (out ? channel_->write_all(p, n, end, tls::never) : channel_->read_exact(p, n, end, tls::never)) ==
           tls::Io::done;
  }

 private:
  int fd_;
  std::unique_ptr<tls::Channel> channel_;
  bool ok_ = true;
};

class Echo {
 public:
  explicit Echo(bool secure) : secure_(secure) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    check(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0,
          "echo listen");
    port_ = ntohs(a.sin_port);
    std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // The first two bytes of each message give its length, as a block's
        // header gives its own.
        std::thread([c, role = role(tls::Role::server)] {
          EchoLink link(c, role);
          std::vector<uint8_t> buf(kListLen);
          while (link.ok() && link.io(buf.data(), 4, false)) {
            const uint16_t n = bytes::load16be(buf.data() + 2);
            if (n < 4 || !link.io(buf.data() + 4, n - 4u, false) || !link.io(buf.data(), n, true)) break;
          }
        }).detach();
      }
    }).detach();
  }
  std::unique_ptr<EchoLink> dial() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "echo connect");
    auto link = std::make_unique<EchoLink>(fd, role(tls::Role::client));
    check(link->ok(), "echo TLS handshake");
    return link;
  }
  static void round_trip(EchoLink& link, uint16_t n) {
    std::vector<uint8_t> m(n, 0);
    bytes::store16be(m.data() + 2, n);
    check(link.io(m.data(), n, true) && link.io(m.data(), n, false), "echo");
  }
  // The same bytes on a connection each, as one session carries them: the
  // seconds per connection.
  double sessions(int count, std::initializer_list<uint16_t> sizes) const {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const auto link = dial();
      for (uint16_t n : sizes) round_trip(*link, n);
    }
    return seconds_since(start) / count;
  }

 private:
  std::optional<tls::Role> role(tls::Role r) const { return secure_ ? std::optional(r) : std::nullopt; }
  bool secure_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  std::string tmpl = (fs::temp_directory_path() / "rbas_session_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const fs::path a = fs::path(tmpl) / "a", b = fs::path(tmpl) / "b";
  const std::string bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  // A's port, held from every other pick until its connection server binds it.
  const test_ports::ReservedPort held(test_ports::kLowRange);
  const uint16_t port = held.port();
  for (const fs::path& d : {a, b}) fs::create_directories(d / "data");
  std::ofstream(a / "qlon.cfg") << config(kServerA, a, port,
                                          std::string("SERVER: ") + kServerA + " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\n");
  std::ofstream(b / "qlon.cfg") << config(kClientB, b, port,
                                          std::string("SERVER: ") + kClientB + " TCP 127.0.0.1\nSERVER: " + kServerA +
                                              " TCP 127.0.0.1\n");
  for (const fs::path& d : {a, b}) check(run(d, "printf 'bench-tp\\n' | " + bin + "/kvxtgtpw") == 0, "kvxtgtpw");
  check(run(a, "printf '" + std::string(kPwd) + "\\n' | " + bin + "/kvxdbini --first-admin " + kUser) == 0, "kvxdbini");
  check(run(b, bin + "/kvxdbini") == 0, "kvxdbini");
  trust_each_other(a, b);
  check(run(a, "KVXUSER=" + std::string(kUser) + " KVXPASSWORD=" + kPwd + " " + bin + "/kvxqlonrun - ADDTG " +
                   kClientB + " -S " + kClientB) == 0,
        "ADDTG of the client's workstation");

  ::setenv("kvxcfg", a.c_str(), 1);
  plat::Process rhmn, sched;
  check(rhmn.spawn(bin + "/kvxrhmn", {}) == 0, "start kvxrhmn");
  const auto wait_logged = [&](const char* what) {
    const auto start = Clock::now();
    while (read(a / "data" / "kvxlog").find(what) == std::string::npos) {
      if (seconds_since(start) > 60) die(std::string(what) + " never logged");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  wait_logged("KVXRQ001I");
  check(sched.spawn(bin + "/kvxschd", {}) == 0, "start kvxschd");
  wait_logged("KVXSH001I");

  ::setenv("kvxcfg", b.c_str(), 1);
  CO_CTX ctx = co_init_task("rbbench", 0, 1);
  check(ctx != nullptr, "task start");
  // The connection server answers once its listener keeps tasks waiting.
  for (int i = 0; i < 300; ++i) {
    Bytes on = block(RB_START_API, RB_START_API_LEN, 0);
    bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, kServerA);
    if (const uint16_t rc = send(ctx, on); rc != RB_XPORT_FAIL) {
      if (rc == 0) close_session(ctx, bytes::load32le(on.data() + RB_OFF_HANDLE));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    const uint32_t h = open_session(ctx);
    date_time(ctx, h);
    close_session(ctx, h);
  }
  const double session_s = seconds_since(start) / sessions;
  // The same sessions without the password step: a session that has proven
  // nothing may only end ('DT' is refused before the proof).
  start = Clock::now();
  for (int i = 0; i < sessions; ++i) close_session(ctx, log_on(ctx));
  const double bare_session_s = seconds_since(start) / sessions;
  // The password step's one-way hash alone, as the server checks it.
  char stored[64] = {};
  std::strcpy(stored, kPwd);
  co_crypt_pwd(ctx, stored);
  start = Clock::now();
  const int hashes = std::max(1, sessions / 4);
  for (int i = 0; i < hashes; ++i) check(co_check_pwd(ctx, kPwd, stored) == 0, "co_check_pwd");
  const double hash_s = seconds_since(start) / hashes;
  const uint32_t h = open_session(ctx);
  start = Clock::now();
  for (int i = 0; i < trips; ++i) date_time(ctx, h);
  const double dt_s = seconds_since(start) / trips;
  start = Clock::now();
  for (int i = 0; i < trips / 10; ++i) list_targets(ctx, h);
  const double ls_s = seconds_since(start) / (trips / 10);
  close_session(ctx, h);

  Echo echo(false), tls_echo(true);
  const std::initializer_list<uint16_t> full_sizes{RB_START_API_LEN, RB_CHECK_PWD_LEN, kDtLen, RB_COMMON_LEN},
      bare_sizes{RB_START_API_LEN, RB_COMMON_LEN};
  const double echo_session_s = echo.sessions(sessions, full_sizes);
  const double echo_bare_s = echo.sessions(sessions, bare_sizes);
  const double tls_session_s = tls_echo.sessions(sessions, full_sizes);
  const double tls_bare_s = tls_echo.sessions(sessions, bare_sizes);
  const auto link = echo.dial();
  start = Clock::now();
  for (int i = 0; i < trips; ++i) Echo::round_trip(*link, kDtLen);
  const double echo_dt_s = seconds_since(start) / trips;
  start = Clock::now();
  for (int i = 0; i < trips / 10; ++i) Echo::round_trip(*link, kListLen);
  const double echo_ls_s = seconds_since(start) / (trips / 10);
  coi_term_task(ctx, 0);

  std::printf("connection server, a command line of another installation on loopback TCP/IP\n");
  std::printf("  sessions ('ON', 'PW', 'DT', 'OF'): %.0f per second; echo, the same bytes on a connection each: %.0f per second;"
              " ratio %.1fx\n",
              1 / session_s, 1 / echo_session_s, session_s / echo_session_s);
  std::printf("  sessions without the password step ('ON', 'OF'): %.0f per second; echo of those bytes: %.0f per second;"
              " ratio %.1fx\n",
              1 / bare_session_s, 1 / echo_bare_s, bare_session_s / echo_bare_s);
  std::printf("  the password's one-way hash alone (co_check_pwd): %.1f per second (%.1f ms)\n", 1 / hash_s,
              hash_s * 1e3);
  std::printf("  sessions less their hash: %.0f per second; ratio to the echo %.1fx\n", 1 / (session_s - hash_s),
              (session_s - hash_s) / echo_session_s);
  std::printf("  echo over TLS (a mutual handshake per connection, as each session makes): %.0f sessions per second,"
              " %.0f without the password's bytes; sessions less their hash %.1fx, without the password step %.1fx\n",
              1 / tls_session_s, 1 / tls_bare_s, (session_s - hash_s) / tls_session_s, bare_session_s / tls_bare_s);
  std::printf("  'DT' round trip: %.1f us; echo of 40 bytes: %.1f us; ratio %.1fx\n", dt_s * 1e6, echo_dt_s * 1e6,
              dt_s / echo_dt_s);
  std::printf("  'LS' round trip (target list, 29,696-byte block): %.1f us; echo of that block: %.1f us; ratio %.1fx\n",
              ls_s * 1e6, echo_ls_s * 1e6, ls_s / echo_ls_s);
  ::setenv("kvxcfg", a.c_str(), 1);
  for (plat::Process* p : {&sched, &rhmn}) {
    ::kill(p->pid(), SIGTERM);
    int code = 0;
    if (p->wait(30000, code) != 0) p->terminate();
  }
  fs::remove_all(tmpl);
  return 0;
}
