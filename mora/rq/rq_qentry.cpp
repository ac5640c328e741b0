// Services on queue entries and server names: the stored size of a record,
// removing a vector, appending and building the address list
// (V_ADDRESS_LIST), RGN.REN and its two 8-character parts, and the library's
// build stamp.
//
// Every entry lies in the caller's buffer of buffer_len bytes; the chain is
// walked by the base library's vector operations within that length, so a
// broken chain (an id of 20 or more, a zero length, a vector past the
// buffer) is logged there (KVXCO360E) and counts as holding no vector.
// Vector data is unaligned: it is built in a local structure and copied in.
#include <cstring>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"

namespace {

constexpr uint16_t kAddrListLen = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + V_ADDR_TARGET_LEN;
static_assert(kAddrListLen == 112);

// The work area of the address list, freed on every path.
struct AddrList {
  V_ADDRESS_HEAD head;
  V_ADDR_STRUCT block;
  char target[V_ADDR_TARGET_LEN];
};
static_assert(sizeof(AddrList) == kAddrListLen);

void copy8(char* to, const char* from) { std::memcpy(to, from, 8); }

// A name given as RGN.REN, split.
bool split_pair(CO_CTX ctx, const char* name, RGN_REN* out) {
  return rq_target_to_rgn_ren(ctx, out->rgn, out->ren, name) == 0;
}

bool empty(const char* field) { return field[0] == '\0'; }

}  // namespace

bool rq_target_rr(CO_CTX ctx, const char* name, RGN_REN* out) {
  char key_name[65] = {};
  std::memcpy(key_name, name, 64);
  const char* key = key_name;
  TRG_CNTL rec{};
  uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &rec, sizeof rec);
  if (rc != 0) {
    co_trc2(ctx, 4, TRC_RHLIB, "rq_add_addrlist", "target %s not read, rc %hx", key_name, rc);
    return false;
  }
  copy8(out->rgn, rec.rr.rgn);
  copy8(out->ren, rec.rr.ren);
  return true;
}


void rq_q_entry_recsize(CO_CTX ctx, const QUEUE_ENTRY* entry, uint32_t buffer_len, uint16_t* size) {
  CO_TRACE_FUNCTION(ctx);
  auto* base = reinterpret_cast<const uint8_t*>(entry);
  auto* end = static_cast<const uint8_t*>(co_qend_ptr(ctx, const_cast<QUEUE_ENTRY*>(entry), buffer_len));
  *size = end ? static_cast<uint16_t>(end - base + 4) : 0;
}

void rq_del_v_vector(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, uint16_t vector_no) {
  CO_TRACE_FUNCTION(ctx);
  auto* data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, entry, buffer_len, vector_no));
  if (!data) return;
  auto* end = static_cast<uint8_t*>(co_qend_ptr(ctx, entry, buffer_len));
  if (!end) return;
  uint8_t* header = data - 4;
  uint8_t* next = data + co::bytes::load16le(data - 2);
  std::memmove(header, next, static_cast<size_t>(end + 4 - next));
}

void rq_add_v_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, const void* data, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, entry, buffer_len, &size);
  if (size == 0) return;
  uint32_t new_size = uint32_t{size} + 4 + length;
  if (new_size > RQ_MAX_RECORD) rq_log_and_abort(ctx, RQ_PT_RECORD_SIZE, new_size);
  void* to = co_qadd_vect(ctx, entry, buffer_len, V_ADDRESS_LIST, length);
  if (to) std::memcpy(to, data, length);
}

uint16_t rq_add_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, const char* target,
                         const char* server, const char* fallback) {
  CO_TRACE_FUNCTION(ctx);
  co::TaskMemory mem(ctx, kAddrListLen, "v_addr_list");
  if (!mem.get()) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "v_addr_list",
            static_cast<unsigned long>(kAddrListLen));
    return co_trc_fn_.ret(RQ_NAME_ERROR);
  }
  AddrList list{};
  std::memset(entry->connection, 0, sizeof entry->connection);
  bool ok = (entry->flags & RR_RGN_REN_ORG) ? split_pair(ctx, entry->originator, &list.head.originator)
                                            : rq_target_rr(ctx, entry->originator, &list.head.originator);
  ok = ok && rq_target_rr(ctx, entry->req_id.server, &list.head.origin);
  if (ok && !empty(entry->source)) {
    if (entry->flags & RR_RGN_REN_SRC) {
      ok = split_pair(ctx, entry->source, &list.head.source);
    } else if (!rq_target_rr(ctx, entry->source, &list.head.source)) {
      ok = fallback != nullptr;
      if (ok) std::memcpy(&list.head.source, fallback, sizeof(RGN_REN));
    }
  }
  if (ok && !empty(entry->int_source)) ok = rq_target_rr(ctx, entry->int_source, &list.head.int_source);
  if (!ok) return co_trc_fn_.ret(RQ_NAME_ERROR);
  list.head.count = 1;
  std::memcpy(&list.block.server, server, sizeof(RGN_REN));
  list.block.count = 1;
  std::memcpy(list.target, target, strnlen(target, sizeof list.target));
  std::memcpy(mem.get(), &list, sizeof list);
  rq_add_v_addrlist(ctx, entry, buffer_len, mem.get(), kAddrListLen);
  return co_trc_fn_.ret(0);
}

void rq_rgn_ren_to_target(CO_CTX ctx, const char* rgn, const char* ren, char* name) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(name, 0, 64);
  size_t n = strnlen(rgn, 8);
  std::memcpy(name, rgn, n);
  name[n] = '.';
  std::memcpy(name + n + 1, ren, strnlen(ren, 8));
}

uint16_t rq_target_to_rgn_ren(CO_CTX ctx, char* rgn, char* ren, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(rgn, 0, 8);
  std::memset(ren, 0, 8);
  size_t len = strnlen(name, 64);
  const char* dot = static_cast<const char*>(std::memchr(name, '.', len));
  if (!dot) {
    co_trc2(ctx, 4, TRC_RHLIB, "rq_target_to_rgn_ren", "no point in the name");
    return co_trc_fn_.ret(RQ_NAME_ERROR);
  }
  size_t first = static_cast<size_t>(dot - name);
  std::memcpy(rgn, name, std::min<size_t>(first, 8));
  std::memcpy(ren, dot + 1, std::min<size_t>(len - first - 1, 8));
  return co_trc_fn_.ret(0);
}

void rq_ver_reg(CO_CTX ctx) { co_reg_version(ctx, RQ_LIB_NUMBER, "May  5 1997", "10:32:06"); }
