// The scripted block peer of the tests: installed as a task's request-block
// hook (as the GUI hands blocks to its executor), it records every block it
// is handed and the answer that leaves it, byte for byte; answers the
// function codes that a test scripts; and hands every other block to rb_api,
// so that a test may mix scripted answers with the real server's.
//
// One peer per task at a time; the peer restores the hook it replaced when
// it goes. Several tasks may each have their own peer.
//
// The loopback face (listen): the same peer as a server on 127.0.0.1 for
// the remote road of rb_api. A thread with a task of its own accepts one
// connection at a time and serves its blocks in wire form with the same
// scripts; an unscripted block goes to rb_api in that task, that is to the
// server of the test's own installation. A script may pause (sleep); the
// link can be dropped when a given block arrives.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <future>
#include <thread>
#include <vector>

#include "mora/cc/cc_rbsend.h"
#include "mora/rb/rb_api.h"

namespace rb_peer {

// One exchange: the block as it came and as it went back.
struct Exchange {
  uint16_t code = 0;
  std::vector<uint8_t> sent;
  std::vector<uint8_t> answer;
  uint16_t rc = 0;
  bool scripted = false;
  // Noted by a hook that sees its program's threads (block_controls'
  // Recorder), 0 otherwise: the sending thread, numbered from 1 as each
  // sends its first block, and how many blocks of other threads had been
  // sent and were not yet answered when this one was sent.
  unsigned thread = 0;
  unsigned beside = 0;
};

// Writes the answer into the block (its full length) and returns the code;
// the peer stores the code at offset 24 as the server does.
using Script = std::function<uint16_t(std::span<uint8_t> block)>;

class ScriptedPeer {
 public:
  explicit ScriptedPeer(CO_CTX ctx);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Every later block of `code` is answered by `script` (a later call for
  // the same code replaces it).
  void answer(uint16_t code, Script script);
  // Blocks of `code` go to rb_api again.
  void pass(uint16_t code);
  // Every later block of `code` goes to the server of the task's own
  // installation under another session (`session`: the 8 bytes of handle
  // and connection as blocks carry them), and leaves with its own handle
  // back: a caller whose session the peer plays still reaches the real
  // server's functions.
  void relay(uint16_t code, const uint8_t (&session)[8]);

  // Whether later exchanges are recorded (from the start they are): a
  // benchmark that moves hundreds of megabytes through the peer records
  // none, so that it measures the transfer and not the peer's copies.
  void record(bool on) { recording_ = on; }

  // The exchanges recorded so far, from the one at `from` (0 the first).
  std::vector<Exchange> exchanges(size_t from = 0) const;
  size_t count(uint16_t code) const;
  // The start offset of each file transfer ('GF' or 'PF' whose first chunk
  // the peer was handed), in order.
  std::vector<uint32_t> transfer_starts() const;

  // Starts the loopback face at `port` (0: any free one); its port (0 when
  // it cannot listen).
  uint16_t listen(uint16_t port = 0);
  // Closes the connection, unanswered, when its n-th block (from 1) arrives.
  void drop_at_block(size_t n);
  // Calls an agent's machine at `port` on loopback with the start trigger
  // and serves the blocks that come back on that connection; false when
  // the call cannot be made.
  bool call(uint16_t port);

  // Serves one block as the hook does, its exchange recorded with the
  // sending thread and the blocks beside it as the caller saw them.
  uint16_t serve(CO_CTX ctx, void* block, unsigned thread = 0, unsigned beside = 0);

 private:
  static uint16_t hook(CO_CTX ctx, void* block);
  void pass_locked(uint16_t code);
  // The listener thread: its task made before `ready` is set.
  void serve_connections(std::promise<void>& ready);
  void serve_connection(CO_CTX ctx, int fd);

  CO_CTX ctx_;
  RB_HOOK replaced_;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint16_t, Script>> scripts_;
  std::vector<Exchange> exchanges_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  std::atomic<size_t> drop_at_{0};
  std::thread listener_;
  int call_fd_ = -1;
  std::thread caller_;
};

// A record of exchanges as the kit's programs write it (kvxtgiexec's
// --record): per exchange a line "block <i> '<code>' length <n> rc
// 0x<rc>" (followed by " thread <t> beside <b>" when the thread is
// noted), the lines "sent" and "answer" each followed by the bytes in
// lines of 16 ("<offset> <hex>"); the password fields of 'ON' and 'PW'
// blanked. The blocks are numbered from `first`, for a record that grows
// by appending.
std::string record_text(const std::vector<Exchange>& exchanges, size_t first = 1);
// Appends to the record `file` the exchanges of `peer` past the `written`
// already there: the number in the file after. Rewriting the whole record
// with each answer made a long run's last blocks cost as much as every
// earlier one together. The first write (`written` 0) makes the file anew
// in one step, through "<file>.part" and a rename, so that a reader never
// meets one half made; a reader of a later one may end inside its last
// exchange (record_exchanges_so_far).
size_t append_record(const ScriptedPeer& peer, const std::string& file, size_t written);
// A record read back: its exchanges, and what the last one's header says
// of its block's length.
struct ReadRecord {
  std::vector<Exchange> exchanges;
  size_t last_sent_length = 0;
};
inline ReadRecord read_record(const std::string& text) {
  const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  ReadRecord r;
  std::vector<uint8_t>* bytes = nullptr;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string_view line(text.data() + from, to - from);
    from = to + 1;
    char c1 = 0, c2 = 0;
    unsigned rc = 0;
    size_t length = 0;
    int i = 0;
    if (line.starts_with("block ") &&
        std::sscanf(std::string(line).c_str(), "block %d '%c%c' length %zu rc 0x%x", &i, &c1, &c2, &length, &rc) == 5) {
      Exchange e;
      e.code = static_cast<uint16_t>((static_cast<uint8_t>(c1) << 8) | static_cast<uint8_t>(c2));
      e.rc = static_cast<uint16_t>(rc);
      if (const size_t at = line.find(" thread "); at != std::string_view::npos)
        std::sscanf(std::string(line.substr(at)).c_str(), " thread %u beside %u", &e.thread, &e.beside);
      r.exchanges.push_back(std::move(e));
      r.last_sent_length = length;
      bytes = nullptr;
    } else if (!r.exchanges.empty() && (line == "sent" || line == "answer")) {
      bytes = line == "sent" ? &r.exchanges.back().sent : &r.exchanges.back().answer;
    } else if (bytes != nullptr && line.size() > 5 && line[4] == ' ') {
      for (size_t at = 5; at + 1 < line.size(); at += 2)
        bytes->push_back(static_cast<uint8_t>(hex(line[at]) << 4 | hex(line[at + 1])));
    }
  }
  return r;
}

// The exchanges of such a record, read back (code, bytes, rc; `scripted`
// false). A line that is none of these forms is skipped. Inline: the GUI
// tests read their executor's records without linking the peer.
inline std::vector<Exchange> record_exchanges(const std::string& text) { return read_record(text).exchanges; }

// The exchanges of a record that its program may be appending to as it is
// read (kvxtgiexec's): the read may end inside the last exchange, which is
// then left out, its block or its answer shorter than its length says.
inline std::vector<Exchange> record_exchanges_so_far(const std::string& text) {
  ReadRecord r = read_record(text);
  if (r.exchanges.empty()) return {};
  const Exchange& last = r.exchanges.back();
  const std::vector<uint8_t>& a = last.answer;
  const size_t answer_length =
      a.size() < RB_OFF_LENGTH + 2
          ? RB_COMMON_LEN
          : std::max<size_t>(static_cast<size_t>(a[RB_OFF_LENGTH] | a[RB_OFF_LENGTH + 1] << 8), RB_COMMON_LEN);
  if (last.sent.size() != r.last_sent_length || a.size() != answer_length) r.exchanges.pop_back();
  return std::move(r.exchanges);
}

// A 'GF' answer as the server's file function gives it: the chunk of `file`
// that the block asks for (at most `carried_max` bytes), the file's size and
// the next offset, the last-bit flag once the chunk reaches the end, and a
// fixed file date. For scripts that play the server's files.
uint16_t answer_get_file(std::span<uint8_t> b, const std::string& file, size_t carried_max = SIZE_MAX);

}  // namespace rb_peer
