// A scheduler killed while it processes an agent's report: each run is a
// process playing the scheduler in an installation where no other process
// lives, so that a restart is a restart of the whole installation (a killed
// scheduler keeps its task slot and its exclusive queues until then). The
// scheduler is killed at each write point of the queues and the database in
// turn, among them the one after the CM status update and before the move
// to the request handler; after the restart the report has reached the
// request handler exactly once, the input queue is empty and the CM status
// is the one a single clean run leaves. A reboot-completed report is killed
// the same way at every write of its completion (the install reports added
// to "KVXSHRBT", the rewrite to status 110, each install report applied and
// moved): after the restart every file is active and its install report
// has reached the request handler exactly once. An update-CM request is
// killed the same way at every write of its run (the CM status applied, the
// report it stands for kept and marked, each move): after the restart the
// request handler has that report and then the request's own update-CM
// report, each once.
#include <climits>
#include <fstream>
#include <set>

#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rs/rs_int.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sh_testenv.h"
#include "platform/fault.h"
#include "platform/test_install.h"
#include "platform/test_scale.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "ws1";
constexpr const char* kCf = "APP.PKG.UPD.1.1";
// Reboot-pending files of other families beside kCf.
constexpr const char* kOthers[] = {"APP2.PKG.UPD.1.1", "APP3.PKG.REF.1.0"};

enum class Scene { install_report, out_of_sync, reboot, updcm };
class ShDccRepCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    msg_test::write_file(dir() / "qlon.cfg", msg_test::config("FILE PATH: " + dir().string() +
                                                                "/\nCONFIGURATION: SERVER_NO_COMMS\n" +
                                                                sw_test::kConfig));
    fs::create_directories(dir() / "db");
  }
  fs::path dir() const { return inst_->dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }

  static void put_target(CO_CTX c, const char* name, uint8_t type) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    co::bytes::field_put(rec->fixed.target_name, name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    std::memcpy(rec->fixed.rr.ren, name, std::strlen(name));
    rec->fixed.type = type;
    if (std::strcmp(name, kServer) != 0) co::bytes::field_put(rec->server_name, kServer);
    const char* key = rec->fixed.target_name;
    const uint16_t rc = db_put(c, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    if (rc != 0 && rc != DBE_REPLACED) std::_Exit(80);
  }

  // The scene, written by a process of its own: the targets, the change
  // file with its install in progress on "ag1", and at the head of the
  // scheduler's input queue either the agent's install report or, with
  // the install request as the agent's current work, its out-of-sync report.
  int setup(Scene scene) {
    const bool out_of_sync = scene == Scene::out_of_sync;
    const bool reboot = scene == Scene::reboot;
    const bool updcm = scene == Scene::updcm;
    return msg_test::in_child([&] {
      msg_test::Task t("dbtest");
      CO_CTX c = t.ctx();
      put_target(c, kServer, DB_SERVER | DB_TARGET_LOCAL);
      put_target(c, "ag1", DB_CLIENT | DB_TARGET_LOCAL);
      auto cat = std::make_unique<cat_entry>();
      for (const char* name : {kCf, kOthers[0], kOthers[1]}) {
        std::memset(cat.get(), 0, sizeof *cat);
        if (co_dot_to_glob(c, &cat->glob, name) != 0) return 81;
        cat->subtree = co_find_subtree(c, &cat->glob);
        cat->obj_type = CLASS_SOFTWARE;
        const dc_glob* key = &cat->glob;
        if (uint16_t rc = db_put(c, DB_CAT, 0, &key, cat.get(), sizeof *cat); rc != 0 && rc != DBE_REPLACED)
          return 82;
        RsCms cms;
        const uint8_t state = !reboot ? CM_INSTALL_IP : name == kOthers[0] ? CM_I_NR_REBOOT : CM_I_R_REBOOT;
        rs_cms_new(c, "ag1", &cat->glob, state, &cms);
        if ((reboot || (name == kCf && !updcm)) && !rs_written(rs_cms_write(c, &cms))) return 83;
      }
      if (co_dot_to_glob(c, &cat->glob, kCf) != 0) return 81;
      if (out_of_sync) {
        sh_test::Entry req = sh_test::make_entry({.dest = "ag1"});
        req->status = 2;
        req->dc_names.stored_name.glob = cat->glob;
        std::memset(req->type_data, 0xFF, 6 * sizeof(dc_glob));
        CO_QUEUE_REC* sched = nullptr;
        if (co_open_secq(c, "KVXSHSCH", &sched, 128, 512, "DX") != 0) return 86;
        if (co_put_secq(c, sched, req.get(), req.size(), nullptr, nullptr) != 0) return 87;
        co_close_secq(c, sched);
      }
      sh_test::Entry e;
      QUEUE_ENTRY* q = e.get();
      co::bytes::field_put(q->destination, "ag1");
      co::bytes::field_put(q->user, "alice");
      q->category = QE_REPORT;
      q->type = out_of_sync ? 41 : reboot ? Q_REBOOT_COMP : Q_INSTALL_RPT;
      q->status = 1;
      co::bytes::field_put(q->originator, kServer);
      co::bytes::field_put(q->req_id.server, kServer);
      q->dc_names.stored_name.glob = cat->glob;
      q->dc_names.fetch_kind = q->dc_names.delete_kind = DC_NAME_NONE;
      q->dc_names.data_ufid.file_id = QE_NO_UFID;
      q->type_data[8] = 0xFF;  // no corequisites
      co::bytes::store16le(reinterpret_cast<uint8_t*>(q) + 2384, 16);
      co::bytes::store16le(reinterpret_cast<uint8_t*>(q) + 2396, 16);
      if (updcm) {
        // The file set installed, removable and active by hand.
        q->category = QE_REQUEST;
        q->type = Q_UPDCM_REQ;
        q->local_origin = 1;
        q->req_id.seq_no = 4711;
        q->req_id.recursion_no = 3;
        co::bytes::field_put(q->req_id.user, "alice");
        co::bytes::field_put(q->subreq_id, "S7");
        std::memset(q->type_data, 0, 12);
        co::bytes::store32le(q->type_data, 0x1234);
        q->type_data[11] = CM_I_R_ACTIVE;
      }
      CO_QUEUE_REC* in = nullptr;
      if (co_open_secq(c, "KVXSHIPT", &in, 128, 512, "F ") != 0) return 84;
      if (co_put_secq(c, in, e.get(), e.size(), nullptr, nullptr) != 0) return 85;
      co_close_secq(c, in);
      return 0;
    });
  }

  // One life of the scheduler: it processes the head of its input queue,
  // killed at write point `point` (never for 0). A run that lives leaves the
  // write points it passed in a file.
  int scheduler_run(long point) {
    const fs::path out = dir() / "points";
    fs::remove(out);
    return msg_test::in_child([&] {
      msg_test::Task t("kvxschd", 1, SH_TWS_SIZE);
      CO_CTX c = t.ctx();
      sh_test::open_scheduler(c, kServer, {"ag1"});
      if (::testing::Test::HasFatalFailure()) return 90;
      SH_TWS* tws = sh_tws(c);
      if (rs_open(c, &tws->rs) != 0) return 91;
      std::strcpy(tws->vector_file, (dir() / "KVXSHVFN").c_str());
      uint16_t len = SH_MAX_ENTRY, recid = 0;
      togen tg{};
      const uint16_t rc = co_geth_secq(c, tws->input_q, tws->q_entry, &len, &recid, &tg, 0);
      if (rc == CO_RC_SECQ_EMPTY) return 0;
      if (rc != 0) return 92;
      std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
      sh_reg_entry(c, sh_entry(c));
      plat::fault_arm({.mode = plat::FaultMode::kill,
                       .at = point ? point : LONG_MAX,
                       .layers = plat::kFaultEngine | plat::kFaultQueues});
      if (scene_ == Scene::updcm)
        sh_input(c, recid, len, &tg, sh_entry(c));
      else
        sh_dcc_rep(c, sh_entry(c), &tg, recid, len);
      const long passed = plat::fault_points();
      plat::fault_disarm();
      std::ofstream(out) << passed;
      rs_close(c, &tws->rs);
      sh_test::close_scheduler(c);
      return 0;
    });
  }

  // What the installation holds after the runs: records on the input and
  // the request handler's queue, and the CM state of the change file.
  struct Outcome {
    size_t input, rh;
    int state;         // of the change file on "ag1"
    int sched_status;  // of the first schedule record, -1 none
    size_t active;     // of kOthers, files in an active state
    size_t distinct;   // change files named by the request handler's records
    size_t updcm;      // update-CM reports of the request (sequence 4711) there
    int own_last;      // 1 when the last of them is the last record there
  };
  Outcome outcome() {
    const fs::path out = dir() / "outcome";
    EXPECT_EQ(msg_test::in_child([&] {
                msg_test::Task t("dbtest");
                CO_CTX c = t.ctx();
                CO_QUEUE_REC *in = nullptr, *rh = nullptr, *sched = nullptr;
                if (co_open_secq(c, "KVXSHIPT", &in, 128, 512, "F ") != 0) return 1;
                if (co_open_secq(c, "KVXRHIPT", &rh, 128, 512, "F ") != 0) return 2;
                if (co_open_secq(c, "KVXSHSCH", &sched, 128, 512, "D ") != 0) return 3;
                const auto scheduled = sh_test::records(c, sched);
                dc_glob g;
                co_dot_to_glob(c, &g, kCf);
                RsCms cms;
                const int state = rs_cms_read(c, "ag1", &g, &cms) == 0 ? cms.state() : -1;
                size_t active = 0;
                for (const char* other : kOthers) {
                  co_dot_to_glob(c, &g, other);
                  if (rs_cms_read(c, "ag1", &g, &cms) == 0 && (cms.state() == CM_I_R_ACTIVE || cms.state() == CM_I_NR_ACTIVE))
                    ++active;
                }
                const auto to_rh = sh_test::records(c, rh);
                std::set<std::string> names;
                size_t updcm = 0;
                int own_last = 0;
                for (const auto& r : to_rh) {
                  const QUEUE_ENTRY& e = sh_test::as_entry(r);
                  own_last = e.type == Q_UPDCM_RPT && e.req_id.seq_no == 4711 ? 1 : 0;
                  updcm += static_cast<size_t>(own_last);
                }
                for (const auto& r : to_rh) {
                  char dotted[80] = {};
                  names.insert(co_glob_to_dot(c, dotted, &sh_test::as_entry(r).dc_names.stored_name.glob));
                }
                std::ofstream(out) << sh_test::records(c, in).size() << " " << to_rh.size() << " " << state << " "
                                   << (scheduled.empty() ? -1 : sh_test::as_entry(scheduled[0]).status) << " "
                                   << active << " " << names.size() << " " << updcm << " " << own_last;
                return 0;
              }),
              0);
    Outcome o{};
    std::ifstream(out) >> o.input >> o.rh >> o.state >> o.sched_status >> o.active >> o.distinct >> o.updcm >> o.own_last;
    return o;
  }

  // Kills the scheduler at write points of the processing and restarts it;
  // every time, the installation ends as one clean run leaves it.
  void kill_everywhere(Scene scene, const Outcome& want) {
    scene_ = scene;
    ASSERT_EQ(setup(scene), 0);
    ASSERT_EQ(scheduler_run(0), 0);
    const long points = std::stol(msg_test::read_file(dir() / "points"));
    ASSERT_GT(points, 3);
    expect(outcome(), want, "clean run");
    // A spread over the whole processing and every one of the last points:
    // the way out (a transfer or a delete: journal, new record, release of
    // the old one) comes last, right after the follow-up.
    // The reboot completion has many more steps (each add, the rewrite,
    // each report applied and moved): a denser spread, every point with
    // KVX_LONG_TESTS.
    std::vector<long> kills;
    const long spread = scene == Scene::reboot || scene == Scene::updcm ? plat::test_rounds(40) : 5;
    const long stride = std::max(1L, points / spread);
    for (long p = 1; p < points - 8; p += stride) kills.push_back(p);
    for (long p = std::max(1L, points - 8); p <= points; ++p) kills.push_back(p);
    for (long p : kills) {
      const std::string when = "killed at write point " + std::to_string(p) + " of " + std::to_string(points);
      // A fresh installation: the killed scheduler's leftovers go with it.
      inst_.reset();
      inst_ = std::make_unique<plat::TestInstall>();
      SetUp();
      ASSERT_EQ(setup(scene), 0);
      EXPECT_EQ(scheduler_run(p), 128 + SIGKILL) << when;
      EXPECT_EQ(scheduler_run(0), 0) << when << log();
      expect(outcome(), want, when);
    }
  }
  static void expect(const Outcome& o, const Outcome& want, const std::string& when) {
    EXPECT_EQ(o.input, want.input) << when;
    EXPECT_EQ(o.rh, want.rh) << when;
    EXPECT_EQ(o.state, want.state) << when;
    EXPECT_EQ(o.sched_status, want.sched_status) << when;
    EXPECT_EQ(o.active, want.active) << when;
    EXPECT_EQ(o.distinct, want.distinct) << when;
    EXPECT_EQ(o.updcm, want.updcm) << when;
    EXPECT_EQ(o.own_last, want.own_last) << when;
  }

  std::unique_ptr<plat::TestInstall> inst_ = std::make_unique<plat::TestInstall>();
  Scene scene_ = Scene::install_report;
};

TEST_F(ShDccRepCrash, ReportKilledAtAnyWriteReachesTheRequestHandlerOnceAfterTheRestart) {
  kill_everywhere(Scene::install_report,
                  {.input = 0, .rh = 1, .state = CM_I_R_ACTIVE, .sched_status = -1, .active = 0,
                   .distinct = 1, .updcm = 0, .own_last = 0});
}

TEST_F(ShDccRepCrash, OutOfSyncReportKilledAtAnyWriteGivesTheRequestBackWithItsInstallUndone) {
  kill_everywhere(Scene::out_of_sync,
                  {.input = 0, .rh = 0, .state = CM_NONE, .sched_status = 1, .active = 0,
                   .distinct = 0, .updcm = 0, .own_last = 0});
}

TEST_F(ShDccRepCrash, RebootCompletionKilledAtAnyWriteSendsEachInstallReportOnceAfterTheRestart) {
  kill_everywhere(Scene::reboot,
                  {.input = 0, .rh = 3, .state = CM_I_R_ACTIVE, .sched_status = -1, .active = 2,
                   .distinct = 3, .updcm = 0, .own_last = 0});
}

TEST_F(ShDccRepCrash, UpdateCmRequestKilledAtAnyWriteSendsItsReportThenItsOwnOnceAfterTheRestart) {
  kill_everywhere(Scene::updcm, {.input = 0,
                                 .rh = 2,
                                 .state = CM_I_R_ACTIVE,
                                 .sched_status = -1,
                                 .active = 0,
                                 .distinct = 1,
                                 .updcm = 1,
                                 .own_last = 1});
}

}  // namespace
