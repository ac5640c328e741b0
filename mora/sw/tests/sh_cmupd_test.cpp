// Changes of recorded CM status that the scheduler makes without work on
// the target: the completion of a reboot (the install reports of every
// reboot-pending change file, built from one template with its address
// list, through "KVXSHRBT") and the update-CM request (the transition
// checked, the report it stands for applied or sent on, the request itself
// back to the request handler as its update-CM report).
#include <map>

#include "mora/co/vector.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sh_rsenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using rs_test::Entry;
using rs_test::kOther;
using rs_test::kUpd;
using sf_test::put_text;
using sh_test::as_entry;

std::string dotted_of(CO_CTX c, const dc_glob& g) {
  char text[80] = {};
  return co_glob_to_dot(c, text, &g);
}

class ShCmUpd : public sh_test::ShRsTest {
 protected:
  void SetUp() override {
    ShRsTest::SetUp();
    if (IsSkipped()) return;
    server_target();
  }

  // A reboot-completed report of "ag1", from this server.
  std::unique_ptr<Entry> reboot(uint16_t status = 0) {
    auto e = rpt(Q_REBOOT_COMP, "ag1", status);
    put_text(e->q()->req_id.server, sf_test::kServer);
    e->q()->status = 1;
    return e;
  }
  std::vector<std::vector<uint8_t>> reboot_queue() {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), SH_REBOOT_QUEUE, &q, 128, 512, "FX"), 0);
    auto out = records(q);
    co_close_secq(ctx(), q);
    return out;
  }
  uint8_t state(const std::string& cf) { return get("ag1", cf).found ? get("ag1", cf).state() & 0x0F : 0xFF; }
};

TEST_F(ShCmUpd, EachRebootPendingFileGetsItsInstallReportAndTheRebootReportGoes) {
  // Three families, so that no install report supersedes another's file.
  const char* third = "THIRD.PKG.REF.1.0";
  catalog(third);
  cms("ag1", third, 8);
  cms("ag1", kUpd, 9);
  cms("ag1", kOther, 8);
  auto e = reboot();
  put_text(e->q()->user, "");
  process(*e);
  EXPECT_TRUE(records(tws()->input_q).empty());
  EXPECT_TRUE(reboot_queue().empty());
  auto got = take_rh();
  ASSERT_EQ(got.size(), 3u);
  std::map<std::string, uint16_t> removability;
  for (auto& r : got) {
    QUEUE_ENTRY& q = *reinterpret_cast<QUEUE_ENTRY*>(r.data());
    EXPECT_EQ(q.type, Q_INSTALL_RPT);
    EXPECT_EQ(q.status, 17);
    EXPECT_EQ(q.category, QE_REPORT);
    EXPECT_EQ(q.ng_kind, 4);
    EXPECT_EQ(q.local_origin, 1);
    EXPECT_EQ(q.original_reqid, 1);
    EXPECT_EQ(q.req_id.seq_no, 0u);
    EXPECT_STREQ(q.req_id.server, sf_test::kServer);
    EXPECT_STREQ(q.req_id.user, "Administrator") << "a report without user";
    EXPECT_EQ(q.dc_names.stored_kind, 2);
    EXPECT_EQ(q.dc_names.fetch_kind, 4);
    EXPECT_EQ(q.ng_values[0], QE_NO_UFID);
    EXPECT_EQ(load16le(q.type_data + 464), 0x10);
    EXPECT_EQ(load16le(q.type_data + 472), 0x30);
    EXPECT_EQ(load16le(q.type_data + 478), 0x20);
    EXPECT_EQ(load32le(q.type_data + 488), CLASS_SOFTWARE);
    removability[dotted_of(ctx(), q.dc_names.stored_name.glob)] = load16le(q.type_data + 476);
    // The address list: originator, origin server, this server, the target.
    const auto* list = static_cast<const uint8_t*>(co_v_struc_ptr(ctx(), &q, static_cast<uint32_t>(r.size()), 12));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(load16le(list - 2), 112);
    // This server is the originator and the origin server.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 8), 3), "ws1");
    EXPECT_EQ(std::memcmp(list, list + 84, 16), 0);
    EXPECT_EQ(std::memcmp(list + 64, list + 84, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 16), 48), std::string(48, '\0'));
    EXPECT_EQ(load16le(list + 80), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 92), 3), "ws1");
    EXPECT_EQ(load16le(list + 100), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 104), 3), "ag1");
  }
  EXPECT_EQ(removability[third], 0x10);
  EXPECT_EQ(removability[kUpd], 0x20);
  EXPECT_EQ(removability[kOther], 0x10);
  EXPECT_EQ(state(third), 2);
  EXPECT_EQ(state(kUpd), 3);
  EXPECT_EQ(state(kOther), 2);
}

TEST_F(ShCmUpd, RebootReportsThatCompleteNothingOrCannotBeNamed) {
  struct Row {
    const char* name;
    uint16_t status;          // of the report's status part
    const char* originator;   // "" leaves ws1
    uint32_t flags;
    bool pending;             // a reboot-pending file on the target
    size_t to_rh;             // records the request handler gets
    uint16_t rh_type;         // of the first
    const char* message;
    uint16_t queue_status = 1;  // of the report's record
  };
  const Row rows[] = {
      {"failed reboot: dropped", 2, "", 0, true, 0, 0, nullptr},
      {"nothing pending: deleted", 0, "", 0, false, 0, 0, nullptr},
      {"originator without record", 0, "nobody", 0, true, 1, Q_REBOOT_COMP, "KVXSH339E"},
      {"RGN.REN originator without dot", 0, "NETAG1", RR_RGN_REN_ORG, true, 1, Q_REBOOT_COMP, "KVXSH339E"},
      {"RGN.REN originator", 0, "NET.WS1", RR_RGN_REN_ORG, true, 1, Q_INSTALL_RPT, nullptr},
      {"a record status other than 1 and 110 is new", 0, "", 0, true, 1, Q_INSTALL_RPT, nullptr, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cms("ag1", kUpd, r.pending ? 9 : 3);
    auto e = reboot(r.status);
    e->q()->status = r.queue_status;
    if (*r.originator) put_text(e->q()->originator, r.originator);
    e->q()->flags = r.flags;
    const size_t before = r.message ? count(r.message) : 0;
    process(*e);
    EXPECT_TRUE(records(tws()->input_q).empty());
    auto got = take_rh();
    ASSERT_EQ(got.size(), r.to_rh);
    if (r.to_rh) {
      EXPECT_EQ(as_entry(got[0]).type, r.rh_type);
    }
    if (r.message) {
      EXPECT_EQ(count(r.message), before + 1);
    }
    const bool completed = r.to_rh && r.rh_type == Q_INSTALL_RPT;
    EXPECT_EQ(state(kUpd), r.pending && !completed ? 9 : 3);
  }
}

TEST_F(ShCmUpd, ARebootReportFoundPreparedSendsWhatWaitsAndReadsNoNewList) {
  cms("ag1", kUpd, 9);
  cms("ag1", kOther, 8);
  auto e = reboot();
  e->q()->status = SH_ST_REBOOT_PREPARED;
  // What step 1 left in the queue before the stop: kOther's install report.
  SH_ADDR_NAMES names;
  std::string missing;
  ASSERT_TRUE(sh_addr_names(ctx(), e->q(), &names, &missing));
  std::vector<uint8_t> t(SH_MAX_ENTRY);
  auto* tq = reinterpret_cast<QUEUE_ENTRY*>(t.data());
  sh_bld_inst_rpt(ctx(), e->q(), names, tq, static_cast<uint32_t>(t.size()));
  ASSERT_EQ(co_dot_to_glob(ctx(), &tq->dc_names.stored_name.glob, kOther), 0);
  tq->dc_names.stored_kind = 2;
  co::bytes::store16le(tq->type_data + 476, 0x10);
  CO_QUEUE_REC* q = nullptr;
  ASSERT_EQ(co_open_secq(ctx(), SH_REBOOT_QUEUE, &q, 128, 512, "FX"), 0);
  ASSERT_EQ(co_put_secq(ctx(), q, tq, sh_entry_len(ctx(), tq), nullptr, nullptr), 0);
  co_close_secq(ctx(), q);
  process(*e);
  auto got = take_rh();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(dotted_of(ctx(), as_entry(got[0]).dc_names.stored_name.glob), kOther);
  EXPECT_EQ(state(kOther), 2);
  EXPECT_EQ(state(kUpd), 9) << "no new list was read";
  EXPECT_TRUE(records(tws()->input_q).empty());
  EXPECT_TRUE(reboot_queue().empty());
}

TEST_F(ShCmUpd, NetworkNamesKeepUpToEightCharactersOnEachSide) {
  struct Row {
    const char* name;
    bool ok;
    const char* rgn;
    const char* ren;
  };
  const Row rows[] = {
      {"NETWORK8.TARGET01", true, "NETWORK8", "TARGET01"},
      {"NETWORK89.TARGET012", true, "NETWORK8", "TARGET01"},
      {"N.T", true, "N", "T"},
      {".T", true, "", "T"},
      {"NODOT", false, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char rgn[8], ren[8];
    std::memset(rgn, 'x', 8);
    std::memset(ren, 'x', 8);
    EXPECT_EQ(target_to_rgn_ren(ctx(), rgn, ren, r.name), r.ok);
    EXPECT_EQ(std::string(rgn, strnlen(rgn, 8)), r.rgn);
    EXPECT_EQ(std::string(ren, strnlen(ren, 8)), r.ren);
  }
}

// ---- update-CM requests ----------------------------------------------------------

struct UpdCase {
  const char* name;
  int old_state;  // -1: no record
  uint8_t action;
  uint8_t new_state;
  std::vector<uint16_t> sent;  // report types before the update-CM report
  int state_after;             // -1: no record
  uint16_t status = 0;         // of the update-CM report's status part
  uint32_t sense = 0;
  uint8_t report_action = 0;   // at +14 of the update-CM report
  uint16_t mode = 0;
  const char* target = "ag1";
};

class ShUpdCm : public ShCmUpd {
 protected:
  std::unique_ptr<Entry> updcm(const UpdCase& c) {
    auto e = std::make_unique<Entry>();
    QUEUE_ENTRY* q = e->q();
    q->category = QE_REQUEST;
    q->type = Q_UPDCM_REQ;
    q->status = 1;
    q->local_origin = 1;
    put_text(q->req_id.user, "alice");
    put_text(q->req_id.server, sf_test::kServer);
    q->req_id.seq_no = 4711;
    q->req_id.recursion_no = 3;
    put_text(q->subreq_id, "S7");
    put_text(q->destination, c.target);
    put_text(q->originator, sf_test::kServer);
    put_text(q->user, "alice");
    q->dc_names.fetch_kind = q->dc_names.delete_kind = DC_NAME_NONE;
    q->dc_names.data_ufid.file_id = QE_NO_UFID;
    e->set_glob(ctx(), 1522, kUpd);
    co::bytes::store32le(q->type_data, 0x1234);
    co::bytes::store16le(q->type_data + 4, c.mode);
    q->type_data[6] = c.action;
    q->type_data[11] = c.new_state;
    const uint16_t end[2] = {V_LAST_VECTOR, 0};
    std::memcpy(e->buf.data() + QE_FIXED_LEN, end, sizeof end);
    return e;
  }
  void run(const UpdCase& c) {
    SCOPED_TRACE(c.name);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, kUpd);
    rs_cms_delete(ctx(), "ag1", &g);
    if (c.old_state >= 0) cms("ag1", kUpd, static_cast<uint8_t>(c.old_state));
    auto e = updcm(c);
    process(*e, sh_updcm_rpt);
    EXPECT_TRUE(records(tws()->input_q).empty());
    auto got = take_rh();
    ASSERT_EQ(got.size(), c.sent.size() + 1);
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const QUEUE_ENTRY& r = as_entry(got[i]);
      EXPECT_EQ(r.type, c.sent[i]) << i;
      EXPECT_EQ(r.status, 17);
      EXPECT_EQ(r.local_origin, 1);
      EXPECT_EQ(r.req_id.seq_no, 0u);
    }
    const QUEUE_ENTRY& u = as_entry(got.back());
    EXPECT_EQ(u.type, Q_UPDCM_RPT);
    EXPECT_EQ(u.category, QE_REPORT);
    EXPECT_EQ(u.status, 17);
    EXPECT_EQ(u.unsolicited, 0);
    EXPECT_EQ(u.req_id.seq_no, 4711u);
    EXPECT_EQ(u.req_id.recursion_no, 3);
    EXPECT_STREQ(u.subreq_id, "S7");
    EXPECT_EQ(load16le(u.type_data), c.status);
    EXPECT_EQ(uint32_t{load16le(u.type_data + 4)} << 16 | load16le(u.type_data + 6), c.sense);
    if (c.status == 0) {
      EXPECT_EQ(load32le(u.type_data + 8), 0x1234u);
      EXPECT_EQ(load16le(u.type_data + 12), c.mode);
      EXPECT_EQ(u.type_data[14], c.report_action);
      EXPECT_EQ(u.type_data[18], c.new_state);
    }
    const auto after = get("ag1", kUpd);
    EXPECT_EQ(after.found ? after.state() : -1, c.state_after);
  }
};

TEST_F(ShUpdCm, EachTransitionClassSendsItsReportAndTheRequestsOwn) {
  const UpdCase cases[] = {
      {"activated", 4, 1, 0, {Q_ACTIVATE_RPT}, 2, 0, 0, 1},
      {"rebooted", 9, 2, 0, {Q_INSTALL_RPT}, 3, 0, 0, 2},
      {"installed (code 1)", -1, 0, 2, {Q_INSTALL_RPT}, 2},
      {"removed (code 2)", 2, 0, 6, {Q_REMOVE_RPT}, 6},
      {"accepted (code 3)", 2, 0, 3, {Q_ACCEPT_RPT}, 3},
      {"uninstalled (code 13)", 2, 0, 7, {Q_UNINSTALL_RPT}, 7},
      {"deleted (code 8)", 11, 0, 0, {}, 0, 0, 0, 3},
      {"distributed (code 9)", -1, 0, 11, {}, 11, 0, 0, 3},
      {"forced into a refused move", 2, 0, 4, {Q_INSTALL_RPT}, 4, 0, 0, 0, 0x10},
  };
  for (const UpdCase& c : cases) run(c);
}

TEST_F(ShUpdCm, AStateTheFileHasAlreadyIsReportedByTheStateAndNotApplied) {
  const UpdCase cases[] = {
      {"installed", 2, 0, 2, {Q_INSTALL_RPT}, 2},
      {"not removable", 3, 0, 3, {Q_INSTALL_RPT}, 3},
      {"inactive", 4, 0, 4, {Q_INSTALL_RPT}, 4},
      {"inactive, not removable", 5, 0, 5, {Q_INSTALL_RPT}, 5},
      {"reboot pending", 8, 0, 8, {Q_INSTALL_RPT}, 8},
      {"reboot pending, not removable", 9, 0, 9, {Q_INSTALL_RPT}, 9},
      {"discovered", 10, 0, 10, {Q_INSTALL_RPT}, 10},
      {"removed", 6, 0, 6, {Q_REMOVE_RPT}, 6},
      {"uninstalled", 7, 0, 7, {Q_UNINSTALL_RPT}, 7},
      {"distributed: the update-CM report once", 11, 0, 11, {}, 11, 0, 0, 3},
      {"none", 0, 0, 0, {}, 0},
  };
  for (const UpdCase& c : cases) run(c);
}

TEST_F(ShUpdCm, TheInstallReportOfAStateCarriesItsStatusBytes) {
  struct Row {
    uint8_t state;
    uint16_t install, removability, activation, reboot, unsolicited;
  };
  const Row rows[] = {
      {2, 0x10, 0x10, 0x20, 0x10, 0}, {3, 0x10, 0x20, 0x20, 0x10, 0}, {4, 0x20, 0x10, 0x10, 0x10, 0},
      {5, 0x20, 0x20, 0x10, 0x10, 0}, {8, 0x28, 0x10, 0x20, 0x20, 0}, {9, 0x28, 0x20, 0x20, 0x20, 0},
      {10, 0x18, 0x20, 0x20, 0x10, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.state));
    cms("ag1", kUpd, r.state);
    auto e = updcm({"", r.state, 0, r.state, {}, 0});
    process(*e, sh_updcm_rpt);
    auto got = take_rh();
    ASSERT_EQ(got.size(), 2u);
    const QUEUE_ENTRY& i = as_entry(got[0]);
    EXPECT_EQ(load16le(i.type_data + 464), r.install);
    EXPECT_EQ(load16le(i.type_data + 476), r.removability);
    EXPECT_EQ(load16le(i.type_data + 478), r.activation);
    EXPECT_EQ(load16le(i.type_data + 486), r.reboot);
    EXPECT_EQ(i.unsolicited, r.unsolicited);
    EXPECT_EQ(i.type_data[8], DC_GLOB_NONE) << "no corequisites";
  }
}

TEST_F(ShUpdCm, RefusedTransitionsAndFailedReportServicesEndAsFailureReports) {
  const UpdCase cases[] = {
      {"refused by the table", -1, 0, 1, {}, -1, 3, 0x08380062},
      {"no install report for the state byte", 0x22, 0, 0x22, {}, 0x22, 3, 0x08380062},
      {"report services fail", -1, 0, 2, {}, -1, 3, 0x08380024, 0, 0, "ghost"},
  };
  for (const UpdCase& c : cases) {
    const size_t before = count("KVXSH290E");
    run(c);
    EXPECT_EQ(count("KVXSH290E"), before + 1) << c.name;
  }
  EXPECT_GT(count("0838|0062") + count("08380062"), 0u);
}

}  // namespace
