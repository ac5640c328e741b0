// The database records sent to a platform of the other byte order (the
// request records are the request-queue library's: rq_rhdb_xlat_test): each
// registered type comes back byte for byte, reads field by field as that
// platform stores it (every integer in network order, nothing else moved),
// and a record cut short, or a list whose count runs past its block, is
// translated only as far as it reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/recxlat.h"
#include "mora/co/tests/task_env.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace bytes = co::bytes;

struct Field {
  size_t offset;
  size_t width;  // 2 or 4
};

// Per type: its size, the integers that must reach the other platform in
// its order (from the record structures), and what the record needs to
// hold so that no value-dependent step moves other bytes.
struct TypeCase {
  uint16_t db_id;
  size_t size;
  std::vector<Field> ints;
  void (*prepare)(Bytes&);
};

#define S(type, field) Field{offsetof(type, field), 2}
#define L(type, field) Field{offsetof(type, field), 4}

std::vector<Field> cfg_fields() {
  std::vector<Field> f = {S(BN_CFG, log_level),        S(BN_CFG, lan_auth),          L(BN_CFG, log_size),
                          L(BN_CFG, api_log_size),     L(BN_CFG, trc_size),          S(BN_CFG, port),
                          S(BN_CFG, file_system),      S(BN_CFG, max_attempts),      L(BN_CFG, max_conn),
                          L(BN_CFG, max_targets),      L(BN_CFG, max_ui),            L(BN_CFG, max_requests),
                          L(BN_CFG, max_local_targets), L(BN_CFG, max_server_conns), L(BN_CFG, max_sts),
                          L(BN_CFG, daca_idle_time),   L(BN_CFG, daca_retry_time),   L(BN_CFG, sts_idle_time),
                          L(BN_CFG, sts_retry_time),   L(BN_CFG, max_server_tgts),   L(BN_CFG, max_snads_routes),
                          L(BN_CFG, max_sts_routes),   S(BN_CFG, num_dial_ports),    S(BN_CFG, max_dial_retries),
                          L(BN_CFG, dial_retry_period), L(BN_CFG, conn_window_duration)};
  for (int i = 0; i < kCfgServers; ++i)
    f.push_back({offsetof(BN_CFG, server) + i * sizeof(CFG_SERVER) + offsetof(CFG_SERVER, protocol), 2});
  for (int i = 0; i < kCfgProtocols; ++i) {
    size_t p = offsetof(BN_CFG, protocol) + i * sizeof(CFG_PROTOCOL);
    for (size_t off : {offsetof(CFG_PROTOCOL, protocol), offsetof(CFG_PROTOCOL, tcp_port),
                       offsetof(CFG_PROTOCOL, tcp_num2)})
      f.push_back({p + off, 2});
  }
  // The second protocol entry is NBI: its two numbers are integers too.
  size_t nbi = offsetof(BN_CFG, protocol) + sizeof(CFG_PROTOCOL);
  f.push_back({nbi + offsetof(CFG_PROTOCOL, nbi.num1), 2});
  f.push_back({nbi + offsetof(CFG_PROTOCOL, nbi.num2), 2});
  return f;
}

std::vector<Field> target_fields() {
  const size_t net = offsetof(DB_TARGET_CONFIG, network_config);
  return {L(TRG_CNTL, trg_acc_keys),
          Field{offsetof(TRG_CNTL, status) + offsetof(TRG_STAT, timer), 2},
          L(TRG_CNTL, srv_num),
          S(DB_TARGET_CONFIG, num_hw),
          {net + offsetof(CFG_PROTOCOL, protocol), 2},
          {net + offsetof(CFG_PROTOCOL, nbi.num1), 2},
          {net + offsetof(CFG_PROTOCOL, nbi.num2), 2},
          {net + offsetof(CFG_PROTOCOL, tcp_port), 2},
          {net + offsetof(CFG_PROTOCOL, tcp_num2), 2}};
}

std::vector<Field> ak_fields() {
  std::vector<Field> f;
  for (int i = 0; i < DB_AK_KEYS; ++i) f.push_back({i * sizeof(ak_entry) + offsetof(ak_entry, acc_key), 4});
  return f;
}

void put_le16(Bytes& r, size_t off, uint16_t v) { bytes::store16le(&r[off], v); }

void nothing(Bytes&) {}
// Protocol codes: entry 0 TCP, entry 1 NBI, the rest SNA (text only).
void cfg_protocols(Bytes& r) {
  for (int i = 0; i < kCfgProtocols; ++i)
    put_le16(r, offsetof(BN_CFG, protocol) + i * sizeof(CFG_PROTOCOL),
             i == 0 ? CO_PROT_TCP : i == 1 ? CO_PROT_NBI : CO_PROT_SNA);
}
void target_nbi(Bytes& r) { put_le16(r, offsetof(DB_TARGET_CONFIG, network_config), CO_PROT_NBI); }
// No compression description and no path separators in the local names.
void catalog_plain(Bytes& r) {
  r[offsetof(cat_entry, compress)] = 0;
  std::memset(&r[offsetof(cat_entry, local_names)], 'n', sizeof(cat_entry::local_names));
}

const std::vector<TypeCase>& type_cases() {
  static const std::vector<TypeCase> cases = {
      {0, sizeof(BN_CFG), cfg_fields(), cfg_protocols},
      {4, sizeof(DB_TARGET_CONFIG), target_fields(), target_nbi},
      {5, sizeof(DB_TARGET_PARMS), {S(DB_TARGET_PARMS, num_parms)}, nothing},
      {6, sizeof(DB_TARGET_GROUP), {{TG_ACC_KEYS_OFF, 4}, {TG_COUNT_OFF, 2}}, nothing},
      {9, sizeof(cat_entry),
       {L(cat_entry, obj_type), L(cat_entry, dak_mask), {offsetof(cat_entry, caller84), 2},
        {offsetof(cat_entry, caller84) + 2, 2}, S(cat_entry, not_committed), {offsetof(cat_entry, caller350), 2},
        {offsetof(cat_entry, caller350) + 2, 2}, {offsetof(cat_entry, caller350) + 6, 4}, L(cat_entry, cf_flags)},
       catalog_plain},
      {10, sizeof(CM_STATUS), {}, nothing},
      {11, sizeof(DB_TARGET_HW), {S(DB_TARGET_HW, num_hw)}, nothing},
      {22, sizeof(USER_DEFINITION),
       {L(USER_DEFINITION, deleted), L(USER_DEFINITION, tak), L(USER_DEFINITION, dak), S(USER_DEFINITION, all_trg),
        S(USER_DEFINITION, excl_trg), L(USER_DEFINITION, last_seqno), L(USER_DEFINITION, first_fail_time),
        Field{offsetof(USER_DEFINITION, last_fail_date) + offsetof(mrx_date, year), 2},
        S(USER_DEFINITION, attempts_left), S(USER_DEFINITION, num_trgs)},
       nothing},
      {23, sizeof(AUTH_PROFILE), {}, nothing},
      {24, sizeof(ak_table), ak_fields(), nothing},
      {25, sizeof(ak_table), ak_fields(), nothing},
      {26, sizeof(prd_record), {S(prd_record, product_id), S(prd_record, fileset_count)}, nothing},
      {27, sizeof(fst_record), {S(fst_record, product_id), S(fst_record, fileset_id)}, nothing},
  };
  return cases;
}

#undef S
#undef L

Bytes random_record(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes r(size);
  for (uint8_t& b : r) b = static_cast<uint8_t>(gen());
  return r;
}

class DbXlat : public TaskTest {
 protected:
  void das(Bytes& r, uint16_t db_id, size_t length, uint8_t direction) {
    ASSERT_LE(length, r.size());
    xlat_das(ctx(), r.data(), db_id, static_cast<uint16_t>(length), direction, 0);
  }
};

TEST_F(DbXlat, EveryRegisteredTypeComesBackByteForByte) {
  for (const TypeCase& t : type_cases()) {
    SCOPED_TRACE("db_id " + std::to_string(t.db_id));
    Bytes orig = random_record(t.size, t.db_id);
    t.prepare(orig);
    Bytes r = orig;
    das(r, t.db_id, r.size(), XLAT_TO_NETWORK);
    EXPECT_EQ(r != orig, !t.ints.empty()) << "the record's integers are turned";
    das(r, t.db_id, r.size(), XLAT_FROM_NETWORK);
    EXPECT_EQ(r, orig);
  }
}

TEST_F(DbXlat, ARecordSentReadsFieldByFieldAsTheOtherPlatformStoresIt) {
  for (const TypeCase& t : type_cases()) {
    SCOPED_TRACE("db_id " + std::to_string(t.db_id));
    Bytes r = random_record(t.size, 1000 + t.db_id);
    t.prepare(r);
    // What each integer holds, read the host's way.
    std::vector<uint32_t> values;
    for (const Field& f : t.ints)
      values.push_back(f.width == 2 ? bytes::load16le(&r[f.offset]) : bytes::load32le(&r[f.offset]));
    const Bytes before = r;
    das(r, t.db_id, r.size(), XLAT_TO_NETWORK);
    Bytes expected = before;
    for (size_t i = 0; i < t.ints.size(); ++i) {
      const Field& f = t.ints[i];
      uint32_t got = f.width == 2 ? bytes::load16be(&r[f.offset]) : bytes::load32be(&r[f.offset]);
      EXPECT_EQ(got, values[i]) << "field at " << f.offset;
      if (f.width == 2)
        bytes::store16be(&expected[f.offset], static_cast<uint16_t>(values[i]));
      else
        bytes::store32be(&expected[f.offset], values[i]);
    }
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] != expected[i]) {
        ADD_FAILURE() << "byte " << i << " is no integer of the record, yet it moved";
        break;
      }
  }
}

TEST_F(DbXlat, ARecordCutShortIsTranslatedOnlyAsFarAsItReaches) {
  constexpr uint8_t kGuard = 0xA5;
  for (const TypeCase& t : type_cases()) {
    for (const Field& f : t.ints) {
      SCOPED_TRACE("db_id " + std::to_string(t.db_id) + " cut inside the field at " + std::to_string(f.offset));
      const size_t cut = f.offset + 1;
      Bytes orig = random_record(t.size, t.db_id);
      t.prepare(orig);
      std::fill(orig.begin() + cut, orig.end(), kGuard);
      Bytes r = orig;
      das(r, t.db_id, cut, XLAT_TO_NETWORK);
      EXPECT_TRUE(std::all_of(r.begin() + cut, r.end(), [](uint8_t b) { return b == kGuard; }))
          << "bytes past the record's end were touched";
      EXPECT_EQ(r[f.offset], orig[f.offset]) << "a field only partly inside stays as it is";
      das(r, t.db_id, cut, XLAT_FROM_NETWORK);
      EXPECT_EQ(r, orig);
    }
  }
}

// A list answer (LE) of user records whose count says more records than its
// block holds: the records inside are translated, the one cut by the block's
// end only as far as it reaches, and nothing behind the block is touched.
TEST_F(DbXlat, AListWhoseCountRunsPastItsBlockStopsAtTheBlocksEnd) {
  constexpr size_t kCount = 4282, kRecords = 4290, kUser = sizeof(USER_DEFINITION);
  // The block's own layout belongs to the API server; its count, record
  // type and record length are what this test needs of it.
  static constexpr XLAT_LAYOUT kListHead[] = {{XL_REPEAT, 3, nullptr}, {XL_SHORT, kCount, nullptr}, {XL_END, 0, nullptr}};
  co_xlat_register("RB:LE", kListHead);
  const size_t block_len = kRecords + kUser + 200;  // one whole record and the start of a second
  Bytes rb(kRecords + 5 * kUser, 0xA5);
  std::memset(rb.data(), 0, kRecords);
  rb[0] = 'E';
  rb[1] = 'L';  // function code "LE", the first letter in the high byte
  put_le16(rb, 2, static_cast<uint16_t>(block_len));
  put_le16(rb, kCount, 5);
  put_le16(rb, kCount + 2, static_cast<uint16_t>(DB_USR));
  put_le16(rb, kCount + 4, static_cast<uint16_t>(kUser));
  const size_t first = kRecords, second = kRecords + kUser;
  bytes::store32le(&rb[first + offsetof(USER_DEFINITION, tak)], 0x01020304);
  bytes::store32le(&rb[second + offsetof(USER_DEFINITION, tak)], 0x05060708);           // inside the block
  bytes::store16le(&rb[second + offsetof(USER_DEFINITION, attempts_left)], 0x0102);    // behind its end
  const Bytes orig = rb;

  co_xlate_rb(ctx(), rb.data(), XLAT_TO_NETWORK);
  EXPECT_EQ(bytes::load32be(&rb[first + offsetof(USER_DEFINITION, tak)]), 0x01020304u);
  EXPECT_EQ(bytes::load32be(&rb[second + offsetof(USER_DEFINITION, tak)]), 0x05060708u);
  EXPECT_EQ(bytes::load16le(&rb[second + offsetof(USER_DEFINITION, attempts_left)]), 0x0102u);
  EXPECT_TRUE(std::equal(rb.begin() + block_len, rb.end(), orig.begin() + block_len))
      << "bytes behind the block were touched";

  co_xlate_rb(ctx(), rb.data(), XLAT_FROM_NETWORK);
  EXPECT_EQ(rb, orig);
}

}  // namespace
