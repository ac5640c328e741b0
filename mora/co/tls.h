// TLS for the connections between this system's programs: the request-block
// transport and the transmission conversations run over a Channel, which
// holds one TLS session on a connected socket.
//
// Identity and trust, per installation (directory "tls" of the
// configuration directory, `kvxcfg`):
//   own.pem      the installation's certificate (self-signed, EC P-256)
//   own.key      its private key; used only while it is a plain file of the
//                installation's user that nobody else may read or change
//   trusted.pem  the certificates of other installations that this one
//                takes as peers (PEM, any number, one after the other)
// kvxdbini makes own.pem and own.key when they are missing, the certificate
// naming the installation (its subject's common name). A peer must show a
// certificate that is the own one or one of trusted.pem, and prove that it
// holds its key; both ends check (each side shows its own certificate). The
// key never leaves own.key: it is not logged, traced or copied elsewhere.
//
// Membership is not identity: where a peer is taken as a given installation
// in a given role (another server of a server-to-server call or of a
// transmission conversation, the agent machine of a target), its
// certificate must itself be an entry of trusted.pem that is trusted in that
// role, and name that installation. A line "role: server" or "role: agent
// machine" just before an entry's block binds it to that role (text outside
// the blocks is the file's own: comments stay as they are). An unlabelled
// entry, as every file written before the labels holds, is taken in either
// role, but under its own name only. The own certificate is the
// installation itself: it fits every name and role.
// A file replaced or added is read again at the next session of a running
// program.
//
// The plain protocol: `[tls] plain = yes` of platform.ini makes this
// installation speak the plain protocol to peers that know no TLS: its calls
// go out plain, and its listeners take plain sessions beside TLS ones (a TLS
// session opens with a handshake record, byte X'16', which no block or init
// message of the plain protocol starts with). Without it a plain session is
// refused.
//
// One handshake per connection: a Channel is opened once and carries every
// block of its connection. Its socket is non-blocking while it is open, and
// every wait is bounded by the caller's deadline and ends on its stop.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"

struct ssl_st;

namespace co::tls {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // none: no limit
using StopFn = std::function<bool()>;               // true once the wait must end

// The directory of the identity files below `config_dir` (ending in '/').
std::string identity_dir(const std::string& config_dir);

// Makes a new identity (own.pem and own.key) in `dir`, created mode 0700
// when missing, for the installation named `name`: 0, EEXIST when the
// directory already holds one (it is kept), or errno (EIO for a failure of
// the crypto library). The key is written mode 0600 through a durable
// replace, before the certificate, so that a certificate never stands
// without its key.
int make_identity(const std::string& dir, std::string_view name);

// Whether `[tls] plain` of platform.ini is "yes".
bool plain_setting();
// Logs, when `[tls] plain` is on, that `program` starts without TLS: a
// listener calls it at each start, so that the setting never goes unseen.
void warn_plain_start(CO_CTX ctx, const char* program);

// What opens a connection: a TLS handshake record, anything else (a plain
// block or init message), or nothing within the wait.
enum class Opening { tls, plain, ended, timeout, stop };
Opening peek_opening(int fd, const Deadline& end, const StopFn& stop);

enum class Role { client, server };

// The roles a peer is taken in (any of them fits), and the file's labels.
inline constexpr unsigned kAsServer = 1;
inline constexpr unsigned kAsAgent = 2;
// The roles of a label line of trusted.pem ("role: server", "role: agent
// machine"; blanks and case aside), 0 for a label of no known role, none for
// a line that is no label.
std::optional<unsigned> label_roles(std::string_view line);
enum class Io { done, timeout, stop, closed, failed };

class Channel {
 public:
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The handshake on the connected socket `fd` (which the caller keeps and
  // closes). A failure is logged: the identity not usable always, the peer
  // not trusted or the handshake broken with `peer` naming the other side
  // unless `peer` is nullptr (a caller that counts such ends itself).
  // Nothing is logged without a task (a tool's or a test's end).
  Io open(CO_CTX ctx, int fd, Role role, const Deadline& end, const StopFn& stop, const char* peer);
  bool is_open() const { return ssl_ != nullptr; }

  // The same handshake for a caller that waits for many sockets at once:
  // begin sets the session up on `fd` (done, or failed as open logs it), and
  // each advance takes it as far as it goes without waiting. done with
  // `wants` 0: the handshake is over; done with `wants` POLLIN or POLLOUT:
  // call again once the socket is ready for that; anything else: it failed
  // (logged as open logs it) and the session is gone.
  Io begin(CO_CTX ctx, int fd, Role role, const char* peer);
  Io advance(CO_CTX ctx, const char* peer, short& wants);
  // Bytes of a record already read from the socket and not yet taken: a
  // wait for the socket would not see them.
  size_t pending() const;

  // Why the peer of the open session is not the installation named one of
  // `names` in one of `roles` (see above): empty when it is.
  std::string not_peer(const std::vector<std::string>& names, unsigned roles) const;

  // Some bytes (1 to n) into `to`: done with `got` set; closed when the peer
  // ended the session.
  Io read_some(void* to, size_t n, size_t& got, const Deadline& end, const StopFn& stop);
  // Exactly n bytes into `to`.
  Io read_exact(void* to, size_t n, const Deadline& end, const StopFn& stop);
  // All of `data`.
  Io write_all(const void* data, size_t n, const Deadline& end, const StopFn& stop);

  // Sends the end of the session when it can without waiting; the socket
  // stays open.
  void close();

 private:
  Io wait(short events, const Deadline& end, const StopFn& stop) const;
  Io step(int rc, const Deadline& end, const StopFn& stop);
  Io step_for(int error, const Deadline& end, const StopFn& stop);

  // What the peer's certificate was found to be at the handshake.
  struct Peer {
    std::string name;     // its subject's common name
    bool own = false;     // the installation's own certificate
    bool listed = false;  // itself an entry of trusted.pem
    unsigned roles = 0;   // the roles its entries give it
  };

  ::ssl_st* ssl_ = nullptr;
  int fd_ = -1;
  Role role_ = Role::client;
  std::shared_ptr<const void> entries_;  // trusted.pem as the handshake's context read it
  Peer peer_;
};

// The sessions of the process's sockets, for callers that keep a connection
// as its bare descriptor: one table, one mutex; a socket is used by one
// task at a time, which alone touches its session between these calls.
// The session of `fd`, nullptr when it has none (a plain connection).
Channel* session_of(int fd);
// Opens a session on `fd` as Channel::open does and keeps it for the
// socket: the open's result.
Io session_open(CO_CTX ctx, int fd, Role role, const Deadline& end, const StopFn& stop, const char* peer);
// Whether the peer of `fd`'s session is the installation named one of
// `names` in one of `roles`: true, or false with the refusal logged
// (KVXCO453E, naming `peer`) and its reason in `why` when given. A socket
// without a session is a plain connection, which no certificate proves: it
// is not judged here.
bool peer_fits(CO_CTX ctx, int fd, const std::vector<std::string>& names, unsigned roles, const char* peer,
               std::string* why = nullptr);
// The same for an open session that the caller holds itself.
bool peer_fits(CO_CTX ctx, const Channel& channel, const std::vector<std::string>& names, unsigned roles,
               const char* peer, std::string* why = nullptr);
// Ends the socket's session (the end sent when it can be) and forgets it;
// the caller closes the socket.
void session_end(int fd);

// A deadline `seconds` from now; none for a negative count.
Deadline deadline_in(int32_t seconds);
// A stop that never comes.
inline bool never() { return false; }

}  // namespace co::tls
