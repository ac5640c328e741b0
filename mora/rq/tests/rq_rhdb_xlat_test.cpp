// The request handler's database records sent to a platform of the other
// byte order: every integer of each record type reads on the wire as that
// platform stores it, nothing else moves, and the record comes back byte
// for byte; the parts steered by a value the record carries (a function's
// two subrequests, a fan-out's address list, the saved vector chain) are
// turned by what the record says, and never past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/recxlat.h"
#include "mora/co/vector.h"
#include "mora/rq/rq_rhdb.h"
#include "rq_testenv.h"

using namespace rq_test;

namespace {

using Bytes = std::vector<uint8_t>;
namespace bytes = co::bytes;

struct Field {
  size_t offset;
  size_t width;  // 2 or 4
};

// A request type whose request data needs no translation: only the
// record's own fields move.
constexpr uint16_t kPlainType = 14;
// A store request: its data starts with four words and holds a
// compression description 8 bytes in.
constexpr uint16_t kStoreType = 9;

std::vector<Field> words(size_t from, size_t n) {
  std::vector<Field> f;
  for (size_t i = 0; i < n; ++i) f.push_back({from + 2 * i, 2});
  return f;
}
void add(std::vector<Field>& to, const std::vector<Field>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<Field> head() { return {{80, 4}, {84, 2}}; }

// The subrequest data at `at`, from the entry layout it copies.
std::vector<Field> subreq(size_t at) {
  std::vector<Field> f;
  for (size_t i = 0; i < 6; ++i) f.push_back({at + offsetof(DC_NAMES, data_ufid) + 4 * i, 4});
  for (size_t off : {offsetof(DC_NAMES, data_file), offsetof(DC_NAMES, int_source_file),
                     offsetof(DC_NAMES, third_file), offsetof(DC_NAMES, fetch_kind), offsetof(DC_NAMES, stored_kind),
                     offsetof(DC_NAMES, delete_kind), offsetof(DC_NAMES, date1768), offsetof(DC_NAMES, date1776),
                     offsetof(DC_NAMES, word1784)})
    f.push_back({at + off, 2});
  const size_t w = at + rhdb_subreq::exec_window;
  add(f, {{w, 2}, {w + 8, 2}, {w + 16, 2}, {at + rhdb_subreq::status_date_time, 2},
          {at + rhdb_subreq::request_flags, 4}, {at + rhdb_subreq::type, 2}});
  return f;
}

std::vector<Field> root() {
  std::vector<Field> f = head();
  const size_t s = rhdb_root::sched_block;
  add(f, {{rhdb_root::type, 2}, {s, 2}, {s + 8, 2}, {s + 16, 2}, {s + 24, 2}, {s + 32, 2}, {rhdb_root::rec_type, 2},
          {s + 64, 4}, {rhdb_root::rec_expiry, 2}, {rhdb_root::rq_flag, 4}, {rhdb_root::priority_request, 2},
          {rhdb_root::superuser, 2}, {rhdb_root::recgen_max_severity, 2}, {rhdb_root::recgen_continue, 2}});
  add(f, words(rhdb_root::counts, 10));
  add(f, {{rhdb_root::subreq_fanout_count, 2}, {rhdb_root::min_date_time_bef, 2}, {rhdb_root::request_flags, 4},
          {rhdb_root::full_cancel, 2}});
  add(f, words(rhdb_root::status, 7));
  return f;
}

std::vector<Field> function() {
  std::vector<Field> f = head();
  add(f, subreq(rhdb_funct::subreq));
  add(f, {{rhdb_funct::plan_block - 2, 2}, {rhdb_funct::plan_block, 2}, {rhdb_funct::hop_count, 2}});
  add(f, words(rhdb_funct::domain_counts, 10));
  add(f, words(rhdb_funct::target_lead, 11));
  add(f, {{rhdb_funct::fanout_count, 2}});
  add(f, words(rhdb_funct::fanout_count + 2, 11));
  add(f, words(rhdb_funct::fanout_count + 26, 11));
  add(f, words(rhdb_funct::disc_status, 4));
  add(f, {{rhdb_funct::submitted, 2}, {rhdb_funct::sna_seq_no, 4}, {rhdb_funct::history_reset, 2},
          {rhdb_funct::original_reqid, 2}});
  add(f, subreq(rhdb_funct::first_subreq));
  add(f, {{9676, 2}, {9680, 4}, {rhdb_funct::recv_sched, 2}});
  return f;
}

std::vector<Field> fanout() {
  std::vector<Field> f = head();
  add(f, words(rhdb_fanout_at::status, 3));
  return f;
}

std::vector<Field> domain() {
  std::vector<Field> f = head();
  add(f, words(rhdb_domain::type, 2));
  add(f, words(rhdb_domain::target_lead, 11));
  add(f, {{rhdb_domain::status, 2}, {rhdb_domain::error_level, 2}, {rhdb_domain::request_flags, 4}, {460, 2},
          {464, 4}});
  return f;
}

std::vector<Field> target() {
  std::vector<Field> f = head();
  add(f, words(rhdb_target::type, 2));
  add(f, {{rhdb_target::status, 2}, {rhdb_target::error_level, 2}, {rhdb_target::error_code, 4},
          {rhdb_target::request_flags, 4}, {504, 2}, {508, 4}, {rhdb_target::completed, 2}, {rhdb_target::report, 2},
          {rhdb_target::report + 12, 2}});
  return f;
}

std::vector<Field> qvector() {
  std::vector<Field> f = head();
  add(f, {{rhdb_qvector_at::length, 4}});
  return f;
}

void le16(Bytes& r, size_t off, uint16_t v) { bytes::store16le(&r[off], v); }
void le32(Bytes& r, size_t off, uint32_t v) { bytes::store32le(&r[off], v); }

// Values that steer nothing: plain request types, no address list, no vectors.
void plain(Bytes& r, uint16_t db_id) {
  switch (db_id) {
    case 17: le16(r, rhdb_root::type, kPlainType); break;
    case 18:
      le16(r, rhdb_funct::type, kPlainType);
      le16(r, rhdb_funct::first_subreq + rhdb_subreq::type, kPlainType);
      break;
    case 19: le16(r, rhdb_fanout_at::fan_blk_len, 0); break;
    case 30: le32(r, rhdb_qvector_at::length, 0); break;
    default: break;
  }
}

struct TypeCase {
  uint16_t db_id;
  size_t size;
  std::vector<Field> ints;
};

const std::vector<TypeCase>& cases() {
  static const std::vector<TypeCase> c = {
      {17, sizeof(DB_REQ), root()},           {18, sizeof(DB_SUBREQ), function()},
      {19, sizeof(rhdb_fanout), fanout()},    {20, sizeof(DB_SERVER_SUBREQ), domain()},
      {21, sizeof(DB_TARGET_SUBREQ), target()}, {30, sizeof(rhdb_qvector), qvector()},
  };
  return c;
}

Bytes random_record(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes r(size);
  for (uint8_t& b : r) b = static_cast<uint8_t>(gen());
  return r;
}

uint32_t read_le(const Bytes& r, const Field& f) {
  return f.width == 2 ? bytes::load16le(&r[f.offset]) : bytes::load32le(&r[f.offset]);
}
uint32_t read_be(const Bytes& r, const Field& f) {
  return f.width == 2 ? bytes::load16be(&r[f.offset]) : bytes::load32be(&r[f.offset]);
}

class RhdbXlat : public RqTest {
 protected:
  void das(Bytes& r, uint16_t db_id, size_t length, uint8_t direction) {
    ASSERT_LE(length, r.size());
    xlat_das(ctx(), r.data(), db_id, static_cast<uint16_t>(length), direction, 0);
  }
  // Sends r, checks that exactly `ints` read in network order with the
  // values they held, and brings it back byte for byte.
  void round_trip(Bytes r, uint16_t db_id, const std::vector<Field>& ints) {
    const Bytes orig = r;
    Bytes expected = r;
    for (const Field& f : ints) {
      if (f.width == 2)
        bytes::store16be(&expected[f.offset], static_cast<uint16_t>(read_le(orig, f)));
      else
        bytes::store32be(&expected[f.offset], read_le(orig, f));
    }
    das(r, db_id, r.size(), XLAT_TO_NETWORK);
    for (const Field& f : ints) EXPECT_EQ(read_be(r, f), read_le(orig, f)) << "integer at " << f.offset;
    auto moved = std::mismatch(r.begin(), r.end(), expected.begin());
    EXPECT_TRUE(moved.first == r.end()) << "byte " << (moved.first - r.begin()) << " is no integer, yet it moved";
    das(r, db_id, r.size(), XLAT_FROM_NETWORK);
    EXPECT_EQ(r, orig) << "the record comes back byte for byte";
  }
};

TEST_F(RhdbXlat, EveryIntegerOfEachRecordTypeReadsInNetworkOrderAndComesBack) {
  for (const TypeCase& t : cases()) {
    SCOPED_TRACE("db_id " + std::to_string(t.db_id));
    Bytes r = random_record(t.size, t.db_id);
    plain(r, t.db_id);
    round_trip(r, t.db_id, t.ints);
  }
}

TEST_F(RhdbXlat, ARecordCutInsideAnIntegerIsTurnedOnlyAsFarAsItReaches) {
  constexpr uint8_t kGuard = 0xA5;
  for (const TypeCase& t : cases()) {
    for (const Field& f : t.ints) {
      SCOPED_TRACE("db_id " + std::to_string(t.db_id) + " cut inside the integer at " + std::to_string(f.offset));
      const size_t cut = f.offset + 1;
      Bytes orig = random_record(t.size, t.db_id);
      plain(orig, t.db_id);
      std::fill(orig.begin() + static_cast<long>(cut), orig.end(), kGuard);
      Bytes r = orig;
      das(r, t.db_id, cut, XLAT_TO_NETWORK);
      EXPECT_TRUE(std::all_of(r.begin() + static_cast<long>(cut), r.end(), [](uint8_t b) { return b == kGuard; }))
          << "bytes past the record's end were touched";
      EXPECT_EQ(r[f.offset], orig[f.offset]) << "an integer only partly inside stays as it is";
      das(r, t.db_id, cut, XLAT_FROM_NETWORK);
      EXPECT_EQ(r, orig);
    }
  }
}

// The current subrequest asks for no translation of its data, the exploded
// one is a store: only the exploded one's data words turn.
TEST_F(RhdbXlat, EachSubrequestOfAFunctionIsTurnedByItsOwnRequestType) {
  Bytes r = random_record(sizeof(DB_SUBREQ), 77);
  plain(r, 18);
  const size_t first = rhdb_funct::first_subreq;
  const size_t data = first + rhdb_subreq::type_data;
  le16(r, first + rhdb_subreq::type, kStoreType);
  r[data + 8] = 0;  // no compression description of the user's kind
  std::vector<Field> ints = function();
  add(ints, words(data, 4));  // the store data's first words
  add(ints, {{data + 58, 2}, {data + 2524, 4}, {data + 2528, 4}});
  round_trip(r, 18, ints);
}

TEST_F(RhdbXlat, AFanOutsAddressListIsTurnedAsFarAsItsLengthSays) {
  Bytes r = random_record(sizeof(rhdb_fanout), 19);
  const size_t list_len = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 2 * V_ADDR_TARGET_LEN;
  le16(r, rhdb_fanout_at::fan_blk_len, static_cast<uint16_t>(list_len));
  le16(r, rhdb_fanout_at::addr_head + offsetof(V_ADDRESS_HEAD, count), 1);
  le16(r, rhdb_fanout_at::addr_block + offsetof(V_ADDR_STRUCT, count), 2);
  // What lies behind the list looks like a second block: it is not one.
  le16(r, rhdb_fanout_at::addr_head + list_len + offsetof(V_ADDR_STRUCT, count), 7);
  std::vector<Field> ints = fanout();
  add(ints, {{rhdb_fanout_at::addr_head + offsetof(V_ADDRESS_HEAD, count), 2},
             {rhdb_fanout_at::addr_block + offsetof(V_ADDR_STRUCT, count), 2}});
  round_trip(r, 19, ints);
}

TEST_F(RhdbXlat, SavedVectorsAreTurnedAsFarAsTheirLengthSays) {
  Bytes r = random_record(sizeof(rhdb_qvector), 30);
  const size_t chain = rhdb_qvector_at::vectors;
  le16(r, chain, 10);       // a target list
  le16(r, chain + 2, 68);   // of 68 bytes
  le16(r, chain + 72, CO_V_END);
  le16(r, chain + 74, 0);
  le32(r, rhdb_qvector_at::length, 76);
  // Behind the length: what looks like another vector is not turned.
  le16(r, chain + 76, 10);
  le16(r, chain + 78, 68);
  std::vector<Field> ints = qvector();
  add(ints, {{chain, 2}, {chain + 2, 2}, {chain + 4, 2}, {chain + 72, 2}});
  round_trip(r, 30, ints);
}

}  // namespace
