// qlongilgt: the test build of qlongilg. The program as it ships, with the
// kit's scripted block peer on its connection: every block passes to the
// server (or as the kit's block controls say) and every exchange is
// recorded in <record file>.
//
//   qlongilgt <record file> [--drop|--busy|--refuse|--answer|--delay ...] [qlongilg's arguments...]
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "msglog/swmlstart.h"
#include "tests/support/block_controls.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qlongilgt <record file> [block controls] [qlongilg's arguments]\n");
    return 2;
  }
  const std::string record = argv[1];
  block_controls::Controls controls;
  // The program sees its own name and arguments, the record file and the
  // controls taken out.
  std::vector<char*> args{argv[0]};
  for (int at = 2; at < argc; ++at) {
    const int taken = block_controls::take(argc, argv, at, controls);
    if (taken < 0) {
      std::fprintf(stderr, "qlongilgt: bad value of %s\n", argv[at - 1]);
      return 2;
    }
    if (taken == 0) args.push_back(argv[at]);
  }
  args.push_back(nullptr);
  std::unique_ptr<block_controls::Recorder> recorder;
  MsgLogStartHooks hooks;
  hooks.connected = [&](SwServerConnection& connection) {
    recorder = std::make_unique<block_controls::Recorder>(connection.taskWS(), controls, record);
  };
  hooks.ending = [&](SwServerConnection&) { recorder.reset(); };
  int count = static_cast<int>(args.size()) - 1;
  return msglog_program(count, args.data(), hooks);
}
