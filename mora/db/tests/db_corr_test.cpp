// SNA correlators: generation by date with recovery from a clock set back,
// the two translations, replacement of a registration, and numbers that stay
// unique when two processes generate at once or one is killed inside the
// generator.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "mora/co/date.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_corr.h"
#include "mora/db/kvxdb.h"
#include "mora/rf/rf_fault.h"
#include "mora/db/tests/db_req_testenv.h"

namespace {

using db_req_test::add_target;

class CorrTest : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(add_target(ctx(), "ws1", "NET1", "WS1", true), 0);  // the local target
    ASSERT_EQ(add_target(ctx(), "remote1", "NET9", "REM1", true), 0);
  }

  static DB_SNA_CORR outgoing(const char* user, uint32_t seq, const char* func) {
    DB_SNA_CORR c{};
    std::strcpy(c.id.user, user);
    std::strcpy(c.id.server, "ws1");
    c.id.seq_no = seq;
    std::strcpy(c.subreq_id, func);
    std::strcpy(c.sna_origin, "ws1");
    return c;
  }

  static DB_SNA_CORR incoming(uint32_t sna_seq, const char* user, uint32_t seq) {
    DB_SNA_CORR c{};
    std::strcpy(c.sna_origin, "REMOTE.NODE");
    c.sna_date = {1997, 3, 5};
    c.sna_time = {10, 11, 12, 0};
    c.sna_seq = sna_seq;
    std::strcpy(c.id.user, user);
    std::strcpy(c.id.server, "remote1");
    c.id.seq_no = seq;
    return c;
  }

  // The generator's control record as stored.
  DB_SNA_CORR control() {
    DB_SNA_CORR c{};
    std::strcpy(c.id.server, "ws1");
    void* key = &c;
    EXPECT_EQ(db_get(ctx(), DB_COO, 0, &key, &c, sizeof c), 0);
    return c;
  }

  static mrx_date today() {
    mrx_date d;
    mrx_time t;
    co_date_time(nullptr, &d, &t);
    return d;
  }
  static void set_corr_date(mrx_date d) { std::memcpy(db_test::cntl()->corr_date, &d, sizeof d); }
  static bool same(const mrx_date& a, const mrx_date& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  }
};

TEST_F(CorrTest, FreshGeneratorCountsFrom512000AndKeepsEachCorrelator) {
  DB_SNA_CORR a = outgoing("alice", 1, "F1");
  DB_SNA_CORR b = outgoing("alice", 1, "F2");
  ASSERT_EQ(db_reqid2corr(ctx(), &a), 0);
  ASSERT_EQ(db_reqid2corr(ctx(), &b), 0);
  EXPECT_EQ(a.sna_seq, 512000u);
  EXPECT_EQ(b.sna_seq, 512001u);
  EXPECT_TRUE(same(a.sna_date, today()));
  EXPECT_EQ(control().sna_seq, 512002u);

  // Asked again, the stored correlator comes back and no number is used.
  DB_SNA_CORR again = outgoing("alice", 1, "F1");
  ASSERT_EQ(db_reqid2corr(ctx(), &again), 0);
  EXPECT_EQ(again.sna_seq, 512000u);
  EXPECT_EQ(std::memcmp(&again.sna_time, &a.sna_time, sizeof a.sna_time), 0);
  EXPECT_EQ(db_test::cntl()->corr_seq, 512002u);

  // And the correlator leads back to the request.
  DB_SNA_CORR back{};
  std::memcpy(back.sna_origin, a.sna_origin, sizeof a.sna_origin);
  back.sna_date = a.sna_date;
  back.sna_time = a.sna_time;
  back.sna_seq = a.sna_seq;
  std::strcpy(back.id.server, "remote1");
  ASSERT_EQ(db_corr2reqid(ctx(), &back), 0);
  EXPECT_STREQ(back.id.user, "alice");
  EXPECT_STREQ(back.id.server, "ws1");
  EXPECT_EQ(back.id.seq_no, 1u);
  EXPECT_STREQ(back.subreq_id, "F1");
}

TEST_F(CorrTest, NewDayStartsAtOneAndClockSetBackRecovers) {
  DB_SNA_CORR first = outgoing("u", 1, "F1");
  ASSERT_EQ(db_reqid2corr(ctx(), &first), 0);

  mrx_date d = today();
  set_corr_date({static_cast<uint16_t>(d.year - 1), d.month, d.day});  // the last number was issued earlier
  DB_SNA_CORR next_day = outgoing("u", 1, "F2");
  ASSERT_EQ(db_reqid2corr(ctx(), &next_day), 0);
  EXPECT_EQ(next_day.sna_seq, 1u);
  EXPECT_TRUE(same(next_day.sna_date, d));
  EXPECT_EQ(control().num_mangled, 1u);
  DB_SNA_CORR second = outgoing("u", 1, "F3");
  ASSERT_EQ(db_reqid2corr(ctx(), &second), 0);
  EXPECT_EQ(second.sna_seq, 2u);

  set_corr_date({static_cast<uint16_t>(d.year + 1), d.month, d.day});  // the clock went back
  DB_SNA_CORR back = outgoing("u", 1, "F4");
  ASSERT_EQ(db_reqid2corr(ctx(), &back), 0);
  EXPECT_EQ(back.sna_seq, 2 * 512000u);
  EXPECT_TRUE(same(back.sna_date, d));
  DB_SNA_CORR ctl = control();
  EXPECT_EQ(ctl.num_mangled, 2u);
  EXPECT_EQ(ctl.sna_seq, 2 * 512000u + 1);

  // The shared state is rebuilt from the control record.
  db_test::cntl()->corr_seq = 0;
  ASSERT_EQ(dbr_in(ctx(), 0, DB_COO), 0);
  EXPECT_EQ(init_corr(ctx()), 0);
  EXPECT_EQ(dbr_out(ctx(), 0, DB_COO, 0), 0);
  EXPECT_EQ(db_test::cntl()->corr_seq, 2 * 512000u + 1);
}

TEST_F(CorrTest, IncomingCorrelatorRegistersARequestOnce) {
  DB_SNA_CORR c = incoming(7, "", 300);
  ASSERT_EQ(db_corr2reqid(ctx(), &c), 0);
  EXPECT_STREQ(c.id.user, "remuser");
  EXPECT_EQ(c.id.recursion_no, 0);
  EXPECT_EQ(c.id.seq_no, 300u);
  EXPECT_EQ(std::string(c.subreq_id, strnlen(c.subreq_id, 16)), "Y1997M03D05");

  DB_SNA_CORR other = incoming(7, "someone", 999);
  ASSERT_EQ(db_corr2reqid(ctx(), &other), 0);
  EXPECT_STREQ(other.id.user, "remuser");
  EXPECT_EQ(other.id.seq_no, 300u);

  DB_SNA_CORR unknown = incoming(8, "x", 1);
  std::strcpy(unknown.id.server, "nosuch");
  EXPECT_EQ(db_corr2reqid(ctx(), &unknown), DBE_BAD_TARGET);
}

// A second correlator asking for a request id that the first one holds
// gets the next free one: two requests never share an id (and a tree).
TEST_F(CorrTest, EachCorrelatorGetsARequestIdOfItsOwn) {
  DB_SNA_CORR c1 = incoming(1, "joe", 5);
  ASSERT_EQ(db_corr2reqid(ctx(), &c1), 0);
  DB_SNA_CORR c2 = incoming(2, "joe", 5);
  ASSERT_EQ(db_corr2reqid(ctx(), &c2), 0);
  EXPECT_EQ(c2.id.seq_no, 6u);
  DB_SNA_CORR c3 = incoming(3, "joe", 5);
  ASSERT_EQ(db_corr2reqid(ctx(), &c3), 0);
  EXPECT_EQ(c3.id.seq_no, 7u);
  for (uint32_t sna : {1u, 2u, 3u}) {
    DB_SNA_CORR found = incoming(sna, "", 0);
    void* key = &found;
    ASSERT_EQ(db_get(ctx(), DB_COI, 0, &key, &found, sizeof found), 0);
    EXPECT_EQ(found.id.seq_no, 4u + sna) << "each correlator finds its own request";
  }
}

// A new registration put for the same request and function replaces the
// old one, and the new correlator is the one that finds it.
TEST_F(CorrTest, ReplacedRegistrationIsFoundByItsNewCorrelator) {
  DB_SNA_CORR c1 = incoming(1, "joe", 5);
  ASSERT_EQ(db_corr2reqid(ctx(), &c1), 0);
  DB_SNA_CORR c2 = c1;
  c2.sna_seq = 2;
  void* put_key = &c2;
  ASSERT_EQ(db_put(ctx(), DB_COO, 0, &put_key, &c2, sizeof c2), DBE_REPLACED);

  DB_SNA_CORR by_new = incoming(2, "", 0);
  void* key = &by_new;
  ASSERT_EQ(db_get(ctx(), DB_COI, 0, &key, &by_new, sizeof by_new), 0);
  EXPECT_STREQ(by_new.id.user, "joe");
  EXPECT_EQ(by_new.sna_seq, 2u);
  DB_SNA_CORR by_old = incoming(1, "", 0);
  key = &by_old;
  EXPECT_EQ(db_get(ctx(), DB_COI, 0, &key, &by_old, sizeof by_old), DBE_NOT_FOUND);

  // Deleting by the request key takes the correlator key along.
  key = &c2;
  ASSERT_EQ(db_del(ctx(), DB_COO, 0, &key), 0);
  by_new = incoming(2, "", 0);
  key = &by_new;
  EXPECT_EQ(db_get(ctx(), DB_COI, 0, &key, &by_new, sizeof by_new), DBE_NOT_FOUND);
}

// A replacement whose new correlator is already taken fails and keeps the
// old registration.
TEST_F(CorrTest, ReplacementOntoAUsedCorrelatorKeepsTheOldRecord) {
  DB_SNA_CORR c1 = incoming(1, "joe", 5);
  DB_SNA_CORR c2 = incoming(2, "ann", 6);
  ASSERT_EQ(db_corr2reqid(ctx(), &c1), 0);
  ASSERT_EQ(db_corr2reqid(ctx(), &c2), 0);
  DB_SNA_CORR clash = c1;  // joe's request, ann's correlator
  clash.sna_seq = 2;
  void* key = &clash;
  EXPECT_NE(db_put(ctx(), DB_COO, 0, &key, &clash, sizeof clash), 0);
  DB_SNA_CORR old = incoming(1, "", 0);
  key = &old;
  ASSERT_EQ(db_get(ctx(), DB_COI, 0, &key, &old, sizeof old), 0);
  EXPECT_STREQ(old.id.user, "joe");
}

TEST_F(CorrTest, TwoProcessesNeverIssueTheSameNumber) {
  constexpr int kEach = 40;
  end_task();
  auto worker = [&](const char* user, const std::string& out) {
    return [=](CO_CTX c) {
      std::ofstream f(out);
      for (int i = 0; i < kEach; ++i) {
        DB_SNA_CORR r = outgoing(user, 1, ("F" + std::to_string(i)).c_str());
        if (db_reqid2corr(c, &r)) return 1;
        f << r.sna_seq << "\n";
      }
      return 0;
    };
  };
  pid_t a = start_child(worker("procA", (dir() / "a.txt").string()));
  pid_t b = start_child(worker("procB", (dir() / "b.txt").string()));
  ASSERT_EQ(wait_child(a), 0);
  ASSERT_EQ(wait_child(b), 0);
  std::set<uint32_t> seen;
  for (const char* name : {"a.txt", "b.txt"}) {
    std::ifstream f(dir() / name);
    for (uint32_t n; f >> n;) EXPECT_TRUE(seen.insert(n).second) << "number " << n << " issued twice";
  }
  ASSERT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(*seen.begin(), 512000u);
  EXPECT_EQ(*seen.rbegin(), 512000u + 2 * kEach - 1);
}

// The generator deletes its control record and writes it again: a kill at
// any write point of that step leaves the control record in the file, and
// the next attach takes the generator's state from it. Write points are
// sampled (about a dozen kills) to keep the test short.
TEST_F(CorrTest, AKillAnywhereInTheGeneratorKeepsItsControlRecord) {
  DB_SNA_CORR first = outgoing("u", 1, "F0");
  ASSERT_EQ(db_reqid2corr(ctx(), &first), 0);
  end_task();
  // A child attaches (recovering from the previous kill), checks that the
  // control record is there and is what DBR_CNTL was loaded from, then runs
  // one step of the generator killed at write point `point` (never for 0).
  // A child that lives reports the write points it passed.
  auto step = [&](long point) {
    return in_child([&](CO_CTX c) {
      if (dbr_in(c, 1, DB_COO)) return 250;
      DB_SNA_CORR ctl{};
      std::strcpy(ctl.id.server, "ws1");
      void* key = &ctl;
      if (get_coo(c, 0, &key, &ctl, sizeof ctl) != 0) return 252;
      if (ctl.sna_seq != db_test::cntl()->corr_seq) return 253;
      rf_fault_arm(FaultMode::kill, point ? point : LONG_MAX);
      DB_SNA_CORR r = outgoing("u", 1, "F1");
      uint16_t rc = build_sna_corr(c, &r);
      long passed = rf_fault_points();
      rf_fault_disarm();
      dbr_out(c, 1, DB_COO, rc);
      return rc ? 251 : static_cast<int>(std::min(passed, 249L));
    });
  };
  const int points = step(0);
  ASSERT_GT(points, 0);
  ASSERT_LT(points, 249);
  const long stride = std::max(1, points / 12);
  for (long p = 1; p <= points; p += stride)
    ASSERT_EQ(step(p), 128 + SIGKILL) << "at write point " << p << " of " << points << " (252: the kill before lost the control record)";
  EXPECT_LE(step(0), 249) << "after the last kill";
}

}  // namespace
