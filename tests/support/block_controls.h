// The control forms with which a test makes a program of the kit mishandle
// chosen request blocks (kvxtgiexec for the administration GUI's areas,
// kvxvuutdemo for the GUI utility library's connection), each block
// counted from 1, and also among the blocks of its own code:
//
//   --drop <n>           block n finds the session lost: the server's
//                        session is ended ('OF') and the block answered
//                        with the transport code 0x3005
//   --busy <n>           the same, answered 0x3091 (the server is busy)
//   --refuse <n>:<rc>    block n is answered <rc> (hex) without reaching the
//                        server, the session kept
//                        (<n> of these and of --answer and --delay may also
//                        be <CC>#<k>: the k-th block of code <CC>, e.g. LC#3)
//   --answer <n>:<file>  block n is answered without reaching the server
//                        by the first exchange of <file>, a record as the
//                        kit's programs write it (rb_peer.h): its code,
//                        and its answer's bytes past the 28-byte header
//                        (as far as the block is long), so that a test can
//                        play an answer the server gives only now and
//                        then (a query cut by the time limit with lines)
//                        on a block counted in advance
//   --delay <n>:<ms>     block n's answer is held <ms> milliseconds; <n>
//                        "*" holds every answer so (a slow server)
//   --hold <file>        every answer is held (after its delay) for as
//                        long as <file> exists: the test lets the answers
//                        go by removing it, once what it waits for has
//                        happened while a block was in flight
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mora/cc/cc_rbsend.h"

namespace rb_peer {
class ScriptedPeer;
}

namespace block_controls {

// A block by its number, or by its code and its number among that code's
// blocks.
struct BlockAt {
  uint16_t code = 0;  // 0: any code
  int n = 0;
  bool operator<(const BlockAt& o) const { return std::tie(code, n) < std::tie(o.code, o.n); }
};

// An answer read from a record.
struct Recorded {
  uint16_t rc = 0;
  std::vector<uint8_t> bytes;
};

struct Controls {
  std::map<BlockAt, uint16_t> drops;     // block -> the transport code it gets
  std::map<BlockAt, uint16_t> refusals;  // block -> the code it is answered
  std::map<BlockAt, Recorded> answers;   // block -> the answer it is given
  std::map<BlockAt, int> delays;         // block -> how long its answer is held (ms)
  int delay_each_ms = 0;                  // how long every other answer is held
  std::string hold_file;                  // answers are held while it exists (empty: none)
};

// A whole number from 1 to 1,000,000.
bool to_int(const char* text, int& out);

// Takes the control form at argv[at] with its value (at moves past it):
// 1 taken, 0 not one of these forms, -1 a bad or missing value.
int take(int argc, char** argv, int& at, Controls& controls);

// What one block gets: handed on, dropped or refused with `rc`, or given a
// recorded answer.
struct Verdict {
  enum Kind { pass, drop, refuse, answer } kind = pass;
  uint16_t rc = 0;
  int n = 0;                            // the block's number
  const Recorded* recorded = nullptr;  // the answer's, for `answer`
  int delay_ms = 0;                     // how long its answer is held
};

// A block that does not reach the server gets its verdict's code at offset
// 24 and, for a recorded answer, the answer's bytes after its header.
void answer_block(const Verdict& verdict, uint8_t* block);

// Holds an answer as the verdict's delay and the controls' hold file say
// (the file's hold ends after two minutes at most, so that a test that
// failed before removing it leaves no program hanging).
void hold_answer(const Verdict& verdict, const Controls& controls);

// Counts the blocks of one stream (an area, a connection) as they come.
class Counter {
 public:
  explicit Counter(const Controls& controls) : controls_(controls) {}
  Verdict next(uint16_t code);

 private:
  const Controls& controls_;
  int n_ = 0;
  std::map<uint16_t, int> per_code_;
};

// The request-block hook of a secondary program's test build: the
// scripted block peer on the task, every block as the controls say, and
// the peer's recording appended to `file` after every exchange and as it
// ends (rb_peer::append_record: a reader meanwhile reads it with
// rb_peer::record_exchanges_so_far). One a process; the program's threads
// may send blocks at once (a save beside the window's query): each is
// counted and each append made under one lock, and each exchange notes its
// thread and the blocks of other threads then between their sending and
// their answer (held answers included), so that a test sees whether the
// program lets two threads' blocks overlap on one connection.
class Recorder {
 public:
  Recorder(CO_CTX ctx, const Controls& controls, std::string file);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  static uint16_t hook(CO_CTX ctx, void* block);
  void write();
  CO_CTX ctx_;
  Controls controls_;
  // The sending thread's number and the blocks already in the hook, noted
  // as a block comes in.
  std::pair<unsigned, unsigned> arrive();
  std::mutex mutex_;  // over counter_, threads_, in_hook_, the file and written_
  Counter counter_;
  std::map<std::thread::id, unsigned> threads_;
  unsigned in_hook_ = 0;
  std::string file_;
  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
  RB_HOOK peerHook_ = nullptr;
  size_t written_ = 0;  // exchanges already in the file
};

}  // namespace block_controls
