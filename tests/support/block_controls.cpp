// The kit's control forms over chosen request blocks (block_controls.h).
#include "tests/support/block_controls.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_peer.h"
#include "ui/framework/gi_area.h"

namespace block_controls {

bool to_int(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

namespace {

bool to_block(const std::string& text, BlockAt& at) {
  const size_t hash = text.find('#');
  if (hash == std::string::npos) return to_int(text.c_str(), at.n);
  if (hash != 2) return false;
  at.code = static_cast<uint16_t>((static_cast<uint8_t>(text[0]) << 8) | static_cast<uint8_t>(text[1]));
  return to_int(text.c_str() + 3, at.n);
}

// The first exchange of the record `file`, which must have an answer.
bool read_answer(const std::string& file, Recorded& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const std::vector<rb_peer::Exchange> exchanges = rb_peer::record_exchanges(text.str());
  if (exchanges.empty() || exchanges.front().answer.size() < RB_COMMON_LEN) return false;
  out = Recorded{exchanges.front().rc, exchanges.front().answer};
  return true;
}

}  // namespace

int take(int argc, char** argv, int& at, Controls& c) {
  const std::string opt = argv[at];
  if (opt != "--drop" && opt != "--busy" && opt != "--refuse" && opt != "--answer" && opt != "--delay" &&
      opt != "--hold")
    return 0;
  if (at + 1 >= argc) return -1;
  const std::string v = argv[++at];
  if (opt == "--hold") {
    c.hold_file = v;
    return v.empty() ? -1 : 1;
  }
  const size_t colon = v.find(':');
  BlockAt block;
  if (opt == "--drop" || opt == "--busy") {
    if (!to_block(v, block)) return -1;
    c.drops[block] = opt == "--drop" ? RB_XPORT_FAIL : GI_RC_SERVER_BUSY;
  } else if (opt == "--refuse") {
    char* end = nullptr;
    const unsigned long rc = colon == std::string::npos ? 0 : std::strtoul(v.c_str() + colon + 1, &end, 16);
    if (!to_block(v.substr(0, colon), block) || rc == 0 || rc > 0xFFFF || *end != '\0') return -1;
    c.refusals[block] = static_cast<uint16_t>(rc);
  } else if (opt == "--answer") {
    if (colon == std::string::npos || !to_block(v.substr(0, colon), block) ||
        !read_answer(v.substr(colon + 1), c.answers[block]))
      return -1;
  } else if (v.rfind("*:", 0) == 0) {
    if (!to_int(v.substr(2).c_str(), c.delay_each_ms)) return -1;
  } else if (colon == std::string::npos || !to_block(v.substr(0, colon), block) ||
             !to_int(v.substr(colon + 1).c_str(), c.delays[block])) {
    return -1;
  }
  return 1;
}

Verdict Counter::next(uint16_t code) {
  Verdict v;
  v.n = ++n_;
  const int n_code = ++per_code_[code];
  const auto named = [&](const auto& blocks) {
    auto it = blocks.find(BlockAt{0, v.n});
    return it != blocks.end() ? it : blocks.find(BlockAt{code, n_code});
  };
  if (const auto r = named(controls_.refusals); r != controls_.refusals.end()) {
    v.kind = Verdict::refuse;
    v.rc = r->second;
  } else if (const auto a = named(controls_.answers); a != controls_.answers.end()) {
    v.kind = Verdict::answer;
    v.recorded = &a->second;
    v.rc = a->second.rc;
  } else if (const auto d = named(controls_.drops); d != controls_.drops.end()) {
    v.kind = Verdict::drop;
    v.rc = d->second;
  }
  const auto d = named(controls_.delays);
  v.delay_ms = d != controls_.delays.end() ? d->second : controls_.delay_each_ms;
  return v;
}

void answer_block(const Verdict& verdict, uint8_t* block) {
  if (verdict.recorded != nullptr) {
    const size_t length = std::max<size_t>(co::bytes::load16le(block + RB_OFF_LENGTH), RB_COMMON_LEN);
    const std::vector<uint8_t>& bytes = verdict.recorded->bytes;
    const size_t n = std::min(length, bytes.size());
    if (n > RB_COMMON_LEN) std::memcpy(block + RB_COMMON_LEN, bytes.data() + RB_COMMON_LEN, n - RB_COMMON_LEN);
  }
  co::bytes::store16le(block + RB_OFF_RC, verdict.rc);
}

void hold_answer(const Verdict& verdict, const Controls& controls) {
  std::this_thread::sleep_for(std::chrono::milliseconds(verdict.delay_ms));
  if (controls.hold_file.empty()) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (std::filesystem::exists(controls.hold_file, ec) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace {
Recorder* recorder = nullptr;
}  // namespace

Recorder::Recorder(CO_CTX ctx, const Controls& controls, std::string file)
    : ctx_(ctx), controls_(controls), counter_(controls_), file_(std::move(file)),
      peer_(std::make_unique<rb_peer::ScriptedPeer>(ctx)) {
  recorder = this;
  peerHook_ = cc_set_rb_hook(ctx_, &Recorder::hook);
  write();
}

Recorder::~Recorder() {
  cc_set_rb_hook(ctx_, peerHook_);
  write();
  recorder = nullptr;
}

void Recorder::write() {
  std::lock_guard lock(mutex_);
  written_ = rb_peer::append_record(*peer_, file_, written_);
}

std::pair<unsigned, unsigned> Recorder::arrive() {
  const unsigned thread = threads_.try_emplace(std::this_thread::get_id(), threads_.size() + 1).first->second;
  return {thread, in_hook_++};
}

// The block as the controls say: refused, dropped (its session ended on
// the server) or handed to the peer, which answers through rb_api. It
// counts as in the hook until its held answer is given back.
uint16_t Recorder::hook(CO_CTX ctx, void* block) {
  Recorder& r = *recorder;
  auto* b = static_cast<uint8_t*>(block);
  Verdict verdict;
  std::pair<unsigned, unsigned> sending;
  {
    std::lock_guard lock(r.mutex_);
    verdict = r.counter_.next(co::bytes::load16le(b + RB_OFF_CODE));
    sending = r.arrive();
  }
  uint16_t rc = verdict.rc;
  if (verdict.kind == Verdict::drop) {
    uint8_t off[RB_COMMON_LEN];
    cc_rb_init(off, RB_STOP_API, RB_COMMON_LEN, b + RB_OFF_HANDLE);
    rb_api(ctx, off);
  }
  if (verdict.kind == Verdict::pass) {
    rc = r.peer_->serve(ctx, block, sending.first, sending.second);
  } else {
    answer_block(verdict, b);
  }
  r.write();
  hold_answer(verdict, r.controls_);
  std::lock_guard lock(r.mutex_);
  --r.in_hook_;
  return rc;
}

}  // namespace block_controls
