// kvxrhmn with the real processing task across ends and restarts: killed
// inside a pass that reschedules, the request's records are as before the
// pass and, restarted at once, as after it; a main started while the
// task of the pair before it still runs is not ended by that task's end; an entry refused at intake leaves with
// its file-id use released.
#include "mora/fs/fs_ufid.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_int.h"

namespace rhpt_test {
namespace {

class RhmnRestart : public Rhpt {
 protected:
  void TearDown() override {
    ::unsetenv("KVX_RHMN_KILL_STEP");
    Rhpt::TearDown();
  }
  bool alive() const { return rhmn_.pid() > 0 && !rhmn_test::process_gone(rhmn_.pid()); }
};

// The kill step is a switch of the test build alone.
#ifdef KVX_TEST_FLAVOUR
// The reschedule of a waiting request writes its function record, then its
// root, in the pass's transaction: killed between the two, neither has
// changed; the command waits in KVXRHORD and the restarted main carries it
// out.
TEST_F(RhmnRestart, AKillInsideAReschedulePassLeavesTheRecordsAsBeforeAndTheRestartAsAfter) {
  ::setenv("KVX_RHMN_KILL_STEP", std::to_string(RQ_STEP_RESCHED_FN_WRITTEN).c_str(), 1);
  put_held(95);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(95); }, 60)) << log();
  const Bytes root_before = rec(DB_RQR, 95), fn_before = rec(DB_RQF, 95);
  Entry c = entry(QE_COMMAND, Q_RESCHED_CMD, 501);
  RQ_CMD_DATA d{};
  d.req_id = rhmn_test::make_id("USER1", "SRV1", 95);
  d.sched = rq_test::when(2030, 3, 1, 10);
  d.expiry = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
  std::memcpy(d.exec_wnd, &d.sched, sizeof d.sched);
  std::memcpy(c.q().type_data, &d, sizeof d);
  put(c);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return !alive(); }, 20)) << log();
  EXPECT_EQ(rec(DB_RQR, 95), root_before);
  EXPECT_EQ(rec(DB_RQF, 95), fn_before);
  ::unsetenv("KVX_RHMN_KILL_STEP");
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ077I"); }, 30)) << log();
  date_time sched{};
  std::memcpy(&sched, &rec(DB_RQR, 95)[rhdb_root::sched], sizeof sched);
  EXPECT_EQ(sched.date.month, 3);
  std::memcpy(&sched, &rec(DB_RQF, 95)[rhdb_funct::sched], sizeof sched);
  EXPECT_EQ(sched.date.month, 3);
  EXPECT_TRUE(alive()) << log();
}
#endif

// The processing task sets the end signal as it ends: a main that starts
// while a processing task of an earlier start still runs ends that task,
// and does not take the task's signal for a stop of its own.
TEST_F(RhmnRestart, AMainThatEndsAnEarlierProcessingTaskKeepsRunning) {
  plat::Process earlier;
  ASSERT_EQ(earlier.spawn(rhmn_test::bin() + "/kvxrhpt", {}), 0);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ095I"); }, 20)) << log();
  start_rhmn();
  int code = 0;
  EXPECT_EQ(earlier.wait(20000, code), 0) << log();
  EXPECT_TRUE(logged("KVXRQ210W")) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(alive()) << log();
  Entry e = request(96, {"t1"});
  e.q().original_reqid = 1;
  put(e);
  // Its element may be in the list only for a moment (an optimised build
  // explodes the request and passes it on between two looks): the main
  // took it when the request was passed on.
  EXPECT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ041I"); }, 30)) << log();
}

#ifdef KVX_TEST_FLAVOUR
// The main sets a handed-over element's status in the list only: killed
// just after the hand-over of a new request (its record still says 17),
// the restarted main hands it over again and the request is exploded once.
TEST_F(RhmnRestart, ARequestHandedOverJustBeforeAKillIsExplodedOnce) {
  ::setenv("KVX_RHMN_KILL_STEP", std::to_string(RQ_STEP_HANDED_OVER).c_str(), 1);
  start_rhmn();
  put_held(98);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return !alive(); }, 20)) << log();
  ::unsetenv("KVX_RHMN_KILL_STEP");
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(98); }, 60)) << log();
  expect_whole_tree(98);
  EXPECT_EQ(elements_of(98), 1u);
  EXPECT_FALSE(logged("KVXRQ035E")) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}
#endif

// An entry refused at intake is deleted with its file-id use released.
TEST_F(RhmnRestart, AnEntryRefusedAtIntakeReleasesItsFileIdUse) {
  char name[256] = "";
  FS_UFID file{};
  ASSERT_EQ(db_ufid_get(ctx(), &file, nullptr, nullptr, "D", nullptr, nullptr, name), 0);
  FS_UFID use = file, kept = file;
  for (FS_UFID* u : {&use, &kept}) {
    u->use_id = FM_NONE;
    ASSERT_EQ(db_ufid_reg_use(ctx(), u, nullptr, nullptr), 0);
    ASSERT_EQ(db_ufid_add_use(ctx(), u, nullptr, nullptr), 0);
  }
  start_rhmn();
  Entry refused = entry(QE_REQUEST, 6, 97);
  refused.q().dc_names.data_ufid = {use.element_id, use.instance, use.use_id};
  refused.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
  put(refused);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ151E") && records("KVXRHIPT") == 0; }, 20)) << log();
  EXPECT_TRUE(rhmn_test::wait_until([&] { return db_ufid_test_use(ctx(), &use) == FM_RC_BIT_CLEAR; }, 20)) << log();
  EXPECT_EQ(db_ufid_test_use(ctx(), &kept), FM_RC_BIT_SET);
}

}  // namespace
}  // namespace rhpt_test
