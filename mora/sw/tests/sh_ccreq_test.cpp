// Change control of a due, validated request for a target of this server:
// every file of an install checked against the catalog, a failure made the
// request's failure report with the file's name, the type data that remove
// and uninstall get, and the connection-window requests of a mobile client
// (its state in the target table and in its target record, the request-id
// check, requests deleted or moved aside as reports); everything else goes
// to the target's agent.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "mora/db/db_trgcfg.h"
#include "mora/fs/kvxfs.h"
#include "mora/sw/sh_ccreq.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sh_rsenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using rs_test::kFix;
using rs_test::kOther;
using rs_test::kRef;
using rs_test::kUpd;
using sf_test::put_text;
using sh_test::as_entry;

// A date that no catalogued file carries.
constexpr const char* kMissing = "APP.DATED.Y1990M01D01";

class ShCcRequest : public sh_test::ShRsTest {
 protected:
  void SetUp() override {
    ShRsTest::SetUp();
    if (IsSkipped()) return;
    dated_ = dated_entry();
  }
  // "APP.DATED.&DATE" catalogued for a file of today: the name with today's
  // date (local time) as the corequisite names it.
  std::string dated_entry() {
    const std::string file = (dir() / "dated.dat").string();
    msg_test::write_file(file, "data");
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    struct tm local {};
    localtime_r(&st.st_mtime, &local);
    auto rec = std::make_unique<cat_entry>();
    std::memset(rec.get(), 0, sizeof *rec);
    EXPECT_EQ(co_dot_to_glob(ctx(), &rec->glob, "APP.DATED.&DATE"), 0);
    rec->token_kind[2] = FS_ATTR_AUTO | FS_ATTR_DATE;
    rec->subtree = DC_GLOB_NONE;
    rec->obj_type = CLASS_SOFTWARE;
    put_text(rec->local_names[0], file);
    const dc_glob* key = &rec->glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 0, &key, rec.get(), sizeof *rec);
    EXPECT_TRUE(rc == 0 || rc == DBE_REPLACED);
    char name[64];
    std::snprintf(name, sizeof name, "APP.DATED.Y%04dM%02dD%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name;
  }
  std::string dated_;

  // A due request of `type` for "ag1" naming `cf`, in status 2 on the ready
  // queue, handed to change control as the ready road hands it.
  void hand_over(QUEUE_ENTRY& request) {
    request.status = 2;
    request.dc_names.data_ufid.file_id = QE_NO_UFID;
    request.ng_values[0] = QE_NO_UFID;
    std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
    std::memcpy(rec.data(), &request, sizeof request);
    co::bytes::store16le(rec.data() + QE_FIXED_LEN, CO_V_END);
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx(), tws()->ready_q, rec.data(), static_cast<uint16_t>(rec.size()), &recid, nullptr), 0);
    uint16_t len = SH_MAX_ENTRY;
    togen tg{};
    ASSERT_EQ(co_geth_secq(ctx(), tws()->ready_q, tws()->q_entry, &len, &recid, &tg, 0), 0);
    std::memset(tws()->q_entry + len, 0, SH_MAX_ENTRY - len);
    sh_reg_entry(ctx(), sh_entry(ctx()));
    sh_cc_request(ctx(), tct("ag1"), sh_entry(ctx()), recid, len, &tg, tws()->ready_q, tws()->req_type_text);
  }
  // The agent's work: the record the target's current element holds.
  bool with_agent() {
    const TGT_CONFIG* t = tct("ag1");
    return t->curr_req != SW_NONE && sr_elem(tws()->sched_ctl, t->curr_req)->comp_for == SR_FOR_DACA;
  }
  QUEUE_ENTRY agent_work() {
    auto recs = records(tws()->sched_q);
    EXPECT_EQ(recs.size(), 1u);
    return recs.empty() ? QUEUE_ENTRY{} : as_entry(recs[0]);
  }
  // Takes the agent's work away again, for the next case.
  void clear_agent() {
    TGT_CONFIG* t = tct("ag1");
    if (t->curr_req == SW_NONE) return;
    sr_delete(ctx(), t->curr_req, SW_NONE, sr_elem(tws()->sched_ctl, t->curr_req)->recptr);
  }
  std::vector<std::vector<uint8_t>> take_input() {
    auto recs = records(tws()->input_q);
    EXPECT_EQ(co_purge_secq(ctx(), tws()->input_q), 0);
    return recs;
  }
  static uint32_t sense(const QUEUE_ENTRY& r) {
    return uint32_t{load16le(r.type_data + 4)} << 16 | load16le(r.type_data + 6);
  }
};

TEST_F(ShCcRequest, EveryFileOfAnInstallIsCheckedBeforeItsAgentGetsIt) {
  struct Row {
    const char* name;
    std::vector<std::string> coreqs;
    bool first_ends;         // the list ends before its first name
    const char* failing;     // null: handed to the agent
  };
  const Row rows[] = {
      {"three corequisites", {kFix, kUpd, "*dated"}, false, nullptr},
      {"the third corequisite not catalogued", {kFix, kUpd, kMissing}, false, kMissing},
      {"the primary not catalogued", {}, false, kMissing},
      {"an empty list checks the primary only", {kMissing}, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool primary_missing = r.coreqs.empty();
    auto q = request(Q_INSTALL_REQ, "ag1", primary_missing ? kMissing : kOther);
    std::vector<std::string> coreqs = r.coreqs;
    for (std::string& c : coreqs)
      if (c == "*dated") c = dated_;
    set_coreqs(*q, coreqs);
    if (r.first_ends) q->type_data[0] = 0xFF;
    const size_t logged_before = count("KVXSH123E");
    hand_over(*q);
    EXPECT_TRUE(records(tws()->ready_q).empty());
    if (r.failing == nullptr) {
      EXPECT_TRUE(with_agent());
      if (!r.first_ends) {
        // The agent gets the catalogued name of the dated corequisite.
        const QUEUE_ENTRY work = agent_work();
        char third[80] = {};
        co_glob_to_dot(ctx(), third, reinterpret_cast<const dc_glob*>(work.type_data + 2 * sizeof(dc_glob)));
        EXPECT_STREQ(third, "APP.DATED.&DATE");
      }
      EXPECT_EQ(count("KVXSH123E"), logged_before);
      clear_agent();
      continue;
    }
    EXPECT_FALSE(with_agent());
    EXPECT_EQ(count("KVXSH123E"), logged_before + 1);
    EXPECT_TRUE(logged(r.failing));
    auto in = take_input();
    ASSERT_EQ(in.size(), 1u);
    const QUEUE_ENTRY& rpt = as_entry(in[0]);
    EXPECT_EQ(rpt.type, Q_INSTALL_RPT);
    EXPECT_EQ(rpt.type_data[0], 3);
    EXPECT_EQ(sense(rpt), 0x089A0001u);
    char failed[80] = {};
    co_glob_to_dot(ctx(), failed, reinterpret_cast<const dc_glob*>(rpt.type_data + 496));
    EXPECT_STREQ(failed, r.failing);
  }
}

TEST_F(ShCcRequest, ARemoveGetsItsActiveStatusFromThePrimarysCmState) {
  struct Row {
    const char* name;
    uint16_t type;
    int state;  // -1: no record
    uint16_t active;
    const char* message;
  };
  const Row rows[] = {
      {"remove of a file in state 5", Q_REMOVE_REQ, 5, 48, "KVXSH012I"},
      {"remove of a file in state 4", Q_REMOVE_REQ, 4, 48, "KVXSH012I"},
      {"remove of a file in state 7", Q_REMOVE_REQ, 7, 48, "KVXSH012I"},
      {"remove of a file in state 9", Q_REMOVE_REQ, 9, 32, "KVXSH012I"},
      {"remove of a file in state 3", Q_REMOVE_REQ, 3, 32, "KVXSH012I"},
      {"remove of a file without record", Q_REMOVE_REQ, -1, 32, "KVXSH012I"},
      {"accept", Q_ACCEPT_REQ, 5, 0x5A5A, "KVXSH015I"},
      {"activate", Q_ACTIVATE_REQ, 5, 0x5A5A, "KVXSH018I"},
      {"initiate", Q_INITIATE_REQ, 5, 0x5A5A, "KVXSH021I"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, kUpd);
    rs_cms_delete(ctx(), "ag1", &g);
    if (r.state >= 0) cms("ag1", kUpd, static_cast<uint8_t>(r.state));
    auto q = request(r.type, "ag1", kUpd);
    store16le(q->type_data + 8, 0x5A5A);
    const size_t before = count(r.message);
    hand_over(*q);
    ASSERT_TRUE(with_agent());
    EXPECT_EQ(load16le(agent_work().type_data + 8), r.active);
    EXPECT_EQ(count(r.message), before + 1);
    clear_agent();
  }
}

TEST_F(ShCcRequest, AnUninstallCarriesTheObjectTypeOfTheInstalledLevelItsTokensName) {
  catalog(kRef, 0, 0x00010007);
  catalog("APP.PKG.REF.3.0", 0, 0x00010009);
  struct Row {
    const char* name;
    const char* primary;
    std::vector<std::pair<const char*, uint8_t>> records;
    uint32_t object_type;
  };
  const Row rows[] = {
      {"the installed REF level", kRef, {{kRef, 2}}, 0x00010007},
      {"an installed level in error", kRef, {{kRef, 0x20}}, 0x00010007},
      {"a level that is not installed", kRef, {{kRef, 7}}, 0},
      {"a discovered level", kRef, {{kRef, 10}}, 0},
      {"another level of the component", kRef, {{"APP.PKG.REF.3.0", 2}}, 0},
      {"a file the catalog does not hold is handed on", kMissing, {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* cf : {kRef, "APP.PKG.REF.3.0"}) {
      dc_glob g;
      co_dot_to_glob(ctx(), &g, cf);
      rs_cms_delete(ctx(), "ag1", &g);
    }
    for (const auto& [cf, state] : r.records) cms("ag1", cf, state);
    auto q = request(Q_UNINSTALL_REQ, "ag1", r.primary);
    co::bytes::store32le(q->type_data + 4, 0x5A5A5A5A);
    hand_over(*q);
    ASSERT_TRUE(with_agent());
    EXPECT_EQ(load32le(agent_work().type_data + 4), r.object_type);
    clear_agent();
  }
  EXPECT_GE(count("KVXSH024I"), std::size(rows));
}

TEST_F(ShCcRequest, UninstallCandidatesByStateErrorAndTokens) {
  dc_glob primary;
  ASSERT_EQ(co_dot_to_glob(ctx(), &primary, kRef), 0);
  struct Row {
    const char* name;
    const char* file;
    uint8_t state;
    uint8_t kind;
    bool by_tokens;
    bool candidate;
  };
  const Row rows[] = {
      {"installed", kRef, 2, 2, true, true},
      {"state 10", kRef, 10, 2, true, false},
      {"state 10 in error", kRef, 0x2A, 2, true, false},
      {"error bit", kRef, 0x20, 2, true, true},
      {"state 0", kRef, 0, 2, true, false},
      {"state 1", kRef, 1, 2, true, false},
      {"state 7", kRef, 7, 2, true, false},
      {"state 11", kRef, 11, 2, true, false},
      {"state 12", kRef, 12, 2, true, false},
      {"state 9", kRef, 9, 2, true, true},
      {"not a REF file", kRef, 2, 1, true, false},
      {"other tokens", "APP.PKG.REF.3.0", 2, 2, true, false},
      {"no subtree token: the filter decides", "APP.PKG.REF.3.0", 2, 1, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CM_STATUS rec{};
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec.glob, r.file), 0);
    rec.status = r.state;
    rec.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = r.kind;
    EXPECT_EQ(sh_uninst_candidate(rec, primary, r.by_tokens), r.candidate);
  }
}

// ---- connection windows ------------------------------------------------------------

class ShConnWindow : public ShCcRequest {
 protected:
  void SetUp() override {
    ShCcRequest::SetUp();
    if (IsSkipped()) return;
    mobile(0, 0x00);
  }
  // The target record's flags byte and close time.
  void mobile(uint8_t flags, uint8_t close_hour) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "ag1";
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.type |= 0x10;  // a mobile client: only its record keeps the flags
    rec->fixed.mob_status = flags;
    std::memset(&rec->fixed.windows[1].end, 0, sizeof rec->fixed.windows[1].end);
    rec->fixed.windows[1].end.hour = close_hour;
    key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  std::pair<uint8_t, uint8_t> stored() {
    TRG_CNTL rec{};
    const char* key = "ag1";
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, &rec, sizeof rec), 0);
    return {rec.mob_status, rec.windows[1].end.hour};
  }
  std::unique_ptr<QUEUE_ENTRY> window(uint16_t type, uint16_t open_flags, uint32_t seq) {
    auto q = request(type, "ag1");
    q->req_id.seq_no = seq;
    std::memset(q->type_data, 0, 16);
    store16le(q->type_data, open_flags);
    return q;
  }
};

TEST_F(ShConnWindow, OpenAndCloseKeepTheWindowStateInTheTableAndTheRecord) {
  struct Row {
    const char* name;
    uint16_t type;
    uint16_t open_flags;
    uint16_t flags_before;  // of the target table entry
    uint8_t record_bits;    // bits 0x01, 0x02 of byte 147
    uint16_t flags_after;
    uint8_t stored_after;   // byte 147
    uint8_t close_hour;     // stored close time, 0xFF invalidated
    const char* way;        // "agent", "deleted" or the report type as text
  };
  constexpr uint16_t kOpen = SH_CONN_WIN_OPEN, kUp = SH_REPORTS_UPLOADED, kTask = SH_TASK_ACTIVE;
  const Row rows[] = {
      {"open with reports", Q_OPEN_CONN_WIN_REQ, 1, 0, 0x02, kOpen, 0x82, 7, "agent"},
      {"open resync while open", Q_OPEN_CONN_WIN_REQ, 2, kOpen, 0, kOpen | kUp, 0xC0, 7, "agent"},
      {"open resync as the report processing makes it", Q_OPEN_CONN_WIN_REQ, 3, kOpen, 0, kOpen | kUp, 0xC0, 7,
       "agent"},
      {"open of neither kind is a resync", Q_OPEN_CONN_WIN_REQ, 0, kOpen, 0, kOpen | kUp, 0xC0, 7, "agent"},
      {"open resync while closed", Q_OPEN_CONN_WIN_REQ, 2, 0, 0, 0, 0, 7, "deleted"},
      {"close with a session", Q_CLOSE_CONN_WIN_REQ, 0, kOpen | kUp | kTask, 0, kTask, 0x00, 0xFF, "agent"},
      {"close of an exempt target", Q_CLOSE_CONN_WIN_REQ, 0, kOpen | kTask, 0x01, kTask, 0x01, 7, "agent"},
      {"close without a session", Q_CLOSE_CONN_WIN_REQ, 0, kOpen, 0, 0, 0x00, 0xFF, "40"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    mobile(r.record_bits, 7);
    TGT_CONFIG* t = tct("ag1");
    t->status_flags = r.flags_before;
    auto q = window(r.type, r.open_flags, 5);
    (r.type == Q_OPEN_CONN_WIN_REQ ? t->open_req : t->close_req) = q->req_id;
    hand_over(*q);
    EXPECT_EQ(t->status_flags & (kOpen | kUp | kTask), r.flags_after);
    const auto [bits, hour] = stored();
    EXPECT_EQ(bits, r.stored_after);
    EXPECT_EQ(hour, r.close_hour);
    EXPECT_EQ((r.type == Q_OPEN_CONN_WIN_REQ ? t->open_req : t->close_req).seq_no, 0u) << "the slot is cleared";
    EXPECT_TRUE(records(tws()->ready_q).empty());
    auto in = take_input();
    const std::string way = r.way;
    EXPECT_EQ(with_agent(), way == "agent");
    if (way == "agent" || way == "deleted") {
      EXPECT_TRUE(in.empty());
    } else {
      ASSERT_EQ(in.size(), 1u);
      EXPECT_EQ(std::to_string(as_entry(in[0]).type), way);
      EXPECT_EQ(load16le(as_entry(in[0]).type_data), 0) << "a report of the close, not a failure";
      EXPECT_EQ(sense(as_entry(in[0])), 0u);
    }
    clear_agent();
    t->open_req = {};
    t->close_req = {};
  }
}

TEST_F(ShConnWindow, AWindowRequestNamingAnotherRequestIsMovedAsideUnlessTheTargetIsExempt) {
  struct Row {
    const char* name;
    uint16_t type;
    uint8_t record_bits;
    uint32_t known_seq;  // the table's request id; 0: all 0xFF
    bool moved_aside;
  };
  const Row rows[] = {
      {"open, another open known", Q_OPEN_CONN_WIN_REQ, 0, 9, true},
      {"open, another open known, exempt", Q_OPEN_CONN_WIN_REQ, 0x01, 9, false},
      {"open, the window signalled for recovery", Q_OPEN_CONN_WIN_REQ, 0, 0, false},
      {"open, this open known", Q_OPEN_CONN_WIN_REQ, 0, 5, false},
      {"close, another close known", Q_CLOSE_CONN_WIN_REQ, 0, 9, true},
      {"close, another close known, exempt", Q_CLOSE_CONN_WIN_REQ, 0x01, 9, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    mobile(r.record_bits, 7);
    TGT_CONFIG* t = tct("ag1");
    t->status_flags = SH_TASK_ACTIVE;
    auto q = window(r.type, 1, 5);
    req_id known = q->req_id;
    if (r.known_seq == 0)
      std::memset(&known, 0xFF, sizeof known);
    else
      known.seq_no = r.known_seq;
    (r.type == Q_OPEN_CONN_WIN_REQ ? t->open_req : t->close_req) = known;
    hand_over(*q);
    auto in = take_input();
    EXPECT_EQ(with_agent(), !r.moved_aside);
    ASSERT_EQ(in.size(), r.moved_aside ? 1u : 0u);
    if (r.moved_aside) {
      EXPECT_EQ(as_entry(in[0]).type, r.type == Q_OPEN_CONN_WIN_REQ ? Q_TYPE39_RPT : Q_CLOSE_CONN_WIN_RPT);
      EXPECT_EQ(sense(as_entry(in[0])), 0x081F0000u);
      EXPECT_EQ(stored().first, r.record_bits) << "nothing saved";
    }
    clear_agent();
    t->open_req = {};
    t->close_req = {};
  }
}

TEST_F(ShCcRequest, FullScheduleListFailsTheRequestThroughTheInputQueue) {
  for (uint32_t seq = 1; tws()->sched_ctl->count < tws()->sched_ctl->dim; ++seq) {
    sh_test::Entry e = sh_test::make_entry({.dest = "ws1", .not_before = sh_test::kFarAhead, .seq = 100 + seq});
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx(), tws()->input_q, e.get(), e.size(), &recid, nullptr), 0);
    ASSERT_EQ(sr_add(ctx(), e.get(), tws()->input_q, e.size(), recid), 0);
  }
  auto q = request(Q_INSTALL_REQ, "ag1", kUpd);
  hand_over(*q);
  EXPECT_EQ(count("KVXSH055E"), 1u);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  auto in = records(tws()->input_q);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(as_entry(in[0]).type, Q_INSTALL_RPT);
  EXPECT_EQ(sense(as_entry(in[0])), 0x08380010u);
}

}  // namespace
