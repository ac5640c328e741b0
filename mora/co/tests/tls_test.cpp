// TLS between installations: an identity made once and kept, a session
// only with a peer whose certificate the installation trusts (and that
// trusts it back), no session with a key others may read, and the opening
// byte that tells a TLS peer from a plain one.
//
// The installation's end runs in a child process of its own installation
// (a fresh context); the peer is the crypto library's own client with the
// identity the case gives it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
// cross; with `judge`, what it makes of the session once open, unless that
// is 0.
pid_t serve_once(const fs::path& install, int fd, const std::function<int(const tls::Channel&)>& judge = {}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("kvxcfg", install.c_str(), 1);
  plat::install_reset();
  tls::Channel c;
  if (c.open(nullptr, fd, tls::Role::server, tls::deadline_in(10), tls::never, "test peer") != tls::Io::done)
    std::_Exit(1);
  const int judged = judge ? judge(c) : 0;
  char ping[4];
  const bool ok = c.read_exact(ping, 4, tls::deadline_in(10), tls::never) == tls::Io::done &&
                  std::string(ping, 4) == "ping" && c.write_all("pong", 4, tls::deadline_in(10), tls::never) == tls::Io::done;
  c.close();
  std::_Exit(judged != 0 ? judged : ok ? 0 : 2);
}

// The peer: the crypto library's client with `identity`'s certificate and
// key, trusting `trusted` (a certificate file). Whether "pong" came back.
// With `chain`, that certificate goes with its own, as an issuer's.
bool peer_pings(int fd, const fs::path& identity, const fs::path& trusted, const fs::path& chain = {}) {
  // The installation's end closes its socket as soon as it refuses the
  // peer; a handshake record the library writes after that must fail as a
  // write, not end the test's process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  bool ok = SSL_CTX_use_certificate_file(ctx, (identity / "tls/own.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, (identity / "tls/own.key").c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr) == 1;
  if (!chain.empty()) {
    FILE* f = std::fopen(chain.c_str(), "r");
    X509* issuer = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) std::fclose(f);
    ok = ok && issuer != nullptr && SSL_CTX_add0_chain_cert(ctx, issuer) == 1;
  }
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

// An identity in `dir` for `name` that the key of installation `issuer`
// signed: it passes a handshake with a peer that trusts the issuer's
// certificate, as any certificate of that key's making would.
void issued_by(const fs::path& issuer, const fs::path& dir, const char* name) {
  fs::create_directories(dir / "tls");
  FILE* f = std::fopen((issuer / "tls/own.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* issuer_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  f = std::fopen((issuer / "tls/own.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* issuer_cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASSERT_TRUE(issuer_key && issuer_cert && key && cert);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  X509_set_pubkey(cert, key);
  ASSERT_GT(X509_sign(cert, issuer_key, EVP_sha256()), 0);
  f = std::fopen((dir / "tls/own.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "tls/own.key").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  X509_free(issuer_cert);
  EVP_PKEY_free(key);
  EVP_PKEY_free(issuer_key);
}

// The installation's end of a session judging its peer: exit code 0 when
// the peer is the installation named one of `names` in one of `roles`, 3
// when it is not (the reason into `why`), 1 without a session.
pid_t judge_once(const fs::path& install, int fd, const std::vector<std::string>& names, unsigned roles,
                 const fs::path& why) {
  return serve_once(install, fd, [&](const tls::Channel& c) {
    const std::string reason = c.not_peer(names, roles);
    std::ofstream(why) << reason;
    return reason.empty() ? 0 : 3;
  });
}

// A trusted certificate names one installation, and its label in
// trusted.pem the roles it is trusted in; the own certificate fits every
// name and role, and one that a trusted key issued names nobody.
TEST_F(Tls, APeerIsTheInstallationItsOwnTrustedCertificateNamesInTheRolesOfItsLabel) {
  const fs::path root = fs::path(dir());
  const fs::path a = installation(root / "a", "SRVA");
  const fs::path ws1 = installation(root / "ws1", "WS1"), srvb = installation(root / "srvb", "SRVB");
  const fs::path srvc = installation(root / "srvc", "SRVC"), srvd = installation(root / "srvd", "SRVD");
  const fs::path forged = root / "forged";
  issued_by(ws1, forged, "SRVB");
  if (HasFatalFailure()) return;
  auto cert_text = [](const fs::path& install) { return read_all(install / "tls/own.pem"); };
  {
    std::ofstream trusted(a / "tls/trusted.pem");
    trusted << "# the agent machine WS1\nrole: agent machine\n" << cert_text(ws1)  //
            << "  Role:   SERVER  \n\n" << cert_text(srvb)                          //
            << "# role: server is said of nothing here\n" << cert_text(srvc)        //
            << "role: printer\n" << cert_text(srvd);
  }
  const fs::path a_cert = a / "tls/own.pem";
  struct Case {
    const char* what;
    fs::path peer;
    fs::path chain;  // the issuer's certificate that goes with the peer's
    std::vector<std::string> names;
    unsigned roles;
    const char* why;  // of the refusal; null: the peer fits
  };
  const unsigned any = tls::kAsServer | tls::kAsAgent;
  const Case cases[] = {
      {"an agent machine as what its label says", ws1, {}, {"WS1"}, tls::kAsAgent, nullptr},
      {"an agent machine taken for a server", ws1, {}, {"WS1"}, tls::kAsServer,
       "the certificate of WS1 is trusted in tls/trusted.pem for an agent machine, not for a server"},
      {"a server, its label written loosely", srvb, {}, {"SRVB"}, tls::kAsServer, nullptr},
      {"a server among names, blanks and case aside", srvb, {}, {"SRVX", "srvb  "}, tls::kAsServer, nullptr},
      {"a server taken for another", srvb, {}, {"SRVX", "SRVY"}, tls::kAsServer,
       "its certificate is that of SRVB, not of SRVX or SRVY"},
      {"an unlabelled entry as a server", srvc, {}, {"SRVC"}, tls::kAsServer, nullptr},
      {"an unlabelled entry as an agent machine", srvc, {}, {"SRVC"}, tls::kAsAgent, nullptr},
      {"an unlabelled entry under another name", srvc, {}, {"SRVB"}, any,
       "its certificate is that of SRVC, not of SRVB"},
      {"a label of no known role", srvd, {}, {"SRVD"}, any,
       "the certificate of SRVD is trusted in tls/trusted.pem for no role, not for a server or an agent machine"},
      {"the installation's own certificate", a, {}, {"SRVZ"}, tls::kAsAgent, nullptr},
      {"a certificate that a trusted key issued", forged, ws1 / "tls/own.pem", {"SRVB"}, tls::kAsServer,
       "its certificate (SRVB) is not itself in this installation's tls/trusted.pem, so it names no installation"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const fs::path why = root / "why.txt";
    const pid_t child = judge_once(a, pair[1], k.names, k.roles, why);
    ::close(pair[1]);
    EXPECT_TRUE(peer_pings(pair[0], k.peer, a_cert, k.chain)) << "the handshake proves membership";
    ::close(pair[0]);
    EXPECT_EQ(exit_code(child), k.why == nullptr ? 0 : 3);
    EXPECT_EQ(read_all(why), k.why == nullptr ? "" : k.why);
  }
}

TEST(TlsLabels, ALabelLineNamesItsRolesAndOtherTextIsNoLabel) {
  struct Case {
    const char* line;
    std::optional<unsigned> roles;
  };
  const Case cases[] = {
      {"role: server", tls::kAsServer},
      {"ROLE:Agent   Machine ", tls::kAsAgent},
      {"  role: agent machine", tls::kAsAgent},
      {"role: agent", 0u},
      {"role:", 0u},
      {"# role: server", std::nullopt},
      {"roles: server", std::nullopt},
      {"server", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(tls::label_roles(k.line), k.roles) << '"' << k.line << '"';
}

}  // namespace
