// The scripted block peer (rb_peer.h). The hook is a plain function: it finds
// the peer of the calling task in a process-wide table.
#include "tests/support/rb_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/recxlat.h"
#include "mora/co/tls.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace rb_peer {
namespace {

// Guards the table below. The constructor and destructor hold it across both the table change and
// the hook change, so a hook call never sees one without the other.
std::mutex peers_mutex;
std::map<CO_CTX, ScriptedPeer*>& peers() {
  static std::map<CO_CTX, ScriptedPeer*> table;
  return table;
}

// The block's length as its length field gives it (at least its header).
size_t block_length(const void* block) {
  // A length field of 0 or 10 still gives RB_COMMON_LEN, so callers may read the header fields of
  // what they copy.
  return std::max<size_t>(co::bytes::load16le(static_cast<const uint8_t*>(block) + RB_OFF_LENGTH), RB_COMMON_LEN);
}

// The block's bytes up to that length.
std::vector<uint8_t> copy_block(const void* block) {
  const auto* p = static_cast<const uint8_t*>(block);
  return {p, p + block_length(block)};
}

// The block as the record shows it: the password fields blanked.
std::vector<uint8_t> without_passwords(std::vector<uint8_t> b) {
  // The block came in by value, so the exchange keeps its bytes and just the printed copy is
  // blanked. The size check keeps memset inside a block too short to carry the field.
  const auto clear = [&b](size_t offset, size_t width) {
    if (b.size() >= offset + width) std::memset(b.data() + offset, 0, width);
  };
  const uint16_t code = b.size() >= 2 ? co::bytes::load16le(b.data()) : 0;
  if (code == RB_START_API) {
    clear(RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
    clear(RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN);
  } else if (code == RB_CHECK_PWD) {
    clear(RB_PW_USER_PWD, RB_PW_FIELD_LEN);
    clear(RB_PW_TARGET_PWD, RB_PW_FIELD_LEN);
  }
  return b;
}

// A block of 20 bytes gives two lines, "0000 " with 32 hex digits and "0010 " with 8. An empty
// vector writes nothing. The longest line fits the 64 bytes of the buffer with room to spare.
void put_bytes(std::string& out, const std::vector<uint8_t>& b) {
  char line[64];
  for (size_t at = 0; at < b.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%04zx ", at);
    for (size_t i = at; i < std::min(b.size(), at + 16); ++i) n += std::snprintf(line + n, sizeof line - n, "%02x", b[i]);
    out.append(line, static_cast<size_t>(n)).push_back('\n');
  }
}

}  // namespace

std::string record_text(const std::vector<rb_peer::Exchange>& exchanges, size_t first) {
  std::string out;
  char head[96];
  size_t i = first;
  for (const rb_peer::Exchange& e : exchanges) {
    // read_record scans for this same wording, so the two must change together. The code's high
    // byte is its first letter: 0x4746 prints as 'GF'. The length is that of the sent bytes, by
    // which record_exchanges_so_far notices a block cut short.
    std::snprintf(head, sizeof head, "block %zu '%c%c' length %zu rc 0x%04x", i++, e.code >> 8, e.code & 0xFF,
                  e.sent.size(), e.rc);
    out += head;
    if (e.thread != 0) {
      std::snprintf(head, sizeof head, " thread %u beside %u", e.thread, e.beside);
      out += head;
    }
    out += '\n';
    out += "sent\n";
    put_bytes(out, without_passwords(e.sent));
    out += "answer\n";
    put_bytes(out, without_passwords(e.answer));
  }
  return out;
}

// With 3 already written and 5 recorded, the fresh ones are the last 2, numbered 4 and 5, and 5 is
// returned for the next call.
size_t append_record(const ScriptedPeer& peer, const std::string& file, size_t written) {
  const std::vector<rb_peer::Exchange> fresh = peer.exchanges(written);
  const std::string text = record_text(fresh, written + 1);
  if (written == 0) {
    const std::string part = file + ".part";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename puts the file in place.
    std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
  } else if (!fresh.empty()) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }
  return written + fresh.size();
}

ScriptedPeer::ScriptedPeer(CO_CTX ctx) : ctx_(ctx) {
  std::lock_guard lock(peers_mutex);
  // Entered in the table before the hook is set: a block that reaches the hook must find its peer,
  // or it would go to rb_api unrecorded.
  peers()[ctx] = this;
  replaced_ = cc_set_rb_hook(ctx, &ScriptedPeer::hook);
}

ScriptedPeer::~ScriptedPeer() {
  if (listener_.joinable()) {
    // Set before the shutdown, so that the thread, once woken from accept4, finds the flag and
    // leaves its loop.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    listener_.join();
  }
  // Closed after the join, since the thread uses the descriptor until it ends. It is a test of its
  // own because a listen() that failed after making the socket leaves a descriptor but no thread.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (caller_.joinable()) {
    stopping_ = true;
    ::shutdown(call_fd_, SHUT_RDWR);
    caller_.join();
  }
  if (call_fd_ >= 0) ::close(call_fd_);
  // The hook drops this lock before it serves a block, so the task must have no block under way
  // when its peer goes.
  std::lock_guard lock(peers_mutex);
  cc_set_rb_hook(ctx_, replaced_);
  peers().erase(ctx_);
}

void ScriptedPeer::answer(uint16_t code, Script script) {
  std::lock_guard lock(mutex_);
  // The old script goes first, which keeps at most one per code; the search in serve() relies on
  // that.
  pass_locked(code);
  scripts_.emplace_back(code, std::move(script));
}

void ScriptedPeer::pass(uint16_t code) {
  std::lock_guard lock(mutex_);
  pass_locked(code);
}

void ScriptedPeer::relay(uint16_t code, const uint8_t (&session)[8]) {
  std::array<uint8_t, 8> real;
  std::memcpy(real.data(), session, real.size());
  // The closure holds its own copy of the session, so the caller's array may go. It calls rb_api
  // with the peer's task, even for a block that came in over the loopback face, whose thread has
  // another task.
  answer(code, [this, real](std::span<uint8_t> b) {
    std::array<uint8_t, 8> own;
    std::memcpy(own.data(), b.data() + RB_OFF_HANDLE, own.size());
    std::memcpy(b.data() + RB_OFF_HANDLE, real.data(), real.size());
    const uint16_t rc = rb_api(ctx_, b.data());
    std::memcpy(b.data() + RB_OFF_HANDLE, own.data(), own.size());
    return rc;
  });
}

// The caller holds mutex_. It is not recursive, so answer() and pass() share this part instead of
// calling each other.
void ScriptedPeer::pass_locked(uint16_t code) {
  std::erase_if(scripts_, [code](const auto& s) { return s.first == code; });
}

std::vector<Exchange> ScriptedPeer::exchanges(size_t from) const {
  std::lock_guard lock(mutex_);
  // A start past the end gives an empty list. The result is a copy made under the lock, because a
  // serving thread may grow the vector at any moment.
  if (from >= exchanges_.size()) return {};
  return {exchanges_.begin() + static_cast<std::ptrdiff_t>(from), exchanges_.end()};
}

// Counts recorded exchanges, so blocks served while recording is off are missing here and in
// transfer_starts().
size_t ScriptedPeer::count(uint16_t code) const {
  std::lock_guard lock(mutex_);
  return std::count_if(exchanges_.begin(), exchanges_.end(), [code](const Exchange& e) { return e.code == code; });
}

std::vector<uint32_t> ScriptedPeer::transfer_starts() const {
  // 'GF' carries the offset at 372, 'PF' at 376; the first chunk of a
  // transfer has mode bit 1 at 20.
  constexpr uint16_t kGet = rb_code('G', 'F'), kPut = rb_code('P', 'F');
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> starts;
  for (const Exchange& e : exchanges_) {
    // 380 is where the 'PF' offset ends (376 + 4), so both reads below stay inside the block.
    if ((e.code != kGet && e.code != kPut) || e.sent.size() < 380) continue;
    if ((co::bytes::load16le(e.sent.data() + RB_OFF_LIST_FLAGS) & 1) == 0) continue;
    // Taken from the block as sent: in an answer the field at 372 may already hold the next
    // offset, as answer_get_file writes it.
    starts.push_back(co::bytes::load32le(e.sent.data() + (e.code == kGet ? 372 : 376)));
  }
  return starts;
}

uint16_t ScriptedPeer::hook(CO_CTX ctx, void* block) {
  ScriptedPeer* peer = nullptr;
  {
    // Held for the lookup alone. A script may sleep, and the blocks of other tasks must not wait
    // for it.
    std::lock_guard lock(peers_mutex);
    auto it = peers().find(ctx);
    if (it != peers().end()) peer = it->second;
  }
  return peer != nullptr ? peer->serve(ctx, block) : rb_api(ctx, block);
}

uint16_t ScriptedPeer::serve(CO_CTX ctx, void* block, unsigned thread, unsigned beside) {
  Exchange e;
  e.code = co::bytes::load16le(block);
  e.thread = thread;
  e.beside = beside;
  // Read once, so that a record() call in the middle of a block cannot leave an exchange with one
  // half noted.
  const bool recording = recording_;
  // Copied now because the answer is written over the same memory.
  if (recording) e.sent = copy_block(block);
  // The script is copied under the lock and run without it, so it may itself call answer(), pass()
  // or exchanges() without a deadlock.
  Script script;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [code, s] : scripts_)
      if (code == e.code) script = s;
  }
  e.scripted = static_cast<bool>(script);
  // The answer is recorded to the length the block was sent with: a script
  // may put any length into the answer's own field.
  const size_t sent_length = block_length(block);
  if (script) {
    std::span<uint8_t> bytes(static_cast<uint8_t*>(block), sent_length);
    e.rc = script(bytes);
    co::bytes::store16le(bytes.data() + RB_OFF_RC, e.rc);
  } else {
    e.rc = rb_api(ctx, block);
  }
  if (!recording) return e.rc;
  const auto* answer = static_cast<const uint8_t*>(block);
  // A block sent with 400 bytes whose answer claims 600 is recorded to 400; one that claims 100 is
  // recorded to 100.
  e.answer.assign(answer, answer + std::min(sent_length, block_length(block)));
  std::lock_guard lock(mutex_);
  // Appended once answered, so when several threads send, the record follows the order of the
  // answers and not of the sending.
  exchanges_.push_back(std::move(e));
  return exchanges_.back().rc;
}

// One call may move fewer bytes than asked, hence the loop. A closed connection or an error gives
// false, and a length of 0 gives true at once, as for a block that is just its header.
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
static bool io_all(int fd, uint8_t* data, size_t n, bool out) {
  while (n > 0) {
    const ssize_t done = out ? ::send(fd, data, n, MSG_NOSIGNAL) : ::recv(fd, data, n, 0);
    if (done <= 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// A connection of the peer, under TLS as the system's own ends speak it
// (the peer takes it as the server), or plain under [tls] plain.
struct PeerLink {
  // Borrowed: whoever made the socket closes it. A null channel below means the link is plain.
  int fd;
  std::unique_ptr<co::tls::Channel> tls;
  bool io(uint8_t* data, size_t n, bool out) {
    if (!tls) return io_all(fd, data, n, out);
    const co::tls::Io r = out ? tls->write_all(data, n, std::nullopt, co::tls::never)
                              : tls->read_exact(data, n, std::nullopt, co::tls::never);
    return r == co::tls::Io::done;
  }
};

static bool open_link(CO_CTX task, PeerLink& link) {
  // The plain setting permits a plain caller but does not demand one: a connection that opens with
  // TLS still gets it. Without the setting nothing is peeked at and TLS is required.
  if (co::tls::plain_setting() && co::tls::peek_opening(link.fd, std::nullopt, co::tls::never) != co::tls::Opening::tls)
    return true;
  link.tls = std::make_unique<co::tls::Channel>();
  return link.tls->open(task, link.fd, co::tls::Role::server, co::tls::deadline_in(30), co::tls::never, "rb_peer") ==
         co::tls::Io::done;
}

uint16_t ScriptedPeer::listen(uint16_t port) {
  rb_register_layouts();  // the loopback face turns blocks as a server does
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For port 0 the system picks one at bind, and getsockname writes it back into addr for the
  // return value.
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  // The thread's task is made before this returns: making it reads the
  // environment, which the caller may change once the peer listens.
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  listener_ = std::thread([this, &ready] { serve_connections(ready); });
  started.wait();
  return ntohs(addr.sin_port);
}

// Blocks are counted anew on each connection, from 1, so the initial 0 matches none. With 3, two
// blocks are answered and the third ends the connection.
void ScriptedPeer::drop_at_block(size_t n) { drop_at_ = n; }

bool ScriptedPeer::call(uint16_t port) {
  rb_register_layouts();
  call_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (call_fd_ < 0 || ::connect(call_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  uint8_t trigger[RB_COMMON_LEN] = {};
  co::bytes::store16be(trigger + RB_OFF_CODE, RB_START_API);
  co::bytes::store16be(trigger + RB_OFF_LENGTH, RB_COMMON_LEN);
  co::bytes::store16be(trigger + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
  // The trigger goes out as plain bytes, ahead of any TLS. After it this end takes the server's
  // role, although it made the connection.
  if (!io_all(call_fd_, trigger, sizeof trigger, true)) return false;
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  caller_ = std::thread([this, &ready] {
    CO_CTX task = co_init_task("rbcall", 0, 1);
    ready.set_value();
    serve_connection(task, call_fd_);
    coi_term_task(task, 0);
  });
  started.wait();
  return true;
}

void ScriptedPeer::serve_connections(std::promise<void>& ready) {
  CO_CTX task = co_init_task("rbpeer", 0, 1);
  ready.set_value();
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    serve_connection(task, fd);
    ::close(fd);
  }
  coi_term_task(task, 0);
}

// Blocks in wire form: the header, then send length - 28 bytes.
void ScriptedPeer::serve_connection(CO_CTX task, int fd) {
  PeerLink link{fd, nullptr};
  if (!open_link(task, link)) return;
  for (size_t n = 1; !stopping_; ++n) {
    uint8_t header[RB_COMMON_LEN];
    if (!link.io(header, sizeof header, false)) return;
    const uint16_t length = co::bytes::load16be(header + RB_OFF_LENGTH);
    const uint16_t send_length = co::bytes::load16be(header + RB_OFF_SEND_LENGTH);
    // These bounds let the header copy and the body read below fit the buffer. With length 400 and
    // send length 100, 72 bytes follow the header and the last 300 stay zero.
    if (length < RB_COMMON_LEN || send_length < RB_COMMON_LEN || send_length > length) return;
    std::vector<uint8_t> block(length, 0);
    std::memcpy(block.data(), header, sizeof header);
    if (!link.io(block.data() + RB_COMMON_LEN, send_length - RB_COMMON_LEN, false)) return;
    // The block has been read in full but not served, so it leaves no exchange in the record.
    if (drop_at_ == n) return;
    // Up to here the fields are big-endian and read with load16be; from here until the turn back
    // they are little-endian, as serve() and the scripts expect.
    co_xlate_rb(task, block.data(), XLAT_FROM_NETWORK);
    serve(task, block.data());
    // The answer carries what its server function says it filled, as a
    // server's link does; a send length out of range answers the whole block.
    uint16_t answered = co::bytes::load16le(block.data() + RB_OFF_SEND_LENGTH);
    // Checked against the length received, which is the buffer's size, as a script may have
    // changed the block's own length field.
    if (answered < RB_COMMON_LEN || answered > length) answered = length;
    co::bytes::store16le(block.data() + RB_OFF_SEND_LENGTH, answered);
    co_xlate_rb(task, block.data(), XLAT_TO_NETWORK);
    if (!link.io(block.data(), answered, true)) return;
  }
}

uint16_t answer_get_file(std::span<uint8_t> b, const std::string& file, size_t carried_max) {
  using namespace co::bytes;
  const uint32_t offset = load32le(b.data() + 372);
  const uint16_t asked = load16le(b.data() + 376);
  // For a file of 1000 bytes, offset 900 and 500 asked, 100 are left, so n is 100, the next offset
  // 1000 and the send length 478. The inner min makes an offset past the end leave 0 bytes rather
  // than wrap round. The block must have room for 378 + n bytes.
  const size_t n = std::min({size_t{asked}, file.size() - std::min<size_t>(offset, file.size()), carried_max});
  std::memcpy(b.data() + 378, file.data() + offset, n);
  store32le(b.data() + 368, static_cast<uint32_t>(file.size()));
  store32le(b.data() + 372, static_cast<uint32_t>(offset + n));
  store16le(b.data() + RB_OFF_SEND_LENGTH, static_cast<uint16_t>(378 + n));
  uint16_t mode = load16le(b.data() + RB_OFF_LIST_FLAGS);
  // Added to the mode the block came with, so its other bits stay. An empty file gets the flag on
  // its first chunk, since 0 + 0 reaches its size.
  if (offset + n >= file.size()) mode |= 4;
  store16le(b.data() + RB_OFF_LIST_FLAGS, mode);
  store16le(b.data() + 360, 2024);
  b[362] = 3, b[363] = 14, b[364] = 15, b[365] = 9, b[366] = 26;
  return 0;
}

}  // namespace rb_peer
