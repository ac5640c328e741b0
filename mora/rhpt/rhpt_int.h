// Inside kvxrhpt: what the tree modules share (not an interface).
#pragma once
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/reader.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/vl/kvxvl.h"

namespace rhpt_int {

using rq_rhdb::Record;

// Entry flag of an entry of the STS road.
inline constexpr uint32_t RQ_STS_FLAG = 0x400;
using co::bytes::load16le;
using co::bytes::store16le;

inline std::string type_text(CO_CTX ctx, uint16_t type) {
  char text[VL_REQ_STR_LEN + 1] = {};
  vl_get_req_str(ctx, type, text);
  return text;
}

inline std::string stat_text(CO_CTX ctx, uint16_t status) {
  char text[RQ_STAT_STR_LEN] = {};
  rq_get_stat_str(ctx, status, text);
  return text;
}

// The request id names this server as its origin.
inline bool local_request(CO_CTX ctx, const ::req_id& id) {
  return std::strncmp(id.server, rq_tws(ctx)->local_server, sizeof id.server) == 0;
}

inline bool same_rr(const uint8_t* a, const RGN_REN& b) { return std::memcmp(a, &b, sizeof b) == 0; }

// The configured name of a network name (RGN.REN), or empty.
inline std::string configured_name(CO_CTX ctx, const char* rr) {
  DB_TARGET_CONFIG cfg{};
  if (db_trg_from_rr(ctx, rr, &cfg, sizeof cfg.fixed) != 0) return {};
  return std::string(co::bytes::field_get(cfg.fixed.target_name, sizeof cfg.fixed.target_name));
}

// One address block of a V_ADDRESS_LIST: its bytes (20 + 8 per target).
struct AddrBlock {
  const uint8_t* data;
  uint16_t n_targets;
  size_t len() const { return sizeof(V_ADDR_STRUCT) + size_t{n_targets} * V_ADDR_TARGET_LEN; }
  const char* target(uint16_t i) const {
    return reinterpret_cast<const char*>(data + sizeof(V_ADDR_STRUCT) + size_t{i} * V_ADDR_TARGET_LEN);
  }
};

// The blocks of an address list, read through the bounded reader; *whole
// false when a block passes the vector's end (the blocks before it stand).
inline std::vector<AddrBlock> addr_blocks(std::span<const uint8_t> list, bool* whole) {
  std::vector<AddrBlock> out;
  *whole = false;
  if (list.size() < sizeof(V_ADDRESS_HEAD)) return out;
  co::ByteReader r(list.data(), list.size());
  r.seek(offsetof(V_ADDRESS_HEAD, count));
  uint16_t count = 0;
  if (!r.u16(count) || !r.skip(2)) return out;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = r.offset();
    uint16_t n = 0;
    if (!r.skip(sizeof(RGN_REN)) || !r.u16(n) || !r.skip(2 + size_t{n} * V_ADDR_TARGET_LEN)) return out;
    out.push_back({list.data() + at, n});
  }
  *whole = true;
  return out;
}

// Counters of a count block at `block` of a record.
inline uint16_t count_at(const Record& r, size_t block, size_t i) { return load16le(&r[block + 2 * i]); }
inline void add_at(Record& r, size_t block, size_t i, int delta) {
  store16le(&r[block + 2 * i], static_cast<uint16_t>(load16le(&r[block + 2 * i]) + delta));
}

}  // namespace rhpt_int
