// Internals of the request-block API server shared by its modules: the view
// of a block through the bounded reader and writer, the base configuration,
// RBH_SEMA4, the database generations that date a session's rights, and the
// target status of agent sessions.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/memory.h"
#include "mora/co/reader.h"
#include "mora/co/task.h"
#include "mora/db/db_trggrp.h"
#include "mora/rh/rbh_server.h"
#include "mora/sf/kvxsf.h"

struct CO_SEM_REC;

namespace rh {

// A request block: `size` bytes from `base`, the size being the block's own
// length field (the caller of rb_api_h hands a buffer of that length). Every
// field is read and written through the bounded reader and writer: a field
// that does not lie wholly inside the block reads as absent and is never
// written.
class Block {
 public:
  explicit Block(void* base);
  Block(void* base, size_t size) : base_(static_cast<std::byte*>(base)), size_(size) {}

  size_t size() const { return size_; }
  void* data() const { return base_; }
  // The function code; 0 for a block too short to hold one.
  uint16_t code() const { return u16(RB_OFF_CODE); }
  // True when the block holds `n` bytes.
  bool holds(size_t n) const { return n <= size_; }

  uint16_t u16(size_t offset) const;
  uint32_t u32(size_t offset) const;
  // The text of a fixed-width field (up to its first NUL); empty when absent.
  std::string text(size_t offset, size_t width) const;
  // A copy of a fixed-width field's bytes; empty when absent.
  std::string raw(size_t offset, size_t width) const;
  // The block's own `width` bytes at `offset`, to read or fill in place
  // (a piece of a file moves without a copy); empty when they do not lie
  // wholly inside the block.
  std::span<uint8_t> span(size_t offset, size_t width) const;

  bool put16(size_t offset, uint16_t value);
  bool put32(size_t offset, uint32_t value);
  bool put8(size_t offset, uint8_t value);
  // A terminated text field (cut to width - 1 characters).
  bool put_text(size_t offset, size_t width, std::string_view value);
  // Clears `width` bytes.
  bool clear(size_t offset, size_t width);

 private:
  co::ByteReader reader() const { return co::ByteReader(base_, size_); }
  co::ByteWriter writer(size_t offset) const;

  std::byte* base_;
  size_t size_;
};

// Clears the secrets of a block copy that the API trace dumps, for a
// function whose secrets move with the piece of a record it carries
// (registered with rbh_trace_mask_fn when the library loads).
using RBH_MASK_FN = void (*)(CO_CTX ctx, Block& copy, uint16_t direction);

// The name the API trace prints for a code ("Unknown command" for a code
// the server does not know).
const char* function_name(uint16_t code);

// The two letters of a code as the block stores them ("NO" for 'ON').
std::string stored_code(uint16_t code);

// The base configuration of the installation.
const BN_CFG& cfg(CO_CTX ctx);
// The control area RBH_CNTL (croca part 4).
RBH_CNTL* cntl(CO_CTX ctx);

// RBH_SEMA4 of the task, opened on first use: 0, or the open's code.
uint16_t open_sema4(CO_CTX ctx, CO_SEM_REC** sem);
// Holds RBH_SEMA4 for a scope. A holder that died leaves it to the next
// waiter: the handle counter it guards is a single word, never half written.
class Sema4Hold {
 public:
  explicit Sema4Hold(CO_CTX ctx);
  ~Sema4Hold();
  Sema4Hold(const Sema4Hold&) = delete;
  Sema4Hold& operator=(const Sema4Hold&) = delete;
  // 0 when held, else the code of the failing open or wait.
  uint16_t rc() const { return rc_; }

 private:
  CO_CTX ctx_;
  CO_SEM_REC* sem_ = nullptr;
  uint16_t rc_;
};

// The database's generations that date a session's rights: targets, and
// users together with their authorization profiles.
uint32_t target_gen(CO_CTX ctx);
uint32_t user_gen(CO_CTX ctx);

// Agent-like clients act for a target without a user: kinds 2, 4 and 5.
inline bool agent_like(uint16_t kind) {
  return kind == RB_CLIENT_AGENT || kind == RB_CLIENT_STS || kind == RB_CLIENT_AGENT2;
}

// Marks the agent session in the target's status part (time-out, session
// flag; `start` also clears the further byte): 0 or the database code.
uint16_t mark_agent_session(CO_CTX ctx, const RBH_CONN& conn, bool open, bool start);

// A target record (the first `length` bytes): 0, RB_RC_NO_TARGET (logged
// KVXRB008E) or the database code.
uint16_t read_target(CO_CTX ctx, const std::string& name, void* record, uint32_t length);
// A target's stored password (its one-way form) is the server's alone: in
// the first `length` bytes of a target's or group's record going to a
// user's session (client kinds 1 and 3) the field is cleared.
// Whether the session's client is a person's (the GUI or the command line),
// to whom a target's stored password is never handed.
bool target_password_hidden(CO_CTX ctx);
void hide_target_password(CO_CTX ctx, void* record, size_t length);
// A user record: 0, RB_RC_NO_USER (logged KVXRB010E) or the database code.
uint16_t read_user(CO_CTX ctx, const std::string& name, USER_DEFINITION& record);

// Marks the agent target of the session as served once 'PW' proved it.
void agent_proven(CO_CTX ctx);
// The user checks and rights of a session whose user 'PW' just proved: the
// user may log on from the session's target and its profile is there (the
// session's rights word then holds the profile). 0, or RB_RC_LOGIN_TRG,
// RB_RC_NO_PROFILE or the database code, with the user's proof taken back.
uint16_t user_proven(CO_CTX ctx);

// Checks `entered` against the session user's stored password and counts a
// failure in the user's window of failed logons, as 'PW' does (pwd.cpp): 0
// (the user-password flag set), RB_RC_BAD_PWD (a user that is not there
// too), RB_RC_REVOKED or the database code. `answer`, a 'PW' block, receives where and when the
// last failure was after a correct password; null for another block.
uint16_t check_user_pwd(CO_CTX ctx, const RBH_CONN& conn, const char* entered, Block* answer);

// Releases the state that the block's anchor names, unless the call
// refused the anchor as not the session's own, and clears the anchor in
// the answer: the end of a multi-call function's state.
inline void end_anchor(CO_CTX ctx, Block& b, uint16_t kind, uint16_t rc) {
  if (rc != RB_RC_BAD_ANCHOR) rbh_anchor_free(ctx, b.u32(RB_OFF_ANCHOR), kind);
  b.put32(RB_OFF_ANCHOR, 0);
}

// True when the peer address of the task's connection is the address that
// the target's record holds (its IP address, or its host name resolved).
bool peer_is_target(CO_CTX ctx, const char* target);
// The same for a given IPv4 address (network order; 0 is nobody's).
bool target_has_addr(CO_CTX ctx, const char* target, uint32_t ipv4);
// True when `name` (a dotted IPv4 address or a host name, resolved) has the
// IPv4 address `ipv4` (network order).
bool name_has_addr(const std::string& name, uint32_t ipv4);

// A member list (static-group layout: 152-byte head, then 64-byte names)
// in task memory, freed with the scope.
class MemberList {
  static constexpr uint32_t kMemberLen_ = 64;

 public:
  MemberList(CO_CTX ctx, uint32_t size, const char* tag) : size_(size), mem_(ctx, size, tag) {}

  uint8_t* data() const { return mem_.get<uint8_t>(); }
  uint32_t size() const { return size_; }
  uint32_t tak() const { return co::bytes::load32le(data() + TG_ACC_KEYS_OFF); }
  uint32_t count() const {
    return std::min<uint32_t>(co::bytes::load16le(data() + TG_COUNT_OFF), (size_ - SF_GROUP_HEAD) / kMemberLen_);
  }
  std::string member(uint32_t i) const {
    return std::string(co::bytes::field_get(reinterpret_cast<const char*>(data()) + SF_GROUP_HEAD + kMemberLen_ * i,
                                            kMemberLen_));
  }

 private:
  uint32_t size_;
  co::TaskMemory mem_;
};

// The size of the member list of a name: a dynamic group's holds every
// defined target, anything else the largest static group (1000 targets):
// 0, or the code of the dynamic-group lookup.
uint16_t member_list_size(CO_CTX ctx, const std::string& name, uint32_t* size);

// The members of a dynamic group (a stored record or a definition of the
// same layout) into a member list of `size` bytes, its head taken from the
// record: 0, RB_RC_NO_MEMORY for a list too small for the head, or the
// builder's code.
uint16_t build_dyn_group(CO_CTX ctx, const DB_DYN_TARGET_GROUP& rec, void* list, uint32_t size);

// The default authorization profiles: never changed nor deleted.
inline constexpr std::array<std::string_view, 3> kDefaultProfiles = {"KVXADMN", "KVXBLD", "KVXUSER"};

// True when `name` is one of `names`.
template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// The text of a fixed-width field of a record.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(std::string_view(f, strnlen(f, N)));
}

}  // namespace rh

// The layouts of a function's block: the current one, release 1's and
// release 3.1's (RB-API version 1; versions 2 and 3 below level 2).
inline constexpr uint8_t RBH_LAYOUT_CURRENT = 0;
inline constexpr uint8_t RBH_LAYOUT_RELEASE1 = 1;
inline constexpr uint8_t RBH_LAYOUT_RELEASE31 = 2;
// A masking rule of a code for one layout; a layout without rules of its
// own for the code takes the current layout's.
void rbh_trace_mask_fn(uint16_t code, rh::RBH_MASK_FN fn, uint8_t layout = RBH_LAYOUT_CURRENT);

namespace rh {
// Where a list block keeps its count, record type, entry length and entries.
struct ListWords {
  size_t count, type, length, entries;
};
// Clears, in a copy of a list answer, the stored password of every user or
// target record it holds.
void mask_list_passwords(Block& copy, const ListWords& at, uint16_t direction);
}  // namespace rh
