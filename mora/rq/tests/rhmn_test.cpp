// The request handler main program as a real process with the processing
// task's stand-in: the road of requests and reports through their
// statuses, the intake's refusals, a full list, the processing task's
// failure results, the stop signals, the restart after a kill and the start
// of the processing task.
#include "mora/db/tests/db_req_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/tests/rhmn_testenv.h"
#include "platform/test_install.h"

namespace rhmn_test {
namespace {

using rq_test::set_text;

class Rhmn : public ServerTest {};

TEST_F(Rhmn, RequestsAndReportsPassTheirStatusesAndLeave) {
  start_task();
  start_rhmn();
  Entry request = entry(QE_REQUEST, Q_INSTALL_REQ, 1);
  Entry report = entry(QE_REPORT, Q_INSTALL_RPT, 2);
  Entry waiting_report = entry(QE_REPORT, Q_INSTALL_RPT, 3, 33);
  const auto start = std::chrono::steady_clock::now();
  put(request);
  put(report);
  put(waiting_report);
  ASSERT_TRUE(wait_until([&] { return seen().size() == 4 && list()->count == 0; })) << log();
  // A pass that handed over goes on when the processing task is done, not
  // after the idle 5000 ms: the four hand-overs take well under one idle wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The request is exploded (18) and then carried out (65); the reports
  // are handed over once, 17 as 65 and 33 as 67.
  std::vector<std::string> s = seen();
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, (std::vector<std::string>{"1 18", "1 65", "2 65", "3 67"}));
  EXPECT_EQ(records("KVXRHORD"), 0u);
  EXPECT_EQ(records("KVXRHIPT"), 0u);
  EXPECT_EQ(count_in_log("KVXRQ031I: A request was received: install request."), 1u) << log();
}

TEST_F(Rhmn, ABatchOfReportsLeavesAtTheProcessingTasksPaceNotAfterAFixedWaitPerPass) {
  start_task();
  start_rhmn();
  constexpr uint32_t kReports = 100;
  std::vector<Entry> reports;
  for (uint32_t i = 0; i < kReports; ++i) reports.push_back(entry(QE_REPORT, Q_INSTALL_RPT, 100 + i));
  const auto start = std::chrono::steady_clock::now();
  for (Entry& r : reports) put(r);
  ASSERT_TRUE(wait_until([&] { return seen().size() == kReports && list()->count == 0; })) << log();
  // Each report is two passes, a hand-over and a removal: with a 100 ms wait
  // after each pass the batch would take at least 20 s. Without them it
  // costs its queue and database flushes, some 10 s on a loaded machine in
  // the test build.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(records("KVXRHORD"), 0u);
  EXPECT_EQ(records("KVXRHIPT"), 0u);
}

TEST_F(Rhmn, TheIntakeRefusesUnknownTypesAndCategories) {
  start_task();
  // The stand-in reads its script when it starts, with the main.
  script("100 0 0\n");  // the accepted request waits, not released
  start_rhmn();
  struct Case {
    uint16_t category, type;
    const char* message;
  };
  const Case cases[] = {
      {QE_REQUEST, 6, "KVXRQ151E: The request type 6 "},  {QE_REQUEST, 7, "KVXRQ151E: The request type 7 "},
      {QE_COMMAND, 16, "KVXRQ151E: The command type 16 "}, {QE_REPORT, 41, "KVXRQ151E: The report type 41 "},
      {4, Q_INSTALL_REQ, "KVXRQ134E: The entry category 4 "},
  };
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    Entry e = entry(cases[i].category, cases[i].type, 10 + i);
    put(e);
  }
  Entry accepted = entry(QE_REQUEST, Q_INSTALL_REQ, 100);
  put(accepted);
  ASSERT_TRUE(wait_until([&] { return records("KVXRHIPT") == 0 && list()->count == 1; })) << log();
  for (const Case& c : cases) EXPECT_TRUE(logged(c.message)) << c.message << "\n" << log();
  EXPECT_EQ(list()->elem[list()->head].req_id.seq_no, 100u);
  EXPECT_EQ(records("KVXRHORD"), 1u);
}

TEST_F(Rhmn, AReportOfAnUnknownServerIsDeletedAndACommandOfNoListedRequestGoesToTheProcessingTask) {
  start_task();
  start_rhmn();
  // A report whose origin server is not registered here and that is not
  // addressed to this server: refused, and a report is never answered.
  Entry remote = entry(QE_REPORT, Q_INSTALL_RPT, 1);
  V_ADDRESS_HEAD head{};
  std::memcpy(head.origin.rgn, "NET9", 4);
  std::memcpy(head.origin.ren, "SRV9", 4);
  rq_add_v_addrlist(ctx(), &remote.q(), remote.cap(), &head, sizeof head);
  // A cancel of a request that is not listed is the processing task's.
  Entry cancel = entry(QE_COMMAND, Q_CANCEL_CMD, 2);
  put(remote);
  put(cancel);
  ASSERT_TRUE(wait_until([&] { return logged("KVXRQ089E") && !seen().empty() && list()->count == 0; })) << log();
  EXPECT_EQ(count_in_log("KVXRQ089E: The origin server NET9.SRV9 "), 1u) << log();
  EXPECT_TRUE(logged("KVXRQ146I")) << log();
  EXPECT_FALSE(logged("KVXRQ188W")) << log();
  EXPECT_EQ(records("KVXRHIPT"), 0u);
  EXPECT_EQ(records("KVXRHORD"), 0u);
  EXPECT_EQ(seen(), (std::vector<std::string>{"2 65"}));
}

// A hold, release or cancel of a request that waits in 33 goes to the
// processing task with its mark in the request's element and in its record
// of KVXRHORD, so that the task (and a restarted main) know a command is on
// its way; the stand-in leaves both as they are.
TEST_F(Rhmn, AHoldReleaseOrCancelOfAWaitingRequestMarksItsElementAndRecord) {
  start_task();
  script("7 0 0\n8 0 0\n9 0 0\n");  // exploded, they wait in 33 for a release
  start_rhmn();
  const struct {
    uint32_t seq;
    uint16_t type;
    uint32_t mark;
  } rows[] = {{7, Q_HOLD_CMD, 0x10}, {8, Q_RELEASE_CMD, 0x08}, {9, Q_CANCEL_CMD, 0x20}};
  for (const auto& r : rows) {
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, r.seq);
    put(e);
  }
  auto index_of = [&](uint32_t seq) {
    for (uint16_t i = list()->head; i != RQ_NO_ELEM; i = list()->elem[i].next)
      if (list()->elem[i].category == QE_REQUEST && list()->elem[i].req_id.seq_no == seq) return i;
    return RQ_NO_ELEM;
  };
  auto waits = [&](uint32_t seq) {
    const uint16_t i = index_of(seq);
    return i != RQ_NO_ELEM && list()->elem[i].status == RQ_WAIT_FOR_SCHED;
  };
  ASSERT_TRUE(wait_until([&] { return waits(7) && waits(8) && waits(9); })) << log();
  for (const auto& r : rows) {
    Entry c = entry(QE_COMMAND, r.type, 100 + r.seq);
    RQ_CMD_DATA d{};
    d.req_id = make_id("USER1", "SRV1", r.seq);
    std::memcpy(c.q().type_data, &d, sizeof d);
    put(c);
  }
  ASSERT_TRUE(wait_until([&] { return seen().size() == 6; })) << log();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seq);
    const uint16_t i = index_of(r.seq);
    ASSERT_NE(i, RQ_NO_ELEM);
    EXPECT_EQ(list()->elem[i].flags & 0x38, r.mark);
    Entry record(QE_REQUEST, Q_INSTALL_REQ);
    uint16_t len = static_cast<uint16_t>(record.buf.size());
    ASSERT_EQ(co_getelt_secq(ctx(), queue("KVXRHORD"), record.buf.data(), &len, list()->elem[i].recptr, nullptr), 0);
    EXPECT_EQ(record.q().req_flags & 0x38, r.mark);
  }
}

TEST_F(Rhmn, AFullListSendsTheEntryAwayFromTheInputQueue) {
  start_task();
  // 2500 exploded requests that wait for a release fill the list at start.
  for (uint32_t seq = 1; seq <= RQ_ORD_MAX; ++seq) {
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, seq, 33);
    put_ordered(e);
  }
  start_rhmn();
  ASSERT_EQ(list()->count, RQ_ORD_MAX);
  Entry one_more = entry(QE_REQUEST, Q_INSTALL_REQ, 9999);
  put(one_more);
  // Its error report has no address list to go back by: it is deleted.
  ASSERT_TRUE(wait_until([&] { return logged("KVXRQ084E") && records("KVXRHIPT") == 0; })) << log();
  EXPECT_EQ(list()->count, RQ_ORD_MAX);
  EXPECT_EQ(records("KVXRHORD"), RQ_ORD_MAX);
}

TEST_F(Rhmn, AFailedResultRemovesTheElementAndEndsThePassAtItsPoint) {
  struct Case {
    uint16_t ret_code;
    const char* message;
    int exit_code;
    const char* point;  // the fatal stop, or none
  };
  const Case cases[] = {
      {4, "KVXRQ045E", 1, "point 15,"},
      {5, "KVXRQ045E", 1, "point 15,"},
      {6, "KVXRQ046E", 1, "point 34,"},
      {32, "KVXRQ045E", -1, nullptr},
  };
  start_task();
  uint32_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ret_code);
    const size_t aborts = count_in_log("KVXRQ004E");
    const size_t failures = count_in_log(c.message);
    script(std::to_string(seq) + " " + std::to_string(c.ret_code) + " 1\n");
    start_rhmn();
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, seq++);
    put(e);
    ASSERT_TRUE(wait_until([&] { return count_in_log(c.message) > failures && list()->count == 0; })) << log();
    if (c.point) {
      EXPECT_EQ(wait_rhmn(), c.exit_code);
      EXPECT_EQ(count_in_log("KVXRQ004E"), aborts + 1);
      EXPECT_TRUE(logged(c.point)) << log();
    } else {
      EXPECT_EQ(count_in_log("KVXRQ004E"), aborts);
    }
    EXPECT_EQ(records("KVXRHORD"), 0u);
    stop_all();
    fs::remove(dir() / "rhpt.seen");
  }
}

TEST_F(Rhmn, ACommandThatFailsInExecutionEndsTheProcess) {
  start_task();
  Entry cancel = entry(QE_COMMAND, Q_CANCEL_CMD, 5, 65);
  put_ordered(cancel);
  script("5 4 0\n");
  start_rhmn(false);
  EXPECT_EQ(wait_rhmn(), 1);
  EXPECT_TRUE(logged("KVXRQ045E")) << log();
  EXPECT_TRUE(logged("point 20,")) << log();
  EXPECT_EQ(records("KVXRHORD"), 0u);
}

TEST_F(Rhmn, StopAndShutdownSignalsEndBothPrograms) {
  struct Case {
    uint16_t signal, value;
  };
  // A shutdown stays pending for the installation: each case starts it anew.
  for (Case c : {Case{EV_RHEND, 4}, Case{EV_SHUT, 4}, Case{EV_SHUT, 3}}) {
    SCOPED_TRACE(c.signal * 10 + c.value);
    const size_t ended = count_in_log("KVXRQ002I");
    start_task();
    start_rhmn();
    pid_t pt = standin_pid();
    ASSERT_GT(pt, 0);
    co_set_signal(ctx(), c.signal, c.value);
    EXPECT_EQ(wait_rhmn(), 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(pt); }));
    EXPECT_EQ(count_in_log("KVXRQ002I"), ended + 1);
    EXPECT_EQ(list()->running, 0);
    fs::remove(dir() / "rhpt.pid");
    end_task();
  }
}

TEST_F(Rhmn, ARestartOffersWhatWasWithTheProcessingTaskOnceAgain) {
  start_task();
  start_rhmn();
  Entry first = entry(QE_REQUEST, Q_INSTALL_REQ, 1);
  put(first);
  ASSERT_TRUE(wait_until([&] { return seen().size() == 2 && list()->count == 0; })) << log();
  kill_all();
  // As if the killed run had handed these over: their records carry the
  // statuses of the hand-over.
  Entry exploding = entry(QE_REQUEST, Q_INSTALL_REQ, 21, 18);
  Entry executing = entry(QE_REQUEST, Q_INSTALL_REQ, 22, 65);
  Entry report = entry(QE_REPORT, Q_INSTALL_RPT, 23, 67);
  for (Entry* e : {&exploding, &executing, &report}) put_ordered(*e);
  // The whole installation restarts: no task of the test holds it.
  end_task();
  fs::remove(dir() / "rhpt.seen");
  start_rhmn();
  start_task();
  ASSERT_TRUE(wait_until([&] { return list()->count == 0 && records("KVXRHORD") == 0; })) << log();
  std::vector<std::string> s = seen();
  std::sort(s.begin(), s.end());
  // 21 is exploded again and then carried out; 22 and 23 once each.
  EXPECT_EQ(s, (std::vector<std::string>{"21 18", "21 65", "22 65", "23 67"}));
}

TEST_F(Rhmn, AnEntryOfAnUnknownServerBecomesARoutedErrorReportOrIsDeletedWithItsFileReleased) {
  start_task();
  // A stored file with one use per request and a third that keeps it.
  char name[256] = "";
  FS_UFID file{};
  ASSERT_EQ(db_ufid_get(ctx(), &file, nullptr, nullptr, "D", nullptr, nullptr, name), 0);
  FS_UFID uses[3] = {file, file, file};
  for (FS_UFID& u : uses) {
    u.use_id = FM_NONE;
    ASSERT_EQ(db_ufid_reg_use(ctx(), &u, nullptr, nullptr), 0);
    ASSERT_EQ(db_ufid_add_use(ctx(), &u, nullptr, nullptr), 0);
  }
  // A request that keeps the processing task busy while the two arrive.
  script("3 0 1 8000\n");
  start_rhmn();
  Entry busy = entry(QE_REQUEST, Q_INSTALL_REQ, 3);
  put(busy);
  ASSERT_TRUE(wait_until([&] { return !seen().empty(); })) << log();
  // Neither origin server is registered here. NET2.SRV2 has a route, so the
  // error report of the first goes back to it; NET7.SRV7 has none, so the
  // second is deleted.
  auto remote = [&](uint32_t seq, const char* origin_rgn, const char* origin_ren, const FS_UFID& use) {
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, seq);
    e.q().original_reqid = 1;
    e.q().dc_names.data_ufid = {use.element_id, use.instance, use.use_id};
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    Addresses{rr(origin_rgn, origin_ren), {}, {rr("NET8", "SRV8")}}.add_to(ctx(), e);
    return e;
  };
  Entry routed = remote(1, "NET2", "SRV2", uses[0]);
  Entry lost = remote(2, "NET7", "SRV7", uses[1]);
  put(routed);
  put(lost);
  ASSERT_TRUE(wait_until([&] { return records("KVXRHIPT") == 0 && list()->count == 2; })) << log();
  EXPECT_EQ(count_in_log("KVXRQ089E"), 2u) << log();
  EXPECT_EQ(count_in_log("No connection serves the report's destination NET7.SRV7"), 1u) << log();

  std::vector<uint8_t> buf(RQ_ENTRY_BUF_LEN);
  bool found = false;
  for (uint16_t recid = SECQ_START;;) {
    uint16_t len = RQ_MAX_RECORD;
    if (co_getnxt_secq(ctx(), queue("KVXRHORD"), buf.data(), &len, &recid, nullptr) != 0) break;
    const auto& q = *reinterpret_cast<const QUEUE_ENTRY*>(buf.data());
    if (q.req_id.seq_no != 1) continue;
    found = true;
    EXPECT_EQ(q.category, QE_REPORT);
    EXPECT_EQ(q.type, Q_INSTALL_RPT);
    const DC_STATUS want{3, 0, 0x8019, 0x0002};
    EXPECT_EQ(std::memcmp(&buf[1920], &want, sizeof want), 0);
    EXPECT_EQ(std::string(co::bytes::field_get(q.connection)), "CONN2");
    EXPECT_NE(co_v_struc_ptr(ctx(), buf.data(), len, V_DET_DATA), nullptr);
  }
  EXPECT_TRUE(found) << "the error report is in the ordered queue";
  // The deleted entry's use is released (through the Delete queue, so after
  // the entry left the input queue); the report carries its own on.
  EXPECT_TRUE(wait_until([&] { return db_ufid_test_use(ctx(), &uses[1]) == FM_RC_BIT_CLEAR; })) << log();
  EXPECT_EQ(db_ufid_test_use(ctx(), &uses[0]), FM_RC_BIT_SET);
  EXPECT_EQ(db_ufid_test_use(ctx(), &uses[2]), FM_RC_BIT_SET);
  EXPECT_EQ(count_in_log("KVXRQ131E"), 0u) << log();
}

TEST_F(Rhmn, AnEntryOfAKnownServerTakesItsNamesAndTheRequestIdOfItsCorrelatorAReportKeepsItsOwn) {
  start_task();
  ASSERT_EQ(db_req_test::add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
  script("42 0 0\n");  // it waits in the list
  start_rhmn();
  Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, 0);
  e.q().req_id = {};
  e.q().original_reqid = 0;
  e.q().sna_seq_no = 42;
  e.q().submitted = when(2026, 12, 17, 9, 30);
  set_text(e.q().user, sizeof e.q().user, "bob");
  Addresses{rr("NET2", "SRV2"), {}, {rr("NET1", "NET1")}, rr("NET2", "SRV2")}.add_to(ctx(), e);
  put(e);
  ASSERT_TRUE(wait_until([&] { return records("KVXRHIPT") == 0 && list()->count == 1; })) << log();
  const ::req_id& id = list()->elem[list()->head].req_id;
  EXPECT_EQ(co::bytes::field_get(id.user), "bob");
  EXPECT_EQ(co::bytes::field_get(id.server), "srv2");
  EXPECT_EQ(id.seq_no, 42u);
  // A report names its request by the id this system gave it: it keeps it.
  Entry report = entry(QE_REPORT, Q_INSTALL_RPT, 43);
  report.q().original_reqid = 0;
  report.q().sna_seq_no = 77;
  report.q().submitted = when(2026, 12, 17, 9, 31);
  set_text(report.q().user, sizeof report.q().user, "bob");
  Addresses{rr("NET2", "SRV2"), {}, {rr("NET1", "NET1")}, rr("NET2", "SRV2")}.add_to(ctx(), report);
  put(report);
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& line : seen()) if (line.rfind("43 ", 0) == 0) return true;
    return false;
  })) << log();
  for (const std::string& line : seen()) EXPECT_NE(line.rfind("77 ", 0), 0u) << line;
}

// An entry of a known server whose originator is not registered here gets
// no request id: the message names its correlator's date and number.
TEST_F(Rhmn, AnEntryWithoutARequestIdOfItsOwnIsNamedByItsCorrelator) {
  start_task();
  ASSERT_EQ(db_req_test::add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
  start_rhmn();
  Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, 0);
  e.q().req_id = {};
  e.q().original_reqid = 0;
  e.q().sna_seq_no = 42;
  e.q().submitted = when(2026, 12, 17, 9, 30);
  Addresses{rr("NET2", "SRV2"), {}, {rr("NET1", "NET1")}, rr("NET9", "SRV9")}.add_to(ctx(), e);
  put(e);
  ASSERT_TRUE(wait_until([&] { return logged("KVXRQ135E"); })) << log();
  EXPECT_TRUE(logged("submitted on 2026/12/17, SNA/DS sequence number 42.")) << log();
}

TEST_F(Rhmn, NoProcessingTaskMeansNoStart) {
  start_task();
  run_main_alone();
  ::setenv("PATH", "/usr/bin:/bin", 1);
  start_rhmn(false);
  EXPECT_EQ(wait_rhmn(), 1) << "a start that failed is no success";
  EXPECT_TRUE(logged("KVXRQ144E")) << log();
  EXPECT_TRUE(logged("KVXRQ002I"));
  EXPECT_FALSE(logged("KVXRQ001I"));
  EXPECT_TRUE(logged("Task kvxrhmn ended, return code 1.")) << log();
}

TEST_F(Rhmn, AProcessingTaskThatNeverReportsMeansNoStart) {
  KVX_NEEDS_TEST_BUILD("short start wait of the processing task (KVX_RHPT_START_MS)");
  start_task();
  ::setenv("KVX_TEST_RHPT", "silent", 1);
  ::setenv("KVX_RHPT_START_MS", "300", 1);
  start_rhmn(false);
  EXPECT_EQ(wait_rhmn(), 1) << "a start that failed is no success";
  EXPECT_TRUE(logged("KVXRQ145E")) << log();
  EXPECT_FALSE(logged("KVXRQ001I"));
}

}  // namespace
}  // namespace rhmn_test
