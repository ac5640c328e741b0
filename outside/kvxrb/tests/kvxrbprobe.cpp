// A client of the remote road that loads nothing of the server, as an
// agent's process or the command line of another machine: it links the
// client library and the base library only. The tests run it against a
// server of their own and compare what each side read.
//
//   kvxrbprobe <server>
//       Starts a session with <server> ('ON' with its authorization flags,
//       client kind, maximum targets, version and level set to the values
//       below), asks for the date ('DT') and ends the session ('OF').
//       Prints one line:
//         kvxrh=<loaded|absent> on=<rc> dt=<rc> year=<n> seconds=<n> of=<rc>
#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/start/start.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "outside/kvxrb/tests/probe_values.h"

namespace {

namespace bytes = co::bytes;
using namespace kvxrb_probe;

std::vector<uint8_t> block(uint16_t code, uint16_t length, uint32_t handle) {
  std::vector<uint8_t> b(length, 0);
  bytes::store16le(b.data() + RB_OFF_CODE, code);
  bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  return b;
}

uint16_t probe(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 2) return 1;
  const bool loaded = ::dlopen("libkvxrh.so", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  std::vector<uint8_t> on = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, argv[1]);
  bytes::store32le(on.data() + kOnAuthFlags, kAuthFlags);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, kClientKind);
  bytes::store16le(on.data() + kOnMaxTargets, kMaxTargets);
  bytes::store32le(on.data() + RB_ON_VERSION, kVersion);
  bytes::store32le(on.data() + RB_ON_LEVEL, kLevel);
  const uint16_t on_rc = rb_api(ctx, on.data());
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  std::vector<uint8_t> dt = block(RB_DATE_TIME, kDtLength, handle);
  const uint16_t dt_rc = on_rc == 0 ? rb_api(ctx, dt.data()) : on_rc;
  std::vector<uint8_t> off = block(RB_STOP_API, RB_COMMON_LEN, handle);
  const uint16_t of_rc = on_rc == 0 ? rb_api(ctx, off.data()) : on_rc;
  std::printf("kvxrh=%s on=%u dt=%u year=%u seconds=%u of=%u\n", loaded ? "loaded" : "absent", on_rc, dt_rc,
              bytes::load16le(dt.data() + kDtYear), bytes::load32le(dt.data() + kDtSeconds), of_rc);
  std::fflush(stdout);
  return 0;
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxrbprobe", probe, 65536, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
