// Request-handler records through the connection server: installation A
// keeps request trees in its database; the command line of installation B
// lists them through A's connection server, and what it shows is what A's
// own command line shows on the local road. Every record kind, read with
// 'QE' over both roads, comes back byte for byte the same: an integer that
// one side turns and the other does not would read otherwise.
#include <gtest/gtest.h>

#include <random>

#include "mora/co/msg/cl.h"
#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/rq/rq_rhdb.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace rbas_test;
namespace bytes = co::bytes;
using rq_tree::Bytes;

constexpr const char* kUser = kCliUser;

// Counters, dates and flags whose two bytes differ, so that a value read
// in the wrong order shows as another number.
void rich(int32_t db_id, Bytes& r) {
  if (db_id == DB_RQR) {
    bytes::field_put(reinterpret_cast<char*>(&r[rhdb_root::object_name]), 256, "CF.ONE");
    const date_time submitted{{2026, 12, 17}, {10, 30, 5, 0}};
    std::memcpy(&r[rhdb_root::submitted], &submitted, sizeof submitted);
    for (size_t i = 0; i < 10; ++i) bytes::store16le(&r[rhdb_root::counts + 2 * i], static_cast<uint16_t>(0x0102 + i));
    bytes::store16le(&r[rhdb_root::error_level], 2);
  }
  if (db_id == DB_RQF) {
    const uint16_t counts[10] = {0x0103, 0x0101, 0, 0, 0, 0, 0, 1, 1, 0x0105};
    for (size_t i = 0; i < 10; ++i) bytes::store16le(&r[rhdb_funct::target_counts + 2 * i], counts[i]);
    bytes::store32le(&r[rhdb_funct::request_flags], 0x00010001);
  }
  if (db_id == DB_RQT) {
    bytes::store32le(&r[rhdb_target::error_code], 0x08010002);
    bytes::store16le(&r[rhdb_target::error_level], 1);
    // A stored report: its type, the message it names and its text.
    bytes::store16le(&r[rhdb_target::report], 1);
    bytes::store16le(&r[rhdb_target::report + 12], KVXCLB12E);
    bytes::field_put(reinterpret_cast<char*>(&r[rhdb_target::report + 36]), 1024, "T9");
  }
}

// The trees of A: an install to two targets of A (one waiting, one
// held), a plan of two entries, the second conditioned on the first.
void put_trees(CO_CTX ctx) {
  for (const char* t : {"T1", "T2"}) require_ok(sts_records::put_target(ctx, t, 0, "", 0), t);
  const rq_tree::Tree install{kUser, "SRVA", 1, 1, 33, 1,
                              {{"", 33, {{"SRVA", "T1", 33}, {"SRVA", "T2", 129}}, {}}}, rich};
  const rq_tree::Tree plan{kUser, "SRVA", 2, 64, 33, 1,
                           {{"E1", 33, {{"SRVA", "T1", 33}}, {"E2"}}, {"E2", 129, {{"SRVA", "T2", 129}}, {}}}, rich};
  require_ok(rq_tree::put_tree(ctx, install), "install tree");
  require_ok(rq_tree::put_tree(ctx, plan), "plan tree");
}

// A record of each kind with every byte behind its key set, and the parts
// whose layout a value steers given values that steer them: an install's
// request data, a store as the exploded subrequest, a fan-out's address
// list of one block and two targets, saved vectors holding a target list.
struct Kind {
  int32_t db_id;
  size_t size, key_len;
};
constexpr Kind kKinds[] = {{DB_RQR, sizeof(DB_REQ), 88},
                           {DB_RQF, sizeof(DB_SUBREQ), 104},
                           {DB_FAN, sizeof(rhdb_fanout), 120},
                           {DB_RQD, sizeof(DB_SERVER_SUBREQ), 168},
                           {DB_RQT, sizeof(DB_TARGET_SUBREQ), 232},
                           {DB_RQV, sizeof(rhdb_qvector), 104}};

Bytes full_record(CO_CTX ctx, const Kind& k) {
  const ::req_id id = [] {
    ::req_id i{};
    bytes::field_put(i.user, kUser);
    bytes::field_put(i.server, "SRVA");
    i.seq_no = 3;
    return i;
  }();
  Bytes r(k.size);
  std::mt19937 gen(static_cast<uint32_t>(k.db_id));
  for (uint8_t& b : r) b = static_cast<uint8_t>(gen());
  const Bytes key = rq_tree::keyed(ctx, k.db_id, id, k.db_id == DB_RQR ? nullptr : "F1",
                                   k.db_id == DB_RQD || k.db_id == DB_RQT ? "SRVA" : nullptr,
                                   k.db_id == DB_RQT ? "T1" : nullptr);
  std::memcpy(r.data(), key.data(), k.key_len);
  switch (k.db_id) {
    case DB_RQR: bytes::store16le(&r[rhdb_root::type], Q_INSTALL_REQ); break;
    case DB_RQF:
      bytes::store16le(&r[rhdb_funct::type], Q_INSTALL_REQ);
      bytes::store16le(&r[rhdb_funct::first_subreq + rhdb_subreq::type], QE_TYPE_STORE);
      break;
    case DB_FAN: {
      std::memcpy(&r[rhdb_fanout_at::rgn], "NETA    T1      ", 16);
      const size_t list_len = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 2 * V_ADDR_TARGET_LEN;
      bytes::store16le(&r[rhdb_fanout_at::fan_blk_len], static_cast<uint16_t>(list_len));
      bytes::store16le(&r[rhdb_fanout_at::addr_head + offsetof(V_ADDRESS_HEAD, count)], 1);
      bytes::store16le(&r[rhdb_fanout_at::addr_block + offsetof(V_ADDR_STRUCT, count)], 2);
      break;
    }
    case DB_RQV: {
      const size_t chain = rhdb_qvector_at::vectors;
      bytes::store16le(&r[chain], 10);
      bytes::store16le(&r[chain + 2], 68);
      bytes::store16le(&r[chain + 72], CO_V_END);
      bytes::store16le(&r[chain + 74], 0);
      bytes::store32le(&r[rhdb_qvector_at::length], 76);
      break;
    }
    case DB_RQT: bytes::store16le(&r[rhdb_target::report], 1); break;  // a stored report
    default: break;
  }
  return r;
}

// The record of `k` as 'QE' answers it to a session with SRVA in the
// installation of `ctx`, read in pieces that a block of the connection
// server holds; written as a file for the test process.
void query_to_file(CO_CTX ctx, const Kind& k, const Bytes& key, const fs::path& out) {
  constexpr uint16_t kPiece = 16000, kFirst = 1, kNext = 2, kLast = 4;
  rb_blocks::On on("SRVB", kUser, RB_CLIENT_CLI, 2, 0);
  on.server = "SRVA";
  Bytes start = rb_blocks::on_block(on);
  require_ok(rb_api(ctx, start.data()), "ON");
  const uint32_t h = rb_blocks::u32(start, RB_OFF_HANDLE);
  Bytes pw = rb_blocks::pw_block(ctx, h, kCliPwd, RB_NOPW_FLG, co_tcb(ctx)->rbh_scramble_key);
  require_ok(rb_api(ctx, pw.data()), "PW");
  Bytes qe = rb_blocks::block(RB_QUERY_ENTRY, RB_QE_DATA + kPiece, h);
  bytes::store16le(&qe[RB_QE_REC_TYPE], static_cast<uint16_t>(k.db_id));
  bytes::store16le(&qe[RB_QE_REC_SIZE], static_cast<uint16_t>(k.size));
  std::memcpy(&qe[RB_QE_DATA], key.data(), k.key_len);
  std::string record;
  for (uint16_t flags = kFirst; record.size() < k.size; flags = kNext) {
    bytes::store16le(&qe[RB_OFF_LIST_FLAGS], flags);
    bytes::store16le(&qe[RB_QE_WANTED], kPiece);
    require_ok(rb_api(ctx, qe.data()), "QE of " + std::to_string(k.db_id));
    const uint16_t got = rb_blocks::u16(qe, RB_QE_WANTED);
    require(got > 0 && got <= kPiece, "a piece of " + std::to_string(got) + " bytes");
    record.append(qe.begin() + RB_QE_DATA, qe.begin() + RB_QE_DATA + got);
    if (rb_blocks::u16(qe, RB_OFF_LIST_FLAGS) & kLast) break;
  }
  Bytes of = rb_blocks::block(RB_STOP_API, 28, h);
  require_ok(rb_api(ctx, of.data()), "OF");
  msg_test::write_file(out, record);
}

class RequestRecords : public TwoServers {
 protected:
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(servers::ran_well_in(a_, put_trees)) << log(a_);
    start_a();
  }
};

TEST_F(RequestRecords, TheCommandLineOfAnotherServerListsThemAsTheLocalOneDoes) {
  if (HasFatalFailure()) return;
  const std::vector<std::vector<std::string>> commands = {
      {"LSRQ"},
      {"LSRQ", "1", "-L"},
      {"LSRQ", "1", "-A"},
      {"LSRQ", "2", "-A", "-L"},
      {"LSRQ", "2", "-H", "E2"},
      {"LSRQ", "1", "-DS", "SRVA", "-A"},
      {"LSRQ", "1", "-W", "*"},
      {"LSRQ", "2", "-W", "T2"},
  };
  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_);
  for (const auto& words : commands) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    SCOPED_TRACE(line);
    const road::Ran local = qlon(a_, words);
    const road::Ran remote = qlon(b_, words);
    EXPECT_EQ(local.rc, 0) << local.out;
    EXPECT_EQ(remote.rc, local.rc) << remote.out;
    EXPECT_EQ(remote.out, local.out);
    EXPECT_TRUE(road::has(local.out, "SRVA")) << local.out;
  }
  EXPECT_TRUE(road::warnings_and_errors(log(a_)).empty()) << log(a_);
}

TEST_F(RequestRecords, EachKindReadWithQueryComesAcrossByteForByte) {
  if (HasFatalFailure()) return;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE("record type " + std::to_string(k.db_id));
    const fs::path key_file = a_.dir() / "key.bin";
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      Bytes r = full_record(ctx, k);
      void* kp = r.data();
      const uint16_t rc = db_put(ctx, k.db_id, 0, &kp, r.data(), static_cast<uint32_t>(r.size()));
      require(rc == 0 || rc == DBE_REPLACED, "put gave " + std::to_string(rc));
      msg_test::write_file(key_file, std::string(r.begin(), r.begin() + static_cast<long>(k.key_len)));
    })) << log(a_);
    const std::string key_text = msg_test::read_file(key_file);
    const Bytes key(key_text.begin(), key_text.end());
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) { query_to_file(ctx, k, key, a_.dir() / "local.bin"); }))
        << log(a_);
    ASSERT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) { query_to_file(ctx, k, key, b_.dir() / "remote.bin"); }))
        << log(a_);
    const std::string local = msg_test::read_file(a_.dir() / "local.bin"),
                      remote = msg_test::read_file(b_.dir() / "remote.bin");
    ASSERT_EQ(local.size(), k.size);
    ASSERT_EQ(remote.size(), k.size);
    const auto diff = std::mismatch(local.begin(), local.end(), remote.begin());
    EXPECT_TRUE(diff.first == local.end()) << "first difference at byte " << (diff.first - local.begin());
  }
}

}  // namespace
