// qlongiprt: the test build of qlongipr. The program as it ships, with the
// kit's scripted block peer on its connection: every block passes to the
// server as before and each exchange is recorded; the recording is
// written to <record file> when the program ends.
//
//   qlongiprt <record file> [qlongipr's arguments...]
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "guiutil/swsrvcon.h"
#include "swprep/swpstart.h"
#include "tests/support/rb_peer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qlongiprt <record file> [NOLOGO]\n");
    return 2;
  }
  const std::string record = argv[1];
  // The program sees its own arguments, the record file taken out.
  argv[1] = argv[0];
  std::unique_ptr<rb_peer::ScriptedPeer> peer;
  SwpStartHooks hooks;
  hooks.connected = [&](SwServerConnection& connection) {
    peer = std::make_unique<rb_peer::ScriptedPeer>(connection.taskWS());
  };
  hooks.ending = [&](SwServerConnection&) {
    std::ofstream(record, std::ios::binary | std::ios::trunc) << rb_peer::record_text(peer->exchanges());
    peer.reset();
  };
  int shifted = argc - 1;
  return swp_program(shifted, argv + 1, hooks);
}
