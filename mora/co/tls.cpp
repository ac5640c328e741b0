// TLS sessions over the crypto library (interface and files in tls.h).
//
// Invariants:
//   1. One context per process and installation (made on first use, made
//      again when one of the identity files changed, or after an
//      installation switch of the tests): own certificate and key, the
//      trust store of the own certificate and trusted.pem, TLS 1.3 only,
//      the peer's certificate required in both roles. A session holds a
//      reference of its own to the context it was opened with.
//   2. A certificate is trusted as it stands (partial chains): the
//      installations sign their own, so the trust store holds the peers'
//      certificates themselves. Membership is all the handshake proves: a
//      certificate that a trusted one's key issued passes it too, so a
//      peer's name and role are taken only from a certificate that is
//      itself the own one or an entry of trusted.pem (Channel::not_peer).
//   3. The key's bytes are read into a buffer that is wiped after use; no
//      message names more than the file's path.
//   4. Every wait polls in slices of kSliceMs and asks the stop between
//      them; decrypted bytes that the session holds already are read before
//      any wait.
//   5. The session writes with send(MSG_NOSIGNAL) through a socket BIO of
//      its own: a peer that went away is a failed write, never SIGPIPE.
//   6. Its socket sends without delay (TCP_NODELAY): a block travels as
//      one or more records, each written at once.
// Locks: a mutex of the process around the context while it is made, and
// one around the table of the sockets' sessions.
#include "mora/co/tls.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/log.h"
#include "mora/co/msg/tls.h"
#include "mora/co/targetpw.h"
#include "platform/file_replace.h"
#include "platform/install.h"
#include "platform/sysinfo.h"

namespace co::tls {
namespace {

constexpr int kSliceMs = 250;
constexpr long kValidSeconds = 20L * 365 * 24 * 3600;
constexpr size_t kKeyFileMax = 16 * 1024;
constexpr uint8_t kHandshakeRecord = 0x16;

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The crypto library's last error, as text for a message.
std::string last_error() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no detail";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// Why a handshake step failed: the peer's certificate, the crypto
// library's reason, or, when the socket itself failed (the library then
// holds no reason), the socket's error or the peer's end of the connection.
std::string handshake_error(const SSL* ssl, int error, int io_errno) {
  const long verified = SSL_get_verify_result(ssl);
  if (error == SSL_ERROR_SSL && verified != X509_V_OK) {
    std::string why = X509_verify_cert_error_string(verified);
    // Installations know each other by the certificates they took: what is
    // missing is the peer's in our trust file.
    if (verified == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || verified == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
        verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
      why += ": the peer's tls/own.pem is not in this installation's tls/trusted.pem";
    return why;
  }
  if (error != SSL_ERROR_SYSCALL || ERR_peek_error() != 0) return last_error();
  if (io_errno != 0 && io_errno != EAGAIN && io_errno != EINTR) return std::strerror(io_errno);
  return "the peer closed the connection during the handshake";
}

// Logs `message` for a task; a caller without one (a tool) logs nothing.
void log_for(CO_CTX ctx, uint16_t message, const std::string& first, const std::string& second) {
  if (ctx != nullptr) co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%s", first.c_str(), second.c_str());
}

// ---------------------------------------------------------------- the identity

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Owned<X509> self_signed(EVP_PKEY* key, std::string_view name) {
  Owned<X509> cert(X509_new());
  if (!cert) return nullptr;
  uint8_t serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  const std::string cn(name.empty() ? std::string_view("installation") : name);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const bool ok = serial_set && X509_set_version(cert.get(), 2) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) != nullptr &&
                  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>("Dispersa"), -1, -1, 0) == 1 &&
                  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1 &&
                  X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
                  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
                  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                  add_extension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
                  add_extension(cert.get(), NID_subject_key_identifier, "hash") &&
                  X509_sign(cert.get(), key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

// The PEM text that `write` puts into a memory BIO.
template <class Write>
std::string pem_of(Write write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  std::string text(data, static_cast<size_t>(n));
  if (n > 0) OPENSSL_cleanse(data, static_cast<size_t>(n));
  return text;
}

struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- the socket BIO

int bio_write(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  const ssize_t sent = ::send(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<size_t>(n), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(sent);
}

int bio_read(BIO* b, char* to, int n) {
  BIO_clear_retry_flags(b);
  const ssize_t got = ::recv(static_cast<int>(BIO_get_fd(b, nullptr)), to, static_cast<size_t>(n), 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(got);
}

long bio_ctrl(BIO* b, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_C_SET_FD:
      BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(ptr))));
      BIO_set_init(b, 1);
      (void)num;
      return 1;
    case BIO_C_GET_FD: {
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
      if (ptr != nullptr) *static_cast<int*>(ptr) = fd;
      return fd;
    }
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kvx socket");
    BIO_meth_set_write(method, bio_write);
    BIO_meth_set_read(method, bio_read);
    BIO_meth_set_ctrl(method, bio_ctrl);
    return method;
  }();
  return m;
}

// ---------------------------------------------------------------- the context

// What the context was made from: the installation and its three files as
// they stood, so that a certificate replaced or a peer's certificate added
// takes effect at the next session, without a restart.
struct Made {
  unsigned generation = 0;
  std::string files;
  bool operator==(const Made&) const = default;
};

Made made_now() {
  const std::string dir = identity_dir(co_cfg_dir());
  Made m{plat::install_generation(), dir};
  for (const char* name : {"own.pem", "own.key", "trusted.pem"}) {
    struct stat st{};
    if (::stat((dir + name).c_str(), &st) != 0) st = {};
    m.files += '|';
    m.files += std::to_string(st.st_ino) + ',' + std::to_string(st.st_size) + ',' +
               std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
  }
  return m;
}

// An entry of trusted.pem and the roles its label gives it.
struct Entry {
  Owned<X509> cert;
  unsigned roles = kAsServer | kAsAgent;
};
using Entries = std::vector<Entry>;

struct Context {
  std::mutex mutex;
  Owned<SSL_CTX> ctx;
  std::shared_ptr<const Entries> entries;
  Made made;
};
Context& context_slot() {
  static Context c;
  return c;
}

// The own key, read from a file that only the installation's user may
// read: nullptr with `why` set otherwise.
Owned<EVP_PKEY> read_key(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  WipedText key;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (const char* not_private = co_not_private(st); not_private != nullptr) {
    why = not_private;
  } else if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > kKeyFileMax) {
    why = "it is empty or too large for a key";
  } else {
    key.text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < key.text.size()) {
      const ssize_t n = ::read(fd, key.text.data() + got, key.text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != key.text.size()) why = "it could not be read whole";
  }
  ::close(fd);
  if (!why.empty()) return nullptr;
  Owned<BIO> bio(BIO_new_mem_buf(key.text.data(), static_cast<int>(key.text.size())));
  Owned<EVP_PKEY> pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!pkey) why = "it holds no key: " + last_error();
  return pkey;
}

std::string trimmed(std::string_view text) {
  size_t from = 0, to = text.size();
  while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
  return std::string(text.substr(from, to - from));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The certificates of trusted.pem with their labels, in the file's order.
// A block the crypto library cannot read is left out here as the trust
// store leaves it out.
Entries read_entries(const std::string& path) {
  Entries entries;
  std::ifstream in(path);
  std::string line, block;
  std::optional<unsigned> label;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::string t = trimmed(line);
    if (!inside && t == "-----BEGIN CERTIFICATE-----") {
      inside = true;
      block.clear();
    }
    if (inside) {
      block += t;
      block += '\n';
      if (t != "-----END CERTIFICATE-----") continue;
      inside = false;
      Owned<BIO> bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
      Owned<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
      ERR_clear_error();
      if (cert) entries.push_back({std::move(cert), label.value_or(kAsServer | kAsAgent)});
      label.reset();
      continue;
    }
    if (const std::optional<unsigned> roles = label_roles(t)) label = roles;
  }
  return entries;
}

// A new context from the installation's files: nullptr (logged) when they
// cannot be used; the entries of trusted.pem into `entries`.
Owned<SSL_CTX> make_context(CO_CTX ctx, Entries& entries) {
  const std::string dir = identity_dir(co_cfg_dir());
  const std::string cert_path = dir + "own.pem", key_path = dir + "own.key", trusted_path = dir + "trusted.pem";
  auto refuse = [&](const std::string& path, const std::string& why) {
    log_for(ctx, KVXCO450E, path, why);
    return Owned<SSL_CTX>();
  };
  Owned<SSL_CTX> c(SSL_CTX_new(TLS_method()));
  if (!c) return refuse(dir, last_error());
  SSL_CTX_set_min_proto_version(c.get(), TLS1_3_VERSION);
  SSL_CTX_set_mode(c.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(c.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c.get(), 0);
  if (!exists(cert_path)) return refuse(cert_path, "there is no certificate (kvxdbini makes one)");
  if (SSL_CTX_use_certificate_file(c.get(), cert_path.c_str(), SSL_FILETYPE_PEM) != 1)
    return refuse(cert_path, last_error());
  std::string why;
  Owned<EVP_PKEY> key = read_key(key_path, why);
  if (!key) return refuse(key_path, why);
  if (SSL_CTX_use_PrivateKey(c.get(), key.get()) != 1 || SSL_CTX_check_private_key(c.get()) != 1)
    return refuse(key_path, "it is not the key of the certificate");
  X509_STORE* store = SSL_CTX_get_cert_store(c.get());
  if (X509_STORE_add_cert(store, SSL_CTX_get0_certificate(c.get())) != 1) return refuse(cert_path, last_error());
  if (exists(trusted_path) && X509_STORE_load_file(store, trusted_path.c_str()) != 1)
    return refuse(trusted_path, last_error());
  if (exists(trusted_path)) entries = read_entries(trusted_path);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return c;
}

// The process's context for the installation it runs in now, and the
// entries of trusted.pem it was made with.
SSL_CTX* context(CO_CTX ctx, std::shared_ptr<const Entries>& entries) {
  Context& slot = context_slot();
  std::lock_guard lock(slot.mutex);
  const Made now = made_now();
  if (!slot.ctx || !(slot.made == now)) {
    auto made = std::make_shared<Entries>();
    slot.ctx = make_context(ctx, *made);
    slot.entries = std::move(made);
    slot.made = now;
  }
  entries = slot.entries;
  return slot.ctx.get();
}

// The subject's common name of `cert` (UTF-8), empty when it has none.
std::string common_name(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int at = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (at < 0) return {};
  unsigned char* text = nullptr;
  const int n = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (n < 0) return {};
  std::string name(reinterpret_cast<char*>(text), static_cast<size_t>(n));
  OPENSSL_free(text);
  return name;
}

// Installation names as the records hold them: blanks around them and the
// case of letters aside.
bool same_name(std::string_view a, std::string_view b) { return lower(trimmed(a)) == lower(trimmed(b)); }

std::string roles_text(unsigned roles) {
  if (roles == (kAsServer | kAsAgent)) return "a server or an agent machine";
  if (roles == kAsServer) return "a server";
  if (roles == kAsAgent) return "an agent machine";
  return "no role";
}

std::string names_text(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += trimmed(names[i]);
  }
  return text.empty() ? "(no name)" : text;
}

Io poll_for(int fd, short events, const Deadline& end, const StopFn& stop) {
  for (;;) {
    if (stop && stop()) return Io::stop;
    int slice = kSliceMs;
    if (end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
      if (left <= 0) return Io::timeout;
      if (left < slice) slice = static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, slice);
    if (n < 0 && errno != EINTR) return Io::failed;
    if (n > 0) return (p.revents & POLLNVAL) ? Io::failed : Io::done;
  }
}

struct Sessions {
  std::mutex mutex;
  std::map<int, std::unique_ptr<Channel>> by_socket;
};
Sessions& sessions() {
  static Sessions s;
  return s;
}

}  // namespace

Channel* session_of(int fd) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mutex);
  const auto it = s.by_socket.find(fd);
  return it == s.by_socket.end() ? nullptr : it->second.get();
}

Io session_open(CO_CTX ctx, int fd, Role role, const Deadline& end, const StopFn& stop, const char* peer) {
  auto channel = std::make_unique<Channel>();
  const Io io = channel->open(ctx, fd, role, end, stop, peer);
  if (io != Io::done) return io;
  Sessions& s = sessions();
  std::lock_guard lock(s.mutex);
  s.by_socket[fd] = std::move(channel);
  return io;
}

void session_end(int fd) {
  std::unique_ptr<Channel> channel;
  {
    Sessions& s = sessions();
    std::lock_guard lock(s.mutex);
    const auto it = s.by_socket.find(fd);
    if (it == s.by_socket.end()) return;
    channel = std::move(it->second);
    s.by_socket.erase(it);
  }
  channel->close();
}

bool peer_fits(CO_CTX ctx, int fd, const std::vector<std::string>& names, unsigned roles, const char* peer,
               std::string* why) {
  const Channel* channel = session_of(fd);
  return channel == nullptr || peer_fits(ctx, *channel, names, roles, peer, why);
}

bool peer_fits(CO_CTX ctx, const Channel& channel, const std::vector<std::string>& names, unsigned roles,
               const char* peer, std::string* why) {
  const std::string reason = channel.not_peer(names, roles);
  if (reason.empty()) return true;
  if (ctx != nullptr)
    co_log2(ctx, KVXCO453E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", peer != nullptr ? peer : "a peer",
            (roles_text(roles) + " named " + names_text(names)).c_str(), reason.c_str());
  if (why != nullptr) *why = reason;
  return false;
}

std::optional<unsigned> label_roles(std::string_view line) {
  const std::string t = lower(trimmed(line));
  if (t.rfind("role:", 0) != 0) return std::nullopt;
  std::string value = trimmed(std::string_view(t).substr(5));
  std::string words;  // blanks inside taken as one
  for (char c : value) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  }
  if (words == "server") return kAsServer;
  if (words == "agent machine") return kAsAgent;
  return 0u;
}

std::string identity_dir(const std::string& config_dir) { return config_dir + "tls/"; }

int make_identity(const std::string& dir, std::string_view name) {
  const std::string cert_path = dir + "own.pem", key_path = dir + "own.key";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (exists(cert_path) || exists(key_path)) return EEXIST;
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> cert(key ? self_signed(key.get(), name) : nullptr);
  if (!cert) return EIO;
  WipedText key_pem{pem_of([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  })};
  const std::string cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  if (key_pem.text.empty() || cert_pem.empty()) return EIO;
  if (int rc = plat::replace_file(key_path, key_pem.text, 0600); rc != 0) return rc;
  return plat::replace_file(cert_path, cert_pem, 0644);
}

bool plain_setting() { return plat::setting_yes("tls", "plain", false); }

void warn_plain_start(CO_CTX ctx, const char* program) {
  if (plain_setting()) co_log2(ctx, KVXCO452W, nullptr, CO_MSG_LOG, nullptr, "%s", program);
}

Opening peek_opening(int fd, const Deadline& end, const StopFn& stop) {
  for (;;) {
    switch (poll_for(fd, POLLIN, end, stop)) {
      case Io::done: break;
      case Io::timeout: return Opening::timeout;
      case Io::stop: return Opening::stop;
      default: return Opening::ended;
    }
    uint8_t first = 0;
    const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return Opening::ended;
    return first == kHandshakeRecord ? Opening::tls : Opening::plain;
  }
}

Deadline deadline_in(int32_t seconds) {
  if (seconds < 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(seconds);
}

Channel::Channel() = default;

Channel::~Channel() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

Io Channel::wait(short events, const Deadline& end, const StopFn& stop) const {
  return poll_for(fd_, events, end, stop);
}

// What a call of the session that gave `rc` asks: wait and go on (done),
// or the end it met.
Io Channel::step(int rc, const Deadline& end, const StopFn& stop) { return step_for(SSL_get_error(ssl_, rc), end, stop); }

Io Channel::step_for(int error, const Deadline& end, const StopFn& stop) {
  switch (error) {
    case SSL_ERROR_WANT_READ: return wait(POLLIN, end, stop);
    case SSL_ERROR_WANT_WRITE: return wait(POLLOUT, end, stop);
    case SSL_ERROR_ZERO_RETURN: return Io::closed;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      return errno == EINTR ? Io::done : Io::closed;
    default:
      ERR_clear_error();
      return Io::failed;
  }
}

Io Channel::begin(CO_CTX ctx, int fd, Role role, const char* peer) {
  std::shared_ptr<const Entries> entries;
  SSL_CTX* c = context(ctx, entries);
  if (c == nullptr) return Io::failed;
  peer_ = {};
  entries_ = entries;
  role_ = role;
  ssl_ = SSL_new(c);
  fd_ = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  BIO* bio = ssl_ != nullptr ? BIO_new(socket_method()) : nullptr;
  if (bio != nullptr) {
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl_, bio, bio);
  }
  // A block larger than a record goes as two records, two writes: without
  // this the second would wait for the acknowledgement of the first, which
  // the peer delays while it waits for the rest of the block.
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (bio == nullptr || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    log_for(ctx, KVXCO451E, peer != nullptr ? peer : "a peer", last_error());
    close();
    return Io::failed;
  }
  return Io::done;
}

Io Channel::advance(CO_CTX ctx, const char* peer, short& wants) {
  wants = 0;
  if (ssl_ == nullptr) return Io::failed;
  for (;;) {
    errno = 0;  // an end of the connection leaves it as it was
    const int rc = role_ == Role::client ? SSL_connect(ssl_) : SSL_accept(ssl_);
    if (rc == 1) {
      if (X509* cert = SSL_get0_peer_certificate(ssl_); cert != nullptr) {
        peer_.name = common_name(cert);
        const X509* own = SSL_CTX_get0_certificate(SSL_get_SSL_CTX(ssl_));
        peer_.own = own != nullptr && X509_cmp(cert, own) == 0;
        if (const auto* entries = static_cast<const Entries*>(entries_.get()); entries != nullptr) {
          for (const Entry& e : *entries) {
            if (X509_cmp(cert, e.cert.get()) != 0) continue;
            peer_.listed = true;
            peer_.roles |= e.roles;
          }
        }
      }
      return Io::done;
    }
    const int io_errno = errno;
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      wants = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      return Io::done;
    }
    if (error == SSL_ERROR_SYSCALL && io_errno == EINTR) {
      ERR_clear_error();
      continue;
    }
    const std::string why = handshake_error(ssl_, error, io_errno);
    ERR_clear_error();
    if (peer != nullptr) log_for(ctx, KVXCO451E, peer, why);
    SSL_free(ssl_);
    ssl_ = nullptr;
    return Io::failed;
  }
}

size_t Channel::pending() const { return ssl_ != nullptr ? static_cast<size_t>(SSL_pending(ssl_)) : 0; }

Io Channel::open(CO_CTX ctx, int fd, Role role, const Deadline& end, const StopFn& stop, const char* peer) {
  if (const Io io = begin(ctx, fd, role, peer); io != Io::done) return io;
  for (;;) {
    short wants = 0;
    if (const Io io = advance(ctx, peer, wants); io != Io::done || wants == 0) return io;
    const Io io = wait(wants, end, stop);
    if (io == Io::done) continue;
    if (io != Io::stop && peer != nullptr)
      log_for(ctx, KVXCO451E, peer, io == Io::timeout ? "no answer in time" : "the connection failed");
    SSL_free(ssl_);
    ssl_ = nullptr;
    return io == Io::closed ? Io::failed : io;
  }
}

std::string Channel::not_peer(const std::vector<std::string>& names, unsigned roles) const {
  if (ssl_ == nullptr) return "there is no session";
  if (peer_.own) return {};
  if (!peer_.listed)
    return "its certificate (" + peer_.name +
           ") is not itself in this installation's tls/trusted.pem, so it names no installation";
  if ((peer_.roles & roles) == 0)
    return "the certificate of " + peer_.name + " is trusted in tls/trusted.pem for " + roles_text(peer_.roles) +
           ", not for " + roles_text(roles);
  for (const std::string& name : names)
    if (same_name(peer_.name, name)) return {};
  return "its certificate is that of " + peer_.name + ", not of " + names_text(names);
}

Io Channel::read_some(void* to, size_t n, size_t& got, const Deadline& end, const StopFn& stop) {
  got = 0;
  if (ssl_ == nullptr) return Io::failed;
  for (;;) {
    const int rc = SSL_read(ssl_, to, static_cast<int>(n > INT32_MAX ? INT32_MAX : n));
    if (rc > 0) {
      got = static_cast<size_t>(rc);
      return Io::done;
    }
    if (const Io io = step(rc, end, stop); io != Io::done) return io;
  }
}

Io Channel::read_exact(void* to, size_t n, const Deadline& end, const StopFn& stop) {
  auto* p = static_cast<uint8_t*>(to);
  for (size_t done = 0; done < n;) {
    size_t got = 0;
    if (const Io io = read_some(p + done, n - done, got, end, stop); io != Io::done) return io;
    done += got;
  }
  return Io::done;
}

Io Channel::write_all(const void* data, size_t n, const Deadline& end, const StopFn& stop) {
  if (ssl_ == nullptr) return Io::failed;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < n;) {
    const size_t left = n - done;
    const int rc = SSL_write(ssl_, p + done, static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
    if (rc > 0) {
      done += static_cast<size_t>(rc);
      continue;
    }
    if (const Io io = step(rc, end, stop); io != Io::done) return io;
  }
  return Io::done;
}

void Channel::close() {
  if (ssl_ != nullptr) {
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    SSL_free(ssl_);
  }
  ssl_ = nullptr;
  fd_ = -1;
  peer_ = {};
}

}  // namespace co::tls
