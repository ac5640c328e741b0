// Automatic target registration at the processing task: the reports of
// another server ("srvb", network NETB) about its targets, applied to this
// server's database by rq_autoreg_trg in the test's own task.
//
// Beside the fixture's targets: srvb (NETB.NETB, a remote server), srvc
// (NETC.NETC, another server), notsrv (NETD.NETD, a client), and "bt0", a
// remote target that srvb manages (NETB.BT0).
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/msg/rq.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trggrp.h"
#include "mora/rb/rb_autoreg.h"
#include "mora/rhpt/rhpt_autoreg.h"
#include "mora/rh/tests/token_lists.h"
#include "mora/rhpt/tests/ar_tree.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace {

using namespace rhpt_test;
using token_lists::fill;
using token_lists::numbered;
using token_lists::pairs;
using token_lists::Pairs;
namespace bytes = co::bytes;


class ArApplyTest : public RhptTest {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    TRG_CNTL own{};
    const char* key = "SRV1";
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &own, 148), 0);
    RQ_TWS* tws = rq_tws(ctx());
    bytes::field_put(tws->local_server, "SRV1");
    std::memcpy(&tws->local_rr, &own.rr, sizeof tws->local_rr);
    for (const char* s : {"srvb", "srvc"}) {
      const std::string net = std::string("NET") + static_cast<char>(std::toupper(s[3]));
      ASSERT_EQ(trg_test::put(ctx(), *trg_test::target(s, net, DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_PUSH, net)), 0);
    }
    ASSERT_EQ(trg_test::put(ctx(), *trg_test::target("notsrv", "NETD", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH,
                                                      "NETD")),
              0);
    ASSERT_EQ(add_target("bt0", DB_CLIENT | DB_TARGET_REMOTE, "NETB", "srvb"), 0);
    switches(true, true, true);
  }

  void switches(bool add, bool update, bool del) {
    BN_CFG& c = *static_cast<BN_CFG*>(co_croca(ctx(), 1));
    c.autom_targ_reg = add;
    c.autom_trg_update = update;
    c.autom_trg_delete = del;
  }

  // A report of `originator` carrying `data` as structure `type`.
  uint16_t report(uint32_t operation, uint32_t type, const void* data, size_t len,
                  const std::string& originator = "srvb") {
    Entry e = entry(QE_REPORT, Q_AUTOREG_RPT, 7);
    set_text(e.q().originator, originator);
    Bytes v(16 + len);
    store32le(&v[0], operation);
    store32le(&v[4], 1);
    store32le(&v[8], type);
    store32le(&v[12], static_cast<uint32_t>(len));
    std::memcpy(&v[16], data, len);
    add_vector(e, V_AUTOREG_VECTOR, v);
    last_entry_ = e;
    return rq_autoreg_trg(ctx(), &last_entry_.q(), e.size(ctx()));
  }
  template <typename T>
  uint16_t report(uint32_t operation, uint32_t type, const T& rec, const std::string& originator = "srvb") {
    return report(operation, type, &rec, sizeof rec, originator);
  }
  // Parameters go out as far as their list reaches, as a sender cuts them.
  uint16_t report(uint32_t operation, const DB_TARGET_PARMS& p) {
    return report(operation, S_TARGET_PARMS, &p, offsetof(DB_TARGET_PARMS, parm) + p.num_parms * sizeof(DB_TRG_PARM));
  }

  // A configuration as srvb sends it for one of its targets.
  std::unique_ptr<DB_TARGET_CONFIG> config(const std::string& name, const std::string& ren,
                                           const std::string& rgn = "NETB") {
    auto r = trg_test::target(name, ren, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, rgn, "srvb");
    bytes::field_put(r->server_name, "srvb");
    return r;
  }
  std::unique_ptr<DB_TARGET_CONFIG> stored(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    last_rc_ = trg_test::get(ctx(), name, r.get(), sizeof *r);
    return r;
  }
  std::unique_ptr<DB_TARGET_PARMS> stored_parms(const std::string& name) {
    auto p = std::make_unique<DB_TARGET_PARMS>();
    const char* key = name.c_str();
    last_rc_ = db_get(ctx(), DB_PRM, 1, &key, p.get(), sizeof *p);
    return p;
  }
  std::unique_ptr<DB_TARGET_HW> stored_hw(const std::string& name) {
    auto p = std::make_unique<DB_TARGET_HW>();
    const char* key = name.c_str();
    last_rc_ = db_get(ctx(), DB_THW, 1, &key, p.get(), sizeof *p);
    return p;
  }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }

  Entry last_entry_;
};

TEST_F(ArApplyTest, SwitchesDecideWhichOperationsRun) {
  struct Case {
    bool add, update, del;
    uint32_t operation;
    const char* message;
  };
  const Case cases[] = {
      {false, false, false, 1, "KVXRQ170I"},
      {false, true, true, 1, "KVXRQ171I"},
      {true, false, true, 2, "KVXRQ172I"},
      {true, true, false, 4, "KVXRQ173I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    switches(c.add, c.update, c.del);
    auto r = config("sw1", "SW1");
    bytes::field_put(r->fixed.description, "changed");
    if (c.operation == 4) {
      char name[64] = "BT0_NETB";
      EXPECT_EQ(report(c.operation, S_TARGET_CONFIG, name), 0);
    } else {
      EXPECT_EQ(report(c.operation, S_TARGET_CONFIG, *r), 0);
    }
    EXPECT_NE(log().find(c.message), std::string::npos);
  }
  stored("sw1");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
  stored("bt0");
  EXPECT_EQ(last_rc_, 0);
}

TEST_F(ArApplyTest, AReportOriginatedHereOnlyGetsItsCorrelator) {
  auto r = config("own1", "OWN1");
  EXPECT_EQ(report(1, S_TARGET_CONFIG, *r, "SRV1"), AR_RC_NOT_APPLIED);
  EXPECT_EQ(last_entry_.q().original_reqid, 1);
  EXPECT_NE(last_entry_.q().submitted.date.year, 0);
  DB_SNA_CORR corr{};
  corr.id = last_entry_.q().req_id;
  const void* key = &corr;
  DB_SNA_CORR out{};
  EXPECT_EQ(db_get(ctx(), DB_COO, 1, &key, &out, sizeof out), DBE_NOT_FOUND) << "the correlator record went";
  stored("own1");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
}

TEST_F(ArApplyTest, AnAddRegistersARemoteTargetUnderAFreeName) {
  // A target of srvb named like a local target gets REN_RGN, then REN_RGN_1.
  ASSERT_EQ(add_target("T1Z_NETB", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
  struct Case {
    std::string name, ren, want;
  };
  const Case cases[] = {{"nb1", "NB1", "nb1"}, {"t1", "T1Y", "T1Y_NETB"}, {"t1", "T1Z", "T1Z_NETB_1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(report(1, S_TARGET_CONFIG, *config(c.name, c.ren)), 0);
    auto s = stored(c.want);
    ASSERT_EQ(last_rc_, 0);
    EXPECT_EQ(s->fixed.type, DB_CLIENT | DB_TARGET_REMOTE);
    EXPECT_EQ(bytes::field_get(s->server_name), "srvb");
  }
  EXPECT_EQ(stored("t1")->fixed.type, DB_TARGET_LOCAL) << "the local target stays";
  // The same network name again: ignored.
  EXPECT_EQ(report(1, S_TARGET_CONFIG, *config("other", "NB1")), 0);
  EXPECT_NE(log().find("KVXRQ116W"), std::string::npos);
  stored("other");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
}

TEST_F(ArApplyTest, AnAddNeedsItsManagingServerToBeTheOriginator) {
  struct Case {
    std::string rgn, originator;
    uint16_t want;
    const char* message;
  };
  const Case cases[] = {
      {"NETX", "srvb", AR_RC_NO_SERVER, "KVXRQ136W"},
      {"NETD", "srvb", AR_RC_NOT_SERVER, "KVXRQ137W"},
      {"NETC", "srvb", 0, "KVXRQ198W"},  // srvb may not register srvc's targets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(report(1, S_TARGET_CONFIG, *config("x1", "X1", c.rgn), c.originator), c.want);
    EXPECT_NE(log().find(c.message), std::string::npos);
    stored("x1");
    EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
  }
}

TEST_F(ArApplyTest, AnUpdateMergesCarriedFieldsIntoItsOwnTargetsOnly) {
  auto before = stored("bt0");
  // A change record: the log level and a description, nothing else.
  auto change = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(change.get(), 0, sizeof *change);
  bytes::field_put(change->fixed.target_name, "bt0");
  change->fixed.rr = before->fixed.rr;
  bytes::field_put(change->server_name, "srvb");
  change->fixed.os_code = 0xFF;
  change->fixed.log[0] = 0xFF;
  change->fixed.log[1] = 3;
  for (DB_TIME_WINDOW& w : change->fixed.windows) w.start.hour = w.end.hour = 0xFF;
  change->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;  // as srvb sees it
  bytes::field_put(change->fixed.description, "new description");
  fill(change->hw, change->num_hw, {{"CPU", "486"}});
  EXPECT_EQ(report(2, S_TARGET_CONFIG, *change), 0);
  auto after = stored("bt0");
  EXPECT_EQ(bytes::field_get(after->fixed.description), "new description");
  EXPECT_EQ(after->fixed.log[1], 3);
  EXPECT_EQ(after->fixed.os_code, before->fixed.os_code);
  EXPECT_EQ(after->fixed.type, DB_CLIENT | DB_TARGET_REMOTE) << "stays remote";
  EXPECT_EQ(std::memcmp(&after->network_config, &before->network_config, sizeof before->network_config), 0)
      << "an all-zero network configuration means unchanged";
  EXPECT_EQ(pairs(after->hw, after->num_hw), (Pairs{{"CPU", "486"}}));
  EXPECT_NE(log().find("KVXRQ161I"), std::string::npos);

  // The same protocol with another address changes nothing.
  change->network_config = after->network_config;
  bytes::field_put(change->network_config.address, 256, "other.host");
  EXPECT_EQ(report(2, S_TARGET_CONFIG, *change), 0);
  EXPECT_EQ(std::memcmp(&stored("bt0")->network_config, &after->network_config, sizeof after->network_config), 0);

  // Neither a local target nor another server's target takes srvb's update.
  for (const char* target : {"t1", "q1"}) {
    SCOPED_TRACE(target);
    auto other = stored(target);
    auto upd = std::make_unique<DB_TARGET_CONFIG>(*change);
    upd->fixed.rr = other->fixed.rr;
    EXPECT_EQ(report(2, S_TARGET_CONFIG, *upd), 0);
    EXPECT_EQ(bytes::field_get(stored(target)->fixed.description), bytes::field_get(other->fixed.description));
  }
  EXPECT_NE(log().find("KVXRQ198W"), std::string::npos);
  // An update that names this server as the target's server is not applied.
  bytes::field_put(change->server_name, "SRV1");
  bytes::field_put(change->fixed.description, "not taken");
  EXPECT_EQ(report(2, S_TARGET_CONFIG, *change), 0);
  EXPECT_EQ(bytes::field_get(stored("bt0")->fixed.description), "new description");
}

TEST_F(ArApplyTest, ParametersMergeInChunksWithDeletionsAndAFullList) {
  auto p = std::make_unique<DB_TARGET_PARMS>();
  bytes::field_put(p->target_name, "BT0_NETB");
  // A first chunk of 100 creates the record, a second of 100 new tokens makes 200.
  fill(p->parm, p->num_parms, numbered("P", 0, 100));
  EXPECT_EQ(report(1, *p), 0);
  fill(p->parm, p->num_parms, numbered("P", 100, 200));
  EXPECT_EQ(report(1, *p), 0);
  EXPECT_EQ(stored_parms("bt0")->num_parms, 200);

  // A deletion: the last entry takes the slot of the deleted one.
  fill(p->parm, p->num_parms, {{"__Deleted", "P5"}, {"P6", "changed"}});
  EXPECT_EQ(report(2, *p), 0);
  auto s = stored_parms("bt0");
  EXPECT_EQ(s->num_parms, 199);
  EXPECT_EQ(pairs(s->parm + 5, 2), (Pairs{{"P199", "v"}, {"P6", "changed"}}));

  // The 1001st: nothing of the report stored.
  fill(p->parm, p->num_parms, numbered("Q", 0, 802));
  EXPECT_EQ(report(2, *p), AR_RC_NOT_APPLIED);
  EXPECT_NE(log().find("KVXRQ156W"), std::string::npos);
  EXPECT_EQ(stored_parms("bt0")->num_parms, 199);

  // Names that do not lead to a target of srvb.
  struct Case {
    const char* name;
    uint16_t want;
    const char* message;
  };
  const Case cases[] = {{"NOUNDERSCORE", AR_RC_BAD_NAME, "KVXRQ139W"},
                        {"NONE_NETB", AR_RC_NO_DSU, "KVXRQ138W"},
                        {"T1_NET1", 0, "KVXRQ198W"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes::field_put(p->target_name, c.name);
    fill(p->parm, p->num_parms, {{"X", "1"}});
    EXPECT_EQ(report(1, *p), c.want);
    EXPECT_NE(log().find(c.message), std::string::npos);
  }
  stored_parms("t1");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND) << "no parameters for a local target";
}

TEST_F(ArApplyTest, ListEdgeCases) {
  // The merges themselves, on records in memory.
  struct Case {
    const char* what;
    Pairs stored, incoming, want;
  };
  const Case parm_cases[] = {
      {"deletion against an empty list is kept", {}, {{"__Deleted", "A"}}, {{"__Deleted", "A"}}},
      {"deletion of the last entry", {{"A", "1"}, {"B", "2"}}, {{"__Deleted", "B"}}, {{"A", "1"}}},
      {"deletion of a missing token", {{"A", "1"}}, {{"__Deleted", "Z"}}, {{"A", "1"}}},
      {"value replaced", {{"A", "1"}}, {{"A", "2"}}, {{"A", "2"}}},
  };
  for (const Case& c : parm_cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_unique<DB_TARGET_PARMS>(), in = std::make_unique<DB_TARGET_PARMS>();
    fill(s->parm, s->num_parms, c.stored);
    fill(in->parm, in->num_parms, c.incoming);
    EXPECT_EQ(upd_parms(ctx(), s.get(), in.get()), 0);
    EXPECT_EQ(pairs(s->parm, s->num_parms), c.want);
  }
  const Case hw_cases[] = {
      {"empty token skipped", {{"A", "1"}}, {{"", "x"}, {"B", "2"}}, {{"A", "1"}, {"B", "2"}}},
      {"deletion moves the last entry", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"__Deleted__", "A"}},
       {{"C", "3"}, {"B", "2"}}},
      {"deletion against an empty list is kept", {}, {{"__Deleted__", "A"}}, {{"__Deleted__", "A"}}},
  };
  for (const Case& c : hw_cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_unique<DB_TARGET_HW>(), in = std::make_unique<DB_TARGET_HW>();
    fill(s->hw, s->num_hw, c.stored);
    fill(in->hw, in->num_hw, c.incoming);
    EXPECT_EQ(upd_hw(ctx(), s.get(), in.get()), 0);
    EXPECT_EQ(pairs(s->hw, s->num_hw), c.want);
  }
  // The 129th hardware entry.
  auto s = std::make_unique<DB_TARGET_HW>(), in = std::make_unique<DB_TARGET_HW>();
  fill(s->hw, s->num_hw, numbered("H", 0, 128));
  fill(in->hw, in->num_hw, {{"H200", "x"}});
  EXPECT_EQ(upd_hw(ctx(), s.get(), in.get()), AR_RC_NOT_APPLIED);
  // A new list loses its deletion entries; the slots behind are cleared.
  auto p = std::make_unique<DB_TARGET_PARMS>();
  fill(p->parm, p->num_parms, {{"__Deleted", "A"}, {"B", "1"}, {"__Deleted", "C"}, {"D", "2"}});
  EXPECT_EQ(remove_del_tksw(ctx(), p.get()), 0);
  EXPECT_EQ(pairs(p->parm, p->num_parms), (Pairs{{"B", "1"}, {"D", "2"}}));
  EXPECT_EQ(p->parm[2].name[0], '\0');
}

TEST_F(ArApplyTest, HardwarePassesTheFilterBeforeItIsStored) {
  auto& filter = *static_cast<CO_HW_FILTER*>(co_croca(ctx(), 22));
  filter.count = 1;
  bytes::field_put(filter.keyword[0], "CPU");
  auto hw = std::make_unique<DB_TARGET_HW>();
  bytes::field_put(hw->target_name, "BT0_NETB");
  fill(hw->hw, hw->num_hw, {{"CPU_TYPE", "486"}, {"DISK", "1G"}, {"", "empty"}, {"CPU_MHZ", "33"}});
  EXPECT_EQ(report(1, S_TARGET_HW, *hw), 0);
  auto s = stored_hw("bt0");
  ASSERT_EQ(last_rc_, 0);
  EXPECT_EQ(pairs(s->hw, s->num_hw), (Pairs{{"CPU_TYPE", "486"}, {"CPU_MHZ", "33"}}));
  // An add for a target with hardware merges like an update.
  fill(hw->hw, hw->num_hw, {{"CPU_TYPE", "586"}});
  EXPECT_EQ(report(1, S_TARGET_HW, *hw), 0);
  EXPECT_EQ(pairs(stored_hw("bt0")->hw, 2), (Pairs{{"CPU_TYPE", "586"}, {"CPU_MHZ", "33"}}));
}

TEST_F(ArApplyTest, MalformedReportsAreRefusedWithoutReadingPastThem) {
  auto hw = std::make_unique<DB_TARGET_HW>();
  bytes::field_put(hw->target_name, "BT0_NETB");
  hw->num_hw = 5;  // announced, but only the head is carried
  EXPECT_EQ(report(1, S_TARGET_HW, hw.get(), 68), AR_RC_MALFORMED);
  hw->num_hw = 200;  // more than a list holds
  EXPECT_EQ(report(1, S_TARGET_HW, *hw), AR_RC_MALFORMED);
  EXPECT_EQ(report(1, S_TARGET_CONFIG, hw.get(), 100), AR_RC_MALFORMED) << "a configuration is a whole record";
  EXPECT_EQ(report(9, S_TARGET_CONFIG, hw.get(), 100), AR_RC_BAD_OPERATION);
  EXPECT_NE(log().find("KVXRQ140W"), std::string::npos);
  stored_hw("bt0");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
}

TEST_F(ArApplyTest, MultibyteNamesSplitOnWholeCharacters) {
  struct Case {
    const char* name;
    const char* ren;
    const char* rgn;
  };
  // "Ä" is two bytes: four fill the 8 bytes, a fifth does not fit whole.
  const Case cases[] = {{"ÄÖÜ_NETZ", "ÄÖÜ", "NETZ"},
                        {"ÄÄÄÄÄ_ÑET", "ÄÄÄÄ", "ÑET"},
                        {"ren_rgn_extra", "ren", "rgn"},
                        {"A_€€€", "A", "€€"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[64] = {}, rgn[8], ren[8];
    bytes::field_put(name, c.name);
    ASSERT_EQ(get_rgn_ren(ctx(), name, rgn, ren, KVXRQ158W), 0);
    EXPECT_EQ(bytes::field_get(ren), c.ren);
    EXPECT_EQ(bytes::field_get(rgn), c.rgn);
  }
}

// ---- delete ----------------------------------------------------------------------------------

class ArDeleteTest : public ArApplyTest {
 protected:
  void put_tree(uint32_t seq, const std::string& target, uint16_t status) {
    ASSERT_EQ(ar_test::put_tree(ctx(), rhmn_test::make_id("USER1", "SRV1", seq), "srvb", target, status), 0);
  }
  size_t target_records(const std::string& target) {
    DB_TARGET_SUBREQ f{};
    bytes::field_put(f.id.user, "*");
    bytes::field_put(f.id.server, "*");
    f.id.seq_no = 0xFFFFFFFF;
    f.id.recursion_no = 0xFFFF;
    bytes::field_put(f.subreq_id, "*");
    bytes::field_put(f.dest_server, "*");
    bytes::field_put(f.target, target);
    uint16_t init_rc = 0, end_rc = 0;
    return db_req_test::read_list(ctx(), DB_RQT, &f, sizeof f, &init_rc, &end_rc).size();
  }
  void put_group(const std::vector<std::string>& members) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, "GRP");
    bytes::store16le(g->settings + 24, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    const uint16_t rc = db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  std::vector<std::string> group_members() {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    const char* key = "GRP";
    EXPECT_EQ(db_get(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
    std::vector<std::string> out;
    for (uint16_t i = 0; i < bytes::load16le(g->settings + 24); ++i) out.emplace_back(bytes::field_get(g->members[i]));
    return out;
  }
  uint16_t delete_report(const std::string& originator = "srvb") {
    char name[64] = {};
    bytes::field_put(name, "BT0_NETB");
    return report(4, S_TARGET_CONFIG, name, originator);
  }
};

TEST_F(ArDeleteTest, ADeleteWaitsForRequestsInProgress) {
  put_group({"t1", "bt0"});
  for (uint16_t status : {33, 65, 66, 67, 129}) {
    SCOPED_TRACE(status);
    put_tree(status, "bt0", status);
    EXPECT_EQ(delete_report(), AR_RC_NOT_APPLIED);
    stored("bt0");
    EXPECT_EQ(last_rc_, 0);
    put_tree(status, "bt0", 257);  // the request ended meanwhile
  }
  EXPECT_NE(log().find("KVXRQ160W"), std::string::npos);
  EXPECT_EQ(delete_report("srvc"), 0) << "only srvb deletes its targets";
  stored("bt0");
  EXPECT_EQ(last_rc_, 0);

  ASSERT_EQ(co_set_signal(ctx(), EV_CFG, 0), 0);
  EXPECT_EQ(delete_report(), 0);
  stored("bt0");
  EXPECT_EQ(last_rc_, DBE_NOT_FOUND);
  EXPECT_EQ(target_records("bt0"), 0u);
  EXPECT_EQ(group_members(), (std::vector<std::string>{"t1"}));
  EXPECT_NE(log().find("KVXRQ162I"), std::string::npos);
  uint16_t targets_changed = 0;
  ASSERT_EQ(co_get_signal(ctx(), EV_CFG, &targets_changed), 0);
  EXPECT_EQ(targets_changed, 1);
}

}  // namespace
