// Request sequence numbers: processes drawing for one user at once get each
// number once, in order; a process killed while it holds REQNO_S4, at any
// write point of its draw, stops no one and no number is given twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <numeric>
#include <vector>

#include "mora/rf/rf_fault.h"
#include "mora/sf/tests/sf_testenv.h"

namespace {

namespace fs = std::filesystem;

class SeqnoTest : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_user("U1", "PROF1", 41);
    add_user("U2", "PROF1", 7);
  }
  // One draw in a child, killed at write point `point` (never for 0); a
  // child that lives exits with 0 and its number in `out`, or with 200 + rc.
  int draw_in_child(long point, uint32_t* out = nullptr) {
    const fs::path result = dir() / "drawn";
    fs::remove(result);
    int rc = in_child([&](CO_CTX c) {
      // The task's first database call opens the files (and recovers from
      // a kill before): the write points counted are the draw's own.
      USER_DEFINITION rec{};
      const char* key = "U1";
      if (db_get(c, DB_USR, 1, &key, &rec, sizeof rec)) return 201;
      rf_fault_arm(FaultMode::kill, point ? point : LONG_MAX);
      uint32_t n = 0;
      uint16_t r = sf_get_seqno(c, "U1", &n);
      long passed = rf_fault_points();
      rf_fault_disarm();
      std::ofstream(result) << n << " " << passed;
      return r ? 200 : 0;
    });
    if (rc == 0 && out) {
      long passed = 0;
      std::ifstream(result) >> *out >> passed;
      points_ = passed;
    }
    return rc;
  }
  long points_ = 0;
};

TEST_F(SeqnoTest, ProcessesDrawingAtOnceGetEveryNumberOnceAndInOrder) {
  constexpr int kProcs = 4, kEach = 25;
  end_task();
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pids.push_back(start_child([&, p](CO_CTX c) {
      std::ofstream out(dir() / ("seq" + std::to_string(p)));
      for (int i = 0; i < kEach; ++i) {
        uint32_t n = 0;
        if (sf_get_seqno(c, "U1", &n)) return 1;
        out << n << "\n";
      }
      return 0;
    }));
  }
  for (pid_t pid : pids) ASSERT_EQ(wait_child(pid), 0);

  std::vector<uint32_t> all;
  for (int p = 0; p < kProcs; ++p) {
    std::ifstream in(dir() / ("seq" + std::to_string(p)));
    std::vector<uint32_t> mine;
    for (uint32_t n; in >> n;) mine.push_back(n);
    ASSERT_EQ(mine.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "process " << p;
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> expected(kProcs * kEach);
  std::iota(expected.begin(), expected.end(), 42u);
  EXPECT_EQ(all, expected);

  in_child([&](CO_CTX c) {
    USER_DEFINITION rec{};
    const char* key = "U1";
    EXPECT_EQ(db_get(c, DB_USR, 1, &key, &rec, sizeof rec), 0);
    EXPECT_EQ(rec.last_seqno, 41u + kProcs * kEach);
    key = "U2";
    EXPECT_EQ(db_get(c, DB_USR, 1, &key, &rec, sizeof rec), 0);
    EXPECT_EQ(rec.last_seqno, 7u) << "another user's numbers stay";
    return 0;
  });
}

TEST_F(SeqnoTest, AKillWhileHoldingTheSemaphoreStopsNoOneAndRepeatsNoNumber) {
  end_task();
  uint32_t last = 0;
  ASSERT_EQ(draw_in_child(0, &last), 0);
  ASSERT_EQ(last, 42u);
  const long points = points_;
  ASSERT_GT(points, 0);
  ASSERT_LT(points, 200);
  const long stride = std::max(1L, points / 12);  // about a dozen kills
  for (long p = 1; p <= points; p += stride) {
    ASSERT_EQ(draw_in_child(p), 128 + SIGKILL) << "write point " << p << " of " << points;
    uint32_t next = 0;
    ASSERT_EQ(draw_in_child(0, &next), 0) << "after a kill at write point " << p;
    // The killed draw handed out nothing; its number may have been stored
    // (then skipped) but is never given again.
    EXPECT_GT(next, last) << "after a kill at write point " << p;
    EXPECT_LE(next, last + 2) << "after a kill at write point " << p;
    last = next;
  }
}

TEST_F(SeqnoTest, AnUnknownUserGetsNoNumber) {
  uint32_t n = 99;
  EXPECT_EQ(sf_get_seqno(ctx(), "NOBODY", &n), DBE_NOT_FOUND);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(sf_get_seqno(ctx(), "U2", &n), 0);
  EXPECT_EQ(n, 8u);
}

}  // namespace
