// qlongiprt: the test build of qlongipr. The program as it ships, with the
// kit's scripted block peer on its connection: every block passes to the
// server as before and each exchange is recorded; the recording is
// written to <record file> when the program ends. Each notification the
// profile list window tells its observers is printed ("notified <id>").
//
//   qlongiprt [--fail-window <n>] [--lose <code>[#<n>]] [--answer <code>:<hex rc>] <record file> [qlongipr's arguments...]
//
// --fail-window: the first <n> attempts to build the profile list window
// fail with a class-library exception ("window fault <attempt>").
// --lose: every block of the two-letter function code <code> is answered
// with a transport failure, as a line that drops it; with #<n> only its
// n-th block (from 1), the others passed to the server.
// --answer: every block of the two-letter function code <code> is answered
// with the return code <hex rc>, unsent (a server that refuses it so).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "swprep/swobjprf.h"
#include "swprep/swpstart.h"
#include "tests/support/rb_peer.h"

namespace {

class PrintingObserver : public corbel::IObserver {
 public:
  void dispatchNotificationEvent(corbel::INotifier&, std::string_view id) override {
    std::printf("notified %.*s\n", static_cast<int>(id.size()), id.data());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int faults = 0;
  uint16_t lost = 0;
  int lostAt = 0;  // 0: every block
  int lostSeen = 0;  // the blocks of that code so far (the peer copies its scripts)
  uint16_t answered = 0, answer = 0;
  for (; argc > first + 1; first += 2) {
    const char* value = argv[first + 1];
    if (std::strcmp(argv[first], "--fail-window") == 0)
      faults = std::atoi(value);
    else if (std::strcmp(argv[first], "--lose") == 0 && std::strlen(value) >= 2 &&
             (value[2] == '\0' || (value[2] == '#' && std::atoi(value + 3) > 0))) {
      lost = rb_code(value[0], value[1]);
      lostAt = value[2] == '#' ? std::atoi(value + 3) : 0;
    } else if (std::strcmp(argv[first], "--answer") == 0 && std::strlen(value) > 3 && value[2] == ':') {
      answered = rb_code(value[0], value[1]);
      answer = static_cast<uint16_t>(std::strtoul(value + 3, nullptr, 16));
    } else {
      break;
    }
  }
  if (argc <= first) {
    std::fprintf(stderr,
                 "usage: qlongiprt [--fail-window <n>] [--lose <code>[#<n>]] [--answer <code>:<hex rc>] <record file> "
                 "[NOLOGO]\n");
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
    CO_CTX ctx = connection.taskWS();
    if (lost != 0)
      peer->answer(lost, [ctx, lostAt, &lostSeen](std::span<uint8_t> block) -> uint16_t {
        return lostAt == 0 || ++lostSeen == lostAt ? RB_XPORT_FAIL : rb_api(ctx, block.data());
      });
    if (answered != 0) peer->answer(answered, [answer](std::span<uint8_t>) -> uint16_t { return answer; });
  };
  hooks.building = [&] {
    ++attempts;
    if (attempts <= faults) throw corbel::IException("window fault " + std::to_string(attempts));
  };
  hooks.built = [&](SwObjProfile& window) { window.addObserver(observer); };
  hooks.ending = [&](SwServerConnection&) {
    std::ofstream(record, std::ios::binary | std::ios::trunc) << rb_peer::record_text(peer->exchanges());
    peer.reset();
  };
  return swp_program(argc - first, argv + first, hooks);
}
