// Small helpers every module of the API server uses: the block view over the
// bounded reader and writer, the configuration and control area, RBH_SEMA4,
// the database generations, the task's own flags, the agent status part and
// the peer-address proof of a target.
//
// Peer-address proof: an agent-like session (kinds 2, 4, 5) proves its
// target when the IPv4 address of its connection's peer (put into the task
// by what serves the connection) is one the target's record names: the
// address field of a TCP/IP target (a dotted address, or a host name that
// is resolved) or the dotted address kept behind the host name in that
// field.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/sema4.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"

namespace rh {

Block::Block(void* base) : base_(static_cast<std::byte*>(base)), size_(0) {
  // The length field tells how much of the buffer is the block.
  size_ = co::bytes::load16le(base_ + RB_OFF_LENGTH);
}

uint16_t Block::u16(size_t offset) const {
  co::ByteReader r = reader();
  uint16_t v = 0;
  return r.seek(offset) && r.u16(v) ? v : 0;
}

uint32_t Block::u32(size_t offset) const {
  co::ByteReader r = reader();
  uint32_t v = 0;
  return r.seek(offset) && r.u32(v) ? v : 0;
}

std::string Block::text(size_t offset, size_t width) const {
  co::ByteReader r = reader();
  std::string_view v;
  return r.seek(offset) && r.text(width, v) ? std::string(v) : std::string();
}

std::string Block::raw(size_t offset, size_t width) const {
  co::ByteReader r = reader();
  std::string out(width, '\0');
  return r.seek(offset) && r.bytes(out.data(), width) ? out : std::string();
}

std::span<uint8_t> Block::span(size_t offset, size_t width) const {
  if (offset > size_ || width > size_ - offset) return {};
  return {reinterpret_cast<uint8_t*>(base_) + offset, width};
}

co::ByteWriter Block::writer(size_t offset) const {
  co::ByteWriter w(base_, size_);
  w.seek(offset);
  return w;
}

bool Block::put16(size_t offset, uint16_t value) { return writer(offset).u16(value); }
bool Block::put32(size_t offset, uint32_t value) { return writer(offset).u32(value); }
bool Block::put8(size_t offset, uint8_t value) { return writer(offset).u8(value); }
bool Block::put_text(size_t offset, size_t width, std::string_view value) {
  return writer(offset).text(width, value, true);
}
bool Block::clear(size_t offset, size_t width) { return writer(offset).zeros(width); }

std::string stored_code(uint16_t code) {
  return {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
}

const BN_CFG& cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }
RBH_CNTL* cntl(CO_CTX ctx) { return static_cast<RBH_CNTL*>(co_croca(ctx, 4)); }

uint16_t open_sema4(CO_CTX ctx, CO_SEM_REC** sem) {
  // The task's record is found again by name: one open per task.
  return co_open_sema4(ctx, "RBH_SEMA4", sem, 0, CO_SEM_MUTEX);
}

Sema4Hold::Sema4Hold(CO_CTX ctx) : ctx_(ctx) {
  rc_ = open_sema4(ctx, &sem_);
  if (rc_ == 0) rc_ = co_req_sema4(ctx, sem_, CO_SEM_WAIT_FOREVER);
}

Sema4Hold::~Sema4Hold() {
  if (rc_ == 0) co_clear_sema4(ctx_, sem_);
}

namespace {
const DBR_CNTL* db_cntl(CO_CTX ctx) { return static_cast<const DBR_CNTL*>(co_croca(ctx, 3)); }
}  // namespace

uint32_t target_gen(CO_CTX ctx) { return db_cntl(ctx)->db_gen[DB_TRG]; }
// A changed profile changes the rights of its users as much as a changed
// user record does.
uint32_t user_gen(CO_CTX ctx) { return db_cntl(ctx)->db_gen[DB_USR] + db_cntl(ctx)->db_gen[DB_APR]; }

uint16_t read_target(CO_CTX ctx, const std::string& name, void* record, uint32_t length) {
  const char* key = name.c_str();
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, record, length);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB008E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return RB_RC_NO_TARGET;
  }
  return rc;
}

bool target_password_hidden(CO_CTX ctx) {
  const uint16_t kind = rbh_conn(ctx)->client_kind;
  return kind == RB_CLIENT_UI || kind == RB_CLIENT_CLI;
}

void hide_target_password(CO_CTX ctx, void* record, size_t length) {
  if (!target_password_hidden(ctx)) return;
  constexpr size_t at = offsetof(TRG_CNTL, password);
  if (length > at) std::memset(static_cast<std::byte*>(record) + at, 0, std::min(length - at, sizeof(TRG_CNTL::password)));
}

uint16_t read_user(CO_CTX ctx, const std::string& name, USER_DEFINITION& record) {
  const char* key = name.c_str();
  const uint16_t rc = db_get(ctx, DB_USR, 1, &key, &record, sizeof record);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB010E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name.c_str());
    return RB_RC_NO_USER;
  }
  return rc;
}

uint16_t mark_agent_session(CO_CTX ctx, const RBH_CONN& conn, bool open, bool start) {
  const std::string target = field(conn.target);
  TRG_STAT stat{};
  if (uint16_t rc = db_get_trg_stat(ctx, target.c_str(), &stat); rc != 0) return rc;
  if (open) stat.timer = conn.timeout;
  stat.active = open ? 1 : 0;
  if (start) stat.status = 0;
  return db_put_trg_stat(ctx, target.c_str(), &stat);
}

bool name_has_addr(const std::string& name, uint32_t addr) {
  if (name.empty()) return false;
  in_addr literal{};
  if (inet_pton(AF_INET, name.c_str(), &literal) == 1) return literal.s_addr == addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(found, freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == addr) return true;
  return false;
}

bool peer_is_target(CO_CTX ctx, const char* target) {
  return target_has_addr(ctx, target, rbh_task_flags(ctx).peer_ipv4);
}

bool target_has_addr(CO_CTX ctx, const char* target, uint32_t peer) {
  if (peer == 0) return false;
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = target;
  if (db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec) != 0) return false;
  const CFG_PROTOCOL& net = rec->network_config;
  if (net.protocol != CO_PROT_TCP) return false;
  constexpr size_t kHostLen = 256;
  const std::string host(co::bytes::field_get(net.address, kHostLen));
  const std::string dotted(co::bytes::field_get(net.address + kHostLen, sizeof net.address - kHostLen));
  return name_has_addr(dotted, peer) || name_has_addr(host, peer);
}

}  // namespace rh

RBH_TASK_FLAGS rbh_task_flags(CO_CTX ctx) {
  const uint8_t* f = co_tcb(ctx)->rbh_fields;
  return {co::bytes::load16le(f), co::bytes::load16le(f + 2), co::bytes::load32le(f + 4)};
}

void rbh_set_task_flags(CO_CTX ctx, const RBH_TASK_FLAGS& flags) {
  uint8_t* f = co_tcb(ctx)->rbh_fields;
  co::bytes::store16le(f, flags.user_ok);
  co::bytes::store16le(f + 2, flags.target_ok);
  co::bytes::store32le(f + 4, flags.peer_ipv4);
}

void rbh_set_peer_addr(CO_CTX ctx, uint32_t ipv4_network_order) {
  RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  f.peer_ipv4 = ipv4_network_order;
  rbh_set_task_flags(ctx, f);
}
