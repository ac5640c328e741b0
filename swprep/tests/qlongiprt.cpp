// qlongiprt: the test build of qlongipr. The program as it ships, with the
// kit's scripted block peer on its connection: every block passes to the
// server as before and each exchange is recorded; the recording is
// written to <record file> when the program ends. Each notification the
// profile list window tells its observers is printed ("notified <id>").
//
//   qlongiprt [--fail-window <n>] [--lose <code>[#<n>]] [--answer <code>:<hex rc>]
//             [--hold <code>[#<n>] <gate file>]... <record file> [qlongipr's arguments...]
//
// --fail-window: the first <n> attempts to build the profile list window
// fail with a class-library exception ("window fault <attempt>").
// --lose: every block of the two-letter function code <code> is answered
// with a transport failure, as a line that drops it; with #<n> only its
// n-th block (from 1), the others passed to the server.
// --answer: every block of the two-letter function code <code> is answered
// with the return code <hex rc>, unsent (a server that refuses it so).
// --hold: the n-th block of <code> (the first without #<n>) waits on the
// thread that sends it until <gate file> exists (at most a minute), then
// goes on as it would have; "held <code>#<n>" is printed as the wait
// begins, so that a test knows where that thread stands.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/profiles/swpstart.h"
#include "tests/support/rb_peer.h"

namespace {

constexpr auto kHoldLimit = std::chrono::seconds(60);
constexpr auto kHoldPoll = std::chrono::milliseconds(20);

class PrintingObserver : public corbel::IObserver {
 public:
  void dispatchNotificationEvent(corbel::INotifier&, std::string_view id) override {
    std::printf("notified %.*s\n", static_cast<int>(id.size()), id.data());
    std::fflush(stdout);
  }
};

// A function code with an optional "#<n>" (n from 1; 0 when not given).
struct CodeAt {
  uint16_t code = 0;
  int at = 0;
};

bool parse_code_at(const char* value, CodeAt& out) {
  if (std::strlen(value) < 2 || (value[2] != '\0' && (value[2] != '#' || std::atoi(value + 3) <= 0))) return false;
  out = {rb_code(value[0], value[1]), value[2] == '#' ? std::atoi(value + 3) : 0};
  return true;
}

struct Hold {
  CodeAt block;
  std::string gate;
};

struct Options {
  int faults = 0;
  bool losing = false;
  CodeAt lost;
  uint16_t answered = 0, answer = 0;
  std::vector<Hold> holds;
};

// The test build's options from argv[1] on: the index of the first
// argument that is none (the record file), or 0 when one is malformed.
int parse_options(int argc, char** argv, Options& o) {
  int first = 1;
  while (argc > first + 1) {
    const char* option = argv[first];
    const char* value = argv[first + 1];
    if (std::strcmp(option, "--fail-window") == 0) {
      o.faults = std::atoi(value);
    } else if (std::strcmp(option, "--lose") == 0) {
      if (!parse_code_at(value, o.lost)) return 0;
      o.losing = true;
    } else if (std::strcmp(option, "--answer") == 0) {
      if (std::strlen(value) <= 3 || value[2] != ':') return 0;
      o.answered = rb_code(value[0], value[1]);
      o.answer = static_cast<uint16_t>(std::strtoul(value + 3, nullptr, 16));
    } else if (std::strcmp(option, "--hold") == 0) {
      Hold hold;
      if (argc <= first + 2 || !parse_code_at(value, hold.block)) return 0;
      hold.block.at = std::max(hold.block.at, 1);
      hold.gate = argv[first + 2];
      o.holds.push_back(std::move(hold));
      ++first;
    } else {
      break;
    }
    first += 2;
  }
  return argc > first ? first : 0;
}

// Waits, on the sending thread, until the gate file is there or the limit
// has passed.
void held(const Hold& hold) {
  std::printf("held %c%c#%d\n", hold.block.code >> 8, hold.block.code & 0xFF, hold.block.at);
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + kHoldLimit;
  while (!std::filesystem::exists(hold.gate) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kHoldPoll);
}

// The scripts of the options by function code: a lost or answered code's
// own, and the holds around what a code's block does otherwise. The
// counters are shared, as the peer copies the scripts it is given.
std::map<uint16_t, rb_peer::Script> scripts(CO_CTX ctx, const Options& o) {
  std::map<uint16_t, rb_peer::Script> out;
  if (o.losing) {
    auto seen = std::make_shared<int>(0);
    out[o.lost.code] = [ctx, at = o.lost.at, seen](std::span<uint8_t> block) -> uint16_t {
      return at == 0 || ++*seen == at ? RB_XPORT_FAIL : rb_api(ctx, block.data());
    };
  }
  if (o.answered != 0) out[o.answered] = [answer = o.answer](std::span<uint8_t>) -> uint16_t { return answer; };
  for (const Hold& hold : o.holds) {
    rb_peer::Script then = out.count(hold.block.code) != 0
                               ? out[hold.block.code]
                               : [ctx](std::span<uint8_t> block) -> uint16_t { return rb_api(ctx, block.data()); };
    auto seen = std::make_shared<int>(0);
    out[hold.block.code] = [hold, then, seen](std::span<uint8_t> block) -> uint16_t {
      if (++*seen == hold.block.at) held(hold);
      return then(block);
    };
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int first = parse_options(argc, argv, options);
  if (first == 0) {
    std::fprintf(stderr,
                 "usage: qlongiprt [--fail-window <n>] [--lose <code>[#<n>]] [--answer <code>:<hex rc>] "
                 "[--hold <code>[#<n>] <gate file>]... <record file> [NOLOGO]\n");
    return 2;
  }
  const std::string record = argv[first];
  // The program sees its own arguments, the test build's taken out.
  argv[first] = argv[0];
  std::unique_ptr<rb_peer::ScriptedPeer> peer;
  PrintingObserver observer;
  int attempts = 0;
  SwpStartHooks hooks;
  hooks.connected = [&](SwServerConnection& connection) {
    peer = std::make_unique<rb_peer::ScriptedPeer>(connection.taskWS());
    for (auto& [code, script] : scripts(connection.taskWS(), options)) peer->answer(code, std::move(script));
  };
  hooks.building = [&] {
    ++attempts;
    if (attempts <= options.faults) throw corbel::IException("window fault " + std::to_string(attempts));
  };
  hooks.built = [&](SwObjProfile& window) { window.addObserver(observer); };
  hooks.ending = [&](SwServerConnection&) {
    std::ofstream(record, std::ios::binary | std::ios::trunc) << rb_peer::record_text(peer->exchanges());
    peer.reset();
  };
  return swp_program(argc - first, argv + first, hooks);
}
