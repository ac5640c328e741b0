// Caller transactions: several changes of one file committed or rolled back
// as a whole, the semaphore kept between calls and released at the end, the
// other group refused meanwhile, a transaction that wrote nothing ending
// without a flush, a task that ends inside a transaction, and a
// transaction of many records killed at its write points.
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mora/co/sema4.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_logrec.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/rf/rf_fault.h"

namespace {

using db_test::ReqKey;

// What a record family does inside one call: attach, write, detach.
uint16_t put_request(CO_CTX ctx, uint32_t seq) {
  uint16_t rc = dbr_in(ctx, 1, DB_RQR);
  if (rc == 0) {
    ReqKey k(seq);
    uint8_t rec[76 + 40];
    std::memcpy(rec, k.b, 76);
    std::memset(rec + 76, static_cast<int>(seq), 40);
    rc = db_write(ctx, db_tcb(ctx)->userreq, k.b, rec, sizeof rec);
  }
  uint16_t out = dbr_out(ctx, 1, DB_RQR, rc);
  return out ? out : rc;
}

bool has_request(CO_CTX ctx, uint32_t seq) {
  uint16_t rc = dbr_in(ctx, 0, DB_RQR);
  ReqKey k(seq);
  if (rc == 0) rc = db_locate(ctx, db_tcb(ctx)->userreq, k.b, KEY_EQ);
  dbr_out(ctx, 0, DB_RQR, rc);
  return rc == 0;
}

bool holds_mem(CO_CTX ctx) { return co_sema4_held(ctx, "DBR_MEM"); }

class DbTrans : public db_test::DbTest {};

TEST_F(DbTrans, CommitKeepsAndRollbackDropsEveryChangeOfTheTransaction) {
  ASSERT_EQ(put_request(ctx(), 1), 0);
  ASSERT_EQ(db_start_trans(ctx(), DB_RQR), 0);
  EXPECT_TRUE(holds_mem(ctx())) << "the transaction keeps DBR_MEM between calls";
  for (uint32_t s : {10u, 11u, 12u}) ASSERT_EQ(put_request(ctx(), s), 0);
  EXPECT_EQ(db_commit(ctx(), DB_RQR), 0);
  EXPECT_FALSE(holds_mem(ctx()));
  // A start through another type of the file marks the whole file.
  ASSERT_EQ(db_start_trans(ctx(), DB_RQF), 0);
  for (int32_t id : {17, 18, 19, 20, 21, 30}) EXPECT_EQ(db_tcb(ctx())->trans_flags[id], 1) << id;
  for (uint32_t s : {20u, 21u}) ASSERT_EQ(put_request(ctx(), s), 0);
  EXPECT_EQ(db_rollback(ctx(), DB_RQF), 0);
  EXPECT_FALSE(holds_mem(ctx()));
  EXPECT_EQ(db_tcb(ctx())->start_trans_id, -1);
  for (uint32_t s : {1u, 10u, 11u, 12u}) EXPECT_TRUE(has_request(ctx(), s)) << s;
  for (uint32_t s : {20u, 21u}) EXPECT_FALSE(has_request(ctx(), s)) << s;
}

TEST_F(DbTrans, StartTwiceCommitOnceAndCommitWithoutTransaction) {
  EXPECT_EQ(db_commit(ctx(), DB_RQR), 0) << "nothing open: success";
  EXPECT_FALSE(holds_mem(ctx()));
  ASSERT_EQ(db_start_trans(ctx(), DB_RQR), 0);
  EXPECT_EQ(db_start_trans(ctx(), DB_RQR), 0);
  ASSERT_EQ(put_request(ctx(), 5), 0);
  EXPECT_EQ(db_commit(ctx(), DB_RQR), 0);
  EXPECT_FALSE(holds_mem(ctx()));
  EXPECT_TRUE(has_request(ctx(), 5));
}

// A transaction that only read (a pass over the ordered list that found
// nothing to do) ends without a flush; one that wrote, with the one of its
// bracket (the journal's, at the commit point), and what it wrote is there.
TEST_F(DbTrans, ATransactionThatWroteNothingCommitsWithoutAFlush) {
  ASSERT_EQ(put_request(ctx(), 1), 0);
  struct Case {
    const char* name;
    uint32_t writes;  // the request written, 0: none
    long flushes;
  };
  for (const Case& k : {Case{"nothing", 0, 0}, Case{"reads", 0, 0}, Case{"a write", 7, 1}}) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(db_start_trans(ctx(), DB_RQR), 0);
    if (std::string(k.name) == "reads") { EXPECT_TRUE(has_request(ctx(), 1)); }
    if (k.writes != 0) { ASSERT_EQ(put_request(ctx(), k.writes), 0); }
    plat::fault_arm({.mode = FaultMode::fail, .at = LONG_MAX, .layers = plat::kFaultEngine, .ops = plat::kFaultFlush});
    EXPECT_EQ(db_commit(ctx(), DB_RQR), 0);
    EXPECT_EQ(rf_fault_points(), k.flushes);
    rf_fault_disarm();
    EXPECT_FALSE(holds_mem(ctx()));
  }
  EXPECT_TRUE(has_request(ctx(), 1));
  EXPECT_TRUE(has_request(ctx(), 7));
}

TEST_F(DbTrans, TypesWithoutFileAndTheOtherGroupAreRefused) {
  EXPECT_EQ(db_start_trans(ctx(), DB_TAK), DBE_BAD_DB_ID);
  EXPECT_TRUE(logged("KVXDB014E"));
  EXPECT_TRUE(logged("KVXDB111E"));
  EXPECT_FALSE(holds_mem(ctx()));
  ASSERT_EQ(db_start_trans(ctx(), DB_RQR), 0);
  uint8_t buf[64];
  EXPECT_EQ(db_get(ctx(), DB_CFG, 0, buf, buf, sizeof buf), DBE_OTHER_GROUP);
  EXPECT_TRUE(logged("KVXDB138E"));
  EXPECT_TRUE(holds_mem(ctx())) << "the refused call released nothing";
  EXPECT_EQ(db_rollback(ctx(), DB_RQR), 0);
  EXPECT_FALSE(holds_mem(ctx()));
}

TEST_F(DbTrans, ATaskThatEndsInsideATransactionLeavesNothingBehind) {
  ASSERT_EQ(put_request(ctx(), 1), 0);
  EXPECT_EQ(in_child([](CO_CTX c) {
              if (db_start_trans(c, DB_RQR) != 0 || put_request(c, 2) != 0) return 1;
              return 0;  // the task ends with the transaction open
            }),
            0);
  EXPECT_TRUE(has_request(ctx(), 1));
  EXPECT_FALSE(has_request(ctx(), 2));
}

// A transaction of many records spans many blocks of the file (several
// leaves, an index split). Killed at any write point (SIGKILL, and a power
// cut that loses a seeded half of the unflushed writes), the next attach
// finds all of its records or none, and the records committed before it
// untouched. Write points are sampled (about a dozen a mode) to keep the
// test short. Every run starts from the same files (put back from a copy
// made while no process has them open) and writes the same records, so it
// passes the points that the first, unstruck run counted: each run is
// struck where the loop says, and one that ends without being struck
// fails the test instead of passing for a point it never reached.
TEST_F(DbTrans, AKilledTransactionOfManyRecordsIsWholeOrAbsent) {
  constexpr uint32_t kRecords = 60, kBase = 1000;
  ASSERT_EQ(put_request(ctx(), 1), 0);
  end_task();
  const std::filesystem::path points_file = dir() / "points";
  const std::filesystem::path before = dir() / "db.before";
  std::filesystem::copy(db_dir(), before, std::filesystem::copy_options::recursive);
  const auto put_back = [&] {
    std::filesystem::remove_all(db_dir());
    std::filesystem::copy(before, db_dir(), std::filesystem::copy_options::recursive);
  };
  // Runs the transaction of records kBase..kBase+kRecords-1, struck at
  // write point `point` (none for 0); a child that lives writes the points
  // it passed.
  auto run = [&](FaultMode mode, long point) {
    return in_child([&](CO_CTX c) {
      if (db_start_trans(c, DB_RQR) != 0) return 250;
      rf_fault_arm(mode, point ? point : LONG_MAX, static_cast<uint32_t>(point));
      for (uint32_t s = kBase; s < kBase + kRecords; ++s)
        if (put_request(c, s) != 0) return 251;
      uint16_t rc = db_commit(c, DB_RQR);
      long passed = rf_fault_points();
      rf_fault_disarm();
      std::ofstream(points_file) << passed;
      return rc ? 252 : 0;
    });
  };
  // How many records of the run the file holds now.
  auto present = [&] {
    return in_child([&](CO_CTX c) {
      int n = 0;
      for (uint32_t s = kBase; s < kBase + kRecords; ++s) n += has_request(c, s) ? 1 : 0;
      return has_request(c, 1) ? n : 255;
    });
  };
  ASSERT_EQ(run(FaultMode::kill, 0), 0);
  ASSERT_EQ(present(), static_cast<int>(kRecords));
  long points = 0;
  std::ifstream(points_file) >> points;
  ASSERT_GT(points, 4) << "a transaction writes its journal and its blocks";
  const long stride = std::max(1L, points / 12);
  for (FaultMode mode : {FaultMode::kill, FaultMode::powercut}) {
    for (long p = 1; p <= points; p += stride) {
      put_back();
      std::filesystem::remove(points_file);
      const int status = run(mode, p);
      long passed = -1;
      if (status == 0) std::ifstream(points_file) >> passed;
      ASSERT_EQ(status, 128 + SIGKILL) << "point " << p << " of " << points << " was not struck: the run "
                                       << (status == 0 ? "ended after passing " + std::to_string(passed) + " points"
                                                       : "ended with " + std::to_string(status));
      const int n = present();
      EXPECT_TRUE(n == 0 || n == static_cast<int>(kRecords))
          << n << " of " << kRecords << " records after a " << (mode == FaultMode::kill ? "kill" : "power cut")
          << " at write point " << p << " of " << points << " (255: the committed record was lost)";
    }
  }
}

}  // namespace
