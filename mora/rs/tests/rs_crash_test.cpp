// A report whose process is killed while it is applied: a child applies a
// report held in a queue and is killed with SIGKILL at each write point of
// the database and the queue in turn; processing the report again from its
// queue record then leaves the CM status exactly as one clean application
// does, and a kill after the report's status was rewritten into the queue
// and before its vectors were applied applies them once.
#include <climits>
#include <fstream>

#include "platform/fault.h"
#include "rs_testenv.h"

using namespace rs_test;

namespace {

constexpr const char* kQueue = "RSCRASHQ";

class RsCrash : public RsTest {
 protected:
  void SetUp() override {
    RsTest::SetUp();
    if (IsSkipped()) return;
    family();
    report_ = report(Q_INSTALL_RPT, "ag1", kUpd);
    install_result(*report_, 16, 16);
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), kQueue, &q, 16, 512, "DX"), 0);
    ASSERT_EQ(co_put_secq(ctx(), q, report_->buf.data(), report_->len, &recid_, &tg_), 0);
    co_close_secq(ctx(), q);
    reset();
  }

  // The scene before the report: the fix active, the update in progress,
  // the report unapplied in its queue record.
  void reset() {
    cms("ag1", kFix, CM_I_R_ACTIVE);
    cms("ag1", kUpd, CM_INSTALL_IP);
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), kQueue, &q, 16, 512, "DX"), 0);
    ASSERT_EQ(co_update_secq(ctx(), q, report_->buf.data(), report_->len, recid_), 0);
    co_close_secq(ctx(), q);
  }

  // The report read from its queue record.
  Entry queued() {
    Entry e;
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), kQueue, &q, 16, 512, "DX"), 0);
    uint16_t len = QE_MAX_LEN;
    togen tg{};
    EXPECT_EQ(co_getelt_secq(ctx(), q, e.buf.data(), &len, recid_, &tg), 0);
    co_close_secq(ctx(), q);
    e.len = len;
    return e;
  }

  // Applies the queued report in a child, killed at write point `point` of
  // the database and the queue (never for 0). A child that lives exits with
  // the result and leaves the write points it passed and the names of the
  // vector it appended in a file.
  int apply_in_child(long point) {
    const std::filesystem::path out = dir() / "applied";
    std::filesystem::remove(out);
    return in_child([&](CO_CTX c) {
      RS_HANDLE h{};
      CO_QUEUE_REC* q = nullptr;
      if (rs_open(c, &h) != 0 || co_open_secq(c, kQueue, &q, 16, 512, "DX") != 0) return 90;
      Entry e;
      uint16_t len = QE_MAX_LEN;
      togen tg{};
      if (co_getelt_secq(c, q, e.buf.data(), &len, recid_, &tg) != 0) return 91;
      e.len = len;
      RsCms probe;  // the task's first database call opens the files
      dc_glob fix;
      co_dot_to_glob(c, &fix, kFix);
      rs_cms_read(c, "ag1", &fix, &probe);
      plat::fault_arm({.mode = plat::FaultMode::kill,
                       .at = point ? point : LONG_MAX,
                       .layers = plat::kFaultEngine | plat::kFaultQueues});
      uint16_t result = 99;
      rs_report(c, e.q(), &tg, vec_file_.c_str(), q, recid_, &e.len, static_cast<uint32_t>(e.buf.size()), &h,
                &result);
      const long passed = plat::fault_points();
      plat::fault_disarm();
      std::ofstream file(out);
      file << passed;
      for (const std::string& n : e.names(c, V_BACK_NAMES)) file << " " << n;
      co_close_secq(c, q);
      rs_close(c, &h);
      return static_cast<int>(result);
    });
  }
  std::string applied() const { return msg_test::read_file(dir() / "applied"); }

  // The CM status that one whole application leaves.
  void expect_applied_once(const std::string& when) {
    SCOPED_TRACE(when);
    Got fix = get("ag1", kFix), upd = get("ag1", kUpd);
    EXPECT_EQ(fix.state(), CM_I_R_ACTIVE | CM_FLAG_BACKLEVEL);
    EXPECT_EQ(fix.rec.d.last_request, RS_LR_BACKLEVEL);
    EXPECT_EQ(fix.rec.d.tg.token, tg_.token);
    EXPECT_EQ(upd.state(), CM_I_R_ACTIVE);
    EXPECT_NE(applied().find(kFix), std::string::npos) << "the report leaves naming the backlevelled fix";
  }

  std::unique_ptr<Entry> report_;
  uint16_t recid_ = 0;
  togen tg_{};
};

TEST_F(RsCrash, AReportKilledAtAWriteIsAppliedOnceWhenProcessedAgain) {
  ASSERT_EQ(apply_in_child(0), 0);
  const long points = std::stol(applied());
  ASSERT_GT(points, 2);
  expect_applied_once("clean run");

  // Kills at write point p, processes the report again and checks the
  // result; tells whether the killed run had rewritten the report's status
  // into its queue record and whether it had backlevelled the fix.
  struct Seen {
    bool rewritten, backlevelled;
  };
  auto kill_at = [&](long p) {
    reset();
    EXPECT_EQ(apply_in_child(p), 128 + SIGKILL) << "write point " << p;
    Seen seen{queued().q()->rsstatus == RS_SEC_EFFECTS, (get("ag1", kFix).state() & CM_FLAG_BACKLEVEL) != 0};
    const size_t told = count("KVXRS010I");
    EXPECT_EQ(apply_in_child(0), 0) << "after a kill at write point " << p;
    expect_applied_once("after a kill at write point " + std::to_string(p));
    if (seen.rewritten && !seen.backlevelled) {
      EXPECT_EQ(count("KVXRS010I"), told + 1) << "the effect is applied once, at write point " << p;
    }
    return seen;
  };
  // A spread of kills over the whole application (each costs a process
  // start and a recovery: the loop stays bounded)...
  const long stride = std::max(1L, points / 6);
  for (long p = 1; p <= points; p += stride) kill_at(p);
  // ...and the first write after the queue rewrite, found by bisection:
  // the window where the report says its vectors are built and none is
  // applied yet.
  long lo = 1, hi = points;
  while (lo < hi) {
    const long mid = (lo + hi) / 2;
    if (kill_at(mid).rewritten) hi = mid;
    else lo = mid + 1;
  }
  const Seen first = kill_at(lo);
  EXPECT_TRUE(first.rewritten);
  EXPECT_FALSE(first.backlevelled) << "the vectors are applied only after the rewrite";
}

}  // namespace
