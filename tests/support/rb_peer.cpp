// The scripted block peer (rb_peer.h). The hook is a plain function: it finds
// the peer of the calling task in a process-wide table.
#include "tests/support/rb_peer.h"

#include <algorithm>
#include <map>

#include "mora/co/bytes.h"
#include "mora/rh/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace rb_peer {
namespace {

std::mutex peers_mutex;
std::map<CO_CTX, ScriptedPeer*>& peers() {
  static std::map<CO_CTX, ScriptedPeer*> table;
  return table;
}

// The block's bytes as its length field gives them (at least its header).
std::vector<uint8_t> copy_block(const void* block) {
  const auto* p = static_cast<const uint8_t*>(block);
  const size_t length = std::max<size_t>(co::bytes::load16le(p + RB_OFF_LENGTH), RB_COMMON_LEN);
  return {p, p + length};
}

}  // namespace

ScriptedPeer::ScriptedPeer(CO_CTX ctx) : ctx_(ctx) {
  std::lock_guard lock(peers_mutex);
  peers()[ctx] = this;
  replaced_ = cc_set_rb_hook(ctx, &ScriptedPeer::hook);
}

ScriptedPeer::~ScriptedPeer() {
  std::lock_guard lock(peers_mutex);
  cc_set_rb_hook(ctx_, replaced_);
  peers().erase(ctx_);
}

void ScriptedPeer::answer(uint16_t code, Script script) {
  std::lock_guard lock(mutex_);
  pass_locked(code);
  scripts_.emplace_back(code, std::move(script));
}

void ScriptedPeer::pass(uint16_t code) {
  std::lock_guard lock(mutex_);
  pass_locked(code);
}

void ScriptedPeer::pass_locked(uint16_t code) {
  std::erase_if(scripts_, [code](const auto& s) { return s.first == code; });
}

std::vector<Exchange> ScriptedPeer::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

size_t ScriptedPeer::count(uint16_t code) const {
  std::lock_guard lock(mutex_);
  return std::count_if(exchanges_.begin(), exchanges_.end(), [code](const Exchange& e) { return e.code == code; });
}

uint16_t ScriptedPeer::hook(CO_CTX ctx, void* block) {
  ScriptedPeer* peer = nullptr;
  {
    std::lock_guard lock(peers_mutex);
    auto it = peers().find(ctx);
    if (it != peers().end()) peer = it->second;
  }
  return peer != nullptr ? peer->serve(ctx, block) : rb_api(ctx, block);
}

uint16_t ScriptedPeer::serve(CO_CTX ctx, void* block) {
  Exchange e;
  e.code = co::bytes::load16le(block);
  e.sent = copy_block(block);
  Script script;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [code, s] : scripts_)
      if (code == e.code) script = s;
  }
  e.scripted = static_cast<bool>(script);
  if (script) {
    std::span<uint8_t> bytes(static_cast<uint8_t*>(block), e.sent.size());
    e.rc = script(bytes);
    co::bytes::store16le(bytes.data() + RB_OFF_RC, e.rc);
  } else {
    e.rc = rb_api(ctx, block);
  }
  e.answer = copy_block(block);
  std::lock_guard lock(mutex_);
  exchanges_.push_back(std::move(e));
  return exchanges_.back().rc;
}

}  // namespace rb_peer
