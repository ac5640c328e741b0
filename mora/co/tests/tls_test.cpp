// TLS between installations: an identity made once and kept, a session
// only with a peer whose certificate the installation trusts (and that
// trusts it back), no session with a key others may read, and the opening
// byte that tells a TLS peer from a plain one.
//
// The installation's end runs in a child process of its own installation
// (a fresh context); the peer is the crypto library's own client with the
// identity the case gives it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "mora/co/tests/task_env.h"
#include "mora/co/tls.h"
#include "platform/install.h"

namespace {

namespace fs = std::filesystem;
namespace tls = co::tls;

std::string read_all(const fs::path& p) { return co_test::read_file(p); }

// An installation directory with an identity of its own.
fs::path installation(const fs::path& dir, const char* name) {
  fs::create_directories(dir);
  EXPECT_EQ(tls::make_identity(tls::identity_dir(dir.string() + "/"), name), 0);
  return dir;
}

// The installation's end: takes TLS as the server on `fd`, answers "ping"
// with "pong". Its exit code: 0 done, 1 no session, 2 the bytes did not
// cross.
pid_t serve_once(const fs::path& install, int fd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("kvxcfg", install.c_str(), 1);
  plat::install_reset();
  tls::Channel c;
  if (c.open(nullptr, fd, tls::Role::server, tls::deadline_in(10), tls::never, "test peer") != tls::Io::done)
    std::_Exit(1);
  char ping[4];
  const bool ok = c.read_exact(ping, 4, tls::deadline_in(10), tls::never) == tls::Io::done &&
                  std::string(ping, 4) == "ping" && c.write_all("pong", 4, tls::deadline_in(10), tls::never) == tls::Io::done;
  c.close();
  std::_Exit(ok ? 0 : 2);
}

// The peer: the crypto library's client with `identity`'s certificate and
// key, trusting `trusted` (a certificate file). Whether "pong" came back.
bool peer_pings(int fd, const fs::path& identity, const fs::path& trusted) {
  // The installation's end closes its socket as soon as it refuses the
  // peer; a handshake record the library writes after that must fail as a
  // write, not end the test's process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  bool ok = SSL_CTX_use_certificate_file(ctx, (identity / "tls/own.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, (identity / "tls/own.key").c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr) == 1;
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  char pong[4] = {};
  ok = ok && SSL_connect(ssl) == 1 && SSL_write(ssl, "ping", 4) == 4 && SSL_read(ssl, pong, 4) == 4 &&
       std::string(pong, 4) == "pong";
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok;
}

int exit_code(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Tls : public TaskTest {};

TEST_F(Tls, AnIdentityIsMadeOnceWithItsKeyForItsOwnerOnly) {
  const fs::path dir = fs::path(this->dir()) / "inst";
  installation(dir, "SRVA");
  const fs::path key = dir / "tls/own.key", cert = dir / "tls/own.pem";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "tls").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the directory is the owner's";
  EXPECT_NE(read_all(cert).find("BEGIN CERTIFICATE"), std::string::npos);
  const std::string key_before = read_all(key), cert_before = read_all(cert);
  EXPECT_EQ(tls::make_identity(tls::identity_dir(dir.string() + "/"), "SRVA"), EEXIST);
  EXPECT_EQ(read_all(key), key_before) << "an identity that peers trust is never replaced";
  EXPECT_EQ(read_all(cert), cert_before);
}

// Each end trusts the other's certificate, or there is no session.
TEST_F(Tls, ASessionNeedsEachEndToTrustTheOther) {
  const fs::path a = installation(fs::path(dir()) / "a", "SRVA");
  const fs::path b = installation(fs::path(dir()) / "b", "SRVB");
  const fs::path a_cert = a / "tls/own.pem", b_cert = b / "tls/own.pem";
  struct Case {
    const char* what;
    fs::path peer;        // whose identity the peer shows
    fs::path peer_trusts;  // the certificate it takes
    bool a_trusts_b;       // B's certificate in A's trusted.pem
    bool session;
  };
  const Case cases[] = {
      {"the installation's own identity", a, a_cert, false, true},
      {"a stranger", b, a_cert, false, false},
      {"a peer whose certificate the installation took", b, a_cert, true, true},
      {"a peer that does not trust the installation", b, b_cert, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::error_code ec;
    fs::remove(a / "tls/trusted.pem", ec);
    if (k.a_trusts_b) fs::copy_file(b_cert, a / "tls/trusted.pem");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const pid_t child = serve_once(a, pair[1]);
    ::close(pair[1]);
    EXPECT_EQ(peer_pings(pair[0], k.peer, k.peer_trusts), k.session);
    ::close(pair[0]);
    EXPECT_EQ(exit_code(child), k.session ? 0 : 1);
  }
}

// A peer whose certificate this installation has not taken: the log names
// the peer and the step that is missing, the certificate to put in
// tls/trusted.pem.
TEST_F(Tls, AnUntrustedPeerIsLoggedWithTheFileItsCertificateBelongsIn) {
  const fs::path b = installation(fs::path(dir()) / "b", "SRVB");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t child = serve_once(b, pair[1]);
  ::close(pair[1]);
  tls::Channel c;
  EXPECT_EQ(c.open(ctx(), pair[0], tls::Role::client, tls::deadline_in(10), tls::never, "SRVB"), tls::Io::failed);
  ::close(pair[0]);
  EXPECT_EQ(exit_code(child), 1);
  EXPECT_LOGGED("No TLS session could be set up with SRVB: self-signed certificate: the peer's tls/own.pem "
                "is not in this installation's tls/trusted.pem.");
}

// The key of a file that others may read is not used: no session, and the
// log says why without a byte of the key.
TEST_F(Tls, AKeyOthersMayReadGivesNoSession) {
  const fs::path key = fs::path(co_cfg_dir()) / "tls/own.key";
  ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  tls::Channel c;
  EXPECT_EQ(c.open(ctx(), pair[0], tls::Role::client, tls::deadline_in(5), tls::never, "peer"), tls::Io::failed);
  EXPECT_LOGGED("KVXCO450E");
  EXPECT_LOGGED("others than its owner may read or change it");
  EXPECT_EQ(logged().find(read_all(key).substr(30, 40)), std::string::npos);
  ::chmod(key.c_str(), 0600);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(Tls, TheFirstByteTellsATlsOpeningFromAPlainOne) {
  struct Case {
    const char* what;
    std::string sent;
    bool close_after;
    tls::Opening opening;
  };
  const Case cases[] = {
      {"a handshake record", std::string("\x16\x03\x01", 3), false, tls::Opening::tls},
      {"a request block", "ON", false, tls::Opening::plain},
      {"an init message", std::string("\x80\x00", 2), false, tls::Opening::plain},
      {"an end without a byte", "", true, tls::Opening::ended},
      {"nothing in time", "", false, tls::Opening::timeout},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (!k.sent.empty()) {
      ASSERT_EQ(::write(pair[1], k.sent.data(), k.sent.size()), static_cast<ssize_t>(k.sent.size()));
    }
    if (k.close_after) ::close(pair[1]);
    EXPECT_EQ(tls::peek_opening(pair[0], tls::deadline_in(1), tls::never), k.opening);
    if (!k.sent.empty()) {
      char first = 0;
      EXPECT_EQ(::recv(pair[0], &first, 1, MSG_DONTWAIT), 1) << "the opening stays to be read";
    }
    ::close(pair[0]);
    if (!k.close_after) ::close(pair[1]);
  }
}

// A peer that drops the connection in the middle of the handshake (a
// server that closed it unread, as an overfull queue of connections does):
// the log names what the socket met, never a failure without a reason.
TEST_F(Tls, AHandshakeCutByThePeerIsLoggedWithWhatEndedIt) {
  struct Case {
    const char* what;
    bool read_hello;  // the peer reads the client's first record before it closes
    const char* why;
  };
  const Case cases[] = {
      {"closed with the first record unread", false, "Connection reset by peer"},
      {"closed after reading the first record", true, "the peer closed the connection during the handshake"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread peer([&] {
      pollfd p{pair[1], POLLIN, 0};
      if (::poll(&p, 1, 5000) == 1 && k.read_hello) {
        char hello[4096];
        (void)::recv(pair[1], hello, sizeof hello, 0);
      }
      ::close(pair[1]);
    });
    tls::Channel c;
    EXPECT_EQ(c.open(ctx(), pair[0], tls::Role::client, tls::deadline_in(5), tls::never, "peer"), tls::Io::failed);
    peer.join();
    EXPECT_LOGGED(k.why);
    ::close(pair[0]);
  }
  EXPECT_EQ(logged().find("no detail"), std::string::npos) << logged();
}

}  // namespace
