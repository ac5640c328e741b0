// kvxtgiexec: the request executor of the GUI tests. It is kvxgiexec (the
// same library serves the same areas) with controls that a test sets on its
// command line; each applies to every area it serves, its blocks counted
// from 1 per area:
//
//   --record <dir>       every block an area's task sends to the server and
//                        its answer, byte for byte, in <dir>/<area>.rec
//                        (the scripted block peer is the task's hook);
//                        each exchange appended before its answer goes
//                        back
//   --drop, --busy, --refuse, --answer, --delay, --hold
//                        the kit's control forms over chosen blocks
//                        (block_controls.h), blocks counted per area; a
//                        dropped block also sets 296 to 1
//   --end <n>            with block n answered, quit_all (298) is set and
//                        the executor ends, as on SIGTERM
//   --nm <code>[:<data>] a network-management call: before it serves
//                        anything the executor makes the call's area, as
//                        the caller of such a call does, named as a GUI
//                        process names its own ("GI%08x" of the executor's
//                        process id), with the command code (33648), its
//                        data (33652) and the logon request (258) set; the
//                        test starts "qlongui <window code> <area>" once the
//                        area is there, so that the first process reads the
//                        command as it starts (no logo). The executor holds
//                        the area until it ends.
//   --logon-request      the logon request (258) of every area set to 1
//
// A record file holds, per exchange, a line "block <i> '<code>' length <n>
// rc 0x<rc>", the lines "sent" and "answer" each followed by the bytes in
// lines of 16 ("<offset> <hex>"). Password fields of 'ON' and 'PW' are
// blanked in it, as in the area. Exit code 0, 1 when the call's area cannot
// be made, or 2 for a bad option.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxgiexec/giexec.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/block_controls.h"
#include "tests/support/rb_peer.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

// The front-window request of an area no process has asked to bring up.
constexpr uint8_t kNoFrontWindow = 8;

using block_controls::to_int;

struct Options {
  std::string record_dir;
  block_controls::Controls blocks;
  int end_at = 0;
  uint32_t nm_command = 0;
  std::string nm_data;
  bool logon_request = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int at = 1; at < argc; ++at) {
    const std::string opt = argv[at];
    const bool has_value = at + 1 < argc;
    if (const int taken = block_controls::take(argc, argv, at, o.blocks); taken != 0) {
      if (taken < 0) return false;
    } else if (opt == "--logon-request") {
      o.logon_request = true;
    } else if (opt == "--record" && has_value) {
      o.record_dir = argv[++at];
    } else if (opt == "--end" && has_value) {
      if (!to_int(argv[++at], o.end_at)) return false;
    } else if (opt == "--nm" && has_value) {
      const std::string v = argv[++at];
      const size_t colon = v.find(':');
      int code = 0;
      if (!to_int(v.substr(0, colon).c_str(), code)) return false;
      o.nm_command = static_cast<uint32_t>(code);
      if (colon != std::string::npos) o.nm_data = v.substr(colon + 1);
      if (o.nm_data.size() >= sizeof(gi_shared_area::nm_data)) return false;
    } else {
      return false;
    }
  }
  return true;
}

class TestControls : public GiexecControls {
 public:
  explicit TestControls(Options o) : o_(std::move(o)) {}

  void attached(CO_CTX ctx, gi_shared_area* area, const std::string& name) override {
    if (o_.logon_request) gi_store(area->logon_request, uint16_t{1});
    if (o_.record_dir.empty()) return;
    std::lock_guard lock(mutex_);
    recorders_[area] = {name, std::make_unique<rb_peer::ScriptedPeer>(ctx), 0};
  }

  bool before_block(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, int) override {
    const uint16_t code = load16le(area->rb_buffer + RB_OFF_CODE);
    block_controls::Verdict verdict;
    {
      std::lock_guard lock(mutex_);
      verdict = counters_.try_emplace(area, o_.blocks).first->second.next(code);
      held_[area] = verdict;
    }
    if (verdict.kind == block_controls::Verdict::refuse || verdict.kind == block_controls::Verdict::answer) {
      block_controls::answer_block(verdict, area->rb_buffer);
      return false;
    }
    if (verdict.kind == block_controls::Verdict::pass) return true;
    std::vector<uint8_t> off(RB_COMMON_LEN, 0);
    store16le(off.data() + RB_OFF_CODE, RB_STOP_API);
    store16le(off.data() + RB_OFF_LENGTH, RB_COMMON_LEN);
    std::memcpy(off.data() + RB_OFF_HANDLE, session.handle.data(), session.handle.size());
    rb_api(ctx, off.data());
    giexec_lose_session(area, verdict.rc);
    return false;
  }

  void answered(CO_CTX, gi_shared_area* area, GiexecSession&, int n_block) override {
    write_record(area);
    block_controls::Verdict held;
    {
      std::lock_guard lock(mutex_);
      held = held_[area];
    }
    block_controls::hold_answer(held, o_.blocks);
    if (n_block == o_.end_at) {
      gi_store(area->quit_all, uint16_t{1});
      ::kill(::getpid(), SIGTERM);
    }
  }

  void detaching(CO_CTX, gi_shared_area* area) override {
    write_record(area);
    std::lock_guard lock(mutex_);
    recorders_.erase(area);
    counters_.erase(area);
    held_.erase(area);
  }

 private:
  // Appends the exchanges recorded since the last write (rb_peer::append_record).
  void write_record(gi_shared_area* area) {
    std::lock_guard lock(mutex_);
    auto it = recorders_.find(area);
    if (it == recorders_.end()) return;
    Recorder& r = it->second;
    r.written = rb_peer::append_record(*r.peer, (std::filesystem::path(o_.record_dir) / (r.name + ".rec")).string(),
                                       r.written);
  }

  struct Recorder {
    std::string name;
    std::unique_ptr<rb_peer::ScriptedPeer> peer;
    size_t written = 0;  // exchanges already in the file
  };
  const Options o_;
  std::mutex mutex_;
  std::map<gi_shared_area*, Recorder> recorders_;
  std::map<gi_shared_area*, block_controls::Counter> counters_;
  std::map<gi_shared_area*, block_controls::Verdict> held_;  // how the area's block in hand is answered
};

// The area of the network-management call (--nm), filled before any GUI
// process can read it; null when it cannot be made.
gi_shared_area* make_call_area(CO_CTX ctx, const Options& o) {
  char name[11];
  gi_area_name(static_cast<uint32_t>(::getpid()), name);
  auto* area = static_cast<gi_shared_area*>(co_malloc(ctx, GI_AREA_SIZE, CO_SHRMEM, name));
  if (area == nullptr) return nullptr;
  std::memset(area, 0, GI_AREA_SIZE);
  area->area_size = GI_AREA_SIZE;
  area->front_window = kNoFrontWindow;
  std::memcpy(area->nm_data, o.nm_data.data(), o.nm_data.size());
  gi_store(area->logon_request, uint16_t{1});
  gi_store(area->nm_command, o.nm_command);
  return area;
}

uint16_t tgiexec_main(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: kvxtgiexec [--record <dir>] [--drop <n>] [--busy <n>] [--refuse <n>:<rc>] [--answer <n>:<file>] "
                 "[--delay <n>:<ms>] [--end <n>] "
                 "[--nm <code>[:<data>]] [--logon-request]\n");
    return 2;
  }
  gi_shared_area* call = o.nm_command != 0 ? make_call_area(ctx, o) : nullptr;
  if (o.nm_command != 0 && call == nullptr) {
    std::fprintf(stderr, "kvxtgiexec: the network-management call's area cannot be made\n");
    return 1;
  }
  TestControls controls(std::move(o));
  const uint16_t rc = giexec_run(ctx, controls);
  if (call != nullptr) co_free_int(ctx, call, "tgiexec_main");
  return rc;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxtgiexec", tgiexec_main, 0, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
