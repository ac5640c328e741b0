// Reports of the scheduler's targets, taken from the head of the input
// queue as the main loop takes them: the message and the way out of every
// report type and outcome, the CM status update of local targets only, the
// catalog commit of a file stored on this server, the fetched file's state
// and use, the default sense code, the out-of-sync target's request given
// back to the schedule with its install status undone, the new open
// request of a mobile client, and the reports that the scheduler cannot
// follow up, which still leave the input queue.
#include <functional>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rs/tests/rs_testenv.h"
#include "mora/sw/tests/sh_rsenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rs_test::Entry;
using rs_test::kFix;
using rs_test::kUpd;
using sf_test::put_text;
using sh_test::as_entry;

// The type the ShOutOfSync tests give their reports; such a report normally ends at the scheduler,
// which takes the target's current request back instead of passing the report on.
constexpr uint16_t kOutOfSync = 41;

// Adds nothing to the shared environment, but gives the tests here a suite name and the two
// narrower fixtures below, ShOutOfSync and ShOpenReport, a common base.
class ShDccRep : public sh_test::ShRsTest {};

// Runs one report per row through the scheduler and checks its message, that it left the input
// queue, and whether the request handler got it. Status 4 means accepted for install, remove,
// accept, uninstall and activate reports: those get a message of their own and are deleted. For a
// send install the same 4 is a failure and is passed on.
TEST_F(ShDccRep, EveryReportTypeLogsItsOutcomeAndLeavesTheInputQueue) {
  struct Row {
    const char* name;
    uint16_t type;
    uint16_t status;
    // May be empty, so the loop tests it before the call; it runs on the finished report and can
    // override what rpt() filled in.
    std::function<void(Entry&)> setup;
    const char* message;  // null: none expected
    bool passed;          // to the request handler, else deleted
  };
  // Replaces the whole flags word; flags set earlier on the entry do not survive.
  auto flags = [](uint32_t f) { return [f](Entry& e) { e.q()->flags = f; }; };
  // The crash test marks "no corequisites" with 0xFF in byte 8 of the type data. A zero there
  // selects the corequisite messages, for example KVXSH124I instead of KVXSH010I.
  auto coreqs = [](Entry& e) { e.buf[1920 + 8] = 0; };
  // With stored_kind 0 a successful initiate report logs KVXSH022I; with the value rpt() leaves
  // there it logs KVXSH207I.
  auto store_name = [](Entry& e) { e.q()->dc_names.stored_kind = 0; };
  auto open_type = [](uint16_t t) { return [t](Entry& e) { e.set<uint16_t>(1928, t); }; };
  const Row rows[] = {
      {"install", Q_INSTALL_RPT, 0, {}, "KVXSH010I", true},
      {"install with corequisites", Q_INSTALL_RPT, 0, coreqs, "KVXSH124I", true},
      {"install failed", Q_INSTALL_RPT, 2, {}, "KVXSH011E", true},
      {"install failed with corequisites", Q_INSTALL_RPT, 1, coreqs, "KVXSH125E", true},
      {"install accepted", Q_INSTALL_RPT, 4, {}, "KVXSH291I", false},
      {"send install: status 4 is a failure", Q_SINSTALL_RPT, 4, {}, "KVXSH011E", true},
      {"remove accepted", Q_REMOVE_RPT, 4, {}, "KVXSH293I", false},
      {"remove", Q_REMOVE_RPT, 0, {}, "KVXSH013I", true},
      {"accept accepted", Q_ACCEPT_RPT, 4, {}, "KVXSH292I", false},
      {"accept failed", Q_ACCEPT_RPT, 2, {}, "KVXSH017E", true},
      {"uninstall accepted", Q_UNINSTALL_RPT, 4, {}, "KVXSH294I", false},
      {"uninstall failed", Q_UNINSTALL_RPT, 1, {}, "KVXSH026E", true},
      {"activate accepted", Q_ACTIVATE_RPT, 4, {}, "KVXSH295I", false},
      {"activate", Q_ACTIVATE_RPT, 0, {}, "KVXSH019I", true},
      {"initiate", Q_INITIATE_RPT, 0, store_name, "KVXSH022I", true},
      {"initiate without store name", Q_INITIATE_RPT, 0, {}, "KVXSH207I", true},
      {"uncataloged initiate", Q_INITIATE_RPT, 0, flags(RR_UNCAT_INITIATE), "KVXSH022I", true},
      {"initiate failed", Q_INITIATE_RPT, 2, store_name, "KVXSH023E", true},
      {"send initiate", Q_SINITIATE_RPT, 0, {}, "KVXSH022I", true},
      {"delete", Q_DELETE_RPT, 0, {}, "KVXSH052I", true},
      {"uncataloged delete failed", Q_DELETE_RPT, 2, flags(RR_UNCAT_DELETE), "KVXSH053E", true},
      {"uncataloged store", Q_STORE_RPT, 0, flags(RR_UNCAT_SEND), "KVXSH280I", true},
      {"store to another target failed", Q_STORE_RPT, 2, {}, "KVXSH050E", true},
      {"fetch", Q_FETCH_RPT, 0, {}, "KVXSH046I", true},
      {"fetch from an intermediate server failed", Q_FETCH_RPT, 2, flags(0x400), "KVXSH277E", true},
      {"retrieve inventory", Q_RET_INV_RPT, 0, {}, "KVXSH062I", true},
      {"verify CM status failed", Q_CHKCM_RPT, 2, {}, "KVXSH253E", true},
      {"reboot completed", Q_REBOOT_COMP, 0, {}, "KVXSH204I", true},
      {"close connection window", Q_CLOSE_CONN_WIN_RPT, 0, {}, nullptr, true},
      {"bad request type", Q_ANY_TYPE, 2, {}, nullptr, true},
      {"open for a resynchronisation", Q_TYPE39_RPT, 0, open_type(0), nullptr, false},
      {"open of a cancelled request", Q_TYPE39_RPT, 3, open_type(1), nullptr, true},
  };
  // A target outside the table: no CM status update, only the outcome.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = rpt(r.type, "away", r.status, r.status ? 0x08A60001 : 0);
    if (r.setup) r.setup(*e);
    // The log grows over all rows and some messages belong to several of them (KVXSH022I to
    // three), so only the increase by one is checked, not the total.
    const size_t before = r.message ? count(r.message) : 0;
    process(*e);
    if (r.message) {
      EXPECT_EQ(count(r.message), before + 1);
    }
    EXPECT_TRUE(records(tws()->input_q).empty());
    // take_rh() also empties the request handler's queue, so every row starts from zero there.
    EXPECT_EQ(take_rh().size(), r.passed ? 1u : 0u);
  }
  EXPECT_EQ(count("08A60001"), 0u) << "sense codes are logged in halves";
  // Accepts the lower-case digits either split by a bar or run together; at least one failing row
  // must have logged its sense code.
  EXPECT_GT(count("08a6|0001") + count("08a60001"), 0u);
}

// Sets each handling field to something other than its reset value first, so that a field the
// scheduler forgot to reset shows up.
TEST_F(ShDccRep, ReportForTheRequestHandlerHasItsHandlingFieldsReset) {
  auto e = rpt(Q_RET_INV_RPT, "away");
  QUEUE_ENTRY* q = e->q();
  q->rsstatus = 1;
  q->hop_count = 3;
  q->sched_date_time = {{2030, 1, 1}, {1, 1, 1, 0}};
  q->exec_time_wnd.notbef = {{2030, 1, 1}, {1, 1, 1, 0}};
  q->exec_time_wnd.notaft = {{2031, 1, 1}, {1, 1, 1, 0}};
  process(*e);
  auto got = take_rh();
  ASSERT_EQ(got.size(), 1u);
  const QUEUE_ENTRY& out = as_entry(got[0]);
  EXPECT_EQ(out.status, 17);
  EXPECT_EQ(out.rsstatus, 0);
  EXPECT_EQ(out.hop_count, 0);
  EXPECT_EQ(out.sched_date_time.date.year, 0);
  // The window comes back as wide as it can be, from year 0 to year 0xFFFF, so no limit of the
  // original request travels on with the report.
  EXPECT_EQ(out.exec_time_wnd.notbef.date.year, 0);
  EXPECT_EQ(out.exec_time_wnd.notbef.time.hour, 0xFF);
  EXPECT_EQ(out.exec_time_wnd.notaft.date.year, 0xFFFF);
  EXPECT_EQ(out.exec_wnd_word, 1);
}

// One failed install report must raise three extra messages beside its outcome. The second half
// repeats one of the checks on a send install, whose install part lies 16 bytes further on: offset
// 474 is counted from 1936 there, not from 1920.
TEST_F(ShDccRep, InstallStatusChecksAndDestructiveFailuresAreLogged) {
  auto e = rpt(Q_INSTALL_RPT, "away", 2, 0x08380005);
  e->set<uint16_t>(1920 + 2, 1);  // destructive
  e->set<uint16_t>(1920 + 470, 0x28);
  e->set<uint16_t>(1920 + 474, 0x20);
  process(*e);
  EXPECT_EQ(count("KVXSH217E"), 1u);
  EXPECT_EQ(count("KVXSH218E"), 1u);
  EXPECT_EQ(count("KVXSH079E"), 1u);
  // A send install whose store part failed is judged by the store part; the
  // checks still read the install part.
  auto s = rpt(Q_SINSTALL_RPT, "away", 0);
  // rpt() built a success; the store part is failed by hand with status 2 and the sense 0838 0077,
  // written as two separate words.
  s->set<uint16_t>(1920, 2);
  s->set<uint16_t>(1920 + 4, 0x0838);
  s->set<uint16_t>(1920 + 6, 0x0077);
  s->set<uint16_t>(1936 + 474, 0x20);
  process(*s);
  // Totals over both reports: the first, with status 2, logged KVXSH011E and KVXSH218E once, and
  // the send install adds one of each.
  EXPECT_EQ(count("KVXSH011E"), 2u);
  EXPECT_EQ(count("KVXSH218E"), 2u);
  EXPECT_TRUE(logged("0838|0077") || logged("08380077"));
}

TEST_F(ShDccRep, FailureWithoutSenseLeavesWithTheDefaultSense) {
  const struct {
    // Statuses 1 and 2 are failures and get the default sense in place of zero. Status 4 is not
    // zero either, yet its sense stays 0, so the rule is not simply "any status but 0".
    uint16_t status;
    uint32_t want;
  } rows[] = {{1, SH_SENSE_UNEXPECTED}, {2, SH_SENSE_UNEXPECTED}, {4, 0}, {0, 0}};
  for (const auto& r : rows) {
    auto e = rpt(Q_RET_INV_RPT, "away", r.status, 0);
    process(*e);
    auto got = take_rh();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sense_of(as_entry(got[0])), r.want) << r.status;
  }
}

TEST_F(ShDccRep, LocalTargetsGetTheirCmStatusUpdatedRemoteOnesDoNot) {
  cms("ag1", kUpd, CM_INSTALL_IP);
  auto e = rpt(Q_INSTALL_RPT, "ag1");
  install_result(*e, 16, 16);
  process(*e);
  // The mask drops the flag bits kept in the high half of the state byte, such as the 0x80 used
  // further down, and compares the state alone.
  EXPECT_EQ(get("ag1", kUpd).state() & 0x0F, CM_I_R_ACTIVE);
  // Besides checking that the report went on, this clears the queue, so that the count after the
  // second report is again 1.
  ASSERT_EQ(take_rh().size(), 1u);

  // The same report for a target served by another server: untouched.
  cms("ag1", kFix, CM_INSTALL_IP);
  auto r = rpt(Q_INSTALL_RPT, "rem1", 0, 0, kFix);
  install_result(*r, 16, 16);
  process(*r);
  EXPECT_EQ(get("ag1", kFix).state() & 0x0F, CM_INSTALL_IP);
  ASSERT_EQ(take_rh().size(), 1u);
}

TEST_F(ShDccRep, ReportsOfEveryPassedOnTypeApplyToALocalTarget) {
  // Q_ANY_TYPE is the one type sent as a failure, with status 2 and a sense code; the others
  // report success.
  for (uint16_t type : {Q_REMOVE_RPT, Q_ACCEPT_RPT, Q_ACTIVATE_RPT, Q_INITIATE_RPT, Q_DELETE_RPT, Q_STORE_RPT,
                        Q_FETCH_RPT, Q_UNINSTALL_RPT, Q_RET_INV_RPT, Q_CHKCM_RPT, Q_CLOSE_CONN_WIN_RPT, Q_ANY_TYPE}) {
    auto e = rpt(type, "ag1", type == Q_ANY_TYPE ? 2 : 0, type == Q_ANY_TYPE ? 0x08380005 : 0);
    process(*e);
    EXPECT_EQ(take_rh().size(), 1u) << type;
  }
  // KVXSH311E is logged when a report cannot be applied to the target's status. Counted once after
  // the loop, it covers all the types; the log is printed if one of them failed.
  EXPECT_EQ(count("KVXSH311E"), 0u) << log();
}

TEST_F(ShDccRep, ReportThatReportServicesCannotApplyStillReachesTheRequestHandler) {
  auto e = rpt(Q_INSTALL_RPT, "ag1");
  // A vector that claims more bytes than the report holds.
  e->set<uint16_t>(QE_FIXED_LEN, V_ADDRESS_LIST);
  // A vector starts with two words, its type and its length. A length of 60000 runs past the end
  // of the report, so applying it must fail, but that failure only costs a message: the report
  // still moves on.
  e->set<uint16_t>(QE_FIXED_LEN + 2, 60000);
  process(*e);
  EXPECT_EQ(count("KVXSH311E"), 1u);
  EXPECT_TRUE(records(tws()->input_q).empty());
  EXPECT_EQ(take_rh().size(), 1u);
}

// Three reports in a row share one log, so the KVXSH050E counts add up: 1 after the uncatalogued
// file, 2 after the partial failure at the end.
TEST_F(ShDccRep, StoreToThisServerCommitsItsCatalogEntry) {
  // Stored on this server but not catalogued: the commit fails and the
  // report turns into a failure.
  auto e = rpt(Q_STORE_RPT, sf_test::kServer, 0, 0, "NOT.IN.CATALOG.1");
  process(*e);
  auto got = take_rh();
  ASSERT_EQ(got.size(), 1u);
  // The report came in with status 0 and leaves with 2 and the default sense: the failed commit
  // has rewritten the report that the request handler sees.
  EXPECT_EQ(load16le(as_entry(got[0]).type_data), 2);
  EXPECT_EQ(sense_of(as_entry(got[0])), SH_SENSE_UNEXPECTED);
  EXPECT_EQ(count("KVXSH050E"), 1u);

  // Catalogued and uncommitted: committed, and the success is logged.
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, kUpd), 0);
  ASSERT_EQ(fs_uncommit(ctx(), &g), 0);
  auto ok = rpt(Q_STORE_RPT, sf_test::kServer);
  process(*ok);
  // The commit is used as a probe: FS_RC_EXISTS is the answer for a file that is committed
  // already, which here can only be the scheduler's doing after the fs_uncommit above.
  EXPECT_EQ(fs_commit(ctx(), &g), FS_RC_EXISTS) << "committed already";
  EXPECT_EQ(count("KVXSH049I"), 1u);
  EXPECT_EQ(take_rh().size(), 1u);

  // A failure that leaves the file complete still commits it.
  ASSERT_EQ(fs_uncommit(ctx(), &g), 0);
  // Status 2 with this sense is the failure after which the file is still complete: it is logged
  // as a failure, yet the catalog entry is committed.
  auto partial = rpt(Q_STORE_RPT, sf_test::kServer, 2, 0x089E0001);
  process(*partial);
  EXPECT_EQ(fs_commit(ctx(), &g), FS_RC_EXISTS);
  EXPECT_EQ(count("KVXSH050E"), 2u);
  take_rh();
}

// The file's state becomes 1 only if the source was compressed and either the target is this
// server or ACT_ON_TARGET is numerically 1: "01" counts, "2" and "yes" do not, and without
// compression even "1" changes nothing. A failed fetch gives up the report's use of the file.
TEST_F(ShDccRep, FetchedFileStateAndUseFollowTheOutcome) {
  struct Row {
    const char* name;
    const char* target;
    uint16_t src_compress;
    const char* act_on_target;  // null: unset
    uint16_t status;
    uint16_t want_ss;
    bool want_use;
  };
  const Row rows[] = {
      {"own target, compressed", sf_test::kServer, 1, nullptr, 0, 1, true},
      {"other target", "ag1", 1, nullptr, 0, 0, true},
      {"other target, ACT_ON_TARGET 1", "ag1", 1, "1", 0, 1, true},
      {"other target, ACT_ON_TARGET 01", "ag1", 1, "01", 0, 1, true},
      {"other target, ACT_ON_TARGET 2", "ag1", 1, "2", 0, 0, true},
      {"other target, ACT_ON_TARGET yes", "ag1", 1, "yes", 0, 0, true},
      {"not compressed", sf_test::kServer, 0, "1", 0, 0, true},
      {"failed: the use is given back", "ag1", 1, nullptr, 2, 0, false},
  };
  // Gives each row a request number of its own, 101 to 108, and so a file entry of its own. The
  // second uses take 1101 to 1108 and cannot collide with them.
  uint32_t seq = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Set or removed for every row, since a value left from the row before would change the
    // outcome of the next one.
    if (r.act_on_target)
      setenv("ACT_ON_TARGET", r.act_on_target, 1);
    else
      unsetenv("ACT_ON_TARGET");
    auto e = rpt(Q_FETCH_RPT, r.target, r.status, r.status ? 0x08380005 : 0);
    e->q()->flags = RR_UNCAT_RETRIEVE;
    e->q()->req_id.seq_no = ++seq;
    std::strcpy(e->q()->subreq_id, "S1");
    e->set<uint16_t>(1920 + 20, r.src_compress);
    FS_UFID h{};
    char name[256] = "";
    // Fills in the handle and the name of the data file; the file is then created under that name,
    // and the use is registered and added separately.
    ASSERT_EQ(db_ufid_get(ctx(), &h, &e->q()->req_id, "S1", "D", nullptr, nullptr, name), FM_RC_OK);
    msg_test::write_file(name, "data");
    ASSERT_EQ(db_ufid_add_use(ctx(), &h, &e->q()->req_id, "S1"), FM_RC_OK);
    // A second use keeps the entry alive whatever this one does.
    FS_UFID other = h;
    // The copy still carries the first use's id; it is cleared so that the registration below is
    // for a separate use of the same file.
    other.use_id = FM_NONE;
    req_id rid = e->q()->req_id;
    rid.seq_no += 1000;
    ASSERT_EQ(db_ufid_reg_use(ctx(), &other, &rid, "S2"), FM_RC_OK);
    ASSERT_EQ(db_ufid_add_use(ctx(), &other, &rid, "S2"), FM_RC_OK);
    // The handle inside the report is what ties it to the file entry, so it must be copied after
    // the first use has been added and before the report is processed.
    std::memcpy(&e->q()->dc_names.data_ufid, &h, sizeof h);
    process(*e);
    // Starts at a value no row expects, so a lookup that leaves it untouched cannot pass for state
    // 0 or 1.
    uint16_t ss = 99;
    EXPECT_EQ(db_ufid_get_ss(ctx(), &h, nullptr, nullptr, &ss), FM_RC_OK);
    EXPECT_EQ(ss, r.want_ss);
    // Tests the first use, the one named in the report. The entry can still be asked after a
    // failed fetch because the second use holds it.
    EXPECT_EQ(db_ufid_test_use(ctx(), &h), r.want_use ? FM_RC_BIT_SET : FM_RC_BIT_CLEAR);
    take_rh();
  }
  unsetenv("ACT_ON_TARGET");
}

// Builds the state an out-of-sync report needs: a target with a request in progress. Tests that
// skip give_work() have a target without current work.
class ShOutOfSync : public ShDccRep {
 protected:
  // Makes `request` the current agent work of ag1: its element and record.
  uint16_t give_work(uint16_t type, const char* first_coreq = kFix) {
    Entry req;
    QUEUE_ENTRY* q = req.q();
    put_text(q->req_id.user, "alice");
    put_text(q->req_id.server, sf_test::kServer);
    q->req_id.seq_no = 5;
    put_text(q->destination, "ag1");
    q->category = QE_REQUEST;
    q->type = type;
    q->status = 2;
    q->exec_time_wnd.notaft = sh_test::kNoEnd;
    req.set_glob(ctx(), 1522, kUpd);
    // All six corequisite slots start out as 0xFF, meaning empty; the next two lines fill the
    // first two, and first_coreq lets a test put an unusable name in the first.
    std::memset(q->type_data, 0xFF, 6 * sizeof(dc_glob));
    req.set_glob(ctx(), 1920, first_coreq);
    req.set_glob(ctx(), 1920 + sizeof(dc_glob), "OTHER.PKG.REF.1.0");
    // The entry carries no vectors, so the end marker, type and length 0, comes directly after the
    // fixed part.
    const uint16_t end[2] = {V_LAST_VECTOR, 0};
    std::memcpy(req.buf.data() + QE_FIXED_LEN, end, sizeof end);
    CO_QUEUE_REC* src = nullptr;
    // The schedule takes a request from a queue record, so the entry is first put on a scratch
    // queue, and its record number is handed to sr_add_daca with that queue.
    EXPECT_EQ(co_open_secq(ctx(), "KVXSHTST", &src, 16, 512, "DX"), 0);
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx(), src, req.buf.data(), req.len, &recid, nullptr), 0);
    EXPECT_EQ(sr_add_daca(ctx(), q, src, req.len, recid), 0);
    co_close_secq(ctx(), src);
    TGT_CONFIG* t = tct("ag1");
    // No agent runs here to pick the request up, so the started flag is set by hand; the test
    // below checks that giving the request back clears it.
    sr_elem(tws()->sched_ctl, t->curr_req)->flags |= SR_STARTED;
    return t->curr_req;
  }
};

TEST_F(ShOutOfSync, RequestGoesBackToTheHeadOfTheScheduleWaiting) {
  // The 0x80 flag is there to show that undoing the install changes only the state: INSTALL_IP
  // with 0x80 must become NONE with 0x80.
  cms("ag1", kUpd, CM_INSTALL_IP | 0x80);
  cms("ag1", kFix, CM_INSTALL_IP);
  cms("ag1", "OTHER.PKG.REF.1.0", CM_I_R_ACTIVE);
  const uint16_t elem = give_work(Q_INSTALL_REQ);
  auto e = rpt(kOutOfSync, "ag1");
  process(*e);
  TGT_CONFIG* t = tct("ag1");
  SR_LISTELT* el = sr_elem(tws()->sched_ctl, elem);
  EXPECT_EQ(tws()->sched_ctl->head, elem);
  // The element belongs to the scheduler again and not to the agent; together with the cleared
  // started flag and the target's empty curr_req this makes it eligible once more.
  EXPECT_EQ(el->comp_for, SR_FOR_SCHED);
  EXPECT_FALSE(el->flags & SR_STARTED);
  EXPECT_EQ(t->curr_req, SW_NONE);
  EXPECT_FALSE(t->status_flags & SH_WORK_PENDING);
  auto sched = records(tws()->sched_q);
  ASSERT_EQ(sched.size(), 1u);
  // Back from 2, the status give_work() stored, to 1, and still a single record: the request was
  // rewritten, not duplicated.
  EXPECT_EQ(as_entry(sched[0]).status, 1);
  EXPECT_TRUE(records(tws()->input_q).empty());
  EXPECT_TRUE(take_rh().empty()) << "the report is dropped";
  // Install in progress is undone, keeping the flags; other states stay.
  EXPECT_EQ(get("ag1", kUpd).state(), CM_NONE | 0x80);
  EXPECT_EQ(get("ag1", kFix).state(), CM_NONE);
  EXPECT_EQ(get("ag1", "OTHER.PKG.REF.1.0").state(), CM_I_R_ACTIVE);
  // The next pass offers it again.
  tws()->now_time = {12, 0, 0, 0};
  EXPECT_EQ(sh_schedule(ctx()), 1);
}

// The status is set to install in progress on purpose: an install request would have it undone, a
// remove request must leave it as it is.
TEST_F(ShOutOfSync, RemoveRequestGoesBackWithoutCmChange) {
  cms("ag1", kUpd, CM_INSTALL_IP);
  give_work(Q_REMOVE_REQ);
  auto e = rpt(kOutOfSync, "ag1");
  process(*e);
  EXPECT_EQ(tct("ag1")->curr_req, SW_NONE);
  EXPECT_EQ(get("ag1", kUpd).state(), CM_INSTALL_IP);
}

TEST_F(ShOutOfSync, ReportsThatCannotBeFollowedUpStillLeaveTheInputQueue) {
  // No such target, and a target without current request: dropped.
  for (const char* target : {"away", "ag1"}) {
    auto e = rpt(kOutOfSync, target);
    process(*e);
    EXPECT_TRUE(records(tws()->input_q).empty()) << target;
    EXPECT_TRUE(take_rh().empty()) << target;
  }
  // One message in total over both targets: only one of the two cases logs KVXSH299E, the other
  // drops its report without it.
  EXPECT_EQ(count("KVXSH299E"), 1u);
}

// Unlike the normal case, the report is not dropped here: the status of the coreq cannot be
// undone, so KVXSH310E is logged and the request handler gets the report. The request itself has
// gone back to the schedule regardless.
TEST_F(ShOutOfSync, NameTheCatalogCannotLookUpSendsTheReportOnWithAMessage) {
  // A corequisite name with a character that no catalog name may hold.
  give_work(Q_INSTALL_REQ, "APP.&TGT.REF.1.0");
  auto e = rpt(kOutOfSync, "ag1");
  process(*e);
  EXPECT_EQ(tct("ag1")->curr_req, SW_NONE) << "the request is back on the schedule all the same";
  EXPECT_TRUE(records(tws()->input_q).empty());
  EXPECT_EQ(count("KVXSH310E"), 1u);
  EXPECT_EQ(take_rh().size(), 1u);
}

// Adds a mobile client and a user whose last request number is 41, so the next request opened for
// that user has number 42.
class ShOpenReport : public ShDccRep {
 protected:
  void SetUp() override {
    ShDccRep::SetUp();
    // A skip in the base SetUp() only returns from that function, so it has to be checked here
    // before the environment is used.
    if (IsSkipped()) return;
    sh_test::add_tct_target(ctx(), "mob1", SH_MOBILE | SH_CLIENT);
    add_user("alice", "", 41);
  }
  std::unique_ptr<Entry> open_report(const char* target = "mob1") {
    auto e = rpt(Q_TYPE39_RPT, target);
    put_text(e->q()->req_id.user, "alice");
    put_text(e->q()->req_id.server, sf_test::kServer);
    e->q()->req_id.seq_no = 7;
    // The open type; the table test above shows that a report with 0 here is deleted instead of
    // passed on.
    e->set<uint16_t>(1928, 0x0001);
    // One vector that the new request keeps, and one that it does not.
    const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
    e->add_vector(ctx(), V_CORRELATOR, first, sizeof first);
    const uint8_t second[4] = {9, 9, 9, 9};
    e->add_vector(ctx(), V_REPORT_INFO, second, sizeof second);
    return e;
  }
};

TEST_F(ShOpenReport, OpenWindowQueuesANewOpenRequestWithTheNextNumber) {
  tct("mob1")->status_flags = SH_CONN_WIN_OPEN;
  auto e = open_report();
  process(*e);
  EXPECT_EQ(take_rh().size(), 1u) << "the report itself goes on";
  // The queue is not empty this time: the report has left it, and the one record is the new open
  // request.
  auto in = records(tws()->input_q);
  ASSERT_EQ(in.size(), 1u);
  const QUEUE_ENTRY& open = as_entry(in[0]);
  EXPECT_EQ(open.type, Q_OPEN_CONN_WIN_REQ);
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.category, QE_REQUEST);
  EXPECT_EQ(open.req_id.seq_no, 42u);
  EXPECT_EQ(load16le(open.type_data) & 0x0002, 0x0002) << "a resynchronisation open";
  // The target remembers the new request's id, which must match the queued one byte for byte.
  EXPECT_EQ(std::memcmp(&tct("mob1")->open_req, &open.req_id, sizeof open.req_id), 0);
  // The fixed part, its first vector and the end marker.
  EXPECT_EQ(in[0].size(), QE_FIXED_LEN + 4 + 6 + 4);
  std::vector<uint8_t> copy = in[0];
  Entry view;
  std::memcpy(view.buf.data(), copy.data(), copy.size());
  view.len = static_cast<uint16_t>(copy.size());
  EXPECT_NE(co_v_struc_ptr(ctx(), view.q(), view.len, V_CORRELATOR), nullptr);
  EXPECT_EQ(co_v_struc_ptr(ctx(), view.q(), view.len, V_REPORT_INFO), nullptr);
}

TEST_F(ShOpenReport, NoNewRequestWhenTheWindowIsShutTheTargetUnknownOrNoNumber) {
  const struct {
    const char* name;
    const char* target;
    uint16_t flags;
    const char* user;
    const char* message;
  } rows[] = {
      {"window shut", "mob1", 0, "alice", nullptr},
      {"target not in the table", "away", SH_CONN_WIN_OPEN, "alice", "KVXSH296E"},
      {"no request number", "mob1", SH_CONN_WIN_OPEN, "nobody", "KVXSH297E"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Set on "mob1" in every row, also where the report names "away"; there the unknown target
    // alone must prevent the request.
    tct("mob1")->status_flags = r.flags;
    auto e = open_report(r.target);
    // Replaces the "alice" from open_report(); "nobody" was never added as a user, so no request
    // number can be drawn.
    put_text(e->q()->req_id.user, r.user);
    const size_t before = r.message ? count(r.message) : 0;
    process(*e);
    EXPECT_TRUE(records(tws()->input_q).empty());
    // A follow-up that is not possible never holds back the report itself.
    EXPECT_EQ(take_rh().size(), 1u);
    if (r.message) {
      EXPECT_EQ(count(r.message), before + 1);
    }
  }
}

TEST_F(ShDccRep, ReportTypeOutsideTheTableEndsTheScheduler) {
  auto e = rpt(99, "away");
  // Runs in a child process because the scheduler exits on an unknown type; a 0 from the child
  // would mean that process() had returned. The log is read afterwards by the parent.
  EXPECT_EQ(in_child([&](CO_CTX) {
              process(*e);
              return 0;
            }),
            CO_EXIT_FATAL);
  EXPECT_TRUE(logged("KVXSH061E"));
}

}  // namespace
